/*
 * Joins the PROfile window to the Data, PERF and event counter units through function slots. The
 * three openers differ in the source kind they give profile_open; the system comes from a
 * file-level pointer, since their slot arguments carry none. In the other direction the window
 * gets the perf_state as a void pointer, with adapters that cast it back, and two functions that
 * read the counter.
 */
#include "app/profile_install.h"

#include "app/perf_install.h"
#include "app/system_record.h"
#include "devices/counter/counter.h"
#include "perf/perf_commands.h"
#include "traceview/profile/profile_window.h"

namespace ksx {
namespace {

system_record* g_profile_install_system = nullptr;

void open_data_profile(data_state&) {
    if (g_profile_install_system) profile_open(pfs_data, &g_profile_install_system->trace, &g_profile_install_system->debugger);
}

void open_perf_profile(void*) {
    if (g_profile_install_system) profile_open(pfs_perf, &g_profile_install_system->trace, &g_profile_install_system->debugger);
}

// The cast is unchecked, here and in the two adapters below: p has to point to a perf_state, as
// sv.perf does.
int perf_poll(void* p) { return perf_profile_poll(*static_cast<perf_state*>(p)); }
int perf_matches(void* p, const uint32_t* addresses, int n) {
    return perf_profile_covers(*static_cast<perf_state*>(p), addresses, n);
}
int perf_values(void* p, const uint32_t* addresses, int n, uint64_t* values, uint64_t* stamp) {
    return perf_profile_values(*static_cast<perf_state*>(p), addresses, n, values, stamp);
}

// The probe's event counter as the PROfile window reads it: the count
// while it counts events free-running (0 otherwise) and the time stamp of
// the reading.
bool event_counter_present() { return counter_present_now(cc_debugger); }
// The stamp is written in either case: while the counter is not free-running no sample is taken,
// so value and stamp are both 0.
uint64_t event_counter_read(int64_t* stamp) {
    uint32_t at = 0;
    const int64_t v = counter_is_free_running(cc_debugger) ? counter_sample(cc_debugger, &at) : 0;
    *stamp = int64_t(at);
    return uint64_t(v);
}
void open_count_profile(const cmd_call&) {
    if (g_profile_install_system) profile_open(pfs_count, &g_profile_install_system->trace, &g_profile_install_system->debugger);
}

}  // namespace

void profile_install(system_record& s) {
    // Kept by address, so the record must outlive the installed slots.
    g_profile_install_system = &s;
    s.data.open_profile = open_data_profile;
    perf_state& p = system_perf();
    p.services.open_profile = open_perf_profile;
    profile_services& sv = profile_sources();
    sv.perf = &p;
    sv.perf_poll = perf_poll;
    sv.perf_matches = perf_matches;
    sv.perf_values = perf_values;
    sv.counter_present = event_counter_present;
    sv.counter_read = event_counter_read;
    counters().event_profile = open_count_profile;
}

void profile_install_reset() {}

}  // namespace ksx
