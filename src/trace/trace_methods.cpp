// The trace methods' selection, the Trace group and the ONCHIP commands.
#include "trace/trace_methods.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>

#include "cli/args_words.h"
#include "cli/interp.h"
#include "core/message.h"
#include "expr/arg_values.h"
#include "trace/analyzer/analyzer_commands.h"
#include "trace/nexus_pins.h"

namespace ksx {

namespace {

// Keeps one trace method current and sends what the Trace group asks for to it. Views reach a
// source through t.cells, which are pointers to cells: a method's selection points them at its own
// cells, while the Trace group uses the copies that trace_method_select puts in group_cells.
// update_trace_method_menu unlocks keywords by the hardware found and ends by selecting a default,
// so t.hardware has to be filled in first, and after trace_store_reset, which clears it.
// trace_channels_update rebuilds the channel tables when that hardware differs from what they were
// built for.
bool known(int method) { return method >= 0 && method < trace_method_count; }

void select_method_sources(trace_store& t, int method) {
    if (method == tm_onchip) {
        onchip_select_sources(t);
        return;
    }
    if (method == tm_snooper) {
        snoop_select_sources(t);
        return;
    }
    if (method == tm_art) {
        art_select_sources(t);
        return;
    }
    if (method == tm_fdx) {
        fdx_select_sources(t.fdx, t);
        return;
    }
    if (method == tm_logger) {
        logger_select_sources(t.logger, t);
        return;
    }
    if (method == tm_la) {
        la_select_sources(t);
        return;
    }
    if (method == tm_analyzer) {
        analyzer_select_sources(t);
        return;
    }
    // A hook that returns false does not end the selection: control reaches the loop below, as it
    // does for an unknown method number, and the cells then name none_cells, which the reset fills
    // with null.
    if (method == tm_kordian && t.kordian.select_sources(t)) return;
    if (method == tm_probe && t.probe.select_sources(t)) return;
    // The cells must name something even for an empty method, because trace_method_select reads
    // through each pointer without a test.
    for (int i = 0; i < trace_cell_count; ++i) t.cells[i] = &t.none_cells[i];
}

}  // namespace

// Returns the store to ART with fresh method states. Target services are copied out and put back
// around each fresh state, so the init call that follows finds them in place. The installed
// kordian and probe hooks, the debugger pointer and the keyword list are not assigned here. The
// last call points the cells at group_cells, cleared at the start, so the Trace group has its
// sources again only after the next trace_method_select.
void trace_store_reset(trace_store& t) {
    t.method = tm_art;
    for (auto& c : t.group_cells) c = nullptr;
    for (auto& c : t.none_cells) c = nullptr;
    for (auto& s : t.other_state) s = 0;
    // The method's settings back to their start; the target side stays.
    const onchip_target_services target = t.onchip.target;
    t.onchip = onchip_method{};
    t.onchip.target = target;
    t.hardware = trace_hardware{};
    t.onchip_timestamps = 0;
    analyzer_method_reset(t.analyzer);
    onchip_method_init(t);
    onchip_file_init(t.onchip_file, &t.onchip.live);
    const snoop_target_services snoop_target = t.snoop.target;
    t.snoop = snoop_method{};
    t.snoop.target = snoop_target;
    snoop_method_init(t);
    method_file_init(t.snoop_file, tsk_snooper, snoop_file_read_record, &t.snoop.live);
    const art_target_services art_target = t.art.target;
    t.art = art_method{};
    t.art.target = art_target;
    art_method_init(t);
    method_file_init(t.art_file, tsk_art, art_file_read_record, &t.art.live);
    const port_services port_target = t.port.services;
    t.port = port_method{};
    t.port.services = port_target;
    port_method_init(t.port);
    {
        // The probe and the neighbours stay; everything else starts over.
        const dorvak_probe probe = t.dorvak.probe;
        const dorvak_services services = t.dorvak.services;
        const bool simulator = t.dorvak.simulator;
        t.dorvak = dorvak_state{};
        t.dorvak.probe = probe;
        t.dorvak.services = services;
        t.dorvak.simulator = simulator;
        dorvak_state_init(t.dorvak);
        t.dorvak_sim = dorvak_sim_probe{};
    }
    fdx_state_init(t.fdx, &t);
    logger_method_init(t.logger, &t);
    t.la = la_method{};
    la_method_init(t);
    t.changes = 0;
    t.view_hold_count = 0;
    channel_state_reset(t.channels);
    name_state_reset(t.names);
    tdiscfg_state_reset(t.discfg);
    trace_method_select_sources(t);
}

namespace {

// The core whose trace hardware a simulated status port stands for.
int status_port_cpu(uint8_t kind) {
    switch (kind) {
        case spk_ppc403: return ccpu_ppc4xx;
        case spk_ppc405: return ccpu_ppc405;
        // Each kind other than the two PPC4xx ones counts as an MPC8xx core; the caller leaves out
        // spk_none before it asks.
        default: return ccpu_mpc8xx;
    }
}

}  // namespace

// Gathers the hardware facts in a new channel_hardware and compares them field by field with those
// of the last build. A field added to the gathering must join the comparison too, or a change in
// it alone would leave the old tables standing. A zero build value forces the rebuild even when
// the fields agree.
void trace_channels_update(trace_store& t) {
    channel_hardware hw;
    hw.simulator = t.hardware.simulator;
    hw.sx_probe = t.hardware.logic_probe;
    hw.sx_pattern = t.hardware.logic_probe_pattern;
    // The analyser's modules count time: the probe's, and the simulated
    // probe's once the analyser has started on it.
    hw.time_stamps = t.hardware.analyzer || (t.analyzer.started && t.analyzer.hw.hw.present);
    hw.onchip_time_stamps = t.onchip_timestamps != 0;
    hw.bus_trace_module = t.hardware.analyzer;
    hw.status_port = t.hardware.simulator && t.analyzer.status_port != spk_none;
    if (hw.status_port) hw.cpu = status_port_cpu(t.analyzer.status_port);
    hw.port_analyzer = t.port.present;
    hw.dorvak_unit = t.dorvak.present;
    hw.dorvak_recording = t.dorvak.present && t.dorvak.usable;
    hw.kordian = t.hardware.dravonel_probe;
    hw.kordian_pods = t.hardware.dravonel_pods;
    // The length of the source array, 16 entries, decides how much is copied, so the destination
    // must hold at least as many.
    std::copy(std::begin(t.hardware.dravonel_pod_types), std::end(t.hardware.dravonel_pod_types), hw.kordian_pod_types);
    hw.nexus_55xx_port = t.hardware.nexus_port == npk_wide;
    hw.nexus_56x_port = t.hardware.nexus_port == npk_eight;
    channel_hardware& now = t.channels.hw;
    const bool same = t.channels.build && now.simulator == hw.simulator && now.sx_probe == hw.sx_probe &&
                      now.sx_pattern == hw.sx_pattern &&
                      now.kordian == hw.kordian && now.kordian_pods == hw.kordian_pods &&
                      std::equal(std::begin(now.kordian_pod_types), std::end(now.kordian_pod_types),
                                 std::begin(hw.kordian_pod_types)) &&
                      now.time_stamps == hw.time_stamps && now.onchip_time_stamps == hw.onchip_time_stamps &&
                      now.bus_trace_module == hw.bus_trace_module && now.dorvak_unit == hw.dorvak_unit &&
                      now.status_port == hw.status_port && now.cpu == hw.cpu &&
                      now.dorvak_recording == hw.dorvak_recording && now.nexus_55xx_port == hw.nexus_55xx_port &&
                      now.nexus_56x_port == hw.nexus_56x_port && now.port_analyzer == hw.port_analyzer;
    if (same) return;
    // Has to run before the next line: now is a reference into t.channels, so the assignment
    // already replaces the hardware that the present tables and names belong to.
    name_forget_before_rebuild(t.channels, t.names);
    now = hw;
    select_channel_tables_for_probe(t.channels);
}

// Goes through two levels: t.cells names a cell, and the cell holds the source. The result is null
// for an index outside 0 to 4, for a pointer not yet set and for an empty cell.
trace_source* trace_cell_source(const trace_store& t, int cell) {
    if (cell < 0 || cell >= trace_cell_count || !t.cells[cell]) return nullptr;
    return *t.cells[cell];
}

// Points the cells back at the store's own group_cells. These are addresses inside t, so a copied
// store would still read the cells of the first one until this runs on the copy.
void trace_method_select_sources(trace_store& t) {
    for (int i = 0; i < trace_cell_count; ++i) t.cells[i] = &t.group_cells[i];
}

// Gives -1 for an unknown number, which also keeps the index of the last line inside other_state.
// Only tm_analyzer gets that far, since the other eight methods are answered before it.
int trace_method_state(const trace_store& t) {
    if (!known(t.method)) return -1;
    if (t.method == tm_onchip) return t.onchip.state;
    if (t.method == tm_snooper) return t.snoop.state;
    if (t.method == tm_art) return t.art.state;
    if (t.method == tm_fdx) return t.fdx.state;
    if (t.method == tm_logger) return t.logger.state;
    if (t.method == tm_la) return t.la.state;
    if (t.method == tm_kordian) return t.kordian.state(t);
    if (t.method == tm_probe) return t.probe.state(t);
    return t.other_state[t.method];
}

// Acts on the current method only and leaves the selection alone. ANALYZER, LOGGER and FDX have no
// step here, so for them the call changes nothing.
void trace_method_stop(trace_store& t) {
    if (t.method == tm_onchip) onchip_off(t, 0);
    if (t.method == tm_snooper) snoop_stop(t);
    if (t.method == tm_art) t.art.state = ars_off;
    if (t.method == tm_la) la_off(t);
    if (t.method == tm_kordian) t.kordian.stop(t);
    if (t.method == tm_probe) t.probe.stop(t);
}

// Clears or initialises the method before arming it; the reverse order would wipe what arming has
// just set up. ANALYZER, LOGGER and FDX are passed over.
void trace_method_init_and_arm(trace_store& t) {
    if (t.method == tm_snooper) {
        snoop_clear(t);
        snoop_arm(t);
    }
    if (t.method == tm_art) {
        art_init(t);
        art_arm(t);
    }
    if (t.method == tm_la) {
        la_init(t);
        la_arm(t);
    }
    if (t.method == tm_kordian) t.kordian.init_and_arm(t);
    if (t.method == tm_probe) t.probe.init_and_arm(t);
    if (t.method != tm_onchip) return;
    onchip_init(t, 0);
    onchip_arm(t, 0);
}

// Makes a method current and refreshes the group's sources; -1 keeps the method and only
// refreshes. The number is not checked: 12, for example, would be stored, get empty cells and
// report the state -1.
void trace_method_select(trace_store& t, int method) {
    if (method != -1) t.method = int8_t(method);
    select_method_sources(t, t.method);
    // The copy has to be made while the cells still name the method's own cells. After
    // trace_method_select_sources it would copy group_cells onto itself.
    for (int i = 0; i < trace_cell_count; ++i) t.group_cells[i] = *t.cells[i];
    // On a real target a method whose state reads ocs_disable gets its stop call on selection; on
    // the simulator it is left as it is. The one constant is held against every method's state, so
    // their state numbers have to agree on it.
    if (trace_method_state(t) == ocs_disable && !t.hardware.simulator) trace_method_stop(t);
    trace_method_select_sources(t);
}

// Later tests overwrite fallback, so the order of the blocks is the ranking: ANALYZER before
// ONCHIP before KORDIAN before ART. With core_number 0, a Dravonel probe and an on-chip trace that
// is not oca_explicit, fallback goes from ART to KORDIAN and ends at ONCHIP. PROBE is unlocked but
// does not become the default.
void update_trace_method_menu(trace_store& t) {
    const command_record* k = t.method_keywords;
    if (!k) return;
    // These are the rows with locked_at_start set. Locking them again at each call takes the
    // keyword away when its hardware is gone; a new row of that sort belongs in this list as well.
    for (int m : {tm_analyzer, tm_onchip, tm_kordian, tm_probe})
        cmd_table_set_locked(k, trace_method_rows[m].keyword, 1);
    int fallback = tm_art;
    const trace_hardware& h = t.hardware;
    if (h.logic_probe) cmd_table_set_locked(k, "PROBE", 0);
    if (h.dravonel_probe) {
        cmd_table_set_locked(k, "KORDIAN", 0);
        if (h.core_number == 0 || h.core_number == 1) fallback = tm_kordian;
    }
    if (t.onchip.availability != oca_none) {
        cmd_table_set_locked(k, "ONCHIP", 0);
        if (t.onchip.availability != oca_explicit) fallback = tm_onchip;
    }
    // The simulated probe stands in for the analyser on the simulator.
    if (h.analyzer || h.simulator) cmd_table_set_locked(k, "ANALYZER", 0);
    if (h.analyzer) {
        if ((h.core_number == 0 || h.core_number == 1) && !h.flag_100000) fallback = tm_analyzer;
    }
    trace_method_select(t, fallback);
}

// Each code holds the method's panel_bit from trace_method_rows plus low bits: LOGGER's 0x200 and
// 3 give 0x203. A changed panel_bit needs the same change here.
uint32_t trace_state_panel_mode(const trace_store& t) {
    switch (t.method) {
    case tm_logger: return 0x203;
    case tm_snooper: return 0x403;
    case tm_onchip: return 0x803;
    case tm_fdx: return 0x4003;
    case tm_art: return 0x83;
    case tm_la: return 0x43;
    // The analyser's panel has one layout; the probes' give theirs.
    case tm_analyzer: return 0x101;
    case tm_kordian: return 0x1000 | 7;
    case tm_probe: return 0x2000 | t.probe.state_mode(t);
    default: return 0;
    }
}

// --- the Trace group and METHOD ---------------------------------------------------------

void trace_group_root(trace_store& t, const cmd_call& call, const command_record* onchip_table,
                      const command_record* generic_table) {
    // A direct Onchip command leaves the cells on the ONCHIP method's own sources, so they go back
    // to the group's copies before a Trace sub-command reads them.
    trace_method_select_sources(t);
    if (t.method == tm_onchip) {
        onchip_root(t, call, onchip_table, false);
        return;
    }
    cmd_record_dispatch(generic_table);
}

void trace_method_absent(trace_store&, const cmd_call&) { raise_not_implemented(); }

void trace_method_command(trace_store& t, const cmd_call&) {
    if (t.method_keywords) cmd_parse_optional_keyword(t.method_keywords);
}

// The test for exec_preview must come before the selection, which changes the store. The record's
// value is the method number that trace_method_keyword_record stored there.
void trace_method_keyword(trace_store& t, const cmd_call& call) {
    if (args_end() == exec_preview) return;
    trace_method_select(t, int(call.rec.value));
}

// --- the ONCHIP group --------------------------------------------------------------------

void onchip_root(trace_store& t, const cmd_call&, const command_record* table, bool direct) {
    onchip_method& m = t.onchip;
    m.via_trace = !direct;
    // Through Trace the caller has already set the cells to group_cells, so only the direct form
    // moves them.
    if (direct) onchip_select_sources(t);
    // Onchip.METHOD is no command; Trace.METHOD is.
    cmd_table_set_invalid(table, "METHOD", direct ? 1 : 0);
    // The mark on METHOD is written anew before each dispatch, so a table shared by both forms
    // does not keep the other form's setting.
    cmd_record_dispatch(table);
}

}  // namespace ksx
