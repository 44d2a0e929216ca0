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
// The register whose field (name or value) lies under a cell of the
// register window's lines; "" when none can be set there.
std::string tpu_register_at(const std::vector<std::string>& lines, int line, int column);
// "  X" three-character form of a low byte.
std::string tpu_three_column_hex(uint32_t value);
// One line of TPU.List: word address, the word, its text.
std::string tpu_list_line(const tpu_debug_state& t, int word_address);
// One line of TPU.ListEntry (16-bit entries).
std::string tpu_list_entry_line(const tpu_debug_state& t, int line);
// Words per line of the dump window for a visible width.
int tpu_dump_words_per_line(int width);
// The dump window's layout: four address columns, then nine columns per
// word (a blank and the four bytes); it reads at most 8192 bytes at once.
inline constexpr int tpu_dump_address_width = 4;
inline constexpr int tpu_dump_word_width = 9;
inline constexpr int tpu_dump_request_max = 8192;
// The header: "addr", then each word of a line numbered by its low hex
// digit over its first byte.
std::string tpu_dump_header(int words_per_line, int start);
// Whether the visible lines ask for at most 8192 bytes ("too large" else).
bool tpu_dump_request_fits(int words_per_line, int rows);
// The byte address under a cell (content line from 0, column), -1 for the
// address column, the blanks between words and right of the last word.
int tpu_dump_byte_at(int start, int words_per_line, int line, int column);
// The cell of a byte's first hex digit (line -1: not in the dump).
struct tpu_dump_cell {
    int line = -1;
    int column = -1;
};
tpu_dump_cell tpu_dump_cell_of(int byte_address, int start, int words_per_line);
// The list windows' first line that keeps a line between the first tenth
// and two thirds of the visible lines: `top` when it is there already,
// else the line a third down the window.
int tpu_list_scroll_for(int line, int top, int rows);

extern const command_record tpu_commands[];

// The functions TPU, TPU.LONG, TPU.RUN, TPU.IDLE, TPUBASE.ADDRESS.
void fn_tpu(expr_value* r, void* const* args);
void fn_tpu_long(expr_value* r, void* const* args);
void fn_tpu_run(expr_value* r, void* const* args);
void fn_tpu_idle(expr_value* r, void* const* args);
void fn_tpu_base_address(expr_value* r, void* const* args);

}  // namespace ksx
