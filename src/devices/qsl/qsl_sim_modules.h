// Simulated EPROM-simulator modules on the module bus, for when no probe
// is attached: the host adapter's identification, and per module two byte
// lanes of emulation memory that answer the module requests (identify,
// read, write, clear) and the unit requests (configuration, control,
// status) as the hardware does. A 256 KB module decodes 18 address bits
// per lane (so addresses 256 KB apart alias, which the self test relies
// on), a 1 MB module 19; address bit 19 selects the H lane.
#pragma once
#include <cstdint>
#include <vector>

#include "devices/qsl/qsl_modules.h"

namespace ksx {

struct qsl_sim_module {
    uint8_t adapter_id = 0xFE;   // the adapter's byte for this position
    bool large = false;          // 1 MB module
    uint8_t id_low = 32;         // identification bytes of the L and H halves
    uint8_t id_high = 0x80;
    std::vector<uint8_t> memory; // both lanes
    // Unit state.
    uint8_t mode = 0;            // the mode of the last configuration
    uint8_t control = 0x80;      // the last control byte (bit 7: off)
    bool power = true;           // the target's power at this module
    int requests = 0;
};

struct qsl_sim_modules {
    std::vector<qsl_sim_module> modules;  // by position
    int configure_requests = 0;
};

// Modules at positions 0..n-1, each 256 KB (or 1 MB with `large`).
void qsl_sim_install(qsl_sim_modules& s, int count, bool large);
// The link callbacks over the simulated modules.
qsl_module_link qsl_sim_link(qsl_sim_modules& s);
// The unit requests of the EPROM-simulator units (qsl_units' send).
int qsl_sim_unit_send(void* self, uint32_t module_address, const uint8_t* request, uint32_t length, uint8_t* reply,
                      uint32_t reply_length);

}  // namespace ksx
