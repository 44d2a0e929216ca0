// The trace list window's pieces: the record-number column, the digits of
// the fixed area, progress fields, the list modes of the options and of
// More and Less, and the line table's scrolling over a source.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "tlist_source_fixture.h"
#include "screen/win_output.h"
#include "trace/channel_columns.h"
#include "trace/channel_tables.h"
#include "traceview/list/tlist_window.h"

namespace ksx::test {
namespace {

// Compares the list window's helpers with literal expected results, without opening a window. The
// number, progress and command helpers take plain values, while applying items, scrolling and
// filling work on a bare tlist_window with a vector_source behind it. The status line is printed
// into a text buffer and read back. List modes and the top position carry over from call to call,
// so the steps within the scrolling and More and Less tests depend on their order.
TEST(tlist_window, RecordNumbersShowASignAndTheLastDigits) {
    // The width includes the sign, so width 5 leaves four digits and -1234567 becomes "-4567";
    // zero has a T in the sign's place. The smallest int32_t is among the cases because its
    // magnitude does not fit the type.
    const struct {
        int32_t n;
        int width;
        const char* text;
    } cases[] = {
        {0, 7, "T000000"},   {-5, 7, "-000005"},  {123, 7, "+000123"},      {0, 11, "T0000000000"},
        {-1234567, 5, "-4567"}, {2147483647, 11, "+2147483647"}, {-2147483647 - 1, 11, "-2147483648"},
        {42, 9, "+00000042"},
    };
    for (const auto& c : cases) EXPECT_EQ(tlist_record_number_text(c.n, c.width), c.text) << c.n;
}

TEST(tlist_window, DigitsFollowTheLastRecordNumber) {
    // The expected widths go in steps of two: 9'999 fills four digits and a sign in 5, while
    // 12'345 would need 6 and gets 7. Digits alone do not decide it, as 0 gets 7 and -1 gets 5.
    EXPECT_EQ(tlist_record_digits(12'345), 7);
    EXPECT_EQ(tlist_record_digits(100'000'000), 11);
    EXPECT_EQ(tlist_record_digits(1'000'000), 9);
    EXPECT_EQ(tlist_record_digits(9'999), 5);
    EXPECT_EQ(tlist_record_digits(-1), 5);
    EXPECT_EQ(tlist_record_digits(0), 7);
}

TEST(tlist_window, ProgressFieldsSplitIntoDoneAndRemaining) {
    std::vector<window_cell> cells;
    // The blanks around the word are dropped, so L lands in cell 0. The high byte of a cell tells
    // done (0xD3) from remaining (0xD2), and a progress of 100 marks four of the eight cells done.
    tlist_progress_cells("     LOADING ", 8, 100, cells);
    ASSERT_EQ(cells.size(), 8u);
    EXPECT_EQ(cells[0], 0xD300u | 'L');
    EXPECT_EQ(cells[3], 0xD300u | 'D');
    EXPECT_EQ(cells[4], 0xD200u | 'I');
    // The same vector is passed again and has to be refilled, not appended to: leftover 0xD2 cells
    // would fail the loop. Values beyond either end, 250 and -3, give a field that is wholly done
    // or wholly remaining.
    tlist_progress_cells("WORKING", 7, 250, cells);
    for (window_cell c : cells) EXPECT_EQ(c & 0xFF00, 0xD300u);
    tlist_progress_cells("WORKING", 7, -3, cells);
    for (window_cell c : cells) EXPECT_EQ(c & 0xFF00, 0xD200u);
}

TEST(tlist_window, MoreAndLessStepTheListModes) {
    // One mode word runs through all the calls, so each expectation builds on the step before. The
    // way back is not a mirror image: it starts at Asm but ends at Hll with Asm and merged
    // dummies.
    uint32_t m = tlm_asm;
    tlist_more_less_modes(m, 1);
    EXPECT_EQ(m, uint32_t(tlm_asm | tlm_no_dummy));
    tlist_more_less_modes(m, 1);
    EXPECT_EQ(m, uint32_t(tlm_asm | tlm_no_dummy | tlm_no_fetch));
    tlist_more_less_modes(m, 1);  // to source lines with time columns
    EXPECT_EQ(m, uint32_t(tlm_hll | tlm_time | tlm_no_dummy | tlm_no_fetch));
    tlist_more_less_modes(m, 1);  // records only
    EXPECT_EQ(m, uint32_t(tlm_hll | tlm_time | tlm_no_dummy | tlm_no_fetch | tlm_records_only));
    // A step past the last one must not leave the records-only mode; just that bit is compared
    // here.
    tlist_more_less_modes(m, 1);
    EXPECT_EQ(m & tlm_records_only, uint32_t(tlm_records_only));
    tlist_more_less_modes(m, 0);
    EXPECT_EQ(m, uint32_t(tlm_hll | tlm_time | tlm_no_dummy | tlm_no_fetch | tlm_merge_dummy));
    tlist_more_less_modes(m, 0);
    EXPECT_EQ(m, uint32_t(tlm_hll | tlm_asm | tlm_no_dummy | tlm_no_fetch | tlm_merge_dummy));
    // Two steps together take away NoFetch and NoDummy; the state between them is not checked.
    tlist_more_less_modes(m, 0);
    tlist_more_less_modes(m, 0);
    EXPECT_EQ(m, uint32_t(tlm_hll | tlm_asm | tlm_merge_dummy));
    // The other end of the range: a further step changes nothing.
    tlist_more_less_modes(m, 0);
    EXPECT_EQ(m, uint32_t(tlm_hll | tlm_asm | tlm_merge_dummy));
}

TEST(tlist_window, SourceGroupNames) {
    EXPECT_STREQ(source_command_group_name(tsk_onchip), "Onchip");
    EXPECT_STREQ(source_command_group_name(tsk_port), "Port");
    EXPECT_STREQ(source_command_group_name(tsk_dorvak), "Dorvak");
}

channel_record option(const char* name, uint8_t code) {
    channel_record r;
    std::snprintf(r.name, sizeof r.name, "%s", name);
    // CHF_LIST_MODE makes the item an option, which turns into mode bits instead of staying as a
    // column; its code travels in byte_index.
    r.flags = CHF_LIST_MODE | CHF_TIME;
    r.print = list_blank_filler;
    r.byte_index = code;
    return r;
}
channel_record column(const char* name, int width, uint32_t flags) {
    channel_record r;
    std::snprintf(r.name, sizeof r.name, "%s", name);
    r.flags = flags;
    r.width = width;
    r.print = list_blank_filler;
    return r;
}

TEST(tlist_window, OptionsBecomeListModesAndColumnsStay) {
    vector_source src;
    tlist_window v;
    tlist_apply_items(v,
                      {option("Mix", tlist_code_mix), column("Run", 3, 0), column("Address", 12, CHF_BUS_COLUMN),
                       option("NoFetch", 6), column("sYmbol", 24, CHF_VAR_WIDTH), option("TIme", 20),
                       column("ti.Back", 10, CHF_TIME)},
                      src.source);
    EXPECT_EQ(v.modes, uint32_t(tlm_asm | tlm_hll | tlm_no_fetch | tlm_no_dummy | tlm_time));
    // The three options are gone from the items; Run, Address, sYmbol and ti.Back remain.
    ASSERT_EQ(v.items.size(), 4u);
    // The width of 3 plus one cell of spacing.
    EXPECT_EQ(v.run_column, 4);
    // The widths 3, 12, 24 and 10 with one cell of spacing each make 53, so the 70 is the minimum
    // and not the sum.
    EXPECT_EQ(v.columns_width, 70);  // at least 70 with Asm
    ASSERT_EQ(v.column_table.size(), 6u);
    // The first item's entry is at index 1. Bit 31 marks a fixed width and the low bits hold the
    // width with its spacing, here 3 + 1; -1 closes the table.
    EXPECT_EQ(v.column_table[1], int32_t(0x80000004u));
    EXPECT_EQ(v.column_table[3], 25);  // variable width: no bit 31
    EXPECT_EQ(v.column_table.back(), -1);
    // Only time columns: times at the right border; a program-flow source
    // shows its instruction lines instead of the records, a source of plain
    // records (PORT, SNOOPer, DORVAK) keeps them.
    const std::vector<trace_list_item> times = {column("ti.Back", 10, CHF_TIME), column("ti.Zero", 10, CHF_TIME)};
    // The window still has Asm, Hll and the other modes of the first call, so the exact
    // comparisons also show that applying items replaces the modes.
    src.source.flags = tsf_flow;
    tlist_apply_items(v, times, src.source);
    EXPECT_EQ(v.modes, uint32_t(tlm_records_only | tlm_time_right));
    src.source.flags = 0;
    tlist_apply_items(v, times, src.source);
    EXPECT_EQ(v.modes, uint32_t(tlm_time_right));
}

struct tlist_scroll_test : ::testing::Test {
    vector_source src;
    tlist_window v;
    void SetUp() override {
        // Even record numbers are fetches and odd ones writes, also after the renumbering to -100
        // .. -1. The scrolling test relies on this where fetches take two lines.
        for (int i = 0; i < 100; ++i) src.add(bus_cycle(i % 2 ? tcy_write : tcy_fetch, 0x1000 + 4 * uint32_t(i), 0xF));
        src.renumber(-100);
        tlist_fetch_init(v.fetch, 1024);
        v.record_capacity = 1024;
    }
    int32_t top_record() const { return trace_position_record(v.top.position); }
};

TEST_F(tlist_scroll_test, ScrollingCountsScreenLinesAndStopsAtTheEnds) {
    v.top = {trace_position(-50), 0};
    tlist_scroll(v, src.source, 5, 10);
    EXPECT_EQ(top_record(), -45);
    tlist_scroll(v, src.source, -8, 10);
    EXPECT_EQ(top_record(), -53);
    // As a signed value this is -0x10001000, the counterpart of the 0x10001000 below; the two jump
    // to the first and the last page.
    tlist_scroll(v, src.source, int32_t(0xeffff000u), 10);
    EXPECT_EQ(top_record(), -100);
    tlist_scroll(v, src.source, -3, 10);
    EXPECT_EQ(top_record(), -100);
    tlist_scroll(v, src.source, 0x10001000, 10);
    EXPECT_EQ(top_record(), -10);  // the last record at the bottom
    // With instructions each fetch takes two lines.
    v.modes = tlm_asm;
    v.top = {trace_position(-50), 0};
    tlist_scroll(v, src.source, 1, 10);
    EXPECT_EQ(top_record(), -50);
    EXPECT_EQ(v.top.sub, 1);
    // From the second line of -50, one step reaches the write at -49, which has a single line, and
    // the next the first line of -48.
    tlist_scroll(v, src.source, 2, 10);
    EXPECT_EQ(top_record(), -48);
    // A long jump goes by records.
    v.top = {trace_position(-100), 0};
    // Unlike the jump to the end above, this one stops with the last record at the top, not at the
    // bottom of a full page of ten lines.
    tlist_scroll(v, src.source, 500, 10);
    EXPECT_EQ(top_record(), -1);
}

TEST_F(tlist_scroll_test, FillLinesReadsEnoughAroundThePosition) {
    int index = -1;
    ASSERT_EQ(tlist_fill_lines(v, src.source, {trace_position(-50), 0}, 20, 30, &index), 0);
    // `index` is the row of the requested position, so at least 20 rows lie before it and 30 from
    // it on.
    EXPECT_GE(index, 20);
    EXPECT_GE(int(v.rows.size()) - index, 30);
    // The rows of the first call already cover -49, so the error appears only if the second call
    // reads the source again. It must come back as the read's own status.
    src.fail_at = -49;
    EXPECT_EQ(tlist_fill_lines(v, src.source, {trace_position(-50), 0}, 2, 2, &index), int(trr_no_access));
}

}  // namespace
}  // namespace ksx::test

namespace ksx::test {
namespace {

std::string status_of(trace_source& s, int32_t n) {
    char text[256] = {};
    // One byte less than the array, so the text keeps a closing zero.
    win_select_text_buffer(text, 255);
    out_position(0, 0);
    tlist_status_line(s, n, 7);
    // The output column after printing is the length of the line, which is why the position is set
    // to 0 first.
    return std::string(text, size_t(std::max(0, output().column)));
}

TEST(tlist_status, ARecordWithoutTimeShowsItsNumberAndTheReferenceDistance) {
    vector_source src;
    for (int i = 0; i < 10; ++i) src.add(bus_cycle(tcy_fetch, 0x1000, 0xF, 0, trace_no_time));
    // The distance is the record number minus the reference: 5 - 3 = +2 and 0 - 3 = -3. Without
    // times no C-Z part appears.
    src.reference = 3;
    EXPECT_EQ(status_of(src.source, 5), "C-T: +000005  |  C-R: +2");
    EXPECT_EQ(status_of(src.source, 0), "C-T: T000000  |  C-R: -3");
}

TEST(tlist_status, TimesCountFromTheTriggerTheReferenceAndZero) {
    vector_source src;
    for (int i = 0; i < 10; ++i) src.add(bus_cycle(tcy_fetch, 0x1000, 0xF, 0, 12'800 * i));
    src.renumber(-4);  // record 0 is the fifth, at 4 us
    // Renumbering leaves the reference alone, so it is moved by hand to the new first record.
    // Record 2 is then six records and 6 us after it, at 12'800 time units per microsecond.
    src.reference = -4;
    const std::string s = status_of(src.source, 2);
    // rfind from position 0 tests the start of the line. The checks stop at the sign of a time,
    // leaving the format of its digits open.
    EXPECT_EQ(s.rfind("C-T: +000002  ", 0), 0u) << s;
    EXPECT_NE(s.find("  |  C-R: +6  +"), std::string::npos) << s;
    EXPECT_NE(s.find("  |  C-Z: +"), std::string::npos) << s;
}

}  // namespace
}  // namespace ksx::test

namespace ksx::test {
namespace {

TEST(tlist_commands, RecordCommandsNameTheSourceGroupAndItsOptions) {
    // The two flags append /FILE and /HT in that order. The number has a decimal point after it,
    // and List and Timing add ALL where REF and View do not.
    EXPECT_EQ(tlist_record_command(tlc_ref, tsk_analyzer, true, false, 5), "Analyzer.REF 5. /FILE");
    EXPECT_EQ(tlist_record_command(tlc_ref, tsk_analyzer, true, true, 5), "Analyzer.REF 5. /FILE /HT");
    EXPECT_EQ(tlist_record_command(tlc_view, tsk_port, false, false, -3), "Port.V -3.");
    EXPECT_EQ(tlist_record_command(tlc_list, tsk_port, false, false, -3), "Port.L -3. ALL");
    EXPECT_EQ(tlist_record_command(tlc_timing, tsk_onchip, false, false, 0), "Onchip.T 0. ALL");
}

}  // namespace
}  // namespace ksx::test

namespace ksx::test {
namespace {

// The list options of the channel tables set the list modes their names
// say, and none of them becomes a column.
TEST(tlist_window, ListOptionsOfTheChannelTablesSetTheirModes) {
    channel_state cs;
    channel_state_reset(cs);
    ASSERT_TRUE(select_channel_tables_for_probe(cs));
    ASSERT_NE(cs.root, nullptr);
    const channel_record* list = (*cs.root)[crp_list].nested;
    ASSERT_NE(list, nullptr);
    const std::map<std::string, uint32_t> want = {
        {"Asm", tlm_asm},          {"Mix", tlm_asm | tlm_hll},   {"Hll", tlm_hll},
        {"HllOnly", tlm_hll_only}, {"ADDRESS", tlm_address},     {"CODE", tlm_code},
        {"Label", tlm_label_mode}, {"sYmbol", tlm_symbol},       {"Comment", tlm_comment},
        {"NoFetch", tlm_no_fetch | tlm_no_dummy},                {"NoCycle", tlm_no_cycle},
        {"Reorder", tlm_reorder},  {"TIme", tlm_time},           {"TASK", tlm_task},
        {"DIAG", tlm_diag},        {"NoDummy", tlm_no_dummy},
    };
    vector_source src;
    size_t seen = 0;
    // The table ends at the record without flags.
    for (const channel_record* r = list; r->flags; ++r) {
        if (r->control()) continue;
        const std::string name = channel_plain_name(*r);
        // An option missing from the map stops the test with its name, before want.at could throw.
        ASSERT_TRUE(want.count(name)) << name;
        // A new window for each option, so the modes compared are those of this option alone.
        tlist_window v;
        tlist_apply_items(v, {*r}, src.source);
        EXPECT_EQ(v.modes, want.at(name)) << name;
        EXPECT_TRUE(v.items.empty()) << name;
        ++seen;
    }
    // Catches the opposite gap, an expected option that the table does not have.
    EXPECT_EQ(seen, want.size());
    channel_state_reset(cs);
}

}  // namespace
}  // namespace ksx::test
