// The flow filter of the Nexus port of MPC5xx and MPC8xx cores (trace
// hardware type 256). Raw records hold twelve bytes of port samples: in
// MDO8 mode nine 8-bit samples with their MSEO pairs, in MDO2 mode 2-bit
// samples with one MSEO bit each; byte 11 flags a message start, a trace
// overflow and the stop flag. The decoder follows the program from branch
// message to branch message, keeps a return stack to repair returns that
// report their own address, places data messages on loads and stores and
// matches relocated exceptions against the vector fingerprints.
#pragma once
#include <cstdint>

#include "flow/flow_cache.h"
#include "trace/trace_source.h"

namespace ksx {

struct flow_layer;
struct flow_settings;

inline constexpr int t256_record_bytes = 12;

enum t256_record_flag : uint8_t {
    t256_overflow = 0x02,
    t256_start = 0x08,
    t256_stop = 0x20,  // with the start bit and byte 0 of the next record 0
};

// An assembled message: TCODE and up to three packets with their lengths
// in bits.
struct t256_message {
    int tcode = -1;
    uint64_t packets[3] = {};
    int bits[3] = {};
    int count = 0;
    bool stop = false;
    uint64_t f1() const { return packets[0] >> 6; }
};

int type256_flow_read(trace_source& s, int32_t n, trace_record& out, uint32_t flags);
void type256_flow_begin(flow_layer& f, trace_source& s, flow_decoder_state& st, int32_t record);
int type256_flow_decode(flow_layer& f, trace_source& s, flow_decoder_state& st, int32_t end);
// Every entry of a block cleared (the fill callback of the Nexus filters).
void flow_clear_block(flow_layer& f, trace_source& parent, flow_entry* entries, int32_t first);
flow_filter type256_flow_filter();

// The TCODE of the message starting at the record (numbered in the flow
// source), -1 when the record is missing or starts no message, -2 when no
// complete message can be assembled.
int message_kind_at(flow_layer& f, trace_source& s, int32_t record, t256_message& m);
// A vector slot: 1 inside a VECTORS range (a 0xFFF0xx00 vector is moved
// to its slot in the first range), without ranges 0x0000xx00 / 0xFFF0xx00.
int exception_vector_slot(const flow_settings& cfg, uint32_t* address);
// Instructions walked from the address (mode 0-3, see the .cpp), -1 when the
// code cannot be read or the walk exceeds 1,024 instructions.
int code_path_distance(flow_layer& f, uint32_t address, uint32_t target, int mode,
                       uint32_t access_class = 0x11100000u);
int count_plain_instructions(flow_layer& f, uint32_t address);
int64_t find_next_sync_address(flow_layer& f, trace_source& s, int32_t from, int32_t to);
int64_t estimate_overflow_gap(flow_layer& f, trace_source& s, int32_t from, int32_t to, uint32_t* cycles,
                              bool* indirect);
// A fix-up report line (only with the flow-diagnostics setting).
void flow_fixup_report(flow_layer& f, const char* format, ...);

}  // namespace ksx
