/*
 * Keeps the array of autoload entries and the sorted pointer index over it. Entries are appended,
 * and are retired by freeing their texts while their slots stay. The index points straight into
 * the array, so autoload_index_build must run after adding or forgetting entries.
 */
#include "symbols/autoload.h"

#include <cstring>

#include "symbols/symdb_alloc.h"
#include "symbols/symdb_lookup.h"
#include "symbols/symtab.h"
#include "symbols/symtab_sort.h"

namespace ksx {
namespace {

char* heap_copy(const char* text) {
    if (!text) return nullptr;
    const size_t n = std::strlen(text);
    char* c = static_cast<char*>(mem_block_alloc(n + 1));
    if (c) std::memcpy(c, text, n + 1);
    return c;
}

}  // namespace

// The template and both texts must not lie in the array, because growing frees it before they are
// read. Capacity goes 0, 256, 768. The returned pointer holds only until the next growth, and the
// new entry is not yet indexed.
autoload_entry* autoload_add(symdb_state& st, const autoload_entry& tmpl, const char* command, const char* file) {
    symdb_autoload& a = st.autoload;
    if (a.count == a.capacity) {
        const uint32_t cap = 2 * a.capacity + 256;
        auto* grown = static_cast<autoload_entry*>(mem_block_alloc(sizeof(autoload_entry) * cap));
        if (!grown) return nullptr;
        if (a.count) std::memcpy(grown, a.entries, sizeof(autoload_entry) * a.count);
        mem_free(a.entries);
        a.entries = grown;
        a.capacity = cap;
        // The index pointed into the old array.
        symtab_make_empty(st, st.tables.autoload);
    }
    autoload_entry e{};
    e.start = tmpl.start;
    e.end = tmpl.end;
    e.access_class = tmpl.access_class;
    e.created_by_command = tmpl.created_by_command;
    e.command = heap_copy(command);
    e.file = heap_copy(file);
    // A null copy is a failure only if a text was given.
    if ((command && !e.command) || (file && !e.file)) {
        autoload_free_texts(e);
        return nullptr;
    }
    a.entries[a.count] = e;
    return &a.entries[a.count++];
}

void autoload_free_texts(autoload_entry& e) {
    mem_free(e.command);
    mem_free(e.file);
    e.command = nullptr;
    e.file = nullptr;
}

// Compares offsets only, both ends inclusive: [0x100, 0x1FF] and [0x1FF, 0x2FF] overlap.
void autoload_forget_overlapping(symdb_state& st, uint32_t start, uint32_t end) {
    for (uint32_t i = 0; i < st.autoload.count; ++i) {
        autoload_entry& e = st.autoload.entries[i];
        if (e.start <= end && e.end >= start) autoload_free_texts(e);
    }
}

// Assigning an empty state also resets the check settings, including the command prefix.
void autoload_clear(symdb_state& st) {
    for (uint32_t i = 0; i < st.autoload.count; ++i) autoload_free_texts(st.autoload.entries[i]);
    mem_free(st.autoload.entries);
    st.autoload = {};
    symtab_make_empty(st, st.tables.autoload);
    symdb_reset_lookup_caches(st);
}

void autoload_index_build(symdb_state& st) {
    symtab_table& t = st.tables.autoload;
    uint32_t n = 0;
    for (uint32_t i = 0; i < st.autoload.count; ++i) n += st.autoload.entries[i].command != nullptr;
    // One slot more than needed holds the closing null.
    void** e = static_cast<void**>(symdb_heap_alloc(st, sizeof(void*) * (size_t(n) + 1)));
    uint32_t k = 0;
    for (uint32_t i = 0; i < st.autoload.count; ++i)
        if (st.autoload.entries[i].command) e[k++] = &st.autoload.entries[i];
    e[k] = nullptr;
    symtab_make_empty(st, t);
    if (k) {
        // The table takes over the pointer array; with no entries it is freed instead.
        t.entries = e;
        t.count = k;
    } else {
        mem_free(e);
    }
    symtab_order_table(st, t, symtab_space_of_autoload, nullptr, false);
    symdb_reset_lookup_caches(st);
}

void autoload_rebind(symdb_state& st) {
    // Entries already unmarked or without a command are unaffected.
    for (uint32_t i = 0; i < st.autoload.count; ++i) {
        autoload_entry& e = st.autoload.entries[i];
        if (e.command && !find_program_at_address(st, e.start, e.access_class)) e.loaded = 0;
    }
    autoload_index_build(st);
}

}  // namespace ksx
