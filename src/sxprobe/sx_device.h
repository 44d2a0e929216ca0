// The logic-analyser probe device "SX::": its record, hooks, top command
// table, module reset (RESET, SELFTEST), the memory routines that the
// generic memory commands use behind the SX:: prefix, STOre items and
// expression functions.
//
// Without probe hardware the device drives a simulated probe (sx_sim.h);
// KSX_SX_PROBE chooses it: "0" no probe, else the probe at position 0 with
// 128 K records, "M" the multiplexer as well (256 K records).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/devices.h"
#include "sxprobe/sx_analyzer.h"
#include "sxprobe/sx_sim.h"

namespace ksx {

union expr_value;

device_record* sx_device();
// The record back to its start (renames and hooks undone), no services;
// the analyser copy and the simulated probe as the environment says.
void sx_device_reset();

// The pair of service callbacks the device installs at start-up when its
// hardware mode is not 5 (null while it has not); SORNIX() answers whether
// the first is installed.
struct sx_device_services {
    void (*first)() = nullptr;
    void (*second)() = nullptr;
};
sx_device_services& sornix_services();
// Further rows of the ANALYZER group that other modules hand in (DisConfig).
void sx_device_set_groups(const command_record* groups);
// Whether the first callback is installed (SORNIX()).
bool sornix_present();

// The device's analyser copy and its simulated probe.
sx_copy& sx_device_copy();
sx_sim_probe& sx_device_sim();

// RESET (0), start-up (1), SELFTEST (2).
void sx_module_reset(int mode);
// The state-line field: ten characters and the attribute.
std::string sx_state_text(int* attribute);
// The version line of the hardware report ("" without a probe).
std::string sx_version_line();
// The device's memory routines: register read/write (requests 13/14),
// trace read/write, module read/write (56/57). Results as the driver's.
int sx_register_read(uint32_t address, uint32_t width, uint8_t* buffer, uint32_t length);
int sx_register_write(uint32_t address, uint32_t width, const uint8_t* buffer, uint32_t length);
int sx_trace_read(uint32_t offset, uint8_t* buffer, uint32_t length);
int sx_trace_write(uint32_t offset, const uint8_t* buffer, uint32_t length);
uint32_t sx_module_read(uint32_t address, uint8_t* buffer, uint32_t length);
int sx_module_write(uint32_t address, const uint8_t* buffer, uint32_t length);
// The copy the analyser commands work on: the device copy, or the PROBE
// method's copy while a command entered through PROBE runs.
sx_copy& sx_command_copy();
// A.GET() and PROBE.GET(): the level of the named channel in the copy's
// current sample (0, 1; 2 not recorded, 3 changed within the sample).
void sx_channel_level(sx_copy& c, bool present, expr_value* r, void* const* a);

// The debugger's PROBE trace method: the second analyser copy on the same
// probe (prefix "PROBE.", AUTOARM ON by default). The two copies hand the probe
// over to each other (each one's `other` is the other copy).
sx_copy& sx_probe_method_copy();
// Its reset (0 RESET, 1 start-up): the analyser reset of the copy.
void sx_probe_method_reset(int mode);
// The copy as a model for a recording loaded without probe hardware: the
// analyser reset without probe detection; without a probe the record
// capacity becomes 0x40000 and the multiplexer flag the recording's.
void sx_probe_prepare_model(bool multiplexer);
// The debugger side's lock of its PROBE commands (PROBE, POD, PULSEPROBE and
// the STOre items PROBE/PULSEP): on = 1 while the device copy holds the probe.
void sx_set_probe_release(void (*release)(int on));
// The command record PROBE (typed in full): the analyser tree on the PROBE copy; the
// record's value is 0 for the PROBE entry, 1 when the Trace group forwards.
void sx_probe_command_root(const cmd_call& call);
// The same table entered through the debugger's Trace group while PROBE is
// the method: METHOD is valid and STATE opens the common trace state window.
void sx_probe_trace_group(const cmd_call& call);
// The common trace state window (STATE entered through Trace); installed by
// the debugger side, true when it opened the window (null: none).
void sx_probe_set_trace_state(bool (*open)(const cmd_call& call));
// STATE of the PROBE copy entered through Trace: opens the common window;
// false when STATE is the analyser's own.
bool sx_probe_trace_state(const cmd_call& call);
// The debugger's PROBE group (the record above).
const command_record* sx_probe_method_rows();
// Rows of the trace views the method's table takes (METHOD, COVERAGE, ...).
void sx_probe_set_groups(const command_record* groups);
bool sx_probe_entered_through_trace();
// STOre item PROBE: the copy's settings with the prefix "PROBE." (none without a probe).
std::vector<std::string> sx_probe_store_lines();

// The hooks the debugger calls around target runs.
void sx_target_go();
void sx_target_break();

}  // namespace ksx
