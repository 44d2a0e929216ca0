// The stimulus generator device record: its prompt, names, hooks and top command table.
#pragma once
#include "core/devices.h"

namespace ksx {

device_record* vor_device();
// The record back to its start (renames and hooks undone), nothing found.
void vor_device_reset();

// Set when the scan of the probe's modules finds one of the stimulus
// generator's module identifiers; VOR() answers it.
bool& vor_present_flag();
bool vor_present();

}  // namespace ksx
