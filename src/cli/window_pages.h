// Window pages: the screen holds up to 22 pages of windows and shows only
// the windows of the current one (the others carry hidden bit 0). A page
// remembers the device that was current on it and its command line, so
// switching pages switches the command context too. Besides the pages the
// core keeps a command table with one menu entry per page (the page menu of
// the screen side) and a last entry that creates a page.
#pragma once
#include <string>

#include "core/command_table.h"

namespace ksx {

struct device_record;

constexpr int page_max = 22;

struct window_page {
    device_record* device = nullptr;
    std::string command_text;  // the command line's edit text
    std::string input_text;    // the input line of the page's window
    char label[10] = {};       // "P", three digits, blanks to 9 characters
};

struct window_pages_state {
    window_page pages[page_max];
    int count = 0;
    // The page menu: an entry (kind 12) per page, then "[Create] ", then
    // the end record.
    command_record table[page_max + 2] = {};
};

window_pages_state& window_pages();
void window_pages_reset();
// Start-up, after win_system_init: page 0 created and the page list sent.
void window_pages_init();
// The page selection of window events (items 0x4100-0x4115, the window
// menu's page actions): page n, created when missing (at most one more).
void win_page_select_created(int n);

// A new page with the current device and command line; a 23rd is not made.
// Returns its number, or -1.
int win_page_create();
void win_page_delete(int n);
// Makes page n current; with `save` the old page's context is saved, the
// new page's restored, windows shown and hidden on the screen side and the
// page list sent.
void win_page_select(int n, bool save);
void win_page_next(bool save);
void win_page_previous(bool save);
// The next and previous pages as next and previous would choose them.
int win_page_next_number();
int win_page_previous_number();
// Message 48 in a packet of its own.
void scr_send_page_list();

}  // namespace ksx
