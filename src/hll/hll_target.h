// Target memory and registers on behalf of HLL values. Reads that fail with
// bus error, acknowledge error, no memory or value-not-valid come back as
// codes so that a value can show itself as unreadable; every other failure
// raises the debugger's message key through the evaluator. Value writes go
// in pieces of at most 128 bytes, fills and moves in pieces of at most
// 4096 bytes.
//
// Register numbers as values use them: 0-63 words of the register file,
// 64-95 floating-point registers, 96-127 AltiVec registers, 128-159 the
// 64-bit SPE registers, 256-65535 single bits (bits 0-7 the word, bits 8-15
// the bit number plus 1, bit 0 the least significant); read directly, a
// number with bit 0x20000000 is a pair of words (bits 0-7 the low half,
// bits 8-15 the high half). In a value, numbers from 0x10000000 on are
// register lists as the loaders pack them: 0x20000000 two, 0x40000000
// three, 0x80000000 four register words in bytes 0-3, first piece first.
#pragma once
#include <cstdint>

#include "hll/hll_value.h"

namespace ksx {

struct register_file;
struct symdb_type;

inline constexpr int hll_write_piece = 128;
inline constexpr int hll_move_piece = 4096;

enum hll_register_number : int32_t {
    hll_reg_fpr0 = 64,
    hll_reg_vr0 = 96,
    hll_reg_spe0 = 128,
    hll_reg_spe_end = 160,
    hll_reg_bit_first = 256,
    hll_reg_bit_end = 65536,
    hll_reg_pair = 0x20000000,
};

// The register file the evaluator reads registers of: the debugger's,
// read from the target first when it is not valid (raises when it cannot).
register_file& hll_current_registers(hll_state& h);
// The debugger's data access class and its target-little-endian flag.
uint32_t hll_data_class(hll_state& h);
bool hll_target_little_endian(const hll_state& h);

// Raises why a value's bytes could not be read: the emulator error of its
// fetch status ("#hll_notavail" when it has none).
[[noreturn]] void hll_raise_value_status(hll_state& h, const hll_value* v);

// --- memory --------------------------------------------------------------------
// 0, or 16/17/22/37 when the read failed that way (other failures raise).
int hll_target_read(hll_state& h, uint32_t offset, uint32_t access_class, uint8_t* buffer, uint32_t length,
                    int width);
void hll_target_read_checked(hll_state& h, uint32_t offset, uint32_t access_class, uint8_t* buffer,
                             uint32_t length);
void hll_target_write(hll_state& h, uint32_t offset, uint32_t access_class, const uint8_t* data, uint32_t length);
void hll_value_write_to_target(hll_state& h, hll_value* v, uint32_t offset, uint32_t access_class, int32_t length);
void hll_fill_target(hll_state& h, hll_value* v, uint32_t offset, uint32_t access_class, int32_t element_length,
                     int32_t total_length);
void hll_copy_target(hll_state& h, uint32_t destination, uint32_t destination_class, uint32_t source,
                     uint32_t source_class, uint32_t length);

// --- registers -----------------------------------------------------------------
// 1 read, 37 not valid.
int hll_register_read(hll_state& h, const register_file& rf, const register_file* validity, int32_t number,
                      uint8_t* destination, int length);
void hll_register_copy_out(hll_state& h, const register_file& rf, int32_t number, uint8_t* destination, int length);
void hll_register_write(hll_state& h, int32_t number, const uint8_t* source, int length);
void hll_register_write_word(hll_state& h, uint32_t value);
void hll_value_write_registers(hll_state& h, hll_value* source, hll_value* destination, int32_t length);
// The pieces of a packed register list (0 when the number is not one).
int hll_register_list_pieces(int32_t number, int32_t pieces[4]);
// A register list kept in the symbol database (pieces of any size in
// registers, in frame memory or unknown).
bool hll_register_list_stored(int32_t number);
// Bytes [from, from + count) of a stored list's value, read piece by piece
// from the frame's registers and memory into `out`: how many bytes from
// `from` on could be read (the read stops at a piece nothing is known of
// or that cannot be read).
int hll_register_pieces_read(hll_state& h, const register_file& rf, const register_file* validity, int32_t number,
                             int32_t from, int32_t count, uint8_t* out);
// 0 when the type is larger than a register, else 1; on a big-endian
// target a small value moves to the register's low-order bytes.
int hll_register_value_offset(hll_state& h, const symdb_type* type, hll_address* address);

}  // namespace ksx
