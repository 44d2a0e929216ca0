// The group store without symbols: the no-groups answers, overlap removal,
// the summaries, "other", disabled ranges, the STOre lines and the pool's
// growth.
#include <gtest/gtest.h>

#include <string>

#include "flow/marks/group_store.h"
#include "program_address.h"

namespace ksx {
namespace {

using test::program_address;

// Drives the group store through its free functions and checks the names, flags, list entries and
// command texts that come back. Tests on the fixture start from a reset store, add ranges of
// program addresses, change them through a group_match and look addresses up again. The three
// formatters here turn addresses into fixed texts without symbols, so the expected command lines
// can be written out literally.
std::string plain(void*, const address_value& s, const address_value& e, bool) {
    char t[48];
    std::snprintf(t, sizeof t, "P:0x%X--0x%X", s.offset, e.offset);
    return t;
}
std::string none(void*, const address_value&, const address_value&, int) { return ""; }
std::string one(void*, const address_value& a) {
    char t[24];
    std::snprintf(t, sizeof t, "P:0x%X", a.offset);
    return t;
}
const group_range_formatter fmt{plain, none, one, nullptr};

struct groups : ::testing::Test {
    group_store g;
    void SetUp() override { group_reset(g); }
    // Both ends belong to the range. The defaults make an enabled, shown range without a colour.
    void add(const char* name, uint32_t s, uint32_t e, int enabled = 1, int colour = 0, int hidden = 0) {
        group_add_range(g, program_address(s), program_address(e), name, enabled, colour, hidden);
    }
    group_match name(const char* n) {
        group_match m;
        m.kind = group_match::by_name;
        m.name = n;
        return m;
    }
};

TEST_F(groups, WithoutGroupsEveryOperationGivesItsNoGroupsAnswer) {
    EXPECT_EQ(group_name_at_address(g, program_address(0x100)), "none");
    EXPECT_EQ(address_group_enabled(g, program_address(0x100)), 1);
    // -2 means that there are no groups at all; once groups have existed, an address outside them
    // gives -1 for "other".
    EXPECT_EQ(group_index_at_address(g, program_address(0x100)), -2);
    EXPECT_EQ(group_filter_active(g), 0);
    window_cell c = 0;
    EXPECT_FALSE(group_marker_cell(g, program_address(0x100), &c));
    EXPECT_EQ(group_name_proposals(g), "");
    // After the last range is deleted, "other" remains.
    add("a", 0x100, 0x1FF);
    // A default group_match names nothing and here removes the only range, which is enabled.
    group_delete(g, group_match{});
    EXPECT_EQ(group_name_at_address(g, program_address(0x100)), "other");
    EXPECT_EQ(group_index_at_address(g, program_address(0x100)), -1);
    EXPECT_TRUE(group_marker_cell(g, program_address(0x100), &c));
    // And a reset takes "other" away again.
    group_reset(g);
    EXPECT_EQ(group_name_at_address(g, program_address(0x100)), "none");
}

TEST_F(groups, LookupFindsTheHoldingRangeAtItsEdges) {
    add("a", 0x100, 0x1FF);
    add("b", 0x400, 0x4FF);
    // A second range of "a", placed between the first one and "b": its addresses give index 0x100,
    // the start of the group's first range, not 0x300.
    add("a", 0x300, 0x30F);
    const struct {
        uint32_t address;
        const char* name;
        int64_t index;
    } cases[] = {
        {0xFF, "other", -1},   {0x100, "a", 0x100}, {0x1FF, "a", 0x100}, {0x200, "other", -1},
        {0x300, "a", 0x100},   {0x30F, "a", 0x100}, {0x310, "other", -1}, {0x4FF, "b", 0x400},
        {0x500, "other", -1},  {0x180, "a", 0x100}, {0x0, "other", -1},   {0xFFFFFFFF, "other", -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(group_name_at_address(g, program_address(c.address)), c.name) << std::hex << c.address;
        EXPECT_EQ(group_index_at_address(g, program_address(c.address)), c.index) << std::hex << c.address;
    }
}

TEST_F(groups, AnOverlappingRangeTakesThePlaceOfTheOlderOne) {
    add("a", 0x100, 0x1FF);
    add("b", 0x180, 0x2FF);
    // The older range goes as a whole and is not trimmed: 0x100 lies outside the new range, yet it
    // no longer belongs to "a".
    EXPECT_EQ(group_name_at_address(g, program_address(0x100)), "other");
    EXPECT_EQ(group_name_at_address(g, program_address(0x180)), "b");
    // Names are separated by the character \1. The escape ends there because the "o" that follows
    // is no octal digit.
    EXPECT_EQ(group_name_proposals(g), "b\1other");
}

TEST_F(groups, DisabledRangesReportOther) {
    add("a", 0x100, 0x1FF, 1, gc_red);
    // "other" gets marks that differ from those of "a", so the answers at 0x150 show whose marks
    // are used: blue while "a" is disabled, red once it is enabled again.
    group_set_attribute(g, name("other"), ga_colour, gc_blue);
    group_set_attribute(g, name("other"), ga_hidden, 1);
    group_set_attribute(g, name("a"), ga_enabled, 0);
    EXPECT_EQ(group_name_at_address(g, program_address(0x150)), "other");
    EXPECT_EQ(address_group_enabled(g, program_address(0x150)), 0);
    window_cell c = 0;
    ASSERT_TRUE(group_marker_cell(g, program_address(0x150), &c));
    EXPECT_EQ(c, group_colour_cell(gc_blue));
    // The disabled entry stays and comes back when enabled.
    group_set_attribute(g, name("a"), ga_enabled, 1);
    EXPECT_EQ(group_name_at_address(g, program_address(0x150)), "a");
    ASSERT_TRUE(group_marker_cell(g, program_address(0x150), &c));
    EXPECT_EQ(c, group_colour_cell(gc_red));
}

TEST_F(groups, HideWithoutANameLeavesOtherShown) {
    add("a", 0x100, 0x1FF);
    // The match without a name reaches "a" but not "other", so 0x900 stays enabled. Hiding "other"
    // takes its name, as further down.
    group_set_attribute(g, group_match{}, ga_hidden, 1);
    EXPECT_EQ(address_group_enabled(g, program_address(0x100)), 0);
    EXPECT_EQ(address_group_enabled(g, program_address(0x900)), 1);
    EXPECT_EQ(group_filter_active(g), 1);
    group_set_attribute(g, group_match{}, ga_hidden, 0);
    EXPECT_EQ(group_filter_active(g), 0);
    group_set_attribute(g, name("other"), ga_hidden, 1);
    EXPECT_EQ(address_group_enabled(g, program_address(0x900)), 0);
    EXPECT_EQ(group_filter_active(g), 1);
}

TEST_F(groups, SummariesShowMixedStatesAndStoreKeepsEachRange) {
    add("a", 0x100, 0x1FF, 1, 0, 1);
    add("a", 0x300, 0x3FF, 1, 0, 1);
    group_match r;
    r.kind = group_match::by_range;
    r.start = program_address(0x300);
    // Start and end are the same address; touching 0x300 is enough to select the whole range
    // 0x300--0x3FF, and the first range of "a" stays hidden.
    r.end = program_address(0x300);
    group_set_attribute(g, r, ga_hidden, 0);
    // List order: the summary, its ranges, then "other".
    ASSERT_EQ(g.list.size(), 4u);
    EXPECT_EQ(g.list[0]->summary, 1);
    // 2 stands for a mixed state: one range of the group is hidden (1), the other shown (0).
    EXPECT_EQ(g.list[0]->hidden, 2);
    EXPECT_EQ(g.list[0]->start.offset, 0x100u);
    // The summary spans from the lowest start to the highest end, so it also covers the gap
    // 0x200--0x2FF, which is not part of the group.
    EXPECT_EQ(g.list[0]->end.offset, 0x3FFu);
    EXPECT_EQ(g.list[3], &g.other);
    EXPECT_EQ(group_list_line(*g.list[0], fmt).substr(0, 32), " \"a\"                            ");
    // A mixed summary shows the check mark in the hide column.
    EXPECT_NE(group_list_line(*g.list[0], fmt).find("   \x1F      \x1F"), std::string::npos);
    // The lines are written from the ranges and not from the summary, so the mixed state survives:
    // only the first range carries /HIDE. An empty string closes the list.
    const auto lines = group_store_lines(g, false, fmt);
    const std::vector<std::string> want = {
        "GROUP.RESET",
        "GROUP.CREATE \"a\" P:0x100--0x1FF /HIDE",
        "GROUP.CREATE \"a\" P:0x300--0x3FF",
        "",
    };
    EXPECT_EQ(lines, want);
}

TEST_F(groups, StoreWritesOtherAndOptions) {
    // With the name "other" the addresses are left empty, and the call sets the marks of "other"
    // instead of making a range. The stored lines therefore hold a GROUP.COLOR for it and no
    // GROUP.CREATE.
    group_add_range(g, {}, {}, "other", 1, gc_blue, 0);
    add("b", 0x10, 0x1F, 0, gc_white, 1);
    const auto lines = group_store_lines(g, false, fmt);
    const std::vector<std::string> want = {
        "GROUP.RESET",
        "GROUP.CREATE \"b\" P:0x10--0x1F /DISABLE /HIDE /WHITE",
        "GROUP.COLOR \"other\" BLUE",
        "",
    };
    EXPECT_EQ(lines, want);
    group_reset(g);
    // The reset also clears the marks of "other", not just the ranges.
    EXPECT_EQ(g.other.colour, 0);
}

TEST_F(groups, DeleteWithoutArgumentsLeavesDisabledEntries) {
    add("a", 0x100, 0x1FF, 0);
    add("b", 0x200, 0x2FF);
    // Without a name the delete takes only enabled ranges: "b" goes and "a" stays. Enabling
    // without a name does reach "a", which proves that it was kept.
    group_delete(g, group_match{});
    EXPECT_EQ(group_name_at_address(g, program_address(0x200)), "other");
    group_set_attribute(g, group_match{}, ga_enabled, 1);
    EXPECT_EQ(group_name_at_address(g, program_address(0x100)), "a");
}

TEST_F(groups, ThePoolGrowsKeepingItsEntries) {
    // Each range holds 8 of every 16 addresses, g5 for instance 0x50--0x57. Offset 3 below falls
    // inside it and offset 8 is the first address past its end.
    for (uint32_t i = 0; i < 100; ++i) add(("g" + std::to_string(i)).c_str(), i * 0x10, i * 0x10 + 7);
    for (uint32_t i = 0; i < 100; ++i) {
        EXPECT_EQ(group_name_at_address(g, program_address(i * 0x10 + 3)), "g" + std::to_string(i));
        EXPECT_EQ(group_name_at_address(g, program_address(i * 0x10 + 8)), "other");
    }
    // Freed slots are taken again.
    group_delete(g, name("g5"));
    // Taken after the delete, so an unchanged size shows that the new group fits into the slots g5
    // gave back.
    const size_t size = g.pool.size();
    add("again", 0x50, 0x57);
    EXPECT_EQ(g.pool.size(), size);
    EXPECT_EQ(group_name_at_address(g, program_address(0x52)), "again");
}

TEST_F(groups, TheListWindowsCommandsFollowTheZones) {
    add("a", 0x100, 0x1FF, 1, gc_white);
    // Even a group with a single range has a summary entry ahead of it. Nothing below changes the
    // store, so these references stay good.
    const group_entry& summary = *g.list[0];
    const group_entry& range = *g.list[1];
    // The group is white already, so activating the colour zone takes the colour off.
    EXPECT_EQ(group_activation_command(summary, gz_colour, fmt), "GROUP.COLOR \"a\" NONE");
    EXPECT_EQ(group_activation_command(range, gz_name, fmt), "Data.List P:0x100");
    // "other" has no start address to list, so the command is empty.
    EXPECT_EQ(group_activation_command(g.other, gz_name, fmt), "");
    EXPECT_EQ(group_zone_click_command(summary, gz_enable, fmt), "GROUP.DISABLE \"a\"");
    // On the enable zone a range entry is addressed by its own addresses and a summary by its
    // name. The hide zone differs: even on a range it names the whole group.
    EXPECT_EQ(group_zone_click_command(range, gz_enable, fmt), "GROUP.DISABLE P:0x100--0x1FF");
    EXPECT_EQ(group_zone_click_command(range, gz_hide, fmt), "GROUP.HIDE \"a\"");
    EXPECT_EQ(group_delete_command(range, fmt), "GROUP.DELETE P:0x100--0x1FF");
    // One column from each zone is tried; the exact columns where zones meet are not pinned down
    // here.
    EXPECT_EQ(group_list_zone(0), gz_marker);
    EXPECT_EQ(group_list_zone(10), gz_name);
    EXPECT_EQ(group_list_zone(35), gz_enable);
    EXPECT_EQ(group_list_zone(41), gz_hide);
    EXPECT_EQ(group_list_zone(50), gz_colour);
}

TEST(group_colours, MarkerCellsFollowTheColourTable) {
    // The cells form two blocks, 0xCE0 to 0xCE7 and 0xCF0 to 0xCF7, with a jump of 9 from silver
    // to grey, so one base plus a running number would not give them.
    EXPECT_EQ(group_colour_cell(gc_black), 0xCE0u);
    EXPECT_EQ(group_colour_cell(gc_silver), 0xCE7u);
    EXPECT_EQ(group_colour_cell(gc_grey), 0xCF0u);
    EXPECT_EQ(group_colour_cell(gc_white), 0xCF7u);
    EXPECT_STREQ(group_colour_keyword(gc_fuchsia), "FUCHSIA");
}

}  // namespace
}  // namespace ksx
