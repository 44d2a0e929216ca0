/*
 * Turns old and new memory contents into the byte code a target can replay, and replays it on the
 * host. diff_encode_range looks for 16-byte matches to find moved stretches, orders them so that
 * old bytes are read before they are overwritten, and writes them through an emitter that splits
 * the code into blocks. diff_encode_packed uses the same emitter but refers to no old bytes. A
 * block stands on its own: it opens with a record header, and one that continues a record sets
 * both delta registers again. diff_execute_block is the matching interpreter, with which in-place
 * encodings are checked.
 */
#include "data/diff_encode.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "base/bytes.h"

namespace ksx {

namespace {

uint32_t rotl1(uint32_t v) { return v << 1 | v >> 31; }

void put_word(uint8_t* out, uint32_t v, bool little) {
    if (little) put_u32le(out, v);
    else put_u32be(out, v);
}

// --- output into blocks --------------------------------------------------------------------

struct emitter {
    diff_blocks& out;
    uint32_t limit;  // a new block starts once a block reaches this
    // Points into out.blocks, so it goes stale whenever that vector grows; begin_block sets it
    // anew after each growth. Null means that no block is open.
    std::vector<uint8_t>* cur = nullptr;

    // The limit lies below the block size because full() is tested between codes, not between
    // bytes: a code begun just under the limit runs on into the reserve, and the end code goes
    // there too. With blocks of 1024 bytes the limit is 1008. The subtraction is unsigned, so
    // block_size must not be smaller than the reserve.
    emitter(diff_blocks& o, uint32_t block_size) : out(o), limit(block_size - diff_block_reserve) {}
    void begin_block() {
        out.blocks.emplace_back();
        cur = &out.blocks.back();
    }
    void byte(uint8_t b) {
        if (!cur) begin_block();
        cur->push_back(b);
    }
    void u16(uint32_t v) {
        uint8_t b[2];
        put_u16le(b, uint16_t(v));
        for (uint8_t x : b) byte(x);
    }
    void u32(uint32_t v) {
        uint8_t b[4];
        put_u32le(b, v);
        for (uint8_t x : b) byte(x);
    }
    bool full() const { return cur && cur->size() >= limit; }
    // Without an open block the whole limit is available, since the next byte opens an empty one.
    uint32_t room() const { return cur ? (cur->size() < limit ? uint32_t(limit - cur->size()) : 0) : limit; }
    // Starts a record with 10 bytes: the code, the direction and the addresses of the first byte
    // to write and to read. For a downward record these are the highest addresses, not the lowest.
    void header(uint8_t dir, uint32_t new_address, uint32_t old_address) {
        // A record that would start in the reserve starts the next block.
        if (full()) close_block();
        byte(dc_record);
        byte(dir);
        u32(new_address);
        u32(old_address);
    }
    // Dropping the pointer makes the next byte() open a new block. Calling this twice in a row
    // does nothing the second time, so no block consists of an end code alone.
    void close_block() {
        if (cur && !cur->empty()) cur->push_back(dc_end);
        cur = nullptr;
    }
};

// Copy count in the shortest code that takes it alone.
void emit_copy(emitter& e, uint32_t f) {
    if (!f) return;
    // The count is stored as it is, not less one: 255 still fits the short form (C2 FF), 256 needs
    // two bytes (C3 00 01).
    if (f < 256) {
        e.byte(dc_copy_1);
        e.byte(uint8_t(f));
    } else if (f < 65536) {
        e.byte(dc_copy_2);
        e.u16(f);
    } else {
        e.byte(dc_copy_4);
        e.u32(f);
    }
}

// Literal runs of 0xC0/0xC1, each as long as the block has room.
template <typename Next>
void emit_literal_runs(emitter& e, uint32_t n, Next next, const std::function<void()>& continuation) {
    // next() has to advance the caller's own position, because continuation() reads that position
    // to address the new block.
    while (n) {
        if (e.full()) continuation();
        uint32_t room = e.room();
        // Code and count take up to 5 bytes, so these come off the room. With 100 bytes left, a
        // run of 300 is cut to 95 (C0 5F and the bytes); the 3 bytes then left take a run of one
        // byte, which fills the block.
        room = room > 6 ? room - 5 : 1;
        const uint32_t k = std::min(n, room);
        if (k < 256) {
            e.byte(dc_literal_1);
            e.byte(uint8_t(k));
        } else {
            e.byte(dc_literal_4);
            e.u32(k);
        }
        for (uint32_t i = 0; i < k; ++i) e.byte(next());
        n -= k;
    }
}

// --- the delta record ----------------------------------------------------------------------------

// Emits `count` bytes starting at new position np / old position op (in
// the direction `down`), comparing new bytes against old bytes.
struct delta_record {
    emitter& e;
    const uint8_t* nb;
    const uint8_t* ob;
    uint32_t new_base, old_base;
    bool down;
    int a = -1, b = -1;        // the registers (-1: unset)
    // Uses since a register was last loaded; they decide which register the next repeated delta
    // replaces.
    int uses_a = 0, uses_b = 0;
    int previous = -1;         // the previous delta not in a register

    // k counts in writing order, which lets the loop in run() serve both directions.
    uint32_t step(uint32_t pos, uint32_t k) const { return down ? pos - k : pos + k; }

    // Carries a record on in a new block. The executor begins a block with both registers 0, so
    // they are sent again. An unset register goes out as 0 but stays -1 here, and a changed byte
    // has a delta of 1 to 255, so no code refers to it.
    void continuation(uint32_t np, uint32_t op) {
        e.close_block();
        e.header(down ? 1 : 0, new_base + np, old_base + op);
        e.byte(dc_set_a);
        e.byte(uint8_t(a < 0 ? 0 : a));
        e.byte(dc_set_b);
        e.byte(uint8_t(b < 0 ? 0 : b));
    }

    // count bytes from (np, op); positions are indexes into nb/ob.
    void run(uint32_t np, uint32_t op, uint32_t count) {
        e.header(down ? 1 : 0, new_base + np, old_base + op);
        // Each record starts with unset registers. The executor may still hold older values from
        // the same block, but no code uses them before they are set again.
        a = b = -1;
        uses_a = uses_b = 0;
        previous = -1;
        uint32_t f = 0;
        uint32_t i = 0;
        while (i < count) {
            const uint32_t n_at = step(np, i), o_at = step(op, i);
            const uint8_t nv = nb[n_at], ov = ob[o_at];
            if (nv == ov) {
                // Equal bytes are only counted; the next code that writes a changed byte takes the
                // count along.
                ++f;
                ++i;
                continue;
            }
            // The difference modulo 256, which cannot be 0 here: new 05 over old FE gives 7.
            const int v = uint8_t(nv - ov);
            if (v == a || v == b) {
                const bool in_a = v == a;
                // Up to 63 equal bytes and the changed one after them cost a single byte here.
                // From 256 on, a copy code of its own comes first, then a register code with count
                // 0.
                if (f < 64) {
                    e.byte(uint8_t((in_a ? 0x00 : 0x40) + f));
                } else if (f < 256) {
                    e.byte(in_a ? dc_copy_then_a : dc_copy_then_b);
                    e.byte(uint8_t(f));
                } else {
                    emit_copy(e, f);
                    e.byte(in_a ? 0x00 : 0x40);
                }
                (in_a ? uses_a : uses_b)++;
                f = 0;
                ++i;
            } else {
                // m: bytes up to the first place where two consecutive
                // bytes agree with the old ones.
                uint32_t m = 1;
                // One equal byte between changed ones stays in the literal: changed, equal,
                // changed, equal, equal gives m = 3. At the end of the range a single equal byte
                // ends it, as there is no second one to test.
                while (i + m < count) {
                    const bool eq0 = nb[step(np, i + m)] == ob[step(op, i + m)];
                    const bool eq1 = i + m + 1 < count && nb[step(np, i + m + 1)] == ob[step(op, i + m + 1)];
                    if (eq0 && (eq1 || i + m + 1 >= count)) break;
                    ++m;
                }
                if (m <= 4) {
                    // Two literal bytes after 3 equal ones give the code 0x93; after 20 equal ones
                    // they give D7 14.
                    const uint8_t lit = uint8_t(0x80 + (m - 1) * 16);
                    if (f < 16) {
                        e.byte(uint8_t(lit + f));
                    } else if (f < 256) {
                        e.byte(uint8_t(dc_copy_then_literal + (m - 1) * 16));
                        e.byte(uint8_t(f));
                    } else {
                        emit_copy(e, f);
                        e.byte(lit);
                    }
                    for (uint32_t k = 0; k < m; ++k) e.byte(nb[step(np, i + k)]);
                } else {
                    emit_copy(e, f);
                    uint32_t k = 0;
                    // i keeps the start of the literal while k moves on, so that the continuation
                    // can name the next byte to be written.
                    const uint32_t base = i;
                    emit_literal_runs(
                        e, m, [&]() { return nb[step(np, base + k++)]; },
                        [&]() { continuation(step(np, base + k), step(op, base + k)); });
                }
                f = 0;
                i += m;
                // v is the delta of the first literal byte only. Once it is in a register, its
                // next occurrence no longer needs a literal. With equal use counts A is loaded;
                // after A has been used and B has not, the next repeated delta goes to B. Both
                // counts then restart, so that a fresh value is not judged by the uses of the one
                // it replaced.
                if (v == previous) {
                    // A delta seen twice goes into the register used less.
                    if (uses_b < uses_a) {
                        b = v;
                        e.byte(dc_set_b);
                    } else {
                        a = v;
                        e.byte(dc_set_a);
                    }
                    e.byte(uint8_t(v));
                    uses_a = uses_b = 0;
                    previous = -1;
                } else {
                    previous = v;
                }
            }
            // This point is reached only after a code was written, when f is 0, so a change of
            // block cannot lose pending equal bytes.
            if (e.full() && i < count) continuation(step(np, i), step(op, i));
        }
        // Equal bytes at the end need a copy only when they move; in place they already hold the
        // right values.
        if (f && new_base + np != old_base + op) emit_copy(e, f);
    }
};

// A literal record of count bytes from new position np (direction down).
void literal_record(emitter& e, const uint8_t* nb, uint32_t new_base, uint32_t np, uint32_t count, bool down) {
    auto at = [&](uint32_t k) { return down ? np - k : np + k; };
    // Literals do not read the old contents, so the old address has no effect: it is 0 here and k
    // in a continuation.
    e.header(down ? 1 : 0, new_base + np, 0);
    uint32_t k = 0;
    auto continuation = [&]() {
        e.close_block();
        e.header(down ? 1 : 0, new_base + at(k), k);
        e.byte(dc_set_a);
        e.byte(0xFF);
        e.byte(dc_set_b);
        e.byte(0xFF);
    };
    while (k < count) {
        if (e.full()) continuation();
        const uint32_t left = count - k;
        if (left <= 4) {
            // Up to 4 bytes use the code with the count built in and a copy count of 0, so 3 bytes
            // start with 0xA0.
            e.byte(uint8_t(0x80 + (left - 1) * 16));
            for (uint32_t j = 0; j < left; ++j) e.byte(nb[at(k + j)]);
            k += left;
        } else {
            emit_literal_runs(e, left, [&]() { return nb[at(k++)]; }, continuation);
        }
    }
}

// --- the host executor ---------------------------------------------------------------------------

struct reader {
    const uint8_t* p;
    size_t n, at = 0;
    bool ok = true;
    // Reading past the end gives 0, leaves the position alone and clears ok. Nothing sets ok
    // again, so a caller can read several values and test it once. bytes must be 1, 2 or 4.
    uint32_t get(int bytes) {
        if (at + size_t(bytes) > n) {
            ok = false;
            return 0;
        }
        const uint8_t* q = p + at;
        at += size_t(bytes);
        return bytes == 1 ? q[0] : bytes == 2 ? get_u16le(q) : get_u32le(q);
    }
};

// Checks one encoding by running it on a copy of the old bytes.
struct range_memory {
    uint32_t base;
    std::vector<uint8_t> bytes;
    bool outside = false;
    static uint8_t read(void* self, uint32_t a) {
        auto& m = *static_cast<range_memory*>(self);
        // The unsigned difference also catches addresses below base, which wrap to large values.
        // The access is only noted here; encoding_rebuilds turns the note into a failure after the
        // run.
        if (a - m.base >= m.bytes.size()) {
            m.outside = true;
            return 0;
        }
        return m.bytes[a - m.base];
    }
    static void write(void* self, uint32_t a, uint8_t v) {
        auto& m = *static_cast<range_memory*>(self);
        if (a - m.base >= m.bytes.size()) {
            m.outside = true;
            return;
        }
        m.bytes[a - m.base] = v;
    }
};

// Runs the blocks in order over one buffer that starts as the old bytes and must end as the new
// ones. It therefore fits only encodings where both contents share address and length. A block
// above the block size fails as well.
bool encoding_rebuilds(const diff_blocks& out, uint32_t address, const uint8_t* old_bytes, const uint8_t* new_bytes,
                       uint32_t length) {
    range_memory m{address, std::vector<uint8_t>(old_bytes, old_bytes + length)};
    const diff_memory mem{&m, range_memory::read, range_memory::write};
    for (const auto& b : out.blocks)
        if (b.size() > out.block_size || !diff_execute_block(b.data(), b.size(), mem)) return false;
    return !m.outside && std::memcmp(m.bytes.data(), new_bytes, length) == 0;
}

}  // namespace

size_t diff_blocks::total() const {
    size_t n = 0;
    for (const auto& b : blocks) n += b.size();
    return n;
}

void diff_page_checksum(const uint8_t* page, bool little, uint8_t out[diff_checksum_size]) {
    uint32_t sum = 0, x = 0, rot = 0, acc = 0;
    for (uint32_t i = 0; i < diff_page_size; i += 4) {
        const uint8_t* p = page + i;
        const uint32_t w = little ? get_u32le(p) : get_u32be(p);
        sum += w;
        x ^= w;
        // The top bit is taken before rot is rotated and decides whether acc is rotated before
        // this word is added. Swapping two words can thus change rot and acc, while sum and x stay
        // the same.
        const bool carry = (rot & 0x80000000u) != 0;
        rot = rotl1(rot) ^ w;
        if (carry) acc = rotl1(acc);
        acc += w;
    }
    put_word(out, sum, little);
    put_word(out + 4, x, little);
    put_word(out + 8, rot, little);
    put_word(out + 12, acc, little);
}

bool diff_encode_range(uint32_t new_address, uint32_t old_address, const uint8_t* nb, uint32_t new_length,
                       const uint8_t* ob, uint32_t old_length, uint32_t block_size, diff_blocks& out) {
    out.block_size = block_size;
    out.blocks.clear();
    // out is cleared before this exit, so a failed call leaves no blocks of an earlier encoding
    // behind.
    if (block_size < 64) return false;
    // 1. Hash indexes: a slot holds the only position whose 4 bytes hash
    // there (0 empty, -1 taken by several).
    std::vector<int32_t> new_index(diff_hash_slots, 0), old_index(diff_hash_slots, 0);
    auto slot = [](const uint8_t* p) {
        // The word plus itself shifted right by 10 with its sign, cut to 20 bits: 0x00000400 gives
        // 0x401. The mask has to match diff_hash_slots, which is 1 << 20.
        const uint32_t w = get_u32le(p);
        return (w + uint32_t(int32_t(w) >> 10)) & 0xFFFFFu;
    };
    auto build = [&](std::vector<int32_t>& index, const uint8_t* bytes, uint32_t length) {
        // Stopping 16 bytes before the end keeps the 16-byte compares below inside the buffers.
        // Position 0 is stored as 0 and so looks like an empty slot; a lookup never yields it.
        for (uint32_t i = 0; i + 16 < length; ++i) {
            int32_t& s = index[slot(bytes + i)];
            s = s == 0 ? int32_t(i) : -1;
        }
    };
    build(new_index, nb, new_length);
    build(old_index, ob, old_length);
    // Anchors: where the new bytes continue from another old position.
    struct anchor {
        uint32_t new_pos, old_pos;
    };
    // The first anchor pairs the two starts, so a range without a single match still yields one
    // stretch.
    std::vector<anchor> anchors{{0, 0}};
    {
        uint32_t i = 0, k = 0;
        int last_delta = -1;
        while (i < new_length) {
            if (k < old_length && nb[i] == ob[k]) {
                ++i;
                ++k;
                continue;
            }
            const int delta = k < old_length ? uint8_t(nb[i] - ob[k]) : 0;
            // A difference equal to the last one is passed without a lookup; only a new difference
            // starts a search for moved contents. Past the end of the old bytes the delta counts
            // as 0, so at most the first of those bytes is looked up.
            if (delta == last_delta) {
                ++i;
                ++k;
                continue;
            }
            last_delta = delta;
            if (i + 16 < new_length) {
                const uint32_t s = slot(nb + i);
                const int32_t v = new_index[s], u = old_index[s];
                // Both slots must have a single holder, which keeps repeated patterns such as
                // filled areas from matching at an arbitrary place. The compares rule out
                // different bytes with the same hash, and a match at k itself would change
                // nothing.
                if (v > 0 && u > 0 && uint32_t(u) != k && uint32_t(u) + 16 <= old_length &&
                    std::memcmp(nb + v, nb + i, 16) == 0 && std::memcmp(ob + u, nb + i, 16) == 0) {
                    if (anchors.size() >= diff_anchor_max) return false;
                    anchors.push_back({i, uint32_t(u)});
                    // i stays where it is: the 16 bytes at u equal those at i, so the next pass
                    // advances through the equal branch and the loop cannot hang.
                    k = uint32_t(u);
                    continue;
                }
            }
            ++i;
            ++k;
        }
        // An end marker, from which the last stretch gets its length.
        anchors.push_back({new_length, k});
    }
    // Stretches with their directions.
    struct stretch {
        uint32_t new_pos, old_pos, length;
        int direction;  // -1 old below new, 0 same, +1 old above
    };
    std::vector<stretch> stretches;
    uint64_t forward = 0, backward = 0;
    for (size_t j = 0; j + 1 < anchors.size(); ++j) {
        const anchor& s = anchors[j];
        const uint32_t length = anchors[j + 1].new_pos - s.new_pos;
        // A match found at new position 0 adds a second anchor there, which makes the first
        // stretch empty.
        if (!length) continue;
        const int dir = s.old_pos < s.new_pos ? -1 : s.old_pos > s.new_pos ? 1 : 0;
        stretches.push_back({s.new_pos, s.old_pos, length, dir});
        (dir < 0 ? backward : forward) += length;
    }
    // 2-3. The direction that moves more goes first and in full; the other
    // is shortened so that it reads only bytes of its own area.
    const bool backward_first = backward > forward;
    emitter e(out, block_size);
    auto encode = [&](const stretch& s, bool shortened) {
        // When the old bytes lie lower, writing goes from the top down, as memmove would do it:
        // moving 64 bytes up by 16 from the bottom would overwrite bytes 16 to 63 before they are
        // read.
        const bool down = s.direction < 0 || (s.direction == 0 && backward_first);
        const uint32_t distance = s.old_pos > s.new_pos ? s.old_pos - s.new_pos : s.new_pos - s.old_pos;
        uint32_t delta_length = s.length;
        if (!down) {
            // An upward stretch may run past the old contents, and the rest is then sent
            // literally. From old position 900 of 1000, a stretch of 150 takes 100 bytes as delta
            // and 50 as literals.
            const uint32_t available = s.old_pos < old_length ? old_length - s.old_pos : 0;
            delta_length = std::min(delta_length, available);
        }
        // Keeps only the part whose old bytes lie in the stretch's own new area, which no other
        // stretch writes. A stretch of 100 moved by 16 takes 84 bytes as delta and 16 as literals;
        // moved by 100 or more it is all literal.
        if (shortened) delta_length = delta_length > distance ? delta_length - distance : 0;
        delta_record rec{e, nb, ob, new_address, old_address, down};
        if (!down) {
            if (delta_length) rec.run(s.new_pos, s.old_pos, delta_length);
            if (delta_length < s.length)
                literal_record(e, nb, new_address, s.new_pos + delta_length, s.length - delta_length, false);
        } else {
            // Downward records begin at the last byte of the stretch; the literal rest goes on
            // below the point where the delta stopped.
            const uint32_t top_new = s.new_pos + s.length - 1, top_old = s.old_pos + s.length - 1;
            if (delta_length) rec.run(top_new, top_old, delta_length);
            if (delta_length < s.length)
                literal_record(e, nb, new_address, top_new - delta_length, s.length - delta_length, true);
        }
    };
    auto first_pass = [&](const stretch& s) {
        // Stretches that stay in place belong to the first pass in either case, so each stretch is
        // encoded in exactly one pass.
        return backward_first ? s.direction <= 0 : s.direction >= 0;
    };
    if (backward_first) {
        // The highest stretch goes first. Those after it read no higher than their own new end,
        // which lies below everything written so far. The ascending loop is the mirror image; with
        // the orders swapped, a stretch could overwrite old bytes that a later one needs.
        for (auto it = stretches.rbegin(); it != stretches.rend(); ++it)
            if (first_pass(*it)) encode(*it, false);
    } else {
        for (const stretch& s : stretches)
            if (first_pass(s)) encode(s, false);
    }
    // Any order would do here, since a shortened stretch depends on nothing outside its own area.
    for (const stretch& s : stretches)
        if (!first_pass(s)) encode(s, true);
    e.close_block();
    if (new_address != old_address || new_length != old_length) return true;
    return encoding_rebuilds(out, new_address, ob, nb, new_length);
}

void diff_encode_packed(uint32_t address, const uint8_t* bytes, uint32_t length, uint32_t block_size,
                        diff_blocks& out) {
    out.block_size = block_size;
    out.blocks.clear();
    emitter e(out, block_size);
    e.header(0, address, 0);
    uint32_t i = 0;
    auto continuation = [&]() {
        e.close_block();
        e.header(0, address + i, i);
        e.byte(dc_set_a);
        e.byte(0);
        e.byte(dc_set_b);
        e.byte(0);
    };
    auto repeats = [&](uint8_t x, uint32_t g) {
        while (g) {
            if (e.full()) continuation();
            // The code holds one byte and n - 1 repeats of it, so it covers up to 256 bytes: g =
            // 600 becomes 256, 256 and 88.
            const uint32_t n = std::min<uint32_t>(g, 256);
            e.byte(dc_literal_repeat);
            e.byte(uint8_t(n - 1));
            e.byte(x);
            g -= n;
            i += n;
        }
    };
    while (i < length) {
        if (e.full()) continuation();
        // e: literal bytes up to and with the first byte of a run of four.
        uint32_t run = i;
        while (run + 3 < length && !(bytes[run] == bytes[run + 1] && bytes[run] == bytes[run + 2] &&
                                     bytes[run] == bytes[run + 3]))
            ++run;
        uint32_t literal, g = 0;
        if (run + 3 < length) {
            // literal includes the first byte of the run and g counts the equal bytes after it.
            // For 1 2 7 7 7 7 7 this gives literal = 3 and g = 4, sent as E8 04 01 02 07.
            literal = run - i + 1;
            while (run + 1 + g < length && bytes[run + 1 + g] == bytes[run]) ++g;
        } else {
            literal = length - i;
        }
        if (literal <= 4) {
            // The repeat count has one byte, so anything above 255 is left to repeats(). Without a
            // run r is 0 and the code is a plain literal.
            const uint32_t r = std::min<uint32_t>(g, 255);
            e.byte(uint8_t(dc_literal_repeat + (literal - 1) * 16));
            e.byte(uint8_t(r));
            for (uint32_t k = 0; k < literal; ++k) e.byte(bytes[i + k]);
            i += literal + r;
            g -= r;
        } else {
            emit_literal_runs(e, literal, [&]() { return bytes[i++]; }, continuation);
        }
        // Both branches leave i just behind a byte of the run, so bytes[i - 1] is the value to
        // repeat.
        if (g) repeats(bytes[i - 1], g);
    }
    e.close_block();
}

bool diff_execute_block(const uint8_t* block, size_t length, const diff_memory& m) {
    reader r{block, length};
    uint32_t np = 0, op = 0;
    bool down = false, have_record = false;
    uint8_t a = 0, b = 0;
    auto advance = [&]() {
        np = down ? np - 1 : np + 1;
        op = down ? op - 1 : op + 1;
    };
    auto copy = [&](uint32_t n) {
        if (!have_record) return false;
        // Going byte by byte in the record's direction is what makes overlapping moves work; a
        // block copy could read bytes already replaced.
        for (uint32_t k = 0; k < n; ++k) {
            m.write(m.self, np, m.read(m.self, op));
            advance();
        }
        return true;
    };
    auto delta = [&](uint8_t v) {
        if (!have_record) return false;
        m.write(m.self, np, uint8_t(m.read(m.self, op) + v));
        advance();
        return true;
    };
    auto literal = [&](uint32_t n, uint32_t repeat) {
        // The whole literal must be present before its first byte is written. advance() moves op
        // as well, so that a later copy or delta still meets the old byte that belongs to it.
        if (!have_record || r.at + n > r.n) return false;
        uint8_t last = 0;
        for (uint32_t k = 0; k < n; ++k) {
            last = uint8_t(r.get(1));
            m.write(m.self, np, last);
            advance();
        }
        for (uint32_t k = 0; k < repeat; ++k) {
            m.write(m.self, np, last);
            advance();
        }
        return true;
    };
    while (r.at < r.n) {
        const uint8_t c = uint8_t(r.get(1));
        bool ok = true;
        if (c < 0x40) {
            ok = copy(c) && delta(a);
        } else if (c < 0x80) {
            ok = copy(c - 0x40u) && delta(b);
        } else if (c < 0xC0) {
            ok = copy(c & 0xFu) && literal(((c >> 4) & 3u) + 1, 0);
        } else if (c == dc_end) {
            // The only successful way out; bytes behind the end code are not looked at.
            return true;
        } else if ((c & 0xCF) == dc_copy_then_literal) {
            // The mask 0xCF drops bits 4 and 5, which hold m - 1, so C7, D7, E7 and F7 all arrive
            // here.
            const uint32_t n = r.get(1);
            ok = r.ok && copy(n) && literal(((c >> 4) & 3u) + 1, 0);
        } else if ((c & 0xCF) == dc_literal_repeat) {
            const uint32_t rep = r.get(1);
            ok = r.ok && literal(((c >> 4) & 3u) + 1, rep);
        } else {
            switch (c) {
                case dc_literal_1: { const uint32_t n = r.get(1); ok = r.ok && literal(n, 0); break; }
                case dc_literal_4: { const uint32_t n = r.get(4); ok = r.ok && literal(n, 0); break; }
                case dc_copy_1: { const uint32_t n = r.get(1); ok = r.ok && copy(n); break; }
                case dc_copy_2: { const uint32_t n = r.get(2); ok = r.ok && copy(n); break; }
                case dc_copy_4: { const uint32_t n = r.get(4); ok = r.ok && copy(n); break; }
                case dc_copy_then_a: { const uint32_t n = r.get(1); ok = r.ok && copy(n) && delta(a); break; }
                case dc_copy_then_b: { const uint32_t n = r.get(1); ok = r.ok && copy(n) && delta(b); break; }
                case dc_set_a: a = uint8_t(r.get(1)); break;
                case dc_set_b: b = uint8_t(r.get(1)); break;
                case dc_record:
                    // Any direction byte other than 1 means upward. A header cut short clears r.ok
                    // and fails the test after the switch.
                    down = r.get(1) == 1;
                    np = r.get(4);
                    op = r.get(4);
                    have_record = r.ok;
                    break;
                // dc_checksum ends up here too, as it is not valid inside a block.
                default: return false;
            }
        }
        if (!ok || !r.ok) return false;
    }
    return false;  // no end code
}

}  // namespace ksx
