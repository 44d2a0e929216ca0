// Channel names, words and groups of the SX device: NAME.Set/Word/Group/
// Delete/RESet, the STOre lines that bring them back, and the word and
// group lookups of the timing-trigger language.
#include <gtest/gtest.h>

#include "cli/interp.h"
#include "core/message.h"
#include "debug/debug_fixture.h"
#include "hostcmd/os_device.h"
#include "sxprobe/sx_device.h"
#include "sxprobe/views/sx_items.h"
#include "sxprobe/views/sx_name_windows.h"
#include "sxprobe/views/sx_names.h"
#include "sxprobe/sx_test_setup.h"

namespace ksx::test {
namespace {

// Sends NAME command lines through the interpreter and checks what they leave on the channel
// items, in the STOre lines and in the word and group lookups. The item tables are built after the
// device's reset, and names are cleared before and after a test so that none reaches the next. A
// line counts as accepted when it leaves no message key. The name proposal needs no device and is
// tested without the fixture.
struct sx_names_test : debug_test {
    void SetUp() override {
        debug_test::SetUp();
        sx_device_test_setup();
        sx_module_reset(0);
        sx_item_tables_build(sx_device_copy());
        sx_names_reset_all();
    }
    void TearDown() override {
        sx_names_reset_all();
        sx_device_reset();
        debug_test::TearDown();
    }
    bool run(const std::string& line) {
        // A key left by an earlier refusal would otherwise make a good line look failed.
        msg_state().last_key.clear();
        cmd_execute(line.c_str());
        return msg_state().last_key.empty();
    }
};

TEST_F(sx_names_test, SetRenamesAChannelWithItsAttributes) {
    ASSERT_TRUE(run("NAME.Set X.3 CLK-")) << msg_state().last_key;
    const sx_list_item* it = sx_item_by_name("X.CLK");
    ASSERT_NE(it, nullptr);
    EXPECT_EQ(it->channel, 3);
    // The displayed name is centred in twelve characters with the odd blank on the right: x.CLK
    // gets 3 and 4, the default x.3 gets 4 and 5.
    EXPECT_EQ(it->name, "   x.CLK    ");
    EXPECT_EQ(it->key_full, "CLK");
    EXPECT_EQ(it->polarity, 1);
    EXPECT_EQ(sx_item_by_name("X.3"), it);
    // The item is not looked up again: a rename has to change it in place, at the same address.
    ASSERT_TRUE(run("NAME.S X.CLK + NT MARK"));
    EXPECT_EQ(it->polarity, 0);
    EXPECT_EQ(it->config, 3);
    EXPECT_EQ(it->colour, 2);
    // Refusals: bad names, SYNC or colours where they do not apply, no channel.
    for (const char* bad : {"NAME.Set X.5 A.B", "NAME.Set X.5 A/B", "NAME.Set X.5 TOOLONGNAME12", "NAME.Set P.1 , SYNC",
                            "NAME.Set P.1 , RED", "NAME.Set S.1 , SYNC", "NAME.Set X.99", "NAME.Set CLK"})
        EXPECT_FALSE(run(bad)) << bad;
    EXPECT_TRUE(run("NAME.Set"));  // nothing
    ASSERT_TRUE(run("NAME.Delete X.CLK"));
    EXPECT_EQ(it->name, "    x.3     ");
    EXPECT_TRUE(it->key_full.empty());
    EXPECT_EQ(it->config, 1);
    EXPECT_EQ(sx_item_by_name("X.CLK"), nullptr);
}

TEST_F(sx_names_test, WordsGroupsStoreLinesAndTriggerLookups) {
    ASSERT_TRUE(run("NAME.Set X.3 CLK- SYNC RED"));
    ASSERT_TRUE(run("NAME.Word BUS X.0 X.1 X.2")) << msg_state().last_key;
    const sx_list_item* w = sx_item_by_name("W.BUS");
    ASSERT_NE(w, nullptr);
    // Channels are packed eight to a byte, rounded up: three give 1, the nine of WIDE give 2.
    EXPECT_EQ(w->byte_count, 1);
    EXPECT_EQ(w->width, 2);
    EXPECT_EQ(w->flags & 0x20800u, 0x20800u);
    ASSERT_TRUE(run("NAME.Word WIDE X.0 X.1 X.2 X.3 X.4 X.5 X.6 X.7 X.8"));
    EXPECT_EQ(sx_item_by_name("W.WIDE")->byte_count, 2);
    ASSERT_TRUE(run("NAME.Group g.ctl X.CLK W.BUS"));
    const std::vector<std::string> lines = sx_name_store_lines();
    // The order matters for the replay: WIDE was entered with X.3 but is listed with X.CLK, which
    // exists once the SET line has run, and the group needs W.BUS.
    const std::vector<std::string> expected = {
        "NAME.RESET",
        "NAME.SET X.3 X.CLK  - SYNC RED",
        "NAME.WORD w.BUS X.0 X.1 X.2 ",
        "NAME.WORD w.WIDE X.0 X.1 X.2 X.CLK X.4 X.5 X.6 X.7 X.8 ",
        "NAME.GROUP g.CTL X.CLK W.BUS ",
        "",
    };
    EXPECT_EQ(lines, expected);
    // The timing trigger reads words and groups by name.
    size_t used = 0;
    const std::vector<int>* bus = sx_word_channels("BUS==0x3", 0, used);
    ASSERT_NE(bus, nullptr);
    // The length of the matched name, so a caller can go on at ==0x3.
    EXPECT_EQ(used, 3u);
    EXPECT_EQ(*bus, (std::vector<int>{0, 1, 2, -1}));
    const std::vector<int>* ctl = sx_group_channels("x ctl", 2, used);
    ASSERT_NE(ctl, nullptr);
    // The group's word is resolved into its channels: X.CLK is 3, W.BUS adds 0, 1 and 2, and -1
    // ends the list.
    EXPECT_EQ(*ctl, (std::vector<int>{3, 0, 1, 2, -1}));
    EXPECT_EQ(sx_word_channels("NONE", 0, used), nullptr);
    // The stored lines bring everything back after a reset.
    ASSERT_TRUE(run("NAME.RESet"));
    EXPECT_EQ(sx_name_store_lines(), (std::vector<std::string>{"NAME.RESET", ""}));
    EXPECT_EQ(sx_item_by_name("W.BUS"), nullptr);
    for (const std::string& l : expected)
        if (!l.empty()) ASSERT_TRUE(run(l)) << l << " " << msg_state().last_key;
    EXPECT_EQ(sx_name_store_lines(), expected);
}

}  // namespace
}  // namespace ksx::test

namespace ksx::test {
namespace {

// Digits count when they end the name: B2C7 keeps its 2, D99 grows by a digit, and D9X gives no
// proposal.
TEST(sx_name_proposal, TheLastNumberOfTheNameCountsOn) {
    const struct {
        const char* name;
        const char* next;
    } cases[] = {
        {"D9", "D10"}, {"D99", "D100"}, {"A19", "A20"}, {"B2C7", "B2C8"}, {"7", "8"},
        {"CLK", ""},   {"D9X", ""},     {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(sx_name_next_proposal(c.name), c.next) << c.name;
}

}  // namespace
}  // namespace ksx::test
