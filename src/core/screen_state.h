// What the screen side said of itself when it connected (protocol version,
// screen size, fonts, capabilities) and the state of the screen that the
// runtime keeps between updates: the display state, the busy mark and the
// timing of the updates. The screen connection (screen/screen_connect.h)
// fills it; the runtime reads it (the main loop's refresh timing, the input
// items that depend on the version).
#pragma once
#include <cstdint>
#include <string>

namespace ksx {

struct screen_state {
    int version = 0;
    int max_cols = 80, max_lines = 24;
    int cols = 80, lines = 24;
    int cell_w = 1, cell_h = 1;
    int font_w[3] = {1, 1, 1}, font_h[3] = {1, 1, 1};
    int half_cell_w = 0, half_cell_h = 0;
    int pixel_w = 80, pixel_h = 24;
    int graphic_mode = 0;       // as described
    int graphic_mode_used = 1;  // 0 is used as 1 internally
    uint8_t flags = 0;
    uint8_t properties[20] = {};  // offsets 68-87, kept for the screen services
    bool lead_bytes_any = false;
    uint8_t lead_bytes[256] = {};
    std::string description_text;
    uint8_t info_byte = 0;        // byte 98 of the info drivers' reply
    bool above_48 = false, above_51 = false;
    // Window area and buffer base.
    int area_cols = 79, area_lines = 24;
    int buffer_cols = 80, buffer_lines = 22;
    // Limits fixed at connection.
    int sound_level = 1;
    int limits[4] = {2, 5, 3, 64};
    // Glyph and attribute vocabulary chosen by version.
    uint8_t glyphs[11] = {};
    uint32_t attr_a = 0x7E00, attr_b = 0x7E00, attr_c[4] = {0x1C00, 0x1C00, 0x1C00, 0x1C00};
    uint32_t attr_d[4] = {};
    // Caret position reported by the command line.
    int caret_x = 0, caret_y = 0;
    // Display state (bit 4 busy; bit 14 kept across busy) and what was sent.
    uint16_t display_state = 0;
    int display_sent = -1;
    bool busy = false;
    // Timing of the updates (main loop).
    uint32_t last_update = 0;
    int refresh_interval = 100;
    bool refresh_now = false;
    bool log_next_update = false;
};


screen_state& screen();
void screen_state_reset();
int screen_version();

}  // namespace ksx
