// A monotonic clock cheap enough to read in a hot loop: the CPU's cycle
// counter scaled to CLOCK_MONOTONIC. The simulator's status poll reads the
// tick count before every slice of 100 instructions, and the kernel's clock
// read costs as much as a fifth of such a slice.
//
// The counter is used only where it runs at one rate on every core (an
// invariant counter that the kernel itself keeps time with); elsewhere every
// reading is the reference clock's. Each thread keeps its own calibration:
// for its first 20 ms every reading is a reference reading, and the ratio of
// the two clocks over that span scales the counter; every 100 ms the
// reference is read again to set a new anchor and refine the ratio. A
// counter that went back, or a scaled time more than a millisecond off the
// reference at an anchor, starts the calibration over. Readings never go
// back.
#pragma once
#include <cstdint>

namespace ksx {

struct tick_clock_sources {
    uint64_t (*counter)();       // the cycle counter
    uint64_t (*reference_ns)();  // the reference clock in nanoseconds
};

constexpr uint64_t tick_clock_calibration_ns = 20'000'000;  // span before the counter is scaled
constexpr uint64_t tick_clock_anchor_ns = 100'000'000;      // the reference is read again after this
constexpr uint64_t tick_clock_span_ns = 1'000'000'000;      // the ratio's span starts over after this
constexpr uint64_t tick_clock_tolerance_ns = 1'000'000;     // a larger error at an anchor recalibrates

struct tick_clock {
    tick_clock_sources sources{};
    bool counter_usable = false;
    bool started = false;
    uint64_t first_count = 0, first_ns = 0;    // the start of the ratio's span
    uint64_t anchor_count = 0, anchor_ns = 0;  // the last reference reading
    uint64_t scale = 0;                        // ns per count, 32.32 fixed point; 0 while calibrating
    uint64_t scaled_counts = 0;                // counts past the anchor that are scaled
    uint64_t last_since = 0;                   // counts past the anchor at the last scaled reading
    uint64_t last_ns = 0;                      // the last reading given
};

tick_clock tick_clock_make(tick_clock_sources sources, bool counter_usable);

// The reference reading and the anchor work: out of the hot path.
uint64_t tick_clock_refresh(tick_clock& c);

// The time in nanoseconds for a counter reading taken just now; refresh is
// called off the scaled span (tick_clock_refresh, or a wrapper of it).
inline uint64_t tick_clock_at(tick_clock& c, uint64_t count, uint64_t (*refresh)(tick_clock&) = tick_clock_refresh) {
    const uint64_t since = count - c.anchor_count;
    // A counter behind its last reading (another core's) goes to the
    // reference too.
    if (since < c.scaled_counts && since >= c.last_since) {
        c.last_since = since;
        // scaled_counts bounds since * scale below 2^64.
        uint64_t ns = c.anchor_ns + ((since * c.scale) >> 32);
        if (ns < c.last_ns) ns = c.last_ns;
        c.last_ns = ns;
        return ns;
    }
    return refresh(c);
}

inline uint64_t tick_clock_read(tick_clock& c) { return tick_clock_at(c, c.sources.counter()); }

// Whether this CPU's cycle counter can be scaled: an invariant counter that
// the kernel keeps time with.
bool tick_clock_counter_usable();

// The calling thread's clock, set up at its first reading.
extern thread_local constinit tick_clock g_tick_clock;
uint64_t thread_clock_refresh(tick_clock& c);
// Starts the calling thread's calibration over; its readings still never
// go back.
void tick_clock_reset();

inline uint64_t cycle_counter() {
#if defined(__x86_64__) || defined(__i386__)
    return __builtin_ia32_rdtsc();
#else
    return 0;
#endif
}

// The process's clock: CLOCK_MONOTONIC in nanoseconds, through the cycle
// counter where it can be used.
inline uint64_t monotonic_ns() { return tick_clock_at(g_tick_clock, cycle_counter(), thread_clock_refresh); }

}  // namespace ksx
