// The table of fuzz targets linked into the one fuzz program.
#pragma once
#include <cstddef>
#include <cstdint>

namespace ksx::test {

struct fuzz_target {
    const char* name;
    int (*entry)(const uint8_t*, size_t);
};

extern const fuzz_target fuzz_targets[];
extern const size_t fuzz_target_count;

}  // namespace ksx::test
