// The debugger's working preferences of the SETUP group: how HLL steps are
// made (StepBreak, StepNoBreak, StepByStep, StepAutoAsm), the software
// interrupt masks of steps, the time-out factor of the external back-ends
// that talk over slow lines (the GDB remote client and the serial monitor),
// prefetch and alignment for code placement, the click command of list
// windows and the emulation-path menu entries (EMUPATH).
//
// `debugger_setup_commands` holds their records; the SETUP table of the
// debugger's top table includes it. `emulate_table` is the run-time table
// EMUPATH builds, the first table the debugger's top table includes.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/command_table.h"

namespace ksx {

inline constexpr uint32_t setup_timeout_factor_max = 15;
inline constexpr uint32_t setup_alignment_max = 32;
inline constexpr size_t setup_click_max = 29;
inline constexpr int setup_emupath_max = 10;
inline constexpr size_t setup_emupath_text_max = 79;

struct debugger_setup {
    uint8_t step_break = 0;
    uint8_t step_no_break = 0;
    uint8_t step_by_step = 0;
    uint8_t step_auto_asm = 0;
    // Software interrupt masks of ASM and HLL steps.
    uint8_t imask_asm = 0;
    uint8_t imask_hll = 0;
    // Multiplies the reply time-outs of the GDB client and the serial
    // monitor (1 to 15).
    uint32_t timeout_factor = 1;
    uint32_t prefetch = 0;
    uint32_t alignment = 1;
    // The click command of list windows ('*' runs at once, '?' edits).
    std::string click_command;
    // EMUPATH: the texts and labels in one block, the records over it.
    std::vector<char> emupath_block;
    std::vector<command_record> emulate;
};

// The messages of the ON/OFF settings and of PreFetch.
std::string setup_on_off_message(const char* text, bool on);
std::string setup_imask_message(bool asm_mask, bool hll_mask);
std::string setup_prefetch_message(uint32_t prefetch, uint32_t alignment);
// The softkey label of an EMUPATH text.
std::string emupath_label(const std::string& text);

// SETUP.TIMEOUT [<factor>]
void setup_timeout_command(const cmd_call& call);

extern const command_record debugger_setup_commands[];
// The "emulate" table (an empty table until EMUPATH gives texts).
const command_record* emulate_table();

}  // namespace ksx
