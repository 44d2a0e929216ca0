// The trace methods' FLOWSTART and FLOWPROCESS commands and the A.FLOW.*
// functions: the flow start address given to the decoders, the
// processing pass over the flow source of the current trace method, and
// the flow layer's error and FIFO-full counters.
#pragma once
#include "core/command_table.h"
#include "expr/functions.h"
#include "trace/trace_methods.h"

namespace ksx {

// FLOWSTART [<address>] (parameter 0) and FLOWPROCESS [<address>]
// (parameter 1): the address (none: the program address is not known at
// the first record) is the program address assumed at record 0; FLOWSTART
// then drops the decoded flow, FLOWPROCESS decodes the whole recording.
void flow_start_command(trace_store& t, const cmd_call& call);

// A.FLOW.ERRORS() and A.FLOW.FIFOFULL(): the counters of the flow layer
// behind the analyser's (else the current method's) flow source; 0 when
// no flow source is set up.
void fn_flow_errors(trace_store& t, expr_value* r);
void fn_flow_fifofull(trace_store& t, expr_value* r);

}  // namespace ksx
