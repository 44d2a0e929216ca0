// VLE instructions: the 16-bit (se_) and 32-bit (e_) forms of VLE code
// other than primary opcode 31, whose VLE table is the opcode-31 list's.
//
// The records are found by the dispatch tables through two candidate
// indexes: 16-bit instructions by the first eight bits of their halfword,
// 32-bit ones by their primary opcode. An entry with several records
// walks its candidates (decoded pages hold the leaf handler, so the walk is
// paid once per decoded instruction); a word no record matches is not
// executed and stops the run as illegal, as an empty table entry does.
#pragma once
#include <cstdint>

#include "sim/sim_insn.h"

namespace ksx {

// The record of a VLE instruction of the given length (a 16-bit one in the
// word's upper half), primary opcode 31 excepted; null when none matches.
const sim_insn_desc* sim_vle_lookup(uint32_t insn, int length);

// The handlers of the dispatch tables' VLE entries: a walk of the 16-bit
// candidates of the halfword's first byte, a walk of the 32-bit candidates
// of the primary opcode, and the skip of primary opcodes 4 and 5 (AltiVec
// and SPE words in VLE code do nothing).
int sim_vle_group16(sim_core& core, uint32_t insn);
int sim_vle_group32(sim_core& core, uint32_t insn);
int sim_vle_skip(sim_core& core, uint32_t insn);

// The dispatch table entry of a 16-bit top nibble or a 32-bit primary
// opcode: the one record's handler, the group walk, or null (no record).
sim_exec_fn sim_vle_entry16(uint32_t nibble);
sim_exec_fn sim_vle_entry32(uint32_t primary);

// The classic word that does exactly what a VLE instruction (a 16-bit one
// in the word's upper half) does with the same registers, for the forms
// that have one: the same operation, operands, results, CR and XER effects
// and, for branches, the same target from the same address. False for the
// forms without such a twin (those that read r0 where the classic form reads
// zero, the 16-bit links, immediates or displacements the classic field
// cannot hold, recording forms the classic set lacks, the invalid update
// forms). A compiler of VLE code takes the classic emitters through it.
bool sim_vle_classic_twin(uint32_t insn, int length, uint32_t& classic);

// The forms that read r0 as a register where their classic twin's RA field
// of zero reads zero (se_addi and se_subi on r0, the SD4 loads and stores
// through r0, e_add16i, e_addi and e_add2is with RA r0): the classic word
// with that field zero, which a compiler takes with r0 as its base or
// addend instead. False for every other word.
bool sim_vle_r0_twin(uint32_t insn, int length, uint32_t& classic);

// The VLE instruction list (16-bit and 32-bit records), for table walks.
sim_insn_list sim_vle_insns();

}  // namespace ksx
