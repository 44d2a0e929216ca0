// The emulator's small units driven from the debugger: the external trigger
// pod (TRPOD) and the target adapter (TARGET) on the module bus, and, on
// emulator hardware with the exception and pulse unit (hardware flag 0x40),
// the exception lines (eXception) and the two pulse generators (PULSE,
// PULSE2), which share one set-up request to the emulator.
//
// The units are reached through `emu_unit_link`, which the debugger fills;
// without a probe the modules and the unit are simulated (emu_units_sim.h):
// KSX_EMU_MODULES lists the modules on the bus ("trpod", "target", comma
// separated; unset: none) and "xunit" for the exception and pulse unit.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/command_table.h"
#include "devices/emulator/emu_units_sim.h"

namespace ksx {

// Request codes.
enum : uint8_t {
    eur_target_options = 10,
    eur_target_block = 12,
    eur_trpod_setup = 15,
    eur_trpod_status = 16,
    eur_exception = 9,
};
constexpr uint32_t eur_trpod_setup_length = 25, eur_status_length = 16, eur_target_options_length = 20;
constexpr uint32_t eur_data_at = 144, eur_block_max = 4096;
constexpr uint32_t eur_setup_length = 170, eur_single_length = 20;

constexpr uint32_t emu_flag_exception_unit = 0x40;

struct emu_unit_link {
    // The module scan: the trigger pod's and the target adapter's module
    // addresses, -1 where absent.
    void (*scan)(void* self, int32_t* trpod, int32_t* target) = nullptr;
    // A request to a module address; the reply is left in the record.
    void (*module_request)(void* self, int32_t address, uint8_t* record, uint32_t length) = nullptr;
    // A request to the emulator; returns its result (1 done).
    int (*emu_request)(void* self, uint8_t* record, uint32_t length) = nullptr;
    void* self = nullptr;
    // The debugger's hardware flags; the emulator error set and shown.
    uint32_t (*hardware_flags)() = nullptr;
    void (*set_error)(int code) = nullptr;
    // The debugger's windows are to be refreshed.
    void (*changed)() = nullptr;
    // Without the unit: the probe's module lines (hardware flag 1). A reset
    // (0) or NMI (1) pulse of the width; the system goes down after a new
    // reset polarity. Not installed: nothing is driven.
    void (*module_pulse)(int line, int64_t width) = nullptr;
    void (*system_down)() = nullptr;
};

// The debugger's copy of the exception lines (hardware without the unit).
enum : uint32_t {
    emu_flag_map_hardware = 0x1,   // polarities, widths, pulses, NMIBREAK
    emu_flag_link_monitor = 0x4,   // the host handshake-line switches
};
struct exception_lines_settings {
    uint8_t reset_polarity = 1, nmi_polarity = 1;
    uint8_t nmibreak = 0, resdtr = 0, resrts = 0, nmidtr = 0, nmirts = 0;
    int64_t reset_width = 128000000, nmi_width = 128000000;
};

// Trigger-pod modes.
enum : uint8_t {
    tpm_data,
    tpm_clock,
    tpm_sync,
    tpm_longer,
    tpm_shorter,
    tpm_glitch_plus,
    tpm_glitch_minus,
    tpm_glitch,
};
// Their keywords, by mode.
inline constexpr const char* trpod_mode_names[] = {"DATA",    "CLOCK",   "SYNC",    "LONGER",
                                                   "SHORTER", "GLITCH+", "GLITCH-", "GLITCH"};

struct trpod_settings {
    uint8_t mode = tpm_data;
    int64_t time = 0;
    uint8_t enabled = 0;
    uint32_t data = 0, data_mask = 0xFF;
    uint32_t clock = 0, clock_mask = 0xFF;
    uint8_t data_polarity = 0, clock_polarity = 1;
    uint8_t status = 0, hit = 0;
    char strip[11] = "          ";
    uint32_t strip_due_ms = 0;
};

struct target_settings {
    uint8_t map = 0;
    uint8_t reset_out = 0;
};

// Exception pulse kinds.
enum : uint8_t {
    xk_off,
    xk_hreset,
    xk_sreset,
    xk_irq0,
    xk_irq7,
};

struct exception_settings {
    uint8_t enabled = 1;
    uint8_t kind = xk_off;
    int64_t width = 12800;
    int64_t period = 0;
    uint8_t period_on = 0;
    std::array<uint8_t, 4> activate{};   // HRESET, SRESET, IRQ0, IRQ7
    std::array<uint8_t, 2> enable{1, 1}; // HRESET, SRESET
    // Derived by the send step.
    uint8_t activate_summary = 0, enable_summary = 1;
    bool state_mark = false;
};

struct pulse_settings {
    int64_t width = 12800;
    int64_t period = 12800000;
    uint8_t period_on = 0;
    uint8_t polarity = 1;
};

struct pulse2_settings {
    int64_t width = 128000000;
    uint8_t polarity = 1;
};

struct emu_units_state {
    emu_unit_link link;
    emu_units_sim sim;
    int32_t trpod_address = -1, target_address = -1;
    trpod_settings trpod;
    target_settings target;
    exception_settings exception;
    pulse_settings pulse;
    pulse2_settings pulse2;
    exception_lines_settings lines;
};

emu_units_state& emu_units();
// Everything back to the start: the modules and unit simulated as the
// environment says.
void emu_units_reset_state();
bool emu_exception_unit_present();

// --- trigger pod and target adapter --------------------------------------------------
void emu_units_scan();
// Rewrites the time to what the pod realises; the range code and register.
int64_t trpod_encode_time(uint8_t mode, int64_t time, uint8_t* range, uint16_t* reg);
void trpod_send();
void trpod_reset();
// The status request and the hit strip (at most every 500 ms one step).
void trpod_update(uint32_t now_ms);
std::vector<std::string> trpod_store_lines();
void target_send_options();
// Sends the logic image in blocks; false when a block was refused.
bool target_send_logic(const std::vector<uint8_t>& image);

// --- exception unit and pulse generators ---------------------------------------------
// Summaries, state-line mark, the set-up request; the realised times stored back.
void exception_send();
void exception_reset();
void pulse_reset();
void pulse2_reset();
// One pulse of the eXception/PULSE generator: the request's result.
int pulse_single_shot();
// One PULSE2 pulse of its width.
int pulse2_single_shot();
void exception_hook_noop();
// 'X' on the debugger's state line.
bool exception_state_mark();
std::string exception_settings_text();
std::string pulse_settings_text();
std::string pulse2_settings_text();
std::vector<std::string> exception_store_lines();
std::vector<std::string> pulse_store_lines();
std::vector<std::string> pulse2_store_lines();

// --- exception lines without the unit -------------------------------------------------
void exception_lines_reset();
// The break function's entry: one NMI pulse and 1 when NMIBREAK is ON.
int module_nmi_break();
std::vector<std::string> exception_lines_store_lines();

// --- commands ----------------------------------------------------------------------------
// TRPOD, TARGET, EXCEPTION, PULSE and PULSE2 for the debugger's top table.
extern const command_record emu_unit_groups[];
// Locks and validity of the groups from the hardware flags and the modules.
void emu_units_update_records();
// The STOre items' writers.
void emu_store_trpod();
void emu_store_exception();
void emu_store_pulse();
void emu_store_pulse2();

}  // namespace ksx
