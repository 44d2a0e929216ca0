// The TASK command group of the debugger: configuration of the OS
// awareness (CONFIG, ORTI, ACCESS, RESet), the task name list, the task
// stack window with its coverage measurement, the interpreter trace, and
// the commands a task-definition or ORTI file adds. `task_tables<st>` is
// the group for the state that `st` returns; `task_function_rows<st,
// rest>` the four function slots TASK.F1 ... TASK.F4.
#pragma once
#include <string>
#include <vector>

#include "core/command_table.h"
#include "debug/vco_trbus.h"
#include "expr/functions.h"
#include "osaware/task_state.h"

namespace ksx {

using task_source = task_state& (*)();
using task_command = void (*)(task_state& t, const cmd_call& call);

void task_config_command(task_state& t, const cmd_call& call);
void task_orti_command(task_state& t, const cmd_call& call);
void task_access_command(task_state& t, const cmd_call& call);
void task_reset_command(task_state& t, const cmd_call& call);
void task_name_view_command(task_state& t, const cmd_call& call);
void task_name_set_command(task_state& t, const cmd_call& call);
void task_name_delete_command(task_state& t, const cmd_call& call);
void task_name_reset_command(task_state& t, const cmd_call& call);
void task_stack_view_command(task_state& t, const cmd_call& call);
void task_stack_add_command(task_state& t, const cmd_call& call);
void task_stack_remove_command(task_state& t, const cmd_call& call);
void task_stack_reset_command(task_state& t, const cmd_call& call);
void task_stack_pattern_command(task_state& t, const cmd_call& call);
void task_stack_direction_command(task_state& t, const cmd_call& call);
void task_mtxtrc_command(task_state& t, const cmd_call& call);
// A command of the loaded file (record value: its index; ORTI display
// commands carry the type's item with the high bit set).
void task_file_command(task_state& t, const cmd_call& call);

// The "other" include: the loaded file's commands (built again when the
// configuration changed), an empty table when none.
const command_record* task_other_table(task_state& t, cmd_handler handler);

// The lines of the windows, for the windows and the tests.
std::vector<std::string> task_name_lines(const task_state& t);
std::vector<std::string> task_stack_lines(task_state& t);

// STOre's line of the group.
std::vector<std::string> task_store_lines();

// A function slot's call.
void task_function_call(task_state& t, int slot, expr_value* r, void* const* args);

template <task_source st, task_command command>
void task_bound(const cmd_call& call) {
    command(st(), call);
}

template <task_source st, int slot>
void task_function_bound(expr_value* r, void* const* args) {
    task_function_call(st(), slot, r, args);
}

template <task_source st>
struct task_tables {
    template <task_command command>
    static constexpr cmd_handler bind = &task_bound<st, command>;
    static const command_record* other() { return task_other_table(st(), bind<task_file_command>); }
    static constexpr command_record stack_root[] = {
        cmd_header(),
        cmd_command({"", "VIEW"}, bind<task_stack_view_command>, "emu:task.stk."),
        cmd_command("ADD", bind<task_stack_add_command>, "emu:task.stk.add"),
        cmd_command({"RM", "REMOVE"}, bind<task_stack_remove_command>, "emu:task.stk.rm"),
        cmd_command({"RES", "RESET"}, bind<task_stack_reset_command>, "emu:task.stk.res"),
        cmd_command({"PAT", "PATTERN"}, bind<task_stack_pattern_command>, "emu:task.stk.pat"),
        cmd_command({"DIR", "DIRECTION"}, bind<task_stack_direction_command>, "emu:task.stk.dir"),
        cmd_end(),
    };
    static constexpr command_record name_root[] = {
        cmd_header(),
        cmd_command({"", "VIEW"}, bind<task_name_view_command>, "emu:task.name."),
        cmd_command({"S", "SET"}, bind<task_name_set_command>, "emu:task.name.set"),
        cmd_command({"DEL", "DELETE"}, bind<task_name_delete_command>, "emu:task.name.del"),
        cmd_command({"RES", "RESET"}, bind<task_name_reset_command>, "emu:task.name.res"),
        cmd_end(),
    };
    static constexpr command_record root[] = {
        cmd_header(),
        cmd_command("CONFIG", bind<task_config_command>, "emu:task.config"),
        cmd_command("ORTI", bind<task_orti_command>, "emu:task.orti"),
        cmd_command("ACCESS", bind<task_access_command>, "emu:task.access"),
        cmd_group({"STK", "STACK"}, stack_root, "emu:task.stk"),
        cmd_group("NAME", name_root, "emu:task.name"),
        cmd_command({"RES", "RESET"}, bind<task_reset_command>, "emu:task.res"),
        cmd_command("MTXTRC", bind<task_mtxtrc_command>, "emu:task.mtxtrc").no_softkey(),
        cmd_include(other).label("  other  "),
        // After the loaded file's commands, which take these names first.
        cmd_include(task_no_effect_records),
        cmd_end(),
    };
    static constexpr command_record group[] = {
        // Typed only: the top softkey row stays as it was.
        cmd_group("TASK", root, "emu:task").no_softkey(),
        cmd_end(),
    };
};

// The four slots a task-definition file renames and retypes (TASK.ORTI
// the first of them); then the tables of `rest`.
template <task_source st, const expr_function_record* (*rest)()>
struct task_function_rows {
    static inline expr_function_record rows[] = {
        {0, "TASK.F1", task_function_bound<st, 0>, ty_hex, 0, 0, {}},
        {0, "TASK.F2", task_function_bound<st, 1>, ty_hex, 0, 0, {}},
        {0, "TASK.F3", task_function_bound<st, 2>, ty_hex, 0, 0, {}},
        {0, "TASK.F4", task_function_bound<st, 3>, ty_hex, 0, 0, {}},
        {0, "", nullptr, 0, 0, 0, {}, rest()},
    };
};

}  // namespace ksx
