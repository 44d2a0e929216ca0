// The trace time base: the modules' Gray-coded 35-bit counters, the period
// bases that place them in the recording's time, and the per-sample offsets.
#include "trace/analyzer/anahw.h"

namespace ksx {

// The index is a Gray-coded byte plus, in bit 8, the lowest binary bit of the byte above. XORing
// all right shifts decodes it, and a set bit 8 inverts the result: 0x003 gives 2, 0x103 gives
// 0xFD.
void trace_build_gray_table(anahw_state& a) {
    for (uint32_t i = 0; i < 512; ++i) {
        uint32_t v = 0;
        for (uint32_t g = i; g; g >>= 1) v ^= g;
        a.gray_table[i] = uint8_t(v);
    }
}

void anahw_set_resolution(anahw_state& a, int ns) {
    switch (ns) {
    case 1: a.resolution_text[0] = "       <0.000000001s", a.resolution_text[1] = "  <0.001us"; break;
    case 5: a.resolution_text[0] = "       <0.000000005s", a.resolution_text[1] = "  <0.005us"; break;
    case 10: a.resolution_text[0] = "       <0.000000010s", a.resolution_text[1] = "  <0.010us"; break;
    case 20: a.resolution_text[0] = "       <0.000000020s", a.resolution_text[1] = "  <0.020us"; break;
    case 25: a.resolution_text[0] = "       <0.000000025s", a.resolution_text[1] = "  <0.025us"; break;
    default: a.resolution_text[0] = "       <0.000000100s", a.resolution_text[1] = "  <0.100us"; break;
    }
}

void trace_time_base_start(anahw_state& a) {
    if (!a.hw.present || a.time_base_running) return;
    // Set even when the control bit below is not needed, so a second call does nothing.
    a.time_base_running = true;
    if (a.hw.module_path && (a.hw.module_b_code || a.hw.module_a_filter)) {
        trace_hw_control_bit(a, 13, 1);
        a.time_base_start = a.host.ticks_ms ? a.host.ticks_ms(a.host.context) : 0;
    }
}

// Decoding must go from the top byte down, as each byte needs the lowest decoded bit of the one
// above. With b[4] = 1 and the rest 0, c is 1 and every lower byte becomes 0xFF, giving
// 0x1FFFFFFFF ticks.
uint64_t trace_module_time(const anahw_state& a, const uint8_t b[5]) {
    if (a.diag.raw_time) return (uint64_t(b[4] & 7) << 32) | get_u32le(b);
    const uint32_t c = a.gray_table[b[4] & 7];
    const uint32_t x3 = a.gray_table[b[3] + 256 * (c & 1)];
    const uint32_t x2 = a.gray_table[b[2] + 256 * (x3 & 1)];
    const uint32_t x1 = a.gray_table[b[1] + 256 * (x2 & 1)];
    const uint32_t x0 = a.gray_table[b[0] + 256 * (x1 & 1)];
    const uint64_t ticks = (uint64_t(c) << 32) | (x3 << 24) | (x2 << 16) | (x1 << 8) | x0;
    // The counter's top bit tells its halves apart: around a wrap, upper-half values belong to the
    // period before it and lower-half values to the one after.
    const uint64_t base = (c & 4) ? a.period_base_early : a.period_base_late;
    return base + ticks * a.time_unit;
}

void trace_time_base_update(anahw_state& a) {
    if (a.last_record < a.first_record) return;
    const uint64_t span = uint64_t(a.time_unit) << 35;
    const uint64_t p = span / anahw_units_per_ms;
    const uint64_t margin = p / 8;
    // d and g number the counter periods of arming and stopping, widened by an eighth of a period
    // so that times close to a wrap take in both sides. With a period of 1000 ms, arming at 900
    // and stopping at 1100 give d = 0 and g = 1.
    const uint64_t d = a.arm_time >= margin ? (a.arm_time - margin) * anahw_units_per_ms / span : 0;
    const uint64_t g = (a.stop_time + margin) * anahw_units_per_ms / span;
    if (d == g) {
        a.period_base_early = a.period_base_late = d * span;
    } else if (g == d + 1) {
        a.period_base_early = d * span;
        a.period_base_late = g * span;
    } else {
        // Over more than one wrap the top bit no longer decides: a FIFO recording takes the last
        // period, others the first.
        a.period_base_early = a.period_base_late = (a.settings.mode == anm_fifo ? g : d) * span;
    }
}

void trace_sample_offsets_update(anahw_state& a) {
    const uint64_t c = a.settings.clock;
    if (c == 0) {
        a.sample_period = 0;
        return;
    }
    a.sample_period = anahw_units_per_second / c;
    const uint64_t step = anahw_units_per_second / c;
    // A ratio of 0 counts as 1; at ratio 4 the offsets are 0, 1, 2 and 3 steps.
    const uint32_t ratio = a.hw.ratio ? a.hw.ratio : 1;
    for (uint32_t i = 0; i < ratio && i < 16; ++i) a.sample_offset[i] = i * step;
}

}  // namespace ksx
