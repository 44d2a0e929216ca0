// libFuzzer target of the SCREEN= setting lines: the input is a run of lines
// (split at LF), each executed as one setting against the same settings, as
// the configuration reader sends them; every reply is formed.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "ui/common/screen_metrics.h"
#include "ui/common/screen_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto s = std::make_unique<ksx::screen_settings>();
    ksx::screen_settings_reset(*s);
    const std::string text(reinterpret_cast<const char*>(data), size);
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        const ksx::setting_result r = ksx::screen_setting(*s, text.substr(pos, end - pos));
        uint8_t reply[ksx::setting_error_reply_size];
        (void)ksx::setting_reply(r, reply);
        pos = end + 1;
    }
    ksx::system_colours sys;
    ksx::palette_resolve(s->palette, sys);
    (void)ksx::screen_description(*s, ksx::font_cells{}, ksx::pixel_size{1920, 1080});
    return 0;
}
