// Scratch symbols and the loaders' after-load symbol passes.
//
// While a loader reads debug information it may meet typed variables it
// cannot attach yet (for example a global variable described apart from
// the label the symbol table gave it). It collects them as scratch
// symbols; after the debug information is read, type_labels_from_scratch
// gives the program's labels of the same name (or the prefixed name) the
// scratch types and turns them into variables. The other passes clean
// compiler-made name parts: numbered prefixes of local variables and the
// "__" suffix of enumerator names. All passes work on the program being
// built.
#pragma once
#include <cstdint>

#include "core/memory.h"
#include "symbols/symdb_records.h"

namespace ksx {

struct symdb_state;

struct symdb_scratch_symbols {
    pool pool_chunks = nullptr;
    symdb_symbol* first = nullptr;
    symdb_symbol* last = nullptr;
    uint32_t count = 0;
};

// The scratch pool (the symbol pool setting as chunk size, one sixteenth
// as threshold, second heap) and an empty list.
void scratch_symbols_create(symdb_state& st);
void scratch_symbols_release(symdb_state& st);
// A copy of the header (short form, with its type) and the name.
symdb_symbol* scratch_symbol_add(symdb_state& st, const symdb_symbol& header, const char* name, int length);

// Labels (flags exactly 0x41) named like a scratch variable, or like the
// prefix character and its name, become variables of the largest scratch
// type of that name.
void type_labels_from_scratch(symdb_state& st);
// Labels 'prefix__name' (no digit after the "__") take the type of the
// scratch variable 'name' and keep their names.
void type_labels_from_scratch_suffix(symdb_state& st);
// Local variables named "_" or "__", digits (and '_', digits, '_') lose
// that prefix: '_12count' becomes 'count'.
void strip_local_variable_prefixes(symdb_state& st);
// Enumerator names of the program's enumerations end at their first "__".
void cut_enumerator_names(symdb_state& st);

}  // namespace ksx
