// The simulated trace cable: the message-port pins of each record and the
// cable's capture faults.
#include "trace/analyzer/anahw_cable.h"

#include <cstdlib>
#include <cstring>

#include "trace/nexus_pins.h"

namespace ksx {

namespace {

uint64_t mix(uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// A digest of what the probe sampled for the record: the raw bus signals.
uint64_t digest(const trace_record& r) {
    uint64_t h = 0xCBF29CE484222325ull;
    for (int i = 0; i < 32; ++i) h = (h ^ r.samples[i]) * 0x100000001B3ull;
    return h;
}

// A pin index within a sample from its name, -1 when not a pin of the port.
int pin_index(int kind, const std::string& name) {
    for (int i = 0; i < nexus_pins_per_sample(kind); ++i)
        if (nexus_pin_name(kind, 0, i) == name) return i;
    return -1;
}

// The fetch fault: the address bit it flips, and what sets its records
// apart from the data fault's.
constexpr uint32_t fetch_fault_bit = 0x10;
constexpr uint64_t fetch_fault_salt = 0x5A5A5A5A00000000ull;

}  // namespace

int anahw_cable_port(const anahw_trace_cable& c) {
    return c.type == 1 ? npk_wide : c.type == 2 ? npk_eight : npk_none;
}

bool anahw_cable_from_text(anahw_trace_cable& c, const char* text) {
    if (!text || !*text) return false;
    anahw_trace_cable n;
    std::string s(text);
    size_t at = 0;
    bool first = true;
    while (at <= s.size()) {
        const size_t comma = s.find(',', at);
        const std::string part = s.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        at = comma == std::string::npos ? s.size() + 1 : comma + 1;
        if (first) {
            first = false;
            if (part != "1" && part != "2") return false;
            n.type = part[0] - '0';
            continue;
        }
        if (part.rfind("tie=", 0) == 0) {
            const size_t colon = part.find(':');
            if (colon == std::string::npos) return false;
            const int kind = anahw_cable_port(n);
            const int from = pin_index(kind, part.substr(4, colon - 4)), to = pin_index(kind, part.substr(colon + 1));
            if (from < 0 || to < 0 || from == to) return false;
            n.ties.push_back({from, to});
        } else if (part.rfind("faults=", 0) == 0 || part.rfind("fetchfaults=", 0) == 0) {
            const bool fetch = part[0] == 'f' && part[1] == 'e';
            const char* digits = part.c_str() + (fetch ? 12 : 7);
            if (!*digits) return false;
            char* end = nullptr;
            const unsigned long v = std::strtoul(digits, &end, 10);
            if (*end || v == 0 || v > 1000000) return false;
            (fetch ? n.fetch_fault_every : n.data_fault_every) = uint32_t(v);
        } else {
            return false;
        }
    }
    c = n;
    return true;
}

void anahw_cable_sample(const anahw_trace_cable& c, int32_t n, trace_record& r) {
    const int kind = anahw_cable_port(c);
    if (kind == npk_none) return;
    // The bus signals and the record's place: the same cycle repeated by a
    // loop meets the port otherwise.
    const uint64_t h = digest(r) ^ mix(uint64_t(uint32_t(n)));
    const int per = nexus_pins_per_sample(kind);
    for (int g = 0; g < nexus_port_layouts[kind].samples; ++g) {
        uint64_t levels = mix(h + uint64_t(g));
        for (const anahw_trace_cable::tie& t : c.ties) {
            levels &= ~(uint64_t(1) << t.to);
            levels |= ((levels >> t.from) & 1) << t.to;
        }
        for (int i = 0; i < per; ++i) {
            const int64_t key = nexus_pin_key(kind, g, i);
            const int64_t k = key % (8 * trace_record_sample_bytes);
            const uint8_t bit = uint8_t(1u << (k % 8));
            const bool high = (levels >> i) & 1;
            uint8_t& sample = r.samples[k / 8];
            uint8_t& signal = r.signals[nexus_pin_signal_byte(key) - 32];
            sample = high ? uint8_t(sample | bit) : uint8_t(sample & ~bit);
            signal = high ? uint8_t(signal | bit) : uint8_t(signal & ~bit);
            r.signals[nexus_pin_presence_byte(key) - 32] &= uint8_t(~bit);
        }
    }
    if ((r.cycle & tcy_fetch) && c.fetch_fault_every && mix(h ^ fetch_fault_salt) % c.fetch_fault_every == 0) {
        r.address.offset ^= fetch_fault_bit;
        r.address_word ^= fetch_fault_bit;
        r.second.offset ^= fetch_fault_bit;
    }
    // A data access: the port's data message carries the value the bus
    // sampling leaves out (raw bytes 7-9 low byte first, byte 4 the top).
    if (!(r.cycle & tcy_data) || (r.cycle & tcy_fetch)) return;
    const uint8_t top[4] = {r.samples[4], r.samples[9], r.samples[8], r.samples[7]};
    for (int i = 0; i < 4; ++i) r.data[i] = top[i];
    r.data_present = 0xF;
    r.size = 4;
    r.lanes = 0xF;
    if (c.data_fault_every && mix(h) % c.data_fault_every == 0) r.data[3] ^= 1;
}

}  // namespace ksx
