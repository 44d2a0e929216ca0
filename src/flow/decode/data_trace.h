// Data-trace instrumentation: target routines named "KSX_DataTrace_" plus a
// suffix and one character move the value to be shown into the link
// register as their first instruction. The 4xx trace reports every value
// moved into the link register, so a data routine followed by an address
// routine becomes one data access attached to a flow entry.
#pragma once
#include <cstdint>

#include "flow/flow_source.h"

namespace ksx {

inline constexpr uint32_t data_trace_access_class = 0x21100000u;

// One instruction of class ccl_data_trace at `address` has moved `new_lr`
// into the link register (old_lr before it): the pending kind (a byte of
// the decoder state) and the entry are updated, and new_lr gets the two
// low bits the routine's name supplies.
void data_trace_step(flow_layer& f, uint32_t address, uint32_t old_lr, uint32_t& new_lr, flow_entry& e,
                     uint8_t& pending_kind);

}  // namespace ksx
