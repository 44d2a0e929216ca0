// TERM in the system: the debugger services the terminals are given.
#pragma once

namespace ksx {

struct system_record;

void term_install(system_record& s);

}  // namespace ksx
