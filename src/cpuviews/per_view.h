// One window's view of a peripheral description: its own copy of the
// items (trees open and close per window), the change marks of every group,
// the conditions and bases as evaluated at the last draw, and the drawing
// of groups and fields into cells. The target is reached through
// `per_target`, so the view is the same for the debugger's windows and
// for tests with a memory of their own.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "cpuviews/per_description.h"

namespace ksx {

// Memory codes that show a group as unreadable and let the drawing go on:
// bus error, dtack error, no memory mapped, memory not valid.
inline constexpr int per_soft_read_errors[] = {16, 17, 22, 37};
// The code of an unreadable write-only group.
inline constexpr int per_unreadable_write_only = 1;

// Change-mark attributes of ages 0-4, and the cell attributes.
inline constexpr uint32_t per_age_attributes[5] = {0x2000000, 0x2005800, 0x2005A00, 0x2005C00, 0x2005E00};
inline constexpr uint32_t per_text_attribute = 0x7E00;
inline constexpr uint32_t per_title_attribute = 0x7A00;
inline constexpr uint32_t per_button_attribute = 0x7C00;
inline constexpr uint32_t per_tree_attribute = 0x7B00;

struct per_target {
    void* context = nullptr;
    // Reads or writes length bytes with the access width; 0 done, else
    // the memory error code.
    int (*read)(void* context, uint32_t offset, uint32_t access_class, uint8_t* out, uint32_t length, int width);
    int (*write)(void* context, uint32_t offset, uint32_t access_class, const uint8_t* data, uint32_t length, int width);
    // A condition's value now: 1 true, 0 false, -1 when the text gives no
    // value. `report`: the failure's message is shown; else it is silent
    // (a window shows the error of a condition once, not at every redraw).
    int (*condition)(void* context, const std::string& text, bool report);
    // A BASE expression's address now (false: keep the old one).
    bool (*base)(void* context, const std::string& text, uint64_t* offset, uint32_t* access_class);
    // Whether the memory map lets a write-only group be read.
    bool (*map_readable)(void* context, uint32_t offset, uint32_t access_class, uint32_t size);
    // The breakpoint mark of a value's bytes (per_mark_none when no
    // breakpoint covers them, or when the back-end keeps its marks in
    // columns of its own); null: no marks.
    int (*breakpoint_mark)(void* context, uint32_t offset, uint32_t access_class, uint32_t size) = nullptr;
    bool little_endian = false;  // the target's byte order
};

// The breakpoint marks beside register values, strongest first.
enum per_breakpoint_mark : int {
    per_mark_none = 0,
    per_mark_conditional,
    per_mark_plain,
    per_mark_action,
    per_mark_disabled,
};

// A drawn cell: text at a line and column of the window's layout.
struct per_cell {
    int line = 0, column = 0;
    std::string text;
    uint32_t attribute = 0;
    int item = -1;   // the item it belongs to
    int field = -1;  // the field, -1 for item lines
    int click = pck_none;
};

struct per_group_marks {
    int state = 1;
    std::vector<uint8_t> level, previous;  // one per bit
};

// What a click selected.
struct per_selection {
    int item = -1, field = -1, click = pck_none;
    uint32_t group_offset = 0, group_class = 0;  // the group's resolved address
    uint64_t last_value = 0;                      // the selected bit field's drawn value
    bool has_value = false;
};

struct per_view {
    const per_description* desc = nullptr;
    std::vector<per_item> items;  // the window's own copy
    std::vector<per_base> bases;  // due flags and results of this window
    std::vector<per_group_marks> marks;
    int line_count = 0;
    bool spotlight = false, dualport = false, executed = false;
    bool relayout = false;
    // The draw's outcome: a hard error stops it (code), soft ones mark groups.
    int hard_error = 0;
    int unreadable = 0;
    per_selection selection;
};

// Takes the description (a fresh copy of its items and bases).
void per_view_attach(per_view& v, const per_description* d);
// Draws every visible item: the cells in layout order. Stops at a hard
// read error (v.hard_error).
std::vector<per_cell> per_view_draw(per_view& v, const per_target& t);
// The resolved address of an address with a class word (a base index
// below 0x10000) under the view's bases and DualPort.
void per_view_resolve(per_view& v, const per_target& t, uint32_t offset, uint32_t cls, uint32_t* out_offset,
                      uint32_t* out_class);
// Whether a group's (or its title's) condition holds now.
bool per_condition_holds(per_view& v, const per_target& t, int item);

// Trees of the window's copy.
void per_tree_toggle(per_view& v, int tree_item);
void per_tree_open_all(per_view& v);
void per_tree_close_all(per_view& v);
bool per_tree_open_path(per_view& v, const std::string& path, int* first_line);

// Command texts of edits.
// Double-click on a value or "Set..." (with_value false) / "Modify..."
// (true, the present value read now): "" when the group cannot be edited.
struct per_command {
    std::string command, args;  // the command word with its prefix, and the argument text
};
per_command per_edit_command(per_view& v, const per_target& t, int item, int field, bool with_value);
// An address in command form ("D:0x1004").
std::string per_address_text(uint32_t offset, uint32_t access_class);
// The commands that set a bit field to value (or step it), one or two
// lines; a sequence group is written at once through the target and
// yields no command. Empty when nothing is to be done.
std::vector<std::string> per_set_bitfield_commands(per_view& v, const per_target& t, int item, int field, bool step,
                                                   uint64_t value);
// The status-line text of a selected field.
std::string per_field_info(per_view& v, const per_target& t, int item, int field);
// The value menu of a bit field: (label, value) of the non-blank texts
// among the first 64 values, labels doubled for '&' and a leading '['.
std::vector<std::pair<std::string, int>> per_value_menu(const per_description& d, int field);
// Runs an access sequence (the group buffer at `buffer`); 0 or the first
// failing code.
int per_run_sequence(per_view& v, const per_target& t, const std::vector<per_sequence_step>& steps, uint8_t* buffer,
                     uint32_t size);

}  // namespace ksx
