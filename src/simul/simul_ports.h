// The port image: core pins (ports -1 to -8, bits 0-7: bit 0 reset, bit 1
// external interrupt request, bit 2 system reset request) and model ports
// (port p is bit p + 8). A field of several bits reads with its lowest bit
// at its start bit. The image grows on demand; fields end below bit 65,536.
#pragma once
#include <cstdint>

#include "simul/simul_instance.h"

namespace ksx {

// 1 with the field (bits beyond the image read 0), or -1 for a port below
// -8, a width above max_width or a field past the image's limit.
int simul_get_port(const simul_instance& s, int port, uint32_t width, uint32_t max_width, uint64_t* value);
// Writes a field (value masked to the width): 1, or -1 as above or when the
// image cannot grow ("SIMUL_SetPort out of memory"). A core pin ends the
// current slice so that the step loop looks at the pins (continue word 2).
int simul_set_port(simul_instance& s, int port, uint32_t width, uint32_t max_width, uint64_t value);
// SIMUL_SetPort on behalf of the system (the interrupt command, the
// simulator's own pins).
int simul_set_port_simple(simul_instance& s, int port, uint32_t width, uint32_t value);

// The core-pin byte, and its clearing by the reset callbacks' run.
uint8_t simul_core_pins(const simul_instance& s);
void simul_core_pins_clear(simul_instance& s);
// Frees the image (a reset).
void simul_ports_free(simul_instance& s);

}  // namespace ksx
