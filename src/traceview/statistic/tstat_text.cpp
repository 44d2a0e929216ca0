/*
 * Turns times, percentages, bars and frequencies into strings by letting the win_put writers draw
 * into a local buffer instead of a window. Bars and their scale are then cut or padded to 51
 * columns, so both line up in a table. It also reads an address argument from the command line and
 * passes finished lines on to the shared line painter.
 */
#include "traceview/statistic/tstat_text.h"

#include <algorithm>

#include "cli/args.h"
#include "expr/arg_values.h"
#include "expr/evaluator.h"
#include "screen/text_lines.h"
#include "screen/win_output.h"
#include "screen/win_put.h"
#include "screen/window.h"

namespace ksx {

namespace {


template <typename F>
std::string rendered(F&& put) {
    // The buffer starts zeroed and its last byte is not offered to the writers, so the text stays
    // terminated.
    char buf[160] = {};
    win_select_text_buffer(buf, sizeof buf - 1);
    out_position(0, 0);
    put();
    std::string t(buf);
    for (char& c : t)
        if (c == 0) c = ' ';
    return t;
}

}  // namespace

std::string tstat_time10(int64_t ticks) {
    return rendered([&] { win_put_time10(ticks); });
}

std::string tstat_percent(int32_t value) {
    return rendered([&] { win_put_percent(value); });
}

std::string tstat_bar(int32_t value, bool logarithmic) {
    std::string t = rendered([&] { win_put_percent_bar(nullptr, value, 50, 51, logarithmic); });
    return tstat_pad(t, 51);
}

std::string tstat_bar_scale(bool logarithmic) {
    char ticks[128] = {}, labels[128] = {};
    bar_scale_build(ticks, labels, nullptr, 50, logarithmic);
    return tstat_pad(labels, 51);
}

std::string tstat_frequency(uint64_t hz) {
    return rendered([&] { win_put_frequency(hz); });
}

std::string tstat_pad(std::string text, int width) {
    // A negative width counts as 0 and gives an empty string.
    text.resize(size_t(std::max(width, 0)), ' ');
    return text;
}

std::string tstat_right(const std::string& text, int width) {
    // Text that is too long loses its left end: "123456" at width 4 becomes "3456".
    if (int(text.size()) >= width) return text.substr(text.size() - size_t(width));
    return std::string(size_t(width) - text.size(), ' ') + text;
}

trace_address tstat_read_address() {
    const uint32_t type = args_value_checked(tm_address | tm_int);
    const expr_value& v = par_result().value;
    if (type & tm_address) return trace_address{v.adr.offset, v.adr.mode};
    return trace_address{uint32_t(args_value_number()), trace_class_program};
}

void tstat_draw_lines(window_record* w, const std::vector<std::string>& lines, int header_count, bool busy) {
    win_draw_text_lines(w, lines, header_count, busy);
}

}  // namespace ksx
