// The host's lines for the stub and monitor back-ends: terminals and
// sockets of the platform layer behind the back-ends' line services.
#pragma once
#include "core/driver.h"
#include "debug/host_line.h"

namespace ksx {

host_line_services posix_host_lines();

// The network link driver of the driver table, on the system record's state.
void netlink_driver(const driver_request& req, driver_reply& reply, uint32_t& state);
// The network assistant driver (IC= sections), on the system record's state.
void netassist_driver(const driver_request& req, driver_reply& reply, uint32_t& state);
// Takes the datagrams of InterCom peers into the input queue; a refused
// one is shown as an error.
void netassist_collect_items();

}  // namespace ksx
