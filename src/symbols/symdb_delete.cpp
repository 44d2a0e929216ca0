#include "symbols/symdb_delete.h"

#include <cstring>

#include "symbols/autoload.h"
#include "symbols/symdb_files.h"
#include "symbols/symdb_lookup.h"
#include "symbols/symtab.h"
#include "symbols/symtab_sort.h"

namespace ksx {
namespace {

bool in_program(const void* e, const void* p) { return symdb_top_scope(static_cast<const symdb_header*>(e)) == p; }

// A line belongs to the program of its source file. A record without a
// file was merged away and names no program; it goes with any deletion,
// since it may lie in the pool being released.
bool line_in_program(const void* e, const void* p) {
    const symdb_source_file* f = static_cast<const symdb_line*>(e)->file;
    return !f || symdb_top_scope(f) == p;
}

template <class R>
bool owned_by(const void* e, const void* p) {
    return static_cast<const R*>(e)->link.owner == p;
}

bool named_with_at(const void* e, const void*) { return static_cast<const symdb_header*>(e)->name[0] == '@'; }

// The space runs of a table again after a removal (the order is kept).
void rebuild_runs(symdb_state& st, symtab_table& t, symtab_space_fn space) {
    if (symdb_spaces_kept(st))
        symtab_space_runs(st, t, space);
    else
        t.run_count = 0;
}

void refresh_statics(symdb_state& st) {
    rebuild_runs(st, st.tables.statics, symtab_space_of_header);
    symtab_link_statics(st);
}

uint32_t remove_types_of(symdb_state& st, const symdb_program* p) {
    symtab_table& t = st.tables.types;
    uint32_t out = 0, removed_named = 0;
    for (uint32_t i = 0; i < t.count; ++i) {
        if (t.at<symdb_type>(i)->link.owner == p) {
            if (i < st.tables.named_types) ++removed_named;
            continue;
        }
        t.entries[out++] = t.entries[i];
    }
    const uint32_t removed = t.count - out;
    if (removed) {
        t.entries[out] = nullptr;
        t.count = out;
        st.tables.named_types -= removed_named;
    }
    return removed;
}

}  // namespace

void symdb_delete_program(symdb_state& st, symdb_program* p) {
    if (!p) return;
    symdb_cleanup_program_deleted(st, p);
    symdb_reset_lookup_caches(st);
    ++st.generation;
    st.sort.enabled = true;
    symdb_tables& t = st.tables;
    if (symtab_remove_if(t.statics, in_program, p)) refresh_statics(st);
    if (symtab_remove_if(t.locals, in_program, p)) symtab_link_locals(st);
    if (symtab_remove_if(t.sections, in_program, p)) symdb_order_sections(st);
    if (symtab_remove_if(t.sources, in_program, p)) rebuild_runs(st, t.sources, symtab_space_of_header);
    if (symtab_remove_if(t.modules, in_program, p)) symdb_order_modules(st);
    // The others' records are ordered again and take the ends they had
    // before this program's records widened them.
    if (symtab_remove_if(t.lines, line_in_program, p)) {
        if (t.lines.count)
            symdb_resort_lines(st);
        else
            t.lines.run_count = 0;
    }
    if (symtab_remove_if(t.functions, in_program, p)) rebuild_runs(st, t.functions, symtab_space_of_header);
    if (symtab_remove_if(t.stacks, owned_by<symdb_stack_record>, p)) rebuild_runs(st, t.stacks, symtab_space_of_stack);
    if (symtab_remove_if(t.frames, owned_by<symdb_frame_record>, p)) {
        if (t.frames.count)
            symtab_sort_frames(st, p->name);
        else
            t.frames.run_count = 0;
    }
    if (symtab_remove_if(t.attribute, owned_by<symdb_attribute_record>, p))
        rebuild_runs(st, t.attribute, symtab_space_of_attribute);
    symtab_remove_if(t.imports, owned_by<symdb_import_record>, p);
    symtab_remove_if(t.maps, owned_by<symdb_load_range>, p);
    symtab_remove_if(t.names, in_program, p);
    remove_types_of(st, p);
    symtab_remove_if(t.macros, owned_by<symdb_macro>, p);
    symdb_remove_loaded_files_of(st, p);
    symdb_free_program(st, p);
    symdb_choose_current_language(st);
}

void symdb_delete_program_by_name(symdb_state& st, const char* name) {
    if (!name || !*name) return;
    symdb_delete_program(st, find_program_by_name(st, name));
}

void symdb_delete_program_partial(symdb_state& st, symdb_program* p) {
    if (!p) return;
    symdb_cleanup_program_deleted(st, p);
    symdb_reset_lookup_caches(st);
    ++st.generation;
    symdb_tables& t = st.tables;
    if (symtab_remove_if(t.statics, in_program, p)) refresh_statics(st);
    if (symtab_remove_if(t.functions, in_program, p)) rebuild_runs(st, t.functions, symtab_space_of_header);
    if (symtab_remove_if(t.modules, in_program, p)) symdb_order_modules(st);
    symtab_remove_if(t.macros, owned_by<symdb_macro>, p);
    if (symtab_remove_if(t.attribute, owned_by<symdb_attribute_record>, p))
        rebuild_runs(st, t.attribute, symtab_space_of_attribute);
    symtab_remove_if(t.names, in_program, p);
    symdb_free_program(st, p);
}

void symdb_delete_user_program(symdb_state& st, const char* name) {
    for (uint32_t i = 0; i < st.programs.count; ++i) {
        symdb_program* p = st.programs.items[i];
        if (std::strcmp(p->format_name, symdb_user_format) == 0 && std::strcmp(p->name, name) == 0) {
            symdb_delete_program_partial(st, p);
            return;
        }
    }
}

void symdb_delete_tag_program(symdb_state& st, symdb_program* p) {
    symdb_tables& t = st.tables;
    if (symtab_remove_if(t.statics, named_with_at, nullptr)) refresh_statics(st);
    symtab_remove_if(t.locals, named_with_at, nullptr);
    symtab_remove_if(t.names, named_with_at, nullptr);
    // Whatever else of the program the tables hold goes with it, so that no
    // table keeps a record of the released pool.
    if (p) symdb_delete_program_partial(st, p);
}

void symdb_free_program(symdb_state& st, symdb_program* p) {
    uint32_t index = st.programs.count;
    for (uint32_t i = 0; i < st.programs.count; ++i)
        if (st.programs.items[i] == p) index = i;
    if (index < st.programs.count) {
        // References to its frame records name nothing from now on (before
        // the pools that hold the records go).
        for (uint32_t i = 0; i < st.frame_refs.count; ++i)
            if (st.frame_refs.items[i] && st.frame_refs.items[i]->program == p) st.frame_refs.items[i] = nullptr;
        if (p == st.build.current) {
            if (st.build.pool_chunks) pool_destroy(&st.build.pool_chunks);
            st.build.current = nullptr;
            st.build.current_module = nullptr;
        }
        if (p == st.build.replace) st.build.replace = nullptr;
        pool_destroy(&p->pool_chunks);
        mem_free(p);
        for (uint32_t i = index; i + 1 < st.programs.count; ++i) st.programs.items[i] = st.programs.items[i + 1];
        --st.programs.count;
        st.programs.items[st.programs.count] = nullptr;
    }
    symtab_link_programs(st);
}

int symdb_clear_all(symdb_state& st) {
    // 1. Settings of the loaded programs.
    st.program_settings.static_setting = -1;
    st.program_settings.xstack = -1;
    st.program_settings.frame = 1;
    st.pointers = {};
    st.program_settings.line_options = 0;
    st.program_settings.line_lookup_limit = 0;
    demangle_clear(st.demangle);
    st.type_names = {};
    st.load.loaded_bytes = 0;
    st.sort.line_lookup = true;
    st.services.symbols_cleared();
    // 2. Caches, generation, kept source files.
    symdb_reset_lookup_caches(st);
    ++st.generation;
    symdb_close_source_files(st);
    // 3, 4. Every program with its pool, then the current pool.
    for (uint32_t i = 0; i < st.programs.count; ++i) {
        symdb_program* p = st.programs.items[i];
        pool_destroy(&p->pool_chunks);
        mem_free(p);
        st.programs.items[i] = nullptr;
    }
    st.programs.count = 0;
    if (st.build.pool_chunks) pool_destroy(&st.build.pool_chunks);
    st.build.current = nullptr;
    // 5. Every table and index; the load-range sequence; AutoLOAD entries
    // and frame references.
    symdb_tables& t = st.tables;
    for (symtab_table* table : {&t.statics, &t.functions, &t.locals, &t.modules, &t.types, &t.macros, &t.sources,
                                &t.lines, &t.stacks, &t.frames, &t.attribute, &t.imports, &t.maps, &t.sections,
                                &t.names})
        symtab_make_empty(st, *table);
    t.named_types = 0;
    st.load_range_sequence = 0;
    autoload_clear(st);
    named_entry_reset_all(st);
    symdb_cleanup_forget(st);
    st.frame_refs.count = 0;
    st.sort.pending = false;
    // 6. Loaded files.
    symdb_files_reset(st);
    // 7. The program to replace, space ids, the default class.
    st.build.replace = nullptr;
    if (st.space.mode == 0) st.space.level = 0;
    st.load.default_class = st.services.default_program_class();
    // 8. The search paths that loads added; the copied source texts.
    spath_drop_load_dirs(st.spath);
    source_cache_close(st);
    // 9. Class lists, tagging, the open mark.
    mem_free(st.class_lists.table);
    st.class_lists.table = nullptr;
    st.class_lists.capacity = 0;
    st.class_lists.count = 0;
    st.program_settings.tagging = false;
    st.build.current_module = nullptr;
    // 10. Bookmarks.
    return st.services.bookmarks_reresolve();
}

void symdb_close_source_files(symdb_state& st) { st.services.close_source_files(); }

}  // namespace ksx
