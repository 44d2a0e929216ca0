/*
 * Turns the changed cells of a window into a compact byte stream in the current screen packet.
 * win_send_content writes the message head and passes each visible line to scr_encode_line, which
 * compares it with prev_cells, moves the stream to each change, and emits attributes and
 * characters or calls the window's graphic callbacks. g_screen_content mirrors what the stream has
 * established so far: position, attribute, last character and a repeat run that is counted but not
 * yet written. A pending run has to be closed before other output, because closing it may move the
 * write position back.
 */
#include "screen/screen_content.h"

#include "screen/screen_update.h"
#include "proto/screen_proto.h"

namespace ksx {
namespace {

screen_content_state g_screen_content;

packet_writer& pw() { return screen_packet(); }

// Character codes up to cs_end collide with the stream's control codes, so they go out behind an
// escape byte.
void emit_char(uint8_t c) {
    if (c <= proto::cs_end) pw().u8(proto::cs_literal);
    pw().u8(c);
}

uint16_t attr_word(window_cell cell) { return uint16_t(cell >> 8); }
uint8_t attr_byte(window_cell cell) { return uint8_t(cell >> 8); }

bool margin_reached() { return (pw().pos - 2) + packet_margin >= proto::packet_capacity; }

// The position message, unless the stream is there already; a gap of one
// to three unchanged cells in the current attribute is bridged by sending
// their characters.
void move_to(const window_cell* row, int x, int y) {
    if (g_screen_content.line == y && g_screen_content.column == x) return;
    // A position message takes three bytes, so up to three plain characters cost no more. From
    // column 10 to 13 the cells 10, 11 and 12 are sent, provided that each has exactly the
    // attribute word in force.
    if (g_screen_content.line == y && g_screen_content.column < x && x - g_screen_content.column <= 3 && g_screen_content.last_attr >= 0 &&
        (g_screen_content.last_attr & 0xFF) < 0xF0) {
        bool same = true;
        for (int c = g_screen_content.column; c < x; ++c) same &= attr_word(row[c]) == uint16_t(g_screen_content.last_attr);
        if (same) {
            for (int c = g_screen_content.column; c < x; ++c) scr_put_char(uint8_t(row[c]));
            return;
        }
    }
    scr_emit_position(x, y);
}

bool is_lead(uint8_t c) { return c >= 0xC0 || screen().lead_bytes[c] != 0; }

}  // namespace

screen_content_state& content() { return g_screen_content; }

// Forgets position and attribute, so the next cell sent has to state both; the extended setting
// outlives the reset.
void scr_content_reset() {
    const bool ext = g_screen_content.extended;
    g_screen_content = screen_content_state{};
    g_screen_content.extended = ext;
}

void scr_put_char(uint8_t c) {
    ++g_screen_content.column;
    // A run's count is one byte: a run is closed before it would pass 255.
    if (int(c) == g_screen_content.last_char && g_screen_content.repetitions + 2 <= 255) {
        ++g_screen_content.repetitions;
        return;
    }
    // The old run is closed while char_start still points at its character; after that char_start
    // may move on to the new one.
    scr_close_repeat_run();
    g_screen_content.char_start = pw().pos;
    emit_char(c);
    g_screen_content.last_char = c;
}

void scr_put_text_cells(const uint32_t* cells, int n) {
    // As scr_put_char, with the writer and the state taken once.
    packet_writer& w = pw();
    screen_content_state& st = g_screen_content;
    for (int i = 0; i < n; ++i) {
        const uint16_t word = uint16_t(cells[i] >> 8);
        if (int32_t(word) != st.last_attr) scr_emit_attribute_word(word);
        const uint8_t c = uint8_t(cells[i]);
        ++st.column;
        if (int(c) == st.last_char && st.repetitions + 2 <= 255) {
            ++st.repetitions;
            continue;
        }
        // Without repetitions there is no run to close.
        if (st.repetitions != 0) scr_close_repeat_run();
        st.char_start = w.pos;
        if (c <= proto::cs_end) w.u8(proto::cs_literal);
        w.u8(c);
        st.last_char = c;
    }
}

void scr_close_repeat_run() {
    if (g_screen_content.repetitions == 0 || g_screen_content.last_char < 0) {
        g_screen_content.repetitions = 0;
        return;
    }
    const uint8_t c = uint8_t(g_screen_content.last_char);
    // The first character of the run is already in the packet. For AA one repetition is counted
    // and the second A is written plainly; for AAA the position returns to the first A, and
    // {repeat, 3, A} replaces it.
    if (g_screen_content.repetitions == 1) {
        g_screen_content.char_start = pw().pos;
        emit_char(c);
    } else {
        pw().pos = g_screen_content.char_start;
        pw().u8(proto::cs_repeat);
        pw().u8(uint8_t(g_screen_content.repetitions + 1));
        // The character after the count goes without the escape byte.
        pw().u8(c);
    }
    g_screen_content.repetitions = 0;
}

void scr_emit_attribute_word(uint16_t word) {
    scr_close_repeat_run();
    g_screen_content.last_char = -1;
    // The low byte is the attribute, the high byte the extension. last_ext is -1 after a reset, so
    // with extended attributes in force the first attribute takes the four-byte form.
    const uint8_t a = uint8_t(word), e = uint8_t(word >> 8);
    pw().u8(proto::cs_attribute);
    // The four-byte form when the extension changes, and always for the
    // attribute 0xF7, which the reader would take for the form's mark.
    if ((g_screen_content.extended && int32_t(e) != g_screen_content.last_ext) || a == proto::cs_extended_mark) {
        pw().u8(proto::cs_extended_mark);
        pw().u8(a);
        pw().u8(e);
        g_screen_content.last_ext = e;
    } else {
        pw().u8(a);
    }
    g_screen_content.last_attr = word;
}

void scr_emit_attribute(uint8_t a) {
    scr_close_repeat_run();
    g_screen_content.last_char = -1;
    pw().u8(proto::cs_attribute);
    if (a == proto::cs_extended_mark) {
        pw().u8(proto::cs_extended_mark);
        pw().u8(a);
        pw().u8(g_screen_content.last_ext < 0 ? 0 : uint8_t(g_screen_content.last_ext));
    } else {
        pw().u8(a);
    }
    g_screen_content.last_attr = a;
}

void scr_insert_repeat_header() {
    if (g_screen_content.repetitions == 0) return;
    packet_writer& w = pw();
    const size_t at = g_screen_content.graphic_mark;
    if (at > w.pos || !w.room(2)) return;
    // The bytes of the last cell move up by two, copied from the end so that none is overwritten
    // before it has been moved.
    for (size_t i = w.pos; i > at; --i) w.base[i + 1] = w.base[i - 1];
    w.base[at] = proto::cs_repeat;
    w.base[at + 1] = uint8_t(g_screen_content.repetitions + 1);
    w.pos += 2;
    g_screen_content.repetitions = 0;
}

void scr_count_repeat() { ++g_screen_content.repetitions; }

bool scr_repeat_room() { return g_screen_content.repetitions + 2 <= 255; }

void scr_close_pending_run() {
    if (g_screen_content.repetitions == 0) return;
    if (g_screen_content.last_char < 0 && g_screen_content.last_attr >= 0 && (g_screen_content.last_attr & 0xFF) >= 0xF0)
        scr_insert_repeat_header();
    else
        scr_close_repeat_run();
}

void scr_emit_position(int x, int y) {
    scr_close_pending_run();
    g_screen_content.last_char = -1;
    pw().u8(proto::cs_position);
    pw().u8(uint8_t(x));
    pw().u8(uint8_t(y));
    g_screen_content.column = x;
    g_screen_content.line = y;
}

void scr_encode_line(window_record* w, int y) {
    const int skip_lines = w->fixed_lines - w->view.fixed_lines_shown;
    const int skip_cols = w->fixed_cols - w->view.fixed_cols_shown;
    const int src_line = y + skip_lines;
    if (src_line < 0 || src_line >= w->buf_height) return;
    int width = w->view.width;
    // Keeps the line from running into the next buffer row; the limit of 255 fits the one-byte
    // coordinates.
    if (width > w->buf_width - skip_cols) width = w->buf_width - skip_cols;
    if (width > 255) width = 255;
    const window_cell* row = w->cells + size_t(src_line) * size_t(w->buf_width) + size_t(skip_cols);
    window_cell* prev = w->prev_cells + size_t(y) * size_t(w->buf_width);

    // Multi-byte text: a changed line holding a lead byte is sent whole.
    bool whole = false;
    if (((w->open_flags & wo_utf8) && windows().utf8_display) || screen().lead_bytes_any) {
        bool lead = false, changed = false;
        for (int x = 0; x < width; ++x) {
            lead |= attr_byte(row[x]) < 0xF0 && is_lead(uint8_t(row[x]));
            changed |= row[x] != prev[x];
        }
        // Sending single changed cells could start in the middle of a multi-byte character.
        whole = lead && changed;
    }

    for (int x = 0; x < width; ++x) {
        const window_cell cell = row[x];
        if (!whole && cell == prev[x]) continue;
        if (attr_byte(cell) >= 0xF0) {
            // A run of equal graphic cells goes to the window's callbacks.
            // The run: following cells of the same value whose previous
            // cells were the same as this one's (they change the same way).
            int last = x;
            while (last + 1 < width && row[last + 1] == cell && prev[last + 1] == prev[x]) ++last;
            // A pending character run is closed first, so that taking back
            // the position below never takes back its closing bytes.
            if (g_screen_content.last_char >= 0) scr_close_repeat_run();
            const size_t mark = pw().pos;
            const int col = g_screen_content.column, line = g_screen_content.line;
            move_to(row, x, y);
            const size_t after_move = pw().pos;
            // Bits 7 and 24 to 31 do not count as a full change: a cell going from 0xF141 to
            // 0xF1C1 differs in bit 7 alone and takes the partial callback.
            const bool full = ((cell ^ prev[x]) & ~window_cell(0xFF000080)) != 0;
            for (int c = x; c <= last; ++c) prev[c] = row[c];
            graphic_run_fn fn = full ? w->draw_graphic_full : w->draw_graphic_partial;
            if (fn && w->graphic_data[0]) {
                const size_t gs = size_t(w->graphic_cell_size);
                const size_t at = size_t(src_line) * size_t(w->buf_width) + size_t(skip_cols + x);
                fn(x, last, y, cell, w->graphic_data[0] + at * gs, w->graphic_data[1] + at * gs, int(gs), int(gs), w);
            }
            if (pw().pos == after_move) {
                // Nothing was added: the position message is taken back.
                pw().pos = mark;
                g_screen_content.column = col;
                g_screen_content.line = line;
            }
            x = last;
            continue;
        }
        // The move comes before the attribute, because bridging a gap compares its cells with the
        // attribute still in force.
        move_to(row, x, y);
        if (int32_t(attr_word(cell)) != g_screen_content.last_attr) scr_emit_attribute_word(attr_word(cell));
        scr_put_char(uint8_t(cell));
        prev[x] = cell;
    }
}

bool win_send_content(window_record* w) {
    if (!w->cells || !w->prev_cells) return false;
    packet_writer& p = pw();
    scr_content_reset();
    // Set after the reset, which carries over the setting of the window encoded before.
    content().extended = (w->open_flags & wo_ext_attributes) && screen_version() >= proto::v_extended_attributes;
    screen_updates().window = w->number;
    proto::content_head(p, uint8_t(w->number));
    size_t header_end = p.pos;
    if (margin_reached()) {
        packet_send(send_in_content);
        // After a send the position belongs to the packet now being filled, so the comparison mark
        // is taken again.
        header_end = pw().pos;
    }
    bool any = false;
    int height = w->view.height;
    if (height > 255) height = 255;
    for (int y = 0; y < height; ++y) {
        scr_encode_line(w, y);
        if (pw().pos != header_end) any = true;
        if (margin_reached()) {
            packet_send(send_in_content);
            header_end = pw().pos;
        }
    }
    // The repetitions of a pending run are not in the packet yet, so the run is closed before the
    // emptiness test and the end code.
    scr_close_pending_run();
    screen_updates().window = -1;
    if (pw().pos == header_end) {
        // Nothing followed {31, window}: the message is removed.
        pw().pos = header_end - 2;
        // An earlier packet may already have carried changes of this window, hence any rather than
        // false.
        return any;
    }
    pw().u8(proto::cs_end);
    return true;
}

}  // namespace ksx
