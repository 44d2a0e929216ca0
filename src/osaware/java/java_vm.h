// The byte-code machine's instruction pointer at a stop: when the PC lies
// in the machine's interpreter (a VM range of the Java map), the pointer is
// read from where the range's IP location says, and the list windows show
// the byte-code position instead of the PC.
#pragma once
#include "osaware/java/java_map.h"

namespace ksx {

struct debugger_state;

// vm_ip_valid := 0, then 1 with vm_ip when the PC is a VM address and the
// pointer could be read (a location of kind NONE or VAR, or none at all,
// counts as read and keeps the previous vm_ip). A register file that is
// not valid or a failed read leaves it 0.
void java_update_vm_ip(java_state& j, debugger_state& d);

// Runs the machine to its next dispatch point: temporary breakpoints at the
// start of every VMSTOP range and a go; when they cannot all be placed,
// single steps until the PC reaches one (the user may break). Go.Java, and
// the single step while vm_ip is valid.
void java_go_vm(java_state& j, debugger_state& d);
// The step over while vm_ip is valid: across a call of the interpreter by
// a temporary breakpoint behind it (waiting a second for the stop), any
// other instruction by java_go_vm's step.
void java_step_over_vm(java_state& j, debugger_state& d);

}  // namespace ksx
