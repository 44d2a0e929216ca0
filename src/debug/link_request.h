// The request record of one target operation.
//
// The debugger core fills one `link_request` per target operation and hands
// it to the one installed back-end (the probe link, the instruction-set
// simulator, an external library ...), which answers in the same record:
// it sets the result byte and, for reads, fills the data area. The record is
// also the probe's wire form, so it is a plain byte image: header fields are
// read and written at their offsets with the endian helpers (multi-byte
// header fields little-endian), never through a struct overlay.
//
// Only the fields and request codes that a back-end of this system answers
// so far are named here; the debugger core adds the rest of the header (the
// slot byte, core selection, completion words ...) when it is built.
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/bytes.h"

namespace ksx {

// Offsets of the header fields.
namespace link_field {
inline constexpr size_t request_code = 8;    // u8: the operation (link_code_*)
inline constexpr size_t request_option = 9;  // u8: request-specific; the mode of a mode request
inline constexpr size_t result_code = 12;    // u8: 0 unanswered, 1 done, else an error code
inline constexpr size_t address = 16;        // u32: address; register number * 4 for one register
inline constexpr size_t space = 22;          // u8: memory space in the low four bits
inline constexpr size_t length = 24;         // u32: length in bytes
inline constexpr size_t width = 28;          // u8: access width (1, 2, 4; 8 is taken as 4)
inline constexpr size_t data = 144;          // the data area: request data out, reply data in
}  // namespace link_field

inline constexpr size_t link_request_data_size = 16400;
inline constexpr size_t link_request_size = link_field::data + link_request_data_size;

struct link_request {
    uint8_t bytes[link_request_size];
};

// Request codes.
enum link_code : uint8_t {
    link_code_system_mode = 1,           // change the system mode (mode in request_option)
    link_code_status = 2,                // target status query
    link_code_run_options = 8,           // clock and run options
    link_code_read_memory = 10,
    link_code_write_memory = 11,
    link_code_monitor_status = 12,
    link_code_19 = 19,                   // answered as done by the simulator; no operation of its own
    link_code_read_vector_registers = 27,
    link_code_write_vector_registers = 28,
    link_code_read_stop_registers = 29,  // the register block saved at the stop
    link_code_read_registers = 30,
    link_code_write_register = 31,
    link_code_read_fpu_registers = 32,
    link_code_write_fpu_registers = 33,
    link_code_sample_pc = 38,            // sample the running target
    link_code_mode_state = 39,           // the state after a mode change
    link_code_single_step = 41,
    link_code_go = 44,
    link_code_break = 45,
};

// Result codes that every back-end uses.
inline constexpr uint8_t link_result_pending = 0;
inline constexpr uint8_t link_result_done = 1;
inline constexpr uint8_t link_result_not_served = 255;  // unknown request, or one the back-end cannot take

// --- field access ----------------------------------------------------------
inline uint8_t link_request_code(const link_request& r) { return r.bytes[link_field::request_code]; }
inline uint8_t link_request_option(const link_request& r) { return r.bytes[link_field::request_option]; }
inline uint8_t link_result(const link_request& r) { return r.bytes[link_field::result_code]; }
inline uint32_t link_address(const link_request& r) { return get_u32le(r.bytes + link_field::address); }
inline int link_space(const link_request& r) { return r.bytes[link_field::space] & 0xF; }
inline uint32_t link_length(const link_request& r) { return get_u32le(r.bytes + link_field::length); }
inline int link_width(const link_request& r) { return r.bytes[link_field::width]; }
inline uint8_t* link_data(link_request& r) { return r.bytes + link_field::data; }
inline const uint8_t* link_data(const link_request& r) { return r.bytes + link_field::data; }

inline void link_set_result(link_request& r, uint8_t result) { r.bytes[link_field::result_code] = result; }

// Sets the named header fields of a new request and marks it unanswered;
// every other byte of the record is left as it is.
inline void link_request_fill(link_request& r, uint8_t code, uint8_t option = 0, uint32_t address = 0,
                              int space = 0, uint32_t length = 0, int width = 0) {
    r.bytes[link_field::request_code] = code;
    r.bytes[link_field::result_code] = link_result_pending;
    r.bytes[link_field::request_option] = option;
    put_u32le(r.bytes + link_field::address, address);
    r.bytes[link_field::space] = uint8_t(space & 0xF);
    put_u32le(r.bytes + link_field::length, length);
    r.bytes[link_field::width] = uint8_t(width);
}

}  // namespace ksx
