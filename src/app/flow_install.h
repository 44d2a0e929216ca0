// The flow layer in the system: its services from the debugger and the
// flow descriptors over the trace methods' sources.
#pragma once

namespace ksx {

struct system_record;

void flow_install(system_record& s);
// The layer back to its start, its descriptors over the sources again
// (after the trace store's reset, which lays out the ONCHIP cells).
void flow_reset(system_record& s);
// The trace set-up's part: the trace flow source over the analyser's
// recording, read through the filter the selected CPU and the trace
// hardware's message port call for, with the decoder settings of the
// SYStem options; the analyser's flow cell holds it.
void flow_trace_setup_refresh(system_record& s);

}  // namespace ksx
