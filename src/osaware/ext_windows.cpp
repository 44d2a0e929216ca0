// The commands, expression functions and windows that an extension
// defines, and the clickable fields of its windows.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "cli/args.h"
#include "cli/interp.h"
#include "core/message.h"
#include "core/recovery.h"
#include "osaware/ext_program.h"
#include "screen/win_output.h"
#include "screen/window.h"
#include "screen/window_refresh.h"

namespace ksx {

namespace {

// A hook result of all ones counts like 0 in extension_display_command: neither is taken as an
// address.
constexpr uint32_t minus1 = 0xffffffffu;
constexpr size_t command_text_max = 100;   // an expanded field command
constexpr size_t field_text_max = 199;     // field command texts and strings
// window_draw uses this cap twice: as the limit for last_line, and to return 1 instead of 2 once
// that many lines have been written.
constexpr int draw_lines_max = 2000;       // lines one draw may write
constexpr int header_columns_max = 19;
constexpr window_cell attr_plain = 0x0000;
constexpr window_cell attr_header = 0x0100;

// Copies the n bytes that ext_text reports, so the length comes from n and not from a terminator,
// and the result no longer depends on the extension's memory.
std::string etext(extension_context& c, uint32_t address, size_t max) {
    size_t n = 0;
    const char* p = ext_text(c, address, max, &n);
    return std::string(p, n);
}

// The cast to uint8_t keeps toupper's argument in range; a negative char from a byte of 0x80 or
// above would be undefined behaviour.
std::string upper(std::string s) {
    for (char& ch : s) ch = char(std::toupper(uint8_t(ch)));
    return s;
}

// Builds the table anew from e.commands. The records hold raw pointers to their texts, so each
// text sits in its own heap string: when command_texts grows, the unique_ptrs move but the
// characters stay. A rebuild frees the old texts, and with them whatever an earlier table pointed
// to.
void rebuild_command_table(extension_state& e) {
    e.command_table.clear();
    e.command_texts.clear();
    const auto keep = [&](std::string s) {
        e.command_texts.push_back(std::make_unique<std::string>(std::move(s)));
        return e.command_texts.back()->c_str();
    };
    for (size_t i = 0; i < e.commands.size(); ++i) {
        const ext_command_def& d = e.commands[i];
        const std::string full = upper(d.name);
        std::string abbrev = upper(d.abbrev);
        // Without an abbreviation the full name takes its place, and f below becomes null, so the
        // record gets one name. "foo" with no abbreviation gives FOO; "foo" with "f" gives F and
        // FOO.
        if (abbrev.empty()) abbrev = full;
        const char* a = keep(abbrev);
        const char* f = full.empty() || full == abbrev ? nullptr : keep(full);
        // The parameter is the index into e.commands; extension_display_command reads it back from
        // call.rec.value to find the hook, so the order of e.commands must match the records.
        command_record r = cmd_command(f ? cmd_names(a, f) : cmd_names(a), e.command_handler,
                                       d.help.empty() ? nullptr : keep(d.help))
                               .param(uint32_t(i));
        if (!d.label.empty()) r.set_label(keep(d.label));
        e.command_table.push_back(r);
    }
    e.command_table.push_back(cmd_end());
}

// Stands in for the command table while no command is defined, so a caller gets a terminated table
// instead of null.
constexpr command_record empty_table[] = {cmd_end()};

// The window's private part holds one pointer to its view.
ext_window_view* view_of(window_record* w) { return w && w->priv ? *static_cast<ext_window_view**>(w->priv) : nullptr; }

}  // namespace

// --- definitions --------------------------------------------------------------------------------

void ext_define_command(extension_state& e, extension_context& c, uint32_t block) {
    ext_command_def d;
    d.name = etext(c, ppc_interp_read_word(c, block), 9);
    d.abbrev = etext(c, ppc_interp_read_word(c, block + 4), 9);
    d.label = etext(c, ppc_interp_read_word(c, block + 8), 9);
    d.help = etext(c, ppc_interp_read_word(c, block + 12), 19);
    d.hook = ppc_interp_read_word(c, block + 16);
    if (d.name.empty() && d.abbrev.empty()) return;
    e.commands.push_back(d);
    rebuild_command_table(e);
}

// Reads the words at offsets 0, 4, 8, 12 and 20 of the block; the one at 16 is not used. All rows
// are then written again from e.functions and the table is linked into the host's chain.
void ext_define_function(extension_state& e, extension_context& c, uint32_t block) {
    ext_function_def d;
    d.name = upper(etext(c, ppc_interp_read_word(c, block), 23));
    d.result_type = int(ppc_interp_read_word(c, block + 4));
    d.descriptor[0] = ppc_interp_read_word(c, block + 8);
    d.descriptor[1] = ppc_interp_read_word(c, block + 12);
    d.hook = ppc_interp_read_word(c, block + 20);
    // An empty name must not get in: a row whose name starts with a zero byte reads as the end of
    // the table.
    if (d.name.empty() || e.functions.size() >= size_t(ext_function_slots)) return;
    // The table has one row more than the capacity, so an empty row follows the last function even
    // when the capacity is used up.
    if (e.functions.size() == e.function_capacity) e.function_capacity += 10;
    e.functions.push_back(d);
    // The rows: one per function, then the end record that carries the
    // host table's own link on.
    e.function_table.assign(e.function_capacity + 1, expr_function_record{});
    for (size_t i = 0; i < e.functions.size(); ++i) {
        const ext_function_def& f = e.functions[i];
        expr_function_record& r = e.function_table[i];
        std::snprintf(r.name, sizeof r.name, "%s", f.name.c_str());
        r.handler = e.function_handlers ? e.function_handlers[i] : nullptr;
        r.result_type = f.result_type & 0xf;
        // A zero first descriptor means no arguments, whatever the second holds: 0 and 5 give 0, 5
        // and 0 give 1, 5 and 6 give 2.
        r.arg_count = f.descriptor[0] == 0 ? 0 : f.descriptor[1] ? 2 : 1;
        // Bit 4 of each descriptor becomes one mask bit: 0x10 in the first gives 1, in the second
        // 2, in both 3.
        r.text_arg_mask = int32_t(((f.descriptor[0] >> 4) & 1) | ((f.descriptor[1] >> 4) & 1) << 1);
        r.arg_types[0] = int32_t(f.descriptor[0] & 0xf);
        r.arg_types[1] = int32_t(f.descriptor[1] & 0xf);
    }
    if (e.tasks && e.tasks->functions) {
        // The end record of the TASK.F rows: its link goes to the
        // extension's rows, whose end record links on to where it went.
        expr_function_record* end = e.tasks->functions;
        while (end->name[0]) ++end;
        // The host's end record and its link are saved once, at the first definition. Afterwards
        // end->data points to the extension's own rows, and saving it again would link the table
        // to itself.
        if (!e.host_end) {
            e.host_end = end;
            e.host_rest = end->data;
        }
        e.function_table[e.functions.size()].data = e.host_rest;
        // The records behind the last one up to the capacity stay empty: the
        // first of them ends the table.
        e.host_end->data = e.function_table.data();
    }
}

// The first non-null handler stays and later ones are ignored. rebuild_command_table copies it
// into the records, so it has to be set before a definition for that rebuild to carry it. The
// returned pointer holds until the next ext_define_command.
const command_record* extension_command_table(extension_state& e, cmd_handler handler) {
    if (!e.command_handler) e.command_handler = handler;
    return e.commands.empty() || e.command_table.empty() ? empty_table : e.command_table.data();
}

// --- functions ----------------------------------------------------------------------------------

void extension_function_call(extension_state& e, int index, expr_value* result, void* const* args) {
    // Cleared first, so a bad index or an extension that is not loaded yields 0.
    result->i = 0;
    if (index < 0 || size_t(index) >= e.functions.size() || !e.loaded) return;
    const ext_function_def& f = e.functions[size_t(index)];
    ext_call call;
    extension_data_snapshot(e, call);
    ext_arg a[2];
    // One letter per argument: "i" takes the word, "s" the text. The hook is run with two
    // arguments whatever the function declares, and the first one alone can be text.
    const char* signature = "ii";
    if (f.descriptor[0] && (f.descriptor[0] & 0xf) == ty_string) {
        signature = "si";
        a[0].text = fn_arg_text(args, 0);
    } else if (f.descriptor[0]) {
        a[0].word = uint32_t(fn_arg_int(args, 0));
    }
    if (f.descriptor[1]) a[1].word = (f.descriptor[1] & 0xf) == ty_string ? 0 : uint32_t(fn_arg_int(args, 1));
    bool ok = false;
    const uint32_t r3 = ext_run(e, call, exs_function, f.hook, signature, a, 2, &ok);
    // The result is taken from r3 also after a failed run.
    if ((f.result_type & 0xf) == ty_string) {
        size_t n = 0;
        const char* p = ext_text(call.c, r3, 256, &n);
        // The precision limits both the read, as p is used by length, and the write, leaving room
        // for the terminator; longer text is cut.
        std::snprintf(result->s, sizeof result->s, "%.*s", int(std::min(n, sizeof result->s - 1)), p);
    } else {
        // Going through uint64_t extends with zeros: 0xffffffff becomes 4294967295, not -1.
        result->i = int64_t(uint64_t(r3));
    }
    extension_data_release(e, call);
}

// --- windows ------------------------------------------------------------------------------------

bool extension_window_draw_lines(ext_window_view& v, ext_output& out) {
    extension_state& e = *v.e;
    // The hook addresses belong to the generation the window was opened under. Once that differs
    // they are cleared, so neither the handler nor the close hook can run against another one.
    if (v.dead || v.generation != e.generation) {
        v.dead = true;
        v.close_hook = v.handler_hook = 0;
        v.read_error = true;
        return false;
    }
    // Without record_fields the services 0x701 to 0x705 do nothing. The fields are collected
    // afresh in each draw, while the nodes live in the view, so what the user expanded survives a
    // redraw.
    out.record_fields = true;
    out.fields.clear();
    out.nodes = &v.nodes;
    if (v.type == 3) {
        out.column_widths.clear();
        for (const auto& [text, width] : v.columns) out.column_widths.push_back(width);
        // Closes the list of widths: three columns give four entries, the last being -1.
        out.column_widths.push_back(-1);
    }
    // Restored on the exception path too, since out can be a local of the caller, as in
    // window_draw, and e.out would be left pointing at a dead object.
    ext_output* saved_out = e.out;
    ext_window_view* saved_window = e.window;
    e.out = &out;
    e.window = &v;
    e.access_class = e.tasks ? e.tasks->access_class : 0;
    bool ok = false;
    try {
        ext_run(e, v.call, exs_window_draw, v.draw_hook, "", nullptr, 0, &ok);
    } catch (...) {
        e.out = saved_out;
        e.window = saved_window;
        throw;
    }
    e.out = saved_out;
    e.window = saved_window;
    e.access_class = e.tasks ? e.tasks->access_class : 0;
    v.fields = out.fields;
    return true;
}

// Runs the close hook if the view is still current, then releases the data snapshot. window_close
// calls this before it deletes the view.
void extension_window_close_view(ext_window_view& v) {
    extension_state& e = *v.e;
    if (v.close_hook && v.generation == e.generation && !v.dead) {
        bool ok = false;
        ext_window_view* saved = e.window;
        e.window = &v;
        try {
            // A command_abort from the hook ends here, so that e.window is restored, the snapshot
            // released and the view deleted all the same.
            ext_run(e, v.call, exs_window_close, v.close_hook, "", nullptr, 0, &ok);
        } catch (const command_abort&) {
        }
        e.window = saved;
    }
    extension_data_release(e, v.call);
}

// Replaces %d and %x by the field's address, %s by its text and %% by a percent sign. "dump %x"
// with address 0x1000 gives "dump 0x1000"; %d is signed, so 0xffffffff gives -1. Unknown letters
// and a percent sign at the end stay as written.
std::string ext_expand_field_command(const ext_field& f) {
    std::string out;
    const std::string& t = f.command;
    for (size_t i = 0; i < t.size() && out.size() < command_text_max; ++i) {
        if (t[i] != '%' || i + 1 >= t.size()) {
            out += t[i];
            continue;
        }
        const char k = t[++i];
        char b[24];
        switch (k) {
        case '%': out += '%'; break;
        case 'd': out += std::to_string(int32_t(f.address)); break;
        case 'x':
            std::snprintf(b, sizeof b, "0x%x", f.address);
            out += b;
            break;
        case 's': out += f.text; break;
        default:
            out += '%';
            out += k;
            break;
        }
    }
    // The loop tests the length before each step, so one %s can still run past the limit; this
    // cuts the rest.
    if (out.size() > command_text_max) out.resize(command_text_max);
    return out;
}

// Copies address, class and text into the view, because the next draw replaces v.fields. An index
// of -1, as field_at_cursor returns for a line without fields, leaves the selection as it was.
void extension_field_select(ext_window_view& v, int i) {
    if (i < 0 || size_t(i) >= v.fields.size()) return;
    const ext_field& f = v.fields[size_t(i)];
    v.selected = i;
    v.selected_address = f.address;
    v.selected_class = f.access_class ? f.access_class : ext_class(*v.e);
    v.selected_text = f.text;
}

std::string extension_field_activate(ext_window_view& v, int i) {
    if (i < 0 || size_t(i) >= v.fields.size()) return std::string();
    const ext_field f = v.fields[size_t(i)];
    // An expandable node has no command to run. Its state is flipped and the windows marked as
    // changed; in the next draw, service 0x705 reports the new state to the hook, which can then
    // write more or fewer lines.
    if (f.kind == 3) {
        for (auto& [node, expanded] : v.nodes)
            if (node == f.node) expanded = !expanded;
        win_mark_all_changed();
        return std::string();
    }
    extension_field_select(v, i);
    if (f.command.empty()) return std::string();
    const std::string text = ext_expand_field_command(f);
    v.e->platform.execute_in_window(v.e->platform.context, text.c_str());
    return text;
}

// Runs the hook stored beside the entry's text. With e.window set to this view, services 0x711 to
// 0x713 called from the hook change this window's handler, close hook or menu.
void extension_menu_entry(ext_window_view& v, int i) {
    if (i < 0 || size_t(i) >= v.menu.size() || v.dead || v.generation != v.e->generation) return;
    bool ok = false;
    ext_window_view* saved = v.e->window;
    v.e->window = &v;
    try {
        ext_run(*v.e, v.call, exs_window_menu, v.menu[size_t(i)].second, "", nullptr, 0, &ok);
    } catch (...) {
        v.e->window = saved;
        throw;
    }
    v.e->window = saved;
}

namespace {
// Declared early because the menu records below need its address, while its body needs helpers
// defined further down.
void menu_entry_command(const cmd_call& call);
}  // namespace

// Must run again after each change to v.menu, as the records are built from its texts and the
// window points straight at the record array. It may be called before the window exists;
// extension_display_command calls it again once v.window is set.
void extension_window_menu_records(ext_window_view& v) {
    v.menu_records.clear();
    if (!v.menu.empty()) {
        v.menu_records.push_back(cmd_header());
        for (size_t i = 0; i < v.menu.size() && i < size_t(ext_menu_entries_max); ++i)
            v.menu_records.push_back(cmd_menu(v.menu[i].first.c_str(), "", menu_entry_command).param(uint32_t(i)));
        v.menu_records.push_back(cmd_end());
    }
    if (v.window) v.window->buttons = v.menu_records.empty() ? nullptr : v.menu_records.data();
}

void extension_window_handler(ext_window_view& v) {
    if (v.dead || v.generation != v.e->generation) {
        v.handler_hook = v.close_hook = 0;
        return;
    }
    if (!v.handler_hook) return;
    bool ok = false;
    ext_window_view* saved = v.e->window;
    v.e->window = &v;
    try {
        ext_run(*v.e, v.call, exs_window_handler, v.handler_hook, "", nullptr, 0, &ok);
    } catch (...) {
        v.e->window = saved;
        throw;
    }
    v.e->window = saved;
}

namespace {

int window_draw(window_record* w) {
    ext_window_view* v = view_of(w);
    if (!v) return 0;
    std::vector<std::string> lines;
    if (v->type == 1) {
        lines.push_back(v->header);
    } else {
        std::string h;
        for (const auto& [text, width] : v->columns) {
            std::string cell = text;
            // Pads to one less than the width, and the separator fills the last place: "Name" in a
            // column of width 5 is four letters and the separator.
            if (int(cell.size()) < width - 1) cell.append(size_t(width - 1) - cell.size(), ' ');
            h += cell + '\x10';
        }
        lines.push_back(h);
    }
    ext_output out;
    out.last_line = std::min(draw_lines_max, int(w->view.scroll_line) + std::max(w->visible_rows(), 1) + 64);
    if (extension_window_draw_lines(*v, out)) {
        for (const std::string& l : out.lines) lines.push_back(l);
        // Drops the empty last line that output ending in a line break leaves. With just the
        // header and one line it stays.
        if (!lines.empty() && lines.back().empty() && lines.size() > 2) lines.pop_back();
        v->lines = lines;
    } else {
        // A stale view takes no more events and shows its header alone.
        w->on_window_event = nullptr;
        lines.resize(1);
    }
    win_draw_header_list(w, lines, attr_header, attr_plain);
    return int(out.lines.size()) > w->visible_rows() && out.lines.size() < size_t(draw_lines_max) ? 2 : 1;
}

void window_close(window_record* w) {
    ext_window_view* v = view_of(w);
    if (!v) return;
    extension_window_close_view(*v);
    // The view is owned by the window from win_open on, and this is where it ends. Clearing the
    // pointer afterwards makes view_of return null for a later callback.
    delete v;
    *static_cast<ext_window_view**>(w->priv) = nullptr;
}

// The field at the window's cursor (content line below the header).
int field_at_cursor(const ext_window_view& v, const window_record* w) {
    const int line = int(w->cursor_line) - 1;
    const int column = int(w->cursor_start);
    int first = -1;
    for (size_t i = 0; i < v.fields.size(); ++i) {
        const ext_field& f = v.fields[i];
        if (f.line != line) continue;
        if (first < 0) first = int(i);
        if (column >= f.column && column < f.column + std::max(f.length, 1)) return int(i);
    }
    // A cursor outside every field falls back to the first one recorded on its line. With fields
    // at columns 5 to 7 and at 12, column 12 finds the second and column 20 the first; a line
    // without fields gives -1.
    return first;
}

// A menu entry of the window (0x713): its hook runs on the window's context.
void menu_entry_command(const cmd_call& call) {
    ext_window_view* v = view_of(windows().current);
    if (v) extension_menu_entry(*v, int(call.rec.value));
}

// The context menu of the selected field: the menu named "EMU:" and the
// field's text when it has one, else the window's default menu.
void prepare_field_menu(window_record* w, ext_window_view& v) {
    // Cleared first, so the menu of an earlier field does not stay when the selection has no text.
    w->local_menu = nullptr;
    if (v.selected < 0 || v.selected_text.empty()) return;
    v.field_menu = "EMU:" + v.selected_text;
    // Points into v.field_menu, which is why both are members of the view: they must live as long
    // as the window may use the menu.
    v.field_local_menu = {{}, {}, v.field_menu.c_str()};
    w->local_menu = &v.field_local_menu;
}

int window_event(window_record* w, int kind) {
    ext_window_view* v = view_of(w);
    if (!v || v->dead) return 0;
    // The extension's handler runs before the event is looked at, and for every kind, including
    // those that return 0 below.
    if (v->handler_hook) extension_window_handler(*v);
    const int i = field_at_cursor(*v, w);
    switch (kind) {
    case 1: prepare_field_menu(w, *v); return 1;
    case 2:
        extension_field_select(*v, i);
        prepare_field_menu(w, *v);
        return 1;
    case 4:
    case 102: extension_field_activate(*v, i); return 1;
    case 100:
        // Works on the stored selection, not on the field under the cursor.
        if (v->selected >= 0) v->e->platform.track_address(v->e->platform.context, v->selected_address, v->selected_class);
        return 1;
    default: return 0;
    }
}

void window_status(window_record* w) {
    ext_window_view* v = view_of(w);
    if (!v || v->selected < 0) return;
    char b[32];
    std::snprintf(b, sizeof b, "%08X  ", v->selected_address);
    std::string s = b;
    if (v->e->tasks) s += v->e->tasks->platform.symbolic_address(v->e->tasks->platform.context, v->selected_address, 60);
    // Eight digits and two blanks, plus the 60 passed to symbolic_address, make 70. Shorter text
    // is padded to that, longer text is kept whole.
    s.resize(std::max<size_t>(s.size(), 70), ' ');
    out_text(s.c_str(), int(s.size()));
}

}  // namespace

// --- the command --------------------------------------------------------------------------------

void extension_display_command(extension_state& e, const cmd_call& call) {
    const uint32_t index = call.rec.value;
    if (index >= e.commands.size() || !e.loaded) {
        args_end();
        return;
    }
    const uint32_t hook = e.commands[index].hook;
    auto view = std::make_unique<ext_window_view>();
    view->e = &e;
    ext_call& c = view->call;
    extension_data_snapshot(e, c);
    bool ok = false;
    const uint32_t init = ext_run(e, c, exs_command, hook, "", nullptr, 0, &ok);
    if (!ok) return;
    // In a preview the command hook has already run, but the initialization routine has not and no
    // window is opened.
    if (args_end() == exec_preview) return;
    if (init == 0 || init == minus1) {
        msg_show_info("Warning: missing initialization routine.");
        return;
    }
    // The initialization routine may call services 0x711 to 0x713, which leave their values here
    // for the new view. Clearing them first keeps out those of an earlier command.
    e.pending_handler = e.pending_close = 0;
    e.pending_menu.clear();
    e.access_class = e.tasks ? e.tasks->access_class : 0;
    ext_window_view* saved = e.window;
    e.window = view.get();
    uint32_t descriptor = 0;
    try {
        descriptor = ext_run(e, c, exs_command_init, init, "", nullptr, 0, &ok);
    } catch (...) {
        e.window = saved;
        throw;
    }
    e.window = saved;
    e.access_class = e.tasks ? e.tasks->access_class : 0;
    if (!ok || descriptor == 0 || descriptor == minus1) return;
    const uint32_t type = ppc_interp_read_word(c.c, descriptor);
    const uint32_t size = ppc_interp_read_word(c.c, descriptor + 4);
    const uint32_t header = ppc_interp_read_word(c.c, descriptor + 8);
    const uint32_t draw = ppc_interp_read_word(c.c, descriptor + 12);
    if (type == 1 || type == 3) {
        ext_window_view& v = *view;
        v.type = int(type);
        v.draw_hook = draw;
        v.generation = e.generation;
        v.handler_hook = e.pending_handler;
        v.close_hook = e.pending_close;
        v.menu = e.pending_menu;
        if (type == 1) {
            v.header = etext(c.c, header, 256);
        } else {
            // For type 3 the header is an array of text addresses ended by a zero word, with at
            // most 19 read. A column is one wider than its text, so "Name" gets 5.
            for (int k = 0; k < header_columns_max; ++k) {
                const uint32_t a = ppc_interp_read_word(c.c, header + 4 * uint32_t(k));
                if (!a) break;
                const std::string t = etext(c.c, a, 256);
                v.columns.emplace_back(t, int(t.size()) + 1);
            }
        }
        window_record* w = win_open(wo_text8, 0, 1, 0, 1, sizeof(ext_window_view*));
        if (!w) return;
        // Up to here the unique_ptr frees the view on each early return; from now on window_close
        // has to delete it.
        ext_window_view* opened = view.release();
        *static_cast<ext_window_view**>(w->priv) = opened;
        opened->window = w;
        extension_window_menu_records(*opened);
        w->on_draw = window_draw;
        w->on_close = window_close;
        w->on_window_event = window_event;
        w->on_status_text = window_status;
        w->update_flags |= wu_live;
        // Bits 16 to 23 hold the width and bits 24 to 31 the height; zero keeps what win_open set.
        // 0x19500000 gives 80 columns and 25 rows.
        if (const uint32_t width = (size >> 16) & 0xff) w->view.width = int16_t(width);
        if (const uint32_t height = (size >> 24) & 0xff) w->view.height = int16_t(height);
        window_draw(w);
        win_output_done();
        return;
    }
    if (type == 2) {
        ext_output out;
        out.text_mode = true;
        out.text_max = 257;
        // With a draw hook the message is what the hook writes, shown if the run succeeded;
        // without one it is the header text itself.
        if (draw) {
            ext_output* saved_out = e.out;
            e.out = &out;
            try {
                ext_run(e, c, exs_message, draw, "", nullptr, 0, &ok);
            } catch (...) {
                e.out = saved_out;
                throw;
            }
            e.out = saved_out;
            if (ok) msg_show_info(out.text().c_str());
        } else {
            msg_show_info(etext(c.c, header, 256).c_str());
        }
        // No window keeps the snapshot after a message, so it is released here; for a window,
        // extension_window_close_view does it.
        extension_data_release(e, c);
        return;
    }
    char b[48];
    std::snprintf(b, sizeof b, "PPCSIM: Unknown display type %08X", type);
    msg_show_info(b);
    extension_data_release(e, c);
}

// --- window services (0x701-0x713) ------------------------------------------------------------

void ext_window_service(extension_state& e, extension_context& c, uint32_t number) {
    uint32_t* r = c.r;
    ext_output* o = e.out;
    if (number >= 0x711) {
        switch (number) {
        case 0x711:
            // Addresses at or above the text end are ignored. A valid one goes both to the pending
            // value, for a window being set up, and to the current window.
            if (r[3] < e.layout.text_end) {
                e.pending_handler = r[3];
                if (e.window) e.window->handler_hook = r[3];
            }
            return;
        case 0x712:
            if (r[3] < e.layout.text_end) {
                e.pending_close = r[3];
                if (e.window) e.window->close_hook = r[3];
            }
            return;
        case 0x713: {
            std::vector<std::pair<std::string, uint32_t>> menu;
            // Entries are pairs of words, text address and hook, 8 bytes apart. A zero text
            // address ends the list, and so does the entry limit.
            for (uint32_t k = 0; k < uint32_t(ext_menu_entries_max); ++k) {
                const uint32_t text = ppc_interp_read_word(c, r[3] + 8 * k);
                if (!text) break;
                menu.emplace_back(etext(c, text, 64), ppc_interp_read_word(c, r[3] + 8 * k + 4));
            }
            e.pending_menu = menu;
            if (e.window) {
                e.window->menu = menu;
                extension_window_menu_records(*e.window);
            }
            return;
        }
        default: return;
        }
    }
    if (e.site != exs_window_draw || !o || !o->record_fields) return;
    if (number == 0x704) {
        // Reading one character more than allowed lets overlong text show up, so it is dropped
        // whole instead of cut. The text goes to the field recorded last and takes its length plus
        // one from the pool: "main" uses 5.
        const std::string s = etext(c, r[3], field_text_max + 1);
        if (s.size() <= field_text_max && !o->fields.empty() && o->field_pool + s.size() + 1 <= ext_field_pool_max) {
            o->fields.back().text = s;
            o->field_pool += s.size() + 1;
        }
        return;
    }
    if (o->fields.size() >= size_t(ext_field_max)) return;
    ext_field f;
    f.line = o->line;
    f.column = o->column;
    f.access_class = ext_class(e);
    if (number == 0x705) {
        f.kind = 3;
        f.node = r[3];
        bool expanded = false, found = false;
        if (o->nodes) {
            for (const auto& [node, open] : *o->nodes)
                if (node == r[3]) {
                    expanded = open;
                    found = true;
                }
            // A node seen for the first time starts collapsed. If the list is full it is not
            // remembered, so it shows "+" and cannot be expanded.
            if (!found && o->nodes->size() < size_t(ext_node_max)) o->nodes->emplace_back(r[3], false);
        }
        o->put(expanded ? "-" : "+");
        f.length = 1;
        o->fields.push_back(f);
        // The hook learns from r3 whether to write what lies below the node.
        r[3] = expanded ? 1 : 0;
        return;
    }
    if (number < 0x701 || number > 0x703) return;
    const std::string command = etext(c, r[3], field_text_max + 1);
    // An overlong command is left out but the field is still recorded, so activating it selects
    // the address and runs nothing.
    if (command.size() <= field_text_max) f.command = command;
    f.address = r[4];
    f.kind = number == 0x702 ? 2 : 1;
    if (number == 0x703) {
        const std::string s = etext(c, r[5], field_text_max + 1);
        if (s.size() <= field_text_max && o->field_pool + s.size() + 1 <= ext_field_pool_max) {
            f.text = s;
            o->field_pool += s.size() + 1;
        }
    }
    // The mark is written before the column is taken, so the field starts behind the "<" and a
    // click on the mark's own column does not match it directly.
    if (number == 0x702) o->put("<");
    f.column = o->column;
    o->fields.push_back(f);
    if (number == 0x702) o->close_mark_pending = true;
}

}  // namespace ksx
