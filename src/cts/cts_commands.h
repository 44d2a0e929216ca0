// The CTS command group of the debugger: the moves through the recorded
// history (GOTO, SKIP, UNDO, INIT, PROCESS, ON, OFF), TAKEOVER, the mode and
// the ten settings, RESet and the state window.
//
// `cts_tables<st>` holds the tables for the state that `st` returns;
// `cts_group_tables<st, views>` the group, whose List, STATistic and CHART
// records take their handlers and tables from `views` (the trace views,
// which the composition root joins).
#pragma once
#include <string>
#include <vector>

#include "core/command_table.h"
#include "cts/cts_cache_commands.h"
#include "cts/cts_replay.h"
#include "cts/cts_state.h"

namespace ksx {

// Settings records' parameters.
enum cts_flag_setting : uint32_t {
    cfs_use_sim,
    cfs_use_vm,
    cfs_use_const,
    cfs_use_memory,
    cfs_use_register,
    cfs_use_cache,
    cfs_use_read_cycle,
    cfs_use_write_cycle,
    cfs_selective_trace,
    cfs_incremental,
    cts_flag_setting_count,
};

// CTS.RESet without arguments (the system's reset list calls it too).
void cts_reset_settings(cts_state& c);
// Changes one of the ten flags with the rules that tie them together.
void cts_set_flag(cts_state& c, uint32_t which, bool on);
bool cts_flag(const cts_state& c, uint32_t which);
// Makes a record current (trace list and chart).
void cts_set_position(cts_state& c, cts_position position);
// The settings as commands (STOre).
std::vector<std::string> cts_store_lines(const cts_state& c);

using cts_source = cts_state& (*)();
using cts_command = void (*)(cts_state& c, const cmd_call& call);

void cts_state_command(cts_state& c, const cmd_call& call);
// Opens the CTS.CACHE state window (a panel sharing the progress group).
void cts_cache_state_open(cts_state& c);
void cts_goto_command(cts_state& c, const cmd_call& call);
void cts_skip_command(cts_state& c, const cmd_call& call);
void cts_undo_command(cts_state& c, const cmd_call& call);
void cts_init_command(cts_state& c, const cmd_call& call);
void cts_on_command(cts_state& c, const cmd_call& call);
void cts_off_command(cts_state& c, const cmd_call& call);
void cts_takeover_command(cts_state& c, const cmd_call& call);
void cts_capture_command(cts_state& c, const cmd_call& call);
void cts_mode_command(cts_state& c, const cmd_call& call);
void cts_mode_keyword_command(cts_state& c, const cmd_call& call);
void cts_flag_command(cts_state& c, const cmd_call& call);
void cts_process_command(cts_state& c, const cmd_call& call);
void cts_reset_command(cts_state& c, const cmd_call& call);
void cts_file_option(cts_state& c, const cmd_call& call);
// Raises unless CTS has processed a trace its views can show.
void cts_require_processed(const cts_state& c);

template <cts_source st>
struct cts_tables;

template <cts_source st, cts_command command>
void cts_bound(const cmd_call& call) {
    st().mode_table = cts_tables<st>::modes;
    st().file_options = cts_tables<st>::file_option;
    command(st(), call);
}

template <cts_source st>
struct cts_tables {
    template <cts_command command>
    static constexpr cmd_handler bind = &cts_bound<st, command>;

    static constexpr command_record file_option[] = {
        cmd_header(),
        cmd_final("FILE", bind<cts_file_option>).label("  FILE   "),
        cmd_end(),
    };

    static constexpr command_record modes[] = {
        cmd_header(),
        cmd_final({"F", "FULL"}, bind<cts_mode_command>).param(ctm_full).label("  Full   "),
        cmd_final({"M", "MEMORY"}, bind<cts_mode_command>).param(ctm_memory).label(" Memory  "),
        cmd_final("CACHE", bind<cts_mode_command>).param(ctm_cache).label("  CACHE  "),
        cmd_end(),
    };
};

// `views` gives: list (the List handler, run with the CTS list kind as its
// parameter), statistic_group with its table statistic, chart_group with
// its table chart.
template <cts_source st, typename views>
struct cts_group_tables {
    template <cts_command command>
    static constexpr cmd_handler bind = cts_tables<st>::template bind<command>;

    static constexpr command_record root[] = {
        cmd_header(),
        cmd_command({"VIEW", "STATE"}, bind<cts_state_command>, "emu:cts.").label("  state  "),
        cmd_command({"L", "LIST"}, views::list, "emu:cts.l").param(views::list_kind).label("  List   "),
        cmd_command({"STAT", "STATISTIC"}, views::statistic_group, "emu:cts.stat").with_table(views::statistic)
            .label("STATistic"),
        cmd_command({"C", "CHART"}, views::chart_group, "emu:cts.c").with_table(views::chart).label("  Chart  "),
        cmd_command("GOTO", bind<cts_goto_command>, "emu:cts.goto").label("  GOTO   "),
        cmd_command("SKIP", bind<cts_skip_command>, "emu:cts.skip").label("  SKIP   "),
        cmd_command("UNDO", bind<cts_undo_command>, "emu:cts.undo").label("  UNDO   "),
        cmd_command({"I", "INIT"}, bind<cts_init_command>, "emu:cts.i").label("  Init   "),
        cmd_command("ON", bind<cts_on_command>, "emu:cts.on").label("   ON    "),
        cmd_command("OFF", bind<cts_off_command>, "emu:cts.off").label("   OFF   "),
        cmd_command("TAKEOVER", bind<cts_takeover_command>, "emu:cts.takeover").label("TAKEOVER "),
        cmd_command("CAPTURE", bind<cts_capture_command>, "emu:cts.capture").label(" CAPTURE "),
        cmd_command({"M", "MODE"}, bind<cts_mode_keyword_command>, "emu:cts.m").label("  Mode   "),
        cmd_command({"USIM", "USESIM"}, bind<cts_flag_command>, "emu:cts.usim").param(cfs_use_sim).label(" UseSIM  "),
        cmd_command({"UVM", "USEVM"}, bind<cts_flag_command>, "emu:cts.uvm").param(cfs_use_vm).label("  UseVM  "),
        cmd_command({"UC", "USECONST"}, bind<cts_flag_command>, "emu:cts.uc").param(cfs_use_const).label("UseConst "),
        cmd_command({"UM", "USEMEMORY"}, bind<cts_flag_command>, "emu:cts.um").param(cfs_use_memory).label("UseMemory"),
        cmd_command({"UR", "USEREGISTER"}, bind<cts_flag_command>, "emu:cts.ur").param(cfs_use_register),
        cmd_command({"UCACHE", "USECACHE"}, bind<cts_flag_command>, "emu:cts.ucache").param(cfs_use_cache)
            .label("UseCACHE"),
        cmd_command({"URC", "USEREADCYCLE"}, bind<cts_flag_command>, "emu:cts.urc").param(cfs_use_read_cycle),
        cmd_command({"UWC", "USEWRITECYCLE"}, bind<cts_flag_command>, "emu:cts.uwc").param(cfs_use_write_cycle),
        cmd_command({"ST", "SELECTIVETRACE"}, bind<cts_flag_command>, "emu:cts.st").param(cfs_selective_trace),
        cmd_command({"INC", "INCREMENTAL"}, bind<cts_flag_command>, "emu:cts.inc").param(cfs_incremental),
        cmd_command("PROCESS", bind<cts_process_command>, "emu:cts.process").label(" PROCESS "),
        cmd_group("CACHE", cts_cache_tables<st>::root, "emu:cts.cache").label("  CACHE  "),
        cmd_command({"RES", "RESET"}, bind<cts_reset_command>, "emu:cts.res"),
        cmd_end(),
    };

    static constexpr command_record groups[] = {
        // Typed only: the top softkey row stays as it was.
        cmd_group("CTS", root, "emu:cts").no_softkey(),
        cmd_end(),
    };
};

}  // namespace ksx
