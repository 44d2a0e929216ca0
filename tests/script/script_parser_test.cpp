// The line parser of the script engine: what each line record holds, and
// the load errors with their line numbers.
#include <string>

#include "script_fixture.h"

namespace ksx::test {
namespace {

// Feeds small script texts to the loader and compares the line records and load errors that come
// out. Texts go in by load() or script_start_text(), or as files through a typed DO, and the
// records are then read from the frame without the script being driven. Those records belong to
// the loaded frame, so tests that load more than once call script_end_all() between successful
// loads. A refused load has to leave no script behind, with its key in msg_state() and its line
// number at the end of the shown message.
struct script_parser_test : script_test {
    // The message shown names the line.
    static bool ends_with_line(int n) {
        const std::string t = msg_current_text();
        const std::string tail = " line " + std::to_string(n);
        return t.size() >= tail.size() && t.compare(t.size() - tail.size(), tail.size(), tail) == 0;
    }
};

// Expected fields of the first record. cmd_start and comment are offsets into the line; comment is
// -1 when a command or block line has none, but 0 on every empty line here, even behind a label.
struct line_case {
    const char* text;
    int32_t type;
    int16_t cmd_start;
    int16_t comment;
    uint8_t macro;
};

TEST_F(script_parser_test, EachLineRecordHoldsTypeLabelCommentAndMacroFlag) {
    // cmd_start points right behind the label's colon, not at the command word: "loop: PRINT 1"
    // gives 5, the blank. Leading blanks likewise leave one in front, so two blanks give 1.
    const line_case cases[] = {
        {"PRINT 1", sl_command, 0, -1, 0},
        {"loop: PRINT 1", sl_command, 5, -1, 0},
        {"B::Data.dump", sl_command, 0, -1, 0},        // a device prompt is no label
        {"  PRINT 1", sl_command, 1, -1, 0},           // a leading blank keeps 1
        {"\tPRINT 1", sl_command, 1, -1, 0},
        {"; a comment", sl_empty, 0, 0, 0},
        {"// a comment", sl_empty, 0, 0, 0},
        {"", sl_empty, 0, 0, 0},
        {"   ", sl_empty, 1, 0, 0},
        {"label:", sl_empty, 6, 0, 0},                  // a label alone
        {"label: ; why", sl_empty, 6, 0, 0},
        {"PRINT 1 ; note", sl_command, 0, 8, 0},
        {"PRINT 1 // note", sl_command, 0, 8, 0},
        {"Var.set i=1;j=2", sl_command, 0, -1, 0},      // HLL commands keep their ';'
        {"  V.set i=1;j=2", sl_command, 1, -1, 0},
        {"v.SET i;j // c", sl_command, 0, 10, 0},       // "//" still begins a comment
        {"PRINT \"a;b//c\" ; c", sl_command, 0, 15, 0},  // not inside a string
        {"PRINT ';' x", sl_command, 0, -1, 0},          // nor in a character literal
        {"&a=1", sl_command, 0, -1, 1},
        {"PRINT \"&a\"", sl_command, 0, -1, 1},         // '&' counts inside quotes
        {"PRINT 1 ; &a", sl_command, 0, 8, 0},          // but not in a comment
        {"x=1", sl_command, 0, -1, 0},                  // '=' ends the label word
        {"(", sl_open, 0, -1, 0},
        {"lbl: ( ; c", sl_open, 4, 7, 0},
        {"(&", sl_open, 0, -1, 1},
        {"(&- // raw", sl_open, 0, 4, 1},
    };
    for (const line_case& c : cases) {
        std::string text = c.text;
        // An open block would fail the load with #pra_nesting, so it is closed on a second line;
        // record 0 is unaffected.
        if (c.type == sl_open) text += "\n)";
        script_frame* f = load(text);
        ASSERT_NE(f->lines, nullptr) << c.text;
        const script_line& l = f->lines[0];
        EXPECT_EQ(l.type, c.type) << c.text;
        EXPECT_EQ(l.cmd_start, c.cmd_start) << c.text;
        EXPECT_EQ(l.comment, c.comment) << c.text;
        EXPECT_EQ(l.macro, c.macro) << c.text;
        // Measured against c.text, since text may carry the added ")" line.
        EXPECT_EQ(l.length, int16_t(std::string(c.text).size())) << c.text;
        script_end_all();
    }
}

TEST_F(script_parser_test, BlocksDepthsPartnersAndTheEndRecord) {
    script_frame* f = load("A\n(\n  B\n  (\n    C\n  )\n)\nD");
    ASSERT_EQ(f->line_count, 9);  // eight lines and the added empty one
    const script_line* l = f->lines;
    // A "(" has the depth outside its block, while its ")" still has the depth inside: the outer
    // pair at 1 and 6 reads 1 and 2, the inner pair at 3 and 5 reads 2 and 3.
    const int depths[] = {1, 1, 2, 2, 3, 3, 2, 1, 1};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(l[i].depth, depths[i]) << i;
    EXPECT_EQ(l[1].type, sl_open);
    EXPECT_EQ(l[1].partner, &l[6]);
    EXPECT_EQ(l[6].opener, &l[1]);
    EXPECT_EQ(l[3].partner, &l[5]);
    EXPECT_EQ(l[5].opener, &l[3]);
    EXPECT_EQ(l[8].type, sl_empty);
    // The end record sits at index line_count and is not counted in it.
    EXPECT_EQ(l[9].type, sl_end);
    EXPECT_EQ(f->pc, f->lines);
    EXPECT_FALSE(script_running());
}

TEST_F(script_parser_test, ContinuedLinesAndCommentsThatContinue) {
    script_frame* f = load("PRINT \"a\" \\\n  \"b\"\nPRINT 1 ; note \\\n  still comment\nPRINT 2");
    const script_line* l = f->lines;
    EXPECT_EQ(l[0].continued, 1);
    EXPECT_EQ(l[1].cmd_start, 1);
    EXPECT_EQ(l[1].comment, -1);
    EXPECT_EQ(l[1].type, sl_command);
    EXPECT_EQ(l[2].continued, 1);
    EXPECT_EQ(l[2].comment, 8);
    // The line that continues a comment is comment as a whole.
    EXPECT_EQ(l[3].comment, 0);
    EXPECT_EQ(l[4].comment, -1);
    char buf[script_buffer_size];
    script_line* after = nullptr;
    bool macro = false;
    // The backslash goes and the blanks stay: one before it and two leading the next line make
    // three.
    EXPECT_STREQ(script_statement_text(&f->lines[0], buf, &after, &macro), "PRINT \"a\"   \"b\"");
    EXPECT_EQ(after, &f->lines[2]);
    // The text is cut at comment offset 8, which keeps the trailing blank. The next line is all
    // comment and adds nothing, yet after still moves past it.
    EXPECT_STREQ(script_statement_text(&f->lines[2], buf, &after, &macro), "PRINT 1 ");
    EXPECT_EQ(after, &f->lines[4]);
}

struct load_error_case {
    std::string text;
    const char* key;
    // Counted from 1, unlike the indexes into lines.
    int line;
};

TEST_F(script_parser_test, LoadErrorsNameTheirLineAndLeaveNoScript) {
    std::string deep;
    for (int i = 0; i < 48; ++i) deep += "(\n";
    std::string deep_close;
    for (int i = 0; i < 48; ++i) deep_close += ")\n";
    // In the last row neither line is too long alone, but joined without the backslash they come
    // to 4,001 + 190 = 4,191 characters, and the second line is blamed.
    const load_error_case cases[] = {
        {"PRINT 1\n( x\n)", "#pra_errsyntax", 2},     // text behind "("
        {"(\n) x", "#pra_errsyntax", 2},              // and behind ")"
        {"PRINT 1\n)", "#pra_nesting", 2},            // ")" without "("
        {"(\nA\n(\nB\n)\n", "#pra_nesting", 1},        // the innermost open "(" of those left
        {"A\n(\n(\nB\n)", "#pra_nesting", 2},
        {deep + "(\n", "#pra_nesting", 49},            // a 50th level
        {std::string(4000, 'a') + " \\\n" + std::string(190, 'b'), "#pra_errsyntax", 2},
    };
    for (const load_error_case& c : cases) {
        script_state().step_state = 1;
        // Called directly so that the command_abort reaches the test; a typed DO answers 0
        // instead.
        EXPECT_THROW(script_start_text(c.text.data(), c.text.size(), "()"), command_abort) << c.text.substr(0, 20);
        EXPECT_EQ(msg_state().last_key, c.key) << c.text.substr(0, 20);
        EXPECT_TRUE(ends_with_line(c.line)) << c.text.substr(0, 20) << ": " << msg_current_text();
        EXPECT_FALSE(script_loaded());
        // The failed load must also take back its frame, leaving the bottom one current.
        EXPECT_EQ(script_state().current, script_state().frames);
        script_state().step_state = 0;
    }
    // 48 levels are fine.
    const std::string ok = deep + deep_close;
    script_frame* f = load(ok);
    // Top level is depth 1 and a "(" carries its outer depth, so the 48th one has 48 and its
    // contents would have 49.
    EXPECT_EQ(f->lines[47].depth, 48);
    EXPECT_EQ(f->lines[47].type, sl_open);
}

TEST_F(script_parser_test, OverlongLinesOfAFileAreRefusedWithTheirNumber) {
    // Reading refuses 4,196 characters; the parser anything above 4,189.
    write("ok.cmm", "PRINT 1\n" + std::string(4189, 'x') + "\n");
    write("parse.cmm", "PRINT 1\n" + std::string(4190, 'x') + "\n");
    // The extra PRINT line moves the long line to 3, so the two refusals must report different
    // numbers.
    write("long.cmm", "PRINT 1\nPRINT 2\n" + std::string(4196, 'x') + "\n");
    EXPECT_NE(type("DO ok.cmm"), 0) << msg_current_text();
    ASSERT_TRUE(script_loaded());
    EXPECT_EQ(script_state().current->lines[1].length, 4189);
    script_end_all();
    // Both stages raise the same key, so only the line number tells the rows apart.
    for (const auto& [file, line] : {std::pair{"parse.cmm", 2}, std::pair{"long.cmm", 3}}) {
        EXPECT_EQ(type(std::string("DO ") + file), 0);
        EXPECT_EQ(msg_state().last_key, "#pra_errsyntax");
        EXPECT_TRUE(ends_with_line(line)) << msg_current_text();
        EXPECT_FALSE(script_loaded());
    }
}

TEST_F(script_parser_test, MissingFileRaisesTheFileLayersKeyAndPushesNothing) {
    EXPECT_EQ(type("DO nosuch"), 0);
    EXPECT_EQ(msg_state().last_key, "#FILE_ERRNFD");
    EXPECT_FALSE(script_loaded());
}

TEST_F(script_parser_test, FramesTakeTheirPathDirectoryArgumentsAndScriptDir) {
    write("a.cmm", "STOP\n");
    EXPECT_NE(type("DO a x \"y z\""), 0);
    const script_frame* f = script_state().current;
    // DO was given "a" alone; the frame holds the full path with the extension added.
    EXPECT_EQ(std::string(f->file), dir / "a.cmm");
    EXPECT_EQ(std::string(f->dir), dir.path);
    // Arguments stay one unsplit string with their quotes, and line_buffer starts with the same
    // text, ready for ENTRY.
    EXPECT_STREQ(f->args, "x \"y z\"");
    EXPECT_STREQ(f->line_buffer, "x \"y z\"");
    EXPECT_EQ(f->mode, 1);
    EXPECT_EQ(file_conventions().script_dir, dir.path);
    script_end_all();
    // The script directory lasts only as long as a script is loaded.
    EXPECT_EQ(file_conventions().script_dir, "");
}

}  // namespace
}  // namespace ksx::test
