// The command tables of the Trace group and the trace methods.
//
// Every method's table holds its own records (state, mode, arming, files)
// and the common sub-commands of the trace views (List, STATistic, Find
// ...), whose one handler serves every method: the handler works on the
// source that the trace-source cells name. The generic Trace table is the
// table of the methods this build has no unit for, and what help and
// completion offer under Trace.
#pragma once
#include "flow/flow_commands.h"
#include "trace/analyzer/analyzer_commands.h"
#include "trace/fdx/fdx_commands.h"
#include "trace/la_commands.h"
#include "trace/logger/logger_commands.h"
#include "trace/snoop_commands.h"
#include "trace/port/port_commands.h"
#include "trace/dorvak/dorvak_commands.h"
#include "trace/trace_methods.h"
#include "traceview/chart/tchart_window.h"
#include "traceview/coverage/coverage_commands.h"
#include "traceview/profile/eta.h"
#include "traceview/list/tlist_window.h"
#include "traceview/protocol/tproto.h"
#include "traceview/trace_bookmark.h"
#include "traceview/statistic/tstat_columns.h"
#include "traceview/statistic/tstat_cycle.h"
#include "traceview/statistic/tstat_duration.h"
#include "traceview/statistic/tstat_measure.h"
#include "traceview/statistic/tstat_symbol.h"
#include "traceview/statistic/tstat_window.h"
#include "traceview/search/trace_search.h"
#include "traceview/search/tview_window.h"
#include "trace/trace_tracking.h"

namespace ksx {

// Gives a command that takes a trace store the plain shape a command record can hold, a function
// of the call alone. The store function and the command are template arguments and not data, since
// a bare function pointer has no place to keep either. Each pair so becomes a function of its own:
// the same command bound for a second store function has another address, while two records that
// name the same command and store share one.
template <trace_store_fn store, trace_command command>
void trace_bound(const cmd_call& call) {
    // The store is asked for at each call and not when the tables are built. The constexpr tables
    // therefore hold no store, and one need not exist before the first command runs. The call is
    // handed on untouched.
    command(store(), call);
}

// Everything for one store function, in static members alone: no object of this type is needed,
// and a second store function gets a complete second set of tables. The entry for the debugger is
// the groups array near the end, whose records each pair a group handler with a table. The order
// of the members matters: the initialiser of a static constexpr member sees just the names
// declared above it, so a sub-table such as ifsel must stand before the table that names it.
template <trace_store_fn store>
struct trace_tables {
    // The short form the records use: bind<tview_command> is the address of trace_bound<store,
    // tview_command>, a constant, so that the tables can be constexpr. It fits functions that take
    // a store and a call. The group handlers and trace_xtrack_command already take a call alone
    // and stand in their records without it.
    template <trace_command command>
    static constexpr cmd_handler bind = &trace_bound<store, command>;

    // The handler of the typed name TRACE. The group handlers are declared inside the class
    // because the records further down take their addresses, and defined after it, where their
    // bodies can name each table whatever its place in the class. A new group needs both: the
    // declaration above the first record that names it and the definition below the class.
    static void trace_root(const cmd_call& call);
    // The table this group runs is also one of the two that trace_root passes on its last line, so
    // a record added to onchip is given to both the typed name ONCHIP and to the Trace fallback.
    static void onchip_group(const cmd_call& call);
    // Shared by the STATistic records of the method tables and of the generic table. It isn't told
    // which of them ran it, so a method's table gets its statistics by one record that names this
    // handler together with the statistic table; a sub-command added there appears under each such
    // method at once.
    static void statistic_group(const cmd_call& call);
    // Runs a table that belongs to no METHOD keyword: ETA has no recording of its own and works on
    // that of the Trace method now selected.
    static void eta_group(const cmd_call& call);
    // Kept apart from statistic_group because a handler is a plain function without data of its
    // own: the difference, another table and energy in place of time, has to be written into a
    // second body.
    static void eta_statistic_group(const cmd_call& call);
    static void statistic_absent(const cmd_call&) { raise_not_implemented(); }

    // STATistic: the sub-commands every trace source shares; sYmbol is the
    // group's default.
    static constexpr command_record statistic[] = {
        cmd_header(),
        cmd_command({"Y", "SYMBOL"}, bind<tstat_symbol_command>, "emu:a.stat.y").param(tsp_symbol),
        cmd_command({"F", "FUNC"}, bind<tstat_func_command>, "emu:a.stat.f").param(0),
        cmd_command("TREE", bind<tstat_func_command>, "emu:a.stat.tree").param(8),
        cmd_command({"LINK", "LINKAGE"}, bind<tstat_func_command>, "emu:a.stat.link").param(1),
        cmd_command({"TASKF", "TASKFUNC"}, bind<tstat_func_command>, "emu:a.stat.taskf").param(2),
        cmd_command("TASKTREE", bind<tstat_func_command>, "emu:a.stat.tasktree").param(0xa),
        cmd_command("TASK", bind<tstat_func_command>, "emu:a.stat.task").param(4),
        cmd_command({"TASKS", "TASKSTATE"}, bind<tstat_task_state_command>, "emu:a.stat.tasks"),
        cmd_command("TASKSRV", bind<tstat_func_command>, "emu:a.stat.tasksrv").param(6),
        cmd_command({"DISTRIB", "DISTRIB"}, bind<tstat_symbol_command>, "emu:a.stat.distrib").param(tsp_distribution),
        cmd_command({"A", "ADDRESS"}, bind<tstat_symbol_command>, "emu:a.stat.a").param(tsp_address),
        cmd_command({"DY", "DATASYMBOL"}, bind<tstat_symbol_command>, "emu:a.stat.dy").param(tsp_data_symbol),
        cmd_command({"L", "LINE"}, bind<tstat_symbol_command>, "emu:a.stat.l").param(tsp_line),
        cmd_command("GROUP", bind<tstat_symbol_command>, "emu:a.stat.group").param(tsp_group),
        cmd_command({"CY", "CYCLE"}, bind<tcyc_command>, "emu:a.stat.cy"),
        cmd_command({"M", "MEASURE"}, bind<tmeas_command>, "emu:a.stat.m"),
        cmd_command({"DUR", "DURATION"}, bind<tdur_command>, "emu:a.stat.dur").param(tdk_duration),
        cmd_command({"DIS", "DISTANCE"}, bind<tdur_command>, "emu:a.stat.dis").param(tdk_distance),
        cmd_command({"ADUR", "ADDRESSDURATION"}, bind<tdur_command>, "emu:a.stat.adur").param(tdk_address_duration),
        cmd_command({"ADIS", "ADDRESSDISTANCE"}, bind<tdur_command>, "emu:a.stat.adis").param(tdk_address_distance),
        cmd_command({"PF", "PREFETCH"}, bind<teval_prefetch_command>, "emu:a.stat.pf"),
        cmd_command({"I", "IGNORE"}, bind<tstat_ignore_command>, "emu:a.stat.i").param(1),
        cmd_command({"U", "USE"}, bind<tstat_ignore_command>, "emu:a.stat.u").param(0),
        cmd_command({"SORT", "SORT"}, bind<tstat_sort_command>, "emu:a.stat.s"),
        cmd_command({"LISTCONFIG", "LISTCONFIG"}, bind<tstat_listconfig_command>, "emu:a.stat.listconfig").no_softkey(),
        cmd_command({"SORTCONFIG", "SORTCONFIG"}, bind<tstat_sortconfig_command>, "emu:a.stat.sortconfig").no_softkey(),
        cmd_end(),
    };
    static void snoop_group(const cmd_call& call);
    static void art_group(const cmd_call& call);
    // Shared by the Chart records in the same way as statistic_group is by the STATistic ones. It
    // has to be declared here, above the method tables that name it, while the chart table it
    // passes on follows next.
    static void chart_group(const cmd_call& call);

    // CHART: the chart kinds every trace source shares (the parameter is
    // the kind code).
    static constexpr command_record chart[] = {
        cmd_header(),
        cmd_command({"Y", "SYMBOL"}, bind<tchart_command>, "emu:a.c.y").param(tck_symbol),
        cmd_command({"F", "FUNC"}, bind<tchart_command>, "emu:a.c.f").param(tck_func),
        cmd_command({"TASKF", "TASKFUNC"}, bind<tchart_command>, "emu:a.c.taskf").param(tck_task_func),
        cmd_command({"TASK", "TASK"}, bind<tchart_command>, "emu:a.c.task").param(tck_task),
        cmd_command({"TASKS", "TASKSTATE"}, bind<tchart_command>, "emu:a.c.tasks").param(tck_task_state),
        cmd_command({"TASKSRV", "TASKSRV"}, bind<tchart_command>, "emu:a.c.tasksrv").param(tck_task_srv),
        cmd_command({"DB", "DISTRIB"}, bind<tchart_command>, "emu:a.c.db").param(tck_distribution),
        cmd_command({"DY", "DATASYMBOL"}, bind<tchart_command>, "emu:a.c.dy").param(tck_data_symbol),
        cmd_command({"L", "LINE"}, bind<tchart_command>, "emu:a.c.l").param(tck_line),
        cmd_command({"VS", "VARSTATE"}, bind<tchart_command>, "emu:a.c.vs").param(tck_var_state),
        cmd_command({"R", "RATE"}, bind<tchart_command>, "emu:a.c.r").param(tck_rate),
        cmd_command({"DIS", "DISTANCE"}, bind<tchart_command>, "emu:a.c.dis").param(tck_distance),
        cmd_command({"DUR", "DURATION"}, bind<tchart_command>, "emu:a.c.dur").param(tck_duration),
        cmd_command({"GROUP", "GROUP"}, bind<tchart_command>, "emu:a.c.group").param(tck_group),
        cmd_end(),
    };

    // COVerage: the same table in every group that has it.
    static constexpr command_record coverage[] = {
        cmd_header(),
        cmd_command("ADD", bind<coverage_add_command>, "emu:a.cov.").label("add"),
        cmd_command({"L", "LIST"}, bind<coverage_list_command>, "emu:a.cov.l"),
        cmd_command({"LM", "LISTMODULE"}, bind<coverage_tree_command>, "emu:a.cov.lm").param(0),
        cmd_command({"LF", "LISTFUNC"}, bind<coverage_tree_command>, "emu:a.cov.lf").param(0x100),
        cmd_command({"LV", "LISTVAR"}, bind<coverage_tree_command>, "emu:a.cov.lv").param(0x200),
        cmd_command({"LL", "LISTLINE"}, bind<coverage_tree_command>, "emu:a.cov.ll").param(0x400),
        cmd_command({"S", "SET"}, bind<coverage_set_command>, "emu:a.cov.s").param(0),
        cmd_command({"D", "DELETE"}, bind<coverage_set_command>, "emu:a.cov.d").param(1),
        cmd_command("LOAD", bind<coverage_load_command>, "emu:a.cov.load"),
        cmd_command("SAVE", bind<coverage_save_command>, "emu:a.cov.save"),
        cmd_command({"I", "INIT"}, bind<coverage_init_command>, "emu:a.cov.i"),
        cmd_command("EXTRACT", bind<coverage_extract_command>, "emu:a.cov.extract").param(0),
        cmd_command({"CP", "COMPARE"}, bind<coverage_extract_command>, "emu:a.cov.cp").param(1),
        cmd_command({"RES", "RESET"}, bind<coverage_init_command>, "emu:a.cov.res"),
        cmd_end(),
    };

    // PROtocol: a protocol decoder over the method's recording; the same
    // commands in every group, each group's table with its own help topics
    // (the group's help prefix and ".proto").
#define KSX_TRACE_PROTOCOL_TABLE(prefix)                                                         \
    {                                                                                            \
        cmd_header(), cmd_command({"L", "LIST"}, bind<tproto_list_command>, prefix ".l"),        \
            cmd_command({"C", "CHART"}, bind<tproto_chart_command>, prefix ".c"),               \
            cmd_command({"D", "DRAW"}, bind<tproto_draw_command>, prefix ".d"),                 \
            cmd_command({"STAT", "STATISTIC"}, bind<tproto_statistic_command>, prefix ".stat"), \
            cmd_command({"F", "FIND"}, bind<tproto_find_command>, prefix ".f"),                 \
            cmd_command("EXPORT", bind<tproto_export_command>, prefix ".export"), cmd_end(),    \
    }
    // The macro joins its argument to each suffix as adjacent string literals, so the argument
    // must itself be a literal: "emu:a.proto" followed by ".stat" becomes the topic
    // emu:a.proto.stat at compile time. Each use makes a separate array of the same six commands
    // with the same handlers; just the help topics differ. A command added to the macro so reaches
    // each protocol table. This one, with the prefix emu:a, is the table that the ART records
    // name.
    static constexpr command_record protocol[] = KSX_TRACE_PROTOCOL_TABLE("emu:a.proto");
    static constexpr command_record protocol_k[] = KSX_TRACE_PROTOCOL_TABLE("emu:k.proto");
    // Named by the onchip table. Its LIST record has the topic emu:o.proto.l where the table above
    // has emu:a.proto.l, although both run tproto_list_command; the handler can't tell from its
    // own address which group was typed.
    static constexpr command_record protocol_o[] = KSX_TRACE_PROTOCOL_TABLE("emu:o.proto");
    static constexpr command_record protocol_snoop[] = KSX_TRACE_PROTOCOL_TABLE("emu:snoop.proto");
    static constexpr command_record protocol_p[] = KSX_TRACE_PROTOCOL_TABLE("emu:p.proto");
    static constexpr command_record protocol_fdx[] = KSX_TRACE_PROTOCOL_TABLE("emu:fdx.proto");
    static constexpr command_record protocol_l[] = KSX_TRACE_PROTOCOL_TABLE("emu:l.proto");
    static constexpr command_record protocol_dk[] = KSX_TRACE_PROTOCOL_TABLE("emu:dk.proto");
    static constexpr command_record protocol_la[] = KSX_TRACE_PROTOCOL_TABLE("emu:la.proto");
    // Named by the generic table, so its topics carry the prefix of the Trace group. It is the
    // last use of the macro, which is undefined right after it: a protocol table for a further
    // group has to be added above that line.
    static constexpr command_record protocol_t[] = KSX_TRACE_PROTOCOL_TABLE("emu:t.proto");
#undef KSX_TRACE_PROTOCOL_TABLE

    // The METHOD keywords in the order the user is offered them.
    static constexpr command_record method_keywords[] = {
        cmd_header(),
        trace_method_keyword_record(tm_analyzer, bind<trace_method_keyword>),
        trace_method_keyword_record(tm_art, bind<trace_method_keyword>),
        trace_method_keyword_record(tm_logger, bind<trace_method_keyword>),
        trace_method_keyword_record(tm_snooper, bind<trace_method_keyword>),
        trace_method_keyword_record(tm_fdx, bind<trace_method_keyword>),
        trace_method_keyword_record(tm_onchip, bind<trace_method_keyword>),
        trace_method_keyword_record(tm_kordian, bind<trace_method_keyword>),
        trace_method_keyword_record(tm_probe, bind<trace_method_keyword>),
        trace_method_keyword_record(tm_la, bind<trace_method_keyword>),
        cmd_end(),
    };

    // The interface keywords below ONCHIP.Mode.IFSEL. The four records share one handler and one
    // help topic, and just the oci_ parameter tells them apart. Typing ONCHIP.Mode.IFSEL.PCI goes
    // from the onchip table to mode, from there to this table, and ends in onchip_ifsel_command
    // with oci_pci. A further interface needs a record here and a code that the handler knows.
    static constexpr command_record ifsel[] = {
        cmd_header(),
        cmd_command("ECM", bind<onchip_ifsel_command>, "emu:o.m.ifs").param(oci_ecm),
        cmd_command("DRAM", bind<onchip_ifsel_command>, "emu:o.m.ifs").param(oci_dram),
        cmd_command("PCI", bind<onchip_ifsel_command>, "emu:o.m.ifs").param(oci_pci),
        cmd_command("RIO", bind<onchip_ifsel_command>, "emu:o.m.ifs").param(oci_rio),
        cmd_end(),
    };

    // The keywords of ONCHIP.Mode. Fifo, Stack and Leash are values of one setting and reach one
    // handler with an ocm_ code. FlowTrace has a handler of its own and carries no code, so it can
    // be set beside the buffer mode. IFSEL is a nested table without a handler, which is why ifsel
    // has to be declared above. The onchip record for Mode names onchip_mode_group as its handler,
    // and the other method tables use that same function for their own Mode tables.
    static constexpr command_record mode[] = {
        cmd_header(),
        cmd_command({"F", "FIFO"}, bind<onchip_mode_command>, "emu:o.m.f").param(ocm_fifo),
        cmd_command({"S", "STACK"}, bind<onchip_mode_command>, "emu:o.m.s").param(ocm_stack),
        cmd_command({"L", "LEASH"}, bind<onchip_mode_command>, "emu:o.m.l").param(ocm_leash),
        cmd_command({"FT", "FLOWTRACE"}, bind<onchip_flowtrace_command>, "emu:o.m.ft").label("FlowTrace"),
        cmd_subtable({"IFS", "IFSEL"}, ifsel, "emu:o.m.ifs"),
        cmd_end(),
    };

    // The ONCHIP table: the common set of a trace method and its own
    // records. The views' sub-commands join with their units.
    static constexpr command_record onchip[] = {
        cmd_header(),
        cmd_command({"", "STATE"}, bind<onchip_state_command>, "emu:o.").label("  state  "),
        cmd_command({"METHOD", "METHOD"}, bind<trace_method_command>, "emu:t.method").label(" METHOD  "),
        cmd_command({"M", "MODE"}, bind<onchip_mode_group>, "emu:o.m").with_table(mode),
        cmd_command("SIZE", bind<onchip_size_command>, "emu:o.size"),
        cmd_command({"TD", "TDELAY"}, bind<onchip_tdelay_command>, "emu:o.td"),
        // The trace settings every method shares: the access class of
        // program addresses from trace, the sampling clock.
        cmd_command("ACCESS", bind<analyzer_access_command>, "emu:o.access"),
        cmd_command("CLOCK", bind<analyzer_clock_command>, "emu:o.clock"),
        cmd_command({"DIS", "DISABLE"}, bind<onchip_disable_command>, "emu:o.dis"),
        cmd_command("OFF", bind<onchip_off_command>, "emu:o.off"),
        cmd_command({"A", "ARM"}, bind<onchip_arm_command>, "emu:o.a"),
        cmd_command({"I", "INIT"}, bind<onchip_init_command>, "emu:o.i"),
        cmd_command("TEST", bind<onchip_test_command>, "emu:o.test"),
        cmd_command({"AA", "AUTOARM"}, bind<onchip_flag_command>, "emu:o.aa").param(ocf_auto_arm),
        cmd_command({"AI", "AUTOINIT"}, bind<onchip_flag_command>, "emu:o.ai").param(ocf_auto_init),
        cmd_command({"ATEST", "AUTOTEST"}, bind<onchip_flag_command>, "emu:o.atest").param(ocf_auto_test),
        cmd_command("REF", bind<tsearch_ref_command>, "emu:o.ref"),
        cmd_command("FLOWSTART", bind<flow_start_command>, "emu:o.flowstart").param(0),
        cmd_command("FLOWPROCESS", bind<flow_start_command>, "emu:o.flowprocess").param(1),
        cmd_command("LOAD", bind<onchip_load_command>, "emu:o.load"),
        cmd_command("SAVE", bind<onchip_save_command>, "emu:o.save"),
        cmd_command({"RES", "RESET"}, bind<onchip_reset_command>, "emu:o.res"),
        cmd_command({"L", "LIST"}, bind<trace_list_command>, "emu:o.l").param(tlw_list),
        cmd_command({"BM", "BOOKMARK"}, bind<trace_bookmark_command>, "emu:o.bm"),
        cmd_command({"STAT", "STATISTIC"}, statistic_group, "emu:o.stat").with_table(statistic),
        cmd_command({"F", "FIND"}, bind<tsearch_find_command>, "emu:o.f"),
        cmd_command({"FC", "FINDCHANGE"}, bind<tsearch_findchange_command>, "emu:o.fc"),
        cmd_command({"FA", "FINDALL"}, bind<tsearch_findall_command>, "emu:o.fa"),
        cmd_command({"CP", "COMPARE"}, bind<tcompare_command>, "emu:o.cp"),
        cmd_command("GOTO", bind<tsearch_goto_command>, "emu:o.goto"),
        cmd_command({"V", "VIEW"}, bind<tview_command>, "emu:o.v").param(tvr_view),
        cmd_command({"T", "TIMING"}, bind<trace_timing_command>, "emu:o.t").label("Timing"),
        cmd_command({"C", "CHART"}, chart_group, "emu:o.c").with_table(chart).label("Chart"),
        cmd_command("DRAW", bind<trace_draw_command>, "emu:o.draw"),
        cmd_subtable({"PROTO", "PROTOCOL"}, protocol_o, "emu:o.proto").label("PROTOcol"),
        cmd_subtable({"COV", "COVERAGE"}, coverage, "emu:o.cov"),
        cmd_end(),
    };

    // The SNOOPer's MODE and TOut keywords; DCC and BMCTR are locked.
    static constexpr command_record snoop_mode[] = {
        cmd_header(),
        cmd_command({"F", "FIFO"}, bind<snoop_mode_command>, "emu:snoop.m.f").param(smk_buffer | snb_fifo),
        cmd_command({"S", "STACK"}, bind<snoop_mode_command>, "emu:snoop.m.s").param(smk_buffer | snb_stack),
        cmd_command({"M", "MEMORY"}, bind<snoop_mode_command>, "emu:snoop.m.m").param(smk_source | snm_memory),
        cmd_command({"COMM", "DCC"}, bind<snoop_mode_command>, "emu:snoop.m.dcc").param(smk_source | snm_dcc).starts_locked(),
        cmd_command({"BMCTR", "BMCTR"}, bind<snoop_mode_command>, "emu:snoop.m.bmctr").param(smk_source | snm_bmctr).starts_locked(),
        cmd_command({"PC", "PC"}, bind<snoop_mode_command>, "emu:snoop.m.pc").param(smk_source | snm_pc),
        cmd_command({"PC+MMU", "PC+MMU"}, bind<snoop_mode_command>, "emu:snoop.m.pc+mmu").param(smk_source | snm_pc_mmu),
        cmd_command({"C", "CHANGES"}, bind<snoop_flag_command>, "emu:snoop.m.c").param(snf_changes),
        cmd_command({"SLAVE", "SLAVE"}, bind<snoop_flag_command>, "emu:snoop.m.slave").param(snf_slave),
        cmd_end(),
    };
    // The keywords of SNOOPer.TOut, one handler with an sto_ code each. The snoop table enters
    // TOut as it enters Mode, with onchip_mode_group as the handler and the keywords in a table:
    // despite its name that handler is not tied to Mode or to ONCHIP, and the table named in the
    // record decides which keywords apply.
    static constexpr command_record snoop_tout[] = {
        cmd_header(),
        cmd_command({"T", "TRACE"}, bind<snoop_tout_command>, "emu:snoop.to.t").param(sto_trace),
        cmd_command({"P", "PROGRAM"}, bind<snoop_tout_command>, "emu:snoop.to.p").param(sto_program),
        cmd_command({"PULSE", "PULSE"}, bind<snoop_tout_command>, "emu:snoop.to.pulse").param(sto_pulse),
        cmd_command({"BUSA", "BUSA"}, bind<snoop_tout_command>, "emu:snoop.to.busa").param(sto_busa),
        cmd_end(),
    };

    // The SNOOPer table: its own records and the views' sub-commands.
    static constexpr command_record snoop[] = {
        cmd_header(),
        cmd_command({"", "STATE"}, bind<snoop_state_command>, "emu:snoop.").label("  state  "),
        cmd_command({"METHOD", "METHOD"}, bind<trace_method_command>, "emu:t.method").label(" METHOD  "),
        cmd_command({"M", "MODE"}, bind<onchip_mode_group>, "emu:snoop.m").with_table(snoop_mode),
        cmd_command("SIZE", bind<snoop_size_command>, "emu:snoop.size"),
        cmd_command({"SEL", "SELECT"}, bind<snoop_select_command>, "emu:snoop.sel"),
        cmd_command({"R", "RATE"}, bind<snoop_rate_command>, "emu:snoop.r"),
        cmd_command({"TV", "TVALUE"}, bind<snoop_tvalue_command>, "emu:snoop.tv"),
        cmd_command({"TD", "TDELAY"}, bind<snoop_tdelay_command>, "emu:snoop.td"),
        cmd_command({"TO", "TOUT"}, bind<onchip_mode_group>, "emu:snoop.to").with_table(snoop_tout),
        cmd_command({"DIS", "DISABLE"}, bind<snoop_disable_command>, "emu:snoop.dis"),
        cmd_command("OFF", bind<snoop_off_command>, "emu:snoop.off"),
        cmd_command({"A", "ARM"}, bind<snoop_arm_command>, "emu:snoop.a"),
        cmd_command({"I", "INIT"}, bind<snoop_init_command>, "emu:snoop.i"),
        cmd_command("TEST", bind<snoop_test_command>, "emu:snoop.test"),
        cmd_command({"AA", "AUTOARM"}, bind<snoop_flag_command>, "emu:snoop.aa").param(snf_auto_arm),
        cmd_command({"AI", "AUTOINIT"}, bind<snoop_flag_command>, "emu:snoop.ai").param(snf_auto_init),
        cmd_command({"ATEST", "AUTOTEST"}, bind<snoop_flag_command>, "emu:snoop.atest").param(snf_auto_test),
        cmd_command("REF", bind<tsearch_ref_command>, "emu:snoop.ref"),
        cmd_command("LOAD", bind<snoop_load_command>, "emu:snoop.load"),
        cmd_command("SAVE", bind<snoop_save_command>, "emu:snoop.save").param(0),
        cmd_command("EXPORT", bind<snoop_save_command>, "emu:snoop.export").param(1),
        cmd_command({"RES", "RESET"}, bind<snoop_reset_command>, "emu:snoop.res"),
        cmd_command({"L", "LIST"}, bind<trace_list_command>, "emu:snoop.l").param(tlw_list),
        cmd_command({"BM", "BOOKMARK"}, bind<trace_bookmark_command>, "emu:snoop.bm"),
        cmd_command({"STAT", "STATISTIC"}, statistic_group, "emu:snoop.stat").with_table(statistic),
        cmd_command({"F", "FIND"}, bind<tsearch_find_command>, "emu:snoop.f"),
        cmd_command({"FC", "FINDCHANGE"}, bind<tsearch_findchange_command>, "emu:snoop.fc"),
        cmd_command({"FA", "FINDALL"}, bind<tsearch_findall_command>, "emu:snoop.fa"),
        cmd_command({"CP", "COMPARE"}, bind<tcompare_command>, "emu:snoop.cp"),
        cmd_command("GOTO", bind<tsearch_goto_command>, "emu:snoop.goto"),
        cmd_command({"V", "VIEW"}, bind<tview_command>, "emu:snoop.v").param(tvr_view),
        cmd_command({"G", "GET"}, bind<tview_command>, "emu:snoop.g").param(tvr_snooper),
        cmd_command({"T", "TIMING"}, bind<trace_timing_command>, "emu:snoop.t").label("Timing"),
        cmd_command({"C", "CHART"}, chart_group, "emu:snoop.c").with_table(chart).label("Chart"),
        cmd_command("DRAW", bind<trace_draw_command>, "emu:snoop.draw"),
        cmd_subtable({"PROTO", "PROTOCOL"}, protocol_snoop, "emu:snoop.proto").label("PROTOcol"),
        cmd_end(),
    };

    // The buffer modes of ART, with codes of their own (arb_). The flags in the ART table are
    // another matter: AutoArm, AutoInit and AutoTEST pass the snf_ codes that the SNOOPer table
    // passes too, although to art_flag_command. A change to those codes therefore touches both
    // units, and a flag added to one needs a value that the other doesn't use for something else.
    static constexpr command_record art_mode[] = {
        cmd_header(),
        cmd_command({"F", "FIFO"}, bind<art_mode_command>, "emu:art.m.f").param(arb_fifo),
        cmd_command({"S", "STACK"}, bind<art_mode_command>, "emu:art.m.s").param(arb_stack),
        cmd_end(),
    };

    // The ART table: its own records and the views' sub-commands.
    static constexpr command_record art[] = {
        cmd_header(),
        cmd_command({"", "STATE"}, bind<art_state_command>, "emu:art.").label("  state  "),
        cmd_command({"METHOD", "METHOD"}, bind<trace_method_command>, "emu:t.method").label(" METHOD  "),
        cmd_command({"M", "MODE"}, bind<onchip_mode_group>, "emu:art.m").with_table(art_mode),
        cmd_command("SIZE", bind<art_size_command>, "emu:art.size"),
        cmd_command({"DIS", "DISABLE"}, bind<art_disable_command>, "emu:art.dis"),
        cmd_command("OFF", bind<art_off_command>, "emu:art.off"),
        cmd_command({"A", "ARM"}, bind<art_arm_command>, "emu:art.a"),
        cmd_command({"I", "INIT"}, bind<art_init_command>, "emu:art.i"),
        cmd_command("TEST", bind<art_test_command>, "emu:art.test"),
        cmd_command({"AA", "AUTOARM"}, bind<art_flag_command>, "emu:art.aa").param(snf_auto_arm),
        cmd_command({"AI", "AUTOINIT"}, bind<art_flag_command>, "emu:art.ai").param(snf_auto_init),
        cmd_command({"ATEST", "AUTOTEST"}, bind<art_flag_command>, "emu:art.atest").param(snf_auto_test),
        cmd_command("REF", bind<tsearch_ref_command>, "emu:art.ref"),
        cmd_command("LOAD", bind<art_load_command>, "emu:art.load"),
        cmd_command("SAVE", bind<art_save_command>, "emu:art.save").param(0),
        cmd_command("EXPORT", bind<art_save_command>, "emu:art.export").param(1),
        cmd_command({"RES", "RESET"}, bind<art_reset_command>, "emu:art.res"),
        cmd_command({"L", "LIST"}, bind<trace_list_command>, "emu:art.l").param(tlw_list),
        cmd_command({"BM", "BOOKMARK"}, bind<trace_bookmark_command>, "emu:art.bm"),
        cmd_command({"STAT", "STATISTIC"}, statistic_group, "emu:art.stat").with_table(statistic),
        cmd_command({"F", "FIND"}, bind<tsearch_find_command>, "emu:art.f"),
        cmd_command({"FC", "FINDCHANGE"}, bind<tsearch_findchange_command>, "emu:art.fc"),
        cmd_command({"FA", "FINDALL"}, bind<tsearch_findall_command>, "emu:art.fa"),
        cmd_command({"CP", "COMPARE"}, bind<tcompare_command>, "emu:art.cp"),
        cmd_command("GOTO", bind<tsearch_goto_command>, "emu:art.goto"),
        cmd_command({"V", "VIEW"}, bind<tview_command>, "emu:art.v").param(tvr_view),
        cmd_command({"T", "TIMING"}, bind<trace_timing_command>, "emu:art.t").label("Timing"),
        cmd_command({"C", "CHART"}, chart_group, "emu:art.c").with_table(chart).label("Chart"),
        cmd_command("DRAW", bind<trace_draw_command>, "emu:art.draw"),
        cmd_subtable({"PROTO", "PROTOCOL"}, protocol, "emu:a.proto").label("PROTOcol"),
        cmd_subtable({"COV", "COVERAGE"}, coverage, "emu:art.cov"),
        cmd_end(),
    };


    // The PORT analyzer: its own records and the views' sub-commands.
    static void port_group(const cmd_call& call);
    // The keywords of Port.Mode, which fall into two kinds. Fifo and Stack choose a buffer mode
    // through port_buffer_command; 100MHZ and LATCH are flags and go to port_flag_command. The
    // port table sends AutoArm and AutoTEST to that same flag handler, so the pfl_ codes of this
    // table and of the port table share one number space and must all differ. A new keyword has to
    // be put with the handler of its kind, since the parameter means something else in each.
    static constexpr command_record port_mode[] = {
        cmd_header(),
        cmd_command({"F", "FIFO"}, bind<port_buffer_command>, "emu:p.m.f").param(pbm_fifo),
        cmd_command({"S", "STACK"}, bind<port_buffer_command>, "emu:p.m.s").param(pbm_stack),
        cmd_command({"100MHZ", "100MHZ"}, bind<port_flag_command>, "emu:p.m.100mhz").param(pfl_fast),
        cmd_command({"LATCH", "LATCH"}, bind<port_flag_command>, "emu:p.m.latch").param(pfl_latch),
        cmd_end(),
    };
    // The keywords of Port.Enable, two values of one setting. The record in the port table runs
    // them through onchip_mode_group, as it does with Mode; nothing but this table and the pen_
    // codes belongs to Enable itself.
    static constexpr command_record port_enable[] = {
        cmd_header(),
        cmd_command({"AL", "ALWAYS"}, bind<port_enable_command>, "emu:p.e.al").param(pen_always),
        cmd_command({"R", "RUNNING"}, bind<port_enable_command>, "emu:p.e.r").param(pen_running),
        cmd_end(),
    };
    // The keywords of Port.Rate. Unlike Mode and Enable, the Rate record in the port table names a
    // handler of its own, port_rate_command, together with this table. There are thus two handlers
    // under one name: port_rate_command for the Rate record itself, and port_rate_mode_command
    // with a prm_ code for the three keywords.
    static constexpr command_record port_rate[] = {
        cmd_header(),
        cmd_command({"F", "FIX"}, bind<port_rate_mode_command>, "emu:p.r.f").param(prm_fix),
        cmd_command({"M", "MUX"}, bind<port_rate_mode_command>, "emu:p.r.m").param(prm_mux),
        cmd_command({"T", "TRANSIENT"}, bind<port_rate_mode_command>, "emu:p.r.t").param(prm_transient),
        cmd_end(),
    };
    // The two ways to set TSYNC, told apart by the bare parameters 0 for SELect and 1 for SIMPLE.
    // The numbers are the whole contract with port_tsync_command. The port table enters this as a
    // sub-table, so TSYNC has no handler of its own there. The DORVAK unit has a like table with
    // the same two numbers but another handler.
    static constexpr command_record port_tsync[] = {
        cmd_header(),
        cmd_command({"SEL", "SELECT"}, bind<port_tsync_command>, "emu:p.tsync.sel").param(0),
        cmd_command("SIMPLE", bind<port_tsync_command>, "emu:p.tsync.simple").param(1),
        cmd_end(),
    };
    // The settings of Port.ASYNC. Where a command exists for the data line and for the clock line,
    // one handler serves both, and the parameter is 0 for data and 1 for clock: ASYNC.CLOCK runs
    // port_async_value_command with 1, ASYNC.DATAPOL runs port_async_polarity_command with 0. The
    // two pairs must keep the same numbering to stay readable. The help topics of the lines and of
    // Time have the prefix emu:tp and not that of the port group.
    static constexpr command_record port_async[] = {
        cmd_header(),
        cmd_command({"V", "VIEW"}, bind<port_async_view_command>, "emu:p.async"),
        cmd_command({"M", "MODE"}, bind<port_async_mode_command>, "emu:p.async.m"),
        cmd_command({"D", "DATA"}, bind<port_async_value_command>, "emu:tp.d").param(0),
        cmd_command({"C", "CLOCK"}, bind<port_async_value_command>, "emu:tp.c").param(1),
        cmd_command({"DATAPOL", "DATAPOL"}, bind<port_async_polarity_command>, "emu:tp.dpol").param(0),
        cmd_command({"CLOCKPOL", "CLOCKPOL"}, bind<port_async_polarity_command>, "emu:tp.cpol").param(1),
        cmd_command({"T", "TIME"}, bind<port_async_time_command>, "emu:tp.td"),
        cmd_end(),
    };
    // The commands of the PORT analyzer. Its run control is gathered in port_step_command, to
    // which OFF, Arm, Break, Init, RESet and their like pass a pst_cmd_ code, so a further step is
    // a new code and not a new function. Other pairs share a handler by a bare number: TDelay
    // passes 1 and TPreDelay 0, TSelect 0 and TOut 1, and TView is the state command with 1. There
    // is no METHOD record here, unlike in the other method tables, and trace_root has no branch
    // for PORT: the table is reached by the typed group alone.
    static constexpr command_record port[] = {
        cmd_header(),
        cmd_command({"", "STATE"}, bind<port_state_command>, "emu:p.").label("  state  "),
        cmd_command({"L", "LIST"}, bind<trace_list_command>, "emu:p.l").param(tlw_list),
        cmd_command({"T", "TIMING"}, bind<trace_timing_command>, "emu:p.t").label("Timing"),
        cmd_command({"V", "VIEW"}, bind<tview_command>, "emu:p.v").param(tvr_view),
        cmd_command({"STAT", "STATISTIC"}, statistic_group, "emu:p.stat").with_table(statistic),
        cmd_command({"C", "CHART"}, chart_group, "emu:p.c").with_table(chart).label("Chart"),
        cmd_command("DRAW", bind<trace_draw_command>, "emu:p.draw"),
        cmd_subtable({"PROTO", "PROTOCOL"}, protocol_p, "emu:p.proto").label("PROTOcol"),
        cmd_command({"G", "GET"}, bind<tview_command>, "emu:p.g").param(tvr_port),
        cmd_command("SIZE", bind<port_size_command>, "emu:p.size"),
        cmd_command({"M", "MODE"}, bind<onchip_mode_group>, "emu:p.m").with_table(port_mode).label("Mode"),
        cmd_command({"SEL", "SELECT"}, bind<port_select_command>, "emu:p.sel").label(" SELect "),
        cmd_command({"R", "RATE"}, bind<port_rate_command>, "emu:p.r").with_table(port_rate).label("Rate"),
        cmd_command({"E", "ENABLE"}, bind<onchip_mode_group>, "emu:p.e").with_table(port_enable).label(" Enable "),
        cmd_command({"TV", "TVIEW"}, bind<port_state_command>, "emu:p.").param(1),
        cmd_subtable({"ASYNC", "ASYNC"}, port_async, "emu:p.async"),
        cmd_subtable({"TSYNC", "TSYNC"}, port_tsync, "emu:p.tsync"),
        cmd_command({"TS", "TSELECT"}, bind<port_switch_command>, "emu:p.ts").param(0).label(" TSelect "),
        cmd_command({"TW", "TWIDTH"}, bind<port_width_command>, "emu:p.tw"),
        cmd_command({"TC", "TCOUNT"}, bind<port_count_command>, "emu:p.tc"),
        cmd_command({"TD", "TDELAY"}, bind<port_delay_command>, "emu:p.td").param(1),
        cmd_command({"TPD", "TPREDELAY"}, bind<port_delay_command>, "emu:p.tpd").param(0).label("TPreDelay"),
        cmd_command({"TO", "TOUT"}, bind<port_switch_command>, "emu:p.to").param(1),
        cmd_command({"CSEL", "CSELECT"}, bind<port_cselect_command>, "emu:p.csel").label(" CSELect "),
        cmd_command("SLAVE", bind<port_step_command>, "emu:p.slave").param(pst_cmd_slave),
        cmd_command("OFF", bind<port_step_command>, "emu:p.off").param(pst_cmd_off),
        cmd_command({"A", "ARM"}, bind<port_step_command>, "emu:p.a").param(pst_cmd_arm),
        cmd_command("TRIGGER", bind<port_step_command>, "emu:p.trigger").param(pst_cmd_trigger),
        cmd_command({"B", "BREAK"}, bind<port_step_command>, "emu:p.b").param(pst_cmd_break).label("Break"),
        cmd_command({"I", "INIT"}, bind<port_step_command>, "emu:p.i").param(pst_cmd_init),
        cmd_command("TEST", bind<port_step_command>, "emu:p.test").param(pst_cmd_test),
        cmd_command({"AA", "AUTOARM"}, bind<port_flag_command>, "emu:p.aa").param(pfl_auto_arm),
        cmd_command({"ATEST", "AUTOTEST"}, bind<port_flag_command>, "emu:p.atest").param(pfl_auto_test),
        cmd_command("REF", bind<tsearch_ref_command>, "emu:p.ref"),
        cmd_command({"BM", "BOOKMARK"}, bind<trace_bookmark_command>, "emu:p.bm"),
        cmd_command({"F", "FIND"}, bind<tsearch_find_command>, "emu:p.f"),
        cmd_command({"FA", "FINDALL"}, bind<tsearch_findall_command>, "emu:p.fa"),
        cmd_command({"CP", "COMPARE"}, bind<tcompare_command>, "emu:p.cp"),
        cmd_command("GOTO", bind<tsearch_goto_command>, "emu:p.goto"),
        cmd_command("LOAD", bind<port_load_command>, "emu:p.load"),
        cmd_command("SAVE", bind<port_save_command>, "emu:p.save"),
        cmd_command("EXPORT", bind<port_export_command>, "emu:p.export").param(1),
        cmd_command("SET", bind<port_set_command>, "emu:p.set"),
        cmd_command({"RES", "RESET"}, bind<port_step_command>, "emu:p.res").param(pst_cmd_reset),
        cmd_end(),
    };


    // Declared next to its tables, like the handlers of PORT, LOGGER and DORVAK. The fdx table has
    // a second way in, the FDX branch of trace_root, so a change to it shows under both names.
    static void fdx_group(const cmd_call& call);
    // The keywords of FDX.Mode. Fifo and Stack choose the buffer mode by an fdm_ code. Compress is
    // independent of that choice, so it has its own handler and carries no code.
    static constexpr command_record fdx_mode[] = {
        cmd_header(),
        cmd_command({"F", "FIFO"}, bind<fdx_mode_command>, "emu:fdx.m.f").param(fdm_fifo),
        cmd_command({"S", "STACK"}, bind<fdx_mode_command>, "emu:fdx.m.s").param(fdm_stack),
        cmd_command({"C", "COMPRESS"}, bind<fdx_compress_command>, "emu:fdx.m.c"),
        cmd_end(),
    };
    // The timestamp settings of FDX: OFF, Up and Down are three values of one setting, told apart
    // by the fdt_ code, while Rate takes an argument of its own kind and so another handler. The
    // fdx table names this table twice, once under the short form TI and once under TS, so that
    // both abbreviations are accepted. The second record is marked no_softkey, which keeps the
    // same command from being offered twice. A change here holds for both spellings.
    static constexpr command_record fdx_timestamp[] = {
        cmd_header(),
        cmd_command("OFF", bind<fdx_timestamp_command>, "emu:fdx.ti.off").param(fdt_off),
        cmd_command({"U", "UP"}, bind<fdx_timestamp_command>, "emu:fdx.ti.u").param(fdt_up),
        cmd_command({"D", "DOWN"}, bind<fdx_timestamp_command>, "emu:fdx.ti.d").param(fdt_down),
        cmd_command({"R", "RATE"}, bind<fdx_timestamp_rate_command>, "emu:fdx.ti.r"),
        cmd_end(),
    };
    // The access methods; the debug-data-channel ones are offered where the
    // back-end has the channel (fdx_method_command).
    static constexpr command_record fdx_methods[] = {
        cmd_header(),
        cmd_command({"BE", "BUFFERE"}, bind<fdx_method_keyword>, "emu:fdx.method").param(fdx_buffer_e),
        cmd_command({"BC", "BUFFERC"}, bind<fdx_method_keyword>, "emu:fdx.method").param(fdx_buffer_c),
        cmd_command({"BS", "BUFFERS"}, bind<fdx_method_keyword>, "emu:fdx.method").param(fdx_buffer_s),
        cmd_command("DCC", bind<fdx_method_keyword>, "emu:fdx.method").param(fdx_dcc).starts_inactive(),
        cmd_command("DCC3", bind<fdx_method_keyword>, "emu:fdx.method").param(fdx_dcc3).starts_inactive(),
        cmd_command("DCC4D", bind<fdx_method_keyword>, "emu:fdx.method").param(fdx_dcc4d).starts_inactive(),
        cmd_command("DCC8", bind<fdx_method_keyword>, "emu:fdx.method").param(fdx_dcc8).starts_inactive(),
        cmd_command("DCC7", bind<fdx_method_keyword>, "emu:fdx.method").param(fdx_dcc7).starts_inactive(),
        cmd_end(),
    };
    // The FDX table: channels, the trace's own records and the views'
    // sub-commands. The first METHOD is the Trace group's, the second the
    // access method.
    static constexpr command_record fdx[] = {
        cmd_header(),
        cmd_command({"", "STATE"}, bind<fdx_state_command>, "emu:fdx.").label("  state  "),
        cmd_command({"L", "LIST"}, bind<trace_list_command>, "emu:fdx.l").param(tlw_list),
        cmd_command({"T", "TIMING"}, bind<trace_timing_command>, "emu:fdx.t").label("Timing"),
        cmd_command({"V", "VIEW"}, bind<tview_command>, "emu:fdx.v").param(tvr_view),
        cmd_command({"STAT", "STATISTIC"}, statistic_group, "emu:fdx.stat").with_table(statistic),
        cmd_command({"C", "CHART"}, chart_group, "emu:fdx.c").with_table(chart).label("Chart"),
        cmd_command("DRAW", bind<trace_draw_command>, "emu:fdx.draw"),
        cmd_subtable({"PROTO", "PROTOCOL"}, protocol_fdx, "emu:fdx.proto").label("PROTOcol"),
        cmd_command({"METHOD", "METHOD"}, bind<trace_method_command>, "emu:t.method").label(" METHOD  "),
        cmd_command({"M", "MODE"}, bind<onchip_mode_group>, "emu:fdx.m").with_table(fdx_mode),
        cmd_command("SIZE", bind<fdx_size_command>, "emu:fdx.size"),
        cmd_command({"TI", "TIMESTAMP"}, bind<onchip_mode_group>, "emu:fdx.ti").with_table(fdx_timestamp),
        cmd_command({"TS", "TIMESTAMP"}, bind<onchip_mode_group>, "emu:fdx.ti").with_table(fdx_timestamp).no_softkey(),
        cmd_command({"DIS", "DISABLE"}, bind<fdx_disable_command>, "emu:fdx.dis"),
        cmd_command("OFF", bind<fdx_off_command>, "emu:fdx.off"),
        cmd_command({"A", "ARM"}, bind<fdx_arm_command>, "emu:fdx.a"),
        cmd_command({"I", "INIT"}, bind<fdx_init_command>, "emu:fdx.i"),
        cmd_command("TEST", bind<fdx_test_command>, "emu:fdx.test"),
        cmd_command({"AA", "AUTOARM"}, bind<fdx_flag_command>, "emu:fdx.aa").param(fdf_auto_arm),
        cmd_command({"AI", "AUTOINIT"}, bind<fdx_flag_command>, "emu:fdx.ai").param(fdf_auto_init),
        cmd_command({"ATEST", "AUTOTEST"}, bind<fdx_flag_command>, "emu:fdx.atest").param(fdf_auto_test),
        cmd_command("REF", bind<tsearch_ref_command>, "emu:fdx.ref"),
        cmd_command({"BM", "BOOKMARK"}, bind<trace_bookmark_command>, "emu:fdx.bm"),
        cmd_command({"F", "FIND"}, bind<tsearch_find_command>, "emu:fdx.f"),
        cmd_command({"FA", "FINDALL"}, bind<tsearch_findall_command>, "emu:fdx.fa"),
        cmd_command({"FC", "FINDCHANGE"}, bind<tsearch_findchange_command>, "emu:fdx.fc"),
        cmd_command({"CP", "COMPARE"}, bind<tcompare_command>, "emu:fdx.cp"),
        cmd_command("GOTO", bind<tsearch_goto_command>, "emu:fdx.goto"),
        cmd_command("LOAD", bind<fdx_load_command>, "emu:fdx.load"),
        cmd_command("SAVE", bind<fdx_save_command>, "emu:fdx.save").param(0),
        cmd_command("EXPORT", bind<fdx_save_command>, "emu:fdx.export").param(1),
        cmd_command({"TC", "TRACECHANNEL"}, bind<fdx_tracechannel_command>, "emu:fdx.tc"),
        cmd_command({"OC", "OUTCHANNEL"}, bind<fdx_channel_command>, "emu:fdx.oc").param(fck_out),
        cmd_command({"IC", "INCHANNEL"}, bind<fdx_channel_command>, "emu:fdx.ic").param(fck_in),
        cmd_command({"DISC", "DISABLECHANNEL"}, bind<fdx_enable_command>, "emu:fdx.disc").param(0),
        cmd_command({"ENC", "ENABLECHANNEL"}, bind<fdx_enable_command>, "emu:fdx.enc").param(1),
        cmd_command("CLEAR", bind<fdx_clear_command>, "emu:fdx.clear"),
        cmd_command({"O", "OUT"}, bind<fdx_out_command>, "emu:fdx.o"),
        cmd_command("READ", bind<fdx_attach_command>, "emu:fdx.read").param(fda_target_reads),
        cmd_command("WRITE", bind<fdx_attach_command>, "emu:fdx.write").param(0),
        cmd_command({"PREAD", "PIPEREAD"}, bind<fdx_attach_command>, "emu:fdx.pread").param(fda_target_reads | fda_pipe),
        cmd_command({"PWRITE", "PIPEWRITE"}, bind<fdx_attach_command>, "emu:fdx.pwrite").param(fda_pipe),
        cmd_command("CLOSE", bind<fdx_close_command>, "emu:fdx.close"),
        cmd_command({"METHOD", "METHOD"}, bind<fdx_method_command>, "emu:fdx.method").with_table(fdx_methods),
        cmd_command({"R", "RATE"}, bind<fdx_rate_command>, "emu:fdx.r"),
        cmd_command({"RES", "RESET"}, bind<fdx_reset_command>, "emu:fdx.res"),
        cmd_end(),
    };


    // The logger table this handler runs comes after its two keyword tables, which have to be
    // complete before a record can name them.
    static void logger_group(const cmd_call& call);
    // The keywords of LOGGER.Mode. All five go to logger_mode_command, buffer modes and the others
    // alike, and the lgm_ code is the one thing that tells them apart. The PORT and SNOOPer tables
    // instead split such keywords over a buffer handler and a flag handler. A keyword added here
    // must therefore be given a code that logger_mode_command sorts out by itself.
    static constexpr command_record logger_mode[] = {
        cmd_header(),
        cmd_command({"F", "FIFO"}, bind<logger_mode_command>, "emu:l.m.f").param(lgm_fifo),
        cmd_command({"S", "STACK"}, bind<logger_mode_command>, "emu:l.m.s").param(lgm_stack),
        cmd_command({"C", "CREATE"}, bind<logger_mode_command>, "emu:l.m.c").param(lgm_create),
        cmd_command({"E", "E"}, bind<logger_mode_command>, "emu:l.m.e").param(lgm_e),
        cmd_command({"FT", "FLOWTRACE"}, bind<logger_mode_command>, "emu:l.m.ft").param(lgm_flowtrace),
        cmd_end(),
    };
    // The same keywords as the FDX timestamp table, but a table of its own, since the handlers,
    // the codes (lgt_) and the help topics all belong to the LOGGER. It too is named by two
    // records, TS and TI, of which TS is kept out of the softkeys. The two units don't share code
    // through their tables: a new direction would have to be added to both.
    static constexpr command_record logger_timestamp[] = {
        cmd_header(),
        cmd_command("OFF", bind<logger_timestamp_command>, "emu:l.ti.off").param(lgt_off),
        cmd_command({"U", "UP"}, bind<logger_timestamp_command>, "emu:l.ti.u").param(lgt_up),
        cmd_command({"D", "DOWN"}, bind<logger_timestamp_command>, "emu:l.ti.d").param(lgt_down),
        cmd_command({"R", "RATE"}, bind<logger_timestamp_rate_command>, "emu:l.ti.r"),
        cmd_end(),
    };
    // The LOGGER table: its own records and the views' sub-commands.
    static constexpr command_record logger[] = {
        cmd_header(),
        cmd_command({"", "STATE"}, bind<logger_state_command>, "emu:l.").label("  state  "),
        cmd_command({"L", "LIST"}, bind<trace_list_command>, "emu:l.l").param(tlw_list),
        cmd_command({"T", "TIMING"}, bind<trace_timing_command>, "emu:l.t").label("Timing"),
        cmd_command({"V", "VIEW"}, bind<tview_command>, "emu:l.v").param(tvr_view),
        cmd_command({"STAT", "STATISTIC"}, statistic_group, "emu:l.stat").with_table(statistic),
        cmd_command({"C", "CHART"}, chart_group, "emu:l.c").with_table(chart).label("Chart"),
        cmd_command("DRAW", bind<trace_draw_command>, "emu:l.draw"),
        cmd_subtable({"PROTO", "PROTOCOL"}, protocol_l, "emu:l.proto").label("PROTOcol"),
        cmd_command("REF", bind<tsearch_ref_command>, "emu:l.ref"),
        cmd_command({"BM", "BOOKMARK"}, bind<trace_bookmark_command>, "emu:l.bm"),
        cmd_command({"F", "FIND"}, bind<tsearch_find_command>, "emu:l.f"),
        cmd_command({"FA", "FINDALL"}, bind<tsearch_findall_command>, "emu:l.fa"),
        cmd_command({"FC", "FINDCHANGE"}, bind<tsearch_findchange_command>, "emu:l.fc"),
        cmd_command({"CP", "COMPARE"}, bind<tcompare_command>, "emu:l.cp"),
        cmd_command("GOTO", bind<tsearch_goto_command>, "emu:l.goto"),
        cmd_command({"METHOD", "METHOD"}, bind<trace_method_command>, "emu:t.method").label(" METHOD  "),
        cmd_command({"M", "MODE"}, bind<onchip_mode_group>, "emu:l.m").with_table(logger_mode),
        cmd_command("SIZE", bind<logger_size_command>, "emu:l.size"),
        cmd_command("ADDRESS", bind<logger_address_command>, "emu:l.address"),
        cmd_command({"TS", "TIMESTAMP"}, bind<onchip_mode_group>, "").with_table(logger_timestamp).no_softkey(),
        cmd_command({"TI", "TIMESTAMP"}, bind<onchip_mode_group>, "emu:l.ti").with_table(logger_timestamp),
        cmd_command({"DIS", "DISABLE"}, bind<logger_disable_command>, "emu:l.dis"),
        cmd_command("OFF", bind<logger_off_command>, "emu:l.off"),
        cmd_command({"A", "ARM"}, bind<logger_arm_command>, "emu:l.a"),
        cmd_command({"I", "INIT"}, bind<logger_init_command>, "emu:l.i"),
        cmd_command("TEST", bind<logger_test_command>, "emu:l.test"),
        cmd_command({"AA", "AUTOARM"}, bind<logger_flag_command>, "emu:l.aa").param(lgf_auto_arm),
        cmd_command({"AI", "AUTOINIT"}, bind<logger_flag_command>, "emu:l.ai").param(lgf_auto_init),
        cmd_command({"ATEST", "AUTOTEST"}, bind<logger_flag_command>, "emu:l.atest").param(lgf_auto_test),
        cmd_command("FLOWSTART", bind<flow_start_command>, "emu:l.flowstart").param(0),
        cmd_command("FLOWPROCESS", bind<flow_start_command>, "emu:l.flowprocess").param(1),
        cmd_command("LOAD", bind<logger_load_command>, "emu:l.load"),
        cmd_command("SAVE", bind<logger_save_command>, "emu:l.save").param(0),
        cmd_command("EXPORT", bind<logger_save_command>, "emu:l.export").param(1),
        cmd_command({"RES", "RESET"}, bind<logger_reset_command>, "emu:l.res"),
        cmd_end(),
    };

    // Declared here, but the la table that it runs follows only after the DORVAK tables. That
    // order is free, because the body stands below the class.
    static void la_group(const cmd_call& call);
    // The buffer modes of LA, passed as lam_ codes. The laf_ codes of the la table are used more
    // widely: they name the flags of la_flag_command and also tell LOAD (laf_load) from IMPORT
    // (laf_import) in la_load_command, so a parameter there can't be read without looking at the
    // handler beside it.
    static constexpr command_record la_mode[] = {
        cmd_header(),
        cmd_command({"F", "FIFO"}, bind<la_mode_command>, "emu:la.m.f").param(lam_fifo),
        cmd_command({"S", "STACK"}, bind<la_mode_command>, "emu:la.m.s").param(lam_stack),
        cmd_end(),
    };

    // The DORVAK unit: its own records and the views' sub-commands.
    static void dorvak_group(const cmd_call& call);
    // The buffer modes of DORVAK. The labels are written out with blanks around them to a width of
    // nine characters, two before and three after "Fifo", two before and two after "Stack", so
    // that the words stand in the middle. The tables of the other units mostly leave the label to
    // the record.
    static constexpr command_record dorvak_mode[] = {
        cmd_header(),
        cmd_command({"F", "FIFO"}, bind<dorvak_mode_command>, "emu:dk.m.f").param(dkm_fifo).label("  Fifo   "),
        cmd_command({"S", "STACK"}, bind<dorvak_mode_command>, "emu:dk.m.s").param(dkm_stack).label("  Stack  "),
        cmd_end(),
    };
    // The DORVAK counterpart of port_tsync: again 0 stands for SELect and 1 for SIMPLE, here for
    // dorvak_tsync_command. The dorvak table enters it with cmd_group, where the port table uses
    // cmd_subtable for its own TSYNC.
    static constexpr command_record dorvak_tsync[] = {
        cmd_header(),
        cmd_command({"SEL", "SELECT"}, bind<dorvak_tsync_command>, "emu:dk.tsync.sel").param(0).label(" SELect "),
        cmd_command("SIMPLE", bind<dorvak_tsync_command>, "emu:dk.tsync.simple").param(1).label(" SIMPLE  "),
        cmd_end(),
    };
    // The commands of the DORVAK unit. As with PORT, the run control goes through one handler,
    // dorvak_step_command, with a dk_cmd_ code, and the delays share dorvak_delay_command, where
    // dkd_delay and dkd_predelay tell TDelay from TPreDelay. XTrack stands without bind:
    // trace_xtrack_command takes the call alone and is given no store. The record for this table
    // in groups starts locked, so the commands are not open to the user until something unlocks
    // the group; the table itself is complete from the start.
    static constexpr command_record dorvak[] = {
        cmd_header(),
        cmd_command({"", "STATE"}, bind<dorvak_state_command>, "emu:dk.").label("  state  "),
        cmd_command({"L", "LIST"}, bind<trace_list_command>, "emu:dk.l").param(tlw_list).label("  List   "),
        cmd_command({"T", "TIMING"}, bind<trace_timing_command>, "emu:dk.t").label(" Timing  "),
        cmd_command({"V", "VIEW"}, bind<tview_command>, "emu:dk.v").param(tvr_view).label("  View   "),
        cmd_command({"STAT", "STATISTIC"}, statistic_group, "emu:dk.stat").with_table(statistic).label("STATistic"),
        cmd_command({"C", "CHART"}, chart_group, "emu:dk.c").with_table(chart).label("  Chart  "),
        cmd_command("DRAW", bind<trace_draw_command>, "emu:dk.draw").label("  DRAW   "),
        cmd_subtable({"PROTO", "PROTOCOL"}, protocol_dk, "emu:dk.proto").label("PROTOcol"),
        cmd_subtable({"COV", "COVERAGE"}, coverage, "emu:dk.cov"),
        cmd_command({"G", "GET"}, bind<tview_command>, "emu:dk.g").param(tvr_dorvak).label("   Get   "),
        cmd_command({"METHOD", "METHOD"}, bind<trace_method_command>, "emu:t.method").label(" METHOD  "),
        cmd_command({"M", "MODE"}, bind<onchip_mode_group>, "emu:dk.m").with_table(dorvak_mode).label("  Mode   "),
        cmd_command("SIZE", bind<dorvak_size_command>, "emu:dk.size").label("  SIZE   "),
        cmd_group("TSYNC", dorvak_tsync, "emu:dk.tsync").label("  TSYNC  "),
        cmd_command({"TS", "TSELECT"}, bind<dorvak_tselect_command>, "emu:dk.ts").label(" TSelect "),
        cmd_command({"TW", "TWIDTH"}, bind<dorvak_width_command>, "emu:dk.tw").label(" TWidth  "),
        cmd_command({"TC", "TCOUNT"}, bind<dorvak_count_command>, "emu:dk.tc").label(" TCount  "),
        cmd_command({"TD", "TDELAY"}, bind<dorvak_delay_command>, "emu:dk.td").param(dkd_delay).label(" TDelay  "),
        cmd_command({"TPD", "TPREDELAY"}, bind<dorvak_delay_command>, "emu:dk.tpd").param(dkd_predelay).label("TPreDelay"),
        cmd_command({"TO", "TOUT"}, bind<dorvak_tout_command>, "emu:dk.to").label("  TOut   "),
        cmd_command({"CSEL", "CSELECT"}, bind<dorvak_cselect_command>, "emu:dk.csel").label(" CSELect "),
        cmd_command({"XT", "XTRACK"}, trace_xtrack_command, "emu:dk.xt").label(" XTrack  "),
        cmd_command({"DIS", "DISABLE"}, bind<dorvak_step_command>, "emu:dk.dis").param(dk_cmd_disable).label(" DISable "),
        cmd_command("OFF", bind<dorvak_step_command>, "emu:dk.off").param(dk_cmd_off).label("   OFF   "),
        cmd_command({"A", "ARM"}, bind<dorvak_step_command>, "emu:dk.a").param(dk_cmd_arm).label("   Arm   "),
        cmd_command("TRIGGER", bind<dorvak_step_command>, "emu:dk.trigger").param(dk_cmd_trigger).label(" TRIGGER "),
        cmd_command({"B", "BREAK"}, bind<dorvak_step_command>, "emu:dk.b").param(dk_cmd_break).label("  Break  "),
        cmd_command({"I", "INIT"}, bind<dorvak_step_command>, "emu:dk.i").param(dk_cmd_init).label("  Init   "),
        cmd_command("TEST", bind<dorvak_step_command>, "emu:dk.test").param(dk_cmd_test).label("  TEST   "),
        cmd_command({"AA", "AUTOARM"}, bind<dorvak_flag_command>, "emu:dk.aa").param(dkf_auto_arm).label(" AutoArm "),
        cmd_command({"AI", "AUTOINIT"}, bind<dorvak_flag_command>, "emu:dk.ai").param(dkf_auto_init).label("AutoInit "),
        cmd_command({"ATEST", "AUTOTEST"}, bind<dorvak_flag_command>, "emu:dk.atest").param(dkf_auto_test).label("AutoTEST "),
        cmd_command("REF", bind<tsearch_ref_command>, "emu:dk.ref"),
        cmd_command({"BM", "BOOKMARK"}, bind<trace_bookmark_command>, "emu:dk.bm"),
        cmd_command({"F", "FIND"}, bind<tsearch_find_command>, "emu:dk.f"),
        cmd_command({"FA", "FINDALL"}, bind<tsearch_findall_command>, "emu:dk.fa"),
        cmd_command({"FC", "FINDCHANGE"}, bind<tsearch_findchange_command>, "emu:dk.fc"),
        cmd_command({"CP", "COMPARE"}, bind<tcompare_command>, "emu:dk.cp"),
        cmd_command("GOTO", bind<tsearch_goto_command>, "emu:dk.goto"),
        cmd_command("LOAD", bind<dorvak_load_command>, "emu:dk.load").label("  LOAD   "),
        cmd_command("SAVE", bind<dorvak_save_command>, "emu:dk.save"),
        cmd_command("EXPORT", bind<dorvak_export_command>, "emu:dk.export").param(1),
        cmd_command("SELFTEST", bind<dorvak_step_command>, "emu:dk.selftest").param(dk_cmd_reset).label("SELFTEST "),
        cmd_command({"RES", "RESET"}, bind<dorvak_step_command>, "emu:dk.res").param(dk_cmd_reset).label("  RESet  "),
        cmd_end(),
    };
    // The LA table: its own records and the views' sub-commands.
    static constexpr command_record la[] = {
        cmd_header(),
        cmd_command({"", "STATE"}, bind<la_state_command>, "emu:la.").label("  state  "),
        cmd_command({"METHOD", "METHOD"}, bind<trace_method_command>, "emu:t.method").label(" METHOD  "),
        cmd_command({"M", "MODE"}, bind<onchip_mode_group>, "emu:la.m").with_table(la_mode),
        cmd_command("SIZE", bind<la_size_command>, "emu:la.size"),
        cmd_command({"DIS", "DISABLE"}, bind<la_disable_command>, "emu:la.dis"),
        cmd_command("OFF", bind<la_off_command>, "emu:la.off"),
        cmd_command({"A", "ARM"}, bind<la_arm_command>, "emu:la.a"),
        cmd_command({"I", "INIT"}, bind<la_init_command>, "emu:la.i"),
        cmd_command("TEST", bind<la_test_command>, "emu:la.test"),
        cmd_command({"AA", "AUTOARM"}, bind<la_flag_command>, "emu:la.aa").param(laf_auto_arm),
        cmd_command({"AI", "AUTOINIT"}, bind<la_flag_command>, "emu:la.ai").param(laf_auto_init),
        cmd_command({"ATEST", "AUTOTEST"}, bind<la_flag_command>, "emu:la.atest").param(laf_auto_test),
        cmd_command("REF", bind<tsearch_ref_command>, "emu:la.ref"),
        cmd_command("FLOWSTART", bind<flow_start_command>, "emu:la.flowstart").param(0),
        cmd_command("FLOWPROCESS", bind<flow_start_command>, "emu:la.flowprocess").param(1),
        cmd_command("LOAD", bind<la_load_command>, "emu:la.load").param(laf_load),
        cmd_command("IMPORT", bind<la_load_command>, "emu:la.import").param(laf_import),
        cmd_command("SAVE", bind<la_save_command>, "emu:la.save").param(0),
        cmd_command("EXPORT", bind<la_save_command>, "emu:la.export").param(1),
        cmd_command({"RES", "RESET"}, bind<la_reset_command>, "emu:la.res"),
        cmd_command({"L", "LIST"}, bind<trace_list_command>, "emu:la.l").param(tlw_list),
        cmd_command({"BM", "BOOKMARK"}, bind<trace_bookmark_command>, "emu:la.bm"),
        cmd_command({"STAT", "STATISTIC"}, statistic_group, "emu:la.stat").with_table(statistic),
        cmd_command({"F", "FIND"}, bind<tsearch_find_command>, "emu:la.f"),
        cmd_command({"FC", "FINDCHANGE"}, bind<tsearch_findchange_command>, "emu:la.fc"),
        cmd_command({"FA", "FINDALL"}, bind<tsearch_findall_command>, "emu:la.fa"),
        cmd_command({"CP", "COMPARE"}, bind<tcompare_command>, "emu:la.cp"),
        cmd_command("GOTO", bind<tsearch_goto_command>, "emu:la.goto"),
        cmd_command({"V", "VIEW"}, bind<tview_command>, "emu:la.v").param(tvr_view),
        cmd_command({"T", "TIMING"}, bind<trace_timing_command>, "emu:la.t").label("Timing"),
        cmd_command({"C", "CHART"}, chart_group, "emu:la.c").with_table(chart).label("Chart"),
        cmd_command("DRAW", bind<trace_draw_command>, "emu:la.draw"),
        cmd_subtable({"PROTO", "PROTOCOL"}, protocol_la, "emu:la.proto").label("PROTOcol"),
        cmd_subtable({"COV", "COVERAGE"}, coverage, "emu:la.cov"),
        cmd_end(),
    };

    // The generic Trace table: offered to help and completion, and the
    // table of the methods this build has no unit for; the current
    // method's own table runs the commands of a method that has one.
    static constexpr command_record generic[] = {
        cmd_header(),
        cmd_command({"", "STATE"}, bind<trace_state_window_command>, "emu:t.").label("  state  "),
        cmd_command({"METHOD", "METHOD"}, bind<trace_method_command>, "emu:t.method").label(" METHOD  "),
        cmd_command({"M", "MODE"}, bind<trace_method_absent>, "emu:t.m"),
        cmd_command("SIZE", bind<trace_method_absent>, "emu:t.size"),
        cmd_command({"DIS", "DISABLE"}, bind<trace_method_absent>, "emu:t.dis"),
        cmd_command("OFF", bind<trace_method_absent>, "emu:t.off"),
        cmd_command({"A", "ARM"}, bind<trace_method_absent>, "emu:t.a"),
        cmd_command({"I", "INIT"}, bind<trace_method_absent>, "emu:t.i"),
        cmd_command("TEST", bind<trace_method_absent>, "emu:t.test"),
        cmd_command({"AA", "AUTOARM"}, bind<trace_method_absent>, "emu:t.aa"),
        cmd_command({"AI", "AUTOINIT"}, bind<trace_method_absent>, "emu:t.ai"),
        cmd_command({"ATEST", "AUTOTEST"}, bind<trace_method_absent>, "emu:t.atest"),
        cmd_command("REF", bind<tsearch_ref_command>, "emu:t.ref"),
        cmd_command("FLOWSTART", bind<flow_start_command>, "emu:t.flowstart").param(0),
        cmd_command("FLOWPROCESS", bind<flow_start_command>, "emu:t.flowprocess").param(1),
        cmd_command("LOAD", bind<trace_method_absent>, "emu:t.load"),
        cmd_command("SAVE", bind<trace_method_absent>, "emu:t.save"),
        cmd_command({"RES", "RESET"}, bind<trace_method_absent>, "emu:t.res"),
        cmd_command({"L", "LIST"}, bind<trace_list_command>, "emu:t.l").param(tlw_list),
        cmd_command({"BM", "BOOKMARK"}, bind<trace_bookmark_command>, "emu:t.bm"),
        cmd_command({"STAT", "STATISTIC"}, statistic_group, "emu:t.stat").with_table(statistic),
        cmd_command({"F", "FIND"}, bind<tsearch_find_command>, "emu:t.f"),
        cmd_command({"FC", "FINDCHANGE"}, bind<tsearch_findchange_command>, "emu:t.fc"),
        cmd_command({"FA", "FINDALL"}, bind<tsearch_findall_command>, "emu:t.fa"),
        cmd_command({"CP", "COMPARE"}, bind<tcompare_command>, "emu:t.cp"),
        cmd_command("GOTO", bind<tsearch_goto_command>, "emu:t.goto"),
        cmd_command({"V", "VIEW"}, bind<tview_command>, "emu:t.v").param(tvr_view),
        cmd_command({"T", "TIMING"}, bind<trace_timing_command>, "emu:t.t").label("Timing"),
        cmd_command({"C", "CHART"}, chart_group, "emu:t.c").with_table(chart).label("Chart"),
        cmd_command("DRAW", bind<trace_draw_command>, "emu:t.draw"),
        cmd_subtable({"PROTO", "PROTOCOL"}, protocol_t, "emu:t.proto").label("PROTOcol"),
        cmd_subtable({"COV", "COVERAGE"}, coverage, "emu:t.cov"),
        cmd_end(),
    };

    // ETA: the energy analysis of the generic Trace method's recording; its
    // statistics are the function statistics in energy.
    static constexpr command_record eta_statistic[] = {
        cmd_header(),
        cmd_command({"Y", "SYMBOL"}, bind<tstat_symbol_command>, "emu:eta.stat.y").param(tsp_symbol),
        cmd_command({"F", "FUNC"}, bind<tstat_func_command>, "emu:eta.stat.f").param(0),
        cmd_command("TREE", bind<tstat_func_command>, "emu:eta.stat.tree").param(8),
        cmd_command({"LINK", "LINKAGE"}, bind<tstat_func_command>, "emu:eta.stat.link").param(1),
        cmd_command({"TASKF", "TASKFUNC"}, bind<tstat_func_command>, "emu:eta.stat.taskf").param(2),
        cmd_command("TASKTREE", bind<tstat_func_command>, "emu:eta.stat.tasktree").param(0xa),
        cmd_command("TASK", bind<tstat_func_command>, "emu:eta.stat.task").param(4),
        cmd_command("TASKSRV", bind<tstat_func_command>, "emu:eta.stat.tasksrv").param(6),
        cmd_end(),
    };
    // The ETA group. Its STATistic record names eta_statistic and not the full statistic table, so
    // just the symbol, function and task statistics are offered in energy; a sub-command added to
    // statistic does not appear here by itself. The topics of this table begin with emu:cts, while
    // those of its statistics begin with emu:eta, so both prefixes are needed in the help. There
    // is no Chart, Find or List: those are reached through the Trace group.
    static constexpr command_record eta_table[] = {
        cmd_header(),
        cmd_command({"", "STATE"}, bind<eta_state_command>, "emu:cts.").label("  state  "),
        cmd_command({"STAT", "STATISTIC"}, eta_statistic_group, "emu:cts.stat").with_table(eta_statistic),
        cmd_command({"SEL", "SELECT"}, bind<eta_select_command>, "emu:cts.m"),
        cmd_command({"RES", "RESET"}, bind<eta_reset_command>, "emu:cts.res"),
        cmd_end(),
    };

    // The groups for the debugger's top table; typed only, so that the top
    // softkey row stays as it is until the trace views join them.
    static constexpr command_record groups[] = {
        cmd_command({"T", "TRACE"}, trace_root, "emu:t").with_table(generic).no_softkey(),
        cmd_command({"O", "ONCHIP"}, onchip_group, "emu:o").with_table(onchip).no_softkey(),
        cmd_command({"SNOOP", "SNOOPER"}, snoop_group, "emu:snoop").with_table(snoop).no_softkey(),
        cmd_command({"ART", "ART"}, art_group, "emu:art").with_table(art).no_softkey(),
        cmd_command({"FDX", "FDX"}, fdx_group, "emu:fdx").with_table(fdx).no_softkey(),
        cmd_command({"L", "LOGGER"}, logger_group, "emu:l").with_table(logger).no_softkey(),
        cmd_command("LA", la_group, "emu:la").with_table(la).no_softkey(),
        cmd_command("ETA", eta_group, "emu:eta").with_table(eta_table).no_softkey(),
        cmd_command({"P", "PORT"}, port_group, "emu:p").with_table(port).no_softkey(),
        cmd_command({"DK", "DORVAK"}, dorvak_group, "emu:dk").with_table(dorvak).label(" Dorvak  ").no_softkey().starts_locked(),
        cmd_end(),
    };
};

template <trace_store_fn store>
void trace_tables<store>::trace_root(const cmd_call& call) {
    // One reference serves the whole function, but the method is read from it again at each test.
    // A hook that changes the method and then returns false would have the later tests go by the
    // new one.
    trace_store& t = store();
    // The analyzer's hook may be unset, so it is tested before the call; without that test, a
    // Trace command on a store with no analyzer code behind it would call through an empty
    // pointer. An unset hook and one that returns false end alike: no later branch asks for
    // tm_analyzer, and the call arrives at trace_group_root.
    if (t.method == tm_analyzer && t.analyzer_trace_group && t.analyzer_trace_group(t, call)) return;
    // Called without a test for an empty member, so kordian.trace_group must be callable whenever
    // the method can be tm_kordian. A false result means that the call was not taken, and it goes
    // on to trace_group_root as no other branch matches this method.
    if (t.method == tm_kordian && t.kordian.trace_group(t, call)) return;
    // The same contract as for KORDIAN: true ends the command here, false lets it fall through to
    // the common handler at the end. The method is tested first in each of these lines, so a hook
    // is never asked about another method's command.
    if (t.method == tm_probe && t.probe.trace_group(t, call)) return;
    // From here on the methods have their table in this class. These branches return whatever
    // their root function did, so unlike the hooks above they have no way to decline a call: a
    // command that the fdx table doesn't know is for fdx_root to report, and the generic table is
    // not tried after it.
    if (t.method == tm_fdx) {
        // Comes before the dispatch because the view commands in the table, List or Find for
        // example, are the same functions for each method and learn what to work on from the
        // trace-source cells. After the dispatch it would be too late for the command being run.
        trace_method_select_sources(t);
        // The last argument says how the command was typed: false here, for a call that came in
        // under TRACE, and true in fdx_group, for one typed as FDX. The table is the same both
        // times.
        fdx_root(t, call, fdx, false);
        // Ends the command. Without it the call would go on to trace_group_root and be run a
        // second time from another table.
        return;
    }
    // Built like the FDX branch, with the same three steps in the same order: select the sources,
    // run the unit's root with its table, return. A new method with a table here needs such a
    // branch; left out, its Trace commands would go to trace_group_root, which is given just the
    // onchip and generic tables.
    if (t.method == tm_logger) {
        trace_method_select_sources(t);
        // Uses the same logger table as the typed LOGGER group, so Trace.SIZE and LOGGER.SIZE both
        // end in logger_size_command. False again marks the call as typed under TRACE.
        logger_root(t, call, logger, false);
        return;
    }
    // LA is the last method with a branch to itself. The order of the branches from FDX on is
    // free, since the method has one value and can match just one of them.
    if (t.method == tm_la) {
        trace_method_select_sources(t);
        // The la table holds both the unit's own commands and the views, so nothing has to be
        // merged with the generic table for Trace commands to find LIST or Chart.
        la_root(t, call, la, false);
        return;
    }
    // Two methods share this branch because they need the same source selection before their root
    // functions run. The outer test lets in nothing but these two, which is what allows the plain
    // else below to stand for ART.
    if (t.method == tm_snooper || t.method == tm_art) {
        trace_method_select_sources(t);
        // Tells the two apart once more. If a third method were added to the outer test without a
        // case here, it would be run with the ART table. The comparison comes after the source
        // selection, so it goes by the method as it stands then.
        if (t.method == tm_snooper)
            snoop_root(t, call, snoop, false);
        else
            art_root(t, call, art, false);
        // Serves both sides of the choice above, so neither of them reaches the fallback.
        return;
    }
    // Reached by ONCHIP, by a method without a unit, and by the analyzer, KORDIAN or PROBE when
    // their hook did not take the call. Both tables are handed over and the choice between them is
    // left to trace_group_root, so this function never tests for tm_onchip. No source selection is
    // made here first, unlike in the branches above.
    trace_group_root(t, call, onchip, generic);
}
// The group handler for a command typed as SNOOPer. The handlers for ART, LOGGER, LA, FDX, PORT,
// DORVAK and ONCHIP follow the same pattern: fetch the store, pass on the call and the unit's
// table, and say true for the typed group. They don't look at the method, so SNOOPer.state reaches
// the SNOOPer even while METHOD names another unit.
template <trace_store_fn store>
void trace_tables<store>::snoop_group(const cmd_call& call) {
    // The true here is the counterpart of the false in trace_root. This path also makes no call to
    // trace_method_select_sources, so whatever has to be selected for a directly typed group is up
    // to snoop_root. The same holds for the other group handlers that end in a root function.
    snoop_root(store(), call, snoop, true);
}
template <trace_store_fn store>
void trace_tables<store>::art_group(const cmd_call& call) {
    // The same art table as in the shared branch of trace_root, where the choice between SNOOPer
    // and ART is made by the method; here the typed name has already made it.
    art_root(store(), call, art, true);
}
template <trace_store_fn store>
void trace_tables<store>::logger_group(const cmd_call& call) {
    // ONCHIP, LOGGER and the others could not share one handler: the record calls it with the call
    // alone, so each unit's root function and table must be fixed in the body.
    logger_root(store(), call, logger, true);
}
template <trace_store_fn store>
void trace_tables<store>::la_group(const cmd_call& call) {
    la_root(store(), call, la, true);
}
template <trace_store_fn store>
void trace_tables<store>::fdx_group(const cmd_call& call) {
    // The table holds two records with the keyword METHOD, the Trace group's and that of the
    // access methods. Which of them a typed FDX.METHOD means is not decided here: the table is
    // passed on whole, and the order of its records has to stay as it is for that reason.
    fdx_root(store(), call, fdx, true);
}
template <trace_store_fn store>
void trace_tables<store>::port_group(const cmd_call& call) {
    // For PORT this is the one call of port_root in the tables, always with true, because
    // trace_root never sends a command to the port table. The flag is kept so that the root
    // functions have the same shape.
    port_root(store(), call, port, true);
}
template <trace_store_fn store>
void trace_tables<store>::dorvak_group(const cmd_call& call) {
    // Like PORT, DORVAK has no branch in trace_root, so its root is called from here alone. The
    // record of this group starts locked; no test for the unit is made here, and a missing one is
    // for dorvak_root to deal with.
    dorvak_root(store(), call, dorvak, true);
}
template <trace_store_fn store>
void trace_tables<store>::onchip_group(const cmd_call& call) {
    // Passes just the onchip table, where trace_root passes onchip and generic to
    // trace_group_root. A command typed as ONCHIP is therefore never looked up in the generic
    // table.
    onchip_root(store(), call, onchip, true);
}

// Runs the Chart record of each method table that has one. The chart table goes along as an
// argument because tchart_group_command is an ordinary function outside this template and can't
// name a table that exists once per store function.
template <trace_store_fn store>
void trace_tables<store>::chart_group(const cmd_call& call) {
    // Unlike the unit roots it takes no flag, and unlike tstat_root no measure: the kind of a
    // chart comes from the tck_ parameter of the record that is run in the end. Chart.Func, for
    // instance, reaches tchart_command with tck_func.
    tchart_group_command(store(), call, chart);
}

// The one handler in groups that has no root function of a unit behind it: it prepares the sources
// and dispatches its table directly. The call is left unnamed because nothing is read from it; the
// dispatcher is given the table and no more.
template <trace_store_fn store>
void trace_tables<store>::eta_group(const cmd_call&) {
    // Has to come first. ETA evaluates the recording of the selected Trace method, so the sources
    // must be those of that method before eta_statistic_group or another command of the table
    // runs. A group typed earlier may have left them at another unit.
    trace_method_select_sources(store());
    // Looks up the rest of the command in eta_table. For ETA.STATistic.Func this leads to the
    // STATISTIC record, from there through eta_statistic_group to the eta_statistic table, and
    // ends in tstat_func_command with parameter 0.
    cmd_record_dispatch(eta_table);
}
// The energy twin of statistic_group. The window commands behind both are the same functions, so
// what makes a function statistic show energy is the measure passed here and not the command that
// opens it.
template <trace_store_fn store>
void trace_tables<store>::eta_statistic_group(const cmd_call& call) {
    // The table must go with the measure: eta_statistic has the symbol record and the seven
    // function records, with the same parameter bits as the time table. TASKTREE, for example, is
    // 0xa in both, tfp_tree 0x8 with tfp_task_level1 0x2. A change of these bits has to be made in
    // both tables.
    tstat_root(store(), call, eta_statistic, tsm_energy);
}

// Serves the STATistic record of each method table and of generic. The method is not passed on, so
// the statistics have to take their recording from the sources that were selected before this
// runs.
template <trace_store_fn store>
void trace_tables<store>::statistic_group(const cmd_call& call) {
    // Gives tsm_time where the ETA group gives tsm_energy. The measure is passed on each call, so
    // a statistic opened under Trace after one under ETA is in time again without any reset
    // between them.
    tstat_root(store(), call, statistic, tsm_time);
}

// Gives the T.METHOD functions of the expression evaluator the plain shape their rows need: a
// result to fill and an argument array. The method is a template argument for the same reason as
// in trace_bound, so each of the nine names has a function of its own. The argument array stays
// unnamed, as these rows declare no arguments.
template <trace_store_fn store, int method>
void fn_method_bound(expr_value* r, void* const*) {
    // T.METHOD.FDX, for instance, calls fn_trace_method_is with tm_fdx; the answer is written
    // through r. The store is asked for at each evaluation, so the result follows a change of
    // method.
    fn_trace_method_is(store(), method, r);
}
// The adapter for functions that need the store and take no arguments. It is not tied to ONCHIP:
// the rows for SNOOPer, FDX, LOGGER, LA, the analyzer, PORT and DORVAK use it too. The function it
// calls fixes what is returned, while the type of the result is stated separately in the row, and
// the two must agree.
template <trace_store_fn store, void (*fn)(trace_store&, expr_value*)>
void fn_onchip_bound(expr_value* r, void* const*) {
    // The arguments are dropped here, so a function that reads any must be bound with
    // fn_analyzer_args_bound; the type of fn makes the compiler refuse a mix-up.
    fn(store(), r);
}

template <trace_store_fn store, void (*fn)(trace_store&, expr_value*, void* const*)>
void fn_analyzer_args_bound(expr_value* r, void* const* args) {
    fn(store(), r, args);
}
// For the four analyzer functions that take a name and differ in what they look for. The kind is
// fixed at compile time: A.COUNTER.EVENT, A.COUNTER.TIME, A.COUNTER.EXTERN and A.FLAG are one
// function called with ack_event, ack_time, ack_extern or ack_flag.
template <trace_store_fn store, int kind>
void fn_analyzer_counter_bound(expr_value* r, void* const* args) {
    // The kind also goes with the result type in the row: ack_time stands in a row of ty_time,
    // ack_flag in one of ty_boolean and the other two in rows of ty_integer. A changed kind needs
    // the matching type beside it.
    fn_analyzer_counter(store(), r, args, kind);
}

// Does for fn_fdx_instring alone what fn_analyzer_args_bound does for a function given as an
// argument.
template <trace_store_fn store>
void fn_fdx_instring_bound(expr_value* r, void* const* args) {
    // The row of FDX.INSTRING declares one argument of type ty_address and a string result; both
    // have to match what fn_fdx_instring reads from args and writes to r.
    fn_fdx_instring(store(), r, args);
}

// The expression functions of the trace methods for one store function, as a link in a chain of
// tables. The second template argument is a function that returns the next table, so whoever sets
// up the evaluator decides what follows without this header knowing it.
template <trace_store_fn store, const expr_function_record* (*rest)()>
struct trace_function_rows {
    // Each row gives a name, a bound function, the result type and the argument types; the number
    // after the result type is 1 where an argument type is listed and 0 where none is. Some names
    // are aliases: A.CONFIG and ANALYZER run the same function, as do TRACK.RECORD and
    // A.TRACK.RECORD. The last row has an empty name and a null function and carries the next
    // table from rest(), so new rows go above it. That call is why the array is const and not
    // constexpr: it may be filled at program start, and other static initialisers shouldn't read
    // it.
    static inline const expr_function_record rows[] = {
        {0, "T.METHOD.ANALYZER", fn_method_bound<store, tm_analyzer>, ty_boolean, 0, 0, {}},
        {0, "T.METHOD.ONCHIP", fn_method_bound<store, tm_onchip>, ty_boolean, 0, 0, {}},
        {0, "T.METHOD.LOGGER", fn_method_bound<store, tm_logger>, ty_boolean, 0, 0, {}},
        {0, "T.METHOD.SNOOPER", fn_method_bound<store, tm_snooper>, ty_boolean, 0, 0, {}},
        {0, "T.METHOD.KORDIAN", fn_method_bound<store, tm_kordian>, ty_boolean, 0, 0, {}},
        {0, "T.METHOD.PROBE", fn_method_bound<store, tm_probe>, ty_boolean, 0, 0, {}},
        {0, "T.METHOD.FDX", fn_method_bound<store, tm_fdx>, ty_boolean, 0, 0, {}},
        {0, "T.METHOD.ART", fn_method_bound<store, tm_art>, ty_boolean, 0, 0, {}},
        {0, "T.METHOD.LA", fn_method_bound<store, tm_la>, ty_boolean, 0, 0, {}},
        {0, "O.RECORDS", fn_onchip_bound<store, fn_onchip_records>, ty_integer, 0, 0, {}},
        {0, "O.STATE", fn_onchip_bound<store, fn_onchip_state>, ty_hex, 0, 0, {}},
        {0, "O.REF", fn_onchip_bound<store, fn_onchip_ref>, ty_integer, 0, 0, {}},
        {0, "SNOOP.RECORDS", fn_onchip_bound<store, fn_snoop_records>, ty_integer, 0, 0, {}},
        {0, "SNOOP.STATE", fn_onchip_bound<store, fn_snoop_state>, ty_hex, 0, 0, {}},
        {0, "SNOOP.REF", fn_onchip_bound<store, fn_snoop_ref>, ty_integer, 0, 0, {}},
        {0, "FDX.INSTRING", fn_fdx_instring_bound<store>, ty_string, 1, 0, {ty_address}, nullptr, 1},
        {0, "FDX.RECORDS", fn_onchip_bound<store, fn_fdx_records>, ty_integer, 0, 0, {}},
        {0, "FDX.STATE", fn_onchip_bound<store, fn_fdx_state>, ty_hex, 0, 0, {}},
        {0, "FDX.REF", fn_onchip_bound<store, fn_fdx_ref>, ty_integer, 0, 0, {}},
        {0, "L.RECORDS", fn_onchip_bound<store, fn_logger_records>, ty_integer, 0, 0, {}},
        {0, "L.STATE", fn_onchip_bound<store, fn_logger_state>, ty_hex, 0, 0, {}},
        {0, "L.REF", fn_onchip_bound<store, fn_logger_ref>, ty_integer, 0, 0, {}},
        {0, "LA.RECORDS", fn_onchip_bound<store, fn_la_records>, ty_integer, 0, 0, {}},
        {0, "LA.STATE", fn_onchip_bound<store, fn_la_state>, ty_hex, 0, 0, {}},
        {0, "LA.REF", fn_onchip_bound<store, fn_la_ref>, ty_integer, 0, 0, {}},
        {0, "A.SIZE", fn_onchip_bound<store, fn_analyzer_size>, ty_integer, 0, 0, {}},
        {0, "A.RECORDS", fn_onchip_bound<store, fn_analyzer_records>, ty_integer, 0, 0, {}},
        {0, "A.STATE", fn_onchip_bound<store, fn_analyzer_state>, ty_hex, 0, 0, {}},
        {0, "A.MODE.FLOW", fn_onchip_bound<store, fn_analyzer_mode_flow>, ty_boolean, 0, 0, {}},
        {0, "A.FLOW.ERRORS", fn_onchip_bound<store, fn_flow_errors>, ty_hex, 0, 0, {}},
        {0, "A.FLOW.FIFOFULL", fn_onchip_bound<store, fn_flow_fifofull>, ty_hex, 0, 0, {}},
        {0, "A.CONFIG", fn_onchip_bound<store, fn_analyzer_present>, ty_boolean, 0, 0, {}},
        {0, "ANALYZER", fn_onchip_bound<store, fn_analyzer_present>, ty_boolean, 0, 0, {}},
        {0, "A.PC", fn_onchip_bound<store, fn_analyzer_pc>, ty_hex, 0, 0, {}},
        {0, "A.REF", fn_onchip_bound<store, fn_analyzer_ref>, ty_integer, 0, 0, {}},
        {0, "TRACK.RECORD", fn_onchip_bound<store, fn_analyzer_track_record>, ty_integer, 0, 0, {}},
        {0, "A.TRACK.RECORD", fn_onchip_bound<store, fn_analyzer_track_record>, ty_integer, 0, 0, {}},
        {0, "A.RECORD.ADDRESS", fn_analyzer_args_bound<store, fn_analyzer_record_address>, ty_address, 1, 0, {ty_integer}},
        {0, "A.RECORD.OFFSET", fn_analyzer_args_bound<store, fn_analyzer_record_offset>, ty_hex, 1, 0, {ty_integer}},
        {0, "A.RECORD.DATA", fn_analyzer_args_bound<store, fn_analyzer_record_data>, ty_hex, 1, 0, {ty_integer}},
        {0, "A.COUNTER.EVENT", fn_analyzer_counter_bound<store, ack_event>, ty_integer, 1, 0, {ty_string}},
        {0, "A.COUNTER.TIME", fn_analyzer_counter_bound<store, ack_time>, ty_time, 1, 0, {ty_string}},
        {0, "A.COUNTER.EXTERN", fn_analyzer_counter_bound<store, ack_extern>, ty_integer, 1, 0, {ty_string}},
        {0, "A.FLAG", fn_analyzer_counter_bound<store, ack_flag>, ty_boolean, 1, 0, {ty_string}},
        {0, "A.CONFIG.STU", fn_onchip_bound<store, fn_analyzer_unit>, ty_boolean, 0, 0, {}},
        {0, "A.CONFIG.TSU", fn_onchip_bound<store, fn_analyzer_unit>, ty_boolean, 0, 0, {}},
        {0, "A.CONFIG.ECC8", fn_onchip_bound<store, fn_analyzer_false>, ty_boolean, 0, 0, {}},
        {0, "A.CONFIG.HAC", fn_onchip_bound<store, fn_analyzer_false>, ty_boolean, 0, 0, {}},
        {0, "A.CONFIG.HA120", fn_onchip_bound<store, fn_analyzer_false>, ty_boolean, 0, 0, {}},
        {0, "A.CONFIG.SA120", fn_onchip_bound<store, fn_analyzer_false>, ty_boolean, 0, 0, {}},
        {0, "A.THRESHOLD", fn_onchip_bound<store, fn_analyzer_threshold>, ty_float, 0, 0, {}},
        {0, "P.RECORDS", fn_onchip_bound<store, fn_port_records>, ty_integer, 0, 0, {}},
        {0, "P.STATE", fn_onchip_bound<store, fn_port_state>, ty_hex, 0, 0, {}},
        {0, "P.REF", fn_onchip_bound<store, fn_port_ref>, ty_integer, 0, 0, {}},
        {0, "P.TRACK.RECORD", fn_onchip_bound<store, fn_port_track_record>, ty_integer, 0, 0, {}},
        {0, "DORVAK", fn_onchip_bound<store, fn_dorvak_present>, ty_boolean, 0, 0, {}},
        {0, "DORVAK.RECORDS", fn_onchip_bound<store, fn_dorvak_records>, ty_integer, 0, 0, {}},
        {0, "DORVAK.STATE", fn_onchip_bound<store, fn_dorvak_state>, ty_hex, 0, 0, {}},
        {0, "DORVAK.REF", fn_onchip_bound<store, fn_dorvak_ref>, ty_integer, 0, 0, {}},
        {0, "DORVAK.TRACK.RECORD", fn_onchip_bound<store, fn_dorvak_track_record>, ty_integer, 0, 0, {}},
        {0, "DORVAK.GET", fn_analyzer_args_bound<store, fn_dorvak_get>, ty_hex, 1, 0, {ty_string}},
        {0, "", nullptr, 0, 0, 0, {}, rest()},
    };
};

}  // namespace ksx
