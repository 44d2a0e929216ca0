/*
 * Completes lazily loaded types and answers questions that need completed ones.
 * complete_type_record is the entry: it rewrites encoded member names into bases and hidden
 * members, or fills a declared type from its definition, or binds static members and bases by
 * name. Rewritten member lists go into pool memory and replace the old list in the type. The
 * named-entry lookups search the rules in st.addinfo. find_dynamic_type builds on both: it finds
 * an object's actual type by such a rule, or through the virtual table pointer and the base
 * offsets of the completed class.
 */
#include "symbols/type_complete.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/message.h"
#include "symbols/demangle.h"
#include "symbols/name_lookup.h"
#include "symbols/symdb_alloc.h"
#include "symbols/symdb_lookup.h"
#include "symbols/symdb_state.h"
#include "symbols/symtab_sort.h"
#include "symbols/symtext.h"
#include "symbols/type_stage.h"

namespace ksx {
namespace {

bool text_is(const char* a, uint32_t la, const char* b, uint32_t lb) {
    return la == lb && (la == 0 || std::memcmp(a, b, la) == 0);
}

bool starts_with(const symdb_member& m, const char* prefix) {
    const size_t n = std::strlen(prefix);
    return m.name && m.name_length >= n && std::memcmp(m.name, prefix, n) == 0;
}

symdb_type* pointee_struct(const symdb_type* t) {
    if (!t || t->code != symt_pointer) return nullptr;
    auto* b = static_cast<symdb_type*>(t->base);
    return b && b->code == symt_struct ? b : nullptr;
}

// A block for a type's rebuilt body: from the pool of the program that owns
// the type (finished programs), else the pool being built.
void* type_alloc(symdb_state& st, const symdb_type* t, size_t size) {
    size = (size + alignof(void*) - 1) & ~(alignof(void*) - 1);
    for (uint32_t i = 0; i < st.programs.count; ++i) {
        symdb_program* p = st.programs.items[i];
        if (p != t->link.owner || !p->pool_chunks) continue;
        void* b = pool_alloc(&p->pool_chunks, size);
        if (!b) raise_out_of_memory();
        return b;
    }
    return symdb_alloc(st, size);
}

// A pool copy of a name (so that a completion may change its characters).
char* type_text(symdb_state& st, const symdb_type* t, const char* text, uint32_t length) {
    char* c = static_cast<char*>(type_alloc(st, t, length + 1));
    if (length) std::memcpy(c, text, length);
    c[length] = 0;
    return c;
}

// Installs a new member list (with the class header in front when the type
// has one).
void set_members(symdb_state& st, symdb_type* t, const std::vector<symdb_member>& members,
                 const symdb_class_header* header) {
    const size_t head = header ? sizeof(symdb_class_header) : 0;
    // Header and members share one block, and t->base points at the members behind the header. The
    // added byte keeps the request above zero when there is neither. The previous block is not
    // released here.
    char* block = static_cast<char*>(type_alloc(st, t, head + members.size() * sizeof(symdb_member) + 1));
    if (header) std::memcpy(block, header, sizeof *header);
    auto* m = reinterpret_cast<symdb_member*>(block + head);
    if (!members.empty()) std::memcpy(m, members.data(), members.size() * sizeof(symdb_member));
    t->base = m;
    t->count = int32_t(members.size());
}

// The position after "__" and its qualifier digits (one or two) or 'Q'
// where the rest equals the name; -1 when the name holds no such suffix.
// `cut` receives the position of the "__".
bool suffix_names(const symdb_member& m, const char* name, uint32_t length, uint32_t* cut, bool* equal,
                  std::string* rest) {
    const char* s = m.name;
    const uint32_t n = m.name_length;
    // The first double underscore followed by a digit or Q decides; later ones are not tried. In
    // x__3Foo the cut is 1 and the rest is Foo.
    for (uint32_t i = 0; i + 2 < n; ++i) {
        if (s[i] != '_' || s[i + 1] != '_') continue;
        const char c = s[i + 2];
        if (c != 'Q' && !std::isdigit(uint8_t(c))) continue;
        *cut = i;
        if (c == 'Q') {
            rest->assign(s + i + 3, n - i - 3);
        } else {
            // One digit, or two: the one whose rest has the length the
            // digits say, else the rest after one digit.
            uint32_t at = i + 3;
            if (at < n && std::isdigit(uint8_t(s[at]))) {
                // In x__11ClassNameAB the two digits say 11 and eleven characters follow them, so
                // both are skipped. Where the lengths disagree, the second digit stays in the
                // rest.
                const uint32_t two = uint32_t((c - '0') * 10 + (s[at] - '0'));
                if (n - at - 1 == two) ++at;
            }
            rest->assign(s + at, n - at);
        }
        *equal = text_is(rest->data(), uint32_t(rest->size()), name, length);
        return true;
    }
    return false;
}

// The first other struct of that name (completed when lazy).
symdb_type* other_struct_named(symdb_state& st, const symdb_type* t, const std::string& name) {
    for (symdb_type* d = find_type_by_name(st, name.c_str()); d; d = next_type_same_name(st)) {
        if (d == t || d->code != symt_struct) continue;
        if (!text_is(d->name, d->name_length, name.data(), uint32_t(name.size()))) continue;
        // next_type_same_name goes on from a position kept outside this loop, and completing a
        // type may start another search by name. The loop therefore returns right after completing
        // and does not ask for a next type.
        complete_type_record(st, d);
        return d;
    }
    return nullptr;
}

// Step 1: union members "name__<digits>U" or "name__QU" lose that suffix.
void decode_union_members(symdb_type* t) {
    symdb_member* m = symdb_members_of(t);
    for (int i = 0; m && i < t->count; ++i) {
        uint32_t cut = 0;
        bool equal = false;
        std::string rest;
        // Only the length is shortened. The characters stay in place, so no new list is needed,
        // but readers must go by name_length.
        if (suffix_names(m[i], t->name, t->name_length, &cut, &equal, &rest) && equal)
            m[i].name_length = uint16_t(cut);
    }
}

// Step 2: "__p_", "__b_", "__v_" and "__vptr" members.
void decode_pointer_forms(symdb_state& st, symdb_type* t) {
    symdb_class_header header = *symdb_class_header_of(t);
    const symdb_member* m = symdb_members_of(t);
    std::vector<symdb_member> virtual_bases, bases, others;
    int vptr_other = -1;
    for (int i = 0; i < t->count; ++i) {
        symdb_member x = m[i];
        if (starts_with(x, "__p_")) {
            if (symdb_type* b = pointee_struct(x.type)) {
                symdb_member v{};
                v.name = b->name;
                v.name_length = b->name_length;
                v.flags = symmf_virtual_base;
                v.type = b;
                virtual_bases.push_back(v);
            }
            x.flags |= symmf_hidden;
            others.push_back(x);
        } else if (starts_with(x, "__v_")) {
            x.flags |= symmf_hidden;
            others.push_back(x);
        } else if (starts_with(x, "__b_") && x.type && x.type->code == symt_struct) {
            x.flags = 0;
            x.name = x.type->name;
            x.name_length = x.type->name_length;
            bases.push_back(x);
        } else if (starts_with(x, "__vptr")) {
            x.flags |= symmf_hidden;
            vptr_other = int(others.size());
            others.push_back(x);
        } else {
            others.push_back(x);
        }
    }
    std::vector<symdb_member> all = virtual_bases;
    all.insert(all.end(), bases.begin(), bases.end());
    const int base_count = int(all.size());
    all.insert(all.end(), others.begin(), others.end());
    header.base_count = int16_t(base_count);
    // The bases come first in the new list, so the index moves up by their number: with members
    // __p_A, x and __vptr, base_count is 1, vptr_other 2 and the index 3.
    if (vptr_other >= 0) header.vptr_index = int16_t(base_count + vptr_other);
    header.flags = uint8_t(header.flags & ~symcf_pointer_forms);
    // Each virtual base learns its pointer member ("__p_" name, low half)
    // and its object member (other letters, high half) by name.
    for (size_t v = 0; v < virtual_bases.size(); ++v) {
        symdb_member& vb = all[v];
        // The search starts behind the bases, so an index found is at least 1 and 0 can stand for
        // none. With the pointer member at 1 and the object member at 2, bit_offset becomes
        // 0x00020001; base_offset_walk reads the high half.
        for (size_t i = size_t(base_count); i < all.size(); ++i) {
            const symdb_member& h = all[i];
            if (!(h.flags & symmf_hidden) || h.name_length < 4 || h.name[0] != '_' || h.name[1] != '_' ||
                h.name[3] != '_')
                continue;
            if (!text_is(h.name + 4, h.name_length - 4u, vb.name, vb.name_length)) continue;
            if (h.name[2] == 'p')
                vb.bit_offset = (vb.bit_offset & 0xFFFF0000u) | uint32_t(i);
            else
                vb.bit_offset = (vb.bit_offset & 0xFFFFu) | (uint32_t(i) << 16);
        }
    }
    set_members(st, t, all, &header);
}

// Step 3: cfront forms: "name__<n>Class" and "__Q" qualified members, 'P'
// virtual-base pointers and 'O' base objects.
void decode_qualified_forms(symdb_state& st, symdb_type* t) {
    symdb_class_header header = *symdb_class_header_of(t);
    const symdb_member* m = symdb_members_of(t);
    std::vector<symdb_member> virtual_bases, bases, others;
    for (int i = 0; i < t->count; ++i) {
        symdb_member x = m[i];
        uint32_t cut = 0;
        bool equal = false;
        std::string rest;
        if (suffix_names(x, t->name, t->name_length, &cut, &equal, &rest)) {
            // A suffix naming another known struct marks an inherited member: it leaves the list
            // and its class becomes a base. Of a__4Base and b__4Base in a row only the first adds
            // an entry, which keeps that member's bit offset.
            if (!equal) {
                if (symdb_type* b = other_struct_named(st, t, rest)) {
                    if (!bases.empty() && text_is(bases.back().name, bases.back().name_length, b->name,
                                                  b->name_length))
                        continue;
                    x.flags = 0;
                    x.name = b->name;
                    x.name_length = b->name_length;
                    x.type = b;
                    bases.push_back(x);
                    continue;
                }
            } else {
                // The suffix names the type itself: x__7Derived in Derived becomes x. A name that
                // is nothing but the suffix is cut to length 0, hence the length test before its
                // first character is read.
                x.name_length = uint16_t(cut);
                if (x.name_length > 0 && x.name[0] == '_') x.flags |= symmf_hidden;
            }
            others.push_back(x);
        } else if (x.name_length > 1 && x.name[0] == 'P' && pointee_struct(x.type)) {
            symdb_type* b = pointee_struct(x.type);
            symdb_member v{};
            v.name = b->name;
            v.name_length = b->name_length;
            v.flags = symmf_virtual_base;
            v.type = b;
            virtual_bases.push_back(v);
            // The name is changed in a copy of its own. The leading @ is the mark by which the
            // loop after the merge finds the pointer member again.
            char* renamed = type_text(st, t, x.name, x.name_length);
            renamed[0] = '@';
            x.name = renamed;
            x.flags |= symmf_hidden;
            others.push_back(x);
        } else if (x.name_length > 1 && x.name[0] == 'O' && x.type && x.type->code == symt_struct) {
            bool known = false;
            for (const symdb_member& b : bases)
                known |= text_is(b.name, b.name_length, x.name + 1, x.name_length - 1u);
            // When the class is already among the bases, another entry would list it twice, so the
            // object member is only hidden under a new first letter. Otherwise the member itself
            // becomes the base entry.
            if (known) {
                char* renamed = type_text(st, t, x.name, x.name_length);
                renamed[0] = '_';
                x.name = renamed;
                x.flags |= symmf_hidden;
                others.push_back(x);
            } else {
                x.flags = 0;
                x.name = x.type->name;
                x.name_length = x.type->name_length;
                bases.push_back(x);
            }
        } else {
            if (x.name_length > 0 && x.name[0] == '_') x.flags |= symmf_hidden;
            others.push_back(x);
        }
    }
    std::vector<symdb_member> all = virtual_bases;
    all.insert(all.end(), bases.begin(), bases.end());
    const int base_count = int(all.size());
    all.insert(all.end(), others.begin(), others.end());
    // Runs after the three lists are joined, as the final indices are known only then. A pointer
    // member is matched to its virtual base by the struct it points to, not by name.
    for (size_t v = 0; v < virtual_bases.size(); ++v) {
        for (size_t i = size_t(base_count); i < all.size(); ++i) {
            const symdb_member& h = all[i];
            if ((h.flags & symmf_hidden) && h.name_length > 0 && h.name[0] == '@' && pointee_struct(h.type) == all[v].type)
                all[v].bit_offset = uint32_t(i);
        }
    }
    header.base_count = int16_t(base_count);
    header.flags = uint8_t(header.flags & ~symcf_qualified_forms);
    set_members(st, t, all, &header);
}

// Step 4: a declared type takes its definition's members.
void complete_declared(symdb_state& st, symdb_type* t) {
    if (t->code != symt_struct && t->code != symt_union && t->code != symt_enum) return;
    // The named part is ordered by folded name: halving search to the run.
    const symtab_table& types = st.tables.types;
    auto compare_folded = [&](const symdb_type* a) {
        return symtab_compare_mapped_n(a->name, a->name_length, t->name, t->name_length, symtab_collation_nocase());
    };
    // Only the first named_types entries are sorted by name, so the search stays within them. It
    // ends at the first entry that does not sort below t's name, where the run of equal folded
    // names begins.
    uint32_t lo = 0, hi = st.tables.named_types;
    while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        if (compare_folded(types.at<symdb_type>(mid)) < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    for (uint32_t i = lo; i < st.tables.named_types; ++i) {
        symdb_type* d = types.at<symdb_type>(i);
        if (compare_folded(d) != 0) return;
        // Folded equality is not enough: foo and Foo lie in one run, so the exact name and the
        // same type code are required.
        if (d == t || d->code != t->code || !text_is(d->name, d->name_length, t->name, t->name_length)) continue;
        complete_type_record(st, d);
        // Completion comes first, because d may itself be a declaration that gets its members only
        // now. One that stays empty is passed over for the next in the run. Two declarations
        // cannot chase each other, as each loses symtf_lazy before its search starts.
        if (d->count == 0) continue;
        t->flags = uint8_t(d->flags & ~symtf_lazy);
        t->size = d->size;
        type_copy_count_or_second(*t, *d);
        // The member list is shared with the definition, not copied. The flags have to come with
        // it, since they tell whether a class header stands in front of the members.
        t->base = d->base;
        return;
    }
}

// Demangled matching off while it lives: a static member names its symbol
// by the stored (linkage) name, which demangled matching of a C++ load
// would take for a qualified name and pass over.
struct stored_name_lookup {
    symdb_state& st;
    const bool keep;
    explicit stored_name_lookup(symdb_state& s) : st(s), keep(s.demangle.enabled) { st.demangle.enabled = false; }
    ~stored_name_lookup() { st.demangle.enabled = keep; }
    stored_name_lookup(const stored_name_lookup&) = delete;
    stored_name_lookup& operator=(const stored_name_lookup&) = delete;
};

// Step 5: static members, base entries and extra entries by name.
void resolve_names(symdb_state& st, symdb_type* t) {
    if (t->code != symt_struct && t->code != symt_union) return;
    symdb_member* m = symdb_members_of(t);
    if (!m) return;
    // Lives to the end of the function, so the base and extra entries below are looked up by
    // stored names too.
    const stored_name_lookup stored(st);
    symdb_class_header* header = (t->flags & symtf_class_header) ? symdb_class_header_of(t) : nullptr;
    // Clamped to the list, so that a negative or too large base_count cannot lead the loops below
    // outside the members.
    const int base_count = header ? std::clamp<int>(header->base_count, 0, t->count) : 0;
    std::string key;
    for (int i = base_count; i < t->count; ++i) {
        symdb_member& x = m[i];
        if ((x.flags & (symmf_symbol_name | symmf_static)) != (symmf_symbol_name | symmf_static)) continue;
        if (x.text)
            key = x.text;
        else
            key.assign(x.name, x.name_length);
        for (symdb_header* h = name_cursor_first(st, key.c_str(), name_match_tolerant); h;
             h = name_cursor_next(st, key.c_str(), name_match_tolerant)) {
            // The first symbol with symf_memory set ends the search, whether it can be used or
            // not. A member left unresolved keeps symmf_symbol_name.
            if (!(h->flags & symf_memory)) continue;
            auto* s = static_cast<symdb_symbol*>(h);
            bool resolved = false;
            if (h->kind == symk_variable && h->form >= symform_short) {
                x.type = s->type;
                resolved = true;
            } else if (h->kind == symk_label && x.type) {
                resolved = true;
            }
            if (resolved) {
                x.symbol = s;
                x.flags = uint8_t(x.flags & ~symmf_symbol_name);
                x.byte = 0;
            }
            break;
        }
    }
    if (!header) return;
    for (int i = 0; i < base_count; ++i) {
        symdb_member& b = m[i];
        if (b.type) continue;
        // A nameless base entry is looked up by its text.
        if (b.name_length > 0)
            key.assign(b.name, b.name_length);
        else if (b.text)
            key = b.text;
        else
            continue;
        if (symdb_type* found = find_type_by_name(st, key.c_str())) {
            b.type = found;
            if (b.name_length == 0) {
                b.name = found->name;
                b.name_length = found->name_length;
            }
        }
    }
    for (int i = 0; header->extras && i < header->extra_count; ++i) {
        symdb_class_extra& e = header->extras[i];
        if (e.resolved || !e.name || e.name_length == 0) continue;
        key.assign(e.name, e.name_length);
        for (symdb_header* h = name_cursor_first(st, key.c_str(), name_match_tolerant); h;
             h = name_cursor_next(st, key.c_str(), name_match_tolerant)) {
            // Other symbols of the same name are passed over and the first function gives its
            // type; without one the extra entry stays unresolved.
            if (h->kind != symk_function) continue;
            e.resolved = static_cast<symdb_symbol*>(h)->type;
            break;
        }
    }
}

}  // namespace

void complete_type_record(symdb_state& st, symdb_type* t) {
    if (!t || !(t->flags & symtf_lazy)) return;
    // Done before it starts: a type reached again through its own members
    // or bases is taken as it stands.
    t->flags = uint8_t(t->flags & ~symtf_lazy);
    // Encoded member names are a case of their own: such a type is decoded here and does not go on
    // to the steps for declared types and names.
    if (t->flags & symtf_member_names) {
        t->flags = uint8_t(t->flags & ~symtf_member_names);
        if (!t->base || t->count <= 0) return;
        if (t->code == symt_union) {
            decode_union_members(t);
        } else if (t->code == symt_struct && (t->flags & symtf_class_header)) {
            const uint8_t forms = symdb_class_header_of(t)->flags;
            if (forms & symcf_pointer_forms) decode_pointer_forms(st, t);
            // The flags are read afresh, because the pointer step has put a new header block in
            // place. A class with both flags goes through both steps, in this order.
            if (symdb_class_header_of(t)->flags & symcf_qualified_forms) decode_qualified_forms(st, t);
            (void)forms;
        }
        return;
    }
    if (t->count == 0) {
        complete_declared(st, t);
        return;
    }
    resolve_names(st, t);
}

// --- named entries -----------------------------------------------------------------------------

addinfo_entry* find_named_entry(symdb_state& st, const char* name, int length) {
    const symdb_addinfo& a = st.addinfo;
    const uint32_t n = uint32_t(std::max(length, 0));
    for (uint32_t i = 0; i < a.index_count; ++i) {
        addinfo_entry* e = a.index[i];
        // Only the first entry of each chain.
        if (i > 0 && a.index[i - 1]->next == e) continue;
        if (!e->pattern) {
            if (text_is(e->name, e->name_length, name, n)) return e;
            continue;
        }
        // A pattern compares only its ends: with prefix_length 3 and suffix_length 2 the first
        // three and the last two characters count, and what lies between is free. A name shorter
        // than the pattern is out before its characters are read.
        if (n < e->name_length) continue;
        if (std::memcmp(name, e->name, e->prefix_length) != 0) continue;
        if (std::memcmp(name + n - e->suffix_length, e->name + e->name_length - e->suffix_length, e->suffix_length) ==
            0)
            return e;
    }
    return nullptr;
}

// The kind must be equal as a whole, while the two lookups below only test flag bits of it.
addinfo_entry* find_named_entry_by_kind(symdb_state& st, const symdb_type* type, uint32_t kind) {
    for (addinfo_entry* e = find_named_entry(st, type->name, type->name_length); e; e = e->next)
        if (e->kind == kind) return e;
    return nullptr;
}

addinfo_entry* find_named_entry_flagged(symdb_state& st, const symdb_type* type) {
    for (addinfo_entry* e = find_named_entry(st, type->name, type->name_length); e; e = e->next)
        if (e->kind & addinfo_member) return e;
    return nullptr;
}

addinfo_entry* find_named_entry_of_symbol(symdb_state& st, const symdb_symbol* symbol) {
    for (addinfo_entry* e = find_named_entry(st, symbol->name, symbol->name_length); e; e = e->next)
        if (e->kind & addinfo_variable) return e;
    return nullptr;
}

// Searches from the entry handed in, so passing the next of a result finds further entries for the
// same member.
addinfo_entry* find_named_entry_member(addinfo_entry* chain, const symdb_member& member) {
    for (addinfo_entry* e = chain; e; e = e->next)
        if (e->member && text_is(e->member, e->member_length, member.name, member.name_length)) return e;
    return nullptr;
}

addinfo_entry* find_named_entry_at(symdb_state& st, uint32_t base, uint32_t offset) {
    const symdb_addinfo& a = st.addinfo;
    const uint32_t address = base + offset;
    // The addresses must be sorted by start. The search ends behind the last entry that starts at
    // or below the address, and only that entry is tested: with starts 100 and 200, address 180
    // gives the first, provided it reaches that far.
    uint32_t lo = 0, hi = a.address_count;
    while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        if (a.addresses[mid]->start <= address)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo == 0) return nullptr;
    addinfo_entry* e = a.addresses[lo - 1];
    // The second test lets an entry match at its own start even when its end lies below it.
    return address <= e->end || address == e->start ? e : nullptr;
}

// --- dynamic type --------------------------------------------------------------------------------

namespace {

// Order 0 takes the first byte as the highest, any other value the last one: bytes 34 12 give
// 0x3412 or 0x1234.
uint32_t unit_value(const uint8_t* b, uint32_t size, int order) {
    uint32_t v = 0;
    for (uint32_t i = 0; i < size; ++i) {
        const uint32_t byte = order ? b[size - 1 - i] : b[i];
        v = (v << 8) | byte;
    }
    return v;
}

bool read_unit(symdb_state& st, uint32_t address, uint32_t access_class, uint32_t size, uint32_t* value) {
    uint8_t bytes[4];
    // The buffer holds four bytes, so larger sizes are refused before reading. A short read fails
    // as well, and *value is then left alone.
    if (size == 0 || size > 4) return false;
    if (st.services.read_target(address, access_class, bytes, size) < size) return false;
    *value = unit_value(bytes, size, st.services.target_byte_order(access_class));
    return true;
}

// A rule's type-name template: "?1" the masked discriminator ("?1+d" plus
// the digit), "?2" the masked next item of the same size.
bool expand_template(symdb_state& st, const char* text, uint32_t disc, uint32_t mask, uint32_t next_address,
                     uint32_t access_class, uint32_t size, std::string& out) {
    out.clear();
    for (const char* p = text; *p; ++p) {
        if (p[0] == '?' && p[1] == '1') {
            // With disc 0x35 and mask 0x0F, T?1+2 gives T7: 5 from the masked bits plus 2. The
            // number is signed, so a masked value with the top bit set is written negative.
            int32_t v = int32_t(disc & mask);
            p += 1;
            if (p[1] == '+' && std::isdigit(uint8_t(p[2]))) {
                v += p[2] - '0';
                p += 2;
            }
            out += std::to_string(v);
        } else if (p[0] == '?' && p[1] == '2') {
            uint32_t next = 0;
            // A failure here leaves a half-built text in out, which the caller must not use;
            // find_dynamic_type goes on to the next template.
            if (!read_unit(st, next_address, access_class, size, &next)) return false;
            out += std::to_string(int32_t(next & mask));
            p += 1;
        } else {
            out += *p;
        }
    }
    return true;
}

symdb_type* type_named(symdb_state& st, const char* text) {
    if (!text || !*text) return nullptr;
    symdb_type* t = find_type_by_demangled_name(st, 0, text);
    if (t) complete_type_record(st, t);
    return t;
}

int32_t base_offset_walk(symdb_state& st, symdb_type* c, const char* name, int length, int32_t o, int depth) {
    if (!c || depth > base_class_depth_limit) return -1;
    complete_type_record(st, c);
    if (c->code != symt_struct || !(c->flags & symtf_class_header) || !c->base) return -1;
    const symdb_class_header* h = symdb_class_header_of(c);
    const symdb_member* m = symdb_members_of(c);
    const int bases = std::clamp<int>(h->base_count, 0, c->count);
    for (int i = 0; i < bases; ++i) {
        const symdb_member& b = m[i];
        // g++ leaves its base entries unnamed: such a base goes by its class's name.
        const bool named = b.name && b.name_length;
        const bool same = named ? text_is(b.name, b.name_length, name, uint32_t(length))
                                : b.type && text_is(b.type->name, b.type->name_length, name, uint32_t(length));
        if (!(b.flags & symmf_virtual_base)) {
            // Offsets add up on the way down: B at bit 64 of the class and A at bit 32 of B put A
            // at byte 8 + 4 = 12.
            const int32_t at = o + int32_t(b.bit_offset / 8);
            if (same) return at;
            const int32_t r = base_offset_walk(st, b.type, name, length, at, depth + 1);
            if (r >= 0) return r;
            continue;
        }
        // For a virtual base bit_offset is not an offset. Its high half is the index of the object
        // member, whose own bit offset gives the place. Index 0 means that no such member is
        // known, and neither is the offset then.
        const uint32_t index = b.bit_offset >> 16;
        const bool valid = index != 0 && index < uint32_t(c->count);
        if (same) return valid ? o + int32_t(m[index].bit_offset / 8) : -1;
        if (valid) {
            const int32_t r = base_offset_walk(st, b.type, name, length, o + int32_t(m[index].bit_offset / 8), depth + 1);
            if (r >= 0) return r;
        }
    }
    return -1;
}

}  // namespace

int32_t base_class_offset(symdb_state& st, symdb_type* cls, const char* name, int length, int32_t offset) {
    return base_offset_walk(st, cls, name, length, offset, 0);
}

// The address is changed only in the last step, so a null result leaves it as it was, and so does
// a type found by a rule.
symdb_type* find_dynamic_type(symdb_state& st, symdb_type* t, uint32_t* address, uint32_t access_class) {
    if (!t || !address) return nullptr;
    complete_type_record(st, t);
    addinfo_entry* chain = find_named_entry(st, t->name, t->name_length);
    bool have_disc = false;
    uint32_t disc = 0, disc_size = 0, disc_address = 0;
    std::string text;
    for (addinfo_entry* e = chain; e; e = e->next) {
        const uint32_t kind = e->kind & 0xFFFF;
        if (kind == addinfo_discriminator) {
            if (!have_disc) {
                const symdb_type* d = t;
                uint32_t offset = 0;
                // The discriminator is the object's first member that is not a struct: first
                // members are followed inwards and their bit offsets summed. Each nested struct is
                // completed before its members are read, as a lazy one may not have them yet.
                while (d && d->code == symt_struct && d->count > 0 && d->base) {
                    const symdb_member& first = symdb_members_of(d)[0];
                    offset += first.bit_offset / 8;
                    d = first.type;
                    if (d && d->code == symt_struct) complete_type_record(st, const_cast<symdb_type*>(d));
                }
                if (!d || d->size <= 0 || d->size > 4) return nullptr;
                disc_size = uint32_t(d->size);
                disc_address = *address + offset;
                if (!read_unit(st, disc_address, access_class, disc_size, &disc)) return nullptr;
                have_disc = true;
            }
            // Bits outside the mask choose the rule, bits inside go into its templates: disc 0x35
            // with mask 0x0F leaves 0x30, which must equal the parameter.
            if ((disc & ~e->mask) != e->parameter) continue;
            for (const char* templ : {e->text1, e->text2}) {
                if (!templ) continue;
                if (!expand_template(st, templ, disc, e->mask, disc_address + disc_size, access_class, disc_size, text))
                    continue;
                if (symdb_type* found = type_named(st, text.c_str())) return found;
            }
            continue;
        }
        if (kind == addinfo_dynamic_type) {
            // A rule of this kind ends the search even when neither name is found; the entries
            // behind it are not tried.
            symdb_type* found = type_named(st, e->text1);
            if (!found) found = type_named(st, e->text2);
            return found;
        }
    }
    // Once the type has named entries, the virtual table is not consulted, even when none of them
    // led to a type.
    if (chain) return nullptr;
    // The virtual table pointer names the most derived class.
    if (t->code != symt_struct || !(t->flags & symtf_class_header) || !t->base) return nullptr;
    symdb_class_header* h = symdb_class_header_of(t);
    symdb_type* holder = h->vptr_type ? h->vptr_type : t;
    complete_type_record(st, holder);
    if (holder->code != symt_struct || !holder->base || !(holder->flags & symtf_class_header)) return nullptr;
    const int index = symdb_class_header_of(holder)->vptr_index;
    if (index < 0 || index >= holder->count) return nullptr;
    const symdb_member& vptr = symdb_members_of(holder)[index];
    const uint32_t size = vptr.type && vptr.type->size > 0 ? uint32_t(vptr.type->size) : 4;
    uint32_t pointer = 0;
    if (!read_unit(st, *address + vptr.bit_offset / 8, access_class, size, &pointer)) return nullptr;
    const symdb_symbol* table = find_symbol_at_address(st, pointer, access_class);
    if (!table) return nullptr;
    // The table's name read as "vtable for Class" whether names are shown
    // demangled or not.
    const char* demangled = demangler_prepare(st.demangle) ? demangle_cfront_name(st, table->name, -1) : nullptr;
    std::string name = demangled ? std::string(demangled) : std::string(table->name, table->name_length);
    if (name.empty()) return nullptr;
    // For "vtable for A::B" everything behind the word is kept, which gives A::B. Only a name
    // without it, such as Foo::table, is cut at the first double colon and gives Foo.
    const size_t for_at = name.find(" for ");
    if (for_at != std::string::npos)
        name = name.substr(for_at + 5);
    else if (const size_t colons = name.find("::"); colons != std::string::npos)
        name.resize(colons);
    symdb_type* derived = find_type_by_name(st, name.c_str());
    if (!derived) return nullptr;
    complete_type_record(st, derived);
    if (!(derived->flags & symtf_class_header)) return nullptr;
    // base_class_offset compares bases only, so a table that names t itself normally gives -1 and
    // a null result. With t 8 bytes into the derived class, address 0x1008 becomes 0x1000, the
    // start of the whole object.
    const int32_t offset = base_class_offset(st, derived, t->name, t->name_length, 0);
    if (offset < 0) return nullptr;
    *address -= uint32_t(offset);
    return derived;
}

}  // namespace ksx
