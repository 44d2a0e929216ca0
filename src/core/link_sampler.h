// Link statistics: the counters the probe link reports, and the
// once-a-second sampler that feeds the link's statistics views (the
// interface-configuration and profile windows).
//
// A view registers one sample record per counter it shows. While at least
// one record exists, every driver request (and every debugger request slot)
// runs the sampler first: it refreshes the counters from the link and, for
// each record whose time has come, stores the change since the last sample
// in a ring of the last 1,024 changes. Samples stay on a one-second grid even
// when the sampler runs late.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ksx {

// Counter kinds (`link_counter`).
enum link_counter_kind : int {
    lc_stat0 = 0,        // 0-5: the statistics counters of the last reply
    lc_stat1 = 1,        //      (kind 1 plus a count the link layer keeps)
    lc_stat5 = 5,
    lc_stat6_kib = 6,    // statistics counter 6 / 1,024
    lc_link_10k = 7,     // a further link counter / 10,000
    lc_link_a = 8,
    lc_link_b = 9,
    lc_link_count = 10,
    lc_kinds = 11,
};

// What the link layer fills on a refresh.
struct link_stats {
    uint32_t stat[7] = {};       // counters 0-6 of the statistics reply
    uint32_t stat1_local = 0;    // added to counter 1
    uint32_t further = 0;        // kind 7 (before the division)
    uint32_t further_a = 0, further_b = 0;  // kinds 8, 9
    uint32_t count = 0;          // kind 10
};

// The link layer's side: asks the probe for its statistics. Returns 0 when
// the request failed (the counters stay). The default leaves every counter
// at 0 until a link installs its own.
struct link_stats_services {
    int (*refresh)(link_stats& stats);
};
int link_stats_no_refresh(link_stats& stats);
inline constexpr link_stats_services link_stats_services_none = {
    .refresh = link_stats_no_refresh,
};

constexpr size_t link_sample_ring = 1024;
constexpr uint32_t link_sample_period_ms = 1000;

// One shown counter.
struct link_sample_record {
    int kind = 0;
    uint32_t next_ms = 0;     // time of the next sample; 0 before the first
    uint32_t last = 0;        // counter value at the last sample
    int32_t excess = 0;       // the change minus the change scaled to one second
    uint32_t ring[link_sample_ring] = {};
    size_t ring_pos = 0;
    uint64_t total = 0;       // running total of the changes
    bool changed = false;     // for the view; it clears it
};

struct link_sampler {
    link_stats stats;
    link_stats_services services = link_stats_services_none;
    // The registered records (owned by their views).
    std::vector<link_sample_record*> records;
    // Milliseconds of the tick counter; injectable for tests.
    uint32_t (*now_ms)() = nullptr;
    // Set while a run refreshes: the refresh is a driver request itself.
    bool running = false;
};
void link_sampler_reset(link_sampler& s);

// The current value of a counter kind; 0 for kinds outside the table.
uint32_t link_counter(const link_stats& stats, int kind);

void link_sampler_add(link_sampler& s, link_sample_record& r);
void link_sampler_remove(link_sampler& s, link_sample_record& r);
bool link_sampler_active(const link_sampler& s);

// Refreshes the counters and samples every record whose time has come.
void linkprof_sample(link_sampler& s);

}  // namespace ksx
