// The built-in local menu of a window: up to two tables of command records
// (menu entries of kind 12, submenus, separators and titles) and the name
// of a menu of the menu files appended behind the first table. What an
// entry looks like now (checked, left out, greyed) is kept apart from the
// constant records: each table has a function that answers it for the
// window the menu opens in.
//
// The window sets `window_record::local_menu`; when the user asks for the
// window's menu the menus turn the records into menu entries, add the
// window's named menu and send it as the window's local menu. A chosen
// entry runs its record's handler with the window current.
#pragma once
#include <cstdint>

#include "core/command_table.h"

namespace ksx {

struct window_record;

// The state bits a table's function answers for a record.
enum : uint32_t {
    lm_checked = 0x20,   // shown with a check mark
    lm_left_out = 0x40,  // not offered
    lm_greyed = 0x80,    // shown, not available
};

using local_menu_state_fn = uint32_t (*)(window_record* w, const command_record& r);
// Every record as declared (its inactive and locked marks).
inline uint32_t local_menu_declared_state(window_record*, const command_record& r) {
    return r.declared & (cf_inactive | cf_locked);
}

// An entry of a local menu or of a window's button bar that runs its
// command text in the window's device.
constexpr command_record menu_command(const char* label, const char* command) {
    return cmd_menu(label, "", nullptr).with_text(command);
}

struct local_menu_table {
    const command_record* records = nullptr;
    local_menu_state_fn state = local_menu_declared_state;
};

struct local_menu_tables {
    local_menu_table first;
    local_menu_table second;   // after a separator
    const char* appendix = nullptr;  // a named menu behind the first table ("EMU:DATA")
};

}  // namespace ksx
