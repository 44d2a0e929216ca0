// Lookup by address: what lies at an address (the symbol at or below it,
// the function, module and program holding it, its line record, the
// address-keyed records of stack unwinding and the autoload entries), the
// space key under which records are stored, the common ranges of
// MMU.COMMON, the one-entry caches and cursors that answer repeated and
// sequential lookups without a search, and their reset, which every change
// of the database signals through.
//
// Addresses are an offset and an access-class word; the low 16 bits of the
// class are the space id. Lookups never allocate and never raise: they
// answer a record or none. Only the line lookup may change the database
// (deferred line information is read on first use); an autoload entry's
// command is queued for the main loop, never run inside a lookup.
#pragma once
#include <cstdint>

#include "symbols/symdb_state.h"

namespace ksx {

// --- space keys ----------------------------------------------------------------

// The canonical class of records: the class group 0x1107 keeps its class
// (without bits 30-31), every other class becomes 0x3F100000 with its
// space id.
uint32_t map_space_key(uint32_t access_class);
// Whether the offset lies in an enabled common range.
bool symdb_in_common_range(const symdb_state& st, uint32_t offset);
// The class word a lookup compares: the space id cleared inside a common
// range.
uint32_t symdb_lookup_class(const symdb_state& st, uint32_t offset, uint32_t access_class);
// The space id of an address (0 inside a common range).
uint32_t symdb_address_space(const symdb_state& st, uint32_t offset, uint32_t access_class);
// The space key of an address: map_space_key of its class (space id
// cleared inside a common range) while space ids are kept; otherwise class
// 0x000Bxxxx unchanged and any other class (class & 0x40600000) |
// 0x3F100000.
uint32_t canonical_symbol_space(const symdb_state& st, uint32_t offset, uint32_t access_class);
// MMU.COMMON: enables two inclusive ranges (a second range with start
// above end stays empty), or with enable false disables and empties both;
// then forgets the lookup caches.
void symdb_set_common_ranges(symdb_state& st, bool enable, uint32_t start1, uint32_t end1, uint32_t start2,
                             uint32_t end2);

// --- symbols -------------------------------------------------------------------------

// The nearest symbol at or below the address: the first of the entries
// with the greatest start at or below it, when it holds the address (a
// zero-size symbol holds everything from its start on).
symdb_symbol* find_symbol_at_address(symdb_state& st, uint32_t offset, uint32_t access_class);
// As find_symbol_at_address, but a label answer gives way to a variable
// that starts below it and holds the address.
symdb_symbol* find_variable_at_address(symdb_state& st, uint32_t offset, uint32_t access_class);
// The first symbol whose start equals the offset.
symdb_symbol* find_symbol_starting_at(symdb_state& st, uint32_t offset, uint32_t access_class);
// The symbol a base-register operand names (base -1: value is an absolute
// address; -2: value is a register number of a register variable; 2 or 13:
// small-data anchors; the sYmbol.POINTER registers).
symdb_symbol* find_symbol_for_operand(symdb_state& st, uint32_t offset, uint32_t access_class, uint32_t value,
                                      int base_register);
// Steps of the statics cursor that the exact-start and nearest lookups
// leave.
symdb_symbol* next_symbol_same_start(symdb_state& st);
symdb_symbol* previous_symbol(symdb_state& st);
symdb_symbol* next_symbol(symdb_state& st);

// --- scopes ----------------------------------------------------------------------------

symdb_function_range* find_function_at_address(symdb_state& st, uint32_t offset, uint32_t access_class);
symdb_module* find_module_at_address(symdb_state& st, uint32_t offset, uint32_t access_class);
// The first program (creation order) whose range holds the offset; while
// space ids are kept only programs of the address's space (0 inside a
// common range).
symdb_program* find_program_at_address(const symdb_state& st, uint32_t offset, uint32_t access_class);
// The first program whose name equals the text (exactly, or folded while
// sYmbol.CASE is OFF).
symdb_program* find_program_by_name(const symdb_state& st, const char* name);

// --- lines ------------------------------------------------------------------------------

// The line record holding the address (the first of those that start
// where it starts); count receives the lines of that run of records, each
// record's capped at the limit (sYmbol.CUTLINE when smaller or the limit
// is 0). Deferred line information of the file is read first.
symdb_line* find_line_at_address(symdb_state& st, uint32_t offset, uint32_t access_class, int* count = nullptr,
                                 int limit = 0);
// 1 when a line record with a source file holds the address.
int has_line_at_address(symdb_state& st, uint32_t offset, uint32_t access_class);
// The last record of the run that starts where the found one starts.
symdb_line* find_last_line_at_address(symdb_state& st, uint32_t offset, uint32_t access_class, int* count = nullptr,
                                      int limit = 0);
// The record only when it starts at the offset (else none, count 0).
symdb_line* find_line_starting_at(symdb_state& st, uint32_t offset, uint32_t access_class, int* count = nullptr,
                                  int limit = 0);

// --- address-keyed records ------------------------------------------------------------

symdb_stack_record* find_stack_record_at_address(symdb_state& st, uint32_t offset, uint32_t access_class);
// The position of the frame record valid at the address in the frames
// table, or -1.
int32_t find_frame_record_at_address(symdb_state& st, uint32_t offset, uint32_t access_class);
symdb_attribute_record* find_attribute_at_address(symdb_state& st, uint32_t offset, uint32_t access_class);
symdb_attribute_record* next_attribute_record(symdb_state& st);

// --- autoload ----------------------------------------------------------------------------

autoload_entry* find_autoload_entry(symdb_state& st, uint32_t offset, uint32_t access_class);
// 1 when an autoload entry that holds the address was not loaded yet: it
// is marked loaded, the caches are forgotten and its command is queued
// (symdb_run_queued_commands runs it after the current command).
int autoload_at_address(symdb_state& st, uint32_t offset, uint32_t access_class);
// Queues a command text for the main loop (a heap copy).
void symdb_queue_command(symdb_state& st, const char* text);
// Runs the queued commands in order through exec and empties the queue;
// a command that fails does not stop the ones behind it (exec is expected
// to catch its own errors). Returns how many ran.
int symdb_run_queued_commands(symdb_state& st, void (*exec)(const char* text));

// --- caches --------------------------------------------------------------------------------

// Forgets every cache of the lookups and signals the change (symbol views
// redraw; the state line's program-counter text and the disassembler's
// caches go).
void symdb_reset_lookup_caches(symdb_state& st);
// Marks the lookups' start keys of a table stale (it is reordered in
// place).
void symdb_forget_start_keys(symdb_state& st, const symtab_table& t);
// Frees the start-key arrays of the lookups (the state is released).
void symdb_release_lookup_keys(symdb_state& st);

// The record lies, through blocks and other functions, inside a function
// nested in the given one: one of its ancestors is a function with the
// given function's range.
bool nested_in_function(const symdb_header* record, const symdb_header* function);

}  // namespace ksx
