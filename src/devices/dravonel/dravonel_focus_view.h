// The Dravonel probe's focus engine: what a ShowFocus window draws for the
// probe. Positions are sample delays in picoseconds; a channel's value is
// its level from the focus test's level rows (undetermined where the
// stability rows say so), its sample point its group's SAMPLE delay.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "trace/analyzer/analyzer_focus.h"

namespace ksx {

struct dravonel_probe;

// The values along a row.
enum dravonel_focus_value : uint8_t {
    dfv_low = 0,
    dfv_high = 1,
    dfv_undetermined = 2,
};

// The engine's context: the probe and the channel index (0-271) of each
// channel name a window shows.
struct dravonel_focus_view {
    dravonel_probe* probe = nullptr;
    std::vector<std::pair<std::string, int>> channels;
};

focus_engine dravonel_focus_engine(dravonel_focus_view& v);

// The channel index of a name the view knows (-1 none).
int dravonel_focus_channel(const dravonel_focus_view& v, const std::string& name);
// The value of channel `index` at delay `ps`.
uint8_t dravonel_focus_value_at(const dravonel_probe& p, int index, int ps);
// The SAMPLE command of the channel's group with a delay in ps
// ("I.ABCDEF.SAMPLE +0.250"); without a delay the bare command.
std::string dravonel_focus_sample_command(int index, const int* ps);
// The sample delay of the channel's group in ps.
int dravonel_focus_sample_ps(const dravonel_probe& p, int index);

}  // namespace ksx
