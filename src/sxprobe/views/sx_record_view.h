// View and Get of the Sornix analyser: one record of a recording (View), or
// the probe's current input sample (Get), as one line of columns under a
// line of titles.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/command_table.h"
#include "sxprobe/views/sx_list_window.h"

namespace ksx {

struct window_record;

struct sx_record_view {
    sx_view_recording rec;
    bool direct = false;          // Get: the current input sample
    bool track = false;
    int32_t record = 0;
    int32_t tracked_seen = sx_no_record;
    std::vector<sx_list_item> items;
    std::vector<std::string> lines;  // the last paint: titles, values
    bool unavailable = false;
};
sx_record_view* sx_record_view_of(window_record* w);
// The record-number text of the view: "-******" and "+******" outside the
// recording, else the sign, "0" and the number modulo 100000 in 5 digits.
std::string sx_record_view_number(int32_t n, int32_t first, int32_t last);

// The View and Get rows of the analyser group.
const command_record* sx_record_view_rows();
void sx_record_view_reset();

}  // namespace ksx
