/*
 * Builds the core's picture of the screen from the screen driver's self-description.
 * screen_connect resets the shared screen state, copies the reply's fields into it and then
 * derives the rest: half cells, glyphs and attributes by version, usable area and line width. The
 * order matters, since the derived values read fields set before them. The small geometry
 * functions work on the same state and can be called again when the size changes.
 */
#include "screen/screen_connect.h"

#include <cstring>

#include "base/bytes.h"
#include "core/driver.h"
#include "core/input_queue.h"
#include "core/message.h"
#include "proto/screen_description.h"
#include "screen/panel.h"
#include "screen/screen_update.h"

namespace ksx {
namespace {

// Fills the glyph and attribute tables from the version alone, so the version has to be set first.
// Version 40, for example, gets glyphs17, attr_a 0x7E00, attr_b 0x0E00, 0x1C00 throughout attr_c,
// and 0x0800, 0x1C00, 0x7600, 0x1800 in attr_d. Below version 17 attr_d keeps its initial values.
void choose_vocabulary(screen_state& s) {
    static constexpr uint8_t glyphs17[11] = {2, 4, 6, 7, 8, 9, 14, 15, 26, 27, 28};
    for (int i = 0; i < 11; ++i) s.glyphs[i] = s.version >= 17 ? glyphs17[i] : uint8_t(i < 8 ? 32 : 24);
    s.attr_a = s.version < 50 ? 0x7E00 : 0x7600;
    s.attr_b = s.version < 34 ? 0x7E00 : 0x0E00;
    if (s.version < 41) {
        for (uint32_t& a : s.attr_c) a = 0x1C00;
    } else {
        s.attr_c[0] = 0x2000;
        s.attr_c[1] = 0x2400;
        s.attr_c[2] = 0x2800;
        s.attr_c[3] = 0x2C00;
    }
    if (s.version >= 17) {
        s.attr_d[0] = 0x0800;
        if (s.version >= 64) {
            s.attr_d[1] = 0x1000;
            s.attr_d[2] = 0x1800;
            s.attr_d[3] = 0x0400;
        } else {
            s.attr_d[1] = 0x1C00;
            s.attr_d[2] = 0x7600;
            s.attr_d[3] = 0x1800;
        }
    }
}

// Keeps a size from being 0: a field that is 0, or lies beyond the end of a short reply, becomes
// 1.
int at_least_1(int v) { return v > 0 ? v : 1; }

}  // namespace

void screen_pixel_size_update() {
    screen().pixel_w = screen().cell_w * screen().cols;
    screen().pixel_h = screen().cell_h * screen().lines;
}

// Reads cols, lines and the maxima, so it has to follow a change of them; 80 columns leave an area
// of 79.
void screen_area_reset() {
    screen().area_cols = screen().cols - 1;
    screen().area_lines = screen().lines;
    screen().buffer_cols = screen().max_cols;
    screen().buffer_lines = screen().max_lines - 2;
}

void screen_resize(int columns, int lines) {
    // The lower limits are applied last and win over the maxima: with max_cols 30, a request for
    // 100 becomes 30 and then 40.
    if (columns > screen().max_cols) columns = screen().max_cols;
    if (lines > screen().max_lines) lines = screen().max_lines;
    if (columns < 40) columns = 40;
    if (lines < 10) lines = 10;
    screen().cols = columns;
    screen().lines = lines;
    screen_pixel_size_update();
    screen_area_reset();
}

void screen_set_caret_pos(int x, int y) {
    screen().caret_x = x;
    screen().caret_y = y;
}

void screen_log_request() { screen().log_next_update = true; }

void screen_connect() {
    // Forget everything sent; the input queue starts empty.
    const int refresh = screen().refresh_interval;
    // Assigning a fresh state wipes the refresh interval too, so it is saved before and put back
    // after.
    screen() = screen_state{};
    screen().refresh_interval = refresh;
    screen_update_state_reset();
    queue_init();

    const uint8_t one = 1;
    const size_t n = driver_call(drv_screen, drv_op_info, &one, 1);
    uint8_t d[sd_reply_capacity] = {};
    // The copy is bounded by the local buffer and skips the first two bytes of the reply area.
    // Bytes the reply lacks stay 0 in d.
    const size_t len = n < sizeof d ? n : sizeof d;
    if (len) std::memcpy(d, driver_reply_area() + 2, len);
    if (len > 0) {
        screen().version = d[proto::sd_version];
        screen().max_cols = at_least_1(d[proto::sd_columns]);
        screen().max_lines = at_least_1(d[proto::sd_lines]);
        screen().cell_w = at_least_1(d[proto::sd_cell_width]);
        screen().cell_h = at_least_1(d[proto::sd_cell_height]);
        std::memcpy(screen().properties, d + proto::sd_properties, sizeof screen().properties);
        screen().graphic_mode = d[proto::sd_graphic_mode] & 0x1F;
        screen().flags = d[proto::sd_flags];
        panels().keep_label_icons = (screen().flags & proto::sd_flag_icon_faces) != 0;
        screen().font_w[0] = screen().cell_w;
        screen().font_h[0] = screen().cell_h;
        screen().font_w[1] = at_least_1(d[proto::sd_small_cell]);
        screen().font_h[1] = at_least_1(d[proto::sd_small_cell + 1]);
        screen().font_w[2] = at_least_1(d[proto::sd_cell16]);
        screen().font_h[2] = at_least_1(d[proto::sd_cell16 + 1]);
        screen().cols = screen().max_cols;
        screen().lines = screen().max_lines;
        const int pw = get_u16le(d + proto::sd_full_screen), ph = get_u16le(d + proto::sd_full_screen + 2);
        // A full-screen width of 0 means that neither pixel size is given, and both are computed
        // from the cells.
        screen().pixel_w = pw ? pw : screen().cols * screen().cell_w;
        screen().pixel_h = pw ? ph : screen().lines * screen().cell_h;
        if (len > 368) {
            std::memcpy(screen().lead_bytes, d + proto::sd_lead_bytes, 256);
            for (uint8_t b : screen().lead_bytes) screen().lead_bytes_any |= b != 0;
        }
        if (len >= 370) {
            const char* t = reinterpret_cast<const char*>(d + proto::sd_text);
            screen().description_text.assign(t, strnlen(t, len - proto::sd_text));
        }
        // Flag 0x20 takes precedence: 0x30 gives 1, 0x10 alone gives 2.
        queue().key_count_switch = (screen().flags & 0x20) ? 1 : ((screen().flags & 0x10) ? 2 : 0);
    }
    screen().half_cell_w = screen().cell_w / 2;
    screen().half_cell_h = screen().cell_h / 2;
    choose_vocabulary(screen());

    // The info drivers and the sound driver describe themselves too; byte
    // 98 of the last reply is kept.
    for (int drv : {int(drv_info), int(drv_null)}) {
        const size_t m = driver_call(drv, drv_op_info, &one, 1);
        // Each pass overwrites the byte, and a reply of 98 bytes or fewer sets it to 0.
        screen().info_byte = m > 98 ? driver_reply_area()[2 + 98] : 0;
    }
    driver_call(drv_sound, drv_op_info, &one, 1);

    screen().sound_level = 1;
    screen().limits[2] = screen().info_byte ? 3 : 2;
    if (len == 0) screen_pixel_size_update();
    screen().above_48 = screen().version > 48;
    screen().above_51 = screen().version > 51;
    screen().graphic_mode_used = screen().graphic_mode ? screen().graphic_mode : 1;
    screen_area_reset();
    msg_state().line_width = screen().cols;
    // The display state: the first send establishes it, the second is
    // suppressed as unchanged.
    scr_send_state();
    scr_send_state();
}

}  // namespace ksx
