// The Register command group: setting registers and MSR fields, and the
// temporary register states for viewing (a caller's frame, a moved PC)
// that the swap undoes: Set, SWAP, COPY, UP, DOWN, TASK, GOTO, SkipLine,
// SkipFunc, StackTop, UNDO, REDO, LOG, RESet.
//
// Handlers are plain functions of the tables; the HLL state (which links
// the debugger and the symbols the unwinder needs) is bound when the
// table is made: `register_tables<hll>` for the state `hll` returns.
#pragma once
#include "core/command_table.h"
#include "expr/functions.h"
#include "hll/hll_state.h"

namespace ksx {

struct debugger_state;

using register_hll_source = hll_state& (*)();
using register_command = void (*)(hll_state& h, const cmd_call& call);

void register_set_command(hll_state& h, const cmd_call& call);
// Register.Set's arguments and action on the debugger `d`; with `fpr_names`
// (FPU.Set where the floating point lives in the GPRs) F0-F31 stand for
// R0-R31.
void register_set(debugger_state& d, bool fpr_names);
// The number of a floating-point register name "F0" .. "F31", else -1.
int fpr_name_number(const char* upper_name);
void register_swap_command(hll_state& h, const cmd_call& call);
void register_copy_command(hll_state& h, const cmd_call& call);
// Parameter 0 UP, 1 DOWN.
void register_up_down_command(hll_state& h, const cmd_call& call);
void register_goto_command(hll_state& h, const cmd_call& call);
void register_stacktop_command(hll_state& h, const cmd_call& call);
void register_log_command(hll_state& h, const cmd_call& call);
void register_reset_command(hll_state& h, const cmd_call& call);
// Parameter 0 UNDO, 1 REDO.
void register_undo_redo_command(hll_state& h, const cmd_call& call);
void register_task_command(hll_state& h, const cmd_call& call);
// Parameter 0 SkipLine, 1 SkipFunc.
void register_skip_command(hll_state& h, const cmd_call& call);

// R(name): the register's value as an address of the data class, which
// the register menus' indirect entries view ("Data.View r(R3)").
void fn_register_address(expr_value* r, void* const* args);

// A register name argument of another command (at most 9 characters,
// under `prompt`): its register number, -1 when the argument is left out.
// Every register of the tables is taken, offered on this CPU or not; an
// MSR field or an unknown name raises "##EMU_WRONGREG".
int register_parse_name(const char* prompt);

// While logging is on: one line of the register assignments into the
// logging area (the debugger calls it at every stop).
void register_log_append(debugger_state& d);

template <register_hll_source hs, register_command command>
void register_bound(const cmd_call& call) {
    command(hs(), call);
}

template <register_hll_source hs>
struct register_tables {
    template <register_command command>
    static constexpr cmd_handler bind = &register_bound<hs, command>;

    // The rows of the group (the program adds the rows of other
    // subsystems, RELOAD, where it assembles the group).
    static constexpr command_record rows[] = {
        cmd_command({"S", "SET"}, bind<register_set_command>, "emu:r.s"),
        cmd_command("SWAP", bind<register_swap_command>, "emu:r.swap"),
        cmd_command("COPY", bind<register_copy_command>, "emu:r.copy"),
        cmd_command({"U", "UP"}, bind<register_up_down_command>, "emu:r.u").param(0),
        cmd_command({"D", "DOWN"}, bind<register_up_down_command>, "emu:r.d").param(1),
        cmd_command("TASK", bind<register_task_command>, "emu:r.d"),
        cmd_command("GOTO", bind<register_goto_command>, "emu:r.goto"),
        cmd_command({"SL", "SKIPLINE"}, bind<register_skip_command>, "emu:r.sl").param(0),
        cmd_command({"SF", "SKIPFUNC"}, bind<register_skip_command>, "emu:r.sf").param(1),
        cmd_command({"ST", "STACKTOP"}, bind<register_stacktop_command>, "emu:r.st"),
        cmd_command("UNDO", bind<register_undo_redo_command>, "emu:r.undo").param(0),
        cmd_command("REDO", bind<register_undo_redo_command>, "emu:r.redo").param(1),
        cmd_command("LOG", bind<register_log_command>, "emu:r.log"),
        cmd_command({"RES", "RESET"}, bind<register_reset_command>, "emu:r.res"),
        cmd_end(),
    };
};

}  // namespace ksx
