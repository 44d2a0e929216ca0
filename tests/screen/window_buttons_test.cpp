// A window's button table as the bar records of message 39 and the record
// of a pressed button by its position.
#include <gtest/gtest.h>

#include "screen/window.h"
#include "screen/window_buttons.h"

namespace ksx::test {
namespace {

void pressed(const cmd_call&) {}

constexpr command_record table[] = {
    cmd_header(),
    cmd_menu("[:step]Step", "", nullptr).with_text("S"),
    cmd_menu("Hidden", "", nullptr).with_text("H").starts_inactive(),
    cmd_menu("Locked", "", pressed).starts_locked(),
    cmd_prompt("Find:"),
    cmd_menu("Last", "", nullptr).with_text("L"),
    cmd_end(),
};

TEST(window_buttons, records_and_positions) {
    window_record w;
    std::vector<proto::button_record> out;
    window_button_records(&w, out);
    EXPECT_TRUE(out.empty());  // no table
    w.buttons = table;
    window_button_records(&w, out);
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0].kind, wb_button);
    EXPECT_EQ(out[0].text, "[:step]Step");
    EXPECT_EQ(out[1].kind, wb_button | wb_disabled);
    EXPECT_EQ(out[1].text, "Locked");
    EXPECT_EQ(out[2].kind, wb_field);
    EXPECT_EQ(out[2].text, "Find:");
    EXPECT_EQ(out[3].text, "Last");
    // Positions count the buttons only: the inactive record and the field
    // take none.
    EXPECT_EQ(window_button_at(&w, 0), &table[1]);
    EXPECT_EQ(window_button_at(&w, 1), &table[3]);
    EXPECT_EQ(window_button_at(&w, 2), &table[5]);
    EXPECT_EQ(window_button_at(&w, 3), nullptr);
    EXPECT_EQ(window_button_at(&w, -1), nullptr);
}

}  // namespace
}  // namespace ksx::test
