#include "app/task_state_install.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "app/system_record.h"
#include "app/task_install.h"
#include "flow/flow_source.h"
#include "osaware/ext_program.h"
#include "osaware/task_model.h"
#include "osaware/taskdef.h"
#include "traceview/eval/teval_task_states.h"

namespace ksx {

namespace {

// The extension's working image of the task-state analysis.
ext_analysis g_task_state_install_analysis;

// Task states come from the task-definition file's state hook or the ORTI
// file's running-task and STATE locations; else from the extension's
// task-state analysis.
bool states_by_file() {
    const task_state& t = system_tasks();
    return taskdef_has_hook(t, tdh_state) || t.orti.loaded;
}

// The work record of the file's state hook (magic, state) and the source
// of the walk it was started for.
uint32_t g_task_state_install_work[2];

int refresh() {
    if (states_by_file()) {
        g_task_state_install_work[0] = g_task_state_install_work[1] = 0;
        task_state_trace_init(system_tasks(), nullptr);
        return 0;
    }
    extension_task_state_init(system_extension(), g_task_state_install_analysis);
    return 0;
}

int decode(trace_source& source, int32_t record, uint32_t* task, int* state) {
    uint32_t magic = 0, value = 0;
    const int consumed =
        states_by_file()
            ? task_state_of_record(system_tasks(), record, source, g_task_state_install_work, &magic, &value)
            : extension_task_state_record(system_extension(), g_task_state_install_analysis, record, &source, &magic,
                                          &value);
    if (consumed <= 0) return 0;
    *task = magic;
    *state = int(value);
    return consumed;
}

// The switch record of the task model (the extension's statistics
// analysis fills it) and the state of the record walk.
uint32_t g_task_state_install_switch[4];

void switch_prepare() {
    std::fill(std::begin(g_task_state_install_switch), std::end(g_task_state_install_switch), 0u);
    task_stack_range_update(system_tasks());
}

// Task switches come from a configured OS awareness only; records that
// merely carry a cycle kind switch nothing here.
int switch_of(trace_source& source, int32_t record, uint32_t* task) {
    task_state& t = system_tasks();
    if (!task_awareness_active(t) && !t.extension.has_stat(t.extension.context)) return 0;
    return task_of_address(t, record, source, g_task_state_install_switch, task);
}

// Names only while an OS awareness is configured; else the engine's own
// hexadecimal id.
bool task_name(uint32_t task, char* out, int room) {
    task_state& t = system_tasks();
    if (!task_awareness_active(t) && !t.extension.loaded(t.extension.context)) return false;
    std::snprintf(out, size_t(room), "%s", task_name_of_id(t, task).c_str());
    return true;
}

// The message decoders mark the writes of the task word the OS awareness
// names (flow_mark_task_switch).
bool switch_records(const trace_source& source) { return flow_marks_task_switches(source); }

}  // namespace

void task_state_install(system_record&) {
    teval_task_states_install(
        teval_task_state_services{refresh, decode, switch_prepare, switch_of, task_name, switch_records});
}

void task_state_install_reset() {
    g_task_state_install_analysis = ext_analysis{};
    g_task_state_install_work[0] = g_task_state_install_work[1] = 0;
    std::fill(std::begin(g_task_state_install_switch), std::end(g_task_state_install_switch), 0u);
}

}  // namespace ksx
