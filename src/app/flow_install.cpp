// The flow layer's services: code memory through the debugger, the
// disassembler's features, the trace-changed mark.
#include "app/flow_install.h"

#include "app/system_record.h"
#include "debug/emu_errors.h"
#include "debug/target_memory.h"
#include "flow/recording_flow.h"

namespace ksx {

namespace {

// The core-family flags the decoders choose by: none of the families with
// a flow decoder are among the simulated cores.
uint32_t core_flags(void*) {
    const target_state& t = system_state().debugger.target;
    uint32_t flags = 0;
    if (t.run_state != run_stopped) flags |= fcb_target_running;
    if (t.system_state < system_state_access_from) flags |= fcb_system_down;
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

void report_error(void*) { emu_show_error_message(system_state().debugger, nullptr); }

void trace_changed(void*) { ++system_state().trace.changes; }

void set_services(system_record& s) {
    flow_services v = flow_no_services();
    v.core = core_flags;
    v.features = features;
    v.read_code = read_code;
    v.report_error = report_error;
    v.trace_changed = trace_changed;
    s.flow.services = v;
}

}  // namespace

void flow_install(system_record& s) { flow_reset(s); }

void flow_reset(system_record& s) {
    flow_layer_init(s.flow);
    set_services(s);
    flow_set_parent(s.flow, fd_onchip, &s.trace.onchip.live);
    s.trace.onchip.cells[tc_flow] = s.flow.cells[fd_onchip];
    // The flow sections of recording files and EXPORT's expansion.
    recording_flow_install(recording_flow_over(s.flow));
}

}  // namespace ksx
