#include "loaders/exe_stabs.h"

#include "loaders/exe_reader.h"
#include "loaders/load_frame.h"
#include "loaders/load_job.h"
#include "loaders/stabs_reader.h"

namespace ksx {

namespace {

// Stab values of a relocated EXE image move with its sections.
uint32_t exe_stabs_relocate(const load_job& job, uint32_t value, int) {
    return exe_translate_address(job, value);
}

}  // namespace

void exe_stabs_prepare(load_job& job) { stabs_prepare(job); }

void exe_stabs_open(load_job& job, uint32_t stab_position, uint32_t stab_size, uint32_t strings_position) {
    (void)stab_position;  // the EXE reader seeks there before the first slice
    stabs_state& s = job.stabs;
    stabs_options& o = s.options;
    o.cpp = job.exe.options.cpp;
    o.any_symbols = job.exe.options.any_symbols;
    o.path_cleanup = true;
    s.big_endian = false;
    s.gcc2 = true;
    if (!job.exe.reloc_requests.empty()) s.relocate = exe_stabs_relocate;
    stabs_open(job, stab_size, strings_position);
}

int exe_stabs_read(load_job& job) { return stabs_read(job, true); }

void exe_stabs_finish(load_job& job) { stabs_finish(job); }

}  // namespace ksx
