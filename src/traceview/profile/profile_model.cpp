/*
 * Keeps the latest samples in rings and works out from them the values, rows, tick spacings and
 * texts a graph needs; the drawing is left to a callback. Samples enter through profile_store,
 * profile_compute_values turns the rings into display values, profile_plot_item turns those into
 * vertical segments, and its result feeds profile_autoscale. Display values and the value offset
 * are in 1/256 units, so a row comes from a shift by the value zoom plus 8.
 */
#include "traceview/profile/profile_model.h"

#include <algorithm>
#include <cstdio>

namespace ksx {
namespace {

constexpr int64_t ticks_per_100ms = 1'280'000'000;

bool counter_source(const profile_model& m) { return m.source != pfs_data; }

}  // namespace

int profile_period_factor(int64_t ticks) {
    for (int f : {1, 10, 100, 1000})
        if (ticks == ticks_per_100ms * f) return f;
    return 0;
}

void profile_clear_rings(profile_model& m) {
    for (auto& ring : m.rings)
        for (profile_sample& s : ring) s = profile_sample{};
    for (auto& d : m.display)
        for (int64_t& v : d) v = -1;
    m.write_slot = 0;
    // The write slot is never -1, so a comparison with it finds the display values out of date.
    m.computed_slot = -1;
}

void profile_store(profile_model& m, const profile_sample* samples) {
    if (m.hold) return;
    for (int i = 0; i < m.items && i < profile_items_max; ++i) m.rings[i][m.write_slot] = samples[i];
    // After this step the write slot names the oldest sample, which is where
    // profile_compute_values starts reading.
    m.write_slot = (m.write_slot + 1) % profile_ring;
}

void profile_compute_values(profile_model& m) {
    for (int i = 0; i < m.items && i < profile_items_max; ++i) {
        for (int k = 0; k < profile_ring; ++k) {
            const profile_sample& s = m.rings[i][(m.write_slot + k) % profile_ring];
            int64_t v = -1;
            if (!counter_source(m)) {
                if (s.second) v = int64_t(s.value) * 256;
            } else if (k > 0) {
                // The oldest sample gets no rate, because the slot before it holds the newest one.
                // The difference is taken modulo 2^32: a step from 0xFFFFFFF0 to 0x10 counts 32,
                // while a small step back is negative and gives no value. 500 events in 100,000
                // microseconds give 500 * 256,000,000 / 100,000 = 1,280,000, that is 5,000 per
                // second.
                const profile_sample& p = m.rings[i][(m.write_slot + k - 1) % profile_ring];
                const int32_t d = int32_t(s.value - p.value);
                if (s.second && p.second && d >= 0)
                    v = m.ratio ? int64_t(d) * 100 * 256 / int64_t(s.second)
                                : int64_t(d) * 256'000'000 / int64_t(s.second);
            }
            m.display[i][k] = v;
        }
    }
    m.computed_slot = m.write_slot;
}

int profile_row(const profile_model& m, int64_t v, int height) {
    const int shift = m.value_zoom + 8;
    const int64_t span = int64_t(height) << shift;
    // With height 100, zoom 0 and offset 0, the value 10 is stored as 2,560 and (25,600 - 1 -
    // 2,560) >> 8 is row 89; the value 0 lands in the bottom row 99.
    const int64_t row = (span - 1 - m.value_offset - v) >> shift;
    return int(std::clamp<int64_t>(row, 0, height - 1));
}

int profile_plot_item(const profile_model& m, int i, int width, int height,
                      void (*plot)(void* ctx, int x, int y0, int y1), void* ctx) {
    if (i < 0 || i >= profile_items_max || width <= 0 || height <= 0) return 0;
    const int ppx = 1 << -std::clamp(m.time_zoom, -4, 0);
    const int shift = m.value_zoom + 8;
    const int64_t span = int64_t(height) << shift;
    const int64_t visible = width / ppx;
    const int64_t left = m.time_offset - visible * 256;  // 1/256 samples at x = 0
    int result = 0;
    bool have_previous = false;
    int previous_row = 0;
    for (int k = 0; k < profile_ring; ++k) {
        const int64_t v = m.display[i][k];
        const int64_t x0 = (int64_t(k) * 256 - left) * ppx / 256;
        if (v < 0) {
            // A missing value breaks the curve: the next sample starts with a segment of its own
            // row only.
            have_previous = false;
            continue;
        }
        // Judged before the column test below, so samples outside the visible width count for the
        // result too.
        const int64_t raw = (span - 1 - m.value_offset - v) >> shift;
        if (raw < 0) result = 2;
        else if (result < 1 && raw < height - height / 3) result = 1;
        const int row = int(std::clamp<int64_t>(raw, 0, height - 1));
        if (x0 >= width || x0 + ppx <= 0) {
            have_previous = true;
            previous_row = row;
            continue;
        }
        for (int64_t x = std::max<int64_t>(x0, 0); x < std::min<int64_t>(x0 + ppx, width); ++x) {
            plot(ctx, int(x), have_previous ? previous_row : row, row);
            have_previous = true;
            previous_row = row;
        }
    }
    return result;
}

void profile_autoscale(profile_model& m, int plot_result) {
    // Only notes the request; paint applies it one zoom step at a time. With offset 0, a curve
    // within the lowest third at most doubles in height by zooming in, so it stays below the top.
    if (!m.autoscale) return;
    if (plot_result == 2) m.autoscale_request = 2;
    else if (plot_result == 0) m.autoscale_request = 3;
    else m.autoscale_request = 0;
}

void profile_time_zoom(profile_model& m, int direction) { m.time_zoom = std::clamp(m.time_zoom + direction, -4, 0); }

void profile_value_zoom(profile_model& m, int direction) {
    m.value_zoom = std::clamp(m.value_zoom + direction, -6, 19);
    m.autoscale = false;
}

const char* profile_time_magnification(int tz) {
    static const char* const texts[] = {"*64 ", "*32 ", "*16 ", "*8  ", "*4  "};
    return texts[std::clamp(tz, -4, 0) + 4];
}

const char* profile_value_magnification(int vz) {
    static const char* const texts[] = {"*64 ", "*32 ", "*16 ", "*8  ", "*4  ", "*2  ", "*1  ", "/2  ", "/4  ",
                                        "/8  ", "/16 ", "/32 ", "/64 ", "/128", "/256", "/512", "/1K ", "/2K ",
                                        "/4K ", "/8K ", "/16K", "/32K", "/64K", "/128", "/256", "/512"};
    return texts[std::clamp(vz, -6, 19) + 6];
}

std::string profile_seconds(int64_t tenths) {
    std::string s;
    if (tenths < 0) {
        // The sign is written apart because -5 / 10 is 0 and would lose it; -5 gives "-0.5s".
        s = "-";
        tenths = -tenths;
    }
    char b[32];
    std::snprintf(b, sizeof b, "%lld.%llds", static_cast<long long>(tenths / 10), static_cast<long long>(tenths % 10));
    return s + b;
}

void profile_time_ticks(int tz, int cell, int* minor, int* major) {
    const int ppx = 1 << -std::clamp(tz, -4, 0);
    int m = 10000;
    for (int c : {1, 5, 10, 50, 100, 500, 1000, 5000})
        if (c * ppx >= 2 * cell) {
            m = c;
            break;
        }
    // The major spacing grows from the minor one, so each major tick is also a minor tick. Zoom 0
    // and cells of 8 pixels give minor 50 (at least 16 pixels) and major 250 (at least 64).
    int M = m;
    for (int factor = 5; M * ppx < 8 * cell && M < 10000; factor = factor == 5 ? 2 : 5) M *= factor;
    *minor = m;
    *major = M;
}

int64_t profile_value_step(int vz, int line_height) {
    const int shift = std::clamp(vz, -6, 19);
    for (int64_t base = 1; base <= 99'999'998; base *= 10)
        for (int64_t f : {1, 2, 5}) {
            const int64_t v = base * f;
            // Pixels between labels: v / 2^vz.
            const int64_t pixels = shift >= 0 ? v >> shift : v << -shift;
            // Zoom 3 and lines of 16 pixels: 200 >> 3 = 25 is too narrow, 500 >> 3 = 62 reaches
            // the 32 pixels needed, so the step is 500.
            if (pixels >= 2 * line_height) return v;
        }
    return 99'999'998;
}

}  // namespace ksx
