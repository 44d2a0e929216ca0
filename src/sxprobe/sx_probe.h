// The Sornix logic-analyser probe as its users see it: a module on the
// probe's module bus reached through request records. A request is a
// record of at least 144 bytes: the request code at byte 8, a sub-code or
// operation at byte 9, a small parameter at byte 10, the reply status at
// byte 12 (1 done, 255 link closed), 32-bit little-endian parameters at
// bytes 16, 20, 24 and 28, and data (and the reply) from byte 144.
//
// The bus is a pair of callbacks: the running program's probe link, or the
// simulated probe of sx_sim.h when no hardware is attached, or a recorder
// in tests.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ksx {

// Request codes of the probe.
enum : uint8_t {
    sxr_depth = 1,
    sxr_ident = 2,
    sxr_trace_read = 10,
    sxr_trace_write = 11,
    sxr_logic_piece = 12,
    sxr_register_read = 13,
    sxr_register_write = 14,
    sxr_update = 20,
    sxr_status = 21,
    sxr_trigger_params = 22,
    sxr_block40 = 40,
    sxr_block41 = 41,
    sxr_state = 50,
    sxr_module_read = 56,
    sxr_module_write = 57,
    sxr_pattern_control = 60,
    sxr_pattern_status = 61,
    sxr_pattern_program = 62,
    sxr_pulse_image = 70,
    sxr_pulse_single = 71,
};

// Offsets in a request record.
inline constexpr uint32_t sxq_code = 8;
inline constexpr uint32_t sxq_sub = 9;
inline constexpr uint32_t sxq_arg = 10;
inline constexpr uint32_t sxq_result = 12;
inline constexpr uint32_t sxq_p0 = 16;
inline constexpr uint32_t sxq_p1 = 20;
inline constexpr uint32_t sxq_p2 = 24;
inline constexpr uint32_t sxq_p3 = 28;
inline constexpr uint32_t sxq_data = 144;

inline constexpr uint8_t sx_status_done = 1;
inline constexpr uint8_t sx_status_closed = 255;
// The reply length of a request sent while the link is closed.
inline constexpr uint32_t sx_closed_reply = 16;

// Driver functions through which the link sends a record.
enum : int {
    sxd_module = 0,  // a module request to a given module address
    sxd_probe = 24,  // to the logic-analyser probe's module address
};

// One request record (at least 144 bytes; data from sxq_data).
struct sx_request {
    std::vector<uint8_t> bytes;
    explicit sx_request(uint8_t code, size_t data_length = 0, uint8_t sub = 0);
    void put32(uint32_t at, uint32_t v);
    uint32_t get32(uint32_t at) const;
    uint8_t* data() { return bytes.data() + sxq_data; }
    const uint8_t* data() const { return bytes.data() + sxq_data; }
    uint8_t result() const { return bytes[sxq_result]; }
    // Makes room for a reply of n data bytes (bytes already there stay).
    void reserve_reply(size_t n);
};

// The module bus as the probe's users reach it.
struct sx_bus {
    // The host adapter's 17-byte module list; the reply status (1 done).
    int (*query_adapter)(void* self, uint8_t out[17]) = nullptr;
    // Sends the first `length` bytes of the record with the driver
    // function to the module address and leaves the reply in the record
    // (status at byte 12, data from byte 144). Returns the reply length.
    uint32_t (*exchange)(void* self, int function, int32_t module_address, std::vector<uint8_t>& record,
                         uint32_t length) = nullptr;
    // Waits (the simulated probe does not).
    void (*sleep_ms)(void* self, uint32_t ms) = nullptr;
    void* self = nullptr;
    bool link_open = true;
    // The link asks for run-length compressed trace transfers.
    bool compressed = false;
    // The two configuration words whose product is the mask of module
    // positions that are searched for the probe.
    uint32_t slot_word_a = 1;
    uint32_t slot_word_b = 0xFFFFFFFF;
};

// Sends a request to the probe at the module address (driver function
// 24); a closed link sets status 255 and answers 16.
uint32_t sx_send(sx_bus& bus, int32_t module_address, sx_request& r, uint32_t length);
// The same with driver function 0 (register requests of the memory hooks).
uint32_t sx_send_module(sx_bus& bus, int32_t module_address, sx_request& r, uint32_t length);
// The module-select value of bus position i: all ones but bit i (16 bits).
inline int32_t sx_slot_address(int i) { return int32_t((0xFFFF7FFFu >> i) & 0xFFFF); }

}  // namespace ksx
