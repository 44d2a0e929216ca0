// Running and stopped: the running flag, the continue word of the
// simulator's step loop (1 keep stepping, 0 end the slice after this
// instruction, 2 end it and look at the core pins again), go and break
// callbacks, and the poll that gives the end of the next slice.
#pragma once
#include <cstdint>

#include "simul/simul_instance.h"

namespace ksx {

// Simulation starts: running, continue word 1, the shared area told (stop
// requests cleared, every instance running, MasterGo's start requests
// unless this go was such a request), the go callbacks.
void simul_go(simul_instance& s);
// Simulation stops: not running, continue word 0, the break callbacks (not
// again while they run); the last one's result.
int simul_stop(simul_instance& s);
// The back-end's state poll: while running the host tick count at which the
// current slice ends (the window update period ahead, 10 ms when that is
// unlimited, or a sampler's look when that comes sooner), after
// synchronising with the shared area; 0 while stopped, after MasterBreak's
// stop requests and taking over a start request.
uint32_t simul_poll(simul_instance& s, int flags);
// A sampler of the running target (PERF, the running-target samples of
// the debugger) takes its next look in `ms` host milliseconds: the next
// poll's slice ends by then, at the latest at the next tick when `ms` is
// 0, so that the samples follow the sampler's rate and not the length of
// a slice. Only the next poll heeds it; a shorter time asked before that
// poll wins.
void simul_look_within(simul_instance& s, uint32_t ms);
// Called after each run slice: with SYStem.Option REALTIME, while running,
// when the simulated microseconds since the last poll (between 1 and
// 1,000,000) are ahead of the host's, the host waits the difference.
void simul_pace_realtime(simul_instance& s);
// SIMUL_EndRunSlice.
void simul_end_run_slice(simul_instance& s);

}  // namespace ksx
