// The core side of the screen connection: the screen description, and the
// screen update that goes out after every main-loop pass as screen messages
// chained in packets to the host-services driver (operation 35), ended by
// 13 (end of update) or 14 (continued). The reply to every packet carries
// input items.
#pragma once
#include <cstdint>

namespace ksx {

struct screen_state {
    int version = 0;
    int max_cols = 80, max_lines = 24;
    int cols = 80, lines = 24;
    int cell_w = 1, cell_h = 1;
    int graphic_mode = 0;
    uint8_t flags = 0;
    // Display state byte (bit 4 busy); 0x8000 of busy_word: busy shown.
    uint16_t display_state = 0;
    uint16_t display_sent = 0xFFFF;
    uint16_t busy_word = 0;
    uint32_t last_update = 0;
    int refresh_interval = 100;
    bool refresh_now = false;
    int pending_sound = -1;
};

screen_state& screen();
void screen_state_reset();
int screen_version();

// Asks the screen driver for its description and takes it (defaults when
// there is no screen side).
void screen_connect();
// The start-up screen request.
void screen_send_startup_request();
// The per-pass update.
void screen_update();
// A poll: an update packet with nothing in it.
void screen_send_empty_update();
// Forget everything sent, so that the next update sends everything.
void screen_reset_sent_state();
// Requests a sound with the next update.
void screen_sound(int code);
// Shows the busy state unless it is shown.
void screen_show_busy();

}  // namespace ksx
