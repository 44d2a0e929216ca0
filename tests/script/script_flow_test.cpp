// Running scripts: the order of lines through labels, blocks, subroutines,
// called scripts and loops, the errors of jumps and returns, ON handlers,
// the cached line types and the breakpoint.
#include <algorithm>
#include <string>

#include "core/services.h"
#include "script/script_windows.h"
#include "script_fixture.h"

namespace ksx::test {
namespace {

// Runs small scripts from start to end and checks the order in which their lines take effect. Most
// cases write a file, start it with a typed DO, step it until it no longer runs and compare the
// lines that entered message area 0. A script that reaches its end leaves no frame behind, while
// STOP or an unhandled error leaves it loaded but halted. Those cases then read the error key, the
// current frame and its pc from the shared engine state. A halted script stays on the frame stack,
// so loops over failing scripts must end it before the next round.
struct script_flow_test : script_test {
    // Compares whole lines, not parts of them. It serves where the area also holds an error
    // message whose wording the test leaves open.
    static bool has(const std::vector<std::string>& v, const std::string& s) {
        return std::find(v.begin(), v.end(), s) != v.end();
    }
};

// Line ends are plain LF here, since the test below derives its CR LF copy from this text.
constexpr const char* flow_script =
    "; a comment line\n"
    "// another comment\n"
    "PRINT \"start\"\n"
    "GOTO skip\n"
    "PRINT \"not printed\"\n"
    "skip: PRINT \"after goto\"\n"
    "(\n"
    "  PRINT \"in block\" ; trailing comment\n"
    ")\n"
    "PRINT \"con\" \\\n"
    "  \"tinued\"\n"
    "PRINT \"last\" // done\n";

TEST_F(script_flow_test, LabelsBlocksCommentsAndContinuedLinesRunInOrder) {
    // GOTO passes over "not printed", and the two strings joined by the backslash come out as one
    // line, "continued".
    const auto expected = lines({"start", "after goto", "in block", "continued", "last"});
    EXPECT_EQ(run("flow.cmm", flow_script), expected);
    EXPECT_FALSE(script_loaded());
    // The same script with CR LF line ends.
    std::string crlf;
    // A CR goes in front of each LF, also the one behind the continuation backslash, so joining
    // lines has to work across CR LF as well.
    for (const char* p = flow_script; *p; ++p) {
        if (*p == '\n') crlf += '\r';
        crlf += *p;
    }
    EXPECT_EQ(run("crlf.cmm", crlf), expected);
}

TEST_F(script_flow_test, AnEmptyScriptRunsAndEnds) {
    EXPECT_TRUE(run("empty.cmm", "").empty());
    EXPECT_FALSE(script_loaded());
    EXPECT_FALSE(script_running());
}

// ENTRY is used in three ways here: for the arguments of DO or GOSUB, for the text a RETURN hands
// back, and for the text an ENDDO hands back to the calling script.
TEST_F(script_flow_test, SubroutinesAndCalledScriptsPassArgumentsAndReturnTexts) {
    write("second.cmm",
          "ENTRY &p1 &p2\n"
          "PRINT \"second got &p1 and &p2\"\n"
          "ENDDO done\n"
          "PRINT \"not reached\"\n");
    const auto out = run("first.cmm",
                         "ENTRY &a0\n"
                         "PRINT \"first got &a0\"\n"
                         "GOSUB add 1 2\n"
                         "ENTRY &r\n"
                         "PRINT \"gosub gave &r\"\n"
                         "DO second x y\n"
                         "ENTRY &e\n"
                         "PRINT \"enddo gave &e\"\n"
                         "ENDDO\n"
                         "add:\n"
                         "  ENTRY &a &b\n"
                         "  PRINT \"sub got &a and &b\"\n"
                         "  RETURN sum\n",
                         "arg0");
    // "enddo gave done" comes last because the caller resumes behind its DO line once the called
    // script has ended.
    EXPECT_EQ(out, lines({"first got arg0", "sub got 1 and 2", "gosub gave sum", "second got x and y",
                          "enddo gave done"}));
}

// One failing script: name also becomes the file name, and key is the message key the failure must
// leave in last_key.
struct error_case {
    const char* name;
    const char* text;
    const char* key;
};

TEST_F(script_flow_test, JumpAndReturnErrorsHaltTheScriptWithTheirKey) {
    write("lower.cmm", "only: PRINT \"x\"\nDO upper\n");
    // The label "only" exists in the calling script but not in this one, so the plain GOTO fails
    // although a caller has the label. This needs two files and is therefore run apart from the
    // table.
    write("upper.cmm", "GOTO only\n");
    const error_case cases[] = {
        {"return", "PRINT \"a\"\nRETURN\nPRINT \"b\"\n", "#pra_stackun"},
        {"into_block", "GOTO inner\n(\ninner: PRINT \"x\"\n)\n", "#pra_nest"},
        {"sibling_block", "(\n  GOTO other\n)\n(\nother: PRINT \"x\"\n)\n", "#pra_nest"},
        {"unknown", "GOTO nowhere\n", "#pra_labnotfnd"},
        {"twice", "a: PRINT \"1\"\na: PRINT \"2\"\nGOTO a\n", "#pra_labdbl"},
        {"jumpto_block", "JUMPTO inner\n(\ninner: PRINT \"x\"\n)\n", "#pra_nest"},
        {"bad_line", "GOTO 99.\n", "##pra_nosline"},
    };
    for (const error_case& c : cases) {
        const auto out = run(std::string(c.name) + ".cmm", c.text);
        EXPECT_EQ(msg_state().last_key, c.key) << c.name;
        // Matters for the "return" row, which has a PRINT "b" behind the failing line; it must not
        // run.
        EXPECT_FALSE(has(out, "b")) << c.name;
        // The script stays loaded, halted behind the failing line.
        EXPECT_TRUE(script_loaded()) << c.name;
        EXPECT_FALSE(script_running()) << c.name;
        // Without this the halted script would stay on the frame stack and the next row's script
        // would be loaded on top of it.
        script_end_all();
    }
    run("lower.cmm", "only: PRINT \"x\"\nDO upper\n");
    EXPECT_EQ(msg_state().last_key, "#pra_labnloc");
    script_end_all();
}

TEST_F(script_flow_test, ComputedTargetsFindTheLabelsOfTheScriptNowLoaded) {
    // The label index belongs to one line table: a script loaded into the
    // same frame afterwards finds its own labels, not the old ones.
    write("second.cmm", "&t=\"two\"\nGOTO &t\none: PRINT \"second one\"\nENDDO\ntwo: PRINT \"second two\"\n");
    // Trace: GOSUB &t goes to "one" and prints "first one", RETURN leads to RUN second, which sets
    // &t to "two" and prints "second two". Both scripts have a label "one", but at different
    // places.
    std::string text = "&t=\"one\"\nGOSUB &t\nRUN second\n";
    // The 200 extra labels make this line table far larger than that of second.cmm, so positions
    // remembered from it would not fit the new table. None of these lines is printed, since RUN
    // replaces the script before they are reached.
    for (int i = 0; i < 200; ++i) text += "l" + std::to_string(i) + ": PRINT \"" + std::to_string(i) + "\"\n";
    text += "one: PRINT \"first one\"\nRETURN\n";
    EXPECT_EQ(run("first.cmm", text), lines({"first one", "second two"}));
    EXPECT_FALSE(script_loaded());
}

// "out" is reached from two blocks deep and "mid" from one block deep. In both jumps the target's
// level encloses the GOTO, which is what makes them legal.
TEST_F(script_flow_test, GotoLeavesInnerBlocksForLabelsOfTheEnclosingLevels) {
    EXPECT_EQ(run("out.cmm",
                  "(\n"
                  "  PRINT \"in\"\n"
                  "  (\n"
                  "    GOTO out\n"
                  "    PRINT \"no\"\n"
                  "  )\n"
                  "  PRINT \"no2\"\n"
                  ")\n"
                  "out: PRINT \"out\"\n"
                  "(\n"
                  "  (\n"
                  "    GOTO mid\n"
                  "  )\n"
                  "  PRINT \"no3\"\n"
                  "mid: PRINT \"mid\"\n"
                  ")\n"),
              lines({"in", "out", "mid"}));
    EXPECT_FALSE(script_loaded());
}

// JUMPTO may leave the called script, where GOTO would fail with "#pra_labnloc". The callee's
// frame goes with the jump, so the script ends normally after "back".
TEST_F(script_flow_test, JumptoLeavesACalledScriptForTheCallersLabel) {
    write("callee.cmm", "JUMPTO back\nPRINT \"no callee\"\n");
    EXPECT_EQ(run("caller.cmm", "DO callee\nPRINT \"no\"\nback: PRINT \"back\"\n"), lines({"back"}));
    EXPECT_FALSE(script_loaded());
}

TEST_F(script_flow_test, OnErrorHandlesAFailingCommand) {
    // GOTO: the script goes on at the handler.
    auto out = run("goto.cmm",
                   "ON ERROR GOTO handler\n"
                   "PRINT \"before\"\n"
                   "NOSUCHCOMMAND\n"
                   "PRINT \"not reached\"\n"
                   "handler: PRINT \"handled\"\n");
    EXPECT_TRUE(has(out, "before"));
    EXPECT_TRUE(has(out, "handled"));
    EXPECT_FALSE(has(out, "not reached"));
    EXPECT_FALSE(script_loaded());
    // GOSUB: the handler returns behind the failing line.
    out = run("gosub.cmm",
              "ON ERROR GOSUB fix\n"
              "PRINT \"a\"\n"
              "DO missing\n"
              "PRINT \"b\"\n"
              "ENDDO\n"
              "fix: PRINT \"fixing\"\n"
              "RETURN\n");
    // The four lines are "a", the message of the failed DO, "fixing" and "b". The message is
    // counted, but its text is not compared.
    EXPECT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0], "a");
    EXPECT_EQ(out[2], "fixing");
    EXPECT_EQ(out[3], "b");
    EXPECT_FALSE(script_loaded());
}

// Loading fails in three ways: an overlong line, a block that is never closed and a file that does
// not exist. The error must count as one of the DO line in the caller, whose handler then takes
// it.
TEST_F(script_flow_test, OnErrorOfTheCallerTakesErrorsOfLoadingACalledScript) {
    write("long.cmm", std::string(4196, 'x') + "\n");
    write("open.cmm", "(\nPRINT \"x\"\n");
    for (const char* callee : {"long", "open", "missing"}) {
        const auto out = run("catch.cmm", std::string("ON ERROR GOTO h\nDO ") + callee +
                                              "\nPRINT \"no\"\nh: PRINT \"caught\"\n");
        EXPECT_FALSE(has(out, "no")) << callee;
        // Only the last line is compared because the error's own message may stand before it.
        EXPECT_EQ(out.back(), "caught") << callee;
        EXPECT_FALSE(script_loaded()) << callee;
    }
}

// NOTHING is an entry of its own in the called script's frame. The search for a handler ends
// there, so the caller's GOSUB is not run and the error halts the script.
TEST_F(script_flow_test, OnErrorNothingInACalledScriptHidesTheCallersHandler) {
    write("b.cmm", "ON ERROR NOTHING\nNOSUCH\nPRINT \"b goes on\"\n");
    const auto out = run("a.cmm", "ON ERROR GOSUB fix\nDO b\nPRINT \"after b\"\nENDDO\nfix: PRINT \"caller fix\"\nRETURN\n");
    EXPECT_FALSE(has(out, "caller fix"));
    EXPECT_FALSE(has(out, "b goes on"));
    ASSERT_TRUE(script_loaded());
    EXPECT_FALSE(script_running());
    // The current frame is still the called script's, so the halt is where the error arose and not
    // back in the caller.
    EXPECT_EQ(std::string(script_state().current->file), dir / "b.cmm");
}

// The callee has no entry of its own to remove, so the caller's handler still applies. Its RETURN
// leads back into the callee, behind the failing line.
TEST_F(script_flow_test, OnWithoutActionRemovesOnlyTheCurrentFramesEntry) {
    write("callee.cmm", "ON ERROR\nNOSUCH\nPRINT \"callee goes on\"\n");
    const auto out = run("caller.cmm", "ON ERROR GOSUB fix\nDO callee\nENDDO\nfix: PRINT \"fix\"\nRETURN\n");
    EXPECT_TRUE(has(out, "fix"));
    EXPECT_EQ(out.back(), "callee goes on");
    EXPECT_FALSE(script_loaded());
}

TEST_F(script_flow_test, DoTypedAgainRestartsTheScriptAndRunEndsAllFirst) {
    write("again.cmm", "PRINT \"again\"\nSTOP\n");
    write("other.cmm", "DO again\n");
    run_file("again");
    ASSERT_TRUE(script_loaded());
    // Typed while the script waits: the old run of the same file ends.
    run_file("again");
    // A single loaded script sits at frames + 1, so this shows that the second DO replaced the
    // first run instead of stacking on it.
    EXPECT_EQ(script_state().current, script_state().frames + 1);
    // RUN ends every script, also of other files.
    run_file("other");
    // Three scripts are loaded now: the halted "again", then "other", then the "again" it called.
    // A DO from a script line stacks even when the same file is already loaded.
    EXPECT_EQ(script_state().current, script_state().frames + 3);
    area_reset();
    EXPECT_NE(type("RUN again"), 0);
    drive();
    EXPECT_EQ(area0_lines(), lines({"again"}));
    EXPECT_EQ(script_state().current, script_state().frames + 1);
    // DO without a name in a loaded script starts its file again.
    area_reset();
    EXPECT_NE(type("DO"), 0);
    drive();
    EXPECT_EQ(area0_lines(), lines({"again"}));
    EXPECT_EQ(script_state().current, script_state().frames + 1);
}

TEST_F(script_flow_test, MemoryScriptsAndEmbeddedBlocks) {
    // NUL-separated lines as menus hand them over.
    const char lines_text[] = "PRINT \"m1\"\0PRINT \"m2\"\0PRINT \"not taken\"";
    area_reset();
    // The count of 2 ends the script before the third text, although the size covers it.
    script_start_buffer(lines_text, 2, sizeof lines_text);
    EXPECT_STREQ(script_state().current->file, "()");
    drive();
    EXPECT_EQ(area0_lines(), lines({"m1", "m2"}));
    // A "(&" block behind the running command is taken as text, substituted.
    run("blk.cmm", "&x=\"5\"\nSTOP\n(&\n  item &x\n)\n(&-\n  raw &x\n)\nPRINT \"after\"\n");
    ASSERT_TRUE(script_loaded());
    // STOP left the script halted right in front of the first block. The run flag is set by hand
    // so that the blocks are taken as they would be for a command of a running script, and it is
    // reset before CONT.
    script_state().run = true;
    std::string text;
    EXPECT_TRUE(script_take_block(text, false));
    EXPECT_EQ(text, "  item 5\n");
    EXPECT_TRUE(script_take_block(text, true));
    EXPECT_EQ(text, "  raw &x\n");
    // The next line is a PRINT and no block, so nothing is taken; CONT still finds that line and
    // prints "after".
    EXPECT_FALSE(script_take_block(text, true));
    script_state().run = false;
    area_reset();
    EXPECT_NE(type("CONT"), 0);
    drive();
    EXPECT_EQ(area0_lines(), lines({"after"}));
}

TEST_F(script_flow_test, AnUnhandledErrorHaltsBehindTheLineAndContinueGoesOn) {
    EXPECT_EQ(run("halt.cmm", "PRINT \"1\"\nNOSUCH\nPRINT \"2\"\n").front(), "1");
    ASSERT_TRUE(script_loaded());
    EXPECT_FALSE(script_running());
    EXPECT_EQ(script_line_number(script_state().current, script_state().current->pc), 3);
    area_reset();
    EXPECT_NE(type("CONT"), 0);
    drive();
    EXPECT_EQ(area0_lines(), lines({"2"}));
    EXPECT_FALSE(script_loaded());
    EXPECT_EQ(type("CONT"), 0);
    EXPECT_EQ(msg_state().last_key, "#pra_notrun");
}

TEST_F(script_flow_test, OnCmdMakesACommandWhoseArgumentsReachTheHandler) {
    run("cmd.cmm",
        "ON CMD greet GOSUB greet\n"
        "STOP\n"
        "ENDDO\n"
        "greet:\n"
        "  ENTRY %LINE &who\n"
        "  PRINT \"hello &who\"\n"
        "  RETURN\n");
    ASSERT_TRUE(script_loaded());
    // The name is registered in upper case although the script wrote "greet"; the command typed
    // below in lower case still finds it.
    EXPECT_STREQ(script_cmd_table()[0].abbrev, "GREET");
    EXPECT_STREQ(script_cmd_table()[0].softkey, "  GREET  ");
    area_reset();
    EXPECT_NE(type("greet big world"), 0);
    drive();
    // %LINE puts the rest of the line into one macro, so &who holds "big world" and not just
    // "big".
    EXPECT_EQ(area0_lines(), lines({"hello big world"}));
    // Back in the halted script.
    EXPECT_TRUE(script_loaded());
    // The ENDDO behind STOP would unload the script if it ran on after the handler. RETURN must
    // instead restore the halt.
    EXPECT_FALSE(script_running());
    // The command goes with the frame that registered it.
    EXPECT_NE(type("END"), 0);
    EXPECT_TRUE(script_cmd_table()[0].at_end());
    EXPECT_EQ(type("GREET x"), 0);
    EXPECT_EQ(msg_state().last_key, "##cbf_invcomm");
}

TEST_F(script_flow_test, OnAlwaysRunsWhileTheScriptWaitsUntilAUserBreak) {
    run("always.cmm",
        "&n=\"\"\n"
        "ON ALWAYS GOSUB tick\n"
        "STOP\n"
        "tick:\n"
        "  &n=\"&n+\"\n"
        "  PRINT \"tick &n\"\n"
        "  RETURN\n");
    ASSERT_TRUE(script_loaded());
    area_reset();
    const script_services& h = services().script;
    for (int i = 0; i < 3; ++i) {
        // A result of 1 means that a handler was started; drive() then runs it up to its RETURN,
        // after which the script waits again. &n grows by one "+" in each round, which shows that
        // the macro outlives the handler's frame.
        EXPECT_EQ(h.event("ALWAYS"), 1);
        drive();
    }
    EXPECT_EQ(area0_lines(), lines({"tick +", "tick ++", "tick +++"}));
    // A user break stops the script, and ALWAYS with it.
    h.stop();
    EXPECT_EQ(h.event("ALWAYS"), 0);
    EXPECT_TRUE(script_loaded());
}

TEST_F(script_flow_test, KeyAndTimeEventsReachTheirHandlers) {
    run("keys.cmm",
        "ON KEY 41 GOSUB key\n"
        "ON TIME 2. GOSUB late\n"
        "STOP\n"
        "key: PRINT \"key\"\n"
        "RETURN\n"
        "late: PRINT \"late\"\n"
        "RETURN\n");
    area_reset();
    const script_services& h = services().script;
    // The event carries four digits while the script wrote "41", so 0041 must match and 0042 must
    // not.
    EXPECT_EQ(h.event("KEY 0042"), 0);
    EXPECT_EQ(h.event("KEY 0041"), 1);
    drive();
    EXPECT_EQ(h.time_event(), 0);  // not yet
    // One millisecond more than the two seconds of ON TIME 2.
    fake_clock::now += 2001;
    EXPECT_EQ(h.time_event(), 1);
    drive();
    // Once for each ON TIME.
    fake_clock::now += 5000;
    EXPECT_EQ(h.time_event(), 0);
    EXPECT_EQ(area0_lines(), lines({"key", "late"}));
}

// The values 720575940 and 720575941 lie on either side of the limit. A refused time must leave
// the deadline at 0, that is, unset.
TEST_F(script_flow_test, TimeOfOnTimeBeyondSixtyFourBitsIsRefused) {
    // Seconds are multiplied into the time unit: 720,575,940 s is the most
    // 64 bits hold.
    EXPECT_EQ(type("ON TIME 720575941."), 0);
    EXPECT_EQ(msg_state().last_key, "##cbf_valtoolarge");
    EXPECT_EQ(type("ON TIME (-720575941.)"), 0);
    EXPECT_EQ(msg_state().last_key, "##cbf_valtoosmall");
    EXPECT_EQ(script_state().time_deadline, 0u);
    EXPECT_EQ(type("ON TIME 720575940."), 1);
    EXPECT_NE(script_state().time_deadline, 0u);
}

// The repeated part may be a block, the following line or a command on the same line: 3 + 2 + 2
// runs, and "end" once.
TEST_F(script_flow_test, RepeatRunsItsBodyOrItsCommandTheGivenTimes) {
    EXPECT_EQ(run("rpt.cmm",
                  "RePeaT 3.\n"
                  "(\n"
                  "  PRINT \"r\"\n"
                  ")\n"
                  "RPT 2.\n"
                  "  PRINT \"line\"\n"
                  "RePeaT 2. PRINT \"s\"\n"
                  "PRINT \"end\"\n"),
              lines({"r", "r", "r", "line", "line", "s", "s", "end"}));
    EXPECT_FALSE(script_loaded());
}

TEST_F(script_flow_test, RepeatCountIsAnyIntegerExpression) {
    struct row {
        const char* line;
        std::vector<std::string> out;
        const char* key;  // the error raised, "" none
    };
    // The accepted counts come to 2, for example 'A'-'?' as 65 - 63, and a missing count means one
    // run. ~0x0 has all bits set and is read as -1, hence too small.
    const row rows[] = {
        {"RePeaT 2. PRINT \"r\"", {"r", "r"}, ""},
        {"RePeaT (1+1) PRINT \"r\"", {"r", "r"}, ""},
        {"RePeaT STRING.LEN(\"ab\") PRINT \"r\"", {"r", "r"}, ""},
        {"RePeaT 'A'-'?' PRINT \"r\"", {"r", "r"}, ""},
        {"RePeaT PRINT \"once\"", {"once"}, ""},
        // Negative counts are refused the same way however they are written.
        {"RePeaT ~0x0 PRINT \"r\"", {"value too small"}, "##cbf_valtoosmall"},
        {"RePeaT -2. PRINT \"r\"", {"value too small"}, "##cbf_valtoosmall"},
        {"RePeaT (-2.) PRINT \"r\"", {"value too small"}, "##cbf_valtoosmall"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.line);
        // A run without an error leaves last_key alone, so a key from an earlier row would
        // otherwise be compared with "".
        msg_state().last_key.clear();
        // A refused count yields just the message and not a single "r", so the check comes before
        // the first run of the command.
        EXPECT_EQ(run("rptx.cmm", std::string(r.line) + "\nENDDO\n"), r.out);
        EXPECT_EQ(msg_state().last_key, r.key);
    }
    // Without a command the expression counts the body's runs.
    EXPECT_EQ(run("rptb.cmm", "RePeaT STRING.LEN(\"abc\")\n  PRINT \"b\"\nENDDO\n"), lines({"b", "b", "b"}));
}

TEST_F(script_flow_test, EndlessRecursionEndsWithStackOverflow) {
    run("rec.cmm", "rec:\nGOSUB rec\n");
    EXPECT_EQ(msg_state().last_key, "#pra_stackov");
    // The stack is filled up to its last frame, and the GOSUB that fails adds none.
    EXPECT_EQ(script_state().current, script_state().frames + script_frame_count - 1);
    EXPECT_FALSE(script_running());
}

// The loop runs its body twice: the first pass rewrites the jump lines and the second runs the
// rewritten ones. Equal output from both passes shows that the rewriting changes nothing.
TEST_F(script_flow_test, FirstRunsRewriteJumpsIntoCachedTypesThatRunTheSame) {
    const auto out = run("cache.cmm",
                         "RePeaT 2.\n"
                         "(\n"
                         "  GOTO a\n"
                         "  PRINT \"skipped\"\n"
                         "a: GOSUB s\n"
                         "  GOSUB s x\n"
                         "  &l=\"b\"\n"
                         "  GOTO &l\n"
                         "b:\n"
                         ")\n"
                         "STOP\n"
                         "s: ENTRY &x\n"
                         "PRINT \"s&x\"\n"
                         "RETURN\n");
    EXPECT_EQ(out, lines({"s", "sx", "s", "sx"}));
    ASSERT_TRUE(script_loaded());
    // Lines are indexed from 0 here, with "RePeaT 2." as l[0], so l[2] is GOTO a and l[13] is
    // RETURN.
    const script_line* l = script_state().current->lines;
    EXPECT_EQ(l[2].type, sl_goto);
    // The partner of a cached GOTO is its target line, here the one labelled "a".
    EXPECT_EQ(l[2].partner, &l[4]);
    EXPECT_EQ(l[4].type, sl_gosub);
    EXPECT_EQ(l[5].type, sl_gosub_args);
    EXPECT_EQ(l[7].type, sl_command);  // a jump with '&' is never cached
    EXPECT_EQ(l[11].type, sl_command);
    EXPECT_EQ(l[13].type, sl_return);
}

TEST_F(script_flow_test, BreakpointHaltsBeforeItsLineAndSingleStepRunsOneLine) {
    write("bp.cmm", "PRINT \"1\"\n\nPRINT \"2\"\nPRINT \"3\"\n");
    EXPECT_NE(type("PBREAK 3. bp"), 0);
    EXPECT_EQ(script_state().bp_line, 3);
    EXPECT_EQ(run_file("bp.cmm"), lines({"1"}));
    ASSERT_TRUE(script_loaded());
    EXPECT_EQ(script_line_number(script_state().current, script_state().current->pc), 3);
    // Single steps: one line each, halted at the next command.
    area_reset();
    EXPECT_NE(type("PSTEP"), 0);
    drive();
    EXPECT_EQ(area0_lines(), lines({"2"}));
    EXPECT_EQ(script_line_number(script_state().current, script_state().current->pc), 4);
    EXPECT_NE(type("CONT"), 0);
    drive();
    EXPECT_FALSE(script_loaded());
    // PBREAK alone clears it; 0 is too small.
    EXPECT_NE(type("PBREAK"), 0);
    EXPECT_EQ(script_state().bp_line, 0);
    EXPECT_EQ(type("PBREAK 0"), 0);
    EXPECT_EQ(msg_state().last_key, "##cbf_valtoosmall");
}

TEST_F(script_flow_test, PstepLoadsAScriptHaltedAtItsFirstLine) {
    write("ps.cmm", "PRINT \"1\"\nPRINT \"2\"\n");
    area_reset();
    EXPECT_NE(type("PSTEP ps"), 0);
    drive();
    ASSERT_TRUE(script_loaded());
    EXPECT_TRUE(area0_lines().empty());
    // pc at the start of the line table, together with the empty area, shows that loading ran
    // nothing.
    EXPECT_EQ(script_state().current->pc, script_state().current->lines);
    EXPECT_NE(type("PSTEP"), 0);
    drive();
    EXPECT_EQ(area0_lines(), lines({"1"}));
}

TEST_F(script_flow_test, ScriptDirectoryPrefixFindsSiblingsOfTheRunningScript) {
    std::filesystem::create_directory(dir / "sub");
    write("sub/inner.cmm", "PRINT \"inner\"\n");
    // The prefix stands for the directory of the running script. The current directory is the one
    // above, which has no inner.cmm, so a plain name would not lead to this file.
    write("sub/outer.cmm", "DO ~~~~/inner\nPRINT \"outer\"\n");
    EXPECT_EQ(run_file("sub/outer"), lines({"inner", "outer"}));
}

TEST_F(script_flow_test, FrameListShowsFramesMacrosHandlersAndLocks) {
    run("list.cmm",
        "&a=\"1\"\n"
        "ON ERROR GOTO e\n"
        "GOSUB s x\n"
        "e: ENDDO\n"
        "s: &b=\"2\"\n"
        "PMACRO.LOCK\n"
        "STOP\n");
    ASSERT_TRUE(script_loaded());
    const std::string file = dir / "list.cmm";
    // Frames are listed from the innermost outwards, each followed by its macros. The DO frame has
    // no arguments, which leaves the blank at the end of its line. The handler is shown with the
    // line of its label, 4 for "e".
    EXPECT_EQ(pmacro_list_lines(), (std::vector<std::string>{"gosub " + file + " x from line 3", "(&b=2)",
                                                             "do " + file + " ", "(&a=1)",
                                                             "ON ERROR GOTO " + file + " 4."}));
}

}  // namespace
}  // namespace ksx::test
