#include "base/float_formats.h"

#include "base/ieee_formats.h"

namespace ksx {

namespace {

int known(int code) { return code >= ffc_ieee && code < ffc_count ? code : ffc_ieee; }

uint32_t load32(const uint8_t* b) {
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

void store32(uint8_t* b, uint32_t w) {
    for (int i = 0; i < 4; ++i) b[i] = uint8_t(w >> (8 * i));
}

}  // namespace

int float_format_size(int code) {
    static constexpr uint8_t sizes[ffc_count] = {4, 4, 8, 4, 12, 4, 4, 4, 8, 4, 8, 2, 4, 10, 6,
                                                 3, 6, 8, 2, 4, 6, 4, 4, 8, 4, 2, 4, 8, 8, 4};
    return sizes[known(code)];
}

void float_decode_format(fp_value& out, int code, const uint8_t* bytes) {
    switch (known(code)) {
    case ffc_ieee_double: float_from_ieee_double(out, bytes); return;
    default: {
        const uint32_t w = load32(bytes);
        float_from_ieee_single(out, &w);
        return;
    }
    }
}

void float_encode_format(int code, uint8_t* bytes, fp_value value) {
    switch (known(code)) {
    case ffc_ieee_double: float_to_ieee_double(bytes, value); return;
    default: {
        uint32_t w = 0;
        float_to_ieee_single(w, value);
        store32(bytes, w);
        return;
    }
    }
}

}  // namespace ksx
