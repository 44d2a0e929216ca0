// The command tables of NAME and of DisConfig, bound to the trace store.
//
// NAME is a top-level group of the debugger. DisConfig belongs to the
// KORDIAN group (traceview/kordian_tables.h) and to the logic-analyser
// probe's Analyzer group.
#pragma once
#include "cli/args.h"
#include "cli/interp.h"
#include "trace/trace_methods.h"

namespace ksx {

// Binds the command rows to a trace store. The store function is a template argument, so the
// tables can be constexpr while each handler fetches the store when it runs. A group handler first
// prepares its group's state and then dispatches on its table, whose handlers pass parts of the
// same store to the command functions.
template <trace_store_fn store>
struct name_tables {
    // Declared here because the row in groups names it; the body follows the struct and uses
    // table.
    static void name_group(const cmd_call&);
    static void list(const cmd_call&) {
        trace_store& t = store();
        name_list_window(t.channels, t.names);
    }
    static void set(const cmd_call& call) {
        trace_store& t = store();
        // SET and SELECT share this handler. The row's param tells them apart: 0 sets the name and
        // settings, 1 makes the call select_only.
        name_set_command(t.channels, t.names, call.rec.value != 0);
    }
    static void word(const cmd_call&) {
        trace_store& t = store();
        name_word_command(t.channels, t.names);
    }
    static void group(const cmd_call&) {
        trace_store& t = store();
        name_group_command(t.channels, t.names);
    }
    static void remove(const cmd_call&) {
        trace_store& t = store();
        name_delete_command(t.channels, t.names);
    }
    static void reset(const cmd_call&) {
        trace_store& t = store();
        name_reset_command(t.channels, t.names);
    }

    // The empty keyword stands in the same row as LIST, so NAME without a subcommand lists the
    // names.
    static constexpr command_record table[] = {
        cmd_header(),
        cmd_command({"", "LIST"}, list, "emu:name.").label("  list   "),
        cmd_command({"S", "SET"}, set, "emu:name.s").param(0).label("   Set   "),
        cmd_command({"G", "GROUP"}, group, "emu:name.g").label("  Group  "),
        cmd_command({"W", "WORD"}, word, "emu:name.w").label("  Word   "),
        cmd_command({"D", "DELETE"}, remove, "emu:name.d").label(" Delete  "),
        cmd_command({"RES", "RESET"}, reset, "emu:name.res").label("  RESet  "),
        cmd_command({"SEL", "SELECT"}, set, "emu:name.sel").param(1).no_softkey(),
        cmd_end(),
    };

    // DisConfig.
    static void discfg_group(const cmd_call&);
    // Does no more than check that the line ends here; the group handler has already run
    // tdiscfg_command_root by then.
    static void view(const cmd_call&) { args_end(); }
    static void cycle(const cmd_call&) {
        trace_store& t = store();
        tdiscfg_cycle_command(t.discfg, t.channels);
    }
    // The mode is the param of the matched row, so "FM BT" passes 1 and "FM OFF" passes 0.
    static void flowmode_value(const cmd_call& call) { tdiscfg_flowmode_command(store().discfg, int32_t(call.rec.value)); }
    static void flowmode(const cmd_call&) {
        static constexpr command_record modes[] = {
            cmd_header(),
            cmd_command("OFF", flowmode_value, "emu:k.dc.fm").param(0),
            cmd_command({"BT", "BRANCHTRACE"}, flowmode_value, "emu:k.dc.fm").param(1),
            cmd_end(),
        };
        // The keyword is optional. Without one the line must end, and the flow mode stays as it is
        // because flowmode_value is not called.
        if (!cmd_parse_optional_keyword(modes)) args_end();
    }
    static void load(const cmd_call&) {
        trace_store& t = store();
        tdiscfg_load_command(t.discfg, t.channels);
    }
    static void reset_discfg(const cmd_call&) { tdiscfg_reset(store().discfg); }

    // Both the KORDIAN row and the Analyzer row below point to this table, so the two groups offer
    // the same subcommands and work on the same discfg state of the store.
    static constexpr command_record discfg[] = {
        cmd_header(),
        cmd_command({"", "VIEW"}, view, "emu:k.dc.").label("  view   "),
        cmd_command({"CY", "CYCLE"}, cycle, "emu:k.dc.cy"),
        cmd_command({"FM", "FLOWMODE"}, flowmode, "emu:k.dc.fm"),
        cmd_command("LOAD", load, "emu:k.dc.load"),
        cmd_command({"RES", "RESET"}, reset_discfg, "emu:k.dc.res"),
        cmd_end(),
    };
    // The rows the KORDIAN group takes from here.
    static constexpr command_record kordian[] = {
        cmd_header(),
        cmd_command({"DC", "DISCONFIG"}, discfg_group, "emu:k.dc").with_table(discfg).label("DisConfig"),
        cmd_end(),
    };

    // The rows the logic-analyser probe's Analyzer group takes from here.
    static constexpr command_record sx_groups[] = {
        cmd_command({"DC", "DISCONFIG"}, discfg_group, "sx:a.dc").with_table(discfg).label("DisConfig"),
        cmd_end(),
    };

    // For the debugger's top table; typed only, so that the top softkey
    // row stays as it is.
    static constexpr command_record groups[] = {
        cmd_command("NAME", name_group, "emu:name").with_table(table).no_softkey(),
        cmd_end(),
    };
};

template <trace_store_fn store>
void name_tables<store>::name_group(const cmd_call&) {
    trace_store& t = store();
    // Runs before the dispatch so that the subcommand finds the NAME state prepared for the
    // hardware in use.
    name_root(t.channels, t.names, t.channels.hw);
    cmd_record_dispatch(table);
}

template <trace_store_fn store>
void name_tables<store>::discfg_group(const cmd_call&) {
    trace_store& t = store();
    // The cell source is handed over on each entry to the group, ahead of the subcommand, so
    // commands such as CYCLE and LOAD run after the root has received the current one.
    tdiscfg_command_root(t.discfg, trace_cell_source(t, tc_current));
    cmd_record_dispatch(discfg);
}

}  // namespace ksx
