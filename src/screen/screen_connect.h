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

// Offsets in the screen description (reply data of driver 4, operation 3).
enum : int {
    sd_version = 1,
    sd_max_cols = 64,
    sd_max_lines = 65,
    sd_cell_w = 66,
    sd_cell_h = 67,
    sd_graphic_mode = 77,
    sd_display_clear = 85,
    sd_flags = 86,
    sd_font1_w = 88,
    sd_font1_h = 89,
    sd_font2_w = 90,
    sd_font2_h = 91,
    sd_pixel_w = 92,
    sd_pixel_h = 94,
    sd_lead_bytes = 113,
    sd_text = 369,
    sd_reply_capacity = 512,
};

void screen_connect();
void screen_pixel_size_update();
void screen_resize(int columns, int lines);
void screen_area_reset();
void screen_set_caret_pos(int x, int y);
void screen_log_request();

}  // namespace ksx
