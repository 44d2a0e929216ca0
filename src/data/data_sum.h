// Data.SUM: one of twelve checksums over a range of target memory, read in
// blocks of at most 4,096 bytes with one accumulator; the result goes to
// the message line and stays for the functions D.SUM() and DATA.SUM().
//
// Words and longs are taken in the target's byte order, from the range
// start; a last unit that the range cuts is padded with zero bytes.
// "CRC32" is a 16-bit CRC with the polynomial 0x8005 whose 32-bit register
// keeps the bits shifted out above bit 15 (scripts compare it with stored
// values, so it keeps its name and algorithm).
#pragma once
#include <cstdint>

#include "core/command_table.h"
#include "data/range_access.h"
#include "expr/functions.h"

namespace ksx {

struct data_state;
struct debugger_state;

enum sum_kind : int {
    sk_byte = 0,
    sk_xorword9 = 1,
    sk_rotword9 = 2,
    sk_even = 3,
    sk_odd = 4,
    sk_word = 5,
    sk_long = 6,
    sk_crc16 = 7,
    sk_rotbyte = 8,
    sk_rotword = 9,
    sk_rotlong = 10,
    sk_crc32 = 11,
};

// What Data.SUM keeps: the kind of the last command and its result.
struct sum_state {
    int kind = sk_xorword9;
    uint32_t last = 0;
};

// A running checksum: the accumulator, the unit size and the bytes of a
// unit that a block boundary cut (a block of odd length).
struct sum_run {
    int kind = sk_xorword9;
    int order = 0;  // 0 big-endian, 1 little-endian
    uint32_t acc = 0;
    uint64_t offset = 0;  // bytes taken so far (even and odd offsets)
    uint8_t partial[4] = {};
    int partial_length = 0;
};

// The report name of a kind ("BYTE", "XORWORD9", ...).
const char* sum_kind_name(int kind);
int sum_unit(int kind);
void sum_start(sum_run& run, int kind, int order);
void sum_update(sum_run& run, const uint8_t* bytes, uint32_t length);
// Pads a cut last unit with zeros; the result (16 bits for XORWORD9 and
// CRC16).
uint32_t sum_finish(sum_run& run);

// Reads the range in blocks of at most 4,096 bytes and returns the sum.
uint32_t data_sum_range(debugger_state& d, const address_span& range, int kind);

void data_sum_command(data_state& st, const cmd_call& call);

// D.SUM() and DATA.SUM(): the last result.
void fn_data_sum(const data_state& st, expr_value* r);
// The rows of D.SUM, DATA.SUM and MAP.ROMSIZE with the handlers bound to
// the system's state; the table keeps the fixed positions of a device
// table (copied from `rest`) and continues with the rest of `rest`.
const expr_function_record* data_state_function_rows(expr_function_handler sum, expr_function_handler rom_size,
                                                     const expr_function_record* rest);

}  // namespace ksx
