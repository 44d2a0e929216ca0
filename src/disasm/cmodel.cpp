/*
 * Decodes compressed instruction streams into 32-bit words and patches breakpoint codes into them,
 * using either a loaded vocabulary or first-generation tables. cmodel_select must fill the record
 * first, because its kind and the tables it holds decide which path the later calls take. On the
 * vocabulary path, vocab_load turns an image into sixteen class records and two half-word tables.
 * Walking, patching and restoring then turn a compressed address into a bit position relative to
 * the key word. First-generation requests are handed on to the gen1 functions. Selected records
 * share ownership of their tables.
 */
#include "disasm/cmodel.h"
#include "disasm/cmodel_gen1_builtin.h"

#include <cstring>
#include <vector>

namespace ksx {

namespace {

constexpr uint32_t class0_config = 0x0F000000u;
constexpr uint32_t breakpoint_half = 0xE400;
// These 20 bits are a zero class index followed by 0xE400 as class 0's literal upper half, so
// decode reports a breakpoint once the 16 lower bits are readable too.
constexpr uint32_t zero_breakpoint_code = 0xE400;
constexpr int zero_breakpoint_length = 20;

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// Builds one class record; 0 or the error.
int build_class(vocab_state& v, int index, uint32_t cfg) {
    vocab_class& c = v.classes[index];
    c = vocab_class{};
    c.config = cfg;
    c.index = index;
    c.prefix = 4;
    const int U = int(cfg >> 28), K = int((cfg >> 24) & 0xF);
    // The offset's top bit is stored apart from its low seven. Offsets count groups of 8 table
    // entries, so the highest, 255, starts at entry 2040.
    const uint32_t upper_offset = ((cfg >> 1) & 1) << 7 | ((cfg >> 17) & 0x7F);
    const uint32_t lower_offset = (cfg & 1) << 7 | ((cfg >> 10) & 0x7F);
    c.table_swap = (cfg >> 9) & 1;
    c.result_swap = (cfg >> 8) & 1;
    const bool u_table = U >= 2 && U <= 9;
    // Widths.
    if (U == 0) c.upper.width = K == 15 ? 16 : 0;
    else if (u_table) c.upper.width = U;
    else return cmodel_bad_kind;
    // A lower width of 0 means that no lower code is in the stream: with K 0 the upper code
    // indexes both tables, with K 11 the lower half is zero.
    if (K == 0 || K == 1 || K == 10 || K == 11) c.lower.width = 0;
    else if (K <= 9) c.lower.width = K;
    else if (K == 12) c.lower.width = 10;
    else if (K == 13) c.lower.width = 15;
    else c.lower.width = 16;
    // Routines.
    if (K == 1 || K == 10) return cmodel_bad_kind;
    // An all-zero config passes here with no routine, so an image may leave classes unused; decode
    // rejects such a class when the stream names it.
    if (K == 0 && U == 0) {
        c.upper.routine = c.lower.routine = vr_none;
    } else if (K == 15 && U == 0) {
        c.upper.routine = c.lower.routine = vr_literal;
    } else if (u_table && K != 15) {
        c.upper.routine = vr_table;
        c.lower.routine = K <= 9 ? vr_table : K == 11 ? vr_zero : K == 12 ? vr_branch_signed : K == 13 ? vr_branch : vr_literal;
    } else {
        return cmodel_bad_kind;
    }
    // Tables: the upper half reads A, the lower B; a swap exchanges the
    // tables and their offsets.
    const uint16_t* ta = c.table_swap ? v.table_b : v.table_a;
    const uint16_t* tb = c.table_swap ? v.table_a : v.table_b;
    const uint32_t ou = c.table_swap ? lower_offset : upper_offset;
    const uint32_t ol = c.table_swap ? upper_offset : lower_offset;
    c.upper.base = ta + 8 * ou;
    c.lower.base = tb + 8 * ol;
    // Addresses count 2-bit units, so each instruction must have an even length. Widths 7 and 2
    // with the 4-bit index give 13 bits, which would put the next start between two addresses.
    if (c.length() & 1) return cmodel_odd_class;
    return 0;
}

// Reverses the low 9 bits through a table built on first use. Shifting the result right by 9 -
// width reverses a shorter code: for width 3, 110 becomes 011000000 and then 011.
uint16_t reverse9(uint32_t v) {
    static const auto table = [] {
        struct t {
            uint16_t r[512];
        } out{};
        for (uint32_t i = 0; i < 512; ++i) {
            uint32_t x = 0;
            for (int b = 0; b < 9; ++b)
                if (i & (1u << b)) x |= 1u << (8 - b);
            out.r[i] = uint16_t(x);
        }
        return out;
    }();
    return table.r[v & 0x1FF];
}

// A bit reader over the request's words from a bit position.
struct bits {
    const uint32_t* words;
    uint64_t total;     // bits available
    uint64_t pos;       // next bit
    // Reads c bits, first stream bit highest. The bounds are checked before anything is consumed,
    // so a field that does not fit leaves pos and *out unchanged.
    int read(int c, uint32_t* out) {
        if (c >= 17) return cmodel_bad_class;
        if (pos + uint64_t(c) > total) return cmodel_end;
        uint32_t v = 0;
        for (int i = 0; i < c; ++i, ++pos) v = v << 1 | ((words[pos >> 5] >> (31 - (pos & 31))) & 1);
        *out = v;
        return 0;
    }
};

uint16_t half_value(const vocab_half& h, uint32_t code) {
    switch (h.routine) {
    case vr_table: return h.base[code];
    case vr_zero: return 0;
    case vr_branch_signed: {
        // The low code bit is kept as the low bit of the half, and the other nine become a
        // displacement in steps of 4 whose sign lands in 0x400. For example, 0x3FF gives 0x7FC, is
        // extended to 0xFFFC and returns 0xFFFD.
        uint32_t d = (code >> 1) * 4;
        if (d & 0x400) d |= 0xF800;
        return uint16_t(d | (code & 1));
    }
    case vr_branch: return uint16_t(((code >> 1) * 4) | (code & 1));
    case vr_literal: return uint16_t(code);
    default: return 0;
    }
}

// Decodes one instruction at the reader's position.
int decode(const vocab_state& v, bits& b, uint32_t* word) {
    uint32_t index = 0;
    if (int r = b.read(4, &index)) return r;
    const vocab_class& c = v.classes[index];
    if (c.config == 0) return cmodel_bad_class;
    uint32_t upper = 0, lower = 0;
    if (int r = b.read(c.upper.width, &upper)) return r;
    if (int r = b.read(c.lower.width, &lower)) return r;
    // Only table codes have widths from 2 to 9, so literal and branch fields keep their stream
    // order.
    if (c.upper.width >= 2 && c.upper.width <= 9) upper = reverse9(upper) >> (9 - c.upper.width);
    if (c.lower.width >= 2 && c.lower.width <= 9) lower = reverse9(lower) >> (9 - c.lower.width);
    // This must follow the reversal, since the shared code indexes the lower table in the same
    // reversed form as the upper.
    if (c.lower.width == 0) lower = upper;
    uint16_t hi = half_value(c.upper, upper), lo = half_value(c.lower, lower);
    if (c.result_swap) std::swap(hi, lo);
    // Tested after the swap, so it is the upper half of the finished word that counts, whichever
    // table supplied it.
    if (hi == breakpoint_half) return cmodel_breakpoint;
    *word = uint32_t(hi) << 16 | lo;
    return 0;
}

// The bit position of a compressed address relative to the key word;
// false when outside the words.
bool bit_position(uint32_t key, uint32_t address, uint32_t count, uint64_t* out) {
    // The key is a byte address and the compressed address counts 2-bit units, so both are scaled
    // to bits. Key 0x100 and address 0x405 give 2058 - 2048 = bit 10. The 64-bit arithmetic keeps
    // the scaling from overflowing and lets an address before the key show up as negative.
    const int64_t rel = 2 * int64_t(address) - 8 * int64_t(key);
    if (rel < 0 || uint64_t(rel) >= uint64_t(count) * 32) return false;
    *out = uint64_t(rel);
    return true;
}

// Decodes from r.start until the words run out, storing entries only when asked. *r.end moves only
// after a complete instruction, so on an error or a cut-off last instruction it holds the address
// where that instruction starts. Entries stored before an error stay valid and counted.
int vocab_walk(const vocab_state& v, const cmodel_request& r, bool store) {
    if (!r.code || (store && (!r.out || !r.out_count)) || !r.end) return cmodel_incomplete;
    uint64_t pos = 0;
    if (!bit_position(r.key, r.start, r.count, &pos)) return cmodel_end;
    uint32_t n = 0;
    if (r.out_count) *r.out_count = 0;
    *r.end = r.start;
    bits b{r.code, uint64_t(r.count) * 32, pos};
    const int64_t base = 8 * int64_t(r.key);
    for (;;) {
        // Room is checked before decoding, so a list filled exactly by the last instruction still
        // returns cmodel_room.
        if (store && n >= r.room) return cmodel_room;
        const uint64_t at = b.pos;
        uint32_t word = 0;
        const int s = decode(v, b, &word);
        // An instruction cut off by the end of the words is the normal way to finish, not an
        // error.
        if (s == cmodel_end) return cmodel_ok;
        if (s) return s;
        if (store) {
            r.out[n] = vocab_output{uint32_t((base + int64_t(at)) / 2), word};
            *r.out_count = ++n;
        }
        *r.end = uint32_t((base + int64_t(b.pos)) / 2);
    }
}

// The breakpoint code: the index of the shortest configured class followed
// by as many one bits as its two widths (class 0 alone: 36 bits).
void breakpoint_code(const vocab_state& v, uint64_t* code, int* length) {
    // A loaded vocabulary has class 0 configured, so best is always found. On equal lengths the
    // lowest index wins, which makes patch and restore compute the same code. Index 5 with widths
    // 2 and 2 gives 0101 1111, 8 bits long.
    const vocab_class* best = nullptr;
    for (const vocab_class& c : v.classes)
        if (c.config && (!best || c.length() < best->length())) best = &c;
    *length = best->length();
    const int n = *length - 4;
    *code = uint64_t(best->index) << n | ((uint64_t(1) << n) - 1);
}

// Bit 0 is the top bit of w[0]. The caller must keep pos + n within 64, as there is no check here
// or in put_bits.
uint64_t get_bits(const uint32_t w[2], uint64_t pos, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i, ++pos) v = v << 1 | ((w[pos >> 5] >> (31 - (pos & 31))) & 1);
    return v;
}

void put_bits(uint32_t w[2], uint64_t pos, int n, uint64_t v) {
    for (int i = n - 1; i >= 0; --i, ++pos) {
        const uint32_t m = 1u << (31 - (pos & 31));
        if ((v >> i) & 1) w[pos >> 5] |= m;
        else w[pos >> 5] &= ~m;
    }
}

// The registered table sets, initially this system's own.
std::shared_ptr<const gen1_tables>* gen1_sets() {
    static std::shared_ptr<const gen1_tables> sets[2] = {gen1_builtin_tables(1), gen1_builtin_tables(2)};
    return sets;
}

// A first-generation walk through the model record's request form.
int gen1_walk(const cmodel_record& m, const cmodel_request& r, bool store) {
    if (!r.code || (store && (!r.out || !r.out_count))) return cmodel_incomplete;
    // The gen1 entries are collected here first because the request wants the alternate addresses
    // in a separate, optional array.
    std::vector<gen1_entry> out(store ? r.room : 0);
    uint32_t n = 0;
    gen1_request g;
    g.tables = m.tables.get();
    g.variant = m.variant;
    g.code = r.code;
    g.count = r.count;
    g.key = r.key;
    g.class_byte = r.class_byte;
    g.start = r.start;
    g.out = out.data();
    g.room = store ? r.room : 0;
    g.out_count = &n;
    const int s = store ? gen1_translate(g) : gen1_scan(g);
    // Copied whatever the status is, so the caller also gets the entries translated before a
    // failure.
    if (store) {
        for (uint32_t i = 0; i < n && i < r.room; ++i) {
            r.out[i].address = out[i].offset;
            r.out[i].word = out[i].word;
            if (r.alternate) r.alternate[i] = out[i].alternate_offset;
        }
        *r.out_count = n;
    }
    if (r.end) *r.end = g.end_offset;
    return s;
}

}  // namespace

// The image is big-endian words: the tag, the size code, the checksum in word 15, the configs of
// classes 1 to 15 in words 16 to 30, then the table entries. Everything is built in a separate
// state, so a refused image leaves v as it was.
int vocab_load(vocab_state& v, const uint8_t* image, size_t size) {
    if (!image || size < 31 * 4) return cmodel_fail;
    if (std::memcmp(image, "_CFB", 4) != 0) return cmodel_fail;
    const uint32_t code = be32(image + 4) & 0xF;
    if (code != 2 && code != 4 && code != 8) return cmodel_fail;
    const uint32_t n = code * 256;
    if (size < (31 + size_t(n)) * 4) return cmodel_fail;
    // The sum wraps at 32 bits and covers the class configs and the table entries, but not the
    // words before them.
    uint32_t sum = 0;
    for (uint32_t i = 16; i < 31 + n; ++i) sum += be32(image + 4 * i);
    if (sum != be32(image + 4 * 15)) return cmodel_fail;
    auto fresh = std::make_unique<vocab_state>();
    vocab_state& t = *fresh;
    t.size = n;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t w = be32(image + 4 * (31 + i));
        // Each table is stored twice in a row so that a class whose codes run past the end wraps
        // to the start. With 512 entries, base 504 plus code 20 reads entry 524, a copy of entry
        // 12.
        t.table_a[i] = t.table_a[i + n] = uint16_t(w >> 16);
        t.table_b[i] = t.table_b[i + n] = uint16_t(w);
    }
    if (build_class(t, 0, class0_config)) return cmodel_fail;
    for (int c = 1; c < 16; ++c)
        if (build_class(t, c, be32(image + 4 * (15 + c)))) return cmodel_fail;
    // The class bases point into t's tables: rebase them onto v's.
    v.size = t.size;
    std::memcpy(v.table_a, t.table_a, sizeof v.table_a);
    std::memcpy(v.table_b, t.table_b, sizeof v.table_b);
    for (int c = 0; c < 16; ++c) {
        v.classes[c] = t.classes[c];
        for (vocab_half* h : {&v.classes[c].upper, &v.classes[c].lower}) {
            if (!h->base) continue;
            // A table swap can point either half into either table, so the address range decides
            // which one the base belongs to.
            if (h->base >= t.table_a && h->base < t.table_a + 4096) h->base = v.table_a + (h->base - t.table_a);
            else h->base = v.table_b + (h->base - t.table_b);
        }
    }
    return 0;
}

int cmodel_select(cmodel_record& m, uint32_t code, const uint8_t* image, size_t image_size) {
    if (code == cmodel_code_vocabulary) {
        // The class bases point into this very object, so records share it by pointer; a plain
        // copy of the state would still refer to the source's tables.
        auto v = std::make_shared<vocab_state>();
        if (vocab_load(*v, image, image_size)) return cmodel_fail;
        m.kind = 1;
        m.variant = 0;
        m.vocab = std::move(v);
        return 0;
    }
    const int variant = cmodel_gen1_variant(code);
    std::shared_ptr<const gen1_tables> tables = variant ? gen1_sets()[variant - 1] : nullptr;
    // The record is cleared before the tables are checked, so an unknown code drops the previous
    // model, while a refused vocabulary image above leaves it in place.
    m = cmodel_record{};
    if (!tables) return cmodel_fail;
    m.kind = 0;
    m.variant = variant;
    m.tables = std::move(tables);
    return 0;
}

int cmodel_gen1_variant(uint32_t code) {
    switch (code) {
        case 0x04000000u:
        case 0x31000000u: return 1;
        case 0x30100000u:
        case 0x30200000u: return 2;
        default: return 0;
    }
}

// Affects later selections only: records already selected hold their own reference to the old set.
// Other variant numbers are ignored.
void cmodel_register_gen1_tables(int variant, std::shared_ptr<const gen1_tables> tables) {
    if (variant == 1 || variant == 2) gen1_sets()[variant - 1] = std::move(tables);
}

uint32_t cmodel_kind_flag(const cmodel_record& m) {
    return m.kind == 0 ? 0x1000000u : m.kind == 1 ? 0x2000000u : 0;
}

int cmodel_translate(const cmodel_record& m, const cmodel_request& r) {
    if (m.kind == 0 && m.tables) return gen1_walk(m, r, true);
    if (m.kind != 1 || !m.vocab) return 1;
    return vocab_walk(*m.vocab, r, true);
}

// Takes the same path as translation without storing entries, so the useful results are the status
// and the end address.
int cmodel_scan(const cmodel_record& m, const cmodel_request& r) {
    if (m.kind == 0 && m.tables) return gen1_walk(m, r, false);
    if (m.kind != 1 || !m.vocab) return 1;
    return vocab_walk(*m.vocab, r, false);
}

int cmodel_patch_breakpoint(const cmodel_record& m, uint32_t key, uint32_t address, const uint32_t in[2],
                            uint32_t out[2]) {
    if (m.kind == 0 && m.tables) return gen1_patch_breakpoint(*m.tables, m.variant, key, address, in, out);
    if (m.kind != 1 || !m.vocab) return 1;
    uint64_t pos = 0;
    if (!bit_position(key, address, 2, &pos)) return cmodel_incomplete;
    uint64_t code = 0;
    int length = 0;
    breakpoint_code(*m.vocab, &code, &length);
    out[0] = in[0];
    out[1] = in[1];
    bool zero = true;
    // When every bit from the address to the end of the second word is zero, the 20-bit form
    // replaces the vocabulary's own code.
    for (uint64_t p = pos; p < 64 && zero; ++p) zero = !get_bits(in, p, 1);
    if (zero) {
        code = zero_breakpoint_code;
        length = zero_breakpoint_length;
    }
    // The code must fit in the two words; the 20-bit form fits up to bit 44. On failure out is
    // already an unchanged copy of in.
    if (pos + uint64_t(length) > 64) return cmodel_end;
    put_bits(out, pos, length, code);
    return 0;
}

int cmodel_restore(const cmodel_record& m, uint32_t key, uint32_t address, uint32_t current[2],
                   const uint32_t saved[2]) {
    if (m.kind == 0 && m.tables) return gen1_restore(*m.tables, m.variant, key, address, current, saved);
    if (m.kind != 1 || !m.vocab) return 1;
    uint64_t pos = 0;
    if (!bit_position(key, address, 2, &pos)) return cmodel_incomplete;
    uint64_t code = 0;
    int length = 0;
    breakpoint_code(*m.vocab, &code, &length);
    // Either form may have been written, so both are tried, each with its length checked before
    // the bits are read. The form that matches sets how many saved bits are put back.
    if (!(pos + uint64_t(length) <= 64 && get_bits(current, pos, length) == code)) {
        length = zero_breakpoint_length;
        if (!(pos + uint64_t(length) <= 64 && get_bits(current, pos, length) == zero_breakpoint_code))
            return cmodel_no_breakpoint;
    }
    put_bits(current, pos, length, get_bits(saved, pos, length));
    return 0;
}

// Displacements count 2-bit units from the start of the branch's code word, so their low four bits
// give the position inside the target word. At address 0x1234, word 0x48000044 has displacement
// 0x11 and leads to 0x1230 + 0x11 = 0x1241, position 1 of the next word. With bit 2 set in the
// word, the displacement itself is the target.
int cmodel_branch_target(const cmodel_record& m, uint32_t address, uint32_t word, uint32_t* out) {
    if (m.kind != 1 || !m.vocab) return 1;
    int32_t d;
    if (word < 0x48000000u || word > 0x4BFFFFFFu) {
        d = int32_t(int16_t(word & 0xFFFF)) >> 2;
    } else {
        // The unconditional branch carries a 24-bit displacement, sign-extended by hand from
        // 0x800000; the other words use the signed upper 14 bits of their low half.
        uint32_t v = (word & 0x3FFFFFF) >> 2;
        if (v & 0x800000) v |= 0xFF000000u;
        d = int32_t(v);
    }
    *out = (word & 2) ? uint32_t(d) : (address & ~0xFu) + uint32_t(d);
    return 0;
}

}  // namespace ksx
