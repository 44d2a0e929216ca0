// The window-event handler that the main loop's dispatcher calls first.
// Everything the user does in a window reaches the core as an input item
// 0x6200-0x6222 with its payload (layouts in proto/input_items.h):
// typing in the command line, softkeys, clicks, scrolling, resizing,
// closing, dropping files, dialog answers. One table maps each code to its
// handler; a few items are handled already when they are queued (sizes,
// repaint regions, window positions, editor texts, captured keys).
//
// Where an event belongs to a subsystem built on the command language
// (help, printing, editors, histories, script keys), it goes to that
// subsystem's service (core/services.h); without the subsystem the event is
// taken and nothing happens.
#pragma once
#include <cstdint>
#include <string>

#include "proto/input_items.h"

namespace ksx {

struct window_record;

// Sub-codes of a command-line event (0x6202).
enum : uint16_t {
    cmdline_sub_edit = 0,
    cmdline_sub_execute = 1,
    cmdline_sub_history_back = 2,
    cmdline_sub_history_forward = 3,
    cmdline_sub_escape = 4,
    cmdline_sub_drop_command = 5,
    cmdline_sub_drop_name = 6,
    cmdline_sub_complete = 7,
    cmdline_sub_complete_back = 8,
    cmdline_sub_softkey = 256,
    cmdline_sub_ignored_bit = 0x8000,  // a bit of the screen side's that means nothing here
};

struct window_events_state {
    bool last_was_completion = false;
    // The main window's state (0x621A).
    int16_t main_state[5] = {};
    // The window marked active by mouse events.
    window_record* active = nullptr;
};

window_events_state& window_events();
void window_events_reset();

// Called by the main loop's dispatcher for every item; true when handled.
bool window_event_dispatch();
// Called when a batch is queued, with its first item: handles some items
// at once (true: the item is replaced by 0x6102) and updates others.
bool window_event_on_queue(const uint16_t* item, int words);
// Length in words of a window item (0 for codes outside the table, but 1
// for 0x4100-0x410F).
int window_event_length(const uint16_t* item, int words);

// The text of a payload: up to `bytes` bytes packed two per word (low byte
// first), ending at the first NUL or at the end of the words.
std::string queue_payload_to_text(const uint16_t* words, int nwords, int bytes);

// Handles a command-line event as 0x6202 would (tests and the harness).
void cmdline_event(const std::string& text, int cursor, int sub);
// Handles a scroll event as 0x6204 would.
void window_scroll_event(window_record* w, int code, int value);

}  // namespace ksx
