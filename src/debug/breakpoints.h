// The breakpoint list: every breakpoint the user or the system has set,
// with its conditions, counters, commands and actions. It is a host-side
// model; every change ends in a commit (bp_commit.h) that decides how each
// breakpoint is realised (software patch, on-chip comparators, the probe's
// breakpoint hardware, or a mark) and rebuilds the address index that the
// windows and the stop handling look up.
//
// Addresses are kept in canonical form: the class of start and end is
// resolved (program class for breakpoints with the Program type, data class
// otherwise) and replaced by the address's space key. Two addresses are the
// same breakpoint address when their offsets are equal and, only while the
// symbols' space mode is not 0, their space keys are equal too.
//
// The state lives in `breakpoint_store` (`debugger_state::bp`); what the
// list needs of flash programming, the trigger compilers, the access
// sequences, the analyser and the windows comes through
// `breakpoint_services`, whose defaults answer "none".
#pragma once
#include <cstdint>
#include <vector>

#include "core/command_table.h"
#include "debug/bp_conditions.h"
#include "expr/expr_result.h"

namespace ksx {

struct debugger_state;

// --- type bits ("PHSRWABCDE" in bit order) --------------------------------------------

enum bp_type_bit : uint32_t {
    bpt_program = 0x1,
    bpt_hll = 0x2,
    bpt_spot = 0x4,
    bpt_read = 0x8,
    bpt_write = 0x10,
    bpt_alpha = 0x20,
    bpt_beta = 0x40,
    bpt_charly = 0x80,
    bpt_delta = 0x100,
    bpt_echo = 0x200,
    bpt_register_read = 0x400,
    bpt_register_write = 0x800,
    bpt_memory_read = 0x1000,
    bpt_memory_write = 0x2000,
};
inline constexpr uint32_t bpt_all = 0x3FFF;
inline constexpr uint32_t bpt_markers = 0x3E0;          // Alpha .. Echo
inline constexpr uint32_t bpt_qualifiers = 0x19;        // Program, Read, Write beside a marker
inline constexpr uint32_t bpt_watch_kinds = 0x3C00;     // register and memory watches
inline constexpr uint32_t bpt_data_access = 0x3C18;     // kinds that need a data-access comparator
inline constexpr uint32_t bpt_plain_kinds = 0x3C19;     // Program, Read, Write and the watches
inline constexpr uint32_t bpt_derived_from = 0x4000;    // derived lists add bits from here up
inline constexpr uint32_t bpt_derived_bits = ~(bpt_derived_from - 1);  // the bits derived lists add
inline constexpr uint32_t bpt_index_types = 0x3FF9;     // the index drops HLL and Spot

// Type bits of index entries.
inline constexpr uint32_t bpi_exclude = 0x4;
inline constexpr uint32_t bpi_mark_disabled = 0x20000;
inline constexpr uint32_t bpi_mark_plain = 0x10000;
inline constexpr uint32_t bpi_mark_action = 0x40000;
inline constexpr uint32_t bpi_mark_conditional = 0x80000;
inline constexpr uint32_t bpi_range_plain = 0x100000;
inline constexpr uint32_t bpi_range_disabled = 0x200000;
inline constexpr uint32_t bpi_range_action = 0x400000;
inline constexpr uint32_t bpi_range_conditional = 0x800000;
inline constexpr uint32_t bpi_classes = 0xFF0000;

// --- option flags -----------------------------------------------------------------------

enum bp_option_bit : uint32_t {
    bpo_qualifier_p = 0x1,
    bpo_disable_hit = 0x2,
    bpo_nomark = 0x4,
    bpo_qualifier_r = 0x8,
    bpo_qualifier_w = 0x10,
    bpo_exclude = 0x20,
    bpo_task = 0x40,
    bpo_count = 0x80,
    bpo_hll_address = 0x100,
    bpo_hll_data_address = 0x200,
    bpo_onchip = 0x400,
    bpo_soft = 0x800,
    bpo_hard = 0x1000,
    bpo_cmd = 0x2000,
    bpo_bus_trigger = 0x4000,
    bpo_bus_count = 0x8000,
    bpo_temporary = 0x10000,
    bpo_run_control = 0x20000,
    bpo_suspended = 0x40000,
    bpo_disable = 0x80000,
    bpo_data = 0x400000,
    bpo_condition = 0x800000,
    bpo_spot = 0x1000000,
    bpo_watch = 0x2000000,
    bpo_trace_enable = 0x4000000,
    bpo_trace_data = 0x8000000,
    bpo_trace_on = 0x10000000,
    bpo_trace_off = 0x20000000,
    bpo_trace_trigger = 0x40000000,
};
// Call flags of bp_add given in the option word (also the P and R
// qualifier bits of a stored word); see bp_add.
enum bp_add_flag : uint32_t {
    baf_no_commit = 0x1,
    baf_try = 0x8,
};
inline constexpr uint32_t bpo_actions = 0x7E00C000;       // with SPOT
inline constexpr uint32_t bpo_action_bits = 0x7F00C000;   // joining compares these
inline constexpr uint32_t bpo_conditional = 0x18020C0;    // SPOT, COND, CMD, COUNT, TASK
inline constexpr uint32_t bpo_extras = 0xC020C0;          // DATA, COND, CMD, COUNT, TASK
inline constexpr uint32_t bpo_not_plain = 0x7E08C000;     // actions and DISable
inline constexpr uint32_t bpo_attributes = 0x7FC0E019;    // what the attribute merge compares
inline constexpr uint32_t bpo_column_flags = 0x50026;     // DISableHIT, NoMark, EXclude, temporary, suspended

// The breakpoint feature word of the CPU selection (cpu_profile::bp_feature_word).
enum bp_capability_flag : uint32_t {
    bp_cap_no_flash_conversion = 0x1,
    bp_cap_var_whole_space = 0x2,
    bp_cap_single_exclude = 0x4,       // one EXclude range realised directly
    bp_cap_memory_watch = 0x1000,
    bp_cap_register_watch = 0x2000,
    bp_cap_markers_combined = 0x200000,
    bp_cap_data_with_range = 0x400000, // data values realised with the range (derived lists keep copies)
};

// --- state byte ---------------------------------------------------------------------------

enum bp_state_bit : uint8_t {
    bps_soft = 0x01,
    bps_onchip = 0x02,
    bps_hard = 0x04,
    bps_mark = 0x08,
    bps_installed = 0x10,
    bps_changed = 0x20,
    bps_in_use = 0x80,
};
inline constexpr uint8_t bps_realisation = 0x0F;
inline constexpr uint8_t bps_new = bps_in_use | bps_changed;

inline constexpr int bp_code_max = 16;

struct breakpoint_record {
    address_value start{};
    address_value end{};
    uint32_t types = 0;
    uint32_t options = 0;
    int32_t data_condition = -1;
    int32_t condition = -1;
    int32_t command = -1;
    int32_t counter = -1;
    uint32_t task = 0;
    address_value data_start{};
    address_value data_end{};
    uint8_t data_is_range = 0;
    uint8_t patch_width = 0;
    uint16_t flag_bits = 0;
    uint8_t state = 0;
    uint8_t is_range = 0;
    // In the on-chip list byte 0 holds the comparator number the handler
    // assigned (0 none; 1, 2 data comparators, 16 + n instruction ones).
    uint8_t saved_code[bp_code_max] = {};
    uint8_t patch_code[bp_code_max] = {};
    breakpoint_record* link = nullptr;
    // In the on-chip and hardware lists: a handler widened or narrowed the
    // range for its comparators (TrOnchip.CONVert). In the main list: the
    // range the comparators cover, set by the last commit for a record
    // whose derived record was converted.
    uint8_t converted = 0;
    uint32_t covered_start = 0, covered_end = 0;
};

inline bool bp_is(const breakpoint_record& r, uint8_t bits) { return (r.state & bits) != 0; }
inline bool bp_disabled(const breakpoint_record& r) { return (r.options & bpo_disable) != 0; }

// One list: slots (growing to 2n + 16), the sorted pointer array (null
// terminated) of the slots in use, the free-slot hint and the list's own
// table of data-value conditions.
inline constexpr int32_t bp_no_free_slot = 0x7FFFFFFF;
struct breakpoint_list {
    std::vector<breakpoint_record> slots;
    std::vector<breakpoint_record*> sorted;  // null-terminated once sorted
    int32_t free_hint = 0;
    // Slots were taken or freed since the last sort.
    bool dirty = false;
    datacond_table conditions;
};

// Condition and command texts, counters: shared by the main list.
inline constexpr int bp_text_max = 256;
struct bp_text_entry {
    uint8_t in_use = 0;
    uint8_t hll = 0;     // condition: 1 the text is an HLL expression (VarCONDition)
    uint8_t spare = 0;
    uint8_t resume = 0;  // command: RESUME
    char text[bp_text_max] = {};
};
struct bp_counter_entry {
    uint8_t in_use = 0;
    uint8_t by_hardware = 0;
    uint8_t spare = 0;
    uint32_t initial = 0;
    uint32_t current = 0;
};

// Column flags of the list window.
enum bp_column_flag : uint32_t {
    bpc_actions = 0x1,
    bpc_options = 0x2,
    bpc_task = 0x4,
    bpc_counter = 0x8,
    bpc_data = 0x10,
    bpc_condition = 0x20,
    bpc_command = 0x40,
};

// The first breakpoint that needs the probe's single advanced unit fixes
// these; every further one must have the same.
struct bp_advanced_unit {
    bool set = false;
    uint32_t spot = 0;
    int32_t command = -1, condition = -1, counter = -1;
    uint32_t task = 0;
};

// The simulator's trigger state (hit address and number, what was prepared).
struct sim_trigger_state {
    uint32_t hit_address = 0;
    uint32_t hit_number = 0;
    // A check hit since the stop-cause decoding looked last.
    bool hit_recorded = false;
    int prepared = 0;
    uint32_t change_counter_seen = 0;
    bool counter_seen = false;
};

struct breakpoint_services {
    // Flash programming: its state (2: AUTO programming runs); whether the
    // flash layer holds changed shadow data at an address.
    int (*flash_state)(debugger_state& d);
    bool (*flash_shadow_changed)(debugger_state& d, const address_value& a);
    // Data.SOFTPROLOG / Data.SOFTEPILOG sequences are on; the sequences of
    // the events before (0) and after (1) a software breakpoint write.
    bool (*soft_sequences_on)(debugger_state& d);
    void (*soft_sequences_run)(debugger_state& d, int event);
    // Run control is stepping (go-till, step over).
    bool (*stepping)(debugger_state& d);
    // The trigger programs translated again after a change: 1 done, 0
    // nothing pending, -1 failed (bus analyser, on-chip trace trigger).
    int (*bus_trigger_retranslate)(debugger_state& d);
    int (*onchip_trigger_retranslate)(debugger_state& d);
    // The windows forget the remembered hit address (empty list).
    void (*hit_address_clear)(debugger_state& d);
    // The selected analyser's channel width for a type bit (1, 2, 4, 8).
    int (*analyser_channel_width)(debugger_state& d, uint32_t type);
    // The per-core back end's markers bound (two words) and the channel of
    // a marker (-1 none).
    void (*markers_bound)(debugger_state& d, uint32_t* first, uint32_t* second);
    int (*marker_channel)(debugger_state& d, uint32_t type);
    // go_to_address's go (mode 1024).
    void (*go)(debugger_state& d, uint32_t flags);
    // The memory map's attributes at an address (the memory layer's map).
    uint32_t (*map_attributes)(debugger_state& d, const address_value& a);
    // The HLL evaluator: the value of a VarCONDition text (false when it
    // could not be evaluated).
    bool (*hll_condition)(debugger_state& d, const char* text, int32_t* value);
    // Where the variable of the HLL expression at the command line's scan
    // position lives, in the scope of `pc` (the scanner goes past the
    // expression): kind (bp_variable_kind), first and last address. False
    // when nothing was evaluated (no expression, a preview).
    bool (*hll_variable)(debugger_state& d, uint32_t pc, int* kind, address_value* start, address_value* last);
    // Options read in HLL syntax (parse mode 0x8). A data value: the value
    // of the HLL expression at the scan position (the scanner goes past it
    // and its ';'); false when there is none. A condition: the HLL
    // expression at the scan position checked in the scope of `pc`; its
    // length (0: none) and its start in the command line.
    bool (*hll_data_value)(debugger_state& d, int64_t* value);
    int (*hll_condition_text)(debugger_state& d, uint32_t pc, int* start);
    // Break.SetSec, Break.SetFunc, Break.SetLine and Break.SetHll (the
    // command's parameter, bp_symbol_command): breakpoints from the symbol
    // database, which reads the command's arguments.
    void (*from_symbols)(debugger_state& d, const cmd_call& call);
    // Breakpoints in compressed code (class 0x1107), through the
    // disassembler's compression model. The key: the native address of the
    // code words that hold the instruction and how many bytes a patch
    // rewrites. The patch: `code` (those bytes as read) with the model's
    // breakpoint code at the instruction. The restore: the code's bits in
    // `code` (as read now) copied back from `saved`, every other bit kept.
    // Each answers 1 or the decompression error.
    int (*compressed_key)(debugger_state& d, const address_value& a, address_value* key, int* size);
    int (*compressed_patch)(debugger_state& d, const address_value& a, const uint8_t* code, uint8_t* patched);
    int (*compressed_restore)(debugger_state& d, const address_value& a, uint8_t* code, const uint8_t* saved);
};
// The commands of breakpoints_services::from_symbols.
enum bp_symbol_command : uint32_t {
    bsc_sections = 0,
    bsc_functions = 1,
    bsc_lines = 2,
    bsc_hll_lines = 3,
};
// Kinds of an HLL variable's place.
enum bp_variable_kind : int {
    bp_variable_memory = 0,
    bp_variable_register = 1,
    bp_variable_based = 2,  // memory reached through a register
};
int bp_no_flash(debugger_state& d);
bool bp_no_shadow(debugger_state& d, const address_value& a);
bool bp_no_sequences(debugger_state& d);
void bp_no_sequence_run(debugger_state& d, int event);
bool bp_not_stepping(debugger_state& d);
int bp_no_trigger(debugger_state& d);
void bp_no_hit_address(debugger_state& d);
int bp_no_channel_width(debugger_state& d, uint32_t type);
void bp_no_markers(debugger_state& d, uint32_t* first, uint32_t* second);
int bp_no_marker_channel(debugger_state& d, uint32_t type);
void bp_no_go(debugger_state& d, uint32_t flags);
uint32_t bp_memory_map_attributes(debugger_state& d, const address_value& a);
bool bp_no_hll_condition(debugger_state& d, const char* text, int32_t* value);
bool bp_no_hll_variable(debugger_state& d, uint32_t pc, int* kind, address_value* start, address_value* last);
bool bp_no_hll_data_value(debugger_state& d, int64_t* value);
int bp_no_hll_condition_text(debugger_state& d, uint32_t pc, int* start);
void bp_no_symbols(debugger_state& d, const cmd_call& call);
int bp_no_compressed_key(debugger_state& d, const address_value& a, address_value* key, int* size);
int bp_no_compressed_patch(debugger_state& d, const address_value& a, const uint8_t* code, uint8_t* patched);
int bp_no_compressed_restore(debugger_state& d, const address_value& a, uint8_t* code, const uint8_t* saved);

inline constexpr breakpoint_services default_breakpoint_services{
    bp_no_flash,       bp_no_shadow,      bp_no_sequences, bp_no_sequence_run,  bp_not_stepping,
    bp_no_trigger,     bp_no_trigger,   bp_no_hit_address,   bp_no_channel_width,
    bp_no_markers,     bp_no_marker_channel, bp_no_go,     bp_memory_map_attributes,
    bp_no_hll_condition, bp_no_hll_variable, bp_no_hll_data_value, bp_no_hll_condition_text,
    bp_no_symbols,     bp_no_compressed_key, bp_no_compressed_patch, bp_no_compressed_restore,
};

inline constexpr int flash_state_auto = 2;

// How breakpoint code is written while the target runs.
enum bp_access_mode : int {
    bp_access_by_map = 0,         // where the memory map allows run-time writes
    bp_access_never_runtime = 3,  // never: the target stops for the write
};

// The state of the breakpoints.
struct breakpoint_store {
    breakpoint_services services = default_breakpoint_services;
    breakpoint_list main;
    breakpoint_list onchip;
    breakpoint_list hard;
    breakpoint_list index;
    breakpoint_list removed_while_running;
    std::vector<bp_text_entry> conditions;
    std::vector<bp_text_entry> commands;
    std::vector<bp_counter_entry> counters;
    bool temporaries_present = false;
    // Break.SetFunc has run (never cleared): the trace evaluation reads the
    // entry and exit marks it set up.
    bool setfunc_marked = false;
    // The commit's outcome and what it derived.
    int validity = 0;
    uint32_t soft_types = 0;
    uint32_t mark_types = 0;
    uint32_t columns = 0;
    bool spot_present = false;
    uint32_t change_counter = 0;
    bool display_changed = false;
    // The hit breakpoint and the one the dialog edits (forgotten by commits).
    const breakpoint_record* hit = nullptr;
    const breakpoint_record* edited = nullptr;
    // Break.SELect: the types realised on-chip, by the hardware, as software.
    uint32_t select_onchip = 0;
    uint32_t select_hard = 0;
    uint32_t select_soft = 0;
    // CPU selection and TrOnchip: types for the hardware unless an option
    // says otherwise; types forced to the comparators.
    uint32_t default_hard_types = 0;
    uint32_t forced_onchip_types = 0;
    bp_advanced_unit advanced;
    // The breakpoint memory access mode (bp_access_mode; values other than
    // the two named ones write at run time always).
    int access_mode = bp_access_by_map;
    // The families that may change on-chip breakpoints while the target runs.
    bool onchip_change_while_running = false;
    // The two-entry cache of bp_find_by_address (index positions, -1 none).
    int cache_hit = -1;
    // Where bp_find_enabled_at left its search in the sorted main list.
    int find_position = -1;
    // The simulator's trigger state.
    sim_trigger_state sim;
    // The merged list handed to a handler (bp_merged_onchip, bp_merged_hard).
    breakpoint_list merged;
    // The two 2-byte breakpoint instructions of V-class code, chosen by
    // address bit 1 (se_illegal until the CPU selection sets others).
    uint8_t vle_pattern[2][2] = {{0x00, 0x00}, {0x00, 0x00}};
};

void breakpoint_store_reset(breakpoint_store& s);

// --- the list ----------------------------------------------------------------------------------

// Whether address spaces are significant (the symbols' space mode).
bool bp_spaces_significant(const debugger_state& d);
// The canonical form of a breakpoint address: class resolved (program class
// when `program`), then the space key.
address_value bp_canonical_address(const debugger_state& d, address_value a, bool program);

// Adds a breakpoint; see the comment of each argument. `data_condition`,
// `condition`, `command` are stored when their options say so (DATA, COND,
// CMD); `flags` are the call flags (baf_no_commit, baf_try). Returns the
// result of the running-target update (1 when nothing had to be done).
struct bp_add_args {
    address_value start{};
    const address_value* end = nullptr;  // none: a single address
    uint32_t types = 0;
    uint32_t options = 0;
    const data_value_condition* data_condition = nullptr;
    const bp_text_entry* condition = nullptr;
    const bp_text_entry* command = nullptr;
    const address_value* data_start = nullptr;
    const address_value* data_end = nullptr;
    uint32_t task = 0;
    uint32_t counter_start = 0;
    uint32_t flags = 0;
};
int bp_add(debugger_state& d, const bp_add_args& a);
int bp_add_types(debugger_state& d, const address_value& start, const address_value& end, uint32_t types);

// Realisation filters of deletes and enables.
enum bp_filter_bit : uint32_t {
    bpf_no_commit = 0x1,
    bpf_same_space = 0x10,
    bpf_onchip = 0x400,
    bpf_soft = 0x800,
    bpf_hard = 0x1000,
};
int bp_delete_range(debugger_state& d, const address_value& start, const address_value* end, uint32_t types,
                    uint32_t filter);
int bp_delete_types(debugger_state& d, const address_value& start, const address_value& end, uint32_t types);
int bp_enable_range(debugger_state& d, const address_value& start, const address_value* end, uint32_t types,
                    uint32_t filter, bool disable);
int bp_enable_record(debugger_state& d, breakpoint_record& r, bool disable);
int bp_delete_record(debugger_state& d, breakpoint_record& r);
int bp_disable_hit(debugger_state& d, breakpoint_record& r);
void bp_disable_plain(debugger_state& d);
int bp_suspend_all(debugger_state& d);
int bp_suspend_spot(debugger_state& d);
int bp_resume_after_stop(debugger_state& d);
void bp_reset_all(debugger_state& d);
void bp_init_counters(debugger_state& d);

// Finders.
breakpoint_record* bp_find_enabled_at(debugger_state& d, const address_value& a, uint32_t types);
breakpoint_record* bp_find_data_breakpoint(debugger_state& d);
breakpoint_record* bp_lookup_record(debugger_state& d, const breakpoint_record* r);
// The index entry covering the address (and its position), or null.
breakpoint_record* bp_find_by_address(debugger_state& d, const address_value& a, int* position = nullptr);
uint32_t bp_flags_in_range(debugger_state& d, const address_value& a, uint32_t count);

// Target memory as it would be without the installed software breakpoints.
int mem_read_without_patches(debugger_state& d, const address_value& a, uint8_t* buffer, uint32_t length);

// Event numbers of the trigger compilers for the lowest type bit of a word:
// by channel width (Read .. Echo), by marker binding (Alpha .. Echo), fixed.
int bp_trigger_event_by_width(debugger_state& d, uint32_t types);
int bp_trigger_event_by_marker(debugger_state& d, uint32_t types);
int bp_trigger_event_fixed(uint32_t types);

// --- list primitives (the commit uses them) -----------------------------------------------

// Takes a free slot (or appends); the record's index.
int bp_list_take(breakpoint_list& l);
void bp_list_clear(breakpoint_list& l);
// The records in use sorted with the main list's comparator; exact
// duplicates reduced to one (`dedupe`).
void bp_sort_main(debugger_state& d, bool dedupe);
// Records of the sorted array without the null terminator.
inline size_t bp_count(const breakpoint_list& l) { return l.sorted.empty() ? 0 : l.sorted.size() - 1; }
// Frees a record's slot.
void bp_free(breakpoint_list& l, breakpoint_record& r);
// A text in the first free entry of a table (growth 2n + 16); its index.
int bp_text_store(std::vector<bp_text_entry>& t, const bp_text_entry& e);
int bp_counter_new(std::vector<bp_counter_entry>& t, uint32_t initial);

}  // namespace ksx
