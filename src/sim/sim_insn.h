// Instruction records and the small vocabulary the handlers are written in.
//
// An instruction is one `sim_insn_desc` (match and mask of its encoding, the
// handler, its property flags, its mnemonic) in a constexpr list per
// instruction family, plus one handler named after the mnemonic. Properties
// that other code asks about (branch, conditional, writes LR, sets CR ...)
// live in the record's flags, not in switches elsewhere.
//
// Handlers take the core they run on and the 32-bit instruction word (a
// 16-bit VLE instruction in its upper half) and return 0 executed, 1 not
// executed (unimplemented or illegal, after sim_stop_illegal) or 3 invalid
// form. They and their helpers work on that core only, so cores of
// different variants run side by side. A handler that changes
// the flow leaves the PC at the target minus the instruction length; the loop
// adds the length.
#pragma once
#include <bit>
#include <cstdint>
#include <span>

#include "ppc/ppc_fields.h"
#include "sim/sim_context.h"

namespace ksx {

struct sim_core;

// A handler runs one instruction on the core it is given.
using sim_exec_fn = int (*)(sim_core& core, uint32_t insn);
// An exception entry: sets the PC to the vector of the exception with the
// given classic offset and IVOR number; returns 0.
using sim_vector_fn = int (*)(sim_core& core, uint32_t offset, int ivor);

inline constexpr int sim_executed = 0;
inline constexpr int sim_not_executed = 1;
inline constexpr int sim_invalid_form = 3;

enum sim_insn_flag : uint16_t {
    sif_branch = 1 << 0,         // changes the flow
    sif_conditional = 1 << 1,    // branch decided by BO/BI
    sif_indirect = 1 << 2,       // target from a register
    sif_target_lr = 1 << 3,      // target from LR
    sif_target_ctr = 1 << 4,     // target from CTR
    sif_link = 1 << 5,           // the LK field writes LR
    sif_sets_cr = 1 << 6,        // writes a CR field or bit
    sif_record = 1 << 7,         // the Rc field selects a CR0 update
    sif_sets_ca = 1 << 8,        // writes XER[CA]
    sif_privileged = 1 << 9,     // supervisor instruction
    sif_exception = 1 << 10,     // enters an exception
    sif_ends_block = 1 << 11,    // ends a basic block
    sif_unimplemented = 1 << 12, // stops the run as unimplemented
    sif_overflow = 1 << 13,      // the OE field selects an XER[OV] update
};

// Which instruction set a record belongs to. In the other set's table the
// instruction is not executed (result 1) and does not stop the run; the
// tables decide this when they are built, not the handler when it runs.
enum sim_insn_set : uint8_t {
    sim_set_both = 0,
    sim_set_classic = 1,  // classic code only
    sim_set_vle = 2,      // VLE code only
};

struct sim_insn_desc {
    uint32_t match;
    uint32_t mask;
    sim_exec_fn exec;
    uint16_t flags;
    const char* name;
    uint8_t set = sim_set_both;
    // The handler in VLE code where its rules differ from classic code's;
    // null: exec in both.
    sim_exec_fn vle_exec = nullptr;
    // Core families that have the instruction (sim_cpu_flag bits, 0 all):
    // the tables of a core with none of them hold other_cores instead.
    uint32_t cores = 0;
    sim_exec_fn other_cores = nullptr;
};

using sim_insn_list = std::span<const sim_insn_desc>;

// The field extractors (insn_rd, insn_simm ...) are shared with the
// disassembler: ppc/ppc_fields.h.

inline bool fully_known(uint32_t mask) { return mask == sim_known; }
inline uint32_t all_or_nothing(bool k) { return k ? sim_known : 0; }

inline constexpr uint32_t xer_so = 0x80000000u;
inline constexpr uint32_t xer_ov = 0x40000000u;
inline constexpr uint32_t xer_ca = 0x20000000u;
inline constexpr uint32_t msr_ee = 0x8000u;
inline constexpr uint32_t msr_ip = 0x40u;
inline constexpr uint32_t msr_pr = 0x4000u;  // problem state
inline constexpr uint32_t msr_me = 0x1000u;
inline constexpr uint32_t msr_ce = 0x00020000u;  // critical interrupts (PPC4xx, Book E)
inline constexpr uint32_t msr_ile = 0x10000u;
inline constexpr uint32_t msr_le = 0x1u;

// A left rotation by n modulo 32.
inline constexpr uint32_t rotl32(uint32_t v, uint32_t n) { return std::rotl(v, int(n & 31)); }

// CR bit n (0 the most significant) as a mask of the CR word.
inline constexpr uint32_t cr_bit(uint32_t n) { return 0x80000000u >> n; }
// CR field n as a mask of the CR word.
inline constexpr uint32_t cr_field(uint32_t n) { return 0xF0000000u >> (4 * n); }
// Field n (four bits, 0 the most significant) of a CR-like word, and a
// nibble placed as field n.
inline constexpr uint32_t field_nibble(uint32_t word, uint32_t n) { return (word >> (28 - 4 * n)) & 0xF; }
inline constexpr uint32_t nibble_at_field(uint32_t nibble, uint32_t n) { return nibble << (28 - 4 * n); }
}  // namespace ksx
