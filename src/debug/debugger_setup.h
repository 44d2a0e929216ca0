// The debugger's working preferences of the SETUP group that the debugger
// core keeps: for now the time-out factor of the external back-ends that
// talk over slow lines (the GDB remote client and the serial monitor).
//
// `debugger_setup_commands` holds their records; the SETUP table of the
// debugger's top table includes it.
#pragma once
#include <cstdint>

#include "core/command_table.h"

namespace ksx {

inline constexpr uint32_t setup_timeout_factor_max = 15;

struct debugger_setup {
    // Multiplies the reply time-outs of the GDB client and the serial
    // monitor (1 to 15).
    uint32_t timeout_factor = 1;
};

// SETUP.TIMEOUT [<factor>]
void setup_timeout_command(const cmd_call& call);

extern const command_record debugger_setup_commands[];

}  // namespace ksx
