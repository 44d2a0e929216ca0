// The instruction lists: no two records a word of one feature set could
// both match, every record found by the index from its own encoding, and the
// mnemonics of each family unique per feature set.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "ppc/ppc_lists.h"
#include "ppc/ppc_table.h"

namespace ksx::test {
namespace {

TEST(PpcTables, NoFeatureSetHasConflicts) {
    for (const ppc_family* f : ppc_all_families())
        for (const std::string& c : ppc_family_conflicts(*f)) ADD_FAILURE() << c;
}

// A feature set under which a record decodes (its family chosen, its gate open).
bool decodes_under(const ppc_family& f, const ppc_insn_desc& r, uint32_t bits) {
    const cpu_feature_flags fl{bits};
    if (!ppc_feature_set_possible(bits) || !r.gate.open(fl) || !f.gate.open(fl)) return false;
    return f.primary != 4 || ppc_classic_family(4, fl) == &f;
}

TEST(PpcTables, EveryRecordIsWhatItsEncodingFinds) {
    size_t records = 0;
    for (const ppc_family* f : ppc_all_families())
        for (const ppc_insn_desc& r : f->records) {
            ++records;
            bool some_set = false;
            for (uint32_t bits = 0; bits <= pf_all; ++bits) {
                if (!decodes_under(*f, r, bits)) continue;
                some_set = true;
                // The encoding with its operand bits clear and with them all set
                // (except what an exclusion rules out) finds this record.
                const uint32_t operands = ppc_used_bits(r) & ~r.mask;
                for (uint32_t w : {r.match, r.match | operands}) {
                    if (r.not_mask && (w & r.not_mask) == r.not_match) continue;
                    EXPECT_EQ(ppc_family_find(*f, w, cpu_feature_flags{bits}), &r) << f->name << " " << r.name;
                }
            }
            EXPECT_TRUE(some_set) << r.name << " decodes under no feature set";
        }
    EXPECT_GT(records, 700u);
}

TEST(PpcTables, NamesAreUniquePerFamilyAndFeatureSet) {
    for (const ppc_family* f : ppc_all_families())
        for (uint32_t bits = 0; bits <= pf_all; ++bits) {
            std::map<std::string, uint32_t> seen;
            for (const ppc_insn_desc& r : f->records) {
                if (!decodes_under(*f, r, bits)) continue;
                auto [it, fresh] = seen.emplace(r.name, r.match);
                // Names of two opcodes each: tlbld (946 and 978 without Book E
                // or 4xx), icbt (22 of Book E, 262 of the 4xx), mftb (275
                // without operands, 371 with the TBR).
                const std::string n = r.name;
                if (!fresh && n != "tlbld" && n != "icbt" && n != "mftb")
                    ADD_FAILURE() << f->name << ": " << r.name << " twice under " << bits;
            }
        }
}

TEST(PpcTables, TheOpcode4FamilyFollowsTheExtensionOrder) {
    EXPECT_EQ(ppc_classic_family(4, {0}), nullptr);
    EXPECT_EQ(ppc_classic_family(4, {pf_booke_spe}), &ppc_family_op4_spe());
    EXPECT_EQ(ppc_classic_family(4, {pf_altivec | pf_booke_spe}), &ppc_family_op4_altivec());
    EXPECT_EQ(ppc_classic_family(4, {pf_ppc4xx | pf_ppc405 | pf_altivec}), &ppc_family_op4_mac());
    EXPECT_EQ(ppc_classic_family(4, {pf_ppc4xx | pf_ppc440}), &ppc_family_op4_mac());
}

// The slot-table builder the simulator uses reports every record that takes
// over another's slot.
struct rec {
    uint32_t match, mask;
    const char* name;
};

TEST(PpcTables, SlotTableReportsOverlaps) {
    const rec a{31u << 26 | 266u << 1, 0xFC0003FEu, "add"};
    const rec b{31u << 26 | 778u << 1, 0xFC0007FEu, "shadow"};  // add's OE=1 slot
    const rec empty{0, 0, "illegal"};
    const rec* slots[1024];
    for (auto& s : slots) s = &empty;
    std::vector<std::string> reports;
    auto report = [&reports](std::string t) { reports.push_back(std::move(t)); };
    ppc_table_insert(slots, 1024, 1, a, &empty, report);
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(slots[266], &a);
    EXPECT_EQ(slots[778], &a);
    ppc_table_insert(slots, 1024, 1, b, &empty, report);
    EXPECT_EQ(reports, (std::vector<std::string>{"shadow overlaps add"}));
    EXPECT_EQ(slots[778], &b);
}

// The slot walk visits what the slot test accepts, each once, in ascending
// order: the primary-opcode table, the 10-bit extended tables with masks
// that leave bits open inside the field and at its ends, and masks and
// matches from a fixed pseudo-random sequence.
TEST(PpcTables, SlotWalkVisitsExactlyTheMatchingSlots) {
    struct walk_case {
        uint32_t match, mask, slot_count;
        int shift;
    };
    std::vector<walk_case> cases = {
        {14u << 26, 0xFC000000u, 64, 26},         {31u << 26 | 266u << 1, 0xFC0003FEu, 1024, 1},
        {31u << 26 | 266u << 1, 0xFC0007FEu, 1024, 1}, {19u << 26 | 16u << 1, 0xFC00007Eu, 1024, 1},
        {63u << 26 | 18u << 1, 0xFC00003Eu, 1024, 1},  {0, 0, 1024, 1},
        {0x7FFu, 0x7FFu, 1024, 1},
    };
    uint32_t x = 0x9E3779B9u;
    for (int i = 0; i < 64; ++i) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        const uint32_t mask = x;
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        cases.push_back({x & mask, mask, i % 2 ? 1024u : 16u, i % 2 ? 1 : 28});
    }
    for (const walk_case& c : cases) {
        std::vector<uint32_t> expected, visited;
        for (uint32_t s = 0; s < c.slot_count; ++s)
            if (ppc_slot_matches(c.match, c.mask, s, c.shift, c.slot_count - 1)) expected.push_back(s);
        ppc_for_each_slot(c.match, c.mask, c.slot_count, c.shift, [&](uint32_t s) { visited.push_back(s); });
        EXPECT_EQ(visited, expected) << std::hex << "match " << c.match << " mask " << c.mask;
    }
}

}  // namespace
}  // namespace ksx::test
