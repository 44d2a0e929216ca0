// Pictures of menu entries, tool-bar buttons, window icons and button bars:
// 16 × 16 pixels of the 16 standard colours, written as pixel-row text
// ("[,,3 9S,...]"), as a packed text after '=' or as the name of a
// built-in icon after ':'. Toolkit-free: a picture is an array of colour
// indices that a view turns into its own image (colour 7 is the
// background, shown in the button face's colour).
//
// Pixel-row language: rows are separated by '\n' or ','; ']' or the end of
// the text ends the picture; a decimal count before a character repeats it
// (0 or none: once); pixels beyond column 15 and rows beyond row 15 are
// dropped; pixels not written stay background.
#pragma once
#include <array>
#include <cstdint>
#include <string>

namespace ksx::proto {

constexpr int picture_size = 16;
using picture = std::array<uint8_t, picture_size * picture_size>;  // row-major colour indices
constexpr uint8_t picture_background = 7;

// The colour index of a letter of the pixel-row language; other characters
// are background (0 for window icons, whose mask makes them transparent).
uint8_t picture_colour_of(char c, bool window_icon);
// Draws pixel rows from (column, row); the picture is first filled with
// background.
void icon_draw_rows(picture& p, const std::string& text, int column = 0, int row = 0, bool window_icon = false);
// The packed form (the text after '=') as pixel-row text: 16 rows of 16
// letters, each ended by ','.
std::string icon_unpack(const std::string& packed);
// The mask of a window icon's rows: true where a pixel is not blank.
std::array<bool, picture_size * picture_size> icon_mask_rows(const std::string& text);

// --- the built-in set ------------------------------------------------------
// 217 named icons in a fixed order; the first 89 (DUMP to VARDUMP) are also
// the window icons chosen by number. Names are looked up upper-cased (at
// most 39 characters), exactly.
constexpr int icon_count = 217;
constexpr int window_icon_count = 89;
const char* icon_name(int index);
bool icon_is_named(const std::string& name);
// Draws the named icon; an unknown name draws an empty picture and gives
// false.
bool icon_draw_named(picture& p, const std::string& name, bool window_icon = false);
// One or two letters, optionally ",colour" and ",icon" (a backdrop drawn
// first): "AB,R" red A and B, "A,G,STOP" a green A over the STOP icon. One
// letter has its right edge at column 11, two at columns 7 and 15.
void icon_draw_letters(picture& p, const std::string& text);
// The letter font: 8 × 16 glyphs of the characters 0x20-0x7F (top row
// first, the leftmost pixel in the high bit); others are blank.
using glyph = std::array<uint8_t, 16>;
glyph letter_glyph(char c);
// An icon text as tool-bar buttons and menu entries give it: a leading '['
// and a trailing ']' dropped, then '\n' rows of an icon block, ':' a name,
// '=' a packed text, rows after a '[', a name of the set, else letters.
void icon_draw_text(picture& p, const std::string& icon_text);
// A window icon: the colour picture on background 0 and the mask of the
// pixels that are not blank; none for an unknown name or under NOBITMAP.
struct window_icon {
    bool made = false;
    picture colour{};
    std::array<bool, picture_size * picture_size> mask{};
};
window_icon icon_make_window_icon(const std::string& icon_text, bool no_bitmaps);

}  // namespace ksx::proto
