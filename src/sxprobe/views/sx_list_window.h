// The record list of the Sornix recordings: one line per record, a fixed
// record-number column and the item columns of the list parse. It reads the
// analyser's live recording (or the loaded one with /FILE), follows the
// recording's current record with /TRACK, and shows the selected record's
// times in its status line.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/command_table.h"
#include "sxprobe/views/sx_items.h"

namespace ksx {

struct window_record;

// The recording a view reads: the copy's live recording (the opened file
// while the analyser shows one), or its loaded file.
struct sx_view_recording {
    sx_copy* copy = nullptr;
    bool file = false;
    bool pattern = false;
};
// Readable now (state operation of the recording).
bool sx_view_readable(const sx_view_recording& v, int* progress = nullptr);
int32_t sx_view_first(const sx_view_recording& v);
int32_t sx_view_last(const sx_view_recording& v);
bool sx_view_read(const sx_view_recording& v, int32_t n, sx_record& out);
// The evaluation source of the items over the recording.
sx_item_source sx_view_item_source(const sx_view_recording& v);
// Set while a command of the PATTERN group opens a view: the view reads
// the pattern generator's step buffer.
bool& sx_view_pattern_source();



// The fixed record-number column: "T00000000", "+00000005", "-********"...
std::string sx_record_number_text(int32_t n, int32_t first, int32_t last, bool readable = true);

// The global tracked time the views follow.
int64_t& sx_tracked_time();

// The List command's rows ("List" with the items, /FILE, /TRACK).
const command_record* sx_list_rows();

// The state of one list window; the test side reads it.
struct sx_list_window {
    sx_view_recording rec;
    bool track = false;
    std::vector<sx_list_item> items;
    std::vector<int32_t> widths;  // width + 1; bit 31 on columns that are not LEN items
    int32_t bottom = sx_no_record;
    int32_t selected = sx_no_record;
    int32_t goto_record = sx_no_record;
    int pending_scroll = 0;
    int open_scroll = 0;  // 1 start on the middle line, 2 on the top line (once sized)
    bool unavailable = false;
    // The lines of the last paint: record numbers from the top.
    std::vector<int32_t> lines;
    int32_t tracked_seen = sx_no_record;
};
sx_list_window* sx_list_of(window_record* w);
// The text of the status line for the selected record.
std::string sx_list_status_text(sx_list_window& v);
// Module reset.
void sx_list_window_reset();

}  // namespace ksx
