// The probe interface driver's connection to the probe over a device link
// (the Ethernet link or the USB link): the
// driver's start opens the link with the settings of the QXI= section's
// lines, its close says goodbye. Requests reach the link through the send
// routine of the debugger (debug/probe_dispatch.h).
#pragma once
#include <cstdint>
#include <string>

#include "core/driver.h"
#include "link/probe_eth_link.h"
#include "link/probe_usb_link.h"

namespace ksx {

struct probe_device_link {
    probe_eth_link eth;
    probe_usb_link usb;
    bool ethernet = false;  // the Ethernet link is the one in use
    bool usb_link = false;  // the USB link is the one in use
    bool open = false;      // started and not closed
    std::string start_error;
};

probe_device_link& probe_device();
void probe_device_reset();
// The host's socket and pipe calls (installed once by the program).
void probe_device_install(const probe_socket_services& io, const probe_pipe_services& pipes);

// One exchange over the link in use: the reply's payload length, or -1
// when the probe is lost or no link is up.
long probe_device_exchange(uint8_t mode, uint16_t module_address, uint8_t function, uint8_t* buffer, uint32_t length,
                           uint32_t max_reply);
// The counters of the link in use.
const probe_link_counters& probe_device_counters();

// Whether a device link is up: requests can go out.
bool probe_device_present();

// The probe interface driver (driver slot 8) with the device link: start
// opens the link the lines chose, close ends it; the lines and the
// information request are the probe interface's own.
void probe_link_driver(const driver_request& req, driver_reply& reply, uint32_t& state);

}  // namespace ksx
