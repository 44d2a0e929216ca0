// Decimal text to fp_value and back.
//
// Reading scales the decimal integer by powers of ten one unit at a time on
// a 64-bit mantissa (dividing with rounding, or multiplying after shifting
// room free), which keeps about 16 decimal digits.
//
// Writing turns m * 2^e into M * 10^(c - 18) with M of 19 digits: the binary
// exponent is worked off by one multiplication per power 2^(+-2^k) with that
// power's decimal mantissa, then one multiplication or division by a power
// of ten brings M to 19 digits, and M is rounded to the digits shown. The
// mantissas are carried in 128 bits, so values that fit 128 bits of
// significance (every integer of a 64-bit mantissa, 1.0, 0.125) convert
// exactly and the 19th digit shown is the true one.
#include "base/float_text.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace ksx {

using u128 = unsigned __int128;

namespace {

// 2^n = (T / 2^128) * 2^t * 10^q for n = +-2^k, T rounded to 128 bits
// (tools/gen_fp_tables.py). The negative powers down to 2^-128 are exact.
struct pow2_decimal {
    uint64_t hi, lo;
    int t, q;
};

constexpr pow2_decimal pow2_pos[15] = {
    {0x8000000000000000u, 0x0000000000000000u, 2, 0},     // 2^1
    {0x8000000000000000u, 0x0000000000000000u, 3, 0},     // 2^2
    {0xCCCCCCCCCCCCCCCCu, 0xCCCCCCCCCCCCCCCDu, 1, 1},     // 2^4
    {0xA3D70A3D70A3D70Au, 0x3D70A3D70A3D70A4u, 2, 2},     // 2^8
    {0xD1B71758E219652Bu, 0xD3C36113404EA4A9u, 3, 4},     // 2^16
    {0x89705F4136B4A597u, 0x31680A88F8953031u, 3, 9},     // 2^32
    {0xEC1E4A7DB69561A5u, 0x2B31E9E3D06C32E5u, 1, 19},    // 2^64
    {0xD9C7DCED53C72255u, 0x96E7BD358C904A21u, 2, 38},    // 2^128
    {0x9436C0760C86E30Bu, 0xF9A0B6720AAF6521u, 1, 77},    // 2^256
    {0xAB9EB47C81F5114Fu, 0x066EA92F3F326565u, 1, 154},   // 2^512
    {0xE61ACF033D1A45DFu, 0x6FB92487298E33BEu, 1, 308},   // 2^1024
    {0xCED42EC885D9DBBEu, 0xA855E127113C887Cu, 2, 616},   // 2^2048
    {0x85AE88ECFCDD961Eu, 0xCCD72EF9A371BEF4u, 1, 1233},  // 2^4096
    {0x8B9DA28954454685u, 0x69111A3574A74976u, 1, 2466},  // 2^8192
    {0x98491F23CA4D5FC0u, 0xB5BE9C75E0071670u, 1, 4932},  // 2^16384
};
constexpr pow2_decimal pow2_neg[15] = {
    {0xA000000000000000u, 0x0000000000000000u, 3, -1},     // 2^-1
    {0xA000000000000000u, 0x0000000000000000u, 2, -1},     // 2^-2
    {0xC800000000000000u, 0x0000000000000000u, 3, -2},     // 2^-4
    {0xFA00000000000000u, 0x0000000000000000u, 2, -3},     // 2^-8
    {0xC350000000000000u, 0x0000000000000000u, 1, -5},     // 2^-16
    {0x9502F90000000000u, 0x0000000000000000u, 2, -10},    // 2^-32
    {0xAD78EBC5AC620000u, 0x0000000000000000u, 3, -20},    // 2^-64
    {0xBC143FA4E250EB31u, 0x17D955A000000000u, 2, -39},    // 2^-128
    {0x8A2DBF142DFCC7ABu, 0x6E3569326C784337u, 4, -78},    // 2^-256
    {0xEEAABA2E5DBF6784u, 0x95BA2A53F983CF39u, 3, -155},   // 2^-512
    {0xB201833B35D63F73u, 0x2CD2CC6551E513DAu, 3, -309},   // 2^-1024
    {0xC609C40100F66AB9u, 0x43980A478FCB8E2Bu, 2, -617},   // 2^-2048
    {0x99331B90EBA0C7E4u, 0x6AEF62BC0AF07F3Au, 4, -1234},  // 2^-4096
    {0x92B0350B8D5FEDFAu, 0x6E009E3AC9B43D4Du, 4, -2467},  // 2^-8192
    {0x867BEFA9D9CF5A40u, 0x111177311794892Eu, 4, -4933},  // 2^-16384
};

constexpr u128 make_pow10(int n) {
    u128 v = 1;
    for (int i = 0; i < n; ++i) v *= 10;
    return v;
}
struct pow10_table {
    u128 v[39];
    constexpr pow10_table() : v{} {
        for (int i = 0; i < 39; ++i) v[i] = make_pow10(i);
    }
};
constexpr pow10_table pow10;
constexpr uint64_t ten18 = uint64_t(make_pow10(18));
constexpr uint64_t ten19 = uint64_t(make_pow10(19));

// Upper 128 bits of a 128 x 128-bit product.
u128 mul_hi128(u128 a, u128 b) {
    const uint64_t a0 = uint64_t(a), a1 = uint64_t(a >> 64), b0 = uint64_t(b), b1 = uint64_t(b >> 64);
    const u128 p00 = u128(a0) * b0, p01 = u128(a0) * b1, p10 = u128(a1) * b0, p11 = u128(a1) * b1;
    const u128 mid = (p00 >> 64) + uint64_t(p01) + uint64_t(p10);
    return p11 + (p01 >> 64) + (p10 >> 64) + (mid >> 64);
}

int floor_log2(int v) { return 31 - std::countl_zero(uint32_t(v)); }

// Top 128 bits (w2:w1) and low word w0 of H * p.
struct u192 {
    u128 top;
    uint64_t w0;
};
u192 mul_128_64(u128 h, uint64_t p) {
    const u128 lo = u128(uint64_t(h)) * p;
    const u128 hi = u128(uint64_t(h >> 64)) * p;
    const u128 mid = (lo >> 64) + uint64_t(hi);
    return {(((hi >> 64) + (mid >> 64)) << 64) | uint64_t(mid), uint64_t(lo)};
}

}  // namespace

void fp_decimal_digits(fp_value x, int n, uint64_t& M, int& c) {
    float_normalize(x);
    n = std::clamp(n, 1, 19);
    // x = (H / 2^128) * 2^E * 10^Q with H's top bit set.
    u128 H = u128(x.m) << 64;
    int E = int(x.e) + 64;
    int Q = 0;
    auto apply = [&](const pow2_decimal& pw, int step) {
        H = mul_hi128(H, (u128(pw.hi) << 64) | pw.lo);
        E += step + pw.t;
        Q += pw.q;
        if (!(H >> 127)) {
            H <<= 1;
            --E;
        }
    };
    while (E > 128) {
        const int k = std::min(14, floor_log2(E));
        apply(pow2_pos[k], -(1 << k));
    }
    while (E < 0) {
        const int k = std::min(14, floor_log2(124 - E));
        apply(pow2_neg[k], 1 << k);
    }

    // V = H * 2^(E - 128) now lies in [0.5, 2^128): scale it by 10^j into
    // [10^18, 10^19); half tells whether the dropped fraction is >= 0.5.
    u128 I;
    bool half;
    if (E <= 63) {
        // V < 2^63: multiply by 10^j (0 <= j <= 19); the product is exact.
        const int s = 128 - E;  // 65 .. 128
        int j = std::clamp(18 - (std::max(E - 1, 0) * 30103) / 100000, 0, 19);
        u192 W{};
        for (;;) {
            W = mul_128_64(H, uint64_t(pow10.v[j]));
            I = W.top >> (s - 64);
            if (I >= ten19 && j > 0) {
                --j;
            } else if (I < ten18 && j < 19) {
                ++j;
            } else {
                break;
            }
        }
        half = (W.top >> (s - 65)) & 1;
        c = Q - j + 18;
    } else {
        // V >= 2^63: divide its integer part by 10^j (0 <= j <= 20).
        const u128 whole = E == 128 ? H : H >> (128 - E);
        const bool frac_half = E < 128 && ((H >> (127 - E)) & 1);
        int j = 0;
        while (j < 20 && whole >= pow10.v[j + 19]) ++j;  // whole < 2^128 < 10^39
        I = whole / pow10.v[j];
        const u128 rem = whole - I * pow10.v[j];
        half = j == 0 ? frac_half : 2 * rem >= pow10.v[j];
        c = Q + j + 18;
    }

    // Round half up to n digits (for 19 digits on the dropped fraction).
    if (n == 19) {
        I += half ? 1 : 0;
    } else {
        I += 5 * pow10.v[18 - n];
    }
    if (I >= ten19) {
        I /= 10;
        ++c;
    }
    const u128 unit = pow10.v[19 - n];
    M = uint64_t(I / unit * unit);
}

const char* float_parse_decimal(const char* text, fp_value* out, const char** end) {
    const char* p = text;
    bool neg = false;
    if (*p == '+' || *p == '-') neg = *p++ == '-';
    uint64_t acc = 0;
    int frac_digits = 0;
    int dropped_places = 0;  // integer digits dropped after the 64-bit integer filled
    int first_dropped = -1;  // the first digit dropped decides the rounding
    bool point = false;
    for (;; ++p) {
        if (*p >= '0' && *p <= '9') {
            const int d = *p - '0';
            if (acc >= 0x1999999999999999u) {
                if (first_dropped < 0) first_dropped = d;
                if (!point) ++dropped_places;
                continue;
            }
            acc = acc * 10 + uint64_t(d);
            if (point) ++frac_digits;
        } else if (*p == '.') {
            if (point) return p;
            point = true;
        } else {
            break;
        }
    }
    if (first_dropped >= 5) ++acc;

    int exp10 = 0;
    if (*p == 'E' || *p == 'e') {
        const char* q = p + 1;
        bool exp_neg = false;
        if (*q == '+' || *q == '-') exp_neg = *q++ == '-';
        if (*q >= '0' && *q <= '9') {
            for (; *q >= '0' && *q <= '9'; ++q) {
                exp10 = exp10 * 10 + (*q - '0');
                if (exp10 > 40) return q;
            }
            if (exp_neg) exp10 = -exp10;
            p = q;
        }
    }
    if (end) *end = p;

    int d = exp10 - frac_digits + dropped_places;
    uint64_t m = acc;
    int32_t e = 0;
    // Exponents far beyond the 16-bit range end the scaling early; finish
    // below turns them into zero or infinity.
    constexpr int32_t e_limit = 40000;
    if (m != 0) {
        for (; d < 0 && e > -e_limit; ++d) {
            while (m < (uint64_t(1) << 62)) {
                m <<= 1;
                --e;
            }
            const uint64_t r = m % 10;
            m = m / 10 + (r >= 5 ? 1 : 0);
        }
        for (; d > 0 && e < e_limit; --d) {
            while (m >= (uint64_t(1) << 60)) {
                m >>= 1;
                ++e;
            }
            m *= 10;
        }
    }
    fp_value r{m, 0, uint8_t(neg ? 1 : 0), fp_digits_text};
    if (m != 0) {
        const int shift = std::countl_zero(m);
        m <<= shift;
        e -= shift;
        if (e > 32767) {
            r = fp_inf;
            r.s = neg ? 1 : 0;
        } else if (e < -32768) {
            r = fp_zero;
        } else {
            r.m = m;
            r.e = int16_t(e);
        }
    } else {
        r = fp_zero;
    }
    *out = r;
    return nullptr;
}

namespace {

struct text_out {
    char* buf;
    int n = 0;
    void put(char c) { buf[n++] = c; }
    void put(const char* s) {
        while (*s) put(*s++);
    }
};

// Significant digit i (0-based); digits past the n shown read as '0'.
struct digit_source {
    char d[20];
    int n;
    char at(int i) const { return i < n ? d[i] : '0'; }
};

// The digits from..n-1 with trailing zeros removed, at least one written.
void put_fraction(text_out& o, const digit_source& ds, int from) {
    int last = ds.n - 1;
    while (last >= from && ds.at(last) == '0') --last;
    if (last < from) {
        o.put('0');
        return;
    }
    for (int i = from; i <= last; ++i) o.put(ds.at(i));
}

void put_engineering(text_out& o, const digit_source& ds, int c, bool neg) {
    const int extra = (c + 30000000) % 3;
    const int exp = c - extra;
    if (neg) o.put('-');
    for (int i = 0; i <= extra; ++i) o.put(ds.at(i));
    o.put('.');
    put_fraction(o, ds, extra + 1);
    if (exp != 0) {
        o.put('e');
        o.put(exp < 0 ? '-' : '+');
        char tmp[12];
        int k = 0;
        for (unsigned v = unsigned(exp < 0 ? -exp : exp); v; v /= 10) tmp[k++] = char('0' + v % 10);
        while (k) o.put(tmp[--k]);
    }
}

// Right-aligns what was written from start in a field of width characters.
void right_align(text_out& o, int start, int width) {
    const int len = o.n - start;
    if (len >= width) return;
    const int pad = width - len;
    std::memmove(o.buf + start + pad, o.buf + start, size_t(len));
    std::memset(o.buf + start, ' ', size_t(pad));
    o.n += pad;
}

}  // namespace

int format_float(char* buf, fp_value x, int n, int d) {
    float_normalize(x);
    n = std::clamp(n, 1, 19);
    text_out o{buf};
    const bool fixed = d > 0;
    if (d > n - 1) d = n - 1;
    const bool neg = x.s != 0;
    switch (x.p) {
        case fp_class_zero:
            if (!fixed) {
                o.put(neg ? "-0.0" : "0.0");
            } else {
                if (neg) o.put('-');
                o.put("0.");
                for (int i = 0; i < d; ++i) o.put('0');
                right_align(o, 0, n + 2);
            }
            buf[o.n] = 0;
            return o.n;
        case fp_class_inf: o.put(neg ? "-INF" : "INF"); break;
        case fp_class_nan: o.put("NAN"); break;
        case fp_class_snan: o.put("SNAN"); break;
        default:
            if (x.p < 0) o.put("???");
            break;
    }
    if (x.p < 0) {
        buf[o.n] = 0;
        return o.n;
    }

    uint64_t M;
    int c;
    fp_decimal_digits(x, n, M, c);
    digit_source ds{};
    ds.n = n;
    for (int i = 18; i >= 0; --i, M /= 10) ds.d[i] = char('0' + M % 10);

    if (fixed) {
        if (c > n - d - 1 || c < -d) {
            put_engineering(o, ds, c, neg);
        } else {
            if (neg) o.put('-');
            if (c >= 0) {
                for (int i = 0; i <= c; ++i) o.put(ds.at(i));
                o.put('.');
                for (int i = 0; i < d; ++i) o.put(ds.at(c + 1 + i));
            } else {
                o.put("0.");
                const int zeros = -c - 1;
                for (int i = 0; i < zeros; ++i) o.put('0');
                for (int i = 0; i < d - zeros; ++i) o.put(ds.at(i));
            }
            right_align(o, 0, n + 2);
        }
    } else if (d == 0 && c >= -3 && c <= 6) {
        if (neg) o.put('-');
        if (c >= 0) {
            for (int i = 0; i <= c; ++i) o.put(ds.at(i));
            o.put('.');
            put_fraction(o, ds, c + 1);
        } else {
            o.put("0.");
            for (int i = 0; i < -c - 1; ++i) o.put('0');
            put_fraction(o, ds, 0);
        }
    } else {
        put_engineering(o, ds, c, neg);
    }
    buf[o.n] = 0;
    return o.n;
}

int format_float_default(char* buf, fp_value x) { return format_float(buf, x, x.p, 0); }

}  // namespace ksx
