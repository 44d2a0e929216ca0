/*
 * Maps words to values through a fixed slot array whose entries live in one pool and are also
 * chained in insertion order. Lookup and entry hash a word alike and follow the same probe
 * sequence, so both must change together. Entries are not removed singly: a release drops the
 * whole pool, and a reset then enters the built-in words again.
 */
#include "symbols/keyword_table.h"

#include <cstddef>
#include <cstring>

#include "core/message.h"
#include "symbols/symdb_state.h"

namespace ksx {
namespace {

constexpr const char* builtin_keywords[] = {"if",     "else", "do",   "while",   "for",  "break",
                                            "continue", "switch", "case", "default", "goto", "return"};

bool same_word(const keyword_entry* e, const char* word, int length) {
    return e->length == length && std::memcmp(e->name, word, size_t(length)) == 0;
}

}  // namespace

// Each byte counts double the one after it: "if" gives 105 * 2 + 102 = 312. In 32 bits, bytes more
// than 32 places from the end shift out, so long words with equal endings share a slot.
uint32_t keyword_hash(const char* word, int length) {
    uint32_t h = 0;
    for (int i = 0; i < length; ++i) h = h * 2 + uint8_t(word[i]);
    return h % keyword_slots;
}

void keyword_table_release(symdb_state& st) {
    symdb_keywords& k = st.keywords;
    if (k.entries) pool_destroy(&k.entries);
    // The slots point into the pool just destroyed, so they are cleared with it.
    for (keyword_entry*& s : k.slots) s = nullptr;
    k.first = k.last = nullptr;
}

void keyword_table_reset(symdb_state& st) {
    keyword_table_release(st);
    for (const char* w : builtin_keywords) keyword_set(st, w, int(std::strlen(w)), 1);
}

const keyword_entry* keyword_find(const symdb_state& st, const char* word, int length) {
    uint32_t slot = keyword_hash(word, length);
    for (int probe = 0; probe < keyword_probe_limit; ++probe) {
        const keyword_entry* e = st.keywords.slots[slot];
        // An empty slot ends the search, because entering the word would have used it.
        if (!e) return nullptr;
        if (same_word(e, word, length)) return e;
        slot = (slot + keyword_probe_step) % keyword_slots;
    }
    return nullptr;
}

bool keyword_set(symdb_state& st, const char* word, int length, int32_t value) {
    symdb_keywords& k = st.keywords;
    if (length <= 0) return false;
    uint32_t slot = keyword_hash(word, length);
    int32_t free_slot = -1;
    for (int probe = 0; probe < keyword_probe_limit; ++probe) {
        keyword_entry* e = k.slots[slot];
        if (!e) {
            free_slot = int32_t(slot);
            break;
        }
        if (same_word(e, word, length)) {
            e->value = value;
            return true;
        }
        slot = (slot + keyword_probe_step) % keyword_slots;
    }
    if (free_slot < 0) return false;
    if (!k.entries) k.entries = xpool_create(4096, 256, 0);
    // The entry and its text share one block rounded up to 8 bytes: with a 24-byte entry, "while"
    // needs 30 and takes 32.
    const size_t size = (sizeof(keyword_entry) + size_t(length) + 1 + 7) & ~size_t(7);
    auto* e = static_cast<keyword_entry*>(pool_alloc(&k.entries, size));
    if (!e) raise_out_of_memory();
    char* text = reinterpret_cast<char*>(e + 1);
    std::memcpy(text, word, size_t(length));
    text[length] = 0;
    e->value = value;
    e->length = length;
    e->next = nullptr;
    e->name = text;
    if (k.last)
        k.last->next = e;
    else
        k.first = e;
    k.last = e;
    k.slots[free_slot] = e;
    return true;
}

}  // namespace ksx
