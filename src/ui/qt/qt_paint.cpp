/*
 * Turns a paint list into QPainter calls, taking the primitives in list order, so a later one
 * covers an earlier one. The executor's run picks the drawing by kind; pen, no_pen, brush and font
 * remember what the painter holds and skip a call that would change nothing. That memory holds
 * only while nobody else changes the painter's pen, brush or font during the executor's life.
 * qt_paint_list makes an executor for one list and restores the painter's state afterwards.
 */
#include "ui/qt/qt_paint.h"

#include <QFontMetrics>
#include <QImage>
#include <QPolygon>
#include <cstdlib>

namespace ksx {
namespace {

QRect rect_of(const paint_rect& r) { return QRect(r.left, r.top, r.width(), r.height()); }

// The pixels of a one-pixel line from a to b without b (Bresenham).
void line_points(QPolygon& out, paint_point a, paint_point b) {
    // dy is kept negative, so one error term serves both axes and all directions. From (0,0) to
    // (3,1): dx 3, dy -1, err 2, which gives (0,0), (1,0), (2,1) and stops at (3,1) without adding
    // it. Equal points give nothing.
    const int dx = std::abs(b.x - a.x), dy = -std::abs(b.y - a.y);
    const int sx = a.x < b.x ? 1 : -1, sy = a.y < b.y ? 1 : -1;
    int err = dx + dy, x = a.x, y = a.y;
    while (x != b.x || y != b.y) {
        out << QPoint(x, y);
        const int e2 = 2 * err;
        if (e2 >= dy) err += dy, x += sx;
        if (e2 <= dx) err += dx, y += sy;
    }
}

}  // namespace

// The colour is 0xRRGGBB; the top byte is ignored and the result is opaque.
QColor qt_colour(uint32_t rgb) { return QColor(int(rgb >> 16 & 255), int(rgb >> 8 & 255), int(rgb & 255)); }

paint_executor::paint_executor(QPainter& p, const qt_font_set& fonts, const gui_side& s) : p_(p), fonts_(fonts), s_(s) {
    p_.setRenderHint(QPainter::Antialiasing, false);
    p_.setRenderHint(QPainter::TextAntialiasing, false);
    p_.setRenderHint(QPainter::SmoothPixmapTransform, false);
    p_.setBackgroundMode(Qt::TransparentMode);
}

void paint_executor::pen(uint32_t colour) {
    // pen_ keeps its colour while no_pen is in force, so the flag must be tested too: after an
    // ellipse the same colour has to be set again.
    if (!pen_none_ && pen_ && *pen_ == colour) return;
    QPen pen(qt_colour(colour));
    pen.setWidth(1);
    pen.setCapStyle(Qt::SquareCap);
    p_.setPen(pen);
    pen_ = colour;
    pen_none_ = false;
    ++stats_.pen_sets;
}

void paint_executor::no_pen() {
    if (pen_none_) return;
    p_.setPen(Qt::NoPen);
    pen_none_ = true;
    ++stats_.pen_sets;
}

void paint_executor::brush(uint32_t colour) {
    if (brush_ && *brush_ == colour) return;
    p_.setBrush(qt_colour(colour));
    brush_ = colour;
    ++stats_.brush_sets;
}

void paint_executor::font(int entry, font_size size, int cell_w) {
    // The key is entry, size and cell width; the starting values of -1 make the first call set the
    // font. A change in the settings is not noticed here.
    if (entry == font_entry_ && size == font_size_ && cell_w == font_cell_w_) return;
    QFont f = qt_cell_font(fonts_, s_, entry, size);
    const QFontMetrics m(f);
    // Cells of one byte each: the face's advance made the cell's, so a
    // whole run is one text call.
    if (cell_w > 0) {
        // With a cell 8 wide and an advance of 7, one pixel is added after each character; without
        // it a long run would drift off the cell grid.
        const int advance = m.horizontalAdvance(QLatin1Char('X'));
        if (advance != cell_w) f.setLetterSpacing(QFont::AbsoluteSpacing, cell_w - advance);
    }
    p_.setFont(f);
    ascent_ = m.ascent();
    font_entry_ = entry;
    font_size_ = size;
    font_cell_w_ = cell_w;
    ++stats_.font_sets;
}

void paint_executor::line(paint_point a, paint_point b, uint32_t colour) {
    QPolygon pts;
    line_points(pts, a, b);
    if (pts.isEmpty()) return;
    pen(colour);
    p_.drawPoints(pts);
}

void paint_executor::text(const paint_prim& t) {
    // The background covers the whole clip rectangle and is painted even when there is no text.
    if (t.opaque) p_.fillRect(rect_of(t.clip), qt_colour(t.colour2));
    if (t.text.empty()) return;
    QString str;
    switch (t.form) {
        case text_form::cells:
            // The face's 8-bit set, one byte a cell.
            str = QString::fromLatin1(t.text.data(), qsizetype(t.text.size()));
            font(t.font, t.size, t.cell_w);
            break;
        case text_form::utf8:
            str = QString::fromUtf8(t.text.data(), qsizetype(t.text.size()));
            font(t.font, t.size, 0);
            break;
        case text_form::two_byte:
            // Lead byte + trail byte characters of the host's two-byte set.
            str = QString::fromLocal8Bit(t.text.data(), qsizetype(t.text.size()));
            font(t.font, t.size, 0);
            break;
    }
    pen(t.colour);
    // The clip is the one state saved around the call: pen and font stay.
    const bool clipped = p_.hasClipping();
    // With a clip already set (a partial repaint, say) the text's clip may only narrow it; with
    // none there is nothing to intersect, so it replaces.
    const QRegion old = p_.clipRegion();
    p_.setClipRect(rect_of(t.clip), clipped ? Qt::IntersectClip : Qt::ReplaceClip);
    // drawText at a point takes the baseline, hence the ascent, which font() stored just above.
    p_.drawText(QPoint(t.rect.left, t.rect.top + ascent_), str);
    ++stats_.text_calls;
    if (clipped)
        p_.setClipRegion(old);
    else
        p_.setClipping(false);
}

void paint_executor::run(const paint_list& l) {
    for (const paint_prim& m : l.prims) {
        switch (m.kind) {
            case prim_kind::fill: p_.fillRect(rect_of(m.rect), qt_colour(m.colour)); break;
            case prim_kind::lines: {
                // One point list for all the pairs: one call.
                QPolygon pts;
                // Points 0-1, 2-3 and so on are separate lines; an odd last point is ignored.
                for (size_t i = 0; i + 1 < m.points.size(); i += 2) line_points(pts, m.points[i], m.points[i + 1]);
                if (pts.isEmpty()) break;
                pen(m.colour);
                p_.drawPoints(pts);
                break;
            }
            case prim_kind::polyline: {
                // Every segment without its end point: the joints are drawn
                // by the next segment, the last point not at all.
                QPolygon pts;
                for (size_t i = 0; i + 1 < m.points.size(); ++i) line_points(pts, m.points[i], m.points[i + 1]);
                if (pts.isEmpty()) break;
                pen(m.colour);
                p_.drawPoints(pts);
                break;
            }
            case prim_kind::triangle: {
                QPolygon poly;
                for (const paint_point& pt : m.points) poly << QPoint(pt.x, pt.y);
                // Pen and brush share the colour, so the outline belongs to the filled shape.
                pen(m.colour);
                brush(m.colour);
                p_.drawPolygon(poly);
                break;
            }
            case prim_kind::ellipse: {
                no_pen();
                brush(m.colour);
                p_.drawEllipse(rect_of(m.rect));
                break;
            }
            case prim_kind::edge: {
                const QRect r = rect_of(m.rect);
                // A raised edge has colour at the left and top and colour2 at the right and
                // bottom; sunken swaps them. QRect's right() is left + width - 1, so the strips
                // lie inside the rectangle. Right and bottom come last and take the corners they
                // share.
                const QColor tl = qt_colour(m.sunken ? m.colour2 : m.colour);
                const QColor br = qt_colour(m.sunken ? m.colour : m.colour2);
                if (m.sides & side_left) p_.fillRect(r.left(), r.top(), 1, r.height(), tl);
                if (m.sides & side_top) p_.fillRect(r.left(), r.top(), r.width(), 1, tl);
                if (m.sides & side_right) p_.fillRect(r.right(), r.top(), 1, r.height(), br);
                if (m.sides & side_bottom) p_.fillRect(r.left(), r.bottom(), r.width(), 1, br);
                break;
            }
            case prim_kind::gradient: {
                QLinearGradient g(0, m.rect.top, 0, m.rect.bottom);
                g.setColorAt(0, qt_colour(m.colour));
                g.setColorAt(1, qt_colour(m.colour2));
                p_.fillRect(rect_of(m.rect), g);
                break;
            }
            case prim_kind::text: text(m); break;
            case prim_kind::pixels: {
                const int w = m.rect.width(), h = m.rect.height();
                // Too few pixels for the size drop the primitive, since the loop below reads w * h
                // of them; the product is made in size_t.
                if (w <= 0 || h <= 0 || m.pixels.size() < size_t(w) * size_t(h)) break;
                QImage img(w, h, QImage::Format_RGB32);
                for (int y = 0; y < h; ++y) {
                    auto* row = reinterpret_cast<uint32_t*>(img.scanLine(y));
                    // Format_RGB32 expects the top byte to be 0xFF.
                    for (int x = 0; x < w; ++x) row[x] = 0xFF000000u | m.pixels[size_t(y) * size_t(w) + size_t(x)];
                }
                p_.drawImage(m.rect.left, m.rect.top, img);
                break;
            }
        }
    }
}

void qt_paint_list(QPainter& p, const paint_list& l, const qt_font_set& fonts, const gui_side& s) {
    p.save();
    paint_executor e(p, fonts, s);
    e.run(l);
    p.restore();
}

}  // namespace ksx
