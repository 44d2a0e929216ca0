// The step loop: fetch, decode (classic or VLE), dispatch, advance the PC,
// and the asynchronous exceptions. Two entries: `sim_run`, the free-running
// loop of the debugger back-end, fetching through the models' bus; and
// `sim_step_instruction`, the single step of trace replay and of the VM
// group, which is given the instruction bytes and checks the traced flow
// against the simulated one.
//
// The loop tests one word per instruction besides its count: the models' run
// state. Everything that must end a run early (an unimplemented instruction,
// a bus error, a timer, an input-line change, a stop request) leaves that
// word other than running.
#pragma once
#include <cstdint>

#include "sim/sim_context.h"
#include "sim/sim_insn.h"

namespace ksx {

struct sim_core;

// CPU input lines (bits of the models' input-line byte).
inline constexpr uint8_t sim_line_reset = 0x01;
inline constexpr uint8_t sim_line_interrupt = 0x02;
inline constexpr uint8_t sim_line_system_reset = 0x04;

// Branch outcomes (sim_branch_override, sim_branch_outcome).
inline constexpr int sim_branch_taken = 4;
inline constexpr int sim_branch_not_taken = 2;

// Runs up to count instructions (at least one) in the installed context.
int sim_run(sim_core& core, int count);
inline int sim_run(int count) { return sim_run(sim_selected_core(), count); }
// Executes the one instruction whose bytes are given, at the given address:
// 0 done, 1 stop (not executed), -1 stop because r1 became fully known while
// stop_on_sp_known is set (PC not advanced). Without bytes it only enters
// the exception state at the address. length is not used.
int sim_step_instruction(sim_core& core, sim_address at, const uint8_t* opcode, int length);
inline int sim_step_instruction(sim_address at, const uint8_t* opcode, int length) {
    return sim_step_instruction(sim_selected_core(), at, opcode, length);
}
// Makes target the PC before an instruction, checking it against the
// simulated flow; nothing without opcode bytes.
void sim_set_flow_target(sim_core& core, sim_address target, const uint8_t* opcode);
inline void sim_set_flow_target(sim_address target, const uint8_t* opcode) {
    sim_set_flow_target(sim_selected_core(), target, opcode);
}
// The exception state change of a traced jump to an exception vector.
void sim_enter_vector(sim_core& core, uint32_t target);
inline void sim_enter_vector(uint32_t target) { sim_enter_vector(sim_selected_core(), target); }
// The exception entry of a core family (sim_cpu_flag bits), for the tables.
sim_vector_fn sim_vector_entry_for(uint32_t cpu_flags);
// Sets the PC to the vector of an exception by core family (the entry of
// the core's tables); returns 0.
int sim_take_exception(sim_core& core, uint32_t offset, int ivor);
inline int sim_take_exception(uint32_t offset, int ivor) {
    return sim_take_exception(sim_selected_core(), offset, ivor);
}
// 4 the branch will be taken, 2 not, 0 cannot tell or no conditional
// branch; an override with bit 1 or 2 set is returned unchanged. The bytes
// are decoded as the working context's mode says (vle_mode): in VLE code
// se_bc, e_bc and e_bcl are predicted from CR and CTR, se_blr, se_bctr and
// their link forms are taken.
int sim_branch_outcome(sim_core& core, uint32_t ignored, const uint8_t* opcode, uint32_t ignored2, int override_value);
inline int sim_branch_outcome(uint32_t ignored, const uint8_t* opcode, uint32_t ignored2, int override_value) {
    return sim_branch_outcome(sim_selected_core(), ignored, opcode, ignored2, override_value);
}
// Stops the models' run; stop_cause = 0x20000000 on a core without its
// family's debug unit.
void sim_stop_illegal(sim_core& core);
inline void sim_stop_illegal() { sim_stop_illegal(sim_selected_core()); }
// Stops the models' run and moves the PC back by 4.
void sim_stop(sim_core& core);
inline void sim_stop() { sim_stop(sim_selected_core()); }
// SRR0 = the return address with its mask, SRR1 = MSR, and the MSR of an
// exception handler (LE taken from ILE); shared by sc and the asynchronous
// exceptions.
void sim_save_exception_state(sim_core& core, uint32_t return_address, uint32_t return_known);
// The running core is in problem state (MSR[PR] set while a debugger
// request runs it): its supervisor instructions raise the program exception.
bool sim_problem_state(const sim_core& core);
// The program exception of a supervisor instruction in problem state: SRR0
// = the instruction, SRR1 = MSR (with the privileged-instruction bit on the
// classic cores), ESR = PPR on the Book E and PPC4xx cores, then the vector
// at offset 0x700 (IVOR6); the instruction is not executed. Returns 0.
int sim_privileged_exception(sim_core& core);
// One classic instruction of the PPC440 while its TLB translates, at the
// effective address pc: fetched from the real address its entry maps, or
// the instruction TLB error or storage interrupt; a data access the TLB
// refuses leaves the registers as they were and takes the data TLB error
// or storage interrupt. The handler's nonzero result, else 0 with the PC
// advanced or at the interrupt's vector.
int sim_run_translated_440(sim_core& core, uint32_t pc);
// The data TLB error or data storage interrupt of the PPC440's access
// the TLB refused (core.cache.tlb.data_fault), for the instruction at the
// PC, whose registers are as they were before it: SRR0 that address,
// DEAR the access's, ESR[ST] for a store; the fault is cleared.
void sim_tlb440_take_data_fault(sim_core& core);
// The simulator's reset: clears the working context, PC and DEC and PVR as
// a core comes out of reset, no interrupt vector.
void sim_reset(sim_core& core);
inline void sim_reset() { sim_reset(sim_selected_core()); }

// The decoding of an instruction at the start of the given bytes in the
// target byte order, classic or VLE: the word (a 16-bit VLE instruction in
// its upper half) and its length.
struct sim_decoded {
    uint32_t word;
    int length;
};
sim_decoded sim_decode_bytes(const uint8_t* opcode, bool vle, bool little_endian);
// A VLE halfword starts a 32-bit instruction.
inline constexpr bool sim_vle_is_32bit(uint16_t first) { return (first & 0x9000) == 0x1000; }

}  // namespace ksx
