// The LA trace method: recordings taken by an external logic analyzer.
//
// The method has no acquisition of its own. Its live source keeps the state
// machine, commands and panel of a trace method (OFF, Arm, break, trigger,
// DISable; AutoArm, AutoInit, AutoTEST), but nothing delivers records to
// it: after every re-read request it answers "not readable". What it does
// deliver is the import of recordings from files into the LA file source:
// LA.LOAD takes a file written as "kestrel LA data", LA.IMPORT one written
// by the analyzer's EXPORT ("kestrel analyzer export data").
//
// File layout (32-bit words little-endian, record numbers signed):
//   0   32  magic, blank-padded to 30 characters, then 0x1A and NUL
//   32  8   flags, CPU code and option bytes (not read)
//   40  4   bits 0-7 record size (at least 32); bits 8-31 format code
//   44  4   record count
//   48  4   last record number
//   52  4   reference record number
//   56  8   not read
//   64      the records, first to last
// A record's leading 32 bytes: cycle type word (bit 15 marks the lane mask
// with bit 31), lane mask byte, 3 unused, address, 4 unused, word A,
// word B, time in file units (64-bit, low word first, 5 units = 64 ticks).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "trace/trace_source.h"

namespace ksx {

struct trace_store;

enum la_state_value : int8_t { las_off = 0, las_arm = 1, las_break = 2, las_trigger = 3, las_disable = 4 };
enum la_mode : uint8_t { lam_fifo = 0, lam_stack = 1 };
enum la_file_kind : int { laf_load = 0, laf_import = 1 };
// AutoTEST: 2 = on but held by a list window.
enum la_auto_test : uint8_t { lat_off = 0, lat_on = 1, lat_held = 2 };
enum la_flag_param : uint32_t { laf_auto_arm = 0, laf_auto_init = 1, laf_auto_test = 2 };

inline constexpr uint32_t la_size_max = 0x1000000;
inline constexpr size_t la_magic_size = 32;
inline constexpr size_t la_data_start = 64;
inline constexpr uint32_t la_record_min = 32;
inline constexpr uint32_t la_block_records = 512;
inline constexpr uint32_t la_cache_slots = 256;
inline constexpr uint32_t la_address_class = 0x3F100000u;
inline constexpr uint8_t la_file_format = 0x89;  // from a file, kind LA
// The list window's flag that holds a recording on screen.
inline constexpr uint32_t la_view_hold_flag = 0x20;
// The largest file LOAD takes into memory.
inline constexpr size_t la_file_max = size_t(1) << 30;

// The file source and what it holds of the loaded file.
struct la_file_source {
    trace_source source;
    std::vector<uint8_t> image;
    bool loaded = false;
    uint32_t record_size = la_record_min;
    uint32_t format_code = 0;
    uint32_t count = 0;
    int32_t first = 0, last = -1, reference = 0;
    uint64_t mark_magnitude = 0;
    uint32_t loads = 0;
    // The block cache: slot b % 256 holds block b (512 records) once read.
    struct slot {
        int32_t block = -1;
        bool loaded = false;
    };
    std::vector<slot> cache;
    uint32_t block_reads = 0;  // blocks read since the file was loaded
};

struct la_method {
    int8_t state = las_disable;
    uint8_t mode = lam_fifo;
    uint32_t size = 0;
    uint8_t auto_arm = 1, auto_init = 0, auto_test = lat_off;
    uint8_t reread = 0;
    int32_t first = 0, last = -1, reference = 0;
    int32_t poll_countdown = 0;
    // The live buffer: SIZE + 127 slots and a loaded flag per 128 records.
    // Nothing uploads into it, so only its extent is kept.
    uint32_t buffer_slots = 0;
    std::vector<uint8_t> block_loaded;
    bool via_trace = false;
    trace_source live;
    la_file_source file;
    trace_source* cells[5] = {};
};

void la_method_init(trace_store& t);
// The file source's callbacks and cells; `live` is the method's live source.
void la_file_init(la_file_source& f, trace_source* live);
void la_select_sources(trace_store& t);

// kind 0, 1 or 4 becomes the state; other values keep it.
void la_set_state(trace_store& t, int kind);
void la_set_size(trace_store& t, uint32_t size);
void la_off(trace_store& t);
void la_init(trace_store& t);
void la_arm(trace_store& t);
void la_test(trace_store& t);
void la_reset(trace_store& t);

int la_source_state(trace_source& s, int* argument);
int la_read_record(trace_source& s, int32_t n, trace_record& out, uint32_t flags);

// The magic of LOAD (laf_load) or IMPORT (laf_import) as it is stored.
void la_file_magic(int kind, uint8_t out[la_magic_size]);
// Takes a recording from the file's bytes: 0, or the message key of what
// is wrong (the source is left empty then).
const char* la_file_take(la_file_source& f, int kind, std::vector<uint8_t> bytes);
void la_file_unload(la_file_source& f);
// LOAD and IMPORT: unloads; with a name, loads (file errors and
// "#ana_invmagic" are raised).
void la_file_load(trace_store& t, int kind, const char* name);
int la_file_state(trace_source& s, int* argument);
int la_file_read_record(trace_source& s, int32_t n, trace_record& out, uint32_t flags);
// A raw record's leading 32 bytes as a trace record.
void la_unpack_record(trace_record& out, const uint8_t* raw);

// The debugger's run hooks.
void la_go_hook(trace_store& t);
void la_break_hook(trace_store& t);
void la_poll_hook(trace_store& t);
// Whether the poll hook has work: not while the method is disabled.
inline bool la_polling(const la_method& m) { return m.state != las_disable; }
// A list window showing an LA source: holds the recording (the window's
// flags get la_view_hold_flag) and releases it.
void la_view_hold(trace_store& t, uint32_t* window_flags);
void la_view_release(trace_store& t);

// The state panel rows (the LA state window and the Trace state window).
int la_state_panel(trace_store& t, int y);

}  // namespace ksx
