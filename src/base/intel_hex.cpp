/*
 * Turns the text of a programming file into a byte image in one forward pass. The main loop and
 * the digit-pair reader share one cursor: the loop looks at the character that opens a line or
 * record, and the reader takes the fields after a colon. The image is reset first, so after a
 * failure it still holds the records copied before the bad one.
 */
#include "base/intel_hex.h"

#include <algorithm>
#include <cstring>

namespace ksx {

namespace {

// Decimal digits and upper-case hexadecimal letters only.
int hex_digit(uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

struct hex_cursor {
    const uint8_t* text;
    size_t size;
    size_t at = 0;
    // A byte of two digits; false at the end or on a bad digit.
    bool byte(uint8_t* out) {
        // Requires at <= size, otherwise the subtraction would wrap; a lone last digit is skipped
        // so that the position stays in range.
        if (size - at < 2) {
            at = size;
            return false;
        }
        const int hi = hex_digit(text[at]), lo = hex_digit(text[at + 1]);
        at += 2;
        if (hi < 0 || lo < 0) return false;
        *out = uint8_t(hi * 16 + lo);
        return true;
    }
};

}  // namespace

intel_hex_result intel_hex_read(const uint8_t* text, size_t size, uint8_t fill, intel_hex_image& out) {
    out.bytes.assign(size / 2, fill);
    out.end = 0;
    out.checksum_errors = 0;
    uint32_t base = 0;
    hex_cursor c{text, size};
    while (c.at < size) {
        const uint8_t ch = text[c.at++];
        if (ch == '\n' || ch == '\r') continue;
        if (ch == 26) break;
        // Also reached right after a checksum, so a blank or '$' there discards the rest of that
        // line.
        if (ch == ' ' || ch == '$') {
            while (c.at < size && text[c.at] != '\n' && text[c.at] != '\r') ++c.at;
            continue;
        }
        if (ch != ':') return intel_hex_result::illegal;
        uint8_t count = 0, address_hi = 0, address_lo = 0, type = 0, check = 0;
        if (!c.byte(&count) || !c.byte(&address_hi) || !c.byte(&address_lo) || !c.byte(&type))
            return intel_hex_result::illegal_field;
        uint8_t data[256];
        for (int i = 0; i < count; ++i)
            if (!c.byte(&data[i])) return intel_hex_result::illegal;
        if (!c.byte(&check)) return intel_hex_result::illegal_field;
        uint32_t sum = count + address_hi + address_lo + type;
        for (int i = 0; i < count; ++i) sum += data[i];
        // All bytes including the checksum must add up to 0 modulo 256: 01 00 00 00 41 BE gives
        // 0x42 + 0xBE = 0x100.
        if (uint8_t(sum + check) != 0) ++out.checksum_errors;
        if (type == 0 && count > 0) {
            // 64 bits keep base 0xFFFF0000 plus address 0xFFFF plus count from wrapping past the
            // size test below.
            const uint64_t offset = uint64_t(address_hi) * 256 + address_lo + base;
            if (offset + count > out.bytes.size()) return intel_hex_result::illegal;
            std::memcpy(out.bytes.data() + offset, data, count);
            out.end = std::max(out.end, uint32_t(offset + count));
        } else if (type == 4) {
            // A short record counts its missing bytes as 0.
            const uint32_t hi = count > 0 ? data[0] : 0, lo = count > 1 ? data[1] : 0;
            base = (hi * 256 + lo) * 65536u;
        }
    }
    return intel_hex_result::ok;
}

}  // namespace ksx
