// The record list of the Sornix recordings: one line per record, a fixed
// record-number column and the item columns of the list parse. It reads the
// analyser's live recording (or the loaded one with /FILE), follows the
// recording's current record with /TRACK, and shows the selected record's
// times in its status line.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/command_table.h"
#include "sxprobe/views/sx_items.h"

namespace ksx {

struct window_record;
struct sx_protocol;
struct protocol_line;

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
int64_t sx_tracked_time();

// The softkeys and the pop-up menu of the lists.
struct local_menu_tables;
const command_record* sx_list_keys();
const local_menu_tables* sx_list_menus();

// The List command's rows ("List" with the items, /FILE, /TRACK).
const command_record* sx_list_rows();

// A find-all search that a result list continues as it is painted.
inline constexpr int sx_findall_limit = 1000;
struct sx_findall {
    sx_item_list criteria;
    int32_t first = sx_no_record, last = sx_no_record;  // the range searched
    bool back = false;
    int32_t position = sx_no_record;  // the last record examined
    std::vector<int32_t> results;
    bool complete = false;
    int64_t count_seen = -1;          // the recording's record count when the search began
};
// Continues the search for at most `budget_ms` (0: no limit); true when
// complete. A recording whose record count changed since the search began
// drops the results and starts again over the whole recording.
bool sx_findall_step(sx_findall& f, const sx_view_recording& v, uint32_t budget_ms);
// Opens the protocol list of a decoder.
window_record* sx_list_open_protocol(const sx_view_recording& v, std::shared_ptr<sx_protocol> proto, bool track);
// Opens the result list of a search.
window_record* sx_list_open_findall(const sx_view_recording& v, sx_findall f);

enum sx_list_kind : int { slk_plain = 0, slk_findall = 1, slk_protocol = 2 };

// The state of one list window; the test side reads it.
struct sx_list_window {
    int kind = slk_plain;
    sx_findall findall;
    int32_t top = 0;              // find-all, protocol: the entry on the first line
    // The protocol list: its decoder and the lines of the decoded events.
    std::shared_ptr<sx_protocol> proto;
    std::shared_ptr<std::vector<protocol_line>> proto_lines;
    int proto_detail = -1;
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
