// libFuzzer target of the configuration memory a probe module reports: the
// bytes fill a 256-byte area (zeros after the input) whose property records
// become report lines under every naming (the controller and the trace
// module of a debug probe, the in-circuit emulator's modules). Every line
// must stay within the record it came from.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "debug/hardware_records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint8_t area[ksx::hardware_area_size] = {};
    std::memcpy(area, data, size < sizeof area ? size : sizeof area);
    for (int module = ksx::hwn_controller; module <= ksx::hwn_emulator_other; ++module)
        for (const std::string& line : ksx::hardware_property_lines(area, module))
            if (line.size() > 2 + 18 + 2 + 255) std::abort();
    return 0;
}
