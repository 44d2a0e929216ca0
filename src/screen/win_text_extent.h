// How far the text-buffer sink wrote.
//
// A text buffer selected with win_select_text_buffer receives characters at
// the columns the drawing code positions to; the columns it skips keep what
// the buffer held. A caller that keeps one buffer cleared between uses asks
// how far the last use wrote, and clears only that much again.
#pragma once

namespace ksx {

// One past the highest column stored into the current text buffer since it
// was selected (0 when nothing was stored).
int win_text_buffer_end();

}  // namespace ksx
