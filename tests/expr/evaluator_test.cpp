// The evaluator core: empty expressions, the tokens that may end an
// expression and the switches that allow them, p_ib and scaninfo, soft
// errors, the quiet ends of preview parses, function calls through a test
// table, symbol paths through a test hook, the address forms, the limits
// of nesting and of the value stack, the diagnostics, and the message text
// of every error number.
#include <algorithm>

#include "screen/area.h"
#include "core/msgtext.h"
#include "expr/par_diag.h"
#include "expr_fixture.h"

namespace ksx::test {
namespace {

struct evaluator_test : expr_test {};

bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

TEST_F(evaluator_test, EmptyExpressions) {
    struct empty_case {
        const char* text;
        int p_ib;
        int last_symbol;
    };
    const empty_case cases[] = {
        {"", 0, tk_end},
        {"  1", 2, tk_blank},
        {" ,1", 2, tk_comma},
        {",  1", 3, tk_comma},
        {";x", 0, tk_semicolon},  // a semicolon is not consumed
        {"\nx", 1, tk_linefeed},
        {"/opt", 0, tk_div},      // an option stays for the caller
    };
    for (const empty_case& c : cases) {
        SCOPED_TRACE(c.text);
        for (bool chk : {false, true}) {
            const outcome o = pass(c.text, 0, chk);
            EXPECT_EQ(o.type, tm_empty);
            EXPECT_EQ(o.r.p_ib - interp().buffer, c.p_ib);
            EXPECT_EQ(o.r.scaninfo.last_symbol, c.last_symbol);
            EXPECT_FALSE(o.r.s_variable);
        }
    }
}

TEST_F(evaluator_test, EndingTokensAndTheSwitchesThatAllowThem) {
    struct end_case {
        const char* text;
        uint32_t sw;
        int error;    // 0: accepted
        int p_ib;
        int last_symbol;
    };
    const end_case cases[] = {
        {"1 2", 0, 0, 1, tk_blank},
        {"1 2", sw_consume_end, 0, 2, tk_blank},
        {"1 , 2", sw_consume_end, 0, 4, tk_comma},
        {"1;2", sw_consume_end, 0, 1, tk_semicolon},
        {"1)", 0, 348, 1, 0},
        {"1)", sw_rparen_ends, 0, 1, tk_rparen},
        {"1)", sw_rparen_ends | sw_consume_end, 0, 2, tk_rparen},
        {"(1)(", 0, 346, 3, 0},
        {"(1)(", sw_paren_ends, 0, 3, tk_lparen},
        {"1(", 0, 108, 1, 0},  // the scanner refuses "number(" first
        {"1(", sw_paren_ends, 0, 1, tk_lparen},
        {"1[", 0, 347, 1, 0},
        {"1[", sw_lbracket_ends, 0, 1, tk_lbracket},
        {"1]", 0, 347, 1, 0},
        {"1]", sw_rbracket_ends, 0, 1, tk_rbracket},
        {"1@", 0, 108, 1, 0},  // '@' is a name character unless it may end
        {"1@", sw_at_ends, 0, 1, tk_at},
        {"1}", 0, 200, 1, 0},
        {"1'a'", 0, 108, 1, 0},
    };
    for (const end_case& c : cases) {
        SCOPED_TRACE(c.text);
        const outcome o = run(c.text, c.sw);
        if (c.error) {
            EXPECT_EQ(o.key, par_key(c.error));
            EXPECT_EQ(o.pos, c.p_ib);
            continue;
        }
        ASSERT_TRUE(o.ok) << o.key;
        EXPECT_EQ(o.r.p_ib - interp().buffer, c.p_ib);
        EXPECT_EQ(o.r.scaninfo.last_symbol, c.last_symbol);
    }
    // A function name followed by '(' is a symbol with switch 0x2: the '('
    // stays for the caller.
    const outcome f = check("func(1)", sw_paren_ends);
    EXPECT_EQ(f.type, tm_address);
    EXPECT_EQ(f.r.p_ib - interp().buffer, 4);
    // A consumed line feed is counted.
    const outcome lf = run("1\n2", sw_consume_end);
    EXPECT_EQ(lf.r.scaninfo.last_symbol, tk_linefeed);
    EXPECT_EQ(lf.r.scaninfo.skipped_LF, 1);
    EXPECT_EQ(run("1\n2").r.scaninfo.skipped_LF, 0);
}

TEST_F(evaluator_test, SoftErrorsReturnAnErrorResult) {
    const outcome o = run("1+5/0", sw_soft);
    EXPECT_EQ(o.type, tm_error);
    EXPECT_EQ(o.r.value.error.no, 233u);
    EXPECT_EQ(std::string(o.r.value.error.search_item), "##PAR_233");
    EXPECT_EQ(o.r.p_ib - interp().buffer, 4);
    EXPECT_EQ(o.r.value.error.p_position, o.r.p_ib);
    EXPECT_EQ(o.r.length, 4u);
    EXPECT_TRUE(msg_state().last_key.empty());  // nothing was shown
    // Single errors made soft by their own switches; the others still raise.
    EXPECT_EQ(run(".5", sw_soft_point_number).type, tm_error);
    EXPECT_EQ(run("5/0", sw_soft_point_number).key, par_key(233));
    const outcome s = run("main", sw_soft_function_failed);
    EXPECT_EQ(s.type, tm_error);
    EXPECT_EQ(std::string(s.r.value.error.search_item), "#sym_notavail");
    EXPECT_EQ(run("main").key, "#sym_notavail");
    // The syntax check returns its errors the same way.
    EXPECT_EQ(check("1<2<3", sw_soft).r.value.error.no, 200u);
}

TEST_F(evaluator_test, PreviewParsesEndQuietlyWhereTheInputIsIncomplete) {
    struct preview_case {
        const char* text;
        bool quiet;
        int error;  // the error reported when not quiet
    };
    // A preview parse meets the syntax check first, as par_expect runs it.
    const preview_case cases[] = {
        {"1", true, 0},            // the end of the text: more may follow
        {"", true, 0},
        {"(1+2", true, 0},
        {"(1+2 ", false, 246},     // typed with a blank: reported
        {"1+", true, 0},
        {"1+ ", false, 253},
        {"F(1,", true, 0},         // the syntax check reads raw text: 381
        {"F(abc", true, 0},
        {"\"abc", true, 0},        // 106
        {"0x", true, 0},           // 132
        {"1<2<3", false, 200},
        {"1+,", false, 253},       // the comma is where the operand should be
    };
    for (const preview_case& c : cases) {
        SCOPED_TRACE(c.text);
        const outcome o = pass(c.text, 0, true, exec_preview);
        EXPECT_FALSE(o.ok);
        EXPECT_EQ(o.quiet, c.quiet) << o.key;
        if (!c.quiet) {
            EXPECT_EQ(o.key, par_key(c.error));
        }
    }
    // Errors of values are the interpretation's, reported at once; a
    // function's arguments end quietly after a comma.
    EXPECT_EQ(pass("5/0", 0, false, exec_preview).key, par_key(233));
    expr_set_main_table(nullptr);
    EXPECT_TRUE(pass("(1,", 0, false, exec_preview).key == par_key(246));
    // Executed, the end of the text ends the expression.
    EXPECT_TRUE(run("1").ok);
    EXPECT_EQ(run("(1+2").key, par_key(246));
}

// A test table of host functions.
void h_seven(expr_value* r, void* const*) { r->i = 7; }
void h_len(expr_value* r, void* const* a) { r->i = int64_t(std::strlen(static_cast<const char*>(a[0]))); }
void h_text(expr_value* r, void* const* a) { std::strcpy(r->s, static_cast<const char*>(a[0])); }
void h_text2(expr_value* r, void* const* a) { std::strcpy(r->s, static_cast<const char*>(a[1])); }
void h_mid(expr_value* r, void* const* a) {
    const std::string s = static_cast<const char*>(a[0]);
    const int64_t from = *static_cast<const int64_t*>(a[1]), n = *static_cast<const int64_t*>(a[2]);
    std::strcpy(r->s, s.substr(size_t(std::min<int64_t>(from, int64_t(s.size()))), size_t(n)).c_str());
}
void h_sum5(expr_value* r, void* const* a) {
    r->i = 0;
    for (int i = 0; i < 5; ++i) r->i += int64_t(std::strlen(static_cast<const char*>(a[i])));
}
void h_range3(expr_value* r, void* const*) {
    r->r.elnumber = 3;
    r->r.elemente[0] = 1, r->r.elemente[1] = 2, r->r.elemente[2] = 3;
}
void h_range_equal(expr_value* r, void* const*) {
    r->r.elnumber = 2;
    r->r.elemente[0] = r->r.elemente[1] = 9;
}
void h_range_down(expr_value* r, void* const*) {
    r->r.elnumber = 2;
    r->r.elemente[0] = 9, r->r.elemente[1] = 8;
}
void h_long(expr_value* r, void* const* a) {
    const int64_t n = *static_cast<const int64_t*>(a[0]);
    // A result that fills the whole area has no room for its end: the
    // evaluator must find that it is too long.
    std::memset(r->s, 'x', size_t(n));
    if (size_t(n) < sizeof r->s) r->s[n] = 0;
}
void h_timerange(expr_value* r, void* const* a) {
    r->tr = {*static_cast<const int64_t*>(a[0]), *static_cast<const int64_t*>(a[1])};
}
void h_fail(expr_value*, void* const*) { raise_message("##cbf_serror"); }

constexpr int S = ty_string, X = ty_hex, I = ty_integer;

const expr_function_record more_functions[] = {
    {0, "LATER", h_seven, ty_integer, 0, 0, {}, nullptr},
    {},
};

const expr_function_record test_functions[] = {
    {0, "SEVEN", h_seven, ty_integer, 0, 0, {}, nullptr},
    {0, "LEN", h_len, ty_integer, 1, 0, {S}, nullptr},
    {0, "MID", h_mid, ty_string, 3, 0, {S, X, X}, nullptr},
    {0, "TEXT", h_text, ty_string, 1, 1, {S}, nullptr},
    {0, "TEXT2", h_text2, ty_string, 2, 2, {I, S}, nullptr},
    {0, "SUM5", h_sum5, ty_integer, 5, 0, {S, S, S, S, S}, nullptr},
    {1, "OFF", h_seven, ty_integer, 0, 0, {}, nullptr},
    {0, "BADCOUNT", h_seven, ty_integer, 6, 0, {}, nullptr},
    {0, "NOHANDLER", nullptr, ty_integer, 0, 0, {}, nullptr},
    {0, "BADTYPE", h_seven, ty_integer, 1, 0, {99}, nullptr},
    {0, "RANGE3", h_range3, ty_range, 0, 0, {}, nullptr},
    {0, "RANGEEQ", h_range_equal, ty_range, 0, 0, {}, nullptr},
    {0, "RANGEDOWN", h_range_down, ty_range, 0, 0, {}, nullptr},
    {0, "LONG", h_long, ty_string, 1, 0, {I}, nullptr},
    {0, "TR", h_timerange, ty_timerange, 2, 0, {ty_time, ty_time}, nullptr},
    {0, "FAIL", h_fail, ty_integer, 0, 0, {}, nullptr},
    {0, "", nullptr, 0, 0, 0, {}, more_functions},
};

struct function_case {
    const char* text;
    std::string expected;  // a value, or "key @pos"
};

std::string call_result_text(const outcome& o) {
    if (!o.ok) return o.key + " @" + std::to_string(o.pos);
    if (o.type == tm_string) return "\"" + o.s() + "\"";
    if (o.type == tm_range) return "range " + std::to_string(o.r.value.r.elnumber);
    if (o.type == tm_timerange) return "timerange";
    return std::to_string(o.i());
}

TEST_F(evaluator_test, FunctionCallsCheckTheirArgumentsAndResults) {
    expr_set_main_table(test_functions);
    const function_case cases[] = {
        {"SEVEN()", "7"},
        {"seven()", "7"},  // names are upper-cased
        {"LATER()", "7"},  // found in the continuation table
        {"SEVEN()*LEN(\"abc\")", "21"},
        {"LEN(MID(\"abcdef\",LEN(\"ab\"),3))", "3"},
        {"MID(\"abcdef\",'a'-'a'+1,0y10)", "\"bc\""},  // integers of every radix and characters
        {"SEVEN( )", "##PAR_272 @7"},
        {"SEVEN(1)", "##PAR_272 @7"},
        {"LEN()", "##PAR_276 @5"},
        {"LEN(1)", "##PAR_273 @6"},
        {"LEN( \"a\")", "##PAR_268 @5"},
        {"LEN(\"a\"", "##PAR_246 @7"},
        {"LEN(\"a\";", "##PAR_246 @7"},
        {"MID(\"abc\",1)", "##PAR_275 @12"},
        {"MID(\"a\",1,2,3)", "##PAR_274 @14"},
        {"NOPE(1)", "##PAR_265 @5"},
        {"OFF()", "##PAR_264 @4"},
        {"BADCOUNT()", "##PAR_260 @9"},
        {"NOHANDLER()", "##PAR_261 @10"},
        {"BADTYPE(1)", "##PAR_262 @10"},
        {"RANGE3()", "##PAR_256 @0"},
        {"RANGEEQ()", "range 2"},
        {"RANGEDOWN()", "##PAR_256 @0"},
        {"LONG(4095)", "\"" + std::string(4095, 'x') + "\""},
        {"LONG(4096)", "##PAR_398 @0"},
        {"TR(1s,1s)", "timerange"},
        {"TR(1s,0s)", "##PAR_256 @0"},
        {"TR(-1s,1s)", "##PAR_256 @0"},
        // Raw text: up to the ',' or ')' outside quotes and parentheses;
        // enclosing quotes are removed.
        {"TEXT(a b)", "\"a b\""},
        {"TEXT(\"a,b\")", "\"a,b\""},
        {"TEXT(f(x,y))", "\"f(x,y)\""},
        {"TEXT(\"a\"\"b\")", "\"a\"\"b\""},
        {"TEXT(a,1)", "##PAR_274 @9"},
        {"TEXT(a,b)", "#sym_notavail @7"},  // evaluated before it is counted
        {"TEXT()", "##PAR_276 @6"},
        {"TEXT(\"a", "##PAR_383 @7"},
        {"TEXT((a", "##PAR_384 @7"},
        {"TEXT(a", "##PAR_381 @6"},
        {"TEXT2(1+1,x+y)", "\"x+y\""},  // only the second argument is text
        {"1+LEN(\"ab\")*2", "5"},
    };
    for (const function_case& c : cases) EXPECT_EQ(call_result_text(run(c.text)), c.expected) << c.text;
    // Messages name the function and the expected type.
    run("NOPE(1)");
    EXPECT_TRUE(ends_with(msg_current_text(), " unknown function NOPE"));
    run("LEN(1)");
    EXPECT_TRUE(ends_with(msg_current_text(), " argument of the wrong type, STRING expected"));
    // A handler's own raise passes through.
    EXPECT_EQ(run("FAIL()").key, "##cbf_serror");
    // The syntax check looks nothing up: any type, unknown names pass.
    EXPECT_EQ(check("NOPE(1,(2),\"a,b\")").type, tm_any_value);
    EXPECT_EQ(check("NOPE(1").key, par_key(381));
    EXPECT_EQ(check("NOPE(\"a\" x").key, par_key(381));
    // The argument area holds 13,000 bytes: five strings of 4,095
    // characters do not fit.
    const std::string big = "(\"a\"<<4094)";
    EXPECT_EQ(run("SUM5(" + big + ",\"a\",\"b\",\"c\",\"d\")").i(), 4099);
    EXPECT_EQ(run("SUM5(" + big + "," + big + "," + big + "," + big + ",\"d\")").key, par_key(257));
    expr_set_main_table(nullptr);
    EXPECT_EQ(run("SEVEN()").key, par_key(265));
}

// A device table: the symbol hook answers "main" and "\\prog\mod\x";
// the device's SEVEN shadows the main table's.
std::vector<std::string> asked;
void dev_symbol(expr_value* r, void* const* a) {
    const std::string name = static_cast<const char*>(a[0]);
    asked.push_back(name);
    if (name == "main" || name.rfind("\\\\prog\\", 0) == 0) {
        r->hook.word = 0;
        r->hook.address.kind = 15;
        r->hook.address.offset = 0x100;
        return;
    }
    par_set_function_error("#sym_notavail");
    r->hook.word = -1;
}
void dev_eight(expr_value* r, void* const*) { r->i = 8; }
const expr_function_record device_functions[] = {
    {0, "_SYMBOL", dev_symbol, ty_address, 1, 0, {S}, nullptr},
    {0, "_ACCESS", nullptr, ty_address, 1, 0, {S}, nullptr},
    {0, "_SEGMENT", nullptr, ty_address, 1, 0, {S}, nullptr},
    {0, "SEVEN", dev_eight, ty_integer, 0, 0, {}, nullptr},
    {},
};

TEST_F(evaluator_test, SymbolPathsAskTheDevicesHookPieceByPiece) {
    device_record* dev = device_current();
    ASSERT_NE(dev, nullptr);
    const expr_function_record* saved = dev->functions;
    dev->functions = device_functions;
    expr_set_main_table(test_functions);
    asked.clear();
    const outcome o = run("main");
    ASSERT_EQ(o.type, tm_address);
    EXPECT_EQ(o.r.value.adr.offset, 0x100u);
    EXPECT_TRUE(o.r.s_variable);
    EXPECT_TRUE(o.r.s_adr);
    EXPECT_TRUE(o.r.scaninfo.s_segment_scanned);
    const outcome braced = run("{main}");
    EXPECT_EQ(braced.type, tm_address);
    EXPECT_FALSE(braced.r.s_variable);
    asked.clear();
    EXPECT_EQ(run("\\\\prog\\mod\\x").type, tm_address);
    EXPECT_EQ(asked, (std::vector<std::string>{"\\\\prog\\", "\\\\prog\\mod\\", "\\\\prog\\mod\\x"}));
    // The hook's own key, at the piece that failed.
    const outcome miss = run("1+nothere");
    EXPECT_EQ(miss.key, "#sym_notavail");
    EXPECT_EQ(miss.pos, 2);
    // The device's function comes first; _ACCESS is data, never called.
    EXPECT_EQ(run("SEVEN()").i(), 8);
    EXPECT_EQ(run("_ACCESS(\"x\")").key, par_key(261));
    // The hook's address takes part in address arithmetic; its complement
    // needs the device's descriptor, which this table does not give.
    EXPECT_EQ(run("main+1").r.value.adr.offset, 0x101u);
    EXPECT_EQ(run("main-main").i(), 0);
    EXPECT_EQ(run("main==main").i(), 1);
    EXPECT_EQ(run("main--0x200").type, tm_addressrange);
    // A symbol opens a range like an address: from its address over the
    // length, or to the offset, in its class. The range operators bind
    // tighter than "+", so an offset symbol needs its parentheses.
    const struct {
        const char* text;
        uint32_t first, last;
    } ranges[] = {{"main++0x1F", 0x100, 0x11F}, {"main--0x1FF", 0x100, 0x1FF}, {"(main+4)++0x1B", 0x104, 0x11F},
                  {"main--(main+0x20)", 0x100, 0x120}};
    for (const auto& c : ranges) {
        const outcome r = run(c.text);
        ASSERT_EQ(r.type, tm_addressrange) << c.text;
        ASSERT_EQ(r.r.value.adrr.elnumber, 2) << c.text;
        EXPECT_EQ(r.r.value.adrr.elemente[0].kind, 15u) << c.text;
        EXPECT_EQ(r.r.value.adrr.elemente[0].offset, c.first) << c.text;
        EXPECT_EQ(r.r.value.adrr.elemente[1].offset, c.last) << c.text;
    }
    const outcome offset_range = run("main+0++0x1F");
    EXPECT_EQ(offset_range.key, par_key(303));
    EXPECT_EQ(offset_range.pos, 5);
    EXPECT_EQ(run("main++main").key, par_key(254));
    EXPECT_EQ(run("!main").key, par_key(316));
    dev->functions = saved;
    expr_set_main_table(nullptr);
}

const access_class test_classes[] = {{"D", 0x21100000}, {"P", 0x11100000}, {"", 0}};

TEST_F(evaluator_test, AccessClassesAndAddressForms) {
    // No address model on the OS device: every address form is refused.
    device_activate_tables(device_os());
    EXPECT_EQ(run("D:0x10").key, par_key(358));
    EXPECT_EQ(run("5:10").key, par_key(358));
    const access_mode_descriptor d{15, test_classes, 0xFFFFFFFF, 0};
    access_descriptor_override(&d);
    // An access class alone is the whole expression, or nothing.
    const outcome alone = run("d:");
    EXPECT_EQ(alone.type, tm_empty);
    EXPECT_EQ(alone.r.value.adr.mode, 0x21100000u);
    EXPECT_EQ(alone.r.value.adr.kind, 15u);
    EXPECT_EQ(check("D:").type, tm_empty);
    EXPECT_EQ(run("1+D:").key, par_key(269));
    EXPECT_EQ(run("1+D:").pos, 2);
    // Applied to values: which types can become addresses.
    EXPECT_EQ(check("D:0x10").type, tm_address);
    EXPECT_EQ(check("D:(1--5)").type, tm_addressrange);
    EXPECT_EQ(run("D:\"s\"").key, par_key(294));
    EXPECT_EQ(check("D:\"s\"").key, par_key(294));
    EXPECT_EQ(run("D:(1==1)").key, par_key(294));
    EXPECT_EQ(run("D:0x10").r.value.adr.mode, 0x21100000u);
    EXPECT_EQ(run("D:(1--5)").r.value.adrr.elemente[1].offset, 5u);
    // A descriptor of a kind without an address model.
    const access_mode_descriptor other{3, test_classes, 0xFFFFFFFF, 0};
    access_descriptor_override(&other);
    EXPECT_EQ(run("D:0x10").key, par_key(279));
    EXPECT_EQ(run("D:(1--5)").key, par_key(224));
    access_descriptor_override(&d);
    // Segment forms need an address model with spaces.
    EXPECT_EQ(run("XYZ:0x10").key, par_key(293));
    EXPECT_EQ(run("5:10").key, par_key(293));
    const access_mode_descriptor spaced{15, test_classes, 0xFFFFFFFF, 1};
    access_descriptor_override(&spaced);
    EXPECT_EQ(run("5:+1").key, par_key(362));
    EXPECT_EQ(run("5:\"a\"").key, par_key(362));
    EXPECT_EQ(run("5:6:7").key, par_key(380));
    EXPECT_EQ(run("5:(6)").r.value.adr.mode, 5u);
    access_descriptor_override(&other);
    EXPECT_EQ(run("5:(6)").key, par_key(293));
    const access_mode_descriptor other_spaced{3, test_classes, 0xFFFFFFFF, 1};
    access_descriptor_override(&other_spaced);
    EXPECT_EQ(run("5:(6)").key, par_key(377));
    access_descriptor_override(&spaced);
    EXPECT_EQ(run("XYZ:1").key, par_key(363));
    EXPECT_EQ(check("5:(6)").type, tm_address);
    // Bit addresses: byte offset, point, bit number.
    EXPECT_EQ(run("0x10000000.0x1", sw_bit_address).key, par_key(374));
    EXPECT_EQ(run("0x10.5.", sw_bit_address).key, par_key(375));
    EXPECT_EQ(run("0x10.0x10", sw_bit_address).key, par_key(376));
    EXPECT_EQ(run("0x10.0x3", sw_bit_address).key, par_key(377));
    EXPECT_TRUE(ends_with(msg_current_text(), " internal error: PAR_Get_BitAccessmode: wrong addresstype F"));
}

TEST_F(evaluator_test, PreviewRulesOfSingleErrors) {
    // Each preview rule of the error table, met by the interpretation of a
    // line being typed; the same line typed on is reported.
    const access_mode_descriptor d{15, test_classes, 0xFFFFFFFF, 0};
    const access_mode_descriptor spaced{15, test_classes, 0xFFFFFFFF, 1};
    struct rule_case {
        const access_mode_descriptor* model;
        const char* text;
        int error;  // what is reported when not quiet
        bool quiet;
    };
    const rule_case cases[] = {
        {&d, "NOSUCH(", 265, true},       // quiet at the end
        {&d, "NOSUCH( ", 265, false},
        {&d, "D:0x10--0x5", 255, true},   // quiet everywhere
        {&spaced, "5:a", 362, true},      // quiet at a last A, O or X
        {&spaced, "5:x", 362, true},
        {&spaced, "5:b", 362, false},
        {&spaced, "5:ab", 362, false},
    };
    for (const rule_case& c : cases) {
        SCOPED_TRACE(c.text);
        access_descriptor_override(c.model);
        const outcome o = pass(c.text, 0, false, exec_preview);
        EXPECT_FALSE(o.ok);
        EXPECT_EQ(o.quiet, c.quiet) << o.key;
        if (!c.quiet) {
            EXPECT_EQ(o.key, par_key(c.error));
        }
        EXPECT_EQ(run(c.text).key, par_key(c.error));
    }
}

TEST_F(evaluator_test, NestingAndTheValueStackHaveLimits) {
    const std::string deep150 = std::string(150, '(') + "1" + std::string(150, ')');
    EXPECT_EQ(run(deep150).i(), 1);
    const std::string deep300 = std::string(300, '(') + "1" + std::string(300, ')');
    EXPECT_EQ(run(deep300).key, par_key(270));
    EXPECT_EQ(check(deep300).key, par_key(270));
    EXPECT_EQ(run(std::string(400, '!') + "1").type, tm_range);
    EXPECT_EQ(run(std::string(600, '!') + "1").key, par_key(270));
    // Four pending strings of 4,095 characters fill the 13,000 bytes.
    const std::string x = "(\"a\"<<4094)";
    EXPECT_EQ(run(x + "==(" + x + "==(" + x + "==(" + x + "==" + x + ")))").key, par_key(270));
    EXPECT_EQ(run(x + "==(" + x + "==(" + x + "==" + x + "))").key, par_key(218));  // three fit
}

TEST_F(evaluator_test, DiagnosticsDumpTheResultRecord) {
    par_set_diagnostics(true);
    area_reset();
    run("1+0x2");
    std::vector<std::string> lines = area0_lines();
    ASSERT_GE(lines.size(), 8u);
    EXPECT_EQ(lines[0], "----- PAR-Diagnose : Interpreter-Version -----");
    EXPECT_EQ(lines[1], "\"1+0x2\"");
    EXPECT_EQ(lines[2], "      ^");
    EXPECT_EQ(lines[3], "Result.type       : 0x8 : Integer");
    EXPECT_EQ(lines[4], "Result.value.i    : 0x0000000000000003 : 3.");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Result.length     : 0x8"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Result.scaninfo.last_symbol      : 1"), lines.end());
    area_reset();
    check("F()");
    lines = area0_lines();
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[0], "----- PAR-Diagnose : Syntaxcheck-Version -----");
    EXPECT_EQ(lines[3], "moegliche Resulttypen :  f_types : 0x4FFF");
    EXPECT_EQ(lines[4], "    Boolean");
    // An error: the dump comes before the message, the caret under the
    // failing position.
    area_reset();
    run("5/0");
    lines = area0_lines();
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ(lines[2], "   ^");
    EXPECT_EQ(lines[3], "Result.type       : 0x20000000 : Error");
    EXPECT_EQ(lines[4], "Result.value.error.no          : 233");
    EXPECT_EQ(lines[6], "Result.value.error.search_item : \"##PAR_233\"");
    EXPECT_TRUE(ends_with(lines.back(), " division by zero"));
    // A long text is cut; no caret is placed within the columns shown.
    area_reset();
    run("\"" + std::string(297, 'a') + "\")");
    lines = area0_lines();
    EXPECT_EQ(lines[1].substr(0, 20), "\"\"" + std::string(18, 'a'));
    EXPECT_EQ(lines[2].find('^'), std::string::npos);
    // A range without bounds.
    area_reset();
    expr_result& r = par_result();
    r.type = tm_range;
    r.value.r.elnumber = 0;
    par_diagnose(2, "x", 0);
    lines = area0_lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Result.value.r.elemente : Leerrange"), lines.end());
    par_set_diagnostics(false);
    area_reset();
    run("1+1");
    EXPECT_TRUE(area0_lines().empty());
}

TEST_F(evaluator_test, EveryErrorNumberHasAMessageText) {
    ASSERT_GT(std::size(par_error_table), 150u);
    for (const par_err_info& e : par_error_table) {
        EXPECT_EQ(std::string(e.key), par_key(int(e.error)));
        EXPECT_NE(msgtext_find(e.key), nullptr) << e.key;
        EXPECT_EQ(par_err_find(int(e.error)), &e);
    }
    for (int n = 100; n <= 105; ++n) EXPECT_NE(msgtext_find(("##STDPAR_" + std::to_string(n)).c_str()), nullptr);
    // A number without a record is none of the parser's.
    EXPECT_EQ(par_err_find(107), nullptr);
    EXPECT_EQ(par_err_find(400), nullptr);
}

}  // namespace
}  // namespace ksx::test
