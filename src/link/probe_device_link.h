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
    bool diag = false;      // the DIAG log is open
    std::string start_error;
    // The probe's mutexes by name (a USB probe): the base one, which with
    // USE= or CORE= is the probe interface lock, and this instance's.
    int base_mutex = -1, instance_mutex = -1;
    uint32_t instance = 0;
    bool shared = false;       // several instances share the probe: requests take the lock
    bool lock_held = false;
    uint32_t lock_timeout_ms = 40000;
    // The blocks one streamed upload carries, as the trace set-up asked the
    // link for them (0: no streams); IFTEST's WARP test runs with it.
    int stream_depth = 0;
};

probe_device_link& probe_device();
void probe_device_reset();
// The host's socket and pipe calls (installed once by the program).
void probe_device_install(const probe_socket_services& io, const probe_pipe_services& pipes,
                          const probe_mutex_services& mutexes);

// The probe interface lock of a probe that several instances share: taken
// before a request (false when it could not be had within the lock
// time-out) and given back once a request completes; without sharing
// there is none and the lock always succeeds.
bool probe_device_lock();
void probe_device_unlock();

// One exchange over the link in use: the reply's payload length, or -1
// when the probe is lost or no link is up.
long probe_device_exchange(uint8_t mode, uint16_t module_address, uint8_t function, uint8_t* buffer, uint32_t length,
                           uint32_t max_reply);
// The counters of the link in use.
const probe_link_counters& probe_device_counters();

// One line of the DIAG log, when it is open.
void probe_device_diag(const char* text);

// Whether a device link is up: requests can go out.
bool probe_device_present();

// The probe interface driver (driver slot 8) with the device link: start
// opens the link the lines chose, close ends it; the lines and the
// information request are the probe interface's own.
void probe_link_driver(const driver_request& req, driver_reply& reply, uint32_t& state);

}  // namespace ksx
