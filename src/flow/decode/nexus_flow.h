// The Nexus message flow filter. The trace hardware samples a Nexus port's
// MDO and MSEO pins into raw records of ten bytes (record samples 0-9);
// the filter reassembles the messages, follows the program through the
// code-line cache from branch, history and sync messages, places data
// messages on the loads and stores that made them, and estimates the gap
// an overflow leaves. Each record's flow entry says which run of
// sequential code ended with that record's message:
//   flow word   flow_word_bit, plus 0x00010000 for an error with ECODE 2
//   count       run bytes
//   decoder_word  gap word (lost clocks in bits 0-13, bit 14 resynchronised
//               by an indirect or history message)
//   size_code   data size in bytes, bit 6 a source-1 access
//   program     run address (for a gap: where flow resumes)
//   data_*      data address, class and value (low word)
//   decoder[0]  data value high word; decoder[1] the run's taken-branch bits
#pragma once
#include <cstdint>

#include "flow/flow_cache.h"
#include "trace/trace_source.h"

namespace ksx {

struct flow_layer;
struct flow_settings;

inline constexpr uint32_t nexus_ecode2_mark = 0x00010000u;
inline constexpr int nexus_record_bytes = 10;

int nexus_flow_read(trace_source& s, int32_t n, trace_record& out, uint32_t flags);
void nexus_flow_begin(flow_layer& f, trace_source& s, flow_decoder_state& st, int32_t record);
int nexus_flow_decode(flow_layer& f, trace_source& s, flow_decoder_state& st, int32_t end);
flow_filter nexus_flow_filter();

bool vector_range_contains(const flow_settings& cfg, uint32_t address);

// An assembled message: TCODE, source field and up to four packets.
struct nexus_message {
    int tcode = -1;
    int source = 0;
    uint64_t packets[4] = {};
    int packet_count = 0;
    int samples = 0;  // up to and including the end sample
    int records = 0;  // records the message occupies (1-3)
};

// The message starting at record n (numbered in the flow source): its
// TCODE, or -1 record missing / not valid / not a message start, -2 no end
// within three records (or too many packets).
int nexus_read_message(flow_layer& f, trace_source& s, int32_t n, nexus_message& m);
// Samples of the message at n, or -1 / -2; kind 2 for a source other than
// 0, 1 for a data message, else 0.
int nexus_message_length(flow_layer& f, trace_source& s, int32_t n, int* kind);
// F-ADDR of the first source-0 sync branch message in [first, end), with
// the summed samples of the messages before it; -1 when there is none.
int64_t nexus_find_sync(flow_layer& f, trace_source& s, int32_t first, int32_t end, uint32_t* clocks,
                        bool* indirect);
// Size | 0x5000000 (write) / 0x1000000 (read) of a source-0 data message,
// nexus_ecode2_mark for an error with ECODE 2, else 0.
uint32_t nexus_data_message_kind(flow_layer& f, trace_source& s, int32_t n);
// Whether the code at the address is VLE code (SYStem.Option DISMODE).
bool vle_code_at(flow_layer& f, uint32_t address, uint32_t access_class);

}  // namespace ksx
