// The debugger core's side of the probe's module bus and firmware store:
// the module-bus access hooks that the bus diagnostics call (one read and
// one write per cycle family, each forming the probe request of its family
// and sending it over the probe link), the firmware update in pieces over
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
};

struct module_bus_state {
    // The probe at the far end of the link (its link plk_none: no probe
    // connected).
    emulated_probe probe;
    probe_memory_hooks probe_memory;
};

module_bus_state& module_bus();
void module_bus_reset();

// The access hooks: exactly `length` bytes between the buffer and the bus;
// false when the access failed (the failure has been shown).
bool module_bus_read(void* context, int family, int sub, uint32_t offset, uint8_t* buffer, uint32_t length,
                     int width);
bool module_bus_write(void* context, int family, int sub, uint32_t offset, const uint8_t* data, uint32_t length,
                      int width);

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
