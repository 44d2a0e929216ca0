#include "devices/pld_hex.h"

#include <algorithm>
#include <cstring>

namespace ksx {

namespace {

int hex_digit(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

struct hex_cursor {
    const uint8_t* data;
    size_t size;
    size_t pos = 0;
    // Two hex digits; -1 at a bad digit or the end.
    int byte() {
        if (pos + 2 > size) {
            pos = size;
            return -1;
        }
        const int h = hex_digit(data[pos]), l = hex_digit(data[pos + 1]);
        pos += 2;
        if (h < 0 || l < 0) return -1;
        return h * 16 + l;
    }
};

}  // namespace

const char* sx_hex_message(sx_hex_status s) {
    switch (s) {
    case sx_hex_illegal: return "!!illegal file";
    case sx_hex_illegal_field: return "illegal file";
    default: return "";
    }
}

sx_hex_result sx_read_hex(const uint8_t* data, size_t size) {
    sx_hex_result r;
    const size_t capacity = size / 2;
    hex_cursor in{data, size};
    uint64_t base = 0;
    size_t high = 0;
    std::vector<uint8_t> image(capacity, 0xFF);
    auto fail = [&](sx_hex_status s) {
        r.status = s;
        r.image.clear();
        return r;
    };
    while (in.pos < size) {
        const uint8_t c = data[in.pos];
        if (c == '\r' || c == '\n') {
            ++in.pos;
            continue;
        }
        if (c == 0x1A) break;
        if (c == ' ' || c == '$') {
            while (in.pos < size && data[in.pos] != '\n') ++in.pos;
            continue;
        }
        if (c != ':') return fail(sx_hex_illegal);
        ++in.pos;
        int fields[4];
        for (int i = 0, k = 0; i < 4; ++i, ++k) {
            fields[k] = in.byte();
            if (fields[k] < 0) return fail(sx_hex_illegal_field);
        }
        const int length = fields[0];
        const uint32_t address = uint32_t(fields[1] << 8 | fields[2]);
        const int type = fields[3];
        unsigned sum = unsigned(length + fields[1] + fields[2] + type);
        uint8_t bytes[256];
        for (int i = 0; i < length; ++i) {
            const int b = in.byte();
            if (b < 0) return fail(sx_hex_illegal);
            bytes[i] = uint8_t(b);
            sum += unsigned(b);
        }
        const int check = in.byte();
        if (check < 0) return fail(sx_hex_illegal_field);
        sum += unsigned(check);
        if ((sum & 0xFF) != 0) ++r.checksum_errors;
        if (type == 0) {
            const uint64_t at = base + address;
            if (at + uint64_t(length) > capacity) return fail(sx_hex_illegal);
            std::memcpy(image.data() + at, bytes, size_t(length));
            high = std::max<size_t>(high, size_t(at) + size_t(length));
        } else if (type == 4) {
            const uint32_t hi = length > 0 ? bytes[0] : 0, lo = length > 1 ? bytes[1] : 0;
            base = uint64_t(hi * 256 + lo) * 65536;
        }
    }
    image.resize(high);
    r.image = std::move(image);
    return r;
}

}  // namespace ksx
