// The counter module on the probe's module bus: it measures one digital
// signal as frequency, period, pulse width or event count. Four devices
// own a copy of the COUNT group (the EPROM simulator, the logic-analyser
// probe, the stimulus generator and the debugger); each copy keeps its own
// counter_record, one module serves them all, and the copy whose command
// ran last programs it. This is the measuring engine: the record, the
// module's requests, gate and multiplier arithmetic, the measurement
// phases, the value text and the STOre lines. The command groups are in
// counter_commands.h.
//
// Without a probe the module is simulated (counter_sim.h): KSX_COUNTER_MODULE
// gives the simulated input's frequency in Hz ("" or unset: no module).
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/command_table.h"

#include "devices/counter/counter_sim.h"

namespace ksx {

// Time ticks: 12,800,000,000 to the second.
constexpr int64_t counter_ticks_per_s = 12800000000ll;
constexpr int64_t counter_ticks_per_ms = 12800000ll;
constexpr int64_t counter_default_gate = counter_ticks_per_s / 10;
constexpr int64_t counter_short_gate = counter_ticks_per_s / 100;

// Mode byte bits and the MODE keywords' values.
enum : uint8_t {
    cm_frequency = 0x01,
    cm_period = 0x02,
    cm_pulse = 0x04,
    cm_event = 0x08,
    cm_hold = 0x40,
    cm_inverted = 0x80,
    cm_puls_low = 0x04,
    cm_puls_high = 0x84,
    cm_event_low = 0x88,
    cm_event_high = 0x08,
    cm_event_hold = 0x48,
};

// Request codes of the module. The record is the probe link's request
// record up to byte 63: byte 8 the code, 9 the read kind or the mode, 10
// the BNC flag, 12 the result (1 answered), 16-21 the counter's three words
// (the start's n and d at 16 and 18), 22 the read status and 24-27 the
// reading's time stamp. Behind the probe link the reply carries the first
// crq_reply_length bytes; the emulated probe's counter module answers the
// same layout.
enum : uint8_t {
    crq_read = 4,
    crq_start = 5,
    crq_identify = 6,
    crq_resume = 7,
    crq_hold = 8,
    crq_stop = 11,
};
constexpr uint32_t crq_length = 16, crq_start_length = 20, crq_record_size = 64, crq_reply_length = 32;

// Which device a copy belongs to.
enum counter_copy_id : int {
    cc_qsl = 0,
    cc_sx = 1,
    cc_vor = 2,
    cc_debugger = 3,
    cc_copies = 4,
};

enum : uint8_t {
    cp_idle = 0,
    cp_start_wanted = 1,
    cp_gate_running = 2,
    cp_result_ready = 3,
};
enum : uint8_t {
    cd_shown = 0,
    cd_new_result = 1,
    cd_no_result = 2,
    cd_new_drawn = 3,
};
// counter_gate_code
enum : uint8_t {
    cg_variable = 0,
    cg_endless = 1,
    cg_10ms = 2,
    cg_100ms = 3,
    cg_1s = 4,
    cg_10s = 5,
};

struct counter_record {
    uint8_t mode = cm_frequency;
    uint8_t source = 0;
    int64_t gate = counter_default_gate;
    uint16_t gate_count = 0;     // n
    uint16_t gate_divider = 0;   // d: gate = n x d x 200 ns
    uint8_t fine = 0;            // 0xFF: frequency in thousandths of Hz
    uint32_t gate_ms = 0;
    uint8_t gate_code = 0;
    uint8_t autoinit = 0;
    uint8_t inexact = 0;
    uint32_t marker_deadline = 0;
    int exponent = 0;
    uint32_t factor = 0;
    uint8_t phase = cp_idle;
    uint8_t display = cd_no_result;
    int64_t raw = 0;
    uint8_t level = 0;
    std::string input_label;
    bool changed = false;
    bool free_running = false;
    uint32_t start_tick = 0;
    uint8_t saved_mode = 0;
    uint32_t stamp = 0;
    int64_t start_offset = 0;
    char text[16] = {};
    int64_t last_shown = 0;
    // Taken when GO, COUNT.VALUE() or counter_sample obtains a reading.
    int64_t snapshot_raw = 0;
    uint8_t snapshot_level = 0;
};

// The link to the module and the host adapter's kind.
struct counter_link {
    bool open = false;            // the probe link is up
    int network_kind = 0;         // 3: a network link that cannot reach the module bus
    bool network = false;         // time stamps come from the reply
    int parallel_mode = 0;        // 1..5: a parallel-port adapter in that port mode
    int link_kind = 0;            // 2: two-byte module addressing
    // Sends the first `length` bytes; the reply is left in the record.
    void (*request)(void* self, uint8_t* record, uint32_t length) = nullptr;
    void* self = nullptr;
    // Ends the program with an error box (the adapter test); tests replace it.
    void (*fatal)(const char* text) = nullptr;
};

// What the copies share.
struct counter_shared {
    counter_link link;
    counter_sim_module sim;
    uint8_t bnc = 0;              // COUNT.OUT: the BNC output carries the counter
    bool present = false;
    bool adapter_tested = false;
    std::array<counter_record, cc_copies> copies{};
    // The debugger's back-end flags and trace-port variant (0 none, 1 A, 2 B).
    uint32_t (*backend_flags)() = nullptr;
    int (*trace_port_variant)() = nullptr;
    // The debugger's emulator and trace hooks of the source selection.
    void (*emu_source_request)(int index, int prescaler) = nullptr;
    // The emulator's event counter on an on-chip event a BusCount
    // breakpoint chose (the probe table's code): request 22 marked as
    // such, so that the emulator does not read it as its table's source
    // of the same number. Null: the source request with prescaler 1.
    void (*emu_event_request)(int code) = nullptr;
    void (*trace_source_mask)(uint32_t mask, int run_option) = nullptr;
    // The logic-analyser probe's channel selection behind its COUNT.SELECT.
    void (*sx_select)(const cmd_call& call) = nullptr;
    // Its choices for that selection (comma-separated) and the current one,
    // for the counter window's Select chooser.
    std::string (*sx_select_choices)(std::string* current) = nullptr;
    // The debugger window's further choosers: the PROBE trace method's and
    // the Dravonel probe's counter channels and current choice; an empty
    // list (the probe is not there) leaves the chooser out.
    std::string (*probe_select_choices)(std::string* current) = nullptr;
    std::string (*kordian_select_choices)(std::string* current) = nullptr;
    // The debugger's Count.PROfile: the trace views' PROfile window on the
    // event counter (null: the command is not offered).
    void (*event_profile)(const cmd_call& call) = nullptr;
};

counter_shared& counters();
// The link to the simulated module (present as the environment set it),
// for when the module's requests stop going over the probe link.
void counter_link_simulated();
counter_record& counter_of(int copy);
// Everything back to the start: the module simulated as the environment says.
void counter_reset_state();

// --- requests -------------------------------------------------------------------------
struct counter_request {
    std::array<uint8_t, crq_record_size> b{};
    explicit counter_request(uint8_t code) { b[8] = code; }
};
void counter_send(counter_request& r, uint32_t length);
// The 48-bit counter value of three words at `at`, each one above its part.
int64_t counter_value_of(const uint8_t* words);
// The inverse, for the simulated module.
void counter_value_put(uint8_t* words, int64_t value);

// --- the engine -------------------------------------------------------------------------
bool counter_present_now(int copy);
void counter_reset(int copy);
void counter_init(int copy);
void counter_apply(int copy, uint8_t mode);
void counter_restart(int copy);
uint8_t counter_gate_code_of(int64_t gate);
// raw count x multiplier; *inexact set when the multiplier is not exact.
int64_t counter_multiplier(int copy, bool* inexact = nullptr);
void counter_mark_start(int copy);
void counter_start_request(int copy);
void counter_poll(int copy);
// Sends a read; returns the status byte.
uint8_t counter_read_request(int copy, int completed);
bool counter_result_ready(int copy);
bool counter_period_or_pulse(uint8_t mode);
bool counter_event_mode(uint8_t mode);
// COUNT.GO: the value text, "" when broken off or nothing read.
std::string counter_go(int copy);
void counter_go_hook(int copy);
void counter_stop_hook(int copy);
void counter_stop_request(int copy);
bool counter_is_free_running(int copy);
int64_t counter_sample(int copy, uint32_t* stamp);
int64_t counter_value_function(int copy);
int64_t counter_level_function(int copy);

// --- sources ----------------------------------------------------------------------------
// The debugger's source keywords: emulator variant (flag 0x40) and probe variant.
struct counter_source_row {
    const char* name;
    const char* abbreviation;
    const char* label;
};
bool counter_emulator_variant();
int counter_source_count();
const counter_source_row& counter_source_row_of(int index);
// The prescaler of an emulator source.
int counter_source_prescaler(int index);
// The emulator table's sources by index (what request 22 names when it
// does not name an on-chip event): the module-bus signal, the core's
// clock, the bus clock, the bus cycles, the trigger bus's pulses, the two
// external trigger inputs, the pulse generator's output and the VCO clock.
enum counter_emulator_source : int {
    ces_zembal = 0,
    ces_cpu_clock = 1,
    ces_bus_clock = 2,
    ces_cycle = 3,
    ces_trigger = 4,
    ces_ext_a = 5,
    ces_ext_b = 6,
    ces_pulse = 7,
    ces_vco = 8,
};
// The emulator table's TRIGGER source: the trigger bus's pulses.
inline constexpr int counter_emulator_trigger = ces_trigger;
void counter_select_source(int index);
void counter_select_emulator_source(int index);
// The emulator's event counter counts an on-chip event that a BusCount
// breakpoint chose. The codes of request 22 are those of the probe table:
// the MPC5xx/8xx watchpoints of the MPC565 pod (LW0 2, LW1 3, IW0 4 ... IW3
// 7) and the e200 events of the MPC5554 pod (IAC1 9 ... IAC4 12, DAC1 13,
// DAC2 14, the debug counters' expiries DCNT1 15 and DCNT2 16, the DMA
// watchpoints DMA1 19 and DMA2 20). The request is marked as naming an
// on-chip event (emu_event_request), so that the pods read codes 2 to 7 as
// these watchpoints there and as the emulator table's sources otherwise.
enum counter_onchip_event : int {
    coe_lw0 = 2,
    coe_iw3 = 7,
    coe_iac1 = 9,
    coe_iac4 = 12,
    coe_dac1 = 13,
    coe_dac2 = 14,
    coe_dcnt1 = 15,
    coe_dcnt2 = 16,
    coe_dma1 = 19,
    coe_dma2 = 20,
};
bool counter_onchip_event_code(int code);
// The module bus is taken with that event's label and prescaler 1, and
// request 22 names the code. The source index is left outside the
// emulator table (0xFF), so that COUNT.SELECT takes any source again.
void counter_select_onchip_event(int code);
void counter_select_probe_source(int index);
// A pulse on the trigger line: one input edge of the simulated module while
// the debugger's copy counts the emulator's trigger source (a module behind
// the probe link sees the pulse itself).
void counter_trigger_pulse();
// Prescaler and mask of a probe-variant source: variant 1 (A), 2 (B), else none.
void counter_probe_source_rule(int variant, int index, int* prescaler, uint32_t* mask);
// Whether a probe-variant source is active under the trace-port variant.
bool counter_source_active(int variant, int index);
// The debugger window's source buttons: the emulator variant's, else
// ZEMBAL and CLOCK and the sources the trace-port variant makes active.
struct counter_select_button {
    int index;
    const char* label;
    const char* command;
};
std::vector<counter_select_button> counter_select_buttons(bool emulator, int variant);
// Whether the button of that source shows the current source (the CLOCK
// button also stands for the second CLOCK of variant B).
bool counter_select_button_on(int button_index, int source);

// --- display ------------------------------------------------------------------------------
// The label, value and unit texts.
const char* counter_mode_keyword(uint8_t mode);
const char* counter_mode_label(uint8_t mode);
const char* counter_unit(uint8_t mode, int exponent, bool fine);
// The draw step: value text and exponent from raw x multiplier.
void counter_format(counter_record& r, int64_t value);
// The value field: the first 15 - e characters, '.', the last e.
std::string counter_value_field(const counter_record& r);
// The whole value line of the window.
std::string counter_value_line(int copy);

// The window's draw step (marker, label change, value text) and its tick
// (true: redraw); a busy window does not measure.
void counter_window_draw(int copy);
bool counter_window_tick(int copy, bool window_busy);

// --- STOre --------------------------------------------------------------------------------
std::vector<std::string> counter_store_lines(int copy);

}  // namespace ksx
