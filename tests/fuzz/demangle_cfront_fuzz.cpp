// Fuzz target: the cfront and EDG demanglers and the lookup-name expander
// over arbitrary names; the first byte picks the family's options.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "symbols/demangle.h"
#include "symbols/symdb_state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::unique_ptr<ksx::symdb_state> st = std::make_unique<ksx::symdb_state>();
    if (size == 0) return 0;
    static constexpr uint32_t families[] = {1, 3, 0x2001, 0x10, 0x30, 0x70, 0x100, 0x300, 9, 0x11};
    st->demangle.options = families[data[0] % (sizeof families / sizeof families[0])];
    if (!ksx::demangler_prepare(st->demangle)) return 0;
    std::string name(reinterpret_cast<const char*>(data + 1), size - 1);
    name = name.c_str();
    for (int mode = -1; mode <= 1; ++mode) (void)ksx::demangle_cfront_name(*st, name.c_str(), mode);
    (void)ksx::demangle_name(*st, name.c_str(), 0);
    return 0;
}
