// The flash write path: the hooks the memory layer calls on every write
// and read while programming is on, the AUTO state's host copies of the
// blocks and their flush, the block state changes, and the programming
// commands' work (Program, AUTO, Erase, LOCK, UNLOCK).
#pragma once
#include <cstdint>

#include "flash/flash_blocks.h"
#include "flash/flash_chips.h"

namespace ksx {

// Memory-layer hooks: 0 when not handled here, else the result (1 done).
int flash_memory_write(flash_module& f, debugger_state& d, const address_value& a, const uint8_t* data,
                       uint32_t length, int width);
int flash_memory_read(flash_module& f, debugger_state& d, const address_value& a, uint8_t* out, uint32_t length,
                      int width);

void flash_auto_flush(flash_module& f, debugger_state& d);
// True when any byte of the range lies in an AUTO block whose new contents
// differ from the old.
bool flash_auto_range_changed(flash_module& f, const address_value& a, uint32_t length);
// The debug system went down or changed mode: every state dropped.
void flash_program_off(flash_module& f);

void flash_enter_state(flash_access& x, flash_block& b, int selection, int state);
void flash_leave_state(flash_access& x, flash_block& b);

// FLASH.Program (state 1) and FLASH.AUTO (state 2) with a selection.
void flash_program_command_run(flash_module& f, debugger_state& d, const flash_selection& s, int state);
void flash_erase_command_run(flash_module& f, debugger_state& d, const flash_selection& s);
void flash_lock_command_run(flash_module& f, debugger_state& d, const flash_selection& s, bool lock);

}  // namespace ksx
