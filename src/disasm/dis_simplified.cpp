// Simplified-mnemonic rules.
#include "disasm/dis_simplified.h"

#include <array>
#include <cstring>

namespace ksx {

namespace {

// --- conditions on the fields of a word --------------------------------------
enum class cond : uint8_t {
    ra_zero, simm_zero, simm_negative, nop, uimm_zero, rs_eq_rb, ra_eq_rb, l0_crf0, l0, crf0,
    crb_all_equal, crba_eq_crbb, mb0_me31, bc_is, ws_is, ins_left, ins_right,
    srwi, extrwi, clrlwi, clrlslwi, rotlwi, slwi, clrrwi, extlwi,
};

// Tests one condition on the raw instruction word. Many conditions are loose by themselves and
// rely on the rows before them in the rule table, so a case cannot be judged without its place
// there. param matters only to bc_is and ws_is.
constexpr bool holds(cond c, uint32_t param, uint32_t w) {
    // The fields are cut out by position, and their meaning depends on the instruction: the rd
    // position also holds RS, BO or TO, and the rb position holds the shift count of the rotate
    // instructions.
    const uint32_t rd = insn_rd(w), ra = insn_ra(w), rb = insn_rb(w), mb = insn_mb(w), me = insn_me(w);
    switch (c) {
    case cond::ra_zero: return ra == 0;
    case cond::simm_zero: return insn_uimm(w) == 0;
    // Bit 0x8000 is the sign of the 16-bit immediate, so 0xFFF8 (-8) turns an addi into a subi.
    case cond::simm_negative: return (w & 0x8000) != 0;
    case cond::nop: return rd == 0 && ra == 0 && insn_uimm(w) == 0;
    case cond::uimm_zero: return insn_uimm(w) == 0;
    case cond::rs_eq_rb: return rd == rb;
    case cond::ra_eq_rb: return ra == rb;
    case cond::l0_crf0: return insn_l(w) == 0 && insn_crfd(w) == 0;
    case cond::l0: return insn_l(w) == 0;
    case cond::crf0: return insn_crfd(w) == 0;
    // A bit combined with itself has a fixed result, 0 for crxor and 1 for creqv, hence crclr and
    // crset. The target must be the same bit too, because the short form names just one.
    case cond::crb_all_equal: return rd == ra && ra == rb;
    case cond::crba_eq_crbb: return ra == rb;
    case cond::mb0_me31: return mb == 0 && me == 31;
    case cond::bc_is: return mb == param;
    case cond::ws_is: return rb == param;
    // Insert from the left at bit b has a shift of 32 - b and a mask starting at b: shift 24 with
    // mb 8 passes. An mb of 0 would need a shift of 32, which the field cannot hold.
    case cond::ins_left: return rb == 32 - mb;
    // Insert from the right ends the mask where the shifted field ends: shift 8 needs me 23, as
    // when 8 bits are inserted at bit 16.
    case cond::ins_right: return me == 31 - rb;
    // rlwinm: rb is SH.
    case cond::srwi: return mb != 0 && me == 31 && rb == 32 - mb;
    // Reached only when srwi has failed, so shift and mb do not add up to 32. Shift 16 with mb 24
    // takes 8 bits starting at bit 8.
    case cond::extrwi: return mb != 0 && me == 31 && rb != 0;
    case cond::clrlwi: return mb != 0 && me == 31 && rb == 0;
    // Clear left b, then shift left n, is encoded as shift n, mb b - n and me 31 - n. Shift 2, mb
    // 22 and me 29 give n 2 and b 24; the last test keeps b within 31.
    case cond::clrlslwi: return mb != 0 && me != 31 && me == 31 - rb && mb + rb <= 31;
    // Stands before slwi and clrrwi in the table, so a word with shift 0 and the full mask, which
    // passes all three tests, is shown as rotlwi.
    case cond::rotlwi: return mb == 0 && me == 31;
    // Shift left by 3 has me 28: the mask drops the 3 low bits that the rotation brought around.
    case cond::slwi: return mb == 0 && me == 31 - rb;
    case cond::clrrwi: return mb == 0 && rb == 0;
    // Takes each mask from bit 0 that the earlier rows left over. A mask with mb above 0 and me
    // below 31 that is not clrlslwi matches no rlwinm row.
    case cond::extlwi: return mb == 0;
    }
    return false;
}

// One row of the table: if test holds for a word of this group, the word is shown under name with
// the operand form. param is the field value that bc_is and ws_is compare with.
struct rule {
    ppc_alias group;
    cond test;
    uint8_t param;
    const char* name;
    ppc_form form;
};

using Al = ppc_alias;
using Fm = ppc_form;

// Tried in this order within each group; the first that holds is shown.
constexpr rule rules[] = {
    {Al::addi, cond::ra_zero, 0, "li", Fm::rd_simm},
    {Al::addi, cond::simm_zero, 0, "mr", Fm::rd_ra},
    {Al::addi, cond::simm_negative, 0, "subi", Fm::rd_ra_negsimm},
    {Al::addis, cond::ra_zero, 0, "lis", Fm::rd_simm},
    {Al::addis, cond::simm_negative, 0, "subis", Fm::rd_ra_negsimm},
    {Al::addic, cond::simm_negative, 0, "subic", Fm::rd_ra_negsimm},
    {Al::addic_dot, cond::simm_negative, 0, "subic.", Fm::rd_ra_negsimm},
    {Al::ori, cond::nop, 0, "nop", Fm::none},
    {Al::ori, cond::uimm_zero, 0, "mr", Fm::ra_rs},
    {Al::or_, cond::rs_eq_rb, 0, "mr", Fm::ra_rs},
    {Al::nor, cond::rs_eq_rb, 0, "not", Fm::ra_rs},
    {Al::cmpi, cond::l0_crf0, 0, "cmpwi", Fm::ra_simm},
    {Al::cmpi, cond::l0, 0, "cmpwi", Fm::crfd_ra_simm},
    {Al::cmpi, cond::crf0, 0, "cmpi", Fm::l_ra_simm},
    {Al::cmpli, cond::l0_crf0, 0, "cmplwi", Fm::ra_uimm},
    {Al::cmpli, cond::l0, 0, "cmplwi", Fm::crfd_ra_uimm},
    {Al::cmpli, cond::crf0, 0, "cmpli", Fm::l_ra_uimm},
    {Al::cmp, cond::l0_crf0, 0, "cmpw", Fm::ra_rb},
    {Al::cmp, cond::l0, 0, "cmpw", Fm::crfd_ra_rb},
    {Al::cmp, cond::crf0, 0, "cmp", Fm::l_ra_rb},
    {Al::cmpl, cond::l0_crf0, 0, "cmplw", Fm::ra_rb},
    {Al::cmpl, cond::l0, 0, "cmplw", Fm::crfd_ra_rb},
    {Al::cmpl, cond::crf0, 0, "cmpl", Fm::l_ra_rb},
    {Al::crxor, cond::crb_all_equal, 0, "crclr", Fm::crb1},
    {Al::creqv, cond::crb_all_equal, 0, "crset", Fm::crb1},
    {Al::cror, cond::crba_eq_crbb, 0, "crmove", Fm::crb2},
    {Al::crnor, cond::crba_eq_crbb, 0, "crnot", Fm::crb2},
    {Al::rlwnm, cond::mb0_me31, 0, "rotlw", Fm::ra_rs_rb},
    {Al::evor, cond::ra_eq_rb, 0, "evmr", Fm::rd_ra},
    {Al::evnor, cond::ra_eq_rb, 0, "evnot", Fm::rd_ra},
    {Al::isel, cond::bc_is, 0, "isellt", Fm::rd_ra_rb},
    {Al::isel, cond::bc_is, 1, "iselgt", Fm::rd_ra_rb},
    {Al::isel, cond::bc_is, 2, "iseleq", Fm::rd_ra_rb},
    {Al::tlbwe, cond::ws_is, 0, "tlbwehi", Fm::rd_ra},
    {Al::tlbwe, cond::ws_is, 1, "tlbwelo", Fm::rd_ra},
    {Al::rlwimi, cond::ins_left, 0, "inslwi", Fm::inslwi},
    {Al::rlwimi, cond::ins_right, 0, "insrwi", Fm::inslwi},
    {Al::rlwinm, cond::srwi, 0, "srwi", Fm::ra_rs_mb},
    {Al::rlwinm, cond::extrwi, 0, "extrwi", Fm::extrwi},
    {Al::rlwinm, cond::clrlwi, 0, "clrlwi", Fm::ra_rs_mb},
    {Al::rlwinm, cond::clrlslwi, 0, "clrlslwi", Fm::clrlslwi},
    {Al::rlwinm, cond::rotlwi, 0, "rotlwi", Fm::ra_rs_sh},
    {Al::rlwinm, cond::slwi, 0, "slwi", Fm::ra_rs_sh},
    {Al::rlwinm, cond::clrrwi, 0, "clrrwi", Fm::ra_rs_me_inv},
    {Al::rlwinm, cond::extlwi, 0, "extlwi", Fm::extlwi},
};

// The first rule of each group and the end of its rules.
struct group_range {
    // Half-open range of rule indexes. Both stay 0 for a group without rows, so the search loop
    // does not run for it.
    uint16_t first = 0;
    uint16_t end = 0;
};

// Builds the index from the order of the rows: the three addi rows give first 0 and end 3, the two
// addis rows first 3 and end 5. A row that does not continue its group's range reaches the throw.
constexpr std::array<group_range, size_t(Al::count_)> build_groups() {
    std::array<group_range, size_t(Al::count_)> g{};
    for (size_t i = 0; i < std::size(rules); ++i) {
        group_range& r = g[size_t(rules[i].group)];
        if (r.end == 0) r.first = uint16_t(i);
        else if (r.end != i) throw "the rules of a group must stand together";
        r.end = uint16_t(i + 1);
    }
    return g;
}

// The constexpr variable forces evaluation at compile time, where reaching the throw is a compile
// error, so a badly placed rule cannot get into a build.
constexpr auto groups = build_groups();

// --- branches: the BO field ------------------------------------------------------
enum class bo_kind : uint8_t { dnzf, dzf, cond_false, dnzt, dzt, cond_true, dnz, dz, always };

// Gives the names and operand forms for one kind of BO value. A null stem means that the name is
// put together from the condition in BI.
struct bo_rule {
    bo_kind kind;
    const char* bc_stem;   // null: condition name after "b"
    ppc_form bc_form;
    const char* lr_stem;   // null: "b" + condition + "lr"
    ppc_form lr_form;
    bool ctr_simplified;   // bcctr has a simplified form
};

// Indexed directly by bo_kind, so the rows must keep the order of the enumerators.
constexpr bo_rule bo_rules[] = {
    {bo_kind::dnzf, "bdnzf", Fm::bi_target, "bdnzflr", Fm::bi, false},
    {bo_kind::dzf, "bdzf", Fm::bi_target, "bdzflr", Fm::bi, false},
    {bo_kind::cond_false, nullptr, Fm::crf_target, nullptr, Fm::crf_bi, true},
    {bo_kind::dnzt, "bdnzt", Fm::bi_target, "bdnztlr", Fm::bi, false},
    {bo_kind::dzt, "bdzt", Fm::bi_target, "bdztlr", Fm::bi, false},
    {bo_kind::cond_true, nullptr, Fm::crf_target, nullptr, Fm::crf_bi, true},
    {bo_kind::dnz, "bdnz", Fm::target, "bdnzlr", Fm::none, false},
    {bo_kind::dz, "bdz", Fm::target, "bdzlr", Fm::none, false},
    {bo_kind::always, "b", Fm::target, "blr", Fm::none, true},
};

// BO (the y bit ignored) to its rule.
constexpr bo_kind bo_kind_of(uint32_t bo) {
    // The shift drops the y bit: BO 12 and 13 both give 6, branch if true, and BO 4 gives 2,
    // branch if false. BO 20 gives 10 and falls to always.
    switch (bo >> 1) {
    case 0: return bo_kind::dnzf;
    case 1: return bo_kind::dzf;
    case 2: case 3: return bo_kind::cond_false;
    case 4: return bo_kind::dnzt;
    case 5: return bo_kind::dzt;
    case 6: case 7: return bo_kind::cond_true;
    case 8: case 12: return bo_kind::dnz;
    case 9: case 13: return bo_kind::dz;
    default: return bo_kind::always;
    }
}

// The second four negate the first four in the same order, so adding 4 to an index inverts the
// condition: eq is 2 and ne is 6.
constexpr const char* condition_names[8] = {"lt", "gt", "eq", "so", "ge", "le", "ne", "ns"};

// Trap conditions by TO.
constexpr std::array<const char*, 32> build_trap_names() {
    // TO values not set here stay null, which trap_form takes as having no simplified name.
    std::array<const char*, 32> t{};
    t[1] = "lgt"; t[2] = "llt"; t[4] = "eq"; t[5] = "lge"; t[6] = "lle"; t[8] = "gt"; t[12] = "nl";
    t[16] = "lt"; t[20] = "le"; t[24] = "ne"; t[31] = "  ";
    return t;
}
constexpr auto trap_names = build_trap_names();

// SPR short forms of mfspr and mtspr.
struct spr_short {
    // mf and mt say in which direction the short name applies; pvr, for example, has only a read
    // form. The time base has different numbers for reading and writing, hence separate rows.
    uint16_t spr;
    const char* name;
    bool mf, mt;
    bool ppc4xx_only;
};

constexpr spr_short spr_shorts[] = {
    {1, "xer", true, true, false},     {8, "lr", true, true, false},       {9, "ctr", true, true, false},
    {18, "dsisr", true, true, false},  {19, "dar", true, true, false},     {22, "dec", true, true, false},
    {26, "srr0", true, true, false},   {27, "srr1", true, true, false},   {48, "pid", true, true, false},
    {58, "csrr0", true, true, false},  {59, "csrr1", true, true, false},  {287, "pvr", true, false, false},
    {284, "tbl", false, true, false},  {285, "tbu", false, true, false},  {972, "tbhi", true, false, true},
    {973, "tblo", true, false, true},  {988, "tbhi", false, true, true},   {989, "tblo", false, true, true},
};

// --- building the name -------------------------------------------------------------
struct name_builder {
    // The buffer needs dis_mnemonic_max + 1 bytes, since the terminator may land at that index.
    // Longer names are cut, and the text is terminated after each add.
    char* p;
    int n = 0;
    void add(const char* s) {
        while (*s && n < dis_mnemonic_max) p[n++] = *s++;
        p[n] = 0;
    }
};

// Names bc, bclr and bcctr from BO (rd position) and BI (ra position). The low two bits of BI
// choose the condition and the rest the CR field: BI 14 with BO 4 is bit 2 of cr3 tested for
// false, so bc becomes bne.
bool branch_form(const ppc_insn_desc& r, uint32_t w, dis_alias& out) {
    const bo_rule& b = bo_rules[size_t(bo_kind_of(insn_rd(w)))];
    const uint32_t bi = insn_ra(w);
    const bool true_cond = b.kind == bo_kind::cond_true;
    const char* cname = condition_names[(bi & 3) + (true_cond ? 0 : 4)];
    const bool has_cond = b.kind == bo_kind::cond_true || b.kind == bo_kind::cond_false;
    name_builder nb{out.name};
    ppc_form form;
    if (r.alias == Al::bc) {
        if (b.bc_stem) nb.add(b.bc_stem);
        else { nb.add("b"); nb.add(cname); }
        form = b.bc_form;
        // A conditional opcode whose BO always branches is in fact unconditional, so its flow
        // class is exchanged as well as its name.
        if (b.kind == bo_kind::always) { out.flow_clear = pfl_direct_cond; out.flow_set = pfl_direct; }
    } else if (r.alias == Al::bclr) {
        if (b.lr_stem) nb.add(b.lr_stem);
        else { nb.add("b"); nb.add(cname); nb.add("lr"); }
        form = b.lr_form;
        if (b.kind == bo_kind::always) { out.flow_clear = pfl_indirect_cond; out.flow_set = pfl_indirect; }
    } else {
        // The kinds that count down CTR have no short form here, as bcctr takes its target from
        // that register. Nothing has been written to out yet.
        if (!b.ctr_simplified) return false;
        if (b.kind == bo_kind::always) {
            nb.add("bctr");
            out.flow_clear = pfl_indirect_cond;
            out.flow_set = pfl_indirect;
        } else {
            nb.add("b"); nb.add(cname); nb.add("ctr");
        }
        form = b.lr_form;
    }
    // The CR field operand is shown only when it is not cr0.
    if (has_cond && (bi >> 2) == 0) form = form == Fm::crf_target ? Fm::target : Fm::none;
    // BI 2 ends up with the plain target form, while BI 14 keeps the form with the CR field.
    out.form = form;
    return true;
}

bool trap_form(const ppc_insn_desc& r, uint32_t w, dis_alias& out) {
    const uint32_t to = insn_rd(w);
    const bool immediate = r.alias == Al::twi;
    // Must come before the table lookup, because TO 31 has an entry there and would get a name
    // built from it.
    if (!immediate && to == 31 && insn_ra(w) == 0 && insn_rb(w) == 0) {
        std::strcpy(out.name, "trap");
        out.form = Fm::none;
        return true;
    }
    // For example, TO 4 in a twi gives tweqi with a register and an immediate.
    const char* n = trap_names[to];
    if (!n) return false;
    name_builder nb{out.name};
    nb.add("tw");
    nb.add(n);
    if (immediate) nb.add("i");
    out.form = immediate ? Fm::ra_simm : Fm::ra_rb;
    return true;
}

bool spr_form(const dis_config& config, const ppc_insn_desc& r, uint32_t w, dis_alias& out) {
    const uint32_t spr = insn_spr(w);
    const bool mf = r.alias == Al::mfspr || r.alias == Al::vle_mfspr;
    for (const spr_short& s : spr_shorts) {
        // A row for the other direction is passed over, so mfspr from 284 finds no short name and
        // the function returns false.
        if (s.spr != spr || !(mf ? s.mf : s.mt)) continue;
        // Giving up at once is enough, because no number occurs twice in the table for the same
        // direction.
        if (s.ppc4xx_only && !config.features.has(pf_ppc4xx)) return false;
        name_builder nb{out.name};
        nb.add(mf ? "mf" : "mt");
        nb.add(s.name);
        out.form = Fm::rd;
        // mtlr changes the return address, so it is flagged for the flow analysis; the other short
        // forms leave the flow bits alone.
        if (!mf && spr == 8) out.flow_set = pfl_writes_lr;
        return true;
    }
    return false;
}

bool time_base_form(uint32_t w, dis_alias& out) {
    const uint32_t tbr = insn_spr(w);
    // 268 is the lower and 269 the upper half of the time base; other numbers keep the generic
    // mnemonic.
    if (tbr != 268 && tbr != 269) return false;
    std::strcpy(out.name, tbr == 268 ? "mftb" : "mftbu");
    out.form = Fm::rd;
    return true;
}

bool vle_branch_form(const ppc_insn_desc& r, uint32_t w, dis_alias& out) {
    name_builder nb{out.name};
    if (r.alias == Al::se_bc) {
        nb.add("se_b");
        // Here a set BO bit means branch if true, so the negated names are used when it is clear.
        nb.add(condition_names[vle_bi16(w) + (vle_bo16(w) ? 0 : 4)]);
        out.form = Fm::rel8;
        return true;
    }
    const uint32_t bo = vle_bo32(w), bi = vle_bi32(w);
    switch (bo) {
    case 0: case 1:
        nb.add("e_b");
        nb.add(condition_names[(bi & 3) + (bo ? 0 : 4)]);
        // The CR field is kept as an operand only when it is not cr0: BI 6 with BO 1 gives e_beq
        // on cr1.
        out.form = (bi >> 2) ? Fm::crf32_rel15 : Fm::rel15;
        break;
    case 2: nb.add("e_bdnz"); out.form = Fm::rel15; break;
    default: nb.add("e_bdz"); out.form = Fm::rel15; break;
    }
    return true;
}

}  // namespace

const char* dis_condition_name(uint32_t index) { return condition_names[index & 7]; }

// The result is null for TO values without a name, so callers must test it.
const char* dis_trap_name(uint32_t to) { return trap_names[to & 31]; }

// Groups whose name depends on decoded fields go to their own functions, the others to the rule
// table. False means that no simplified form applies. The flow bits of out are written only for
// some branches and for mtlr, so a caller that reuses out must clear them first.
bool dis_simplified_form(const dis_config& config, const ppc_insn_desc& r, uint32_t w, dis_alias& out) {
    switch (r.alias) {
    case Al::none: return false;
    case Al::bc: case Al::bclr: case Al::bcctr: return branch_form(r, w, out);
    case Al::tw: case Al::twi: return trap_form(r, w, out);
    case Al::mfspr: case Al::mtspr: case Al::vle_mfspr: case Al::vle_mtspr: return spr_form(config, r, w, out);
    case Al::mftb: return time_base_form(w, out);
    case Al::se_bc: case Al::e_bc: return vle_branch_form(r, w, out);
    default: break;
    }
    const group_range g = groups[size_t(r.alias)];
    for (uint32_t i = g.first; i < g.end; ++i) {
        const rule& ru = rules[i];
        // The first match wins, so row order decides between overlapping rules: addi with ra 0 and
        // immediate 0 is li, not mr, because ra 0 there means the value zero and not register 0.
        if (!holds(ru.test, ru.param, w)) continue;
        std::strcpy(out.name, ru.name);
        out.form = ru.form;
        return true;
    }
    return false;
}

}  // namespace ksx
