/*
 * Decompresses gzip data, one member or several back to back, and hands the output to a sink in
 * pieces of at most one window. Input enters a bit buffer, each block's Huffman codes are turned
 * into lookup tables, and the decoded literals and matches fill a window that also serves as
 * history for later matches. One state object carries bit buffer, tables, window, CRC and length
 * across blocks, so the steps must run in stream order. The sink gets data before the trailer is
 * compared, so output counts only once the whole call has succeeded.
 */
#include "codec/inflate.h"

#include <bit>
#include <cstring>
#include <memory>
#include <new>

#include "codec/crc32.h"
#include "codec/gzip_format.h"

namespace ksx {
namespace {

// --- decoding tables ---------------------------------------------------------
//
// An entry is 32 bits: the number of code bits it consumes (bits 0-7), what
// it is (bits 8-15) and a value (bits 16-31). Codes longer than the first
// level go through a sub-table that the first-level entry names (its value
// the offset, its low kind bits the sub-table's index width).

enum : uint32_t {
    // The kinds use separate high bits so that the low bits can hold a number: up to 13 extra bits
    // under op_base, an index width under op_sub. A literal is zero, so it must be compared for
    // equality and not tested as a bit.
    op_literal = 0x00,
    op_base = 0x10,  // | extra bits: a length or distance base
    op_end = 0x20,
    op_sub = 0x40,   // | sub-table index bits
    op_bad = 0x80,
};

// Length symbol 265 with a 7-bit code becomes entry(7, 0x11, 11), or 0x000B1107: consume 7 bits,
// then read one extra bit and add it to 11, giving 11 or 12.
constexpr uint32_t entry(uint32_t bits, uint32_t op, uint32_t value) { return bits | (op << 8) | (value << 16); }
constexpr uint32_t e_bits(uint32_t e) { return e & 0xFF; }
constexpr uint32_t e_op(uint32_t e) { return (e >> 8) & 0xFF; }
constexpr uint32_t e_value(uint32_t e) { return e >> 16; }

// Fills every slot that no code reaches. It consumes no bits, so the decoders must stop on op_bad;
// going on would look up the same slot again.
constexpr uint32_t bad_entry = entry(0, op_bad, 0);

constexpr int lit_root = 9;
constexpr int dist_root = 6;
// Code length codes are sent as 3-bit numbers, so none is longer than 7 bits and this table of 128
// entries needs no sub-tables.
constexpr int clen_root = 7;
constexpr int lit_table_size = 1536;
constexpr int dist_table_size = 1024;
constexpr int clen_table_size = 128;

constexpr uint16_t length_base[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t length_extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// Base plus extra bits peaks at 24577 + 8191 = 32768, which is just the history kept in front of
// the window.
constexpr uint16_t dist_base[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t dist_extra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr uint8_t clen_order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Selects what a symbol number means in symbol_entry and which incomplete codes build_table
// accepts.
enum class code_kind { lengths, literals, distances };

uint32_t symbol_entry(code_kind kind, uint32_t sym, uint32_t bits) {
    switch (kind) {
        case code_kind::lengths: return entry(bits, op_literal, sym);
        case code_kind::literals:
            if (sym < 256) return entry(bits, op_literal, sym);
            if (sym == 256) return entry(bits, op_end, 0);
            if (sym < 286) return entry(bits, op_base | length_extra[sym - 257], length_base[sym - 257]);
            // Symbols 286 and 287 take part in the fixed code but stand for nothing, so they get a
            // table slot that makes decoding fail. Distance symbols 30 and 31 are treated the same
            // way.
            return entry(bits, op_bad, 0);
        case code_kind::distances:
            if (sym < 30) return entry(bits, op_base | dist_extra[sym], dist_base[sym]);
            return entry(bits, op_bad, 0);
    }
    return bad_entry;
}

// Canonical codes are numbered from their first bit as the most significant, while the bit buffer
// delivers the first bit as the least significant. The 3-bit code 110 therefore has to be found at
// index 011.
uint32_t reverse_bits(uint32_t code, int len) {
    uint32_t r = 0;
    for (int i = 0; i < len; ++i) {
        r = (r << 1) | (code & 1);
        code >>= 1;
    }
    return r;
}

// Builds the table of a canonical code from its lengths. False for an
// over-subscribed code and for an incomplete one, except (as every deflate
// reader allows) a code of one symbol of one bit, and distance codes with
// no symbol at all.
bool build_table(const uint8_t* lens, int n, int root, code_kind kind, uint32_t* table, int capacity) {
    int count[16] = {};
    for (int i = 0; i < n; ++i) ++count[lens[i]];
    // left is the number of unused codes at the current length: it doubles with each added bit and
    // loses the codes given out. Lengths 2, 1, 3, 3 give 1, 1, 0, a complete code; three codes of
    // length 1 give -1 and are refused.
    int left = 1;
    int max_len = 0;
    for (int len = 1; len <= 15; ++len) {
        left <<= 1;
        left -= count[len];
        if (left < 0) return false;
        if (count[len]) max_len = len;
    }
    const int size = 1 << root;
    for (int i = 0; i < size; ++i) table[i] = bad_entry;
    // An accepted incomplete code leaves bad entries in the table, so a distance code without
    // symbols does no harm until a match tries to use it.
    if (left > 0) {
        const bool empty = max_len == 0;
        const bool single = max_len == 1 && count[1] == 1;
        if (kind == code_kind::lengths) return false;
        if (empty && kind == code_kind::literals) return false;
        if (!empty && !single) return false;
    }
    uint32_t next[16] = {};
    uint32_t code = 0;
    for (int len = 1; len <= 15; ++len) {
        // The first code of a length follows the last code of the length before, with a zero bit
        // appended. Lengths 2, 1, 3, 3 give first codes 0, 2 and 6 for one, two and three bits.
        // The factor (len > 1) keeps count[0], the unused symbols, out of the sum.
        code = (code + uint32_t(count[len - 1] * (len > 1))) << 1;
        next[len] = code;
    }
    // Sub-tables: one per first-level index that has longer codes, wide
    // enough for the longest of them.
    uint8_t sub_bits[1 << 9] = {};
    if (max_len > root) {
        uint32_t probe[16];
        // This pass hands out codes only to measure the sub-tables. It works on a copy because the
        // filling pass below must start from the same first codes.
        std::memcpy(probe, next, sizeof probe);
        for (int s = 0; s < n; ++s) {
            const int len = lens[s];
            if (len <= root) {
                if (len) ++probe[len];
                continue;
            }
            const uint32_t rev = reverse_bits(probe[len]++, len);
            uint8_t& b = sub_bits[rev & uint32_t(size - 1)];
            // With a root of 9, codes of 11 and 12 bits behind the same first nine bits need a
            // sub-table of 3 index bits, 8 entries.
            if (len - root > b) b = uint8_t(len - root);
        }
        int offset = size;
        for (int i = 0; i < size; ++i) {
            if (!sub_bits[i]) continue;
            // The lengths come from the input, so the space is tested before each sub-table is
            // laid out; nothing is written past capacity.
            if (offset + (1 << sub_bits[i]) > capacity) return false;
            table[i] = entry(uint32_t(root), op_sub | sub_bits[i], uint32_t(offset));
            for (int k = 0; k < (1 << sub_bits[i]); ++k) table[offset + k] = bad_entry;
            offset += 1 << sub_bits[i];
        }
    }
    for (int s = 0; s < n; ++s) {
        const int len = lens[s];
        if (!len) continue;
        const uint32_t rev = reverse_bits(next[len]++, len);
        if (len <= root) {
            const uint32_t e = symbol_entry(kind, uint32_t(s), uint32_t(len));
            // The index bits beyond the code can have any value, so the entry is repeated for all
            // of them: a 7-bit code in a 9-bit table fills four slots, 128 apart.
            for (uint32_t i = rev; i < uint32_t(size); i += 1u << len) table[i] = e;
        } else {
            const uint32_t link = table[rev & uint32_t(size - 1)];
            const uint32_t sb = e_op(link) & 0x1F;
            // A sub-table entry counts only the bits after the root, since both decoders account
            // for the root bits separately.
            const uint32_t e = symbol_entry(kind, uint32_t(s), uint32_t(len - root));
            for (uint32_t i = rev >> root; i < (1u << sb); i += 1u << (len - root)) table[e_value(link) + i] = e;
        }
    }
    return true;
}

// --- the decoder -------------------------------------------------------------

inline uint64_t load64_le(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    return v;
}

// Decoding state for one call. The low count bits of bits are input not yet consumed, and p to end
// is the rest of the current piece. Source, sink and window are borrowed and must outlive the
// object. The window is left uninitialized, which works because copy_match refuses to reach behind
// the member's first byte.
struct inflater {
    const inflate_source& src;
    const inflate_sink& sink;
    const uint8_t* p;
    const uint8_t* end;
    bool input_ended = false;
    uint64_t bits = 0;
    uint32_t count = 0;
    // The output: 32 KB of history, then the window being filled (flushed
    // to the sink whenever it holds 32 KB), then room for one match and
    // for word-wise copies.
    uint8_t* win;
    uint32_t fill = 0;
    uint64_t member_total = 0;
    uint32_t crc = 0;
    uint32_t lit[lit_table_size];
    uint32_t dist[dist_table_size];

    inflater(const inflate_source& s, const inflate_sink& k, uint8_t* w)
        : src(s), sink(k), p(s.data), end(s.data + s.size), win(w) {}

    uint8_t* out() { return win + inflate_window_size + fill; }

    // Replaces p and end only when they have met, and skips empty pieces so that success means at
    // least one byte. Once the source has ended, input_ended keeps it from being called again.
    bool next_input() {
        if (input_ended || !src.next) {
            input_ended = true;
            return false;
        }
        const uint8_t* d = nullptr;
        size_t n = 0;
        while (src.next(src.ctx, &d, &n)) {
            if (n == 0) continue;
            p = d;
            end = d + n;
            return true;
        }
        input_ended = true;
        return false;
    }

    // At least n bits (n <= 56) in the buffer; false when the input ended.
    bool need(uint32_t n) {
        // Whole bytes are added while count is below n, so with n at most 56 the count ends at 63
        // or less and no shift reaches 64. On failure the bits already gathered stay in the
        // buffer.
        while (count < n) {
            if (p == end && !next_input()) return false;
            bits |= uint64_t(*p++) << count;
            count += 8;
        }
        return true;
    }
    // As many bits as there are, up to n.
    void want(uint32_t n) {
        while (count < n) {
            if (p == end && !next_input()) return;
            bits |= uint64_t(*p++) << count;
            count += 8;
        }
    }
    uint32_t take(uint32_t n) {
        const uint32_t v = uint32_t(bits & ((uint64_t(1) << n) - 1));
        bits >>= n;
        count -= n;
        return v;
    }
    bool get(uint32_t n, uint32_t* v) {
        // For n = 0 this succeeds with the value 0 and touches no input, so lengths and distances
        // without extra bits need no special case.
        if (!need(n)) return false;
        *v = take(n);
        return true;
    }
    // Whether any input is left (whole bytes in the buffer, or bytes).
    bool input_left() { return count > 0 || p != end || next_input(); }

    // One symbol through a table, reading as little input as it can.
    bool decode_slow(const uint32_t* table, int root, uint32_t* e_out) {
        // The last code of the input may have fewer than 15 bits behind it, so a shortfall is no
        // error yet. Missing bits read as zero and may match a longer code; comparing count with
        // the entry's bits below catches that.
        want(15);
        uint32_t e = table[bits & ((1u << root) - 1)];
        if (e_op(e) & op_sub) {
            if (count < uint32_t(root)) return false;
            const uint32_t sub = (uint32_t(bits) >> root) & ((1u << (e_op(e) & 0x1F)) - 1);
            e = table[e_value(e) + sub];
            if (e_op(e) == op_bad || count < uint32_t(root) + e_bits(e)) return false;
            take(uint32_t(root) + e_bits(e));
        } else {
            if (e_op(e) == op_bad || count < e_bits(e)) return false;
            take(e_bits(e));
        }
        *e_out = e;
        return true;
    }

    bool flush_window(uint32_t n) {
        if (n == 0) return true;
        const uint8_t* data = win + inflate_window_size;
        // The CRC is taken here, over the same bytes the sink gets, so it is complete only after
        // the last partial window has been flushed.
        crc = crc32_update(crc, data, n);
        return sink.write(sink.ctx, data, n) != 0;
    }

    // A full window goes to the sink and becomes the history.
    bool window_check() {
        if (fill < inflate_window_size) return true;
        if (!flush_window(uint32_t(inflate_window_size))) return false;
        // A match may run past the window's end. With fill at 33025, 32768 bytes are flushed and
        // all 33025 move down: the first 32768 become history and the other 257 land at the start
        // of the new window. The ranges then overlap, hence memmove.
        std::memmove(win, win + inflate_window_size, fill);
        fill -= uint32_t(inflate_window_size);
        return true;
    }

    inline bool copy_match(uint32_t length, uint32_t distance) {
        // member_total counts this member's output only, so a match can't reach into an earlier
        // member or into memory never written.
        if (distance > member_total) return false;
        uint8_t* d = out();
        const uint8_t* s = d - distance;
        // From a distance of 8 on, each word read ends at or before the place it is written to. A
        // length of 10 writes 16 bytes; fill advances by 10 and later output overwrites the rest.
        // The room behind the window takes the overshoot.
        if (distance >= 8) {
            for (uint32_t i = 0; i < length; i += 8) {
                uint64_t v;
                std::memcpy(&v, s + i, 8);
                std::memcpy(d + i, &v, 8);
            }
        } else {
            // At shorter distances source and target overlap within a word, and bytes just written
            // must be read again: distance 1 repeats the last byte length times.
            for (uint32_t i = 0; i < length; ++i) d[i] = s[i];
        }
        fill += length;
        member_total += length;
        return true;
    }

    bool codes();
    bool stored();
    bool dynamic_tables();
    bool fixed_tables();
    bool member();
    bool run();
};

// Runs for every fixed block, because a dynamic block overwrites the same two tables. All 288 and
// 32 symbols are included, as the codes would be incomplete without the unused ones.
bool inflater::fixed_tables() {
    uint8_t lens[288 + 32];
    for (int i = 0; i < 144; ++i) lens[i] = 8;
    for (int i = 144; i < 256; ++i) lens[i] = 9;
    for (int i = 256; i < 280; ++i) lens[i] = 7;
    for (int i = 280; i < 288; ++i) lens[i] = 8;
    for (int i = 0; i < 32; ++i) lens[288 + i] = 5;
    return build_table(lens, 288, lit_root, code_kind::literals, lit, lit_table_size) &&
           build_table(lens + 288, 32, dist_root, code_kind::distances, dist, dist_table_size);
}

bool inflater::dynamic_tables() {
    uint32_t hlit, hdist, hclen;
    if (!get(5, &hlit) || !get(5, &hdist) || !get(4, &hclen)) return false;
    hlit += 257;
    hdist += 1;
    hclen += 4;
    // The 5-bit fields can announce up to 288 and 32 codes. The bound keeps lens, sized 286 + 30,
    // from overflowing.
    if (hlit > 286 || hdist > 30) return false;
    uint8_t clens[19] = {};
    for (uint32_t i = 0; i < hclen; ++i) {
        uint32_t v;
        if (!get(3, &v)) return false;
        // Lengths arrive in the order of clen_order, and those not sent stay zero, meaning an
        // unused symbol.
        clens[clen_order[i]] = uint8_t(v);
    }
    uint32_t ctable[clen_table_size];
    if (!build_table(clens, 19, clen_root, code_kind::lengths, ctable, clen_table_size)) return false;
    uint8_t lens[286 + 30] = {};
    const uint32_t total = hlit + hdist;
    uint32_t i = 0;
    while (i < total) {
        uint32_t e;
        if (!decode_slow(ctable, clen_root, &e)) return false;
        const uint32_t sym = e_value(e);
        if (sym < 16) {
            lens[i++] = uint8_t(sym);
            continue;
        }
        uint32_t repeat, value = 0;
        if (sym == 16) {
            if (i == 0 || !get(2, &repeat)) return false;
            value = lens[i - 1];
            repeat += 3;
        } else if (sym == 17) {
            if (!get(3, &repeat)) return false;
            repeat += 3;
        } else {
            if (!get(7, &repeat)) return false;
            repeat += 11;
        }
        // Literal and distance lengths form one sequence, so a repeat may cross from one to the
        // other but not pass the end. With 258 lengths in total, a run of 11 starting at 250 is
        // refused.
        if (i + repeat > total) return false;
        while (repeat--) lens[i++] = uint8_t(value);
    }
    // Without an end-of-block code the block could never end.
    if (lens[256] == 0) return false;
    return build_table(lens, int(hlit), lit_root, code_kind::literals, lit, lit_table_size) &&
           build_table(lens + hlit, int(hdist), dist_root, code_kind::distances, dist, dist_table_size);
}

bool inflater::stored() {
    // Input enters the buffer in whole bytes, so count & 7 is what remains of the current byte.
    // With 13 bits buffered, 5 are dropped and one whole byte stays.
    take(count & 7);
    uint32_t len, nlen;
    if (!get(16, &len) || !get(16, &nlen)) return false;
    if (len != (~nlen & 0xFFFF)) return false;
    // Bytes still in the bit buffer first, then straight from the input.
    while (len > 0 && count >= 8) {
        *out() = uint8_t(take(8));
        ++fill;
        ++member_total;
        --len;
        if (!window_check()) return false;
    }
    // If data is still due here, the bit buffer is empty, so copying from p keeps the byte order.
    // Each copy is capped by the window's room, since window_check flushes only after the copy.
    while (len > 0) {
        if (p == end && !next_input()) return false;
        uint32_t n = uint32_t(end - p);
        const uint32_t room = uint32_t(inflate_window_size) - fill;
        if (n > len) n = len;
        if (n > room) n = room;
        std::memcpy(out(), p, n);
        p += n;
        fill += n;
        member_total += n;
        len -= n;
        if (!window_check()) return false;
    }
    return true;
}

// The literals and matches of one block, up to its end code.
bool inflater::codes() {
    constexpr uint32_t lmask = (1u << lit_root) - 1;
    constexpr uint32_t dmask = (1u << dist_root) - 1;
    for (;;) {
        // Fast loop: while eight input bytes are at hand, the bit buffer is
        // topped up to 56 bits without tests per byte; one symbol with its
        // extra bits and distance needs at most 48.
        while (end - p >= 8) {
            // Bits above count may already hold part of the next byte. ORing that byte in again
            // changes nothing, as p still points to it. With count at 10, p moves 6 bytes and
            // count becomes 58.
            bits |= load64_le(p) << count;
            p += (63 - count) >> 3;
            count |= 56;
            uint32_t e = lit[bits & lmask];
            if (e_op(e) & op_sub) {
                // The root bits go first, so the sub-table index is then at the bottom of the
                // buffer and the entry's own bit count covers the remainder.
                bits >>= lit_root;
                count -= lit_root;
                e = lit[e_value(e) + (uint32_t(bits) & ((1u << (e_op(e) & 0x1F)) - 1))];
            }
            const uint32_t op = e_op(e);
            bits >>= e_bits(e);
            count -= e_bits(e);
            if (op == op_literal) {
                *out() = uint8_t(e_value(e));
                ++fill;
                ++member_total;
            } else if (op & op_base) {
                const uint32_t lx = op & 0x0F;
                const uint32_t length = e_value(e) + uint32_t(bits & ((1u << lx) - 1));
                bits >>= lx;
                count -= lx;
                uint32_t d = dist[bits & dmask];
                if (e_op(d) & op_sub) {
                    bits >>= dist_root;
                    count -= dist_root;
                    d = dist[e_value(d) + (uint32_t(bits) & ((1u << (e_op(d) & 0x1F)) - 1))];
                }
                // Covers both an unused slot and a distance symbol without meaning, before any of
                // its value is used.
                if (!(e_op(d) & op_base)) return false;
                bits >>= e_bits(d);
                count -= e_bits(d);
                const uint32_t dx = e_op(d) & 0x0F;
                const uint32_t distance = e_value(d) + uint32_t(bits & ((1u << dx) - 1));
                bits >>= dx;
                count -= dx;
                if (!copy_match(length, distance)) return false;
            } else if (op == op_end) {
                // Clears the bits above count that the wide load left behind. A following stored
                // block moves p without going through the buffer, so such leftovers would be ORed
                // with a different byte later.
                bits &= count < 64 ? (uint64_t(1) << count) - 1 : ~uint64_t(0);
                return true;
            } else {
                return false;
            }
            if (fill >= inflate_window_size && !window_check()) return false;
        }
        // Near the end of an input piece: symbol by symbol.
        bits &= count < 64 ? (uint64_t(1) << count) - 1 : ~uint64_t(0);
        uint32_t e;
        // This also carries codes across input pieces: decode_slow may fetch a new piece, and the
        // fast loop resumes once that leaves eight bytes at hand.
        if (!decode_slow(lit, lit_root, &e)) return false;
        const uint32_t op = e_op(e);
        if (op == op_literal) {
            *out() = uint8_t(e_value(e));
            ++fill;
            ++member_total;
        } else if (op & op_base) {
            uint32_t extra = 0, d, dextra = 0;
            if (!get(op & 0x0F, &extra)) return false;
            if (!decode_slow(dist, dist_root, &d) || !(e_op(d) & op_base)) return false;
            if (!get(e_op(d) & 0x0F, &dextra)) return false;
            if (!copy_match(e_value(e) + extra, e_value(d) + dextra)) return false;
        } else if (op == op_end) {
            return true;
        } else {
            return false;
        }
        if (!window_check()) return false;
    }
}

bool inflater::member() {
    uint32_t id1, id2, cm, flags, skip;
    if (!get(8, &id1) || !get(8, &id2) || !get(8, &cm) || !get(8, &flags)) return false;
    if (id1 != gzip_id1 || id2 != gzip_id2 || cm != gzip_method_deflate) return false;
    // MTIME, XFL and OS.
    for (size_t i = 4; i < gzip_header_size; ++i)
        if (!get(8, &skip)) return false;
    if (flags & gzip_flag_extra) {
        uint32_t xlen;
        if (!get(16, &xlen)) return false;
        while (xlen--)
            if (!get(8, &skip)) return false;
    }
    for (uint32_t flag : {gzip_flag_name, gzip_flag_comment}) {
        if (!(flags & flag)) continue;
        uint32_t c;
        do {
            if (!get(8, &c)) return false;
        } while (c != 0);
    }
    if ((flags & gzip_flag_hcrc) && !get(16, &skip)) return false;
    // Only the state of one member is reset. The bit buffer and input position stay, because the
    // fast loop may already have read bytes of this member.
    crc = 0;
    member_total = 0;
    fill = 0;
    uint32_t final_block;
    do {
        uint32_t type;
        if (!get(1, &final_block) || !get(2, &type)) return false;
        bool ok;
        switch (type) {
            case 0: ok = stored(); break;
            case 1: ok = fixed_tables() && codes(); break;
            case 2: ok = dynamic_tables() && codes(); break;
            default: ok = false; break;
        }
        if (!ok) return false;
    } while (!final_block);
    // Must come before the comparison below, since it adds the last bytes to the CRC.
    if (!flush_window(fill)) return false;
    take(count & 7);
    uint32_t want_crc, want_len;
    if (!get(32, &want_crc) || !get(32, &want_len)) return false;
    // The stored length is modulo 2^32, so the 64-bit total is cut to match: 5368709120 bytes
    // compare as 1073741824.
    return want_crc == crc && want_len == uint32_t(member_total);
}

// At least one member is required, so empty input fails. After that, whatever is left must be
// another complete member; other trailing bytes make the whole call fail.
bool inflater::run() {
    if (!member()) return false;
    while (input_left())
        if (!member()) return false;
    return true;
}

struct mem_sink_state {
    uint8_t* out;
    size_t capacity;
    size_t used;
};

int mem_sink_write(void* ctx, const uint8_t* data, size_t n) {
    mem_sink_state& m = *static_cast<mem_sink_state*>(ctx);
    // used never exceeds capacity, so the subtraction can't wrap. A piece that doesn't fit is
    // refused whole, which ends the decoding.
    if (n > m.capacity - m.used) return 0;
    std::memcpy(m.out + m.used, data, n);
    m.used += n;
    return 1;
}

}  // namespace

int inflate_stream(const inflate_source& source, const inflate_sink& sink) {
    // The window with one match and a word of room behind it.
    std::unique_ptr<uint8_t[]> win(new (std::nothrow) uint8_t[2 * inflate_window_size + 258 + 16]);
    if (!win) return 0;
    // The state holds the decoding tables, over 10 KB, and is kept off the stack. It only borrows
    // the window, which is declared first and so is freed last.
    std::unique_ptr<inflater> state(new (std::nothrow) inflater(source, sink, win.get()));
    if (!state) return 0;
    return state->run() ? 1 : 0;
}

// Returns 0 on failure and also for valid data with no output, so the result alone doesn't tell
// them apart. After a failure, out may hold the pieces decoded so far.
size_t inflate_mem(const uint8_t* data, size_t size, uint8_t* out, size_t capacity) {
    mem_sink_state m{out, capacity, 0};
    if (!inflate_with_sink(data, size, {mem_sink_write, &m})) return 0;
    return m.used;
}

int inflate_with_sink(const uint8_t* data, size_t size, const inflate_sink& sink) {
    // Without a next callback the given bytes are the entire input, and running out of them in the
    // middle of a member is a failure.
    return inflate_stream({data, size, nullptr, nullptr}, sink);
}

bool inflate_to_vector(const uint8_t* data, size_t size, size_t limit, std::vector<uint8_t>& out) {
    struct vector_sink_state {
        std::vector<uint8_t>* out;
        size_t limit;
        bool overflow = false;
    } st{&out, limit};
    out.clear();
    const inflate_sink sink{[](void* ctx, const uint8_t* d, size_t n) {
                                auto* s = static_cast<vector_sink_state*>(ctx);
                                // Output of exactly limit bytes is accepted. The test comes before
                                // the insert, so the vector never grows past limit, but after a
                                // failure it keeps the pieces already appended.
                                if (s->out->size() + n > s->limit) {
                                    s->overflow = true;
                                    return 0;
                                }
                                s->out->insert(s->out->end(), d, d + n);
                                return 1;
                            },
                            &st};
    return inflate_with_sink(data, size, sink) && !st.overflow;
}

}  // namespace ksx
