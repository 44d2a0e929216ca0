/*
 * Resets the screen side's shared state and refreshes the palette and cursor derived from it.
 */
#include "ui/common/gui_side.h"

namespace ksx {

void gui_side_reset(gui_side& s) {
    const screen_host host = s.host;
    const gui_pump pump = s.pump;
    void* const view = s.view;
    const bool icon_faces = s.icon_faces;
    // Wipes every field, so whatever must survive, icon_faces included, is copied out before and
    // put back after.
    s = gui_side{};
    s.host = host;
    s.pump = pump;
    s.view = view;
    s.icon_faces = icon_faces;
    screen_settings_reset(s.settings);
}

void gui_palette_refresh(gui_side& s) {
    for (int i = 0; i < system_colour_count; ++i) s.colours.colour[i] = s.host.system_colour(s, i);
    // Needs the colours just read above.
    palette_resolve(s.settings.palette, s.colours);
    s.host.screen_changed(s, screen_part::palette);
}

void gui_cursor_update(gui_side& s) {
    s.cursor = s.busy ? gui_cursor::wait : (s.help_pick_mode ? gui_cursor::help : gui_cursor::arrow);
}

}  // namespace ksx
