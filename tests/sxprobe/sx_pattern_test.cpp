// The SX device's PATTERN, PULSE and POD groups over the simulated probe:
// the requests each command sends, the generator's states as the probe
// reports them, the pulse image's scaling, the threshold codes and the
// STOre lines.
#include <gtest/gtest.h>

#include <algorithm>

#include "cli/interp.h"
#include "core/message.h"
#include "debug/debug_fixture.h"
#include "devices/dravonel/dravonel_probe.h"
#include "hostcmd/os_device.h"
#include "sxprobe/sx_device.h"
#include "sxprobe/sx_pattern.h"
#include "sxprobe/sx_pod.h"
#include "sxprobe/sx_pulse.h"
#include "sxprobe/sx_test_setup.h"

namespace ksx::test {
namespace {

// Drives the pattern generator, the pulse output and the pod thresholds from command lines or
// source text and reads the result where it arrives, in the simulated probe's recorded words,
// operations and images. The SX device and the debugger hold separate settings for the same probe,
// so several tests change one side and check that the other stays as it was. Changes to the
// simulated hardware are followed by a module reset before the device is expected to know them.
// The scaling and code conversions are also checked as plain functions.
struct sx_pattern_test : debug_test {
    void SetUp() override {
        debug_test::SetUp();
        sx_device_test_setup();
        sx_module_reset(0);
        // Drops whatever the reset itself recorded, so that a test sees the operations it caused.
        sim().pattern_operations.clear();
    }
    void TearDown() override {
        sx_device_reset();
        debug_test::TearDown();
    }
    static sx_sim_probe& sim() { return sx_device_sim(); }
    // Runs the line; the key of the message it left ("" none).
    std::string run(const std::string& line) {
        msg_state().last_key.clear();
        cmd_execute(line.c_str());
        return msg_state().last_key;
    }
    std::vector<uint8_t>& ops() { return sim().pattern_operations; }
    // The source is passed as text; t.pat merely becomes the program's file name.
    void compile(const std::string& text) { pattern_compile_source(text, "t.pat"); }
};

TEST_F(sx_pattern_test, ArmNeedsAProgramAndSendsItsOperationsOnce) {
    EXPECT_EQ(run("PATTERN.ARM"), "#pat_nodata");
    EXPECT_EQ(sx_pattern().state, pgs_off);
    compile("SET 1\nDELAY 3\n");
    // This is the index of the last step, not a count: the two source lines make steps 0 to 3,
    // hence four words. Without a program it is -1.
    EXPECT_EQ(sx_pattern().last_step, 3);
    EXPECT_EQ(sx_pattern().program_file, "t.pat");
    // The download: one word per step, then INIT.
    ASSERT_EQ(sim().pattern_words.size(), 4u);
    // The function code sits from bit 9 upwards and the operand in the nine bits below it.
    EXPECT_EQ(sim().pattern_words[0], uint16_t((pfn_set << 9) | 1));
    // The operand falls as the delay grows: DELAY 3 is stored as 254, while DELAY 2 reads back as
    // 255 in the record test below.
    EXPECT_EQ(sim().pattern_words[1], uint16_t((pfn_delay << 9) | 254));
    EXPECT_EQ(ops(), (std::vector<uint8_t>{pop_init}));
    ops().clear();
    EXPECT_EQ(run("PATTERN.ARM"), "");
    EXPECT_EQ(run("PATTERN.ARM"), "");
    // The second ARM adds nothing because the generator is already armed. The start-after-init
    // operation is there because the compile ended with INIT; the STEP after OFF below arms
    // without it.
    EXPECT_EQ(ops(), (std::vector<uint8_t>{pop_start_after_init, pop_arm}));
    ops().clear();
    EXPECT_EQ(run("PATTERN.OFF"), "");
    EXPECT_EQ(run("PATTERN.STEP"), "");
    EXPECT_EQ(ops(), (std::vector<uint8_t>{pop_off, pop_arm, pop_step}));
    ops().clear();
    EXPECT_EQ(run("PATTERN.TEST"), "");
    // TEST restarts from the beginning whatever the state: off, init, then the same two operations
    // as a first ARM.
    EXPECT_EQ(ops(), (std::vector<uint8_t>{pop_off, pop_init, pop_start_after_init, pop_arm}));
}

// The debugger's copy keeps its own settings and program; the SX device's
// commands and compiles never reach it.
TEST_F(sx_pattern_test, DebuggerPatternCopyKeepsItsOwnProgram) {
    sx_probe_method_reset(1);
    sx_pattern_probe_reset();
    compile("SET 1\nDELAY 3\n");
    EXPECT_EQ(run("PATTERN.TSELECT TRIGGER"), "");
    EXPECT_EQ(sx_pattern().last_step, 3);
    EXPECT_EQ(sx_pattern_probe().last_step, -1);
    EXPECT_EQ(sx_pattern_probe().trigger_select, pts_off);
    const std::vector<std::string> lines = sx_pattern_probe_store_lines();
    // Guards the index below: TSELECT is the sixth line, after IF, the bracket, RESET, CMODE and
    // CENABLE.
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ(lines[5], "PATTERN.TSELECT OFF");
    EXPECT_EQ(sx_pattern_store_lines()[5], "PATTERN.TSELECT TRIGGER");
    // The debugger's reset leaves the SX device's program alone.
    sx_pattern_probe_reset();
    EXPECT_EQ(sx_pattern().last_step, 3);
}

TEST_F(sx_pattern_test, SettingsShowWithoutArgumentAndTurnTheGeneratorOffWithOne) {
    compile("SET 1\n");
    ASSERT_EQ(run("PATTERN.A"), "");
    ops().clear();
    // Without an argument the command just shows the setting, so an armed generator keeps running.
    EXPECT_EQ(run("PATTERN.TMODE"), "");
    EXPECT_TRUE(ops().empty());
    EXPECT_EQ(sx_pattern().state, pgs_armed);
    EXPECT_EQ(run("PATTERN.CENABLE LOW"), "");
    EXPECT_EQ(run("PATTERN.CMODE SINGLE"), "");
    // The first change turns the armed generator off before sending the settings; the second finds
    // it off already and sends the settings alone.
    EXPECT_EQ(ops(), (std::vector<uint8_t>{pop_off, pop_settings, pop_settings}));
    EXPECT_EQ(sim().sx_pattern_settings[2], 4);  // whatever the clock enable
    EXPECT_EQ(run("PATTERN.CM R"), "");
    // The clock mode takes the low two bits and the enable the bits above. LOW was set before
    // SINGLE and shows up again here, so SINGLE did not lose it.
    EXPECT_EQ(sim().sx_pattern_settings[2], (pcm_rising & 3) | (pce_low << 2));
    EXPECT_EQ(run("PATTERN.TS X27"), "");
    EXPECT_EQ(run("PATTERN.TM L"), "");
    EXPECT_EQ(run("PATTERN.TLATCH ON"), "");
    EXPECT_EQ(sim().sx_pattern_settings[0], pts_x27 & 7);
    // The latch shares this byte with the trigger mode, as bit 0x04.
    EXPECT_EQ(sim().sx_pattern_settings[1], ptm_low | 0x04);
    EXPECT_EQ(run("PATTERN.TM UP"), "##cbf_nomorearg");
}

TEST_F(sx_pattern_test, StatesFollowTheProbe) {
    compile("SET 1\nSTOP\n");
    ASSERT_EQ(run("PATTERN.A"), "");
    pattern_poll_state();
    EXPECT_EQ(sx_pattern().state, pgs_armed);
    // The simulated probe moves on between polls: the first still reports armed, the second has
    // reached STOP.
    pattern_poll_state();
    EXPECT_EQ(sx_pattern().state, pgs_stopped);
    // A WAIT step waits while a trigger input is selected.
    compile("WAIT\nSET 1\n");
    // Must come before ARM, since changing a setting turns the generator off.
    ASSERT_EQ(run("PATTERN.TS TRIGGER"), "");
    ASSERT_EQ(run("PATTERN.A"), "");
    pattern_poll_state();
    EXPECT_EQ(sx_pattern().state, pgs_wait);
    ASSERT_EQ(run("PATTERN.OFF"), "");
    EXPECT_EQ(pattern_poll_state(), 0);
    EXPECT_EQ(sx_pattern().activity, std::string(10, ' '));
}

TEST_F(sx_pattern_test, ACompileErrorKeepsTheProbesProgram) {
    compile("SET 3\n");
    const std::vector<uint16_t> before = sim().pattern_words;
    // ksx.pat is not there: nothing compiled (the message for a default
    // file the user did not name).
    EXPECT_EQ(run("PATTERN.RP"), "#FILE_ERRNFDDEF");
    msg_state().last_key.clear();
    // A compile error is thrown, so ADD_FAILURE is reached when the bad source was accepted. Its
    // first line is valid on purpose: not even that part may reach the probe.
    try {
        compile("SET 1\nSET NOPE:1\n");
        ADD_FAILURE();
    } catch (...) {
    }
    EXPECT_EQ(sim().pattern_words, before);
    // The file name is gone although the probe still holds the words of SET 3.
    EXPECT_TRUE(sx_pattern().program_file.empty());
}

TEST_F(sx_pattern_test, StepsReadAsRecordsOfTheViews) {
    compile("SET 0x1A5\nDELAY 2\n");
    sx_record r;
    // The nine-bit operand is spread over two bytes, low byte first: 0x1A5 gives 0xA5 and 0x01.
    // The function code becomes the record's flags.
    ASSERT_TRUE(pattern_read_step(0, r));
    EXPECT_EQ(r.bytes[0], 0xA5);
    EXPECT_EQ(r.bytes[1], 0x01);
    EXPECT_EQ(r.flags(), pfn_set);
    EXPECT_EQ(r.format(), 10);
    EXPECT_EQ(r.time(), 128);
    ASSERT_TRUE(pattern_read_step(1, r));
    EXPECT_EQ(r.bytes[8], 255);
    // Indexes behind the last step or below zero are refused, not clamped.
    EXPECT_FALSE(pattern_read_step(4, r));
    EXPECT_FALSE(pattern_read_step(-1, r));
}

TEST_F(sx_pattern_test, ResetAndStore) {
    compile("SET 1\n");
    // Moves the trigger mode off its default so that RESET has something to undo.
    ASSERT_EQ(run("PATTERN.TM F"), "");
    ASSERT_EQ(run("PATTERN.RESET"), "");
    EXPECT_EQ(sx_pattern().last_step, -1);
    EXPECT_EQ(sx_pattern().trigger_mode, ptm_rising);
    const std::vector<std::string> want = {"IF PATTERN()",         "(",
                                           "PATTERN.RESET",        "PATTERN.CMODE INTERN",
                                           "PATTERN.CENABLE ALWAYS", "PATTERN.TSELECT OFF",
                                           "PATTERN.TMODE RISING", "PATTERN.TLATCH OFF",
                                           ")",                    ""};
    EXPECT_EQ(sx_pattern_store_lines(), want);
    // Without the pattern logic: nothing stored and the group locked.
    sim().program_logic = false;
    // The device takes up the missing pattern logic with this reset.
    sx_module_reset(0);
    EXPECT_TRUE(sx_pattern_store_lines().empty());
    EXPECT_EQ(run("PATTERN.A"), "##cbf_lockcomm");
}

// --- PULSE ----------------------------------------------------------------------------

struct image_case {
    const char* name;
    sx_pulse_settings in;
    // Length of one generator clock in the time units of the settings, where 1 us is 12,800: 128
    // is 10 ns, 256 is 20 ns.
    int64_t unit;
    // Low bytes come first: the width in bytes 0-1, the period less one in 2-3, the scale less one
    // in 4-5, flags in 6, polarity in 7. 100 ms is 10,000,000 clocks, too many for sixteen bits,
    // so it is sent as 10,000 (0x2710) at scale 1,000 (0x03E7). 655 us is 65,500 clocks and still
    // fits unscaled.
    std::array<uint8_t, 8> image;
    int64_t width, period;  // after rounding
};

TEST(sx_pulse_image, ScalesWidthAndPeriodIntoSixteenBits) {
    const int64_t us = 12'800, ms = 1000 * us;
    const std::vector<image_case> cases = {
        {"reset", {}, 128, {100, 0, 0xFF, 0xFF, 0, 0, 0, 0x20}, us, 0},
        {"100 ms scaled", {100 * ms, 0, 0, ppol_plus, 0}, 128, {0x10, 0x27, 0xFF, 0xFF, 0xE7, 0x03, pib_width_scaled, 0},
         100 * ms, 0},
        {"655 us unscaled", {655 * us, 0, 0, ppol_plus, 1}, 128, {0xDC, 0xFF, 0xFF, 0xFF, 0, 0, pib_busa, 0}, 655 * us, 0},
        // 1 s period: p = 100,000,000 / 1,000 = 100,000, once more / 10: 10,000 at scale 10,000;
        // the scaled width (w = 10,000 at scale 1,000) is divided once more.
        {"period scales the width", {100 * ms, 1000 * ms, 1, ppol_plus, 0}, 128,
         {0xE8, 0x03, 0x0F, 0x27, 0x0F, 0x27, pib_period_on | pib_width_scaled, 0}, 100 * ms, 1000 * ms},
        {"50 MHz base", {us, 10 * us, 1, ppol_minus, 0}, 256, {50, 0, 499 & 0xFF, 499 >> 8, 0, 0, pib_period_on, 0x20},
         us, 10 * us},
        {"symmetric", {us, 4 * us, 1, ppol_sym, 0}, 128, {0x00, 0x64, 199, 0, 0, 0, pib_period_on | pib_sym, 0x40},
         2 * us, 4 * us},
    };
    for (const image_case& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy, because building the image writes the rounded width and period back into the
        // settings. For the symmetric wave the width becomes half the period, 2 us of 4 us.
        sx_pulse_settings s = c.in;
        EXPECT_EQ(pulse_build_image(s, c.unit, false), c.image);
        EXPECT_EQ(s.width, c.width);
        EXPECT_EQ(s.period, c.period);
    }
    sx_pulse_settings s;
    // The trigger flag is added to byte 7 beside the 0x20 of the default minus polarity.
    EXPECT_EQ(pulse_build_image(s, 128, true)[7], 0x20 | pib_trigger_e);
}

TEST_F(sx_pattern_test, PulseCommandsSendTheImage) {
    EXPECT_EQ(run("PULSE.WIDTH 2us"), "");
    // 2 us at 10 ns per clock.
    EXPECT_EQ(sim().pulse_image[0], 200);
    EXPECT_EQ(run("PULSE.PULSE 3us 10us +"), "");
    EXPECT_EQ(sx_pulse().width, 3 * 12'800);
    EXPECT_EQ(sx_pulse().period, 10 * 12'800);
    // Giving a period also switches periodic pulses on.
    EXPECT_EQ(sx_pulse().period_on, 1);
    EXPECT_EQ(sx_pulse().polarity, ppol_plus);
    EXPECT_EQ(run("PULSE.P SYM"), "");
    EXPECT_EQ(sx_pulse().polarity, ppol_sym);
    EXPECT_EQ(run("PULSE.W 1us"), "");
    // The polarity goes to minus, not back to the plus that was set before SYM.
    EXPECT_EQ(sx_pulse().polarity, ppol_minus);  // a width ends the symmetric wave
    // SINGLE sends nothing while the pulses are periodic.
    EXPECT_EQ(run("PULSE.SINGLE 3"), "");
    // The command is ignored without a message, so the counter is the one sign that nothing was
    // sent.
    EXPECT_EQ(sim().pulse_singles, 0u);
    EXPECT_EQ(run("PULSE.PERIOD OFF"), "");
    EXPECT_EQ(run("PULSE.SINGLE 3"), "");
    EXPECT_EQ(sim().pulse_singles, 3u);
    EXPECT_NE(run("PULSE.W \"x\""), "");
    EXPECT_EQ(run("PULSE.BUSA ON"), "");
    EXPECT_EQ(sim().pulse_image[6] & pib_busa, pib_busa);
    EXPECT_EQ(run("PULSE.RESET"), "");
    EXPECT_EQ(sx_pulse_store_lines(),
              (std::vector<std::string>{"PULSE.RESET", "PULSE.PULSE    1.000us -", "PULSE.BUSA OFF", ""}));
}

// The debugger's copy drives the same probe with its own settings; it leaves
// the probe alone while the SX device's analyser holds it, and the SX
// device's PULSE is locked while the debugger's analyser holds it.
TEST_F(sx_pattern_test, DebuggerPulseCopyKeepsItsOwnSettingsAndHandsOver) {
    sx_probe_method_reset(1);
    // Cleared first, because an image left by the earlier reset could hide that the debugger's own
    // reset sends one.
    sim().pulse_image = {};
    sx_pulse_probe_reset();
    const std::array<uint8_t, 8> reset_image{100, 0, 0xFF, 0xFF, 0, 0, 0, 0x20};
    EXPECT_EQ(sim().pulse_image, reset_image);
    EXPECT_EQ(run("PULSE.WIDTH 2us"), "");
    EXPECT_EQ(sim().pulse_image[0], 200);
    EXPECT_EQ(sx_pulse_probe().width, 12'800);
    EXPECT_EQ(sx_pulse_probe_store_lines(), (std::vector<std::string>{"PULSE.RESET", "PULSE.PULSE    1.000us -",
                                                                     "PULSE.BUSA OFF", ""}));
    // The SX device's analyser takes the probe: the debugger's reset keeps
    // its defaults but sends nothing.
    sx_analyzer_handover(sx_device_copy(), true);
    sx_pulse_probe().width = 5 * 12'800;
    sx_pulse_probe_reset();
    EXPECT_EQ(sx_pulse_probe().width, 12'800);
    // Still the 2 us sent above; a reset image would have put 100 here.
    EXPECT_EQ(sim().pulse_image[0], 200);
    // The debugger's analyser takes it back: the SX device's PULSE locks.
    sx_analyzer_handover(sx_device_copy(), false);
    // The device copy has let go of the probe before the debugger's copy takes it; the way back
    // below keeps the same order, and the lock is lifted.
    sx_analyzer_handover(sx_probe_method_copy(), true);
    EXPECT_EQ(run("PULSE.WIDTH 3us"), "##cbf_lockcomm");
    sx_analyzer_handover(sx_probe_method_copy(), false);
    sx_analyzer_handover(sx_device_copy(), true);
    EXPECT_EQ(run("PULSE.WIDTH 3us"), "");
}

// --- POD ------------------------------------------------------------------------------

TEST(sx_pod_codes, VoltagesBecomeOneOfTwoCodes) {
    struct code_case {
        // Volts times 256, cut to an integer: 1.19 V is 304, 1.2 V is 307, 5.0 V is 1280.
        int64_t volts_x256;
        // The value divided by ten and rounded to nearest: 304 gives 30, 307 gives 31, 1305 gives
        // 131.
        int code;
        // Just two thresholds are kept: codes up to 30 become 26, from 31 on 36. As volts these
        // are 260/256 = 1.02 and 360/256 = 1.41, the numbers seen in the STOre lines.
        uint8_t stored;
    };
    const std::vector<code_case> cases = {{304, 30, 26}, {307, 31, 36}, {1280, 128, 36}, {2, 0, 26}, {1305, 131, 36}};
    for (const code_case& c : cases) {
        EXPECT_EQ(pod_sornix_code(c.volts_x256), c.code) << c.volts_x256;
        EXPECT_EQ(pod_sornix_stored(c.code), c.stored) << c.volts_x256;
    }
}

TEST_F(sx_pattern_test, PodLevelsReachTheSetupImage) {
    sx_copy& c = sx_device_copy();
    EXPECT_EQ(run("POD.LEVEL 0-15 1.19"), "");
    EXPECT_EQ(c.pod_level[0], 26);
    // The size check turns a missing image into a failed comparison instead of a read past its
    // end.
    EXPECT_EQ(sim().image.size() > 1 ? sim().image[1] & 1 : 0, 1);  // the low threshold bit of group 0
    EXPECT_EQ(run("POD.LEVEL 0-15 1.2"), "");
    EXPECT_EQ(c.pod_level[0], 36);
    EXPECT_EQ(run("POD.LEVEL 16-31 0.01"), "##cbf_valtoosmall");
    EXPECT_EQ(run("POD.LEVEL 16-31 5.1"), "##cbf_valtoolarge");
    EXPECT_EQ(run("POD.LEVEL 16-31 5.0"), "");
    EXPECT_EQ(run("POD.LEVEL 32-47 1"), "");  // an integer: nothing changes
    EXPECT_EQ(run("POD.L 32-47 0.9"), "");
    EXPECT_EQ(c.pod_level[2], 26);
    EXPECT_EQ(run("POD.L IP 0.9"), "");
    // A is a pod name in the debugger's list for the Dravonel probe, not a group of the SX device.
    EXPECT_EQ(run("POD.L A 0.9"), "##cbf_invkeyw");
    // The lines print the stored threshold, not the voltage typed: 0.9 comes back as 1.02 and 5.0
    // as 1.41. Replaying them gives the same codes.
    EXPECT_EQ(sx_pod_store_lines(), (std::vector<std::string>{"POD.LEVEL 0-15 1.41", "POD.LEVEL 16-31 1.41",
                                                              "POD.LEVEL 32-47 1.02", "POD.LEVEL 48-63 1.41", ""}));
    // The debugger's copy keeps its own thresholds.
    sx_probe_method_reset(1);
    EXPECT_EQ(sx_probe_method_copy().pod_level[2], 36);
    EXPECT_EQ(sx_pod_probe_store_lines()[2], "POD.LEVEL 32-47 1.41");
    EXPECT_EQ(run("POD.RESET"), "");
    EXPECT_EQ(c.pod_level[2], 36);
}

// The debugger's copy also sets the Dravonel probe's pods: the codes travel
// in the probe's settings block (bytes 4-19) and the STOre item lists them.
TEST_F(sx_pattern_test, DebuggerPodResetSendsTheDravonelThresholds) {
    // Static, so that the lambda below can return its address without a capture. It also outlives
    // the test body, so it is reset before use.
    static dravonel_probe probe;
    dravonel_probe_reset(probe);
    dravonel_sim_from_text(probe.sim, "300");
    probe.link.open = true;
    dravonel_init_defaults(probe, 0);
    ASSERT_NE(probe.s.state, dps_absent);
    sx_pod_set_dravonel([] { return &probe; });
    // Two codes are moved off the default of 64 so that the reset has something to undo.
    probe.hw.thresholds[1] = 40;
    probe.hw.thresholds[13] = 200;
    // Setting up the probe may already have sent settings, so the count is compared with this
    // value, not with zero.
    const uint32_t sent = probe.sim.settings_sent;
    pod_probe_reset();
    EXPECT_GT(probe.sim.settings_sent, sent);
    const std::vector<uint8_t> codes(probe.sim.settings + 4, probe.sim.settings + 20);
    EXPECT_EQ(codes, (std::vector<uint8_t>{64, 64, 64, 64, 64, 64, 0, 0, 64, 64, 64, 64, 64, 64, 0, 0}));
    probe.hw.thresholds[0] = 40;
    const std::vector<std::string> lines = sx_pod_probe_store_lines();
    ASSERT_GE(lines.size(), 13u);
    // Counted from the end because the SX groups' lines come first and an empty line closes the
    // list: twelve pod lines, A to O. The scale differs from the SX pods: code 40 prints as 1.0
    // and 64 as 1.6, which is 40 steps per volt.
    EXPECT_EQ(lines[lines.size() - 13], "POD.LEVEL A 1.0");
    EXPECT_EQ(lines[lines.size() - 2], "POD.LEVEL O 1.6");
    // Unhooks the probe so that later tests do not reach it.
    sx_pod_set_dravonel(nullptr);
}

TEST_F(sx_pattern_test, PodWithTheMultiplexerKeepsGroupsTwoAndThreeTogether) {
    sim().multiplexer = true;
    sim().depth_code = 4;
    sx_module_reset(0);
    sx_copy& c = sx_device_copy();
    ASSERT_TRUE(c.id.multiplexer_present);
    EXPECT_EQ(run("POD.LEVEL SOC 1.0"), "");
    // One SOC setting writes both groups, which is why the STOre list has a single SOC line in
    // place of 32-47 and 48-63.
    EXPECT_EQ(c.pod_level[2], 26);
    EXPECT_EQ(c.pod_level[3], 26);
    EXPECT_EQ(sx_pod_store_lines(), (std::vector<std::string>{"POD.LEVEL 0-15 1.41", "POD.LEVEL 16-31 1.41",
                                                              "POD.LEVEL SOC 1.02", ""}));
}

TEST_F(sx_pattern_test, PodInputBitsAreBlankedByMode) {
    sx_copy& c = sx_device_copy();
    const uint8_t sample[8] = {0x01, 0x80, 0xFF, 0x00, 0, 0, 0, 0};
    // A group takes two sample bytes, low byte first, and prints the highest bit first: 0x01, 0x80
    // reads as 0x8001. Group 1 starts at byte 2.
    EXPECT_EQ(pod_input_bits(c, 0, true, sample), "1000000000000001");
    EXPECT_EQ(pod_input_bits(c, 1, true, sample), "0000000011111111");
    EXPECT_EQ(pod_input_bits(c, 0, false, sample), "");
    // With x2 group 1 still has its sixteen bits and group 2 is blank; with x4 group 1 is blank as
    // well.
    c.d.x2 = true;
    EXPECT_EQ(pod_input_bits(c, 1, true, sample).size(), 16u);
    EXPECT_EQ(pod_input_bits(c, 2, true, sample), "");
    c.d.x2 = false, c.d.x4 = true;
    EXPECT_EQ(pod_input_bits(c, 1, true, sample), "");
}

}  // namespace
}  // namespace ksx::test
