// The global tables over all programs: how a finished program's lists are
// appended to them (merges), how each table is ordered and indexed
// afterwards, and the names table, rebuilt whole from programs, top-level
// modules, statics and locals.
//
// A merge allocates a new entries array (old count + new count + 1), copies
// the old entries and appends the program's records in list order; for the
// owner-merged tables the records' link words then name the program. An
// allocation failure ends the load (out of memory) and leaves the table as
// it was. While sorting is off (a load with /MORE) merges only append and
// the sort-pending flag is set; the next merge with sorting on orders the
// whole table.
#pragma once
#include <cstdint>

#include "symbols/symdb_state.h"

namespace ksx {

// Space keys: the class word of symbols, modules, sections and frames; the
// space word of the other records (0 while space ids are not kept).
uint32_t symtab_space_of_header(const void* record);
uint32_t symtab_space_of_line(const void* record);
uint32_t symtab_space_of_stack(const void* record);
uint32_t symtab_space_of_frame(const void* record);
uint32_t symtab_space_of_attribute(const void* record);
uint32_t symtab_space_of_autoload(const void* record);

// --- the load finish's table steps -----------------------------------------

// Types: named types (flag 0x04, code not 28) behind the named part, the
// others behind the rest; each type's link names the program; the named
// part sorted by name.
void symtab_merge_types(symdb_state& st, symdb_program* p);
// Macros: appended, owner-linked, sorted by name.
void symtab_merge_macros(symdb_state& st, symdb_program* p);
// Source files: appended; each takes the class of its enclosing MODULE;
// ordered like modules.
void symtab_merge_sources(symdb_state& st, symdb_program* p);
// Sections: appended and ordered (symdb_order_sections).
void symtab_merge_sections(symdb_state& st, symdb_program* p);
// Modules: appended and ordered (symdb_order_modules).
void symtab_merge_modules(symdb_state& st, symdb_program* p);
// Line records: appended (links kept) and ordered (symdb_resort_lines).
void symtab_merge_lines(symdb_state& st, symdb_program* p);

void symtab_merge_stacks(symdb_state& st, symdb_program* p);
void symtab_merge_frames(symdb_state& st, symdb_program* p);
void symtab_merge_attributes(symdb_state& st, symdb_program* p);
void symtab_merge_imports(symdb_state& st, symdb_program* p);
void symtab_merge_maps(symdb_state& st, symdb_program* p);
// Statics: appended; the number appended must equal the program's symbol
// count, else the load stops with "#load_inconsp" (1000).
void symtab_merge_statics(symdb_state& st, symdb_program* p);
void symtab_merge_functions(symdb_state& st, symdb_program* p);
// Locals: appended in load order; the previous last local links to the
// program's first.
void symtab_merge_locals(symdb_state& st, symdb_program* p);

// --- ordering and indexes ------------------------------------------------------

void symtab_sort_statics(symdb_state& st);
// Every static's next link follows the table (the last one's is null).
void symtab_link_statics(symdb_state& st);
// Every local's next link follows the table.
void symtab_link_locals(symdb_state& st);
// Each section's next is its successor in the table.
void symtab_link_sections(symdb_state& st);
// Each module's next is its successor, and each owner module's second link
// starts the chain of the modules that name it (continued through their
// second links, in table order).
void symtab_link_modules(symdb_state& st);
// Each line record's next is its successor in the table.
void symtab_link_lines(symdb_state& st);
// Rebuilds and sorts the names table (empty while sorting is off).
void symtab_build_names(symdb_state& st);
// Each program's next link follows the program table.
void symtab_link_programs(symdb_state& st);
void symtab_sort_functions(symdb_state& st);
void symtab_sort_stacks(symdb_state& st);
// Sort, then merge neighbours of equal address (empty descriptions give
// way, a description beginning with byte 2 yields, two different ones both
// stay with "#load_frameoverlap", naming the given program, else the
// current one).
void symtab_sort_frames(symdb_state& st, const char* program_name = nullptr);
// Sort, then (without space ids) OR neighbours of equal address into one.
void symtab_sort_attributes(symdb_state& st);
// Sort by start and sequence, then report the first overlapping pair of
// counted ranges ("#load_overlap") while the load writes code.
void symtab_sort_maps(symdb_state& st);
void symtab_sort_types(symdb_state& st);
void symtab_sort_macros(symdb_state& st);
void symtab_sort_sources(symdb_state& st);

// Sections by start address (per space while space ids are kept); each
// section's next is its successor in the table.
void symdb_order_sections(symdb_state& st);
// Modules by start address, then folded name (per space); each module's
// next is its successor, and each owner module chains the modules that
// name it.
void symdb_order_modules(symdb_state& st);
// Line records by address, per space while space ids are kept, with the
// line comparator as tie-break; a run of equal starts takes the largest of
// its records' own ends (so no end stays widened by records since
// removed); then the same-address pass and the space runs. Only while the
// table is not empty and sorting is on.
void symdb_resort_lines(symdb_state& st);
// The line tie-break: same source file: line, column (and column start and
// end while space ids are kept); different files: their parents' start
// addresses, then the parents' creation order.
int symdb_compare_lines(const symdb_state& st, const void* a, const void* b);
// Lines, then columns (signed): the comparator of the per-file line sort.
int symdb_compare_line_numbers(const symdb_state& st, const void* a, const void* b);
// Neighbours of equal start: different files swap when the record before
// them has the second one's file; records of one file swap when that
// makes the line sequence smoother. Then the next links follow the table.
void lines_fix_same_address(symdb_state& st);

// --- removal --------------------------------------------------------------------

// Compacts a table to the entries the predicate keeps, in order; returns
// how many were removed (the count and terminator follow).
uint32_t symtab_remove_if(symtab_table& t, bool (*remove)(const void* entry, const void* key), const void* key);

}  // namespace ksx
