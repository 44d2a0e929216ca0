// The run-length coded flag-memory reply of the in-circuit emulator as the
// memory layer decodes it: the first byte is the length asked for, the rest
// is the reply. Runs that pass the length or the reply must be refused
// without writing past either.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "debug/target_memory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint32_t length = data[0] * 3u;
    std::vector<uint8_t> out(length);
    ksx::flag_runs_decode(data + 1, uint32_t(size - 1), out.data(), length);
    return 0;
}
