// Text pieces of the statistic windows: cells rendered into text (times,
// percentages, bars, frequencies) and a window drawn from a list of lines
// (the fixed header lines first, then the scrolled lines). Every window of
// the statistic family keeps the lines it drew last, so that a test or a
// printout reads exactly what the screen shows.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "trace/trace_source.h"

namespace ksx {

struct window_record;

std::string tstat_time10(int64_t ticks);
std::string tstat_percent(int32_t value);
// A percentage bar 50 positions wide in 51 columns.
std::string tstat_bar(int32_t value, bool logarithmic);
std::string tstat_bar_scale(bool logarithmic);
std::string tstat_frequency(uint64_t hz);
// The text padded with blanks (or cut) to the width.
std::string tstat_pad(std::string text, int width);
std::string tstat_right(const std::string& text, int width);

// Differences and sums of recorded times wrap instead of overflowing: a
// damaged recording may hold any time stamps.
inline int64_t tstat_diff(int64_t a, int64_t b) { return int64_t(uint64_t(a) - uint64_t(b)); }
inline int64_t tstat_sum(int64_t a, int64_t b) { return int64_t(uint64_t(a) + uint64_t(b)); }

// An address argument (a number is a program address).
trace_address tstat_read_address();

// Draws header lines 0..header_count-1 into the fixed region and the rest
// into the scrolled region; busy draws the state line in the busy
// attribute.
void tstat_draw_lines(window_record* w, const std::vector<std::string>& lines, int header_count, bool busy);

}  // namespace ksx
