// The Dravonel probe's pods: identification when the status's pods mask
// changes, the present mask in the settings, and the analog measurement's
// set-up and read-out, against the simulated probe.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "base/softfloat.h"
#include "devices/dravonel/dravonel_probe.h"

namespace ksx::test {
namespace {

constexpr int pod_a = 0, pod_b = 1, pod_j = 8;

void start(dravonel_probe& p, uint16_t fitted) {
    dravonel_probe_reset(p);
    p.sim.present = true;
    p.sim.pods = fitted;
    p.link.open = true;
    dravonel_init_defaults(p, 0);
    ASSERT_EQ(p.s.state, dps_off);
}

size_t count_code(const dravonel_probe& p, uint8_t code) {
    return size_t(std::count(p.sim.codes.begin(), p.sim.codes.end(), code));
}

TEST(dravonel_pods, IdentifiedWhenTheStatusMaskChanges) {
    dravonel_probe p;
    dravonel_probe_reset(p);
    // Pod B is fitted but does not identify as a measuring pod.
    p.sim.pod_id[pod_b] = 0x55;
    p.sim.present = true;
    p.sim.pods = uint16_t(1u << pod_a | 1u << pod_b | 1u << pod_j);
    p.link.open = true;
    dravonel_init_defaults(p, 0);
    EXPECT_EQ(p.pod_id[pod_a], dravonel_pod_marker);
    EXPECT_EQ(p.pod_id[pod_b], 0x55);
    EXPECT_EQ(p.pod_id[2], 0);  // not fitted: not asked
    EXPECT_EQ(count_code(p, drq_read_probe), 3u);
    const uint16_t measuring = uint16_t(1u << pod_a | 1u << pod_j);
    EXPECT_EQ(p.hw.pods_present, measuring);
    EXPECT_EQ(p.pods_seen, measuring);
    // The settings sent carry the present mask.
    EXPECT_EQ(p.sim.settings[38] | p.sim.settings[39] << 8, measuring);

    // The same mask again reads nothing; a pod removed is read again and
    // stays among the pods ever seen.
    p.sim.codes.clear();
    dravonel_read_status(p);
    EXPECT_EQ(count_code(p, drq_read_probe), 0u);
    p.sim.pods = uint16_t(1u << pod_a);
    dravonel_read_status(p);
    EXPECT_EQ(count_code(p, drq_read_probe), 1u);
    EXPECT_EQ(p.hw.pods_present, 1u << pod_a);
    EXPECT_EQ(p.pods_seen, measuring);
    EXPECT_EQ(p.sim.settings[38] | p.sim.settings[39] << 8, 1u << pod_a);
}

fp_value number(int32_t v) { return fp_from_i32(v); }
fp_value tenth() { return fp_div(fp_from_i32(10), fp_from_i32(1)); }

TEST(dravonel_pods, FullScaleValuesFollowTheShunts) {
    dravonel_probe p;
    start(p, 1u << pod_a);
    dravonel_pod_adc& a = p.adc[pod_a];
    a.slots[4].shunt = tenth(), a.slots[4].shunt_given = true;  // I0: 0.1
    a.slots[5].shunt = number(0), a.slots[5].shunt_given = true;  // I1: 0 gives 0
    a.slots[8].shunt = number(2), a.slots[8].shunt_given = true;  // P0 over I0's shunt
    a.slots[9].shunt = number(3), a.slots[9].shunt_given = true;  // P1 over I1's: 0
    dravonel_setup_pod_measurement(p);
    const int32_t want[dravonel_adc_slots] = {5000000, 5000000, 5000000, 5000000, 1000000, 0, 0, 0,
                                              2000000, 0,       0,       0};
    for (int s = 0; s < dravonel_adc_slots; ++s) EXPECT_EQ(a.full_scale[s], want[s]) << s;
}

TEST(dravonel_pods, ReadOutKeepsEachEnabledSlotsReading) {
    dravonel_probe p;
    start(p, uint16_t(1u << pod_a | 1u << pod_j));
    p.adc[pod_j].slots[1].enabled = true;
    p.adc[pod_j].slots[4].enabled = true;
    p.sim.adc[pod_j].reading[4] = 0xFFF;
    // Pod A's converter in test mode must not leak into pod J's words.
    p.adc[pod_a].slots[0].enabled = true;
    int32_t out[dravonel_adc_read_slots];
    ASSERT_TRUE(dravonel_read_adc(p, pod_j, out));
    for (int s = 0; s < dravonel_adc_read_slots; ++s) {
        const int32_t want = s == 1 ? dravonel_sim_reading(pod_j, 1) : s == 4 ? 0xFFF : -1;
        EXPECT_EQ(out[s], want) << s;
    }
    // Afterwards the converters measure the enabled slots again, out of test mode.
    EXPECT_EQ(p.adc_test_mask, 0);
    EXPECT_FALSE(p.sim.adc[pod_j].testing);
    EXPECT_EQ(p.sim.adc[pod_j].mask, 0x12);
    EXPECT_EQ(p.sim.adc[pod_a].mask, 0x01);

    // While recording nothing is read.
    dravonel_arm(p, 0);
    EXPECT_FALSE(dravonel_read_adc(p, pod_j, out));
}

}  // namespace
}  // namespace ksx::test

namespace ksx::test {
namespace {

// The debugger's access to the probe's memory: what is written reads back
// across the request pieces; a refused read leaves 0xDE and says so; an
// absent probe is not asked.
TEST(dravonel_memory, ReadsBackWritesAndFillsWhatItCouldNotRead) {
    dravonel_probe p;
    start(p, 0x0001);
    const uint32_t at = 0x1000000 + dravonel_memory_piece - 2;
    std::vector<uint8_t> data(dravonel_memory_piece + 4);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7 + 1);
    p.sim.codes.clear();
    ASSERT_TRUE(dravonel_write_memory(p, at, data.data(), uint32_t(data.size())));
    EXPECT_EQ(count_code(p, drq_write_probe), 2u);
    std::vector<uint8_t> back(data.size());
    ASSERT_TRUE(dravonel_read_memory(p, at, back.data(), uint32_t(back.size())));
    EXPECT_EQ(back, data);
    EXPECT_EQ(count_code(p, drq_read_probe), 2u);

    // A refused read: nothing of it is shown, the buffer holds 0xDE.
    std::vector<uint8_t> part(data.size(), 0);
    p.sim.fail_probe_memory = 1;
    EXPECT_FALSE(dravonel_read_memory(p, at, part.data(), uint32_t(part.size())));
    EXPECT_TRUE(std::all_of(part.begin(), part.end(), [](uint8_t b) { return b == 0xDE; }));
    EXPECT_EQ(p.last_message, "#drvm_faterr");
    p.sim.fail_probe_memory = 1;
    EXPECT_FALSE(dravonel_write_memory(p, at, data.data(), 1));

    dravonel_probe absent;
    dravonel_probe_reset(absent);
    absent.sim.codes.clear();
    uint8_t b[4] = {};
    EXPECT_FALSE(dravonel_read_memory(absent, 0x1000000, b, 4));
    EXPECT_EQ(b[3], 0xDE);
    EXPECT_TRUE(absent.sim.codes.empty());
}

}  // namespace
}  // namespace ksx::test
