// Input thresholds of the Nexus trace adapters and the per-channel
// sampling delays.
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "trace/analyzer/anahw.h"

namespace ksx {

namespace {

constexpr double volts_per_code = 78460.0 / 1000.0;  // codes per volt
constexpr double top_volts = 3300.0 / 1000.0;

void wait(anahw_state& a, uint32_t ms) {
    if (a.host.wait_ms) a.host.wait_ms(a.host.context, ms);
}
void poll(anahw_state& a) {
    if (a.host.poll_link) a.host.poll_link(a.host.context);
}

// Each call runs the whole hardware set-up again; the code travels in a.threshold_code rather than
// as an argument.
void program(anahw_state& a, int code) {
    a.threshold_code = code;
    trace_hw_apply_setup(a);
}

// Two readings 10 ms apart; the second counts.
int settle(anahw_state& a) {
    wait(a, 10);
    trace_hw_status(a);
    wait(a, 10);
    return trace_hw_status(a);
}

}  // namespace

// Codes run against the voltage: 0 stands for 3.3 V and 255 for about 0.05 V. For 1.5 V, 78.46 *
// 1.8 + 0.5 = 141.7 is cut to 141. NaN is caught first because it would pass both range checks and
// then be converted to int, which is undefined.
int anahw_threshold_code(double v) {
    if (std::isnan(v)) return 0;
    const double c = std::trunc(volts_per_code * (top_volts - v) + 0.5);
    if (c < 0) return 0;
    if (c > 255) return 255;
    return int(c);
}

double anahw_threshold_volts(int code) { return top_volts - code / volts_per_code; }

void trace_hw_set_threshold(anahw_state& a) {
    if (anahw_is_disabled(a.state) || (a.env.hw_flags & ahf_simulator) || a.threshold_kind == 0) return;
    int c;
    const int mode = a.settings.threshold_mode;
    if (mode == 1 || mode == 2) {
        // Only with neither earlier bounds nor a voltage: a binary search from bit 128 down keeps
        // each bit whose trial leaves status bit 2 clear. Later calls start from the bounds
        // already found.
        if (a.threshold_upper == 0 && a.threshold_lower == 0 && std::isnan(a.settings.threshold[0])) {
            c = 0;
            for (int b = 128; b >= 1; b >>= 1) {
                c |= b;
                program(a, c);
                wait(a, b >= 16 ? 200 : 100);
                if (trace_hw_status(a) & 4) c &= ~b;
                poll(a);
            }
            a.threshold_upper = a.threshold_lower = c;
        }
        program(a, a.threshold_upper);
        wait(a, 50);
        // Climb until one of the three low status bits is set, then step down to the first code
        // that reads 0 again, or to code 0.
        while (a.threshold_upper < 255) {
            program(a, ++a.threshold_upper);
            if ((settle(a) & 7) != 0) break;
            poll(a);
        }
        while (a.threshold_upper >= 1) {
            program(a, --a.threshold_upper);
            if ((settle(a) & 7) == 0) break;
            poll(a);
        }
        program(a, a.threshold_lower);
        wait(a, 50);
        // The lower bound works on a reading of exactly 4: drop until it is gone, then climb to
        // the first code that shows it again, or to 255.
        while (a.threshold_lower > 0) {
            program(a, --a.threshold_lower);
            if ((settle(a) & 7) != 4) break;
            poll(a);
        }
        while (a.threshold_lower <= 254) {
            program(a, ++a.threshold_lower);
            if ((settle(a) & 7) == 4) break;
            poll(a);
        }
        // The middle of the two bounds, rounded down: 120 and 131 give 125.
        c = (a.threshold_lower + a.threshold_upper) / 2;
        a.settings.threshold[0] = anahw_threshold_volts(c);
    } else {
        c = anahw_threshold_code(a.settings.threshold[0]);
    }
    a.settings.threshold[1] = a.settings.threshold[0];
    // Taken before last_threshold_code is overwritten; a move of more than two codes gets the
    // longer wait at the end.
    const int delta = a.last_threshold_code - c;
    a.last_threshold_code = c;
    program(a, c);
    program(a, -2);
    a.threshold_code = -1;
    wait(a, std::abs(delta) > 2 ? 50 : 10);
}

void trace_sample_measure(anahw_state& a, int) { a.sample_measured = false; }
void trace_sample_reset(anahw_state& a) { trace_sample_measure(a, 0); }

void trace_sample_set(anahw_state& a, int channel, int32_t ps) {
    // No hardware of this build has a delay step: nothing changes.
    if (a.sample_step == 0 || channel < 0 || channel >= 64) return;
    // Stored in whole steps, the rest dropped: 600 ps at a step of 250 is kept as 2 and reads back
    // as 500.
    a.sample_delay[channel] = ps / a.sample_step;
}

int64_t trace_sample_delay(const anahw_state& a, int channel) {
    if (channel < 0 || channel >= 64) return 0;
    return int64_t(a.sample_delay[channel]) * a.sample_step;
}

std::string trace_sample_format(int32_t ps) {
    // Widened before the sign change, since the smallest int32_t has no positive counterpart.
    // -1250 prints as "-1.250".
    const int64_t v = ps < 0 ? -int64_t(ps) : ps;
    const int64_t d = v % 10000;
    char text[16];
    std::snprintf(text, sizeof text, "%c%d.%03d", ps < 0 ? '-' : '+', int(d / 1000), int(d % 1000));
    return text;
}

// The value counts delay steps, not picoseconds. Every channel is shifted, but the maximum covers
// only the first `used` ones and never falls below 0.
void trace_sample_edit_all(anahw_state& a, int32_t value, int used) {
    for (int32_t& d : a.sample_delay) d += value;
    a.sample_delay_max = 0;
    for (int i = 0; i < used && i < 64; ++i) a.sample_delay_max = std::max(a.sample_delay_max, a.sample_delay[i]);
    trace_sample_measure(a, 2);
    a.refresh |= 0x20;
}

}  // namespace ksx
