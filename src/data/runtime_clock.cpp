#include "data/runtime_clock.h"

#include <chrono>

#include "base/bytes.h"
#include "debug/backend_select.h"
#include "debug/debugger_state.h"
#include "debug/link_requests.h"

namespace ksx {
namespace {

inline constexpr uint8_t link_code_run_counters = 4;
inline constexpr uint8_t link_code_run_timer = 9;
inline constexpr uint32_t run_counters_length = 16;
inline constexpr size_t run_timer_offset = link_field::param1;  // two bytes, low first

inline constexpr uint32_t probe_counter_flags = bf_controller | bf_ice | bf_controller_new;
// Back-ends that reach the probe's main module, which carries the run timer.
inline constexpr uint32_t run_timer_flags = bf_module | bf_adapter_80 | bf_adapter_1000;

void copy_to_slots(runtime_clock& c, uint32_t mask) {
    for (int i = 0; i < 3; ++i)
        if (mask & (1u << i)) c.slots[i] = c.current;
}

// Picoseconds to clock units: x * 0.0128 as the upper half of a 64 x 64
// product with 0.0128 * 2^64.
int64_t units_of_ps(uint64_t ps) {
    const unsigned __int128 product = static_cast<unsigned __int128>(ps) * 0x0346DC5D63886594ull;
    return int64_t(uint64_t(product >> 64));
}

bool read_probe_counters(debugger_state& d, uint64_t* a, uint64_t* b) {
    // The two counters come back in parameters 1-4, low word first.
    link_request& r = link_request_new(d, link_code_run_counters);
    const uint32_t length = uint32_t(link_field::param1) + run_counters_length;
    const uint8_t result = link_request_send(d, r, request_length(length, length), int(length));
    *a = uint64_t(link_param(r, 1)) | (uint64_t(link_param(r, 2)) << 32);
    *b = uint64_t(link_param(r, 3)) | (uint64_t(link_param(r, 4)) << 32);
    link_set_request_code(r, 0);
    return result == link_result_done;
}

// The host interval of the last run, refined by the run timer: the timer
// gives the exact time within one wrap of 839 ms, the host time says how
// many whole wraps passed. Near a wrap boundary the host time may be off by
// a few milliseconds either way, so the timer's position decides.
int64_t timer_elapsed(runtime_clock& c) {
    const uint32_t ticks = uint16_t(c.timer_go - c.timer_break);
    c.timer_go = c.timer_break;
    const uint64_t ms = (c.break_us - c.go_us) / 1000;
    int64_t wraps = int64_t(ms / runtime_timer_wrap_ms);
    const uint64_t rest = ms % runtime_timer_wrap_ms;
    const uint32_t timer_ms = ticks / 78;
    if (rest < 209 && timer_ms > 629 && wraps > 0) --wraps;
    else if (rest > 629 && timer_ms < 209) ++wraps;
    return wraps * runtime_timer_wrap_units + int64_t(ticks) * runtime_timer_tick_units;
}

}  // namespace

uint64_t runtime_host_us(debugger_state&) {
    using namespace std::chrono;
    // Never 0: 0 means "not started" to the clock.
    return uint64_t(duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count()) + 1;
}

uint64_t runtime_no_backend_counter(debugger_state&) { return 0; }

runtime_source runtime_source_of(const runtime_clock& c, const debugger_state& d) {
    const uint32_t hw = d.backend.flags;
    if ((hw & probe_counter_flags) && !c.probe_counters_off) return runtime_source::probe_counters;
    if (hw & bf_simulator) return runtime_source::backend_counter;
    if (hw & run_timer_flags) return runtime_source::host_timer;
    return runtime_source::host;
}

void runtime_update(runtime_clock& c, debugger_state& d, uint32_t mask) {
    switch (runtime_source_of(c, d)) {
    case runtime_source::probe_counters: {
        if (mask == rtm_reference) {
            c.reference = c.current = runtime_no_reference;
            return;
        }
        uint64_t a = 0, b = 0;
        if (!read_probe_counters(d, &a, &b)) return;
        const int64_t before = c.current;
        c.current = -int64_t(a);
        if (c.reference != runtime_no_reference || c.current != before) c.reference = -int64_t(b);
        copy_to_slots(c, mask);
        if (mask & rtm_reference) c.reference = runtime_no_reference;
        return;
    }
    case runtime_source::backend_counter: {
        c.current = -units_of_ps(c.services.backend_counter_ps(d));
        if (mask == rtm_reference) {
            c.reference = c.current;
            return;
        }
        copy_to_slots(c, mask);
        if (mask & rtm_reference) c.reference = runtime_no_reference;
        return;
    }
    case runtime_source::host_timer:
    case runtime_source::host: {
        if (c.go_us) {
            int64_t elapsed = 0;
            if (c.break_us) {
                if (runtime_source_of(c, d) == runtime_source::host_timer) elapsed = timer_elapsed(c);
                else elapsed = int64_t(c.break_us - c.go_us) * 12800;
                c.go_us = c.break_us = 0;
            } else {
                elapsed = int64_t(c.services.host_us(d) - c.go_us) * 12800;
            }
            c.current = c.reference - elapsed;
        }
        copy_to_slots(c, mask);
        if (mask & rtm_reference) c.reference = c.current;
        // Bit 4 names R itself: it holds the value already.
        return;
    }
    }
}

int64_t runtime_current(runtime_clock& c, debugger_state& d) {
    runtime_update(c, d, 0);
    return c.current;
}

int64_t runtime_delta(runtime_clock& c, debugger_state& d) {
    runtime_update(c, d, 0);
    return c.reference - c.current;
}

void runtime_go(runtime_clock& c, debugger_state& d) {
    runtime_update(c, d, rtm_reference);
    c.go_us = c.services.host_us(d);
    c.break_us = 0;
}

void runtime_break(runtime_clock& c, debugger_state& d, uint32_t timer_value) {
    c.break_us = c.services.host_us(d);
    c.timer_break = uint16_t(timer_value - 1);
}

void runtime_read_timer(runtime_clock& c, debugger_state& d) {
    if (runtime_source_of(c, d) != runtime_source::host_timer) return;
    link_request& r = link_request_new(d, link_code_run_timer);
    const uint32_t length = uint32_t(link_field::param1) + 16;
    const uint8_t result = link_request_send(d, r, request_length(length, length), int(length));
    if (result == link_result_done) {
        c.timer_go = uint16_t(get_u16le(r.bytes + run_timer_offset) - 1);
        c.go_us = c.break_us = 0;
    }
    link_set_request_code(r, 0);
}

void runtime_pre_read(runtime_clock&, int) {}

void runtime_clock_reset(runtime_clock& c) {
    const runtime_clock_services services = c.services;
    c = runtime_clock{};
    c.services = services;
}

}  // namespace ksx
