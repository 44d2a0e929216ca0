/*
 * Shows target memory as a series of elements with the same fields: an array with a fixed step,
 * buffer descriptors that point at their data, or a linked list. A command parses its arguments
 * into a table_view, and open_table ties a table_window_state to a new window whose hooks draw,
 * track and close it. Drawing turns the scroll line into an element and a line within it, so
 * scrolling, jumping and tracking must agree on the number of lines per element. A list has no
 * computable addresses: its window keeps the element addresses walked so far and extends them as
 * far as a draw or a jump needs. Text listing and chain search do their own walks and need no
 * window.
 */
#include "data/data_table.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <unordered_set>

#include "cli/args.h"
#include "cli/interp.h"
#include "cli/window_command.h"
#include "core/message.h"
#include "core/timing.h"
#include "data/data_dump.h"
#include "data/data_state.h"
#include "data/modify_dialog.h"
#include "data/view_format.h"
#include "debug/argument_reader.h"
#include "debug/debugger_state.h"
#include "debug/emu_errors.h"
#include "debug/target_memory.h"
#include "expr/arg_values.h"
#include "expr/evaluator.h"
#include "screen/panel.h"
#include "screen/win_output.h"
#include "screen/window.h"
#include "screen/window_ops.h"
#include "symbols/symdb_state.h"

namespace ksx {
namespace {

// The highest offset of a 32-bit address space; it stands in as the inclusive end when the
// argument was a single address and not a range.
constexpr uint64_t address_last = 0xFFFFFFFFu;
constexpr window_cell attr_plain = 0x0000;
constexpr window_cell attr_header = 0xcc00;
constexpr window_cell attr_element_rest = 0x1c00;
constexpr window_cell attr_descriptor = 0xce00;
// The descriptor words: status, length (or second word), pointer, second
// pointer.
constexpr window_cell attr_words[4] = {0xc100, 0xc200, 0xc300, 0xc500};
constexpr uint32_t bd_last_8 = 0x2000;        // status bit of the last 8-byte descriptor
constexpr uint32_t bd_last_16 = 0x20000000;   // status bit of the last 16-byte descriptor
// Upper limit for the elements of one chain walk. The last button also passes it as an element
// number, which table_goto_element cuts down to the last element there is.
constexpr uint32_t chain_walk_max = 0x7FFFFFFF;
// Time limits of the chain walk in one draw: the short one in Auto mode keeps the window
// responsive, the long one serves Full and Partial.
constexpr uint32_t scan_slice_auto_ms = 50;
constexpr uint32_t scan_slice_full_ms = 5000;

constexpr uint32_t co_address = 1;
constexpr command_record chainfind_options[] = {
    cmd_header(),
    cmd_value({"A", "ADDRESS"}, co_address),
    cmd_end(),
};

// The next pointer of an element (32 bits: PowerPC pointers); false when
// the read failed.
bool next_pointer(debugger_state& d, const address_value& element, uint32_t offset, uint32_t* next) {
    address_value a = element;
    a.offset += offset;
    return mem_read_u32(d, a, next) == link_result_done;
}

// Text lines that one pass over the fields takes; a field can span several lines, so this is not
// the number of fields.
uint32_t field_line_count(const table_view& t) {
    uint32_t n = 0;
    for (const view_field& f : t.fields) n += f.lines;
    return n;
}

// The field and line of a field line of an element (false past the end).
bool field_at(const table_view& t, uint32_t at, const view_field** field, uint32_t* line) {
    for (const view_field& f : t.fields) {
        if (at < f.lines) {
            *field = &f;
            *line = at;
            return true;
        }
        at -= f.lines;
    }
    return false;
}

// A 16-byte descriptor shows its fields at both buffer pointers.
bool wide(const table_view& t) { return t.kind == tk_bdtab && t.step == 16; }

// One header line plus the field lines, which count twice for a 16-byte descriptor: 3 field lines
// give 4 lines per element, or 7 when wide. Drawing, jumping and tracking all convert between
// lines and elements with this value, so a change in what is drawn must be matched here.
uint32_t lines_per_element(const table_view& t) { return 1 + field_line_count(t) * (wide(t) ? 2 : 1); }

// A descriptor as read from the target: the raw bytes for display and the decoded parts that steer
// the listing. The second pointer stays 0 for the 8-byte form.
struct descriptor {
    uint8_t bytes[16] = {};
    uint32_t status = 0, pointer = 0, second = 0;
    bool last = false;
};

// Decodes in the target's byte order. The 8-byte form has a 16-bit status, a 16-bit length and a
// 32-bit pointer: big-endian bytes 20 00 00 40 00 01 00 00 give status 0x2000, so last is set, and
// pointer 0x00010000. The 16-byte form takes the status from word 0 and the pointers from words 2
// and 3. A failed read raises and does not return.
descriptor read_descriptor(debugger_state& d, const table_view& t, const address_value& a) {
    descriptor r;
    const int order = target_byte_order(d);
    // The length read depends on the layout and not on the step: with a step of 12, 8 bytes are
    // read for each descriptor.
    range_read_or_raise(d, a, wide(t) ? 16 : 8, 0, r.bytes);
    if (wide(t)) {
        r.status = uint32_t(bytes_value(r.bytes, 4, order));
        r.pointer = uint32_t(bytes_value(r.bytes + 8, 4, order));
        r.second = uint32_t(bytes_value(r.bytes + 12, 4, order));
        r.last = (r.status & bd_last_16) != 0;
    } else {
        r.status = uint32_t(bytes_value(r.bytes, 2, order));
        r.pointer = uint32_t(bytes_value(r.bytes + 4, 4, order));
        r.last = (r.status & bd_last_8) != 0;
    }
    return r;
}

// The descriptor's words as texts (8-byte: status and length 4 digits,
// pointer 8; 16-byte: four words of 8 digits).
std::vector<std::string> descriptor_words(debugger_state& d, const table_view& t, const descriptor& r) {
    const int order = target_byte_order(d);
    if (wide(t)) {
        std::vector<std::string> w;
        for (int k = 0; k < 4; ++k) w.push_back(hex_digits(bytes_value(r.bytes + 4 * k, 4, order), 8));
        return w;
    }
    return {hex_digits(r.status, 4), hex_digits(bytes_value(r.bytes + 2, 2, order), 4), hex_digits(r.pointer, 8)};
}

// Appends the field lines for one base address, which is the element itself or a descriptor's
// buffer. It stops in the middle of the fields once the list holds max_lines lines.
void text_field_lines(debugger_state& d, const table_view& t, uint32_t base, std::vector<std::string>& out,
                      uint32_t max_lines) {
    for (const view_field& f : t.fields)
        for (uint32_t i = 0; i < f.lines && out.size() < max_lines; ++i)
            out.push_back(view_line_text(d, f, i, base));
}

}  // namespace

// Writes the index in hexadecimal and decimal, so element 10 reads "0xA (10.)". Chain search, the
// windows and the panel use the same form.
std::string table_element_header(uint32_t index) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "0x%X (%u.)", index, index);
    return buf;
}

// The loops test max_lines before they add an element's first line, and text_field_lines tests it
// before each field line. The result therefore never exceeds the limit, but it can end in the
// middle of an element.
std::vector<std::string> table_view_lines(debugger_state& d, const table_view& t, uint32_t max_lines) {
    std::vector<std::string> out;
    const uint64_t end = t.ranged ? uint64_t(t.end.offset) : address_last;
    if (t.kind == tk_table) {
        // The address counts in 64 bits so that the loop ends at the top of the space: from
        // 0xFFFFFFF0 a step of 0x10 gives 0x100000000, which is past the end, where 32 bits would
        // wrap to 0 and go on.
        for (uint64_t at = t.base.offset, i = 0; at <= end && out.size() < max_lines; at += t.step, ++i) {
            out.push_back(table_element_header(uint32_t(i)));
            text_field_lines(d, t, uint32_t(at), out, max_lines);
        }
    } else if (t.kind == tk_bdtab) {
        for (uint64_t at = t.base.offset; at <= end && out.size() < max_lines; at += t.step) {
            address_value a = t.base;
            a.offset = uint32_t(at);
            const descriptor r = read_descriptor(d, t, a);
            std::string line = hex_digits(at, 8);
            for (const std::string& w : descriptor_words(d, t, r)) line += " " + w;
            out.push_back(line);
            text_field_lines(d, t, r.pointer, out, max_lines);
            if (wide(t)) text_field_lines(d, t, r.second, out, max_lines);
            // The test comes after the output because the descriptor with the last bit is itself
            // valid and its buffers belong in the listing.
            if (r.last) break;
        }
    } else {
        // Addresses already listed. A circular list has no end marker, so meeting one of them
        // again is what ends it.
        std::unordered_set<uint32_t> seen;
        address_value element = t.base;
        for (uint32_t i = 0; out.size() < max_lines && i < chain_walk_max; ++i) {
            seen.insert(element.offset);
            out.push_back(table_element_header(i));
            text_field_lines(d, t, element.offset, out, max_lines);
            uint32_t next = 0;
            if (!next_pointer(d, element, t.step, &next)) raise_transfer_error(d);
            // Both 0 and 0xFFFFFFFF count as end markers. A ring 0x100, 0x200, 0x100 stops here
            // after two elements, because 0x100 has been seen.
            if (next == 0 || next == 0xFFFFFFFFu || seen.count(next)) break;
            element.offset = next;
        }
    }
    return out;
}

// Follows the list until an element's own address lies in one of the ranges, and returns the
// report text for a hit, the end of the list or a user break. With no ranges nothing can match, so
// the walk ends with the element count. A failed pointer read raises.
std::string data_chain_find(debugger_state& d, const address_value& first, uint32_t offset,
                            const std::vector<address_span>& ranges) {
    std::unordered_set<uint32_t> seen;
    address_value element = first, last = first;
    for (uint32_t i = 0;; ++i) {
        // The test comes before the next pointer is read, so the first element can match and a hit
        // needs no further read. Both ends of a range are inclusive.
        for (const address_span& r : ranges)
            if (element.offset >= r.start.offset && element.offset <= r.end.offset) {
                // A hit also becomes the tracking address, so windows that follow it can move to
                // the element found.
                set_tracking_address(d, element);
                return "address found at " + address_text(d, element) + ", element " + table_element_header(i) +
                       ", last node: " + address_text(d, last);
            }
        seen.insert(element.offset);
        uint32_t next = 0;
        if (!next_pointer(d, element, offset, &next)) {
            msg_show_notice(("emulator error at " + address_text(d, element)).c_str());
            raise_transfer_error(d);
        }
        // The index starts at 0, so the count is one higher: a list that ends at element 4 reports
        // 5 elements. The last node here is the current element, while a hit reports the one
        // before it.
        if (next == 0 || next == 0xFFFFFFFFu || seen.count(next))
            return "not found, number of elements: " + table_element_header(i + 1) + ", last node: " + address_text(d, element);
        if (check_user_break_noshow())
            return "stopped at " + address_text(d, element) + ", element " + table_element_header(i);
        // Trails the walk by one element, so a hit can name the node that points to it. For a hit
        // on element 0 both are the first element.
        last = element;
        element.offset = next;
    }
}

// --- the windows -----------------------------------------------------------------------------

struct table_window_state {
    // Plain pointers without ownership; both objects must outlive the window. The state itself is
    // owned by the unit_windows list of this data_state.
    data_state* st = nullptr;
    debugger_state* d = nullptr;
    table_view view;
    view_marks marks;
    int track_mode = 0;  // 0 off, 1 /Track, 3 from the panel
    bool invalid = false;
    // BDTAB: the element whose descriptor had the last bit (none: -1).
    int64_t last_element = -1;
    // CHAIN: the argument (parsed again when the symbols change), the walk
    // so far and the scan mode.
    std::string argument_text;
    bool symbolic = false;
    uint32_t symbol_generation = 0;
    int scan_mode = cs_auto;
    std::vector<uint32_t> walked;  // element addresses, from the first
    std::unordered_set<uint32_t> seen;
    bool complete = false;
    uint32_t first_index = 0;  // the index of walked[0] (Partial keeps it)
    // The element at the window's top in the last draw, -1 before the first one. Partial scan
    // starts from it.
    int64_t first_shown = -1;
    std::string element_text;  // the panel's element-number field
};

namespace {

// At least 1, so the draw and the centring still work with a window that has no visible rows.
int visible_lines(const window_record* w) { return std::max(w->visible_rows(), 1); }

// A chain walk from the last element walked, until `index` is walked, the
// list ends, the time slice is over or a user break.
void chain_walk_to(table_window_state& s, uint64_t index, uint32_t slice_ms) {
    // Resumes at walked.back(), so repeated calls continue the same walk and cost nothing once the
    // index is reached. On return the index may still be missing, and callers must look at the
    // size of walked before they use it.
    debugger_state& d = *s.d;
    if (s.walked.empty()) {
        s.walked.push_back(s.view.base.offset);
        s.seen.insert(s.view.base.offset);
    }
    const uint32_t since = ticks_ms();
    // walked[k] is element first_index + k, so the last one known is first_index + size - 1. With
    // first_index 40 and 3 entries, elements 40 to 42 are known and a request for 43 walks on.
    while (!s.complete && s.first_index + s.walked.size() <= index && s.walked.size() < chain_walk_max) {
        // Copying the base keeps its address class; only the offset changes from element to
        // element.
        address_value element = s.view.base;
        element.offset = s.walked.back();
        uint32_t next = 0;
        if (!next_pointer(d, element, s.view.step, &next)) {
            // An unreadable next pointer ends the list for good, so later draws do not repeat the
            // failing read. The elements walked before it stay usable.
            s.complete = true;
            s.invalid = true;
            break;
        }
        if (next == 0 || next == 0xFFFFFFFFu || s.seen.count(next)) {
            s.complete = true;
            break;
        }
        s.walked.push_back(next);
        s.seen.insert(next);
        // Time and user break are tested only when the size is a multiple of 64, which keeps their
        // cost out of the loop. The unsigned difference of the ticks stays right when the counter
        // wraps.
        if ((s.walked.size() & 0x3F) == 0 && (ticks_ms() - since >= slice_ms || check_user_break_noshow())) break;
    }
}

uint32_t slice_of(const table_window_state& s) { return s.scan_mode == cs_auto ? scan_slice_auto_ms : scan_slice_full_ms; }

// Starts a walk with its first element already entered, so walked.back() is valid. The seen set is
// emptied as well; otherwise addresses from the walk before would look like a loop and end the new
// one at once.
void reset_walk(table_window_state& s, uint32_t first_address, uint32_t first_index) {
    s.walked.clear();
    s.seen.clear();
    s.complete = false;
    s.first_index = first_index;
    s.walked.push_back(first_address);
    s.seen.insert(first_address);
}

// The element count of a table (open-ended: up to the top of the space).
uint64_t table_elements(const table_window_state& s) {
    // The end is inclusive and a started element counts: base 0x1000, end 0x103F and step 0x10
    // give 0x3F / 0x10 + 1 = 4 elements. An end below the base gives 0, which also keeps the
    // unsigned subtraction from wrapping.
    const uint64_t end = s.view.ranged ? uint64_t(s.view.end.offset) : address_last;
    if (end < s.view.base.offset) return 0;
    uint64_t n = (end - s.view.base.offset) / s.view.step + 1;
    // Once a draw has met a descriptor with the last bit, the table ends there, even if its range
    // goes on.
    if (s.last_element >= 0) n = std::min<uint64_t>(n, uint64_t(s.last_element) + 1);
    return n;
}

// Writes the index into the fixed columns and fills the rest of the line in the scrolling region,
// so the element number stays in view when the data is scrolled sideways.
void put_header_line(window_record* w, table_window_state& s, uint64_t index, int y) {
    (void)w;
    win_select_region(region_fixed_cols_all);
    out_attribute(attr_header);
    out_position(0, y);
    const std::string h = table_element_header(uint32_t(index));
    out_text(h.data(), int(h.size()));
    win_clear_to_eol(attr_header | ' ');
    win_select_region(region_scroll_all);
    out_attribute(attr_element_rest);
    out_position(0, y);
    win_clear_to_eol(attr_element_rest | ' ');
    (void)s;
}

void put_descriptor_line(table_window_state& s, const address_value& a, const descriptor& r, int y) {
    win_select_region(region_fixed_cols_all);
    out_attribute(attr_descriptor);
    out_position(0, y);
    const std::string at = hex_digits(a.offset, 8);
    out_text(at.data(), int(at.size()));
    win_clear_to_eol(attr_plain | ' ');
    win_select_region(region_scroll_all);
    out_position(0, y);
    // There are three words for the 8-byte form and four for the 16-byte form; attr_words has a
    // colour for each position, so more words would need more entries there.
    const std::vector<std::string> words = descriptor_words(*s.d, s.view, r);
    for (size_t k = 0; k < words.size(); ++k) {
        out_attribute(attr_plain);
        out_char(' ');
        out_attribute(attr_words[k]);
        out_text(words[k].data(), int(words[k].size()));
    }
    out_attribute(attr_plain);
    win_clear_to_eol(attr_plain | ' ');
}

// The widest field decides, so that the columns behind the data line up for all fields; without
// any width the default applies.
int data_width_of(const table_view& t) {
    int w = 0;
    for (const view_field& f : t.fields) w = std::max(w, f.data_width);
    return w ? w : view_data_width;
}

}  // namespace

// Finds the state behind a window, or null if the window is not one of these. The draw hook serves
// as the type mark, and the private area holds a pointer to the state, which is null again after
// closing.
table_window_state* table_state_of(window_record* w) {
    if (!w || w->on_draw != table_draw || !w->priv) return nullptr;
    return *static_cast<table_window_state**>(w->priv);
}

// Brings the element count up to date, sets the content size from it, then draws the elements from
// the scroll line down. A read error ends the drawing, not the window. Returns 0 only for a
// foreign window.
int table_draw(window_record* w) {
    table_window_state* sp = table_state_of(w);
    if (!sp) return 0;
    table_window_state& s = *sp;
    debugger_state& d = *s.d;
    view_put_header(w, s.marks, data_width_of(s.view));
    const uint32_t per = lines_per_element(s.view);
    const int rows = visible_lines(w);
    uint64_t first = uint64_t(std::max(w->view.scroll_line, 0));
    uint64_t count_elements = 0;
    if (s.view.kind == tk_chain) {
        // An address given by symbol can move when symbols are loaded, so the argument is parsed
        // again once per symbol generation. If it cannot be parsed, or gives the same address, the
        // old base and the walk are kept.
        if (s.symbolic && s.st->symbols && s.st->symbols->generation != s.symbol_generation) {
            s.symbol_generation = s.st->symbols->generation;
            if (parse_argument_from_text(d, s.argument_text.c_str(), tm_address | arg_data_space)) {
                address_value a = par_result().value.adr;
                resolve_data_address(d, a);
                if (a.offset != s.view.base.offset || a.mode != s.view.base.mode) {
                    s.view.base = a;
                    reset_walk(s, a.offset, 0);
                    w->view.scroll_line = 0;
                    first = 0;
                }
            }
        }
        // After Partial the addresses before first_index are unknown. Scrolling above it needs
        // them, so the walk starts again at the head of the list.
        if (first / per < s.first_index) {
            reset_walk(s, s.view.base.offset, 0);
        }
        chain_walk_to(s, (first + uint64_t(rows)) / per + 1, slice_of(s));
        count_elements = s.first_index + s.walked.size();
        // While the end is unknown, one more element is added to the height, so the user can
        // scroll past the known part and make the next draw walk further.
        const uint64_t shown = count_elements + (s.complete ? 0 : 1);
        w->content_height = int(std::min<uint64_t>(shown * per, 0x7fffffff));
    } else {
        count_elements = table_elements(s);
        w->content_height = int(std::min<uint64_t>(count_elements * per, 0x7fffffff));
    }
    w->content_width = data_width_of(s.view) + 1 + view_value_width + 1 + view_symbol_width;
    s.invalid = false;
    s.first_shown = int64_t(first / per);
    int y = int(first);
    const uint64_t stop = first + uint64_t(rows);
    try {
        for (uint64_t e = first / per; e < count_elements && uint64_t(y) < stop; ++e) {
            address_value element = s.view.base;
            uint32_t base = 0, second = 0;
            descriptor r;
            if (s.view.kind == tk_chain) {
                if (e < s.first_index) continue;
                element.offset = s.walked[size_t(e - s.first_index)];
                base = element.offset;
            } else {
                element.offset = uint32_t(s.view.base.offset + e * s.view.step);
                base = element.offset;
                if (s.view.kind == tk_bdtab) {
                    r = read_descriptor(d, s.view, element);
                    base = r.pointer;
                    second = r.second;
                    // The end only moves towards the start of the table. The height is corrected
                    // at once, since it was computed before this descriptor was read.
                    if (r.last && (s.last_element < 0 || int64_t(e) < s.last_element)) {
                        s.last_element = int64_t(e);
                        w->content_height = int(std::min<uint64_t>((e + 1) * per, 0x7fffffff));
                    }
                }
            }
            // Lines of this element from the window's top on.
            for (uint32_t in = uint32_t(uint64_t(y) - e * per); in < per && uint64_t(y) < stop; ++in, ++y) {
                if (in == 0) {
                    if (s.view.kind == tk_bdtab) put_descriptor_line(s, element, r, y);
                    else put_header_line(w, s, e, y);
                    continue;
                }
                const uint32_t lines = field_line_count(s.view);
                const uint32_t k = in - 1;
                const view_field* f = nullptr;
                uint32_t line = 0;
                if (!field_at(s.view, k % std::max(lines, 1u), &f, &line)) continue;
                view_put_line(*s.st, d, s.marks, *f, line, k < lines ? base : second, y);
            }
            if (s.view.kind == tk_bdtab && r.last) break;
        }
    } catch (...) {
        emu_show_error_message(d, w);
        s.invalid = true;
    }
    // y is where drawing stopped, be it the window's bottom, the last element or the line that
    // failed. From there both regions are blanked, so no lines of an earlier draw remain.
    for (const int region : {region_fixed_cols_all, region_scroll_all}) {
        win_select_region(region);
        out_attribute(attr_plain);
        out_position(0, y);
        win_clear_to_region_bottom();
    }
    // Set after the drawing and before the panel is brought up to date, because element_field
    // hands out this text.
    s.element_text = table_element_header(uint32_t(s.first_shown));
    panel_serialize_state(w);
    return 1;
}

uint32_t table_top_element(window_record* w) {
    table_window_state* s = table_state_of(w);
    return s ? uint32_t(std::max<int64_t>(s->first_shown, 0)) : 0;
}

// Puts element n on the window's top line. A number past the end becomes the last element; for a
// list that is the last one reached, so a user break also limits the jump.
void table_goto_element(window_record* w, uint64_t n) {
    table_window_state* sp = table_state_of(w);
    if (!sp) return;
    table_window_state& s = *sp;
    if (s.view.kind == tk_chain) {
        if (n < s.first_index) reset_walk(s, s.view.base.offset, 0);
        // Walking to an element has no time limit: it stops at the list's
        // end or a user break.
        chain_walk_to(s, n, 0xFFFFFFFFu);
        const uint64_t have = s.first_index + s.walked.size();
        if (n >= have) n = have ? have - 1 : 0;
    } else {
        const uint64_t count = table_elements(s);
        if (count && n >= count) n = count - 1;
    }
    const uint64_t line = n * lines_per_element(s.view);
    w->view.scroll_line = int(std::min<uint64_t>(line, 0x7fffffff));
    w->update_flags |= wu_redraw;
}

void table_set_scan_mode(window_record* w, int mode) {
    table_window_state* sp = table_state_of(w);
    if (!sp || sp->view.kind != tk_chain) return;
    table_window_state& s = *sp;
    s.scan_mode = mode;
    // Full and Auto both start again at the head of the list and differ only in the time limit.
    // Partial drops what lies before the top element: with element 40 on top, its address becomes
    // walked[0] and first_index becomes 40. If that address is not known, the walk stays as it is.
    if (mode == cs_full) {
        reset_walk(s, s.view.base.offset, 0);
    } else if (mode == cs_partial && s.first_shown >= int64_t(s.first_index) &&
               uint64_t(s.first_shown - s.first_index) < s.walked.size()) {
        // The walk starts again at the first element shown, keeping its
        // index.
        const uint32_t at = s.walked[size_t(s.first_shown - s.first_index)];
        reset_walk(s, at, uint32_t(s.first_shown));
    } else if (mode == cs_auto) {
        reset_walk(s, s.view.base.offset, 0);
    }
    w->update_flags |= wu_redraw;
}

// The number after the last element walked, counted from the head of the list; after Partial it
// includes the elements skipped. The complete flag is written only if there is a state to take it
// from.
uint32_t table_chain_walked(window_record* w, bool* complete) {
    table_window_state* s = table_state_of(w);
    if (!s) return 0;
    if (complete) *complete = s->complete;
    return uint32_t(s->first_index + s->walked.size());
}

namespace {

// --- panels ------------------------------------------------------------------------------------

enum : int32_t {
    pk_label = 0,
    pk_check_cb = 8,
    pk_button = 9,
    pk_edit = 10,
    pk_radio_cb = 7,
    pk_text = 11,
};
// Bits that select the panel rows: a row names the modes it appears in, and open_table sets one
// mode per window. Descriptor tables use the table mode.
constexpr uint16_t mode_table = 1;
constexpr uint16_t mode_chain = 2;
constexpr int panel_disabled = 2;

table_window_state* panel_table() { return table_state_of(windows().current); }

// Gives out the element text, or jumps to the number typed in. Empty text, text that does not
// parse and negative numbers are ignored. The capacity does not include the terminating zero,
// hence the + 1.
int element_field(const panel_element*, char* text, int capacity, int mode) {
    table_window_state* s = panel_table();
    if (!s) return 0;
    if (mode == panel_cb_text) return std::snprintf(text, size_t(capacity) + 1, "%s", s->element_text.c_str());
    if (mode != panel_cb_activate || !text[0]) return 0;
    if (!parse_argument_from_text(*s->d, text, tm_int)) return 0;
    const int64_t n = par_result().value.i;
    if (n >= 0) table_goto_element(windows().current, uint64_t(n));
    return 0;
}

int first_button(const panel_element*, char*, int, int mode) {
    if (mode == panel_cb_activate && panel_table()) table_goto_element(windows().current, 0);
    return 0;
}

int last_button(const panel_element*, char*, int, int mode) {
    table_window_state* s = panel_table();
    if (!s) return 0;
    // A table without a range runs to the top of the address space, so it has no useful last
    // element and the button is disabled. A list is never open in this sense, as its end is found
    // by walking.
    const bool open = s->view.kind != tk_chain && !s->view.ranged;
    if (mode == panel_cb_state) return open ? panel_disabled : 0;
    if (mode == panel_cb_activate && !open) table_goto_element(windows().current, chain_walk_max);
    return 0;
}

int find_button(const panel_element*, char*, int, int mode) {
    table_window_state* s = panel_table();
    if (!s || mode != panel_cb_activate) return 0;
    if (s->view.kind == tk_chain) {
        // The list's search is typed on: its first element and offset.
        const std::string text = address_text(*s->d, s->view.base) + " 0x" + hex_digits(s->view.step, 1) + " ";
        win_execute_command("D.CHAINFIND ", text.c_str(), -1);
        return 0;
    }
    if (s->view.ranged) data_find_dialog(*s->st, *s->d, &s->view.base, &s->view.end);
    else data_find_dialog(*s->st, *s->d, nullptr, nullptr);
    return 0;
}

int track_check(const panel_element*, char*, int, int mode) {
    table_window_state* s = panel_table();
    if (!s) return 0;
    if (mode == panel_cb_state) return s->track_mode ? 1 : 0;
    // Any active mode is switched off, including the one set by the command option; switching on
    // here stores 3.
    if (mode == panel_cb_activate) s->track_mode = s->track_mode ? 0 : 3;
    return 0;
}

// The radio buttons share this callback; the value in their panel row is the scan mode they stand
// for.
int scan_radio(const panel_element* e, char*, int, int mode) {
    table_window_state* s = panel_table();
    if (!s) return 0;
    if (mode == panel_cb_state) return s->scan_mode == e->value ? 1 : 0;
    if (mode == panel_cb_activate) table_set_scan_mode(windows().current, e->value);
    return 0;
}

int scan_stopped(const panel_element*, char* text, int capacity, int mode) {
    table_window_state* s = panel_table();
    if (!s || mode != panel_cb_text) return 0;
    // Shows how far the scan has come, with dots while the end is not reached: 5 elements walked
    // so far read "0x5 (5.)...".
    const uint64_t n = s->first_index + s->walked.size();
    const std::string t = s->complete ? table_element_header(uint32_t(n)) : table_element_header(uint32_t(n)) + "...";
    return std::snprintf(text, size_t(capacity) + 1, "%s", t.c_str());
}

//   mode right bottom left top kind callback value label
const panel_element table_panel[] = {
    {mode_table | mode_chain, 20, -1, 0, 0, pk_edit, element_field, 32, nullptr, nullptr, nullptr, nullptr},
    {mode_table | mode_chain, 25, -1, 21, 0, pk_button, first_button, 0, "[:FULLUP3D]", nullptr, nullptr, nullptr},
    {mode_table | mode_chain, 30, -1, 26, 0, pk_button, last_button, 0, "[:FULLDOWN3D]", nullptr, nullptr, nullptr},
    {mode_table | mode_chain, 42, -1, 31, 0, pk_button, find_button, 0, "[:FIND]Find...", nullptr, nullptr, nullptr},
    {mode_table, 50, -1, 43, 0, pk_check_cb, track_check, 0, "Track", nullptr, nullptr, nullptr},
    {mode_chain, 48, -1, 43, 0, pk_label, nullptr, 0, "Scan:", nullptr, nullptr, nullptr},
    {mode_chain, 55, -1, 49, 0, pk_radio_cb, scan_radio, cs_full, "Full", nullptr, nullptr, nullptr},
    {mode_chain, 65, -1, 56, 0, pk_radio_cb, scan_radio, cs_partial, "Partial", nullptr, nullptr, nullptr},
    {mode_chain, 72, -1, 66, 0, pk_radio_cb, scan_radio, cs_auto, "Auto", nullptr, nullptr, nullptr},
    {mode_chain, 92, -1, 73, 0, pk_text, scan_stopped, 20, nullptr, nullptr, nullptr, nullptr},
    {},
};

int table_event(window_record* w, int code) {
    if (!table_state_of(w)) return 0;
    if ((code == hook_choice_keys || code == hook_choice) && panel_on_event(w, code)) return 1;
    return 0;
}

// Runs before drawing and moves the window to the element that holds a newly tracked address.
// Lists are left out, since an address cannot be turned into an element number there.
void table_track_hook(window_record* w) {
    table_window_state* sp = table_state_of(w);
    if (!sp) return;
    table_window_state& s = *sp;
    w->update_flags |= wu_live;
    if (s.view.kind == tk_chain || !s.track_mode) return;
    address_settings& as = s.d->addresses;
    if (!as.track_program_changed && !as.track_data_changed) return;
    // If both addresses changed, the data address wins. Addresses before the base or past the end
    // of a range leave the window where it is.
    const address_value a = as.track_data_changed ? as.track_data : as.track_program;
    if (a.offset < s.view.base.offset) return;
    const uint64_t e = (uint64_t(a.offset) - s.view.base.offset) / s.view.step;
    if (s.view.ranged && a.offset > s.view.end.offset) return;
    // The element that holds the tracked address comes to the window's
    // middle.
    const int64_t line = int64_t(e * lines_per_element(s.view)) - visible_lines(w) / 2;
    w->view.scroll_line = int(std::clamp<int64_t>(line, 0, 0x7fffffff));
    w->update_flags |= wu_redraw;
}

// The slot is emptied before the state is given up, so table_state_of finds nothing from then on.
// The release comes last because it reaches the owning list through the state itself.
void table_close(window_record* w) {
    auto** slot = static_cast<table_window_state**>(w->priv);
    table_window_state* s = *slot;
    *slot = nullptr;
    if (!s) return;
    data_window_release(s->st->unit_windows, s);
}

// Creates the window and its state. The list in data_state owns the state, and the window's
// private area holds only a pointer to it. If no window can be opened, nothing is created.
void open_table(data_state& st, debugger_state& d, table_view view, const dump_options& o, const std::string& argument) {
    window_record* w = win_open(wo_text8 | wo_panel, view_fixed_columns(d), 1, 0, 1, sizeof(table_window_state*));
    if (!w) return;
    auto owned = std::make_shared<table_window_state>();
    st.unit_windows.push_back(owned);
    table_window_state& s = *owned;
    *static_cast<table_window_state**>(w->priv) = &s;
    s.st = &st;
    s.d = &d;
    s.view = std::move(view);
    s.marks = {o.marks, o.mark_mask};
    s.track_mode = o.track ? 1 : 0;
    s.argument_text = argument;
    // Any letter or underscore makes the argument count as symbolic. A number such as 0x1000
    // qualifies too, which only costs another parse with the same result.
    s.symbolic = !argument.empty() && std::any_of(argument.begin(), argument.end(), [](char c) {
        return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
    });
    if (st.symbols) s.symbol_generation = st.symbols->generation;
    if (s.view.kind == tk_chain) reset_walk(s, s.view.base.offset, 0);
    // The draw hook must be set before table_draw is called below, since table_state_of recognises
    // the window by it.
    w->on_draw = table_draw;
    w->on_prepare = table_track_hook;
    w->on_window_event = table_event;
    w->on_close = table_close;
    w->view.panel_list = table_panel;
    w->view.panel_mode = s.view.kind == tk_chain ? mode_chain : mode_table;
    // Measured after the panel list and mode are set, as the height belongs to the rows of that
    // mode.
    w->panel_header_height = int16_t(panel_measure_height(w));
    w->update_flags |= wu_live;
    table_draw(w);
    win_output_done();
}

// The element's fields: offsets relative to the element, the class of the
// start address; none given: 16 bytes as one DUMP line.
std::vector<view_field> element_fields(debugger_state& d, const address_value& base) {
    std::vector<view_field> fields = read_view_fields(d);
    for (view_field& f : fields) {
        f.start.mode = base.mode;
        f.end.mode = base.mode;
    }
    if (fields.empty()) {
        view_field f;
        f.start = base;
        // Offset 0 to 15, both inclusive, relative to the element; its address is added as the
        // base when a line is drawn.
        f.start.offset = 0;
        f.end = f.start;
        f.end.offset = 15;
        f.format = vf_dump;
        f.unit = 16;
        f.lines = 1;
        f.data_width = 49;
        fields.push_back(f);
    }
    return fields;
}

// The address argument and whether it was a range.
bool read_base(debugger_state& d, address_value& base, address_value& end) {
    // Returns true for a range. For a single address the end is left untouched, so callers must
    // test the result before they use it.
    const uint32_t type = parse_argument(d, tm_address | tm_addressrange | arg_data_space);
    const expr_value v = par_result().value;
    if (type == tm_addressrange) {
        base = v.adrr.elemente[0];
        end = v.adrr.elemente[1];
        resolve_data_address(d, base);
        resolve_data_address(d, end);
        return true;
    }
    base = v.adr;
    resolve_data_address(d, base);
    return false;
}

// Accepts 1 to 0x7FFFFFFF. A step of 0 would divide by zero in table_elements and keep the listing
// loops on one address. Before an error is raised, the scan position goes back to the argument at
// fault.
uint32_t read_number(const char* prompt) {
    const int at = interp().scan;
    args_value_typed(tm_int, prompt);
    const int64_t v = par_result().value.i;
    if (v < 1) {
        interp().scan = at;
        raise_cmd_error("##cbf_valtoosmall");
    }
    if (v > 0x7FFFFFFF) {
        interp().scan = at;
        raise_cmd_error("##cbf_valtoolarge");
    }
    return uint32_t(v);
}

}  // namespace

void data_table_command(data_state& st, const cmd_call& call) {
    debugger_state& d = range_debugger(call);
    table_view t;
    t.kind = tk_table;
    t.ranged = read_base(d, t.base, t.end);
    t.step = read_number(" <size> ");
    t.fields = element_fields(d, t.base);
    dump_options o;
    view_read_options(o);
    // In preview the arguments are only checked, so this comes after all parsing and before the
    // window is opened.
    if (args_end() == exec_preview) return;
    open_table(st, d, std::move(t), o, {});
}

void data_bdtab_command(data_state& st, const cmd_call& call) {
    debugger_state& d = range_debugger(call);
    table_view t;
    t.kind = tk_bdtab;
    t.ranged = read_base(d, t.base, t.end);
    const int at = interp().scan;
    t.step = read_number(" <size> ");
    // A step of 16 selects the 16-byte layout; smaller steps use the 8-byte one. Larger steps are
    // refused with the scan position back at the argument.
    if (t.step > 16) {
        interp().scan = at;
        raise_cmd_error("##cbf_valtoolarge");
    }
    t.fields = element_fields(d, t.base);
    dump_options o;
    view_read_options(o);
    if (args_end() == exec_preview) return;
    open_table(st, d, std::move(t), o, {});
}

void data_chain_command(data_state& st, const cmd_call& call) {
    debugger_state& d = range_debugger(call);
    table_view t;
    t.kind = tk_chain;
    address_value ignored{};
    const int from = interp().scan;
    read_base(d, t.base, ignored);
    // Keeps the address as typed, without trailing blanks, so the window can parse it again when
    // symbols change. It must be cut out before the offset is parsed and the scan position moves
    // on.
    std::string argument(interp().buffer + from, size_t(std::max(interp().scan - from, 0)));
    while (!argument.empty() && argument.back() == ' ') argument.pop_back();
    // Not read with read_number, because 0 is a valid offset: the next pointer may be the first
    // word of an element.
    args_value_typed(tm_int, " <offset> ");
    t.step = uint32_t(par_result().value.i);
    t.fields = element_fields(d, t.base);
    dump_options o;
    view_read_options(o);
    if (args_end() == exec_preview) return;
    open_table(st, d, std::move(t), o, argument);
}

void data_chainfind_command(data_state&, const cmd_call& call) {
    debugger_state& d = range_debugger(call);
    address_value first{}, ignored{};
    read_base(d, first, ignored);
    args_value_typed(tm_int, " <offset> ");
    const uint32_t offset = uint32_t(par_result().value.i);
    std::vector<address_span> ranges;
    interp_state& ip = interp();
    // A single slash starts an option, a double one ends the loop. The option can be repeated, and
    // each one adds to the ranges.
    while (scan_char() == '/' && ip.buffer[ip.scan + 1] != '/') {
        ++ip.scan;
        skip_blanks();
        args_need_keyword(chainfind_options);
        const uint32_t type = parse_argument(d, tm_address | tm_addressrange | arg_slash_ends | arg_data_space);
        const expr_value v = par_result().value;
        if (type == tm_addressrange) {
            // The elements come in pairs of start and end, so one argument can hold several
            // ranges; an odd one left over is dropped.
            for (int i = 0; i + 1 < v.adrr.elnumber; i += 2) ranges.push_back({v.adrr.elemente[i], v.adrr.elemente[i + 1]});
        } else {
            // A single address becomes a range with equal ends, which matches just that element
            // address.
            ranges.push_back({v.adr, v.adr});
        }
    }
    if (args_end() == exec_preview) return;
    const std::string text = data_chain_find(d, first, offset, ranges);
    msg_show_notice(text.c_str());
}

}  // namespace ksx
