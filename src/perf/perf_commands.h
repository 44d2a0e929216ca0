// The PERF command group of the debugger: the commands that change the
// settings, their locks, the defaults (PERF.RESet and the debugger's reset
// list), the STOre lines, the state window, and the List and View windows.
// `perf_tables<st>` is the group for the PERF state that `st` returns.
#pragma once
#include <string>
#include <vector>

#include "core/command_table.h"
#include "perf/perf_table.h"

namespace ksx {

using perf_source = perf_state& (*)();
using perf_command = void (*)(perf_state& p, const cmd_call& call);

// List items of the List window.
enum perf_list_item : uint32_t {
    pli_name = 1,
    pli_time = 2,
    pli_watchtime = 3,
    pli_average = 4,
    pli_daverage = 5,
    pli_ratio = 6,
    pli_dratio = 7,
    pli_bar_log = 8,
    pli_bar_linear = 9,
    pli_dbar_log = 10,
    pli_dbar_linear = 11,
    pli_passes = 12,
    pli_entrys = 13,
    pli_hits = 14,
    pli_address = 15,
    pli_break = 16,
};

extern const command_record perf_mode_keywords[];
extern const command_record perf_method_keywords[];
extern const command_record perf_sort_keywords[];
extern const command_record perf_snoopsize_keywords[];
extern const command_record perf_list_keywords[];

// The defaults of the settings (start-up, the debugger's RESet, PERF.RESet).
void perf_settings_defaults(perf_state& p);
void perf_update_locks(perf_state& p);
// The STOre lines of the PERF item.
std::vector<std::string> perf_store_lines(const perf_state& p);

// The List window's status line, from the end of its left column: the
// SCAN passes and progress (a code mode with a sort and a full table), the
// coverage at +22, the run-time share or the failed samples at +42.
std::string perf_list_status(const perf_state& p);
// The List window's rows: one per candidate and "(other)" in a code mode
// without a sort, else one per entry; 0 without a table.
int32_t perf_list_height(const perf_state& p);
// The View window's lines; it runs a measurement step as the window does
// before drawing.
std::vector<std::string> perf_view_lines(perf_state& p, bool track, uint32_t address, bool has_address);

// The PROfile view's services.
int perf_profile_poll(perf_state& p);
int perf_profile_covers(const perf_state& p, const uint32_t* addresses, int n);
int perf_profile_values(perf_state& p, const uint32_t* addresses, int n, uint64_t* times, uint64_t* watchtime);

void perf_state_command(perf_state& p, const cmd_call& call);
void perf_list_command(perf_state& p, const cmd_call& call);
void perf_view_command(perf_state& p, const cmd_call& call);
void perf_profile_command(perf_state& p, const cmd_call& call);
void perf_init_command(perf_state& p, const cmd_call& call);
void perf_program_command(perf_state& p, const cmd_call& call);
void perf_reprogram_command(perf_state& p, const cmd_call& call);
void perf_toprogram_command(perf_state& p, const cmd_call& call);
void perf_mode_command(perf_state& p, const cmd_call& call);
void perf_method_command(perf_state& p, const cmd_call& call);
void perf_sort_command(perf_state& p, const cmd_call& call);
void perf_gate_command(perf_state& p, const cmd_call& call);
void perf_address_command(perf_state& p, const cmd_call& call);
void perf_switch_command(perf_state& p, const cmd_call& call);  // record value: perf_switch
void perf_entrysize_command(perf_state& p, const cmd_call& call);
void perf_snoopaddress_command(perf_state& p, const cmd_call& call);
void perf_snoopsize_command(perf_state& p, const cmd_call& call);
void perf_reset_command(perf_state& p, const cmd_call& call);
void perf_listconfig_command(perf_state& p, const cmd_call& call);

enum perf_switch : uint32_t { psw_anyaccess = 1, psw_prefetch, psw_entry, psw_scan, psw_mmuspaces, psw_diag };

// The group's table, remembered for the locks at every command.
void perf_note_root(perf_state& p, const command_record* root);
// After a command: the PERF windows draw again (settings or table changed).
void perf_windows_redraw();

template <perf_source st, perf_command command>
void perf_bound(const cmd_call& call);

template <perf_source st>
struct perf_tables {
    template <perf_command command>
    static constexpr cmd_handler bind = &perf_bound<st, command>;

    static constexpr command_record root[] = {
        cmd_header(),
        cmd_command({"", "STATE"}, bind<perf_state_command>, "EMU:PERF").label("state"),
        cmd_command({"L", "LIST"}, bind<perf_list_command>, "EMU:PERF.L"),
        cmd_command({"V", "VIEW"}, bind<perf_view_command>, "EMU:PERF.V"),
        cmd_command({"PRO", "PROFILE"}, bind<perf_profile_command>, "emu:perf.pro"),
        cmd_command({"I", "INIT"}, bind<perf_init_command>, "EMU:PERF.I"),
        cmd_command({"P", "PROGRAM"}, bind<perf_program_command>, "EMU:PERF.P"),
        cmd_command({"RP", "REPROGRAM"}, bind<perf_reprogram_command>, "EMU:PERF.RP"),
        cmd_command({"TP", "TOPROGRAM"}, bind<perf_toprogram_command>, "EMU:PERF.TP"),
        cmd_command({"M", "MODE"}, bind<perf_mode_command>, "EMU:PERF.M"),
        cmd_command("METHOD", bind<perf_method_command>, "EMU:PERF.METHOD"),
        cmd_command({"S", "SORT"}, bind<perf_sort_command>, "EMU:PERF.S"),
        cmd_command({"G", "GATE"}, bind<perf_gate_command>, "EMU:PERF.G"),
        cmd_command({"A", "ADDRESS"}, bind<perf_address_command>, "EMU:PERF.A"),
        cmd_command({"AA", "ANYACCESS"}, bind<perf_switch_command>, "EMU:PERF.AA").param(psw_anyaccess),
        cmd_command({"PF", "PREFETCH"}, bind<perf_switch_command>, "EMU:PERF.PF").param(psw_prefetch),
        cmd_command({"E", "ENTRY"}, bind<perf_switch_command>, "EMU:PERF.E").param(psw_entry),
        cmd_command("SCAN", bind<perf_switch_command>, "EMU:PERF.SCAN").param(psw_scan),
        cmd_command({"ES", "ENTRYSIZE"}, bind<perf_entrysize_command>, "EMU:PERF.ES"),
        cmd_command("MMUSPACES", bind<perf_switch_command>, "EMU:PERF.MMUSPACES").param(psw_mmuspaces),
        cmd_command({"SA", "SNOOPADDRESS"}, bind<perf_snoopaddress_command>, "EMU:PERF.SA"),
        cmd_command({"SS", "SNOOPSIZE"}, bind<perf_snoopsize_command>, "EMU:PERF.SS"),
        cmd_command("DIAG", bind<perf_switch_command>, "EMU:PERF.DIAG").param(psw_diag),
        cmd_command({"RES", "RESET"}, bind<perf_reset_command>, "EMU:PERF.RES"),
        cmd_command("LISTCONFIG", bind<perf_listconfig_command>).no_softkey(),
        cmd_end(),
    };
    static constexpr command_record group[] = {
        // Typed only: the top softkey row stays as it was.
        cmd_group("PERF", root, "emu:perf").no_softkey(),
        cmd_end(),
    };
};

template <perf_source st, perf_command command>
void perf_bound(const cmd_call& call) {
    perf_note_root(st(), perf_tables<st>::root);
    command(st(), call);
    perf_windows_redraw();
}

}  // namespace ksx
