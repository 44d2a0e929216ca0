// The logic-analyser probe device record: its prompt, names, hooks and top command table.
#pragma once
#include "core/devices.h"

namespace ksx {

device_record* sx_device();

}  // namespace ksx
