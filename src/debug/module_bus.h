// The debugger core's side of the probe's module bus and firmware store:
// the module-bus access hooks that the bus diagnostics call (one read and
// one write per cycle family, each forming the probe request of its family
// and sending it over the probe link; the analyser memory of the module
// slots, requests 14 and 15 with the slot as their space parameter, goes
// through the debugger's request path, so the hooks' context is the
// debugger), the firmware update in pieces over
// the USB link or the second Ethernet link, and the protected special
// request.
//
// With no probe connected every access says so on the message line and
// answers false, so that no command shows bytes the bus never gave.
#pragma once
#include <cstdint>

#include "debug/emulated_probe.h"

namespace ksx {

// The cycle families, as the bus diagnostics number them.
enum module_bus_family : int { mbf_controller, mbf_config, mbf_probe_unit, mbf_module, mbf_trace };

// The configuration-memory addresses from here up are the Dravonel
// probe's memory, reached through its own requests.
inline constexpr uint32_t probe_memory_base = 0x1000000;

// That memory's access, installed by the debugger (null: no such probe).
// Each answers false when the access failed (said on the message line); a
// failed read leaves 0xDE in the buffer.
struct probe_memory_hooks {
    void* context = nullptr;
    bool (*read)(void* c, uint32_t address, uint8_t* out, uint32_t length) = nullptr;
    bool (*write)(void* c, uint32_t address, const uint8_t* data, uint32_t length) = nullptr;
    // Whether the memory is there (null: always).
    bool (*present)(void* c) = nullptr;
};

struct module_bus_state {
    // The probe at the far end of the link (its link plk_none: no probe
    // connected).
    emulated_probe probe;
    // The two words the last DIAG value read answered.
    uint32_t diag_words[2] = {};
    probe_memory_hooks probe_memory;
    // The trace memory of the integrated logic probe (the Dravonel probe):
    // the trace-module accesses reach it while no probe module answers
    // them.
    probe_memory_hooks trace_memory;
    // Shifts through the probe's JTAG ports (the link is polled every 16th).
    uint32_t jtag_shifts = 0;
};

module_bus_state& module_bus();
void module_bus_reset();

// The access hooks: exactly `length` bytes between the buffer and the bus;
// false when the access failed (the failure has been shown).
bool module_bus_read(void* context, int family, int sub, uint32_t offset, uint8_t* buffer, uint32_t length,
                     int width);
bool module_bus_write(void* context, int family, int sub, uint32_t offset, const uint8_t* data, uint32_t length,
                      int width);

// The JTAG player's port on the debug cable (port -4), through request 119
// of the installed back-end: the open or close with the three other port
// words, and the cycle bytes in pieces of at most cable_jtag_piece (with
// read-back each byte comes back with its TDO in bit 0). False when a
// request failed: the error is set and reported, the bytes keep what they
// held.
struct debugger_state;
inline constexpr uint32_t cable_jtag_piece = 4096;
bool cable_jtag_setup(debugger_state& d, bool open, const uint32_t words[3]);
bool cable_jtag_shift(debugger_state& d, uint8_t* bytes, int count, bool read_back);

// The probe's other JTAG ports, reached over the probe link (see
// jtag_port_trace_module): the open or close of a port and its cycle bytes
// (with read-back each byte comes back with its TDO in bit 0). A trace
// module's port shows the busy state at its open; the preprocessor's says
// it reconfigures the analyser's preprocessor; a controller module's port
// exists only behind a probe controller: its open puts the controller back
// into its loader and writes one zero byte to the module's write space,
// its close boots the controller's firmware again (the system ends Down).
// False when a request failed (the error is set and reported, or the port
// does not exist and nothing was sent); the bytes then keep what they held.
bool probe_jtag_setup(debugger_state& d, bool open, int32_t selector);
bool probe_jtag_shift(debugger_state& d, int32_t selector, uint32_t value, uint8_t* bytes, int count,
                      bool read_back);

// The DIAG value read of a probe controller (DIAG's four numbers): the
// state request with option 1 and the numbers as its parameters; the first
// two reply words are kept, the first answered. Without a controller it
// does nothing and answers 0; a failed request is set and reported.
inline constexpr uint8_t diag_value_option = 1;
uint32_t diag_value_read(debugger_state& d, const uint32_t words[4]);

// The firmware update in pieces of at most 16,384 bytes, each behind its
// offset in the image (bit 31 on the last piece): 0 done, 1 failed. The
// link the probe is connected through decides which of the two serves.
int probe_usb_firmware_write(const uint8_t* image, uint32_t length);
int probe_eth_firmware_write(const uint8_t* image, uint32_t length);
// The link the probe is connected through (plk_none without a probe).
probe_link_kind probe_connected_link();
// The protected request with six bytes: 0 without a USB or second
// Ethernet link, else the probe's answer.
int probe_special_request(const uint8_t bytes[6]);

}  // namespace ksx
