/*
 * Decodes code words whose bits are split into an upper and a lower stream, which meet inside each
 * word, into PowerPC instructions. Table-driven symbol decoding yields bytes, decode_instruction
 * joins four of them, and walk repeats this for both translate and scan. A position is a pair of
 * cursors, packed by compose into a class byte and a 32-bit offset; the branch, native-address and
 * refine helpers work on the same layout. Breakpoint patch and restore locate the first upper code
 * of an instruction and swap its bits. The block search tries translations from likely sync
 * markers and returns an address that one of them reached.
 */
#include "disasm/cmodel_gen1.h"

#include <cstddef>
#include <vector>

namespace ksx {

namespace {

// Size of the window that peek fills. Table codes longer than this are passed over when matching.
constexpr int lookahead_bits = 12;
// Whole length of a sync marker in each stream, its code included, so the payload is what remains
// after the code: a 5-bit upper code leaves 7 bits.
constexpr int upper_sync_bits = 12;
constexpr int lower_sync_bits = 9;
constexpr uint8_t breakpoint_byte = 0xE4;

// One stream's read position: a word index relative to the request's
// first word and the bits read in that word's part of the stream.
struct cursor {
    int64_t word = 0;
    int position = 0;
};

// Both streams share each word. With an upper capacity of 14 the upper stream takes bits 31 down
// to 18 and the lower stream bits 1 up to 17; bit 0 belongs to neither. Copying the struct is
// cheap and is how callers try a decode without moving.
struct streams {
    const uint32_t* code;
    int64_t count;
    cursor upper, lower;
    uint64_t upper_read = 0, lower_read = 0;  // bits read per stream

    // Reads code[w] unchecked, so w must lie within 0 to count - 1.
    int capacity(bool up, int64_t w) const {
        const int u = gen1_upper_capacity(code[w]);
        return up ? u : 31 - u;
    }
    // Moves a cursor that stands at the end of its word's part to the next
    // word; false past the last word.
    bool settle(cursor& c, bool up) const {
        // The excess carries over, so a cursor pushed several bits ahead lands correctly: position
        // 17 in a part of 14 becomes position 3 of the next word. A part with no room at all is
        // stepped over.
        while (c.word < count && c.position >= capacity(up, c.word)) {
            c.position -= capacity(up, c.word);
            ++c.word;
        }
        return c.word >= 0 && c.word < count;
    }
    // Reads n bits (at most 32) from a stream; false when the words end.
    bool read(bool up, int n, uint32_t* value) {
        cursor& c = up ? upper : lower;
        uint32_t v = 0;
        for (int i = 0; i < n; ++i) {
            // Settling comes before each bit and not after it, so a cursor may rest at the end of
            // a part after a read. A failed read leaves the bits taken so far consumed.
            if (!settle(c, up)) return false;
            const uint32_t w = code[c.word];
            const uint32_t bit = up ? (w >> (31 - c.position)) & 1 : (w >> (1 + c.position)) & 1;
            v = v << 1 | bit;
            ++c.position;
            ++(up ? upper_read : lower_read);
        }
        *value = v;
        return true;
    }
    // The next up to 12 bits without moving; the count available.
    int peek(bool up, uint32_t* value) {
        // The read counters are saved along with the cursor, because marker lengths are worked out
        // from them.
        const cursor saved = up ? upper : lower;
        const uint64_t saved_read = up ? upper_read : lower_read;
        uint32_t v = 0;
        int n = 0;
        // Near the end the value is padded with zeros on the right: with 101 left it is 0xA00 and
        // the count is 3. The padding could look like code bits, so a match must be checked
        // against the count.
        for (; n < lookahead_bits; ++n) {
            uint32_t b;
            if (!read(up, 1, &b)) break;
            v = v << 1 | b;
        }
        (up ? upper : lower) = saved;
        (up ? upper_read : lower_read) = saved_read;
        *value = v << (lookahead_bits - n);
        return n;
    }
};

// The first entry whose pattern equals the leading bits decides. If it needs more bits than the
// stream still has, the answer is null and later entries are not tried.
const gen1_code* match(const std::vector<gen1_code>& list, uint32_t look, int available) {
    for (const gen1_code& c : list)
        if (c.length && c.length <= lookahead_bits && (look >> (lookahead_bits - c.length)) == c.pattern)
            return c.length <= available ? &c : nullptr;
    return nullptr;
}

// The literal flag keeps a plain byte apart from a coded symbol of the same value, so that data is
// not taken for a sync marker or raw symbol.
struct symbol_result {
    int status = gen1_ok;
    uint16_t symbol = 0;
    bool literal = false;  // the byte came as 8 literal bits
};

// Decodes one symbol of a row from a stream; a context below 0 decodes
// without one.
symbol_result decode_symbol(const gen1_tables& t, streams& s, int row, bool up, int context) {
    symbol_result out;
    const gen1_row& r = t.rows[row];
    uint32_t look = 0;
    const int available = s.peek(up, &look);
    const gen1_code* code = nullptr;
    bool plain = true;
    if (context >= 0) {
        // The context is the instruction's first byte, and the row maps it to one of its
        // sub-tables. A row without sub-tables decodes as if no context were given.
        const int m = r.context_map[context & 0xFF];
        if (m >= 0 && size_t(m) < r.contexts.size()) {
            const gen1_context_table& sub = r.contexts[size_t(m)];
            const int width = sub.width < 0 ? 0 : sub.width > 2 ? 2 : sub.width;
            // The leading 0 to 2 bits choose the list, but the codes in it are still matched from
            // the first bit. For width 2, a look of 0xB00 (1011...) shifted right by 10 picks list
            // 2.
            code = match(sub.lists[width ? look >> (lookahead_bits - width) : 0], look, available);
            plain = false;
        } else if (!r.contexts.empty()) {
            // No code bits: the byte follows literally.
            uint32_t v = 0;
            if (!s.read(up, 8, &v)) out.status = gen1_end;
            out.symbol = uint16_t(v);
            out.literal = true;
            return out;
        }
    }
    if (plain) {
        // Short codes take precedence; the indexed lists are searched when these give no code.
        for (const gen1_code& c : r.short_codes)
            if (c.length && c.length <= lookahead_bits && (look >> (lookahead_bits - c.length)) == c.pattern) {
                code = c.length <= available ? &c : nullptr;
                if (!code) break;
                break;
            }
        if (!code) {
            const int k = r.index_width < 0 ? 0 : r.index_width > lookahead_bits ? lookahead_bits : r.index_width;
            // The index bits are part of the code and are not consumed here: with index width 4, a
            // look of 0xB00 selects list 11.
            const size_t index = k ? look >> (lookahead_bits - k) : 0;
            if (index < r.lists.size()) code = match(r.lists[index], look, available);
        }
    }
    // A code cut off by the end of the words and bits that match no code both come out as
    // gen1_end.
    if (!code) {
        out.status = gen1_end;
        return out;
    }
    uint32_t skip = 0;
    // This cannot run out, since the code was accepted only if its length was available.
    s.read(up, code->length, &skip);
    out.symbol = code->symbol;
    // An escape stands for a byte without a code of its own; the byte follows as 8 plain bits.
    if (code->symbol == gen1_escape) {
        uint32_t v = 0;
        if (!s.read(up, 8, &v)) out.status = gen1_end;
        out.symbol = uint16_t(v);
        out.literal = true;
    }
    return out;
}

// A byte symbol; sync markers before it are consumed (their payload read)
// and the byte decoded again. `markers` counts them per stream.
symbol_result decode_byte(const gen1_tables& t, streams& s, int row, bool up, int context, int* markers) {
    for (;;) {
        // The difference of the counters gives the code length of the marker even when the code
        // crosses into the next word.
        const uint64_t before = up ? s.upper_read : s.lower_read;
        symbol_result r = decode_symbol(t, s, row, up, context);
        if (r.status || r.literal || r.symbol != gen1_sync) return r;
        // The marker's code and payload take 12 (upper) or 9 (lower) bits.
        const int used = int((up ? s.upper_read : s.lower_read) - before);
        const int rest = (up ? upper_sync_bits : lower_sync_bits) - used;
        uint32_t payload = 0;
        if (rest > 0 && !s.read(up, rest, &payload)) return {gen1_end, 0, false};
        ++*markers;
    }
}

struct instruction {
    uint32_t word = 0;
    bool branch = false;
    int upper_markers = 0, lower_markers = 0;
};

// The order of reads within each stream is part of the format and differs by variant: variant 1
// starts with byte 2 from the lower stream, variant 2 with byte 0 from the upper. Byte 0 must be
// known before bytes 1 and 3, since it is their context.
int decode_instruction(const gen1_tables& t, int variant, streams& s, instruction* out) {
    uint32_t b[4] = {};
    symbol_result r;
    if (variant == 1) {
        r = decode_byte(t, s, 2, false, -1, &out->lower_markers);
        if (r.status) return r.status;
        // The raw symbol replaces the coding of the whole instruction: the high half follows in
        // the upper stream and the low half in the lower one, 16 bits each.
        if (!r.literal && r.symbol == gen1_raw) {
            uint32_t hi = 0, lo = 0;
            if (!s.read(true, 16, &hi) || !s.read(false, 16, &lo)) return gen1_end;
            out->word = hi << 16 | lo;
            return gen1_ok;
        }
        b[2] = r.symbol & 0xFF;
        r = decode_byte(t, s, 0, true, -1, &out->upper_markers);
        if (r.status) return r.status;
        b[0] = r.symbol & 0xFF;
        if (b[0] == breakpoint_byte) return gen1_breakpoint;
        r = decode_byte(t, s, 1, true, int(b[0]), &out->upper_markers);
        if (r.status) return r.status;
        b[1] = r.symbol & 0xFF;
        r = decode_byte(t, s, 3, false, int(b[0]), &out->lower_markers);
        if (r.status) return r.status;
        b[3] = r.symbol & 0xFF;
    } else {
        r = decode_byte(t, s, 0, true, -1, &out->upper_markers);
        if (r.status) return r.status;
        b[0] = r.symbol & 0xFF;
        // An escaped 0xE4 is an ordinary byte in this variant; only the coded symbol stops the
        // decoding.
        if (b[0] == breakpoint_byte && !r.literal) return gen1_breakpoint;
        r = decode_byte(t, s, 1, true, int(b[0]), &out->upper_markers);
        if (r.status) return r.status;
        b[1] = r.symbol & 0xFF;
        // Primary opcodes 16 and 18 are the PowerPC relative branches bc and b. Their low half is
        // stored as 16 uncoded bits of the lower stream.
        const uint32_t opcode = b[0] >> 2;
        if (opcode == 16 || opcode == 18) {
            if (!s.read(false, 8, &b[2]) || !s.read(false, 8, &b[3])) return gen1_end;
            out->branch = true;
        } else {
            r = decode_byte(t, s, 2, false, -1, &out->lower_markers);
            if (r.status) return r.status;
            b[2] = r.symbol & 0xFF;
            r = decode_byte(t, s, 3, false, int(b[0]), &out->lower_markers);
            if (r.status) return r.status;
            b[3] = r.symbol & 0xFF;
        }
    }
    out->word = b[0] << 24 | b[1] << 16 | b[2] << 8 | b[3];
    return gen1_ok;
}

// The compressed address of two settled cursors; false when they drift
// apart by two words or more.
bool compose(const streams& s, uint32_t first_index, cursor up, cursor low, uint8_t* class_byte, uint32_t* offset) {
    // The address names the earlier of the two words; the flags say whether the streams stand in
    // different words and which one is ahead. Upper at word 3 position 7 and lower at word 4
    // position 2, with a first index of 0, give 0x3000 | 0x400 | 0xE0 | 2 = 0x34E2.
    int64_t index = up.word < low.word ? up.word : low.word;
    uint32_t flags = 0;
    const int64_t drift = up.word - low.word;
    if (drift > 1 || drift < -1) return false;
    if (drift) flags |= 0x400;
    if (drift > 0) flags |= 0x800;
    (void)s;
    // The word index has 28 bits: the top 8 go to the class byte, the low 20 to offset bits 31 to
    // 12. On failure neither output is written, which callers use to keep a default.
    const uint32_t absolute = first_index + uint32_t(index);
    *class_byte = uint8_t(absolute >> 20);
    *offset = (absolute << 12) | flags | uint32_t(up.position & 0x1F) << 5 | uint32_t(low.position & 0x1F);
    return true;
}

// Scanning takes the same path without output: no buffer, no room limit, and out_count is left
// alone. The end address in the request is kept up to date in both modes.
int walk(gen1_request& r, bool store) {
    if (!r.tables || !r.code || (store && (!r.out || !r.out_count))) return gen1_incomplete;
    if (store) *r.out_count = 0;
    const uint32_t first_index = r.key >> 2;
    const uint32_t index = uint32_t(r.class_byte) << 20 | r.start >> 12;
    // The start must lie within the words that begin at the key; the first test also keeps the
    // subtraction from wrapping.
    if (index < first_index || index - first_index >= r.count) return gen1_end;
    streams s{r.code, int64_t(r.count), {}, {}};
    const int64_t w = index - first_index;
    const bool split = (r.start & 0x400) != 0;
    const bool upper_later = (r.start & 0x800) != 0;
    s.upper.word = split && upper_later ? w + 1 : w;
    s.lower.word = split && !upper_later ? w + 1 : w;
    s.upper.position = int((r.start >> 5) & 0x1F);
    s.lower.position = int(r.start & 0x1F);
    if (s.upper.word >= s.count || s.lower.word >= s.count) return gen1_end;
    // A position equal to the capacity is accepted, because settle turns it into the start of the
    // next word.
    if (s.upper.position > s.capacity(true, s.upper.word) || s.lower.position > s.capacity(false, s.lower.word))
        return gen1_mismatch;
    // Entries past the final count thus stay default-made instead of holding results of an earlier
    // call.
    if (store)
        for (uint32_t i = 0; i < r.room; ++i) r.out[i] = gen1_entry{};
    uint32_t n = 0;
    // Until an instruction is decoded the end equals the start, so a stop at the first one reports
    // where it happened.
    r.end_class_byte = r.class_byte;
    r.end_offset = r.start;
    for (;;) {
        // Tested before the end of the words, so a buffer filled exactly by the last instruction
        // also answers gen1_room.
        if (store && n >= r.room) return gen1_room;
        if (!s.settle(s.upper, true) || !s.settle(s.lower, false)) return store && n == r.room ? gen1_room : gen1_ok;
        gen1_entry e;
        if (!compose(s, first_index, s.upper, s.lower, &e.class_byte, &e.offset)) return gen1_out_of_step;
        instruction ins;
        // Decoding runs on a copy. An instruction cut off by the end leaves the cursors and the
        // reported end at its start, and the walk finishes with gen1_ok.
        streams trial = s;
        const int status = decode_instruction(*r.tables, r.variant, trial, &ins);
        if (status == gen1_end) return store && n == r.room ? gen1_room : gen1_ok;
        if (status) return status;
        // The alternate address: the position behind the markers.
        cursor au = s.upper, al = s.lower;
        // Adding whole marker lengths may push a cursor beyond its word's part; the settle calls
        // below carry it into the right word.
        au.position += ins.upper_markers * upper_sync_bits;
        al.position += ins.lower_markers * lower_sync_bits;
        s.settle(au, true);
        s.settle(al, false);
        // The normal address is the default and remains if a cursor passes the end or the two
        // drift too far apart.
        e.alternate_class_byte = e.class_byte;
        e.alternate_offset = e.offset;
        if (au.word < s.count && al.word < s.count)
            compose(s, first_index, au, al, &e.alternate_class_byte, &e.alternate_offset);
        s = trial;
        e.valid = 1;
        e.word = ins.word;
        e.branch = ins.branch;
        if (store) r.out[n] = e;
        ++n;
        if (store) *r.out_count = n;
        // Copies are settled so that the end address has the same form as the next entry's
        // address, while s is settled at the top of the loop.
        cursor eu = s.upper, el = s.lower;
        const bool inside = s.settle(eu, true) & s.settle(el, false);
        if (inside) {
            if (!compose(s, first_index, eu, el, &r.end_class_byte, &r.end_offset)) return gen1_out_of_step;
        } else {
            // Past the last word there is no word to take a capacity from, so the end is given as
            // position 0 of both streams in the word after the block.
            r.end_class_byte = uint8_t((first_index + r.count) >> 20);
            r.end_offset = (first_index + r.count) << 12;
        }
    }
}

}  // namespace

int gen1_translate(gen1_request& r) { return walk(r, true); }
int gen1_scan(gen1_request& r) { return walk(r, false); }

// Converts to a plain byte address plus the 12 bits of flags and positions. Class byte 1 with
// offset 0x4000 has word index 0x100004 and so the address 0x400010.
void gen1_block_key(uint8_t class_byte, uint32_t offset, uint32_t* native, uint32_t* position_bits) {
    *native = 4u * (uint32_t(class_byte) << 20 | offset >> 12);
    *position_bits = offset & 0xFFF;
}

// The inverse of gen1_block_key. The left shift drops address bits 22 and up, which the class byte
// holds: 0x400010 gives class byte 1 and offset 0x4000.
void gen1_from_native(uint32_t native, uint32_t position_bits, uint8_t* class_byte, uint32_t* offset) {
    *class_byte = uint8_t(native >> 22);
    *offset = (native & ~3u) << 10 | (position_bits & 0xFFF);
}

gen1_position gen1_position_of(uint8_t class_byte, uint32_t offset) {
    gen1_position p;
    const uint32_t b = 4u * (uint32_t(class_byte) << 20 | offset >> 12);
    p.upper_word = p.lower_word = b;
    if (offset & 0x400) {
        if (offset & 0x800) p.upper_word = b + 4;
        else p.lower_word = b + 4;
    }
    // Left in place at bits 9 to 5, unlike the lower position, which is a plain number.
    p.upper_bits = offset & 0x3E0;
    p.lower_position = offset & 0x1F;
    return p;
}

// The displacement field counts bits, not instructions: 32 per word, its low five bits being the
// upper position. From word index 0x100, the word 0x48000104 has field 65, so d is 65 + 8192 =
// 8257, giving byte address 0x408 and position 1.
void gen1_branch_target(uint8_t class_byte, uint32_t offset, uint32_t word, int32_t* word_address,
                        uint32_t* upper_position) {
    int64_t d;
    if (word >= 0x48000000u && word <= 0x4BFFFFFFu) {
        uint32_t v = (word & 0x3FFFFFF) >> 2;
        // Extends the sign of the 24-bit field; the 16-bit form below gets it from the int16_t
        // conversion.
        if (v & 0x800000) v |= 0xFF000000u;
        d = int32_t(v);
    } else {
        d = int16_t(word & 0xFFFF) >> 2;
    }
    // Bit 1 is the absolute flag of a PowerPC branch; without it the target counts from the
    // branch's own word.
    if (!(word & 2)) d += 32 * int64_t(uint32_t(class_byte) << 20 | offset >> 12);
    const int64_t address = d / 8;
    *word_address = int32_t(address >= 0 ? address & ~int64_t(3) : -((-address) & ~int64_t(3)));
    *upper_position = (word >> 2) & 0x1F;
}

// A branch names only the upper position, so the lower one has to come from the sync marker at the
// target. The two words must be those starting at word_address.
int gen1_refine_target(const gen1_tables& t, uint32_t word_address, uint32_t upper_position, const uint32_t words[2],
                       uint8_t* class_byte, uint32_t* offset) {
    streams s{words, 2, {}, {}};
    const int cap = gen1_upper_capacity(words[0]);
    // A position past the upper part of the first word continues in the second: with a capacity of
    // 14, position 17 is position 3 of word 1.
    const bool second = int(upper_position) >= cap;
    s.upper.word = second ? 1 : 0;
    s.upper.position = second ? int(upper_position) - cap : int(upper_position);
    if (s.upper.position > s.capacity(true, s.upper.word)) return gen1_mismatch;
    const cursor at = s.upper;
    const symbol_result r = decode_symbol(t, s, 0, true, -1);
    if (r.status || r.literal || r.symbol != gen1_sync) return gen1_mismatch;
    // upper_read started at 0, so it now holds the length of the marker's code.
    const int rest = upper_sync_bits - int(s.upper_read);
    uint32_t payload = 0;
    if (rest < 6 || !s.read(true, rest, &payload)) return gen1_mismatch;
    // The last payload bit tells whether the lower stream starts in the same word (1) or the next
    // (0); the five bits before it are its position. Payload 1010011 means position 9 in the same
    // word.
    const int lower_position = int((payload >> 1) & 0x1F);
    // The address refers to the marker itself, not to the code behind it, so a translation from
    // here reads the marker again.
    cursor up = at;
    cursor low{payload & 1 ? at.word : at.word + 1, lower_position};
    if (low.word > 1) return gen1_mismatch;
    return compose(s, word_address >> 2, up, low, class_byte, offset) ? gen1_ok : gen1_mismatch;
}

namespace {

// The upper stream's position of the first byte code of the instruction at
// an address within two words at the key (leading sync markers skipped),
// and the breakpoint code as it is written there.
struct patch_place {
    cursor at;
    uint32_t code = 0;
    int length = 0;
};

int find_patch_place(const gen1_tables& t, int variant, uint32_t key, uint32_t offset, const uint32_t words[2],
                     patch_place* place) {
    if (t.breakpoint_length <= 0 || t.breakpoint_length > 32) return gen1_incomplete;
    // The class bits are taken from the key, so the comparison in effect checks that the low 20
    // bits of the word index agree.
    const uint32_t index = (key >> 22) << 20 | offset >> 12;
    if (index != key >> 2) return gen1_end;
    streams s{words, 2, {}, {}};
    const bool split = (offset & 0x400) != 0;
    s.upper.word = split && (offset & 0x800) ? 1 : 0;
    s.lower.word = split && !(offset & 0x800) ? 1 : 0;
    s.upper.position = int((offset >> 5) & 0x1F);
    s.lower.position = int(offset & 0x1F);
    if (s.upper.position > s.capacity(true, s.upper.word) || s.lower.position > s.capacity(false, s.lower.word))
        return gen1_mismatch;
    int markers = 0;
    for (;;) {
        if (!s.settle(s.upper, true)) return gen1_end;
        streams trial = s;
        const symbol_result r = decode_symbol(t, trial, 0, true, -1);
        // Whatever is not a marker ends the skipping, even bits that fail to decode.
        if (r.status || r.literal || r.symbol != gen1_sync) break;
        // Goes back to the marker's first bit and passes over its full 12 bits, code and payload
        // together.
        trial.upper = s.upper;
        trial.upper_read = 0;
        uint32_t skip = 0;
        if (!trial.read(true, upper_sync_bits, &skip)) return gen1_end;
        s.upper = trial.upper;
        if (++markers > 64) return gen1_mismatch;
    }
    place->at = s.upper;
    place->code = t.breakpoint_code;
    place->length = t.breakpoint_length;
    // A raw instruction has no byte 0 code in the upper stream, so a shorter breakpoint code is
    // used. Its leading bits are dropped: length 9 with a shortening of 2 keeps the low 7 bits.
    // Length 32 is handled apart because shifting a 32-bit value by 32 is undefined.
    if (variant == 1) {
        streams trial = s;
        const symbol_result r = decode_symbol(t, trial, 2, false, -1);
        if (!r.status && !r.literal && r.symbol == gen1_raw) {
            const int drop = t.raw_shortening < 0 ? 0 : t.raw_shortening;
            if (drop >= place->length) return gen1_mismatch;
            place->length -= drop;
            place->code &= place->length >= 32 ? 0xFFFFFFFFu : (1u << place->length) - 1;
        }
    }
    return gen1_ok;
}

// Reads or writes `length` upper-stream bits from a place.
bool upper_bits(const uint32_t* words, uint32_t* write, cursor at, int length, uint32_t* value, bool store) {
    streams s{words, 2, at, {}};
    uint32_t v = 0;
    for (int i = 0; i < length; ++i) {
        if (!s.settle(s.upper, true)) return false;
        const int bit = 31 - s.upper.position;
        if (store) {
            const uint32_t b = (*value >> (length - 1 - i)) & 1;
            write[s.upper.word] = (write[s.upper.word] & ~(1u << bit)) | b << bit;
        } else {
            v = v << 1 | ((words[s.upper.word] >> bit) & 1);
        }
        ++s.upper.position;
    }
    if (!store) *value = v;
    return true;
}

}  // namespace

int gen1_patch_breakpoint(const gen1_tables& t, int variant, uint32_t key, uint32_t offset, const uint32_t in[2],
                          uint32_t out[2]) {
    patch_place place;
    if (const int s = find_patch_place(t, variant, key, offset, in, &place)) return s;
    out[0] = in[0];
    out[1] = in[1];
    uint32_t code = place.code;
    return upper_bits(in, out, place.at, place.length, &code, true) ? gen1_ok : gen1_end;
}

int gen1_restore(const gen1_tables& t, int variant, uint32_t key, uint32_t offset, uint32_t current[2],
                 const uint32_t saved[2]) {
    patch_place place;
    // The place is looked up in the saved words, since the current ones hold the breakpoint code
    // where the original code was.
    if (const int s = find_patch_place(t, variant, key, offset, saved, &place)) return s;
    uint32_t now = 0, before = 0;
    if (!upper_bits(current, nullptr, place.at, place.length, &now, false)) return gen1_end;
    // Different bits mean the breakpoint is not there, and the current words are left untouched.
    if (now != place.code) return gen1_no_breakpoint;
    if (!upper_bits(saved, nullptr, place.at, place.length, &before, false)) return gen1_end;
    // The copy keeps the layout fixed while the current words are being written.
    const uint32_t copy[2] = {current[0], current[1]};
    return upper_bits(copy, current, place.at, place.length, &before, true) ? gen1_ok : gen1_end;
}

namespace {

struct candidate {
    uint8_t class_byte = 0;
    uint32_t offset = 0;
    bool usable = false;
};

// A start that passed the threshold, with the first three candidates its translation reached. The
// start itself is not among them.
struct kept {
    int64_t score = 0;
    candidate hits[3];
    int hit_count = 0;
};

// One round: candidates where the upper stream shows the pattern, kept by
// how many of them translations from each reach.
int block_round(const gen1_tables& t, int variant, const uint32_t* words, uint32_t count, uint32_t key,
                uint32_t pattern, int threshold, uint8_t* class_byte, uint32_t* offset) {
    // These limits bound the work of a round to 300 translations of 110 instructions; a start that
    // yields fewer than 20 is dismissed.
    constexpr size_t candidate_max = 300;
    constexpr uint32_t room = 110;
    constexpr int minimum_instructions = 20;
    const uint32_t first_index = key >> 2;
    std::vector<candidate> candidates;
    streams s{words, int64_t(count), {}, {}};
    uint32_t recent = 0;
    int seen = 0;
    cursor starts[3];
    while (candidates.size() < candidate_max) {
        if (!s.settle(s.upper, true)) break;
        // A ring of the last three bit positions, because a pattern can begin in one word and end
        // in the next. After 5 bits the pattern began at bit 2, which is slot (5 - 3) % 3 = 2.
        starts[seen % 3] = s.upper;
        uint32_t b = 0;
        if (!s.read(true, 1, &b)) break;
        recent = (recent << 1 | b) & 7;
        ++seen;
        if (seen < 3 || recent != pattern) continue;
        const cursor at = starts[(seen - 3) % 3];
        candidate c;
        // A sync marker at the pattern names the lower stream's start.
        streams m{words, int64_t(count), at, {}};
        const symbol_result r = decode_symbol(t, m, 0, true, -1);
        uint32_t payload = 0;
        const int rest = upper_sync_bits - int(m.upper_read);
        if (!r.status && !r.literal && r.symbol == gen1_sync && rest >= 6 && m.read(true, rest, &payload)) {
            cursor low{payload & 1 ? at.word : at.word + 1, int((payload >> 1) & 0x1F)};
            if (low.word < int64_t(count) && low.position <= m.capacity(false, low.word))
                c.usable = compose(m, first_index, at, low, &c.class_byte, &c.offset);
        }
        // Without a lower start the upper cursor stands in for it. Such a candidate is not
        // translated from, but it takes up a place in the list and is still compared below.
        if (!c.usable) compose(m, first_index, at, at, &c.class_byte, &c.offset);
        candidates.push_back(c);
    }
    std::vector<kept> list;
    std::vector<gen1_entry> out(room);
    for (size_t i = 0; i < candidates.size(); ++i) {
        const candidate& c = candidates[i];
        if (!c.usable) continue;
        uint32_t n = 0;
        gen1_request r;
        r.tables = &t;
        r.variant = variant;
        r.code = words;
        r.count = count;
        r.key = key;
        r.class_byte = c.class_byte;
        r.start = c.offset;
        r.out = out.data();
        r.room = room;
        r.out_count = &n;
        // The status is ignored: a translation that stops early still counts by the number of
        // entries it produced.
        gen1_translate(r);
        if (n < uint32_t(minimum_instructions)) continue;
        kept k;
        int hits = 1;
        size_t from = i;
        // Entry 0 is the start itself, already counted in hits.
        for (uint32_t e = 1; e < n; ++e) {
            for (size_t j = from; j < candidates.size(); ++j)
                if (candidates[j].offset == out[e].offset && candidates[j].class_byte == out[e].class_byte) {
                    ++hits;
                    if (k.hit_count < 3) k.hits[k.hit_count++] = candidates[j];
                    // Candidates are in upper-stream order, so the next search resumes near the
                    // last hit, ten places back: after a hit at 25 it begins at 15.
                    from = j >= 10 ? j - 10 : 0;
                    break;
                }
        }
        if (hits < threshold) continue;
        const uint32_t start_word = (uint32_t(c.class_byte) << 20 | c.offset >> 12) - first_index;
        const uint32_t end_word = (uint32_t(r.end_class_byte) << 20 | r.end_offset >> 12) - first_index;
        const int64_t translated = end_word > start_word ? end_word - start_word : 0;
        const int64_t to_end = int64_t(count) - start_word;
        // Hits dominate, as the second term stays below 10 and only separates equal counts. Four
        // hits with 50 of 60 words translated score 4000 + 50000 / 6100 = 4008.
        k.score = int64_t(hits) * 1000 + (1000 * translated) / (100 * to_end + 100);
        if (list.size() < 5) {
            size_t at = 0;
            while (at < list.size() && list[at].score < k.score) ++at;
            list.insert(list.begin() + std::ptrdiff_t(at), k);
        } else if (k.score > list[0].score) {
            list[0] = k;
        }
    }
    if (list.empty()) return gen1_no_start;
    const kept& best = list.back();
    // The result is a reached address, not the start that led there. Hits include the start, so a
    // threshold of 3 ensures two recorded candidates and the second is used; a threshold of 2
    // ensures one.
    const int pick = threshold >= 3 ? 1 : 0;
    if (best.hit_count <= pick) return gen1_no_start;
    *class_byte = best.hits[pick].class_byte;
    *offset = best.hits[pick].offset;
    return gen1_ok;
}

}  // namespace

int gen1_find_block_start(const gen1_tables& t, int variant, const uint32_t* words, uint32_t count, uint32_t key,
                          uint8_t* class_byte, uint32_t* offset) {
    if (!words || !count) return gen1_incomplete;
    const uint32_t first_pattern = variant == 1 ? 0b101 : 0b110;
    // The strict round asks for three hits. If it finds nothing, the second accepts two with
    // pattern 110, which for variant 1 is also a different pattern. The outputs are written only
    // on success.
    if (block_round(t, variant, words, count, key, first_pattern, 3, class_byte, offset) == gen1_ok) return gen1_ok;
    return block_round(t, variant, words, count, key, 0b110, 2, class_byte, offset);
}

}  // namespace ksx
