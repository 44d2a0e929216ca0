// libFuzzer target of the Intel-hex reader of SYStem.PLOAD and
// SYStem.ALOAD: whatever the file holds, the reader writes only inside its
// buffer of half the file's size (the sanitizers watch it), ends with one
// of its three answers, and an accepted file's highest end lies inside the
// buffer.
#include <cstddef>
#include <cstdint>

#include "debug/logic_images.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace ksx;
    hex_image image;
    const hex_image_result r = hex_image_read(data, size, image);
    if (r != hex_image_result::ok && r != hex_image_result::illegal && r != hex_image_result::illegal_field)
        __builtin_trap();
    if (image.bytes.size() != size / 2) __builtin_trap();
    if (r == hex_image_result::ok && image.end > image.bytes.size()) __builtin_trap();
    return 0;
}
