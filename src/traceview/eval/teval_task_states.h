// The task-state walker of the evaluation engine (STATistic.TASKState):
// the OS awareness tells, for the records that carry one, which task
// changed into which state (undefined, running, ready, waiting,
// suspended); the walker keeps per task the time, the longest time and the
// count of each state. What it needs of the OS awareness comes through
// `teval_task_state_services`, installed by the composition root; the
// defaults know no task states.
#pragma once
#include <cstdint>

#include "trace/trace_source.h"

namespace ksx {

struct teval_state;

// Task states as the OS awareness reports them.
enum teval_task_state_value : int {
    tts_undefined = 0,
    tts_running = 1,
    tts_ready = 2,
    tts_waiting = 3,
    tts_suspended = 4,
    teval_task_state_count = 5,
};

struct teval_task_state_services {
    // Brings the task-state data up to date before a walk: a state above 1
    // means that it is not available.
    int (*refresh)();
    // The task and state a record carries: the records consumed (0: the
    // record carries no task state).
    int (*decode)(trace_source& source, int32_t record, uint32_t* task, int* state);
    // Before a walk that follows task switches: the switch detection set up.
    void (*switch_prepare)();
    // The task a record switches to: the records consumed (0: the record
    // switches no task).
    int (*switch_of)(trace_source& source, int32_t record, uint32_t* task);
    // A task's name (false: none known, the engine writes the id).
    bool (*task_name)(uint32_t task, char* out, int room);
    // The source's records mark the task switches themselves (status bit
    // 31, the task as the record's task): the walkers then take those and
    // ask nothing per record.
    bool (*switch_records)(const trace_source& source);
};

int teval_task_states_no_refresh();
int teval_task_states_no_decode(trace_source& source, int32_t record, uint32_t* task, int* state);
void teval_task_states_no_switch_prepare();
int teval_task_states_no_switch(trace_source& source, int32_t record, uint32_t* task);
bool teval_task_states_no_name(uint32_t task, char* out, int room);
bool teval_task_states_no_switch_records(const trace_source& source);
inline constexpr teval_task_state_services teval_task_state_default_services = {
    teval_task_states_no_refresh, teval_task_states_no_decode, teval_task_states_no_switch_prepare,
    teval_task_states_no_switch,  teval_task_states_no_name,   teval_task_states_no_switch_records};

// The task a task-switch record switches to: the id the source gave it,
// else its data value.
uint32_t teval_switch_record_task(const trace_record& r);

const teval_task_state_services& teval_task_states();
void teval_task_states_install(const teval_task_state_services& sv);
// The module's reset: nothing to forget, the installed services stay.
void teval_task_states_reset();

// Walks from the state's cursor (modes 5 and 6): the walkers' answers.
int teval_walk_task_states(trace_source& source, teval_state& s);

}  // namespace ksx
