// The resource simulator instances share: one named memory area per user
// on the host, with a header through which the instances (each usually
// another running copy of the system) keep their simulated times in step,
// and the models' shared data after it. An access to the data goes to the
// instance with the lowest simulated time first; the others wait for their
// event. Go and stop are propagated through the header by the SYnch words:
// MasterGo starts the other instances, SlaveGo lets this one be started,
// MasterBreak stops every instance at one common simulated time,
// SlaveBreak lets this one be stopped there.
//
// Each instance takes an index (0-255) in the header when it first
// attaches. The index is held per process beside the area, so the index of
// a process that is gone is taken again (and its header entries cleared).
#pragma once
#include <cstdint>

#include "simul/simul_instance.h"

namespace ksx {

// SIMUL_CreateSharedResource: the area of size + 7,192 bytes created or
// attached, the index taken, the stop timer made. The index, or -1 after
// reporting "could not create shared memory", "trying to enlarge shared
// memory" (an existing area is smaller) or that the shared memory could
// not be accessed (the mutex, a full index table, a header that does not
// fit its object).
int simul_shared_create(simul_instance& s, uint32_t size);
// SIMUL_ReadSharedResource / SIMUL_WriteSharedResource: length, or -1
// without an area, out of bounds, or when acquiring failed.
int simul_shared_read(simul_instance& s, int32_t offset, int32_t length, void* dest);
int simul_shared_write(simul_instance& s, int32_t offset, int32_t length, const void* source);

// The time synchronisation of one access: 1 holding the mutex when this
// instance may go on; 0 (simulation stopped) when the mutex was not
// obtained or the user broke the wait.
int simul_resource_acquire(simul_instance& s);
void simul_resource_release(simul_instance& s);
// While running: publishes the own time, answers a wake-up request and
// takes a stop request (stopping now or at the common stop time).
void simul_resource_sync(simul_instance& s);
// The stop timer's callback: stops the simulation.
void simul_resource_stop_callback(void* owner, uint32_t user);

// The area's part of go (stop requests cleared, running flags set, start
// requests of MasterGo) and of the stopped poll (MasterBreak's stop
// requests, SlaveGo's start request taken over). Nothing without an area
// or when its mutex cannot be taken.
void simul_shared_go(simul_instance& s);
void simul_shared_poll_stopped(simul_instance& s);
// Gives the index back and closes the area.
void simul_shared_detach(simul_instance& s);

// A header word and the 64-bit times, for tests and the trace.
uint32_t simul_area_word(const simul_instance& s, uint32_t word);
uint64_t simul_area_time(const simul_instance& s, uint32_t word);

}  // namespace ksx
