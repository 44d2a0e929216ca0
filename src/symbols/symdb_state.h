// The state of the symbol database: one record, owned by the system record
// and passed to every operation of the database (`symdb_state& st` first).
//
// It holds the program table, the program being built, the global tables
// over all programs, the loaded-file table, the address-space mode, the
// class-list table, the AutoLOAD entries, the generation counter, the
// settings that the sYmbol commands change, and the services through which
// the database reaches its neighbours. Other parts of the subsystem keep
// their state in sub-records here (demangling, lookup caches); each says
// which part of clearing all symbols resets it.
#pragma once
#include <cstdint>
#include <string>

#include "cli/args_words.h"
#include "core/memory.h"
#include "debug/address_classes.h"
#include "symbols/demangle.h"
#include "symbols/symdb_records.h"
#include "symbols/symdb_services.h"
#include "symbols/addinfo.h"
#include "symbols/keyword_table.h"
#include "symbols/scratch_symbols.h"
#include "symbols/source_cache.h"
#include "symbols/source_path.h"
#include "symbols/source_search.h"
#include "symbols/symdb_cleanup.h"
#include "symbols/type_stage.h"

namespace ksx {

// --- global tables -----------------------------------------------------------

// One space run of a table: the entries of one address space.
struct symtab_run {
    void** first;
    uint32_t count;
};

// A table of record pointers over all programs: null-terminated, with a
// count; an empty table points at the state's shared empty array. Tables
// that keep space runs have them while space ids are kept.
struct symtab_table {
    void** entries;
    uint32_t count;
    symtab_run* runs;
    uint32_t run_count;
    uint32_t run_capacity;

    template <class R>
    R* at(uint32_t i) const {
        return static_cast<R*>(entries[i]);
    }
};

struct symdb_tables {
    symtab_table statics;    // global symbols
    symtab_table functions;  // function ranges
    symtab_table locals;     // local symbols, load order
    symtab_table modules;
    symtab_table types;      // named part first, then the others
    symtab_table macros;
    symtab_table sources;
    symtab_table lines;
    symtab_table stacks;
    symtab_table frames;
    symtab_table attribute;
    symtab_table imports;
    symtab_table maps;       // load ranges
    symtab_table sections;
    symtab_table names;      // programs, top modules, statics, locals by name
    symtab_table autoload;   // AutoLOAD entries with a load command text
    uint32_t named_types;    // entries of the types table's first part
};

// --- programs ----------------------------------------------------------------

inline constexpr uint32_t symdb_max_programs = 4095;

// The programs in creation order, null-terminated.
struct symdb_program_table {
    symdb_program* items[symdb_max_programs + 1];
    uint32_t count;
};

struct symdb_undo_log;

// The program being built.
struct symdb_build_state {
    symdb_program* current;
    // The scope that receives user-defined symbols; nonzero also marks a
    // user-defined program as open.
    symdb_module* current_module;
    // A user program of the same name as the one being built, deleted when
    // that one is finished.
    symdb_program* replace;
    pool pool_chunks;  // the current pool
    uint32_t serial;   // next record serial
    // While a finish runs: where changes of older records are logged.
    symdb_undo_log* undo;
};

// What the load driver sets for each load and the database reads.
struct symdb_load_settings {
    uint32_t load_class = class_p;     // class of new programs and "Global" modules
    uint32_t default_class = class_p;  // records without a class
    bool map_all = false;                 // MAP: keep every load range
    bool no_map = false;                  // NOMAP: keep none
    bool writes_code = true;              // not NOCODE: overlapping ranges are reported
    bool single_line = false;             // /SingleLine: several records of one line are not kept
    bool multi_line = false;              // /MultiLine: they are
    uint64_t loaded_bytes = 0;            // running total since the last clear
    uint32_t type_max = 0;                // TYPEMAX: staging capacity (0: the default)
    source_path_options paths;            // how the load shapes source file names
};

// Sorting: off while a load carries /MORE.
struct symdb_sort_state {
    bool enabled = true;
    bool pending = false;       // something was merged while sorting was off
    bool line_lookup = true;    // lookup of line records allowed
    uint32_t poll_counter = 0;  // comparisons since the last link poll
};

// --- loaded files and address spaces --------------------------------------

struct symdb_loaded_files {
    symdb_loaded_file* entries;
    uint32_t capacity;
    uint32_t count;
    uint32_t current;
    uint32_t language;   // the current entry's language word
    uint8_t* settings;   // the current entry's compiler settings area
};

struct symdb_space {
    int mode = 0;    // 0 plain; 1 space ids kept; 2 (and others) kept with wide columns
    int level = 0;   // space ids kept in line, stack and attribute records
    int address_width = 12;
    int range_width = 22;
};

// One decoded class of a composite class word.
enum : uint8_t {
    class_ref_unused = 0,
    class_ref_used = 0x10,
    class_ref_end = 0xFF,
};
struct symdb_class_ref {
    uint8_t flag;
    uint32_t class_number;
    uint32_t default_class;
};
// Up to four classes and the end entry.
struct symdb_type_ref_list {
    symdb_class_ref entries[5];
};

struct symdb_class_lists {
    symdb_type_ref_list* table;
    uint32_t capacity;
    uint32_t count;
    symdb_type_ref_list decoded;  // answer of the last decoding
};

// --- AutoLOAD entries ----------------------------------------------------------

struct autoload_entry {
    uint32_t start;
    uint32_t end;
    uint32_t access_class;
    char* command;   // load command text (heap), or none
    char* file;      // file name (heap)
    uint32_t loaded;
    uint32_t created_by_command;
};

struct symdb_autoload {
    autoload_entry* entries;
    uint32_t count;
    uint32_t capacity;
    // sYmbol.AutoLOAD.CHECKLINUX / CHECK: the check's command prefix (none
    // until CHECKLINUX), the Linux form of its commands, the check after
    // every stop.
    bool has_prefix;
    bool linux_form;
    bool check_on_stop;
    std::string prefix;
};

// --- frame record references --------------------------------------------------

// Reference n names items[n - 1]; 0 names nothing. References of a
// deleted program name nothing afterwards.
struct symdb_frame_refs {
    symdb_frame_record** items;
    uint32_t count;
    uint32_t capacity;
};

// --- settings ------------------------------------------------------------------

// Settings of the user's commands (sYmbol.CASE, MATCH, PREFIX, POSTFIX,
// STRIP, CUTLINE, SETUP.sYmbol); clearing all symbols keeps them.
struct symdb_settings {
    bool case_sensitive = true;
    int match = 1;              // 0 Exact, 1 Best, 2 Choose
    char prefix = 0;            // first prefix character, 0 none
    char prefix2 = 0;
    char postfix = 0;
    int strip = 0;              // path components cut to this length (0 none)
    int cutline = 0;            // lines per line record in lookups (0 no limit)
    bool path_switch = true;    // full paths begin with the program
    int path_width = 40;
    int name_width = 25;
    uint32_t pool_size = 16384; // chunk size of program pools
    int source_convert = 0;     // sYmbol.SourceCONVert: 0 off, 1 EUC-JP
    bool color_code = true;     // sYmbol.ColorCode
    bool beautify = false;      // sYmbol.SourceBeautify
    bool asm_frame = true;      // sYmbol.ASMFRAME: the frame display shows every frame
    bool frame_symbol = true;   // sYmbol.FRAME.sYmbol, PROLOG and EPILOG
    bool frame_prolog = true;
    bool frame_epilog = true;
};

// Settings that belong to the loaded programs; clearing all symbols resets
// them.
struct symdb_program_settings {
    int static_setting = -1;
    int xstack = -1;
    int frame = 1;
    int line_options = 0;        // line_option bits (symdb_lines.h)
    int line_lookup_limit = 0;
    int32_t highest_line = 0;    // the highest line number of any file
    bool lines_final = false;    // line numbers are final
    uint32_t loader_switch = 0;  // read by a loader when it creates sections
    bool tagging = false;        // function tagging is building a program
};

// A view of an address-ordered table: the whole table, or one space run.
struct symtab_view {
    void** first = nullptr;
    uint32_t count = 0;
    const uint32_t* starts = nullptr;  // the entries' start addresses, or null
    // Every 64th start of a whole table (null for a space run): a first
    // search there leaves one block of 64 keys for the second.
    const uint32_t* samples = nullptr;
    uint32_t sample_count = 0;
};

inline constexpr uint32_t symdb_key_block = 64;

// The start addresses of an address-ordered table beside its pointer
// array, in the same order: the halving searches of the lookups read
// these four-byte keys instead of following one pointer per probe. Built
// on the first lookup after a change (every change of the tables resets
// the lookup caches, which marks them stale).
struct symdb_start_keys {
    void* const* entries = nullptr;  // the table they were taken from
    uint32_t count = 0;
    uint32_t* starts = nullptr;
    uint32_t capacity = 0;
    uint32_t* samples = nullptr;  // starts[0], starts[64], ...
    uint32_t sample_count = 0;
    bool valid = false;
};

// The names table's sort keys beside its pointer array: the first sixteen
// folded characters of each entry's table form, the first in the highest
// byte and missing ones zero, so that comparing keys as numbers never
// contradicts the folded order of the names. The halving search of a name
// lookup reads these (and every 64th of them first) and compares whole
// names only among entries whose keys tie. Built on the first name lookup
// after a change, like the start keys; they remember the prefix and
// postfix characters the table forms were taken with. A lookup of a
// whole name goes through a hash of the runs of equal names instead.
struct symdb_name_key {
    uint64_t high = 0, low = 0;
};
// One run of equal names in the hash: its first two entries (first null:
// an empty slot; second null: a run of one), the first one's position and
// the run's length, so that a lookup reads the slot and then both records
// at once, and knows where the run ends without looking at the entries
// after it. `tag` is the high sixteen bits of the name's hash: a slot of
// another name is passed over unread.
struct symdb_name_run {
    const symdb_header* first = nullptr;
    const symdb_header* second = nullptr;
    uint32_t position = 0;
    uint16_t tag = 0;
    uint16_t length = 0;  // entries of the run; 0xFFFF: that many or more
};
inline constexpr uint32_t symdb_name_run_long = 0xFFFF;
struct symdb_name_keys {
    void* const* entries = nullptr;
    uint32_t count = 0;
    symdb_name_key* keys = nullptr;
    uint32_t capacity = 0;
    symdb_name_key* samples = nullptr;  // keys[0], keys[64], ...
    // The runs of equal names by a hash of the folded name, mask + 1 slots
    // (at least twice as many as runs).
    symdb_name_run* run_slots = nullptr;
    uint32_t run_mask = 0;
    uint32_t run_capacity = 0;  // slots allocated
    uint32_t sample_count = 0;
    uint32_t generation = 0;  // counts the builds; the cursor's run bounds name the one they came from
    char prefix = 0, prefix2 = 0, postfix = 0;
    bool valid = false;
};

// The space run of a table last chosen for a class word (-1: none cached).
struct symdb_run_cache {
    bool valid = false;
    uint32_t class_word = 0xFFFFFFFFu;
    symtab_view view{};
    bool found = false;
};

// A cursor into a table: the view it was found in and the position there
// (-1 none).
struct symdb_cursor {
    symtab_view view{};
    int32_t position = -1;
};

// MMU.COMMON: two inclusive offset ranges in which the space id of an
// address counts as 0. Empty ranges are start 0xFFFFFFFF, end 0.
struct symdb_common_ranges {
    bool enabled = false;
    uint32_t start[2] = {0xFFFFFFFFu, 0xFFFFFFFFu};
    uint32_t end[2] = {0, 0};
};

// The registers sYmbol.POINTER names: the frame pointer of based
// variables and the static-base register of operand lookups (-1 none).
// The unwinder hangs the frames on the frame pointer, R1 when none is
// named. Clearing the symbols forgets both.
struct symdb_pointer_registers {
    int frame = -1;
    int static_base = -1;
};

// The outputs of one symbol reference resolution besides its answer.
struct symref_status {
    const char* error_key = nullptr;
    int error_position = 0;
    symdb_line* line = nullptr;  // the reference named this source line
    bool choose = false;         // MATCH Choose: the chooser should open
};

// The lookup caches of the address and name lookups; forgotten by
// symdb_reset_lookup_caches.
struct symdb_lookup_state {
    uint32_t resets = 0;
    // Lookup by address: run caches per table kind, the function hit
    // cache and the cursors of the sequential lookups.
    symdb_run_cache statics_run, functions_run, modules_run, lines_run, stacks_run, frames_run, attribute_run,
        autoload_run;
    const symdb_symbol* function_hit = nullptr;
    symdb_cursor statics_cursor, line_cursor, stack_cursor, frame_cursor, attribute_cursor, autoload_cursor;
    symdb_start_keys statics_keys, functions_keys, modules_keys, lines_keys, stacks_keys, frames_keys, attribute_keys,
        autoload_keys;
    // find_this_at_pc and find_class_at_pc: the answer with the program
    // counter and space it was computed for.
    const symdb_symbol* this_symbol = nullptr;
    uint32_t this_pc = 0xFFFFFFFFu, this_space = 0xFFFFFFFFu;
    bool this_known = false;
    const symdb_symbol* class_function = nullptr;
    symdb_type* class_type = nullptr;
    uint32_t class_pc = 0xFFFFFFFFu, class_space = 0xFFFFFFFFu;
    bool class_known = false;
    // The last component length the path builders leave for the list
    // windows.
    int last_component_length = 0;
    // The shared name cursor: a position in the names table (-1 before
    // the first entry), the matching rule's phase (-1 before the first
    // search), whether the phase has taken an entry, and the entries a
    // demangled scan has looked at.
    int32_t name_position = -1;
    int name_phase = -1;
    bool name_started = false;
    symdb_name_keys name_keys;
    int name_scanned = 0;
    // The run of equal names (table forms, folded) the cursor last entered
    // through the hash: positions [name_run_first, name_run_end) of the
    // names table as of the keys' build name_run_generation. The entry
    // after the run has another name, so the cursor leaves the run without
    // reading it.
    int32_t name_run_first = 0, name_run_end = 0;
    uint32_t name_run_generation = 0;
    // The last answers of the section, type and macro lookups.
    int32_t section_position = -1;
    int32_t type_position = -1;
    int32_t macro_position = -1;
    // Resolution status: the key of the last failed step and its position.
    const char* status_key = nullptr;
    int status_position = 0;
};

// Working state of the generated type names: the placeholder counter of
// "struct_@N", "union_@N" and "enum_@N" (reset when all symbols are
// cleared), the type whose name a generation is waiting for, and the
// nesting depth of nested naming.
struct symdb_type_names {
    uint32_t placeholder = 0;
    symdb_type* pending = nullptr;
    int depth = 0;
};

// What the HLL layer lends the database: its active basic-type table (null
// while no language is active); type completion after a load needs one.
struct symdb_hll_link {
    const void* basic_types = nullptr;
};

// State of the sYmbol commands: the definition mode and the texts their
// prompts offer again.
struct symdb_command_state {
    bool new_mode = false;  // sYmbol.NEW (finish after every definition)
    arg_buffer name_arg;
    arg_buffer program_arg;
    arg_buffer language_arg;
};

// The relocation settings: Auto, the passive bases (0: none) and the
// relocation list the OS awareness fills (entries of magic, code base and
// data base, -1 for an unknown base, a zero magic at the end) beside the
// copy of the entries last applied.
inline constexpr int symdb_relocation_entries = 85;
struct symdb_relocation {
    bool automatic = false;
    bool list_made = false;
    uint32_t passive_code = 0;
    uint32_t passive_data = 0;
    uint32_t current[symdb_relocation_entries * 3 + 1] = {};
    uint32_t applied[symdb_relocation_entries * 3 + 1] = {};
};

struct symdb_state {
    symdb_state();
    ~symdb_state();
    symdb_state(const symdb_state&) = delete;
    symdb_state& operator=(const symdb_state&) = delete;

    void* empty_table[1] = {nullptr};  // what every empty table points at
    symdb_services services = symdb_default_services;
    // The matches of the last browse or sYmbol.ForEach (Y.MATCHES()).
    int browse_matches = 0;
    symdb_settings settings;
    symdb_program_settings program_settings;
    symdb_load_settings load;
    symdb_sort_state sort;
    symdb_build_state build{};
    symdb_program_table programs{};
    symdb_tables tables{};
    symdb_loaded_files files{};
    symdb_space space;
    symdb_class_lists class_lists{};
    symdb_autoload autoload{};
    symdb_frame_refs frame_refs{};
    symdb_demangle_state demangle;
    symdb_lookup_state lookup;
    // Kept across a clear of all symbols (MMU and sYmbol.POINTER settings).
    symdb_common_ranges common;
    symdb_pointer_registers pointers;
    // The status of the last symbol reference resolution.
    symref_status symref;
    // Commands of autoload entries, run by the main loop after the command
    // whose lookup queued them.
    struct queued_commands {
        char** items = nullptr;
        uint32_t count = 0;
        uint32_t capacity = 0;
    } queued;
    symdb_command_state commands;
    // Load-time hash tables and the type stage (type_stage.h).
    symdb_load_tables load_tables;
    symdb_type_names type_names;
    symdb_hll_link hll;
    // sYmbol.AddInfo entries and their index; scratch symbols of a load;
    // the keyword table of source colouring.
    symdb_addinfo addinfo;
    symdb_scratch_symbols scratch;
    symdb_keywords keywords;
    // Records the clean-ups removed in favour of another program's twin.
    symdb_cleanup_memory cleanup;
    uint32_t generation = 0;
    int32_t load_range_sequence = 0;  // load ranges since the last clear
    // The source search path (kept across a clear of all symbols).
    spath_list spath;
    source_cache_state source_cache;  // copied source texts
    // Relocation: the automatic switch, the passive bases and the task
    // list the OS awareness fills (kept across a clear of all symbols).
    symdb_relocation relocation;
};

// Back to the start-up state, the user's settings included: everything
// released, the loaded-file table holding "UNKNOWN". The services stay.
void symdb_reset(symdb_state& st);
// Releases everything the state holds (the destructor runs it).
void symdb_release(symdb_state& st);

// A table back to the shared empty array (its arrays released).
void symtab_make_empty(symdb_state& st, symtab_table& t);

// Space ids are kept in records and tables have space runs.
inline bool symdb_spaces_kept(const symdb_state& st) { return st.space.mode != 0; }

// The link poll every 100 comparisons or records of long loops.
inline void symdb_poll_step(symdb_state& st) {
    if (++st.sort.poll_counter >= 100) {
        st.sort.poll_counter = 0;
        st.services.poll_link();
    }
}

}  // namespace ksx
