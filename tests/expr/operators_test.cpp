// The operators: each operator on each type pair it accepts, with its value
// and result type; the type errors with their numbers and positions; the
// edge cases of the twelve levels; and a walk over every operator and
// every pair of literal types that checks that the syntax check and the
// interpretation agree.
#include <algorithm>
#include <cinttypes>
#include <iterator>
#include <cstdio>

#include "base/float_text.h"
#include "expr/operators.h"
#include "expr_fixture.h"

namespace ksx::test {
namespace {

struct operators_test : expr_test {};

std::string bound(uint64_t v) { return v == ~0ULL ? "max" : std::to_string(v); }

// The outcome as one line of text: "Integer 26", "Range 1--5,7--9",
// "##PAR_233 @4".
std::string describe(const outcome& o) {
    if (!o.ok) return o.key + " @" + std::to_string(o.pos);
    const expr_result& r = o.r;
    const int code = type_code(o.type);
    std::string s = type_name(code);
    char b[64];
    switch (code) {
        case ty_boolean: return s + (r.value.i ? " TRUE" : " FALSE");
        case ty_float: format_float_default(b, r.value.f); return s + " " + b;
        case ty_string: return s + " \"" + o.s() + "\"";
        case ty_range: {
            s += " ";
            for (int i = 0; i < r.value.r.elnumber; i += 2) {
                if (i) s += ",";
                s += bound(r.value.r.elemente[i]) + "--" + bound(r.value.r.elemente[i + 1]);
            }
            return s;
        }
        case ty_timerange: return s + " " + std::to_string(r.value.tr.from) + "--" + std::to_string(r.value.tr.to);
        case ty_bitmask:
            std::snprintf(b, sizeof b, " 0x%" PRIX64 "/0x%" PRIX64, r.value.bitmask.value_bits, r.value.bitmask.mask_bits);
            return s + b;
        case ty_empty: return s;
        default: return s + " " + std::to_string(r.value.i);
    }
}

struct value_case {
    const char* text;
    const char* expected;
};

void expect_all(const value_case* cases, size_t n, int radix = radix_decimal) {
    for (size_t i = 0; i < n; ++i) {
        cmd_radix_mode() = uint8_t(radix);
        EXPECT_EQ(describe(expr_test::run(cases[i].text)), cases[i].expected) << cases[i].text;
    }
}

// Times used below: 1s = 12,800,000,000 units.
const value_case value_cases[] = {
    // Level 1 "||": Booleans, integer sets, their mixes.
    {"(1==1)||(1==2)", "Boolean TRUE"},
    {"(1==2)||(1==2)", "Boolean FALSE"},
    {"1||5", "Range 1--1,5--5"},
    {"1||2", "Range 1--2"},
    {"(1--5)||(6--9)", "Range 1--9"},
    {"(1--5)||(7--9)", "Range 1--5,7--9"},
    {"(0--5)||(0--10)", "Range 0--10"},
    {"'a'||(1--3)", "Range 1--3,97--97"},
    // Level 2 "^^".
    {"(1==1)^^(1==1)", "Boolean FALSE"},
    {"(1==1)^^(1==2)", "Boolean TRUE"},
    {"1^^2", "Range 1--2"},
    {"(1--5)^^(3--9)", "Range 1--2,6--9"},
    {"1^^1", "##PAR_283 @1"},
    // Level 3 "&&".
    {"(1==1)&&(1==2)", "Boolean FALSE"},
    {"(1--5)&&(3--9)", "Range 3--5"},
    {"(1--5)&&(7--9)", "##PAR_283 @6"},
    {"1&&2", "##PAR_283 @1"},
    // Levels 4 to 6: the radix rule, and bit masks.
    {"6|1", "Integer 7"},
    {"0x6|1", "Integer 7"},
    {"0x6|0y1", "Hex 7"},
    {"'a'|' '", "Ascii 97"},
    {"'a'|0y1", "Binary 97"},
    {"6^3", "Integer 5"},
    {"6&3", "Integer 2"},
    {"0x10|0y1x0x", "Bitmask 0x18/0x5"},
    {"0y1x0x|0x10", "Bitmask 0x18/0x5"},
    {"0y1x0x|0y0x11", "Bitmask 0xB/0x4"},
    {"0x10&0y1x0x", "Bitmask 0x0/0x0"},
    {"0xF&0y1x0x", "Bitmask 0x8/0x5"},
    {"0y1x0x&0y110x", "Bitmask 0x8/0x5"},
    {"0x1x^1", "##PAR_213 @4"},
    {"1^0x1x", "##PAR_212 @2"},
    {"1|\"s\"", "##PAR_210 @2"},
    {"\"s\"&1", "##PAR_215 @3"},
    // Level 7: one comparison per level, signed integers, floats, strings.
    {"1<2", "Boolean TRUE"},
    {"-1<0", "Boolean TRUE"},
    {"0x8000000000000000<0", "Boolean TRUE"},
    {"1<2<3", "##PAR_200 @3"},
    {"1.5>1", "Boolean TRUE"},
    {"1==1.0", "Boolean TRUE"},
    {"2<=1.5", "Boolean FALSE"},
    {"\"ab\"<\"b\"", "Boolean FALSE"},
    {"\"a\"<\"b\"", "Boolean TRUE"},
    {"\"b\"<\"aa\"", "Boolean TRUE"},
    {"\"aa\"<\"ab\"", "Boolean TRUE"},
    {"\"ab\"==\"ab\"", "Boolean TRUE"},
    {"\"ab\"!=\"abc\"", "Boolean TRUE"},
    {"1s<2s", "Boolean TRUE"},
    {"5==(1--9)", "Boolean TRUE"},
    {"10==(1--9)", "Boolean FALSE"},
    {"10!=(1--9)", "Boolean TRUE"},
    {"0<(1--9)", "Boolean TRUE"},
    {"9>=(1--9)", "Boolean TRUE"},
    {"(1--9)<10", "Boolean TRUE"},
    {"(1--5)<(6--9)", "Boolean TRUE"},
    {"(1--5)<(5--9)", "Boolean FALSE"},
    {"(1--5)<=(0--5)", "Boolean TRUE"},
    {"(1--5)==(1--5)", "Boolean TRUE"},
    {"2.5==(1--9)", "Boolean TRUE"},
    {"3000000000.0==(1--9)", "##PAR_306 @0"},
    {"0x15==0x1x", "Boolean TRUE"},
    {"0x25==0x1x", "Boolean FALSE"},
    {"0x1x!=0x25", "Boolean TRUE"},
    {"0x15<0x1x", "##PAR_388 @5"},
    {"1.5ms==1500us", "Boolean TRUE"},
    {"1s==(1s--2s)", "Boolean TRUE"},
    {"(1s--2s)<3s", "Boolean TRUE"},
    {"(1s--2s)>=(1s--3s)", "Boolean TRUE"},
    {"(1==1)==(1==1)", "##PAR_225 @6"},
    {"1==\"a\"", "##PAR_389 @3"},
    {"1.5==\"a\"", "##PAR_217 @5"},
    {"\"a\"==1", "##PAR_218 @5"},
    {"1s==1", "##PAR_216 @4"},
    {"0x1x==0x1x", "##PAR_390 @6"},
    // Level 8: the radix rule, floats, strings, times.
    {"0x10+10.", "Integer 26"},
    {"'A'+'B'", "Integer 131"},
    {"'A'+1", "Integer 66"},
    {"'A'+0x1", "Hex 66"},
    {"0y1+0x1", "Hex 2"},
    {"0x7FFFFFFFFFFFFFFF+0x1", "Hex -9223372036854775808"},
    {"1-2", "Integer -1"},
    {"1+1.5", "Float 2.5"},
    {"1.5-1", "Float 0.5"},
    {"1-1.5", "Float -0.5"},
    {"\"ab\"+\"cd\"", "String \"abcd\""},
    {"'x'+\"ab\"", "String \"xab\""},
    {"\"ab\"+'x'", "String \"abx\""},
    {"\"ab\"+''", "String \"ab\""},
    {"''+\"ab\"", "String \"ab\""},
    {"\"ab\"-\"cd\"", "##PAR_230 @5"},
    {"'a'-\"ab\"", "##PAR_227 @4"},
    {"1s+2s", "Time 38400000000"},
    {"1s-2s", "Time -12800000000"},
    {"1+\"a\"", "##PAR_226 @2"},
    {"'a'+(1==1)", "##PAR_228 @4"},
    {"1.5+\"a\"", "##PAR_229 @4"},
    {"\"a\"+1", "##PAR_231 @4"},
    {"1s+1", "##PAR_370 @3"},
    {"(1==1)+1", "##PAR_232 @6"},
    // Level 9.
    {"6*7", "Integer 42"},
    {"-7/2", "Integer -3"},
    {"-7%2", "Integer -1"},
    {"0x8000000000000000/-1", "Integer -9223372036854775808"},
    {"0x8000000000000000%-1", "Integer 0"},
    {"0x8000000000000000/0x1", "Hex -9223372036854775808"},
    {"5/0", "##PAR_233 @2"},
    {"5%0", "##PAR_233 @2"},
    {"5.0/0", "##PAR_233 @4"},
    {"5/0.0", "##PAR_233 @2"},
    {"7.5%2", "Integer 1"},
    {"3*1.5", "Float 4.5"},
    {"3/1.5", "Float 2.0"},
    {"\"a\"*2", "##PAR_235 @3"},
    {"2*\"a\"", "##PAR_234 @2"},
    // Level 10.
    {"1<<4", "Integer 16"},
    {"1<<64", "Integer -9223372036854775808"},
    {"1<<-1", "Integer 0"},
    {"-8>>1", "Integer -4"},
    {"-8>>-1", "Integer -1"},
    {"8>>-1", "Integer 0"},
    {"'a'<<1", "Integer 194"},
    {"0x1<<1.5", "Hex 2"},
    {"\"ab\">>2", "String \"aaab\""},
    {"\"ab\"<<2", "String \"abbb\""},
    {"\"ab\"<<-2", "String \"aaab\""},
    {"\"ab\"<<0", "String \"ab\""},
    {"\"\">>3", "String \"   \""},
    {"(2--3)<<3", "Range 5--6"},
    {"(2--3)>>3", "Range 0--0,max--max"},
    {"(0--1)>>1", "Range 0--0,max--max"},
    {"(0xFFFFFFFFFFFFFFFE--0xFFFFFFFFFFFFFFFF)<<3", "Range 1--2"},
    {"(2--3)<<-3", "Range 0--0,max--max"},
    {"1<<\"a\"", "##PAR_236 @3"},
    {"(1==1)<<1", "##PAR_237 @6"},
    {"1<<3000000000.0", "##PAR_304 @3"},
    // Level 11.
    {"-5", "Integer -5"},
    {"+5", "Integer 5"},
    {"~0", "Integer -1"},
    {"~0x0", "Hex -1"},
    {"!5", "Range 0--4,6--max"},
    {"!(1==2)", "Boolean TRUE"},
    {"-(-1)", "Integer 1"},
    {"-1.5", "Float -1.5"},
    {"-1s", "Time -12800000000"},
    {"!(3--3)", "Range 0--2,4--max"},
    {"!(0--4)", "Range 5--max"},
    {"!(0--0xFFFFFFFFFFFFFFFF)", "##PAR_283 @0"},
    {"-(1==1)", "##PAR_238 @0"},
    {"!1.5", "##PAR_240 @0"},
    {"-(1--5)", "##PAR_241 @0"},
    {"-1--5", "##PAR_241 @0"},
    {"!1s", "##PAR_338 @0"},
    {"-\"a\"", "##PAR_242 @0"},
    {"~0x1x", "##PAR_242 @0"},
    // Level 12.
    {"1--5", "Range 1--5"},
    {"1..5", "Range 1--5"},
    {"1++0", "Range 1--1"},
    {"1++4", "Range 1--5"},
    {"5--1", "Range 0--1,5--max"},
    {"5--4", "Range 0--max"},
    {"0xFFFFFFFFFFFFFFFF++1", "Range 0--0,max--max"},
    {"3++0xFFFFFFFFFFFFFFFF", "Range 0--max"},
    {"1.5--3", "Range 1--3"},
    {"3000000000.0--4", "##PAR_304 @0"},
    {"(-3000000000.0)--4", "##PAR_305 @0"},
    {"-3000000000.0--4", "##PAR_304 @1"},  // the range binds tighter than the sign
    {"1+2--4", "##PAR_226 @2"},
    {"1s--2s", "Timerange 12800000000--25600000000"},
    {"1s++1s", "Timerange 12800000000--25600000000"},
    {"2s--1s", "##PAR_313 @4"},
    {"1--\"a\"", "##PAR_243 @3"},
    {"1s--1", "##PAR_292 @4"},
    {"\"a\"--1", "##PAR_244 @3"},
    // Precedence: shifts above products, products above sums, sums above
    // comparisons, comparisons above the bitwise and set levels.
    {"1+2*3", "Integer 7"},
    {"2*1<<3", "Integer 16"},
    {"1+1==2", "Boolean TRUE"},
    {"1==1||1==2", "Boolean TRUE"},
    {"6&3|8", "Integer 10"},
    {"(1+2)*3", "Integer 9"},
    {"{1+2}*3", "Integer 9"},
    {"10-4-3", "Integer 3"},
    {"100/10/5", "Integer 2"},
};

TEST_F(operators_test, EveryOperatorOnTheTypePairsItAccepts) { expect_all(value_cases, std::size(value_cases)); }

TEST_F(operators_test, ResultsFollowTheRadixOfTheirOperandsInEveryMode) {
    const value_case classic[] = {
        {"10+1", "Hex 17"},
        {"10.+1", "Integer 11"},
        {"'A'+1", "Hex 66"},
        {"0x10+10.", "Integer 26"},
        {"0y11<<1", "Binary 6"},
    };
    expect_all(classic, std::size(classic), radix_classic);
    const value_case hex[] = {{"10+1", "Hex 17"}, {"10.*2", "Integer 20"}};
    expect_all(hex, std::size(hex), 16);
}

TEST_F(operators_test, RangesLongerThanFortyBoundsAreRefused) {
    // 20 values two apart join into 40 bounds; the 21st is one too many.
    std::string twenty = "0";
    for (int v = 2; v < 40; v += 2) twenty += "||" + std::to_string(v);
    ASSERT_EQ(run(twenty).r.value.r.elnumber, 40);
    const outcome o = run(twenty + "||40");
    EXPECT_EQ(o.key, par_key(313));
    EXPECT_EQ(o.pos, 0);  // at the left operand
    // The complement of 20 intervals that leave 21 gaps.
    std::string gaps = "1";
    for (int v = 3; v < 40; v += 2) gaps += "||" + std::to_string(v);
    EXPECT_EQ(run("!(" + gaps + ")").key, par_key(313));
}

TEST_F(operators_test, LeftOperandVariableMarkCarriesToTheResult) {
    // A function result is a named item; braces clear the mark.
    static const expr_function_record table[] = {
        {0, "SEVEN", [](expr_value* r, void* const*) { r->i = 7; }, ty_integer, 0, 0, {}, nullptr},
        {},
    };
    expr_set_main_table(table);
    EXPECT_TRUE(run("SEVEN()").r.s_variable);
    EXPECT_TRUE(run("SEVEN()+1").r.s_variable);
    EXPECT_FALSE(run("1+SEVEN()").r.s_variable);
    EXPECT_FALSE(run("{SEVEN()}").r.s_variable);
    EXPECT_FALSE(run("{SEVEN()}+1").r.s_variable);
    expr_set_main_table(nullptr);
}

// The syntax check's errors name the set that failed: the left set, the
// right set or the combination. An unknown function passes the check with
// every type, and symbols give Address.
TEST_F(operators_test, TheSyntaxCheckNamesTheFailedSet) {
    const value_case cases[] = {
        {"\"s\"||1", "##PAR_203 @3"},
        {"(1==1)||\"s\"", "##PAR_284 @8"},
        {"(1==1)||1", "##PAR_201 @8"},
        {"F()||\"s\"", "##PAR_284 @5"},
        {"sym||1", "##PAR_326 @5"},
        {"1||sym", "##PAR_202 @3"},
        {"F()^^\"s\"", "##PAR_285 @5"},
        {"F()&&\"s\"", "##PAR_286 @5"},
        {"!\"s\"", "##PAR_288 @0"},
        {"~1.5", "##PAR_289 @0"},
        {"+(1==1)", "##PAR_290 @0"},
        {"-\"s\"", "##PAR_291 @0"},
        {"\"a\"--1", "##PAR_244 @3"},
        {"1--\"a\"", "##PAR_248 @3"},
        {"1s--1", "##PAR_247 @4"},
        {"1+\"a\"", "##PAR_226 @2"},
        {"(1==1)<2", "##PAR_225 @6"},
        {"1<(1==1)", "##PAR_287 @2"},
    };
    for (const value_case& c : cases) EXPECT_EQ(describe(check(c.text)), c.expected) << c.text;
    // Sets combine pair by pair.
    EXPECT_EQ(check("F()").type, tm_any_value);
    EXPECT_EQ(check("F()+1").type, tm_integer | tm_float | tm_address);  // Integer is the most decimal
    EXPECT_EQ(check("F()==1").type, tm_boolean);
    EXPECT_EQ(check("F()--1").type, tm_range | tm_addressrange);
    EXPECT_EQ(check("-F()").type, tm_int | tm_float | tm_time);
    EXPECT_EQ(check("sym-sym").type, tm_hex);
    EXPECT_EQ(check("sym+sym").type, tm_address);
    EXPECT_EQ(check("sym++4").type, tm_addressrange);
    // A set holding Addressrange leaves an empty address range preset.
    const outcome r = check("sym--sym");
    EXPECT_EQ(r.r.value.adrr.elnumber, 2);
    EXPECT_EQ(r.r.value.adrr.elemente[1].offset, 0u);
}

// Every operator and every pair of literal types, through both passes:
// the interpretation's type lies in the set the syntax check found, and a
// type error is the same error at the same place in both. Errors that
// depend on values (division by zero, empty ranges) only the
// interpretation can find.
TEST_F(operators_test, SyntaxCheckAndInterpretationAgreeOnEveryPair) {
    struct sample {
        int type;
        const char* text;
    };
    const sample samples[] = {
        {ty_boolean, "(1==1)"}, {ty_binary, "0y101"}, {ty_hex, "0x10"},  {ty_integer, "10."},
        {ty_float, "1.5"},      {ty_ascii, "'a'"},    {ty_string, "\"ab\""}, {ty_range, "(1--5)"},
        {ty_time, "1s"},        {ty_timerange, "(1s--2s)"}, {ty_bitmask, "0x1x"},
    };
    const char* ops[] = {"||", "^^", "&&", "|", "^", "&", "<", "<=", "==", "!=", ">=", ">",
                         "+",  "-",  "*",  "/", "%", "<<", ">>", "++", "--"};
    // The errors of values, which only the interpretation can find.
    const par_err value_errors[] = {par_err::division_by_zero, par_err::empty_range, par_err::range_large,
                                    par_err::float_outside_int32, par_err::time_sum_large, par_err::time_negative};
    // The check's own errors for a right set that no operator of the level
    // takes, and for combinations.
    const par_err check_errors[] = {par_err::oror_right, par_err::xorxor_right,   par_err::andand_right,
                                    par_err::check_not_comparable, par_err::range_operands, par_err::range_right};
    auto one_of = [](uint32_t n, const auto& list) {
        return std::find(std::begin(list), std::end(list), par_err(n)) != std::end(list);
    };
    int agreed = 0;
    for (const char* op : ops) {
        for (const sample& l : samples) {
            for (const sample& r : samples) {
                const std::string text = std::string(l.text) + op + r.text;
                SCOPED_TRACE(text);
                const outcome c = check(text);
                const outcome v = run(text);
                // Level 12 takes primaries: a parenthesised operand is one.
                if (c.ok) {
                    if (v.ok) {
                        EXPECT_TRUE(c.type & v.type) << describe(v);
                    } else {
                        EXPECT_TRUE(one_of(v.r.value.error.no, value_errors)) << describe(v);
                    }
                } else {
                    EXPECT_FALSE(v.ok);
                    // Every error but the check's own is the
                    // interpretation's, at the same place.
                    if (!one_of(c.r.value.error.no, check_errors)) {
                        EXPECT_EQ(describe(c), describe(v));
                    }
                }
                ++agreed;
            }
        }
    }
    EXPECT_EQ(agreed, 21 * 11 * 11);
}

TEST_F(operators_test, TheRuleTablesMatchTheLevelsTheyServe) {
    // Comparison results are Boolean whatever the relation.
    for (int rel = tk_lt; rel <= tk_gt; ++rel) EXPECT_EQ(op_binary_type(rel, ty_integer, ty_float), ty_boolean);
    // Bit masks compare only by equality.
    EXPECT_EQ(op_binary_type(tk_lt, ty_integer, ty_bitmask), rule_refusal(par_err::bitmask_compare_op));
    EXPECT_EQ(op_binary_type(tk_eq, ty_bitmask, ty_hex), ty_boolean);
    // Address arithmetic types, which no literal can reach yet.
    EXPECT_EQ(op_binary_type(tk_minus, ty_address, ty_address), ty_hex);
    EXPECT_EQ(op_binary_type(tk_plus, ty_address, ty_address), ty_address);
    EXPECT_EQ(op_binary_type(tk_mul, ty_float, ty_address), ty_address);
    EXPECT_EQ(op_binary_type(tk_plusplus, ty_address, ty_address), rule_refusal(par_err::length_after_address));
    EXPECT_EQ(op_binary_type(tk_minusminus, ty_address, ty_string), rule_refusal(par_err::range_after_address));
    EXPECT_EQ(op_binary_type(tk_minusminus, ty_address, ty_integer), ty_addressrange);
    EXPECT_EQ(op_binary_type(tk_oror, ty_address, ty_addressrange), ty_addressrange);
    EXPECT_EQ(op_binary_type(tk_oror, ty_address, ty_hex), rule_refusal(par_err::oror_right_address));
    EXPECT_EQ(op_unary_type(tk_not, ty_address), ty_addressrange);
    EXPECT_EQ(op_unary_type(tk_minus, ty_addressrange), rule_refusal(par_err::prefix_adrrange));
    EXPECT_EQ(op_unary_type(tk_tilde, ty_address), rule_refusal(par_err::prefix_address));
    // The modulo of floats is an Integer.
    EXPECT_EQ(op_binary_type(tk_percent, ty_float, ty_hex), ty_integer);
}

}  // namespace
}  // namespace ksx::test
