// Building slot tables from match/mask records, for any record type with
// `match`, `mask` and `name` members: the simulator's dispatch tables and
// the checks of the instruction lists use the same rules.
#pragma once
#include <cstdint>
#include <string>

namespace ksx {

// Two encodings overlap when some word matches both.
constexpr bool ppc_encodings_overlap(uint32_t a_match, uint32_t a_mask, uint32_t b_match, uint32_t b_mask) {
    return ((a_match ^ b_match) & a_mask & b_mask) == 0;
}

// Whether slot s of a table indexed by (word >> shift) & slot_mask can hold
// a word of the encoding.
constexpr bool ppc_slot_matches(uint32_t match, uint32_t mask, uint32_t s, int shift, uint32_t slot_mask) {
    return (((s << shift) ^ match) & mask & (slot_mask << shift)) == 0;
}

// Puts a record into every slot of a table (slot_count a power of two,
// indexed by the bits from shift up) that its encoding can reach. A slot
// that already held another record than `empty` is reported as
// "record overlaps holder" and taken over.
template <class R, class Report>
void ppc_table_insert(const R** slots, uint32_t slot_count, int shift, const R& record, const R* empty,
                      Report&& report) {
    const uint32_t slot_mask = slot_count - 1;
    for (uint32_t s = 0; s < slot_count; ++s) {
        if (!ppc_slot_matches(record.match, record.mask, s, shift, slot_mask)) continue;
        if (slots[s] != empty && slots[s] != &record) report(std::string(record.name) + " overlaps " + slots[s]->name);
        slots[s] = &record;
    }
}

}  // namespace ksx
