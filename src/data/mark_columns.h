// Mark columns: the columns of per-address marks beside dump, view and list
// windows. A `mark_column` reads one 32-bit mark word per byte and turns the
// words of one unit into a 10-character cell; the breakpoint column (the
// default of a dump) and the flag column are built here, other subsystems
// (coverage, CTS, caches) publish their own descriptors.
#pragma once
#include <cstdint>

#include "expr/expr_result.h"

namespace ksx {

struct debugger_state;

constexpr int mark_cell_width = 10;

struct mark_statistics;

struct mark_column {
    // One word per byte of [a, a + count); 1, or an error code. Modes 2 and
    // -2 start the words from the breakpoint kinds of bits 16-23; the views
    // pass -1.
    int (*read)(debugger_state& d, const address_value& a, uint32_t count, uint32_t* words, int mode);
    // The 10-character cell of one unit from the words of its bytes.
    void (*write_cells)(void* unused, int count, const uint32_t* words, char* cell);
    const char* title;  // 10 characters above the column
    int shown_by_default;
    void (*accumulate)(const address_value& a, uint32_t length, mark_statistics* stats);
    void (*print_statistics)(int final, int unused, mark_statistics* stats);
    int reserved1;
    const char* name;
    int parameter;
    int reserved2;
};

// Breakpoint type bits the columns read (the debugger's breakpoint words).
enum mark_bp_bit : uint32_t {
    mark_program = 0x1,
    mark_spot = 0x4,
    mark_read = 0x8,
    mark_write = 0x10,
    mark_alpha = 0x20,
    mark_beta = 0x40,
    mark_charly = 0x80,
    mark_delta = 0x100,
    mark_echo = 0x200,
};

// Flag column words.
enum mark_flag_bit : uint32_t {
    mark_flag_read = 0x100,
    mark_flag_written = 0x200,
    mark_flag_no_read_memory = 0x1000000,
    mark_flag_no_write_memory = 0x2000000,
    mark_flag_failed = 0x30000000,
    mark_unknown = 0x80000000,
};

extern const mark_column bp_mark_column;
extern const mark_column flag_mark_column;
// The blank descriptors of the options whose subsystems have not published
// one (coverage, CTS, caches): titled, with no marks.
extern const mark_column coverage_mark_column;
extern const mark_column cts_mark_column;
extern const mark_column icache_mark_column;
extern const mark_column dcache_mark_column;
extern const mark_column l2cache_mark_column;
extern const mark_column ic_hits_mark_column;
extern const mark_column dc_hits_mark_column;
// The APU data dump's column: ten blanks, no marks.
extern const mark_column apu_mark_column;

// The breakpoint column's read slot; also called by the register and
// peripheral views (modes 2 and -2 go on as 1 and -1: all type bits).
int bp_mark_read(debugger_state& d, const address_value& a, uint32_t count, uint32_t* words, int mode);
// 4, 1, 3, 2 or 0 by the class bits of the breakpoints overlapping
// [a + displacement, + length): the variable views colour lines by it.
int bp_mark_class(debugger_state& d, const address_value& a, uint32_t displacement, uint32_t length);
uint32_t or_of_words(const uint32_t* words, int count);

// The cell texts (exposed for the views that draw them themselves).
void bp_mark_cell(const uint32_t* words, int count, char* cell);
void flag_mark_cell(const uint32_t* words, int count, char* cell);
// The flag column's words from flag bytes of flag memory.
int flag_mark_read(debugger_state& d, const address_value& a, uint32_t count, uint32_t* words, int mode);

}  // namespace ksx
