// Undoing a finish that failed. A finish appends a program's records to
// every table and orders them; some of its steps also change records of
// the programs already there (an equal-address frame record dropped or
// given another's description, attribute bits ORed together, line ends
// widened). When the finish fails (an error, out of memory, a user break),
// the tables go back to their copies taken when it began, the changed
// fields of older records get their values back, and the links and space
// runs are derived again; so the other programs are exactly as before.
#pragma once
#include <cstdint>
#include <vector>

#include "symbols/symdb_state.h"

namespace ksx {

struct symdb_undo_log {
    struct table_copy {
        symtab_table* table;
        void** entries;  // null-terminated copy, or null for an empty table
        uint32_t count;
    };
    struct word {
        uint32_t* where;
        uint32_t value;
    };
    struct frame_text {
        symdb_frame_record* record;
        const uint8_t* data;
        uint32_t length;
    };
    std::vector<table_copy> tables;
    std::vector<word> words;
    std::vector<frame_text> frames;
    uint32_t named_types = 0;
    uint32_t demangle_options = 0;
    symdb_sort_state sort{};
};

// Copies every table (out of memory raises before anything changed) and
// makes the state log changes of records into the log.
void symdb_undo_begin(symdb_state& st, symdb_undo_log& log);
// Ends logging; the copies are released.
void symdb_undo_end(symdb_state& st, symdb_undo_log& log);
// Puts every table and logged field back and ends logging. Rebuilding the
// space runs may run out of memory (raised).
void symdb_undo_restore(symdb_state& st, symdb_undo_log& log);

// Called before a step changes a field of a record (nothing without a log).
void symdb_undo_word(symdb_state& st, uint32_t* where);
void symdb_undo_frame(symdb_state& st, symdb_frame_record* record);

}  // namespace ksx
