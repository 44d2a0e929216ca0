#include "ui/common/screen_host.h"

#include <cstdio>

#include "ui/common/gui_side.h"

namespace ksx {

void host_no_window(gui_side&, int) {}
void host_no_window_change(gui_side&, int, cell_rect) {}
void host_no_window_part(gui_side&, int, window_part) {}
void host_no_editor(gui_side&, const proto::msg_editor&) {}
void host_no_frame_place(gui_side&, const frame_placement&) {}
void host_no_screen_change(gui_side&, screen_part) {}
void host_no_change(gui_side&) {}
void host_no_status(gui_side&, int) {}
void host_no_message(gui_side&, int, const std::string&) {}
void host_no_command_line(gui_side&, unsigned) {}
void host_no_softkeys(gui_side&, int, int) {}
void host_no_menu(gui_side&, menu_part) {}
void host_no_clipboard(gui_side& s, clip_part part) {
    // A view without a desktop clipboard answers 54 from what 46 and 59
    // last put there.
    if (part == clip_part::read_request) clip_request(s, s.clip.own_clipboard);
}
void host_no_drag(gui_side&, uint8_t, const std::string&) {}
void host_no_packet(gui_side&, const uint8_t*, size_t) {}
void host_no_drop_report(gui_side&, const proto::packet_result&) {}
void host_no_log(gui_side&, const std::string&) {}

void host_log_help_request(gui_side& s, uint8_t op, const std::vector<uint8_t>& operands) {
    // The operands up to their first 0 (the document or the command text).
    std::string text;
    // Bytes outside printable ASCII become dots to keep the log line plain: 'A', 9, 'B', 0, 'C'
    // gives "A.B".
    for (uint8_t b : operands) {
        if (b == 0) break;
        text += b >= 32 && b < 127 ? char(b) : '.';
    }
    char head[48];
    std::snprintf(head, sizeof head, "help viewer request %u: ", unsigned(op));
    s.host.log(s, head + text);
}

void host_no_windows(gui_side&, std::vector<layout_window>&) {}

frame_geometry host_fixed_frame(gui_side&) {
    frame_geometry g;
    // Outer and client size are equal, 960 × 800, so frame_placement_for finds nothing to add
    // around the cells.
    g.width = g.client_width = fixed_screen_columns * fixed_cell.width;
    g.height = g.client_height = fixed_screen_lines * fixed_cell.height;
    return g;
}

int host_fixed_label_width(gui_side&, label_font, const std::string& text) {
    // The font is ignored, so a label too wide for softkeys_update in the normal font is too wide
    // in the small one and gets sk_smallest.
    return int(text.size()) * fixed_label_char_width;
}

uint32_t host_classic_colour(gui_side&, int index) {
    switch (index) {
        case sc_window: return rgb(255, 255, 255);
        case sc_window_text: return rgb(0, 0, 0);
        case sc_highlight: return rgb(0, 0, 128);
        case sc_highlight_text: return rgb(255, 255, 255);
        case sc_button_face: return rgb(192, 192, 192);
        case sc_button_shadow: return rgb(128, 128, 128);
        case sc_active_caption_text: return rgb(255, 255, 255);
        case sc_inactive_caption_text: return rgb(192, 192, 192);
        default: return rgb(0, 0, 0);
    }
}

pixel_size host_fixed_screen(gui_side&) {
    return pixel_size{fixed_screen_columns * fixed_cell.width, fixed_screen_lines * fixed_cell.height};
}

font_cells host_fixed_fonts(gui_side& s) {
    font_cells f;
    // Only the normal cell follows the settings.
    f.normal = s.settings.cell;
    f.small = fixed_cell;
    f.px16 = fixed_cell;
    return f;
}

int host_no_box(gui_side&, const gui_box&) { return box_no; }

}  // namespace ksx
