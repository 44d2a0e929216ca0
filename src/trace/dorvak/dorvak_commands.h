// The command handlers, state window and script functions of the DORVAK
// group; its table is in traceview/trace_tables.h.
#pragma once
#include "trace/trace_methods.h"

namespace ksx {

enum dorvak_flag_param : uint32_t { dkf_auto_arm = 0, dkf_auto_init = 1, dkf_auto_test = 2 };
enum dorvak_step_param : uint32_t {
    dk_cmd_disable = 0,
    dk_cmd_off = 1,
    dk_cmd_arm = 2,
    dk_cmd_trigger = 3,
    dk_cmd_break = 4,
    dk_cmd_init = 5,
    dk_cmd_test = 6,
    dk_cmd_reset = 7,
};
enum dorvak_delay_param : uint32_t { dkd_predelay = 0, dkd_delay = 1 };
enum dorvak_tselect_param : uint32_t { dkt_tsync = 0, dkt_bus_a = 1, dkt_program = 2 };

void dorvak_select_sources(trace_store& t);
void dorvak_root(trace_store& t, const cmd_call& call, const command_record* table, bool direct);
void dorvak_state_command(trace_store& t, const cmd_call& call);
void dorvak_step_command(trace_store& t, const cmd_call& call);
void dorvak_flag_command(trace_store& t, const cmd_call& call);
void dorvak_mode_command(trace_store& t, const cmd_call& call);
void dorvak_size_command(trace_store& t, const cmd_call& call);
// TSYNC.SELect (parameter 0) and TSYNC.SIMPLE (1).
void dorvak_tsync_command(trace_store& t, const cmd_call& call);
void dorvak_tselect_command(trace_store& t, const cmd_call& call);
void dorvak_tout_command(trace_store& t, const cmd_call& call);
void dorvak_cselect_command(trace_store& t, const cmd_call& call);
void dorvak_delay_command(trace_store& t, const cmd_call& call);
void dorvak_width_command(trace_store& t, const cmd_call& call);
void dorvak_count_command(trace_store& t, const cmd_call& call);
void dorvak_load_command(trace_store& t, const cmd_call& call);
// SAVE writes the group's own layout (what LOAD reads); EXPORT is the
// common export of the current source.
void dorvak_save_command(trace_store& t, const cmd_call& call);
void dorvak_export_command(trace_store& t, const cmd_call& call);

void fn_dorvak_present(trace_store& t, expr_value* r);
void fn_dorvak_records(trace_store& t, expr_value* r);
void fn_dorvak_state(trace_store& t, expr_value* r);
void fn_dorvak_ref(trace_store& t, expr_value* r);
void fn_dorvak_track_record(trace_store& t, expr_value* r);
void fn_dorvak_get(trace_store& t, expr_value* r, void* const* args);

// The state window's layout code: 11 with TSelect Program, else 7; 3
// (the basic part alone) while the advanced part is hidden.
int32_t dorvak_panel_mode(const trace_store& t);

}  // namespace ksx
