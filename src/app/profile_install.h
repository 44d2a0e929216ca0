// The PROfile windows in the system: Data.PROfile and PERF.PROfile reach
// the trace views' window through their units' slots, and the window reads
// PERF through its services.
#pragma once

namespace ksx {

struct system_record;

void profile_install(system_record& s);
// The module reset: the installed services stay.
void profile_install_reset();

}  // namespace ksx
