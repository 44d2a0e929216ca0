// The flash declaration table: adding and removing blocks, the sorted
// view, the piece lookup that the write path walks, and the selections of
// the FLASH commands.
#pragma once
#include <cstdint>
#include <vector>

#include "flash/flash_state.h"

namespace ksx {

inline constexpr int flash_selection_max = 4096;

// How a selection was made: nothing, all blocks, a range, or a unit (the
// unit number >= 0 is kept in `unit`).
enum flash_selection_kind : int { fsk_none = 0, fsk_all = -1, fsk_range = -2, fsk_unit = 1 };

struct flash_selection {
    int kind = fsk_none;
    int32_t unit = 0;
    uint32_t range_start = 0, range_end = 0;
    std::vector<int> blocks;  // indices in sorted order
    // The selection argument passed to enter routines: -1 all, -2 range,
    // else the unit.
    int argument() const { return kind == fsk_unit ? unit : kind; }
};

// The declared range's class: a class without space bits becomes the
// any-memory class.
uint32_t flash_default_class(uint32_t mode);
bool flash_class_matches(uint32_t block_class, uint32_t given);

// Adds one block (unit taken from the counter and the counter advanced);
// its index.
int flash_add_block(flash_module& f, const address_value& start, const address_value& end, int width,
                    uint8_t type);
void flash_rebuild_sorted(flash_module& f);
// Removes every block with these start and end offsets and a matching
// class; the count removed.
int flash_delete_range(flash_module& f, const address_value& start, const address_value& end);
void flash_delete_all(flash_module& f);

// The piece at `address`: the block holding it (index) or -1, and the
// length of the piece. mmu_mask 0xFFFFFFFF: no paging.
int flash_block_lookup(const flash_module& f, const address_value& a, uint32_t* length,
                       uint32_t mmu_mask = 0xFFFFFFFFu);

// First start and last end of a unit's blocks; false when it has none.
bool flash_unit_first_start(const flash_module& f, int32_t unit, address_value* out);
bool flash_unit_last_end(const flash_module& f, int32_t unit, address_value* out);

// The blocks of a selection made from what the argument gave.
void flash_select_all(const flash_module& f, flash_selection& s);
// False when no block has the unit.
bool flash_select_unit(const flash_module& f, int32_t unit, flash_selection& s);
// False when the range holds no block.
bool flash_select_range(const flash_module& f, const address_value& start, uint32_t end, flash_selection& s);

// Whether the block holds changes not yet programmed (clears a dirty flag
// whose contents turned out equal).
bool flash_block_pending(flash_block& b);

}  // namespace ksx
