// Remote debugger requests: peers drive the debugger without the command
// language by class-0x74 requests of the remote channel. Each request
// carries a request code and a message id and gets one reply: the status
// (0 done, else an emulator error code) and its data; multi-byte values are
// least significant byte first.
//
// Served: the target state, Up, the run-state notice switch (the mask of
// the channels that asked is kept; the notices themselves are not sent
// yet), the CPU identity, the last Eval value, the message line, the
// register file, the pc, memory reads and writes (plain and pipelined),
// breakpoint query, set, delete and list, step, go, break, the debug mode
// and stepping in it, source lines by address, symbol addresses, the CPU
// name of the last status reply and the raw probe channel. The
// mapped-range search, the trace requests and the data channels answer
// "failed" (0xFF) until their units are here; codes outside the set answer
// done with no data.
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
    rdc_last_value = 0x14,
    rdc_message_line = 0x15,
    rdc_mapped_range = 0x16,
    rdc_read_registers = 0x20,
    rdc_write_registers = 0x21,
    rdc_read_pc = 0x22,
    rdc_read_memory = 0x30,
    rdc_write_memory = 0x31,
    rdc_write_pipelined = 0x32,
    rdc_bp_query = 0x40,
    rdc_bp_set = 0x41,
    rdc_bp_delete = 0x42,
    rdc_step = 0x50,
    rdc_go = 0x51,
    rdc_break = 0x52,
    rdc_debug_mode = 0x53,
    rdc_step_in_mode = 0x54,
    rdc_line_at = 0x60,
    rdc_line_at_pc = 0x61,
    rdc_symbol_address = 0x62,
    rdc_probe_cpu_name = 0x63,
    rdc_bp_list = 0x64,
    rdc_trace_state = 0x80,
    rdc_trace_record = 0x81,
    rdc_trace_source_state = 0x82,
    rdc_trace_records = 0x83,
    rdc_reserved_90 = 0x90,
    rdc_reserved_91 = 0x91,
    rdc_raw_probe = 0x92,
    rdc_raw_probe_locked = 0x93,
    rdc_channel_find = 0xA0,
    rdc_channel_open = 0xA1,
    rdc_channel_receive = 0xA2,
    rdc_channel_receive_2 = 0xA3,
    rdc_channel_send = 0xA4,
    rdc_channel_send_flush = 0xA5,
    rdc_channel_close = 0xA6,
};

// Offsets in a request of the common memory layout.
namespace remote_debug_field {
inline constexpr int code = 0;
inline constexpr int id = 1;
inline constexpr int address = 2;    // u32
inline constexpr int mem_class = 6;  // memory class code
inline constexpr int bp_types = 7;   // breakpoint type bits 0-7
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
// Breakpoint set and delete: the set left invalid.
inline constexpr uint8_t remote_status_bp_invalid = 1;
// Entries of the breakpoint list reply, and its end mark.
inline constexpr int remote_bp_list_max = 77;
inline constexpr int remote_bp_list_entry = 13;
// Remote channels whose peers may ask for run-state notices.
inline constexpr int remote_channels = 8;

// What the requests keep between messages: the channels that want notices
// and the pipelined write's outcome.
struct remote_debug_state {
    uint8_t notify_mask = 0;
    bool write_pending = false;
    uint8_t write_result = 0;
};
remote_debug_state& remote_debug();
void remote_debug_reset();

// The access class of a memory class code (bit 0x40: run-time access).
uint32_t remote_memory_class(const debugger_state& d, uint8_t code);

// Serves one request (payload as it came) and sends its reply; 0.
int remote_debug_serve(debugger_state& d, const uint8_t* payload, int length);

// The class-0x74 handler of the debugger device.
int remote_debug_request(const uint8_t* payload, int length);

}  // namespace ksx
