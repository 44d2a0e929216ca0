// The text, conversion, format and float functions called through the
// expression language: random calls checked by Python at test time
// (tests/expr/functions_reference.py computes every answer from the
// definitions), the edge cases of the definitions, and the conversion of
// time literals.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

#include "expr/string_functions.h"
#include "expr_fixture.h"
#include "support/python_reference.h"

namespace ksx::test {
namespace {

struct string_functions : expr_test {};

// Writes each byte as two lower-case hex digits, so quotes, blanks and bytes above 127 pass
// through the tab-separated case lines unharmed; "az" becomes "617a". The loop variable must be
// unsigned: a signed 0x80 would widen to a negative int, print as eight digits and be cut off in
// the four-byte buffer.
std::string hex_bytes(const std::string& s) {
    std::string out;
    char b[4];
    for (unsigned char c : s) {
        std::snprintf(b, sizeof b, "%02x", c);
        out += b;
    }
    return out;
}

// A text as a string literal of the language: quotes doubled.
std::string literal(const std::string& s) {
    // The text a"b becomes "a""b": outer quotes are added and the inner one is doubled. Nothing
    // else is escaped.
    std::string out = "\"";
    for (char c : s) {
        out += c;
        if (c == '"') out += '"';
    }
    return out + "\"";
}

struct call_generator {
    // The seed is fixed, so a failing call comes back on the next run with the same standard
    // library.
    std::mt19937_64 rng{0x66756e6373ULL};
    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }

    std::string text(int max_len) {
        // Letters of both cases, digits, blanks, punctuation, a quote and
        // bytes above 127, which the case functions leave alone.
        static const std::string alphabet = "abcxyzABCXYZ019 ,.;()\"'_\x80\xC4\xE9\xFF";
        // Held in a std::string, so its length counts the high bytes and pick() reaches the last
        // one.
        std::string s;
        const int n = pick(0, max_len);
        for (int i = 0; i < n; ++i) s += alphabet[size_t(pick(0, int(alphabet.size()) - 1))];
        return s;
    }
    // A position, count or width: mostly small, sometimes negative, now and
    // then with high bits that only the low 32 bits may see.
    int64_t small() {
        // One draw in ten gives 2^32 + 0..5, which must act like 0..5 once cut to 32 bits, and one
        // in ten gives -1 to -30. The rest reach 25, well past the 12 characters of the longest
        // text, so positions beyond the end come up often.
        const int k = pick(0, 9);
        if (k == 0) return int64_t(0x100000000LL) + pick(0, 5);
        if (k == 1) return -pick(1, 30);
        return pick(0, 25);
    }
    // Mixes values near zero, the four largest, single bits and, in two draws of five, raw 64-bit
    // numbers. A negative pick wraps: -1 becomes 0xFFFFFFFFFFFFFFFF.
    uint64_t number() {
        switch (pick(0, 4)) {
            case 0: return uint64_t(pick(-300, 300));
            case 1: return ~0ULL - uint64_t(pick(0, 3));
            case 2: return 1ULL << pick(0, 63);
            default: return rng();
        }
    }
};

// Decimal with its sign, for positions and widths; hex_text() below writes the full unsigned 64
// bits instead.
std::string num_text(int64_t v) { return std::to_string(v); }
std::string hex_text(uint64_t v) {
    char b[24];
    std::snprintf(b, sizeof b, "0x%llX", static_cast<unsigned long long>(v));
    return b;
}

// The script receives all case lines in one go and answers with a report; the caller takes an
// empty report as agreement.
std::string run_reference(const std::string& cases) {
    return testing_support::run_python_reference("tests/expr/functions_reference.py", cases);
}

// Every call is evaluated at once, but the answers are only collected as text. One Python run at
// the end checks them all, which avoids starting an interpreter per call: 250 rounds of 17 calls
// make 4,250 lines.
TEST_F(string_functions, RandomCallsAgreeWithPython) {
    call_generator g;
    std::string cases;
    int failed = 0;
    // Adds one line of the form name, arguments, result, separated by tabs. Arguments and results
    // carry a type prefix: s: for hex-coded text, i: for integers, f: for floats. A call that
    // fails is reported here and leaves no line, so the script sees only calls that gave a result.
    auto record = [&](const std::string& name, const std::string& call, const std::string& args) {
        const outcome o = run(call);
        if (!o.ok) {
            ADD_FAILURE() << call << ": " << o.key;
            return ++failed;
        }
        // Anything but a string is read as an integer, so a function with a float result can't be
        // recorded this way.
        const std::string got = o.type == tm_string ? "s:" + hex_bytes(o.s()) : "i:" + std::to_string(o.i());
        cases += name + "\t" + args + "\t" + got + "\n";
        return 0;
    };
    // The limit of five failures is tested between rounds only; the round that reaches it still
    // runs to its end.
    for (int i = 0; i < 250 && failed < 5; ++i) {
        const std::string s = g.text(12), t = g.text(3);
        const int64_t p = g.small(), c = g.small();
        // The same value exists in two spellings: hex-coded for the script here, and as a literal
        // of the language inside each call.
        const std::string S = "s:" + hex_bytes(s), T = "s:" + hex_bytes(t);
        const std::string P = "i:" + std::to_string(p), C = "i:" + std::to_string(c);
        record("STRING.LEN", "STRING.LEN(" + literal(s) + ")", S);
        record("STRING.CHAR", "STRING.CHAR(" + literal(s) + "," + num_text(p) + ")", S + "\t" + P);
        record("STRING.CUT", "STRING.CUT(" + literal(s) + "," + num_text(c) + ")", S + "\t" + C);
        record("STRING.MID", "STRING.MID(" + literal(s) + "," + num_text(p) + "," + num_text(c) + ")",
               S + "\t" + P + "\t" + C);
        record("STRING.SCAN", "STRING.SCAN(" + literal(s) + "," + literal(t) + "," + num_text(p) + ")",
               S + "\t" + T + "\t" + P);
        record("STRING.FIND", "STRING.FIND(" + literal(s) + "," + literal(t) + ")", S + "\t" + T);
        record("STRING.UPR", "STRING.UPR(" + literal(s) + ")", S);
        record("STRING.LWR", "STRING.LWR(" + literal(s) + ")", S);
        record("CONV.TOUPPER", "CONV.TOUPPER(" + literal(s) + ")", S);
        // Numbers: the width first, the value second.
        const uint64_t v = g.number();
        const int64_t w = g.small();
        // The value is unsigned here, so a picked -1 reaches the script as 18446744073709551615,
        // while the width keeps its sign.
        const std::string V = "i:" + std::to_string(v), W = "i:" + std::to_string(w);
        for (const char* f : {"FORMAT.HEX", "FORMAT.BINARY", "FORMAT.DECIMAL", "FORMAT.UDECIMAL"})
            record(f, std::string(f) + "(" + num_text(w) + "," + hex_text(v) + ")", W + "\t" + V);
        for (const char* f : {"CONV.SB", "CONV.SW", "CONV.SL"}) record(f, std::string(f) + "(" + hex_text(v) + ")", V);
        // Floats with an exact decimal value: eighths, automatic notation
        // or fixed decimals.
        char x[32];
        // A multiple of 1/8 is exact in binary and needs at most three decimals, so the printed
        // text loses nothing: 1/8.0 prints as 0.125. Both sides therefore start from the same
        // number.
        std::snprintf(x, sizeof x, "%.3f", g.pick(-80000, 80000) / 8.0);
        // With 0.125 and two decimals the value lies exactly halfway, so the rounding of ties is
        // compared too.
        const int d = g.pick(0, 5);
        record("FORMAT.FLOAT", "FORMAT.FLOAT(15," + std::to_string(d) + "," + x + ")",
               "i:15\ti:" + std::to_string(d) + "\tf:" + x);
    }
    EXPECT_EQ(run_reference(cases), "");
}

struct call_case {
    const char* text;
    const char* expected;  // the result as text, or the error key
};

// Turns an outcome into one comparable text. Strings get quotes, so the string "12" and the number
// 12 can't be confused, and a failed call gives its error key.
std::string show(const outcome& o) {
    if (!o.ok) return o.key;
    if (o.type == tm_string) return "\"" + o.s() + "\"";
    // Value bits, a slash, then mask bits, both in hex: value 0x10 with mask 0x0F shows as 10/F.
    if (o.type == tm_bitmask) {
        char b[64];
        std::snprintf(b, sizeof b, "%llX/%llX", static_cast<unsigned long long>(o.r.value.bitmask.value_bits),
                      static_cast<unsigned long long>(o.r.value.bitmask.mask_bits));
        return b;
    }
    return std::to_string(o.i());
}

// The edge cases of the definitions, in the Decimal radix mode.
const call_case edge_cases[] = {
    {"STRING.CHAR(\"abc\",3)", "-1"},
    {"STRING.CHAR(\"\",0)", "-1"},
    {"STRING.CHAR(\"abc\",-1)", "-1"},
    {"STRING.CUT(\"abc\",3)", "\"\""},
    {"STRING.CUT(\"abc\",-1)", "\"ab\""},
    {"STRING.CUT(\"abc\",1)", "\"bc\""},
    {"STRING.CUT(\"abc\",0)", "\"abc\""},
    {"STRING.CUT(\"abc\",-3)", "\"\""},
    {"STRING.MID(\"abcdef\",4,10)", "\"ef\""},
    {"STRING.MID(\"abcdef\",6,1)", "\"\""},
    {"STRING.MID(\"abcdef\",1,0)", "\"\""},
    {"STRING.MID(\"abcdef\",-1,3)", "\"\""},
    {"STRING.SCAN(\"abcabc\",\"bc\",4)", "4"},
    {"STRING.SCAN(\"abcabc\",\"bc\",5)", "-1"},
    {"STRING.SCAN(\"abcabc\",\"cabcx\",2)", "-1"},
    {"STRING.SCAN(\"abc\",\"\",0)", "-1"},
    {"STRING.SCAN(\"aab\",\"ab\",0)", "1"},
    {"STRING.FIND(\"abc\",\"\")", "0"},
    {"STRING.FIND(\"\",\"a\")", "0"},
    {"STRING.FIND(\"abc\",\"xc\")", "1"},
    {"STRING.UPR(\"a\xE9z\")", "\"A\xE9Z\""},
    {"STRING.LEN(\"\")", "0"},
    {"CONV.SB(0x80)", "-128"},
    {"CONV.SW(0x7FFF)", "32767"},
    {"CONV.SL(0x180000000)", "-2147483648"},
    {"CONV.SB('a')", "97"},  // a character is integer-like
    {"CONV.TIMESTOINT(-1.5s)", "-1"},
    {"CONV.TIMEMSTOINT(1.5s)", "1500"},
    {"CONV.TIMEUSTOINT(1.5ms)", "1500"},
    {"CONV.TIMEUSTOINT(999ns)", "0"},
    {"CONV.CHAR(0x41)=='A'", "1"},
    {"CONV.MASKTOINT(0x1x)", "16"},
    {"CONV.MASKMTOINT(0x1x)", "15"},
    {"CONV.INTTOMASK(0x12,0x0F)", "10/F"},  // don't-care bits have value 0
    {"0x15==CONV.INTTOMASK(0x12,0x0F)", "1"},
    {"CONV.FLOATTOINT(-2.9)", "-2"},
    {"CONV.FLOATTOINT(1.0e30)", "9223372036854775807"},
    {"CONV.FLOATTOINT(-1.0e30)", "-9223372036854775808"},
    {"FORMAT.FLOAT(15,0,FSQRT(16.0))", "\"4.0\""},
    {"FORMAT.FLOAT(15,0,FSQRT(2.0))", "\"1.4142135623731\""},
    {"FEXP(0.0)==1.0", "1"},
    {"FORMAT.FLOAT(15,0,FEXP10(2.0))", "\"100.0\""},
    {"FORMAT.FLOAT(12,0,FEXP(1.0))", "\"2.71828182846\""},
    {"FORMAT.FLOAT(8,0,FLOG10(1000.0))", "\"3.0\""},  // the logarithm is good to 1e-9
    {"FORMAT.FLOAT(12,0,FLOG(10.0))", "\"2.30258509299\""},
    {"FORMAT.HEX(4,0x12)", "\"0012\""},
    {"FORMAT.HEX(0,0x12)", "\"12\""},
    {"FORMAT.HEX(0,0)", "\"\""},
    {"FORMAT.HEX(-1,0x12)", "\"0000000000000012\""},
    {"FORMAT.BINARY(4,5)", "\"0101\""},
    {"FORMAT.DECIMAL(4,-5)", "\"  -5\""},
    {"FORMAT.DECIMAL(100,1)", "\"                    1\""},
    {"FORMAT.DECIMAL(1,-123)", "\"-123\""},
    {"FORMAT.UDECIMAL(0,-1)", "\"18446744073709551615\""},
    {"FORMAT.FLOAT(15,3,1.0)", "\"            1.000\""},
    {"FORMAT.FLOAT(15,0,0.0001)", "\"100.0e-6\""},
    {"FORMAT.FLOAT(5,2,123.456)", "\" 123.46\""},
};

TEST_F(string_functions, EdgeCasesOfTheDefinitions) {
    // The call text is attached to each check, since all rows share this one line.
    for (const call_case& c : edge_cases) EXPECT_EQ(show(run(c.text)), c.expected) << c.text;
    // The table can't tell these types apart by their printed value, so the type tags are checked
    // on their own.
    EXPECT_EQ(run("CONV.CHAR(0x41)").type, tm_ascii);
    EXPECT_EQ(run("CONV.INTTOMASK(1,2)").type, tm_bitmask);
    EXPECT_EQ(run("FSQRT(2.0)").type, tm_float);
    // A result of exactly 4,095 characters is the longest a String holds.
    const std::string long_text(4000, 'x');
    // The language joins 4,000 and 95 characters itself, so the sum, STRING.UPR and STRING.LEN all
    // handle the full 4,095.
    EXPECT_EQ(run("STRING.LEN(STRING.UPR(\"" + long_text + "\"+\"" + std::string(95, 'y') + "\"))").i(), 4095);
}

// The value counts ticks of which 12.8 make a nanosecond: "10ns" is 128, and "1ns" is 12 because
// the fraction is dropped. For a refused text, fail_at is the offset of the character the parser
// points to, as in "1.2.3s", where the second dot stands at 3.
struct time_case {
    const char* text;
    int64_t value;
    int fail_at;  // -1: accepted
};

const time_case time_cases[] = {
    {"1s", 12'800'000'000LL, -1},
    {"1.5ms", 19'200'000, -1},
    {"10ns", 128, -1},
    {"1ns", 12, -1},
    {"2ks", 25'600'000'000'000LL, -1},
    {"2KS", 25'600'000'000'000LL, -1},
    {"2k", 25'600'000'000'000LL, -1},
    {"-1.5s", -19'200'000'000LL, -1},
    {"+3us", 38'400, -1},
    {"", 0, -1},
    {"-", 0, -1},
    {"5", 64'000'000'000LL, -1},        // no unit: seconds
    {"1m2", 153'600'000, -1},         // the unit letter need not stand last
    {"1.2.3s", 0, 3},
    {"0.1ns", 0, 0},
    {"1x", 0, 1},
    {"99999999999999999999s", 0, 0},    // does not fit 64 bits
    {"720575940379279360s", 0, 0},      // the product does not
};

TEST_F(string_functions, TimeLiterals) {
    for (const time_case& c : time_cases) {
        // A value that no row expects; finding it again after a refusal proves the output was left
        // alone.
        int64_t t = -7;
        const char* fail = time_literal_parse(c.text, &t);
        if (c.fail_at < 0) {
            EXPECT_EQ(fail, nullptr) << c.text;
            EXPECT_EQ(t, c.value) << c.text;
        } else {
            // Must stop the test when null comes back, because the next line subtracts pointers.
            ASSERT_NE(fail, nullptr) << c.text;
            EXPECT_EQ(fail - c.text, c.fail_at) << c.text;
            EXPECT_EQ(t, -7) << c.text;
        }
    }
    // The scanner converts its time tokens the same way.
    EXPECT_EQ(run("1ns").i(), 12);
    // Inside an expression the refusal arrives as an error key, not as a position.
    EXPECT_EQ(run("0.1ns").key, par_key(245));
}

}  // namespace
}  // namespace ksx::test
