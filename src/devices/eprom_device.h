// The EPROM simulator device record: its prompt, names, hooks and top command table.
#pragma once
#include "core/devices.h"

namespace ksx {

device_record* eprom_device();

}  // namespace ksx
