// The program entry shared by kestrel and kestrel-headless: the command
// line, the environment and configuration, the driver table with the host
// side's drivers, the device registry, and then the core, until the process
// ends. The screen side (headless or Qt) passes its screen driver and its
// host hooks.
#pragma once
#include <string>
#include <vector>

#include "core/driver.h"

namespace ksx {

struct screen_side {
    driver_fn screen_driver;
    // The sound driver: the shared one over the side's own beep.
    driver_fn sound_driver;
    // Installs the screen side's hooks into host() after the POSIX ones.
    void (*install_hooks)();
    // The side draws on a screen of its own (Qt, also offscreen): the
    // shipped configuration keeps it even without a desktop display.
    bool has_screen = false;
};

// Splits `[-c config] [script [args...]]`; returns an error text or "".
std::string program_parse_args(const std::vector<std::string>& argv, std::string& config_name,
                               std::vector<std::string>& args);

// Runs the system; returns the process exit code.
int program_main(const std::vector<std::string>& argv, const screen_side& side);

}  // namespace ksx
