/*
 * Takes a snapshot of the symbol tables and can roll them back to it. Begin copies the pointer
 * arrays, not the records behind them, so a change inside an older record needs its own entry: the
 * word and frame calls must run before the change, while the state points to the log. The caller
 * then closes with end, which drops the copies, or with restore, which hands them to the tables
 * and derives links and runs anew.
 */
#include "symbols/symdb_undo.h"

#include <cstring>

#include "symbols/symdb_alloc.h"
#include "symbols/symtab.h"
#include "symbols/symtab_sort.h"

namespace ksx {
namespace {

// Callers count i up from 0 until null comes back; with 15 tables listed, i = 15 ends the loop. A
// table left out of the list would be neither copied nor restored.
symtab_table* undone_tables(symdb_tables& t, int i) {
    symtab_table* list[] = {&t.statics, &t.functions, &t.locals,    &t.modules, &t.types,
                            &t.macros,  &t.sources,   &t.lines,     &t.stacks,  &t.frames,
                            &t.attribute, &t.imports, &t.maps,      &t.sections, &t.names};
    return i < int(sizeof list / sizeof list[0]) ? list[i] : nullptr;
}

void release_copies(symdb_undo_log& log) {
    for (auto& c : log.tables) mem_free(c.entries);
    log.tables.clear();
}

// The space key of each table's runs (null: the table has none).
symtab_space_fn runs_key(const symdb_tables& t, const symtab_table* table) {
    if (table == &t.statics || table == &t.functions || table == &t.modules || table == &t.sections ||
        table == &t.sources)
        return symtab_space_of_header;
    if (table == &t.lines) return symtab_space_of_line;
    if (table == &t.stacks) return symtab_space_of_stack;
    if (table == &t.frames) return symtab_space_of_frame;
    if (table == &t.attribute) return symtab_space_of_attribute;
    return nullptr;
}

}  // namespace

// The log must come in empty, as end and restore leave it, because the copies are appended.
void symdb_undo_begin(symdb_state& st, symdb_undo_log& log) {
    log.named_types = st.tables.named_types;
    log.demangle_options = st.demangle.options;
    log.sort = st.sort;
    for (int i = 0; symtab_table* t = undone_tables(st.tables, i); ++i) {
        symdb_undo_log::table_copy c{t, nullptr, t->count};
        if (t->count) {
            // One slot more than count takes the terminating null along: 3 entries copy 4
            // pointers. Widening count first keeps the + 1 from wrapping in 32 bits.
            c.entries = static_cast<void**>(mem_block_alloc(sizeof(void*) * (size_t(t->count) + 1)));
            if (!c.entries) {
                release_copies(log);
                symdb_out_of_memory(st);
            }
            std::memcpy(c.entries, t->entries, sizeof(void*) * (size_t(t->count) + 1));
        }
        log.tables.push_back(c);
    }
    // Set last, so that a failed copy leaves no log attached.
    st.build.undo = &log;
}

void symdb_undo_end(symdb_state& st, symdb_undo_log& log) {
    if (st.build.undo == &log) st.build.undo = nullptr;
    release_copies(log);
    log.words.clear();
    log.frames.clear();
}

// Keeps the value from before the change. A field going from 5 to 7 to 9 logs 5, then 7; undoing
// backwards ends at 5.
void symdb_undo_word(symdb_state& st, uint32_t* where) {
    if (st.build.undo) st.build.undo->words.push_back({where, *where});
}

void symdb_undo_frame(symdb_state& st, symdb_frame_record* r) {
    if (st.build.undo) st.build.undo->frames.push_back({r, r->data, r->length});
}

void symdb_undo_restore(symdb_state& st, symdb_undo_log& log) {
    st.build.undo = nullptr;
    // Fields in reverse order of their changes.
    for (auto it = log.words.rbegin(); it != log.words.rend(); ++it) *it->where = it->value;
    for (auto it = log.frames.rbegin(); it != log.frames.rend(); ++it) {
        it->record->data = it->data;
        it->record->length = it->length;
    }
    log.words.clear();
    log.frames.clear();
    for (auto& c : log.tables) {
        symtab_table& t = *c.table;
        // Tables without entries share empty_table, so it must not be freed with one of them.
        if (t.entries != st.empty_table) mem_free(t.entries);
        t.entries = c.entries ? c.entries : st.empty_table;
        t.count = c.count;
        t.run_count = 0;
        // The table owns the array now; clearing the pointer keeps a later release from freeing
        // it.
        c.entries = nullptr;
    }
    log.tables.clear();
    st.tables.named_types = log.named_types;
    st.demangle.options = log.demangle_options;
    st.sort = log.sort;
    // Links and space runs as the tables give them.
    symtab_link_statics(st);
    symtab_link_locals(st);
    symtab_link_sections(st);
    symtab_link_modules(st);
    symtab_link_lines(st);
    symtab_link_programs(st);
    if (symdb_spaces_kept(st)) {
        for (int i = 0; symtab_table* t = undone_tables(st.tables, i); ++i)
            if (symtab_space_fn key = runs_key(st.tables, t); key && t->count) symtab_space_runs(st, *t, key);
    }
}

}  // namespace ksx
