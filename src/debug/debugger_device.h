// The debugger device record: its prompt, names, hooks and top command table.
#pragma once
#include "core/devices.h"

namespace ksx {

device_record* debugger_device();

}  // namespace ksx
