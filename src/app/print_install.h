// Printing in the program: the print services of the core, the printer
// drivers that configuration lines "PRINTER=" name, and their spool
// targets on this host.
#pragma once

namespace ksx {

struct service_set;

void print_services_install(service_set& s);
void print_drivers_provide();

}  // namespace ksx
