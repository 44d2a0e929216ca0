// What the code list windows and the system's disassembler need of their
// neighbours: the symbol store's operand names, target memory and the
// register file, and the CPU selection's instruction sets.
#pragma once

namespace ksx {

struct system_record;
struct debugger_state;
struct simulator_setup;

// Installs the disassembler's symbol and target services.
void lists_install(system_record& s);
// A CPU selection: the disassembler takes its feature flags, byte order and
// VLE support.
void lists_configure_cpu(debugger_state& d, const simulator_setup& setup);

}  // namespace ksx
