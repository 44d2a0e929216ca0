// The COFF reader: the load side of the format record "COFF" for PowerPC
// targets. Its dialect has 20-byte symbol and auxiliary entries, 44-byte
// section headers with 32-bit relocation and line counts, 8-byte line
// entries, and either byte order (magic 0x0170 in the file's order).
//
// It writes the loadable sections into target memory, enters sections,
// modules, symbols, scopes, types, source files and line records into the
// symbol database, and hands DWARF sections inside the file to the DWARF
// reader. Like the ELF reader it is a resumable state machine: each call
// of coff_read works until the job's time slice is used up and returns 1
// (call again) or 0 (done). Malformed input ends the load with a message
// key ("#load_wrongitem" and the others), never a crash or a hang.
#pragma once
#include <cstdint>

#include "core/command_table.h"
#include "loaders/load_job.h"

namespace ksx {

int coff_prepare(load_job& job);
void coff_parse_options(load_job& job);
int coff_read(load_job& job);
void coff_finish(load_job& job);

// The option table of Data.LOAD.COFF (the COFF options, then the common
// load options).
extern const command_record coff_option_table[];

// The symbol pass (coff_symbols.cpp), called by coff_read.
// The per-load program frame: language records, base types, the symbol
// index table and the module "Global".
void coff_begin_program(load_job& job, int64_t symbol_count);
// Reads the symbol table from the current file position until the
// deadline (1: call again) or to its end and the completion passes (0).
int coff_symbol_pass(load_job& job, uint32_t deadline);
// The line numbers of the sections (1: call again, 0 done).
int coff_line_pass(load_job& job, uint32_t deadline);

// Field readers in the file's byte order.
uint16_t coff_u16(const load_job& job, const uint8_t* p);
uint32_t coff_u32(const load_job& job, const uint8_t* p);

}  // namespace ksx
