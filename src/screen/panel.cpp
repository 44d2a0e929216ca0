/*
 * Turns a window's list of panel elements into controls and state records for the screen side,
 * draws the same elements as character cells, and runs an element's command or callback when the
 * user acts on it. Every pass goes through the same list walk, so an element's position, number
 * and place in the state buffer come out alike in each of them. The controls are sent first,
 * because that step sizes the state buffer; then the states are serialized into its current half,
 * and sending compares them with the sent half. Helpers for comma-separated item lists close the
 * code.
 */
#include "screen/panel.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "base/bytes.h"
#include "core/input_queue.h"
#include "core/message.h"
#include "core/services.h"
#include "screen/screen_connect.h"
#include "screen/screen_requests.h"
#include "screen/screen_update.h"
#include "screen/win_output.h"
#include "screen/window_ops.h"
#include "proto/screen_proto.h"

namespace ksx {
namespace {

panel_state g_panel;
// The item inserted last, shared by the insert and remove helpers: the next insertion goes behind
// it, and a removal does not propose it again.
std::string g_panel_listcfg_last;

constexpr int kind_max = 46;
constexpr int command_max = 4200;
constexpr int text_field_default = 256;
// Upper bound of a text or list field, so an element's declared value cannot make its record
// larger than this.
constexpr int text_field_max = 4095;
constexpr int list_selection_bytes = 50;
// Put in the code byte of a record in the sent half. No state code has this value, so the record
// differs from any current one and goes out at the next send.
constexpr uint8_t never_sent = 0xFF;
constexpr int unit_fine = 0x10000;

// One element of the mode, placed: offsets of its group, its resolved top
// and last line (in the element's units), its number (-1: no control).
struct placed {
    const panel_element* e;
    // Columns still need the element's own left added to col, while top and last below already
    // contain the group's line offset.
    int col, line;   // group offsets
    int top, last;   // absolute lines
    int number;
};

// Fine units count two to a column and four to a line; without the flag an element's coordinates
// are whole cells.
bool fine_units(const window_record* w) { return (w->open_flags & unit_fine) != 0; }

// Visits the elements whose mode mask shares a bit with the mode, up to the entry with mask 0.
// prev_last and number are references, so automatic placement and numbering run on through nested
// groups and back out of them.
template <typename F>
void walk_list(const panel_element* list, int32_t mode, bool fine, int col, int line, int& prev_last, int& number,
               F& f) {
    for (const panel_element* e = list; e && e->mode_mask; ++e) {
        if (!(int32_t(e->mode_mask) & mode)) continue;
        if (e->mode_mask & panel_group) {
            // A group takes no number and no line itself. Its children with explicit lines are
            // offset by its top; children placed automatically still follow the element visited
            // last, wherever that was.
            walk_list(e->children, mode, fine, col + e->left, line + (e->top < 0 ? 0 : e->top), prev_last, number, f);
            continue;
        }
        // The line after the previous element: in fine units the next
        // quarter-line group of four.
        const int next = fine ? (prev_last < 0 ? 0 : (prev_last / 4 + 1) * 4) : prev_last + 1;
        // A negative top means directly after the previous element. In fine units a previous last
        // line of 5 gives (5 / 4 + 1) * 4 = 8, the start of the next whole line; in cells it gives
        // 6.
        const int top = e->top < 0 ? next : line + e->top;
        // A negative bottom makes the element one line high, which is four fine units: top 8 gives
        // last 11.
        const int last = e->bottom < 0 ? (fine ? top + 3 : top) : line + e->bottom;
        prev_last = last;
        // Kind 6 and kinds outside the table are visited with number -1 and use up no number. The
        // numbers must agree between sending the controls, their states and the events that come
        // back, so a change here shifts every later element.
        const bool counted = e->kind >= 0 && e->kind <= kind_max && e->kind != 6;
        f(placed{e, col, line, top, last, counted ? number : -1});
        if (counted) ++number;
    }
}

template <typename F>
void walk(const window_record* w, F f) {
    const panel_element* list = panel_list_of(w);
    if (!list) return;
    int prev_last = -1, number = 0;
    // A dialog list brings its own mode with it; the view's mode goes only with the view's list.
    walk_list(list, w->dialog_list ? w->dialog_mode : w->view.panel_mode, fine_units(w), 0, 0, prev_last, number, f);
}

uint8_t glyph(uint8_t g) { return screen_version() >= proto::v_glyphs ? g : uint8_t(' '); }

// Kinds drawn with the second pair of end glyphs, 14 and 15 in place of 27 and 28, and with their
// attribute.
bool second_variant(int kind) {
    return (kind >= 12 && kind <= 17) || (kind >= 26 && kind <= 28) || kind == 35 || kind == 37 || kind == 40 ||
           kind == 41 || kind == 46;
}

// The text of a label without a leading bracketed part.
std::string without_bracket(const char* t) {
    std::string s = t ? t : "";
    if (!s.empty() && s[0] == '[') {
        const size_t c = s.find(']');
        if (c != std::string::npos) s.erase(0, c + 1);
    }
    return s;
}

std::string label_text(const panel_element* e) {
    if (!e->label) return {};
    // The first byte of a kind 3 label is a flag byte, not text, and is left out here; an empty
    // label has no such byte to skip.
    if (e->kind == 3) return e->label[0] ? std::string(e->label + 1) : std::string();
    return e->label;
}

bool label_disabled(const panel_element* e) {
    // Either of the two top bits of the flag byte disables the element.
    return e->kind == 3 && e->label && e->label[0] && (uint8_t(e->label[0]) & 0xC0);
}

// The low byte of the value is the mask and 0x100 inverts the answer: value 0x104 is true while
// bit 0x04 of the variable is clear. Without a variable the answer is false, inverted or not.
bool variable_bit(const panel_element* e) {
    if (!e->variable) return false;
    const bool on = (*e->variable & (e->value & 0xFF)) != 0;
    return (e->value & 0x100) ? !on : on;
}

bool variable_equal(const panel_element* e) { return e->variable && *e->variable == uint8_t(e->value); }

int callback_state(const panel_element* e) { return e->callback ? e->callback(e, nullptr, 0, panel_cb_state) : 0; }

std::string callback_text(const panel_element* e, int capacity) {
    if (!e->callback) return {};
    // One zeroed byte more than the callback is told about, and its returned length is clamped to
    // 0 up to the capacity, so a negative or too large answer cannot read outside the buffer.
    std::vector<char> buf(size_t(capacity) + 1, 0);
    int n = e->callback(e, buf.data(), capacity, panel_cb_text);
    if (n < 0) n = 0;
    if (n > capacity) n = capacity;
    return std::string(buf.data(), size_t(n));
}

// The on/off/disabled state byte of a check box, radio or button.
uint8_t toggle_state(const panel_element* e) {
    // Bit 0 is on, bit 1 disabled. For kinds 7, 8, 12 and 13 a callback takes precedence over the
    // variable; kinds 1, 2, 15 and 26 look at the variable alone and so are never disabled.
    switch (e->kind) {
        case 1:
        case 15: return variable_bit(e) ? 1 : 0;
        case 8:
        case 12: return uint8_t(e->callback ? (callback_state(e) & 3) : (variable_bit(e) ? 1 : 0));
        case 2:
        case 26: return variable_equal(e) ? 1 : 0;
        case 7:
        case 13: return uint8_t(e->callback ? (callback_state(e) & 3) : (variable_equal(e) ? 1 : 0));
        case 3: return label_disabled(e) ? 2 : 0;
        default: return uint8_t(callback_state(e) & 3);
    }
}

// The text of a text element: the callback's, else (edit kinds) the label.
std::string element_text(const panel_element* e, int capacity) {
    // A callback's answer counts even when it is empty; the label is no fallback for it.
    if (e->callback) return callback_text(e, capacity);
    if (e->kind == 11 || e->kind == 17 || e->kind == 23 || e->kind == 24) return label_text(e).substr(0, size_t(capacity));
    return {};
}

int field_size(const panel_element* e) {
    return e->value > 0 ? std::min<int>(e->value, text_field_max) : text_field_default;
}

// The item list's field: the list whole (a value smaller than the list,
// the selection's capacity of a choice, would cut its last items off).
int list_capacity(const panel_element* e) {
    // A 20-byte label with value 5 gives 21 bytes, one of them for the closing 0. The upper bound
    // still applies to a longer label.
    const int whole = int(label_text(e).size()) + 1;
    return std::min<int>(std::max<int>(e->value, whole), text_field_max);
}

// Size of the selection field behind an item list. Under code 19 the selection gets as much room
// as the list itself, so all entries can be selected at once.
int list_second_capacity(const panel_element* e, int code) {
    switch (e->kind) {
        case 34:
        case 36:
        case 42:
        case 43: return 256;
        case 38:
        case 39:
        case 44:
        case 45: return 4096;
        default: return code == 19 ? list_capacity(e) : list_selection_bytes;
    }
}

// Bytes of the records of one element in the state buffer.
size_t record_bytes(const panel_element* e, int code) {
    // Must equal what serialize_element writes, since offsets in both halves are sums of these
    // sizes. The base is code, 16-bit number and state; a text field adds its 16-bit capacity, the
    // field and a closing 0, so value 10 takes 6 + 10 + 1 = 17 bytes.
    if (code >= 1 && code <= 3) return 4;
    if (code == 8) return 6;
    if (proto::panel_state_has_text(code)) return 6 + size_t(field_size(e)) + 1;
    // A list takes two records in a row, the items and then the selection, each with its own
    // header and closing 0.
    if (proto::panel_state_has_field(code))
        return 6 + size_t(list_capacity(e)) + 1 + 6 + size_t(list_second_capacity(e, code)) + 1;
    return 0;
}

size_t state_size(const window_record* w) {
    // Recovers the size of one half from the buffer, which is allocated as 2 * S + 256 bytes. The
    // answer is 0 for no window or no buffer, and callers take that as nothing to serialize or
    // send.
    return !w || w->panel_states.size() < 256 ? 0 : (w->panel_states.size() - 256) / 2;
}

// Writes one record {code, number, state, [u16 capacity, field, 0]} at p.
uint8_t* put_record(uint8_t* p, int code, int number, uint8_t state) {
    p[0] = uint8_t(code);
    put_u16le(p + 1, uint16_t(number));
    p[3] = state;
    return p + 4;
}

uint8_t* put_field(uint8_t* p, uint16_t capacity, int field, const std::string& text) {
    put_u16le(p, capacity);
    // The whole field is cleared before the copy, so the text is closed by a 0 and a shorter text
    // leaves no old bytes behind that would count as a change in the later comparison.
    std::memset(p + 2, 0, size_t(field) + 1);
    std::memcpy(p + 2, text.data(), std::min(text.size(), size_t(field)));
    return p + 2 + field + 1;
}

// The record of `n` bytes at `c` in the state buffer as the protocol's
// record: a text record's text ends at its first 0 (the field behind it is
// not sent), a list record keeps its whole field.
proto::panel_state record_at(const uint8_t* c, size_t n) {
    proto::panel_state s;
    s.code = c[0];
    s.element = get_u16le(c + 1);
    s.state = c[3];
    const char* field = reinterpret_cast<const char*>(c + 6);
    if (s.code == proto::panel_state_bar) {
        s.start = c[4];
        s.end = c[5];
    } else if (proto::panel_state_has_text(s.code)) {
        s.capacity = get_u16le(c + 4);
        // Of the n bytes, 6 are the header and 1 is the closing 0, so a 17-byte record yields at
        // most 10 characters.
        s.text.assign(field, strnlen(field, n - 7));
    } else if (proto::panel_state_has_field(s.code)) {
        s.capacity = get_u16le(c + 4);
        s.text.assign(field, n - 7);
    }
    return s;
}

// Wire coordinates (fine units, bytes) of a placed element.
struct wire_box {
    // The order is that of the brace lists wire_coordinates returns; reordering the fields would
    // silently swap coordinates.
    uint8_t right, bottom, left, top;
};
// Clamps instead of wrapping: a coordinate of 300 becomes 255, not 44.
uint8_t byte_of(int v) { return uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v)); }

wire_box wire_coordinates(const window_record* w, const placed& p, int panel_width) {
    const panel_element* e = p.e;
    const int left = p.col + e->left;
    if (fine_units(w)) {
        // A negative right edge reaches to the panel's width, which is kept in cells and therefore
        // doubled here.
        const int right = e->right < 0 ? panel_width * 2 : p.col + e->right;
        return {byte_of(right), byte_of(p.last), byte_of(left), byte_of(p.top)};
    }
    const int right = e->right < 0 ? panel_width : p.col + e->right;
    const bool plain = e->kind == 0 || e->kind == 4;
    return {byte_of(right * 2 + (plain ? 1 : -1)), byte_of(p.last * 4 + 3), byte_of(left * 2), byte_of(p.top * 4)};
}

// The control text that follows the coordinates.
std::string control_text(const panel_element* e, int code, int version) {
    std::string t = label_text(e);
    if (code == 5 || code == 4) {
        std::string out;
        // A leading tab or vertical tab is a marker: code 5 passes either on, code 4 only the tab.
        // The text behind it ends at the first byte below 32.
        if (!t.empty() && (t[0] == '\t' || t[0] == '\v')) {
            if (code == 5) out += char(t[0] == '\t' ? 9 : 11);
            if (code == 4 && t[0] == '\t') out += char(9);
            t.erase(0, 1);
        }
        size_t n = 0;
        while (n < t.size() && uint8_t(t[n]) >= 32) ++n;
        return out + t.substr(0, n);
    }
    const bool with_label = code == 1 || code == 2 || code == 3 || code == 13 || code == 22 || code == 9 ||
                            (code >= 17 && code <= 19);
    // Controls with other codes get no text here; what they show travels in their state records.
    if (!with_label) return {};
    // The bracketed part survives only when the panel state asks for it and the screen side is
    // recent enough; otherwise it is cut, and leading blanks go in both cases.
    if (!(g_panel.keep_label_icons && version >= proto::v_panel_bits)) t = without_bracket(t.c_str());
    const size_t b = t.find_first_not_of(' ');
    t = b == std::string::npos ? std::string() : t.substr(b);
    // A text ends at its first 0; a control byte would end the screen side's
    // text early, so texts are cut there.
    const size_t z = t.find('\0');
    return z == std::string::npos ? t : t.substr(0, z);
}

int panel_width_of(const window_record* w) {
    int width = 0;
    walk(w, [&](const placed& p) {
        // Elements with an open right edge do not count, because they are stretched to the width
        // found here.
        if (p.e->right >= 0) width = std::max(width, p.col + p.e->right);
    });
    return fine_units(w) ? width / 2 + 1 : width + 1;
}

void draw_glyph(uint8_t g, window_cell attr) {
    out_attribute(attr);
    out_char(glyph(g));
}

void draw_text(const std::string& t, window_cell attr) {
    out_attribute(attr);
    out_text(t.data(), int(t.size()));
}

// The field of a text element: cut to its width, the rest padded.
void draw_field(const std::string& t, int width, window_cell attr) {
    out_attribute(attr);
    // A negative width stands for the text's own length, without cutting or padding.
    const int n = std::min<int>(int(t.size()), width < 0 ? int(t.size()) : width);
    out_text(t.data(), n);
    for (int i = n; i < width; ++i) out_char(' ');
}

// Draws one element in cells, starting at the output position the caller has set; right is
// exclusive, so the width is right minus left. Coordinates in fine units must be converted before
// the call.
void draw_element(const placed& p, int panel_width) {
    const panel_element* e = p.e;
    const int k = e->kind;
    const int right = e->right < 0 ? panel_width : p.col + e->right;
    const int width = right - (p.col + e->left);
    const bool second = second_variant(k);
    const uint8_t end_off = second ? 14 : 27, end_on = second ? 15 : 28;
    const window_cell end_attr = second ? 0x6000 : 0x6E00;
    switch (k) {
        case 0: {
            std::string t = label_text(e);
            if (!t.empty() && t[0] == '\t') t.erase(0, 1);
            draw_text(t, 0x6E00);
            return;
        }
        case 4: {
            // Corners and edges around the rectangle, the title in the top edge.
            const int x0 = p.col + e->left, x1 = right - 1, y0 = p.top, y1 = p.last;
            out_attribute(0x6E00);
            for (int y = y0; y <= y1; ++y) {
                out_position(x0, y);
                const bool edge_line = y == y0 || y == y1;
                for (int x = x0; x <= x1; ++x) {
                    // Stays 0 inside the frame, where only the position moves on, so whatever is
                    // drawn there already is kept.
                    uint8_t g = 0;
                    if (edge_line) g = x == x0 ? (y == y0 ? 3 : 9) : (x == x1 ? (y == y0 ? 6 : 12) : 5);
                    else if (x == x0 || x == x1) g = 10;
                    if (g)
                        out_char(screen_version() >= proto::v_glyphs ? g : uint8_t(edge_line ? '-' : '|'));
                    else
                        out_position(x + 1, y);
                }
            }
            std::string t = label_text(e);
            if (!t.empty() && t[0] == '\t') t.erase(0, 1);
            if (!t.empty()) {
                out_position(x0 + 1, y0);
                draw_text(t, 0x6E00);
            }
            return;
        }
        case 1:
        case 15:
        case 8:
        case 12:
        case 2:
        case 26:
        case 7:
        case 13: {
            const uint8_t st = toggle_state(e);
            const bool on = st & 1;
            draw_glyph(on ? 0x1F : 8, 0x6E00);
            out_attribute(window_cell(0x02000000) | (on ? 0x6C00 : 0x6800));
            const std::string t = without_bracket(label_text(e).c_str());
            out_text(t.data(), int(t.size()));
            draw_glyph(on ? end_on : end_off, end_attr);
            return;
        }
        case 3:
        case 9:
        case 14:
        case 27:
        case 35: {
            draw_glyph(8, 0x6E00);
            // Kind 3 is disabled by its label's flag byte, the other kinds by bit 1 of their
            // callback's state.
            draw_text(without_bracket(label_text(e).c_str()), label_disabled(e) || (toggle_state(e) & 2) ? 0x6000 : 0x6800);
            draw_glyph(end_off, end_attr);
            return;
        }
        case 5: {
            const int st = callback_state(e);
            const std::string t = callback_text(e, std::max(width, 1));
            // The callback can ask for emphasis in two ways: through a first character of 64 or
            // above, or through bit 0 of its state.
            const bool emphasis = (!t.empty() && uint8_t(t[0]) >= 64) || (st & 1);
            draw_field(t, width, emphasis ? 0x7E00 : 0x6000);
            return;
        }
        case 11:
        case 25:
        case 17:
        case 37:
        case 46: {
            const std::string t = e->callback ? callback_text(e, std::max(width, 1)) : label_text(e);
            draw_field(t, width, 0x6000);
            return;
        }
        case 21:
        case 22:
        case 23:
        case 24: {
            const std::string t = callback_text(e, std::max(width, 1));
            const bool emphasis = k == 21 || k == 23;
            const bool end = k == 23 || k == 24;
            // Kinds 23 and 24 give their last column to the end glyph, so the field is one cell
            // narrower.
            draw_field(t, end ? width - 1 : width, emphasis ? 0x7E00 : 0x6000);
            if (end) draw_glyph(end_off, end_attr);
            return;
        }
        case 18: {
            // Two values 0-200 over ten cells: at least one cell when not 0,
            // 199 or more fills them.
            char v[2] = {};
            if (e->callback) e->callback(e, v, 2, panel_cb_text);
            auto cells = [](int x) {
                if (x <= 0) return 0;
                if (x >= 199) return 10;
                return std::max(1, x * 10 / 200);
            };
            const int a = cells(uint8_t(v[0])), b = cells(uint8_t(v[1]));
            // The cells from the first value up to the second are emphasised: 50 and 150 give a =
            // 2 and b = 7, so cells 2 to 6. When the second is not larger, none is.
            for (int i = 0; i < 10; ++i) {
                out_attribute(i >= a && i < b ? 0x7E00 : 0x6000);
                out_char(' ');
            }
            return;
        }
        case 31:
        case 32:
        case 33: {
            // One entry a line over the element's lines, the selected ones
            // emphasised.
            std::string items = label_text(e);
            if (e->callback) {
                std::vector<char> buf(size_t(text_field_max) + 1, 0);
                const int n = e->callback(e, buf.data(), text_field_max, panel_cb_proposals);
                // An answer of 0 or less leaves the label's entries in place.
                if (n > 0) items.assign(buf.data(), size_t(std::min(n, text_field_max)));
            }
            const std::string chosen = callback_text(e, text_field_max);
            const std::vector<std::string> entries = listcfg_items(items), marked = listcfg_items(chosen);
            const int x = p.col + e->left;
            for (int y = p.top, i = 0; y <= p.last; ++y, ++i) {
                out_position(x, y);
                // Lines beyond the last entry are still drawn as blank fields, which wipes entries
                // of an earlier, longer list.
                const bool have = size_t(i) < entries.size();
                const bool on = have && std::find(marked.begin(), marked.end(), entries[size_t(i)]) != marked.end();
                draw_field(have ? entries[size_t(i)] : std::string(), width, on ? 0x7E00 : 0x6000);
            }
            return;
        }
        case 6:
            draw_text(std::string(10, ' '), 0x6000);
            return;
        case 29:
        case 30: return;
        default: {
            if (k > kind_max) return;
            const int st = callback_state(e);
            const std::string t = callback_text(e, std::max(width, 1));
            draw_field(t, width, st == 2 ? 0x7E00 : (st == 3 ? 0x6000 : 0x0000));
            return;
        }
    }
}

// The records of one element into the current half (returns the end).
uint8_t* serialize_element(uint8_t* p, const placed& pl, int version) {
    // Writes the element's records at p and returns the end. The caller has checked that they fit;
    // nothing is checked here. An element without a state code writes nothing but has still used
    // up its number.
    const panel_element* e = pl.e;
    const int code = panel_state_code(e->kind, version);
    if (!code) return p;
    if (code >= 1 && code <= 3) return put_record(p, code, pl.number, toggle_state(e));
    if (code == 8) {
        char v[2] = {};
        if (e->callback) e->callback(e, v, 2, panel_cb_text);
        p = put_record(p, code, pl.number, uint8_t(callback_state(e)));
        // put_record has moved p behind the 4-byte header, so the bar's start and end land in
        // bytes 4 and 5 of the record.
        p[0] = uint8_t(v[0]);
        p[1] = uint8_t(v[1]);
        return p + 2;
    }
    if (proto::panel_state_has_text(code)) {
        const int field = field_size(e);
        const std::string t = element_text(e, field);
        // The capacity sent is the declared value, or the text's length plus 1 when none is
        // declared. It can differ from the bytes reserved: value 0 with text "abc" sends capacity
        // 4 in a record whose field has 256 bytes.
        const uint16_t capacity = uint16_t(e->value > 0 ? e->value : int(t.size()) + 1);
        p = put_record(p, code, pl.number, uint8_t(callback_state(e)));
        return put_field(p, capacity, field, t);
    }
    // Lists: the item list, then the selection; both carry the number.
    const int cap = list_capacity(e), cap2 = list_second_capacity(e, code);
    p = put_record(p, code, pl.number, 255);
    std::string items = label_text(e);
    // Under code 9 the callback is not asked for entries, so such an element shows its label's
    // list. Where it is asked, its entries are cut to the same capacity as the label's list.
    if (e->callback && ((list_second_capacity(e, code) >= 256 && code == 20) || (code >= 17 && code <= 19))) {
        // An edit field with a drop-down list, or a list: its callback's
        // entries (0: the label's).
        std::vector<char> buf(size_t(cap) + 1, 0);
        const int n = e->callback(e, buf.data(), cap, panel_cb_proposals);
        if (n > 0) items.assign(buf.data(), size_t(std::min(n, cap)));
    }
    p = put_field(p, uint16_t(cap), cap, items);
    p = put_record(p, code, pl.number, uint8_t(callback_state(e)));
    return put_field(p, uint16_t(cap2), cap2, callback_text(e, cap2));
}

}  // namespace

panel_state& panels() { return g_panel; }
// The item inserted last belongs to the state to be reset too; otherwise the next insertion would
// still look for its place behind it.
void panel_system_reset() {
    g_panel = panel_state{};
    g_panel_listcfg_last.clear();
}

const panel_element* panel_list_of(const window_record* w) {
    if (!w) return nullptr;
    const void* l = w->dialog_list ? w->dialog_list : w->view.panel_list;
    return static_cast<const panel_element*>(l);
}

// The control code for a screen side of version v. Some kinds fall back to a code an older version
// knows: kind 39 is sent as 21 up to version 63 and as 24 from 64 on. Code 0 means that no control
// is sent.
int panel_control_code(int kind, int v) {
    static constexpr uint8_t codes[kind_max + 1] = {
        5, 1, 2, 3, 4, 6, 0, 2, 1, 3,           // 0-9
        6, 7, 1, 2, 3, 1, 6, 7, 8, 9,           // 10-19
        9, 10, 10, 11, 11, 12, 2, 13, 14, 15,   // 20-29
        16, 17, 18, 19, 20, 3, 21, 22, 23, 24,  // 30-39
        25, 26, 27, 28, 29, 30, 22,             // 40-46
    };
    if (kind < 0 || kind > kind_max) return 0;
    switch (kind) {
        case 29: return v < 34 ? 6 : 15;
        case 30: return v < 34 ? 14 : 16;
        case 31:
        case 32:
        case 33: return v <= 40 ? 9 : codes[kind];
        case 38: return v < 55 ? 21 : 23;
        case 39: return v < 64 ? 21 : 24;
        case 42: return v < 67 ? 20 : 27;
        case 43:
        case 44:
        case 45: return v < 67 ? 21 : codes[kind];
        default: return codes[kind];
    }
}

// The code of the element's state record, a numbering separate from the control codes. Code 0
// means no record. The version matters here as well, so sizes and offsets must be computed with
// the same version as the records.
int panel_state_code(int kind, int v) {
    switch (kind) {
        case 0:
        case 4:
        case 6:
        case 37: return 0;
        case 1:
        case 15:
        case 8:
        case 12: return 1;
        case 2:
        case 26:
        case 7:
        case 13: return 2;
        case 3:
        case 9:
        case 14:
        case 27:
        case 35: return 3;
        case 11:
        case 17:
        case 23:
        case 24: return 7;
        case 18: return 8;
        case 19:
        case 20: return 9;
        case 25: return 12;
        case 31:
        case 32:
        // Kinds 31, 32 and 33 become 17, 18 and 19 in turn.
        case 33: return v < proto::v_list_codes ? 9 : 17 + (kind - 31);
        case 34:
        case 36:
        case 42:
        case 43:
        case 38:
        case 39:
        case 44:
        case 45: return 20;
        case 46: return v >= 69 ? 22 : 6;
        default: return kind < 0 || kind > kind_max ? 0 : 6;
    }
}

void panel_measure(window_record* w) {
    if (!w) return;
    int width = 0, last = -1;
    bool any = false;
    walk(w, [&](const placed& p) {
        any = true;
        if (p.e->right >= 0) width = std::max(width, p.col + p.e->right);
        last = std::max(last, p.last);
    });
    const bool fine = fine_units(w);
    // Coordinates count from 0, hence the 1 added. In fine units a right edge of 41 and a last
    // line of 11 give 41 / 2 + 1 = 21 columns and 11 / 4 + 1 = 3 lines. A panel without visible
    // elements gets 13 by 1.
    w->content_width = any ? (fine ? width / 2 : width) + 1 : 13;
    w->content_height = any ? (fine ? last / 4 : last) + 1 : 1;
}

int panel_measure_height(const window_record* w) {
    int last = -1;
    walk(w, [&](const placed& p) { last = std::max(last, p.last); });
    // Unlike panel_measure, which falls back to one line, an empty panel answers 0 here.
    if (last < 0) return 0;
    return (fine_units(w) ? last / 4 : last) + 1;
}

void panel_draw_dialog(window_record* w) {
    if (!w || !panel_list_of(w)) return;
    // The output calls work on the current window, so it is switched for the drawing and put back
    // at the end.
    window_record* was = windows().current;
    windows().current = w;
    win_select_region(region_scroll);
    out_attribute(0x6000);
    out_position(0, 0);
    const int width = panel_width_of(w);
    const bool fine = fine_units(w);
    const win_output_state& o = output();
    walk(w, [&](const placed& p) {
        const int line = fine ? p.top / 4 : p.top;
        const int col = fine ? (p.col + p.e->left) / 2 : p.col + p.e->left;
        // An element is skipped when its first line lies outside the region; the test is left out
        // while the region has no valid line range.
        if (o.last_line >= o.first_line && (line < 0 || line > o.last_line - o.first_line)) return;
        if (col < 0) return;
        out_position(col, line);
        placed q = p;
        if (fine) {
            // Drawn in cells: the element's columns and lines from fine units.
            static thread_local panel_element cell_copy;
            // The callbacks called while drawing get this copy, not the list's own element, so
            // they must not identify an element by its address. The copy holds only until the next
            // element overwrites it.
            cell_copy = *p.e;
            cell_copy.left = int16_t(col - p.col / 2);
            // A negative right edge must stay negative, or draw_element would no longer stretch
            // the element to the panel's width.
            cell_copy.right = int16_t(p.e->right < 0 ? -1 : (p.col + p.e->right) / 2 - p.col / 2);
            q.e = &cell_copy;
            q.col = p.col / 2;
            q.top = line;
            q.last = p.last / 4;
        }
        draw_element(q, width);
    });
    windows().current = was;
}

void panel_serialize_state(window_record* w) {
    if (!w) return;
    const size_t S = state_size(w);
    // Found anew by the walk below; it stays -1 when no kind 35 element is visible or the window
    // has no state buffer.
    g_panel.default_button = -1;
    w->announce_pending = 0;
    if (!S) return;
    const int v = screen_version();
    uint8_t* p = w->panel_states.data();
    uint8_t* const end = p + S;
    walk(w, [&](const placed& pl) {
        if (pl.number < 0) return;
        if (pl.e->kind == 35) g_panel.default_button = pl.number;
        // A record that does not fit is skipped without moving p, and later, smaller ones may
        // still go in. The walks in scr_send_panel_states and panel_invalidate_element skip by the
        // same rule; otherwise their offsets would point into other records.
        if (p + record_bytes(pl.e, panel_state_code(pl.e->kind, v)) > end) return;
        p = serialize_element(p, pl, v);
    });
    // Clears what a longer set of records left behind.
    if (p < end) std::memset(p, 0, size_t(end - p));
}

// Adds the control list to the packet the caller has opened and prepares the state buffer. False
// means that there is nothing to send.
bool panel_send_controls(window_record* w) {
    if (!w || !panel_list_of(w)) return false;
    const int v = screen_version();
    const int width = panel_width_of(w);
    packet_writer& pw = screen_packet();
    proto::panel_list_head(pw, proto::op_panel_controls, uint8_t(w->number));
    size_t S = 0;
    walk(w, [&](const placed& p) {
        const int code = panel_control_code(p.e->kind, v);
        if (!code || p.number < 0) return;
        S += record_bytes(p.e, panel_state_code(p.e->kind, v));
        const wire_box b = wire_coordinates(w, p, width);
        const proto::panel_control c{uint8_t(code), b.right, b.bottom, b.left, b.top, control_text(p.e, code, v)};
        // The space is reserved for the whole control before it is written, so a flush falls
        // between two controls and not inside one.
        packet_reserve(proto::wire_size(c), proto::op_panel_controls, w->number);
        proto::put(pw, c);
    });
    proto::panel_list_end(pw, false);
    // The state buffer: the current half at 0, the sent half at S + 128.
    if (w->panel_states.size() < 2 * S + 256) {
        try {
            w->panel_states.assign(2 * S + 256, 0);
        } catch (const std::bad_alloc&) {
            // An empty buffer makes state_size 0: the window keeps its controls, but no states are
            // serialized or sent. The answer is still true, as the control message is already in
            // the packet.
            w->panel_states.clear();
            msg_show_warning("#win_dlgovf");
            return true;
        }
    }
    const size_t half = state_size(w);
    std::fill(w->panel_states.begin(), w->panel_states.begin() + long(half), uint8_t(0));
    // New controls know nothing of earlier states, so every record has to count as unsent.
    std::fill(w->panel_states.begin() + long(half + 128), w->panel_states.end(), never_sent);
    if (w->prev_cells)
        for (size_t i = 0; i < w->cell_count(); ++i) w->prev_cells[i] = cell_unknown;
    return true;
}

bool scr_send_window_controls(window_record* w, const panel_element* elements, int32_t mode) {
    if (!w || screen_version() < proto::v_panel_controls) return false;
    // The list is kept by pointer and walked again for each draw, send and event, so it must stay
    // valid for as long as the window uses it.
    w->dialog_list = elements;
    w->dialog_mode = mode;
    packet_open();
    panel_send_controls(w);
    packet_send(send_final);
    return true;
}

void scr_send_panel_states(window_record* w) {
    const size_t S = state_size(w);
    if (!w || !S) return;
    packet_writer& pw = screen_packet();
    const size_t start = pw.pos;
    proto::panel_list_head(pw, proto::op_panel_states, uint8_t(w->number));
    size_t header_end = pw.pos;
    bool added = false;
    uint8_t* cur = w->panel_states.data();
    uint8_t* sent = cur + S + 128;
    const int v = screen_version();
    // The records are laid out by the element list: walk it again to know
    // each record's size.
    size_t off = 0;
    walk(w, [&](const placed& pl) {
        if (pl.number < 0) return;
        const int code = panel_state_code(pl.e->kind, v);
        const size_t bytes = record_bytes(pl.e, code);
        if (!bytes || off + bytes > S) return;
        auto one = [&](size_t at, size_t n) {
            const uint8_t* c = cur + at;
            uint8_t* s = sent + at;
            // The whole record is compared, padding included. A record marked as never sent goes
            // out even if the rest of it is equal.
            if (s[0] != never_sent && std::memcmp(c, s, n) == 0) return;
            // A text record is sent with its text up to its 0; lists with
            // their fixed field.
            const proto::panel_state rec = record_at(c, n);
            // A flush by the reserve continues the message in a new packet.
            if (packet_reserve(proto::wire_size(rec), proto::op_panel_states, w->number)) header_end = pw.pos;
            proto::put(pw, rec);
            // The sent half is updated only for records that were written, so it mirrors what the
            // packets have carried.
            std::memcpy(s, c, n);
            added = true;
        };
        // The items and the selection are compared separately, so a new selection does not send
        // the whole list again. With a list capacity of 21 the selection record starts 6 + 21 + 1
        // = 28 bytes behind the first.
        if (proto::panel_state_has_field(code)) {
            const size_t a = 6 + size_t(list_capacity(pl.e)) + 1;
            one(off, a);
            one(off + a, bytes - a);
        } else {
            one(off, bytes);
        }
        off += bytes;
    });
    if (!added || pw.pos == header_end) {
        // Nothing changed (or nothing since the last flush): the message
        // is removed.
        if (!added) pw.pos = start;
        else pw.pos = header_end - 2;
        return;
    }
    proto::panel_list_end(pw, false);
}

// Marks the element's sent records as unsent, so that the next scr_send_panel_states repeats them
// even if nothing changed. A list has two code bytes to mark, one for the items and one for the
// selection.
void panel_invalidate_element(window_record* w, int number) {
    const size_t S = state_size(w);
    if (!w || !S) return;
    const int v = screen_version();
    size_t off = 0;
    walk(w, [&](const placed& pl) {
        if (pl.number < 0) return;
        const int code = panel_state_code(pl.e->kind, v);
        const size_t bytes = record_bytes(pl.e, code);
        if (off + bytes > S) return;
        if (pl.number == number && bytes) {
            uint8_t* s = w->panel_states.data() + S + 128 + off;
            s[0] = never_sent;
            if (proto::panel_state_has_field(code)) s[6 + list_capacity(pl.e) + 1] = never_sent;
        }
        off += bytes;
    });
}

// Numbers hold only for the current list and mode: after a change of mode the same number can mean
// another element. The answer is null when no visible element has it.
const panel_element* panel_element_at(const window_record* w, int number) {
    const panel_element* found = nullptr;
    walk(w, [&](const placed& p) {
        if (p.number == number && !found) found = p.e;
    });
    return found;
}

void panel_activate(window_record* w, const panel_element* e) {
    if (!w || !e) return;
    windows().current = w;
    char text[command_max] = {};
    if (e->command) std::snprintf(text, sizeof text, "%s", e->command);
    auto run = [&]() {
        // Set again because the callback has run in between and may have made another window
        // current.
        windows().current = w;
        services().command.execute_in_window(text);
    };
    const int k = e->kind;
    switch (k) {
        case 1:
        case 8:
        case 12:
        case 15:
            if (e->callback) {
                // The callback finds the element's command in the buffer and may rewrite it; the
                // text is run only when it answers nonzero. The capacity passed is one less than
                // the buffer, which leaves room for the closing 0.
                if (e->callback(e, text, command_max - 1, panel_cb_activate)) run();
                return;
            }
            std::strncat(text, e->variable && *e->variable ? " OFF" : " ON", sizeof text - std::strlen(text) - 1);
            run();
            return;
        case 2:
        case 3:
        case 7:
        case 9:
        case 13:
        case 14:
        case 26:
        case 27:
        case 35:
            if (e->callback) {
                if (e->callback(e, text, command_max - 1, panel_cb_activate)) run();
                return;
            }
            if (e->command) run();
            return;
        default: break;
    }
    const bool text_kind = k == 5 || k == 10 || k == 16 || (k >= 19 && k <= 22) || (k >= 28 && k <= 34) || k == 36 ||
                           (k >= 38 && k <= 45);
    // Other kinds, among them 0, 4, 11 and 18, do nothing when activated.
    if (!text_kind) return;
    char line[command_max] = {};
    input_line_get(line, sizeof line);
    if (e->command) {
        // The input is appended directly, with no blank between, so a command that needs one must
        // end with it. With a command present the callback is not asked.
        std::strncat(text, line, sizeof text - std::strlen(text) - 1);
        run();
        return;
    }
    if (!e->callback) return;
    std::snprintf(text, sizeof text, "%s", line);
    if (e->callback(e, text, command_max - 1, panel_cb_activate)) run();
}

// Returns 1 when the event named an element of this window, and 0 to leave it to others. The
// element's number is the first argument of the queue.
int panel_on_event(window_record* w, int code) {
    if (code != hook_choice && code != hook_choice_keys) return 0;
    const panel_element* e = panel_element_at(w, queue().args[0]);
    if (!e) return 0;
    panel_activate(w, e);
    return 1;
}

void panel_on_text(window_record* w, int number, const std::string& text) {
    const panel_element* e = panel_element_at(w, number);
    if (!e) return;
    // The byte 1 alone: a list-on-request combo box opens and asks for its
    // list. The element's states (its list with them) go out again; nothing
    // runs.
    if (text == "\x01") {
        panel_invalidate_element(w, number);
        return;
    }
    // Stored before the activation, because panel_activate takes the text of text kinds from the
    // input line.
    screen_requests().input_line = text;
    panel_activate(w, e);
}

int panel_on_draw(window_record* w) {
    // Windows with this flag get no cell drawing, but their states are serialized all the same.
    // The window must not be null here.
    if (!(w->open_flags & wo_panel_kinds)) panel_draw_dialog(w);
    panel_serialize_state(w);
    return 1;
}

// Inserts behind the item inserted last, or at the end when that is no longer in the list. With
// "b" inserted last, adding "x: " to "a,b,c" gives "a,b,x,c" and proposes "c". Duplicates are not
// looked for.
size_t listcfg_insert_item(std::string& list, const std::string& item, std::string* proposal) {
    std::string name = item;
    while (!name.empty() && (name.back() == ' ' || name.back() == '.' || name.back() == ':')) name.pop_back();
    std::vector<std::string> items;
    size_t s = 0;
    // An empty list must yield no items, while empty entries between commas are kept and written
    // back.
    while (s <= list.size() && !list.empty()) {
        const size_t c = list.find(',', s);
        items.push_back(list.substr(s, c == std::string::npos ? std::string::npos : c - s));
        if (c == std::string::npos) break;
        s = c + 1;
    }
    auto pos = std::find(items.begin(), items.end(), g_panel_listcfg_last);
    if (!g_panel_listcfg_last.empty() && pos != items.end())
        pos = items.insert(pos + 1, name);
    else
        pos = items.insert(items.end(), name);
    if (proposal) *proposal = pos + 1 != items.end() ? *(pos + 1) : std::string();
    g_panel_listcfg_last = name;
    list.clear();
    for (size_t i = 0; i < items.size(); ++i) list += (i ? "," : "") + items[i];
    return list.size();
}

// Compares only up to the first blank and removes the first match: taking "a" out of "a 1,b,c"
// leaves "b,c" and proposes "b". Without a match the list stays as it is and the proposal is
// empty.
size_t listcfg_remove_item(std::string& list, const std::string& item, std::string* proposal) {
    auto key = [](const std::string& t) { return t.substr(0, t.find(' ')); };
    std::vector<std::string> items;
    size_t s = 0;
    while (!list.empty()) {
        const size_t c = list.find(',', s);
        items.push_back(list.substr(s, c == std::string::npos ? std::string::npos : c - s));
        if (c == std::string::npos) break;
        s = c + 1;
    }
    std::string next;
    for (size_t i = 0; i < items.size(); ++i)
        if (key(items[i]) == key(item)) {
            next = i + 1 < items.size() ? items[i + 1] : std::string();
            items.erase(items.begin() + long(i));
            break;
        }
    // The item inserted last is not proposed for removal; the proposal is empty then.
    if (proposal) *proposal = next == g_panel_listcfg_last ? std::string() : next;
    list.clear();
    for (size_t i = 0; i < items.size(); ++i) list += (i ? "," : "") + items[i];
    return list.size();
}

// Turns the list into blank-separated arguments, keeping each entry up to its first blank and
// dropping empty ones: "a 1,,b" becomes "a b".
size_t listcfg_to_args(const std::string& list, std::string& out) {
    out.clear();
    size_t s = 0;
    while (s < list.size()) {
        size_t c = list.find(',', s);
        if (c == std::string::npos) c = list.size();
        std::string item = list.substr(s, c - s);
        item = item.substr(0, item.find(' '));
        if (!item.empty()) out += (out.empty() ? "" : " ") + item;
        s = c + 1;
    }
    return out.size();
}

std::vector<std::string> listcfg_items(const std::string& list) {
    std::vector<std::string> out;
    size_t from = 0;
    while (from < list.size()) {
        const size_t to = std::min(list.find(',', from), list.size());
        // Empty entries are dropped, so an index counts only entries with text; ",a,,b" gives "a"
        // and "b".
        if (to > from) out.push_back(list.substr(from, to - from));
        from = to + 1;
    }
    return out;
}

bool listcfg_holds(const std::string& list, const std::string& item) {
    const std::vector<std::string> e = listcfg_items(list);
    return std::find(e.begin(), e.end(), item) != e.end();
}

// Keeps a choice the list still holds, compared as a whole entry; otherwise the first entry takes
// its place, or nothing when the list is empty. An empty choice is never held, so it is replaced
// too.
void listcfg_keep_choice(std::string& chosen, const std::string& list) {
    if (listcfg_holds(list, chosen)) return;
    const std::vector<std::string> e = listcfg_items(list);
    chosen = e.empty() ? std::string() : e.front();
}

}  // namespace ksx
