/*
 * Turns typing, edit keys, clicks and softkey presses into events that carry the command line, and
 * shows the prompt, text, caret and softkey labels held in the side's state. Line input ends in
 * cmdline_send, which reads the edit control, refreshes the model's copy of the line and posts it.
 * Text set by the program goes through set_line, whose programmatic flag keeps text_changed from
 * reporting it back. In help-pick mode a left press or a softkey posts a help event instead.
 * layout_children runs again when the prompt or the window's size changes.
 */
#include "ui/qt/qt_command_window.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTextBlock>

#include "ui/common/input_events.h"
#include "ui/common/message_line_paint.h"
#include "ui/qt/qt_paint.h"

namespace ksx {
namespace {

QString latin1(const std::string& t) { return QString::fromLatin1(t.data(), qsizetype(t.size())); }
// One byte a character, so caret offsets in the control are also offsets into the string; this
// holds for Latin-1 characters only.
std::string bytes_of(const QString& t) {
    const QByteArray b = t.toLatin1();
    return std::string(b.constData(), size_t(b.size()));
}

QFont command_font(const qt_font_set& fonts, const gui_side& s) { return qt_cell_font(fonts, s, cf_text, font_size::normal); }

}  // namespace

bar_metrics qt_bar_metrics(const gui_side& s) {
    // The host's font question takes a mutable side, so the const is cast away here to let const
    // callers such as button_width ask it.
    gui_side& side = const_cast<gui_side&>(s);
    return bar_metrics_for(s.host.fonts(side).menu_font_height > large_menu_font_above);
}

// --- the edit control ---------------------------------------------------

qt_command_edit::qt_command_edit(qt_command_window* owner) : QPlainTextEdit(owner), owner_(owner) {
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    setTabChangesFocus(false);
    document()->setDocumentMargin(0);
    setContentsMargins(0, 0, 0, 0);
    connect(this, &QPlainTextEdit::textChanged, this, [this] { owner_->text_changed(); });
}

bool qt_command_edit::event(QEvent* e) {
    // Tab and Shift+Tab complete: they never move the focus.
    if (e->type() == QEvent::KeyPress) {
        auto* k = static_cast<QKeyEvent*>(e);
        if (k->key() == Qt::Key_Tab || k->key() == Qt::Key_Backtab) {
            // The key is handed over directly because QWidget::event would try to move the focus
            // on Tab before keyPressEvent saw it.
            keyPressEvent(k);
            return true;
        }
    }
    return QPlainTextEdit::event(e);
}

void qt_command_edit::keyPressEvent(QKeyEvent* e) {
    qt_command_window& w = *owner_;
    gui_side& s = w.side();
    switch (e->key()) {
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
            // Forgetting the last reported selection makes the next Left or Right key report, even
            // if the caret has not moved since the last report.
            w.last_selection = -1;
            w.cmdline_send((e->key() == Qt::Key_Backtab || (e->modifiers() & Qt::ShiftModifier)) ? 8 : 7);
            return;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            w.last_selection = -1;
            w.cmdline_send(1);
            return;
        case Qt::Key_Escape:
            w.last_selection = -1;
            if (s.help_pick_mode) {
                // Escape in help-pick mode only leaves the mode: the typed line stays and nothing
                // is posted for it.
                w.end_help_pick();
                return;
            }
            // set_line empties the control silently, so the core gets one event, an empty text
            // with sub-code 4, and no separate edit report before it.
            w.set_line("");
            w.cmdline_send(4);
            return;
        case Qt::Key_Left:
        case Qt::Key_Right: {
            // The control moves the caret first, so that the selection compared below is the new
            // one. Left at the start of the line changes nothing and posts nothing.
            QPlainTextEdit::keyPressEvent(e);
            const long sel = w.selection_word();
            if (sel != w.last_selection) {
                w.last_selection = sel;
                w.cmdline_send(0);
            }
            return;
        }
        case Qt::Key_Up:
        case Qt::Key_Down:
            w.last_selection = -1;
            w.cmdline_send(e->key() == Qt::Key_Up ? 2 : 3);
            return;
        default: break;
    }
    const QString text = e->text();
    // A one-shot capture armed by command_line_update: the next printable character goes to the
    // core as a key and never enters the line. 'A' is sent as 0x41. A key without printable text,
    // such as Shift alone, leaves the capture armed.
    if (w.forward_next_char && !text.isEmpty() && text[0].unicode() >= 32) {
        w.forward_next_char = false;
        s.model.key_capture = false;
        event_key_capture(s, uint16_t(text[0].unicode() & 0xFF));
        return;
    }
    QPlainTextEdit::keyPressEvent(e);
}

void qt_command_edit::mousePressEvent(QMouseEvent* e) {
    gui_side& s = owner_->side();
    if (e->button() == Qt::LeftButton && s.help_pick_mode) {
        event_help_command(s, 4);
        return;
    }
    QPlainTextEdit::mousePressEvent(e);
}

void qt_command_edit::mouseReleaseEvent(QMouseEvent* e) {
    QPlainTextEdit::mouseReleaseEvent(e);
    // Sent after the control has settled its selection, and without the comparison the arrow keys
    // make: a click that leaves the caret in place is reported too.
    if (e->button() == Qt::LeftButton) owner_->cmdline_send(0);
}

// --- prompt and message line ------------------------------------------------

void qt_prompt::set_text(const QString& t) {
    text_ = t;
    repaint();
}

void qt_prompt::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), palette().color(QPalette::Base));
    p.setPen(palette().color(QPalette::Text));
    // The two pixels kept free on the right are the columns of the dark and the light edge line
    // drawn below.
    p.drawText(rect().adjusted(0, 0, -2, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text_);
    // The etched edge on the right.
    p.setPen(palette().color(QPalette::Dark));
    p.drawLine(width() - 2, 0, width() - 2, height() - 1);
    p.setPen(palette().color(QPalette::Light));
    p.drawLine(width() - 1, 0, width() - 1, height() - 1);
}

void qt_message_line::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The command-line cell (the font question's answer).
    const cell_size cell = s_.host.fonts(s_).command;
    p.fillRect(rect(), palette().color(QPalette::Button));
    // Rounded up so that a partly visible last column is painted too: 100 pixels at a cell width
    // of 8 give 107 / 8 = 13 columns. A zero cell width gives no columns instead of a division by
    // zero.
    const int columns = cell.width > 0 ? (width() + cell.width - 1) / cell.width : 0;
    qt_paint_list(p, message_line_paint(s_, cell, columns), fonts_, s_);
}

void qt_message_line::mousePressEvent(QMouseEvent* e) {
    // The event stays accepted, so the press does not go on to the command window, whose own
    // handler would post a second help event with code 4.
    if (e->button() == Qt::LeftButton && s_.help_pick_mode) event_help_command(s_, 3);
}

// --- the command window ------------------------------------------------------

qt_command_window::qt_command_window(QWidget* parent, gui_side& s, const qt_font_set& fonts)
    : QWidget(parent), s_(s), fonts_(fonts) {
    prompt_ = new qt_prompt(this, fonts);
    prompt_->setFont(command_font(fonts, s));
    edit_ = new qt_command_edit(this);
    edit_->setFont(command_font(fonts, s));
    message_ = new qt_message_line(this, s, fonts);
    const bar_metrics b = qt_bar_metrics(s);
    for (int n = 0; n < softkey_buttons; ++n) {
        keys_[n] = new QPushButton(this);
        // Without focus the buttons cannot take the keyboard away from the command line when they
        // are clicked.
        keys_[n]->setFocusPolicy(Qt::NoFocus);
        // Positions are fixed here once; layout_children later only shows or hides the keys. With
        // 16-pixel rows the key row starts at y = 43, and area_height adds 45 to the button
        // height, which leaves 2 pixels below it.
        keys_[n]->setGeometry(3 + n * (b.softkey_width + softkey_gap), 2 * cmdline_row_height + 11, b.softkey_width,
                              b.button_height);
        keys_[n]->hide();
        connect(keys_[n], &QPushButton::clicked, this, [this, n] { softkey_pressed(n); });
    }
    setMinimumHeight(area_height());
    layout_children();
}

int qt_command_window::button_width() const { return qt_bar_metrics(s_).softkey_width; }
int qt_command_window::button_height() const { return qt_bar_metrics(s_).button_height; }
int qt_command_window::area_height() const { return button_height() + 2 * cmdline_row_height + 13; }

long qt_command_window::selection_word() const {
    const QTextCursor c = edit_->textCursor();
    // Start in the low 16 bits, end in the high ones: a selection from 2 to 5 gives 0x00050002.
    // Which end the caret is on is not recorded.
    return long(c.selectionStart() & 0xFFFF) | long(c.selectionEnd() & 0xFFFF) << 16;
}

void qt_command_window::cmdline_send(uint16_t sub) {
    // The lines of the control, at most 10 of at most 4,095 characters.
    std::vector<std::string> lines;
    const QTextDocument* doc = edit_->document();
    for (QTextBlock b = doc->begin(); b.isValid() && int(lines.size()) < cmdline_max_lines; b = b.next())
        lines.push_back(bytes_of(b.text().left(cmdline_max_chars)));
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    // Read before the line may be emptied below. It counts from the start of the whole text, and
    // each of several lines is posted with this same value.
    const uint16_t caret = uint16_t(edit_->textCursor().selectionStart());
    // Several lines can only be entered, not edited: pasting "A" and "B" on two lines posts two
    // events with sub-code 1 and leaves the control empty.
    if (lines.size() > 1 && sub == 0) sub = 1;
    // A report of the line as it is: a caret key that leaves it where it
    // is reports nothing more.
    if (sub == 0) last_selection = selection_word();
    // The line is emptied before anything is posted: the core may answer
    // with a new line at once.
    if (sub == 1) set_line("");
    // The model holds the line as the control now shows it.
    proto::msg_command_line& cl = s_.model.command_line;
    cl.text = bytes_of(edit_->document()->firstBlock().text().left(cmdline_max_chars));
    cl.caret = uint16_t(std::min<int>(edit_->textCursor().selectionStart(), int(cl.text.size())));
    // An empty line still posts one event, so that Enter, Escape or a softkey reaches the core
    // without any text.
    if (lines.empty()) {
        event_command_text(s_, "", caret, sub);
        return;
    }
    for (const std::string& l : lines) event_command_text(s_, l, caret, sub);
}

void qt_command_window::text_changed() {
    if (programmatic) return;
    // A line break in the text, as a paste can bring, counts as Enter. "A" with a break after it
    // has two blocks, is sent with sub-code 1, and the empty second line is dropped.
    cmdline_send(edit_->document()->blockCount() > 1 ? 1 : 0);
}

void qt_command_window::set_line(const std::string& text) {
    // setPlainText emits textChanged before it returns, so the flag must be up around it. The
    // caret is then moved to the end, because setPlainText leaves it at the start.
    programmatic = true;
    edit_->setPlainText(latin1(text));
    QTextCursor c = edit_->textCursor();
    c.movePosition(QTextCursor::End);
    edit_->setTextCursor(c);
    programmatic = false;
}

// Deliberately not marked programmatic: the inserted text runs through text_changed and is
// reported like typing.
void qt_command_window::type_text(const std::string& text) { edit_->insertPlainText(latin1(text)); }

void qt_command_window::end_help_pick() {
    s_.help_pick_mode = false;
    s_.model.help_pick = false;
    gui_cursor_update(s_);
    s_.host.busy_changed(s_);
}

void qt_command_window::command_line_update(unsigned what) {
    const proto::msg_command_line& cl = s_.model.command_line;
    if (what & proto::command_prompt) {
        prompt_->set_text(latin1(cl.prompt));
        layout_children();
    }
    // Text comes before the caret because set_line puts the caret at the end and would undo a
    // position set earlier.
    if (what & proto::command_text) set_line(cl.text);
    if (what & proto::command_caret) {
        programmatic = true;
        QTextCursor c = edit_->textCursor();
        // The document counts its closing paragraph mark as a character, so the last valid
        // position is one less: 0 for an empty line. A caret past the end is held there.
        c.setPosition(std::min<int>(cl.caret, edit_->document()->characterCount() - 1));
        edit_->setTextCursor(c);
        programmatic = false;
    }
    if (what & (proto::command_focus | command_capture)) edit_->setFocus();
    if (what & command_capture) forward_next_char = true;
}

void qt_command_window::message_line_update() { message_->update(); }

void qt_command_window::softkeys_update(int count) {
    for (int n = 0; n < softkey_buttons; ++n) {
        // Keys from count on are blanked and disabled but not hidden; which keys are visible
        // depends only on the window's width.
        const bool has = n < count;
        const softkey_button& b = s_.softkeys[n];
        // '&' is shown as itself.
        QString label = latin1(b.shown);
        label.replace("&", "&&");
        keys_[n]->setText(has ? label : QString());
        keys_[n]->setEnabled(has && !b.disabled);
        keys_[n]->setFont(qt_label_font(fonts_, s_, b.font));
    }
}

void qt_command_window::softkey_pressed(int n) {
    if (n < 0 || n >= softkey_buttons) return;
    if (s_.help_pick_mode) {
        event_help_item(s_, -1, uint16_t(256 + n));
        return;
    }
    // The key's number travels as the sub-code with the current line, so softkey 3 sends 259. The
    // line itself is not emptied here.
    cmdline_send(uint16_t(256 + n));
    edit_->setFocus();
}

void qt_command_window::layout_children() {
    const int width = this->width();
    const QFontMetrics m(command_font(fonts_, s_));
    // The prompt's width is its length times the width of an X. With 8 characters of 8 pixels w is
    // 64: the prompt covers 5 to 71, the edit starts at 71 and ends 5 pixels before the window's
    // edge.
    const int w = int(prompt_->text().size()) * m.horizontalAdvance(QLatin1Char('X'));
    prompt_->setGeometry(5, 5, w + 2, cmdline_row_height);
    edit_->setGeometry(w + 7, 5, std::max(0, width - w - 12), cmdline_row_height);
    message_->setGeometry(5, cmdline_row_height + 5, std::max(0, width - 10), cmdline_row_height);
    const int bw = button_width() + softkey_gap;
    // Counts only keys that fit whole. With 70-pixel keys bw is 74, so a 600-pixel window shows
    // 598 / 74 = 8, the last one ending at 591.
    visible_softkeys_ = std::clamp((width - 2) / bw, 0, softkey_buttons);
    for (int n = 0; n < softkey_buttons; ++n) keys_[n]->setVisible(n < visible_softkeys_);
}

void qt_command_window::resizeEvent(QResizeEvent*) { layout_children(); }

void qt_command_window::paintEvent(QPaintEvent*) {
    QPainter p(this);
    QStyleOptionFrame o;
    o.initFrom(this);
    o.rect = QRect(3, 3, width() - 6, 2 * cmdline_row_height + 5);
    o.lineWidth = 1;
    o.state |= QStyle::State_Sunken;
    style()->drawPrimitive(QStyle::PE_Frame, &o, &p, this);
}

void qt_command_window::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton && s_.help_pick_mode) event_help_command(s_, 4);
}

}  // namespace ksx
