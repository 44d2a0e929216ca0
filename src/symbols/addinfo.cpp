/*
 * Keeps named entries in a growing heap array and address entries in a pool-backed list, and
 * derives a sorted pointer array from each. Adding or deleting by name rebuilds these arrays at
 * once, while addinfo_add_address_deferred leaves that to its caller. The index points straight
 * into the entry array, so it has to be rebuilt whenever that array moves. Deletion only releases
 * an entry's strings; the slot stays, and the rebuild leaves it out.
 */
#include "symbols/addinfo.h"

#include <algorithm>
#include <cstring>

#include "core/message.h"
#include "symbols/symdb_lookup.h"
#include "symbols/symdb_state.h"

namespace ksx {
namespace {

char* heap_copy(const char* text) {
    if (!text) return nullptr;
    const size_t n = std::strlen(text);
    char* c = static_cast<char*>(mem_block_alloc(n + 1));
    if (c) std::memcpy(c, text, n + 1);
    return c;
}

int compare_bytes(const char* a, uint32_t la, const char* b, uint32_t lb) {
    const int c = std::memcmp(a, b, std::min(la, lb));
    if (c) return c;
    return la < lb ? -1 : la > lb ? 1 : 0;
}

bool index_less(const addinfo_entry* a, const addinfo_entry* b) {
    int c = compare_bytes(a->name, a->name_length, b->name, b->name_length);
    if (c) return c < 0;
    // The category sits in the upper bits of the kind, so entries of one name and category end up
    // side by side, which the chaining in named_entry_index_build relies on.
    if (a->kind != b->kind) return int32_t(a->kind - b->kind) < 0;
    if (a->member && b->member) {
        c = compare_bytes(a->member, a->member_length, b->member, b->member_length);
        if (c) return c < 0;
    }
    return a->parameter < b->parameter;
}

}  // namespace

addinfo_entry* addinfo_add(symdb_state& st, uint32_t kind, const char* name, const char* member) {
    symdb_addinfo& a = st.addinfo;
    if (a.count >= a.capacity) {
        // Capacities run 256, 768, 1,792. Growing moves the array, so entry pointers returned by
        // earlier calls do not stay valid.
        const uint32_t capacity = a.capacity * 2 + 256;
        auto* grown = static_cast<addinfo_entry*>(mem_block_alloc(sizeof(addinfo_entry) * capacity));
        if (!grown) return nullptr;
        if (a.count) std::memcpy(grown, a.entries, sizeof(addinfo_entry) * a.count);
        mem_free(a.entries);
        a.entries = grown;
        a.capacity = capacity;
    }
    addinfo_entry e{};
    e.name = heap_copy(name ? name : "");
    if (!e.name) return nullptr;
    e.name_length = uint32_t(std::strlen(e.name));
    if (member) {
        e.member = heap_copy(member);
        if (!e.member) {
            mem_free(e.name);
            return nullptr;
        }
        e.member_length = uint32_t(std::strlen(e.member));
    }
    e.kind = kind;
    // For str?name the prefix length is 3 and the suffix length 8 - 3 - 1 = 4; a second '?' would
    // simply count as part of the suffix.
    if (const char* q = std::strchr(e.name, '?')) {
        e.pattern = 1;
        e.prefix_length = uint32_t(q - e.name);
        e.suffix_length = e.name_length - e.prefix_length - 1;
    }
    a.entries[a.count] = e;
    addinfo_entry* out = &a.entries[a.count++];
    named_entry_index_build(st);
    return out;
}

void addinfo_set_scaling(addinfo_entry& e, fp_value factor, fp_value offset, bool reverse) {
    e.factor = factor;
    e.offset = offset;
    e.reverse = reverse ? 1 : 0;
}

addinfo_entry* addinfo_add_address(symdb_state& st, uint32_t kind, uint32_t start, uint32_t access_class,
                                   uint32_t end) {
    addinfo_entry* e = addinfo_add_address_deferred(st, kind, start, access_class, end);
    named_entry_index_build(st);
    return e;
}

addinfo_entry* addinfo_add_address_deferred(symdb_state& st, uint32_t kind, uint32_t start, uint32_t access_class,
                                            uint32_t end) {
    symdb_addinfo& a = st.addinfo;
    if (!a.address_pool) a.address_pool = xpool_create(4096, 256, 0);
    auto* e = static_cast<addinfo_entry*>(pool_alloc(&a.address_pool, sizeof(addinfo_entry)));
    // A failed allocation raises an error here, where addinfo_add returns null.
    if (!e) raise_out_of_memory();
    *e = {};
    e->kind = kind;
    e->start = start;
    e->end = end;
    e->access_class = access_class;
    // The entry goes to the front, so the list is out of start order until the index is rebuilt.
    e->next = a.address_list;
    a.address_list = e;
    return e;
}

// The old texts are released before the new ones are copied, so neither argument may point into
// them.
void addinfo_set_texts(addinfo_entry& e, const char* text1, const char* text2) {
    mem_free(e.text1);
    mem_free(e.text2);
    e.text1 = heap_copy(text1);
    e.text2 = heap_copy(text2);
}

void addinfo_free_texts(addinfo_entry& e) {
    mem_free(e.name);
    mem_free(e.member);
    mem_free(e.text1);
    mem_free(e.text2);
    // The null name is what keeps the entry out of the next index.
    e.name = e.member = e.text1 = e.text2 = nullptr;
    e.name_length = e.member_length = 0;
}

void addinfo_delete_name(symdb_state& st, const char* name) {
    const size_t n = std::strlen(name);
    for (uint32_t i = 0; i < st.addinfo.count; ++i) {
        addinfo_entry& e = st.addinfo.entries[i];
        // The comparison is exact, with '?' as an ordinary character, and takes in every kind and
        // member stored under the name.
        if (e.name && e.name_length == n && std::memcmp(e.name, name, n) == 0) addinfo_free_texts(e);
    }
    named_entry_index_build(st);
}

void named_entry_index_build(symdb_state& st) {
    symdb_addinfo& a = st.addinfo;
    st.services.poll_link();
    mem_free(a.index);
    a.index = nullptr;
    a.index_count = 0;
    if (a.count) {
        a.index = static_cast<addinfo_entry**>(mem_alloc_checked(sizeof(addinfo_entry*) * (a.count + 1)));
        for (uint32_t i = 0; i < a.count; ++i)
            if (a.entries[i].name) a.index[a.index_count++] = &a.entries[i];
        a.index[a.index_count] = nullptr;
        std::stable_sort(a.index, a.index + a.index_count, index_less);
        for (uint32_t i = 0; i < a.index_count; ++i) {
            addinfo_entry* e = a.index[i];
            // Entries of one name with the kinds 3, 5 and 0x10003 chain only the first two, as the
            // third belongs to another category.
            e->next = nullptr;
            if (i + 1 < a.index_count) {
                const addinfo_entry* f = a.index[i + 1];
                if ((e->kind & addinfo_category_mask) == (f->kind & addinfo_category_mask) &&
                    e->name_length == f->name_length && std::memcmp(e->name, f->name, e->name_length) == 0)
                    e->next = a.index[i + 1];
            }
        }
    }
    // Address entries in ascending start order.
    mem_free(a.addresses);
    a.addresses = nullptr;
    a.address_count = 0;
    uint32_t n = 0;
    for (addinfo_entry* e = a.address_list; e; e = e->next) ++n;
    if (n) {
        a.addresses = static_cast<addinfo_entry**>(mem_alloc_checked(sizeof(addinfo_entry*) * (n + 1)));
        // The pointers are collected before the links are rewritten, since this walk still follows
        // the old ones. New entries were put in front, so the stable sort leaves the newest first
        // among equal starts.
        for (addinfo_entry* e = a.address_list; e; e = e->next) a.addresses[a.address_count++] = e;
        std::stable_sort(a.addresses, a.addresses + n,
                         [](const addinfo_entry* x, const addinfo_entry* y) { return x->start < y->start; });
        for (uint32_t i = 0; i < n; ++i) a.addresses[i]->next = i + 1 < n ? a.addresses[i + 1] : nullptr;
        a.addresses[n] = nullptr;
        a.address_list = a.addresses[0];
    }
    symdb_reset_lookup_caches(st);
}

void named_entry_reset_all(symdb_state& st) {
    symdb_addinfo& a = st.addinfo;
    for (uint32_t i = 0; i < a.count; ++i) addinfo_free_texts(a.entries[i]);
    // These texts must be released before the pool is destroyed, because the entries that point to
    // them live in it.
    for (addinfo_entry* e = a.address_list; e; e = e->next) {
        mem_free(e->text1);
        mem_free(e->text2);
    }
    mem_free(a.entries);
    mem_free(a.index);
    mem_free(a.addresses);
    if (a.address_pool) pool_destroy(&a.address_pool);
    a = {};
}

}  // namespace ksx
