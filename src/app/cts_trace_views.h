// The CTS views: CTS.List, CTS.STATistic and CTS.CHART run the trace
// list, statistic and chart over the source CTS replays, each in its
// context-tracking form (the CTS list kind, the CTS statistic mode, the
// chart's CTS setting). They open only once CTS has processed a trace.
#pragma once
#include "cts/cts_commands.h"
#include "traceview/trace_tables.h"

namespace ksx {

// `select` puts the sources the views read into the trace cells: the
// generic method's for the CTS group, a method's own for its CTS sub-table.
template <trace_store_fn store, cts_source st, void (*select)(trace_store&) = trace_method_select_sources>
struct cts_view_tables {
    template <trace_command command>
    static constexpr cmd_handler bind = &trace_bound<store, command>;

    static constexpr int32_t list_kind = tlw_cts;

    // Before a view parses its arguments: the sources in the trace cells;
    // before it opens: a processed trace.
    static void enter() { select(store()); }
    static void require(const cmd_call& call) {
        if (call.interp.execute_mode != exec_preview) cts_require_processed(st());
    }

    static void list(const cmd_call& call) {
        enter();
        require(call);
        trace_list_command(store(), call);
    }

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
        cmd_end(),
    };
    static void statistic_group(const cmd_call& call) {
        enter();
        require(call);
        tstat_root(store(), call, statistic, tsm_cts);
    }

    static constexpr command_record chart[] = {
        cmd_header(),
        cmd_command({"Y", "SYMBOL"}, bind<tchart_command>, "emu:a.c.y").param(tck_symbol),
        cmd_command({"F", "FUNC"}, bind<tchart_command>, "emu:a.c.f").param(tck_func),
        cmd_command({"TASKF", "TASKFUNC"}, bind<tchart_command>, "emu:a.c.taskf").param(tck_task_func),
        cmd_command({"TASK", "TASK"}, bind<tchart_command>, "emu:a.c.task").param(tck_task),
        cmd_command({"TASKS", "TASKSTATE"}, bind<tchart_command>, "emu:a.c.tasks").param(tck_task_state),
        cmd_command({"TASKSRV", "TASKSRV"}, bind<tchart_command>, "emu:a.c.tasksrv").param(tck_task_srv),
        cmd_end(),
    };
    static void chart_group(const cmd_call& call) {
        enter();
        require(call);
        tchart_opt_cts(tchart_settings());
        cmd_record_dispatch(chart);
    }
};

}  // namespace ksx
