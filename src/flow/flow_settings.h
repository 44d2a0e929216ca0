// Settings of the debugger and the trace hardware that the flow decoders
// choose by: the show-cycle mode the core was set to before go, the
// exception-vector ranges, the Nexus port's sample width and options. The
// composition root copies them in when they change; the defaults describe
// a core with every fetch shown and no vector ranges.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

namespace ksx {

struct vector_fingerprint_set;

struct flow_address_range {
    uint32_t start = 0, end = 0;  // inclusive
};

// Sample width of a Nexus port (SYStem.Option NEXUS).
enum flow_nexus_width : uint8_t { fnw_mdo2, fnw_mdo4, fnw_mdo8, fnw_mdo12 };

// SYStem.Option DISMODE.
enum flow_dismode : uint8_t { fdm_auto, fdm_access, fdm_fle, fdm_vle };

struct flow_watchpoint {
    uint32_t address = 0xFFFFFFFFu;  // -1 not set
    uint32_t access_class = 0;
    bool stop = false;
};

struct flow_settings {
    // The instruction-fetch show-cycle mode written before go: 0 every
    // fetch, 1 every change of flow, 2 indirect changes only, 3 none.
    uint8_t show_cycle_mode = 0;
    // SYStem.Option VECTORS (at most 64 ranges).
    std::vector<flow_address_range> vectors;
    // SYStem.Option EXTVECTORS (at most 16 ranges) and the fingerprints of
    // the code paths from their vectors (built when the option is set).
    std::vector<flow_address_range> ext_vectors;
    std::shared_ptr<const vector_fingerprint_set> fingerprints;
    // The Nexus port.
    uint8_t nexus_width = fnw_mdo8;
    bool ptsm = false;              // SYStem.Option PTSM
    bool core_variant = false;      // the core variant whose data sizes and counts differ
    bool gap_estimation = true;     // overflow gaps are estimated
    bool data_placement = false;    // data messages placed on instructions even without pending ones
    bool flow_diagnostics = false;  // fix-up reports go to message area 0
    uint16_t overflow_length = 0;   // the configured overflow length
    uint8_t mcko_factor = 2;        // message clock factor (8, 4, 2, 1)
    bool htm = false;               // branch-history messaging
    bool icnt_includes_branch = false;
    uint8_t dismode = fdm_auto;
    bool trace_mode_cancel = false; // the trace-hardware mode byte that enables cancel records (440)
    uint32_t target_msr = 0;        // the register file's MSR (440 sync without MSR bits)
    uint32_t target_pc = 0xFFFFFFFFu;  // the target's current program counter, -1 unknown
    flow_watchpoint watchpoints[4];
};

// Whether an address lies in one of the ranges.
inline bool flow_in_ranges(const std::vector<flow_address_range>& ranges, uint32_t a) {
    for (const flow_address_range& r : ranges)
        if (a >= r.start && a <= r.end) return true;
    return false;
}

}  // namespace ksx
