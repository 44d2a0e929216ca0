// CTS: the target's past state rebuilt from a recorded program flow.
//
// The replay steps the recorded instructions on the simulator (one engine,
// sim/) and keeps what it learns in a context: the simulator's registers
// with their known masks and a reconstructed memory, a sparse four-level
// tree of 64-byte pages in which every byte carries access bits. A context
// is saved as a checkpoint at the start of every interval of 2^k records;
// checkpoints share unchanged tables and pages through generation numbers
// (a structure of another generation is copied before it is changed).
//
// Everything lives in two bump pools (64 KB chunks): the checkpoint pool
// (preparing passes and checkpoints) and the seek pool (what one seek's
// replay creates, reset at every seek). Nothing is freed singly.
//
// What CTS needs of its neighbours (the target's memory and registers, the
// memory map, symbols, the recorded flow) comes through `cts_services`;
// the defaults answer "nothing there", so tests install only what they use.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cts/cts_cache_settings.h"
#include "cts/cts_capture.h"
#include "cts/cts_hll.h"
#include "sim/sim_context.h"

namespace ksx {

// --- positions ---------------------------------------------------------------------

// record << 16 | sub-index of the instruction within the record's flow.
using cts_position = int64_t;
inline constexpr cts_position cts_no_position = int64_t(uint64_t(0xFFFFEFFFu) << 32 | 0xF0000000u);
// What the current position holds when no position is shown.
inline constexpr cts_position cts_current_none = int64_t(uint64_t(0xFFFF8000u) << 32 | 0x00010000u);
// Last match before any match was found.
inline constexpr cts_position cts_no_match = int64_t(uint64_t(0x7FFFu) << 32 | 0xFFFF0000u);
inline constexpr cts_position cts_at_record(int64_t record) { return record * 65536; }
inline constexpr int32_t cts_record_of(cts_position p) { return int32_t(p >> 16); }

// --- access bits of one reconstructed byte -------------------------------------------

enum cts_access_bit : uint8_t {
    cab_known = 0x80,
    cab_no_write = 0x40,
    cab_no_read = 0x20,
    cab_written = 0x10,
    cab_read = 0x08,
    cab_const = 0x04,
    cab_volatile = 0x02,
    cab_lost = 0x01,
};

// Memory-map attributes the pages take their first marks from.
enum cts_map_attribute : uint32_t {
    cma_volatile = 0x01,
    cma_const = 0x02,
    cma_initvar = 0x04,
    cma_deny = 0x08,
};

// Result codes of a memory read answered here.
inline constexpr int cts_read_done = 1;
inline constexpr int cts_read_unknown = 37;

// Address spaces of access classes (class >> 16 & 0xFFF style spaces the
// debugger uses in the class word).
inline constexpr uint32_t cts_class_program_bit = 0x10000000u;
inline constexpr uint32_t cts_class_absolute_bit = 0x40000000u;
inline constexpr uint32_t cts_class_data = 0x21000000u;
inline constexpr uint32_t cts_class_program = 0x11000000u;
inline constexpr uint32_t cts_class_any = 0x3F100000u;

// --- the page tree --------------------------------------------------------------------

inline constexpr int cts_page_bytes = 64;

struct cts_page {
    int32_t generation;
    uint32_t alignment_mask;   // 3, 1 or 0: granularity of the per-page statistics
    uint32_t granularity_shift;
    uint8_t* statistics[4];    // instruction cache, data cache, L2, L3 (the cache model)
    uint8_t data[cts_page_bytes];
    uint8_t access[cts_page_bytes];
};

struct cts_page_table {
    void* next[64];  // level 4: pages; else tables
    int32_t generation;
};

// The cache, TLB and branch-unit blocks a context carries (the cache model
// fills them; null here means not created in this context).
enum cts_unit : int {
    cu_icache, cu_dcache, cu_l2, cu_l3, cu_itlb, cu_dtlb, cu_tlb0, cu_tlb1, cu_btac, cu_return_stack,
    cu_static_prediction, cts_unit_count,
};

// One function entry of an interval's work list (call statistics, event
// pages).
struct cts_function_entry {
    uint32_t address;
    uint32_t access_class;
    int32_t offset;   // position - interval base
    int64_t time;
    uint32_t kind;
};

// One way of a set in the target's cache view.
struct cts_view_way {
    uint8_t valid = 0;
    uint8_t dirty = 0;  // four bits, one per quarter of the line
    uint8_t lock = 0;
    uint32_t tag = 0;
};

// Per-page cache statistics: one granule's counters.
struct cts_granule {
    uint32_t hits = 0, misses = 0, victims = 0;
};

// One chart point: the counters every 256 records of an interval.
struct cts_chart_info {
    int64_t time = 0;
    uint32_t caches[4][6] = {};  // hits, misses, unknown, victims, trashes + nawrites, writes + reads
    uint32_t total_clocks = 0, work_clocks = 0, further_clocks = 0;
    uint32_t bus_clocks[4] = {};
    bool written = false;
};

// The counters of the CACHE mode a context carries (reset with it).
struct cts_cache_context {
    // Buses: eight access counts, clocks and bytes each.
    uint32_t bus_counts[4][8] = {};
    uint64_t bus_clocks[4] = {};
    uint64_t bus_bytes[4] = {};
    uint32_t l1_outgoing = 0;
    // Clocks and instructions.
    uint32_t total_clocks = 0, work_clocks = 0, further_clocks = 0;
    uint64_t idle_clocks = 0;
    int64_t last_clocks = 0;
    bool primed = false;
    uint32_t gaps = 0, instructions = 0, taken = 0, not_taken = 0;
    uint32_t stall_clocks = 0, istall_clocks = 0;
    // Fetch state of the last instruction.
    uint32_t branch_state = 0;
    int32_t fetch_size = 0;  // 2 VLE, 4, 0 after a reset, -1 no state
    uint32_t last_fetch = 0;
    // The prefetch queue and the branch waiting for its training.
    uint32_t queue_address[6] = {}, queue_flags[6] = {};
    uint32_t next_fetch = 0, next_flags = 0;
    uint32_t branch_address = 0, branch_target = 0, pending_branch = 0;
};

struct cts_context {
    cts_page_table* directory[256];
    void* units[cts_unit_count];
    sim_context sim;
    // Current-function state of the group filter.
    uint32_t function_address = 0, function_class = 0;
    int32_t function_state = -2;
    int32_t group_enabled = 1;
    int32_t group_index = -1;
    // The task the recording last showed running (the OS awareness's
    // current-task word).
    uint32_t task = 0;
    int32_t task_known = 0;
    // Where the context stands and the bounds of the replay that made it.
    cts_position own = 0, low = 0, high = 0;
    // Saved with a checkpoint.
    cts_function_entry* functions = nullptr;
    int32_t function_count = 0;
    int32_t has_events = 0;
    // Counters.
    int32_t mismatches = 0;
    int32_t gaps = 0;
    int64_t instructions = 0;
    int32_t group_changes = 0;
    int32_t task_switches = 0;
    cts_cache_context cache;
};

// A bump pool of 64 KB chunks, released as a whole or back to a mark.
class cts_pool {
public:
    struct mark {
        size_t chunk = 0;
        size_t used = 0;
    };
    void* alloc(size_t size);
    void reset();
    mark position() const { return {current_, used_}; }
    void release_to(mark m);
    size_t bytes_held() const;

private:
    static constexpr size_t chunk_size = 65536;
    std::vector<std::unique_ptr<uint8_t[]>> chunks_;
    std::vector<size_t> sizes_;
    size_t current_ = 0;
    size_t used_ = 0;
};

// The target read cache: 64-byte lines of the real target.
struct cts_read_cache_entry {
    uint32_t offset = 0;
    uint32_t access_class = 0;
    uint32_t stamp = 0;
    int result = 0;
    uint8_t data[64] = {};
    bool used = false;
};
inline constexpr int cts_hash_buckets = 10007;

struct cts_read_cache {
    std::vector<int32_t> buckets;  // index into entries, -1 empty
    std::vector<cts_read_cache_entry> entries;
    size_t next_free = 0;
    uint32_t stamp = 0;
    int32_t last_hit = -1;
};

// A run record: checkpoints and the context the replay works on.
struct cts_run {
    int32_t pass_state = 0;
    int32_t slot_count = 0;
    int32_t source_generation = -1;
    bool truncated = false;
    uint8_t register_mode = 0;  // 0-3, the third argument of the register fill
    bool use_vm = false, start_snapshot = false, use_const = false, use_memory = false;
    bool use_register = false, use_cache = false, busy = false;
    bool task_aware = false;
    cts_position current = 0, current_low = 0, current_high = 0;
    cts_pool seek_pool, checkpoint_pool;
    int32_t progress = 0;
    int32_t window_offset = 0;
    int32_t first = 0, last_plus_one = 0;
    int32_t window_start = 0, window_end = 0;
    cts_position window_start_position = 0, window_end_position = 0;
    bool position_reset = false;
    cts_context context;
    std::vector<cts_context*> checkpoints;
    // CACHE mode: one chart point per 256 records of the window.
    std::vector<cts_chart_info> charts;
};

// --- what CTS needs of its neighbours ------------------------------------------------

struct cts_state;

// One byte of a recorded bus cycle.
enum cts_cycle_flag : uint32_t {
    ccf_write = 0x40,
    ccf_no_data = 0x8000,
    ccf_other = 0x40000,  // not an access of this instruction
};
struct cts_bus_cycle {
    uint32_t flags = 0;
    uint8_t first = 0;  // non-zero on the first byte of an access
    uint8_t data = 0;
    uint32_t address = 0;
};

// Flow flags and branch flags of a flow entry.
enum cts_flow_flag : uint32_t {
    cff_no_data_address = 0x1,
    cff_not_taken = 0x2,
    cff_taken = 0x4,
    cff_interrupt_follows = 0x100,
};
enum cts_branch_flag : uint32_t {
    cbf_target = 0x1,
    cbf_target_cond = 0x2,
    cbf_jump = 0x4,
    cbf_jump_cond = 0x8,
    cbf_return = 0x10,
    cbf_call = 0x40,
    cbf_not_executed = 0x100,
    cbf_exception_return = 0x1000000,
};

// One executed instruction as the trace processing hands it over.
struct cts_flow_entry {
    uint32_t address = 0;
    uint32_t access_class = 0;
    int length = 4;
    const uint8_t* bytes = nullptr;  // none: an entry without instruction
    cts_position position = 0;
    int64_t time = 0;
    const cts_bus_cycle* cycles = nullptr;
    int cycle_count = 0;
    uint32_t flow_flags = 0;
    uint32_t branch_flags = 0;
    uint32_t branch_target = 0;
};

struct cts_services {
    // The recorded flow: first record, last record + 1 and the content
    // generation of the source; false when it cannot be read.
    bool (*source_bounds)(cts_state& c, int32_t* first, int32_t* last_plus_one, int32_t* generation);
    // Hands every flow entry of the records first..last (inclusive) to
    // cts_execute_instruction in order, stopping when it answers 0. 0 done.
    int (*process_records)(cts_state& c, int32_t first, int32_t last);
    // The debugger's register file (302 words) and the views of the
    // reconstructed state: shown (registers and their known masks) and
    // back to the target's.
    uint32_t* (*register_file)(cts_state& c);
    void (*show_registers)(cts_state& c, const sim_context* state);
    // Writes the registers (92 words) into the target, each only in the
    // bits its known mask holds: 1 done. The names of the registers the
    // replay does not know at all (left as the target has them) go to
    // `unknown`, separated by blanks.
    int (*write_registers)(cts_state& c, const uint32_t* words, const uint32_t* known, std::string* unknown);
    // Reads 64 bytes of the real target (bypassing CTS): the result code.
    int (*target_read)(cts_state& c, uint32_t offset, uint32_t access_class, uint8_t* out);
    // Writes bytes into the target: 1 done.
    int (*target_write)(cts_state& c, uint32_t offset, uint32_t access_class, const uint8_t* data, uint32_t n);
    // The memory map: attributes of the block holding the address and the
    // bytes left in it (0: to the end of the address space).
    uint32_t (*map_attributes)(cts_state& c, uint32_t offset, uint32_t* bytes_left);
    // The program image (VM) holds the address: copies the 64-byte line.
    bool (*vm_line)(cts_state& c, uint32_t offset, uint8_t* out);
    // Symbols: the function holding an address, a line starting at it.
    bool (*function_at)(cts_state& c, uint32_t address, uint32_t* start, uint32_t* end);
    bool (*line_starts_at)(cts_state& c, uint32_t address);
    // The target is running (its present state cannot be read).
    bool (*target_running)(cts_state& c);
    // Progress of a long pass (0-200), and the user's break.
    void (*progress)(cts_state& c, const char* text, int value);
    bool (*user_break)(cts_state& c);
    // A consistency notice in the message line.
    void (*notice)(cts_state& c, const std::string& text);
    // The register snapshot recorded for a record (79 words), or null.
    const uint32_t* (*register_snapshot)(cts_state& c, int32_t record);
    // Chooses the trace source CTS replays (the trace-file source with
    // file) and checks that it can be read (raises its error).
    void (*select_source)(cts_state& c, bool file);
    // Clears the debugger's ring of recent program-counter positions.
    void (*clear_recent_pcs)(cts_state& c);
    // The views refresh after a completed seek.
    void (*views_refresh)(cts_state& c);
    // Milliseconds of a monotonic clock.
    uint64_t (*now_ms)(cts_state& c);
    // The target's cache views (unit 0 IC .. 3 L3): the geometry (false:
    // no view), and one set's ways read from the target (1 done, else the
    // error; the ways then hold what the view had). Lock byte: bit 2 set
    // when bits 0 (instructions) and 1 (data) tell the kind.
    bool (*cache_view_geometry)(cts_state& c, int unit, int* sets, int* ways, int* width);
    int (*cache_view_set)(cts_state& c, int unit, int set, struct cts_view_way* ways, int count);
    // The selected CPU's caches, TLBs and MMU kind (the CACHE defaults).
    void (*cpu_caches)(cts_state& c, cts_cpu_caches* out);
    // The symbolic form of a data address ("" when there is none).
    std::string (*symbolic_address)(cts_state& c, uint32_t address);
    // An entry of the target's TLB view (tlb: 0 ITLB .. 3 TLB1) in the
    // cache model's form: 1 when it is there.
    int (*tlb_view_entry)(cts_state& c, int tlb, int entry, uint32_t* effective, uint32_t* real, uint32_t* mask,
                          uint8_t* flags);
    // Gap closing: SYStem.Option SMARTTRACE is on; SYStem.Option IBUS (0-7).
    bool (*smart_trace)(cts_state& c);
    int (*ibus_mode)(cts_state& c);
    // The gap search's diagnostic lines are wanted; one line to the DIAG area.
    bool (*gap_diagnostics)(cts_state& c);
    void (*diag_line)(cts_state& c, const std::string& line);
    // The address lies in no hidden group (the line steps pass through
    // hidden code as the debugger's do).
    bool (*address_shown)(cts_state& c, uint32_t address, uint32_t access_class);
    // The address group that holds the address: its index, -1 for the
    // other addresses, -2 when no groups exist.
    int32_t (*group_index)(cts_state& c, uint32_t address, uint32_t access_class);
    // Where the OS awareness keeps the running task's word and its size
    // in bytes (1-4); false without an OS awareness.
    bool (*task_word)(cts_state& c, uint32_t* address, uint32_t* size);
    // The registers (92 words) kept when the recording was armed with the
    // target stopped, or null when no such state is kept.
    const uint32_t* (*start_registers)(cts_state& c);
};

cts_services cts_default_services();

// --- the settings of the CTS group -----------------------------------------------------

enum cts_mode_value : uint8_t { ctm_full = 0, ctm_memory = 1, ctm_cache = 2 };

struct cts_settings {
    uint8_t mode = ctm_full;
    bool use_sim = false;
    bool use_vm = false;
    bool use_const = true;
    bool use_memory = true;
    bool use_register = true;
    bool use_cache = true;
    bool use_read_cycle = true;
    bool use_write_cycle = true;
    bool selective_trace = false;
    bool incremental = true;
};

// --- the replay state ---------------------------------------------------------------------

// Statistic counters of the memory usage.
struct cts_statistics {
    int64_t contexts = 0;
    int64_t unit_records = 0, unit_bytes = 0;
    int64_t page_tables = 0, pages = 0;
    int64_t page_statistics = 0, page_statistics_bytes = 0;
    int64_t function_entries = 0, chart_records = 0;
};

// Pending comparison of recorded against reconstructed bytes.
struct cts_pending_compare {
    uint8_t before[4] = {};
    uint8_t recorded[4] = {};
    int count = 0;
    bool mismatch = false;
};

struct command_record;
struct debugger_state;
struct cts_event_state;

struct cts_state {
    cts_services services = cts_default_services();
    // The debugger the commands read their arguments with, and the tables
    // of the group bound to this state (MODE keywords, the FILE option).
    debugger_state* debugger = nullptr;
    const command_record* mode_table = nullptr;
    const command_record* file_options = nullptr;
    void* user = nullptr;  // handed to nothing here: the installer's own pointer
    cts_settings settings;
    // Derived by cts_apply_settings.
    int interval_shift = 12;
    bool memory_mode = false, cache_mode = false, simulate = false;

    std::unique_ptr<cts_run> run;
    std::unique_ptr<cts_run> background;
    // Background processing: the margin (intervals) its next window gets,
    // whether its idle hook is installed, and a slice running.
    int32_t background_margin = 4;
    bool background_hook = false;
    bool in_background = false;
    cts_pool* pool = nullptr;  // the pool of the running replay
    int32_t generation = 0;
    int32_t report_suppression = 0;  // gap-closing trials count reports here
    cts_statistics statistics;
    std::unique_ptr<cts_read_cache> read_cache;
    // The translation cache (one entry).
    uint32_t translated_page = 0xFFFFFFFFu;

    // The replay.
    int32_t replay_state = 0;
    int32_t seek_kind = 0;
    int32_t check_mode = 0;       // -1 violations, -2 warnings, n access ranges
    int32_t caller_check_mode = 0;
    bool stop_request = false;
    cts_position replay_position = 0;
    int64_t replay_time = 0;
    cts_position reached = 0, reached_low = 0, reached_high = 0;
    cts_position target = 0, stop_position = 0;
    cts_position last_match = cts_no_match, second_match = cts_no_match;
    cts_position current = cts_current_none;
    int64_t current_time = 0;
    cts_position undo_position = 0;
    cts_position fill_limit = 0;  // end of the interval an event-page fill replays
    std::shared_ptr<cts_event_state> events;  // the event pages (cts_events.h)
    cts_hll_services hll = cts_hll_default_services();  // the variables of HLL nodes
    cts_capture_services capture = cts_capture_default_services();  // CTS.CAPTURE's copy
    uint32_t seek_value = 0;      // the start PC of the step kinds
    bool seek_value_set = false;
    uint32_t return_address = 0;
    bool return_address_set = false;
    bool function_remembered = false;
    uint32_t remembered_function = 0;
    uint32_t search_flags = 0;
    bool recording = false;
    cts_position interval_base = 0;
    std::vector<cts_function_entry> work_list;
    size_t work_list_capacity = 0;
    bool work_list_overflow = false;
    // Replay inputs of one entry.
    std::vector<uint8_t> read_data, write_data;
    cts_pending_compare pending;
    uint32_t replay_class = 0;  // address space of data-address translation
    // Function-entry recording.
    uint32_t pending_flags = 0;
    bool jump_to_own_start = false;
    bool deferred_set = false;
    uint32_t deferred_address = 0;
    int32_t deferred_offset = 0;
    int64_t deferred_time = 0;
    int32_t depth = 0;
    uint8_t depth_counters[200] = {};

    // CTS on: the debugger shows the reconstructed state.
    bool view_active = false;
    bool view_remembered = false;
    cts_position view_position = 0;
    // What the trace views were told: the source generation whose whole
    // processing completed (ready), the one being processed, and the guard
    // against a view asking again from inside the processing.
    int32_t ready_generation = -1;
    int32_t pending_generation = -1;
    bool answering_views = false;
    bool source_chosen = false;
    bool source_file = false;  // the chosen source is the trace-file source
    bool use_file = false;
    bool stale = false;  // target-state flag 4: the results are out of date
    // Recent consistency notices (the message line shows the last).
    std::vector<std::string> notices;

    // The CACHE mode: the units' settings and the words of one step.
    cts_cache_settings cache;
    cts_cpu_caches cache_cpu;                      // the selected CPU's caches (defaults)
    // The debugger's cache images show the replay's caches (the views put the
    // target's back when the CACHE-mode views are no longer valid).
    bool cache_images_installed = false;
    std::shared_ptr<struct cts_reference> reference;  // the views' reference snapshot
    bool new_instruction = false;  // the step hook set it: forget the last missed set once
    bool burst = false;            // a later word of a load or store multiple
    uint32_t step_stalls = 0;      // bus clocks the memory hooks charged in this step
    bool fetching = false;         // the bus charges are an instruction fetch's
    uint32_t fetch_result = 0;     // cts_fetch_result of the last fetch lookup
    cts_granule scratch_granule;   // the counters of accesses kept out of the statistics
    uint32_t entry_branch_flags = 0, entry_flow_flags = 0;
    int64_t entry_time = 0;
    int32_t chart_index = 0;
    // The access conditions of the last request (caller_check_mode holds
    // their count, -1 violations or -2 warnings; check_mode the replay's).
    struct access_condition {
        uint32_t start = 0, start_class = 0, end = 0, end_class = 0;
        uint32_t value_count = 0;
        struct value_rule {
            bool is_range = false;
            uint64_t low = 0, high = 0;  // value and mask for a mask rule
        } values[10];
        uint32_t flags = 0;
    } conditions[32];
    const char* violation_text = nullptr;
    uint32_t violation_address = 0;
    // The record marks' baselines (instruction side, data side).
    uint32_t mark_base[2][5] = {};
    bool mark_present[2] = {};
};

// --- state and memory -------------------------------------------------------------------

void cts_state_reset(cts_state& c);
// Recomputes the derived values from the settings.
void cts_apply_settings(cts_state& c);

void* cts_alloc(cts_state& c, size_t size);
void* cts_alloc_list(cts_state& c, size_t size);
cts_page* cts_page_lookup(cts_state& c, uint32_t physical, bool create);
// Answers a debugger read from the reconstructed memory: result code.
int cts_memory_read(cts_state& c, uint32_t offset, uint32_t access_class, uint8_t* out, uint32_t length);
int cts_target_read_cached(cts_state& c, uint32_t offset, uint32_t access_class, uint8_t* out);
void cts_mark_stack_allocated(cts_state& c, uint32_t address, uint32_t length);
void cts_mark_stack_released(cts_state& c, uint32_t address, uint32_t length);
// Writes every known and written byte into the target: 1 done, else the
// failing write's result.
int cts_write_back_memory(cts_state& c);
// The ten-character access text of a range.
std::string cts_access_text(cts_state& c, uint32_t address, uint32_t length);
// The access marks of one byte (the memory map's where no page holds it).
uint8_t cts_access_marks(cts_state& c, uint32_t address);
// The access text of bytes whose marks have `all` in common and `any`
// between them.
const char* cts_access_word(uint8_t all, uint8_t any);
std::string cts_status_text(const cts_state& c);
std::vector<std::string> cts_memory_statistics(const cts_state& c);
void cts_report_inconsistency(cts_state& c, const char* text, uint32_t value);
void cts_report_mismatch(cts_state& c, const char* text, uint32_t value, uint32_t expected);
void cts_reset_context_state(cts_state& c);
void cts_reset_memory_marks(cts_state& c);
void cts_run_reset(cts_state& c);
void cts_shutdown(cts_state& c);
// Copies a context (tables are shared, not copied).
void cts_context_copy(cts_context& destination, const cts_context& source);
// The first marks of a new page's bytes from the memory map.
void cts_page_map_marks(cts_state& c, cts_page& page, uint32_t page_address);

// The simulator's memory callbacks of the replay and the flow hooks CTS
// installs into the simulator (they reach the one state installed with
// cts_bind).
void cts_bind(cts_state* c);
// The module's start state: nothing bound.
void cts_module_reset();
cts_state* cts_bound();
void cts_read_hook(uint32_t address, int kind, uint32_t* value, uint32_t address_known, uint32_t* known);
// Fills the bytes of a page that have none of known, volatile, lost from
// where the settings allow (VM, target memory, constants).
void cts_page_fetch(cts_state& c, cts_page& page, uint32_t address);
// Whether a value satisfies an access condition's value rules (`full`:
// the known mask of a fully known value of the access's width).
bool cts_value_matches(const cts_state::access_condition& a, uint32_t value, uint32_t known, uint32_t full);
void cts_note_violation(cts_state& c, const char* text, uint32_t address);
void cts_write_hook(uint32_t address, int kind, uint32_t value, uint32_t address_known, uint32_t value_known);
// Installs the context's simulator context with the replay callbacks.
void cts_install_context(cts_state& c);
void cts_save_context(cts_state& c);

}  // namespace ksx
