/*
 * Turns the text of a hexadecimal record file into a flat memory image. vor_hex_read walks the
 * bytes once with a single cursor, which its byte_at helper advances two digits at a time, with
 * hex_digit rejecting anything else. Data records land at the current base plus their own offset,
 * so an address record must come before the data it moves.
 */
#include <cstdint>
#include <string>
#include <vector>

#include "devices/vor/vor_frame.h"

namespace ksx {

namespace {

int hex_digit(uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

// Returns an empty string on success; after a failure `image` keeps what the earlier records
// wrote.
std::string vor_hex_read(const uint8_t* data, size_t size, size_t limit, std::vector<uint8_t>& image,
                         int* checksum_warnings) {
    constexpr const char* illegal = "!!illegal file";
    image.clear();
    *checksum_warnings = 0;
    uint32_t base = 0;
    size_t used = 0;
    size_t at = 0;
    // Two hexadecimal digits at `at`; false at the end or a non-digit.
    auto byte_at = [&](uint32_t* out) {
        if (at + 2 > size) return false;
        const int h = hex_digit(data[at]), l = hex_digit(data[at + 1]);
        if (h < 0 || l < 0) return false;
        *out = uint32_t(h * 16 + l);
        at += 2;
        return true;
    };
    while (at < size) {
        const uint8_t c = data[at];
        if (c == '\r' || c == '\n' || c == ' ') {
            ++at;
            continue;
        }
        if (c == 0x1A) break;  // Ctrl-Z ends the text
        if (c == '$') {        // a comment line
            while (at < size && data[at] != '\n') ++at;
            continue;
        }
        if (c != ':') return illegal;
        ++at;
        uint32_t count = 0, hi = 0, lo = 0, type = 0;
        if (!byte_at(&count) || !byte_at(&hi) || !byte_at(&lo) || !byte_at(&type)) return illegal;
        uint32_t sum = count + hi + lo + type;
        uint8_t bytes[255];
        for (uint32_t k = 0; k < count; ++k) {
            uint32_t b = 0;
            if (!byte_at(&b)) return illegal;
            bytes[k] = uint8_t(b);
            sum += b;
        }
        uint32_t check = 0;
        if (!byte_at(&check)) return illegal;
        // A record's bytes and its check byte add up to 0 modulo 256: 04 00 10 00 01 02 03 04 sums
        // to 0x1E, so the check is 0xE2. A mismatch is only counted and the record is still used.
        if (((sum + check) & 0xFF) != 0) ++*checksum_warnings;
        const uint32_t offset = hi << 8 | lo;
        if (type == 0) {
            // 64 bits keep a base of 0xFFFF0000 plus offset and count from wrapping past the limit
            // test.
            const uint64_t start = uint64_t(base) + offset;
            const uint64_t end = start + count;
            if (end > limit) return illegal;
            // Addresses that no record covers read as 0xFF.
            if (image.size() < end) image.resize(size_t(end), 0xFF);
            for (uint32_t k = 0; k < count; ++k) image[size_t(start) + k] = bytes[k];
            if (end > used) used = size_t(end);
        } else if (type == 1) {
            break;
        } else if (type == 4) {
            if (count != 2) return illegal;
            // Data bytes 08 00 give base 0x08000000.
            base = (uint32_t(bytes[0]) << 8 | bytes[1]) << 16;
        }
        // Other record types carry nothing for the image.
        while (at < size && data[at] != '\n' && data[at] != '\r') {
            if (data[at] != ' ' && data[at] != '\t') return illegal;
            ++at;
        }
    }
    image.resize(used);
    return "";
}

}  // namespace ksx
