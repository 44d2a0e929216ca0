// The FDX channels and the LOGGER in the system: their target services.
#pragma once

namespace ksx {

struct system_record;

void fdx_install(system_record& s);
// The LOGGER's flow source over the LOGGER (after every flow reset).
void logger_flow_attach(system_record& s);

}  // namespace ksx
