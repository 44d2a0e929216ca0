// Recording files of the SNOOPer, ART and LOGGER methods: what SAVE and EXPORT
// write and what LOAD reads back into the method's file source.
//
// Layout (32-bit words little-endian, record numbers signed):
//   0   32  magic: the text blank-padded to 30 characters, 0x1A, NUL
//           ("kestrel snoop data", "kestrel snoop export data",
//            "kestrel art data", "kestrel art export data")
//   32  8   bytes 2 = 1 and 6 = 6, the others 0
//   40  4   record size (SNOOPer 32, ART 408, EXPORT 32)
//   44  4   record count
//   48  4   number of the last record
//   52  4   reference record number
//   56  8   zero
//   64      the records
//   ...     when byte 32 has bit 0 set (a LOGGER recording of its flow
//           source): the flow section of trace_file.h, which a source with
//           reads_flow decodes into its records
// Packed files start with "KSX", NUL and the unpacked size, followed by the
// contents through the LZW coder; gzip-compressed files are read too.
//
// SNOOPer SAVE record: u32 address offset, u32 0, u32 address class, u8
// byte-lane mask, u8 access width, 2 zero bytes, 8 data bytes, u64 time.
// ART SAVE record: the same first 16 bytes but byte 14 the step kind, then
// u32 cycle type, 4 zero bytes, 8 data bytes, u64 time, 92 register words.
// EXPORT record: u32 0, u8 byte-lane mask, 3 zero bytes, u32 address
// offset, u32 0, 8 data bytes, u64 time in nanoseconds from time zero.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "trace/art.h"
#include "trace/snoop.h"
#include "trace/trace_source.h"

namespace ksx {

struct trace_store;
struct cmd_call;

inline constexpr size_t method_file_magic_size = 32;
inline constexpr size_t method_file_data_start = 64;
inline constexpr uint32_t snoop_record_size = 32;
inline constexpr uint32_t export_record_size = 32;
inline constexpr uint32_t art_record_size = 408;
inline constexpr size_t method_file_max = size_t(1) << 30;

inline constexpr const char* snoop_magic_text = "kestrel snoop data";
inline constexpr const char* snoop_export_magic_text = "kestrel snoop export data";
inline constexpr const char* art_magic_text = "kestrel art data";
inline constexpr const char* art_export_magic_text = "kestrel art export data";

void method_file_magic(const char* text, uint8_t out[method_file_magic_size]);
// 32 bytes against the magic, compared as NUL-terminated texts.
bool method_file_magic_matches(const char* text, const uint8_t* bytes);

// The record converters.
void snoop_save_record(uint8_t out[snoop_record_size], const trace_record& r);
void art_save_record(uint8_t out[art_record_size], const trace_record& r, const uint32_t* registers);
void export_record(uint8_t out[export_record_size], const trace_record& r, int64_t zero_time);

// The file source: kind, the reader that turns one stored record into a
// trace record.
using method_record_reader = void (*)(trace_record& out, const uint8_t* record, uint32_t size);
void method_file_init(method_file_source& f, int32_t kind, trace_read_fn read, trace_source* live);
void method_file_unload(method_file_source& f);
// Takes a recording from the file's bytes: 0, or the message key of the
// fault ("#ana_invmagic" for another magic, "#ana_invformat" for a damaged
// file). The source is left empty on failure.
const char* method_file_take(method_file_source& f, std::vector<uint8_t> bytes, const char* magic_text,
                             uint32_t least_record_size);
// A file's flow section is read by sources with reads_flow set, in this
// many cached groups.
inline constexpr size_t method_file_flow_slots = 64;
// Decodes record n's flow entry into out (the file's flow section, read
// back as trace_file_flow.h does): false when the file has none for it.
bool method_file_flow_decode(method_file_source& f, int32_t n, trace_record& out);
int method_file_state(trace_source& s, int* argument);
int snoop_file_read_record(trace_source& s, int32_t n, trace_record& out, uint32_t flags);
int art_file_read_record(trace_source& s, int32_t n, trace_record& out, uint32_t flags);

// What SAVE and EXPORT write.
struct method_save_request {
    const char* magic_text;
    uint32_t record_size;
    // One record converted (record number n of the source).
    void (*convert)(void* context, trace_source& s, int32_t n, uint8_t* out);
    void* context;
    bool packed = false;
    // Asked after every record with the progress (0-200); true ends the
    // writing (the file then holds the records written so far).
    bool (*progress)(void* context, int value) = nullptr;
    uint8_t format_code = 6;  // header byte 6: the record format
};
// The file's bytes for records first..last; *interrupted when the progress
// callback ended it.
std::vector<uint8_t> method_file_build(trace_source& s, int32_t first, int32_t last, const method_save_request& q,
                                       bool* interrupted);

// The commands' file work (file errors raised by the file layer); flags are
// added to the write's open (FILE_BACKUP).
void method_file_load(trace_store& t, method_file_source& f, const char* name, const char* magic_text,
                      uint32_t least_record_size);
void method_file_write(const char* name, const std::vector<uint8_t>& bytes, uint32_t flags = 0);

// SAVE's and EXPORT's arguments: <file> [<record>|<range>] [/PACK]; false
// in a preview.
struct method_save_arguments {
    std::string name;
    int32_t first = trace_record_unset, last = trace_record_unset;
    bool packed = false;
};
bool method_save_arguments_read(const cmd_call& call, method_save_arguments& a);

// The bytes of a recording file (at most method_file_max; file errors
// raised by the file layer, "#ana_invformat" for a larger or unreadable
// file).
std::vector<uint8_t> method_file_read(const char* name);

}  // namespace ksx
