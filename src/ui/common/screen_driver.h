// The screen driver (entry 4 of the host driver table): the four operations
// every driver has (start, close, a SCREEN= setting line, the description
// query) and the screen packets of the core.
//
// A packet is read whole by the protocol's one reader into records; a packet
// that cannot be read (a truncated message, a window out of range) is
// dropped and reported; an unknown opcode means the core speaks another
// protocol: the box "Software Incompatibility", the drivers are closed and
// the process ends with 0. Every message is applied to the ScreenModel, the
// rules of the screen as a whole are run here (busy state and cursor,
// softkey labels, main window placement, the layout report, the logo, the
// link-wait service flag) and the view hears what changed (screen_host).
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/driver.h"
#include "proto/screen_proto.h"
#include "ui/common/gui_side.h"

namespace ksx {

// Texts of the driver's fatal boxes.
extern const char* const text_no_reply_room;      // "Fatal dispatch error #858"
extern const char* const text_wait_in_packet;     // "Fatal Dispatch Error #463"
extern const char* const text_incompatible;       // "Software Incompatibility, ..."

// The root screen is painted in the small cell when the client area holds
// fewer than 75 × 25 normal cells.
constexpr int root_normal_columns = 75, root_normal_lines = 25;

// Entry 4. The dispatch state is 2 while the request runs and restored
// afterwards; a wait for window messages inside it shows "#463". Operations
// other than 0-3 and the screen packet answer empty.
void gui_screen_driver(gui_side& s, const driver_request& req, driver_reply& reply);
// What gui_screen_driver does with a screen packet (its op checked by the
// caller): for the packet every main-loop pass sends.
void gui_screen_driver_packet(gui_side& s, const driver_request& req, driver_reply& reply);

// The cells of the side's medium, small and large fonts into the model
// (done when the side describes itself): a window's font is told by them.
void model_note_fonts(gui_side& s, const font_cells& f);

// One screen packet (the messages behind the operation byte). The reply is
// emptied unless the packet ended with 254 or 255; null: no reply.
void gui_screen_packet(gui_side& s, const uint8_t* messages, size_t size, driver_reply* reply);

// Softkey labels (messages 32 and 45) onto the buttons: the text shown with
// '&' as itself, a font that fits, the disabled state; returns the number of
// labels in the list.
int softkeys_update(gui_side& s, const std::vector<proto::softkey_label>& labels, softkey_button (&buttons)[softkey_buttons]);

// Where message 17 puts the main window.
frame_placement frame_placement_for(gui_side& s, const proto::msg_main_frame& m);

// Message 43: event 0x6210 with the view's windows in z-order, and in the
// independent-windows layout 0x621A with the main window's placement.
void windows_report_layout(gui_side& s);

}  // namespace ksx
