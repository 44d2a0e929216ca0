// The 48 services models call, in slot order in the processor record: the
// checks (registration only inside the initialisation, memory and port
// access only outside it, timed accesses and stalls only while running),
// the registries, blocks, files and terminals. Every failure is reported
// through simul_fail (a warning, and the simulation stops) and the service
// answers null or -1.
#pragma once
#include <cstdint>

#include "simul/simul_instance.h"

namespace ksx {

// Fills the service slots of a processor record.
void simul_services_fill(simul_processor_record& record);

// The file layer's open flags for SIMUL_OpenFile's flags, and whether the
// file starts at its end.
uint32_t simul_file_open_flags(uint32_t flags);
bool simul_file_appends(uint32_t flags);

// Drops what a model owns: registrations of every kind, timers, files
// (closed) and blocks.
void simul_drop_model_records(simul_instance& s, const simul_model* model);

}  // namespace ksx
