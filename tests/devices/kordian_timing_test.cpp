// The Dravonel probe's side of the trigger program (the compiler's table,
// its channel lookup, configuration codes, simple trigger and downloads),
// the probe's self test of its trace memory and its DIAG switches.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/devices.h"
#include "devices/dravonel/dravonel_images.h"
#include "devices/dravonel/kordian_commands.h"
#include "devices/dravonel/kordian_method.h"
#include "devices/dravonel/kordian_timing.h"
#include "trigger/sxta/sxta_frontend.h"

namespace ksx::test {
namespace {

struct probe_fixture {
    kordian_method k;
    probe_fixture() {
        dravonel_probe_reset(k.probe);
        k.probe.sim.present = k.probe.link.open = true;
        dravonel_init_defaults(k.probe, 0);
        k.probe.sim.codes.clear();
    }
};

TEST(dravonel_sim, EnvironmentTextGivesRecordsAndInputs) {
    dravonel_sim_probe p;
    dravonel_sim_from_text(p, "300:05:a0");
    EXPECT_TRUE(p.present);
    EXPECT_EQ(p.records, 300u);
    EXPECT_EQ(p.inputs[0], 0x05);
    EXPECT_EQ(p.inputs[1], 0xA0);
    EXPECT_EQ(p.inputs[2], 0);
    dravonel_sim_from_text(p, "300:1FF:05");  // a byte too large ends the list
    EXPECT_EQ(p.inputs[0], 0);
    dravonel_sim_from_text(p, "");
    EXPECT_FALSE(p.present);
}

TEST(kordian_timing, ChannelCodesOfNames) {
    const struct {
        const char* text;
        size_t at;
        int code;
        size_t used;
    } cases[] = {
        {"A3", 0, 0x10003, 2},         {"k.A3", 0, 0x10003, 4},     {"I.B15 ", 2, 0x1001F, 3},
        {"J0.XH", 0, 0x10080, 2},      {"CLKA", 0, 0x10100, 4},     {"CLKO", 0, 0x1010D, 4},
        {"A", 0, -1, 0},               {"BUSA", 0, -1, 0},          {"Q1", 0, -1, 0},
        {"A16", 0, -1, 0},             {"", 0, -1, 0},              {"A1", 5, -1, 0},
    };
    for (const auto& c : cases) {
        size_t used = 99;
        EXPECT_EQ(kordian_channel_code(c.text, c.at, used), c.code) << c.text;
        EXPECT_EQ(used, c.used) << c.text;
    }
}

TEST(kordian_timing, ConfigurationCodesAndSimpleTrigger) {
    dravonel_settings s;
    dravonel_settings_defaults(s);
    const struct {
        uint8_t a_mode, a_edge, a_clock, j_mode, j_clock;
        int m500, mode, second, in1, in2;
    } cases[] = {
        {dsm_250mhz, dedge_rising, 0, dsm_250mhz, 0, 0, 0, 0, 10, 12},
        {dsm_500mhz, dedge_rising, 1, dsm_250mhz, 1, 1, 1, 0, 11, 13},
        {dsm_fixed500mhz, dedge_rising, 0, dsm_250mhz, 0, 1, 2, 0, 10, 12},
        {dsm_state, dedge_falling, 0, dsm_state, 0, 0, 3, 3, 10, 12},
        {dsm_statepll, dedge_rising, 0, dsm_statepll, 0, 0, 4, 4, 10, 12},
        {dsm_statepll, dedge_ddr, 0, dsm_250mhz, 0, 1, 5, 0, 10, 12},
        {dsm_statepllboth, dedge_rising, 0, dsm_250mhz, 0, 0, 6, 0, 10, 12},
    };
    for (const auto& c : cases) {
        s.abcdef = {c.a_mode, c.a_clock, c.a_edge, 12};
        s.jklmno = {c.j_mode, c.j_clock, dedge_rising, 12};
        int m500 = -1, mode = -1, second = -1, in1 = -1, in2 = -1;
        kordian_timing_configuration(s, &m500, &mode, &second, &in1, &in2);
        EXPECT_EQ(m500, c.m500) << int(c.a_mode);
        EXPECT_EQ(mode, c.mode) << int(c.a_mode);
        EXPECT_EQ(second, c.second) << int(c.j_mode);
        EXPECT_EQ(in1, c.in1);
        EXPECT_EQ(in2, c.in2);
    }
    // The TSYNC list while TSYNC is a trigger source, else nothing.
    dravonel_tsync_set(s, {{5, dlevel_rising}, {17, dlevel_low}}, false);
    std::vector<int> codes, kinds;
    kordian_simple_trigger(s, codes, kinds);
    EXPECT_EQ(codes, (std::vector<int>{0x10005, 0x10011, -1}));
    EXPECT_EQ(kinds, (std::vector<int>{dlevel_rising, dlevel_low}));
    dravonel_tselect(s, dts_program, true);
    kordian_simple_trigger(s, codes, kinds);
    EXPECT_EQ(codes, (std::vector<int>{-1}));
    EXPECT_TRUE(kinds.empty());
}

TEST(kordian_timing, TableSlotsDriveTheProbe) {
    probe_fixture f;
    dravonel_probe& p = f.k.probe;
    const dravonel_module_table t = kordian_timing_table(f.k);
    for (int i = 0; i < dravonel_module_table::slot_count; ++i) EXPECT_TRUE(t.slot_set(i)) << i;
    EXPECT_NE(*t.address_class, 0u);
    // Arm, armed test, stop.
    t.arm(t.context);
    EXPECT_EQ(t.is_armed(t.context), 1);
    t.stop(t.context);
    EXPECT_EQ(p.s.state, dps_off);
    EXPECT_EQ(t.is_armed(t.context), 0);
    // The downloads: request, kind and the exact image.
    p.sim.codes.clear();
    std::vector<uint8_t> ram(4096);
    for (size_t i = 0; i < ram.size(); ++i) ram[i] = uint8_t(i * 7);
    t.download_ram(t.context, ram.data(), ram.size());
    EXPECT_EQ(p.sim.codes.back(), drq_trigger_memory);
    EXPECT_EQ(p.sim.last_image, ram);
    sxta_counter_setup c;
    c.modes[1] = 3;
    c.values[2] = 0x1122334455ull;
    c.flags = 0x81;
    t.download_counter(t.context, c);
    EXPECT_EQ(p.sim.codes.back(), drq_trigger_registers);
    ASSERT_EQ(p.sim.last_image.size(), 32u);
    EXPECT_EQ(p.sim.last_image[1], 3);
    EXPECT_EQ(p.sim.last_image[20], 0x55);  // bytes 148-171 at 144 + 4: the third value
    EXPECT_EQ(p.sim.last_image[28], 0x81);
    std::vector<uint8_t> piece(9984, 0xA5), last(384, 0x5A);
    t.download_dsel_piece(t.context, 2, piece.data(), piece.size());
    EXPECT_EQ(p.sim.codes.back(), drq_trigger_table);
    EXPECT_EQ(p.sim.last_image_kind, 2);
    EXPECT_EQ(p.sim.last_image, piece);
    t.download_dsel_piece(t.context, 4, last.data(), last.size());
    EXPECT_EQ(p.sim.last_image_kind, 4);
    EXPECT_EQ(p.sim.last_image, last);
    std::vector<uint8_t> mux(14688, 3);
    t.download_mux_package(t.context, mux.data(), mux.size());
    EXPECT_EQ(p.sim.codes.back(), drq_trigger_program);
    EXPECT_EQ(p.sim.last_image, mux);
    // A piece of the wrong size for its number is not sent.
    const size_t sent = p.sim.codes.size();
    EXPECT_FALSE(dravonel_send_dsel_piece(p, 4, piece.data(), piece.size()));
    EXPECT_FALSE(dravonel_send_trigger_memory(p, ram.data(), 100));
    EXPECT_FALSE(dravonel_send_dsel_piece(p, 5, last.data(), last.size()));
    EXPECT_EQ(p.sim.codes.size(), sent);
    // Channel kinds of a standard pod: the last line is the clock.
    EXPECT_EQ(t.transient_class(t.context, 0x10003), 3);
    EXPECT_EQ(t.transient_class(t.context, 0x1000F), 5);
}

TEST(dravonel_selftest, PassesAndReportsTheFirstMismatch) {
    probe_fixture f;
    dravonel_probe& p = f.k.probe;
    ASSERT_TRUE(dravonel_selftest(p, false));
    EXPECT_FALSE(p.selftest.failed);
    EXPECT_EQ(p.sim.codes.front(), drq_selftest_start);
    EXPECT_FALSE(p.hw.raw_access);
    EXPECT_EQ(p.sim.settings[1] & 0x10, 0);  // raw access off again
    // Record 0 of the memory holds the pattern's first byte.
    EXPECT_EQ(p.sim.memory[6], uint8_t(dravonel_pattern_seed));
    // The generator: 20 bits, feedback from bits 19 and 16.
    EXPECT_EQ(dravonel_pattern_next(41), 82u);
    EXPECT_EQ(dravonel_pattern_next(0x80000), 1u);
    EXPECT_EQ(dravonel_pattern_next(0x10000), 0x20001u);

    // A record of the address test (1,024) that reads back wrong.
    p.sim.bad_record = 1024;
    EXPECT_FALSE(dravonel_selftest(p, false));
    EXPECT_TRUE(p.selftest.failed);
    EXPECT_EQ(p.selftest.position, 1024u * 38 + 6);
    EXPECT_EQ(p.selftest.read ^ p.selftest.expected, 1);
    EXPECT_EQ(p.last_message, "!!Dravonel trace ram error");
    EXPECT_FALSE(p.hw.raw_access);
    // SELFTEST (mode 2) tests the whole memory: a wrong record deep in it.
    p.sim.bad_record = 300000;
    dravonel_init_defaults(p, 2);
    EXPECT_EQ(p.selftest.position, 300000u * 38 + 6);
    EXPECT_EQ(p.s.state, dps_off);  // the probe stays usable
    p.sim.bad_record = -1;
    dravonel_init_defaults(p, 2);
    EXPECT_FALSE(p.selftest.failed);
}

TEST(dravonel_diag, ModesHelpAndTheDecompressionCheck) {
    probe_fixture f;
    dravonel_probe& p = f.k.probe;
    EXPECT_EQ(dravonel_diag(p, 1).size(), 3u);
    EXPECT_EQ(dravonel_diag(p, 1)[0], "0x1120 Kordian decompression diagnostics ON");
    const struct {
        uint32_t code;
        uint8_t diag;
    } modes[] = {{0x1120, ddg_check}, {0x1121, ddg_raw}, {0x1122, ddg_timestamps}, {0, ddg_none}};
    for (const auto& m : modes) {
        EXPECT_TRUE(dravonel_diag(p, m.code).empty());
        EXPECT_EQ(p.readout.diag, m.diag) << m.code;
    }
    // Raw records give the same recording as the decompressed streams.
    p.sim.records = 400;
    dravonel_arm(p, 0);
    dravonel_break(p);
    ASSERT_EQ(dravonel_prepare(p), 1);
    const int32_t count = p.last - p.first + 1;
    dravonel_sample plain;
    ASSERT_TRUE(dravonel_read_sample(p, p.first + 5, plain));
    dravonel_diag(p, 0x1121);
    ASSERT_EQ(dravonel_prepare(p), 1);
    EXPECT_EQ(p.last - p.first + 1, count);
    dravonel_sample raw;
    ASSERT_TRUE(dravonel_read_sample(p, p.first + 5, raw));
    EXPECT_EQ(std::vector<uint8_t>(raw.channels, raw.channels + 32),
              std::vector<uint8_t>(plain.channels, plain.channels + 32));
    EXPECT_EQ(raw.time, plain.time);
    // The check compares the decoded block with the raw records: a record
    // that reads back differently is reported once.
    dravonel_diag(p, 0x1120);
    p.sim.bad_record = int64_t(p.sim.start) + 300;
    p.last_message.clear();
    ASSERT_EQ(dravonel_prepare(p), 1);
    for (int32_t n = p.first; n <= p.last; ++n) dravonel_read_sample(p, n, raw);
    EXPECT_EQ(p.last_message, "!!decompression error");
    p.last_message.clear();
    for (int32_t n = p.first; n <= p.last; ++n) dravonel_read_sample(p, n, raw);
    EXPECT_EQ(p.last_message, "");
}

TEST(kordian_timing, CounterRowsAgainstThePresets) {
    sxta_global_data g;
    g.counters[0] = {true, "EV", skw_eventcounter, false, -1, 0, 100};
    g.counters[2] = {true, "TM", skw_timecounter, false, -1, 0, 2560};  // 2,560 ticks: 50 counts
    dravonel_status st;
    st.counters[0] = 30;
    st.counters[2] = 20;
    st.counter_status = 0x20;
    const std::vector<std::string> rows = kordian_counter_rows(st, g);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], "counter  EV  70");
    // (50 - 20) counts of 51.2 ticks: 1,536 ticks.
    EXPECT_EQ(rows[1], "counter  TM  0.120us");
    EXPECT_EQ(rows[2], "         OFF  ON");
}

dravonel_probe* g_bus_probe = nullptr;
void* bus_event(int code) {
    dravonel_bus_release(*g_bus_probe, code);
    return nullptr;
}
void* other_owner(int) { return nullptr; }

TEST(dravonel_counter_channel, TakesTheModuleBusAndFollowsItsEvents) {
    probe_fixture f;
    dravonel_probe& p = f.k.probe;
    g_bus_probe = &p;
    p.bus = {nullptr, [](void*, int value, const char* label) { module_bus_take(bus_event, value, label); }};
    p.s.cselect = 0x17;  // k.B7
    dravonel_apply_settings(p);
    EXPECT_STREQ(devreg().bus_label, "k.B7");
    EXPECT_EQ(devreg().bus_value, 1);
    // Taking the bus again for itself keeps the channel.
    dravonel_apply_settings(p);
    EXPECT_EQ(p.s.cselect, 0x17);
    EXPECT_EQ(p.sim.settings[20], 1);
    // The counter's second mode: value 16 and the mode flag in the block.
    module_bus_owner_notify(2);
    EXPECT_EQ(p.hw.counter_mode, 1);
    EXPECT_EQ(p.sim.settings[21], 1);
    EXPECT_EQ(devreg().bus_value, 16);
    module_bus_owner_notify(1);
    EXPECT_EQ(p.sim.settings[21], 0);
    // Another owner: the channel is dropped and sent so.
    module_bus_take(other_owner, 1, "other");
    EXPECT_EQ(p.s.cselect, -1);
    EXPECT_EQ(p.sim.settings[20], 0);
    EXPECT_STREQ(devreg().bus_label, "other");
    module_bus_release();
    g_bus_probe = nullptr;
}

TEST(dravonel_configuration, ImagesGoInChunksAndASelfTestFollows) {
    probe_fixture f;
    dravonel_probe& p = f.k.probe;
    // 40,000 bytes: chunks of 16,384, 16,384 and 7,232 (first, middle, last).
    std::vector<uint8_t> image(40000);
    for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i * 13 + 1);
    ASSERT_TRUE(dravonel_load_configuration(p, image, dik_acex));
    EXPECT_EQ(p.sim.pld[dik_acex], image);
    EXPECT_TRUE(p.sim.pld[dik_apex].empty());
    EXPECT_EQ(p.sim.pld_positions, (std::vector<uint8_t>{dcp_first, dcp_middle, dcp_last}));
    EXPECT_FALSE(p.firmware_due);
    // The short self test ran (request 2), then INIT (recording code 4).
    EXPECT_NE(std::find(p.sim.codes.begin(), p.sim.codes.end(), uint8_t(drq_selftest_start)), p.sim.codes.end());
    EXPECT_EQ(p.sim.last_record_code, drc_init);
    EXPECT_FALSE(p.selftest.failed);
    // One chunk alone is the first.
    p.sim.pld_positions.clear();
    ASSERT_TRUE(dravonel_pld_load(p, image.data(), 100, dik_apex));
    EXPECT_EQ(p.sim.pld_positions, (std::vector<uint8_t>{dcp_first}));
    // A refused chunk ends the load with the message, nothing further sent.
    p.sim.fail_pld = 1;
    p.sim.codes.clear();
    EXPECT_FALSE(dravonel_load_configuration(p, image, dik_apex));
    EXPECT_EQ(p.last_message, "!!DRVM PLD load error");
    EXPECT_EQ(p.sim.codes, (std::vector<uint8_t>{drq_pld_chunk}));
    // Without a probe nothing is sent.
    dravonel_probe absent;
    dravonel_probe_reset(absent);
    dravonel_init_defaults(absent, 0);
    EXPECT_FALSE(dravonel_load_configuration(absent, image, dik_apex));
    EXPECT_TRUE(absent.sim.codes.empty());
}

}  // namespace
}  // namespace ksx::test

namespace ksx::test {
namespace {

// The probe's recording read through its trace source: with a DisConfig
// cycle definition a read for the views (bit 0 of its flags) gets the bus
// cycle of the sample, a raw read only the levels. The simulated probe's
// pod A counts up by one per record.
TEST(kordian_source, ReadsDecodeTheSamplesIntoBusCycles) {
    trace_store t;
    trace_store_reset(t);
    kordian_method k;
    kordian_method_reset(k, t);
    k.probe.sim.present = k.probe.link.open = true;
    k.probe.sim.records = 100;
    dravonel_init_defaults(k.probe, 0);
    dravonel_arm(k.probe, 0);
    dravonel_break(k.probe);
    ASSERT_EQ(kordian_live_state(k.live, nullptr), tss_renumbered);
    // FE: a fetch while k.A0 is high, its address on k.A1..k.A4.
    tdiscfg_cycle_definition fe;
    std::snprintf(fe.name, sizeof fe.name, "FE     ");
    fe.type = tdt_fetch;
    fe.strobe.count = 1;
    fe.strobe.keys[0] = int32_t(channel_key_kordian);
    fe.strobe.levels[0] = tdl_high;
    fe.address.count = 4;
    for (int i = 0; i < 4; ++i) fe.address.keys[i] = int32_t(channel_key_kordian + 1 + i);
    t.discfg.table.push_back(fe);
    int fetches = 0;
    for (int32_t n = k.probe.first; n <= k.probe.last; ++n) {
        trace_record raw, cycle;
        ASSERT_EQ(k.live.read_record(k.live, n, raw, tdiscfg_raw_mode), trr_ok);
        ASSERT_EQ(k.live.read_record(k.live, n, cycle, trf_all), trr_ok);
        const uint8_t levels = raw.samples[0];
        ASSERT_EQ(levels, raw.signals[32]);  // the sample and the list's channel bytes agree
        if (levels & 1) {
            ++fetches;
            EXPECT_EQ(cycle.cycle, uint32_t(tcy_fetch)) << n;
            EXPECT_EQ(cycle.transfer, 1) << n;  // the first definition
            EXPECT_EQ(cycle.address.offset, uint32_t((levels >> 1) & 0xF)) << n;
            EXPECT_EQ(cycle.address.access_class, 0x11100000u) << n;
        } else {
            EXPECT_EQ(cycle.cycle, uint32_t(tcy_no_cycle)) << n;
            EXPECT_EQ(cycle.transfer, 0) << n;
        }
    }
    EXPECT_GT(fetches, 40);
    // Without a table the record keeps the probe's own status.
    t.discfg.table.clear();
    trace_record plain, raw;
    ASSERT_EQ(k.live.read_record(k.live, k.probe.first, plain, trf_all), trr_ok);
    ASSERT_EQ(k.live.read_record(k.live, k.probe.first, raw, tdiscfg_raw_mode), trr_ok);
    EXPECT_EQ(plain.cycle, raw.cycle);
}

TEST(dravonel_images, EachModeHasItsImageAndTheModuleTellsThemByRoleAndLength) {
    std::ifstream in(std::string(KESTREL_SOURCE_TREE) + "/share/fccppc.fw", std::ios::binary);
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(file.size(), dravonel_fw_header);
    std::vector<uint8_t> image;
    for (int mode = 0; mode < dravonel_clock_modes; ++mode) {
        ASSERT_EQ(dravonel_fw_image(file.data(), file.size(), mode, image), dfw_ok) << mode;
        EXPECT_EQ(image.size(), dravonel_image_bytes[mode]);
        EXPECT_EQ(dravonel_image_role_of(image.data(), image.size()), mode);
        EXPECT_EQ(image, dravonel_image_make(uint8_t(mode)));
    }
    EXPECT_EQ(dravonel_fw_version_text(file.data(), file.size()), "26-12-18 ksx 1.0");
    // The built-in self-test image: an 11,812-byte deflate block.
    const std::vector<uint8_t>& block = dravonel_selftest_block();
    EXPECT_EQ(block.size(), dravonel_selftest_block_bytes);
    ASSERT_TRUE(dravonel_inflate_block(block.data(), block.size(), image));
    EXPECT_EQ(dravonel_image_role_of(image.data(), image.size()), dri_selftest);
    std::vector<uint8_t> cut(block.begin(), block.end() - 1);
    EXPECT_FALSE(dravonel_inflate_block(cut.data(), cut.size(), image));

    // What is wrong with a file: a short header, an entry of 0, an entry
    // past the end, a stream that does not inflate.
    struct bad_case {
        size_t keep;
        size_t poke;
        uint8_t value;
        dravonel_fw_result want;
    };
    const bad_case cases[] = {
        {200, 0, 0, dfw_short_header},
        {file.size(), 144 + 16 * 2 + 4, 0, dfw_no_entry},
        {file.size(), 144 + 16 * 3 + 3, 0x40, dfw_outside},
        {file.size(), file.size() - 30, 0x5A, dfw_bad_stream},
    };
    for (const bad_case& c : cases) {
        std::vector<uint8_t> f(file.begin(), file.begin() + std::ptrdiff_t(c.keep));
        if (c.poke) {
            const size_t at = c.poke;
            f[at] = c.value;
            if (c.want == dfw_no_entry) f[at + 1] = f[at + 2] = f[at + 3] = 0;
        }
        EXPECT_EQ(dravonel_fw_image(f.data(), f.size(), c.want == dfw_no_entry ? 2 : 3, image), c.want);
    }

    // The module takes a mode's image as kind 0 only, at its own length.
    probe_fixture fx;
    dravonel_probe& p = fx.k.probe;
    const std::vector<uint8_t> mode2 = dravonel_image_make(dri_mode2);
    ASSERT_TRUE(dravonel_pld_load(p, mode2.data(), mode2.size(), dik_apex));
    EXPECT_EQ(p.sim.logic[dik_apex], dri_mode2);
    EXPECT_FALSE(dravonel_pld_load(p, mode2.data(), mode2.size(), dik_acex));
    EXPECT_EQ(p.last_message, "!!DRVM PLD load error");
    p.last_message.clear();
    EXPECT_FALSE(dravonel_pld_load(p, mode2.data(), mode2.size() - 1, dik_apex));
    EXPECT_EQ(p.last_message, "!!DRVM PLD load error");
    EXPECT_EQ(p.sim.logic[dik_apex], dri_none);
    // The PLL arm while the module holds the logic without a PLL (the
    // mode's image did not come): refused twice, then the plain arm.
    const std::vector<uint8_t> mode0 = dravonel_image_make(dri_mode0);
    ASSERT_TRUE(dravonel_pld_load(p, mode0.data(), mode0.size(), dik_apex));
    p.firmware_due = false;
    p.s.abcdef.mode = dsm_statepll;
    dravonel_apply_settings(p);
    dravonel_arm(p, 0);
    EXPECT_EQ(p.last_message, "#drvm_faterr");
    EXPECT_EQ(p.sim.last_record_code, drc_arm);
    p.firmware_due = true;
    ASSERT_TRUE(dravonel_load_selftest_image(p));
    EXPECT_EQ(p.sim.logic[dik_acex], dri_selftest);
    EXPECT_EQ(p.sim.pld[dik_acex].size(), dravonel_image_bytes[dri_selftest]);
}

}  // namespace
}  // namespace ksx::test
