// The FLASH command group of the debugger: its handlers take the flash
// module they work on; `flash_tables<st>` is the group for the module that
// `st` returns (the system record's, bound where the debugger's top table
// is assembled).
#pragma once
#include <string>
#include <vector>

#include "core/command_table.h"
#include "flash/flash_state.h"

namespace ksx {

struct debugger_state;

using flash_source = flash_module& (*)();
using flash_command = void (*)(flash_module& f, const cmd_call& call);

// FLASH.RESet's work: the settings cleared, every block deleted, the
// on-chip arrays of the processor declared again. Also the debugger's
// reset list and every CPU selection.
void flash_reset(flash_module& f, debugger_state& d);

// The list window's lines (header first).
std::vector<std::string> flash_list_lines(flash_module& f, debugger_state& d);

void flash_view_command(flash_module& f, const cmd_call& call);
void flash_list_command(flash_module& f, const cmd_call& call);
void flash_create_command(flash_module& f, const cmd_call& call);
void flash_delete_command(flash_module& f, const cmd_call& call);
void flash_program_command(flash_module& f, const cmd_call& call);  // record value 0 Program, 1 AUTO
void flash_erase_command(flash_module& f, const cmd_call& call);
void flash_multiprogram_command(flash_module& f, const cmd_call& call);
void flash_offset_command(flash_module& f, const cmd_call& call);
void flash_target_command(flash_module& f, const cmd_call& call);
struct flash_target_request;
// Reads FLASH.TARGET's arguments (both forms and the routine file) into r,
// keeping from `current` what an address-less form leaves; false when only
// previewing.
bool flash_target_read(const flash_target_config& current, const cmd_call& call, flash_target_request& r);
void flash_reset_command(flash_module& f, const cmd_call& call);
void flash_lock_command(flash_module& f, const cmd_call& call);  // record value 0 UNLOCK, 1 LOCK
void flash_clock_command(flash_module& f, const cmd_call& call);

template <flash_source st, flash_command command>
void flash_bound(const cmd_call& call) {
    command(st(), call);
}

template <flash_source st>
struct flash_tables {
    template <flash_command command>
    static constexpr cmd_handler bind = &flash_bound<st, command>;

    static constexpr command_record root[] = {
        cmd_header(),
        cmd_command({"", "VIEW"}, bind<flash_view_command>, "emu:flash."),
        cmd_command({"L", "LIST"}, bind<flash_list_command>, "emu:flash.l"),
        cmd_command({"C", "CREATE"}, bind<flash_create_command>, "emu:flash.c"),
        cmd_command({"D", "DELETE"}, bind<flash_delete_command>, "emu:flash.c"),
        cmd_command({"P", "PROGRAM"}, bind<flash_program_command>, "emu:flash.p").param(0),
        cmd_command({"E", "ERASE"}, bind<flash_erase_command>, "emu:flash.e"),
        cmd_command({"MP", "MULTIPROGRAM"}, bind<flash_multiprogram_command>, "emu:flash.mp"),
        cmd_command("AUTO", bind<flash_program_command>, "emu:flash.auto").param(1),
        cmd_command("OFFSET", bind<flash_offset_command>, "emu:flash.offset"),
        cmd_command("TARGET", bind<flash_target_command>, "emu:flash.target"),
        cmd_command({"RES", "RESET"}, bind<flash_reset_command>, "emu:flash.res"),
        cmd_command("UNLOCK", bind<flash_lock_command>, "emu:flash.unlock").param(0),
        cmd_command("LOCK", bind<flash_lock_command>, "emu:flash.lock").param(1),
        cmd_command({"CLK", "CLOCK"}, bind<flash_clock_command>, "emu:flash.clock"),
        cmd_end(),
    };
    static constexpr command_record group[] = {
        // Typed only: the top softkey row stays as it was.
        cmd_group("FLASH", root, "emu:flash").no_softkey(),
        cmd_end(),
    };
};

}  // namespace ksx
