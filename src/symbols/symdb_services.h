// What the symbol database asks of its neighbours: the subsystems above it
// (the debugger's state line and symbol hook, the HLL layer, bookmarks, the
// disassembler's caches, the source readers and search paths, the load
// driver's messages) and the core's link poll and user break, which tests
// replace. One record of function pointers; `symdb_default_services` holds
// named functions that do what the database needs when no neighbour is
// there, and the system's composition root installs the real ones.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ksx {

struct symdb_state;
struct symdb_symbol;
struct symdb_type;

// One loadable object of the target OS as its awareness describes it. The
// identifier and the second address mean what that awareness makes them
// mean; the autoload check only passes them on to its load commands.
struct symdb_os_object {
    uint32_t identifier = 0;
    uint32_t start = 0;
    uint32_t size = 0;
    uint32_t second = 0;
    uint32_t space = 0;
    std::string name;
};

struct symdb_services {
    // --- change signals ---------------------------------------------------
    // The symbol state changed: symbol-dependent views refresh on the next
    // update (the core's change bit 0x20).
    void (*symbols_changed)();
    // The lookup caches were forgotten: caches kept outside the database
    // (the state line's program-counter text, the disassembler's decode and
    // label caches) go too.
    void (*lookup_caches_dropped)();
    // Re-resolves every bookmark against the current symbols.
    int (*bookmarks_reresolve)();

    // --- long work ----------------------------------------------------------
    // Keeps the probe link alive during long sorts and merges (throttled by
    // the callee).
    void (*poll_link)();
    // 1 when the user asked to stop (the callee shows "interrupted").
    int (*user_break)();
    // Shows the busy indicator while a long walk (name collections) runs.
    void (*show_busy)();

    // --- the running load ---------------------------------------------------
    // A warning of the running load (marks it "with warnings").
    void (*load_warning)(const char* key);
    // Shows "FATAL ERROR: out of memory" and leaves through the loader's
    // error exit. If it returns, the database unwinds by itself.
    void (*load_abort_out_of_memory)();

    // --- neighbours' state ------------------------------------------------
    // The debugger's current default program class (register word 88).
    uint32_t (*default_program_class)();
    // The space mode set new address column widths (the address formatters'
    // columns and the trace channel tables' address column).
    void (*address_widths_changed)(int space_mode, int address_width, int range_width);
    // Clearing all symbols: the neighbours' per-program settings return to
    // their defaults (the debugger's symbol hook answers 0, the HLL switch
    // is 1, the relocation state and the source readers' state are cleared,
    // the search paths that loads added are dropped).
    void (*symbols_cleared)();
    // Closes the source files the source readers keep open.
    void (*close_source_files)();
    // sYmbol.RESet beyond the database: every source search path and
    // translation pair, the HLL layer's expression contexts, and the
    // debugger's derived settings.
    void (*symbol_system_reset)();
    // The group filter of the flow trace's address groups: 1 when no
    // groups exist, else whether the group holding the address (or the
    // "other" group) is enabled.
    int (*address_group_enabled)(uint32_t address, uint32_t access_class);

    // --- the debugger's context ------------------------------------------
    // A word of the current register file (0-31 general registers, 33 the
    // program counter, 88 and 89 the default program and data classes, 90
    // nonzero while the registers are valid).
    uint32_t (*register_word)(int word);
    // The system option CCOMP: line ranges close across gaps up to 4 MiB.
    bool (*ccomp_enabled)();
    // SETUP.PreFetch: the alignment (1 to 32) and the prefetch size.
    int (*prefetch_alignment)();
    uint32_t (*prefetch_size)();
    // MMU translation of a logical address for the physical forms: 0 and
    // the physical offset, -1 when the address stays as it is.
    int (*mmu_translate)(uint32_t offset, uint32_t access_class, uint32_t* physical);

    // --- the disassembler and the symbol chooser ----------------------------
    // The offset of an address from a symbol's start in the class group
    // 0x1107, as the disassembler counts it ("3i", "0x6", or "xi" without
    // a decode cache); returns the length.
    int (*instruction_offset_text)(char* out, uint32_t symbol_start, uint32_t address, uint32_t access_class);
    // The chooser of an ambiguous reference: 0 go on with the resolved
    // symbol, 1 deliver address 0, 2 finish the command line as it stands.
    int (*choose_symbol)(const char* text, int length, int position, int flags);
    // --- target memory ------------------------------------------------------
    // Reads target memory for the dynamic-type rules: the number of bytes
    // read (fewer than asked: the read failed).
    uint32_t (*read_target)(uint32_t offset, uint32_t access_class, uint8_t* out, uint32_t length);
    // The byte order of the class's memory: 0 big-endian, 1 little-endian.
    int (*target_byte_order)(uint32_t access_class);
    // --- register names -----------------------------------------------------
    // Reads a register name argument under the prompt: its register number,
    // -1 when none is given; an unknown name raises "##EMU_WRONGREG".
    int (*parse_register_name)(const char* prompt);
    // --- description files --------------------------------------------------
    // sYmbol.AddInfo.LOADASAP2: reads the file argument and adds the value
    // conversions of an ASAP2 file (the loaders' reader).
    void (*load_asap2)(symdb_state& st);
    // --- scripts --------------------------------------------------------------
    // Takes the block of lines that follows the running command in a script
    // (between a line "(" and a line ")"): true with the lines in text.
    bool (*take_block)(std::string& text);
    // --- the HLL views ----------------------------------------------------------
    // Writes a type's description as the Var views show it (after its name)
    // at the current output position.
    void (*put_type_description)(symdb_type* type);
    // --- relocation, typed symbols and the code walk -------------------------
    // The OS awareness's relocation routine fills `entries` (magic, code
    // base, data base; -1 for an unknown base; a zero magic ends the list).
    // Start runs the routine (0: the awareness has none) and keeps what it
    // answers for the refreshes; refresh runs that again (0: nothing kept).
    int (*relocation_list_start)(uint32_t* entries, int capacity);
    int (*relocation_list_refresh)(uint32_t* entries, int capacity);
    // The Var views' display format back to its default.
    void (*reset_variable_format)();
    // The type a type text names, evaluated by the HLL layer; the type
    // stays valid while its program lives. An evaluation error is raised at
    // the command position `position` (the text's start).
    symdb_type* (*evaluate_type)(const char* text, int position);
    // Reads target code with whole aligned words; a failed read raises the
    // debugger's error.
    void (*read_code)(uint32_t offset, uint32_t access_class, uint8_t* out, uint32_t length);
    // The length in bytes of the instruction at the address (the bytes at
    // it given); 0 when it cannot be decoded.
    int (*instruction_length)(uint32_t address, uint32_t access_class, const uint8_t* code, uint32_t size);
    // sYmbol.ForEach /Members, /Pointers, /Arrays (symdb_expand_option): the
    // expressions the variable (named `name` as typed) expands into, one
    // call of `each` per expression.
    void (*expand_variable)(const symdb_symbol& variable, const std::string& name, uint32_t options,
                            const std::function<void(const std::string&)>& each);
    // --- the address groups' markers ------------------------------------------
    // The colour cell of the group that holds the address (a blank cell for
    // a group without colour); false when no groups exist (no marker column).
    bool (*group_marker_cell)(uint32_t address, uint32_t access_class, uint32_t* cell);
    // --- the OS awareness's loadable objects ---------------------------------
    // The keys of the target OS's processes, libraries and modules (false:
    // the awareness keeps no such list), the details of one of them (false:
    // none known), and whether the list changed since it was last read.
    bool (*os_object_keys)(std::vector<uint32_t>& keys);
    bool (*os_object_details)(uint32_t key, symdb_os_object* out);
    bool (*os_objects_changed)();
};

// Expansion options of a variable.
enum symdb_expand_option : uint32_t {
    symx_members = 0x1,
    symx_pointers = 0x2,
    symx_arrays = 0x4,
};

// Defaults: no-ops, no break, no address groups (every address enabled), warnings shown in the message line, out of
// memory raised as a command error, program class 0x11100000; no register set (every word 0), CCOMP off, no
// prefetch (alignment 1, size 0), no MMU translation, "xi" for instruction offsets, the chooser answers 0, no
// target memory (nothing read, big-endian), no register names (any name given is unknown).
void symdb_default_symbols_changed();
void symdb_default_lookup_caches_dropped();
int symdb_default_bookmarks_reresolve();
void symdb_default_poll_link();
int symdb_default_user_break();
void symdb_default_show_busy();
void symdb_default_load_warning(const char* key);
void symdb_default_load_abort_out_of_memory();
uint32_t symdb_default_program_class();
void symdb_default_address_widths_changed(int space_mode, int address_width, int range_width);
void symdb_default_symbols_cleared();
void symdb_default_close_source_files();
void symdb_default_symbol_system_reset();
int symdb_default_address_group_enabled(uint32_t address, uint32_t access_class);
uint32_t symdb_default_register_word(int word);
bool symdb_default_ccomp_enabled();
int symdb_default_prefetch_alignment();
uint32_t symdb_default_prefetch_size();
int symdb_default_mmu_translate(uint32_t offset, uint32_t access_class, uint32_t* physical);
int symdb_default_instruction_offset_text(char* out, uint32_t symbol_start, uint32_t address, uint32_t access_class);
int symdb_default_choose_symbol(const char* text, int length, int position, int flags);
uint32_t symdb_default_read_target(uint32_t offset, uint32_t access_class, uint8_t* out, uint32_t length);
int symdb_default_target_byte_order(uint32_t access_class);
int symdb_default_parse_register_name(const char* prompt);
void symdb_default_load_asap2(symdb_state& st);
bool symdb_default_take_block(std::string& text);
void symdb_default_put_type_description(symdb_type* type);
// No awareness (no list), no HLL layer ("#hll_notavail"), no target memory
// ("#emu_errnoacc"), 4-byte instructions.
int symdb_default_relocation_list(uint32_t* entries, int capacity);
void symdb_default_reset_variable_format();
symdb_type* symdb_default_evaluate_type(const char* text, int position);
void symdb_default_read_code(uint32_t offset, uint32_t access_class, uint8_t* out, uint32_t length);
int symdb_default_instruction_length(uint32_t address, uint32_t access_class, const uint8_t* code, uint32_t size);
// Without the HLL layer a variable stands for itself.
void symdb_default_expand_variable(const symdb_symbol& variable, const std::string& name, uint32_t options,
                                   const std::function<void(const std::string&)>& each);
// No address groups: no markers.
bool symdb_default_group_marker_cell(uint32_t address, uint32_t access_class, uint32_t* cell);
// No OS awareness: no loadable objects, and the list never changes.
bool symdb_default_os_object_keys(std::vector<uint32_t>& keys);
bool symdb_default_os_object_details(uint32_t key, symdb_os_object* out);
bool symdb_default_os_objects_changed();

inline constexpr symdb_services symdb_default_services = {
    symdb_default_symbols_changed,
    symdb_default_lookup_caches_dropped,
    symdb_default_bookmarks_reresolve,
    symdb_default_poll_link,
    symdb_default_user_break,
    symdb_default_show_busy,
    symdb_default_load_warning,
    symdb_default_load_abort_out_of_memory,
    symdb_default_program_class,
    symdb_default_address_widths_changed,
    symdb_default_symbols_cleared,
    symdb_default_close_source_files,
    symdb_default_symbol_system_reset,
    symdb_default_address_group_enabled,
    symdb_default_register_word,
    symdb_default_ccomp_enabled,
    symdb_default_prefetch_alignment,
    symdb_default_prefetch_size,
    symdb_default_mmu_translate,
    symdb_default_instruction_offset_text,
    symdb_default_choose_symbol,
    symdb_default_read_target,
    symdb_default_target_byte_order,
    symdb_default_parse_register_name,
    symdb_default_load_asap2,
    symdb_default_take_block,
    symdb_default_put_type_description,
    symdb_default_relocation_list,
    symdb_default_relocation_list,
    symdb_default_reset_variable_format,
    symdb_default_evaluate_type,
    symdb_default_read_code,
    symdb_default_instruction_length,
    symdb_default_expand_variable,
    symdb_default_group_marker_cell,
    symdb_default_os_object_keys,
    symdb_default_os_object_details,
    symdb_default_os_objects_changed,
};

}  // namespace ksx
