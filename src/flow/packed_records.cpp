// Packing, unpacking and stream compression of trace records.
#include "flow/packed_records.h"

#include <array>
#include <cstring>

#include "flow/code_lines.h"
#include "flow/flow_source.h"

namespace ksx {

namespace {

// Converts trace records to length-prefixed little-endian byte records and back, and shortens a
// sequence of them to a token stream. A packed record holds the length, status, flow byte and
// cycle word, then a program part and a data part where the cycle flags ask for them, then code
// bytes up to the length. Compression and expansion each keep a history of earlier records and
// must update it at the same points, since the tokens refer to slots of that history. Both
// therefore have to start with an empty history and run from the first record on.
uint16_t get16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t get32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
void put16(uint8_t* p, uint32_t v) { p[0] = uint8_t(v), p[1] = uint8_t(v >> 8); }
void put32(uint8_t* p, uint32_t v) { p[0] = uint8_t(v), p[1] = uint8_t(v >> 8), p[2] = uint8_t(v >> 16), p[3] = uint8_t(v >> 24); }

bool has_program(uint32_t cycle) { return cycle & packed_program_flags; }
bool has_data(uint32_t cycle) { return cycle & packed_data_flags; }
size_t part_count(uint32_t cycle) { return size_t(has_program(cycle)) + size_t(has_data(cycle)); }

// The code bytes of a record's executed instructions.
void pack_code(flow_layer& f, const trace_source& s, const trace_record& r, std::vector<uint8_t>& code) {
    // Without the code flag a record gets no code bytes, and its packed length ends after the
    // parts.
    if (!(r.cycle & packed_code_flag)) return;
    const bool history = s.mode_flags & tmf_branch_history;
    const bool compressed = r.program.access_class == packed_compressed_class;
    if ((s.flags & tsf_carries_code) && r.code) {
        // A loaded recording: the record's attached code is kept as it came.
        code.insert(code.end(), r.code, r.code + r.code_bytes);
        return;
    }
    uint32_t pc = r.program.offset;
    // Branch outcomes, lowest bit first: each change of flow met in the walk uses up one bit.
    uint32_t bits = uint32_t(r.flow_words[1]) | uint32_t(r.flow_words[2]) << 16;
    // Counts code bytes only; the headers and target addresses added in the history form are not
    // part of instruction_bytes.
    for (uint32_t bytes = 0; bytes < r.instruction_bytes;) {
        uint8_t raw[4];
        if (!history) {
            uint32_t target = 0;
            // Code that cannot be fetched ends the list with four 0xFF bytes. A 12-byte run whose
            // second word fails gives 4 + 4 = 8 bytes.
            if (compressed || code_fetch_info(f.pool, f.services, pc, r.program.access_class, raw, nullptr, &target) < 0) {
                code.insert(code.end(), 4, 0xFF);
                return;
            }
            code.insert(code.end(), raw, raw + 4);
            pc += 4;
            bytes += 4;
            continue;
        }
        int length = 4;
        uint32_t target = 0;
        const int flags =
            code_fetch_info_vle(f.pool, f.services, pc, r.program.access_class, raw, &length, nullptr, nullptr, &target);
        if (flags < 0) {
            code.insert(code.end(), 4, 0xFF);
            return;
        }
        const code_line_entry* line = code_line_lookup_vle(f.pool, f.services, pc, r.program.access_class);
        bool change = false;
        if (line) {
            const bool vle_page = (r.program.access_class & code_class_vle) && (f.services.core(f.services.context) & fcb_vle);
            if (vle_page) {
                // A VLE page is classified per half word, so a line has two slots for each of its
                // words; a recorded length of 0 counts as 4.
                const int slot = int(pc / 2 % (2 * code_line_words));
                length = line->half_lengths[slot] ? line->half_lengths[slot] : 4;
                change = line->half_classes[slot] & ccl_change_of_flow;
            } else {
                change = line->classes[pc / 4 % code_line_words] & ccl_change_of_flow;
            }
        }
        // In the history form a header byte precedes each instruction, because lengths vary and
        // the path depends on the branch outcomes.
        uint8_t header = uint8_t(length & pch_length);
        uint32_t next = pc + uint32_t(length);
        if (change) {
            header |= pch_change;
            if (bits & 1) {
                header |= pch_taken;
                next = target;
            } else {
                header |= pch_not_taken;
            }
            bits >>= 1;
        }
        code.push_back(header);
        code.insert(code.end(), raw, raw + length);
        // Only a taken branch carries its destination. With 4-byte instructions it takes 1 + 4 + 4
        // = 9 bytes, one not taken 1 + 4 = 5.
        if (header & pch_taken) {
            uint8_t n[4];
            put32(n, next);
            code.insert(code.end(), n, n + 4);
        }
        pc = next;
        bytes += uint32_t(length);
    }
}

}  // namespace

// Returns the packed length, or 0 when the record does not fit. The bytes are gathered in a vector
// first, so out stays untouched on failure.
size_t pack_trace_record(flow_layer& f, const trace_source& s, const trace_record& r, std::span<uint8_t> out) {
    // An idle record keeps nothing but its length; status and flow byte are not stored.
    if (r.cycle == packed_idle_cycle) {
        if (out.size() < packed_idle_length) return 0;
        put16(out.data(), packed_idle_length);
        return packed_idle_length;
    }
    std::vector<uint8_t> p(packed_header_bytes, 0);
    p[2] = r.status;
    p[3] = r.flow_byte;
    put32(&p[4], r.cycle);
    if (has_program(r.cycle)) {
        uint8_t part[packed_part_bytes] = {};
        put32(part, r.program.offset);
        put32(part + 4, r.program.access_class);
        put16(part + 8, r.instruction_bytes);
        put16(part + 10, r.flow_words[0]);
        put16(part + 12, r.flow_words[1]);
        put16(part + 14, r.flow_words[2]);
        p.insert(p.end(), part, part + packed_part_bytes);
    }
    if (has_data(r.cycle)) {
        uint8_t part[packed_part_bytes] = {};
        std::memcpy(part, r.data, 4);
        const uint8_t mask = uint8_t(r.lanes);
        // Eight data bytes push the address to offset 8 and leave two bytes for the class, of
        // which only the upper half is kept: 0x00030004 comes back as 0x00030000. Size and mask
        // stay at offsets 12 and 13 in both forms, so that unpacking can read the mask before it
        // knows the form.
        if (mask >= packed_wide_mask) {
            std::memcpy(part + 4, r.data + 4, 4);
            put32(part + 8, r.address_word);
            part[12] = r.size;
            part[13] = mask;
            put16(part + 14, r.address.access_class >> 16);
        } else {
            put32(part + 4, r.address_word);
            put32(part + 8, r.address.access_class);
            part[12] = r.size;
            part[13] = mask;
        }
        p.insert(p.end(), part, part + packed_part_bytes);
    }
    pack_code(f, s, r, p);
    // The length field has 16 bits, so a longer record cannot be described even if out has room.
    if (p.size() > 0xFFFF || p.size() > out.size()) return 0;
    put16(p.data(), uint32_t(p.size()));
    std::memcpy(out.data(), p.data(), p.size());
    return p.size();
}

// Returns the bytes used, so a caller can step to the next record, or 0 for a malformed one. The
// code pointer set here points into packed, which must outlive its use.
size_t unpack_trace_record(trace_record& r, std::span<const uint8_t> packed) {
    if (packed.size() < 2) return 0;
    const size_t length = get16(packed.data());
    if (length > packed.size()) return 0;
    // Cleared before the remaining checks: a record refused below has already lost these fields,
    // while its others are unchanged.
    r.instruction_bytes = 0;
    for (uint16_t& w : r.flow_words) w = 0;
    r.flow_byte = 0;
    // Fields not set here, such as status, addresses and data, keep their earlier values for an
    // idle record.
    if (length == packed_idle_length) {
        r.cycle = packed_idle_cycle;
        r.code = nullptr;
        r.code_bytes = 0;
        return length;
    }
    if (length < packed_header_bytes) return 0;
    const uint8_t* p = packed.data();
    const uint32_t cycle = get32(p + 4);
    // The cycle word decides which parts follow, so the length is checked against it before any
    // part is read.
    if (length < packed_header_bytes + packed_part_bytes * part_count(cycle)) return 0;
    r.status = p[2];
    r.flow_byte = p[3];
    r.cycle = cycle;
    const uint8_t* q = p + packed_header_bytes;
    if (has_program(cycle)) {
        r.program = {get32(q), get32(q + 4)};
        // Stands when there is no data part; otherwise the data address below replaces both
        // address and second.
        r.address = r.program;
        r.second = r.program;
        r.instruction_bytes = get16(q + 8);
        r.flow_words[0] = get16(q + 10);
        r.flow_words[1] = get16(q + 12);
        r.flow_words[2] = get16(q + 14);
        q += packed_part_bytes;
    }
    if (has_data(cycle)) {
        std::memcpy(r.data, q, 4);
        const uint8_t mask = q[13];
        r.size = q[12];
        r.lanes = mask;
        uint32_t address = 0, word_class = 0;
        if (mask >= packed_wide_mask) {
            std::memcpy(r.data + 4, q + 4, 4);
            address = get32(q + 8);
            word_class = uint32_t(get16(q + 14)) << 16;
        } else {
            address = get32(q + 4);
            word_class = get32(q + 8);
        }
        r.address_word = address;
        r.address = {address, word_class};
        r.second = r.address;
        q += packed_part_bytes;
    }
    // Packing keeps only the low eight lane bits, so the top bit is restored from the cycle flag.
    if (cycle & packed_no_data_flag) r.lanes |= 0x80000000u;
    r.code = q;
    r.code_bytes = uint16_t(p + length - q);
    return length;
}

// Reads the older layout: a program part of 10 bytes and a data part of 14, without padding, flow
// words or a wide form. All checks come before the first write, so a refused record leaves r
// unchanged. The code pointer refers to packed here too.
size_t unpack_trace_record_old(trace_record& r, std::span<const uint8_t> packed) {
    if (packed.size() < packed_header_bytes) return 0;
    const uint8_t* p = packed.data();
    const size_t length = get16(p);
    if (length < packed_header_bytes || length > packed.size()) return 0;
    const uint32_t cycle = get32(p + 4);
    // The parts hang on other flags than in the newer layout: the code flag for the program part
    // and bit 0 for the data part.
    const size_t need = packed_header_bytes + ((cycle & packed_code_flag) ? 10 : 0) + ((cycle & 1) ? 14 : 0);
    if (length < need) return 0;
    r.instruction_bytes = 0;
    for (uint16_t& w : r.flow_words) w = 0;
    r.status = p[2];
    r.flow_byte = p[3];
    r.cycle = cycle;
    const uint8_t* q = p + packed_header_bytes;
    if (cycle & packed_code_flag) {
        r.program = {get32(q), get32(q + 4)};
        r.address = r.program;
        r.second = r.program;
        // The count is stored in words: 3 gives 12 bytes.
        r.instruction_bytes = uint16_t(4 * get16(q + 8));
        q += 10;
    }
    if (cycle & 1) {
        std::memcpy(r.data, q, 4);
        r.address_word = get32(q + 4);
        r.address = {get32(q + 4), get32(q + 8)};
        r.second = r.address;
        r.size = q[12];
        r.lanes = q[13];
        q += 14;
    }
    r.code = q;
    r.code_bytes = uint16_t(p + length - q);
    return length;
}

namespace {

inline constexpr int history_entries = 64;

// Folds 32 bits to a slot from 0 to 63 by combining its six-bit groups. For 0x41 the two lowest
// groups are both 1 and cancel out, giving 0. The range fits history_entries and the six free bits
// of the table tokens.
uint32_t hash6(uint32_t x) {
    return (x ^ (x >> 6) ^ (x >> 12) ^ (x >> 18) ^ (x >> 24) ^ (x >> 30)) & 0x3F;
}

// A packed record seen as words: F, G, the program part P0-P3 and the data
// part D0-D3 (absent parts 0).
struct record_words {
    uint32_t w[10] = {};
    uint32_t f() const { return w[0]; }
    uint32_t g() const { return w[1]; }
    // Different records can share a slot, so the words themselves have to be compared after a
    // lookup. Both directions must use the same hash, or the slots would differ.
    uint32_t hash() const {
        uint32_t x = 0;
        for (uint32_t v : w) x ^= v;
        return hash6(x);
    }
    bool operator==(const record_words&) const = default;
};

// The history shared in form by both directions: a holds whole records, b pairs of F and G, and
// last the words that byte deltas refer to. Code is kept as a position, not a copy: in the packed
// input while compressing, in the output while expanding.
struct coder {
    struct whole {
        record_words words;
        size_t code_position = 0;
        bool set = false;
    };
    std::array<whole, history_entries> a{};
    std::array<std::array<uint32_t, 2>, history_entries> b{};
    record_words last;
};

// Byte delta of w against v: the mask, and the changed bytes appended.
uint8_t delta(uint32_t w, uint32_t v, std::vector<uint8_t>& out) {
    // Bit n of the mask stands for byte n, and changed bytes follow from low to high. 0x12345678
    // against 0x12005678 gives mask 0x04 and the single byte 0x34.
    uint8_t mask = 0;
    for (int n = 0; n < 4; ++n)
        if (uint8_t(w >> (8 * n)) != uint8_t(v >> (8 * n))) {
            mask |= uint8_t(1 << n);
            out.push_back(uint8_t(w >> (8 * n)));
        }
    return mask;
}

}  // namespace

// Handles up to count records and stops quietly at the first malformed one, returning the stream
// for those before it. Tokens are 0x00 for idle, 0x01 to 0x1F for a new F and G, 0x80 and up for a
// known pair, and 0xC0 and up for a known whole record.
std::vector<uint8_t> compress_packed_records(std::span<const uint8_t> packed, size_t count) {
    std::vector<uint8_t> out;
    coder c;
    size_t at = 0;
    for (size_t i = 0; i < count && at + 2 <= packed.size(); ++i) {
        const uint8_t* p = packed.data() + at;
        const size_t length = get16(p);
        // A length of 0 would keep the loop at the same place, so too short a length ends it.
        if (length < packed_idle_length || at + length > packed.size()) break;
        // The header length is tested first because the cycle word may only be read once it is
        // known to be there.
        if (length != packed_idle_length &&
            (length < packed_header_bytes || length < packed_header_bytes + packed_part_bytes * part_count(get32(p + 4))))
            break;
        at += length;
        if (length == packed_idle_length) {
            out.push_back(0x00);
            continue;
        }
        record_words r;
        r.w[0] = get32(p);
        r.w[1] = get32(p + 4);
        const bool program = has_program(r.g()), data = has_data(r.g());
        const size_t parts = part_count(r.g());
        const uint8_t* q = p + packed_header_bytes;
        if (program) {
            for (int k = 0; k < 4; ++k) r.w[2 + k] = get32(q + 4 * k);
            q += packed_part_bytes;
        }
        if (data) {
            for (int k = 0; k < 4; ++k) r.w[6 + k] = get32(q + 4 * k);
            q += packed_part_bytes;
        }
        const size_t code_length = length - packed_header_bytes - packed_part_bytes * parts;
        const uint32_t h = r.hash();
        // A whole-record hit copies the earlier record's code: taken only
        // when that code is the same too (code read at another time may
        // differ, and would otherwise be lost).
        const size_t code_at = size_t(q - packed.data());
        // Equal words include F and with it the record length, so both records have equally long
        // code and the comparison stays within the earlier one. A hit changes no history, and
        // expansion must not change any either.
        if (c.a[h].set && c.a[h].words == r &&
            std::memcmp(packed.data() + c.a[h].code_position, q, code_length) == 0) {
            out.push_back(uint8_t(0xC0 + h));
            continue;
        }
        // Also replaces a slot with equal words but different code, so later hits copy the newer
        // code.
        c.a[h].words = r;
        c.a[h].code_position = code_at;
        c.a[h].set = true;
        const uint32_t hb = hash6(r.f() ^ r.g());
        // F holds the record length, which is not 0 here, so an unused slot of zeros cannot match.
        if (c.b[hb][0] == r.f() && c.b[hb][1] == r.g()) {
            out.push_back(uint8_t(0x80 + hb));
        } else {
            c.b[hb] = {r.f(), r.g()};
            // The header is known only after the deltas are appended. Its place is kept as an
            // index because the vector may move as it grows.
            const size_t header_at = out.size();
            out.push_back(0);
            uint8_t header = delta(r.f(), c.last.w[0], out);
            if (r.g() != c.last.w[1]) {
                header |= 0x10;
                uint8_t g[4];
                put32(g, r.g());
                out.insert(out.end(), g, g + 4);
            }
            // This cannot be 0x00, the idle token: b and the last F and G are written together, so
            // a pair equal to the last one is still in its slot and was found above.
            out[header_at] = header;
            c.last.w[0] = r.f();
            c.last.w[1] = r.g();
        }
        for (int part = 0; part < 2; ++part) {
            if (!(part == 0 ? program : data)) continue;
            const int base = part == 0 ? 2 : 6;
            const size_t descriptor_at = out.size();
            out.push_back(0), out.push_back(0);
            // Four mask bits per word, the first word lowest. If byte 0 of the first word and byte
            // 1 of the third changed, the descriptor is 0x0201.
            uint32_t descriptor = 0;
            for (int k = 0; k < 4; ++k) {
                descriptor |= uint32_t(delta(r.w[base + k], c.last.w[base + k], out)) << (4 * k);
                // Updated after a pair hit too, but not after a whole-record hit; absent parts
                // keep their last words for the next record that has them.
                c.last.w[base + k] = r.w[base + k];
            }
            put16(&out[descriptor_at], descriptor);
        }
        out.insert(out.end(), q, q + code_length);
    }
    return out;
}

// Appends records until out holds at least packed_length bytes; input left after that is not
// looked at. Returns false when the input ends early or is inconsistent, and out then keeps the
// records finished so far.
bool expand_packed_records(std::vector<uint8_t>& out, std::span<const uint8_t> in, size_t packed_length) {
    coder c;
    size_t at = 0;
    auto take = [&](size_t n) -> const uint8_t* {
        // at never passes the end of in, so the subtraction cannot wrap.
        if (n > in.size() - at) return nullptr;
        const uint8_t* p = in.data() + at;
        at += n;
        return p;
    };
    // The reverse of delta: starts from the last value and replaces the bytes named in the mask,
    // taking one input byte for each. It fails when the input runs out.
    auto undelta = [&](uint32_t v, uint8_t mask, uint32_t& w) {
        w = v;
        for (int n = 0; n < 4; ++n)
            if (mask & (1 << n)) {
                const uint8_t* b = take(1);
                if (!b) return false;
                w = (w & ~(0xFFu << (8 * n))) | uint32_t(*b) << (8 * n);
            }
        return true;
    };
    while (out.size() < packed_length) {
        const uint8_t* t = take(1);
        if (!t) return false;
        if (*t == 0x00) {
            out.push_back(uint8_t(packed_idle_length)), out.push_back(0);
            continue;
        }
        record_words r;
        const uint8_t* code = nullptr;
        bool from_table = false;
        size_t code_source = 0;
        if (*t >= 0xC0) {
            const coder::whole& e = c.a[*t - 0xC0];
            // A slot not yet filled cannot be referred to by a valid stream.
            if (!e.set) return false;
            r = e.words;
            from_table = true;
            code_source = e.code_position;
        } else if (*t >= 0x80) {
            // An unused slot yields F = 0 and so a length of 0, which the check against the fixed
            // size refuses.
            r.w[0] = c.b[*t - 0x80][0];
            r.w[1] = c.b[*t - 0x80][1];
        } else {
            // Tokens from 0x20 to 0x7F are not produced by compression.
            if (*t & 0xE0) return false;
            if (!undelta(c.last.w[0], *t & 0x0F, r.w[0])) return false;
            r.w[1] = c.last.w[1];
            if (*t & 0x10) {
                const uint8_t* g = take(4);
                if (!g) return false;
                r.w[1] = get32(g);
            }
            // Pair table and last F and G change only for this token, as in compression.
            c.b[hash6(r.f() ^ r.g())] = {r.f(), r.g()};
            c.last.w[0] = r.f();
            c.last.w[1] = r.g();
        }
        const bool program = has_program(r.g()), data = has_data(r.g());
        const size_t length = r.f() & 0xFFFF;
        const size_t fixed = packed_header_bytes + packed_part_bytes * part_count(r.g());
        // Keeps the subtraction below from wrapping and the parts from exceeding the record.
        if (length < fixed) return false;
        const size_t code_length = length - fixed;
        if (!from_table) {
            for (int part = 0; part < 2; ++part) {
                if (!(part == 0 ? program : data)) continue;
                const int base = part == 0 ? 2 : 6;
                const uint8_t* d = take(2);
                if (!d) return false;
                const uint32_t descriptor = get16(d);
                for (int k = 0; k < 4; ++k) {
                    if (!undelta(c.last.w[base + k], uint8_t(descriptor >> (4 * k)) & 0x0F, r.w[base + k])) return false;
                    c.last.w[base + k] = r.w[base + k];
                }
            }
            // For a record without code this takes 0 bytes and still gives a non-null pointer,
            // since the token has already been read.
            code = take(code_length);
            if (!code) return false;
        } else if (code_source > out.size() || code_length > out.size() - code_source) {
            return false;
        }
        const size_t record_at = out.size();
        out.resize(record_at + fixed);
        // Valid only until out grows again, so both parts are written before the code is appended.
        uint8_t* p = out.data() + record_at;
        put32(p, r.f());
        put32(p + 4, r.g());
        p += packed_header_bytes;
        if (program) {
            for (int k = 0; k < 4; ++k) put32(p + 4 * k, r.w[2 + k]);
            p += packed_part_bytes;
        }
        if (data)
            for (int k = 0; k < 4; ++k) put32(p + 4 * k, r.w[6 + k]);
        const size_t code_at = out.size();
        if (from_table) {
            // Copied by index because out may move while it grows, and a range insert must not
            // take its source from the same vector.
            for (size_t k = 0; k < code_length; ++k) out.push_back(out[code_source + k]);
        } else {
            out.insert(out.end(), code, code + code_length);
            // Only records that did not come from the table are entered, in the slot compression
            // chose, since the hash is taken over the same ten words.
            coder::whole& e = c.a[r.hash()];
            e.words = r;
            e.code_position = code_at;
            e.set = true;
        }
    }
    return true;
}

}  // namespace ksx
