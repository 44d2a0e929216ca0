// What the CTS list window asks of context tracking: the annotated lines
// around a position (source lines with the variables' values, call and
// return lines, executed instructions with their code and data records,
// interrupts, task switches, group changes and gap events), the fold state
// of each line for the tree column, and the changes of the levels shown
// (More and Less, folding a call or a line). Installed by the composition
// root; the defaults have no lines, so the window shows the records.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "trace/trace_source.h"

namespace ksx {

// Kinds of the annotated lines (the low bit: a line that stands for a record).
enum tlist_cts_kind : uint16_t {
    tcl_record = 0x0001,
    tcl_code = 0x0002,
    tcl_source = 0x0004,
    tcl_plain_record = 0x0010,
    tcl_value = 0x1000,
    tcl_line_record = 0x1301,
    tcl_line_call_record = 0x1500,
    tcl_line_end = 0x1600,
    tcl_call_return_record = 0x5100,
    tcl_function = 0x5201,
    tcl_task = 0x5400,
    tcl_interrupt = 0x5800,
    tcl_speculation_start = 0x5D00,
    tcl_speculation_end = 0x5E00,
    tcl_flow_lost = 0x5F00,
    tcl_group = 0x6100,
};

struct tlist_cts_line {
    uint16_t kind = 0;
    int32_t record = -1;  // the record the line shows (-1 none)
    int64_t position = 0;
    uint32_t address = 0, access_class = 0;
    bool call = false;    // a function line: call (else return)
    std::string text;     // value lines: "name = value"; function lines: the function
    std::vector<uint8_t> code;  // code lines: the instruction's bytes
    // Code lines in CTS.MODE CACHE: what the record did to the level-1
    // caches ("I:WB 3/1  D:..."); empty otherwise.
    std::string cache_marks;
    // The tree column: two pairs of cells, each a character and whether it
    // is a fold mark (drawn in the marks' colours).
    char tree[4] = {' ', ' ', ' ', ' '};
};

// Fold operations (the pop-up entries of the list).
enum tlist_cts_fold : int {
    tcf_call_lines = 0,  // a call's lines (click on the first tree pair)
    tcf_call = 1,        // a call's functions (click on the second pair)
    tcf_line = 2,        // a source line's instructions
    tcf_line_functions = 3,
};

struct tlist_cts_services {
    // The lines from `before` lines above the position to `after` below it:
    // 0; -1 when the build ran out of time; -2 when there is no annotated
    // list for the source.
    int (*lines)(const trace_source& s, int64_t position, int before, int after, std::vector<tlist_cts_line>* out);
    // More (0) and Less (1) over the whole list.
    void (*more_less)(int mode);
    // Folds or unfolds at the line's position: operation and code (0 the
    // click's toggle).
    void (*fold)(int64_t position, int operation, int code);
    // The matching return (forward) or call of the line at the position.
    int64_t (*matching)(int64_t position, bool forward);
    // The source text of the line starting at the address (at most ten
    // lines; none without text).
    std::vector<std::string> (*source_text)(uint32_t address, uint32_t access_class);
};

int tlist_cts_no_lines(const trace_source& s, int64_t position, int before, int after,
                       std::vector<tlist_cts_line>* out);
void tlist_cts_no_more_less(int mode);
void tlist_cts_no_fold(int64_t position, int operation, int code);
int64_t tlist_cts_no_matching(int64_t position, bool forward);
std::vector<std::string> tlist_cts_no_source(uint32_t address, uint32_t access_class);
inline constexpr tlist_cts_services tlist_cts_default_services = {
    tlist_cts_no_lines, tlist_cts_no_more_less, tlist_cts_no_fold, tlist_cts_no_matching, tlist_cts_no_source};

const tlist_cts_services& tlist_cts();
void tlist_cts_install(const tlist_cts_services& sv);
// The module's reset: nothing to forget, the installed services stay.
void tlist_cts_reset();

}  // namespace ksx
