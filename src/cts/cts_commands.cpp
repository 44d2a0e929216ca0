#include "cts/cts_commands.h"

#include <cstring>

#include "cli/args.h"
#include "cli/interp.h"
#include "core/message.h"
#include "debug/argument_reader.h"
#include "debug/debugger_state.h"
#include "expr/evaluator.h"
#include "screen/win_output.h"
#include "screen/window.h"
#include "screen/window_ops.h"

namespace ksx {

namespace {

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

// The labels of the settings, in the state window's order.
constexpr const char* flag_labels[cts_flag_setting_count] = {
    "UseSIM", "UseVM", "UseConst", "UseMemory", "UseRegister", "UseCACHE", "UseReadCycle", "UseWriteCycle",
    "SelectiveTrace", "INCremental"};
constexpr const char* flag_commands[cts_flag_setting_count] = {
    "CTS.UseSIM", "CTS.UseVM", "CTS.UseConst", "CTS.UseMemory", "CTS.UseRegister", "CTS.UseCACHE",
    "CTS.UseReadCycle", "CTS.UseWriteCycle", "CTS.SelectiveTrace", "CTS.INCremental"};

// Reads the FILE option that may follow the arguments.
void read_file_option(cts_state& c) {
    c.use_file = false;
    if (c.file_options) cmd_parse_options(c.file_options);
}

bool ends_preview() { return args_end() == exec_preview; }

void free_state(cts_state& c) {
    cts_invalidate(c);
    cts_shutdown(c);
}

void choose_source(cts_state& c) { c.services.select_source(c, c.use_file); }

// Moves to a position as GOTO and ON do.
void move_to(cts_state& c, cts_position position) {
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
    choose_source(c);
    int32_t first = 0, last_plus_one = 0, generation = 0;
    // An empty recording is the replay's own error ("no program flow").
    if (c.services.source_bounds(c, &first, &last_plus_one, &generation) && last_plus_one > first &&
        record >= last_plus_one)
        raise_message("#ana_ctsbeyond");
    move_to(c, cts_at_record(record));
}

int32_t record_argument(cts_state& c, int32_t fallback) {
    if (!c.debugger) return fallback;
    const uint32_t t = parse_argument(*c.debugger, tm_int | tm_empty | arg_slash_ends);
    if (t & tm_int) return int32_t(par_result().value.i);
    return fallback;
}

cts_position current_or_start(const cts_state& c) {
    return c.view_active ? c.current : cts_at_record(0x7FFFFFFF);
}

}  // namespace

// --- settings ------------------------------------------------------------------------------

bool cts_flag(const cts_state& c, uint32_t which) {
    return *flag_of(const_cast<cts_settings&>(c.settings), which);
}

void cts_set_flag(cts_state& c, uint32_t which, bool on) {
    bool* f = flag_of(c.settings, which);
    if (!f) return;
    *f = on;
    cts_settings& s = c.settings;
    if (on && (which == cfs_use_memory || which == cfs_use_register || which == cfs_use_cache))
        s.selective_trace = false;
    if (on && which == cfs_selective_trace) s.use_register = s.use_memory = s.use_cache = false;
    if (!s.use_sim) s.use_register = s.use_cache = false;
    cts_apply_settings(c);
}

void cts_reset_settings(cts_state& c) {
    free_state(c);
    c.source_chosen = false;
    c.settings = cts_settings{};
    c.settings.use_sim = true;  // after a RESet the replay simulates
    c.services.cpu_caches(c, &c.cache_cpu);
    cts_cache_defaults(c.cache, c.cache_cpu);
    cts_apply_settings(c);
}

void cts_set_position(cts_state& c, cts_position position) {
    c.services.clear_recent_pcs(c);
    cts_goto(c, csk_goto, position, 0);
}

// --- commands ----------------------------------------------------------------------------------

void cts_mode_keyword_command(cts_state& c, const cmd_call&) {
    if (c.mode_table && cmd_parse_optional_keyword(c.mode_table)) return;
    args_end();
}

void cts_mode_command(cts_state& c, const cmd_call& call) {
    if (ends_preview()) return;
    free_state(c);
    c.settings.mode = uint8_t(call.rec.value);
    cts_apply_settings(c);
}

void cts_flag_command(cts_state& c, const cmd_call& call) {
    bool* f = flag_of(c.settings, call.rec.value);
    if (!f) return;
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
    const cts_position at = current_or_start(c);
    free_state(c);
    c.services.clear_recent_pcs(c);
    cts_invalidate_sources(c);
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
    if (!c.services.source_bounds(c, &first, &last, &generation)) raise_message("#ana_notload");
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
    cts_invalidate(c);
}

void cts_goto_command(cts_state& c, const cmd_call&) {
    c.use_file = false;
    const int32_t record = record_argument(c, 0x7FFFFFFF);
    read_file_option(c);
    if (ends_preview()) return;
    if (record == 0x7FFFFFFF) return move_to(c, cts_at_record(record));  // the end
    move_to_record(c, record);
}

void cts_skip_command(cts_state& c, const cmd_call&) {
    c.use_file = false;
    const int32_t delta = record_argument(c, 1);
    read_file_option(c);
    if (ends_preview()) return;
    const int64_t from = c.view_active ? cts_record_of(c.current) : 0;
    move_to_record(c, from + delta);
}

void cts_undo_command(cts_state& c, const cmd_call&) {
    if (ends_preview()) return;
    if (!c.view_active) raise_message("##cbf_lockcomm");
    c.services.clear_recent_pcs(c);
    cts_goto(c, csk_goto, c.undo_position, 0);
}

void cts_takeover_command(cts_state& c, const cmd_call&) {
    if (ends_preview()) return;
    if (!c.view_active || !c.run) return;
    cts_view_deactivate(c, false);
    const int written = cts_write_back_memory(c);
    if (written != 1) raise_message("#emu_errbuserr");
    // Registers the replay does not know keep the target's values: writing
    // the replay's placeholder would put a value nobody recorded into the
    // target.
    uint32_t words[rw::exchanged], known[rw::exchanged];
    std::memcpy(words, c.run->context.sim.reg, sizeof words);
    std::memcpy(known, c.run->context.sim.known, sizeof known);
    std::string unknown;
    if (c.services.write_registers(c, words, known, &unknown) != 1) raise_message("#emu_errregfail");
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
void no_copy_to_vm(cts_state&, bool) {}
}  // namespace

cts_capture_services cts_capture_default_services() { return {no_copy_to_vm}; }

void cts_require_processed(const cts_state& c) {
    if (!c.run) raise_message("#ana_ctsnotproc");
}

// --- the state window ------------------------------------------------------------------------

std::vector<std::string> cts_state_lines(const cts_state& c) {
    std::vector<std::string> l;
    l.push_back(std::string(" state:   ") + (c.view_active ? "(x) ON    ( ) OFF" : "( ) ON    (x) OFF"));
    l.push_back(" commands: RESet  Init  TAKEOVER  PROCESS  List  Trace  CACHE");
    const cts_run* r = c.background ? c.background.get() : c.run.get();
    std::string progress = " progress: ";
    if (r && r->progress != -1) {
        const int p = r->progress <= 0 ? 1 : (r->progress > 200 ? 200 : r->progress);
        progress += std::to_string(p / 2) + "%";
    }
    if (c.background && c.run) {
        int64_t total = int64_t(c.run->last_plus_one) - c.run->first + 1;
        int64_t window = int64_t(c.run->window_end) - c.run->window_start + 1;
        if (total > 0x100000) {
            total >>= 8;
            window >>= 8;
        }
        if (total > 0) {
            const int64_t percent = window * 100 / total;
            char b[48];
            if (percent > 1) {
                std::snprintf(b, sizeof b, "  shown: %lld%%", static_cast<long long>(percent));
            } else {
                const int64_t milli = window * 100000 / total;
                std::snprintf(b, sizeof b, "  shown: %lld.%03lld%%", static_cast<long long>(milli / 1000),
                              static_cast<long long>(milli % 1000));
            }
            progress += b;
        }
    }
    l.push_back(progress);
    if (c.run)
        l.push_back(" warnings " + std::to_string(c.run->context.mismatches) + "  fifofulls " +
                    std::to_string(c.run->context.gaps));
    else
        l.push_back(" warnings    fifofulls ");
    static constexpr const char* mode_names[] = {"Full", "Memory", "CACHE"};
    std::string mode = "   Mode:   ";
    for (int m = 0; m < 3; ++m) mode += std::string(c.settings.mode == m ? "(x) " : "( ) ") + mode_names[m] + "  ";
    l.push_back(mode);
    static constexpr uint32_t rows[] = {0, 4, 8, cts_flag_setting_count};
    for (uint32_t row = 0; row < 3; ++row) {
        std::string options = row == 0 ? " options:  " : "           ";
        for (uint32_t f = rows[row]; f < rows[row + 1]; ++f)
            options += std::string(cts_flag(c, f) ? "[x] " : "[ ] ") + flag_labels[f] + "  ";
        l.push_back(options);
    }
    return l;
}

std::vector<std::string> cts_store_lines(const cts_state& c) {
    static constexpr const char* modes[] = {"FULL", "MEMORY", "CACHE"};
    std::vector<std::string> l{"CTS.RESet", std::string("CTS.MODE ") + modes[c.settings.mode % 3]};
    for (uint32_t f = 0; f < cts_flag_setting_count; ++f)
        l.push_back(std::string(flag_commands[f]) + (cts_flag(c, f) ? " ON" : " OFF"));
    return l;
}

namespace {

struct state_view {
    cts_state* c;
};

int state_draw(window_record* w) {
    auto* v = static_cast<state_view*>(w->priv);
    const std::vector<std::string> lines = cts_state_lines(*v->c);
    win_select_region(region_scroll_all);
    int width = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        out_attribute(0);
        out_position(0, int(i));
        out_text(lines[i].data(), int(lines[i].size()));
        win_clear_to_eol(' ');
        width = std::max(width, int(lines[i].size()));
    }
    out_position(0, int(lines.size()));
    win_clear_to_region_bottom();
    w->content_height = int(lines.size());
    w->content_width = width;
    return 1;
}

}  // namespace

void cts_state_command(cts_state& c, const cmd_call&) {
    if (ends_preview()) return;
    window_record* w = win_open(wo_text8, 0, 1, 0, 1, sizeof(state_view));
    if (!w) return;
    *static_cast<state_view*>(w->priv) = {&c};
    w->on_draw = state_draw;
    state_draw(w);
    win_output_done();
}

}  // namespace ksx
