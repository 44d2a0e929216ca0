// The resource objects simulator instances share across processes: one
// named memory area, one mutex and 256 events (one per instance). The
// area's contents (its header and the models' shared data) belong to the
// simulator's run synchronisation; this module only opens, locks and
// signals.
#pragma once
#include <cstdint>
#include <string>

#include "link/library_services.h"

namespace ksx {

inline constexpr int sim_shared_lock_ms = 10000;  // waiting for the mutex
inline constexpr int sim_shared_wait_ms = 1000;   // waiting for an event

struct sim_shared_state {
    shared_services host = shared_services_none;
    std::string name = "kestrel-sim-shared";  // the objects' name (per user on the host)
    int lock_ms = sim_shared_lock_ms;
    int wait_ms = sim_shared_wait_ms;
    void* area = nullptr;  // the open objects, null while closed
    shared_view view;      // the mapped area
};

// The view: returned at once when open; otherwise the area of the given
// size is created or opened (an existing one at its own size, which may
// be smaller than asked). A new area is zero-filled and its first word
// (little-endian) set to its size. Null on failure (nothing stays open).
uint8_t* sim_shared_open(sim_shared_state& s, uint32_t size);
void sim_shared_close(sim_shared_state& s);
// 1, or -1 when the mutex is not obtained within lock_ms.
int sim_shared_lock(sim_shared_state& s);
void sim_shared_unlock(sim_shared_state& s);
// Wakes the instance waiting on event index.
void sim_shared_signal(sim_shared_state& s, int index);
// 1 when event index was signalled within wait_ms, else 0.
int sim_shared_wait(sim_shared_state& s, int index);
// An instance index for this process (see shared_services::claim); -1 when
// none is free or the area is closed.
int sim_shared_claim(sim_shared_state& s, bool* reclaimed);
void sim_shared_release(sim_shared_state& s, int index);
// Whether a live process holds the index.
bool sim_shared_held(sim_shared_state& s, int index);

}  // namespace ksx
