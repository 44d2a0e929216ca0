// Window content encoding: the byte stream of messages 31 (a window's
// changed cells) and 37 (the message line). Only cells that differ from the
// previous buffer (what was sent last) are sent: characters, attribute
// changes, positions and repeat runs (codes in proto/screen_proto.h).
// Short gaps of up to three unchanged cells are bridged by sending their
// characters; runs of three or more equal characters become {3, n, c}.
// Graphic cells (attribute 0xF0 and above) go to the window's graphic run
// callbacks.
#pragma once
#include <cstdint>

#include "screen/window.h"

namespace ksx {

struct screen_content_state {
    int last_char = -1;
    int repetitions = 0;
    size_t char_start = 0;  // where the last character (with its escape) begins
    int column = 0;
    int line = -10;
    int32_t last_attr = -1;   // attribute word (bits 8-23 of a cell)
    int32_t last_ext = -1;
    bool extended = false;    // extended attributes in force
    size_t graphic_mark = 0;  // where the last graphic cell begins
};

screen_content_state& content();
void scr_content_reset();
void scr_put_char(uint8_t c);
// scr_put_char for a line of cells, each preceded by its attribute word
// when that differs from the stream's (the message line).
void scr_put_text_cells(const uint32_t* cells, int n);
void scr_close_repeat_run();
void scr_emit_attribute_word(uint16_t word);
void scr_emit_attribute(uint8_t a);
void scr_insert_repeat_header();
void scr_count_repeat();
// Closes whatever run is pending: a character run as scr_close_repeat_run
// does, a run of graphic cells (the attribute in force is 0xF0 or more) by
// inserting its repeat header in front of the last encoded cell.
void scr_close_pending_run();
// Whether another repetition still fits the run's one-byte count.
bool scr_repeat_room();
// {2, x, y}: the content state moves there (a pending run is closed first).
void scr_emit_position(int x, int y);

// Message 31 for a window: its changed cells. Returns true when anything
// was sent.
bool win_send_content(window_record* w);
// Encodes visible line y of a window (used by win_send_content).
void scr_encode_line(window_record* w, int y);

}  // namespace ksx
