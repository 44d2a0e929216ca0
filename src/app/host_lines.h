// The host's lines for the stub and monitor back-ends: terminals and
// sockets of the platform layer behind the back-ends' line services.
#pragma once
#include "core/driver.h"
#include "debug/host_line.h"

namespace ksx {

host_line_services posix_host_lines();

// The network link driver of the driver table, on the system record's state.
void netlink_driver(const driver_request& req, driver_reply& reply, uint32_t& state);

}  // namespace ksx
