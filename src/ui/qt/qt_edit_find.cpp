/*
 * Carries out the Edit commands on whatever currently has the user's attention, and runs the find
 * and replace dialog. target_now picks the target from the focus and the active child window;
 * qt_edit_item_enabled and qt_edit_command both start from it, so a menu item's state and its
 * effect agree on the target. Searches meet in qt_find_request, which copies an editor's text and
 * selection into a buffer, lets find_request work on it and writes the result back. The search
 * texts and flags live in the side's find state, which the dialog fills through keep and find next
 * or previous reads without a dialog.
 */
#include "ui/qt/qt_edit_find.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

#include "core/input_queue.h"
#include "ui/common/clip_drop.h"
#include "ui/common/input_events.h"
#include "ui/qt/qt_child_window.h"
#include "ui/qt/qt_frame.h"

namespace ksx {

// The QPointer turns null by itself when the dialog is destroyed, so the functions here can test
// it without being told of the deletion.
struct qt_edit_state {
    QPointer<qt_find_dialog> dialog;
};
qt_edit_state g_qt_edit_find;

namespace {

// The editor's text as one byte a character (offsets equal the
// control's), and its selection.
text_buffer buffer_of(QPlainTextEdit* e) {
    text_buffer b;
    b.text = core_text_of(e->toPlainText().toStdU16String(), false);
    const QTextCursor c = e->textCursor();
    b.sel_start = size_t(c.selectionStart());
    b.sel_end = size_t(c.selectionEnd());
    return b;
}

void apply(QPlainTextEdit* e, const text_buffer& b, const std::string& before) {
    // The text is replaced only if it changed, because setPlainText also throws away the undo
    // history. A plain find therefore just moves the selection.
    if (b.text != before) e->setPlainText(QString::fromStdU16String(host_text_of(b.text, false)));
    QTextCursor c = e->textCursor();
    // The first call drops the anchor at the start, the second drags the caret to the end:
    // sel_start 2 and sel_end 4 select two characters with the caret after them.
    c.setPosition(int(b.sel_start));
    c.setPosition(int(b.sel_end), QTextCursor::KeepAnchor);
    e->setTextCursor(c);
    e->ensureCursorVisible();
}

bool clipboard_has_text() {
    const QClipboard* c = QGuiApplication::clipboard();
    // A clipboard that holds something other than text, such as an image alone, yields an empty
    // string and counts as having none.
    return c && !c->text().isEmpty();
}

struct target_info {
    edit_target target;
    qt_child_window* child;
};

target_info target_now(qt_frame& f) {
    const bool cmd = f.command_window()->edit()->hasFocus();
    qt_child_window* c = qt_child(qt_active_child());
    // A window's edit field counts only while it is shown; a hidden one leaves the window itself
    // as the candidate.
    const bool line = c && c->edit_field() && c->edit_field()->isVisible();
    return {edit_target_of(cmd, c != nullptr, c ? c->desc().flags : 0, line), c};
}

}  // namespace

void qt_edit_reset() {
    // Deleting directly sends no close event, so the dialog's texts are not kept and no item is
    // posted to the input queue.
    if (g_qt_edit_find.dialog) delete g_qt_edit_find.dialog;
    g_qt_edit_find.dialog = nullptr;
}

bool qt_edit_item_enabled(gui_side& s, qt_frame& f, int id) {
    const target_info t = target_now(f);
    edit_context c;
    c.command_focus = t.target == edit_target::command_line;
    c.target = t.target;
    c.clipboard_has_text = clipboard_has_text();
    c.find_text_exists = !s.find.find.empty();
    // Undo and selection are read from the widget only for the command line and an editor; for
    // other targets both fields keep edit_context's initial values.
    if (t.target == edit_target::command_line) {
        QPlainTextEdit* e = f.command_window()->edit();
        c.can_undo = e->document()->isUndoAvailable();
        c.has_selection = e->textCursor().hasSelection();
    } else if (t.target == edit_target::editor && t.child->editor()) {
        c.can_undo = t.child->editor()->document()->isUndoAvailable();
        c.has_selection = t.child->editor()->textCursor().hasSelection();
    }
    return edit_item_enabled(id, c);
}

void qt_edit_command(gui_side& s, qt_frame& f, int id, bool from_accel) {
    const target_info t = target_now(f);
    const int window = t.child ? t.child->index() : -1;
    // A window that takes the edit keys itself gets them as keys.
    if (from_accel && t.target != edit_target::command_line && t.child && (t.child->desc().flags & wf_own_keys) &&
        edit_key_char(id)) {
        event_window_input(s, window, uint16_t(wi_char + edit_key_char(id)), 0, 0);
        return;
    }
    switch (id) {
        case edit_goto_selection:
        case edit_store_position:
        case edit_recall_position:
            // These need a window, so without an active child they do nothing. The flag tells
            // position_command whether the target is an editor.
            if (t.child) position_command(s, window, t.target == edit_target::editor, id);
            return;
        case edit_find:
        case edit_replace: qt_find_dialog_open(s, f, id); return;
        case edit_find_next: qt_find_again(s, f, true); return;
        case edit_find_previous: qt_find_again(s, f, false); return;
        default: break;
    }
    // Generic because QPlainTextEdit and QLineEdit share these method names but no base class that
    // declares them. Delete has no common name and is handled for each target.
    auto on_text = [id](auto* e) {
        switch (id) {
            case edit_copy: e->copy(); break;
            case edit_cut: e->cut(); break;
            case edit_paste: e->paste(); break;
            case edit_undo: e->undo(); break;
            default: break;
        }
    };
    switch (t.target) {
        case edit_target::command_line: {
            QPlainTextEdit* e = f.command_window()->edit();
            // textCursor returns a copy, but the removal acts on the document itself. Without a
            // selection nothing is deleted.
            if (id == edit_delete) e->textCursor().removeSelectedText();
            else on_text(e);
            return;
        }
        case edit_target::editor: {
            QPlainTextEdit* e = t.child->editor();
            if (!e) return;
            if (id == edit_delete) e->textCursor().removeSelectedText();
            else on_text(e);
            return;
        }
        case edit_target::edit_line: {
            QLineEdit* e = t.child->edit_field();
            // Unlike the removal in the other two widgets, del without a selection deletes the
            // character to the right of the caret.
            if (id == edit_delete) e->del();
            else on_text(e);
            return;
        }
        case edit_target::core_window:
            // A window drawn by the core has no widget to act on, so the command becomes an input
            // event; a command with the code 0 is dropped.
            if (t.child && edit_window_code(id)) event_window_input(s, window, edit_window_code(id), 0, 0);
            return;
    }
}

// --- the dialog ---------------------------------------------------------------------

qt_find_dialog::qt_find_dialog(gui_side& s, qt_frame& f, int kind) : QDialog(&f), s_(s), f_(f), kind_(kind) {
    setObjectName(kind == edit_replace ? "replace" : "find");
    setWindowTitle(kind == edit_replace ? "Replace" : "Find");
    // Modeless, so the user can change the active window while the dialog is up; qt_find_request
    // looks the window up anew for each action.
    setModal(false);
    setAttribute(Qt::WA_DeleteOnClose);
    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel("Fi&nd what:"), 0, 0);
    find_ = new QLineEdit(QString::fromLatin1(s.find.find.c_str()));
    find_->setMaxLength(int(find_text_max));
    grid->addWidget(find_, 0, 1);
    if (kind == edit_replace) {
        grid->addWidget(new QLabel("Re&place with:"), 1, 0);
        replace_ = new QLineEdit(QString::fromLatin1(s.find.replace.c_str()));
        replace_->setMaxLength(int(find_text_max));
        grid->addWidget(replace_, 1, 1);
    }
    whole_ = new QCheckBox("Match &whole word only");
    whole_->setChecked(s.find.whole_word);
    case_ = new QCheckBox("Match &case");
    case_->setChecked(s.find.match_case);
    up_ = new QRadioButton("&Up");
    down_ = new QRadioButton("&Down");
    (s.find.down ? down_ : up_)->setChecked(true);
    grid->addWidget(whole_, 2, 0, 1, 2);
    grid->addWidget(case_, 3, 0, 1, 2);
    auto* dir = new QHBoxLayout;
    dir->addWidget(up_);
    dir->addWidget(down_);
    grid->addLayout(dir, 4, 0, 1, 2);
    // Whole word only for editor windows (the core's windows search
    // themselves).
    qt_child_window* c = qt_child(qt_active_child());
    // Decided once, from the window that is active when the dialog is built; a later change of the
    // active window does not show or hide the box.
    whole_->setVisible(c && c->desc().cls == child_class::editor);
    auto* buttons = new QVBoxLayout;
    next_ = new QPushButton("&Find Next");
    next_->setDefault(!s.busy);
    buttons->addWidget(next_);
    QObject::connect(next_, &QPushButton::clicked, this, [this] { act(find_action_next); });
    if (kind == edit_replace) {
        replace_one_ = new QPushButton("&Replace");
        replace_all_ = new QPushButton("Replace &All");
        buttons->addWidget(replace_one_);
        buttons->addWidget(replace_all_);
        QObject::connect(replace_one_, &QPushButton::clicked, this, [this] { act(find_action_replace); });
        QObject::connect(replace_all_, &QPushButton::clicked, this, [this] { act(find_action_replace_all); });
    }
    auto* cancel = new QPushButton("Cancel");
    buttons->addWidget(cancel);
    QObject::connect(cancel, &QPushButton::clicked, this, [this] { close(); });
    buttons->addStretch();
    grid->addLayout(buttons, 0, 2, 5, 1);
}

void qt_find_dialog::keep() {
    s_.find.find = find_->text().toLatin1().toStdString().substr(0, find_text_max);
    // The find dialog has no replace field, so the replace text of an earlier replace dialog
    // survives a plain find.
    if (replace_) s_.find.replace = replace_->text().toLatin1().toStdString().substr(0, find_text_max);
    s_.find.down = !up_->isChecked();
    s_.find.match_case = case_->isChecked();
    // A hidden box counts as unchecked even if its stored state was checked. isVisible is also
    // false once the dialog is hidden, so keep has to run while it is still shown.
    s_.find.whole_word = whole_->isChecked() && whole_->isVisible();
}

void qt_find_dialog::act(uint8_t action) {
    // The default button is off while the core is busy.
    next_->setDefault(!s_.busy);
    // Must come before the request, which takes its texts and flags from the side's find state and
    // not from the widgets.
    keep();
    qt_find_request(s_, action, s_.find.down);
}

void qt_find_dialog::closeEvent(QCloseEvent* e) {
    // Text typed without pressing a button is stored here too, so a later find next searches for
    // it.
    keep();
    s_.find.open = 0;
    input_post_item(s_, item_user_break);
    QDialog::closeEvent(e);
}

void qt_find_dialog::reject() { close(); }

void qt_find_request(gui_side& s, uint8_t action, bool down) {
    const int window = qt_active_child();
    if (window < 0) return;
    qt_child_window* c = qt_child(window);
    QPlainTextEdit* e = c->desc().cls == child_class::editor ? c->editor() : nullptr;
    // Without an editor there is no text to search on this side: find_request gets a null buffer
    // along with the window's number.
    if (!e) {
        find_request(s, window, nullptr, action, down, s.find.match_case, s.find.whole_word, s.find.find, s.find.replace);
        return;
    }
    text_buffer b = buffer_of(e);
    // The untouched copy lets apply tell a replacement from a mere move of the selection.
    const std::string before = b.text;
    find_request(s, window, &b, action, down, s.find.match_case, s.find.whole_word, s.find.find, s.find.replace);
    apply(e, b, before);
}

qt_find_dialog* qt_find_dialog_open(gui_side& s, qt_frame& f, int kind) {
    if (g_qt_edit_find.dialog) {
        if (g_qt_edit_find.dialog->kind() == kind) {
            g_qt_edit_find.dialog->raise();
            g_qt_edit_find.dialog->activateWindow();
            return g_qt_edit_find.dialog;
        }
        // Closing the other kind stores its fields first, so the new dialog is built with the text
        // just typed in the old one.
        g_qt_edit_find.dialog->close();
    }
    auto* d = new qt_find_dialog(s, f, kind);
    g_qt_edit_find.dialog = d;
    // Set after the close above, whose close event resets it to 0.
    s.find.open = kind;
    d->show();
    return d;
}

qt_find_dialog* qt_find_dialog_shown() { return g_qt_edit_find.dialog; }

void qt_find_again(gui_side& s, qt_frame&, bool down) {
    // With nothing searched for yet there is nothing to repeat. The direction is passed on without
    // being stored, so the dialog's own choice of up or down stays as it was.
    if (s.find.find.empty()) return;
    qt_find_request(s, find_action_next, down);
}

}  // namespace ksx
