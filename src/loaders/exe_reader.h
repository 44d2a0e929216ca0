// The EXE reader: the load side of the format record "EXE". It reads
// Windows PE images, 16-bit NE images, DOS (MZ) images, P3 images, binary
// ROM images ("B0") and program-database files ("Mi"): it writes the
// image's contents into target memory, enters the sections, the PE COFF
// symbols and the import library names in the symbol database, queues the
// start-up registers, and hands the debug information on: CodeView to the
// CodeView reader (cv_reader.h), stabs to the stabs reader (exe_stabs.h).
//
// Like the other object-file readers it is a resumable state machine: each
// call of exe_read works until the job's time slice is used up and returns
// 1 (call again) or 0 (done). Malformed input ends the load with a message
// key ("#load_wrongitem" and the others), never a crash or a hang.
#pragma once
#include <cstdint>

#include "core/command_table.h"
#include "loaders/load_job.h"

namespace ksx {

int exe_prepare(load_job& job);
void exe_parse_options(load_job& job);
int exe_read(load_job& job);
void exe_finish(load_job& job);

// The option table of Data.LOAD.EXE (the EXE options, then the common load
// options).
extern const command_record exe_option_table[];

// Enters a section at the contents cursor's address and file position.
symdb_section* exe_add_section(load_job& job, const char* name, uint32_t size, uint8_t attributes,
                               uint32_t address, uint32_t file_position, bool code);
// Places the sections that RELOC options name (no-op without them).
void exe_apply_reloc(load_job& job);
// An address of the unrelocated image moved as its section was.
uint32_t exe_translate_address(const load_job& job, uint32_t address);

// The kind of an image from its first two bytes: 'P' P3, 'B' ROM image,
// 'M' program database, 'Z' DOS header, 0 none.
char exe_kind_of(const uint8_t* first, uint32_t length);

}  // namespace ksx
