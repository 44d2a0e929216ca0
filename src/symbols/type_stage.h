// Load-time hash tables and type staging: what loaders use to avoid
// storing the same type or global symbol many times (debug information
// repeats them once per compilation unit).
//
// A loader stages the types of one unit (type_stage_add and the staging
// pool for their bodies, with references between staged records pointing
// into the staging table), resolves forward references
// (type_stage_resolve_forwards), then commits the unit
// (type_stage_commit): every staged record is looked up in the type hash
// and either stands for an equal committed type or is added to the
// program; references into the staging table are mapped to committed
// types and bodies are copied into the symbol pool. The loader maps its
// own references (symbol types) in the commit's callback through the map,
// then empties the stage (type_stage_reset) for the next unit.
//
// Global symbols go through the symbol hash (symbol_hash_find_or_add).
// Both tables exist only during one load; probing is bounded (30 probes),
// so a crowded table keeps duplicates, never searches long. Entries that
// found no slot are counted, and releasing the type hash warns
// "#load_hashovr".
#pragma once
#include <cstdint>

#include "core/memory.h"
#include "symbols/symdb_records.h"

namespace ksx {

struct symdb_state;

// Modes of type_hash_create: names compared unless 1; names decide when 3;
// member details compared above 1.
enum type_hash_mode : int {
    type_hash_structure = 0,   // names and structure
    type_hash_no_names = 1,    // structure only
    type_hash_details = 2,     // names, structure and member details
    type_hash_names_decide = 3,
};

inline constexpr int type_hash_probe_limit = 30;
inline constexpr uint32_t type_hash_probe_step = 9337;
inline constexpr int type_hash_top_depth = 6;
// Forward chains longer than this stay unresolved.
inline constexpr int type_stage_forward_steps = 29;
// Staging capacity without TYPEMAX.
inline constexpr uint32_t type_stage_default_capacity = 100000;

struct type_hash_state {
    symdb_type** slots = nullptr;
    uint32_t size = 0;
    bool names_compared = true;
    bool names_decide = false;
    bool member_details = false;
    // The last pair found equal: repeated comparisons of one pair (shared
    // member types) answer at once.
    const symdb_type* last_equal_a = nullptr;
    const symdb_type* last_equal_b = nullptr;
    // Where type_hash_find stopped: the free slot for a new type, -1 when
    // the probes ran out.
    int32_t free_slot = -1;
};

struct symbol_hash_state {
    symdb_symbol** slots = nullptr;
    uint32_t size = 0;
};

struct type_stage_state {
    pool pool_chunks = nullptr;
    symdb_type* records = nullptr;  // capacity records of the type-header layout
    uint32_t capacity = 0;
    uint32_t count = 0;
    symdb_type** extras = nullptr;  // room for capacity types
    uint32_t extra_count = 0;
    symdb_type** map = nullptr;     // staged index (then extras) -> committed type
};

// The load-time tables of the symbol database (symdb_state::load_tables).
struct symdb_load_tables {
    type_hash_state type_hash;
    symbol_hash_state symbol_hash;
    uint32_t overflows = 0;  // entries of either hash that found no slot
    type_stage_state stage;
};

// Called at the end of the commit with the record table, the map and the
// staged count, so that the loader maps its own references.
using type_stage_callback = void (*)(symdb_state& st, symdb_type* records, symdb_type** map, uint32_t count,
                                     void* context);

// --- the type hash -------------------------------------------------------------------

// Sized by the expected count (32,779; 100,003 above 2,000,000; 1,000,003
// above 50,000,000; 2,750,159 above 200,000,000); "#load_memov" when it
// cannot be allocated.
void type_hash_create(symdb_state& st, uint64_t expected_count, int mode);
// Frees the table; "#load_hashovr" (a load warning) when entries of either
// hash found no slot.
void type_hash_release(symdb_state& st);
// Frees the table without the warning (the state's release).
void type_hash_release_quietly(symdb_state& st);
// An equal committed type, else the staged type added to the program (and
// stored in the free slot when there is one).
symdb_type* type_hash_find_or_add(symdb_state& st, const symdb_type* staged);
// The search only: an equal committed type or none (the free slot is kept
// in the state; none when the probes ran out, which counts an overflow).
symdb_type* type_hash_find(symdb_state& st, const symdb_type* staged);
// The table size for an expected count.
uint32_t type_hash_size_for(uint64_t expected_count);
// Hash and equality as the table uses them (depth 6 at the top).
uint32_t type_hash_value(const symdb_state& st, const symdb_type* t, int depth);
bool type_hash_equal(symdb_state& st, const symdb_type* a, const symdb_type* b, int depth);

// --- the symbol hash ---------------------------------------------------------------------

// 32,779 slots; 100,003 above 2,000,000 expected; "#load_memov" when it
// cannot be allocated.
void symbol_hash_create(symdb_state& st, uint64_t expected_count);
void symbol_hash_release(symdb_state& st);
// The global symbol with the same name, start, end and kind, else the
// symbol added (symdb_add_symbol).
symdb_symbol* symbol_hash_find_or_add(symdb_state& st, const symdb_symbol& header, const char* name, int length);

// --- staging -------------------------------------------------------------------------------

// The staging pool and tables; capacity = the load's TYPEMAX, else
// 100,000 ("#load_memov" when they cannot be allocated).
void type_stage_create(symdb_state& st);
void type_stage_release(symdb_state& st);
// Empties the staging pool and both counts; returns 0.
int type_stage_reset(symdb_state& st);
int type_stage_fill_percent(const symdb_state& st);
// A block of the staging pool (the load's out-of-memory exit on failure).
void* type_stage_alloc(symdb_state& st, size_t size);
// A staging-pool copy of the bytes (with a NUL) that becomes the record's
// name; returns the length.
int type_stage_store(symdb_state& st, symdb_type* record, const char* data, int length);
// The next staged record: the header, the name copied (flag 0x01 set);
// "#load_mtypeov" when the count reaches the capacity.
symdb_type* type_stage_add(symdb_state& st, const symdb_type& header, const char* name, int length);
// A type outside the staging table whose references are mapped by the
// commit too; "#load_mtypeov" when the staged count has reached the
// capacity.
void type_stage_add_extra(symdb_state& st, symdb_type* type);
// Indirect (code 12) staged records take the type their chain ends at (at
// most 29 steps) when that is a staged record.
void type_stage_resolve_forwards(symdb_state& st);
// Commits every staged record and the extra list (see the top).
void type_stage_commit(symdb_state& st, type_stage_callback callback = nullptr, void* context = nullptr);
// The committed type for a pointer that may point into the staging table
// (valid between the commit's first step and the next reset).
symdb_type* type_stage_mapped(const symdb_state& st, symdb_type* t);
// Maps the types of the symbols of a list that follow `after` (all of
// them from `head` when `after` is null): a unit's batch after its commit.
void type_stage_map_symbol_types(const symdb_state& st, symdb_header* after, symdb_header* head);
// True when the pointer is a record of the staging table.
bool type_stage_contains(const symdb_state& st, const symdb_type* t);

// A type of code 12 with the name and an otherwise empty header, added to
// the program or staged (loaders pass these as callbacks).
symdb_type* type_add_indirect(symdb_state& st, const char* name, int length);
symdb_type* type_stage_add_indirect(symdb_state& st, const char* name, int length);

// The type codes whose base is one type (hash, equality and commit).
bool type_code_single_base(uint8_t code);
// The codes with two types (base and second).
bool type_code_two_types(uint8_t code);
// Copies the word that holds the count, or the second type of the two-type
// codes, by `from`'s code: a pointer is copied whole (completing a forward
// record in place must not keep half of the old word).
void type_copy_count_or_second(symdb_type& to, const symdb_type& from);

}  // namespace ksx
