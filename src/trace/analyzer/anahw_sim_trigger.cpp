#include "trace/analyzer/anahw_sim_trigger.h"

#include <cstddef>
#include <cstring>

namespace ksx {

// Named so that the unity build keeps these apart from other files' helpers.
namespace anahw_trigger_model {

// --- the bus analyzer --------------------------------------------------------------------

constexpr uint32_t bus_level_words = 16384;
constexpr uint32_t bus_neutral_word = 0x00F00100u;
constexpr int bus_lines = 38;

// Input lines by their number in the analyser's line table.
enum bus_line : int {
    bl_fmux0 = 12, bl_zero0 = 13, bl_break0 = 14, bl_fmux1 = 15, bl_dsel = 16, bl_runfor = 18, bl_fmux2 = 19,
    bl_break1 = 20, bl_trigger = 21, bl_fmux3 = 22, bl_zero1 = 23, bl_dsel2 = 25, bl_fmux4 = 26, bl_break2 = 27,
    bl_zero2 = 28, bl_fmux5 = 29, bl_zero3 = 31, bl_break3 = 33, bl_st0 = 34, bl_st1 = 35, bl_st2 = 36, bl_st3 = 37,
};

// The inputs of the ten multiplexers in the order of their selection codes.
constexpr int mux_inputs[10][5] = {
    {12, 13, 14, 15, 16}, {14, 15, 16, 17, 18}, {17, 18, 19, 20, -1}, {19, 20, 21, 22, -1}, {21, 22, 23, 24, 25},
    {23, 24, 25, 26, 27}, {26, 27, 28, 29, -1}, {28, 29, 30, 31, -1}, {30, 31, 32, 33, -1}, {32, 33, 12, 13, -1},
};
constexpr int fmux_lines[6] = {bl_fmux0, bl_fmux1, bl_fmux2, bl_fmux3, bl_fmux4, bl_fmux5};
constexpr int premux5_inputs[4] = {10, 11, 0, 1};

// Setup block offsets.
constexpr int so_mux = 6, so_mode_a = 16, so_comparator_a = 18, so_counter0 = 24, so_counter1 = 32,
              so_counter2 = 40, so_counter3 = 44, so_comparator_b = 50;
constexpr uint8_t mode_sample_all = 0x04;

uint32_t get32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint64_t get64(const uint8_t* p) { return uint64_t(get32(p)) | uint64_t(get32(p + 4)) << 32; }

bool comparator_hit(const anahw_sim_trigger_unit& t, int line, uint32_t address, int kind) {
    for (const anahw_sim_comparator_range& r : t.comparators[line])
        if (address >= r.start && address <= r.end && (r.cycles & (1u << kind))) return true;
    return false;
}

// A data comparator of the setup block: every compared lane matches the
// byte of the data bus it watches (lane 0 the most significant).
bool data_match(const uint8_t* c, uint32_t data) {
    const uint8_t lanes = c[1];
    if (!(lanes & 0xF0)) return false;  // not programmed
    for (int n = 0; n < 4; ++n)
        if ((lanes & (0x10u << n)) && uint8_t(data >> (24 - 8 * n)) != c[2 + n]) return false;
    return true;
}

uint64_t bus_counter_value(const anahw_sim_trigger_unit& t, int unit) {
    static constexpr int at[4] = {so_counter0, so_counter1, so_counter2, so_counter3};
    return unit < 2 ? get64(t.setup.data() + at[unit]) : get32(t.setup.data() + at[unit]);
}

bool bus_zero(const anahw_sim_trigger_unit& t, int unit) {
    const uint64_t v = bus_counter_value(t, unit);
    return v != 0 && t.counts[unit] >= v;
}

anahw_trigger_result bus_cycle(anahw_sim_trigger_unit& t, uint32_t address, uint32_t data, int kind, uint32_t width,
                               uint64_t elapsed_units) {
    bool line[bus_lines] = {};
    line[bl_st0] = kind != 0;
    line[bl_st1] = kind == 1;
    line[bl_st2] = width == 2;
    line[bl_st3] = width == 1;
    line[bl_runfor] = true;
    line[bl_trigger] = t.triggered;
    line[bl_break0] = comparator_hit(t, 0, address, kind);
    line[bl_break1] = comparator_hit(t, 1, address, kind);
    line[bl_break2] = comparator_hit(t, 2, address, kind);
    line[bl_break3] = comparator_hit(t, 3, address, kind);
    line[bl_dsel] = kind != 0 && data_match(t.setup.data() + so_comparator_a, data);
    line[bl_dsel2] = kind != 0 && data_match(t.setup.data() + so_comparator_b, data);
    line[bl_zero0] = bus_zero(t, 0);
    line[bl_zero1] = bus_zero(t, 1);
    line[bl_zero2] = bus_zero(t, 2);
    line[bl_zero3] = bus_zero(t, 3);
    for (int k = 0; k < 6; ++k) {
        const uint8_t code = t.setup[size_t(k)] & 3;
        const int in = k < 5 ? 2 * k + code : premux5_inputs[code];
        line[fmux_lines[k]] = line[in];
    }
    uint32_t index = (line[bl_st0] ? 1u : 0u) | (line[bl_st1] ? 2u : 0u) | (line[bl_st2] ? 4u : 0u) |
                     (line[bl_st3] ? 8u : 0u);
    for (int m = 0; m < 10; ++m) {
        const uint8_t code = t.setup[size_t(so_mux + m)];
        const int in = code < 5 ? mux_inputs[m][code] : -1;
        if (in >= 0 && line[in]) index |= 1u << (4 + m);
    }
    const size_t at = size_t(t.level) * bus_level_words + index;
    const uint32_t w = at < t.ram.size() ? t.ram[at] : (bus_neutral_word | t.level << 24);

    anahw_trigger_result r;
    r.sample = (t.setup[so_mode_a] & mode_sample_all) || (w & 1);
    r.trigger = (w & 2) != 0;
    r.stop = (w & (1u << 2)) || (w & (1u << 15));
    r.marks = uint8_t((w >> 9) & 7);
    // One line carries both the trigger and the break of the program.
    r.break_program = r.trigger;
    // Out.A and the bus lines are low-active.
    t.outputs = uint8_t((w & (1u << 8)) ? 0 : aol_out_a);
    for (int n = 0; n < 4; ++n)
        if (!(w & (1u << (20 + n)))) t.outputs |= uint8_t(aol_bus_a << n);
    if (w & ((1u << 14) | (1u << 6))) t.outputs |= aol_pulse;
    // Counter units: 0 and 1 count time, 2 and 3 events.
    struct unit_bits {
        int enable, restart;
    };
    static constexpr unit_bits bits[4] = {{28, 27}, {30, 29}, {16, 31}, {18, 17}};
    for (int u = 0; u < 4; ++u) {
        if (w & (1u << bits[u].restart)) {
            t.counts[u] = 0;
        } else if (w & (1u << bits[u].enable)) {
            t.counts[u] += u < 2 ? elapsed_units : 1;
        }
    }
    t.level = (w >> 24) & 7;
    return r;
}

// --- the on-chip unit --------------------------------------------------------------------

constexpr int onchip_level_bytes = 1024;
constexpr int onchip_sample = 12, onchip_sample_on = 13, onchip_sample_off = 14, onchip_break_trace = 16,
              onchip_trigger = 17, onchip_mark_a = 18, onchip_pulse = 19, onchip_mark_b = 20, onchip_out_a = 22,
              onchip_break_program = 25, onchip_level = 26, onchip_select = 28, onchip_flag = 44, onchip_hold = 48;

uint64_t onchip_entry(const anahw_sim_trigger_unit& t, uint32_t level, uint32_t index) {
    const size_t at = size_t(level) * onchip_level_bytes + size_t(index) * 8;
    if (at + 8 > t.images.size()) return 0;
    return uint64_t(get32(&t.images[at])) | uint64_t(get32(&t.images[at + 4])) << 32;
}

uint64_t onchip_counter_value(const anahw_sim_trigger_unit& t, int unit) {
    return get64(t.counter_setup.data() + 4 + 8 * unit);
}

// The line a multiplexer select code names.
bool onchip_select_line(const anahw_sim_trigger_unit& t, uint8_t code, uint32_t address, int kind) {
    if (code >= 1 && code <= 8) return comparator_hit(t, code - 1, address, kind);
    if (code == 9 || code == 10) return t.flags[code - 9];
    if (code == 14) return t.message_in;
    if (code == 15) return t.message_seen;
    return false;  // unused selects and the bus line
}

anahw_trigger_result onchip_cycle(anahw_sim_trigger_unit& t, uint32_t address, int kind, uint64_t elapsed_units) {
    anahw_trigger_result r;
    if (t.hold) {
        // Dead time after a counter restart, a flag change or a level
        // change: the unit reads no entry until its inputs have settled;
        // the held entry's sampling goes on, nothing else happens.
        --t.hold;
        r.sample = t.hold_sample && t.sampling;
        t.outputs = 0;
        return r;
    }
    uint32_t index = 0;
    for (int n = 0; n < 3; ++n) {
        const uint64_t v = onchip_counter_value(t, n);
        if (v != 0 && t.counts[n] >= v) index |= 1u << n;
    }
    for (int j = 0; j < 4; ++j)
        if (onchip_select_line(t, t.select[j], address, kind)) index |= 1u << (3 + j);
    const uint64_t e = onchip_entry(t, t.level, index);
    auto bit = [e](int b) { return ((e >> b) & 1) != 0; };

    if (bit(onchip_sample_on)) t.sampling = true;
    if (bit(onchip_sample_off)) t.sampling = false;
    r.sample = bit(onchip_sample) && t.sampling;
    r.stop = bit(onchip_break_trace);
    r.trigger = bit(onchip_trigger);
    r.break_program = bit(onchip_break_program);
    r.marks = uint8_t((bit(onchip_mark_a) ? 1 : 0) | (bit(onchip_mark_b) ? 2 : 0));
    t.outputs = 0;
    for (int n = 0; n < 3; ++n)
        if (bit(onchip_out_a + n)) t.outputs |= uint8_t(aol_out_a << n);
    if (bit(onchip_trigger)) t.outputs |= aol_bus_a;
    if (bit(onchip_pulse)) t.outputs |= aol_pulse;
    // The hold count is a thermometer code: its lowest n bits are set.
    const uint32_t hold = uint32_t(e >> onchip_hold) & 0xFFFF;
    t.hold = uint32_t(__builtin_popcount(hold));
    t.hold_sample = bit(onchip_sample);
    for (int n = 0; n < 3; ++n) {
        if (bit(4 * n + 1)) t.counter_running[n] = true;
        if (bit(4 * n + 2)) t.counter_running[n] = false;
        if (bit(4 * n + 3)) {
            t.counts[n] = 0;
        } else if (bit(4 * n) && t.counter_running[n]) {
            // Event counters count the entry's steps; time counters the
            // time in units of 256 time units.
            t.counts[n] += t.counter_setup[size_t(n)] ? 1 : elapsed_units / 256;
        }
    }
    for (int f = 0; f < 2; ++f) {
        const bool set = bit(onchip_flag + 2 * f), clear = bit(onchip_flag + 2 * f + 1);
        if (set && clear) t.flags[f] = !t.flags[f];
        else if (set) t.flags[f] = true;
        else if (clear) t.flags[f] = false;
    }
    t.level = uint32_t((e >> onchip_level) & 3);
    for (int j = 0; j < 4; ++j) t.select[j] = uint8_t((e >> (onchip_select + 4 * j)) & 0xF);
    return r;
}

}  // namespace anahw_trigger_model

namespace m = anahw_trigger_model;

void anahw_sim_trigger_restart(anahw_sim_trigger_unit& t) {
    for (uint64_t& c : t.counts) c = 0;
    t.flags[0] = t.flags[1] = false;
    t.triggered = false;
    t.timed = false;
    t.last_time_ps = 0;
    t.hold = 0;
    t.hold_sample = false;
    t.outputs = 0;
    t.outputs_seen = 0;
    for (uint64_t& c : t.output_cycles) c = 0;
    if (t.kind == atk_onchip) {
        t.level = 0;
        const uint64_t e = m::onchip_entry(t, 0, 0);
        for (int j = 0; j < 4; ++j) t.select[j] = uint8_t((e >> (m::onchip_select + 4 * j)) & 0xF);
        const uint8_t start = t.counter_setup[28];
        for (int n = 0; n < 3; ++n) t.counter_running[n] = !(start & (1u << n));
        t.sampling = !(start & 0x10);
    } else {
        t.level = t.start_level;
        for (bool& r : t.counter_running) r = true;
        t.sampling = true;
    }
}

anahw_trigger_result anahw_sim_trigger_cycle(anahw_sim_trigger_unit& t, uint32_t address, uint32_t data, int kind,
                                             uint32_t width, uint64_t time_ps) {
    // Elapsed time in time units (12.8 per ns) since the cycle before.
    const uint64_t units = time_ps * 128 / 10000;
    const uint64_t before = t.last_time_ps * 128 / 10000;
    const uint64_t elapsed = t.timed && units > before ? units - before : 0;
    t.last_time_ps = time_ps;
    t.timed = true;
    anahw_trigger_result r;
    if (t.kind == atk_bus) r = m::bus_cycle(t, address, data, kind, width, elapsed);
    else if (t.kind == atk_onchip) r = m::onchip_cycle(t, address, kind, elapsed);
    t.outputs_seen |= t.outputs;
    for (int n = 0; n < 8; ++n)
        if (t.outputs & (1u << n)) ++t.output_cycles[n];
    // The analyser triggers once per recording.
    if (r.trigger && t.triggered) r.trigger = false;
    else if (r.trigger) t.triggered = true;
    return r;
}

}  // namespace ksx

namespace ksx {

namespace {
// The header table's fixed words before the hit lines.
enum header_word : size_t {
    hw_kind = 0,
    hw_start_level = 1,
    hw_message = 2,    // bit 0 selected, 1 has a sub-code, 2 seen, 3 IN; TCODE 8-15, sub-code 16-23
    hw_counter_setup = 3,  // 33 bytes in 9 words
    hw_lines = 12,     // then per line: its range count, then start, end, cycles per range
};
constexpr size_t counter_setup_words = 9;
constexpr size_t onchip_image_bytes = 4096;
}  // namespace

std::vector<uint32_t> anahw_trigger_header_table(const anahw_sim_trigger_unit& t) {
    std::vector<uint32_t> w(hw_lines, 0);
    w[hw_kind] = uint32_t(t.kind);
    w[hw_start_level] = t.start_level;
    w[hw_message] = (t.message_selected ? 1u : 0u) | (t.message_has_subcode ? 2u : 0u) | (t.message_seen ? 4u : 0u) |
                    (t.message_in ? 8u : 0u) | uint32_t(t.message_tcode) << 8 | uint32_t(t.message_subcode) << 16;
    // The on-chip unit's counter set-up is its compiler's own message.
    uint8_t counters[counter_setup_words * 4] = {};
    if (t.kind != atk_onchip) std::memcpy(counters, t.counter_setup.data(), t.counter_setup.size());
    std::memcpy(&w[hw_counter_setup], counters, sizeof counters);
    for (const std::vector<anahw_sim_comparator_range>& line : t.comparators) {
        w.push_back(uint32_t(line.size()));
        for (const anahw_sim_comparator_range& r : line) {
            w.push_back(r.start);
            w.push_back(r.end);
            w.push_back(r.cycles);
        }
    }
    return w;
}

std::vector<uint32_t> anahw_trigger_image_table(const anahw_sim_trigger_unit& t) {
    // The on-chip unit's level images are its compiler's own message.
    if (t.kind == atk_bus) return t.ram;
    return {};
}

bool anahw_trigger_from_tables(const std::vector<uint32_t>& header, const std::vector<uint32_t>& images,
                               const uint8_t* setup, size_t setup_length, const uint8_t* onchip_images,
                               const uint8_t* onchip_setup, anahw_sim_trigger_unit& out) {
    if (header.size() < hw_lines || header.size() > anahw_trigger_header_max_words) return false;
    const uint32_t kind = header[hw_kind];
    if (kind != atk_none && kind != atk_bus && kind != atk_onchip) return false;
    anahw_sim_trigger_unit t;
    t.kind = int(kind);
    t.start_level = header[hw_start_level];
    // Bits and bytes the layout leaves open are 0.
    const uint32_t message = header[hw_message];
    if (message & 0xFF0000F0u) return false;
    t.message_selected = message & 1;
    t.message_has_subcode = message & 2;
    t.message_seen = message & 4;
    t.message_in = message & 8;
    t.message_tcode = uint8_t(message >> 8);
    t.message_subcode = uint8_t(message >> 16);
    uint8_t counters[counter_setup_words * 4];
    std::memcpy(counters, &header[hw_counter_setup], sizeof counters);
    std::memcpy(t.counter_setup.data(), counters, t.counter_setup.size());
    for (size_t i = t.counter_setup.size(); i < sizeof counters; ++i)
        if (counters[i]) return false;
    size_t at = hw_lines;
    for (std::vector<anahw_sim_comparator_range>& line : t.comparators) {
        if (at >= header.size()) return false;
        const uint32_t n = header[at++];
        if (n > (header.size() - at) / 3) return false;
        for (uint32_t k = 0; k < n; ++k, at += 3) {
            if (header[at + 2] > 7) return false;
            line.push_back({header[at], header[at + 1], uint8_t(header[at + 2])});
        }
    }
    if (at != header.size()) return false;
    switch (t.kind) {
    case atk_bus: {
        // Whole levels of the RAM; the start level is one of the eight a
        // RAM word can name.
        const uint32_t levels = uint32_t(images.size() / m::bus_level_words);
        if (images.empty() || images.size() % m::bus_level_words || images.size() > anahw_trigger_image_max_words ||
            levels == 0 || t.start_level > 7 || !setup || setup_length != t.setup.size())
            return false;
        t.ram = images;
        std::memcpy(t.setup.data(), setup, t.setup.size());
        break;
    }
    case atk_onchip:
        // The header's counter set-up is zero: the unit's own came by its
        // compiler's message.
        for (uint8_t b : t.counter_setup)
            if (b) return false;
        if (!images.empty() || !onchip_images || !onchip_setup) return false;
        t.images.assign(onchip_images, onchip_images + onchip_image_bytes);
        std::memcpy(t.counter_setup.data(), onchip_setup, t.counter_setup.size());
        break;
    default:
        if (!images.empty()) return false;
        break;
    }
    out = std::move(t);
    return true;
}

}  // namespace ksx
