// The screen's measures: the cells of the view's fonts, the bar metrics and
// label font sizes that follow the system menu font, the lead-byte table of
// the character set, and the screen description the core asks for at
// start-up (screen driver operation 3), from which it shapes every window.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "proto/screen_description.h"
#include "ui/common/screen_settings.h"

namespace ksx {

struct pixel_size {
    int width = 0, height = 0;
    bool operator==(const pixel_size&) const = default;
};

// The cells of the view's fonts, measured after the settings chose them.
struct font_cells {
    cell_size normal;             // entry 0's face at the cell size
    cell_size small;              // the 9-pixel small font
    cell_size px16;               // entry 0's face at height 16
    cell_size command{8, 16};     // the command line's font
    int menu_font_height = 13;    // above 13: the large bar metrics and label sizes
};
constexpr int large_menu_font_above = 13;
constexpr bool large_sizes(const font_cells& f) { return f.menu_font_height > large_menu_font_above; }

// Bars and buttons, normal or large.
struct bar_metrics {
    int status_height;   // status bar
    int button_height;   // softkeys, dialog buttons
    int softkey_width;
    int spacing_small;   // used by the window and dialog layouts
    int spacing_large;
};
bar_metrics bar_metrics_for(bool large);

// Fonts of labels (softkeys, buttons) and the title font.
enum class label_font : uint8_t { normal, small, smallest, underlined, bold, serif, title };
// Pixel size of a label font; below 13 the small ones are "Small Fonts".
int label_font_size(label_font f, bool large, bool shift_jis);

// 1 for each byte that starts a two-byte character in the character set:
// code page 932 (and 0xA0) under Shift-JIS, none otherwise.
void lead_bytes_fill(uint8_t (&table)[256], int charset);

// The screen description (proto/screen_description.h) this side answers
// operation 3 with: 370 bytes plus the language text's length.
constexpr uint8_t screen_protocol_level = 71;
// Screen columns and lines: the settings, else the full screen in small
// cells (at most 255).
int screen_columns(const screen_settings& s, const font_cells& f, pixel_size full);
int screen_lines(const screen_settings& s, const font_cells& f, pixel_size full);
// `icon_faces`: the view draws the bracketed icons of panel labels.
std::vector<uint8_t> screen_description(const screen_settings& s, const font_cells& f, pixel_size full,
                                        bool icon_faces = false);

}  // namespace ksx
