// System modes: the mode commands up to the mode state machine, applying the
// SYStem settings (the one way they reach the probe), the three blocks that
// carry them (the probe settings block of request 1, the run options of the
// run-control requests, the clock request 8), and the mode state machine
// that takes the target into a mode: it resets the target state, sends the
// mode request in the back-end's own way, waits while the target is held in
// reset, and brings the state up to date.
#pragma once
#include <cstdint>
#include <string>

#include "debug/link_request.h"

namespace ksx {

struct debugger_state;

// Mode codes (the mode keywords' parameter).
enum system_mode_code : int {
    mode_down = 0,
    mode_standby = 1,
    mode_nodebug = 2,
    mode_nodebug_from_standby = 3,
    mode_up = 11,
    mode_up_from_standby = 12,  // the keyword "UP(StandBy)"
    mode_up_16 = 16,
    mode_go = 17,
    mode_attach = 18,
    mode_down_for_cpu = 256,    // down before a CPU change or a reset
};

// One row of the mode table: the probe mode code of request 1, the map
// hardware's mode, the system state the mode ends in and whether StandBy
// watches the power.
struct system_mode_row {
    int mode;
    uint16_t probe_code;
    uint8_t map_mode;
    int new_state;
    bool standby_watch;
};
// The row of a mode; any mode not in the table is Down.
const system_mode_row& system_mode_row_of(int mode);
// Added to the probe mode code while the probe waits for the target's reset.
inline constexpr uint16_t probe_mode_wait_reset = 0x200;
// The longest wait for a target held in reset.
inline constexpr uint32_t mode_reset_wait_ms = 30000;

// Layouts of the probe settings block by cable type.
enum settings_layout : int { layout_a, layout_b, layout_c };
settings_layout settings_layout_of(int cable_type);
inline constexpr int layout_a_length = 57;
inline constexpr int layout_b_length = 79;
inline constexpr int layout_c_length = 90;
// The run options: bytes 28 to 45 of a run-control record.
inline constexpr int run_options_from = 28;
inline constexpr int run_options_length = 46;

// --- 5.138 ---------------------------------------------------------------------
// The mode keywords' handler: the mode change, the state polled, "emulation
// mode: " with the keyword of the new state.
void system_mode_set(debugger_state& d, int code);
int system_mode_change(debugger_state& d, int code);
int system_up(debugger_state& d);
// After a fatal result: Down, unless a Down is running already.
void system_down_on_error(debugger_state& d);
// Request 23 on the hardware that needs it.
void system_release_target(debugger_state& d);
void apply_system_settings(debugger_state& d);
// Fills the block for the cable type; returns its length.
int probe_settings_build(debugger_state& d, uint8_t* block);
void probe_settings_accept(debugger_state& d, const uint8_t* block);
// Fills bytes 28 to 45 of a run-control record; returns 46.
int run_options_fill(debugger_state& d, link_request& r);
// The six option bytes of the single-record probes and the simulator.
void option_bytes_fill(debugger_state& d, link_request& r);
void bdm_clock_send(debugger_state& d);
// Request 58 (debug cables only).
void emu_send_run_options(debugger_state& d);
int mode_change_hook(debugger_state& d);
// 0, or -1 with "#emu_nosoftbpp" when software breakpoints cannot be planted.
int soft_breakpoint_cache_check(debugger_state& d, bool soft_breakpoints_set);

// --- 5.104 ---------------------------------------------------------------------
int system_mode_machine(debugger_state& d, int mode);
void standby_to_up(debugger_state& d);
int registers_write_back(debugger_state& d);
int stop_registers_read(debugger_state& d);
void power_watch_reset(debugger_state& d);
void power_watch(debugger_state& d);
void onchip_refresh_after_reset(debugger_state& d);
// PC, MSR and processor version of the register file taken as the values
// the target's reset leaves.
void reset_values_keep(debugger_state& d);

// --- 5.139 ---------------------------------------------------------------------
// Request 120 on debug cables; 0 elsewhere.
int multicore_config_send(debugger_state& d);
// Before each settings block: the tristate flag, asynchronous requests off
// for a core other than 0.
void multicore_settings_derive(debugger_state& d);

// --- 5.136 operations other parts call ------------------------------------------
void system_settings_reset(debugger_state& d, bool take_cable_cpu);
uint32_t target_base_read(debugger_state& d);
void trace_port_force_on(debugger_state& d);
void trace_port_restore(debugger_state& d);
// The port name when one is set.
bool system_port_name_get(const debugger_state& d, char* out, int size);
// What the open of an external back-end on a line (GDB, OSE, the monitor)
// connects to: the port name (SYStem.PORT, filled from the interface line),
// else the interface line's text.
std::string system_connection_text(const debugger_state& d);

}  // namespace ksx
