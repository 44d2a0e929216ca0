// The service audit. A call that goes up across folders goes through a
// service record whose default is a set of named functions that do nothing;
// a member left at that default makes a feature do nothing without a word.
// So this test starts the whole program as kestrel-headless does (module
// reset, the headless side, program_main with the shipped configuration)
// and, once start-up is over and the program first waits for input, compares
// every installed service record with its default, member by member. The
// members still at their default must be the ones listed below, each with
// its reason; any other fails the test, and so does a listed member that is
// installed now (take it off the list).
//
// The member names come from tools/service_members.py, which the build runs
// over the headers (service_members.h): a member added to a record is
// audited without a change here. A record the headers gain must get its
// place in `instances` (or in `not_installed`, with a reason), else the test
// fails naming it.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <streambuf>
#include <string>
#include <type_traits>
#include <vector>

#include "app/cts_install.h"
#include "cts/cts_capture.h"
#include "cts/cts_hll.h"
#include "app/marks_install.h"
#include "app/ose_sockets.h"
#include "app/perf_install.h"
#include "app/program_entry.h"
#include "app/system_modules.h"
#include "app/system_record.h"
#include "cpuviews/per_window.h"
#include "data/data_load.h"
#include "debug/module_bus.h"
#include "debug/remote_debug.h"
#include "flash/player_commands.h"
#include "hostcmd/file_view.h"
#include "platform/posix_signals.h"
#include "link/probe_device_link.h"
#include "service_members.h"
#include "sim/sim_core.h"
#include "sxprobe/views/sx_protocol.h"
#include "traceview/list/tlist_cts.h"
#include "trigger/anaicd/anaicd_frontend.h"
#include "traceview/protocol/tproto.h"
#include "traceview/statistic/tstat_window.h"
#include "ui/headless/headless_side.h"

namespace ksx::service_audit {
namespace {

// --- the walk over a record's members ------------------------------------------

template <class M>
constexpr bool is_function_pointer = std::is_pointer_v<M> && std::is_function_v<std::remove_pointer_t<M>>;

// The type behind a pointer, without its const, so that a pointer to a const record leads to the
// same record_members entry as the record itself. It is also valid for a type that is no pointer,
// and compare needs that: in its `if constexpr` both sides of the && are instantiated even when
// the first one is false.
template <class M>
using pointee = std::remove_cv_t<std::remove_pointer_t<M>>;

// True when a record has a function among its members (or its nested
// records'); a struct that only carries data is no service record.
template <class T>
bool has_functions() {
    // The lambda is called once per member and returns nothing, so the answer collects in this
    // variable. Only the types of the members are looked at; no object of T is needed, which is
    // why each_record can ask this for a record the program never made.
    bool any = false;
    record_members<T>::each([&](const char*, auto member) {
        using M = std::remove_cvref_t<decltype(std::declval<const T&>().*member)>;
        // Plain function pointers count, and so do those inside records nested by value. A pointer
        // to another record is not followed here, although compare follows it: the record pointed
        // to is judged by itself when each_record comes to its type.
        if constexpr (is_function_pointer<M>)
            any = true;
        else if constexpr (record_members<M>::is_record)
            any = any || has_functions<M>();
    });
    return any;
}

// What the audits of the instances find together. One object is filled while the program waits for
// its input and is judged by the test after program_main has returned. As sets, both members give
// sorted failure texts, and a record type kept in several places counts once.
struct audit_result {
    // The same form of key that meant_default builds, so the two can be compared as strings. A
    // nested record adds a part, as in "tlist.chart.reconstruct", where "tlist" is the instance
    // and "chart" a member of it. An instance that is itself a null pointer stands here under its
    // bare instance name.
    std::set<std::string> at_default;    // "instance.member"
    std::set<std::string> records_seen;  // record type names
};

// Names every function member of `live` that equals the default's, walking
// into nested records and into records a member points to.
template <class T>
void compare(const std::string& where, const T& live, const T& def, audit_result& r) {
    // Noted before a member is looked at, so the record counts as found in the program even when
    // nothing in it is at its default. Nested records pass here through the recursion and
    // therefore need no row of their own in instances().
    r.records_seen.insert(record_members<T>::name);
    // The callback gets a pointer to member, which is applied to both objects, so the same field
    // of the live record and of the default are set side by side. `live` is const, so the type of
    // live.*member is a const reference; both qualifiers are stripped because the tests below go
    // by the plain type.
    record_members<T>::each([&](const char* name, auto member) {
        using M = std::remove_cvref_t<decltype(live.*member)>;
        // The prefix grows with each level: in the instance "debugger.run" the member mmu_space_of
        // becomes "debugger.run.mmu_space_of". This text has to match the entry in
        // meant_default_groups exactly, so renaming a member or an instance means changing its
        // entry there too.
        const std::string path = where + "." + name;
        if constexpr (is_function_pointer<M>) {
            // Compares addresses, not behaviour. A member that is null on both sides is at its
            // default, and so is one to which start-up assigned the default function again.
            // Members that are neither functions nor records fall through all the branches and are
            // left out of the audit.
            if (live.*member == def.*member) r.at_default.insert(path);
        } else if constexpr (record_members<M>::is_record) {
            // A record held by value is walked in place, with the path so far as its prefix. Its
            // functions are reported one by one, so part of a nested record can be installed while
            // the rest stays at the default.
            compare(path, live.*member, def.*member, r);
        } else if constexpr (std::is_pointer_v<M> && record_members<pointee<M>>::is_record) {
            // The type is noted even when a pointer is null, so a missing record is reported as a
            // member at its default and not also as a record without a place. With both pointers
            // set, the records behind them are compared; with the live one null, the pointer's own
            // path is reported. A live pointer over a null default counts as installed, since
            // there is nothing to compare its members with. No visited list is kept, so pointers
            // among the records must not form a cycle.
            r.records_seen.insert(record_members<pointee<M>>::name);
            if (live.*member && def.*member)
                compare(path, *(live.*member), *(def.*member), r);
            else if (!(live.*member))
                r.at_default.insert(path);
        }
    });
}

// --- where the running program keeps its records -------------------------------

// One installed record, compared with its default when the audit runs.
struct instance {
    // Called for each instance after the modules' reset and before program_main. It does something
    // only for instances made by before_start(), which must take their copy at that moment; the
    // other two kinds leave it empty.
    std::function<void()> before_start;
    // Called once, from inside the program's first read of its input, while the program is still
    // running. Results are added to the shared audit_result; nothing is checked here.
    std::function<void(audit_result&)> audit;
};

// Lets the table hold both kinds of places: those where the program keeps the record itself and
// those where it keeps a pointer to the installed one, such as lists.disasm.symbols, whose default
// is the address of the default record. The choice is made at compile time from the type the
// getter returns.
template <class T>
void compare_instance(const std::string& name, const T& live, const T& def, audit_result& r) {
    if constexpr (std::is_pointer_v<T>) {
        // A pointer to the installed record.
        r.records_seen.insert(record_members<pointee<T>>::name);
        // The same rules as for a pointer member in compare. Without a live record the instance
        // name itself is the key, so to list "lists.disasm.symbols" as meant it would be written
        // with the instance "lists.disasm" and the member "symbols".
        if (live && def)
            compare(name, *live, *def, r);
        else if (!live)
            r.at_default.insert(name);
    } else {
        compare(name, live, def, r);
    }
}

// A record the program keeps, beside its default (the named default
// record, or the record's own member initialisers for `{}`).
template <class Get>
instance live(const std::string& name, Get get, const std::remove_cvref_t<decltype(std::declval<Get>()())>& def) {
    using T = std::remove_cvref_t<decltype(get())>;
    // Copies the default, because a `{}` or `probe_memory_hooks{}` in the table is a temporary
    // that is gone long before the audit runs. The type of `def` comes from what `get` returns and
    // is not deduced from the argument, which is what lets a row pass a bare `{}`. The copy is
    // shared, so copying the instance into the vector does not copy the record again.
    auto d = std::make_shared<T>(def);
    // `get` is called only inside the audit, so the live side is read at the program's first wait
    // and not when the table is built. The default was fixed earlier, at the time the row was
    // made.
    return {[] {}, [d, get, name](audit_result& r) { compare_instance(name, get(), *d, r); }};
}

// A record whose default its module keeps to itself: its value before
// start-up (after the modules' reset, before anything is installed).
template <class Get>
instance before_start(const std::string& name, Get get) {
    using T = std::remove_cvref_t<decltype(get())>;
    // Empty until the first function of the instance fills it. It is shared because two lambdas
    // need the same object: one writes it before start-up and the other reads it during the audit,
    // and a capture by value would give each its own copy. The optional means that T needs no
    // default constructor.
    auto d = std::make_shared<std::optional<T>>();
    // The first lambda copies the record's value, so installing into the original later does not
    // change what is compared. The second reads the copy without testing for it: before_start has
    // to have run for this instance before its audit does. For a pointer, only the pointer would
    // be copied and not the record behind it.
    return {[d, get] { d->emplace(get()); }, [d, get, name](audit_result& r) { compare_instance(name, get(), **d, r); }};
}

// A record the composition root hands over when a job, a connection or a
// parse starts, rather than keeping it: what it hands over, beside the
// default.
template <class Get, class T>
instance handed(const std::string& name, Get get, const T& def) {
    // Calls the getter at audit time and keeps its result just for the comparison. Unlike live(),
    // this captures the default by reference, so `def` must outlive the table: pass a named
    // default record, not a temporary. T is deduced from `def` here, so a bare `{}` does not
    // compile; the explicit T(...) turns the getter's result into that type.
    return {[] {}, [get, name, &def](audit_result& r) { compare_instance(name, T(get()), def, r); }};
}

// Wraps the expression in a lambda so that it is evaluated when the audit calls it; written as a
// plain argument it would be read before start-up. The lambda returns a reference, so `expr` has
// to name a stored object and not make a temporary. Braces do not protect commas from the
// preprocessor: a default written with a comma inside `{ }` would split into two macro arguments.
#define KSX_LIVE(name, expr, def) live(name, []() -> const auto& { return expr; }, def)
// For a default that cannot be named here. The same lambda is called twice, once before start-up
// and once in the audit, and the two results are compared; the rule about naming a stored object
// holds here as well.
#define KSX_BEFORE_START(name, expr) before_start(name, []() -> const auto& { return expr; })

// Builds the table of places to look. The test calls it after the modules' reset, because the
// defaults are evaluated while the rows are made, some of them by calls such as
// sim_no_model_services(sim_selected_core()). The name in a row is free, but it is the first half
// of the keys in meant_default_groups. A record reached from another row as a nested or pointed-to
// member is audited there; a second row for it would report its members again under another name.
std::vector<instance> instances() {
    return {
        // The runtime's records (core/services.h), one per concern.
        KSX_LIVE("services.command", services().command, service_defaults().command),
        KSX_LIVE("services.window_event", services().window_event, service_defaults().window_event),
        KSX_LIVE("services.script", services().script, service_defaults().script),
        KSX_LIVE("services.session", services().session, service_defaults().session),
        KSX_LIVE("services.help", services().help, service_defaults().help),
        KSX_LIVE("services.print", services().print, service_defaults().print),
        KSX_LIVE("services.window_input", services().window_input, service_defaults().window_input),
        KSX_LIVE("services.screen", services().screen, service_defaults().screen),
        KSX_LIVE("services.file", services().file, service_defaults().file),
        KSX_LIVE("services.intercom", services().intercom, service_defaults().intercom),
        KSX_LIVE("services.peer", services().peer, service_defaults().peer),
        KSX_LIVE("services.debugger", services().debugger, service_defaults().debugger),
        KSX_LIVE("services.status", services().status, service_defaults().status),
        KSX_LIVE("services.system", services().system, service_defaults().system),
        KSX_BEFORE_START("host", host()),
        KSX_BEFORE_START("log_queries", log_queries()),
        KSX_LIVE("drivers.sampler", drivers().sampler.services, link_stats_services_none),
        // The screen side.
        KSX_LIVE("headless.host", headless().side.host, screen_host_none),
        KSX_LIVE("headless.pump", headless().side.pump, gui_pump_none),
        KSX_LIVE("graphic_print", graphic_print(), {}),
        KSX_BEFORE_START("print_spool", print_spool()),
        KSX_BEFORE_START("help_lookup", help_lookup().hooks),
        // Host commands.
        KSX_LIVE("bus", bus().hooks, bus_default_hooks),
        KSX_LIVE("module_bus.probe_memory", module_bus().probe_memory, probe_memory_hooks{}),
        KSX_LIVE("diag.firmware", diag_hooks().firmware, probe_firmware_default_hooks),
        KSX_LIVE("term", term().services, term_default_services),
        KSX_LIVE("remote_debug", remote_debug_hooks(), remote_debug_services{}),
        // The debugger.
        KSX_LIVE("debugger.core", system_state().debugger.services, default_debugger_core_services),
        KSX_LIVE("debugger.arguments", system_state().debugger.arguments, default_argument_services),
        KSX_LIVE("debugger.tronchip", system_state().debugger.tronchip_services, default_onchip_trigger_services),
        KSX_LIVE("debugger.steps", system_state().debugger.steps, default_step_services),
        KSX_LIVE("debugger.menus", system_state().debugger.menus, default_address_menu_services),
        KSX_LIVE("debugger.run", system_state().debugger.run, default_run_services),
        KSX_LIVE("debugger.memory", system_state().debugger.memory.services, default_memory_neighbours),
        KSX_LIVE("debugger.addresses", system_state().debugger.addresses.symbols, no_address_symbols),
        KSX_LIVE("debugger.core_backend", system_state().debugger.core_backend.services, default_core_backend_services),
        KSX_LIVE("debugger.breakpoints", system_state().debugger.bp.services, default_breakpoint_services),
        KSX_LIVE("debugger.break_tasks", system_state().debugger.breaks.tasks, default_break_task_services),
        KSX_LIVE("debugger.device", system_state().debugger.device.services, default_debugger_device_services),
        KSX_LIVE("system_options", system_option_hooks_installed(), default_system_option_hooks),
        KSX_LIVE("onchip_comparators", onchip_comparators().services, default_onchip_comparator_services),
        KSX_LIVE("vco_trbus", vco_trbus().services, default_vco_trbus_services),
        KSX_LIVE("gdb.lines", system_state().gdb.lines, no_host_lines),
        KSX_LIVE("monitor.lines", system_state().monitor.lines, no_host_lines),
        KSX_LIVE("link_library.host", system_state().link_library.host, library_services_none),
        KSX_LIVE("gdi.host", system_state().gdi.host, library_services_none),
        KSX_LIVE("probe.sockets", probe_device().eth.io, probe_socket_services_default),
        KSX_LIVE("probe.pipes", probe_device().usb.pipes, probe_pipe_services_default),
        KSX_LIVE("probe.mutexes", probe_device().usb.mutexes, probe_mutex_services_default),
        KSX_LIVE("ose.client", system_state().ose.client, osedb_client_none),
        handed("ose.sockets", posix_ose_sockets, no_ose_sockets),
        // The simulator and the simulated target.
        KSX_LIVE("sim.debugger", sim_selected_core().services.debugger, sim_default_debugger_services()),
        KSX_LIVE("sim.models", sim_selected_core().services.models, sim_no_model_services(sim_selected_core())),
        KSX_LIVE("sim.flow", sim_selected_core().services.hooks, sim_default_flow_hooks()),
        KSX_LIVE("sim.code_memory", sim_selected_core().code.memory, sim_no_code_memory),
        KSX_LIVE("simulator.libraries", system_state().simulator.libraries, library_services_none),
        KSX_LIVE("simulator.neighbours", system_state().simulator.neighbours, simul_no_neighbours()),
        KSX_LIVE("simulator.shared", system_state().simulator.shared.host, shared_services_none),
        // Symbols, source-language expressions, loaders, memory and lists.
        KSX_LIVE("symbols", system_state().symbols.services, symdb_default_services),
        KSX_LIVE("hll", system_state().hll.services, hll_default_services),
        handed("load", [] { return data_load_services; }, default_load_services),
        KSX_LIVE("load.hiper", system_state().load.hiper.driver, no_hiper_driver),
        KSX_LIVE("data.variables", system_state().data.variables, dump_default_variable_services),
        KSX_LIVE("data.apu", system_state().data.apu, dump_default_apu_services),
        KSX_LIVE("data.references", system_state().data.references, view_default_reference_services),
        KSX_LIVE("data.view_variables", system_state().data.view_variables, view_default_variable_services),
        KSX_LIVE("data.access", system_state().data.access.routine, default_seq_routine_services),
        KSX_LIVE("data.usr", system_state().data.usr.services, default_usr_routine_services),
        KSX_LIVE("data.runtime", system_state().data.runtime.services, default_runtime_clock_services),
        KSX_LIVE("data.bench", system_state().data.bench.services, default_bench_routine_services),
        KSX_LIVE("lists.apu", system_state().lists.apu, {}),
        KSX_LIVE("lists.java", system_state().lists.java, {}),
        KSX_LIVE("lists.marks", system_state().lists.marks, {}),
        KSX_LIVE("lists.disasm.symbols", system_state().lists.disasm.symbols, &dis_symbol_services_default),
        KSX_LIVE("lists.disasm.target", system_state().lists.disasm.target, &dis_target_services_default),
        KSX_LIVE("mmu.os", mmu_views().os, mmu_default_os_services),
        KSX_LIVE("mmu.table", mmu_views().table.services, mmu_default_table_services),
        handed("per.parse", per_system_parse_services, per_default_parse_services),
        // Flash and the JTAG player.
        KSX_LIVE("flash.libraries", system_state().flash.libraries, library_services_none),
        KSX_LIVE("file_view.hooks", file_view_hooks(), file_view_services{}),
        KSX_LIVE("player.hooks", player_global().hooks, jtag_no_port),
        KSX_LIVE("player.services", player_global().services, player_default_services),
        // Trace methods and their views.
        KSX_LIVE("trace.kordian", system_state().trace.kordian, {}),
        KSX_LIVE("trace.probe", system_state().trace.probe, {}),
        KSX_LIVE("trace.onchip", system_state().trace.onchip.target, onchip_no_target()),
        KSX_LIVE("trace.snoop", system_state().trace.snoop.target, snoop_no_target()),
        KSX_LIVE("trace.art", system_state().trace.art.target, art_no_target()),
        KSX_LIVE("trace.fdx", system_state().trace.fdx.target, fdx_no_target()),
        KSX_LIVE("trace.logger", system_state().trace.logger.target, {}),
        KSX_LIVE("trace.analyzer", system_state().trace.analyzer.target, {}),
        KSX_LIVE("trigger.onchip_downloads", anaicd_downloads(), anaicd_download_none),
        KSX_LIVE("trace.analyzer_file", system_state().trace.analyzer.file.flow.services, {}),
        KSX_LIVE("trace.logger_file", system_state().trace.logger.file.flow.services, {}),
        KSX_LIVE("trace.port", system_state().trace.port.services, {}),
        KSX_LIVE("trace.dorvak", system_state().trace.dorvak.services, {}),
        KSX_LIVE("trace.discfg", system_state().trace.discfg.services, {}),
        KSX_LIVE("trace.names", system_state().trace.names.services, {}),
        KSX_LIVE("trace_tracking", trace_tracking().hooks, {}),
        KSX_LIVE("recording.flow", recording_flow(), {}),
        KSX_LIVE("recording.range", recording_range(), {}),
        KSX_LIVE("kordian.bus", system_state().kordian.probe.bus, {}),
        KSX_LIVE("flow", system_state().flow.services, flow_no_services()),
        KSX_LIVE("marks.trace", system_marks().trace, {}),
        KSX_LIVE("marks.bookmarks", system_marks().bookmarks.services, {}),
        KSX_LIVE("tlist", tlist_current_services(), tlist_services_default()),
        KSX_BEFORE_START("tchart", tchart_window_services()),
        KSX_LIVE("teval.cts", teval_cts(), teval_cts_default_services),
        KSX_LIVE("teval.debugger", teval_debugger(), teval_debugger_default_services),
        KSX_LIVE("teval.task_states", teval_task_states(), teval_task_state_default_services),
        KSX_LIVE("tsearch.list", tsearch_list(), tsearch_list_default()),
        KSX_LIVE("profile", profile_sources(), {}),
        KSX_LIVE("coverage", coverage_views(), {}),
        KSX_LIVE("tstat_window", tstat_window_views(), {}),
        KSX_LIVE("tproto.libraries", tproto_libraries(), library_services_none),
        KSX_LIVE("sx_protocol.libraries", sx_protocol_libraries(), library_services_none),
        KSX_LIVE("sornix", sornix_services(), {}),
        KSX_LIVE("sx_tview", sx_tview_neighbours(), {}),
        KSX_LIVE("perf", system_perf().services, {}),
        // Context tracking.
        KSX_LIVE("cts", system_cts().services, cts_default_services()),
        KSX_LIVE("cts.hll", system_cts().hll, cts_hll_default_services()),
        KSX_LIVE("cts.capture", system_cts().capture, cts_capture_default_services()),
        KSX_LIVE("tlist.cts", tlist_cts(), tlist_cts_default_services),
        KSX_LIVE("cts.cache_views", cts_cache_views(), {}),
        // OS awareness.
        KSX_LIVE("tasks.platform", system_state().tasks.platform, task_platform_none),
        KSX_LIVE("tasks.extension", system_state().tasks.extension, task_extension_none),
        KSX_LIVE("extension.platform", system_state().extension.platform, ext_platform_none),
        KSX_LIVE("extension.interp", system_state().extension.interp.services, ext_interp_services_none),
        KSX_LIVE("java", system_state().java.services, {}),
    };
}

// --- what is meant to stay at the default --------------------------------------

// Records the running program keeps no instance of: they are made per call
// from what is installed above.
const std::map<std::string, std::string> not_installed = {
    {"gap_services", "made per gap search from the CTS state and the recorded flow's walker (cts_gap_replay)"},
    {"column_eval_hooks", "made per trace list window from the list's nesting evaluation (tlist_eval_hooks)"},
    {"ccomp_services", "no view makes a compressed-code model yet: issue 100"},
};

// Members at their default after start-up, each with its reason.
struct left_at_default {
    // One text for all members of the group; meant_default copies it to each key. Members that
    // stay at the default for different reasons belong in different groups, even when they are in
    // the same instance.
    const char* reason;
    // Read by splitting at ';' and then at white space, so extra blanks do no harm. The colon must
    // touch the instance name: written apart, it would be taken for a member. Where a list runs
    // over several string literals, the ';' or a blank has to stand inside the quotes, since
    // adjacent literals are joined without anything between them.
    const char* members;  // "instance: member member; instance: member"
};
// The state described is that of the program's first wait for input. Members that are set only for
// a while, such as those of a replay, or by devices that start later, are therefore listed too. An
// instance may appear in many groups, as debugger.run does, but each member may stand in one group
// only. The instance part may also be a longer path: "tlist.chart" is the member chart of the
// instance "tlist".
const left_at_default meant_default_groups[] = {
    {"the default is the debugger core's own implementation (host clock, sleep, probe-link poll, user break, system down)",
     "debugger.core: ticks_ms sleep_ms link_poll user_break system_down_on_error enter_standby"},
    {"the default is the core's own implementation (busy wait, sleep, link poll, messages, user break)",
     "player.services: busy_wait_us sleep_ms poll_link show_warning show_notice show_fatal user_break"},
    {"the default is the working answer: the host clock and the core's fatal report",
     "extension.interp: report ticks;  "
     "data.runtime: host_us;  "
     "trace.dorvak: ticks_ms;  "
     "profile: now_us;  "
     "trace.discfg: now_ms"},
    {"the headless side draws no widgets: its screen model takes the packets; the desktop side installs these (issue 91 completes it)",
     "headless.host: beep busy_changed clipboard command_line_changed dialog_requested fonts frame frame_place full_screen help_viewer label_width log menu_changed message_line_changed message_shown run_pending_request screen_changed softkeys_changed status_changed system_colour window_changed window_created window_destroyed window_layout window_part_changed"},
    {"the headless pump reads its input in wait_one and take_one; it keeps no window-system timers, posted quits or drivers of its own",
     "headless.pump: close_drivers deliver exit post_quit sleep_until_message timer_start timer_stop;  "
     "host: kill_timers run_pending_request"},
    {"installed by CTS while a replay runs (cts_install_context); outside a replay the simulator has no replay client",
     "sim.flow: report_mismatch mark_stack_released mark_stack_allocated reset_context_state reset_memory_marks set_flow_target step_instruction mmu_architecture cache_invalidate_all cache_lock_flash_clear cache_way_lock cache_line_lock cache_line_invalidate cache_line_flush cache_setway_invalidate cache_setway_flush tlb_write_entry branch_buffers_invalidate"},
    {"set while the simulated analyser watches the bus (trace_install), null otherwise",
     "simulator.neighbours: bus_cycle"},
    {"the default is the working answer: the trace modules of the first option table here (the simulated analyser's "
     "COMP0/COMP1) code Data/Fetch in bit 6; no module this system drives reports the bit-12 coding",
     "onchip_comparators: extended_cycle_coding"},
    {"a name behind QXI= selects the interface library of a parallel-port or PC-card host adapter: there is no such adapter or library on this platform, so the default gives the section the empty driver; the probe is reached through the section's NET and USB lines",
     "services.debugger: qxi_select"},
    {"without a current task the space number would come from register word 62 through MMU tables of the host VM; "
     "the VM keeps no MMU tables, word 62 holds ICCR (no MMU state) on the cores that have it, and the "
     "TRANSlation table and the simulator's TLB map addresses, not a register word, to spaces: the space stays unset",
     "debugger.run: mmu_space_of"},
    {"every CPU of this system has a 32-bit effective address space, and no memory map narrows it: the default's top address 0xFFFFFFFF is the range of every sample source",
     "perf: max_target_address"},
    {"no trace unit here describes a run in words: a running target's state text is the plain one, coloured by the trace state",
     "debugger.device: run_description"},
    {"installed by the logic-analyser probe device's start-up hook when a probe is there (the simulated probe unless "
     "KSX_SX_PROBE is 0: SORNIX() answers TRUE and Go arms the analyser, tests/e2e/sornix_hooks); the devices start "
     "after the program first reads its input, where this audit looks",
     "sornix: first second"},
    {"the default is the working answer: no setting the debugger core transfers carries the logger's FlowTrace (the "
     "flow source over the logger's records serves it, logger_flow_attach)",
     "trace.logger: flow_flag"},
    {"the status reply's trace-hardware word (content item 0x1) comes from a probe's trace module, port analyser or "
     "DORVAK unit: no back-end of this build has a unit that sends it (ksx-probe-emu's second trace channel reports "
     "its recorder in the status byte, which the analyser takes); the simulated PORT and DORVAK units report their "
     "states themselves",
     "debugger.run: trace_word"},
    {"the state line shows a record indicator, but no unit of this build is specified to set one",
     "debugger.device: record_indicator"},
    {"no CPU family of this system is known as one with a short prefetch queue: every CPU takes the default "
     "prefetch depth of 40 fetch bytes and the read-ahead budget of 30",
     "tlist.chart: short_prefetch_cpu"},
    {"the simulated analysers have no deep-prefetch trace mode: no mode flag of their trace hardware asks for 100 "
     "fetch bytes of context or the 64-byte data window",
     "tlist.chart: deep_prefetch_mode"},
    {"no recording here has ambiguous fetch/read cycles: the simulated analysers record every bus cycle as a read, "
     "a write or a fetch, and no processor setting takes ambiguous cycles as fetches",
     "tlist.chart: ambiguous_as_fetch"},
    {"the default is the evaluation buffer's own program-flow reconstruction, which every walk of recorded cycles runs",
     "tlist.chart: reconstruct"},
    {"the list and the chart walks show their flow errors as text through flow_error; only the focus test's count of "
     "a bus recording's flow errors, which installs its own copy of these services, asks for their places",
     "tlist.chart: flow_error_at"},
    {"the PORT analyser's, the Dravonel probe's and the logic-analyser probe's configurations hold their channels by key "
     "and number and take the names only when they show or store them: a channel-name change leaves nothing to rebuild",
     "trace.names: rebuild_configurations"},
    {"cross-tracked instances each record their own simulated target on their own time reference, and no setting "
     "here declares a time base shared between instances: exchanged times always go relative to the analyser's "
     "reference time",
     "trace_tracking: common_time_base"},
    {"the chart module's own defaults are what the program needs: ZERO's zero point read through the status services, and the moved cursor published as the trace layer's tracking time and window (TRACK.TIME())",
     "tchart: publish_track system_zero_time"},
    {"the default is the working answer: every trace source here carries each record's status in the record itself, "
     "which the flow decoders read through the parent source in one block group; no trace unit here keeps raw "
     "status samples or bus-cycle records beside its records",
     "flow: sample_layout hw_sample block_group_count bus_record"},
    {"a full reset of the simulator allocates its port history from these sizes, which at their default leave it "
     "empty and not recording; the PORT trace sets the history up itself when it arms (sim_port_recording_set), "
     "and its size and state are not handed to these members: whether a full reset during a PORT recording loses "
     "it is not checked yet",
     "simulator.neighbours: port_trace_mode port_trace_recording port_trace_records"},
    {"the simulator and the serial monitor serve the debug data channel only to the methods that name it (the DCC "
     "methods, debug_channel_present); no probe here offers a terminal data channel of its own, so TERM's default "
     "method stays SINGLEE",
     "term: data_channel_offered"},
    {"a stop that a C-method terminal served is resumed by the stop evaluation itself (the terminals are asked with "
     "the restart flag clear), so TERM never restarts the target",
     "term: restart"},
    {"every CPU of this system addresses its program memory in bytes: a C method's stop address needs no conversion",
     "term: word_addressed"},
    {"the terminals' poll hook serves every open terminal at each idle pass, a serial monitor's channel included, "
     "and the state poll goes on asking the monitor for the run state: nothing is left to serve before it",
     "debugger.run: terminal_serve"},
    {"the print formatters encode a printed window's graphic cells themselves, from the window's graphic data "
     "(print_stream's graphic runs, in the printer's or PostScript's form): the windows' print run encoders and "
     "these hooks are not on the print path",
     "graphic_print: close_repeat_run encode_bitmap encode_small packet_flush"},
    {"nothing in the core depends on an editor window's visible size: the screen side owns the editor's text and "
     "lays out its softkey line itself",
     "services.window_input: input_line_size"},
    {"the dispatcher runs the tool bar's recent-command keys (items 0x4180-0x41FF) itself through the session "
     "services (run_recent): nothing asks this member",
     "services.help: menu_key_item"},
    {"the address menu's defaults are what every core here needs: its commands run in the window's device, "
     "the program pointer of every register model is \"PC\", and the indirect views' access width is the 4 the "
     "debugger sets at its start (no command changes it)",
     "debugger.menus: default_width execute program_pointer"},
    {"no CPU of this system has a per-core pre-analysis of the code a step walks (the CPU selection installs none)",
     "debugger.steps: pre_analysis"},
    {"the default sets the temporary breakpoint through the breakpoint side itself",
     "debugger.steps: temporary_add"},
    {"an HLL call of a target function runs and waits in its own loop (its return trap a temporary breakpoint, a "
     "user break stopping it and putting the registers back); a stop elsewhere ends the call as failed, so neither "
     "the stop evaluation nor a break has a running call to hand over to",
     "debugger.run: hll_call_running hll_take_break"},
    {"the go block's decoded byte goes only to the controller probes of the cores with probe words, and what that "
     "byte means to a probe is not defined: the emulated probe steps without it",
     "debugger.run: instruction_decode"},
    {"a go steps over the breakpoint at the PC it starts from, read at the go: a written PC needs no notice",
     "debugger.run: bp_pc_changed"},
    {"the stop handling reads the register file right after (register_file_read), and the status poll that saw "
     "the stop is the query of the run state: a second query would send the same poll again",
     "debugger.run: run_state_query"},
    {"the monitor back-ends here (QSL and serial monitors) are stopped by the break request alone: no emulator "
     "break logic sits beside a monitor probe",
     "debugger.run: monitor_break_logic"},
    {"the disassembler resolves compressed code from the page each address class carries and keeps no page of its "
     "own, so a changed page of the PC needs no notice",
     "debugger.run: disasm_page_changed"},
    {"the MMU and TLB windows draw from images dropped at every stop (registers_stopped), and the cache windows "
     "from images dropped before every go (cache_access_restore): a go leaves nothing stale to refresh",
     "debugger.run: mmu_views_refresh"},
    {"a go as SYnch master with hardware synchronisation goes only to a controller module, which no back-end of "
     "this build has: no SYnch status reply arrives",
     "debugger.run: synch_status"},
    {"no window keeps a breakpoint hit address of its own: the breakpoint list and the list windows' marks are drawn "
     "from the breakpoint lists at each redraw",
     "debugger.breakpoints: hit_address_clear"},
    {"the memory windows read what they show at each draw and keep no copy of target bytes that a read or a write "
     "elsewhere would make stale",
     "debugger.memory: views_update"},
    {"the source readers keep no file open: every read opens and closes its file, and a reload closes the source "
     "cache file itself",
     "symbols: close_source_files"},
    {"no view asks the symbol layer for the physical form of an address: the list and dump windows take the "
     "MMU's physical address from the MMU layer",
     "symbols: mmu_translate"},
    {"outside protocol-decoder libraries are not loaded: no open issue builds them",
     "tproto.libraries: close open_path open_search symbol;  "
     "sx_protocol.libraries: close open_path open_search symbol"},
    {"the once-a-second idle tick and the start of a long operation are empty hooks of the runtime itself: the busy "
     "state is shown through the screen services, and no subsystem here does timed work on the idle tick",
     "services.system: tick long_operation"},
    {"QUIT and ABORT end the subsystems through the devices (their quit or abort event and their exit hooks) and the "
     "drivers' close, which follow this member: nothing here ends outside a device or a driver",
     "services.system: quit"},
    {"the RCL, ASSIST, REMOTE and InterCom peers open their sockets at their drivers' start, which runs just before "
     "this member: nothing is left to start",
     "services.peer: start"},
};

// The list above as "instance.member" -> reason.
std::map<std::string, std::string> meant_default() {
    // Turns the groups into single keys. "term: restart" gives the key "term.restart", and
    // "data.runtime: host_us;  profile: now_us;" gives "data.runtime.host_us" and
    // "profile.now_us", both with the reason of their group.
    std::map<std::string, std::string> out;
    for (const left_at_default& g : meant_default_groups) {
        std::istringstream groups(g.members);
        // One pass per instance. A piece made of blanks alone, as after a closing ';', yields no
        // instance and no members and so adds nothing.
        for (std::string part; std::getline(groups, part, ';');) {
            std::istringstream words(part);
            std::string instance, member;
            words >> instance;
            // The colon is still part of the word just read; without this the key would be
            // "term:.restart" and match nothing. The test for an empty name comes first because
            // back() on an empty string is undefined.
            if (!instance.empty() && instance.back() == ':') instance.pop_back();
            while (words >> member) {
                // emplace leaves an existing entry alone and returns false in `second`, so for a
                // member listed twice the first reason stays and the next line reports the double
                // entry.
                const bool fresh = out.emplace(instance + "." + member, g.reason).second;
                // EXPECT and not ASSERT: the rest of the list is still read, and a fatal assertion
                // cannot be used in a function that returns a value.
                EXPECT_TRUE(fresh) << instance << "." << member << " is listed twice";
            }
        }
    }
    return out;
}

// --- the run ---------------------------------------------------------------------

// The program's input: the first time the headless side reads it (start-up
// is over, the core waits for a line) the audit runs; then the input ends,
// so the program ends as a batch run does.
class audit_input : public std::streambuf {
  public:
    // Takes the function to run at the first read. No get area is set up here or later, so the
    // buffer never holds a character and a read by the stream has to come to underflow().
    explicit audit_input(std::function<void()> at_first_read) : at_first_read_(std::move(at_first_read)) {}

  protected:
    // The stream calls this when it wants a character and the buffer has none. The first call runs
    // the audit and then reports the end of input; later calls just report the end.
    int_type underflow() override {
        if (at_first_read_) {
            // The function is moved out and the member cleared before the call, so a read made
            // from within the audit, or a later one, finds nothing to run and sees the end of the
            // input. The assignment of nullptr is needed, since a moved-from std::function is not
            // guaranteed to be empty.
            std::function<void()> f = std::move(at_first_read_);
            at_first_read_ = nullptr;
            // Runs on the call stack of the program's own read, so the records are seen as
            // start-up left them, before a command could change them and before the shutdown
            // begins.
            f();
        }
        // No line is ever delivered. The program gets the end of its input as the answer to its
        // first wait, which lets program_main return to the test.
        return traits_type::eof();
    }

  private:
    // Set until the first read and empty from then on; this is also the mark that the audit has
    // been started.
    std::function<void()> at_first_read_;
};

// One name per line, each with a line break in front, so the text can follow directly on a message
// that ends in a colon. The names come out sorted, as the set holds them, and an empty set gives
// an empty string.
std::string listed(const std::set<std::string>& names) {
    std::string out;
    for (const std::string& n : names) out += "\n  " + n;
    return out;
}

// Runs in a fixed order: reset the modules, build the table, take the values from before start-up,
// then let program_main run with an input whose first read does the audit. The results are judged
// only after the program has ended, so a failed check does not disturb the run. All the final
// checks are EXPECTs, so one run shows every list that is out of date.
TEST(ServiceAudit, EveryServiceMemberIsInstalledOrListedWithItsReason) {
    // kestrel-headless's start, with this test's input.
    system_modules_reset();
    const std::vector<instance> all = instances();
    // Must stay between the reset and program_main: earlier, the records could still hold what a
    // former run in this process installed; later, the installed values would be taken for the
    // defaults and each function in these records would count as left alone.
    for (const instance& i : all) i.before_start();
    audit_result result;
    bool audited = false;
    // Captures the table, the result and the flag by reference. That holds because the stream is
    // read only inside program_main below, while these locals are alive.
    audit_input input([&] {
        for (const instance& i : all) i.audit(result);
        // Set last, so it says that the audits were finished and not just begun. The reading
        // functions of an istream catch an exception from their buffer and only mark the stream
        // bad; a throw in an audit would then show as this flag still being false.
        audited = true;
    });
    // The stream uses the buffer without owning it. `input` is declared first and is therefore
    // destroyed after the stream.
    std::istream in(&input);
    headless_side_state& h = headless();
    h.options.keys = true;
    // Has to be set before program_main: the audit hangs on the side reading from this stream and
    // from no other.
    h.input = &in;
    posix_signals_install();
    // The functions that tie the program to the headless side. The hooks are handed over here and
    // not installed by the test, so the run goes through the same installation that the audit is
    // to check.
    const screen_side side{headless_screen_driver, headless_sound_driver, headless_install_hooks};
    // Given only the program name, so no option changes the start-up. A wrong exit code is
    // recorded without ending the test: the audit's findings are still worth reporting, and may
    // explain it.
    EXPECT_EQ(program_main({"kestrel-headless"}, side), 0);
    // This one must stop the test. Without an audit both result sets are empty, so every service
    // record outside not_installed would be reported as having no place and every listed member as
    // installed, which would hide the real cause.
    ASSERT_TRUE(audited) << "the program ended before it read its input";

    // Every service record of the tree has its place here (a struct that
    // only carries data is no service record).
    std::set<std::string> unplaced, placed_twice;
    // Goes the other way round: from the record types found in the headers to what the audit saw.
    // `type` is only a tag that carries the record's type; no record is made.
    each_record([&](auto type) {
        using T = typename decltype(type)::type;
        const std::string name = record_members<T>::name;
        // Leaves the lambda for this type only and goes on with the next one. Records of plain
        // data are passed over, so they need neither a row in the table nor an excuse.
        if (!has_functions<T>()) return;
        // By type name, and seen anywhere: as a row of the table, nested in another record or
        // behind a pointer. One place is enough for the type, so a second instance of a type
        // already seen is not asked for here and has to be added to the table by hand.
        const bool seen = result.records_seen.count(name) != 0;
        const bool excused = not_installed.count(name) != 0;
        if (!seen && !excused) unplaced.insert(name);
        // An excuse for a type that the audit did meet is out of date. Reporting it keeps
        // not_installed from covering up a record that has since found a place in the program.
        if (seen && excused) placed_twice.insert(name);
    });
    EXPECT_TRUE(unplaced.empty()) << "service records the audit does not find in the running program; add "
                                     "where the program keeps them to instances(), or their reason to "
                                     "not_installed:"
                                  << listed(unplaced);
    EXPECT_TRUE(placed_twice.empty()) << "records listed as not installed that the running program keeps:"
                                      << listed(placed_twice);

    // Built after the run, so a member listed twice is reported along with the other findings of
    // the test.
    const std::map<std::string, std::string> listed_default = meant_default();
    std::set<std::string> unexpected, stale;
    // At its default and without a reason. Were the entry "term: restart" missing from the list,
    // "term.restart" would end up here, since the audit finds it at its default.
    for (const std::string& m : result.at_default)
        if (!listed_default.count(m)) unexpected.insert(m);
    // The opposite direction: a reason whose member was not found at its default. That is the case
    // when the member has been installed, but also when the entry is misspelt or its record,
    // member or instance has been renamed, because the key then matches nothing the audit
    // produced.
    for (const auto& [m, reason] : listed_default)
        if (!result.at_default.count(m)) stale.insert(m);
    // The usual failure after a member has been added to a record: its name comes from the
    // generated header, so it turns up here without a change to this test. Installing it makes the
    // name disappear; listing it needs a reason that holds at the program's first wait.
    EXPECT_TRUE(unexpected.empty()) << "service members left at their no-op default after start-up; install "
                                       "them in src/app, or list them in meant_default with the reason:"
                                    << listed(unexpected);
    EXPECT_TRUE(stale.empty()) << "members listed as left at their default that are installed now; take "
                                  "them off meant_default:"
                               << listed(stale);
}

}  // namespace
}  // namespace ksx::service_audit
