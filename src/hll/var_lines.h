// The line state of a Var item: one mark byte (line kind and number base),
// one spotlight record and one type per display line, kept in the item's
// own display format; its growth, shifting and release, and the line-kind
// choice of the value-element menu applied to the element a click found.
#pragma once
#include <cstdint>

#include "hll/hll_state.h"

namespace ksx {

// Lines added when a line beyond the capacity is reserved.
inline constexpr int var_line_reserve_step = 150;

// 1 when something was freed, 0 when the capacity was 0.
int var_line_state_free(var_display_format& f);
// Grows the present arrays of the hit record's format to line + 150
// entries when the line lies beyond them; false (nothing changed) when an
// allocation fails.
bool var_line_state_reserve(hll_state& h, int line);
// delta > 0 inserts empty lines after the line, delta < 0 removes lines
// after it; lines pushed past the capacity are dropped.
void var_line_state_shift(hll_state& h, int line, int delta);
// Applies a line-kind choice (a vlk_ kind, a number base, 1 open/close or
// 0 the double-click default) to the hit record's element; returns the
// change in the number of lines.
int var_line_kind_set(hll_state& h, int kind);

// The line-kind menu: its entries with the codes they give
// var_line_kind_set, and their check (0x20) and locked (0x80) flags as
// var_line_kind_menu_prepare sets them.
struct var_line_kind_entry {
    const char* name;
    int code;
};
inline constexpr int var_line_kind_entries = 10;
inline constexpr var_line_kind_entry var_line_kind_menu[var_line_kind_entries] = {
    {"Content", 1},    {"Content Line", 10}, {"Derived", 13}, {"String", 4},    {"First 5", 12},
    {"First 100", 14}, {"Dump", 8},          {"Decimal", 0x40}, {"Hex", 0x80}, {"Ascii", 0xC0},
};
enum : uint8_t {
    var_menu_checked = 0x20,
    var_menu_locked = 0x80,
};
void var_line_kind_menu_prepare(const hll_state& h, uint8_t flags[var_line_kind_entries]);

}  // namespace ksx
