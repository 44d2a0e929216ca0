// The family list, the choice of the opcode-4 family and the conflict check.
#include "ppc/ppc_lists.h"

#include <iterator>

#include "ppc/ppc_table.h"

namespace ksx {

std::vector<const ppc_family*> ppc_all_families() {
    return {&ppc_family_primary(),     &ppc_family_op19(),     &ppc_family_op31(),    &ppc_family_op59(),
            &ppc_family_op63(),        &ppc_family_op4_mac(),  &ppc_family_op4_altivec(), &ppc_family_op4_spe(),
            &ppc_family_vle16(),       &ppc_family_vle32(),    &ppc_family_vle31()};
}

// Opcode 4 tries its extensions in order, so a feature set that passes the first test gets the
// multiply-accumulate list even if it also has AltiVec. Null comes back just for opcode 4; a
// primary without a case of its own gets the primary list, where ppc_family_find decides whether a
// record exists.
const ppc_family* ppc_classic_family(uint32_t primary, cpu_feature_flags features) {
    switch (primary) {
    case 4:
        if (features.has(pf_ppc405 | pf_ppc440)) return &ppc_family_op4_mac();
        if (features.has(pf_altivec)) return &ppc_family_op4_altivec();
        if (features.has(pf_booke_spe)) return &ppc_family_op4_spe();
        return nullptr;
    case 19: return &ppc_family_op19();
    case 31: return &ppc_family_op31();
    case 59: return &ppc_family_op59();
    case 63: return &ppc_family_op63();
    default: return &ppc_family_primary();
    }
}

namespace {

std::string feature_names(uint32_t bits) {
    // By bit of ppc_feature.
    static constexpr const char* names[] = {"altivec", "booke_spe", "ppc4xx", "ppc405", "ppc440", "classic_6xx",
                                            "spr_data_access"};
    // Ties the number of names to the feature bits: seven names give 0x7F. A new feature needs its
    // name at the index of its bit; a missing name fails here, a wrong order does not.
    static_assert((1u << std::size(names)) - 1 == pf_all);
    std::string out;
    for (size_t i = 0; i < std::size(names); ++i)
        if (bits & (1u << i)) out += (out.empty() ? "" : "+") + std::string(names[i]);
    return out.empty() ? "generic" : out;
}

}  // namespace

std::vector<std::string> ppc_family_conflicts(const ppc_family& f) {
    std::vector<std::string> out;
    const ppc_insn_list recs = f.records;
    for (size_t i = 0; i < recs.size(); ++i)
        for (size_t j = i + 1; j < recs.size(); ++j) {
            const ppc_insn_desc& a = recs[i];
            const ppc_insn_desc& b = recs[j];
            if (!ppc_encodings_overlap(a.match, a.mask, b.match, b.mask)) continue;
            // Goes from set 0 upwards and stops at the first possible set that opens the family
            // and both records, so a pair is reported once. Set 5, for example, prints as
            // altivec+ppc4xx.
            for (uint32_t bits = 0; bits <= pf_all; ++bits) {
                const cpu_feature_flags fl{bits};
                if (!ppc_feature_set_possible(bits) || !f.gate.open(fl)) continue;
                if (a.gate.open(fl) && b.gate.open(fl)) {
                    out.push_back(std::string(f.name) + ": " + a.name + " overlaps " + b.name + " under " +
                                  feature_names(bits));
                    break;
                }
            }
        }
    // Every record sits in the slots of its own encoding and no other.
    for (const ppc_insn_desc& r : recs) {
        // Decoding compares word & mask with match, so a match bit outside the mask would keep the
        // record from ever decoding.
        if ((r.match & ~r.mask) != 0) out.push_back(std::string(f.name) + ": " + r.name + " matches outside its mask");
        // The primary opcode is the top six bits, 0x7C000000 for 31. Records that leave some of
        // them free are not checked.
        if (f.primary < 64 && (r.mask & 0xFC000000u) == 0xFC000000u && (r.match >> 26) != f.primary)
            out.push_back(std::string(f.name) + ": " + r.name + " has another primary opcode");
    }
    return out;
}

}  // namespace ksx
