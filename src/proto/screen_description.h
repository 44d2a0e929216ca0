// The screen description: the screen side's answer to the screen driver's
// describe operation (3). The screen side writes it; the core reads it once
// when it connects and shapes every window by it (protocol version, screen
// size, cells and fonts, a few capabilities).
//
// 112 bytes of record, a 0, the 256-byte lead-byte table (1 for each byte
// that starts a two-byte character) and the language text with its 0.
#pragma once
#include <cstddef>

namespace ksx::proto {

constexpr size_t description_record_size = 112;

// Offsets in the description.
enum : size_t {
    sd_version = 1,          // protocol level of the screen side
    sd_name = 3,             // the window system's name
    sd_columns = 64,         // the screen in cells
    sd_lines = 65,
    sd_cell_width = 66,      // the normal cell
    sd_cell_height = 67,
    sd_properties = 68,      // property bytes the core keeps as they are
    sd_graphic_mode = 77,    // low 5 bits: the graphic column width (0: the one-byte cells of old screen sides)
    sd_graphic_width2 = 79,
    sd_cell_height2 = 80,
    sd_mdi = 85,             // 1: the multiple-document layout
    sd_flags = 86,
    sd_small_cell = 88,      // the small font's cell: width, height
    sd_cell16 = 90,          // the 16-pixel font's cell: width, height
    sd_full_screen = 92,     // the full screen in pixels: width, height as 16-bit little-endian words
    sd_lead_bytes = description_record_size + 1,
    sd_text = sd_lead_bytes + 256,
};

// Bits of the flags byte.
enum : unsigned {
    // The screen side draws the icon a panel label names in brackets in
    // front of its text ("[:FIND]Find..."): the core keeps that part.
    sd_flag_icon_faces = 0x08,
};

// A description without language text.
constexpr size_t description_size_base = sd_text + 1;

}  // namespace ksx::proto
