// The EXE reader's and the CodeView reader's state between their calls (one
// load runs at a time; the prepare routine resets both): the kind of image,
// its sections and their load addresses, the relocation requests, the
// cursors of the contents and symbol phases, and the CodeView reader's
// directory, modules, type map, segment table and scope stack.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "loaders/section_reloc.h"

namespace ksx {

struct symdb_header;
struct symdb_section;
struct symdb_module;
struct symdb_symbol;
struct symdb_type;
struct symdb_source_file;
struct symdb_line;
struct file_handle;

// States of the EXE reader.
enum class exe_step : uint8_t {
    headers = 0,
    contents = 1,
    dos_segmented = 2,
    p3_image = 14,
    dos_plain = 15,
    stabs = 19,
    string_table = 20,
    coff_symbols = 21,
    rom_image = 22,
    debug = 30,     // the debug phase (CodeView, the COFF symbol table or the end)
    done = 31,
};

struct exe_options {
    bool mmu = true;
    bool cpp = false;
    bool any_symbols = false;
    bool rel_path = false;
    bool puzzled = true;
};

inline constexpr int exe_reloc_max = 16;
inline constexpr int exe_reloc_name_max = 15;
inline constexpr uint32_t exe_section_max = 32;

// One section of the image, by section number (from 1).
struct exe_section_info {
    symdb_section* record = nullptr;   // null: not entered
    uint32_t load_address = 0;
    uint32_t size = 0;
    uint32_t file_position = 0;        // 0: nothing to load
    bool executable = false;
    bool placed = false;
    uint32_t unrelocated_start = 0, unrelocated_end = 0;
    int32_t displacement = 0;
};

// --- the CodeView reader -----------------------------------------------------------------

// One subsection directory entry.
struct cv_dir_entry {
    uint16_t subsection = 0;
    uint16_t module = 0;
    uint32_t position = 0;   // absolute file position
    uint32_t size = 0;
    bool done = false;
};

struct cv_module_entry {
    symdb_module* module = nullptr;
    uint32_t type_base = 0;      // map index base + 1 (0: types not read)
    uint32_t types_entry = 0;    // directory entry of its sstTypes + 1
};

struct cv_segment {
    symdb_section* record = nullptr;
    uint32_t base = 0;
    uint32_t access_class = 0;
    uint32_t name_offset = 0xFFFFFFFFu;
};

struct cv_scope {
    symdb_header* record = nullptr;
    int kind = 0;   // 0 program/module, 1 block, 2 function
};

// One member or base entry of a field list as read.
struct cv_member {
    int kind = 0;            // 0 data member, 1 base, 2 virtual base, 3 static member
    uint32_t type = 0;       // map index
    uint32_t vbptr_type = 0; // virtual bases: the pointer's type
    int64_t offset = 0;      // bytes (members, bases), pointer offset (virtual bases)
    int64_t index = 0;       // virtual bases: the index in the table
    uint8_t access = 0;      // symdb member flag bits
    std::string name;
};
struct cv_method {
    std::string name;
    uint8_t access = 0;
};
struct cv_enumerator {
    int32_t value = 0;
    std::string name;
};

// A field list kept at its map index until a structure or enum takes it.
struct cv_field_list {
    bool enumerators = false;
    std::vector<cv_member> members;
    std::vector<cv_method> methods;
    std::vector<cv_enumerator> values;
    uint32_t continuation = 0;   // LF_INDEX: map index of the next list (0 none)
};

// A bitfield record kept at its map index.
struct cv_bitfield {
    uint8_t length = 0, position = 0;
    uint32_t base = 0;   // map index
};

// A structure, union or enum whose field list is taken at the end.
struct cv_pending_type {
    symdb_type* type = nullptr;
    uint32_t field_list = 0;   // map index
};

// One stream of a program database: its size and pages, and for the
// stream of a module the module record and the sizes of its parts.
struct cv_stream {
    uint32_t size = 0;
    std::vector<uint32_t> pages;
    symdb_module* module = nullptr;
    bool of_module = false;
    uint32_t symbol_size = 0, line_size = 0;
};

// A program database being walked (the outer one is kept aside while a
// type server's streams are read).
struct cv_msf {
    file_handle* file = nullptr;
    int flavour = 0;                        // 1 "JG", 2 "DS"
    uint32_t page_size = 0;
    std::vector<cv_stream> streams;
    uint32_t cursor = 0;                    // the next stream of the walk
    uint32_t global_stream = 0xFFFFFFFFu;
    uint32_t section_stream = 0xFFFFFFFFu;
};

struct cv_state {
    int step = 0;
    int version = 0;
    bool borland = false;
    bool pdb_mode = false;
    bool initialised = false;
    uint32_t start = 0;                     // file position of the signature
    std::vector<cv_dir_entry> directory;
    size_t cursor = 0;                      // the dispatch's walk
    bool first_pass_done = false;           // global types and segment map taken
    std::vector<cv_module_entry> modules;   // by module index
    symdb_module* global_module = nullptr;
    symdb_module* current_module = nullptr;
    uint32_t current_module_index = 0xFFFF;

    // The subsection in hand, read whole, and the cursor into it.
    int entry_kind = 0;                     // the state to run on it
    std::vector<uint8_t> data;
    size_t pos = 0;
    uint32_t data_position = 0;             // file position of data[0]

    // Types.
    std::vector<symdb_type*> type_map;
    uint32_t next_index = 4095;
    int64_t type_offset = 0;
    int64_t stream_type_offset = 0;
    std::map<uint32_t, cv_field_list> field_lists;
    std::map<uint32_t, cv_bitfield> bitfields;
    std::vector<cv_pending_type> pending;
    std::vector<uint32_t> global_offsets;   // sstGlobalTypes
    size_t global_index = 0;
    uint32_t global_base = 0;
    bool merge_structs = false;
    symdb_type* unknown = nullptr;
    symdb_type* void_type = nullptr;
    symdb_type* void_function = nullptr;
    int pointer_size = 4;

    // Symbols.
    std::vector<cv_scope> scopes;
    symdb_symbol* current_function = nullptr;

    // Segments.
    std::vector<cv_segment> segments;

    // Lines.
    symdb_source_file* line_file = nullptr;
    symdb_line* line_previous = nullptr;

    // Program databases: the one walked, the outer one while a type
    // server is read, the stream in hand and the module stream's parts.
    cv_msf msf;
    std::vector<cv_msf> outer;
    std::vector<uint8_t> stream;
    uint32_t stream_number = 0;
    std::vector<uint8_t> line_part;

    // The Borland name table (names by number from 1).
    std::vector<std::string> names;
};

// --- the EXE reader ----------------------------------------------------------------------

struct exe_state {
    exe_step step = exe_step::headers;
    exe_options options;
    std::vector<load_reloc_request> reloc_requests;

    bool image32 = false;
    bool image_sections = false;
    bool cv_active = false;
    bool stabs = false;
    bool segmented = false;
    uint32_t code_section = 0;
    uint32_t section_count = 0;
    std::vector<exe_section_info> sections;   // by section number (0 unused)
    uint32_t cv_position = 0;
    uint32_t code_start = 0xFFFFFFFFu, code_end = 0;
    // RELOC: the ".text" section's unrelocated range and displacement.
    bool text_known = false;
    uint32_t text_start = 0, text_end = 0;
    int32_t text_displacement = 0;

    // PE values.
    uint32_t image_base = 0;
    uint32_t debug_position = 0, debug_rva = 0, debug_size = 0;
    bool debug_found = false;
    uint32_t stab_position = 0, stab_size = 0, stabstr_position = 0;
    uint32_t idata_position = 0, idata_rva = 0, idata_size = 0;
    bool idata_found = false;
    uint32_t symbol_position = 0, symbol_count = 0;
    uint32_t string_position = 0, string_length = 0, string_read = 0;
    std::vector<char> strings;   // NUL at the start and the end
    uint32_t symbols_done = 0;
    symdb_module* coff_module = nullptr;

    // The contents cursor.
    uint32_t address = 0;
    uint32_t access_class = 0;
    uint32_t remaining = 0;
    uint32_t section_index = 1;
    bool copying = false;

    // P3 image.
    uint32_t image_position = 0, image_length = 0, image_address = 0;
    bool packed = false;

    // DOS load base: linear and segment form.
    uint32_t dos_base = 0;
    uint32_t dos_base_segment = 0;
    std::vector<uint32_t> dos_relocations;

    cv_state cv;
};

void exe_state_reset(exe_state& s);

}  // namespace ksx
