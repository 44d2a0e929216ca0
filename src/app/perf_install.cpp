#include "app/perf_install.h"

#include <algorithm>

#include "app/system_record.h"
#include "debug/backend_select.h"
#include "debug/debugger_state.h"
#include "debug/link_request.h"
#include "debug/link_requests.h"
#include "perf/perf_table.h"
#include "simul/simul_instance.h"
#include "osaware/task_model.h"
#include "simcmd/sim_commands.h"
#include "simul/simul_api.h"
#include "app/trace_install.h"
#include "traceview/eval/trace_queries.h"
#include "trace/analyzer/anahw_messages.h"
#include "trace/trace_methods.h"
#include "trigger/busana_frontend.h"

namespace ksx {

namespace {

debugger_state& debugger(void* c) { return static_cast<system_record*>(c)->debugger; }
// The simulator with its stand-in for the in-circuit emulator's range
// counter unit counts like the emulator.
uint32_t backend_flags(void* c) {
    const system_record& s = *static_cast<system_record*>(c);
    uint32_t flags = s.debugger.backend.flags;
    if ((flags & bf_simulator) && s.simulator.bus.counters.present) flags |= pbf_counters;
    return flags;
}
bool runtime_pc_sampling(void* c) { return debugger(c).backend.runtime_sampling; }
bool nonstop_mode(void* c) { return debugger(c).system.cpu_access == cpu_access_nonstop; }

// On the simulator the trace back end is its bus trace (the ONCHIP
// recording): every fetch of the core passes it while it records.
bool on_simulator(void* c) { return sim_is_backend(static_cast<system_record*>(c)->sim); }
bool trace_hw_present(void* c) { return on_simulator(c); }
bool bus_snoop_probe(void* c) { return on_simulator(c); }

// The newest fetch among the latest records of the bus trace (a snoop of
// the bus), or an executed instruction at the end of the current trace
// method's recording.
bool trace_program_counter(void* c, int executed, int keep, uint32_t* pc) {
    if (executed) {
        trace_address at;
        if (!trace_recent_code_address(system_trace(), &at, keep != 0)) return false;
        *pc = at.offset;
        return true;
    }
    if (!on_simulator(c)) return false;
    const simul_bus_trace& t = static_cast<system_record*>(c)->simulator.bus.trace;
    const uint64_t size = t.ring.size();
    if (size == 0 || t.written == 0) return false;
    const uint64_t held = std::min<uint64_t>(t.written, size);
    const uint64_t back = std::min<uint64_t>(held, 8);
    for (uint64_t k = 0; k < back; ++k) {
        const simul_bus_trace_record& r = t.ring[size_t((t.next + size - 1 - k) % size)];
        if (((r.cycle >> 16) & 0xFF) == SIMUL_CYCLE_FETCH) {
            *pc = r.address;
            return true;
        }
    }
    return false;
}

bool trace_data_value(void*, uint32_t address, uint32_t size, uint64_t* value) {
    return trace_last_data_at(system_trace(), address, size, value) != 0;
}

void trace_release(void*) { trace_block_release(); }

task_state& tasks(void* c) { return static_cast<system_record*>(c)->tasks; }

int task_magics(void* c, uint32_t* out, int max) {
    if (max < task_list_max) return -1;
    return task_list_checked(tasks(c), out);
}

std::string task_name(void* c, uint32_t magic) { return task_name_of_id(tasks(c), magic); }

int task_current(void* c, uint32_t* address, uint32_t* access_class) {
    task_state& t = tasks(c);
    const int size = task_current_cached(t, address);
    *access_class = task_default_class(t);
    return size;
}

bool level_names(void*, std::string* out, int count) {
    const busana_published& b = busana_frontend().published;
    if (!b.valid) return false;
    bool any = false;
    for (int n = 0; n < count; ++n) {
        out[n] = n < vexa_max_levels ? b.level_names[n] : std::string();
        any = any || !out[n].empty();
    }
    return any;
}

// The in-circuit emulator's statistic counters (request 86): the
// analyser's counter table, the level in its extra counter.
struct emulator_level_record {
    bool valid = false;
    uint32_t level = 0;
} g_emulator_level;

bool read_statistic_counters(void* c) {
    g_emulator_level.valid = false;
    debugger_state& d = debugger(c);
    constexpr bool wide_form = true;
    link_request& r = link_request_new(d, link_code_statistic_counters);
    if (link_request_send(d, r, request_length(16, uint32_t(link_field::data + 44)), 16) != link_result_done)
        return false;
    const anahw_counter_table t = anahw_statistic_counters_of(link_data(r), wide_form);
    system_trace().analyzer.upload.counters = t;
    g_emulator_level = {true, t.extra};
    return true;
}

// The simulated analyser's trigger unit steps through its levels while it
// records; the emulator's counter unit reports it with its counters.
int trace_current_level(void* c) {
    if (backend_flags(c) & pbf_counters)
        return g_emulator_level.valid && g_emulator_level.level != 0xFFFFFFFFu ? int(g_emulator_level.level) : -1;
    analyzer_method& m = system_trace().analyzer;
    if (m.sim.trigger.kind == atk_none || !anahw_sim_recording(m.sim)) return -1;
    return int(m.sim.trigger.level);
}

}  // namespace

perf_state& system_perf() {
    static perf_state p;
    return p;
}

void perf_install(system_record& s) {
    perf_state& p = system_perf();
    p.services.context = &s;
    p.services.backend_flags = backend_flags;
    p.services.runtime_pc_sampling = runtime_pc_sampling;
    p.services.nonstop_mode = nonstop_mode;
    p.services.trace_hw_present = trace_hw_present;
    p.services.bus_snoop_probe = bus_snoop_probe;
    p.services.trace_program_counter = trace_program_counter;
    p.services.trace_data_value = trace_data_value;
    p.services.trace_release = trace_release;
    p.services.level_names = level_names;
    p.services.trace_current_level = trace_current_level;
    p.services.read_statistic_counters = read_statistic_counters;
    p.services.task_list = task_magics;
    p.services.task_name = task_name;
    p.services.task_current = task_current;
    p.symbols = &s.symbols;
    p.debugger = &s.debugger;
}

void perf_install_reset() {
    perf_state_reset(system_perf());
    g_emulator_level = {};
}

}  // namespace ksx
