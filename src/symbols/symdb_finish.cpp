// The two finishes of a program (after a load, and after user definitions)
// and the discarding of a program being built.
#include <cstring>
#include <string_view>
#include <unordered_set>

#include "core/recovery.h"
#include "symbols/symdb_build.h"
#include "symbols/symdb_delete.h"
#include "symbols/symdb_files.h"
#include "symbols/symdb_lookup.h"
#include "symbols/symdb_undo.h"
#include "symbols/symtab.h"

namespace ksx {
namespace {

// The current pool belongs to the program from now on.
void hand_over_pool(symdb_state& st, symdb_program* p) {
    if (!st.build.pool_chunks) return;
    if (p->pool_chunks) {
        // A program reopened with a pool of its own: older chunks go behind.
        pool_chunk* last = st.build.pool_chunks;
        while (last->next) last = last->next;
        last->next = p->pool_chunks;
    }
    p->pool_chunks = st.build.pool_chunks;
    st.build.pool_chunks = nullptr;
}

// After an owner merge the records' links name the program; the list is
// gone (its count stays).
template <class R>
void forget_list(symdb_list<R>& l) {
    l.head = l.tail = nullptr;
}

// A finish that failed (error, out of memory, user break): the tables go
// back to where they were when it began, then the program being finished
// goes (a user program with its older records too); the other programs are
// as they were. Should that fail as well, everything goes.
void remove_failed_program(symdb_state& st, symdb_program* p, symdb_undo_log& log, bool user) {
    try {
        symdb_undo_restore(st, log);
        if (st.build.current == p) hand_over_pool(st, p);
        st.build.current = nullptr;
        st.build.current_module = nullptr;
        if (user) {
            symdb_delete_program_partial(st, p);
        } else {
            symdb_remove_loaded_files_of(st, p);
            symdb_free_program(st, p);
            symdb_choose_current_language(st);
        }
    } catch (const command_abort&) {
        symdb_undo_end(st, log);
        symdb_clear_all(st);
    }
}

bool is_user_program(const symdb_program* p) { return std::strcmp(p->format_name, symdb_user_format) == 0; }

// The user finish replaces definitions of the reopened program: entries
// of that program whose name (or address) one of its new records has.
struct replaced_key {
    const symdb_program* p;
    std::unordered_set<std::string_view> names;
    std::unordered_set<uint32_t> addresses;
};
bool header_replaced(const void* e, const void* key) {
    const auto* h = static_cast<const symdb_header*>(e);
    const auto* k = static_cast<const replaced_key*>(key);
    return symdb_top_scope(h) == k->p && k->names.count(std::string_view(h->name, h->name_length));
}
bool macro_replaced(const void* e, const void* key) {
    const auto* m = static_cast<const symdb_macro*>(e);
    const auto* k = static_cast<const replaced_key*>(key);
    return m->link.owner == k->p && k->names.count(std::string_view(m->name, m->name_length));
}
bool attribute_replaced(const void* e, const void* key) {
    const auto* a = static_cast<const symdb_attribute_record*>(e);
    const auto* k = static_cast<const replaced_key*>(key);
    return a->link.owner == k->p && k->addresses.count(a->address);
}

void load_finish_steps(symdb_state& st, symdb_program* p) {
    // 1. Change signals and the generation.
    st.services.symbols_changed();
    symdb_reset_lookup_caches(st);
    st.sort.line_lookup = st.sort.enabled;
    ++st.generation;
    p->finished_start = p->start;
    symdb_check_break(st);
    // 2-7. Types, macros, sources, sections, modules, lines.
    symtab_merge_types(st, p);
    forget_list(p->types);
    symdb_check_break(st);
    symtab_merge_macros(st, p);
    forget_list(p->macros);
    symdb_check_break(st);
    symtab_merge_sources(st, p);
    symdb_check_break(st);
    symtab_merge_sections(st, p);
    symdb_check_break(st);
    symtab_merge_modules(st, p);
    symdb_check_break(st);
    symtab_merge_lines(st, p);
    symdb_check_break(st);
    // 8. The address-keyed records, imports and load ranges.
    symtab_merge_stacks(st, p);
    forget_list(p->stacks);
    symtab_merge_frames(st, p);
    forget_list(p->frames);
    symtab_merge_attributes(st, p);
    forget_list(p->attributes);
    symtab_merge_imports(st, p);
    forget_list(p->imports);
    symtab_merge_maps(st, p);
    forget_list(p->load_ranges);
    symdb_check_break(st);
    // 9. Symbols, function ranges, locals; their order and the names.
    symtab_merge_statics(st, p);
    symtab_merge_functions(st, p);
    symtab_merge_locals(st, p);
    symdb_check_break(st);
    symtab_sort_statics(st);
    symtab_link_statics(st);
    symdb_check_break(st);
    symtab_build_names(st);
    symtab_link_programs(st);
    if (st.sort.enabled) st.sort.pending = false;
    // 10. Bookmarks.
    st.services.bookmarks_reresolve();
}

// Step 3 of the user finish: the replaced program, or the definitions the
// new ones replace, leave the tables (this part is not undone).
void user_finish_replace(symdb_state& st, symdb_program* p) {
    symdb_tables& t = st.tables;
    if (st.build.replace) {
        symdb_program* old = st.build.replace;
        st.build.replace = nullptr;
        symdb_delete_program_partial(st, old);
    } else {
        replaced_key key{p, {}, {}};
        for (const symdb_header* n = p->globals.head; n; n = n->next) key.names.emplace(n->name, n->name_length);
        if (symtab_remove_if(t.statics, header_replaced, &key)) symtab_link_statics(st);
        key.names.clear();
        for (const symdb_header* n = p->functions.head; n; n = n->next) key.names.emplace(n->name, n->name_length);
        symtab_remove_if(t.functions, header_replaced, &key);
        key.names.clear();
        for (const symdb_macro* m = p->macros.head; m; m = m->link.next) key.names.emplace(m->name, m->name_length);
        symtab_remove_if(t.macros, macro_replaced, &key);
        for (const symdb_attribute_record* a = p->attributes.head; a; a = a->link.next) key.addresses.insert(a->address);
        symtab_remove_if(t.attribute, attribute_replaced, &key);
    }
}

void user_finish_steps(symdb_state& st, symdb_program* p) {
    symtab_merge_macros(st, p);
    forget_list(p->macros);
    symtab_merge_modules(st, p);
    symtab_merge_functions(st, p);
    symtab_merge_statics(st, p);
    symtab_sort_statics(st);
    symtab_link_statics(st);
    symtab_merge_attributes(st, p);
    forget_list(p->attributes);
    symtab_merge_locals(st, p);
    symtab_build_names(st);
    symtab_link_programs(st);
    hand_over_pool(st, p);
}

}  // namespace

void symdb_finish_load(symdb_state& st) {
    symdb_program* p = st.build.current;
    if (!p) return;
    hand_over_pool(st, p);
    symdb_undo_log log;
    try {
        symdb_undo_begin(st, log);
        load_finish_steps(st, p);
    } catch (const command_abort&) {
        remove_failed_program(st, p, log, false);
        throw;
    }
    symdb_undo_end(st, log);
    // The program is complete; nothing is being built any more.
    st.build.current = nullptr;
}

uint32_t symdb_finish_program(symdb_state& st) {
    if (!st.build.current_module) return 0;
    symdb_program* p = st.build.current;
    st.services.symbols_changed();
    symdb_reset_lookup_caches(st);
    if (p) {
        symdb_undo_log log;
        try {
            user_finish_replace(st, p);
            symdb_undo_begin(st, log);
            user_finish_steps(st, p);
        } catch (const command_abort&) {
            remove_failed_program(st, p, log, true);
            throw;
        }
        symdb_undo_end(st, log);
    }
    st.build.current = nullptr;
    st.build.current_module = nullptr;
    return ++st.generation;
}

void symdb_discard_unnamed_program(symdb_state& st) {
    symdb_program* p = st.build.current;
    if (!st.build.current_module || !p || !is_user_program(p)) return;
    symdb_delete_program_partial(st, p);
    st.build.current = nullptr;
    st.build.replace = nullptr;
    st.build.current_module = nullptr;
}

void symdb_discard_current_program(symdb_state& st) {
    symdb_program* p = st.build.current;
    if (!p) return;
    symdb_remove_loaded_files_of(st, p);
    symdb_free_program(st, p);
    st.build.current = nullptr;
    st.build.current_module = nullptr;
}

}  // namespace ksx
