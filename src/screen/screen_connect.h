// The screen-side connection and the screen geometry. At start-up the
// screen driver describes itself (protocol version, screen size, fonts, a
// few capabilities); everything the core later sends is shaped by that
// description: which messages and fields exist (by version), how large
// windows may be, which glyphs draw boxes and frames. Without a screen side
// (a description of length 0) the core runs with defaults and every
// versioned message is left out.
#pragma once
#include "core/screen_state.h"

namespace ksx {

// Room for the screen description (proto/screen_description.h) the core
// reads at connection.
constexpr int sd_reply_capacity = 512;

void screen_connect();
void screen_pixel_size_update();
void screen_resize(int columns, int lines);
void screen_area_reset();
void screen_set_caret_pos(int x, int y);
void screen_log_request();

}  // namespace ksx
