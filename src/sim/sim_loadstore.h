// The classic D-form loads and stores (primary opcodes 32-55), the replay
// address check that repairs base registers from traced addresses, the
// alignment exception, and the access helpers the indexed, VLE and SPE
// forms share.
//
// In trace replay the trace often shows a load's or store's data address:
// the handlers check the simulated effective address against it, report a
// difference, and take the traced address as the truth, which makes an
// unknown base register (typically the stack pointer) known. A store of an
// unknown word can take its value from the traced store data. Outside the
// debugger back-end, stwu and lwz on r1 tell replay about stack frames.
#pragma once
#include <cstdint>

#include "sim/sim_insn.h"

namespace ksx {

// Replay messages.
inline constexpr const char* sim_msg_load_address = "unexpected load address";
inline constexpr const char* sim_msg_store_address = "unexpected store address";

// The base-register check of a D-form access with base register reg (not
// r0) and displacement d against the recorded address (0 = none, nothing
// happens): a fully known base that disagrees is reported with the recorded
// and the simulated address; then the base becomes recorded - d, fully
// known, and sp_correction the change.
void sim_replay_check(sim_core& core, int reg, uint32_t displacement, uint32_t recorded, const char* message);

// An effective address and its known mask.
struct sim_effective_address {
    uint32_t ea;
    uint32_t known;
};

// A data access of width 1, 2 or 4 at ea: through the misaligned split
// when a halfword is at an odd address or a word off a word boundary, else
// one callback call.
void sim_load_value(sim_core& core, uint32_t ea, uint32_t ea_known, int width, uint32_t* value, uint32_t* known);
void sim_store_value(sim_core& core, uint32_t ea, uint32_t ea_known, int width, uint32_t value, uint32_t value_known);

// The bytes dcbz zeroes: the core's data cache line, or 32 where the core
// names none (or no power of two of at least a word).
uint32_t sim_dcbz_block_bytes(const sim_core& core);

// The alignment exception at the current instruction (back-end mode of the
// reservation and VLE multiple forms, and the PPC440's dcbz on storage
// that is cache-inhibited or write-through): SRR0/SRR1, MSR, ESR, DEAR, vector
// 0x600 / IVOR 5, the PC left so that the loop's increment lands on the
// vector. Returns 0.
int sim_alignment_exception(sim_core& core, uint32_t ea, uint32_t ea_known);

// The data-transfer conversions of lfs and stfs between an IEEE single and
// the double an FPR holds. Widening is exact (signalling NaNs stay
// signalling). Narrowing takes the bits the processors take: sign, the
// exponent's top bit and 30 further bits for exponents above the single
// range's bottom, the denormalised fraction below it, a signed zero for
// values too small even for that.
uint64_t sim_single_to_double_bits(uint32_t single_bits);
uint32_t sim_double_to_single_bits(uint64_t double_bits);

// The transfers of FPR n at ea, shared by the D and X forms: a single is
// widened on load and narrowed on store; a double is two words, known as
// a whole when loaded.
void sim_load_fp_single(sim_core& core, uint32_t n, sim_effective_address ea);
void sim_load_fp_double(sim_core& core, uint32_t n, sim_effective_address ea);
void sim_store_fp_single(sim_core& core, uint32_t n, sim_effective_address ea);
void sim_store_fp_double(sim_core& core, uint32_t n, sim_effective_address ea);

// The load and store instruction list.
sim_insn_list sim_loadstore_insns();

}  // namespace ksx
