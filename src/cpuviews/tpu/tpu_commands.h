// The TPU command group of the debugger: module and base, run control of
// the microengine with breakpoints, the register, dump and list windows,
// the TPU peripheral view and the TPU expression functions.
#pragma once
#include <string>
#include <vector>

#include "core/command_table.h"
#include "cpuviews/tpu/tpu_access.h"
#include "expr/expr_result.h"

namespace ksx {

struct debugger_state;

// The system's TPU debugger.
tpu_debug_state& tpu_views();
// CPU selection: binds the TPU to the debugger's memory and initialises
// it; true when the CPU has a TPU (the caller activates the group).
bool tpu_cpu_selected(debugger_state& d);

// The register names of REGISTER.Set and TPU(): the index, -1 unknown
// (upper case, full name).
int tpu_register_index(const std::string& upper_name);
// The peripheral description file of TPU.VIEW.
std::string tpu_description_file(const tpu_debug_state& t);

// Window texts.
// The register window (11 lines of 44 columns); the error instead when
// the registers are not valid.
std::vector<std::string> tpu_register_lines(const tpu_debug_state& t, uint16_t dcnr, uint16_t link, uint16_t sglr);
// "  X" three-character form of a low byte.
std::string tpu_three_column_hex(uint32_t value);
// One line of TPU.List: word address, the word, its text.
std::string tpu_list_line(const tpu_debug_state& t, int word_address);
// One line of TPU.ListEntry (16-bit entries).
std::string tpu_list_entry_line(const tpu_debug_state& t, int line);
// Words per line of the dump window for a visible width.
int tpu_dump_words_per_line(int width);

extern const command_record tpu_commands[];

// The functions TPU, TPU.LONG, TPU.RUN, TPU.IDLE, TPUBASE.ADDRESS.
void fn_tpu(expr_value* r, void* const* args);
void fn_tpu_long(expr_value* r, void* const* args);
void fn_tpu_run(expr_value* r, void* const* args);
void fn_tpu_idle(expr_value* r, void* const* args);
void fn_tpu_base_address(expr_value* r, void* const* args);

}  // namespace ksx
