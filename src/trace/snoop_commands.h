// The command handlers and script functions of the SNOOPer and ART groups;
// their tables are in traceview/trace_tables.h.
#pragma once
#include "trace/trace_methods.h"

namespace ksx {

// Parameters of the flag commands (Mode.Changes and Mode.SLAVE besides
// the Auto flags).
enum snoop_flag_param : uint32_t { snf_auto_arm = 0, snf_auto_init = 1, snf_auto_test = 2, snf_changes = 3, snf_slave = 4 };
// Mode records: a buffer mode or a source mode.
inline constexpr uint32_t smk_buffer = 0x100;
inline constexpr uint32_t smk_source = 0x200;

void snoop_root(trace_store& t, const cmd_call& call, const command_record* table, bool direct);
void snoop_state_command(trace_store& t, const cmd_call& call);
void snoop_mode_command(trace_store& t, const cmd_call& call);
void snoop_flag_command(trace_store& t, const cmd_call& call);
void snoop_size_command(trace_store& t, const cmd_call& call);
void snoop_select_command(trace_store& t, const cmd_call& call);
void snoop_rate_command(trace_store& t, const cmd_call& call);
void snoop_tvalue_command(trace_store& t, const cmd_call& call);
void snoop_tdelay_command(trace_store& t, const cmd_call& call);
void snoop_tout_command(trace_store& t, const cmd_call& call);
void snoop_disable_command(trace_store& t, const cmd_call& call);
void snoop_off_command(trace_store& t, const cmd_call& call);
void snoop_arm_command(trace_store& t, const cmd_call& call);
void snoop_init_command(trace_store& t, const cmd_call& call);
void snoop_test_command(trace_store& t, const cmd_call& call);
void snoop_reset_command(trace_store& t, const cmd_call& call);
void snoop_load_command(trace_store& t, const cmd_call& call);
// Parameter 0 SAVE, 1 EXPORT.
void snoop_save_command(trace_store& t, const cmd_call& call);

void art_root(trace_store& t, const cmd_call& call, const command_record* table, bool direct);
void art_state_command(trace_store& t, const cmd_call& call);
void art_mode_command(trace_store& t, const cmd_call& call);
void art_flag_command(trace_store& t, const cmd_call& call);
void art_size_command(trace_store& t, const cmd_call& call);
void art_disable_command(trace_store& t, const cmd_call& call);
void art_off_command(trace_store& t, const cmd_call& call);
void art_arm_command(trace_store& t, const cmd_call& call);
void art_init_command(trace_store& t, const cmd_call& call);
void art_test_command(trace_store& t, const cmd_call& call);
void art_reset_command(trace_store& t, const cmd_call& call);
void art_load_command(trace_store& t, const cmd_call& call);
void art_save_command(trace_store& t, const cmd_call& call);

// The methods' parts of the Trace state window: the rows from line y on;
// the line after them.
int snoop_state_panel(trace_store& t, int y);
int art_state_panel(trace_store& t, int y);

void fn_snoop_records(trace_store& t, expr_value* r);
void fn_snoop_state(trace_store& t, expr_value* r);
void fn_snoop_ref(trace_store& t, expr_value* r);

}  // namespace ksx
