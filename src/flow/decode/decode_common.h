// Pieces every block decoder uses: the entry of any record (assigning its
// block a slot when needed), a parent record read, and the rule that tells
// an unreadable code line that must stop decoding from one that is only a
// flow error.
#pragma once
#include <cstdint>

#include "flow/flow_source.h"

namespace ksx {

// The entry of record `record` of the flow source.
inline flow_entry& flow_entry_at(flow_layer& f, trace_source& s, int32_t record) {
    return flow_cache_get_block(f, s, record)[record % flow_block_records];
}

// Reads record `record` (numbered in the flow source) of the parent.
inline int flow_read_parent(trace_source& s, int32_t record, trace_record& out, uint32_t flags) {
    out = trace_record{};
    if (!s.parent) return trr_no_access;
    return trace_source_read(*s.parent, trace_source_first(s) + record, out, flags);
}

// After a failed code lookup: true when decoding must stop (-1). The
// emulator errors of a target that cannot be read now (reset, timeout,
// dual-port locked, no memory mapped, memory not valid) while it runs or
// the system is down, unless the trace reads code with run-time access.
inline bool flow_code_fatal(const flow_layer& f) {
    const uint32_t e = f.pool.last_error;
    const bool now_unreadable = e == 4 || e == 6 || e == 13 || e == 22 || e == 37;
    const uint32_t core = f.services.core(f.services.context);
    return now_unreadable && (core & (fcb_target_running | fcb_system_down)) && !(core & fcb_runtime_access);
}

// Whether code of this access class is compressed (SYStem.Option CCOMP).
inline bool flow_class_compressed(uint32_t access_class) { return (access_class & 0x3FFF0000u) == 0x11070000u; }

// A vector slot: inside a VECTORS range, or without ranges an address whose
// bits 8-12 cleared give 0 or 0xFFF00000.
inline bool flow_is_exception_vector(const flow_settings& st, uint32_t a) {
    if (!st.vectors.empty()) return flow_in_ranges(st.vectors, a);
    const uint32_t base = a & ~0x1F00u;
    return base == 0 || base == 0xFFF00000u;
}

// The block decoders.
int queue_status_decode(flow_layer& f, trace_source& s, flow_decoder_state& st, int32_t end);
int address_sample_decode(flow_layer& f, trace_source& s, flow_decoder_state& st, int32_t end);
int ppc403_flow_decode(flow_layer& f, trace_source& s, flow_decoder_state& st, int32_t end);
int ppc405_flow_decode(flow_layer& f, trace_source& s, flow_decoder_state& st, int32_t end);
int ppc440_flow_decode(flow_layer& f, trace_source& s, flow_decoder_state& st, int32_t end);

}  // namespace ksx
