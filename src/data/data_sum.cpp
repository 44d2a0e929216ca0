/*
 * Computes checksums over target memory, one block at a time. A sum_run is set up by sum_start,
 * fed by sum_update and closed by sum_finish, in that order. It carries the accumulator, the count
 * of bytes consumed and the bytes of a unit cut by a block border, so the result does not depend
 * on how the data was split. data_sum_range drives these steps over a range, and the command
 * stores the result for the expression functions.
 */
#include "data/data_sum.h"

#include <algorithm>
#include <cstring>

#include "base/bytes.h"

#include "cli/args.h"
#include "cli/interp.h"
#include "core/message.h"
#include "core/timing.h"
#include "data/function_rows.h"
#include "data/data_state.h"
#include "debug/debugger_state.h"
#include "debug/target_memory.h"

namespace ksx {
namespace {

constexpr command_record sum_options[] = {
    cmd_header(),
    cmd_value({"B", "BYTE"}, sk_byte),
    cmd_value({"W", "WORD"}, sk_word),
    cmd_value({"L", "LONG"}, sk_long),
    cmd_value({"XW9", "XORWORD9"}, sk_xorword9),
    cmd_value({"RW9", "ROTWORD9"}, sk_rotword9),
    cmd_value({"E", "EVEN"}, sk_even),
    cmd_value({"O", "ODD"}, sk_odd),
    cmd_value("CRC16", sk_crc16),
    cmd_value("CRC32", sk_crc32),
    cmd_value({"RB", "ROTBYTE"}, sk_rotbyte),
    cmd_value({"RW", "ROTWORD"}, sk_rotword),
    cmd_value({"RL", "ROTLONG"}, sk_rotlong),
    cmd_end(),
};

// The sum kind is the index into this table, so the names must stay in the order of the sk_
// values.
constexpr const char* kind_names[] = {"BYTE",  "XORWORD9", "ROTWORD9", "EVEN",    "ODD",     "WORD",
                                      "LONG",  "CRC16",    "ROTBYTE",  "ROTWORD", "ROTLONG", "CRC32"};

constexpr uint32_t block_max = 4096;

// Eight steps of the CRC over one byte, the 32-bit register kept whole.
// The tests of bit 15 depend only on bits 8-15 of the register and the
// byte, so the eight steps are one table lookup: the register shifted by 8
// (its bits 8-15 taken out) XOR the steps applied to those bits alone.
template <uint32_t poly>
constexpr uint32_t crc_steps(uint32_t acc) {
    for (int i = 0; i < 8; ++i) acc = (acc & 0x8000) ? (acc << 1) ^ poly : acc << 1;
    return acc;
}
template <uint32_t poly>
struct crc_table {
    uint32_t t[256] = {};
    constexpr crc_table() {
        for (uint32_t i = 0; i < 256; ++i) t[i] = crc_steps<poly>(i << 8);
    }
};
template <uint32_t poly>
inline constexpr crc_table<poly> crc_of{};

template <uint32_t poly>
uint32_t crc_byte(uint32_t acc, uint8_t b) {
    // Bits 8 to 15 are cleared because they have moved into the table index. From register 0, byte
    // 1 with polynomial 0x1021 gives 0x11021: bits above 15 are kept here, and the 16-bit caller
    // masks them to 0x1021.
    return ((acc & 0xFFFF00FFu) << 8) ^ crc_of<poly>.t[((acc >> 8) ^ b) & 0xFF];
}

// CRC16 eight bytes at a time. Its low 16 bits depend on nothing above
// them, and the register is linear in its input: after eight bytes it is
// the XOR of what each byte (the first two folded with the register) does
// when followed by zero bytes. slice[k][v]: byte v followed by k zeros.
struct crc16_slices {
    uint16_t slice[8][256] = {};
    constexpr crc16_slices() {
        for (uint32_t v = 0; v < 256; ++v) {
            uint32_t c = crc_of<0x1021>.t[v] & 0xFFFF;
            slice[0][v] = uint16_t(c);
            for (int k = 1; k < 8; ++k) {
                // One step with a zero byte in 16 bits, which turns the entry for k - 1 zeros into
                // the one for k.
                c = (((c & 0xFF) << 8) ^ crc_of<0x1021>.t[c >> 8]) & 0xFFFF;
                slice[k][v] = uint16_t(c);
            }
        }
    }
};
inline constexpr crc16_slices crc16_of{};

uint32_t crc16_block(uint32_t acc, const uint8_t* p, uint32_t length) {
    const auto& t = crc16_of.slice;
    uint32_t c = acc & 0xFFFF;
    uint32_t i = 0;
    // Eleven bytes take one pass here and three single steps below. The register must stay within
    // 16 bits, or c >> 8 would index past the 256 entries.
    for (; i + 8 <= length; i += 8)
        c = t[7][(c >> 8) ^ p[i]] ^ t[6][(c & 0xFF) ^ p[i + 1]] ^ t[5][p[i + 2]] ^ t[4][p[i + 3]] ^
            t[3][p[i + 4]] ^ t[2][p[i + 5]] ^ t[1][p[i + 6]] ^ t[0][p[i + 7]];
    for (; i < length; ++i) c = crc_byte<0x1021>(c, p[i]) & 0xFFFF;
    return c;
}

uint32_t word_at(const uint8_t* p, int order) { return order ? get_u16le(p) : get_u16be(p); }
uint32_t long_at(const uint8_t* p, int order) { return order ? get_u32le(p) : get_u32be(p); }

// Whole units: length is a multiple of the unit; offset is that of p.
uint32_t sum_units(int kind, int order, uint32_t acc, uint64_t offset, const uint8_t* p, uint32_t length) {
    switch (kind) {
    case sk_byte:
        for (uint32_t i = 0; i < length; ++i) acc += p[i];
        break;
    case sk_even:
    case sk_odd: {
        const uint32_t want = kind == sk_odd ? 1 : 0;
        // The offset counts bytes consumed by the run, not target addresses, so even and odd are
        // relative to the start of the range. At offset 5 the even sum begins with index 1, which
        // is byte 6.
        for (uint32_t i = uint32_t((offset + want) & 1); i < length; i += 2) acc += p[i];
        break;
    }
    case sk_word:
        for (uint32_t i = 0; i < length; i += 2) acc += word_at(p + i, order);
        break;
    case sk_long:
        for (uint32_t i = 0; i < length; i += 4) acc += long_at(p + i, order);
        break;
    case sk_xorword9:
        for (uint32_t i = 0; i < length; i += 2) acc ^= word_at(p + i, order);
        break;
    case sk_rotword9:
        for (uint32_t i = 0; i < length; i += 2) {
            // The shift is taken modulo 32 to keep it defined. The result is then rotated right by
            // its own low four bits: 0x1234 rotates by 4 to 0x4123. For a rotation of 0 the left
            // half lands above bit 15 and is masked away.
            const uint32_t t = ((acc + p[i]) << ((p[i + 1] + 8u) % 32u)) & 0xFFFF;
            const uint32_t s = t & 15;
            acc = ((t << (16 - s)) | (t >> s)) & 0xFFFF;
        }
        break;
    case sk_crc16: acc = crc16_block(acc, p, length); break;
    case sk_crc32:
        for (uint32_t i = 0; i < length; ++i) acc = crc_byte<0x8005>(acc, p[i]);
        break;
    case sk_rotbyte:
        for (uint32_t i = 0; i < length; ++i) {
            // Adds, then rotates left by one within 8 bits. A sum of 0x81 becomes 0x03, and a
            // carry into bit 8 is dropped by the mask. The word and long cases do the same at
            // their widths.
            const uint32_t s = acc + p[i];
            acc = (2 * s + ((s >> 7) & 1)) & 0xFF;
        }
        break;
    case sk_rotword:
        for (uint32_t i = 0; i < length; i += 2) {
            const uint32_t s = acc + word_at(p + i, order);
            acc = (2 * s + ((s >> 15) & 1)) & 0xFFFF;
        }
        break;
    case sk_rotlong:
        for (uint32_t i = 0; i < length; i += 4) {
            const uint32_t s = acc + long_at(p + i, order);
            acc = 2 * s + (s >> 31);
        }
        break;
    default: break;
    }
    return acc;
}

void take_kind(void* context, uint32_t v) { *static_cast<int*>(context) = int(v); }

}  // namespace

const char* sum_kind_name(int kind) {
    return kind >= 0 && kind < int(std::size(kind_names)) ? kind_names[kind] : "";
}

int sum_unit(int kind) {
    switch (kind) {
    case sk_word:
    case sk_xorword9:
    case sk_rotword9:
    case sk_rotword: return 2;
    case sk_long:
    case sk_rotlong: return 4;
    default: return 1;
    }
}

void sum_start(sum_run& run, int kind, int order) {
    run = sum_run{};
    run.kind = kind;
    run.order = order;
    // The seed of ones makes the XOR sum of a single word its complement: 0x1234 gives 0xEDCB.
    run.acc = kind == sk_xorword9 ? 0xFFFF : 0;
}

void sum_update(sum_run& run, const uint8_t* bytes, uint32_t length) {
    const uint32_t unit = uint32_t(sum_unit(run.kind));
    // A unit that the last block cut is completed first.
    while (run.partial_length && length) {
        run.partial[run.partial_length++] = *bytes++;
        --length;
        if (uint32_t(run.partial_length) == unit) {
            run.acc = sum_units(run.kind, run.order, run.acc, run.offset, run.partial, unit);
            run.offset += unit;
            run.partial_length = 0;
        }
    }
    const uint32_t whole = length / unit * unit;
    run.acc = sum_units(run.kind, run.order, run.acc, run.offset, bytes, whole);
    run.offset += whole;
    for (uint32_t i = whole; i < length; ++i) run.partial[run.partial_length++] = bytes[i];
}

uint32_t sum_finish(sum_run& run) {
    if (run.partial_length) {
        const int unit = sum_unit(run.kind);
        // A cut last unit is filled up with zeros. A single byte 0x12 in a word sum counts as
        // 0x1200 in big-endian order and 0x0012 in little-endian order. The partial length is
        // cleared afterwards, so a second call returns the same result.
        std::fill(run.partial + run.partial_length, run.partial + unit, 0);
        run.acc = sum_units(run.kind, run.order, run.acc, run.offset, run.partial, uint32_t(unit));
        run.offset += uint32_t(unit);
        run.partial_length = 0;
    }
    return (run.kind == sk_xorword9 || run.kind == sk_crc16) ? run.acc & 0xFFFF : run.acc;
}

uint32_t data_sum_range(debugger_state& d, const address_span& range, int kind) {
    sum_run run;
    sum_start(run, kind, target_byte_order(d));
    uint8_t block[block_max];
    uint64_t at = range.start.offset;
    // The end is held in 64 bits, so a range up to 0xFFFFFFFF ends the loop instead of wrapping to
    // 0.
    const uint64_t end = uint64_t(range.end.offset) + 1;
    while (at < end) {
        const uint32_t n = uint32_t(std::min<uint64_t>(block_max, end - at));
        address_value a = range.start;
        a.offset = uint32_t(at);
        range_read_or_raise(d, a, n, 0, block);
        sum_update(run, block, n);
        at += n;
        stop_on_user_break();
    }
    return sum_finish(run);
}

void data_sum_command(data_state& st, const cmd_call& call) {
    debugger_state& d = range_debugger(call);
    const std::vector<address_span> ranges = read_address_ranges(d);
    // The kind used when no option is given; take_kind overwrites it through the pointer, and the
    // last option stands.
    int kind = sk_xorword9;
    read_slash_options(sum_options, take_kind, &kind);
    if (args_end() == exec_preview || ranges.empty()) return;
    ui_set_busy();
    // Only the first range is summed, even when the argument holds several.
    const address_span& r = ranges.front();
    const uint32_t result = data_sum_range(d, r, kind);
    st.sum.kind = kind;
    st.sum.last = result;
    const std::string line = std::string(sum_kind_name(kind)) + ": " + range_text(d, r.start, r.end) + " = " +
                             hex_digits(result, 8) + " (" + std::to_string(result) + ")";
    msg_show_notice(line.c_str());
}

void fn_data_sum(const data_state& st, expr_value* r) { r->i = int64_t(st.sum.last); }

const expr_function_record* data_state_function_rows(expr_function_handler sum, expr_function_handler rom_size,
                                                     const expr_function_record* rest) {
    // The rows are static because the returned pointer is used after the call. The five empty rows
    // in front must agree with function_rows_fixed, which is where the handlers are filled in
    // below. A later call changes the same rows.
    static expr_function_record rows[] = {
        {}, {}, {}, {}, {},
        {0, "D.SUM", nullptr, ty_hex, 0, 0, {}},
        {0, "DATA.SUM", nullptr, ty_hex, 0, 0, {}},
        {0, "MAP.ROMSIZE", nullptr, ty_integer, 0, 0, {}},
        {},
    };
    function_rows_chain(rows, std::size(rows), rest);
    rows[function_rows_fixed].handler = sum;
    rows[function_rows_fixed + 1].handler = sum;
    rows[function_rows_fixed + 2].handler = rom_size;
    return rows;
}

}  // namespace ksx
