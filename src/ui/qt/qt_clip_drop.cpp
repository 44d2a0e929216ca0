/*
 * Carries text and files between the core and the desktop through Qt's clipboard and
 * drag-and-drop. Outgoing text is converted to a host string first; incoming mime data is reduced
 * to a drop_data holding one file path or one text, then handed to the shared drop code. A drag
 * started by the core is only queued, and runs later through the replaceable qt_drag_run pointer.
 */
#include "ui/qt/qt_clip_drop.h"

#include <QApplication>
#include <QClipboard>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QPlainTextEdit>
#include <QTimer>
#include <QToolTip>
#include <QUrl>

#include "ui/common/input_events.h"
#include "ui/qt/qt_frame.h"
#include "ui/qt/qt_side.h"

namespace ksx {

// A replacement must return only when the drag is over, because qt_host_drag calls drag_end right
// after it.
qt_drag_runner qt_drag_run = qt_drag_run_desktop;

namespace {

QString host_string(const gui_side& s, const std::string& core) {
    return QString::fromStdU16String(host_text_of(core, core_text_utf8(s)));
}
std::string core_string(const gui_side& s, const QString& host) {
    return core_text_of(host.toStdU16String(), core_text_utf8(s));
}

// Having URLs is not enough: a dragged web link has them too, and must still be able to count as
// text.
bool has_local_file(const QMimeData* m) {
    if (!m->hasUrls()) return false;
    for (const QUrl& u : m->urls())
        if (u.isLocalFile()) return true;
    return false;
}

// Takes the drops of the command line's viewport.
class cmdline_drop_filter : public QObject {
public:
    cmdline_drop_filter(QObject* parent, gui_side& s) : QObject(parent), s_(s) {}
protected:
    bool eventFilter(QObject* o, QEvent* e) override {
        switch (e->type()) {
            case QEvent::DragEnter:
            case QEvent::DragMove: {
                auto* d = static_cast<QDragMoveEvent*>(e);
                if (d->mimeData()->hasText() || has_local_file(d->mimeData())) d->acceptProposedAction();
                // Consumed even when not accepted, so the edit control's own drop handling never
                // sees the event.
                return true;
            }
            case QEvent::Drop: {
                auto* d = static_cast<QDropEvent*>(e);
                if (qt_drop_deliver(s_, drop_target::command_line, 0, QPoint(), d->mimeData())) d->acceptProposedAction();
                return true;
            }
            default: return QObject::eventFilter(o, e);
        }
    }
private:
    gui_side& s_;
};

}  // namespace

void qt_clipboard_set(const QString& text) {
    if (QClipboard* c = QGuiApplication::clipboard()) c->setText(text);
}

void qt_host_clipboard(gui_side& s, clip_part part) {
    QClipboard* c = QGuiApplication::clipboard();
    if (!c) return;
    switch (part) {
        case clip_part::set_text: c->setText(host_string(s, s.clip.own_clipboard)); return;
        case clip_part::collect: return;
        case clip_part::read_request: clip_request(s, core_string(s, c->text())); return;
    }
}

// Blocks until the drop or cancel: exec runs its own event loop, so the timer has to be started
// before it and stopped after it. The QDrag takes ownership of the mime data, and Qt disposes of
// the drag itself.
void qt_drag_run_desktop(gui_side& s, QWidget* source, const QString& text) {
    auto* drag = new QDrag(source);
    auto* mime = new QMimeData;
    mime->setText(text);
    drag->setMimeData(mime);
    gui_timer_start(s, timer_drag, s.gui.timer_interval);
    drag->exec(Qt::CopyAction | Qt::LinkAction, Qt::CopyAction);
    gui_timer_stop(s, timer_drag);
}

void qt_host_drag(gui_side& s, uint8_t, const std::string& text) {
    const QString t = host_string(s, drag_begin(s.clip, text));
    // Harness input (--input) shows the text a drag carries as it starts,
    // as the headless program does.
    if (qt_side().input && qt_side().out) *qt_side().out << "drag \"" << text << "\"\n";
    // Tool tips stay hidden while the drag runs.
    QToolTip::hideText();
    QWidget* source = qt_side().frame ? static_cast<QWidget*>(qt_side().frame) : nullptr;
    // The drag's own loop runs at the next wait, after the screen packet.
    QTimer::singleShot(0, qApp, [&s, source, t] {
        qt_drag_run(s, source, t);
        drag_end(s.clip);
    });
}

// A local file wins over text, and only the first one is taken: a web link, /a and /b plus text
// give just /a. Null data gives an empty result.
drop_data qt_drop_data(const gui_side& s, const QMimeData* m) {
    drop_data d;
    if (!m) return d;
    if (has_local_file(m)) {
        for (const QUrl& u : m->urls()) {
            if (!u.isLocalFile()) continue;
            d.has_file = true;
            d.file = u.toLocalFile().toStdString();
            break;
        }
        return d;
    }
    if (m->hasText()) {
        d.has_text = true;
        d.text = core_string(s, m->text());
    }
    return d;
}

bool qt_drop_deliver(gui_side& s, drop_target t, int window, const QPoint& global, const QMimeData* m) {
    return drop_deliver(s, t, window, global.x(), global.y(), qt_drop_data(s, m));
}

void qt_drop_install_command_line(gui_side& s, QWidget* edit) {
    auto* pe = qobject_cast<QPlainTextEdit*>(edit);
    // A plain text edit receives its drops on the viewport, so the filter goes there; its parent
    // is the edit, which deletes it.
    QWidget* target = pe ? pe->viewport() : edit;
    target->setAcceptDrops(true);
    target->installEventFilter(new cmdline_drop_filter(edit, s));
}

}  // namespace ksx
