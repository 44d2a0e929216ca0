/*
 * Parses the APU command lines and turns them into calls on the one unit that `apu_system_unit`
 * returns. A handler reads its arguments first, then calls `args_end`, and goes on to act only
 * when that is not a preview, so nothing reaches the unit while a line is merely being parsed. The
 * breakpoint list window and the pop-up menu mostly take the same road: they print an address,
 * build a command line around it and have that executed. They share the unit's tracked address,
 * which a click or `apu_track_address` sets and the menu entries use.
 */
#include "cpuviews/apu/apu_commands.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "cli/args.h"
#include "cli/args_words.h"
#include "cli/interp.h"
#include "cli/window_command.h"
#include "core/message.h"
#include "cpuviews/per_window.h"
#include "debug/argument_reader.h"
#include "debug/debugger_device.h"
#include "debug/data_values.h"
#include "debug/debugger_state.h"
#include "debug/emu_errors.h"
#include "expr/arg_values.h"
#include "expr/evaluator.h"
#include "debug/address_classes.h"
#include "screen/local_menu.h"
#include "screen/win_output.h"
#include "screen/window.h"
#include "screen/window_marks.h"
#include "screen/window_ops.h"
#include "screen/window_refresh.h"

namespace ksx {

// The unit is built on the first call and the same object is returned from then on, so callers may
// keep the reference.
apu_unit& apu_system_unit() {
    static apu_unit u;
    return u;
}

namespace {

constexpr uint32_t label_attribute = 0x7E00;
// Bounds the expressions behind the first word; with that word in front, an argument list holds at
// most 256 texts.
constexpr int apu_max_expressions = 255;
constexpr int apu_symbol_column = 60;

// A refused run comes back with code 1 and a message key, for example when the unit is already
// running, so the key has to be tested apart from the code. A code other than 1 is the error
// number to raise.
void check(debugger_state& d, const apu_run_result& r) {
    if (r.key) raise_message(r.key);
    if (r.code != 1) emu_raise_error(d, r.code);
}

void check(debugger_state& d, int code) {
    if (code != 1) emu_raise_error(d, code);
}

// Cuts blanks, tabs and commas at the end but only blanks and tabs at the front, so " 0x10, "
// gives "0x10". The comma belongs to the source text because the parser's scan position may
// already be past the separator. An input of nothing but blanks gives an empty string.
std::string trimmed(const char* begin, const char* end) {
    while (end > begin && (end[-1] == ' ' || end[-1] == '\t' || end[-1] == ',')) --end;
    while (begin < end && (*begin == ' ' || *begin == '\t')) ++begin;
    return std::string(begin, size_t(end - begin));
}

// The expressions behind the first word: addresses give their offset,
// numbers their value, strings 0; the texts are cut at the next
// argument's start.
void read_expressions(debugger_state& d, apu_arguments& a) {
    interp_state& s = interp();
    for (int i = 0; i < apu_max_expressions; ++i) {
        skip_blanks();
        // The start is taken after the blanks and before parsing, since `parse_argument` moves
        // `s.scan` on; the two positions frame the argument's source text.
        const int start = s.scan;
        const uint32_t type = parse_argument(d, tm_address | tm_int | tm_string | tm_empty);
        // An empty argument ends the list, so the loop normally stops here and not at its upper
        // bound.
        if (type == tm_empty || type == 0) break;
        const expr_result& r = par_result();
        uint64_t value = 0;
        if (type == tm_address)
            value = r.value.adr.offset;
        else if (type & tm_int)
            value = uint64_t(r.value.i);
        a.add(trimmed(s.buffer + start, s.buffer + s.scan), value);
    }
}

// An address or range in units of the unit's class, as byte offsets.
struct apu_place {
    bool present = false;
    bool range = false;
    address_value start{}, end{};
};

apu_place read_place(debugger_state& d, const apu_unit& u, uint32_t default_class) {
    // The result is returned with `present` false, which lets Data.Set take its continuing address
    // while the format prefix stays unread for the value list.
    apu_place p;
    // A data list's format prefix: no address given.
    if (skip_blanks() == '%') return p;
    const uint32_t type = parse_argument(d, tm_addressrange | tm_address | tm_int | tm_empty | arg_slash_ends);
    const expr_result& r = par_result();
    if (type == tm_addressrange) {
        p.start = r.value.adrr.elemente[0];
        p.end = r.value.adrr.elemente[1];
        p.range = true;
    } else if (type == tm_address) {
        p.start = p.end = r.value.adr;
    } else if (type & tm_int) {
        // A plain number has no class of its own, so its mode stays 0 and is filled in from the
        // default below; only the low 32 bits count.
        p.start.offset = p.end.offset = uint32_t(r.value.i);
    } else {
        return p;
    }
    p.present = true;
    // The start falls back to the command's default class and the end to the start's class, so
    // both ends carry a class before the unit size is looked up.
    if (!p.start.mode) p.start.mode = default_class;
    if (!p.end.mode) p.end.mode = p.start.mode;
    // SPR and DCR classes count registers of four bytes.
    const uint32_t space = p.start.mode >> 24 & 0x3F;
    if (space == 0x04 || space == 0x06) {
        p.start.offset /= 4;
        p.end.offset /= 4;
    }
    const uint32_t unit = uint32_t(apu_class_unit_size(u, p.start.mode));
    p.start.offset *= unit;
    // The end is inclusive, so a range reaches the last byte of its last unit. With a unit size of
    // 4, the range 10 to 1F (hex) starts at 4 * 0x10 = 0x40 and ends at 4 * 0x20 - 1 = 0x7F. A
    // single address keeps end equal to start, which is how `apu_breakpoint_add` tells it from a
    // range.
    p.end.offset = p.range ? unit * (p.end.offset + 1) - 1 : p.start.offset;
    return p;
}

// --- the group's commands ---------------------------------------------------------

void text_command(const cmd_call& call) {
    debugger_state& d = debugger_for_call(call);
    apu_unit& u = apu_system_unit();
    interp_state& s = interp();
    skip_blanks();
    // Remembered before the word is read, because the library gets the whole command text as typed
    // as well as the separate arguments.
    const int text_start = s.scan;
    std::string word;
    args_word_into("  <cmd>  ", word, 0x8000 | 255, nullptr);
    apu_arguments a;
    a.command_text = trimmed(s.buffer + text_start, s.buffer + std::strlen(s.buffer));
    // The first word is argument 0 with value 0; the expressions follow it from index 1.
    a.add(word, 0);
    if (!word.empty()) read_expressions(d, a);
    if (args_end() == exec_preview || word.empty()) return;
    apu_request r{};
    // The request only points into `a`, so `a` must stay alive and unchanged until `apu_command`
    // has returned.
    apu_fill_arguments(r, APU_REQ_COMMAND, nullptr, a);
    check(d, apu_command(u, r));
}

void load_command(const cmd_call& call) {
    debugger_state& d = debugger_for_call(call);
    apu_unit& u = apu_system_unit();
    interp_state& s = interp();
    skip_blanks();
    const int text_start = s.scan;
    std::string file;
    args_word_into(" <file> ", file, 0x8000 | 255, nullptr);
    // Only the file name proper loses its quotes; `command_text` keeps them. The size test keeps a
    // lone quote character from being taken as both ends.
    if (file.size() >= 2 && file.front() == '"' && file.back() == '"') file = file.substr(1, file.size() - 2);
    apu_arguments a;
    a.command_text = trimmed(s.buffer + text_start, s.buffer + std::strlen(s.buffer));
    a.add(file, 0);
    if (!file.empty()) read_expressions(d, a);
    if (args_end() == exec_preview || file.empty()) return;
    // The old library goes first: its unload entry has to run while it is still registered, and
    // the new one fills the same entry slots while it loads. Coming after the preview and
    // empty-name tests, this leaves the present library alone when no load follows.
    apu_library_unload(u);
    apu_request r{};
    apu_fill_arguments(r, APU_REQ_LOAD, file.c_str(), a);
    // The previous library is already gone here, so a failed load leaves the unit with none.
    if (!apu_load_library(u, file.c_str(), r)) raise_abort();
    // A library without a state entry leaves this value standing, as the query then changes
    // nothing; one with a state entry gets it as the starting value and may replace it.
    u.state = apu_stopped;
    apu_query_state(u);
}

void apu_reset_command(const cmd_call&) {
    if (args_end() == exec_preview) return;
    apu_reset(apu_system_unit());
}

void apu_view_command(const cmd_call& call) {
    if (args_end() == exec_preview) return;
    per_view_open(int(call.rec.value), call.rec.value == per_variant_apu ? "perapu.per" : "perapureg.per");
}

void apu_step_command(const cmd_call& call) {
    debugger_state& d = debugger_for_call(call);
    if (args_end() == exec_preview) return;
    check(d, apu_step(apu_system_unit()));
}

void apu_go_command(const cmd_call& call) {
    debugger_state& d = debugger_for_call(call);
    apu_unit& u = apu_system_unit();
    const apu_place p = read_place(d, u, apu_program_class);
    if (args_end() == exec_preview) return;
    // Without an address the null pointer means a plain run; with one, `apu_go` sets a temporary
    // breakpoint there first.
    check(d, apu_go(u, p.present ? &p.start : nullptr));
}

// Break (direct, parameter 0x10000: temporary) and Break.Set (0).
void break_command(const cmd_call& call) {
    debugger_state& d = debugger_for_call(call);
    apu_unit& u = apu_system_unit();
    const apu_place p = read_place(d, u, apu_program_class);
    if (args_end() == exec_preview) return;
    if (p.present) {
        // The row's parameter becomes the breakpoint's options, so the direct form makes a
        // temporary one and SET a lasting one. The new record is not in the unit's memory until
        // the commit below.
        apu_breakpoint_add(u, p.start, p.end, call.rec.value);
        check(d, apu_breakpoints_commit(u));
        return;
    }
    // Without an address only the direct form acts, by stopping the unit; Break.Set then does
    // nothing.
    if (call.rec.value & apu_bp_temporary) check(d, apu_break_now(u));
}

void break_delete_command(const cmd_call& call) {
    debugger_state& d = debugger_for_call(call);
    apu_unit& u = apu_system_unit();
    const apu_place p = read_place(d, u, apu_program_class);
    if (args_end() == exec_preview) return;
    // Breakpoints that overlap the given place are deleted; with no address the span covers all
    // 32-bit offsets.
    if (p.present)
        check(d, apu_breakpoints_delete(u, p.start.offset, p.end.offset));
    else
        check(d, apu_breakpoints_delete(u, 0, 0xFFFFFFFFu));
}

void break_init_command(const cmd_call& call) {
    debugger_state& d = debugger_for_call(call);
    if (args_end() == exec_preview) return;
    // The last argument limits the deletion to temporary breakpoints, so the lasting ones survive.
    check(d, apu_breakpoints_delete(apu_system_unit(), 0, 0xFFFFFFFFu, true));
}

void break_reset_command(const cmd_call&) {
    if (args_end() == exec_preview) return;
    // Drops the records without writing any saved code back to the unit, whereas the delete
    // commands restore it.
    apu_breakpoints_forget(apu_system_unit());
}

// --- the breakpoint list window ---------------------------------------------------

constexpr window_cell attr_header = 0x200CC00;

// The selected breakpoint, by its start (the list is sorted afresh on
// every commit).
struct list_window_state {
    bool selected = false;
    address_value start{};
};

std::vector<const apu_breakpoint*> listed() { return apu_breakpoint_list(apu_system_unit()); }

// Finds the selection by start offset and class, and gives -1 once that breakpoint has been
// deleted. Of two breakpoints with the same start, the first in list order is taken.
int selected_line(const list_window_state& s, const std::vector<const apu_breakpoint*>& l) {
    if (!s.selected) return -1;
    for (size_t i = 0; i < l.size(); ++i)
        if (l[i]->start.offset == s.start.offset && l[i]->start.mode == s.start.mode) return int(i);
    return -1;
}

// The pointer leads into the unit's own records, so it must not be used after a breakpoint has
// been added or deleted.
const apu_breakpoint* selected_breakpoint(window_record* w) {
    auto* s = w ? static_cast<list_window_state*>(w->priv) : nullptr;
    if (!s) return nullptr;
    const std::vector<const apu_breakpoint*> l = listed();
    const int i = selected_line(*s, l);
    return i < 0 ? nullptr : l[size_t(i)];
}

int list_window_draw(window_record* w) {
    apu_unit& u = apu_system_unit();
    auto* s = static_cast<list_window_state*>(w->priv);
    // The lines come from the same sorted list as `listed`, so line i on the screen is entry i
    // there; the click and the cursor rely on this.
    const std::vector<std::string> lines = apu_breakpoint_list_lines(u, u.host.find_symbol);
    const std::string header = apu_breakpoint_list_header();
    win_select_region(region_whole);
    out_attribute(attr_header);
    out_position(0, 0);
    out_text(header.data(), int(header.size()));
    win_clear_to_eol(attr_header | ' ');
    win_select_region(region_scroll_all);
    int width = int(header.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        out_position(0, int(i));
        out_attribute(0);
        out_text(lines[i].data(), int(lines[i].size()));
        win_clear_to_eol(' ');
        width = std::max(width, int(lines[i].size()));
    }
    out_attribute(0);
    // Clears from the line after the last breakpoint, so rows of deleted ones do not stay on the
    // screen.
    out_position(0, int(lines.size()));
    win_clear_to_region_bottom();
    w->content_width = std::max(width, 40);
    w->content_height = int(lines.size());
    // The selection is looked up again at each draw, because a commit may have moved it to another
    // line or removed it.
    const int line = s ? selected_line(*s, listed()) : -1;
    if (line >= 0) win_set_cursor(w, 0, w->content_width - 1, line);
    else win_clear_cursor(w);
    return 1;
}

void list_window_status(window_record* w) {
    if (const apu_breakpoint* b = selected_breakpoint(w)) {
        apu_unit& u = apu_system_unit();
        const std::string t = apu_breakpoint_status_text(u, *b, u.host.find_symbol);
        out_text(t.data(), int(t.size()));
    }
}

int list_window_event(window_record* w, int code) {
    auto* s = static_cast<list_window_state*>(w->priv);
    if (!s) return 0;
    apu_unit& u = apu_system_unit();
    if (code == 1) {
        windows().current = w;
        return 1;
    }
    if (code == 2) {
        // A click selects the line and tracks its address.
        const std::vector<const apu_breakpoint*> l = listed();
        const int line = mouse().line - w->view.fixed_lines_shown + w->view.scroll_line;
        s->selected = line >= 0 && line < int(l.size());
        if (s->selected) {
            s->start = l[size_t(line)]->start;
            u.tracked = s->start;
            u.tracked_valid = true;
        }
        w->update_flags |= wu_redraw;
        return 1;
    }
    const apu_breakpoint* b = selected_breakpoint(w);
    if (!b) return 0;
    // Copied, and printed to text, before a command runs, since the delete command empties the
    // record that `b` points to.
    const address_value start = b->start;
    const std::string at = apu_print_address(u, start);
    switch (code) {
    case 4: cmd_execute_in_window_device(("APU.List " + at).c_str()); return 1;
    case 16:
    case 18:
        if (apu_breakpoint_at(u, uint32_t(start.offset))) cmd_execute_in_window_device(("APU.B.D " + at).c_str());
        return 1;
    case 100:
        // The tracking windows follow the breakpoint's address.
        if (debugger_state* d = debugger_of(debugger_device())) remember_track_address(d->addresses, start);
        return 1;
    default: return 0;
    }
}

constexpr command_record list_menu_table[] = {
    cmd_header(),
    menu_command("[:removeall]Delete All", "apu.b.d"),
    menu_command("[:init]Init", "apu.b.i"),
    cmd_end(),
};

constinit const local_menu_tables list_local_menu{{list_menu_table, local_menu_declared_state}, {}, nullptr};

void break_list_command(const cmd_call&) {
    if (args_end() == exec_preview) return;
    window_record* w = win_open(wo_reuse | wo_text8, 0, 1, 0, 1, sizeof(list_window_state));
    if (!w) return;
    // Each run of the command sets up the state afresh in the window's private area, so the list
    // opens with nothing selected. The size asked for in `win_open` has to match this type.
    new (w->priv) list_window_state;
    w->on_draw = list_window_draw;
    w->on_window_event = list_window_event;
    w->on_status_text = list_window_status;
    w->local_menu = &list_local_menu;
    list_window_draw(w);
    win_output_done();
}

// --- Data.Set ---------------------------------------------------------------------

void data_set_command(const cmd_call& call) {
    debugger_state& d = debugger_for_call(call);
    apu_unit& u = apu_system_unit();
    apu_place p = read_place(d, u, apu_data_class);
    if (!p.present) {
        // Without an address the values go on where the last Data.Set ended. A mode of 0 means
        // there is no earlier class to go by, so the data class is used.
        p.start = p.end = u.next_set;
        if (!p.start.mode) p.start.mode = p.end.mode = apu_data_class;
    }
    auto buf = std::make_unique<data_value_buffer>();
    // Bit masks are accepted only for a single address, because only that branch reads memory to
    // merge with; a range is filled with a plain repeated pattern.
    parse_data_value_list(d, *buf, p.start, p.range ? dlf_slash_ends : dlf_slash_ends | dlf_bitmasks);
    if (args_end() == exec_preview) return;
    const uint32_t n = buf->length;
    if (n == 0) return;
    if (!p.range) {
        if (buf->masked) {
            // The bits the list leaves open keep their present value.
            std::vector<uint8_t> present(n);
            check(d, apu_read_memory(u, p.start, n, 0, present.data()));
            // With data 0x05, mask 0x0F and 0xA3 in memory, the byte becomes 0x05 | 0xA0 = 0xA5.
            for (uint32_t i = 0; i < n; ++i)
                buf->data[i] = uint8_t((buf->data[i] & buf->mask[i]) | (present[i] & ~buf->mask[i]));
        }
        check(d, apu_write_memory(u, p.start, n, 0, buf->data));
        // The following Data.Set starts behind the last byte written: four bytes at 0x100 leave
        // 0x104. It moves only after a successful write, since `check` raises an error otherwise.
        u.next_set = p.start;
        u.next_set.offset = p.start.offset + n;
    } else {
        check(d, apu_fill_memory(u, p.start, p.end.offset, n, 0, buf->data));
        u.next_set = p.start;
        // The end offset is inclusive, so the next free byte is one further.
        u.next_set.offset = p.end.offset + 1;
    }
    u.next_set_valid = true;
}

// The two forms that share `break_command` differ only in the parameter, which the handler reads
// as `call.rec.value`.
constexpr command_record break_rows[] = {
    cmd_header(),
    cmd_command({"", "DIRECT"}, break_command, "emu:apu.b.").param(apu_bp_temporary),
    cmd_command({"S", "SET"}, break_command, "emu:apu.b.s").param(0),
    cmd_command({"D", "DELETE"}, break_delete_command, "emu:apu.b.d"),
    cmd_command({"L", "LIST"}, break_list_command, "emu:apu.b.l"),
    cmd_command({"I", "INIT"}, break_init_command, "emu:apu.b.i"),
    cmd_command({"RES", "RESET"}, break_reset_command, "emu:apu.b.res"),
    cmd_end(),
};

constexpr command_record register_rows[] = {
    cmd_header(),
    cmd_command({"", "VIEW"}, apu_view_command, "emu:apu.r.").param(per_variant_apu_register),
    cmd_command({"S", "SET"}, apu_view_command, "emu:apu.r.s").param(per_variant_apu_register).starts_locked(),
    cmd_end(),
};

}  // namespace

std::string apu_breakpoint_list_header() {
    std::string h = "address";
    h.resize(size_t(apu_address_column), ' ');
    return h + "types  ";
}

// The symbolic text arrives padded to its full column, so the padding is taken off; when no symbol
// is found, the bare address remains.
std::string apu_address_status_text(apu_unit& u, const address_value& a, const apu_symbol_finder& find) {
    std::string t = apu_print_address(u, a);
    std::string symbol = apu_print_address_symbolic(u, a, apu_symbol_column, find);
    while (!symbol.empty() && symbol.back() == ' ') symbol.pop_back();
    if (!symbol.empty()) t += "  " + symbol;
    return t;
}

std::string apu_breakpoint_status_text(apu_unit& u, const apu_breakpoint& b, const apu_symbol_finder& find) {
    return apu_address_status_text(u, b.start, find);
}

std::vector<std::string> apu_breakpoint_list_lines(apu_unit& u, const apu_symbol_finder& find) {
    std::vector<std::string> out;
    for (const apu_breakpoint* b : apu_breakpoint_list(u)) {
        // A range such as "P:00000010--P:0000001F" takes 22 characters and a single address 10;
        // both are padded to 23, so the columns after them line up.
        std::string line = b->range ? apu_print_range(u, b->start, b->end.offset) : apu_print_address(u, b->start);
        // The address column is as wide as a range and a blank.
        line.resize(std::max(line.size() + 1, size_t(apu_address_column)), ' ');
        // The kind texts are all six characters wide to keep the type mark and symbol in their
        // columns.
        switch (b->flags & apu_bp_kind_mask) {
            case apu_bp_kind_soft: line += " SOFT "; break;
            case apu_bp_kind_onchip: line += "Onchip"; break;
            case apu_bp_kind_error: line += "ERROR "; break;
            default: line += "XXXXXX";
        }
        line += " ";
        line += (b->type & apu_bp_program) ? "P" : " ";
        line += " ";
        // The blanks that pad the symbol are cut again below, since the window takes its content
        // width from the longest line.
        line += apu_print_address_symbolic(u, b->start, apu_symbol_column, find);
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out.push_back(line);
    }
    return out;
}

// While the unit runs, the command sets a temporary breakpoint at the address; in any other state
// it asks the unit to go there.
std::string apu_code_click_command(const apu_unit& u, const address_value& a) {
    return (u.state == apu_running ? "APU.B " : "APU.G ") + apu_print_address(u, a);
}

// The test is true anywhere inside a range, and deleting works by overlap, so the delete command
// removes the whole range and not one address of it.
std::string apu_toggle_breakpoint_command(const apu_unit& u, const address_value& a) {
    return (apu_breakpoint_at(u, a.offset) ? "APU.B.D " : "APU.B.S ") + apu_print_address(u, a);
}

// The caller provides room for `count` words, one for each byte offset.
void apu_breakpoint_marks(const apu_unit& u, uint32_t offset, uint32_t count, uint32_t* words) {
    for (uint32_t i = 0; i < count; ++i) {
        const apu_breakpoint* b = apu_breakpoint_at(u, offset + i);
        words[i] = b && (b->type & apu_bp_program) ? 0x10001u : 0u;
    }
}

void apu_breakpoint_cell(int count, const uint32_t* words, char* cell) {
    bool program = false;
    for (int i = 0; i < count; ++i) program = program || (words[i] & 1);
    // Copies exactly ten characters and no terminating zero, so the cell needs ten bytes and its
    // owner ends the string.
    std::memcpy(cell, program ? "         P" : "          ", 10);
}

std::string apu_go_till_command(const apu_unit& u, const address_value& a) {
    // A breakpoint that covers the address will stop the unit anyway, so no temporary one is asked
    // for.
    if (apu_breakpoint_at(u, uint32_t(a.offset))) return "APU.G";
    return "APU.G " + apu_print_address(u, a);
}

std::string apu_set_pc_command(const apu_unit& u, const address_value& a) {
    return "APU.R.S PC " + apu_print_address(u, a);
}

void apu_track_address(const address_value& a) {
    apu_unit& u = apu_system_unit();
    u.tracked = a;
    u.tracked_valid = true;
}

namespace {

enum apu_popup_entry : uint32_t { ape_go_till, ape_breakpoint, ape_set_pc };

// The entries run with the window's device prompt on the tracked address.
void apu_popup_run(const cmd_call& call) {
    const apu_unit& u = apu_system_unit();
    // The greyed menu entries already depend on this flag; the test here covers a call that comes
    // without them.
    if (!u.tracked_valid) return;
    std::string text;
    switch (call.rec.value) {
    case ape_go_till: text = apu_go_till_command(u, u.tracked); break;
    case ape_breakpoint: text = apu_toggle_breakpoint_command(u, u.tracked); break;
    default: text = apu_set_pc_command(u, u.tracked); break;
    }
    win_mark_all_changed();
    cmd_execute_in_window_device(text.c_str());
}

// Greyed without a tracked address; "Breakpoint" checked while one is there.
uint32_t apu_popup_state(window_record*, const command_record& r) {
    const apu_unit& u = apu_system_unit();
    // Headers and titles go through this function too and get no state bits.
    if (r.kind() != ck_menu) return 0;
    if (!u.tracked_valid) return lm_greyed;
    const bool checked = r.value == ape_breakpoint && apu_breakpoint_at(u, uint32_t(u.tracked.offset));
    return checked ? uint32_t(lm_checked) : 0u;
}

constexpr command_record apu_popup_table[] = {
    cmd_header(),
    cmd_menu_title("APU"),
    cmd_menu("[:gotill]&Go Till Here", "", apu_popup_run).param(ape_go_till),
    cmd_menu("[:break]&Breakpoint", "", apu_popup_run).param(ape_breakpoint),
    cmd_menu("[:here]Set PC &Here", "", apu_popup_run).param(ape_set_pc),
    cmd_end(),
};

}  // namespace

constinit const local_menu_tables apu_popup_menu{{apu_popup_table, apu_popup_state}, {}, nullptr};

// Rows that share a handler tell it their variant through the parameter, as the view command reads
// it from `call.rec.value` to choose its file.
const command_record apu_command_rows[] = {
    cmd_command({"", "COMMAND"}, text_command, "emu:apu.").param(1),
    cmd_command({"V", "VIEW"}, apu_view_command, "emu:apu.v").param(per_variant_apu),
    cmd_group({"R", "REGISTER"}, register_rows, "emu:apu.r"),
    cmd_command({"S", "STEP"}, apu_step_command, "emu:apu.s"),
    cmd_command({"G", "GO"}, apu_go_command, "emu:apu.g"),
    cmd_group({"B", "BREAK"}, break_rows, "emu:apu.b"),
    cmd_command("LOAD", load_command, "emu:apu.load"),
    cmd_command({"RES", "RESET"}, apu_reset_command, "emu:apu.res"),
    cmd_end(),
};

const command_record apu_data_set_rows[] = {
    cmd_command({"S", "SET"}, data_set_command, "emu:apu.d.s"),
    cmd_end(),
};

}  // namespace ksx
