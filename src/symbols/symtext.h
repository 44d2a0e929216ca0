// Symbolic texts of addresses and symbols: display names (demangled, with
// the prefix and postfix characters of sYmbol.PREFIX and POSTFIX dropped),
// scope paths ("\\prog\mod\name" with the SETUP.sYmbol path switch,
// "\mod\name" without), the shortest name that reads back as the same
// symbol from an address, references quoted in backquotes when they would
// not read back otherwise, the address forms with an offset ("name+0x10",
// "name-0x3", "func\4+0x8", "\a.c\12--14+0x4") and their fitted printing
// into the current window line.
//
// Every text is written by a bounded writer into the caller's buffer: a
// text that would pass its limit gives no text (length 0) and callers show
// the plain address. Nothing is allocated and nothing raises.
#pragma once
#include <cstddef>
#include <cstdint>

#include "debug/address_classes.h"
#include "symbols/symdb_state.h"

namespace ksx {

inline constexpr int symtext_name_max = 256;
inline constexpr int symtext_path_size = 4096;
inline constexpr int symtext_path_limit = 4085;
inline constexpr int symtext_offset_limit = 0xFFFF;
inline constexpr char symtext_continuation = 29;

// --- names ------------------------------------------------------------------------

// The display name of a stored name (at most 256 characters); its length.
int copy_symbol_name(symdb_state& st, char* out, const char* name, int length);
// The text cut to 256 characters; its length.
int copy_name_limited(char* out, const char* text);
// The demangled name, else the stored bytes; its length (out holds at
// least 4,096 bytes).
int copy_name_demangled(symdb_state& st, char* out, const char* name, int length);

// --- paths ------------------------------------------------------------------------

int format_symbol_full_path(symdb_state& st, char* out, const symdb_header* symbol);
int format_symbol_path(symdb_state& st, char* out, const symdb_header* symbol);
int format_symbol_path_with_files(symdb_state& st, char* out, const symdb_header* symbol);
int format_symbol_name_at(symdb_state& st, char* out, const symdb_header* symbol, uint32_t offset,
                          uint32_t access_class);
int format_symbol_reference(symdb_state& st, char* out, const symdb_header* symbol, uint32_t offset,
                            uint32_t access_class);
int format_symbol_name_at_pc(symdb_state& st, char* out, const symdb_header* symbol);
// Backquotes around a text that would not read back as a reference
// (characters other than letters, digits, '$', '_', "::" and backslashes;
// a backslash before a digit; both a backslash and "::"). In place: out
// holds the text; returns the new length (0 when it would pass the limit).
int quote_reference(char* out, int length);
// Backquotes only for a blank or a backslash before a digit.
int quote_if_spaced(char* out, int length);

// --- address forms ------------------------------------------------------------------

// The offset text of a distance from a symbol's start in the symbol's
// class ("0x10"; word-addressed classes count words; the class group
// 0x1107 counts instructions through the disassembler).
int format_symbol_offset(symdb_state& st, char* out, uint32_t symbol_start, uint32_t address, uint32_t access_class);
int format_address_symbolic(symdb_state& st, char* out, uint32_t offset, uint32_t access_class);
int format_address_at_pc_form(symdb_state& st, char* out, uint32_t offset, uint32_t access_class);
int format_address_in_function(symdb_state& st, char* out, uint32_t offset, uint32_t access_class);
// out may be null: then 1 when a symbol exists, else 0.
int format_address_in_item(symdb_state& st, char* out, uint32_t offset, uint32_t access_class, uint32_t size,
                           bool full_path);
int format_address_in_item_short(symdb_state& st, char* out, uint32_t offset, uint32_t access_class, uint32_t size);
int format_address_with_line(symdb_state& st, char* out, uint32_t offset, uint32_t access_class);
int format_line_reference(symdb_state& st, char* out, uint32_t offset, uint32_t access_class);

// --- storage ---------------------------------------------------------------------------

// "(static int)", "(register char)" ...: 0 when the symbol has no type.
int format_storage_text(symdb_state& st, char* out, const symdb_symbol* symbol);

// --- printing into the current window line ---------------------------------------------

// Names put into the line as they are: the display name (nothing for a
// length below 1), the demangled name or the stored one, a type's name and
// a member's name (both demangled when they demangle).
void print_symbol_name(symdb_state& st, const char* name, int length);
void print_name_demangled(symdb_state& st, const char* name, int length);
void print_type_name(symdb_state& st, const symdb_type* type);
void print_member_name(symdb_state& st, const char* name, int length);

// Fits a text into width cells: the continuation mark and the last
// width - 1 characters when it is longer; padded to the width when pad.
void print_fitted(const char* text, int length, int width, bool pad);
int print_address_symbolic_padded(symdb_state& st, uint32_t offset, uint32_t access_class, int width);
int print_address_symbolic(symdb_state& st, uint32_t offset, uint32_t access_class, int width);
void print_address_in_function(symdb_state& st, uint32_t offset, uint32_t access_class, int width);
void print_symbol_path_fitted(symdb_state& st, const symdb_header* symbol, int width);
// The symbol's path as it is (not fitted).
void print_symbol_full_path(symdb_state& st, const symdb_header* symbol);
// The path fitted into width cells, the blanks first (right-aligned).
void print_symbol_path_right(symdb_state& st, const symdb_header* symbol, int width);
// format_address_in_item fitted and padded to the width.
void print_address_in_item_padded(symdb_state& st, uint32_t offset, uint32_t access_class, uint32_t size, int width,
                                  bool full_path);
// format_address_in_item, or the address in command-text form when there
// is no symbolic form.
void print_address_in_item(symdb_state& st, address_settings& as, const address_value& a, uint32_t size,
                           bool full_path);
// For a logical address that the MMU translates: the physical address in
// column form, a blank, and the symbol of the physical address (item size
// 4,095, full path). Nothing when the address stays logical.
void print_physical_address_symbolic(symdb_state& st, address_settings& as, const address_value& a);
// The symbol starting at the address as a label ("name:" padded), cut
// with the two characters 29 and ':' when it does not fit.
void print_symbol_label_at(symdb_state& st, uint32_t offset, uint32_t access_class, int width);
// The operand symbol's name cut to width (the continuation mark last).
int copy_symbol_name_fitted(symdb_state& st, char* out, uint32_t offset, uint32_t access_class, uint32_t value,
                            int base_register, int width);
void print_symbol_name_fitted(symdb_state& st, uint32_t offset, uint32_t access_class, uint32_t value,
                              int base_register, int width);
// The operand's variable: its storage text and a blank when it has a type,
// then its stored name; 1, or 0 (nothing printed) when there is none.
int print_variable_at_address(symdb_state& st, uint32_t offset, uint32_t access_class, uint32_t value,
                              int base_register);
// The storage text whole, or cut at width - 1 with the continuation mark.
void print_storage_text(symdb_state& st, const symdb_symbol* symbol);
void print_storage_text_fitted(symdb_state& st, const symdb_symbol* symbol, int width);

// --- register locations ---------------------------------------------------------------

// The text of a register location word: a register's name ("R3", "LR",
// "F1"), "none" for -1, a piece of a register ("R3.1": the low byte's
// register, '.', (word >> 8) - 1) below 0x10000000, and from there on a
// composite location, its decoded entries from the last to the first
// joined by ':' ("R4:R3"; "?" for an unused entry or an unknown number).
// Returns the length; out holds at least symtext_register_location_max.
inline constexpr int symtext_register_location_max = 128;
int format_register_location(symdb_state& st, char* out, uint32_t word);

// --- locations of HLL values ------------------------------------------------------------

// The fields of an HLL value that its location texts read.
enum value_location_kind : uint32_t {
    vloc_none = 0,
    vloc_memory = 1,
    vloc_register = 2,
    vloc_host = 3,
};
struct value_location {
    uint32_t kind = vloc_none;
    uint32_t offset = 0;        // memory: the first byte
    uint32_t access_class = 0;
    int32_t displacement = 0;   // added to the address
    int32_t bit_field = 0;      // nonzero for a bit field; bit 8: bits counted from the top
    int32_t bit_offset = 0;
    const symdb_type* type = nullptr;
    int32_t register_word = -1;  // register or base register; -1 static memory
};

// "[" where the value lives "] ": "-" for none, the address (plus offset
// and displacement) in column form when column_form is set, else in
// command-text form, the register location; a bit field adds "." and the
// bit number (bit & 7, from the top when bit 8 of the field word is set).
// In column form the output column then moves to where the text began plus
// the address column width plus 5 (unless it is already past that).
void print_location(symdb_state& st, address_settings& as, const value_location& v, int32_t offset, int32_t bit,
                    bool column_form);
// print_location with the byte offset and bit number of a bit field, else
// with 0 and 0.
void print_location_parts(symdb_state& st, address_settings& as, const value_location& v, bool column_form);
// The cells print_location takes at least: 1 none, 12 memory, 5 register,
// plus 6 for a bit field, else plus 1.
int location_width(const value_location& v);
// "(static int)", "(auto int)", "(register int)", "(internal int)", "(int)"
// by the kind (memory with a register word is auto); nothing for another
// kind. Returns the length.
int format_location_storage(symdb_state& st, char* out, const value_location& v);
void print_location_storage(symdb_state& st, const value_location& v);
int location_storage_length(symdb_state& st, const value_location& v);

}  // namespace ksx
