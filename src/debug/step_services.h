// What the go-till commands and the line steps need of the parts above the
// debugger core: source lines and functions (the symbol database), the
// flow of one instruction (the disassembler), stack frames and return
// points (the frame analysis), the replay and VM engines, FLASH.AUTO and
// the step recorder of the trace side. One record of named functions whose
// defaults answer "none": no line, no function, nothing decoded, no frame,
// nothing replayed. The program installs the real ones (app/); tests
// install their own.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "expr/expr_result.h"
#include "ppc/ppc_insn.h"

namespace ksx {

struct debugger_state;

// A source line: its first and last address (inclusive), number and file.
struct step_line {
    uint32_t start = 0;
    uint32_t end = 0;
    int32_t number = 0;
    const char* file = nullptr;
};

// One decoded instruction: its length (0: not decodable), flow bits (the
// instruction description's ppc_flow) and the branch target of direct
// branches.
struct step_decoded {
    int length = 0;
    uint32_t flow = 0;
    uint32_t target = 0;
};

// Flow bits the walker reacts to, by the names it uses for them.
enum step_flow : uint32_t {
    sfl_direct = pfl_direct,
    sfl_direct_cond = pfl_direct_cond,
    sfl_indirect = pfl_indirect,
    sfl_indirect_cond = pfl_indirect_cond,
    sfl_return = pfl_return,
    sfl_call = pfl_link,
    sfl_unknown = pfl_undefined,
    sfl_branch = pfl_direct | pfl_direct_cond | pfl_indirect | pfl_indirect_cond,
};

// How a function returns, as the frame analysis answers it.
enum step_return_answer : int {
    sra_none = 0,     // no function: "#emu_nofunc"
    sra_list = 1,     // the return points are listed
    sra_search = 2,   // search the code from the PC to the function's end
    sra_single = 3,   // one address (checked for a flow change)
};

// The frame of the PC: the stack pointer of the function's frame and the
// address it returns to.
struct step_frame {
    uint32_t stack = 0;
    uint32_t return_address = 0;
};

// An instruction the walker passed straight through: handed to the step
// recorder after a go, so that the trace knows what the go executed.
struct step_saved_instruction {
    uint32_t address = 0;
    uint8_t length = 0;
    uint8_t bytes[4] = {};
};

// A stop of a run through the recorded history: an instruction executed in
// start..end (rsk_execute) or a data read or write there; the kinds are the
// breakpoint types they stand for.
enum replay_stop_kind : uint32_t {
    rsk_execute = 0x1,  // bpt_program
    rsk_read = 0x8,     // bpt_read
    rsk_write = 0x10,   // bpt_write
};
struct replay_stop {
    uint32_t start = 0;
    uint32_t end = 0;
    uint32_t kinds = 0;
};
// The replay takes at most so many stops at once.
inline constexpr size_t replay_stops_max = 32;

struct step_services {
    // --- symbols ---
    // The line record holding the address.
    bool (*line_at)(debugger_state& d, uint32_t address, uint32_t access_class, step_line* out);
    // Whether a line record starts exactly at the address.
    bool (*line_starts_at)(debugger_state& d, uint32_t address, uint32_t access_class);
    // The first line record that starts after the address (its start
    // differs from it).
    bool (*next_line_after)(debugger_state& d, uint32_t address, uint32_t access_class, step_line* out);
    // The function holding the address: its first and last address.
    bool (*function_at)(debugger_state& d, uint32_t address, uint32_t access_class, uint32_t* start,
                        uint32_t* end);
    // The address lies in an inlined block.
    bool (*in_inline_block)(debugger_state& d, uint32_t address, uint32_t access_class);
    // --- disassembler ---
    // Decodes the instruction at `address` from `bytes` (`length` valid);
    // the access class chooses the instruction set (V: variable length).
    step_decoded (*decode)(debugger_state& d, uint32_t address, uint32_t access_class, const uint8_t* bytes,
                           int length);
    // The per-core pre-analysis: bytes it consumed at the address (0 none,
    // -1 fails the walk). `add_target` adds a run target (a no-op in the
    // return search).
    int (*pre_analysis)(debugger_state& d, uint32_t address, void (*add_target)(debugger_state&, uint32_t));
    // --- frame analysis ---
    // The frame of the PC (false: cannot be computed).
    bool (*frame_of_pc)(debugger_state& d, step_frame* out);
    // The return address `level` frames up (1: the caller).
    bool (*unwind_level)(debugger_state& d, int level, uint32_t* return_address);
    // How the function at the PC returns; sra_list fills `points`,
    // sra_single puts its address there.
    int (*return_points)(debugger_state& d, uint32_t pc, uint32_t access_class, std::vector<uint32_t>& points);
    // --- breakpoints ---
    // A temporary Program breakpoint for a run target (not committed yet):
    // false when the breakpoint set went invalid.
    bool (*temporary_add)(debugger_state& d, const address_value& at);
    // The address group of an address is enabled (replay address groups).
    bool (*address_group_enabled)(debugger_state& d, const address_value& at);
    // FLASH.AUTO is programming (temporary breakpoints only on-chip while
    // stepping).
    bool (*flash_auto_active)(debugger_state& d);
    // The ART step recorder takes the instructions a go passed.
    void (*art_record)(debugger_state& d, const step_saved_instruction* list, size_t count);
    // --- replay (CTS) and VM ---
    // The replay runs to the first of the stops it meets (backward: back
    // to the last one met before the present position); at most
    // replay_stops_max.
    void (*replay_run_to)(debugger_state& d, const replay_stop* stops, size_t count, bool backward);
    // The replay's step over (HLL lines when hll), its backward step and
    // backward step over.
    void (*replay_step_over)(debugger_state& d, bool hll);
    void (*replay_step_back)(debugger_state& d, bool over, bool hll);
    // The replay runs to the next (backward: previous) record that
    // violates (warning: warns).
    void (*replay_till)(debugger_state& d, bool warning, bool backward);
    // The replay is refreshed for the views.
    void (*replay_refresh)(debugger_state& d);
    // The VM runs until the program counter reaches one of the addresses
    // (more than 32: nothing runs).
    void (*vm_run_to)(debugger_state& d, const uint32_t* targets, size_t count);
};

bool step_no_line(debugger_state& d, uint32_t address, uint32_t access_class, step_line* out);
bool step_no_line_start(debugger_state& d, uint32_t address, uint32_t access_class);
bool step_no_function(debugger_state& d, uint32_t address, uint32_t access_class, uint32_t* start, uint32_t* end);
bool step_not_inline(debugger_state& d, uint32_t address, uint32_t access_class);
step_decoded step_no_decode(debugger_state& d, uint32_t address, uint32_t access_class, const uint8_t* bytes,
                           int length);
int step_no_pre_analysis(debugger_state& d, uint32_t address, void (*add_target)(debugger_state&, uint32_t));
bool step_no_frame(debugger_state& d, step_frame* out);
bool step_no_unwind(debugger_state& d, int level, uint32_t* return_address);
int step_no_return_points(debugger_state& d, uint32_t pc, uint32_t access_class, std::vector<uint32_t>& points);
bool step_add_temporary(debugger_state& d, const address_value& at);
bool step_group_enabled(debugger_state& d, const address_value& at);
bool step_no_flash_auto(debugger_state& d);
void step_no_art(debugger_state& d, const step_saved_instruction* list, size_t count);
void step_no_replay_run(debugger_state& d, const replay_stop* stops, size_t count, bool backward);
void step_no_replay_over(debugger_state& d, bool hll);
void step_no_replay_back(debugger_state& d, bool over, bool hll);
void step_no_replay_till(debugger_state& d, bool warning, bool backward);
void step_no_replay_refresh(debugger_state& d);
void step_no_vm_run(debugger_state& d, const uint32_t* targets, size_t count);

inline constexpr step_services default_step_services{
    step_no_line,          step_no_line_start,     step_no_line,         step_no_function,
    step_not_inline,       step_no_decode,         step_no_pre_analysis, step_no_frame,
    step_no_unwind,        step_no_return_points,  step_add_temporary,   step_group_enabled,
    step_no_flash_auto,    step_no_art,            step_no_replay_run,   step_no_replay_over,
    step_no_replay_back,   step_no_replay_till,    step_no_replay_refresh, step_no_vm_run,
};

}  // namespace ksx
