// The screen update and the screen-message packets.
//
// The core tells the screen side what to show only through screen messages
// (proto/screen_proto.h), chained in packets for the host-services
// driver, operation 35, which hands the chain to the screen driver. After
// every main-loop pass `screen_update` sends what changed: display state,
// status text and fields, the message line, softkeys, pending window texts,
// the history list, and every window's changes, bottom window first. The
// reply to every packet carries input items for the queue. An update with
// nothing to say still sends a packet (of length 2): it is the poll.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "base/packet.h"
#include "proto/screen_proto.h"
#include "screen/screen_connect.h"

namespace ksx {

struct window_record;

// End codes of packet_send.
enum : int {
    send_in_content = 0,  // a flush inside a window's content (4, 14, then {31, window})
    send_final = 1,       // the end of the update (13)
    send_in_message = 2,  // a flush inside another message (14)
};

// A flush is due when this many bytes or fewer of the packet are free.
constexpr size_t packet_margin = 1200;

struct softkey_entry {
    uint8_t flags = 0;
    std::string text;
};

// State-line field table that the current device's state-line hook fills
// when called with 1: one width per field (field 1 on), texts one after the
// other, one attribute byte per field.
struct status_line_fields {
    std::vector<uint8_t> widths;
    std::string texts;
    std::vector<uint8_t> attributes;
};

struct screen_update_state {
    // The packet being built in the request area.
    size_t start = 0, pos = 0;
    bool open = false;
    bool added = false;     // messages were added since the packet was opened
    int window = -1;        // window being encoded (flush reopens {31, window})
    size_t message_start = 0;
    // Status caches.
    std::vector<uint8_t> fields_sent;
    bool fields_sent_valid = false;
    std::string status_text_sent;
    bool status_text_valid = false;
    std::vector<std::string> field_texts_sent;
    std::vector<uint8_t> field_attrs_sent;
    // Message line cache.
    std::vector<uint32_t> line_cells_sent;
    bool line_valid = false;
    // Softkeys.
    std::vector<softkey_entry> softkeys_sent;
    bool softkeys_valid = false;
    bool softkeys_rebuild = true;
    // One-shot requests for the next update.
    bool attention = false;
    int window_text_number = -1;  // -1 none, -257 no window
    std::string window_text;
    bool history_changed = false;
    bool progress_sent = false;
    int pending_sound = -1;
};

screen_update_state& screen_updates();
// Forgets the packet and every cache (screen_connect).
void screen_update_state_reset();

// The packet in the request area.
packet_writer& screen_packet();
void packet_open();
// A packet of its own for one request, and its sending (the reply's items
// go to the queue).
packet_writer& packet_open_single();
void packet_send_single();
// One message in a packet of its own.
template <class M>
void scr_send_single(const M& m) {
    proto::write(packet_open_single(), m);
    packet_send_single();
}
void packet_send(int kind);
void packet_send_queued();
bool packet_room(size_t n);
// Room for an element record of n bytes in a list message (49 or 50): when
// the packet has less than n + 100 bytes free, the list is ended as going on
// (255), the packet flushed (kind 2) and the message's head {op, window}
// written again in the next one. True when it flushed.
bool packet_reserve(size_t n, uint8_t op, int window);

void screen_update();
void screen_send_empty_update();
void screen_send_startup_request();
void screen_reset_sent_state();
void screen_sound(int code);
void screen_show_busy();
void screen_set_busy();

// Per-window messages.
int win_send_description(window_record* w, int position_bits, bool reply_sink);
void win_send_update(window_record* w);
bool scr_send_line_cells(const uint32_t* cells, int n);
bool scr_send_item_list(window_record* w, const std::vector<softkey_entry>& items);

// Single requests the window services need.
void scr_send_state();
void scr_send_destroy(window_record* w);
void scr_send_show(window_record* w, int code);
void scr_request_attention();
// Message 36 in a packet of its own; the reply goes to the queue.
void scr_send_command_line(const proto::msg_command_line& m);
// Message 22: a dialog the screen side runs at the core's next wait; its
// answer comes back as item 0x620C. Below version 64 the mode keeps its low
// four bits.
void scr_send_dialog_request(const proto::msg_dialog_request& m);
void win_set_message_text(window_record* w, const std::string& text);
void host_sound(int code);

// The status line: the state-line hook (mode 1) sets the field table here.
status_line_fields& status_fields();

}  // namespace ksx
