// The screen settings: what the SCREEN= section of the configuration says,
// and the tables every painter reads (the 80-entry colour palette, the
// 512-word attribute table and the 21-entry cell-font table).
//
// The configuration reader sends each line of the section as one setting
// (screen driver operation 2); settings arrive before the main window
// exists, so most of them only shape what the view builds later. A line that
// is not a setting, or a malformed ATTR or PALETTE line, is answered with the
// column where reading stopped and "syntax error"; the reader then shows the
// line and ends the start.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace ksx {

// ---------------------------------------------------------------------------
// Palette. Colours are 0x00RRGGBB.
constexpr int palette_size = 80;
constexpr int palette_settable = 64;  // PALETTE lines set entries 0-63
struct palette_entry {
    int16_t system = -1;       // system colour index, -1: red, green, blue
    uint8_t r = 0, g = 0, b = 0;
    uint32_t colour = 0;       // resolved
};
struct screen_palette {
    palette_entry entries[palette_size];
};

// System colour indexes the palette and the painters use.
enum system_colour_index : int {
    sc_window = 5,
    sc_window_text = 8,
    sc_highlight = 13,
    sc_highlight_text = 14,
    sc_button_face = 15,
    sc_button_shadow = 16,
    sc_active_caption_text = 9,
    sc_inactive_caption_text = 19,
};
constexpr int system_colour_count = 31;
// The view's system colours by index, read once per resolve.
struct system_colours {
    uint32_t colour[system_colour_count] = {};
};

constexpr uint32_t rgb(int r, int g, int b) { return uint32_t((r & 255) << 16 | (g & 255) << 8 | (b & 255)); }
constexpr int red_of(uint32_t c) { return int(c >> 16 & 255); }
constexpr int green_of(uint32_t c) { return int(c >> 8 & 255); }
constexpr int blue_of(uint32_t c) { return int(c & 255); }

// Entries 42-48 are computed from the system colours while no PALETTE line
// has set them.
constexpr int palette_derived_first = 42, palette_derived_last = 48;

void palette_reset(screen_palette& p);
// Resolves every entry (its system colour, or its red, green, blue), then the
// derived entries.
void palette_resolve(screen_palette& p, const system_colours& sys);

// ---------------------------------------------------------------------------
// Attribute table: 512 attribute words. Bits 24-30 background palette
// index, 16-22 foreground palette index, 13-15 background shading, 8-12 the
// cell-font entry, 0-7 drawing flags and graphic modes; bits 23 and 31 are
// not read. Even entries are the normal form of a kind of cell, the odd one
// behind it its selected form.
constexpr int attribute_count = 512;
constexpr int attribute_settable = 256;  // ATTR lines set entries 0-255
constexpr uint32_t attr_background_shift = 24, attr_foreground_shift = 16, attr_font_shift = 8;
constexpr uint32_t attr_colour_mask = 0x7F;
constexpr uint32_t attr_font_mask = 0x1F;
constexpr uint32_t attr_pressed = 0x10;  // drawing flag of selected cells
// The selected form: highlight text on highlight (palette 31 on 30).
constexpr int attr_selected_background = 30, attr_selected_foreground = 31;

constexpr int attr_background(uint32_t a) { return int(a >> attr_background_shift & attr_colour_mask); }
constexpr int attr_foreground(uint32_t a) { return int(a >> attr_foreground_shift & attr_colour_mask); }
constexpr int attr_font(uint32_t a) { return int(a >> attr_font_shift & attr_font_mask); }

void attributes_reset(uint32_t (&table)[attribute_count]);

// ---------------------------------------------------------------------------
// Cell fonts: the faces the cell painters draw with, selected by an
// attribute's font bits. An entry without a face uses entry 0's font.
constexpr int cell_font_count = 21;
constexpr int cell_font_face_max = 31;  // a 32-byte face name
enum class font_kind : uint8_t { text = 0, system = 1, code = 2 };
struct cell_font {
    std::string face;
    font_kind kind = font_kind::system;
    bool bold = false;
    bool text_charset = false;  // the text character set, else the default one
};
// Entries the settings and painters name.
enum : int {
    cf_system = 0,
    cf_code = 1,
    cf_text = 2,
    cf_system2 = 9,
    cf_system_bold = 10,
    cf_hll = 13,
    cf_hll_bold = 14,
    cf_code_bold = 15,
    cf_small = 20,
    cf_cell_fonts_made = 18,  // entries from here on are never made as cell fonts
};
void cell_fonts_reset(cell_font (&table)[cell_font_count]);

// Character sets of the settings (CHARSET=): 0 ANSI, 128 Shift-JIS.
constexpr int charset_ansi = 0, charset_shift_jis = 128;

// ---------------------------------------------------------------------------
struct cell_size {
    int width = 8, height = 16;
    bool operator==(const cell_size&) const = default;
};
constexpr cell_size normal_cell{8, 16}, small_font_cell{7, 13};

struct screen_settings {
    int columns = 0, lines = 0;                  // COLUMNS=, LINES=; 0 from the screen size
    int visible_columns = 0, visible_lines = 0;  // VCOLUMNS=, VLINES=; 0 the system default
    uint8_t window_state = 0;                    // bit 0 VICON, bit 1 VFULL
    std::string header = "KESTREL";              // HEADER=: the main window's caption
    std::string pdf_viewer;                      // PDFVIEWER=: the help's PDF viewer program
    cell_size cell = normal_cell;                // FONT=SMALL: 7 × 13
    int text_charset = charset_ansi, ui_charset = charset_ansi;
    std::string language;                        // "JP" with the Japanese fonts
    bool mdi = true;                             // MDI / MWI
    bool no_escape = false;                      // Escape does not close windows
    bool no_bitmap = false;                      // no bitmaps for icons
    bool no_gradient = false;                    // gradients become plain fills
    bool no_richedit = false;                    // plain edit controls in editors
    bool nc_paint_fix = true;                    // frames repaint with the whole-screen region
    cell_font fonts[cell_font_count];
    uint32_t attributes[attribute_count] = {};
    screen_palette palette;
};
// The defaults; the palette to its defaults unresolved.
void screen_settings_reset(screen_settings& s);

// What one setting line did, for the screen side to follow up.
enum : unsigned {
    setting_changed_caption = 1,  // HEADER=: set on the main window at once when it exists
    setting_changed_palette = 2,  // PALETTE: resolve and rebuild brushes when the screen exists
};
struct setting_result {
    bool ok = true;
    uint16_t column = 0;  // where reading stopped (0: unknown key)
    unsigned changed = 0;
};
setting_result screen_setting(screen_settings& s, const std::string& line);

// The reply to a setting line: nothing when it was taken, else 32 bytes: the
// 16-bit column and "syntax error" with its 0, 0-filled. Returns the length.
constexpr size_t setting_error_reply_size = 32;
size_t setting_reply(const setting_result& r, uint8_t (&out)[setting_error_reply_size]);

}  // namespace ksx
