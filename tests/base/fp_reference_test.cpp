// Random cases of the software float checked by Python's fractions and
// decimal at test time (tests/base/fp_reference.py): the four operations
// bit for bit against their rounding rules and within their error, decimal
// text in both directions, the elementary functions within their stated
// precision, and the library constants.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "base/float_text.h"
#include "base/ieee_formats.h"
#include "base/softfloat.h"
#include "support/python_reference.h"

namespace ksx::test {
namespace {

std::string fields(fp_value x) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%llx:%d:%d:%d", (unsigned long long)x.m, x.e, x.s, x.p);
    return buf;
}

struct case_maker {
    std::mt19937_64 rng;
    explicit case_maker(uint64_t seed) : rng(seed) {}

    int range(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }

    fp_value normal(int e_lo, int e_hi) {
        return fp_value{rng() | (uint64_t(1) << 63), int16_t(range(e_lo, e_hi)), uint8_t(rng() & 1),
                        int8_t(range(10, 20))};
    }
    // A second operand close to the first in size (cancellation, carries).
    fp_value near(fp_value a) {
        fp_value b = a;
        switch (range(0, 3)) {
            case 0: b.m ^= rng() & 0xFFFF; break;
            case 1: b.e = int16_t(b.e + range(-3, 3)); break;
            case 2: b.m = rng() | (uint64_t(1) << 63); break;
            default: b.m = a.m; b.s ^= 1; break;  // exact cancellation
        }
        b.m |= uint64_t(1) << 63;
        b.s = range(0, 1) ? b.s : uint8_t(b.s ^ 1);
        return b;
    }
    std::string decimal_text() {
        std::string t;
        if (range(0, 1)) t += range(0, 1) ? "-" : "+";
        const int digits = range(0, 5) == 0 ? range(16, 26) : range(1, 15);  // some beyond 19 digits
        const int point = range(-1, digits);
        for (int i = 0; i < digits; ++i) {
            if (i == point) t += '.';
            t += char('0' + (i == 0 ? range(1, 9) : range(0, 9)));
        }
        if (range(0, 2)) t += (range(0, 1) ? "e" : "E") + std::to_string(range(-40, 40));
        return t;
    }
};

std::string run_reference(const std::string& cases) {
    return testing_support::run_python_reference("tests/base/fp_reference.py", cases);
}

// The cases are the same on every run; KSX_FP_SEED picks other ones.
uint64_t case_seed() {
    const char* s = std::getenv("KSX_FP_SEED");
    return s ? std::strtoull(s, nullptr, 0) : 0x6b657374726cu;
}

TEST(fp_reference, RandomCasesAgreeWithExactArithmetic) {
    const uint64_t seed = case_seed();
    case_maker g(seed);
    std::string cases;
    auto line = [&](const std::string& s) { cases += s + "\n"; };

    // The four operations: 500 cases each, half of them on operands of
    // similar size.
    const char* ops[] = {"add", "sub", "mul", "div"};
    for (const char* op : ops) {
        for (int i = 0; i < 500; ++i) {
            const fp_value a = g.normal(-200, 100);
            const fp_value b = i % 2 ? g.near(a) : g.normal(-200, 100);
            fp_value r;
            switch (op[0]) {
                case 'a': r = fp_add(a, b); break;
                case 's': r = fp_sub(a, b); break;
                case 'm': r = fp_mul(a, b); break;
                default: r = fp_div(a, b); break;
            }
            line(std::string(op) + " " + fields(a) + " " + fields(b) + " " + fields(r));
        }
    }
    // Decimal text to value.
    for (int i = 0; i < 500; ++i) {
        const std::string t = g.decimal_text();
        fp_value r;
        ASSERT_EQ(float_parse_decimal(t.c_str(), &r, nullptr), nullptr) << t;
        line("parse " + t + " " + fields(r));
    }
    // Value to decimal text: every notation and digit count, most values of
    // ordinary size, some near the ends of the exponent range.
    for (int i = 0; i < 500; ++i) {
        const fp_value x = i % 10 == 0 ? g.normal(-32768, 32767) : g.normal(-160, 60);
        const int n = i % 5 == 0 ? 19 : g.range(1, 19);
        const int d = g.range(-1, 6);
        char buf[float_text_max];
        format_float(buf, x, n, d);
        line("fmt " + std::to_string(n) + " " + std::to_string(d) + " " + fields(x) + " " + buf);
    }
    // Exactly representable values whose digits end in a tie.
    const char* ties[] = {"0.125", "1.25", "2.5", "0.0625", "1125899906842624.5", "12345678901234567.5"};
    for (const char* t : ties) {
        fp_value x;
        ASSERT_EQ(float_parse_decimal(t, &x, nullptr), nullptr);
        for (int n = 1; n <= 19; ++n) {
            char buf[float_text_max];
            format_float(buf, x, n, 0);
            line("fmt " + std::to_string(n) + " 0 " + fields(x) + " " + buf);
        }
    }
    // IEEE doubles as the register views show them (their own 16 digits,
    // automatic notation): random bit patterns over the whole exponent
    // range, tiny and huge values among them, and the tiny double of an
    // earlier report ("27.95782428204148e-222" is its engineering form).
    std::vector<uint64_t> doubles = {0x0000000000000000u, 0x8000000000000000u, 0x0000000000000001u,
                                     0x0010000000000000u, 0x7FEFFFFFFFFFFFFFu, 0x7FF0000000000000u,
                                     0x3FF0000000000000u, 0x400921FB54442D19u, 0x122436485566778Au,
                                     0x3F1A36E2EB1C432Du, 0x416312D000000000u, 0xC1E0000000000000u};
    for (int i = 0; i < 300; ++i) {
        uint64_t bits = g.rng();
        if (i % 3 == 0) bits = (bits & 0x800FFFFFFFFFFFFFu) | uint64_t(g.range(1, 0x3FF)) << 52;  // below 2.0
        doubles.push_back(bits);
    }
    for (const uint64_t bits : doubles) {
        char buf[float_text_max];
        format_float_default(buf, float_from_ieee_double_bits(bits));
        char hex[20];
        std::snprintf(hex, sizeof hex, "%016llx", (unsigned long long)bits);
        line(std::string("dbl ") + hex + " " + buf);
    }
    // Elementary functions.
    for (int i = 0; i < 150; ++i) {
        fp_value x = g.normal(-120, 40);
        x.s = 0;
        line("sqrt " + fields(x) + " " + fields(fp_sqrt(x)));
        line("log " + fields(x) + " " + fields(fp_log(x)));
        fp_value y = g.normal(-70, -55);  // |y| up to 512
        line("exp " + fields(y) + " " + fields(fp_exp(y)));
    }
    // Constants.
    const std::pair<const char*, fp_value> consts[] = {
        {"half", fp_half}, {"one", fp_one},       {"two", fp_two},     {"sqrt2", fp_sqrt2}, {"micro", fp_micro},
        {"ln2", fp_ln2},   {"log10e", fp_log10e}, {"log2e", fp_log2e}, {"ln10", fp_ln10},
    };
    for (const auto& [name, v] : consts) line(std::string("const ") + name + " " + fields(v));

    const std::string out = run_reference(cases);
    EXPECT_NE(out.find("; 0 failures"), std::string::npos) << "seed " << seed << "\n" << out;
}

}  // namespace
}  // namespace ksx::test
