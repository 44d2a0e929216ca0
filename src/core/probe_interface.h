// The probe interface driver (driver slot 8): the lines of the QXI= section
// after its first one configure it. It keeps the settings the lines give
// and refuses a line it does not know, or a bad value, with "syntax error"
// (a configuration error: the program does not start). This machine has no
// probe adapter of the parallel-port or PC-card kind, so the start brings
// up no connection; the back-end selection then finds no debug device.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/driver.h"

namespace ksx {

struct probe_interface_state {
    uint32_t device_number = 0;        // NUMBER= minus 1
    std::string device_name = "DrvQxiNt";
    uint32_t address = 0x350;
    uint32_t parallel_port = 0;
    uint32_t use_mask = 0xFFFFFFFFu;
    uint32_t core = 0;
    int interface_type = 0;            // 0 PC card, 1 SLOW, 2 EPP, 3 FAST, 5 ECP, 6 USB or Ethernet
    bool usb = false, ethernet = false;
    uint32_t block_size = 15360;
    int compression = 2;               // 0 off, 1 on, 2 default
    bool auto_abort = false, auto_retry = false, no_warp = false, no_pipe = false;
    uint32_t mutex_timeout_ms = 40000;
    std::string node = "ksx";
    std::vector<std::string> pool;
    bool broadcast = false;
    uint8_t ether_address[6] = {};
    bool has_ether_address = false;
    uint32_t port = 20000, host_port = 0, packet_length = 1024, delay_ms = 0;
    bool diag = false;
};

probe_interface_state& probe_interface();
void probe_interface_reset();

// One configuration line; false for a line or value that is refused.
bool probe_interface_config_line(probe_interface_state& s, const std::string& line);

void probe_interface_driver(const driver_request& req, driver_reply& reply, uint32_t& state);

}  // namespace ksx
