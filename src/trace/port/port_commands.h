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
// The sub-commands of the channel selection and triggers that this build
// does not carry yet.
void port_absent_command(trace_store& t, const cmd_call& call);

void fn_port_records(trace_store& t, expr_value* r);
void fn_port_state(trace_store& t, expr_value* r);
void fn_port_ref(trace_store& t, expr_value* r);
void fn_port_track_record(trace_store& t, expr_value* r);

}  // namespace ksx
