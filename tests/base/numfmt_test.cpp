// Golden table of the number and text formatters.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "base/numfmt.h"

namespace ksx::test {
namespace {

// Runs a formatter on a buffer prefilled with '#': the text, and what lies
// right behind it ('#' when nothing was written there, NUL when the
// routine terminates its text).
struct formatted {
    std::string text;
    char after;
};

// The formatter must return its length without any terminator. The longest text in the tables is
// 66 characters ("0y" and 64 binary digits), so buf[n] remains inside the 128 bytes.
template <typename F>
formatted run(F f) {
    char buf[128];
    std::memset(buf, '#', sizeof buf);
    const int n = f(buf);
    // The string is built from the returned length, since many formatters write no NUL and a plain
    // C string read would run on into the '#' filling.
    return {std::string(buf, size_t(n)), buf[n]};
}

// One row of a golden table. The byte after the text defaults to '#', so a row names it only when
// the formatter is expected to terminate its text with a NUL.
struct fmt_case {
    const char* what;
    std::function<int(char*)> f;
    const char* text;
    char after = '#';
};

struct numfmt_test : ::testing::Test {
    // The modes are state shared by the formatters and outlive a single test. Resetting before and
    // after keeps a mode set in one test from changing the texts expected in another.
    void SetUp() override {
        format_modes_reset();
    }
    void TearDown() override { format_modes_reset(); }
    // Runs each row through run() and checks two things apart: the text itself and the byte behind
    // it. A formatter that prints correctly but writes one byte too many fails on the second.
    void check(const fmt_case* cases, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            const formatted r = run(cases[i].f);
            EXPECT_EQ(r.text, cases[i].text) << cases[i].what;
            EXPECT_EQ(r.after, cases[i].after) << cases[i].what << ": byte after the text";
        }
    }
};

// Builds one fmt_case: the call's source text becomes the failure label and the call itself a
// lambda body. The lambda captures nothing, so a call can use b and constants but no local
// variables of the test. The variadic part carries the expected text and, where needed, the byte
// after it, as in CASE(format_unsigned_decimal(b, 0), "0", '\0').
#define CASE(call, ...) {#call, [](char* b) { return call; }, __VA_ARGS__}

TEST_F(numfmt_test, Hexadecimal) {
    // Fixed widths keep the low digits, so 0x1A5 in two digits is A5. The compact form gives one
    // digit below 10 and two from 10 to 0xFF (0A), with no padding above that (100). The number
    // form puts a 0 before a leading letter, so 0xA0 becomes 0A0, but 10 stays 0A because it
    // already starts with 0. After a 0x prefix no such zero is needed: 0xA0. The right-aligned
    // form pads with blanks at 0x1234 but with zeros at 0x12345.
    const fmt_case cases[] = {
        CASE(format_hex8(b, 0x1A5), "A5"),
        CASE(format_hex16(b, 0xBEEF), "BEEF"),
        CASE(format_hex24(b, 0x123456), "123456"),
        CASE(format_hex32(b, 0xab), "000000AB"),
        CASE(format_hex_compact(b, 0), "0"),
        CASE(format_hex_compact(b, 9), "9"),
        CASE(format_hex_compact(b, 10), "0A"),
        CASE(format_hex_compact(b, 0xFF), "FF"),
        CASE(format_hex_compact(b, 0x100), "100"),
        CASE(format_hex_compact(b, 0xFFFFFFFF), "FFFFFFFF"),
        CASE(format_hex_number(b, 0xFF), "0FF"),
        CASE(format_hex_number(b, 0xA0), "0A0"),
        CASE(format_hex_number(b, 0xA00), "0A00"),
        CASE(format_hex_number(b, 10), "0A"),
        CASE(format_hex_number(b, 0x100), "100"),
        CASE(format_hex_number(b, 0xB0000000), "0B0000000"),
        CASE(format_hex_0x(b, 255), "0xFF"),
        CASE(format_hex_0x(b, 5), "0x5"),
        CASE(format_hex_0x(b, 10), "0x0A"),
        CASE(format_hex_0x(b, 0xA0), "0xA0"),
        CASE(format_hex_0x(b, 0x100), "0x100"),
        CASE(format_hex_0x_signed(b, -1), "-0x1"),
        CASE(format_hex_0x_signed(b, -255), "-0xFF"),
        CASE(format_hex_0x_signed(b, INT32_MIN), "-0x80000000"),
        CASE(format_hex_0x_signed(b, 16), "0x10"),
        CASE(format_hex_right8(b, 5), "       5"),
        CASE(format_hex_right8(b, 0xAB), "      AB"),
        CASE(format_hex_right8(b, 0x1234), "    1234"),
        CASE(format_hex_right8(b, 0x12345), "00012345"),
        CASE(format_hex64(b, 0x0123456789ABCDEFu), "0123456789ABCDEF"),
        CASE(format_hex48(b, 0xFFFF123456789ABCu), "123456789ABC"),
        CASE(format_hex_u64_min(b, 0xA0), "0A0"),
        CASE(format_hex_u64_min(b, 0x100000005u), "100000005"),
        CASE(format_hex_u64_min(b, 0xA00000000u), "0A00000000"),
        CASE(format_hex_0x_u64(b, 5), "0x5"),
        CASE(format_hex_0x_u64(b, 0x10000000Au), "0x10000000A"),
        CASE(format_hex_0x_u64(b, 0xFF00000000u), "0xFF00000000"),
    };
    check(cases, std::size(cases));
    // The byte range is small enough to check in full against the C library. hex_pair is read with
    // an explicit length of 2, so nothing is assumed about a terminator.
    for (int v = 0; v < 256; ++v) {
        char expect[3];
        std::snprintf(expect, sizeof expect, "%02X", v);
        ASSERT_EQ(std::string(hex_pair(uint8_t(v)), 2), expect);
    }
}

TEST_F(numfmt_test, OctalBinaryAndMasks) {
    // Octal widths cut to the bits they stand for: 0x1FFFF in six digits is 177777, the low 16
    // bits. Automatic binary widths step through 8, 16, 32 and, for 64-bit values, 64 digits, and
    // the mask counts as well as the value: 0x12 fits 8 digits, but mask 0x100 forces 16. A masked
    // bit prints as x. The hexadecimal mask form needs whole masked bytes: 0xFF00FF00 turns
    // 0x12345678 into 0xxx34xx78, while 0xF0 covers half a byte and switches the entire text to
    // binary.
    const fmt_case cases[] = {
        CASE(format_octal3(b, 0x1FF), "777"),
        CASE(format_octal3(b, 8), "010"),
        CASE(format_octal6(b, 0x1FFFF), "177777"),
        CASE(format_octal11(b, 0xFFFFFFFF), "37777777777"),
        CASE(format_octal11(b, 8), "00000000010"),
        CASE(format_binary8(b, 0x1A5), "10100101"),
        CASE(format_binary32(b, 0x80000001), "10000000000000000000000000000001"),
        CASE(format_binary_auto(b, 0xFF), "11111111"),
        CASE(format_binary_auto(b, 0x100), "0000000100000000"),
        CASE(format_binary_auto(b, 0x10000), "00000000000000010000000000000000"),
        CASE(format_binary64(b, 0x8000000000000001u),
             "1000000000000000000000000000000000000000000000000000000000000001"),
        CASE(format_binary_u64_auto(b, 5), "00000101"),
        CASE(format_binary_u64_auto(b, 0x100000000u),
             "0000000000000000000000000000000100000000000000000000000000000000"),
        CASE(format_binary_0y_u64(b, 5), "0y00000101"),
        CASE(format_binary_mask(b, 0x12, 0x100), "0000000x00010010"),
        CASE(format_binary_mask(b, 0x3, 0x1), "0000001x"),
        CASE(format_binary_mask(b, 0, 0x10000), "000000000000000x0000000000000000"),
        CASE(format_binary32_mask(b, 0, 0xF), "0000000000000000000000000000xxxx"),
        CASE(format_binary_mask_u64(b, 0x12, 0x100), "0000000x00010010"),
        CASE(format_binary_mask_u64(b, 0x10000000000u, 0x10),
             "00000000000000000000000100000000000000000000000000000000000x0000"),
        CASE(format_binary_mask_0y(b, 0x12, 0x100), "0y0000000x00010010"),
        CASE(format_binary_mask_0y_u64(b, 0x100000000u, 1),
             "0y000000000000000000000000000000010000000000000000000000000000000x"),
        CASE(format_hex_mask(b, 0x12345678, 0xFF00FF00), "0xxx34xx78"),
        CASE(format_hex_mask(b, 0x12345678, 0xF0), "0y000100100011010001010110xxxx1000"),
        CASE(format_hex_mask(b, 0x12, 0), "0x00000012"),
        CASE(format_hex_mask(b, 0, 0xFFFFFFFF), "0xxxxxxxxx"),
        CASE(format_hex_mask_u64(b, 0x1122334455667788u, 0xFF000000000000FFu), "0xxx223344556677xx"),
        CASE(format_hex_mask_u64(b, 0x12345678, 0xFF00FF00), "0xxx34xx78"),
        CASE(format_hex_mask_u64(b, 0x10000000000u, 0x10),
             "0y00000000000000000000000100000000000000000000000000000000000x0000"),
    };
    check(cases, std::size(cases));
}

TEST_F(numfmt_test, Decimal) {
    // Fixed widths drop high digits instead of failing: 1234 in two digits is 34, and 100042 in
    // the compact five-digit form is first cut to 00042 and then printed as 42. Rows ending in
    // '\0' belong to the 32-bit variable-length formatters, which terminate their text; their
    // 64-bit counterparts do not. When centring leaves an odd number of blanks, the extra one goes
    // left: 5 gets five blanks before and four after. The ten-character compact form turns to
    // stars when the sign no longer fits: 10^15 fills the field as 1000000.e9, so -10^15 cannot be
    // shown.
    const fmt_case cases[] = {
        CASE(format_dec2(b, 1234), "34"),
        CASE(format_dec3(b, 1234), "234"),
        CASE(format_dec3(b, 5), "005"),
        CASE(format_dec3_blank(b, 5), "  5"),
        CASE(format_dec3_blank(b, 1005), "  5"),
        CASE(format_dec3_blank(b, 0), "  0"),
        CASE(format_dec5(b, 123456), "23456"),
        CASE(format_dec5_blank(b, 42), "   42"),
        CASE(format_dec5_compact(b, 100042), "42"),
        CASE(format_signed_dec6(b, -5), "    -5"),
        CASE(format_signed_dec6(b, -12345), "-12345"),
        CASE(format_signed_dec6(b, 12345), " 12345"),
        CASE(format_signed_dec6(b, 0), "     0"),
        CASE(format_dec10(b, 42), "0000000042"),
        CASE(format_dec10_blank(b, 0), "         0"),
        CASE(format_dec10_blank(b, 4294967295u), "4294967295"),
        CASE(format_unsigned_decimal(b, 0), "0", '\0'),
        CASE(format_unsigned_decimal(b, 4294967295u), "4294967295", '\0'),
        CASE(format_signed_decimal(b, INT32_MIN), "-2147483648", '\0'),
        CASE(format_signed_decimal(b, 17), "17", '\0'),
        CASE(format_signed_decimal_mark(b, -5), "-5.", '\0'),
        CASE(format_signed_dec11(b, INT32_MIN), "-2147483648"),
        CASE(format_signed_dec11(b, 7), "          7"),
        CASE(format_dec_centered10(b, 5), "     5    "),
        CASE(format_dec_centered10(b, 1234), "   1234   "),
        CASE(format_dec_centered10(b, 1234567890), "1234567890"),
        CASE(format_dec_mark_centered10(b, 5), "    5.    "),
        // The mark of a 10-digit number lies past the field; it is counted.
        CASE(format_dec_mark_centered10(b, 1234567890), "1234567890."),
        CASE(format_u64_dec15(b, 42), "000000000000042"),
        CASE(format_u64_dec15_blank(b, 42), "             42"),
        CASE(format_i64_dec16(b, -42), "             -42"),
        CASE(format_i64_dec16(b, -123456789012345), "-123456789012345"),
        CASE(format_i64_dec16(b, 123456789012345), " 123456789012345"),
        CASE(format_u64_dec20(b, ~uint64_t(0)), "18446744073709551615"),
        CASE(format_u64_dec20_blank(b, 7), "                   7"),
        CASE(format_i64_dec21(b, INT64_MIN), " -9223372036854775808"),
        CASE(format_i64_dec21(b, 0), "                    0"),
        CASE(format_i64_decimal(b, INT64_MIN), "-9223372036854775808"),
        CASE(format_i64_decimal(b, -5), "-5"),
        CASE(format_i64_decimal_mark(b, 7), "7."),
        CASE(format_u64_decimal(b, ~uint64_t(0)), "18446744073709551615"),
        CASE(format_i64_compact10(b, 5), "        5."),
        CASE(format_i64_compact10(b, -5), "       -5."),
        CASE(format_i64_compact10(b, 99999999), " 99999999."),
        CASE(format_i64_compact10(b, -99999999), "-99999999."),
        CASE(format_i64_compact10(b, 100000000), "    100.e6"),
        CASE(format_i64_compact10(b, -100000000), "   -100.e6"),
        CASE(format_i64_compact10(b, 231LL << 32), " 992137.e6"),  // high word 231: still millions
        CASE(format_i64_compact10(b, 232LL << 32), "    996.e9"),
        CASE(format_i64_compact10(b, 1000000000000000), "1000000.e9"),
        CASE(format_i64_compact10(b, -1000000000000000), "**********"),
        CASE(format_i64_compact10(b, INT64_MAX), "**********"),
    };
    check(cases, std::size(cases));
}

TEST_F(numfmt_test, PlainNumberModeDropsTheDecimalMark) {
    // SetUp has just reset the modes, so this is the one setting that differs from the Decimal
    // test. Without the mark the centred 5 moves to the layout of format_dec_centered10, with five
    // blanks on the left instead of four, and the ten-digit number returns length 10 instead of
    // 11.
    format_modes().plain_number_mode = true;
    const fmt_case cases[] = {
        CASE(format_signed_decimal_mark(b, -5), "-5", '\0'),
        CASE(format_dec_mark_centered10(b, 5), "     5    "),
        CASE(format_dec_mark_centered10(b, 1234567890), "1234567890"),
        CASE(format_i64_decimal_mark(b, 7), "7."),  // this one keeps it
    };
    check(cases, std::size(cases));
}

TEST_F(numfmt_test, Texts) {
    // The number after the buffer in the quoting calls limits the output: with 4, "abcdef" yields
    // the opening quote and three characters, and the closing quote is lost. format_quoted_string
    // doubles inner quotes; text_copy_quote_if_blank leaves them as they are. For tabs the last
    // three arguments are limit, starting column and tab width. Starting at column 3, the a ends
    // at column 4 and the tab fills 4 blanks up to column 8; from column 0 it fills 7. A tab width
    // of 0 gives a single blank.
    const fmt_case cases[] = {
        CASE(text_copy_no_nul(b, "abc"), "abc"),
        CASE(format_quoted_string(b, 64, "a\"b"), "\"a\"\"b\""),
        CASE(format_quoted_string(b, 64, ""), "\"\""),
        CASE(format_quoted_string(b, 4, "abcdef"), "\"abc"),
        CASE(text_copy_quote_if_blank(b, 64, "ab"), "ab"),
        CASE(text_copy_quote_if_blank(b, 64, "a b"), "\"a b\""),
        CASE(text_copy_quote_if_blank(b, 64, "say \"x\""), "\"say \"x\"\""),
        CASE(text_expand_tabs(b, "a\tb", 64, 0, 8), "a       b"),
        CASE(text_expand_tabs(b, "a\tb", 64, 3, 8), "a    b"),
        CASE(text_expand_tabs(b, "\t\t", 64, 8, 8), "                "),
        CASE(text_expand_tabs(b, "a\tb", 4, 0, 8), "a   "),
        CASE(text_expand_tabs(b, "a\tb", 64, 0, 0), "a b"),
    };
    check(cases, std::size(cases));
    // With width 4 the tab runs from column 1 to column 4, hence three blanks.
    EXPECT_EQ(run([](char* b) { return text_expand_tabs(b, "a\tb", 64, 0, 4); }).text, "a   b");
}

#undef CASE

}  // namespace
}  // namespace ksx::test
