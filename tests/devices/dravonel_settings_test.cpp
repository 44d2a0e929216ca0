// The Dravonel probe's settings rules and STOre lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devices/dravonel/dravonel_settings.h"

namespace ksx::test {
namespace {

// Checks how the probe's settings constrain one another and how they are written out as text
// lines. The tests change a fresh settings or delay object through the setter functions, then look
// at the result and at fields the setter moved as a side effect. Setters that can refuse a number
// return a message key, empty when the value was taken. Widths and delays count 12,800 to the
// microsecond.
std::string name_of(int32_t channel) { return "c" + std::to_string(channel); }

TEST(dravonel_settings, GroupModeRules) {
    dravonel_settings s;
    // JKLMNO STATEPLL while ABCDEF is 250MHZ changes nothing.
    EXPECT_FALSE(dravonel_set_jklmno_mode(s, dsm_statepll));
    EXPECT_EQ(s.jklmno.mode, dsm_250mhz);
    dravonel_set_abcdef_mode(s, dsm_statepll);
    EXPECT_TRUE(dravonel_set_jklmno_mode(s, dsm_statepll));
    // ABCDEF from STATEPLL to 500MHZ moves JKLMNO from STATEPLL to 250MHZ.
    dravonel_set_abcdef_mode(s, dsm_500mhz);
    EXPECT_EQ(s.jklmno.mode, dsm_250mhz);
    // 500MHZ counts as double rate by itself, before the test touches the edge.
    EXPECT_TRUE(dravonel_double_rate(s));
    // STATE with a DDR edge turns the edge to rising; STATEPLL + DDR is double rate.
    dravonel_set_abcdef_mode(s, dsm_statepll);
    s.abcdef.edge = dedge_ddr;
    EXPECT_TRUE(dravonel_double_rate(s));
    dravonel_set_abcdef_mode(s, dsm_state);
    EXPECT_EQ(s.abcdef.edge, dedge_rising);
    EXPECT_FALSE(dravonel_double_rate(s));
}

TEST(dravonel_settings, SamplePointSizeAndWidthLimits) {
    struct row {
        int64_t millitick;
        const char* key;
        int index;
    };
    // Index 12 is no offset and 3200 is one step: -38400 / 3200 = -12 gives index 0, and 76800 /
    // 3200 = 24 gives 36. -40001 lies just over half a step below index 0 and is refused.
    for (const row& r : {row{0, "", 12}, row{-38400, "", 0}, row{-40001, "##cbf_valtoosmall", -1},
                         row{76800, "", 36}, row{76800 + 3200, "##cbf_valtoolarge", -1}, row{3200, "", 13}}) {
        int index = -1;
        EXPECT_EQ(dravonel_sample_index(r.millitick, &index), r.key) << r.millitick;
        EXPECT_EQ(index, r.index) << r.millitick;
    }
    // The way back, in steps of 250 ps: (0 - 12) * 250 = -3000.
    EXPECT_EQ(dravonel_sample_ps(12), 0);
    EXPECT_EQ(dravonel_sample_ps(0), -3000);
    dravonel_settings s;
    EXPECT_EQ(dravonel_set_size(s, 0), "##cbf_valtoosmall");
    EXPECT_EQ(dravonel_set_size(s, dravonel_max_records + 1), "##cbf_valtoolarge");
    dravonel_set_abcdef_mode(s, dsm_500mhz);  // counted in samples: twice as many
    // This size was refused before the mode change, so the limit depends on the mode at the time
    // of the call.
    EXPECT_EQ(dravonel_set_size(s, dravonel_max_records + 1), "");
    EXPECT_EQ(dravonel_set_twidth(s, 64001), "##cbf_valtoolarge");
    EXPECT_EQ(dravonel_set_twidth(s, -1), "##cbf_valtoosmall");
    EXPECT_EQ(dravonel_set_twidth(s, 64000), "");
}

TEST(dravonel_settings, DelayPercentDefaultAndTime) {
    dravonel_delay d;
    bool matched = false;
    EXPECT_TRUE(dravonel_delay_text("150%", d, &matched));
    EXPECT_TRUE(matched);
    EXPECT_EQ(d.mode, 150);
    EXPECT_FALSE(dravonel_delay_text("1001%", d, &matched));
    EXPECT_FALSE(dravonel_delay_text("1x%", d, &matched));
    // Neither refused text disturbs the 150 stored earlier.
    EXPECT_EQ(d.mode, 150);
    EXPECT_TRUE(dravonel_delay_text("default", d, &matched));
    EXPECT_EQ(d.mode, ddelay_default);
    EXPECT_TRUE(dravonel_delay_text("1.5us", d, &matched));
    EXPECT_FALSE(matched);  // a time: read by the caller
    // Second step for a time: the caller passes the value it read, here 12800 for 1 us, and mode
    // becomes ddelay_time.
    EXPECT_EQ(dravonel_delay_time(d, 12800), "");
    EXPECT_EQ(d.mode, ddelay_time);
    EXPECT_EQ(dravonel_delay_time(d, int64_t(0x80000000ll) * 1280), "##cbf_valtoolarge");
}

TEST(dravonel_settings, TsyncListAndTriggerSources) {
    dravonel_settings s;
    // PROGRAM and TSYNC exclude each other: this switches TSYNC off, and setting a TSYNC list
    // below switches PROGRAM off again.
    dravonel_tselect(s, dts_program, true);
    EXPECT_FALSE(s.ts_tsync);
    // A channel given twice keeps one entry; the list is sorted.
    dravonel_tsync_set(s, {{5, dlevel_high}, {2, dlevel_low}, {5, dlevel_rising}}, false);
    ASSERT_EQ(s.tsync.size(), 2u);
    EXPECT_EQ(s.tsync[0].channel, 2);
    EXPECT_EQ(s.tsync[1].channel, 5);
    EXPECT_TRUE(s.ts_tsync);
    EXPECT_FALSE(s.ts_program);
    s.tcount = 9;
    s.tdelay.mode = 10;
    // With true as the last argument the count and delay also return to their defaults; with false
    // they stay, as the count of 3 does in StoreLines.
    dravonel_tsync_set(s, {{1, dlevel_falling}}, true);
    EXPECT_EQ(s.tcount, 0u);
    EXPECT_EQ(s.tdelay.mode, ddelay_default);
    dravonel_tselect(s, dts_busa, true);
    dravonel_tselect(s, dts_tsync, true);
    // Unlike PROGRAM, BUSA stays on beside TSYNC.
    EXPECT_TRUE(s.ts_busa);
}

TEST(dravonel_settings, StoreLines) {
    dravonel_settings s;
    EXPECT_TRUE(dravonel_store_lines(s, name_of).empty());  // not set up
    // Lines appear once state is set; 0 is enough.
    s.state = 0;
    s.size = 1000;
    s.cselect = dravonel_channel_busa;
    s.tpredelay.mode = 150;
    s.twidth = 12800;
    s.tcount = 3;
    dravonel_tsync_set(s, {{7, dlevel_high}, {3, dlevel_falling}}, false);
    EXPECT_EQ(dravonel_store_lines(s, name_of),
              (std::vector<std::string>{"I.RESET", "I.MODE FIFO", "I.AUTOTEST OFF", "I.AUTOARM ON", "I.AUTOINIT OFF",
                                        "I.SIZE 1000.", "", "I.CSELECT BUSA", "I.TPREDELAY 150%", "I.TWIDTH 1.000us",
                                        "I.TCOUNT 3.", "I.TDELAY DEFAULT", "I.TSYNC.SELECT c3 FALLING c7 HIGH",
                                        "I.TSELECT TSYNC ON BUSA OFF PROGRAM OFF", "I.TOUT BUSA OFF", ""}));
}

}  // namespace
}  // namespace ksx::test
