// The LA command group's handlers and script functions; the table is in
// traceview/trace_tables.h.
#pragma once
#include "trace/trace_methods.h"

namespace ksx {

void la_root(trace_store& t, const cmd_call& call, const command_record* table, bool direct);
void la_state_command(trace_store& t, const cmd_call& call);
void la_mode_command(trace_store& t, const cmd_call& call);
void la_size_command(trace_store& t, const cmd_call& call);
void la_disable_command(trace_store& t, const cmd_call& call);
void la_off_command(trace_store& t, const cmd_call& call);
void la_arm_command(trace_store& t, const cmd_call& call);
void la_init_command(trace_store& t, const cmd_call& call);
void la_test_command(trace_store& t, const cmd_call& call);
void la_flag_command(trace_store& t, const cmd_call& call);
void la_reset_command(trace_store& t, const cmd_call& call);
// Parameter laf_load or laf_import.
void la_load_command(trace_store& t, const cmd_call& call);
// Parameter 0 SAVE, 1 EXPORT.
void la_save_command(trace_store& t, const cmd_call& call);

void fn_la_records(trace_store& t, expr_value* r);
void fn_la_state(trace_store& t, expr_value* r);
void fn_la_ref(trace_store& t, expr_value* r);

}  // namespace ksx
