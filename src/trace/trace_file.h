// The trace recording file: what SAVE writes for the analyser and for every
// method that saves through the shared recording command (FDX, LOGGER), and
// what their LOAD reads back.
//
// Content (all numbers little-endian):
//   0    32  identification text: blank-padded to 30 characters, 0x1A, NUL
//   32   24  header (trace_file_header); sources of another kind than the
//            analyser follow it with 8 zero bytes
//   [2,112]  the port channel map (analyser only, see below)
//   ...      record data: groups of 512 records, stored as they are or,
//            for 20-byte records, packed (trace_record_pack) and followed
//            by the group offset table (groups + 1 words, offsets from the
//            start of the record data, the last one the packed total)
//   ...      flow section (header flag tff_flow): per group the flow
//            entries of its records (each starting with its own 16-bit
//            length; packed groups as a 32-bit unpacked length and the
//            packed entries), the flow group table (groups + 1 offsets from
//            the end of the record data), a 16-byte trailer (record-data
//            size with its table, table entries, 0, 0) and the
//            identification text once more.
// The whole content may be wrapped in the packed-file container ("KSX",
// NUL, the content length, the LZW stream) or in a gzip stream.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "trace/trace_source.h"

namespace ksx {

inline constexpr size_t trace_file_magic_size = 32;
inline constexpr size_t trace_file_header_size = 24;
// A bit of the header's configuration word: the flow saved with the records
// may put several executed instructions into one record (each gets its own
// line when the file is listed).
inline constexpr uint32_t trace_file_config_multi_instruction = 1u << 15;
inline constexpr size_t trace_file_header_pad = 8;  // after the header of a kind other than the analyser
inline constexpr size_t trace_file_kordian_block_size = 16;
inline constexpr size_t trace_file_port_map_entries = 1056;
inline constexpr size_t trace_file_port_map_size = trace_file_port_map_entries * 2;
inline constexpr uint32_t trace_file_group_records = 512;
inline constexpr uint32_t trace_file_packed_record_size = 20;
inline constexpr size_t trace_file_packed_record_max = 22;
inline constexpr size_t trace_file_flow_trailer_size = 16;
inline constexpr size_t trace_file_export_record_size = 32;
inline constexpr size_t trace_file_export_all_size = 62;
// Records of a file outside the saved range read as this many zero bytes.
inline constexpr size_t trace_file_zero_record_bytes = 1024;

inline constexpr const char* trace_file_analyzer_text = "kestrel analyzer data";
inline constexpr const char* trace_file_analyzer_export_text = "kestrel analyzer export data";
inline constexpr const char* trace_file_kordian_text = "kestrel dravonel data";
inline constexpr const char* trace_file_kordian_export_text = "kestrel kordian export data";
inline constexpr const char* trace_file_port2_text = "kestrel port analyzer2 data";
inline constexpr const char* trace_file_sornix_text = "kestrel sornix data";
inline constexpr const char* trace_file_onchip_text = "kestrel onchip data";
inline constexpr const char* trace_file_onchip_export_text = "kestrel onchip export data";

// Header byte 0.
enum trace_file_flag : uint8_t {
    tff_flow = 0x01,    // a flow section follows the records
    tff_packed = 0x02,  // the records are packed in groups
};

// How SAVE wraps the content.
enum trace_file_compression : uint8_t {
    tfz_none = 0,
    tfz_container = 1,  // the packed-file container (LZW)
    tfz_gzip = 2,
};

struct trace_file_header {
    uint8_t flags = 0;         // trace_file_flag
    uint8_t cpu = 0;           // CPU code of the target family
    uint8_t time_stamps = 0;   // the records carry time stamps
    uint8_t prestore = 0;
    uint8_t trigger_unit = 0;
    uint8_t port_mode = 0;     // 0 none, 1-3
    uint8_t format_code = 0;   // the record layout
    uint8_t reserved = 0;
    uint8_t record_size = 0;   // bytes per stored record
    uint32_t config_word = 0;  // the saved source's configuration (24 bits)
    uint32_t count = 0;
    int32_t last = -1;
    int32_t trigger = 0;
};

void trace_file_magic(const char* text, uint8_t out[trace_file_magic_size]);
// The 32 bytes hold this identification text.
bool trace_file_magic_is(const uint8_t* bytes, const char* text);
void trace_file_header_put(uint8_t out[trace_file_header_size], const trace_file_header& h);
trace_file_header trace_file_header_get(const uint8_t in[trace_file_header_size]);

// The record codec of 20-byte records (time low, time high, three data
// words). Packs count records (at most 512); the packed length.
size_t trace_record_pack(uint8_t* out, const uint8_t* in, uint32_t count);
// Unpacks until the input is used up or `capacity` records are made: the
// number of records made. A truncated record ends the decoding.
uint32_t trace_record_unpack(uint8_t* out, uint32_t capacity, const uint8_t* in, size_t length);

// Takes the wrapping off a file's bytes (packed container or gzip): 0, or
// the message key of the fault ("#com_unpackf" for a container that does
// not give its stored length, "#ana_invformat" for a broken gzip stream).
const char* trace_file_unwrap(std::vector<uint8_t>& bytes);
// Wraps content in the container or gzip.
std::vector<uint8_t> trace_file_wrap(const std::vector<uint8_t>& content, int compression);

// --- writing ------------------------------------------------------------------------------

// What a source gives the writer.
struct trace_file_save_request {
    const char* magic_text = trace_file_analyzer_text;
    int32_t kind = tsk_analyzer;
    trace_file_header header;   // flags 0-1, count, last, trigger and size are set by the writer
    const uint8_t* kordian_block = nullptr;  // 16 bytes (kind 5)
    const uint16_t* port_map = nullptr;      // 1,056 entries, written after the header
    // Converts one record to its stored form and returns its size; called
    // with a null record first to learn the size.
    size_t (*pack)(void* context, uint8_t* out, const trace_record* r) = nullptr;
    void* context = nullptr;
    int compression = tfz_none;
    bool packing = true;  // only for 20-byte records
    // The flow section: appends the record's flow entry (16-bit length first),
    // and the packed form of one group's entries. Null: no flow section.
    void (*flow_entry)(void* context, const trace_record& r, std::vector<uint8_t>& out) = nullptr;
    std::vector<uint8_t> (*flow_pack)(void* context, const uint8_t* entries, size_t length) = nullptr;
    // A flow layer over the saved records: the flow section is written from
    // its record of the same number (the saved source itself carries none,
    // as a recording of trace messages).
    trace_source* flow_source = nullptr;
    // Written after everything (the Dravonel settings block).
    std::vector<uint8_t> tail;
    // Progress 0-200 with a text; true ends the writing (the file then holds
    // what was written).
    bool (*progress)(void* context, const char* text, int value) = nullptr;
};

struct trace_file_save_result {
    std::vector<uint8_t> bytes;  // the file as it goes to disk
    uint32_t records = 0;        // records written
    bool interrupted = false;
};
// Records first..last of the source (already defaulted and clipped).
trace_file_save_result trace_file_build(trace_source& s, int32_t first, int32_t last,
                                        const trace_file_save_request& q);

// --- reading ------------------------------------------------------------------------------

// Where the parts of a content lie.
struct trace_file_layout {
    trace_file_header header;
    uint64_t data_start = 0;
    uint64_t data_end = 0;     // end of the record data (with its table)
    bool port_map = false;     // the 2,112-byte map precedes the records
    bool flow = false;
    bool packed = false;
    bool second_flow_form = false;  // flow entries of the older decoder
    uint32_t groups = 0;
    std::vector<uint32_t> group_table;  // packed records: groups + 1 offsets from data_start
    std::vector<uint32_t> flow_table;   // groups + 1 offsets from data_end
};
// Reads the header and tables of an unwrapped content. header_pad is 0 for
// the analyser (8 when the format code is 9) and 8 for other sources; the
// flow section's closing text must be one of the accepted texts. 0, or
// "#ana_invmagic" / "#ana_invformat".
const char* trace_file_parse(const std::vector<uint8_t>& content, size_t header_pad, const char* magic_text,
                             trace_file_layout& out);
// The raw bytes of group g (unpacked when the records are packed) into
// area (512 × record size bytes): the number of records the group holds.
uint32_t trace_file_group_bytes(const std::vector<uint8_t>& content, const trace_file_layout& l, uint32_t g,
                                uint8_t* area, std::vector<uint8_t>& scratch);

// The binary export record of one record (32 bytes, 62 with all fields).
void trace_file_export_record(uint8_t* out, const trace_record& r, int64_t zero_time, bool all,
                              bool program_address);
// The export record of one data access of an expanded record.
void trace_file_export_subentry(uint8_t* out, uint32_t cycle, uint32_t address, const uint8_t* data,
                                uint32_t size, int64_t time, int64_t zero_time);

}  // namespace ksx
