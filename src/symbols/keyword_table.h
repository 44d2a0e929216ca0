// The keyword table that colours source text: words with a value (the
// colour class), entered by sYmbol.COLORDEF and preset with the C
// control-flow keywords. An open-addressing table of 1,021 slots probed in
// steps of 17 (at most 32 slots); a word that finds neither itself nor a
// free slot is not entered.
#pragma once
#include <cstdint>

#include "core/memory.h"

namespace ksx {

struct symdb_state;

inline constexpr uint32_t keyword_slots = 1021;
inline constexpr uint32_t keyword_probe_step = 17;
inline constexpr int keyword_probe_limit = 32;

struct keyword_entry {
    int32_t value;
    int32_t length;
    keyword_entry* next;  // all entries in insertion order
    const char* name;     // NUL-terminated, behind the entry
};

struct symdb_keywords {
    keyword_entry* slots[keyword_slots] = {};
    pool entries = nullptr;  // 4,096-byte chunks
    keyword_entry* first = nullptr;
    keyword_entry* last = nullptr;
};

// Releases the table and enters the built-in keywords ("if", "else", "do",
// "while", "for", "break", "continue", "switch", "case", "default", "goto",
// "return", each with value 1).
void keyword_table_reset(symdb_state& st);
// Enters or updates a keyword; false when it found no slot.
bool keyword_set(symdb_state& st, const char* word, int length, int32_t value);
// The keyword's entry, or null.
const keyword_entry* keyword_find(const symdb_state& st, const char* word, int length);
// The table's slot of a word (its hash).
uint32_t keyword_hash(const char* word, int length);
void keyword_table_release(symdb_state& st);

}  // namespace ksx
