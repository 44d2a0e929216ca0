// The Data command group of the debugger: its handlers take the data state
// they work on; `data_tables<st>` is the group for the state that the
// function `st` returns (the system record's, bound where the debugger's
// top table is assembled).
#pragma once
#include "core/command_table.h"
#include "data/data_dump.h"
#include "data/data_load.h"
#include "data/data_log.h"
#include "data/data_pattern.h"
#include "data/data_search.h"
#include "data/data_set.h"
#include "data/data_sum.h"
#include "data/data_table.h"
#include "data/data_test.h"
#include "data/data_view.h"
#include "data/data_state.h"
#include "data/memory_functions.h"
#include "loaders/load_frame.h"

namespace ksx {

using data_source = data_state& (*)();
using data_command = void (*)(data_state& st, const cmd_call& call);

// Data.UPDATE: empties the host caches.
void data_update_command(data_state& st, const cmd_call& call);

template <data_source st, data_command command>
void data_bound(const cmd_call& call) {
    command(st(), call);
}

template <data_source st>
struct data_tables {
    template <data_command command>
    static constexpr cmd_handler bind = &data_bound<st, command>;

    static constexpr command_record root[] = {
        cmd_header(),
        cmd_command({"", "DUMP"}, bind<data_dump_command>, "emu:d."),
        cmd_command({"S", "SET"}, bind<data_set_command>, "emu:d.s"),
        cmd_command({"O", "OUT"}, bind<data_out_command>, "emu:d.o"),
        cmd_command({"I", "IN"}, bind<data_in_command>, "emu:d.i"),
        cmd_command("STRING", bind<data_string_command>, "emu:d.string"),
        cmd_command("UPDATE", bind<data_update_command>, "emu:d.update"),
        cmd_command("LOAD", bind<data_load_command>, "emu:d.load").with_table(load_format_keywords),
        cmd_command("SAVE", bind<data_save_command>, "emu:d.save").with_table(save_format_keywords),
        cmd_command("LOG", bind<data_log_command>, "emu:d.log"),
        cmd_command("PATTERN", bind<data_pattern_command>, "emu:d.pattern"),
        cmd_command({"T", "TEST"}, bind<data_test_command>, "emu:d.t"),
        cmd_command("SUM", bind<data_sum_command>, "emu:d.sum"),
        cmd_command("COPY", bind<data_copy_command>, "emu:d.copy"),
        cmd_command({"F", "FIND"}, bind<data_find_command>, "emu:d.f"),
        cmd_command({"CP", "COMPARE"}, bind<data_compare_command>, "emu:d.cp"),
        cmd_command("GOTO", bind<data_goto_command>, "emu:d.goto"),
        cmd_command({"V", "VIEW"}, bind<data_view_command>, "emu:d.v"),
        cmd_command({"P", "PRINT"}, bind<data_print_command>, "emu:d.p"),
        cmd_command({"TAB", "TABLE"}, bind<data_table_command>, "emu:d.tab"),
        cmd_command("BDTAB", bind<data_bdtab_command>, "emu:d.bdtab"),
        cmd_command("CHAIN", bind<data_chain_command>, "emu:d.chain"),
        cmd_command({"CHAINF", "CHAINFIND"}, bind<data_chainfind_command>, "emu:d.chainf"),
        cmd_end(),
    };
    // The PER group's writes and reads (the peripheral windows build these
    // command texts; the windows themselves join the group with them).
    static constexpr command_record per_set_root[] = {
        cmd_header(),
        cmd_command({"", "SIMPLE"}, bind<data_set_command>, "emu:per.s."),
        cmd_command({"O", "OUT"}, bind<data_out_command>, "emu:per.s.o"),
        cmd_command("SHADOW", bind<per_set_shadow_command>, "emu:per.s.shadow"),
        cmd_command({"I", "INDEX"}, bind<per_set_index_command>, "emu:per.s.i").param(0),
        cmd_command({"SI", "SAVEINDEX"}, bind<per_set_index_command>, "emu:per.s.si").param(1),
        cmd_end(),
    };
    static constexpr command_record per_root[] = {
        cmd_header(),
        cmd_group({"S", "SET"}, per_set_root, "emu:per.s"),
        cmd_command({"I", "IN"}, bind<data_in_command>, "emu:per.i"),
        cmd_end(),
    };
    // The Register group's row of the memory commands: RELOAD sets the
    // registers the last load recorded (the program assembles the group).
    static constexpr command_record register_rows[] = {
        cmd_command("RELOAD", bind<register_reload_command>, "emu:r.reload"),
        cmd_end(),
    };
    // The SETUP rows of the memory views (joined into the debugger's SETUP
    // table where the top table is assembled).
    static constexpr command_record setup_rows[] = {
        cmd_command("DUMP", bind<setup_dump_command>, "emu:setup.dump"),
        cmd_end(),
    };
    // The same without the Data keyword, for a top table that composes the
    // Data group with the rows of other subsystems (the list windows).
    static constexpr command_record other_groups[] = {
        cmd_command({"E", "EVAL"}, data_eval_command).no_softkey(),
        // Typed only until the peripheral windows bring the group its softkey.
        cmd_group("PER", per_root, "emu:per").no_softkey(),
        cmd_command("PERFTEST", bind<data_perftest_command>).no_softkey(),
        cmd_end(),
    };
    // The group keyword for the debugger's top table.
    static constexpr command_record group[] = {
        cmd_group({"D", "DATA"}, root, "emu:d"),
        cmd_include(other_groups),
        cmd_end(),
    };
};

}  // namespace ksx
