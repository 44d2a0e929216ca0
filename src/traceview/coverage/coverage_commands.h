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
#include "core/command_table.h"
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
// The column text of a range from the AND and the OR of its flag bytes.
const char* coverage_column_text_flags(uint8_t all, uint8_t any, bool* highlight);

// The sums of the tree windows over an entry's range, built piece by piece
// (the AND is kept inverted so that zeroed sums start right).
struct coverage_tree_sums {
    uint8_t not_all = 0, any = 0;
    uint8_t partial = 0;  // the instruction being counted lacks an outcome
    uint32_t bytes = 0;
    uint32_t conditional = 0, taken_missing = 0, nottaken_missing = 0, fully_covered = 0;
    uint32_t read = 0, written = 0;
};
void coverage_tree_accumulate(coverage_tree_sums& s, uint32_t offset, uint16_t space, uint32_t length);
// The header text behind the name column and one entry's row (null: an
// entry without range, blank fields); `variables` for ListVar.
std::string coverage_tree_header(bool variables);
std::string coverage_tree_row(bool variables, const coverage_tree_sums* s);
// The same written at the current output position of a window.
void coverage_tree_print(bool variables, const coverage_tree_sums* s);
// The width of a row.
int coverage_tree_width(bool variables);

// ListModule, ListFunc, ListVar and ListLine (parameter 0, 0x100, 0x200,
// 0x400): the symbol-tree windows of the map, opened by the program's
// window service (the tree windows live with the symbol lists).
void coverage_tree_command(trace_store& t, const cmd_call& call);
struct coverage_view_services {
    // Opens the tree window of a kind (0 modules, 1 functions, 2 variables,
    // 4 lines) over the range the arguments give; 1 when a window opened.
    int (*open_tree)(int kind) = nullptr;
    // The address dialog of the data windows (Goto...).
    void (*goto_dialog)() = nullptr;
};
coverage_view_services& coverage_views();
// The command group of the trace method a coverage window was opened from
// ("Onchip", "Trace" ...): its tool bar's commands start with it.
const char* coverage_window_group(window_record* w);
void coverage_window_set_group(window_record* w, const char* group);
// The tool bars of the List window and of the tree windows.
extern const command_record coverage_list_buttons[];
extern const command_record coverage_tree_buttons[];
// The List window's selection: the first address of the picked run.
bool coverage_list_selection(window_record* w, uint32_t* address, uint32_t* access_class, bool* data_run);

}  // namespace ksx
