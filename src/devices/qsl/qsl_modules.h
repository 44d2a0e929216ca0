// The emulation-memory modules of the EPROM simulator: detection of the
// modules on the probe's module bus, the self test that finds each half's
// width and size, the translation of emulation-memory addresses into module
// addresses, and the read and write requests that reach a module half (one
// half, or several halves interleaved byte by byte).
//
// Each module has two halves, L and H, used as byte lanes; the table holds
// one descriptor word per half (L first), at most 32 halves. The module
// bus is reached through `qsl_module_link`: the probe link in the running
// program, the simulated modules of qsl_sim_modules.h when no probe is
// attached, or a recorder in tests.
#pragma once
#include <array>
#include <cstdint>
#include <vector>

namespace ksx {

// Descriptor bits of one half.
enum : uint32_t {
    qmd_address_mask = 0xFFFF,  // the module's one-cold module-bus address
    qmd_1mb = 0x10000,          // 1 MB size class (second row of the bank table)
    qmd_width8 = 0x20000,       // works 8 bits wide
    qmd_width16 = 0x40000,      // works 16 bits wide
    qmd_class_a = 0x100000,     // size-class bits from the adapter's identification
    qmd_class_b = 0x200000,
    qmd_class_c = 0x400000,
    qmd_8mb = 0x800000,         // 8 MB class (set by the size test)
};

inline constexpr int qsl_halves_max = 32;
// The class of module-memory addresses: qsl_module_class + half (1-based).
inline constexpr uint32_t qsl_module_class = 0x200000;

// Request codes and the layout of a module request (little-endian words).
enum : uint8_t {
    qrq_clear = 8,
    qrq_read = 10,
    qrq_write = 11,
    qrq_identify = 12,
};
inline constexpr uint32_t qrq_code = 8;
inline constexpr uint32_t qrq_operation = 9;
inline constexpr uint32_t qrq_result = 12;
inline constexpr uint32_t qrq_address = 16;
inline constexpr uint32_t qrq_class = 20;
inline constexpr uint32_t qrq_length = 24;
inline constexpr uint32_t qrq_flags = 28;      // bit 4 kept for odd lanes; low four bits: interleave
inline constexpr uint32_t qrq_lanes = 32;      // number of interleaved halves
inline constexpr uint32_t qrq_lane = 36;       // this lane's offset
inline constexpr uint32_t qrq_data = 144;

// One request: the bytes sent and, after the exchange, the reply (result
// at qrq_result, data from qrq_data).
struct qsl_request {
    std::vector<uint8_t> bytes;
    uint32_t get32(uint32_t at) const;
    void put32(uint32_t at, uint32_t v);
};

struct qsl_module_link {
    // The adapter's identification: one byte per module position, ended
    // by 0xFF. False when the adapter does not answer.
    bool (*query_adapter)(void* self, std::vector<uint8_t>& ids) = nullptr;
    // Sends a request to a module-bus address; the reply is written into
    // the request (result byte included). False on a link failure.
    bool (*request)(void* self, uint32_t module_address, qsl_request& r) = nullptr;
    void* self = nullptr;
    // The module positions the probe serves.
    uint32_t position_mask = 0xFFFF;
};

struct qsl_modules {
    std::array<uint32_t, qsl_halves_max> halves{};  // 0 ends the table
    int count = 0;                                  // halves found
    uint32_t first_address = 0;
    // Configuration word of every half, stored after each allocation.
    std::array<uint32_t, qsl_halves_max> config_image{};
    // The swap flag orders interleaved lanes from the top.
    bool swap = false;
    // The communication area's module address (none: -1).
    int64_t comm_module = -1;
    qsl_module_link link;
};

// The size of one half (the translation limit) and the size a module counts
// for (the state window and MAP.ROMSIZE()).
uint32_t qsl_half_size(uint32_t descriptor);
uint32_t qsl_module_size(uint32_t descriptor);
// " 8192K", " 2048K", " 1024K" or "  256K".
const char* qsl_module_size_text(uint32_t descriptor);

// Asks the adapter for its modules and fills the table (two halves per
// module). Returns the number of halves.
int qsl_module_detect(qsl_modules& m);
// Identifies and tests every half: widths, size class, banks, address
// lines. False (after the warning "#qsl_selffail") when a half fails;
// what was found is kept. `swap_default` is the device's natural lane order.
bool qsl_module_selftest(qsl_modules& m, bool swap_default);

// The module memory an address reaches.
struct qsl_translation {
    int found = 0;             // 0 not module memory, 1 mapped (2 added for BONCHIP ranges)
    uint32_t address = 0;      // module address
    uint32_t access_class = 0; // qsl_module_class + first half, halves - 1 in bits 16-23 when above 1
    uint32_t limit = 0;        // bytes up to the next limit
};
// Module-class addresses (access class qsl_module_class + half) reach the
// half directly; other addresses go through the ROM ranges of the memory
// map, none of which exists until the mapper allocates them.
qsl_translation qsl_translate(const qsl_modules& m, uint32_t address, uint32_t access_class);

// One read (qrq_read) or write (qrq_write) of module memory: the half
// number (1-based), the half count (1, or the number of interleaved
// halves), the module address and the length; data from qrq_data of the
// request. Returns the result byte (1 done), 0 on a link failure.
int qsl_module_data_request(qsl_modules& m, uint8_t code, int half, int lanes, uint32_t address,
                            uint32_t length, uint8_t* data);

}  // namespace ksx
