// The flow layer's services: code memory through the debugger, the
// disassembler's features, the trace-changed mark.
#include "app/flow_install.h"

#include <algorithm>
#include <string_view>

#include "app/system_record.h"
#include "app/task_install.h"
#include "debug/bp_query.h"
#include "debug/breakpoints.h"
#include "debug/emu_errors.h"
#include "debug/system_option_hooks.h"
#include "debug/target_memory.h"
#include "disasm/ccomp.h"
#include "flow/flow_setup.h"
#include "flow/recording_flow.h"
#include "osaware/task_model.h"
#include "screen/area.h"
#include "debug/address_classes.h"
#include "symbols/symdb_lookup.h"
#include "symbols/symdb_state.h"
#include "trace/analyzer/analyzer_method.h"
#include "trace/nexus_encoder.h"
#include "trace/nexus_pins.h"

namespace ksx {

namespace {

// The core-family flags the decoders choose by: the selected CPU's family
// (the simulator runs the same selection), the SYStem options the decoders
// follow and the target's state.
// The probe's detection of a Nexus message port marks the core as debugged
// through it.
uint32_t family_flags(const system_record& s) {
    uint32_t flags = flow_core_bits(s.debugger.cpu, s.debugger.system);
    if (s.trace.hardware.nexus_port == npk_wide) flags |= fcb_nexus_port | fcb_nexus_port2;
    if (s.trace.hardware.nexus_port == npk_eight) flags |= fcb_nexus_port;
    return flags;
}

uint32_t core_flags(void*) {
    const debugger_state& d = system_state().debugger;
    const target_state& t = d.target;
    uint32_t flags = family_flags(system_state());
    if (t.run_state != run_stopped) flags |= fcb_target_running;
    if (t.system_state < system_state_access_from) flags |= fcb_system_down;
    // ACCESS VM: reads code from the host's copy while the target runs.
    if (system_state().trace.analyzer.vm_access) flags |= fcb_runtime_access;
    return flags;
}

cpu_feature_flags features(void*) { return system_lists().disasm.features; }

int read_code(void*, uint32_t address, uint32_t access_class, uint8_t* out, uint32_t length) {
    address_value a{};
    a.kind = adr_kind_std;
    a.offset = address;
    a.mode = access_class;
    return mem_read_code_checked(system_state().debugger, a, out, length);
}

// Compressed code through the list windows' decompressor (whatever model
// and vocabulary they hold).
ccomp_state& compressed() { return system_state().lists.disasm.ccomp; }

int decompression_failed() { return emu_set_error(system_state().debugger, emu_err_decompress), emu_err_decompress; }

int ccomp_block(void*, uint32_t at, uint32_t from, uint32_t to, uint32_t access_class, flow_ccomp_insn* out, int max,
                int* count, uint32_t* next) {
    ccomp_state& c = compressed();
    *count = 0;
    if (c.generation == 0) return decompression_failed();
    ccomp_address start{at, access_class};
    if (at < from || at >= to) {
        start.offset = from;
        if (const int rc = ccomp_find_block_start(c, &start, 2); rc != 1) return rc;
        if (dis_page_distance(c, start.offset, from) + 34 > 1024) return decompression_failed();
    }
    const int32_t words = dis_page_distance(c, start.offset, to) + 4;
    if (const int rc = dis_fetch_code_cached(c, start, uint32_t(std::clamp<int32_t>(words, 1, 1024))); rc != 1)
        return rc;
    *next = c.end;
    for (uint32_t i = 0; i < c.count; ++i) {
        const ccomp_entry& e = c.table[i];
        if (e.word == 0 || e.address < from) continue;
        if (e.address >= to || *count == max) {
            *next = e.address;
            break;
        }
        out[(*count)++] = {e.address, e.word};
    }
    return *count ? 1 : decompression_failed();
}

bool ccomp_target(void*, uint32_t address, uint32_t access_class, uint32_t word, uint32_t* target) {
    return ccomp_branch_target(compressed(), {address, access_class}, word, target) == 1;
}

int ccomp_trace_address(void*, uint32_t* address, uint32_t* access_class, uint8_t status) {
    ccomp_address a{*address, *access_class};
    const int rc = ccomp_from_trace(compressed(), &a, status);
    if (rc != 1) return rc;
    *address = a.offset;
    *access_class = a.access_class;
    return 1;
}

int ccomp_shift(void*) { return compressed().shift; }

void report_error(void*) { emu_show_error_message(system_state().debugger, nullptr); }

void trace_changed(void*) { ++system_state().trace.changes; }

// The breakpoint types that mark trace records (Alpha, Beta, Charly: the
// marks Break.SetFunc sets on function entries and exits among them), and
// those set on the bytes of a piece of code.
constexpr uint32_t record_mark_types = bpt_alpha | bpt_beta | bpt_charly;
uint32_t marker_types(void*) { return system_state().debugger.bp.mark_types & record_mark_types; }
uint32_t markers_in_range(void*, uint32_t address, uint32_t, uint32_t length) {
    return bp_types_over(system_state().debugger, address, trace_class_data, length) & record_mark_types;
}

void area_line(void*, const char* line) {
    area_print(0, line);
    area_refresh_windows();
}

// The simulated probe's Nexus message port for the filter installed: the
// CPU families the set-up knows a Nexus port of (MPC5xx and MPC8xx on the
// eight-pin port, MPC55xx on the message port), with the sample width,
// message clock and data trace (DTM) of the SYStem options. False: the
// probe records bus cycles (real hardware, another filter, another family).
bool simulated_message_port(const system_record& s, flow_filter_kind kind, uint32_t core, nexus_encoder_config& c) {
    if (!s.trace.hardware.simulator) return false;
    const uint8_t width = s.flow.settings.nexus_width;
    if (kind == ffk_type256) {
        c.port = width == fnw_mdo2 ? nep_eight_mdo2 : nep_eight_mdo8;
    } else if (kind == ffk_nexus && (core & fcb_mpc55xx)) {
        c.port = width == fnw_mdo2 || width == fnw_mdo4 ? nep_message_4bit : nep_message_12bit;
    } else {
        return false;
    }
    c.clocks_per_sample = s.flow.settings.mcko_factor;
    c.ptsm = s.flow.settings.ptsm;
    // The data trace (SYStem.Option DTM).
    c.data_trace = s.debugger.system.dtm;
    return true;
}

// The simulated probe's trace status port, when it is connected to it, for
// the default filter: the
// queue status of the MPC5xx and MPC8xx cores (their show cycles with
// CLOCKX2), the trace status of the PPC403, PPC405 and PPC440 cores. None: the
// probe records bus cycles (real hardware, another filter, another family).
uint8_t simulated_status_port(const system_record& s, flow_filter_kind kind, uint32_t core) {
    if (!s.trace.hardware.simulator || !s.trace.hardware.status_port || kind != ffk_default) return spk_none;
    if (core & (fcb_mpc5xx | fcb_mpc8xx)) return (core & fcb_clockx2) ? spk_show_cycles : spk_queue_status;
    if (core & fcb_ppc440) return spk_ppc440;
    if (core & fcb_ppc405) return spk_ppc405;
    if (core & fcb_ppc4xx) return spk_ppc403;
    return spk_none;
}

// A SYStem.Option the decoders read: the settings again; EXTVECTORS also
// builds the fingerprints of its vectors.
void option_set(debugger_state&, sys_option option) {
    system_record& s = system_state();
    flow_trace_setup_refresh(s);
    if (option == so_extvectors) flow_ext_vectors_build(s.flow);
}

// Whether the name of the symbol that starts at a program address, less
// one leading prefix character of the database, begins with the text (the
// decoders recognise the data-trace routines so).
bool symbol_starts_with(void*, uint32_t address, const char* prefix) {
    symdb_state& st = system_state().symbols;
    const symdb_symbol* s = find_symbol_starting_at(st, address, class_sp);
    if (!s || !s->name) return false;
    std::string_view name(s->name, s->name_length);
    if (st.settings.prefix && !name.empty() && name.front() == st.settings.prefix) name.remove_prefix(1);
    return name.starts_with(prefix);
}

// The running task's word the OS awareness names (task-definition file,
// ORTI, extension or TASK.CONFIG's arguments): the decoders mark the data
// writes to it as task switches.
int task_word(void*, uint32_t* address) { return task_current_cached(system_tasks(), address); }

void set_services(system_record& s) {
    flow_services v = flow_no_services();
    v.core = core_flags;
    v.features = features;
    v.read_code = read_code;
    v.report_error = report_error;
    v.symbol_starts_with = symbol_starts_with;
    v.marker_types = marker_types;
    v.markers_in_range = markers_in_range;
    v.trace_changed = trace_changed;
    v.area_print = area_line;
    v.ccomp_block = ccomp_block;
    v.ccomp_branch_target = ccomp_target;
    v.ccomp_from_trace = ccomp_trace_address;
    v.ccomp_address_shift = ccomp_shift;
    v.task_word = task_word;
    s.flow.services = v;
}

}  // namespace

void flow_install(system_record& s) {
    flow_reset(s);
    system_option_hooks_install({option_set});
}

void flow_reset(system_record& s) {
    flow_layer_init(s.flow);
    set_services(s);
    flow_set_parent(s.flow, fd_onchip, &s.trace.onchip.live);
    s.trace.onchip.cells[tc_flow] = s.flow.cells[fd_onchip];
    // The flow sections of recording files and EXPORT's expansion.
    recording_flow_install(recording_flow_over(s.flow));
    flow_trace_setup_refresh(s);
}

void flow_trace_setup_refresh(system_record& s) {
    const debugger_state& d = s.debugger;
    flow_trace_setup setup;
    setup.parent = &s.trace.analyzer.hw.source;
    setup.file_parent = &s.trace.analyzer.file.source;
    setup.core = family_flags(s);
    setup.nexus_port = s.trace.hardware.nexus_port;
    setup.system = &d.system;
    const flow_filter_kind kind = flow_trace_setup_apply(s.flow, setup);
    s.trace.analyzer.cells[tc_flow] = s.flow.cells[fd_trace];
    // ANALYZER2's flow source: the same recording through the same flow
    // filter, decoded into a store of its own (its flow start, cache and
    // errors are its own).
    flow_set_parent(s.flow, fd_trace_second, setup.parent);
    if (s.flow.descriptors[fd_trace_second].read_record != flow_filter_rows[kind].read)
        s.flow.descriptors[fd_trace_second].state_stamp = -1;
    flow_set_filter(s.flow, fd_trace_second, flow_filter_rows[kind].read);
    s.trace.analyzer.cells2[tc_flow] = s.trace.analyzer.cells2[tc_current] = s.flow.cells[fd_trace_second];
    nexus_encoder_config port;
    analyzer_set_message_port(s.trace.analyzer, simulated_message_port(s, kind, setup.core, port) ? &port : nullptr);
    analyzer_set_status_port(s.trace.analyzer, simulated_status_port(s, kind, setup.core));
}

}  // namespace ksx
