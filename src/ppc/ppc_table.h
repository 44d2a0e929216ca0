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

// Calls visit(s), in ascending order, for every slot s of a table
// (slot_count a power of two, indexed by the bits from shift up) that can
// hold a word of the encoding: the slots that agree with the match on the
// mask's bits, found without testing the others.
template <class Visit>
void ppc_for_each_slot(uint32_t match, uint32_t mask, uint32_t slot_count, int shift, Visit&& visit) {
    const uint32_t slot_mask = slot_count - 1;
    const uint32_t fixed_bits = (mask >> shift) & slot_mask;
    const uint32_t fixed = (match >> shift) & fixed_bits;
    const uint32_t open_bits = slot_mask & ~fixed_bits;
    uint32_t open = 0;
    do {
        visit(fixed | open);
        open = (open - open_bits) & open_bits;
    } while (open != 0);
}

// Puts a record into every slot of a table (slot_count a power of two,
// indexed by the bits from shift up) that its encoding can reach. A slot
// that already held another record than `empty` is reported as
// "record overlaps holder" and taken over.
template <class R, class Report>
void ppc_table_insert(const R** slots, uint32_t slot_count, int shift, const R& record, const R* empty,
                      Report&& report) {
    ppc_for_each_slot(record.match, record.mask, slot_count, shift, [&](uint32_t s) {
        if (slots[s] != empty && slots[s] != &record) report(std::string(record.name) + " overlaps " + slots[s]->name);
        slots[s] = &record;
    });
}

}  // namespace ksx
