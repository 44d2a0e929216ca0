// The instructions of primary opcode 31, for classic code and (through the
// VLE 32-bit table) for VLE code: integer arithmetic with its OE/Rc forms,
// logic and shifts, compares, isel, the trap, moves to and from CR, XER,
// MSR, the special-purpose and device-control registers and the time base,
// the indexed and string loads and stores, cache and TLB maintenance,
// synchronisation, and the X-form instructions that exist only in VLE.
//
// Known masks follow the integer rules (a result from unknown inputs is
// unknown); the indexed loads and stores check and repair their address
// registers against traced addresses as the D-form ones do (one known
// register repairs the other). Cache, TLB and branch-buffer maintenance is
// told to the CTS cache model through the replay hooks, outside the
// back-end only and only while the model is active.
#pragma once
#include <cstdint>

#include "sim/sim_insn.h"

namespace ksx {

// Executes one opcode-31 instruction: 0 executed, 1 not executed, 3 invalid
// form. An XO the family does not have stops the run as illegal.
int sim_opcode31(sim_core& core, uint32_t insn);

// The opcode-31 instruction list.
sim_insn_list sim_opcode31_insns();

// How mfspr (write: mtspr) of `spr` treats it on this core in the
// back-end, for the block compiler: a plain move of a register word (the
// word's number, `whole` when a read's known mask is all or nothing), a
// read of the time base (`time_base`, the word TBL or TBU), or -1 for
// anything else (a register with effects, the models' SPR space, a unit's
// register).
int sim_spr_plain_word(sim_core& core, uint32_t spr, bool write, bool& whole, bool& time_base);

}  // namespace ksx
