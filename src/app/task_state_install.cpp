#include "app/task_state_install.h"

#include "app/system_record.h"
#include "app/task_install.h"
#include "osaware/ext_program.h"
#include "traceview/eval/teval_task_states.h"

namespace ksx {

namespace {

// The extension's working image of the task-state analysis.
ext_analysis g_task_state_install_analysis;

int refresh() {
    extension_task_state_init(system_extension(), g_task_state_install_analysis);
    return 0;
}

int decode(trace_source& source, int32_t record, uint32_t* task, int* state) {
    uint32_t magic = 0, value = 0;
    const int consumed =
        extension_task_state_record(system_extension(), g_task_state_install_analysis, record, &source, &magic, &value);
    if (consumed <= 0) return 0;
    *task = magic;
    *state = int(value);
    return consumed;
}

}  // namespace

void task_state_install(system_record&) { teval_task_states_install(teval_task_state_services{refresh, decode}); }

void task_state_install_reset() { g_task_state_install_analysis = ext_analysis{}; }

}  // namespace ksx
