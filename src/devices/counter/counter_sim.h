// A simulated counter module for when no probe is attached. Its input is a
// square-ish signal of a set frequency and high time, and an event count
// that the owner advances; it answers identify, start, read, hold, resume
// and stop as the module does. A gated result is complete at the first
// read after the start (the module's own timing is not modelled).
#pragma once
#include <cstdint>
#include <vector>

namespace ksx {

struct counter_sim_module {
    bool present = false;
    bool answers = true;          // identify reply byte 12 is 1
    uint64_t frequency_mhz = 0;   // input frequency in thousandths of Hz
    uint64_t high_ns = 0;         // high time (0: half the period)
    uint32_t divider = 1;         // the signal reaches the counter divided by this
    uint32_t prescale = 1;        // a probe's divider in front of the module (frequency input)
    bool level = false;
    uint64_t events = 0;          // events seen since the module started
    // State given by the requests.
    uint8_t mode = 0, bnc = 0;
    uint16_t n = 0, d = 0;
    bool held = false;
    uint64_t held_events = 0;     // events frozen by hold
    uint64_t event_base = 0;      // events at the start
    int64_t start_value = 0;
    int starts = 0;
    std::vector<std::vector<uint8_t>> requests;
};

// The module set by the environment text ("" none, else the frequency in Hz).
void counter_sim_from_text(counter_sim_module& m, const char* text);
void counter_sim_request(void* self, uint8_t* record, uint32_t length);
// Events on the input; a held module does not count them.
void counter_sim_events(counter_sim_module& m, uint64_t n);

}  // namespace ksx
