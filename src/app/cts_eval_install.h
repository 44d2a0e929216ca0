// The trace views' evaluation in context-tracking mode (CTS.List,
// CTS.STATistic, CTS.CHART and the /CTS option): the engine's and the
// chart's questions to context tracking answered by the system's CTS state.
#pragma once

namespace ksx {

struct system_record;

void cts_eval_install(system_record& s);

}  // namespace ksx
