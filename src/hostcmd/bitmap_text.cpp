// Bitmap texts: finding the entries of a file, reading rows, the run
// coding and the SIGNATURE bit stream.
#include "hostcmd/bitmap_text.h"

#include <algorithm>
#include <cstring>

namespace ksx {
namespace bmtext {

// Only membership counts here: bitmap_is_colour searches this string, so the order of the letters
// changes nothing in the file forms.
constexpr char colour_letters[] = "XrgycbmxwRGYBMCW @sS";  // the editor's 16 colours, then the system ones

// The SIGNATURE character of a 6-bit value and back; a character below
// '0' (and any other that is not of the set) reads as 63.
char sig_char(unsigned v) {
    // The ranges join without gaps: 0-9 digits, 10 '@', 11-36 capitals, 37-62 small letters, 63
    // '$'. sig_value has no case for '$' because its fallback already gives 63.
    if (v < 10) return char('0' + v);
    if (v == 10) return '@';
    if (v < 37) return char('A' + (v - 11));
    if (v < 63) return char('a' + (v - 37));
    return '$';
}
unsigned sig_value(char c) {
    if (c >= '0' && c <= '9') return unsigned(c - '0');
    if (c == '@') return 10;
    if (c >= 'A' && c <= 'Z') return unsigned(c - 'A' + 11);
    if (c >= 'a' && c <= 'z') return unsigned(c - 'a' + 37);
    return 63;
}

// Reads the stream that bit_writer makes, lowest bit of each character first: '3' (value 3) yields
// 1, 1, 0, 0, 0, 0. It keeps a reference, so the text must outlive the reader.
struct bit_reader {
    const std::string& text;
    size_t bit = 0;
    // Bits past the end read as 0.
    unsigned read(int n) {
        unsigned v = 0;
        for (int i = 0; i < n; ++i, ++bit) {
            const size_t c = bit / 6;
            const unsigned b = c < text.size() ? (sig_value(text[c]) >> (bit % 6)) & 1 : 0;
            v |= b << i;
        }
        return v;
    }
};

// Holds one bit per element, so that two codings can be compared by their exact length and one
// appended to another without regard to character borders; text() packs them only at the end.
struct bit_writer {
    std::vector<uint8_t> bits;
    void put(unsigned v, int n) {
        for (int i = 0; i < n; ++i) bits.push_back(uint8_t((v >> i) & 1));
    }
    std::string text() const {
        std::string t;
        for (size_t i = 0; i < bits.size(); i += 6) {
            unsigned v = 0;
            // A last group of fewer than six bits leaves the upper bits 0, which agrees with the
            // reader's zeros past the end.
            for (size_t k = 0; k < 6 && i + k < bits.size(); ++k) v |= unsigned(bits[i + k]) << k;
            t += sig_char(v);
        }
        return t;
    }
};

using plane = std::array<uint16_t, bitmap_side>;  // bit k of row r: cell (k, r)

// Swaps rows and columns. Doing it twice gives the plane back, so the decoder undoes a turned
// plane with the same function.
plane turned(const plane& p) {
    plane t{};
    for (int r = 0; r < bitmap_side; ++r)
        for (int k = 0; k < bitmap_side; ++k)
            if (p[size_t(r)] >> k & 1) t[size_t(k)] |= uint16_t(1u << r);
    return t;
}

// Writes the smallest rectangle that holds all set bits, then its rows from top to bottom.
// bitmap_signature_decode reads the fields in exactly this order, so the two must change together.
void encode_plane(const plane& p, bit_writer& w) {
    int r0 = bitmap_side, r1 = -1, c0 = bitmap_side, c1 = -1;
    for (int r = 0; r < bitmap_side; ++r)
        for (int k = 0; k < bitmap_side; ++k)
            if (p[size_t(r)] >> k & 1) {
                r0 = std::min(r0, r), r1 = std::max(r1, r);
                c0 = std::min(c0, k), c1 = std::max(c1, k);
            }
    // Without this the sizes below would come out negative. The plane then costs 18 bits: four
    // fields of 4, a row flag and one 0 bit.
    if (r1 < 0) r0 = r1 = c0 = c1 = 0;  // an empty plane: one cleared cell
    const int width = c1 - c0 + 1, height = r1 - r0 + 1;
    w.put(unsigned(width - 1), 4);
    // A full width leaves 0 as the only possible offset, so none is written; the decoder makes the
    // same test on the width it has just read. The height follows the same rule.
    if (width != bitmap_side) w.put(unsigned(c0), 4);
    w.put(unsigned(height - 1), 4);
    if (height != bitmap_side) w.put(unsigned(r0), 4);
    // The row's bits inside the rectangle, moved down so that column c0 is bit 0. The mask is
    // computed in unsigned, so a width of 16 still fits.
    const auto bits_of = [&](int r) { return unsigned(p[size_t(r)] >> c0) & ((1u << width) - 1); };
    for (int r = r0; r <= r1; ++r) {
        int same = -1;
        // Searches upwards from the row above, so a repeat of that row is found first and gets the
        // short two-bit form below.
        for (int j = r - 1; j >= r0; --j)
            if (bits_of(j) == bits_of(r)) {
                same = j;
                break;
            }
        if (same < 0) {
            w.put(0, 1);
            w.put(bits_of(r), width);
        } else if (same == r - 1) {
            w.put(1, 1);
            w.put(0, 1);
        } else {
            // Two set bits announce a reference to an earlier row, given by its number in the
            // whole plane and not counted from r0.
            w.put(1, 1);
            w.put(1, 1);
            w.put(unsigned(same), 4);
        }
    }
}

// The shorter of the plane as is and turned (as is when equally long).
void encode_plane_best(const plane& p, bit_writer& w) {
    bit_writer a, b;
    encode_plane(p, a);
    encode_plane(turned(p), b);
    const bool turn = b.bits.size() < a.bits.size();
    w.put(turn ? 1 : 0, 1);
    const bit_writer& best = turn ? b : a;
    w.bits.insert(w.bits.end(), best.bits.begin(), best.bits.end());
}

// Splits each cell's palette index into bits and writes one plane per bit, lowest first. Three
// letters need two planes (bits 1 and 2), five need three, and a single letter none.
void encode_planes(const bitmap_grid& cells, const std::string& palette, bit_writer& w) {
    const size_t n = palette.size();
    for (unsigned bit = 1; bit < n; bit <<= 1) {
        plane p{};
        for (int i = 0; i < bitmap_side * bitmap_side; ++i) {
            const size_t index = palette.find(cells[size_t(i)]);
            if (index != std::string::npos && (index & bit)) p[size_t(i / bitmap_side)] |= uint16_t(1u << (i % bitmap_side));
        }
        encode_plane_best(p, w);
    }
}

// Palettes of more letters than this take their sorted order only: the
// search over every order grows with the factorial of their number.
constexpr size_t palette_search_max = 6;

}  // namespace bmtext

using namespace bmtext;

// The test for 0 is needed because strchr also finds the string's terminator. The blank counts as
// a colour.
bool bitmap_is_colour(char c) { return c != 0 && std::strchr(colour_letters, c) != nullptr; }

bitmap_grid bitmap_blank() {
    bitmap_grid g;
    g.fill(' ');
    return g;
}

// Reads letters with optional counts before them: "3r2 g" gives rrr, two blanks and g. Cells after
// the last letter keep what they held, so the caller fills the row with blanks first; letters
// beyond the 16th are dropped. The result tells whether a count was applied to a letter.
bool bitmap_read_row(const char* text, size_t n, char* row) {
    bool counted = false;
    long count = 0;
    bool have_count = false;
    int column = 0;
    for (size_t i = 0; i < n; ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9') {
            // Further digits are ignored once the count reaches 1000, so it stays at 9999 or below
            // and a long digit string cannot overflow it.
            if (count < 1000) count = count * 10 + (c - '0');
            have_count = true;
            continue;
        }
        if (bitmap_is_colour(c)) {
            long k = have_count ? (count == 0 ? 1 : count) : 1;
            counted = counted || have_count;
            for (; k > 0 && column < bitmap_side; --k) row[column++] = c;
        }
        // Any character that is not a digit ends the count, even one that is no colour: in "3?r"
        // the 3 is lost and one r is written.
        count = 0;
        have_count = false;
    }
    return counted;
}

bitmap_grid bitmap_signature_decode(const std::string& text) {
    bitmap_grid g = bitmap_blank();
    bit_reader r{text};
    std::string palette = " @";
    // A first bit of 0 means the palette " @"; a 1 is followed by the number of letters in 5 bits
    // and each letter in 7.
    if (r.read(1)) {
        const unsigned n = r.read(5);
        palette.clear();
        for (unsigned i = 0; i < n; ++i) palette += char(r.read(7));
    }
    std::array<unsigned, bitmap_side * bitmap_side> index{};
    // The number of planes is not stored: it follows from the palette size, by the same loop as in
    // encode_planes.
    for (unsigned bit = 1; bit < palette.size(); bit <<= 1) {
        const bool turn = r.read(1) != 0;
        const int width = int(r.read(4)) + 1;
        const int c0 = width != bitmap_side ? int(r.read(4)) : 0;
        const int height = int(r.read(4)) + 1;
        const int r0 = height != bitmap_side ? int(r.read(4)) : 0;
        plane p{};
        for (int row = r0; row < r0 + height; ++row) {
            unsigned bits = 0;
            if (r.read(1) == 0) {
                bits = r.read(width);
            } else {
                const int from = r.read(1) ? int(r.read(4)) : row - 1;
                // A damaged text can name row -1 (a repeat in row 0) or a row past the last; such
                // a row stays empty instead of being read outside the plane.
                if (from >= 0 && from < bitmap_side) bits = unsigned(p[size_t(from)] >> c0) & ((1u << width) - 1);
            }
            // Rows below the grid are still read, to keep the stream in step, but not stored; bits
            // beyond the right edge are masked off.
            if (row < bitmap_side) p[size_t(row)] = uint16_t((bits << c0) & 0xFFFF);
        }
        // Rectangle and row references belong to the turned plane, so it is turned back only when
        // complete.
        if (turn) p = turned(p);
        for (int i = 0; i < bitmap_side * bitmap_side; ++i)
            if (p[size_t(i / bitmap_side)] >> (i % bitmap_side) & 1) index[size_t(i)] |= bit;
    }
    // With a palette size that is no power of two the planes can form an index without a letter,
    // such as 3 with three letters; it becomes blank, as does a palette letter that is no colour.
    for (size_t i = 0; i < index.size(); ++i)
        g[i] = index[i] < palette.size() && bitmap_is_colour(palette[index[i]]) ? palette[index[i]] : ' ';
    return g;
}

std::string bitmap_signature_encode(const bitmap_grid& cells) {
    std::string letters(cells.begin(), cells.end());
    std::sort(letters.begin(), letters.end());
    // Leaves each letter once, in ascending order, which next_permutation needs as its start to
    // pass through every order.
    letters.erase(std::unique(letters.begin(), letters.end()), letters.end());
    bit_writer w;
    if (letters == " ") return {};
    if (letters.size() == 1) {
        // One colour that is not blank: a palette of that letter alone
        // (no planes) restores it.
        w.put(1, 1);
        w.put(1, 5);
        w.put(unsigned(uint8_t(letters[0])), 7);
        return w.text();
    }
    // The default palette costs a single bit, against 20 for writing these two letters out (1 + 5
    // + 2 * 7).
    if (letters == " @") {
        w.put(0, 1);
        encode_planes(cells, letters, w);
        return w.text();
    }
    std::string order = letters, best;
    size_t best_bits = SIZE_MAX;
    // The order of the palette decides which bits each letter sets, and so how well the planes
    // compress. The palette itself is equally long in every order, so only the planes are
    // compared; six letters mean 720 trials.
    do {
        bit_writer trial;
        encode_planes(cells, order, trial);
        if (trial.bits.size() < best_bits) {
            best_bits = trial.bits.size();
            best = order;
        }
    } while (letters.size() <= palette_search_max && std::next_permutation(order.begin(), order.end()));
    w.put(1, 1);
    w.put(unsigned(best.size()), 5);
    for (char c : best) w.put(unsigned(uint8_t(c)), 7);
    encode_planes(cells, best, w);
    return w.text();
}

namespace bmtext {

// A row with its trailing blanks cut, runs coded for RLE.
std::string row_text(const bitmap_grid& cells, int r, bool rle) {
    std::string row(cells.begin() + r * bitmap_side, cells.begin() + (r + 1) * bitmap_side);
    while (!row.empty() && row.back() == ' ') row.pop_back();
    if (!rle) return row;
    std::string t;
    for (size_t i = 0; i < row.size();) {
        size_t j = i + 1;
        while (j < row.size() && row[j] == row[i]) ++j;
        const size_t n = j - i;
        // A count is written from two equal letters on: "rrr  g" becomes "3r2 g".
        if (n >= 2) t += std::to_string(n);
        t += row[i];
        i = j;
    }
    return t;
}

// The number of rows written: trailing blank rows are left out.
int rows_used(const bitmap_grid& cells) {
    int n = bitmap_side;
    while (n > 0 && row_text(cells, n - 1, false).empty()) --n;
    return n;
}

}  // namespace bmtext

// Returns only what goes between the entry's start and end; brackets and quotes stay in the file.
// A blank bitmap gives an empty text in every form.
std::string bitmap_entry_text(const bitmap_grid& cells, bitmap_encoding encoding, bool block) {
    const bool rle = encoding == bitmap_rle;
    const int rows = rows_used(cells);
    std::string t;
    if (block) {
        // The block form has no SIGNATURE: its rows are letters.
        for (int r = 0; r < rows; ++r) t += row_text(cells, r, rle) + "\n";
        return t;
    }
    if (encoding == bitmap_signature) {
        const std::string sig = bitmap_signature_encode(cells);
        return sig.empty() ? std::string() : "=" + sig;
    }
    for (int r = 0; r < rows; ++r) {
        // Blank rows between used ones leave adjacent commas, as in "r,,g", so the later rows keep
        // their places.
        if (r) t += ',';
        t += row_text(cells, r, rle);
    }
    return t;
}

std::vector<bitmap_entry> bitmap_find_entries(const std::string& text) {
    std::vector<bitmap_entry> out;
    size_t pos = 0;
    // Points into the last element of out. It stays valid because nothing is pushed while a block
    // is open.
    bitmap_entry* open_block = nullptr;
    int block_row = 0;
    while (pos < text.size()) {
        size_t eol = text.find('\n', pos);
        if (eol == std::string::npos) eol = text.size();
        const size_t first = text.find_first_not_of(" \t", pos);
        // The search for the first character can run on into later lines, so an empty line is
        // recognised by its result lying at or after eol.
        const char lead = first < eol ? text[first] : '\0';
        if (open_block) {
            if (lead == ']') {
                open_block->end = pos;
                open_block = nullptr;
            } else {
                size_t n = eol - pos;
                if (n && text[pos + n - 1] == '\r') --n;
                if (block_row < bitmap_side &&
                    bitmap_read_row(text.data() + pos, n, open_block->cells.data() + block_row * bitmap_side))
                    open_block->encoding = bitmap_rle;
                // Lines past the 16th are counted but not read; they still belong to the block's
                // range and are replaced when it is written back.
                ++block_row;
            }
        } else if (lead == '[') {
            bitmap_entry e;
            e.block = true;
            e.cells = bitmap_blank();
            // The range runs from the line after the '[' to the start of the line with the ']', so
            // both marker lines survive a replacement.
            e.start = eol < text.size() ? eol + 1 : eol;
            out.push_back(e);
            open_block = &out.back();
            block_row = 0;
        } else {
            // Inline forms anywhere in the line.
            for (size_t q = text.find("\"[", pos); q != std::string::npos && q < eol; q = text.find("\"[", q + 1)) {
                const size_t start = q + 2;
                const size_t close = text.find(']', start);
                // The bracket must close on the same line; otherwise the search goes on behind
                // this opening.
                if (close == std::string::npos || close > eol) continue;
                bitmap_entry e;
                e.start = start;
                e.end = close;
                e.cells = bitmap_blank();
                if (start < close && text[start] == '=') {
                    e.encoding = bitmap_signature;
                    e.cells = bitmap_signature_decode(text.substr(start + 1, close - start - 1));
                } else {
                    bool ok = true;
                    for (size_t i = start; i < close && ok; ++i)
                        ok = bitmap_is_colour(text[i]) || (text[i] >= '0' && text[i] <= '9') || text[i] == ',';
                    // Other quoted brackets, such as the label "[:left]", contain characters that
                    // no row can have and are passed over.
                    if (!ok) continue;
                    int row = 0;
                    size_t from = start;
                    // The comparison includes close so that an empty last row, as after the comma
                    // in "r,", is still handled; the step past close then ends the loop.
                    while (from <= close && row < bitmap_side) {
                        size_t comma = text.find(',', from);
                        if (comma == std::string::npos || comma > close) comma = close;
                        if (bitmap_read_row(text.data() + from, comma - from, e.cells.data() + row * bitmap_side))
                            e.encoding = bitmap_rle;
                        ++row;
                        from = comma + 1;
                    }
                }
                out.push_back(e);
                q = close;
            }
        }
        pos = eol + 1;
    }
    // A block that never closes is no entry.
    if (open_block) out.pop_back();
    return out;
}

void bitmap_rotate(bitmap_grid& cells, int dx, int dy) {
    // The copy is needed because cells are overwritten while others still have to be read. Adding
    // bitmap_side keeps the remainder from going negative for shifts down to -16: column 0 with dx
    // -1 goes to 15.
    const bitmap_grid old = cells;
    for (int r = 0; r < bitmap_side; ++r)
        for (int c = 0; c < bitmap_side; ++c)
            cells[size_t(((r + dy + bitmap_side) % bitmap_side) * bitmap_side + (c + dx + bitmap_side) % bitmap_side)] =
                old[size_t(r * bitmap_side + c)];
}

}  // namespace ksx
