// The target run-time clock: how long the target ran, as a 64-bit value in
// the system's time unit (1/12,800,000,000 s). The source depends on the
// back-end: the probe's run-time counters, the back-end's own counter (the
// simulator's time), or host timing refined by the probe's 16-bit run
// timer. The clock counts down: the current value R is the reference L less
// the time run since L was taken, so L - R is the last run's length.
//
// The run control starts it at every go (`runtime_go`) and stops it when it
// sees the target stopped (`runtime_break`); the memory commands read it.
#pragma once
#include <cstdint>

namespace ksx {

struct debugger_state;

// L when no reference exists.
inline constexpr int64_t runtime_no_reference = int64_t(0x8000000000000000ull);
// The 16-bit run timer counts down once every 12.8 us.
inline constexpr int64_t runtime_timer_tick_units = 163840;
inline constexpr int64_t runtime_timer_wrap_units = 10737418240;  // 65,536 ticks
inline constexpr uint32_t runtime_timer_wrap_ms = 839;

// Mask bits of `runtime_update`.
enum runtime_mask : uint32_t {
    rtm_slot0 = 1,
    rtm_slot1 = 2,
    rtm_slot2 = 4,
    rtm_reference = 8,  // reset the reference
    rtm_current = 16,   // host timing: R takes the value as well
};

// Where the clock reads what it does not compute: the host's microsecond
// time and the back-end's run counter (picoseconds). Installed by the
// application; tests put their own.
struct runtime_clock_services {
    uint64_t (*host_us)(debugger_state& d);
    uint64_t (*backend_counter_ps)(debugger_state& d);
};
uint64_t runtime_host_us(debugger_state& d);
uint64_t runtime_no_backend_counter(debugger_state& d);
inline constexpr runtime_clock_services default_runtime_clock_services{runtime_host_us, runtime_no_backend_counter};

struct runtime_clock {
    int64_t current = 0;                        // R
    int64_t reference = runtime_no_reference;  // L
    int64_t slots[3] = {};
    uint64_t go_us = 0;     // host time at go; 0: not started
    uint64_t break_us = 0;  // host time at break; 0: still running
    uint16_t timer_go = 0;
    uint16_t timer_break = 0;
    // The run timer as the last status reply showed it (taken at the stop).
    uint32_t timer_seen = 0;
    // The debugger core's switch that keeps the probe counters out.
    bool probe_counters_off = false;
    runtime_clock_services services = default_runtime_clock_services;
};

// The sources, as the back-end's flags select them.
enum class runtime_source { probe_counters, backend_counter, host_timer, host };
runtime_source runtime_source_of(const runtime_clock& c, const debugger_state& d);

void runtime_update(runtime_clock& c, debugger_state& d, uint32_t mask);
int64_t runtime_current(runtime_clock& c, debugger_state& d);
// L - R: the time the target ran since the reference was taken.
int64_t runtime_delta(runtime_clock& c, debugger_state& d);
void runtime_go(runtime_clock& c, debugger_state& d);
// The stop, with the run timer's value as the status reply gave it.
void runtime_break(runtime_clock& c, debugger_state& d, uint32_t timer_value);
// Reads the probe's run timer as the start value (probes with the timer).
void runtime_read_timer(runtime_clock& c, debugger_state& d);
// What the readers call before they read a value (nothing to do here).
void runtime_pre_read(runtime_clock& c, int which);

// Back to a clock that was never started (the services stay).
void runtime_clock_reset(runtime_clock& c);

}  // namespace ksx
