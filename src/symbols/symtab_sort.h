// The sort engine of the symbol tables and the orders it sorts by.
//
// Address order: every record kept in an address-ordered table begins with
// its 32-bit start address; tables are ordered by that (unsigned), then by
// a tie-break of the table. The engine first looks for ascending runs, so
// that a table that is already in order, or that consists of a few ordered
// runs (each program's records appended behind the others), costs one pass
// or a sort of its runs; otherwise it sorts the whole array with a
// non-recursive three-way quicksort. When the tie-break sets apart every
// two entries of equal start, the sorted order is the only one and a radix
// sort by start gives it; entries that compare equal keep the quicksort's
// arrangement. Comparators only compare; the sort loops poll the link
// every 100 comparisons.
//
// Name order: two 256-byte collation maps (case-sensitive with each lower-
// case letter just before its upper-case one; case-insensitive) and the
// name collation with the prefix and postfix characters of sYmbol.PREFIX and
// sYmbol.POSTFIX. Name sorts compare keys of the first 24 mapped characters
// first, in the quicksort, so equal names keep its arrangement.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

#include "symbols/symdb_state.h"

namespace ksx {

// The start address of a record of an address-ordered table.
inline uint32_t symtab_start_of(const void* record) { return *static_cast<const uint32_t*>(record); }

// A tie-break: negative, zero or positive like a comparison.
using symtab_tie_fn = int (*)(const symdb_state& st, const void* a, const void* b);

// How the engine ordered an array.
enum symtab_sort_method : uint8_t {
    sort_already_ordered = 0,   // fewer than two runs: untouched
    sort_runs_concatenated = 1, // the runs were sorted and joined
    sort_whole_array = 2,       // quicksort of the whole array
};
struct symtab_sort_result {
    uint32_t runs;  // 0 when the array was already in order
    symtab_sort_method method;
};

// Runs allowed: count / 50, at most the cap (2000; 1000 for line records).
inline constexpr uint32_t symtab_run_cap = 2000;
inline constexpr uint32_t symtab_line_run_cap = 1000;

// Orders entries by start address, then the tie-break (null: none).
symtab_sort_result symtab_sort_address(symdb_state& st, void** entries, uint32_t count, symtab_tie_fn tie,
                                       uint32_t run_cap = symtab_run_cap);
// The same, checking first whether the entries are already in order.
symtab_sort_result symtab_sort_checked(symdb_state& st, void** entries, uint32_t count, symtab_tie_fn tie);
// Whole-array sort by an arbitrary comparator (start addresses not looked at).
void symtab_sort_by(symdb_state& st, void** entries, uint32_t count, symtab_tie_fn compare);
// Sorts a singly linked list of records (linked through the pointer at
// link_offset) by start address and tie-break; returns the new head and
// stores the new tail.
void* symtab_sort_list(symdb_state& st, uint32_t count, void* head, void** tail, size_t link_offset,
                       symtab_tie_fn tie);

// Key of a record's address space (its class or space word).
using symtab_space_fn = uint32_t (*)(const void* record);
// Splits entries ordered by space into runs of equal space, growing the
// table's run array (2 x capacity + 256) as needed; returns the number of
// runs. An allocation failure stops the load (out of memory).
uint32_t symtab_space_runs(symdb_state& st, symtab_table& t, symtab_space_fn space);
// Orders a table by space (sorting runs of equal space by space when there
// are few, else the whole table), builds its space runs and sorts each run
// by address and tie-break (checked: sort only when out of order).
void symtab_order_by_space(symdb_state& st, symtab_table& t, symtab_space_fn space, symtab_tie_fn tie, bool checked,
                           uint32_t run_cap = symtab_run_cap);
// Orders a table by address and tie-break, per space while space ids are
// kept (with space runs), else as one run (runs dropped).
void symtab_order_table(symdb_state& st, symtab_table& t, symtab_space_fn space, symtab_tie_fn tie, bool checked,
                        uint32_t run_cap = symtab_run_cap);

// --- collation ---------------------------------------------------------------

using symtab_collation_map = std::array<uint8_t, 256>;
// Map 1: case-sensitive; map 2: case-insensitive.
const symtab_collation_map& symtab_collation_case();
const symtab_collation_map& symtab_collation_nocase();

// The prefix and postfix characters a name comparison uses (0 none).
struct symtab_collation {
    char prefix = 0;
    char prefix2 = 0;
    char postfix = 0;
};
inline symtab_collation symtab_collation_of(const symdb_state& st) {
    return {st.settings.prefix, st.settings.prefix2, st.settings.postfix};
}

// Compares two NUL-terminated texts through a map.
int symtab_compare_mapped(const char* a, const char* b, const symtab_collation_map& map);
// The same for two counted texts; the end reads as 0, so a text that
// another begins with sorts first.
int symtab_compare_mapped_n(const char* a, size_t la, const char* b, size_t lb, const symtab_collation_map& map);
// The name collation without ties: prefix rule, else postfix rule, else
// case-insensitive then case-sensitive.
int symtab_compare_names(const char* a, const char* b, const symtab_collation& c);
// The name collation of the names table: names, then kind, then start.
int symtab_compare_named(const symdb_state& st, const void* a, const void* b);
// The symbol tie-break of equal starts: kind ascending, end descending,
// class ascending (signed), flags ascending, then the name collation.
int symtab_symbol_tie(const symdb_state& st, const void* a, const void* b);
// Case-insensitive, then case-sensitive name order of types and macros.
int symtab_compare_type_names(const symdb_state& st, const void* a, const void* b);
int symtab_compare_macro_names(const symdb_state& st, const void* a, const void* b);

// How symtab_sort_names packs a name into its key.
enum symtab_key_mode : uint8_t {
    key_plain = 0,     // the first 24 mapped characters
    key_names = 1,     // names table: prefix skipped; with a postfix four bytes
};
// Orders entries by name through packed keys, then by the comparator; the
// name of an entry is given by name_of. Falls back to the comparator alone
// when the keys cannot be allocated.
void symtab_sort_names(symdb_state& st, void** entries, uint32_t count, const char* (*name_of)(const void*),
                       symtab_tie_fn compare, symtab_key_mode mode);

}  // namespace ksx
