// The HP format: programs of the HP 64000 development tools. A load reads
// the absolute file given to the command (code records into target memory),
// its link-symbol file (same name, extension ".L": global symbols, modules
// and sections) and one local-symbol file per module (the module's path
// with extension ".A": static symbols and line numbers). Load only.
//
// All three files begin with an 18-byte header; records are framed by a
// 4-byte prefix (a 16-bit big-endian length and two bytes whose meaning
// depends on the file), and 32-bit values are two big-endian 16-bit words,
// the less significant first. A header whose byte 17 is a line feed marks
// the line-feed variant, in which every record is followed by LF or CR LF.
#pragma once
#include "core/command_table.h"
#include "loaders/load_job.h"

namespace ksx {

int hp_prepare(load_job& job);
void hp_options(load_job& job);
int hp_read(load_job& job);
void hp_finish(load_job& job);

extern const command_record hp_option_table[];

// Opens a side file (the name as given, else in the directory of the
// current file) in place of the load's current file: 1 opened, 0 absent
// (not found), and a load error for any other failure.
int hp_open_side_file(load_job& job, const std::string& name);

}  // namespace ksx
