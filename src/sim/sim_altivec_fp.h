// The floating-point instructions of the vector unit: four IEEE singles per
// register.
//
// Results are computed exactly in integer arithmetic and rounded once to
// single precision, round to nearest even, without the host's floating
// point: the multiply-adds are fused, conversions round once, a result
// beyond the single range is an infinity. VSCR[NJ] = 1 reads a denormal
// operand as a zero of its sign and writes a result below the normal range
// as a zero of its sign; with NJ = 0 denormals are kept. NaN operands give
// the first NaN of vA, vB, vC quietened (sign and payload kept); an invalid
// operation on numbers gives the default NaN 0x7FC00000. The estimates are
// the exact functions rounded once (exp2 and log2 through the system's
// software float, exact where the result is exact).
//
// Known masks: the AND of the sources word by word (one source for the
// estimates, round-to-integral and conversions).
#pragma once
#include <cstdint>

#include "sim/sim_insn.h"

namespace ksx {

inline constexpr uint32_t altivec_default_nan = 0x7FC00000u;

// Element operations on single-precision bits (nj: VSCR[NJ]); exported for
// the unit tests.
uint32_t altivec_add(uint32_t a, uint32_t b, bool nj);
uint32_t altivec_sub(uint32_t a, uint32_t b, bool nj);
uint32_t altivec_madd(uint32_t a, uint32_t b, uint32_t c, bool nj);   // a x c + b
uint32_t altivec_nmsub(uint32_t a, uint32_t b, uint32_t c, bool nj);  // -(a x c - b)
// Round to integral: mode 0 nearest even, 1 toward zero, 2 up, 3 down.
uint32_t altivec_round(uint32_t b, int mode, bool nj);

// The handlers (VX forms unless named VA).
int sim_vaddfp(sim_core& core, uint32_t insn);
int sim_vsubfp(sim_core& core, uint32_t insn);
int sim_vmaddfp(sim_core& core, uint32_t insn);   // VA 46
int sim_vnmsubfp(sim_core& core, uint32_t insn);  // VA 47
int sim_vmaxfp(sim_core& core, uint32_t insn);
int sim_vminfp(sim_core& core, uint32_t insn);
template <bool Record>
int sim_vcmpeqfp(sim_core& core, uint32_t insn);
template <bool Record>
int sim_vcmpgefp(sim_core& core, uint32_t insn);
template <bool Record>
int sim_vcmpgtfp(sim_core& core, uint32_t insn);
template <bool Record>
int sim_vcmpbfp(sim_core& core, uint32_t insn);
int sim_vrefp(sim_core& core, uint32_t insn);
int sim_vrsqrtefp(sim_core& core, uint32_t insn);
int sim_vexptefp(sim_core& core, uint32_t insn);
int sim_vlogefp(sim_core& core, uint32_t insn);
template <int Mode>
int sim_vrfi(sim_core& core, uint32_t insn);
int sim_vcfux(sim_core& core, uint32_t insn);
int sim_vcfsx(sim_core& core, uint32_t insn);
int sim_vctuxs(sim_core& core, uint32_t insn);
int sim_vctsxs(sim_core& core, uint32_t insn);

extern template int sim_vcmpeqfp<false>(sim_core&, uint32_t);
extern template int sim_vcmpeqfp<true>(sim_core&, uint32_t);
extern template int sim_vcmpgefp<false>(sim_core&, uint32_t);
extern template int sim_vcmpgefp<true>(sim_core&, uint32_t);
extern template int sim_vcmpgtfp<false>(sim_core&, uint32_t);
extern template int sim_vcmpgtfp<true>(sim_core&, uint32_t);
extern template int sim_vcmpbfp<false>(sim_core&, uint32_t);
extern template int sim_vcmpbfp<true>(sim_core&, uint32_t);
extern template int sim_vrfi<0>(sim_core&, uint32_t);
extern template int sim_vrfi<1>(sim_core&, uint32_t);
extern template int sim_vrfi<2>(sim_core&, uint32_t);
extern template int sim_vrfi<3>(sim_core&, uint32_t);

}  // namespace ksx
