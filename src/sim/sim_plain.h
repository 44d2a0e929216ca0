// Handlers of the plain run: the back-end's free-running loop over decoded
// pages, where no trace is replayed (no recorded addresses or store data,
// no branch override) and the debugger serves every register's value.
//
// They give the registers, memory, stops and simulated time of the list
// handlers and skip what only replay needs: the known-value masks (the
// plain run never reads them; they are left as they were), the replay
// address checks, the traced store data and the stack-frame reports. CR0,
// CA and the compare fields are computed inline, and aligned accesses to
// plain pages go to the page directly. A form they do not specialise (an
// OE or 64-bit compare form, say) runs the list handler.
//
// The tables hold a plain handler beside the list handler of an
// instruction only where the core runs the record's own handler (not the
// one of a core without the instruction or of the other instruction set).
#pragma once
#include <cstdint>

#include "sim/sim_insn.h"

namespace ksx {

struct sim_core;

// The plain handler of the list record named `name`, or null when the
// record has none.
sim_exec_fn sim_plain_handler_of(const char* name);

// True when a run of this core may use the plain handlers: it serves the
// debugger, no replay input is set and no branch-taken debug event wants
// to see its branches.
bool sim_plain_run(const sim_core& core);

}  // namespace ksx
