// Recording files of the Sornix analyser: SAVE (plain or packed), the
// reader behind LOAD (the loaded reference recording) and OPEN (in place of
// the live recording), the records of a file source, and the VHDL
// test-bench EXPORT.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/command_table.h"
#include "sxprobe/sx_analyzer.h"

namespace ksx {

inline constexpr size_t sx_file_header_size = 80;
inline constexpr size_t sx_file_table_size = 2112;
inline constexpr size_t sx_file_record_size = 17;
inline constexpr size_t sx_file_records_at = sx_file_header_size + sx_file_table_size;

// One file source.
struct sx_file_recording {
    bool open = false;
    std::string name;
    std::vector<uint8_t> bytes;  // the unpacked contents
    int64_t zero_time = 0;
    uint8_t rate_mode = 0, x2 = 0, x4 = 0, mux = 0;
    uint32_t record_size = sx_file_record_size, count = 0;
    int32_t first = 0, last = -1, reference = 0;
    uint8_t format = 6;
    sx_channel_map map;
    int64_t first_time = 0, last_time = 0, ref_time = 0, trigger_time = 0;
    // Different for every file parsed (the trace views tell a new file by it).
    uint32_t generation = 0;
};

// Parses a file's bytes (packed or not) into `out`; null, or the message
// key of what is wrong. `loaded`: the loaded (reference) source's format codes.
const char* sx_recording_parse(const std::vector<uint8_t>& file, bool loaded, sx_file_recording& out);
// Runs the settings block a recording carries (its STOre lines, as the
// memory script after the command), then the line `then` when given;
// raises the message of a bad block.
void sx_recording_run_settings(const sx_file_recording& f, const std::string& then = {});
// Reads record n of a file source; false outside it.
bool sx_file_read_record(const sx_file_recording& f, int32_t n, sx_record& out);
// The file's contents for the live recording's range [first, last]
// (settings block included); `pack` gives the packed form.
std::vector<uint8_t> sx_recording_build(sx_copy& c, int32_t first, int32_t last, bool pack);

// The copy's opened and loaded file sources.
sx_file_recording& sx_opened_file(const sx_copy& c);
sx_file_recording& sx_loaded_file(const sx_copy& c);
void sx_recording_files_reset();

// SAVE, LOAD, OPEN, EXPORT rows of the analyser group.
const command_record* sx_file_rows();

}  // namespace ksx
