// The records of the symbol database: programs, modules, symbols, function
// ranges, types, source files, sections, line records and the address-keyed
// records of stack unwinding (stack, frame, attribute), imports, load ranges,
// macros and the loaded-file entries.
//
// Every record of a program, and every text it points to, comes from the
// program's pool and dies with it; nothing is freed singly. A named record
// is its header followed directly by its NUL-terminated name, in one
// allocation; the header's name pointer points at that copy and the name
// length excludes the NUL.
//
// Symbols come in three header forms that end at different fields (the
// name follows the form's last field): minimal (through `next`), short
// (through `type`) and full (through both location words). `form` says
// which one a record has; fields past its form must not be touched.
//
// While a program is built its records are chained in per-program lists
// through their link words. Once the program is finished the lists are
// appended to the global tables (symtab.h); several record kinds then reuse
// the link word to name their owning program.
//
// Records are plain data with host pointers; the field order follows the
// database's layout, with the host's alignment. Only the frame record is
// referred to by a 32-bit number (`ref`), for the call-frame byte code.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/memory.h"

namespace ksx {

struct symdb_program;
struct symdb_type;
struct symdb_line;
struct symdb_state;

// Kinds of scope and symbol records (the kind byte).
enum symdb_kind : uint8_t {
    symk_module = 1,
    symk_function = 2,
    symk_block = 4,
    symk_inc_module = 5,
    symk_variable = 8,
    symk_label = 16,
    symk_program = 64,
    symk_source_file = 65,
};

// Storage-class bits (the flags byte).
enum symdb_flag : uint8_t {
    symf_global = 0x01,
    symf_static = 0x02,
    symf_local = 0x04,
    symf_register = 0x10,
    symf_based = 0x20,
    symf_memory = 0x40,
    // Programs, modules and symbols made by command.
    symf_user = symf_global | symf_memory,
};

// The base register of a based variable (symf_based, the register in the
// class word) that stands for its frame's call-frame address, the caller's
// stack pointer: a loader without call-frame rows to turn such a place into
// register-relative ones gives it, and the evaluator takes the address from
// the frame unwound once.
inline constexpr uint32_t symdb_base_cfa = 0xFFFFu;

// Header forms of symbol records.
enum symdb_form : uint8_t {
    symform_minimal = 0,  // through next
    symform_short = 1,    // through type
    symform_full = 2,     // through both location words
};

// The common header of programs, modules, symbols, source files and
// sections. `serial` numbers records in creation order; sorts use it where
// two records must be told apart by something stable.
struct symdb_header {
    uint32_t start;         // lowest address
    uint32_t end;           // highest address, inclusive (start - 1: a point)
    uint32_t access_class;  // class word of start and end
    uint32_t serial;
    const char* name;
    uint16_t name_length;
    uint8_t kind;           // symdb_kind
    uint8_t flags;          // symdb_flag bits
    uint8_t form;           // symdb_form of symbol records
    symdb_header* parent;   // enclosing scope; null for a program
    symdb_header* next;     // list link while building
};

// A global or local symbol. `type` is present in the short and full forms,
// the location words only in the full form: for register (0x10) and based
// (0x20) variables the first and last program counter of the live range;
// for a FUNCTION (and its function range) location2 is the scope record
// under which its local symbols hang.
struct symdb_symbol : symdb_header {
    symdb_type* type;
    uint32_t location1;
    uint32_t location2;
};

// A function range: a full-header copy of a FUNCTION symbol whose name
// pointer still points into the symbol's own name.
using symdb_function_range = symdb_symbol;

inline constexpr size_t symdb_minimal_header_size = sizeof(symdb_header);
inline constexpr size_t symdb_short_header_size = sizeof(symdb_header) + sizeof(symdb_type*);
inline constexpr size_t symdb_full_header_size = sizeof(symdb_symbol);
// The forms are prefixes of the record: type right behind the header, the
// two location words behind the type.
static_assert(symdb_full_header_size == symdb_short_header_size + 2 * sizeof(uint32_t));

// A module or other top scope (kind MODULE or INC-MODULE).
struct symdb_module : symdb_header {
    uint32_t loader_word;
    uint32_t loaded_file;           // loaded-file entry current when added
    symdb_module* owner;            // the module that contains this one
    symdb_module* next_same_owner;  // chain of the owner's modules (module ordering)
};

// Deferred line reader of a source file (supplied by a loader): called
// with the file, its line records (null-terminated, also chained) and
// their number; -1 failure, 2 final ranges set, else the per-file step runs.
using symdb_line_reader = int (*)(symdb_state& st, struct symdb_source_file* file, symdb_line** lines,
                                  uint32_t count);

inline constexpr size_t symdb_path_max = 512;

// One source file; its class is replaced at finish by that of the
// enclosing MODULE.
struct symdb_source_file : symdb_header {
    symdb_line** lines;             // per-file table ordered by line
    uint32_t line_count;
    int32_t cache_state[2];         // -1 not read
    int32_t highest_line;
    int32_t state_words[4];         // cleared when added
    int32_t handle;                 // -1 not open, -2 could not be opened
    symdb_line_reader deferred;     // nonzero: line information not read yet
    char path[symdb_path_max];      // the file's path as found
};

// A named address range; loader words 1-3 hold the physical start, end and
// class (0: none).
struct symdb_section : symdb_header {
    uint32_t loader[5];
};

// List link that names the owning program once the record is in a global
// table.
template <class R>
union symdb_link {
    R* next;
    symdb_program* owner;
};

// Type codes the database itself interprets.
enum symdb_type_code : uint8_t {
    symt_pointer = 1,
    symt_array = 4,
    symt_struct = 6,
    symt_union = 7,
    symt_enum = 9,
    symt_function = 11,
    symt_indirect = 12,
    symt_range = 14,
    symt_file = 16,
    symt_set = 17,
    symt_reference = 20,
    symt_xtract = 21,
    symt_range2 = 24,
    symt_member_pointer = 25,
    symt_member_function_pointer = 26,
    symt_array_variant = 27,
    symt_unnamed_kept = 28,  // named, but kept out of the named part of the types table
    symt_string = 29,
    symt_bit = 30,
};

// Type flags.
enum symdb_type_flag : uint8_t {
    symtf_staged = 0x01,
    symtf_staged_resolved = 0x02,
    symtf_named = 0x04,
    symtf_class_header = 0x08,
    symtf_lazy = 0x10,           // completed before its members are read
    symtf_member_names = 0x20,   // member names still to decode
};

struct symdb_type {
    const char* name;       // a nameless type has an empty name
    uint16_t name_length;
    uint8_t code;           // symdb_type_code and the loaders' codes
    uint8_t flags;          // symdb_type_flag bits
    void* base;             // base type or the type-specific body
    // The second type of the two-type kinds (codes 23, 25, 26, 31) is a
    // pointer, so the count shares its place.
    union {
        int32_t count;
        symdb_type* second;
    };
    int32_t size;
    uint32_t loader_word;
    symdb_link<symdb_type> link;
};

// --- type bodies ------------------------------------------------------------------
//
// What `base` points at for the codes that carry a body rather than a base
// type. Loaders build bodies in the pool (or the staging pool while types
// are staged, type_stage.h); the commit of staged types copies them.

// Member flags of struct and union members.
enum symdb_member_flag : uint8_t {
    symmf_protected = 0x01,
    symmf_private = 0x02,
    symmf_virtual_base = 0x04,  // a base entry of a virtual base
    symmf_static = 0x08,        // a static member (resolved to its symbol)
    symmf_hidden = 0x10,        // not shown (compiler-made members)
    symmf_symbol_name = 0x20,   // `text` is a symbol name still to resolve
    symmf_vptr_index = 0x40,    // a virtual base's slot index in the bit-count byte
};

// One member of a struct or union (code 6, 7); the first `base_count`
// members of a class are its base entries (symdb_class_header).
struct symdb_member {
    // Offset in bits. A virtual base entry holds member indexes instead:
    // the pointer member in the low 16 bits, the base object's member in
    // the high 16 bits.
    uint32_t bit_offset;
    const char* text;       // member flag 0x20: the symbol name to resolve
    const char* name;
    uint16_t name_length;
    uint8_t flags;          // symdb_member_flag bits
    uint8_t byte;           // loader's byte (bit-field width, access)
    symdb_type* type;
    symdb_symbol* symbol;   // a resolved static member's symbol
};

// An extra entry of a class header (methods and the like): two texts and
// two types, the second set when the entry is resolved. For a method read
// from DWARF the word holds its flags (symdb_extra_flag) in the low byte and
// its virtual-table index from bit 16 (symdb_method_index_shift,
// symdb_method_no_index when DWARF gives none); the name is the method's, the
// text its linkage name ("" when none), both types its function type.
enum symdb_extra_flag : uint32_t {
    symxf_protected = 0x01,
    symxf_private = 0x02,
    symxf_virtual = 0x04,
    symxf_static = 0x08,
    symxf_hidden = 0x10,
};
struct symdb_class_extra {
    uint32_t word;
    const char* name;
    uint16_t name_length;
    const char* text;
    uint16_t text_length;
    symdb_type* type;
    symdb_type* resolved;
};

inline constexpr int symdb_method_index_shift = 16;
inline constexpr uint32_t symdb_method_no_index = 0xFFFF;

// Class header flags: member names still to decode.
enum symdb_class_flag : uint8_t {
    symcf_pointer_forms = 0x04,  // "__p_", "__b_", "__v_", "__vptr" members
    symcf_qualified_forms = 0x08, // "__" digits name, "__Q" members; 'P', 'O' members
};

// The class header of a struct or union with type flag 0x08: it lies
// directly before the member array (symdb_class_header_of).
struct symdb_class_header {
    int16_t base_count;     // the first members that are base entries
    int16_t extra_count;
    int16_t vptr_index;     // member holding the virtual table pointer (-1 none)
    uint8_t flags;          // symdb_class_flag bits
    uint8_t byte;
    symdb_type* vptr_type;  // the type that holds that member (null: the type itself)
    symdb_class_extra* extras;
};

inline symdb_class_header* symdb_class_header_of(const symdb_type* t);

// One enumerator of an enumeration (code 9).
struct symdb_enumerator {
    int32_t value;
    const char* name;
    uint16_t name_length;
};

// Array body (code 4: the first four fields; code 27 all seven). An open
// array has bounds 0 and -1.
struct symdb_array_body {
    int32_t lower;
    int32_t upper;
    symdb_type* element;
    symdb_type* index;      // the index type, or null
    uint32_t word4;
    uint32_t word5;
    uint32_t word6;         // code 27: printed after the bounds
};
inline constexpr size_t symdb_array_body_size = offsetof(symdb_array_body, word4);
inline constexpr size_t symdb_array_variant_size = sizeof(symdb_array_body);

// Range body (codes 14, 24).
struct symdb_range_body {
    int32_t lower;
    int32_t upper;
    symdb_type* base;
};

// One line record; the last three fields exist only while space ids are
// kept (symdb_space.level 1).
struct symdb_line {
    uint32_t start;
    uint32_t end;            // start - 1: unknown
    // The end its own program gave it (the loader, the program's range
    // closing, its file's deferred step). In the line table a run of equal
    // starts takes the largest end of the run's records, which may come
    // from another program; every re-sort starts again from these.
    uint32_t own_end;
    int32_t line;
    int32_t column;
    int32_t cache_offset;
    symdb_source_file* file;
    symdb_line* next;
    uint32_t space_key;
    int16_t column_start;
    int16_t column_end;
};
inline constexpr size_t symdb_line_size_plain = offsetof(symdb_line, space_key);

// Stack record: the stack value the loader computed for an address.
struct symdb_stack_record {
    uint32_t address;
    int32_t value;
    symdb_link<symdb_stack_record> link;
    uint32_t access_class;  // only while space ids are kept
};
inline constexpr size_t symdb_stack_size_plain = offsetof(symdb_stack_record, access_class);

// Attribute record (FLE, VLE, DATA bits of an address).
struct symdb_attribute_record {
    uint32_t address;
    uint32_t value;
    symdb_link<symdb_attribute_record> link;
    uint32_t access_class;  // only while space ids are kept
};
inline constexpr size_t symdb_attribute_size_plain = offsetof(symdb_attribute_record, access_class);

// Frame record: the call-frame description valid from an address. The
// description bytes follow the record (or a fresh pool copy after
// symdb_set_frame_data); `ref` is the record's 32-bit reference.
struct symdb_frame_record {
    uint32_t address;
    uint32_t access_class;
    const uint8_t* data;     // NUL-terminated; first byte 0: empty
    symdb_link<symdb_frame_record> link;
    uint32_t length;         // bytes of the description without the NUL
    uint32_t ref;
    symdb_program* program;  // the program it was built for
};

struct symdb_import_record {
    const char* text;
    uint16_t length;
    uint8_t flag;            // cleared when added
    symdb_link<symdb_import_record> link;
};

// A range the load wrote. Sequence 0 marks the range past the limit.
struct symdb_load_range {
    uint32_t start;
    uint32_t end;
    int32_t sequence;
    symdb_link<symdb_load_range> link;
    uint32_t space;
};

struct symdb_macro {
    const char* name;
    uint16_t name_length;
    const char* body;
    int32_t body_length;
    uint32_t word;
    symdb_link<symdb_macro> link;
};

// A per-program list while the program is built.
template <class R>
struct symdb_list {
    R* head;
    R* tail;
    uint32_t count;
};

inline constexpr size_t symdb_program_name_size = 256;
inline constexpr size_t symdb_file_text_size = 4200;
inline constexpr size_t symdb_directory_size = 512;
inline constexpr size_t symdb_format_name_size = 20;

// The program's base types, filled by each reader for its language: the
// slots by meaning (the two pointer slots both hold a pointer to void).
enum symdb_base_type : int {
    symbt_void,
    symbt_bool,
    symbt_character,
    symbt_char,
    symbt_short,
    symbt_int,
    symbt_long,
    symbt_long_long,
    symbt_unsigned_char,
    symbt_unsigned_short,
    symbt_unsigned_int,
    symbt_unsigned_long,
    symbt_unsigned_long_long,
    symbt_float,
    symbt_double,
    symbt_pointer,
    symbt_pointer2,
    symbt_count,   // 17
};

struct symdb_program : symdb_header {
    pool pool_chunks;  // handed over at finish
    symdb_list<symdb_type> types;
    symdb_list<symdb_symbol> globals;
    symdb_list<symdb_function_range> functions;
    symdb_list<symdb_symbol> locals;
    symdb_list<symdb_module> modules;
    symdb_list<symdb_source_file> sources;
    symdb_list<symdb_line> lines;
    symdb_list<symdb_stack_record> stacks;
    symdb_list<symdb_frame_record> frames;
    symdb_list<symdb_attribute_record> attributes;
    symdb_list<symdb_import_record> imports;
    symdb_list<symdb_load_range> load_ranges;
    symdb_list<symdb_macro> macros;
    symdb_list<symdb_section> sections;
    symdb_type* base_types[symbt_count];   // null until a reader fills them
    uint32_t finished_start;
    uint32_t driver_value;
    char* file_text;
    char* directory;
    char format_name[symdb_format_name_size];
    char name_area[symdb_program_name_size];
    char file_text_area[symdb_file_text_size];
    char directory_area[symdb_directory_size];
    // Relocation: the code and data bases, the task magic (0: none) and
    // the relocated mark of an automatic pass (bit 0).
    uint32_t code_base;
    uint32_t data_base;
    uint32_t magic;
    uint32_t relocation_flags;
};

inline constexpr size_t symdb_compiler_settings_size = 68;

// One entry of the loaded-file table ("compilers"); an empty name is free.
struct symdb_loaded_file {
    uint32_t language;  // one bit: 1 C, 2 C++ in the loaders' use
    uint32_t word;
    uint8_t settings[symdb_compiler_settings_size];
    symdb_program* program;
    char name[50];
    char name2[258];
};

// Format name and file text of programs made by command.
inline constexpr const char* symdb_user_format = "(none)";
inline constexpr const char* symdb_user_file_text = "(user defined symbols)";

inline symdb_class_header* symdb_class_header_of(const symdb_type* t) {
    return reinterpret_cast<symdb_class_header*>(static_cast<char*>(t->base) - sizeof(symdb_class_header));
}
// The members of a struct or union (code 6, 7).
inline symdb_member* symdb_members_of(const symdb_type* t) { return static_cast<symdb_member*>(t->base); }
inline symdb_enumerator* symdb_enumerators_of(const symdb_type* t) { return static_cast<symdb_enumerator*>(t->base); }
inline symdb_array_body* symdb_array_of(const symdb_type* t) { return static_cast<symdb_array_body*>(t->base); }

// The top of a record's parent chain (its program for records in a program).
inline const symdb_header* symdb_top_scope(const symdb_header* h) {
    while (h->parent) h = h->parent;
    return h;
}

}  // namespace ksx
