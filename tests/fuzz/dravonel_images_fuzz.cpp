// libFuzzer target of the Dravonel probe's image readers: the input as a
// probe firmware file, each clock mode's entry read and inflated (never
// past the file, never more than the inflate buffer), every image found
// told by role; and the input as the self-test image's deflate block.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "devices/dravonel/dravonel_images.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    std::vector<uint8_t> image;
    for (int mode = 0; mode < ksx::dravonel_clock_modes; ++mode) {
        if (ksx::dravonel_fw_image(data, size, mode, image) == ksx::dfw_ok) {
            if (image.size() > ksx::dravonel_fw_image_max) std::abort();
            const uint8_t role = ksx::dravonel_image_role_of(image.data(), image.size());
            if (role != ksx::dri_foreign && role >= ksx::dri_roles) std::abort();
        }
    }
    (void)ksx::dravonel_fw_version_text(data, size);
    if (ksx::dravonel_inflate_block(data, size, image) && image.size() > ksx::dravonel_fw_image_max) std::abort();
    return 0;
}
