// The typed parameter fetch: refused types before and after evaluation,
// empty arguments and options, the switches that skip a pass, soft mode,
// the bounded form, and PRINT, which reads its items through it.
#include <algorithm>

#include "screen/area.h"
#include "script/script_output.h"
#include "expr_fixture.h"

namespace ksx::test {
namespace {

struct par_expect_test : expr_test {
    // Runs par_expect on the text at the start of the command buffer;
    // returns the type, or 0 after a raise (the key in last_key).
    static uint32_t expect(const std::string& text, uint32_t mask, uint32_t sw = 0, int at = 0) {
        interp_state& ip = interp();
        std::memset(ip.buffer, 0, sizeof ip.buffer);
        std::memcpy(ip.buffer, text.data(), text.size());
        ip.scan = at;
        ip.arg_lines = 0;
        ip.execute_mode = exec_run;
        ip.by_program = run_typed;
        ip.last_error_key.clear();
        msg_state().last_key.clear();
        try {
            return par_expect(mask, sw);
        } catch (const command_abort&) {
            return 0;
        }
    }
    static int scan() { return interp().scan; }
    static std::string key() { return msg_state().last_key; }
    static int type(const std::string& line) {
        cmdline_set_text(line.c_str());
        return cmdline_enter();
    }
    static std::string last_line() { return area0_lines().empty() ? "" : area0_lines().back(); }
};

TEST_F(par_expect_test, AcceptedTypesAndTheScanPosition) {
    EXPECT_EQ(expect("1+2 next", pe_number_or_none, sw_consume_end), tm_integer);
    EXPECT_EQ(par_result().value.i, 3);
    EXPECT_EQ(scan(), 4);
    EXPECT_EQ(expect("1+2 next", pe_number_or_none), tm_integer);
    EXPECT_EQ(scan(), 3);
    EXPECT_EQ(expect("\"a\"", pe_string_or_none), tm_string);
    EXPECT_EQ(expect("1==1", pe_bool_or_none), tm_boolean);
    EXPECT_EQ(expect("1.5", pe_any_or_none), tm_float);
    // A consumed line feed is counted.
    EXPECT_EQ(expect("1\n2", pe_number_or_none, sw_consume_end), tm_integer);
    EXPECT_EQ(interp().arg_lines, 1);
    EXPECT_EQ(scan(), 2);
}

TEST_F(par_expect_test, RefusedTypesAreRaisedAtTheStartOfTheExpression) {
    EXPECT_EQ(expect("1 \"s\"", pe_number_or_none, sw_consume_end), tm_integer);
    EXPECT_EQ(expect("  \"s\"+\"t\"", pe_number_or_none, 0, 2), 0u);
    EXPECT_EQ(key(), "##STDPAR_101");
    EXPECT_EQ(interp().scan, 2);
    EXPECT_EQ(msg_state().mark_begin, 2);
    // Refused by the syntax check: nothing is evaluated (5/0 is not found).
    EXPECT_EQ(expect("(5/0)==1", pe_number_or_none), 0u);
    EXPECT_EQ(key(), "##STDPAR_101");
    // Interpreted directly, the value is computed first.
    EXPECT_EQ(expect("(5/0)==1", pe_number_or_none, sw_interpret_only | sw_consume_end), 0u);
    EXPECT_EQ(key(), "##PAR_233");
    EXPECT_EQ(expect("1==1", pe_number_or_none, sw_interpret_only | sw_consume_end), 0u);
    EXPECT_EQ(key(), "##STDPAR_101");
    // A function may give any type: only the interpretation can refuse it.
    static const expr_function_record table[] = {
        {0, "TXT", [](expr_value* r, void* const*) { std::strcpy(r->s, "x"); }, ty_string, 0, 0, {}, nullptr},
        {},
    };
    expr_set_main_table(table);
    EXPECT_EQ(expect("TXT()", pe_number_or_none), 0u);
    EXPECT_EQ(key(), "##STDPAR_101");
    expr_set_main_table(nullptr);
}

TEST_F(par_expect_test, EmptyArgumentsAndOptions) {
    // Not accepted: refused before anything is evaluated.
    EXPECT_EQ(expect("", tm_integer), 0u);
    EXPECT_EQ(key(), "##STDPAR_100");
    EXPECT_EQ(expect(", 5", tm_integer), 0u);
    EXPECT_EQ(key(), "##STDPAR_100");
    // Accepted: the position moves behind the separator, but stays before
    // a '/' so that the caller sees its option.
    EXPECT_EQ(expect(", 5", pe_number_or_none), tm_empty);
    EXPECT_EQ(scan(), 2);
    EXPECT_EQ(expect("/opt", pe_number_or_none), tm_empty);
    EXPECT_EQ(scan(), 0);
    EXPECT_EQ(expect("", pe_number_or_none), tm_empty);
}

TEST_F(par_expect_test, PassesCanBeSkipped) {
    // The syntax check alone returns the set of possible types.
    EXPECT_EQ(expect("F()+1", pe_any_or_none, sw_check_only), tm_integer | tm_float | tm_address);
    EXPECT_EQ(expect("1+1", pe_any_or_none, sw_check_only), tm_integer);
    // Neither pass: the previous result's type, the position unmoved.
    EXPECT_EQ(expect("\"s\"", pe_any_or_none, sw_check_only | sw_interpret_only), tm_integer);
    EXPECT_EQ(scan(), 0);
}

TEST_F(par_expect_test, SoftModeReturnsErrors) {
    EXPECT_EQ(expect("\"s\"", tm_integer, sw_soft), tm_error);
    EXPECT_EQ(par_result().value.error.no, 101u);
    EXPECT_EQ(std::string(par_result().value.error.search_item), "##STDPAR_101");
    EXPECT_TRUE(key().empty());
    EXPECT_EQ(expect("1+5/0 x", tm_integer, sw_soft), tm_error);
    EXPECT_EQ(par_result().value.error.no, 233u);
    EXPECT_EQ(scan(), 4);  // where the error was found
    // Switch 0x80 accepts an Error from a failing symbol.
    EXPECT_EQ(expect("1 nosym", pe_any_or_none, sw_soft_function_failed | sw_consume_end, 2), tm_error);
    EXPECT_EQ(scan(), 2);  // p_ib of an Error is where it was found
    EXPECT_EQ(expect("nosym 1", pe_any_or_none, sw_consume_end), 0u);
    EXPECT_EQ(key(), "#sym_notavail");
}

// A literal alone is taken from its syntax check instead of being read a
// second time: for every text, the result and the parser's scan state must
// be those of the interpretation pass, and any other text must be left to
// that pass.
TEST_F(par_expect_test, ALiteralAloneIsInterpretedAsTheSecondPassWould) {
    struct lone_case {
        int radix;
        const char* text;
        bool lone;  // taken from the check
    };
    const lone_case cases[] = {
        {radix_classic, "\"line \" 0x7CE", true},
        {radix_classic, "0x7CE", true},
        {radix_classic, "7CE", true},
        {radix_classic, "12.", true},
        {radix_classic, "101!", true},
        {radix_classic, "1x0!", true},
        {radix_decimal, "\"\"", true},
        {radix_decimal, "\"a\"\"b\\n\" rest", true},
        {radix_decimal, "\"abcdefghijklmnopqrstuvwxyz\",\"b\"", true},
        {radix_decimal, "'c';x", true},
        {radix_decimal, "-12\n5", false},
        {radix_decimal, "12\n5", true},
        {radix_decimal, "1.5  ", true},
        {radix_decimal, "1.5ms", true},
        {radix_decimal, "0y101", true},
        {radix_decimal, "0x1x", true},
        {radix_decimal, "0x0000xxxxxxxxxxxxxxxx", true},
        {radix_decimal, "9223372036854775807", true},
        {16, "10", true},
        // Anything more than one literal goes through the second pass.
        {radix_decimal, "1+2", false},
        {radix_decimal, "\"a\"+\"b\"", false},
        {radix_decimal, "(5)", false},
        {radix_decimal, "10..15", false},
        {radix_decimal, "5==5", false},
        {radix_decimal, "main", false},
        {radix_decimal, "STRing.LENgth(\"ab\")", false},
        {radix_decimal, "", false},
        {radix_decimal, " 5", false},
        {radix_decimal, "\"ab\"+\"cd\"", false},
        {radix_decimal, "\"ab\"+'c'", false},
        {radix_decimal, "1.5*2", false},
        {radix_classic, "10.==10.", false},
        // A check that failed leaves nothing to take; failing behind the
        // literal, it fails where the levels fail.
        {radix_decimal, "5+", false},
        {radix_decimal, "\"open", false},
        {radix_decimal, "12g", false},
        {radix_decimal, "\"ab\"x", false},
        {radix_decimal, "5\"x\"", false},
        {radix_decimal, "5)", false},
        {radix_decimal, "5$", false},
    };
    auto same = [](const expr_result& a, const expr_result& b) {
        EXPECT_EQ(a.type, b.type);
        EXPECT_EQ(a.f_types, b.f_types);
        EXPECT_EQ(a.s_variable, b.s_variable);
        EXPECT_EQ(a.s_adr, b.s_adr);
        EXPECT_EQ(a.s_tos, b.s_tos);
        EXPECT_EQ(a.p_ib, b.p_ib);
        EXPECT_EQ(a.scaninfo.last_symbol, b.scaninfo.last_symbol);
        EXPECT_EQ(a.scaninfo.skipped_LF, b.scaninfo.skipped_LF);
        EXPECT_EQ(a.scaninfo.s_segment_scanned, b.scaninfo.s_segment_scanned);
        EXPECT_EQ(a.scaninfo.s_bankno_scanned, b.scaninfo.s_bankno_scanned);
        EXPECT_EQ(a.length, b.length);
        const size_t n = std::max<size_t>(a.length, 16);
        EXPECT_EQ(std::memcmp(a.value.bytes, b.value.bytes, n), 0);
    };
    for (const lone_case& c : cases) {
        for (const uint32_t sw : {0u, uint32_t(sw_consume_end)}) {
            SCOPED_TRACE(std::string(c.text) + " switches " + std::to_string(sw));
            cmd_radix_mode() = uint8_t(c.radix);
            // The value area as an earlier, longer value left it.
            std::memset(par_result().value.bytes, 0x5A, 64);
            check(c.text, sw);
            const bool taken = par_interpret_checked_literal(interp().buffer, sw);
            EXPECT_EQ(taken, c.lone);
            const expr_result one = par_result();
            const scanner_state scan_one = par().scan;
            const bool check_one = par().check;
            // The check alone reads the literal without the levels: it
            // must end where the interpretation (down the levels) ends,
            // and fail where it fails.
            const outcome checked = check(c.text, sw);
            const outcome two = run(c.text, sw);
            const char first = c.text[0];
            const bool literal_first = (first >= '0' && first <= '9') || first == '"' || first == '\'';
            if (literal_first) {
                EXPECT_EQ(checked.ok, two.ok);
            }
            if (literal_first && !checked.ok) {
                EXPECT_EQ(checked.key, two.key);
                EXPECT_EQ(checked.pos, two.pos);
            }
            if (!taken) continue;
            ASSERT_TRUE(two.ok) << two.key;
            EXPECT_EQ(checked.type, two.type);
            EXPECT_EQ(checked.r.p_ib, two.r.p_ib);
            EXPECT_EQ(checked.r.scaninfo.last_symbol, two.r.scaninfo.last_symbol);
            EXPECT_EQ(checked.r.scaninfo.skipped_LF, two.r.scaninfo.skipped_LF);
            same(one, two.r);
            EXPECT_EQ(check_one, par().check);
            EXPECT_EQ(scan_one.token, par().scan.token);
            EXPECT_EQ(scan_one.pos, par().scan.pos);
            EXPECT_EQ(scan_one.tok_start, par().scan.tok_start);
            EXPECT_EQ(scan_one.lit_type, par().scan.lit_type);
            EXPECT_EQ(scan_one.text_len, par().scan.text_len);
            EXPECT_STREQ(scan_one.text, par().scan.text);
        }
    }
    // Only right after the check of the same text and switches, and once.
    cmd_radix_mode() = radix_decimal;
    check("5 6", sw_consume_end);
    EXPECT_FALSE(par_interpret_checked_literal(interp().buffer, 0));
    EXPECT_FALSE(par_interpret_checked_literal(interp().buffer + 2, sw_consume_end));
    EXPECT_TRUE(par_interpret_checked_literal(interp().buffer, sw_consume_end));
    EXPECT_FALSE(par_interpret_checked_literal(interp().buffer, sw_consume_end));
    check("5 6", sw_consume_end);
    run("5 6", sw_consume_end);
    EXPECT_FALSE(par_interpret_checked_literal(interp().buffer, sw_consume_end));
    // Not while the diagnostics dump each pass.
    check("5 6", sw_consume_end);
    par_set_diagnostics(true);
    EXPECT_FALSE(par_interpret_checked_literal(interp().buffer, sw_consume_end));
    par_set_diagnostics(false);
}

TEST_F(par_expect_test, BoundedIntegers) {
    auto bounded = [](const std::string& text, int soft) {
        interp_state& ip = interp();
        std::memset(ip.buffer, 0, sizeof ip.buffer);
        std::memcpy(ip.buffer, text.data(), text.size());
        ip.scan = 0;
        ip.execute_mode = exec_run;
        ip.last_error_key.clear();
        msg_state().last_key.clear();
        try {
            return par_expect_range(0, 10, uint32_t(pe_number_or_none) | tm_float | tm_ascii, soft, sw_consume_end);
        } catch (const command_abort&) {
            return -9;
        }
    };
    EXPECT_EQ(bounded("10.", 0), 0);
    EXPECT_EQ(bounded("", 0), 0);
    // Compared unsigned: -1 is above the maximum.
    EXPECT_EQ(bounded("-1", 1), 2);
    EXPECT_EQ(bounded("-1", 0), -9);
    EXPECT_EQ(key(), "##STDPAR_104");
    EXPECT_EQ(bounded("'a'", 0), -9);
    EXPECT_EQ(key(), "##STDPAR_104");
    // A Float is no bounded value even where the mask takes it.
    EXPECT_EQ(bounded("1.5", 1), -9);
    EXPECT_EQ(key(), "##STDPAR_105");
    // Only the low 32 bits are compared.
    EXPECT_EQ(bounded("0x100000005", 0), 0);
    // Below the minimum.
    interp_state& ip = interp();
    std::strcpy(ip.buffer, "3");
    ip.scan = 0;
    EXPECT_EQ(par_expect_range(5, 10, pe_number_or_none, 1, 0), 1);
    ip.last_error_key.clear();
    ip.scan = 0;
    EXPECT_THROW(par_expect_range(5, 10, pe_number_or_none, 0, 0), command_abort);
    EXPECT_EQ(key(), "##STDPAR_103");
}

TEST_F(par_expect_test, PrintFormatsItsItems) {
    struct print_case {
        int radix;
        const char* line;
        const char* text;
    };
    const print_case cases[] = {
        {radix_classic, "PRINT 10.", "10"},
        {radix_decimal, "PRINT 10.", "10"},
        {16, "PRINT 10.", "10"},
        {radix_classic, "PRINT 10", "0x10"},
        {radix_decimal, "PRINT 10", "10"},
        {16, "PRINT 10", "0x10"},
        {radix_decimal, "PRINT 10+1", "11"},
        {radix_classic, "PRINT 10+1", "0x11"},
        {radix_classic, "PRINT 0x10+10.", "26"},
        {radix_decimal, "PRINT 0x0A", "0x0A"},
        {radix_decimal, "PRINT %Hex 255.", "0xFF"},
        {radix_decimal, "PRINT %H 255. 10", "0xFF0x0A"},  // a format stays for the items after it
        {radix_decimal, "PRINT %Decimal 0x10", "16"},
        {radix_decimal, "PRINT %BINary 5", "0y00000101"},
        {radix_decimal, "PRINT %Ascii 65. 'b'", "Ab"},
        {radix_decimal, "PRINT 0y101", "0y00000101"},
        {radix_decimal, "PRINT 'a'+\"bc\"", "abc"},
        {radix_decimal, "PRINT 1==1", "TRUE"},  // "TRUE " ends in a blank the line does not keep
        {radix_decimal, "PRINT 1==2 \"!\"", "FALSE!"},
        {radix_decimal, "PRINT -5", "-5"},
        {radix_decimal, "PRINT 1.5*2", "3.0"},
        {radix_decimal, "PRINT 1.5ms", "0.001500000s"},
        {radix_decimal, "PRINT 0x1x", "0y0001xxxx"},
        {radix_decimal, "PRINT %Hex 0x1xx", "0x000001xx"},
        {radix_decimal, "PRINT %Hex 0x1x", "0y0001xxxx"},  // a half-masked byte shows in binary
        {radix_decimal, "PRINT \"a\",\"b\"", "ab"},
        {radix_decimal, "PRINT", ""},
    };
    for (const print_case& c : cases) {
        SCOPED_TRACE(c.line);
        cmd_radix_mode() = uint8_t(c.radix);
        EXPECT_EQ(type(c.line), 1) << key();
        EXPECT_EQ(last_line(), c.text);
    }
}

TEST_F(par_expect_test, PrintRefusesWhatItCannotShow) {
    struct refused {
        const char* line;
        const char* key;
        int mark;
    };
    const refused cases[] = {
        {"PRINT (1+2", "##PAR_246", 13},
        {"PRINT 1<2<3", "##PAR_200", 12},
        {"PRINT 5/0", "##PAR_233", 11},
        {"PRINT 'ab'", "##PAR_105", 11},
        {"PRINT .5", "##PAR_386", 10},
        {"PRINT 1--5", "##STDPAR_101", 9},
        {"PRINT 1 (1s--2s)", "##STDPAR_101", 11},
        {"PRINT %Octal 1", "##cbf_invkeyw", 10},
    };
    for (const refused& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(type(c.line), 0);
        EXPECT_EQ(key(), c.key);
        EXPECT_EQ(msg_state().mark_begin, c.mark);
    }
    // At most 64 items.
    std::string line = "PRINT";
    for (int i = 0; i < 64; ++i) line += " 1";
    EXPECT_EQ(type(line), 1);
    EXPECT_EQ(last_line(), std::string(64, '1'));
    EXPECT_EQ(type(line + " 1"), 0);
    EXPECT_EQ(key(), "##cbf_nomorearg");
}

TEST_F(par_expect_test, PrintPreviewOffersWhatMayFollow) {
    // A preview of a line being typed ends quietly where an item may go on.
    cmdline_set_text("PRINT (1+");
    EXPECT_EQ(cmd_preview_typed(), 1);
    EXPECT_TRUE(key().empty());
    cmdline_set_text("PRINT 1<2<3");
    EXPECT_EQ(cmd_preview_typed(), 0);
    EXPECT_EQ(key(), "##PAR_200");
}

}  // namespace
}  // namespace ksx::test
