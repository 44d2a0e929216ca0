/*
 * Supplies a focus window with the range, values, glyphs and sample-point commands for the probe's
 * channels. Callbacks that need the probe get the view back through their context pointer, map a
 * channel name to an index and read levels at a delay in picoseconds. Adjustments do not write the
 * probe's settings here; they go out as SAMPLE commands for a whole channel group.
 */
#include "devices/dravonel/dravonel_focus_view.h"

#include "cli/window_command.h"
#include "devices/dravonel/dravonel_file.h"
#include "devices/dravonel/dravonel_probe.h"
#include "devices/dravonel/dravonel_settings.h"

namespace ksx {

namespace {

// The delays a focus test covers, half a point beyond the first and last
// sample point; without a test the range is empty.
constexpr int range_from = -3125;
// Point 0 lies at -3000 ps and point 36 at 6000 ps, with 125 ps added at either end.
constexpr int range_to = 6125;
// Lies below range_from, which is what makes the range empty.
constexpr int range_empty_to = -3250;
constexpr int point_ps = 250;
// The sample point whose delay is 0.
constexpr int point_zero = 12;
constexpr int channel_count = 272;

// Channels 0-127 and the clocks 256-263 belong to ABCDEF, the others to
// JKLMNO.
bool in_jklmno(int index) { return index >= 264 || (index >= 128 && index < 256); }

bool bit_of(const dravonel_sample& s, int index) {
    if (index < 256) return (s.channels[index / 8] >> (index % 8)) & 1;
    return (s.extra >> (index - 256)) & 1;
}

dravonel_focus_view& view(void* context) { return *static_cast<dravonel_focus_view*>(context); }

void engine_range(void* context, int32_t* from, int32_t* to) {
    const dravonel_probe& p = *view(context).probe;
    *from = range_from;
    *to = p.focus.valid ? range_to : range_empty_to;
}

uint8_t engine_value(void* context, const std::string& channel) {
    const dravonel_focus_view& v = view(context);
    const int index = dravonel_focus_channel(v, channel);
    if (index < 0) return dfv_undetermined;
    return dravonel_focus_value_at(*v.probe, index, dravonel_focus_sample_ps(*v.probe, index));
}

// Undetermined names in red; levels plain.
uint32_t engine_colour(uint8_t value) { return value == dfv_undetermined ? 0x4000 : 0; }

std::string engine_position_text(int32_t ps) { return dravonel_sample_text(ps); }

int32_t engine_row(void* context, const std::string& channel, int32_t from, int32_t to, std::vector<uint8_t>& values) {
    const dravonel_focus_view& v = view(context);
    values.assign(size_t(to >= from ? to - from + 1 : 0), dfv_undetermined);
    const int index = dravonel_focus_channel(v, channel);
    // Unknown names get an undetermined row and a position just before it.
    if (index < 0) return from - 1;
    // The rows change every 250 ps: each is read once.
    int row = -1;
    dravonel_sample rows[4];
    uint8_t value = dfv_undetermined;
    for (int32_t ps = from; ps <= to; ++ps) {
        // The offset keeps the dividend positive; without it truncation toward zero would merge
        // -249 to 249 into one step. Being a multiple of 250, it leaves the edges in place: -3001
        // gives 99 and -3000 gives 100.
        const int r = (ps + 28000) / point_ps;
        if (r != row) {
            row = r;
            dravonel_focus_rows(*v.probe, ps, rows);
            // An undetermined bit wins over the level.
            value = bit_of(rows[1], index) ? dfv_undetermined : bit_of(rows[0], index) ? dfv_high : dfv_low;
        }
        values[size_t(ps - from)] = value;
    }
    return dravonel_focus_sample_ps(*v.probe, index);
}

void run(const std::string& command) { cmd_execute_in_window_device(command.c_str()); }

void engine_adjust(void* context, const std::string* channel, int32_t value, int mode) {
    const dravonel_focus_view& v = view(context);
    const auto adjust = [&](int index) {
        if (mode == fam_select) {
            // The bare command for the user to complete.
            win_execute_command(dravonel_focus_sample_command(index, nullptr).c_str(), "", -1);
            return;
        }
        const int point = (in_jklmno(index) ? v.probe->s.jklmno : v.probe->s.abcdef).sample;
        // A step counts points from the current one: point 14 stepped by 1 gives (14 + 1 - 12) *
        // 250 = 750 ps. Otherwise the value is already a delay in ps.
        const int ps = mode == fam_step ? (point + value - point_zero) * point_ps : value;
        run(dravonel_focus_sample_command(index, &ps));
    };
    if (channel) {
        const int index = dravonel_focus_channel(v, *channel);
        if (index >= 0) adjust(index);
        return;
    }
    // Every channel: both groups.
    adjust(0);
    // Indices 0 and 128 merely stand for their groups, so one command goes out per group.
    adjust(128);
}

char engine_glyph(uint8_t value) {
    switch (value) {
        case dfv_low: return '_';
        case dfv_high: return '-';
        default: return 'x';
    }
}

}  // namespace

// The first matching name decides. An index outside 0-271 counts as unknown, which keeps the bit
// lookups in range.
int dravonel_focus_channel(const dravonel_focus_view& v, const std::string& name) {
    for (const auto& [n, index] : v.channels)
        if (n == name) return index >= 0 && index < channel_count ? index : -1;
    return -1;
}

// The index must be 0-271, so a failed name lookup (-1) has to be caught before the call.
uint8_t dravonel_focus_value_at(const dravonel_probe& p, int index, int ps) {
    dravonel_sample rows[4];
    dravonel_focus_rows(p, ps, rows);
    if (bit_of(rows[1], index)) return dfv_undetermined;
    return bit_of(rows[0], index) ? dfv_high : dfv_low;
}

std::string dravonel_focus_sample_command(int index, const int* ps) {
    std::string c = in_jklmno(index) ? "I.JKLMNO.SAMPLE" : "I.ABCDEF.SAMPLE";
    if (ps) c += " " + dravonel_sample_text(*ps);
    return c;
}

int dravonel_focus_sample_ps(const dravonel_probe& p, int index) {
    return ((in_jklmno(index) ? p.s.jklmno : p.s.abcdef).sample - point_zero) * point_ps;
}

focus_engine dravonel_focus_engine(dravonel_focus_view& v) {
    focus_engine e;
    // The engine keeps only a pointer, so the view must outlive it, stay at its address and have
    // its probe set before a callback runs.
    e.context = &v;
    e.range = engine_range;
    e.value = engine_value;
    e.colour = engine_colour;
    e.position_text = engine_position_text;
    e.row = engine_row;
    e.adjust = engine_adjust;
    e.glyph = engine_glyph;
    return e;
}

}  // namespace ksx
