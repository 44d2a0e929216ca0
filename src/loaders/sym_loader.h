// The SYM format: a text symbol file (label lines in several forms, '$$'
// module lines, '[' and ']' module scope lines, a BEGIN block) and, per
// module, a ".loc" file with the module's language, source lines, line
// numbers, blocks, mode-switch marks and typed symbols whose descriptors go
// to the stabs reader. Loads no memory contents; load only, never detected.
#pragma once
#include "core/command_table.h"
#include "loaders/load_job.h"

namespace ksx {

int sym_prepare(load_job& job);
void sym_load_options(load_job& job);
int sym_read(load_job& job);

extern const command_record sym_option_table[];

}  // namespace ksx
