// Input items: what the screen side sends the core, as the reply to every
// screen packet. An item is a 16-bit code followed by payload words; texts
// are packed two bytes per word, low byte first. This is the one definition
// of the window, menu and command-line items 0x6200-0x6222: their layout,
// the length rule the core's queue uses to step over them, and builders for
// the screen side.
//
// Wire decisions:
//  - Lengths are those of the core's window-event table. 0x620C is
//    {code, kind << 8 | n, 0, n data bytes}; 0x6218 is {code, window, n,
//    value, value, n text bytes}: the length word is w2, as for 0x620E and
//    0x6211.
//  - For every text item but 0x6202 the length word counts the bytes that
//    follow the header words, a text's terminating 0 included, so the item's
//    words always hold the whole text and its 0. 0x6202 counts the text
//    without its 0, which travels only when the length is odd.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace ksx::proto {

enum : uint16_t {
    in_window_size = 0x6200,
    in_repaint = 0x6201,
    in_command_text = 0x6202,
    in_close = 0x6203,
    in_scroll = 0x6204,
    in_scale_click = 0x6205,
    in_screen_size = 0x6206,
    in_window_moved = 0x6207,
    in_window_command = 0x6208,
    in_window_item = 0x620A,
    in_window_input = 0x620B,
    in_request_answer = 0x620C,
    in_editor_text = 0x620D,
    in_field_text = 0x620E,
    in_key_capture = 0x620F,
    in_window_layout = 0x6210,
    in_dialog_text = 0x6211,
    in_editor_size = 0x6212,
    in_find = 0x6213,
    in_help = 0x6214,
    in_quit_request = 0x6215,
    in_update_done = 0x6217,
    in_drop_text = 0x6218,
    in_frame_layout = 0x621A,
    in_refresh = 0x621B,
    in_help_command = 0x621C,
    in_help_item = 0x621D,
    in_tip_clicked = 0x621E,
    in_tab_click = 0x6221,
    in_message_text = 0x6222,
};

// Scroll codes of 0x6204 (what a scroll bar, a page button, the wheel or a
// scale sends; the window steps by them).
enum : int {
    scroll_right = 1,
    scroll_down = 2,
    scroll_left = 4,
    scroll_up = 8,
    scroll_page = 16,        // + a direction
    scroll_far = 32,         // + a direction
    scroll_directions = scroll_right | scroll_down | scroll_left | scroll_up,
    scroll_amount = scroll_page | scroll_far,  // one step when neither
    scroll_steps_end = 48,   // codes below are directions and amounts
    scroll_thumb_h = 49,
    scroll_thumb_v = 50,
    scroll_wheel = 52,
    scroll_thumb_end_h = 65,
    scroll_thumb_end_v = 66,
    scroll_offered = 80,     // 80-127: the step codes offered to the window first
    scroll_scale_h = 129,
    scroll_scale_v = 130,
    scroll_scale_reset = 144,
    scroll_scale_set_h = 145,
    scroll_scale_set_v = 146,
};

// Far-end amounts (clamped by the window).
constexpr int32_t scroll_far_forward = 0x10001000;
constexpr int32_t scroll_far_back = int32_t(0xEFFFF000u);

// Window pages: item in_page_first + n selects page n; the items are one
// word long.
enum : uint16_t {
    in_page_first = 0x4100,
    in_page_last = 0x4115,
};
constexpr uint16_t in_page(int n) { return uint16_t(in_page_first + n); }

// How the payload after the fixed words is measured.
enum class item_tail : uint8_t {
    none,        // fixed length
    bytes,       // ceil(w[n] / 2) words
    low_bytes,   // ceil((w[n] & 0xFF) / 2) words
    eight_each,  // 8 × w[n] words
    two_lengths, // ceil(((w[n] >> 8) + (w[n] & 0xFF)) / 2) words
};

struct item_def {
    uint16_t code;
    uint8_t fixed;      // words including the code
    uint8_t length_at;  // index of the length word (tails other than none)
    item_tail tail;
    const char* name;
};

//  code                fixed  at  tail                    name
inline constexpr item_def item_defs[] = {
    {in_window_size,     4, 0, item_tail::none,        "window_size"},
    {in_repaint,         6, 0, item_tail::none,        "repaint"},
    {in_command_text,    4, 1, item_tail::bytes,       "command_text"},
    {in_close,           2, 0, item_tail::none,        "close"},
    {in_scroll,          4, 0, item_tail::none,        "scroll"},
    {in_scale_click,     4, 0, item_tail::none,        "scale_click"},
    {in_screen_size,     4, 0, item_tail::none,        "screen_size"},
    {in_window_moved,    5, 0, item_tail::none,        "window_moved"},
    {in_window_command,  3, 0, item_tail::none,        "window_command"},
    {in_window_item,     3, 0, item_tail::none,        "window_item"},
    {in_window_input,    5, 0, item_tail::none,        "window_input"},
    {in_request_answer,  3, 1, item_tail::low_bytes,   "request_answer"},
    {in_editor_text,     5, 4, item_tail::bytes,       "editor_text"},
    {in_field_text,      3, 2, item_tail::bytes,       "field_text"},
    {in_key_capture,     2, 0, item_tail::none,        "key_capture"},
    {in_window_layout,   2, 1, item_tail::eight_each,  "window_layout"},
    {in_dialog_text,     5, 2, item_tail::bytes,       "dialog_text"},
    {in_editor_size,     5, 0, item_tail::none,        "editor_size"},
    {in_find,            4, 3, item_tail::two_lengths, "find"},
    {in_help,            1, 0, item_tail::none,        "help"},
    {in_quit_request,    1, 0, item_tail::none,        "quit_request"},
    {in_update_done,     1, 0, item_tail::none,        "update_done"},
    {in_drop_text,       5, 2, item_tail::bytes,       "drop_text"},
    {in_frame_layout,    6, 0, item_tail::none,        "frame_layout"},
    {in_refresh,         1, 0, item_tail::none,        "refresh"},
    {in_help_command,    2, 0, item_tail::none,        "help_command"},
    {in_help_item,       3, 0, item_tail::none,        "help_item"},
    {in_tip_clicked,     1, 0, item_tail::none,        "tip_clicked"},
    {in_tab_click,       4, 0, item_tail::none,        "tab_click"},
    {in_message_text,    2, 1, item_tail::bytes,       "message_text"},
};

const item_def* item_find(uint16_t code);

// Words of the item at `item` (code included), reading at most `available`
// words; 1 for a code outside the table. A length word past `available`
// counts as 0. 0x620D {window, offset (two words), n, n bytes} is in the
// table although the editor frames its pieces itself, so that the queue
// never takes its bytes for items.
int item_length(const uint16_t* item, int available);

// Builders: append one item to `out`.
void item_command_text(std::vector<uint16_t>& out, const std::string& text, uint16_t caret, uint16_t sub);
// An item whose payload is the given words.
void item_words(std::vector<uint16_t>& out, uint16_t code, std::initializer_list<uint16_t> words);
// A text item with `words` header words after the code, the length word at
// index `length_at`; the text with its 0 follows.
void item_with_text(std::vector<uint16_t>& out, uint16_t code, std::initializer_list<uint16_t> words, int length_at,
                    const std::string& text);
// 0x6211 as an editor's line report (codes 0x8000 caret or text changed,
// 0x8001 Return, 0x8100 + n softkey n): {window, n, caret column, code, the
// line's text, its 0, a pad byte when that ends inside a word, the caret's
// line number from 1 (low word, high word)}. The length word n counts all
// of it, so the queue steps over the item whole; a reader that stops at the
// text's 0 finds the text where every 0x6211 has it.
void item_editor_line(std::vector<uint16_t>& out, uint16_t window, uint16_t column, uint16_t code, uint32_t line,
                      const std::string& text);
// The line number an editor's line report carries (`payload`: the `words`
// after the code), 0 when it carries none: a length that leaves no room
// for it behind a text ended by 0.
uint32_t item_editor_line_number(const uint16_t* payload, size_t words);
// 0x620C: the answer to a dialog request; text answers carry their 0.
void item_request_answer(std::vector<uint16_t>& out, uint8_t kind, const std::string& data, bool is_text);
// Its first payload word: the answer's kind and the number of its bytes.
constexpr uint16_t request_answer_head(uint8_t kind, uint8_t bytes) { return uint16_t(kind << 8 | bytes); }

// Packs bytes into words, low byte first, padding the last word with 0.
void pack_bytes(std::vector<uint16_t>& out, const uint8_t* bytes, size_t n);

}  // namespace ksx::proto
