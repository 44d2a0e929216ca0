// The evaluation in context-tracking mode: instead of reading the source's
// records, the engine walks the steps that context tracking replayed
// (function entries and returns, task switches, entries without
// instruction), interval by interval. What it needs of context tracking
// comes through `teval_cts_services`, installed by the composition root;
// the defaults answer "not available" and replay nothing.
#pragma once
#include <cstdint>

#include "trace/trace_source.h"

namespace ksx {

struct teval_state;

// Answers of prepare_position.
enum teval_cts_answer : int {
    tca_not_ready = 0,  // still working (progress 0-200 given)
    tca_ready = 1,
    tca_busy = 2,  // ready, but processing goes on (the views show "CTS BUSY")
};

// Flags of one replayed step.
enum teval_cts_step_flag : uint32_t {
    tcs_entry = 0x01,
    tcs_exit = 0x02,
    tcs_jump = 0x04,  // entered by a jump
    tcs_task_switch = 0x10,  // the address names the task
    tcs_interrupt = 0x20,    // an interrupt: the next entry is an interrupt entry
};

struct teval_cts_step {
    int64_t position = 0;
    int64_t time = 0;
    trace_address address;
    uint32_t flags = 0;
};
// Answers 0 to go on, anything else ends the replay with that answer.
using teval_cts_step_fn = int (*)(void* context, const teval_cts_step& step);

// The position that only asks whether context tracking can serve a source.
inline constexpr int64_t teval_cts_any_position = int64_t(uint64_t(0xFFFFEFFFu) << 32 | 0xF0000000u);

struct teval_cts_services {
    // Whether context tracking can serve the source at the position
    // (teval_cts_any_position: at all); it may work for a slice first.
    int (*prepare_position)(const trace_source& source, int64_t position, int* progress);
    // Calls `fn` for every step replayed in the stretch that starts at
    // `record`; *next_record is where the next stretch starts. 0, or the
    // callback's answer that ended it.
    int (*replay_step)(int32_t record, int32_t* next_record, teval_cts_step_fn fn, void* context);
};

int teval_cts_no_prepare(const trace_source& source, int64_t position, int* progress);
int teval_cts_no_replay(int32_t record, int32_t* next_record, teval_cts_step_fn fn, void* context);
inline constexpr teval_cts_services teval_cts_default_services = {teval_cts_no_prepare, teval_cts_no_replay};

const teval_cts_services& teval_cts();
void teval_cts_install(const teval_cts_services& sv);
// The module's reset: nothing to forget, the installed services stay.
void teval_cts_reset();

// The context-tracking walker (the state's cts_mode): the walkers' answers.
int teval_walk_cts(trace_source& source, teval_state& s);

}  // namespace ksx
