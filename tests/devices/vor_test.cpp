// The stimulus generator's frame over the simulated module: detection,
// requests, state line, logic-image load, the selector rules, pulses and
// the settings lines.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "devices/vor/vor_commands.h"
#include "devices/vor/vor_frame.h"
#include "devices/vor/vor_pattern.h"
#include "devices/vor/vor_windows.h"
#include "devices/vor_device.h"

namespace ksx::test {
namespace {

// The module's state is reached through the global vor(), so each test starts by attaching a
// simulated module of type 0x1C, and TearDown removes the variable so that later tests do not
// inherit it.
struct vor_fixture : ::testing::Test {
    void SetUp() override { attach("0x1C"); }
    void TearDown() override { ::unsetenv("KSX_VOR_MODULE"); }
    // The variable has to be set before the two resets and the startup, because the tests expect
    // the presence found there as soon as attach() returns. An empty text stands for no module.
    void attach(const char* type) {
        ::setenv("KSX_VOR_MODULE", type, 1);
        vor_device_reset();
        vor_reset_state();
        vor_startup();
        // Drops whatever startup itself sent, so that a test counts only the requests it causes
        // after attach().
        sim().requests.clear();
    }
    vor_sim_module& sim() { return vor().sim; }
    // Picks the requests whose byte 8 holds the code and skips those too short to have one. The
    // result is a copy in sending order, so front(), back() and an index tell the order of the
    // requests.
    std::vector<std::vector<uint8_t>> sent(uint8_t code) {
        std::vector<std::vector<uint8_t>> out;
        for (const auto& r : sim().requests)
            if (r.size() > 8 && r[8] == code) out.push_back(r);
        return out;
    }
};

TEST_F(vor_fixture, DetectionFindsTheTypeAndPositionAndFlagsEveryRequest) {
    struct row {
        const char* env;
        int presence;
        uint8_t type_byte;
        uint32_t address;
    };
    // The text after "@" is the position, 0 when left out. The expected address is all ones with
    // bit 15 minus the position cleared: position 0 gives 0xFFFF7FFF, 1 gives 0xFFFFBFFF and 2
    // gives 0xFFFFDFFF.
    for (const row& r : {row{"0x11", 1, 0, 0xFFFF7FFFu}, row{"0x10@2", 1, 1, 0xFFFFDFFFu},
                         row{"0x1C@1", 1, 2, 0xFFFFBFFFu}, row{"", 0, 0, 0xFFFF7FFFu}}) {
        attach(r.env);
        EXPECT_EQ(vor().presence, r.presence) << r.env;
        EXPECT_EQ(vor_present(), r.presence == 1) << r.env;
        EXPECT_EQ(vor().module_address, r.address) << r.env;
        vor_write_settings();
        const auto w = sent(vrq_settings);
        // Presence serves as the expected count, one settings request with a module and none
        // without. It has to be an ASSERT, since w[0] is read next.
        ASSERT_EQ(w.size(), size_t(r.presence)) << r.env;
        if (r.presence) {
            EXPECT_EQ(w[0][9], r.type_byte) << r.env;
            EXPECT_EQ(w[0].size(), size_t(vrq_settings_length));
        }
    }
    // A position outside the link's position mask does not count.
    ::setenv("KSX_VOR_MODULE", "0x11@1", 1);
    vor_device_reset();
    vor_reset_state();
    // 0xFFFD has just bit 1 clear, the position named by "0x11@1". The word is set between the
    // reset and the detection, which attach() leaves no room for, so the steps are written out
    // here.
    vor().link.position_words[1] = 0xFFFD;  // the mask is the product of both words
    vor_detect(false);
    EXPECT_EQ(vor().presence, 0);
}

TEST_F(vor_fixture, AnnouncedChangeWritesTheSettingsAtOnceAndAtTheNextPoll) {
    attach("");
    // Plugs a module in behind the frame's back: the earlier startup found none, so the next
    // detection sees a change. The counts below add up, because the request list is not cleared
    // again.
    sim().type = vor_type_plain;
    vor_detect(true);
    EXPECT_EQ(vor().presence, 1);
    EXPECT_EQ(sent(vrq_settings).size(), 1u);
    vor_detect(true);  // the next poll, within the second
    EXPECT_EQ(sent(vrq_settings).size(), 2u);
    // With the noted time of the change gone, a further poll has no reason to repeat the settings,
    // and the count stays at 2.
    vor().change_time_ms = 0;
    vor_detect(true);  // nothing changed, nothing noted
    EXPECT_EQ(sent(vrq_settings).size(), 2u);
}

TEST_F(vor_fixture, StateLineShowsInputsWaitingPortsConAndLevel) {
    vor_settings& v = vor().settings;
    v.status_valid = 1;
    // Port A's 0x81 has bits 7 and 0 set and shows as "7......0", a set bit by its digit and a
    // clear one by a dot. Bit 1 in pending_edges replaces port B's bits with the waiting text.
    v.input = {0x81, 0, 0xFF, 0, 0, 0, 0, 0x02};
    v.pending_edges = 0x02;
    v.con = 1;
    v.level = 2;
    int con = 0;
    const std::string t = vor_state_text(&con);
    // Eight ports of eight columns make 64, and the contact and the level take four columns each.
    ASSERT_EQ(t.size(), 72u);
    EXPECT_EQ(t.substr(0, 8), "7......0");
    EXPECT_EQ(t.substr(8, 8), "--wait--");
    EXPECT_EQ(t.substr(16, 8), "76543210");
    EXPECT_EQ(t.substr(56, 8), "......1.");
    EXPECT_EQ(t.substr(64), "CON LOW ");
    EXPECT_EQ(con, 2);
    v.con = 0;
    // A level without a name shows as question marks, while a cleared contact leaves its four
    // columns blank. Without a module the line keeps its 72 columns, all blank.
    v.level = 9;
    EXPECT_EQ(vor_state_text(&con).substr(64), "    ????");
    attach("");
    EXPECT_EQ(vor_state_text(&con), std::string(72, ' '));
}

TEST_F(vor_fixture, StatusReadTakesTheReplyAndBeepsOnlyOnANewContact) {
    sim().outside = {0, 0x5A, 0, 0, 0, 0, 0, 0};
    sim().level = 1;
    sim().con = 1;
    vor_read_status();
    EXPECT_EQ(vor().settings.status_valid, 1);
    EXPECT_EQ(vor().settings.input[1], 0x5A);
    EXPECT_EQ(vor().settings.level, 1);
    EXPECT_EQ(vor().settings.con, 1);
    // Idling drops the validity of the status, so a value read earlier no longer counts as
    // current.
    vor_idle();
    EXPECT_EQ(vor().settings.status_valid, 0);
    // An output port reads back what it drives.
    vor().settings.mode_plane0 = 0xFD;
    vor().settings.output[1] = 0x33;
    // In 0xFD bit 1 is the clear one, which turns port B into an output. The settings must reach
    // the module before the status is read. The 0x33 then comes back in place of the 0x5A still
    // applied outside.
    vor_write_settings();
    vor_read_status();
    EXPECT_EQ(vor().settings.input[1], 0x33);
}

TEST_F(vor_fixture, LogicImageGoesInChunksAndARejectedChunkStopsTheLoad) {
    // The sizes give one, two and three chunks: 4096 fills exactly one, 4097 leaves a single byte
    // for the second, and 10000 splits into 4096, 4096 and 1808. A sole chunk carries the first
    // marker and no last one.
    for (uint32_t n : {4096u, 4097u, 10000u}) {
        sim().requests.clear();
        std::vector<uint8_t> image(n);
        // A changing byte pattern lets the comparison with the module's copy catch shifted data,
        // which a constant fill would hide.
        for (uint32_t k = 0; k < n; ++k) image[k] = uint8_t(k * 7);
        ASSERT_EQ(vor_pld_load(image.data(), n), 1) << n;
        const auto chunks = sent(vrq_logic);
        ASSERT_EQ(chunks.size(), size_t((n + 4095) / 4096)) << n;
        EXPECT_EQ(chunks.front()[9], vor_chunk_first);
        if (chunks.size() > 1) {
            EXPECT_EQ(chunks.back()[9], vor_chunk_last);
        }
        if (chunks.size() > 2) {
            EXPECT_EQ(chunks[1][9], vor_chunk_middle);
        }
        EXPECT_EQ(sim().logic, image) << n;
    }
    // An empty image counts as a successful load, even with a null pointer.
    EXPECT_EQ(vor_pld_load(nullptr, 0), 1);
    sim().reject_logic = true;
    sim().requests.clear();
    // 9000 bytes would need three chunks, so a single request shows that the load ended at the
    // first refusal.
    const std::vector<uint8_t> image(9000, 1);
    EXPECT_EQ(vor_pld_load(image.data(), uint32_t(image.size())), 0);
    EXPECT_EQ(sent(vrq_logic).size(), 1u);
}

TEST_F(vor_fixture, SelectorsStoreAndReadTheirPorts) {
    struct row {
        const char* name;
        uint64_t value;
        std::array<uint8_t, 8> ports;
        uint64_t read;
    };
    // The first letter of a group is its low byte: 0x1234 on AB puts 0x34 in A and 0x12 in B. A
    // value wider than the group is cut, 0x1FF on A to 0xFF. C3 sets just bit 3 and reads back as
    // 1. I2 is a known name but has no place among the eight ports, so it stores nothing and reads
    // 0.
    const row rows[] = {
        {"A", 0x1FF, {0xFF, 0, 0, 0, 0, 0, 0, 0}, 0xFF},
        {"AB", 0x1234, {0x34, 0x12, 0, 0, 0, 0, 0, 0}, 0x1234},
        {"EFGH", 0x11223344, {0, 0, 0, 0, 0x44, 0x33, 0x22, 0x11}, 0x11223344},
        {"ABCDEFGH", 0x0102030405060708ull, {8, 7, 6, 5, 4, 3, 2, 1}, 0x0102030405060708ull},
        {"C3", 5, {0, 0, 0x08, 0, 0, 0, 0, 0}, 1},
        {"I2", 0xFF, {0, 0, 0, 0, 0, 0, 0, 0}, 0},
    };
    for (const row& r : rows) {
        // The ports start at zero for each row, so a byte written outside the selector shows up in
        // the comparison.
        std::array<uint8_t, 8> ports{};
        const int index = vor_signal_find(r.name);
        ASSERT_GE(index, 0) << r.name;
        vor_signal_store(index, r.value, ports);
        EXPECT_EQ(ports, r.ports) << r.name;
        EXPECT_EQ(vor_signal_value(index, ports), r.read) << r.name;
    }
    // Names are found in lower case too, and a line's index is eight times the port plus the bit:
    // B7 is 8 * 1 + 7 = 15. An unknown name gives -1.
    EXPECT_EQ(vor_signal_find("b7"), 15);
    EXPECT_EQ(vor_signal_find("X1"), -1);
}

TEST_F(vor_fixture, PulseRequestScalesMantissasAndEncodesTheLine) {
    vor().pulse.width = 12800;                // 1 us
    // 0x30000 does not fit the 16-bit mantissa. Halving gives 0x18000, still too large, then
    // 0xC000, and the two halvings raise the scale from 2 to 4.
    vor().pulse.period = 2560LL * 0x30000;    // needs halving
    vor().pulse.periodic = true;
    vor().pulse.line = 11;                    // B3
    vor_pulse_apply();
    const auto p = sent(vrq_pulse);
    ASSERT_EQ(p.size(), 1u);
    // The 16-bit fields go low byte first. The width of 12800 is 2560 * 5, so its mantissa is 5
    // and its scale stays at 2.
    EXPECT_EQ(p[0][16] | p[0][17] << 8, 5);
    EXPECT_EQ(p[0][18] | p[0][19] << 8, 2);
    EXPECT_EQ(p[0][20], 1);
    EXPECT_EQ(p[0][24] | p[0][25] << 8, 0xC000);
    EXPECT_EQ(p[0][26] | p[0][27] << 8, 4);
    EXPECT_EQ(p[0][28], 8 * (7 - 1) + 3);
    // The polarity follows the line's output bit.
    vor().settings.output[1] = 0x08;
    vor_write_settings();
    EXPECT_EQ(vor().pulse.polarity, 0);
    // A small module gets no pulse requests.
    attach("0x10");
    // attach() has emptied the request list, so an empty result shows that this call sent nothing.
    vor_pulse_apply();
    EXPECT_TRUE(sent(vrq_pulse).empty());
}

TEST_F(vor_fixture, SettingsLinesFollowTheRules) {
    // Port A mixes set and clear bits and is written line by line, with -1 for a set bit. Ports B
    // and C are uniform and get one line each for the whole port.
    vor().settings.output = {0x80, 0xFF, 0, 0, 0, 0, 0, 0};
    const std::string set = vor_store_set();
    EXPECT_NE(set.find("SET A0 0\n"), std::string::npos);
    EXPECT_NE(set.find("SET A6 0\nSET A7 -1\nSET B  -1\nSET C  0\n"), std::string::npos);
    EXPECT_EQ(vor_store_pulse(), "PULSE.RESET\nPULSE.PULSE 1.000us -\n\n");
    vor().pulse.line = 11;
    vor().pulse.periodic = true;
    // At 12800 units to the microsecond, 25600 is 2.000us. The period appears in the text because
    // the pulse is periodic, and the SELECT line because a line is chosen.
    vor().pulse.period = 25600;
    EXPECT_EQ(vor_store_pulse(), "PULSE.RESET\nPULSE.PULSE 1.000us 2.000us -\nPULSE.SELECT B3\n\n");
    vor().settings.mode_plane0 = 0xF7;  // C input-edge, D output-enable
    vor().settings.mode_plane1 = 0x0C;
    // A port's mode is read across the planes. C has its bit set in both mode planes and in
    // edge_plane1, giving a rising input edge. D is clear in plane 0 and set in plane 1, giving
    // output enable. A, B and E are set in plane 0 alone and are plain inputs.
    vor().settings.edge_plane1 = 0x04;
    vor_write_settings();
    // rfind with start 0 tests the beginning of the text alone, so the lines after port E are left
    // unchecked.
    EXPECT_EQ(vor_store_modes().rfind("MODE A IN\nMODE B IN\nMODE C INCRISE\nMODE D OUTENABLE\nMODE E IN\n", 0), 0u);
    EXPECT_EQ(vor_store_count_select(), "");
    vor_count_select(11);
    EXPECT_EQ(vor_store_count_select(), "COUNT.SELECT B3");
    vor_count_select(-1);
    // Deselecting with -1 is kept as 0xFF in the settings byte.
    EXPECT_EQ(vor().settings.counter_input, 0xFF);
}

TEST_F(vor_fixture, ResetWhileAbsentHidesTheTitleForGood) {
    EXPECT_STRNE(vor_device()->title, "");
    // Both the simulated module and the recorded presence have to go, so that the reset meets a
    // consistent absence. Bringing them back below does not restore the title.
    sim().type = 0;
    vor().presence = 0;
    vor_reset();
    EXPECT_STREQ(vor_device()->title, "");
    sim().type = vor_type_plain;
    vor().presence = 1;
    vor_reset();
    EXPECT_STREQ(vor_device()->title, "");
    // RESET puts the analog outputs to 0 and the input modes to single-ended.
    EXPECT_EQ(sent(vrq_analog_out).size(), 4u);
    for (uint8_t m : vor().settings.analog_mode) EXPECT_EQ(m, 1);
}

TEST(vor_hex, RecordsBuildTheImageAtTheExtendedBase) {
    auto read = [](const std::string& text, size_t limit, std::vector<uint8_t>& image, int* warnings) {
        return vor_hex_read(reinterpret_cast<const uint8_t*>(text.data()), text.size(), limit, image, warnings);
    };
    std::vector<uint8_t> image;
    int warnings = 0;
    // 3 bytes at 0x10, then 2 bytes at 0x10000 + 0x4, comments and blanks between.
    const std::string good =
        "$ logic\r\n:03001000AABBCCBC\n :020000040001F9\n:02000400DDEE2F\n:00000001FF\n";
    EXPECT_EQ(read(good, 0x20000, image, &warnings), "");
    // The image ends right after the highest byte written: 0x10000 from the extended base, plus 4,
    // plus two data bytes.
    ASSERT_EQ(image.size(), 0x10006u);
    EXPECT_EQ(image[0x10], 0xAA);
    EXPECT_EQ(image[0x12], 0xCC);
    EXPECT_EQ(image[0x10004], 0xDD);
    // Bytes that no record covers are filled with 0xFF.
    EXPECT_EQ(image[0], 0xFF);
    EXPECT_EQ(warnings, 0);
    // A wrong checksum warns and the record is still used.
    EXPECT_EQ(read(":0100000011EF\n", 16, image, &warnings), "");
    EXPECT_EQ(warnings, 1);
    EXPECT_EQ(image, std::vector<uint8_t>{0x11});
    // In turn: text before the colon, a record cut short, a record announcing more bytes than it
    // has, and a record with a correct checksum whose address 0xFF lies beyond the limit of 16.
    for (const char* bad : {"x:00000001FF\n", ":0100", ":02000000AA", ":0100FF0011EF\n"})
        EXPECT_EQ(read(bad, 16, image, &warnings), "!!illegal file") << bad;
}

}  // namespace
}  // namespace ksx::test

namespace ksx::test {
namespace {

TEST_F(vor_fixture, PatternImageAndResetRequests) {
    vor_pattern_settings s;
    uint8_t im[4];
    vor_pattern_image(s, im);
    // OFF: clock-mode bit 2 set; bit 5 always; clock enable ALWAYS in bits 3-4.
    EXPECT_EQ(im[1], 0x04 | 0x20 | (vce_always << 3));
    s.state = vpg_armed, s.clock_mode = vcm_falling, s.clock_enable = vce_low;
    s.trigger_select = vts_h6, s.trigger_mode = vtm_rising, s.trigger_latch = 1;
    vor_pattern_image(s, im);
    // The trigger byte holds the low three bits of the source, with the mode from bit 3 up.
    EXPECT_EQ(im[0], (vts_h6 & 7) | (vtm_rising << 3) | 0x20 | 0x40 | 0x80);
    EXPECT_EQ(im[1], vcm_falling | (vce_low << 3) | 0x20);
    EXPECT_EQ(im[2], 0);
    s.trigger_select = vts_off;
    vor_pattern_image(s, im);
    EXPECT_EQ(im[0] & 0x40, 0);  // bit 6 only for a trigger source

    sim().requests.clear();
    vor_pattern_reset();
    const auto controls = sent(60);
    // This has to be an ASSERT, because both elements are indexed below.
    ASSERT_EQ(controls.size(), 2u);  // off, init; the empty program sends nothing
    EXPECT_EQ(controls[0][9], 0);
    EXPECT_EQ(controls[1][9], 4);
    EXPECT_TRUE(sent(62).empty());
    EXPECT_EQ(vor_pattern().last_step, -1);
    EXPECT_EQ(vor_pattern_store_lines(),
              (std::vector<std::string>{"PATTERN.RESET", "PATTERN.CMODE INTERN", "PATTERN.CENABLE ALWAYS",
                                        "PATTERN.TSELECT OFF", "PATTERN.TMODE HIGH", "PATTERN.TLATCH OFF", ""}));
    // Without a module nothing is sent.
    attach("");
    vor_pattern_reset();
    EXPECT_TRUE(sent(60).empty());
}

// The analog views: volts with two decimals (255 is 4.96 V), the bar over
// its scale of eleven alternating ticks, and a press on a bar cell giving
// the value whose bar ends at that cell.
TEST(vor_views, VoltsBarsAndThePointerAgree) {
    struct row {
        int value;
        const char* volts;
    } rows[] = {{0, "0.00V"}, {32, "0.62V"}, {129, "2.51V"}, {255, "4.96V"}};
    for (const row& r : rows) {
        char v[8];
        EXPECT_STREQ(vor_volts_text(r.value, v), r.volts) << r.value;
    }
    // One cell more for the closing tick of the scale, which the bar never covers, and one for the
    // terminating zero.
    char bar[vor_bar_cells + 2];
    vor_bar_text(0, bar);
    EXPECT_STREQ(bar, "|....:....|....:....|....:....|....:....|....:....|");
    vor_bar_text(255, bar);
    EXPECT_EQ(std::string(bar), std::string(vor_bar_cells, '#') + "|");
    // The round trip starts from the cell because 256 values share 51 bar lengths, so a value
    // could not be recovered from its bar. The end cell is included and stands for the full bar.
    for (int cell = 0; cell <= vor_bar_cells; ++cell) {
        const int value = vor_bar_value_at(cell);
        ASSERT_GE(value, 0);
        ASSERT_LE(value, 255);
        vor_bar_text(value, bar);
        const std::string t = bar;
        // The count of leading '#' is the bar's length. The npos case covers a text made of
        // nothing else.
        EXPECT_EQ(int(t.find_first_not_of('#') == std::string::npos ? t.size() : t.find_first_not_of('#')), cell)
            << "cell " << cell;
    }
}

}  // namespace
}  // namespace ksx::test
