// Message areas: the ring of rows, the host output of area 0, log files,
// direct output at the cursor, names and the limit of ten areas, and the
// window that shows an area.
#include <string>
#include <vector>

#include "core/file_test_support.h"
#include "core/recovery.h"
#include "core/screen_fixture.h"
#include "screen/area.h"

namespace ksx::test {
namespace {

// Exercises message areas from creation to reset and checks where a written line ends up: the ring
// of rows, the host's callback, a log file or a window. The fixture stacks a recording file driver
// on the simulated screen, and its host and script callbacks store what they receive in shared
// statics that the tests read back. Lines go in as cells, a character with its attribute bits, and
// come out as text, one string per row from the top. Resetting the areas before and after a test
// leaves area 0 alone, so the first area a test creates gets number 1.
struct host_line {
    std::string text, key;
    int mark;
};

struct area_test : screen_test {
    scratch_dir dir;
    // Static because the callbacks installed in SetUp are lambdas without captures. The values
    // therefore outlive a test, and SetUp has to empty them.
    static inline std::vector<host_line> lines;
    static inline int stops = 0;
    void SetUp() override {
        screen_test::SetUp();
        recording_file_driver::reset();
        driver_install(drv_file, recording_file_driver::driver);
        config().temp_dir = dir.path + "/";
        file_layer_init();
        lines.clear();
        stops = 0;
        host().area_line = [](const char* text, const char* key, int mark, int) {
            // A line without a key arrives with a null pointer, and building a std::string from
            // null is undefined, so it is recorded as "".
            lines.push_back({text, key ? key : "", mark});
        };
        services().script.stop = [] { ++stops; };
        // The limit and log failure tests raise errors, so the texts for their keys are loaded
        // here.
        msgtext_load("#win_tmareas\ttoo many message areas\n#FILE_ERRPHYS\tphysical error\n");
        area_reset();
    }
    void TearDown() override {
        area_reset();
        screen_test::TearDown();
    }
    static std::vector<uint32_t> cells(const std::string& text, uint32_t attr = 0x8000) {
        std::vector<uint32_t> c;
        // The cast matters where char is signed: '\xC4' would otherwise widen to 0xFFFFFFC4 and
        // overwrite the attribute bits.
        for (char ch : text) c.push_back(attr | static_cast<unsigned char>(ch));
        return c;
    }
    static void write(int area, const std::string& text, uint32_t attr = 0x8000) {
        const std::vector<uint32_t> c = cells(text, attr);
        area_write_line(area, c.data(), int(c.size()));
    }
    static std::vector<std::string> rows(int area) {
        std::vector<std::string> out;
        // Rows not yet written are returned as empty strings, so an expected list has as many
        // entries as the area has rows.
        for (int i = 0; i < areas().areas[area].rows; ++i) out.push_back(area_row_text(area, i));
        return out;
    }
};

TEST_F(area_test, TheRingKeepsTheNewestRowsCutToTheWidth) {
    // Area 0 has the screen's columns − 2 and lines − 3.
    EXPECT_EQ(areas().areas[0].width, 118);
    EXPECT_EQ(areas().areas[0].rows, 47);
    EXPECT_EQ(area_name(0), "A000");
    const int a = area_create("R", 10, 3);
    EXPECT_EQ(area_name(a), "R");
    write(a, "abc");
    write(a, "0123456789XYZ");
    // Two writes into three rows leave the top one empty, since new lines enter at the bottom. The
    // 13 characters of the second are cut to the width of 10.
    EXPECT_EQ(rows(a), (std::vector<std::string>{"", "abc", "0123456789"}));
    write(a, "x");
    write(a, "y");
    EXPECT_EQ(rows(a), (std::vector<std::string>{"0123456789", "x", "y"}));
    // A short line is padded with blank cells.
    const uint32_t* row = area_row_cells(a, 1);
    EXPECT_EQ(row[0], uint32_t('x'));
    for (int i = 1; i < 10; ++i) EXPECT_EQ(row[i], uint32_t(' ')) << i;
}

TEST_F(area_test, AreaZeroKeepsExactlyItsNewestLinesForReaders) {
    for (int i = 0; i < int(area0_keep_lines) * 2 + 500; ++i) {
        write(0, std::to_string(i).c_str());
        if (i == 1500) {
            // After i = 1500 there are 1501 lines, 0 to 1500. A front of 501 means exactly 1000
            // are kept, checked midway so that trimming in larger steps would show.
            EXPECT_EQ(area0_lines().front(), "501");
        }
    }
    const std::vector<std::string>& kept = area0_lines();
    ASSERT_EQ(kept.size(), area0_keep_lines);
    EXPECT_EQ(kept.front(), std::to_string(area0_keep_lines + 500));
    EXPECT_EQ(kept.back(), std::to_string(area0_keep_lines * 2 + 499));
}

TEST_F(area_test, LinesOfAreaZeroReachTheHostWithTheirKeyAndOthersDoNot) {
    write(0, "plain  ");
    const std::vector<uint32_t> c = cells("marked \x1E");
    // Set only after the first line, so the 4 expected below can come only from the second one.
    msg_state().mark_begin = 4;
    area_write_line(0, c.data(), int(c.size()), "##cbf_x");
    const int a = area_create("OTHER", 20, 4);
    write(a, "elsewhere");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, "plain");
    EXPECT_EQ(lines[0].key, "");
    EXPECT_EQ(lines[1].text, "marked ^");
    EXPECT_EQ(lines[1].key, "##cbf_x");
    EXPECT_EQ(lines[1].mark, 4);
    EXPECT_EQ(area0_lines(), (std::vector<std::string>{"plain", "marked ^"}));
    // area_print goes the same way.
    area_print(0, "printed");
    EXPECT_EQ(lines.back().text, "printed");
}

TEST_F(area_test, MessageAttributesKeepTheirLowBitsInTheRing) {
    const int a = area_create("ATTR", 10, 2);
    write(a, "E", 0x8500);
    write(a, "t", 0x8000);
    // The two attributes differ only in bits 8 and 10 (0x8500 against 0x8000), and that difference
    // must survive as error against plain.
    EXPECT_EQ(area_row_cells(a, 0)[0], area_attr_error | 'E');
    EXPECT_EQ(area_row_cells(a, 1)[0], area_attr_plain | 't');
}

TEST_F(area_test, TheLogFileTakesEveryLineWithoutTrailingBlanks) {
    const int a = area_create("LOGGED", 20, 3);
    const std::string path = dir / "area.log";
    file_handle* h = file_open(path.c_str(), FILE_TEXT | FILE_READ | FILE_WRITE | FILE_CREATE | FILE_TRUNCATE);
    ASSERT_NE(h, file_none);
    area_log_attach(a, h, path);
    write(a, "first   ");
    // The ring cuts this to 20 cells, but the log has its own limit, area_log_line_max, so the log
    // must be fed from the full line and not from the ring.
    write(a, std::string(1500, 'y'));  // longer than the ring's rows and the log's lines
    area_print(a, "third");
    area_log_close(a);
    EXPECT_EQ(areas().areas[a].log, nullptr);
    write(a, "after the close");
    // Read after the close because writes pass through a cache. The line written after the close
    // must be missing.
    EXPECT_EQ(dir.read("area.log"), "first\n" + std::string(area_log_line_max, 'y') + "\nthird\n");
}

TEST_F(area_test, AFailingLogIsClosedAndTheErrorStopsTheScript) {
    const int a = area_create("FAIL", 20, 3);
    const std::string path = dir / "fail.log";
    file_handle* h = file_open(path.c_str(), FILE_TEXT | FILE_READ | FILE_WRITE | FILE_CREATE | FILE_TRUNCATE);
    ASSERT_NE(h, file_none);
    area_log_attach(a, h, path);
    recording_file_driver::fail_writes = 8;
    // Enough lines to write back a block of the cache.
    for (int i = 0; i < 40 && areas().areas[a].log; ++i) write(a, std::string(1000, 'z'));
    // The loop ends early once the log is detached. If the failure never surfaced, it would run
    // out after 40 lines with the log still set, and this check would fail.
    EXPECT_EQ(areas().areas[a].log, nullptr);
    EXPECT_EQ(stops, 1);
    EXPECT_TRUE(msg_state().klass & msg_class_error);
}

TEST_F(area_test, DirectOutputWritesAtTheCursorAndScrollsAtTheLastRow) {
    const int a = area_create("D", 10, 3);
    EXPECT_EQ(areas().areas[a].cursor_row, 2);
    area_new_line(a);
    area_put_text(a, "one", 3, 0);
    area_put_text(a, "-two-long", 9, 0x0300);
    // "one" fills columns 0 to 2 and the nine characters that follow would reach column 11, so
    // only the seven up to column 9 are stored.
    EXPECT_EQ(rows(a), (std::vector<std::string>{"", "", "one-two-lo"}));
    EXPECT_EQ(area_row_cells(a, 2)[3], 0x0300u | '-');
    // The cursor counts the characters cut off as well: 3 + 9 = 12, beyond the width of 10.
    EXPECT_EQ(areas().areas[a].cursor_col, 12);
    area_new_line(a);
    area_put_text(a, "b", 1, 0);
    EXPECT_EQ(rows(a), (std::vector<std::string>{"", "one-two-lo", "b"}));
    area_home(a);
    area_put_text(a, "h", 1, 0);
    // Going home moves the cursor to the top left without erasing or scrolling, so the other two
    // rows stay.
    EXPECT_EQ(rows(a), (std::vector<std::string>{"h", "one-two-lo", "b"}));
    area_clear(a);
    EXPECT_EQ(rows(a), (std::vector<std::string>{"", "", ""}));
    EXPECT_EQ(areas().areas[a].cursor_row, 2);
    EXPECT_EQ(areas().areas[a].cursor_col, 0);
}

TEST_F(area_test, NamesAreComparedExactlyAndTenAreasAtMost) {
    EXPECT_EQ(area_find("A000"), 0);
    EXPECT_EQ(area_find("a000"), -1);
    EXPECT_EQ(area_find(""), -1);
    // An empty name is replaced by one made from the area's number, as "A005" below shows. Area 0
    // already takes one place, so nine creations fill the table.
    for (int i = 1; i < area_max; ++i) EXPECT_EQ(area_create("", 20, 2), i);
    EXPECT_EQ(area_name(5), "A005");
    EXPECT_EQ(area_find("A005"), 5);
    EXPECT_THROW(area_create("MORE", 20, 2), command_abort);
    EXPECT_EQ(msg_state().last_key, "#win_tmareas");
    // The refused creation must leave the count as it was.
    EXPECT_EQ(areas().count, area_max);
    // RESet rebuilds area 0 alone.
    area_reset();
    EXPECT_EQ(areas().count, 1);
    EXPECT_EQ(areas().selected, 0);
    EXPECT_EQ(area_find("A005"), -1);
}

TEST_F(area_test, TheWindowShowsTheNewestRowsAndFollowsNewLines) {
    const int a = area_create("WIN", 20, 4);
    write(a, "old");
    write(a, "new");
    window_record* w = area_view_open(a);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->key, area_window_key + a);
    EXPECT_EQ(area_window(a), w);
    EXPECT_EQ(area_of_window(w), a);
    EXPECT_EQ(area_window(0), nullptr);
    main_pass_step(0);
    const proto::model_window& mw = m.windows[w->number];
    ASSERT_TRUE(mw.open);
    // Reads a row from the screen side's model, not from the area, so a change appears only once
    // an update has been sent. Trailing blanks and 0x1A cells are dropped.
    auto shown = [&](int y) {
        std::string t;
        for (int x = 0; x < mw.columns; ++x) t += char(mw.cell(x, y).ch);
        while (!t.empty() && (t.back() == ' ' || t.back() == 0x1A)) t.pop_back();
        return t;
    };
    EXPECT_EQ(mw.lines, 4);
    EXPECT_EQ(shown(2), "old");
    EXPECT_EQ(shown(3), "new");
    // A new line is drawn by the next pass.
    write(a, "newest");
    main_pass_step(0);
    // Three lines in four rows: "old" has moved up from row 2 to row 1.
    EXPECT_EQ(shown(1), "old");
    EXPECT_EQ(shown(3), "newest");
    // And at once by area_refresh_windows.
    write(a, "at once");
    area_refresh_windows();
    // No main_pass_step comes before this check, so the refresh itself must have sent the update.
    EXPECT_EQ(shown(3), "at once");
}

}  // namespace
}  // namespace ksx::test
