// IEEE single and double precision readers and writers.
#include "base/ieee_formats.h"

#include "base/bytes.h"

namespace ksx {

namespace {

// The shape of one IEEE binary format.
struct ieee_layout {
    int fraction_bits;   // stored fraction bits (precision - 1)
    int bias;            // exponent bias
    uint32_t max_field;  // the all-ones exponent field (infinities and NaNs)
    int8_t digits;       // digit count of values read from the format
};

constexpr ieee_layout single_layout = {23, 127, 0xFF, float_digits_single};
constexpr ieee_layout double_layout = {52, 1023, 0x7FF, float_digits_double};

constexpr int total_bits(const ieee_layout& l) { return l.fraction_bits == 23 ? 32 : 64; }

fp_value read_ieee(uint64_t bits, const ieee_layout& l) {
    const uint8_t sign = uint8_t(bits >> (total_bits(l) - 1));
    const uint32_t field = uint32_t(bits >> l.fraction_bits) & l.max_field;
    const uint64_t fraction = bits & ((uint64_t(1) << l.fraction_bits) - 1);
    if (field == 0) return fp_value{0, 0, sign, fp_class_zero};  // denormals read as zero
    if (field == l.max_field) {
        if (fraction == 0) return fp_value{0, 0, sign, fp_class_inf};
        return fp_value{0, 0, 0, fp_class_nan};
    }
    // The mantissa is placed so that the value needs no normalising shift
    // of the exponent arithmetic: value = (1.fraction) * 2^(field - bias).
    const int shift = 63 - l.fraction_bits;
    const uint64_t m = (fraction | (uint64_t(1) << l.fraction_bits)) << shift;
    return fp_value{m, int16_t(int(field) - l.bias - 63), sign, l.digits};
}

// Whether the dropped part (round bit, sticky bits) moves the kept
// magnitude up by one unit under the rounding mode.
bool rounds_up(float_rounding mode, bool negative, bool odd, bool round_bit, bool sticky) {
    switch (mode) {
    case float_round_nearest:
        return round_bit && (sticky || odd);
    case float_round_zero:
        return false;
    case float_round_up:
        return (round_bit || sticky) && !negative;
    case float_round_down:
        return (round_bit || sticky) && negative;
    }
    return false;
}

uint64_t write_ieee(fp_value v, const ieee_layout& l, float_rounding mode) {
    float_normalize(v);
    const int fb = l.fraction_bits;
    const bool negative = v.s != 0;
    const uint64_t sign = negative ? uint64_t(1) << (total_bits(l) - 1) : 0;
    const uint64_t exponent_all_ones = uint64_t(l.max_field) << fb;
    switch (v.p) {
    case fp_class_zero:
        return 0;
    case fp_class_inf:
        return sign | exponent_all_ones;
    case fp_class_nan:
        return sign | exponent_all_ones | (uint64_t(1) << (fb - 1));
    case fp_class_snan:
        return sign | exponent_all_ones | (uint64_t(1) << (fb - 2));
    default:
        break;
    }
    const uint64_t largest = exponent_all_ones - 1;  // the largest finite magnitude
    auto overflow = [&]() -> uint64_t {
        const bool to_infinity = mode == float_round_nearest || (mode == float_round_up && !negative) ||
                                 (mode == float_round_down && negative);
        return sign | (to_infinity ? exponent_all_ones : largest);
    };
    // m has bit 63 set: value = m * 2^e, the leading bit weighs 2^(e + 63).
    const uint64_t m = v.m;
    int field = int(v.e) + 63 + l.bias;
    if (field >= int(l.max_field)) return overflow();
    int shift = 63 - fb;  // bits dropped from a normal result
    if (field <= 0) {     // below the normal range: a denormal keeps fewer bits
        shift += 1 - field;
        field = 0;
    }
    uint64_t kept;
    bool round_bit, sticky;
    if (shift > 64) {
        kept = 0;
        round_bit = false;
        sticky = true;
    } else if (shift == 64) {
        kept = 0;
        round_bit = true;  // bit 63 of m
        sticky = (m << 1) != 0;
    } else {
        kept = m >> shift;
        round_bit = ((m >> (shift - 1)) & 1) != 0;
        sticky = (m & ((uint64_t(1) << (shift - 1)) - 1)) != 0;
    }
    kept += rounds_up(mode, negative, (kept & 1) != 0, round_bit, sticky) ? 1 : 0;
    // kept carries the leading bit of a normal value, so adding it to the
    // exponent field minus one composes the pattern; a carry out of the
    // fraction (also from the largest denormal) moves the exponent up.
    const uint64_t magnitude = field == 0 ? kept : (uint64_t(field - 1) << fb) + kept;
    if (magnitude >= exponent_all_ones) return overflow();
    return sign | magnitude;
}

}  // namespace

fp_value float_from_ieee_single_bits(uint32_t bits) { return read_ieee(bits, single_layout); }
fp_value float_from_ieee_double_bits(uint64_t bits) { return read_ieee(bits, double_layout); }

uint32_t float_to_ieee_single_bits(fp_value value, float_rounding mode) {
    return uint32_t(write_ieee(value, single_layout, mode));
}

uint64_t float_to_ieee_double_bits(fp_value value, float_rounding mode) {
    return write_ieee(value, double_layout, mode);
}

void float_from_ieee_single(fp_value& out, const uint32_t* word) { out = float_from_ieee_single_bits(*word); }
void float_to_ieee_single(uint32_t& out, fp_value value) { out = float_to_ieee_single_bits(value); }

void float_from_ieee_double(fp_value& out, const uint8_t bytes[8]) {
    out = float_from_ieee_double_bits(get_u64le(bytes));
}

void float_to_ieee_double(uint8_t bytes[8], fp_value value) { put_u64le(bytes, float_to_ieee_double_bits(value)); }

}  // namespace ksx
