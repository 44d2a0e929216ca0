// The DORVAK unit: a small logic analyser in the trace probe that stores the
// levels of 17 input lines (dk.00 to dk.15 and dk.CLK) as 9-byte records
// with a 48-bit time stamp, up to 1,048,576 records.
//
// This unit holds the method's state byte, its recording and trigger
// settings, the live source (kind 11) that reads the stored records
// through the probe requests 100 (read block), 101 (control, carrying the
// 257-byte configuration block) and 102 (status, current levels), the
// file source that LOAD fills, and the STOre lines of the group. The probe
// is reached through `dorvak_probe`; without one the unit is absent. On
// this machine the probe is the stand-in of dorvak_sim.h.
//
// Record numbering of the live source (n stored records): FIFO -n..-1,
// STACK 1..n.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/timing.h"
#include "debug/link_request.h"
#include "trace/trace_source.h"

namespace ksx {

enum dorvak_state_value : uint8_t {
    dks_off = 0,
    dks_arm = 1,
    dks_trigger = 2,
    dks_break = 3,
    dks_disable = 4,
    dks_absent = 5,  // no unit: the state commands do nothing
};

enum dorvak_control_code : uint8_t {
    dkc_off = 0,
    dkc_arm = 1,
    dkc_trigger = 2,
    dkc_break = 3,
    dkc_init = 4,
    dkc_configure = 32,
};

enum dorvak_request : uint8_t { dkr_read_block = 100, dkr_control = 101, dkr_status = 102 };
enum dorvak_status_subcode : uint8_t { dks_sub_status = 0, dks_sub_levels = 1 };
enum dorvak_buffer_mode : uint8_t { dkm_fifo = 0, dkm_stack = 1 };
enum dorvak_level : uint8_t { dkl_low = 0, dkl_high = 1, dkl_falling = 2, dkl_rising = 3, dkl_none = 5 };

// Byte lengths of the requests, header included.
inline constexpr uint32_t dorvak_status_request_length = 16;
inline constexpr uint32_t dorvak_status_answer_length = 160;
inline constexpr uint32_t dorvak_levels_answer_length = 148;
inline constexpr uint32_t dorvak_block_request_length = 32;
inline constexpr uint32_t dorvak_config_size = 257;
inline constexpr uint32_t dorvak_control_request_length = 144 + dorvak_config_size;
inline constexpr uint32_t dorvak_control_answer_length = 16;

inline constexpr uint32_t dorvak_capacity = 1'048'576;
inline constexpr uint32_t dorvak_block_records = 1024;
inline constexpr uint32_t dorvak_sample_size = 9;
inline constexpr uint32_t dorvak_block_answer_length = 144 + dorvak_block_records * dorvak_sample_size;
inline constexpr int dorvak_lines = 17;
inline constexpr int dorvak_tsync_max = 17;
inline constexpr int64_t dorvak_key_first = 0x30000;  // dk.00; dk.CLK is 0x30010
inline constexpr int64_t dorvak_no_key = -1;
inline constexpr uint8_t dorvak_record_class = 0x6F;
inline constexpr uint8_t dorvak_format_live = 0x0B;
inline constexpr uint8_t dorvak_format_levels = 0x4B;
inline constexpr uint8_t dorvak_format_file = 0x8B;
// Delay settings: DEFAULT, a time, or a percentage (0 to 1,000).
inline constexpr int32_t dorvak_delay_default = -2;
inline constexpr int32_t dorvak_delay_time = -1;
inline constexpr int32_t dorvak_percent_max = 1000;
inline constexpr int64_t dorvak_width_max = 5 * 12'800;  // 5 us
inline constexpr int64_t dorvak_period_units = 64;       // the sample period P (5 ns)
inline constexpr uint32_t dorvak_strip_width = 80;

// Status answer (request 102, sub-code 0), from the answer's data area.
inline constexpr size_t dorvak_status_bytes = 40;
struct dorvak_status_answer {
    uint8_t state = 0;
    uint32_t stored = 0;  // 24 bits
    bool full = false;
    uint8_t activity = 0;
    uint8_t usable = 0;
    uint32_t trigger_count = 0;
    int32_t delay_progress = 0, predelay_progress = 0;
};
dorvak_status_answer dorvak_parse_status(const uint8_t data[dorvak_status_bytes]);

// The probe: one request answered in place; the result byte (1 done).
struct dorvak_probe {
    void* context = nullptr;
    uint8_t (*request)(void* context, link_request& r, uint32_t send, uint32_t answer) = nullptr;
};

// What the unit needs of its neighbours; the defaults do nothing.
struct dorvak_services {
    void* context = nullptr;
    uint32_t (*ticks_ms)(void* context) = [](void*) -> uint32_t { return ksx::ticks_ms(); };
    void (*poll_link)(void* context) = [](void*) {};
    void (*notice)(void* context, const char* text) = [](void*, const char*) {};
    void (*error)(void* context, uint8_t result) = [](void*, uint8_t) {};
    // The channel tables changed which channels exist (present and usable).
    void (*channels_changed)(void* context) = [](void*) {};
    // Pending NAME changes applied (Arm and the state window).
    void (*apply_names)(void* context) = [](void*) {};
    // The counter unit stops before an Arm.
    void (*counter_stop)(void* context) = [](void*) {};
    // A channel key's name ("" when none).
    std::string (*channel_name)(void* context, int64_t key) = [](void*, int64_t) { return std::string(); };
    // The module bus taken for the counted channel: the release callback's
    // events arrive through dorvak_bus_release.
    void (*bus_take)(void* context, int width, const char* text) = [](void*, int, const char*) {};
};

struct dorvak_tsync_entry {
    int64_t key = 0;
    uint8_t level = dkl_low;
};

struct dorvak_settings {
    std::vector<dorvak_tsync_entry> tsync;
    bool ts_tsync = true, ts_bus_a = false, ts_program = false;
    bool tout_bus_a = false;
    int32_t pre_delay = dorvak_delay_default, delay = dorvak_delay_default;  // a percentage or a marker
    int64_t pre_delay_time = 0, delay_time = 0;
    int64_t width = 0;
    uint32_t count = 0;
    int64_t counted = dorvak_no_key;
};

// The file LOAD reads.
inline constexpr size_t dorvak_file_header_size = 80;
inline constexpr uint32_t dorvak_file_record_size = 11;
inline constexpr const char* dorvak_magic_text = "kestrel dorvak data";
inline constexpr size_t dorvak_file_max = size_t(1) << 30;

struct dorvak_file_source {
    bool loaded = false;
    std::vector<uint8_t> image;  // the whole (unpacked) file
    uint32_t record_size = 0;
    uint32_t count = 0;
    uint32_t size_cell = 0;
    int32_t first = 0, last = -1, reference = 0;
    trace_source source;
};

struct dorvak_state {
    uint8_t state = dks_absent;
    bool present = false;   // the diagnostic switch found the unit
    bool usable = false;    // the status answers let the channels be offered
    bool simulator = false; // the instruction-set simulator back-end
    uint8_t auto_arm = 1, auto_init = 0, auto_test = 0;
    uint8_t buffer_mode = dkm_fifo;
    uint32_t size = dorvak_capacity;
    uint32_t size_cell = dorvak_capacity;      // the views' copy of SIZE
    uint32_t capacity_cell = dorvak_capacity;
    int64_t period = 12'800;
    dorvak_settings trigger;
    // Derived by dorvak_apply_config.
    int counted_line = -1;
    std::string counted_text = " ";
    std::string selected_text, available_text, choice_text;
    bool bus_x16 = false;
    // Activity strip and the probe's progress values.
    std::string strip = std::string(dorvak_strip_width, ' ');
    uint8_t activity = 0;
    uint32_t strip_ms = 0;
    uint32_t trigger_progress = 0;
    int32_t delay_progress = 0, predelay_progress = 0;  // percentages of SIZE
    bool new_data = false;
    bool via_trace = false;
    bool panel_advanced = false;  // the state window shows its advanced part
    int32_t first = 0, last = -1, reference = 0;
    // Host cache: the records of the whole capacity and a loaded byte per
    // block of 1,024 records.
    std::vector<uint8_t> cache;
    std::vector<uint8_t> loaded;
    uint32_t block_loads = 0;
    trace_source live;
    dorvak_file_source file;
    trace_source* cells[5] = {};
    dorvak_probe probe;
    dorvak_services services;
    std::unique_ptr<link_request> request = std::make_unique<link_request>();
    // Every configuration block sent (the last one).
    std::vector<uint8_t> last_config;
};

// The sources set up on `d` (callbacks on d); settings to their defaults.
void dorvak_state_init(dorvak_state& d);

// --- states -------------------------------------------------------------------------

// The diagnostic switch: the unit becomes present and is reset.
void dorvak_enable(dorvak_state& d);
// A new hardware detection: the unit is absent again.
void dorvak_hardware_lost(dorvak_state& d);
void dorvak_reset_defaults(dorvak_state& d);
void dorvak_disable(dorvak_state& d);
void dorvak_off(dorvak_state& d);
void dorvak_arm(dorvak_state& d);
void dorvak_trigger(dorvak_state& d);
void dorvak_break(dorvak_state& d);
void dorvak_init(dorvak_state& d);
void dorvak_test(dorvak_state& d);
// Request 102/0: the answer's state byte (0 when the request failed; then
// count and full stay 0).
int dorvak_status(dorvak_state& d, uint32_t* count, bool* full);
// The current levels (states OFF and Break only): 1, else 0.
int dorvak_read_current_sample(dorvak_state& d, trace_record& out);

// The debugger's hooks.
void dorvak_before_go(dorvak_state& d);
void dorvak_after_go(dorvak_state& d);
void dorvak_after_stop(dorvak_state& d);
void dorvak_status_update(dorvak_state& d, uint8_t status);
void dorvak_poll_state(dorvak_state& d, bool views_updating);
void dorvak_view_hold(dorvak_state& d);
void dorvak_view_release(dorvak_state& d);

// The live source's callbacks.
int dorvak_state_callback(trace_source& s, int* argument);
int dorvak_read_record(trace_source& s, int32_t n, trace_record& out, uint32_t flags);
// One 9-byte probe record into a trace record (levels, flags, time).
void dorvak_fill_record(const uint8_t sample[dorvak_sample_size], trace_record& out);

// --- triggers and configuration ---------------------------------------------------------

// The 257-byte configuration block of the current settings.
std::vector<uint8_t> dorvak_config_block(const dorvak_state& d);
// Delay in records of a delay setting (DEFAULT, a time, a percentage).
uint32_t dorvak_delay_records(int32_t setting, int64_t time, uint32_t size, int64_t period);
void dorvak_apply_config(dorvak_state& d);
void dorvak_bus_release(dorvak_state& d, int event);
void dorvak_strip_update(dorvak_state& d);
void dorvak_strip_clear(dorvak_state& d);
// TSYNC: the last entry of a key counts, at most 17 entries; SIMPLE also
// resets the trigger timing and switches the trigger to TSYNC alone.
void dorvak_tsync_set(dorvak_state& d, const std::vector<dorvak_tsync_entry>& entries, bool simple);
// TSelect switches: 0 TSYNC, 1 BusA, 2 Program.
void dorvak_tselect_set(dorvak_state& d, int which, bool on);
// Argument checks: a message key, or null.
const char* dorvak_delay_check(int64_t time);
const char* dorvak_width_check(int64_t time);
const char* dorvak_size_check(int64_t records);
// The TSYNC level of a channel key (5 for a word channel or one not in the
// list) and whether it is the counted channel.
uint8_t dorvak_channel_level(const dorvak_state& d, int64_t key, bool word);
bool dorvak_is_counted(const dorvak_state& d, int64_t key);
// The command texts the chart menus run.
std::string dorvak_count_command(const dorvak_state& d, int64_t key);
std::string dorvak_trigger_command(const dorvak_state& d, int64_t key, int level);
// The STOre lines (empty without the unit).
std::vector<std::string> dorvak_store_lines(const dorvak_state& d);
// A time in ten characters with its unit.
std::string dorvak_time_text(int64_t ticks);
// The text of a delay setting: "DEFAULT", a time, or "<n>%".
std::string dorvak_delay_text(int32_t setting, int64_t time);

// --- the file ---------------------------------------------------------------------------

void dorvak_file_unload(dorvak_file_source& f);
// Takes a recording from a file's bytes (packed and gzip containers are
// unpacked): null, or the message key of the fault.
const char* dorvak_file_take(dorvak_file_source& f, std::vector<uint8_t> bytes);
int dorvak_file_state(trace_source& s, int* argument);
int dorvak_file_read_record(trace_source& s, int32_t n, trace_record& out, uint32_t flags);
// The file's bytes for records first..last of a source.
std::vector<uint8_t> dorvak_file_build(trace_source& s, int32_t first, int32_t last);
void dorvak_file_magic(uint8_t out[32]);

}  // namespace ksx
