// Manual JTAG: the JTAG group of the debugger drives the debug cable's JTAG
// port by hand. JTAG.PIN sets pins, JTAG.SHIFTTMS / SHIFTTDI / SHIFTREG
// shift bit sequences while sampling TDO, JTAG.LOCK keeps the probe
// interface reserved between commands, JTAG.List / JTAG.state show the pin
// levels, and the functions JTAG.PIN() and JTAG.SHIFT() read a pin and the
// last shifted-out bits. Every action is a list of one-byte pin operations
// sent in one raw message (request 110); the layout of that message is
// defined here once, for the debugger that writes it and the simulated
// cable that reads it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/command_table.h"
#include "expr/functions.h"

namespace ksx {

struct debugger_state;

// --- pin operations ---------------------------------------------------------------

// Pin codes: bits 2-5 of an operation byte. The pin's number in the level
// list of request 112 is the code divided by 4.
enum jtag_pin_code : uint8_t {
    jpin_tdo = 0x00,
    jpin_tdi = 0x04,
    jpin_tms = 0x08,
    jpin_tck = 0x0C,
    jpin_ntrst = 0x10,
    jpin_nreset = 0x14,
    jpin_reset_latch = 0x18,
    jpin_vtref = 0x1C,
    jpin_vtref_latch = 0x20,
    jpin_enable = 0x24,  // output enable, active low
};
inline constexpr int jtag_pin_count = 10;
inline constexpr uint8_t jtag_op_pin_mask = 0x3C;
// Bit 1 drives the pin (else reads it); bit 0 is the level driven.
inline constexpr uint8_t jtag_op_drive = 0x2;
inline constexpr uint8_t jtag_op_level = 0x1;
inline constexpr uint8_t jtag_op_read(jtag_pin_code pin) { return uint8_t(pin); }
inline constexpr uint8_t jtag_op_set(jtag_pin_code pin, int level) {
    return uint8_t(pin | jtag_op_drive | (level ? jtag_op_level : 0));
}
inline constexpr int jtag_pin_number(uint8_t op) { return (op & jtag_op_pin_mask) >> 2; }

// --- the raw message (data area of request 110) -------------------------------------

// 0xFF, 0xFF, the bit count of the operations (8 per byte, least
// significant byte first), the operations, and a terminating 0 unless the
// port is locked. The probe answers each operation at its own position of
// the reply data.
inline constexpr uint8_t jtag_message_mark = 0xFF;
inline constexpr size_t jtag_message_ops_at = 6;
inline constexpr size_t jtag_message_ops_max = 4096;
// The header length of the request: 14, or 20 when the message is 255
// bytes or longer.
inline constexpr int jtag_message_header_short = 14, jtag_message_header_long = 20;

std::vector<uint8_t> jtag_message_build(const uint8_t* ops, size_t n, bool locked);
// What a cable reads of a message: where its operations start, how many
// there are, and whether the terminator follows. False for a message that
// is not of this form (no marks, a count that is no whole number of bytes
// or runs past the data).
struct jtag_message_view {
    size_t first = jtag_message_ops_at;
    size_t count = 0;
    bool terminated = false;
};
bool jtag_message_parse(const uint8_t* data, size_t length, jtag_message_view* out);

// --- the debugger's side ------------------------------------------------------------

// At most this many bits per shift command and pin settings per JTAG.PIN.
inline constexpr int jtag_shift_bits_max = 1024;
inline constexpr int jtag_pin_settings_max = 64;

struct jtag_manual_state {
    bool locked = false;    // JTAG.LOCK: later messages keep the probe interface lock
    uint64_t shifted = 0;   // the last shifted-out bits (JTAG.SHIFT())
};

// The levels of the first `count` pins (request 112, one byte each): 1 and
// the levels, or the failing result with the target error set (a back-end
// that does not serve the request: "not implemented", code 10).
int jtag_pin_levels(debugger_state& d, int count, std::vector<uint8_t>& levels);
// A pin's line: its number right-aligned in five characters, then "HIGH"
// or "LOW ".
std::string jtag_pin_line(int pin, uint8_t level);

// Sends the operations in one raw message and puts the probe's answer to
// each into `reply` (n bytes); a failed request raises the emulator error.
void jtag_send(debugger_state& d, const uint8_t* ops, size_t n, uint8_t* reply);
// The operations of a shift: TCK is at level `tck`; the target pin takes the
// bits, TMS goes high for the last bit when `leave_shift` is set.
std::vector<uint8_t> jtag_shift_ops(jtag_pin_code pin, const std::vector<uint8_t>& bits, int tck, bool leave_shift);
// The shifted-out value of a shift's reply: the TDO read before bit j is
// bit j (bits from 64 on are dropped).
uint64_t jtag_shift_result(const std::vector<uint8_t>& ops, const uint8_t* reply);

// Functions JTAG.PIN(name) and JTAG.SHIFT().
void fn_jtag_pin(expr_value* r, void* const* args);
void fn_jtag_shift(expr_value* r, void* const* args);

// JTAG.RESet and the debugger's reset list: on a probe with a debug module
// (hardware flag 0x100 or 0x20) the JTAG group is unlocked.
void jtag_manual_reset(debugger_state& d);

// The JTAG group keyword of the debugger's top table.
extern const command_record jtag_group_record[];

}  // namespace ksx
