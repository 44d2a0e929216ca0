// The FDX command group's handlers and script functions; the table is in
// traceview/trace_tables.h.
#pragma once
#include "trace/trace_methods.h"
#include "trace/trace_save.h"

namespace ksx {

// Parameters of the flag commands.
enum fdx_flag_param : uint32_t { fdf_auto_arm = 0, fdf_auto_init = 1, fdf_auto_test = 2 };
enum fdx_mode_param : uint32_t { fdm_fifo = 0, fdm_stack = 1 };
enum fdx_timestamp_param : uint32_t { fdt_off = 0, fdt_up = 1, fdt_down = 2 };
// READ/WRITE/PipeREAD/PipeWRITE: bit 0 the target reads, bit 1 a pipe.
enum fdx_attach_param : uint32_t { fda_target_reads = 1, fda_pipe = 2 };

void fdx_root(trace_store& t, const cmd_call& call, const command_record* table, bool direct);
void fdx_state_command(trace_store& t, const cmd_call& call);
void fdx_mode_command(trace_store& t, const cmd_call& call);
void fdx_compress_command(trace_store& t, const cmd_call& call);
void fdx_size_command(trace_store& t, const cmd_call& call);
void fdx_timestamp_command(trace_store& t, const cmd_call& call);
void fdx_timestamp_rate_command(trace_store& t, const cmd_call& call);
void fdx_disable_command(trace_store& t, const cmd_call& call);
void fdx_off_command(trace_store& t, const cmd_call& call);
void fdx_arm_command(trace_store& t, const cmd_call& call);
void fdx_init_command(trace_store& t, const cmd_call& call);
void fdx_test_command(trace_store& t, const cmd_call& call);
void fdx_flag_command(trace_store& t, const cmd_call& call);
void fdx_load_command(trace_store& t, const cmd_call& call);
// Parameter 0 SAVE, 1 EXPORT.
void fdx_save_command(trace_store& t, const cmd_call& call);
void fdx_tracechannel_command(trace_store& t, const cmd_call& call);
// Parameter: fdx_channel_kind.
void fdx_channel_command(trace_store& t, const cmd_call& call);
// Parameter: the enable state.
void fdx_enable_command(trace_store& t, const cmd_call& call);
void fdx_clear_command(trace_store& t, const cmd_call& call);
void fdx_out_command(trace_store& t, const cmd_call& call);
void fdx_attach_command(trace_store& t, const cmd_call& call);
void fdx_close_command(trace_store& t, const cmd_call& call);
void fdx_method_command(trace_store& t, const cmd_call& call);
// A method keyword: its value is the method word.
void fdx_method_keyword(trace_store& t, const cmd_call& call);
void fdx_rate_command(trace_store& t, const cmd_call& call);
void fdx_reset_command(trace_store& t, const cmd_call& call);
// The "group only" records of a table reached through another group.
void fdx_group_only(trace_store& t, const cmd_call& call);

void fn_fdx_instring(trace_store& t, expr_value* r, void* const* args);
void fn_fdx_records(trace_store& t, expr_value* r);
void fn_fdx_state(trace_store& t, expr_value* r);
void fn_fdx_ref(trace_store& t, expr_value* r);

// The argument of TimeStamp.Rate (FDX and LOGGER): a time is the period of
// one tick, a number the rate itself. True when a rate was given and the
// line is executed.
bool trace_read_timestamp_rate(uint32_t* rate);

}  // namespace ksx
