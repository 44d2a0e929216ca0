/*
 * Turns what the user does on the main window into input events for the core, and shows the core's
 * windows and root screen in it. Menu and tool bar ids run through command(), where a pending help
 * pick is served first; clicks and keys on the bare area come in through the event filter and end
 * at the command line. A resize of the client leads to layout_children, which stacks the bars from
 * the bottom and reports the size once started is set. The windows_ slots tie the core's window
 * numbers to widgets, and root_ holds the image drawn behind them.
 */
#include "ui/qt/qt_frame.h"

#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QShortcut>

#include "core/input_queue.h"
#include "ui/common/input_events.h"
#include "ui/common/ui_menus.h"
#include "ui/common/window_paint.h"
#include "ui/qt/qt_child_window.h"
#include "ui/qt/qt_clip_drop.h"
#include "ui/qt/qt_edit_find.h"
#include "ui/qt/qt_menus.h"
#include "ui/qt/qt_paint.h"

namespace ksx {
namespace {

// The frame's client: lays out the frame's children on every resize.
class frame_client : public QWidget {
public:
    // The resize handler reaches the area, the command window and the status bar through this
    // pointer, so they must exist before the first resize event. Qt holds that event back while
    // the widget is hidden, which covers the frame's constructor.
    frame_client(qt_frame* f) : QWidget(f), frame_(f) {}
protected:
    void resizeEvent(QResizeEvent*) override { frame_->layout_children(frame_->started); }
private:
    qt_frame* frame_;
};

// Both ends belong to the range, so a single id is written with first equal to last, as 97 is.
struct help_range {
    int first, last, code;
};
constexpr help_range help_codes[] = {
    {83, 86, 113}, {87, 91, 110}, {92, 93, 112}, {94, 95, 111}, {97, 97, 101}, {98, 99, 102}, {100, 100, 103},
};

}  // namespace

// Takes the first range that holds the id: 98 and 99 both give 102, while 96 falls between two
// ranges and gives 0, which command() reads as "run it normally".
int frame_help_code(int id) {
    for (const help_range& h : help_codes)
        if (id >= h.first && id <= h.last) return h.code;
    return 0;
}

// --- the frame ------------------------------------------------------------------

qt_frame::qt_frame(gui_side& s, const qt_font_set& fonts) : s_(s), fonts_(fonts), root_(fonts) {
    setWindowTitle(QString::fromLatin1(s.settings.header.c_str()));
    toolbar_ = addToolBar("Tools");
    toolbar_->setObjectName("toolbar");
    toolbar_->setMovable(false);
    toolbar_->hide();  // no buttons until the core sends a tool bar
    // Without a policy of its own the tool bar would get QMainWindow's built-in popup for hiding
    // bars.
    toolbar_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(toolbar_, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { page_menu_popup(toolbar_->mapToGlobal(at)); });
    // A first Window popup; qt_menu_bar_build later replaces the whole menu bar, this popup
    // included.
    QMenu* window_menu = menuBar()->addMenu("&Window");
    window_menu->addAction("&Cascade", this, [this] { command(cmd_cascade); });
    window_menu->addAction("Tile &Horizontally", this, [this] { command(cmd_tile_horizontal); });
    window_menu->addAction("Tile &Vertically", this, [this] { command(cmd_tile_vertical); });
    window_menu->addAction("Arrange &Icons", this, [this] { command(cmd_arrange_icons); });
    client_ = new frame_client(this);
    setCentralWidget(client_);
    area_ = new QMdiArea(client_);
    area_->setObjectName("area");
    // Both the area and its viewport are watched: resizes and clicks on the background reach the
    // viewport, key presses whichever of the two has the focus.
    area_->viewport()->installEventFilter(this);
    area_->installEventFilter(this);
    area_->setVisible(s.settings.mdi);
    command_ = new qt_command_window(client_, s, fonts);
    status_ = new qt_status_bar(client_, s);
    qt_drop_install_command_line(s, command_->edit());
    // Ctrl+Break: the user break.
    auto* brk = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Pause), this);
    // Application-wide, so the break also works while a top-level window of the core is active.
    brk->setContext(Qt::ApplicationShortcut);
    connect(brk, &QShortcut::activated, this, [this] { input_post_item(s_, item_user_break); });
    setMinimumWidth(frame_min_width);
    // Without VLINES the independent-windows frame is as low as its bars.
    const bool bars_only = !s.settings.mdi && s.settings.visible_lines == 0;
    // The headless program's screen (960 × 800) unless VCOLUMNS/VLINES say
    // otherwise; the desktop shrinks a frame larger than the screen.
    const int w = s.settings.visible_columns ? s.settings.visible_columns * s.settings.cell.width : 960;
    // VLINES counts text lines only, so the bars are added: 25 lines of 16 pixels give 400 plus
    // min_height(). The 800 of the default already includes them.
    int h = s.settings.visible_lines ? s.settings.visible_lines * s.settings.cell.height + min_height() : 800;
    if (bars_only) h = min_height();
    resize(w, h);
    setMinimumHeight(min_height());
}

// Adds up the bars as they would show. isHidden() is true just for a bar that was switched off,
// whereas isVisible() is also false for all children of a frame not yet shown; hence the extra
// test of the frame for the menu bar. Callers must set a bar's visibility before asking.
int qt_frame::min_height() const {
    const bar_metrics b = qt_bar_metrics(s_);
    // The bars count while they are not switched off (also before the
    // frame is first shown).
    int h = command_->area_height();
    if (!status_->isHidden()) h += b.status_height;
    if (menuBar()->isVisible() || !isVisible()) h += menuBar()->sizeHint().height();
    if (!toolbar_->isHidden()) h += toolbar_->sizeHint().height();
    return h;
}

// Works upwards from the bottom edge: status bar, command window, then the area with what is left,
// at least 0. QRect::bottom() is the last row inside, hence the + 1. With 600 rows, a status bar
// of 20 and a command window of 40, they start at 580 and 540 and the area is 540 high. A hidden
// status bar is still placed but takes no room.
void qt_frame::layout_children(bool notify) {
    const QRect r = client_->rect();
    const bar_metrics b = qt_bar_metrics(s_);
    const int status_h = status_->isHidden() ? 0 : b.status_height;
    status_->setGeometry(r.left(), r.bottom() + 1 - b.status_height, r.width(), b.status_height);
    const int usable_bottom = r.bottom() + 1 - status_h;
    const int cmd_h = command_->area_height();
    command_->setGeometry(r.left(), usable_bottom - cmd_h, r.width(), cmd_h);
    area_->setGeometry(r.left(), r.top(), r.width(), std::max(0, usable_bottom - cmd_h - r.top()));
    if (notify) report_size();
}

void qt_frame::report_size() {
    int w = area_->viewport()->width(), h = area_->viewport()->height();
    if (!s_.settings.mdi) {
        const pixel_size full = s_.host.full_screen(s_);
        w = full.width;
        h = full.height;
    }
    event_screen_size(s_, w, h, command_->softkey_visible_count());
}

// A true result means the click or command was used up as a help request, and the caller must not
// carry it out as well.
bool qt_frame::check_help_pick(int code) {
    if (!s_.help_pick_mode) return false;
    event_help_command(s_, uint16_t(code));
    return true;
}

void qt_frame::command(int id) {
    // Help comes before the action: in help-pick mode id 98 sends help code 102 and tiles nothing.
    // Ids without a code run as usual even in that mode.
    if (const int help = frame_help_code(id); help && check_help_pick(help)) return;
    switch (id) {
        case cmd_cascade: area_->cascadeSubWindows(); return;
        case cmd_tile_horizontal: tile(true); return;
        case cmd_tile_vertical: tile(false); return;
        case cmd_arrange_icons: arrange_icons(); return;
        case cmd_stop: input_post_item(s_, item_user_break); return;
        default: break;
    }
    if (id >= cmd_goto_selection && id <= cmd_replace) {
        // The Edit commands (a menu file's Edit popup, the tool bar).
        qt_edit_command(s_, *this, id, false);
        return;
    }
    if (id >= cmd_focus_items_first && id <= cmd_focus_items_last) {
        command_->edit()->setFocus();
        // The sum moves ids 240 to 255 to the items 0x4100 to 0x410F. The menu items further down
        // are moved by 0x4000 instead, so 384 becomes 0x4180.
        input_post_item(s_, uint16_t(id + 0x4010));
    } else if (id >= cmd_window_list_first && id <= cmd_window_list_last) {
        // The slot is the distance from the first list id: 256 is window 0, 260 window 4. An empty
        // slot is passed over.
        QWidget* w = windows_[id - cmd_window_list_first];
        if (w) {
            w->showNormal();
            w->raise();
            if (auto* sub = qobject_cast<QMdiSubWindow*>(w)) area_->setActiveSubWindow(sub);
            else w->activateWindow();
        }
    } else if (id >= cmd_menu_items_first && id <= cmd_menu_items_last) {
        input_post_item(s_, uint16_t(id + 0x4000));
    }
}

void qt_frame::tile(bool horizontal) {
    // Horizontally: windows stacked one above the other, full width;
    // vertically: side by side, full height.
    QList<QMdiSubWindow*> list;
    for (QMdiSubWindow* w : area_->subWindowList())
        if (!w->isMinimized() && w->isVisible()) list.push_back(w);
    if (list.isEmpty()) return;
    const QRect r = area_->viewport()->rect();
    const int n = int(list.size());
    for (int i = 0; i < n; ++i) {
        // Each edge is computed from the full size rather than by adding up a rounded height, so
        // no gap is left at the end: 100 rows for three windows give edges 0, 33, 66 and 100, thus
        // heights 33, 33 and 34.
        if (horizontal)
            list[i]->setGeometry(0, r.height() * i / n, r.width(), r.height() * (i + 1) / n - r.height() * i / n);
        else
            list[i]->setGeometry(r.width() * i / n, 0, r.width() * (i + 1) / n - r.width() * i / n, r.height());
    }
}

void qt_frame::arrange_icons() {
    // Minimised windows in a row along the bottom of the area.
    int x = 0;
    const QRect r = area_->viewport()->rect();
    for (QMdiSubWindow* w : area_->subWindowList()) {
        if (!w->isMinimized()) continue;
        w->move(x, r.height() - w->height());
        x += w->width();
    }
}

int qt_frame::ask(const std::string& text) { return s_.host.box(s_, gui_box{box_kind::confirm, text, ""}); }

// The question appears just while the link is waited for. Yes ends the program through the message
// pump without asking the core; any other answer goes on to the normal quit request.
void qt_frame::close_requested() {
    if (s_.link_wait_service && ask(link_abort_question) == box_yes) {
        // Abandoned: the quit message closes the drivers and ends with 0.
        s_.pump.post_quit(s_, 0);
        return;
    }
    event_quit_request(s_);
}

// Unless closing is set, the close event is refused and becomes a request, so the window stays
// until the core has decided.
void qt_frame::closeEvent(QCloseEvent* e) {
    if (closing) {
        e->accept();
        return;
    }
    e->ignore();
    close_requested();
}

// Activation puts the focus back on the command line, so typing lands there after a switch from
// another program. The base class gets the event in every case.
void qt_frame::changeEvent(QEvent* e) {
    if (e->type() == QEvent::ActivationChange && isActiveWindow()) {
        s_.frame_flashing = false;
        command_->edit()->setFocus();
    } else if (e->type() == QEvent::PaletteChange) {
        gui_palette_refresh(s_);
    } else if (e->type() == QEvent::WindowStateChange) {
        // Top-level windows of the core follow the frame.
        qt_children_follow_frame(isMinimized());
    }
    QMainWindow::changeEvent(e);
}

void qt_frame::page_menu_popup(const QPoint& global) {
    // The menu may live on the stack because exec() returns after it has closed. The focus moves
    // before the page event is posted.
    QMenu menu(this);
    qt_page_menu_fill(&menu, s_, [this](int id) {
        command_->edit()->setFocus();
        input_post_item(s_, ui_page_menu_event(uint16_t(id)));
    });
    menu.exec(global);
}

// Returning true ends an event here; a resize is passed on after the root image is renewed, since
// the area needs it for its own layout.
bool qt_frame::eventFilter(QObject* o, QEvent* e) {
    // A new size of the root screen: its cells again (the logo is gone, as
    // on any repaint of the root).
    if (o == area_->viewport() && e->type() == QEvent::Resize && (!root_.image().isNull() || logo_pending_))
        root_changed(false);
    if (o == area_->viewport() || o == area_) {
        if (e->type() == QEvent::ContextMenu) {
            page_menu_popup(static_cast<QContextMenuEvent*>(e)->globalPos());
            return true;
        }
        if (e->type() == QEvent::MouseButtonPress) {
            if (!check_help_pick(1)) command_->edit()->setFocus();
            return true;
        }
        if (e->type() == QEvent::KeyPress) {
            auto* k = static_cast<QKeyEvent*>(e);
            // Keys without text, such as Shift alone, do not satisfy a capture and leave it
            // waiting. The marks are cleared before the event is sent, so a capture begun while it
            // is handled stays in force.
            if (s_.model.key_capture && !k->text().isEmpty()) {
                s_.model.key_capture = false;
                command_->forward_next_char = false;
                event_key_capture(s_, uint16_t(k->text()[0].unicode() & 0xFF));
                return true;
            }
            command_->edit()->setFocus();
            // The key that moved the focus must not be lost, so a copy goes to the command line
            // and the original stops here.
            QKeyEvent copy(k->type(), k->key(), k->modifiers(), k->text());
            QCoreApplication::sendEvent(command_->edit(), &copy);
            return true;
        }
    }
    return QMainWindow::eventFilter(o, e);
}

void qt_frame::place(const frame_placement& p) {
    if (p.show == 1) {
        showMinimized();
        return;
    }
    if (p.show == 2) {
        showMaximized();
        return;
    }
    // A saved size may be smaller than the bars now need, so both measures are raised to the
    // frame's minimum.
    setGeometry(p.x, p.y, std::max(p.width, frame_min_width), std::max(p.height, min_height()));
}

void qt_frame::set_translucent(QWidget* w, bool on) {
    w->setWindowOpacity(on ? translucent_opacity : 1.0);
    w->update();
}

void qt_frame::busy_changed() {
    const Qt::CursorShape c = s_.cursor == gui_cursor::wait   ? Qt::WaitCursor
                              : s_.cursor == gui_cursor::help ? Qt::WhatsThisCursor
                                                              : Qt::ArrowCursor;
    setCursor(c);
    // The edit field has its own cursor, which hides the frame's, so it is set separately and
    // returns to the I-beam when the arrow is due.
    command_->edit()->viewport()->setCursor(c == Qt::ArrowCursor ? Qt::IBeamCursor : c);
}

void qt_frame::window_created(int n) {
    if (n < 0 || n >= proto::model_window_slots) return;
    // The slot reads as empty while the new window is being opened.
    windows_[n] = nullptr;
    windows_[n] = qt_child_open(*this, s_, fonts_, n);
}

// A logo request is remembered until the area has a size; the resize seen by eventFilter then
// calls this again with logo false and the pending mark draws it.
void qt_frame::root_changed(bool logo) {
    // Before the area has a size the logo waits for it.
    logo_pending_ = logo_pending_ || logo;
    const QSize size = area_->viewport()->size();
    if (size.isEmpty()) return;
    // Compared before the resize below, which would make the two sizes equal. A new image has no
    // old cells to keep, so all are painted instead of the dirty ones.
    const bool resized = root_.image().size() != size;
    root_.resize(size, area_->background().color());
    const proto::model_window& r = s_.model.root;
    const cell_rect all{0, 0, r.grid_w, r.grid_h};
    if (logo_pending_) {
        paint_list l;
        logo_draw(s_, l, {0, 0, size.width(), size.height()});
        root_.run(s_, l);
        logo_pending_ = false;
        // The cells of this message 5 follow at once; a late logo takes the
        // cells written meanwhile.
        if (!logo) root_.paint_cells(s_, -1, all);
    } else {
        // The cells message 5 wrote; all of them on a new image.
        root_.paint_cells(s_, -1, resized ? all : s_.root_dirty);
    }
    area_->setBackground(QBrush(root_.image()));
}

void qt_frame::window_changed(int n, cell_rect cells) { qt_child_cells(n, cells); }

void qt_frame::window_part(int n, ksx::window_part part) { qt_child_part(n, part); }

void qt_frame::window_destroyed(int n) {
    if (n < 0 || n >= proto::model_window_slots) return;
    // Emptied first, so nothing that runs during the close finds the window in its slot.
    windows_[n] = nullptr;
    qt_child_close(*this, n);
}

// Qt lists the stacking order from the bottom, hence the reverse walk. A sub-window without a slot
// gets -1. Top-level windows follow in slot order, not in their order on the screen.
std::vector<std::pair<QWidget*, int>> qt_frame::windows_in_z_order() const {
    std::vector<std::pair<QWidget*, int>> out;
    auto number_of = [this](QWidget* w) {
        for (int i = 0; i < proto::model_window_slots; ++i)
            if (windows_[i] == w) return i;
        return -1;
    };
    // The area's children from the top, then the top-level windows.
    const QList<QMdiSubWindow*> list = area_->subWindowList(QMdiArea::StackingOrder);
    for (auto it = list.rbegin(); it != list.rend(); ++it) out.push_back({*it, number_of(*it)});
    for (int i = 0; i < proto::model_window_slots; ++i)
        if (windows_[i] && !qobject_cast<QMdiSubWindow*>(windows_[i])) out.push_back({windows_[i], i});
    return out;
}

}  // namespace ksx
