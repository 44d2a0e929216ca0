// Text exchange with other programs, toolkit-free: the clipboard the core
// fills (46), collects for in pieces (59) and asks for (54), the texts and
// file names dropped on the command line or on a window, and the text a
// window offers to a drag (51).
//
// The core speaks single bytes: text from the host travels as Latin-1 (the
// low byte of a wider character) unless message 69 chose UTF-8.
#pragma once
#include <cstdint>
#include <string>

namespace ksx {

struct gui_side;

constexpr size_t clip_put_max = 511;       // 46
constexpr size_t drag_text_max = 255;      // 51
constexpr size_t clip_request_below = 255; // 54: longer texts are not sent
constexpr size_t drop_text_max = 4096;
constexpr size_t drop_file_max = 4200;

// Clipboard, collector and drag state of a screen side.
struct clip_state {
    std::string collection;  // 59's pieces so far
    bool collecting = false;
    std::string drag_text;   // the text a running drag offers
    bool drag_active = false;  // tool tips stay hidden while set
    // The clipboard of a view without a desktop clipboard (headless): what
    // 46 and 59 last put there, what 54 reads.
    std::string own_clipboard;
};

// The core's text for the host (and back): Latin-1 bytes or UTF-8.
bool core_text_utf8(const gui_side& s);
std::string core_text_of(const std::u16string& host, bool utf8);
std::u16string host_text_of(const std::string& core, bool utf8);

// 46: the text as it goes on the clipboard (at most 511 characters).
std::string clip_put_text(const std::string& text);
// 59: mode 0 starts a new collection with the text, 1 appends, 2 appends
// and hands the whole collection back (true; the collection is then empty).
bool clip_collect(clip_state& c, uint8_t mode, const std::string& text, std::string& whole);
// 54: the clipboard's text to the core as event 0x6213 with action 7 when
// it is not empty and shorter than 255 characters; true when sent.
bool clip_request(gui_side& s, const std::string& clipboard);
constexpr uint16_t find_action_clipboard = 7;

// A drop: text (plain or wide) or, failing that, file names.
enum class drop_target : uint8_t { command_line, window };
struct drop_data {
    bool has_text = false;
    std::string text;   // the core's bytes already (core_text_of)
    bool has_file = false;
    std::string file;   // the first file's local path
};
// The first line of a dropped text (up to NUL or line feed, a CR before
// the line feed dropped), at most 4,096 characters.
std::string drop_first_line(const std::string& text);
// Posts what the drop sends: the command line gets 0x6202 with sub-code 6
// (text) or 5 (file name); a window 0x6218 with the drop point in screen
// coordinates (text only; files dropped on windows are ignored). True when
// an event went out.
bool drop_deliver(gui_side& s, drop_target t, int window, int x, int y, const drop_data& d);
enum : uint16_t { drop_sub_file = 5, drop_sub_text = 6 };

// 51: the drag's text (at most 255 characters); the drag is active until
// drag_end.
const std::string& drag_begin(clip_state& c, const std::string& text);
void drag_end(clip_state& c);

}  // namespace ksx
