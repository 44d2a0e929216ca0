// The command groups of the access sequences (Data.TIMER, Data.PROLOG,
// Data.EPILOG, Data.STARTUP, Data.SOFTPROLOG, Data.SOFTEPILOG and the FLASH
// group's PROLOG and EPILOG), of the user access routine (Data.USRACCESS)
// and of flag memory (FLAG). `access_tables<st>` binds them to the data
// state that `st` returns.
#pragma once
#include "core/command_table.h"
#include "data/access_sequence.h"
#include "data/access_sequence_window.h"
#include "data/data_state.h"
#include "data/flag_memory.h"
#include "data/range_access.h"
#include "data/user_access.h"

namespace ksx {

using access_data_source = data_state& (*)();

// One handler serves the rows of every sequence kind; what differs between them travels in the
// value of the row, as packed by access_tables::row.
template <access_data_source st>
void access_seq_bound(const cmd_call& call) {
    const uint32_t v = call.rec.value;
    // STATE opens or serves the window and does not reach seq_command, which would ignore it: its
    // switch has no case for that subcommand.
    if (int(v & 0xFF) == seq_cmd_state) seq_window_command(st().access, range_debugger(call), seq_kind(v >> 8));
    else seq_command(st().access, range_debugger(call), seq_kind(v >> 8), int(v & 0xFF));
}
// The row of this command carries no parameter, so the value of the record is not looked at.
template <access_data_source st>
void access_usr_bound(const cmd_call& call) {
    usr_access_command(st().usr, range_debugger(call));
}
template <access_data_source st>
void access_flag_bound(const cmd_call& call) {
    // Flag rows hold the bare subcommand without a kind, so the whole value is passed on. The
    // handler gets the complete data state, not just its access part as the sequences do.
    flag_command(st(), range_debugger(call), int(call.rec.value));
}

// The tables are compile-time constants, instantiated once per state accessor, so handlers reach
// their state through `st` and need no context pointer.
template <access_data_source st>
struct access_tables {
    static constexpr cmd_handler seq = &access_seq_bound<st>;
    // Kind 2 with subcommand 3 gives 0x203, which access_seq_bound splits into 0x203 & 0xFF = 3
    // and 0x203 >> 8 = 2. A subcommand must stay below 256, or it would run into the kind.
    static constexpr uint32_t row(seq_kind k, int sub) { return uint32_t(k) << 8 | uint32_t(sub); }

    // Rows common to the kinds. Each kind needs its own instance because the kind is baked into
    // the parameters; the help topics are the ones of the timer in every instance.
    template <seq_kind k>
    static constexpr command_record kind_root[] = {
        cmd_header(),
        cmd_command({"", "STATE"}, seq, "emu:d.timer.").param(row(k, seq_cmd_state)),
        cmd_command({"SEQ", "SEQUENCE"}, seq, "emu:d.timer.seq").param(row(k, seq_cmd_sequence)),
        cmd_command({"COND", "CONDITION"}, seq, "emu:d.timer.cond").param(row(k, seq_cmd_condition)),
        cmd_command("ON", seq, "emu:d.timer.on").param(row(k, seq_cmd_on)),
        cmd_command("OFF", seq, "emu:d.timer.off").param(row(k, seq_cmd_off)),
        cmd_command({"RES", "RESET"}, seq, "emu:d.timer.res").param(row(k, seq_cmd_reset)),
        cmd_end(),
    };
    // TIMER, PROLOG and EPILOG also take a target routine; TIMER its period.
    template <seq_kind k>
    static constexpr command_record target_root[] = {
        cmd_header(),
        cmd_include(kind_root<k>),
        cmd_command("TARGET", seq, "emu:d.timer.target").param(row(k, seq_cmd_target)),
        cmd_end(),
    };
    // Built in layers: kind_root, then TARGET, then TIME. The choice of layer for a group has to
    // agree with seq_command, which rejects TARGET for kinds without has_target and TIME for
    // everything but the timer.
    static constexpr command_record timer_root[] = {
        cmd_header(),
        cmd_include(target_root<seq_timer>),
        cmd_command({"T", "TIME"}, seq, "emu:d.timer.t").param(row(seq_timer, seq_cmd_time)),
        cmd_end(),
    };

    // The rows of the Data group.
    static constexpr command_record data_rows[] = {
        cmd_group("TIMER", timer_root, "emu:d.timer"),
        cmd_group("PROLOG", target_root<seq_prolog>, "emu:d.prolog"),
        cmd_group("EPILOG", target_root<seq_epilog>, "emu:d.epilog"),
        cmd_group("STARTUP", kind_root<seq_startup>, "emu:d.startup"),
        cmd_group("SOFTPROLOG", kind_root<seq_softprolog>, "emu:d.softprolog"),
        cmd_group("SOFTEPILOG", kind_root<seq_softepilog>, "emu:d.softepilog"),
        cmd_command("USRACCESS", &access_usr_bound<st>, "emu:d.usraccess"),
        cmd_end(),
    };
    // The rows of the FLASH group.
    static constexpr command_record flash_rows[] = {
        cmd_group("PROLOG", kind_root<seq_flash_prolog>, "emu:flash.prolog"),
        cmd_group("EPILOG", kind_root<seq_flash_epilog>, "emu:flash.epilog"),
        cmd_end(),
    };

    // FLAG: the group alone lists.
    static constexpr cmd_handler flag = &access_flag_bound<st>;
    // LISTMODUL is a second spelling of LISTMODULE with the same parameter, kept off the softkeys
    // so that the command shows there once. INIT and RESET share flag_cmd_init and therefore do
    // the same.
    static constexpr command_record flag_root[] = {
        cmd_header(),
        cmd_command({"L", "LIST"}, flag, "emu:f.l").param(flag_cmd_list),
        cmd_command({"LM", "LISTMODULE"}, flag, "emu:f.lm").param(flag_cmd_list_module),
        cmd_command({"LM", "LISTMODUL"}, flag, "emu:f.lm").param(flag_cmd_list_module).no_softkey(),
        cmd_command({"LF", "LISTFUNC"}, flag, "emu:f.lf").param(flag_cmd_list_func),
        cmd_command({"LL", "LISTLINE"}, flag, "emu:f.ll").param(flag_cmd_list_line),
        cmd_command({"LV", "LISTVAR"}, flag, "emu:f.lv").param(flag_cmd_list_var),
        cmd_command({"S", "SET"}, flag, "emu:f.s").param(flag_cmd_set),
        cmd_command({"D", "DELETE"}, flag, "emu:f.d").param(flag_cmd_delete),
        cmd_command({"I", "INIT"}, flag, "emu:f.i").param(flag_cmd_init),
        cmd_command({"RES", "RESET"}, flag, "emu:f.res").param(flag_cmd_init),
        cmd_end(),
    };
    // Kept apart from data_rows because FLAG is a group of its own and not a subcommand of Data.
    static constexpr command_record flag_group[] = {
        // Typed only: the top softkey row stays as it was.
        cmd_group({"F", "FLAG"}, flag_root, "emu:f").no_softkey().starts_locked(),
        cmd_end(),
    };
};

}  // namespace ksx
