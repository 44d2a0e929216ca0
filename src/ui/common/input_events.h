// Input events: every user action the core must know about, laid out as the
// core's input items (proto/input_items.h) and posted through one guard.
//
// An event is posted only while the core waits or a screen packet runs
// (dispatch state not 0); at other times, for example while the core itself
// sends messages to windows, it is dropped. The core may execute a posted
// event before input_post returns, so callers post last, after their own
// state is updated.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/driver.h"

namespace ksx {

struct gui_side;

// Hands the event to the core (the pump's deliver) and sets the dispatch
// state to 2; returns the event's byte length, 0 when it was dropped (state
// 0). An empty event makes the core run one pass of its main loop (1).
size_t input_post(gui_side& s, const std::vector<uint16_t>& event);
// The harnesses' raw items ("@item"): 16-bit words in hex, WORD*N repeats
// a word N times, '|' starts another batch (each batch the reply to one
// screen packet). Empty with the error's text when a word is bad, a batch
// empty or longer than one reply carries.
std::vector<std::vector<uint16_t>> input_item_batches(const std::string& args, std::string* error);
// Largest batch of item words one reply carries.
constexpr size_t item_batch_words_max = driver_packet_max / 2 - 1;
// A harness's number: the whole text in that base (false for an empty text
// or one with other characters).
bool input_parse_number(const std::string& t, int base, long& v);
// A raw one-word item (0x4000-0x5000): in help-pick mode the help request
// 0x621C for it instead.
size_t input_post_item(gui_side& s, uint16_t item);

// Deliveries (gui_pump::deliver): as the reply to the next screen packet
// (the headless side, tests), or into the core's input queue at once.
void input_deliver_as_reply(gui_side& s, const uint16_t* words, size_t n);
void input_deliver_to_queue(gui_side& s, const uint16_t* words, size_t n);

// One operation per event code; each returns input_post's result.
size_t event_window_size(gui_side& s, int window, int columns, int lines);                     // 0x6200
size_t event_repaint(gui_side& s, int window, int right, int bottom, int left, int top);       // 0x6201
size_t event_command_text(gui_side& s, const std::string& text, uint16_t value, uint16_t sub);  // 0x6202
size_t event_close(gui_side& s, int window);                                                   // 0x6203
size_t event_scroll(gui_side& s, int window, uint16_t action, uint16_t value);                 // 0x6204
size_t event_scale_click(gui_side& s, int window, int axis, int cell);                         // 0x6205
size_t event_screen_size(gui_side& s, int width, int height, int softkeys);                    // 0x6206
size_t event_window_moved(gui_side& s, int window, int left, int top);                         // 0x6207
size_t event_window_command(gui_side& s, int window, int16_t command);                         // 0x6208
size_t event_window_item(gui_side& s, int window, uint16_t item);                              // 0x620A
size_t event_window_input(gui_side& s, int window, uint16_t code, int x, int y);               // 0x620B
size_t event_request_answer(gui_side& s, uint8_t kind, const std::string& data, bool is_text);  // 0x620C
size_t event_edit_text(gui_side& s, int window, uint32_t offset, const std::string& bytes);     // 0x620D
size_t event_field_text(gui_side& s, int window, const std::string& text);                     // 0x620E
size_t event_key_capture(gui_side& s, uint16_t character);                                     // 0x620F
struct layout_entry {
    int window;
    int16_t left, top;
};
size_t event_window_layout(gui_side& s, const std::vector<layout_entry>& windows);              // 0x6210
size_t event_dialog_text(gui_side& s, int window, uint16_t value, uint16_t element,
                         const std::string& text);                                             // 0x6211
// 0x6211 as an editor's line report: with the caret's line number (from 1).
size_t event_editor_line(gui_side& s, int window, uint16_t column, uint16_t code, uint32_t line,
                         const std::string& text);                                             // 0x6211
size_t event_editor_size(gui_side& s, int window, int columns, int lines, uint16_t value);      // 0x6212
size_t event_find(gui_side& s, int window, uint16_t flags, const std::string& find,
                  const std::string& replace);                                                 // 0x6213
size_t event_help(gui_side& s);                                                                // 0x6214
size_t event_quit_request(gui_side& s);                                                        // 0x6215
size_t event_update_done(gui_side& s);                                                         // 0x6217
size_t event_drop_text(gui_side& s, int window, uint16_t v1, uint16_t v2, const std::string& text);  // 0x6218
size_t event_frame_layout(gui_side& s, int left, int top, int width, int height);              // 0x621A
size_t event_help_command(gui_side& s, uint16_t help_code);                                    // 0x621C
size_t event_help_item(gui_side& s, int window, uint16_t item);                                // 0x621D
size_t event_tip_clicked(gui_side& s);                                                         // 0x621E
size_t event_tab_click(gui_side& s, int window, int tab, int column);                          // 0x6221
size_t event_message_text(gui_side& s, const std::string& text);                               // 0x6222

// The auto-repeat of a scroll button: the press starts timer 0x103; its
// first expiry only arms the repetition, each later one sends the last
// scroll event again with the value 0.
void scroll_repeat_start(gui_side& s, int window, uint16_t action);
void scroll_repeat_stop(gui_side& s);
void scroll_repeat_tick(gui_side& s);

}  // namespace ksx
