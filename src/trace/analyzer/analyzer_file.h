// The analyser's file source: a recording loaded with ANALYZER.LOAD, read
// through the same decoders as the live recording.
//
// The file's content (unwrapped when it was packed or gzip-compressed) is
// held in memory; records are taken from it in groups of 512 into a cache
// of 256 directly mapped slots (group g in slot g & 0xFF), unpacked when
// the file packs them, and handed to the trace hardware's saved-record
// unpacker and decoder of the format the file names. Flow entries of files
// with a flow section are cached the same way (trace_file_flow.h).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "trace/analyzer/anahw.h"
#include "trace/trace_file.h"
#include "trace/trace_file_flow.h"
#include "trace/trace_source.h"

namespace ksx {

inline constexpr int analyzer_file_slots = 256;

struct analyzer_file_slot {
    int32_t group = -1;
    bool loaded = false;
};

struct analyzer_file {
    trace_source source;
    anahw_state* hw = nullptr;
    std::vector<uint8_t> content;
    trace_file_layout layout;
    bool loaded = false;
    int32_t first = 0, last = -1, trigger = 0;
    uint32_t count = 0;
    uint32_t record_size = 0;
    // Width the views give record numbers: max(count, |first|, |last|).
    uint32_t number_width = 0;
    std::vector<uint8_t> cache;  // 256 areas of 512 records
    analyzer_file_slot slots[analyzer_file_slots];
    std::vector<uint8_t> scratch;
    // Groups read into the cache since the load (the cache's effect shows in it).
    uint32_t group_reads = 0;
    // The flow section's entries (slots only while a file with one is loaded).
    trace_flow_reader flow;
};

void analyzer_file_init(analyzer_file& f, anahw_state* hw, trace_source* live);
// Drops the loaded recording (the source then reads nothing).
void analyzer_file_unload(analyzer_file& f);
// Takes a recording from a file's bytes: 0, or the message key of the
// fault. diagnostic: the flow-file diagnostic mode (on-chip files are read
// too). *other_cpu is set when the file names another CPU.
const char* analyzer_file_take(analyzer_file& f, std::vector<uint8_t> bytes, bool diagnostic, uint8_t cpu,
                               bool* other_cpu);

int analyzer_file_state(trace_source& s, int* argument);
int analyzer_read_record(trace_source& s, int32_t n, trace_record& out, uint32_t flags);
// The neighbour readers the decoders get: the raw bytes of record n.
bool trace_file_record_reader_1(anahw_state& a, int32_t n, trace_record& out);
bool trace_file_record_reader_4(anahw_state& a, int32_t n, trace_record& out);
bool trace_file_record_reader_5(anahw_state& a, int32_t n, trace_record& out);
bool trace_file_record_reader_7(anahw_state& a, int32_t n, trace_record& out);

// The identification text a file's content begins with, when it is one of
// the recording texts this module knows; null otherwise.
const char* trace_file_identify(const std::vector<uint8_t>& content);

// The stored layout the analyser's SAVE writes for this hardware (the
// format code of the file's header).
uint8_t analyzer_file_format_code(const anahw_state& a);

}  // namespace ksx
