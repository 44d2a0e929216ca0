// The LOGGER command group's handlers and script functions; the table is
// in traceview/trace_tables.h.
#pragma once
#include "trace/trace_methods.h"

namespace ksx {

// Declares the handlers of the LOGGER commands together with the numbers by which one handler
// serves several of them: it reads the value in the command record and picks the setting from
// that. logger_root runs ahead of the others, noting how the command was reached and selecting
// sources before it dispatches. The fn_ functions refresh the logger and then hand one number to a
// script.
enum logger_mode_param : uint32_t { lgm_fifo = 0, lgm_stack = 1, lgm_create = 2, lgm_e = 3, lgm_flowtrace = 4 };
// logger_flag_command tests for the init and test values and takes any other number as AutoArm.
enum logger_flag_param : uint32_t { lgf_auto_arm = 0, lgf_auto_init = 1, lgf_auto_test = 2 };

void logger_root(trace_store& t, const cmd_call& call, const command_record* table, bool direct);
void logger_state_command(trace_store& t, const cmd_call& call);
void logger_mode_command(trace_store& t, const cmd_call& call);
void logger_size_command(trace_store& t, const cmd_call& call);
void logger_address_command(trace_store& t, const cmd_call& call);
void logger_timestamp_command(trace_store& t, const cmd_call& call);
void logger_timestamp_rate_command(trace_store& t, const cmd_call& call);
void logger_disable_command(trace_store& t, const cmd_call& call);
void logger_off_command(trace_store& t, const cmd_call& call);
void logger_arm_command(trace_store& t, const cmd_call& call);
void logger_init_command(trace_store& t, const cmd_call& call);
void logger_test_command(trace_store& t, const cmd_call& call);
void logger_flag_command(trace_store& t, const cmd_call& call);
void logger_reset_command(trace_store& t, const cmd_call& call);
void logger_load_command(trace_store& t, const cmd_call& call);
// Parameter 0 SAVE, 1 EXPORT.
void logger_save_command(trace_store& t, const cmd_call& call);

void fn_logger_records(trace_store& t, expr_value* r);
void fn_logger_state(trace_store& t, expr_value* r);
void fn_logger_ref(trace_store& t, expr_value* r);

}  // namespace ksx
