// The EXE reader's hand-off of ".stab" sections to the stabs reader: the
// one place where the two meet ("EXE/STABS").
#pragma once
#include <cstdint>

namespace ksx {

struct load_job;

// At every EXE load's prepare.
void exe_stabs_prepare(load_job& job);
// A ".stab" section of `size` bytes and its strings at `strings`: the
// reader is set up (gcc2 flag 2, path clean-up on).
void exe_stabs_open(load_job& job, uint32_t stab_position, uint32_t stab_size, uint32_t strings_position);
// One slice of the stabs reader; the file is at the ".stab" section on the
// first call. 1 call again, 0 done.
int exe_stabs_read(load_job& job);
// At the EXE load's finish, when stabs were found.
void exe_stabs_finish(load_job& job);

}  // namespace ksx
