// The predecoded dispatch tables, built from the instruction lists when the
// processor is selected (sim_configure), so the step loop tests no core
// variant per instruction.
//
// Three tables as the step loop indexes them: classic (64 entries by the
// primary opcode), VLE 16-bit (16 entries by bits 0-3 of the halfword) and
// VLE 32-bit (64 entries by bits 0-5). A primary opcode with one instruction
// holds its handler; the families 19, 31, 59 and 63 hold a group handler
// that indexes a second table of records by bits 21-30, whose free slots hold
// the catch-all "illegal" record. An empty entry executes as illegal too
// (stop, result 1) but looks up as no record.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "sim/sim_block.h"
#include "sim/sim_insn.h"
#include "sim/sim_services.h"

namespace ksx {

struct sim_core;

// The extended-opcode families, in the order of their second tables.
inline constexpr uint32_t sim_ext_families[] = {19, 31, 59, 63};
inline constexpr int sim_ext_family_count = 4;
inline constexpr int sim_ext_size = 1024;

inline constexpr uint32_t sim_no_immr = 0xFFFFFFFFu;

struct sim_dispatch_tables {
    sim_exec_fn classic[64];
    sim_exec_fn vle16[16];
    sim_exec_fn vle32[64];
    // The records behind the entries, null for an empty entry (and for the
    // group entries, whose records are in ext).
    const sim_insn_desc* classic_desc[64];
    const sim_insn_desc* vle16_desc[16];
    const sim_insn_desc* vle32_desc[64];
    const sim_insn_desc* ext[sim_ext_family_count][sim_ext_size];
    // The handlers the family entries call: the records' handlers for
    // classic code (an instruction of the VLE set not executed), and
    // opcode 31 again for VLE code (its VLE handlers; the classic set's
    // instructions not executed).
    sim_exec_fn ext_exec[sim_ext_family_count][sim_ext_size];
    sim_exec_fn vle31_exec[sim_ext_size];
    // The plain-run handlers (sim_plain.h) of the classic entries and of the
    // family slots, null where the list handler runs in a plain run too.
    sim_exec_fn plain_classic[64];
    sim_exec_fn plain_ext[sim_ext_family_count][sim_ext_size];
    // The makers of the plain run's block records (sim_block.h) where the
    // instruction has one, in the same places.
    sim_op_maker op_classic[64];
    sim_op_maker op_ext[sim_ext_family_count][sim_ext_size];
    // The special-register number of this core's internal memory map
    // register (a register word outside the back-end), sim_no_immr none.
    uint32_t immr_spr;
    // This core family's exception entry.
    sim_vector_fn take_exception;
    // Records that claimed a slot another record held ("a overlaps b");
    // empty for a sound set of lists.
    std::vector<std::string> conflicts;
};

// Rebuilds every table for the given processor.
void sim_dispatch_build(sim_core& core, const sim_cpu_config& cpu);

// The handler that executes a classic instruction word, past the family
// tables (what the group entry would call).
sim_exec_fn sim_classic_handler(const sim_dispatch_tables& t, uint32_t insn);
// The handler of a classic instruction word in a plain run: its plain-run
// handler where it has one, else the list handler.
sim_exec_fn sim_classic_plain_handler(const sim_dispatch_tables& t, uint32_t insn);

// The handler that executes a VLE instruction (a 16-bit one in the word's
// upper half) of the given length, past the opcode-31 table.
sim_exec_fn sim_vle_handler(const sim_dispatch_tables& t, uint32_t insn, int length);

// The record that executes a classic instruction word; the catch-all
// "illegal" record for a free slot of a family, null for an empty entry.
const sim_insn_desc* sim_insn_lookup(sim_core& core, uint32_t insn);
inline const sim_insn_desc* sim_insn_lookup(uint32_t insn) { return sim_insn_lookup(sim_selected_core(), insn); }
// The catch-all record of the family tables.
const sim_insn_desc& sim_illegal_insn();

// Every classic instruction list (the integer list and the families other
// modules add), for table walks.
std::vector<sim_insn_list> sim_classic_lists();

// Shared handlers: stop as unimplemented or illegal and return 1.
int sim_insn_illegal(sim_core& core, uint32_t insn);

}  // namespace ksx
