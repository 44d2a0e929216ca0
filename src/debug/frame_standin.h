// The least frame analysis the go-till commands need until the stack
// unwinder of the debug information (DWARF call-frame records) answers
// for them: the SVR4 PowerPC back chain. A function's prologue
// `stwu r1,-N(r1)` stores the caller's stack pointer at 0(r1); the caller's
// LR is saved in the caller's frame at 4(back chain) (`mflr r0; stw r0,
// N+4(r1)`). Until the prologue ran (and after the epilogue's `mtlr`), the
// return address is still in LR. Return points are found by searching the
// function's code (the walker's return search).
#pragma once
#include <cstdint>
#include <vector>

#include "debug/step_services.h"

namespace ksx {

struct debugger_state;

bool svr4_frame_of_pc(debugger_state& d, step_frame* out);
bool svr4_unwind_level(debugger_state& d, int level, uint32_t* return_address);
// sra_search when a function holds the PC, else sra_none.
int svr4_return_points(debugger_state& d, uint32_t pc, uint32_t access_class, std::vector<uint32_t>& points);

}  // namespace ksx
