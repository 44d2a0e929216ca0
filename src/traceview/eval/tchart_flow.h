// Program-flow reconstruction from recorded bus cycles.
//
// A bus trace shows the fetches of the processor, not the instructions it
// executed: a prefetch queue fetches ahead, throws the prefetched words away
// at a taken branch, and the loads and stores of an instruction appear a
// few cycles after its fetch. `tchart_reconstruct_flow` walks the expanded
// sub-entries of a block, decodes the instruction at each fetch, decides
// which fetches were executed (following branches through the fetches that
// come after them), links the data cycles that belong to each executed
// instruction and marks it for the walks that read the block. Where the
// fetch stream cannot be followed it tries the plausible restart points with
// bounded trial runs and keeps the one with the lowest error score. The
// returned score is the walk's flow-error count.
//
// Results on the entries: an executed instruction's first fetch entry gets
// `tsb_executed`, its `link` points at itself, `decode` holds its decode
// flags (`tflow_decode`), `target` the branch target it went to; each data
// entry matched to it links to that instruction entry.
#pragma once
#include <cstdint>
#include <string>

#include "traceview/eval/tchart_buffer.h"

namespace ksx {

// Decode flags of one instruction.
enum tflow_decode : uint32_t {
    tfd_direct = 0x1,          // unconditional, target known from the word
    tfd_direct_cond = 0x2,     // conditional, target known from the word
    tfd_indirect = 0x4,        // unconditional through a register
    tfd_indirect_cond = 0x8,   // conditional through a register
    tfd_branch_kinds = 0xF,
    tfd_target_from_data = 0x10,  // target from data or the saved return address
    tfd_saves_return = 0x40,
    tfd_undecodable = 0x80,
    // An unconditional trap: it always takes the program exception, the
    // word after it is never reached from it.
    tfd_always_exception = 0x100,
    tfd_no_bytes = 0x8000,
};

// What one walk takes from the processor and the source, once per call.
struct tflow_settings {
    int prefetch = 0;          // fetches searched for a restart (0: no restart search)
    int data_window = 32;      // bytes of cycles searched for an instruction's data
    uint32_t alignment = 4;    // of instruction fetches (1 for variable-length code)
    int branch_window = 8;     // bytes of fetches searched for a branch's path
    bool no_reads = false, no_writes = false;
    uint32_t source_mode = 0;  // the source's mode flags
    bool flow_source = false;
};
tflow_settings tflow_settings_for(const tchart_services& sv, const trace_source& s);

// One decoded instruction: decode flags, length, branch target (when the
// word names it), the data access (kind 1 read / 2 write, width in bytes).
struct tflow_instruction {
    uint32_t decode = 0;
    int length = 4;
    uint32_t target = 0;
    bool has_target = false;
    uint8_t access_kind = 0;
    uint8_t access_width = 0;
};
tflow_instruction tflow_decode_instruction(const uint8_t* bytes, int count, uint32_t address, bool vle);

// The walk, `tchart_reconstruct_flow` (declared with the buffer): its
// score, 0 when every fetch was followed.
// A trial from a candidate entry (no marks, no reports); its score, or 1
// when no trial may run (inside a trial, or the budget spent).
int tchart_trial_reconstruct(const tchart_services& sv, tchart_reconstruction& r, int candidate, bool in_trial);
// The text shown for a flow error at an entry: "0x" and the address, and
// the record number on a record's first entry.
std::string tchart_flow_error_text(const trace_sub_entry& e);

}  // namespace ksx
