// dlopen behind the library services.
#include "platform/posix_library.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace ksx {

namespace {

std::string loader_error(const char* fallback) {
    const char* e = dlerror();
    std::string text = e ? e : fallback;
    while (!text.empty() && static_cast<unsigned char>(text.back()) < 0x20) text.pop_back();
    return text;
}

bool regular_file(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::vector<std::string> library_path_entries() {
    std::vector<std::string> out;
    const char* env = std::getenv("LD_LIBRARY_PATH");
    if (!env) return out;
    std::string all = env;
    size_t start = 0;
    for (;;) {
        const size_t colon = all.find_first_of(":;", start);
        out.push_back(all.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    return out;
}

// The directories of the host's default search, for the case where the
// loader's own search would pass through the current directory.
constexpr const char* default_dirs[] = {
#if defined(__x86_64__)
    "/lib/x86_64-linux-gnu", "/usr/lib/x86_64-linux-gnu",
#elif defined(__aarch64__)
    "/lib/aarch64-linux-gnu", "/usr/lib/aarch64-linux-gnu",
#endif
    "/lib", "/usr/lib", "/usr/local/lib",
};

}  // namespace

void* posix_library_open(const char* path, std::string* error) {
    dlerror();
    void* h = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!h && error) *error = loader_error("cannot load library");
    return h;
}

void* posix_library_search(const char* name, std::string* error) {
    if (std::strchr(name, '/')) return posix_library_open(name, error);
    // A relative or empty entry of LD_LIBRARY_PATH is taken from the current
    // directory by the loader. When one holds the name, the search is done
    // here over the absolute entries and the default directories instead.
    const std::vector<std::string> entries = library_path_entries();
    bool relative_hit = false;
    for (const std::string& dir : entries)
        if ((dir.empty() || dir[0] != '/') && regular_file((dir.empty() ? std::string(".") : dir) + "/" + name))
            relative_hit = true;
    if (!relative_hit) return posix_library_open(name, error);
    std::vector<std::string> dirs;
    for (const std::string& dir : entries)
        if (!dir.empty() && dir[0] == '/') dirs.push_back(dir);
    for (const char* d : default_dirs) dirs.push_back(d);
    for (const std::string& dir : dirs) {
        const std::string path = dir + "/" + name;
        if (regular_file(path)) return posix_library_open(path.c_str(), error);
    }
    if (error) *error = std::string(name) + ": cannot open shared object file: No such file or directory";
    return nullptr;
}

void* posix_library_symbol(void* handle, const char* name, std::string* error) {
    dlerror();
    void* p = dlsym(handle, name);
    if (!p && error) *error = loader_error("entry point not found");
    return p;
}

void posix_library_close(void* handle) {
    if (handle) dlclose(handle);
}

}  // namespace ksx
