// What the debugger device keeps for its hooks and what it asks of the
// units above the debugger core: the state line's address cache, the reset
// work of the symbol database and of the other units that RESet and
// SELFTEST reset, and the version lines the report collects.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/remote.h"
#include "debug/state_line.h"
#include "debug/system_window.h"

namespace ksx {

struct debugger_state;

struct debugger_device_services {
    // RESet: all symbol information deleted.
    void (*delete_symbols)(debugger_state& d);
    // The units above the debugger core in the reset list's order (symbol
    // database, memory views ...), with the list's argument (1 start-up,
    // 0 RESet, 2 SELFTEST).
    void (*reset_units)(debugger_state& d, int argument);
    // A text dropped on the Break.List window is a plain value (a
    // variable) for the HLL evaluator: the window then sets a Var
    // breakpoint on it.
    bool (*text_is_variable)(debugger_state& d, const char* text);
    // A line of the version report the VERSION commands are building.
    void (*version_line)(const char* text);
    // The units that take the debugger's InterCom messages (type 16), by
    // the message's sub-type 1-4: the analyser's cross-tracking, SYnch,
    // the extension simulator and the forwarding back-end.
    intercom_handler intercom_units[4];

    // --- the units the state line, the per-step hook and the help ask ---
    // The trace units' description of the run ("running (" ... ")"):
    // true and the text while one describes it.
    bool (*run_description)(debugger_state& d, std::string* text);
    // The trace units' state, which colours a running target's state text.
    int (*trace_state)(debugger_state& d);
    // The per-step work of the trace units, the simulator models and the
    // APU.
    void (*units_per_step)(debugger_state& d);
    // The fields the processor-unit display or the APU puts in front of
    // the state text.
    void (*state_line_units)(debugger_state& d, state_line_unit_fields* out);
    // The task awareness: the current task's name (true when tasks are
    // known) and the name of the task the views are set to (true when one
    // is selected).
    bool (*current_task_name)(debugger_state& d, std::string* name);
    bool (*selected_task_name)(debugger_state& d, std::string* name);
    // The record the views show instead of the target's state (0: none; a
    // record number above 0; -3 a temporary state; other values a VM, a
    // replayed or a skipped state).
    int32_t (*record_indicator)(debugger_state& d);
    // The help files of the units present besides the target driver's
    // (the logic-analyser probe "sx", the Dravonel probe "dv", the port
    // analyser "orvelport", a configured name, the trace port "tp"): a
    // ';'-separated list, empty when none.
    std::string (*unit_help_files)(debugger_state& d);
    // The eXception unit's indicator: true while its settings are not the
    // one quiet combination (the state line shows "X").
    bool (*exception_indicator)(debugger_state& d);
    // The hardware report's lines of the probes the debugger drives besides
    // the target's (the Dravonel probe's image set), after its own.
    void (*unit_version_lines)(debugger_state& d, std::vector<std::string>* lines);
};

void no_symbols_to_delete(debugger_state& d);
void no_units_to_reset(debugger_state& d, int argument);
bool no_variable_text(debugger_state& d, const char* text);
void no_version_report(const char* text);
bool no_run_description(debugger_state& d, std::string* text);
int no_trace_state(debugger_state& d);
void no_units_per_step(debugger_state& d);
void no_state_line_units(debugger_state& d, state_line_unit_fields* out);
bool no_task_known(debugger_state& d, std::string* name);
int32_t no_record_indicator(debugger_state& d);
std::string no_unit_help_files(debugger_state& d);
bool no_exception_indicator(debugger_state& d);
void no_unit_version_lines(debugger_state& d, std::vector<std::string>* lines);

inline constexpr debugger_device_services default_debugger_device_services{
    no_symbols_to_delete, no_units_to_reset,   no_variable_text,    no_version_report, {},
    no_run_description,   no_trace_state,      no_units_per_step,   no_state_line_units, no_task_known,
    no_task_known,         no_record_indicator, no_unit_help_files, no_exception_indicator,
    no_unit_version_lines};

struct debugger_device_state {
    debugger_device_services services = default_debugger_device_services;
    state_line_cache line;
    // The status fields built on each screen pass (buffers kept between passes).
    state_line_fields fields;
    // The list the Break.List options chose for the window being opened.
    uint32_t break_list_kind = 0;
    // The SYStem window's elements and what it was built with.
    system_window_state system_window;
};

}  // namespace ksx
