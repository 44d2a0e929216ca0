// The encoders of compiled menu nodes into screen messages: the main menu
// bar and a window's local menu (message 20), the main tool bar (52) and the
// visibility of the tool bar and status bar (53).
//
// Each encoder writes whole messages (opcode first) into a list; a message
// is continued in the next one when fewer than 100 bytes (the tool bar: 500)
// of a packet's room are left, so a menu of any size fits the fixed packets.
// Items get their ids from the counter as they are written (the main menu
// bar and the tool bar from 256, a local menu from 0); STOP items keep
// theirs (0xFFFF).
#pragma once
#include <cstdint>
#include <vector>

#include "menus/menu_lang.h"

namespace ksx {

using screen_messages = std::vector<std::vector<uint8_t>>;

// What the encoders read besides the nodes: the id counter and the ICONS
// setting (a leading "[icon]" of a label is dropped when it is off).
struct menu_encoding {
    uint32_t next_id = 256;
    bool icons = true;
    // Room of one message (the packet's capacity after its driver header).
    size_t room = 16384 - 2;
};

// Message 20 of a list (null: no entries) with its translation chain; x
// and y only for a local menu (kind 3).
screen_messages menu_encode(menu_encoding& enc, uint8_t kind, menu_node* list, const menu_node* chain,
                            uint16_t x = 0, uint16_t y = 0);
// Message 52 of the tool bar's list.
screen_messages toolbar_encode(menu_encoding& enc, menu_node* list, const menu_node* chain);
// Message 53.
std::vector<uint8_t> bars_encode(bool toolbar, bool statusbar);

// The label a translation chain gives a label: the first TRANSLATE whose
// text matches replaces it (the label's own "[icon]" prefix kept).
std::string menu_translated_label(const char* label, const menu_node* chain);

// Sends messages to the screen side, each in a packet of its own.
void screen_messages_send(const screen_messages& messages);

}  // namespace ksx
