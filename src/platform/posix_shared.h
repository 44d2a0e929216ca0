// A named memory area shared by several processes of one user, with a
// mutex and 256 events: what simulator instances running in separate
// processes use to keep their simulated times in step.
//
// Two POSIX shared-memory objects per name: "<name>-memory-<uid>" holds the
// area, "<name>-mutex-<uid>" a process-shared robust mutex (a holder that
// dies releases it to the next locker), 256 auto-reset events and the
// process ids of the users. Both are created with mode 0600 and refused
// when another user owns them or others may access them. Opening and
// closing are serialised by a file lock on the mutex object; the last
// process to close (dead users are pruned) unlinks both, so nothing stays
// behind once no process uses them.
#pragma once
#include <cstdint>
#include <string>

#include "link/library_services.h"

namespace ksx {

struct posix_shared_area;

// Opens or creates the area of the given size under name (a plain word,
// e.g. "kestrel-sim-shared"). An existing area is mapped at its own size,
// whatever size is asked. Null with a text in *error on failure.
posix_shared_area* posix_shared_open(const char* name, uint32_t size, shared_view* view, std::string* error);
// Unmaps; the last user unlinks the objects.
void posix_shared_close(posix_shared_area* area);
// 1 locked, 0 not within timeout_ms, -1 on failure.
int posix_shared_lock(posix_shared_area* area, int timeout_ms);
void posix_shared_unlock(posix_shared_area* area);
// Sets event index (0-255); it stays set until one waiter takes it.
void posix_shared_signal(posix_shared_area* area, int index);
// 1 when event index was set within timeout_ms (it is reset), else 0.
int posix_shared_wait(posix_shared_area* area, int index, int timeout_ms);

// Instance indexes beside the area: the lowest index that is free or whose
// process is gone becomes pid's (*reclaimed when a gone process held it);
// -1 when live processes hold all 256.
int posix_shared_claim(posix_shared_area* area, int pid, bool* reclaimed);
void posix_shared_release(posix_shared_area* area, int index);
bool posix_shared_held(posix_shared_area* area, int index);

// The functions above as the loaders' shared services.
shared_services posix_shared_services();

// The object names behind name, for tests: memory and mutex.
std::string posix_shared_memory_name(const char* name);
std::string posix_shared_mutex_name(const char* name);

}  // namespace ksx
