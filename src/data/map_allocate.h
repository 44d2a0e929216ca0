// The allocation of emulation-memory module halves to the ROM groups of the
// memory map. Every map rebuild runs it: each ROM group (the ranges with one
// group id) gets the halves its bus width needs, a size index and the
// configuration word of its module type; paged ranges share halves bank by
// bank. The words end up in the configuration image, one per half.
//
// The halves are the map's modules (two per module, L first); both copies
// of the mapper (the debugger's and the EPROM simulator's) use this code.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "data/memory_map.h"

namespace ksx {

// The configuration word a module type offers for a size index (0 = 4 KB
// per half, doubling), 0 when the size is not possible.
uint32_t map_module_config_entry(uint32_t descriptor, int size_index);
// The configuration byte of a paged half for a bank class (1: up to 2
// banks ... 6: up to 64), 0 when the module type has none.
uint32_t map_module_bank_byte(uint32_t descriptor, int bank_class);

struct map_allocation {
    std::vector<uint32_t> image;  // one configuration word per half
    bool changed = false;         // the image differs from the one stored before
    // The communication area in module memory: the first half (0 none), the
    // address within the module memory and the length.
    int comm_half = 0;
    uint32_t comm_address = 0, comm_length = 0;
};

// Allocates the halves of m.modules to the ROM ranges (their module_count,
// first_module, module_size_index and module_config), stores the image in
// the modules' `programming` words and says whether it changed.
map_allocation map_module_allocate(memory_map& m);

// MAP.ROMSIZE(): the emulation memory of the detected modules (one per pair
// of halves) by their size class: 8 MB, 2 MB, 1 MB or 256 KB each.
uint64_t map_rom_size(const memory_map& m);

// The allocation column of MAP.List for a ROM range: "1*16K*8, E1L" (halves,
// size of a half, width; the halves' names), or "ERROR" when no module
// holds it.
std::string map_allocation_text(const map_block& b);

}  // namespace ksx
