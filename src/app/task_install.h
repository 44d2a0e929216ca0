// The OS awareness in the system: its state in the system record, what it
// reads of the target through the debugger and the source-language
// evaluator, and the Break group's task answers.
#pragma once
#include "osaware/ext_program.h"
#include "osaware/task_state.h"

namespace ksx {

struct system_record;

task_state& system_tasks();
extension_state& system_extension();
void task_install(system_record& s);
// The state back to its start (the module list's reset).
void task_reset(system_record& s);
// The target ran or stopped: the task caches are stale.
void task_run_notify(int kind);

}  // namespace ksx
