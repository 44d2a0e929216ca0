// PERF in the system: its state, the neighbours' services it is given,
// and the reset of the module list.
#pragma once
#include "perf/perf_table.h"

namespace ksx {

struct system_record;

perf_state& system_perf();
void perf_install(system_record& s);
// Back to the start (services and neighbours kept).
void perf_install_reset();

}  // namespace ksx
