/*
 * Keeps the process's one coverage map and turns it into a file image and back. Reads and writes
 * alike go through leaf_of, which walks the tables from the root and at a missing one either gives
 * up or takes a zeroed block from the pool. coverage_free_map and coverage_reset drop the whole
 * pool, so leaf pointers handed out earlier are dead afterwards. Writers call coverage_ensure_map
 * first, since leaf_of finds nothing without a root. Windows compare the change counter with their
 * own stamp, so code that writes through a leaf pointer must raise it to be noticed.
 */
#include "traceview/coverage/coverage_map.h"

#include <cstring>
#include <new>

#include "core/message.h"

namespace ksx {
namespace {

static_assert(sizeof coverage_file_magic == 32 && coverage_file_magic[30] == 0x1A && coverage_file_magic[31] == 0,
              "the magic is 30 characters, 0x1A and NUL");

constexpr size_t chunk_size = 16384;
// Tables of 256 pointers reach this size with pointers of 4 bytes or more and get blocks of their
// own; leaves of 256 bytes share chunks, 64 to each.
constexpr size_t large_block = 1024;

coverage_state g_coverage_map;

// A zero-filled block from the pool; "memory overflow" when it is exhausted.
void* pool_alloc(size_t size) {
    coverage_state& st = g_coverage_map;
    coverage_map& m = st.map;
    const bool fresh_chunk = size < large_block && (!m.current || m.chunk_used + size > chunk_size);
    const size_t taking = size >= large_block ? size : fresh_chunk ? chunk_size : 0;
    // The limit is tested before anything is taken. A leaf that fits the current chunk does not
    // make the pool grow and has a taking of 0.
    if (st.pool_limit && m.allocated + taking > st.pool_limit) raise_memory_overflow();
    try {
        if (size >= large_block) {
            m.chunks.emplace_back(new uint8_t[size]());
            m.allocated += size;
            return m.chunks.back().get();
        }
        if (!m.current || m.chunk_used + size > chunk_size) {
            m.chunks.emplace_back(new uint8_t[chunk_size]());
            m.current = m.chunks.back().get();
            m.chunk_used = 0;
            m.allocated += chunk_size;
        }
        void* p = m.current + m.chunk_used;
        m.chunk_used += (size + 15) & ~size_t(15);
        return p;
    } catch (const std::bad_alloc&) {
        raise_memory_overflow();
    }
}

coverage_table* new_table() { return static_cast<coverage_table*>(pool_alloc(sizeof(coverage_table))); }

// The root table of an address: the map's root, or the root of its space.
coverage_table* root_of(const coverage_address& a, bool create) {
    coverage_map& m = g_coverage_map.map;
    if (!m.exists || !m.root) return nullptr;
    auto* top = static_cast<coverage_table*>(m.root);
    if (!m.space_qualified) return top;
    auto* s2 = static_cast<coverage_table*>(top->p[a.space >> 8]);
    if (!s2) {
        if (!create) return nullptr;
        s2 = new_table();
        top->p[a.space >> 8] = s2;
    }
    auto* root = static_cast<coverage_table*>(s2->p[a.space & 0xFF]);
    if (!root && create) {
        root = new_table();
        s2->p[a.space & 0xFF] = root;
    }
    return root;
}

// Offset 0x12345678 leads through entries 0x12, 0x34 and 0x56 to a leaf whose byte 0x78 belongs to
// the address. A slot is filled only after its allocation succeeded, so an overflow half way
// leaves a shorter path that still reads as zero.
coverage_leaf* leaf_of(const coverage_address& a, bool create) {
    coverage_table* t = root_of(a, create);
    for (int shift = 24; t && shift >= 16; shift -= 8) {
        void*& slot = t->p[(a.offset >> shift) & 0xFF];
        if (!slot) {
            if (!create) return nullptr;
            slot = new_table();
        }
        t = static_cast<coverage_table*>(slot);
    }
    if (!t) return nullptr;
    void*& slot = t->p[(a.offset >> 8) & 0xFF];
    if (!slot) {
        if (!create) return nullptr;
        slot = pool_alloc(sizeof(coverage_leaf));
    }
    return static_cast<coverage_leaf*>(slot);
}

uint32_t word_at(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
void put_word(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

}  // namespace

coverage_state& coverage() { return g_coverage_map; }

void coverage_reset() {
    // The count survives the reset and moves on, so a window stamped earlier does not match it;
    // space mode and pool limit go back to their defaults.
    const uint32_t count = g_coverage_map.change_count;
    g_coverage_map = coverage_state{};
    g_coverage_map.change_count = count + 1;
}

coverage_leaf* coverage_find_leaf(const coverage_address& a) { return leaf_of(a, false); }

coverage_leaf* coverage_make_leaf(const coverage_address& a) {
    coverage_ensure_map();
    return leaf_of(a, true);
}

uint8_t coverage_flags_at(const coverage_address& a) {
    const coverage_leaf* l = leaf_of(a, false);
    return l ? l->flags[a.offset & 0xFF] : 0;
}

void coverage_ensure_map() {
    coverage_map& m = g_coverage_map.map;
    if (m.exists) return;
    // The shape is fixed here for the life of the map; a later change of space_mode counts only
    // once the map is freed and built again.
    m.space_qualified = g_coverage_map.space_mode;
    m.exists = true;
    try {
        m.root = new_table();
    } catch (...) {
        // exists is already set, so a failed root allocation must put the empty map back, or later
        // calls would take it for built.
        m = coverage_map{};
        throw;
    }
    ++g_coverage_map.change_count;
}

void coverage_free_map() {
    coverage_map& m = g_coverage_map.map;
    if (!m.exists) return;
    m = coverage_map{};
    ++g_coverage_map.change_count;
}

bool coverage_fill_range(const coverage_address& a, uint64_t length, uint8_t value, bool (*user_break)()) {
    coverage_ensure_map();
    coverage_address at = a;
    uint64_t left = length;
    while (left > 0) {
        coverage_leaf* l = leaf_of(at, true);
        const uint32_t in_leaf = at.offset & 0xFF;
        // Each step stays within one leaf: 0x120 bytes from 0x1F0 go in pieces of 16, 256 and 16.
        const uint64_t n = std::min<uint64_t>(left, 256 - in_leaf);
        std::memset(l->flags + in_leaf, value, size_t(n));
        left -= n;
        at.offset += uint32_t(n);
        if (left && user_break && user_break()) return false;
    }
    ++g_coverage_map.change_count;
    return true;
}

std::vector<uint8_t> coverage_file_image() {
    coverage_ensure_map();
    std::vector<uint8_t> out(coverage_file_magic, coverage_file_magic + 32);
    put_word(out, g_coverage_map.map.space_qualified ? 1 : 0);
    out.resize(coverage_header_size, 0);
    coverage_for_each_leaf([&](bool spaced, uint16_t space, uint32_t base, const coverage_leaf& leaf) {
        // Leaf bases are multiples of 256, which leaves bit 0 free for this mark.
        put_word(out, base | (spaced ? 1u : 0u));
        if (spaced) put_word(out, space);
        out.insert(out.end(), leaf.flags, leaf.flags + coverage_leaf_bytes);
    });
    return out;
}

void coverage_load_image(const uint8_t* data, size_t size) {
    // The old map goes before the image is checked, so a rejected image leaves an empty map, or
    // the records read before the cut. The new map takes its shape from space_mode; the shape word
    // in the header is not read.
    coverage_free_map();
    coverage_ensure_map();
    if (size < 32 || std::memcmp(data, coverage_file_magic, 32) != 0) raise_message("#ana_invmagic");
    if (size < coverage_header_size) raise_message("#ana_invformat");
    size_t at = coverage_header_size;
    while (at < size) {
        if (size - at < 4) raise_message("#ana_invformat");
        uint32_t word = word_at(data + at);
        at += 4;
        coverage_address a;
        if (word & 1) {
            if (size - at < 4) raise_message("#ana_invformat");
            const uint32_t space = word_at(data + at) & 0xFFFF;
            at += 4;
            word &= ~1u;
            // The space word is used only in the space-qualified mode.
            if (g_coverage_map.map.space_qualified) a.space = uint16_t(space);
        }
        a.offset = word & ~0xFFu;
        if (size - at < coverage_leaf_bytes) raise_message("#ana_invformat");
        coverage_leaf* l = leaf_of(a, true);
        std::memcpy(l->flags, data + at, coverage_leaf_bytes);
        at += coverage_leaf_bytes;
    }
    ++g_coverage_map.change_count;
}

}  // namespace ksx
