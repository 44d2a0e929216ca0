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
// Data channels: the transfer failed or was not taken; no such channel.
inline constexpr uint8_t remote_status_channel_failed = 1;
inline constexpr uint8_t remote_status_no_channel = 6;
// Status bytes of a trace record: no trace (or not readable), outside the
// recording, the read failed.
inline constexpr uint8_t remote_trace_none = 0xFF;
inline constexpr uint8_t remote_trace_outside = 0xFE;
inline constexpr uint8_t remote_trace_failed = 0xFD;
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
// A trace record as the trace requests hand it out: its single bytes
// (status, class, transfer, sub-kind, level, flags, width, byte offset),
// its words (address, data words 0 and 1, time stamp low and high, the
// status flag word, the address class, the byte-lane mask) and its
// further data words.
struct remote_trace_record {
    uint8_t bytes[8] = {};
    uint32_t words[8] = {};
    uint32_t data[16] = {};
};
enum remote_trace_word : int {
    rtw_address = 0,
    rtw_data0 = 1,
    rtw_data1 = 2,
    rtw_time_low = 3,
    rtw_time_high = 4,
    rtw_status_flags = 5,
    rtw_class = 6,
    rtw_lanes = 7,
};
// Trace sources of the requests: the current trace, the Dravonel probe's
// recording.
enum remote_trace_source : int { rts_current = 0, rts_dravonel = 1 };

// What the requests reach above the debugger: the memory map and the data
// channels between the target program and the host (a channel is named
// by its buffer's address). Unset members answer "nothing there".
struct remote_debug_services {
    // The first emulation-memory block at or after the address and the run
    // of blocks behind it that are mapped too: true with its first and
    // last address.
    bool (*next_mapped)(uint32_t address, uint32_t* start, uint32_t* end) = nullptr;
    // The channel over the named symbol's buffer; -1 none.
    int64_t (*channel_find)(const char* symbol) = nullptr;
    // Creates the channel ("READ" or "WRITE") unless it exists; -1 when
    // the symbol names no buffer or the channel goes the other way.
    int64_t (*channel_open)(const char* symbol, const char* mode) = nullptr;
    // The bytes taken (at most maximum), -1 on failure; with no_refill an
    // empty host buffer is not refilled from the target first.
    int (*channel_receive)(uint32_t channel, uint8_t* out, uint16_t format, uint32_t maximum, bool no_refill) = nullptr;
    // length taken, 0 not taken (channel full), -1 no such channel; without
    // no_retry a full channel is flushed to the target and tried once more.
    int (*channel_send)(uint32_t channel, const uint8_t* data, uint16_t format, uint32_t length, bool no_retry) = nullptr;
    // 0 when the channel's window was closed, 1 when it has none.
    int (*channel_close)(uint32_t channel) = nullptr;
    // The state of a trace source (asked for it first): false when there
    // is no such trace; else the analyser's state code and state word and
    // the first and last record number. `readable` is false when the
    // source cannot be read now.
    bool (*trace_state)(int source, uint8_t* code, uint32_t* word, int32_t* first, int32_t* last,
                        bool* readable) = nullptr;
    // One record (all its fields, or only the first ones): false when the
    // read failed.
    bool (*trace_read)(int source, int32_t number, bool all_fields, remote_trace_record* out) = nullptr;
};
remote_debug_services& remote_debug_hooks();

remote_debug_state& remote_debug();
void remote_debug_reset();

// Sends the run-state notice to every channel whose peer asked for it;
// the run control calls it when the target starts or stops.
void release_remote_channels();

// The access class of a memory class code (bit 0x40: run-time access).
uint32_t remote_memory_class(const debugger_state& d, uint8_t code);

// Serves one request (payload as it came) and sends its reply; 0.
int remote_debug_serve(debugger_state& d, const uint8_t* payload, int length);

// The class-0x74 handler of the debugger device.
int remote_debug_request(const uint8_t* payload, int length);

}  // namespace ksx
