// The ShowFocus window's geometry (fit, cursor, ruler spacing), its rows
// drawn from the analyser's focus engine, the engine's sample-point moves
// and the STOre lines of moved sample points.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <unistd.h>

#include "trace/analyzer/showfocus_window.h"
#include "trace/trace_source.h"

namespace ksx::test {
namespace {

showfocus_view view_over(focus_state& f, int columns) {
    showfocus_view v;
    v.engine = analyzer_focus_engine(f);
    v.engine.range(v.engine.context, &v.from, &v.to);
    showfocus_fit(v, columns);
    return v;
}

TEST(showfocus, FitCoversTheRangeCentredAtTheSmallestZoom) {
    focus_state f;
    for (int columns : {10, 33, 49, 200, 1000}) {
        const showfocus_view v = view_over(f, columns);
        const int64_t span = int64_t(v.to - v.from) * showfocus_position_units;
        EXPECT_GE(int64_t(columns) * v.scale, span) << columns;
        // One level less would not cover it (unless the fit starts there).
        if (v.zoom > showfocus_zoom_start)
            EXPECT_LT(int64_t(columns) * showfocus_zoom_scale(v.zoom - 1), span) << columns;
        // Centred: as much room left of `from` as right of `to`.
        const int64_t left = int64_t(v.from) * showfocus_position_units - v.offset;
        const int64_t right = v.offset + int64_t(columns) * v.scale - int64_t(v.to) * showfocus_position_units;
        EXPECT_LE(std::llabs(left - right), 1) << columns;
    }
}

TEST(showfocus, CursorFarOutsideTheRangeReadsAsTheNeighbourPosition) {
    focus_state f;
    const showfocus_view v = view_over(f, 49);
    EXPECT_EQ(showfocus_cursor_position(v, -0x4001), v.from - 1);
    EXPECT_EQ(showfocus_cursor_position(v, -0x4000), v.from);
    EXPECT_EQ(showfocus_cursor_position(v, int64_t(v.to) * 256 + 0x4001), v.to + 1);
    EXPECT_EQ(showfocus_cursor_position(v, 5 * 256 + 100), 5);
    EXPECT_EQ(showfocus_cursor_position(v, 5 * 256 + 200), 6);
}

TEST(showfocus, RulerSpacingsRunOneFiveTen) {
    // 1/256 pixel units of v positions at 8 pixels a column.
    EXPECT_EQ(showfocus_tick_spacing(256, 4096), 5);   // a position a column: 8 px
    EXPECT_EQ(showfocus_tick_spacing(256, 2048), 1);
    EXPECT_EQ(showfocus_tick_spacing(256 * 10, 4096), 50);  // ten positions a column
    EXPECT_EQ(showfocus_tick_spacing(256, 32768), 50);
    EXPECT_EQ(showfocus_tick_spacing(256 / 4, 32768), 5);
}

TEST(showfocus, RowsShowResultsAndTheSamplePoint) {
    focus_state f;
    // One column per position: offset at position 0.
    showfocus_view v;
    v.engine = analyzer_focus_engine(f);
    v.from = 0, v.to = focus_positions;
    v.scale = showfocus_position_units;
    v.offset = 0;
    focus_record_results(f, {"MDO0", "MDO1"}, {"MDO1"});
    const std::string mdo0 = showfocus_row_text(v, "MDO0", focus_positions + 3);
    const std::string mdo1 = showfocus_row_text(v, "MDO1", focus_positions + 3);
    EXPECT_EQ(mdo0[size_t(focus_middle)], '|');
    EXPECT_EQ(mdo0[0], '.');
    EXPECT_EQ(mdo0[size_t(focus_positions + 1)], ' ');  // beyond the range
    // A pin moved off its tested point shows the result beside the mark.
    const std::string* mdo1_name = &f.pins[1].name;
    v.engine.adjust(v.engine.context, mdo1_name, 1, fam_step);
    const std::string moved = showfocus_row_text(v, "MDO1", focus_positions + 3);
    EXPECT_EQ(moved[size_t(focus_middle)], 'x');
    EXPECT_EQ(moved[size_t(focus_middle + 1)], '|');
    EXPECT_EQ(mdo1, std::string(size_t(focus_middle), '.') + "|" + std::string(size_t(focus_middle), '.') + "  ");
    EXPECT_EQ(v.engine.value(v.engine.context, "MDO0"), fv_good);
    EXPECT_EQ(v.engine.value(v.engine.context, "MDO1"), fv_unknown);  // not tested at its new point
}

TEST(showfocus, NamesCarryPolarityAndTransientMarks) {
    showfocus_view v;
    v.channels = {"STROBE", "CLK", "D0", "A.VERYLONGNAME.X"};
    v.active_low = {true, false, true, false};
    // NAME's types: Transient (plain), Sync '#', NoTransient '%'.
    v.colour = {1, 2, 0, 0};
    v.transient = {2, 3, 1, 0};
    EXPECT_EQ(showfocus_name_text(v, 0), std::string(18 - 8, ' ') + "STROBE-#");
    EXPECT_EQ(showfocus_name_text(v, 1), std::string(18 - 4, ' ') + "CLK%");
    EXPECT_EQ(showfocus_name_text(v, 2), std::string(18 - 3, ' ') + "D0-");
    // Without NAME's settings (lines the window made itself) no mark.
    v.transient.clear();
    EXPECT_EQ(showfocus_name_text(v, 0), std::string(18 - 7, ' ') + "STROBE-");
}

TEST(showfocus, EngineMovesAreClampedAndMarkThePinSet) {
    focus_state f;
    focus_engine e = analyzer_focus_engine(f);
    const std::string a = "MDO0", b = "MSEO1";
    e.adjust(e.context, &a, 100, fam_set);
    e.adjust(e.context, &b, -1, fam_step);
    EXPECT_EQ(focus_pin_setting_of(f, a).position, focus_positions);
    EXPECT_EQ(focus_pin_setting_of(f, b).position, focus_middle - 1);
    EXPECT_TRUE(focus_pin_setting_of(f, a).set);
    // Every pin one step right: MSEO1 is back at the middle and no longer set.
    e.adjust(e.context, nullptr, 1, fam_step);
    EXPECT_EQ(focus_pin_setting_of(f, a).position, focus_positions);
    EXPECT_FALSE(focus_pin_setting_of(f, b).set);
    e.adjust(e.context, &b, 0, fam_select);
    EXPECT_EQ(f.selected_pin, 1);
    EXPECT_EQ(focus_position_text(focus_middle), "0");
    EXPECT_EQ(focus_position_text(focus_middle + 3), "+3");
    EXPECT_EQ(focus_position_text(focus_middle - 2), "-2");
}

TEST(showfocus, StoreLinesNameMovedSamplePoints) {
    focus_state f;
    focus_pin_setting_of(f, "MDO0").position = focus_middle;
    EXPECT_TRUE(analyzer_focus_store_lines(true, false, NAN, NAN, f.pins).empty());
    focus_pin_setting& p = focus_pin_setting_of(f, "MDO1");
    p.position = focus_middle - 2;
    p.set = true;
    const std::vector<std::string> lines = analyzer_focus_store_lines(true, false, NAN, NAN, f.pins);
    EXPECT_EQ(lines, (std::vector<std::string>{"IF ANALYZER()", "(", "ANALYZER.SAMPLE MDO0 0.",
                                              "ANALYZER.SAMPLE MDO1 -2.", ")", ""}));
    EXPECT_TRUE(analyzer_focus_store_lines(false, false, NAN, NAN, f.pins).empty());
}

TEST(showfocus, PinReportNamesBothPinsOfAPair) {
    // MDO0 and MDO1 always equal: both are bad.
    std::vector<uint64_t> vectors;
    for (int i = 0; i < 8; ++i) vectors.push_back(focus_pin_vector({(i & 1) != 0, (i & 1) != 0, (i & 2) != 0}));
    const focus_pin_result r = focus_check_pins(vectors, {"MDO0", "MDO1", "MDO2"}, false);
    EXPECT_FALSE(r.passed);
    EXPECT_NE(std::find(r.bad.begin(), r.bad.end(), "MDO0"), r.bad.end());
    EXPECT_NE(std::find(r.bad.begin(), r.bad.end(), "MDO1"), r.bad.end());
    EXPECT_EQ(std::find(r.bad.begin(), r.bad.end(), "MDO2"), r.bad.end());
}

// A recording of four records: a one-word write, an invalid one, a
// two-word write and a record without data words; reading record 3 fails
// when `broken`.
struct data_recording {
    int32_t first = 0, last = 3;
    bool broken = false;
    trace_source source;
    data_recording() {
        source.first = &first;
        source.last = &last;
        source.owner = this;
        source.read_record = [](trace_source& s, int32_t n, trace_record& out, uint32_t) {
            const auto& rec = *static_cast<data_recording*>(s.owner);
            if (rec.broken && n == 3) return int(trr_no_access);
            const uint8_t bytes[8] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};
            out.status = n == 1 ? 0 : trs_valid;
            out.cycle = tcy_write | tcy_read;
            out.lanes = n == 0 || n == 1 ? fsc_one_word : n == 2 ? fsc_two_words : 4;
            std::copy(bytes, bytes + 8, out.data);
            return 0;
        };
    }
};

TEST(focus_data, WordsOfOneAndTwoWordRecordsInTargetOrder) {
    data_recording rec;
    std::vector<uint32_t> words;
    std::vector<int32_t> records;
    ASSERT_TRUE(focus_data_words(rec.source, 0, 3, true, words, records));
    EXPECT_EQ(words, (std::vector<uint32_t>{0x12345678, 0x12345678, 0x9ABCDEF0}));
    EXPECT_EQ(records, (std::vector<int32_t>{0, 2, 2}));
    words.clear();
    records.clear();
    ASSERT_TRUE(focus_data_words(rec.source, 2, 2, false, words, records));
    EXPECT_EQ(words, (std::vector<uint32_t>{0x78563412, 0xF0DEBC9A}));
    rec.broken = true;
    EXPECT_FALSE(focus_data_words(rec.source, 0, 3, true, words, records));
    // The test program's own pattern passes the data check.
    std::vector<uint32_t> run;
    for (int pass = 0; pass < 3; ++pass)
        for (uint32_t w : focus_test_pattern()) run.push_back(w);
    EXPECT_EQ(focus_check_data(focus_test_pattern(), run).key, nullptr);
}

std::string command_output(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buffer[512];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
        pclose(p);
    }
    return out;
}

TEST(focus_program, LayoutAndCodeAsTheCrossDisassemblerReadsThem) {
    const std::vector<uint8_t> program = focus_test_program();
    const std::vector<uint32_t> pattern = focus_test_pattern();
    ASSERT_EQ(program.size(), size_t(focus_test_program_size));
    const auto word = [&](size_t at) {
        return uint32_t(program[at]) << 24 | uint32_t(program[at + 1]) << 16 | uint32_t(program[at + 2]) << 8 |
               program[at + 3];
    };
    // The count at 720, the pattern just before it, the stop word's place free.
    ASSERT_EQ(word(focus_program_count_offset), pattern.size());
    for (size_t i = 0; i < pattern.size(); ++i)
        EXPECT_EQ(word(focus_program_count_offset - 4 * pattern.size() + 4 * i), pattern[i]);
    EXPECT_EQ(word(focus_program_stop_offset), 0u);
    if (std::system("command -v powerpc-linux-gnu-objdump >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no powerpc-linux-gnu-objdump";
    char name[] = "/tmp/ksx_focus_programXXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, program.data(), program.size()), ssize_t(program.size()));
    close(fd);
    const std::string dis = command_output(std::string("powerpc-linux-gnu-objdump -D -b binary -m powerpc -EB "
                                                       "--stop-address=0xd0 ") + name);
    std::remove(name);
    // The pattern words are built from immediates and stored at r3, 200
    // passes; the program returns through LR.
    for (const char* text : {"li      r7,200", "lis     r5,0", "stw     r5,0(r3)", "lis     r5,-1",
                             "ori     r5,r5,65535", "stw     r5,4(r3)", "lis     r5,-3856", "ori     r5,r5,61680",
                             "stw     r5,60(r3)", "addic.  r7,r7,-1", "bne     0x4", "cc:\t4e 80 00 20 \tblr"})
        EXPECT_NE(dis.find(text), std::string::npos) << text << "\n" << dis;
    // No loads: the only data cycles of its run are the pattern's stores.
    EXPECT_EQ(dis.find("lwz"), std::string::npos) << dis;
}

}  // namespace
}  // namespace ksx::test
