// The focus checks and the threshold sweep.
#include "trace/analyzer/analyzer_focus.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace ksx {

namespace {

// The two leading positions of every pin vector: never and always set.
constexpr const char* constant_names[2] = {"GND", "VCC"};
// Pins a vector holds beside its two leading positions.
constexpr size_t pins_max = 30;

// Sweep limits and steps in millivolts (integers, so that the steps do not
// drift).
constexpr int mv_low = 100;
constexpr int mv_high = 3300;
constexpr int mv_coarse = 200;
constexpr int mv_fine = 20;

}  // namespace

const char* focus_check_range(int32_t first, int32_t last, int32_t* from, int32_t* to) {
    *from = 0;
    *to = -1;
    if (last < first) return "#emu_errafempty";
    const int64_t count = int64_t(last) - first + 1;
    if (count <= int64_t(focus_skip_records) + focus_check_records) return "#emu_errafnotenough";
    *from = int32_t(int64_t(first) + focus_skip_records);
    *to = int32_t(std::min<int64_t>(int64_t(first) + focus_skip_records + focus_check_records, last));
    return nullptr;
}

uint64_t focus_pin_vector(const std::vector<bool>& active) {
    uint64_t v = 2;
    for (size_t i = 0; i < active.size() && i < pins_max; ++i)
        if (active[i]) v |= uint64_t(1) << (i + 2);
    return v;
}

focus_pin_result focus_check_pins(const std::vector<uint64_t>& vectors, const std::vector<std::string>& pin_names,
                                  bool skip_idle) {
    focus_pin_result r;
    const size_t n = std::min(pin_names.size(), pins_max);
    // diff[k] bit e: positions e and e - k differed at least once.
    std::vector<uint64_t> diff(n + 2, 0);
    for (uint64_t v : vectors) {
        if (skip_idle && v == 2) continue;
        for (size_t k = 0; k < n + 2; ++k) diff[k] |= v ^ (v << k);
    }
    const auto name = [&](size_t position) -> std::string {
        return position < 2 ? constant_names[position] : pin_names[position - 2];
    };
    for (size_t e = 2; e < n + 2; ++e) {
        for (size_t k = 1; k <= e; ++k) {
            if (diff[k] & (uint64_t(1) << e)) continue;
            r.passed = false;
            if (r.lines.size() == size_t(focus_pin_report_max)) {
                r.lines.push_back("!!more connection errors...");
                return r;
            }
            r.lines.push_back("!!PIN " + name(e) + " connected to " + name(e - k));
        }
    }
    return r;
}

const char* focus_check_flow(bool read_error, uint64_t instructions, uint64_t flow_errors) {
    if (read_error) return "#emu_errafnoprog";
    if (flow_errors == 0) return instructions >= focus_flow_min_instructions ? nullptr : "#emu_errafflowshort";
    return flow_errors * 100 >= instructions ? "#emu_errafflowmany" : "#emu_errafflowsome";
}

focus_data_result focus_check_data(const std::vector<uint32_t>& pattern, const std::vector<uint32_t>& words) {
    focus_data_result r;
    if (pattern.empty()) return r;
    if (words.empty()) {
        r.key = "#emu_errafnodatapat";
        return r;
    }
    const auto find = [&](uint32_t w) -> int64_t {
        const auto it = std::find(pattern.begin(), pattern.end(), w);
        return it == pattern.end() ? -1 : int64_t(it - pattern.begin());
    };
    int64_t position = -1;
    bool met = false;  // the pattern was met once
    for (size_t i = 0; i < words.size(); ++i) {
        const uint32_t w = words[i];
        if (position < 0) {
            // Synchronise on the next word that is in the pattern; once the
            // pattern was met, words outside it are wrong words.
            position = find(w);
            if (position >= 0) {
                ++r.matches;
                met = true;
            } else if (met) {
                ++r.mismatches;
                r.mismatching.push_back(i);
            }
            continue;
        }
        const uint32_t expected = pattern[size_t((position + 1) % int64_t(pattern.size()))];
        if (w == expected) {
            ++r.matches;
            position = (position + 1) % int64_t(pattern.size());
            continue;
        }
        ++r.mismatches;
        r.differing_bits |= w ^ expected;
        r.mismatching.push_back(i);
        position = find(w);
    }
    if (r.mismatches == 0) return r;
    if (uint64_t(r.matches) * 2 >= r.mismatches)
        r.key = r.differing_bits == 0xFFFFFFFFu ? "#emu_errafwrongtestpatall" : "#emu_errafwrongtestpatsome";
    else
        r.key = "#emu_errafwrongtestpat";
    return r;
}

focus_sweep_result focus_sweep(double start, const std::function<bool(double)>& passes) {
    focus_sweep_result r;
    const int start_mv = int(std::lround(start * 1000));
    const auto test = [&](int mv) {
        ++r.tests;
        return passes(mv / 1000.0);
    };
    int restart = start_mv;
    int lower = 0, upper = 0;
    bool lower_found = false, upper_found = false;

    // Lower border: coarse steps down while the capture stays good, back up
    // two steps, then fine steps down until it fails twice after a pass.
    int th = start_mv;
    if (test(th)) {
        while (th > mv_low) {
            th -= mv_coarse;
            if (!test(th)) break;
        }
        th += 2 * mv_coarse;
    }
    bool any_pass = false;
    int failures = 0;
    while (th > mv_low) {
        if (test(th)) {
            any_pass = true;
            failures = 0;
        } else if (!any_pass) {
            restart = th;
        } else if (++failures == 2) {
            break;
        }
        th -= mv_fine;
    }
    if (any_pass) {
        lower = th + mv_fine;
        lower_found = true;
    }

    // Upper border: the same upwards from the restart point.
    th = restart;
    if (test(th)) {
        while (th < mv_high) {
            th += mv_coarse;
            if (!test(th)) break;
        }
        th -= 2 * mv_coarse;
    }
    any_pass = false;
    failures = 0;
    while (th < mv_high) {
        if (test(th)) {
            if (!any_pass && !lower_found) {
                lower = th - mv_fine;
                lower_found = true;
            }
            any_pass = true;
            failures = 0;
        } else if (any_pass && ++failures == 2) {
            break;
        }
        th += mv_fine;
    }
    if (any_pass) {
        upper = th - mv_fine;
        upper_found = true;
    }

    r.lower_found = lower_found;
    r.upper_found = upper_found;
    r.lower = lower / 1000.0;
    r.upper = upper / 1000.0;
    r.threshold = lower_found && upper_found ? (lower + upper) / 2000.0 : start_mv / 1000.0;
    return r;
}

std::string focus_ok_text(double frequency) {
    std::string s = "Analyzer data capture o.k.";
    if (frequency > 0) {
        static constexpr struct {
            double scale;
            const char* unit;
        } units[] = {{1e9, "GHz"}, {1e6, "MHz"}, {1e3, "kHz"}, {1, "Hz"}};
        for (const auto& u : units) {
            if (frequency >= u.scale || u.scale == 1) {
                char b[48];
                std::snprintf(b, sizeof b, " (f=%.0f%s)", frequency / u.scale, u.unit);
                s += b;
                break;
            }
        }
    }
    return s;
}

}  // namespace ksx
