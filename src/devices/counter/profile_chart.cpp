/*
 * Samples a counter or analog lines into rings and turns them into a scaled curve. After
 * profile_start, profile_tick decides when a sample is due and profile_sample stores it at the
 * write position all channels share. profile_derive rebuilds the curve from the raw ring, and
 * profile_plot and profile_info read that curve, so they show the state of the last derive.
 * Autoscale takes two calls: profile_plot marks the step that is due and profile_autoscale_step
 * carries it out.
 */
#include "devices/counter/profile_chart.h"

#include <cstdio>

#include "devices/counter/counter.h"
#include "devices/vor/vor_frame.h"

namespace ksx {

int counter_profile_period_factor(int64_t ticks) {
    if (ticks / counter_ticks_per_ms > 0xFFFFFFFFll) return -1;
    switch (ticks) {
    case counter_ticks_per_s / 10: return 1;
    case counter_ticks_per_s: return 10;
    case 10 * counter_ticks_per_s: return 100;
    case 100 * counter_ticks_per_s: return 1000;
    default: return 0;
    }
}

void profile_clear(profile_chart& c) {
    // Old values and steps stay in the ring; the cleared filled flags are what keeps
    // profile_derive from using them.
    for (profile_channel& ch : c.channels) {
        ch.filled.fill(false);
        ch.derived.fill(-1);
    }
    c.write = 0;
    c.derived_at = -1;
    c.previous_stamp = 0;
}

void profile_start(profile_chart& c, int kind, uint32_t factor, bool autoscale, uint32_t now_us) {
    c.kind = kind;
    c.factor = factor;
    if (c.channels.empty()) c.channels.resize(1);
    profile_clear(c);
    c.next_us = now_us;
    // Sets the last sample 10 ms back, so that the spacing test in profile_tick lets the first
    // sample through one microsecond after the start.
    c.last_us = now_us - 10000;
    c.mag_x = 0;
    c.mag_y = 0;
    c.hold = false;
    c.autoscale = autoscale ? 1 : 0;
}

void profile_put(profile_chart& c, const std::vector<int64_t>& values, int64_t step) {
    for (size_t k = 0; k < c.channels.size() && k < values.size(); ++k) {
        profile_channel& ch = c.channels[k];
        ch.value[size_t(c.write)] = values[k];
        ch.step[size_t(c.write)] = step;
        ch.filled[size_t(c.write)] = true;
    }
    c.write = (c.write + 1) % profile_ring;
}

void profile_sample(profile_chart& c) {
    if (c.hold) return;
    if (c.kind == pk_counter) {
        uint32_t stamp = 0;
        const bool running = counter_is_free_running(c.copy);
        const int64_t v = running ? counter_sample(c.copy, &stamp) : 0;
        // A counter that is not running stores step 0. profile_derive then gives no rate for this
        // entry or for the one after it, so the curve shows a gap instead of a false jump.
        int64_t step = 0;
        if (running) {
            // The 32-bit difference survives a wrap of the stamp: from 0xFFFFFF00 to 0x00000100 it
            // is 512.
            step = int64_t(uint32_t(stamp - c.previous_stamp));
            c.previous_stamp = stamp;
        }
        profile_put(c, {v}, step);
        return;
    }
    std::vector<int64_t> values;
    for (const profile_channel& ch : c.channels) values.push_back(vor_analog_in_mv(ch.line));
    profile_put(c, values, 1);
}

bool profile_tick(profile_chart& c, uint32_t now_us) {
    // The signed difference keeps the comparison right when the microsecond clock wraps. The
    // second test spaces samples by more than 10 ms while late ticks catch up.
    if (int32_t(now_us - c.next_us) < 0 || now_us - c.last_us <= 10000) return false;
    // Advancing from the due time, not from now, keeps late ticks from shifting the sampling
    // raster.
    c.next_us += c.factor * 100000u;
    profile_sample(c);
    c.last_us = now_us;
    return true;
}

void profile_derive(profile_chart& c) {
    for (profile_channel& ch : c.channels) {
        int64_t previous_value = 0, previous_step = 0;
        bool previous = false;
        for (int k = 0; k < profile_ring; ++k) {
            // Starts at the write position, the oldest entry of a full ring, so that each
            // difference runs forward in time.
            const size_t at = size_t((c.write + k) % profile_ring);
            int64_t d = -1;
            if (ch.filled[at]) {
                if (c.kind == pk_counter) {
                    const int64_t diff = ch.value[at] - previous_value;
                    // A rate needs two running samples and a count that did not fall, as it does
                    // after a restart. 500 events in 100,000 us give 1,280,000, which is 5000 per
                    // second with 8 fraction bits.
                    if (previous && ch.step[at] != 0 && previous_step != 0 && diff >= 0)
                        d = diff * 256000000 / ch.step[at];
                } else {
                    d = ch.value[at] * 256;
                }
                previous_value = ch.value[at];
                previous_step = ch.step[at];
                previous = true;
            }
            ch.derived[at] = d;
        }
    }
    c.derived_at = c.write;
}

bool profile_plot(profile_chart& c, int height) {
    bool overflow = false, upper = false;
    for (const profile_channel& ch : c.channels)
        for (int64_t d : ch.derived) {
            if (d < 0) continue;
            // A pixel stands for 2^mag_y units; the values carry 8 fraction bits.
            const int64_t y = c.mag_y >= 0 ? (d >> 8) >> c.mag_y : (d >> 8) << -c.mag_y;
            if (y >= height) overflow = true;
            else if (3 * y >= height) upper = true;
        }
    // Zooming in is due only when no point reaches a third of the height. One step doubles the
    // curve, so it still fits afterwards and the scale does not swing back and forth.
    if (c.autoscale) {
        if (overflow) c.autoscale = 2;
        else if (!upper) c.autoscale = 3;
        else c.autoscale = 1;
    }
    return overflow;
}

void profile_autoscale_step(profile_chart& c) {
    if (c.autoscale == 2 && c.mag_y < 19) ++c.mag_y;
    else if (c.autoscale == 3 && c.mag_y > -6) --c.mag_y;
    // Clears the mark, so one plot causes at most one step.
    if (c.autoscale) c.autoscale = 1;
}

void profile_hold(profile_chart& c) { c.hold = !c.hold; }

void profile_auto(profile_chart& c) { c.autoscale = 1; }

void profile_zoom_time(profile_chart& c, bool in) {
    if (in && c.mag_x >= -3) --c.mag_x;
    if (!in && c.mag_x < 0) ++c.mag_x;
}

void profile_zoom_value(profile_chart& c, bool in) {
    // A zoom by hand must switch autoscale off, or the next plot could undo it.
    c.autoscale = 0;
    if (in && c.mag_y >= -5) --c.mag_y;
    if (!in && c.mag_y < 19) ++c.mag_y;
}

const char* profile_mag_x_text(int m) {
    static constexpr const char* texts[] = {"*4  ", "*8  ", "*16 ", "*32 ", "*64 "};
    return m <= 0 && m >= -4 ? texts[-m] : "";
}

const char* profile_mag_y_text(int m) {
    static constexpr const char* texts[] = {"*64 ", "*32 ", "*16 ", "*8  ", "*4  ", "*2  ", "*1  ", "/2  ", "/4  ",
                                            "/8  ", "/16 ", "/32 ", "/64 ", "/128", "/256", "/1K ", "/2K ", "/4K ",
                                            "/8K ", "/16K", "/32K", "/64K", "/128", "/256", "/512", "/1M "};
    // Index 6 is magnification 0, \"*1\"; the range test keeps other values out of the table.
    return m >= -6 && m <= 19 ? texts[m + 6] : "";
}

std::string profile_unit_header(int kind) {
    return kind == pk_analog ? "        mV" : kind == 3 ? "     value" : "events/sec";
}

std::string profile_info(const profile_chart& c, int position) {
    // The newest sample lies just before the write position. The second modulo lifts negative
    // results: write 0 and position 0 give entry 1023.
    const int at = ((c.write - 1 - position) % profile_ring + profile_ring) % profile_ring;
    // Time at the cursor in tenths of a second, back from the newest sample.
    const int64_t tenths = -int64_t(position) * c.factor;
    char x[32];
    // The sign is printed apart because -5 / 10 is 0 and would lose it; 25 samples back at factor
    // 1 reads \"-2.5s\".
    std::snprintf(x, sizeof x, "%s%lld.%llds", tenths < 0 ? "-" : "", static_cast<long long>((tenths < 0 ? -tenths : tenths) / 10),
                  static_cast<long long>((tenths < 0 ? -tenths : tenths) % 10));
    std::string t = std::string("x: ") + x + " y: ";
    const int64_t d = c.channels.empty() ? -1 : c.channels[0].derived[size_t(at)];
    if (d >= 0) {
        char y[40];
        // Turns the 8 fraction bits into thousandths: 128 of 256 prints as .500.
        std::snprintf(y, sizeof y, "%lld.%03lld", static_cast<long long>(d >> 8),
                      static_cast<long long>(((d & 0xFF) * 1000) >> 8));
        t += y;
    } else {
        t += "-";
    }
    t += std::string(" mag-x: ") + profile_mag_x_text(c.mag_x) + "mag-y: " + profile_mag_y_text(c.mag_y);
    if (c.hold) t += " (hold)";
    if (c.autoscale) t += " (autoscale)";
    return t;
}

}  // namespace ksx
