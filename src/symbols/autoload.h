// AutoLOAD entries: address ranges whose symbol information is loaded on
// demand by a command text, kept in a growing array (2 x capacity + 256)
// and indexed by the autoload table (entries with a command text, ordered
// by space and start). The array moves when it grows, so the index is
// rebuilt after every change; each change ends with a reset of the lookup
// caches, so that no lookup keeps a pointer into the old array.
#pragma once
#include <cstdint>

#include "symbols/symdb_state.h"

namespace ksx {

// Appends an entry (start, end, class and the created-by-command word of
// the template) with heap copies of both texts; null when an allocation
// fails.
autoload_entry* autoload_add(symdb_state& st, const autoload_entry& tmpl, const char* command, const char* file);
// Releases the texts of every entry overlapping [start, end].
void autoload_forget_overlapping(symdb_state& st, uint32_t start, uint32_t end);
// Releases an entry's two texts (the entry becomes inactive).
void autoload_free_texts(autoload_entry& e);
// Frees every entry with its texts and empties the array and the index.
void autoload_clear(symdb_state& st);
// Rebuilds the autoload table from the entries with a command text and
// orders it by space (while space ids are kept) and start.
void autoload_index_build(symdb_state& st);
// Entries whose address no loaded program holds lose their loaded mark;
// then the index is rebuilt.
void autoload_rebind(symdb_state& st);

}  // namespace ksx
