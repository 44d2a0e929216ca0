// The PORT analyzer over a scripted probe: record numbering by buffer mode,
// trigger and 100 MHz mode, rate and SIZE limits, the state steps and the
// control codes they send, the status poll's notices, records of stored
// samples (100 MHz halves, Mux groups), the AutoArm/AutoTEST hooks, and the
// channel positions and configuration record the probe receives.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "trace/port/port.h"

namespace ksx::test {
namespace {

// Builds the value byte by byte, lowest byte first, so neither the host's byte order nor the
// alignment of p matters. Bytes 01 02 00 00 give 0x201.
uint32_t get32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
// The low word comes first, matching get32's byte order within each word.
uint64_t get64(const uint8_t* p) { return uint64_t(get32(p)) | uint64_t(get32(p + 4)) << 32; }

// Scripted probe: a test fills status and samples before calling the analyzer, then looks at what
// the service callbacks left in codes, last_config and notices. These pile up over calls, so tests
// clear codes before each step they check.
struct fake_probe {
    std::vector<int> codes;            // control codes in order
    std::vector<uint8_t> last_config;  // the last 216-byte request
    uint8_t status[port_status_size] = {};
    bool status_fails = false;
    std::vector<std::array<uint8_t, port_sample_size>> samples;  // 0 the newest
    int sample_reads = 0;
    std::vector<std::string> notices;
    uint32_t adjusted_rate = 0;  // the probe answers another RATE when not 0
};

// The callbacks capture nothing and find the probe through context. The probe must therefore stay
// at its address and live as long as the method that holds these services.
port_services services_of(fake_probe& p) {
    port_services s;
    s.context = &p;
    s.status = [](void* c, uint8_t a[port_status_size]) {
        auto& p = *static_cast<fake_probe*>(c);
        if (p.status_fails) return false;
        std::memcpy(a, p.status, port_status_size);
        return true;
    };
    // Every request carries its code in byte 16; only the length tells a configuration request
    // from a short one. The buffer is writable because the probe can answer in it.
    s.control = [](void* c, uint8_t* d, size_t n) {
        auto& p = *static_cast<fake_probe*>(c);
        p.codes.push_back(d[16]);
        if (n == port_config_size) {
            // Copied before the rate is overwritten, so last_config shows the request as the
            // analyzer sent it, not the probe's answer.
            p.last_config.assign(d, d + n);
            if (p.adjusted_rate)
                for (int i = 0; i < 4; ++i) d[20 + i] = uint8_t(p.adjusted_rate >> (8 * i));
        }
        return true;
    };
    s.read_sample = [](void* c, uint32_t i, uint8_t out[port_sample_size]) {
        auto& p = *static_cast<fake_probe*>(c);
        // Reads past the scripted samples succeed with zeros and are not counted, so sample_reads
        // tells only how many scripted samples were fetched.
        if (i >= p.samples.size()) {
            std::memset(out, 0, port_sample_size);
            return true;
        }
        ++p.sample_reads;
        std::memcpy(out, p.samples[i].data(), port_sample_size);
        return true;
    };
    s.notice = [](void* c, const char* t) { static_cast<fake_probe*>(c)->notices.push_back(t); };
    return s;
}

// Fills the status answer: count in bytes 0 to 3, state in byte 5, records after the trigger in
// bytes 40 to 43. Everything else is zeroed, so a test that needs byte 4 or the bytes from 8 on
// must set them after this call.
void set_status(fake_probe& p, uint32_t count, uint8_t state, uint32_t after_trigger) {
    std::memset(p.status, 0, sizeof p.status);
    for (int i = 0; i < 4; ++i) {
        p.status[i] = uint8_t(count >> (8 * i));
        p.status[40 + i] = uint8_t(after_trigger >> (8 * i));
    }
    p.status[5] = state;
}

// Packs a stored sample: lines in bytes 0 to 3, the second word in 4 to 7, time in 8 to 14 and
// flags in 15, all lowest byte first.
std::array<uint8_t, port_sample_size> sample(uint32_t lines, uint32_t word1, int64_t time, uint8_t flags = 0) {
    std::array<uint8_t, port_sample_size> s{};
    for (int i = 0; i < 4; ++i) {
        s[i] = uint8_t(lines >> (8 * i));
        s[4 + i] = uint8_t(word1 >> (8 * i));
    }
    // Time gets seven bytes, since the eighth holds the flags. A time of 5000 (0x1388) is stored
    // as 0x88, 0x13 and five zeros.
    for (int i = 0; i < 7; ++i) s[8 + i] = uint8_t(uint64_t(time) >> (8 * i));
    s[15] = flags;
    return s;
}

// Starts each test with a present probe in SLAVE. The services and present must be set before
// port_reset_defaults, which already sends a configuration; codes therefore holds one
// pcc_configure when a test body begins. probe is declared before m so that it outlives the method
// pointing to it.
struct port_fixture : ::testing::Test {
    fake_probe probe;
    port_method m;
    void SetUp() override {
        port_method_init(m);
        m.services = services_of(probe);
        m.present = true;
        port_reset_defaults(m);
    }
};

// With a trigger (0 < t < n) the numbers end at t and start at t - n + 1 in both buffer modes: n
// 100 and t 30 give -69 to 30, record 0 included. Without one, FIFO ends at -1 and Stack starts at
// 1. Fast mode doubles n and t first: 200 and 60 give -139 to 60.
TEST(port_numbering, BufferModeTriggerAndFastMode) {
    struct row {
        uint8_t mode;
        uint8_t fast;
        uint32_t n, t;
        int32_t first, last;
    };
    const row rows[] = {
        {pbm_fifo, 0, 100, 0, -100, -1},  {pbm_stack, 0, 100, 0, 1, 100}, {pbm_fifo, 0, 100, 30, -69, 30},
        {pbm_stack, 0, 100, 30, -69, 30}, {pbm_fifo, 1, 100, 0, -200, -1}, {pbm_stack, 1, 100, 0, 1, 200},
        {pbm_fifo, 1, 100, 30, -139, 60}, {pbm_fifo, 0, 30, 30, -30, -1},  // t not below n: no trigger
    };
    for (const row& r : rows) {
        port_method m;
        m.buffer_mode = r.mode;
        m.fast = r.fast;
        port_number_records(m, r.n, r.t);
        EXPECT_EQ(m.first, r.first) << int(r.mode) << ' ' << int(r.fast) << ' ' << r.n << ' ' << r.t;
        EXPECT_EQ(m.last, r.last) << int(r.mode) << ' ' << int(r.fast) << ' ' << r.n << ' ' << r.t;
    }
}

// Times are in units of 1/12,800 us, so a second is 12.8e9 units and rate and period divide into
// that: 12.8e9 / 256 = 50 MHz. A time or number that matches no supported rate gives 0, as 12,801
// and 3 MHz do.
TEST(port_settings, RatesAndSizeLimits) {
    EXPECT_EQ(port_rate_from_time(12'800), 1'000'000u);  // 1 us
    EXPECT_EQ(port_rate_from_time(256), 50'000'000u);    // 20 ns
    EXPECT_EQ(port_rate_from_time(0), 0u);
    EXPECT_EQ(port_rate_from_time(12'801), 0u);
    EXPECT_EQ(port_rate_from_number(3'000'000), 0u);
    EXPECT_EQ(port_rate_from_number(250'000), 250'000u);
    EXPECT_EQ(port_sample_period(50'000'000), 256);

    port_method m;
    EXPECT_STREQ(port_size_check(m, 0), "##cbf_valtoosmall");
    EXPECT_EQ(port_size_check(m, 65'535), nullptr);
    EXPECT_STREQ(port_size_check(m, 65'536), "##cbf_valtoolarge");
    m.fast = 1;  // SIZE counts trace records: twice the stored ones
    // One trace record is only half a stored sample, so the smallest size is refused here too. The
    // upper limit doubles from 65,535 to 131,070.
    EXPECT_STREQ(port_size_check(m, 1), "##cbf_valtoosmall");
    EXPECT_EQ(port_size_check(m, 131'070), nullptr);
    EXPECT_STREQ(port_size_check(m, 131'071), "##cbf_valtoolarge");

    EXPECT_EQ(port_width_check(64'000), nullptr);  // 5 us
    EXPECT_STREQ(port_width_check(65'280), "##cbf_valtoolarge");  // 5.1 us
    EXPECT_STREQ(port_width_check(-1), "##cbf_valtoosmall");
    // The longest delay is INT32_MAX steps of 1,280 units (100 ns). The cast comes before the
    // arithmetic because both the sum and the product overflow 32 bits.
    EXPECT_EQ(port_delay_check(int64_t(INT32_MAX) * 1280), nullptr);
    EXPECT_STREQ(port_delay_check((int64_t(INT32_MAX) + 1) * 1280), "##cbf_valtoolarge");
}

// No services are installed here, so the state steps must return before reaching for the probe.
// The record range also stays empty, ending at -1.
TEST(port_states, WithoutHardwareNothingMoves) {
    port_method m;
    port_method_init(m);
    port_reset_defaults(m);
    EXPECT_EQ(m.state, pst_absent);
    port_arm(m);
    port_off(m);
    EXPECT_EQ(m.state, pst_absent);
    EXPECT_EQ(port_state_callback(m.live, nullptr), -1);
    EXPECT_EQ(m.last, -1);
}

// codes is cleared after each step, so each comparison shows the exact codes and order of one
// step. The steps build on each other: what is sent depends on the state the previous step left.
TEST_F(port_fixture, StepsSendTheirControlCodes) {
    EXPECT_EQ(m.state, pst_slave);
    EXPECT_EQ(m.size, port_capacity_default - 1);
    ASSERT_EQ(probe.codes, std::vector<int>{pcc_configure});
    probe.codes.clear();

    port_off(m);  // leaving SLAVE applies the configuration
    EXPECT_EQ(m.state, pst_off);
    EXPECT_EQ(probe.codes, std::vector<int>({pcc_init, pcc_configure}));
    probe.codes.clear();

    port_arm(m);
    EXPECT_EQ(m.state, pst_arm);
    EXPECT_EQ(probe.codes, std::vector<int>{pcc_arm});
    probe.codes.clear();

    port_init(m);  // armed: OFF first
    EXPECT_EQ(m.state, pst_off);
    EXPECT_EQ(probe.codes, std::vector<int>({pcc_off, pcc_init}));
    probe.codes.clear();

    // From OFF there is no pcc_off to send; TEST is an INIT followed by an ARM.
    port_test(m);
    EXPECT_EQ(m.state, pst_arm);
    EXPECT_EQ(probe.codes, std::vector<int>({pcc_init, pcc_arm}));
    probe.codes.clear();

    port_slave(m);
    EXPECT_EQ(m.state, pst_slave);
    EXPECT_EQ(probe.codes, std::vector<int>({pcc_off, pcc_slave, pcc_configure}));
    probe.codes.clear();
    port_init(m);  // nothing in SLAVE
    EXPECT_TRUE(probe.codes.empty());
}

// Walks one recording from armed through trigger to break, then checks that a finished recording
// is numbered and announced a single time. The callback answers -1 while recording, 1 when new
// records are ready and 0 when nothing changed.
TEST_F(port_fixture, StatusPollMovesTheStateAndRenumbersOnce) {
    port_off(m);
    port_arm(m);
    set_status(probe, 40, 0, 0);
    EXPECT_EQ(port_state_callback(m.live, nullptr), -1);  // recording: no records yet
    EXPECT_EQ(m.first, -40);
    EXPECT_EQ(m.last, -1);

    port_status_update(m, 0x30);
    EXPECT_EQ(m.state, pst_trigger);
    port_status_update(m, 0x40);
    EXPECT_EQ(m.state, pst_break);
    EXPECT_EQ(probe.notices, std::vector<std::string>({"port analyzer triggered", "port analyzer stopped"}));
    port_status_update(m, 0x20);  // only followed while recording
    EXPECT_EQ(m.state, pst_break);

    // 100 records with 25 after the trigger: the last is 25 and the first is 25 - 100 + 1 = -74.
    set_status(probe, 100, pst_break, 25);
    const uint32_t loads = m.live.load_counter;
    EXPECT_EQ(port_state_callback(m.live, nullptr), 1);
    EXPECT_EQ(m.first, -74);
    EXPECT_EQ(m.last, 25);
    EXPECT_EQ(m.live.load_counter, loads + 1);
    EXPECT_EQ(port_state_callback(m.live, nullptr), 0);  // once per change mark

    // A full ring reports SIZE as its count.
    port_arm(m);
    port_status_update(m, 0x40);
    set_status(probe, 7, pst_break, 0);
    // Set after set_status, which zeroes it. With this byte set, the reported count of 7 is
    // ignored and SIZE is used for the numbering.
    probe.status[4] = 1;
    port_state_callback(m.live, nullptr);
    EXPECT_EQ(m.first, -int32_t(m.size));

    // A failed status request leaves the count unset.
    probe.status_fails = true;
    // An arbitrary starting value, so that a write by the failing call would show.
    uint32_t count = 1234;
    EXPECT_EQ(port_status(m, &count), 0);
    EXPECT_EQ(count, 1234u);
}

TEST_F(port_fixture, RecordsOfStoredSamples) {
    // Index 0 is the newest sample; each older one lies 256 units (20 ns) earlier. With FIFO
    // numbering, record -k is sample k - 1, so record -2500 is sample 2499.
    for (int i = 0; i < 3000; ++i) probe.samples.push_back(sample(0x1000u + i, 0xA0000000u + i, 1'000'000 - i * 256));
    port_off(m);
    port_arm(m);
    port_status_update(m, 0x40);
    set_status(probe, 3000, pst_break, 0);
    port_state_callback(m.live, nullptr);
    ASSERT_EQ(m.first, -3000);

    trace_record r;
    ASSERT_EQ(port_read_record(m.live, -1, r, 0), 0);  // the newest sample
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.record_class, port_record_class);
    EXPECT_EQ(r.format, 1);
    EXPECT_EQ(get32(r.data), 0x1000u);
    EXPECT_EQ(get32(r.data + 4), 0xA0000000u);
    EXPECT_EQ(r.time, 1'000'000);
    port_read_record(m.live, -2500, r, 0);
    EXPECT_EQ(get32(r.data), 0x1000u + 2499);
    EXPECT_EQ(r.time, 1'000'000 - 2499 * 256);
    // Blocks of 1,024 samples are read once.
    const int reads = probe.sample_reads;
    // Record -2400 is sample 2399. It shares the block 2048 to 3071 with sample 2499, read just
    // before, so the counter must not move.
    port_read_record(m.live, -2400, r, 0);
    EXPECT_EQ(probe.sample_reads, reads);

    trace_record outside;
    port_read_record(m.live, 5, outside, 0);  // after the last record
    EXPECT_EQ(outside.status, 255);
    EXPECT_EQ(outside.record_class, 0);
}

// The low 16 lines are the newer half and the high 16 the older one; the second argument of
// port_fill_record picks the older. The halves are 128 units apart, half of the 256-unit period of
// 50 MHz.
TEST(port_records, FastModeSplitsEveryStoredSample) {
    const auto s = sample(0xBBBBAAAAu, 0, 5000);
    trace_record newer, older;
    port_fill_record(s.data(), false, 1 | port_format_fast, newer);
    port_fill_record(s.data(), true, 1 | port_format_fast, older);
    EXPECT_EQ(get32(newer.data), 0xAAAAu);
    EXPECT_EQ(get32(older.data), 0xBBBBu);
    EXPECT_EQ(newer.time, 5000);
    EXPECT_EQ(older.time, 5000 - 128);  // 10 ns earlier
    EXPECT_EQ(older.format, 1 | port_format_fast);
}

TEST(port_records, MuxGroupFillsTheDataWords) {
    // Newest first: a group of three (flags 0, 1, 2 from old to new) and the
    // start of the next group.
    std::vector<std::array<uint8_t, port_sample_size>> samples = {
        sample(0x7, 0x44, 40, 0),  // next group
        sample(0x3, 0x33, 30, 2),
        sample(0x2, 0x22, 20, 1),
        sample(0x1, 0x11, 10, 0),
    };
    // Unlike the scripted probe, this reader fails past the end, so the search for older group
    // members has to stop there.
    auto read = [](void* c, uint32_t i, uint8_t out[port_sample_size]) {
        auto& v = *static_cast<std::vector<std::array<uint8_t, port_sample_size>>*>(c);
        if (i >= v.size()) return false;
        std::memcpy(out, v[i].data(), port_sample_size);
        return true;
    };
    // Whichever member is read, its record gets the whole group: flag f goes to data word f + 1.
    // Sample 2 (flag 1) takes 0x11 from the older sample 3 and 0x33 from the newer sample 1. Word
    // 0 keeps the sample's own lines.
    for (uint32_t d : {1u, 2u, 3u}) {
        trace_record r;
        port_fill_record(samples[d].data(), false, 1 | port_format_mux, r);
        port_mux_complete(read, &samples, d, r);
        EXPECT_EQ(get32(r.data), samples[d][0]) << d;  // its own lines
        EXPECT_EQ(get32(r.data + 4), 0x11u) << d;
        EXPECT_EQ(get32(r.data + 8), 0x22u) << d;
        EXPECT_EQ(get32(r.data + 12), 0x33u) << d;
        EXPECT_EQ(get32(r.data + 16), 0u) << d;  // the next group is not taken
    }
}

// AutoArm arms before Go and switches off after a stop; AutoTEST arms again from the poll whenever
// the state is OFF and no view needs the data.
TEST_F(port_fixture, AutoArmAndAutoTestHooks) {
    port_off(m);
    port_before_go(m);
    EXPECT_EQ(m.state, pst_arm);
    port_after_stop(m);
    EXPECT_EQ(m.state, pst_off);
    // Set by hand to start Go from a finished recording. It has to be switched off before it can
    // be armed, hence two codes.
    m.state = pst_break;
    probe.codes.clear();
    port_before_go(m);
    EXPECT_EQ(m.state, pst_arm);
    EXPECT_EQ(probe.codes, std::vector<int>({pcc_off, pcc_arm}));
    // Without AutoArm the stop hook leaves a running recording alone.
    m.auto_arm = 0;
    port_after_stop(m);
    EXPECT_EQ(m.state, pst_arm);

    m.auto_test = 1;
    port_off(m);
    port_poll_state(m, true, false, 0);  // a view redraws: wait
    EXPECT_EQ(m.state, pst_off);
    port_poll_state(m, false, true, 0);  // a name change pending: wait
    EXPECT_EQ(m.state, pst_off);
    port_poll_state(m, false, false, 0);
    EXPECT_EQ(m.state, pst_arm);
    EXPECT_TRUE(probe.notices.empty());
    port_status_update(m, 0x40);  // AutoTEST: no notice
    EXPECT_TRUE(probe.notices.empty());

    // Holding parks AutoTEST at 2 and switches off, so the poll that would arm again at 1 does
    // nothing until the release restores 1.
    port_view_hold(m);
    EXPECT_EQ(m.auto_test, 2);
    EXPECT_EQ(m.state, pst_off);
    port_poll_state(m, false, false, 0);
    EXPECT_EQ(m.state, pst_off);  // held
    port_view_release(m);
    EXPECT_EQ(m.auto_test, 1);
}

TEST_F(port_fixture, ActivityStripMovesLeft) {
    port_off(m);
    // Activity is set once before the first poll. The poll at 1600, 600 ms after the first, moves
    // the mark from place 19 to 18 and leaves 19 blank, so one activity is shown once.
    m.strip_activity = 0x03;
    port_poll_state(m, false, false, 1000);
    EXPECT_EQ(m.strip[19], char(0x05));
    EXPECT_EQ(m.strip[9], ' ');  // lane 0 needs a TSYNC condition
    port_poll_state(m, false, false, 1200);  // within 500 ms: unchanged
    EXPECT_EQ(m.strip[19], char(0x05));
    port_poll_state(m, false, false, 1600);
    EXPECT_EQ(m.strip[18], char(0x05));
    EXPECT_EQ(m.strip[19], ' ');
}

// --- channels, triggers and configuration ---

TEST(port_channels, SelectionAndTsyncLists) {
    port_method m;
    port_method_init(m);
    // Keys below 32 are lines and take no Mux slot; only keys from 32 up enter the selection, each
    // a single time.
    EXPECT_TRUE(port_select_set(m, {3, 5, 7}));
    EXPECT_TRUE(m.trigger.selection.empty());  // lines are always recorded
    EXPECT_TRUE(port_select_set(m, {40, 40, 3, 70}));
    EXPECT_EQ(m.trigger.selection, std::vector<int>({40, 70}));
    std::vector<int> many;
    // Keys 32 to 64 are 33 channels, one more than the 32 Mux slots. The call is refused as a
    // whole and the earlier selection stays.
    for (int k = 32; k < 65; ++k) many.push_back(k);
    EXPECT_FALSE(port_select_set(m, many));
    EXPECT_EQ(m.trigger.selection, std::vector<int>({40, 70}));

    ASSERT_TRUE(port_tsync_set(m, {{5, plv_low}, {90, plv_rising}, {5, plv_high}, {6, plv_none}}, false));
    ASSERT_EQ(m.trigger.tsync.size(), 2u);
    EXPECT_EQ(m.trigger.tsync[0].key, 5);
    EXPECT_EQ(m.trigger.tsync[0].level, plv_high);  // the last entry counts
    EXPECT_EQ(m.trigger.selection, std::vector<int>({40, 70, 90}));

    m.trigger.width = 100;
    m.trigger.async_enable = true;
    // With true as the last argument the list replaces the former trigger: width and ASYNC are
    // reset and TSYNC is enabled. Both are set beforehand to make the reset visible.
    ASSERT_TRUE(port_tsync_set(m, {{7, plv_falling}}, true));
    EXPECT_EQ(m.trigger.width, 0);
    EXPECT_FALSE(m.trigger.async_enable);
    EXPECT_TRUE(m.trigger.tsync_enable);

    // No free Mux slot: nothing changes.
    std::vector<int> full;
    // Keys 100 to 131 fill all 32 slots, so a condition on channel 200 finds none.
    for (int k = 100; k < 132; ++k) full.push_back(k);
    ASSERT_TRUE(port_select_set(m, full));
    EXPECT_FALSE(port_tsync_set(m, {{200, plv_low}}, false));
    EXPECT_EQ(m.trigger.selection.size(), 32u);
    EXPECT_EQ(m.trigger.tsync.size(), 1u);
}

TEST(port_channels, PositionsMuxOrderAndDroppedEntries) {
    port_method m;
    port_method_init(m);
    ASSERT_TRUE(port_select_set(m, {66, 35, 99, 40}));
    ASSERT_TRUE(port_tsync_set(m, {{40, plv_rising}, {99, plv_high}, {2, plv_low}}, false));
    m.trigger.counted = 35;
    // Must follow changes to selection, TSYNC or LATCH: it rebuilds the Mux order and positions
    // and drops entries that are no longer recorded. By its low five bits (8) channel 40 would
    // sort last; its rising edge puts it first.
    port_apply_positions(m);
    // The edge channel first, then by the low five bits: 66 (2), 35 (3), 99 (3).
    EXPECT_EQ(m.mux_list[0], 40);
    EXPECT_EQ(m.mux_list[1], 66);
    EXPECT_EQ(m.mux_list[2], 35);
    EXPECT_EQ(m.mux_list[3], 99);
    EXPECT_EQ(m.mux_list[4], port_no_key);
    EXPECT_EQ(m.mux_count, 3);  // groups 1, 2, 3
    // A position packs the bit number, its byte and the mask within that byte. Bit 13 is byte 1,
    // mask 0x20. Channel 99 has Mux slot 3, so bit 32 + 3 = 35, which is byte 4, mask 0x08.
    EXPECT_EQ(m.positions[13], 0x0D0120);  // line 13: bit 5 of byte 1
    EXPECT_EQ(m.positions[99], (35 << 16) | (4 << 8) | 0x08);
    EXPECT_EQ(port_key_recorded(m, 13), 2);
    EXPECT_EQ(port_key_recorded(m, 99), 1);
    EXPECT_EQ(port_key_recorded(m, 50), 0);
    EXPECT_EQ(port_key_tsync_level(m, 40, false), plv_rising);
    EXPECT_EQ(port_key_tsync_level(m, 66, false), plv_none);
    EXPECT_EQ(port_key_tsync_level(m, 40, true), plv_none);

    // LATCH records 16 lines: a TSYNC entry and a counted line above them go.
    m.latch = 1;
    m.trigger.tsync.push_back({20, plv_low});
    m.trigger.counted = 20;
    port_apply_positions(m);
    EXPECT_EQ(m.positions[20], -1);
    EXPECT_EQ(m.trigger.counted, port_no_key);
    for (const port_tsync_entry& e : m.trigger.tsync) EXPECT_NE(e.key, 20);
    EXPECT_EQ(m.trigger.tsync.size(), 3u);

    // A deselected channel's TSYNC entry and count disappear.
    m.trigger.counted = 35;
    ASSERT_TRUE(port_select_set(m, {40}));
    port_apply_positions(m);
    EXPECT_EQ(m.trigger.counted, port_no_key);
    for (const port_tsync_entry& e : m.trigger.tsync) EXPECT_NE(e.key, 99);

    // The marker follows key / 32: group 1 is blank, 2 gives ":", 3 gives ":." and 4 gives "::".
    EXPECT_EQ(port_mux_marker(35), " ");
    EXPECT_EQ(port_mux_marker(64), ":");
    EXPECT_EQ(port_mux_marker(96), ":.");
    EXPECT_EQ(port_mux_marker(128), "::");
}

// Channel lookup for the configuration test: odd keys get width code 3, even ones 0, which gives
// the width words an easily checked pattern.
port_channel_info width3_for_odd(void*, int key) {
    port_channel_info i;
    i.defined = true;
    i.width_code = (key & 1) ? 3 : 0;
    return i;
}

// Checks the request byte by byte, since its layout is what the probe relies on. At 10 MHz the
// sample period is 1,280 units, which the default delay below builds on.
TEST_F(port_fixture, ConfigurationRecord) {
    port_off(m);
    m.size = 1000;
    m.rate = 10'000'000;
    m.rate_mode = prm_mux;
    ASSERT_TRUE(port_select_set(m, {33, 36}));
    ASSERT_TRUE(port_tsync_set(m, {{4, plv_high}, {36, plv_falling}, {1, plv_low}}, false));
    m.trigger.counted = port_async_key;
    m.trigger.in_bus[2] = true;
    m.trigger.out_trigger = true;
    m.lookup = width3_for_odd;
    port_apply_config(m, width3_for_odd, nullptr);
    const std::vector<uint8_t>& r = probe.last_config;
    ASSERT_EQ(r.size(), port_config_size);
    EXPECT_EQ(r[16], 255);
    EXPECT_EQ(r[18], prm_mux);
    EXPECT_EQ(get32(&r[20]), 10'000'000u);
    EXPECT_EQ(get32(&r[24]), 1000u);
    EXPECT_EQ(r[30], 64);  // ASYNC counted
    EXPECT_EQ(r[32], 0xFF);
    EXPECT_EQ(r[37], 1);  // ClockPOL -
    EXPECT_EQ(r[38], 0);
    // 36 is an edge channel: Mux position 0 (bit 32); 33 follows (bit 33).
    EXPECT_EQ(get64(&r[48]), ~((1ull << 4) | (1ull << 32) | (1ull << 1)));
    EXPECT_EQ(get64(&r[56]), 1ull << 4);
    // The edge condition sits in a word of its own, again by recorded bit and not by key.
    EXPECT_EQ(get64(&r[92]), 1ull << 32);
    EXPECT_EQ(r[66], 1);
    EXPECT_EQ(r[68], 1);
    EXPECT_EQ(r[110], 1);
    // TDelay DEFAULT: 5 % of the recording time (1,000 x 1,280 / 20).
    EXPECT_EQ(get64(&r[72]), 64'000u);
    // The default delay goes out as all ones in this cell; an explicit percentage is sent as the
    // plain number, 50 further down.
    EXPECT_EQ(get32(&r[100]), 0xFFFFFFFFu);
    // Mux slots carry the key less 32. Channel 36 leads because of its edge, although 33 has the
    // lower number; unused slots hold 0xFF.
    EXPECT_EQ(r[144], 4);  // 36 - 32
    EXPECT_EQ(r[146], 1);  // 33 - 32
    EXPECT_EQ(r[148], 0xFF);
    EXPECT_EQ(r[149], 0xFF);
    // Width-code-3 channels: the odd lines and 33 (bit 33).
    EXPECT_EQ(get32(&r[208]), 0x55555555u);
    EXPECT_EQ(get32(&r[212]), ~0x2u);

    // A percentage goes as one; the probe's adjusted rate is taken.
    m.trigger.delay = 50;
    // The fake writes this into bytes 20 to 23 of the request, and port_apply_config must read it
    // back into m.rate so that times match what the probe really does.
    probe.adjusted_rate = 5'000'000;
    port_apply_config(m, width3_for_odd, nullptr);
    EXPECT_EQ(get32(&probe.last_config[100]), 50u);
    EXPECT_EQ(m.rate, 5'000'000u);
    EXPECT_EQ(m.trigger.delay, 50);

    // SLAVE sends Mux code 0; the simulator only sets the SIZE cell.
    port_slave(m);
    EXPECT_EQ(probe.last_config[18], 0);
    m.simulator = true;
    m.fast = 1;
    m.size = 300;
    probe.codes.clear();
    port_apply_config(m, nullptr, nullptr);
    // Fast mode stores two trace records per sample, so 300 samples give 600. No control code may
    // go out on the simulator.
    EXPECT_EQ(m.size_cell, 600u);
    EXPECT_TRUE(probe.codes.empty());
}

std::string name_of(void*, int key) { return key == port_async_key ? "ASYNC" : "ch" + std::to_string(key); }

TEST_F(port_fixture, StoreLinesReplayTheSettings) {
    m.trigger.delay = 50;
    m.trigger.pre_delay = port_delay_time;
    m.trigger.pre_delay_time = 12'800;  // 1 us
    ASSERT_TRUE(port_select_set(m, {40}));
    ASSERT_TRUE(port_tsync_set(m, {{3, plv_falling}, {40, plv_high}}, false));
    m.trigger.counted = 40;
    m.trigger.in_bus[1] = true;
    m.trigger.async_data = 0x5;
    m.trigger.async_data_mask = 0xF0;
    const std::vector<std::string> l = port_store_lines(m, name_of, nullptr);
    // Compares whole lines, so the trailing blanks after the polarity signs count.
    auto has = [&](const std::string& line) { return std::find(l.begin(), l.end(), line) != l.end(); };
    ASSERT_FALSE(l.empty());
    EXPECT_EQ(l.front(), "PORT.RESET");
    EXPECT_EQ(l.back(), "");
    EXPECT_TRUE(has("PORT.TDELAY 50%"));
    EXPECT_TRUE(has("PORT.TPREDELAY 1.000us"));
    EXPECT_TRUE(has("PORT.SELECT ch40"));
    EXPECT_TRUE(has("PORT.CSELECT ch40"));
    EXPECT_TRUE(has("PORT.TSYNC.SELECT ch3 FALLING ch40 HIGH"));
    EXPECT_TRUE(has("PORT.TSELECT BUSB ON"));
    EXPECT_TRUE(has("PORT.RATE TRANSIENT"));
    EXPECT_TRUE(has("PORT.ASYNC.DATAPOL + "));
    EXPECT_TRUE(has("PORT.ASYNC.CLOCKPOL - "));
    // TPREDELAY before TWIDTH, TCOUNT, TDELAY, TSYNC.
    const auto at = [&](const std::string& head) {
        // Finds the first line beginning with the text. The blank in "PORT.ASYNC.DATA " matters:
        // without it the search would also match the DATAPOL line.
        return std::find_if(l.begin(), l.end(), [&](const std::string& x) { return x.rfind(head, 0) == 0; }) - l.begin();
    };
    EXPECT_LT(at("PORT.TPREDELAY "), at("PORT.TWIDTH"));
    EXPECT_LT(at("PORT.TCOUNT"), at("PORT.TDELAY "));
    EXPECT_LT(at("PORT.TDELAY "), at("PORT.TSYNC.SELECT"));
    EXPECT_NE(l[size_t(at("PORT.ASYNC.DATA "))].find("0y"), std::string::npos);

    // The simulator has no rate or trigger timing to store; its port model
    // records the selection and keeps the trigger patterns.
    m.simulator = true;
    const std::vector<std::string> sim = port_store_lines(m, name_of, nullptr);
    EXPECT_EQ(std::find(sim.begin(), sim.end(), "PORT.TDELAY 50%"), sim.end());
    EXPECT_NE(std::find(sim.begin(), sim.end(), "PORT.SELECT ch40"), sim.end());
    EXPECT_NE(std::find(sim.begin(), sim.end(), "PORT.TSYNC.SELECT ch3 FALLING ch40 HIGH"), sim.end());
    // Without hardware not even the RESET line is stored.
    m.state = pst_absent;
    EXPECT_TRUE(port_store_lines(m, name_of, nullptr).empty());
}

TEST_F(port_fixture, CurrentSampleIsNotReadInMuxMode) {
    set_status(probe, 0, pst_off, 0);
    // The current sample starts at byte 8 of the status answer, so it becomes the first data byte
    // of the record. It is set after set_status, which clears the whole answer.
    probe.status[8] = 0x5A;
    trace_record r;
    ASSERT_TRUE(port_current_sample(m, r));
    EXPECT_EQ(r.data[0], 0x5A);
    m.rate_mode = prm_mux;
    EXPECT_FALSE(port_current_sample(m, r));
}

}  // namespace
}  // namespace ksx::test
