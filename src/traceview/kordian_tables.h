// The command table of the KORDIAN group (the Dravonel probe): its own
// records (state, modes, channel groups, trigger, arming, focus, files)
// joined with the trace views' sub-commands that every method shares.
// Reached as "KORDIAN." / "I." and, while KORDIAN is the trace method, as
// the Trace group.
#pragma once
#include "devices/dravonel/kordian_commands.h"
#include "trace/name_tables.h"
#include "traceview/trace_tables.h"
#include "trigger/sxta/sxta_frontend.h"
#include "trace/trace_tracking.h"

namespace ksx {

// Turns a command that needs the method object and the trace store into a plain handler taking
// just the call. Both accessors and the command are template arguments, so nothing is captured and
// the function's address is a constant that the constexpr tables below can hold.
template <trace_store_fn store, kordian_fn km, kordian_command command>
void kordian_bound(const cmd_call& call) {
    // The accessors run when the command is typed, not when the tables are built, so the tables
    // need neither object to exist at start-up.
    command(km(), store(), call);
}

// One instantiation belongs to one pair of store and method accessors and has its own handlers and
// tables with the same keywords. All members are static, so no object is needed, and static
// constexpr members are implicitly inline, which lets several source files include this header.
template <trace_store_fn store, kordian_fn km>
struct kordian_tables {
    // Handler for a command that works on the method object as well as the store. The command must
    // have the kordian_command signature; one that needs the store alone goes through `bind`.
    template <kordian_command command>
    static constexpr cmd_handler k = &kordian_bound<store, km, command>;
    // Handler for a command of the shared trace views. It gets the same `store` as the `k`
    // handlers, so a list or search opened from this group works on the same store as the method
    // commands.
    template <trace_command command>
    static constexpr cmd_handler bind = &trace_bound<store, command>;
    using views = trace_tables<store>;
    using names = name_tables<store>;

    // Passes true as the last argument, where trace_group and trace_hook pass false. All three
    // hand over the same `table`, so a row added there is offered on each of these routes.
    static void group(const cmd_call& call) { kordian_root(km(), store(), call, table, true); }
    static void trace_group(const cmd_call& call) { kordian_root(km(), store(), call, table, false); }
    // The Trace group's hook while KORDIAN is the method.
    static bool trace_hook(trace_store& t, const cmd_call& call) {
        // Uses the store it was handed rather than calling store(), while the method still comes
        // from km(). The hook returns true whatever was typed, so its caller can't learn from the
        // result whether a command matched.
        kordian_root(km(), t, call, table, false);
        return true;
    }
    // Shared handler of the sub-groups mode, abcdef, jklmno, tsync and tselect. It finds its
    // keywords through the record that was called, so a row that names this handler must also set
    // with_table.
    static void sub_group(const cmd_call& call) {
        const command_record* t = call.rec.table();
        // Dispatch has to come first: the optional keyword is parsed from the same table only when
        // no dispatch took place.
        if (cmd_dispatch_group(t)) return;
        cmd_parse_optional_keyword(t);
    }

    // The rows share one handler and differ in their param, which is all that tells it which
    // keyword was typed. A new mode therefore needs its own kmp_ value and a case for it in
    // kordian_mode_command.
    static constexpr command_record mode[] = {
        cmd_header(),
        cmd_command({"F", "FIFO"}, k<kordian_mode_command>, "emu:k.m.f").param(kmp_fifo),
        cmd_command({"S", "STACK"}, k<kordian_mode_command>, "emu:k.m.s").param(kmp_stack),
        cmd_command({"BT", "BUSTRACE"}, k<kordian_mode_command>, "emu:k.m").param(kmp_bustrace),
        cmd_command({"FT", "FLOWTRACE"}, k<kordian_mode_command>, "emu:k.m").param(kmp_flowtrace),
        cmd_end(),
    };
    // Each param made by kordian_group_keyword packs a channel group, the property to set and its
    // new value. STATE, for example, packs kgp_abcdef, kgp_mode and dsm_state, while FALLING packs
    // the same group with kgp_edge and dedge_falling. One handler can thus serve the mode, clock
    // and edge keywords. SAMPLE has a handler of its own and passes just the group.
    static constexpr command_record abcdef[] = {
        cmd_header(),
        cmd_command("250MHZ", k<kordian_group_keyword_command>, "emu:k.abcdef.250mhz")
            .param(kordian_group_keyword(kgp_abcdef, kgp_mode, dsm_250mhz)),
        cmd_command("500MHZ", k<kordian_group_keyword_command>, "emu:k.abcdef.500mhz")
            .param(kordian_group_keyword(kgp_abcdef, kgp_mode, dsm_500mhz)),
        cmd_command({"F500MHZ", "FIXED500MHZ"}, k<kordian_group_keyword_command>, "emu:k.abcdef.fixed500mhz")
            .param(kordian_group_keyword(kgp_abcdef, kgp_mode, dsm_fixed500mhz)),
        cmd_command({"S", "STATE"}, k<kordian_group_keyword_command>, "emu:k.abcdef.state")
            .param(kordian_group_keyword(kgp_abcdef, kgp_mode, dsm_state)),
        cmd_command({"SPLL", "STATEPLL"}, k<kordian_group_keyword_command>, "emu:k.abcdef.statepll")
            .param(kordian_group_keyword(kgp_abcdef, kgp_mode, dsm_statepll)),
        cmd_command({"SPLLB", "STATEPLLBOTH"}, k<kordian_group_keyword_command>, "emu:k.abcdef.statepllboth")
            .param(kordian_group_keyword(kgp_abcdef, kgp_mode, dsm_statepllboth)),
        cmd_command("CLKA", k<kordian_group_keyword_command>, "emu:k.abcdef.clka")
            .param(kordian_group_keyword(kgp_abcdef, kgp_clock, 0)),
        cmd_command("CLKB", k<kordian_group_keyword_command>, "emu:k.abcdef.clkb")
            .param(kordian_group_keyword(kgp_abcdef, kgp_clock, 1)),
        cmd_command({"F", "FALLING"}, k<kordian_group_keyword_command>, "emu:k.abcdef.falling")
            .param(kordian_group_keyword(kgp_abcdef, kgp_edge, dedge_falling)),
        cmd_command({"R", "RISING"}, k<kordian_group_keyword_command>, "emu:k.abcdef.rising")
            .param(kordian_group_keyword(kgp_abcdef, kgp_edge, dedge_rising)),
        cmd_command("DDR", k<kordian_group_keyword_command>, "emu:k.abcdef.ddr")
            .param(kordian_group_keyword(kgp_abcdef, kgp_edge, dedge_ddr)),
        cmd_command("SAMPLE", k<kordian_sample_command>, "emu:k.abcdef.sample").param(kgp_abcdef),
        cmd_end(),
    };
    // A smaller set than abcdef: 500MHZ, FIXED500MHZ, STATEPLLBOTH and DDR have no row here. The
    // clock values count within the group, so 0 is CLKJ here but CLKA in abcdef, and the handler
    // needs the packed group to tell them apart. A row copied from the other table must have its
    // group changed in the param too, or it would set the wrong channels.
    static constexpr command_record jklmno[] = {
        cmd_header(),
        cmd_command("250MHZ", k<kordian_group_keyword_command>, "emu:k.jklmno.250mhz")
            .param(kordian_group_keyword(kgp_jklmno, kgp_mode, dsm_250mhz)),
        cmd_command({"S", "STATE"}, k<kordian_group_keyword_command>, "emu:k.jklmno.state")
            .param(kordian_group_keyword(kgp_jklmno, kgp_mode, dsm_state)),
        cmd_command({"SPLL", "STATEPLL"}, k<kordian_group_keyword_command>, "emu:k.jklmno.statepll")
            .param(kordian_group_keyword(kgp_jklmno, kgp_mode, dsm_statepll)),
        cmd_command("CLKJ", k<kordian_group_keyword_command>, "emu:k.jklmno.clkj")
            .param(kordian_group_keyword(kgp_jklmno, kgp_clock, 0)),
        cmd_command("CLKK", k<kordian_group_keyword_command>, "emu:k.jklmno.clkk")
            .param(kordian_group_keyword(kgp_jklmno, kgp_clock, 1)),
        cmd_command({"F", "FALLING"}, k<kordian_group_keyword_command>, "emu:k.jklmno.falling")
            .param(kordian_group_keyword(kgp_jklmno, kgp_edge, dedge_falling)),
        cmd_command({"R", "RISING"}, k<kordian_group_keyword_command>, "emu:k.jklmno.rising")
            .param(kordian_group_keyword(kgp_jklmno, kgp_edge, dedge_rising)),
        cmd_command("SAMPLE", k<kordian_sample_command>, "emu:k.jklmno.sample").param(kgp_jklmno),
        cmd_end(),
    };
    // The param is a bare number here, 0 for SELECT and 1 for SIMPLE, so the values must stay in
    // step with kordian_tsync_command.
    static constexpr command_record tsync[] = {
        cmd_header(),
        cmd_command({"SEL", "SELECT"}, k<kordian_tsync_command>, "emu:k.tsync.sel").param(0),
        cmd_command("SIMPLE", k<kordian_tsync_command>, "emu:k.tsync.simple").param(1),
        cmd_end(),
    };
    // Keywords mean something else here than in the main table. TSYNC is a value to select, not
    // the sub-group of that name, and P passes ktp_program to the select handler instead of
    // running kordian_program_command.
    static constexpr command_record tselect[] = {
        cmd_header(),
        cmd_command("TSYNC", k<kordian_tselect_command>, "emu:k.ts").param(ktp_tsync),
        cmd_command({"BA", "BUSA"}, k<kordian_tselect_command>, "emu:k.ts").param(ktp_busa),
        cmd_command({"P", "PROGRAM"}, k<kordian_tselect_command>, "emu:k.ts").param(ktp_program),
        cmd_end(),
    };

    // Rows that share a handler are told apart by param alone: TDELAY passes 0 and TPREDELAY 1,
    // SAVE 0 and EXPORT 1, TESTFOCUS 0 and TESTFOCUSRAW 1. Changing such a number silently turns
    // one command into the other. Rows made with `k` reach the method, those with `bind` and the
    // `views` tables reach the shared trace views through the same store, and XTRACK names its
    // handler directly, so it gets neither from this template. The two includes before cmd_end add
    // the rows of other tables.
    static constexpr command_record table[] = {
        cmd_header(),
        cmd_command({"", "STATE"}, k<kordian_state_command>, "emu:k.").label("  state  ").no_softkey(),
        cmd_command({"TV", "TVIEW"}, k<kordian_tview_command>, "emu:k.").param(1).no_softkey(),
        cmd_command({"METHOD", "METHOD"}, bind<trace_method_command>, "emu:t.method").label(" METHOD  "),
        cmd_command({"M", "MODE"}, sub_group, "emu:k.m").with_table(mode),
        cmd_command({"ABCDEF", "ABCDEF"}, sub_group, "emu:k.abcdef").with_table(abcdef),
        cmd_command({"JKLMNO", "JKLMNO"}, sub_group, "emu:k.jklmno").with_table(jklmno),
        cmd_command("SIZE", k<kordian_size_command>, "emu:k.size"),
        cmd_command("TSYNC", sub_group, "emu:k.tsync").with_table(tsync),
        cmd_command({"TS", "TSELECT"}, sub_group, "emu:k.ts").with_table(tselect),
        cmd_command({"TW", "TWIDTH"}, k<kordian_twidth_command>, "emu:k.tw"),
        cmd_command({"TC", "TCOUNT"}, k<kordian_tcount_command>, "emu:k.tc"),
        cmd_command({"TD", "TDELAY"}, k<kordian_delay_command>, "emu:k.td").param(0),
        cmd_command({"TPD", "TPREDELAY"}, k<kordian_delay_command>, "emu:k.tpd").param(1),
        cmd_command({"TO", "TOUT"}, k<kordian_tout_command>, "emu:k.to"),
        cmd_command({"CSEL", "CSELECT"}, k<kordian_cselect_command>, "emu:k.csel"),
        cmd_command({"XT", "XTRACK"}, trace_xtrack_command, "emu:k.xt"),
        cmd_command({"P", "PROGRAM"}, k<kordian_program_command>, "emu:k.p").param(kpp_program),
        cmd_command({"RP", "REPROGRAM"}, k<kordian_program_command>, "emu:k.rp").param(kpp_reprogram),
        cmd_command({"DIS", "DISABLE"}, k<kordian_state_change_command>, "emu:k.dis").param(ksp_disable),
        cmd_command("OFF", k<kordian_state_change_command>, "emu:k.off").param(ksp_off),
        cmd_command({"A", "ARM"}, k<kordian_state_change_command>, "emu:k.a").param(ksp_arm),
        cmd_command("TRIGGER", k<kordian_state_change_command>, "emu:k.trigger").param(ksp_trigger),
        cmd_command({"B", "BREAK"}, k<kordian_state_change_command>, "emu:k.b").param(ksp_break),
        cmd_command({"I", "INIT"}, k<kordian_state_change_command>, "emu:k.i").param(ksp_init),
        cmd_command("TEST", k<kordian_state_change_command>, "emu:k.test").param(ksp_test),
        cmd_command({"AA", "AUTOARM"}, k<kordian_flag_command>, "emu:k.aa").param(kfp_auto_arm),
        cmd_command({"AI", "AUTOINIT"}, k<kordian_flag_command>, "emu:k.ai").param(kfp_auto_init),
        cmd_command({"ATEST", "AUTOTEST"}, k<kordian_flag_command>, "emu:k.atest").param(kfp_auto_test),
        cmd_command({"TF", "TESTFOCUS"}, k<kordian_testfocus_command>, "emu:k.tf").param(0),
        cmd_command("TESTFOCUSRAW", k<kordian_testfocus_command>, "emu:k.tf").param(1).no_softkey(),
        cmd_command({"AF", "AUTOFOCUS"}, k<kordian_autofocus_command>, "emu:k.af"),
        cmd_command({"SF", "SHOWFOCUS"}, k<kordian_showfocus_command>, "emu:k.sf"),
        cmd_command("LOAD", k<kordian_load_command>, "emu:k.load"),
        cmd_command("SELFTEST", k<kordian_state_change_command>, "emu:k.selftest").param(ksp_selftest),
        cmd_command({"RES", "RESET"}, k<kordian_state_change_command>, "emu:k.res").param(ksp_reset),
        cmd_command("LOADAPEX", k<kordian_load_image_command>).param(dik_apex).no_softkey(),
        cmd_command("LOADACEX", k<kordian_load_image_command>).param(dik_acex).no_softkey(),
        cmd_command("SAVE", k<kordian_save_command>, "emu:k.save").param(0),
        cmd_command("EXPORT", k<kordian_save_command>, "emu:k.export").param(1),
        cmd_command("REF", bind<tsearch_ref_command>, "emu:k.ref"),
        cmd_command({"L", "LIST"}, bind<trace_list_command>, "emu:k.l").param(tlw_list),
        cmd_command({"BM", "BOOKMARK"}, bind<trace_bookmark_command>, "emu:k.bm"),
        cmd_command({"STAT", "STATISTIC"}, views::statistic_group, "emu:k.stat").with_table(views::statistic),
        cmd_command({"F", "FIND"}, bind<tsearch_find_command>, "emu:k.f"),
        cmd_command({"FC", "FINDCHANGE"}, bind<tsearch_findchange_command>, "emu:k.fc"),
        cmd_command({"FA", "FINDALL"}, bind<tsearch_findall_command>, "emu:k.fa"),
        cmd_command({"CP", "COMPARE"}, bind<tcompare_command>, "emu:k.cp"),
        cmd_command("GOTO", bind<tsearch_goto_command>, "emu:k.goto"),
        cmd_command({"V", "VIEW"}, bind<tview_command>, "emu:k.v").param(tvr_view),
        cmd_command({"G", "GET"}, bind<tview_command>, "emu:k.g").param(tvr_dravonel),
        cmd_command({"T", "TIMING"}, bind<trace_timing_command>, "emu:k.t").label("Timing"),
        cmd_command({"C", "CHART"}, views::chart_group, "emu:k.c").with_table(views::chart).label("Chart"),
        cmd_command("DRAW", bind<trace_draw_command>, "emu:k.draw"),
        cmd_subtable({"PROTO", "PROTOCOL"}, views::protocol_k, "emu:k.proto").label("PROTOcol"),
        cmd_subtable({"COV", "COVERAGE"}, views::coverage, "emu:k.cov"),
        cmd_include(names::kordian),
        cmd_include(sxta_service_commands),
        cmd_end(),
    };

    // For the debugger's top table; typed only.
    static constexpr command_record groups[] = {
        cmd_command({"I", "KORDIAN"}, group, "emu:k").with_table(table).no_softkey(),
        cmd_end(),
    };
};

}  // namespace ksx

namespace ksx {

// Adapts a function of the method and a result to the callback form the function table expects.
// The argument array is left unnamed and dropped, so use this only for rows that declare no
// arguments.
template <kordian_fn km, void (*fn)(kordian_method&, expr_value*)>
void fn_kordian_bound(expr_value* r, void* const*) {
    fn(km(), r);
}
// Separate from fn_kordian_bound because I.GET needs its argument: its row declares one string,
// and the array is passed on unchanged.
template <kordian_fn km>
void fn_kordian_get_bound(expr_value* r, void* const* args) {
    fn_kordian_get(km(), r, args);
}

// KORDIAN() and the I.* functions, then `rest`.
template <kordian_fn km, const expr_function_record* (*rest)()>
struct kordian_function_rows {
    // The last row has no handler and carries rest(), which chains the next table to this one, so
    // new functions go above it. rest() is called while the array is initialised, and statics of
    // templates have no fixed order among each other. It may return another table's address but
    // must not read contents that are themselves set up at start-up.
    static inline const expr_function_record rows[] = {
        {0, "KORDIAN", fn_kordian_bound<km, fn_kordian_present>, ty_boolean, 0, 0, {}},
        {0, "I.RECORDS", fn_kordian_bound<km, fn_kordian_records>, ty_integer, 0, 0, {}},
        {0, "I.REF", fn_kordian_bound<km, fn_kordian_ref>, ty_integer, 0, 0, {}},
        {0, "I.STATE", fn_kordian_bound<km, fn_kordian_state>, ty_hex, 0, 0, {}},
        {0, "I.GET", fn_kordian_get_bound<km>, ty_hex, 1, 1, {ty_string}},
        {0, "I.TRACK.RECORD", fn_kordian_bound<km, fn_kordian_track_record>, ty_integer, 0, 0, {}},
        {0, "", nullptr, 0, 0, 0, {}, rest()},
    };
};

}  // namespace ksx
