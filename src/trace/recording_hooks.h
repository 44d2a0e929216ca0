// What the recording files need of the layers above the trace layer: the
// program-flow layer builds, packs and decodes the flow entries of a flow
// section and expands flow records into their data accesses for EXPORT;
// the bookmarks and the trace views' search by time turn SAVE's bookmark
// and time-range arguments into records. Installed once by the composition
// root; the defaults stand for a build without those layers.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "trace/trace_source.h"

namespace ksx {

// One data access of an expanded flow record.
struct recording_access {
    uint32_t cycle = 0;  // the sub-entry's cycle flags
    uint32_t address = 0;
    uint32_t size = 0;   // bytes, 1-8
    uint8_t data[8] = {};
    int64_t time = 0;
};

// One sub-entry of an expanded record: a data access, or one of the
// record's other sub-entries (its instructions).
struct recording_sub_entry {
    bool access = false;
    recording_access a;
};

namespace recording_hooks_default {
inline bool flow_entry(void*, const trace_source&, const trace_record&, std::vector<uint8_t>&) { return false; }
inline std::vector<uint8_t> flow_pack(void*, const uint8_t* entries, size_t length) {
    return std::vector<uint8_t>(entries, entries + length);
}
inline bool flow_unpack(void*, const uint8_t*, size_t, std::vector<uint8_t>&, size_t) { return false; }
inline void flow_decode(void*, const uint8_t*, size_t, trace_record&, bool) {}
inline bool expand(void*, const trace_source&, int32_t, const trace_record&, std::vector<recording_sub_entry>&) {
    return false;
}
inline bool bookmark_record(trace_source&, const char*, int32_t*) { return false; }
inline bool record_at_time(trace_source&, int64_t, int32_t*) { return false; }
}  // namespace recording_hooks_default

// The flow layer's part. context is the flow layer the functions work on.
struct recording_flow_hooks {
    void* context = nullptr;
    // The flow layer is there: SAVE writes a flow section for flow sources.
    bool present = false;
    // Appends the record's flow entry (its first 16-bit word its length);
    // false when the build keeps no flow layer (SAVE then writes no flow
    // section).
    bool (*flow_entry)(void* context, const trace_source& s, const trace_record& r, std::vector<uint8_t>& out) =
        recording_hooks_default::flow_entry;
    // The packed form of one group's entries, and back (false: the bytes
    // do not give the group's unpacked length).
    std::vector<uint8_t> (*flow_pack)(void* context, const uint8_t* entries, size_t length) =
        recording_hooks_default::flow_pack;
    bool (*flow_unpack)(void* context, const uint8_t* packed, size_t length, std::vector<uint8_t>& out,
                        size_t unpacked_length) = recording_hooks_default::flow_unpack;
    // Decodes one entry into the record (second: the older entry form).
    void (*flow_decode)(void* context, const uint8_t* entry, size_t length, trace_record& r, bool second) =
        recording_hooks_default::flow_decode;
    // The sub-entries record n expands into, in order; false when it
    // cannot be expanded.
    bool (*expand)(void* context, const trace_source& s, int32_t n, const trace_record& r,
                   std::vector<recording_sub_entry>& out) = recording_hooks_default::expand;
};

// The bookmarks' and the time search's part.
struct recording_range_hooks {
    // The record a bookmark names in the source: false for an unknown name.
    bool (*bookmark_record)(trace_source& s, const char* name, int32_t* record) =
        recording_hooks_default::bookmark_record;
    // The record of the source at a time: false when there is none.
    bool (*record_at_time)(trace_source& s, int64_t time, int32_t* record) = recording_hooks_default::record_at_time;
};

const recording_flow_hooks& recording_flow();
void recording_flow_install(const recording_flow_hooks& h);
const recording_range_hooks& recording_range();
void recording_range_install(const recording_range_hooks& h);
// Back to the defaults (before the composition root installs).
void recording_hooks_reset();

}  // namespace ksx
