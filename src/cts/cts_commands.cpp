/*
 * Carries out the CTS commands and supplies the two state windows that show and change the same
 * settings. A typical command reads its arguments, returns without effect if the line is only
 * being previewed, then updates the shared cts_state and moves the replay through cts_goto.
 * Commands that change the mode or start afresh release the old replay first, and those that may
 * switch between recording and file choose the source before they ask for its bounds. The windows
 * keep no values of their own: callbacks read cts_state, and the elements act through command
 * texts.
 */
#include "cts/cts_commands.h"

#include <cstring>

#include "cli/args.h"
#include "cli/interp.h"
#include "cli/state_panel.h"
#include "cts/cts_cache_commands.h"
#include "core/message.h"
#include "debug/argument_reader.h"
#include "debug/debugger_state.h"
#include "expr/evaluator.h"
#include "screen/win_output.h"
#include "screen/window.h"
#include "screen/window_ops.h"

namespace ksx {

namespace {

// The one place that ties a flag number to its field. An unknown number gives null, which
// cts_set_flag and cts_flag_command take as nothing to do.
bool* flag_of(cts_settings& s, uint32_t which) {
    switch (which) {
    case cfs_use_sim: return &s.use_sim;
    case cfs_use_vm: return &s.use_vm;
    case cfs_use_const: return &s.use_const;
    case cfs_use_memory: return &s.use_memory;
    case cfs_use_register: return &s.use_register;
    case cfs_use_cache: return &s.use_cache;
    case cfs_use_read_cycle: return &s.use_read_cycle;
    case cfs_use_write_cycle: return &s.use_write_cycle;
    case cfs_selective_trace: return &s.selective_trace;
    case cfs_incremental: return &s.incremental;
    default: return nullptr;
    }
}

// The entries stand in the order of the flag numbers, because cts_store_lines picks the name by
// the same index it passes to cts_flag. A new flag needs its name at the matching place.
constexpr const char* flag_commands[cts_flag_setting_count] = {
    "CTS.UseSIM", "CTS.UseVM", "CTS.UseConst", "CTS.UseMemory", "CTS.UseRegister", "CTS.UseCACHE",
    "CTS.UseReadCycle", "CTS.UseWriteCycle", "CTS.SelectiveTrace", "CTS.INCremental"};

// Reads the FILE option that may follow the arguments.
void read_file_option(cts_state& c) {
    // Cleared first so that a FILE option given to an earlier command does not carry over;
    // cts_file_option sets it again while the options are parsed.
    c.use_file = false;
    if (c.file_options) cmd_parse_options(c.file_options);
}

// Closes the argument list and tells whether the line is only being previewed. Commands call it
// after reading their arguments and before their first lasting change, so a preview has no effect
// on the replay.
bool ends_preview() { return args_end() == exec_preview; }

void free_state(cts_state& c) {
    cts_invalidate(c);
    cts_shutdown(c);
}

void choose_source(cts_state& c) { c.services.select_source(c, c.use_file); }

// Moves to a position as GOTO and ON do.
void move_to(cts_state& c, cts_position position) {
    // Source data is dropped only when no source is chosen or when the move changes between
    // recording and file; a second move within the same source keeps it. source_file is updated
    // after that comparison, since it holds the previous choice until then.
    c.services.clear_recent_pcs(c);
    const bool was_file = c.source_file;
    choose_source(c);
    if (!c.source_chosen || was_file != c.use_file) cts_invalidate_sources(c);
    c.source_file = c.use_file;
    cts_goto(c, csk_goto, position, 0);
}

// A record named by number must be one the recording holds: a move past
// its end is refused instead of landing silently on the last record.
void move_to_record(cts_state& c, int64_t record) {
    c.services.clear_recent_pcs(c);
    // The bounds asked for below belong to the chosen source, so the choice has to come first.
    choose_source(c);
    // With bounds -100 and 0, record -1 is accepted and record 0 is refused. Only the upper end is
    // tested here; a record before the first one is passed on to move_to.
    int32_t first = 0, last_plus_one = 0, generation = 0;
    // An empty recording is the replay's own error ("no program flow").
    if (c.services.source_bounds(c, &first, &last_plus_one, &generation) && last_plus_one > first &&
        record >= last_plus_one)
        raise_message("#ana_ctsbeyond");
    move_to(c, cts_at_record(record));
}

// Reads an optional record number. An empty argument is allowed and yields the fallback, as does a
// state without a debugger, and a slash ends the argument so that an option can follow it
// directly.
int32_t record_argument(cts_state& c, int32_t fallback) {
    if (!c.debugger) return fallback;
    const uint32_t t = parse_argument(*c.debugger, tm_int | tm_empty | arg_slash_ends);
    if (t & tm_int) return int32_t(par_result().value.i);
    return fallback;
}

// Without an active view the result is the largest record number, which stands for the end of the
// recording, so ON and INIT then go to the end and not to the first record.
cts_position current_or_start(const cts_state& c) {
    return c.view_active ? c.current : cts_at_record(0x7FFFFFFF);
}

}  // namespace

// --- settings ------------------------------------------------------------------------------

bool cts_flag(const cts_state& c, uint32_t which) {
    // The cast only lets flag_of serve both reading and writing; nothing is modified. The flag
    // number must be one that flag_of knows, because the result is read directly.
    return *flag_of(const_cast<cts_settings&>(c.settings), which);
}

// Keeps the flags consistent after each change. UseMemory, UseRegister and UseCACHE exclude
// SelectiveTrace, and the flag switched on last wins.
void cts_set_flag(cts_state& c, uint32_t which, bool on) {
    bool* f = flag_of(c.settings, which);
    if (!f) return;
    *f = on;
    cts_settings& s = c.settings;
    if (on && (which == cfs_use_memory || which == cfs_use_register || which == cfs_use_cache))
        s.selective_trace = false;
    if (on && which == cfs_selective_trace) s.use_register = s.use_memory = s.use_cache = false;
    // This runs after the exclusions and on every change. UseRegister ON while UseSIM is off
    // therefore clears SelectiveTrace and then falls back to off itself. Switching UseSIM on again
    // does not bring UseRegister or UseCACHE back.
    if (!s.use_sim) s.use_register = s.use_cache = false;
    cts_apply_settings(c);
}

// The old replay is released while the settings it ran with are still in place. The CPU's cache
// geometry is then asked for again, so the CACHE-mode descriptions follow the CPU selected now and
// earlier CTS.CACHE changes to them are lost.
void cts_reset_settings(cts_state& c) {
    free_state(c);
    c.source_chosen = false;
    c.settings = cts_settings{};
    c.settings.use_sim = true;  // after a RESet the replay simulates
    c.services.cpu_caches(c, &c.cache_cpu);
    cts_cache_defaults(c.cache, c.cache_cpu);
    cts_apply_settings(c);
}

// Moves within the source already in use: unlike move_to it neither chooses a source nor drops
// source data, and it does not check the position against the recording's bounds.
void cts_set_position(cts_state& c, cts_position position) {
    c.services.clear_recent_pcs(c);
    cts_goto(c, csk_goto, position, 0);
}

// --- commands ----------------------------------------------------------------------------------

void cts_mode_keyword_command(cts_state& c, const cmd_call&) {
    // The argument list is closed here only when there is no mode table or no keyword was taken
    // from it.
    if (c.mode_table && cmd_parse_optional_keyword(c.mode_table)) return;
    args_end();
}

void cts_mode_command(cts_state& c, const cmd_call& call) {
    if (ends_preview()) return;
    free_state(c);
    // The mode comes from the command's table record, so one handler serves all mode keywords. The
    // replay built in the old mode has been released by this point.
    c.settings.mode = uint8_t(call.rec.value);
    cts_apply_settings(c);
}

void cts_flag_command(cts_state& c, const cmd_call& call) {
    bool* f = flag_of(c.settings, call.rec.value);
    if (!f) return;
    // The handler works on a copy of the present value. The field changes only through
    // cts_set_flag, which also applies the rules between the flags, and a preview leaves it as it
    // was.
    uint8_t v = *f ? 1 : 0;
    if (args_on_off_end(&v) == exec_preview) return;
    cts_set_flag(c, call.rec.value, v != 0);
}

void cts_reset_command(cts_state& c, const cmd_call&) {
    if (ends_preview()) return;
    cts_reset_settings(c);
}

void cts_file_option(cts_state& c, const cmd_call&) { c.use_file = true; }

void cts_init_command(cts_state& c, const cmd_call&) {
    if (ends_preview()) return;
    // Taken before free_state invalidates the replay, so that INIT comes back to the position that
    // was shown.
    const cts_position at = current_or_start(c);
    free_state(c);
    c.services.clear_recent_pcs(c);
    cts_invalidate_sources(c);
    // INIT rebuilds everything: unlike move_to it drops the source data without comparing the old
    // and the new source.
    c.source_chosen = false;
    choose_source(c);
    c.source_file = c.use_file;
    cts_goto(c, csk_goto, at, 0);
}

void cts_process_command(cts_state& c, const cmd_call&) {
    read_file_option(c);
    if (ends_preview()) return;
    free_state(c);
    c.services.clear_recent_pcs(c);
    cts_invalidate_sources(c);
    choose_source(c);
    c.source_file = c.use_file;
    int32_t first = 0, last = 0, generation = 0;
    // The bounds can be asked for only after the source is chosen. Without any there is nothing to
    // process, and the command ends in an error before the replay moves.
    if (!c.services.source_bounds(c, &first, &last, &generation)) raise_message("#ana_notload");
    // The second bound is one past the last record, so the replay is taken through the whole
    // recording. For a recording from -100 to -1 the target position is 0.
    cts_goto(c, csk_goto, cts_at_record(last), 0);
    // A recording whose records carry no program flow leaves nothing to
    // show: say so rather than stand on an empty replay.
    if (c.run && c.run->context.instructions == 0) msg_show_warning("#ana_ctsnoflow");
}

void cts_on_command(cts_state& c, const cmd_call&) {
    read_file_option(c);
    if (ends_preview()) return;
    move_to(c, current_or_start(c));
}

void cts_off_command(cts_state& c, const cmd_call&) {
    read_file_option(c);
    if (ends_preview()) return;
    c.services.clear_recent_pcs(c);
    // OFF invalidates the replay but does not shut it down as free_state does, and the settings
    // stay as they are.
    cts_invalidate(c);
}

void cts_goto_command(cts_state& c, const cmd_call&) {
    c.use_file = false;
    const int32_t record = record_argument(c, 0x7FFFFFFF);
    read_file_option(c);
    if (ends_preview()) return;
    // A missing record number means the end and has to bypass move_to_record: the largest number
    // is never below the upper bound, so the range check would refuse it.
    if (record == 0x7FFFFFFF) return move_to(c, cts_at_record(record));  // the end
    move_to_record(c, record);
}

void cts_skip_command(cts_state& c, const cmd_call&) {
    c.use_file = false;
    const int32_t delta = record_argument(c, 1);
    read_file_option(c);
    if (ends_preview()) return;
    // The step counts from the shown record, or from 0 without an active view; at record -50, a
    // step of 10 leads to -40. The sum is formed in 64 bits, so a large step cannot wrap round and
    // slip past the range check.
    const int64_t from = c.view_active ? cts_record_of(c.current) : 0;
    move_to_record(c, from + delta);
}

void cts_undo_command(cts_state& c, const cmd_call&) {
    if (ends_preview()) return;
    // The undo position has a meaning only while a view is active, so the command is refused
    // otherwise.
    if (!c.view_active) raise_message("##cbf_lockcomm");
    c.services.clear_recent_pcs(c);
    cts_goto(c, csk_goto, c.undo_position, 0);
}

void cts_takeover_command(cts_state& c, const cmd_call&) {
    if (ends_preview()) return;
    // Without an active view or a run there is no replay state to hand over, and the command ends
    // without a message.
    if (!c.view_active || !c.run) return;
    cts_view_deactivate(c, false);
    // Memory is written before the registers, and each step reports its own error, so the message
    // shows which of the two failed.
    const int written = cts_write_back_memory(c);
    if (written != 1) raise_message("#emu_errbuserr");
    // Registers the replay does not know keep the target's values: writing
    // the replay's placeholder would put a value nobody recorded into the
    // target.
    uint32_t words[rw::exchanged], known[rw::exchanged];
    // Both copies take the first rw::exchanged words of the simulator's arrays. Index i must mean
    // the same register in words and known, because the known word decides whether that register
    // is written.
    std::memcpy(words, c.run->context.sim.reg, sizeof words);
    std::memcpy(known, c.run->context.sim.known, sizeof known);
    std::string unknown;
    if (c.services.write_registers(c, words, known, &unknown) != 1) raise_message("#emu_errregfail");
    // The target has just been changed from the replay, so what was held before the writes is
    // marked as outdated. The notice below is information only; the takeover has succeeded by
    // then.
    c.stale = true;
    if (!unknown.empty()) c.services.notice(c, "registers not known, left as on the target: " + unknown);
}

void cts_capture_command(cts_state& c, const cmd_call&) {
    if (ends_preview()) return;
    // In the CACHE mode the replay's cache model starts from the target's
    // caches: they are read too.
    c.capture.copy_to_vm(c, c.cache_mode && c.settings.use_cache);
}

namespace {
// Gives the default services a real function, so that CTS.CAPTURE can call copy_to_vm without
// testing the pointer.
void no_copy_to_vm(cts_state&, bool) {}
}  // namespace

cts_capture_services cts_capture_default_services() { return {no_copy_to_vm}; }

// A guard for callers that need a finished run: it raises the error when there is none, so they
// can use c.run afterwards.
void cts_require_processed(const cts_state& c) {
    if (!c.run) raise_message("#ana_ctsnotproc");
}

// --- the state window ------------------------------------------------------------------------

namespace {

// The state window's elements by item: the settings they show and the
// figures of the progress group.
enum cts_panel_item : int {
    // Both windows share one set of callbacks, so the item numbers must not overlap between them.
    // The flags take 10 to 19, the choices start at 50, and everything from 60 up is read as a
    // table cell, so a new single item needs a free number below 60.
    cpi_state = 0,
    cpi_command = 1,
    cpi_progress = 2,
    cpi_shown = 3,
    cpi_warnings = 4,
    cpi_fifofulls = 5,
    cpi_mode = 6,
    cpi_flags = 10,  // the ten flags from here, in the flags' order
    // The CTS.CACHE state window's own elements.
    ccpi_command = 40,
    ccpi_process = 41,
    ccpi_choice = 50,  // the architectures and the cycle kind, by cts_cache_choice
    ccpi_table = 60,   // a unit's setting: 60 + row × 8 + cts_cache_table_field
};

// The cast relies on both open functions storing a cts_state as owner. Only its address is stored,
// so the state must live as long as the window.
cts_state& panel_cts(const state_panel_view& v) { return *static_cast<cts_state*>(v.owner); }

// The run the progress group shows: the background run while one exists.
const cts_run* progress_run(const cts_state& c) { return c.background ? c.background.get() : c.run.get(); }

// "shown:" with the share of the recording the processing window holds,
// only while the background processing is under way.
std::string shown_text(const cts_state& c) {
    if (!c.background || !c.run) return {};
    int64_t total = int64_t(c.run->last_plus_one) - c.run->first + 1;
    int64_t window = int64_t(c.run->window_end) - c.run->window_start + 1;
    // Large counts are both divided by 256, which leaves their ratio practically unchanged.
    if (total > 0x100000) {
        total >>= 8;
        window >>= 8;
    }
    if (total <= 0) return {};
    const int64_t percent = window * 100 / total;
    char b[48];
    // Whole percents are enough above 1: a window of 250 out of 1000 gives "shown: 25%".
    if (percent > 1) {
        std::snprintf(b, sizeof b, "shown: %lld%%", static_cast<long long>(percent));
    } else {
        // Small shares are computed in thousandths of a percent so that slow progress stays
        // visible: 500 of 100000 gives 500, printed as 0.500%, and 1500 of 100000 gives 1.500%.
        const int64_t milli = window * 100000 / total;
        std::snprintf(b, sizeof b, "shown: %lld.%03lld%%", static_cast<long long>(milli / 1000),
                      static_cast<long long>(milli % 1000));
    }
    return b;
}

// Nothing is prepared in advance, because the other callbacks read cts_state afresh on each call.
void panel_refresh(state_panel_view&) {}

// For a radio group the result is the value of the button to be lit: 1 matches ON, 0 matches OFF,
// and the mode buttons carry the ctm_ values. A check box gets 0 or 1.
int panel_value(const state_panel_view& v, int item) {
    const cts_state& c = panel_cts(v);
    if (item == cpi_state) return c.view_active ? 1 : 0;
    if (item == cpi_mode) return int(c.settings.mode);
    if (item >= cpi_flags && item < cpi_flags + int(cts_flag_setting_count))
        return cts_flag(c, uint32_t(item - cpi_flags)) ? 1 : 0;
    return 0;
}

std::string panel_text(const state_panel_view& v, int item) {
    const cts_state& c = panel_cts(v);
    switch (item) {
    case cpi_shown: return shown_text(c);
    case cpi_warnings: return c.run ? std::to_string(c.run->context.mismatches) : std::string();
    case cpi_fifofulls: return c.run ? std::to_string(c.run->context.gaps) : std::string();
    default: break;
    }
    if (item >= ccpi_choice && item < ccpi_table) return cts_cache_choice_text(c, item - ccpi_choice);
    // Reverses table_item: item 77 is 60 + 17, so the row is 17 / 8 = 2, the L2 line, and the
    // field is 17 % 8 = 1.
    if (item >= ccpi_table) return cts_cache_table_text(c, (item - ccpi_table) / 8, (item - ccpi_table) % 8);
    return {};
}

// Decides whether UseCACHE can be chosen. It looks at the selected CPU's geometry, not at the
// edited descriptions, and a CPU with only an L3 does not count.
bool has_cache_model(const cts_state& c) {
    const cts_cpu_caches& k = cts_cache_cpu(c);
    return k.ic.sets > 0 || k.dc.sets > 0 || k.l2.sets > 0;
}

bool panel_greyed(const state_panel_view& v, int item) {
    const cts_state& c = panel_cts(v);
    switch (item) {
    case cpi_progress: {
        const cts_run* r = progress_run(c);
        return !r || r->progress == -1;
    }
    case cpi_shown: return !c.background;
    // The two counts are taken from c.run even while a background run exists, so they are greyed
    // until that run is gone.
    case cpi_warnings:
    case cpi_fifofulls: return bool(c.background);
    case cpi_flags + int(cfs_use_cache): return !has_cache_model(c);
    default: return false;
    }
}

int panel_bar(const state_panel_view& v, int item) {
    if (item != cpi_progress) return 0;
    const cts_run* r = progress_run(panel_cts(v));
    if (!r || r->progress == -1) return 0;
    // A run that has just started gives 1, so its bar differs from the 0 of no progress; larger
    // values stop at 200, the end of the scale.
    return r->progress <= 0 ? 1 : (r->progress > 200 ? 200 : int(r->progress));
}

// PROCESS of the CTS.CACHE window selects the CACHE mode before it runs.
bool panel_command(const state_panel_view& v, const panel_element* e, int item, char*, int) {
    if (item == ccpi_process) {
        cts_state& c = panel_cts(v);
        // Follows the same order as cts_mode_command: release the replay, change the mode, apply.
        // When CACHE mode is already set, nothing is released here and cts_process_command does it
        // itself.
        if (c.settings.mode != ctm_cache) {
            free_state(c);
            c.settings.mode = ctm_cache;
            cts_apply_settings(c);
        }
    }
    return e->command != nullptr;
}

// The callbacks are matched by position, so their order must be that of the state_panel_source
// members.
constexpr state_panel_source cts_panel_source{panel_refresh, panel_value, panel_text, panel_greyed, panel_bar,
                                              panel_command};

// Adds the flag number to cpi_flags, so panel_value and panel_greyed can get back from the item to
// the flag.
template <int Flag>
constexpr panel_element flag_check(int left, int top, int right, const char* label, const char* command) {
    return sp_check<cpi_flags + Flag>(left, top, right, label, command);
}

// Elements are placed by left column, row and right column. The item ties an element to the
// callbacks, while its command text makes the change, so both must name the same setting. An empty
// element closes the table, and new ones go before it.
constexpr panel_element cts_state_panel[] = {
    sp_frame(0, 0, 22, 2, " state"),
    sp_radio<cpi_state>(1, 1, 10, 0, "   OFF   ", "CTS.OFF"),
    sp_radio<cpi_state>(11, 1, 20, 1, "   ON    ", "CTS.ON"),
    sp_frame(23, 0, 78, 2, " commands"),
    sp_button<cpi_command>(24, 1, 31, "  RESet  ", "CTS.RES"),
    sp_button<cpi_command>(32, 1, 38, "[:init]Init  ", "CTS.INIT"),
    sp_button<cpi_command>(39, 1, 46, "TAKEOVER ", "CTS.TAKEOVER"),
    sp_button<cpi_command>(47, 1, 54, "[:cts]PROCESS", "CTS.PROCESS"),
    sp_button<cpi_command>(55, 1, 61, "[:alistcts]List  ", "CTS.List"),
    sp_button<cpi_command>(62, 1, 69, "[:aconfig]Trace ", "Trace"),
    sp_button<cpi_command>(70, 1, 77, "[:ctsconfig]CACHE ", "CTS.CACHE"),
    sp_frame(0, 3, 78, 5, " progress"),
    sp_bar<cpi_progress>(1, 4, 20),
    sp_text<cpi_shown>(21, 4, 38, 24),
    sp_label(39, 4, 48, " warnings "),
    sp_text<cpi_warnings>(49, 4, 57, 12),
    sp_label(58, 4, 67, "fifofulls "),
    sp_text<cpi_fifofulls>(68, 4, 77, 12),
    sp_frame(0, 6, 78, 8, "   Mode"),
    sp_radio<cpi_mode>(1, 7, 12, ctm_full, "  Full   ", "CTS.M F"),
    sp_radio<cpi_mode>(13, 7, 24, ctm_memory, " Memory  ", "CTS.M M"),
    sp_radio<cpi_mode>(25, 7, 36, ctm_cache, "  CACHE  ", "CTS.M CACHE"),
    sp_frame(0, 9, 78, 12, " options"),
    flag_check<cfs_use_sim>(1, 10, 15, "UseSIM", "CTS.USIM"),
    flag_check<cfs_use_vm>(16, 10, 30, "UseVM", "CTS.UVM"),
    flag_check<cfs_use_const>(31, 10, 45, "UseConst", "CTS.UC"),
    flag_check<cfs_use_memory>(46, 10, 60, "UseMemory", "CTS.UM"),
    flag_check<cfs_use_register>(61, 10, 77, "UseRegister", "CTS.UR"),
    flag_check<cfs_use_cache>(1, 11, 15, "UseCACHE", "CTS.UCACHE"),
    flag_check<cfs_use_read_cycle>(16, 11, 30, "UseReadCycle", "CTS.URC"),
    flag_check<cfs_use_write_cycle>(31, 11, 45, "UseWriteCycle", "CTS.UWC"),
    flag_check<cfs_selective_trace>(46, 11, 60, "SelectiveTrace", "CTS.ST"),
    flag_check<cfs_incremental>(61, 11, 77, "INCremental", "CTS.INC"),
    panel_element{},
};

// The CTS.CACHE window: a unit's number fields run their command with the
// typed number, its lists with the chosen item.
constexpr int table_item(int row, int field) { return ccpi_table + row * 8 + field; }

// The item is a template argument because it selects the state_panel_field instance stored in the
// element.
template <int Item>
constexpr panel_element cache_number(int left, int top, int right, const char* command) {
    return state_panel_element(left, top, right, -1, spk_edit, state_panel_field<Item>, 12, nullptr, command);
}
template <int Item>
constexpr panel_element cache_list(int left, int top, int right, const char* items, const char* command) {
    return state_panel_element(left, top, right, -1, spk_choice, state_panel_field<Item>, 0, items, command);
}

// The names in these lists stand in the order of the enum values, so CopyBack is 0, WriteThrough 1
// and MMU 2. A change to an enum has to be repeated here.
constexpr const char* write_modes = "CopyBack,WriteThrough,MMU";
constexpr const char* allocations = "ReadAlloc,WriteAlloc";
constexpr const char* tag_kinds = "VIVT,PIPT,VIPT,AVIVT";
// Covers the values 0 to 7; crp_free_pseudo_cyclic_8 and crp_lfsr are not offered in the window.
constexpr const char* replacements = "Cyclic,FreeCyclic,PseudoCyclic,FreePseudoCyclic,Random,FreeRandom,LRU,MMU";
constexpr const char* tlb_replacements = "NONE,Cyclic,Random,LRU,MMU";

// This helper and the ones below fix the columns for the whole table, so cells line up under the
// heading label. Row 0 to 3 are the caches and 4 to 7 the TLBs.
template <int Row>
constexpr panel_element cache_sets(int top, const char* command) {
    return cache_number<table_item(Row, cct_sets)>(7, top, 15, command);
}
template <int Row>
constexpr panel_element cache_ways(int top, const char* command) {
    return cache_number<table_item(Row, cct_ways)>(17, top, 25, command);
}
template <int Row>
constexpr panel_element cache_width(int top, const char* command) {
    return cache_number<table_item(Row, cct_width)>(27, top, 35, command);
}
template <int Row>
constexpr panel_element cache_mode(int top, const char* command) {
    return cache_list<table_item(Row, cct_mode)>(37, top, 45, write_modes, command);
}
template <int Row>
constexpr panel_element cache_allocation(int top, const char* command) {
    return cache_list<table_item(Row, cct_allocation)>(46, top, 56, allocations, command);
}
template <int Row>
constexpr panel_element cache_tags(int top, const char* command) {
    return cache_list<table_item(Row, cct_tags)>(57, top, 64, tag_kinds, command);
}
template <int Row>
constexpr panel_element cache_replacement(int top, const char* items, const char* command) {
    return cache_list<table_item(Row, cct_replacement)>(65, top, 82, items, command);
}

// The row in the template argument and the unit named in the command must agree, or a cell would
// show one unit and change another. The texts end in a space so the value can follow: 128 in the
// first cell gives CTS.CACHE.SETS IC 128. ITLB and DTLB have no sets cell.
constexpr panel_element cts_cache_state_panel[] = {
    sp_frame(0, 0, 62, 2, " commands"),
    sp_button<ccpi_command>(1, 1, 9, "  RESet  ", "CTS.CACHE.RES"),
    sp_button<ccpi_process>(10, 1, 19, "[:cts]PROCESS", "CTS.PROCESS"),
    sp_button<ccpi_command>(20, 1, 29, "[:off]OFF   ", "CTS.OFF"),
    sp_button<ccpi_command>(30, 1, 39, "[:on]ON   ", "CTS.ON"),
    sp_button<ccpi_command>(40, 1, 49, "[:ctsconfig]CTS  ", "CTS"),
    sp_button<ccpi_command>(50, 1, 61, "[:aconfig]Trace  ", "Trace"),
    sp_frame(0, 3, 82, 5, " progress"),
    sp_bar<cpi_progress>(1, 4, 20),
    sp_text<cpi_shown>(21, 4, 38, 24),
    sp_label(39, 4, 48, " warnings "),
    sp_text<cpi_warnings>(49, 4, 57, 12),
    sp_label(58, 4, 67, "fifofulls "),
    sp_text<cpi_fifofulls>(68, 4, 77, 12),
    sp_frame(0, 6, 82, 8, "L1Architecture"),
    cache_list<ccpi_choice + ccc_l1_architecture>(1, 7, 16, "Unified,Harvard,UnifiedSplit",
                                                  "CTS.CACHE.L1ARCHITECTURE "),
    sp_label(18, 7, 33, "TLBArchitecture"),
    cache_list<ccpi_choice + ccc_tlb_architecture>(34, 7, 46, "Unified,Harvard", "CTS.CACHE.TLBARCHITECTURE "),
    sp_label(48, 7, 63, "MMUArchitecture"),
    cache_list<ccpi_choice + ccc_mmu_architecture>(64, 7, 76, "NONE,MPC55XX", "CTS.CACHE.MMUARCHITECTURE "),
    sp_frame(0, 9, 24, 11, "CYcles"),
    cache_list<ccpi_choice + ccc_cycles>(1, 10, 23, "Core,Bus,NonSequential,CoreHOM,BusHOM,NonSequentialHOM,Special",
                                         "CTS.CACHE.CYCLES "),
    sp_frame(25, 9, 82, 11, " results"),
    sp_button<ccpi_command>(26, 10, 35, "[:ctscache]View  ", "CTS.CACHE.View"),
    sp_button<ccpi_command>(36, 10, 47, "[:ctscache]ViewBPU  ", "CTS.CACHE.ViewBPU"),
    sp_button<ccpi_command>(48, 10, 60, "[:ctscache]ViewStalls  ", "CTS.CACHE.ViewStalls"),
    sp_button<ccpi_command>(61, 10, 71, "[:ctscache]ViewBus ", "CTS.CACHE.ViewBus"),
    sp_button<ccpi_command>(72, 10, 81, "[:alistcts]List ", "CTS.List"),
    sp_label(0, 12, 82, "cache  SETS      WAYS      Width     Mode     Allocation Tags     Replacement"),
    sp_label(0, 13, 6, "IC"),
    cache_sets<0>(13, "CTS.CACHE.SETS IC "),
    cache_ways<0>(13, "CTS.CACHE.WAYS IC "),
    cache_width<0>(13, "CTS.CACHE.WIDTH IC "),
    cache_mode<0>(13, "CTS.CACHE.MODE IC "),
    cache_allocation<0>(13, "CTS.CACHE.ALLOCATION IC "),
    cache_tags<0>(13, "CTS.CACHE.TAGS IC "),
    cache_replacement<0>(13, replacements, "CTS.CACHE.REPLACEMENT IC "),
    sp_label(0, 14, 6, "DC"),
    cache_sets<1>(14, "CTS.CACHE.SETS DC "),
    cache_ways<1>(14, "CTS.CACHE.WAYS DC "),
    cache_width<1>(14, "CTS.CACHE.WIDTH DC "),
    cache_mode<1>(14, "CTS.CACHE.MODE DC "),
    cache_allocation<1>(14, "CTS.CACHE.ALLOCATION DC "),
    cache_tags<1>(14, "CTS.CACHE.TAGS DC "),
    cache_replacement<1>(14, replacements, "CTS.CACHE.REPLACEMENT DC "),
    sp_label(0, 15, 6, "L2"),
    cache_sets<2>(15, "CTS.CACHE.SETS L2 "),
    cache_ways<2>(15, "CTS.CACHE.WAYS L2 "),
    cache_width<2>(15, "CTS.CACHE.WIDTH L2 "),
    cache_mode<2>(15, "CTS.CACHE.MODE L2 "),
    cache_allocation<2>(15, "CTS.CACHE.ALLOCATION L2 "),
    cache_tags<2>(15, "CTS.CACHE.TAGS L2 "),
    cache_replacement<2>(15, replacements, "CTS.CACHE.REPLACEMENT L2 "),
    sp_label(0, 16, 6, "L3"),
    cache_sets<3>(16, "CTS.CACHE.SETS L3 "),
    cache_ways<3>(16, "CTS.CACHE.WAYS L3 "),
    cache_width<3>(16, "CTS.CACHE.WIDTH L3 "),
    cache_mode<3>(16, "CTS.CACHE.MODE L3 "),
    cache_allocation<3>(16, "CTS.CACHE.ALLOCATION L3 "),
    cache_tags<3>(16, "CTS.CACHE.TAGS L3 "),
    cache_replacement<3>(16, replacements, "CTS.CACHE.REPLACEMENT L3 "),
    sp_label(0, 17, 6, "ITLB"),
    cache_ways<4>(17, "CTS.CACHE.WAYS ITLB "),
    cache_replacement<4>(17, tlb_replacements, "CTS.CACHE.REPLACEMENT ITLB "),
    sp_label(0, 18, 6, "DTLB"),
    cache_ways<5>(18, "CTS.CACHE.WAYS DTLB "),
    cache_replacement<5>(18, tlb_replacements, "CTS.CACHE.REPLACEMENT DTLB "),
    sp_label(0, 19, 6, "TLB0"),
    cache_sets<6>(19, "CTS.CACHE.SETS TLB0 "),
    cache_ways<6>(19, "CTS.CACHE.WAYS TLB0 "),
    cache_replacement<6>(19, tlb_replacements, "CTS.CACHE.REPLACEMENT TLB0 "),
    sp_label(0, 20, 6, "TLB1"),
    cache_sets<7>(20, "CTS.CACHE.SETS TLB1 "),
    cache_ways<7>(20, "CTS.CACHE.WAYS TLB1 "),
    cache_replacement<7>(20, tlb_replacements, "CTS.CACHE.REPLACEMENT TLB1 "),
    panel_element{},
};

}  // namespace

void cts_cache_state_open(cts_state& c) {
    state_panel_view v;
    v.owner = &c;
    v.source = &cts_panel_source;
    state_panel_open(cts_cache_state_panel, v, nullptr);
}

std::vector<std::string> cts_store_lines(const cts_state& c) {
    static constexpr const char* modes[] = {"FULL", "MEMORY", "CACHE"};
    // RESet comes first, so the lines after it start from the defaults and not from whatever was
    // set when they are run. The remainder keeps the index within the three names; mode 2 gives
    // CTS.MODE CACHE.
    std::vector<std::string> l{"CTS.RESet", std::string("CTS.MODE ") + modes[c.settings.mode % 3]};
    for (uint32_t f = 0; f < cts_flag_setting_count; ++f)
        l.push_back(std::string(flag_commands[f]) + (cts_flag(c, f) ? " ON" : " OFF"));
    return l;
}

void cts_state_command(cts_state& c, const cmd_call&) {
    // Tested before anything else, so that previewing the command does not open the window.
    if (ends_preview()) return;
    state_panel_view v;
    v.owner = &c;
    v.source = &cts_panel_source;
    state_panel_open(cts_state_panel, v, nullptr);
}

}  // namespace ksx
