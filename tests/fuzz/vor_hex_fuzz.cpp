// The stimulus generator's logic-image reader (PLDLOAD's hexadecimal
// records): any bytes give an image within the limit or "!!illegal file".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "devices/vor/vor_frame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> image;
    int warnings = 0;
    const size_t limit = size / 2;
    const std::string error = ksx::vor_hex_read(data, size, limit, image, &warnings);
    if (!error.empty() && error != "!!illegal file") std::abort();
    if (error.empty() && image.size() > limit) std::abort();
    if (warnings < 0) std::abort();
    return 0;
}
