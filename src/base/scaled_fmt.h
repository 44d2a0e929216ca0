// Scaled value formatters: frequencies and byte sizes with a unit that
// follows their size, percentages and the scale of percentage bars, times
// of the trace clock (1/12,800,000,000 s per tick) and energies.
//
// Fixed-width forms keep their width: a value outside a form fills the
// field with '*'. plain_number_mode and timeform_mode (numfmt.h) replace the
// unit letters of times and energies by exponents. Like numfmt.h, every
// routine writes into the caller's buffer and returns the length; nothing is
// NUL-terminated unless said so.
#pragma once
#include <cstdint>

namespace ksx {

// Ticks of the trace clock per second (trace times count 1/12,800 us).
inline constexpr int64_t trace_ticks_per_second = 12'800'000'000;

// Exact: "999.Hz", "1.5KHz", "21474.83648MHz" (20 bytes are enough).
int format_frequency(char* buf, uint64_t hz);
int format_byte_size(char* buf, uint64_t bytes);
// At most 5 characters of number and a unit up to "GHz"/"GB": "1000.KHz",
// "12.34GHz", "1.0GHz"; "*****" and the unit beyond 9999 of the top unit.
int format_frequency_rounded(char* buf, uint64_t hz);
int format_byte_size_rounded(char* buf, uint64_t bytes);

// Thousandths of a percent in 8 characters: '  0.001%', '100.000%';
// -1 stands for a value below 0.001 % (" <0.001%").
int format_percent(char* buf, int32_t v);

// The scale of a percentage column of width 20 or 50: the label line (52
// bytes, NUL-terminated) and the tick line (52 bytes: tick glyphs 0x40 +
// sub-position for major and 0x60 + sub-position for minor marks, for 50
// character positions of `resolution` sub-positions each). Either may be
// null.
void bar_scale_build(char* ticks, char* labels, int resolution, int width, bool logarithmic);
// span * log10(x / 1000) / 2 in integer arithmetic: 0 at 1 % (x = 1000),
// span at 100 % (x = 100,000); 0 below 1 %.
int log_scale_position(uint32_t x, int span);

// Times: 10 characters, 3 decimals and a unit: '   1.000us', '   1.000s ',
// '   1.000ks', '  1000.0ks'.
int format_time10(char* buf, int64_t ticks);
// format_time10 without leading blanks and trailing blank unit positions.
int format_time_compact(char* buf, int64_t ticks);
// 20 characters, seconds with 9 decimals and 's': '        1.000000000s'.
int format_time_seconds20(char* buf, int64_t ticks);
int format_time_seconds_compact(char* buf, int64_t ticks);

// Energies in picojoules: 10 characters, 3 decimals and "nJ", "uJ", "mJ"
// or "J "; and 20 characters, joules with 9 decimals and 'J'.
int format_energy10(char* buf, int64_t pj);
int format_energy_joules20(char* buf, int64_t pj);

}  // namespace ksx
