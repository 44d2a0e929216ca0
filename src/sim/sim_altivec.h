// The AltiVec vector unit: the opcode-4 interpreter of AltiVec cores (its
// VA forms, four operands, by bits 26-31; its VX forms, three operands, by
// bits 21-31), and the vector loads and stores of opcode 31.
//
// Vector register n is register words 162 + 4n .. 165 + 4n, word 0 the most
// significant; elements are numbered from the most significant end. VSCR is
// register word 291 (SAT 0x1, NJ 0x10000). Every instruction reads all its
// sources before it writes vD, so vD may be any of them. Saturating
// instructions set SAT and never clear it; only mtvscr writes VSCR whole.
// The recording compares (Rc, bit 21) put their summary into CR6 without
// touching the CR's known mask.
//
// Known masks are tracked per 32-bit word: an element-wise result word takes
// the AND of the same word of every source; the families that move data
// between words name their own rule beside their handlers.
#pragma once
#include <cstdint>

#include "sim/sim_insn.h"

namespace ksx {

inline constexpr uint32_t vscr_sat = 0x00000001u;
inline constexpr uint32_t vscr_nj = 0x00010000u;

// The register word of word w (0-3) of vector register n.
inline constexpr int vr_word(uint32_t n, int w) { return rw::vr0 + 4 * int(n) + w; }

// A vector register's value and known masks, words most significant first.
struct sim_vector {
    uint32_t w[4];
    uint32_t k[4];
};

sim_vector sim_vr(sim_core& core, uint32_t n);
void sim_set_vr(sim_core& core, uint32_t n, const sim_vector& v);
// Sets VSCR[SAT] (its known mask unchanged).
void sim_set_vscr_sat(sim_core& core);
// CR field 6 = nibble, the CR's known mask unchanged.
void sim_set_cr6(sim_core& core, uint32_t nibble);
// CR6 of a recording compare from its four result words: 8 when all are
// all ones, 2 when all are zero, else 0.
void sim_vector_record(sim_core& core, const uint32_t w[4]);

// The opcode-4 entry of AltiVec cores: 0 executed; 1 after sim_stop_illegal
// for an encoding the unit does not have (VA values 35 and 45, unlisted VX
// values), with nothing written.
int sim_altivec(sim_core& core, uint32_t insn);

// The VA and VX records (the recording compares as records of their own at
// opcode + 1024), for table walks and the reference comparison's coverage.
sim_insn_list sim_altivec_insns();

// The opcode-31 vector accesses and permute-control loads (lvx, lvxl,
// lvebx, lvehx, lvewx, stvx, stvxl, stvebx, stvehx, stvewx, lvsl, lvsr).
// The quadword forms ignore the low four bits of the address; the element
// forms move the element that the address selects and leave the other
// elements of vD as they were.
int sim_lvx(sim_core& core, uint32_t insn);
int sim_stvx(sim_core& core, uint32_t insn);
template <int Width>
int sim_lve(sim_core& core, uint32_t insn);
template <int Width>
int sim_stve(sim_core& core, uint32_t insn);
int sim_lvsl(sim_core& core, uint32_t insn);
int sim_lvsr(sim_core& core, uint32_t insn);
extern template int sim_lve<1>(sim_core&, uint32_t);
extern template int sim_lve<2>(sim_core&, uint32_t);
extern template int sim_lve<4>(sim_core&, uint32_t);
extern template int sim_stve<1>(sim_core&, uint32_t);
extern template int sim_stve<2>(sim_core&, uint32_t);
extern template int sim_stve<4>(sim_core&, uint32_t);

}  // namespace ksx
