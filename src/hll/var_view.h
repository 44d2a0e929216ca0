// The Var.View, Var.Watch and Var.Ref windows: one item per HLL
// expression, evaluated again at every drawing. The watch window is one per
// device; it collects expressions (Var.AddWatch, Var.DelWatch, its entry
// panel) and STOre writes the ones Var.AddWatch added. The reference window
// shows the variables the source lines at the program counter (or at a
// tracked address) name.
#pragma once
#include <string>
#include <vector>

#include "core/command_table.h"
#include "hll/hll_state.h"
#include "hll/var_menus.h"

namespace ksx {

struct window_record;
struct device_record;
struct panel_element;

// The command parameter of the window commands.
enum var_view_kind : int {
    var_kind_view = 1,
    var_kind_watch = 2,
    var_kind_ref = 4,
    var_kind_table = 8,
    var_kind_chain = 0x10,
    var_kind_fixed_table = 0x20,
    var_kind_fixed_chain = 0x40,
};

// The window kind numbers the Var windows send with their description.
enum var_window_kind_number : uint8_t {
    var_tree_window_kind = 87,
    var_pattern_window_kind = 88,
};

inline constexpr int var_view_expressions_max = 100;
inline constexpr int var_watch_capacity = 100;
inline constexpr int var_ref_capacity = 20;
inline constexpr int var_entry_text_max = 4096;

// One slot of a window: the item's context (text, format with its line
// state, result), whether Var.AddWatch added it (only those are stored) and
// the lines it took at its last drawing.
struct var_view_slot {
    hll_owned_context context;
    bool kept = false;
    int lines = 1;
};

// What a Var window keeps beyond the window record.
struct var_view_window {
    hll_state* h = nullptr;
    int kind = var_kind_view;
    int count = 0;  // items shown
    // Slots in display order (the watch window has 100, the view one per
    // expression); rotations move the slots, the contexts stay.
    std::vector<var_view_slot> slots;
    // Var.Ref: follows the tracked address (TRACK) instead of the program
    // counter; the address its names were last scanned at.
    bool track = false;
    uint32_t tracked_offset = 0, tracked_class = 0;
    bool scanned = false;
    uint32_t scanned_offset = 0, scanned_class = 0;
    // The watch window's entry field.
    std::string entry;
    int last_event = 0;
};

// Var.View and Var.Watch { "%"options expression }: the window of these
// expressions (the first evaluation error is shown once; the window opens
// anyway).
void var_view_command(hll_state& h, const cmd_call& call);
// Var.AddWatch (parameter 0) and Var.DelWatch (1) { "%"options expression }.
void var_add_watch_command(hll_state& h, const cmd_call& call);

// Var.Ref { "%"options } [/Track].
void var_ref_command(hll_state& h, const cmd_call& call);
// Var.EXPORT <file> then Var.View's arguments: the items' lines go to the
// file instead of a window.
void var_export_command(hll_state& h, const cmd_call& call);

// The slot in the last place moves to the first, n times.
void var_watch_rotate(var_view_window& v, int n);
// The slot at index moves behind the others and the count drops by one.
void var_watch_remove(var_view_window& v, int index);

// The drawing of a View or Watch window: 1 all items drawn, 2 items are
// left below the visible lines, -1 a debugger error stopped it.
int var_view_draw(window_record* w);
// The window events: selection by click, the local menu, double click,
// remove, format, paste and drop, copy and drag.
int var_view_event(window_record* w, int code);

// The events every Var window handles as the view does, for the table,
// chain, pattern and symbol-tree windows too: the value tip of the
// selection at its line (3), the selection's address made the memory
// views' tracking and last address (100), and the selection text handed
// out for a copy or a drag (107; none, or one as long as a command line:
// not taken). Each gives 1 when it took the event.
int var_view_value_tip(window_record* w, hll_state& h);
int var_view_track_selection(hll_state& h);
int var_view_transfer_text(hll_state& h);
// The status line of a Var window: the selection's address in the
// address-column form, two blanks and its symbolic form (nothing without
// an address).
void var_view_status(hll_state& h);

// The state of a Var window (null for other windows).
var_view_window* var_view_state(window_record* w);
// The item a window line belongs to (-1 none).
int var_view_item_at_line(const var_view_window& v, int line);
// The window's entries Remove and Format... on the item of a line.
void var_view_remove_line(window_record* w, int line);
void var_view_format_line(window_record* w, int line);

// The variables the source lines from the one holding the address on name
// (each name once, "return" skipped unless kept), at most `maximum`; they
// must be visible at the address. Looks at 1,000 lines at most.
std::vector<std::string> var_scan_line_references(hll_state& h, uint32_t offset, uint32_t access_class, int maximum,
                                                  bool keep_return);

// The watch window's entry panel (exposed for tests).
extern const panel_element var_watch_panel[];

}  // namespace ksx
