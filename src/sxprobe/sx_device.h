// The logic-analyser probe device record: its prompt, names, hooks and top command table.
#pragma once
#include "core/devices.h"

namespace ksx {

device_record* sx_device();

// The pair of service callbacks the device installs at start-up when its
// hardware mode is not 5 (null while it has not); SORNIX() answers whether
// the first is installed.
struct sornix_service_hooks {
    void (*first)() = nullptr;
    void (*second)() = nullptr;
};
sornix_service_hooks& sornix_services();
// Whether the first callback is installed (SORNIX()).
bool sornix_present();

}  // namespace ksx
