// The window-event handler that the main loop's dispatcher calls first: it
// takes the window, menu and command-line items (0x6200-0x6222) with their
// payload. This is its least form: typed command lines run, the main
// window's close request quits, every other window item is taken off the
// queue whole (by the one table of item lengths) and otherwise ignored.
#pragma once
#include <cstdint>
#include <string>

namespace ksx {

// Returns true when it took the current item.
bool window_event_dispatch();

// Sub-codes of a command-line event (0x6202).
enum : uint16_t {
    cmdline_sub_execute = 1,
    cmdline_sub_softkey = 256,
};

// The text of a payload: up to `bytes` bytes packed two per word (low byte
// first), ending at the first NUL or at the end of the words.
std::string queue_payload_to_text(const uint16_t* words, int nwords, int bytes);

}  // namespace ksx
