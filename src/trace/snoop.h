// The SNOOPer trace method: up to 16 target memory locations, or the
// program counter, sampled at a fixed rate while the target runs.
//
// No trace hardware is needed. On the host side the samples are taken by a
// main-loop poll hook (periods of 10 ms and more) or by a blocking busy loop
// on the microsecond counter (shorter periods), through the debugger's
// run-time memory access or its program-counter sampling. When the probe
// link buffers requests, the probe samples memory by itself (request 91
// sets it up, 92 asks its status, 90 fetches 128 samples at a time as
// run-length coded byte columns) and the host reads the samples lazily,
// 1,024 at a time.
//
// The samples form a trace source (kind 2) numbered as the buffer mode says
// (FIFO: -n..-1; STACK: 0..n-1; with a trigger the trigger sample is 0).
// State: OFF (0), Arm (1), break (2), trigger (3), DISable (4).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "debug/link_request.h"
#include "expr/expr_result.h"
#include "trace/trace_file_flow.h"
#include "trace/trace_source.h"

namespace ksx {

struct trace_store;

enum snoop_state_value : int8_t {
    sns_off = 0,
    sns_arm = 1,
    sns_break = 2,
    sns_trigger = 3,
    sns_disable = 4,
};

// snoop_control's codes besides a state: keep the state and send the whole
// setup; keep it and clear the recording.
enum snoop_control_code : int { snc_setup = -1, snc_clear = 5 };

enum snoop_source_mode : uint8_t { snm_memory = 0, snm_dcc = 1, snm_bmctr = 2, snm_pc = 3, snm_pc_mmu = 6 };
enum snoop_buffer_mode : uint8_t { snb_fifo = 0, snb_stack = 1 };
enum snoop_trigger_output : uint8_t { sto_trace = 0, sto_program = 1, sto_pulse = 2, sto_busa = 3 };

// The host-side sampler's status (also the state it reports).
enum snoop_sampler_status : int {
    sss_stopped = 0,
    sss_sampling = 1,
    sss_delay_done = 2,
    sss_triggered = 3,
    sss_nothing = 4,
};

enum snoop_timer : int { stk_poll = 0, stk_poll_no_wait = 1, stk_busy = 2 };

// Probe request codes.
enum snoop_request : uint8_t { snr_read_block = 90, snr_control = 91, snr_status = 92 };

inline constexpr int snoop_items_max = 16;
inline constexpr uint32_t snoop_size_max = 262'144;
inline constexpr uint32_t snoop_rate_max = 1'000'000;
inline constexpr uint32_t snoop_ring_slack = 1023;  // whole 1,024-sample blocks fit
inline constexpr uint32_t snoop_block_records = 128;
inline constexpr uint32_t snoop_load_records = 1024;
inline constexpr size_t snoop_probe_sample_size = 16;
inline constexpr size_t snoop_setup_size = 16;
inline constexpr size_t snoop_item_setup_size = 40;

struct snoop_item {
    address_value logical{};
    address_value translated{};
    address_value access{};
    uint32_t size = 1;
    uint8_t last_value[8] = {};
    uint8_t trigger_value[8] = {};
    uint8_t trigger_mask[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    uint8_t trigger_enable = 0;
    uint64_t unchanged_time = 0;  // 0: none
};

// One record of the ring.
struct snoop_sample {
    int64_t time = 0;
    uint8_t data[12] = {};
    uint8_t item = 0;
};

// The target and the probe as the SNOOPer sees them. The defaults answer
// "no target": nothing can be read and the link does not buffer.
struct snoop_target_services {
    void* context = nullptr;
    bool (*running)(void* context) = nullptr;
    bool (*little_endian)(void* context) = nullptr;
    // 1 when the bytes were read.
    int (*read_memory)(void* context, const address_value& a, bool running, uint8_t* out, uint32_t length) = nullptr;
    // 1 with the program counter of the running target.
    int (*sample_pc)(void* context, bool with_mmu, uint32_t* pc, uint32_t* pc_class) = nullptr;
    // The translated address and the address the probe reads while the
    // target runs.
    void (*runtime_address)(void* context, const address_value& in, address_value* translated,
                            address_value* access) = nullptr;
    uint32_t (*ticks_ms)(void* context) = nullptr;
    uint32_t (*time_us)(void* context) = nullptr;
    int64_t (*time_scaled)(void* context) = nullptr;  // the common time base
    uint32_t (*screen_update_interval)(void* context) = nullptr;
    // The main loop's poll hook on or off; its wait suppressed this pass.
    void (*poll_hook)(void* context, bool on) = nullptr;
    void (*no_wait)(void* context) = nullptr;
    // What a trigger does besides being recorded (PROGRAM, PULSE, BUSA).
    void (*trigger_action)(void* context, int output) = nullptr;
    // The breakpoint marks of an address range for the status byte (0 when
    // marking is off).
    uint8_t (*bp_marks)(void* context, uint32_t address, uint32_t width) = nullptr;
    // Probe-side sampling: the link buffers requests, and one request sent
    // (the bytes to send, the reply accepted) -> the result byte.
    bool (*buffered_link)(void* context) = nullptr;
    uint8_t (*request)(void* context, link_request& r, uint32_t send, uint32_t reply) = nullptr;
    // An emulator error of an unsuccessful request, shown without ending
    // the command.
    void (*error)(void* context, uint8_t result) = nullptr;
    void (*notice)(void* context, const char* text) = nullptr;
    // The SELect dialog, its field holding the text (SELect /DIALOG).
    void (*select_dialog)(void* context, const char* text) = nullptr;
};
snoop_target_services snoop_no_target();

// The file source of a SNOOPer, ART, FDX or LOGGER recording.
struct method_file_source {
    trace_source source;
    std::vector<uint8_t> image;  // the unpacked file
    bool loaded = false;
    uint32_t record_size = 0;
    uint32_t count = 0;
    int32_t first = 0, last = -1, reference = 0;
    // The source decodes a file's flow section into its records (the
    // LOGGER's); the parts of such a file and its flow entries.
    bool reads_flow = false;
    trace_file_layout layout;
    trace_flow_reader flow;
};

struct snoop_method {
    int8_t state = sns_disable;
    uint8_t source_mode = snm_memory;
    uint8_t buffer_mode = snb_fifo;
    uint8_t changes = 0;
    uint8_t slave = 1;
    uint8_t auto_arm = 1, auto_init = 0, auto_test = 0;
    uint32_t size = 0;
    uint32_t rate = 1;
    uint32_t period_ms = 1000, period_us = 1'000'000;
    int64_t period_time = 12'800'000'000;
    uint8_t trigger_output = sto_trace;
    uint32_t trigger_delay = 0;
    bool has_selection = false, has_tvalue = false;
    std::string selection, tvalue;
    snoop_item items[snoop_items_max];
    int item_count = 0;
    // The ring (size + slack records) and a loaded flag per 128 records.
    std::vector<snoop_sample> ring;
    std::vector<uint8_t> loaded;
    uint32_t write_position = 0;
    bool wrapped = false;
    int32_t trigger_position = -1;
    uint32_t remaining_delay = 0;
    uint32_t next_due = 0, last_sample = 0;
    uint32_t largest_interval = 0;  // ms, or us with the busy loop
    int64_t largest_interval_time = 0;
    int status = sss_nothing;
    int timer_kind = stk_poll;
    bool hook_installed = false;
    bool probe_side = false;
    bool changed = false;
    int32_t trigger_offset = -1;  // of the last status
    int32_t first = 0, last = -1, reference = 0;
    bool via_trace = false;
    trace_source live;
    trace_source* cells[5] = {};
    snoop_target_services target = snoop_no_target();
};

void snoop_method_init(trace_store& t);
void snoop_select_sources(trace_store& t);
void snoop_control(trace_store& t, int code);
void snoop_stop(trace_store& t);
void snoop_clear(trace_store& t);
void snoop_arm(trace_store& t);
void snoop_test(trace_store& t);
void snoop_reset_defaults(trace_store& t);
// The rate and the periods derived from it.
void snoop_set_rate(snoop_method& m, uint32_t rate);
// A new ring of `size` records (the old one dropped).
void snoop_set_size(snoop_method& m, uint32_t size);
// One sampling step of every item.
void snoop_sample_all(trace_store& t);
// The main loop's poll hook: one sampling step when one is due.
void snoop_poll_hook(trace_store& t);
// Host milliseconds until the next sampling step is due (0 when it is due
// now), -1 while the host samples nothing: how long a target that runs
// only inside the state polls (the simulator) may run before the step.
int32_t snoop_next_look_ms(trace_store& t);
// The state code; the stored count (probe-side: none when the request
// failed, *count then stays as it was).
int snoop_fetch_status(trace_store& t, uint32_t* count);
int snoop_state_callback(trace_source& s, int* argument);
int snoop_read_record(trace_source& s, int32_t n, trace_record& out, uint32_t flags);

// The debugger's run hooks.
void snoop_before_go(trace_store& t);
void snoop_after_go(trace_store& t);
void snoop_after_stop(trace_store& t);
void snoop_poll_state(trace_store& t, bool views_updating);
void snoop_view_hold(trace_store& t);
void snoop_view_release(trace_store& t);

// --- probe requests ----------------------------------------------------------------------

// The data area of request 91 with code -1 (16 bytes, then 40 per item).
std::vector<uint8_t> snoop_setup_data(const snoop_method& m);
struct snoop_probe_status {
    uint32_t count = 0;
    uint8_t state = 0;
    int32_t trigger_offset = -1;
    int64_t largest_interval = 0;
};
// The answer of request 92 (at least 24 bytes of data area).
snoop_probe_status snoop_parse_status(const uint8_t* data);
inline constexpr size_t snoop_status_answer_size = 24;
// Decodes the answer of request 90: 16 run-length coded columns of 128
// bytes each into `matrix` (column c, byte k at c * 128 + k). False when
// the answer ends before every column is complete or a run overflows its
// column.
bool snoop_decode_columns(const uint8_t* in, size_t length, uint8_t matrix[16 * snoop_block_records]);
// The matrix as ring records (data bytes 0-7, time from bytes 8-14, item
// from byte 15).
void snoop_unpack_block(const uint8_t matrix[16 * snoop_block_records], snoop_sample out[snoop_block_records]);
// The column coding the probe uses (what the decoder reads back).
std::vector<uint8_t> snoop_encode_columns(const uint8_t matrix[16 * snoop_block_records]);

// STOre lines.
std::vector<std::string> snoop_store_lines(const snoop_method& m);

// The TDelay argument as a percentage of SIZE: false when the word does not
// end in '%'; "##cbf_serror" for a character other than a digit.
bool snoop_tdelay_percent(const char* text, uint32_t size, uint32_t* out);

}  // namespace ksx
