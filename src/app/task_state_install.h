// STATistic.TASKState's questions to the OS awareness: the task states the
// extension program reads from trace records.
#pragma once

namespace ksx {

struct system_record;

void task_state_install(system_record& s);
// Forgets the extension's working image of the last walk.
void task_state_install_reset();

}  // namespace ksx
