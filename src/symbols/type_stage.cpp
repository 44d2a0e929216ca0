/*
 * Cuts down repeated types and global symbols during a load, using two open-addressing hash tables
 * and a staging area that is refilled for each unit. Staged records first have their forward
 * references resolved; the commit then looks each one up in the type hash, fills a map from staged
 * index to committed type, and rewrites pointers through that map. The hash function and the
 * equality test must stay in step: a field mixed into the hash but ignored by equality would send
 * equal types to different slots. The tables, the free slot of the last search, the last equal
 * pair and one overflow counter live in st.load_tables, so a search and the insertion after it
 * belong together.
 */
#include "symbols/type_stage.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "symbols/symdb_build.h"

namespace ksx {
namespace {

// A 32-bit word of a name (little-endian; the name is NUL-terminated, so
// reading up to four bytes from any position before its end stays inside).
uint32_t name_word(const char* name, int at) { return get_u32le(reinterpret_cast<const uint8_t*>(name) + at); }

// The name part of the type hash (and of the symbol hash without start).
uint32_t name_hash(const char* name, int c) {
    // The sum wraps modulo 2^32. Longer names add more sampled words instead of being read in
    // full: for length 10 these are the words at 0, 4 and 6 plus the last byte and the length.
    // Names that differ elsewhere collide and are told apart by the byte comparison in the
    // equality test.
    if (c <= 0) return 0;
    const auto* b = reinterpret_cast<const uint8_t*>(name);
    uint32_t h = uint32_t(b[c - 1]) * 683u + uint32_t(c) * 31u;
    h += c < 4 ? b[0] : name_word(name, 0);
    if (c > 7) h += name_word(name, 4) + name_word(name, c - 4);
    // The last offset is at most half the length, so the word stays inside the name: length 12
    // reads at 4, length 40 reads at 20.
    if (c > 11) h += name_word(name, 8) + name_word(name, c - 12) + name_word(name, (c / 8) * 4);
    return h;
}

// The short hash of a member name.
uint32_t member_name_hash(const char* name, int c) {
    // Mixes the last byte, the length and the first word (the first byte alone below four
    // characters), which keeps hashing long member lists cheap. A missing name gives 0.
    if (c <= 0 || !name) return 0;
    const auto* b = reinterpret_cast<const uint8_t*>(name);
    uint32_t h = uint32_t(b[c - 1]) * 683u + uint32_t(c) * 31u;
    h += c < 4 ? b[0] : name_word(name, 0);
    return h;
}

// The zero-length test comes first so that memcmp is not handed a null pointer for an absent name.
bool same_bytes(const char* a, const char* b, int n) { return n == 0 || std::memcmp(a, b, size_t(n)) == 0; }

// The low 16 bits hold the number of enumerators. The hash and the equality test also use the
// whole count word, so its upper half still separates two enumerations.
int enumerator_count(const symdb_type* t) { return t->count & 0xFFFF; }

void raise_memov(symdb_state& st) { symdb_load_error(st, "#load_memov"); }

// Rounds up to pointer alignment, which must be a power of two for the mask to work. With 8-byte
// pointers, 13 becomes 20 and is masked down to 16.
size_t round_up(size_t n) { return (n + alignof(void*) - 1) & ~(alignof(void*) - 1); }

}  // namespace

// Hash, equality and commit each test this group before their other branches. A code added here
// therefore stops reaching its array, structure, enumeration or range branch, and its base is then
// treated as a plain type pointer in all three.
bool type_code_single_base(uint8_t code) {
    switch (code) {
    case 1: case 11: case 12: case 15: case 16: case 17: case 20: case 28: case 30: case 64:
        return true;
    default:
        return false;
    }
}

bool type_code_two_types(uint8_t code) { return code == 23 || code == 25 || code == 26 || code == 31; }

void type_copy_count_or_second(symdb_type& to, const symdb_type& from) {
    if (type_code_two_types(from.code)) to.second = from.second;
    else to.count = from.count;
}

// --- hash and equality ------------------------------------------------------------------

uint32_t type_hash_value(const symdb_state& st, const symdb_type* t, int depth) {
    // Recursion is bounded by depth, which falls by 2 per level, so self-referencing types end.
    // From 6, a pointer chain is followed through depths 4, 2 and 0, and the type at 0 adds just
    // its name, code and size. Members are capped at depth 2, so their own member or base types
    // are the last ones reached.
    if (!t) return 0;
    const type_hash_state& th = st.load_tables.type_hash;
    uint32_t h = 0;
    const int c = t->name_length;
    if (th.names_compared && c > 0) {
        h = name_hash(t->name, c);
        // When names decide, equality accepts two types by name before looking at code or size.
        // The hash must stop here too, or such a pair would land in different slots. Nameless
        // types go on to the structural part in this mode as well.
        if (th.names_decide) return h;
    }
    h += uint32_t(t->code) * 1277u + uint32_t(t->size) * 653u;
    if (depth < 1) return h;
    depth -= 2;
    const int member_depth = std::min(depth, 2);
    const uint8_t code = t->code;
    if (type_code_single_base(code)) {
        h += uint32_t(t->count) * 17u;
        if (t->base) h += type_hash_value(st, static_cast<const symdb_type*>(t->base), depth) * 1531u;
    } else if (code == symt_array || code == symt_array_variant) {
        const symdb_array_body* a = symdb_array_of(t);
        if (a) h += uint32_t(a->upper) * 953u + type_hash_value(st, a->element, depth) * 7u;
    } else if (code == symt_struct || code == symt_union) {
        h += uint32_t(t->count) * 17u;
        if (th.names_compared && c > 11) h += name_word(t->name, 8);
        const symdb_member* m = symdb_members_of(t);
        if (m && t->count > 0) {
            int first = 0;
            // With member details, a structure of more than two members is hashed by its last
            // member alone: for a count of 5, first is 4 and the loop runs once. This bounds the
            // cost for large structures; the equality test still walks the full list.
            if (th.member_details && t->count > 2) first = t->count - 1;
            for (int i = first; i < t->count; ++i)
                h += uint32_t(m[i].byte) * 1847u + member_name_hash(m[i].name, m[i].name_length) +
                     type_hash_value(st, m[i].type, member_depth) * 4133u;
        }
    } else if (code == symt_enum) {
        h += uint32_t(t->count) * 17u;
        if (th.names_compared && c > 11) h += name_word(t->name, 8);
        const int n = enumerator_count(t);
        const symdb_enumerator* e = symdb_enumerators_of(t);
        if (n > 0 && e) {
            const symdb_enumerator& last = e[n - 1];
            h += uint32_t(last.name_length) + uint32_t(last.value) * 683u;
            // A name of three characters is enough for a four-byte read, because the terminating
            // NUL supplies the fourth byte.
            if (e[0].name_length > 2) h += name_word(e[0].name, 0);
            if (last.name_length > 2) h += name_word(last.name, 0);
        }
    } else if (type_code_two_types(code)) {
        h += type_hash_value(st, t->second, depth);
        h += type_hash_value(st, static_cast<const symdb_type*>(t->base), depth) * 1531u;
    }
    return h;
}

namespace {

bool equal_types(symdb_state& st, const symdb_type* a, const symdb_type* b, int depth);

bool equal_or_both_absent(symdb_state& st, const symdb_type* a, const symdb_type* b, int depth) {
    // Two missing types match, and a missing one does not match a present one. This agrees with
    // the hash, where a null type gives 0.
    if (!a || !b) return a == b;
    return equal_types(st, a, b, depth);
}

bool equal_members(symdb_state& st, const symdb_member& x, const symdb_member& y, int depth) {
    if (x.byte != y.byte || x.name_length != y.name_length) return false;
    // The text is compared in place of the bit offset when both members carry the flag. If one or
    // neither carries it, the bit offsets are compared instead.
    if ((x.flags & symmf_symbol_name) && (y.flags & symmf_symbol_name)) {
        if (!x.text || !y.text) {
            if (x.text != y.text) return false;
        } else if (std::strcmp(x.text, y.text) != 0) {
            return false;
        }
    } else if (x.bit_offset != y.bit_offset) {
        return false;
    }
    if (!same_bytes(x.name, y.name, x.name_length)) return false;
    return equal_or_both_absent(st, x.type, y.type, depth);
}

bool equal_types(symdb_state& st, const symdb_type* a, const symdb_type* b, int depth) {
    type_hash_state& th = st.load_tables.type_hash;
    if (a == b) return true;
    // Answers from the remembered pair, which must come in the same order. Inside one comparison
    // this saves walking a structure again when several members share its type.
    if (a == th.last_equal_a && b == th.last_equal_b) return true;
    if (th.names_compared) {
        if (a->name_length != b->name_length) return false;
        if (a->name_length > 0) {
            if (!same_bytes(a->name, b->name, a->name_length)) return false;
            if (th.names_decide) return true;
        }
    }
    if (a->code != b->code || a->size != b->size) return false;
    // At the depth limit, matching code and size (and names, when compared) count as equal. This
    // is what ends the recursion for a structure that points to itself, and it mirrors where the
    // hash stops.
    if (depth < 1) return true;
    depth -= 2;
    const int member_depth = std::min(depth, 2);
    const uint8_t code = a->code;
    bool equal = true;
    if (type_code_single_base(code)) {
        if (a->count != b->count) return false;
        equal = equal_or_both_absent(st, static_cast<const symdb_type*>(a->base),
                                     static_cast<const symdb_type*>(b->base), depth);
    } else if (code == symt_array || code == symt_array_variant) {
        const symdb_array_body* x = symdb_array_of(a);
        const symdb_array_body* y = symdb_array_of(b);
        if (!x || !y) return x == y;
        if (x->lower != y->lower || x->upper != y->upper) return false;
        if (code == symt_array_variant && x->word6 != y->word6) return false;
        equal = equal_or_both_absent(st, x->element, y->element, depth);
    } else if (code == symt_struct || code == symt_union) {
        if (a->count != b->count) return false;
        if ((a->flags & symtf_class_header) != (b->flags & symtf_class_header)) return false;
        const symdb_member* x = symdb_members_of(a);
        const symdb_member* y = symdb_members_of(b);
        const int n = a->count;
        // Reached with a nonzero count and at least one missing list: two missing lists are equal,
        // one missing list is not. The loop below can then index both.
        if (n > 0 && (!x || !y)) return x == y;
        // Trying the last member first rejects structures that differ at the end without walking
        // the list. A match here is not final, since the loop below compares the whole list.
        if (th.member_details && n > 2 && !equal_members(st, x[n - 1], y[n - 1], member_depth)) return false;
        for (int i = 0; i < n; ++i)
            if (!equal_members(st, x[i], y[i], member_depth)) return false;
    } else if (code == symt_enum) {
        if (a->count != b->count) return false;
        const int n = enumerator_count(a);
        const symdb_enumerator* x = symdb_enumerators_of(a);
        const symdb_enumerator* y = symdb_enumerators_of(b);
        if (n > 0 && (!x || !y)) return x == y;
        auto same = [&](int i) {
            return x[i].value == y[i].value && x[i].name_length == y[i].name_length &&
                   same_bytes(x[i].name, y[i].name, x[i].name_length);
        };
        if (th.member_details && n > 2 && !same(n - 1)) return false;
        for (int i = 0; i < n; ++i)
            if (!same(i)) return false;
    } else if (type_code_two_types(code)) {
        if (!equal_or_both_absent(st, a->second, b->second, depth)) return false;
        equal = equal_or_both_absent(st, static_cast<const symdb_type*>(a->base),
                                     static_cast<const symdb_type*>(b->base), depth);
    }
    // Remembered for the codes whose lists are costly to compare. The early returns above for
    // missing bodies skip this, and a pair found equal at the depth limit is not recorded either.
    if (equal && (code == symt_struct || code == symt_union || code == symt_enum)) {
        th.last_equal_a = a;
        th.last_equal_b = b;
    }
    return equal;
}

}  // namespace

bool type_hash_equal(symdb_state& st, const symdb_type* a, const symdb_type* b, int depth) {
    return equal_types(st, a, b, depth);
}

// --- the type hash ------------------------------------------------------------------------

uint32_t type_hash_size_for(uint64_t expected) {
    if (expected > 200000000u) return 2750159u;
    if (expected > 50000000u) return 1000003u;
    if (expected > 2000000u) return 100003u;
    return 32779u;
}

void type_hash_create(symdb_state& st, uint64_t expected_count, int mode) {
    type_hash_state& th = st.load_tables.type_hash;
    mem_free(th.slots);
    // The state is cleared before the new allocation, so a failure leaves an empty table and no
    // pointer to freed slots. The lines after the check rely on the error call not returning.
    th = {};
    const uint32_t size = type_hash_size_for(expected_count);
    auto* slots = static_cast<symdb_type**>(mem_block_alloc(sizeof(symdb_type*) * size));
    if (!slots) raise_memov(st);
    std::memset(slots, 0, sizeof(symdb_type*) * size);
    th.slots = slots;
    th.size = size;
    // Mode 0 compares names without the member shortcuts, mode 1 drops type names, mode 2 adds the
    // shortcuts, and mode 3 also lets names decide.
    th.names_compared = mode != type_hash_no_names;
    th.names_decide = mode == type_hash_names_decide;
    th.member_details = mode > type_hash_no_names;
    // The counter is shared with the symbol hash, whose creation does not clear it. Creating the
    // type hash second discards symbol overflows counted before.
    st.load_tables.overflows = 0;
}

void type_hash_release_quietly(symdb_state& st) {
    type_hash_state& th = st.load_tables.type_hash;
    mem_free(th.slots);
    th = {};
    st.load_tables.overflows = 0;
}

void type_hash_release(symdb_state& st) {
    type_hash_state& th = st.load_tables.type_hash;
    mem_free(th.slots);
    th = {};
    // The count covers both hashes up to this moment, so symbols that overflow after this call are
    // not part of the warning. It is cleared before the warning is issued.
    if (st.load_tables.overflows != 0) {
        st.load_tables.overflows = 0;
        st.services.load_warning("#load_hashovr");
    }
}

symdb_type* type_hash_find(symdb_state& st, const symdb_type* staged) {
    type_hash_state& th = st.load_tables.type_hash;
    // Reset on every search, so that -1 remains after a match, after exhausted probes and when
    // there is no table. An insertion can then not reuse the slot of an earlier search.
    th.free_slot = -1;
    if (!th.slots) return nullptr;
    uint32_t slot = type_hash_value(st, staged, type_hash_top_depth) % th.size;
    for (int probe = 0; probe < type_hash_probe_limit; ++probe) {
        symdb_type* e = th.slots[slot];
        if (!e) {
            th.free_slot = int32_t(slot);
            return nullptr;
        }
        // A cheap filter before the full comparison. Code and size are left out when names decide,
        // because equality then accepts named types that differ in both; nameless types still have
        // them checked inside equal_types.
        if (e->name_length == staged->name_length &&
            (th.names_decide || (e->code == staged->code && e->size == staged->size))) {
            // The remembered pair must not outlive one lookup: staging records are reused after a
            // reset, so the same address can later hold a different type.
            th.last_equal_a = th.last_equal_b = nullptr;
            if (equal_types(st, staged, e, type_hash_top_depth)) return e;
        }
        // The step shares no factor with the four table sizes, so the 30 probes visit 30 different
        // slots. In a table of 32,779 slots, slot 30,000 is followed by 39,337 - 32,779 = 6,558.
        // Entries are not removed singly, which is why an empty slot proves that the type is
        // absent.
        slot = uint32_t((uint64_t(slot) + type_hash_probe_step) % th.size);
    }
    ++st.load_tables.overflows;
    return nullptr;
}

symdb_type* type_hash_find_or_add(symdb_state& st, const symdb_type* staged) {
    if (symdb_type* found = type_hash_find(st, staged)) return found;
    type_hash_state& th = st.load_tables.type_hash;
    // The header is copied with its flags, so the new type still carries the staged flag, and its
    // base may still point into the staging area. The commit uses that flag to recognise the types
    // it has just added. Later records of the same unit can already match this type through the
    // table.
    symdb_type* t = symdb_add_type(st, *staged, staged->name, staged->name_length);
    if (th.slots && th.free_slot >= 0) th.slots[th.free_slot] = t;
    return t;
}

// --- the symbol hash -------------------------------------------------------------------------

void symbol_hash_create(symdb_state& st, uint64_t expected_count) {
    symbol_hash_state& sh = st.load_tables.symbol_hash;
    mem_free(sh.slots);
    sh = {};
    const uint32_t size = expected_count > 2000000u ? 100003u : 32779u;
    auto* slots = static_cast<symdb_symbol**>(mem_block_alloc(sizeof(symdb_symbol*) * size));
    if (!slots) raise_memov(st);
    std::memset(slots, 0, sizeof(symdb_symbol*) * size);
    sh.slots = slots;
    sh.size = size;
}

void symbol_hash_release(symdb_state& st) {
    symbol_hash_state& sh = st.load_tables.symbol_hash;
    mem_free(sh.slots);
    sh = {};
}

symdb_symbol* symbol_hash_find_or_add(symdb_state& st, const symdb_symbol& header, const char* name, int length) {
    symbol_hash_state& sh = st.load_tables.symbol_hash;
    // Without a table there is no search, and the symbol is added as it comes.
    if (!sh.slots) return symdb_add_symbol(st, header, name, length);
    const int c = std::clamp(length, 0, 0xFFFF);
    const auto* b = reinterpret_cast<const uint8_t*>(name);
    // End and kind stay out of the hash but are compared below, so symbols that differ just in
    // those share a probe sequence and remain separate entries.
    uint32_t h = header.start * 1277u + uint32_t(c) * 31u;
    if (c > 0) {
        // Words are read from a NUL-terminated copy: the caller's name may
        // end right at its length.
        char small[260];
        std::string big;
        const char* text = small;
        // Names of up to 255 bytes fit the stack buffer together with four zero bytes; longer ones
        // take a heap copy.
        if (c < int(sizeof small) - 4) {
            std::memcpy(small, name, size_t(c));
            std::memset(small + c, 0, 4);
        } else {
            big.assign(name, size_t(c));
            text = big.c_str();
        }
        h += uint32_t(b[c - 1]) * 683u;
        h += c < 4 ? b[0] : name_word(text, 0);
        if (c > 7) h += name_word(text, 4) + name_word(text, c - 4);
    }
    uint32_t slot = h % sh.size;
    for (int probe = 0; probe < type_hash_probe_limit; ++probe) {
        symdb_symbol* e = sh.slots[slot];
        if (!e) {
            symdb_symbol* s = symdb_add_symbol(st, header, name, c);
            sh.slots[slot] = s;
            return s;
        }
        if (e->name_length == c && e->start == header.start && e->end == header.end && e->kind == header.kind &&
            same_bytes(e->name, name, c))
            return e;
        slot = uint32_t((uint64_t(slot) + type_hash_probe_step) % sh.size);
    }
    // After 30 occupied slots the symbol is added without being entered in the table, so a later
    // equal symbol will not find it and is added again.
    ++st.load_tables.overflows;
    return symdb_add_symbol(st, header, name, c);
}

// --- staging -----------------------------------------------------------------------------------

void type_stage_release(symdb_state& st) {
    type_stage_state& s = st.load_tables.stage;
    // Also serves as cleanup when creation got just part of its memory, hence the test for a
    // missing pool.
    if (s.pool_chunks) pool_destroy(&s.pool_chunks);
    mem_free(s.records);
    mem_free(s.extras);
    mem_free(s.map);
    s = {};
}

void type_stage_create(symdb_state& st) {
    type_stage_release(st);
    type_stage_state& s = st.load_tables.stage;
    const uint32_t capacity = st.load.type_max ? st.load.type_max : type_stage_default_capacity;
    const size_t chunk = size_t(st.settings.pool_size) * 4;
    s.pool_chunks = pool_create(chunk, uint32_t(chunk / 16), 1);
    s.records = static_cast<symdb_type*>(mem_block_alloc(sizeof(symdb_type) * capacity));
    s.extras = static_cast<symdb_type**>(mem_block_alloc(sizeof(symdb_type*) * capacity));
    // Room for the staged records and the extra list behind them.
    s.map = static_cast<symdb_type**>(mem_block_alloc(sizeof(symdb_type*) * size_t(capacity) * 2));
    if (!s.pool_chunks || !s.records || !s.extras || !s.map) {
        type_stage_release(st);
        raise_memov(st);
    }
    // Set last, once the four allocations have succeeded. Until then the capacity is 0.
    s.capacity = capacity;
}

int type_stage_reset(symdb_state& st) {
    type_stage_state& s = st.load_tables.stage;
    if (s.pool_chunks) pool_reset(&s.pool_chunks);
    // Records and map are not cleared; the zero count is what retires them. From here on
    // type_stage_mapped hands old staging pointers back unchanged, so references must have been
    // mapped before the reset.
    s.count = 0;
    s.extra_count = 0;
    return 0;
}

int type_stage_fill_percent(const symdb_state& st) {
    const type_stage_state& s = st.load_tables.stage;
    // The product is formed in 64 bits to avoid overflow, and the result is rounded down: 99,999
    // of 100,000 gives 99. Without a stage it is 0.
    return s.capacity ? int(uint64_t(s.count) * 100 / s.capacity) : 0;
}

void* type_stage_alloc(symdb_state& st, size_t size) {
    type_stage_state& s = st.load_tables.stage;
    if (!s.pool_chunks) symdb_out_of_memory(st);
    // A request for zero bytes still takes one aligned unit. Sizes are rounded so that bodies
    // holding pointers can follow names in the pool.
    void* p = pool_alloc(&s.pool_chunks, round_up(size ? size : 1));
    if (!p) symdb_out_of_memory(st);
    return p;
}

int type_stage_store(symdb_state& st, symdb_type* record, const char* data, int length) {
    // The record keeps its length in 16 bits, so longer data is cut to 65,535 bytes. The returned
    // value is the stored length.
    const int n = std::clamp(length, 0, 0xFFFF);
    char* copy = static_cast<char*>(type_stage_alloc(st, size_t(n) + 1));
    if (n) std::memcpy(copy, data, size_t(n));
    copy[n] = 0;
    record->name = copy;
    record->name_length = uint16_t(n);
    return n;
}

symdb_type* type_stage_add(symdb_state& st, const symdb_type& header, const char* name, int length) {
    type_stage_state& s = st.load_tables.stage;
    if (!s.records || s.count >= s.capacity) symdb_load_error(st, "#load_mtypeov");
    symdb_type* r = &s.records[s.count];
    *r = header;
    // The link is cleared because type_stage_resolve_forwards later keeps the target of a resolved
    // record there, and the commit reads it back.
    r->link.next = nullptr;
    if (length > 0) {
        type_stage_store(st, r, name, length);
    } else {
        r->name = "";
        r->name_length = 0;
    }
    r->flags = uint8_t(r->flags | symtf_staged);
    // The error is raised when the last record is filled, not on the following call: with a
    // capacity of 100,000 the 100,000th record already ends the load.
    if (++s.count >= s.capacity) symdb_load_error(st, "#load_mtypeov");
    return r;
}

void type_stage_add_extra(symdb_state& st, symdb_type* type) {
    type_stage_state& s = st.load_tables.stage;
    // Both counts stay below the capacity, so staged records plus extras fit the map, which has
    // room for twice the capacity.
    if (!s.extras || s.count >= s.capacity || s.extra_count >= s.capacity) symdb_load_error(st, "#load_mtypeov");
    s.extras[s.extra_count++] = type;
}

bool type_stage_contains(const symdb_state& st, const symdb_type* t) {
    const type_stage_state& s = st.load_tables.stage;
    return s.records && t >= s.records && t < s.records + s.count;
}

symdb_type* type_stage_mapped(const symdb_state& st, symdb_type* t) {
    // Null, committed types and extras lie outside the table and come back as they are, so mapping
    // a reference a second time does no harm. A pointer to records[3] gives map[3].
    if (!type_stage_contains(st, t)) return t;
    return st.load_tables.stage.map[t - st.load_tables.stage.records];
}

void type_stage_map_symbol_types(const symdb_state& st, symdb_header* after, symdb_header* head) {
    // Passing the last symbol of the list as `after` leaves nothing to do. Passing null means the
    // unit started with an empty list, so mapping begins at the head.
    for (symdb_header* h = after ? after->next : head; h; h = h->next) {
        if (h->form == symform_minimal) continue;
        auto* sym = static_cast<symdb_symbol*>(h);
        sym->type = type_stage_mapped(st, sym->type);
    }
}

void type_stage_resolve_forwards(symdb_state& st) {
    type_stage_state& s = st.load_tables.stage;
    for (uint32_t i = 0; i < s.count; ++i) {
        symdb_type* r = &s.records[i];
        // An indirect record without a base has no known target yet and stays as it is.
        if (r->code != symt_indirect || !r->base) continue;
        symdb_type* t = static_cast<symdb_type*>(r->base);
        int steps = 1;
        bool resolved = true;
        // For R -> A -> S with A also indirect, t moves from A to S and R takes S's contents. If A
        // stands earlier in the table it has already taken S's code, so the walk ends at A with
        // the same contents. The step limit also ends a chain that loops back on itself.
        while (t && t->code == symt_indirect) {
            if (steps >= type_stage_forward_steps) {
                resolved = false;
                break;
            }
            t = static_cast<symdb_type*>(t->base);
            ++steps;
        }
        if (!resolved || !t || t == r || !(t->flags & symtf_staged)) continue;
        r->code = t->code;
        r->size = t->size;
        r->second = t->second;  // the whole word the count shares with the second type
        r->base = t->base;
        r->loader_word = t->loader_word;
        // Remembers the target so that the commit can share its committed body instead of copying
        // the staged one again.
        r->link.next = t;
        // The target's flags are taken over except the two that describe the record itself; the
        // named flag is added below if the name is borrowed.
        r->flags = uint8_t(r->flags | symtf_staged_resolved | (t->flags & ~(symtf_staged | symtf_named)));
        if (r->name_length == 0 && t->name_length > 0) {
            r->name = t->name;
            r->name_length = t->name_length;
            r->flags = uint8_t(r->flags | symtf_named);
        }
    }
}

namespace {

symdb_type* map_type(const symdb_state& st, symdb_type* t) { return type_stage_mapped(st, t); }

// A pool copy of a text (the symbol pool), or null for null.
const char* pool_text(symdb_state& st, const char* text, size_t length) {
    if (!text) return nullptr;
    const char* out = nullptr;
    symdb_store_block(st, &out, text, length);
    return out;
}

// References of a committed type that point into the staging table are
// mapped, and its body is copied into the symbol pool.
void map_and_copy_body(symdb_state& st, symdb_type* t) {
    const uint8_t code = t->code;
    if (type_code_single_base(code)) {
        // The base is a type, not a body, so mapping the pointer is enough and nothing is copied.
        t->base = map_type(st, static_cast<symdb_type*>(t->base));
    } else if (code == symt_array || code == symt_array_variant) {
        if (t->base) {
            const size_t size = code == symt_array ? symdb_array_body_size : symdb_array_variant_size;
            auto* body = static_cast<symdb_array_body*>(symdb_alloc(st, sizeof(symdb_array_body)));
            // The two array codes have bodies of different sizes. Just the bytes belonging to the
            // code are read, and the rest of the full-size block stays zero.
            std::memset(body, 0, sizeof *body);
            std::memcpy(body, t->base, size);
            body->element = map_type(st, body->element);
            body->index = map_type(st, body->index);
            t->base = body;
        }
    } else if (code == symt_struct || code == symt_union) {
        if (t->base && t->count > 0) {
            const size_t n = size_t(t->count);
            const bool header = (t->flags & symtf_class_header) != 0;
            // The class header sits directly in front of the members in one block, while the
            // type's base points at the first member. Replacing the base is left to the end so
            // that the staged header can still be found through the type.
            const size_t head = header ? sizeof(symdb_class_header) : 0;
            char* block = static_cast<char*>(symdb_alloc(st, head + n * sizeof(symdb_member)));
            auto* members = reinterpret_cast<symdb_member*>(block + head);
            std::memcpy(members, t->base, n * sizeof(symdb_member));
            if (header) {
                auto* h = reinterpret_cast<symdb_class_header*>(block);
                *h = *symdb_class_header_of(t);
                h->vptr_type = map_type(st, h->vptr_type);
                if (h->extra_count > 0 && h->extras) {
                    auto* extras = static_cast<symdb_class_extra*>(
                        symdb_alloc(st, sizeof(symdb_class_extra) * size_t(h->extra_count)));
                    std::memcpy(extras, h->extras, sizeof(symdb_class_extra) * size_t(h->extra_count));
                    for (int i = 0; i < h->extra_count; ++i) {
                        symdb_class_extra& e = extras[i];
                        e.type = map_type(st, e.type);
                        e.resolved = map_type(st, e.resolved);
                        e.name = pool_text(st, e.name, e.name_length);
                        e.text = pool_text(st, e.text, e.text_length);
                    }
                    h->extras = extras;
                }
            }
            for (size_t i = 0; i < n; ++i) {
                symdb_member& m = members[i];
                m.type = map_type(st, m.type);
                m.name = pool_text(st, m.name, m.name_length);
                // The text is treated as a string only under this flag; without it the field is
                // copied unread.
                if ((m.flags & symmf_symbol_name) && m.text) m.text = pool_text(st, m.text, std::strlen(m.text));
            }
            t->base = members;
        }
    } else if (code == symt_enum) {
        const int n = t->count & 0xFFFF;
        if (t->base && n > 0) {
            auto* e = static_cast<symdb_enumerator*>(symdb_alloc(st, sizeof(symdb_enumerator) * size_t(n)));
            std::memcpy(e, t->base, sizeof(symdb_enumerator) * size_t(n));
            for (int i = 0; i < n; ++i) e[i].name = pool_text(st, e[i].name, e[i].name_length);
            t->base = e;
        }
    } else if (code == symt_range || code == symt_range2) {
        if (t->base) {
            auto* r = static_cast<symdb_range_body*>(symdb_alloc(st, sizeof(symdb_range_body)));
            std::memcpy(r, t->base, sizeof *r);
            r->base = map_type(st, r->base);
            t->base = r;
        }
    } else if (type_code_two_types(code)) {
        t->base = map_type(st, static_cast<symdb_type*>(t->base));
        t->second = map_type(st, t->second);
    }
}

}  // namespace

void type_stage_commit(symdb_state& st, type_stage_callback callback, void* context) {
    type_stage_state& s = st.load_tables.stage;
    // 1. Every staged record through the hash.
    for (uint32_t i = 0; i < s.count; ++i) {
        // The whole map must be filled before any reference is rewritten, since a record may point
        // to one that stands later in the table. Several staged records can map to the same
        // committed type.
        s.map[i] = type_hash_find_or_add(st, &s.records[i]);
        symdb_poll_step(st);
    }
    // 2. The extra list behind them, names into the symbol pool.
    for (uint32_t j = 0; j < s.extra_count; ++j) {
        // An extra is updated in place, and the pass below handles it only if it carries the
        // staged flag. Its map entry lies beyond the staged count, so type_stage_mapped does not
        // use it.
        symdb_type* t = s.extras[j];
        s.map[s.count + j] = t;
        if (t->name_length > 0) symdb_set_record_text(st, t, t->name, t->name_length);
    }
    // 3. References and bodies of the types added now (flag 0x01). A
    // structure resolved to another staged structure takes the committed
    // target's body afterwards.
    struct take_body {
        symdb_type* type;
        symdb_type* target;
    };
    // Bodies are taken after the pass because a target may stand later in the table, and its base
    // would still point into the staging area.
    std::vector<take_body> later;
    const uint32_t total = s.count + s.extra_count;
    for (uint32_t i = 0; i < total; ++i) {
        symdb_type* t = s.map[i];
        // Types matched from earlier units have no staged flag and are skipped. One added in this
        // commit loses the flag when first handled, so a second map entry for it does not copy its
        // body again.
        if (!t || !(t->flags & symtf_staged)) continue;
        const symdb_type* staged = i < s.count ? &s.records[i] : nullptr;
        // This applies to structures and unions; a resolved record of another code copies or maps
        // its own body like an unresolved one.
        if (staged && (staged->flags & symtf_staged_resolved) && (t->code == symt_struct || t->code == symt_union) &&
            type_stage_contains(st, staged->link.next)) {
            later.push_back({t, staged->link.next});
        } else {
            map_and_copy_body(st, t);
        }
        t->flags = uint8_t(t->flags & ~(symtf_staged | symtf_staged_resolved));
        symdb_poll_step(st);
    }
    for (const take_body& b : later) {
        symdb_type* target = map_type(st, b.target);
        if (!target || target == b.type) continue;
        // Both types end up sharing one member block, so the count has to be taken along with it.
        b.type->base = target->base;
        type_copy_count_or_second(*b.type, *target);
    }
    // 4. The loader maps its own references.
    if (callback) callback(st, s.records, s.map, s.count, context);
}

symdb_type* type_add_indirect(symdb_state& st, const char* name, int length) {
    // The base stays null until the loader fills it in; type_stage_resolve_forwards skips a staged
    // record whose base is still null.
    symdb_type header{};
    header.code = symt_indirect;
    return symdb_add_type(st, header, name, length);
}

symdb_type* type_stage_add_indirect(symdb_state& st, const char* name, int length) {
    symdb_type header{};
    header.code = symt_indirect;
    return type_stage_add(st, header, name, length);
}

}  // namespace ksx
