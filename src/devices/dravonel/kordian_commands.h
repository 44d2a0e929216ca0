// The KORDIAN command group's handlers, its state window and script
// functions; the table is in traceview/kordian_tables.h.
#pragma once
#include "devices/dravonel/kordian_method.h"
#include "expr/functions.h"
#include "trace/state_panel.h"
#include "trigger/sxta/sxta_memory.h"

namespace ksx {

using kordian_fn = kordian_method& (*)();
using kordian_command = void (*)(kordian_method& k, trace_store& t, const cmd_call& call);

// Parameters of the group keywords: group << 16 | kind << 8 | value.
enum kordian_group_param : uint32_t {
    kgp_abcdef = 0,
    kgp_jklmno = 1,
    kgp_mode = 0,
    kgp_clock = 1,
    kgp_edge = 2,
};
constexpr uint32_t kordian_group_keyword(uint32_t group, uint32_t kind, uint32_t value) {
    return group << 16 | kind << 8 | value;
}
enum kordian_mode_param : uint32_t { kmp_fifo = 0, kmp_stack = 1, kmp_bustrace = 2, kmp_flowtrace = 3 };
enum kordian_state_param : uint32_t {
    ksp_disable = 0,
    ksp_off = 1,
    ksp_arm = 2,
    ksp_trigger = 3,
    ksp_break = 4,
    ksp_init = 5,
    ksp_test = 6,
    ksp_reset = 7,
    ksp_selftest = 8,
};
enum kordian_program_param : uint32_t { kpp_program = 0, kpp_reprogram = 1 };
enum kordian_flag_param : uint32_t { kfp_auto_arm = 0, kfp_auto_init = 1, kfp_auto_test = 2 };
enum kordian_tselect_param : uint32_t { ktp_tsync = 0, ktp_busa = 1, ktp_program = 2 };

void kordian_root(kordian_method& k, trace_store& t, const cmd_call& call, const command_record* table, bool direct);
void kordian_state_command(kordian_method& k, trace_store& t, const cmd_call& call);
// Parameter 1: the advanced layout.
void kordian_tview_command(kordian_method& k, trace_store& t, const cmd_call& call);
void kordian_mode_command(kordian_method& k, trace_store& t, const cmd_call& call);
void kordian_group_keyword_command(kordian_method& k, trace_store& t, const cmd_call& call);
// Parameter: the group.
void kordian_sample_command(kordian_method& k, trace_store& t, const cmd_call& call);
void kordian_size_command(kordian_method& k, trace_store& t, const cmd_call& call);
// Parameter 1: SIMPLE.
void kordian_tsync_command(kordian_method& k, trace_store& t, const cmd_call& call);
void kordian_tselect_command(kordian_method& k, trace_store& t, const cmd_call& call);
void kordian_twidth_command(kordian_method& k, trace_store& t, const cmd_call& call);
void kordian_tcount_command(kordian_method& k, trace_store& t, const cmd_call& call);
// Parameter 1: TPREDELAY.
void kordian_delay_command(kordian_method& k, trace_store& t, const cmd_call& call);
void kordian_tout_command(kordian_method& k, trace_store& t, const cmd_call& call);
void kordian_cselect_command(kordian_method& k, trace_store& t, const cmd_call& call);
void kordian_program_command(kordian_method& k, trace_store& t, const cmd_call& call);
void kordian_state_change_command(kordian_method& k, trace_store& t, const cmd_call& call);
void kordian_flag_command(kordian_method& k, trace_store& t, const cmd_call& call);
// Parameter 1: TESTFOCUSRAW.
void kordian_testfocus_command(kordian_method& k, trace_store& t, const cmd_call& call);
void kordian_autofocus_command(kordian_method& k, trace_store& t, const cmd_call& call);
// ShowFocus [<channels>]: the focus window over the probe's focus test.
void kordian_showfocus_command(kordian_method& k, trace_store& t, const cmd_call& call);
// LOADAPEX (parameter dik_apex) and LOADACEX (dik_acex).
void kordian_load_image_command(kordian_method& k, trace_store& t, const cmd_call& call);
void kordian_load_command(kordian_method& k, trace_store& t, const cmd_call& call);
// Loads a saved recording as the file source; with config the settings
// saved with it are run as well.
void kordian_load_recording(kordian_method& k, trace_store& t, const std::string& name, bool config);
// Parameter 0 SAVE.
void kordian_save_command(kordian_method& k, trace_store& t, const cmd_call& call);

// The state panel rows; the next row.
int kordian_state_panel(kordian_method& k, int y, bool advanced);
// The state window's panel, also the method's part of the Trace state
// window; none without a probe.
state_panel_method kordian_state_panel_method(kordian_method& k);
// The trigger program's counters against the status's event counters: the
// remaining count, or the remaining time of a time counter; then the two
// indicators of the counter status byte (bits 4 and 5).
std::vector<std::string> kordian_counter_rows(const dravonel_status& st, const sxta_global_data& g);

// Script functions.
void fn_kordian_present(kordian_method& k, expr_value* r);
void fn_kordian_records(kordian_method& k, expr_value* r);
void fn_kordian_ref(kordian_method& k, expr_value* r);
void fn_kordian_state(kordian_method& k, expr_value* r);
// I.TRACK.RECORD(): the record the trace views track.
void fn_kordian_track_record(kordian_method& k, expr_value* r);
// I.GET(channel): the channel's (or group's) value in the current inputs.
void fn_kordian_get(kordian_method& k, expr_value* r, void* const* args);

}  // namespace ksx
