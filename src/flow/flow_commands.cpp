// FLOWSTART, FLOWPROCESS and the A.FLOW.* counters.
#include "flow/flow_commands.h"

#include "cli/args.h"
#include "cli/interp.h"
#include "debug/debugger_state.h"
#include "debug/register_file.h"
#include "expr/arg_values.h"
#include "expr/evaluator.h"
#include "flow/default_flow.h"
#include "flow/flow_source.h"

namespace ksx {

namespace {

// The flow source a cell holds, or null when it holds none.
trace_source* flow_source_in(trace_source* s) { return s && flow_is_flow_source(*s) ? s : nullptr; }

// The flow layer whose counters the functions read.
const flow_layer* counters_layer(const trace_store& t) {
    trace_source* s = flow_source_in(t.analyzer.cells[tc_flow]);
    if (!s) s = flow_source_in(trace_cell_source(t, tc_flow));
    return s ? &flow_layer_of(*s) : nullptr;
}

}  // namespace

void flow_start_command(trace_store& t, const cmd_call& call) {
    const int process = int(call.rec.value);
    const uint32_t type = args_value_checked(uint32_t(av_address) | uint32_t(tm_empty));
    const address_value a = par_result().value.adr;
    if (args_end() == exec_preview) return;
    trace_source* s = flow_source_in(trace_cell_source(t, tc_flow));
    // A method without a flow source has nothing to decode.
    if (!s) return;
    // The state first: a recording new to the flow source resets its store
    // (and with it the start address), which must not undo the one given.
    trace_source_check_state(*s);
    flow_layer& f = flow_layer_of(*s);
    if (type & tm_address) {
        const uint32_t fallback = t.debugger ? t.debugger->registers.words[regw::program_class] : trace_class_program;
        f.flow_start = {a.offset, a.mode ? a.mode : fallback};
    } else {
        f.flow_start = {0xFFFFFFFFu, t.debugger ? t.debugger->registers.words[regw::program_class] : 0};
    }
    flow_process_pass(s, process);
}

void fn_flow_errors(trace_store& t, expr_value* r) {
    const flow_layer* f = counters_layer(t);
    r->i = f ? int64_t(f->error_count) : 0;
}

void fn_flow_fifofull(trace_store& t, expr_value* r) {
    const flow_layer* f = counters_layer(t);
    r->i = f ? int64_t(f->fifofull_count) : 0;
}

}  // namespace ksx
