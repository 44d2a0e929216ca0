// The Intel hex format: ':' records of a byte count, a 16-bit address, a
// record type, data and a checksum; type-2 (extended segment) and type-4
// (extended linear) records set the upper address bits. Loading gathers
// consecutive data records into one target write; saving writes 32-byte
// data records and an extended address record whenever a record would
// leave the current 64 KB window.
#pragma once
#include "loaders/load_job.h"

namespace ksx {

int ihex_prepare(load_job& job);
void ihex_load_options(load_job& job);
void ihex_save_options(load_job& job);
int ihex_read(load_job& job);
int ihex_write(load_job& job);

}  // namespace ksx
