// The trigger pod, target adapter and exception/pulse unit over their
// simulated modules: time encoding, request layouts, the hit strip, logic
// blocks, the set-up request and the values the unit reports back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "devices/emulator/emu_units.h"

namespace ksx::test {
namespace {

// Runs the trigger pod, target adapter and exception/pulse code against simulated modules and
// inspects the raw requests they send. The fixture attaches modules through an environment
// variable, then each test changes the shared settings in emu_units(), calls a send, update or
// store function, and reads back the recorded requests, the settings or the error list. Since that
// state is global, attach resets it before scanning. The exception and pulse tests also install a
// hardware_flags hook, which decides whether the unit is present. Times count 12,800 to the
// microsecond.
struct emu_units_fixture : ::testing::Test {
    void SetUp() override { attach("trpod,target"); }
    void TearDown() override {
        ::unsetenv("KSX_EMU_MODULES");
        emu_units().link.hardware_flags = nullptr;
        emu_units().link.set_error = nullptr;
    }
    // The variable must be set before the scan. The error list is emptied after the reset and
    // before the scan, so errors from the scan would still show. Calling attach again inside a
    // test starts over with other modules.
    void attach(const char* text) {
        ::setenv("KSX_EMU_MODULES", text, 1);
        emu_units().link.hardware_flags = nullptr;
        emu_units().link.set_error = [](int code) { errors().push_back(code); };
        emu_units_reset_state();
        errors().clear();
        emu_units_scan();
    }
    // The error hook's lambda captures nothing, so it reaches the list through this static
    // function. The list outlives a test, which is why attach clears it.
    static std::vector<int>& errors() {
        static std::vector<int> e;
        return e;
    }
    emu_units_sim& sim() { return emu_units().sim; }
    // Picks the recorded requests whose byte 8 holds the given code, oldest first. It returns
    // copies, so later sends do not change a result already held.
    std::vector<std::vector<uint8_t>> sent(uint8_t code) {
        std::vector<std::vector<uint8_t>> out;
        for (const auto& r : sim().requests)
            if (r[8] == code) out.push_back(r);
        return out;
    }
    // Little-endian. The top byte is widened to unsigned before its shift, because a byte of 0x80
    // or more would otherwise be shifted into the sign bit of an int.
    static uint32_t word(const std::vector<uint8_t>& r, size_t at) {
        return uint32_t(r[at] | r[at + 1] << 8 | r[at + 2] << 16) | uint32_t(r[at + 3]) << 24;
    }
    // Little-endian too, built from the highest byte down.
    static int64_t dword(const std::vector<uint8_t>& r, size_t at) {
        uint64_t v = 0;
        for (int k = 7; k >= 0; --k) v = v << 8 | r[at + size_t(k)];
        return int64_t(v);
    }
};

TEST_F(emu_units_fixture, TriggerPodTimeBecomesWhatThePodRealises) {
    struct row {
        uint8_t mode;
        int64_t time;
        uint8_t range;
        uint16_t reg;
        int64_t realised;
    };
    // In the first two rows the register is 0xFFFF less a step count: 12800 is 100 steps of 128 in
    // range 0, and 12800000 is 10,000 steps of 1280 in range 1. The capped row asks for 1 s and
    // gets 0x7FFF steps of 1280, about 3.3 ms. Range 2 uses a shifted bit pattern instead, and
    // 0x7FFF there realises 230 in one row and 0 in another.
    for (const row& r : {
             row{tpm_data, 12800, 0, uint16_t(0xFFFF - 100), 12800},                // 1 us
             row{tpm_data, 12800000, 1, uint16_t(0xFFFF - 10000), 12800000},        // 1 ms
             row{tpm_shorter, 256, 2, 0x7FFF, 230},                                 // 20 ns
             row{tpm_longer, 640, 2, 0x7FFF >> 5, 605},                             // 50 ns
             row{tpm_data, 12800ll * 1000000, 1, uint16_t(0xFFFF - 0x7FFF), 0x7FFFll * 1280},  // capped
             row{tpm_data, 0, 2, 0x7FFF, 0},
         }) {
        // Starts at a value no row expects, so a range left unwritten fails the test.
        uint8_t range = 0xEE;
        uint16_t reg = 0;
        EXPECT_EQ(trpod_encode_time(r.mode, r.time, &range, &reg), r.realised) << r.time;
        EXPECT_EQ(range, r.range) << r.time;
        EXPECT_EQ(reg, r.reg) << r.time;
    }
}

TEST_F(emu_units_fixture, SetupRequestCarriesPatternsModeAndTime) {
    trpod_settings& p = emu_units().trpod;
    p.mode = tpm_glitch;
    p.data = 0x5A;
    p.data_mask = 0x0F;
    p.clock = 0x01;
    p.clock_mask = 0;
    p.data_polarity = 1;
    p.clock_polarity = 0;
    p.time = 12800000;
    p.enabled = 1;
    trpod_send();
    const auto s = sent(eur_trpod_setup);
    ASSERT_EQ(s.size(), 1u);
    const auto& r = s[0];
    EXPECT_EQ(r.size(), size_t(eur_trpod_setup_length));
    // Masks travel as they are, while data and clock patterns are inverted: 0x5A becomes 0xA5 and
    // 0x01 becomes 0xFE.
    EXPECT_EQ(r[16], 0x0F);
    EXPECT_EQ(r[17], 0xA5);
    EXPECT_EQ(r[18], 0x00);
    EXPECT_EQ(r[19], 0xFE);
    // With data_polarity and enabled at 1 and clock_polarity at 0, the mode is joined by bits 3
    // and 7.
    EXPECT_EQ(r[20], tpm_glitch | 1 << 3 | 0x80);
    // The time register goes low byte first; 12800000 is again 10,000 steps.
    EXPECT_EQ(r[21] | r[22] << 8, 0xFFFF - 10000);
    EXPECT_EQ(r[23], 0xFF);
    EXPECT_EQ(r[24], 0xFF);
    // Without the pod nothing is sent, and STOre writes nothing.
    attach("target");
    trpod_send();
    EXPECT_TRUE(sent(eur_trpod_setup).empty());
    EXPECT_TRUE(trpod_store_lines().empty());
}

TEST_F(emu_units_fixture, HitStripMovesAtMostEveryHalfSecond) {
    sim().hit = 1;
    sim().status = 0x81;
    trpod_update(1000);
    EXPECT_EQ(emu_units().trpod.status, 0x81);
    EXPECT_EQ(emu_units().trpod.strip[9], char(5));
    sim().hit = 1;
    trpod_update(1300);  // too early: not moved, the hit kept for the next step
    EXPECT_EQ(emu_units().trpod.strip[8], ' ');
    // 600 after the last move the strip shifts: the old mark goes from 9 to 8 and the hit kept
    // since 1300 enters at 9.
    trpod_update(1600);
    EXPECT_EQ(emu_units().trpod.strip[8], char(5));
    EXPECT_EQ(emu_units().trpod.strip[9], char(5));
    // Exactly 500 after the last move is late enough to shift.
    trpod_update(2100);  // no hit since
    EXPECT_EQ(emu_units().trpod.strip[7], char(5));
    EXPECT_EQ(emu_units().trpod.strip[9], ' ');
}

TEST_F(emu_units_fixture, TriggerPodStoreLines) {
    trpod_settings& p = emu_units().trpod;
    p.mode = tpm_glitch_plus;
    p.data = 0x05;
    // Masked bits print as x whatever the data holds, so mask 0xF0 over 0x05 gives xxxx0101.
    p.data_mask = 0xF0;
    p.time = 12800;
    p.enabled = 1;
    EXPECT_EQ(trpod_store_lines(),
              (std::vector<std::string>{"TRPOD.RESET", "TRPOD.MODE GLITCH+", "TRPOD.DATA 0yxxxx0101",
                                        "TRPOD.DATAPOL + ", "TRPOD.CLOCK 0yxxxxxxxx", "TRPOD.CLOCKPOL - ",
                                        "TRPOD.TIME    1.000us", "TRPOD.ON", ""}));
}

TEST_F(emu_units_fixture, LogicGoesInBlocksEndedByAnEmptyOne) {
    std::vector<uint8_t> image(10000);
    for (size_t k = 0; k < image.size(); ++k) image[k] = uint8_t(k * 7);
    sim().refuse_block = 1;
    EXPECT_FALSE(target_send_logic(image));
    const auto b = sent(eur_target_block);
    ASSERT_EQ(b.size(), 4u);
    // The closing block's offset is 12288, not 10000: the offset advances by a full 4096 even
    // after the short block of 1808.
    const uint32_t offsets[] = {0, 4096, 8192, 12288}, lengths[] = {4096, 4096, 1808, 0};
    for (size_t k = 0; k < 4; ++k) {
        EXPECT_EQ(word(b[k], 16), offsets[k]);
        EXPECT_EQ(word(b[k], 20), lengths[k]);
        EXPECT_EQ(b[k].size(), eur_data_at + lengths[k]);
    }
    EXPECT_EQ(errors(), std::vector<int>{2});  // the refused block; the rest went on
    EXPECT_EQ(sim().logic[9999], image[9999]);
    // An empty image sends nothing.
    sim().requests.clear();
    // Not even the closing empty block goes out, and the result still counts as success.
    EXPECT_TRUE(target_send_logic({}));
    EXPECT_TRUE(sim().requests.empty());
}

TEST_F(emu_units_fixture, ExceptionSetupFollowsTheUnitAndTakesBackRealisedTimes) {
    // No unit: nothing is sent.
    exception_send();
    EXPECT_TRUE(sent(eur_exception).empty());
    emu_units().link.hardware_flags = [] { return emu_flag_exception_unit; };
    exception_reset();
    EXPECT_FALSE(exception_state_mark());
    ASSERT_EQ(sent(eur_exception).size(), 1u);

    // A reference into the shared settings: assigning a fresh exception_settings to it further
    // down resets what exception_send reads.
    exception_settings& x = emu_units().exception;
    x.kind = xk_irq0;
    x.width = 12900;  // realised as 12,800
    x.period = 1000;
    x.period_on = 1;
    x.activate = {1, 0, 1, 0};
    exception_send();
    // Must be a copy, since sent() returns a temporary list that is gone after this statement.
    auto r = sent(eur_exception).back();
    EXPECT_EQ(r.size(), size_t(eur_setup_length));
    EXPECT_EQ(r[9], 0);
    // The request carries the width as asked; the realised one appears only in the settings
    // afterwards.
    EXPECT_EQ(dword(r, 144), 12900);
    EXPECT_EQ(r[160], xk_irq0);
    EXPECT_EQ(r[161], 1);
    EXPECT_EQ((std::vector<uint8_t>(r.begin() + 164, r.begin() + 170)), (std::vector<uint8_t>{1, 0, 1, 0, 1, 1}));
    // Times are cut down to multiples of 128: 12900 / 128 gives 100 steps, so 12800, and 1000 /
    // 128 gives 7 steps, so 896.
    EXPECT_EQ(x.width, 12800);
    EXPECT_EQ(x.period, 896);
    EXPECT_TRUE(exception_state_mark());
    EXPECT_EQ(x.activate_summary, 2);

    // Disabled: kind 0 and six zero bytes; the polarities still go.
    x.enabled = 0;
    emu_units().pulse.polarity = 0;
    emu_units().pulse2.polarity = 1;
    exception_send();
    r = sent(eur_exception).back();
    EXPECT_EQ(r[160], 0);
    EXPECT_EQ(r[161], 0);
    EXPECT_EQ(r[162], 0);
    EXPECT_EQ(r[163], 1);
    EXPECT_EQ((std::vector<uint8_t>(r.begin() + 164, r.begin() + 170)), std::vector<uint8_t>(6, 0));

    // No pulse kind: the PULSE generator's times, its period switch ORed with 2.
    x = exception_settings{};
    emu_units().pulse.period_on = 1;
    emu_units().pulse.width = 25700;
    exception_send();
    r = sent(eur_exception).back();
    EXPECT_EQ(r[161], 3);
    EXPECT_EQ(emu_units().pulse.width, 25600);

    // A refused request sets the error and keeps the settings.
    sim().result = 7;
    // 99999 is no multiple of 128 and would come back as 99968 had the request been accepted, so
    // finding it unchanged proves nothing was written back.
    emu_units().pulse.width = 99999;
    exception_send();
    EXPECT_EQ(errors().back(), 7);
    EXPECT_EQ(emu_units().pulse.width, 99999);
}

TEST_F(emu_units_fixture, PulseStoreLinesAndSinglePulses) {
    EXPECT_TRUE(pulse_store_lines().empty());  // no unit
    emu_units().link.hardware_flags = [] { return emu_flag_exception_unit; };
    pulse_reset();
    pulse2_reset();
    EXPECT_EQ(pulse_store_lines(), (std::vector<std::string>{"PULSE.PULSE    1.000us -", ""}));
    // The period is printed only while period_on is set, and polarity 0 prints as +.
    emu_units().pulse.period_on = 1;
    emu_units().pulse.polarity = 0;
    EXPECT_EQ(pulse_store_lines(), (std::vector<std::string>{"PULSE.PULSE    1.000us    1.000ms +", ""}));
    EXPECT_EQ(pulse2_store_lines(), (std::vector<std::string>{"PULSE2.PULSE   10.000ms -", ""}));
    // Drops requests recorded so far, leaving the two single pulses as the only ones counted.
    sim().requests.clear();
    EXPECT_EQ(pulse_single_shot(), 1);
    EXPECT_EQ(pulse2_single_shot(), 1);
    const auto s = sent(eur_exception);
    ASSERT_EQ(s.size(), 2u);
    // Byte 9 tells the requests apart: 0 for the set-up, 1 for PULSE and 2 for PULSE2.
    EXPECT_EQ(s[0][9], 1);
    EXPECT_EQ(word(s[0], 16), 0u);
    EXPECT_EQ(s[1][9], 2);
    // PULSE2's 10.000ms width, counted in microseconds.
    EXPECT_EQ(word(s[1], 16), 10000u);
    EXPECT_EQ(exception_store_lines().front(), "EXCEPTION.RESET");
}

TEST_F(emu_units_fixture, ExceptionLinesWithoutTheUnitFollowFlagsOneAndFour) {
    // Static so that the lambda, which captures nothing, sees each new value assigned during the
    // test.
    static uint32_t flags = 0;
    emu_units().link.hardware_flags = [] { return flags; };
    static std::vector<int> pulses;
    pulses.clear();
    emu_units().link.module_pulse = [](int line, int64_t width) { pulses.push_back(line * 1000 + int(width / 12800000)); };
    EXPECT_TRUE(exception_store_lines().empty());
    flags = emu_flag_map_hardware;
    exception_reset();
    EXPECT_EQ(exception_store_lines(), (std::vector<std::string>{"EXCEPTION.RESET", "EXCEPTION.RESETPOL - ",
                                                                 "EXCEPTION.NMIPOL - ", "EXCEPTION.NMIBREAK OFF", ""}));
    EXPECT_EQ(module_nmi_break(), 0);
    emu_units().lines.nmibreak = 1;
    emu_units().lines.nmi_width = 3 * 12800000;
    EXPECT_EQ(module_nmi_break(), 1);
    // A single entry also shows that the earlier call, with nmibreak off, gave no pulse.
    EXPECT_EQ(pulses, std::vector<int>{1003});
    flags = emu_flag_link_monitor;
    emu_units().lines.resrts = 1;
    EXPECT_EQ(exception_store_lines(),
              (std::vector<std::string>{"EXCEPTION.RESET", "EXCEPTION.RESDTR OFF", "EXCEPTION.RESRTS ON",
                                        "EXCEPTION.NMIDTR OFF", "EXCEPTION.NMIRTS OFF", ""}));
    // TearDown does not touch this hook, so the test removes it itself.
    emu_units().link.module_pulse = nullptr;
}

}  // namespace
}  // namespace ksx::test
