// libFuzzer target of the screen side's packet reader: the input is a run of
// screen packets, each a length byte and that many bytes. Every packet is
// read into records and applied to one model, as the headless view does, so
// that later packets meet the windows and stream states earlier ones left;
// the model's dump then walks all of it.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "proto/screen_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto model = std::make_unique<ksx::proto::ScreenModel>();
    size_t pos = 0;
    while (pos < size) {
        const size_t left = size - pos - 1;
        const size_t n = data[pos] < left ? data[pos] : left;
        ksx::proto::screen_decode(*model, data + pos + 1, n);
        pos += 1 + n;
    }
    (void)ksx::proto::model_dump(*model);
    return 0;
}
