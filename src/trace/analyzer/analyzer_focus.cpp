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
// Coarse steps find the neighbourhood of a border quickly; fine steps, ten to a coarse one, then
// settle it.
constexpr int mv_coarse = 200;
constexpr int mv_fine = 20;

}  // namespace

// The output is an empty range until both length tests have passed, so a caller that gets a
// message key has no records to walk.
const char* focus_check_range(int32_t first, int32_t last, int32_t* from, int32_t* to) {
    *from = 0;
    *to = -1;
    if (last < first) return "#emu_errafempty";
    // Widened before subtracting, as the distance between two int32 numbers can exceed an int32.
    const int64_t count = int64_t(last) - first + 1;
    if (count <= int64_t(focus_skip_records) + focus_check_records) return "#emu_errafnotenough";
    *from = int32_t(int64_t(first) + focus_skip_records);
    *to = int32_t(std::min<int64_t>(int64_t(first) + focus_skip_records + focus_check_records, last));
    return nullptr;
}

// Bit 0 stays clear for GND, bit 1 is set for VCC, and pin i sits at bit i + 2. Pins high, low,
// high give 2 + 4 + 16 = 22. Entries past pins_max are ignored.
uint64_t focus_pin_vector(const std::vector<bool>& active) {
    uint64_t v = 2;
    for (size_t i = 0; i < active.size() && i < pins_max; ++i)
        if (active[i]) v |= uint64_t(1) << (i + 2);
    return v;
}

// Two positions that had the same level in every vector count as connected, and a pin stuck low or
// high shows up as connected to GND or VCC. Without vectors nothing has differed, so the caller
// must supply samples that exercise the pins.
focus_pin_result focus_check_pins(const std::vector<uint64_t>& vectors, const std::vector<std::string>& pin_names,
                                  bool skip_idle) {
    focus_pin_result r;
    // At most 30 pins and two constants make 32 positions, so every shift below stays well inside
    // 64 bits.
    const size_t n = std::min(pin_names.size(), pins_max);
    // diff[k] bit e: positions e and e - k differed at least once.
    std::vector<uint64_t> diff(n + 2, 0);
    for (uint64_t v : vectors) {
        // The value 2 is VCC alone, that is, all pins low.
        if (skip_idle && v == 2) continue;
        // One shift compares all pairs at distance k at once. For v = 22 and k = 2, 22 ^ 88 = 78:
        // bit 4 is clear because positions 4 and 2 are both high, bit 3 is set because positions 3
        // and 1 differ.
        for (size_t k = 0; k < n + 2; ++k) diff[k] |= v ^ (v << k);
    }
    const auto name = [&](size_t position) -> std::string {
        return position < 2 ? constant_names[position] : pin_names[position - 2];
    };
    for (size_t e = 2; e < n + 2; ++e) {
        // Looking only downwards reports each pair once. k = e - 1 compares with VCC and k = e
        // with GND, so e - k does not fall below 0.
        for (size_t k = 1; k <= e; ++k) {
            if (diff[k] & (uint64_t(1) << e)) continue;
            r.passed = false;
            // The closing line comes on top of the maximum, and bad then names only the pins
            // reported so far.
            if (r.lines.size() == size_t(focus_pin_report_max)) {
                r.lines.push_back("!!more connection errors...");
                return r;
            }
            r.lines.push_back("!!PIN " + name(e) + " connected to " + name(e - k));
            r.bad.push_back(name(e));
            // GND and VCC are no pins and stay out of bad. A pin with several connections is
            // entered several times, which does no harm to the plain search in
            // focus_record_results.
            if (e - k >= 2) r.bad.push_back(name(e - k));
        }
    }
    return r;
}

// The border between some and many errors is one percent: of 1000 instructions, 9 errors are some
// and 10 are many. The minimum length is asked for only when there were no errors.
const char* focus_check_flow(bool read_error, uint64_t instructions, uint64_t flow_errors) {
    if (read_error) return "#emu_errafnoprog";
    if (flow_errors == 0) return instructions >= focus_flow_min_instructions ? nullptr : "#emu_errafflowshort";
    return flow_errors * 100 >= instructions ? "#emu_errafflowmany" : "#emu_errafflowsome";
}

// Follows the words through the pattern as a ring. With pattern 1, 2, 3 the words 2, 3, 1, 9, 2
// give four matches and one mismatch: 2 synchronises, 1 follows 3 by wrapping round, 9 loses the
// position and the last 2 finds it again.
focus_data_result focus_check_data(const std::vector<uint32_t>& pattern, const std::vector<uint32_t>& words) {
    focus_data_result r;
    if (pattern.empty()) return r;
    if (words.empty()) {
        r.key = "#emu_errafnodatapat";
        return r;
    }
    // Returns the first place of a word, so synchronising relies on the words of the pattern being
    // distinct, as those of focus_test_pattern are.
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
        // Bits are collected only here, where an expected word is known; a wrong word met while
        // searching has nothing to be compared with.
        r.differing_bits |= w ^ expected;
        r.mismatching.push_back(i);
        // The wrong word may itself belong to the pattern, and the check then goes on from there.
        // A dropped word thus costs one mismatch: 1, 3, 1 against 1, 2, 3 fails only at the 3.
        position = find(w);
    }
    if (r.mismatches == 0) return r;
    // With 10 matches, up to 20 mismatches still lead to the keys that look at the differing bits;
    // 21 give the general one. The product is 64 bits wide so that doubling cannot overflow.
    if (uint64_t(r.matches) * 2 >= r.mismatches)
        r.key = r.differing_bits == 0xFFFFFFFFu ? "#emu_errafwrongtestpatall" : "#emu_errafwrongtestpatsome";
    else
        r.key = "#emu_errafwrongtestpat";
    return r;
}

// If captures pass from 1.00 to 2.00 V and the start is 1.5 V, the coarse steps down fail at 900
// mV, the fine ones run from 1300 and fail at 980 and 960, and lower becomes 980. Upwards the same
// way gives 2020, so the threshold is 1.5 V. Each border is thus the first failing step beyond the
// good range.
focus_sweep_result focus_sweep(double start, const std::function<bool(double)>& passes) {
    focus_sweep_result r;
    // Rounded, because a product just below a whole millivolt would otherwise be cut to the one
    // beneath.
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
        // Two steps back from the failure at 900 mV is 1300, above the last good coarse value of
        // 1100, so the fine sweep starts inside the good range.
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
            // Reached when the downward sweep met no pass. With start 1.5 V and passes from 1.8 to
            // 2.4 V, restart has sunk to 120 mV, and the first pass on the way up, at 1800, sets
            // lower to 1780.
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
    // Dividing by 2000 takes the middle and turns millivolts into volts in one go. With either
    // border missing, the start value is given back.
    r.threshold = lower_found && upper_found ? (lower + upper) / 2000.0 : start_mv / 1000.0;
    return r;
}

// --- the test program -----------------------------------------------------------------

std::vector<uint32_t> focus_test_pattern() {
    // Every pin low and high, alternating, and a walking one on each byte.
    return {0x00000000, 0xFFFFFFFF, 0xAAAAAAAA, 0x55555555, 0x01010101, 0x02020202, 0x04040404, 0x08080808,
            0x10101010, 0x20202020, 0x40404040, 0x80808080, 0xFF00FF00, 0x00FF00FF, 0x0F0F0F0F, 0xF0F0F0F0};
}

// Lays out a big-endian PowerPC image: the code from offset 0, the pattern table ending at
// focus_program_count_offset, and the word count at that offset. The rest stays zero. The code
// stores the pattern from immediates and does not read the table.
std::vector<uint8_t> focus_test_program() {
    const std::vector<uint32_t> pattern = focus_test_pattern();
    // Sixteen words place the table 64 bytes below the count. The code takes 52 words, 208 bytes,
    // and must end before the table; a longer pattern makes the code grow up and the table grow
    // down.
    const uint32_t table = focus_program_count_offset - uint32_t(4 * pattern.size());
    // The words are built from immediates, so that the only data cycles of
    // the run are the stores of the pattern (r3 = the data area, r7 the passes).
    std::vector<uint32_t> code = {0x38E000C8};  // li r7,200
    for (size_t i = 0; i < pattern.size(); ++i) {
        code.push_back(0x3CA00000 | (pattern[i] >> 16));       // lis r5,hi
        // ori does not sign-extend its immediate, so the upper half loaded by lis needs no
        // correction when bit 15 of the lower half is set.
        code.push_back(0x60A50000 | (pattern[i] & 0xFFFF));    // ori r5,r5,lo
        code.push_back(0x90A30000 | uint32_t(4 * i));          // stw r5,4*i(r3)
    }
    code.push_back(0x34E7FFFF);  // addic. r7,r7,-1
    // The branch is word 50, at byte 200, and its target is byte 4: 4 - 200 = -196. Going to byte
    // 0 would load r7 again and the loop would not end.
    const uint32_t back = uint32_t(4 - 4 * int32_t(code.size()));
    code.push_back(0x40820000 | (back & 0xFFFC));  // bne each pass
    code.push_back(0x4E800020);                   // blr
    std::vector<uint8_t> out(focus_test_program_size, 0);
    const auto put = [&](uint32_t at, uint32_t w) {
        // Most significant byte first: 0x4E800020 is stored as 4E 80 00 20.
        for (int i = 0; i < 4; ++i) out[at + uint32_t(i)] = uint8_t(w >> (24 - 8 * i));
    };
    uint32_t at = 0;
    for (uint32_t w : code) put(at, w), at += 4;
    for (size_t i = 0; i < pattern.size(); ++i) put(table + uint32_t(4 * i), pattern[i]);
    put(focus_program_count_offset, uint32_t(pattern.size()));
    return out;
}

// --- the analyser's focus engine -----------------------------------------------------

focus_pin_setting& focus_pin_setting_of(focus_state& f, const std::string& name) {
    for (focus_pin_setting& p : f.pins)
        if (p.name == name) return p;
    // An unknown name gets a new entry. Growing the vector can move the others, so a reference
    // from an earlier call must not be kept across this one.
    focus_pin_setting p;
    p.name = name;
    f.pins.push_back(std::move(p));
    return f.pins.back();
}

// A result is filed under the position the pin has now, replacing an older one there, so this has
// to run before the pin is moved on.
void focus_record_results(focus_state& f, const std::vector<std::string>& pins, const std::vector<std::string>& bad) {
    for (const std::string& name : pins) {
        focus_pin_setting& p = focus_pin_setting_of(f, name);
        const bool failed = std::find(bad.begin(), bad.end(), name) != bad.end();
        p.results[p.position] = uint8_t(failed ? fv_bad : fv_good);
    }
}

// Counts from the middle: three steps above it reads +3, the middle itself 0, and negative numbers
// bring their own sign.
std::string focus_position_text(int32_t position) {
    const int32_t steps = position - focus_middle;
    return steps > 0 ? "+" + std::to_string(steps) : std::to_string(steps);
}

namespace {

// Both ends are valid positions, matching the clamp in engine_adjust.
void engine_range(void*, int32_t* from, int32_t* to) {
    *from = 0;
    *to = focus_positions;
}

// Gives the result at the pin's present position. Unlike focus_pin_setting_of it adds no entry for
// an unknown channel, so asking for a value does not change the list.
uint8_t engine_value(void* context, const std::string& channel) {
    focus_state& f = *static_cast<focus_state*>(context);
    for (const focus_pin_setting& p : f.pins) {
        if (p.name != channel) continue;
        const auto it = p.results.find(p.position);
        return it == p.results.end() ? uint8_t(fv_unknown) : it->second;
    }
    return fv_unknown;
}

// Plain, green-on-default and red-on-default attributes of the name column.
uint32_t engine_colour(uint8_t value) {
    switch (value) {
        case fv_good: return 0x2000;
        case fv_bad: return 0x4000;
        default: return 0;
    }
}

// Both ends are included, so 0 to 4 gives five values, and a reversed range gives none. Positions
// without a result stay fv_unknown; the return value is the pin's present position, or the middle
// for an unknown channel.
int32_t engine_row(void* context, const std::string& channel, int32_t from, int32_t to, std::vector<uint8_t>& values) {
    focus_state& f = *static_cast<focus_state*>(context);
    values.assign(size_t(to >= from ? to - from + 1 : 0), fv_unknown);
    for (const focus_pin_setting& p : f.pins) {
        if (p.name != channel) continue;
        for (const auto& [position, value] : p.results)
            if (position >= from && position <= to) values[size_t(position - from)] = value;
        return p.position;
    }
    return focus_middle;
}

// fam_select changes only the selection, fam_step adds value to the position, and other modes set
// the position to value. A null channel clears the selection or moves the whole list.
void engine_adjust(void* context, const std::string* channel, int32_t value, int mode) {
    focus_state& f = *static_cast<focus_state*>(context);
    const auto apply = [&](focus_pin_setting& p) {
        const int32_t to = mode == fam_step ? p.position + value : value;
        p.position = std::clamp(to, int32_t(0), focus_positions);
        // Derived from the clamped position, so moving a pin back to the middle also clears the
        // mark.
        p.set = p.position != focus_middle;
    };
    if (mode == fam_select) {
        f.selected_pin = -1;
        if (!channel) return;
        // Called for its side effect: the entry must exist before the loop looks for its index.
        focus_pin_setting_of(f, *channel);
        for (size_t i = 0; i < f.pins.size(); ++i)
            if (f.pins[i].name == *channel) f.selected_pin = int32_t(i);
        return;
    }
    if (channel) {
        apply(focus_pin_setting_of(f, *channel));
        return;
    }
    for (focus_pin_setting& p : f.pins) apply(p);
}

}  // namespace

// The engine holds a bare pointer to f, so f has to outlive it.
focus_engine analyzer_focus_engine(focus_state& f) {
    focus_engine e;
    e.context = &f;
    e.range = engine_range;
    e.value = engine_value;
    e.colour = engine_colour;
    e.position_text = focus_position_text;
    e.row = engine_row;
    e.adjust = engine_adjust;
    return e;
}

std::string focus_ok_text(double frequency) {
    std::string s = "Analyzer data capture o.k.";
    if (frequency > 0) {
        static constexpr struct {
            double scale;
            const char* unit;
        } units[] = {{1e9, "GHz"}, {1e6, "MHz"}, {1e3, "kHz"}, {1, "Hz"}};
        for (const auto& u : units) {
            // Units run from large to small and the first that fits is used: 66e6 gives (f=66MHz).
            // The test for scale 1 lets values below 1 Hz end at Hz too.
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
