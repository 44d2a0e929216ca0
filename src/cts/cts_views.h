// What the trace views ask of CTS: whether the replayed source is processed
// (processing it in slices of the views' paints until it is), and the steps
// the replay recorded, interval by interval: every function entry, return,
// task switch and entry without instruction, with its position and time.
#pragma once
#include <cstdint>

#include "cts/cts_state.h"

namespace ksx {

// Answers of cts_source_state.
enum cts_source_answer : int {
    csa_not_ready = 0,  // still working (or the source cannot be served)
    csa_ready = 1,
    csa_busy = 2,  // ready, but only a window of the source is processed
};

// Processes the source for at most `slice_ms` towards its end (from the
// checkpoints already built) and tells whether the views can evaluate it.
// Progress (0-200) of unfinished processing goes to *progress when given.
int cts_source_state(cts_state& c, cts_position position, uint64_t slice_ms, int* progress);

// Kind bits of a replayed step (the function-entry kinds of the interval
// lists).
enum cts_step_bit : uint32_t {
    csb_entry = 0x01,
    csb_return = 0x02,
    csb_jump_entry = 0x04,  // entered by a jump: no return expected
    csb_exception_return = 0x08,
    csb_task_switch = 0x10,  // the address is the task
    csb_no_instruction = 0x20,  // an entry without instruction bytes (an interrupt follows)
};

struct cts_replayed_step {
    cts_position position = 0;
    int64_t time = 0;
    uint32_t address = 0;
    uint32_t access_class = 0;
    uint32_t kind = 0;
};
// Answers 0 to go on; anything else ends the walk with that answer.
using cts_step_fn = int (*)(void* context, const cts_replayed_step& step);

// Calls `fn` for every recorded step of the interval that holds `record`,
// in replay order; *next_record becomes the first record of the next
// interval (the window start for a record before it). The first non-zero
// answer of `fn`, else 0.
int cts_for_each_function_entry(cts_state& c, int32_t record, int32_t* next_record, cts_step_fn fn, void* context);

}  // namespace ksx
