// libFuzzer target of the breakpoint memory's difference entries as the
// simulated in-circuit emulator takes them from the link: whole 20-byte
// entries applied in turn to the runs it holds. The runs must stay sorted,
// without overlaps, and hold no run without bits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "sim/sim_debug.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<ksx::sim_bp_memory_run> runs;
    const uint32_t count = uint32_t(size / ksx::sim_bp_memory_entry_size);
    ksx::sim_bp_memory_runs_apply(runs, data, count);
    for (size_t i = 0; i < runs.size(); ++i) {
        if (runs[i].first > runs[i].last || runs[i].bits == 0) std::abort();
        if (i && runs[i - 1].last >= runs[i].first) std::abort();
    }
    return 0;
}
