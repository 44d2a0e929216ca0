// The source line reader over small source files and line tables: the
// lines of a record as cells and as text, CUTLINE's "..." line, skipping
// within and across records, a file that cannot be read, the column
// ranges of line records that keep columns, and stepping by source lines
// in file and address order.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/screen_state.h"
#include "script/script_fixture.h"
#include "symbols/source_cache.h"
#include "symbols/source_reader.h"
#include "symbols/symdb_files.h"
#include "symbols/symdb_lines.h"
#include "symbols/symdb_lookup.h"
#include "symbols/symdb_state.h"
#include "symbols_fixture.h"

namespace ksx::test {
namespace {

using testing_support::feed_options;
using testing_support::feed_program_rows;
using testing_support::read_feed_rows;

constexpr uint32_t P = 0x11100000;

std::string hexs(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "%x", v);
    return b;
}

struct source_reader_test : script_test {
    std::unique_ptr<symdb_state> st;
    std::filesystem::path root;
    uint32_t kept_dimmed = 0;
    void SetUp() override {
        script_test::SetUp();
        st = make_symdb();
        st->settings.color_code = false;
        root = std::filesystem::temp_directory_path() / ("ksx_srcreader_" + std::to_string(::getpid()));
        std::filesystem::create_directories(root);
        kept_dimmed = screen().attr_b;
        screen().attr_b = 0x0E00;
    }
    void TearDown() override {
        screen().attr_b = kept_dimmed;
        st.reset();
        std::filesystem::remove_all(root);
        script_test::TearDown();
    }
    // A file of `count` lines "line <n>", with some lines replaced.
    std::string file(const char* name, int count, std::vector<std::pair<int, std::string>> special = {}) {
        const std::string path = (root / name).string();
        std::ofstream f(path);
        for (int n = 1; n <= count; ++n) {
            std::string text = "line " + std::to_string(n);
            for (const auto& [at, t] : special)
                if (at == n) text = t;
            f << text << "\n";
        }
        return path;
    }
    // Feeds a program whose module covers 0x1000-0x8fff; `rows` are
    // "path start line column" records (numbers decimal, start hex).
    void feed(const std::vector<std::string>& paths, const std::vector<std::tuple<int, uint32_t, int, int>>& lines,
              int options = 0) {
        std::string text = "program\tprog\tprog.elf\nmodule\tm\t1000\t8fff\n";
        for (const std::string& p : paths) text += "source\tm\t" + p + "\n";
        text += "symbol\tf\t1000\t8fff\tF\t1\tm\n";
        for (const auto& [file, start, line, column] : lines)
            text += "line\t" + paths[size_t(file)] + "\t" + hexs(start) + "\t" + hexs(uint32_t(line)) + "\t" +
                    hexs(uint32_t(column)) + "\n";
        feed_options o;
        o.line_options = options;
        feed_program_rows(*st, read_feed_rows(text).at(0), o);
    }
    // Every line of the request at an address: "<n>:<text>" ("-" for a
    // line without text).
    std::vector<std::string> read_all(uint32_t at, int count = 0, std::vector<std::vector<uint32_t>>* cells = nullptr) {
        source_reader r;
        symdb_line* record = nullptr;
        std::vector<std::string> out;
        if (!source_reader_open(*st, r, at, P, -1, &record, false, &count)) return out;
        std::vector<uint32_t> c;
        for (int guard = 0; guard < 200; ++guard) {
            const int line = r.line;
            const int next = read_source_line(*st, r, nullptr, srf_mark_first | srf_mark_last, 0, c);
            std::string text;
            for (const uint32_t cell : c) text += char(cell & 0xFF);
            out.push_back(std::to_string(r.line_mark == slm_cut ? line : r.shown_line) + ":" +
                          (r.no_text ? "-" : text));
            if (cells) cells->push_back(c);
            if (!next) break;
        }
        return out;
    }
};

std::vector<std::string> numbered(int from, int to) {
    std::vector<std::string> v;
    for (int n = from; n <= to; ++n) v.push_back(std::to_string(n) + ":line " + std::to_string(n));
    return v;
}
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A record covering lines 1-50 and one covering 51-60; CUTLINE cuts the
// first to "..." and its last lines.
TEST_F(source_reader_test, RecordsDeliverTheirLinesAndCutlineCutsThemToDotsAndTheLastLines) {
    const std::string a = file("a.c", 70);
    feed({a}, {{0, 0x1000, 50, 0}, {0, 0x1010, 60, 0}});
    struct row {
        const char* name;
        int cutline;
        uint32_t at;
        int count;
        std::vector<std::string> want;
    };
    const row rows[] = {
        {"the whole record", 0, 0x1000, 0, numbered(1, 50)},
        {"CUTLINE 10: dots, then the last 9 lines", 10, 0x1000, 0, std::vector<std::string>{"41:..."} + numbered(42, 50)},
        {"a count beyond the record runs into the next", 0, 0x1000, 53, numbered(1, 53)},
        {"CUTLINE 5 caps the count as well", 5, 0x1000, 53, std::vector<std::string>{"46:..."} + numbered(47, 50)},
        {"a record shorter than CUTLINE is whole", 20, 0x1010, 0, numbered(51, 60)},
        {"no record starts there", 0, 0x1004, 0, {}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        st->settings.cutline = r.cutline;
        EXPECT_EQ(read_all(r.at, r.count), r.want);
    }
    // The count written back: the lines skipped by the cut; the "..." in
    // the dimmed attribute with the first-line mark, the last line marked.
    st->settings.cutline = 10;
    source_reader r;
    symdb_line* record = nullptr;
    int count = 0;
    EXPECT_EQ(source_reader_open(*st, r, 0x1000, P, -1, &record, false, &count), 41);
    EXPECT_EQ(count, 40);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->start, 0x1000u);
    std::vector<std::vector<uint32_t>> cells;
    read_all(0x1000, 0, &cells);
    ASSERT_EQ(cells.size(), 10u);
    ASSERT_EQ(cells[0].size(), 3u);
    EXPECT_EQ(cells[0][0], 0x0E00u | source_attr_first_line | '.');
    EXPECT_EQ(cells[1][0], source_attr_text | 'l');
    EXPECT_EQ(cells[9][0], source_attr_text | source_attr_last_line | 'l');
    // The record's last line number comes back with its last line only.
    st->settings.cutline = 0;
    source_reader_open(*st, r, 0x1010, P, -1, &record, false, &(count = 0));
    std::vector<uint32_t> c;
    int last = -1;
    for (int n = 51; n < 60; ++n) {
        read_source_line(*st, r, &last, 0, 0, c);
        EXPECT_EQ(last, 0);
    }
    EXPECT_EQ(read_source_line(*st, r, &last, 0, 0, c), 0);
    EXPECT_EQ(last, 60);
}

TEST_F(source_reader_test, SkippingPassesLinesWithinAndAcrossRecordsAndTextReadsAWantedLine) {
    const std::string a = file("a.c", 70, {{7, "\tx\ty"}});
    feed({a}, {{0, 0x1000, 10, 0}, {0, 0x1010, 20, 0}});
    source_reader r;
    symdb_line* record = nullptr;
    int count = 15;
    ASSERT_EQ(source_reader_open(*st, r, 0x1000, P, -1, &record, false, &count), 1);
    EXPECT_EQ(source_reader_skip(*st, r, 0), 1);
    EXPECT_EQ(source_reader_skip(*st, r, 4), 5);
    char text[64];
    EXPECT_EQ(read_source_line_text(*st, r, 5, text, sizeof text), 6);
    EXPECT_STREQ(text, "line 5");
    // A wanted line ahead within the record; tabs expand to the tab size.
    EXPECT_EQ(read_source_line_text(*st, r, 7, text, sizeof text), 8);
    EXPECT_STREQ(text, "        x       y");
    // Across the record's end: lines 8-10 passed, 11 and 12 of the next.
    EXPECT_EQ(source_reader_skip(*st, r, 5), 13);
    EXPECT_EQ(r.record->start, 0x1010u);
    EXPECT_EQ(read_source_line_text(*st, r, 13, text, sizeof text), 14);
    EXPECT_STREQ(text, "line 13");
    // The text stops 10 bytes before the end of the buffer.
    EXPECT_EQ(read_source_line_text(*st, r, 14, text, 14), 15);
    EXPECT_STREQ(text, "line");
    // The request (15 lines) is used up.
    EXPECT_EQ(read_source_line_text(*st, r, 15, text, sizeof text), 0);
    EXPECT_EQ(source_reader_skip(*st, r, 1), 0);
    // A wanted line beyond the record.
    count = 0;
    source_reader_open(*st, r, 0x1000, P, -1, &record, false, &count);
    EXPECT_EQ(read_source_line_text(*st, r, 11, text, sizeof text), 0);
    // Skipping more lines than the request holds leaves none.
    source_reader_open(*st, r, 0x1000, P, -1, &record, false, &(count = 12));
    EXPECT_EQ(source_reader_skip(*st, r, 30), 0);
    // With resume the record at a position of the line table is read
    // (its own count); one that does not start at the address gives way.
    count = 99;
    ASSERT_EQ(source_reader_open(*st, r, 0x1010, P, 1, &record, true, &count), 11);
    EXPECT_EQ(count, 10);
    EXPECT_EQ(source_reader_open(*st, r, 0x1010, P, 0, &record, true, &(count = 0)), 11);
    EXPECT_EQ(record->start, 0x1010u);
}

// A file that cannot be read: one line without text per line, and the
// copy is not tried again; a record whose lines run past the file's end.
TEST_F(source_reader_test, LinesWithoutTextAreMarkedAndTheFilesEndIsNoText) {
    const std::string a = file("short.c", 3);
    const std::string gone = (root / "gone.c").string();
    feed({a, gone}, {{0, 0x1000, 5, 0}, {1, 0x2000, 2, 0}});
    EXPECT_EQ(read_all(0x1000), (numbered(1, 3) + std::vector<std::string>{"4:-", "5:-"}));
    EXPECT_EQ(read_all(0x2000), (std::vector<std::string>{"1:-", "2:-"}));
    const symdb_line* l = find_line_at_address(*st, 0x2000, P);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->file->cache_state[0], source_text_busy);
    // Read again: still no text, and the copy is not tried again.
    EXPECT_EQ(read_all(0x2000), (std::vector<std::string>{"1:-", "2:-"}));
}

// Records of one line with different columns (line records keep
// columns): each highlights its own columns of the line, the rest dimmed.
TEST_F(source_reader_test, ColumnRangesOfLineRecordsDimTheOtherColumns) {
    symdb_require_space_ids(*st, 1);
    const std::string a = file("cols.c", 8, {{5, "x = 1; y = 22;"}, {4, "\tz;"}});
    // Line 5 column 1 at 0x1000, column 8 at 0x1008 (own columns).
    feed({a}, {{0, 0x1000, 5, 1}, {0, 0x1008, 5, 8}, {0, 0x1010, 7, 1}},
         line_opt_columns | line_opt_own_column);
    auto attrs = [&](const std::vector<uint32_t>& c) {
        std::string s;
        for (const uint32_t cell : c) s += (cell & 0xFF00) == 0x0E00 ? 'd' : (cell & 0xFF00) == source_attr_text ? '.' : '?';
        return s;
    };
    std::vector<std::vector<uint32_t>> cells;
    EXPECT_EQ(read_all(0x1000, 0, &cells), (numbered(1, 3) + std::vector<std::string>{"4:        z;", "5:x = 1; y = 22;"}));
    ASSERT_EQ(cells.size(), 5u);
    EXPECT_EQ(attrs(cells[3]), "..........");      // earlier lines: all
    EXPECT_EQ(attrs(cells[4]), ".......ddddddd");  // columns 1-7
    cells.clear();
    EXPECT_EQ(read_all(0x1008, 0, &cells), (std::vector<std::string>{"5:x = 1; y = 22;"}));
    ASSERT_EQ(cells.size(), 1u);
    EXPECT_EQ(attrs(cells[0]), "ddddddd.......");  // columns 8 on
    // The ranges by hand over line 4 (a tab, then "z;") and line 5, by the
    // line options: which columns a record's lines show.
    symdb_line* r7 = find_line_starting_at(*st, 0x1010, P);
    ASSERT_NE(r7, nullptr);
    ASSERT_EQ(r7->line, 6);
    ASSERT_EQ(r7->column, 7);
    struct row {
        const char* name;
        int options;
        int16_t lo, hi;
        const char* line6;  // "line 6"
        const char* line7;  // "line 7"
    };
    const row rows[] = {
        {"backward: the last line by the range, earlier ones all", 0, -1, 3, "......", "...ddd"},
        {"backward: a start column leaves the earlier lines dimmed", 0, 2, -1, "dddddd", "d....."},
        {"forward: the first line by the range, later ones all", line_opt_forward, 4, -1, "ddd...", "......"},
        {"forward: an end column leaves the later lines dimmed", line_opt_forward, -1, 2, "..dddd", "dddddd"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        st->program_settings.line_options = r.options;
        r7->column_start = r.lo;
        r7->column_end = r.hi;
        cells.clear();
        EXPECT_EQ(read_all(0x1010, 0, &cells), (std::vector<std::string>{"6:line 6", "7:line 7"}));
        ASSERT_EQ(cells.size(), 2u);
        EXPECT_EQ(attrs(cells[0]), r.line6);
        EXPECT_EQ(attrs(cells[1]), r.line7);
    }
    // A tab counts one column, each of its blanks with option 0x04, none
    // with 0x10: line 4 is "\tz;" under a range of columns 2-3.
    struct tab_row {
        int options;
        const char* attrs;
    };
    const tab_row tabs[] = {
        {0, "dddddddd.."},
        {line_opt_tab_blank_columns, "d..ddddddd"},
        {line_opt_tab_no_column, "ddddddddd."},
    };
    symdb_line* r5 = find_line_starting_at(*st, 0x1000, P);
    ASSERT_NE(r5, nullptr);
    for (const tab_row& t : tabs) {
        SCOPED_TRACE(t.options);
        st->program_settings.line_options = t.options;
        std::vector<uint32_t> c;
        source_line_cells(*st, "\tz;", 0, 8, c, source_columns{2, 3});
        EXPECT_EQ(attrs(c), t.attrs);
    }
}

// Stepping by source lines. File a.c: records for lines 3, 5, 30 and 4
// (in that address order) and b.c between them; after the per-file step
// they cover 1-3, 4, 5 and 6-30.
TEST_F(source_reader_test, SteppingMovesThroughTheRecordsOfAFileByLines) {
    const std::string a = file("a.c", 40), b = file("b.c", 10);
    feed({a, b}, {{0, 0x1000, 3, 0}, {1, 0x1004, 7, 0}, {0, 0x1008, 5, 0}, {0, 0x1010, 30, 0}, {0, 0x1018, 4, 0},
                  {0, 0x3000, 35, 0}});
    auto rec = [&](uint32_t at) { return find_line_starting_at(*st, at, P); };
    const symdb_line* r3 = rec(0x1000);
    ASSERT_NE(r3, nullptr);
    ASSERT_EQ(source_record_lines(*st, r3), 3);
    struct row {
        const char* name;
        uint32_t from;
        int32_t count;
        bool file_order;
        uint32_t reached;
        int answer;
        int cutline;
    };
    const row rows[] = {
        {"to the first line", 0x1010, source_step_first, true, 0x1000, 1, 0},
        {"to the last line", 0x1000, source_step_last, true, 0x3000, 5, 0},
        {"past the record's lines", 0x1000, 3, true, 0x1018, 1, 0},
        {"two records on", 0x1000, 4, true, 0x1008, 1, 0},
        {"into a record", 0x1008, 3, true, 0x1010, 3, 0},
        {"one line back", 0x1008, -1, true, 0x1018, 1, 0},
        {"back into a record", 0x1008, -2, true, 0x1000, 3, 0},
        {"before the first line", 0x1000, -1, true, 0x1000, 0, 0},
        {"after the last line", 0x3000, 5, true, 0x3000, 0, 0},
        {"CUTLINE caps a record's lines", 0x1010, 10, true, 0x3000, 1, 10},
        {"CUTLINE: the last line", 0x1000, source_step_last, true, 0x3000, 4, 4},
        {"address order passes the other file", 0x1000, 3, false, 0x1008, 1, 0},
        {"address order across a gap", 0x1018, 1, false, 0x3000, 1, 0},
        {"address order back", 0x1010, -1, false, 0x1008, 1, 0},
        {"address order: the first record", 0x1018, source_step_first, false, 0x1000, 1, 0},
        {"address order: the end", 0x3000, 5, false, 0x3000, 0, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        st->settings.cutline = r.cutline;
        const symdb_line* out = nullptr;
        int32_t place = -2;
        EXPECT_EQ(step_source_lines(*st, rec(r.from), -1, r.count, r.file_order, &out, &place), r.answer);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(out->start, r.reached);
        if (r.file_order) {
            ASSERT_GE(place, 0);
            EXPECT_EQ(out->file->lines[place], out);
        } else {
            EXPECT_EQ(place, -1);
        }
    }
    st->settings.cutline = 0;
    // step_lines_from: from record to record in line order.
    source_line_position at{r3, -1};
    std::vector<uint32_t> starts;
    while (step_lines_from(*st, at, true)) starts.push_back(at.record->start);
    EXPECT_EQ(starts, (std::vector<uint32_t>{0x1018, 0x1008, 0x1010, 0x3000}));
    // The address of the next and previous line, in file order.
    uint32_t offset = 0x1002;  // inside line 3's record
    EXPECT_EQ(address_of_adjacent_line(*st, offset, P, 0), 1);
    EXPECT_EQ(offset, 0x1018u);
    EXPECT_EQ(address_of_adjacent_line(*st, offset, P, 1), 1);
    EXPECT_EQ(offset, 0x1000u);
    EXPECT_EQ(address_of_adjacent_line(*st, offset, P, 1), 0);
    EXPECT_EQ(offset, 0x1000u);
    offset = 0x3000;
    EXPECT_EQ(address_of_adjacent_line(*st, offset, P, 0), 0);
    offset = 0x8000;  // no record holds it
    EXPECT_EQ(address_of_adjacent_line(*st, offset, P, 0), 0);
}

}  // namespace
}  // namespace ksx::test
