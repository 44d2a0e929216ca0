// Macro assignments through the expression language, and the conditions
// of IF, ELSE IF and WHILE.
#include <string>

#include "script_fixture.h"

namespace ksx::test {
namespace {

struct script_values_test : script_test {
    static std::string value(const char* name) {
        const macro_item* m = macro_find(name);
        return m ? m->value : "<none>";
    }
};

// The expression is typed after "&v="; the text is what the macro must hold afterwards, in the
// written form of the result and not always that of the input: 1==1 is kept as "(0==0)".
struct assign_case {
    const char* expression;
    const char* text;
};

TEST_F(script_values_test, AssignmentsKeepTheTextOfTheirValueAndReadBackTheSame) {
    // The order matters at the end: the last row leaves "16." in &v, and the empty assignment
    // after the loop is checked against that value.
    const assign_case cases[] = {
        {"0x10", "0x10"},
        {"10.", "10."},
        {"-3.", "-3."},
        {"1==1", "(0==0)"},
        {"1==2", "(0==1)"},
        {"'x'", "'x'"},
        {"\"text with blanks\"", "text with blanks"},
        {"0y101", "0y00000101"},
        {"0y1x0", "0y000001x0"},
        {"1.5", "1.5"},
        {"1.5ms", "0.001500000s"},
        {"0x8+8.", "16."},
    };
    for (const assign_case& c : cases) {
        EXPECT_NE(type(std::string("&v=") + c.expression), 0) << c.expression << ": " << msg_current_text();
        EXPECT_EQ(value("&v"), c.text) << c.expression;
        // The text read back as an expression gives the same text again.
        if (std::string(c.expression).front() != '"') {
            // The stored text goes into a second macro, so &v stays as the reference. Quoted rows
            // are left out because the stored text has lost its quotes and would no longer read as
            // a string.
            EXPECT_NE(type("&w=" + value("&v")), 0) << c.expression;
            EXPECT_EQ(value("&w"), c.text) << c.expression;
        }
    }
    // An empty expression leaves the macro as it is.
    EXPECT_NE(type("&v="), 0);
    EXPECT_EQ(value("&v"), "16.");
    // A type the assignment does not take.
    EXPECT_EQ(type("&v=1--9"), 0);
    EXPECT_EQ(msg_state().last_key, "##STDPAR_101");
}

TEST_F(script_values_test, IfElseChainsRunOnePart) {
    // &i stays 1 throughout, so each chain takes another way: the IF part, an ELSE IF block, the
    // last ELSE, a part behind a comment, and a false IF without an ELSE.
    EXPECT_EQ(run("if.cmm",
                  "&i=1\n"
                  "IF &i==1\n"
                  "  PRINT \"one\"\n"
                  "ELSE\n"
                  "  PRINT \"not one\"\n"
                  "IF &i==2\n"
                  "  PRINT \"two\"\n"
                  "ELSE IF &i==1\n"
                  "(\n"
                  "  PRINT \"else if one\"\n"
                  ")\n"
                  "ELSE\n"
                  "  PRINT \"else\"\n"
                  "IF &i==3\n"
                  "  PRINT \"three\"\n"
                  "ELSE IF &i==4\n"
                  "  PRINT \"four\"\n"
                  "ELSE\n"
                  "  PRINT \"neither\"\n"
                  "IF &i==1\n"
                  "  ; a comment before the part\n"
                  "  PRINT \"true again\"\n"
                  "ELSE\n"
                  "(\n"
                  "  PRINT \"skipped block\"\n"
                  ")\n"
                  "IF 1==2\n"
                  "(\n"
                  "  PRINT \"skipped\"\n"
                  ")\n"
                  "PRINT \"end\"\n"),
              lines({"one", "else if one", "neither", "true again", "end"}));
    // Typed without a script, IF shows its condition.
    area_reset();
    EXPECT_NE(type("IF 1==1"), 0);
    // A false condition is still a successful command: the result is nonzero and FALSE goes to the
    // area.
    EXPECT_NE(type("WHILE 2<1"), 0);
    EXPECT_EQ(area0_lines(), lines({"TRUE", "FALSE"}));
    // A plain number is not taken as a condition; the line fails with the same message key as a
    // refused assignment.
    EXPECT_EQ(type("IF 1"), 0);
    EXPECT_EQ(msg_state().last_key, "##STDPAR_101");
}

TEST_F(script_values_test, WhileAndRepeatWithClosingWhileLoopUntilTheConditionFails) {
    // The loops differ in what ends them. &j counts until its condition fails at 5, while RePeaT
    // 2. stops after two rounds with &k<10. still true, hence "k2". The decimal points keep the
    // printed numbers decimal.
    EXPECT_EQ(run("while.cmm",
                  "&i=0.\n"
                  "WHILE &i<3.\n"
                  "  ; the body follows the comment\n"
                  "(\n"
                  "  PRINT \"w\" &i\n"
                  "  &i=&i+1.\n"
                  ")\n"
                  "&j=0.\n"
                  "RePeaT\n"
                  "(\n"
                  "  &j=&j+1.\n"
                  ")\n"
                  "WHILE &j<5.\n"
                  "PRINT \"j\" &j\n"
                  "&k=0.\n"
                  "RePeaT 2.\n"
                  "(\n"
                  "  &k=&k+1.\n"
                  ")\n"
                  "WHILE &k<10.\n"
                  "PRINT \"k\" &k\n"
                  "WHILE 1==2\n"
                  "  PRINT \"never\"\n"
                  "PRINT \"end\"\n"),
              lines({"w0", "w1", "w2", "j5", "k2", "end"}));
    // There is no ENDDO in the script; running past its last line must unload it as well.
    EXPECT_FALSE(script_loaded());
}

}  // namespace
}  // namespace ksx::test
