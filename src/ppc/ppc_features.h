// The CPU feature flags that decide which instructions exist on the chosen
// processor. The CPU selection owns the flags; the decoders and the
// simulator's table builder work on a copy.
#pragma once
#include <cstdint>

namespace ksx {

enum ppc_feature : uint32_t {
    pf_altivec = 1u << 0,          // MPC74xx: AltiVec (opcode 4, vector loads and stores)
    pf_booke_spe = 1u << 1,        // e500 and e200: SPE, embedded float, Book E forms and names
    pf_ppc4xx = 1u << 2,           // 403, 405, 440 families, IOP480, STB: 4xx forms of opcode 31
    pf_ppc405 = 1u << 3,           // 405 family (only with ppc4xx): multiply-accumulate
    pf_ppc440 = 1u << 4,           // 440 family (only with ppc4xx): multiply-accumulate, dlmzb, mbar/msync
    pf_classic_6xx = 1u << 5,      // 603e, 7xx, 74xx, 82xx, 5200: the classic SPR names
    pf_spr_data_access = 1u << 6,  // moves of certain SPRs count as data accesses
};

inline constexpr uint32_t pf_all = 0x7F;

struct cpu_feature_flags {
    uint32_t bits = 0;
    constexpr bool has(uint32_t f) const { return (bits & f) != 0; }
};

// Which feature flags an instruction needs: at least one of any_of (none
// needed when 0) and none of none_of.
struct ppc_gate {
    uint8_t any_of = 0;
    uint8_t none_of = 0;
    constexpr bool open(cpu_feature_flags f) const {
        return (any_of == 0 || (f.bits & any_of) != 0) && (f.bits & none_of) == 0;
    }
};

// The feature sets a processor can have: ppc405 and ppc440 come only with
// ppc4xx. Used by the conflict checks, which go through every one.
inline constexpr bool ppc_feature_set_possible(uint32_t bits) {
    if ((bits & (pf_ppc405 | pf_ppc440)) && !(bits & pf_ppc4xx)) return false;
    return (bits & ~pf_all) == 0;
}

}  // namespace ksx
