// The coverage map: one flag byte per target address, telling whether the
// traced program executed the byte (and started an instruction there),
// which outcomes of a conditional branch are still missing, and whether
// traced data accesses read or wrote it.
//
// The map is a trie over the address bytes: a root table of 256 pointers
// (address bits 31-24), tables for bits 23-16 and 15-8, and leaves of 256
// flag bytes (bits 7-0). With space-qualified addresses two more levels
// (the high and the low byte of the address's 16-bit space key) stand in
// front, each entry of the second one being a root table. Tables come
// zero-filled from a pool and are only freed all together; an address
// whose tables are missing reads as a zero flag byte.
//
// The coverage file ("kestrel coverage data", ".acd") holds a 48-byte
// header and one record per allocated leaf: the leaf's base address (bit 0
// set when a space word follows), the space word, then the 256 flag bytes;
// little-endian words, no count, no end marker.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ksx {

enum coverage_flag : uint8_t {
    COV_EXECUTED = 0x01,
    COV_INSTR_START = 0x02,
    COV_COND_BRANCH = 0x04,
    COV_NOTTAKEN_MISSING = 0x08,
    COV_TAKEN_MISSING = 0x10,
    COV_COND_EXEC = 0x20,
    COV_READ = 0x40,
    COV_WRITE = 0x80,
};

inline constexpr uint32_t coverage_program_class = 0x11100000u;
inline constexpr char coverage_file_magic[32] = "kestrel coverage data         \x1a";
inline constexpr size_t coverage_header_size = 48;
inline constexpr size_t coverage_leaf_bytes = 256;

struct coverage_table;
struct coverage_leaf {
    uint8_t flags[256];
};

// An address as the map keys it: the offset and, with space
// qualification, the 16-bit space key.
struct coverage_address {
    uint32_t offset = 0;
    uint16_t space = 0;
};

struct coverage_map {
    // The pool: 16 KB chunks and separately allocated large blocks.
    std::vector<std::unique_ptr<uint8_t[]>> chunks;
    uint8_t* current = nullptr;  // the chunk small blocks come from
    size_t chunk_used = 0;
    size_t allocated = 0;
    void* root = nullptr;  // a table of root tables (space-qualified) or the root table
    bool space_qualified = false;  // the shape the map was built in
    bool exists = false;
};

// The process's one map and its change counter.
struct coverage_state {
    coverage_map map;
    uint32_t change_count = 0;
    // The space mode of the addresses (set from the symbol layer's mode).
    bool space_mode = false;
    // A limit on the pool in bytes (0: none); reaching it is "memory
    // overflow" (the tests use it).
    size_t pool_limit = 0;
};
coverage_state& coverage();
void coverage_reset();
// Forgets the List windows' states (the window records go with the window
// system's reset).
void coverage_windows_reset();

// The leaf that holds an address, or null when a table on its path is
// missing.
coverage_leaf* coverage_find_leaf(const coverage_address& a);
// The leaf, creating the tables on its path.
coverage_leaf* coverage_make_leaf(const coverage_address& a);
// The flag byte of an address (0 where nothing is allocated).
uint8_t coverage_flags_at(const coverage_address& a);
void coverage_ensure_map();
void coverage_free_map();
// Stores `value` into every flag byte of [a, a + length), creating tables;
// stops early (false) on a user break checked at every leaf boundary.
bool coverage_fill_range(const coverage_address& a, uint64_t length, uint8_t value, bool (*user_break)() = nullptr);

// Calls f(space, base address, leaf) for every allocated leaf in file
// order (first space index, second, then the address bytes).
template <typename F>
void coverage_for_each_leaf(F&& f);

// --- the file ------------------------------------------------------------------------

// The file's bytes for the current map (the map is created when absent).
std::vector<uint8_t> coverage_file_image();
// Replaces the map by a file's contents; raises "#ana_invmagic" for
// another file and "#ana_invformat" for a record cut short.
void coverage_load_image(const uint8_t* data, size_t size);

// --- implementation of the walk ----------------------------------------------------------

struct coverage_table {
    void* p[256];
};

template <typename F>
void coverage_for_each_leaf(F&& f) {
    coverage_state& st = coverage();
    if (!st.map.exists || !st.map.root) return;
    auto walk_root = [&](const coverage_table* root, bool spaced, uint16_t space) {
        for (int a = 0; a < 256; ++a) {
            const auto* t1 = static_cast<const coverage_table*>(root->p[a]);
            if (!t1) continue;
            for (int b = 0; b < 256; ++b) {
                const auto* t2 = static_cast<const coverage_table*>(t1->p[b]);
                if (!t2) continue;
                for (int c = 0; c < 256; ++c) {
                    auto* leaf = static_cast<coverage_leaf*>(t2->p[c]);
                    if (!leaf) continue;
                    f(spaced, space, uint32_t(a) << 24 | uint32_t(b) << 16 | uint32_t(c) << 8, *leaf);
                }
            }
        }
    };
    const auto* top = static_cast<const coverage_table*>(st.map.root);
    if (!st.map.space_qualified) {
        walk_root(top, false, 0);
        return;
    }
    for (int hi = 0; hi < 256; ++hi) {
        const auto* s2 = static_cast<const coverage_table*>(top->p[hi]);
        if (!s2) continue;
        for (int lo = 0; lo < 256; ++lo)
            if (const auto* root = static_cast<const coverage_table*>(s2->p[lo]))
                walk_root(root, true, uint16_t(hi << 8 | lo));
    }
}

}  // namespace ksx
