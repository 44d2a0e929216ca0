// The debugger's counter window: the source buttons of each variant and
// the Probe and Kordian choosers, shown while their probes are there.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devices/counter/counter_commands.h"

namespace ksx::test {
namespace {

// Checks which elements the debugger's counter window shows and which commands its choosers
// produce. The helpers filter the panel table by the current mode and pick out source buttons or
// the element behind a frame. The tests steer the panel through the hooks in counters(), which are
// global, so TearDown clears them before the final reset and no later test sees them.
struct counter_panel_fixture : ::testing::Test {
    void SetUp() override { counter_commands_system_reset(); }
    void TearDown() override {
        counters().backend_flags = nullptr;
        counters().trace_port_variant = nullptr;
        counters().probe_select_choices = nullptr;
        counters().kordian_select_choices = nullptr;
        counter_commands_system_reset();
    }
    // The elements the debugger's window shows in its mode.
    static std::vector<const panel_element*> shown() {
        std::vector<const panel_element*> out;
        const uint16_t mode = counter_panel_mode(cc_debugger);
        for (const panel_element* e = counter_panel(cc_debugger); e->mode_mask; ++e)
            if (e->mode_mask & mode) out.push_back(e);
        return out;
    }
    static std::string source_commands() {
        // Keeps only commands that begin with "C.S "; the bar after each one makes order and count
        // part of the compared string.
        std::string out;
        for (const panel_element* e : shown())
            if (e->command && std::string(e->command).rfind("C.S ", 0) == 0) out += std::string(e->command) + "|";
        return out;
    }
    // A chooser is found by position, as the shown element right behind its frame. The result is
    // null if the frame is hidden or is the last element.
    static const panel_element* chooser_after(const char* frame) {
        const std::vector<const panel_element*> v = shown();
        for (size_t i = 0; i + 1 < v.size(); ++i)
            if (v[i]->label && std::string(v[i]->label) == frame) return v[i + 1];
        return nullptr;
    }
    // The buffer works both ways: it carries the choice in, and the callback replaces it with the
    // command to run. One byte is held back for the terminator.
    static std::string activate(const panel_element* e, const char* choice) {
        char text[256] = {};
        std::snprintf(text, sizeof text, "%s", choice);
        EXPECT_EQ(e->callback(e, text, int(sizeof text) - 1, panel_cb_activate), 1);
        return text;
    }
};

TEST_F(counter_panel_fixture, SourceButtonsFollowTheVariant) {
    // Static, so that the lambdas below can read it without a capture; changing it later takes
    // effect without setting the hook again.
    static uint32_t flags = 0x40;
    static int variant = 0;
    counters().backend_flags = [] { return flags; };
    counters().trace_port_variant = [] { return variant; };
    EXPECT_EQ(source_commands(), "C.S CC|C.S BC|C.S CY|C.S T|C.S EA|C.S EB|C.S P|C.S VCO|C.S ZEMBAL|");
    flags = 0;
    EXPECT_EQ(source_commands(), "C.S ZEMBAL|C.S CLOCK|");
    variant = 1;
    EXPECT_EQ(source_commands(), "C.S ZEMBAL|C.S CLOCK|C.S LW0|C.S LW1|C.S IW0|C.S IW1|C.S IW2|C.S IW3|C.S MCKO|");
    variant = 2;
    EXPECT_EQ(source_commands(), "C.S ZEMBAL|C.S CLOCK|C.S IAC1|C.S IAC2|C.S IAC3|C.S IAC4|C.S DAC1|C.S DAC2|"
                                 "C.S DCNT1|C.S DCNT2|C.S MCKO|C.S DMA1|C.S DMA2|");
    // One Select frame in every mode; no choosers without their probes.
    int frames = 0;
    // Adds a bool for each element; the label is tested first because it may be null.
    for (const panel_element* e : shown()) frames += e->label && std::string(e->label) == "Select";
    EXPECT_EQ(frames, 1);
    EXPECT_EQ(chooser_after("Probe"), nullptr);
    EXPECT_EQ(chooser_after("Kordian"), nullptr);
}

TEST_F(counter_panel_fixture, ProbeAndKordianChoosersRunTheirCselect) {
    // The hook returns the comma-separated choices, which become the chooser's label, and hands
    // back the current one through its argument.
    counters().probe_select_choices = [](std::string* current) {
        *current = "x.3";
        return std::string(" ,TRIGGER,x.3,");
    };
    const panel_element* probe = chooser_after("Probe");
    ASSERT_NE(probe, nullptr);
    EXPECT_EQ(chooser_after("Kordian"), nullptr);
    EXPECT_STREQ(probe->label, " ,TRIGGER,x.3,");
    char current[16] = {};
    EXPECT_EQ(probe->callback(probe, current, 15, panel_cb_text), 3);
    EXPECT_STREQ(current, "x.3");
    EXPECT_EQ(activate(probe, "TRIGGER"), "P.CSEL TRIGGER");
    // The blank entry turns into an empty argument, not a space.
    EXPECT_EQ(activate(probe, " "), "P.CSEL ");  // none

    counters().kordian_select_choices = [](std::string*) { return std::string(" ,BUSA,k.A0,"); };
    const panel_element* kordian = chooser_after("Kordian");
    ASSERT_NE(kordian, nullptr);
    EXPECT_EQ(activate(kordian, "k.A0"), "I.CSEL k.A0");
}

}  // namespace
}  // namespace ksx::test
