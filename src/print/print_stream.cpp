/*
 * Encodes a rectangle of screen cells as a byte stream of text and graphic cells, passes it to the
 * writer's send function packet by packet, and can decode single graphic cells again.
 * print_stream_area drives the encoding: text gathers in a pending run inside the writer, while
 * cells with attribute 0xF0 or above go through print_chart_cell or print_bitmap_cell. Those two
 * need the tables of print_graphic_scale_build, so the scale must be built first. Packet, pending
 * run and current attribute are shared through the writer, so a run has to be closed before other
 * bytes are appended. The decoders follow the encoders' byte layout and must change with them.
 */
#include "print/print_stream.h"

#include <algorithm>
#include <cstring>

#include "base/bytes.h"

namespace ksx {
namespace {

void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
void put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
// Sets bits from to to inclusive, clipped to bits 0 to 31. When to is below from the mask is
// empty, which is how a source pixel too narrow for any dot ends up with none.
uint32_t dots(int from, int to) {
    uint32_t m = 0;
    for (int d = std::max(0, from); d <= to && d < 32; ++d) m |= 1u << d;
    return m;
}

// Characters 0 to 4 would read as text-block codes.
void put_char(std::vector<uint8_t>& out, uint8_t c) {
    if (c <= tb_end) out.push_back(tb_literal);
    out.push_back(c);
}

// Writes the pending run and leaves none pending, so calling it twice is harmless. The count is
// one byte, so long runs are split: 257 equal characters become a repeat of 255 followed by two
// single characters.
void close_run(print_stream_writer& w) {
    if (w.run_count <= 0) return;
    const uint8_t c = uint8_t(w.run_char);
    int n = w.run_count;
    while (n > 0) {
        const int k = std::min(n, 255);
        // A repeat takes three bytes, so one or two characters are written out instead.
        if (k >= 3) {
            w.packet.push_back(tb_repeat);
            w.packet.push_back(uint8_t(k));
            w.packet.push_back(c);
        } else {
            for (int i = 0; i < k; ++i) put_char(w.packet, c);
        }
        n -= k;
    }
    w.run_char = -1;
    w.run_count = 0;
}

// The pending run was collected under the old attribute, so it has to go out before the attribute
// code; otherwise its characters would print with the new one.
void set_attribute(print_stream_writer& w, int a) {
    if (w.attribute == a) return;
    close_run(w);
    w.packet.push_back(tb_attribute);
    w.packet.push_back(uint8_t(a));
    w.attribute = a;
}

// Only counts; nothing reaches the packet until close_run. An idle writer has run_char -1, which
// equals no byte value, so the first character starts a run.
void text_char(print_stream_writer& w, uint8_t c) {
    if (w.run_char == c) {
        ++w.run_count;
        return;
    }
    close_run(w);
    w.run_char = c;
    w.run_count = 1;
}

// Callers ask after appending, not before, so print_packet_margin has to cover whatever one step
// can add beyond the threshold.
bool room_left(const print_stream_writer& w) { return w.packet.size() + print_packet_margin < print_packet_capacity; }

// A run of equal graphic cells: written once behind a repeat header.
void graphic_run(print_stream_writer& w, const print_area& a, int line, int first, int last, uint32_t cell) {
    close_run(w);
    const int attr = int((cell >> 8) & 0xFF);
    set_attribute(w, attr);
    const int n = last - first + 1;
    std::vector<uint8_t> one;
    if (!a.graphic_data || a.graphic_cell_size <= 0) {
        one.push_back(0x80);  // no data: an empty single-byte cell
    } else {
        const uint8_t* data = a.graphic_data + (size_t(line) * size_t(a.cells_per_line) + size_t(first)) *
                                                   size_t(a.graphic_cell_size);
        if (a.bitmap)
            print_bitmap_cell(one, data, size_t(a.graphic_cell_size), a.plane_mask, a.graphic_px_height, w.scale);
        else
            print_chart_cell(one, data, uint8_t(attr), w.scale, a.chart);
    }
    // Equal cell values hold equal data only when the window says so; the
    // data of each cell is compared, and equal neighbours repeat.
    int i = 0;
    // The comparison is made on the encoded bytes, so cells with different data that come out the
    // same at this printer's resolution also merge. One repeat covers at most 255 cells because
    // its count is a single byte.
    while (i < n) {
        std::vector<uint8_t> enc;
        if (a.graphic_data && a.graphic_cell_size > 0) {
            const uint8_t* data = a.graphic_data + (size_t(line) * size_t(a.cells_per_line) + size_t(first + i)) *
                                                       size_t(a.graphic_cell_size);
            if (a.bitmap)
                print_bitmap_cell(enc, data, size_t(a.graphic_cell_size), a.plane_mask, a.graphic_px_height,
                                  w.scale);
            else
                print_chart_cell(enc, data, uint8_t(attr), w.scale, a.chart);
        } else {
            enc = one;
        }
        int k = 1;
        while (i + k < n && k < 255) {
            std::vector<uint8_t> next;
            if (a.graphic_data && a.graphic_cell_size > 0) {
                const uint8_t* data = a.graphic_data + (size_t(line) * size_t(a.cells_per_line) +
                                                        size_t(first + i + k)) * size_t(a.graphic_cell_size);
                if (a.bitmap)
                    print_bitmap_cell(next, data, size_t(a.graphic_cell_size), a.plane_mask, a.graphic_px_height,
                                      w.scale);
                else
                    print_chart_cell(next, data, uint8_t(attr), w.scale, a.chart);
            } else {
                next = one;
            }
            if (next != enc) break;
            ++k;
        }
        if (k > 1) {
            w.packet.push_back(tb_repeat);
            w.packet.push_back(uint8_t(k));
        }
        w.packet.insert(w.packet.end(), enc.begin(), enc.end());
        i += k;
        // The flush starts a continuation packet, and the attribute is pushed directly:
        // w.attribute already holds this value, so set_attribute would write nothing.
        if (!room_left(w)) {
            print_stream_flush(w, false);
            w.packet.push_back(tb_attribute);
            w.packet.push_back(uint8_t(attr));
        }
    }
}

}  // namespace

// The record starts zeroed and the copies stop at 15 and 31 bytes, so name (offset 16) and
// description (offset 32) stay zero-terminated even when cut short.
void printer_type_write(std::vector<uint8_t>& out, const printer_type_row& t) {
    uint8_t r[printer_type_size] = {};
    r[0] = t.code;
    r[1] = t.flags;
    r[2] = t.columns;
    r[3] = t.lines;
    std::memcpy(r + 4, t.graphic, 7);
    std::strncpy(reinterpret_cast<char*>(r + 16), t.name, 15);
    std::strncpy(reinterpret_cast<char*>(r + 32), t.description, 31);
    out.insert(out.end(), r, r + printer_type_size);
}

// Same record size as a printer type, told apart by the '0' in its first byte. The title starts at
// offset 3 and is cut so that the last byte remains zero.
void printer_type_header(std::vector<uint8_t>& out, uint8_t a, uint8_t b, const char* title) {
    uint8_t r[printer_type_size] = {};
    r[0] = '0';
    r[1] = a;
    r[2] = b;
    std::strncpy(reinterpret_cast<char*>(r + 3), title, printer_type_size - 4);
    out.insert(out.end(), r, r + printer_type_size);
}

// Precomputes how source pixels map to printer dots, so that encoding a cell is mostly table
// lookups. n is the number of source pixels spread over the chart and bitmap dots, a the number of
// source rows spread over bitmap_rows. Both are raised to at least 1 before dividing.
void print_graphic_scale_build(print_graphic_scale& s, const print_type_settings& t, int n, int a) {
    s = print_graphic_scale{};
    s.type = t;
    s.n = n;
    s.a = a;
    const int nn = std::max(1, n);
    const int B = t.chart_dots % 32;
    // Each pixel ends one dot before the rounded start of the next, so there are no gaps or
    // overlaps. With n = 8 and B = 12 the edges are 0, 2, 3, 5, 6, 8, 9, 11, 12: pixel 0 gets dots
    // 0 and 1, pixel 1 gets dot 2.
    for (int i = 0; i < nn && i < 32; ++i) s.pixel_mask[i] = dots((nn / 2 + i * B) / nn, (nn / 2 + (i + 1) * B) / nn - 1);
    const uint32_t F = B ? dots(0, B - 1) : 0, T = B ? 1u << (B - 1) : 0, H = 1u << (B / 2);
    s.centre = B ? H : 0;
    // The first index is the four-bit combination print_chart_cell builds from layers 0 to 3, the
    // second is the output layer. Entries left at zero add no word to the cell.
    s.line_table[1][0] = F;
    s.line_table[2][1] = F;
    s.line_table[3][0] = F, s.line_table[3][1] = T;
    s.line_table[4][2] = F;
    s.line_table[5][0] = F, s.line_table[5][2] = s.centre;
    s.line_table[6][1] = F, s.line_table[6][2] = s.centre;
    s.line_table[7][0] = s.line_table[7][1] = s.line_table[7][2] = F;
    s.line_table[11][0] = T, s.line_table[11][1] = F;
    const int D = t.bitmap_across;
    uint32_t bit_mask[8];
    for (int e = 0; e < 8; ++e) bit_mask[e] = dots((nn / 2 + e * D) / nn, (nn / 2 + (e + 1) * D) / nn - 1);
    // Widens a byte of eight source pixels to its dot mask in one lookup. With n = 8 and D = 16
    // each bit covers two dots, so value 5 (bits 0 and 2) gives 0x33.
    for (int v = 0; v < 256; ++v) {
        uint32_t m = 0;
        for (int e = 0; e < 8; ++e)
            if (v & (1 << e)) m |= bit_mask[e];
        s.across[v] = m;
    }
    const int R = t.bitmap_rows;
    const int aa = std::max(1, a);
    s.row_step.assign(size_t(R), 0);
    // Marks the last output row of each source row; print_bitmap_cell moves to the next source row
    // after a marked one. With a = 8 and R = 12 the marks begin 1, 2, 4, 5, so source row 0 fills
    // output rows 0 and 1, and source row 1 fills row 2 only.
    for (int i = 0; i < aa; ++i) {
        const int r = (aa / 2 + (i + 1) * R) / aa - 1;
        if (r >= 0 && r < R) s.row_step[size_t(r)] = 1;
    }
}

// Bit r of the layer byte selects the dots of pixel r, so several set bits merge into one 32-bit
// mask.
uint32_t print_graphic_mask(const print_graphic_scale& s, uint8_t layer) {
    uint32_t m = 0;
    for (int r = 0; r < 8; ++r)
        if (layer & (1 << r)) m |= s.pixel_mask[r];
    return m;
}

// Appends one chart cell to out: a single byte for types without dots, otherwise a flag byte
// followed by the masks it announces. It reads c up to index 9 in the single-byte form and up to
// index 11 when extra layers are on, so the cell data must be that long.
void print_chart_cell(std::vector<uint8_t>& out, const uint8_t* c, uint8_t attribute, const print_graphic_scale& s,
                      const print_chart_options& o) {
    const bool odd = attribute & 1;
    if (s.type.chart_dots == 0) {
        // One character for printers without dot graphics.
        if (c[7] && !c[4] && !c[5] && !c[6]) {
            out.push_back(uint8_t(c[7] & 0x7F));
            return;
        }
        const int rows = std::clamp(o.rows, 1, 8);
        int codes[8];
        // Turns the layer bytes sideways: codes[r] collects bit r of each layer. If layers 0 and 1
        // both have bit 2 set, codes[2] is 3. Layers 8 and 9 share bit 5 with layer 5.
        for (int r = 0; r < rows; ++r) {
            auto bit = [&](int i) { return (c[i] >> r) & 1; };
            codes[r] = bit(0) | bit(1) << 1 | bit(2) << 2 | bit(3) << 3 | bit(4) << 4 |
                       ((bit(5) | bit(8) | bit(9)) << 5) | bit(6) << 6;
        }
        int code = 0;
        if (rows == 1) {
            code = codes[0];
        } else {
            // Returns the lowest row whose code is in the set, or -1. The order of the calls below
            // is the priority, since one character can show only one row's code.
            auto find = [&](std::initializer_list<int> set) {
                for (int r = 0; r < rows; ++r)
                    for (int v : set)
                        if (codes[r] == v) return r;
                return -1;
            };
            int r;
            if ((r = find({4, 12})) >= 0) code = codes[r];
            else if ((r = find({3, 11})) >= 0)
                code = codes[r] + ((r + 1 < rows && (codes[r + 1] == 3 || codes[r + 1] == 11)) ? 1 : 0);
            else if ((r = find({5, 6})) >= 0) code = codes[r];
            else if ((r = find({1, 2})) >= 0) code = codes[r];
            else if ((r = find({7})) >= 0) code = 7;
            else code = 0;
        }
        out.push_back(uint8_t((code & 0x7F) | 0x80));
        return;
    }
    // The flag byte comes first in the output but is known only after the layers have been
    // checked, so its place is kept and filled in at the end. An index is used because growing the
    // vector can move its storage.
    const size_t at = out.size();
    out.push_back(0);
    uint8_t flags = 0;
    // With one row only bit 0 of layers 0 to 3 counts, and line_table supplies the masks. For c[0]
    // = c[1] = 1 the combination is 3, which has entries for output layers 0 and 1, so the flags
    // become 0x0B and two words follow.
    if (o.rows <= 1) {
        flags = 8;
        const int k = (c[0] & 1) | (c[1] & 1) << 1 | (c[2] & 1) << 2 | (c[3] & 1) << 3;
        for (int j = 0; j < 3; ++j)
            if (s.line_table[k][j]) flags |= uint8_t(1 << j), put32(out, s.line_table[k][j]);
        for (int j = 4; j < 7; ++j)
            if (c[j]) flags |= uint8_t(1 << j), put32(out, s.centre);
        if (c[7]) flags |= 0x80, out.push_back(c[7]);
        out[at] = flags;
        return;
    }
    const bool extended = o.extra_layers && (c[8] | c[9] | c[10] | c[11]);
    for (int j = 0; j < 3; ++j)
        if (c[j]) flags |= uint8_t(1 << j), put32(out, print_graphic_mask(s, c[j]));
    // Writes layers 4 to 6 and then layer 7, which is a dot mask under an odd attribute and a
    // plain character byte otherwise. The decoder therefore needs the same odd value to find the
    // end of the cell.
    auto second_part = [&](size_t flag_at, uint8_t f) {
        for (int j = 4; j < 7; ++j)
            if (c[j]) f |= uint8_t(1 << j), put32(out, print_graphic_mask(s, c[j]));
        if (c[7]) {
            f |= 0x80;
            if (odd) put32(out, print_graphic_mask(s, c[7]));
            else out.push_back(c[7]);
        }
        out[flag_at] = f;
    };
    if (!extended) {
        second_part(at, uint8_t(flags | 8));
        return;
    }
    // Bit 3 stays clear in this first flag byte, which changes the meaning of the upper bits: 5, 6
    // and 7 now announce layers 8, 9 and 11, and bit 4 a second flag byte. With bit 3 set, those
    // bits stand for layers 4 to 7.
    const int ext_bytes[3] = {8, 9, 11};
    for (int j = 0; j < 3; ++j)
        if (c[ext_bytes[j]]) flags |= uint8_t(0x20 << j), put32(out, print_graphic_mask(s, c[ext_bytes[j]]));
    if (!(c[4] | c[5] | c[6] | c[7] | c[10])) {
        out[at] = flags;
        return;
    }
    out[at] = uint8_t(flags | 0x10);
    const size_t at2 = out.size();
    out.push_back(0);
    uint8_t f2 = 8;
    if (c[10] && o.second_layer) f2 |= 4, put32(out, print_graphic_mask(s, c[10]));
    second_part(at2, f2);
}

// The data holds one block of rows bytes for each set bit 0 to 5 of plane_mask, lowest bit first,
// followed by a character byte when bit 7 is set. Output is a single byte when the type has no
// bitmap detail, else flags, the rows of each non-empty plane, and the character.
void print_bitmap_cell(std::vector<uint8_t>& out, const uint8_t* data, size_t length, uint8_t plane_mask, int rows,
                       const print_graphic_scale& s) {
    std::vector<uint8_t> cell(data, data + length);
    // Works on the copy, so the caller's cell data is unchanged. The five bytes from length - 10
    // to length - 6 are combined and merged into the first 16; for length 26 those are bytes 16 to
    // 20.
    if (!(plane_mask & 0x40) && length >= 16 && length >= 10) {
        uint8_t v = 0;
        for (size_t i = length - 10; i <= length - 6; ++i) v |= cell[i];
        for (size_t i = 0; i < 16; ++i) cell[i] |= v;
    }
    rows = std::max(1, rows);
    int planes[6], count = 0;
    for (int p = 0; p < 6; ++p)
        if (plane_mask & (1 << p)) planes[count++] = p;
    // A plane that does not fit completely in the data yields null and counts as empty. Its flag
    // stays clear, so the row loop further down never reads through a null pointer.
    auto plane_bytes = [&](int k) -> const uint8_t* {
        const size_t off = size_t(k) * size_t(rows);
        return off + size_t(rows) <= cell.size() ? cell.data() + off : nullptr;
    };
    const size_t char_at = size_t(count) * size_t(rows);
    const int character = (plane_mask & 0x80) && char_at < cell.size() ? cell[char_at] : 0;
    if (s.type.bitmap_detail == 0) {
        if (character) {
            out.push_back(uint8_t(character & 0x7F));
            return;
        }
        bool any = false;
        if (count > 0)
            if (const uint8_t* b = plane_bytes(count - 1))
                for (int r = 0; r < rows; ++r) any |= b[r] != 0;
        out.push_back(uint8_t(0x80 | (any ? 1 : 0)));
        return;
    }
    uint8_t flags = 0x40;
    for (int k = 0; k < count; ++k) {
        const uint8_t* b = plane_bytes(k);
        bool any = false;
        if (b)
            for (int r = 0; r < rows; ++r) any |= b[r] != 0;
        if (any) flags |= uint8_t(1 << planes[k]);
    }
    if (character) flags |= 0x80;
    out.push_back(flags);
    const int R = s.type.bitmap_rows;
    for (int k = 0; k < count; ++k) {
        if (!(flags & (1 << planes[k]))) continue;
        const uint8_t* b = plane_bytes(k);
        enum { none, run, repeat } state = none;
        size_t count_at = 0;
        uint32_t prev = 0;
        int i = 0;
        // Rows are packed as words with the count in the low byte and the start row in the high
        // byte, followed by that many masks. A high byte of 0xFF means repeat the last mask, and
        // 0xFF00 ends the plane, so no run may start at row 255. Masks A, A, A, B, 0 from row 0
        // give 0x0001 A, 0xFF02, 0x0301 B, 0xFF00.
        for (int r = 0; r < R; ++r) {
            const uint32_t m = i < rows ? s.across[b[i]] : 0;
            if (size_t(r) < s.row_step.size() && s.row_step[size_t(r)]) ++i;
            // Blank rows are not written. The next inked row opens a new run with its own start
            // row, which is how the gap is kept.
            if (m == 0) {
                state = none;
                continue;
            }
            // Words are stored low byte first, so out[count_at] is the count of the open word and
            // can be raised in place. A changed mask after a repeat needs a new run, because a
            // repeat word carries no masks.
            if (state == none || (state == repeat && m != prev) || (state == run && out[count_at] == 255)) {
                count_at = out.size();
                put16(out, uint16_t((r << 8) | 1));
                put32(out, m);
                state = run;
            } else if (m == prev) {
                if (state == run) {
                    count_at = out.size();
                    put16(out, 0xFF01);
                    state = repeat;
                } else if (out[count_at] < 254) {
                    ++out[count_at];
                } else {
                    count_at = out.size();
                    put16(out, 0xFF01);
                }
            } else {
                ++out[count_at];
                put32(out, m);
            }
            prev = m;
        }
        put16(out, 0xFF00);
    }
    if (character) out.push_back(uint8_t(character));
}

// Sends the packet and starts the next one with the driver byte. A non-final flush also closes the
// text block and reopens it in the new packet, so the caller can go on appending text; before a
// final flush the caller must have ended the block itself.
void print_stream_flush(print_stream_writer& w, bool final) {
    close_run(w);
    if (final) {
        w.packet.push_back(ps_packet_end);
    } else {
        w.packet.push_back(tb_end);
        w.packet.push_back(ps_packet_more);
    }
    const uint16_t code = w.send ? w.send(w.packet, w.context) : 0;
    // The first failure is kept and later codes do not overwrite it. Sending continues after an
    // error.
    if (code && !w.error) w.error = code;
    w.packet.clear();
    w.packet.push_back(w.driver);
    if (!final) w.packet.push_back(ps_text_more);
}

// Encodes one page, resetting packet, attribute and run first so nothing carries over from an
// earlier page. Attribute -1 matches no real value, which forces an attribute code before the
// first cell. w.error is not reset here.
void print_stream_area(print_stream_writer& w, const print_area& a) {
    w.packet.clear();
    w.packet.push_back(w.driver);
    w.packet.push_back(ps_page_start);
    w.packet.push_back(ps_text);
    w.attribute = -1;
    w.run_char = -1;
    w.run_count = 0;
    for (int i = 0; i < w.top_margin; ++i) w.packet.push_back(tb_newline);
    for (int y = a.first_line; y <= a.last_line; ++y) {
        if (w.left_margin > 0) {
            close_run(w);
            // The margin blanks are printed with attribute 0, so the last attribute of the line
            // above does not extend into them.
            if (w.attribute != 0) set_attribute(w, 0);
            w.packet.push_back(tb_repeat);
            w.packet.push_back(uint8_t(std::min(w.left_margin, 255)));
            w.packet.push_back(' ');
        }
        const uint32_t* row = a.cells + size_t(y) * size_t(a.cells_per_line);
        // Only the first line begins at start_col; later lines begin at first_col.
        for (int x = y == a.first_line ? a.start_col : a.first_col; x <= a.last_col; ++x) {
            const uint32_t cell = row[x];
            const int attr = int((cell >> 8) & 0xFF);
            // The attribute sits in the second byte of the cell, the character in the lowest.
            // Equal neighbours are handed over as one group, and x moves to the last of them so
            // that the loop step lands on the first cell after it.
            if (attr >= 0xF0) {
                int last = x;
                while (last + 1 <= a.last_col && row[last + 1] == cell) ++last;
                graphic_run(w, a, y, x, last, cell);
                x = last;
                continue;
            }
            set_attribute(w, attr);
            text_char(w, uint8_t(cell));
        }
        close_run(w);
        // The cursor record is not text, so the block is ended before it and a new one opened
        // after it. The row is counted from the first printed line; a cursor on a line outside the
        // area is never written.
        if (y == a.cursor_line && a.cursor_kind) {
            w.packet.push_back(tb_end);
            w.packet.push_back(ps_cursor);
            w.packet.push_back(uint8_t(a.cursor_col));
            w.packet.push_back(uint8_t(a.cursor_line - a.first_line));
            w.packet.push_back(uint8_t(w.type.cursor_width * a.cursor_width));
            w.packet.push_back(uint8_t(w.type.cursor_height * a.cursor_height));
            w.packet.push_back(uint8_t(a.cursor_kind));
            w.packet.push_back(ps_text);
        }
        w.packet.push_back(tb_newline);
        if (!room_left(w)) print_stream_flush(w, false);
    }
    close_run(w);
    w.packet.push_back(tb_end);
    w.packet.push_back(ps_page_end);
    print_stream_flush(w, true);
}

// --- decoding -----------------------------------------------------------------

size_t print_chart_decode(const uint8_t* p, const uint8_t* end, bool odd, print_chart_decoded& out) {
    out = print_chart_decoded{};
    const uint8_t* q = p;
    auto mask = [&](int layer) {
        if (end - q < 4) return false;
        out.layer_mask[layer] = get_u32le(q);
        out.has[layer] = true;
        q += 4;
        return true;
    };
    if (q >= end) return 0;
    const uint8_t f = *q++;
    for (int j = 0; j < 3; ++j)
        if ((f & (1 << j)) && !mask(j)) return 0;
    auto second = [&](uint8_t g) {
        for (int j = 4; j < 7; ++j)
            if ((g & (1 << j)) && !mask(j)) return false;
        if (g & 0x80) {
            if (odd) return mask(7);
            if (q >= end) return false;
            out.character = *q++;
        }
        return true;
    };
    if (f & 8) return second(f) ? size_t(q - p) : 0;
    const int ext[3] = {8, 9, 11};
    for (int j = 0; j < 3; ++j)
        if ((f & (0x20 << j)) && !mask(ext[j])) return 0;
    if (f & 0x10) {
        if (q >= end) return 0;
        const uint8_t g = *q++;
        if ((g & 4) && !mask(10)) return 0;
        if (!second(g)) return 0;
    }
    return size_t(q - p);
}

// Returns the bytes used, or 0 for truncated data. The planes are combined with OR into one set of
// rows, so the result shows where there are dots but not which plane they came from.
size_t print_bitmap_decode(const uint8_t* p, const uint8_t* end, print_bitmap_decoded& out) {
    out = print_bitmap_decoded{};
    const uint8_t* q = p;
    if (q >= end) return 0;
    const uint8_t f = *q++;
    if (!(f & 0x40)) {
        // The single-byte form: a character, or a dot when bit 0 is set.
        if (f & 0x80) {
            if (f & 1)
                for (uint32_t& r : out.rows) r = 0xFFFFFFFFu;
        } else {
            out.character = f;
        }
        return 1;
    }
    for (int plane = 0; plane < 6; ++plane) {
        if (!(f & (1 << plane))) continue;
        int row = 0;
        uint32_t prev = 0;
        for (;;) {
            if (end - q < 2) return 0;
            const uint16_t word = get_u16le(q);
            q += 2;
            if ((word >> 8) == 0xFF) {
                const int n = word & 0xFF;
                if (n == 0) break;
                // Continues at the row after the last one written, with the mask read last. Before
                // any run prev is 0, so a leading repeat adds no dots.
                for (int i = 0; i < n && row < 256; ++i) out.rows[row++] |= prev;
                continue;
            }
            row = word >> 8;
            const int n = word & 0xFF;
            for (int i = 0; i < n; ++i) {
                if (end - q < 4) return 0;
                prev = get_u32le(q);
                q += 4;
                // Rows past 255 are dropped, but their masks are still consumed, so reading stays
                // in step with the stream.
                if (row < 256) out.rows[row++] |= prev;
            }
        }
    }
    if (f & 0x80) {
        if (q >= end) return 0;
        out.character = *q++;
    }
    return size_t(q - p);
}

}  // namespace ksx
