// The in-circuit emulator's breakpoint memory: for every address of the
// target's space the probe keeps a few flag bits that say which breakpoint
// kinds are set there (0x80 Program; 0x1, 0x2, 0x4 and 0x8 assigned to the
// access and marker kinds in use). The breakpoint commit builds a flag map
// from the hardware breakpoints instead of calling a hardware handler,
// assigns the flag bits to the kinds, and sends the probe only the runs of
// addresses whose bits or data conditions differ from the map it already
// holds (request 21, option 4).
#pragma once
#include <cstdint>
#include <vector>

#include "debug/breakpoints.h"

namespace ksx {

struct debugger_state;

// The flag bit of Program breakpoints.
inline constexpr uint8_t ebm_program_bit = 0x80;
// The access and marker kinds that get one of the four assignable bits, in
// table order: Read, Write, Alpha ... Echo.
inline constexpr int ebm_kind_count = 7;
inline constexpr uint32_t ebm_kinds[ebm_kind_count] = {bpt_read,  bpt_write, bpt_alpha, bpt_beta,
                                                       bpt_charly, bpt_delta, bpt_echo};
inline constexpr uint8_t ebm_assignable_bits[4] = {0x1, 0x2, 0x4, 0x8};
// The EXclude groups one map can hold.
inline constexpr int ebm_exclude_groups_max = 10;

// The difference request: its option, the entry size, and the most entry
// bytes one request carries before it is sent.
inline constexpr uint8_t ebm_request_option = 4;
inline constexpr uint32_t ebm_entry_size = 20;
inline constexpr uint32_t ebm_entry_bytes_max = 4075;
inline constexpr uint16_t ebm_no_condition = 255;

// One record of a flag map: a range of physical addresses with the kinds
// set there, its flag bits and its data-condition code.
struct ebm_record {
    uint32_t first = 0, last = 0;
    uint32_t types = 0;
    uint8_t bits = 0;
    uint16_t condition = ebm_no_condition;
    int32_t condition_index = -1;  // in the map's condition table
};

struct ebm_map {
    std::vector<ebm_record> records;  // sorted by address, without overlaps
    datacond_table conditions;
};

struct emulator_bp_memory {
    ebm_map current;  // what the probe holds
    ebm_map next;     // what the last commit built
    uint16_t bit[ebm_kind_count] = {};
    uint32_t maps[ebm_kind_count] = {};
    uint16_t previous_bit[ebm_kind_count] = {};
    uint32_t previous_maps[ebm_kind_count] = {};
    bool forced_change = false;
    bool changed = false;  // the last commit changed the assignment
    bool in_use = false;   // the breakpoint memory holds breakpoints
    // Masked into every record's start and end when not 0 (CPU selection).
    uint32_t physical_address_mask = 0;
    uint32_t entries_sent = 0;  // entries of the last transfer
    // The current map as a breakpoint list (Break.List /HARD 0 shows it).
    breakpoint_list shown;
};

// One run of the difference walk (an entry of the request).
struct ebm_entry {
    uint32_t first, last;
    uint32_t segment_first, segment_last;
    uint8_t new_bits, old_bits;
    uint16_t condition;
};

// The commit's hardware step on the emulator line: build, assign, send.
// 1 done (also when nothing was sent), -1 failed (message shown).
// `commit_stopped` is set when the target had to be stopped for the change.
int emulator_bp_memory_commit(debugger_state& d, bool& commit_stopped);
// The differences between two maps, in address order.
std::vector<ebm_entry> ebm_differences(const ebm_map& current, const ebm_map& next);
// The entry in its 20 wire bytes.
void ebm_entry_put(uint8_t* out, const ebm_entry& e);
// Clears the bit assignment and forces the next commit to count it changed.
void emulator_bp_assignment_reset(debugger_state& d);
// Frees both maps and the assignment (the flag-memory reset).
void emulator_bp_memory_reset(debugger_state& d);

}  // namespace ksx
