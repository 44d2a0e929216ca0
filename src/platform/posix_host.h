// The POSIX side of the core's direct host hooks (processes, program file,
// file queries) and the host-services driver (driver 0).
#pragma once
#include "core/driver.h"

namespace ksx {

// Installs the POSIX hooks into host().
void posix_host_install();

// Driver 0: settings of the OS section, version information, host commands,
// time, program arguments, environment, exit, and the paths of screen
// messages and remote replies.
void host_services_driver(const driver_request& req, driver_reply& reply, uint32_t& state);

// The host's network adapter address (0 when none was found).
uint64_t host_mac_address();

// Creates the private temporary directory (mode 0700) under $TMPDIR when
// none is configured; returns it with its separator.
std::string posix_default_temp_dir();

}  // namespace ksx
