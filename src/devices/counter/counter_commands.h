// The COUNT group of each device that can own the counter module: the
// group records for the EPROM simulator, the logic-analyser probe, the
// stimulus generator and the debugger, their STOre writers and the
// COUNT.VALUE() and COUNT.LEVEL() functions.
#pragma once
#include <string>

#include "core/command_table.h"
#include "devices/counter/counter.h"
#include "expr/functions.h"
#include "screen/panel.h"

namespace ksx {

// The group record COUNT of each copy (include it in the device's top table).
extern const command_record counter_qsl_group[];
extern const command_record counter_sx_group[];
extern const command_record counter_vor_group[];
extern const command_record counter_debugger_group[];
// The copy's group table (tests walk it).
const command_record* counter_table(int copy);

// The analyser's channel selection of the logic-analyser probe's SELECT
// (installed by that device).
void counter_set_sx_select(cmd_handler h);

// IN.PROFILE of the stimulus generator: up to three analog lines charted.
void counter_in_profile_command(const cmd_call& call);

// COUNT.VALUE() and COUNT.LEVEL() of a copy.
void counter_fn_value_qsl(expr_value* r, void* const*);
void counter_fn_level_qsl(expr_value* r, void* const*);
void counter_fn_value_vor(expr_value* r, void* const*);
void counter_fn_level_vor(expr_value* r, void* const*);
void counter_fn_value_debugger(expr_value* r, void* const*);
void counter_fn_level_debugger(expr_value* r, void* const*);

// The debugger's function rows, in front of `rest`.
template <const expr_function_record* (*rest)()>
struct counter_function_rows {
    static inline const expr_function_record rows[] = {
        {0, "COUNT.VALUE", counter_fn_value_debugger, ty_integer, 0, 0, {}},
        {0, "COUNT.LEVEL", counter_fn_level_debugger, ty_integer, 0, 0, {}},
        {0, "", nullptr, 0, 0, 0, {}, rest()},
    };
};

// The STOre item COUNT of a copy (store_write_line of each line).
void counter_store_item(int copy);

// The copy's counter-window panel and the panel mode its window opens
// with (the debugger's: its variant's source buttons and the choosers of
// the probes that are there).
const panel_element* counter_panel(int copy);
uint16_t counter_panel_mode(int copy);

// Drops the counter windows' element lists.
void counter_commands_system_reset();

}  // namespace ksx
