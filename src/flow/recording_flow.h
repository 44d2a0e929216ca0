// The flow layer's part of the recording files: a record's flow entry is
// its packed form (packed_records.h), a group of entries is packed with
// the stream compression of packed records, and EXPORT expands a flow
// record into its sub-entries to write its data accesses.
#pragma once
#include "trace/recording_hooks.h"

namespace ksx {

struct flow_layer;

// The hooks working on the flow layer f.
recording_flow_hooks recording_flow_over(flow_layer& f);

}  // namespace ksx
