#include "platform/tick_clock.h"

#include <time.h>

#include <cstdio>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#define KSX_CYCLE_COUNTER 1
#endif

namespace ksx {
namespace {

struct clock_pair {
    uint64_t count, ns;
};

// A reference reading with a counter reading on each side of it; the
// narrowest of a few tries, since an interrupt or a preemption between the
// reads widens the bracket. False when the counter went back every time.
bool bracketed(const tick_clock_sources& s, clock_pair& out) {
    uint64_t width = UINT64_MAX;
    for (int i = 0; i < 3; ++i) {
        const uint64_t before = s.counter();
        const uint64_t ns = s.reference_ns();
        const uint64_t after = s.counter();
        if (width == UINT64_MAX) out.ns = ns;  // the reading, should no bracket hold
        if (after < before || after - before >= width) continue;
        width = after - before;
        out = {before + width / 2, ns};
    }
    return width != UINT64_MAX;
}

uint64_t given(tick_clock& c, uint64_t ns) {
    if (ns < c.last_ns) ns = c.last_ns;
    c.last_ns = ns;
    return ns;
}

// The counter's time at count, scaled from the anchor.
uint64_t scaled_time(const tick_clock& c, uint64_t count) {
    return c.anchor_ns + uint64_t((unsigned __int128)(count - c.anchor_count) * c.scale >> 32);
}

void start_over(tick_clock& c, clock_pair p) {
    c.started = true;
    c.first_count = c.anchor_count = p.count;
    c.first_ns = c.anchor_ns = p.ns;
    c.scale = 0;
    c.scaled_counts = 0;
    c.last_since = 0;
}

}  // namespace

tick_clock tick_clock_make(tick_clock_sources sources, bool counter_usable) {
    tick_clock c;
    c.sources = sources;
    c.counter_usable = counter_usable;
    return c;
}

uint64_t tick_clock_refresh(tick_clock& c) {
    if (!c.counter_usable) return given(c, c.sources.reference_ns());
    clock_pair p{};
    if (!bracketed(c.sources, p)) {
        c.started = false;
        c.scale = c.scaled_counts = 0;
        return given(c, p.ns);
    }
    if (!c.started || p.count < c.anchor_count || p.ns < c.anchor_ns) {
        start_over(c, p);
        return given(c, p.ns);
    }
    if (c.scale != 0) {
        const uint64_t scaled = scaled_time(c, p.count);
        const uint64_t off = scaled > p.ns ? scaled - p.ns : p.ns - scaled;
        if (off > tick_clock_tolerance_ns) {
            start_over(c, p);
            return given(c, p.ns);
        }
    }
    c.anchor_count = p.count;
    c.anchor_ns = p.ns;
    c.last_since = 0;
    const uint64_t span_ns = p.ns - c.first_ns;
    const uint64_t span_counts = p.count - c.first_count;
    if (span_ns >= tick_clock_calibration_ns && span_counts != 0) {
        const unsigned __int128 scale = ((unsigned __int128)span_ns << 32) / span_counts;
        if (scale != 0 && scale <= UINT64_MAX) {
            c.scale = uint64_t(scale);
            // Below 2^64 once multiplied by the scale: at most the anchor
            // period shifted by 32.
            c.scaled_counts = uint64_t(((unsigned __int128)tick_clock_anchor_ns << 32) / c.scale);
        }
        if (span_ns >= tick_clock_span_ns) {
            c.first_count = p.count;
            c.first_ns = p.ns;
        }
    }
    return given(c, p.ns);
}

namespace {

uint64_t reference_now() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1'000'000'000u + uint64_t(ts.tv_nsec);
}

uint64_t counter_now() { return cycle_counter(); }

#if KSX_CYCLE_COUNTER
bool invariant_counter() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(0x80000007u, &a, &b, &c, &d)) return false;
    return (d & (1u << 8)) != 0;  // invariant TSC
}

// The kernel keeps time with the counter only when it found it in step on
// every core and at one rate.
bool kernel_keeps_time_with_counter() {
    FILE* f = std::fopen("/sys/devices/system/clocksource/clocksource0/current_clocksource", "r");
    if (!f) return false;
    char name[32] = {};
    const bool read = std::fgets(name, sizeof name, f) != nullptr;
    std::fclose(f);
    return read && std::strcmp(name, "tsc\n") == 0;
}
#endif

}  // namespace

bool tick_clock_counter_usable() {
#if KSX_CYCLE_COUNTER
    static const bool usable = invariant_counter() && kernel_keeps_time_with_counter();
    return usable;
#else
    return false;
#endif
}

thread_local constinit tick_clock g_tick_clock;

uint64_t thread_clock_refresh(tick_clock& c) {
    if (!c.sources.reference_ns) c = tick_clock_make({counter_now, reference_now}, tick_clock_counter_usable());
    return tick_clock_refresh(c);
}

void tick_clock_reset() {
    const uint64_t last = g_tick_clock.last_ns;
    g_tick_clock = tick_clock{};
    g_tick_clock.last_ns = last;
}

}  // namespace ksx
