// The request record of one target operation.
//
// The debugger core fills one `link_request` per target operation and hands
// it to the one installed back-end (the probe link, the instruction-set
// simulator, an external library, the local answerer ...), which answers in
// the same record: it sets the result byte and, for reads, fills the data
// area. The record is also the probe's wire form, so it is a plain byte
// image: header fields are read and written at their offsets with the endian
// helpers (multi-byte header fields little-endian), never through a struct
// overlay. The data area carries target data in the form each request code
// defines (register images big-endian, memory bytes as they lie in the
// target).
//
// Every send names its lengths in one `request_length_word`: the bytes to
// send from offset 0, and the largest reply accepted. A back-end is one
// `target_handler_fn`; it answers with the length of its reply and never
// raises for a failed request: the result byte carries the emulator error
// code (1 done, 0 not yet answered).
//
// This header needs only base/: every back-end includes it.
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/bytes.h"

namespace ksx {

// --- layout -----------------------------------------------------------------

// Offsets of the header fields.
namespace link_field {
inline constexpr size_t option_bytes = 0;        // 6 bytes: probe option bytes (simulator and some probes)
inline constexpr size_t option_bytes_count = 6;
inline constexpr size_t slot_byte = 6;           // u8: ring slot index and the link_slot_* bits
inline constexpr size_t header_length = 7;       // u8: parameter bytes (controller probes) or module address byte
inline constexpr size_t request_code = 8;        // u8: the operation (link_code)
inline constexpr size_t request_option = 9;      // u8: request-specific; low byte of a probe mode code
inline constexpr size_t core_select = 10;        // u8: request-specific; the core or thread on CPU requests
inline constexpr size_t core_number = 11;        // u8: the core of the multicore cable this instance serves
inline constexpr size_t result_code = 12;        // u8: 0 unanswered, 1 done, else an emulator error code
inline constexpr size_t detail_byte = 13;        // u8: error detail of some replies
inline constexpr size_t reply_data_length = 14;  // u16: variable reply data at `data` (step, go, mode replies)
inline constexpr size_t param1 = 16;             // u32: address, register number or first operand
inline constexpr size_t param2 = 20;             // u32: access class word or second operand
inline constexpr size_t param3 = 24;             // u32: length in bytes; in a memory reply the bytes delivered
inline constexpr size_t param4 = 28;             // u32: access width or fourth operand
inline constexpr size_t param5 = 32;             // u32: fifth operand (0 on memory requests)
inline constexpr size_t further_params = 36;     // 92 bytes: request-specific
inline constexpr size_t reserved_128 = 128;      // u32: zero on the wire
inline constexpr size_t completion_user_word = 132;  // u32: zero on the wire (the ring keeps the word aside)
inline constexpr size_t completion_callback = 136;   // u32: zero on the wire (the ring keeps the callback aside)
inline constexpr size_t reserved_140 = 140;      // u32: zero on the wire
inline constexpr size_t data = 144;              // the data area: request data out, reply data in
// Replies of monitor back-ends with results 6 and 26: the diagnostic items
// inside the data area.
inline constexpr size_t diag_length = 160;       // u16
inline constexpr size_t diag_items = 162;        // two-byte items (kind, value)

// Memory requests (codes 10 and 11) by their meaning.
inline constexpr size_t address = param1;
inline constexpr size_t access_class = param2;
inline constexpr size_t space = param2 + 2;      // u8: the class word's space selector (bits 16-19) in the low four bits
inline constexpr size_t length = param3;
inline constexpr size_t width = param4;          // the low byte: access width (1, 2, 3, 4 or 8)
}  // namespace link_field

inline constexpr size_t link_request_header_size = link_field::data;  // 144
inline constexpr size_t link_request_data_size = 16400;
inline constexpr size_t link_request_size = link_field::data + link_request_data_size;  // 16,544

struct link_request {
    uint8_t bytes[link_request_size];
};

// Bits of `slot_byte`. The slot index is 0..5, so it fits below the
// lock bit.
enum link_slot_bit : uint8_t {
    link_slot_index_mask = 0x0F,
    link_slot_keep_lock = 0x10,           // keep the probe interface lock after this request
    link_slot_debug_trace = 0x20,         // debug trace of this request (interface option DEB)
    link_slot_status_poll = 0x40,         // the record is being re-sent as a status poll
    link_slot_completion_pending = 0x80,  // the result is collected later
};

// --- request codes -------------------------------------------------------------

// The meaning of a code can depend on the addressee: the boot loader of the
// probe controller, a probe module, or the target CPU.
enum link_code : uint8_t {
    link_code_system_mode = 1,            // change the system mode (mode word in request_option, core_select)
    link_code_status = 2,                 // target status query; controller boot: load a firmware block
    link_code_state_poll = 3,             // probes without controller; core-dump controller read; device list
    link_code_boot_start = 5,             // start the loaded controller firmware
    link_code_boot_verify = 6,            // verify a firmware block
    link_code_vco = 7,                    // set or read the VCO frequency
    link_code_run_options = 8,            // BDM clock and run options
    link_code_read_memory = 10,
    link_code_write_memory = 11,
    link_code_monitor_status = 12,        // monitor back-ends; probe module: load a logic image block
    link_code_module_read = 13,           // memory of a probe module (module address parameter)
    link_code_module_write = 14,          // ... and, through the controller, analyser memory read
    link_code_analyser_write = 15,        // analyser memory write through the controller
    link_code_access_lock = 17,           // SYStem.LOCK
    link_code_trigger_bus_poll = 18,
    link_code_no_operation = 19,          // answered as done by the simulator and the local answerer
    link_code_emulator_query = 21,        // emulator line: flag-memory differences (option 4), queries, data
    link_code_emulator_command = 22,
    link_code_release_target = 23,        // release the target at RESet
    link_code_probe_identify = 24,
    link_code_memory_map_list = 25,
    link_code_read_vector_registers = 27,
    link_code_write_vector_registers = 28,
    link_code_read_stop_registers = 29,   // the register block saved at the stop
    link_code_read_registers = 30,
    link_code_write_register = 31,
    link_code_read_fpu_registers = 32,
    link_code_write_fpu_registers = 33,
    link_code_go_no_step_over = 34,       // go without stepping over a breakpoint; options 253-255: monitor request
    link_code_sample_pc = 38,             // sample the running target
    link_code_mode_state = 39,            // the state after a mode change
    link_code_single_step = 41,
    link_code_single_step_synch = 42,     // single step as SYnch master
    link_code_go = 44,
    link_code_break = 45,                 // stop the target
    link_code_backend_command = 52,       // text command (SYStem.GDICommand, MDICommand, DLLCommand)
    link_code_monitor_cycle = 54,         // monitor memory cycle ahead of a cached write
    link_code_data_channel = 55,          // debug data channel transfer; comparator set-up
    link_code_cable_config_read = 56,
    link_code_cable_config_write = 57,
    link_code_send_run_options = 58,
    link_code_go_synch = 60,              // go as SYnch master
    link_code_synch_status = 61,          // SYnch status exchange
    link_code_synch_status_2 = 62,
    link_code_internal_base = 63,         // read the internal-register base
    link_code_soft_breakpoints = 64,      // batched software breakpoints (verify, set, remove)
    link_code_onchip_debug = 66,          // JTAG shift through a trace module (param 1 = -2); on-chip images
    link_code_flag_memory = 70,           // read flag-memory bytes
    link_code_flag_write = 71,            // set or clear flag-memory bits
    link_code_controller_query = 81,
    link_code_range_counters = 85,        // PERF's range counter unit: load, start, read, stop
    link_code_statistic_counters = 86,    // the emulator's statistic counters and trigger level
    link_code_comparator_program = 93,    // comparator programming with value and mask
    link_code_raw_probe_message = 110,    // remote-control requests
    link_code_jtag_pins = 112,
    link_code_jtag_shift_cable = 119,
    link_code_multicore_config = 120,
    link_code_controller_read = 210,      // controller memory (boot loader)
    link_code_controller_write = 211,
    link_code_jtag_shift_module = 212,
    link_code_jtag_shift_module_2 = 213,
    link_code_loader_214 = 214,           // controller boot-loader operations 214 to 220
    link_code_loader_215 = 215,
    link_code_loader_216 = 216,
    link_code_loader_217 = 217,
    link_code_loader_218 = 218,
    link_code_loader_219 = 219,
    link_code_ring_restart = 220,
};

// Request 119, the JTAG player's port on the debug cable: the request
// option says what it does; parameter 1 is the port selector (-4),
// parameter 3 the count of the data bytes (the open's and close's three
// port words, the shift's cycle bytes).
inline constexpr int32_t jtag_port_cable = -4;
enum jtag_shift_option : uint8_t { jso_open = 1, jso_shift = 2, jso_shift_read = 3, jso_close = 4 };
// The probe's other JTAG ports: a trace module's (request 66 with parameter
// 1 = -2, option 16, or 17 with read-back) and the analyser preprocessor
// behind the trace module (-1); any other selector is a port of a module
// behind the probe controller. Those two and the controller's ports take
// request 212, or 213 with read-back, with parameter 1 the selector,
// parameter 2 the port value and parameter 3 the count of cycle bytes.
inline constexpr int32_t jtag_port_trace_module = -2;
inline constexpr int32_t jtag_port_preprocessor = -1;
enum jtag_module_option : uint8_t { jmo_shift = 16, jmo_shift_read = 17 };

// --- results -------------------------------------------------------------------

// Results every back-end uses; the rest are the emulator error codes
// (debug/emu_errors.h).
inline constexpr uint8_t link_result_pending = 0;
inline constexpr uint8_t link_result_done = 1;
inline constexpr uint8_t link_result_not_served = 255;  // unknown request, or one the back-end cannot take
// Results from this value up are fatal for the link.
inline constexpr uint8_t link_result_fatal_from = 128;

// --- lengths -------------------------------------------------------------------

// The length word of a send: low 16 bits the record bytes to send from offset
// 0 (16 for a bare request, 144 plus the data for a request with data), high
// 16 bits the largest reply accepted (0: no longer than the request).
struct request_length_word {
    uint32_t word = 0;
};

inline constexpr request_length_word request_length(uint32_t send, uint32_t accept = 0) {
    return {(send & 0xFFFFu) | (accept << 16)};
}
inline constexpr uint32_t request_send_length(request_length_word w) { return w.word & 0xFFFFu; }
inline constexpr uint32_t request_accept_length(request_length_word w) { return w.word >> 16; }
// The largest reply the sender takes: the accepted length, or the sent one
// when none is named.
inline constexpr uint32_t request_reply_limit(request_length_word w) {
    return request_accept_length(w) ? request_accept_length(w) : request_send_length(w);
}

// --- the back-end ----------------------------------------------------------------

// One target back-end: answers the record in place and returns the length
// of its reply. `backend` is the back-end's own state as it was installed
// (null for back-ends that keep none); the module address selects the probe
// module on probes without a controller.
using target_handler_fn = int (*)(void* backend, link_request& record, request_length_word length,
                                  uint32_t module_address);

// --- field access ------------------------------------------------------------------

inline uint8_t link_byte(const link_request& r, size_t at) { return r.bytes[at]; }
inline void link_set_byte(link_request& r, size_t at, uint8_t v) { r.bytes[at] = v; }
inline uint16_t link_u16(const link_request& r, size_t at) { return get_u16le(r.bytes + at); }
inline void link_set_u16(link_request& r, size_t at, uint16_t v) { put_u16le(r.bytes + at, v); }
inline uint32_t link_u32(const link_request& r, size_t at) { return get_u32le(r.bytes + at); }
inline void link_set_u32(link_request& r, size_t at, uint32_t v) { put_u32le(r.bytes + at, v); }

inline uint8_t link_slot_byte(const link_request& r) { return r.bytes[link_field::slot_byte]; }
inline uint8_t link_header_length(const link_request& r) { return r.bytes[link_field::header_length]; }
inline uint8_t link_request_code(const link_request& r) { return r.bytes[link_field::request_code]; }
inline uint8_t link_request_option(const link_request& r) { return r.bytes[link_field::request_option]; }
inline uint8_t link_core_select(const link_request& r) { return r.bytes[link_field::core_select]; }
inline uint8_t link_core_number(const link_request& r) { return r.bytes[link_field::core_number]; }
inline uint8_t link_result(const link_request& r) { return r.bytes[link_field::result_code]; }
inline uint8_t link_detail(const link_request& r) { return r.bytes[link_field::detail_byte]; }
inline uint16_t link_reply_data_length(const link_request& r) { return link_u16(r, link_field::reply_data_length); }
// Parameters 1 to 5.
inline uint32_t link_param(const link_request& r, int n) { return link_u32(r, link_field::param1 + 4 * size_t(n - 1)); }
inline void link_set_param(link_request& r, int n, uint32_t v) { link_set_u32(r, link_field::param1 + 4 * size_t(n - 1), v); }
// The 16-bit probe mode code of a mode request: request_option low,
// core_select high.
inline uint16_t link_mode_code(const link_request& r) {
    return uint16_t(r.bytes[link_field::request_option] | (r.bytes[link_field::core_select] << 8));
}
inline void link_set_mode_code(link_request& r, uint16_t mode) {
    r.bytes[link_field::request_option] = uint8_t(mode);
    r.bytes[link_field::core_select] = uint8_t(mode >> 8);
}

inline void link_set_slot_byte(link_request& r, uint8_t v) { r.bytes[link_field::slot_byte] = v; }
inline void link_set_header_length(link_request& r, uint8_t v) { r.bytes[link_field::header_length] = v; }
inline void link_set_request_code(link_request& r, uint8_t v) { r.bytes[link_field::request_code] = v; }
inline void link_set_request_option(link_request& r, uint8_t v) { r.bytes[link_field::request_option] = v; }
inline void link_set_core_select(link_request& r, uint8_t v) { r.bytes[link_field::core_select] = v; }
inline void link_set_core_number(link_request& r, uint8_t v) { r.bytes[link_field::core_number] = v; }
inline void link_set_result(link_request& r, uint8_t result) { r.bytes[link_field::result_code] = result; }
inline void link_set_detail(link_request& r, uint8_t v) { r.bytes[link_field::detail_byte] = v; }
inline void link_set_reply_data_length(link_request& r, uint16_t v) { link_set_u16(r, link_field::reply_data_length, v); }

// Memory requests.
inline uint32_t link_address(const link_request& r) { return link_u32(r, link_field::address); }
inline uint32_t link_access_class(const link_request& r) { return link_u32(r, link_field::access_class); }
inline int link_space(const link_request& r) { return r.bytes[link_field::space] & 0xF; }
inline uint32_t link_length(const link_request& r) { return link_u32(r, link_field::length); }
inline int link_width(const link_request& r) { return r.bytes[link_field::width]; }
inline uint8_t* link_data(link_request& r) { return r.bytes + link_field::data; }
inline const uint8_t* link_data(const link_request& r) { return r.bytes + link_field::data; }

// Sets the code and the memory-request fields of a new request and marks it
// unanswered; every other byte of the record is left as it is. `space` is
// the class word's space selector (1 SPR, 2 DCR ...).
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
