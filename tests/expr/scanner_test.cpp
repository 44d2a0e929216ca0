// The token scanner: every number syntax in every radix mode with its type,
// value or error number and position; characters, strings, names, the
// operator spellings and the raw-text mode.
#include <cinttypes>

#include "base/float_text.h"
#include "expr_fixture.h"

namespace ksx::test {
namespace {

struct scanner_test : expr_test {};

constexpr int C = radix_classic, D = radix_decimal, H = 16;

struct number_case {
    int radix;
    const char* text;
    int type;         // type code, or 0 for an error
    uint64_t value;   // the value, or the don't-care bits of a bit mask
    int error;        // error number
    int pos;          // error offset in the text
    uint64_t value2 = 0;  // the value bits of a bit mask
};

const number_case number_cases[] = {
    // Plain digits: hexadecimal in Classic and Hex, decimal in Decimal.
    {C, "10", ty_hex, 0x10, 0, 0},
    {H, "10", ty_hex, 0x10, 0, 0},
    {D, "10", ty_integer, 10, 0, 0},
    // A trailing point is decimal in every mode.
    {C, "10.", ty_integer, 10, 0, 0},
    {H, "10.", ty_integer, 10, 0, 0},
    {D, "10.", ty_integer, 10, 0, 0},
    // Letters A to F: hexadecimal, or refused in Decimal.
    {C, "1E5", ty_hex, 0x1E5, 0, 0},
    {H, "0FFf", ty_hex, 0xFFF, 0, 0},
    {D, "1E5", 0, 0, 385, 1},
    {D, "12ab", 0, 0, 385, 2},
    // Prefixes in every mode.
    {C, "0x10", ty_hex, 16, 0, 0},
    {D, "0x10", ty_hex, 16, 0, 0},
    {D, "0X1f", ty_hex, 31, 0, 0},
    {D, "0y101", ty_binary, 5, 0, 0},
    {C, "0Y11", ty_binary, 3, 0, 0},
    {D, "0x", 0, 0, 132, 2},
    {D, "0y", 0, 0, 131, 2},
    {D, "0y102", 0, 0, 121, 4},
    {D, "0y1a", 0, 0, 121, 3},
    {D, "0x1g", 0, 0, 109, 3},
    // Floats.
    {D, "1.5", ty_float, 0, 0, 0},
    {C, "1.5", ty_float, 0, 0, 0},
    {H, "2.5e3", ty_float, 0, 0, 0},
    {D, "1.E5", ty_float, 0, 0, 0},
    {D, "1.5E+3", ty_float, 0, 0, 0},
    {D, "1.5E", 0, 0, 112, 4},
    {D, "1.5E+", 0, 0, 113, 5},
    {D, "1.5e3x", 0, 0, 114, 5},
    {D, "1.5x", 0, 0, 111, 3},
    {D, "1.5E99", 0, 0, 111, 5},
    {D, "10.x", 0, 0, 110, 3},
    // Bit masks.
    {D, "0x1x", ty_bitmask, 0x0F, 0, 0, 0x10},
    {D, "0y1x0", ty_bitmask, 0x2, 0, 0, 0x4},
    {C, "1x", ty_bitmask, 0x0F, 0, 0, 0x10},
    {C, "1x0!", ty_bitmask, 0x2, 0, 0, 0x4},
    {D, "1x", 0, 0, 385, 1},
    {H, "1x", 0, 0, 385, 1},
    {D, "0xxxxxxxxxxxxxxxxxx", 0, 0, 298, 18},
    {D, "0x0000xxxxxxxxxxxxxxxx", ty_bitmask, ~0ULL, 0, 0, 0},
    {D, "0x1xg", 0, 0, 117, 4},
    {D, "0y1xg", 0, 0, 125, 4},
    {C, "12x!", 0, 0, 125, 1},
    // Binary with a trailing '!' in the Classic mode only.
    {C, "101!", ty_binary, 5, 0, 0},
    {D, "101!", 0, 0, 385, 3},
    {H, "101!", 0, 0, 385, 3},
    {C, "12!", 0, 0, 121, 2},
    {D, "12!", 0, 0, 104, 2},
    {D, "0x10!", 0, 0, 126, 4},
    {D, "0y10!", 0, 0, 127, 4},
    {D, "1.5!", 0, 0, 111, 3},
    // Times.
    {D, "1s", ty_time, 12'800'000'000ULL, 0, 0},
    {C, "1S", ty_time, 12'800'000'000ULL, 0, 0},
    {D, "1.5ms", ty_time, 19'200'000ULL, 0, 0},
    {H, "1500us", ty_time, 19'200'000ULL, 0, 0},
    {D, "2ks", ty_time, 25'600'000'000'000ULL, 0, 0},
    {D, "10ns", ty_time, 128, 0, 0},
    {D, "1ns", ty_time, 12, 0, 0},  // 12.8 units, truncated
    {D, "0.5ns", 0, 0, 245, 0},      // finer than a nanosecond
    {D, "50.ms", ty_time, 640'000'000ULL, 0, 0},  // a decimal number with its point
    {C, "2.s", ty_time, 25'600'000'000ULL, 0, 0},
    {D, "10.m", 0, 0, 124, 4},
    {D, "1K", 0, 0, 124, 2},
    {D, "1m", 0, 0, 124, 2},
    {D, "1msx", 0, 0, 108, 3},
    {D, "999999999999ks", 0, 0, 245, 0},
    // Digit limits: leading zeros do not count.
    {C, "0FFFFFFFFFFFFFFFF", ty_hex, ~0ULL, 0, 0},
    {C, "FFFF", 0, 0, 219, 0},  // a letter starts a name, not a number
    {C, "000FFFFFFFFFFFFFFFF", ty_hex, ~0ULL, 0, 0},
    {C, "1FFFFFFFFFFFFFFFF", 0, 0, 298, 16},
    {D, "9223372036854775807", ty_integer, 9223372036854775807ULL, 0, 0},
    {D, "9223372036854775808", 0, 0, 298, 18},
    {C, "9223372036854775808.", 0, 0, 298, 18},
    {D, "0y11111111111111111111111111111111111111111111111111111111111111111", 0, 0, 298, 66},
    // What may follow a number.
    {D, "12g", 0, 0, 108, 2},
    {C, "1Ag", 0, 0, 109, 2},
    {D, "0g", 0, 0, 130, 1},
    {D, "12(", 0, 0, 108, 2},
    {C, "1A(", 0, 0, 109, 2},
    {D, "1.(", 0, 0, 110, 2},
    {D, "1.5(", 0, 0, 111, 3},
    // The radix mode byte: any value but 0 and 10 is the Hex mode.
    {7, "10", ty_hex, 0x10, 0, 0},
};

TEST_F(scanner_test, NumberSyntaxesOfEveryRadixMode) {
    for (const number_case& c : number_cases) {
        SCOPED_TRACE(std::string("radix ") + std::to_string(c.radix) + ": " + c.text);
        cmd_radix_mode() = uint8_t(c.radix);
        const outcome o = run(c.text);
        if (c.error == 219) {
            EXPECT_EQ(o.r.value.error.no, 219u);  // the symbol hook's own key is raised
            continue;
        }
        if (c.error) {
            EXPECT_EQ(o.key, par_key(c.error));
            EXPECT_EQ(o.pos, c.pos);
            // The syntax check reads the same tokens and finds the same error.
            const outcome k = check(c.text);
            EXPECT_EQ(k.key, par_key(c.error));
            EXPECT_EQ(k.pos, c.pos);
            continue;
        }
        ASSERT_TRUE(o.ok) << o.key << " @" << o.pos;
        EXPECT_EQ(o.type, type_mask(c.type));
        EXPECT_EQ(check(c.text).type, type_mask(c.type));
        if (c.type == ty_bitmask) {
            EXPECT_EQ(o.r.value.bitmask.mask_bits, c.value);
            EXPECT_EQ(o.r.value.bitmask.value_bits, c.value2);
        } else if (c.type != ty_float) {
            EXPECT_EQ(uint64_t(o.i()), c.value);
        }
    }
}

TEST_F(scanner_test, FloatLiteralsConvertAsTheDecimalReaderDoes) {
    for (const char* text : {"1.5", "0.1", "2.5e3", "1.E5", "123456.789e-7"}) {
        SCOPED_TRACE(text);
        const outcome o = run(text);
        ASSERT_EQ(o.type, tm_float);
        fp_value expected;
        ASSERT_EQ(float_parse_decimal(text, &expected, nullptr), nullptr);
        EXPECT_TRUE(float_equal(o.r.value.f, expected));
        EXPECT_EQ(o.r.length, 16u);
    }
}

TEST_F(scanner_test, RangeOperatorsEndANumber) {
    cmd_radix_mode() = radix_classic;
    // '1..5' is 1, "..", 5, the plain digits staying hexadecimal.
    const outcome o = run("10..15");
    ASSERT_EQ(o.type, tm_range);
    EXPECT_EQ(o.r.value.r.elnumber, 2);
    EXPECT_EQ(o.r.value.r.elemente[0], 0x10u);
    EXPECT_EQ(o.r.value.r.elemente[1], 0x15u);
    EXPECT_EQ(run("1.5--3").r.value.r.elemente[1], 3u);
    EXPECT_EQ(run("5:O:6").type, tm_range);  // ":O:" ends the number
    EXPECT_EQ(run("5!=6").type, tm_boolean);  // "!=" ends it too
    // A leading point.
    const outcome p = run(".5");
    EXPECT_EQ(p.key, par_key(386));
    EXPECT_EQ(p.pos, 1);
}

struct char_case {
    const char* text;
    int type;
    int64_t value;
    int error, pos;
};

TEST_F(scanner_test, CharactersAndStrings) {
    const char_case cases[] = {
        {"'a'", ty_ascii, 'a', 0, 0},
        {"''", ty_ascii, 0, 0, 0},
        {"'''", ty_ascii, '\'', 0, 0},
        {"'\xe4'", ty_ascii, 0xe4, 0, 0},
        {"'ab'", 0, 0, 105, 2},
        {"'a", 0, 0, 105, 2},
        {"'", 0, 0, 105, 1},
        {"\"abc", 0, 0, 106, 4},
    };
    for (const char_case& c : cases) {
        SCOPED_TRACE(c.text);
        const outcome o = run(c.text);
        if (c.error) {
            EXPECT_EQ(o.key, par_key(c.error));
            EXPECT_EQ(o.pos, c.pos);
        } else {
            EXPECT_EQ(o.type, type_mask(c.type));
            EXPECT_EQ(o.i(), c.value);
        }
    }
    // A doubled double quote stands for one; a backslash is an ordinary
    // character.
    const outcome s = run("\"a\"\"b\\n\"");
    ASSERT_EQ(s.type, tm_string);
    EXPECT_EQ(s.s(), "a\"b\\n");
    EXPECT_EQ(s.r.length, 6u);
    EXPECT_EQ(run("\"\"").s(), "");
    EXPECT_EQ(run("\"\"").r.length, 1u);
    // The longest string has 4,095 characters.
    EXPECT_EQ(run("\"" + std::string(4095, 'x') + "\"").r.length, 4096u);
    const outcome l = run("\"" + std::string(4096, 'x') + "\"");
    EXPECT_EQ(l.key, par_key(329));
    EXPECT_EQ(l.pos, 4096);
}

TEST_F(scanner_test, NamesAndTheirTokens) {
    // Without a symbol hook every name is "not available" (the hook's own
    // key, raised as error 219).
    const outcome sym = run("main");
    EXPECT_EQ(sym.key, "#sym_notavail");
    EXPECT_EQ(sym.r.value.error.no, 219u);
    EXPECT_EQ(sym.pos, 0);
    // The syntax check looks nothing up: a symbol is an Address.
    EXPECT_EQ(check("main").type, tm_address);
    EXPECT_EQ(check("std::vector").type, tm_address);
    EXPECT_EQ(check("a.b$c_d?e").type, tm_address);
    EXPECT_EQ(check("`a b`").type, tm_address);
    EXPECT_EQ(check("\\\\prog\\mod\\sym").type, tm_address);
    EXPECT_EQ(check("\\12").type, tm_address);
    EXPECT_EQ(check("\\12\\mod\\sym").type, tm_address);
    EXPECT_EQ(check("?").type, tm_address);
    // A name stops before "!=" and "..".
    EXPECT_EQ(check("a!=b").type, tm_boolean);
    EXPECT_EQ(check("a..b").type, tm_addressrange);
    // Malformed pieces.
    EXPECT_EQ(check("`ab").key, par_key(116));
    EXPECT_EQ(check("`a\nb`").key, par_key(115));
    EXPECT_EQ(check("ab{").key, par_key(115));
    EXPECT_EQ(check("\\12\\+").key, par_key(221));
    EXPECT_EQ(check("\\\\p\\+").key, par_key(222));
    EXPECT_EQ(check("mod\\").key, par_key(220));
    // A 4,096-character name.
    const outcome l = check(std::string(4096, 'n'));
    EXPECT_EQ(l.key, par_key(329));
    EXPECT_EQ(l.pos, 4095);
}

// Operator spellings: the result of "a OP b" for small integers shows
// which operator was read.
struct spelling_case {
    int radix;
    const char* text;
    int type;
    int64_t value;
    int error, pos;
};

TEST_F(scanner_test, OperatorSpellingsAndRadixModes) {
    const spelling_case cases[] = {
        {C, "2=<3", ty_boolean, 1, 0, 0},
        {C, "3=>3", ty_boolean, 1, 0, 0},
        {C, "2<>3", ty_boolean, 1, 0, 0},
        {C, "2><2", ty_boolean, 0, 0, 0},
        {C, "N:0", ty_range, 0, 0, 0},
        {C, "N#0", ty_hex, -1, 0, 0},
        {D, "2=<3", 0, 0, 385, 2},
        {D, "3=>3", 0, 0, 385, 2},
        {H, "2<>3", 0, 0, 385, 2},
        {D, "2><3", 0, 0, 385, 2},
        {D, "N:0", 0, 0, 385, 1},
        {H, "n#0", 0, 0, 385, 1},
        {D, "(1==1):O:(1==2)", ty_boolean, 1, 0, 0},
        {D, "(1==1):x:(1==1)", ty_boolean, 0, 0, 0},
        {D, "(1==1):A:(1==2)", ty_boolean, 0, 0, 0},
        {D, "6#O#1", ty_integer, 7, 0, 0},
        {D, "6#x#2", ty_integer, 4, 0, 0},
        {D, "6#A#3", ty_integer, 2, 0, 0},
        {D, "(1):B:2", 0, 0, 100, 4},
        {D, "(1):A2", 0, 0, 101, 5},
        {D, "1#B#2", 0, 0, 102, 2},
        {D, "1#A2", 0, 0, 103, 3},
        {D, "1=2", 0, 0, 104, 2},
        {D, "1!2", 0, 0, 385, 1},
        {D, "2!2", 0, 0, 104, 1},
        {D, "1:B:2", 0, 0, 380, 2},  // a number and a colon: a segment; B: a bank
        {D, "7%3", ty_integer, 1, 0, 0},
        {D, "1<<4", ty_integer, 16, 0, 0},
        {D, "1..4", ty_range, 0, 0, 0},
        {D, "1++4", ty_range, 0, 0, 0},
    };
    for (const spelling_case& c : cases) {
        SCOPED_TRACE(std::string("radix ") + std::to_string(c.radix) + ": " + c.text);
        cmd_radix_mode() = uint8_t(c.radix);
        const outcome o = run(c.text);
        if (c.error) {
            EXPECT_EQ(o.key, par_key(c.error));
            EXPECT_EQ(o.pos, c.pos);
        } else {
            ASSERT_TRUE(o.ok) << o.key << " @" << o.pos;
            EXPECT_EQ(o.type, type_mask(c.type));
            if (c.type != ty_range) {
                EXPECT_EQ(o.i(), c.value);
            }
        }
    }
}

TEST_F(scanner_test, TheCharacterClassTable) {
    EXPECT_EQ(par_char_class('0'), 0);
    EXPECT_EQ(par_char_class('1'), 1);
    EXPECT_EQ(par_char_class('7'), 2);
    EXPECT_EQ(par_char_class('a'), 3);
    EXPECT_EQ(par_char_class('F'), 4);
    EXPECT_EQ(par_char_class('e'), 5);
    EXPECT_EQ(par_char_class('z'), 6);
    EXPECT_EQ(par_char_class('n'), 7);
    EXPECT_EQ(par_char_class('X'), 9);
    EXPECT_EQ(par_char_class(']'), 15);
    EXPECT_EQ(par_char_class(':'), 16);
    EXPECT_EQ(par_char_class('`'), 29);
    EXPECT_EQ(par_char_class('m'), 30);
    EXPECT_EQ(par_char_class('\v'), 32);
    EXPECT_EQ(par_char_class(0), 33);
    EXPECT_EQ(par_char_class('$'), 36);
    EXPECT_EQ(par_char_class(0xC8), 36);
    EXPECT_EQ(par_char_class('k'), 37);
    EXPECT_EQ(par_char_class('\n'), 39);
    EXPECT_EQ(par_char_class('y'), 42);
    EXPECT_EQ(par_char_class('@'), 48);
}

TEST_F(scanner_test, DigitStringConversions) {
    const char* t = "1011";
    EXPECT_EQ(par_number_from_text(2, t, t + 3), 11u);
    EXPECT_EQ(par_number_from_text(3, t, t + 3), 0x1011u);
    EXPECT_EQ(par_number_from_text(4, t, t + 3), 1011u);
    EXPECT_EQ(par_number_from_text(5, t, t + 3), ~0ULL);
    const char* m = "1X0x";
    bitmask_value bm;
    EXPECT_EQ(par_bitmask_from_text(tk_bitmask_bin, m, m + 3, &bm), 2);
    EXPECT_EQ(bm.value_bits, 0x8u);
    EXPECT_EQ(bm.mask_bits, 0x5u);
    EXPECT_EQ(par_bitmask_from_text(tk_bitmask_hex, m, m + 3, &bm), 2);
    EXPECT_EQ(bm.value_bits, 0x1000u);
    EXPECT_EQ(bm.mask_bits, 0x0F0Fu);
}

}  // namespace
}  // namespace ksx::test
