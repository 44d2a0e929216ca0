// Remote debugger requests: peers drive the debugger without the command
// language by class-0x74 requests of the remote channel. Each request
// carries a request code and a message id and gets one reply: the status
// (0 done, else an emulator error code) and its data; multi-byte values are
// least significant byte first.
//
// Served: the target state, the register file, the pc, memory reads and
// writes, a single step, go and break. The other codes of the request set
// (breakpoints, symbols, lines, trace, the raw probe channel, the data
// channels) answer "failed" (0xFF) until their units are here.
#pragma once
#include <cstdint>

namespace ksx {

struct debugger_state;

// Request codes.
enum remote_debug_code : uint8_t {
    rdc_state = 0x10,
    rdc_up = 0x11,
    rdc_notify = 0x12,
    rdc_cpu_identity = 0x13,
    rdc_read_registers = 0x20,
    rdc_write_registers = 0x21,
    rdc_read_pc = 0x22,
    rdc_read_memory = 0x30,
    rdc_write_memory = 0x31,
    rdc_step = 0x50,
    rdc_go = 0x51,
    rdc_break = 0x52,
};

// Offsets in a request of the common memory layout.
namespace remote_debug_field {
inline constexpr int code = 0;
inline constexpr int id = 1;
inline constexpr int address = 2;    // u32
inline constexpr int mem_class = 6;  // memory class code
inline constexpr int length = 8;     // u16
inline constexpr int data = 10;
inline constexpr int masks = 2;      // four u16 register masks
}  // namespace remote_debug_field

// Answers of the state request.
enum remote_target_state : uint8_t {
    rts_down = 0,
    rts_halted = 1,
    rts_stopped = 2,
    rts_running = 3,
};

inline constexpr uint8_t remote_status_failed = 0xFF;

// The access class of a memory class code (bit 0x40: run-time access).
uint32_t remote_memory_class(const debugger_state& d, uint8_t code);

// Serves one request (payload as it came) and sends its reply; 0.
int remote_debug_serve(debugger_state& d, const uint8_t* payload, int length);

// The class-0x74 handler of the debugger device.
int remote_debug_request(const uint8_t* payload, int length);

}  // namespace ksx
