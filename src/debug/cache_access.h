// Memory accesses that know the caches: the instruction-cache (IC:) and
// data-cache (DC:) classes, and with SYStem.Option ICREAD program reads,
// show memory as the core sees it, reading through the host images of the
// caches (the cached lines from the image, the rest from memory). The
// MPC8xx reaches memory through its core, so there the data cache is
// switched off around accesses that must see memory (NC:, or DCREAD off)
// and set to its default for those that must see the cache (DCREAD on);
// the PPC4xx switches data caching off with DCCR. Whatever was changed is
// put back before the target runs again.
#pragma once
#include <cstdint>

namespace ksx {

struct debugger_state;
struct address_value;

// What the accesses changed, and the values to put back.
struct cache_access_state {
    uint32_t changed = 0;       // cache_access_changed bits
    uint32_t saved_cache = 0;   // DCCR (PPC4xx) or DC_CST (MPC8xx)
    uint32_t saved_md_ctr = 0;  // MPC8xx
};
enum cache_access_changed : uint32_t {
    cac_data_off = 0x1,   // data caching switched off
    cac_second = 0x2,     // PPC4xx: DCCR all ones; MPC8xx: MD_CTR's cache-inhibit default cleared
};
cache_access_state& cache_access();
void cache_access_reset();

// While one exists, the hooks leave accesses alone: the reads of the cache
// arrays, which set the caches up for themselves and put them back.
struct cache_access_quiet {
    bool was;
    cache_access_quiet();
    ~cache_access_quiet();
    cache_access_quiet(const cache_access_quiet&) = delete;
    cache_access_quiet& operator=(const cache_access_quiet&) = delete;
};

// The memory layer's read hook for memory classes: 0 when the read goes
// to the target as it is (the cache state set for it), else the result
// with the bytes.
int cache_aware_read(debugger_state& d, const address_value& a, uint8_t* out, uint32_t length, int width);
// The write hook: the images become stale; the MPC8xx data cache is set as
// for a read. Always 0: the write goes to the target.
int cache_aware_write(debugger_state& d, const address_value& a, const uint8_t* data, uint32_t length, int width);
// Puts back what the accesses changed (before go); 1 or the failed result.
int cache_access_restore(debugger_state& d);

}  // namespace ksx
