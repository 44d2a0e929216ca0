// The COVerage commands of the trace groups: ADD walks the selected trace
// and marks what it executed and accessed, Set and Delete edit the map by
// hand, SAVE and LOAD write and read the coverage file, Init and RESet
// discard the map, EXTRACT writes the traced code into target memory and
// ComPare checks target memory against it; List and the tree windows show
// the map.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "cli/args.h"
#include "traceview/eval/tchart_buffer.h"

namespace ksx {

struct trace_store;
struct window_record;
struct trace_sub_entry;

void coverage_add_command(trace_store& t, const cmd_call& call);
void coverage_set_command(trace_store& t, const cmd_call& call);  // parameter 0 Set, 1 Delete
void coverage_init_command(trace_store& t, const cmd_call& call);
void coverage_save_command(trace_store& t, const cmd_call& call);
void coverage_load_command(trace_store& t, const cmd_call& call);
void coverage_extract_command(trace_store& t, const cmd_call& call);  // parameter 0 EXTRACT, 1 ComPare
void coverage_list_command(trace_store& t, const cmd_call& call);
// The lines a List window shows (header first), null for other windows.
const std::vector<std::string>* coverage_list_lines(window_record* w);

// The walk of ADD over one trace source: the per-instruction marking.
struct coverage_walk {
    int64_t last_reported = 0;
    uint8_t* pending_branch = nullptr;   // first flag byte of the previous conditional branch
    uint32_t pending_start = 0, pending_end = 0, pending_class = 0;
    bool alpha = false;
    // Adds an Alpha breakpoint over [start, end] (null: none).
    void (*add_alpha)(void* ctx, uint32_t start, uint32_t end, uint32_t access_class) = nullptr;
    void* ctx = nullptr;
    bool diagnostics = false;  // flow errors shown as they are found
    int flow_errors = 0;       // the reconstruction's error total
};
// The callback of one executed instruction (always 1).
int coverage_add_instruction(void* walk, const trace_sub_entry& e);
// Walks [first, last] of a source in blocks and marks the map; 0, or the
// block status that stopped it (-1 on a user break).
int coverage_add_walk(trace_source& s, coverage_walk& w, const tchart_services& sv);

// Whether an instruction word is a conditional branch (bc, bclr, bcctr
// whose BO field does not say "always").
bool coverage_conditional_branch(uint32_t word);

// The List window's runs (14.157): a run of equal state ends at `end`.
struct coverage_run {
    uint32_t end = 0;     // first address after the run (0: the top of the space)
    uint32_t cls = 0;
    uint32_t length = 0;  // 0 for a whole 4 GB space
    uint8_t flags = 0;
};
// The runs of the whole map in address order; false when there are too
// many (more than 16,777,216).
bool coverage_build_runs(std::vector<coverage_run>& out);
// The state text (16 characters) of a run's flags.
const char* coverage_run_text(uint8_t flags);
// The 10-character column text over [a, a + length) and whether it keeps
// the highlight.
const char* coverage_column_text(uint32_t offset, uint16_t space, uint32_t length, bool* highlight);
// Counters over a range.
struct coverage_code_count {
    uint32_t instructions = 0, conditional = 0, taken_missing = 0, nottaken_missing = 0, executed = 0,
             fully_covered = 0;
};
coverage_code_count coverage_count_code(uint32_t offset, uint16_t space, uint32_t length);
void coverage_count_data(uint32_t offset, uint16_t space, uint32_t length, uint32_t* read, uint32_t* written);

}  // namespace ksx
