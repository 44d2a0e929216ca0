// libFuzzer target of the e200 debug unit's image set as the simulated core
// takes it from the on-chip debug request (the probe emulator's peer sends
// it over the link): any length and bytes; the unit takes it or refuses it,
// and the DMA Nexus client's queries answer for any words it took.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "sim/sim_core.h"
#include "sim/sim_debug.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ksx::sim_core& core = ksx::sim_selected_core();
    ksx::sim_debug_configure(core, ksx::sdf_e200, false);
    const int taken = ksx::sim_debug_images(core, data, uint32_t(size > 0xFFFF ? 0xFFFF : size));
    if (taken != 0 && taken != 1) std::abort();
    // A short image leaves the DMA client without windows.
    if (size < 152 && ksx::sim_debug_dma_traced(core, 0x21000, true)) std::abort();
    const uint32_t hits = ksx::sim_debug_dma_watchpoints(core, 0x10000, 4, ksx::sim_watch_fetch);
    // Counted watchpoints are among those hit.
    if (ksx::sim_debug_dma_count_events(core, hits) & ~uint32_t(ksx::sdc_dma1 | ksx::sdc_dma2)) std::abort();
    if (!hits && ksx::sim_debug_dma_count_events(core, hits)) std::abort();
    ksx::sim_debug_dma_traced(core, 0xFFFFFFFFu, false);
    return 0;
}
