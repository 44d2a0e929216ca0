// The Java map in the system: its state in the system record, the
// register names and symbol attributes its commands read, and the
// disassembler's byte-code question.
#pragma once
#include "osaware/java/java_commands.h"

namespace ksx {

struct system_record;

java_commands_state& system_java();
void java_install(system_record& s);
// Back to the state of a new process: Java debugging off, one unmarked
// range over the whole space.
void java_reset(system_record& s);
// The disassembler's question: does the address hold byte code?
bool java_bytecode_at(uint32_t offset, uint32_t access_class);

}  // namespace ksx
