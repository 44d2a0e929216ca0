/*
 * Translates between the evaluation engine and the CTS replay: readiness questions become calls
 * that advance the replay for a limited time, and replayed steps are converted one by one into the
 * engine's step type. Installing hands the engine both functions and adds a readiness check to the
 * chart windows.
 */
#include "app/cts_eval_install.h"

#include "app/cts_install.h"
#include "app/system_record.h"
#include "app/trace_install.h"
#include "cts/cts_views.h"
#include "trace/trace_methods.h"
#include "traceview/chart/tchart_window.h"
#include "traceview/eval/teval_cts.h"

namespace ksx {

namespace {

// One slice of processing per question, as long as a paint may take.
constexpr uint64_t cts_eval_install_slice_ms = 100;

// Context tracking serves the source it replays (the current one) only.
int prepare_position(const trace_source& s, int64_t position, int* progress) {
    // Sources are compared by address; for another one the progress is -1 and the replay is not
    // touched.
    if (&s != trace_cell_source(system_trace(), tc_current)) {
        if (progress) *progress = -1;
        return tca_not_ready;
    }
    switch (cts_source_state(system_cts(), position, cts_eval_install_slice_ms, progress)) {
        case csa_ready: return tca_ready;
        case csa_busy: return tca_busy;
        default: return tca_not_ready;
    }
}

// Carries the engine's callback and its context through the single context pointer the replay
// passes on.
struct step_adapter {
    teval_cts_step_fn fn;
    void* context;
};

// The replay's step kinds named as the engine's step flags.
struct step_kind_row {
    uint32_t kind;
    uint32_t flag;
};
constexpr step_kind_row step_kinds[] = {
    {csb_entry, tcs_entry},
    {csb_return, tcs_exit},
    {csb_jump_entry, tcs_jump},
    {csb_task_switch, tcs_task_switch},
    {csb_no_instruction, tcs_interrupt},
};

int one_step(void* context, const cts_replayed_step& step) {
    const step_adapter& a = *static_cast<const step_adapter*>(context);
    teval_cts_step out;
    out.position = step.position;
    out.time = step.time;
    out.address = trace_address{step.address, step.access_class};
    // A step may match several rows and collects each flag; kinds without a row add none.
    for (const step_kind_row& r : step_kinds)
        if (step.kind & r.kind) out.flags |= r.flag;
    return a.fn(a.context, out);
}

int replay_step(int32_t record, int32_t* next_record, teval_cts_step_fn fn, void* context) {
    // Lives on the stack, so it is valid only while the call below runs.
    step_adapter a{fn, context};
    return cts_for_each_function_entry(system_cts(), record, next_record, one_step, &a);
}

int chart_cts_state(void*, const trace_source& s) {
    int progress = 0;
    return prepare_position(s, teval_cts_any_position, &progress);
}

}  // namespace

void cts_eval_install(system_record&) {
    teval_cts_install(teval_cts_services{prepare_position, replay_step});
    // The current services are fetched and changed in one field, so the chart's other services
    // survive.
    tchart_view_services sv = tchart_window_services();
    sv.cts_state = chart_cts_state;
    tchart_install_window_services(sv);
}

}  // namespace ksx
