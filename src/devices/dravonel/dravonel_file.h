// Stored Dravonel recordings and the sample-point focus.
//
// File (little-endian, after the container or gzip wrapping is taken off):
//   0   32  "kestrel dravonel data ", 0x1A, NUL, zeros (compared as a
//           NUL-terminated text)
//   32  8   trigger time (ticks)
//   40  8   zero
//   48  6   general flags of the shared SAVE (not read)
//   54  1   8, the kind of this probe's recordings
//   55  1   double-rate flag
//   56  4   low byte record size (43, double rate 26); bits 8-31 the
//           source's flag word
//   60  4   record count
//   64  4   last record number
//   68  4   reference record number
//   72  8   zero
//   80      records: time (8), channel bytes (32 or 16), extra (2 or 1),
//           event byte
// A settings block (STOre lines) may follow the records.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "devices/dravonel/dravonel_decode.h"
#include "devices/dravonel/dravonel_settings.h"

namespace ksx {

inline constexpr const char* dravonel_file_magic_text = "kestrel dravonel data ";
inline constexpr size_t dravonel_file_header_size = 80;
inline constexpr size_t dravonel_file_record_single = 43;
inline constexpr size_t dravonel_file_record_double = 26;
inline constexpr uint8_t dravonel_file_kind = 8;
inline constexpr uint32_t dravonel_live_flag_word = 0x200000;
inline constexpr uint8_t dravonel_file_format_single = 0x85;
inline constexpr uint8_t dravonel_file_format_double = 0xA5;
inline constexpr uint32_t dravonel_file_block_records = 512;
inline constexpr uint32_t dravonel_file_cache_blocks = 256;

struct dravonel_file_header {
    int64_t trigger_time = 0;
    bool double_rate = false;
    uint32_t record_size = dravonel_file_record_single;
    uint32_t flag_word = dravonel_live_flag_word;
    uint32_t count = 0;
    int32_t last = -1;
    int32_t reference = 0;
};

void dravonel_file_put_header(uint8_t out[dravonel_file_header_size], const dravonel_file_header& h);
// "" or the message key of what is wrong with the header ("#ana_invmagic",
// "#ana_invformat" for a record size that does not fit the rate or a count
// the bytes do not hold).
std::string dravonel_file_get_header(const uint8_t* bytes, size_t size, dravonel_file_header& h);
// One record in its stored form; the size written.
size_t dravonel_file_pack(uint8_t* out, const dravonel_sample& s, bool double_rate);
void dravonel_file_unpack(const uint8_t* in, bool double_rate, dravonel_sample& out);

// A loaded recording: the file's bytes, read through a cache of 256 blocks
// of 512 records as the probe's file source does.
struct dravonel_loaded_file {
    std::vector<uint8_t> bytes;
    dravonel_file_header header;
    bool loaded = false;
    int32_t first = 0;
    struct cache_entry {
        int64_t block = -1;
        bool valid = false;
        std::vector<uint8_t> data;
    };
    std::vector<cache_entry> cache;
    uint32_t block_reads = 0;
    uint32_t changes = 0;
};
void dravonel_file_unload(dravonel_loaded_file& f);
// Takes unwrapped bytes: "" or the message key (the file stays unloaded).
std::string dravonel_file_take(dravonel_loaded_file& f, std::vector<uint8_t> bytes);
// Record r; outside the range an all-zero record (false).
bool dravonel_file_read(dravonel_loaded_file& f, int32_t r, dravonel_sample& out);
// The STOre lines stored after the records ("" lines kept).
std::vector<std::string> dravonel_file_settings_lines(const dravonel_loaded_file& f);
// A whole file from samples (records first .. last) and settings lines.
std::vector<uint8_t> dravonel_file_build(const dravonel_file_header& h, const std::vector<dravonel_sample>& records,
                                         const std::vector<std::string>& settings);

// --- sample-point focus -----------------------------------------------------------------

inline constexpr int dravonel_focus_row_count = 40;
inline constexpr int dravonel_focus_row_bytes = 40;

struct dravonel_focus {
    uint8_t level[dravonel_focus_row_count][dravonel_focus_row_bytes] = {};
    uint8_t stability[dravonel_focus_row_count][dravonel_focus_row_bytes] = {};
    bool valid = false;
};
// Stores sampled levels (32 channel bytes, the 16-bit extra channels) as row n.
void dravonel_focus_store_row(dravonel_focus& f, int n, const uint8_t channels[32], uint16_t extra);
// The margin in points for a measured ABCDEF clock (MHz), 0 for none.
int dravonel_focus_margin(int mhz);
// TestFocus: widens every low run of each channel by `margin` points to the
// left (not into the previous low run) and marks the rest high.
void dravonel_focus_mark(dravonel_focus& f, int margin);
// The order AutoFocus tries points: 12, 12, 13, 11, ... 23, 1, then 24-36.
std::vector<int> dravonel_autofocus_order();
// A sample point's delay as the commands write it ("-3.000", "+0.250").
std::string dravonel_sample_text(int ps);

}  // namespace ksx
