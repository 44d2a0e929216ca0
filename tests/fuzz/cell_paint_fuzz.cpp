// libFuzzer target of the cell painters: the first byte picks the window's
// graphic format, cell size and text encoding; the rest is a content stream
// painted into a paint list with every attribute of the built-in table.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "ui/common/cell_paint.h"
#include "ui/common/graphic_paint.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    auto s = std::make_unique<ksx::screen_settings>();
    ksx::screen_settings_reset(*s);
    ksx::system_colours sys;
    ksx::palette_resolve(s->palette, sys);
    ksx::paint_list out;
    ksx::cell_painter p;
    p.ctx.settings = s.get();
    p.out = &out;
    const uint8_t sel = data[0];
    static constexpr ksx::proto::graphic_format formats[] = {
        {ksx::proto::graphic_kind::none, 0},   {ksx::proto::graphic_kind::small, 0},
        {ksx::proto::graphic_kind::bitmap, 0}, {ksx::proto::graphic_kind::bitmap, 0x05},
        {ksx::proto::graphic_kind::bitmap, ksx::proto::plane_mask_eight},
    };
    const ksx::proto::graphic_format f = formats[(sel & 7) % 5];
    p.ctx.cell = (sel & 8) ? ksx::cell_size{6, 9} : ksx::cell_size{8, 16};
    p.ctx.char_display = sel >> 4 & 3;
    uint8_t lead[256] = {};
    lead[0x93] = 1;
    p.ctx.lead_bytes = lead;
    p.ctx.gradients = (sel & 0x40) == 0;
    ksx::painter_reset(p);
    (void)ksx::content_stream_paint(p, data + 1, size - 1, f);
    (void)ksx::paint_list_text(out);
    return 0;
}
