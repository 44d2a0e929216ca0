// The ANALYZER command group: the analyser's own records (analyzer/
// analyzer_commands.h), the trace views' sub-commands every trace method
// shares (traceview/trace_tables.h) and the trigger program's records
// (trigger/busana_frontend.h), in one table.
#pragma once
#include "app/cts_trace_views.h"
#include "trace/analyzer/analyzer_commands.h"
#include "trace/analyzer/showfocus_window.h"
#include "traceview/profile/profile_window.h"
#include "traceview/trace_tables.h"
#include "trigger/busana_frontend.h"
#include "trace/trace_tracking.h"

namespace ksx {


// Builds, at compile time, the command tables of the ANALYZER group for one trace store and one
// CTS source, together with the few handlers that need those tables. A typed A or A2 enters
// through groups and reaches group or group2, while the Trace group comes in through trace_hook;
// the three hand the same tables to analyzer_root with different flags. Many rows lead to shared
// trace commands bound to the store, and the trigger program rows go straight to the busana
// handlers. The struct holds no changing data: the state is in the record that store() returns.
template <trace_store_fn store, cts_source cts>
struct analyzer_tables {
    using views = trace_tables<store>;
    // The CTS sub-table: the CTS group over the analyser's own sources.
    using cts_views = cts_view_tables<store, cts, analyzer_select_sources>;
    // Turns a command shared by several trace stores into a plain cmd_handler by naming the
    // trace_bound instance for this store. Store and command are both template arguments, so the
    // rows can be constexpr and need no field for the store.
    template <trace_command command>
    static constexpr cmd_handler bind = &trace_bound<store, command>;

    // Takes its record from store(), where trace_hook is handed one. The handlers are declared
    // above the tables because an in-class initialiser can only name members that are already
    // declared.
    static void group(const cmd_call& call);
    // Runs on the same store and the same tables as group; only one more argument to analyzer_root
    // tells the two apart. A row added to analyzer therefore appears under both A and A2.
    static void group2(const cmd_call& call);
    // The Trace group while the ANALYZER method is selected.
    static bool trace_hook(trace_store& t, const cmd_call& call);
    // Handler of two rows at different depths: MODE in analyzer and HT inside mode.
    static void mode_group(const cmd_call& call);
    // RESet: the analyser's settings and the trigger program.
    static void reset(const cmd_call& call);

    // The rows share one handler and differ only in param, so these numbers are the contract with
    // analyzer_ht_command: the word PRESTORE, for example, arrives there as 2. The table has to
    // stand above mode, whose HT row points to it.
    static constexpr command_record ht[] = {
        cmd_header(),
        cmd_command("OFF", bind<analyzer_ht_command>, "emu:a.m.ht").param(0),
        cmd_command({"T", "TRACE"}, bind<analyzer_ht_command>, "emu:a.m.ht").param(1),
        cmd_command({"P", "PRESTORE"}, bind<analyzer_ht_command>, "emu:a.m.ht").param(2),
        cmd_command({"S", "SELECTIVE"}, bind<analyzer_ht_command>, "emu:a.m.ht").param(3),
        cmd_end(),
    };

    // Several words can stand for one setting: PRESTORE and POSTSTORE both pass asw_prestore,
    // PRETRACE and POSTTRACE both pass asw_posttrace, so param alone does not tell which word was
    // typed. BUS, CLOCK and FLOWT repeat the three trace kinds without a softkey. The short form
    // FT stands in two rows, but both give ank_flowtrace, so it does not matter which of them
    // matches.
    static constexpr command_record mode[] = {
        cmd_header(),
        cmd_command({"F", "FIFO"}, bind<analyzer_mode_command>, "emu:a.m.f").param(anp_fifo),
        cmd_command({"S", "STACK"}, bind<analyzer_mode_command>, "emu:a.m.s").param(anp_stack),
        cmd_command({"L", "LEASH"}, bind<analyzer_mode_command>, "emu:a.m.l").param(anp_leash).starts_inactive(),
        cmd_command({"P", "PRESTORE"}, bind<analyzer_switch_command>, "emu:a.m.p").param(asw_prestore).label("Prestore"),
        cmd_command("SLAVE", bind<analyzer_switch_command>, "emu:a.m.slave").param(asw_slave),
        cmd_command({"PP", "PREPOST"}, bind<analyzer_switch_command>, "emu:a.m.pp").param(asw_prepost),
        cmd_command({"MB", "MASTERBRK"}, bind<analyzer_switch_command>, "emu:a.m.mb").param(asw_master_break).starts_locked(),
        cmd_command({"SB", "SLAVEBRK"}, bind<analyzer_switch_command>, "emu:a.m.sb").param(asw_slave_break).starts_locked(),
        cmd_command({"PS", "POSTSTORE"}, bind<analyzer_switch_command>, "emu:a.m.ps").param(asw_prestore).starts_inactive(),
        cmd_command("PRETRACE", bind<analyzer_switch_command>, "emu:a.m.pt").param(asw_posttrace).no_softkey(),
        cmd_command({"PT", "POSTTRACE"}, bind<analyzer_switch_command>, "emu:a.m.pt").param(asw_posttrace).starts_inactive(),
        cmd_command({"BT", "BUSTRACE"}, bind<analyzer_kind_command>, "emu:a.m.bt").param(ank_bustrace).starts_inactive(),
        cmd_command({"CT", "CLOCKTRACE"}, bind<analyzer_kind_command>, "emu:a.m.ct").param(ank_clocktrace).starts_inactive(),
        cmd_command({"FT", "FLOWTRACE"}, bind<analyzer_kind_command>, "emu:a.m.ft").param(ank_flowtrace).starts_inactive(),
        cmd_command("HT", mode_group, "emu:a.m.ht").with_table(ht),
        cmd_command({"B", "BUS"}, bind<analyzer_kind_command>, "emu:a.m.bt").param(ank_bustrace).no_softkey(),
        cmd_command({"C", "CLOCK"}, bind<analyzer_kind_command>, "emu:a.m.ct").param(ank_clocktrace).no_softkey(),
        cmd_command({"FT", "FLOWT"}, bind<analyzer_kind_command>, "emu:a.m.ft").param(ank_flowtrace).no_softkey(),
        cmd_command("HTDIAG", bind<analyzer_switch_command>, "emu:a.m.htdiag").param(asw_ht_diag).no_softkey(),
        cmd_end(),
    };

    // Rows that share a handler are told apart by param: SAVE passes 0 and EXPORT 1 to
    // analyzer_save_command, and the four AUTO rows each pass their own aau_ value. XTRACK,
    // PROGRAM and REPROGRAM are entered without bind, so the template's store is not passed to
    // them; RESET is a member that asks store() itself. The rows of anaicd_dead_time_rows are
    // included last and must stay ahead of cmd_end, which closes the table.
    static constexpr command_record analyzer[] = {
        cmd_header(),
        cmd_command({"", "STATE"}, bind<analyzer_state_command>, "emu:a.").label("  state  "),
        cmd_command({"L", "LIST"}, bind<trace_list_command>, "emu:a.l").param(tlw_list),
        cmd_command({"T", "TIMING"}, bind<trace_timing_command>, "emu:a.t").label("Timing"),
        cmd_command({"V", "VIEW"}, bind<tview_command>, "emu:a.v").param(tvr_view),
        cmd_command({"G", "GET"}, bind<tview_command>, "emu:a.g").param(tvr_analyzer),
        cmd_command({"STAT", "STATISTIC"}, views::statistic_group, "emu:a.stat").with_table(views::statistic),
        cmd_command({"C", "CHART"}, views::chart_group, "emu:a.c").with_table(views::chart).label("Chart"),
        cmd_command("DRAW", bind<trace_draw_command>, "emu:a.draw"),
        cmd_subtable({"PROTO", "PROTOCOL"}, views::protocol, "emu:a.proto").label("PROTOcol"),
        cmd_command({"PRO", "PROFILE"}, bind<analyzer_profile_command>, "emu:a.pro"),
        cmd_group("CTS", cts_group_tables<cts, cts_views>::root, "emu:a.cts"),
        cmd_subtable({"COV", "COVERAGE"}, views::coverage, "emu:a.cov"),
        cmd_command({"METHOD", "METHOD"}, bind<trace_method_command>, "emu:t.method").label(" METHOD  "),
        cmd_command({"M", "MODE"}, mode_group, "emu:a.m").with_table(mode),
        cmd_command("SIZE", bind<analyzer_size_command>, "emu:a.size"),
        cmd_command("PC", bind<analyzer_pc_command>, "emu:a.pc"),
        cmd_command("ACCESS", bind<analyzer_access_command>, "emu:a.access"),
        cmd_command("CLOCK", bind<analyzer_clock_command>, "emu:a.clock"),
        cmd_command({"TD", "TDELAY"}, bind<analyzer_tdelay_command>, "emu:a.td"),
        cmd_command({"XT", "XTRACK"}, trace_xtrack_command, "emu:a.xt"),
        cmd_command({"P", "PROGRAM"}, busana_program_command, "emu:a.p").label(" Program "),
        cmd_command({"RP", "REPROGRAM"}, busana_reprogram_command, "emu:a.rp").label("ReProgram"),
        cmd_command({"LV", "LEVEL"}, bind<analyzer_level_command>, "emu:a.lv"),
        cmd_command({"DIS", "DISABLE"}, bind<analyzer_disable_command>, "emu:a.dis"),
        cmd_command("OFF", bind<analyzer_off_command>, "emu:a.off"),
        cmd_command({"A", "ARM"}, bind<analyzer_arm_command>, "emu:a.a"),
        cmd_command({"I", "INIT"}, bind<analyzer_init_command>, "emu:a.i"),
        cmd_command("TEST", bind<analyzer_test_command>, "emu:a.test"),
        cmd_command({"AA", "AUTOARM"}, bind<analyzer_auto_command>, "emu:a.aa").param(aau_arm),
        cmd_command({"AI", "AUTOINIT"}, bind<analyzer_auto_command>, "emu:a.ai").param(aau_init),
        cmd_command({"ATEST", "AUTOTEST"}, bind<analyzer_auto_command>, "emu:a.atest").param(aau_test),
        cmd_command({"AS", "AUTOSTART"}, bind<analyzer_auto_command>, "emu:a.as").param(aau_start),
        cmd_command("REF", bind<tsearch_ref_command>, "emu:a.ref"),
        cmd_command({"BM", "BOOKMARK"}, bind<trace_bookmark_command>, "emu:a.bm"),
        cmd_command({"F", "FIND"}, bind<tsearch_find_command>, "emu:a.f"),
        cmd_command({"FA", "FINDALL"}, bind<tsearch_findall_command>, "emu:a.fa"),
        cmd_command({"FC", "FINDCHANGE"}, bind<tsearch_findchange_command>, "emu:a.fc"),
        cmd_command({"CP", "COMPARE"}, bind<tcompare_command>, "emu:a.cp"),
        cmd_command("GOTO", bind<tsearch_goto_command>, "emu:a.goto"),
        cmd_command("FLOWSTART", bind<flow_start_command>, "emu:a.flowstart").param(0),
        cmd_command("FLOWPROCESS", bind<flow_start_command>, "emu:a.flowprocess").param(1),
        cmd_command({"TH", "THRESHOLD"}, bind<analyzer_threshold_command>, "emu:a.th"),
        cmd_command({"TERM", "TERMINATION"}, bind<analyzer_termination_command>, "emu:a.term"),
        cmd_command("LOAD", bind<analyzer_load_command>, "emu:a.load"),
        cmd_command("SAVE", bind<analyzer_save_command>, "emu:a.save").param(0),
        cmd_command("EXPORT", bind<analyzer_save_command>, "emu:a.export").param(1),
        cmd_command({"RES", "RESET"}, reset, "emu:a.res"),
        cmd_command("PLOAD", bind<analyzer_pload_command>, "emu:a.pload").param(0).no_softkey(),
        cmd_command("PLOAD2", bind<analyzer_pload_command>, "emu:a.pload").param(1).no_softkey(),
        cmd_command("UPLOADTEST", bind<analyzer_uploadtest_command>, "emu:a.uploadtest").no_softkey(),
        cmd_command("SOURCE", bind<analyzer_source_command>, "emu:a.source").no_softkey(),
        cmd_command({"TF", "TESTFOCUS"}, bind<analyzer_testfocus_command>, "emu:a.tf"),
        cmd_command({"AF", "AUTOFOCUS"}, bind<analyzer_autofocus_command>, "emu:a.af"),
        cmd_command({"SF", "SHOWFOCUS"}, bind<analyzer_showfocus_command>, "emu:a.sf"),
        cmd_command("SAMPLE", bind<analyzer_sample_command>, "emu:a.sample"),
        cmd_include(anaicd_dead_time_rows),
        cmd_end(),
    };

    // Typed only, as every trace method's group.
    static constexpr command_record groups[] = {
        cmd_command({"A", "ANALYZER"}, group, "emu:a").with_table(analyzer).no_softkey(),
        cmd_command({"A2", "ANALYZER2"}, group2, "emu:a2").with_table(analyzer).no_softkey(),
        cmd_end(),
    };
};

template <trace_store_fn store, cts_source cts>
void analyzer_tables<store, cts>::group(const cmd_call& call) {
    // The flag is true here and false in trace_hook, which is how analyzer_root can tell a command
    // typed under the analyser's own name from one that came through the Trace group. It gets mode
    // and ht as well as analyzer, so it can use the nested tables without searching the rows for
    // them.
    analyzer_root(store(), call, analyzer, mode, ht, true);
}

template <trace_store_fn store, cts_source cts>
void analyzer_tables<store, cts>::group2(const cmd_call& call) {
    // The second true is the whole difference from group, which leaves that argument at its
    // default.
    analyzer_root(store(), call, analyzer, mode, ht, true, true);
}

// The record t must be the one that store() returns. The root works on t, but mode_group and reset
// call store() again, so with a different record MODE and RESet would act on another store than
// the rest of the command.
template <trace_store_fn store, cts_source cts>
bool analyzer_tables<store, cts>::trace_hook(trace_store& t, const cmd_call& call) {
    // Comes before analyzer_root because that call leads to the row's command, which should find
    // the sources of t already selected.
    trace_method_select_sources(t);
    analyzer_root(t, call, analyzer, mode, ht, false);
    // Returned whatever analyzer_root did, so the caller cannot learn from it whether the command
    // succeeded.
    return true;
}

template <trace_store_fn store, cts_source cts>
void analyzer_tables<store, cts>::mode_group(const cmd_call& call) {
    // Neither mode nor ht is named here, so which of the two tables applies has to come from the
    // call.
    onchip_mode_group(store(), call);
}

// Works in two steps, first the settings kept with the store, then the trigger program. The call
// record has no name because nothing in it is used.
template <trace_store_fn store, cts_source cts>
void analyzer_tables<store, cts>::reset(const cmd_call&) {
    // Closes the argument list and leaves if this is only a preview. Both resets stand below this
    // line, so a preview changes no settings.
    if (args_end() == exec_preview) return;
    analyzer_reset_run(store());
    // The debugger is reached through the trace store and dereferenced without a test, so the
    // store must already be attached to one.
    debugger_state& d = *store().debugger;
    // Only one trigger program is set back: the anaicd default if the debugger has that unit,
    // otherwise the busana program.
    if (anaicd_present(d))
        anaicd_load_default(d);
    else
        busana_reset(d);
}

}  // namespace ksx
