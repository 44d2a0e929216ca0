/*
 * Maps type masks back to codes and codes to names, and works out how many bytes of the value area
 * a value of a given type occupies.
 */
#include "expr/expr_result.h"

namespace ksx {

int type_code(uint32_t mask) {
    for (int c = 0; c < ty_count; ++c)
        if (type_mask(c) == mask) return c;
    return -1;
}

const char* type_name(int code) {
    static constexpr const char* names[ty_count] = {"Empty",       "Boolean", "Binary", "Hex",  "Integer",
                                                    "Float",       "Ascii",   "String", "Range", "Address",
                                                    "Addressrange", "Time",   "Timerange", "Bitmask"};
    return code >= 0 && code < ty_count ? names[code] : "";
}

uint32_t expr_value_length(int code, const expr_value& v) {
    switch (code) {
        case ty_empty: return 0;
        case ty_float:
        case ty_timerange:
        case ty_bitmask: return 16;
        case ty_address: return sizeof(address_value);
        case ty_string: {
            // The terminating zero counts too: "abc" gives 4, and a full text of 4095 characters
            // gives 4096, the whole value area.
            uint32_t n = 0;
            while (n < expr_string_max && v.s[n]) ++n;
            return n + 1;
        }
        // Eight bytes for elnumber and pad, then 8 per bound: 4 bounds give 40. A negative count
        // is taken as 0.
        case ty_range: return uint32_t(8 + 8 * (v.r.elnumber < 0 ? 0 : v.r.elnumber));
        case ty_addressrange: return uint32_t(8 + sizeof(address_value) * size_t(v.adrr.elnumber < 0 ? 0 : v.adrr.elnumber));
        default: return 8;
    }
}

}  // namespace ksx
