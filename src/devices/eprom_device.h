// The EPROM simulator device record: its prompt, names, hooks and top command table.
#pragma once
#include "core/devices.h"

namespace ksx {

device_record* eprom_device();
// The record back to its start (renames and hooks undone).
void eprom_device_reset();

}  // namespace ksx
