// The replay of recorded flow entries into a CTS context, and the
// processing that drives it: preparing passes, checkpoints every 2^k
// records and seeks of every kind to any position.
#pragma once
#include <cstdint>

#include "cts/cts_state.h"

namespace ksx {

// Seek kinds.
enum cts_seek_kind : int32_t {
    csk_goto = 2,
    csk_step = 3,
    csk_step_back = 4,
    csk_line = 5,
    csk_line_back = 6,
    csk_over = 7,
    csk_back_over = 8,
    csk_line_over = 9,
    csk_line_back_over = 10,
    csk_till = 11,
    csk_till_back = 12,
    csk_fill = 13,
    csk_background = 14,
};

// Replay states besides the seek kinds.
inline constexpr int32_t crs_idle = 0;
inline constexpr int32_t crs_preparing = 1;
inline constexpr int32_t crs_stopped = -1;
inline constexpr int32_t crs_reached = -2;

// --- record replay ---------------------------------------------------------------------

// Applies one flow entry: 1 go on, 0 stop the processing.
int cts_execute_instruction(cts_state& c, const cts_flow_entry& e);
// Gap closing's matching of one recorded flow item on a trial state: the
// register snapshot, the recorded reads, the instruction (with CTS.UseSIM)
// and the recorded writes, every disagreement reported; 0 when the
// simulator stopped, else 1.
int cts_check_flow_item(cts_state& c, const cts_flow_entry& e);
// MEMORY mode: one group of bus cycles at a position; 1 go on, 0 stop.
int cts_replay_bus_cycles(cts_state& c, cts_position position, const cts_bus_cycle* cycles, int count);
// Reports a pending disagreement of recorded and reconstructed bytes
// (direction -1 read, -2 write).
void cts_report_bus_cycle(cts_state& c, int direction);
// The start of every seek: no call pending, no deferred return.
void cts_replay_flags_reset(cts_state& c);
// At a discontinuity of a selective trace: forgets what was known.
void cts_selective_trace_reset(cts_state& c);

// --- processing and seeking ---------------------------------------------------------------

// The entry of every seek: 1 when it completed.
int cts_process(cts_state& c, int32_t kind, cts_position position, uint32_t value, uint64_t deadline_ms);
int cts_seek(cts_state& c, int32_t kind, cts_position position, uint32_t value, uint64_t deadline_ms);
// Makes the run record match the flow source.
void cts_run_prepare(cts_state& c);
// Background processing of a windowed source: one slice of at most 50 ms
// on a record of a wider window (widened sixteen-fold each time one
// completes), run from the main loop's idle polls until the window is the
// whole source. Stopping removes the hook and frees the background record.
int cts_idle_processing(cts_state& c);
void cts_background_stop(cts_state& c);
// Back to the state of a new process: no idle hook.
void cts_process_module_reset();
// Restricts processing to a window of intervals around the position.
void cts_run_set_window(cts_state& c, cts_position position, int margin);
// Shows the reconstructed state in the debugger, and back.
void cts_view_activate(cts_state& c);
bool cts_view_deactivate(cts_state& c, bool keep);
// Forgets the processed source: the next move processes again.
void cts_invalidate_sources(cts_state& c);

// Trial contexts (gap closing): saved, put back with the replay's state,
// or put back keeping the trial generation.
struct cts_trial_buffer {
    cts_context context;
    cts_pool::mark pool_mark;
    int32_t generation = 0;
};
void cts_trial_save(cts_state& c, cts_trial_buffer& b);
void cts_trial_end(cts_state& c, cts_trial_buffer& b);
void cts_trial_rewind(cts_state& c, cts_trial_buffer& b);

// --- the group's entries ---------------------------------------------------------------------

// The debugger shows the real target again; the results are stale.
void cts_invalidate(cts_state& c);
// Saves the position for UNDO and seeks.
int cts_goto(cts_state& c, int32_t kind, cts_position position, uint32_t pc);
// The debugger's step commands while CTS is on.
void cts_step(cts_state& c, bool hll);
void cts_step_over(cts_state& c, bool hll);
void cts_step_back(cts_state& c, bool hll);
void cts_back_over(cts_state& c, bool hll);
// Runs until a data access meets one of n conditions (start..end, the
// value rules, flags 0x08 reads, 0x10 writes; 0x01 an instruction in the
// range), backwards with `back`.
struct cts_address {
    uint32_t offset;
    uint32_t access_class;
};
int cts_record_memory_access(cts_state& c, bool back, const cts_address* starts, const cts_address* ends,
                             const cts_state::access_condition* values, uint32_t flags, int n);
// The same with conditions the caller made whole (each with its own
// flags; their ranges are the physical ones).
int cts_run_conditions(cts_state& c, bool back, const cts_state::access_condition* conditions, int n);
// Runs until the first access violation (then shows it) or the first
// consistency warning.
int cts_go_till_violation(cts_state& c, bool back);
int cts_go_till_warning(cts_state& c, bool back);
// Percent-of-200 progress of the current run record.
int cts_progress_percent(const cts_state& c);

}  // namespace ksx
