// The PROBE method's trace sources: the live recording of the method's
// analyser copy and the loaded recording as the debugger's trace views read
// them (kind 6, state and record callbacks, the channel columns' bits
// through the probe maps), and the general LOAD's recognition of a probe
// recording.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "base/bytes.h"
#include "cli/interp.h"
#include "debug/debug_fixture.h"
#include "hostcmd/os_device.h"
#include "sxprobe/sx_device.h"
#include "sxprobe/sx_probe_sources.h"
#include "sxprobe/views/sx_recording_file.h"
#include "trace/channel_columns.h"
#include "sxprobe/sx_test_setup.h"

namespace ksx::test {
namespace {

// A recording file of `count` records: record i has time 1000 * i and
// channel byte 0 = i (channels 0-63 recorded in slots 0-63).
std::vector<uint8_t> make_file(uint32_t count, int32_t last, const char* magic, uint8_t rate_mode = 0) {
    std::vector<uint8_t> d(sx_file_records_at, 0);
    d[56] = rate_mode;
    std::memset(d.data(), ' ', 30);
    std::memcpy(d.data(), magic, std::strlen(magic));
    d[30] = 0x1A;
    put_u32le(d.data() + 64, 17);
    put_u32le(d.data() + 68, count);
    put_u32le(d.data() + 72, uint32_t(last));
    for (int ch = 0; ch < 1056; ++ch) put_u16le(d.data() + 80 + 2 * ch, ch < 64 ? uint16_t(ch) : 0xFFFF);
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t r[17] = {};
        put_u64le(r, 1000 * uint64_t(i));
        r[8] = uint8_t(i);
        r[16] = 2;
        d.insert(d.end(), r, r + 17);
    }
    return d;
}

struct sx_probe_sources_test : debug_test {
    void SetUp() override {
        debug_test::SetUp();
        sx_device_test_setup();
        sx_module_reset(0);
        sx_probe_method_reset(0);
        t = std::make_unique<trace_store>();
        sx_probe_sources_reset(*t);
        sx_probe_select_sources(*t);
    }
    void TearDown() override {
        t.reset();
        sx_recording_files_reset();
        sx_device_reset();
        debug_test::TearDown();
    }
    // A recording of the method's copy on the simulated probe.
    void record() {
        sx_copy& c = sx_probe_method_copy();
        sx_device_sim().trigger_after = 100;
        sx_device_sim().records_per_poll = 30;
        c.set.trigger_delay_mode = sx_delay_time;
        c.set.trigger_delay_time = 10 * 128 * 40;
        sx_analyzer_apply(c);
        sx_analyzer_arm(c);
        for (int i = 0; i < 10 && (c.set.state == sxs_armed || c.set.state == sxs_triggered); ++i) sx_idle(c);
        ASSERT_EQ(c.set.state, sxs_break);
    }
    // The channel column's bit of channel `key` in record n of the source.
    int column_bit(trace_source& s, int32_t n, int key) {
        trace_record r;
        EXPECT_EQ(trace_source_read(s, n, r, trf_all), trr_ok);
        column_context c;
        c.source_kind = s.kind;
        column_context_probe_maps(c, t->channels, s.kind);
        channel_record item;
        item.byte_index = channel_byte_by_key;
        item.key = key;
        return eval_trace_channel_bit(c, r, item);
    }
    std::unique_ptr<trace_store> t;
};

TEST_F(sx_probe_sources_test, CellsHoldTheLiveAndTheLoadedSource) {
    sx_probe_sources& p = sx_probe_method_sources();
    EXPECT_EQ(trace_cell_source(*t, tc_primary), &p.live);
    EXPECT_EQ(trace_cell_source(*t, tc_current), &p.live);
    EXPECT_EQ(trace_cell_source(*t, tc_secondary), &p.loaded);
    EXPECT_EQ(trace_cell_source(*t, tc_ht), nullptr);
    EXPECT_EQ(trace_cell_source(*t, tc_flow), nullptr);
    EXPECT_EQ(p.live.kind, tsk_probe);
    EXPECT_EQ(p.loaded.kind, tsk_probe);
    EXPECT_EQ(p.live.live, 1);
    EXPECT_EQ(p.loaded.live, 0);
    // Nothing loaded: the loaded source cannot be read.
    EXPECT_EQ(trace_source_state(p.loaded), tss_not_readable);
}

TEST_F(sx_probe_sources_test, LiveRecordingReadsAsTheAnalyserRecords) {
    sx_probe_sources& p = sx_probe_method_sources();
    sx_copy& c = sx_probe_method_copy();
    // Armed: not readable (the views then say "#ana_isarmed").
    sx_analyzer_arm(c);
    EXPECT_EQ(trace_source_state(p.live), tss_not_readable);
    sx_analyzer_off(c);
    record();
    const uint32_t loads = p.live.load_counter;
    ASSERT_EQ(trace_source_state(p.live), tss_renumbered);
    EXPECT_EQ(p.live.load_counter, loads + 1);
    // Asked again without a new recording: unchanged.
    EXPECT_EQ(trace_source_state(p.live), tss_unchanged);
    EXPECT_EQ(trace_source_first(p.live), c.rec.first);
    EXPECT_EQ(trace_source_last(p.live), c.rec.last);
    ASSERT_LT(c.rec.first, c.rec.last);
    int changes = 0;
    for (int32_t n = c.rec.first; n <= c.rec.last; ++n) {
        sx_record x;
        ASSERT_TRUE(sx_live_read_record(c, n, x));
        trace_record r;
        ASSERT_EQ(trace_source_read(p.live, n, r, trf_all), trr_ok);
        EXPECT_EQ(r.record_class, trace_class_method);
        EXPECT_EQ(r.format, x.format());
        EXPECT_EQ(r.format & tfc_kind_mask, tsk_probe);
        EXPECT_EQ(r.time, x.time());
        for (int ch : {0, 1, 5}) {
            const int32_t e = c.display_map[size_t(ch)];
            ASSERT_NE(e, -1);
            const int want = (x.bytes[size_t((e >> 8) & 0xFF)] & (e & 0xFF)) ? 1 : 0;
            ASSERT_EQ(column_bit(p.live, n, ch), want) << "record " << n << " channel " << ch;
        }
        if (n > c.rec.first && column_bit(p.live, n, 0) != column_bit(p.live, n - 1, 0)) ++changes;
    }
    // The simulated probe's inputs move: the column sees them.
    EXPECT_GT(changes, 0);
    // A channel the recording does not hold is "not recorded".
    EXPECT_EQ(column_bit(p.live, c.rec.first, 1000), 2);
    // A new recording renumbers the source again.
    sx_analyzer_off(c);
    record();
    EXPECT_EQ(trace_source_state(p.live), tss_renumbered);
}

TEST_F(sx_probe_sources_test, GeneralLoadTakesOnlyProbeRecordings) {
    sx_probe_sources& p = sx_probe_method_sources();
    // Another recording (or junk) is left to the caller.
    EXPECT_FALSE(sx_probe_load_recording(*t, make_file(4, 1, "kestrel onchip data"), "a"));
    EXPECT_FALSE(sx_probe_load_recording(*t, std::vector<uint8_t>(100, 0x41), "b"));
    EXPECT_FALSE(sx_probe_load_recording(*t, {}, "c"));
    EXPECT_EQ(trace_source_state(p.loaded), tss_not_readable);
    for (const char* magic : {"kestrel sornix data", "kestrel port analyzer2 data"}) {
        ASSERT_TRUE(sx_probe_load_recording(*t, make_file(10, 4, magic), "rec")) << magic;
        EXPECT_EQ(sx_loaded_file(sx_probe_method_copy()).name, "rec");
        ASSERT_EQ(trace_source_state(p.loaded), tss_renumbered);
        EXPECT_EQ(trace_source_state(p.loaded), tss_unchanged);
        EXPECT_EQ(trace_source_first(p.loaded), -5);
        EXPECT_EQ(trace_source_last(p.loaded), 4);
        trace_record r;
        ASSERT_EQ(trace_source_read(p.loaded, -3, r, trf_all), trr_ok);
        EXPECT_EQ(r.format, 134);  // a loaded record (bit 7), kind 6
        EXPECT_EQ(r.time, 2000);
        // File record 2 has channel byte 0 = 2: channel 1 high, 0 low.
        EXPECT_EQ(column_bit(p.loaded, -3, 1), 1);
        EXPECT_EQ(column_bit(p.loaded, -3, 0), 0);
        EXPECT_EQ(column_bit(p.loaded, -2, 0), 1);
        EXPECT_EQ(column_bit(p.loaded, -3, 64), 2);
    }
    // A word of channels 0-2 over the loaded records, also of a MUX
    // recording (format 166).
    static const int64_t keys[] = {0, 1, 2, channel_key_end};
    channel_record word;
    word.keys = keys;
    for (uint8_t rate : {uint8_t(0), uint8_t(2)}) {
        ASSERT_TRUE(sx_probe_load_recording(*t, make_file(10, 4, "kestrel sornix data", rate), "rec"));
        ASSERT_EQ(trace_source_state(p.loaded), tss_renumbered);
        trace_record r;
        ASSERT_EQ(trace_source_read(p.loaded, -2, r, trf_all), trr_ok);
        EXPECT_EQ(r.format, rate ? 166 : 134);
        column_context c;
        c.source_kind = p.loaded.kind;
        column_context_probe_maps(c, t->channels, p.loaded.kind);
        EXPECT_EQ(eval_trace_channel_word(c, r, word), 3u) << int(rate);  // file record 3
    }
    // The method's model keeps the probe: its state is not NO PROBE.
    EXPECT_NE(sx_probe_method_copy().set.state, sxs_no_probe);
}

}  // namespace
}  // namespace ksx::test
