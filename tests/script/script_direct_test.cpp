// Lines that run without the interpreter: each case runs once directly and
// once through the interpreter, and both must leave the same values, output
// and message; the cases that have a direct form must really have used it.
#include <string>
#include <vector>

#include "core/services.h"
#include "script_fixture.h"

namespace ksx::test {
namespace {

struct outcome {
    std::string value;
    std::vector<std::string> printed;
    std::string key;
    bool direct = false;
};

struct script_direct_test : script_test {
    // The assignment "&r=EXPR" runs twice in a loop (a form is kept at its
    // second direct run), after macros of every kind were set.
    outcome assign(const std::string& expr, bool direct, const std::string& radix = "") {
        script_state().direct_lines = direct;
        msg_state().last_key.clear();
        const std::string text =
            radix + "&a=5.\n&h=0x1F\n&n=-3.\n&z=0.\n&f=1.5\n&s=\"x\"\n&big=9223372036854775807.\n&k=0.\n&r=0.\n&p=\"10\"\n&l=\"12345678901234567\"\n"
            "WHILE &k<2.\n(\n  &r=" + expr + "\n  &k=&k+1.\n)\nPRINT \"r=&r\"\nSTOP\n";
        outcome o;
        o.printed = run("direct.cmm", text);
        // The value as PRINT shows it substituted into a string.
        o.value = !o.printed.empty() && o.printed.back().rfind("r=", 0) == 0 ? o.printed.back().substr(2) : "<none>";
        o.key = msg_state().last_key;
        const script_frame* f = script_state().current;
        o.direct = f->lines && f->line_count > 13 + int(!radix.empty()) && f->lines[13 + int(!radix.empty())].direct_form != nullptr;
        script_end_all();
        script_state().direct_lines = true;
        return o;
    }
};

TEST_F(script_direct_test, AssignmentsGiveWhatTheInterpreterGives) {
    const struct {
        const char* expr;
        const char* value;  // null: the interpreter's answer, whatever it is
        bool direct;
    } cases[] = {
        {"&a+1.", "6.", true},
        {"&a-&h", "-26.", true},             // Integer wins over Hex
        {"&h+0x1", "0x20", true},
        {"&h*0x2-0x3E", "0x0", true},
        {"(&a+1.)*2.", "12.", true},
        {"&a+1.*2.", "7.", true},
        {"&a*(2.+&h)%7.", "4.", true},
        {"&a/2.", "2.", true},
        {"&n/2.", "-1.", true},              // truncated toward zero
        {"&n%2.", "-1.", true},
        {"&a/-1.", nullptr, false},          // a sign in front of a literal is the interpreter's
        {"&big+1.", "-9223372036854775808.", true},  // wraps round
        {"&a<&h", "(0==0)", true},
        {"&a==5.", "(0==0)", true},
        {"&a!=5.", "(0==1)", true},
        {"&a>=6.", "(0==1)", true},
        {"&a<=5.", "(0==0)", true},
        {"&a>4.", "(0==0)", true},
        {"&a+1.<&h", "(0==0)", true},
        {"&n", "-3.", true},                 // a signed value where its sign reads the same
        {"&n*2.", "-6.", true},
        {"(&n)+1.", "-2.", true},
        {"2.-&n", nullptr, false},           // "2.--3." reads otherwise
        {"2.*&n", nullptr, false},
        {"&h*2", "0x3E", true},              // a plain number follows the radix mode
        {"&a/&z", nullptr, false},           // division by zero: the interpreter reports it
        {"&a%&z", nullptr, false},
        {"&f+1.", nullptr, false},           // a Float value
        {"&s", nullptr, false},              // a String value
        {"&nothing+1.", nullptr, false},     // no such macro
        {"&a<&h<3.", nullptr, false},        // a comparison after a comparison
        {"(&a<3.)+1.", nullptr, false},      // a Boolean operand
        {"&a+", nullptr, false},
        {"&a+(1.", nullptr, false},
        {"&a+1.)", nullptr, false},
        {"&a++1.", nullptr, false},
        {"&a<<1.", nullptr, false},
        {"&a <5.", nullptr, false},          // a blank ends the expression
        {"&a+1. ", "6.", true},              // trailing blanks are fine
        {"&a.", nullptr, false},
        {"1.5+&a", nullptr, false},
        {"0x1Fx", nullptr, false},
        {"99999999999999999999.", nullptr, false},
    };
    for (const auto& c : cases) {
        const outcome direct = assign(c.expr, true);
        const outcome interpreted = assign(c.expr, false);
        EXPECT_EQ(direct.value, interpreted.value) << c.expr;
        EXPECT_EQ(direct.printed, interpreted.printed) << c.expr;
        EXPECT_EQ(direct.key, interpreted.key) << c.expr;
        EXPECT_EQ(direct.direct, c.direct) << c.expr;
        EXPECT_FALSE(interpreted.direct) << c.expr;
        if (c.value) {
            EXPECT_EQ(direct.value, c.value) << c.expr;
        }
    }
}

// Plain digits are read by the radix mode in force when the line runs.
TEST_F(script_direct_test, PlainNumbersFollowTheRadixMode) {
    const char* radixes[] = {"RADIX.Hex\n", "RADIX.Decimal\n", "RADIX.Classic\n"};
    const struct {
        const char* expr;
        bool direct;          // in the Hex and Classic modes
        bool direct_decimal;  // in the Decimal mode
    } cases[] = {
        {"&p+1", true, true}, {"&p*10-&a", true, true}, {"&a+1.", true, true}, {"0+&p", true, true},
        {"&p<11", true, true},
        {"&l+1", false, true},  // 17 significant digits: too many for a hexadecimal number
        {"&p+1A", false, false}, {"&p+1s", false, false},
    };
    for (const char* radix : radixes) {
        for (const auto& c : cases) {
            const outcome direct = assign(c.expr, true, radix);
            const outcome interpreted = assign(c.expr, false, radix);
            EXPECT_EQ(direct.value, interpreted.value) << radix << c.expr;
            EXPECT_EQ(direct.printed, interpreted.printed) << radix << c.expr;
            EXPECT_EQ(direct.key, interpreted.key) << radix << c.expr;
            EXPECT_EQ(direct.direct, radix == radixes[1] ? c.direct_decimal : c.direct) << radix << c.expr;
        }
    }
    EXPECT_EQ(assign("&p+1", true, "RADIX.Decimal\n").value, "11.");
    EXPECT_EQ(assign("&p+1", true, "RADIX.Hex\n").value, "0x11");
    type("RADIX.Hex");
}

TEST_F(script_direct_test, WhileRunsDirectlyAfterItsFirstPass) {
    const std::string text = "&i=0.\nWHILE &i<3.\n(\n  &i=&i+1.\n  PRINT &i\n)\nPRINT \"end\"\nSTOP\n";
    EXPECT_EQ(run("loop.cmm", text), lines({"1", "2", "3", "end"}));
    const script_frame* f = script_state().current;
    ASSERT_TRUE(f->lines);
    EXPECT_NE(f->lines[1].direct_form, nullptr);  // WHILE
    EXPECT_NE(f->lines[3].direct_form, nullptr);  // the increment
    EXPECT_EQ(f->lines[4].direct_form, nullptr);  // PRINT is the interpreter's
    script_end_all();
    // Nested loops and an ELSE behind an IF over the direct lines.
    const std::string nested =
        "&n=0.\n&i=0.\nWHILE &i<3.\n(\n  &j=0.\n  WHILE &j<&i\n  (\n    &n=&n+1.\n    &j=&j+1.\n  )\n"
        "  &i=&i+1.\n)\nIF &n==3.\n  PRINT \"three\"\nELSE\n  PRINT \"other\"\nENDDO\n";
    EXPECT_EQ(run("nested.cmm", nested), lines({"three"}));
}

TEST_F(script_direct_test, KeptLookupsFollowWhatNamesFind) {
    // The subroutine's LOCAL &i hides the loop's &i while it runs and goes
    // with its frame: the loop's kept lines (direct forms and the PRINT's
    // substitution) must find the loop's &i again after each call.
    const std::string text =
        "&i=0.\n&s=0.\nWHILE &i<3.\n(\n  &i=&i+1.\n  GOSUB add\n  PRINT \"i=&i s=&s\"\n)\nENDDO\n"
        "add:\n  LOCAL &i\n  &i=10.\n  &s=&s+&i\n  PRINT \"in &i\"\n  RETURN\n";
    const std::vector<std::string> expected =
        lines({"in 10.", "i=1. s=10.", "in 10.", "i=2. s=20.", "in 10.", "i=3. s=30."});
    for (const bool direct : {true, false}) {
        script_state().direct_lines = direct;
        EXPECT_EQ(run("shadow.cmm", text), expected) << direct;
        script_end_all();
    }
    script_state().direct_lines = true;
}

TEST_F(script_direct_test, LoggedLinesGoThroughTheInterpreter) {
    static std::vector<std::string> logged;
    logged.clear();
    services().session.command_log = [](const char* line) { logged.push_back(line); };
    run("logged.cmm", "&i=0.\nWHILE &i<2.\n(\n  &i=&i+1.\n)\nSTOP\n");
    const script_frame* f = script_state().current;
    ASSERT_TRUE(f->lines);
    EXPECT_EQ(f->lines[3].direct_form, nullptr);
    // The DO, "&i=0.", three WHILE lines, two increments; STOP ends it.
    int increments = 0;
    for (const std::string& l : logged) increments += l.find("&i=") != std::string::npos && l.find("+1.") != std::string::npos;
    EXPECT_EQ(increments, 2);
    script_end_all();
}

}  // namespace
}  // namespace ksx::test
