// The module scan of the probe and the controller core dump, in the form
// this machine needs: the host adapter's device list decides which probe
// modules are there, whether a controller exists (and so whether the request
// ring has six slots or one) and the hardware flags of an interface line
// that names no back-end. Without a probe link the scan finds nothing.
#pragma once
#include <cstdint>

namespace ksx {

struct debugger_state;

inline constexpr uint32_t module_none = 0xFFFFFFFFu;
// The list of device kinds ends with this value; at most this many are
// read.
inline constexpr uint8_t device_list_end = 255;
inline constexpr int device_list_max = 64;

// Reasons of a core dump.
enum core_dump_reason : int {
    dump_ring_overflow = 1,
    dump_request_timeout = 3,
    dump_selftest_timeout = 4,
    dump_command = 16,
};

// The device kinds of the trace modules.
inline constexpr uint8_t trace_module_kind_first = 18, trace_module_kind_last = 23;

struct probe_scan {
    uint8_t kinds[device_list_max] = {};
    int kind_count = 0;
    // Module addresses (module_none when not found).
    uint32_t unit_address = module_none;
    uint32_t emulator_address = module_none;
    uint32_t second_emulator_address = module_none;
    uint32_t debug_module = module_none;
    uint32_t controller = module_none;
    uint32_t monitor_module = module_none;
    uint32_t trace_module = module_none;  // the first trace module (kinds 18 to 23)
    int controller_kind = 0;         // the device kind of the controller
    int controller_generation = 0;   // 0 none or older, 1 in-circuit emulator, 2 newer
    int cable_mode = 0;
    int module_variant = 0;
    bool older_generation = false;   // the controller needs its logic image
    // Positions taken (bit i: position i); USE= of the probe interface.
    uint32_t use_mask = 0xFFFFu;
    bool scan_failed = false;
    // The core dump.
    bool dump_in_progress = false;
    int last_dump_reason = 0;
    int dump_count = 0;
    bool dump_written = false;       // the last dump's file was written whole
};

// The module address of position i: 0xFFFF7FFF shifted right
// arithmetically by i.
constexpr uint32_t module_position_address(int i) { return uint32_t(int32_t(0xFFFF7FFFu) >> i); }
// Whether a device kind is one the scan knows.
bool device_kind_valid(uint8_t kind);

// Asks the adapter for its devices, checks them and records the addresses;
// returns the last address computed.
uint32_t zembal_module_scan(debugger_state& d);
// Shows the failure message when one of the first eight kinds is unknown;
// false then.
bool zembal_scan_check(debugger_state& d, const uint8_t* kinds, int count);
bool controller_found(const debugger_state& d);
// Scan results reset, the scan, and the ring: six slots with a controller,
// else one.
void request_ring_create(debugger_state& d);
// The controller stopped answering (or CORESCC asks): what the controller
// holds is saved to the core-dump file (controller_dump.cpp), and the link
// is dead until the debugger starts again (local answerer, every slot
// answered 255, index 0).
void controller_core_dump(debugger_state& d, int reason);

}  // namespace ksx
