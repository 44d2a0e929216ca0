// The EPROM simulator's EXCEPTION group: the RESET and NMI lines its
// modules drive into the target. Polarities, pulse widths and the switches
// that tie the lines to the host's handshake lines and to the break
// function; single pulses; the dialog window and the STOre item. Of the
// group the window, RESET and the settings STOre writes (polarities,
// NMIBREAK) are active in this device: the other records belong to hardware
// that drives the lines itself.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/command_table.h"

namespace ksx {

struct qsl_state;

// The switches of the group (0 or 1 each).
struct qsl_exception_switches {
    uint8_t nmibreak = 0, resdtr = 0, resrts = 0, nmidtr = 0, nmirts = 0;
};

// The group record of the device's top table.
extern const command_record qsl_exception_group[];

// The defaults: both polarities "-", the switches off, both widths 10 ms.
void qsl_exception_defaults(qsl_state& s);
// EXCEPTION.RESET: the defaults, then the modules leave emulation.
void qsl_exception_reset(qsl_state& s);
// One pulse on the NMI line (also outside emulation) or, in emulation, on
// the RESET line.
void qsl_nmi_pulse(qsl_state& s);
void qsl_reset_pulse(qsl_state& s);

// The STOre item EXCEPTION.
std::vector<std::string> qsl_exception_store_lines(const qsl_state& s);

}  // namespace ksx
