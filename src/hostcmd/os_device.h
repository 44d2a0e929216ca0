// The operating-system device "::": the device every user has, whose top
// command table holds the host commands and includes the device prompts.
#pragma once
#include "core/devices.h"

namespace ksx {

device_record* os_device();
// The record back to its start (renames and hooks undone).
void os_device_reset();
// The OS device's top command table.
extern const command_record os_command_table[];

}  // namespace ksx
