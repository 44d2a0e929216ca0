#include "app/trigger_install.h"

#include <cstring>

#include "app/system_record.h"
#include "app/trace_install.h"
#include "debug/breakpoints.h"
#include "debug/debugger_state.h"
#include "debug/onchip_handlers.h"
#include "trace/analyzer/anahw.h"
#include "trace/analyzer/anahw_sim_trigger.h"
#include "trace/analyzer/analyzer_method.h"
#include "trace/trace_methods.h"
#include "trigger/anaicd/anaicd_frontend.h"
#include "trigger/busana_frontend.h"

namespace ksx {

namespace {

// The address ranges of the enabled breakpoints of one type and the
// cycles each watches (its Program, Read and Write qualifiers; all cycles
// without one).
void comparator_ranges(const debugger_state& d, uint32_t type, std::vector<anahw_sim_comparator_range>& out) {
    for (const breakpoint_record& r : d.bp.main.slots) {
        if (!(r.state & bps_in_use) || bp_disabled(r) || !(r.types & type)) continue;
        anahw_sim_comparator_range c;
        c.start = r.start.offset;
        c.end = r.is_range ? r.end.offset : r.start.offset;
        const uint8_t qualified = uint8_t(((r.types & bpt_program) ? 1 : 0) | ((r.types & bpt_read) ? 2 : 0) |
                                          ((r.types & bpt_write) ? 4 : 0));
        c.cycles = type == bpt_read ? 2 : type == bpt_write ? 4 : qualified ? qualified : 7;
        out.push_back(c);
    }
}

// The probe's trigger hardware as the last download left it: the on-chip
// unit's images when the target's analyser is the on-chip unit, else the
// bus analyzer's RAM and setup block; the comparators take the enabled
// breakpoint types in the order the compilers route them (the on-chip
// unit's: each marker kind on the line of its trigger event).
void trigger_program(void*, anahw_sim_trigger_unit& out) {
    debugger_state& d = system_debugger();
    uint32_t present = 0;
    for (const breakpoint_record& r : d.bp.main.slots)
        if ((r.state & bps_in_use) && !bp_disabled(r)) present |= r.types;
    int line = 0;
    if (anaicd_present(d)) {
        const anaicd_frontend_state& s = anaicd_frontend();
        if (!s.hw.image_requests) return;
        out.kind = atk_onchip;
        for (int n = 0; n < anaicd_levels; ++n) out.level_names[n] = s.summary.level_names[n];
        out.message_selected = s.summary.message_selected != 0;
        out.message_tcode = s.summary.tcode;
        out.message_has_subcode = s.summary.message_has_subcode != 0;
        out.message_subcode = s.summary.subcode;
        out.images.assign(s.hw.images.begin(), s.hw.images.end());
        std::memcpy(out.counter_setup.data(), s.hw.setup.data(), out.counter_setup.size());
        for (uint32_t t = bpt_alpha; t <= bpt_echo; t <<= 1) {
            if (!(present & t)) continue;
            const int at = bp_trigger_event_by_marker(d, t) - aic_sel0;
            if (at >= 0 && at < anahw_sim_comparator_lines) comparator_ranges(d, t, out.comparators[at]);
        }
        return;
    }
    const busana_frontend_state& s = busana_frontend();
    const std::vector<uint8_t>& ram = s.hw.tables[atb_ram];
    const std::vector<uint8_t>& setup = s.hw.tables[atb_setup];
    if (ram.empty() || setup.size() < out.setup.size()) return;
    out.kind = atk_bus;
    out.ram.resize(ram.size() / 4);
    for (size_t i = 0; i < out.ram.size(); ++i)
        out.ram[i] = uint32_t(ram[4 * i]) | uint32_t(ram[4 * i + 1]) << 8 | uint32_t(ram[4 * i + 2]) << 16 |
                     uint32_t(ram[4 * i + 3]) << 24;
    std::memcpy(out.setup.data(), setup.data(), out.setup.size());
    out.start_level = s.published.valid ? s.published.start_level : 0;
    if (s.published.valid)
        for (int n = 0; n < vexa_max_levels && n < 8; ++n) out.level_names[n] = s.published.level_names[n];
    static constexpr uint32_t order[] = {bpt_read, bpt_write, bpt_alpha, bpt_beta, bpt_charly, bpt_delta, bpt_echo};
    for (uint32_t t : order)
        if ((present & t) && line < 4) comparator_ranges(d, t, out.comparators[line++]);
}

// The trigger unit's counters and flags, named as the loaded program
// declared them (A.COUNTER.EVENT, A.COUNTER.TIME, A.FLAG).
bool statistic_counters(void*, uint32_t out[10]) {
    analyzer_method& m = system_trace().analyzer;
    anahw_state& a = m.hw;
    // Only the simulated probe has its trigger unit here to read.
    a.trigger_unit_counters = system_trace().hardware.simulator;
    if (!a.trigger_unit_counters) return false;
    a.counter_names.clear();
    a.flag_names.clear();
    if (anaicd_present(system_debugger())) {
        const anaicd_summary& p = anaicd_frontend().summary;
        for (const auto& c : p.counters) a.counter_names.push_back({c.name, c.kind});
        for (const std::string& f : p.flag_names) a.flag_names.push_back({f, 0});
    } else if (busana_frontend().published.valid) {
        for (const busana_counter_record& c : busana_frontend().published.counters)
            a.counter_names.push_back({c.name, c.type});
    }
    const anahw_sim_trigger_unit& u = m.sim.trigger;
    for (int i = 0; i < 4; ++i) {
        out[2 * i] = uint32_t(u.counts[i]);
        out[2 * i + 1] = uint32_t(u.counts[i] >> 32);
    }
    out[8] = u.level;
    out[9] = (u.flags[0] ? 1u : 0u) | (u.flags[1] ? 2u : 0u);
    return true;
}

uint32_t trigger_downloads(void*) {
    return uint32_t(busana_frontend().hw.messages.size()) + uint32_t(anaicd_frontend().hw.image_requests);
}

// The analyser's recorder, which a compile stops, discards and arms again.
bool recorder_armed(void*) { return analyzer_recorder_armed(system_trace().analyzer); }
void recorder_stop(void*) {
    analyzer_recorder_stop(system_trace().analyzer);
    trace_mark_changed(system_trace());
}
void recorder_abort(void*) {
    analyzer_recorder_abort(system_trace().analyzer);
    trace_mark_changed(system_trace());
}
void recorder_arm(void*) {
    analyzer_recorder_arm(system_trace().analyzer);
    trace_mark_changed(system_trace());
}

// The bus analyser's program translated again after the breakpoint kinds'
// bits changed: nothing to translate (0) while no program was compiled.
int bus_trigger_retranslate_kept(debugger_state& d) { return busana_frontend().kept ? busana_recompile(d) : 0; }

// The markers the core's units carry, for the trigger programs: the hard
// channels' marker masks and the watchpoint group of a marker kind.
void markers_bound_by_units(debugger_state& d, uint32_t* first, uint32_t* second) {
    uint32_t third = 0;
    emu_trace_unit_values(d, first, second, &third);
}
int marker_channel_by_units(debugger_state& d, uint32_t type) { return emu_trace_unit_index(d, type); }

// The on-chip compiler's two downloads go to the probe's second channel
// once the analyser's start has found it there (until then the start sends
// the last compile's, below); without that channel the probe has no
// recorder to take them.
analyzer_method* second_channel() {
    analyzer_method& m = system_trace().analyzer;
    return m.started && m.hw.hw.aux_probe ? &m : nullptr;
}

int onchip_trigger_download_images(void*, const uint8_t* images, uint8_t reset_flag) {
    analyzer_method* m = second_channel();
    return m ? trace_aux_send_table(m->hw, images, reset_flag) : 1;
}

int onchip_trigger_download_setup(void*, const uint8_t* setup) {
    analyzer_method* m = second_channel();
    if (!m) return 1;
    uint32_t v[14];
    for (int n = 0; n < 3; ++n) v[n] = setup[n];
    for (int i = 0; i < 6; ++i)
        v[3 + i] = uint32_t(setup[4 + 4 * i]) | uint32_t(setup[5 + 4 * i]) << 8 | uint32_t(setup[6 + 4 * i]) << 16 |
                   uint32_t(setup[7 + 4 * i]) << 24;
    for (int n = 0; n < 5; ++n) v[9 + n] = setup[28 + n];
    return trace_aux_send_params(m->hw, v);
}

// The analyser found the second channel: the program compiled before it
// did goes there now.
void compiled_trigger_to_probe(void*) {
    const anaicd_frontend_state& s = anaicd_frontend();
    if (!s.hw.image_requests || !anaicd_present(system_debugger())) return;
    onchip_trigger_download_images(nullptr, s.hw.images.data(), s.hw.reset_flag);
    onchip_trigger_download_setup(nullptr, s.hw.setup.data());
}

}  // namespace

void trigger_install(system_record& s) {
    busana_frontend().hw.recorder = {nullptr, recorder_armed, recorder_stop, recorder_abort, recorder_arm};
    s.debugger.bp.services.bus_trigger_retranslate = bus_trigger_retranslate_kept;
    s.debugger.bp.services.onchip_trigger_retranslate = anaicd_recompile;
    s.debugger.bp.services.analyser_channel_width = busana_channel_width;
    s.debugger.bp.services.markers_bound = markers_bound_by_units;
    s.debugger.bp.services.marker_channel = marker_channel_by_units;
    s.trace.analyzer.target.trigger_program = trigger_program;
    s.trace.analyzer.target.compiled_trigger_to_probe = compiled_trigger_to_probe;
    anaicd_downloads() = {nullptr, onchip_trigger_download_images, onchip_trigger_download_setup};
    s.trace.analyzer.target.trigger_downloads = trigger_downloads;
    s.trace.analyzer.target.statistic_counters = statistic_counters;
    s.trace.analyzer.hw.read_statistic_counters = statistic_counters;
    s.trace.analyzer.hw.statistic_context = s.trace.analyzer.target.context;
}

}  // namespace ksx
