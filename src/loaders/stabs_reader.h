// The stabs reader: turns a table of 12-byte stab records and its string
// table into modules, source files, functions, blocks, variables,
// parameters, labels, types and line records. The DBX (a.out) loader reads
// a whole file through it; the ELF loader hands it ".stab" and ".stabstr".
// It works in time slices: each read call processes records until the
// job's slice is used up and asks to be called again.
#pragma once
#include <cstdint>

namespace ksx {

struct load_job;
struct symdb_module;
struct symdb_source_file;

// Resets the reader (the prepare routine of the formats that use it).
int stabs_prepare(load_job& job);
// Starts reading: symbol bytes to read from the load's file (positioned at
// the first record by the caller), and the file offset of the string
// table. Registers the languages and their built-in types, opens the
// string handle and, under DIAG, "diagdbx.ksx".
void stabs_open(load_job& job, uint32_t symbol_bytes, uint32_t string_offset);
// The same with the records in memory (a relocated ".stab").
void stabs_open_memory(load_job& job, const uint8_t* records, uint32_t symbol_bytes, uint32_t string_offset);
// One time slice of record reading: 1 more to do, 0 done. `relative`:
// line and block values are relative to the function (ELF).
int stabs_read(load_job& job, bool relative);
int stabs_read_elf(load_job& job, bool big_endian);
// Frees the tables, closes the string handle and the diagnostic file.
void stabs_finish(load_job& job);

// The symbol-descriptor step: the text behind the name's ':' of a symbol
// with its value; 1 handled, 0 rejected.
int stabs_parse_symbol(load_job& job, uint32_t value, const char* descriptor, const char* name, int name_length);

// Scope steps for readers that drive the reader without stab records (the
// SYM loader's ".loc" files): the language of the next module ("C", "CPP",
// "PEARL", "PASCAL"; a dialect "RTOSUH" gives float and double their own
// encodings), the module's scope with its source file, blocks at
// addresses, and the end-of-symbols passes (lines are left unsorted).
void stabs_set_language(load_job& job, const char* language, const char* dialect);
void stabs_begin_module_scope(load_job& job, symdb_module* module, symdb_source_file* source);
void stabs_end_module_scope(load_job& job);
void stabs_open_block(load_job& job, uint32_t address);
void stabs_close_block(load_job& job, uint32_t address);
void stabs_finish_passes(load_job& job);

}  // namespace ksx
