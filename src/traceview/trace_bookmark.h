// The BookMark command of every trace method: toggles a bookmark on a record
// (or a time) of the method's current trace source.
#pragma once
#include "trace/trace_methods.h"

namespace ksx {

void trace_bookmark_command(trace_store& t, const cmd_call& call);

}  // namespace ksx
