/*
 * Turns debugger events into script events by name: an event code picks its name from a table,
 * while a stop first builds one from the program counter.
 */
#include "debug/debugger_events.h"

#include "base/numfmt.h"
#include "debug/debugger_state.h"

namespace ksx {

std::string pbreakat_event_name(uint32_t pc) {
    char hex[16];
    const int n = format_hex_0x(hex, pc);
    return "PBREAKAT " + std::string(hex, size_t(n));
}

bool raise_on_event(debugger_state& d, debugger_event_code event) {
    return d.services.script_event_handled(d, debugger_event_names[event]);
}

void raise_stop_events(debugger_state& d) {
    const std::string at = pbreakat_event_name(d.registers.words[regw::pc]);
    if (!d.services.script_event_handled(d, at.c_str())) raise_on_event(d, dev_pbreak);
}

}  // namespace ksx
