// Building programs: what the loaders and the load driver call.
//
// The driver creates the program record (symdb_new_program); the format's
// reader appends modules, symbols, types, source files, line records and
// the other record kinds with the builders below, which copy the given
// header, put the name behind it in the current pool and append the record
// to the current program's list in constant time; then the driver runs the
// load finish, which moves the lists into the global tables and orders
// them. Programs made by command (symdb_user.h) use the same builders and
// end with the shorter user finish.
//
// Allocation failures end the running load with "FATAL ERROR: out of
// memory" (symdb_errors.h); the load driver then discards the current
// program. A failure, out of memory or user break inside either finish
// removes the program being finished (and only that one) and unwinds
// quietly.
#pragma once
#include <cstdint>

#include "symbols/symdb_alloc.h"
#include "symbols/symdb_state.h"

namespace ksx {

// --- programs -------------------------------------------------------------------

// A new current program (created with the current pool when there is
// none): "#sym_tmprog" when 4,095 programs exist.
symdb_program* symdb_new_program(symdb_state& st);
// Sets the program's name, file text, directory and format name (cut to
// their areas); null leaves a field as it is.
void symdb_set_program_texts(symdb_state& st, symdb_program* p, const char* name, const char* file_text,
                             const char* directory, const char* format_name);

// --- scopes and symbols -------------------------------------------------------------

// Copies the header (through next, the loader word and the owner), clears
// the link words, stores the current loaded-file index, appends.
symdb_module* symdb_add_module(symdb_state& st, const symdb_module& header, const char* name, int length);
// The module "Global" of the current program.
symdb_module* symdb_add_global_module(symdb_state& st);
// The first module of the current program with that name; null when none.
symdb_module* symdb_find_module(symdb_state& st, const char* name, int length);
// A global symbol: full header for a FUNCTION, else short.
symdb_symbol* symdb_add_symbol(symdb_state& st, const symdb_symbol& header, const char* name, int length);
// A full-header copy of a FUNCTION symbol appended to the function list.
symdb_function_range* symdb_add_function_range(symdb_state& st, const symdb_symbol& function);
// A local symbol: full header for a VARIABLE, short for a BLOCK, minimal
// otherwise.
symdb_symbol* symdb_add_local_symbol(symdb_state& st, const symdb_symbol& header, const char* name, int length);
// A full-header local symbol whatever its kind, inserted behind `after`
// (or appended when null).
symdb_symbol* symdb_insert_local_symbol(symdb_state& st, const symdb_symbol& header, const char* name, int length,
                                        symdb_symbol* after);
// A full-header copy (sharing the name) inserted behind the symbol.
symdb_symbol* symdb_duplicate_local_symbol(symdb_state& st, symdb_symbol* symbol);

// --- files, sections, lines ------------------------------------------------------------

symdb_source_file* symdb_add_source_file(symdb_state& st, const symdb_header& header, const char* name, int length);
// The first source file of the current program whose path equals the
// path (at most 511 characters), else a new one holding it.
symdb_source_file* symdb_find_or_add_source_file(symdb_state& st, const symdb_header& header, const char* name,
                                                 const char* path);
symdb_section* symdb_add_section(symdb_state& st, const symdb_section& header, const char* name, int length);
// Copies the record (with the space fields while space ids are kept).
symdb_line* symdb_add_line_record(symdb_state& st, const symdb_line& record);

// --- address-keyed records ---------------------------------------------------------------

// A stack record; one for the address of the program's last stack record
// (in the same space) replaces that record's value instead.
symdb_stack_record* symdb_add_stack_record(symdb_state& st, const symdb_stack_record& record);
// An attribute record.
symdb_attribute_record* symdb_add_address_record(symdb_state& st, const symdb_attribute_record& record);
// An unlinked frame record holding a copy of the description.
symdb_frame_record* symdb_new_frame_record(symdb_state& st, uint32_t first, uint32_t value, const uint8_t* data,
                                           int length);
// A fresh copy of the description for a record, and its first two words.
void symdb_set_frame_data(symdb_state& st, symdb_frame_record* record, uint32_t first, uint32_t value,
                          const uint8_t* data, int length);
// A new frame record appended to the frame list; none when length < 1.
symdb_frame_record* symdb_add_frame_record(symdb_state& st, uint32_t first, uint32_t value, const uint8_t* data,
                                           int length);
// The record a frame reference names (null for 0 or a deleted program's).
symdb_frame_record* symdb_frame_at(const symdb_state& st, uint32_t ref);
symdb_import_record* symdb_add_import_record(symdb_state& st, const symdb_import_record& tmpl, const char* text,
                                             int length);
// Records a range the load wrote (NOMAP: none; without MAP at most 100,
// the hundredth a zero marker; a range that follows the last one in the
// same space extends it).
void symdb_add_load_range(symdb_state& st, uint32_t address, uint32_t access_class, uint32_t length);

// --- types and macros ---------------------------------------------------------------------------

symdb_type* symdb_add_type(symdb_state& st, const symdb_type& header, const char* name, int length);
symdb_type* symdb_add_type_empty(symdb_state& st, const symdb_type& header);
void symdb_set_record_text(symdb_state& st, symdb_type* type, const char* text, int length);
// The body is kept as given (the caller copies it into the pool).
symdb_macro* symdb_add_macro(symdb_state& st, const char* body, int body_length, const char* name, int name_length);

// --- finishing and discarding ----------------------------------------------------------------

// Sorting on, or off for a load with /MORE.
void symdb_set_sorting(symdb_state& st, bool on);
// The load finish: moves the current program's lists into the global
// tables in ten steps and orders them. The current program stays current
// (the load driver ends the load).
void symdb_finish_load(symdb_state& st);
// The finish of a user-built program; returns the new generation, or 0
// when no user program is open.
uint32_t symdb_finish_program(symdb_state& st);
// Abandons an open user-built program (format "(none)").
void symdb_discard_unnamed_program(symdb_state& st);
// Removes the current program, its loaded-file entries and its pool (a
// load that produced no symbols or failed).
void symdb_discard_current_program(symdb_state& st);

}  // namespace ksx
