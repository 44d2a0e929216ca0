// The port image: core pins (ports -1 to -8, bits 0-7: bit 0 reset, bit 1
// external interrupt request, bit 2 system reset request) and model ports
// (port p is bit p + 8). A field of several bits reads with its lowest bit
// at its start bit. The image grows on demand; fields end below bit 65,536.
#pragma once
#include <cstdint>
#include <vector>

#include "simul/simul_instance.h"

namespace ksx {

// 1 with the field (bits beyond the image read 0), or -1 for a port below
// -8, a width above max_width or a field past the image's limit.
int simul_get_port(const simul_instance& s, int port, uint32_t width, uint32_t max_width, uint64_t* value);
// Writes a field (value masked to the width): 1, or -1 as above or when the
// image cannot grow ("SIMUL_SetPort out of memory"). A core pin ends the
// current slice so that the step loop looks at the pins (continue word 2).
// When the field changed, the port history gets a record and the
// port-change callbacks whose ranges changed run in registration order,
// each with its own range's new and old values; a negative result ends
// the run and is returned.
int simul_set_port(simul_instance& s, int port, uint32_t width, uint32_t max_width, uint64_t value);
// SIMUL_SetPort on behalf of the system (the interrupt command, the
// simulator's own pins).
int simul_set_port_simple(simul_instance& s, int port, uint32_t width, uint32_t value);

// Several single-bit ports: consecutive bits are written in fields of up to
// 64 bits, anything else one bit at a time. The first negative result, or 1.
int simul_set_port_bits(simul_instance& s, const int* ports, const uint8_t* values, int count);

// SIMUL_RegisterPortChangeCallback while a model initialises (the service
// checks that): the registration, or null after reporting a width or
// offset out of range.
simul_registration* simul_register_port_change(simul_instance& s, simul_callback cb, simul_user user, int port,
                                               uint32_t width, bool wide);
// Rebuilds the callback lists of every field from the registrations (after
// every load and unload). "Port Callbacks overflow" leaves the remaining
// registrations out when the lists cannot grow.
void simul_build_port_callback_map(simul_instance& s);
// The registrations a write of the field (start bit, width) calls, in
// order (empty for a field no registration overlaps).
std::vector<const simul_registration*> simul_port_callbacks_of(const simul_instance& s, uint32_t start,
                                                               uint32_t width);
// The port history buffer in the size the trace sets (a full reset).
void simul_port_history_alloc(simul_instance& s);

// The first bit of a port's field: port -n is bit n-1, port p >= 0 bit p+8.
inline uint32_t simul_port_bit(int port) { return port < 0 ? uint32_t(-port - 1) : uint32_t(port) + 8; }

// The core-pin byte, and its clearing by the reset callbacks' run.
uint8_t simul_core_pins(const simul_instance& s);
void simul_core_pins_clear(simul_instance& s);
// Frees the image (a reset).
void simul_ports_free(simul_instance& s);

}  // namespace ksx
