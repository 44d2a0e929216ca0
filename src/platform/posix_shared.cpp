// Named shared memory with a robust process-shared mutex and events.
#include "platform/posix_shared.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <new>

namespace ksx {

namespace {

constexpr int event_count = 256;
constexpr int max_users = 256;
constexpr int instance_count = 256;
constexpr uint32_t control_magic = 0x4B534D32u;  // "KSM2"

// The mutex object's contents.
struct shared_control {
    // Written last by init_control. An open that finds another value here sets the whole structure
    // up again.
    uint32_t magic;
    // Guards the shared data for its users, through posix_shared_lock. The setup and the user
    // table are guarded by flock on the object's descriptor instead, because this mutex does not
    // exist until setup is done.
    pthread_mutex_t mutex;
    sem_t events[event_count];
    // One entry for each open area, so a process that opened twice appears twice. Entries change
    // only under the flock.
    pid_t users[max_users];  // 0: free
    pid_t instances[instance_count];  // the process holding each instance index, 0: free
};

// For name "ksx", kind "mutex" and user 1000 the result is "/ksx-mutex-1000". The user number
// keeps different users' objects apart.
std::string object_name(const char* name, const char* kind) {
    return "/" + std::string(name) + "-" + kind + "-" + std::to_string(static_cast<unsigned long>(getuid()));
}

// Only our own objects, readable by nobody else.
bool private_object(int fd, std::string* error) {
    struct stat st;
    if (fstat(fd, &st) != 0) {
        if (error) *error = std::string("shared memory: ") + std::strerror(errno);
        return false;
    }
    // The mask 077 covers the group and other bits: mode 0600 passes, while 0640 leaves 040 and is
    // refused.
    if (st.st_uid != getuid() || (st.st_mode & 077) != 0) {
        if (error) *error = "shared memory: the object belongs to another user or is open to others";
        return false;
    }
    return true;
}

// Tells whether the name still leads to the object behind fd, by comparing inode and device. A
// name that was unlinked, or made again as a new object, gives false.
bool same_object(int fd, const std::string& name) {
    const int again = shm_open(name.c_str(), O_RDWR, 0);
    if (again < 0) return false;
    struct stat a, b;
    const bool same = fstat(fd, &a) == 0 && fstat(again, &b) == 0 && a.st_ino == b.st_ino && a.st_dev == b.st_dev;
    close(again);
    return same;
}

// Signal 0 only asks whether the process exists. EPERM means it exists but may not be signalled.
// The test for pid > 0 matters because kill treats 0 and negative numbers as process groups, and 0
// marks a free entry.
bool alive(pid_t pid) { return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM); }

// Both pthread_mutex_timedlock and sem_timedwait want an absolute CLOCK_REALTIME time, not a
// duration.
timespec deadline_after(int ms) {
    timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    t.tv_sec += ms / 1000;
    t.tv_nsec += long(ms % 1000) * 1000000L;
    // Keeps the nanoseconds below one second, as the timed calls require. At 10.7 s plus 1500 ms
    // the sums are 11 s and 1200000000 ns, which become 12 s and 200000000 ns.
    if (t.tv_nsec >= 1000000000L) {
        t.tv_sec += 1;
        t.tv_nsec -= 1000000000L;
    }
    return t;
}

// Must run under the flock, before another process can use the control object. Clearing it also
// marks each user and instance entry as free.
bool init_control(shared_control* c) {
    std::memset(c, 0, sizeof *c);
    pthread_mutexattr_t a;
    if (pthread_mutexattr_init(&a) != 0) return false;
    pthread_mutexattr_setpshared(&a, PTHREAD_PROCESS_SHARED);
    // Robust: when a holder dies, the next locker is told with EOWNERDEAD instead of waiting for
    // an unlock that cannot come.
    pthread_mutexattr_setrobust(&a, PTHREAD_MUTEX_ROBUST);
    // Error checking makes a second lock by the same thread fail instead of deadlocking, and
    // refuses an unlock by a thread that is not the holder.
    pthread_mutexattr_settype(&a, PTHREAD_MUTEX_ERRORCHECK);
    const bool ok = pthread_mutex_init(&c->mutex, &a) == 0;
    pthread_mutexattr_destroy(&a);
    if (!ok) return false;
    // The second argument shares the semaphore between processes; the count of 0 means the event
    // is not set.
    for (sem_t& e : c->events)
        if (sem_init(&e, 1, 0) != 0) return false;
    c->magic = control_magic;
    return true;
}

}  // namespace

// One process's handle on the shared objects. control_fd stays open for the handle's whole life,
// because posix_shared_close needs it for the flock. size is the mapped length, which can differ
// from the size asked for.
struct posix_shared_area {
    std::string memory_name, mutex_name;
    int control_fd = -1;
    shared_control* control = nullptr;
    uint8_t* data = nullptr;
    uint32_t size = 0;
};

std::string posix_shared_memory_name(const char* name) { return object_name(name, "memory"); }
std::string posix_shared_mutex_name(const char* name) { return object_name(name, "mutex"); }

// Sets up or joins the area in this order: lock the mutex object, prepare its control structure,
// create or map the memory, register this process, unlock. Each failure after the handle exists
// goes through fail, which undoes what was done so far.
posix_shared_area* posix_shared_open(const char* name, uint32_t size, shared_view* view, std::string* error) {
    auto* area = new (std::nothrow) posix_shared_area;
    if (!area) return nullptr;
    area->memory_name = posix_shared_memory_name(name);
    area->mutex_name = posix_shared_mutex_name(name);
    auto fail = [&](const std::string& text) -> posix_shared_area* {
        // A text already stored is kept. That is why the failures after private_object pass an
        // empty string: the reason is already in *error.
        if (error && error->empty()) *error = text;
        if (area->data) munmap(area->data, area->size);
        if (area->control) munmap(area->control, sizeof(shared_control));
        if (area->control_fd >= 0) {
            flock(area->control_fd, LOCK_UN);
            close(area->control_fd);
        }
        delete area;
        return nullptr;
    };
    // Must come before the first use of fail, which would otherwise keep a caller's old text.
    if (error) error->clear();
    if (size == 0) return fail("shared memory: size 0");

    // The mutex object, locked while the objects are set up. A closing
    // process may unlink the name while this one waits for the lock: then
    // the name is opened again.
    for (int attempt = 0;; ++attempt) {
        const int fd = shm_open(area->mutex_name.c_str(), O_RDWR | O_CREAT, 0600);
        if (fd < 0) return fail(std::string("shared memory: ") + std::strerror(errno));
        area->control_fd = fd;
        if (!private_object(fd, error)) return fail("");
        if (flock(fd, LOCK_EX) != 0) return fail(std::string("shared memory: ") + std::strerror(errno));
        // The lock counts only if the name still leads to this object. Otherwise this process
        // would work on an unlinked object while later ones create a new one under the same name.
        if (same_object(fd, area->mutex_name)) break;
        flock(fd, LOCK_UN);
        close(fd);
        // Back to -1, so that fail does not unlock and close the descriptor a second time.
        area->control_fd = -1;
        if (attempt > 100) return fail("shared memory: the object keeps changing");
    }
    struct stat st;
    if (fstat(area->control_fd, &st) != 0) return fail(std::string("shared memory: ") + std::strerror(errno));
    // A size below the structure's means the object was just created, or its creator stopped
    // before giving it a size. Both cases are set up from the start.
    const bool fresh_control = uint64_t(st.st_size) < sizeof(shared_control);
    if (fresh_control && ftruncate(area->control_fd, sizeof(shared_control)) != 0)
        return fail(std::string("shared memory: ") + std::strerror(errno));
    void* c = mmap(nullptr, sizeof(shared_control), PROT_READ | PROT_WRITE, MAP_SHARED, area->control_fd, 0);
    if (c == MAP_FAILED) return fail(std::string("shared memory: ") + std::strerror(errno));
    area->control = static_cast<shared_control*>(c);
    if (fresh_control || area->control->magic != control_magic)
        if (!init_control(area->control)) return fail("shared memory: cannot set up the mutex");

    // The memory object: created here (zero-filled) or mapped at its size.
    bool created = false;
    // O_EXCL tells creating from joining: success means the object is new, and EEXIST leads to the
    // branch that maps the existing one.
    int mfd = shm_open(area->memory_name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    if (mfd >= 0) {
        created = true;
        if (ftruncate(mfd, size) != 0) {
            const std::string text = std::string("shared memory: ") + std::strerror(errno);
            close(mfd);
            // Without the unlink an object of size 0 would stay behind, and later opens would
            // refuse it for having no usable size.
            shm_unlink(area->memory_name.c_str());
            return fail(text);
        }
        area->size = size;
    } else {
        if (errno != EEXIST) return fail(std::string("shared memory: ") + std::strerror(errno));
        mfd = shm_open(area->memory_name.c_str(), O_RDWR, 0);
        if (mfd < 0) return fail(std::string("shared memory: ") + std::strerror(errno));
        if (!private_object(mfd, error)) {
            close(mfd);
            return fail("");
        }
        struct stat ms;
        if (fstat(mfd, &ms) != 0 || ms.st_size <= 0 || uint64_t(ms.st_size) > 0xFFFFFFFFu) {
            close(mfd);
            return fail("shared memory: the existing object has no usable size");
        }
        // The existing size wins over the requested one. Asking for 8192 bytes when the object has
        // 4096 maps 4096, and the view reports that number.
        area->size = uint32_t(ms.st_size);
    }
    void* d = mmap(nullptr, area->size, PROT_READ | PROT_WRITE, MAP_SHARED, mfd, 0);
    // The mapping stays valid without the descriptor, so it can be closed whether or not mmap
    // succeeded.
    close(mfd);
    if (d == MAP_FAILED) {
        // Only an object made by this call is unlinked; one that was joined may still be in use by
        // others.
        if (created) shm_unlink(area->memory_name.c_str());
        return fail(std::string("shared memory: ") + std::strerror(errno));
    }
    area->data = static_cast<uint8_t*>(d);

    // Registered as a user; users that died are dropped.
    pid_t* free_slot = nullptr;
    // The loop goes through the whole table even after a free entry is found, so that the entries
    // of all dead processes are cleared.
    for (pid_t& u : area->control->users) {
        if (u != 0 && !alive(u)) u = 0;
        if (u == 0 && !free_slot) free_slot = &u;
    }
    if (!free_slot) {
        if (created) shm_unlink(area->memory_name.c_str());
        return fail("shared memory: too many processes");
    }
    *free_slot = getpid();
    // From here other processes can open or close the area. The registration had to come first, or
    // a closing process could find no users and unlink the names.
    flock(area->control_fd, LOCK_UN);
    if (view) *view = shared_view{area->data, area->size, created};
    return area;
}

void posix_shared_close(posix_shared_area* area) {
    if (!area) return;
    // The same lock as in posix_shared_open, so no process can register between the count of users
    // and the unlinking.
    flock(area->control_fd, LOCK_EX);
    bool others = false;
    const pid_t me = getpid();
    bool dropped_me = false;
    for (pid_t& u : area->control->users) {
        // Only one entry of this process is cleared. If it has the area open twice, the other
        // entry remains and keeps the names alive.
        if (u == me && !dropped_me) {
            u = 0;
            dropped_me = true;
        } else if (u != 0 && !alive(u)) {
            u = 0;
        }
        if (u != 0) others = true;
    }
    // Unlinking removes only the names. A process already waiting for the flock in
    // posix_shared_open notices through same_object and opens the name again.
    if (!others) {
        shm_unlink(area->memory_name.c_str());
        shm_unlink(area->mutex_name.c_str());
    }
    munmap(area->data, area->size);
    munmap(area->control, sizeof(shared_control));
    flock(area->control_fd, LOCK_UN);
    close(area->control_fd);
    delete area;
}

// Returns 1 with the lock held, 0 after a time-out and -1 on failure. A negative time-out counts
// as 0, which still takes a mutex that is free.
int posix_shared_lock(posix_shared_area* area, int timeout_ms) {
    if (!area) return -1;
    const timespec until = deadline_after(timeout_ms < 0 ? 0 : timeout_ms);
    const int r = pthread_mutex_timedlock(&area->control->mutex, &until);
    if (r == 0) return 1;
    // The lock is held in this case too. Unlocking without marking the mutex consistent would make
    // it unusable for good.
    if (r == EOWNERDEAD) {
        // The holder died: what it protected may be half-written, but the
        // header is rewritten word by word by its users; take it over.
        pthread_mutex_consistent(&area->control->mutex);
        return 1;
    }
    if (r == ETIMEDOUT) return 0;
    return -1;
}

void posix_shared_unlock(posix_shared_area* area) {
    if (area) pthread_mutex_unlock(&area->control->mutex);
}

// An event that is already set stays at one, so three signals in a row before a wait let one wait
// through.
void posix_shared_signal(posix_shared_area* area, int index) {
    if (!area || index < 0 || index >= event_count) return;
    sem_t* e = &area->control->events[index];
    int value = 0;
    // Auto-reset: set at most once until taken.
    if (sem_getvalue(e, &value) == 0 && value > 0) return;
    sem_post(e);
}

// Returns 1 when the event was taken, which also resets it. A time-out, a null area, a bad index
// or another error gives 0.
int posix_shared_wait(posix_shared_area* area, int index, int timeout_ms) {
    if (!area || index < 0 || index >= event_count) return 0;
    // The deadline is absolute, so trying again after an interruption does not lengthen the wait.
    const timespec until = deadline_after(timeout_ms < 0 ? 0 : timeout_ms);
    for (;;) {
        if (sem_timedwait(&area->control->events[index], &until) == 0) return 1;
        if (errno != EINTR) return 0;
    }
}

// Gives out the lowest index that is free or whose holder has died, or -1 if there is none. With a
// live holder at 0 and a dead one at 1, the result is 1 and *reclaimed is true, telling the caller
// that the index was not given back.
int posix_shared_claim(posix_shared_area* area, int pid, bool* reclaimed) {
    if (reclaimed) *reclaimed = false;
    if (!area) return -1;
    for (int i = 0; i < instance_count; ++i) {
        pid_t& holder = area->control->instances[i];
        if (holder != 0 && alive(holder)) continue;
        // Must be read before the new pid overwrites the old holder.
        if (reclaimed) *reclaimed = holder != 0;
        holder = pid;
        return i;
    }
    return -1;
}

// The holder is not compared with the caller, so a process must pass only an index it claimed
// itself.
void posix_shared_release(posix_shared_area* area, int index) {
    if (area && index >= 0 && index < instance_count) area->control->instances[index] = 0;
}

// A free entry holds 0, which alive reports as false, so it needs no test of its own.
bool posix_shared_held(posix_shared_area* area, int index) {
    return area && index >= 0 && index < instance_count && alive(area->control->instances[index]);
}

namespace {
// These adapters give the functions above the untyped handle that shared_services works with. The
// pointers passed back in must come from open_any, since the casts are not checked.
void* open_any(const char* name, uint32_t size, shared_view* view, std::string* error) {
    return posix_shared_open(name, size, view, error);
}
void close_any(void* a) { posix_shared_close(static_cast<posix_shared_area*>(a)); }
int lock_any(void* a, int ms) { return posix_shared_lock(static_cast<posix_shared_area*>(a), ms); }
void unlock_any(void* a) { posix_shared_unlock(static_cast<posix_shared_area*>(a)); }
void signal_any(void* a, int i) { posix_shared_signal(static_cast<posix_shared_area*>(a), i); }
int wait_any(void* a, int i, int ms) { return posix_shared_wait(static_cast<posix_shared_area*>(a), i, ms); }
int claim_any(void* a, bool* reclaimed) {
    // The claim is recorded under the calling process's own pid, which later liveness checks rely
    // on.
    return posix_shared_claim(static_cast<posix_shared_area*>(a), int(getpid()), reclaimed);
}
void release_any(void* a, int i) { posix_shared_release(static_cast<posix_shared_area*>(a), i); }
bool held_any(void* a, int i) { return posix_shared_held(static_cast<posix_shared_area*>(a), i); }
}  // namespace

shared_services posix_shared_services() {
    // The list is positional, so its order must match the members of shared_services.
    return {open_any, close_any, lock_any, unlock_any, signal_any, wait_any, claim_any, release_any, held_any};
}

}  // namespace ksx
