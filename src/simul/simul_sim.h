// The simulator's model services (sim_services.h) filled from a simulator
// instance: spaces 0, 1 and 2 are buses 0, 1 and 2; the run-state word is
// the instance's continue word, the fetch-mode word its pending cycle; the
// direct-access pages of bus 0 with the time words they charge; the code
// watch for the simulator's decoded instructions.
#pragma once

#include "sim/sim_services.h"
#include "simul/simul_instance.h"

namespace ksx {

sim_model_services simul_sim_services(simul_instance& s);

// The engine's memory callbacks straight on an instance's bus (for clients
// that run the engine without the back-end, such as benchmarks and tests):
// data reads and writes of the core, all known on success, known 0 when
// the bus fails. They use the installed model services.
void simul_sim_read(uint32_t address, int kind, uint32_t* value, uint32_t address_known, uint32_t* known);
void simul_sim_write(uint32_t address, int kind, uint32_t value, uint32_t address_known, uint32_t value_known);

}  // namespace ksx
