// The set-up the SX probe's tests share: the OS and SX devices registered,
// the command language installed and the SX device's tables active.
#pragma once
#include "cli/interp.h"
#include "core/core_fixture.h"
#include "core/devices.h"
#include "hostcmd/os_device.h"
#include "sxprobe/sx_device.h"

namespace ksx::test {

inline void sx_device_test_setup() {
    sx_device_reset();
    device_register(os_device());
    device_register(sx_device());
    device_registry_setup();
    install_command_language();
    cmd_interpreter_init();
    device_activate_tables(sx_device());
}

}  // namespace ksx::test
