// Readers and writers of the float formats.
//
// A read value is built as m * 2^e with the exponent computed in int and
// then brought into fp_value's 16-bit exponent (shifting the mantissa while
// that keeps the value exact): formats whose exponent field reaches beyond
// fp_value's range read as infinity or zero instead of wrapping.
//
// Writers normalise first (the mantissa's bit 63 set, value = m * 2^e).
// Formats without infinities and NaNs write a NaN as 0, an infinity or a
// value beyond the format's range as the largest magnitude of its sign, and
// a value below the smallest exponent as 0. The IEEE-like formats (1, 2,
// 4, 5, 7, 8, 13, 17) write their own infinities and NaNs.
#include "base/float_formats.h"

#include <algorithm>
#include <cstdint>

#include "base/bytes.h"
#include "base/float_text.h"
#include "base/ieee_formats.h"

namespace ksx {

namespace {

// Codes outside the range fall back to IEEE single, so the size table and both format switches
// below only ever see a valid code.
int known(int code) { return code >= ffc_ieee && code < ffc_count ? code : ffc_ieee; }

// Digit counts of values read from the formats.
constexpr int8_t digits_mffp = 7;
constexpr int8_t digits_ext = 18;
constexpr int8_t digits_dsp16 = 4;
constexpr int8_t digits_dsp32_fix = 8;
constexpr int8_t digits_m56 = 7;
constexpr int8_t digits_m561 = 5;
constexpr int8_t digits_laccum_large = 19;
constexpr int8_t digits_laccum_small = 14;

// Mantissa low word of the M56 family: nudges the read value up by about a
// tenth of the mantissa's last unit, so that decimal display rounds to the
// written digits.
constexpr uint32_t m56_low_word = 0x19999998;

// The range of fp_value's 16-bit exponent. The DSP16 writers use the same limits for their stored
// exponent, which is also a signed 16-bit field.
constexpr int exponent_max = 32767;
constexpr int exponent_min = -32768;

// Most readers call this without a sign, so their zeros come out positive; read_extended passes
// the stored sign on.
fp_value zero_value(uint8_t sign = 0) { return fp_value{0, 0, sign, fp_class_zero}; }

// m * 2^e as an fp_value (m may have leading zero bits).
fp_value make(uint64_t m, int e, uint8_t sign, int8_t digits) {
    // A zero mantissa has to leave first: the loop below could never bring its top bit up, and the
    // exponent would decide between zero and infinity.
    if (m == 0) return zero_value();
    // Trades leading zero bits for exponent: m = 1, e = 32770 becomes m = 8, e = 32767. Once bit
    // 63 is set there is no room left, and a still too large exponent means infinity.
    while (e > exponent_max && !(m >> 63)) {
        m <<= 1;
        --e;
    }
    if (e > exponent_max) return fp_value{0, 0, sign, fp_class_inf};
    // The opposite trade at the lower end: m = 4, e = -32770 becomes m = 1, e = -32768. Bits
    // shifted out at the bottom are lost, and a mantissa that runs empty reads as zero.
    while (e < exponent_min && m != 0) {
        m >>= 1;
        ++e;
    }
    if (m == 0) return zero_value();
    // For a number the last field holds its digit count; for zeros, infinities and NaNs the same
    // field holds the class.
    return fp_value{m, int16_t(e), sign, digits};
}

// Flipping the sign bit and subtracting its weight copies it into all higher bits. With 16 bits,
// 0xFFFE gives 0x7FFE, and minus 0x8000 that is -2 modulo 2^64; bits above the field are masked
// off first.
uint64_t sign_extend(uint64_t v, int bits) {
    const uint64_t top = uint64_t(1) << (bits - 1);
    v &= bits == 64 ? ~uint64_t(0) : (top << 1) - 1;
    return (v ^ top) - top;
}

// The magnitude of a two's complement number held in `bits` bits (the most
// negative number gives 2^(bits-1)).
uint64_t magnitude_of(uint64_t n, int bits, uint8_t& sign) {
    n = sign_extend(n, bits);
    sign = (n >> 63) != 0;
    // Negated in unsigned arithmetic, so the most negative 64-bit number gives 2^63 without signed
    // overflow.
    return sign ? 0 - n : n;
}

// Takes widths up to 8 bytes, among them the 3-byte and 6-byte fields of the M56 and FRACT
// formats.
uint64_t load_le(const uint8_t* b, int n) {
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | b[i];
    return v;
}

// Bits above n bytes are dropped, so a negative number passed as its 64-bit two's complement is
// stored correctly in a narrower field.
void store_le(uint8_t* b, int n, uint64_t v) {
    for (int i = 0; i < n; ++i) b[i] = uint8_t(v >> (8 * i));
}

// What a writer is given, once normalised.
enum class kind { zero, nan, inf, number };

// Normalises the caller's value in place, so a writer must call this before it looks at v.m or
// v.e. From then on a number has bit 63 of v.m set, which the shifts in the writers rely on.
kind classify(fp_value& v) {
    float_normalize(v);
    switch (v.p) {
    case fp_class_zero: return kind::zero;
    case fp_class_nan:
    case fp_class_snan: return kind::nan;
    case fp_class_inf: return kind::inf;
    default: return kind::number;
    }
}

// The leading `bits` bits of a normalised mantissa, rounded half up on the
// next bit; a carry out of the field keeps the leading bit and raises the
// exponent.
uint64_t round_half_up(uint64_t m, int bits, int& e) {
    // `bits` must lie between 1 and 63 for the shifts to be defined. With 16 bits, a mantissa
    // starting 0xFFFF8 rounds up to 0x10000, which is returned as 0x8000 with e raised by one.
    uint64_t kept = m >> (64 - bits);
    if ((m >> (63 - bits)) & 1) ++kept;
    if (kept >> bits) {
        kept >>= 1;
        ++e;
    }
    return kept;
}

// As round_half_up, ties to even.
uint64_t round_nearest_even(uint64_t m, int bits, int& e) {
    uint64_t kept = m >> (64 - bits);
    const bool round_bit = (m >> (63 - bits)) & 1;
    // Tells an exact half from anything above it: the bits below the round bit. On an exact half
    // only an odd `kept` goes up, so the result ends even.
    const bool sticky = (m & ((uint64_t(1) << (63 - bits)) - 1)) != 0;
    if (round_bit && (sticky || (kept & 1))) ++kept;
    if (kept >> bits) {
        kept >>= 1;
        ++e;
    }
    return kept;
}

// --- The IEEE formats and their byte orders -------------------------------------------------

// Position in the little-endian IEEE bytes of each stored byte of the
// reordered formats; every order is its own inverse.
constexpr uint8_t order_rev[4] = {3, 2, 1, 0};
// Exchanges the two 16-bit halves and keeps the bytes within each half in order.
constexpr uint8_t order_swapped[4] = {2, 3, 0, 1};
// Reverses the order of the four 16-bit words, keeping the bytes within each.
constexpr uint8_t order_double_swapped[8] = {6, 7, 4, 5, 2, 3, 0, 1};
// Exchanges the two 32-bit halves.
constexpr uint8_t order_double_toggle[8] = {4, 5, 6, 7, 0, 1, 2, 3};

// `out` and `in` must be different buffers: in place, bytes still to be read would already be
// overwritten. The callers go through a local array for this reason.
void reorder(uint8_t* out, const uint8_t* in, const uint8_t* order, int n) {
    for (int i = 0; i < n; ++i) out[i] = in[order[i]];
}

fp_value read_single(const uint8_t* le) { return float_from_ieee_single_bits(get_u32le(le)); }
fp_value read_double(const uint8_t* le) { return float_from_ieee_double_bits(get_u64le(le)); }

// --- Extended precision (4 and 13) -----------------------------------------------------------

constexpr int ext_bias_shift = 16446;  // value = m * 2^(x - 16446)
constexpr uint32_t ext_field_max = 0x7FFF;
constexpr uint64_t ext_top = uint64_t(1) << 63;
constexpr uint64_t ext_quiet_bit = uint64_t(1) << 62;

// The mantissa fills the first 8 bytes with an explicit leading bit, and sign and exponent sit in
// the 16-bit word at `word_at`: 10 in the 12-byte form, whose bytes 8 and 9 are ignored, and 8 in
// the 10-byte form. 1.0 has field 16383 and mantissa 2^63, giving 2^(63 + 16383 - 16446) = 1.
fp_value read_extended(const uint8_t* b, int word_at) {
    const uint64_t m = get_u64le(b);
    const uint16_t word = get_u16le(b + word_at);
    const uint32_t x = word & ext_field_max;
    const uint8_t sign = word >> 15;
    if (x == 0 && m == 0) return zero_value(sign);
    if (x == ext_field_max) {
        // The leading mantissa bit is shifted out of the test, so an infinity is recognised with
        // that bit set or clear. Any other bit makes a NaN, which is returned without its sign.
        if ((m << 1) == 0) return fp_value{0, 0, sign, fp_class_inf};
        return fp_value{0, 0, 0, (m & ext_quiet_bit) ? fp_class_nan : fp_class_snan};
    }
    return make(m, int(x) - ext_bias_shift, sign, digits_ext);
}

void write_extended(uint8_t* b, int word_at, fp_value v) {
    const int size = word_at + 2;
    // Clears the whole field first: the early returns below then leave a complete zero, and the
    // 12-byte form gets zeros in its two unused bytes.
    for (int i = 0; i < size; ++i) b[i] = 0;
    uint64_t m = 0;
    uint32_t x = 0;
    switch (classify(v)) {
    case kind::zero: return;
    case kind::inf: m = ext_top; x = ext_field_max; break;
    case kind::nan:
        // A signalling NaN needs some bit set below the quiet bit, otherwise its mantissa would
        // read back as infinity.
        m = v.p == fp_class_nan ? ext_top | ext_quiet_bit : ext_top | (ext_quiet_bit >> 1);
        x = ext_field_max;
        break;
    case kind::number: {
        const int field = int(v.e) + ext_bias_shift;
        // The all-ones field is reserved for infinities and NaNs, so a number that reaches it is
        // written as infinity.
        if (field >= int(ext_field_max)) {
            m = ext_top;
            x = ext_field_max;
        } else if (field <= 0) {  // below the normal range: exponent field 0, mantissa shifted
            // The reader scales field 0 by 2^-16446, so each step the exponent lies below that
            // costs one mantissa bit: a computed field of -3 stores m >> 3. The check for 64
            // avoids an undefined shift.
            const int shift = -field;
            m = shift >= 64 ? 0 : v.m >> shift;
            if (m == 0) return;
        } else {
            m = v.m;
            x = uint32_t(field);
        }
        break;
    }
    }
    put_u64le(b, m);
    put_u16le(b + word_at, uint16_t(x | (v.s ? 0x8000u : 0u)));
}

// --- Motorola fast floating point (3) ----------------------------------------------------

fp_value read_mffp(const uint8_t* b) {
    // Bits 8 to 31 hold the mantissa with its leading bit, bit 7 the sign and bits 0 to 6 the
    // exponent. 0x80000041 reads as 2^63 x 2^(65 - 128) = 1.0. A clear leading bit means zero,
    // whatever the rest holds.
    const uint32_t w = get_u32le(b);
    if (!(w >> 31)) return zero_value();
    return make(uint64_t(w & 0xFFFFFF00u) << 32, int(w & 0x7F) - 128, (w >> 7) & 1, digits_mffp);
}

void write_mffp(uint8_t* b, fp_value v) {
    uint32_t w = 0;
    const kind k = classify(v);
    if (k == kind::number || k == kind::inf) {
        // Infinity gets an exponent one beyond the largest, so it shares the overflow branch.
        // Mantissa bits that do not fit are cut off, not rounded.
        const int x = k == kind::inf ? 128 : int(v.e) + 128;
        if (x > 127) w = 0xFFFFFF00u | 0x7F;
        else if (x >= 0) w = (uint32_t(v.m >> 32) & 0xFFFFFF00u) | uint32_t(x);
        // Only a nonzero word takes the sign, so a number too small for the format becomes a plain
        // 0.
        if (w) w |= v.s ? 0x80u : 0u;
    }
    put_u32le(b, w);
}

// --- DEC PDP-11 single and double (9, 10) ------------------------------------------------

constexpr int pdp_exponent_max = 255;

fp_value read_pdp11(const uint8_t* b) {
    // The more significant 16-bit word comes first, each word little-endian in itself. 1.0 is
    // 0x40800000, stored as the bytes 80 40 00 00.
    const uint32_t n = uint32_t(get_u16le(b)) << 16 | get_u16le(b + 2);
    const int x = int(n >> 23) & 0xFF;
    if (x == 0) return zero_value();
    // The leading mantissa bit is not stored and is put back here. Exponent field 0 has already
    // returned as zero, whatever its sign and fraction bits.
    const uint64_t m = uint64_t((n & 0x7FFFFF) | 0x800000) << 40;
    return make(m, x - 192, uint8_t(n >> 31), float_digits_single);
}

void write_pdp11(uint8_t* b, fp_value v) {
    uint32_t n = 0;
    const kind k = classify(v);
    if (k == kind::inf) {
        n = 0x7FFFFFFFu;
    } else if (k == kind::number) {
        int e = v.e;
        const uint64_t r = round_nearest_even(v.m, 24, e);
        // Must follow the rounding, since a carry there raises e. For 1.0, e is -63 and the field
        // becomes 129; the mask below drops the leading bit that the format does not store.
        const int x = e + 40 + 152;
        if (x > pdp_exponent_max) n = 0x7FFFFFFFu;
        else if (x >= 1) n = uint32_t(x) << 23 | uint32_t(r & 0x7FFFFF);
    }
    // The sign goes on last and only onto a nonzero word, so an underflow leaves 0 and not a sign
    // bit alone.
    if (n) n |= v.s ? 0x80000000u : 0u;
    put_u16le(b, uint16_t(n >> 16));
    put_u16le(b + 2, uint16_t(n));
}

fp_value read_pdp11_double(const uint8_t* b) {
    uint64_t n = 0;
    // Joins four little-endian words, most significant first: the same word order as the single
    // format.
    for (int i = 0; i < 4; ++i) n = (n << 16) | get_u16le(b + 2 * i);
    const int x = int(n >> 55) & 0xFF;
    if (x == 0) return zero_value();
    const uint64_t fraction = n & ((uint64_t(1) << 55) - 1);
    return make((fraction | uint64_t(1) << 55) << 8, x - 192, uint8_t(n >> 63), digits_ext);
}

void write_pdp11_double(uint8_t* b, fp_value v) {
    uint64_t n = 0;
    const kind k = classify(v);
    const uint64_t largest = ~uint64_t(0) >> 1;
    if (k == kind::inf) {
        n = largest;
    } else if (k == kind::number) {
        const int x = int(v.e) + 192;
        if (x > pdp_exponent_max) n = largest;
        else if (x >= 1) n = uint64_t(x) << 55 | ((v.m >> 8) & ((uint64_t(1) << 55) - 1));
    }
    if (n && v.s) n |= uint64_t(1) << 63;
    for (int i = 0; i < 4; ++i) put_u16le(b + 2 * i, uint16_t(n >> (48 - 16 * i)));
}

// --- DSP formats with a 16-bit exponent (6, 24) ------------------------------------------

constexpr int dsp16_exponent_bias = 64;

fp_value read_dsp16(const uint8_t* b) {
    const uint32_t w = get_u32le(b);
    // Bits 16 to 30 hold the magnitude, bit 31 the sign and the low half a signed exponent.
    // 0x40000001 reads as 2^62 x 2^(1 - 63) = 1.0. A zero magnitude means zero for every exponent.
    if ((w & 0x7FFF0000u) == 0) return zero_value();
    return make(uint64_t(w & 0x7FFF0000u) << 32, int(int16_t(w)) - 63, uint8_t(w >> 31), digits_dsp16);
}

void write_dsp16(uint8_t* b, fp_value v) {
    uint32_t w = 0;
    const kind k = classify(v);
    if (k == kind::inf) {
        w = 0x7FFF7FFFu;
    } else if (k == kind::number) {
        int e = v.e;
        // Rounding comes before the exponent is computed because a carry raises e. The field has
        // room for 15 magnitude bits, hence the extra shift by one when the word is put together.
        const uint64_t r = round_half_up(v.m, 16, e);
        const int x = e + dsp16_exponent_bias;
        if (x > exponent_max) w = 0x7FFF7FFFu;
        else if (x >= exponent_min) w = uint32_t(r >> 1) << 16 | uint16_t(x);
    }
    if (w && v.s) w |= 0x80000000u;
    put_u32le(b, w);
}

fp_value read_dsp16c(const uint8_t* b) {
    const uint32_t w = get_u32le(b);
    uint8_t sign = 0;
    // The upper half is a two's complement mantissa here, unlike DSP16's sign and magnitude, while
    // the exponent half is the same.
    const uint64_t mag = magnitude_of(w >> 16, 16, sign);
    if (mag == 0) return zero_value();
    return make(mag << 48, int(int16_t(w)) - 63, sign, digits_dsp16);
}

void write_dsp16c(uint8_t* b, fp_value v) {
    uint32_t w = 0;
    const kind k = classify(v);
    if (k == kind::number || k == kind::inf) {
        // One above the largest exponent sends infinity into the saturating branch below.
        const int x = k == kind::inf ? exponent_max + 1 : int(v.e) + dsp16_exponent_bias;
        int32_t half = 0;
        int exponent = x;
        if (x > exponent_max) {
            half = v.s ? -0x8000 : 0x7FFF;
            exponent = exponent_max;
        } else if (x >= exponent_min) {
            // Keeps 15 bits by truncation, so the magnitude is at most 0x7FFF and its negation
            // fits a signed half word. 1.0 gives 0x4000 with exponent 1.
            const int32_t mag = int32_t(v.m >> 49);
            half = v.s ? -mag : mag;
        }
        // A number below the smallest exponent leaves `half` at 0, and then the exponent is not
        // written either: the whole word stays 0.
        if (half) w = uint32_t(uint16_t(half)) << 16 | uint16_t(exponent);
    }
    put_u32le(b, w);
}

// --- DSP fixed point (11, 12) --------------------------------------------------------------

fp_value read_dsp_fix(uint32_t w, int8_t digits) {
    // The word is a sign bit and a 31-bit fraction: 0x40000000 is 0.5. The doubling below pushes
    // the sign bit out of the 32-bit word.
    if (w == 0) return zero_value();
    const uint8_t sign = uint8_t(w >> 31);
    // The sign bit with an empty magnitude reads as -1.0; the general formula would give a zero
    // mantissa.
    if (w == 0x80000000u) return make(uint64_t(0x80000000u) << 32, -63, sign, digits);
    return make(uint64_t(w << 1) << 32, -64, sign, digits);
}

// The sign-magnitude word of DSP32FIX; DSP16FIX stores its upper half.
uint32_t dsp_fix_word(fp_value v) {
    const kind k = classify(v);
    if (k == kind::zero || k == kind::nan) return 0;
    // The largest magnitude is the default, kept for infinity and for every number of magnitude 1
    // or more (s above 0).
    uint64_t mag = 0x7FFFFFFF;
    if (k == kind::number) {
        const int s = int(v.e) + 64;
        if (s <= 0) {
            // Halving first leaves headroom for the rounding constant, which could otherwise
            // overflow 64 bits. The sum may round up to 2^31, so it is capped before the scaling.
            // For 0.25, s is -1: 0x40000000 shifted right once gives 0x20000000.
            mag = ((v.m >> 1) + (uint64_t(1) << 31)) >> 32;
            if (mag > 0x7FFFFFFF) mag = 0x7FFFFFFF;
            mag = -s >= 64 ? 0 : mag >> -s;
        }
    }
    // The sign bit is set even when the magnitude has shifted down to 0, so callers have to clear
    // such a word themselves or it would read back as -1.0.
    return uint32_t(mag) | (v.s ? 0x80000000u : 0u);
}

// --- DSP formats with a 24- or 16-bit two's complement mantissa (14, 20, 21) --------------

fp_value read_m56_family(uint64_t mantissa_field, int mantissa_bits, int e) {
    uint8_t sign = 0;
    const uint64_t mag = magnitude_of(mantissa_field, mantissa_bits, sign);
    // Zero must leave before the low word is added, or it would read as a tiny nonzero number.
    if (mag == 0) return zero_value();
    return make(mag << 32 | m56_low_word, e, sign, mantissa_bits == 16 ? digits_m561 : digits_m56);
}

// The two's complement mantissa field and the biased exponent for a format
// whose value is (mantissa / 2^(bits-1)) x 2^(x - bias); bias_shift is the
// exponent that the biased field adds to the normalised value's exponent.
// Returns false when the value is written as 0.
bool m56_family_fields(fp_value v, int bits, int bias_shift, int x_max, uint64_t& field, int& x) {
    const kind k = classify(v);
    if (k == kind::zero || k == kind::nan) return false;
    const uint64_t mask = (uint64_t(1) << bits) - 1;
    int e = v.e;
    uint64_t mag = 0;
    if (k == kind::number) {
        // One bit of the field is the sign, so the magnitude gets bits - 1. The exponent is taken
        // afterwards because a rounding carry raises e. In M56, 1.0 becomes mantissa 0x400000 with
        // exponent 8192.
        mag = round_half_up(v.m, bits - 1, e);
        x = e + bias_shift;
        if (x < 0) return false;
    }
    if (k == kind::inf || x > x_max) {
        // Saturates both parts: with 24 bits the mantissa is 0x7FFFFF for positive values and
        // 0x800000 for negative ones. The largest exponent alone is still an ordinary one.
        x = x_max;
        field = v.s ? uint64_t(1) << (bits - 1) : mask >> 1;
        return true;
    }
    field = (v.s ? 0 - mag : mag) & mask;
    return true;
}

// --- RTOSUH (22, 23) ------------------------------------------------------------------------

fp_value read_rtosuh(uint64_t n, int magnitude_bits, int8_t digits) {
    if (n == 0) return zero_value();
    // From the low end the word holds the magnitude, the sign bit and a signed 8-bit exponent.
    // 0x01400000 in the 4-byte form is 1.0. The 23-bit magnitude is moved up by 32 so that both
    // sizes share the scale 2^(x - 55).
    const uint64_t m = n & ((uint64_t(1) << magnitude_bits) - 1);
    const int x = int8_t(n >> (magnitude_bits + 1));
    const uint8_t sign = uint8_t((n >> magnitude_bits) & 1);
    return make(magnitude_bits == 23 ? m << 32 : m, x - 55, sign, digits);
}

uint64_t write_rtosuh(fp_value v, int magnitude_bits) {
    const kind k = classify(v);
    if (k == kind::zero || k == kind::nan) return 0;
    const uint64_t mask = (uint64_t(1) << magnitude_bits) - 1;
    // Starts from the largest magnitude and exponent, which stay in place for infinity and for
    // numbers whose exponent exceeds 127. Others are truncated to the field, and those below -128
    // return 0 without a sign.
    uint64_t m = mask;
    int x = 127;
    if (k == kind::number && int(v.e) + 64 <= 127) {
        x = int(v.e) + 64;
        if (x < -128) return 0;
        m = v.m >> (64 - magnitude_bits);
    }
    return uint64_t(uint8_t(x)) << (magnitude_bits + 1) | (v.s ? uint64_t(1) << magnitude_bits : 0) | m;
}

// --- Two's complement fractions (15, 16, 18, 19, 25, 26, 28) -------------------------------

struct fraction_layout {
    // Width of the stored integer; the binary point sits directly below its sign bit.
    int bytes;
    int8_t digits;
};

constexpr fraction_layout fraction_of(int code) {
    switch (code) {
    case ffc_fract24: return {3, 7};
    case ffc_fract48: return {6, 15};
    case ffc_fract16:
    case ffc_sfract: return {2, 5};
    case ffc_fract32:
    case ffc_fract: return {4, 10};
    // Reached for FRACT64 only as long as the callers route every other non-fraction code away:
    // float_decode_format and float_encode_format do so with their own cases.
    default: return {8, 19};  // FRACT64
    }
}

fp_value read_fraction(const uint8_t* b, fraction_layout f) {
    const int bits = 8 * f.bytes;
    uint8_t sign = 0;
    // FRACT16's 0xC000 has magnitude 0x4000 and reads as -0.5; 0x8000 reads as -1.0.
    const uint64_t mag = magnitude_of(load_le(b, f.bytes), bits, sign);
    if (mag == 0) return zero_value();
    return make(mag, -(bits - 1), sign, f.digits);
}

void write_fraction(uint8_t* b, fraction_layout f, fp_value v) {
    const int bits = 8 * f.bytes;
    const kind k = classify(v);
    const uint64_t top = uint64_t(1) << (bits - 1);
    // Two's complement reaches one step further on the negative side: -1.0 is stored exactly as
    // 0x8000 in 16 bits, while +1.0 is held at 0x7FFF.
    const uint64_t limit = v.s ? top : top - 1;
    uint64_t mag = 0;
    if (k == kind::inf) {
        mag = limit;
    } else if (k == kind::number) {
        // The right shift that turns the mantissa into the stored integer: 0.5 in 16 bits has e =
        // -64, so the shift is 49 and the result 0x4000. A negative shift means out of range, one
        // of 64 or more leaves 0, and std::min catches the overflows in between.
        const int shift = -(bits - 1) - int(v.e);
        if (shift < 0) mag = limit;
        else if (shift < 64) mag = std::min(v.m >> shift, limit);
    }
    store_le(b, f.bytes, v.s ? 0 - mag : mag);
}

// --- LACCUM (27) ----------------------------------------------------------------------------

fp_value read_laccum(const uint8_t* b) {
    const uint64_t n = get_u64le(b);
    if (n == 0) return zero_value();
    const uint8_t sign = uint8_t(n >> 63);
    // The most negative number is its own negation, and the doubling below would shift its only
    // bit out. It reads as -2^17.
    if (n == uint64_t(1) << 63) return make(n, -46, 1, digits_laccum_large);
    const uint64_t mag = sign ? 0 - n : n;
    // The stored unit is 2^-46, so 1.0 is 2^46, whose upper half is exactly 0x4000: it still gets
    // the smaller digit count.
    return make(mag << 1, -47, sign, (mag >> 32) > 0x4000 ? digits_laccum_large : digits_laccum_small);
}

void write_laccum(uint8_t* b, fp_value v) {
    const kind k = classify(v);
    uint64_t n = 0;
    // A normalised mantissa with an exponent above -47 is at least 2^17, the end of the range.
    // -2^17 itself also comes this way and gets its exact word.
    if (k == kind::inf || (k == kind::number && int(v.e) + 47 > 0)) {
        n = v.s ? uint64_t(1) << 63 : ~uint64_t(0) >> 1;
    } else if (k == kind::number) {
        const int shift = -(int(v.e) + 47);
        const uint64_t mag = shift >= 64 ? 0 : (v.m >> 1) >> shift;
        n = v.s ? 0 - mag : mag;
    }
    put_u64le(b, n);
}

// --- MICRO (29) -----------------------------------------------------------------------------

constexpr int32_t micro_per_unit = 1000000;

}  // namespace

int float_format_size(int code) {
    // Indexed by format code. A new format needs its entry here, since a missing one would
    // silently be 0.
    static constexpr uint8_t sizes[ffc_count] = {4, 4, 8, 4, 12, 4, 4, 4, 8, 4, 8, 2, 4, 10, 6,
                                                 3, 6, 8, 2, 4, 6, 4, 4, 8, 4, 2, 4, 8, 8, 4};
    return sizes[known(code)];
}

// `b` must hold float_format_size(code) bytes. The reordered IEEE formats are first brought into
// little-endian order in `le`, so they share the plain readers.
void float_decode_format(fp_value& out, int code, const uint8_t* b) {
    uint8_t le[8];
    switch (known(code)) {
    case ffc_ieee: out = read_single(b); return;
    case ffc_ieee_double: out = read_double(b); return;
    case ffc_mffp: out = read_mffp(b); return;
    case ffc_ieee_ext: out = read_extended(b, 10); return;
    case ffc_ieee_ext10: out = read_extended(b, 8); return;
    case ffc_ieee_rev: reorder(le, b, order_rev, 4); out = read_single(le); return;
    case ffc_ieee_swapped: reorder(le, b, order_swapped, 4); out = read_single(le); return;
    case ffc_ieee_double_swapped: reorder(le, b, order_double_swapped, 8); out = read_double(le); return;
    case ffc_ieee_double_toggle: reorder(le, b, order_double_toggle, 8); out = read_double(le); return;
    case ffc_dsp16: out = read_dsp16(b); return;
    case ffc_dsp16c: out = read_dsp16c(b); return;
    case ffc_pdp11: out = read_pdp11(b); return;
    case ffc_pdp11_double: out = read_pdp11_double(b); return;
    case ffc_dsp16_fix: out = read_dsp_fix(uint32_t(get_u16le(b)) << 16, digits_dsp16); return;
    case ffc_dsp32_fix: out = read_dsp_fix(get_u32le(b), digits_dsp32_fix); return;
    // The exponent is in bytes 0 and 1 and the mantissa in bytes 3 to 5; byte 2 is not read.
    case ffc_m56: out = read_m56_family(load_le(b + 3, 3), 24, int(get_u16le(b)) - 8246); return;
    case ffc_m560: out = read_m56_family(load_le(b + 3, 3), 24, int(b[0]) - 182); return;
    case ffc_m561: out = read_m56_family(get_u16le(b + 2), 16, int(b[0]) - 174); return;
    case ffc_rtosuh: out = read_rtosuh(get_u32le(b), 23, float_digits_single); return;
    case ffc_rtosuh_double: out = read_rtosuh(get_u64le(b), 55, digits_ext); return;
    case ffc_laccum: out = read_laccum(b); return;
    case ffc_micro: out = fp_mul(fp_from_i32(get_i32le(b)), fp_micro); return;
    default: out = read_fraction(b, fraction_of(code)); return;
    }
}

// Writes exactly float_format_size(code) bytes. `value` is a copy, so the writers may normalise it
// without touching the caller's number.
void float_encode_format(int code, uint8_t* b, fp_value value) {
    uint8_t le[8];
    switch (known(code)) {
    case ffc_ieee: put_u32le(b, float_to_ieee_single_bits(value)); return;
    case ffc_ieee_double: put_u64le(b, float_to_ieee_double_bits(value)); return;
    case ffc_mffp: write_mffp(b, value); return;
    case ffc_ieee_ext: write_extended(b, 10, value); return;
    case ffc_ieee_ext10: write_extended(b, 8, value); return;
    case ffc_ieee_rev:
        put_u32le(le, float_to_ieee_single_bits(value));
        reorder(b, le, order_rev, 4);
        return;
    case ffc_ieee_swapped:
        put_u32le(le, float_to_ieee_single_bits(value));
        reorder(b, le, order_swapped, 4);
        return;
    case ffc_ieee_double_swapped:
        put_u64le(le, float_to_ieee_double_bits(value));
        reorder(b, le, order_double_swapped, 8);
        return;
    case ffc_ieee_double_toggle:
        put_u64le(le, float_to_ieee_double_bits(value));
        reorder(b, le, order_double_toggle, 8);
        return;
    case ffc_dsp16: write_dsp16(b, value); return;
    case ffc_dsp16c: write_dsp16c(b, value); return;
    case ffc_pdp11: write_pdp11(b, value); return;
    case ffc_pdp11_double: write_pdp11_double(b, value); return;
    case ffc_dsp16_fix: {
        // Drops the low half without further rounding, which can empty the magnitude while the
        // sign bit remains.
        uint32_t w = dsp_fix_word(value) >> 16;
        if ((w & 0x7FFF) == 0) w = 0;  // 0x8000 stands for -1.0 only
        put_u16le(b, uint16_t(w));
        return;
    }
    case ffc_dsp32_fix: {
        uint32_t w = dsp_fix_word(value);
        if ((w & 0x7FFFFFFF) == 0) w = 0;  // 0x80000000 stands for -1.0 only
        put_u32le(b, w);
        return;
    }
    case ffc_m56: {
        uint64_t field = 0;
        int x = 0;
        const bool nonzero = m56_family_fields(value, 24, 8255, 0xFFFF, field, x);
        // The exponent is at most 0xFFFF, so the third byte written here is always 0.
        store_le(b, 3, nonzero ? uint64_t(x) : 0);
        store_le(b + 3, 3, nonzero ? field : 0);
        return;
    }
    case ffc_m560: {
        uint64_t field = 0;
        int x = 0;
        const bool nonzero = m56_family_fields(value, 24, 191, 0xFF, field, x);
        store_le(b, 3, nonzero ? uint64_t(x) : 0);
        store_le(b + 3, 3, nonzero ? field : 0);
        return;
    }
    case ffc_m561: {
        uint64_t field = 0;
        int x = 0;
        const bool nonzero = m56_family_fields(value, 16, 191, 0xFF, field, x);
        b[0] = nonzero ? uint8_t(x) : 0;
        b[1] = 0;
        put_u16le(b + 2, nonzero ? uint16_t(field) : 0);
        return;
    }
    case ffc_rtosuh: put_u32le(b, uint32_t(write_rtosuh(value, 23))); return;
    case ffc_rtosuh_double: put_u64le(b, write_rtosuh(value, 55)); return;
    case ffc_laccum: write_laccum(b, value); return;
    case ffc_micro: {
        // Rounded to the nearest millionth: the reader's product with 10^-6
        // is not exact, and truncating would write back one less than was read.
        float_normalize(value);
        // Stays 0 for a zero or a NaN. Numbers are clamped to 32 bits, so the range ends near
        // 2147.48; 1.5 is written as 1500000.
        int64_t n = 0;
        if (value.p == fp_class_inf) n = value.s ? INT32_MIN : INT32_MAX;
        else if (value.p > 0) n = std::clamp<int64_t>(fp_round_i64(fp_mul(value, fp_from_i32(micro_per_unit))), INT32_MIN, INT32_MAX);
        put_u32le(b, uint32_t(int32_t(n)));
        return;
    }
    default: write_fraction(b, fraction_of(code), value); return;
    }
}

// Expects four bytes in little-endian order, whatever the host's own order. The return value is
// that of format_float_default.
int float_ieee_single_to_text(char* buf, const uint8_t* bytes) {
    fp_value v;
    float_decode_format(v, ffc_ieee, bytes);
    return format_float_default(buf, v);
}

int float_ieee_double_to_text(char* buf, const uint8_t* bytes) {
    fp_value v;
    float_decode_format(v, ffc_ieee_double, bytes);
    return format_float_default(buf, v);
}

}  // namespace ksx
