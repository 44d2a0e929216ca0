// Walks every instruction list and the dispatch tables built from them:
// no two records overlap, names are unique, every record is what its own
// encoding looks up, the property flags agree with each other, and the
// classic table has the shape the step loop relies on.
#include <map>
#include <memory>
#include <set>

#include "sim/sim_altivec.h"
#include "sim/sim_spe.h"
#include "sim_fixture.h"

namespace ksx::test {
namespace {

class SimTables : public SimTest {};

std::vector<const sim_insn_desc*> all_records() {
    std::vector<const sim_insn_desc*> out;
    for (const sim_insn_list& list : sim_classic_lists())
        for (const sim_insn_desc& d : list) out.push_back(&d);
    return out;
}

TEST_F(SimTables, RecordsAreSoundAndDistinct) {
    std::vector<std::string> problems;
    const auto records = all_records();
    std::set<std::string> names;
    for (const sim_insn_desc* d : records) {
        if (!names.insert(d->name).second) problems.push_back(std::string("duplicate name ") + d->name);
        if ((d->match & ~d->mask) != 0) problems.push_back(std::string(d->name) + ": match bits outside the mask");
        if ((d->mask & 0xFC000000u) != 0xFC000000u) problems.push_back(std::string(d->name) + ": no primary opcode");
        if (!d->exec) problems.push_back(std::string(d->name) + ": no handler");
        const uint16_t f = d->flags;
        if ((f & sif_conditional) && !(f & sif_branch)) problems.push_back(std::string(d->name) + ": conditional, no branch");
        if ((f & (sif_target_lr | sif_target_ctr)) && !(f & sif_indirect))
            problems.push_back(std::string(d->name) + ": register target, not indirect");
        if ((f & sif_branch) && !(f & sif_ends_block)) problems.push_back(std::string(d->name) + ": branch not ending a block");
        if ((f & sif_target_lr) && (f & sif_target_ctr)) problems.push_back(std::string(d->name) + ": two targets");
    }
    for (size_t i = 0; i < records.size(); ++i)
        for (size_t j = i + 1; j < records.size(); ++j) {
            const sim_insn_desc& a = *records[i];
            const sim_insn_desc& b = *records[j];
            if (((a.match ^ b.match) & a.mask & b.mask) == 0)
                problems.push_back(std::string(a.name) + " overlaps " + b.name);
        }
    EXPECT_TRUE(sim_tables().conflicts.empty());
    for (const auto& p : problems) ADD_FAILURE() << p;
}

TEST_F(SimTables, EveryRecordIsWhatItsEncodingLooksUp) {
    for (const sim_insn_desc* d : all_records()) {
        EXPECT_EQ(sim_insn_lookup(d->match), d) << d->name;
        // Operand bits outside the mask (the OE bit of XO forms, the
        // A-form register fields of the FP families, isel's CR bit) do not
        // change the record.
        for (uint32_t operands : {0x5A5A5A5Au, 0xA5A5A5A5u, 0xFFFFFFFFu})
            EXPECT_EQ(sim_insn_lookup(d->match | (~d->mask & operands)), d) << d->name;
    }
}

TEST_F(SimTables, ClassicTableShape) {
    const sim_dispatch_tables& t = sim_tables();
    // Entries the step loop treats as empty (no instruction of any family).
    for (uint32_t op : {0u, 1u, 5u, 6u, 9u, 22u, 56u, 57u, 60u, 61u})
        EXPECT_EQ(t.classic_desc[op], nullptr) << op;
    // The unimplemented-opcode handler.
    for (uint32_t op : {2u, 3u, 30u, 58u, 62u}) {
        ASSERT_NE(t.classic_desc[op], nullptr) << op;
        EXPECT_TRUE(t.classic_desc[op]->flags & sif_unimplemented) << op;
    }
    // The integer, load and store instructions hold their own entries.
    const std::map<uint32_t, std::string> direct = {
        {7, "mulli"}, {8, "subfic"}, {10, "cmpli"}, {11, "cmpi"},  {12, "addic"}, {13, "addic."},
        {14, "addi"}, {15, "addis"}, {16, "bc"},    {17, "sc"},    {18, "b"},     {20, "rlwimi"},
        {21, "rlwinm"}, {23, "rlwnm"}, {24, "ori"}, {25, "oris"}, {26, "xori"}, {27, "xoris"},
        {28, "andi."}, {29, "andis."},
        // loads and stores
        {32, "lwz"}, {33, "lwzu"}, {34, "lbz"}, {35, "lbzu"}, {36, "stw"}, {37, "stwu"}, {38, "stb"},
        {39, "stbu"}, {40, "lhz"}, {41, "lhzu"}, {42, "lha"}, {43, "lhau"}, {44, "sth"}, {45, "sthu"},
        {46, "lmw"}, {47, "stmw"}, {48, "lfs"}, {49, "lfsu"}, {50, "lfd"}, {51, "lfdu"}, {52, "stfs"},
        {53, "stfsu"}, {54, "stfd"}, {55, "stfdu"}};
    for (const auto& [op, name] : direct) {
        ASSERT_NE(t.classic_desc[op], nullptr) << op;
        EXPECT_EQ(t.classic_desc[op]->name, name);
        EXPECT_EQ(t.classic[op], t.classic_desc[op]->exec);
    }
    // The opcode-19 group: its instructions by XO, everything else illegal.
    const std::map<uint32_t, std::string> group19 = {
        {0, "mcrf"}, {16, "bclr"}, {33, "crnor"}, {50, "rfi"}, {51, "rfci"}, {129, "crandc"}, {150, "isync"},
        {193, "crxor"}, {225, "crnand"}, {257, "crand"}, {289, "creqv"}, {417, "crorc"}, {449, "cror"},
        {528, "bcctr"}};
    for (uint32_t xo = 0; xo < 1024; ++xo) {
        const sim_insn_desc* d = t.ext[0][xo];
        auto it = group19.find(xo);
        if (it != group19.end())
            EXPECT_EQ(d->name, it->second) << xo;
        else
            EXPECT_EQ(d, &sim_illegal_insn()) << xo;
    }
}

// Each core's tables are its own however often the cores change: opcode 4
// goes to the core's vector unit, and a core selected again gets exactly
// the tables it had the first time.
TEST_F(SimTables, EachCoreGetsItsOwnTablesAgain) {
    const sim_cpu_config altivec{sim_cpu_altivec, false, 0x000C0209};
    sim_configure(altivec);
    const auto first = std::make_unique<sim_dispatch_tables>(sim_tables());
    EXPECT_EQ(first->classic[4], &sim_altivec);
    sim_configure(sim_cpu_config{sim_cpu_spe, false, 0x80210030});
    EXPECT_EQ(sim_tables().classic[4], &spe_execute);
    sim_configure(sim_cpu_config{0, false, 0x000C0209});
    EXPECT_EQ(sim_tables().classic[4], &sim_insn_illegal);
    sim_configure(altivec);
    const sim_dispatch_tables& again = sim_tables();
    EXPECT_EQ(std::memcmp(again.classic, first->classic, sizeof again.classic), 0);
    EXPECT_EQ(std::memcmp(again.ext, first->ext, sizeof again.ext), 0);
    EXPECT_EQ(std::memcmp(again.ext_exec, first->ext_exec, sizeof again.ext_exec), 0);
    EXPECT_EQ(std::memcmp(again.plain_ext, first->plain_ext, sizeof again.plain_ext), 0);
    EXPECT_EQ(std::memcmp(again.op_ext, first->op_ext, sizeof again.op_ext), 0);
    EXPECT_EQ(std::memcmp(again.vle31_exec, first->vle31_exec, sizeof again.vle31_exec), 0);
    EXPECT_EQ(again.take_exception, first->take_exception);
}

TEST_F(SimTables, BranchFlagsMatchTheBranchHandlers) {
    // The flags say which records the branch predictor treats as
    // conditional and where their targets come from.
    struct {
        const char* name;
        uint16_t flags;
    } cases[] = {
        {"b", sif_branch | sif_link},
        {"bc", sif_branch | sif_conditional | sif_link},
        {"bclr", sif_branch | sif_conditional | sif_indirect | sif_target_lr | sif_link},
        {"bcctr", sif_branch | sif_conditional | sif_indirect | sif_target_ctr | sif_link},
        {"rfi", sif_branch | sif_indirect | sif_privileged},
        {"sc", sif_exception},
    };
    std::map<std::string, const sim_insn_desc*> by_name;
    for (const sim_insn_desc* d : all_records()) by_name[d->name] = d;
    for (const auto& c : cases) {
        ASSERT_TRUE(by_name.count(c.name)) << c.name;
        EXPECT_EQ(by_name[c.name]->flags & c.flags, c.flags) << c.name;
    }
    // No other record of these lists changes the flow.
    for (const sim_insn_desc* d : all_records()) {
        const std::string n = d->name;
        if (n != "b" && n != "bc" && n != "bclr" && n != "bcctr" && n != "rfi" && n != "rfci") {
            EXPECT_FALSE(d->flags & sif_branch) << n;
        }
    }
}

}  // namespace
}  // namespace ksx::test
