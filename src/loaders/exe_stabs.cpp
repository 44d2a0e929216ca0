#include "loaders/exe_stabs.h"

#include "loaders/load_frame.h"

namespace ksx {

void exe_stabs_prepare(load_job&) {}

void exe_stabs_open(load_job&, uint32_t, uint32_t, uint32_t) {}

int exe_stabs_read(load_job& job) {
    // No stabs reader for EXE files in this build: the load ends without
    // the stabs, and says so.
    load_warning(job, "#load_nostabs");
    return 0;
}

void exe_stabs_finish(load_job&) {}

}  // namespace ksx
