// The bus analyzer's trigger front end in the system: the breakpoint
// commit's recompilation and comparator routing.
#pragma once

namespace ksx {

struct system_record;

void trigger_install(system_record& s);

}  // namespace ksx
