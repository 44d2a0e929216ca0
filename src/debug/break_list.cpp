/*
 * Draws a window with one text line per breakpoint and acts on the line the user picks. The
 * command stores the list kind through its options, opens the window, builds a view in the
 * window's private memory and installs the callbacks. Each draw sorts the main list if needed,
 * widens the columns in use, then formats header and lines from the same widths. The view
 * remembers the picked breakpoint by start offset, mode and options, not by pointer, so menu
 * entries, keys and the address lookup search the list again before they act. A change counter
 * kept in the view tells the prepare step when to redraw.
 */
#include "debug/break_list.h"
#include "debug/onchip_handlers.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "cli/args.h"
#include "cli/interp.h"
#include "cli/window_command.h"
#include "core/message.h"
#include "debug/address_classes.h"
#include "debug/address_menu.h"
#include "debug/argument_reader.h"
#include "debug/break_dialog.h"
#include "debug/breakpoints.h"
#include "debug/debugger_device.h"
#include "debug/debugger_state.h"
#include "debug/settings_writers.h"
#include "expr/evaluator.h"
#include "screen/local_menu.h"
#include "screen/screen_requests.h"
#include "screen/win_output.h"
#include "screen/window.h"
#include "screen/window_ops.h"

namespace ksx {
namespace {

// Line colours by kind (attribute words of the window cells).
constexpr window_cell attr_plain = 0x0000;
constexpr window_cell attr_header = 0x200CC00;
constexpr window_cell attr_disabled = 0x0300;
constexpr window_cell attr_conditional = 0x0500;
constexpr window_cell attr_action = 0x0600;
constexpr window_cell attr_no_type = 0x0700;
constexpr window_cell attr_error = 0x0900;
// Replaces the line's colour for the hit breakpoint; on a disabled one it is or-ed with
// attr_disabled, giving 0x0B00.
constexpr window_cell attr_hit = 0x0800;

// Indexed by the same column number as the view's widths, so the order must follow the blc_
// constants.
constexpr const char* column_titles[blc_count_of_columns] = {"types", "impl    ", "action", "options", "task",
                                                              "count", "data",     "condition", "cmd"};

// Prefers the debugger of the device the command runs in and falls back to the debugger device.
// With neither, an error is raised, so callers get a reference and need no null test.
debugger_state& state_of(const cmd_call& call) {
    debugger_state* d = debugger_of(call.device);
    if (!d) d = debugger_of(debugger_device());
    if (!d) raise_message("#emu_notpresent");
    return *d;
}
// For the window callbacks, which have no command call to take a device from. The result can be
// null, and they test it before use.
debugger_state* own_debugger() { return debugger_of(debugger_device()); }

// Cut to the column: one cell short and the continuation cell (29) when
// the text is longer.
std::string cut(const std::string& text, int width) {
    // Callers pass the column width less one or two separator cells, so a very narrow column can
    // arrive here as zero or negative.
    if (width <= 0) return "";
    if (int(text.size()) <= width) return text + std::string(size_t(width - int(text.size())), ' ');
    // The result has exactly `width` cells in both cases: "condition" cut to 5 becomes "cond" plus
    // the continuation cell, while "cmd" is padded with two blanks.
    return text.substr(0, size_t(width - 1)) + char(29);
}

std::string types_text(debugger_state& d, const breakpoint_record& r) {
    const uint32_t q = r.options & bpt_qualifiers;
    // Qualifiers in the options win over the type word. Only without them do the record's own
    // types and watch kinds decide the text.
    const uint32_t t = q ? q : r.types & (bpt_qualifiers | bpt_watch_kinds);
    auto data_text = [&] {
        char text[address_text_max];
        const int n = format_address(d.addresses, text, r.data_start);
        return std::string(text, size_t(n > 0 ? n : 0));
    };
    switch (t) {
    case bpt_program: return "Program";
    case bpt_read: return "Read";
    case bpt_write: return "Write";
    case bpt_read | bpt_write: return "ReadWrite";
    case bpt_register_read: return "RegisterRead " + data_text();
    case bpt_register_write: return "RegisterWrite " + data_text();
    case bpt_register_read | bpt_register_write: return "RegisterReadWrite " + data_text();
    case bpt_memory_read: return "MemoryRead " + data_text();
    case bpt_memory_write: return "MemoryWrite " + data_text();
    case bpt_memory_read | bpt_memory_write: return "MemoryReadWrite " + data_text();
    default: break;
    }
    // Mixtures without a name of their own get one cell per letter in the fixed order W, R, P.
    // Read with program gives " RP", and a record with none of the three gives three blanks.
    std::string s;
    s += (r.types & bpt_write) ? 'W' : ' ';
    s += (r.types & bpt_read) ? 'R' : ' ';
    s += (r.types & bpt_program) ? 'P' : ' ';
    return s;
}

// Each text is eight cells long, like the column title. No realisation at all means DISABLE for a
// disabled breakpoint and ERROR for an enabled one, since nothing then implements it.
std::string impl_text(const debugger_state& d, const breakpoint_record& r) {
    switch (r.state & bps_realisation) {
    case 0: return bp_disabled(r) ? "DISABLE " : "ERROR   ";
    case bps_soft: return "SOFT    ";
    case bps_onchip: return (d.backend.flags & (bf_simulator | 0x140000u)) ? "ACCESS  " : "ONCHIP  ";
    case bps_hard: return "HARD    ";
    case bps_mark: return "MARK    ";
    default: return "XXXXXXXX";
    }
}

std::string action_text(const breakpoint_record& r) {
    static constexpr struct {
        uint32_t option;
        const char* name;
    } actions[] = {
        {bpo_spot, "SPOT"},       {bpo_trace_enable, "TraceEnable"}, {bpo_trace_data, "TraceData"},
        {bpo_trace_on, "TraceON"}, {bpo_trace_off, "TraceOFF"},       {bpo_trace_trigger, "TraceTrigger"},
        {bpo_bus_trigger, "BusTrigger"}, {bpo_bus_count, "BusCount"}, {bpo_watch, "WATCH"},
    };
    // The first match wins, so the table order is a priority: a record with both the spot and the
    // watch option shows SPOT. An action also hides the markers handled below.
    for (const auto& a : actions)
        if (r.options & a.option) return a.name;
    const uint32_t m = r.types & bpt_markers;
    static constexpr const char* names[] = {"Alpha", "Beta", "Charly", "Delta", "Echo"};
    // Equality, not a bit test: the full name appears only when this is the sole marker set.
    for (int i = 0; i < 5; ++i)
        if (m == (bpt_alpha << i)) return names[i];
    if (!m) return "";
    std::string s;
    // Several markers become five cells running from Echo down to Alpha, a blank for each one not
    // set. Alpha with Charly gives "  C A".
    for (int i = 4; i >= 0; --i) s += (m & (bpt_alpha << i)) ? "EDCBA"[4 - i] : ' ';
    return s;
}

// Names are collected with a blank behind each, and the caller cuts the result. In the 16 cell
// column, Temporary with DISableHIT shows "Temporary DISa" and the continuation cell.
std::string options_text(const breakpoint_record& r) {
    std::string s;
    if (r.options & bpo_temporary) s += "Temporary ";
    if (r.options & bpo_disable_hit) s += "DISableHIT ";
    if (r.options & bpo_exclude) s += "EXclude ";
    if (r.options & bpo_nomark) s += "NOMARK ";
    return s;
}

// Records hold indexes into the text tables. A negative index, one past the end, or an entry no
// longer in use gives null, which the callers show as an empty column.
const bp_text_entry* text_of(const std::vector<bp_text_entry>& t, int32_t i) {
    return i >= 0 && size_t(i) < t.size() && t[size_t(i)].in_use ? &t[size_t(i)] : nullptr;
}

// The tests run by priority. A negative validity colours every line as an error, and a disabled
// breakpoint keeps the disabled colour even if it also has a condition or an action.
window_cell line_attribute(const debugger_state& d, const breakpoint_record& r) {
    if (d.bp.validity < 0) return attr_error;
    if (bp_disabled(r)) return attr_disabled;
    if (r.options & bpo_conditional) return attr_conditional;
    if ((r.options & 0x7C00C000u) || (r.types & bpt_markers)) return attr_action;
    if (r.types) return attr_plain;
    return attr_no_type;
}

// Options are part of the identity, so any change to them drops the selection unless the view's
// copy is changed too, as the Enable entry does.
bool same_breakpoint(const break_list_view& v, const breakpoint_record& r) {
    return v.selected && r.start.offset == v.selected_offset && r.start.mode == v.selected_mode &&
           r.options == v.selected_options;
}

// The window's current breakpoint in the list it shows (null when it is
// gone).
breakpoint_record* selected_record(debugger_state& d, const break_list_view& v) {
    breakpoint_list& l = break_list_of(d, v.kind);
    // A dirty list is not searched: its sorted pointers may not match the records. The selection
    // then counts as gone until the list has been sorted again.
    if (l.dirty || l.sorted.empty()) return nullptr;
    for (size_t i = 0; i < bp_count(l); ++i)
        if (l.sorted[i] && same_breakpoint(v, *l.sorted[i])) return l.sorted[i];
    return nullptr;
}

// Break.List's option handlers store the kind in the view being opened.
void opt_kind(const cmd_call& call) { state_of(call).device.break_list_kind = call.rec.value; }
void opt_hard(const cmd_call& call) {
    debugger_state& d = state_of(call);
    // The number is optional: an empty argument leaves n at 0, so HARD alone means the same as
    // HARD 0.
    const uint32_t type = parse_argument(d, tm_int | tm_empty | arg_slash_ends);
    int64_t n = 0;
    if (!(type & tm_empty)) n = par_result().value.i;
    if (n < 0) raise_value_too_small();
    if (n > 31) raise_value_too_large();
    // The number is folded into the kind: HARD 3 stores blk_hard + 3. The range check above limits
    // the kinds to blk_hard through blk_hard + 31.
    d.device.break_list_kind = blk_hard + uint32_t(n);
}

}  // namespace

// With none of these options the kind stays blk_main, set by the command beforehand. opt_kind
// stores the entry's parameter as it is, while opt_hard works out the kind from the number behind
// the option.
constexpr command_record break_list_options[] = {
    cmd_header(),
    cmd_final({"O", "ONCHIP"}, opt_kind, "emu:b.l").param(blk_onchip),
    cmd_final({"P", "PHYSICAL"}, opt_kind, "emu:b.l").param(blk_index),
    cmd_final("HARD", opt_hard, "emu:b.l").param(blk_hard),
    cmd_end(),
};

// The stored width carries the automatic mark beside the number of cells. A column that is
// automatic but not yet widened counts as 0, which header and lines both treat as hidden.
int break_list_width(int32_t w) { return w == blc_automatic ? 0 : int(w & 0x7FFFFFFF); }

void break_list_columns_update(break_list_view& v, uint32_t flags) {
    auto widen = [&](int column, int width) {
        // Only a column of width 0 is widened, and its automatic mark is kept. Widths already set
        // are left alone, and nothing here narrows a column again when its flag goes away.
        if (break_list_width(v.widths[column]) == 0) v.widths[column] = (v.widths[column] & blc_automatic) | width;
    };
    if (flags & bpc_actions) widen(blc_action, 13);
    if (flags & bpc_options) widen(blc_options, 16);
    if (flags & bpc_counter) widen(blc_count, 11);
    if (flags & bpc_task) widen(blc_task, 20);
    if (flags & bpc_data) widen(blc_data, 20);
    if (flags & bpc_condition) widen(blc_condition, 20);
    if (flags & bpc_command) widen(blc_cmd, 20);
}

// Returns a reference into the debugger state, not a copy. Callers use it for sorting and for the
// data conditions, whose indexes belong to this one list.
breakpoint_list& break_list_of(debugger_state& d, uint32_t kind) {
    if (kind == blk_onchip) return d.bp.onchip;
    if (kind == blk_index) return d.bp.index;
    // On the in-circuit emulator the hardware list is its breakpoint memory's map.
    if (kind == blk_hard && (d.backend.flags & bf_ice)) return d.emulator_bp.shown;
    // Takes the HARD numbers above 0 on the in-circuit emulator, and all HARD numbers elsewhere.
    // The named kinds are tested first so that this comparison cannot catch them.
    if (kind >= blk_hard) return d.bp.hard;
    return d.bp.main;
}

std::string break_list_header(const debugger_state& d, const break_list_view& v) {
    // The extra cell stands over the group colour cell that each line has behind its address;
    // without it the titles would sit one cell to the left of their columns.
    std::string h = cut("address", d.addresses.range_column_width + 1);
    for (int c = 0; c < blc_count_of_columns; ++c) {
        const int w = break_list_width(v.widths[c]);
        if (!w) continue;
        std::string title = column_titles[c];
        if (c == blc_cmd && w > 1) {
            // The last two cells are the resume flag's title and the separator, matching the
            // lines. A width of 20 leaves 18 cells for the title.
            h += cut(title, w - 2) + "r ";
            continue;
        }
        h += cut(title, w - 1) + ' ';
    }
    return h;
}

std::string break_list_line(debugger_state& d, const break_list_view& v, const breakpoint_record& r) {
    const breakpoint_store& bp = d.bp;
    char text[address_text_max];
    // A range the comparators widened or narrowed is shown as they cover it.
    breakpoint_record shown;
    // Works on a copy, so the stored record keeps the range the user gave. Only the main list does
    // this; the other lists show the record's own start and end.
    if (v.kind == blk_main && r.converted) {
        shown = r;
        shown.start.offset = r.covered_start;
        shown.end = shown.start;
        shown.end.offset = r.covered_end;
        shown.is_range = r.covered_start != r.covered_end;
    }
    // From here on `a` supplies only the addresses, numeric and symbolic. The columns are read
    // from `r`.
    const breakpoint_record& a = v.kind == blk_main && r.converted ? shown : r;
    const int n = a.is_range ? format_address_range(d.addresses, text, a.start, a.end)
                             : format_address(d.addresses, text, a.start);
    std::string line = cut(std::string(text, size_t(n > 0 ? n : 0)), d.addresses.range_column_width);
    // The group colour cell: no groups here.
    line += ' ';
    for (int c = 0; c < blc_count_of_columns; ++c) {
        const int w = break_list_width(v.widths[c]);
        if (!w) continue;
        std::string cell;
        switch (c) {
        case blc_types: cell = types_text(d, r); break;
        case blc_impl: {
            // The on-chip list names the comparator that holds each record.
            const std::string comparator = v.kind == blk_onchip ? onchip_comparator_name(d, r) : "";
            // An empty comparator name, as for every other list kind, falls back to the
            // realisation text.
            cell = comparator.empty() ? impl_text(d, r) : comparator;
            break;
        }
        case blc_action: cell = action_text(r); break;
        case blc_options: cell = options_text(r); break;
        case blc_task:
            if (r.options & bpo_task) {
                char hex[16];
                // The count returned by snprintf leaves out the terminator, so it is the text's
                // length. "0x" and eight digits fit the buffer.
                cell.assign(hex, size_t(std::snprintf(hex, sizeof hex, "0x%x", r.task)));
            }
            break;
        case blc_count:
            // An index outside the counter table leaves the column blank. Otherwise it shows the
            // current and the initial count, such as "3/10".
            if ((r.options & bpo_count) && r.counter >= 0 && size_t(r.counter) < bp.counters.size()) {
                const bp_counter_entry& e = bp.counters[size_t(r.counter)];
                cell = std::to_string(e.current) + "/" + std::to_string(e.initial);
            }
            break;
        case blc_data:
            if (r.options & bpo_data) {
                // The index counts within the conditions of the list shown, not a shared table. An
                // index that does not fit still shows "DATA", so the user sees that a data
                // condition exists.
                const breakpoint_list& l = break_list_of(d, v.kind);
                if (r.data_condition >= 0 && size_t(r.data_condition) < l.conditions.entries.size())
                    cell = bp_format_datacond(l.conditions.entries[size_t(r.data_condition)], true);
                else
                    cell = "DATA";
            }
            break;
        case blc_condition:
            if (const bp_text_entry* e = (r.options & bpo_condition) ? text_of(bp.conditions, r.condition) : nullptr)
                cell = e->text;
            break;
        case blc_cmd:
            if (const bp_text_entry* e = (r.options & bpo_cmd) ? text_of(bp.commands, r.command) : nullptr) {
                // This column writes itself and skips the common padding below, because its second
                // last cell is the resume flag: text, 'R' or blank, then the separator.
                line += cut(e->text, w - 2) + (e->resume ? 'R' : ' ');
                line += ' ';
                continue;
            }
            line += std::string(size_t(w), ' ');
            continue;
        default: break;
        }
        line += cut(cell, w - 1) + ' ';
    }
    line += ' ';
    // The symbolic address is last and is not cut, so lines may be longer than the header; the
    // draw measures them for the content width.
    line += break_address_text(d, a);
    if (r.types & bpt_watch_kinds) {
        std::string watched;
        format_address_symbolic(d.addresses, watched, r.data_start, r.data_end, r.data_is_range != 0);
        line += " | " + watched;
    }
    return line;
}

std::vector<std::string> break_list_lines(debugger_state& d, break_list_view& v) {
    breakpoint_list& l = break_list_of(d, v.kind);
    // Only the main list is sorted here, when it is dirty or has no sorted entries yet. The other
    // lists are shown in the order they already have.
    if (v.kind == blk_main && (l.dirty || l.sorted.empty())) bp_sort_main(d, false);
    // Must come before the lines are formatted, as they read these widths.
    break_list_columns_update(v, d.bp.columns);
    std::vector<std::string> lines;
    for (size_t i = 0; i < bp_count(l); ++i)
        if (l.sorted[i]) lines.push_back(break_list_line(d, v, *l.sorted[i]));
    // An empty list still gives one blank line, so the content height is at least 1.
    if (lines.empty()) lines.emplace_back();
    return lines;
}

std::string break_list_activate_command(debugger_state& d, const breakpoint_record& r) {
    char text[address_text_max];
    const int n = format_address(d.addresses, text, r.start);
    const std::string address(text, size_t(n > 0 ? n : 0));
    // An HLL address counts only without the program qualifier. Such breakpoints, and those on
    // reads or writes, open as a variable; the rest open as a code listing.
    const bool hll = (r.options & bpo_hll_address) && !(r.options & bpo_qualifier_p);
    const bool data = ((r.types | r.options) & (bpt_read | bpt_write)) != 0;
    return (hll || data ? "Data.View %var " : "Data.List ") + address;
}

std::string break_list_drop_command(const char* text, bool text_is_value) {
    std::string t;
    // Stops at the first control character, so only the first line of a dropped text is used. The
    // cast keeps bytes from 0x80 up, which would be negative where char is signed.
    for (const char* p = text; *p && static_cast<unsigned char>(*p) >= 0x20; ++p) t += *p;
    while (!t.empty() && t.back() == ' ') t.pop_back();
    size_t first = t.find_first_not_of(' ');
    if (first == std::string::npos) return "";
    // " main+4 " becomes "b.s main+4". A text with nothing but blanks has returned "" above, and
    // the event handler then runs no command.
    return (text_is_value ? "v.b.s " : "b.s ") + t.substr(first);
}

bool break_list_enable_checked(window_record* w) {
    debugger_state* d = own_debugger();
    auto* v = w ? static_cast<break_list_view*>(w->priv) : nullptr;
    if (!d || !v) return false;
    const breakpoint_record* r = selected_record(*d, *v);
    return r && !bp_disabled(*r);
}

void break_list_menu_run(window_record* w, int entry) {
    debugger_state* d = own_debugger();
    auto* v = w ? static_cast<break_list_view*>(w->priv) : nullptr;
    if (!d || !v) return;
    breakpoint_record* r = selected_record(*d, *v);
    if (!r) return;
    switch (entry) {
    case blm_change:
        // Leaves without asking for a redraw, as nothing has changed yet. Changes made later reach
        // the window through the change counter.
        break_set_dialog_open(*d, d->runs.debug_mode == debug_mode_hll, "", nullptr, 0, 0, r, nullptr);
        return;
    case blm_delete:
        bp_delete_record(*d, *r);
        // The record must not be used after the delete, so the selection is dropped with it.
        v->selected = false;
        break;
    case blm_enable: {
        // The entry toggles. The new state is worked out before the call, which changes the
        // options it is read from.
        const bool disable = !bp_disabled(*r);
        bp_enable_record(*d, *r, disable);
        // The record's options changed: the selection follows them.
        v->selected_options ^= bpo_disable;
        break;
    }
    default: return;
    }
    w->update_flags |= wu_redraw;
}

std::string break_list_dropped_command(debugger_state& d, const std::string& text) {
    // A text starting with ':' and having 'A' as its second or third character is not used as an
    // address itself; the tracked program address takes its place.
    if (text.size() >= 3 && text[0] == ':' && (text[1] == 'A' || text[2] == 'A')) {
        const address_value& a = d.addresses.track_program;
        char buf[address_text_max + 1] = {};
        const int n = format_address(d.addresses, buf, a);
        std::string t = "b.s " + std::string(buf, size_t(n > 0 ? n : 0));
        // An address outside the program class gets a read and write breakpoint instead of the
        // default kind.
        if (!(a.mode & acc_program)) t += " /rw";
        return t;
    }
    return break_list_drop_command(text.c_str(), d.device.services.text_is_variable(d, text.c_str()));
}

// Every pass: a commit since the last draw draws the window again.
void break_list_prepare(window_record* w) {
    debugger_state* d = own_debugger();
    auto* v = static_cast<break_list_view*>(w->priv);
    if (d && v && v->change_seen != d->bp.change_counter) w->update_flags |= wu_redraw;
}

int break_list_draw(window_record* w) {
    debugger_state* d = own_debugger();
    auto* v = static_cast<break_list_view*>(w->priv);
    if (!d || !v) return 0;
    // Noted before the list is read, so a later commit differs from it and break_list_prepare asks
    // for another draw.
    v->change_seen = d->bp.change_counter;
    // The button bar goes out with the window's first update.
    if (w->buttons != break_list_bar) {
        w->buttons = break_list_bar;
        w->update_flags |= wu_toolbar_text;
    }
    // Built before the header, because this call may widen columns and the header must use the
    // same widths.
    const std::vector<std::string> lines = break_list_lines(*d, *v);
    win_select_region(region_whole);
    out_attribute(attr_header);
    out_position(0, 0);
    const std::string header = break_list_header(*d, *v);
    out_text(header.data(), int(header.size()));
    win_clear_to_eol(attr_header | ' ');
    win_select_region(region_scroll_all);
    breakpoint_list& l = break_list_of(*d, v->kind);
    int width = int(header.size());
    const int top = w->view.scroll_line;
    // The fixed lines take up part of the buffer, so only the remaining rows are filled, starting
    // at the scroll line.
    const int rows = w->buf_height - w->fixed_lines;
    for (int i = top; i < int(lines.size()) && i < top + rows; ++i) {
        const breakpoint_record* r = size_t(i) < bp_count(l) ? l.sorted[size_t(i)] : nullptr;
        window_cell a = r ? line_attribute(*d, *r) : attr_plain;
        // The hit breakpoint is recognised by its pointer, and its colour overrides the one
        // line_attribute chose.
        if (r && r == d->bp.hit) a = bp_disabled(*r) ? attr_disabled | attr_hit : attr_hit;
        out_attribute(a);
        out_position(0, i);
        out_text(lines[size_t(i)].data(), int(lines[size_t(i)].size()));
        win_clear_to_eol(a | ' ');
    }
    // All lines are measured, not just the visible ones, so the content width stays the same while
    // scrolling.
    for (const std::string& s : lines) width = int(s.size()) > width ? int(s.size()) : width;
    out_attribute(attr_plain);
    out_position(0, int(lines.size()) < top + rows ? int(lines.size()) : top + rows);
    win_clear_to_region_bottom();
    w->content_height = int(lines.size());
    w->content_width = width;
    return 1;
}

int break_list_event(window_record* w, int code) {
    debugger_state* d = own_debugger();
    auto* v = static_cast<break_list_view*>(w->priv);
    if (!d || !v) return 0;
    switch (code) {
    case 1:
        // The menu opens: Enable's check, and the address entries for the
        // current breakpoint's address.
        v->enable_checked = break_list_enable_checked(w);
        // The menu entries run on the current window, so it must be this one before the menu is
        // used.
        windows().current = w;
        build_address_menu(*d, d->address_menu);
        return 1;
    case 2: {
        const int line = mouse().line - w->view.fixed_lines_shown + w->view.scroll_line;
        breakpoint_list& l = break_list_of(*d, v->kind);
        // Cleared first, so a click below the last breakpoint removes the selection.
        v->selected = false;
        if (line >= 0 && size_t(line) < bp_count(l) && l.sorted[size_t(line)]) {
            const breakpoint_record& r = *l.sorted[size_t(line)];
            v->selected = true;
            v->selected_offset = r.start.offset;
            v->selected_mode = r.start.mode;
            v->selected_options = r.options;
        }
        w->update_flags |= wu_redraw;
        return 1;
    }
    case 4:
        if (const breakpoint_record* r = selected_record(*d, *v))
            cmd_execute_in_window_device(break_list_activate_command(*d, *r).c_str());
        return 1;
    case 16:
    case 18:
        if (breakpoint_record* r = selected_record(*d, *v)) {
            bp_delete_record(*d, *r);
            v->selected = false;
            w->update_flags |= wu_redraw;
        }
        return 1;
    case 17:
        scr_request_clipboard(0);
        return 1;
    case 20:
        break_list_menu_run(w, blm_change);
        return 1;
    case 100:
        if (const breakpoint_record* r = selected_record(*d, *v)) remember_last_address(d->addresses, r->start);
        return 1;
    case 106: {
        const std::string line = break_list_dropped_command(*d, windows().event_text);
        // The line runs in the window's device, and an empty one, from a blank drop, is skipped.
        if (!line.empty()) cmd_execute_in_window_device(line.c_str());
        return 1;
    }
    default: return 0;
    }
}

namespace {

// A menu entry runs on the window the menu was opened in.
void menu_entry(const cmd_call& call) { break_list_menu_run(windows().current, int(call.rec.value)); }

// Without a current breakpoint the entries are greyed; Enable is checked
// while the current one is enabled (event 1 decides it as the menu opens).
uint32_t menu_entry_state(window_record* w, const command_record& r) {
    if (r.kind() != ck_menu) return 0;
    debugger_state* d = own_debugger();
    // The event callback shows that the window is a breakpoint list; only then may its private
    // memory be read as a break_list_view.
    auto* v = w && w->on_window_event == break_list_event ? static_cast<break_list_view*>(w->priv) : nullptr;
    if (!d || !v || !selected_record(*d, *v)) return lm_greyed;
    return r.value == uint32_t(blm_enable) && v->enable_checked ? uint32_t(lm_checked) : 0u;
}

constexpr command_record break_list_menu_table[] = {
    cmd_header(),
    cmd_menu_title("Breakpoint"),
    cmd_menu("[:breaknew]Change...", "", menu_entry).param(blm_change),
    cmd_menu("[:remove]Delete", "", menu_entry).param(blm_delete),
    cmd_menu("Enable", "", menu_entry).param(blm_enable),
    cmd_end(),
};

}  // namespace

// The Breakpoint entries, a separator, then the address entries of the
// code windows for the current breakpoint's address.
constinit const local_menu_tables break_list_local_menu{
    {break_list_menu_table, menu_entry_state},
    {address_menu_table, address_menu_local_state},
    nullptr,
};

// Its address also marks a window whose bar is in place: the draw compares it and requests the
// toolbar update only once.
constinit const command_record break_list_bar[] = {
    cmd_header(),
    menu_command("[:removeall]Delete All", "b.d"),
    menu_command("[:off]Disable All", "b.dis"),
    menu_command("[:on]Enable All", "b.en"),
    menu_command("[:init]Init", "b.i"),
    menu_command("[:config]Select...", "Break.SELect"),
    menu_command("[:save]Store...", "STOre * Break"),
    menu_command("[:load]Load...", "DO *"),
    menu_command("[:breaknew]Set...", "Break.Set"),
    cmd_end(),
};

// Gives other code the address of the selected breakpoint. `out` is written only when the result
// is true; without a selection it is left untouched.
bool break_list_window_address(window_record* w, window_address* out) {
    if (!w || w->on_window_event != break_list_event) return false;
    debugger_state* d = own_debugger();
    auto* v = static_cast<break_list_view*>(w->priv);
    const breakpoint_record* r = d && v ? selected_record(*d, *v) : nullptr;
    if (!r) return false;
    *out = window_address{};
    out->present = true;
    out->start = r->start;
    out->end = r->end;
    // Decided by the two offsets, so a range whose start and end are equal is passed on as a
    // single address.
    out->range = r->end.offset != r->start.offset;
    return true;
}

void break_list_command(const cmd_call& call) {
    debugger_state& d = state_of(call);
    // Reset before the options are parsed, as the field outlives the command; a plain Break.List
    // would otherwise reopen the kind used last.
    d.device.break_list_kind = blk_main;
    cmd_parse_options(break_list_options);
    // A preview checks the options but opens no window.
    if (args_end() == exec_preview) return;
    window_record* w = win_open(wo_text8, 0, 1, 0, 1, sizeof(break_list_view));
    if (!w) return;
    // Constructed in the memory win_open reserved for it, whose size must therefore be that of
    // break_list_view. This has to precede the callbacks and the first draw, which read the view.
    auto* v = new (w->priv) break_list_view;
    // Copied into the view because the next Break.List overwrites the device field, while this
    // window must keep its own list.
    v->kind = d.device.break_list_kind;
    w->on_draw = break_list_draw;
    w->on_prepare = break_list_prepare;
    w->on_window_event = break_list_event;
    w->local_menu = &break_list_local_menu;
    break_list_draw(w);
    win_output_done();
}

}  // namespace ksx
