// The ANALYZER command group's handlers and script functions; the table is
// in app/analyzer_tables.h (it joins these with the views' sub-commands and
// the trigger program's records).
#pragma once
#include "trace/trace_methods.h"

namespace ksx {

enum analyzer_mode_param : uint32_t { anp_fifo = 0, anp_stack = 1, anp_leash = 2 };
enum analyzer_switch_param : uint32_t {
    asw_prestore = 0,
    asw_posttrace = 1,
    asw_slave = 2,
    asw_prepost = 3,
    asw_master_break = 4,
    asw_slave_break = 5,
    asw_ht_diag = 6,
};
enum analyzer_auto_param : uint32_t { aau_arm = 0, aau_init = 1, aau_test = 2, aau_start = 3 };

// The group entry: direct is false when the Trace group calls in; second
// for ANALYZER2.
void analyzer_root(trace_store& t, const cmd_call& call, const command_record* table, const command_record* mode_table,
                   const command_record* ht_table, bool direct, bool second = false);
// The hardware rules over the group's tables.
void analyzer_update_command_flags(trace_store& t, const command_record* table, const command_record* mode_table,
                                   const command_record* ht_table);
void analyzer_select_sources(trace_store& t);
void analyzer2_select_sources(trace_store& t);

void analyzer_state_command(trace_store& t, const cmd_call& call);
void analyzer_mode_command(trace_store& t, const cmd_call& call);
void analyzer_kind_command(trace_store& t, const cmd_call& call);
void analyzer_ht_command(trace_store& t, const cmd_call& call);
void analyzer_switch_command(trace_store& t, const cmd_call& call);
void analyzer_size_command(trace_store& t, const cmd_call& call);
void analyzer_tdelay_command(trace_store& t, const cmd_call& call);
void analyzer_level_command(trace_store& t, const cmd_call& call);
void analyzer_disable_command(trace_store& t, const cmd_call& call);
void analyzer_off_command(trace_store& t, const cmd_call& call);
void analyzer_arm_command(trace_store& t, const cmd_call& call);
void analyzer_init_command(trace_store& t, const cmd_call& call);
void analyzer_test_command(trace_store& t, const cmd_call& call);
void analyzer_auto_command(trace_store& t, const cmd_call& call);
void analyzer_threshold_command(trace_store& t, const cmd_call& call);
void analyzer_reset_command(trace_store& t, const cmd_call& call);
// RESet after its arguments.
void analyzer_reset_run(trace_store& t);
void analyzer_pc_command(trace_store& t, const cmd_call& call);
void analyzer_access_command(trace_store& t, const cmd_call& call);
void analyzer_clock_command(trace_store& t, const cmd_call& call);
void analyzer_termination_command(trace_store& t, const cmd_call& call);
// ANALYZER.SOURCE A .. E, OFF: the alternative source the views read.
void analyzer_source_command(trace_store& t, const cmd_call& call);
void analyzer_load_command(trace_store& t, const cmd_call& call);
// Parameter 0 SAVE, 1 EXPORT.
void analyzer_save_command(trace_store& t, const cmd_call& call);
void analyzer_pload_command(trace_store& t, const cmd_call& call);
void analyzer_uploadtest_command(trace_store& t, const cmd_call& call);

// Script functions.
void fn_analyzer_size(trace_store& t, expr_value* r);
void fn_analyzer_records(trace_store& t, expr_value* r);
void fn_analyzer_state(trace_store& t, expr_value* r);
void fn_analyzer_mode_flow(trace_store& t, expr_value* r);
void fn_analyzer_present(trace_store& t, expr_value* r);
void fn_analyzer_pc(trace_store& t, expr_value* r);
void fn_analyzer_ref(trace_store& t, expr_value* r);
// TRACK.RECORD(), A.TRACK.RECORD(): the record the analyzer's trace views
// track (the last one found or gone to), unset when none.
void fn_analyzer_track_record(trace_store& t, expr_value* r);
void fn_analyzer_record_address(trace_store& t, expr_value* r, void* const* args);
void fn_analyzer_record_offset(trace_store& t, expr_value* r, void* const* args);
void fn_analyzer_record_data(trace_store& t, expr_value* r, void* const* args);
// A.COUNTER.EVENT/TIME/EXTERN and A.FLAG (kind: anahw_counter_kind).
void fn_analyzer_counter(trace_store& t, expr_value* r, void* const* args, int kind);
// A.CONFIG.STU and A.CONFIG.TSU: the probe's trigger and time-stamp units.
void fn_analyzer_unit(trace_store& t, expr_value* r);
// Configurations this build's probe is not (ECC8, HAC, HA120, SA120).
void fn_analyzer_false(trace_store& t, expr_value* r);
void fn_analyzer_threshold(trace_store& t, expr_value* r);

}  // namespace ksx
