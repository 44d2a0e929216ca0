// The Dravonel probe's read-out: stream codecs, the time walk, the sample
// index and record ranges, against recordings built here and against the
// simulated probe.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "devices/dravonel/dravonel_decode.h"
#include "devices/dravonel/dravonel_focus_view.h"
#include "devices/dravonel/dravonel_probe.h"

namespace ksx::test {
namespace {

using rec = std::array<uint8_t, 38>;

rec make(uint8_t kind, uint32_t counter, uint8_t fill = 0) {
    rec r{};
    r[0] = kind;
    r[1] = uint8_t(counter);
    r[2] = uint8_t(counter >> 8);
    r[3] = uint8_t(counter >> 16);
    for (int k = 4; k < 38; ++k) r[size_t(k)] = uint8_t(fill + k);
    return r;
}
rec absolute(uint32_t counter, uint64_t t100) {
    rec r = make(drk_absolute_time, counter);
    for (int k = 0; k < 6; ++k) r[size_t(6 + k)] = uint8_t(t100 >> (8 * k));
    return r;
}

// A reader over records held here: memory position = record index.
struct memory {
    std::vector<rec> recs;
    uint32_t data_reads = 0;
    static std::vector<uint8_t> read(void* c, uint8_t stream, uint32_t first, uint32_t count) {
        memory& m = *static_cast<memory*>(c);
        std::vector<uint8_t> raw(size_t(count) * 38);
        for (uint32_t k = 0; k < count; ++k)
            if (first + k < m.recs.size()) std::memcpy(&raw[size_t(k) * 38], m.recs[first + k].data(), 38);
        if (stream == dst_time) return dravonel_encode_time_stream(raw.data(), count);
        if (stream == dst_data) {
            ++m.data_reads;
            return dravonel_encode_data_stream(raw.data(), count);
        }
        return raw;
    }
    dravonel_block_reader reader() { return {this, read}; }
};

dravonel_readout readout_for(memory& m) {
    dravonel_readout r;
    r.depth = 1 << 19;
    r.write_position = uint32_t(m.recs.size());
    dravonel_readout_reset(r, uint32_t(m.recs.size()));
    return r;
}

TEST(dravonel_readout, StreamsRoundTripAndStopAtTruncation) {
    std::vector<uint8_t> raw;
    // Counters that need 0, 1, 2 and 3 extra bytes; time bits 6-7 set.
    const uint32_t counters[] = {0x5, 0x7, 0x35, 0x1235, 0x12345, 0xFEDCBA, 0xFEDCBB};
    for (uint32_t c : counters) {
        rec r = make(uint8_t(0xC0 | 1), c, uint8_t(c));
        raw.insert(raw.end(), r.begin(), r.end());
    }
    const uint32_t n = uint32_t(std::size(counters));
    const std::vector<uint8_t> t = dravonel_encode_time_stream(raw.data(), n);
    const std::vector<uint8_t> d = dravonel_encode_data_stream(raw.data(), n);
    std::vector<uint8_t> slots(n * dravonel_slot_bytes, 0);
    ASSERT_EQ(dravonel_decode_time_stream(t.data(), t.size(), slots.data(), n), n);
    ASSERT_EQ(dravonel_decode_data_stream(d.data(), d.size(), slots.data(), n), n);
    for (uint32_t i = 0; i < n; ++i)
        EXPECT_EQ(std::memcmp(&slots[i * dravonel_slot_bytes], &raw[i * 38], 38), 0) << i;
    // A cut stream decodes only the records it holds whole.
    EXPECT_LT(dravonel_decode_time_stream(t.data(), t.size() - 1, slots.data(), n), n);
    EXPECT_LT(dravonel_decode_data_stream(d.data(), d.size() - 1, slots.data(), n), n);
    EXPECT_EQ(dravonel_decode_data_stream(d.data(), 0, slots.data(), n), 0u);
}

TEST(dravonel_readout, TimeWalkTimesSamplesAndTimestampError) {
    memory m;
    // Oldest first: absolute at counter 100 (t = 50 × 100 ns), two samples,
    // a wrap, then a sample and the newest absolute record.
    m.recs.push_back(absolute(100, 50));
    m.recs.push_back(make(1, 110));
    m.recs.push_back(make(1, 0xFFFFF0));
    m.recs.push_back(make(1 | drk_wrap, 0x10));  // wrapped since record 2
    m.recs.push_back(absolute(0x20, 7000));
    dravonel_readout r = readout_for(m);
    r.end_time = 7000 * 1280;
    ASSERT_TRUE(dravonel_timestamps(r, m.reader(), nullptr, nullptr));
    EXPECT_EQ(r.times[4], 7000 * 1280);
    EXPECT_EQ(r.times[3], 7000 * 1280 - (0x20 - 0x10) * 128 * 2 / 5);
    // The wrap flag of record 3 adds 2^24 counts to the older records.
    EXPECT_EQ(r.times[2], 7000 * 1280 - (0x20 + (int64_t(1) << 24) - 0xFFFFF0) * 128 * 2 / 5);
    EXPECT_EQ(r.times[1], 7000 * 1280 - (0x20 + (int64_t(1) << 24) - 110) * 128 * 2 / 5);
    // Record 0 is absolute again: its own time.
    EXPECT_EQ(r.times[0], 50 * 1280);
    // Three samples (records 1-3), absolute records are none.
    EXPECT_EQ(dravonel_sample_count(r), 3u);
    dravonel_sample s;
    int32_t first = 0, last = 0;
    dravonel_record_range(r, false, &first, &last);
    EXPECT_EQ(first, -3);
    EXPECT_EQ(last, -1);
    ASSERT_TRUE(dravonel_unpack_record(r, m.reader(), first, -3, s));
    EXPECT_EQ(s.time, r.times[1]);
    EXPECT_EQ(s.channels[0], m.recs[1][6]);
    EXPECT_FALSE(dravonel_unpack_record(r, m.reader(), first, 0, s));

    // The newest record not absolute: the walk stops with an error.
    memory bad;
    bad.recs.push_back(absolute(0, 1));
    bad.recs.push_back(make(1, 5));
    dravonel_readout rb = readout_for(bad);
    EXPECT_FALSE(dravonel_timestamps(rb, bad.reader(), nullptr, nullptr));
    EXPECT_TRUE(rb.timestamp_error);
    EXPECT_FALSE(rb.trigger_time_valid);
}

TEST(dravonel_readout, RepeatSourceAndBlocksDecodedOnce) {
    memory m;
    m.recs.push_back(absolute(0, 10));
    m.recs.push_back(make(drk_repeat_source, 5, 0x40));
    m.recs.push_back(make(1, 6, 0x10));        // bits 2-3 00: takes the repeat
    m.recs.push_back(make(1 | 4, 7, 0x20));    // bits 2-3 01: stops the copy
    m.recs.push_back(make(1, 8, 0x30));
    m.recs.push_back(absolute(9, 20));
    dravonel_readout r = readout_for(m);
    ASSERT_TRUE(dravonel_timestamps(r, m.reader(), nullptr, nullptr));
    const uint8_t* s1 = &r.slots[1 * dravonel_slot_bytes];
    const uint8_t* s2 = &r.slots[2 * dravonel_slot_bytes];
    const uint8_t* s3 = &r.slots[3 * dravonel_slot_bytes];
    EXPECT_EQ(std::memcmp(s1 + 4, s2 + 4, 34), 0);
    EXPECT_EQ(r.times[2], r.times[1]);
    EXPECT_EQ(s3[6], m.recs[3][6]);
    EXPECT_NE(r.times[3], r.times[1]);
    // One block: its data fetched once however often it is read.
    const uint32_t reads = m.data_reads;
    dravonel_sample s;
    int32_t first = 0, last = 0;
    dravonel_record_range(r, false, &first, &last);
    for (int32_t n = first; n <= last; ++n) ASSERT_TRUE(dravonel_unpack_record(r, m.reader(), first, n, s));
    EXPECT_EQ(m.data_reads, reads);
    // A kind with bits 2-3 = 01 marks the sample.
    ASSERT_TRUE(dravonel_unpack_record(r, m.reader(), first, first + 2, s));
    EXPECT_EQ(s.flags, dravonel_sample_flag);
}

TEST(dravonel_readout, DoubleRateRecordsShareASlot) {
    memory m;
    m.recs.push_back(absolute(0, 10));
    m.recs.push_back(make(1, 4, 0x50));
    m.recs.push_back(absolute(8, 10));
    dravonel_readout r = readout_for(m);
    r.double_rate = true;
    ASSERT_TRUE(dravonel_timestamps(r, m.reader(), nullptr, nullptr));
    int32_t first = 0, last = 0;
    dravonel_record_range(r, false, &first, &last);
    EXPECT_EQ(last - first + 1, 2);
    dravonel_sample a, b;
    ASSERT_TRUE(dravonel_unpack_record(r, m.reader(), first, first, a));
    ASSERT_TRUE(dravonel_unpack_record(r, m.reader(), first, first + 1, b));
    EXPECT_EQ(a.format, 37);
    EXPECT_EQ(a.channels[0], m.recs[1][22]);  // even: the second sample
    EXPECT_EQ(b.channels[0], m.recs[1][6]);   // odd: the first
    EXPECT_EQ(b.time, a.time + r.half_period);
}

TEST(dravonel_probe, SimulatedRecordingReadsBack) {
    dravonel_probe p;
    dravonel_probe_reset(p);
    p.sim.present = true;
    p.link.open = true;
    p.sim.records = 700;
    dravonel_init_defaults(p, 0);
    ASSERT_EQ(p.s.state, dps_off);
    dravonel_arm(p, 0);
    EXPECT_EQ(p.s.state, dps_armed);
    EXPECT_EQ(p.sim.last_record_code, drc_arm);
    EXPECT_EQ(dravonel_prepare(p), -1);
    dravonel_break(p);
    ASSERT_EQ(dravonel_prepare(p), 1);
    // Absolute records every 64 and the newest are no samples.
    const int32_t samples = 700 - 11 - 1;
    EXPECT_EQ(p.last - p.first + 1, samples);
    dravonel_sample s;
    ASSERT_TRUE(dravonel_read_sample(p, p.first, s));
    uint8_t want[38];
    dravonel_sim_make_record(1, 700, want);
    EXPECT_EQ(s.channels[0], want[6]);
    EXPECT_EQ(s.time, int64_t(1000 + 1) * 1280);
    ASSERT_TRUE(dravonel_read_sample(p, p.last, s));
    EXPECT_EQ(s.time, int64_t(1000 + 698) * 1280);
    EXPECT_EQ(dravonel_prepare(p), 0);
}

TEST(dravonel_probe, DebuggerGoArmsAndBreakStopsTheRecording) {
    dravonel_probe p;
    dravonel_probe_reset(p);
    p.sim.present = p.link.open = true;
    p.sim.records = 200;
    dravonel_init_defaults(p, 0);
    dravonel_go_hook(p);
    EXPECT_EQ(p.s.state, dps_armed);
    // The probe recording: nothing to read, the count so far.
    EXPECT_EQ(dravonel_prepare(p), -1);
    dravonel_break_hook(p);
    EXPECT_EQ(p.s.state, dps_off);
    ASSERT_EQ(dravonel_prepare(p), 1);
    EXPECT_EQ(p.last - p.first + 1, 200 - 4 - 1);
    // Without AutoArm the hooks leave the probe alone.
    p.s.autoarm = 0;
    dravonel_go_hook(p);
    EXPECT_EQ(p.s.state, dps_off);
}

TEST(dravonel_probe, FocusTestRowsAndTheFocusView) {
    dravonel_probe p;
    dravonel_probe_reset(p);
    p.sim.present = p.link.open = true;
    dravonel_init_defaults(p, 0);
    p.sim.inputs[0] = 0x05;
    p.sim.inputs[32] = 0x80;  // extra channel 263
    // Only with ABCDEF in a PLL mode.
    EXPECT_FALSE(dravonel_focus_test(p, true));
    dravonel_set_abcdef_mode(p.s, dsm_statepll);
    p.s.abcdef.sample = 20;
    ASSERT_TRUE(dravonel_focus_test(p, true));
    EXPECT_TRUE(p.focus.valid);
    EXPECT_EQ(p.s.abcdef.sample, 20);  // restored
    EXPECT_EQ(p.sim.last_record_code, drc_init);
    dravonel_sample rows[4];
    // 0 ps is sample point 12: the level row, and a clear stability row.
    dravonel_focus_rows(p, 0, rows);
    EXPECT_EQ(rows[0].channels[0], 0x05);
    EXPECT_EQ(rows[0].extra, 0x80);
    EXPECT_EQ(rows[1].channels[0], 0);
    // Outside the rows: an empty level row and all points undetermined.
    dravonel_focus_rows(p, 20000, rows);
    EXPECT_EQ(rows[0].channels[0], 0);
    EXPECT_EQ(rows[1].channels[31], 0xFF);
    EXPECT_EQ(rows[1].extra, 0xFFFF);
}

// The focus window's engine over hand-made rows: levels and undetermined
// points per channel, the range before and after a test, each channel's
// group (the clocks 256-263 are ABCDEF's) and the SAMPLE commands.
TEST(dravonel_probe, FocusEngineDrawsRowsByChannelGroup) {
    dravonel_probe p;
    dravonel_focus_view v;
    v.probe = &p;
    v.channels = {{"k.A1", 1}, {"k.J0", 128}, {"k.CLKA", 256}, {"k.CLKJ", 264}};
    const focus_engine e = dravonel_focus_engine(v);
    int32_t from = 0, to = 0;
    e.range(e.context, &from, &to);
    EXPECT_EQ(from, -3125);
    EXPECT_LT(to, from);  // no test yet: empty
    p.focus.valid = true;
    e.range(e.context, &from, &to);
    EXPECT_EQ(to, 6125);
    // A1 high from point 13 on, undetermined at point 12; CLKA high at 12.
    for (int n = 13; n <= 36; ++n) p.focus.level[n][0] = 0x02;
    p.focus.stability[12][0] = 0x02;
    p.focus.level[12][32] = 0x01;
    p.s.abcdef.sample = 13;
    p.s.jklmno.sample = 12;
    std::vector<uint8_t> values;
    EXPECT_EQ(e.row(e.context, "k.A1", -250, 500, values), 250);
    ASSERT_EQ(values.size(), 751u);
    EXPECT_EQ(values[0], dfv_low);        // -250 ps: point 11
    EXPECT_EQ(values[250], dfv_undetermined);  // 0 ps: point 12
    EXPECT_EQ(values[499], dfv_undetermined);
    EXPECT_EQ(values[500], dfv_high);     // 250 ps: point 13
    EXPECT_EQ(e.value(e.context, "k.A1"), dfv_high);
    EXPECT_EQ(e.value(e.context, "k.NONE"), dfv_undetermined);
    EXPECT_EQ(e.glyph(dfv_low), '_');
    EXPECT_EQ(e.glyph(dfv_high), '-');
    EXPECT_EQ(e.glyph(dfv_undetermined), 'x');
    // The clocks follow their own group's sample point.
    EXPECT_EQ(dravonel_focus_value_at(p, 256, dravonel_focus_sample_ps(p, 256)), dfv_low);
    p.s.abcdef.sample = 12;
    EXPECT_EQ(e.value(e.context, "k.CLKA"), dfv_high);
    EXPECT_EQ(dravonel_focus_sample_ps(p, 264), 0);
    const int step = 250;
    EXPECT_EQ(dravonel_focus_sample_command(1, &step), "I.ABCDEF.SAMPLE +0.250");
    EXPECT_EQ(dravonel_focus_sample_command(256, nullptr), "I.ABCDEF.SAMPLE");
    EXPECT_EQ(dravonel_focus_sample_command(128, nullptr), "I.JKLMNO.SAMPLE");
    EXPECT_EQ(dravonel_focus_sample_command(264, nullptr), "I.JKLMNO.SAMPLE");
    const int back = -3000;
    EXPECT_EQ(dravonel_focus_sample_command(200, &back), "I.JKLMNO.SAMPLE -3.000");
}

TEST(dravonel_probe, AbsentProbeSendsNothingAndFailedArmRetries) {
    dravonel_probe p;
    dravonel_probe_reset(p);
    dravonel_init_defaults(p, 0);
    EXPECT_EQ(p.s.state, dps_absent);
    dravonel_arm(p, 0);
    EXPECT_TRUE(p.sim.codes.empty());
    EXPECT_EQ(p.s.state, dps_absent);

    dravonel_probe q;
    dravonel_probe_reset(q);
    q.sim.present = q.link.open = true;
    dravonel_init_defaults(q, 0);
    dravonel_set_abcdef_mode(q.s, dsm_statepll);
    q.sim.fail_arm = 2;
    dravonel_arm(q, 0);
    // Two refused PLL arms, then the plain arm code.
    EXPECT_EQ(q.sim.last_record_code, drc_arm);
    EXPECT_EQ(q.last_message, "!!Dravonel PLL clock selection failed");
    EXPECT_EQ(q.s.state, dps_armed);
}

}  // namespace
}  // namespace ksx::test
