// Tree lists of symbol windows: a flat array of entries over the records of
// the symbol database (programs, modules, functions, variables, scope
// members, line records) that a window shows one entry a line, indented,
// with an expand marker. The array is rebuilt when the database changed
// since the last build (its generation); single entries are expanded in
// place (their children inserted right behind them) or collapsed (their
// descendants removed).
//
// Invariants: the descendants of an entry follow it directly; a collapsed
// entry has no descendants in the array.
#pragma once
#include <cstdint>
#include <vector>

#include "debug/address_classes.h"

namespace ksx {

struct symdb_state;

enum tree_entry_kind : uint8_t {
    te_module = 1,
    te_function = 2,
    te_line = 3,
    te_variable = 4,  // a variable or other member symbol
    te_member = 5,    // a scope member of a function
    te_program = 6,
};

enum tree_entry_flag : uint8_t {
    tef_expanded = 0x1,
    tef_expandable = 0x2,  // the marker is drawn
    tef_functions = 0x4,   // a module's flat function view is shown
};

// What a tree shows at its top and what expanding inserts.
enum tree_kind : int {
    tk_modules = 0,          // modules; a module expands into functions, a function into lines
    tk_functions = 1,        // modules with functions in the range, expanded
    tk_variables = 2,        // modules with variables in the range, expanded
    tk_symbols = 3,          // programs (two or more) or modules; modules expand into all symbols
    tk_lines = 4,            // modules, functions and their lines, all expanded
    tk_module_variables = 5, // programs (two or more) or modules; modules expand into variables
};

struct tree_entry {
    const void* record = nullptr;  // program, module, symbol or line record
    uint8_t kind = 0;              // tree_entry_kind
    uint8_t flags = 0;             // tree_entry_flag bits
    uint16_t slot = 0;             // free for the owning window
};

struct tree_list;
// Called after an expansion (delta: entries inserted) or a collapse (minus
// the entries removed).
using tree_change_fn = void (*)(tree_list& tree, int index, int delta);

struct tree_list {
    std::vector<tree_entry> entries;
    int kind = tk_modules;
    uint32_t generation = 0;
    bool built = false;
    tree_change_fn changed = nullptr;
    int count() const { return int(entries.size()); }
};

void init_tree_list(tree_list& tree, int kind, tree_change_fn changed);
// Rebuilds the tree of its kind over the records in [start, end] (start
// null: every record). 0 when the tree is built and the database has not
// changed since, 1 after a rebuild, -1 when the entries could not be grown
// (the tree unchanged).
int build_symbol_tree(symdb_state& st, tree_list& tree, const address_value* start, uint32_t end);
// Room for `needed` entries: 0 when there is, 1 after growing (with 500
// entries of slack), -1 when growing failed.
int tree_list_reserve(tree_list& tree, size_t needed);
// Expands or collapses the entry at `index` (mode bit 0: the flat function
// view of a module). 0 when the index is beyond the entries, else 1.
int toggle_tree_node(symdb_state& st, tree_list& tree, int index, int mode);
// Writes an entry into the current window line at the output column:
// indentation, marker (field 3), text; `width` cells from there.
void draw_tree_entry(symdb_state& st, const tree_entry& e, int width);
// The address range of the entry at `index`; null beyond the entries.
const tree_entry* tree_entry_range(symdb_state& st, const tree_list& tree, int index, address_value& start,
                                   address_value& end);
// The record of the entry at `index`; null for line entries and beyond.
const void* tree_entry_record(const tree_list& tree, int index);
void free_tree_entries(tree_list& tree);
// The order of functions, variables and lines: module ancestor (space,
// start, name), then the record's start.
int tree_entry_compare(symdb_state& st, const tree_entry& a, const tree_entry& b);

// The cells of an entry's marker: field 3 lets a click on it be told apart.
inline constexpr uint32_t tree_marker_field = 3;

}  // namespace ksx
