// The ROF format: a memory module of a real-time operating system's tool
// chain (a binary image written at the code base), its symbol table from
// a side file ".stb" (binary) or ".map" (text), and its debug information
// from a side file ".dbg" (binary records with stabs-like type strings).
// Code and data are relocated by two bases given with the command. Load
// only.
#pragma once
#include <string>

#include "core/command_table.h"
#include "loaders/load_job.h"

namespace ksx {

int rof_prepare(load_job& job);
void rof_parse_options(load_job& job);
int rof_open(load_job& job);
int rof_read(load_job& job);
void rof_finish(load_job& job);

extern const command_record rof_option_table[];

// The side file of a loaded file: its path with the extension replaced.
std::string rof_side_path(const std::string& path, const char* extension);

}  // namespace ksx
