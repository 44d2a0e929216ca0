// The toolkit-free screen side both programs share: its state, one record
// per screen side. A view (headless text, Qt widgets, a test) owns one,
// fills its host record and its pump, and passes it to every operation of
// src/ui/common.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "proto/screen_model.h"
#include "ui/common/child_window.h"
#include "ui/common/clip_drop.h"
#include "ui/common/edit_find.h"
#include "ui/common/gui_pump.h"
#include "ui/common/screen_host.h"
#include "ui/common/screen_settings.h"
#include "ui/common/ui_menus.h"

namespace ksx {

// Softkey buttons the screen side keeps (the command window's line, or an
// editor window's).
constexpr int softkey_buttons = 50;
// Label flags beyond the core's style bits (0-4) and 0x80 (disabled).
enum : uint16_t {
    sk_style_mask = 0x1F,
    sk_disabled = 0x80,
    sk_small = 0x100,     // the label fits only in the small label font
    sk_smaller = 0x200,   // ... not even there: the smallest font
    sk_smallest = 0x300,  // sk_small | sk_smaller
};
struct softkey_button {
    std::string shown;   // as a button shows it: '&' stands for itself
    uint16_t flags = 0;  // last flags applied
    label_font font = label_font::normal;
    bool disabled = false;
};

// The auto-repeat of a scroll button (timer 0x103).
struct scroll_repeat {
    int window = -1;
    uint16_t action = 0;
    bool armed = false;  // the first expiry after the press only arms it
};

struct gui_side {
    screen_host host = screen_host_none;
    gui_pump pump = gui_pump_none;
    void* view = nullptr;  // the view's own record

    gui_state gui;
    screen_settings settings;
    proto::ScreenModel model;
    system_colours colours;  // as last read from the host

    // Start-up names shown in configuration error boxes.
    std::string config_name;
    std::string system_dir;

    // Screen driver state.
    bool frame_exists = false;       // the main window is made (HEADER= applies at once)
    // The view draws the bracketed icon in front of a panel label (the
    // screen description tells the core to keep it in the labels).
    bool icon_faces = false;
    bool busy = false;               // bit 4 of message 8
    bool caret_hidden = false;       // the command line's caret while busy
    gui_cursor cursor = gui_cursor::arrow;
    bool help_pick_mode = false;
    bool frame_flashing = false;
    bool logo_shown = false;
    bool root_small_cells = false;   // the root screen is painted in the small cell
    cell_rect root_dirty;            // the cells the last message 5 wrote
    bool link_wait_service = false;  // read by the link's wait loop
    bool update_ack = false;         // a packet ended with 254 or 255
    // The messages of the packet being read; kept so that a packet (one
    // after every PRINT of a script) reuses their room.
    std::vector<proto::message> packet_messages;
    // The reading context of the packet being read, kept for the same reason
    // (it is large; at most one element).
    std::vector<proto::read_context> packet_context;
    softkey_button softkeys[softkey_buttons];
    int softkey_count = 0;
    scroll_repeat repeat;
    cascade_state cascade;  // windows without a given position
    clip_state clip;
    find_state find;
    // Message 72: the help tip's title and text.
    std::string help_tip_title, help_tip_text;

    // Input events for the core that go out as packet replies, oldest first
    // (input_deliver_as_reply).
    std::vector<std::vector<uint16_t>> pending;
    int dropped_packets = 0;
    // A menu or tool bar being built over several messages.
    ui_menu_build_state menu_build;
};

// Back to the start: settings and palette to their defaults, the model
// empty, no events pending; the host and pump records and the view are kept.
void gui_side_reset(gui_side& s);

// Resolves the palette against the host's system colours (at the main
// window's creation and on system colour changes) and tells the view.
void gui_palette_refresh(gui_side& s);

// The main window's cursor from the busy state and help-pick mode: the
// hourglass while busy, else the help pointer while a help pick waits.
void gui_cursor_update(gui_side& s);

}  // namespace ksx
