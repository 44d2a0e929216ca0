/*
 * Encodes one graphic cell at a time into a packet and decodes it again. graphic_format_of picks
 * the encoding and graphic_cell_bytes the block size; writer and reader must then be given the
 * same mask. Apart from the one-byte and pixel forms, a leading byte says which parts follow, so
 * the readers clear the cell first and take the parts in exactly the order in which they were
 * written. Bitmap planes go through write_plane and read_plane. Between calls nothing is kept but
 * the packet position.
 */
#include "proto/graphic_cell.h"

#include <cstring>

namespace ksx::proto {
namespace {

// Plane bits of a mask, and the planes a cell of that mask holds.
uint8_t plane_bits(uint8_t mask) { return (mask & plane_mask_eight) ? 0xFF : uint8_t(mask & 0x0F); }

// Highest set bit of bits 0-3, or -1 when none is set, which makes bitmap_tag_offset return 0.
int top_plane(uint8_t mask) {
    const uint8_t bits = uint8_t(mask & 0x0F);
    int top = -1;
    for (int p = 0; p < 4; ++p)
        if (bits & (1 << p)) top = p;
    return top;
}

bool all_zero(const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (p[i]) return false;
    return true;
}

// The row list of one plane: groups of row bytes, each behind a header
// (row << 4 | count, a count of 16 written as 0); a zero row closes a group
// and is skipped; two or more repetitions of a byte close the group and are
// sent as 240 + repetitions (at most 15).
void write_plane(packet_writer& w, const uint8_t* rows, int n) {
    // Place of the open group's header byte, whose count is known only when the group ends;
    // `count` is 0 while no group is open.
    size_t header = 0;
    int count = 0, reps = 0, row0 = 0;
    int prev = -1;
    auto close_group = [&]() {
        // With at most 16 rows, a group at row 15 holds one byte and gets header 0xF1, so no
        // header equals the end mark 0xF0.
        if (count) w.base[header] = uint8_t((row0 << 4) | (count & 15));
        count = 0;
    };
    // The first byte of a run is already in the group; `reps` counts those after it. A single
    // repetition goes out as a plain byte, because 240 + 1 would read as the group header of row
    // 15. Rows 0, 0, 5, 5, 5, 7 become 21 05 F2 51 07 in hex.
    auto close_reps = [&]() {
        if (reps == 1) {
            w.u8(uint8_t(prev));
            ++count;
        } else if (reps >= 2) {
            close_group();
            w.u8(uint8_t(plane_end + reps));
            prev = -1;  // a new group begins with the next byte
        }
        reps = 0;
    };
    for (int r = 0; r < n; ++r) {
        const uint8_t b = rows[r];
        if (b == 0) {
            close_reps();
            close_group();
            // Equal bytes on both sides of a zero row must not join into a run: the reader would
            // put them on consecutive rows.
            prev = -1;
            continue;
        }
        if (int(b) == prev && reps < 15) {
            ++reps;
            continue;
        }
        close_reps();
        if (count == 0) {
            // The header is patched later through w.base, so its byte must fit before a group is
            // opened.
            if (!w.room(1)) return;
            header = w.pos;
            w.u8(0);
            row0 = r;
        }
        w.u8(b);
        ++count;
        prev = b;
    }
    close_reps();
    close_group();
}

// Fills rows up to the end mark and fails at the first row outside `room`; with room 0 only a list
// without rows passes. `row` and `last` carry over from a group to the repetition code behind it.
bool read_plane(packet_reader& r, uint8_t* plane, size_t room) {
    int row = 0;
    int last = 0;
    for (;;) {
        if (!r.have(1)) return false;
        const uint8_t t = r.u8();
        if (t == plane_end) return true;
        if (t < 0xF2) {
            row = t >> 4;
            // Undoes the 16 written as 0: a low nibble of 0 gives 16, 1 gives 1.
            const int n = ((t - 1) & 15) + 1;
            if (!r.have(size_t(n))) return false;
            for (int i = 0; i < n; ++i) {
                last = r.u8();
                if (size_t(row) >= room || row >= cell_max_rows) return false;
                plane[row++] = uint8_t(last);
            }
        } else {
            for (int i = 0; i < t - plane_end; ++i) {
                if (size_t(row) >= room || row >= cell_max_rows) return false;
                plane[row++] = uint8_t(last);
            }
        }
    }
}

}  // namespace

// Flag 0x40 is tested first, so it wins when both flags are set.
graphic_format graphic_format_of(uint16_t flags, uint8_t third_flag_byte) {
    graphic_format f;
    if (flags & 0x40) {
        f.kind = graphic_kind::small;
    } else if (flags & 0x20) {
        f.kind = graphic_kind::bitmap;
        f.mask = third_flag_byte;
    }
    return f;
}

// A gap in the mask still takes its space: mask 5 has top plane 2, so a cell is 3 × 16 + 12 = 60
// bytes. The eight-plane form has no tag bytes and takes 128.
size_t bitmap_cell_bytes(uint8_t mask) {
    if (mask == 0) return graphic_cell_max;
    if (mask & plane_mask_eight) return 8 * plane_size;
    return bitmap_tag_offset(mask) + tag_count;
}

size_t bitmap_tag_offset(uint8_t mask) { return size_t(top_plane(mask) + 1) * plane_size; }

size_t graphic_cell_bytes(const graphic_format& f) {
    switch (f.kind) {
        case graphic_kind::small: return small_cell_size;
        case graphic_kind::bitmap: return bitmap_cell_bytes(f.mask);
        default: return 0;
    }
}

void small_cell_write(packet_writer& w, const uint8_t* b, int version, bool one_byte) {
    if (one_byte) {
        // When b7 is the only one set of b4 to b7, it goes out with the top bit clear. Otherwise
        // the top bit is set and bit i is the lowest bit of b[i], for b0 to b6: with only b0 and
        // b2 at 1 the byte is 0x85.
        if (b[7] && !b[4] && !b[5] && !b[6]) {
            w.u8(uint8_t(b[7] & 0x7F));
        } else {
            uint8_t v = 0x80;
            for (int i = 0; i < 7; ++i) v |= uint8_t((b[i] & 1) << i);
            w.u8(v);
        }
        return;
    }
    uint8_t f = 0;
    if (b[0]) f |= 1;
    if (b[1]) f |= 2;
    if (b[2]) f |= 4;
    const bool plain = version <= 48 || all_zero(b + 8, 4);
    if (plain) {
        // Above version 48 b8 and b9 are 0 here, so the OR changes b5 only for older screen sides;
        // those get no b10 or b11.
        const uint8_t v5 = uint8_t(b[5] | b[8] | b[9]);
        f |= 8;
        if (b[4]) f |= 0x10;
        if (v5) f |= 0x20;
        if (b[6]) f |= 0x40;
        if (b[7]) f |= 0x80;
        w.u8(f);
        for (int i = 0; i < 3; ++i)
            if (b[i]) w.u8(b[i]);
        if (b[4]) w.u8(b[4]);
        if (v5) w.u8(v5);
        if (b[6]) w.u8(b[6]);
        if (b[7]) w.u8(b[7]);
        return;
    }
    // Extended form: flag bit 3 stays clear, bits 5-7 now stand for b8, b9 and b11, and bit 4
    // announces a second flag byte for b4 to b7 and b10. With b0 = 1, b4 = 2, b8 = 3 the bytes are
    // 31 01 03 18 02 in hex.
    const uint8_t b10 = version >= 52 ? b[10] : 0;
    if (b[8]) f |= 0x20;
    if (b[9]) f |= 0x40;
    if (b[11]) f |= 0x80;
    const bool second = b[4] || b[5] || b[6] || b[7] || b10;
    if (second) f |= 0x10;
    w.u8(f);
    for (int i = 0; i < 3; ++i)
        if (b[i]) w.u8(b[i]);
    if (b[8]) w.u8(b[8]);
    if (b[9]) w.u8(b[9]);
    if (b[11]) w.u8(b[11]);
    if (!second) return;
    uint8_t g = 8;
    if (b10) g |= 4;
    if (b[4]) g |= 0x10;
    if (b[5]) g |= 0x20;
    if (b[6]) g |= 0x40;
    if (b[7]) g |= 0x80;
    w.u8(g);
    if (b10) w.u8(b10);
    for (int i = 4; i < 8; ++i)
        if (b[i]) w.u8(b[i]);
}

bool small_cell_read(packet_reader& r, uint8_t* b) {
    std::memset(b, 0, small_cell_size);
    if (!r.have(1)) return false;
    const uint8_t h = r.u8();
    for (int i = 0; i < 3; ++i)
        if (h & (1 << i)) b[i] = r.u8();
    // The bits for b4 to b7 have the same places in the plain form's flag byte and in the extended
    // form's second one, so the last loop serves both.
    uint8_t x = h;
    if (!(h & 8)) {
        if (h & 0x20) b[8] = r.u8();
        if (h & 0x40) b[9] = r.u8();
        if (h & 0x80) b[11] = r.u8();
        if (!(h & 0x10)) return !r.bad;
        x = r.u8();
        if (x & 4) b[10] = r.u8();
    }
    for (int i = 4; i < 8; ++i)
        if (x & (1 << i)) b[i] = r.u8();
    return !r.bad;
}

void bitmap_cell_write(packet_writer& w, const uint8_t* cell, size_t size, uint8_t mask, int version, int rows,
                       int pixels) {
    if (!w.room(1)) return;
    // The header depends on the planes and tags written after it, so its byte is reserved here and
    // filled in last.
    const size_t header_at = w.pos;
    w.u8(0);
    if (mask == 0) {
        // 3-byte pixels as runs {count, b0, b1, b2}, ended by a count of 0.
        if (pixels > int(size / 3)) pixels = int(size / 3);
        int i = 0;
        while (i < pixels) {
            const uint8_t* p = cell + 3 * i;
            // The count travels in one byte and 0 ends the list, so a longer run is split at 255.
            int n = 1;
            while (i + n < pixels && n < 255 && std::memcmp(p, cell + 3 * (i + n), 3) == 0) ++n;
            w.u32(uint32_t(p[2]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[0]) << 8 | uint32_t(n));
            i += n;
        }
        w.u8(0);
        w.base[header_at] = bitmap_pixel_header;
        return;
    }
    const bool eight = (mask & plane_mask_eight) != 0;
    if (rows > cell_max_rows) rows = cell_max_rows;
    if (rows < 0) rows = 0;
    // Room for four planes and the tags, 76 bytes; folding into a copy leaves the caller's cell
    // unchanged.
    uint8_t copy[4 * plane_size + tag_count];
    const uint8_t* src = cell;
    const size_t tags = bitmap_tag_offset(mask);
    if (version < 56 && !eight && size >= tags + tag_count && size <= sizeof copy) {
        // Old screen sides know no tag bytes: the column bytes t2..t6 are
        // shown in every row of plane 0.
        std::memcpy(copy, cell, size);
        uint8_t cols = 0;
        // With `size` equal to tags + 12, size - 10 is t2 and size - 6 is t6.
        for (size_t k = size - 10; k <= size - 6; ++k) cols |= cell[k];
        for (size_t k = 0; k < plane_size; ++k) copy[k] |= cols;
        src = copy;
    }
    // Without eight planes, bit 0x40 says that no extras byte for t3 to t11 follows, and is
    // cleared when one does. With eight planes it is the bit of plane 6, so the header starts at
    // 0.
    uint8_t header = eight ? 0 : bitmap_pixel_header;
    const uint8_t bits = plane_bits(mask);
    for (int p = 0; p < 8; ++p) {
        if (!(bits & (1 << p))) continue;
        const size_t at = size_t(p) * plane_size;
        if (at + plane_size > size) break;
        if (all_zero(src + at, plane_size)) continue;
        write_plane(w, src + at, rows);
        w.u8(plane_end);
        header |= uint8_t(1 << p);
    }
    // Bit 0x40 is left out of the test because the tag branch may still clear it. This must run
    // before any tag is written: with planes 0-3 the end mark then lies behind the last plane
    // list, where the reader looks for plane 3. Plane 2 alone turns header 0x44 into 0x4C.
    auto never_a_stream_code = [&]() {
        // A header of 4 or less would read as a stream code: an empty plane 3
        // follows instead.
        if ((header & ~plane_mask_eight) <= 4) {
            w.u8(plane_end);
            header |= 8;
        }
    };
    const uint8_t* t = src + tags;
    if (!eight && version >= 56 && size >= tags + tag_count && !all_zero(t, tag_count)) {
        never_a_stream_code();
        if (t[0]) {
            header |= 0x80;
            w.u8(t[0]);
        }
        if (t[1]) {
            header |= 0x10;
            w.u8(t[1]);
        }
        if (t[2]) {
            header |= 0x20;
            w.u8(t[2]);
        }
        // t6 to t8 and t9 to t11 travel as triples, zeros included. With plane 0 in use, t1 = 5
        // and t4 = 9, the header ends as 0x19 and F0 05 02 09 follows the plane's list.
        if (!all_zero(t + 3, 9)) {
            header &= uint8_t(~plane_mask_eight);
            uint8_t l = 0;
            if (t[3]) l |= 1;
            if (t[4]) l |= 2;
            if (t[5]) l |= 4;
            if (t[6] || t[7] || t[8]) l |= 8;
            if (t[9] || t[10]) l |= 0x10;
            w.u8(l);
            if (t[3]) w.u8(t[3]);
            if (t[4]) w.u8(t[4]);
            if (t[5]) w.u8(t[5]);
            if (l & 8) w.bytes(t + 6, 3);
            if (l & 0x10) w.bytes(t + 9, 3);
        }
    } else {
        never_a_stream_code();
    }
    if (header_at < w.capacity) w.base[header_at] = header;
}

bool bitmap_cell_read(packet_reader& r, uint8_t mask, uint8_t* cell, size_t size) {
    std::memset(cell, 0, size);
    if (!r.have(1)) return false;
    const uint8_t h = r.u8();
    if (mask == 0) {
        size_t at = 0;
        for (;;) {
            if (!r.have(1)) return false;
            const uint8_t n = r.u8();
            if (n == 0) break;
            if (!r.have(3)) return false;
            uint8_t px[3] = {r.u8(), r.u8(), r.u8()};
            for (int i = 0; i < n; ++i) {
                if (at + 3 > size) return false;
                std::memcpy(cell + at, px, 3);
                at += 3;
            }
        }
        if (h & 0x80) r.u8();  // an overlay character: not part of the cell
        return !r.bad;
    }
    const bool eight = (mask & plane_mask_eight) != 0;
    const uint8_t planes = eight ? h : uint8_t(h & 0x0F);
    for (int p = 0; p < 8; ++p) {
        if (!(planes & (1 << p))) continue;
        const size_t at = size_t(p) * plane_size;
        uint8_t scratch[plane_size];
        // An empty list may name a plane the cell does not have (the plane 3
        // that keeps a header from reading as a stream code).
        const bool inside = at + plane_size <= size && (eight || p <= top_plane(mask));
        // The test against top_plane keeps a plane from landing on the tag bytes when the buffer
        // is longer than the cell.
        if (!read_plane(r, inside ? cell + at : scratch, inside ? plane_size : 0)) return false;
    }
    if (eight) return !r.bad;
    const size_t tags = bitmap_tag_offset(mask);
    // Tags are gathered here and stored only when one is not 0, so a buffer without room for them
    // is accepted while they are all 0.
    uint8_t t[tag_count] = {};
    if (h & 0x80) t[0] = r.u8();
    if (h & 0x10) t[1] = r.u8();
    if (h & 0x20) t[2] = r.u8();
    if (!(h & plane_mask_eight)) {
        const uint8_t l = r.u8();
        if (l & 1) t[3] = r.u8();
        if (l & 2) t[4] = r.u8();
        if (l & 4) t[5] = r.u8();
        for (int k = 6; k < 9; ++k)
            if (l & 8) t[k] = r.u8();
        for (int k = 9; k < 12; ++k)
            if (l & 0x10) t[k] = r.u8();
    }
    if (r.bad) return false;
    if (!all_zero(t, tag_count)) {
        if (tags + tag_count > size) return false;
        std::memcpy(cell + tags, t, tag_count);
    }
    return true;
}

}  // namespace ksx::proto
