/*
 * Keeps the table of declared flash blocks and answers which block holds an address. Blocks sit in
 * a vector in the order they were added, while a separate list of indices orders the live ones by
 * start offset. Lookups and selections walk only that list, so it has to be rebuilt after blocks
 * are added or a range is deleted, before either is used. Selections hold indices into the vector
 * too, and go stale once the table is cleared.
 */
#include "flash/flash_blocks.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace ksx {

void flash_module_reset(flash_module& f) {
    // FLASHFILE's configuration has a reset of its own (flashfile_reset).
    const bool breakpoints = f.target.routine_breakpoints;
    // Whatever is to survive must be taken out before the whole module is overwritten with
    // defaults below; blocks, sorted view and unit counter are not kept.
    flash_target_config file_target = std::move(f.file_target);
    const library_services libraries = f.libraries;
    const auto routine_clock = f.routine_clock_ms;
    const bool two_cmf = f.onchip.two_cmf_modules, two_uc3f = f.onchip.two_uc3f_modules;
    f = flash_module{};
    f.onchip.two_cmf_modules = two_cmf;
    f.onchip.two_uc3f_modules = two_uc3f;
    f.target.routine_breakpoints = breakpoints;
    f.file_target = std::move(file_target);
    f.libraries = libraries;
    f.routine_clock_ms = routine_clock;
}

uint32_t flash_default_class(uint32_t mode) { return (mode & flash_space_bits) ? mode : flash_any_memory_class; }

// Only the space bits are compared, so classes differing in other bits still match; a block with
// the any bit accepts every class.
bool flash_class_matches(uint32_t block_class, uint32_t given) {
    return (block_class & flash_class_any_bit) || ((block_class ^ given) & flash_space_bits) == 0;
}

int flash_add_block(flash_module& f, const address_value& start, const address_value& end, int width,
                    uint8_t type) {
    flash_block b;
    b.start = start;
    b.end = end;
    b.start.mode = flash_default_class(start.mode);
    b.end.mode = flash_default_class(end.mode);
    // The counter advances first, so after a full delete the next block is unit 1.
    b.unit = ++f.unit_counter;
    b.bus_width = width;
    b.programming_width = width;
    // The end offset is inclusive: 0x0 to 0xFFFF gives 0x10000 bytes.
    b.size = int32_t(end.offset - start.offset + 1);
    b.chip_type = type;
    b.in_use = 1;
    f.blocks.push_back(std::move(b));
    return int(f.blocks.size() - 1);
}

void flash_rebuild_sorted(flash_module& f) {
    f.sorted.clear();
    for (size_t i = 0; i < f.blocks.size(); ++i)
        if (f.blocks[i].in_use) f.sorted.push_back(int(i));
    // Blocks with the same start are ordered by unit, so a lookup tries the lower unit first.
    std::stable_sort(f.sorted.begin(), f.sorted.end(), [&](int a, int b) {
        const flash_block& x = f.blocks[size_t(a)];
        const flash_block& y = f.blocks[size_t(b)];
        if (x.start.offset != y.start.offset) return x.start.offset < y.start.offset;
        return x.unit < y.unit;
    });
}

int flash_delete_range(flash_module& f, const address_value& start, const address_value& end) {
    const uint32_t cls = flash_default_class(start.mode);
    int n = 0;
    for (flash_block& b : f.blocks) {
        if (!b.in_use || b.start.offset != start.offset || b.end.offset != end.offset) continue;
        if (!(b.start.mode & flash_class_any_bit) && ((b.start.mode ^ cls) & flash_class_match_bits)) continue;
        // The entry stays in the vector, unused, so the indices of the other blocks do not shift.
        b.in_use = 0;
        b.old_contents.clear();
        b.old_contents.shrink_to_fit();
        b.new_contents.clear();
        b.new_contents.shrink_to_fit();
        ++n;
    }
    return n;
}

void flash_delete_all(flash_module& f) {
    f.blocks.clear();
    f.sorted.clear();
    f.unit_counter = 0;
}

// Walks the sorted view to the first block that contains the address and matches its class. The
// length runs to the block's end, capped by the buffer size if one is set, or across the gap when
// no block is found.
int flash_block_lookup(const flash_module& f, const address_value& a, uint32_t* length, uint32_t mmu_mask) {
    constexpr uint32_t limit = 0x40000000u;
    uint64_t n = std::min<uint64_t>(0x100000000ull - a.offset, limit);
    int found = -1;
    for (int i : f.sorted) {
        const flash_block& b = f.blocks[size_t(i)];
        // Starts ascend, so no later block can hold the address. The gap ends here whatever this
        // block's class: from 0x1000 to a block at 0x8000 it is 0x7000 bytes.
        if (b.start.offset > a.offset) {
            n = b.start.offset - a.offset;
            break;
        }
        if (b.start.offset == flash_no_start || a.offset > b.end.offset) continue;
        if (!flash_class_matches(b.start.mode, a.mode)) continue;
        found = i;
        n = uint64_t(b.end.offset) - a.offset + 1;
        if (f.target.buffer_size > 0) n = std::min<uint64_t>(n, uint32_t(f.target.buffer_size));
        break;
    }
    // Outside a block the piece must not cross a page: mask 0xFFF and offset 0x1234 leave 0xDCC
    // bytes.
    if (found < 0 && mmu_mask != 0xFFFFFFFFu) n = std::min<uint64_t>(n, uint64_t(mmu_mask - (a.offset & mmu_mask)) + 1);
    if (n == 0 || n > limit) n = limit;
    *length = uint32_t(n);
    return found;
}

bool flash_unit_first_start(const flash_module& f, int32_t unit, address_value* out) {
    for (int i : f.sorted)
        if (f.blocks[size_t(i)].unit == unit) {
            *out = f.blocks[size_t(i)].start;
            return true;
        }
    return false;
}

// Each match overwrites the last, so the result is the end of the block with the highest start.
bool flash_unit_last_end(const flash_module& f, int32_t unit, address_value* out) {
    bool any = false;
    for (int i : f.sorted)
        if (f.blocks[size_t(i)].unit == unit) {
            *out = f.blocks[size_t(i)].end;
            any = true;
        }
    return any;
}

void flash_select_all(const flash_module& f, flash_selection& s) {
    s.kind = fsk_all;
    s.blocks = f.sorted;
}

bool flash_select_unit(const flash_module& f, int32_t unit, flash_selection& s) {
    s.kind = fsk_unit;
    s.unit = unit;
    s.blocks.clear();
    for (int i : f.sorted)
        if (f.blocks[size_t(i)].unit == unit) s.blocks.push_back(i);
    return !s.blocks.empty();
}

// Steps from piece to piece, through blocks and gaps, until the next address lies beyond the
// inclusive end.
bool flash_select_range(const flash_module& f, const address_value& start, uint32_t end, flash_selection& s) {
    s.kind = fsk_range;
    s.range_start = start.offset;
    s.range_end = end;
    s.blocks.clear();
    address_value a = start;
    while (true) {
        uint32_t n = 0;
        const int i = flash_block_lookup(f, a, &n);
        if (i >= 0 && std::find(s.blocks.begin(), s.blocks.end(), i) == s.blocks.end()) s.blocks.push_back(i);
        if (i >= 0) n = f.blocks[size_t(i)].end.offset - a.offset + 1;  // past the block, not the buffer piece
        // The sum is 64 bits wide so that passing the top of the address space ends the loop
        // instead of wrapping to 0.
        const uint64_t next = uint64_t(a.offset) + n;
        if (next > end || next > 0xFFFFFFFFull || n == 0) break;
        a.offset = uint32_t(next);
    }
    return !s.blocks.empty();
}

// The comparison runs over the old contents' length, so the new contents must be at least as long.
// If either buffer is empty the flag stays as it is.
bool flash_block_pending(flash_block& b) {
    if (b.dirty && !b.old_contents.empty() && !b.new_contents.empty() &&
        std::memcmp(b.old_contents.data(), b.new_contents.data(), b.old_contents.size()) == 0)
        b.dirty = 0;
    return b.dirty != 0;
}

}  // namespace ksx
