/*
 * Paints a model window's character cells into a paint list, and draws the logo screen.
 * window_paint picks the window, has window_paint_context set up the painter's context and lets
 * window_cells_paint fill the list. logo_draw starts from the root window's context but places its
 * shapes and texts itself. In both, the tables the context uses are a local that must last until
 * painting is done.
 */
#include "ui/common/window_paint.h"

#include <cstdlib>
#include <string>

#include "ui/common/screen_metrics.h"

namespace ksx {

paint_context window_paint_context(const gui_side& s, const proto::model_window& w, window_paint_tables& t) {
    paint_context c;
    c.settings = &s.settings;
    c.cell = s.settings.cell;
    // A window with cells of its own (message 30 names their size).
    if (w.desc.cell_w && w.desc.cell_h) c.cell = {w.desc.cell_w, w.desc.cell_h};
    // The last rule wins: small root cells override both the window's own size and the settings.
    // The root is known by its address, so w must be the model's object and not a copy.
    if (&w == &s.model.root && s.root_small_cells) c.cell = small_font_cell;
    const int lines = w.lines ? w.lines : w.grid_h;
    // With 25 lines of height 16 this is 24 * 16 = 384; without lines it is -1.
    c.last_line_y = lines > 0 ? (lines - 1) * c.cell.height : -1;
    c.char_display = s.model.char_display;
    lead_bytes_fill(t.lead, s.settings.text_charset);
    c.lead_bytes = t.lead;
    // 768 is 256 colours of three bytes; with a shorter table c.brushes keeps its default.
    if (w.colour_rgb.size() >= 768) {
        for (int i = 0; i < 256; ++i)
            t.brushes[i] = rgb(w.colour_rgb[size_t(3 * i)], w.colour_rgb[size_t(3 * i + 1)], w.colour_rgb[size_t(3 * i + 2)]);
        c.brushes = t.brushes;
    }
    c.gradients = !s.settings.no_gradient;
    return c;
}

paint_list window_paint(const gui_side& s, int number, int col0, int line0, int col1, int line1,
                        bool* tab_marks_dirty) {
    paint_list out;
    // A number outside the window slots, negative ones included, means the root window.
    const proto::model_window& w =
        number < 0 || number >= proto::model_window_slots ? s.model.root : s.model.windows[number];
    window_paint_tables t;
    cell_painter p;
    p.ctx = window_paint_context(s, w, t);
    p.out = &out;
    painter_reset(p);
    window_cells_paint(p, w, col0, line0, col1, line1);
    if (tab_marks_dirty) *tab_marks_dirty = p.tab_marks_dirty;
    return out;
}

namespace {

constexpr int logo_size = 64;

// A kestrel's outline in a disc: our own picture, drawn from a few shapes.
std::vector<uint32_t> make_logo_picture() {
    std::vector<uint32_t> px(size_t(logo_size * logo_size), rgb(255, 255, 255));
    const int c = logo_size / 2;
    for (int y = 0; y < logo_size; ++y)
        for (int x = 0; x < logo_size; ++x) {
            const int dx = x - c, dy = y - c;
            const int d2 = dx * dx + dy * dy;
            uint32_t& p = px[size_t(y * logo_size + x)];
            // Later shapes overwrite earlier ones: the smaller disc leaves a rim of the first
            // between radius 27 and 30.
            if (d2 <= 30 * 30) p = rgb(0, 64, 128);
            if (d2 <= 27 * 27) p = rgb(224, 236, 248);
            // Wings: a shallow V; body: a short bar; tail: a wedge.
            const int wing = c - 6 + std::abs(dx) / 2;
            // In the middle the wing covers rows 26 to 30, at 22 columns out rows 37 to 39, so it
            // thins from five rows to three.
            if (std::abs(dx) <= 22 && y >= wing && y <= wing + 4 - std::abs(dx) / 8) p = rgb(140, 70, 20);
            if (std::abs(dx) <= 2 && y >= c - 10 && y <= c + 10) p = rgb(140, 70, 20);
            // The half-width grows from 1 at row 43 to 5 at row 50.
            if (y > c + 10 && y <= c + 18 && std::abs(dx) <= (y - c - 8) / 2) p = rgb(140, 70, 20);
        }
    return px;
}

}  // namespace

const std::vector<uint32_t>& logo_picture() {
    // Made on the first call and kept, so the returned reference stays valid.
    static const std::vector<uint32_t> picture = make_logo_picture();
    return picture;
}

void logo_draw(const gui_side& s, paint_list& out, paint_rect client) {
    window_paint_tables t;
    cell_painter p;
    p.ctx = window_paint_context(s, s.model.root, t);
    // Undoes a cell size special to the root window.
    p.ctx.cell = s.settings.cell;
    p.out = &out;
    attribute_select_code(p, 0);
    const uint32_t white = rgb(255, 255, 255);
    const int cw = p.ctx.cell.width, chh = p.ctx.cell.height;
    paint_fill(out, client, white);
    // Leaves room for three text rows ending at the bottom edge. With bottom 400 and height 16, y
    // is 352, the rule is at 348 and "KESTREL" starts at 332.
    const int y = client.bottom - 3 * chh, y2 = y - 4;
    paint_lines(out, {{client.left + 5, y2}, {client.right - 100, y2}, {client.right - 30, y2}, {client.right - 5, y2}},
                p.fg);
    auto text = [&](int x, int top, const char* t) {
        const int n = int(std::char_traits<char>::length(t));
        paint_text(out, x, top, {x, top, x + n * cw, top + chh}, t, text_form::cells, p.font, p.size, p.fg, true, white,
                   cw);
    };
    text(client.left + 5, y2 - chh, "KESTREL");
    text(client.left + 5, y, "MICROPROCESSOR");
    text(client.left + 5, y + chh, "DEVELOPMENT");
    text(client.left + 5, y + 2 * chh, "SYSTEM");
    text(client.right - 5 * cw - 65, y + 14, "PowerPC debugger");
    text(client.right - 6 * cw - 65, y + 28, "for Linux hosts");
    paint_pixels(out, {client.right - 96, y - 55, client.right - 96 + logo_size, y - 55 + logo_size}, logo_picture());
}

}  // namespace ksx
