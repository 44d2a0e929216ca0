// The command handlers and script functions of the PORT group; its table
// is in traceview/trace_tables.h.
#pragma once
#include "trace/trace_methods.h"

namespace ksx {

// Parameters of the flag commands.
enum port_flag_param : uint32_t { pfl_auto_arm = 0, pfl_auto_test = 1, pfl_fast = 2, pfl_latch = 3 };
// Parameters of the state commands.
enum port_step_param : uint32_t {
    pst_cmd_off = 0,
    pst_cmd_arm = 1,
    pst_cmd_trigger = 2,
    pst_cmd_break = 3,
    pst_cmd_init = 4,
    pst_cmd_test = 5,
    pst_cmd_slave = 6,
    pst_cmd_reset = 7,
};
// Rate keywords carry the rate mode; Mode keywords the buffer mode.
void port_select_sources(trace_store& t);
void port_root(trace_store& t, const cmd_call& call, const command_record* table, bool direct);
void port_state_command(trace_store& t, const cmd_call& call);
void port_step_command(trace_store& t, const cmd_call& call);
void port_flag_command(trace_store& t, const cmd_call& call);
void port_size_command(trace_store& t, const cmd_call& call);
void port_rate_command(trace_store& t, const cmd_call& call);
void port_rate_mode_command(trace_store& t, const cmd_call& call);
void port_buffer_command(trace_store& t, const cmd_call& call);
void port_enable_command(trace_store& t, const cmd_call& call);
void port_width_command(trace_store& t, const cmd_call& call);
void port_count_command(trace_store& t, const cmd_call& call);
// TSelect (parameter 0) and TOut (1): one switch ON or OFF.
void port_switch_command(trace_store& t, const cmd_call& call);
// TPreDelay (parameter 0) and TDelay (1): DEFAULT, <n>% or a time.
void port_delay_command(trace_store& t, const cmd_call& call);
// SAVE, LOAD (into the file source) and EXPORT (the common export writer).
void port_save_command(trace_store& t, const cmd_call& call);
void port_load_command(trace_store& t, const cmd_call& call);
void port_export_command(trace_store& t, const cmd_call& call);
// The recorded channels: SELect, CSELect; the triggers: TSYNC.SELect
// (parameter 0) and TSYNC.SIMPLE (1); the ASYNC trigger's settings; SET.
void port_select_command(trace_store& t, const cmd_call& call);
void port_cselect_command(trace_store& t, const cmd_call& call);
void port_tsync_command(trace_store& t, const cmd_call& call);
void port_async_view_command(trace_store& t, const cmd_call& call);
void port_async_mode_command(trace_store& t, const cmd_call& call);
// Data (parameter 0) and Clock (1): a value or bit mask.
void port_async_value_command(trace_store& t, const cmd_call& call);
// DataPOL (parameter 0) and ClockPOL (1): + or -.
void port_async_polarity_command(trace_store& t, const cmd_call& call);
void port_async_time_command(trace_store& t, const cmd_call& call);
void port_set_command(trace_store& t, const cmd_call& call);
// What the chart's channel menus offer for a channel key: Select adds a
// derived channel (32 and above) to the recorded ones ("#port_nofreemux"
// when no Mux slot is free); lines are always recorded.
bool port_select_available(const trace_store& t, int64_t key);
// Whether a derived channel is among the recorded ones (Select checked).
bool port_select_selected(const trace_store& t, int64_t key);
void port_select_channel(trace_store& t, int64_t key);

void fn_port_records(trace_store& t, expr_value* r);
void fn_port_state(trace_store& t, expr_value* r);
void fn_port_ref(trace_store& t, expr_value* r);
void fn_port_track_record(trace_store& t, expr_value* r);

}  // namespace ksx
