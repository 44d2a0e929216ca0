// The Binary format: a file's bytes moved to and from target memory
// unchanged (byte n of the file belongs to the load address plus n). It is
// the fallback of format detection.
#pragma once
#include "loaders/load_job.h"

namespace ksx {

int binary_prepare(load_job& job);
void binary_load_options(load_job& job);
void binary_save_options(load_job& job);
int binary_read(load_job& job);
int binary_write(load_job& job);

}  // namespace ksx
