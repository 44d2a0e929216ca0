// The PERF List window without a screen: the chosen entry from a row, the
// rows that hold an address, the command texts of the entry menu and the
// tool bar, the configuration dialog's lists and command, the status line,
// and the table's window of entries over a list of more candidates.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/core_fixture.h"
#include "perf/perf_commands.h"
#include "perf/perf_measure.h"
#include "perf/perf_table.h"
#include "perf/perf_windows.h"
#include "screen/panel.h"
#include "support/symbol_feeder.h"
#include "symbols/symdb_state.h"

namespace ksx::test {
namespace {

constexpr uint32_t prog = 0x11100000u;

struct perf_window_test : core_test {
    perf_state p;
    void SetUp() override {
        core_test::SetUp();
        perf_state_reset(p);
    }
    // Mode PROGRAM with the ranges as measured entries named r1, r2, ...
    void program(std::vector<std::pair<uint32_t, uint32_t>> ranges) {
        perf_setup(p, pm_program, p.settings.method);
        for (auto [s, e] : ranges) {
            perf_table& t = p.table;
            ASSERT_TRUE(perf_table_grow(p, t.count + 1));
            perf_entry_define(p, t.count, s, prog, e, prog, "r" + std::to_string(t.count), "");
            t.entries[t.count].state = pes_measuring;
            t.order[t.count] = t.count;
            ++t.count;
        }
        perf_commit(p);
    }
};

TEST_F(perf_window_test, ARowChoosesItsEntryWhenItHasAClass) {
    program({{0x100, 0x1FF}, {0x300, 0x3FF}});
    p.table.order[1] = 2;  // shown sorted: r2 above r1
    p.table.order[2] = 1;
    EXPECT_FALSE(perf_choose_row(p, 0)) << "(other) has no range";
    EXPECT_EQ(p.chosen, -1);
    ASSERT_TRUE(perf_choose_row(p, 1));
    EXPECT_EQ(p.chosen, 2);
    EXPECT_EQ(p.chosen_address, 0x300u);
    EXPECT_EQ(p.chosen_class, prog);
    EXPECT_TRUE(p.chosen_code);
    // A row below the table clears the choice.
    EXPECT_FALSE(perf_choose_row(p, 3));
    EXPECT_EQ(p.chosen, -1);
    // A pending entry is chosen by its pending range.
    perf_entry& e = p.table.entries[1];
    e.state = pes_pending;
    e.pending_start = 0x800;
    e.pending_end = 0x8FF;
    e.pending_start_class = e.pending_end_class = prog;
    ASSERT_TRUE(perf_choose_row(p, 2));
    EXPECT_EQ(p.chosen_address, 0x800u);
    EXPECT_EQ(perf_row_holding(p, 0x850), 2);
    EXPECT_EQ(perf_row_holding(p, 0x150), -1) << "the defined range of a pending entry does not count";
    EXPECT_EQ(perf_row_holding(p, 0x3FF), 1);
}

// The first measurement step after a reset ends a gate even when the clock
// has not moved since (a fast host draws the list in the millisecond of the
// set-up): the entries are measured from then on and the View shows their
// figures. The next gate ends at its deadline.
TEST_F(perf_window_test, TheFirstStepEndsAGateOnAClockThatHasNotMoved) {
    program({{0x100, 0x1FF}, {0x300, 0x3FF}});
    perf_counters_reset(p);
    ASSERT_EQ(p.table.entries[1].state, uint32_t(pes_new));
    p.chosen = 1;
    const std::vector<std::string> view = perf_view_lines(p, true, 0, false);
    ASSERT_GE(view.size(), 11u);
    EXPECT_EQ(view[1], " symbolname r1");
    EXPECT_EQ(view[10], "    address 0x100--0x1FF");
    for (uint32_t i = 0; i < p.table.count; ++i)
        EXPECT_EQ(p.table.entries[i].state, uint32_t(pes_measuring)) << "entry " << i;
    EXPECT_EQ(perf_profile_poll(p), 0) << "the next gate has not ended";
    fake_clock::now += p.settings.gate_ms;
    EXPECT_EQ(perf_profile_poll(p), 1);
}

TEST_F(perf_window_test, EntryMenuAndToolBarCommands) {
    program({{0x100, 0x1FF}, {0x300, 0x3FF}, {0x500, 0x5FF}, {0x700, 0x7FF}});
    p.table.entries[3].path = "\\\\prog\\mod\\f3";
    // Entry 0: View and Profile without a text.
    p.chosen = 0;
    EXPECT_EQ(perf_entry_view_command(p), "PERF.View ");
    EXPECT_EQ(perf_entry_profile_command(p), "PERF.PROfile ");
    perf_choose_row(p, 3);
    EXPECT_EQ(perf_entry_view_command(p), "PERF.View \\\\prog\\mod\\f3") << "the path before the name";
    perf_choose_row(p, 1);
    EXPECT_EQ(perf_entry_profile_command(p), "PERF.PROfile r1");
    // The tool bar's Profile: the first three valid entries in row order;
    // a new entry is not valid yet.
    p.table.entries[2].state = pes_new;
    EXPECT_EQ(perf_profile_button_command(p), "PERF.PROfile r1 \\\\prog\\mod\\f3 r4");
    perf_setup(p, pm_off, p.settings.method);
    EXPECT_EQ(perf_profile_button_command(p), "PERF.PROfile");
}

TEST_F(perf_window_test, AValueEntryIsNamedByItsStartInHex) {
    perf_setup(p, pm_distribution, pme_stopandgo);
    ASSERT_TRUE(p.has_table);
    ASSERT_TRUE(perf_value_entry_add(p, 0x2A));
    const int32_t row = perf_row_holding(p, 0x2A);
    ASSERT_GT(row, 0);
    ASSERT_TRUE(perf_choose_row(p, row));
    EXPECT_FALSE(p.chosen_code);
    EXPECT_EQ(perf_chosen_status(p), "0000002A");
    EXPECT_EQ(perf_entry_view_command(p), "PERF.View 0x2A");
    EXPECT_EQ(perf_dlist_command(p), "") << "a value has no code to list";
}

TEST_F(perf_window_test, StatusLineShowsScanCoverageRunTimeAndFails) {
    // 64 segments for a table of 64 with a sort: full, SCAN on.
    p.settings.sort = ps_ratio;
    p.settings.range_start = 0x10000;
    p.settings.range_end = 0x103FF;
    perf_setup(p, pm_s10, pme_stopandgo);
    ASSERT_EQ(p.table.count, p.table.capacity);
    ASSERT_EQ(p.settings.scan, 1);
    // 63 of the 64 candidates taken: the scan is at 98.437 %.
    EXPECT_EQ(perf_list_status(p), "scan:    0.  98.437%");
    p.table.scans_done = 12345;
    EXPECT_EQ(perf_list_status(p), "scan:12345.  98.437%");
    p.settings.scan = 0;
    EXPECT_EQ(perf_list_status(p), "scan: stop");

    // Coverage at +22 once the target ran; the run-time share at +42.
    p.clock.run_total = 400;
    p.clock.wall_total = 1600;
    p.table.entries[0].dratio = 30'000;
    const std::string want = "scan: stop" + std::string(12, ' ') + "coverage:  70.000%" + std::string(2, ' ') +
                             "runtime:  25.000%";
    EXPECT_EQ(perf_list_status(p), want);
    // Under another method no run-time share; failed samples take its place.
    p.settings.method = pme_trace;
    p.clock.fail_count = 7;
    EXPECT_EQ(perf_list_status(p), want.substr(0, 42) + "fails: 7.");

    // Without a sort no scan; a table that is not full has none either.
    perf_setup(p, pm_s10, pme_stopandgo);
    p.settings.sort = ps_off;
    EXPECT_EQ(perf_list_status(p), "");
    p.settings.range_end = 0x100FF;
    p.settings.sort = ps_ratio;
    perf_setup(p, pm_s10, pme_stopandgo);
    ASSERT_LT(p.table.count, p.table.capacity);
    EXPECT_EQ(perf_list_status(p), "");
    // A data mode has no coverage.
    perf_setup(p, pm_distribution, pme_stopandgo);
    p.clock.run_total = p.clock.wall_total = 100;
    EXPECT_EQ(perf_list_status(p), std::string(42, ' ') + "runtime: 100.000%");
}

// S10 over 0..0x7FFFF: 32,768 candidates for a table of at most 16,384.
struct perf_window_shift_test : perf_window_test {
    void SetUp() override {
        perf_window_test::SetUp();
        p.settings.range_start = 0;
        p.settings.range_end = 0x7FFFF;
        perf_setup(p, pm_s10, pme_stopandgo);
    }
    // The defined start of the entry on a row (pending: its pending start); -1 none.
    int64_t start_on(int32_t row) {
        const int32_t i = perf_row_entry(p, row);
        if (i <= 0) return -1;
        const perf_entry& e = p.table.entries[size_t(i)];
        if (e.state == pes_pending) return e.pending_start_class ? int64_t(e.pending_start) : -1;
        return e.start_class ? int64_t(e.start) : -1;
    }
    bool all_defined() {
        for (uint32_t i = 0; i < p.table.count; ++i)
            if (p.table.entries[i].state == pes_pending) return false;
        return true;
    }
};

TEST_F(perf_window_shift_test, ATrackedAddressOutsideTheTableMovesTheWindowToIt) {
    const perf_table& t = p.table;
    ASSERT_EQ(t.count, perf_max_entries);
    ASSERT_EQ(t.candidates, 32'768u);
    ASSERT_TRUE(perf_list_candidate_rows(p));
    EXPECT_EQ(perf_list_height(p), 32'769) << "one row per candidate and (other)";
    EXPECT_EQ(perf_row_holding(p, 0x60004), -1) << "not in the table yet";

    const uint32_t address = 0x60004;
    const int32_t first = perf_list_follow(p, 0, 6, &address);
    const int32_t row = perf_row_of_address(p, address, 0);
    EXPECT_EQ(row, 0x6000 + 1);
    EXPECT_EQ(first, row - 3) << "centred among the six rows";
    for (int32_t r = first; r < first + 6; ++r) EXPECT_EQ(start_on(r), int64_t(r - 1) * 0x10) << "row " << r;
    EXPECT_EQ(perf_row_holding(p, address), row) << "a pending entry holds its pending range";
    EXPECT_EQ(perf_row_entry(p, 0), -1) << "(other) leaves row 0 once the window moved";
    perf_pending_entries_define(p);
    EXPECT_TRUE(all_defined());
    EXPECT_EQ(perf_entry_lookup(p, address, t.entries[size_t(perf_row_entry(p, row))].start_class, false),
              perf_row_entry(p, row))
        << "the samples there count for it now";
}

TEST_F(perf_window_shift_test, ScrollingShiftsTheWindowByTheRowsItLeaves) {
    const perf_table& t = p.table;
    // To the last segment and past the end of the rows: the last rows are
    // reached, no candidate beyond the range is taken.
    const uint32_t last = 0x7FFF4;
    int32_t first = perf_list_follow(p, 0, 6, &last);
    EXPECT_EQ(perf_row_holding(p, last), 32'768);
    first = perf_list_follow(p, 32'769 - 6, 6, nullptr);
    EXPECT_EQ(first, 32'769 - 6);
    EXPECT_EQ(start_on(32'768), 0x7FFF0);
    int beyond = 0;
    for (uint32_t i = 1; i < t.count; ++i) {
        const perf_entry& e = t.entries[i];
        beyond += (e.state == pes_pending ? e.pending_end : e.end) > 0x7FFFFu;
    }
    EXPECT_EQ(beyond, 0) << "entries for candidates beyond the PERF range";
    perf_pending_entries_define(p);
    // One row up past the window's first row: one entry moves, the others stay.
    const int32_t low = int32_t(t.window_top - t.first_candidate + 1);
    std::vector<uint32_t> starts;
    for (uint32_t i = 1; i < t.count; ++i) starts.push_back(t.entries[i].start);
    perf_list_follow(p, low - 1, 6, nullptr);
    EXPECT_EQ(start_on(low - 1), int64_t(low - 2) * 0x10);
    int changed = 0;
    for (uint32_t i = 1; i < t.count; ++i) changed += t.entries[i].state == pes_pending;
    EXPECT_EQ(changed, 1);
    // Back to the top: (other) on row 0, the first segments below it.
    perf_list_follow(p, 0, 6, nullptr);
    EXPECT_EQ(t.window_top, t.first_candidate);
    EXPECT_EQ(perf_row_entry(p, 0), 0);
    EXPECT_EQ(start_on(1), 0);
    EXPECT_EQ(start_on(5), 0x40);
}

TEST_F(perf_window_shift_test, WithASortTheRowsAreTheTablesOwn) {
    p.settings.sort = ps_ratio;
    perf_setup(p, pm_s10, pme_stopandgo);
    EXPECT_FALSE(perf_list_candidate_rows(p));
    EXPECT_EQ(perf_list_height(p), int32_t(p.table.count));
    const uint32_t top = p.table.window_top, address = 0x60004;
    EXPECT_EQ(perf_list_follow(p, 7, 6, &address), 7);
    EXPECT_EQ(p.table.window_top, top);
}

TEST_F(perf_window_test, FuncModRowsAreTheModulesThenTheFunctions) {
    // Two modules and more functions than the table can hold.
    symdb_state st;
    std::string rows = "program\tp\tp.elf\nmodule\tm1\t10000\t4ffff\nmodule\tm2\t100000\t100fff\n";
    const uint32_t functions = perf_max_entries + 16;
    char line[96];
    for (uint32_t i = 0; i < functions; ++i) {
        std::snprintf(line, sizeof line, "symbol\tf%u\t%x\t%x\tF\t1\tm1\n", i, 0x10000 + 4 * i, 0x10003 + 4 * i);
        rows += line;
    }
    testing_support::feed_program_rows(st, testing_support::read_feed_rows(rows).at(0));
    p.symbols = &st;
    perf_setup(p, pm_funcmod, pme_stopandgo);
    const perf_table& t = p.table;
    // The modules: the program's "Global", m1 and m2.
    const uint32_t modules = 3;
    ASSERT_EQ(t.count, perf_max_entries);
    EXPECT_EQ(t.candidates, functions + modules);
    EXPECT_EQ(perf_list_height(p), int32_t(functions + modules + 1));
    EXPECT_EQ(t.entries[size_t(perf_row_entry(p, 1))].name, "\\m1") << "the modules first";
    EXPECT_EQ(t.entries[size_t(perf_row_entry(p, modules + 1))].name, "f0");
    // The last function: its row lies past the table until the window moves.
    const uint32_t address = 0x10000 + 4 * (functions - 1) + 2;
    const int32_t row = perf_row_of_address(p, address, 0);
    EXPECT_EQ(row, int32_t(functions + modules));
    EXPECT_EQ(perf_row_holding(p, address), -1);
    const int32_t first = perf_list_follow(p, 0, 4, &address);
    EXPECT_EQ(first, row - 2);
    perf_pending_entries_define(p);
    ASSERT_EQ(perf_row_holding(p, address), row);
    EXPECT_EQ(t.entries[size_t(perf_row_entry(p, row))].name, "f" + std::to_string(functions - 1));
    p.symbols = nullptr;
}

TEST(perf_listcfg, ListsFollowTheItemsAndTheCommandTakesTheBarScaleAsAKeyword) {
    const perf_listcfg_lists d = perf_listcfg_lists_of({pli_name, pli_ratio, pli_bar_log});
    EXPECT_EQ(d.selected, "Name,Ratio,BAR.LOG");
    EXPECT_EQ(d.available,
              "TIme,WatchTIme,AVeRage,DAVeRage,DRatio,BAR.LIN,DBAR.LOG,DBAR.LIN,Passes,Entrys,Hits,Address,Break");
    EXPECT_EQ(perf_listcfg_lists_of({pli_hits, pli_name}).selected, "Hits,Name") << "in the window's order";
    // The dialog's edits run the command with the new list.
    std::string list = d.selected, proposal;
    listcfg_insert_item(list, "DBAR.LIN", &proposal);
    EXPECT_EQ(perf_listcfg_command(list), "PERF.LISTCONFIG Name Ratio BAR LOG DBAR LIN");
    listcfg_remove_item(list, "Ratio", &proposal);
    EXPECT_EQ(perf_listcfg_command(list), "PERF.LISTCONFIG Name BAR LOG DBAR LIN");
}

}  // namespace
}  // namespace ksx::test
