// The coverage map in the system: its column in the data and code windows
// and its symbol-tree windows, which live with the memory views' lists.
#pragma once

namespace ksx {

struct system_record;

void coverage_install(system_record& s);
// The module reset: the installed services stay.
void coverage_install_reset();

}  // namespace ksx
