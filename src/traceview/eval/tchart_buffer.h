// The evaluation buffer: one block of records of a trace source expanded
// into numbered sub-entries, which the chart, statistic, coverage and list
// walks read.
//
// A walk reads a trace in blocks of 512 records. `tchart_fill_block` reads
// a block (with a read-ahead for the context that prefetching leaves behind
// the block), asks the OS awareness for the task of each record when asked,
// expands every record into sub-entries (`trace_sub_entry`: one per byte
// lane of a bus cycle, one per instruction of a flow record) and hands them
// to the program-flow reconstruction. The code line cache gives the opcodes
// that a bus record leaves out.
//
// What the buffer needs of its neighbours (the processor settings, the
// target memory, the task decoding, the flow layer's expansion and the
// reconstruction) comes through `tchart_services`; the defaults know no
// processor family, read no memory, find no task and take every recorded
// fetch as an executed instruction.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "trace/trace_source.h"

namespace ksx {

// --- sub-entries ------------------------------------------------------------------

// Bits of a sub-entry's flags word: the record's status word with these
// meanings, and the marks the reconstruction adds.
enum trace_sub_flag : uint32_t {
    tsb_read = 0x1,
    tsb_fetch = 0x2,
    tsb_fetch_qualifier = 0x4,
    tsb_processed = 0x8,        // replaces an entry the walk already reported
    tsb_completed = 0x10,       // an instruction whose bytes were completed
    tsb_executed = 0x20,        // an executed instruction linked to its fetch
    tsb_gap = 40,               // replaces an entry: an inserted gap
    tsb_ambiguous = 0x2000,
    tsb_flow_info = 0x10000,
    tsb_repeated_fetch = 0x80000,
    tsb_flow_mark_b = 0x200000,
    tsb_flow_message = 0x2000000,
    tsb_flow_task = 0x20000,
    tsb_flow_mark_a = 0x20000000,
    tsb_task_switch = 0x80000000,
};

// The status-word bits cleared on every sub-entry of a record after its
// first: on data-lane entries and on the other cycles.
inline constexpr uint32_t tsb_clear_after_first_data = 0x20084;
inline constexpr uint32_t tsb_clear_after_first_other = 0x22020000;

// A position: record number << 16 | sub-entry index.
inline constexpr int64_t trace_position(int32_t record, int sub = 0) { return int64_t(record) * 65536 + sub; }
inline constexpr int32_t trace_position_record(int64_t position) { return int32_t(position >> 16); }

// One executed or recorded unit of a record; an array ends with an entry
// whose flags word is 0.
struct trace_sub_entry {
    uint32_t flags = 0;
    uint8_t first = 0;   // 1 on the record's first sub-entry
    uint8_t size = 0;    // bytes covered
    uint8_t data = 0;    // a data byte kept in the entry
    int64_t position = 0;
    int64_t time = trace_no_time;
    uint32_t address = 0;
    uint32_t access_class = 0;
    trace_record* record = nullptr;
    uint8_t* bytes = nullptr;          // into the block's data-byte area
    trace_sub_entry* link = nullptr;   // set by the reconstruction
    uint32_t extra = 0;
    uint32_t decode = 0;               // an executed instruction's decode flags
    uint32_t target = 0;               // its branch target
};

// --- neighbours -------------------------------------------------------------------

struct tchart_reconstruction;

struct tchart_services {
    void* ctx = nullptr;
    // The selected CPU belongs to the families with a short prefetch queue.
    bool (*short_prefetch_cpu)(void* ctx) = nullptr;
    // The analyser trace hardware's deep-prefetch mode flag.
    bool (*deep_prefetch_mode)(void* ctx) = nullptr;
    // The global 64-bit-bus setting.
    bool (*bus_64bit)(void* ctx) = nullptr;
    // Ambiguous fetch/read cycles are taken as fetches (processor setting).
    bool (*ambiguous_as_fetch)(void* ctx) = nullptr;
    // Reads 128 bytes of target memory (the line at address, class
    // resolved for memory access); false on failure.
    bool (*read_code_line)(void* ctx, uint32_t address, uint32_t access_class, uint8_t* out) = nullptr;
    // The task that a record (by its number in the source) switches to
    // (0: none found).
    uint32_t (*task_of_record)(void* ctx, int32_t number, const trace_record& r) = nullptr;
    // Expands a flow source's records (the flow layer); the count of
    // entries, or -1 with *status set.
    int (*expand_flow)(void* ctx, trace_source& s, int32_t first_number, trace_record* records, int count, trace_sub_entry* out,
                       int capacity, uint8_t* bytes, int byte_capacity, int* status) = nullptr;
    // The program-flow reconstruction over the expanded entries; its score.
    int (*reconstruct)(void* ctx, tchart_reconstruction& r) = nullptr;
    // The selected CPU has an instruction prefetch queue (null: none).
    bool (*prefetch_queue_cpu)(void* ctx) = nullptr;
    // Code is variable-length (VLE) (null: no).
    bool (*variable_length_code)(void* ctx) = nullptr;
    // The nearest function or source-line start at or after an address;
    // 0xFFFFFFFF when none is known (null: none).
    uint32_t (*code_start_after)(void* ctx, uint32_t address, uint32_t access_class) = nullptr;
    // Shows a flow-error diagnostic as an information message (null: none).
    void (*flow_error)(void* ctx, const std::string& text) = nullptr;
    // Told the position of every flow error the walk finds outside its
    // trials, with or without diagnostics (null: none).
    void (*flow_error_at)(void* ctx, int64_t position) = nullptr;
};
const tchart_services& tchart_services_default();

// --- the code line cache ------------------------------------------------------------

inline constexpr int tchart_code_sets = 128;
inline constexpr int tchart_code_ways = 4;
inline constexpr int tchart_code_line = 128;

struct tchart_code_way {
    uint32_t tag = 0xFFFFFFFFu;  // address >> 7
    uint32_t space = 0;          // low 20 bits of the access class
    uint32_t stamp = 0;
    uint8_t bytes[tchart_code_line] = {};
};

struct tchart_code_cache {
    std::vector<tchart_code_way> ways;  // sets × ways, empty before the first use
    uint32_t counter = 0;
    int last = 0;
};

// Makes the cache on first use, then empties it.
void tchart_alloc_code_cache(tchart_code_cache& c);
void tchart_code_cache_reset(tchart_code_cache& c);
// The 8 bytes at address + offset: into out when given, else into the
// record's data bytes 0-7 (from the word-aligned address) with its
// bytes-missing lane bit cleared. 1, or -1 when the line cannot be read or
// there is no cache.
int tchart_code_cache_read(tchart_code_cache& c, const tchart_services& sv, trace_record& r, uint32_t address,
                           uint32_t offset, uint8_t* out);

// --- the buffer --------------------------------------------------------------------

inline constexpr int tchart_block_records = 512;
inline constexpr int tchart_record_slots = 518;
inline constexpr int tchart_read_ahead_max = 246;

// Status of a fill: the sub-entry area is full (not an error).
inline constexpr int tchart_status_full = 0x1000;
// Mode flags of a fill.
inline constexpr uint32_t tchart_mode_context_tracking = 0x400000;
inline constexpr uint32_t tchart_mode_tasks = 0x4000000;
// The walks whose message callback takes the task-switch records.
inline constexpr uint32_t tchart_mode_task_messages = 0x2080000;

struct tchart_buffer;

// One reconstruction run: the entries, where to start, and its budget.
struct tchart_reconstruction {
    trace_sub_entry* entries = nullptr;
    int count = 0;
    int capacity = 0;
    trace_sub_entry* window_start = nullptr;
    trace_sub_entry* restart = nullptr;
    uint32_t mode = 0;
    bool real_run = false;  // a walk with callbacks (0 for the list)
    int* trial_budget = nullptr;
    tchart_buffer* buffer = nullptr;
    bool diagnostics = false;  // flow errors shown through the services
    const tchart_services* services = nullptr;  // null: the defaults
    const trace_source* source = nullptr;       // null: the buffer's
};

// Per-instruction and flow-message callbacks: 0 stops the walk.
using tchart_instruction_fn = int (*)(void* ctx, const trace_sub_entry& e);
using tchart_message_fn = int (*)(void* ctx, const trace_sub_entry& e);

struct tchart_buffer {
    bool large = false;
    std::vector<trace_record> records;         // slot 0 is the record before the block
    std::vector<trace_sub_entry> entries;      // capacity + 2
    int entry_capacity = 0;
    std::vector<uint8_t> bytes;                // 3 × nominal capacity
    int byte_capacity = 0;
    trace_source* source = nullptr;
    int32_t first = 0, last = -1;              // records held
    int count = 0;                              // records in slots 1.. (with the read-ahead)
    int64_t block_end = 0;
    int trial_budget = 0;
    tchart_instruction_fn on_instruction = nullptr;
    tchart_message_fn on_message = nullptr;
    void* callback_ctx = nullptr;
    int score = 0;
    bool diagnostics = false;  // handed to the reconstruction
    // What the reconstruction carries from one block to the next: the
    // return address the last linking branch saved.
    uint32_t saved_return = 0;
    bool have_return = false;
    // The reconstruction's positions.
    int64_t committed = 0, restart = 0, window = 0;
    tchart_code_cache code;
};

// Sizes the buffer for the source (large mode for records that expand into
// many instructions; the first allocation's mode stays); the records per
// block.
int tchart_alloc_state(tchart_buffer& b, const trace_source& s);
void tchart_free_state(tchart_buffer& b);
int tchart_prefetch_depth(const tchart_services& sv);
// The record from the block when it lies there, else read from its source
// into out (status cleared for a number outside the trace).
const trace_record* tchart_block_record(tchart_buffer& b, int32_t n, trace_record& out);
int tchart_fill_block(tchart_buffer& b, const tchart_services& sv, trace_source& s, int32_t first, int32_t last,
                      uint32_t mode, uint32_t read_flags, tchart_instruction_fn on_instruction,
                      tchart_message_fn on_message, void* callback_ctx);
// Reads records from..to into out (up to `room`) while the prefetch budget
// lasts; the number read in *count; a read error status or 0.
int tchart_read_ahead(const tchart_services& sv, trace_source& s, int32_t from, int32_t to, trace_record* out,
                      int room, int* count, uint32_t read_flags);
// Expands records[0..count) (numbered first_number on) into sub-entries; the count of entries in
// *out_count; 0, tchart_status_full or an error status.
int tchart_expand_cycles(const tchart_services& sv, tchart_code_cache* code, trace_source& s, int32_t first_number,
                         trace_record* records, int count, trace_sub_entry* out, int capacity, uint8_t* bytes, int byte_capacity,
                         int* out_count);
int tchart_expand_bus_cycles(const tchart_services& sv, tchart_code_cache* code, const trace_source& s,
                             int32_t first_number, trace_record* records, int count, trace_sub_entry* out, int capacity, uint8_t* bytes,
                             int byte_capacity, int* out_count);
void tchart_classify_fetches(const tchart_services& sv, trace_record* records, int count);

// The data bytes of the read and write cycles, gathered per direction for
// the list: each record's bytes and its offset within a run of
// consecutive accesses.
struct tlist_data_bytes {
    std::vector<uint8_t> read, write;
    std::vector<int32_t> at;     // per record: offset into its buffer, -1 none
    std::vector<uint8_t> run;    // per record: offset within its run (at most 240)
    std::vector<uint8_t> is_write;
};
void tlist_gather_data_bytes(const trace_record* records, int count, tlist_data_bytes& out);
void tchart_set_record_bytes(trace_record& r, const uint8_t* bytes, int count);

// A record that reads as "none": no time, status 0.
void trace_record_make_empty(trace_record& r);

// The reconstruction used when no flow layer gives one: every fetch entry
// (bus traces without prefetch, as the simulator records them) is an
// executed instruction linked to itself.
int tchart_reconstruct_fetches(void* ctx, tchart_reconstruction& r);
// The default: the fetch stream walked as a processor with or without a
// prefetch queue shows it (tchart_flow.h).
int tchart_reconstruct_flow(void* ctx, tchart_reconstruction& r);

}  // namespace ksx
