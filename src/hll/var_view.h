// The Var.View and Var.Watch windows: one item per HLL expression,
// evaluated again at every drawing. The watch window is one per device; it
// collects expressions (Var.AddWatch, Var.DelWatch) and STOre writes the
// ones Var.AddWatch added.
#pragma once
#include <vector>

#include "core/command_table.h"
#include "hll/hll_state.h"

namespace ksx {

struct window_record;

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

inline constexpr int var_view_expressions_max = 100;
inline constexpr int var_watch_capacity = 100;
// The watch window's key: at most one such window a device.
inline constexpr int32_t var_watch_window_key = 0x54415805;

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
};

// Var.View and Var.Watch { "%"options expression }: the window of these
// expressions (the first evaluation error is shown once; the window opens
// anyway).
void var_view_command(hll_state& h, const cmd_call& call);
// Var.AddWatch (parameter 0) and Var.DelWatch (1) { "%"options expression }.
void var_add_watch_command(hll_state& h, const cmd_call& call);

// The slot in the last place moves to the first, n times.
void var_watch_rotate(var_view_window& v, int n);
// The slot at index moves behind the others and the count drops by one.
void var_watch_remove(var_view_window& v, int index);

// The drawing of a View or Watch window: 1 all items drawn, 2 items are
// left below the visible lines, -1 a debugger error stopped it.
int var_view_draw(window_record* w);

}  // namespace ksx
