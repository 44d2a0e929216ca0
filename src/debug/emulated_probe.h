// The emulated probe: a stand-in for the probe hardware at the far end of
// the probe link, as the module-bus diagnostics and the firmware update
// reach it. It answers the requests of the module-bus access (controller
// memory, configuration memory, probe units, plug-in modules and the trace
// module, each a store of its own that keeps what is written) and the
// pieces of a firmware update, which it keeps aside and takes as its
// firmware only when the last piece has arrived whole.
//
// A probe is connected when the program was started with KSX_DEBUG_PROBE
// naming its link ("usb" or "eth", the second Ethernet link), optionally
// followed by planted faults: ",stuck=CC:OFFSET:MASK" (the bits of MASK of
// that byte of the store read as 0, as a stuck data line would) and
// ",drop=N" (the link drops at the N-th piece of a firmware update).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "debug/link_request.h"

namespace ksx {

// The link the probe is connected through.
enum probe_link_kind : int { plk_none = 0, plk_usb = 1, plk_eth2 = 2 };

// Module addresses of the probe-side units (the module-address argument of
// the request).
enum emulated_probe_unit : uint32_t {
    epu_controller = 0,      // controller requests: controller memory, configuration, module slots
    epu_probe_unit = 0x10,   // + sub-code 0-3: PB, PA, PS, SX
    epu_trace_module = 0x20,
};

// Request type of a firmware piece over the link.
inline constexpr int probe_transfer_firmware = 3;
// Request code of the protected special request.
inline constexpr uint8_t probe_special_request_code = 9;

inline constexpr uint32_t emulated_store_size = 0x10000;  // bytes of each store (offsets wrap)
inline constexpr uint32_t emulated_config_size = 0x100;   // the configuration memory

struct emulated_probe_fault {
    int store = -1;  // the store index (emulated_probe_store), -1 none
    uint32_t offset = 0;
    uint8_t mask = 0;
};

// The stores by index: controller memory 1-3 (FI, FM, FC), configuration,
// probe units 0-3, module slots 0-3, trace module.
enum emulated_probe_store : int {
    eps_controller_1 = 0,
    eps_config = 3,
    eps_probe_unit_0 = 4,
    eps_module_0 = 8,
    eps_trace = 12,
    eps_count = 13,
};

// The trace module's registers where a trace unit is simulated: a byte
// read and write at an offset of the module, false where the offset is no
// register of the unit (the module's store answers there).
struct emulated_trace_unit {
    void* context = nullptr;
    bool (*read)(void* context, uint32_t offset, uint8_t* out) = nullptr;
    bool (*write)(void* context, uint32_t offset, uint8_t value) = nullptr;
};

struct emulated_probe {
    probe_link_kind link = plk_none;
    // Kept when the probe is configured again.
    emulated_trace_unit trace_unit;
    std::vector<uint8_t> stores[eps_count];
    emulated_probe_fault stuck;
    // The firmware in use and the pieces of an update under way.
    std::vector<uint8_t> firmware;
    std::vector<uint8_t> incoming;
    int drop_at_piece = 0;  // 0: never
    int pieces_seen = 0;
    // The last special request's six bytes.
    uint8_t special[6] = {};
    int special_count = 0;
};

// A probe on the link named by `text` (the KSX_DEBUG_PROBE form); false
// when the text names none (the probe stays unconnected).
bool emulated_probe_configure(emulated_probe& p, const char* text);
// The store a cycle family reaches: the request code, the module address
// and the request option decide it; -1 when the request reaches none.
int emulated_probe_store_of(const link_request& r, uint32_t module_address);
// Answers one request of the module-bus access (a target_handler_fn).
int emulated_probe_request(void* probe, link_request& r, request_length_word length, uint32_t module_address);
// One piece of a link transfer of `type`: the reply's first byte (1 taken),
// or -1 when the link dropped.
int emulated_probe_transfer(emulated_probe& p, int type, const uint8_t* data, uint32_t length);

}  // namespace ksx
