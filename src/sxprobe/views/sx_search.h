// Moving through and searching the Sornix recordings: the reference and
// current records (REF, GOTO), FIND with its stored criteria, and ComPare of
// the live recording with itself or with the loaded file. Results set the
// found flag of FOUND() and move the recording's current record, whose time
// becomes the global tracked time.
#pragma once
#include <cstdint>
#include <string>

#include "core/command_table.h"
#include "sxprobe/views/sx_list_window.h"

namespace ksx {

struct sx_search_state {
    sx_item_list criteria;
    bool criteria_set = false;
    std::string text;
    int32_t first = sx_no_record, last = sx_no_record;
    int32_t position = sx_no_record;
    bool back = false;
    bool file = false;
    // ComPare.
    sx_item_list columns;
    bool compare_set = false;
    int32_t cmp_first = sx_no_record, cmp_last = sx_no_record, cmp_offset = 0;
    bool cmp_back = false, cmp_file = false;
    int cmp_tolerance = 0;
};
sx_search_state& sx_search();
void sx_search_reset();

// The record whose time is the first at or after `t` (the last record when
// none is); sx_no_record for an empty recording.
int32_t sx_record_at_time(const sx_view_recording& v, int64_t t);
// GOTO: current record, track request and the global tracked time.
void sx_goto_record(const sx_view_recording& v, int32_t n);

// REF, GOTO, Find, ComPare rows of the analyser group.
const command_record* sx_search_rows();

}  // namespace ksx
