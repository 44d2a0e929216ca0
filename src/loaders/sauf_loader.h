// The SAUF object format: a stream of typed records (one- or two-byte
// lengths, big-endian numbers) with the program's modules and sections,
// the bytes to load, linker symbols and debug information (sources,
// scopes, variables, types, line numbers, lifetimes, instruction-set
// marks). Load only.
#pragma once
#include <cstdint>
#include <vector>

#include "core/command_table.h"
#include "loaders/load_job.h"

namespace ksx {

int sauf_prepare(load_job& job);
void sauf_parse_options(load_job& job);
int sauf_read(load_job& job);
void sauf_finish(load_job& job);

extern const command_record sauf_option_table[];

// The debug side (sauf_debug.cpp): one record of type 48-160 (its even
// type) with its body; the built-in types at the file header; the
// post-processing at the end of the file.
void sauf_debug_start(load_job& job);
void sauf_debug_record(load_job& job, uint32_t type, const uint8_t* body, uint32_t length);
void sauf_debug_finish(load_job& job);
// Whether the type reader takes the records now (inside a type block).
bool sauf_in_type_block(const load_job& job);

}  // namespace ksx
