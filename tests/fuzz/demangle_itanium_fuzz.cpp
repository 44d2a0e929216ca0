// Fuzz target: the Itanium demangler over arbitrary names (names come from
// program files), with and without parameter lists.
#include <cstddef>
#include <cstdint>
#include <string>

#include "symbols/demangle_itanium.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static ksx::dm_state dm;
    std::string name(reinterpret_cast<const char*>(data), size);
    name = name.c_str();  // a symbol name ends at its first NUL
    (void)ksx::dm_demangle(dm, name.c_str(), 0);
    (void)ksx::dm_demangle(dm, name.c_str(), -1);
    return 0;
}
