// The debugger core's state as one record: the request ring, the back-end
// selection and its slots, the probe scan, the current emulator error, the
// address settings, the host-side VM memory, the target state and the
// register file. The system record of the program owns one; every entry of
// the debugger core takes it as its first argument.
//
// What the core needs from its neighbours and from later parts of the
// debugger (the clock of its waits, the link poll, the periodic services of
// an allocation, the mode changes a fatal result asks for ...) comes through
// `debugger_core_services`, a record of named functions whose defaults are the
// least forms; the program and the tests install their own.
#pragma once
#include <cstddef>
#include <cstdint>

#include "debug/address_classes.h"
#include "debug/address_menu.h"
#include "debug/argument_reader.h"
#include "debug/backend_select.h"
#include "debug/break_commands.h"
#include "debug/breakpoints.h"
#include "debug/code_walk.h"
#include "debug/controller_boot.h"
#include "debug/cpu_profile.h"
#include "debug/debugger_hooks.h"
#include "debug/debugger_setup.h"
#include "debug/emu_errors.h"
#include "debug/emulator_bp_memory.h"
#include "debug/jtag_pins.h"
#include "debug/link_requests.h"
#include "debug/probe_scan.h"
#include "debug/register_file.h"
#include "debug/register_markers.h"
#include "debug/register_transfer.h"
#include "debug/run_commands.h"
#include "debug/run_control.h"
#include "debug/run_services.h"
#include "debug/step_services.h"
#include "debug/system_settings.h"
#include "debug/target_memory.h"
#include "debug/target_state.h"
#include "debug/tronchip.h"
#include "debug/vm_memory.h"

namespace ksx {

// What the simulator is told of a CPU selection.
enum simulator_core_flag : uint32_t {
    simc_altivec = 1u << 0,
    simc_spe = 1u << 1,
    simc_booke_prefix = 1u << 2,
    simc_mpc5xx_reloc = 1u << 3,
    simc_immr_638 = 1u << 4,
    simc_intc_hw_vector = 1u << 6,
    simc_vle = 1u << 7,
    simc_booke_ivor = 1u << 8,  // vectors through IVPR and the IVORs without SPE (PPC440)
};
// SYStem.Option DisMode: how code is decoded.
enum dismode_value : int {
    dismode_auto = 0,
    dismode_access = 1,
    dismode_fle = 2,
    dismode_vle = 3,
};

struct simulator_setup {
    uint32_t core_flags = 0;  // simulator_core_flag bits
    bool little_endian = false;
    uint32_t pvr = 0;
    int dismode = 0;          // SYStem.Option DisMode: a dismode_value
    uint8_t onchip = 0;       // the on-chip handler variant: the simulated core's debug unit follows it
};

struct debugger_core_services {
    // The millisecond clock every wait measures with (it wraps; waits look
    // at differences), and the sleep: n + 1 ms, 0 only yields.
    uint32_t (*ticks_ms)();
    void (*sleep_ms)(int ms);
    // Polls the link to the probe (at most every 200 ms) so that window
    // messages and remote requests are served while a request waits.
    void (*link_poll)();
    // The periodic services of an allocation: a sample of the link
    // statistics while PROFILE collects them, the software watchdog and,
    // when due, the memory-access sequence of Data.TIMER.
    void (*profile_sample)(debugger_state& d);
    void (*watchdog_service)(debugger_state& d);
    void (*data_timer_service)(debugger_state& d);
    // A fatal result takes the system down, or back to StandBy for power
    // and reset failures while StandBy watches the power.
    void (*system_down_on_error)(debugger_state& d);
    void (*enter_standby)(debugger_state& d);
    // The host adapter's list of probe module kinds, 255 ending it (at most
    // max bytes).
    void (*adapter_device_list)(debugger_state& d, uint8_t* kinds, int max);
    // Sends a pending SYnch acknowledgement before an error is raised.
    void (*synch_ack_flush)(debugger_state& d);
    // The instruction-set simulator follows each CPU selection: core family,
    // byte order, processor version and the disassembly mode.
    void (*configure_simulator)(debugger_state& d, const simulator_setup& setup);
    // Runs the scripts' ON event of that name (SYSUP, SYSDOWN, POWERUP,
    // RESET).
    void (*script_event)(debugger_state& d, const char* name);
    // The user asked to break the running command.
    bool (*user_break)(debugger_state& d);
    // The address-space model of the symbols (mode 0-3, the number of
    // spaces); returns the mode the symbols took.
    int (*address_space_model)(debugger_state& d, int mode, int spaces);
    // Runs the scripts' handlers of an ON event and answers whether one
    // ran (PBREAKAT before PBREAK).
    bool (*script_event_handled)(debugger_state& d, const char* name);
    // The menu file of the selected CPU ("" for none) for the menus; with
    // `reload` the menus are compiled again from it (after a CPU change).
    void (*cpu_menu_file)(debugger_state& d, const char* file, bool reload);
    // A code-compression vocabulary for the disassembler (SYStem.LOADVOC,
    // the program's ".sqz_dib_data"): true when the decoder took it.
    bool (*load_vocabulary)(debugger_state& d, const uint8_t* image, size_t size);
    // The address bits the selected CPU drives (all ones without a
    // physical address mask): the memory map folds the addresses above
    // them onto the ones the CPU reaches.
    void (*cpu_address_mask)(debugger_state& d, uint32_t mask);
};

uint32_t debugger_ticks_ms();
void no_simulator(debugger_state& d, const simulator_setup& setup);
void no_script_event(debugger_state& d, const char* name);
bool no_script_event_handled(debugger_state& d, const char* name);
void no_cpu_menu(debugger_state& d, const char* file, bool reload);
bool no_vocabulary(debugger_state& d, const uint8_t* image, size_t size);
void no_address_mask_follower(debugger_state& d, uint32_t mask);
bool debugger_user_break(debugger_state& d);
// Without symbols: the debugger's own address settings take the mode.
int address_space_model_least(debugger_state& d, int mode, int spaces);
// A fatal result while StandBy watches the power: back to StandBy.
void system_enter_standby(debugger_state& d);
void system_down_on_error(debugger_state& d);
void debugger_sleep_ms(int ms);
void debugger_link_poll();
void no_periodic_service(debugger_state& d);
// No host adapter: the scan finds nothing.
void no_adapter_devices(debugger_state& d, uint8_t* kinds, int max);
void no_synch_ack(debugger_state& d);

inline constexpr debugger_core_services default_debugger_core_services{
    debugger_ticks_ms,    debugger_sleep_ms,    debugger_link_poll, no_periodic_service, no_periodic_service,
    no_periodic_service,  system_down_on_error, system_enter_standby, no_adapter_devices, no_synch_ack,
    no_simulator,         no_script_event,      debugger_user_break, address_space_model_least,
    no_script_event_handled, no_cpu_menu,      no_vocabulary,     no_address_mask_follower,
};

struct debugger_state {
    debugger_core_services services = default_debugger_core_services;
    request_ring ring;
    backend_state backend;
    probe_scan scan;
    // The controller's bring-up: firmware image, cable identification.
    controller_state controller;
    emu_error_state error;
    address_settings addresses;
    vm_memory vm;
    // The memory access layer's settings and neighbours.
    target_memory memory;
    // What the argument reader asks of the symbols and bookmarks.
    argument_services arguments = default_argument_services;
    // What the argument reader's last read reported.
    argument_report argument_read;
    target_state target;
    register_file registers;
    system_settings system;
    // The SETUP preferences the debugger core keeps.
    debugger_setup setup;
    cpu_profile cpu;
    core_debug_backend core_backend;
    // The breakpoint list, its derived lists and the commit's outcome.
    breakpoint_store bp;
    // The in-circuit emulator's breakpoint memory as the commit last sent it.
    emulator_bp_memory emulator_bp;
    // The on-chip trigger settings (TrOnchip) and what they ask of the trace side.
    onchip_trigger_settings tronchip;
    onchip_trigger_services tronchip_services = default_onchip_trigger_services;
    // The Break group's option block and task services; the run control
    // commands' debug mode and run state.
    break_command_state breaks;
    run_command_state runs;
    // What the go-till commands and line steps ask of the symbols, the
    // disassembler and the frame analysis, and the code-flow analysis' lists.
    step_services steps = default_step_services;
    code_walk_state walk;
    // What the address menus ask of the windows, symbols and registers.
    address_menu_services menus = default_address_menu_services;
    // The address menu as it was last built for a window.
    address_menu_state address_menu;
    // What the register transfer and the run control need of their
    // neighbours, and what they keep.
    run_services run = default_run_services;
    register_transfer_state regxfer;
    // The register views' temporary states (swap, task, replay and VM).
    register_markers markers;
    run_control_state runctl;
    // The first byte of the decoded instruction of the last step.
    uint8_t step_decoded = 0;
    // A Down after a fatal result is running (the guard of
    // system_down_on_error), and the same for the return to StandBy.
    bool down_in_progress = false;
    bool standby_in_progress = false;
    // The MSR last written to the target.
    uint32_t last_written_msr = 0;
    // The run state the target layer last polled, and the stop word.
    int stop_word = 0;
    // A trigger was seen on the trigger bus since the last look.
    bool trigger_seen = false;
    // The remembered probe logic image (SYStem.LOADVOC) is loaded.
    bool logic_image_loaded = false;
    // The hardware has map or trace hardware.
    bool map_hardware = false;
    bool trace_hardware = false;
    // The software watchdog is served next at this tick (served once at
    // least since the start when `watchdog_served`).
    uint32_t watchdog_due = 0;
    bool watchdog_served = false;
    // The probe boots its controller from flash.
    bool flash_boot = false;
    // How often the start-up sequence ran.
    int start_count = 0;
    // The debugger has started once; start-up is complete (the periodic
    // memory sequences may run).
    bool first_start = true;
    bool startup_complete = false;
    // Emulator line: the number of breakpoint flag maps.
    int emulator_flag_maps = 1;
    // The device hooks' state and the units they reset.
    debugger_device_state device;
    // Manual JTAG: the port lock and the last shifted-out bits.
    jtag_manual_state jtag;
};

// Everything back to the start of the process: no ring, no back-end, the
// local answerer installed, services kept.
void debugger_state_reset(debugger_state& d);

}  // namespace ksx
