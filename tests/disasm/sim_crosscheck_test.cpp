// The simulator's instruction lists against the disassembler's: every
// record the simulator executes (its stops for unimplemented opcodes left
// out) decodes, with random operand fields and in the generic style, as a
// defined word of the same name, and the simulator's branch, link and
// conditional flags agree with the decoder's flow flags.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "disasm/dis_decode.h"
#include "ppc/ppc_lists.h"
#include "sim/sim_dispatch.h"

namespace ksx::test {
namespace {

// Simulator records named after their opcode where the disassembler has a
// name.
const std::map<std::string, std::string> renamed = {
    {"icbt_4xx", "icbt"}, {"xo275", "mftb"}, {"xo462", "mtpmr"}, {"xo998", "icread"}, {"xo1010", "tlbli"}};

struct found {
    const ppc_insn_desc* record = nullptr;
    dis_config config;
};

// The disassembler's record of the same name whose encoding lies within the
// simulator's, and a feature set and code kind that decode it.
found find_decoder(const sim_insn_desc& s) {
    static constexpr uint32_t sets[] = {0, pf_booke_spe, pf_ppc4xx, pf_altivec, pf_ppc4xx | pf_ppc440};
    auto it = renamed.find(s.name);
    const std::string want = it == renamed.end() ? s.name : it->second;
    for (const ppc_family* fam : ppc_all_families())
        for (const ppc_insn_desc& r : fam->records) {
            if (want != r.name || (r.match & s.mask) != s.match) continue;
            for (uint32_t bits : sets) {
                const cpu_feature_flags fl{bits};
                if (!r.gate.open(fl) || !fam->gate.open(fl)) continue;
                found f;
                f.record = &r;
                f.config.features = fl;
                f.config.simplified = false;
                f.config.isa = fam->vle ? dis_isa::vle : dis_isa::ppc;
                return f;
            }
        }
    return {};
}

TEST(DisSimCrossCheck, SimulatorRecordsDecodeAsTheSameInstruction) {
    std::mt19937 rng(7);
    int checked = 0;
    for (const sim_insn_list& list : sim_classic_lists())
        for (const sim_insn_desc& s : list) {
            if (s.flags & sif_unimplemented) continue;
            const found f = find_decoder(s);
            if (!f.record) {
                ADD_FAILURE() << s.name << ": the disassembler has no record for " << std::hex << s.match;
                continue;
            }
            const ppc_insn_desc& r = *f.record;
            const uint32_t operands = ppc_used_bits(r) & ~r.mask & ~s.mask;
            for (int k = 0; k < 20; ++k) {
                const uint32_t w = r.match | (rng() & operands);
                const uint8_t bytes[4] = {uint8_t(w >> 24), uint8_t(w >> 16), uint8_t(w >> 8), uint8_t(w)};
                const dis_decoded d = dis_decode_word(f.config, bytes);
                ASSERT_FALSE(d.undefined) << s.name << " " << std::hex << w;
                EXPECT_EQ(d.record, &r) << s.name << " " << std::hex << w;
                const uint32_t transfer = d.flow & (pfl_direct | pfl_direct_cond | pfl_indirect | pfl_indirect_cond);
                const bool sim_transfer =
                    (s.flags & sif_branch) || ((s.flags & sif_exception) && (s.flags & sif_ends_block));
                EXPECT_EQ(transfer != 0, sim_transfer) << s.name;
                EXPECT_EQ((d.flow & (pfl_direct_cond | pfl_indirect_cond)) != 0 && (s.flags & sif_branch),
                          (s.flags & sif_conditional) != 0)
                    << s.name;
                if (s.flags & sif_link) {
                    EXPECT_EQ((d.flow & pfl_link) != 0, (w & 1) != 0) << s.name;
                } else if (!(s.flags & sif_exception)) {
                    EXPECT_EQ(d.flow & pfl_link, 0u) << s.name;
                }
                ++checked;
            }
        }
    EXPECT_GT(checked, 2000);
}

}  // namespace
}  // namespace ksx::test
