#include "hll/var_frame.h"
#include "hll/var_selection.h"
#include "hll/var_menus.h"
#include "hll/var_hit.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "cli/args.h"
#include "cli/interp.h"
#include "cli/window_command.h"
#include "core/message.h"
#include "debug/address_classes.h"
#include "debug/argument_reader.h"
#include "debug/debugger_device.h"
#include "debug/debugger_state.h"
#include "debug/emu_errors.h"
#include "debug/register_transfer.h"
#include "expr/evaluator.h"
#include "hll/frame_unwind.h"
#include "hll/hll_context.h"
#include "hll/hll_target.h"
#include "hll/hll_value.h"
#include "hll/var_format.h"
#include "hll/var_format_dialog.h"
#include "hll/var_hit.h"
#include "hll/var_item.h"
#include "hll/var_lines.h"
#include "hll/var_menus.h"
#include "hll/var_render.h"
#include "hll/var_selection.h"
#include "screen/local_menu.h"
#include "screen/panel.h"
#include "screen/win_output.h"
#include "screen/window.h"
#include "screen/window_marks.h"
#include "screen/window_ops.h"
#include "screen/window_refresh.h"
#include "symbols/demangle.h"
#include "symbols/source_reader.h"
#include "symbols/symdb_lookup.h"
#include "symbols/symdb_records.h"
#include "symbols/symdb_state.h"

namespace ksx {

namespace {

// Open flags: the Frame window with its dialog line, the Local window plain.
constexpr uint32_t frame_open_flags = wo_utf8 | wo_reuse | wo_text8 | wo_panel;
constexpr uint32_t local_open_flags = wo_utf8 | wo_reuse | wo_text8 | wo_store_variant;
constexpr int frame_fixed_width = 5;
// The loaders mark a function's parameters with this storage bit.
constexpr uint8_t symbol_argument_flag = 0x80;
constexpr window_cell separator_glyph = 0x10;
constexpr window_cell error_attribute = 0x0900;
constexpr window_cell symbol_attribute = 0x0300;
// Separator colours of the five innermost frames.
constexpr window_cell depth_attributes[5] = {0x5800, 0x5A00, 0x5C00, 0x5E00, 0x6000};
// Unwind failures that end the list with a word of their own.
struct unwind_failure_text {
    int code;
    const char* text;
};
constexpr unwind_failure_text unwind_failures[] = {
    {emu_err_bus_error, "BUSERR"},
    {emu_err_dtack, "DTACKERR"},
    {emu_err_memory_not_valid, "data not available"},
    {emu_err_no_memory, ""},
};
// A task's context needs the OS awareness's register list (the register
// window answers the same).
constexpr int emu_err_task_context = 14;
// The register sets of the TASK option besides a task's magic.
constexpr int32_t selector_alternate_2 = -2;
constexpr int32_t selector_alternate_3 = -3;
// The event codes the windows handle.
enum frame_event : int {
    fe_menu = 1,
    fe_click = 2,
    fe_choice = 3,
    fe_double_click = 4,
    fe_format_dialog = 20,
    fe_line_kind = 102,
    fe_remember = 100,
    fe_choice_keys = 103,
    fe_copy_text = 107,
};
constexpr size_t marked_text_max = 4200;

var_frame_window* state_of(window_record* w) { return w ? static_cast<var_frame_window*>(w->priv) : nullptr; }

// What the command's options set.
struct frame_open_options {
    uint32_t options = vfo_arguments;
    int32_t selector = 0;
    uint32_t task = 0;
};

enum frame_option : int { fo_novar = 1, fo_args, fo_locals, fo_nocaller, fo_caller, fo_task };

constexpr command_record frame_options[] = {
    cmd_header(),
    cmd_value({"NV", "NOVAR"}, fo_novar, "emu:v.f"),
    cmd_value({"A", "ARGS"}, fo_args, "emu:v.f"),
    cmd_value({"L", "LOCALS"}, fo_locals, "emu:v.f"),
    cmd_value({"NC", "NOCALLER"}, fo_nocaller, "emu:v.f"),
    cmd_value({"C", "CALLER"}, fo_caller, "emu:v.f"),
    cmd_value({"T", "TASK"}, fo_task, "emu:v.f"),
    cmd_end(),
};

constexpr command_record task_keywords[] = {
    cmd_header(),
    cmd_value({"FG", "FOREGROUND"}, 0),
    cmd_value({"BG", "BACKGROUND"}, uint32_t(-1)),
    cmd_value({"S", "SYSTEM"}, uint32_t(selector_alternate_2)),
    cmd_value({"F", "FORE"}, 0),
    cmd_value({"B", "BACK"}, uint32_t(-1)),
    cmd_value({"T", "TEMPORARY"}, uint32_t(selector_alternate_3)),
    cmd_end(),
};

// /TASK: a register set by keyword, or a task the task list resolves.
void read_task(debugger_state& d, frame_open_options& o) {
    skip_blanks();
    if (args_try_keyword(task_keywords)) {
        o.selector = int32_t(cmd_last_match()->value);
        return;
    }
    parse_argument(d, tm_int | arg_slash_ends);
    uint32_t magic = 0;
    if (!d.breaks.tasks.resolve(d, uint64_t(par_result().value.i), &magic)) raise_message("#task_noway");
    o.selector = int32_t(magic);
    o.task = magic;
}

frame_open_options read_frame_options(debugger_state& d) {
    frame_open_options o;
    interp_state& st = interp();
    while (skip_blanks() == '/') {
        ++st.scan;
        args_need_keyword(frame_options);
        switch (int(cmd_last_match()->value)) {
            case fo_novar: o.options &= ~uint32_t(vfo_variables); break;
            case fo_args: o.options = (o.options & ~uint32_t(vfo_variables)) | vfo_arguments; break;
            case fo_locals: o.options |= vfo_variables; break;
            case fo_nocaller: o.options &= ~uint32_t(vfo_caller); break;
            case fo_caller: o.options |= vfo_caller; break;
            case fo_task: read_task(d, o); break;
        }
    }
    return o;
}

// The image a window shows: the live registers, an alternate set, or null
// with the emulator error set (a task's context needs the OS awareness).
const register_file* image_of(debugger_state& d, int32_t selector) {
    if (selector == selector_alternate_2) return &regset_of(d, regset_alternate_2);
    if (selector == selector_alternate_3) return &regset_of(d, regset_alternate_3);
    if (selector == 0 || selector == -1) {
        if (!d.registers.words[regw::valid] && register_file_read(d, false) != link_result_done) return nullptr;
        return &d.registers;
    }
    emu_set_error(d, emu_err_task_context);
    return nullptr;
}

// The function a local belongs to (its blocks passed over).
const symdb_header* enclosing_function(const symdb_header* s) {
    const symdb_header* up = s->parent;
    while (up && up->kind == symk_block) up = up->parent;
    return up && up->kind == symk_function ? up : nullptr;
}

// Whether a local lies in the block of a call the compiler inlined (such
// blocks carry the static storage flag, plain scopes the global one).
bool inside_inlined_call(const symdb_header* s) {
    for (const symdb_header* up = s->parent; up && up->kind == symk_block; up = up->parent)
        if (up->flags & symf_static) return true;
    return false;
}

bool live_at(const symdb_symbol* s, uint32_t pc) {
    if (s->form != symform_full || !(s->flags & (symf_register | symf_based)) || (s->flags & symf_memory)) return true;
    return pc >= s->location1 && pc <= s->location2;
}

// A function's variables in load order, one record a name: the one whose
// live range holds the PC, else the first (`live` false). Its arguments
// are its own parameters: a parameter inside the block of an inlined call
// belongs to the function inlined there and is a local of this frame.
struct function_variable {
    symdb_symbol* record;
    bool live;
};
std::vector<function_variable> variables_of(hll_state& h, const symdb_header* function, uint32_t pc, bool arguments) {
    std::vector<function_variable> out;
    if (!h.symbols) return out;
    const symtab_table& locals = h.symbols->tables.locals;
    for (uint32_t i = 0; i < locals.count; ++i) {
        auto* s = locals.at<symdb_symbol>(i);
        if (s->kind != symk_variable) continue;
        const symdb_header* f = enclosing_function(s);
        if (!f || f->start != function->start || f->access_class != function->access_class) continue;
        const bool argument = (s->flags & symbol_argument_flag) && !inside_inlined_call(s);
        if (argument != arguments) continue;
        auto same = std::find_if(out.begin(), out.end(), [&](const function_variable& v) {
            return v.record->name_length == s->name_length &&
                   std::memcmp(v.record->name, s->name, s->name_length) == 0;
        });
        const bool live = live_at(s, pc);
        if (same == out.end()) out.push_back({s, live});
        else if (!same->live && live) *same = {s, true};
    }
    return out;
}

bool shown_in_frame(hll_state& h, const function_variable& v, const register_file& image) {
    if (!v.live) return false;
    const symdb_symbol* s = v.record;
    if (s->form == symform_full && (s->flags & symf_register) && !(s->flags & symf_memory))
        return frame_register_known(h, image, int32_t(s->start));
    if (s->form == symform_full && (s->flags & symf_based) && !(s->flags & symf_memory))
        return frame_register_known(h, image, int32_t(s->access_class));
    return true;
}

int longest_name(const std::vector<function_variable>& vars) {
    int n = 0;
    for (const function_variable& v : vars) n = std::max(n, int(v.record->name_length));
    return n;
}

// Moves to a column of a line after blanking the line (a redraw leaves
// no cells of the text drawn there before).
void start_line(int column, int line) {
    out_position(0, line);
    win_clear_to_eol(' ');
    out_position(column, line);
}

void put_error_text(const char* text) {
    const window_cell saved = output().attribute;
    out_attribute(error_attribute);
    out_cstring(text);
    out_attribute(saved);
}

// The function's name as the source writes it (a C++ name demangled,
// without its parameter list: the frame line lists the arguments).
void put_function_name(hll_state& h, const symdb_header* function) {
    if (h.symbols && h.symbols->demangle.enabled)
        if (const char* d = demangle_cfront_name(*h.symbols, function->name, -1)) {
            out_cstring(d);
            return;
        }
    out_text(function->name, int(function->name_length));
}

// Draws one variable in the frame's image; "?" when it is not live there.
void put_variable(hll_state& h, const function_variable& v, register_file& image, int width,
                  std::vector<var_frame_variable>* places) {
    if (!shown_in_frame(h, v, image)) {
        put_error_text("?");
        return;
    }
    h.eval.frame_registers = nullptr;
    var_frame_variable place;
    place.first_line = output().line;
    place.first_column = output().column;
    var_render_item_trapped(h, v.record, width, &image);
    if (!places) return;
    place.last_line = output().line;
    place.end_column = output().column;
    place.mark_line = h.render.first_line;
    place.symbol = v.record;
    places->push_back(place);
}

// The separator column of one window line.
void put_fixed_cell(int line, window_cell separator) {
    win_select_region(region_fixed_cols_all);
    out_attribute(0);
    out_position(0, line);
    win_fill_chars(' ', frame_fixed_width - 1);
    out_attribute(separator);
    out_cell(separator_glyph | separator);
    win_select_region(region_scroll_all);
    out_attribute(0);
}

void put_frame_number(int line, int depth, window_cell separator) {
    char number[8];
    std::snprintf(number, sizeof number, "-%02d", std::min(depth, 99));
    win_select_region(region_fixed_cols_all);
    out_attribute(0);
    out_position(0, line);
    out_cstring(number);
    win_fill_chars(' ', frame_fixed_width - 1 - int(std::strlen(number)));
    out_cell(separator_glyph | separator);
    win_select_region(region_scroll_all);
}


// The source lines of the line record holding the address, read through
// the symbol database's source line reader (a record longer than
// sYmbol.CUTLINE gives its last lines). Where several records start at the
// address (a case label's line and the call's below it, the entry's brace
// and the first statement), they stand in line order and the last one is
// the statement that calls: its lines are the caller's. False when there
// is no record or its text cannot be read.
bool caller_source_lines(hll_state& h, uint32_t address, uint32_t access_class, std::vector<std::string>* out) {
    if (!h.symbols) return false;
    symdb_state& st = *h.symbols;
    const symdb_line* record = find_line_at_address(st, address, access_class);
    if (!record || !record->file) return false;
    const symdb_line* last = record;
    for (const symdb_line* l = record->next; l && l->start == record->start; l = l->next)
        if (l->file) last = l;
    source_reader rd;
    symdb_line* opened = nullptr;
    int count = source_record_lines(st, record);
    int line = source_reader_open(st, rd, record->start, access_class, -1, &opened, false, &count);
    if (!line || opened != record) return false;
    if (last != record) {
        while (rd.record != last)
            if (!(line = source_reader_next_record(st, rd))) return false;
        rd.lines_left = rd.record_lines_left;
    }
    std::vector<char> text(source_read_max + source_text_reserve + 1);
    while (line) {
        if (rd.position < 0) return false;
        line = read_source_line_text(st, rd, rd.line, text.data(), text.size());
        out->push_back(text.data());
    }
    return true;
}

void frame_close(window_record* w) {
    if (var_frame_window* s = state_of(w)) {
        if (s->context) var_line_state_free(s->context->format);
        s->~var_frame_window();
    }
}

// The core's execution flag: the frames are drawn again after a run.
void frame_refresh(window_record* w) { w->update_flags |= wu_live | wu_redraw; }

// The format and options of a new window, its callbacks.
var_frame_window* make_window(window_record* w, hll_state& h, bool frame) {
    auto* s = new (w->priv) var_frame_window;
    s->h = &h;
    s->menu.h = &h;
    // The menus' Format... entry: the window's own format.
    s->menu.format_line = [](window_record* fw, int) {
        if (var_frame_window* f = state_of(fw)) var_format_dialog(*f->h, &f->context->format, fw);
    };
    s->frame = frame;
    s->context = hll_make_owned_context();
    s->context->format = h.formats.current;
    s->context->format.line_marks = nullptr;
    s->context->format.spotlight_table = nullptr;
    s->context->format.line_types = nullptr;
    s->context->format.line_capacity = 0;
    w->content_width = size_not_given;
    w->content_height = size_not_given;
    w->on_prepare = frame_refresh;
    w->on_close = frame_close;
    return s;
}

// The format and register selections of a drawing, put back afterwards.
class frame_drawing {
public:
    frame_drawing(hll_state& h, var_frame_window& s) : h_(h), keep_(h), current_(h, *s.context) {
        h.formats.current = s.context->format;
        h.formats.pointer = &s.context->format;
        var_load_window_attributes(h);
    }
    ~frame_drawing() {
        h_.formats.pointer = nullptr;
        h_.eval.frame_registers = nullptr;
        h_.eval.frame_validity = nullptr;
    }
    frame_drawing(const frame_drawing&) = delete;
    frame_drawing& operator=(const frame_drawing&) = delete;

private:
    hll_state& h_;
    var_format_guard keep_;
    hll_context_guard current_;
};

const char* unwind_failure(int code) {
    for (const unwind_failure_text& f : unwind_failures)
        if (f.code == code) return f.text;
    return nullptr;
}

int visible_end(const window_record* w) { return w->view.scroll_line + (w->buf_height - w->fixed_lines); }

// The fixed column before the frames are drawn: blanks and the separator on
// every visible line, so that no frame number of an earlier draw is left.
void clear_fixed_column(const window_record* w) {
    for (int line = w->view.scroll_line; line <= visible_end(w); ++line) put_fixed_cell(line, 0);
}

// Without a register image (the target runs, or a task's context cannot be
// had) the window shows the emulator error in place of the frames, and the
// message line stays the user's: a running target is no error of the user's
// command.
void show_image_error(debugger_state& d, window_record* w, bool fixed_column) {
    if (fixed_column) clear_fixed_column(w);
    emu_show_error_message(d, w);
}

}  // namespace

uint32_t var_frame_toggle(uint32_t options, uint32_t bit) {
    const bool on = (options & bit) == 0;
    if (bit == vfo_arguments) return on ? options | vfo_arguments : options & ~uint32_t(vfo_variables);
    if (bit == vfo_locals) return on ? options | vfo_variables : options & ~uint32_t(vfo_locals);
    return options ^ bit;
}

int var_function_line(hll_state& h, const symdb_header* function, register_file& image, uint32_t options,
                      std::vector<var_frame_variable>* places) {
    const var_display_format& f = h.formats.current;
    const uint32_t pc = image.words[regw::pc];
    const int first_line = output().line;
    put_function_name(h, function);
    out_char('(');
    if (options & vfo_arguments) {
        const std::vector<function_variable> args = variables_of(h, function, pc, true);
        const bool own_lines = f.open > 0 || f.tree;
        const int width = own_lines && f.fixed ? longest_name(args) : 0;
        int column = output().column;
        for (size_t i = 0; i < args.size(); ++i) {
            if (own_lines) {
                if (i == 0 && f.compact) {
                    column = 2;
                    win_clear_to_eol(' ');
                    start_line(column, output().line + 1);
                } else if (i > 0) {
                    out_char(',');
                    win_clear_to_eol(' ');
                    start_line(column, output().line + 1);
                }
            } else if (i > 0) {
                out_cstring(", ");
            }
            put_variable(h, args[i], image, width, places);
        }
    }
    out_char(')');
    win_clear_to_eol(' ');
    if ((options & vfo_variables) == vfo_variables) {
        std::vector<function_variable> locals = variables_of(h, function, pc, false);
        locals.erase(std::remove_if(locals.begin(), locals.end(),
                                    [&](const function_variable& v) { return !shown_in_frame(h, v, image); }),
                     locals.end());
        const int width = f.fixed ? longest_name(locals) : 0;
        for (const function_variable& v : locals) {
            start_line(0, output().line + 1);
            put_variable(h, v, image, width, places);
            win_clear_to_eol(' ');
        }
    }
    return output().line - first_line + 1;
}

int var_frame_draw(window_record* w) {
    var_frame_window* sp = state_of(w);
    if (!sp || !sp->h || !sp->h->debugger) return 0;
    var_frame_window& s = *sp;
    hll_state& h = *s.h;
    debugger_state& d = *h.debugger;
    if (w->view.panel_list) panel_serialize_state(w);
    const register_file* shown = image_of(d, s.selector);
    if (!shown) {
        show_image_error(d, w, true);
        return 1;
    }
    frame_drawing drawing(h, s);
    if (!s.context->heap && !hll_init_context(h)) {
        msg_show_out_of_memory();
        return -1;
    }
    clear_fixed_column(w);
    win_select_region(region_scroll_all);
    const bool live = s.selector == 0 || s.selector == -1;
    int depth = live && d.markers.swap > 0 ? d.markers.swap : 0;
    register_file image = *shown;
    image.words[regw::known_mask] = 0xFFFFFFFFu;
    frame_code innermost;
    const bool has_innermost =
        frame_function_at(h, image.words[regw::pc], image.words[regw::program_class], &innermost);
    const symdb_header* innermost_function = has_innermost ? innermost.record : nullptr;
    if (innermost_function != s.last_function) {
        var_line_state_free(s.context->format);
        h.formats.current.line_marks = nullptr;
        h.formats.current.line_types = nullptr;
        h.formats.current.spotlight_table = nullptr;
        h.formats.current.line_capacity = 0;
        s.last_function = innermost_function;
    }
    if (!(s.options & vfo_locals)) h.formats.current.tree = 0;
    s.tree_drawn = h.formats.current.tree != 0;
    s.lines.clear();
    s.variables.clear();
    const int last = visible_end(w);
    int line = 0, widest = 1, walked = 0;
    bool more = false;
    while (image.words[regw::pc] != 0 && walked < frame_walk_limit) {
        if (line > last) {
            more = true;
            break;
        }
        ++walked;
        const uint32_t pc = image.words[regw::pc], pc_class = image.words[regw::program_class];
        frame_code code;
        const bool found = frame_function_at(h, pc, pc_class, &code);
        // Only high-level frames wanted: code without symbols ends the list.
        if (!found && h.symbols && !h.symbols->settings.asm_frame) break;
        register_file caller = image;
        int unwound = 1;
        if (found) unwound = frame_unwind(h, &code, caller, nullptr);
        const window_cell separator = depth < 5 ? depth_attributes[depth] : 0;
        s.lines.push_back({line, pc, pc_class, false});
        out_attribute(0);
        start_line(0, line);
        int used = 1;
        if (!found) {
            char at[address_text_max + 1];
            address_value a{};
            a.kind = adr_kind_std;
            a.offset = pc;
            a.mode = pc_class;
            const int n = format_address_column(d.addresses, at, a);
            out_text(at, n);
            out_cstring(" (asm)");
            win_clear_to_eol(' ');
            put_frame_number(line, depth, separator);
            widest = std::max(widest, output().column);
            line += 1;
            break;
        }
        if (code.record && code.record->kind == symk_function) {
            used = var_function_line(h, code.record, image, s.options, &s.variables);
        } else {
            out_attribute(symbol_attribute);
            if (code.record) put_function_name(h, code.record);
            out_attribute(0);
            out_cstring(" (asm)");
            win_clear_to_eol(' ');
        }
        widest = std::max(widest, output().column);
        put_frame_number(line, depth, separator);
        for (int k = 1; k < used; ++k) put_fixed_cell(line + k, separator);
        line += used;
        if ((s.options & vfo_caller) && depth > 0) {
            std::vector<std::string> texts;
            if (!caller_source_lines(h, pc - 1, pc_class, &texts)) break;
            for (const std::string& text : texts) {
                out_attribute(0);
                out_position(0, line);
                out_text(text.data(), int(text.size()));
                win_clear_to_eol(' ');
                widest = std::max(widest, output().column);
                put_fixed_cell(line, separator);
                s.lines.push_back({line, pc - 1, pc_class, true});
                line += 1;
            }
        }
        ++depth;
        if (unwound != 1) {
            // The walk ends at the failure: a word of its own, or the
            // emulator error, below the frames walked. Both are a finished
            // draw: the message line stays the user's, and a stopped target
            // does not repeat the error at every refresh.
            const char* word = unwind_failure(unwound);
            if (!word) {
                emu_set_error(d, unwound);
                word = d.error.short_text.c_str();
            }
            out_position(0, line);
            put_error_text(word);
            win_clear_to_eol(' ');
            put_fixed_cell(line, 0);
            line += 1;
            w->content_height = line;
            win_clear_to_region_bottom();
            return 1;
        }
        if (caller.words[regw::pc] == pc && caller.words[regw::r1] == image.words[regw::r1]) break;
        image = caller;
    }
    if (!more) {
        out_attribute(0);
        out_position(0, line);
        out_cstring("end of frame");
        win_clear_to_eol(' ');
        put_fixed_cell(line, 0);
        line += 1;
    }
    out_attribute(0);
    out_position(0, std::min(line, last + 1));
    win_clear_to_region_bottom();
    w->content_height = line;
    w->content_width = std::max(widest, 12);
    return more ? 2 : 1;
}

int var_local_draw(window_record* w) {
    var_frame_window* sp = state_of(w);
    if (!sp || !sp->h || !sp->h->debugger) return 0;
    var_frame_window& s = *sp;
    hll_state& h = *s.h;
    debugger_state& d = *h.debugger;
    const register_file* shown = image_of(d, 0);
    if (!shown) {
        show_image_error(d, w, false);
        return 1;
    }
    frame_drawing drawing(h, s);
    if (!s.context->heap && !hll_init_context(h)) {
        msg_show_out_of_memory();
        return -1;
    }
    win_select_region(region_scroll_all);
    s.tree_drawn = h.formats.current.tree != 0;
    s.variables.clear();
    register_file image = *shown;
    image.words[regw::known_mask] = 0xFFFFFFFFu;
    int line = 0, widest = 1;
    const int last = visible_end(w);
    frame_code code;
    if (frame_function_at(h, image.words[regw::pc], image.words[regw::program_class], &code) && code.record &&
        code.record->kind == symk_function) {
        const symdb_header* function = code.record;
        while (function && line <= last) {
            out_attribute(0);
            start_line(0, line);
            line += var_function_line(h, function, image, vfo_variables, &s.variables);
            widest = std::max(widest, output().column);
            const symdb_header* outer = enclosing_function(function);
            if (!outer) break;
            // A nested function: the enclosing function's frame follows.
            if (frame_unwind(h, &code, image, nullptr) != 1 || image.words[regw::pc] == 0 ||
                image.words[frame_stack_register(h)] == 0) {
                out_position(0, line);
                put_error_text("no frame");
                win_clear_to_eol(' ');
                line += 1;
                break;
            }
            code = frame_code{outer, outer->start, outer->end, outer->access_class};
            function = outer;
        }
    }
    out_attribute(0);
    out_position(0, std::min(line, last + 1));
    win_clear_to_region_bottom();
    w->content_height = line;
    w->content_width = widest;
    return line > last ? 2 : 1;
}

namespace {

// --- the Frame window's dialog line -------------------------------------------------------

enum : int32_t { fpk_label = 0, fpk_check = 8, fpk_button = 9 };
constexpr int32_t fpk_dynamic_combo = 0;
constexpr uint16_t frame_panel_mode = 1;

var_frame_window* panel_frame() {
    window_record* w = windows().current;
    if (!w || w->on_draw != var_frame_draw) return nullptr;
    return state_of(w);
}

// Up and Down first return the register file to the task the window
// shows (or to the current one).
void select_window_task(var_frame_window& s) {
    debugger_state* d = s.h ? s.h->debugger : nullptr;
    if (!d) return;
    if (d->markers.task && !s.task_shown) {
        cmd_execute_in_window_device("R.TASK");
    } else if (s.task_shown && (!d->markers.task || d->markers.shown_task != s.task_magic)) {
        char text[32];
        std::snprintf(text, sizeof text, "R.TASK 0x%X", s.task_magic);
        cmd_execute_in_window_device(text);
    }
}

int up_button(const panel_element*, char*, int, int mode) {
    var_frame_window* s = panel_frame();
    if (!s || !s->h || !s->h->debugger) return 0;
    if (mode == panel_cb_state) return s->h->debugger->markers.swap < 0 ? 2 : 0;
    if (mode == panel_cb_activate) {
        select_window_task(*s);
        win_mark_all_changed();
        return 1;
    }
    return 0;
}

int down_button(const panel_element*, char*, int, int mode) {
    var_frame_window* s = panel_frame();
    if (!s || !s->h || !s->h->debugger) return 0;
    if (mode == panel_cb_state) return s->h->debugger->markers.swap <= 0 ? 2 : 0;
    if (mode == panel_cb_activate) {
        select_window_task(*s);
        win_mark_all_changed();
        return 1;
    }
    return 0;
}

int option_check(const panel_element* e, char*, int, int mode) {
    var_frame_window* s = panel_frame();
    if (!s) return 0;
    const uint32_t bit = uint32_t(e->value);
    if (mode == panel_cb_state) return (s->options & bit) ? 1 : 0;
    if (mode == panel_cb_activate) {
        s->options = var_frame_toggle(s->options, bit);
        win_mark_all_changed();
    }
    return 0;
}

// No OS awareness here supplies a task list: the selector stays disabled
// and shows the task the window selects, if any.
int task_combo(const panel_element*, char* text, int capacity, int mode) {
    var_frame_window* s = panel_frame();
    if (mode == panel_cb_state) return 2;
    if (mode == panel_cb_text && s && text) {
        if (!s->task_shown) return 0;
        return std::snprintf(text, size_t(capacity) + 1, "0x%X", s->task_magic);
    }
    return 0;
}

}  // namespace

//   mode right bottom left top kind callback value label command
const panel_element var_frame_panel[] = {
    {frame_panel_mode, 8, -1, 0, 0, fpk_button, up_button, 0, "[:BACKTREE]Up", "r.up", nullptr, nullptr},
    {frame_panel_mode, 16, -1, 8, 0, fpk_button, down_button, 0, "[:DOWNTREE]Down", "r.down", nullptr, nullptr},
    {frame_panel_mode, 26, -1, 18, 0, fpk_check, option_check, vfo_arguments, "Args", nullptr, nullptr, nullptr},
    {frame_panel_mode, 34, -1, 26, 0, fpk_check, option_check, vfo_locals, "Locals", nullptr, nullptr, nullptr},
    {frame_panel_mode, 41, -1, 34, 0, fpk_check, option_check, vfo_caller, "Caller", nullptr, nullptr, nullptr},
    {frame_panel_mode, 48, -1, 43, 0, fpk_label, nullptr, 0, "Task:", nullptr, nullptr, nullptr},
    {frame_panel_mode, 71, -1, 48, 0, fpk_dynamic_combo, task_combo, 1024, nullptr, nullptr, nullptr, nullptr},
    {},
};

namespace {

// --- events -----------------------------------------------------------------------------

// A click: the frame line (or the caller's source line) under the mouse;
// on a function name the function's start.
void select_at(window_record* w, var_frame_window& s) {
    s.address_selected = false;
    s.function_selected = false;
    s.marked_text.clear();
    const window_ops_state& m = mouse();
    const int line = m.line + w->view.scroll_line;
    const int column = m.column + w->view.scroll_col;
    const var_frame_window::frame_line* hit = nullptr;
    for (const var_frame_window::frame_line& f : s.lines)
        if (f.line <= line) hit = &f;
    if (!hit || hit->line != line) return;
    s.address_selected = true;
    s.selected_address = hit->pc;
    s.selected_class = hit->access_class;
    if (hit->caller_source || !s.h) return;
    frame_code code;
    if (!frame_function_at(*s.h, hit->pc, hit->access_class, &code) || !code.record) return;
    if (column < 0 || column >= int(code.record->name_length)) return;
    s.function_selected = true;
    s.selected_address = code.start;
    s.marked_text.assign(code.record->name, code.record->name_length);
}

// A click on a variable: the element of its line under the mouse, walked
// as the variable was drawn (the window's format, the marks counted from
// the line the drawing counted them from).
bool select_variable_at(window_record* w, var_frame_window& s) {
    hll_state& h = *s.h;
    var_selection_reset(h);
    s.variable_selected = false;
    const window_ops_state& m = mouse();
    const int line = m.line + w->view.scroll_line;
    const int column = m.column + w->view.scroll_col;
    const uint32_t field = win_select_field_at_mouse(w);
    if (!field) return false;
    for (const var_frame_variable& v : s.variables) {
        const bool inside = line >= v.first_line && line <= v.last_line &&
                            (line != v.first_line || column >= v.first_column) &&
                            (line != v.last_line || column < v.end_column);
        if (!inside) continue;
        var_format_guard keep(h);
        hll_context_guard current(h, *s.context);
        h.formats.current = s.context->format;
        if (!s.tree_drawn) h.formats.current.tree = 0;
        var_load_window_attributes(h);
        var_hit_begin(h, field, line);
        var_hit_item(h, v.first_line);
        h.hit.first_line = v.mark_line;
        h.formats.pointer = &s.context->format;
        const int hit = var_select_symbol_item(h, v.symbol, false, &s.context->format);
        h.formats.pointer = nullptr;
        if (!hit) return false;
        s.variable_selected = true;
        s.address_selected = false;
        s.function_selected = false;
        s.marked_text = h.selection.text;
        h.selection.line_index = line;
        if (h.selection.state == var_hit_element) win_set_cursor(w, 0, -1, line - w->view.scroll_line);
        return true;
    }
    return false;
}

constexpr local_menu_tables frame_address_menu{{address_menu_table, address_menu_local_state}, {}, "EMU:DATA"};

int frame_event(window_record* w, int code) {
    var_frame_window* sp = state_of(w);
    if (!sp || !sp->h) return 0;
    var_frame_window& s = *sp;
    hll_state& h = *s.h;
    // The dialog's elements come as choice items that do not follow a click.
    const int previous = s.last_event;
    s.last_event = code;
    if (s.frame && (code == fe_choice_keys || (code == fe_choice && previous != fe_click)) && panel_on_event(w, code))
        return 1;
    switch (code) {
    case fe_click:
        select_at(w, s);
        select_variable_at(w, s);
        w->update_flags |= wu_redraw;
        return 1;
    case fe_menu:
        // A value element of a variable offers its line kinds, another
        // variable and a function the Var menus of their text.
        if (s.variable_selected && h.selection.state == var_hit_element) {
            hll_evaluate_expression(h, var_probe_output{});
            w->local_menu = var_line_kind_menu_tables();
            return 1;
        }
        if (!s.variable_selected && !s.function_selected) {
            // A frame line or a caller's source line: the address menu of
            // the memory views at its address.
            if (s.address_selected && h.debugger) {
                build_address_menu(*h.debugger, h.debugger->address_menu);
                w->local_menu = &frame_address_menu;
                return 1;
            }
            w->local_menu = nullptr;
            return 0;
        }
        h.selection.text = s.marked_text;
        if (h.selection.line_index < 0) h.selection.line_index = mouse().line + w->view.scroll_line;
        var_menu_select(h, w, false);
        return 1;
    case fe_line_kind:
        if (!s.variable_selected || h.selection.state != var_hit_element) return 0;
        var_line_kind_apply(w, h, 1);
        return 1;
    case fe_double_click: {
        if (s.variable_selected) {
            // A value element takes its default line kind; a variable its
            // default action (set its value).
            if (h.selection.state == var_hit_element) {
                var_line_kind_apply(w, h, 0);
            } else if (!h.selection.text.empty()) {
                h.selection.action = va_set_value;
                var_build_command(h);
            }
            return 1;
        }
        if (!s.address_selected || !h.debugger) return 1;
        char at[address_text_max + 1];
        address_value a{};
        a.kind = adr_kind_std;
        a.offset = s.selected_address;
        a.mode = s.selected_class;
        const int n = format_address(h.debugger->addresses, at, a);
        cmd_execute_in_window_device(("Data.List " + std::string(at, size_t(n))).c_str());
        return 1;
    }
    case fe_format_dialog:
        var_format_dialog(h, &s.context->format, w);
        return 1;
    case fe_remember:
        if (s.address_selected && h.debugger) {
            address_value a{};
            a.kind = adr_kind_std;
            a.offset = s.selected_address;
            a.mode = s.selected_class;
            remember_track_address(h.debugger->addresses, a);
        }
        return 1;
    case fe_copy_text:
        if (s.function_selected && !s.marked_text.empty() && s.marked_text.size() < marked_text_max)
            win_execute_command("", s.marked_text.c_str(), -1);
        return 1;
    default: return 0;
    }
}

void open_window(hll_state& h, bool frame, const frame_open_options& open = {}) {
    window_record* w = frame ? win_open(frame_open_flags, frame_fixed_width, 1, 0, 1, sizeof(var_frame_window))
                             : win_open(local_open_flags, 0, 1, 0, 0, sizeof(var_frame_window));
    if (!w) return;
    var_frame_window* s = make_window(w, h, frame);
    w->on_window_event = frame_event;
    if (frame) {
        s->options = open.options;
        s->selector = open.selector;
        s->task = open.task;
        s->task_shown = open.selector > 0;
        s->task_magic = open.task;
        w->on_draw = var_frame_draw;
        w->view.panel_list = var_frame_panel;
        w->view.panel_mode = frame_panel_mode;
        w->panel_header_height = int16_t(panel_measure_height(w));
        var_frame_draw(w);
    } else {
        w->on_draw = var_local_draw;
        var_local_draw(w);
    }
    win_output_done();
}

// The format options in front of the window's options.
void read_format(hll_state& h) {
    var_format_reset(h);
    var_parse_format_options(h, var_options_no_expression | var_options_slash);
}

}  // namespace

void var_frame_command(hll_state& h, const cmd_call&) {
    if (!h.debugger) raise_message("#emu_notpresent");
    var_format_guard keep_format(h);
    read_format(h);
    const frame_open_options open = read_frame_options(*h.debugger);
    if (args_end() == exec_preview) return;
    open_window(h, true, open);
}

void var_local_command(hll_state& h, const cmd_call&) {
    if (!h.debugger) raise_message("#emu_notpresent");
    var_format_guard keep_format(h);
    read_format(h);
    if (args_end() == exec_preview) return;
    open_window(h, false);
}

bool frame_window_address(window_record* w, window_address* out) {
    if (!w || (w->on_draw != var_frame_draw && w->on_draw != var_local_draw)) return false;
    const var_frame_window* s = state_of(w);
    if (!s || !s->address_selected || s->variable_selected) return false;
    *out = window_address{};
    out->present = true;
    out->start.kind = adr_kind_std;
    out->start.offset = s->selected_address;
    out->start.mode = s->selected_class;
    out->end = out->start;
    return true;
}

}  // namespace ksx
