#include "app/system_record.h"

#include "core/timing.h"
#include "debug/debugger_device.h"
#include "lists/list_commands.h"
#include "symbols/symbol_commands.h"

namespace ksx {
namespace {

// The user break of long symbol work: "interrupted" and 1 when asked for.
int symbols_user_break() {
    if (!check_user_break()) return 0;
    print_interrupted();
    return 1;
}

// The space mode of the symbol database decides the address columns.
void symbols_space_mode(int mode, int, int) { address_space_mode_set(system_state().debugger.addresses, mode); }
// The default program class is the debugger's register word 88.
uint32_t symbols_program_class() { return system_state().debugger.registers.words[regw::program_class]; }

constexpr command_record debugger_top[] = {
    // The groups of the debugger core join here as they are built.
    cmd_include(debugger_core_commands),
    cmd_include(symbol_tables<system_symbols>::group),
    cmd_include(sim_tables<system_sim>::group),
    cmd_include(list_tables<system_lists>::groups),
    cmd_end(),
};

}  // namespace

system_record& system_state() {
    static system_record s;
    return s;
}

symdb_state& system_symbols() { return system_state().symbols; }
sim_target& system_sim() { return system_state().sim; }
code_lists& system_lists() { return system_state().lists; }

void system_record_reset() {
    system_record& s = system_state();
    debugger_state_reset(s.debugger);
    symdb_reset(s.symbols);
    code_lists_reset(s.lists);
}

void system_install_services(system_record& s) {
    symdb_services symbols = symdb_default_services;
    symbols.poll_link = link_poll_throttled;
    symbols.user_break = symbols_user_break;
    symbols.show_busy = ui_set_busy;
    symbols.address_widths_changed = symbols_space_mode;
    symbols.default_program_class = symbols_program_class;
    s.symbols.services = symbols;
}

const command_record* debugger_top_table() { return debugger_top; }

}  // namespace ksx
