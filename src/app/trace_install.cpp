// The trace methods' neighbours: the simulated target's bus trace behind
// the ONCHIP method, and the debugger's hooks.
#include "app/trace_install.h"

#include "app/fdx_install.h"
#include "app/flow_install.h"
#include "flow/flow_source.h"
#include "app/marks_install.h"
#include "app/probe_groups.h"
#include "app/system_record.h"
#include "app/debugger_store.h"
#include "app/cts_bus_feed.h"
#include "app/tlist_install.h"
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/system_record.h"
#include "base/bytes.h"
#include "core/message.h"
#include "files/host_files.h"
#include "core/pass_clock.h"
#include "core/screen_state.h"
#include "screen/window.h"
#include "core/timing.h"
#include "debug/emu_errors.h"
#include "debug/onchip_handlers.h"
#include "devices/counter/counter.h"
#include "hostcmd/diag_commands.h"
#include "core/devices.h"
#include "debug/register_file.h"
#include "debug/system_modes.h"
#include "debug/register_transfer.h"
#include "debug/remote_debug.h"
#include "debug/run_commands.h"
#include "debug/run_control.h"
#include "debug/run_services.h"
#include "debug/target_memory.h"
#include "debug/bp_query.h"
#include "debug/target_state.h"
#include "debug/tronchip_comp.h"
#include "debug/module_bus.h"
#include "debug/probe_dispatch.h"
#include "debug/probe_scan.h"
#include "link/probe_device_link.h"
#include "debug/vco_trbus.h"
#include "devices/emulator/emu_units.h"
#include "trace/analyzer/anahw_sim.h"
#include "trace/analyzer/analyzer_commands.h"
#include "cpuviews/register_images.h"
#include "cpuviews/stop_snapshot.h"
#include "data/modify_dialog.h"
#include "devices/dravonel/dravonel_probe.h"
#include "devices/dravonel/kordian_commands.h"
#include "devices/dravonel/dravonel_settings.h"
#include "devices/dravonel/kordian_method.h"
#include "data/range_access.h"
#include "data/memory_map.h"
#include "debug/address_classes.h"
#include "simrec/sim_rings.h"
#include "simul/simul_bus.h"
#include "simul/simul_run.h"
#include "simul/simul_time.h"
#include "simul/simul_ports.h"
#include "sim/sim_core.h"
#include "sim/sim_debug.h"
#include "traceview/trace_tables.h"
#include "traceview/search/trace_save_dialog.h"
#include "traceview/search/snoop_select_dialog.h"
#include "traceview/kordian_tables.h"
#include "traceview/profile/eta.h"
#include "traceview/protocol/tproto.h"
#include "platform/posix_library.h"
#include "trace/name_tables.h"
#include "trace/nexus_pins.h"
#include "trace/channel_record.h"
#include "trace/dorvak/dorvak.h"
#include "trace/port/port.h"
#include "debug/cpu_profile.h"
#include "sxprobe/sx_device.h"
#include "sxprobe/sx_pod.h"
#include "sxprobe/sx_probe_sources.h"
#include "sxprobe/sx_state_panel.h"
#include "sxprobe/views/sx_protocol.h"
#include "sxprobe/views/sx_recording_file.h"
#include "hostcmd/os_commands.h"
#include "trace/trace_tracking.h"
#include "trace/setup_alist.h"
#include "debug/setup_alist_hook.h"
#include "hll/var_functions.h"
#include "traceview/eval/teval.h"

namespace ksx {

namespace {

void dorvak_feed(trace_store& t);

bool on_simulator() { return sim_is_backend(system_state().sim); }

// A variable chart's value text: the variable display's form of the value
// for the variable's type.
// The bookmarks a chart of a source marks: by time every bookmark with a
// time, by records the bookmarks on records of that source.
int chart_bookmarks(void*, const trace_source& s, bool by_time, int64_t* out, int room) {
    int64_t records[tchart_bookmarks_max], times[tchart_bookmarks_max];
    const int n = bookmark_list_for_source(system_marks().bookmarks, &s, records, times,
                                           std::min(room, tchart_bookmarks_max));
    int count = 0;
    for (int i = 0; i < n; ++i) {
        if (by_time) {
            if (trace_time_valid(times[i])) out[count++] = times[i];
        } else if (records[i] != bookmark_other_record) {
            out[count++] = records[i];
        }
    }
    return count;
}

bool chart_value_text(void*, const symdb_type* type, uint64_t value, int, std::string* out) {
    const uint32_t words[2] = {uint32_t(value), uint32_t(value >> 32)};
    char text[var_string_result_max + 1];
    if (!var_format_typed_value(system_hll(), const_cast<symdb_type*>(type), words, text)) return false;
    *out = text;
    return true;
}

// The Dravonel probe's number of a chart line's channel (its settings
// name channels by number), -1 for none.
int32_t kordian_channel_number(const channel_record& c) {
    std::string name(c.name, strnlen(c.name, sizeof c.name));
    const size_t a = name.find_first_not_of(' ');
    name = a == std::string::npos ? "" : name.substr(a, name.find(' ', a) - a);
    std::vector<int32_t> channels;
    if (name.empty() || !dravonel_parse_channels(name, channels) || channels.size() != 1) return -1;
    return channels[0];
}

// The trigger setting a TIMING line and its channel menu show: the TSYNC
// level of a one-bit channel of the live PORT analyser, Dorvak unit or
// Dravonel probe (5, not a trigger channel, for word channels, channels
// without a setting and every other source).
int chart_channel_trigger(void*, const trace_source& s, const channel_record& c) {
    if (!s.live || c.size != 0) return 5;
    const trace_store& t = system_trace();
    switch (s.kind) {
        case tsk_port: return port_key_tsync_level(t.port, int(c.key), false);
        case tsk_dorvak: return dorvak_channel_level(t.dorvak, c.key, false);
        case tsk_kordian: {
            const int32_t channel = kordian_channel_number(c);
            for (const dravonel_tsync_entry& e : system_kordian().probe.s.tsync)
                if (channel >= 0 && e.channel == channel) return e.level;
            return 5;
        }
        default: return 5;
    }
}

// Whether a channel of a live PORT analyser, Dorvak unit or Dravonel probe
// is the one its counter counts.
bool chart_channel_counted(void*, const trace_source& s, const channel_record& c) {
    if (!s.live || c.size != 0) return false;
    const trace_store& t = system_trace();
    switch (s.kind) {
        case tsk_port: return t.port.trigger.counted == int(c.key);
        case tsk_dorvak: return dorvak_is_counted(t.dorvak, c.key);
        case tsk_kordian: {
            const int32_t channel = kordian_channel_number(c);
            return channel >= 0 && channel == system_kordian().probe.s.cselect;
        }
        default: return false;
    }
}

// The analyser's reference time (its trigger record's), 0 while it has none.
int64_t analyzer_reference_time() {
    trace_source* s = system_trace().analyzer.cells[0];
    if (!s || trace_source_state(*s) == tss_not_readable) return 0;
    trace_reference_time(*s);
    return trace_time_valid(s->reference_time) ? s->reference_time : 0;
}

int target_family(void*) { return on_simulator() ? ocf_simulator : ocf_none; }

// The buffer is asked while the system is up. The simulated core runs
// between the main loop's polls, so its ring can be stopped, read and armed
// again while the target runs (the performance analysis samples it so).
bool target_accessible(void*) {
    const target_state& t = system_state().debugger.target;
    return on_simulator() && t.system_state >= system_state_access_from;
}

bool target_running(void*) { return system_state().debugger.target.run_state != run_stopped; }

void target_record(void*, bool on, uint32_t size, int mode) {
    sim_bus_ring_setup(system_state().simulator, on, mode, size);
}

void target_clear(void*) { sim_bus_ring_reset(system_state().simulator); }

onchip_ring_status target_status(void*) {
    const simul_bus_trace& t = system_state().simulator.bus.trace;
    return {uint32_t(t.ring.size()), t.next, t.overflow};
}

bool target_entry(void*, uint32_t index, onchip_entry* out) {
    const simul_bus_trace& t = system_state().simulator.bus.trace;
    if (index >= t.ring.size()) return false;
    const simul_bus_trace_record& r = t.ring[index];
    out->time_ps = r.time;
    out->address = r.address;
    out->data = r.data;
    out->width = r.cycle & 0xFF;
    out->cycle = (r.cycle >> 16) & 0xFF;
    return true;
}

// A model reset makes the bus trace's ring as the method last armed it.
uint32_t bus_trace_records(void*) {
    const onchip_method& m = system_trace().onchip;
    return m.armed_written ? m.size : 0;
}
bool bus_trace_recording(void*) { return system_trace().onchip.armed_written; }
int bus_trace_mode(void*) { return system_trace().onchip.mode; }

// --- the SNOOPer's and ART's target ----------------------------------------------------

bool snoop_running(void*) { return system_debugger().target.run_state != run_stopped; }
bool snoop_little(void*) { return target_byte_order(system_debugger()) != 0; }
int snoop_read(void*, const address_value& a, bool, uint8_t* out, uint32_t length) {
    return mem_read_block(system_debugger(), a, out, length);
}
int snoop_pc(void*, bool, uint32_t* pc, uint32_t* pc_class) {
    *pc_class = trace_class_program;
    return emu_sample_running_target(system_debugger(), pc, pc_class, 0, 0, nullptr, 0, 0, 0);
}
void snoop_address(void*, const address_value& in, address_value* translated, address_value* access) {
    *translated = in;
    *access = in;
}
uint32_t snoop_ms(void*) { return ticks_ms(); }
uint32_t snoop_us(void*) { return time_us(); }
int64_t snoop_time(void*) { return time_elapsed_scaled(); }
// The longest the main loop waits between its idle phases.
uint32_t snoop_interval(void*) { return uint32_t(std::max(screen().refresh_interval, 0)); }
bool snoop_wait_off = false;
int snoop_idle(int) {
    // The last call kept the idle phase from waiting: it calls the hook
    // again and again, without the debugger's poll in between.
    const bool spinning = snoop_wait_off;
    snoop_wait_off = false;
    // A simulated target runs only inside the state polls: while the idle
    // phase spins, the hook lets it run up to the next step, so that every
    // step samples a target that moved on; and the poll that follows a
    // step, the debugger's or the hook's, runs no further than the step
    // after it.
    debugger_state& d = system_debugger();
    const bool simulated = (d.backend.flags & bf_simulator) && d.target.run_state != run_stopped;
    const int32_t look = snoop_next_look_ms(system_trace());
    if (simulated && spinning && look >= 0) emu_poll_state_within(d, uint32_t(look));
    snoop_poll_hook(system_trace());
    const int32_t next = snoop_next_look_ms(system_trace());
    if (simulated && next >= 0) d.run.look_within(d, uint32_t(next));
    return snoop_wait_off ? 1 : 0;
}
void snoop_hook(void*, bool on) {
    const int slot = poll_hook_find(snoop_idle);
    if (on && slot < 0) poll_hook_add(snoop_idle);
    if (!on && slot >= 0) poll_hook_remove(slot);
}
void snoop_no_wait(void*) { snoop_wait_off = true; }
void snoop_trigger(void*, int output) {
    debugger_state& d = system_debugger();
    switch (output) {
    case sto_program:
        if (d.target.run_state != run_stopped) emu_break(d, 0);
        break;
    case sto_pulse:
        // The pulse generator's single shot; without the unit there is no
        // generator to pulse.
        if (emu_exception_unit_present()) pulse_single_shot();
        break;
    case sto_busa: trigger_bus_pulse(d); break;
    default: break;
    }
}
// A probe with a controller buffers the link's requests: it samples by itself.
bool snoop_buffered(void*) { return (system_debugger().backend.flags & bf_any_controller) != 0; }
uint8_t snoop_link_send(void*, link_request& r, uint32_t send, uint32_t reply) {
    return link_request_relay(system_debugger(), r, send, reply);
}
void snoop_error(void*, uint8_t result) { emu_set_error(system_debugger(), result); }
void snoop_notice(void*, const char* text) { msg_show_notice(text); }

bool art_registers(void*, uint32_t out[art_register_words]) {
    debugger_state& d = system_debugger();
    register_file_read(d, false);
    std::copy_n(d.registers.words, art_register_words, out);
    return true;
}
int art_write(void*, const uint32_t words[art_register_words]) {
    debugger_state& d = system_debugger();
    register_file image = d.registers;
    std::copy_n(words, art_register_words, image.words);
    const int r = regset_write_all(d, d.markers.foreground_set, image);
    register_file_read(d, true);
    return r;
}
bool art_running(void*) { return system_debugger().target.run_state != run_stopped; }
bool art_scratch(void*, uint32_t, uint32_t*) { return false; }
void art_error(void*, int code) { emu_set_error(system_debugger(), code); }
void art_window(void*) {}

void art_push(debugger_state&, int) { art_record_step(system_trace(), 0xFF); }

// The instructions a stepped HLL line or a go-till passed straight
// through: one hllseq item each, the first continuing the step's record.
void art_passed(debugger_state& d, const step_saved_instruction* list, size_t count) {
    const uint32_t code_class = d.registers.words[regw::program_class];
    for (size_t i = 0; i < count; ++i)
        art_record_sequence(system_trace(), list[i].address, code_class, list[i].length, list[i].bytes, i == 0);
}
int art_step(debugger_state&, int direction) { return art_undo_step(system_trace(), direction); }

// Before a go or step: the instruction an assembler step executes, then
// the recorder. A step prepared by run control has passed the bytes it
// fetched (trace_stepped_instruction); a step started without that
// preparation (a synchronised step) reads them here.
void art_go(trace_store& t) {
    debugger_state& d = system_debugger();
    const uint32_t flags = d.runctl.go_flags;
    const uint32_t kind = flags & go_mode_mask;
    if ((kind == go_mode_step || kind == go_mode_asm_step) && t.art.pending_length == 0) {
        uint8_t code[4] = {};
        address_value pc{};
        pc.offset = d.registers.words[regw::pc];
        pc.mode = d.registers.words[regw::program_class];
        if (mem_read_block(d, pc, code, 4) == 1) art_set_pending_data(t, code, 4);
    }
    art_before_go(t, flags);
    // Bytes not taken by this start belong to no later one.
    t.art.pending_length = 0;
}

// --- the analyser's simulated probe on the simulator's bus ------------------------------

// The simulated Dravonel probe's pods are on the same bus.
bool analyzer_watching = false;
void bus_watch_refresh();

// The probe's event counter on its trace-port sources (the debugger's
// counter in the probe variant): the source mask of the host's counter
// selection (which the run options bring the probe), and what the simulated
// core's cycles drive on those signals (the probe's side: the probe
// emulator's counter module takes the events). Variant A (MPC5xx/8xx): LW0 0x1, LW1 0x2, IW0 0x4 ... IW3
// 0x20, the core's watchpoint signals of the cycle; MCKO 0x40. Variant B
// (e200): IAC1 0x1 ... IAC4 0x8, DAC1 0x10, DAC2 0x20, the comparators'
// watchpoint events; DCNT1 0x40, DCNT2 0x80, each expiry of that debug
// counter; MCKO 0x100; DMA1 0x400, DMA2 0x800, the hits of the DMA Nexus
// unit's counted watchpoints. MCKO is the message clock of the Nexus port:
// the core clock divided by SYStem.Option MCKO (1/8, 1/4, 1/2), free
// running; the probe counts it behind its divider of eight. A signal counts
// one event per cycle that drives it. CLOCK (the clock input of variant A,
// CLOCK 0x200 of variant B) is the target's system clock as the probe sees
// it on the debug connector: the simulated core's bus clock, behind the
// same divider.
enum counter_trace_signal : uint32_t {
    cts_watchpoints = 0x3Fu,  // LW0 ... IW3, or IAC1 ... DAC2
    cts_mcko_a = 0x40u,
    cts_dcnt1 = 0x40u,
    cts_dcnt2 = 0x80u,
    cts_mcko_b = 0x100u,
    cts_clock_b = 0x200u,
    cts_dma1 = 0x400u,
    cts_dma2 = 0x800u,
};
// The probe's divider in front of its counter for the clocks.
constexpr uint32_t counter_clock_prescaler = 8;
constexpr uint32_t sim_core_clock = 0, sim_bus_clock = 1;
struct counter_trace_input {
    uint32_t mask = 0;
    int variant = 0;
    uint32_t expiries_seen[2] = {};
    // MCKO: the core cycles seen, those not yet making a message clock
    // edge, and the edges not yet through the probe's divider.
    uint64_t cycles_seen = 0;
    uint64_t cycle_rest = 0, edge_rest = 0;
    bool message_clock = false;
    // CLOCK: the bus clock cycles seen, those not yet through the divider.
    bool clock = false;
    uint64_t clock_seen = 0, clock_rest = 0;
    void (*events)(uint64_t n) = nullptr;
} counter_trace;

// The trace-port variant of the debug cable found: the MPC55xx Nexus cable
// (B) carries the e200's comparator and debug counter events, the MPC56x
// one (A) the MPC5xx watchpoint signals, each with the message clock.
// Another cable on those cores is taken by the core family (the
// development port's watchpoint signals of the MPC5xx/8xx, the e200's
// events).
int counter_trace_port_variant() {
    const debugger_state& d = system_debugger();
    if (cpu_has(d.cpu, cff_55xx_nexus) || cpu_has(d.cpu, cff_55xx)) return 2;
    if (cpu_has(d.cpu, cff_56x_nexus) || cpu_has(d.cpu, cff_5xx) || cpu_has(d.cpu, cff_8xx)) return 1;
    return 0;
}

uint32_t mcko_divider() {
    static constexpr uint32_t dividers[] = {8, 4, 2};
    const uint8_t m = system_debugger().system.mcko;
    return dividers[m < 3 ? m : 2];
}

// The message clock is there behind a Nexus cable only.
bool counter_trace_mcko_on() {
    if (!counter_trace.message_clock) return false;
    return counter_trace.mask & (counter_trace.variant == 1 ? cts_mcko_a : counter_trace.variant == 2 ? cts_mcko_b : 0);
}

}  // namespace

void trace_port_counter_select(uint32_t mask, bool clock_input, bool message_clock, void (*events)(uint64_t n)) {
    counter_trace.mask = events ? mask : 0;
    counter_trace.events = events;
    counter_trace.message_clock = message_clock;
    counter_trace.variant = counter_trace_port_variant();
    counter_trace.clock = events && counter_trace.variant &&
                          (counter_trace.variant == 2 ? (mask & cts_clock_b) != 0 : clock_input);
    const sim_core& core = sim_selected_core();
    for (int n = 0; n < 2; ++n) counter_trace.expiries_seen[n] = core.debug.counter_expiries[n];
    const simul_instance& s = system_state().simulator;
    counter_trace.cycles_seen = simul_clock_cycles(s, sim_core_clock);
    counter_trace.cycle_rest = counter_trace.edge_rest = 0;
    counter_trace.clock_seen = simul_clock_cycles(s, sim_bus_clock);
    counter_trace.clock_rest = 0;
    bus_watch_refresh();
}

uint64_t trace_port_counter_clock_mhz() {
    if (!counter_trace.events || !counter_trace.variant) return 0;
    const simul_instance& s = system_state().simulator;
    if (counter_trace.clock) return simul_clock_frequency(s, sim_bus_clock) * 1000 / counter_clock_prescaler;
    if (counter_trace_mcko_on())
        return simul_clock_frequency(s, sim_core_clock) * 1000 / mcko_divider() / counter_clock_prescaler;
    return 0;
}

namespace {

// The events that come with time rather than with a cycle's address: the
// debug counters' expiries since the last look, and the message clock's
// edges over the core cycles run since then.
uint64_t counter_trace_timed(sim_core& core) {
    uint64_t events = 0;
    if (counter_trace.variant == 2)
        for (int n = 0; n < 2; ++n) {
            const uint32_t now = core.debug.counter_expiries[n];
            const uint32_t seen = now >= counter_trace.expiries_seen[n] ? counter_trace.expiries_seen[n] : 0;
            if (counter_trace.mask & (cts_dcnt1 << n)) events += now - seen;
            counter_trace.expiries_seen[n] = now;
        }
    if (counter_trace_mcko_on()) {
        const uint64_t now = simul_clock_cycles(system_state().simulator, sim_core_clock);
        counter_trace.cycle_rest += now >= counter_trace.cycles_seen ? now - counter_trace.cycles_seen : 0;
        counter_trace.cycles_seen = now;
        const uint32_t divider = mcko_divider();
        counter_trace.edge_rest += counter_trace.cycle_rest / divider;
        counter_trace.cycle_rest %= divider;
        // Behind the probe's divider.
        events += counter_trace.edge_rest / counter_clock_prescaler;
        counter_trace.edge_rest %= counter_clock_prescaler;
    }
    if (counter_trace.clock) {
        const uint64_t now = simul_clock_cycles(system_state().simulator, sim_bus_clock);
        counter_trace.clock_rest += now >= counter_trace.clock_seen ? now - counter_trace.clock_seen : 0;
        counter_trace.clock_seen = now;
        events += counter_trace.clock_rest / counter_clock_prescaler;
        counter_trace.clock_rest %= counter_clock_prescaler;
    }
    return events;
}

// One cycle of the core (kind sim_watch_*; dma_signals the DMA watchpoints
// it hit): the events of the selected source.
void counter_trace_cycle(uint32_t address, uint32_t data, int width, int kind, uint32_t dma_signals) {
    if (!counter_trace.mask || !counter_trace.variant) return;
    sim_core& core = sim_selected_core();
    uint64_t events = 0;
    const uint32_t signals = sim_debug_watchpoint_signals(core, address, width, kind, data);
    if (counter_trace.variant == 1) {
        if (signals & counter_trace.mask & cts_watchpoints) ++events;
    } else {
        if (sim_debug_e200_counter_events(signals) & counter_trace.mask & cts_watchpoints) ++events;
        const uint32_t dma = sim_debug_dma_count_events(core, dma_signals);
        if (((dma & sdc_dma1) && (counter_trace.mask & cts_dma1)) || ((dma & sdc_dma2) && (counter_trace.mask & cts_dma2)))
            ++events;
    }
    events += counter_trace_timed(core);
    if (events) counter_trace.events(events);
}

}  // namespace

void trace_port_counter_sync() {
    if (!(counter_trace.mask || counter_trace.clock) || !counter_trace.variant) return;
    if (const uint64_t events = counter_trace_timed(sim_selected_core())) counter_trace.events(events);
}

namespace {

// The fetches as the analyser's bus carries them while the program runs
// with its instruction cache switched off (the simulator reports one fetch
// per executed instruction):
// - the MPC5xx/8xx fetch ahead through their instruction queue: past a
//   taken branch, the sequential words the queue had already read show
//   before the fetch at the target;
// - the 60x-bus cores fetch 64 bits a beat: the beat's second data word
//   carries the next instruction, which then needs no fetch of its own.
// Every core comes out of reset with its instruction cache off (HID0[ICE],
// IC_CST, L1CSR1 and ICCR clear), so the bus shows these shapes from reset
// until the program enables the cache.
enum fetch_bus_kind : uint8_t { fbk_per_instruction, fbk_prefetch_queue, fbk_beat64 };
// The words the queue holds ahead of the instruction executing.
constexpr uint32_t prefetch_queue_words = 3;

struct fetch_bus_shape {
    uint8_t kind = fbk_per_instruction;
    bool have_next = false;  // next: the word after the last fetch
    uint32_t next = 0;
    bool carrying = false;   // carried: a second word already on the bus
    uint32_t carried = 0;
    uint32_t recording = 0;  // the probe's recording (the recordings begun)
    uint32_t last = 0;       // the address of the last fetch
    uint32_t interrupts = 0; // the core's asynchronous entries seen
};
fetch_bus_shape fetch_shape;

uint8_t fetch_bus_kind_now() {
    const sim_cache_unit& cache = sim_selected_core().cache;
    if (cache.fetch_on) return fbk_per_instruction;
    const cpu_profile& p = system_debugger().cpu;
    if (cpu_has(p, cff_5xx) || cpu_has(p, cff_8xx)) return fbk_prefetch_queue;
    if (p.bus_width == 8 && cpu_has(p, cff_ext_clock)) return fbk_beat64;
    return fbk_per_instruction;
}

// One 4-byte fetch of the core to the analyser, shaped as the bus shows it.
void analyzer_fetch(uint32_t address, uint32_t data, uint64_t time) {
    analyzer_method& m = system_trace().analyzer;
    const simul_instance& sim = system_state().simulator;
    fetch_bus_shape& f = fetch_shape;
    const uint8_t kind = fetch_bus_kind_now();
    // A new recording starts with the core's next fetch: what the queue
    // read before it was on the bus before the recording.
    const sim_engine& core = sim_selected_core().engine;
    // A probe's second trace channel begins its recordings without a clear
    // of the trace module: those count as well, so that a recording over
    // the link starts where the same one on the simulator does.
    const uint32_t recording = m.sim.recording_clears + m.sim.aux_recordings;
    if (kind != f.kind || f.recording != recording) {
        f = fetch_bus_shape{kind};
        f.interrupts = core.asynchronous_entries;
    }
    f.recording = recording;
    // The first fetch since the core took an interrupt: the vector's.
    const bool interrupted = core.asynchronous_entries != f.interrupts;
    f.interrupts = core.asynchronous_entries;
    uint32_t word = 0;
    switch (kind) {
    case fbk_prefetch_queue:
        if (f.have_next && address != f.next)
            for (uint32_t k = 0, a = f.next; k < prefetch_queue_words; ++k, a += 4) {
                if (!simul_peek_plain_word(sim, a, &word)) break;
                analyzer_bus_prefetch(m, a, word, false, time);
            }
        // An interrupt taken right after a taken branch: the core had
        // fetched the branch's target, the instruction the interrupt
        // stopped, before it flushed the queue for the vector (in a
        // sequential run that word is among the queue's words above).
        if (interrupted && f.have_next && core.interrupted_at != f.next && core.interrupted_at != f.last &&
            core.interrupted_at != address && simul_peek_plain_word(sim, core.interrupted_at, &word))
            analyzer_bus_prefetch(m, core.interrupted_at, word, false, time);
        f.have_next = true;
        f.next = address + 4;
        f.last = address;
        analyzer_bus_cycle(m, address, data, asc_fetch, time, 4);
        return;
    case fbk_beat64: {
        const bool carried = f.carrying && address == f.carried;
        f.carrying = false;
        if (carried) return;
        if (address & 4) {
            // A beat entered at its second word (a branch target).
            analyzer_bus_prefetch(m, address & ~uint32_t(7), data, true, time);
            return;
        }
        // The beat's two words are one transfer: the recorder is told that
        // the second follows (a recording that fills on the first keeps it).
        const bool second = simul_peek_plain_word(sim, address + 4, &word);
        analyzer_bus_cycle(m, address, data, asc_fetch, time, second ? 4 | anahw_width_beat_continues : 4);
        if (second) {
            analyzer_bus_prefetch(m, address, word, true, time);
            f.carrying = true;
            f.carried = address + 4;
        }
        return;
    }
    default: analyzer_bus_cycle(m, address, data, asc_fetch, time, 4); return;
    }
}

void analyzer_cycle(void*, uint32_t address, uint32_t data, uint32_t width, uint32_t cycle, uint64_t time) {
    // Compressed code: the message port reports the decompressed
    // instructions, the bus the code words read for them.
    if (cycle == simul_cycle_compressed) {
        analyzer_compressed_fetch(system_trace().analyzer, address, data, (width & 0x100) != 0, time);
        return;
    }
    if ((cycle & simul_cycle_decompressor) && analyzer_messages_recording(system_trace().analyzer)) return;
    const uint32_t kind = cycle & 0xF;
    // The DMA engine's reads and writes reach only its Nexus client (the
    // core's watchpoints and the bus probes do not see them).
    if (kind == simul_cycle_dma_read || kind == simul_cycle_dma_write) {
        const bool write = kind == simul_cycle_dma_write;
        if (analyzer_watching && sim_debug_dma_traced(sim_selected_core(), address, write))
            analyzer_dma_data(system_trace().analyzer, address, data, width & 0xFF, write, time);
        return;
    }
    const bool core_cycle = kind == SIMUL_CYCLE_FETCH || kind == SIMUL_CYCLE_READ || kind == SIMUL_CYCLE_WRITE;
    const int watch_kind =
        kind == SIMUL_CYCLE_FETCH ? sim_watch_fetch : kind == SIMUL_CYCLE_WRITE ? sim_watch_write : sim_watch_read;
    // The core's cycles that hit the DMA client's watchpoints.
    uint32_t dma_hits = 0;
    if (sim_debug_dma_watching(sim_selected_core()) && core_cycle) {
        sim_core& core = sim_selected_core();
        dma_hits = sim_debug_dma_watchpoints(core, address, int(width & 0xFF), watch_kind);
        if (dma_hits && analyzer_watching)
            analyzer_dma_watchpoint(system_trace().analyzer, dma_hits, core.debug.dma.trace_trigger,
                                    core.debug.dma.bus_trigger, time);
    }
    if (core_cycle) counter_trace_cycle(address, data, int(width & 0xFF), watch_kind, dma_hits);
    // The MPC5xx/8xx cores drive their watchpoint signals with the cycle.
    anahw_sim_watchpoint_unit& watch = system_trace().analyzer.sim.watchpoints;
    if (anahw_sim_watchpoints_active(watch))
        watch.signals = sim_debug_watchpoint_signals(
            sim_selected_core(), address, int(width & 0xFF),
            kind == SIMUL_CYCLE_FETCH ? sim_watch_fetch : kind == SIMUL_CYCLE_WRITE ? sim_watch_write : sim_watch_read,
            data);
    if (kind != SIMUL_CYCLE_FETCH && kind != SIMUL_CYCLE_READ && kind != SIMUL_CYCLE_WRITE) return;
    const int k = kind == SIMUL_CYCLE_FETCH ? asc_fetch : kind == SIMUL_CYCLE_WRITE ? asc_write : asc_read;
    if (analyzer_watching) {
        if (k == asc_fetch && (width & 0xFF) == 4) analyzer_fetch(address, data, time);
        else analyzer_bus_cycle(system_trace().analyzer, address, data, k, time, width);
    }
    dravonel_sim_probe& pods = system_kordian().probe.sim;
    if (dravonel_sim_watching(pods))
        dravonel_sim_bus_cycle(pods, address, data,
                               kind == SIMUL_CYCLE_FETCH ? dsc_fetch : kind == SIMUL_CYCLE_WRITE ? dsc_write : dsc_read);
}
void bus_watch_refresh() {
    simul_instance& s = system_state().simulator;
    const bool on = analyzer_watching || dravonel_sim_watching(system_kordian().probe.sim) ||
                    (counter_trace.mask && counter_trace.variant);
    if (on == (s.neighbours.bus_cycle != nullptr)) return;
    s.neighbours.bus_cycle = on ? analyzer_cycle : nullptr;
    // The direct-access pages would pass the probe by.
    if (on) simul_bus_caches_reset(s);
}
void analyzer_watch_bus(void*, bool on) {
    analyzer_watching = on;
    bus_watch_refresh();
}
bool analyzer_running(void*) { return system_debugger().target.run_state != run_stopped; }
// The trigger program's break: the simulator stops after the instruction
// that made the cycle, as at a data breakpoint.
void analyzer_break_program(void*) {
    simul_instance& s = system_state().simulator;
    // A comparator's Break names its breakpoint by the cycle's address, as
    // the simulator's data-breakpoint check does.
    anahw_sim_comparator_unit& u = system_trace().analyzer.sim.comparators;
    if (u.broke) {
        u.broke = false;
        sim_trigger_state& t = system_debugger().bp.sim;
        t.hit_recorded = true;
        t.hit_number = 0;
        t.hit_address = u.broke_at;
    }
    if (s.running) simul_stop(s);
}
// LEASH with AutoArm and AutoTEST: the target goes on from where the
// recording stopped it (a go as the Go command's).
void analyzer_restart(void*) {
    debugger_state& d = system_debugger();
    if (d.target.run_state == run_stopped) emu_go(d, go_mode_go);
}
// The trace side's state word the debugger core asks at a stop: the
// recorder's state as the stop found it (2 when it had stopped by itself).
int trace_state_word_at_stop(debugger_state&) {
    const analyzer_method& m = system_trace().analyzer;
    return m.started ? m.state_at_stop : ans_off;
}
// The trace status byte of a controller probe's status reply: the state
// its trace hardware's recorder is in. The second channel reports its
// recorder's stops this way only (its counter is not polled); the modules'
// counters are read by the recorder's own poll, and the PORT and DORVAK
// units report their states themselves.
void trace_status_byte(debugger_state&, int status) { analyzer_trace_status(system_trace().analyzer, status); }
// The stop of a LEASH recording is followed up on the main loop's pass
// after the stop's handling (its cause, a breakpoint's evaluation and
// command) has ended, so the restart is a go of its own rather than one
// inside the poll that saw the stop. The debugger core told at the stop's
// decoding whether it was the recorder's alone (no breakpoint hit, no user
// break, stop_without_break): only then does the recording go on.
void leash_follow(trace_store& t) {
    t.analyzer.leash_follow_pending = false;
    debugger_state& d = system_debugger();
    if (d.target.run_state != run_stopped) return;
    analyzer_after_stop(t.analyzer, t.view_hold_count, d.runctl.stop_without_break_seen);
}
// One poll of the running target: the simulator runs its next slice.
void analyzer_advance(void*) {
    debugger_state& d = system_debugger();
    if (d.target.run_state != run_stopped) emu_poll_state(d);
}

address_value focus_address(const focus_area& a, uint32_t offset = 0) {
    address_value v{};
    v.offset = a.address + offset;
    v.mode = a.access_class;
    return v;
}

bool analyzer_big_endian(void*) { return target_byte_order(system_debugger()) != 1; }

// A word read, written back inverted and read again gives the inverted
// value (the original is written back): the memory can be written.
bool writable(debugger_state& d, const address_value& a) {
    uint8_t was[4] = {}, inverted[4] = {}, back[4] = {};
    if (mem_read_block(d, a, was, 4) != 1) return false;
    for (int i = 0; i < 4; ++i) inverted[i] = uint8_t(~was[i]);
    if (mem_write(d, a, 4, 0, inverted, mwm_write) != 1) return false;
    const bool ok = mem_read_block(d, a, back, 4) == 1 && std::equal(back, back + 4, inverted);
    mem_write(d, a, 4, 0, was, mwm_write);
    return ok;
}

bool analyzer_program_place(void*, uint32_t size, focus_area& out) {
    debugger_state& d = system_debugger();
    if (register_file_read(d, false) != 1) return false;
    constexpr uint32_t page_bits = 0x2FF, page_start = 0x100;
    const uint32_t candidates[2] = {(d.registers.words[regw::pc] & ~page_bits) | page_start,
                                    ((d.registers.words[regw::stack_pointer] - size) & ~page_bits) | page_start};
    for (uint32_t c : candidates) {
        address_value a{};
        a.offset = c;
        if (!writable(d, a)) continue;
        out = focus_area{c, 0, size};
        return true;
    }
    return false;
}

// Saves what the program overwrites (a failed read leaves that area as it
// is afterwards), writes the program and the stop word, sets the routine's
// registers and starts the target.
bool analyzer_program_start(void*, const focus_area& code, const focus_area& data,
                            const std::vector<uint8_t>& program) {
    debugger_state& d = system_debugger();
    focus_state::saved_memory& r = system_trace().analyzer.focus.saved;
    r = focus_state::saved_memory{};
    r.code = code;
    r.data = data;
    r.code_bytes.assign(program.size(), 0);
    r.data_bytes.assign(std::min<uint32_t>(data.size, focus_extra_data_size + 16), 0);
    r.code_restorable = mem_read_block(d, focus_address(code), r.code_bytes.data(), uint32_t(r.code_bytes.size())) == 1;
    r.data_restorable = mem_read_block(d, focus_address(data), r.data_bytes.data(), uint32_t(r.data_bytes.size())) == 1;
    r.active = true;
    range_write_or_raise(d, focus_address(code), uint32_t(program.size()), 0, program.data(), mwm_write);
    const address_value stop = focus_address(code, focus_program_stop_offset);
    range_write_or_raise(d, stop, 4, 0, d.cpu.soft_bp_pattern, mwm_write);
    target_routine_setup(d, code.address, stop.offset, data.address, data.size, 0);
    emu_go_request(d, go_mode_go);
    // The program runs, or ran to its stop word: a fast target finishes it
    // within the first look, so how long it ran tells nothing. A stop
    // anywhere else means it did not run.
    if (emu_wait_stopped(d, 1) != 0) return true;
    return register_file_read(d, false) == 1 && d.registers.words[regw::pc] == stop.offset;
}

// The focus test's flow check of a bus recording: the flow the trace
// views reconstruct from its fetches.
focus_flow_count analyzer_bus_flow(void*, trace_source& s, int32_t from, int32_t to) {
    const bus_flow_count c = bus_flow_count_records(s, from, to);
    return {c.read_error, c.instructions, c.errors};
}

// The program's run ends: the target is stopped (an error when it still
// runs after 10 s).
void analyzer_program_stop(void*) {
    debugger_state& d = system_debugger();
    if (!system_trace().analyzer.focus.saved.active || d.target.run_state == run_stopped) return;
    emu_break(d, 0);
    if (emu_wait_stopped(d, 10000)) emu_raise_error(d, emu_err_running);
}

void analyzer_program_end(void* context, bool restore) {
    debugger_state& d = system_debugger();
    focus_state::saved_memory& r = system_trace().analyzer.focus.saved;
    analyzer_program_stop(context);
    if (!r.active) return;
    r.active = false;
    if (!restore) return;
    if (r.data_restorable)
        range_write_or_raise(d, focus_address(r.data), uint32_t(r.data_bytes.size()), 0, r.data_bytes.data(),
                             mwm_write);
    if (r.code_restorable)
        range_write_or_raise(d, focus_address(r.code), uint32_t(r.code_bytes.size()), 0, r.code_bytes.data(),
                             mwm_write);
    target_routine_restore(d);
}

// A focus test's failing record: a bookmark with a generated name.
void analyzer_mark_record(void*, const trace_source* source, int32_t record) {
    bookmark_set_record(system_marks().bookmarks, source, record);
}

// The probe's trace module on the module bus is the simulated analyser's
// first module: its registers are the ones the analyser drives.
bool trace_unit_read(void*, uint32_t offset, uint8_t* out) {
    return anahw_sim_register_read(system_trace().analyzer.sim, offset, out);
}
bool trace_unit_write(void*, uint32_t offset, uint8_t value) {
    return anahw_sim_register_write(system_trace().analyzer.sim, offset, value);
}

// The simulated core's LR and CTR as its last instruction left them.
void analyzer_link_count(void*, uint32_t* lr, uint32_t* ctr) {
    sim_core& core = sim_selected_core();
    *lr = reg(core, rw::lr);
    *ctr = reg(core, rw::ctr);
}

// General register n of the simulated core.
uint32_t analyzer_gpr(void*, int n) { return reg(sim_selected_core(), rw::gpr0 + (n & 31)); }

// The bus comparator of the 6xx-class probes (HARD breakpoints) as the
// simulated analyser's first comparator: its cycle mode code selects the
// data cycles it compares (0x1C reads, 0x14 writes, 0 both) and, by bit
// 0x2, a marker that triggers the recording rather than a breakpoint that
// stops the target after the cycle; the address under its compare mask
// gives the block it watches. An empty list (mode 0x03, mask 0) sets
// nothing.
void bus_comparator_setup(const hard_comparator_tables& t, anahw_sim_comparator_unit& u) {
    if (t.bus_mode == 0x03 && t.bus_mask == 0 && t.bus_address == 0) return;
    constexpr uint32_t read_bit = 1u << 11, data_bit = 1u << 6;  // the older option table's cycle word
    anahw_sim_address_comparator& h = u.comp[0];
    u.newer_table = false;
    u.extended_cycles = false;
    h.present = true;
    h.any_address = false;
    h.start = t.bus_address & t.bus_mask;
    h.end = t.bus_address | ~t.bus_mask;
    const uint32_t cycles = t.bus_mode & 0x1C;
    h.cycle_value = data_bit | (cycles == 0x1C ? read_bit : 0);
    h.cycle_mask = ~(data_bit | (cycles ? read_bit : 0));
    h.action = (t.bus_mode & 0x2) ? 1 : 2;
}

// The trace hardware takes the settings of the on-chip trigger group: on
// the PowerQUICC II families the trace module's comparators COMP0 and
// COMP1 (the analyser is started for them, since the module watches the
// bus while they have work).
void trace_setup_send(debugger_state& d) {
    // The MPC55xx emulation module takes its hard channels and watchpoint
    // groups as its unit block (while the system is up: the go sends the
    // tables again after every change).
    if (d.core_backend.hard == hard_mpc55xx && onchip_mpc55xx_emulation_module(d) &&
        d.target.system_state > system_state_access_from)
        emu_trace_unit_block_send(d);
    trace_store& t = system_trace();
    analyzer_method& m = t.analyzer;
    const tronchip_comp_state& st = onchip_comparators();
    anahw_sim_comparator_unit u;
    if (onchip_comparator_family(d)) {
        u.newer_table = st.services.option_table(d) == cpt_second_table;
        u.extended_cycles = st.services.extended_cycle_coding(d);
        u.counter_value = st.counter_value;
        u.pairing = st.pairing;
        for (int n = 0; n < 2; ++n) {
            const onchip_comparator& c = st.comp[n];
            anahw_sim_address_comparator& h = u.comp[n];
            h.present = c.action || c.trace_action || c.marker;
            h.any_address = c.marker == 0;
            h.start = c.start.offset;
            h.end = c.end.offset;
            // Where the breakpoint list feeds the module's address pair
            // (HARD), the addresses are the marker breakpoints' as the
            // comparators hold them.
            // On an MPC5xx core the module compares 24 address bits (the
            // mask's upper byte set).
            const hard_comparator_tables::pair_entry& e = d.core_backend.hard_tables.pair[n];
            const hard_variant hard = d.core_backend.hard;
            if ((hard == hard_trace_pair_attr || hard == hard_trace_pair) && c.marker && e.marker == c.marker) {
                h.address_bits = hard == hard_trace_pair && cpu_has(d.cpu, cff_5xx) ? 0x00FFFFFFu : 0xFFFFFFFFu;
                h.start = e.address & ~e.mask & h.address_bits;
                h.end = (e.address | e.mask) & h.address_bits;
            } else if (hard == hard_trace_pair && cpu_has(d.cpu, cff_5xx)) {
                h.address_bits = 0x00FFFFFFu;
                h.start &= h.address_bits;
                h.end &= h.address_bits;
            }
            h.cycle_value = c.cycle_value;
            h.cycle_mask = c.cycle_mask;
            h.action = c.action;
            h.trace_action = c.trace_action;
            h.counter_condition = c.counter_condition;
            h.chip_selects = c.chip_selects;
            h.marker = c.marker;
        }
    } else if (d.core_backend.hard == hard_bus_comparator) {
        bus_comparator_setup(d.core_backend.hard_tables, u);
    }
    // The MPC5xx/8xx trace module acts on the watchpoints named by the
    // trigger settings and by the breakpoints' trace actions.
    anahw_sim_watchpoint_unit w;
    if (cpu_has(d.cpu, cff_55xx)) {
        // The e200's watch-only comparators drive the trace by the trace
        // actions of their breakpoints.
        const uint32_t* b = d.core_backend.registers.trace_masks;
        w.enable = b[otm_enable];
        w.on = b[otm_on];
        w.off = b[otm_off];
        w.trigger = b[otm_trigger];
        w.bus_trigger = b[otm_bus_trigger];
    } else if (cpu_has(d.cpu, cff_5xx) || cpu_has(d.cpu, cff_8xx)) {
        const onchip_trigger_settings& to = d.tronchip;
        const uint32_t* b = d.core_backend.registers.trace_masks;
        w.enable = to.trace_enable_mask | b[otm_enable];
        w.on = to.trace_on_mask | b[otm_on];
        w.off = to.trace_off_mask | b[otm_off];
        w.trigger = to.trace_trigger_mask | b[otm_trigger];
        // LW01, IW01 and IW23 pulse with either watchpoint of the pair.
        constexpr uint32_t single_watchpoints = 0x3F;
        constexpr struct {
            uint32_t pair, watchpoints;
        } pairs[] = {{0x40, 0x3}, {0x80, 0xC}, {0x100, 0x30}};
        uint32_t bus = (to.bus_trigger_mask | b[otm_bus_trigger]) & single_watchpoints;
        for (const auto& p : pairs)
            if (to.bus_trigger_mask & p.pair) bus |= p.watchpoints;
        w.bus_trigger = bus;
    }
    anahw_sim_watchpoints_load(m.sim.watchpoints, w);
    if (anahw_sim_comparators_active(u)) {
        if (!m.cells[0]) analyzer_method_reset(m);
        if (!m.started) {
            analyzer_start(m);
            trace_channels_update(t);
        }
    }
    anahw_sim_comparators_load(m.sim.comparators, u);
    // The comparators as the analyser's trigger programming sends them: the
    // address as value and mask (a set mask bit is not compared; a range
    // is widened to the aligned block around it). Module B compares the
    // address words of that list, on a DRAM bus the pair's row and column
    // words.
    anahw_comparators& cmp = m.hw.cmp;
    cmp = anahw_comparators{};
    for (int n = 0; n < 2; ++n) {
        const anahw_sim_address_comparator& h = u.comp[n];
        cmp.cmp_enable[n] = h.present;
        if (!h.present || h.any_address) continue;
        uint32_t spread = h.start ^ h.end;
        for (int b = 1; b < 32; b <<= 1) spread |= spread >> b;
        cmp.cmp_addr[n] = h.start & ~spread;
        cmp.cmp_addr_mask[n] = spread;
    }
    cmp.cmp_any = !cmp.cmp_enable[0] && !cmp.cmp_enable[1];
    m.hw.filter_changed = true;
    if (m.started && m.hw.hw.trigger_scan) trace_hw_send_trigger(m.hw);
    analyzer_watch_update(m);
}

// The simulated MPC5xx/8xx trace module takes its trace actions from the
// core's watchpoints.
// BusCount on one watchpoint of the MPC565 emulation module (codes 2 to 7,
// LW0 ... IW3) or on the MPC55xx module (from 9 up: the e200's comparator
// and debug counter events): the emulator's event counter counts that
// watchpoint's events, labelled with its name. Code 0 gives the counter
// back to the module-bus signal.
void event_counter_select(debugger_state&, int code) {
    // The probe's counter: the trace-port source of the same number.
    if (!counter_emulator_variant()) {
        if (counter_present_now(cc_debugger)) counter_select_probe_source(code);
        return;
    }
    if (counter_onchip_event_code(code)) counter_select_onchip_event(code);
    else counter_select_emulator_source(code);
}

bool watchpoint_trace_actions(debugger_state& d) {
    return (d.backend.flags & bf_simulator) && (cpu_has(d.cpu, cff_5xx) || cpu_has(d.cpu, cff_8xx));
}

// The older trace modules (MPC824x to 8266) read the first option table,
// the newer ones of the e300 cores the second.
int comparator_option_table(debugger_state& d) {
    return cpu_has(d.cpu, cff_e300) ? cpt_second_table : cpt_first_table;
}

// The recording's start state: kept at the arming, let go when the
// recording is cleared.
void analyzer_arm_snapshot(void*, bool arm) {
    if (arm)
        trace_arm_snapshot_state(system_debugger());
    else
        trace_arm_snapshot_forget();
}

// The physical address of a record through the MMU (none while it is off).
bool analyzer_translate(void*, uint32_t address, uint32_t access_class, uint32_t* physical) {
    debugger_state& d = system_debugger();
    memory_neighbours& n = d.memory.services;
    if (!n.mmu_on || !n.mmu_on(d) || !n.mmu_translate) return false;
    address_value a{};
    a.offset = address;
    a.mode = access_class;
    uint32_t length = 1;
    if (!n.mmu_translate(d, a, &length)) return false;
    *physical = uint32_t(a.offset);
    return true;
}

// The breakpoint types covering the bytes of a record's access.
uint32_t record_bp_types(uint32_t address, uint32_t access_class, uint32_t size) {
    return bp_types_over(system_debugger(), address, access_class, size);
}
uint32_t analyzer_bp_types(void*, uint32_t address, uint32_t size) {
    return record_bp_types(address, trace_class_data, size);
}
// The marks of a record's status byte: the Alpha, Beta and Charly
// breakpoints on the bytes it accessed.
uint8_t record_bp_marks(void*, uint32_t address, uint32_t size) {
    return uint8_t((record_bp_types(address, trace_class_data, size) >> 1) & (trs_mark_a | trs_mark_b | trs_mark_c));
}

// What DisConfig's decoding of sampled bus cycles asks of the debugger: the
// target's byte order, the memory map's code blocks, the MMU's translation
// and the breakpoints on the decoded access.
bool discfg_host_order(void*) { return target_byte_order(system_debugger()) != 0; }
bool discfg_map_defined(void*) { return system_state().data.map.group.features != 0; }
uint32_t discfg_map_attributes(void*, uint32_t address) {
    address_value a{};
    a.offset = address;
    a.mode = system_debugger().registers.words[default_program_class_word];
    return map_lookup_block(system_state().data.map, a, nullptr, nullptr);
}
bool discfg_translation_active(void*) {
    debugger_state& d = system_debugger();
    return d.memory.services.mmu_on && d.memory.services.mmu_on(d);
}
int discfg_mmu_lookup(void* context, const trace_address& a, trace_address* physical) {
    uint32_t out = 0;
    if (!analyzer_translate(context, a.offset, a.access_class & ~tdiscfg_class_translated, &out)) return -1;
    physical->offset = out;
    physical->access_class = a.access_class & ~tdiscfg_class_translated;
    return 0;
}
uint32_t discfg_bp_flags(void*, const trace_address& a, uint32_t length) {
    return record_bp_types(a.offset, a.access_class & ~tdiscfg_class_translated, length);
}

// The bus family of the selected CPU for the analyser's decoding: the
// MPC505/509 are family C (the other MPC5xx its C4 parts), the rest are
// decoded in the neutral form.
uint8_t analyzer_bus_family(void*, bool* c4) {
    const cpu_profile& cpu = system_debugger().cpu;
    if (cpu_has(cpu, cff_505) || cpu_has(cpu, cff_509)) {
        *c4 = false;
        return anf_c;
    }
    if (cpu_has(cpu, cff_5xx)) {
        *c4 = true;
        return anf_c;
    }
    return anf_bus;
}

// The family-C chip selects as SYStem.Option holds them.
void analyzer_chip_selects(void*, anahw_chip_selects* out) {
    const uint32_t* v = system_debugger().system.chip_select;
    out->boot_base = v[cs_csbtbar];
    out->boot_option = v[cs_csbtor];
    out->boot_sub_base = v[cs_csbtsbbar];
    out->boot_sub_option = v[cs_csbtsbor];
    constexpr int bars[6] = {-1, cs_cs1bar, cs_cs2bar, cs_cs3bar, cs_cs4bar, cs_cs5bar};
    for (int c = 1; c <= 5; ++c) out->base[c] = v[bars[c]];
    constexpr int ors[12] = {cs_cs0or, cs_cs1or, cs_cs2or, cs_cs3or, cs_cs4or,  cs_cs5or,
                             cs_cs6or, cs_cs7or, cs_cs8or, cs_cs9or, cs_cs10or, cs_cs11or};
    for (int c = 0; c < 12; ++c) out->option[c] = v[ors[c]];
    out->pin_assignment = v[cs_par];
}

// KSX_TRACE_BUS names the simulated probe's bus adapter: "c4" the MPC5xx
// one, "c4address" its address-only (program-flow) form, "dram" a module
// pair on a PowerQUICC II's SDRAM bus.
const char* analyzer_bus_adapter(void*) { return std::getenv("KSX_TRACE_BUS"); }

// The PowerQUICC II parts have the SDRAM controller the pair reads.
bool analyzer_dram_bus(void*) { return cpu_has(system_debugger().cpu, cff_8240_8266); }

// Its banks: the chip-select base registers 0 to 7 as SYStem.Option holds
// them. Its layout comes from the target's memory controller: the first
// chip select the SDRAM machine serves gives the port width, row lines and
// row start, its bus's mode register the interleaving. Without such a chip
// select (or when the registers cannot be read) the layout stays the
// controller's reset one, 64 bits with 12 row and 9 column lines.
void analyzer_dram_controller(void*, anahw_dram_controller* out) {
    debugger_state& d = system_debugger();
    const uint32_t* v = d.system.chip_select;
    for (int n = 0; n < 8; ++n) out->bank_base[n] = v[cs_cs0br + n] & 0xFFFF8000u;
    const uint32_t base = target_base_read(d) & 0xFFFF0000u;
    auto word = [&](uint32_t offset, uint32_t* value) {
        address_value a{};
        a.offset = base + offset;
        a.mode = class_sd;
        return mem_read_u32(d, a, value) == 1;
    };
    for (int cs = 0; cs < pq2_chip_selects; ++cs) {
        uint32_t br = 0, option = 0, mode = 0;
        const uint32_t at = pq2_br0_offset + uint32_t(cs) * pq2_cs_stride;
        if (!word(at, &br)) return;
        const bool local = (br & pq2_br_machine) == pq2_machine_sdram_local;
        if (!(br & pq2_br_valid) || ((br & pq2_br_machine) != pq2_machine_sdram_60x && !local)) continue;
        if (!word(at + pq2_or_from_br, &option) || !word(local ? pq2_lsdmr_offset : pq2_psdmr_offset, &mode)) return;
        anahw_dram_from_registers(br, option, mode, out);
        return;
    }
}

// The BUS8, BUS16 or BUS32 width MAP gave the block of an address.
uint32_t analyzer_port_width(void* context, uint32_t address) {
    const uint32_t width = discfg_map_attributes(context, address) & map_bus_width;
    return width == 1 || width == 2 || width == 4 ? width : 0;
}

bool analyzer_link_probe(anahw_probe* out, anahw_environment* env);

// A second-channel message the probe did not take: its result is the
// debugger's emulator error (no answer at all, a time-out), shown without
// raising so that the command goes on.
void analyzer_emulator_error(void*, int result) {
    debugger_state& d = system_debugger();
    emu_set_error(d, result == link_result_pending ? int(emu_err_timeout) : result);
    emu_error_show(d);
}

void analyzer_services(trace_store& t) {
    t.analyzer.target.port_width = analyzer_port_width;
    t.analyzer.target.bus_adapter = analyzer_bus_adapter;
    t.analyzer.target.dram_bus = analyzer_dram_bus;
    t.analyzer.target.dram_controller = analyzer_dram_controller;
    t.analyzer.target.bus_family = analyzer_bus_family;
    t.analyzer.target.chip_selects = analyzer_chip_selects;
    analyzer_set_link_probe(analyzer_link_probe);
    t.analyzer.target.arm_snapshot = analyzer_arm_snapshot;
    t.analyzer.target.emulator_error = analyzer_emulator_error;
    t.analyzer.target.translate = analyzer_translate;
    t.analyzer.target.bp_types = analyzer_bp_types;
    module_bus().probe.trace_unit = {nullptr, trace_unit_read, trace_unit_write};
    t.analyzer.target.mark_record = analyzer_mark_record;
    t.analyzer.target.link_count = analyzer_link_count;
    t.analyzer.target.gpr = analyzer_gpr;
    t.analyzer.target.running = analyzer_running;
    t.analyzer.target.restart = analyzer_restart;
    t.analyzer.target.break_program = analyzer_break_program;
    t.analyzer.target.watch_bus = analyzer_watch_bus;
    t.analyzer.target.advance = analyzer_advance;
    t.analyzer.target.big_endian = analyzer_big_endian;
    t.analyzer.target.program_place = analyzer_program_place;
    t.analyzer.target.program_start = analyzer_program_start;
    t.analyzer.target.program_end = analyzer_program_end;
    t.analyzer.target.program_stop = analyzer_program_stop;
    t.analyzer.target.bus_flow = analyzer_bus_flow;
}

void port_sim_trigger_poll(port_method& m);

void stop_notify(debugger_state&, bool begin) {
    if (!begin) return;
    trace_store& t = system_trace();
    analyzer_at_break(t.analyzer);
    analyzer_after_stop(t.analyzer, t.view_hold_count, false);
    t.analyzer.leash_follow_pending = analyzer_leash_stop(t.analyzer);
    onchip_break_hook(t);
    snoop_after_stop(t);
    port_sim_trigger_poll(t.port);
    port_after_stop(t.port);
    dorvak_feed(t);
    dorvak_after_stop(t.dorvak);
    art_after_stop(t);
    fdx_after_break(t.fdx);
    logger_after_break(t.logger);
    trace_tracking_target_stopped();
    la_break_hook(t);
    kordian_break_hook(system_kordian());
    sx_target_break();
}

// --- the PORT analyzer on the simulator's port model ----------------------------------------

// The stand-in for the probe's trigger unit: while armed, the TSYNC
// condition is evaluated on every new sample of the port history; once it
// holds, the recording goes on for TDelay more samples and then stops.
struct port_sim_trigger {
    bool armed = false;
    bool triggered = false;
    bool have_last = false;
    uint32_t seen = 0;               // the history's count at the last look
    int64_t last_time = 0;           // the newest sample looked at
    uint8_t last[port_sample_size] = {};
    uint32_t after = 0;              // samples after the trigger sample
    int64_t trigger_time = 0;
    // Samples the history took after the stop sample before the stop was
    // seen (a step of many instructions): the probe would not hold them.
    uint32_t excess = 0;
    bool stopped = false;            // the trigger stopped the recording
    // The ASYNC unit: whether its pattern matched at the last sample and
    // since when; the time each data line last rose and fell.
    bool async_matched = false;
    int64_t async_since = 0;
    int64_t rose[8] = {never, never, never, never, never, never, never, never};
    int64_t fell[8] = {never, never, never, never, never, never, never, never};
    static constexpr int64_t never = INT64_MIN / 2;
};
// At 100 MHz the stand-in stores the history records at least two sample
// periods apart (of the records of one step, which share its time, the
// newest): `kept` holds their history indexes, newest first, for the
// history as it was at `count` records with `newest` the newest time.
struct port_fast_samples {
    std::vector<uint32_t> kept;
    uint32_t count = 0, excess = 0;
    int64_t newest = 0;
    bool valid = false;
};
struct trace_install_state {
    port_sim_trigger port_trigger;
    port_fast_samples port_fast;
    // The module address of the trace module on the probe link (module_none:
    // none found).
    uint32_t trace_link_module = module_none;
    // The trace hardware's second request channel: a second controller
    // module (kind 37) beside the one the debugger talks through
    // (module_none: none).
    uint32_t trace_channel_module = module_none;
    // The streamed upload under way: the trace set-up's callback for its
    // packets, and whether the link's stream handler is installed for it.
    anahw_probe::stream_callback stream_callback = nullptr;
    void* stream_owner = nullptr;
    bool stream_handler_installed = false;
};
trace_install_state g_trace_install;

// The trace module of the probe on the probe link: the first module of a
// trace-module kind in the adapter's device list. Its requests are the
// trace module's own (driver function 17 at its module address), apart
// from the adapter's module-memory requests of the bus diagnostics.
constexpr uint8_t device_list_end = 0xFF;
std::vector<uint8_t> trace_link_identify(void*) {
    uint8_t kinds[adapter_identification_size];
    zembal_query_adapter(kinds);
    g_trace_install.trace_link_module = module_none;
    if (kinds[0] == device_list_end) return {};
    std::vector<uint8_t> out(kinds, kinds + adapter_identification_size);
    for (size_t i = 0; i < out.size() && out[i] != device_list_end; ++i)
        if (out[i] >= trace_module_kind_first && out[i] <= trace_module_kind_last) {
            g_trace_install.trace_link_module = module_position_address(int(i));
            break;
        }
    out.push_back(device_list_end);
    return out;
}

int trace_link_send(void*, link_request& r, request_length_word length, int channel) {
    if (channel == anc_aux && g_trace_install.trace_channel_module != module_none)
        return probe_link_send(dfn_controller, r, request_length(request_send_length(length)),
                               g_trace_install.trace_channel_module);
    if (channel != anc_module || g_trace_install.trace_link_module == module_none) {
        link_set_result(r, link_result_not_served);
        return 16;
    }
    // The module answers in place as far as the record holds: some of its
    // answers carry data behind a shorter accepted length.
    return probe_link_send(dfn_trace, r, request_length(request_send_length(length)), g_trace_install.trace_link_module);
}

// The blocks the trace set-up asks one streamed upload to carry.
constexpr int trace_stream_blocks_asked = 16;

// The second channel: a module of kind 37 at another address than the
// controller the debugger found.
constexpr uint8_t trace_channel_kind = 37;
uint32_t trace_channel_find() {
    uint8_t kinds[adapter_identification_size];
    zembal_query_adapter(kinds);
    const uint32_t controller = system_state().debugger.scan.controller;
    if (controller == module_none) return module_none;
    for (size_t i = 0; i < adapter_identification_size && kinds[i] != device_list_end; ++i) {
        const uint32_t address = module_position_address(int(i));
        if (kinds[i] == trace_channel_kind && address != controller) return address;
    }
    return module_none;
}

// A complete stream message for the upload under way; none when the
// stream failed (the link then removes the handler). The upload's callback
// unregisters itself with its last block.
bool trace_stream_message(void*, const uint8_t* data, size_t length) {
    trace_install_state& g = g_trace_install;
    if (!data) {
        g.stream_handler_installed = false;
        if (g.stream_callback) g.stream_callback(g.stream_owner, nullptr, 0);
        return false;
    }
    if (g.stream_callback) g.stream_callback(g.stream_owner, data, length);
    if (!g.stream_callback) g.stream_handler_installed = false;
    return g.stream_callback != nullptr;
}

// The callback is kept; the link's handler is installed at the first poll,
// behind the stream request's reply, so that the exchange of the request
// does not wait for stream messages that only its reply starts.
void trace_stream_set_callback(void*, anahw_probe::stream_callback callback, void* owner) {
    trace_install_state& g = g_trace_install;
    g.stream_callback = callback;
    g.stream_owner = owner;
    if (!callback && g.stream_handler_installed) {
        probe_link_stream_install(nullptr, nullptr);
        g.stream_handler_installed = false;
    }
}

bool trace_stream_poll(void*) {
    trace_install_state& g = g_trace_install;
    if (!g.stream_callback) return false;
    if (!g.stream_handler_installed) {
        probe_link_stream_install(trace_stream_message, nullptr);
        g.stream_handler_installed = true;
    }
    return probe_link_stream_step() > 0;
}

bool analyzer_link_probe(anahw_probe* out, anahw_environment* env) {
    if (!probe_device_present()) return false;
    // The link's stream capacity (0 without stream reception): the stream
    // depth IFTEST's WARP test runs with, and the blocks a streamed upload
    // of the second channel carries.
    const int depth = probe_link_stream_capacity(trace_stream_blocks_asked);
    *out = anahw_probe{nullptr, trace_link_send, trace_link_identify};
    g_trace_install.trace_channel_module = trace_channel_find();
    if (g_trace_install.trace_channel_module != module_none) {
        env->hw_flags |= ahf_aux_probe;
        // The trace logic comes from the firmware file the controller
        // booted from.
        const std::string& image = system_state().debugger.controller.image_name;
        if (!image.empty()) {
            const std::string& dir = file_conventions().system_dir;
            env->firmware_file = dir.empty() || dir.back() == '/' ? dir + image : dir + "/" + image;
        }
        env->link_stream_capacity = uint32_t(depth);
        if (depth > 0) {
            out->set_stream_callback = trace_stream_set_callback;
            out->stream_poll = trace_stream_poll;
        }
    }
    return true;
}


bool port_sim_sample(void*, uint32_t index, uint8_t out[port_sample_size]);
bool port_history_sample(uint32_t index, uint8_t out[port_sample_size]);
const std::vector<uint32_t>& port_fast_kept();
// The most history records a 100 MHz sample's older half looks back over.
constexpr uint32_t port_fast_walk_max = 4096;

int64_t port_sample_time(const uint8_t sample[port_sample_size]) {
    uint64_t t = 0;
    for (int i = 0; i < 7; ++i) t |= uint64_t(sample[8 + i]) << (8 * i);
    return int64_t(t);
}

// The level of a channel in a sample: lines in bytes 0-3, selected
// channels at their Mux position in bytes 4-7; -1 when it is not recorded.
int port_sample_level(const port_method& m, const uint8_t sample[port_sample_size], int key) {
    if (key >= 0 && key < 32) return (sample[key / 8] >> (key % 8)) & 1;
    for (int k = 0; k < port_select_max; ++k)
        if (m.mux_list[k] == key) return (sample[4 + k / 8] >> (k % 8)) & 1;
    return -1;
}

bool port_tsync_holds(const port_method& m, const uint8_t* before, const uint8_t now[port_sample_size]) {
    for (const port_tsync_entry& e : m.trigger.tsync) {
        const int v = port_sample_level(m, now, e.key);
        if (v < 0) continue;
        const int b = before ? port_sample_level(m, before, e.key) : -1;
        switch (e.level) {
        case plv_low: if (v != 0) return false; break;
        case plv_high: if (v != 1) return false; break;
        case plv_falling: if (b != 1 || v != 0) return false; break;
        case plv_rising: if (b != 0 || v != 1) return false; break;
        default: break;
        }
    }
    return true;
}

// The stand-in's ASYNC unit, on the port history: its eight data inputs
// are lines 0-7, its eight clock inputs lines 8-15 (a polarity of - inverts
// them); a bit of a don't-care mask leaves its line out. The pattern holds
// when the data and clock inputs both match. DATA and SYNC trigger on a
// sample where it holds, CLOCK where the clock inputs have just come to
// match while the data inputs match, LONGER once it has held for longer
// than the time, SHORTER when it ends having held for less; GLITCH+ (and
// GLITCH-) on a data line of the mask that fell after rising (rose after
// falling) less than the time before, GLITCH on either.
bool port_async_clock_matches(const port_trigger_settings& t, const uint8_t sample[port_sample_size]) {
    const uint8_t c = uint8_t(sample[1] ^ (t.clock_pol_minus ? 0xFF : 0));
    return ((c ^ t.async_clock) & uint8_t(~t.async_clock_mask)) == 0;
}
bool port_async_matches(const port_trigger_settings& t, const uint8_t sample[port_sample_size]) {
    const uint8_t d = uint8_t(sample[0] ^ (t.data_pol_minus ? 0xFF : 0));
    return ((d ^ t.async_data) & uint8_t(~t.async_data_mask)) == 0 && port_async_clock_matches(t, sample);
}

// The ASYNC unit looks at the next sample (`before` the one it looked at
// last, none at the first): true when it triggers there.
bool port_async_step(const port_trigger_settings& t, port_sim_trigger& g, const uint8_t* before,
                     const uint8_t now[port_sample_size]) {
    const int64_t time = port_sample_time(now);
    const bool matched = port_async_matches(t, now);
    const bool was = before && g.async_matched;
    if (matched && !was) g.async_since = time;
    const int64_t held = time - g.async_since;
    bool fires = false;
    switch (t.async_mode) {
    case pam_data:
    case pam_sync: fires = matched; break;
    case pam_clock:
        fires = matched && !(before && port_async_clock_matches(t, before));
        break;
    case pam_longer: fires = matched && was && held > t.async_time; break;
    case pam_shorter: fires = !matched && was && time - g.async_since < t.async_time; break;
    default: {
        // Glitches on the data lines of the mask (their polarity applied).
        if (!before) break;
        const uint8_t pol = t.data_pol_minus ? 0xFF : 0;
        const uint8_t b = uint8_t(before[0] ^ pol), n = uint8_t(now[0] ^ pol);
        for (int i = 0; i < 8; ++i) {
            if (t.async_data_mask & (1u << i)) continue;
            const bool up = !(b & (1u << i)) && (n & (1u << i));
            const bool down = (b & (1u << i)) && !(n & (1u << i));
            const bool plus = t.async_mode != pam_glitch_minus, minus = t.async_mode != pam_glitch_plus;
            if (down && plus && time - g.rose[i] < t.async_time) fires = true;
            if (up && minus && time - g.fell[i] < t.async_time) fires = true;
            if (up) g.rose[i] = time;
            if (down) g.fell[i] = time;
        }
        break;
    }
    }
    g.async_matched = matched;
    return fires;
}

// The samples after the trigger before the recording stops: TDelay as a
// share of SIZE (DEFAULT a twentieth); a TDelay time is counted on the
// samples' time stamps instead (0 here).
uint32_t port_sim_delay_samples(const port_method& m) {
    if (m.trigger.delay == port_delay_default) return std::max<uint32_t>(1, m.size / 20);
    if (m.trigger.delay >= 0) return uint32_t(uint64_t(m.size) * uint32_t(m.trigger.delay) / 100);
    return 0;
}

void port_sim_trigger_stop(port_method& m) {
    simul_instance& s = system_state().simulator;
    sim_port_recording_set(s, false, false, m.buffer_mode == pbm_stack ? 1 : 0, m.size);
    g_trace_install.port_trigger.armed = false;
    g_trace_install.port_trigger.stopped = true;
    m.changed = true;
    port_status_update(m, uint8_t(pst_break << 4));
}

// Looks at the samples recorded since the last look.
void port_sim_trigger_poll(port_method& m) {
    port_sim_trigger& g = g_trace_install.port_trigger;
    if (m.simulator && g.stopped && m.state == pst_break) {
        // A go sets the history up with the bus trace again: what it takes
        // after the stop is not part of the recording.
        uint32_t count = 0;
        uint8_t low[32] = {}, high[32] = {}, pins = 0;
        if (sim_port_state_read(system_state().simulator, &count, low, high, &pins))
            sim_port_recording_set(system_state().simulator, false, false, m.buffer_mode == pbm_stack ? 1 : 0, m.size);
        if (count > g.seen) g.excess += count - g.seen;
        g.seen = count;
        return;
    }
    if (!m.simulator || !g.armed || (m.state != pst_arm && m.state != pst_trigger)) return;
    const bool tsync = m.trigger.tsync_enable && !m.trigger.tsync.empty();
    if (!tsync && !m.trigger.async_enable) return;
    uint32_t count = 0;
    uint8_t low[32] = {}, high[32] = {}, pins = 0;
    sim_port_state_read(system_state().simulator, &count, low, high, &pins);
    // The new samples, newest first: by the count while the history fills
    // (samples of one step share their time), then those later than the
    // last one seen.
    const bool wrapped = count <= g.seen;
    const uint32_t fresh_count = wrapped ? count : count - g.seen;
    g.seen = count;
    std::vector<std::array<uint8_t, port_sample_size>> fresh;
    for (uint32_t i = 0; i < fresh_count; ++i) {
        std::array<uint8_t, port_sample_size> x{};
        if (!port_history_sample(i, x.data())) break;
        if (wrapped && g.have_last && port_sample_time(x.data()) <= g.last_time) break;
        fresh.push_back(x);
    }
    for (auto it = fresh.rbegin(); it != fresh.rend(); ++it) {
        const uint8_t* now = it->data();
        const uint32_t newer = uint32_t(fresh.rend() - it - 1);
        const uint8_t* before = g.have_last ? g.last : nullptr;
        const bool async = m.trigger.async_enable && port_async_step(m.trigger, g, before, now);
        if (g.triggered) {
            ++g.after;
        } else if ((tsync && port_tsync_holds(m, before, now)) || async) {
            g.triggered = true;
            g.after = 0;
            g.trigger_time = port_sample_time(now);
            m.changed = true;
            port_status_update(m, uint8_t(pst_trigger << 4));
        }
        std::copy(now, now + port_sample_size, g.last);
        g.last_time = port_sample_time(now);
        g.have_last = true;
        if (g.triggered) {
            const bool by_time = m.trigger.delay == port_delay_time;
            if (by_time ? g.last_time - g.trigger_time >= m.trigger.delay_time : g.after >= port_sim_delay_samples(m)) {
                g.excess = newer;
                g.seen = count;
                port_sim_trigger_stop(m);
                return;
            }
        }
    }
}

bool port_sim_status(void*, uint8_t answer[port_status_size]) {
    uint32_t count = 0;
    uint8_t low[32] = {}, high[32] = {}, pins = 0;
    sim_port_state_read(system_state().simulator, &count, low, high, &pins);
    count -= std::min(count, g_trace_install.port_trigger.excess);
    // The samples after the trigger sample (0: no trigger).
    uint32_t after = g_trace_install.port_trigger.triggered ? std::min(g_trace_install.port_trigger.after, count) : 0;
    if (system_trace().port.fast) {
        // Counted in the samples kept at 100 MHz.
        const std::vector<uint32_t>& kept = port_fast_kept();
        count = uint32_t(kept.size());
        after = uint32_t(std::lower_bound(kept.begin(), kept.end(), after) - kept.begin());
    }
    for (int i = 0; i < 4; ++i) answer[i] = uint8_t(count >> (8 * i));
    answer[5] = uint8_t(system_trace().port.state);
    for (int i = 0; i < 8; ++i) answer[8 + i] = low[i];
    for (int i = 0; i < 4; ++i) answer[40 + i] = uint8_t(after >> (8 * i));
    return true;
}
bool port_sim_control(void*, uint8_t* data, size_t) {
    port_method& m = system_trace().port;
    simul_instance& s = system_state().simulator;
    const int mode = m.buffer_mode == pbm_stack ? 1 : 0;
    switch (data[16]) {
    case pcc_arm: {
        // The trigger looks at what is recorded from now on.
        port_sim_trigger& g = g_trace_install.port_trigger;
        g = port_sim_trigger{};
        g.armed = true;
        sim_port_recording_set(s, false, true, mode, m.size);
        uint8_t newest[port_sample_size] = {};
        uint8_t low[32] = {}, high[32] = {}, pins = 0;
        sim_port_state_read(s, &g.seen, low, high, &pins);
        if (port_history_sample(0, newest)) {
            std::copy(newest, newest + port_sample_size, g.last);
            g.last_time = port_sample_time(newest);
            g.have_last = true;
            g.async_matched = port_async_matches(m.trigger, newest);
            g.async_since = g.last_time;
        }
        break;
    }
    case pcc_init:
        g_trace_install.port_trigger = port_sim_trigger{};
        g_trace_install.port_fast = port_fast_samples{};
        sim_port_ring_reset(s);
        break;
    case pcc_trigger: break;
    case pcc_slave:
    case pcc_off:
    case pcc_break: sim_port_recording_set(s, false, false, mode, m.size); break;
    default: break;
    }
    return true;
}
// The probe's block read on the simulator: sample `index` (0 the newest)
// from the port history. Lines 0-31 are the port bits the Port channels
// p.0 ... p.31 read; data word 1 carries the bit of every selected channel
// (its Mux position), read from the same history record.
bool port_history_sample(uint32_t index, uint8_t out[port_sample_size]) {
    const simul_instance& s = system_state().simulator;
    uint32_t count = 0;
    uint8_t low[32] = {}, high[32] = {}, pins = 0;
    sim_port_state_read(s, &count, low, high, &pins);
    index += g_trace_install.port_trigger.excess;
    if (index >= count) return false;
    trace_record r;
    sim_port_ring_read(s, index, r);
    const port_method& m = system_trace().port;
    std::memset(out, 0, port_sample_size);
    for (int i = 0; i < 4; ++i) out[i] = trace_record_byte(r, 64u + unsigned(i));
    for (int k = 0; k < port_select_max; ++k) {
        unsigned byte = 0;
        uint8_t mask = 0;
        if (!port_key_byte(m.mux_list[k], &byte, &mask)) continue;
        if (trace_record_byte(r, byte) & mask) out[4 + k / 8] |= uint8_t(1u << (k % 8));
    }
    for (int i = 0; i < 7; ++i) out[8 + i] = uint8_t(uint64_t(r.time) >> (8 * i));
    return true;
}

// The history records the 100 MHz samples are taken from (see
// port_fast_samples), brought up to date.
const std::vector<uint32_t>& port_fast_kept() {
    port_fast_samples& f = g_trace_install.port_fast;
    const simul_instance& s = system_state().simulator;
    uint32_t count = 0;
    uint8_t low[32] = {}, high[32] = {}, pins = 0;
    sim_port_state_read(s, &count, low, high, &pins);
    const uint32_t excess = g_trace_install.port_trigger.excess;
    trace_record r;
    int64_t newest = 0;
    if (count > excess) {
        sim_port_ring_read(s, excess, r);
        newest = r.time;
    }
    if (f.valid && f.count == count && f.excess == excess && f.newest == newest) return f.kept;
    f.kept.clear();
    int64_t last = 0;
    for (uint32_t i = 0; i + excess < count; ++i) {
        sim_port_ring_read(s, i + excess, r);
        if (!f.kept.empty() && r.time > last - 2 * port_fast_step) continue;
        f.kept.push_back(i);
        last = r.time;
    }
    f.valid = true;
    f.count = count;
    f.excess = excess;
    f.newest = newest;
    return f.kept;
}

// The probe's block read on the simulator: sample `index` (0 the newest).
// At 100 MHz a sample holds lines 0-15 of a kept history record at its
// time, and in bytes 2-3 as they were 10 ns before (the newest history
// record not later than that; before the oldest, its own levels).
bool port_sim_sample(void*, uint32_t index, uint8_t out[port_sample_size]) {
    if (!system_trace().port.fast) return port_history_sample(index, out);
    const std::vector<uint32_t>& kept = port_fast_kept();
    if (index >= kept.size()) return false;
    const uint32_t h = kept[index];
    if (!port_history_sample(h, out)) return false;
    const int64_t time = port_sample_time(out);
    out[2] = out[0];
    out[3] = out[1];
    uint8_t older[port_sample_size];
    for (uint32_t j = h + 1; j <= h + port_fast_walk_max && port_history_sample(j, older); ++j) {
        out[2] = older[0];
        out[3] = older[1];
        if (port_sample_time(older) <= time - port_fast_step) break;
    }
    return true;
}
// SET on the simulator: channel key k is the port bit the channel p.k
// reads (bits 0-7 the core pins, ports -1 to -8; then port k - 8).
bool port_sim_set_lines(void*, const int* keys, const uint8_t* levels, int count) {
    std::vector<int> ports;
    for (int i = 0; i < count; ++i) {
        if (keys[i] < 0 || keys[i] >= 512) return false;
        ports.push_back(keys[i] < 8 ? -(keys[i] + 1) : keys[i] - 8);
    }
    return simul_set_port_bits(system_state().simulator, ports.data(), levels, count) >= 0;
}
void port_notice(void*, const char* text) { msg_show_notice(text); }
void* port_bus_event(int) {
    port_bus_taken_away(system_trace().port);
    return nullptr;
}
void port_take_bus(void*, const char* text) { module_bus_take(port_bus_event, 1, text); }
void port_release_bus(void*) { module_bus_release(); }

// The probe's requests as the method sends them: the simulator's port
// model answers them while it is the target; without it there is no port
// analyser, and every request fails.
bool port_probe_status(void* c, uint8_t answer[port_status_size]) {
    return system_trace().port.simulator && port_sim_status(c, answer);
}
bool port_probe_control(void* c, uint8_t* data, size_t length) {
    return system_trace().port.simulator && port_sim_control(c, data, length);
}
bool port_probe_sample(void* c, uint32_t index, uint8_t out[port_sample_size]) {
    return system_trace().port.simulator && port_sim_sample(c, index, out);
}
bool port_probe_set_lines(void* c, const int* keys, const uint8_t* levels, int count) {
    return system_trace().port.simulator && port_sim_set_lines(c, keys, levels, count);
}

void port_services_install(port_services& sv) {
    sv.status = port_probe_status;
    sv.control = port_probe_control;
    sv.read_sample = port_probe_sample;
    sv.set_lines = port_probe_set_lines;
    sv.notice = port_notice;
    sv.take_bus = port_take_bus;
    sv.release_bus = port_release_bus;
}

void port_hardware_seen(trace_store& t) {
    port_method& m = t.port;
    const bool sim = t.hardware.simulator;
    if (m.present == sim) return;
    m.present = m.simulator = sim;
    m.services.direct_samples = sim;
    cmd_table_set_invalid(debugger_store_items, "PORT", sim ? 0 : 1);
    port_reset_defaults(m);
}

// --- the DORVAK unit: the stand-in unit on the simulator's port pins ----------------------

// Lines 0-15 are the simulator's ports 0-15, the clock its first core pin.
uint32_t dorvak_levels() {
    const std::vector<uint8_t>& b = system_state().simulator.ports_image.bytes;
    const auto byte = [&](size_t i) -> uint32_t { return i < b.size() ? b[i] : 0; };
    return byte(1) | byte(2) << 8 | (byte(0) & 1) << 16;
}

void dorvak_feed(trace_store& t) {
    dorvak_sim_sample(t.dorvak_sim, dorvak_levels(), trace_ticks_from_ps(system_state().simulator.time.now));
}

uint8_t dorvak_request(void*, link_request& r, uint32_t send, uint32_t answer) {
    trace_store& t = system_trace();
    dorvak_feed(t);
    // The configuration block has no room for the TSYNC pattern and SIZE
    // beyond 16 bits: the stand-in is handed both with every control request.
    if (link_request_code(r) == dkr_control) {
        const dorvak_settings& g = t.dorvak.trigger;
        dorvak_sim_set_host(t.dorvak_sim, g.ts_tsync ? g.tsync : std::vector<dorvak_tsync_entry>{}, t.dorvak.size);
    }
    return dorvak_sim_request(t.dorvak_sim, r, send, answer);
}

// The unit's waits (the self test) keep the screen and the input served.
void dorvak_poll(void*) { link_poll_throttled(); }
void dorvak_notice(void*, const char* text) { msg_show_notice(text); }
void dorvak_error(void*, uint8_t result) { emu_set_error(system_debugger(), result); }
void dorvak_channels(void*) { trace_channels_update(system_trace()); }
void dorvak_names(void*) {
    trace_store& t = system_trace();
    apply_pending_name_changes(t.channels, t.names);
}
void dorvak_counter(void*) { counter_stop_request(cc_debugger); }
std::string dorvak_channel_name(void*, int64_t key) {
    std::string name;
    trace_store& t = system_trace();
    if (!t.channels.build) trace_channels_update(t);
    if (!find_channel_by_key(t.channels, key, &name)) return std::string();
    return name;
}
void* dorvak_bus_event(int code) {
    dorvak_bus_release(system_trace().dorvak, code);
    return nullptr;
}
void dorvak_bus(void*, int width, const char* text) { module_bus_take(dorvak_bus_event, width, text); }

// The DORVAK group and its STOre item exist while the unit is present.
void dorvak_records_update(const trace_store& t) {
    cmd_table_set_locked(trace_tables<system_trace>::groups, "DORVAK", t.dorvak.present ? 0 : 1);
    cmd_table_set_invalid(debugger_store_items, "DORVAK", t.dorvak.present && t.dorvak.state != dks_absent ? 0 : 1);
}

// Get's hardware readers: the current levels of the PORT analyzer, of the
// DORVAK unit and of the Dravonel probe (the KORDIAN group). The analyzer
// and the SNOOPer have none: their Get shows the error state.
bool current_levels(trace_store& t, uint32_t reader, trace_record& out) {
    if (reader == tvr_dorvak) return dorvak_read_current_sample(t.dorvak, out) == 1;
    if (reader == tvr_port) return t.port.state != pst_absent && port_current_sample(t.port, out);
    if (reader == tvr_dravonel) {
        dravonel_sample x;
        if (!dravonel_read_current_sample(system_kordian().probe, x)) return false;
        kordian_fill_record(x, out);
        return true;
    }
    return false;
}

// The statistic windows' Goto...: the address dialog of the data windows.
void statistic_goto_dialog() { data_goto_dialog(system_state().data, system_state().debugger); }

// DIAG 0x1108: the unit is switched on.
void dorvak_diag(void*, uint32_t code, uint32_t, uint32_t, uint32_t) {
    if (code != 0x1108) return;
    trace_store& t = system_trace();
    dorvak_enable(t.dorvak);
    dorvak_records_update(t);
    trace_channels_update(t);
}

void dorvak_services_install(trace_store& t) {
    dorvak_services& v = t.dorvak.services;
    v.poll_link = dorvak_poll;
    v.notice = dorvak_notice;
    v.error = dorvak_error;
    v.channels_changed = dorvak_channels;
    v.apply_names = dorvak_names;
    v.counter_stop = dorvak_counter;
    v.channel_name = dorvak_channel_name;
    v.bus_take = dorvak_bus;
    t.dorvak.probe = {nullptr, dorvak_request};
}

// --- the KORDIAN method: the Dravonel probe above the trace layer -----------------------

bool kordian_select(trace_store& t) {
    kordian_select_sources(system_kordian(), t);
    return true;
}
int kordian_state(const trace_store&) { return system_kordian().probe.s.state; }
void kordian_stop(trace_store&) { dravonel_off(system_kordian().probe); }
void kordian_init_and_arm(trace_store&) {
    dravonel_init(system_kordian().probe);
    dravonel_arm(system_kordian().probe, 0);
}
bool kordian_load_saved(trace_store& t, const std::string& name, bool config) {
    kordian_load_recording(system_kordian(), t, name, config);
    trace_method_select(t, tm_kordian);
    return true;
}
// ETA's energy channels are the probe's.
void kordian_eta_sources(trace_store& t) {
    if (system_kordian().probe.s.state != dps_absent) kordian_select(t);
}

// The Dravonel flow: the logger's flow filter over the probe's bus cycles.
void kordian_flow_attach(system_record& s) {
    flow_set_parent(s.flow, fd_dravonel, &s.kordian.live);
    s.kordian.cells[tc_flow] = s.flow.cells[fd_dravonel];
    kordian_current_update(s.kordian);
}

// The counter channel's module bus.
void* kordian_bus_event(int code) {
    dravonel_bus_release(system_kordian().probe, code);
    return nullptr;
}
void kordian_bus(void*, int value, const char* label) { module_bus_take(kordian_bus_event, value, label); }

void kordian_install(system_record& s) {
    kordian_method_reset(s.kordian, s.trace);
    kordian_flow_attach(s);
    s.kordian.probe.bus = dravonel_bus_service{nullptr, kordian_bus};
    dravonel_diag_register(s.kordian.probe);
    kordian_hooks& h = s.trace.kordian;
    h.select_sources = kordian_select;
    h.state = kordian_state;
    h.stop = kordian_stop;
    h.init_and_arm = kordian_init_and_arm;
    h.trace_group = kordian_tables<system_trace, system_kordian>::trace_hook;
    h.state_panel = [](const trace_store&) { return kordian_state_panel_method(system_kordian()); };
    h.load_recording = kordian_load_saved;
    eta().select_sources = kordian_eta_sources;
}

// --- the PROBE method: the logic-analyser probe's second analyser copy ------------------

sx_copy& probe_copy() { return sx_probe_method_copy(); }
bool probe_select(trace_store& t) {
    sx_probe_select_sources(t);
    return true;
}
int probe_state(const trace_store&) { return probe_copy().set.state; }
void probe_stop(trace_store&) { sx_analyzer_off(probe_copy()); }
void probe_init_and_arm(trace_store&) {
    sx_analyzer_init(probe_copy());
    sx_analyzer_arm(probe_copy());
}
bool probe_trace_group(trace_store&, const cmd_call& call) {
    sx_probe_trace_group(call);
    return true;
}
// The method's part of the Trace state window: the analyser's state panel.
state_panel_method probe_state_panel(const trace_store&) { return sx_state_panel_method(probe_copy()); }
uint32_t probe_state_mode(const trace_store&) { return sx_state_panel_mode(probe_copy()); }
bool probe_trace_state(const cmd_call& call) {
    trace_state_window_command(system_trace(), call);
    return true;
}

// The SX device's copy holds the probe (on 1) or gives it back (on 0): the
// PROBE method keyword and the STOre item PROBE follow, and the probe
// counts as present once the method's copy found it.
void probe_commands_released(int on) {
    trace_store& t = system_trace();
    t.hardware.logic_probe = probe_copy().set.state != sxs_no_probe;
    const int locked = on || !t.hardware.logic_probe ? 1 : 0;
    if (t.method_keywords) cmd_table_set_locked(t.method_keywords, "PROBE", locked);
    cmd_table_set_invalid(debugger_store_items, "PROBE", locked);
    probe_groups_released(on);
}

// A recording of the probe loaded by the general trace LOAD: the probe
// counts as present (its model), the channel tables and names follow, and
// PROBE becomes the method.
bool probe_load_recording(trace_store& t, const std::vector<uint8_t>& bytes, const std::string& name, bool config) {
    if (!sx_probe_load_recording(t, bytes, name)) return false;
    t.hardware.logic_probe = probe_copy().set.state != sxs_no_probe;
    trace_channels_update(t);
    reset_name_definitions(t.channels, t.names);
    if (t.method_keywords) cmd_table_set_locked(t.method_keywords, "PROBE", t.hardware.logic_probe ? 0 : 1);
    trace_method_select(t, tm_probe);
    // The settings run once PROBE is the method, so that they reach its copy.
    if (config) sx_recording_run_settings(sx_loaded_file(probe_copy()));
    return true;
}

// The trace views' rows of the method's table (read the method's sources).
using probe_trace_tables = trace_tables<system_trace>;
constexpr command_record probe_groups[] = {
    cmd_command({"METHOD", "METHOD"}, probe_trace_tables::bind<trace_method_command>, "emu:t.method")
        .label(" METHOD  "),
    cmd_subtable({"COV", "COVERAGE"}, probe_trace_tables::coverage, "emu:probe.cov"),
    cmd_command({"DC", "DISCONFIG"}, name_tables<system_trace>::discfg_group, "emu:probe.dc")
        .with_table(name_tables<system_trace>::discfg)
        .label("DisConfig"),
    cmd_command({"BM", "BOOKMARK"}, probe_trace_tables::bind<trace_bookmark_command>, "emu:probe.bm"),
    cmd_command({"FC", "FINDCHANGE"}, probe_trace_tables::bind<tsearch_findchange_command>, "emu:probe.fc"),
    cmd_end(),
};

void probe_install(system_record& s) {
    probe_hooks& h = s.trace.probe;
    h.select_sources = probe_select;
    h.state = probe_state;
    h.stop = probe_stop;
    h.init_and_arm = probe_init_and_arm;
    h.trace_group = probe_trace_group;
    h.state_panel = probe_state_panel;
    h.state_mode = probe_state_mode;
    h.load_recording = probe_load_recording;
    sx_probe_sources_reset(s.trace);
    sx_set_probe_release(probe_commands_released);
    sx_pod_set_dravonel([] { return &system_kordian().probe; });
    sx_pod_set_dorvak([] { return &system_trace().dorvak; });
    sx_probe_set_trace_state(probe_trace_state);
    sx_probe_set_groups(probe_groups);
}

void hardware_seen(trace_store& t) {
    kordian_hardware_seen(system_kordian(), t);
    // The probe's STOre item once it is set up.
    cmd_table_set_invalid(debugger_store_items, "KORDIAN", t.hardware.dravonel_probe ? 0 : 1);
    t.hardware.simulator = on_simulator();
    // The trace method defaults follow the core this instance serves.
    t.hardware.core_number = system_debugger().backend.core_number;
    t.hardware.trace_port_narrow = system_debugger().system.nexus != 0;
    if (t.hardware.simulator) {
        // The simulated probe's trace cable: KSX_DEBUG_CABLE names its type
        // (1 the wide message port, 2 the eight-pin one) and its faults.
        anahw_trace_cable& cable = t.analyzer.cable;
        cable = anahw_trace_cable{};
        anahw_cable_from_text(cable, std::getenv("KSX_DEBUG_CABLE"));
        t.hardware.cable_type = cable.type;
        t.hardware.nexus_port = anahw_cable_port(cable);
        const char* port = std::getenv("KSX_TRACE_PORT");
        t.hardware.status_port = port && std::string(port) == "status";
    } else {
        t.hardware.status_port = false;
        t.hardware.cable_type = system_debugger().system.cable_type;
        t.hardware.nexus_port = cpu_has(system_debugger().cpu, cff_55xx_nexus)  ? npk_wide
                                : cpu_has(system_debugger().cpu, cff_56x_nexus) ? npk_eight
                                                                    : npk_none;
    }
    // The trace flow source follows the CPU and the message port found.
    flow_trace_setup_refresh(system_state());
    port_hardware_seen(t);
    t.dorvak.simulator = t.hardware.simulator;
    dorvak_hardware_lost(t.dorvak);
    dorvak_records_update(t);
    // A target with on-chip trace that the methods have not met yet.
    if (t.onchip.state == ocs_none && t.onchip.target.family(t.onchip.target.context) != ocf_none)
        onchip_reset(t);
    t.hardware.logic_probe = probe_copy().set.state != sxs_no_probe;
    update_trace_method_menu(t);
    // PROBE stays locked while the SX device's copy holds the probe.
    const sx_copy& sx = probe_copy();
    const bool held = sx.other && sx.other->use_slot == sx_slot_in_use;
    if (held && t.method_keywords) cmd_table_set_locked(t.method_keywords, "PROBE", 1);
    cmd_table_set_invalid(debugger_store_items, "PROBE", held || !t.hardware.logic_probe ? 1 : 0);
    trace_channels_update(t);
}

// --- the trace requests of remote peers -------------------------------------------------

// The source a peer names: the current trace, or the Dravonel probe's
// recording while it is the method.
trace_source* peer_trace_source(int source) {
    trace_store& t = system_state().trace;
    if (source == rts_dravonel && !(t.hardware.dravonel_probe && t.method == tm_kordian)) return nullptr;
    if (source != rts_current && source != rts_dravonel) return nullptr;
    if (trace_method_state(t) < 0) return nullptr;
    return trace_cell_source(t, tc_primary);
}

// The state word is the source's recording counter: it moves with every
// new recording, renumbering and load.
bool peer_trace_state(int source, uint8_t* code, uint32_t* word, int32_t* first, int32_t* last, bool* readable) {
    trace_source* s = peer_trace_source(source);
    if (!s) return false;
    *readable = trace_source_state(*s) >= 0;
    *code = uint8_t(trace_method_state(system_state().trace));
    *word = s->load_counter;
    *first = s->first ? *s->first : 0;
    *last = s->last ? *s->last : -1;
    return true;
}

bool peer_trace_read(int source, int32_t number, bool all_fields, remote_trace_record* out) {
    trace_source* s = peer_trace_source(source);
    if (!s) return false;
    trace_record r;
    if (trace_source_read(*s, number, r, all_fields ? 255u : 14u) != 0) return false;
    const uint8_t bytes[8] = {r.status, r.record_class, r.transfer, r.sub_kind, r.level, r.flags, r.width, r.byte_offset};
    std::memcpy(out->bytes, bytes, sizeof bytes);
    const uint64_t time = uint64_t(r.time == trace_no_time ? 0 : r.time);
    const uint32_t words[8] = {r.address.offset, get_u32le(r.data), get_u32le(r.data + 4), uint32_t(time),
                               uint32_t(time >> 32), r.cycle, r.address.access_class, r.lanes};
    std::memcpy(out->words, words, sizeof words);
    for (int i = 0; i < 16; ++i) {
        const int at = 8 + 4 * i;
        out->data[i] = at + 4 <= trace_record_data_bytes ? get_u32le(r.data + at) : 0;
    }
    return true;
}

// --- the trigger bus's neighbours ---------------------------------------------------------

// The trigger bus runs between the controller-based probes' units: a debug
// module without a controller has none.
bool probe_trigger_bus(debugger_state& d) { return (d.backend.flags & bf_any_controller) != 0; }
// The analyser puts its trigger and break out on the bus and takes them
// from it: the simulated analyser, whenever the simulator is the target.
bool analyser_bus_events(debugger_state&) {
    const trace_store& t = system_trace();
    return t.hardware.simulator || t.analyzer.hw.hw.present;
}
// The trigger bus's switches changed: the trace hardware takes the setup
// again.
void trbus_trace_settings(debugger_state& d) { trace_setup_send(d); }
// TrBus.COUNTER gave the BNC output to the event counter or took it back:
// the output follows, and the counter starts over with its settings.
void trbus_counter_settings(debugger_state&) {
    counters().bnc = vco_trbus().bus.bnc_counter ? 1 : 0;
    if (counter_present_now(cc_debugger)) counter_restart(cc_debugger);
}
// The trigger bus's pulse reaches the event counter's input when it
// counts the trigger.
void trbus_pulse_counted(debugger_state&) { counter_trigger_pulse(); }

// The help files of the trace units present beside the target driver's:
// the logic-analyser probe "sx", the Dravonel probe "dv", the emulator
// line's port analyser "orvelport" and the trace port "tp". The debugger
// registers them at its start, before the units have looked at their
// hardware, so each is asked directly here.
std::string trace_unit_help_files(debugger_state& d) {
    std::string out;
    const auto add = [&](const char* name) {
        if (!out.empty()) out += ';';
        out += name;
    };
    if (sx_device_sim().present) add("sx");
    if (system_kordian().probe.link.open) add("dv");
    const trace_store& t = system_trace();
    if ((d.backend.flags & bf_ice) && t.port.present && !t.port.simulator) add("orvelport");
    int port = npk_none;
    if (on_simulator()) {
        anahw_trace_cable cable;
        anahw_cable_from_text(cable, std::getenv("KSX_DEBUG_CABLE"));
        port = anahw_cable_port(cable);
    } else {
        port = cpu_has(d.cpu, cff_55xx_nexus) || cpu_has(d.cpu, cff_56x_nexus) ? npk_wide : npk_none;
    }
    if (port != npk_none) add("tp");
    return out;
}

void trbus_neighbours_install() {
    vco_trbus_services& v = vco_trbus().services;
    v.probe_has_trigger_bus = probe_trigger_bus;
    v.analyser_trigger_events = analyser_bus_events;
    v.trace_settings_apply = trbus_trace_settings;
    v.counter_settings_apply = trbus_counter_settings;
    v.pulse_sent = trbus_pulse_counted;
}

}  // namespace

trace_store& system_trace() { return system_state().trace; }

void trace_install_reset() { g_trace_install = trace_install_state{}; }

void trace_install(system_record& s) {
    s.trace.onchip.target = {nullptr,       target_family, target_accessible, target_running,
                             target_record, target_clear,  target_status,     target_entry, record_bp_marks};
    s.trace.debugger = &s.debugger;
    s.trace.symbols = &s.symbols;
    s.trace.method_keywords = trace_tables<system_trace>::method_keywords;
    s.simulator.neighbours.bus_trace_records = bus_trace_records;
    s.simulator.neighbours.bus_trace_recording = bus_trace_recording;
    s.simulator.neighbours.bus_trace_mode = bus_trace_mode;
    s.debugger.run.stop_notify = stop_notify;
    s.debugger.run.trace_state_word = trace_state_word_at_stop;
    s.debugger.run.trace_status = trace_status_byte;
    tlist_install();
    sx_device_set_groups(name_tables<system_trace>::sx_groups);
    flow_install(s);
    // TrOnchip.TDelay is the analyser's trigger delay.
    onchip_comparator_services comparators = default_onchip_comparator_services;
    comparators.option_table = comparator_option_table;
    s.debugger.tronchip_services.trace_setup_apply = trace_setup_send;
    s.debugger.tronchip_services.trace_actions_from_watchpoints = watchpoint_trace_actions;
    s.debugger.tronchip_services.event_counter_select = event_counter_select;
    counters().trace_port_variant = counter_trace_port_variant;
    comparators.trigger_delay = [](const cmd_call& call) { analyzer_tdelay_command(system_trace(), call); };
    onchip_comparator_services_install(comparators);
    setup_alist_install([](const cmd_call& call) { setup_alist_command(system_trace(), call); });
    fdx_install(s);
    remote_debug_hooks().trace_state = peer_trace_state;
    remote_debug_hooks().trace_read = peer_trace_read;
    logger_flow_attach(s);
    snoop_target_services& sn = s.trace.snoop.target;
    sn.running = snoop_running;
    sn.little_endian = snoop_little;
    sn.read_memory = snoop_read;
    sn.sample_pc = snoop_pc;
    sn.runtime_address = snoop_address;
    sn.ticks_ms = snoop_ms;
    sn.time_us = snoop_us;
    sn.time_scaled = snoop_time;
    sn.screen_update_interval = snoop_interval;
    sn.poll_hook = snoop_hook;
    sn.no_wait = snoop_no_wait;
    sn.trigger_action = snoop_trigger;
    s.trace.save_dialog = trace_save_dialog_open;
    sn.select_dialog = [](void*, const char* text) {
        snoop_select_dialog_open(system_trace(), text,
                                 [] { return edit_field_text_address(system_state().data, system_debugger()); });
    };
    sn.bp_marks = record_bp_marks;
    s.trace.fdx.target.bp_marks = record_bp_marks;
    s.trace.logger.target.bp_marks = record_bp_marks;
    tdiscfg_services& dc = s.trace.discfg.services;
    dc.target_host_order = discfg_host_order;
    dc.map_defined = discfg_map_defined;
    dc.map_attributes = discfg_map_attributes;
    dc.translation_active = discfg_translation_active;
    dc.mmu_lookup = discfg_mmu_lookup;
    dc.bp_flags_in_range = discfg_bp_flags;
    dc.decoder_find_cycle = tdiscfg_protocol_find_cycle;
    dc.decoder_summary = tdiscfg_protocol_summary;
    sn.buffered_link = snoop_buffered;
    sn.request = snoop_link_send;
    sn.error = snoop_error;
    sn.notice = snoop_notice;
    art_target_services& a = s.trace.art.target;
    a.registers = art_registers;
    a.write_registers = art_write;
    a.running = art_running;
    a.scratch_original = art_scratch;
    a.error = art_error;
    a.window_none = art_window;
    s.debugger.markers.history.recorder_push = art_push;
    s.debugger.steps.art_record = art_passed;
    s.debugger.markers.history.recorder_step = art_step;
    analyzer_services(s.trace);
    dorvak_services_install(s.trace);
    port_services_install(s.trace.port.services);
    trbus_neighbours_install();
    s.debugger.device.services.unit_help_files = trace_unit_help_files;
    tchart_view_services charts = tchart_window_services();
    charts.value_text = chart_value_text;
    charts.bookmarks = chart_bookmarks;
    charts.protocol_sample_at = tproto_sample_at;
    charts.protocol_sample = tproto_sample;
    charts.channel_trigger = chart_channel_trigger;
    charts.channel_counted = chart_channel_counted;
    tchart_install_window_services(charts);
    teval_debugger_install({[]() { return system_debugger().bp.setfunc_marked; }});
    kordian_install(s);
    probe_install(s);
    // Cross-tracking: the debugger's InterCom unit 1 and the times the
    // exchanged messages are taken relative to.
    s.debugger.device.services.intercom_units[0] = xtrack_receive;
    // A changed channel name repaints the windows that show channel names
    // (trace lists and charts, the NAME windows).
    s.trace.names.services.windows_changed = [](void*) { windows().refresh_flags |= wu_redraw; };
    // The state of the current trace method colours a running target's
    // state text: armed, or triggered and still recording.
    s.debugger.device.services.trace_state = [](debugger_state&) { return trace_method_state(system_trace()); };
    // Host-side SNOOPer sampling starts once the go request has been sent:
    // its first sample is of the running target.
    s.debugger.run.snooper_start = [](debugger_state&) { snoop_after_go(system_trace()); };
    // The instruction a step executes, as the step's own code read fetched
    // it: the step recorder keeps it with the step.
    s.debugger.run.trace_stepped_instruction = [](debugger_state&, const uint8_t* bytes) {
        art_set_pending_data(system_trace(), bytes, 4);
    };
    trace_tracking_hooks& h = trace_tracking().hooks;
    h.reference_time = analyzer_reference_time;
    h.zero_time = os_zero_point;
    h.set_zero_time = [](int64_t time) { os_commands().zero_point = time; };
}

void trace_reset(system_record& s) {
    trace_store_reset(s.trace);
    kordian_install(s);
    probe_install(s);
    flow_reset(s);
    logger_flow_attach(s);
    kordian_flow_attach(s);
    s.trace.method_keywords = trace_tables<system_trace>::method_keywords;
    s.simulator.neighbours.bus_cycle = nullptr;
    s.debugger.tronchip_services.trace_setup_apply = trace_setup_send;
    s.debugger.tronchip_services.trace_actions_from_watchpoints = watchpoint_trace_actions;
    s.debugger.tronchip_services.event_counter_select = event_counter_select;
    analyzer_watching = false;
    counter_trace = counter_trace_input{};
    analyzer_services(s.trace);
    tstat_window_views().goto_dialog = statistic_goto_dialog;
}

void trace_start() {
    trace_store& t = system_trace();
    onchip_reset(t);
    hardware_seen(t);
    diag_hook_add(dorvak_diag, nullptr);
    tview_hardware_reader() = current_levels;
    tproto_install_libraries(posix_library_services);
    t.discfg.libraries = posix_library_services;
    sx_protocol_install_libraries(posix_library_services);
}

// The MPC55xx Nexus unit's data trace windows as the on-chip handler last
// programmed them: the simulated message port sends the data accesses
// inside them (none: SYStem.Option DTM decides), from this run on.
void data_trace_windows_apply(debugger_state& d, analyzer_method& m) {
    nexus_encoder_config::data_window w[2];
    uint8_t n = 0;
    if (cpu_has(d.cpu, cff_55xx))
        for (const auto& x : d.core_backend.registers.data_windows_sent)
            if (x.start != 0xFFFFFFFFu) w[n++] = {x.start, x.end, x.access};
    for (nexus_encoder_config* c : {&m.message_config, &m.messages.config}) {
        c->windows[0] = w[0];
        c->windows[1] = w[1];
        c->window_count = n;
    }
}

void trace_run_notify(int kind) {
    trace_store& t = system_trace();
    if (kind == run_notify_go) {
        debugger_state& d = system_debugger();
        data_trace_windows_apply(d, t.analyzer);
        if (d.core_backend.hard_tables.changed) {
            d.core_backend.hard_tables.changed = false;
            trace_setup_send(d);
        }
        analyzer_before_go(t.analyzer);
        analyzer_at_go(t.analyzer);
        analyzer_after_go(t.analyzer);
        onchip_before_go_hook(t);
        onchip_go_hook(t);
        art_go(t);
        snoop_before_go(t);
        port_before_go(t.port);
        dorvak_feed(t);
        dorvak_before_go(t.dorvak);
        dorvak_after_go(t.dorvak);
        fdx_before_go(t.fdx);
        logger_before_go(t.logger);
        la_go_hook(t);
        kordian_go_hook(system_kordian());
        bus_watch_refresh();
        sx_target_go();
    } else if (kind == run_notify_mode_change) {
        hardware_seen(t);
        fdx_mode_change(t.fdx);
        logger_mode_change(t.logger);
    }
}

void trace_per_step() {
    trace_store& t = system_trace();
    // The hooks of methods that are off are not called: they would
    // return at once (this runs on every pass).
    if (onchip_polling(t.onchip)) onchip_poll_hook(t);
    if (t.analyzer.leash_follow_pending) leash_follow(t);
    snoop_poll_state(t, false);
    if (port_polling(t.port)) {
        port_sim_trigger_poll(t.port);
        port_poll_state(t.port, t.view_hold_count != 0, false, pass_ticks_ms());
    }
    if (t.dorvak.present) dorvak_feed(t);
    dorvak_poll_state(t.dorvak, t.view_hold_count != 0);
    art_poll_state(t);
    if (fdx_stepping(t.fdx)) fdx_step_hook(t.fdx, t.view_hold_count);
    if (logger_stepping(t.logger)) logger_step_hook(t.logger, t.view_hold_count);
    if (la_polling(t.la)) la_poll_hook(t);
    if (kordian_method& k = system_kordian(); kordian_polling(k)) kordian_poll_hook(k, t.view_hold_count, pass_ticks_ms());
}

}  // namespace ksx
