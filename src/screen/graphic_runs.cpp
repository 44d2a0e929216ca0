/*
 * Encodes runs of graphic cells into the screen packet and merges equal neighbours into repeat
 * counts. win_graphic_install gives a window one of two sets of run functions; each packs its
 * arguments into a run_ctx and calls run_changed, which skips cells equal to their previous copy,
 * or run_every, which takes the whole run. Both share the steps for attribute, encoding, flushing
 * and closing, and print runs switch to the installed hooks there. The current attribute, column
 * and line live in content(), so a run continues from the state that earlier output left.
 */
#include "screen/graphic_runs.h"

#include <cstring>

#include "screen/screen_connect.h"
#include "screen/screen_content.h"
#include "screen/screen_update.h"
#include "proto/graphic_cell.h"
#include "proto/screen_proto.h"

namespace ksx {
namespace {

// A hook that is null falls back to the screen's own function, so print runs work with any subset
// installed.
graphic_print_hooks g_graphic_runs_print{};

packet_writer& pw() { return screen_packet(); }

// One call of a run encoder: the family, whether it writes the print
// stream, and the cell length it compares and copies.
struct run_ctx {
    window_record* w;
    bool small;
    bool print;
    size_t length;
};

// Repeats are counted with scr_count_repeat for print runs too; only the closing has a hook.
void close_run(const run_ctx& c) {
    if (c.print && g_graphic_runs_print.close_repeat_run)
        g_graphic_runs_print.close_repeat_run();
    else
        scr_close_pending_run();
}

// The printing form of an attribute change: always the plain {1, a}; the
// whole word becomes the current one.
void emit_plain_attribute(uint16_t word) {
    // The open repeat belongs to the old attribute, so it is closed before the new one enters the
    // packet.
    scr_close_repeat_run();
    screen_content_state& cs = content();
    cs.last_char = -1;
    const uint8_t a = uint8_t(word);
    pw().u8(proto::cs_attribute);
    if (a == proto::cs_extended_mark) {
        // The byte itself would read as the mark of the four-byte form.
        pw().u8(proto::cs_extended_mark);
        pw().u8(a);
        pw().u8(uint8_t(word >> 8));
    } else {
        pw().u8(a);
    }
    // The plain form carries only the low byte, but the whole word is stored because
    // attribute_change compares whole words.
    cs.last_attr = word;
}

void attribute_change(const run_ctx& c, uint16_t word) {
    // This makes repeated calls cheap: nothing is written while the word is current. The word
    // widens to 0 to 65535, so a negative last_attr matches no word.
    if (int32_t(word) == content().last_attr) return;
    if (c.print)
        emit_plain_attribute(word);
    else
        scr_emit_attribute_word(word);
}

void encode(const run_ctx& c, const uint8_t* cell, uint16_t word) {
    if (c.small) {
        if (c.print && g_graphic_runs_print.encode_small)
            g_graphic_runs_print.encode_small(cell, c.w, word);
        else
            scr_encode_small_cell(cell, c.w);
    } else {
        if (c.print && g_graphic_runs_print.encode_bitmap)
            g_graphic_runs_print.encode_bitmap(cell, c.w->graphic_code, c.w);
        else
            scr_encode_bitmap_cell(cell, c.w->graphic_code, c.w);
    }
}

// The margin rule after an encoded cell: true when the packet was flushed.
bool flush_if_needed(const run_ctx& c) {
    // Checked after each encoded cell. When it does not flush, more than packet_margin bytes are
    // left, and the next cell with its attribute and position has to fit into them. After a flush
    // the caller must forget its last encoded cell, so that the next one is written in full and
    // not as a repeat.
    if ((pw().pos - 2) + packet_margin < proto::packet_capacity) return false;
    if (c.print && g_graphic_runs_print.packet_flush)
        g_graphic_runs_print.packet_flush(send_in_content);
    else
        packet_send(send_in_content);
    return true;
}

bool same(const uint8_t* a, const uint8_t* b, size_t n) { return std::memcmp(a, b, n) == 0; }

// Words 1, 2 and 3: every cell of the run. `advance` 1 moves the column,
// 2 the line, 0 neither; without `prev` no copy is kept.
void run_every(const run_ctx& c, int n, window_cell cell, const uint8_t* cur, uint8_t* prev, int cstride, int pstride,
               int advance) {
    // No position is written here, so the output must already stand at the first cell of the run.
    if (n <= 0) return;
    const uint16_t word = uint16_t(cell >> 8);
    attribute_change(c, word);
    // The position moves over the whole run at once, before the first cell is encoded, and not
    // cell by cell as in run_changed.
    if (advance == 1) content().column += n;
    if (advance == 2) content().line += n;
    const uint8_t* last_encoded = nullptr;
    for (int i = 0; i < n; ++i) {
        const uint8_t* cp = cur + size_t(i) * size_t(cstride);
        // The copy is made before the repeat test, because repeated cells leave the loop body
        // early and their copy must be current as well.
        if (prev) std::memcpy(prev + size_t(i) * size_t(pstride), cp, c.length);
        // For cells A A B the first A is encoded, the second only counted, and B closes the repeat
        // and is encoded. When the repeat has no room left, an equal cell is encoded again and
        // starts a new repeat.
        if (last_encoded && same(cp, last_encoded, c.length) && scr_repeat_room()) {
            scr_count_repeat();
            continue;
        }
        close_run(c);
        attribute_change(c, word);  // sent again after a flush
        encode(c, cp, word);
        last_encoded = cp;
        if (flush_if_needed(c)) last_encoded = nullptr;
    }
    // No repeat stays open past the call, and last_encoded is local, so equal cells in two
    // successive runs are not merged.
    close_run(c);
}

// Word 0: only the cells whose graphic data changed.
void run_changed(const run_ctx& c, int first, int last, int line, window_cell cell, const uint8_t* cur, uint8_t* prev,
                 int cstride, int pstride) {
    const uint16_t word = uint16_t(cell >> 8);
    bool started = false;
    const uint8_t* last_encoded = nullptr;
    for (int x = first; x <= last; ++x) {
        const size_t i = size_t(x - first);
        const uint8_t* cp = cur + i * size_t(cstride);
        uint8_t* pp = prev + i * size_t(pstride);
        // An unchanged cell breaks the run. Clearing last_encoded makes the next changed cell
        // check its position again. Unlike in run_every, prev must not be null.
        if (same(cp, pp, c.length)) {
            close_run(c);
            last_encoded = nullptr;
            continue;
        }
        // The attribute waits for the first changed cell, so a run without changes sends none.
        if (!started) {
            attribute_change(c, word);
            started = true;
        }
        std::memcpy(pp, cp, c.length);
        if (last_encoded && same(cp, last_encoded, c.length) && scr_repeat_room()) {
            scr_count_repeat();
            ++content().column;
            continue;
        }
        close_run(c);
        if (!last_encoded) {
            attribute_change(c, word);  // sent again after a flush
            // Neighbouring changed cells need no position, because the column has moved along with
            // them. With changes at 11, 12 and 14 the column is 13 after the second cell, so a
            // position is sent for 14.
            if (content().line != line || content().column != x) scr_emit_position(x, line);
        }
        // The column moves before the encoding, so at a flush it already names the cell after this
        // one.
        ++content().column;
        encode(c, cp, word);
        last_encoded = cp;
        if (flush_if_needed(c)) last_encoded = nullptr;
    }
    close_run(c);
}

run_ctx small_ctx(window_record* w, bool print = false) { return run_ctx{w, true, print, proto::small_cell_size}; }
// A length of 0 or less becomes 0, and then all cells compare equal: run_changed sends no cells,
// and run_every encodes the first and counts the others as repeats.
run_ctx bitmap_ctx(window_record* w, int length, bool print = false) {
    return run_ctx{w, false, print, size_t(length > 0 ? length : 0)};
}

}  // namespace

// Returns the table itself, so hooks set through the reference take effect at the next encoded
// cell.
graphic_print_hooks& graphic_print() { return g_graphic_runs_print; }
void graphic_print_reset() { g_graphic_runs_print = graphic_print_hooks{}; }

void scr_encode_small_cell(const uint8_t* cell, window_record*) {
    // Notes where the cell's bytes begin, so it must be set before the write moves pos.
    content().graphic_mark = pw().pos;
    proto::small_cell_write(pw(), cell, screen_version(), screen().graphic_mode == 0);
}

void scr_encode_bitmap_cell(const uint8_t* cell, uint8_t plane_mask, window_record* w) {
    content().graphic_mark = pw().pos;
    // The number of bytes written comes from the window, while the run compares the length in its
    // run_ctx. The two must agree, or cells that differ only in the uncompared bytes would count
    // as equal.
    proto::bitmap_cell_write(pw(), cell, size_t(w->graphic_cell_size), plane_mask, screen_version(),
                             w->gcell_px_height, int(w->gcell_px_width) * int(w->gcell_px_height));
}

void scr_small_run_partial(int first, int last, int line, window_cell cell, uint8_t* cur, uint8_t* prev, int cstride,
                           int pstride, window_record* w) {
    run_changed(small_ctx(w), first, last, line, cell, cur, prev, cstride, pstride);
}

void scr_small_run_full(int first, int last, int, window_cell cell, uint8_t* cur, uint8_t* prev, int cstride,
                        int pstride, window_record* w) {
    run_every(small_ctx(w), last - first + 1, cell, cur, prev, cstride, pstride, 1);
}

void scr_small_run_vertical(int first, int last, int, window_cell cell, uint8_t* cur, uint8_t* prev, int cstride,
                            int pstride, int, window_record* w) {
    run_every(small_ctx(w), last - first + 1, cell, cur, prev, cstride, pstride, 2);
}

void scr_small_run_print(int first, int last, int, window_cell cell, const uint8_t* cur, int stride,
                         window_record* w) {
    run_every(small_ctx(w, true), last - first + 1, cell, cur, nullptr, stride, 0, 0);
}

void scr_bitmap_run_partial(int first, int last, int line, window_cell cell, uint8_t* cur, uint8_t* prev, int cstride,
                            int pstride, window_record* w) {
    run_changed(bitmap_ctx(w, cstride), first, last, line, cell, cur, prev, cstride, pstride);
}

void scr_bitmap_run_full(int first, int last, int, window_cell cell, uint8_t* cur, uint8_t* prev, int cstride,
                         int pstride, window_record* w) {
    run_every(bitmap_ctx(w, cstride), last - first + 1, cell, cur, prev, cstride, pstride, 1);
}

void scr_bitmap_run_vertical(int first, int last, int, window_cell cell, uint8_t* cur, uint8_t* prev, int cstride,
                             int pstride, int length, window_record* w) {
    // In a vertical run cstride leads from one line to the next and says nothing about the cell
    // size, so the length comes as its own argument.
    run_every(bitmap_ctx(w, length), last - first + 1, cell, cur, prev, cstride, pstride, 2);
}

void scr_bitmap_run_print(int first, int last, int, window_cell cell, const uint8_t* cur, int stride,
                          window_record* w) {
    // Print runs keep no previous copy and leave the screen's line and column alone, hence the
    // null pointer and the advance of 0.
    run_every(bitmap_ctx(w, stride, true), last - first + 1, cell, cur, nullptr, stride, 0, 0);
}

// The small form wins when both flags are set; with neither, the window keeps the functions it
// has.
void win_graphic_install(window_record* w) {
    if (w->open_flags & wo_graphic_small) {
        w->draw_graphic_partial = scr_small_run_partial;
        w->draw_graphic_full = scr_small_run_full;
        w->draw_graphic_vertical = scr_small_run_vertical;
        w->print_graphic_cells = scr_small_run_print;
    } else if (w->open_flags & wo_graphic_big) {
        w->draw_graphic_partial = scr_bitmap_run_partial;
        w->draw_graphic_full = scr_bitmap_run_full;
        w->draw_graphic_vertical = scr_bitmap_run_vertical;
        w->print_graphic_cells = scr_bitmap_run_print;
    }
}

void win_graphic_touch(window_record* w) {
    if (!w || !w->cells) return;
    // Flips the top bit of the character byte in cells whose attribute byte is 0xF0 or above, so
    // 0xF012 becomes 0xF092. An exclusive or changes the cell on each call, whatever the bit was,
    // and so the cell differs from its earlier value.
    for (size_t i = 0; i < w->cell_count(); ++i)
        if (((w->cells[i] >> 8) & 0xFF) >= 0xF0) w->cells[i] ^= 0x80;
    w->update_flags |= wu_cells;
}

}  // namespace ksx
