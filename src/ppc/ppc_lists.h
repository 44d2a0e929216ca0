// The instruction lists, one per family, and the lookup index each family
// carries. An index slot is a value of the family's extended-opcode bits;
// it lists the records whose encoding can match a word with that value, in
// list order. The indexes are computed at compile time from the lists.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ppc/ppc_insn.h"

namespace ksx {

struct ppc_family {
    const char* name;
    ppc_gate gate;           // feature gate of the whole family
    uint32_t primary;        // the primary opcode all records share (64: several)
    bool vle;                // a family of VLE code
    ppc_insn_list records;
    uint8_t shift;           // the slot is (word >> shift) & slot_mask
    uint32_t slot_mask;
    const uint16_t* start;   // slot s holds candidates[start[s] .. start[s + 1])
    const uint16_t* candidates;
};

// The record that decodes a word within a family, or null. The family's own
// gate is not tested here.
inline const ppc_insn_desc* ppc_family_find(const ppc_family& f, uint32_t word, cpu_feature_flags features) {
    const uint32_t s = (word >> f.shift) & f.slot_mask;
    for (uint32_t i = f.start[s]; i < f.start[s + 1]; ++i) {
        const ppc_insn_desc& r = f.records[f.candidates[i]];
        if ((word & r.mask) == r.match && r.gate.open(features) &&
            !(r.not_mask && (word & r.not_mask) == r.not_match))
            return &r;
    }
    return nullptr;
}

// The families. Classic code: the primary-opcode list, tables 19, 31, 59
// and 63, and opcode 4 per extension; VLE code: the 16-bit list, the 32-bit
// list and VLE's own opcode-31 table.
const ppc_family& ppc_family_primary();
const ppc_family& ppc_family_op19();
const ppc_family& ppc_family_op31();
const ppc_family& ppc_family_op59();
const ppc_family& ppc_family_op63();
const ppc_family& ppc_family_op4_mac();
const ppc_family& ppc_family_op4_altivec();
const ppc_family& ppc_family_op4_spe();
const ppc_family& ppc_family_vle16();
const ppc_family& ppc_family_vle32();
const ppc_family& ppc_family_vle31();

// Every family, for table walks and the conflict check.
std::vector<const ppc_family*> ppc_all_families();

// The family that decodes a classic word of a primary opcode under a
// feature set (opcode 4: multiply-accumulate, else AltiVec, else SPE), or
// null when the primary has no family.
const ppc_family* ppc_classic_family(uint32_t primary, cpu_feature_flags features);

// Pairs of records of one family that a word of the same feature set could
// both match ("a overlaps b under FLAGS"). Empty for a sound description.
std::vector<std::string> ppc_family_conflicts(const ppc_family& f);

// --- compile-time index building -------------------------------------------------

// Calls fn(slot) for every slot of the index that a record's encoding can
// reach: its fixed bits within the slot bits, with every combination of the
// slot bits its mask leaves free.
template <class Fn>
constexpr void ppc_for_each_slot(const ppc_insn_desc& r, int shift, uint32_t slot_mask, Fn&& fn) {
    const uint32_t fixed = (r.match >> shift) & (r.mask >> shift) & slot_mask;
    const uint32_t free = slot_mask & ~(r.mask >> shift);
    uint32_t sub = 0;
    do {
        fn(fixed | sub);
        sub = (sub - free) & free;  // next subset of the free bits
    } while (sub != 0);
}

constexpr size_t ppc_index_size(ppc_insn_list records, int shift, uint32_t slot_mask) {
    size_t n = 0;
    for (const ppc_insn_desc& r : records) ppc_for_each_slot(r, shift, slot_mask, [&n](uint32_t) { ++n; });
    return n;
}

template <size_t Slots, size_t N>
struct ppc_index {
    std::array<uint16_t, Slots + 1> start{};
    std::array<uint16_t, (N ? N : 1)> candidates{};
};

// Candidates of a slot stay in list order.
template <size_t Slots, size_t N>
constexpr ppc_index<Slots, N> ppc_build_index(ppc_insn_list records, int shift) {
    ppc_index<Slots, N> ix{};
    constexpr uint32_t slot_mask = uint32_t(Slots - 1);
    std::array<uint16_t, Slots + 1> fill{};
    for (const ppc_insn_desc& r : records)
        ppc_for_each_slot(r, shift, slot_mask, [&ix](uint32_t s) { ++ix.start[s + 1]; });
    for (size_t s = 0; s < Slots; ++s) ix.start[s + 1] = uint16_t(ix.start[s + 1] + ix.start[s]);
    for (size_t s = 0; s <= Slots; ++s) fill[s] = ix.start[s];
    for (size_t i = 0; i < records.size(); ++i)
        ppc_for_each_slot(records[i], shift, slot_mask, [&](uint32_t s) { ix.candidates[fill[s]++] = uint16_t(i); });
    return ix;
}

}  // namespace ksx
