// The debug cable's JTAG port as a probe would drive it, over a simulated
// scan chain: the probe's side of manual JTAG and of the JTAG player's port
// on the cable. It executes the pin operations of raw messages (request
// 110), answers the pin levels (request 112) and opens, closes and shifts
// the player's cycle bytes (request 119). A rising TCK edge clocks the chain with the TMS and TDI
// levels driven before it, TRST low resets the controllers, and while the
// output enable is high (disabled) the drivers do not reach the chain.
#pragma once
#include <cstdint>

#include "debug/jtag_pins.h"
#include "debug/link_request.h"
#include "devices/jtag_sim_chain.h"

namespace ksx {

struct jtag_sim_cable {
    uint8_t level[jtag_pin_count] = {};  // by pin number (pin code / 4)
    bool lock_held = false;              // the last message left the probe interface reserved
    int messages = 0;
};

// Power-on levels: TCK and TDI low, TMS, TRST and RESET high, outputs enabled.
void jtag_sim_cable_reset(jtag_sim_cable& cable);
// One pin operation: the reply byte (bit 0 the pin's level).
uint8_t jtag_sim_cable_op(jtag_sim_cable& cable, jtag_sim_chain& chain, uint8_t op);
// Whether the cable answers the request code.
bool jtag_sim_cable_serves(uint8_t code);
// Answers request 110, 112 or 119 in the record; the reply's length.
int jtag_sim_cable_request(jtag_sim_cable& cable, jtag_sim_chain& chain, link_request& r);
// Whether the record is a shift through one of the probe's other JTAG
// ports: request 66 with the trace module's selector, or 212 and 213 (any
// selector).
bool jtag_sim_module_port_serves(const link_request& r);
// Shifts its cycle bytes through the chain (with read-back each byte gets
// its TDO in bit 0); the reply's length.
int jtag_sim_module_port_request(jtag_sim_chain& chain, link_request& r);

}  // namespace ksx
