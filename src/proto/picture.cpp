/*
 * Turns text descriptions of pictures into colour numbers or a mask, and expands a packed text
 * into the row form. Both row functions go through walk_rows, which handles repeat counts and
 * clipping, so their callbacks can index without checks. icon_unpack reads its input as a bit
 * stream and writes rows ended by commas, the form walk_rows reads.
 */
#include "proto/picture.h"

#include <cctype>
#include <vector>

namespace ksx::proto {

uint8_t picture_colour_of(char c, bool window_icon) {
    switch (c) {
        case '@': case 'X': return 0;
        case 'r': return 1;
        case 'g': return 2;
        case 'y': return 3;
        case 'b': return 4;
        case 'm': return 5;
        case 'c': return 6;
        case 'w': return 7;
        case 's': case 'x': return 8;
        case 'R': return 9;
        case 'G': return 10;
        case 'Y': return 11;
        case 'B': return 12;
        case 'M': return 13;
        case 'C': return 14;
        case 'S': case 'W': return 15;
        // A space lands here too, so gaps in a picture become colour 0 in a window icon and
        // background otherwise.
        default: return window_icon ? 0 : picture_background;
    }
}

namespace {

// Walks the rows: calls put(column, row, character) for every pixel
// inside the picture.
template <class Put>
void walk_rows(const std::string& text, int column, int row, Put put) {
    int x = column, y = row, count = 0;
    for (char c : text) {
        if (c == ']') break;
        if (c == '\n' || c == ',') {
            ++y;
            x = column;
            count = 0;
            continue;
        }
        // Digits are a repeat count for the next character: "3r2 b" gives three r, two spaces and
        // one b. The cap keeps a long run of digits from overflowing, and a count of 0 still draws
        // one pixel.
        if (c >= '0' && c <= '9') {
            count = count * 10 + (c - '0');
            if (count > 1000) count = 1000;
            continue;
        }
        const int n = count ? count : 1;
        count = 0;
        // x advances outside the picture as well, so clipped pixels keep their place: "4r" from
        // column -2 draws columns 0 and 1.
        for (int i = 0; i < n; ++i, ++x)
            if (x >= 0 && x < picture_size && y >= 0 && y < picture_size) put(x, y, c);
    }
}

// The bits of a packed text, least significant first from each symbol.
struct bit_reader {
    std::vector<uint8_t> symbols;
    size_t bit = 0;
    explicit bit_reader(const std::string& text) {
        for (char c : text) {
            if (c == ']') break;
            // Characters outside the alphabet count as 63, all six bits set.
            uint8_t v = 63;
            if (c >= '0' && c <= '9') v = uint8_t(c - '0');
            else if (c == '@') v = 10;
            else if (c >= 'A' && c <= 'Z') v = uint8_t(11 + c - 'A');
            else if (c >= 'a' && c <= 'z') v = uint8_t(37 + c - 'a');
            symbols.push_back(v);
        }
    }
    // Bits past the end read as 0.
    uint32_t take(int n) {
        // Values may straddle symbols. For "5A" the symbols are 5 and 11: the first take(4) gives
        // 5, and the second joins the two top bits of 5 with the two low bits of 11 to give 12.
        uint32_t v = 0;
        for (int i = 0; i < n; ++i, ++bit) {
            const size_t s = bit / 6;
            if (s < symbols.size() && (symbols[s] >> (bit % 6) & 1)) v |= 1u << i;
        }
        return v;
    }
};

}  // namespace

void icon_draw_rows(picture& p, const std::string& text, int column, int row, bool window_icon) {
    p.fill(window_icon ? 0 : picture_background);
    walk_rows(text, column, row, [&](int x, int y, char c) { p[size_t(y * picture_size + x)] = picture_colour_of(c, window_icon); });
}

std::array<bool, picture_size * picture_size> icon_mask_rows(const std::string& text) {
    // Every drawn character but a space sets the mask, even one that has no colour of its own.
    std::array<bool, picture_size * picture_size> m{};
    walk_rows(text, 0, 0, [&](int x, int y, char c) { m[size_t(y * picture_size + x)] = c != ' '; });
    return m;
}

std::string icon_unpack(const std::string& packed) {
    bit_reader in(packed);
    std::vector<char> palette;
    // A set first bit announces a palette of up to 31 seven-bit characters. With a count of 0 no
    // planes are read and the result is all spaces.
    if (in.take(1)) {
        const uint32_t n = in.take(5);
        for (uint32_t i = 0; i < n; ++i) palette.push_back(char(in.take(7)));
    } else {
        palette = {' ', '@'};
    }
    const uint32_t entries = uint32_t(palette.size());
    uint8_t values[picture_size][picture_size] = {};  // [line][position] in rows
    // Each pass reads one bit of the palette indices, lowest first, for as many bits as the
    // palette needs: five entries take masks 1, 2 and 4.
    for (uint32_t mask = 1; mask <= 16 && mask < entries; mask <<= 1) {
        const bool columns = in.take(1) != 0;
        const int len_a = int(in.take(4));
        // Lengths are stored one less than the extent, so 15 covers sixteen cells. That leaves no
        // room for an offset, and none is in the stream.
        const int a = len_a == 15 ? 0 : int(in.take(4));
        const int len_b = int(in.take(4));
        const int b = len_b == 15 ? 0 : int(in.take(4));
        auto cell = [&](int line, int pos) -> uint8_t& {
            return columns ? values[pos & 15][line & 15] : values[line & 15][pos & 15];
        };
        for (int line = b; line <= b + len_b && line < picture_size; ++line) {
            if (in.take(1)) {
                const int source = in.take(1) ? int(in.take(4)) : line - 1;
                for (int pos = a; pos <= a + len_a && pos < picture_size; ++pos) {
                    const bool set = source >= 0 && (cell(source, pos) & mask);
                    cell(line, pos) = uint8_t(set ? cell(line, pos) | mask : cell(line, pos) & ~mask);
                }
            } else {
                for (int pos = a; pos <= a + len_a && pos < picture_size; ++pos)
                    if (in.take(1)) cell(line, pos) |= uint8_t(mask);
            }
        }
    }
    std::string out;
    for (int y = 0; y < picture_size; ++y) {
        // The planes can form an index past the palette, such as 5 to 7 with five entries; those
        // cells become spaces.
        for (int x = 0; x < picture_size; ++x) out += values[y][x] < entries ? palette[values[y][x]] : ' ';
        out += ',';
    }
    return out;
}

}  // namespace ksx::proto
