// The flash chip table: per chip type five routines (erase, program,
// enter, leave, lock) and a flag word. The host-driven algorithm families
// write the devices' command cycles as ordinary target memory writes and
// poll their status by reading; the target routine's type and the on-chip
// modules have routines of their own (flash_routine.h).
#pragma once
#include <cstdint>

#include "flash/flash_state.h"

namespace ksx {

struct debugger_state;

// What a chip routine works through.
struct flash_access {
    flash_module& f;
    debugger_state& d;
};

// Flag word: bits 0-15 belong to the algorithm family; bits 16-21 to the
// erase command.
enum flash_chip_flag : uint32_t {
    fcf_lane_code = 0x7,            // device width: 1 byte, 2 16-bit, 3/4 one 32-bit
    fcf_page_units = 0xFFF,         // page-write devices: bus-width units per page
    fcf_unlock_double = 0x8,        // unlock addresses doubled (byte mode of x16 parts)
    fcf_unlock_cycles = 0x10,       // program and erase with unlock cycles
    fcf_unlock_bypass = 0x20,       // program in unlock-bypass mode
    fcf_extra_poll_reads = 0x40,
    fcf_no_dq5 = 0x80,              // the device has no time-out bit
    fcf_setup_at_block = 0x100,     // program setup written at the block start
    fcf_buffer_size = 0x300,        // AMD write buffer: bits 8-9
    fcf_buffer_64 = 0x200,          // ... 64 words (else 32)
    fcf_double_confirm = 0x200,     // erase confirm written twice
    fcf_buffer_preerase = 0x400,    // erase after one buffer cycle of 0xFF
    fcf_second_plus_w = 0x800,      // second unlock address plus one width
    fcf_short_unlock = 0x1000,      // unlock addresses 0x555 / 0x2AA
    fcf_count_both_halves = 0x2000,
    fcf_variant = 0x3000,           // bits 12-13: command variants
    fcf_erase_exponent = 0xC000,    // bits 14-15: whole-device time-out 2^e
    fcf_merge_adjacent = 0x10000,
    fcf_bulk = 0x40000,
    fcf_no_bulk_check = 0x80000,
    fcf_bulk_too = 0x100000,
    fcf_bulk_unit1 = 0x200000,
};

// Result of a routine: 1 done, else the emulator error code (the failing
// address in flash_module::fail_address).
inline constexpr int flash_done = 1;

using flash_erase_fn = int (*)(flash_access& x, flash_block& b, const address_value& start, uint32_t length,
                               int width, uint32_t parameter, uint32_t flags);
using flash_program_fn = int (*)(flash_access& x, flash_block& b, const address_value& a, const uint8_t* data,
                                 uint32_t length, int width, uint32_t parameter, uint32_t flags);
using flash_enter_fn = void (*)(flash_access& x, flash_block& b, int selection, uint32_t flags, bool auto_flag);
using flash_leave_fn = void (*)(flash_access& x, flash_block& b, int selection, uint32_t flags);
using flash_lock_fn = void (*)(flash_access& x, flash_block& b, const address_value& a, int width,
                               uint32_t parameter, uint32_t flags, bool lock);

struct flash_chip_record {
    const char* name;  // 10 characters, blank-padded
    flash_erase_fn erase;
    flash_program_fn program;
    flash_enter_fn enter;
    flash_leave_fn leave;
    flash_lock_fn lock;
    uint32_t flags;
};

inline constexpr int flash_chip_count = 63;
const flash_chip_record& flash_chip(uint8_t type);

// The command pattern of byte c for an access of w bytes: c in the low
// byte of every lane of `lane` bytes, in the target's byte order.
void flash_pattern(uint8_t c, int w, int lane, bool little_endian, uint8_t* out);
// Lane width in bytes of a flag word (1, 2 or 4).
int flash_lane_bytes(uint32_t flags);
// The unlock addresses of families B and C.
void flash_unlock_addresses(const flash_module& f, const flash_block& b, uint32_t flags, address_value* first,
                            address_value* second);

// Guard of the module's own target accesses.
struct flash_busy_guard {
    flash_module& f;
    explicit flash_busy_guard(flash_module& m) : f(m) { ++f.busy; }
    ~flash_busy_guard() { --f.busy; }
    flash_busy_guard(const flash_busy_guard&) = delete;
    flash_busy_guard& operator=(const flash_busy_guard&) = delete;
};

// Target accesses of the chip routines (raise the emulator error on
// failure); reads bypass the host caches.
void flash_write_raw(flash_access& x, const address_value& a, const uint8_t* data, uint32_t length, int width);
void flash_read_raw(flash_access& x, const address_value& a, uint8_t* out, uint32_t length, int width);

}  // namespace ksx
