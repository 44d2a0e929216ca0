/*
 * Lays out and paints the status bar's fields and answers tip requests and help clicks. The widget
 * holds a reference to the shared gui_side, which must outlive it, and reads texts, colours and
 * progress from there at each paint. Only the pixel boxes are kept here, so they must be computed
 * again whenever the field widths or the bar's size change; the constructor, resizeEvent and
 * field_changed do that through layout_fields. Other model changes need just a repaint.
 */
#include "ui/qt/qt_status_bar.h"

#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

#include "ui/common/input_events.h"
#include "ui/qt/qt_paint.h"

namespace ksx {
namespace {

constexpr int field_gap = 2, field_padding = 8, field_top = 2;

// Background palette entries of the colour codes 1-6, and whether the code
// takes the second text colour (white); 0 has no background.
struct status_colour {
    int background;
    bool second_text;
};
// Indexed by colour code, so the order of the rows is the code itself: code 1 gives palette entry
// 5 with white text. The -1 of row 0 is no palette index and has to be tested before palette_rgb
// is called.
constexpr status_colour status_colours[7] = {
    {-1, false}, {5, true}, {8, true}, {7, false}, {32, false}, {34, true}, {37, true},
};

QString field_text(const gui_side& s, int field) {
    const auto it = s.model.status_texts.find(field);
    if (it == s.model.status_texts.end()) return QString();
    return QString::fromLatin1(it->second.data(), qsizetype(std::min<size_t>(it->second.size(), status_field_text_max)));
}

uint32_t palette_rgb(const gui_side& s, int index) { return s.settings.palette.entries[index].colour; }

}  // namespace

// Works from the right edge inwards, so field 0 gets what is left. With a width of 400 and fields
// of 50 and 80 pixels: field 2 is 300 to 380 (20 kept for the grip), field 1 is 248 to 298 after
// the gap of 2, and field 0 is 0 to 246. In a bar too narrow, field 0 shrinks to nothing and left
// edges can go below 0.
std::vector<status_field_box> status_fields_layout(int width, const std::vector<int>& field_pixels) {
    const size_t n = field_pixels.size() + 1;
    std::vector<status_field_box> boxes(n);
    int right = width - status_grip_width;
    for (size_t i = n - 1; i >= 1; --i) {
        boxes[i].right = right;
        boxes[i].left = right - field_pixels[i - 1];
        right = boxes[i].left - field_gap;
    }
    boxes[0].left = 0;
    boxes[0].right = std::max(0, right);
    return boxes;
}

qt_status_bar::qt_status_bar(QWidget* parent, gui_side& s) : QWidget(parent), s_(s), grip_(new QSizeGrip(this)) {
    setMouseTracking(true);
    layout_fields();
}

void qt_status_bar::layout_fields() {
    const QFontMetrics m(font());
    std::vector<int> pixels;
    const QString sample = QString::fromLatin1(status_sample_text);
    // Starts at 1 because status_fields_layout gives field 0 the remaining width. A count beyond
    // the sample's length measures the whole sample.
    for (size_t i = 1; i < s_.model.status_widths.size(); ++i)
        pixels.push_back(m.horizontalAdvance(sample.left(s_.model.status_widths[i])) + field_padding);
    boxes_ = status_fields_layout(width(), pixels);
}

void qt_status_bar::field_changed(int field) {
    if (field == status_layout) layout_fields();
    update();
}

void qt_status_bar::resizeEvent(QResizeEvent*) {
    layout_fields();
    const QSize g = grip_->sizeHint().boundedTo(QSize(status_grip_width, height()));
    grip_->setGeometry(width() - g.width(), height() - g.height(), g.width(), g.height());
}

bool qt_status_bar::event(QEvent* e) {
    // Field 0 shows its whole text as a tip, so a cut message can be read.
    if (e->type() == QEvent::ToolTip) {
        auto* h = static_cast<QHelpEvent*>(e);
        if (!boxes_.empty() && h->pos().x() < boxes_[0].right && !field_text(s_, 0).isEmpty())
            QToolTip::showText(h->globalPos(), field_text(s_, 0), this);
        else
            QToolTip::hideText();
        return true;
    }
    return QWidget::event(e);
}

void qt_status_bar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QPalette& pal = palette();
    p.fillRect(rect(), pal.color(QPalette::Button));
    const QColor face = pal.color(QPalette::Button), shadow = pal.color(QPalette::Dark);
    for (size_t i = 0; i < boxes_.size(); ++i) {
        const QRect r(boxes_[i].left, field_top, boxes_[i].right - boxes_[i].left, height() - field_top);
        if (r.width() <= 0) continue;
        // The sunken edge.
        p.setPen(pal.color(QPalette::Dark));
        p.drawLine(r.topLeft(), r.topRight());
        p.drawLine(r.topLeft(), r.bottomLeft());
        p.setPen(pal.color(QPalette::Light));
        p.drawLine(r.bottomLeft(), r.bottomRight());
        p.drawLine(r.topRight(), r.bottomRight());
        const QRect in = r.adjusted(1, 1, -1, -1);
        const proto::msg_progress& pr = s_.model.progress;
        if (i == 0 && !pr.none) {
            // Progress: face to s/200, the bar to p/200, face after it; the
            // text over the whole field, again in the highlight colour over
            // the bar.
            const int start = pr.bar ? in.width() * std::min<int>(pr.start, proto::progress_full) / proto::progress_full : 0;
            // Values are capped at progress_full, so the bar cannot leave the field. With a full
            // value of 200, a value of 50 in a field 300 pixels wide ends at 75.
            const int end = in.width() * std::min<int>(pr.value, proto::progress_full) / proto::progress_full;
            p.fillRect(in, face);
            const QRect bar(in.left() + start, in.top(), std::max(0, end - start), in.height());
            p.fillRect(bar, shadow);
            const QString t = QString::fromLatin1(pr.text.data(), qsizetype(pr.text.size()));
            p.setPen(pal.color(QPalette::WindowText));
            p.drawText(in, Qt::AlignCenter | Qt::TextSingleLine, t);
            p.save();
            p.setClipRect(bar);
            p.setPen(pal.color(QPalette::HighlightedText));
            p.drawText(in, Qt::AlignCenter | Qt::TextSingleLine, t);
            p.restore();
            continue;
        }
        const auto c = s_.model.status_colours.find(int(i));
        // A field without a code, or with one above 6, falls back to row 0; this keeps the index
        // inside the table of seven.
        const int code = c == s_.model.status_colours.end() || c->second > 6 ? 0 : c->second;
        const status_colour& sc = status_colours[code];
        if (sc.background >= 0) p.fillRect(in, qt_colour(palette_rgb(s_, sc.background)));
        p.setPen(sc.second_text ? QColor(Qt::white) : pal.color(QPalette::WindowText));
        p.drawText(in.adjusted(2, 0, -2, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, field_text(s_, int(i)));
    }
}

void qt_status_bar::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton && s_.help_pick_mode) event_help_command(s_, 5);
}

}  // namespace ksx
