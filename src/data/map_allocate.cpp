/*
 * Assigns numbered module halves to the ROM ranges of a memory map and leaves one configuration
 * word per half. map_module_allocate sums the size of each group, then walks the ranges in address
 * order while a counter moves forward over the halves; further ranges of a group already placed
 * copy its result. Paged ranges collect on a shared half whose byte is known only when that half
 * is closed. The words then go into an image that is checked module by module and stored in the
 * modules. The text function reads the fields that an earlier allocation left in the block.
 */
#include "data/map_allocate.h"

#include <algorithm>
#include <bitset>
#include <map>

namespace ksx {
namespace {

// Descriptor bits the allocation reads (named after what they tell).
constexpr uint32_t width8 = 0x20000;
constexpr uint32_t width16 = 0x40000;
constexpr uint32_t class_1mb = 0x10000;  // also chooses the second row of the bank bytes
constexpr uint32_t class_2mb = 0x200000;
constexpr uint32_t class_banked = 0x400000;
constexpr uint32_t class_8mb = 0x800000;

constexpr uint32_t table_base[] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xAE};
constexpr uint32_t table_1mb[] = {0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xCF};
constexpr uint32_t table_banked_2mb[] = {0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5,
                                         0xC6, 0xC7, 0xCF, 0x100000CF, 0x300000CF};
constexpr uint32_t table_banked[] = {0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0x100000CF};
constexpr uint32_t table_8mb[] = {0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7,
                                  0x100000CF, 0x300000CF, 0x700000CF, 0xF00000CF};

// Row 0 has no byte for classes 5 and 6, so a module without class_1mb holds banks 0 to 15 at
// most. The 0 makes close_page_half withdraw the ranges.
constexpr uint32_t bank_bytes[2][6] = {
    {0x33, 0x34, 0x35, 0x3E, 0, 0},
    {0x53, 0x54, 0x55, 0x56, 0x57, 0x5F},
};

// The size index of a per-half size: 0 for 4 KB (and for the smaller
// groups, which get the smallest configuration rather than none), -1 above
// 8 MB.
int size_index_of(uint64_t per_half) {
    // Sizes between two powers of two round up: 0x4000 gives i = 14 and index 2, 0x5000 gives
    // index 3.
    for (int i = 12; i <= 23; ++i)
        if ((uint64_t(1) << i) >= per_half) return i - 12;
    return -1;
}

// Banks 0..max need the class whose bank count covers them.
int bank_class_of(int max_bank) {
    // The highest bank number decides, not how many banks are used: a highest bank of 5 passes the
    // counts 2 and 4, fits 8 and gives class 3.
    int cls = 1;
    for (int count = 2; count <= 64; count *= 2, ++cls)
        if (max_bank < count) return cls;
    return 0;
}

// The result for a whole group, kept so that its later ranges share the same halves instead of
// taking new ones.
struct group_allocation {
    uint8_t halves = 0, first = 0, size_index = 0;
    uint32_t config = 0;
};

// Computed in 64 bits, because a block over the full 32-bit space would otherwise have size 0.
uint64_t block_size(const map_block& b) { return uint64_t(b.last) - b.first + 1; }

}  // namespace

uint32_t map_module_config_entry(uint32_t d, int index) {
    // An index outside the table gives 0, which lets the allocation probe index + 1 to learn
    // whether a size is the table's last.
    auto pick = [index](const uint32_t* t, size_t n) { return index >= 0 && size_t(index) < n ? t[index] : 0u; };
    // The order of the tests matters: a descriptor may carry several class bits, and the 8 MB
    // class wins over the banked one, which wins over 1 MB.
    if (d & class_8mb) return pick(table_8mb, std::size(table_8mb));
    if (d & class_banked)
        return (d & class_2mb) ? pick(table_banked_2mb, std::size(table_banked_2mb))
                               : pick(table_banked, std::size(table_banked));
    if (d & class_1mb) return pick(table_1mb, std::size(table_1mb));
    return pick(table_base, std::size(table_base));
}

uint32_t map_module_bank_byte(uint32_t d, int cls) {
    if (cls < 1 || cls > 6) return 0;
    return bank_bytes[(d & class_1mb) ? 1 : 0][cls - 1];
}

map_allocation map_module_allocate(memory_map& m) {
    const int count = int(std::min<size_t>(m.modules.size(), 32));
    // Halves count from 1. A number outside the detected halves gives descriptor 0, so the width
    // tests fail there without a range check of their own.
    auto desc = [&](int half) -> uint32_t { return half >= 1 && half <= count ? m.modules[size_t(half - 1)].descriptor : 0; };

    // These pointers refer into m.records, so no block may be added or removed before the function
    // ends.
    std::vector<map_block*> roms;
    std::map<uint32_t, uint64_t> group_size;
    for (map_block& b : m.records) {
        // Cleared before the filter, so that a range that is no longer ROM, or became a gap, loses
        // its former halves too.
        b.module_count = b.first_module = b.module_size_index = 0;
        b.module_config = 0;
        if (!b.in_use || !(b.attributes & map_rom) || (b.attributes & map_gap)) continue;
        roms.push_back(&b);
        group_size[b.group_id] += block_size(b);
    }
    // The counter only moves forward, so the address order decides which group gets the first
    // halves.
    std::stable_sort(roms.begin(), roms.end(), [](const map_block* a, const map_block* b) { return a->first < b->first; });

    std::map<uint32_t, group_allocation> groups;
    int next = 1;
    // The paged half being filled, its banks and the ranges on it.
    int page_half = 0;
    std::bitset<64> page_banks;
    std::vector<map_block*> page_ranges;
    // Gives all ranges on the open half one bank byte. Banks 0 and 5 on a half whose descriptor
    // lacks class_1mb give class 3, byte 0x35 and size index 67; an index of 64 or more marks a
    // paged range for the code below and for the text.
    auto close_page_half = [&] {
        if (!page_half) return;
        int max_bank = 0;
        for (int i = 0; i < 64; ++i)
            if (page_banks[size_t(i)]) max_bank = i;
        const int cls = bank_class_of(max_bank);
        const uint32_t byte = map_module_bank_byte(desc(page_half), cls);
        for (map_block* b : page_ranges) {
            if (!byte) {
                b->module_count = b->first_module = 0;
                continue;
            }
            b->module_config = byte;
            b->module_size_index = uint8_t(64 + cls);
        }
        page_half = 0;
        page_banks.reset();
        page_ranges.clear();
    };

    for (map_block* bp : roms) {
        map_block& b = *bp;
        const auto known = groups.find(b.group_id);
        if (known != groups.end()) {
            b.module_count = known->second.halves;
            b.first_module = known->second.first;
            b.module_size_index = known->second.size_index;
            b.module_config = known->second.config;
            continue;
        }
        const uint32_t width = b.attributes & map_bus_width;
        const bool word = (b.attributes & map_word) != 0;
        if (width < 1 || width > 4) continue;
        const uint64_t per_half = group_size[b.group_id] / width;

        if (b.attributes & map_page) {
            // A paged range must be exactly 16 KB on an 8-bit bus, and its bank must fit the
            // 64-bit set.
            if (per_half != 0x4000 || width != 1 || word || b.bank >= 64) continue;
            // A bank can be on a half once; a second range with the same bank closes the half and
            // opens another.
            if (!page_half || page_banks[b.bank]) {
                close_page_half();
                int h = next;
                if (h % 2 == 0) ++h;  // a new paged half starts at the next module's L half
                if (h > count) continue;
                page_half = h;
                next = h + 1;
            }
            page_banks.set(b.bank);
            b.module_count = 1;
            b.first_module = uint8_t(page_half);
            page_ranges.push_back(&b);
            continue;
        }

        const int index = size_index_of(per_half);
        if (index < 0) continue;
        group_allocation g;
        g.size_index = uint8_t(index);
        if (width == 1) {
            // When the next half did not pass as 8 bits wide, one more is tried; `next` stays put
            // unless the group is placed.
            int h = next;
            if (!(desc(h) & width8)) {
                h = next + 1;
                if (!(desc(h) & width8)) continue;
            }
            const uint32_t entry = map_module_config_entry(desc(h), index);
            if (!entry) continue;
            g.config = entry & ~0x80u;
            // The largest sizes join both halves of the module.
            const int uses = (g.config & 8) ? 2 : 1;
            if (h + uses - 1 > count) continue;
            g.halves = 1;
            g.first = uint8_t(h);
            next = h + uses;
        } else {
            int h = next;
            if (h % 2 == 0) ++h;  // wider groups start at an L half
            const uint32_t d = desc(h);
            uint32_t entry = map_module_config_entry(d, index);
            if (!entry) continue;
            // A wider group may not use the last size of a table, except that 0xCF on a 2 MB
            // module that is not banked becomes 0x20CF.
            if (!map_module_config_entry(d, index + 1)) {
                if (entry == 0xCF && (d & class_2mb) && !(d & class_banked)) entry = 0x20CF;
                else continue;
            }
            int halves = int(width);
            bool fits = true;
            if (width == 2 && word) {
                fits = (d & width16) != 0;
                halves = 2;
            } else if (width == 4 && word) {
                // Two 16-bit pairs are needed here, so the L halves of both modules are tested, h
                // and h + 2.
                fits = (d & width16) && (desc(h + 2) & width16);
            } else {
                for (int i = 0; i < halves; ++i) fits = fits && (desc(h + i) & width8);
            }
            if (!fits || h + halves - 1 > count) continue;
            if (word) entry |= 8;
            g.config = entry;
            g.halves = uint8_t(halves);
            g.first = uint8_t(h);
            next = h + halves;
        }
        // A group that found no place is not recorded, so its later ranges try again.
        groups[b.group_id] = g;
        b.module_count = g.halves;
        b.first_module = g.first;
        b.module_size_index = g.size_index;
        b.module_config = g.config;
    }
    // The last paged half is still open here; without this its ranges would keep configuration
    // word 0.
    close_page_half();

    // The image: every allocated range's word on its halves; the two halves
    // of a module in use must agree, or nothing is allocated.
    map_allocation out;
    out.image.assign(size_t(count), 0);
    bool conflict = false;
    for (const map_block* b : roms) {
        if (!b->first_module) continue;
        // An 8-bit range of the largest size counts one half but occupies two, so its word goes on
        // both. Paged ranges are excluded by their size index, since bank bytes such as 0x3E also
        // contain bit 8.
        const bool joined = b->module_size_index < 64 && (b->module_config & 8) && b->module_count == 1;
        const int used = std::max<int>(b->module_count, joined ? 2 : 1);
        for (int h = b->first_module; h < b->first_module + used && h <= count; ++h) out.image[size_t(h - 1)] = b->module_config;
    }
    for (int l = 0; l + 1 < count; l += 2)
        if (out.image[size_t(l)] && out.image[size_t(l + 1)] && out.image[size_t(l)] != out.image[size_t(l + 1)])
            conflict = true;
    if (conflict) {
        std::fill(out.image.begin(), out.image.end(), 0);
        for (map_block* b : roms) b->module_count = b->first_module = b->module_size_index = 0, b->module_config = 0;
    }

    // The communication area lies in the first allocated range that holds it.
    const uint32_t comm = m.hardware.comstart;
    for (const map_block* b : roms) {
        if (!b->first_module || comm < b->first || comm > b->last) continue;
        out.comm_half = b->first_module;
        // The address keeps its distance from the start of the range: a range from 0x10000 with
        // target base 0x2000 puts a communication start of 0x11000 at 0x3000.
        out.comm_address = b->target_base + (comm - b->first);
        out.comm_length = m.hardware.comarea_1k ? 0x400 : 0x1000;
        break;
    }

    m.group.comm_half = out.comm_half;
    m.group.comm_address = out.comm_address;
    m.group.comm_length = out.comm_length;
    for (int h = 0; h < count; ++h) {
        map_module& mod = m.modules[size_t(h)];
        if (mod.programming != out.image[size_t(h)]) out.changed = true;
        mod.programming = out.image[size_t(h)];
    }
    return out;
}

std::string map_allocation_text(const map_block& b) {
    if (!b.first_module) return "ERROR";
    const bool word = (b.attributes & map_word) != 0;
    // A 16-bit unit takes two halves: a word range on four halves of 16 KB reads "2*16K*16,
    // E1L,E1H,E2L,E2H".
    const int halves = std::max(1, word ? b.module_count / 2 : int(b.module_count));
    const uint32_t kb = b.module_size_index >= 64 ? 16 : (4u << b.module_size_index);
    std::string t = std::to_string(halves) + "*" + std::to_string(kb) + (word ? "K*16, " : "K*8, ");
    for (int i = 0; i < std::max<int>(b.module_count, 1); ++i) {
        const int h = b.first_module + i;
        if (i) t += ",";
        t += "E" + std::to_string((h + 1) / 2) + ((h % 2) ? "L" : "H");
    }
    return t;
}

uint64_t map_rom_size(const memory_map& m) {
    uint64_t total = 0;
    // Both halves belong to one module, so the L half's descriptor stands for the pair.
    for (size_t i = 0; i < m.modules.size(); i += 2) {
        const uint32_t desc = m.modules[i].descriptor;
        total += (desc & map_module_8m)    ? 0x800000u
                 : (desc & map_module_1m)  ? 0x200000u
                 : (desc & map_module_512k) ? 0x100000u
                                            : 0x40000u;
    }
    return total;
}

}  // namespace ksx
