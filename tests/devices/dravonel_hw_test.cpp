// The Dravonel probe's settings block, status, PLL word, stored recordings
// and focus marks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "devices/dravonel/dravonel_file.h"
#include "devices/dravonel/dravonel_hw.h"

namespace ksx::test {
namespace {

// Shifts build the value, so it comes out the same on any host byte order. Each byte is widened to
// uint32_t first, since p[3] << 24 in int could run into the sign bit.
uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

TEST(dravonel_hw, SettingsBlockFields) {
    dravonel_settings s;
    dravonel_block_inputs in;
    uint8_t b[dravonel_settings_block_size];
    // TWIDTH of 13,056 ticks is 256 counts: byte 60 takes the low byte 0.
    s.twidth = 13056;
    s.tpredelay.mode = 0;  // 0 percent
    s.tdelay.mode = 0;
    s.size = 1000;
    s.stack = 1;
    dravonel_build_settings_block(s, in, b);
    // 13056 / 51 = 256 = 0x100, whose low byte is 0.
    EXPECT_EQ(b[60], 0);
    EXPECT_EQ(le32(b + 64), 0u);
    EXPECT_EQ(le32(b + 68), 0u);
    // Bit 3 is set while both delays are 0; the next build, which changes only the delay modes,
    // drops it.
    EXPECT_EQ(b[57], 8 | 4);
    EXPECT_EQ(b[1], 2);
    EXPECT_EQ(b[2], 0x13);
    EXPECT_EQ(b[32], 0xFF);
    // Delays: DEFAULT is size/20, a percentage size×p/1000, a time /10/51.
    s.tpredelay.mode = ddelay_default;
    // The mode field holds either a keyword or the percentage itself in tenths: 150 gives 1000 ×
    // 150 / 1000 = 150 records.
    s.tdelay.mode = 150;
    dravonel_build_settings_block(s, in, b);
    EXPECT_EQ(le32(b + 64), 50u);
    EXPECT_EQ(le32(b + 68), 150u);
    EXPECT_EQ(b[57], 4);
    s.tdelay.mode = ddelay_time;
    s.tdelay.time = 5100;
    dravonel_build_settings_block(s, in, b);
    // 5100 / 10 = 510 and 510 / 51 = 10.
    EXPECT_EQ(le32(b + 68), 10u);

    // TSYNC: care bit cleared for the channel, levels and edges by kind.
    dravonel_tsync_set(s, {{3, dlevel_rising}, {130, dlevel_falling}, {3, dlevel_low}}, false);
    // Channel 3 is given twice but takes one entry. The edge bit checked below shows that its
    // first level, RISING, is the one kept.
    ASSERT_EQ(s.tsync.size(), 2u);
    dravonel_build_settings_block(s, in, b);
    // Single rate: the image starts with bytes 32-33, then 0-31.
    EXPECT_EQ(b[76 + 2] & 0x08, 0);               // care of channel 3 cleared
    EXPECT_EQ(b[112 + 2] & 0x08, 0x08);           // RISING is a level bit
    EXPECT_EQ(b[148 + 2] & 0x08, 0x08);           // and an edge bit
    // Channel 130 is byte 16, bit 2 (130 = 16 × 8 + 2). The 2 in the index skips bytes 32-33 at
    // the front of the image.
    EXPECT_EQ(b[148 + 2 + 16] & 0x04, 0x04);      // channel 130 FALLING: edge only
    EXPECT_EQ(b[112 + 2 + 16] & 0x04, 0);
    EXPECT_EQ(b[3], 1 | 2 | 4);
    EXPECT_EQ(b[28], 1);
    // ~2 is the int -3; the cast turns it into 0xFD, which a byte can equal.
    EXPECT_EQ(b[30], uint8_t(~2));
    // Double rate: byte 32, the fill byte, bytes 0-15, sixteen fill bytes.
    dravonel_set_abcdef_mode(s, dsm_500mhz);
    dravonel_build_settings_block(s, in, b);
    EXPECT_EQ(b[0], 1);
    EXPECT_EQ(b[76 + 1], 0xFF);
    // Offset 18 held byte 16, channel 130's, at single rate. Here it is the first of the sixteen
    // fill bytes: 1 + 1 + 16 = 18.
    EXPECT_EQ(b[76 + 18], 0xFF);
    EXPECT_EQ(b[112 + 18], 0);
    // Clock routing of FIXED500MHZ with PROGRAM.
    dravonel_set_abcdef_mode(s, dsm_fixed500mhz);
    dravonel_tselect(s, dts_program, true);
    dravonel_build_settings_block(s, in, b);
    EXPECT_EQ(b[36], 9 | 7);
    EXPECT_EQ(b[37], 9 | 4);
}

TEST(dravonel_hw, StatusRoundTripAndPllWord) {
    dravonel_status st;
    st.state = 3;
    st.write_position = 0x123456;
    st.stopped = true;
    st.trigger_field = 0x123456789Au;
    st.end_time = int64_t(0x0000AABBCCDDll) * 1280;
    // All 45 bits are ones, so a lost bit would change the value read back.
    st.counters[1] = (uint64_t(1) << 45) - 1;
    std::vector<uint8_t> f(260, 0);
    dravonel_put_status(f.data(), st);
    // The OR leaves the lower five bits of this byte as dravonel_put_status wrote them.
    f[192 + 8 + 6] |= 0xE0;  // bits above 45 are dropped
    const dravonel_status r = dravonel_parse_status(f.data(), f.size(), false);
    EXPECT_EQ(r.state, 3);
    EXPECT_EQ(r.write_position, 0x123456u);
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.trigger_field, 0x123456789Au);
    EXPECT_EQ(r.end_time, st.end_time);
    EXPECT_EQ(r.counters[1], (uint64_t(1) << 45) - 1);
    // The stored state is still 3; this byte alone makes the parser report 2.
    f[146] = 1;
    EXPECT_EQ(dravonel_parse_status(f.data(), f.size(), false).state, 2);

    // Each nibble counts up to 11 steps, and a full 12 is written as 0xF. The top nibble counts
    // down to step 12 (step 1 is 12 - 1 = 0xB), the low one up from there (23 - 12 = 0xB), then
    // the middle one from 24 (35 - 24 = 0xB).
    EXPECT_EQ(dravonel_delay_code(0), 0xF00);
    EXPECT_EQ(dravonel_delay_code(1), 0xB00);
    EXPECT_EQ(dravonel_delay_code(11), 0x100);
    EXPECT_EQ(dravonel_delay_code(12), 0x000);
    EXPECT_EQ(dravonel_delay_code(23), 0x00B);
    EXPECT_EQ(dravonel_delay_code(24), 0x00F);
    EXPECT_EQ(dravonel_delay_code(35), 0x0BF);
    EXPECT_EQ(dravonel_delay_code(36), 0x0FF);
    uint8_t bits[290];
    uint16_t params[2];
    dravonel_pll_word(0, 10, true, bits, params);  // 0xF00, low band
    EXPECT_EQ(params[0], 17);
    EXPECT_EQ(params[1], 5);
    // One array element holds one bit, lowest first; 15 is the top nibble of 0xF00.
    EXPECT_EQ(bits[44] + 2 * bits[45] + 4 * bits[46] + 8 * bits[47], 15);
    EXPECT_EQ(bits[91], 1);
    int v = 0;
    for (int k = 0; k < 9; ++k) v |= bits[24 + k] << k;
    // 50 is binary 110010, so elements 25, 28 and 29 are the ones set.
    EXPECT_EQ(v, 50);
    EXPECT_EQ(dravonel_clock_mhz(0x7FFF, 1, 0, false), 0);
    EXPECT_EQ(dravonel_clock_mhz(0x4000, 1, 0, false), 125);
    EXPECT_EQ(dravonel_clock_mhz(0x4000, 1 | 4, 0, false), 0);
    EXPECT_EQ(dravonel_clock_mhz(0x80, 1, 0, true), 0);
}

TEST(dravonel_file, SaveLoadRoundTripAndBadFiles) {
    dravonel_file_header h;
    h.trigger_time = 123456789;
    h.last = 599;
    h.reference = 7;
    std::vector<dravonel_sample> recs(600);
    for (size_t k = 0; k < recs.size(); ++k) {
        recs[k].time = int64_t(k) * 1280;
        recs[k].channels[0] = uint8_t(k);
        // The low byte repeats every 256 records; this high byte tells such records apart, as 0
        // from 512.
        recs[k].channels[31] = uint8_t(k >> 8);
        recs[k].extra = uint16_t(0x100 + k);
        recs[k].event = uint8_t(k * 3);
    }
    std::vector<uint8_t> bytes = dravonel_file_build(h, recs, {"I.RESET", "I.SIZE 600."});
    dravonel_loaded_file f;
    ASSERT_EQ(dravonel_file_take(f, bytes), "");
    EXPECT_EQ(f.first, 0);
    EXPECT_EQ(f.header.trigger_time, 123456789);
    EXPECT_EQ(f.header.reference, 7);
    dravonel_sample s;
    for (int32_t r : {0, 511, 512, 599}) {
        ASSERT_TRUE(dravonel_file_read(f, r, s));
        EXPECT_EQ(s.time, recs[size_t(r)].time);
        EXPECT_EQ(s.channels[0], recs[size_t(r)].channels[0]);
        EXPECT_EQ(s.channels[31], recs[size_t(r)].channels[31]);
        EXPECT_EQ(s.extra, recs[size_t(r)].extra);
        EXPECT_EQ(s.event, recs[size_t(r)].event);
        EXPECT_EQ(s.format, dravonel_file_format_single);
    }
    // Four reads cost two block loads: 0 and 511 share one block, 512 and 599 the next.
    EXPECT_EQ(f.block_reads, 2u);
    // Outside the range: an all-zero record.
    EXPECT_FALSE(dravonel_file_read(f, 600, s));
    // s still held record 599 with time 766,720, so the failed read itself must have cleared it.
    EXPECT_EQ(s.time, 0);
    EXPECT_EQ(dravonel_file_settings_lines(f), (std::vector<std::string>{"I.RESET", "I.SIZE 600."}));

    // Another magic, a short file, a count the bytes do not hold.
    std::vector<uint8_t> other = bytes;
    other[8] = 'X';
    EXPECT_EQ(dravonel_file_take(f, other), "#ana_invmagic");
    // A failed take also drops the file loaded before it.
    EXPECT_FALSE(f.loaded);
    EXPECT_EQ(dravonel_file_take(f, std::vector<uint8_t>(bytes.begin(), bytes.begin() + 40)), "#ana_invformat");
    // Keeps the 80 bytes ahead of the records and ten records of 43 bytes, while the header's last
    // index of 599 calls for 600.
    std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + 80 + 43 * 10);
    EXPECT_EQ(dravonel_file_take(f, cut), "#ana_invformat");
    std::vector<uint8_t> rate = bytes;
    rate[55] = 1;  // double rate with 43-byte records
    EXPECT_EQ(dravonel_file_take(f, rate), "#ana_invformat");
}

TEST(dravonel_focus, MarksAndAutofocusOrder) {
    dravonel_focus f;
    // Channel 0 low only at 10-12; channel 1 low at 0-2 and 5-6.
    for (int n = 0; n < 37; ++n) {
        uint8_t ch[32] = {};
        const bool c0_low = n >= 10 && n <= 12;
        const bool c1_low = n <= 2 || (n >= 5 && n <= 6);
        // A set bit means high: bit 0 is channel 0, bit 1 is channel 1.
        ch[0] = uint8_t((c0_low ? 0 : 1) | (c1_low ? 0 : 2));
        dravonel_focus_store_row(f, n, ch, 0);
    }
    const int m = dravonel_focus_margin(250);
    EXPECT_EQ(m, 4);
    // Marking spreads each low towards lower rows by the margin: channel 0's low at 10-12 grows to
    // 6-12. Channel 1's 5-6 grows to 1-6 and joins 0-2.
    dravonel_focus_mark(f, m);
    for (int n = 0; n < 37; ++n) {
        EXPECT_EQ(f.level[n][0] & 1, (n >= 6 && n <= 12) ? 0 : 1) << n;
        EXPECT_EQ((f.level[n][0] >> 1) & 1, (n <= 6) ? 0 : 1) << n;
    }
    const std::vector<int> o = dravonel_autofocus_order();
    ASSERT_EQ(o.size(), 37u);
    // The order fans out from row 12: even index i gives 12 + i/2, odd i gives 12 - (i - 1)/2, so
    // index 22 is row 23 and index 23 is row 1. Row 12 comes twice.
    EXPECT_EQ((std::vector<int>(o.begin(), o.begin() + 6)), (std::vector<int>{12, 12, 13, 11, 14, 10}));
    EXPECT_EQ(o[22], 23);
    EXPECT_EQ(o[23], 1);
    EXPECT_EQ(o[24], 24);
    EXPECT_EQ(dravonel_sample_text(dravonel_sample_ps(12)), "+0.000");
    // Rows are 250 ps apart with row 12 as zero: (24 - 12) × 250 = 3000 ps, printed in
    // nanoseconds.
    EXPECT_EQ(dravonel_sample_text(dravonel_sample_ps(24)), "+3.000");
    EXPECT_EQ(dravonel_sample_text(dravonel_sample_ps(0)), "-3.000");
}

}  // namespace
}  // namespace ksx::test

namespace ksx::test {
namespace {

TEST(dravonel_hw, ChannelNamesAndCounterNumbers) {
    struct row {
        const char* name;
        std::vector<int32_t> channels;
    };
    // The "k." prefix is optional and case does not matter. A channel is group × 16 + number, with
    // J as group 8 and O as 13; a clock is 256 + group, so CLKK is 265.
    for (const row& r : {row{"k.A5", {5}}, row{"a5", {5}}, row{"J0", {128}}, row{"O15", {13 * 16 + 15}},
                         row{"CLKB", {257}}, row{"k.CLKK", {256 + 9}}, row{"BUSA", {dravonel_channel_busa}}}) {
        std::vector<int32_t> got;
        ASSERT_TRUE(dravonel_parse_channels(r.name, got)) << r.name;
        EXPECT_EQ(got, r.channels) << r.name;
    }
    std::vector<int32_t> group;
    // A bare group letter stands for its sixteen channels.
    ASSERT_TRUE(dravonel_parse_channels("B", group));
    ASSERT_EQ(group.size(), 16u);
    EXPECT_EQ(group.front(), 16);
    EXPECT_EQ(group.back(), 31);
    for (const char* bad : {"G1", "A16", "A123", "", "k.", "CLKG", "Q"}) {
        std::vector<int32_t> got;
        EXPECT_FALSE(dravonel_parse_channels(bad, got)) << bad;
    }
    EXPECT_EQ(dravonel_level_keyword("r"), dlevel_rising);
    EXPECT_EQ(dravonel_level_keyword("FALLING"), dlevel_falling);
    EXPECT_EQ(dravonel_level_keyword("HI"), -1);
    // Counter channel numbers of the three code ranges.
    EXPECT_EQ(dravonel_counter_hw_number(0x20000), 0x1000);
    // 0x100250 - 0xFFFF1 = 0x25F; clearing the low byte and adding 5 gives 0x205.
    EXPECT_EQ(dravonel_counter_hw_number(0x10000 + 0x25), uint16_t(((0x10025 * 16 - 0xFFFF1) & ~0xFF) + 5));
    // 0x1010100 - 0x100FFF0 = 0x110.
    EXPECT_EQ(dravonel_counter_hw_number(0x10101), uint16_t(0x10101 * 256 - 0x100FFF0));
}

}  // namespace
}  // namespace ksx::test
