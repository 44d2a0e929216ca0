// The instance record, its neighbours' defaults and the shared helpers of
// the services.
#include "simul/simul_instance.h"

#include <new>
#include <type_traits>

#include "core/message.h"
#include "simul/simul_bus.h"
#include "simul/simul_models.h"
#include "simul/simul_run.h"
#include "simul/simul_services.h"
#include "simul/simul_shared_area.h"
#include "simul/simul_time.h"

namespace ksx {

namespace {

// These defaults answer with empty lists, zeros and false, so an instance with no system behind it
// can call them without a null check.
std::vector<simul_map_block> no_memory_map(void*) { return {}; }
std::vector<simul_address_range> no_channels(void*) { return {}; }
std::vector<simul_data_breakpoint> no_breakpoints(void*) { return {}; }
bool no_data_break(void*, uint32_t, uint32_t, int, int) { return false; }
void no_start(void*) {}
uint32_t no_update_period(void*) { return 0; }
uint32_t no_trace_records(void*) { return 0; }
bool no_trace_recording(void*) { return false; }
int no_trace_mode(void*) { return 0; }
bool no_realtime(void*) { return false; }
void no_delay(void*, uint64_t) {}
bool no_user_break(void*) { return false; }
void no_progress(void*, const char*) {}
// No terminal window has any id.
int no_terminal_get(void*, int) { return -1; }
int no_terminal_put(void*, int, int) { return -1; }
int no_terminal_state(void*, int) { return SIMUL_TERMINAL_NONE; }

}  // namespace

simul_neighbours simul_no_neighbours() {
    // The values are positional and must follow the member order of `simul_neighbours`; several
    // members share a signature, so a swap would still compile. Of the function pointers only
    // `bus_cycle` is null, so it needs a test before a call.
    return {nullptr,          no_memory_map,    no_channels,        no_breakpoints,     no_data_break,
            no_start,         no_update_period, no_trace_records,   no_trace_recording, no_trace_mode,
            no_trace_records, no_trace_recording, no_trace_mode,    no_realtime,        no_delay,
            no_user_break,    no_progress,      nullptr,            no_terminal_get,    no_terminal_put,
            no_terminal_state};
}

simul_instance::simul_instance() : neighbours(simul_no_neighbours()) {
    // `simul_of` casts a record pointer back to its host to find this owner, which works only
    // while `record` is the host's first member.
    processor.owner = this;
    simul_services_fill(processor.record);
    // Zero bytes are empty entries (null pointers, no waits).
    static_assert(std::is_trivial_v<sim_fast_page>);
    bus.fast.reset(static_cast<sim_fast_page*>(std::calloc(simul_page_count, sizeof(sim_fast_page))));
    if (!bus.fast) throw std::bad_alloc();
    // One bit per page: 65,536 pages take 1,024 words.
    bus.code_watch.assign(simul_page_count / 64, 0);
    bus.plain_pages.assign(simul_page_count, sim_plain_ask);
    simul_clocks_default(*this);
    simul_build_callback_map(*this);
}

simul_instance::~simul_instance() {
    // Must come before the unload, which would otherwise rebuild maps.
    closing = true;
    simul_unload_all(*this);
    simul_bus_free_all(*this);
    simul_shared_detach(*this);
}

// Returns normally after requesting the stop, so the caller has to abandon its own work, as
// `simul_budget_take` does by returning false.
void simul_fail(simul_instance& s, const std::string& text) {
    const std::string shown = "!!" + text;
    msg_show_warning(shown.c_str());
    simul_stop(s);
}

bool simul_budget_take(simul_instance& s) {
    if (s.budget <= 1) {
        // The budget rests at 1, so further calls keep failing until it is raised. From 10000,
        // 9999 calls succeed and the next one fails.
        s.budget = 1;
        simul_fail(s, "too many callbacks, possible callback recursion");
        return false;
    }
    --s.budget;
    return true;
}

void simul_record_header(const simul_instance& s, simul_callback_record& r, uint32_t type) {
    r.type = type;
    r.reserved = 0;
    // A time of 0x100000002 ps is stored as low 2, high 1.
    r.time_low = uint32_t(s.time.now);
    r.time_high = uint32_t(s.time.now >> 32);
}

}  // namespace ksx
