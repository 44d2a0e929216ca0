// SETUP: the user-adjustable settings of the host side (update rate, tab
// size, softkeys, bar and screen modes, sound, default extensions,
// character display, time format, backups, held directory, start and quit
// scripts, the colour palette, the device name). Each command shows or sets
// one setting; most are read elsewhere (the owners keep them: tab size in
// the window system, backups in file_writers, extensions in the argument
// words, the time format in the number formatters).
#pragma once
#include <cstdint>
#include <string>

#include "core/command_table.h"

namespace ksx {

constexpr int palette_roles = 50;

struct setup_state {
    int sound = 1;         // 0 OFF, 1 ERROR, 4 ON: the sound level (host_sound)
    int screen_mode = 0;   // 0 Hard, 1 Line, 2 Soft, 3 OFF
    int screen_sub = 0;    // 0 Fixed, 1 Mouse, 2 Software, 3 Auto
    int bar_mode = 1;      // 0 OFF, 1 Soft, 2 Hard
    int softkey_position = 0;  // bit 1 bottom, bit 2 right
    uint8_t softkey_names = 1;
    int char_mode = 0;     // the ASCIITEXT bits
    uint8_t icons = 1;
    uint8_t track_mode = 0, pulldown = 1;
    std::string restart_do, quit_do;
    // QUIT started the QUITDO script (cleared by a QUIT while no script runs).
    bool quit_do_started = false;
    // -1: the screen side's default.
    int palette[palette_roles][3];
    setup_state() {
        for (auto& e : palette) e[0] = e[1] = e[2] = -1;
    }
};

setup_state& setup();
void setup_reset();

// The SETUP group of the OS device (ReDraw is its default).
extern const command_record setup_command_table[];
extern const command_record setup_group_table[];

// The answer of the screen side's colour dialog for a palette entry: below
// 50 the entry is set, the configuration file rewritten and the palette
// sent; other numbers are ignored.
void setup_palette_answer(int index, int red, int green, int blue);

// The configuration text with the palette lines of the SCREEN= section
// replaced by those of the set entries (a section is appended when there
// is none).
std::string setup_palette_rewrite(const std::string& config_text, const int (*palette)[3]);
// Reads the palette from a configuration text: every entry -1, then the
// "PALETTE n = r g b" lines of the SCREEN= section.
void setup_palette_read(const std::string& config_text, int (*palette)[3]);

}  // namespace ksx
