#include "ui/qt/qt_paint.h"

#include <QImage>
#include <QPolygon>

namespace ksx {
namespace {

QRect rect_of(const paint_rect& r) { return QRect(r.left, r.top, r.width(), r.height()); }

void draw_text(QPainter& p, const paint_prim& t, const qt_font_set& fonts, const gui_side& s) {
    p.save();
    p.setClipRect(rect_of(t.clip));
    if (t.opaque) p.fillRect(rect_of(t.clip), qt_colour(t.colour2));
    const QFont font = qt_cell_font(fonts, s, t.font, t.size);
    p.setFont(font);
    p.setPen(qt_colour(t.colour));
    const QFontMetrics m(font);
    const int base = t.rect.top + m.ascent();
    switch (t.form) {
        case text_form::cells: {
            // One byte a cell, every cell as wide as the painter's cell.
            int x = t.rect.left;
            for (unsigned char c : t.text) {
                if (c != ' ') p.drawText(QPoint(x, base), QString(QChar(ushort(c))));
                x += t.cell_w;
            }
            break;
        }
        case text_form::utf8: p.drawText(QPoint(t.rect.left, base), QString::fromUtf8(t.text.data(), qsizetype(t.text.size()))); break;
        case text_form::two_byte: {
            // Two cells a character; the bytes are the host's two-byte set.
            p.drawText(QPoint(t.rect.left, base), QString::fromLocal8Bit(t.text.data(), qsizetype(t.text.size())));
            break;
        }
    }
    p.restore();
}

}  // namespace

QColor qt_colour(uint32_t rgb) { return QColor(int(rgb >> 16 & 255), int(rgb >> 8 & 255), int(rgb & 255)); }

void qt_paint_list(QPainter& p, const paint_list& l, const qt_font_set& fonts, const gui_side& s) {
    for (const paint_prim& m : l.prims) {
        switch (m.kind) {
            case prim_kind::fill: p.fillRect(rect_of(m.rect), qt_colour(m.colour)); break;
            case prim_kind::lines:
                p.setPen(qt_colour(m.colour));
                for (size_t i = 0; i + 1 < m.points.size(); i += 2) {
                    // The end point is not drawn.
                    const paint_point a = m.points[i], b = m.points[i + 1];
                    const int dx = b.x > a.x ? -1 : (b.x < a.x ? 1 : 0), dy = b.y > a.y ? -1 : (b.y < a.y ? 1 : 0);
                    if (a.x == b.x && a.y == b.y) continue;
                    p.drawLine(a.x, a.y, b.x + dx, b.y + dy);
                }
                break;
            case prim_kind::polyline: {
                QPolygon poly;
                for (const paint_point& pt : m.points) poly << QPoint(pt.x, pt.y);
                p.setPen(qt_colour(m.colour));
                p.drawPolyline(poly);
                break;
            }
            case prim_kind::triangle: {
                QPolygon poly;
                for (const paint_point& pt : m.points) poly << QPoint(pt.x, pt.y);
                p.setPen(qt_colour(m.colour));
                p.setBrush(qt_colour(m.colour));
                p.drawPolygon(poly);
                p.setBrush(Qt::NoBrush);
                break;
            }
            case prim_kind::ellipse:
                p.setPen(Qt::NoPen);
                p.setBrush(qt_colour(m.colour));
                p.drawEllipse(rect_of(m.rect));
                p.setBrush(Qt::NoBrush);
                break;
            case prim_kind::edge: {
                const QRect r = rect_of(m.rect);
                const QColor tl = qt_colour(m.sunken ? m.colour2 : m.colour);
                const QColor br = qt_colour(m.sunken ? m.colour : m.colour2);
                if (m.sides & side_left) p.fillRect(r.left(), r.top(), 1, r.height(), tl);
                if (m.sides & side_top) p.fillRect(r.left(), r.top(), r.width(), 1, tl);
                if (m.sides & side_right) p.fillRect(r.right(), r.top(), 1, r.height(), br);
                if (m.sides & side_bottom) p.fillRect(r.left(), r.bottom(), r.width(), 1, br);
                break;
            }
            case prim_kind::gradient: {
                QLinearGradient g(0, m.rect.top, 0, m.rect.bottom);
                g.setColorAt(0, qt_colour(m.colour));
                g.setColorAt(1, qt_colour(m.colour2));
                p.fillRect(rect_of(m.rect), g);
                break;
            }
            case prim_kind::text: draw_text(p, m, fonts, s); break;
            case prim_kind::pixels: {
                const int w = m.rect.width(), h = m.rect.height();
                if (w <= 0 || h <= 0 || m.pixels.size() < size_t(w) * size_t(h)) break;
                QImage img(w, h, QImage::Format_RGB32);
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x) img.setPixel(x, y, 0xFF000000u | m.pixels[size_t(y) * w + x]);
                p.drawImage(m.rect.left, m.rect.top, img);
                break;
            }
        }
    }
}

}  // namespace ksx
