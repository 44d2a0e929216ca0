/*
 * Compiles peripheral descriptions and shows them in windows, where fields can be clicked and
 * edited. A compile leaves its outcome in the shared `result`; from there it is either installed
 * as the global description, which raises a generation count, or moved into one window as its own.
 * Windows that follow the global compare that count before drawing and attach again when it
 * differs. Drawing, clicks and menus go through a `per_target` built over the current debugger,
 * and a click's selection, kept in the window's view, decides which menu and which command come
 * next.
 */
#include "cpuviews/per_window.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <new>
#include <vector>

#include "cli/args.h"
#include "cli/args_words.h"
#include "cli/interp.h"
#include "cli/window_command.h"
#include "core/message.h"
#include "cpuviews/per_view.h"
#include "cpuviews/register_window.h"
#include "debug/argument_reader.h"
#include "debug/bp_query.h"
#include "debug/breakpoints.h"
#include "debug/address_classes.h"
#include "debug/address_menu.h"
#include "debug/cpu_profile.h"
#include "debug/debugger_device.h"
#include "debug/debugger_state.h"
#include "debug/emu_errors.h"
#include "debug/target_memory.h"
#include "expr/access_classes.h"
#include "expr/evaluator.h"
#include "hostcmd/edit.h"
#include "hostcmd/prog_loader.h"
#include "screen/screen_requests.h"
#include "screen/win_output.h"
#include "screen/window.h"
#include "screen/window_ops.h"
#include "screen/local_menu.h"
#include "screen/window_refresh.h"

namespace ksx {

// Owned by the module's list; the window record's private storage holds just a pointer to it.
// `view` refers to either the global description or `own`, so whichever is attached has to outlive
// its use by the view.
struct per_window_state {
    int variant = per_variant_view;
    bool follows_global = true;
    uint32_t generation = 0;                // of the global description taken
    std::unique_ptr<per_description> own;   // the window's own description
    per_view view;
    uint64_t address_argument = 0;
    std::string status;                     // the selected field's information
    uint32_t cycle_seen = 0;                // the execution cycle of the last draw
    // The selected value field's address (a click on it tracks it).
    bool tracked = false;
    address_value tracked_address{};
    // The local menu the selection offers; the value menu's records are
    // made for the selected bit field (their labels live in value_labels).
    local_menu_tables menu{};
    // The command records point into these strings, so both vectors are rebuilt together and the
    // labels must not be changed while the records are in use.
    std::vector<std::string> value_labels;
    std::vector<command_record> value_records;
};

namespace {

// Stands in for a class word that carries no mode class bits of its own.
constexpr uint32_t default_data_class = 0x21100000u;  // D:
constexpr int emu_timeout = 6;

// What PER.view's options set for the window being opened.
struct open_options {
    bool spotlight = false, dualport = false;
    std::string path;
    bool path_given = false;
    uint64_t address = 0;
};

// The module's state: what all views share, the windows' states (a window
// record holds a pointer to its entry) and the options being read.
struct per_window_module {
    per_windows_state shared;
    std::vector<std::unique_ptr<per_window_state>> windows;
    // Cleared when a view command starts, filled by the option parsers during the compile, and
    // read once the window is opened.
    open_options open;
} g_per_window;

// --- the system's services of the compiler and the view -------------------------------------

debugger_state* current_debugger() { return debugger_of(debugger_device()); }

// Evaluates an expression for the description compiler. `kind` 0 asks for an address, 1 for an
// integer, anything else for a boolean or integer. `cls` is written for addresses alone, and on
// false none of the outputs has been touched.
bool system_evaluate(void*, const std::string& text, int kind, uint64_t* value, uint32_t* cls, bool* variable) {
    debugger_state* d = current_debugger();
    if (!d) return false;
    const uint32_t mask = kind == 0 ? tm_address : kind == 1 ? tm_int : (tm_boolean | tm_int);
    if (!parse_argument_from_text(*d, text.c_str(), mask)) return false;
    const expr_result& r = par_result();
    if (kind == 0) {
        *value = r.value.adr.offset;
        *cls = r.value.adr.mode;
    } else {
        *value = uint64_t(r.value.i);
    }
    // Anything but a literal may change between draws.
    *variable = true;
    return true;
}

// Builds a debugger address from a view's offset and class word. A word with mode class bits is
// used unchanged; without them the D: class is put in and just the runtime bit is carried over, so
// class 0 gives 0x21100000.
address_value target_address(uint32_t offset, uint32_t cls) {
    address_value a{};
    a.kind = adr_kind_std;
    a.offset = offset;
    a.mode = (cls & mode_class_mask) ? cls : default_data_class | (cls & per_runtime_class_bit);
    return a;
}

// Turns the link's result into the code the view expects: 0 for done, else the debugger's recorded
// error code if it is above 1, else the raw link result. The view compares these codes with its
// list of soft errors to decide whether drawing goes on.
int target_read(void* ctx, uint32_t offset, uint32_t cls, uint8_t* out, uint32_t length, int width) {
    debugger_state& d = *static_cast<debugger_state*>(ctx);
    const int r = mem_read(d, target_address(offset, cls), length, width, out);
    return r == link_result_done ? 0 : (d.error.code > 1 ? d.error.code : r);
}

// Reports failures by the same rule as `target_read`, so callers can treat codes from both
// directions alike.
int target_write(void* ctx, uint32_t offset, uint32_t cls, const uint8_t* data, uint32_t length, int width) {
    debugger_state& d = *static_cast<debugger_state*>(ctx);
    const int r = mem_write(d, target_address(offset, cls), length, width, data, 0);
    return r == link_result_done ? 0 : (d.error.code > 1 ? d.error.code : r);
}

// A text that does not parse yields -1, which keeps "no value" apart from a false condition.
// `report` is handed to the parser, so that a repeated redraw can evaluate silently.
int target_condition(void* ctx, const std::string& text, bool report) {
    debugger_state& d = *static_cast<debugger_state*>(ctx);
    if (!parse_argument_from_text(d, text.c_str(), tm_boolean | tm_int, report)) return -1;
    return par_result().value.i != 0 ? 1 : 0;
}

// On failure the outputs stay as they were, which is what lets the view keep the base from its
// last good evaluation.
bool target_base(void* ctx, const std::string& text, uint64_t* offset, uint32_t* cls) {
    debugger_state& d = *static_cast<debugger_state*>(ctx);
    if (!parse_argument_from_text(d, text.c_str(), tm_address)) return false;
    *offset = par_result().value.adr.offset;
    *cls = par_result().value.adr.mode;
    return true;
}

bool target_map_readable(void* ctx, uint32_t offset, uint32_t cls, uint32_t size) {
    debugger_state& d = *static_cast<debugger_state*>(ctx);
    const address_value a = target_address(offset, cls);
    // Passed by pointer, so the lookup can change it. A length that comes back smaller than `size`
    // means the attributes do not hold for the whole group, and the group is then reported as not
    // readable.
    uint32_t length = size;
    const uint32_t attributes = d.memory.services.map_lookup(d, a, &length);
    return (attributes & 0x6000200u) != 0 && length >= size;
}

// The strongest breakpoint class over a value's bytes; none where the
// back-end shows its breakpoints in columns of its own.
int target_breakpoint_mark(void* ctx, uint32_t offset, uint32_t cls, uint32_t size) {
    debugger_state& d = *static_cast<debugger_state*>(ctx);
    // The upper bound protects the fixed `words` array below, which has one entry per byte of the
    // value.
    if ((d.backend.flags & hw_kind_columns) || size == 0 || size > per_data_max) return per_mark_none;
    uint32_t words[per_data_max] = {};
    bp_types_for_addresses(d, words, nullptr, target_address(offset, cls), size, 0);
    // The classes of all bytes are merged first and then tested from strongest to weakest. If byte
    // 0 has a plain breakpoint and byte 2 a conditional one, the value gets the conditional mark.
    uint32_t any = 0;
    for (uint32_t i = 0; i < size; ++i) any |= words[i];
    if (any & bpi_range_conditional) return per_mark_conditional;
    if (any & bpi_range_plain) return per_mark_plain;
    if (any & bpi_range_action) return per_mark_action;
    if (any & bpi_range_disabled) return per_mark_disabled;
    return per_mark_none;
}

// The target keeps a bare pointer to the debugger, and each callback casts it back, so `context`
// must be a `debugger_state`. `read`, `write`, `condition`, `base` and `map_readable` have no
// default in `per_target` and have to be assigned here.
per_target target_of(debugger_state& d) {
    per_target t;
    t.context = &d;
    t.read = target_read;
    t.write = target_write;
    t.condition = target_condition;
    t.base = target_base;
    t.map_readable = target_map_readable;
    t.breakpoint_mark = target_breakpoint_mark;
    t.little_endian = target_byte_order(d) == 1;
    return t;
}

// The private storage holds a pointer to the state, hence the double indirection; the inner
// pointer is null once the window has been closed. The window's kind is not checked, so for an
// arbitrary window use `per_window_of`, which does that first.
per_window_state* state_of(window_record* w) {
    if (!w || !w->priv) return nullptr;
    return *static_cast<per_window_state**>(w->priv);
}

// May be null: with no global installed, or with an own description whose compile failed. Callers
// test for it before they use the description.
const per_description* shown(const per_window_state& s) { return s.follows_global ? g_per_window.shared.global.get() : s.own.get(); }

}  // namespace

per_windows_state& per_windows() { return g_per_window.shared; }
void per_windows_reset() {
    g_per_window.shared.global.reset();
    g_per_window.shared.result.reset();
    g_per_window.shared.global_from_default = false;
    g_per_window.shared.global_generation = 0;
    g_per_window.shared.address_argument = 0;
    for (auto& f : g_per_window.shared.default_files) f.clear();
    g_per_window.windows.clear();
    g_per_window.open = open_options{};
}

// Starts from the default services and replaces the evaluator. The byte-order settings are taken
// from the system options when there is a debugger; otherwise the defaults remain.
per_parse_services per_system_parse_services() {
    per_parse_services s = per_default_parse_services;
    s.evaluate = system_evaluate;
    if (debugger_state* d = current_debugger()) {
        s.little_end = sys_on(d->system, so_littleend);
        s.ppc_little_end = sys_on(d->system, so_ppclittleend);
    }
    return s;
}

// Leaves the parsed description in the shared `result` without installing it. The old result is
// dropped first, so after a parse error `result` is empty and cannot be mistaken for the new
// description.
void per_compile_text(const std::string& text, const std::string& file_name) {
    g_per_window.shared.result.reset();
    try {
        g_per_window.shared.result = per_parse(text, per_system_parse_services());
        g_per_window.shared.result->file_name = file_name.substr(0, 511);
    } catch (const per_parse_error& e) {
        // The failing line goes into the interpreter's buffer so that the
        // error points at its element.
        const std::string& src = prog_source_text().empty() ? text : prog_source_text();
        size_t start = 0;
        for (int l = 1; l < e.line && start < src.size(); ++l) {
            const size_t nl = src.find('\n', start);
            start = nl == std::string::npos ? src.size() : nl + 1;
        }
        const size_t end = src.find('\n', start);
        prog_scan_line(src.substr(start, end == std::string::npos ? std::string::npos : end - start), e.line);
        // Set after the line has been loaded, as the column counts within that line.
        interp().scan = e.column;
        raise_cmd_error(e.key);
    }
}

namespace {

void compile_current(const char* name) { per_compile_text(prog_source_text(), name ? name : ""); }

bool edit_buffer_source(std::string& text);
void view_options();

}  // namespace

// Without a result this does nothing, so the present global survives a compile that produced none.
// The raised generation is what tells the following windows that their attached description has
// been replaced; they have to attach again before they draw.
void per_install() {
    if (!g_per_window.shared.result) return;
    g_per_window.shared.global = std::move(g_per_window.shared.result);
    g_per_window.shared.global_from_default = false;
    ++g_per_window.shared.global_generation;
}

// The editor's compile action: what it compiles becomes the global description at once, unlike
// `compile_only`, which leaves that choice to its caller.
void per_compile_file(const char* name) {
    compile_current(name);
    per_install();
}

namespace {

constexpr editor_params per_editor{"PER", uint32_t(13), per_compile_file, "emu:per.p"};

bool edit_buffer_source(std::string& text) {
    std::string name;
    return edit_language_text(per_editor, text, name);
}

// Leaves the description in `result`, because `per_choose_description` decides afterwards, from
// where the source came, whether it becomes global or belongs to one window.
void compile_only(const char* name) { compile_current(name); }

void opt_spotlight(const cmd_call&) { g_per_window.open.spotlight = true; }
void opt_dualport(const cmd_call&) { g_per_window.open.dualport = true; }
constexpr command_record view_option_table[] = {
    cmd_header(),
    cmd_final({"SL", "SPOTLIGHT"}, opt_spotlight),
    cmd_final({"DP", "DUALPORT"}, opt_dualport),
    cmd_end(),
};

// PER.view's arguments behind the file: a tree path or an address, then
// the options.
void view_options() {
    // At the end of the line or at a '/' there is no path or address to read, and the defaults of
    // `open_options` stand.
    if (skip_blanks() != 0 && skip_blanks() != '/') {
        debugger_state* d = current_debugger();
        if (d) {
            const uint32_t type = parse_argument(*d, tm_string | tm_address | tm_int | tm_empty | arg_slash_ends);
            const expr_result& r = par_result();
            if (type & tm_string) {
                // The length is bounded by the string field's size, so a text that fills it
                // without a terminator is not read past its end.
                g_per_window.open.path.assign(r.value.s, strnlen(r.value.s, size_t(expr_string_max)));
                g_per_window.open.path_given = true;
            } else if (type & tm_address) {
                g_per_window.open.address = r.value.adr.offset;
            } else if (type & tm_int) {
                // A negative number wraps around here and is turned back by the cast in
                // `fn_per_arg`: -1 is stored as 0xFFFFFFFFFFFFFFFF and read as -1 again.
                g_per_window.open.address = uint64_t(r.value.i);
            }
        }
    }
    cmd_parse_options(view_option_table);
}

// For variants that take options but neither a tree path nor an address.
void options_only() { cmd_parse_options(view_option_table); }

}  // namespace

// Forms the name from "per" and the lower-case short CPU name: a CPU called ABC12 gives
// "perabc12.per". Without a debugger the name part is empty and the result is "per.per".
std::string per_default_file_name() {
    debugger_state* d = current_debugger();
    const std::string cpu = d ? cpu_get_short_name(*d) : std::string();
    std::string s = "perxxxxx";
    std::string lower;
    // The cast matters because `tolower` is undefined for negative values other than EOF, which a
    // signed `char` can hold.
    for (char c : cpu) lower += char(std::tolower(static_cast<unsigned char>(c)));
    s = s.substr(0, 3) + lower;
    return s + ".per";
}

// Compiles the description for a variant and says who gets it. 0: the window follows the global
// one, which has been installed here if there was something new. 1: the caller takes what is in
// `result`, which may be empty after a compile error.
int per_choose_description(int variant) {
    // A refresh reads no file argument. A plain view with a global already present does not fall
    // back to the default file, so opening another window reuses what is loaded; the other cases
    // may use the default.
    const int mode = variant == per_variant_refresh                       ? prog_no_file_argument
                     : (variant == per_variant_view && g_per_window.shared.global)      ? prog_kind_no_default_a
                                                                          : prog_kind_default_file;
    std::string default_file;
    if (variant >= per_variant_tpu && variant <= per_variant_cache) default_file = g_per_window.shared.default_files[variant];
    else if (variant == per_variant_apu) default_file = "perapu.per";
    else if (variant == per_variant_apu_register) default_file = "perapureg.per";
    else default_file = per_default_file_name();
    prog_option_fn options = variant == per_variant_view ? view_options : variant > 1 ? options_only : nullptr;
    // A result left from an earlier compile would otherwise be installed in the `prog_nothing`
    // case below.
    g_per_window.shared.result.reset();
    const int r = prog_compile_source(mode, default_file.c_str(), per_editor, compile_only,
                                      variant == per_variant_reprogram ? edit_buffer_source : nullptr, 0, options);
    switch (r) {
    case prog_compile_error: return 1;
    case prog_nothing:
        if (g_per_window.shared.result) per_install();
        return 0;
    case prog_from_default:
        if (variant <= per_variant_view) {
            per_install();
            // Has to follow `per_install`, which clears the flag. It marks the global as
            // replaceable by `per_refresh_if_open`.
            g_per_window.shared.global_from_default = true;
            return 0;
        }
        return 1;
    default:
        // A file that was named explicitly becomes global for these two variants; for the others
        // it stays with the window being opened.
        if (variant == per_variant_reprogram || variant == per_variant_refresh) {
            per_install();
            return 0;
        }
        return 1;
    }
}

// Recompiles a global that came from the default file. One that was loaded or programmed
// explicitly is left alone, and 0 is returned as when there is nothing to refresh.
int per_refresh_if_open() {
    if (!g_per_window.shared.global || !g_per_window.shared.global_from_default) return 0;
    return per_choose_description(per_variant_refresh);
}

// --- the window ---------------------------------------------------------------------------

namespace {

// The generation is recorded together with the attach; if the two got apart, a window would either
// miss a new description or attach on each prepare and lose its open trees.
void take_global(per_window_state& s) {
    per_view_attach(s.view, g_per_window.shared.global.get());
    s.generation = g_per_window.shared.global_generation;
}

// Runs ahead of drawing and brings the view up to date with a replaced global description, a
// changed layout and program execution.
void per_window_prepare(window_record* w) {
    per_window_state* s = state_of(w);
    if (!s) return;
    if (s->follows_global && s->generation != g_per_window.shared.global_generation) {
        // These are choices made for the window, not parts of the description, so they are carried
        // across the attach.
        const bool spot = s->view.spotlight, dual = s->view.dualport;
        take_global(*s);
        s->view.spotlight = spot;
        s->view.dualport = dual;
        w->update_flags |= wu_redraw;
    }
    if (s->view.relayout) w->update_flags |= wu_redraw;
    // Set here and cleared by a completed draw, so an execution that happens between two draws is
    // noticed even when prepare runs several times in between.
    if (register_views().execution_cycle != s->cycle_seen) s->view.executed = true;
    w->update_flags |= wu_live | wu_redraw;
}

// The record's pointer is cleared before the state is destroyed, so later callbacks on this window
// find no state instead of a freed one.
void per_window_close(window_record* w) {
    per_window_state* s = state_of(w);
    if (!s) return;
    *static_cast<per_window_state**>(w->priv) = nullptr;
    for (auto it = g_per_window.windows.begin(); it != g_per_window.windows.end(); ++it)
        if (it->get() == s) {
            g_per_window.windows.erase(it);
            break;
        }
}

void per_window_info(window_record* w) {
    per_window_state* s = state_of(w);
    if (!s || s->status.empty()) return;
    out_cstring(s->status.c_str());
}

// The cell under the mouse: its item, field and click kind.
const per_cell* hit(const std::vector<per_cell>& cells, int line, int column) {
    // A cell covers as many columns as its text has bytes: "0x3F" at column 10 is hit from 10 to
    // 13, not at 14. The first match in drawing order wins, and the pointer is valid only as long
    // as `cells`.
    for (const per_cell& c : cells)
        if (c.line == line && column >= c.column && column < c.column + int(c.text.size())) return &c;
    return nullptr;
}

void run_command(const std::string& text) { cmd_execute_in_window_device(text.c_str()); }

}  // namespace

// Returns 1 for a drawn window, 0 when there is nothing to draw and -1 after a hard read error.
// The region is cleared before the checks, so a window without a description becomes blank.
int per_window_draw(window_record* w) {
    per_window_state* s = state_of(w);
    debugger_state* d = current_debugger();
    if (!s || !d) return 0;
    const per_description* desc = shown(*s);
    w->content_width = desc ? desc->width + 4 : 1;
    w->content_height = std::max(s->view.line_count, 1);
    win_select_region(region_scroll_all);
    out_attribute(0);
    win_clear_region();
    if (!desc || s->view.items.empty()) return 0;
    // The window's own address argument while its expressions are
    // evaluated; the last PER.view's again afterwards.
    const uint64_t last_argument = g_per_window.shared.address_argument;
    g_per_window.shared.address_argument = s->address_argument;
    const per_target t = target_of(*d);
    const std::vector<per_cell> cells = per_view_draw(s->view, t);
    g_per_window.shared.address_argument = last_argument;
    // Leaves before the flags below are reset, so the next draw still knows of the execution and
    // the layout change that this one did not get to show. None of the collected cells are output.
    if (s->view.hard_error) {
        emu_set_error(*d, s->view.hard_error);
        emu_show_error_message(*d, w);
        return -1;
    }
    for (const per_cell& c : cells) {
        out_position(c.column, c.line);
        out_attribute(c.attribute);
        out_text(c.text.data(), int(c.text.size()));
    }
    out_attribute(0);
    s->cycle_seen = register_views().execution_cycle;
    s->view.executed = false;
    s->view.relayout = false;
    return 1;
}

namespace {

// --- the local menu -------------------------------------------------------------------------

const per_group* selected_group(per_window_state& s) {
    const per_description* desc = shown(s);
    const per_selection& sel = s.view.selection;
    // Both indexes are checked, as a selection can be absent and an item need not have a group; -1
    // stands for none in either case.
    if (!desc || sel.item < 0 || sel.item >= int(s.view.items.size())) return nullptr;
    const int g = s.view.items[size_t(sel.item)].group;
    return g >= 0 && g < int(desc->groups.size()) ? &desc->groups[size_t(g)] : nullptr;
}

// Set... and Modify... run the edit command of the selected value.
// The current window's state when a field of it is selected, and the
// debugger: what the menu entries act on.
per_window_state* selected_field_window(debugger_state** d) {
    per_window_state* s = state_of(windows().current);
    *d = current_debugger();
    // `*d` is written even when null is returned, so callers judge by the returned state and not
    // by the debugger pointer.
    return s && *d && shown(*s) && s->view.selection.field >= 0 ? s : nullptr;
}

void edit_entry(const cmd_call& call) {
    debugger_state* d = nullptr;
    per_window_state* s = selected_field_window(&d);
    if (!s) return;
    // The entry's parameter picks the form: 0 is "Set..." and leaves the value open, 1 is
    // "Modify..." and has the present value read in.
    const per_command c =
        per_edit_command(s->view, target_of(*d), s->view.selection.item, s->view.selection.field, call.rec.value != 0);
    if (!c.command.empty()) win_execute_command(c.command.c_str(), c.args.c_str(), -1);
}
uint32_t edit_entry_state(window_record* w, const command_record& r) {
    per_window_state* s = state_of(w);
    const per_group* g = s ? selected_group(*s) : nullptr;
    if (!g) return lm_greyed;
    // "Modify..." needs to read the value first, so a write-only group refuses it while still
    // allowing "Set...".
    const bool refused = r.value ? (g->read_only || g->write_only) : g->read_only;
    return refused ? uint32_t(lm_greyed) : 0u;
}
constexpr command_record edit_menu[] = {
    cmd_header(),
    cmd_menu("Set...", "", edit_entry).param(0),
    cmd_menu("Modify...", "", edit_entry).param(1),
    cmd_end(),
};

// Hide all and Show all of a tree.
void trees_entry(const cmd_call& call) {
    window_record* w = windows().current;
    per_window_state* s = state_of(w);
    if (!s || !shown(*s)) return;
    if (call.rec.value) per_tree_open_all(s->view);
    else per_tree_close_all(s->view);
    // Opening or closing trees moves lines, which also makes the next prepare ask for a redraw
    // until a draw completes.
    s->view.relayout = true;
    w->update_flags |= wu_redraw;
    win_mark_all_changed();
}
constexpr command_record trees_menu[] = {
    cmd_header(),
    cmd_menu("Hide all", "", trees_entry).param(0),
    cmd_menu("Show all", "", trees_entry).param(1),
    cmd_end(),
};

// A value of the selected bit field.
void value_entry(const cmd_call& call) {
    debugger_state* d = nullptr;
    per_window_state* s = selected_field_window(&d);
    if (!s) return;
    // The `false` asks for the menu's value itself rather than a step to the next one. The list
    // can be empty when a sequence group was written directly, and the windows are marked changed
    // in that case too.
    for (const std::string& c : per_set_bitfield_commands(s->view, target_of(*d), s->view.selection.item,
                                                          s->view.selection.field, false, call.rec.value))
        run_command(c);
    win_mark_all_changed();
}
uint32_t value_entry_state(window_record* w, const command_record& r) {
    per_window_state* s = state_of(w);
    const per_group* g = s ? selected_group(*s) : nullptr;
    uint32_t state = 0;
    if (!g || g->read_only || g->hidden) state |= lm_greyed;
    // Checked is decided apart from greyed, so a read-only field still shows which of its values
    // is present.
    if (s && s->view.selection.has_value && s->view.selection.last_value == r.value) state |= lm_checked;
    return state;
}

// The menu for the selection: a tree's Hide all / Show all, a bit field's
// values, or, on a value with an address, the code windows' address menu
// with Set... and Modify...
void prepare_menu(window_record* w, per_window_state& s, debugger_state& d) {
    const per_description* desc = shown(s);
    const per_selection& sel = s.view.selection;
    // Removed first, so a click on empty space does not leave the menu of the previous selection
    // behind. The new menu points into the window's state, which therefore has to live as long as
    // the menu is used.
    w->local_menu = nullptr;
    if (!desc || sel.item < 0) return;
    if (sel.click == pck_tree) {
        s.menu = {{trees_menu, local_menu_declared_state}, {}, nullptr};
        w->local_menu = &s.menu;
        return;
    }
    if (sel.field >= 0 && sel.click == pck_bitfield) {
        const std::vector<std::pair<std::string, int>> values = per_value_menu(*desc, sel.field);
        // A bit field without value texts falls through to the address menu below.
        if (!values.empty()) {
            s.value_labels.clear();
            s.value_labels.reserve(values.size());
            for (const auto& [label, value] : values) s.value_labels.push_back(label);
            s.value_records.clear();
            s.value_records.push_back(cmd_header());
            // Starts after the last label has been stored: the records keep `c_str()` pointers,
            // and a label vector that grew later could move its strings away from under them.
            for (size_t i = 0; i < values.size(); ++i)
                s.value_records.push_back(
                    cmd_menu(s.value_labels[i].c_str(), "", value_entry).param(uint32_t(values[i].second)));
            s.value_records.push_back(cmd_end());
            // The table's address is taken after the end record is in, since a further `push_back`
            // could reallocate the records.
            s.menu = {{s.value_records.data(), value_entry_state}, {}, nullptr};
            w->local_menu = &s.menu;
            return;
        }
    }
    if (s.tracked) {
        build_address_menu(d, d.address_menu);
        s.menu = {{address_menu_table, address_menu_local_state}, {edit_menu, edit_entry_state}, nullptr};
        w->local_menu = &s.menu;
    }
}

// Event 2 makes the selection, 1 prepares the menu for it, 4 and 102 act on it, and 100 remembers
// its address. The later events rely on the selection stored by 2. 1 is returned for handled
// events, 0 for others.
int per_window_event(window_record* w, int code) {
    per_window_state* s = state_of(w);
    debugger_state* d = current_debugger();
    if (!s || !d || !shown(*s)) return 0;
    const per_target t = target_of(*d);
    per_view& v = s->view;
    switch (code) {
    case 2: {
        const window_ops_state& m = mouse();
        const int line = m.line + w->view.scroll_line, column = m.column + w->view.scroll_col;
        // The cells as the last draw placed them (drawn afresh: cheap and exact).
        const bool executed = v.executed;
        // Switched off for this extra draw so that it does not count as the draw after an
        // execution; the saved flag is put back for the real one.
        v.executed = false;
        const std::vector<per_cell> cells = per_view_draw(v, t);
        v.executed = executed;
        const per_cell* c = hit(cells, line, column);
        // Copied out of the cell because `cells` ends with this case. A click that hits nothing
        // sets -1, which the later events take as no selection.
        v.selection.item = c ? c->item : -1;
        v.selection.field = c ? c->field : -1;
        v.selection.click = c ? c->click : pck_none;
        v.selection.has_value = false;
        s->status = c && c->field >= 0 ? per_field_info(v, t, c->item, c->field) : std::string();
        // A value field's address becomes the window's tracked address.
        s->tracked = false;
        if (c && c->field >= 0 && (c->click == pck_value || c->click == pck_bitfield || c->click == pck_hexmask)) {
            const per_description* desc = shown(*s);
            const per_field& f = desc->fields[size_t(c->field)];
            const per_group& g = desc->groups[size_t(v.items[size_t(c->item)].group)];
            uint32_t go = 0, gc = 0;
            per_view_resolve(v, t, g.offset, g.access_class, &go, &gc);
            // With a single address, all fields share the group's address. Otherwise the field's
            // offset is added and a negative one counts as 0: a group at 0x1000 gives 0x1008 for
            // offset 8 and 0x1000 for offset -1.
            s->tracked_address = target_address(g.single_address ? go : go + uint32_t(std::max(f.offset, 0)), gc);
            s->tracked = true;
        }
        // Comes last because the menu depends on both the selection and `tracked` set above.
        prepare_menu(w, *s, *d);
        w->update_flags |= wu_redraw;
        return 1;
    }
    case 1:
        prepare_menu(w, *s, *d);
        return 1;
    case 4:
    case 102: {
        win_edit_end();
        // A copy, so the item and field stay the same while the edit functions and commands below
        // work on the view.
        const per_selection sel = v.selection;
        if (sel.item < 0) return 1;
        // IN, trees, help links and buttons act on the click's release
        // (102), which also comes before the double click's event 4: the
        // double click itself then leaves them alone.
        const bool on_release = sel.click == pck_in || sel.click == pck_tree || sel.click == pck_help ||
                                sel.click == pck_button;
        // Lets each kind of click act on just one of the two events: a tree toggles on 102 and
        // ignores 4, a value is edited on 4 and ignores 102. Otherwise a double click on a tree
        // would toggle it once more.
        if ((code == 102) != on_release) return 1;
        switch (sel.click) {
        case pck_value: {
            const per_command c = per_edit_command(v, t, sel.item, sel.field, false);
            if (!c.command.empty()) win_execute_command(c.command.c_str(), c.args.c_str(), -1);
            break;
        }
        case pck_bitfield:
            // Here the field is stepped, so the value argument of 0 is not the one to be set.
            for (const std::string& c : per_set_bitfield_commands(v, t, sel.item, sel.field, true, 0)) run_command(c);
            win_mark_all_changed();
            break;
        case pck_in: {
            const per_description* desc = shown(*s);
            const per_field& f = desc->fields[size_t(sel.field)];
            const per_group& g = desc->groups[size_t(v.items[size_t(sel.item)].group)];
            // Groups with a read sequence or with `out_used` set are left out, as the command
            // below names a plain address.
            if (!g.read_sequence.empty() || g.out_used) break;
            uint32_t go = 0, gc = 0;
            per_view_resolve(v, t, g.offset, g.access_class, &go, &gc);
            // With the group at D:0x1000 and a field offset of 4 the command starts with "PER.I
            // D:0x1004". `extra` follows directly, so it has to bring its own separator.
            run_command("PER.I " + per_address_text(go + uint32_t(std::max(f.offset, 0)), gc) + f.extra);
            break;
        }
        case pck_tree:
            per_tree_toggle(v, sel.item);
            w->update_flags |= wu_redraw;
            break;
        case pck_help: {
            const per_item& it = v.items[size_t(sel.item)];
            if (it.help >= 0) {
                const per_help& h = shown(*s)->helps[size_t(it.help)];
                run_command((h.kind == 0 ? "HELP.Online \"" : "HELP.PDF \"") + h.topic + "\"");
            }
            if (code == 102) win_mark_all_changed();
            break;
        }
        case pck_button: {
            const per_field& f = shown(*s)->fields[size_t(sel.field)];
            // For a button, `extra` holds the whole command text.
            run_command(f.extra);
            break;
        }
        default: break;
        }
        return 1;
    }
    case 100: {
        // Values, bit fields and hex masks set `tracked`; other fields have no address to remember
        // and are passed over.
        if (v.selection.field < 0 || !s->tracked) return 1;
        remember_track_address(d->addresses, s->tracked_address);
        remember_last_address(d->addresses, s->tracked_address);
        return 1;
    }
    default: return 0;
    }
}

}  // namespace

bool per_window_address(window_record* w, window_address* out) {
    // The draw callback identifies the window's kind before its private storage is read as a
    // pointer to our state. On false, `out` is left as it was.
    per_window_state* s = w && w->on_draw == per_window_draw ? state_of(w) : nullptr;
    if (!s || !s->tracked) return false;
    *out = window_address{};
    out->present = true;
    out->start = out->end = s->tracked_address;
    return true;
}

namespace {

// `chosen` is the outcome of `per_choose_description`: 0 follows the global description, 1 takes
// over the compiled one.
window_record* open_window(int variant, int chosen) {
    window_record* w = win_open(wo_reuse | wo_text8 | wo_store_variant, 0, 1, 0, 0, sizeof(per_window_state*));
    if (!w) {
        // With no window to own it, the compiled description is dropped here.
        if (chosen == 1) g_per_window.shared.result.reset();
        return nullptr;
    }
    // States are held by pointer, so their addresses, which the window records store, do not
    // change when the list grows.
    g_per_window.windows.push_back(std::make_unique<per_window_state>());
    per_window_state* s = g_per_window.windows.back().get();
    *static_cast<per_window_state**>(w->priv) = s;
    s->variant = variant;
    s->follows_global = chosen == 0;
    if (chosen == 1) {
        // The move comes before the attach so that the view refers to the description at its final
        // owner.
        s->own = std::move(g_per_window.shared.result);
        per_view_attach(s->view, s->own.get());
    } else {
        take_global(*s);
    }
    s->view.spotlight = g_per_window.open.spotlight || g_per_window.shared.default_spotlight;
    s->view.dualport = g_per_window.open.dualport;
    s->address_argument = g_per_window.open.address;
    // Shared as well as kept per window: a draw puts the window's own value in for its duration
    // and then restores this one.
    g_per_window.shared.address_argument = g_per_window.open.address;
    s->cycle_seen = register_views().execution_cycle;
    w->on_draw = per_window_draw;
    w->on_prepare = per_window_prepare;
    w->on_window_event = per_window_event;
    w->on_status_text = per_window_info;
    w->on_close = per_window_close;
    if (const per_description* desc = shown(*s)) {
        w->content_width = desc->width + 4;
        // The view has not been drawn yet, so the first height is taken from the description, with
        // at least one line.
        w->content_height = std::max(desc->line_count, 1);
        if (g_per_window.open.path_given && g_per_window.open.path == "*") {
            per_tree_open_all(s->view);
        } else if (g_per_window.open.path_given && !g_per_window.open.path.empty()) {
            int first = 0;
            // The window scrolls to the opened tree; a path that is not found leaves it at its
            // position.
            if (per_tree_open_path(s->view, g_per_window.open.path, &first)) w->view.scroll_line = first;
        }
    }
    return w;
}

}  // namespace

per_window_state* per_window_of(window_record* w) { return w && w->on_draw == per_window_draw ? state_of(w) : nullptr; }

void per_view_window(int variant) {
    // The option handlers set flags but do not clear them, so the choices of an earlier command
    // have to be removed before parsing.
    g_per_window.open = open_options{};
    // The compile leaves the interpreter in preview mode: ask first.
    const bool preview = interp().execute_mode == exec_preview;
    const int chosen = per_choose_description(variant);
    // In preview mode the arguments have been parsed by now, and the command ends without a
    // window.
    if (preview) return;
    window_record* w = open_window(variant, chosen);
    if (!w) return;
    per_window_draw(w);
    win_output_done();
    w->update_flags |= wu_redraw;
}

void per_view_open(int variant, const std::string& default_file) {
    // Other variant numbers do not fit the table; their file name is ignored, but the window is
    // still opened.
    if (variant >= 0 && variant < 8) g_per_window.shared.default_files[variant] = default_file;
    per_view_window(variant);
}

void per_view_command(const cmd_call&) { per_view_window(per_variant_view); }

void per_program_command(const cmd_call&) { edit_open_window(per_editor); }

void per_reprogram_command(const cmd_call&) { per_choose_description(per_variant_reprogram); }

// The empty name makes the bare command word open the same window as VIEW.
const command_record per_window_rows[] = {
    cmd_command({"", "VIEW"}, per_view_command, "emu:per."),
    cmd_command({"P", "PROGRAM"}, per_program_command, "emu:per.p"),
    cmd_command({"RP", "REPROGRAM"}, per_reprogram_command, "emu:per.rp"),
    cmd_end(),
};

// During a window's draw this is that window's own address argument, otherwise the one of the
// window opened last.
void fn_per_arg(expr_value* r, void* const*) { r->i = int64_t(g_per_window.shared.address_argument); }

// Gives the address of base number n of the current window, as last evaluated. The result is 0
// when that window is of another kind, n is out of range or the entry is a condition, which has no
// address.
void fn_per_eval(expr_value* r, void* const* args) {
    r->i = 0;
    per_window_state* s = per_window_of(windows().current);
    const int64_t n = fn_arg_int(args, 0);
    if (!s || !shown(*s) || n < 0 || size_t(n) >= s->view.bases.size()) return;
    const per_base& b = s->view.bases[size_t(n)];
    if (b.condition) return;
    address_value a = target_address(uint32_t(b.offset), b.access_class);
    // Converted before the offset is returned, so that scripts get the number in the units in
    // which addresses are displayed.
    address_to_display_units(a);
    r->i = int64_t(a.offset);
}

}  // namespace ksx
