// The debugger's ON events: their names and the raisers. The scripts keep
// the handlers (ON <event> <action>); the debugger raises an event by its
// name through its core services.
#pragma once
#include <cstdint>
#include <string>

namespace ksx {

struct debugger_state;

enum debugger_event_code : int {
    dev_sysup,
    dev_sysdown,
    dev_powerup,
    dev_abreak,
    dev_pbreak,
    dev_trigger,
    dev_reset,
    dev_event_count,
};
inline constexpr const char* debugger_event_names[dev_event_count] = {"SYSUP",  "SYSDOWN", "POWERUP", "ABREAK",
                                                                      "PBREAK", "TRIGGER", "RESET"};

// The event name of a stop at an address: "PBREAKAT 0x1000".
std::string pbreakat_event_name(uint32_t pc);
// Runs the handlers of an event; answers whether one ran.
bool raise_on_event(debugger_state& d, debugger_event_code event);
// A run of the target ended: "PBREAKAT <pc>", and only when no handler ran
// for it, PBREAK.
void raise_stop_events(debugger_state& d);

}  // namespace ksx
