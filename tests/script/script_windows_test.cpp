// The PLIST and PMACRO.LIST windows: their rows as the cells hold them.
#include <string>

#include "cli/window_pages.h"
#include "screen/window.h"
#include "script/script_windows.h"
#include "script_fixture.h"

namespace ksx::test {
namespace {

struct script_windows_test : script_test {
    // The base fixture has to be set up first; the window system and then the pages are started on
    // top of it for each test.
    void SetUp() override {
        script_test::SetUp();
        win_system_init();
        window_pages_init();
    }
    // The characters of a content row of a window (fixed lines skipped).
    static std::string row(const window_record* w, int y) {
        std::string s;
        // Cells lie row after row, buf_width to a row, with the fixed lines first. Content row 2
        // under one fixed line therefore starts at cell 3 * buf_width.
        const window_cell* c = w->cells + size_t(w->fixed_lines + y) * size_t(w->buf_width);
        // The low byte of a cell is its character; the bits above it hold the attribute, which the
        // text comparisons drop.
        for (int x = 0; x < w->buf_width; ++x) s += char(c[x] & 0xFF);
        while (!s.empty() && (s.back() == ' ' || s.back() == char(cell_unwritten & 0xFF))) s.pop_back();
        return s;
    }
    // Reads buffer row 0, so it is meant for windows whose title stands in a fixed line at the
    // top.
    static std::string title(const window_record* w) {
        std::string s;
        for (int x = 0; x < w->buf_width; ++x) s += char(w->cells[x] & 0xFF);
        while (!s.empty() && s.back() == ' ') s.pop_back();
        return s;
    }
};

TEST_F(script_windows_test, FrameListWindowShowsTheFrames) {
    // STOP keeps the frame and its macros loaded after the run, which gives PMACRO something to
    // list.
    write("w.cmm", "&a=\"1\"\nSTOP\n");
    run_file("w.cmm");
    ASSERT_TRUE(script_loaded());
    EXPECT_NE(type("PMACRO"), 0);
    window_record* w = windows().current;
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(row(w, 0), "do " + (dir / "w.cmm"));
    EXPECT_EQ(row(w, 1), "&a=1");
}

TEST_F(script_windows_test, ScriptListShowsMarksLevelsNumbersAndTheTitle) {
    write("pl.cmm",
          "GOTO x\n"
          "(\n"
          "\tPRINT \"a\" ; c\n"
          ")\n"
          "\n"
          "x: STOP\n");
    run_file("pl.cmm");
    ASSERT_TRUE(script_loaded());
    EXPECT_NE(type("PLIST"), 0);
    window_record* w = windows().current;
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(title(w), "file: " + (dir / "pl.cmm") + " | line: 7");
    EXPECT_EQ(row(w, 0), "g         1 GOTO x");
    EXPECT_EQ(row(w, 1), "(         2 (");
    // Script text starts at column 12. The tab becomes eight blanks, which puts PRINT at column 20
    // and the semicolon at column 30, the cell looked at below.
    EXPECT_EQ(row(w, 2), " |        3         PRINT \"a\" ; c");
    EXPECT_EQ(row(w, 3), ")|        4 )");
    EXPECT_EQ(row(w, 4), "");  // an empty line has no number
    EXPECT_EQ(row(w, 5), "          6 x: STOP");
    // The next line to run stands in the cursor attribute, the comment in
    // its own.
    const window_cell* cells = w->cells + size_t(w->fixed_lines + 2) * size_t(w->buf_width);
    EXPECT_NE(cells[30] & 0xFF00, cells[12] & 0xFF00);
    EXPECT_EQ(cells[30] & 0xFF, uint32_t(';'));
    const window_cell* next = w->cells + size_t(w->fixed_lines + 6) * size_t(w->buf_width);
    EXPECT_NE(next[0] & 0xFF00, cells[0] & 0xFF00);
    // Without a script.
    script_end_all();
    EXPECT_NE(type("PLIST"), 0);
    // The current window is fetched again here, since the second PLIST need not have used the
    // window that w points to.
    EXPECT_EQ(row(windows().current, 0), "no program");
}

TEST_F(script_windows_test, ScriptListTogglesTheBreakpointAtTheSelectedLine) {
    write("tog.cmm", "PRINT \"1\"\nSTOP\nPRINT \"2\"\n");
    run_file("tog.cmm");
    EXPECT_NE(type("PLIST"), 0);
    window_record* w = windows().current;
    plist_select_line(w, 3);
    EXPECT_EQ(w->on_window_event(w, 4), 1);
    EXPECT_EQ(script_state().bp_line, 3);
    EXPECT_EQ(script_state().bp_file, dir / "tog.cmm");
    EXPECT_EQ(script_state().bp_resolved, script_state().current->lines + 2);
    EXPECT_EQ(w->on_window_event(w, 4), 1);
    EXPECT_EQ(script_state().bp_line, 0);
}

TEST_F(script_windows_test, PlistWithALabelOfAnotherFrameIsRefused) {
    // The inner script stops first, so its frame is the current one when PLIST is typed, and the
    // label exists only in the outer frame.
    write("inner.cmm", "STOP\n");
    run("outer.cmm", "DO inner\nlbl: PRINT \"x\"\n");
    ASSERT_TRUE(script_loaded());
    EXPECT_EQ(type("PLIST lbl"), 0);
    EXPECT_EQ(msg_state().last_key, "#pra_labnloc");
}

}  // namespace
}  // namespace ksx::test
