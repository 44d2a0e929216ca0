// The probe interface driver's connection to the probe over a device link
// (the Ethernet link; the USB link's stand-in rides the same framing): the
// driver's start opens the link with the settings of the QXI= section's
// lines, its close says goodbye. Requests reach the link through the send
// routine of the debugger (debug/probe_dispatch.h).
#pragma once
#include <cstdint>
#include <string>

#include "core/driver.h"
#include "link/probe_eth_link.h"

namespace ksx {

struct probe_device_link {
    probe_eth_link eth;
    bool ethernet = false;  // the Ethernet link is the one in use
    bool open = false;      // started and not closed
    std::string start_error;
};

probe_device_link& probe_device();
void probe_device_reset();
// The host's socket calls (installed once by the program).
void probe_device_install(const probe_socket_services& io);

// Whether a device link is up: requests can go out.
bool probe_device_present();

// The probe interface driver (driver slot 8) with the device link: start
// opens the link the lines chose, close ends it; the lines and the
// information request are the probe interface's own.
void probe_link_driver(const driver_request& req, driver_reply& reply, uint32_t& state);

}  // namespace ksx
