// libFuzzer target of the picture texts of menu files, tool-bar buttons and
// window icons: the input is an icon text, drawn as a button's picture, as
// a window icon (with and without its mask), unpacked from its packed form
// and drawn as letters over a backdrop. Every pixel stays one of the 16
// colours.
#include <cstddef>
#include <cstdint>
#include <string>

#include "proto/picture.h"

namespace {

void check(const ksx::proto::picture& p) {
    for (uint8_t c : p)
        if (c > 15) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    ksx::proto::picture p;
    ksx::proto::icon_draw_text(p, text);
    check(p);
    ksx::proto::icon_draw_letters(p, text);
    check(p);
    ksx::proto::icon_draw_rows(p, text, size ? int(data[0] % 20) - 2 : 0, size > 1 ? int(data[1] % 20) - 2 : 0,
                               size > 2 && (data[2] & 1));
    check(p);
    const ksx::proto::window_icon w = ksx::proto::icon_make_window_icon(text, false);
    if (w.made) check(w.colour);
    const std::string rows = ksx::proto::icon_unpack(text);
    if (rows.size() != size_t(ksx::proto::picture_size * (ksx::proto::picture_size + 1))) __builtin_trap();
    (void)ksx::proto::icon_mask_rows(text);
    return 0;
}
