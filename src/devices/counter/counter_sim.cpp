/*
 * Answers each request record in place: the caller passes the bytes and finds the reply in the
 * same buffer. Start stores the mode and gate and takes the current event total as its zero point.
 * Read works out the count on demand from those settings, so nothing runs between calls. Hold
 * freezes the total that is reported, and resume moves the zero point.
 */
#include "devices/counter/counter_sim.h"

#include <cstdlib>

#include "devices/counter/counter.h"

namespace ksx {
namespace {

// The value the module starts its down-counter from.
constexpr int64_t sim_start_value = 0x00007FFF00001234ll;

uint64_t period_ns(const counter_sim_module& m) {
    return m.frequency_mhz ? uint64_t(1000000000000ull / m.frequency_mhz) : 0;
}

uint64_t counted_events(const counter_sim_module& m) { return (m.held ? m.held_events : m.events) - m.event_base; }

// The count the module holds for its mode.
int64_t sim_count(const counter_sim_module& m) {
    if (m.mode & cm_event) return int64_t(counted_events(m));
    if (m.mode & cm_frequency) {
        // Half the edges of the gate: n x d x 200 ns.
        const unsigned __int128 v = (unsigned __int128)m.frequency_mhz * m.n * m.d;
        // 1 MHz is 1,000,000,000 here; with n = d = 100 the gate is 2 ms and the result 1000. The
        // product needs 128 bits because n x d alone can fill 32.
        return int64_t(v / 10000000000ull / (m.prescale ? m.prescale : 1));
    }
    const uint64_t p = period_ns(m);
    uint64_t t = p;
    if (m.mode & cm_pulse) {
        const uint64_t high = m.high_ns && m.high_ns < p ? m.high_ns : p / 2;
        t = (m.mode & cm_inverted) ? high : p - high;
    }
    return int64_t(t * m.divider / 100);
}

}  // namespace

void counter_sim_from_text(counter_sim_module& m, const char* text) {
    m = counter_sim_module{};
    if (!text || !*text) return;
    m.present = true;
    m.frequency_mhz = std::strtoull(text, nullptr, 10) * 1000;
}

void counter_sim_events(counter_sim_module& m, uint64_t n) { m.events += n; }

void counter_sim_request(void* self, uint8_t* b, uint32_t length) {
    auto& m = *static_cast<counter_sim_module*>(self);
    m.requests.emplace_back(b, b + length);
    if (!m.present) return;
    b[12] = 1;
    switch (b[8]) {
    case crq_identify: b[12] = m.answers ? 1 : 0; break;
    case crq_start:
        m.mode = b[9];
        m.bnc = b[10];
        // Both gate values must be taken before the start value overwrites the record from byte 16
        // on.
        m.n = uint16_t(b[16] | b[17] << 8);
        m.d = uint16_t(b[18] | b[19] << 8);
        m.held = false;
        m.event_base = m.events;
        m.start_value = sim_start_value - int64_t(m.starts++) * 0x10000;
        counter_value_put(b + 16, m.start_value);
        break;
    case crq_hold:
        // A repeated hold must not move the frozen total.
        if (!m.held) m.held_events = m.events;
        m.held = true;
        break;
    // With base 0, a hold at 50 and a resume at 80, the base becomes 30 and counting goes on from
    // 50.
    case crq_resume:
        // The events while held are not counted.
        if (m.held) m.event_base += m.events - m.held_events;
        m.held = false;
        break;
    case crq_read: {
        const bool no_signal = !(m.mode & (cm_event | cm_frequency)) && !m.frequency_mhz;
        const uint8_t status = uint8_t((no_signal ? 0 : 1) | (m.level ? 2 : 0));
        // The module counts down, so the count is the start value minus this reply.
        counter_value_put(b + 16, m.start_value - sim_count(m));
        b[22] = status;
        b[23] = 0;
        const uint32_t stamp = uint32_t(m.requests.size() * 1000);
        for (int k = 0; k < 4; ++k) b[24 + k] = uint8_t(stamp >> (8 * k));
        break;
    }
    default: break;
    }
}

}  // namespace ksx
