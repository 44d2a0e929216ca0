// Host memory for generated code: anonymous private mappings that are
// writable or executable, never both at once (written first, then made
// executable).
#pragma once
#include <cstddef>

namespace ksx {

// Maps bytes read-write; null when refused.
void* posix_code_map(size_t bytes);
// executable: read and execute, else read and write. false when refused.
bool posix_code_protect(void* at, size_t bytes, bool executable);
void posix_code_unmap(void* at, size_t bytes);
// Whether the simulator may compile code: yes unless KESTREL_SIM_COMPILE
// is "0" (for comparing runs with and without compiled blocks).
bool posix_code_compile_allowed();

}  // namespace ksx
