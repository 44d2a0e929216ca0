// Questions other subsystems ask of the current trace method's recording
// while the target runs: the performance analysis samples the program
// counter and data values from the end of the trace. Each stops the
// method, reads, and arms it again.
#pragma once
#include <cstdint>

#include "trace/trace_source.h"

namespace ksx {

struct trace_store;

// 1 with the address (and class) of an executed instruction near the end
// of the trace, else 0. The method is re-initialised and armed again when
// an address was found or `keep` is false.
int trace_recent_code_address(trace_store& t, trace_address* out, bool keep);
// 1 with the data value of the last access to `address` within the last
// 1,024 records, else 0. With a size (1 to 8 bytes) the location may lie
// inside a wider access: the value is its bytes of the record's lanes.
int trace_last_data_at(trace_store& t, uint32_t address, uint32_t size, uint64_t* value);
// Frees the evaluation buffer the first question fills.
void trace_block_release();

}  // namespace ksx
