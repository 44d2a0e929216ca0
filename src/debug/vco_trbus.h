// Three small hardware groups of the debugger: VCO sets the clock the probe
// generates for the target (with the simulator, the simulated core and bus
// clocks); TrBus controls the trigger bus, the line that carries break and
// trigger events between probe units and outside equipment; the hardware
// report lists the identification records in the configuration memory of
// the probe's modules.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/command_table.h"
#include "debug/hardware_records.h"

namespace ksx {

struct debugger_state;

inline constexpr uint32_t vco_sim_lower = 1000;
inline constexpr uint32_t vco_sim_upper = 2000000000;
inline constexpr uint32_t vco_probe_lower = 225000;
inline constexpr uint32_t vco_probe_upper = 160000000;
inline constexpr uint32_t vco_sim_default = 10000000;
inline constexpr uint32_t vco_step_default = 1000000;
inline constexpr uint32_t vco_clock2_hz = 1000000;

// Trigger-bus modes: bit 0 high or rising, bit 1 edge.
enum trbus_mode : int { trbus_low = 0, trbus_high = 1, trbus_falling = 2, trbus_rising = 3 };
// The trigger-bus byte (request option of request 17).
inline constexpr uint8_t trbus_byte_pulse = 0x02;
inline constexpr uint8_t trbus_byte_connect_in = 0x10;
inline constexpr uint8_t trbus_byte_not_armed = 0x20;
inline constexpr uint8_t link_code_trigger_bus = 17;

// What the groups need of their neighbours: the simulator's clocks (app
// installs them; the debugger layer cannot reach the simulator), whether
// the probe and the analyser offer trigger-bus events, and the trace and
// counter settings they re-apply.
struct vco_trbus_services {
    void (*sim_set_clock)(int clock, uint64_t hz);
    uint64_t (*sim_clock)(int clock);
    void (*sim_bus_map_rebuild)();
    bool (*probe_has_trigger_bus)(debugger_state& d);
    bool (*analyser_trigger_events)(debugger_state& d);
    void (*trace_settings_apply)(debugger_state& d);
    void (*counter_settings_apply)(debugger_state& d);
    // A pulse went out on the trigger bus (TrBus.Trigger).
    void (*pulse_sent)(debugger_state& d);
};
extern const vco_trbus_services default_vco_trbus_services;

struct vco_state {
    uint32_t frequency = 0;  // Hz, the frequency last set
    uint32_t ratio = 1;      // core-to-bus ratio (simulator)
    uint32_t lower = vco_probe_lower;
    uint32_t upper = vco_probe_upper;
};

struct trbus_state {
    bool armed = false;
    bool connect_in = false;
    int mode = trbus_low;
    bool set_break = false, set_abreak = false, set_atrigger = false;
    bool out_break = false, out_abreak = false, out_atrigger = false, out_go = false;
    bool level_high = false;
    bool triggered = false;
    bool polling = false;      // the first poll only notes that polling began
    uint32_t view_mode = 7;
    uint32_t activity_due = 0;  // ms of the next activity step
    int activity_position = 0;
    std::string activity = std::string(10, ' ');
    bool bnc_counter = false;   // the BNC output carries the event counter
    // The Set and Out items the probe and the analyser offer (BUSA and Go
    // always).
    bool break_offered = false;
    bool analyser_offered = false;
};

struct vco_trbus_module {
    vco_state vco;
    trbus_state bus;
    vco_trbus_services services = default_vco_trbus_services;
};

vco_trbus_module& vco_trbus();
// Module reset (services kept).
void vco_trbus_reset_state();

// The VCO's reset from the debugger's reset list: limits by back-end,
// simulator clock 2 at 1 MHz, frequency 0.
void vco_reset(debugger_state& d);
// Sets the frequency: on the simulator 0 means 10 MHz, clock 0 gets it and
// clock 1 the frequency over the ratio; on a probe request 7 sets it and
// its answer is the frequency taken.
void vco_set(debugger_state& d, uint32_t hz);
// "vco frequency: " with the formatted frequency.
std::string vco_frequency_text();

// The trigger-bus byte for the present settings.
uint8_t trbus_byte(const trbus_state& b, bool pulse);
void trbus_send(debugger_state& d, bool pulse);
// One pulse on trigger bus A (the bus's request with the pulse bit, then
// without): the result; a failure is the emulator error, shown without
// ending the command. Only a probe link has the bus.
int trigger_bus_pulse(debugger_state& d);
// One poll of the bus (request 18): the level and a trigger seen.
void trbus_poll(debugger_state& d);
// The availability of the TrBus records, worked out before each command.
void trbus_availability(debugger_state& d);
void trbus_reset(debugger_state& d);

// The report of a probe: module 1, with `trace` module 2, read through
// request 56.
std::vector<std::string> hardware_report(debugger_state& d, bool detail, bool trace);

std::vector<std::string> vco_store_lines();

extern const command_record vco_trbus_group_records[];
// The commands without effect of the debugger device, and of its TASK group.
extern const command_record no_effect_records[];
extern const command_record task_no_effect_records[];

}  // namespace ksx
