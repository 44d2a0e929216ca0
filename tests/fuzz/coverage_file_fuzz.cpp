// libFuzzer target of the coverage-file reader (COVerage.LOAD): the input is
// a whole file. Whatever it holds, loading ends with a map or a message key
// (a wrong magic, a record cut short, memory overflow). A file that loads
// is written again and read back: the second image equals the first. Byte
// 33 (in the unused header) picks the space-qualified mode. The seeds are
// files as SAVE writes them in both modes, with several leaves, a later
// record for the same leaf, and cuts of them.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/recovery.h"
#include "traceview/coverage/coverage_map.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace ksx;
    coverage_reset();
    coverage().space_mode = size > 33 && (data[33] & 1);
    coverage().pool_limit = size_t(256) << 20;
    try {
        coverage_load_image(data, size);
    } catch (const command_abort&) {
        return 0;
    }
    const std::vector<uint8_t> first = coverage_file_image();
    try {
        coverage_load_image(first.data(), first.size());
    } catch (const command_abort&) {
        __builtin_trap();  // what SAVE writes must load
    }
    if (coverage_file_image() != first) __builtin_trap();
    return 0;
}
