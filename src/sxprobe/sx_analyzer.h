// The timing and state analyser of the Sornix probe: its settings record,
// the probe facts found at start-up, the values derived from the settings
// (channel maps, clock flags, multiplexer groups, trigger masks), the
// recording read back from the trace memory, and the operations that change
// its state and talk to the probe.
//
// Everything of one copy of the analyser lives in an `sx_copy`: the SX
// device has one; the debugger's PROBE method would hold a second with the
// same code, and the two hand the probe over through their use slots.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "sxprobe/sx_probe.h"

namespace ksx {

// Time units of the probe: 1/12,800,000,000 s.
inline constexpr int64_t sx_units_per_second = 12'800'000'000LL;
inline constexpr int64_t sx_units_per_us = 12'800;
// Record number that stands for "no record".
inline constexpr int32_t sx_no_record = int32_t(0xEFFFF000u);
// Channel numbers: 64 direct inputs (32 with the multiplexer), then up to
// 1,024 multiplexed ones; the four special counter sources.
inline constexpr int sx_channels_max = 1056;
inline constexpr int32_t sx_special_trigger = 0x10000;
inline constexpr int32_t sx_special_async = 0x10001;
inline constexpr int32_t sx_special_busa = 0x10002;
inline constexpr int32_t sx_special_clock = 0x10003;

enum sx_state : int8_t {
    sxs_off = 0,
    sxs_armed = 1,
    sxs_break = 2,
    sxs_triggered = 3,
    sxs_disabled = 4,
    sxs_no_probe = 5,
    sxs_file = 6,
    sxs_other_copy = 48,
};
enum : uint8_t { sx_rate_fix = 0, sx_rate_transient = 1, sx_rate_mux = 2 };
enum : uint8_t { sx_clock_50 = 0, sx_clock_100 = 1, sx_clock_200 = 2, sx_clock_400 = 3 };
enum : uint8_t { sx_memory_fifo = 0, sx_memory_stack = 1 };
enum : int32_t { sx_delay_default = -2, sx_delay_time = -1 };
enum : int32_t { sx_level_low = 0, sx_level_high = 1, sx_level_falling = 2, sx_level_rising = 3 };
enum : uint8_t { sx_edge_none = 0, sx_edge_rising = 1, sx_edge_falling = 2, sx_edge_both = 3 };

struct probe_identity {
    int32_t module_address = -1;
    bool program_logic_present = false;
    bool multiplexer_present = false;
    uint32_t trace_depth = 65536;
    bool load_image_at_start = true;
    bool selftest_deferred = false;
    bool selftest_mode = false;
};

struct sx_analyzer_settings {
    int8_t state = sxs_no_probe;
    uint8_t rate_mode = sx_rate_transient;
    int32_t sample_rate = 100'000'000;
    int64_t sample_period = 128;
    uint8_t clock_mode = sx_clock_100;
    uint8_t memory_mode = sx_memory_fifo;
    uint8_t channel_layout = 0x41;
    uint8_t auto_test = 0;
    uint8_t auto_arm = 0;
    uint8_t auto_init = 1;
    int32_t size = 65535;
    std::array<int32_t, 256> selected_channels{};
    int32_t cselect_channel = -1;
    std::string cselect_text = " ";
    int32_t counter_gate = 1;
    int32_t trigger_delay_mode = sx_delay_default;
    int64_t trigger_delay_time = 0;
    int32_t trigger_predelay_mode = sx_delay_default;
    int64_t trigger_predelay_time = 0;
    int64_t trigger_width = 0;
    int32_t trigger_count = 0;
    uint8_t tselect_tsync = 1, tselect_async = 0, tselect_busa = 0, tselect_pattern = 0, tselect_program = 0;
    std::array<uint8_t, 6> tout{1, 1, 1, 1, 0, 0};  // A..F: 0 OFF, 1 ON, 2 "-"
    uint8_t tout_busa = 0;
    std::array<uint8_t, 5> sync_clock_edge{};       // SCLK0..SCLK3, WORD
    uint8_t sync_word_value = 0, sync_word_mask = 0x0F;
    std::array<int32_t, 64> tsync_channel{};
    std::array<int32_t, 64> tsync_level{};
    uint8_t async_mode = 0;
    int64_t async_time = 0;
    uint32_t async_data_value = 0, async_data_mask = 0xFF;
    uint8_t async_data_pol = 0;
    uint32_t async_clock_value = 0, async_clock_mask = 0xFF;
    uint8_t async_clock_pol = 1;
};

// Values the apply step derives from the settings.
struct sx_derived {
    int channel_count = 64;
    uint8_t effective_rate_mode = sx_rate_transient;
    bool base50 = false, x2 = false, x4 = false;
    int shift = 0;
    int64_t base_period = 128;
    int mux_depth_log2 = 0, mux_group_width = 0, mux_factor = 0;
    int record_kind = 6;
    std::vector<int> groups_in_use;  // multiplexer groups, increasing
    int edge_channels = 0;           // placed edge (FALLING/RISING) channels
    std::array<uint8_t, 8> tsync_dont_care{}, tsync_level_mask{}, tsync_edge_mask{};
    int counter_slot = -1;           // slot handed to the update image; -1 none
    std::string available_list, selected_list, tsync_list, cselect_list;
};

// Channel map entry: byte 0 mask, byte 1 byte offset, byte 2 slot; -1 none.
using sx_channel_map = std::vector<int32_t>;
inline int32_t sx_map_entry(int mask, int offset, int slot) { return mask | (offset << 8) | (slot << 16); }

// A record of the trace memory as the probe delivers it after unpacking.
using sx_cache_record = std::array<uint8_t, 12>;

// One unpacked record handed to the views (152 bytes; MUX words follow
// the direct channel bytes).
// The 64-bit little-endian time stamp at a record's byte 136.
int64_t sx_record_time_at(const uint8_t* record);

struct sx_record {
    std::array<uint8_t, 152> bytes{};
    std::array<uint8_t, 8> changed{};  // the current sample's changed bits
    uint8_t* channels() { return bytes.data(); }
    int64_t time() const;
    void set_time(int64_t t);
    uint8_t& flags() { return bytes[144]; }
    uint8_t& format() { return bytes[145]; }
    uint8_t& kind() { return bytes[146]; }
};

struct sx_recording {
    std::vector<sx_cache_record> cache;
    std::vector<uint8_t> loaded;  // one flag per 128 records
    std::vector<int64_t> times;
    uint32_t fill_count = 0;
    uint32_t write_position = 0;
    uint32_t available = 0;
    uint32_t stop_count = 0;
    uint32_t record_count = 0;
    std::array<uint8_t, 3> byte_selection{};
    std::array<uint8_t, 8> constant_bytes{};
    std::array<uint8_t, 8> seen_mask{};
    std::array<uint8_t, 8> sample_changed{};
    std::array<uint8_t, 8> current_sample{};
    int32_t first = 0, last = -1, tracked = -1, reference = sx_no_record;
    int32_t trigger_index = -1;
    bool upload_needed = false;
    bool upload_in_progress = false;
    int32_t resume_index = -1;
    int64_t resume_time = 0;
    int64_t newest_time = 0;
    int64_t first_time = 0, last_time = 0, ref_time = 0, zero_time = 0;
    bool times_valid = false;
    int32_t change_counter = 0;
    // Measured by the probe (status reply).
    int32_t measured_count = -1;
    int32_t measured_delay = -1, measured_predelay = -1;
    std::array<uint8_t, 25> status_extra{};
};

enum sx_slot_kind : uint8_t { sx_slot_empty = 0, sx_slot_in_use = 1, sx_slot_release = 2 };

struct sx_copy {
    const char* prefix = "A.";
    bool device_copy = true;
    sx_bus bus;
    probe_identity id;
    sx_analyzer_settings set;
    sx_derived d;
    sx_recording rec;
    sx_channel_map live_map, display_map, file_map;
    bool tables_rebuild = true;
    bool state_sent = false;  // a state request went out since start
    int last_base50 = -1;
    std::vector<uint8_t> last_image;
    // Trigger-hit display: 8 rows of 10 characters, flags since the update.
    std::array<std::array<char, 10>, 8> hits{};
    uint8_t hit_flags = 0;
    uint32_t hits_updated_ms = 0;
    // Hand-over with the other copy.
    sx_copy* other = nullptr;
    sx_slot_kind use_slot = sx_slot_empty;
    void (*release)(sx_copy& c, int on) = nullptr;
    // Window refresh marks and the views' counters.
    uint32_t refresh_marks = 0;
    int busy = 0;
    int views_drawing = 0;
    uint8_t track_mark = 0;
    // POD level codes of the four channel groups.
    std::array<uint8_t, 4> pod_level{36, 36, 36, 36};
    // The probe firmware file (in the system directory).
    std::string firmware_file = "sornix.fw";
    std::string program_file;
    // The reset skips the probe detection (a model for a loaded recording).
    bool model_without_probe = false;
    // Hooks the device installs around the target's runs.
    bool hooks_installed = false;
    void (*counter_stop)(sx_copy& c) = nullptr;
    void (*apply_name_changes)(sx_copy& c) = nullptr;
    // Takes (or keeps) the probe's counter module for the selected channel.
    void (*counter_take)(sx_copy& c) = nullptr;
    // The multiplexed channels' live-map entries as the trigger-program
    // compiler reads them (s.N at index N), refreshed before each compile.
    std::vector<int32_t> timing_soc_table;
};

// --- settings (sx_settings.cpp) -----------------------------------------------
// Every field to its default; the channel maps allocated.
void sx_settings_defaults(sx_copy& c);
// Turns the settings into the derived values, the channel maps and the
// masks; sends the update unless there is no probe.
void sx_analyzer_apply(sx_copy& c);
// Rebuilds the display map after a read-out.
void sx_rebuild_display_map(sx_copy& c);
// The analyser reset: defaults, probe detection in the mode (0 RESET,
// 1 start-up, 2 SELFTEST), apply and INIT.
void sx_init_defaults(sx_copy& c, int mode);
// Clears the trigger-hit display.
void sx_clear_hits(sx_copy& c);
// The analyser's STOre lines (prefix "A."), one string per line.
std::vector<std::string> sx_store_lines(const sx_copy& c);
// Channel names: "x.<n>" for a direct input, "s.<n>" for a multiplexed one.
std::string sx_channel_name(const sx_copy& c, int32_t channel);
// A channel name (or TRIGGER/ASYNC/BUSA/CLOCK when `specials`) to its
// number; -1 when unknown.
int32_t sx_channel_number(const sx_copy& c, const std::string& name, bool specials);
// The position mark behind a channel name in the display lists.
std::string sx_channel_mark(int32_t channel);
// The capacity-bounded size limit in records (size << shift may not pass it).
int64_t sx_size_limit(const sx_copy& c);
// A time as the settings show it ("1.000us"), and a 4- or 8-bit pattern
// ("0y10X1").
std::string sx_time_text(int64_t t);
std::string sx_bit_pattern(uint32_t value, uint32_t mask, int bits);
// The state window's text lines.
std::vector<std::string> sx_state_lines(const sx_copy& c);

// --- hardware interface (sx_hw.cpp) ---------------------------------------------
std::vector<uint8_t> sx_analyzer_build_image(sx_copy& c);
// Packs an 8-byte channel mask for the mode.
std::array<uint8_t, 8> sx_mask_for_mode(const sx_copy& c, const std::array<uint8_t, 8>& m);
// Merges an 8-byte channel field of the status into record layout.
std::array<uint8_t, 8> sx_merge_for_mode(const sx_copy& c, const uint8_t* field);
// The async time's value and code.
void sx_async_time_code(const sx_copy& c, uint32_t* value, uint8_t* code);
int32_t sx_delay_records(const sx_copy& c, int32_t mode, int64_t time, bool pre);
void sx_check_request_status(uint8_t status);
void sx_analyzer_handover(sx_copy& c, bool enabled);
void sx_analyzer_send_state(sx_copy& c, uint8_t mode);
void sx_analyzer_send_update(sx_copy& c, bool selection_changed);
void sx_analyzer_off(sx_copy& c);
void sx_analyzer_init(sx_copy& c);
void sx_analyzer_arm(sx_copy& c);
void sx_analyzer_test(sx_copy& c);
void sx_recording_reset(sx_copy& c);
// 0 idle, 1 running, 2 stopped, 3 triggered.
int sx_analyzer_status(sx_copy& c);
// The live recording's state callback: 1 readable and changed, 0 readable,
// -1 not readable now. `interruptible`: a time-stamp load stops after 100 ms.
int sx_live_source_state(sx_copy& c, bool interruptible, int* progress);
// Reads record n; false when it is outside the recording.
bool sx_live_read_record(sx_copy& c, int32_t n, sx_record& out);
void sx_live_times(sx_copy& c);
int sx_current_sample(sx_copy& c, sx_record& out);
// Plain 12-byte record transfers (self test, memory hooks).
bool sx_trace_ram_read(sx_copy& c, uint32_t first, uint32_t count, std::vector<uint8_t>& out);
uint8_t sx_trace_ram_write(sx_copy& c, uint32_t first, const uint8_t* bytes, uint32_t count);
// Run-length decoding of a compressed block into r records of w bytes;
// false when the data is short or malformed.
bool sx_rle_decode(const uint8_t* in, size_t n, uint8_t* out, size_t records, size_t width);
// Unpacks a block reply into 1,024 cache records (newest last).
bool sx_unpack_block(const std::array<uint8_t, 3>& selection, const std::array<uint8_t, 8>& constant,
                     const uint8_t* reply, size_t n, bool compressed, std::vector<sx_cache_record>& out);
// The records read back are the user-readable sum of fill and wrap.
bool sx_fetch_block(sx_copy& c, uint32_t index);

// --- probe start-up and files (sx_files.cpp) --------------------------------------
int probe_start(sx_copy& c, int level);
int probe_load_image(sx_copy& c, const uint8_t* image, size_t length);
// 1 passed, 0 a mismatch.
int probe_ram_test(sx_copy& c, bool full);

// --- state machine (sx_state.cpp) ---------------------------------------------------
void sx_set_refresh(sx_copy& c);
void sx_go_hook(sx_copy& c);
void sx_break_hook(sx_copy& c);
void sx_step(sx_copy& c);
void sx_idle(sx_copy& c);
void sx_pause_auto_test(sx_copy& c);
void sx_update_hits(sx_copy& c, bool force);

}  // namespace ksx
