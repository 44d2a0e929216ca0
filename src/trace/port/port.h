// The PORT analyzer: a state and timing analyser of the probe that samples
// up to 32 port lines (16 at 100 MHz, two samples per stored record), stores
// the samples with 56-bit time stamps and triggers on line patterns, an
// asynchronous serial pattern or the trigger buses.
//
// This unit holds the method's state and recording settings, the live
// source (kind 1) that reads the stored samples through the probe (or the
// simulator's port model), the probe's status answer, the channel-position
// table and the configuration record that carries the selection and the
// triggers to the probe. The probe is reached through `port_services`; the
// defaults answer "no port analyser".
//
// Record numbering: with a trigger the trigger record is 0; without one
// FIFO records end at -1, STACK records start at 1.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "trace/trace_source.h"

namespace ksx {

enum port_state_value : int8_t {
    pst_slave = 0,
    pst_off = 1,
    pst_arm = 2,
    pst_trigger = 3,
    pst_break = 4,
    pst_absent = 16,  // no port analyser (until the reset finds one)
};

enum port_control_code : int {
    pcc_slave = 0,
    pcc_off = 1,
    pcc_arm = 2,
    pcc_trigger = 3,
    pcc_break = 4,
    pcc_init = 5,
    pcc_configure = 255,
};

enum port_request : uint8_t { prq_read_block = 100, prq_control = 101, prq_status = 102 };
enum port_rate_mode : uint8_t { prm_fix = 0, prm_transient = 1, prm_mux = 2 };
enum port_buffer_mode : uint8_t { pbm_fifo = 0, pbm_stack = 1 };
enum port_enable_mode : uint8_t { pen_always = 0, pen_running = 1 };
enum port_level : uint8_t { plv_low = 0, plv_high = 1, plv_falling = 2, plv_rising = 3, plv_none = 5 };
enum port_async_mode : uint8_t {
    pam_data = 0,
    pam_clock = 1,
    pam_sync = 2,
    pam_longer = 3,
    pam_shorter = 4,
    pam_glitch_plus = 5,
    pam_glitch_minus = 6,
    pam_glitch = 7,
};

// The rates the probe samples at (samples per second).
inline constexpr uint32_t port_rates[8] = {50'000'000, 25'000'000, 10'000'000, 5'000'000,
                                           2'500'000,  1'000'000,  500'000,    250'000};
inline constexpr uint32_t port_capacity_default = 65'536;
inline constexpr size_t port_sample_size = 16;
inline constexpr uint32_t port_block_records = 1024;
inline constexpr uint32_t port_request_records = 128;
inline constexpr uint32_t port_cache_slack = 127;
inline constexpr int64_t port_fast_step = 128;  // 10 ns between the two samples of a 100 MHz record
inline constexpr uint8_t port_record_class = 0x6F;
inline constexpr uint8_t port_format_fast = 0x10;
inline constexpr uint8_t port_format_mux = 0x20;
inline constexpr size_t port_status_size = 48;
inline constexpr size_t port_config_size = 216;
inline constexpr int port_channel_keys = 1056;
inline constexpr int port_async_key = 0x10001;
inline constexpr int port_no_key = -1;
inline constexpr int port_select_max = 32;
inline constexpr int port_tsync_max = 64;
// Delay settings: DEFAULT, or a time (else the value is a percentage).
inline constexpr int32_t port_delay_default = -2;
inline constexpr int32_t port_delay_time = -1;
inline constexpr int64_t port_width_max = 64'000;  // 5 us

// The probe's status answer (request 102).
struct port_status_answer {
    uint32_t count = 0;
    bool count_is_size = false;  // byte 4 set: the ring is full, the count is SIZE
    uint8_t state = 0;
    uint8_t activity = 0, strip_activity = 0;
    uint64_t levels = 0;
    uint64_t changes = 0;
    uint32_t counters[2] = {};
    int64_t time = 0;
    uint32_t after_trigger = 0;
    uint32_t mux_word = 0;
};
port_status_answer port_parse_status(const uint8_t data[port_status_size]);

// The probe (or the simulator's port model) as the method sees it.
struct port_services {
    void* context = nullptr;
    // Request 102: false when it failed.
    bool (*status)(void* context, uint8_t answer[port_status_size]) = nullptr;
    // Request 101 with `length` bytes from byte 16 on (17 or 216 in all);
    // the answer replaces them. False when it failed.
    bool (*control)(void* context, uint8_t* data, size_t length) = nullptr;
    // Sample `index` (0 the newest) into out; false when it cannot be read.
    bool (*read_sample)(void* context, uint32_t index, uint8_t out[port_sample_size]) = nullptr;
    // True when read_sample stands in for the probe's block reads without
    // the host cache (the simulator's port model).
    bool direct_samples = false;
    void (*notice)(void* context, const char* text) = nullptr;
    // The probe's output lines driven (SET): one level (0 low, 1 high) per
    // channel key; false when they cannot be driven.
    bool (*set_lines)(void* context, const int* keys, const uint8_t* levels, int count) = nullptr;
    // The module bus for the counted channel (its text as the bus's
    // label), and its release; port_bus_taken_away when another takes it.
    void (*take_bus)(void* context, const char* text) = nullptr;
    void (*release_bus)(void* context) = nullptr;
};

struct port_tsync_entry {
    int key = 0;
    uint8_t level = plv_low;
};

// What one channel key needs of the channel tables.
struct port_channel_info {
    bool defined = false;
    bool word = false;       // a word channel (no TSYNC level)
    uint8_t width_code = 0;  // 3: its bit is cleared in the width masks
};
using port_channel_lookup = port_channel_info (*)(void* context, int key);

struct port_trigger_settings {
    std::vector<int> selection;  // derived keys (32 and above), in order
    int counted = port_no_key;
    std::vector<port_tsync_entry> tsync;
    bool tsync_enable = true, async_enable = false;
    // Inputs BusA-D, Trigger, Break; outputs Trigger, BusA-D.
    bool in_bus[4] = {}, in_trigger = false, in_break = false;
    bool out_trigger = false, out_bus[4] = {};
    uint8_t async_mode = pam_data;
    int64_t async_time = 0;
    uint8_t async_data = 0, async_data_mask = 0xFF;
    uint8_t async_clock = 0, async_clock_mask = 0xFF;
    bool data_pol_minus = false, clock_pol_minus = true;
    int32_t pre_delay = port_delay_default, delay = port_delay_default;  // a percentage or a marker
    int64_t pre_delay_time = 0, delay_time = 0;
    int64_t width = 0;
    uint32_t count = 0;
};

// A loaded PORT recording (port_file.h).
struct port_file_source {
    trace_source source;
    std::vector<uint8_t> image;  // the unpacked file
    bool loaded = false;
    uint32_t record_size = 0;
    uint32_t count = 0;  // stored records
    int32_t first = 0, last = -1, reference = 0;
    uint8_t format = 1;  // the records' format code (100 MHz, Mux)
    // The file's channel positions, as port_method::positions.
    int32_t positions[port_channel_keys] = {};
};

struct port_method {
    int8_t state = pst_absent;
    uint8_t auto_arm = 1, auto_test = 0;
    uint8_t buffer_mode = pbm_fifo;
    uint8_t fast = 0, latch = 0;  // 100MHZ, LATCH
    uint8_t enable = pen_always;
    uint8_t rate_mode = prm_transient;
    uint32_t rate = 50'000'000;
    uint32_t capacity = port_capacity_default;
    uint32_t size = port_capacity_default - 1;
    uint32_t size_cell = 0;  // SIZE as the views see it (twice in 100 MHz mode)
    uint32_t capacity_cell = 0;
    bool present = false;    // the probe has a port analyser
    bool simulator = false;
    bool changed = false;
    uint32_t changes = 0;    // every state change and new recording
    uint32_t after_trigger = 0;
    uint32_t last_poll_ms = 0;
    bool mux_completion = true;  // off while saving
    int32_t first = 0, last = -1, reference = 0;
    int32_t cursor_valid_count = 0;
    uint8_t activity = 0, strip_activity = 0;
    uint64_t line_changes = 0;
    std::string strip = std::string(80, ' ');
    // Host cache of samples and one loaded byte per 128 samples.
    std::vector<uint8_t> cache;
    std::vector<uint8_t> loaded;
    port_trigger_settings trigger;
    bool owns_bus = false;  // the counted channel holds the module bus
    // Positions of the channel keys in a record (see port_apply_positions);
    // the Mux list and count.
    int32_t positions[port_channel_keys] = {};
    int mux_list[port_select_max] = {};
    int mux_count = 0;
    trace_source live;
    port_file_source file;
    trace_source* cells[5] = {};  // the method's trace-source cells
    port_services services;
    port_channel_lookup lookup = nullptr;
    void* lookup_context = nullptr;
};

// The method's source set up on `m` (kind 1, the callbacks on m).
void port_method_init(port_method& m);
// The sample period of a rate, as a time.
inline int64_t port_sample_period(uint32_t rate) { return rate ? trace_ticks_per_second / rate : 0; }
// A rate from a number or from a time (the period): 0 when it is none of
// the eight rates.
uint32_t port_rate_from_number(int64_t rate);
uint32_t port_rate_from_time(int64_t period);
// SIZE's limits: a message key, or null when `records` fits.
const char* port_size_check(const port_method& m, int64_t records);
// The live numbering from the stored count n and the records stored after
// the trigger t.
void port_number_records(port_method& m, uint32_t n, uint32_t t);

// The state steps; each sends its control code and marks the trace changed.
void port_set_state(port_method& m, int8_t state, int code);
void port_off(port_method& m);
void port_arm(port_method& m);
void port_init(port_method& m);
void port_test(port_method& m);
void port_slave(port_method& m);
// The global reset (and RESet): the defaults, then, with a port analyser,
// SLAVE and the configuration applied.
void port_reset_defaults(port_method& m);
// A status request: the state byte of the answer (0 when it failed; the
// count then stays unset).
int port_status(port_method& m, uint32_t* count, port_status_answer* answer = nullptr);

// The live source's callbacks.
int port_state_callback(trace_source& s, int* argument);
int port_read_record(trace_source& s, int32_t n, trace_record& out, uint32_t flags);
// A stored sample as a record; `odd` takes the older half of a 100 MHz
// sample.
void port_fill_record(const uint8_t sample[port_sample_size], bool odd, uint8_t format, trace_record& out);
// The record bytes the Port channels read: the bit of channel key k
// (0-511) lies in byte 64 + k / 8 (keys from 256 on in byte 32 + (k - 256)
// / 8), bit k mod 8. Every recorded channel's bit is copied there from its
// position in the data words, so lines and selected channels list alike in
// live and loaded records; channels not recorded read 0.
bool port_key_byte(int key, unsigned* byte, uint8_t* mask);
void port_place_channels(const int32_t* positions, trace_record& out);
int port_position_bit(int32_t position);
// Mux completion: the group of the sample at index d (samples through
// `read`, false past the recording) copied into the record's data words 1-8.
using port_sample_reader = bool (*)(void* context, uint32_t index, uint8_t out[port_sample_size]);
void port_mux_complete(port_sample_reader read, void* context, uint32_t d, trace_record& out);

// The debugger's hooks.
void port_before_go(port_method& m);
void port_after_stop(port_method& m);
void port_status_update(port_method& m, uint8_t status);
void port_poll_state(port_method& m, bool views_updating, bool names_pending, uint32_t now_ms);
// Whether the poll has work: not without a port analyser, nor on a slave.
inline bool port_polling(const port_method& m) { return m.state != pst_slave && m.state != pst_absent; }
void port_view_hold(port_method& m);
void port_view_release(port_method& m);
// The current line levels as a record (false in Mux mode or when the
// status request fails).
bool port_current_sample(port_method& m, trace_record& out);

// --- channels, triggers and configuration -------------------------------------------

// Rebuilds the positions, the Mux list and the Mux count, drops TSYNC
// entries whose channel is not recorded and a counted channel that is not.
void port_apply_positions(port_method& m);
// The configuration record (216 bytes, control code 255 at byte 16).
std::vector<uint8_t> port_config_record(const port_method& m, port_channel_lookup lookup, void* context);
// port_apply_positions, then the configuration sent (not in state 16; on
// the simulator only the SIZE cell is updated). The probe's adjusted values
// are taken from a successful answer.
void port_apply_config(port_method& m, port_channel_lookup lookup, void* context);
// The module bus went to another owner: no counted channel any more.
void port_bus_taken_away(port_method& m);
// The marker written after a derived channel's name.
std::string port_mux_marker(int key);
// Adds derived keys to the selection; false when it is full.
bool port_select_add(port_method& m, int key);
// SELect: duplicates and lines dropped; false when more than 32 keys.
bool port_select_set(port_method& m, const std::vector<int>& keys);
// TSYNC: the last entry of a key counts; derived keys are selected. False
// when no Mux slot is free.
bool port_tsync_set(port_method& m, const std::vector<port_tsync_entry>& entries, bool simple);
// The recorded state of a key: 2 a line, 1 a positioned derived channel.
int port_key_recorded(const port_method& m, int key);
uint8_t port_key_tsync_level(const port_method& m, int key, bool word);
// The STOre lines of the PORT group (empty without a port analyser);
// `name` gives a channel key's name.
using port_channel_name = std::string (*)(void* context, int key);
std::vector<std::string> port_store_lines(const port_method& m, port_channel_name name, void* context);
// TDelay/TPreDelay argument words: "DEFAULT", "<n>%", or a time; a message
// key or null.
const char* port_delay_check(int64_t time);
const char* port_width_check(int64_t time);

}  // namespace ksx
