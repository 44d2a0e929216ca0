// The command tables of the Trace group and the trace methods.
//
// Every method's table holds its own records (state, mode, arming, files)
// and the common sub-commands of the trace views (List, STATistic, Find
// ...), whose one handler serves every method: the handler works on the
// source that the trace-source cells name. The generic Trace table is the
// table of the methods this build has no unit for, and what help and
// completion offer under Trace.
#pragma once
#include "trace/trace_methods.h"
#include "traceview/search/trace_search.h"

namespace ksx {

template <trace_store_fn store, trace_command command>
void trace_bound(const cmd_call& call) {
    command(store(), call);
}

template <trace_store_fn store>
struct trace_tables {
    template <trace_command command>
    static constexpr cmd_handler bind = &trace_bound<store, command>;

    static void trace_root(const cmd_call& call);
    static void onchip_group(const cmd_call& call);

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

    static constexpr command_record ifsel[] = {
        cmd_header(),
        cmd_command("ECM", bind<onchip_ifsel_command>, "emu:o.m.ifs").param(oci_ecm),
        cmd_command("DRAM", bind<onchip_ifsel_command>, "emu:o.m.ifs").param(oci_dram),
        cmd_command("PCI", bind<onchip_ifsel_command>, "emu:o.m.ifs").param(oci_pci),
        cmd_command("RIO", bind<onchip_ifsel_command>, "emu:o.m.ifs").param(oci_rio),
        cmd_end(),
    };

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
        cmd_command({"DIS", "DISABLE"}, bind<onchip_disable_command>, "emu:o.dis"),
        cmd_command("OFF", bind<onchip_off_command>, "emu:o.off"),
        cmd_command({"A", "ARM"}, bind<onchip_arm_command>, "emu:o.a"),
        cmd_command({"I", "INIT"}, bind<onchip_init_command>, "emu:o.i"),
        cmd_command("TEST", bind<onchip_test_command>, "emu:o.test"),
        cmd_command({"AA", "AUTOARM"}, bind<onchip_flag_command>, "emu:o.aa").param(ocf_auto_arm),
        cmd_command({"AI", "AUTOINIT"}, bind<onchip_flag_command>, "emu:o.ai").param(ocf_auto_init),
        cmd_command({"ATEST", "AUTOTEST"}, bind<onchip_flag_command>, "emu:o.atest").param(ocf_auto_test),
        cmd_command("REF", bind<tsearch_ref_command>, "emu:o.ref"),
        cmd_command("LOAD", bind<onchip_load_command>, "emu:o.load"),
        cmd_command("SAVE", bind<onchip_save_command>, "emu:o.save"),
        cmd_command({"RES", "RESET"}, bind<onchip_reset_command>, "emu:o.res"),
        cmd_command({"F", "FIND"}, bind<tsearch_find_command>, "emu:o.f"),
        cmd_command({"FC", "FINDCHANGE"}, bind<tsearch_findchange_command>, "emu:o.fc"),
        cmd_command({"FA", "FINDALL"}, bind<tsearch_findall_command>, "emu:o.fa"),
        cmd_command({"CP", "COMPARE"}, bind<tcompare_command>, "emu:o.cp"),
        cmd_command("GOTO", bind<tsearch_goto_command>, "emu:o.goto"),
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
        cmd_command("LOAD", bind<trace_method_absent>, "emu:t.load"),
        cmd_command("SAVE", bind<trace_method_absent>, "emu:t.save"),
        cmd_command({"RES", "RESET"}, bind<trace_method_absent>, "emu:t.res"),
        cmd_command({"F", "FIND"}, bind<tsearch_find_command>, "emu:t.f"),
        cmd_command({"FC", "FINDCHANGE"}, bind<tsearch_findchange_command>, "emu:t.fc"),
        cmd_command({"FA", "FINDALL"}, bind<tsearch_findall_command>, "emu:t.fa"),
        cmd_command({"CP", "COMPARE"}, bind<tcompare_command>, "emu:t.cp"),
        cmd_command("GOTO", bind<tsearch_goto_command>, "emu:t.goto"),
        cmd_end(),
    };

    // The groups for the debugger's top table; typed only, so that the top
    // softkey row stays as it is until the trace views join them.
    static constexpr command_record groups[] = {
        cmd_command({"T", "TRACE"}, trace_root, "emu:t").with_table(generic).no_softkey(),
        cmd_command({"O", "ONCHIP"}, onchip_group, "emu:o").with_table(onchip).no_softkey(),
        cmd_end(),
    };
};

template <trace_store_fn store>
void trace_tables<store>::trace_root(const cmd_call& call) {
    trace_group_root(store(), call, onchip, generic);
}
template <trace_store_fn store>
void trace_tables<store>::onchip_group(const cmd_call& call) {
    onchip_root(store(), call, onchip, true);
}

template <trace_store_fn store, int method>
void fn_method_bound(expr_value* r, void* const*) {
    fn_trace_method_is(store(), method, r);
}
template <trace_store_fn store, void (*fn)(trace_store&, expr_value*)>
void fn_onchip_bound(expr_value* r, void* const*) {
    fn(store(), r);
}

template <trace_store_fn store, const expr_function_record* (*rest)()>
struct trace_function_rows {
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
        {0, "", nullptr, 0, 0, 0, {}, rest()},
    };
};

}  // namespace ksx
