/*
 * Shows the model's child windows as Qt widgets and turns what the user does in them into events
 * for the core. A table of guarded pointers ties both directions together by window index: the
 * qt_child_* functions look a window up there and have it read its part of the model again, while
 * the input, focus, size and close handlers send events with the same index. A window is built,
 * attached to its outer widget, laid out and then placed, in that order. The harness functions
 * feed synthetic Qt events through the same handlers.
 */
#include "ui/qt/qt_child_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <algorithm>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QTextBlock>
#include <QMdiArea>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QSizeGrip>
#include <QStyle>
#include <QStyleOptionButton>
#include <QToolTip>
#include <cctype>
#include <sstream>

#include "proto/picture.h"
#include "ui/common/clip_drop.h"
#include "ui/common/editor_window.h"
#include "ui/common/screen_driver.h"
#include "ui/common/input_events.h"
#include "ui/common/ui_requests.h"
#include "ui/common/window_paint.h"
#include "ui/qt/qt_clip_drop.h"
#include "ui/qt/qt_command_window.h"
#include "ui/qt/qt_edit_find.h"
#include "ui/qt/qt_frame.h"
#include "ui/qt/qt_menus.h"
#include "ui/qt/qt_paint.h"
#include "ui/qt/qt_panel.h"
#include "ui/qt/qt_side.h"

namespace ksx {

// The child windows of the side, by window index.
struct qt_children_state {
    // Guarded pointers: a window deleted by its Qt parent turns its slot null by itself, so a
    // lookup has to be tested before use.
    QPointer<qt_child_window> windows[proto::model_window_slots];
    // The window last activated, or -1. It can name an MDI child as well as a top-level window;
    // qt_active_child() trusts it only for the latter.
    int active = -1;
    // Screen position of the last help pick, kept because the tip is shown later, by
    // qt_help_tip_show(), and is placed relative to it.
    QPoint help_pick_at;
    QPointer<QWidget> help_tip;
};
qt_children_state g_qt_child_window;

namespace {

constexpr int strip_height = 16;  // top-level windows: system-menu button and caption marks

QRect qrect(const area_rect& r) { return QRect(r.x, r.y, r.width, r.height); }

// Both Enter keys give the same value. A key outside the table becomes child_key::other, so only
// the character that key() passes beside it tells such keys apart.
child_key key_of(int k) {
    switch (k) {
        case Qt::Key_Pause: return child_key::pause;
        case Qt::Key_Escape: return child_key::escape;
        case Qt::Key_Left: return child_key::left;
        case Qt::Key_Right: return child_key::right;
        case Qt::Key_Up: return child_key::up;
        case Qt::Key_Down: return child_key::down;
        case Qt::Key_PageUp: return child_key::page_up;
        case Qt::Key_PageDown: return child_key::page_down;
        case Qt::Key_Home: return child_key::home;
        case Qt::Key_End: return child_key::end;
        case Qt::Key_Delete: return child_key::del;
        case Qt::Key_Return:
        case Qt::Key_Enter: return child_key::enter;
        default: return child_key::other;
    }
}

// Lines every 8 pixels inside r: diagonal (rising to the right) for mark
// bit 0, vertical for bit 1.
void draw_hatch(QPainter& p, const QRect& r, uint8_t marks, const QColor& c) {
    // Other bits in the marks do not count here, and a title bar too narrow to leave room between
    // its buttons gives a width of zero or less.
    if (!(marks & (cap_hatch_diagonal | cap_hatch_vertical)) || r.width() <= 0) return;
    p.save();
    p.setClipRect(r);
    p.setPen(c);
    // The loop starts one height left of the rectangle, because a diagonal leans right by its full
    // height. With left 10 and height 12 the first line runs from x = -2 at the bottom to x = 10
    // at the top, and the clip cuts what sticks out. Vertical lines need no such lead, hence the
    // test against the left edge.
    for (int x = r.left() - r.height(); x <= r.right(); x += 8) {
        if (marks & cap_hatch_diagonal) p.drawLine(x, r.bottom(), x + r.height(), r.top());
        if ((marks & cap_hatch_vertical) && x >= r.left()) p.drawLine(x, r.top(), x, r.bottom());
    }
    p.restore();
}

void draw_arrow(QPainter& p, const QRect& r, int dir, bool twice) {
    // A small filled triangle (two of them for the page buttons) pointing
    // left, right, up or down (0-3).
    const int s = std::max(2, std::min(r.width(), r.height()) / 4);
    // The size s is a quarter of the shorter side but at least 2, so a tiny button still shows a
    // mark. In a 16 by 16 button s is 4: the triangle is 4 pixels deep and reaches 4 pixels to
    // each side of its axis.
    const QPoint c = r.center();
    auto one = [&](QPoint m) {
        QPolygon t;
        switch (dir) {
            case 0: t << QPoint(m.x() - s / 2, m.y()) << QPoint(m.x() + s / 2, m.y() - s) << QPoint(m.x() + s / 2, m.y() + s); break;
            case 1: t << QPoint(m.x() + s / 2, m.y()) << QPoint(m.x() - s / 2, m.y() - s) << QPoint(m.x() - s / 2, m.y() + s); break;
            case 2: t << QPoint(m.x(), m.y() - s / 2) << QPoint(m.x() - s, m.y() + s / 2) << QPoint(m.x() + s, m.y() + s / 2); break;
            default: t << QPoint(m.x(), m.y() + s / 2) << QPoint(m.x() - s, m.y() - s / 2) << QPoint(m.x() + s, m.y() - s / 2); break;
        }
        p.drawPolygon(t);
    };
    // The fill takes the pen's colour, so the caller chooses the arrow's colour by setting the pen
    // beforehand.
    p.setBrush(p.pen().color());
    if (!twice) {
        one(c);
        return;
    }
    // Moves the two triangles apart along the arrow's own axis. With s = 4 the offset is 3 each
    // way, so the centres lie 6 pixels apart and the 4 pixel deep triangles do not overlap.
    const QPoint d = dir < 2 ? QPoint(s / 2 + 1, 0) : QPoint(0, s / 2 + 1);
    one(c - d);
    one(c + d);
}

}  // namespace

// --- the data area ----------------------------------------------------------------

qt_data_area::qt_data_area(qt_child_window* c) : QWidget(c), c_(c), renderer_(c->fonts()) {
    // Qt does not clear the background of an opaque widget, so paintEvent() must cover every pixel
    // of the exposed area itself, including what lies beyond the grid.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
    // Without tracking Qt reports moves only while a button is held, and the tip could not follow
    // a mouse that merely hovers.
    setMouseTracking(true);
    tip_timer_.setSingleShot(true);
    // The text may have been removed or a drag begun while the timer ran, so both are tested again
    // when it fires. tip_pos_ is the last position the mouse had inside the tip's rectangle.
    QObject::connect(&tip_timer_, &QTimer::timeout, this, [this] {
        if (tip_text_.isEmpty() || c_->side().clip.drag_active) return;
        QToolTip::showText(mapToGlobal(tip_pos_) + QPoint(15, 15), tip_text_, this);
        tip_shown_ = true;
    });
}

// The pixel size of the whole grid, for example 640 by 400 for 80 by 25 cells of 8 by 16. An empty
// grid gives an invalid size, which the callers test with isEmpty() before touching the image.
QSize qt_data_area::image_size() const {
    const gui_side& s = c_->side();
    const proto::model_window& w = s.model.windows[c_->index()];
    if (w.grid_w <= 0 || w.grid_h <= 0) return {};
    window_paint_tables t;
    const cell_size cell = window_paint_context(s, w, t).cell;
    return QSize(w.grid_w * cell.width, w.grid_h * cell.height);
}

// Paints changed cells into the image at once and asks Qt to redraw just their pixels. This works
// only on an image that already holds the whole grid at the current size; otherwise the work is
// left to paintEvent(), which builds the image anew, so that a partial paint never ends up on a
// blank one.
void qt_data_area::cells_changed(cell_rect cells) {
    const QSize size = image_size();
    if (!renderer_.valid() || renderer_.image().size() != size || size.isEmpty()) {
        update();
        return;
    }
    update(renderer_.paint_cells(c_->side(), c_->index(), cells));
}

// Only marks the image as stale. Several calls before the next paint event therefore cost one full
// repaint, not one each.
void qt_data_area::invalidate_cells() {
    renderer_.invalidate();
    update();
}

void qt_data_area::paintEvent(QPaintEvent* e) {
    QPainter p(this);
    const gui_side& s = c_->side();
    const QSize size = image_size();
    if (!size.isEmpty()) {
        const proto::model_window& w = s.model.windows[c_->index()];
        // Must come before the test of valid(): a changed size makes a blank image and drops the
        // valid flag, which then triggers the full paint below.
        renderer_.resize(size, palette().color(QPalette::Window));
        if (!renderer_.valid()) {
            renderer_.paint_cells(s, c_->index(), {0, 0, w.grid_w, w.grid_h});
            // Set only after the whole grid is painted, since cells_changed() takes a valid image
            // as its licence to paint single ranges.
            renderer_.set_valid();
        }
        p.drawImage(e->rect().topLeft(), renderer_.image(), e->rect());
    }
    // Beyond the grid: the window's ground.
    QRegion rest(e->rect());
    // With an empty grid the subtracted rectangle is empty too, and the whole exposed area gets
    // the ground colour.
    rest -= QRegion(QRect(QPoint(0, 0), size));
    for (const QRect& r : rest) p.fillRect(r, palette().color(QPalette::Window));
}

// Common path of press, release and double click: the code is chosen first, then the focus and the
// order of windows are settled, and the event for the core goes out last.
void qt_data_area::mouse(QMouseEvent* e, mouse_kind k) {
    gui_side& s = c_->side();
    const mouse_button b = e->button() == Qt::RightButton    ? mouse_button::right
                           : e->button() == Qt::MiddleButton ? mouse_button::middle
                                                             : mouse_button::left;
    // A pick is taken on the left press only. It is worked out here because end_help_pick() clears
    // the mode before the event is sent, while the code must still tell that this press was a
    // pick.
    const bool pick = s.help_pick_mode && b == mouse_button::left && k == mouse_kind::press;
    const uint16_t code = data_mouse_code(b, k, pick);
    if (k == mouse_kind::press) {
        // A click gives the window the focus unless one of its parts has it.
        if (!c_->isAncestorOf(QApplication::focusWidget())) setFocus(Qt::MouseFocusReason);
        // The focus already brings a window forward in many layouts, but a right press may leave
        // the focus where it is, so the raise is explicit.
        if (b == mouse_button::right) c_->outer()->raise();
    }
    // The position is stored before the event goes out, so that a tip shown in answer to the event
    // finds the place of this pick.
    if (pick) {
        qt_help_pick_at(e->globalPosition().toPoint());
        c_->end_help_pick();
    }
    // A code of 0 means that this combination of button and kind is not reported.
    if (code) event_window_input(s, c_->index(), code, int(e->position().x()), int(e->position().y()));
}

void qt_data_area::mousePressEvent(QMouseEvent* e) { mouse(e, mouse_kind::press); }
void qt_data_area::mouseReleaseEvent(QMouseEvent* e) { mouse(e, mouse_kind::release); }
void qt_data_area::mouseDoubleClickEvent(QMouseEvent* e) {
    if (e->button() == Qt::RightButton) return;
    // The first click of the pair took the window out of its active state;
    // the core takes the second as the window's double click only in that
    // state, so the window is reported active again first, as the press of
    // a click on another window does.
    if (e->button() == Qt::LeftButton) event_window_input(c_->side(), c_->index(), wi_focus_in, 0, 0);
    mouse(e, mouse_kind::double_click);
}

void qt_data_area::mouseMoveEvent(QMouseEvent* e) {
    const QPoint at = e->position().toPoint();
    // Each move with a held button is reported, before any of the tip's early returns, so a drag
    // reaches the core whether or not a tip is set.
    if (e->buttons() != Qt::NoButton) event_window_input(c_->side(), c_->index(), wi_drag, at.x(), at.y());
    if (tip_text_.isEmpty()) return;
    // Leaving the tip's rectangle hides it and stops the timer. tip_text_ stays, so coming back
    // starts the delay again.
    if (!tip_rect_.contains(at)) {
        if (tip_shown_) QToolTip::hideText();
        tip_shown_ = false;
        tip_timer_.stop();
        return;
    }
    tip_pos_ = at;
    // Once shown, a tip stays where it appeared, unless it is a tracking tip and a button is held;
    // then it moves along with the mouse.
    if (tip_shown_ && (tip_flags_ & tip_tracking) && e->buttons() != Qt::NoButton) {
        QToolTip::showText(mapToGlobal(at) + QPoint(15, 15), tip_text_, this);
    } else if (!tip_shown_) {
        // Starting a running timer restarts it, so every move pushes the tip back and it appears
        // only after the mouse has rested for the whole delay.
        tip_timer_.start((tip_flags_ & tip_quick) ? tip_quick_ms : tip_delay_ms);
    }
}

// Leaving the widget keeps the tip's text and rectangle; only what is on screen or about to be
// shown is dropped.
void qt_data_area::leaveEvent(QEvent*) {
    tip_timer_.stop();
    if (tip_shown_) QToolTip::hideText();
    tip_shown_ = false;
}

void qt_data_area::wheelEvent(QWheelEvent* e) {
    const int d = e->angleDelta().y();
    // Qt counts a turn away from the user as positive, and the sign is reversed for the core. The
    // value travels as 16 bits in two's complement: a step of 120 becomes -120, sent as 0xFF88.
    if (d) event_scroll(c_->side(), c_->index(), scroll_wheel_code, uint16_t(-d));
}

// Qt passes a key that a child widget ignores on to its parent. Accepting it here keeps it from
// being handled a second time as a key of the window.
void qt_data_area::keyPressEvent(QKeyEvent* e) {
    // Keys its edit field left (Return after returnPressed) stop here.
    QWidget* f = QApplication::focusWidget();
    if (f && f != this && isAncestorOf(f)) {
        e->accept();
        return;
    }
    c_->key(e);
}

void qt_data_area::contextMenuEvent(QContextMenuEvent* e) {
    // The mouse's context request comes with the right button's release;
    // the keyboard's (Menu key) at the cursor.
    if (e->reason() == QContextMenuEvent::Mouse) return;
    const QPoint at = mapFromGlobal(QCursor::pos());
    event_window_input(c_->side(), c_->index(), wi_context, at.x(), at.y());
}

// Only stores the tip; it appears through mouseMoveEvent() and the timer. An empty text, or a drag
// in progress, removes the present tip instead.
void qt_data_area::set_tip(const QRect& r, const QString& text, uint8_t flags) {
    if (text.isEmpty() || c_->side().clip.drag_active) {
        remove_tip();
        return;
    }
    tip_rect_ = r;
    tip_text_ = text;
    tip_flags_ = flags;
}

// Clearing the text is what switches the tip off, since both the timer's handler and
// mouseMoveEvent() stop at an empty text.
void qt_data_area::remove_tip() {
    tip_timer_.stop();
    if (tip_shown_) QToolTip::hideText();
    tip_shown_ = false;
    tip_text_.clear();
    tip_rect_ = QRect();
}

// --- the small controls --------------------------------------------------------------

qt_small_control::qt_small_control(QWidget* parent, qt_child_window* c, kind k, int id)
    : QWidget(parent), c_(c), kind_(k), id_(id) {
    // The cursor shows the direction the part can be dragged in: sideways for tab marks and the
    // horizontal split, up and down for the other split.
    if (k == kind::split || k == kind::tab)
        setCursor(k == kind::tab || id == ctl_hsplit ? Qt::SizeHorCursor : Qt::SizeVerCursor);
}

void qt_small_control::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QPalette& pal = palette();
    const QRect r = rect();
    // The scale and tab kinds draw themselves completely and return. The other kinds go on to the
    // style's button bevel and, where they have one, an arrow on top.
    switch (kind_) {
        case kind::scale:
            p.fillRect(r, pal.color(QPalette::Button));
            p.setPen(pal.color(QPalette::Dark));
            if (id_ == ctl_hscale) p.drawLine(r.topLeft(), r.topRight());
            else p.drawLine(r.topLeft(), r.bottomLeft());
            return;
        case kind::tab:
            // An etched line at the right edge.
            p.setPen(pal.color(QPalette::Dark));
            p.drawLine(r.right() - 1, r.top(), r.right() - 1, r.bottom());
            p.setPen(pal.color(QPalette::Light));
            p.drawLine(r.right(), r.top(), r.right(), r.bottom());
            return;
        default: break;
    }
    QStyleOptionButton o;
    o.initFrom(this);
    o.state |= pressed_ ? QStyle::State_Sunken : QStyle::State_Raised;
    if (kind_ == kind::page && pressed_) o.features |= QStyleOptionButton::Flat;
    style()->drawPrimitive(QStyle::PE_PanelButtonBevel, &o, &p, this);
    p.setPen(pal.color(QPalette::ButtonText));
    if (kind_ == kind::page) {
        const int dir = id_ == ctl_hpage_less ? 0 : id_ == ctl_hpage_more ? 1 : id_ == ctl_vpage_less ? 2 : 3;
        draw_arrow(p, r, dir, true);
    } else if (kind_ == kind::drag) {
        // Arrow marks both ways along the handle.
        const bool h = id_ == ctl_hdrag;
        // The handle is cut into two halves with one arrow each. At 32 pixels wide the left half
        // covers 0 to 15 and the right half starts at 16, with the arrows pointing outwards.
        const QRect a = h ? QRect(r.left(), r.top(), r.width() / 2, r.height()) : QRect(r.left(), r.top(), r.width(), r.height() / 2);
        const QRect b = h ? a.translated(r.width() / 2, 0) : a.translated(0, r.height() / 2);
        draw_arrow(p, a, h ? 0 : 2, false);
        draw_arrow(p, b, h ? 1 : 3, false);
    }
}

void qt_small_control::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    gui_side& s = c_->side();
    // The code reported when this part is picked for help. Zero keeps the scale out of it: a click
    // there neither picks nor presses.
    const int help = kind_ == kind::split ? 21 : kind_ == kind::tab ? 23 : kind_ == kind::scale ? 0 : 24;
    if (help && c_->help_pick(help)) return;
    if (kind_ == kind::scale) return;
    pressed_ = true;
    // Both start at the press: last_ then follows the mouse, while press_ stays, so that a move
    // can tell its latest step from the whole way.
    press_ = last_ = e->globalPosition().toPoint();
    update();
    if (kind_ == kind::page) {
        // The first scroll goes out at once, and the repeat keeps sending the same code until
        // mouseReleaseEvent() stops it.
        const uint16_t code = page_button_code(id_);
        event_scroll(s, c_->index(), code, 0);
        scroll_repeat_start(s, c_->index(), code);
    }
}

// Qt sends the moves to the widget that took the press even when the mouse has left it, so a drag
// goes on outside the control. pressed_ keeps out presses that were refused or spent on help.
void qt_small_control::mouseMoveEvent(QMouseEvent* e) {
    if (!pressed_) return;
    gui_side& s = c_->side();
    const QPoint g = e->globalPosition().toPoint();
    switch (kind_) {
        case kind::drag: {
            // A press at x = 100, then moves to 104 and 110, gives steps of 4 and 6 but distances
            // of 4 and 10 from the press. drag_handle_move() gets both, and a code of 0 from it
            // sends nothing.
            const QPoint step = g - last_, from = g - press_;
            const drag_move m = drag_handle_move(id_ == ctl_hdrag, step.x(), step.y(), from.x(), from.y());
            last_ = g;
            if (m.code) event_scroll(s, c_->index(), m.code, uint16_t(m.value));
            return;
        }
        case kind::split: {
            // Global positions are mapped to the window because the control itself is moved during
            // the drag; its own coordinates would shift under the mouse.
            const QPoint at = c_->mapFromGlobal(g);
            if (id_ == ctl_hsplit) event_scale_click(s, c_->index(), 1, split_cell(at.x(), c_->cell().width));
            else event_scale_click(s, c_->index(), 2, split_cell(at.y() - c_->bars_above(), c_->cell().height));
            return;
        }
        case kind::tab: {
            const QPoint at = c_->data()->mapFromGlobal(g);
            // The mark's number is its id less tab_id_first, matching the ids tabs_changed() hands
            // out. The column is measured in the data area and takes the header's width into
            // account.
            event_tab_click(s, c_->index(), id_ - tab_id_first, tab_column(at.x(), c_->header_w(), c_->cell().width));
            return;
        }
        default: return;
    }
}

// A release counts only after a press that was taken. The page kind must stop its repeat here, or
// the window would go on scrolling; the drag kind tells the core that the handle was let go.
void qt_small_control::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton || !pressed_) return;
    pressed_ = false;
    update();
    gui_side& s = c_->side();
    if (kind_ == kind::page) scroll_repeat_stop(s);
    if (kind_ == kind::drag) event_scroll(s, c_->index(), drag_release, 0);
}

// --- the button bar -----------------------------------------------------------------

qt_button_bar::qt_button_bar(QWidget* parent, qt_child_window* c) : QWidget(parent), c_(c) {}

void qt_button_bar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), palette().color(QPalette::Button));
    // A bottom edge, etched when the window has fixed lines.
    p.setPen(palette().color(QPalette::Dark));
    p.drawLine(0, height() - 1, width(), height() - 1);
    // The light line sits directly above the dark one and together they look etched. Since this
    // depends on the header's height, header_changed() repaints the bar when the header appears or
    // goes.
    if (c_->header_h()) {
        p.setPen(palette().color(QPalette::Light));
        p.drawLine(0, height() - 2, width(), height() - 2);
    }
}

// Brings the bar's widgets in line with the window's button records. Widgets are made when first
// needed and afterwards only changed or hidden, so their connections are made once.
void qt_button_bar::rebuild(const std::vector<proto::button_record>& records) {
    const bar_metrics b = bar_metrics_for(false);
    bar_metrics_in m;
    m.button_w = b.softkey_width;
    // The buttons take the bar's present height, so the bar must have its geometry before this
    // runs; buttons_changed() lays a new bar out first. The lower bound of 1 covers a bar without
    // a height.
    m.button_h = std::max(1, height());
    const std::vector<bar_item> items = button_bar_items(records, m);
    int n = 0;
    bool has_edit = false, has_field = false;
    for (const bar_item& it : items) {
        const QRect r = qrect(it.rect);
        switch (it.kind) {
            case bar_item_kind::button: {
                // Buttons are made once per position and reused.
                if (size_t(it.position) >= buttons_.size()) {
                    auto* btn = new QPushButton(this);
                    // A button that took the focus would send the core a focus change before its
                    // click.
                    btn->setFocusPolicy(Qt::NoFocus);
                    const int id = bar_button_first + it.position;
                    btn->setObjectName(QString("bar%1").arg(it.position));
                    QObject::connect(btn, &QPushButton::clicked, this, [this, id] { clicked(id); });
                    // The new button lands at the end, so its index equals its position only when
                    // new positions arrive in rising order without gaps.
                    buttons_.push_back(btn);
                }
                // The caption and the picture come from the same record text, split by
                // button_face_of(). In the caption each '&' is doubled, because Qt would otherwise
                // take it as the mark of an access key: "A&B" would show as "AB" with the B
                // underlined.
                QPushButton* btn = buttons_[size_t(it.position)];
                const button_face f = button_face_of(it.text);
                // A picture from the icon language beside the caption.
                btn->setText(QString::fromLatin1(f.caption.c_str()).replace("&", "&&"));
                // A built-in name that does not exist gives no picture.
                const bool unknown = !f.icon.empty() && f.icon[0] == ':' && !proto::icon_is_named(f.icon.substr(1));
                btn->setIcon(unknown ? QIcon() : qt_icon_of(f.icon, btn->palette().color(QPalette::Button)));
                btn->setEnabled(!it.disabled);
                btn->setGeometry(r);
                btn->show();
                // One past the last button in the list. With positions 0 to 2 this ends as 3, and
                // the buttons from index 3 on are hidden below.
                n = it.position + 1;
                break;
            }
            case bar_item_kind::label:
                if (!label_) label_ = new QLabel(this);
                label_->setAlignment(Qt::AlignCenter);
                label_->setText(QString::fromLatin1(it.text.c_str()));
                label_->setGeometry(r);
                label_->show();
                break;
            case bar_item_kind::edit:
                if (!edit_) {
                    edit_ = new QLineEdit(this);
                    edit_->installEventFilter(this);
                    // textEdited comes only from the user's typing, not from changes made by the
                    // program, so text set or cleared in code is not sent back to the core by this
                    // handler.
                    QObject::connect(edit_, &QLineEdit::textEdited, this, [this](const QString& t) {
                        event_field_text(c_->side(), c_->index(), core_text_of(t.toStdU16String(), core_text_utf8(c_->side())));
                    });
                    // Return sends the text again as it stands, even when nothing was typed since
                    // the last report.
                    QObject::connect(edit_, &QLineEdit::returnPressed, this, [this] {
                        event_field_text(c_->side(), c_->index(),
                                         core_text_of(edit_->text().toStdU16String(), core_text_utf8(c_->side())));
                    });
                }
                edit_->setEnabled(!it.disabled);
                edit_->setGeometry(r);
                edit_->show();
                has_edit = true;
                break;
            case bar_item_kind::text_field: {
                if (!text_field_) {
                    text_field_ = new QPushButton(this);
                    text_field_->setFlat(true);
                    text_field_->setFocusPolicy(Qt::NoFocus);
                    QObject::connect(text_field_, &QPushButton::clicked, this, [this] { clicked(bar_special); });
                }
                // The font is set on every rebuild, because the widget is reused and the next
                // record may switch bold off again.
                QFont f = text_field_->font();
                f.setBold(it.bold);
                text_field_->setFont(f);
                text_field_->setText(QString::fromLatin1(it.text.c_str()).replace("&", "&&"));
                text_field_->setGeometry(r);
                text_field_->show();
                has_field = true;
                break;
            }
        }
    }
    // Buttons beyond the list are hidden.
    for (size_t i = size_t(n); i < buttons_.size(); ++i) buttons_[i]->hide();
    used_ = std::max(used_, n);
    // The label goes with the edit field: without an edit item in the list both are hidden.
    if (label_ && !has_edit) label_->hide();
    if (edit_ && !has_edit) edit_->hide();
    if (text_field_ && !has_field) text_field_->hide();
}

void qt_button_bar::clicked(int control_id) {
    gui_side& s = c_->side();
    const uint16_t item = bar_item_code(control_id);
    // During a help pick the click asks for help on the item and does not carry it out; the focus
    // stays where it was.
    if (s.help_pick_mode) {
        event_help_item(s, c_->index(), item);
        return;
    }
    // The focus goes to the data area first. When the click brings the focus into this window, the
    // core then hears of the focus before it hears of the item.
    c_->data()->setFocus();
    event_window_item(s, c_->index(), item);
}

// Watches the bar's edit field for keys and clicks with a meaning of their own. A return of true
// swallows the event; whatever falls through reaches the field as usual.
bool qt_button_bar::eventFilter(QObject* o, QEvent* e) {
    if (o != edit_) return QWidget::eventFilter(o, e);
    gui_side& s = c_->side();
    if (e->type() == QEvent::KeyPress) {
        const int k = static_cast<QKeyEvent*>(e)->key();
        if (k == Qt::Key_Pause) {
            c_->frame().command_window()->edit()->setFocus();
            return true;
        }
        if (k == Qt::Key_Escape) {
            // Escape first ends a help pick and leaves the text alone; only outside that mode does
            // it empty the field.
            if (s.help_pick_mode) {
                c_->end_help_pick();
                return true;
            }
            // clear() does not raise textEdited, so the empty text is reported by hand in the next
            // line.
            edit_->clear();
            event_field_text(s, c_->index(), "");
            c_->data()->setFocus();
            return true;
        }
    }
    if (e->type() == QEvent::MouseButtonPress && static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton &&
        s.help_pick_mode) {
        // The press is swallowed, so a pick on the field does not move its caret or give it the
        // focus.
        event_help_command(s, 128);
        return true;
    }
    return QWidget::eventFilter(o, e);
}

// --- the MDI child ---------------------------------------------------------------------

qt_mdi_child::qt_mdi_child(qt_child_window* c) : c_(c) {
    // The sub-window must not delete itself on closing: qt_child_close() takes it out of the area
    // and deletes it when the core has decided.
    setAttribute(Qt::WA_DeleteOnClose, false);
    // The sub-window becomes the parent of the child window, so deleting the outer widget later
    // deletes the child with it.
    setWidget(c);
}

void qt_mdi_child::paintEvent(QPaintEvent* e) {
    QMdiSubWindow::paintEvent(e);
    if (!(c_->marks() & (cap_hatch_diagonal | cap_hatch_vertical)) || isMinimized()) return;
    // Between the icon and the three caption buttons, 2 pixels in.
    const int th = style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, this);
    // With a title bar 24 high and a window 300 wide this starts at x = 26 and is 200 wide. The 74
    // pixels left on the right hold three buttons of 24 and a gap of 2.
    const QRect r(th + 2, 2, width() - 4 * th - 4, th - 4);
    QPainter p(this);
    // The caption's ground differs between active and inactive windows, and the lines need a
    // colour that stands out from it.
    const bool active = c_->frame().area() && c_->frame().area()->activeSubWindow() == this;
    draw_hatch(p, r, c_->marks(), palette().color(active ? QPalette::HighlightedText : QPalette::Mid));
}

void qt_mdi_child::closeEvent(QCloseEvent* e) {
    // The core decides (message 35 destroys the window); nothing of this
    // object is used after the event went out.
    e->ignore();
    c_->close_requested();
}

void qt_mdi_child::changeEvent(QEvent* e) {
    // The new state is passed on before Qt's own handling. A top-level window has no sub-window
    // and reports through its own changeEvent().
    if (e->type() == QEvent::WindowStateChange) c_->state_changed(windowState());
    QMdiSubWindow::changeEvent(e);
}

// Text windows use the release for the report and do not pass it to Qt; the other buttons, dialogs
// and clicks below the caption take the usual path. The child's top edge marks the end of the
// caption.
void qt_mdi_child::mouseReleaseEvent(QMouseEvent* e) {
    // A right click on the caption of a text window reports the position.
    if (e->button() == Qt::RightButton && c_->desc().cls != child_class::dialog &&
        e->position().y() < c_->geometry().top()) {
        c_->caption_right_click();
        return;
    }
    QMdiSubWindow::mouseReleaseEvent(e);
}

// --- the child frame -----------------------------------------------------------------

qt_child_window::qt_child_window(gui_side& s, qt_frame& f, const qt_font_set& fonts, const child_desc& d)
    : s_(s), f_(f), fonts_(fonts), d_(d) {
    setObjectName(QString("window%1").arg(d.index));
    m_.frame_w = m_.frame_h = 0;  // the toolkit's frame is around this widget
    m_.caption_h = 0;
    m_.client_edge = 0;
    // The style decides how thick scroll bars are, and the bars' height and end buttons follow the
    // same figure, which keeps the layout square at the corners.
    m_.scroll_w = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    m_.scroll_h = m_.scroll_w;
    m_.scroll_button = m_.scroll_w;
    const bar_metrics b = bar_metrics_for(false);
    m_.button_bar_h = b.button_height;
    caption_ = QString::fromLatin1(d.title.c_str());
    if (d.cls == child_class::editor) {
        editor_ = new QPlainTextEdit(this);
        editor_->setObjectName("editor");
        editor_->setLineWrapMode(QPlainTextEdit::NoWrap);
        // The text is loaded before the signals are connected, so the first filling reports
        // nothing and needs no filling_ guard.
        editor_->setPlainText(QString::fromLatin1(s.model.windows[d.index].editor_text.c_str()));
        editor_->document()->setModified(false);
        // The filter sees Return before the control acts on it, which editor_report() needs to
        // read the line that was current when the key was pressed.
        editor_->installEventFilter(this);
        // What the user does in the control reports the caret's line; what
        // the core sets (filling_) does not.
        QObject::connect(editor_, &QPlainTextEdit::textChanged, this, [this] {
            if (!filling_) editor_report(editor_report_caret);
        });
        QObject::connect(editor_, &QPlainTextEdit::cursorPositionChanged, this, [this] {
            // One keystroke can raise both signals. A position that was already reported is
            // skipped here, so the caret is not reported twice for the same place.
            if (filling_ || editor_->textCursor().position() == last_selection_) return;
            editor_report(editor_report_caret);
        });
    }
    // Every window gets a data area, and one with an editor keeps it hidden, since the layout, the
    // tab marks and the closing use data_ without testing it.
    data_ = new qt_data_area(this);
    data_->setObjectName("data");
    if (editor_) data_->hide();
    if (d.sub_dialog_lines) sub_dialog_ = new QWidget(this);
    if (d.button_bar) bar_ = new qt_button_bar(this, this);
    if (d.cls != child_class::dialog) {
        if (d.scroll & sf_hbar) {
            hbar_ = new QScrollBar(Qt::Horizontal, this);
            // Steps, pages and thumb moves arrive through this signal, raised for the user's
            // actions and not for values set by the program.
            QObject::connect(hbar_, &QScrollBar::actionTriggered, this, [this](int a) { bar_action(true, a); });
            // Moves of the thumb are sent as tracking values while it is held; letting go sends
            // the final position under a code of its own.
            QObject::connect(hbar_, &QScrollBar::sliderReleased, this, [this] {
                event_scroll(s_, index(), bar_scroll_code(true, ksx::bar_action::thumb_position), uint16_t(hbar_->value()));
            });
        }
        if (d.scroll & sf_vbar) {
            vbar_ = new QScrollBar(Qt::Vertical, this);
            QObject::connect(vbar_, &QScrollBar::actionTriggered, this, [this](int a) { bar_action(false, a); });
            QObject::connect(vbar_, &QScrollBar::sliderReleased, this, [this] {
                event_scroll(s_, index(), bar_scroll_code(false, ksx::bar_action::thumb_position), uint16_t(vbar_->value()));
            });
        }
        for (QScrollBar* sb : {hbar_, vbar_}) {
            if (!sb) continue;
            sb->setFocusPolicy(Qt::NoFocus);
            // With an empty range the bars can do nothing until scroll_changed() brings the
            // model's figures.
            sb->setRange(0, 0);
            sb->setPageStep(1000);
            sb->setEnabled(false);
        }
        if (hbar_ && vbar_) size_box_ = new QSizeGrip(this);
        // The order of this table fixes each part's slot in controls_. relayout() lists its
        // rectangles in the same order, so an entry added or moved here has to be added or moved
        // there as well.
        const struct {
            int id;
            qt_small_control::kind k;
            bool on;
        } parts[] = {
            {ctl_hscale, qt_small_control::kind::scale, d.hscale && hbar_},
            {ctl_hsplit, qt_small_control::kind::split, d.hscale && hbar_},
            {ctl_hpage_less, qt_small_control::kind::page, (d.scroll & sf_hbuttons) && hbar_},
            {ctl_hdrag, qt_small_control::kind::drag, (d.scroll & sf_hbuttons) && hbar_},
            {ctl_hpage_more, qt_small_control::kind::page, (d.scroll & sf_hbuttons) && hbar_},
            {ctl_vscale, qt_small_control::kind::scale, d.vscale && vbar_},
            {ctl_vsplit, qt_small_control::kind::split, d.vscale && vbar_},
            {ctl_vpage_less, qt_small_control::kind::page, (d.scroll & sf_vbuttons) && vbar_},
            {ctl_vdrag, qt_small_control::kind::drag, (d.scroll & sf_vbuttons) && vbar_},
            {ctl_vpage_more, qt_small_control::kind::page, (d.scroll & sf_vbuttons) && vbar_},
        };
        int i = 0;
        for (const auto& p : parts) {
            if (p.on) {
                controls_[i] = new qt_small_control(this, this, p.k, p.id);
                // The part's id is written in hexadecimal in the name, so code that finds parts by
                // name must format it the same way.
                controls_[i]->setObjectName(QString("part%1").arg(p.id, 0, 16));
            }
            // Counts the parts that are switched off too. Their slots stay null, and the parts
            // after them keep their fixed places.
            ++i;
        }
    }
    // Fixed columns and lines in pixels: 3 columns of 8 pixels make a header 24 wide.
    header_w_ = d.fixed_columns * d.cell.width;
    header_h_ = d.fixed_lines * d.cell.height;
    if (!d.top_level) {
        // The system menu of the sub-window gets the entries (attach()).
    } else {
        // A top-level window has no MDI title bar to carry the system menu, so it gets a button
        // for it in the strip. Later code takes menu_button_ as the sign that the strip exists.
        menu_button_ = new QToolButton(this);
        menu_button_->setObjectName("system_menu");
        menu_button_->setAutoRaise(true);
        menu_button_->setPopupMode(QToolButton::InstantPopup);
        menu_button_->setFocusPolicy(Qt::NoFocus);
        menu_button_->setToolTip("System menu");
    }
    // Qt offers drags only to widgets that accept drops, so a drop mode of 0 shuts the handlers
    // off altogether.
    setAcceptDrops(d.drop_mode != 0);
    // The client size from the cells and the parts.
    const pixel_size c = show_size(d.columns, d.lines, d.cell, hbar_ != nullptr, vbar_ != nullptr, bars_above(), m_);
    // hint_ is the client size wanted, not the outer one: cells and bars from show_size(), then
    // the strip and a dialog's margins.
    hint_ = QSize(c.width, c.height + (d.top_level ? strip_height : 0)) + grid_pad();
    // Starting from the announced size keeps the first layout from reporting it back, and keeps
    // show_changed() from taking it as a new size.
    last_cells_ = model_size_ = {d.columns, d.lines};
    // Remembers the raise value present at creation, so only a later change brings the window to
    // the front.
    raised_seen_ = s.model.windows[d.index].raised;
    // The application's signal is used because the focus may go to any nested part, such as the
    // editor or a field in the data area. Only crossing the window's border counts: moving from
    // the editor to the button bar's field sends nothing.
    focus_link_ = QObject::connect(qApp, &QApplication::focusChanged, this, [this](QWidget* old, QWidget* now) {
        auto inside = [this](QWidget* w) { return w && (w == this || isAncestorOf(w)); };
        const bool was = inside(old), is = inside(now);
        if (!was && is) {
            // The window is recorded as active before the event goes out, so a handler that asks
            // for the active child already gets this one.
            activated();
            event_window_input(s_, index(), wi_focus_in, 0, 0);
            if (editor_ && now == editor_) editor_report(editor_report_caret);
        } else if (was && !is) {
            event_window_input(s_, index(), wi_focus_out, 0, 0);
        }
    });
}

qt_child_window::~qt_child_window() {
    // The focus leaves the parts while QWidget's destructor runs.
    QObject::disconnect(focus_link_);
    // qt_child_close() empties the slot first, so this matters for windows destroyed in other
    // ways, for instance with their parent. Comparing the slot protects a newer window under the
    // same index from losing its active mark.
    if (g_qt_child_window.active == d_.index && g_qt_child_window.windows[d_.index] == this) g_qt_child_window.active = -1;
}

// The widget that is moved, resized, shown and titled: the sub-window in the MDI area, or this
// widget itself when it is top-level.
QWidget* qt_child_window::outer() const { return sub_ ? static_cast<QWidget*>(sub_) : const_cast<qt_child_window*>(this); }

qt_small_control* qt_child_window::control(int id) const {
    // Slots of parts the window does not have are null and skipped, and an id that is not there
    // gives null.
    for (qt_small_control* c : controls_)
        if (c && c->id() == id) return c;
    return nullptr;
}

// Dialogs keep a margin on both sides of their panel, so both directions count it twice. Sizes
// computed from cells add this, and report_size() takes it off again.
QSize qt_child_window::grid_pad() const {
    return d_.cls == child_class::dialog ? QSize(2 * panel_margin, 2 * panel_margin) : QSize(0, 0);
}

// Height of what lies above the text inside the body, without the strip of a top-level window,
// which is added separately.
int qt_child_window::bars_above() const {
    return child_sub_dialog_height(d_, m_) + (bar_ ? m_.button_bar_h : 0);
}

// child_layout() gets this area's size and knows nothing of the strip; relayout() shifts its
// results down by the top of this rectangle.
QRect qt_child_window::body() const {
    const int top = menu_button_ ? strip_height : 0;
    return QRect(0, top, width(), std::max(0, height() - top));
}

// Needs the sub-window attached already, since an MDI child extends the sub-window's own system
// menu while a top-level window gets a menu for its strip button.
void qt_child_window::build_menu() {
    menu_ = sub_ ? sub_->systemMenu() : new QMenu(this);
    if (!menu_) {
        menu_ = new QMenu(this);
        if (sub_) sub_->setSystemMenu(menu_);
    }
    for (const system_entry& e : system_menu_of(d_.cls)) {
        if (e.id == sys_separator) {
            menu_->addSeparator();
            continue;
        }
        if (e.id == sys_page_popup) {
            page_menu_ = menu_->addMenu(e.text);
            // The page list is filled each time it opens and so shows the pages of that moment.
            QObject::connect(page_menu_, &QMenu::aboutToShow, this, [this] { fill_page_menu(); });
            continue;
        }
        QAction* a = menu_->addAction(QString::fromLatin1(e.text));
        a->setData(e.id);
        // Copied out for the handler, because the loop variable is gone when the user picks the
        // entry.
        const int id = e.id;
        QObject::connect(a, &QAction::triggered, this, [this, id] { system_command(id); });
    }
    if (menu_button_) menu_button_->setMenu(menu_);
}

void qt_child_window::fill_page_menu() {
    // The Window Page popup (message 48): a page chosen here is a window
    // command.
    qt_page_menu_fill(page_menu_, s_, [this](int id) { system_command(id); });
}

// Gives the window its menu, title, icon, size and place, and shows it last, so it does not appear
// in one spot and jump to another. The size comes before the place because child_place() works
// from the outer size.
void qt_child_window::place_and_show() {
    build_menu();
    QWidget* o = outer();
    o->setWindowTitle(caption_);
    // The icon as small and big icon (the caption's and the window list's).
    // A window without an icon of its own shows none: left null, the
    // sub-window would show the toolkit's logo beside the title.
    QIcon icon = qt_window_icon_of(child_icon_text(d_), s_.settings.no_bitmap);
    if (icon.isNull()) {
        QPixmap blank(proto::picture_size, proto::picture_size);
        blank.fill(Qt::transparent);
        icon = QIcon(blank);
    }
    o->setWindowIcon(icon);
    resize(hint_);
    if (sub_) {
        // The sub-window adds its title bar and frame around the client, so it takes its size from
        // its contents.
        sub_->adjustSize();
        sub_->resize(sub_->sizeHint());
    }
    const QSize osz = o->frameGeometry().size().expandedTo(o->size());
    area_rect area;
    if (sub_) {
        QWidget* vp = f_.area()->viewport();
        // An MDI child is placed in the area's own coordinates, from 0, 0; a top-level window uses
        // the screen's, without the space taken by task bars.
        area = {0, 0, vp->width(), vp->height()};
    } else if (const QScreen* sc = QGuiApplication::primaryScreen()) {
        const QRect g = sc->availableGeometry();
        area = {g.x(), g.y(), g.width(), g.height()};
    }
    const QRect fr = f_.frameGeometry();
    // A fallback size for a session without a primary screen, so the placing still has numbers to
    // work with.
    const QSize screen = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->size() : QSize(1920, 1080);
    const area_rect r = child_place(s_.cascade, d_, {osz.width(), osz.height()}, area, sub_ != nullptr,
                                    {fr.x(), fr.y(), fr.width(), fr.height()}, {screen.width(), screen.height()});
    o->move(r.x, r.y);
    // When the place allows less than the window wants, only the difference is taken off. Outer
    // 620 against an allowed 600 makes the widget 20 narrower, whatever its frame measures.
    if (r.width < osz.width() || r.height < osz.height())
        o->resize(o->width() - (osz.width() - r.width), o->height() - (osz.height() - r.height));
    o->setSizeIncrement(d_.cell.width, d_.cell.height);
    // A hidden window is fully built and placed; show_changed() shows it when the model says so.
    if (d_.show & show_hidden) return;
    if (d_.show & show_minimised) {
        // The state is noted before the call, so state_changed() finds nothing new and does not
        // report to the core what the core itself asked for.
        size_state_ = 1;
        o->showMinimized();
    } else if (d_.show & show_maximised) {
        size_state_ = 2;
        o->showMaximized();
    } else {
        o->show();
    }
}

// Computes the places of all parts from the body's size and the bars the window has, then moves
// the widgets. It may be called at any time after construction, and code that adds a part or
// changes the header calls it so that the rest makes room.
void qt_child_window::relayout() {
    const QRect b = body();
    child_layout_in in;
    in.client = {b.width(), b.height()};
    in.sub_dialog_h = child_sub_dialog_height(d_, m_);
    in.button_bar_h = bar_ ? m_.button_bar_h : 0;
    in.text = d_.cls != child_class::dialog;
    // The bars that exist as widgets decide their bits; the page and drag buttons are taken from
    // the description.
    in.scroll = uint8_t((hbar_ ? sf_hbar : 0) | (vbar_ ? sf_vbar : 0) | (d_.scroll & (sf_hbuttons | sf_vbuttons)));
    in.hscale = d_.hscale;
    in.vscale = d_.vscale;
    in.header_w = header_w_;
    in.header_h = header_h_;
    const child_layout_out o = child_layout(in, m_);
    auto at = [&](const area_rect& r) { return qrect(r).translated(0, b.top()); };
    if (menu_button_) menu_button_->setGeometry(0, 0, strip_height, strip_height);
    if (sub_dialog_) sub_dialog_->setGeometry(at(o.sub_dialog));
    if (bar_) bar_->setGeometry(at(o.button_bar));
    if (hbar_) hbar_->setGeometry(at(o.hscroll));
    if (vbar_) vbar_->setGeometry(at(o.vscroll));
    if (size_box_) size_box_->setGeometry(at(o.size_box));
    // Same order as the table of parts in the constructor; the index ties a rectangle to its
    // control.
    const area_rect* rects[] = {&o.hscale, &o.hsplit, &o.hpage_less, &o.hdrag, &o.hpage_more,
                                &o.vscale, &o.vsplit, &o.vpage_less, &o.vdrag, &o.vpage_more};
    for (int i = 0; i < 10; ++i)
        if (controls_[i]) controls_[i]->setGeometry(at(*rects[i]));
    data_->setGeometry(at(o.data));
    if (panel_area_) {
        panel_area_->setGeometry(at(o.data));
        // The panel is at least as large as its contents, which makes the area scroll, and at
        // least as large as the visible part, which leaves no bare edge.
        panel_->resize(std::max(panel_->content_size().width(), panel_area_->viewport()->width()),
                       std::max(panel_->content_size().height(), panel_area_->viewport()->height()));
    } else if (panel_ && sub_dialog_) {
        panel_->setGeometry(sub_dialog_->rect());
    }
    if (editor_) {
        // The status text takes a line at the bottom of the editor.
        QRect r = at(o.data);
        // Softkeys and status text share the line at the bottom, and the softkeys win when both
        // are there.
        if (softkeys_shown_ > 0) {
            // The softkey line: its buttons side by side along the bottom.
            const int h = qt_bar_metrics(s_).button_height;
            // Whole pixels only: 803 pixels for 8 buttons give 100 each, and the 3 left over stay
            // free at the right.
            const int w = std::max(1, r.width() / softkeys_shown_);
            softkey_line_->setGeometry(r.left(), r.bottom() - h + 1, r.width(), h);
            for (int n = 0; n < softkeys_shown_; ++n) softkeys_[size_t(n)]->setGeometry(n * w, 0, w, h);
            // Qt's bottom() is the last pixel inside. With a bottom of 299 and a height of 24 the
            // line covers 276 to 299 and the editor ends at 275.
            r.setBottom(r.bottom() - h);
        } else if (status_ && status_->isVisible()) {
            const int h = status_->sizeHint().height();
            status_->setGeometry(r.left(), r.bottom() - h + 1, r.width(), h);
            r.setBottom(r.bottom() - h);
        }
        editor_->setGeometry(r);
    }
    // Tab marks are placed by the header's size and the cell, so they are set again with each
    // layout.
    tabs_changed();
}

void qt_child_window::resizeEvent(QResizeEvent*) {
    // The layout goes first, because report_size() measures the data area or editor, which only
    // then has its new size.
    relayout();
    report_size();
}

void qt_child_window::report_size() {
    // What counts is the area that holds the cells, less a dialog's margins, not the window's own
    // size.
    const QSize ds = (editor_ ? static_cast<QWidget*>(editor_) : data_)->size() - grid_pad();
    const QWidget* o = outer();
    const bool fixed = o->isMaximized() || o->isMinimized();
    // Sizing ends on whole cells: a size between cells is snapped first
    // (the snapped size reports).
    if (!fixed && !editor_ && snapping_ < 2 &&
        (ds.width() % d_.cell.width != 0 || ds.height() % d_.cell.height != 0)) {
        // Everything around the cells stays as it is during the snap; only the cell area is
        // brought to whole cells. At 8 by 16 a width of 645 is 80 cells and 5 pixels, so it has to
        // change.
        const QSize fixed_parts = size() - ds;
        const pixel_size snapped = child_snap({width(), height()}, {fixed_parts.width(), fixed_parts.height()}, d_.cell);
        const QSize delta(snapped.width - width(), snapped.height - height());
        if (!delta.isNull()) {
            // The resize below can come straight back into this function through resizeEvent().
            // The counter allows two nested corrections, so a window that cannot reach the wanted
            // size does not loop.
            ++snapping_;
            QWidget* w = outer();
            w->resize(w->size() + delta);
            --snapping_;
            // The snapped size has been handled in the nested call, and the values read above are
            // out of date.
            return;
        }
    }
    if (o->isMinimized()) return;
    const pixel_size cells = cells_of({ds.width(), ds.height()}, d_.cell);
    // Pixel changes that leave the number of cells alone are not reported, and neither is a size
    // that came from the core, since the code that applies one stores it in last_cells_ first.
    if (cells == last_cells_) return;
    last_cells_ = cells;
    // An editor reports its size in cells with the softkey buttons it
    // shows (none: it has no softkey line of buttons).
    if (editor_)
        event_editor_size(s_, index(), cells.width, cells.height, softkeys_shown_);
    else
        event_window_size(s_, index(), cells.width, cells.height);
}

void qt_child_window::paintEvent(QPaintEvent*) {
    // Only a top-level window has the strip; an MDI child's marks are drawn by qt_mdi_child in the
    // sub-window's title bar.
    if (!menu_button_) return;
    // The top-level window's strip: its caption marks.
    QPainter p(this);
    const QRect strip(0, 0, width(), strip_height);
    p.fillRect(strip, palette().color(QPalette::Window));
    // Leaves the menu button free at the left and 2 pixels on each side: in a strip 300 wide the
    // lines run from x = 18 to 297.
    draw_hatch(p, strip.adjusted(strip_height + 2, 2, -2, -2), marks_,
               palette().color(isActiveWindow() ? QPalette::Highlight : QPalette::Mid));
}

void qt_child_window::closeEvent(QCloseEvent* e) {
    // Refused first, as in the sub-window's handler. The window goes only when the core answers
    // the event by closing it.
    e->ignore();
    close_requested();
}

void qt_child_window::close_requested() { event_close(s_, index()); }

void qt_child_window::changeEvent(QEvent* e) {
    // For an MDI child the sub-window passes on the state changes, so the tests on sub_ keep them
    // from being handled twice.
    if (!sub_ && e->type() == QEvent::WindowStateChange) state_changed(windowState());
    if (!sub_ && e->type() == QEvent::ActivationChange && isActiveWindow()) activated();
    QWidget::changeEvent(e);
}

void qt_child_window::state_changed(Qt::WindowStates st) {
    // Minimised is tested first, because Qt keeps the maximised flag on a window that is minimised
    // from that state.
    const int now = (st & Qt::WindowMinimized) ? 1 : (st & Qt::WindowMaximized) ? 2 : 0;
    // Qt also sends state changes for activation alone, and states set by place_and_show() are
    // noted beforehand; both end here.
    if (now == size_state_) return;
    size_state_ = now;
    event_window_input(s_, index(), uint16_t(now == 1 ? wi_minimised : now == 2 ? wi_maximised : wi_restored), 0, 0);
}

// Hides a top-level window with the frame and brings it back with it. MDI children vanish with the
// frame anyway.
void qt_child_window::follow_frame(bool minimised) {
    if (sub_) return;
    if (minimised) {
        // A window already minimised on its own has told the core so before.
        if (size_state_ != 1) event_window_input(s_, index(), wi_minimised, 0, 0);
        if (isVisible()) {
            // Marks only windows hidden by this function, so one that was hidden already does not
            // appear when the frame returns.
            frame_hid_ = true;
            hide();
        }
        return;
    }
    if (!frame_hid_) return;
    frame_hid_ = false;
    // Comes back minimised as it was, and no restore is reported because none took place.
    if (size_state_ == 1) {
        showMinimized();
        return;
    }
    show();
    event_window_input(s_, index(), wi_restored, 0, 0);
}

void qt_child_window::caption_right_click() {
    const QPoint p = outer()->pos();
    // The position goes out before the command, so the core has it when it handles the command.
    event_window_moved(s_, index(), p.x(), p.y());
    event_window_command(s_, index(), 0);
}

// Returns true when the click was spent on help, and the caller must then leave out its normal
// action. The position is stored before the event, as the tip may be shown in answer to it.
bool qt_child_window::help_pick(int code) {
    if (!s_.help_pick_mode) return false;
    qt_help_pick_at(QCursor::pos());
    event_help_command(s_, uint16_t(code));
    return true;
}

void qt_child_window::end_help_pick() {
    // The mode is held by the side and by the model. Both are cleared before the cursor and the
    // host are told, so neither can still find it on.
    s_.help_pick_mode = false;
    s_.model.help_pick = false;
    gui_cursor_update(s_);
    s_.host.busy_changed(s_);
}

void qt_child_window::activated() {
    g_qt_child_window.active = index();
}

// Handles a key in three stages: the Edit accelerators, then the core by way of child_key_send(),
// and last the effect that call returns for the toolkit to carry out.
void qt_child_window::key(QKeyEvent* e) {
    const bool ctrl = (e->modifiers() & Qt::ControlModifier) != 0;
    const bool alt = (e->modifiers() & Qt::AltModifier) != 0;
    // The Edit menu's accelerators.
    if (ctrl && !alt) {
        const int id = e->key() == Qt::Key_C   ? edit_copy
                       : e->key() == Qt::Key_X ? edit_cut
                       : e->key() == Qt::Key_V ? edit_paste
                       : e->key() == Qt::Key_Z ? edit_undo
                       : e->key() == Qt::Key_F ? edit_find
                                               : 0;
        if (id) {
            qt_edit_command(s_, f_, id, true);
            return;
        }
    }
    const QString t = e->text();
    // Keys without text, such as the arrows, send 0; of a longer text only the first UTF-16 unit
    // is used.
    const uint16_t ch = t.isEmpty() ? 0 : uint16_t(t[0].unicode());
    const key_action a = child_key_send(s_, index(), key_of(e->key()), ctrl, alt, ch);
    switch (a.effect) {
        // An ignored key goes on to the parent widget, whereas the other effects leave the event
        // accepted.
        case key_effect::none: e->ignore(); return;
        case key_effect::focus_command: f_.command_window()->edit()->setFocus(); return;
        case key_effect::leave_help:
        case key_effect::close:
        case key_effect::scroll:
        case key_effect::input: return;
        case key_effect::type_command: {
            QWidget* edit = f_.command_window()->edit();
            edit->setFocus();
            // Typing in a window continues in the command line. The focus moves first, and the key
            // is then repeated there as a new event, so the first character is not lost.
            QKeyEvent copy(e->type(), e->key(), e->modifiers(), e->text());
            QCoreApplication::sendEvent(edit, &copy);
            return;
        }
    }
}

// The common system_command() does the work and returns what is left for the toolkit. The position
// is passed along for entries that need to know where the window is.
void qt_child_window::system_command(int id) {
    const QPoint p = outer()->pos();
    switch (ksx::system_command(s_, index(), d_.cls, id, p.x(), p.y())) {
        case system_effect::focus_command: f_.command_window()->edit()->setFocus(); return;
        case system_effect::font: {
            const cell_size c = system_font_cell(s_, id);
            const int normal_h = s_.settings.cell.height;
            if (editor_) {
                // Picks the font size by comparing the new cell height with the normal one: with a
                // normal height of 16, a cell of 12 gives small, 20 large and 16 normal.
                QFont font = qt_cell_font(fonts_, s_, 0, c.height < normal_h ? font_size::small : c.height > normal_h ? font_size::large : font_size::normal);
                editor_->setFont(font);
                // The tab stop is kept in pixels, so it must be computed again for the new font.
                // With 8 pixel characters and a tab size of 4 it becomes 32.
                editor_->setTabStopDistance(QFontMetricsF(font).horizontalAdvance(' ') * s_.model.tab_size);
            }
            font_changed(c);
            return;
        }
        case system_effect::editor_clipboard: {
            // The editor's text with CR LF line ends.
            QString text = editor_ ? editor_->toPlainText() : QString();
            // toPlainText() separates lines with a bare LF, so each one is replaced, and "a", LF,
            // "b" becomes four characters.
            text.replace("\n", "\r\n");
            qt_clipboard_set(text);
            return;
        }
        case system_effect::none: return;
    }
}

// The window takes the cells of another font: its size in cells stays,
// its pixels follow, and everything is drawn again.
void qt_child_window::font_changed(cell_size cell) {
    if (cell == d_.cell) return;
    d_.cell = cell;
    outer()->setSizeIncrement(cell.width, cell.height);
    const proto::model_window& w = s_.model.windows[index()];
    header_w_ = w.header_cols * cell.width;
    header_h_ = w.header_lines * cell.height;
    if (!editor_) {
        // Prefers the size in cells last reported, which follows the user's resizing; the model's
        // figures serve when there is none.
        const int columns = last_cells_.width > 0 ? last_cells_.width : w.columns;
        const int lines = last_cells_.height > 0 ? last_cells_.height : w.lines;
        const pixel_size c = show_size(columns, lines, cell, hbar_ != nullptr, vbar_ != nullptr, bars_above(), m_);
        const QSize client = QSize(c.width, c.height + (menu_button_ ? strip_height : 0)) + grid_pad();
        hint_ = client;
        QWidget* o = outer();
        // Only the change of the client is added to the outer size, so frame and title bar need
        // not be known: client 500 wide, wanted 600, outer 510 becomes 610.
        o->resize(o->size() + (client - size()));
    }
    relayout();
    outer()->update();
    if (data_) data_->update();
}

void qt_child_window::bar_action(bool horizontal, int action) {
    QScrollBar* sb = horizontal ? hbar_ : vbar_;
    ksx::bar_action a;
    switch (action) {
        case QAbstractSlider::SliderSingleStepAdd: a = ksx::bar_action::line_more; break;
        case QAbstractSlider::SliderSingleStepSub: a = ksx::bar_action::line_less; break;
        case QAbstractSlider::SliderPageStepAdd: a = ksx::bar_action::page_more; break;
        case QAbstractSlider::SliderPageStepSub: a = ksx::bar_action::page_less; break;
        case QAbstractSlider::SliderToMinimum: a = ksx::bar_action::to_min; break;
        case QAbstractSlider::SliderToMaximum: a = ksx::bar_action::to_max; break;
        case QAbstractSlider::SliderMove: a = ksx::bar_action::thumb_track; break;
        default: return;
    }
    // sliderPosition() is read and not value(), because Qt raises actionTriggered before it takes
    // the new position over as the value. The other actions carry no position and send 0.
    const uint16_t value = a == ksx::bar_action::thumb_track ? uint16_t(sb->sliderPosition()) : 0;
    event_scroll(s_, index(), bar_scroll_code(horizontal, a), value);
}

void qt_child_window::cells_changed(cell_rect cells) { data_->cells_changed(cells); }
void qt_child_window::invalidate_cells() { data_->invalidate_cells(); }

bool qt_child_window::eventFilter(QObject* o, QEvent* e) {
    if (o != editor_ || e->type() != QEvent::KeyPress) return QWidget::eventFilter(o, e);
    const auto* k = static_cast<QKeyEvent*>(e);
    if (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) {
        // Reported before the control inserts the line break, so the core receives the line on
        // which Return was pressed. The key then goes on to the editor.
        editor_report(editor_report_return);
    } else if (k->key() == Qt::Key_Pause) {
        f_.command_window()->edit()->setFocus();
        // Swallowed, so the control does not see the key that moved the focus to the command line.
        return true;
    }
    return QWidget::eventFilter(o, e);
}

// Sends the caret's line with its text, the caret's offset in it and its number from 1. A caret at
// position 15 in a block that starts at 12 has offset 3.
void qt_child_window::editor_report(uint16_t code) {
    if (!editor_) return;
    const QTextCursor c = editor_->textCursor();
    // After Return the stored position is set to -1, which no caret can have, so the caret report
    // that follows is not taken for a repeat.
    last_selection_ = code == editor_report_return ? -1 : c.position();
    const QTextBlock b = c.block();
    const std::string line = b.text().toLatin1().toStdString();
    editor_report_line(s_, index(), line, size_t(c.position() - b.position()), code, uint32_t(b.blockNumber() + 1));
}

// Shows the window's current softkeys. The line and its buttons are made once, at the first call,
// and later calls only change texts and visibility.
void qt_child_window::editor_softkeys() {
    if (!editor_) return;
    softkey_button buttons[softkey_buttons];
    const int n = softkeys_update(s_, s_.model.windows[index()].softkeys, buttons);
    if (softkeys_.empty()) {
        // A click on a button gives the focus to the first parent that
        // takes it by click: the strip, which hands it to the editor, so
        // the editor does not lose it.
        softkey_line_ = new QWidget(this);
        softkey_line_->setObjectName("editor_softkeys");
        softkey_line_->setFocusPolicy(Qt::ClickFocus);
        softkey_line_->setFocusProxy(editor_);
        for (int i = 0; i < softkey_buttons; ++i) {
            QPushButton* b = new QPushButton(softkey_line_);
            b->setObjectName(QString("editor_softkey_%1").arg(i));
            b->setFocusPolicy(Qt::NoFocus);
            b->hide();
            connect(b, &QPushButton::clicked, this, [this, i] { editor_softkey_pressed(i); });
            softkeys_.push_back(b);
        }
    }
    for (int i = 0; i < softkey_buttons; ++i) {
        QPushButton* b = softkeys_[size_t(i)];
        if (i >= n) {
            b->hide();
            continue;
        }
        // The shown text writes a plain '&' as "&&", as Qt's buttons take it.
        b->setText(QString::fromLatin1(buttons[i].shown.data(), int(buttons[i].shown.size())));
        b->setEnabled(!buttons[i].disabled);
        b->show();
    }
    // Must be set before relayout(), which reads it to decide whether the line takes room and how
    // wide each button is.
    softkeys_shown_ = n;
    softkey_line_->setVisible(n > 0);
    // The status text would lie in the same place. relayout() then gives the editor what remains.
    if (status_) status_->hide();
    relayout();
}

// Leaves the layout alone; the caller has to run relayout() so that the editor or the status text
// takes over the line.
void qt_child_window::editor_softkeys_hide() {
    for (QPushButton* b : softkeys_) b->hide();
    if (softkey_line_) softkey_line_->hide();
    softkeys_shown_ = 0;
}

void qt_child_window::editor_softkey_pressed(int n) {
    // A click is honoured only for a button that is part of the current set.
    if (!editor_ || n < 0 || n >= softkeys_shown_) return;
    if (s_.help_pick_mode)
        event_help_item(s_, index(), uint16_t(editor_report_softkey + n));
    else
        editor_report(uint16_t(editor_report_softkey + n));
    // The editor takes the focus back in both cases, so typing can go on after the click.
    editor_->setFocus();
}

void qt_child_window::editor_type_line(int line, const std::string& text) {
    if (!editor_) return;
    QTextDocument* d = editor_->document();
    QTextCursor c(d);
    // Enter at the end of the last line opens the lines up to it.
    c.movePosition(QTextCursor::End);
    for (int n = d->blockCount(); n < line; ++n) c.insertText("\n");
    c.setPosition(d->findBlockByNumber(line - 1).position());
    // Selecting to the end of the line makes insertText() replace its old text. filling_ stays off
    // here, so the change is reported as if the user had typed it.
    c.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    c.insertText(QString::fromLatin1(text.data(), int(text.size())));
    // c is only a copy of a cursor; this call is what moves the visible caret to the end of the
    // new text.
    editor_->setTextCursor(c);
}

// Copies text, caret and the modified mark from the control into the model, which does not follow
// single keystrokes. Windows without an editor are left alone.
void qt_child_window::editor_to_model() {
    if (!editor_) return;
    proto::model_window& w = s_.model.windows[index()];
    const QByteArray t = editor_->toPlainText().toLatin1();
    w.editor_text.assign(t.constData(), size_t(t.size()));
    const QTextCursor c = editor_->textCursor();
    w.editor_caret = size_t(c.position());
    w.editor_modified = editor_->document()->isModified();
}

// Carries out one editor message from the core. While it changes the control, filling_ keeps the
// signals quiet, and the text and caret messages then send a single report of their own.
void qt_child_window::editor_message(const proto::msg_editor& m) {
    if (!editor_) return;
    const proto::model_window& w = s_.model.windows[index()];
    if (m.kind < proto::editor_caret) {
        // The model joins the pieces; the last one sets the control's text.
        if (!(m.kind & proto::editor_last)) return;
        filling_ = true;
        editor_->setPlainText(QString::fromLatin1(w.editor_text.data(), int(w.editor_text.size())));
        // Text from the core counts as unmodified, so the mark tells whether the user has changed
        // it since.
        editor_->document()->setModified(false);
        filling_ = false;
        editor_report(editor_report_caret);
        return;
    }
    if (m.kind == proto::editor_caret || m.kind == proto::editor_caret_select) {
        filling_ = true;
        QTextCursor c = editor_->textCursor();
        // Lines count from 1, and 0 means the line the caret is in. A line past the end gives an
        // invalid block, and the caret stays where it is.
        const QTextBlock b = m.a > 0 ? editor_->document()->findBlockByNumber(m.a - 1) : c.block();
        if (b.isValid()) {
            const int column = m.b > 1 ? m.b - 1 : 0;
            // A block's length includes its line end, so length - 1 is just behind the last
            // character. In "abcd" the length is 5, and column 10 ends at offset 4.
            c.setPosition(b.position() + std::min(column, b.length() - 1));
            editor_->setTextCursor(c);
            editor_->ensureCursorVisible();
        }
        filling_ = false;
        // The new place is reported once, as after a text.
        editor_report(editor_report_caret);
        return;
    }
    if (m.kind == proto::editor_replace_line) {
        filling_ = true;
        QTextCursor c = editor_->textCursor();
        c.movePosition(QTextCursor::StartOfBlock);
        // Selects the caret's line without its line end, so the neighbouring lines stay apart when
        // the text is replaced. The caret ends behind the new text, and nothing is reported.
        c.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
        c.insertText(QString::fromLatin1(m.text.data(), int(m.text.size())));
        editor_->setTextCursor(c);
        filling_ = false;
        return;
    }
    if (m.kind >= proto::editor_input_text && m.kind <= proto::editor_input_text + 2) {
        if (!status_) {
            status_ = new QLabel(this);
            status_->setObjectName("editor_status");
            status_->setFrameShape(QFrame::Panel);
            status_->setFrameShadow(QFrame::Sunken);
            status_->show();
        }
        // The softkeys have to go first, since relayout() gives them the bottom line whenever some
        // are shown.
        editor_softkeys_hide();
        status_->show();
        status_->setText(QString::fromLatin1(m.text.data(), int(m.text.size())));
        // The first of the three kinds is shown on a plain ground; the other two get the highlight
        // colour.
        status_->setAutoFillBackground(m.kind != proto::editor_input_text);
        if (m.kind != proto::editor_input_text) status_->setBackgroundRole(QPalette::Highlight);
        relayout();
        return;
    }
    if (m.kind == proto::editor_close) {
        // The text goes back at once, as events 0x620D (one empty piece at
        // offset -1 when it is unchanged).
        const QByteArray t = editor_->toPlainText().toLatin1();
        editor_send_text(s_, index(), std::string(t.constData(), size_t(t.size())), editor_->document()->isModified());
        // Cleared after the mark was passed on, so a second close message reports the text as
        // unchanged unless it was edited in between.
        editor_->document()->setModified(false);
        // The text has just gone out, so no sending is left to be done for this window.
        s_.model.windows[index()].editor_send_pending = false;
    }
}

// Each part is read again from the model, so a notice carries no data and repeated notices do no
// harm. Parts without a handler of their own repaint all cells.
void qt_child_window::part_changed(window_part p) {
    switch (p) {
        case window_part::scroll:
            // The notice does not say which bar changed, so both are updated; a bar the window
            // lacks is skipped.
            scroll_changed(true);
            scroll_changed(false);
            return;
        case window_part::header: header_changed(); return;
        case window_part::buttons: buttons_changed(); return;
        case window_part::edit_field: edit_field_changed(); return;
        case window_part::caption: caption_changed(); return;
        case window_part::show: show_changed(); return;
        case window_part::tab_marks: tabs_changed(); return;
        case window_part::colour_table: data_->invalidate_cells(); return;
        case window_part::tip: tip_changed(); return;
        case window_part::panel_controls:
        case window_part::panel_states:
            // A text window without a sub-dialog has no panel, so its drop-down controls become
            // widgets placed over the cells.
            if (!sub_dialog_ && d_.cls != child_class::dialog) dropdowns_changed();
            strip_changed();
            data_->invalidate_cells();
            return;
        default: data_->invalidate_cells(); return;
    }
}

qt_dropdown_field* qt_child_window::dropdown(uint16_t element) const {
    // find() is used because operator[] would add an empty entry for every element asked about.
    const auto it = dropdowns_.find(element);
    return it == dropdowns_.end() ? nullptr : it->second.data();
}

// Makes the drop-down widgets match the model's controls: those that are listed are created or
// updated, and the rest are deleted at the end. The element number is the control's index in the
// model's list.
void qt_child_window::dropdowns_changed() {
    const proto::model_window& w = s_.model.windows[index()];
    const cell_size c = cell();
    std::vector<uint16_t> shown;
    for (size_t i = 0; i < w.controls.size(); ++i) {
        const proto::panel_control& pc = w.controls[i];
        if (!proto::panel_control_is_dropdown(pc.code)) continue;
        const auto element = uint16_t(i);
        shown.push_back(element);
        QPointer<qt_dropdown_field>& f = dropdowns_[element];
        if (!f) {
            // The callback keeps the side, the window's index and the element by value, and so
            // needs nothing of this widget when the text changes.
            gui_side* side = &s_;
            const int window = index();
            QWidget* parent = data_;
            f = new qt_dropdown_field(parent, [side, window, element](const std::string& text) {
                event_dialog_text(*side, window, 0, element, text);
            });
            f->setObjectName(QString("dropdown%1").arg(element));
        }
        // The control's cells (an open right or bottom edge: 20 columns, one line).
        const int right = pc.right != 255 && pc.right > pc.left ? pc.right : pc.left + 20;
        // 255 or an edge not beyond its start counts as open. Left 10 with right 255 gives columns
        // 10 to 30, 160 pixels at a cell width of 8, and an open bottom gives one line.
        const int lines = pc.bottom != 255 && pc.bottom > pc.top ? pc.bottom - pc.top : 1;
        f->setGeometry(pc.left * c.width, pc.top * c.height, (right - pc.left) * c.width, lines * c.height);
        const auto items = w.list_items.find(element);
        const auto st = w.states.find(element);
        const std::string text = st != w.states.end() ? std::string(st->second.text.c_str()) : std::string();
        f->set_state(items != w.list_items.end() ? proto::panel_list_entries(items->second)
                                                 : std::vector<std::string>(),
                     text);
        // State 2: the disabled look.
        f->setEnabled(st == w.states.end() || st->second.state != 2);
        f->show();
    }
    for (auto it = dropdowns_.begin(); it != dropdowns_.end();) {
        if (std::find(shown.begin(), shown.end(), it->first) != shown.end()) {
            ++it;
            continue;
        }
        delete it->second.data();
        // erase() returns the next entry, since the erased iterator may no longer be advanced. The
        // widget is deleted first, as the map holds only a guarded pointer.
        it = dropdowns_.erase(it);
    }
}

QWidget* qt_child_window::strip_control(uint16_t element) const {
    return panel_ ? panel_->control(element) : nullptr;
}

// Brings the panel of a dialog or sub-dialog strip up to date. It is made when the first controls
// arrive and kept afterwards, even if the list becomes empty again.
void qt_child_window::strip_changed() {
    const proto::model_window& w = s_.model.windows[index()];
    if (!sub_dialog_ && d_.cls != child_class::dialog) return;
    if (!panel_) {
        if (w.controls.empty()) return;
        // The panel host: the sub-dialog strip's whole area, or the dialog
        // area (scrolled when the window is smaller than the panel).
        const auto focus_frame = [this] { setFocus(); };
        const auto focus_command = [this] { f_.command_window()->edit()->setFocus(); };
        if (sub_dialog_) {
            panel_ = new qt_panel_host(sub_dialog_, s_, index(), cell(), focus_frame, focus_command);
        } else {
            panel_area_ = new QScrollArea(this);
            panel_area_->setObjectName("dialog_area");
            panel_area_->setFrameShape(QFrame::NoFrame);
            panel_area_->setFocusPolicy(Qt::NoFocus);
            panel_ = new qt_panel_host(nullptr, s_, index(), cell(), focus_frame, focus_command);
            panel_area_->setWidget(panel_);
            panel_area_->setBackgroundRole(QPalette::Button);
        }
        // The new panel gets its place before it is filled from the model.
        relayout();
    }
    panel_->update_from(w);
    if (panel_area_) {
        // The panel fills the area, or is scrolled in it when larger.
        const QSize area = panel_area_->size();
        panel_->resize(std::max(panel_->content_size().width(), area.width()),
                       std::max(panel_->content_size().height(), area.height()));
        // The panel and the plain data area take turns in the same space: without controls the
        // cells are visible, with controls the panel.
        panel_area_->setVisible(panel_->control_count() > 0);
        data_->setVisible(panel_->control_count() == 0);
        panel_->give_first_focus();
    } else {
        panel_->setGeometry(sub_dialog_->rect());
        panel_->show();
    }
}

void qt_child_window::scroll_changed(bool horizontal) {
    QScrollBar* sb = horizontal ? hbar_ : vbar_;
    if (!sb) return;
    const proto::model_window& w = s_.model.windows[index()];
    const bar_state st = scroll_bar_of_model(horizontal ? w.hscroll : w.vscroll);
    // Range 0 to total - 1 with a page: the thumb's positions end at
    // total - page.
    const QSignalBlocker block(sb);
    // The range is set before the value, because Qt cuts a value off at the current range. A total
    // of 100 with a page of 25 gives 0 to 75, and a total smaller than the page gives 0 to 0.
    sb->setRange(0, std::max(0, st.total - st.page));
    sb->setPageStep(std::max(1, st.page));
    sb->setValue(st.position);
    sb->setEnabled(st.enabled);
    // The drag handle between the page buttons is redrawn along with its bar.
    if (QWidget* a = control(horizontal ? ctl_hdrag : ctl_vdrag)) a->update();
}

void qt_child_window::header_changed() {
    const proto::model_window& w = s_.model.windows[index()];
    const int old_h = header_h_;
    header_w_ = w.header_cols * d_.cell.width;
    header_h_ = w.header_lines * d_.cell.height;
    // The bar's etched edge depends only on whether there is a header, so a change from 2 lines to
    // 3 does not repaint it.
    if ((old_h == 0) != (header_h_ == 0) && bar_) bar_->update();
    relayout();
}

void qt_child_window::buttons_changed() {
    const std::vector<proto::button_record>& records = s_.model.windows[index()].buttons;
    if (!bar_) {
        if (records.empty()) return;
        // A bar the creation did not announce: made with its first buttons.
        bar_ = new qt_button_bar(this, this);
        bar_->show();
        // The window grows by the bar's height so that the data area keeps its lines.
        const QSize grow(0, m_.button_bar_h);
        outer()->resize(outer()->size() + grow);
        relayout();
    }
    // Runs after the layout, as rebuild() sizes the buttons by the height of the bar.
    bar_->rebuild(records);
}

// Shows or hides the input line that lies over the cells. Return reports the text but leaves the
// field open; it closes when the model's show flag goes off.
void qt_child_window::edit_field_changed() {
    const proto::msg_edit_field& f = s_.model.windows[index()].edit_field;
    if (!f.show) {
        if (!edit_field_) return;
        // The focus is moved before hiding, since Qt would otherwise choose the next widget
        // itself, possibly in another window.
        if (edit_field_->hasFocus()) data_->setFocus();
        edit_field_->hide();
        edit_field_->clear();
        return;
    }
    if (!edit_field_) {
        // As a child of the data area it moves with the cells, and qt_data_area::keyPressEvent()
        // recognises its keys by that parent.
        edit_field_ = new QLineEdit(data_);
        edit_field_->setObjectName("edit_field");
        edit_field_->setFrame(false);
        QObject::connect(edit_field_, &QLineEdit::returnPressed, this, [this] {
            event_field_text(s_, index(), core_text_of(edit_field_->text().toStdU16String(), core_text_utf8(s_)));
        });
    }
    edit_field_->setGeometry(qrect(edit_field_rect(f.column, f.line, f.width, d_.cell, data_->width())));
    const int which = edit_field_font(d_.cell.height, s_.settings.cell.height);
    // Selects the font to fit the window's cells: 0 is small, 2 large, and anything else normal.
    edit_field_->setFont(qt_cell_font(fonts_, s_, 0, which == 0 ? font_size::small : which == 2 ? font_size::large : font_size::normal));
    edit_field_->setText(QString::fromStdU16String(host_text_of(f.text, core_text_utf8(s_))));
    edit_field_->show();
    edit_field_->setFocus();
}

void qt_child_window::caption_changed() {
    const proto::model_window& w = s_.model.windows[index()];
    const std::string current = (w.caption_flags & proto::caption_text_flag) ? w.caption_text : caption_.toStdString();
    caption_ = QString::fromLatin1(caption_shown(current, w.caption_flags).c_str());
    outer()->setWindowTitle(caption_);
    // Only the two hatch bits are kept; the lines are drawn at the next paint, which the update at
    // the end asks for.
    marks_ = w.caption_flags & (cap_hatch_diagonal | cap_hatch_vertical);
    const bool translucent = (w.caption_flags & cap_translucent) != 0;
    // The effect is touched only on a real change, so a new caption alone does not rebuild it.
    if (translucent != translucent_) {
        translucent_ = translucent;
        if (sub_) {
            // A child of the area: an opacity effect stands for the layered window.
            if (translucent) {
                auto* fx = new QGraphicsOpacityEffect(sub_);
                fx->setOpacity(translucent_opacity);
                sub_->setGraphicsEffect(fx);
            } else {
                // Setting no effect also deletes the old one, which belongs to the sub-window.
                sub_->setGraphicsEffect(nullptr);
            }
        } else {
            setWindowOpacity(translucent ? translucent_opacity : 1.0);
        }
    }
    outer()->update();
}

// Applies visibility, size and order in that sequence. A hidden window returns at once, so its
// size and raise requests wait until it is shown.
void qt_child_window::show_changed() {
    const proto::model_window& w = s_.model.windows[index()];
    QWidget* o = outer();
    // The core keeps the code of the last message in the model's state.
    if (w.hidden) {
        o->hide();
        return;
    }
    // Compared with the size the model last asked for, not the present one, so a window the user
    // has resized is left alone until the core sends a different size.
    if (w.columns != model_size_.width || w.lines != model_size_.height) {
        // 3: the contents sized to columns × lines.
        model_size_ = {w.columns, w.lines};
        const pixel_size c = show_size(w.columns, w.lines, d_.cell, hbar_ != nullptr, vbar_ != nullptr, bars_above(), m_);
        const QSize client = QSize(c.width, c.height + (menu_button_ ? strip_height : 0)) + grid_pad();
        hint_ = client;
        // Stored before the resize, so report_size() does not send the core its own figures back.
        last_cells_ = {w.columns, w.lines};
        o->resize(o->size() + (client - size()));
    }
    if (o->isHidden()) o->show();
    // Any change of the value is a new request. Keeping the value seen last prevents an old
    // request from raising the window again at every show notice.
    if (w.raised != raised_seen_) {
        raised_seen_ = w.raised;
        if (o->isMinimized()) o->showNormal();
        o->raise();
        // The sub-window is activated only when the focus is not inside it already, so the part
        // being used does not lose it.
        if (sub_ && !isAncestorOf(QApplication::focusWidget())) f_.area()->setActiveSubWindow(sub_);
    }
}

// Fits the number of mark widgets to the model's list and places them. Surplus ones are deleted
// from the end, so the numbers of the others, which their ids carry, stay the same.
void qt_child_window::tabs_changed() {
    const std::vector<uint8_t>& cols = s_.model.windows[index()].tab_marks;
    // Marks beyond tab_marks_max get no widget, which also bounds the ids given out below.
    const size_t n = std::min(cols.size(), size_t(tab_marks_max));
    while (tabs_.size() > n) {
        delete tabs_.back();
        tabs_.pop_back();
    }
    for (size_t k = 0; k < n; ++k) {
        if (k >= tabs_.size()) {
            auto* t = new qt_small_control(data_, this, qt_small_control::kind::tab, tab_id_first + int(k));
            t->setObjectName(QString("tab%1").arg(k));
            t->show();
            tabs_.push_back(t);
        }
        // Every mark is placed again, old ones too, because the header or the cell size may have
        // changed as well.
        tabs_[k]->setGeometry(qrect(tab_mark_rect(cols[k], header_w_, header_h_, d_.cell)));
    }
}

void qt_child_window::tip_changed() {
    const proto::msg_edit_state& t = s_.model.windows[index()].tip;
    data_->set_tip(qrect(tip_rect(t, d_.cell)), QString::fromStdU16String(host_text_of(t.text, core_text_utf8(s_))), t.kind);
}

void qt_child_window::dragEnterEvent(QDragEnterEvent* e) {
    // Text only: files dropped on windows are ignored.
    if (d_.drop_mode && e->mimeData()->hasText()) e->acceptProposedAction();
}
void qt_child_window::dragMoveEvent(QDragMoveEvent* e) {
    if (d_.drop_mode && e->mimeData()->hasText()) e->acceptProposedAction();
}
void qt_child_window::dropEvent(QDropEvent* e) {
    // The drop is passed on in global coordinates. The action is accepted only if the text was
    // delivered, so the source of a refused drop does not think it was taken.
    const QPoint g = mapToGlobal(e->position().toPoint());
    if (qt_drop_deliver(s_, drop_target::window, index(), g, e->mimeData())) e->acceptProposedAction();
}

// --- the frame's side ---------------------------------------------------------------------

QWidget* qt_child_open(qt_frame& f, gui_side& s, const qt_font_set& fonts, int index) {
    // Opens the window the model describes under this index and returns its outer widget, or null
    // for a bad index or description.
    if (index < 0 || index >= proto::model_window_slots) return nullptr;
    child_desc d;
    if (!child_desc_of(s.model.windows[index].desc, s.settings.mdi, d)) {
        gui_warning_box(s, text_window_create_error);
        return nullptr;
    }
    // An open window with the same index is replaced. This comes after the description was
    // checked, so a bad one leaves the old window in place.
    qt_child_close(f, index);
    auto* c = new qt_child_window(s, f, fonts, d);
    // Entered in the table before it is laid out and shown, because the events raised by that may
    // look the window up by its index.
    g_qt_child_window.windows[index] = c;
    if (!d.top_level) {
        auto* sub = new qt_mdi_child(c);
        sub->setObjectName(QString("sub%1").arg(index));
        c->attach(sub);
        f.area()->addSubWindow(sub);
    } else {
        // Owned by the frame but a window of its own; Qt deletes it with the frame.
        c->setParent(&f, Qt::Window);
    }
    c->relayout();
    c->place_and_show();
    return c->outer();
}

void qt_child_close(qt_frame& f, int index) {
    if (index < 0 || index >= proto::model_window_slots) return;
    qt_child_window* c = g_qt_child_window.windows[index];
    if (!c) return;
    // The slot is emptied first, so events raised while the window is taken down find nothing
    // under this index, and a new window can use it at once.
    g_qt_child_window.windows[index] = nullptr;
    if (g_qt_child_window.active == index) g_qt_child_window.active = -1;
    c->data()->remove_tip();
    QWidget* o = c->outer();
    // Takes the sub-window out of the area without deleting it; the deferred delete of the outer
    // widget frees it together with the child.
    if (c->sub()) f.area()->removeSubWindow(c->sub());
    o->hide();
    // Its own handler may be on the stack (35 inside the close box).
    o->deleteLater();
    f.layout_children(false);
}

// The one place where an index becomes a window. It gives null for an index out of range, a free
// slot and a window that was deleted, and callers have to test for it.
qt_child_window* qt_child(int index) {
    if (index < 0 || index >= proto::model_window_slots) return nullptr;
    return g_qt_child_window.windows[index];
}

void qt_child_part(int index, window_part p) {
    if (qt_child_window* c = qt_child(index)) c->part_changed(p);
}

void qt_child_cells(int index, cell_rect cells) {
    if (qt_child_window* c = qt_child(index)) c->cells_changed(cells);
}

// Marks every open window's image as stale, so each is painted whole at its next paint event.
void qt_children_invalidate() {
    for (const QPointer<qt_child_window>& c : g_qt_child_window.windows)
        if (c) c->invalidate_cells();
}

void qt_children_follow_frame(bool minimised) {
    for (const QPointer<qt_child_window>& c : g_qt_child_window.windows)
        if (c) c->follow_frame(minimised);
}

int qt_active_child() {
    // In the multiple-document layout the area's active child; a
    // top-level window counts while it is the one last activated.
    const int a = g_qt_child_window.active;
    // The stored index may belong to an MDI child, which has a sub-window; in that case the area
    // is asked below.
    if (qt_child_window* c = qt_child(a); c && !c->sub()) return a;
    qt_side_state& q = qt_side();
    if (!q.frame || !q.frame->area()) return -1;
    // A null or foreign sub-window fails the cast, and the result is then -1.
    if (auto* sub = dynamic_cast<qt_mdi_child*>(q.frame->area()->activeSubWindow()))
        if (auto* c = dynamic_cast<qt_child_window*>(sub->widget())) return c->index();
    return -1;
}

void qt_children_reset() {
    // Only forgets the windows, whose deletion is left to their owners; the help tip is deleted
    // here.
    for (QPointer<qt_child_window>& c : g_qt_child_window.windows) c = nullptr;
    g_qt_child_window.active = -1;
    g_qt_child_window.help_pick_at = QPoint();
    if (g_qt_child_window.help_tip) delete g_qt_child_window.help_tip;
    g_qt_child_window.help_tip = nullptr;
}

// Runs one test command: the window's number is read first, then the rest according to the name.
// On failure it returns false with a message in *error, which must not be null.
bool qt_child_harness(const std::string& name, const std::string& args, std::string* error, std::string* shown) {
    std::istringstream in(args);
    int window = -1;
    in >> window;
    qt_child_window* c = in ? qt_child(window) : nullptr;
    if (!c) {
        *error = "no open window " + args.substr(0, args.find(' '));
        return false;
    }
    if (name == "@control") {
        // A panel control worked as the user would: its own widget's
        // signals and keys carry the change to the core.
        int element = -1;
        in >> element;
        std::string action;
        // Taken before getline(), which changes the stream's state when nothing follows the
        // element.
        const bool numbered = bool(in);
        std::getline(in >> std::ws, action);
        // Nothing after the element presses it (as in kestrel-headless).
        if (action.empty()) action = "press";
        if (!numbered || element < 0 || element > 0xFFF) {
            *error = "the control is N ELEMENT [ACTION]";
            return false;
        }
        if (!c->panel()) {
            *error = "window " + std::to_string(window) + " shows no panel controls";
            return false;
        }
        return c->panel()->harness(uint16_t(element), action, error, shown);
    }
    if (name == "@rclick" || name == "@dclick") {
        // At the middle of the cell, what the window system delivers: for
        // @rclick the right button pressed and released (the window's local
        // menu follows the release), for @dclick a press and a release, then
        // the double click and its release.
        int column = -1, line = -1;
        in >> column >> line;
        if (!in || column < 0 || line < 0 || column > 255 || line > 255) {
            *error = "the cell is COLUMN LINE (0-255)";
            return false;
        }
        QWidget* area = c->data();
        const cell_size cell = c->cell();
        const QPointF p(column * cell.width + cell.width / 2, line * cell.height + cell.height / 2);
        struct step {
            QEvent::Type type;
            Qt::MouseButton button;
            Qt::MouseButtons held;
        };
        static constexpr step right_click[] = {{QEvent::MouseButtonPress, Qt::RightButton, Qt::RightButton},
                                               {QEvent::MouseButtonRelease, Qt::RightButton, Qt::NoButton}};
        static constexpr step double_click[] = {{QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton},
                                                {QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton},
                                                {QEvent::MouseButtonDblClick, Qt::LeftButton, Qt::LeftButton},
                                                {QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton}};
        const bool right = name == "@rclick";
        const step* first = right ? std::begin(right_click) : std::begin(double_click);
        const step* last = right ? std::end(right_click) : std::end(double_click);
        for (const step* st = first; st != last; ++st) {
            // sendEvent() calls the handlers directly, so the steps are done in order when the
            // loop ends. The held buttons are those after the step, as in Qt's own events: a
            // release no longer counts its button.
            QMouseEvent e(st->type, p, area->mapToGlobal(p), st->button, st->held, Qt::NoModifier);
            QCoreApplication::sendEvent(area, &e);
        }
        return true;
    }
    if (name == "@drag" || name == "@click") {
        int column = -1, line = -1, to_column = -1, to_line = -1;
        in >> column >> line;
        if (name == "@drag") {
            in >> to_column >> to_line;
        } else {
            to_column = column;
            to_line = line;
        }
        // A missing number puts the stream in a failed state, so one test covers both short input
        // and cells out of range.
        if (!in || std::min({column, line, to_column, to_line}) < 0 ||
            std::max({column, line, to_column, to_line}) > 255) {
            *error = "the cells are COLUMN LINE COLUMN2 LINE2 (0-255)";
            return false;
        }
        // The left button pressed at the middle of one cell, the mouse
        // moved a cell at a time with it held, released at the other (a
        // click: released where it was pressed).
        QWidget* area = c->data();
        const cell_size cell = c->cell();
        auto at = [&](int col, int ln) {
            return QPointF(col * cell.width + cell.width / 2, ln * cell.height + cell.height / 2);
        };
        auto send = [&](QEvent::Type type, QPointF p, Qt::MouseButton button, Qt::MouseButtons held) {
            QMouseEvent e(type, p, area->mapToGlobal(p), button, held, Qt::NoModifier);
            QCoreApplication::sendEvent(area, &e);
        };
        QPointF p = at(column, line);
        send(QEvent::MouseButtonPress, p, Qt::LeftButton, Qt::LeftButton);
        // The longer of the two distances, so neither coordinate jumps by more than one cell per
        // move. For a click it is 0: the loop does not run, and its division never sees a zero.
        const int steps = std::max(std::abs(to_column - column), std::abs(to_line - line));
        for (int i = 1; i <= steps; ++i) {
            // From 2, 3 to 6, 5 there are 4 steps: column and line pass through 3, 3 and 4, 4 and
            // 5, 4 and end at 6, 5. The last step always lands exactly on the target.
            p = at(column + (to_column - column) * i / steps, line + (to_line - line) * i / steps);
            send(QEvent::MouseMove, p, Qt::NoButton, Qt::LeftButton);
        }
        send(QEvent::MouseButtonRelease, p, Qt::LeftButton, Qt::NoButton);
        return true;
    }
    if (name == "@wsize") {
        int columns = -1, lines = -1;
        in >> columns >> lines;
        if (!in || columns < 1 || lines < 1 || columns > 255 || lines > 255) {
            *error = "the size is COLUMNS LINES (1-255)";
            return false;
        }
        QWidget* area = c->editor() ? static_cast<QWidget*>(c->editor()) : c->data();
        // The extra 3 and 5 pixels put the size between cells on purpose, so that the snapping in
        // report_size() is exercised too. 80 by 25 cells of 8 by 16 ask for 643 by 405.
        const QSize want(columns * c->cell().width + 3, lines * c->cell().height + 5);
        QWidget* o = c->outer();
        o->resize(o->size() + (want - area->size()));
        // Lets pending resize events run, so their effects are there when the command returns.
        QCoreApplication::processEvents();
        return true;
    }
    std::string key;
    in >> key;
    child_key k;
    bool ctrl = false;
    uint16_t ch = 0;
    if (!child_key_named(key, k, ctrl, ch)) {
        *error = "unknown key " + key;
        return false;
    }
    // The reverse of key_of() for the named keys; Enter is sent as the Return key.
    static constexpr struct {
        child_key k;
        Qt::Key q;
    } keys[] = {
        {child_key::home, Qt::Key_Home},      {child_key::end, Qt::Key_End},   {child_key::page_up, Qt::Key_PageUp},
        {child_key::page_down, Qt::Key_PageDown}, {child_key::left, Qt::Key_Left}, {child_key::right, Qt::Key_Right},
        {child_key::up, Qt::Key_Up},          {child_key::down, Qt::Key_Down}, {child_key::escape, Qt::Key_Escape},
        {child_key::del, Qt::Key_Delete},     {child_key::enter, Qt::Key_Return}, {child_key::pause, Qt::Key_Pause},
    };
    int qk = 0;
    for (const auto& m : keys)
        if (m.k == k) qk = m.q;
    QString text;
    if (k == child_key::other) {
        // Control characters lie 0x40 below their letters, so code 3 becomes 0x43, the letter C.
        // Qt's key codes for letters are the capitals, hence the toupper(), while the text keeps
        // the character as given.
        const char base = ctrl ? char(ch | 0x40) : char(ch);
        qk = std::toupper(uint8_t(base));
        text = QString(QChar(ch));
    } else if (ch) {
        text = QString(QChar(ch));
    }
    QWidget* target = c->editor() ? static_cast<QWidget*>(c->editor()) : c->data();
    // The focus is set first, since handlers look at the focused widget when a key arrives.
    target->setFocus();
    QKeyEvent press(QEvent::KeyPress, qk, ctrl ? Qt::ControlModifier : Qt::NoModifier, text);
    QCoreApplication::sendEvent(target, &press);
    return true;
}

// Replaces one line of the top editor window, given as the number, one space and the text. The
// upper limit bounds the lines that editor_type_line() may have to open.
bool qt_editor_harness(const std::string& args, std::string* error) {
    std::istringstream in(args);
    int line = 0;
    in >> line;
    if (!in || line < 1 || line > 1000000) {
        *error = "the line is a number from 1";
        return false;
    }
    qt_child_window* c = qt_child(editor_top_window(qt_side().side));
    if (!c || !c->editor()) {
        *error = "no editor window is open";
        return false;
    }
    std::string text;
    // Drops just the one separating space, so further leading spaces belong to the text. A number
    // alone gives an empty text, which empties the line.
    if (in.peek() == ' ') in.get();
    std::getline(in, text);
    c->editor()->setFocus();
    c->editor_type_line(line, text);
    return true;
}

// Brings the model up to date with what stands in the open editors; slots without a window or
// without an editor are passed over.
void qt_editors_to_model() {
    for (int i = 0; i < proto::model_window_slots; ++i)
        if (qt_child_window* c = qt_child(i)) c->editor_to_model();
}

void qt_help_pick_at(const QPoint& global) { g_qt_child_window.help_pick_at = global; }

// --- the help tip ---------------------------------------------------------------------------

namespace {

class help_tip_popup : public QWidget {
public:
    help_tip_popup(gui_side& s, QWidget* parent, const QString& title, const QString& text)
        : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint), s_(s), title_(title), text_(text) {
        setObjectName("help_tip");
        // Closing also deletes the popup, and the guarded pointer in g_qt_child_window then turns
        // null by itself.
        setAttribute(Qt::WA_DeleteOnClose);
        const QFontMetrics m(font());
        const int w = std::max(m.horizontalAdvance(title), m.horizontalAdvance(text)) + 6;
        // Room for two lines of text, split at half the height: a font 16 high gives 42 pixels,
        // and the second line starts at 21.
        resize(w, 2 * m.height() + 10);
    }
protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), palette().color(QPalette::ToolTipBase));
        p.setPen(palette().color(QPalette::Dark));
        p.drawRect(rect().adjusted(0, 0, -1, -1));
        const int h = height() / 2;
        p.setPen(palette().color(QPalette::ToolTipText));
        p.drawText(QRect(2, 2, width() - 4, h - 2), Qt::AlignLeft | Qt::AlignVCenter, title_);
        p.setPen(palette().color(QPalette::Link));
        p.drawText(QRect(2, h, width() - 4, h - 2), Qt::AlignLeft | Qt::AlignVCenter, text_);
    }
    void mousePressEvent(QMouseEvent* e) override {
        // Any click closes it (a popup's click outside arrives here too); a
        // left click in the lower half reports.
        const bool lower = rect().contains(e->position().toPoint()) && e->position().y() >= height() / 2;
        const bool left = e->button() == Qt::LeftButton;
        // Closed before the event goes out, so a new tip shown in answer does not meet the old
        // one.
        close();
        if (left && lower) event_tip_clicked(s_);
    }
private:
    gui_side& s_;
    QString title_, text_;
};

}  // namespace

void qt_help_tip_show(gui_side& s, QWidget* parent) {
    // At most one tip is open: the old one is closed before the new one takes its place in the
    // pointer.
    if (g_qt_child_window.help_tip) g_qt_child_window.help_tip->close();
    auto* tip = new help_tip_popup(s, parent, QString::fromLatin1(s.help_tip_title.c_str()),
                                   QString::fromLatin1(s.help_tip_text.c_str()));
    // Shifted 10 pixels each way, so the tip does not cover the spot that was picked.
    tip->move(g_qt_child_window.help_pick_at + QPoint(10, 10));
    tip->show();
    g_qt_child_window.help_tip = tip;
}

// Null when no tip was shown or the last one has been closed and deleted.
QWidget* qt_help_tip() { return g_qt_child_window.help_tip; }

}  // namespace ksx
