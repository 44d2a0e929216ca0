// The DBX format: a.out executables (OMAGIC, NMAGIC, ZMAGIC, either byte
// order). The text and data segments go to target memory, the symbol table
// (stabs) to the stabs reader. Load only.
#pragma once
#include "core/command_table.h"
#include "loaders/load_job.h"

namespace ksx {

void dbx_options(load_job& job);
int dbx_read(load_job& job);

extern const command_record dbx_option_table[];

}  // namespace ksx
