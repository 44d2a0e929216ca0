// BUSPER: the bus register window over a compiled register description.
// Every group reads its bytes from the module bus when the window is
// drawn (after writing its OUT item); values show in hexadecimal, bit
// fields by the names of their values; trees open and close per window. A
// change of a value is an ordinary BUSSET command built with the BUS_*
// read functions, so the log and the history record it.
#include "hostcmd/bus/busper_window.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "cli/args.h"
#include "cli/interp.h"
#include "cli/window_command.h"
#include "core/message.h"
#include "expr/arg_values.h"
#include "expr/evaluator.h"
#include "hostcmd/bus/busper.h"
#include "hostcmd/edit.h"
#include "hostcmd/prog_loader.h"
#include "screen/local_menu.h"
#include "screen/win_output.h"
#include "screen/window.h"
#include "screen/window_ops.h"

namespace ksx {

namespace {

// The description BUSPER compiles and BUSPERP edits when no file is named.
constexpr const char* busper_default_file = "diag.per";

// State shared by the commands, the editor and the windows. A compile leaves its result in pending
// only; it becomes current when install or busper_cmd moves it there, or goes straight to one
// window when a named file or a block was compiled. search is filled by read_options while the
// command's arguments are parsed.
struct busper_windows {
    std::shared_ptr<bus_register_description> current;
    std::shared_ptr<bus_register_description> pending;
    std::string search;
};
busper_windows g_busper_window;

// One per window, owned through the pointer in the window's private area and deleted by on_close.
// d may be null, so draw, the event handler and the menus test it before use.
struct busper_view {
    std::shared_ptr<bus_register_description> d;  // a copy of the lines per window
    bool follows = false;
    int first_line = 0;
    // Index into d->elements, -1 for none. draw can replace d with another description while this
    // index stays, so the menu functions check it against the element count before they use it.
    int selected = -1;
    std::vector<int> shown;  // the description line of each drawn row
    // The value menu of the selected bit field: its records (the labels
    // live in value_labels), the value read when it was made, and whether
    // the field's group is read-only (every entry locked).
    std::vector<std::string> value_labels;
    // The records point at the characters of value_labels and value_menu points at these records,
    // so the three are rebuilt together and in that order by prepare_menu.
    std::vector<command_record> value_records;
    local_menu_tables value_menu{};
    uint32_t current_value = 0;
    bool values_locked = false;
};

std::string hex(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", v);
    return text;
}

// Width option for a BUSSET command, with a trailing blank so that it can be joined directly to
// what follows. An access of one byte gets no option.
const char* width_tag(int access) {
    switch (access) {
    case 2: return "%W ";
    case 3: return "%TB ";
    case 4: return "%L ";
    default: return "";
    }
}

// Mask of bits lo to hi at their place in the word: lo 4 and hi 5 give two bits, value mask 3,
// result 0x30. The test for 32 bits is needed because shifting a 32-bit one by 32 is undefined.
uint32_t field_mask(const busper_element& e) {
    const uint32_t bits = uint32_t(e.hi - e.lo + 1);
    const uint32_t value_mask = bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
    return e.hi == 31 ? ~0u << e.lo : value_mask << e.lo;
}

void compile(const char*) { g_busper_window.pending = bus_description_compile(prog_source_text()); }

// The editor's compile callback: unlike compile alone, it also makes the result the current
// description, which following windows take up at their next draw.
void install(const char* name) {
    compile(name);
    g_busper_window.current = std::move(g_busper_window.pending);
}

constexpr editor_params busper_editor{"PER", 0x50D, install, nullptr, nullptr, nullptr, busper_default_file};

// Behind the file name: a search text, or a bus address (kept without
// further effect).
void read_options() {
    // The comma before the option may be left out. With nothing behind it the search stays empty,
    // as busper_cmd cleared it before parsing.
    if (skip_blanks() == ',') {
        ++interp().scan;
        skip_blanks();
    }
    if (skip_blanks() == 0) return;
    const zembal_arg_value a = zembal_parse_address(za_optional | za_string | za_address);
    if (a.kind == za_string) g_busper_window.search = a.text;
}

busper_view* view_of(window_record* w) { return w && w->priv ? *static_cast<busper_view**>(w->priv) : nullptr; }

// Drawing has effects on the bus: busper_render writes the OUT items and reads the groups each
// time. The function also records which description line each row shows, which element_at_mouse
// relies on.
int draw(window_record* w) {
    busper_view* v = view_of(w);
    if (!v) return 0;
    if (v->follows && g_busper_window.current && v->d.get() != g_busper_window.current.get())
        v->d = std::make_shared<bus_register_description>(*g_busper_window.current);
    win_select_region(region_scroll_all);
    int row = 0;
    v->shown.clear();
    if (v->d) {
        // This uses the same order and the same busper_line_hidden test as busper_render, so
        // shown[y] is the line drawn in row y. If the two ever differ, clicks land on the wrong
        // element.
        for (int l = 0; l < int(v->d->lines.size()); ++l)
            if (!busper_line_hidden(*v->d, l)) v->shown.push_back(l);
        const std::vector<std::string> text = busper_render(*v->d);
        for (const std::string& l : text) {
            out_position(0, row++);
            out_text(l.data(), int(l.size()));
        }
    }
    // Closing a tree leaves fewer rows than the last draw, so the rest of the region is cleared
    // from the first unused row on.
    out_position(0, row);
    win_clear_to_region_bottom();
    w->content_height = row;
    w->content_width = v->d ? v->d->width : 0;
    return 1;
}

// The element under the mouse, -1 none (the mouse's cell, scrolled).
int element_at_mouse(const window_record* w, const busper_view& v) {
    const int x = mouse().column + w->view.scroll_col, y = mouse().line + w->view.scroll_line;
    if (!v.d || y < 0 || y >= int(v.shown.size())) return -1;
    const int line = v.shown[size_t(y)];
    const int indent = v.d->lines[size_t(line)].depth * 2;
    // The indent of two columns per depth must match busper_render: an element at column 4 with
    // width 8 on a line of depth 1 answers to columns 6 to 13. An element of width 0 still takes
    // one column, and the first match wins.
    for (size_t i = 0; i < v.d->elements.size(); ++i) {
        const busper_element& e = v.d->elements[i];
        if (e.line == line && x >= e.column + indent && x < e.column + indent + std::max(1, e.width)) return int(i);
    }
    return -1;
}

void prepare_menu(window_record* w, busper_view& v);

// Code 2 moves the selection to the mouse and then builds the menu, in that order because the menu
// depends on the selection. Code 1 only rebuilds the menu, which reads the field's value again.
// Code 4 selects and carries out the double click. Other codes are left unhandled with 0.
int event(window_record* w, int code) {
    busper_view* v = view_of(w);
    if (!v || !v->d) return 0;
    if (code == 2) {
        v->selected = element_at_mouse(w, *v);
        prepare_menu(w, *v);
        w->update_flags |= wu_redraw;
        return 1;
    }
    if (code == 1) {
        prepare_menu(w, *v);
        return 1;
    }
    if (code != 4) return 0;
    v->selected = element_at_mouse(w, *v);
    if (v->selected < 0) return 1;
    const std::string command = busper_double_click(*v->d, v->selected);
    // An empty command means that there is nothing to run, as after a tree toggle, which has
    // already changed the description and needs only the redraw below.
    if (!command.empty()) {
        const busper_element& e = v->d->elements[size_t(v->selected)];
        // A value's command still lacks its data, so it is handed over for completion, split after
        // the seven characters of "BUSSET ". The other commands are complete and run at once.
        if (e.kind == bpk_value) win_execute_command("BUSSET ", command.c_str() + 7, -1);
        else cmd_execute(command.c_str());
    }
    w->update_flags |= wu_redraw;
    return 1;
}

// The local menu: "Hide all" and "Show all" while a tree header is selected.
void trees_entry(const cmd_call& call) {
    window_record* w = windows().current;
    busper_view* v = view_of(w);
    if (!v || !v->d) return;
    busper_trees_all(*v->d, call.rec.value == 1);
    w->update_flags |= wu_redraw;
}

// Leaves the entries out unless the selected element is a tree header, and adds the state that the
// record itself declares.
uint32_t trees_state(window_record* w, const command_record& r) {
    const busper_view* v = view_of(w);
    const bool on_tree = v && v->d && v->selected >= 0 && size_t(v->selected) < v->d->elements.size() &&
                         v->d->elements[size_t(v->selected)].kind == bpk_tree;
    return (on_tree ? 0u : uint32_t(lm_left_out)) | local_menu_declared_state(w, r);
}

// The parameter arrives in trees_entry as the record's value: 1 closes all trees, 0 opens them.
constexpr command_record trees_menu[] = {
    cmd_header(),
    cmd_menu("Hide all", "", trees_entry).param(1),
    cmd_menu("Show all", "", trees_entry).param(0),
    cmd_end(),
};
constinit const local_menu_tables trees_local_menu{{trees_menu, trees_state}, {}, nullptr};

// The value menu: a value of the selected bit field written with BUSSET.
void value_entry(const cmd_call& call) {
    window_record* w = windows().current;
    busper_view* v = view_of(w);
    if (!v || !v->d || v->selected < 0 || size_t(v->selected) >= v->d->elements.size()) return;
    const busper_element& e = v->d->elements[size_t(v->selected)];
    cmd_execute(busper_bitfield_command(*v->d, e, call.rec.value, false).c_str());
    w->update_flags |= wu_redraw;
}

uint32_t value_state(window_record* w, const command_record& r) {
    const busper_view* v = view_of(w);
    if (!v) return lm_greyed;
    // A read-only group greys every value, so the menu still lists the names but offers none for
    // writing.
    uint32_t state = v->values_locked ? uint32_t(lm_greyed) : 0u;
    if (r.value == v->current_value) state |= lm_checked;
    return state;
}

// The field's value now: its group's bytes read as a draw reads them.
uint32_t field_value_now(const bus_register_description& d, const busper_element& e) {
    const busper_group& g = d.groups[size_t(e.group)];
    std::vector<uint8_t> bytes(g.length, 0);
    if (!g.write_only) zembal_read(busper_group_address(d, g), bytes.data(), g.length, g.width);
    return busper_field_value(e, g, bytes.data());
}

// The local menu for the selection: Hide all / Show all on a tree header,
// the values on a bit field whose values have names, else none.
void prepare_menu(window_record* w, busper_view& v) {
    // The tree menu is set first, so that each early return below leaves the window with a valid
    // menu and none points at value tables while they are being rebuilt.
    w->local_menu = &trees_local_menu;
    if (!v.d || v.selected < 0 || size_t(v.selected) >= v.d->elements.size()) return;
    const busper_element& e = v.d->elements[size_t(v.selected)];
    if (e.kind != bpk_bit || e.group < 0) return;
    constexpr size_t values_max = 64, label_max = 49;
    v.value_labels.clear();
    std::vector<uint32_t> values;
    for (size_t i = 0; i < e.names.size() && i < values_max; ++i) {
        const std::string& t = e.names[i];
        const size_t last = t.find_last_not_of(' ');
        // A blank name gives no entry, but the others keep their index as value: "Off", " ", "On"
        // give entries for 0 and 2.
        if (last == std::string::npos) continue;
        std::string label;
        for (size_t k = 0; k <= last && label.size() < label_max; ++k) {
            // An ampersand, or a bracket in first place, is doubled. This can bring a label of 48
            // characters to 50, which is why it is cut to the maximum afterwards.
            if (t[k] == '&' || (k == 0 && t[k] == '[')) label += t[k];
            label += t[k];
        }
        v.value_labels.push_back(label.substr(0, label_max));
        values.push_back(uint32_t(i));
    }
    if (values.empty()) return;
    v.value_records.clear();
    v.value_records.push_back(cmd_header());
    // Records are made only once all labels are in place: a growing vector moves its strings, and
    // a pointer taken earlier from c_str could then dangle.
    for (size_t i = 0; i < values.size(); ++i)
        v.value_records.push_back(cmd_menu(v.value_labels[i].c_str(), "", value_entry).param(values[i]));
    v.value_records.push_back(cmd_end());
    v.values_locked = v.d->groups[size_t(e.group)].read_only;
    v.current_value = field_value_now(*v.d, e);
    // data() is taken after the last push_back for the same reason, since adding a record later
    // could move the array.
    v.value_menu = {{v.value_records.data(), value_state}, {}, nullptr};
    w->local_menu = &v.value_menu;
}

// The slot is cleared before the view is deleted, so view_of gives null to anything that still
// asks for this window's view.
void on_close(window_record* w) {
    busper_view* v = view_of(w);
    if (!v) return;
    *static_cast<busper_view**>(w->priv) = nullptr;
    delete v;
}

// Compiles or reuses a description and opens a window on it. Without a source the window follows
// the current description; the default file's result is installed first and then followed; a named
// file or a block belongs to this window alone and leaves the current one unchanged.
void busper_cmd(const cmd_call&) {
    g_busper_window.search.clear();
    g_busper_window.pending.reset();
    // Once a description is installed, a call without a file name shows that one instead of
    // compiling the default file again.
    const int kind = g_busper_window.current ? prog_kind_no_default_a : prog_kind_default_file;
    // The compile leaves the interpreter in its checking mode: ask first.
    const bool executing = interp().execute_mode != exec_preview;
    const int r = prog_compile_source(kind, busper_default_file, busper_editor, compile, nullptr, 0, read_options);
    // In preview the arguments have been parsed and checked, but no window opens and nothing is
    // installed.
    if (!executing) return;
    auto v = std::make_unique<busper_view>();
    switch (r) {
    case prog_nothing:
        v->follows = true;
        break;
    case prog_from_default:
        g_busper_window.current = std::move(g_busper_window.pending);
        v->follows = true;
        break;
    case prog_from_file:
    case prog_from_block: v->d = std::move(g_busper_window.pending); break;
    default: break;
    }
    // Tree states are stored in the description's lines and busper_tree_set below changes them, so
    // the window works on a copy and the installed description keeps its own.
    if (v->follows && g_busper_window.current)
        v->d = std::make_shared<bus_register_description>(*g_busper_window.current);
    if (v->d && !g_busper_window.search.empty()) {
        const int line = busper_find_tree(*v->d, g_busper_window.search);
        if (line >= 0) {
            busper_tree_set(*v->d, line, false);
            v->first_line = line;
        }
    }
    // The private area holds just the pointer. The view is released to it only after the window
    // exists; if opening fails, the unique_ptr frees the view.
    window_record* w = win_open(wo_text8, 0, 0, 0, 0, sizeof(busper_view*));
    if (!w) return;
    *static_cast<busper_view**>(w->priv) = v.release();
    w->on_draw = draw;
    w->on_window_event = event;
    w->on_close = on_close;
    w->local_menu = &trees_local_menu;
    draw(w);
    win_output_done();
}

void busperp_cmd(const cmd_call&) { edit_open_window(busper_editor); }

constexpr command_record busper_table[] = {
    cmd_command("BUSPER", busper_cmd).no_softkey(),
    cmd_command("BUSPERP", busperp_cmd).no_softkey(),
    cmd_end(),
};

}  // namespace

const command_record* busper_command_table() { return busper_table; }

// Open windows hold their own descriptions and stay usable. A following window keeps its last
// copy, since draw replaces it only while there is a current one.
void busper_reset() { g_busper_window = busper_windows{}; }

std::shared_ptr<bus_register_description>& busper_current() { return g_busper_window.current; }

const char* busper_order_text(int order) { return order == bpo_le ? "%LE " : order == bpo_be ? "%BE " : ""; }

// Address of a group's first byte. With a start of 0x10 and a base 0 at offset 0xE0000000, a
// reference gives 0xE0000010 in the cycle of the base.
zembal_address busper_group_address(const bus_register_description& d, const busper_group& g) {
    if (!g.base_ref) return {g.start, g.cycle};
    // Only a reference to base 0 is resolved: its offset added, its cycle taken.
    if (g.cycle == 0 && !d.bases.empty()) return {g.start + d.bases[0].address.offset, d.bases[0].address.cycle};
    // Any other reference stays unresolved: the plain start with cycle 0.
    return {g.start, 0};
}

// Joins the bytes of the whole access unit; picking out the bits lo to hi is left to the caller.
// Bytes 12 34 give 0x1234 in big-endian order and 0x3412 otherwise.
uint32_t busper_field_value(const busper_element& e, const busper_group& g, const uint8_t* bytes) {
    if (e.offset >= g.length) return 0;
    // A unit reaching past the end of the group is built from the bytes that are there, so the
    // buffer, which is as long as the group, is not overrun.
    const int n = std::min<int>(e.access, int(g.length - e.offset));
    uint32_t v = 0;
    const bool big = g.byte_order == bpo_be;
    for (int i = 0; i < n; ++i) {
        const uint8_t b = bytes[e.offset + uint32_t(i)];
        v = big ? (v << 8) | b : v | (uint32_t(b) << (8 * i));
    }
    return v;
}

std::string busper_field_text(const busper_element& e, const busper_group& g, const uint8_t* bytes) {
    char text[32];
    const uint32_t word = busper_field_value(e, g, bytes);
    switch (e.kind) {
    case bpk_value:
        if (e.hidden) return std::string(size_t(e.access * 2), 'X');
        std::snprintf(text, sizeof text, "%0*X", e.access * 2, word);
        return text;
    case bpk_hexmask: {
        const uint32_t bits = uint32_t(e.hi - e.lo + 1);
        const uint32_t mask = bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
        // The bits are moved down, scaled and offset. Word 0x1234 with lo 4, hi 11, mult 4 and add
        // 0 gives 0x23 and then 0x8C; with an access of 2 the last four of the eight digits
        // remain, "008C".
        const uint32_t v = ((word >> e.lo) & mask) * e.mult + e.add;
        std::snprintf(text, sizeof text, "%08X", v);
        return std::string(text + 8 - e.access * 2);
    }
    case bpk_bit: {
        const uint32_t bits = uint32_t(e.hi - e.lo + 1);
        const uint32_t mask = bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
        const uint32_t v = (word >> e.lo) & mask;
        // A missing or blank name falls back to the number, right-aligned in the slot: 5 in a slot
        // of five columns is "  0x5", in one of two columns "?".
        if (v < e.names.size() && e.names[v].find_first_not_of(' ') != std::string::npos) return e.names[v];
        std::snprintf(text, sizeof text, "0x%X", v);
        std::string s = text;
        if (int(s.size()) > e.slot) return "?";
        return std::string(size_t(e.slot) - s.size(), ' ') + s;
    }
    default: return e.text;
    }
}

// Builds a read-modify-write command whose read runs when the command does. For v 2 in bits 4 to 5
// the data is (read&0xFFFFFFCF)|((0x20)&0x30), which keeps the other bits. A write-only group
// cannot be read back, so its other bits are written as 0. An element without a group makes at()
// throw.
std::string busper_bitfield_command(const bus_register_description& d, const busper_element& e, uint32_t v,
                                    bool increment) {
    const busper_group& g = d.groups.at(size_t(e.group));
    zembal_address a = busper_group_address(d, g);
    a.offset += e.offset;
    const std::string A = zembal_format_address(a);
    // The first two characters of the formatted address become part of the read function's name,
    // so this depends on that format.
    const std::string cc = A.substr(0, 2);
    const uint32_t m = field_mask(e);
    const std::string f = e.access == 4 ? "DWORD" : "READ";
    const std::string read = "BUS_" + cc + f + "(" + hex(a.offset) + ")";
    std::string c = "BUSSET " + A + " " + width_tag(e.access) + busper_order_text(g.byte_order);
    c += g.write_only ? "((" : "(" + read + "&" + hex(~m) + ")|((";
    // The addition works on the unshifted word, and the mask drops the carry: a two-bit field at 3
    // goes back to 0 without touching its neighbour. In a write-only group the field is simply
    // written as v.
    if (increment && !g.write_only) c += read + "+";
    c += hex(v << e.lo) + ")&" + hex(m) + ")";
    return c;
}

// Callers run the returned command themselves, but the OUT item is written in here, before the
// return, so that it precedes the command.
std::string busper_double_click(bus_register_description& d, int index) {
    if (index < 0 || index >= int(d.elements.size())) return {};
    const busper_element& e = d.elements[size_t(index)];
    const busper_group* g = e.group >= 0 ? &d.groups[size_t(e.group)] : nullptr;
    zembal_address a{};
    if (g) {
        a = busper_group_address(d, *g);
        a.offset += e.offset;
    }
    // The group's OUT goes first, with its second item when it has one.
    auto out_first = [&] {
        if (!g || !g->out || g->out_data.empty()) return;
        zembal_address out{g->out_offset, g->out_base_ref ? 0u : g->out_cycle};
        // The same rule for base references as in busper_group_address: only base 0 is resolved,
        // others get cycle 0.
        if (g->out_base_ref && g->out_cycle == 0 && !d.bases.empty()) {
            out.offset += d.bases[0].address.offset;
            out.cycle = d.bases[0].address.cycle;
        }
        const size_t w = size_t(g->out_width);
        // Two items of width 1 holding 01 02 give offset 1 and so the value 2. busper_render
        // writes from the start of the data instead, which selects the first item for reading.
        const size_t at = g->out_two && g->out_data.size() >= 2 * w ? w : 0;
        uint32_t value = 0;
        for (size_t i = 0; i < w && at + i < g->out_data.size(); ++i) value |= uint32_t(g->out_data[at + i]) << (8 * i);
        const std::string tag = w == 2 ? std::string("%W ") + busper_order_text(g->byte_order)
                                : w == 4 ? std::string("%L ") + busper_order_text(g->byte_order)
                                         : std::string("%B ");
        cmd_execute(("BUSSET " + zembal_format_address(out) + " " + tag + hex(value)).c_str());
    };
    switch (e.kind) {
    case bpk_value: {
        if (!g || g->read_only || e.hidden) return {};
        out_first();
        static constexpr const char* tags[] = {"", "", "%WORD ", "%TBYTE ", "%LONG "};
        return "BUSSET " + zembal_print_address(a) + " " + tags[std::clamp(e.access, 1, 4)] +
               busper_order_text(g->byte_order);
    }
    case bpk_bit:
        if (!g || g->read_only) return {};
        out_first();
        // Increments the field by 1, wrapping at its largest value.
        return busper_bitfield_command(d, e, 1, true);
    case bpk_in: return "D.I " + zembal_print_address(a);
    case bpk_tree:
        for (size_t l = 0; l < d.lines.size(); ++l)
            if (d.lines[l].tree_header == index) d.lines[l].closed = !d.lines[l].closed;
        return {};
    case bpk_button: return e.command;
    default: return {};
    }
}

bool busper_line_hidden(const bus_register_description& d, int line) {
    for (int h = 0; h < line; ++h) {
        const busper_line& l = d.lines[size_t(h)];
        if (l.tree_header >= 0 && l.closed && line > h && line <= h + l.tree_lines) return true;
    }
    return false;
}

void busper_tree_set(bus_register_description& d, int line, bool closed) {
    if (line < 0 || line >= int(d.lines.size()) || d.lines[size_t(line)].tree_header < 0) return;
    d.lines[size_t(line)].closed = closed;
}

void busper_trees_all(bus_register_description& d, bool closed) {
    for (busper_line& l : d.lines)
        if (l.tree_header >= 0) l.closed = closed;
}

// The exact pass covers all lines before the second begins, so an exact title further down wins
// over an earlier one that only contains the text. An empty text would match the first tree;
// busper_cmd does not search for one.
int busper_find_tree(const bus_register_description& d, const std::string& text) {
    auto upper = [](std::string s) {
        for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
        return s;
    };
    for (size_t i = 0; i < d.lines.size(); ++i)
        if (d.lines[i].tree_header >= 0 && d.elements[size_t(d.lines[i].tree_header)].text == text) return int(i);
    for (size_t i = 0; i < d.lines.size(); ++i)
        if (d.lines[i].tree_header >= 0 &&
            upper(d.elements[size_t(d.lines[i].tree_header)].text).find(upper(text)) != std::string::npos)
            return int(i);
    return -1;
}

std::vector<std::string> busper_render(const bus_register_description& d) {
    // Each group's bytes, read once (after its OUT item).
    std::vector<std::vector<uint8_t>> data(d.groups.size());
    // All groups are handled in order, also those whose lines are hidden in closed trees. Each OUT
    // item is written directly before its own group is read, because it may select what the read
    // returns.
    for (size_t i = 0; i < d.groups.size(); ++i) {
        const busper_group& g = d.groups[i];
        // Write-only groups are not read, so their fields are shown from these zeros.
        data[i].assign(g.length, 0);
        if (g.out && !g.out_data.empty()) {
            zembal_address out{g.out_offset, g.out_cycle};
            if (g.out_base_ref) {
                out.cycle = 0;
                if (g.out_cycle == 0 && !d.bases.empty()) {
                    out.offset += d.bases[0].address.offset;
                    out.cycle = d.bases[0].address.cycle;
                }
            }
            // At most one item is written here, even if the data holds a second one for the double
            // click.
            zembal_write(out, g.out_data.data(), uint32_t(std::min<size_t>(size_t(g.out_width), g.out_data.size())),
                         g.out_width);
        }
        if (!g.write_only) zembal_read(busper_group_address(d, g), data[i].data(), g.length, g.width);
    }
    std::vector<std::string> lines;
    for (size_t l = 0; l < d.lines.size(); ++l) {
        if (busper_line_hidden(d, int(l))) continue;
        std::string text;
        for (const busper_element& e : d.elements) {
            if (e.line != int(l)) continue;
            std::string shown;
            if (e.kind == bpk_tree) shown = (d.lines[l].closed ? "+ " : "- ") + e.text;
            else if (e.kind == bpk_button) shown = "[" + e.text + "]";
            else if (e.group >= 0 && (e.kind == bpk_value || e.kind == bpk_bit || e.kind == bpk_hexmask))
                shown = busper_field_text(e, d.groups[size_t(e.group)], data[size_t(e.group)].data());
            else shown = e.text;
            const int indent = d.lines[l].depth * 2;
            // Lines are at most a screen's width of text wide.
            const size_t at = size_t(std::clamp(e.column + indent, 0, 1024));
            // The padding makes sure that at lies within the text; otherwise the subtraction below
            // would wrap and replace would throw.
            if (text.size() < at) text.resize(at, ' ');
            // Later elements overwrite earlier ones and may lengthen the line: "xyz" at 4 in
            // "ABCDEF" gives "ABCDxyz".
            text.replace(at, std::min(shown.size(), text.size() - at), shown);
        }
        while (!text.empty() && text.back() == ' ') text.pop_back();
        // Blank lines are kept as well, so that the row numbers agree with the list made in draw.
        lines.push_back(text);
    }
    return lines;
}

}  // namespace ksx
