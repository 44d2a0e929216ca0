#include "app/vm_install.h"

#include "app/system_record.h"
#include "simcmd/vm_mode.h"

namespace ksx {
namespace {

// The run notification installed before this one (the memory views'):
// a mode change also clears the VM flags.
void (*earlier_run_notify)(debugger_state& d, int kind) = nullptr;

void run_notify(debugger_state& d, int kind) {
    if (kind == run_notify_mode_change) {
        vm_reset_state(vm_mode());
        d.markers.vm = false;
    }
    earlier_run_notify(d, kind);
}

bool registers_owned(debugger_state& d) { return vm_mode_active(d); }

// One replay step serves CTS and VM: the step of the mode that is active
// (CTS installed its step before this one).
void (*earlier_replay_step)(debugger_state& d, bool hll) = nullptr;

void replay_step(debugger_state& d, bool hll) {
    if (vm_mode_active(d) || !earlier_replay_step) vm_replay_step(d, hll);
    else earlier_replay_step(d, hll);
}

}  // namespace

void vm_install(system_record& s) {
    debugger_state& d = s.debugger;
    d.run.vm_mode_active = vm_mode_active;
    // The memory views see the VM's pages while the VM owns the target.
    d.memory.services.vm_run_active = vm_mode_active;
    d.run.registers_owned_elsewhere = registers_owned;
    earlier_replay_step = d.run.replay_step;
    d.run.replay_step = replay_step;
    d.steps.vm_run_to = vm_run_to;
    earlier_run_notify = d.run.run_notify;
    d.run.run_notify = run_notify;
}

}  // namespace ksx
