// The 16 × 16 bitmaps that menu, tool-bar and dialog files hold as text,
// found, read and written back in their three encodings: NATIVE (a colour
// letter per cell), RLE (letters with repeat counts) and SIGNATURE (a
// bit-packed form in 6-bit characters after "=").
//
// A bitmap appears as a block ("[" line, one line per row, "]" line), as an
// inline text ("[ and the rows separated by commas up to "]") or encoded
// ("[= and the SIGNATURE text up to "]"). Entries are numbered from 1 in
// file order. Everything here works on the text in memory and never fails:
// text that is no bitmap is skipped, and cells beyond 16 columns or rows
// are ignored.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ksx {

constexpr int bitmap_side = 16;
using bitmap_grid = std::array<char, bitmap_side * bitmap_side>;

enum bitmap_encoding : int { bitmap_native = 0, bitmap_rle = 1, bitmap_signature = 2 };

// Whether a character is one of the editor's colour letters (blank, '@',
// 's', 'S' and the 16 colours).
bool bitmap_is_colour(char c);

// One bitmap of a text: for the block form the start of its first row line
// and the start of its closing line; for the inline forms the position just
// after "[" and the position of "]".
struct bitmap_entry {
    size_t start = 0, end = 0;
    bool block = false;
    bitmap_encoding encoding = bitmap_native;  // as found: SIGNATURE, RLE when a count occurred
    bitmap_grid cells{};
};

std::vector<bitmap_entry> bitmap_find_entries(const std::string& text);

// The cells of a row text from the left (missing cells stay as they are);
// returns whether a repeat count occurred.
bool bitmap_read_row(const char* text, size_t n, char* row);

// SIGNATURE text (after "="): the grid it gives (blanks where it holds
// nothing).
bitmap_grid bitmap_signature_decode(const std::string& text);
// The SIGNATURE text of a grid, without the "="; empty for an all-blank
// grid.
std::string bitmap_signature_encode(const bitmap_grid& cells);

// The text that replaces an entry between its start and end.
std::string bitmap_entry_text(const bitmap_grid& cells, bitmap_encoding encoding, bool block);

// Rotations by one cell.
void bitmap_rotate(bitmap_grid& cells, int dx, int dy);

bitmap_grid bitmap_blank();

}  // namespace ksx
