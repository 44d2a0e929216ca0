// The DORVAK unit over its stand-in probe: the configuration block the
// probe receives (delays, width, trigger enable, counted line), the TSYNC
// list, the argument limits, record numbering by buffer mode and memory
// full, records beyond the capacity, the stand-in's trigger and stop, the
// AutoTEST hooks, the STOre lines, and the recording file (round trip,
// gzip through the outside tool, damaged files).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "trace/dorvak/dorvak.h"
#include "trace/dorvak/dorvak_sim.h"

namespace ksx::test {
namespace {

constexpr int64_t key(int line) { return dorvak_key_first + line; }

struct unit {
    dorvak_sim_probe sim;
    dorvak_state d;
    std::vector<std::string> notices;
    unit() {
        sim.capacity = 4096;
        // The same start as the member now below. The snapshot taken on arming therefore carries
        // time 1000 and the first fed sample 1100.
        sim.now = 1000;
        dorvak_state_init(d);
        d.probe = {this, [](void* c, link_request& r, uint32_t send, uint32_t answer) {
                       unit& u = *static_cast<unit*>(c);
                       if (link_request_code(r) == dkr_control) dorvak_sim_set_host(u.sim, u.d.trigger.tsync, u.d.size);
                       return dorvak_sim_request(u.sim, r, send, answer);
                   }};
        d.services.context = this;
        d.services.channel_name = [](void*, int64_t k) -> std::string {
            const int64_t line = k - dorvak_key_first;
            if (line == 16) return "dk.CLK";
            char b[16];
            std::snprintf(b, sizeof b, "dk.%02d", int(line));
            return b;
        };
        d.services.notice = [](void* c, const char* t) { static_cast<unit*>(c)->notices.push_back(t); };
        // Comes last because enabling already sends the configuration block, which needs the probe
        // callback in place.
        dorvak_enable(d);
    }
    // Levels over time: one sample per entry, 100 ticks apart.
    void feed(const std::vector<uint32_t>& levels) {
        // The clock advances before the sample is taken and keeps running over several calls: in a
        // fresh unit the fourth level is stamped 1000 + 4 x 100 = 1400.
        for (uint32_t v : levels) {
            now += 100;
            dorvak_sim_sample(sim, v, now);
        }
    }
    int64_t now = 1000;
};

TEST(Dorvak, EnableLeavesTheUnitDisabledWithTheDefaultsSent) {
    unit u;
    EXPECT_EQ(u.d.state, dks_disable);
    EXPECT_EQ(u.d.size, dorvak_capacity);
    // The block has arrived without any explicit apply call, which shows that dorvak_enable sends
    // it.
    ASSERT_EQ(u.sim.config.size(), dorvak_config_size);
    // DEFAULT delays: SIZE / 20 with SIZE = 1,048,576 (low 16 bits of SIZE: 0).
    EXPECT_EQ(get_u32le(&u.sim.config[32]), dorvak_capacity / 20);
    EXPECT_EQ(get_u16le(&u.sim.config[4]), 0);
    // No line is counted yet. Once one is, byte 22 holds its number, as the next test shows with
    // 5.
    EXPECT_EQ(u.sim.config[22], 0xFF);
    EXPECT_EQ(u.sim.config[28], 0);  // TSYNC on but the list empty
    // The state the commands leave on the stand-in: off.
    EXPECT_FALSE(u.sim.recording);
}

TEST(Dorvak, ConfigurationBlockCarriesDelaysWidthAndTriggerEnable) {
    unit u;
    u.d.size = 1000;
    struct row {
        int32_t setting;
        int64_t time;
        uint32_t records;
    } rows[] = {
        {dorvak_delay_default, 0, 1000 / 20},  // (SIZE x 64 / 20) / 64
        {500, 0, 500},                         // 50.0 %: p x SIZE / 1000
        {1000, 0, 1000},
        {dorvak_delay_time, 12'800, 20},       // 1 us: (12,800 / 10) / 64
    };
    // Delay and pre-delay get the same setting and must give the same record count, the first at
    // offset 32 and the second at offset 36.
    for (const row& r : rows) {
        u.d.trigger.delay = r.setting;
        u.d.trigger.delay_time = r.time;
        u.d.trigger.pre_delay = r.setting;
        u.d.trigger.pre_delay_time = r.time;
        // Values written straight into the trigger fields reach the probe only with this call;
        // dorvak_tselect_set further down sends the block by itself.
        dorvak_apply_config(u.d);
        EXPECT_EQ(get_u32le(&u.sim.config[32]), r.records) << r.setting;
        EXPECT_EQ(get_u32le(&u.sim.config[36]), r.records) << r.setting;
    }
    u.d.trigger.width = 12'800;  // 1 us = 200 samples of 5 ns
    // A value with the top bit set shows that the count passes through as 32 unsigned bits.
    u.d.trigger.count = 0xDEADBEEF;
    u.d.buffer_mode = dkm_stack;
    u.d.trigger.tout_bus_a = true;
    dorvak_apply_config(u.d);
    EXPECT_EQ(get_u16le(&u.sim.config[72]), 200);
    EXPECT_EQ(get_u32le(&u.sim.config[10]), 0xDEADBEEFu);
    EXPECT_EQ(get_u16le(&u.sim.config[4]), 1000);
    EXPECT_EQ(u.sim.config[26], 1);
    EXPECT_EQ(u.sim.config[31], 1);
    // TSYNC is selected but its list is empty, so there is nothing to trigger on and the enable
    // byte stays 0.
    EXPECT_EQ(u.sim.config[28], 0);
    dorvak_tselect_set(u.d, 1, true);  // BusA alone enables the trigger
    EXPECT_EQ(u.sim.config[28], 1);
    u.d.trigger.counted = key(5);
    // Besides bytes 20 and 22 this refreshes counted_text, the channel's name for display.
    dorvak_apply_config(u.d);
    EXPECT_EQ(u.sim.config[20], 1);
    EXPECT_EQ(u.sim.config[22], 5);
    EXPECT_EQ(u.d.counted_text, "dk.05");
    // Every reserved byte stays zero.
    for (size_t i : {0u, 1u, 2u, 3u, 6u, 9u, 14u, 19u, 21u, 23u, 25u, 27u, 29u, 30u, 40u, 71u, 74u, 256u})
        EXPECT_EQ(u.sim.config[i], 0) << i;
}

TEST(Dorvak, ArgumentLimits) {
    // A check returns null for an accepted value and a message key otherwise. 5 us is 64,000 ticks
    // or 1,000 samples and passes; 6 us is 1,200 samples and does not.
    EXPECT_EQ(dorvak_width_check(12'800 * 5), nullptr);
    EXPECT_STREQ(dorvak_width_check(12'800 * 6), "##cbf_valtoolarge");
    EXPECT_STREQ(dorvak_width_check(-1), "##cbf_valtoosmall");
    // The low 32 bits of this value are zero, so a check that narrowed it to 32 bits first would
    // take it for a width of 0 and accept it.
    EXPECT_STREQ(dorvak_width_check(int64_t(1) << 32), "##cbf_valtoolarge");
    EXPECT_STREQ(dorvak_size_check(0), "##cbf_valtoosmall");
    EXPECT_EQ(dorvak_size_check(dorvak_capacity), nullptr);
    EXPECT_STREQ(dorvak_size_check(dorvak_capacity + 1), "##cbf_valtoolarge");
    // The limit is INT32_MAX steps of 1,280 ticks (100 ns). The product needs 64 bits, hence the
    // cast before multiplying.
    EXPECT_EQ(dorvak_delay_check(int64_t(INT32_MAX) * 1280), nullptr);
    EXPECT_STREQ(dorvak_delay_check((int64_t(INT32_MAX) + 1) * 1280), "##cbf_valtoolarge");
}

TEST(Dorvak, TsyncKeepsTheLastEntryOfAKeyAndSimpleResetsTheTiming) {
    unit u;
    u.d.trigger.width = 100;
    u.d.trigger.count = 3;
    u.d.trigger.delay = 300;
    // Program on and TSYNC off are the opposite of what setting a list must leave, so both flags
    // have to change for the checks below to pass.
    u.d.trigger.ts_program = true;
    u.d.trigger.ts_tsync = false;
    // Keys 3, 1, 3 become the two entries 1 and 3, with LOW for key 3 from its last mention. The
    // final argument false is the SELECT form, true the SIMPLE form.
    dorvak_tsync_set(u.d, {{key(3), dkl_high}, {key(1), dkl_low}, {key(3), dkl_low}}, false);
    ASSERT_EQ(u.d.trigger.tsync.size(), 2u);
    EXPECT_EQ(u.d.trigger.tsync[0].key, key(1));
    EXPECT_EQ(u.d.trigger.tsync[1].key, key(3));
    EXPECT_EQ(u.d.trigger.tsync[1].level, dkl_low);
    EXPECT_TRUE(u.d.trigger.ts_tsync);
    EXPECT_FALSE(u.d.trigger.ts_program);
    EXPECT_EQ(u.d.trigger.width, 100);  // SELECT leaves the timing
    EXPECT_EQ(u.d.selected_text, "dk.01 LOW ,dk.03 LOW ");
    // A channel in the list is left out of the available text, so no channel is offered twice.
    EXPECT_EQ(u.d.available_text.find("dk.03"), std::string::npos);
    EXPECT_NE(u.d.available_text.find("dk.04"), std::string::npos);
    EXPECT_EQ(u.sim.config[28], 1);
    EXPECT_EQ(dorvak_channel_level(u.d, key(3), false), dkl_low);
    EXPECT_EQ(dorvak_channel_level(u.d, key(3), true), dkl_none);
    EXPECT_EQ(dorvak_channel_level(u.d, key(9), false), dkl_none);

    u.d.trigger.ts_bus_a = true;
    // SIMPLE replaces the list, turns BusA off and puts width, count and delay back to their
    // defaults. A delay meant to go with it must be set after this call.
    dorvak_tsync_set(u.d, {{key(0), dkl_rising}}, true);
    EXPECT_EQ(u.d.trigger.width, 0);
    EXPECT_EQ(u.d.trigger.count, 0u);
    EXPECT_EQ(u.d.trigger.delay, dorvak_delay_default);
    EXPECT_FALSE(u.d.trigger.ts_bus_a);
    EXPECT_EQ(dorvak_trigger_command(u.d, key(0), dkl_rising), "DK.TSYNC.SIMPLE dk.00 RISING");
    // 7 is not a level, so the command is left without a channel or level.
    EXPECT_EQ(dorvak_trigger_command(u.d, key(0), 7), "DK.TSYNC.SIMPLE ");
    EXPECT_EQ(dorvak_count_command(u.d, key(16)), "DK.CSEL dk.CLK");

    // More than 17 keys: the list holds the first 17.
    std::vector<dorvak_tsync_entry> many;
    // The first 17 entries are key(0) to key(16). Entries 17 to 19 are key(0) to key(2) plus 100,
    // so all 20 keys differ and it is the length limit, not the removal of duplicates, that cuts
    // the list.
    for (int i = 0; i < 20; ++i) many.push_back({key(i % 17) + (i >= 17 ? 100 : 0), dkl_high});
    dorvak_tsync_set(u.d, many, false);
    EXPECT_EQ(u.d.trigger.tsync.size(), 17u);
    dorvak_tsync_set(u.d, {}, false);
    EXPECT_TRUE(u.d.trigger.tsync.empty());
}

TEST(Dorvak, TselectProgramTurnsTheOthersOff) {
    unit u;
    // The index picks the source: 0 is TSYNC, 1 is BusA, 2 is Program. TSYNC and BusA are both on
    // when Program is selected, so both have to go off.
    dorvak_tselect_set(u.d, 1, true);
    dorvak_tselect_set(u.d, 2, true);
    EXPECT_FALSE(u.d.trigger.ts_tsync);
    EXPECT_FALSE(u.d.trigger.ts_bus_a);
    dorvak_tselect_set(u.d, 1, true);  // BusA leaves Program as it is
    EXPECT_TRUE(u.d.trigger.ts_program);
    dorvak_tselect_set(u.d, 0, true);
    EXPECT_FALSE(u.d.trigger.ts_program);
}

TEST(Dorvak, RecordNumberingFollowsTheBufferMode) {
    for (uint8_t mode : {uint8_t(dkm_fifo), uint8_t(dkm_stack)}) {
        unit u;
        u.d.buffer_mode = mode;
        dorvak_apply_config(u.d);
        dorvak_off(u.d);
        // Arming stores the present levels as a record of its own, so the four samples fed next
        // make five records.
        dorvak_arm(u.d);
        u.feed({1, 2, 3, 0x10004});
        // While recording the views cannot read; the range ends at -1.
        EXPECT_EQ(dorvak_state_callback(u.d.live, nullptr), tss_not_readable);
        EXPECT_EQ(u.d.first, -5);
        EXPECT_EQ(u.d.last, -1);
        dorvak_off(u.d);
        // Stopping makes the range readable, and the new numbering is reported once; the next call
        // finds nothing changed.
        EXPECT_EQ(dorvak_state_callback(u.d.live, nullptr), tss_renumbered);
        EXPECT_EQ(dorvak_state_callback(u.d.live, nullptr), tss_unchanged);
        // FIFO numbers back from the newest record at -1, Stack numbers forward from the oldest at
        // 1. The same five records are -5 to -1 or 1 to 5.
        if (mode == dkm_fifo) {
            EXPECT_EQ(u.d.first, -5);
            EXPECT_EQ(u.d.last, -1);
        } else {
            EXPECT_EQ(u.d.first, 1);
            EXPECT_EQ(u.d.last, 5);
        }
        trace_record r;
        // The last record is the level 0x10004: bits 0 to 7 go to data[0] and bit 16, the clock,
        // to data[2].
        dorvak_read_record(u.d.live, u.d.last, r, trf_all);
        EXPECT_EQ(r.data[0], 4);
        EXPECT_EQ(r.data[2], 1);  // the clock
        EXPECT_EQ(r.signals[34] & 1, 1);
        EXPECT_EQ(r.time, 1400);
        EXPECT_EQ(r.format, dorvak_format_live);
        // The first record is the snapshot from arming, so the first fed level is one further on.
        dorvak_read_record(u.d.live, u.d.first + 1, r, trf_all);
        EXPECT_EQ(r.data[0], 1);
        // Times count from the newest record in FIFO mode (1400) and from the snapshot in Stack
        // mode (1000).
        EXPECT_EQ(u.d.live.zero_time, mode == dkm_fifo ? 1400 : 1000);
    }
}

TEST(Dorvak, FullFifoCountsSizeAndReadsBeyondTheCapacityLeaveTheData) {
    unit u;
    u.d.size = 6;
    dorvak_apply_config(u.d);
    dorvak_off(u.d);
    dorvak_arm(u.d);
    // With the snapshot this makes 13 records for a memory of 6, so only the levels 7 to 12
    // remain.
    u.feed({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    dorvak_off(u.d);
    // Called for its effect: it brings first and last up to date after the stop.
    dorvak_state_callback(u.d.live, nullptr);
    EXPECT_EQ(u.d.first, -6);  // the memory is full: the count is SIZE
    trace_record r;
    // Marker values: the read below must leave the data byte alone but clear the cycle and fill in
    // status, class and format.
    r.data[0] = 0xAB;
    r.cycle = 0x55;
    dorvak_read_record(u.d.live, u.d.first + int32_t(dorvak_capacity), r, trf_all);
    EXPECT_EQ(r.data[0], 0xAB);
    EXPECT_EQ(r.status, trs_valid);
    EXPECT_EQ(r.record_class, dorvak_record_class);
    EXPECT_EQ(r.format, dorvak_format_live);
    EXPECT_EQ(r.cycle, 0u);
    // The newest six records, oldest first; one block request serves them.
    for (int32_t n = u.d.first; n <= u.d.last; ++n) {
        dorvak_read_record(u.d.live, n, r, trf_all);
        // Record -6 holds 12 - 6 + 1 = 7 and record -1 holds 12.
        EXPECT_EQ(r.data[0], 12 + n + 1) << n;
    }
    EXPECT_EQ(u.d.block_loads, 1u);
}

TEST(Dorvak, StandInTriggersOnThePatternAndStopsAfterTheDelay) {
    unit u;
    u.d.size = 1000;
    dorvak_tsync_set(u.d, {{key(2), dkl_rising}}, true);
    // Set after dorvak_tsync_set, whose SIMPLE form would put the delay back to its default.
    u.d.trigger.delay = 3;  // 0.3 % of 1,000: 3 records
    dorvak_apply_config(u.d);
    dorvak_off(u.d);
    dorvak_arm(u.d);
    u.feed({0, 1, 0, 4, 5, 0, 1, 2, 3, 4});
    EXPECT_EQ(u.sim.trigger_count, 1u);
    uint32_t count = 0;
    bool full = false;
    EXPECT_EQ(dorvak_status(u.d, &count, &full), dks_break);
    EXPECT_EQ(u.d.state, dks_break);  // taken from the status answer
    // Arm snapshot, 0->1, 1->0, the trigger record 4, then three more.
    EXPECT_EQ(count, 7u);
    EXPECT_FALSE(dorvak_sim_matches({{key(2), dkl_rising}}, 4, 4));
    EXPECT_TRUE(dorvak_sim_matches({{key(2), dkl_falling}, {key(0), dkl_high}}, 4, 1));
    EXPECT_FALSE(dorvak_sim_matches({}, 0, 4));
}

TEST(Dorvak, StatusUpdateAndAutoTest) {
    unit u;
    dorvak_off(u.d);
    dorvak_arm(u.d);
    // The state travels in the upper four bits of the status byte.
    dorvak_status_update(u.d, uint8_t(dks_trigger << 4));
    dorvak_status_update(u.d, uint8_t(dks_break << 4));
    dorvak_status_update(u.d, uint8_t(dks_arm << 4));  // not recording any more: ignored
    EXPECT_EQ(u.notices, (std::vector<std::string>{"dorvak triggered", "dorvak stopped"}));
    EXPECT_EQ(u.d.state, dks_break);

    // 1 is AutoTEST on, 2 is on but held by a view. Only the value 1 lets a poll re-arm after a
    // break.
    u.d.auto_test = 1;
    dorvak_poll_state(u.d, true);  // a view redraws: no re-arm
    EXPECT_EQ(u.d.state, dks_break);
    dorvak_poll_state(u.d, false);
    EXPECT_EQ(u.d.state, dks_arm);
    // Holding also stops the recording, so the view can read stable records; releasing restores
    // the mode but does not arm by itself.
    dorvak_view_hold(u.d);
    EXPECT_EQ(u.d.state, dks_off);
    EXPECT_EQ(u.d.auto_test, 2);
    dorvak_poll_state(u.d, false);  // held
    EXPECT_EQ(u.d.state, dks_off);
    dorvak_view_release(u.d);
    EXPECT_EQ(u.d.auto_test, 1);

    u.d.auto_arm = 1;
    dorvak_after_go(u.d);
    EXPECT_EQ(u.d.state, dks_arm);
    dorvak_after_stop(u.d);
    EXPECT_EQ(u.d.state, dks_off);
}

TEST(Dorvak, CurrentLevelsOnlyWhileStopped) {
    unit u;
    u.feed({0x1A5A5});
    dorvak_off(u.d);
    trace_record r;
    ASSERT_EQ(dorvak_read_current_sample(u.d, r), 1);
    EXPECT_EQ(r.data[0], 0xA5);
    EXPECT_EQ(r.data[1], 0xA5);
    EXPECT_EQ(r.data[2], 1);
    EXPECT_EQ(r.format, dorvak_format_levels);
    // Levels read this way belong to no record and carry no time stamp.
    EXPECT_FALSE(trace_time_valid(r.time));
    dorvak_arm(u.d);
    trace_record other;
    // A marker that shows a refused read leaves the caller's record untouched.
    other.data[0] = 0x77;
    EXPECT_EQ(dorvak_read_current_sample(u.d, other), 0);
    EXPECT_EQ(other.data[0], 0x77);
}

TEST(Dorvak, StoreLines) {
    unit u;
    u.d.trigger.pre_delay = 250;
    u.d.trigger.delay = dorvak_delay_time;
    u.d.trigger.delay_time = 12'800;
    // The SELECT form, because SIMPLE would wipe the delay settings made just above.
    dorvak_tsync_set(u.d, {{key(3), dkl_falling}, {key(16), dkl_high}}, false);
    const std::vector<std::string> l = dorvak_store_lines(u.d);
    const std::vector<std::string> want = {"DK.RESET",
                                           "DK.MODE FIFO",
                                           "DK.AUTOTEST OFF",
                                           "DK.AUTOARM ON",
                                           "DK.AUTOINIT OFF",
                                           "DK.SIZE 1048576.",
                                           "",
                                           "DK.CSELECT  ",
                                           "DK.TPREDELAY 250%",
                                           "DK.TWIDTH    0.000  ",
                                           "DK.TCOUNT 0.",
                                           "DK.TDELAY    1.000us",
                                           "DK.TSYNC.SELECT dk.03 FALLING dk.CLK HIGH",
                                           "DK.TSELECT TSYNC ON",
                                           "DK.TSELECT BUSA OFF",
                                           "DK.TSELECT PROGRAM OFF",
                                           "DK.TOUT BUSA OFF",
                                           ""};
    EXPECT_EQ(l, want);
    // Initialised but never enabled, so there are no settings to store.
    dorvak_state absent;
    dorvak_state_init(absent);
    EXPECT_TRUE(dorvak_store_lines(absent).empty());
}

// Makes a four-record file image (snapshot plus three samples) and leaves the same records
// readable in the live source for comparison.
std::vector<uint8_t> recording(unit& u) {
    dorvak_off(u.d);
    dorvak_arm(u.d);
    // The levels differ in all three bytes, so bytes swapped or lost in the file would show.
    u.feed({0x100, 0x201, 0x10302});
    dorvak_off(u.d);
    // Needed before building: the range passed to dorvak_file_build is only current after this
    // call.
    dorvak_state_callback(u.d.live, nullptr);
    return dorvak_file_build(u.d.live, u.d.first, u.d.last);
}

TEST(Dorvak, FileRoundTrip) {
    unit u;
    const std::vector<uint8_t> b = recording(u);
    ASSERT_EQ(b.size(), dorvak_file_header_size + 4 * dorvak_file_record_size);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data()), 19), "kestrel dorvak data");
    EXPECT_EQ(b[30], 0x1A);
    dorvak_file_source& f = u.d.file;
    ASSERT_EQ(dorvak_file_take(f, b), nullptr);
    EXPECT_EQ(f.first, -4);
    EXPECT_EQ(f.last, -1);
    EXPECT_EQ(f.source.source_word, 0x2000000u);
    // Loading counts as a renumbering, so the first state query tells views to take over the new
    // range.
    EXPECT_EQ(dorvak_file_state(f.source, nullptr), tss_renumbered);
    for (int32_t n = -4; n <= -1; ++n) {
        trace_record live, file;
        dorvak_read_record(u.d.live, n, live, trf_all);
        dorvak_file_read_record(f.source, n, file, trf_all);
        EXPECT_EQ(file.time, live.time) << n;
        EXPECT_EQ(file.data[0], live.data[0]) << n;
        EXPECT_EQ(file.data[1], live.data[1]) << n;
        EXPECT_EQ(file.data[2], live.data[2]) << n;
        EXPECT_EQ(file.format, dorvak_format_file);
    }
    trace_record outside;
    outside.data[1] = 9;
    // Unlike the live source, which leaves the data alone outside its range, the file source
    // overwrites it with zeros.
    dorvak_file_read_record(f.source, 5, outside, trf_all);  // a zero file record
    EXPECT_EQ(outside.data[1], 0);
    EXPECT_EQ(outside.time, 0);
    dorvak_file_unload(f);
    EXPECT_EQ(dorvak_file_state(f.source, nullptr), tss_not_readable);
}

TEST(Dorvak, GzipFileFromTheOutsideToolIsAccepted) {
    unit u;
    const std::vector<uint8_t> b = recording(u);
    const std::string path = ::testing::TempDir() + "dorvak_gz.ad";
    {
        // The inner block closes the stream, so the whole file is on disk before gzip reads it.
        std::ofstream o(path, std::ios::binary);
        o.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
    }
    // -f overwrites a result left by an earlier run, and -n keeps the file name and time out of
    // the header. gzip removes the plain file, so only the .gz is left to delete.
    ASSERT_EQ(std::system(("gzip -f -n " + path).c_str()), 0);
    std::ifstream in(path + ".gz", std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration.
    std::vector<uint8_t> gz((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GE(gz.size(), 2u);
    // The first byte of the gzip signature, so the loader is really given compressed data.
    EXPECT_EQ(gz[0], 0x1F);
    ASSERT_EQ(dorvak_file_take(u.d.file, gz), nullptr);
    EXPECT_EQ(u.d.file.count, 4u);
    std::remove((path + ".gz").c_str());
}

TEST(Dorvak, DamagedFilesAreRefused) {
    unit u;
    const std::vector<uint8_t> good = recording(u);
    struct row {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* key;
    };
    std::vector<row> rows;
    // Each case starts again from the good image, so it carries one kind of damage only.
    std::vector<uint8_t> b = good;
    b[0] = 'K';
    rows.push_back({"magic", b, "#ana_invmagic"});
    // 20 bytes hold the whole text but not the complete magic field, so this still counts as a
    // wrong magic. The next case, with 60 bytes, passes that test and fails on the incomplete
    // header.
    rows.push_back({"short", std::vector<uint8_t>(good.begin(), good.begin() + 20), "#ana_invmagic"});
    rows.push_back({"header cut", std::vector<uint8_t>(good.begin(), good.begin() + 60), "#ana_invformat"});
    b = good;
    b.resize(b.size() - 1);
    rows.push_back({"records cut", b, "#ana_invformat"});
    b = good;
    b[56] = 10;
    rows.push_back({"record too short", b, "#ana_invformat"});
    b = good;
    // Multiplied by the record size this count would wrap in 32 bits, so a size comparison done
    // that way could let it through.
    put_u32le(&b[60], 0xFFFFFFFF);
    rows.push_back({"count beyond the file", b, "#ana_invformat"});
    b = good;
    put_u32le(&b[64], 0x80000000u);
    rows.push_back({"first below 32 bits", b, "#ana_invformat"});
    for (const row& r : rows) {
        EXPECT_STREQ(dorvak_file_take(u.d.file, r.bytes), r.key) << r.what;
        // One file source serves all cases, and a refusal must leave it unloaded.
        EXPECT_FALSE(u.d.file.loaded) << r.what;
    }
}

}  // namespace
}  // namespace ksx::test
