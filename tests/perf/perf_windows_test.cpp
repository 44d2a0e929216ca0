// The PERF List window without a screen: the chosen entry from a row, the
// rows that hold an address, the command texts of the entry menu and the
// tool bar, and the configuration dialog's lists and command.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/core_fixture.h"
#include "perf/perf_commands.h"
#include "perf/perf_table.h"
#include "perf/perf_windows.h"
#include "screen/panel.h"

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
