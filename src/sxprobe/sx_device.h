// The logic-analyser probe device record: its prompt, names, hooks and top command table.
#pragma once
#include "core/devices.h"

namespace ksx {

device_record* sx_device();
// The record back to its start (renames and hooks undone), no services.
void sx_device_reset();

// The pair of service callbacks the device installs at start-up when its
// hardware mode is not 5 (null while it has not); SORNIX() answers whether
// the first is installed.
struct sx_device_services {
    void (*first)() = nullptr;
    void (*second)() = nullptr;
};
sx_device_services& sornix_services();
// The groups the device's top table includes (null: none).
void sx_device_set_groups(const command_record* groups);
// Whether the first callback is installed (SORNIX()).
bool sornix_present();

}  // namespace ksx
