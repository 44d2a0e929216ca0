// The Dravonel probe's control: its recording states and the commands and
// debugger hooks that move between them, the settings sent to the module,
// the status read-out, the clock set-up, and the read-out of a stopped
// recording into samples. The probe is reached through a link record (a
// real module bus or the simulated probe of dravonel_sim.h); while the
// probe is absent (state 5) settings change and nothing is sent.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "base/softfloat.h"
#include "devices/dravonel/dravonel_decode.h"
#include "devices/dravonel/dravonel_file.h"
#include "devices/dravonel/dravonel_hw.h"
#include "devices/dravonel/dravonel_settings.h"
#include "devices/dravonel/dravonel_sim.h"

namespace ksx {

enum dravonel_state : int {
    dps_off = 0,
    dps_armed = 1,
    dps_break = 2,
    dps_triggered = 3,
    dps_disabled = 4,
    dps_absent = 5,
};

// AutoTEST: 1 running, 2 paused by a view.
enum dravonel_autotest : uint8_t { dat_off = 0, dat_running = 1, dat_paused = 2 };

struct dravonel_link {
    bool open = false;
    // Sends the frame; the reply is left in it.
    void (*request)(void* self, uint8_t* frame, uint32_t length) = nullptr;
    void* self = nullptr;
};

// The self test's first mismatch (dravonel_selftest below).
struct dravonel_selftest_result {
    bool failed = false;
    uint64_t position = 0;  // record × 38 + byte
    uint8_t read = 0, expected = 0;
};

// What the arm asks of the trigger-program compiler: load the program's
// selector images (after the module's initialisation, before the arm
// request). The default loads nothing: no compiler holds the probe.
inline void dravonel_no_trigger_load(void*) {}
struct dravonel_trigger_loader {
    void* context = nullptr;
    void (*load)(void* context) = dravonel_no_trigger_load;
};

// The module bus for the counter channel: the probe takes it with the
// channel's name as label (value 16 in the counter's second mode, else 1);
// the bus's events come back through dravonel_bus_release. The default
// takes nothing (no bus).
inline void dravonel_no_bus(void*, int, const char*) {}
struct dravonel_bus_service {
    void* context = nullptr;
    void (*take)(void* context, int value, const char* label) = dravonel_no_bus;
};

// The pods' analog measurement: twelve slots a pod, V0-V3 (0-3), I0-I2
// (4-6), slot 7 (read, no keyword), P0-P2 (8-10) and 11 (unused); each with
// its enable flag and its shunt value (none until one is given), and the
// full-scale values computed when the measurement is set up.
inline constexpr int dravonel_adc_slots = 12;
inline constexpr int dravonel_adc_read_slots = 8;
inline constexpr uint8_t dravonel_pod_marker = 0xAA;  // a pod's identification when it measures
struct dravonel_adc_slot {
    bool enabled = false;
    bool shunt_given = false;
    fp_value shunt{};
};
struct dravonel_pod_adc {
    dravonel_adc_slot slots[dravonel_adc_slots];
    int32_t full_scale[dravonel_adc_slots] = {};
};

struct dravonel_probe {
    dravonel_settings s;
    dravonel_link link;
    dravonel_trigger_loader trigger;
    dravonel_bus_service bus;
    bool taking_bus = false;  // our own take releases nothing of ours
    dravonel_sim_probe sim;
    dravonel_block_inputs hw;
    bool extension = false;       // the automatic-arm extension
    bool focus_testing = false;
    int measured_mhz[2] = {};     // ABCDEF, JKLMNO
    int clock_mode_index = -1;
    int64_t half_period = dravonel_half_period_default;
    // Read positions.
    uint32_t start_position = 0;
    uint32_t write_position = 0;
    bool new_recording = true;
    dravonel_status status;
    uint8_t kept_events = 0;
    std::string trigger_texts;    // cleared by the trigger commands
    // The live recording.
    dravonel_readout readout;
    int32_t first = 0, last = -1, reference = 0;
    bool readable = false;
    uint32_t changes = 0;         // the trace windows' redraw mark
    // The activity traces (TSYNC, bus A, program), 10 characters each.
    char activity[3][11] = {};
    uint32_t activity_ms = 0;
    dravonel_focus focus;
    dravonel_loaded_file file;
    bool file_present = false;
    bool check_reported = false;
    // The module's firmware image is due at the next initialisation (a
    // configuration image loaded by LOADAPEX / LOADACEX replaces it).
    bool firmware_due = true;
    // The probe firmware file of the system directory its clock modes'
    // images come from, and the image set's version text read from it.
    std::string image_file = "fccppc.fw";
    std::string image_version;
    dravonel_selftest_result selftest;  // the decompression check's finding was shown    // the probe is marked present for a loaded file
    // What the probe showed last (tests read it; the message layer shows it).
    std::string last_message;
    // The pods: the status's pods mask the identifications were read for,
    // each pod's identification byte, the pods ever seen, the analog slots
    // and the test mask of an ADC read-out (0 none).
    uint16_t pods_reported = 0;
    uint8_t pod_id[16] = {};
    uint16_t pods_seen = 0;
    dravonel_pod_adc adc[16];
    uint8_t adc_test_mask = 0;
};

// The debugger's access to the probe's memory (the configuration-memory
// addresses from 0x1000000 up): request 56 reads, request 57 writes, in
// pieces of at most `dravonel_memory_piece` bytes. A read the probe refused
// or that could not be sent fills `out` with 0xDE; both answer false then
// (a refusal has been reported).
inline constexpr uint32_t dravonel_memory_piece = 4096;
bool dravonel_read_memory(dravonel_probe& p, uint32_t address, uint8_t* out, uint32_t length);
bool dravonel_write_memory(dravonel_probe& p, uint32_t address, const uint8_t* data, uint32_t length);

// The trace memory as the debugger's trace-module accesses (TR:) see it.
// A read gives `length` bytes of the records from record
// (address & 0x7FFFFFFF) / 38 on: raw records of 38 bytes (request 10,
// the raw stream), or, with bit 31 of the address, the records'
// decompressed slots of 40 bytes (the time and data streams). A write
// (request 11) sets records from record `offset` on, one data byte each;
// its first use turns the module's raw access on. False when nothing
// could be sent or the probe answered short (nothing is copied then).
inline constexpr uint32_t dravonel_compressed_address = 0x80000000u;
bool dravonel_fetch_records(dravonel_probe& p, uint32_t address, uint8_t* out, uint32_t length);
bool dravonel_write_trace_memory(dravonel_probe& p, uint32_t offset, const uint8_t* data, uint32_t length);

// Start-up and the module list: the link goes to the simulated probe when
// the environment asks for one.
void dravonel_probe_reset(dravonel_probe& p);
// The defaults; with the probe present state 0 and, for mode 2, the full
// self test (mode 1 the short one).
void dravonel_init_defaults(dravonel_probe& p, int mode);
void dravonel_apply_settings(dravonel_probe& p);
void dravonel_send_settings(dravonel_probe& p);
// Request 50 with a recording code: the reply status (0 not sent).
int dravonel_record_request(dravonel_probe& p, uint8_t code);
void dravonel_read_status(dravonel_probe& p);

void dravonel_off(dravonel_probe& p);
void dravonel_disable(dravonel_probe& p);
void dravonel_init(dravonel_probe& p);
// INIT as the command: the module and clocks first.
void dravonel_init_command(dravonel_probe& p);
void dravonel_arm(dravonel_probe& p, int extra_mode);
void dravonel_trigger(dravonel_probe& p);
void dravonel_break(dravonel_probe& p);
void dravonel_test(dravonel_probe& p);
void dravonel_clock_setup(dravonel_probe& p);
void dravonel_reset_positions(dravonel_probe& p);

// The trigger-program compiler's downloads: the trigger memory (request
// 40, 4,096 bytes), the trigger registers (request 23, the 32-byte counter
// set-up), one data-selector piece (request 41: kind 0-3 9,984 bytes, kind
// 4 384) and the multiplexer support package (request 43, 14,688 bytes).
// An image of another size is refused (false, nothing sent).
bool dravonel_send_trigger_memory(dravonel_probe& p, const uint8_t* image, size_t size);
bool dravonel_send_trigger_registers(dravonel_probe& p, const uint8_t* payload, size_t size);
bool dravonel_send_dsel_piece(dravonel_probe& p, int kind, const uint8_t* data, size_t size);
bool dravonel_send_mux_package(dravonel_probe& p, const uint8_t* data, size_t size);

// The trace-memory self test: the pattern written through request 11 and
// read back as raw records (request 10 stream 0), first 256 records, then
// the whole memory (full) or 256 records, then the address lines. False
// with "!!Dravonel trace ram error" and the first mismatch kept.
bool dravonel_selftest(dravonel_probe& p, bool full);
// The self test's pattern: the 20-bit generator's next state, and the
// bytes of `count` records from `state` (advanced).
uint32_t dravonel_pattern_next(uint32_t p);
inline constexpr uint32_t dravonel_pattern_seed = 41;

// A logic image to the module (request 12 in chunks of at most 16,384
// bytes; kind 0 APEX, 1 ACEX): false with "!!DRVM PLD load error" when
// the module refuses a chunk, false without a message when nothing can be
// sent (probe absent).
bool dravonel_pld_load(dravonel_probe& p, const uint8_t* image, size_t size, uint8_t kind);
enum dravonel_image_kind : uint8_t { dik_apex = 0, dik_acex = 1 };
// The clock mode's image from the probe firmware file, sent as kind 0;
// false with the file layer's message (a missing file, a short header, an
// entry of 0, a bad stream) or the module's refusal.
bool dravonel_load_mode_image(dravonel_probe& p, int mode);
// The built-in self-test image, sent as kind 1.
bool dravonel_load_selftest_image(dravonel_probe& p);
// LOADAPEX / LOADACEX after the file was read: the image sent, the short
// self test, apply and INIT. False when the image was not taken.
bool dravonel_load_configuration(dravonel_probe& p, const std::vector<uint8_t>& image, uint8_t kind);

// DIAG: 0x1120 decompression checking, 0x1121 raw records only, 0x1122
// time-stamp diagnostics, 0 all off, 1 the help lines (returned).
std::vector<std::string> dravonel_diag(dravonel_probe& p, uint32_t code);
// Registers the probe's DIAG hook (once).
void dravonel_diag_register(dravonel_probe& p);

// The module bus's event: 0 another owner took the bus (the counter
// channel is dropped), 1 or 2 the counter's first or second mode.
void dravonel_bus_release(dravonel_probe& p, int event);

// The pods. The status read-out calls the first when its pods mask
// changed: each present pod's identification byte (request 56 at
// dravonel_pod_register(pod); absent pods 0), then the two below.
void dravonel_read_pod_ids(dravonel_probe& p);
// The present mask from the identifications (0xAA), also kept in the pods
// ever seen; the settings applied.
void dravonel_pods_changed(dravonel_probe& p);
// For each measuring pod: the converter's start-up writes, the full-scale
// values of its slots and its enabled slots (or the test mask) through
// request 57 to the pod's data and command registers.
void dravonel_setup_pod_measurement(dravonel_probe& p);
inline constexpr uint32_t dravonel_pod_register(int pod) { return 0x150000u + 0x100000u * uint32_t(pod); }
// The pod's eight slots read (-1 disabled or not seen): ten current
// samples a slot, the largest 12-bit value among the pod's words whose
// bits 12-14 name the slot. False when no current sample can be read (the
// probe is recording) or one fails.
bool dravonel_read_adc(dravonel_probe& p, int pod, int32_t out[dravonel_adc_read_slots]);
// ADC RESET: every slot off, every shunt value none.
void dravonel_adc_reset(dravonel_probe& p);

// Debugger hooks.
void dravonel_go_hook(dravonel_probe& p);
void dravonel_break_hook(dravonel_probe& p);
void dravonel_state_poll(dravonel_probe& p);
void dravonel_step_poll(dravonel_probe& p, uint32_t view_holds, uint32_t now_ms);
// Whether the polls above have work: neither has while the probe is
// disabled or absent.
inline bool dravonel_polling(const dravonel_probe& p) { return p.s.state != dps_disabled && p.s.state != dps_absent; }

// The live source: -1 not readable, 0 unchanged, 1 readable and new.
int dravonel_prepare(dravonel_probe& p);
bool dravonel_read_sample(dravonel_probe& p, int32_t number, dravonel_sample& out);
// Request 22 while the probe is off or in break: the current inputs.
bool dravonel_read_current_sample(dravonel_probe& p, dravonel_sample& out);

// Focus test over the 37 sample points (ABCDEF in a PLL mode only):
// false when it does not run. `raw` keeps the sampled levels.
bool dravonel_focus_test(dravonel_probe& p, bool raw);
// The focus view's rows for a delay in ps: four records as the view reads them.
void dravonel_focus_rows(const dravonel_probe& p, int ps, dravonel_sample out[4]);
// The file source: "" or the message key.
std::string dravonel_load_bytes(dravonel_probe& p, std::vector<uint8_t> unwrapped);

// The channel name the STOre lines and windows use.
std::string dravonel_channel_text(int32_t channel);
// The choices of a counter-channel chooser: none (a blank), bus A and each
// channel of the pods A-F and J-O, comma-separated.
std::string dravonel_count_choices();
// A delay field as the state window shows it.
std::string dravonel_delay_field(const dravonel_delay& d);

}  // namespace ksx
