// PERF: where a running target spends its time. The settings group, the
// result table with its entries, the entries of each mode (program ranges,
// modules, functions, lines, labels, address segments, values), the
// effective ranges and the sorted lookup order that attributes a sample to
// an entry, the display sorts and the SCAN that rotates candidates through
// a table that cannot hold them all. The measurement (perf_measure.h) fills
// the entries; the commands (perf_commands.h) change the settings; the
// windows (perf_windows.h) draw the table.
//
// Times are 64-bit ticks of 1/12,800 µs; gate times are µs; percentages
// are thousandths of a percent (100,000 = 100 %).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "base/rand48.h"
#include "symbols/tree_list.h"

namespace ksx {

struct command_record;
struct debugger_state;
struct symdb_state;

inline constexpr int64_t perf_ticks_per_us = 12'800;
inline constexpr uint32_t perf_percent_full = 100'000;
inline constexpr uint32_t perf_max_entries = 16'384;
inline constexpr uint32_t perf_initial_capacity = 64;
inline constexpr uint32_t perf_neutral_class = 0x3F100000u;
inline constexpr uint32_t perf_value_class = 1;
inline constexpr size_t perf_name_max = 255;
inline constexpr uint32_t perf_list_items_max = 120;
inline constexpr uint32_t perf_default_interval_us = 40'000;

// Measurement modes. Bit 0x10 marks the code modes (entries are program
// ranges), bit 0x20 the data modes (entries are values read at run time).
enum perf_mode : uint8_t {
    pm_off = 0x00,
    pm_program = 0x01,
    pm_level = 0x02,
    pm_flags = 0x03,
    pm_module = 0x11,
    pm_function = 0x12,
    pm_line = 0x13,
    pm_label = 0x14,
    pm_funcmod = 0x15,
    pm_s10 = 0x16,
    pm_s100 = 0x17,
    pm_s1000 = 0x18,
    pm_tree = 0x1C,
    pm_range = 0x1D,
    pm_distribution = 0x29,
    pm_task = 0x2A,
    pm_varstate = 0x2B,
};
inline constexpr uint8_t perf_code_bit = 0x10;
inline constexpr uint8_t perf_data_bit = 0x20;
inline constexpr bool perf_code_mode(uint8_t m) { return (m & perf_code_bit) != 0; }
inline constexpr bool perf_data_mode(uint8_t m) { return (m & perf_data_bit) != 0; }
// Modes whose entry 0 is "(other)".
inline constexpr bool perf_has_other(uint8_t effective) {
    return effective == pm_program || effective == pm_distribution || effective == pm_task || effective == pm_varstate;
}

enum perf_method : uint8_t {
    pme_hardware = 0,
    pme_bussnoop = 1,
    pme_stopandgo = 2,
    pme_trace = 3,
    pme_snoop = 4,
    pme_dcc = 5,
};

enum perf_sort : uint8_t { ps_off = 0, ps_symbol = 1, ps_address = 2, ps_ratio = 4 };

enum perf_entry_state : uint32_t { pes_measuring = 0, pes_new = 1, pes_pending = 2 };

// Hardware flags of the back-end that PERF looks at.
enum perf_backend_bit : uint32_t {
    pbf_simulator = 0x10,
    pbf_counters = 0x40,   // in-circuit emulator with the range counter unit
    pbf_trace_port = 0x400,
};

struct perf_settings {
    uint8_t mode = pm_off;
    uint8_t last_mode = 0;
    uint8_t effective_mode = 0;
    uint8_t method = pme_stopandgo;
    uint8_t sort = ps_off;
    uint32_t gate_ms = 1000;
    uint32_t range_start = 0, range_start_class = perf_neutral_class;
    uint32_t range_end = 0xFFFFFFFFu, range_end_class = perf_neutral_class;
    uint8_t range_class_filter = 0;
    uint32_t snoop_address = 0, snoop_class = 0;
    uint8_t snoop_size = 1;
    uint8_t anyaccess = 0, prefetch = 1, entry = 0;
    uint32_t entry_size = 12;
    uint8_t scan = 0;
    uint8_t mmuspaces = 0;
    uint8_t diag = 0;
    std::vector<uint32_t> list_items;
    uint32_t sample_address = 0, sample_class = 0, sample_size = 1;
    uint32_t segment_size = 1, segment_count = 1;
    // The CPU's fetch alignment and prefetch distance, for the effective
    // ranges under the bus-snooping methods.
    uint32_t fetch_alignment = 4, prefetch_distance = 0;
};

struct perf_entry {
    std::string name;
    std::string path;
    uint32_t start = 0, start_class = 0, end = 0, end_class = 0;
    uint32_t pending_start = 0, pending_start_class = 0, pending_end = 0, pending_end_class = 0;
    uint32_t eff_start = 0xFFFFFFFFu, eff_start_class = 0, eff_end = 0, eff_end_class = 0;
    uint32_t gate_time = 0;  // µs
    uint64_t time_acc = 0;
    uint64_t time = 0;
    uint32_t gate_average = 0;
    uint64_t average = 0;
    uint32_t gate_hits = 0;
    uint64_t hits = 0;
    uint32_t dratio = 0;
    uint32_t ratio = 0;
    uint32_t state = pes_new;
    uint64_t watchtime = 0;

    bool has_effective() const { return !(eff_start == 0xFFFFFFFFu && eff_end == 0); }
};

struct perf_table {
    uint32_t gate_deadline = 0;
    std::string program_name;
    uint32_t candidates = 0;
    uint32_t window_top = 0;
    uint32_t first_candidate = 0;
    uint32_t scan_position = 0;
    uint32_t scans_done = 0;
    uint64_t total_time = 0;
    uint32_t gate_time_sum = 0;
    uint64_t total_hits = 0;
    uint32_t gate_hits_sum = 0;
    uint32_t capacity = 0;
    uint32_t count = 0;
    uint32_t lookup_count = 0;
    std::vector<uint32_t> gate_counts;
    std::vector<uint32_t> order;
    std::vector<uint32_t> lookup_order;
    std::vector<perf_entry> entries;
    // Mode TREE: the rows of the symbol tree over the PERF range; each row
    // keeps the index of its entry in its slot (0: none).
    tree_list tree;
    uint32_t tree_filled = 0;
    uint32_t symbol_generation = 0;

    uint32_t allocated() const { return uint32_t(entries.size()); }
};

// A candidate of a mode's list.
struct perf_candidate {
    uint32_t start = 0, start_class = 0, end = 0, end_class = 0;
    std::string name, path;
};

// What PERF needs of the rest of the system; the app installs it.
struct perf_services {
    // The back-end's hardware flags, and whether trace hardware is there.
    uint32_t (*backend_flags)(void* c) = [](void*) -> uint32_t { return 0; };
    bool (*trace_hw_present)(void* c) = [](void*) { return false; };
    bool (*runtime_pc_sampling)(void* c) = [](void*) { return false; };
    // A probe that snoops the target's bus (BUSSNOOP without counters).
    bool (*bus_snoop_probe)(void* c) = [](void*) { return false; };
    // The trace back end's program counter of the running target: the
    // newest fetch on the bus (executed 0, bus snooping), or the address of
    // an executed instruction at the end of the current trace (executed 1;
    // keep: a trace without one stays stopped). False when the trace holds
    // none.
    bool (*trace_program_counter)(void* c, int executed, int keep, uint32_t* pc) = [](void*, int, int, uint32_t*) {
        return false;
    };
    // The value of the latest recorded data access to a location of 1, 2
    // or 4 bytes in the current trace; false when the trace holds none.
    bool (*trace_data_value)(void* c, uint32_t address, uint32_t size, uint64_t* value) =
        [](void*, uint32_t, uint32_t, uint64_t*) { return false; };
    // Frees what the trace questions hold between samples.
    void (*trace_release)(void* c) = [](void*) {};
    // The names of trigger levels 0-7 the bus-analyzer trigger program
    // publishes (empty: no name); false while no program publishes any.
    bool (*level_names)(void* c, std::string* out, int count) = [](void*, std::string*, int) { return false; };
    // The level the trigger unit stands in while it records, else -1.
    int (*trace_current_level)(void* c) = [](void*) { return -1; };
    // Reads the in-circuit emulator's statistic counters into the
    // analyser's counter table (with the level the trigger unit stands
    // in); false when the probe does not answer.
    bool (*read_statistic_counters)(void* c) = [](void*) { return false; };
    bool (*nonstop_mode)(void* c) = [](void*) { return false; };
    uint32_t (*max_target_address)(void* c) = [](void*) -> uint32_t { return 0xFFFFFFFFu; };
    // The OS awareness: the magics of the tasks (the count; -1 when no
    // task source is configured), a task's display name, and where the
    // magic of the running task lives (its size in bytes, 0 unknown).
    int (*task_list)(void* c, uint32_t* out, int max) = [](void*, uint32_t*, int) { return -1; };
    std::string (*task_name)(void* c, uint32_t magic) = [](void*, uint32_t) { return std::string(); };
    int (*task_current)(void* c, uint32_t* address, uint32_t* access_class) = [](void*, uint32_t*, uint32_t*) {
        return 0;
    };
    void* context = nullptr;
    // PROfile's window, which lives with the trace views (installed).
    void (*open_profile)(void* c) = nullptr;
};

// The measurement's module state.
struct perf_clock {
    uint32_t last_gate_end = 0;
    uint32_t sample_interval = perf_default_interval_us;
    uint64_t runtime_reference = 0;
    uint32_t wall_reference = 0;
    uint64_t run_total = 0, wall_total = 0;
    uint32_t fail_count = 0;
    // The run-time counter (µs the target was seen running) and when it
    // was last brought up to date.
    uint64_t runtime_us = 0;
    uint32_t runtime_seen_us = 0;
    bool runtime_running = false;
    rand48_state random{};
};

// One PERF instance: settings, the table (while a mode is on), the kept
// program, the measurement state and the neighbours it works through.
struct perf_state {
    perf_settings settings;
    bool has_table = false;
    perf_table table;
    perf_clock clock;
    // The last successfully compiled program text (mode PROGRAM).
    std::string program_text;
    bool program_kept = false;
    // Bit 0x20: the table changed; 0x400: the level entries are to be
    // rebuilt (the analyser's change word in the trace side).
    uint32_t change_flags = 0;
    perf_services services;
    symdb_state* symbols = nullptr;
    debugger_state* debugger = nullptr;
    // The chosen entry of the List window (-1 none): its start address
    // with class, and whether it is a code entry (else a value).
    int32_t chosen = -1;
    uint32_t chosen_address = 0, chosen_class = 0;
    bool chosen_code = false;
    // The PERF group's table (its records are locked by the settings).
    const command_record* root_table = nullptr;
    // The level names the LEVEL entries were made from.
    std::string level_names_seen;
    // The List window whose configuration dialog was opened last.
    void* config_window = nullptr;
};

void perf_state_reset(perf_state& p);

// Builds the table for a mode and method (OFF releases it).
void perf_setup(perf_state& p, uint8_t mode, uint8_t method);
// Sets the table up again with the current mode and method (no table: nothing).
void perf_resetup(perf_state& p);
bool perf_table_grow(perf_state& p, uint32_t wanted);
void perf_entries_clear(perf_state& p);
void perf_counters_reset(perf_state& p);
void perf_entry_reset(perf_entry& e);
// Defines one entry from a range, name and path (with its effective range).
void perf_entry_define(perf_state& p, uint32_t index, uint32_t start, uint32_t start_class, uint32_t end,
                       uint32_t end_class, const std::string& name, const std::string& path);
// The lookup order again (and the counter hardware's ranges).
void perf_commit(perf_state& p);
// The entry whose effective range holds the key, or -1.
int32_t perf_entry_lookup(const perf_state& p, uint32_t key, uint32_t key_class, bool with_space);
void perf_sort_entries(perf_state& p);
void perf_scan_step(perf_state& p);
void perf_window_shift(perf_state& p, int32_t rows);
// Defines the pending entries from their pending ranges, for at most 100 ms,
// in display order from the order position `from`.
void perf_pending_entries_define(perf_state& p, uint32_t from = 0);
int32_t perf_row_of_address(perf_state& p, uint32_t address, uint32_t access_class);
// An entry for a newly seen value (data modes); false when the table is full.
bool perf_value_entry_add(perf_state& p, uint32_t value);
// The candidate list of the current mode (modules, functions, ...).
std::vector<perf_candidate> perf_candidates(perf_state& p);
// Effective mode of a mode: 1 for PROGRAM and the code modes.
uint8_t perf_effective_mode(uint8_t mode);
// The method a mode can use (coerced from the requested one).
uint8_t perf_coerce_method(const perf_state& p, uint8_t mode, uint8_t method);
// Mode LEVEL before a List draw: one entry per named trigger level (made
// anew when the published names changed or a setup asked for it).
void perf_level_entries_prepare(perf_state& p);
// Mode TREE before a List draw: rebuilds the symbol tree over the PERF
// range and, when it changed or was toggled (tree_filled 0), one entry per
// tree row (an expanded row has no range of its own: its children count).
void perf_tree_prepare(perf_state& p);
// The order position a display row shows (-1: none); in TREE the entry of
// the tree row.
int32_t perf_row_entry(const perf_state& p, int32_t row);
// The display row that shows an order position (-1: none), the inverse of
// perf_row_entry.
int64_t perf_position_row(const perf_state& p, uint32_t position);
// An entry's text for commands: its path (else name), or its start in hex
// in the modes whose names are not symbol names.
std::string perf_entry_text(const perf_state& p, uint32_t index);

}  // namespace ksx
