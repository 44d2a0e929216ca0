// The trace-source interface: how every trace view reaches recorded records.
//
// A `trace_source` describes one source of records: a live recording of a
// trace method, a recording loaded from a file, or a flow filter over
// another source. A view never knows which: it asks the source's state
// callback whether the records can be read (and lets it renumber them),
// then reads records one at a time through the source's `read_record`
// callback into an unpacked `trace_record`. Record numbers are signed and
// count from the trigger (record 0); earlier records are negative.
//
// The trace methods (trace_methods.h) own their sources and point the five
// trace-source cells at them; the views take the source from the "current"
// cell. The later views (lists, charts, statistics) and the program-flow
// decoder add fields they need here, not copies of their own.
#pragma once
#include <cstdint>
#include <vector>

#include "base/scaled_fmt.h"

namespace ksx {

// --- record numbers and times -------------------------------------------------

// A record number that was not given ("from the start", "to the end").
inline constexpr int32_t trace_record_unset = int32_t(0xEFFFF000u);
// The largest record number (and the smallest, negated) a recording loaded
// from a file may use. The views step through records and add lines around
// them in 32 bits, and the numbers must stay clear of the "not given"
// marker: a file whose numbers leave this range is refused.
inline constexpr int32_t trace_record_number_max = 0x0FFFFFFF;
// Whether the record numbers of a loaded recording (first, last; an empty
// one has first = last + 1) lie within the range.
inline constexpr bool trace_record_numbers_fit(int64_t first, int64_t last) {
    return first >= -int64_t(trace_record_number_max) && last <= int64_t(trace_record_number_max) &&
           first <= last + 1;
}

// Times are signed 64-bit counts of 1/12,800 microsecond
// (trace_ticks_per_second, base/scaled_fmt.h).
// A time whose high word is this value is no time.
inline constexpr uint32_t trace_no_time_high = 0x80000000u;
inline constexpr int64_t trace_no_time = int64_t(uint64_t(trace_no_time_high) << 32);
inline constexpr bool trace_time_valid(int64_t t) { return uint32_t(uint64_t(t) >> 32) != trace_no_time_high; }
// The largest time magnitude a record may carry (2^62 ticks, some 11 years):
// the difference of any two such times fits in 64 bits, so the views
// subtract times without overflow. Reading a record gives a time beyond it
// (a damaged file's) as no time.
inline constexpr int64_t trace_time_max = int64_t(1) << 62;
inline constexpr int64_t trace_time_bounded(int64_t t) {
    return trace_time_valid(t) && (t > trace_time_max || t < -trace_time_max) ? trace_no_time : t;
}
// Simulated time in picoseconds as trace ticks (one tick is 78.125 ps).
inline constexpr int64_t trace_ticks_from_ps(uint64_t ps) { return int64_t(ps / 625 * 8 + ps % 625 * 8 / 625); }

// --- the unpacked record --------------------------------------------------------

// Status byte (the record's first byte).
enum trace_status_bit : uint8_t {
    trs_valid = 0x01,
    trs_run_state = 0x0E,
    trs_mark_a = 0x10,
    trs_mark_b = 0x20,
    trs_mark_c = 0x40,
};

// The class byte of the records of the method sources (SNOOPer, ART, PORT,
// DORVAK, ONCHIP, LA).
inline constexpr uint8_t trace_class_method = 111;

// The cycle type word.
enum trace_cycle_bit : uint32_t {
    tcy_read = 0x1,
    tcy_fetch = 0x2,
    tcy_no_access = 0x8,
    tcy_write = 0x40,
    tcy_data = 0x41,
    tcy_special = 0x100,
    tcy_read_or_fetch = 0x2000,
    tcy_no_address = 0x40000,
    tcy_no_cycle = 0x40008,  // also a record read from a file without a cycle
    tcy_flow = 0x1000000,
    tcy_source_kept = 0x20000000,
};

// Format code byte: the source kind in the low bits and these flags.
enum trace_format_bit : uint8_t {
    tfc_kind_mask = 0x0F,
    tfc_port_sampling_a = 0x10,
    tfc_port_sampling_b = 0x20,
    tfc_levels_no_time = 0x40,
    tfc_from_file = 0x80,
};

// Access classes of record addresses.
inline constexpr uint32_t trace_class_program = 0x11100000u;
inline constexpr uint32_t trace_class_data = 0x21100000u;
inline constexpr uint32_t trace_class_none = 0xFFFFFFFFu;

inline constexpr int trace_record_data_bytes = 32;  // data words 0-7
inline constexpr int trace_record_sample_bytes = 64;

inline constexpr int trace_record_signal_bytes = 224;
inline constexpr int trace_nexus_slots_max = 64;

// Where a record came from, for the columns that print it.
enum trace_cycle_source : uint8_t {
    tcs_bus = 0,
    tcs_snoop = 2,
    tcs_flow = 3,
    tcs_decoded_raw = 5,   // raw samples of the bus-cycle decoding
    tcs_decoded_data = 6,
    tcs_flow2 = 7,
    tcs_art = 8,
};

// A Nexus message as the message port clocked it out: per slot the MDO bits
// and the MSEO marker bits. A record without a message has count 0; one
// that continues the message of the records before it (whose first record
// holds all of its slots) is marked so.
struct trace_nexus_message {
    uint8_t count = 0;
    bool continues = false;
    uint16_t mdo[trace_nexus_slots_max] = {};
    uint8_t mseo[trace_nexus_slots_max] = {};
};

struct trace_address {
    uint32_t offset = 0;
    uint32_t access_class = 0;
};

// One record as a source's read callback fills it. Clearing a record clears
// every field (trace_record_clear).
struct trace_record {
    uint8_t status = 0;        // trace_status_bit
    uint8_t record_class = 0;  // trace_class_method for the method sources
    uint8_t transfer = 0;      // transfer type / bus-cycle number / ART step kind
    uint8_t sub_kind = 0;
    uint8_t level = 0;
    uint8_t flags = 0;
    uint8_t format = 0;        // trace_format_bit and the source kind
    uint8_t size = 0;          // data size in bytes (for marks the range length)
    uint8_t width = 0;         // access width
    uint8_t byte_offset = 0;
    uint32_t cycle = 0;        // trace_cycle_bit: the record's status word
    uint32_t lanes = 0;        // byte-lane mask word
    uint8_t data[trace_record_data_bytes] = {};  // data bytes 0-11 at least; the ONCHIP information word is 0-3
    uint32_t data_present = 0;                   // bit i: data byte i holds a value
    int64_t time = trace_no_time;
    uint32_t address_word = 0;  // offset of the record's address
    uint32_t address_next = 0;  // the word after it
    trace_address address;      // offset and access class
    trace_address physical{0, trace_class_none};
    trace_address access;
    trace_address branch;
    trace_address second;
    uint8_t bus_data[8] = {};
    uint32_t task = 0;
    uint32_t extra[2] = {};     // two words that files carry through
    uint8_t samples[trace_record_sample_bytes] = {};  // the raw sample as the hardware delivered it
    // Fields the channel columns read.
    uint8_t sample_flags = 0;   // bit 0 SAMPLEA, bit 4 SAMPLEJ (and 32-bit size), bit 5 SyncClock
    uint8_t cycle_source = 0;   // trace_cycle_source in the low 4 bits
    uint8_t transaction[3] = {};  // on-chip transaction source and type bytes
    uint16_t flow_values[3] = {};
    uint16_t extension = 0;     // the bus-trace format's extension bytes
    uint8_t signals[trace_record_signal_bytes] = {};  // pin, port and probe-input bits (record bytes 32-255)
    trace_nexus_message message;
    // Program flow that a flow source overlays (flow/default_flow.h).
    uint16_t sample_status = 0;    // the hardware's status lines of the sample (queue status ...)
    uint8_t flow_byte = 0;         // the top byte of the decoded flow word
    uint16_t instruction_bytes = 0;
    uint16_t flow_words[4] = {};   // gap word; words 1-2 the branch-history word
    trace_address program;         // first instruction executed at the record
    const uint8_t* code = nullptr; // code bytes of a loaded record (flow/packed_records.h)
    uint16_t code_bytes = 0;       // how many
    const uint32_t* registers = nullptr;  // a step recorder's register snapshot (words 0-91), when it has one
};

inline void trace_record_clear(trace_record& r) { r = trace_record{}; }

// Data word i (0-7) of a record as 32 bits, most significant byte first.
uint32_t trace_record_data_word(const trace_record& r, int i);
void trace_record_set_data_word(trace_record& r, int i, uint32_t v);

// --- the source descriptor ------------------------------------------------------

enum trace_source_kind : int32_t {
    tsk_analyzer = 0,
    tsk_port = 1,
    tsk_snooper = 2,
    tsk_logger = 3,
    tsk_onchip = 4,
    tsk_kordian = 5,
    tsk_probe = 6,
    tsk_fdx = 7,
    tsk_art = 8,
    tsk_la = 9,
    tsk_pattern = 10,
    tsk_dorvak = 11,
};

enum trace_source_flag : uint32_t {
    tsf_history = 0x1,       // an HT source
    tsf_no_time = 0x3,       // the analyser's sources: records without time stamps
    tsf_flow = 0xC,          // a program-flow source: records expand into instructions
    // The gap closer a flow source's gaps call for, by what the gap word
    // of its gap entries counts (set by the flow layer from the filter).
    tsf_gap_messages = 0x800,    // lost messages
    tsf_gap_cycles = 0x1000,     // lost clock cycles
    tsf_gap_single = 0x800000,   // single steps: the gap record's own address is the target
    tsf_gap_closers = 0x801800,
    tsf_flow_source = 0x4,   // a descriptor of the flow layer over a parent
    tsf_carries_code = 0x8,  // records carry their executed code (a loaded recording)
};

// A source's mode flags.
enum trace_mode_flag : uint32_t {
    tmf_multi_instruction = 0x4,    // a record may carry several executed instructions
    tmf_no_loads = 0x20,            // loads are not in the trace
    tmf_no_stores = 0x40,           // stores are not in the trace
    tmf_branch_history = 0x2000,    // records carry branch-history bits
    tmf_wide_records = 0x600000,
    tmf_register_snapshots = 0x800000,
};

// Status of read_record (0: the record was read).
enum trace_read_status : int {
    trr_ok = 0,
    trr_running = 0x200,    // the recording is still running
    trr_no_access = 0x400,  // the records cannot be accessed
};

// The low byte of read_record's flags: the fields the caller needs.
enum trace_read_flag : uint32_t {
    trf_time_only = 0x02,
    trf_fields = 0x0E,
    trf_all = 0xFF,
    trf_field_mask = 0xFF,
};

// State callback results.
enum trace_state_result : int {
    tss_not_readable = -1,
    tss_unchanged = 0,
    tss_renumbered = 1,
};

// The records the statistics leave out (one bit per record: Ignore/Use and
// the prefetch detection write it, the evaluation engine reads it).
struct trace_mark_cell {
    std::vector<uint8_t> bits;  // empty until first use
    uint8_t dirty = 0;          // marks were written since the last clear
    int32_t users = 0;          // evaluation states reading marks from here
    uint32_t bit_count = 0;
    uint8_t changed = 0;        // the marks changed since the views looked
};

struct trace_source;
struct flow_store;
// -1 when the records cannot be read (*argument then -1 or a loading
// percentage), 0 unchanged, 1 renumbered; also prepares the source for
// reading.
using trace_state_fn = int (*)(trace_source& s, int* argument);
// 0, or a trace_read_status.
using trace_read_fn = int (*)(trace_source& s, int32_t n, trace_record& out, uint32_t flags);
using trace_refresh_fn = void (*)(trace_source& s);

struct trace_source {
    int32_t live = 0;  // 1 a live recording, 0 a loaded file, 2 a second live kind
    int32_t kind = tsk_analyzer;
    uint32_t flags = 0;  // trace_source_flag
    // The owner's record numbers, read at every use.
    int32_t* first = nullptr;
    int32_t* last = nullptr;
    int32_t* reference = nullptr;
    trace_source* parent = nullptr;  // the source a filter works over
    trace_state_fn state = nullptr;
    trace_read_fn read_record = nullptr;
    // The record last found by FIND or GOTO (trace_record_unset: none) and
    // whether a view placed its cursor there.
    int32_t cursor = trace_record_unset;
    int32_t cursor_valid = 0;
    // Cached times (trace_no_time: not known).
    int64_t zero_time = trace_no_time;
    int64_t reference_time = trace_no_time;
    int64_t first_time = trace_no_time;
    int64_t last_time = trace_no_time;
    trace_refresh_fn refresh_times = nullptr;  // optional
    // Incremented by every new recording, every renumbering and every load.
    uint32_t load_counter = 0;
    uint32_t format_word = 0;
    uint32_t source_word = 0;  // saved with recordings, replaced by a loaded file's
    trace_source* live_source = nullptr;  // a file source's live source
    void* owner = nullptr;                // the method state the callbacks work on
    // Program-flow decoding (flow/flow_source.h). The parent's load_counter
    // is the stamp a flow source compares its state_stamp with.
    uint32_t mode_flags = 0;              // trace_mode_flag
    const uint32_t* capacity = nullptr;   // records the source can hold (null: its record count)
    int64_t state_stamp = -1;
    int32_t record_count = 0;
    flow_store* flow = nullptr;           // a flow source's decoding store
    uint8_t mark_support = 1;             // 0: the source keeps no record marks
    trace_mark_cell marks;
    uint8_t time_stamps = 1;              // the analyser's records carry time stamps
};

// A source whose callbacks are all absent reads nothing: its state is -1.
int trace_source_state(trace_source& s, int* argument = nullptr);
// Reads record n; trr_no_access when the source has no reader. A time
// beyond trace_time_max reads as no time.
int trace_source_read(trace_source& s, int32_t n, trace_record& out, uint32_t flags);
inline int32_t trace_source_first(const trace_source& s) { return s.first ? *s.first : 0; }
inline int32_t trace_source_last(const trace_source& s) { return s.last ? *s.last : -1; }
inline int32_t trace_source_reference(const trace_source& s) { return s.reference ? *s.reference : 0; }
// Invalidates the cached first, reference (trigger record) and last times,
// and the zero time (record 0) except for sources that keep their own.
void trace_reset_time_cache(trace_source& s);
// Fills the cached times when the first one is not known: the first, the
// reference (trigger) record's and the last record's time, and the zero
// time (record 0's, else the first record's, else the last record's).
void trace_reference_time(trace_source& s);
// Asks the source whether it can be read; when not, raises "#ana_isarmed"
// for a live source and "#ana_notload" for a file source.
void trace_source_check_state(trace_source& s);
// Replaces the unset marker of first and last by the source's records.
void trace_default_range(const trace_source& s, int32_t& first, int32_t& last);
// Clamps first and last into the source's records (first > last when the
// range lies outside).
void trace_clamp_range(const trace_source& s, int32_t& first, int32_t& last);

}  // namespace ksx
