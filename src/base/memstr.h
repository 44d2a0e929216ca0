// Memory and string primitives on counted byte ranges: fills, copies that
// stop at a character, the changed tail of a line, folded comparison and
// character search. They return counts and indexes rather than pointers and
// never need a NUL-terminated range unless they say so.
#pragma once
#include <cstddef>
#include <cstdint>

namespace ksx {

// Stores the value n times (16-bit words two at a time as one 32-bit store).
void buf_fill16(uint16_t* dst, uint16_t value, size_t n);
void buf_fill32(uint32_t* dst, uint32_t value, size_t n);  // cell runs
void buf_fill_pointers(void** dst, void* value, size_t n);

// Copies until the stop character or n bytes; the stop character is not
// copied and nothing is terminated. Returns the number of bytes copied.
size_t buf_copy_until_char(char* dst, const char* src, size_t n, char stop);
// Copies at most n characters of a NUL-terminated text, without the NUL.
size_t text_copy_n_no_nul(char* dst, const char* src, size_t n);
// 0 when the n bytes are equal, else n minus the index of the first
// difference (the length of the changed tail).
size_t buf_diff_tail(const void* a, const void* b, size_t n);
// Compares two NUL-terminated texts through a 256-byte folding table:
// 0 when equal after folding, else folded(a) - folded(b) at the first
// difference. Sets text_exact_match() to whether the texts are identical.
int text_compare_folded(const char* a, const char* b, const uint8_t fold[256]);
bool text_exact_match();
// Index of the first byte equal to c within n bytes, or -1.
long buf_index_of(const char* range, char c, size_t n);
// Index of the last byte equal to c before position pos, or -1.
long buf_last_index_of(const char* range, char c, size_t pos);

// A folding table that maps lower-case ASCII letters to upper case.
const uint8_t* fold_table_upper();

void memstr_reset();

}  // namespace ksx
