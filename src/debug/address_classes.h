// Target addresses and their access classes as the debugger writes and
// resolves them.
//
// A target address is an `address_value` of the expression language: an
// offset and a class word (its `mode`). The class word says which memory,
// register space or view the offset lives in and how it is accessed; its low
// 16 bits carry a space number. This module names the class bits, writes
// classes and addresses as text (the five-character class names, the
// fixed-width column form of the windows, the command-text form of command
// lines and saved settings, the symbolic form), turns a default or partial
// class into a concrete one against the CPU's default program and data
// classes, converts the register-numbered spaces between register numbers
// and byte offsets, and keeps the two tracking addresses.
//
// Its settings (`address_settings`) are the symbol database's space mode
// and two flags of the CPU selection, set by their owners; the column widths
// follow the space mode. Each formatter keeps a one-entry cache of the last
// class it named, because windows format one address per line.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "expr/access_classes.h"
#include "expr/expr_result.h"

namespace ksx {

// --- the class word ------------------------------------------------------------

inline constexpr uint32_t acc_space_mask = 0x0000FFFFu;      // space number (space mode), or the absolute space index (bits 0-3)
inline constexpr uint32_t acc_absolute_space_mask = 0x0000000Fu;
inline constexpr uint32_t acc_selector_mask = 0x000F0000u;   // 0 supervisor, 8 user memory; special spaces below
inline constexpr uint32_t acc_user = 0x00080000u;
inline constexpr uint32_t acc_default = 0x00100000u;         // privilege (bare: everything) from the CPU mode
inline constexpr uint32_t acc_variant_f = 0x00200000u;       // instruction-set variant F
inline constexpr uint32_t acc_variant_v = 0x00400000u;       // instruction-set variant V
inline constexpr uint32_t acc_variants = 0x00600000u;
inline constexpr uint32_t acc_second_group = 0x00800000u;    // second group of special spaces (PMR, DBG, TLB)
inline constexpr uint32_t acc_memory = 0x01000000u;          // every program and data class
inline constexpr uint32_t acc_combined_supervisor = 0x08000000u;  // in the combined classes 0x31xx/0x39xx
inline constexpr uint32_t acc_program = 0x10000000u;
inline constexpr uint32_t acc_data = 0x20000000u;
inline constexpr uint32_t acc_absolute = 0x40000000u;        // physical address, no translation
inline constexpr uint32_t acc_runtime = 0x80000000u;         // E: access while the target runs
inline constexpr uint32_t acc_class_part = 0x3FFF0000u;      // what class comparisons look at
inline constexpr uint32_t acc_high_half = 0xFFFF0000u;

// Class parts by name.
inline constexpr uint32_t class_sp = 0x11000000u;
inline constexpr uint32_t class_up = 0x11080000u;
inline constexpr uint32_t class_p = 0x11100000u;
inline constexpr uint32_t class_sf = 0x11200000u;
inline constexpr uint32_t class_uf = 0x11280000u;
inline constexpr uint32_t class_f = 0x11300000u;
inline constexpr uint32_t class_sv = 0x11400000u;
inline constexpr uint32_t class_uv = 0x11480000u;
inline constexpr uint32_t class_v = 0x11500000u;
inline constexpr uint32_t class_sd = 0x21000000u;
inline constexpr uint32_t class_ud = 0x21080000u;
inline constexpr uint32_t class_d = 0x21100000u;
inline constexpr uint32_t class_spr = 0x00010000u;
inline constexpr uint32_t class_dcr = 0x00020000u;
inline constexpr uint32_t class_ic = 0x00040000u;
inline constexpr uint32_t class_dc = 0x00050000u;
inline constexpr uint32_t class_nc = 0x00060000u;
inline constexpr uint32_t class_cp = 0x11070000u;   // program class group with a page number (code compression)
inline constexpr uint32_t class_j = 0x000B0000u;
inline constexpr uint32_t class_l2 = 0x000D0000u;
inline constexpr uint32_t class_vm = 0x000E0000u;
inline constexpr uint32_t class_usr = 0x000F0000u;
inline constexpr uint32_t class_pmr = 0x00810000u;
inline constexpr uint32_t class_dbg = 0x00820000u;
inline constexpr uint32_t class_tlb = 0x008C0000u;
inline constexpr uint32_t class_generic = 0x3F100000u;         // "C:"
inline constexpr uint32_t class_generic_f = 0x3F300000u;
inline constexpr uint32_t class_generic_v = 0x3F500000u;
inline constexpr uint32_t class_combined_user = 0x31100000u;   // program and data, user
inline constexpr uint32_t class_combined_user_f = 0x31300000u;
inline constexpr uint32_t class_combined_user_v = 0x31500000u;
inline constexpr uint32_t class_combined_super = 0x39100000u;  // program and data, supervisor
inline constexpr uint32_t class_combined_super_f = 0x39300000u;
inline constexpr uint32_t class_combined_super_v = 0x39500000u;
inline constexpr uint32_t class_default_program_super = 0x11000000u;
inline constexpr uint32_t class_default_program_user = 0x11080000u;
inline constexpr uint32_t class_default_data_super = 0x21000000u;
inline constexpr uint32_t class_default_data_user = 0x21080000u;

// The register-file words that hold the default program and data classes.
inline constexpr int default_program_class_word = 88;
inline constexpr int default_data_class_word = 89;

// The debugger's address model for the expression language: kind 15, the
// classes of that kind, offsets up to 0xFFFFFFFF, space numbers allowed,
// and the register-file words of its default classes.
inline constexpr access_mode_descriptor debugger_access_mode{
    adr_kind_std, access_classes_std, 0xFFFFFFFFu, 1,
    {default_program_class_word, default_data_class_word}};

inline constexpr uint32_t class_part_of(uint32_t cls) { return cls & acc_class_part; }
// SPR, DCR, PMR and DBG (with their E and A forms): the offset is the
// register number times 4.
inline constexpr bool class_word_addressed(uint32_t cls) {
    const uint32_t sel = cls & acc_selector_mask;
    return sel == 0x10000u || sel == 0x20000u;
}
// Exactly SPR, DCR, PMR, DBG or TLB (class part): register spaces that
// carry no space number and that the tracking addresses ignore.
bool class_register_space(uint32_t cls);

// --- settings ----------------------------------------------------------------------

// The symbol names the symbolic form needs: the name of a symbol that starts
// exactly at the address, into out; false when there is none.
struct address_symbol_service {
    bool (*name_at)(void* symbols, const address_value& at, std::string& out);
    void* symbols;
    // The symbolic line address of an address (function, line and offset
    // as the symbol database writes it); false when it has none. Null:
    // never.
    bool (*line_at)(void* symbols, const address_value& at, std::string& out) = nullptr;
};
bool no_symbol_at(void*, const address_value&, std::string&);
inline constexpr address_symbol_service no_address_symbols{no_symbol_at, nullptr};

// One-entry cache of a class lookup: the high half last named and its
// five-character name field.
struct class_name_cache {
    uint32_t high = 0xFFFFFFFFu;  // no entry (no class has all bits set)
    const char* name = nullptr;
};

struct address_settings {
    // The symbol database's space mode: 0, 1 no space numbers shown; 2, 3
    // addresses carry a space number (3 also derives it from the task).
    int space_mode = 0;
    // CPU selection: absolute classes carry a space index (bits 0-3).
    bool cpu_absolute_spaces = false;
    // CPU selection: the program class group 0x1107 carries a page number
    // in its low byte.
    bool cpu_cp_numbered = false;
    // Column widths of an address and of a range (12/22, in space modes 2
    // and 3 17/27); window layouts read them.
    int column_width = 12;
    int range_column_width = 22;
    // Symbolic output of saved settings (on at the start of every store).
    bool symbolic_output = true;
    address_symbol_service symbols = no_address_symbols;
    // The tracking addresses (TRACK.ADDRESS.PROG, TRACK.ADDRESS.DATA) and
    // their changed flags.
    address_value track_program{};
    address_value track_data{};
    bool track_program_changed = false;
    bool track_data_changed = false;
    // One cache per formatter.
    class_name_cache name_cache, column_cache, text_cache, address_column_cache, address_text_cache;
};

// Space mode with the column widths that go with it.
void address_space_mode_set(address_settings& s, int mode);

// --- class names ---------------------------------------------------------------------

// The five-character name field, right-aligned ("   P:", " SPR:", "EDBG:").
const char* access_class_name(address_settings& s, uint32_t cls);
// The column name: the field without its first character; writes 4
// characters (and a NUL) and returns 4.
int access_class_column_name(address_settings& s, char* out, uint32_t cls);
void print_access_class_column(address_settings& s, uint32_t cls);
// The name without its leading blanks ("P:", "SPR:"); returns its length.
int format_access_class_name(address_settings& s, char* out, uint32_t cls);

// --- address texts -------------------------------------------------------------------

// Room for any of the texts below.
inline constexpr size_t address_text_max = 64;

// Fixed-width column form: 12 characters in space modes 0 and 1, 17 in 2 and
// 3. Returns the width.
int format_address_column(address_settings& s, char* out, const address_value& a);
void print_address_column(address_settings& s, const address_value& a);
// Command-text form ("P:0x1000", "SPR:0x110", "A:0x1:0x8000"); returns the
// length.
int format_address(address_settings& s, char* out, const address_value& a);
void print_address(address_settings& s, const address_value& a);
// Range column form: 22 or 27 characters; the end shows its offset alone.
int format_address_range_column(address_settings& s, char* out, const address_value& start,
                                const address_value& end);
void print_address_range_column(address_settings& s, const address_value& start, const address_value& end);
// The start in command-text form, "--", the end offset alone.
int format_address_range(address_settings& s, char* out, const address_value& start, const address_value& end);
void print_address_range(address_settings& s, const address_value& start, const address_value& end);
// The form of saved settings: "(name)" or "(start)--(end)" when symbolic
// output is on and symbols start exactly at the addresses, else the
// command-text form. `out` holds at least address_text_max characters plus
// the names.
int format_address_symbolic(address_settings& s, std::string& out, const address_value& start,
                            const address_value& end, bool is_range);

// --- resolution -----------------------------------------------------------------------

// Turn a default or partial class into a concrete one against the default
// program class p and data class d; explicit classes stay as they are. The
// address keeps its bits 30-31 and 0-15.
void resolve_program_class(address_value& a, uint32_t p, uint32_t d);
void resolve_data_class(address_value& a, uint32_t p, uint32_t d);

// --- units ------------------------------------------------------------------------------

// Register-numbered spaces between register numbers (display) and byte
// offsets (internal); other classes are left alone.
int address_to_internal_units(address_value& a);
void address_to_display_units(address_value& a);
void address_range_to_display_units(address_value& start, address_value& end);
void address_range_to_internal_units(address_value& start, address_value& end);

// --- tracking ---------------------------------------------------------------------------

// The program and the data tracking address; register spaces are ignored.
void remember_track_address(address_settings& s, const address_value& a);
void remember_last_address(address_settings& s, const address_value& a);

}  // namespace ksx
