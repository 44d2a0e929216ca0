// A single step in code that FLASH.AUTO is collecting writes for: the
// flash still holds the old instructions while the debugger shows the new
// ones, so the instruction at the PC is copied into the flash work area
// (FLASH.TARGET's code area, used as a ring) and stepped there; the PC
// then moves back to the instruction that follows it in the flash, and the
// bytes of the work area that the copy replaced are written back.
#pragma once
#include <cstdint>
#include <vector>

#include "expr/expr_result.h"

namespace ksx {

struct debugger_state;

struct flash_work_area {
    address_value base{};
    uint32_t size = 0;
};

// A branch stepped in the work area: where it came from and where its copy
// ran, so that a taken relative branch and the link register it set are
// put back in terms of its own place.
struct flash_step_branch {
    bool pending = false;
    uint32_t from = 0, copy = 0;
    int32_t displacement = 0;
    uint32_t length = 4;  // the instruction's bytes (2 or 4 in VLE code)
    bool relative = false, links = false;
};

struct flash_step_state {
    uint32_t ring_position = 0;
    // The copy in the work area and the bytes it replaced.
    address_value saved_at{};
    std::vector<uint8_t> saved;
    flash_step_branch branch;
};
flash_step_state& flash_step();
void flash_step_reset();

// True when the instruction at the PC was copied into the work area and
// the PC set to the copy; *copy_end is where the PC stands after the copy
// ran, *next_address the address that follows the instruction in its own
// place. A branch that computes its target from its own address or sets
// the link register runs there too; the step's end puts its target and the
// link register back (flash_step_restore). A failed access raises the
// emulator error.
bool flash_step_relocate(debugger_state& d, const flash_work_area& w, uint32_t* copy_end, uint32_t* next_address);
// After the step (the registers read): a relocated relative branch that was
// taken moves the PC to its target from its own place, a link register
// that points after the copy points after the instruction; then writes
// back what the copy replaced in the work area.
void flash_step_restore(debugger_state& d);

}  // namespace ksx
