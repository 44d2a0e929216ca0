// The service records the program installs (core/services.h): every
// subsystem's entries, composed here and nowhere else. Concerns whose
// subsystem does not exist yet keep their defaults.
#pragma once
#include "core/services.h"

namespace ksx {

// The program's complete set.
const service_set& program_services();
// Installs the program's complete set (start-up).
void program_services_install();

}  // namespace ksx
