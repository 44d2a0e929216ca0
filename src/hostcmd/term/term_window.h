// The terminal window: the ring drawn with its blinking cursor, the status
// line, and typing, pasting and copying in the window.
#pragma once
#include <string>

namespace ksx {

struct term_state;
struct term_record;
struct window_record;

// Opens the terminal's window (none without a window system).
void term_window_open(term_state& s, term_record& t);
// Closes a window the terminal had (its close callback then has no record).
void term_window_close(window_record* w);
// The status line text: "line:    1 col:    1" and the flags.
std::string term_status_text(const term_record& t);
// A key typed in the window (the character), a paste of text.
void term_window_key(term_state& s, term_record& t, int ch);
void term_window_paste(term_state& s, term_record& t, const std::string& text);

}  // namespace ksx
