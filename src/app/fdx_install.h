// The FDX channels and the LOGGER in the system: their target services.
#pragma once

namespace ksx {

struct system_record;

void fdx_install(system_record& s);
// The module's state back to its start.
void fdx_install_reset();
// The LOGGER's flow source over the LOGGER (after every flow reset).
void logger_flow_attach(system_record& s);

}  // namespace ksx
