// The terminal screen: a ring of lines x columns cells and the five display
// modes (ASCII, RAW, STRING, HEX and a VT100 subset) that turn received
// bytes into cells. The ring scrolls by moving its origin and blanking one
// row, never by copying rows.
#include <algorithm>
#include <cstdio>
#include <string>

#include "hostcmd/term/term.h"
#include "screen/screen_update.h"

namespace ksx {

namespace {

// Bytes enter through term_display_write, which creates the ring on first use and calls the writer
// for the terminal's mode; the writers move the cursor and store cells with put_run. A cell holds
// the character in its low byte and the attribute above it. Rows count from the top of the screen
// and are turned into ring rows through t.origin, which line feeds move at the screen's edges. The
// VT100 writer keeps its escape state in the record, so a sequence may span calls, and its answers
// are added to the reply buffer.
constexpr uint32_t blank_cell = 0x20;

// Attribute words by attribute flags (1 bold, 2 second intensity,
// 4 underline, 8 blink, 16 reverse).
constexpr uint32_t attribute_words[32] = {
    0x2005000, 0x2005200, 0x2005400, 0x2005000, 0x200AC00, 0x200AE00, 0x200AA00, 0x200AC00,
    0x3005000, 0x3005200, 0x3005400, 0x3005000, 0x300AC00, 0x300AE00, 0x300AA00, 0x300AC00,
    0x2005100, 0x2005300, 0x2005500, 0x2005100, 0x200AD00, 0x200AF00, 0x200AB00, 0x200AD00,
    0x3005100, 0x3005300, 0x3005500, 0x3005100, 0x300AD00, 0x300AF00, 0x300AB00, 0x300AD00,
};

// Does no range check: column and row must lie on the screen. With 25 lines and origin 3, screen
// row 24 is ring row 27 % 25 = 2.
uint32_t& cell_at(term_record& t, int column, int row) {
    const int ring_row = (t.origin + row) % t.lines;
    return t.ring[size_t(ring_row) * size_t(t.columns) + size_t(column)];
}

// Covers columns `from` up to but not including `to`. Blanks carry no attribute, whatever
// attribute is current.
void blank_row(term_record& t, int row, int from, int to) {
    for (int x = from; x < to; ++x) cell_at(t, x, row) = blank_cell;
}

// Keeps the column; modes that want a new line set cx themselves.
void line_feed(term_record& t) {
    if (t.cy < t.lines - 1) {
        ++t.cy;
        return;
    }
    // The old top row becomes the new bottom row, so it still holds old text. It is blanked after
    // the origin moves because blank_row counts from the new origin.
    t.origin = (t.origin + 1) % t.lines;
    blank_row(t, t.lines - 1, 0, t.columns);
}

void reverse_line_feed(term_record& t) {
    if (t.cy > 0) {
        --t.cy;
        return;
    }
    // Adding lines - 1 steps back by one without a negative remainder: with 25 lines, origin 0
    // becomes 24.
    t.origin = (t.origin + t.lines - 1) % t.lines;
    blank_row(t, 0, 0, t.columns);
}

// Wraps as soon as the last column is filled, so cx stays below columns between bytes. Eighty
// characters on an 80-column row leave the cursor at the start of the next row.
void put_run(term_record& t, const uint8_t* bytes, int n) {
    for (int i = 0; i < n; ++i) {
        cell_at(t, t.cx, t.cy) = t.attribute | bytes[i];
        if (++t.cx >= t.columns) {
            t.cx = 0;
            line_feed(t);
        }
    }
}

// Moves only and erases nothing. From column 0 it goes to the end of the row above; in the top
// left corner it stays.
void backspace(term_record& t) {
    if (t.cx > 0) {
        --t.cx;
    } else if (t.cy > 0) {
        --t.cy;
        t.cx = t.columns - 1;
    }
}

// Stops are every 8 columns: 5 goes to 8, and 8 to 16. Past the last stop the cursor goes to the
// last column rather than wrapping. The cells passed over are not changed.
void tab(term_record& t) {
    const int next = (t.cx / 8 + 1) * 8;
    t.cx = next < t.columns ? next : t.columns - 1;
}

// Length of the run at bytes[i]: the byte and the following bytes above 0x1F.
int run_length(const uint8_t* bytes, int i, int n) {
    // The first byte counts whatever its value, so the callers' loops always move on, and a
    // control byte they do not handle is stored as a cell.
    int k = i + 1;
    while (k < n && bytes[k] > 0x1F) ++k;
    return k - i;
}

// A parameter that was not sent reads as 0, so stale entries of esc_params are not used.
int param(const term_record& t, int i) { return i < t.esc_state - 1 ? t.esc_params[i] : 0; }
int move_count(const term_record& t) { return param(t, 0) == 0 ? 1 : param(t, 0); }

// The terminating NUL is not sent.
void answer(term_record& t, const char* text) {
    term_reply_queue(t, reinterpret_cast<const uint8_t*>(text), int(std::char_traits<char>::length(text)));
}

// Sets the flags and the attribute word together, as put_run uses only the word and later
// sequences build on the flags.
void set_flags(term_record& t, int flags) {
    t.attr_flags = flags & 31;
    t.attribute = attribute_words[t.attr_flags];
}

// Runs a completed sequence. It needs esc_state as it stood at the final byte, since the parameter
// count comes from it; escape_byte clears it afterwards.
void control_sequence(term_record& t, uint8_t final) {
    const int p1 = param(t, 0), p2 = param(t, 1);
    const int params = t.esc_state - 1;
    switch (final) {
    // The four cursor moves stop at the edges and never scroll.
    case 'A': t.cy = std::max(0, t.cy - move_count(t)); break;
    case 'B': t.cy = std::min(t.lines - 1, t.cy + move_count(t)); break;
    case 'C': t.cx = std::min(t.columns - 1, t.cx + move_count(t)); break;
    case 'D': t.cx = std::max(0, t.cx - move_count(t)); break;
    case 'H':
    case 'f':
        // Positions on the wire start at 1, and 0 or a missing value also means the first: 5;10
        // gives cy 4 and cx 9.
        t.cy = std::min(t.lines - 1, p1 > 0 ? p1 - 1 : 0);
        t.cx = std::min(t.columns - 1, p2 > 0 ? p2 - 1 : 0);
        break;
    case 'J':
        if (p1 == 0) {
            blank_row(t, t.cy, t.cx, t.columns);
            for (int y = t.cy + 1; y < t.lines; ++y) blank_row(t, y, 0, t.columns);
        } else if (p1 == 1) {
            for (int y = 0; y < t.cy; ++y) blank_row(t, y, 0, t.columns);
            blank_row(t, t.cy, 0, t.cx);
        } else if (p1 == 2) {
            // The cursor stays where it is.
            term_screen_clear(t);
        }
        break;
    case 'K':
        if (p1 == 0) blank_row(t, t.cy, t.cx, t.columns);
        else if (p1 == 1) blank_row(t, t.cy, 0, t.cx);
        else if (p1 == 2) blank_row(t, t.cy, 0, t.columns);
        break;
    case 'c':
        if (p1 == 0) answer(t, "\033[?1;0c");
        break;
    case 'h':
    case 'l':
        for (int i = 0; i < params; ++i)
            if (t.esc_params[i] == 20) t.newline_mode = final == 'h';
        break;
    case 'm': {
        // Starts from the current flags, so clearing one attribute keeps the others.
        int flags = t.attr_flags;
        for (int i = 0; i < params; ++i) {
            static constexpr int set_codes[5] = {1, 2, 4, 5, 7};
            static constexpr int clear_codes[5] = {21, 22, 24, 25, 27};
            const int p = t.esc_params[i];
            if (p == 0) flags = 0;
            for (int b = 0; b < 5; ++b) {
                // A set code in first place replaces the old attributes, while later ones add to
                // them: 1;4 gives flags 1 + 4 = 5, and a following 4 alone gives 4. An empty list
                // counts as a single 0 and clears all flags.
                if (p == set_codes[b]) flags = (i == 0 ? 0 : flags) | (1 << b);
                if (p == clear_codes[b]) flags &= ~(1 << b);
            }
        }
        set_flags(t, flags);
        break;
    }
    case 'n':
        if (p1 == 5) {
            answer(t, "\033[0n");
        } else if (p1 == 6) {
            char text[32];
            std::snprintf(text, sizeof text, "\033[%d;%dR", t.cy + 1, t.cx + 1);
            answer(t, text);
        }
        break;
    case 's':
        // Uses the same saved position as ESC 7, so the later of the two wins; the saved
        // attributes are not touched.
        t.saved_x = t.cx;
        t.saved_y = t.cy;
        break;
    case 'u':
        // Screen setup does not reset the saved position, so it may lie outside a screen that has
        // since become smaller.
        t.cx = std::min(t.saved_x, t.columns - 1);
        t.cy = std::min(t.saved_y, t.lines - 1);
        break;
    default: break;
    }
}

// One byte while an escape is under way.
void escape_byte(term_record& t, uint8_t b) {
    // Abandons the escape at any stage, with nothing carried out.
    if (b == 24) {  // CAN
        t.esc_state = 0;
        return;
    }
    if (t.esc_state == 1) {
        // Most escapes end with this byte, so the state is cleared first and only '[' sets it
        // again.
        t.esc_state = 0;
        switch (b) {
        case '7':
            t.saved_flags = t.attr_flags;
            t.saved_x = t.cx;
            t.saved_y = t.cy;
            break;
        case '8':
            t.cx = std::min(t.saved_x, t.columns - 1);
            t.cy = std::min(t.saved_y, t.lines - 1);
            set_flags(t, t.saved_flags);
            break;
        case 'D': line_feed(t); break;
        case 'E':
            line_feed(t);
            t.cx = 0;
            break;
        case 'M': reverse_line_feed(t); break;
        case '[':
            t.esc_state = 2;
            t.esc_params[0] = 0;
            break;
        case 'c':
            t.cx = t.cy = t.saved_x = t.saved_y = t.saved_flags = 0;
            set_flags(t, 0);
            break;
        default: break;
        }
        return;
    }
    // Inside a control sequence with esc_state - 1 parameters.
    const int current = t.esc_state - 2;
    // The last digit accepted starts from at most 99999, so a value cannot pass 999999 or
    // overflow.
    if (b >= '0' && b <= '9') {
        // Parameters stay within what a screen can use.
        if (t.esc_params[current] < 100000) t.esc_params[current] = t.esc_params[current] * 10 + (b - '0');
        return;
    }
    if (b == ';') {
        if (t.esc_state - 1 >= 10) {
            t.esc_state = 0;  // more than 10 parameters: dropped
            return;
        }
        // The new parameter starts at 0 because it may have no digits: ;5 is read as 0 and 5.
        t.esc_params[t.esc_state - 1] = 0;
        ++t.esc_state;
        return;
    }
    control_sequence(t, b);
    t.esc_state = 0;
}

// LF keeps the column and CR keeps the row, so a new line needs both.
void write_ascii(term_record& t, const uint8_t* bytes, int n) {
    for (int i = 0; i < n;) {
        const uint8_t b = bytes[i];
        switch (b) {
        case 8: backspace(t); ++i; continue;
        case 9: tab(t); ++i; continue;
        case 10: line_feed(t); ++i; continue;
        case 13: t.cx = 0; ++i; continue;
        default: break;
        }
        const int k = run_length(bytes, i, n);
        put_run(t, bytes + i, k);
        i += k;
    }
}

// LF is stored as a visible cell before the row changes; the other control bytes are stored as
// cells with no effect on the cursor.
void write_raw(term_record& t, const uint8_t* bytes, int n) {
    for (int i = 0; i < n;) {
        if (bytes[i] == 10) {
            put_run(t, bytes + i, 1);
            t.cx = 0;
            line_feed(t);
            ++i;
            continue;
        }
        int k = i;
        while (k < n && bytes[k] != 10) ++k;
        put_run(t, bytes + i, k - i);
        i = k;
    }
}

// LF alone starts a new line and CR is ignored, so text with LF and text with CR LF look the same.
void write_string(term_record& t, const uint8_t* bytes, int n) {
    for (int i = 0; i < n;) {
        switch (bytes[i]) {
        case 8: backspace(t); ++i; continue;
        case 9: tab(t); ++i; continue;
        case 10:
            t.cx = 0;
            line_feed(t);
            ++i;
            continue;
        case 13: ++i; continue;
        default: break;
        }
        const int k = run_length(bytes, i, n);
        put_run(t, bytes + i, k);
        i += k;
    }
}

// Each byte takes three cells, 0x4F giving a blank, 4 and F. A call with data ends its row, so the
// rows follow the way the bytes were split into calls.
void write_hex(term_record& t, const uint8_t* bytes, int n) {
    static constexpr char digits[] = "0123456789ABCDEF";
    for (int i = 0; i < n; ++i) {
        const uint8_t text[3] = {' ', uint8_t(digits[bytes[i] >> 4]), uint8_t(digits[bytes[i] & 15])};
        put_run(t, text, 3);
    }
    if (n > 0) {
        t.cx = 0;
        line_feed(t);
    }
}

void write_vt100(term_record& t, const uint8_t* bytes, int n) {
    for (int i = 0; i < n;) {
        const uint8_t b = bytes[i];
        // Checked before the control bytes, so that all bytes of a sequence reach escape_byte,
        // even when it began in an earlier call.
        if (t.esc_state) {
            escape_byte(t, b);
            ++i;
            continue;
        }
        switch (b) {
        case 7: host_sound(term_sound_undeliverable); ++i; continue;
        case 8: backspace(t); ++i; continue;
        case 9: tab(t); ++i; continue;
        case 10:
            line_feed(t);
            // Newline mode is switched by parameter 20 of the h and l sequences; without it LF
            // keeps the column.
            if (t.newline_mode) t.cx = 0;
            ++i;
            continue;
        case 13: t.cx = 0; ++i; continue;
        case 27:
            t.esc_state = 1;
            ++i;
            continue;
        default: break;
        }
        // A run stops before ESC and the other control bytes.
        const int k = run_length(bytes, i, n);
        put_run(t, bytes + i, k);
        i += k;
    }
}

}  // namespace

uint32_t term_attribute_word(int flags) { return attribute_words[flags & 31]; }

// Has to run again when columns or lines change, because the ring is indexed with them. The
// minimum of 1 keeps the remainder by lines defined. The old contents are lost.
void term_screen_setup(term_record& t) {
    if (t.columns < 1) t.columns = 1;
    if (t.lines < 1) t.lines = 1;
    t.ring.assign(size_t(t.columns) * size_t(t.lines), blank_cell);
    t.attribute = t.mode == tdm_raw ? 0x7000 : 0;
    t.cx = t.cy = t.origin = 0;
}

// Blanks the whole ring, so the origin does not matter and can stay.
void term_screen_clear(term_record& t) {
    for (uint32_t& c : t.ring) c = blank_cell;
}

void term_display_write(term_record& t, const uint8_t* bytes, int n) {
    if (t.ring.empty()) term_screen_setup(t);
    switch (t.mode) {
    case tdm_raw: write_raw(t, bytes, n); break;
    case tdm_string: write_string(t, bytes, n); break;
    case tdm_hex: write_hex(t, bytes, n); break;
    case tdm_vt100: write_vt100(t, bytes, n); break;
    default: write_ascii(t, bytes, n); break;
    }
    if (n > 0) t.changed = true;
}

// An answer is added whole or not at all, behind what is already queued; reply_sent is left alone,
// so sending carries on where it was.
void term_reply_queue(term_record& t, const uint8_t* bytes, int n) {
    if (n <= 0 || t.reply_length + n > term_reply_max) return;  // an answer that does not fit is dropped
    std::copy(bytes, bytes + n, t.reply + t.reply_length);
    t.reply_length += n;
}

// The checked counterpart of cell_at for readers: positions off the screen, or a screen not set up
// yet, read as blank.
uint32_t term_cell(const term_record& t, int column, int row) {
    if (column < 0 || row < 0 || column >= t.columns || row >= t.lines || t.ring.empty()) return blank_cell;
    const int ring_row = (t.origin + row) % t.lines;
    return t.ring[size_t(ring_row) * size_t(t.columns) + size_t(column)];
}

std::string term_screen_line(const term_record& t, int row) {
    // With 25 lines, -1 becomes row 24 and -25 row 0; -26 is still negative and gives an empty
    // string.
    if (row < 0) row += t.lines;
    if (row < 0 || row >= t.lines) return {};
    std::string text;
    // Keeps the low byte, the character, and drops the attribute.
    for (int x = 0; x < t.columns; ++x) text += char(term_cell(t, x, row) & 0xFF);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

}  // namespace ksx
