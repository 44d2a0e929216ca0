// The evaluation engine of the trace views: it turns the records of one
// trace source into function-level results (which function, symbol or task
// was active when, how long, how often, who called whom).
//
// Every statistic, chart and nesting list window keeps its own
// `teval_state` and drives it from its paint routine: `teval_init` when the
// window opens, `teval_restart` before the first step and after every change
// of the trace, then `teval_run` until it answers 0, painting what exists on
// 0x800. Only one state at a time may hold an unfinished evaluation (the
// engine owner); the others get 0x2000 until it finishes or is freed.
//
// The walkers (teval_walk.cpp) read records and report events; the nesting
// layer (teval_nesting.cpp) keeps a stack of open calls per task, charges
// every call's time to its entry and appends every change to the change
// list; the order layer (teval_order.cpp) computes the ratios, sorts the
// entries for display and prints the statistic cells.
#pragma once
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "trace/trace_source.h"

namespace ksx {

struct group_store;
struct symdb_state;
struct symdb_type;

// --- codes ------------------------------------------------------------------------------

enum teval_mode : uint8_t {
    tem_function = 0,       // STATistic Func, LINKage, TASKFunc
    tem_symbol = 1,         // STATistic sYmbol, Address, Line, DatasYmbol
    tem_list = 2,           // trace list nesting
    tem_list_marker = 3,    // trace list marker times
    tem_chart_function = 4, // function and task charts
    tem_task_state = 5,     // STATistic TASKState
    tem_chart_task_state = 6,
    tem_tree = 7,           // STATistic TREE
    tem_chart_symbol = 8,
    tem_var_state = 9,
    teval_mode_count = 10,
};

// What a mode allocates, one row per mode.
struct teval_mode_row {
    bool stacks;
    bool entries;         // entries and display order
    bool change_list;
    bool entry_nodes;     // change nodes carry entry slots (else the list form)
};
inline constexpr teval_mode_row teval_mode_rows[teval_mode_count] = {
    {true, true, false, false},   // 0
    {false, true, false, false},  // 1
    {true, false, true, false},   // 2
    {true, false, true, false},   // 3
    {true, true, true, true},     // 4
    {false, true, false, false},  // 5
    {false, true, true, false},   // 6 (task-state snapshots)
    {true, true, false, false},   // 7
    {false, true, true, true},    // 8
    {false, true, true, true},    // 9
};

enum teval_task_level : uint8_t {
    ttl_none = 0,      // no task tracking
    ttl_tracked = 1,   // stacks per task, results not split
    ttl_per_task = 2,  // entries keyed by task
    ttl_services = 3,  // as 2, OS service calls become entries
};

enum teval_status : int32_t {
    tes_ok = 0,
    tes_entries_full = 1,
    tes_too_deep = 2,
    tes_underflow = 3,
    tes_tasks_full = 4,
    tes_no_memory = 10,  // at initialisation, or a bad mode
    tes_overflow = 11,   // during the walk, or the source grew
    tes_conversion = 12,
};

// Answers of teval_run and teval_restart.
enum teval_result : int {
    ter_done = 0,
    ter_more = 0x800,       // slice ran out: paint what there is, call again
    ter_busy = 0x2000,      // another state owns the engine
    ter_os_stale = 0x600,   // the OS-awareness data could not be updated
};

// Answers of the walkers and of teval_event.
enum teval_step : int {
    tsr_ok = 0,
    tsr_status = -1,   // a status was set
    tsr_restart = -2,  // a table grew and the state restarted / slice used up
};

// Event flags handed to teval_event.
enum teval_event_flag : uint32_t {
    tef_entry = 0x10,
    tef_exit = 0x20,
    tef_both = 0x30,
    tef_interrupt = 0x40,
    tef_kernel = 0x50,    // both marks under the kernel-entry setting
    tef_jump = 0x100,     // entered by a jump: no return expected
};

// Interrupt modes.
enum teval_interrupt_mode : int32_t {
    tim_to_task = 0,   // INTRTASK: charged to the interrupted task
    tim_as_call = 1,   // INTR: ordinary calls
    tim_to_root = 2,   // default: charged to the root task
};

// Change-node kinds (the form with entries).
enum teval_change_kind : uint8_t {
    tck_plain = 0,
    tck_active = 1,
    tck_ended = 2,
    tck_switch_low = 4,   // task switch at task level 0 and 1
    tck_switch_high = 8,  // task switch at task level 2 and 3
};

// SORT criteria.
enum teval_sort_criterion : int32_t {
    tsc_off = 0,
    tsc_nesting = 1,
    tsc_address = 2,
    tsc_symbol = 3,
    tsc_time_ratio = 4,
    tsc_internal_ratio = 5,
    tsc_ratio = 6,
    tsc_count = 7,
    tsc_own_ratio = 8,
};
// The keyword of a criterion (null when it has none).
const char* teval_sort_keyword(int criterion);

// Positions: record number << 16 plus a sub-step.
inline constexpr int64_t teval_position(int32_t record) { return int64_t(record) * 65536; }
inline constexpr int32_t teval_record_of(int64_t position) { return int32_t(position >> 16); }
inline constexpr int64_t teval_no_position = int64_t(trace_record_unset) * 65536;

inline constexpr int teval_stack_frames = 200;
inline constexpr int teval_hash_slots = 100'003;
inline constexpr int teval_hash_step = 29;
inline constexpr int teval_entries_small = 1'000;
inline constexpr int teval_entries_large = 50'000;
inline constexpr int teval_tasks_small = 32;
inline constexpr int teval_tasks_large = 256;
inline constexpr int teval_nodes_per_index = 1'024;
inline constexpr int teval_name_room = 252;
inline constexpr int teval_return_list = 10;
inline constexpr uint32_t teval_root_task_id = 0;
inline constexpr int32_t teval_none = -1;  // no entry, task or node
inline constexpr char teval_interrupt_char = 0x01;
inline constexpr char teval_cut_char = 0x1D;

// --- records ----------------------------------------------------------------------------

struct teval_state_block {
    int32_t count = 0;
    int64_t total = 0;
    int64_t max = 0;
};

struct teval_task {
    uint32_t task_id = 0;
    char name[teval_name_room] = {};
    int64_t last_switch_time = trace_no_time;
    int32_t switch_count = 0;
    int32_t slot = 0;
    int32_t depth = 0;       // frames on the stack, the root frame counting as 1
    int32_t stack_base = 0;  // slot × 200
    int32_t state = 0;       // 0 undefined, 1 running, 2 ready, 3 waiting, 4 suspended
    // The bus walker's last marked record while the task was switched out.
    uint32_t saved_address[2] = {};
    uint32_t saved_kind = 0;
    uint32_t saved_status = 0;
    teval_state_block states[5];
    int32_t root_entry = teval_none;
};

struct teval_entry {
    uint32_t key_address = 0;
    uint32_t last_exit_address = 0xFFFFFFFFu;
    uint32_t range_start = 0, range_end = 0;
    uint32_t key_class = 0;
    char name[teval_name_room] = {};
    const char* group = nullptr;
    int32_t slot = 0;
    uint8_t symbol_part_length = 0;
    uint8_t created_width = 0;
    uint8_t expansion = 1;  // 0 collapsed, 1 expanded, 2 leaf
    int64_t created_position = 0, max_internal_position = 0, last_entry_position = 0;
    int64_t call_time_sum = 0, time = 0;
    int64_t own_time_sum = 0, own_time = 0;
    int64_t min_call_time = INT64_MAX, max_call_time = 0;
    int64_t min_own_time = INT64_MAX, max_own_time = 0;
    int64_t min_internal_time = INT64_MAX, max_internal_time = 0;
    int64_t min_callee_time = INT64_MAX, max_callee_time = 0;
    int64_t callee_time_sum = 0, callee_time = 0;
    int64_t max_interrupt_time = 0;
    int64_t max_suspension_time = 0;
    int32_t call_count = 0;
    int32_t internal_ratio = 0, time_ratio = 0, own_ratio = 0;
    int32_t open_count = 0;
    int32_t creation_seq = 0;
    int32_t active_count = 0;
    uint8_t is_interrupt = 0;
    uint8_t is_placeholder = 0;
    uint8_t in_view = 1;
    uint8_t in_use = 0;  // the slot holds an entry (live or merged)
    // Variable states: the size of the variable's value in bytes (1, 2, 4
    // or 8), 0 for an entry without a value (it counts accesses).
    uint8_t value_size = 0;
    // Variable states: the variable's type (none: the value shows as a
    // number).
    const symdb_type* value_type = nullptr;
    int32_t task = teval_none;
    int32_t parent = teval_none;
    int32_t merged_into = teval_none;
    int32_t next_sibling = teval_none;
};

struct teval_frame {
    int32_t entry = teval_none;
    int64_t entry_position = 0;
    int32_t entry_node = teval_none;
    uint32_t entry_address = 0;
    uint32_t entry_class = 0;
    uint32_t expected_return = 1;
    uint32_t previous_expected_return = 1;
    int64_t entry_time = 0;
    int64_t callee_time = 0, interrupt_time = 0, suspension_time = 0;
    uint8_t is_interrupt = 0, entered_by_jump = 0, group_reentry = 0;
    int32_t level_counter = 0;
    int32_t return_count = 0;
    uint32_t return_addresses[teval_return_list] = {};
    int32_t return_records[teval_return_list] = {};
};

// One change-list node. Nodes with entries use `entry_slot` and `kind`;
// the list form (modes 2 and 3) uses `value`, `task`, `pair`, `flags`,
// `extra_nodes` and `depth`; task-state snapshots carry the nibbles.
struct teval_change {
    int64_t time = trace_no_time;  // the value in the list form
    int64_t position = 0;
    int32_t next = teval_none;
    int32_t entry_slot = teval_none;
    uint8_t kind = 0;
    int32_t task = teval_none;
    int32_t pair = teval_none;
    uint8_t flags = 0;
    uint8_t extra_nodes = 0;
    int16_t depth = 0;
    // The address of the entry or exit (list form): the instruction that
    // entered or left the function, which on a bus trace lies anywhere in
    // the fetch its record shows.
    uint8_t has_address = 0;
    trace_address address{};
    std::vector<uint8_t> nibbles;
};

struct teval_change_index {
    int32_t node = teval_none;
    std::vector<uint8_t> active;  // one bit per entry slot (empty: none)
};

// The last record that carried an entry or exit mark (bus walker).
struct teval_marked_record {
    uint32_t flags = 0;
    uint32_t kind = 0;
    uint32_t status = 0;
    uint32_t width = 0;
    uint32_t address = 0;
    uint32_t address_copy = 0;
    int32_t record = trace_record_unset;
};

// A conversion applied to every time the engine takes (the energy
// evaluation turns time into accumulated energy); all ones on failure.
using teval_conversion_fn = int64_t (*)(void* context, int64_t position, int64_t time);
inline constexpr int64_t teval_conversion_failed = -1;

// What the engine needs of the OS awareness: task names (null: the id in
// hex). The snapshot and task decoders are not part of this build yet.
using teval_task_name_fn = void (*)(void* context, uint32_t task_id, char* out, int room);

// A function's address range, as the flow recognition looks it up.
struct teval_function_range {
    uint32_t start = 0;
    uint32_t end = 0;  // inclusive
    uint32_t flags = 0;
};
using teval_function_fn = bool (*)(void* context, uint32_t address, uint32_t access_class, teval_function_range* out);

// One executed instruction handed to the flow recognition.
struct teval_instruction {
    uint32_t address = 0;
    uint32_t access_class = 0;
    uint32_t length = 4;
    int64_t position = 0;
    int64_t time = 0;
    uint32_t decoder_flags = 0;  // bit 1: no branch information
    uint32_t kind = 0;           // branch kind (flow flags of the instruction table)
    bool has_target = false;
    uint32_t target = 0;
};

struct teval_branch {
    uint32_t kind = 0;
    bool has_target = false;
    uint32_t target = 0;
};

struct teval_state {
    uint8_t mode = tem_function;
    int32_t entry_count = 0;
    int32_t baseline_entry_count = 0;
    int32_t entry_capacity = 0;
    int32_t status = tes_ok;
    int32_t status_record = trace_record_unset;
    int32_t cursor = 0;
    int32_t cursor_at_start = 0;
    teval_marked_record last_marked;
    int64_t step_start_time = trace_no_time;
    int64_t last_time = trace_no_time;
    int64_t before_first = 0;  // the last instruction position the walk handled
    int64_t first_positions[3] = {};
    uint8_t pending_branch = 0, branch_to_own_start = 0, pending_exit = 0, interrupt_entry_next = 0,
            task_switch_records = 0;
    int32_t free_scan = 0;
    int64_t pending_exit_time = 0, pending_exit_position = 0;
    trace_address pending_exit_address;
    int32_t first_event = 0;
    uint32_t options = 0;  // function modes: bit 0 linkage
    int32_t interrupt_mode = tim_to_root;
    int32_t marks_written = 0;
    int32_t use_marks = 0;
    int32_t task_mode = ttl_none;
    uint32_t linkage_target = 0;
    uint32_t serial = 0;
    int32_t creation_counter = 0;
    int32_t record_capacity = 0;
    int32_t task_capacity = 0;
    uint8_t name_width = 10;
    bool keep_baseline = false;
    int32_t current_task = 0;
    trace_source** source_cell = nullptr;
    void* conversion_context = nullptr;
    teval_conversion_fn conversion = nullptr;
    int32_t cts_mode = 0;
    int32_t fast_flow = 1;
    int32_t task_count = 0, baseline_task_count = 0;
    int32_t sample_count = 0, baseline_sample_count = 0;
    int64_t total_time = 0;
    int64_t total_interrupt_time = 0;
    int64_t baseline_total_time = 0, baseline_total_interrupt_time = 0;
    int64_t unset_time = trace_no_time;
    int32_t focus_entry = teval_none;
    // Change list: nodes in append order (a pool that only grows until the
    // next restart), the index every 1,024 nodes, the readers' cache.
    std::vector<teval_change> nodes;
    int32_t head = teval_none, tail = teval_none;
    std::vector<teval_change_index> index;
    int32_t cached_node = teval_none;
    size_t node_limit = 0;  // 0: no limit (tests set one to reach status 11)
    // Tables.
    std::vector<teval_frame> frames;
    std::vector<teval_entry> entries;
    std::vector<teval_task> tasks;
    std::vector<int32_t> hash;
    std::vector<teval_entry> baseline_entries;
    std::vector<teval_task> baseline_tasks;
    std::vector<int32_t> order;
    std::vector<int32_t> display_position;
    int32_t order_count = 0;
    int32_t visible_count = 0;
    int32_t sort_criterion = -1;
    int32_t sort_visible_first = -1;
    std::vector<uint8_t> task_state_nibbles;
    // Services the engine reaches.
    symdb_state* symbols = nullptr;
    // The address groups: a call into a hidden group counts as a call of
    // the group (null: no groups).
    group_store* groups = nullptr;
    std::deque<std::string> group_names;  // the names group entries point at
    // The function lookup of the flow recognition (null: the symbols').
    teval_function_fn function_at = nullptr;
    void* function_context = nullptr;
    void* os_context = nullptr;
    teval_task_name_fn task_name = nullptr;
    bool has_tables = false;
};

// --- global settings ----------------------------------------------------------------

// What the evaluation asks of the debugger.
struct teval_debugger_services {
    // Break.SetFunc has run since start: its entry and exit marks are set
    // up, and the walkers read them instead of recognising entries and
    // exits themselves.
    bool (*functions_marked)();
};
bool teval_no_function_marks();
inline constexpr teval_debugger_services teval_debugger_default_services = {teval_no_function_marks};

struct teval_globals {
    uint8_t prefetch = 0;
    uint8_t prefetch_cycles = 0;
    int32_t sort = tsc_off;
    std::string sort_pattern;
    bool sort_visible_first = false;
    uint32_t owner = 0;           // serial of the state with an unfinished evaluation
    bool evaluation_pending = false;
    uint32_t serial_counter = 0;
    // The records' entry and exit marks are read as by Break.SetFunc's
    // (the debugger's flag, teval_debugger, sets it as well).
    bool function_marking = false;
    bool kernel_entry = false;
    bool ignore_range_active = false;
    uint32_t ignore_start = 0, ignore_end = 0;
    uint32_t slice_ms = 100;
    // Set when the statistic windows must recompute.
    bool recompute = false;
    teval_debugger_services debugger = teval_debugger_default_services;
};
teval_globals& teval_settings();
void teval_settings_reset();
const teval_debugger_services& teval_debugger();
void teval_debugger_install(const teval_debugger_services& sv);

// --- life cycle (teval_state.cpp) ------------------------------------------------------

// kind: low byte mode, bits 8-9 task level. evaluation_kind 0 ordinary,
// 1 context-tracking replay, 2 energy (conversion given).
void teval_init(teval_state& s, trace_source** source_cell, uint32_t kind, bool keep_baseline, int evaluation_kind,
                int32_t sort_criterion, int32_t sort_visible_first, teval_conversion_fn conversion = nullptr,
                void* conversion_context = nullptr);
int teval_restart(teval_state& s, bool full);
int teval_run(trace_source& source, teval_state& s, bool take_ownership);
int teval_grow_entries(teval_state& s);
int teval_grow_tasks(teval_state& s);
void teval_free(teval_state& s);
inline void teval_free_thunk(void* s) { teval_free(*static_cast<teval_state*>(s)); }
// Saves the live results as the baseline that a restart without `full`
// continues from (accumulating windows).
void teval_save_baseline(teval_state& s);
trace_source* teval_source(const teval_state& s);
bool teval_mode_has(const teval_state& s, bool teval_mode_row::*what);

// The mark bitmap of a source: records the statistic leaves out.
uint8_t* teval_mark_bitmap(trace_source& source);
void tchart_clear_bitmap(trace_source& source);
void teval_mark_clear_cb(trace_source& source);
int teval_mark_test(const trace_source& source, int32_t record);
void teval_mark_set(trace_source& source, int32_t record);

// STOre lines of the statistic settings.
void teval_store_settings(std::vector<std::string>& lines);

// --- nesting and accumulation (teval_nesting.cpp) ----------------------------------

int teval_event(teval_state& s, trace_address address, uint32_t flags, int64_t position, int64_t time);
int teval_task_switch(teval_state& s, int64_t position, int64_t time, uint32_t task_id);
// The task's slot, teval_none when the table is full, -2 when it grew and
// the state restarted.
int32_t teval_task_enter(teval_state& s, uint32_t task_id, int64_t start_time, int64_t first_time);
// The key class of an entry that stands for an address group.
inline constexpr uint32_t teval_group_key_class = 0x7FFF0000u;
// When a hidden address group holds the address: the group's name (kept in
// the state) and its entry key; else null.
const char* teval_hidden_group(teval_state& s, const trace_address& a, trace_address* key);
// A group's name kept in the state, for the entries that name it.
const char* teval_group_name(teval_state& s, const std::string& name);
int32_t teval_entry_lookup(teval_state& s, const trace_address* address, const char* group, int32_t task,
                           int32_t parent, bool interrupt, int64_t position);
int32_t teval_entry_alloc(teval_state& s);
void teval_rehash(teval_state& s);
int teval_merge_placeholders(teval_state& s);
int teval_merge_duplicates(teval_state& s);
void teval_merge_entry(teval_state& s, int32_t into, int32_t from);
void teval_renumber_order(teval_state& s, int32_t caller, int32_t callee);
void teval_renumber_change_bits(teval_state& s, int32_t old_slot, int32_t new_slot);
// Appends a node (nodes come from the pool; teval_none when it is spent).
int32_t teval_append_change(teval_state& s, const teval_change& node);
// Closes every open call at the end of the trace.
void teval_close_open_calls(teval_state& s);
teval_frame& teval_top_frame(teval_state& s);
teval_frame* teval_stack(teval_state& s, int32_t task);
bool teval_entry_live(const teval_state& s, int32_t slot);

// Change-list readers.
int32_t teval_find_change(teval_state& s, int64_t position, std::vector<uint8_t>* active);
int32_t teval_find_change_by_time(teval_state& s, int64_t time, std::vector<uint8_t>* active);
int32_t teval_find_change_in_record(teval_state& s, int64_t position, bool* found);

// --- order, ratios and cells (teval_order.cpp) ---------------------------------------

int32_t teval_ratio(int64_t value, int64_t total);
void teval_compute_ratios(teval_state& s);
int32_t teval_sort(teval_state& s);
int teval_name_matches(const char* name, const char* pattern);
// The name from the start of its symbol part.
const char* teval_symbol_part(const teval_entry& e);
// The printed form of a name: trailing blanks dropped, from after the last
// backslash or the last double blank.
std::string teval_printed_name(const teval_entry& e);

// --- walkers (teval_walk.cpp) ------------------------------------------------------------

int teval_walk_bus(trace_source& source, teval_state& s);
// A flow source whose records mark the task switches, per task: only the
// switches are walked (the results hold one entry per task).
int teval_walk_task_records(trace_source& source, teval_state& s);
int teval_walk_cycle_changes(trace_source& source, teval_state& s, uint32_t class_mask);

// --- flow recognition (teval_flow.cpp) -------------------------------------------------

// The branch kind and target of a classic PowerPC instruction word.
teval_branch teval_decode_branch(uint32_t word, uint32_t address);
// Decides whether an executed instruction enters or leaves a function and
// reports it (teval_event's answers).
int teval_flow_instruction(teval_state& s, const teval_instruction& in);

// --- walkers over executed instructions (teval_flow_walk.cpp) -----------------------------

// A bus trace through the evaluation buffer's reconstruction.
int teval_walk_flow_buffer(trace_source& source, teval_state& s);
// A flow source whose records hold one instruction each, or several.
int teval_walk_flow_disassemble(trace_source& source, teval_state& s);
int teval_walk_flow_expand(trace_source& source, teval_state& s);
// A flow source with the entry and exit marks of Break.SetFunc.
int teval_walk_flow_marked(trace_source& source, teval_state& s);

}  // namespace ksx
