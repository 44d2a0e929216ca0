// What the interface-library loaders need of the host: loading shared
// libraries and the named memory area that simulator instances share.
// The program installs the host's (src/platform/ posix_library and
// posix_shared); the defaults answer that the host has neither, so a
// system built without them still runs and reports the libraries missing.
#pragma once
#include <cstdint>
#include <string>

namespace ksx {

struct library_services {
    // Opens a library by path; null with the host's text in *error.
    void* (*open_path)(const char* path, std::string* error);
    // Looks a bare name up by the host's library search (never the current
    // directory).
    void* (*open_search)(const char* name, std::string* error);
    // An exported entry point; null with the host's text in *error.
    void* (*symbol)(void* handle, const char* name, std::string* error);
    void (*close)(void* handle);
};

// The view of a shared area as the host mapped it.
struct shared_view {
    uint8_t* data = nullptr;
    uint32_t size = 0;     // the area's real size
    bool created = false;  // created by this open, zero-filled
};

struct shared_services {
    // Opens or creates the area under name; null with a text in *error.
    void* (*open)(const char* name, uint32_t size, shared_view* view, std::string* error);
    void (*close)(void* area);
    // 1 locked, 0 timed out, -1 failure.
    int (*lock)(void* area, int timeout_ms);
    void (*unlock)(void* area);
    void (*signal)(void* area, int index);
    // 1 signalled within the time, else 0.
    int (*wait)(void* area, int index, int timeout_ms);
    // Instance indexes (0-255) beside the area, held per process: the
    // lowest index that is free or held by a process that is gone, now held
    // by this process (*reclaimed when it was such a process's); -1 when
    // live processes hold every index.
    int (*claim)(void* area, bool* reclaimed);
    void (*release)(void* area, int index);
    // Whether a live process holds the index.
    bool (*held)(void* area, int index);
};

namespace library_none {
inline void* open_path(const char*, std::string* error) {
    if (error) *error = "shared libraries are not available on this host";
    return nullptr;
}
inline void* open_search(const char* name, std::string* error) { return open_path(name, error); }
inline void* symbol(void*, const char*, std::string* error) { return open_path(nullptr, error); }
inline void close(void*) {}
inline void* shared_open(const char*, uint32_t, shared_view*, std::string* error) {
    if (error) *error = "shared memory is not available on this host";
    return nullptr;
}
inline void shared_close(void*) {}
inline int shared_lock(void*, int) { return -1; }
inline void shared_unlock(void*) {}
inline void shared_signal(void*, int) {}
inline int shared_wait(void*, int, int) { return 0; }
inline int shared_claim(void*, bool*) { return -1; }
inline void shared_release(void*, int) {}
inline bool shared_held(void*, int) { return false; }
}  // namespace library_none

inline constexpr library_services library_services_none = {library_none::open_path, library_none::open_search,
                                                           library_none::symbol, library_none::close};
inline constexpr shared_services shared_services_none = {
    library_none::shared_open,   library_none::shared_close,  library_none::shared_lock,
    library_none::shared_unlock, library_none::shared_signal, library_none::shared_wait,
    library_none::shared_claim,  library_none::shared_release, library_none::shared_held};

}  // namespace ksx
