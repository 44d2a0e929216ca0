// libFuzzer target of the emulator's memory-map listing as the link
// delivers it: the reply's entries, whole 16-byte ones only, each made a
// MAP window line of the fixed columns, and MAP.RAMSIZE()'s sum over them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/bytes.h"
#include "debug/emulator_map.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint32_t length = uint32_t(size > 0xFFFF ? 0xFFFF : size);
    uint64_t sum = 0;
    for (uint32_t at = 0; at + ksx::emulator_map_entry_size <= length; at += ksx::emulator_map_entry_size) {
        const std::string line = ksx::emulator_map_entry_line(data + at);
        // The kind column and the speed end every line.
        if (line.size() < 20 || line.compare(line.size() - 2, 2, "ns") != 0) std::abort();
        sum += ksx::get_u32le(data + at);
    }
    if (ksx::emulator_map_ram_sum(data, length) != sum) std::abort();
    return 0;
}
