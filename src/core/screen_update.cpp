/*
 * Takes the screen's description at connection and afterwards builds update packets in the
 * driver's request area. Each packet goes out through one sender, which fills in the length and
 * queues the input items of the reply. The shared screen state remembers what was last sent, so
 * that an unchanged display state is left out.
 */
#include "core/screen_update.h"

#include "core/bytes.h"
#include "core/driver.h"
#include "core/host.h"
#include "core/input_queue.h"
#include "core/message.h"
#include "core/packet.h"

namespace ksx {
namespace {

screen_state g_scr;

// Sends the packet built in the request area (length word first) and
// queues the reply's input items.
void send_packet(size_t pos) {
    uint8_t* p = driver_request_area();
    // The length does not count its own two bytes: the empty update ends at position 5 and gets 3.
    put_u16le(p, uint16_t(pos - 2));
    queue().window_event_pending = false;
    ++queue().outstanding;
    driver_request_in_place();
    queue_put_reply(driver_reply_area());
    g_scr.last_update = ticks_now();
}

}  // namespace

screen_state& screen() { return g_scr; }
void screen_state_reset() { g_scr = screen_state{}; }
int screen_version() { return g_scr.version; }

void screen_connect() {
    queue_init();
    const uint8_t one = 1;
    const uint16_t n = driver_call(drv_screen, drv_op_info, &one, 1);
    if (n == 0) {
        g_scr.version = 0;
        g_scr.max_cols = g_scr.cols = 80;
        g_scr.max_lines = g_scr.lines = 24;
        return;
    }
    // Bytes beyond a short reply stay 0, and a size of 0 selects the default below.
    uint8_t d[512] = {};
    const uint8_t* r = driver_reply_area() + 2;
    for (int i = 0; i < n && i < 512; ++i) d[i] = r[i];
    g_scr.version = d[1];
    g_scr.max_cols = g_scr.cols = d[64] ? d[64] : 80;
    g_scr.max_lines = g_scr.lines = d[65] ? d[65] : 24;
    g_scr.cell_w = d[66] ? d[66] : 1;
    g_scr.cell_h = d[67] ? d[67] : 1;
    g_scr.graphic_mode = d[77] & 0x1F;
    g_scr.flags = d[86];
    // Bit 0x20 wins when both are set: flags of 0x30 give 1.
    queue().key_count_switch = (d[86] & 0x20) ? 1 : ((d[86] & 0x10) ? 2 : 0);
    msg_state().line_width = g_scr.cols;
}

void screen_send_startup_request() {
    // An update without content announces the core to the screen side.
    screen_send_empty_update();
}

void screen_send_empty_update() {
    uint8_t* p = driver_request_area();
    packet_writer w(p, driver_packet_max);
    w.u16(0);
    w.u8(0);
    w.u8(35);
    w.u8(13);
    send_packet(w.pos);
}

void screen_update() {
    uint8_t* p = driver_request_area();
    packet_writer w(p, driver_packet_max);
    w.u16(0);
    w.u8(0);
    w.u8(35);
    // While busy, only bit 14 of the display state survives and bit 4 is added; otherwise the low
    // seven bits are taken.
    const uint16_t state = (g_scr.busy_word & 0x8000) ? uint16_t((g_scr.display_state & 0x4000) | 0x10)
                                                     : uint16_t(g_scr.display_state & 0x7F);
    // Only the low six bits decide, so a change of bit 6 or bit 14 alone sends nothing.
    if ((state & 0x3F) != (g_scr.display_sent & 0x3F)) {
        w.u8(8);
        w.u8(uint8_t(state));
        g_scr.display_sent = state;
    }
    if (g_scr.pending_sound >= 0) g_scr.pending_sound = -1;
    w.u8(13);
    send_packet(w.pos);
    // The busy state ends with the pass that shows the result.
    g_scr.busy_word &= uint16_t(~0x8000);
}

void screen_reset_sent_state() { g_scr.display_sent = 0xFFFF; }

void screen_sound(int code) { g_scr.pending_sound = code; }

void screen_show_busy() {
    if (g_scr.busy_word & 0x8000) return;
    g_scr.busy_word |= 0x8000;
}

}  // namespace ksx
