// The stabs reader's state between its calls (one load runs at a time;
// stabs_prepare resets it): where the records and their strings are, the
// scope and source stacks, the per-file type tables, the include tables,
// the options, and the DBX (a.out) loader's header facts and phases, which
// live here because the DBX format drives the reader through them.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace ksx {

struct load_job;
struct file_handle;
struct symdb_header;
struct symdb_module;
struct symdb_symbol;
struct symdb_type;
struct symdb_source_file;
struct symdb_line;

// Phases of a DBX load (the ELF and EXE loaders enter at `symbols`).
enum class stabs_phase : uint8_t {
    header,
    loading,
    symbols,
    xcoff,
    done,
};

// Kinds of scope-stack entries.
enum : int {
    stabs_scope_body = 1,
    stabs_scope_block = 2,
    stabs_scope_function = 3,
    stabs_scope_module = 4,
};
inline constexpr size_t stabs_scope_max = 400;
inline constexpr size_t stabs_source_max = 199;
inline constexpr uint32_t stabs_file_max = 4095;
inline constexpr uint32_t stabs_type_number_limit = 32768;
inline constexpr size_t stabs_string_max = 262143;
inline constexpr size_t stabs_name_max = 4096;
inline constexpr size_t stabs_module_name_max = 250;
inline constexpr size_t stabs_member_max = 8192;
inline constexpr uint32_t stabs_record_size = 12;

// Chained string tables (ELF ".stabstr" of relocatable objects that were
// linked without merging: each object's strings follow the previous ones).
enum : int {
    stabs_chain_off = 0,
    stabs_chain_on = 1,
    stabs_chain_aligned = 2,
};

// Ends of functions: none known yet, some need repair at the end, or ends
// came from sizes (an N_FUN with an empty string).
enum : int {
    stabs_ends_none = 0,
    stabs_ends_repair = 1,
    stabs_ends_exact = 2,
};

struct stabs_options {
    bool cpp = false;
    bool cfront = false;
    bool ghills = false;
    bool any_symbols = false;
    int pack = 0;              // 1 PACK, 2 FASTPACK
    bool limited = false;
    bool packed_enum = false;
    bool chill = false;        // the ELF option CHILL
    bool gcc3 = false;         // the ELF option GCC3
    bool fpu = false;          // floating results in f1
    bool path_cleanup = false; // the EXE loader's path clean-up
    int chained = stabs_chain_off;
};

struct stabs_scope_entry {
    symdb_header* symbol = nullptr;
    int kind = 0;
    symdb_symbol* saved_body = nullptr;
};

// The type records of one file number, indexed by type number.
struct stabs_type_table {
    std::vector<symdb_type*> slots;
};

// A pseudo-symbol of the '#' convention.
struct stabs_pseudo {
    symdb_symbol* symbol = nullptr;
    uint32_t address = 0;
};

// One record as read.
struct stabs_record {
    uint32_t strx = 0;
    uint8_t type = 0;
    uint8_t other = 0;
    uint16_t desc = 0;
    uint32_t value = 0;
};

// The a.out exec header and the three sections of a DBX load.
struct dbx_section {
    uint32_t address = 0;
    uint32_t size = 0;
    uint32_t file_offset = 0;
    int kind = 0;              // 0 text, 1 data, 2 bss
};

struct dbx_arguments {
    bool load_address_given = false, data_address_given = false;
    bool code_offset_given = false, data_offset_given = false;
    uint32_t load_address = 0, load_class = 0;
    uint32_t data_address = 0, data_class = 0;
    uint32_t code_offset = 0, data_offset = 0;
    bool no_include = false;
};

// The relocation of section-relative values that the ELF (and EXE) loader
// installs: (value, stab type) -> value.
using stabs_relocate_fn = uint32_t (*)(const load_job& job, uint32_t value, int stab_type);
uint32_t stabs_no_relocation(const load_job& job, uint32_t value, int stab_type);

struct stabs_state {
    stabs_phase phase = stabs_phase::header;
    stabs_options options;
    dbx_arguments dbx;
    bool opened = false;
    bool big_endian = true;
    bool relative = false;     // line and block values relative to the function

    // Where the records are: the job's file, or (a relocated ".stab") a copy
    // in memory.
    const uint8_t* memory = nullptr;
    uint32_t memory_position = 0;
    uint32_t consumed = 0, total = 0;
    uint32_t record_count = 0;

    // The strings: a second handle on the load's file.
    file_handle* strings = nullptr;
    uint32_t string_base = 0;
    uint32_t string_table_start = 0;  // the base given to stabs_open
    uint32_t string_next = 0;  // offset just behind the last string read
    uint32_t string_position = 0;  // where the string handle stands (file offset)
    bool string_zero_known = false, string_zero_empty = false;
    bool after_directory = false;  // the record behind a directory N_SO
    std::string text;          // the current record's string (continuations joined)

    // Scopes.
    symdb_module* global_module = nullptr;
    symdb_module* module = nullptr;
    symdb_symbol* function = nullptr;
    symdb_symbol* body = nullptr;
    bool body_has_extent = false;
    bool first_block_seen = false;
    uint32_t highest_block_end = 0;
    bool any_block_end = false;
    uint32_t previous_close = 0;
    int ends = stabs_ends_none;
    std::vector<stabs_scope_entry> scopes;
    std::vector<uint32_t> function_lines;   // line addresses of the open function
    symdb_line* last_line = nullptr;
    bool absolute_lines = false;
    std::vector<symdb_symbol*> register_outside;   // register variables outside functions
    symdb_header* before_body = nullptr;
    symdb_header* block_mark = nullptr;     // the local list's tail at the last bracket    // the local list's tail before the body
    bool closed_any = false;
    // FUNCTION symbols and their function ranges, in the order made.
    std::vector<std::pair<symdb_symbol*, symdb_symbol*>> function_ends;
    uint32_t module_high = 0;
    bool module_had_function = false;
    symdb_module* last_module = nullptr;
    symdb_source_file* last_source = nullptr;
    bool directory_pending = false;
    uint32_t directory_address = 0;
    std::string include_directory;
    // The live-range mode of locals made in the open function.
    std::map<symdb_symbol*, int> live_mode;

    // Sources.
    std::vector<symdb_source_file*> sources;   // entry 0 unused, 1 the main source
    symdb_source_file* source = nullptr;
    std::string directory;

    // Types.
    std::vector<std::shared_ptr<stabs_type_table>> files;   // by file number
    uint32_t next_file = 0;
    std::map<std::pair<uint32_t, uint32_t>, std::shared_ptr<stabs_type_table>> includes;
    std::vector<stabs_pseudo> pseudo;
    symdb_type* builtin[17] = {};
    symdb_type* function_type = nullptr;
    symdb_type* return_reference = nullptr;
    bool cross_references = false;
    bool registers_outside = false;

    // Flags of the load.
    bool gcc2 = false;
    uint32_t generated_names = 0;
    uint32_t linker_hit = 0;   // the last function found among the labels
    uint32_t data_offset = 0;  // added to 'G', 'S' and 'V' values
    std::vector<symdb_symbol*> pending;   // globals with value 0
    stabs_relocate_fn relocate = stabs_no_relocation;
    file_handle* diag = nullptr;
    int records_since_clock = 0;

    // DBX: the header facts and the loading phase.
    uint32_t magic = 0;
    bool zmagic = false;
    dbx_section sections[3];
    int section_index = 0;
    uint32_t section_done = 0;
    uint32_t symbol_offset = 0, string_offset = 0, symbol_bytes = 0;
    std::vector<uint8_t> buffer;
};

void stabs_state_reset(stabs_state& s);

}  // namespace ksx
