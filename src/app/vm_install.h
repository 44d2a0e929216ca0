// Connects the VM mode to the run control: steps and go-till run in the
// host-side simulator while the mode is on, and a mode change of the
// target ends it.
#pragma once

namespace ksx {

struct system_record;
void vm_install(system_record& s);

}  // namespace ksx
