/*
 * Collects typed symbols in a pool of their own during a load and later hands their types to
 * labels of the program being built. scratch_symbol_add grows a linked list, scratch_groups
 * reduces it to one entry per name with the largest type, and the two labelling passes match these
 * entries against sorted label names. Those passes have to run before scratch_symbols_release,
 * which frees the list. The last two passes do not touch the scratch list: they shorten names of
 * local variables and enumerators in place.
 */
#include "symbols/scratch_symbols.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "symbols/symdb_alloc.h"
#include "symbols/symdb_state.h"
#include "symbols/symtab_sort.h"

namespace ksx {
namespace {

// Global symbols that loaders add for symbol-table labels.
constexpr uint8_t label_flags = symf_global | symf_memory;

// A sort and search key that borrows its text: name points at characters owned elsewhere, and
// symbol is null in a key built just for a comparison.
struct named {
    const char* name;
    uint32_t length;
    symdb_symbol* symbol;
};

int folded(const char* a, uint32_t la, const char* b, uint32_t lb) {
    return symtab_compare_mapped_n(a, la, b, lb, symtab_collation_nocase());
}

int exact(const char* a, uint32_t la, const char* b, uint32_t lb) {
    return symtab_compare_mapped_n(a, la, b, lb, symtab_collation_case());
}

// Folded order with the exact order as tie-break (the prefix and postfix
// characters play no part here).
bool name_less(const named& x, const named& y) {
    const int c = folded(x.name, x.length, y.name, y.length);
    if (c) return c < 0;
    return exact(x.name, x.length, y.name, y.length) < 0;
}

// The symbol of that name among the sorted ones: an exact match first,
// else the first folded match; only of the kind when kind is not 0.
symdb_symbol* find_sorted(const std::vector<named>& v, const char* name, uint32_t length, uint8_t kind) {
    // The search compares folded names alone, so it lands on the first of all spellings that
    // differ in case. This works on a name_less order because that order refines the folded one.
    auto it = std::lower_bound(v.begin(), v.end(), named{name, length, nullptr}, [](const named& e, const named& k) {
        return folded(e.name, e.length, k.name, k.length) < 0;
    });
    symdb_symbol* first = nullptr;
    for (; it != v.end() && folded(it->name, it->length, name, length) == 0; ++it) {
        if (kind && it->symbol->kind != kind) continue;
        // An exact spelling wins even when other spellings stand before it, so the walk goes on
        // after the first folded match.
        if (it->length == length && std::memcmp(it->name, name, length) == 0) return it->symbol;
        if (!first) first = it->symbol;
    }
    return first;
}

int32_t size_of(const symdb_type* t) { return t ? t->size : 0; }

// The chosen symbol becomes a variable of the type (a variable only takes
// a larger type).
void make_variable(symdb_symbol* s, symdb_type* type) {
    if (s->form < symform_short) return;
    if (s->kind == symk_variable) {
        // An equal size keeps the type already there, so repeated passes do not swap types of the
        // same size.
        if (s->type && size_of(type) <= size_of(s->type)) return;
    } else {
        s->kind = symk_variable;
    }
    s->type = type;
    // The end address is inclusive: start 0x100 with a type of 4 bytes gives end 0x103.
    s->end = s->start + uint32_t(size_of(type)) - 1;
}

// Takes symbols of every kind with these flags, so the plain lookup can also find a label that has
// already become a variable.
std::vector<named> collect_labels(symdb_program* p) {
    std::vector<named> v;
    for (symdb_header* h = p->globals.head; h; h = h->next)
        if (h->flags == label_flags) v.push_back({h->name, h->name_length, static_cast<symdb_symbol*>(h)});
    return v;
}

// The scratch records sorted by name, grouped: each group's last record
// carries the largest type of the group.
struct scratch_group {
    const char* name;  // without a leading '.'
    uint32_t length;
    symdb_symbol* last;
};

std::vector<scratch_group> scratch_groups(symdb_state& st) {
    std::vector<named> v;
    for (symdb_symbol* s = st.scratch.first; s; s = static_cast<symdb_symbol*>(s->next))
        v.push_back({s->name, s->name_length, s});
    std::stable_sort(v.begin(), v.end(), name_less);
    std::vector<scratch_group> groups;
    for (size_t i = 0; i < v.size();) {
        size_t j = i + 1;
        // Equal names are neighbours because name_less breaks folded ties by the exact order.
        while (j < v.size() && v[j].length == v[i].length && std::memcmp(v[j].name, v[i].name, v[i].length) == 0) {
            symdb_symbol* before = v[j - 1].symbol;
            symdb_symbol* s = v[j].symbol;
            // The larger type moves forward through the group: sizes 4, 8, 2 leave the third
            // record with the type of size 8. This changes the scratch symbols themselves.
            if (size_of(before->type) > size_of(s->type)) s->type = before->type;
            ++j;
        }
        const char* name = v[i].name;
        uint32_t length = v[i].length;
        // The dot goes after the grouping, so ".x" and "x" remain two groups that now have the
        // same name. Dropping it also disturbs the order, hence the second sort.
        if (length > 0 && name[0] == '.') ++name, --length;
        groups.push_back({name, length, v[j - 1].symbol});
        i = j;
    }
    // Grouped names without the dot keep their order for the suffix walk.
    std::stable_sort(groups.begin(), groups.end(), [](const scratch_group& x, const scratch_group& y) {
        return name_less({x.name, x.length, nullptr}, {y.name, y.length, nullptr});
    });
    return groups;
}

}  // namespace

void scratch_symbols_create(symdb_state& st) {
    // Releasing first keeps an earlier pool from leaking and starts with an empty list.
    scratch_symbols_release(st);
    const uint32_t size = st.settings.pool_size;
    st.scratch.pool_chunks = pool_create(size, size / 16, 1);
    if (!st.scratch.pool_chunks) symdb_out_of_memory(st);
}

void scratch_symbols_release(symdb_state& st) {
    if (st.scratch.pool_chunks) pool_destroy(&st.scratch.pool_chunks);
    st.scratch = {};
}

symdb_symbol* scratch_symbol_add(symdb_state& st, const symdb_symbol& header, const char* name, int length) {
    if (!st.scratch.pool_chunks) scratch_symbols_create(st);
    // The length is kept in 16 bits, so longer names are cut to 65535 characters and a negative
    // length counts as empty.
    const uint32_t n = uint32_t(std::clamp(length, 0, 0xFFFF));
    // One block holds the symbol, its name and the terminator, rounded up to a multiple of 8: 13
    // bytes would take 16.
    const size_t size = (sizeof(symdb_symbol) + n + 1 + 7) & ~size_t(7);
    auto* s = static_cast<symdb_symbol*>(pool_alloc(&st.scratch.pool_chunks, size));
    if (!s) symdb_out_of_memory(st);
    *s = header;
    char* text = reinterpret_cast<char*>(s + 1);
    if (n) std::memcpy(text, name, n);
    text[n] = 0;
    s->name = text;
    s->name_length = uint16_t(n);
    s->form = symform_short;
    // The copied header may carry a link from another list, which would lead the scratch walk
    // astray.
    s->next = nullptr;
    if (st.scratch.last)
        st.scratch.last->next = s;
    else
        st.scratch.first = s;
    st.scratch.last = s;
    ++st.scratch.count;
    return s;
}

void type_labels_from_scratch(symdb_state& st) {
    symdb_program* p = st.build.current;
    if (!p || !st.scratch.first || !p->globals.head) return;
    std::vector<named> labels = collect_labels(p);
    // The sorted entries keep their own name pointers and lengths, so the list stays in order when
    // a symbol's name loses its prefix below.
    std::stable_sort(labels.begin(), labels.end(), name_less);
    const std::vector<scratch_group> groups = scratch_groups(st);
    const char prefix = st.settings.prefix;
    std::string prefixed;
    uint32_t done = 0;
    for (const scratch_group& g : groups) {
        if (++done % 100 == 0) st.services.poll_link();
        if (g.last->kind != symk_variable) continue;
        symdb_symbol* with_prefix = nullptr;
        // With the prefix '_', the scratch name "count" is looked up as "_count", among symbols of
        // kind symk_label.
        if (prefix) {
            prefixed.assign(1, prefix);
            prefixed.append(g.name, g.length);
            with_prefix = find_sorted(labels, prefixed.data(), uint32_t(prefixed.size()), symk_label);
        }
        symdb_symbol* plain = find_sorted(labels, g.name, g.length, 0);
        symdb_symbol* chosen = plain;
        // The prefixed label is preferred to a plain one unless the plain one is already a
        // variable, which then gets the chance of a larger type.
        if (with_prefix && with_prefix->kind != symk_variable && !(plain && plain->kind == symk_variable)) {
            chosen = with_prefix;
            // The prefix character goes: the name starts one later and is
            // one shorter.
            ++chosen->name;
            --chosen->name_length;
        }
        if (chosen) make_variable(chosen, g.last->type);
    }
}

void type_labels_from_scratch_suffix(symdb_state& st) {
    symdb_program* p = st.build.current;
    if (!p || !st.scratch.first || !p->globals.head) return;
    std::vector<named> labels;
    for (symdb_header* h = p->globals.head; h; h = h->next) {
        if (h->flags != label_flags || h->kind != symk_label) continue;
        const char* name = h->name;
        const uint32_t n = h->name_length;
        for (uint32_t i = 0; i + 1 < n; ++i) {
            if (name[i] == '_' && name[i + 1] == '_') {
                // "file__count" is entered as "count", pointing into the label's own name. The
                // first "__" decides, so a name with a digit after it is not searched further.
                if (i + 2 < n && !std::isdigit(uint8_t(name[i + 2])))
                    labels.push_back({name + i + 2, n - i - 2, static_cast<symdb_symbol*>(h)});
                break;
            }
        }
    }
    std::stable_sort(labels.begin(), labels.end(), name_less);
    const std::vector<scratch_group> groups = scratch_groups(st);
    size_t at = 0;
    uint32_t done = 0;
    // Both lists are in name_less order, so one forward walk pairs them. The group position stays
    // put on a match, which lets several labels with the same suffix take the same type.
    for (const named& l : labels) {
        if (++done % 100 == 0) st.services.poll_link();
        while (at < groups.size() && name_less({groups[at].name, groups[at].length, nullptr}, l)) ++at;
        if (at == groups.size()) break;
        const scratch_group& g = groups[at];
        if (g.length == l.length && std::memcmp(g.name, l.name, l.length) == 0 && g.last->kind == symk_variable)
            make_variable(l.symbol, g.last->type);
    }
}

void strip_local_variable_prefixes(symdb_state& st) {
    symdb_program* p = st.build.current;
    if (!p) return;
    for (symdb_header* h = p->locals.head; h; h = h->next) {
        if (h->kind != symk_variable) continue;
        const char* name = h->name;
        const uint32_t n = h->name_length;
        if (n < 2 || name[0] != '_') continue;
        uint32_t i = name[1] == '_' ? 2 : 1;
        if (i >= n || !std::isdigit(uint8_t(name[i]))) continue;
        while (i < n && std::isdigit(uint8_t(name[i]))) ++i;
        // The second number needs a digit right after the '_': "_12_3_count" becomes "count", but
        // "_12_count" becomes "_count".
        if (i + 1 < n && name[i] == '_' && std::isdigit(uint8_t(name[i + 1]))) {
            ++i;
            while (i < n && std::isdigit(uint8_t(name[i]))) ++i;
            if (i < n && name[i] == '_') ++i;
        }
        // A name that is nothing but the prefix stays.
        if (i >= n) continue;
        // The name pointer moves forward within the same text, so nothing is copied or freed.
        h->name = name + i;
        h->name_length = uint16_t(n - i);
    }
}

void cut_enumerator_names(symdb_state& st) {
    symdb_program* p = st.build.current;
    if (!p) return;
    for (symdb_type* t = p->types.head; t; t = t->link.next) {
        if (t->code != symt_enum || !t->base) continue;
        symdb_enumerator* e = symdb_enumerators_of(t);
        const int n = t->count & 0xFFFF;
        for (int i = 0; i < n; ++i) {
            char* name = const_cast<char*>(e[i].name);
            for (uint32_t j = 0; name && j + 1 < e[i].name_length; ++j) {
                // The terminator is written into the name's own storage: "red__1" becomes "red"
                // with length 3.
                if (name[j] == '_' && name[j + 1] == '_') {
                    name[j] = 0;
                    e[i].name_length = uint16_t(j);
                    break;
                }
            }
        }
    }
}

}  // namespace ksx
