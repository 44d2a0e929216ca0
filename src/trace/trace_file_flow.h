// The flow section of a loaded recording file, read back: every source
// whose LOAD takes a file with a flow section (the analyser's, the
// LOGGER's) decodes each record's flow entry into the record it reads, so
// the record carries the code it executed as it did when it was saved.
//
// A group's entries are read on demand into one of a number of directly
// mapped slots (group g in slot g % slots), unpacked when the file packs
// them; the decoded record points into its slot's bytes (its attached
// code), which stay until that slot takes another group.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "trace/trace_file.h"
#include "trace/trace_source.h"

namespace ksx {

struct trace_flow_slot {
    int32_t group = -1;
    bool loaded = false;
    std::vector<uint8_t> bytes;
    // Offset of each record's entry in bytes (-1: none).
    int32_t entry[trace_file_group_records] = {};
};

// What reading a flow section needs of the program-flow module.
struct trace_flow_services {
    // The decoding of one flow entry into a record (second: the older entry
    // form).
    void* context = nullptr;
    void (*decode)(void* context, const uint8_t* entry, size_t length, trace_record& r, bool second) = nullptr;
    // The packed form of one group's entries back to the entries (false:
    // not unpacked).
    bool (*unpack)(void* context, const uint8_t* packed, size_t length, std::vector<uint8_t>& out,
                   size_t unpacked_length) = nullptr;
};

struct trace_flow_reader {
    trace_flow_services services;
    std::vector<trace_flow_slot> slots;  // empty: no flow section
};

// The decoder and unpacker of the flow layer as the composition root
// installs it (recording_hooks.h), slots untouched.
void trace_flow_reader_use_installed(trace_flow_reader& r);
// Ready for a file with a flow section: `slots` empty slots.
void trace_flow_reader_open(trace_flow_reader& r, size_t slots);
void trace_flow_reader_close(trace_flow_reader& r);
inline bool trace_flow_reader_active(const trace_flow_reader& r) { return !r.slots.empty(); }

// Group g's entries of the content into the slot (an unreadable group
// leaves the slot holding no entries).
void trace_flow_group_load(const trace_flow_reader& r, const std::vector<uint8_t>& content,
                           const trace_file_layout& l, trace_flow_slot& slot, uint32_t g);
// Decodes the flow entry of saved record `index` (0 the first saved one)
// into out: false when the file holds none for it.
bool trace_flow_decode_record(trace_flow_reader& r, const std::vector<uint8_t>& content, const trace_file_layout& l,
                              uint64_t index, trace_record& out);

}  // namespace ksx
