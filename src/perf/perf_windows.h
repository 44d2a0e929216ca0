// What the PERF List window does besides drawing: the cursor row and the
// chosen entry, its events (selection, double click, the address handed to
// the debugger, the menu), the tracking of the debugger's address, the
// tool bar, the entry menu, and the list-configuration and Goto dialogs.
// The command texts are built by functions of their own so that tests can
// read them without a window.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "perf/perf_table.h"

namespace ksx {

struct window_record;
struct window_address;
struct local_menu_tables;
struct command_record;

// The state of one List window (its private area).
struct perf_list_view {
    perf_state* p = nullptr;
    uint32_t item_count = 0;
    uint32_t items[perf_list_items_max] = {};
    // 0 off, 1 /Track, 2 while its Goto dialog is open.
    uint8_t track = 0;
    // A track request not handled yet, and its address.
    bool track_pending = false;
    uint32_t track_address = 0;
    // The debugger's tracked address this window saw last.
    bool track_seen = false;
    uint32_t track_seen_offset = 0, track_seen_class = 0;
    // The cursor row (-1 none).
    int32_t cursor = -1;
};

perf_list_view* perf_list_of(window_record* w);
// Binds the events, menus and tool bar to an opened List window.
void perf_list_attach(window_record* w);
// At the start of a draw: a tracking List that is not the one whose cursor
// drives tracking takes a new tracked address of the debugger as a request.
void perf_list_take_track(window_record* w);
// In a draw: a track request puts the cursor on the first row holding the
// address, centred among the `visible` rows. In a code mode without a sort
// the rows are the candidates, and the table's window of entries follows
// the rows shown (perf_list_follow).
void perf_list_track(window_record* w, int visible);

// Whether the List shows one row per candidate of the mode's list (a code
// mode other than TREE without a sort), more than the table may hold.
bool perf_list_candidate_rows(const perf_state& p);
// The entry window over such rows for the `visible` rows from `first`: a
// track address (null: none) centres its row and shifts the window by the
// scroll distance; when the rows shown leave those the table covers, the
// window is shifted by the difference. Returns the first row to show.
int32_t perf_list_follow(perf_state& p, int32_t first, int32_t visible, const uint32_t* track_address);

// The chosen entry from display row `row` (row mapping of the table):
// cleared first; set when the row shows an entry with a class (a pending
// entry by its pending range). Returns whether an entry is chosen.
bool perf_choose_row(perf_state& p, int32_t row);
// The List window's status text for the chosen entry: a code entry's
// address, two blanks and its symbolic address padded to 60 columns; a
// value as 8 hexadecimal digits; empty without one.
std::string perf_chosen_status(perf_state& p);
// "d.l " and the chosen code entry's address (the run-time bit while the
// target runs); empty when no code entry is chosen.
std::string perf_dlist_command(perf_state& p);
// The entry menu's View and Profile commands for the chosen entry.
std::string perf_entry_view_command(const perf_state& p);
std::string perf_entry_profile_command(const perf_state& p);
// The tool bar's Profile: "PERF.PROfile" with the texts of the first three
// shown valid entries in row order.
std::string perf_profile_button_command(const perf_state& p);
// The first display row whose valid entry's defined range (a pending
// entry's pending range) holds the address; -1 none.
int32_t perf_row_holding(const perf_state& p, uint32_t address);

// The configuration dialog's lists: names of the items not selected and of
// the selected ones, comma-separated.
struct perf_listcfg_lists {
    std::string available, selected;
};
perf_listcfg_lists perf_listcfg_lists_of(const std::vector<uint32_t>& items);
// "PERF.LISTCONFIG " with the names of a comma-separated list.
std::string perf_listcfg_command(const std::string& selected);

void perf_listcfg_open(window_record* list);
void perf_goto_open(window_record* list);
// Whether the windows are open (tests and the harness's dumps).
window_record* perf_listcfg_window();
window_record* perf_goto_window();

// The window address the debugger's address menu works on: the chosen
// code entry of a PERF List window.
bool perf_list_window_address(window_record* w, window_address* out);

void perf_windows_reset();

}  // namespace ksx
