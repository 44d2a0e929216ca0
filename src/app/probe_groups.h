// The debugger's copies of the logic-analyser probe's PULSEPROBE and POD
// groups: the locks that follow the hand-over between the two analyser
// copies, the validity that follows the emulator's own pulse group, and the
// resets of the debugger's reset list.
#pragma once

namespace ksx {

// The SX device's analyser holds the probe (1) or gives it back (0):
// PULSEPROBE and POD lock and unlock, the STOre item PULSEP follows.
void probe_groups_released(int held);
// The debugger's reset list: both groups' resets; PULSEPROBE (full name
// PULSE) is valid exactly while the emulator's PULSE group is not.
void probe_groups_reset();

}  // namespace ksx
