/*
 * Packs bytes into LZW codes and unpacks them again. The encoder looks up the current string plus
 * the next byte through a hash table: a hit lengthens the string, while a miss or the length limit
 * writes the string's code, stores the longer string and starts again with that byte. The decoder
 * rebuilds the dictionary from the codes alone, one entry behind the encoder, so both sides must
 * number entries, widen and reset at the same points of the stream. Each side keeps unfinished
 * bits between calls.
 */
#include "codec/lzw.h"

#include <cstring>
#include <new>

#include "base/bytes.h"

namespace ksx {

void packed_header_write(uint8_t out[packed_header_size], uint32_t length) {
    std::memcpy(out, packed_magic, sizeof packed_magic);
    put_u32le(out + 4, length);
}

// The caller must supply eight readable bytes; the length is left untouched when the magic
// differs.
bool packed_header_read(const uint8_t in[packed_header_size], uint32_t* length) {
    if (std::memcmp(in, packed_magic, sizeof packed_magic) != 0) return false;
    *length = get_u32le(in + 4);
    return true;
}

// --- encoder ---------------------------------------------------------------

namespace {

constexpr uint32_t hash_slots = 2509;
// The step shares no factor with 2,509, so a probe can reach every slot. At most 1,024 - 258 = 766
// slots are ever used, so a search always ends at a match or a free slot.
constexpr uint32_t hash_step = 23;
// The current string never grows beyond 28 bytes; an entry of 29 is stored
// but never extended.
constexpr uint32_t string_stop = lzw_string_max + 1;

}  // namespace

struct lzw_encoder_tables {
    struct entry {
        uint32_t len;
        uint8_t bytes[32];
    };
    struct slot {
        uint16_t used;
        uint16_t code;
    };
    entry dict[lzw_table_size];
    slot hash[hash_slots];
};

void lzw_encoder_tables_free::operator()(lzw_encoder_tables* t) const { delete t; }

namespace {

void dictionary_init(lzw_encoder& e) {
    lzw_encoder_tables& t = *e.t;
    for (uint32_t i = 0; i < 256; ++i) {
        t.dict[i].len = 1;
        std::memset(t.dict[i].bytes, 0, 8);
        t.dict[i].bytes[0] = uint8_t(i);
    }
    // Clearing the marks is enough, because a slot's code is read only while its mark is set.
    for (auto& s : t.hash) s.used = 0;
    e.next_code = lzw_first_string;
    e.width = lzw_width_min;
    e.threshold = 512;
}

void string_start(lzw_encoder& e, uint8_t c) {
    // The hash reads three bytes even for a string of two, so the third must be zero here; a
    // leftover byte would send equal strings to different slots.
    std::memset(e.str, 0, 4);
    e.str[0] = c;
    e.len = 1;
    e.code = c;
}

// Appends a code of the current width to the bit state; complete bytes go
// to out.
inline uint8_t* emit(lzw_encoder& e, uint32_t code, uint8_t* out) {
    // At most 7 old bits meet 10 new ones. With 3 bits pending and a width of 9, the 12 bits give
    // one byte and leave 4 pending.
    uint32_t v = e.pending | (code << e.pending_bits);
    uint32_t bits = e.pending_bits + e.width;
    while (bits >= 8) {
        *out++ = uint8_t(v);
        v >>= 8;
        bits -= 8;
    }
    e.pending = v;
    e.pending_bits = bits;
    return out;
}

inline bool entry_equals(const lzw_encoder_tables::entry& d, const uint8_t* s, uint32_t m) {
    // Needs m of at least 1. Up to m = 2 the two end bytes are the whole string, so the memcmp is
    // left out.
    if (d.len != m || d.bytes[0] != s[0] || d.bytes[m - 1] != s[m - 1]) return false;
    return m <= 2 || std::memcmp(d.bytes, s, m) == 0;
}

}  // namespace

int lzw_encode_init(lzw_encoder& e, uint8_t first_byte) {
    e.t.reset(new (std::nothrow) lzw_encoder_tables);
    if (!e.t) return 0;
    e.pending = 0;
    e.pending_bits = 0;
    dictionary_init(e);
    string_start(e, first_byte);
    return 1;
}

size_t lzw_encode(lzw_encoder& e, const uint8_t* in, uint8_t* out, size_t len) {
    uint8_t* const start = out;
    lzw_encoder_tables& t = *e.t;
    for (size_t i = 0; i < len; ++i) {
        const uint8_t c = in[i];
        const uint32_t m = e.len + 1;
        e.str[e.len] = c;
        const uint32_t b0 = e.str[0], b1 = e.str[1], b2 = e.str[2];
        // For "AB", m is 2 and b2 is 0: (66 * 256 + 718 + 65) % 2509 = 116, and a collision there
        // tries 139 next.
        uint32_t h = ((b2 * 256 + b1) * 256 + 359 * m + b0) % hash_slots;
        bool found = false;
        while (t.hash[h].used) {
            if (entry_equals(t.dict[t.hash[h].code], e.str, m)) {
                found = true;
                break;
            }
            h = (h + hash_step) % hash_slots;
        }
        if (found && m != string_stop) {
            e.code = t.hash[h].code;
            e.len = m;
            continue;
        }
        // A 29-byte string that is found again keeps its slot and older code, yet still uses up a
        // new entry number below. The decoder adds an entry without looking for duplicates, and
        // the numbers must stay in step.
        if (!found) {
            t.hash[h].used = 1;
            t.hash[h].code = uint16_t(e.next_code);
        }
        out = emit(e, e.code, out);
        lzw_encoder_tables::entry& d = t.dict[e.next_code];
        d.len = m;
        std::memcpy(d.bytes, e.str, m > 8 ? m : 8);
        ++e.next_code;
        // The reset goes out before dictionary_init sets the width back to 9, since the decoder
        // still reads 10 bits. Testing for the full table first also keeps the threshold, by then
        // 1,024, from causing a second widen.
        if (e.next_code == lzw_table_size) {
            out = emit(e, lzw_code_reset, out);
            dictionary_init(e);
        } else if (e.next_code == e.threshold) {
            e.threshold *= 2;
            // The widen code itself still has 9 bits; the width may grow only after it is written.
            out = emit(e, lzw_code_widen, out);
            ++e.width;
        }
        string_start(e, c);
    }
    return size_t(out - start);
}

size_t lzw_encode_finish(lzw_encoder& e, uint8_t* out) {
    uint8_t* const start = out;
    out = emit(e, e.code, out);
    // The unused high bits are zero, and at most 7 of them are too few for the decoder to take as
    // another code.
    if (e.pending_bits) *out++ = uint8_t(e.pending);
    e.pending = 0;
    e.pending_bits = 0;
    e.t.reset();
    return size_t(out - start);
}

// --- decoder ---------------------------------------------------------------

struct lzw_decoder {
    // A string is held as its last byte and a link to the string one byte shorter. The first byte
    // is kept as well, so that a new entry can be completed without walking a chain.
    struct entry {
        uint16_t prefix;  // entry index, none for single bytes
        uint16_t length;  // string length
        uint8_t first;
        uint8_t last;
    };
    // Bits not yet used, least significant first.
    uint64_t bits = 0;
    uint32_t bit_count = 0;
    uint32_t width = lzw_width_min;
    // Place in the current input block.
    size_t in_pos = 0;
    // Starts as true so that the first call begins its block at position 0.
    bool block_done = true;
    // The previous entry (none after a reset) and the next free one.
    int32_t prev = -1;
    uint32_t next_free = lzw_first_string;
    entry table[lzw_table_size];
};

void lzw_decoder_deleter::operator()(lzw_decoder* d) const { lzw_decoder_free(d); }

lzw_decoder* lzw_decoder_new() {
    lzw_decoder* d = new (std::nothrow) lzw_decoder;
    if (!d) return nullptr;
    // Entries 256 and 257 stay unset, because lzw_decode handles those codes before it reads the
    // table.
    for (uint32_t i = 0; i < 256; ++i) d->table[i] = {0, 1, uint8_t(i), uint8_t(i)};
    return d;
}

void lzw_decoder_free(lzw_decoder* d) { delete d; }

bool lzw_decoder_block_done(const lzw_decoder* d) { return d->block_done; }

int lzw_decode(lzw_decoder* d, const uint8_t* in, size_t in_len, uint8_t* out, size_t out_capacity) {
    if (d->block_done) {
        d->in_pos = 0;
        d->block_done = false;
    }
    size_t produced = 0;
    for (;;) {
        while (d->bit_count < d->width && d->in_pos < in_len) {
            d->bits |= uint64_t(in[d->in_pos++]) << d->bit_count;
            d->bit_count += 8;
        }
        // A code cut by the end of the block keeps its bits here and is completed from the next
        // block, so a result of 0 is no error.
        if (d->bit_count < d->width) {
            d->block_done = true;
            return int(produced);
        }
        const uint32_t x = uint32_t(d->bits) & ((1u << d->width) - 1);
        if (x == lzw_code_widen) {
            if (d->width == lzw_width_max) return -1;
            d->bits >>= d->width;
            d->bit_count -= d->width;
            ++d->width;
            continue;
        }
        if (x == lzw_code_reset) {
            d->bits >>= d->width;
            d->bit_count -= d->width;
            d->width = lzw_width_min;
            d->next_free = lzw_first_string;
            d->prev = -1;
            continue;
        }
        // A string code must name an entry that exists, or the one being
        // made from the previous string (which needs a previous string).
        if (x > d->next_free || (x == d->next_free && d->prev < 0)) return -1;
        if (d->prev >= 0 && d->next_free >= lzw_table_size) return -1;
        const lzw_decoder::entry* e = &d->table[x];
        // The encoder can use an entry the decoder has yet to make. "AAA" is packed as 65, 258: at
        // 258 the next free entry is also 258, so the string is the previous "A" plus its own
        // first byte, length 2.
        const uint32_t n = x == d->next_free ? d->table[d->prev].length + 1u : e->length;
        // The code is still in the bit state at this point, so a string that does not fit is read
        // again by the next call with the dictionary unchanged.
        if (produced + n > out_capacity) return produced > 0 ? int(produced) : -1;
        d->bits >>= d->width;
        d->bit_count -= d->width;
        // The entry must be complete before the string is written, because x may name this very
        // entry.
        if (d->prev >= 0) {
            const lzw_decoder::entry& p = d->table[d->prev];
            lzw_decoder::entry& ne = d->table[d->next_free];
            ne.prefix = uint16_t(d->prev);
            ne.first = p.first;
            ne.last = x == d->next_free ? p.first : e->first;
            ne.length = uint16_t(p.length + 1);
            ++d->next_free;
        }
        // The string is written backwards from its last byte along the
        // prefix chain.
        uint8_t* w = out + produced + n;
        uint32_t index = x;
        for (uint32_t k = 0; k < n; ++k) {
            const lzw_decoder::entry& c = d->table[index];
            *--w = c.last;
            index = c.prefix;
        }
        produced += n;
        d->prev = int32_t(x);
    }
}

bool packed_unpack(const std::vector<uint8_t>& in, std::vector<uint8_t>& out, uint32_t length_max) {
    uint32_t length = 0;
    if (in.size() < packed_header_size || !packed_header_read(in.data(), &length)) return false;
    if (length > length_max) return false;
    // A code of at least 9 bits gives at most one dictionary string: a
    // stored length the stream cannot reach is refused before any memory is
    // taken for it.
    const uint64_t codes = (uint64_t(in.size() - packed_header_size) * 8) / lzw_width_min + 1;
    // A file of 17 bytes has 9 bytes of codes: 72 / 9 + 1 = 9 codes of at most 29 bytes, so a
    // stored length above 261 is refused.
    if (uint64_t(length) > codes * (lzw_string_max + 1)) return false;
    lzw_decoder_ptr d(lzw_decoder_new());
    if (!d) return false;
    // From here on a failure leaves out resized and perhaps partly filled.
    out.assign(length, 0);
    size_t produced = 0;
    const uint8_t* block = in.data() + packed_header_size;
    const size_t block_size = in.size() - packed_header_size;
    while (produced < length) {
        const int n = lzw_decode(d.get(), block, block_size, out.data() + produced, length - produced);
        if (n < 0) return false;
        produced += size_t(n);
        // The single block is the whole stream, so once it is used up no further output can come.
        if (n == 0 || lzw_decoder_block_done(d.get())) break;
    }
    return produced == length;
}

}  // namespace ksx
