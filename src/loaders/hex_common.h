// Pieces shared by the text image formats: the character reader with one
// character of look-ahead, hexadecimal digits and fields, the time slice,
// the gathering of consecutive records into one target write, the symbol
// records of the S-record and TekHex readers, and the output of fields.
#pragma once
#include <cstdint>
#include <string>

#include "loaders/load_job.h"

namespace ksx {

inline constexpr int hex_eof = -1;
inline constexpr int hex_ctrl_z = 0x1A;
// The block limit of the text readers: the job's block size, at most this.
inline constexpr uint32_t hex_block_max = 4098;

// The next character of the file (the one put back first), hex_eof at its end.
int hex_get(load_job& job);
void hex_unget(load_job& job, int c);
// The next character that must be there: the end of the file raises the
// file layer's end-of-file error.
int hex_need(load_job& job);
// Skips to the line feed (consumed); false when the file ended first, or
// a Ctrl-Z was met when `ctrl_z_ends` is set.
bool hex_skip_line(load_job& job, bool ctrl_z_ends);

// The value of a hexadecimal digit; -1 for any other character. Lower
// case is a digit only when `lower` is set.
int hex_digit(int c, bool lower);
// `count` digits as one number ("#load_wrongchar" for a non-digit, the
// end-of-file error at the end of the file).
uint32_t hex_read_digits(load_job& job, int count, bool lower);

// The end of this call's time slice, and whether it has passed.
uint32_t hex_deadline(const load_job& job);
bool hex_past(const load_job& job, uint32_t deadline);
// The first read call: progress measured by the file position.
void hex_start_progress(load_job& job);
void hex_note_progress(load_job& job);
uint32_t hex_block_limit(const load_job& job);

// Block gathering: makes room for a record of n bytes at `address`: the
// gathered bytes are written first when they cannot take it (full, not
// contiguous, below the block, or `flush` set), and an empty block starts
// at the address. `base` is added to the block's address when it is
// written.
void hex_block_prepare(load_job& job, uint32_t address, uint32_t n, bool flush, uint64_t base);
// Writes the gathered bytes at base + block start in the load address's
// class, clipped to the load range (or offset by the load address).
void hex_block_flush(load_job& job, uint64_t base);

// Whether the load address's class counts 4-byte words.
bool hex_word_addressed(const load_job& job);

// The "Global" module of the program being built (made on first use);
// null when no program is being built.
symdb_module* hex_global_module(load_job& job);
// A new module with an empty range; its predecessor's range merged into
// the program's.
symdb_module* hex_open_module(load_job& job, const std::string& name);
// Merges the current module's range into the program's.
void hex_close_module(load_job& job);
// A label of size 0 in the module (or in "Global"), widening the module's range.
void hex_add_label(load_job& job, symdb_module* module, const std::string& name, uint32_t address,
                   uint32_t access_class);

// The sum of the four bytes of v (record checksums count address bytes).
constexpr uint32_t hex_byte_sum(uint32_t v) { return (v & 0xFF) + (v >> 8 & 0xFF) + (v >> 16 & 0xFF) + (v >> 24); }
// Reads n data bytes onto the end of the gathered block and then the
// record's checksum byte; `sum` holds what the record's head added up to.
// A sum other than 0xFF is warned about.
void hex_read_data_bytes(load_job& job, uint32_t n, uint32_t sum);

// Output: n upper-case hexadecimal digits of v appended to the text.
void hex_put_digits(std::string& out, uint64_t v, int n);
void hex_write_text(load_job& job, const std::string& text);
// One line with the host's line end (the file is in text mode).
void hex_write_line(load_job& job, const std::string& text);

}  // namespace ksx
