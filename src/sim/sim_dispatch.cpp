// Builds the dispatch tables from the instruction lists.
#include "sim/sim_dispatch.h"
#include "sim/sim_core.h"

#include <array>
#include <memory>
#include <mutex>
#include <utility>

#include "ppc/ppc_table.h"
#include "sim/sim_altivec.h"
#include "sim/sim_code.h"
#include "sim/sim_fpu.h"

#include "sim/sim_integer.h"
#include "sim/sim_loadstore.h"
#include "sim/sim_opcode31.h"
#include "sim/sim_plain.h"
#include "sim/sim_spe.h"
#include "sim/sim_step.h"
#include "sim/sim_vle.h"

namespace ksx {

namespace {

constexpr sim_insn_desc illegal_record = {0, 0, sim_insn_illegal, sif_unimplemented, "illegal"};

int sim_insn_unimplemented(sim_core& core, uint32_t insn) { return sim_insn_illegal(core, insn); }

// Primary opcodes whose instructions the simulator does not execute: trap
// immediates, the 64-bit rotates and the 64-bit loads and stores. They stop
// the run as unimplemented.
constexpr sim_insn_desc unimplemented_records[] = {
    // match        mask         exec                    flags              name
    {2u << 26, 0xFC000000u, sim_insn_unimplemented, sif_unimplemented, "tdi"},
    {3u << 26, 0xFC000000u, sim_insn_unimplemented, sif_unimplemented, "twi"},
    {30u << 26, 0xFC000000u, sim_insn_unimplemented, sif_unimplemented, "rld"},
    {58u << 26, 0xFC000000u, sim_insn_unimplemented, sif_unimplemented, "ld"},
    {62u << 26, 0xFC000000u, sim_insn_unimplemented, sif_unimplemented, "std"},
};

int family_index(uint32_t primary) {
    for (int f = 0; f < sim_ext_family_count; ++f)
        if (sim_ext_families[f] == primary) return f;
    return -1;
}

template <int F>
int family_group(sim_core& core, uint32_t insn) {
    return core.tables.ext_exec[F][insn_xo(insn)](core, insn);
}

constexpr sim_exec_fn family_handlers[sim_ext_family_count] = {family_group<0>, family_group<1>, family_group<2>,
                                                                family_group<3>};

// Opcode 31 in VLE code: the same records, with the VLE set's handlers.
int vle_family31(sim_core& core, uint32_t insn) { return core.tables.vle31_exec[insn_xo(insn)](core, insn); }

// An instruction of the other instruction set: not executed, no stop.
int other_set(sim_core&, uint32_t) { return sim_not_executed; }

// The handler for this core: the record's, or what a core without the
// instruction does.
sim_exec_fn core_exec(const sim_insn_desc& d, uint32_t cpu_flags) {
    return d.cores != 0 && !(cpu_flags & d.cores) ? d.other_cores : d.exec;
}
sim_exec_fn classic_exec(const sim_insn_desc& d, uint32_t cpu_flags) {
    return d.set == sim_set_vle ? other_set : core_exec(d, cpu_flags);
}
sim_exec_fn vle_exec(const sim_insn_desc& d, uint32_t cpu_flags) {
    if (d.set == sim_set_classic) return other_set;
    return d.vle_exec ? d.vle_exec : core_exec(d, cpu_flags);
}

// The plain-run handler where the core runs the record's own handler.
sim_exec_fn plain_exec(const sim_insn_desc& d, uint32_t cpu_flags) {
    return classic_exec(d, cpu_flags) == d.exec ? sim_plain_handler_of(d.name) : nullptr;
}
sim_op_maker op_maker(const sim_insn_desc& d, uint32_t cpu_flags) {
    return classic_exec(d, cpu_flags) == d.exec ? sim_op_maker_of(d.name) : nullptr;
}

// An empty entry executes as illegal: stop, result 1.
int empty_entry(sim_core& core, uint32_t insn) { return sim_insn_illegal(core, insn); }

// A supervisor instruction of the opcode-19 or opcode-31 family: in problem
// state (MSR[PR]) the running core takes the program exception instead;
// otherwise the record's handler for this core runs.
template <int F>
int supervisor_group(sim_core& core, uint32_t insn) {
    if (sim_problem_state(core)) return sim_privileged_exception(core);
    return classic_exec(*core.tables.ext[F][insn_xo(insn)], core.services.cpu.flags)(core, insn);
}

constexpr sim_exec_fn supervisor_handlers[sim_ext_family_count] = {supervisor_group<0>, supervisor_group<1>,
                                                                   supervisor_group<2>, supervisor_group<3>};

void insert_classic(sim_dispatch_tables& t, const sim_insn_desc& d, uint32_t cpu_flags) {
    const uint32_t primary = insn_primary(d.match);
    const int f = family_index(primary);
    auto report = [&t](std::string text) { t.conflicts.push_back(std::move(text)); };
    if (f < 0) {
        ppc_table_insert(t.classic_desc, 64, 26, d, static_cast<const sim_insn_desc*>(nullptr), report);
        t.classic[primary] = classic_exec(d, cpu_flags);
        t.plain_classic[primary] = plain_exec(d, cpu_flags);
        t.op_classic[primary] = op_maker(d, cpu_flags);
        return;
    }
    // A family record fills every slot of bits 1-10 its mask leaves open.
    ppc_table_insert(t.ext[f], sim_ext_size, 1, d, &illegal_record, report);
    const bool checked = (d.flags & sif_privileged) && classic_exec(d, cpu_flags) != other_set;
    // Checked for the privilege each time: no plain or compiled form.
    const sim_exec_fn exec = checked ? supervisor_handlers[f] : classic_exec(d, cpu_flags);
    const sim_exec_fn plain = checked ? nullptr : plain_exec(d, cpu_flags);
    const sim_op_maker maker = checked ? nullptr : op_maker(d, cpu_flags);
    const sim_exec_fn vle = primary == 31 ? vle_exec(d, cpu_flags) : nullptr;
    ppc_for_each_slot(d.match, d.mask, sim_ext_size, 1, [&](uint32_t x) {
        t.ext_exec[f][x] = exec;
        t.plain_ext[f][x] = plain;
        t.op_ext[f][x] = maker;
        if (primary == 31) t.vle31_exec[x] = vle;
    });
}

// Fills every table for a core with these flags: they depend on nothing
// else.
void build_tables(sim_dispatch_tables& t, uint32_t cpu_flags) {
    t.conflicts.clear();
    t.take_exception = sim_vector_entry_for(cpu_flags);
    t.immr_spr = (cpu_flags & sim_cpu_immr_638)   ? 638
                 : (cpu_flags & sim_cpu_immr_745) ? 745
                                                  : sim_no_immr;
    for (int i = 0; i < 64; ++i) {
        t.classic[i] = empty_entry;
        t.classic_desc[i] = nullptr;
        t.vle32[i] = empty_entry;
        t.vle32_desc[i] = nullptr;
        t.plain_classic[i] = nullptr;
        t.op_classic[i] = nullptr;
    }
    for (int i = 0; i < 16; ++i) {
        t.vle16[i] = empty_entry;
        t.vle16_desc[i] = nullptr;
    }
    for (auto& family : t.ext)
        for (auto& slot : family) slot = &illegal_record;
    for (auto& family : t.ext_exec)
        for (auto& slot : family) slot = illegal_record.exec;
    for (auto& slot : t.vle31_exec) slot = illegal_record.exec;
    for (auto& family : t.plain_ext)
        for (auto& slot : family) slot = nullptr;
    for (auto& family : t.op_ext)
        for (auto& slot : family) slot = nullptr;
    for (int f = 0; f < sim_ext_family_count; ++f) t.classic[sim_ext_families[f]] = family_handlers[f];

    for (const sim_insn_list& list : sim_classic_lists())
        for (const sim_insn_desc& d : list) insert_classic(t, d, cpu_flags);

    // Opcode 4 belongs to the AltiVec interpreter on AltiVec cores and to
    // the SPE interpreter on SPE cores; on a core with neither it stops as
    // illegal.
    t.classic[4] = (cpu_flags & sim_cpu_altivec) ? sim_altivec
                   : (cpu_flags & sim_cpu_spe)   ? spe_execute
                                                 : sim_insn_illegal;

    // VLE: the 32-bit table shares the opcode-31 family with the classic
    // table; the other entries come from the VLE list.
    for (uint32_t n = 0; n < 16; ++n)
        if (sim_exec_fn f = sim_vle_entry16(n)) t.vle16[n] = f;
    for (uint32_t p = 0; p < 64; ++p)
        if (sim_exec_fn f = sim_vle_entry32(p); f && p != 31) t.vle32[p] = f;
    t.vle32[31] = vle_family31;
}

// The tables of each set of core flags seen, built at its first use in the
// process: every core start after it copies them.
const sim_dispatch_tables& built_tables(uint32_t cpu_flags) {
    static std::mutex lock;
    static std::vector<std::pair<uint32_t, std::unique_ptr<sim_dispatch_tables>>> built;
    const std::lock_guard<std::mutex> hold(lock);
    for (const auto& [flags, tables] : built)
        if (flags == cpu_flags) return *tables;
    auto tables = std::make_unique<sim_dispatch_tables>();
    build_tables(*tables, cpu_flags);
    built.emplace_back(cpu_flags, std::move(tables));
    return *built.back().second;
}

}  // namespace

int sim_insn_illegal(sim_core& core, uint32_t) {
    sim_stop_illegal(core);
    return sim_not_executed;
}

const sim_insn_desc& sim_illegal_insn() { return illegal_record; }

std::vector<sim_insn_list> sim_classic_lists() {
    return {sim_integer_insns(), sim_loadstore_insns(), sim_opcode31_insns(), sim_fpu_insns(),
            sim_insn_list(unimplemented_records)};
}

void sim_dispatch_build(sim_core& core, const sim_cpu_config& cpu) {
    // Records decoded with the old tables would run the old handlers.
    sim_code_forget(core);
    core.tables = built_tables(cpu.flags);
}

sim_exec_fn sim_classic_handler(const sim_dispatch_tables& t, uint32_t insn) {
    const uint32_t primary = insn_primary(insn);
    const int f = family_index(primary);
    return f >= 0 ? t.ext_exec[f][insn_xo(insn)] : t.classic[primary];
}

sim_exec_fn sim_classic_plain_handler(const sim_dispatch_tables& t, uint32_t insn) {
    const uint32_t primary = insn_primary(insn);
    const int f = family_index(primary);
    const sim_exec_fn plain = f >= 0 ? t.plain_ext[f][insn_xo(insn)] : t.plain_classic[primary];
    return plain ? plain : (f >= 0 ? t.ext_exec[f][insn_xo(insn)] : t.classic[primary]);
}

sim_exec_fn sim_vle_handler(const sim_dispatch_tables& t, uint32_t insn, int length) {
    if (length == 4 && insn_primary(insn) == 31) return t.vle31_exec[insn_xo(insn)];
    if (const sim_insn_desc* d = sim_vle_lookup(insn, length)) return d->exec;
    return length == 4 ? t.vle32[insn_primary(insn)] : t.vle16[insn >> 28];
}

const sim_insn_desc* sim_insn_lookup(sim_core& core, uint32_t insn) {
    const sim_dispatch_tables& t = core.tables;
    const uint32_t primary = insn_primary(insn);
    const int f = family_index(primary);
    if (f >= 0) return t.ext[f][insn_xo(insn)];
    return t.classic_desc[primary];
}

}  // namespace ksx
