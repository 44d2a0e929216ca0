// The fill bars of the trace methods' state panels: 200ths of the buffer,
// where any record shows and only a full buffer fills the bar; the marks of
// a panel's list.
#include <gtest/gtest.h>

#include "trace/state_panel.h"

namespace ksx::test {
namespace {

TEST(state_panel, FillBarInTwoHundredths) {
    struct row {
        uint64_t used, size;
        int fill;
    };
    static constexpr row rows[] = {
        {0, 256, 0},          // empty
        {1, 100000, 1},       // one record shows
        {128, 256, 100},      // half
        {255, 256, 199},      // not quite full
        {256, 256, 200},      // full
        {300, 256, 200},      // more than the size counts as full
        {5, 0, 200},          // pending bytes in an empty data area
        {0, 0, 0},
    };
    for (const row& r : rows) EXPECT_EQ(state_panel_fill(r.used, r.size), r.fill) << r.used << " of " << r.size;
}

// A list's entries come from the source; the test changes them between
// the steps.
std::string g_entries;
std::string list_text(const state_panel_view&, int) { return g_entries; }

TEST(state_panel, ListMarksFollowTheEntries) {
    static constexpr state_panel_source source{nullptr, nullptr, list_text, nullptr, nullptr, nullptr};
    state_panel_view v;
    v.source = &source;
    g_entries = "dk.00,dk.01,dk.02 HIGH,dk.03";
    EXPECT_TRUE(state_panel_marked(v, 1).empty());
    // Names not in the list are dropped; the marks keep the list's order.
    state_panel_mark(v, 1, "dk.03,dk.07,dk.02 HIGH");
    EXPECT_EQ(state_panel_marked(v, 1), (std::vector<std::string>{"dk.02 HIGH", "dk.03"}));
    // Each list of the view has marks of its own.
    EXPECT_TRUE(state_panel_marked(v, 2).empty());
    // An entry that leaves the list is no longer marked, and a name that
    // comes back later is not marked again by an old pick.
    g_entries = "dk.00,dk.03";
    EXPECT_EQ(state_panel_marked(v, 1), (std::vector<std::string>{"dk.03"}));
    g_entries = "dk.00,dk.02 HIGH,dk.03";
    EXPECT_EQ(state_panel_marked(v, 1), (std::vector<std::string>{"dk.03"}));
    // A new pick replaces the marks; an empty one clears them.
    state_panel_mark(v, 1, "dk.00");
    EXPECT_EQ(state_panel_marked(v, 1), (std::vector<std::string>{"dk.00"}));
    state_panel_mark(v, 1, "");
    EXPECT_TRUE(state_panel_marked(v, 1).empty());
}

}  // namespace
}  // namespace ksx::test
