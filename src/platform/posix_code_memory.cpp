// Host memory for generated code.
#include "platform/posix_code_memory.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>

namespace ksx {

// mmap reports failure as MAP_FAILED, which is not null, hence the translation.
void* posix_code_map(size_t bytes) {
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

// The address must lie on a page boundary. Changing finished code requires switching back to
// writable first.
bool posix_code_protect(void* at, size_t bytes, bool executable) {
    return mprotect(at, bytes, executable ? (PROT_READ | PROT_EXEC) : (PROT_READ | PROT_WRITE)) == 0;
}

void posix_code_unmap(void* at, size_t bytes) { munmap(at, bytes); }

// Only the exact text "0" forbids compiling; an empty value allows it.
bool posix_code_compile_allowed() {
    const char* v = std::getenv("KESTREL_SIM_COMPILE");
    return !(v && std::strcmp(v, "0") == 0);
}

}  // namespace ksx
