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
// The attribute bit a column sets on a cell that asks for attention.
constexpr uint32_t mark_cell_highlight = 0x400;

// The statistics block of a list line: the column's accumulator.
struct mark_statistics {
    uint32_t words[8];
};

// Where a run scan reads next after a block without marks (read_skip).
struct mark_skip {
    bool found = false;       // the block had no marks: the positions below hold
    bool below_found = false;  // a marked address below the block
    bool above_found = false;  // a marked address above it
    uint32_t below = 0, above = 0;
};

struct mark_column {
    // One word per byte of [a, a + count); 1, or an error code. Modes 2 and
    // -2 start the words from the breakpoint kinds of bits 16-23; the views
    // pass -1.
    int (*read)(debugger_state& d, const address_value& a, uint32_t count, uint32_t* words, int mode);
    // The 10-character cell of one unit from the words of its bytes. A
    // column may mark the cell: it sets or clears bits of `attribute`, the
    // attribute word the view draws the cell with (bit 0x400 highlights
    // it); null where the view keeps its own attribute.
    void (*write_cells)(uint32_t* attribute, int count, const uint32_t* words, char* cell);
    const char* title;  // 10 characters above the column
    int shown_by_default;
    // Adds [a, a + length) to the statistics (the grouped lists); 1 or an
    // error code.
    int (*accumulate)(debugger_state& d, const address_value& a, uint32_t length, mark_statistics* stats);
    // The statistics columns at the output position: the header when
    // `final` is 0, else the row of `stats` (null: empty statistics).
    void (*print_statistics)(int final, const mark_statistics* stats);
    int statistics_width;  // the columns print_statistics writes
    const char* name;      // the option that selects the column ("FLAG", "DCACHE")
    int parameter;         // the cache (0 IC, 1 DC, 2 L2) or list mode; bit 0 set: lists view data
    // A read as `read` that also tells, for a block without marks, where
    // marked addresses lie around it (run lists skip the space between);
    // null: every address is read.
    int (*read_skip)(debugger_state& d, const address_value& a, uint32_t count, uint32_t* words, mark_skip* skip);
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
    // Set by the column's read when the word holds the second type word of
    // a breakpoint that is only disabled there: its kinds are drawn dimmed.
    mark_bp_second = 0x80000000,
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
// The cache columns: the way that holds each address in the debugger's
// image of the instruction, data and second-level cache.
extern const mark_column icache_mark_column;
extern const mark_column dcache_mark_column;
extern const mark_column l2cache_mark_column;
// The cache of a cache column (0 IC, 1 DC, 2 L2), else -1.
int mark_column_cache(const mark_column* m);
// With a cache column: both addresses in the class of its cache (the low
// 16 bits kept), unless they already carry a cache class (IC, DC, NC, L2).
void cache_view_address_class(const mark_column* m, address_value& start, address_value& end);
// The descriptors of the options whose subsystems live above this one
// (coverage, CTS, cache hits): titled, with no marks, until the program
// fills them in from those subsystems.
extern mark_column coverage_mark_column;
// Blank until CTS installs its access column (the reconstructed memory's
// marks while CTS shows the recorded history).
extern mark_column cts_mark_column;
extern mark_column ic_hits_mark_column;
extern mark_column dc_hits_mark_column;
// The APU data dump's breakpoint column: ten blanks and no marks until the
// APU module installs its own.
extern mark_column apu_mark_column;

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
