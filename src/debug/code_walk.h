// The code-flow analysis of a source line: which addresses a line step (or
// a return search) must stop at. The walker follows the instructions of an
// address range, and the ranges of the lines that its branches lead into,
// and collects the run targets (where the step ends), the call sites
// (where the step must enter a call or a return to follow it) and the
// instructions executed straight through (for the step recorder).
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "debug/step_services.h"

namespace ksx {

struct debugger_state;

inline constexpr size_t run_target_max = 1024;
inline constexpr size_t call_site_max = 1024;
inline constexpr size_t saved_instruction_max = 100;
inline constexpr int walk_depth_max = 64;
// Code is read in aligned blocks of at most this many bytes.
inline constexpr uint32_t walk_block_max = 256;

// Modes of the analysis.
enum walk_mode : int {
    walk_step_into = 1,
    walk_step_over = 2,
    walk_return_search = 4,
};

struct code_walk_state {
    // The run targets of a go-till (no duplicates).
    std::vector<uint32_t> targets;
    std::vector<uint32_t> call_sites;
    std::vector<step_saved_instruction> saved;
    bool saving = true;
    // Range starts walked already; the nesting depth.
    std::vector<uint32_t> visited;
    int depth = 0;
    // The address after the last range walked, and whether that range
    // ended on a branch (0x5 without 0x40).
    uint32_t end_after = 0;
    bool ended_on_branch = false;
    // Calls stepped over, and code the pre-analysis skipped.
    int calls = 0;
    int skipped = 0;
    // The class of the code being walked.
    uint32_t access_class = 0;
};

// Index of the target (an existing entry's when present); -1 when the
// list is full.
int add_run_target(code_walk_state& w, uint32_t address);
int add_call_site(code_walk_state& w, uint32_t address);
bool is_run_target(const code_walk_state& w, uint32_t address);
bool is_call_site(const code_walk_state& w, uint32_t address);
void code_walk_clear(code_walk_state& w);

// 1 done, 0 the start was walked already, -1 cannot analyse (the caller
// falls back to single steps). Fills targets, call sites and saved
// instructions of d.walk; unless it fails or the mode is the return
// search, the address after the last range walked is a target too.
int analyse_line_exits(debugger_state& d, uint32_t start, uint32_t end, int mode, uint32_t access_class);
// One range [start, end] (inclusive); reaching `stop` answers 1.
int walk_code_flow(debugger_state& d, uint32_t start, uint32_t end, uint32_t stop, int mode);

}  // namespace ksx
