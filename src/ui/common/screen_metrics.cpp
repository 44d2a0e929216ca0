/*
 * Turns the screen settings, measured font cells and full-screen size into the numbers that
 * windows are laid out with. screen_description gathers most of them into one byte record, calling
 * screen_columns, screen_lines and lead_bytes_fill on the way. The bar metrics and label sizes are
 * separate lookups picked by the caller's flags. No state is kept between calls.
 */
#include "ui/common/screen_metrics.h"

#include <cstring>

#include "base/bytes.h"

namespace ksx {
namespace {

struct label_size {
    label_font font;
    int normal, large, sjis_normal, sjis_large;
};
constexpr label_size label_sizes[] = {
    {label_font::normal, 13, 17, 12, 16},
    {label_font::small, 11, 13, 10, 12},
    {label_font::smallest, 11, 11, 10, 10},
    {label_font::underlined, 13, 17, 12, 16},
    {label_font::bold, 13, 17, 12, 16},
    {label_font::serif, 13, 17, 10, 14},
    {label_font::title, 20, 20, 20, 20},
};

// Keeps a measured count within the single byte it is stored in: 2560 pixels over 5-pixel cells
// gives 512, which uint8_t would wrap to 0.
int at_most_255(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

}  // namespace

bar_metrics bar_metrics_for(bool large) {
    return large ? bar_metrics{23, 22, 75, 9, 22} : bar_metrics{19, 20, 63, 8, 20};
}

// Shift-JIS picks the pair of columns, then large picks within it: serif, large, Shift-JIS gives
// 14.
int label_font_size(label_font f, bool large, bool shift_jis) {
    for (const label_size& l : label_sizes)
        if (l.font == f) return shift_jis ? (large ? l.sjis_large : l.sjis_normal) : (large ? l.large : l.normal);
    return 13;
}

void lead_bytes_fill(uint8_t (&table)[256], int charset) {
    std::memset(table, 0, sizeof table);
    if (charset != charset_shift_jis) return;
    for (int b = 0x81; b <= 0x9F; ++b) table[b] = 1;
    for (int b = 0xE0; b <= 0xFC; ++b) table[b] = 1;
    table[0xA0] = 1;
}

int screen_columns(const screen_settings& s, const font_cells& f, pixel_size full) {
    // 0 means not set. A set value skips the clamp, as screen_setting has already reduced it
    // modulo 256.
    if (s.columns) return s.columns;
    return at_most_255(f.small.width > 0 ? full.width / f.small.width : 0);
}

int screen_lines(const screen_settings& s, const font_cells& f, pixel_size full) {
    if (s.lines) return s.lines;
    return at_most_255(f.small.height > 0 ? full.height / f.small.height : 0);
}

std::vector<uint8_t> screen_description(const screen_settings& s, const font_cells& f, pixel_size full,
                                        bool icon_faces) {
    // Zero-filled, so bytes not written below stay 0.
    std::vector<uint8_t> d(proto::description_size_base + s.language.size(), 0);
    d[0] = 0x20;
    d[proto::sd_version] = screen_protocol_level;
    d[2] = 0x82;
    std::memcpy(&d[proto::sd_name], "WINDOWS", 7);
    d[proto::sd_columns] = uint8_t(screen_columns(s, f, full));
    d[proto::sd_lines] = uint8_t(screen_lines(s, f, full));
    d[proto::sd_cell_width] = uint8_t(f.normal.width);
    d[proto::sd_cell_height] = uint8_t(f.normal.height);
    d[proto::sd_properties] = 20;
    // Graphic columns: the cell width, halved for wide cells.
    const int graphic = f.normal.width < 9 ? f.normal.width : f.normal.width / 2;
    // Integer division: width 8 stays 8, 9 gives 4, 16 gives 8.
    d[proto::sd_graphic_mode] = d[proto::sd_graphic_width2] = uint8_t(graphic);
    d[78] = 1;
    d[proto::sd_cell_height2] = uint8_t(f.normal.height);
    d[83] = 2;
    d[84] = 0x40;
    d[proto::sd_mdi] = s.mdi ? 1 : 0;
    d[proto::sd_flags] = uint8_t(0x73 | (icon_faces ? proto::sd_flag_icon_faces : 0));
    d[87] = 1;
    d[proto::sd_small_cell] = uint8_t(f.small.width);
    d[proto::sd_small_cell + 1] = uint8_t(f.small.height);
    d[proto::sd_cell16] = uint8_t(f.px16.width);
    d[proto::sd_cell16 + 1] = uint8_t(f.px16.height);
    // Low byte first: 1920 (0x0780) is stored as 80 07.
    put_u16le(&d[proto::sd_full_screen], uint16_t(full.width));
    put_u16le(&d[proto::sd_full_screen + 2], uint16_t(full.height));
    for (size_t i = 97; i <= 103; ++i) d[i] = 1;
    // lead_bytes_fill accepts only a true 256-byte array, so the table is built here and copied.
    uint8_t lead[256];
    lead_bytes_fill(lead, s.ui_charset);
    std::memcpy(&d[proto::sd_lead_bytes], lead, sizeof lead);
    std::memcpy(&d[proto::sd_text], s.language.data(), s.language.size());
    return d;
}

}  // namespace ksx
