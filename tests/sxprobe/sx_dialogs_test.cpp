// The command texts of the recordings' Find and Goto dialogs and the lists
// and command of the statistic column dialog.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sxprobe/views/sx_find_dialog.h"
#include "sxprobe/views/sx_stat_config_dialog.h"

namespace ksx::test {
namespace {

// Calls the functions that build the dialogs' command texts and compares the results with literal
// strings, in which blanks count. The functions get their whole input as arguments, so the tests
// need no fixture and can run in any order. The statistic tests build their columns with a small
// helper and check the way from columns to lists and from an edited list back to a command.
TEST(SxFindDialog, ControlCommandsByRecordingAndDirection) {
    struct row {
        int control;
        bool pattern, file, up;
        const char* expected;
    };
    // Six blanks take the place of a missing " /FILE", while a missing " /b" leaves nothing, so
    // the first row ends in blanks. The direction and next rows leave out the criteria text
    // although it is passed in.
    const row rows[] = {
        {sfc_criteria, false, false, false, "A.F , x.0 High /NF      "},
        {sfc_criteria, true, true, true, "P.F , x.0 High /NF /FILE /b"},
        {sfc_direction, false, false, true, "A.F ,  /NF       /b"},
        {sfc_direction, false, true, false, "A.F ,  /NF /FILE"},
        {sfc_next, false, false, false, "A.F ,       "},
        {sfc_next, true, false, true, "P.F ,        /b"},
        {sfc_first, false, true, false, "A.F , x.0 High /FILE"},
        {sfc_all, false, false, true, "A.FA , x.0 High       /b"},
        {sfc_all, true, true, false, "P.FA , x.0 High /FILE"},
    };
    for (const row& r : rows)
        EXPECT_EQ(sx_find_command(r.control, r.pattern, r.file, r.up, "x.0 High"), r.expected) << r.expected;
    EXPECT_EQ(sx_find_command(99, false, false, false, "x"), "");
}

TEST(SxFindDialog, GotoButtonsAndField) {
    const char* analyser[] = {"-10000000.", "10000000.", "0.", "A.REF()", "0.0s", "track.time()"};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(sx_goto_argument(i, false), analyser[i]);
    EXPECT_EQ(sx_goto_argument(3, true), "P.REF()");
    // Index 6 is one past the last button and gives an empty text.
    EXPECT_EQ(sx_goto_argument(6, false), "");
    EXPECT_EQ(sx_goto_command(false, false, "10."), "A.GOTO 10.      ");
    EXPECT_EQ(sx_goto_command(true, true, "P.REF()"), "P.GOTO P.REF() /FILE");
}

sx_stat_column column(int kind, bool log = true) {
    sx_stat_column c;
    c.kind = kind;
    c.log = log;
    return c;
}

TEST(SxStatConfigDialog, ListsKeepOrderAndBarVariants) {
    const std::vector<sx_stat_column> cols = {column(scc_count), column(scc_time), column(scc_bar, false),
                                              column(scc_cbar)};
    const sx_stat_config_lists l = sx_stat_config_lists_of(cols);
    EXPECT_EQ(l.selected, "Count,TIme,BAR LINear,CBAR");
    // What is left of the full list below, in that list's order; a linear BAR takes the plain BAR
    // entry out too.
    EXPECT_EQ(l.available, "MIN,MAX,AVeRage,Ratio,CRatio");
    const sx_stat_config_lists none = sx_stat_config_lists_of({});
    EXPECT_EQ(none.selected, "");
    EXPECT_EQ(none.available, "TIme,MIN,MAX,AVeRage,Count,Ratio,BAR,CRatio,CBAR");
}

TEST(SxStatConfigDialog, CommandSeparatesEntriesByBlanks) {
    // The commas become blanks, and the blank inside "BAR LINear" stays as it is.
    EXPECT_EQ(sx_stat_config_command("TIme,BAR LINear,Count", {}), "A.STAT.LISTCONFIG TIme BAR LINear Count");
    EXPECT_EQ(sx_stat_config_command("", {}), "A.STAT.LISTCONFIG");
}

TEST(SxStatConfigDialog, CommandKeepsTheFormatsOfKeptColumns) {
    sx_stat_column fixed = column(scc_time);
    fixed.fixed = true;
    // With the fixed format a width of 20 is written without %LEN, while the 12 of the narrow
    // column needs "%LEN 12.".
    fixed.width = 20;
    sx_stat_column wide = column(scc_min);
    wide.width = 30;
    sx_stat_column narrow = column(scc_max);
    narrow.fixed = true;
    narrow.width = 12;
    // A format holds for the entries after it, so the expected text has %DEFault before each
    // change. The second TIme goes back to the default, and AVeRage and the last MAX then need no
    // format word.
    const std::vector<sx_stat_column> cols = {fixed, wide, column(scc_count), narrow, column(scc_time)};
    // Kept columns in a new order, a second TIme taking the second column,
    // and a new MAX entry... after the kept one with the default format.
    EXPECT_EQ(sx_stat_config_command("Count,TIme,MIN,MAX,TIme,AVeRage,MAX", cols),
              "A.STAT.LISTCONFIG Count %DEFault %TimeFixed TIme %DEFault %LEN 30. MIN %DEFault %TimeFixed %LEN 12. MAX "
              "%DEFault TIme AVeRage MAX");
}

}  // namespace
}  // namespace ksx::test
