/*
 * Shows a dialog panel of the model as Qt widgets and sends what the user does back to the core as
 * events. update_from rebuilds the widgets when the control records differ, then apply puts the
 * core's states and list items into them. In the other direction signals and the event filter lead
 * to pressed, text_changed, list_selected and chosen. They share changed_, the one control whose
 * typed text is not reported yet, and that text goes out before the event of another control.
 * filling_ and signal blockers keep the core's own updates from coming back as user input.
 */
#include "ui/qt/qt_panel.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QDropEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <sstream>

#include "proto/picture.h"
#include "ui/common/input_events.h"
#include "ui/qt/qt_menus.h"

namespace ksx {

namespace {

// Panel texts are Latin-1, one byte a character. c_str() ends the text at its first NUL; in the
// other direction characters outside Latin-1 are lost.
QString panel_text(const std::string& t) { return QString::fromLatin1(t.c_str()); }
std::string bytes(const QString& t) { return t.toLatin1().toStdString(); }

// Frames, lines and column captions (KSXBOX): an etched rectangle for a
// frame taller and wider than a cell, a vertical line for one at most a
// cell wide (or a text starting with 0x0B), else a horizontal line at half
// a cell; the caption one cell in, framed by blanks; a text starting with a
// tab is a column header whose words stand at their character positions.
class qt_box : public QWidget {
public:
    qt_box(QWidget* parent, const std::string& text, cell_size cell) : QWidget(parent), text_(text), cell_(cell) {
        // Mouse events pass through to whatever lies beneath, so the host's event filter gets no
        // button press for a frame or caption.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    QString caption() const { return panel_text(text_); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const QColor dark = palette().color(QPalette::Mid), light = palette().color(QPalette::Light);
        const auto etched = [&](int x1, int y1, int x2, int y2) {
            p.setPen(dark);
            p.drawLine(x1, y1, x2, y2);
            p.setPen(light);
            // The comparisons count as 0 or 1 and move the light line one pixel across the dark
            // one: a vertical line at x = 4 gets its light twin at x = 5, a horizontal one a pixel
            // lower.
            p.drawLine(x1 + (x1 == x2), y1 + (y1 == y2), x2 + (x1 == x2), y2 + (y1 == y2));
        };
        const bool vertical_text = !text_.empty() && text_[0] == '\v';
        const int w = width(), h = height(), cw = cell_.width, ch = cell_.height;
        // With cells of 8 x 16, a box of 8 x 80 is a vertical line, 80 x 80 a frame and 80 x 16 a
        // horizontal line.
        if (vertical_text || (h > ch && w <= cw)) {
            etched(cw / 2, 1, cw / 2, h - 3);
            return;  // a vertical line's text is not drawn
        }
        if (h > ch) {
            p.setPen(dark);
            // The top line runs at half a cell, so a caption one cell high sits centred on it. For
            // a height of 80 and cells of 16 the dark rectangle goes from y = 8 to 71 and the
            // light one from 9 to 72, because drawRect paints one pixel past the size given.
            p.drawRect(QRect(0, ch / 2, w - 2, h - ch - 1));
            p.setPen(light);
            p.drawRect(QRect(1, ch / 2 + 1, w - 2, h - ch - 1));
        } else {
            etched(1, ch / 2, w - 3, ch / 2);
        }
        if (text_.empty()) return;
        p.setPen(palette().color(QPalette::WindowText));
        const QFontMetrics fm(font());
        const auto draw = [&](int x, const std::string& t) {
            const QString s = panel_text(" " + t + " ");
            // The caption's rectangle is filled first, so the line does not run through the words.
            const QRect r(x, 0, fm.horizontalAdvance(s), ch);
            p.fillRect(r, palette().color(QPalette::Button));
            p.drawText(r, Qt::AlignVCenter | Qt::AlignLeft, s);
        };
        if (text_[0] == '\t') {
            // Words at the columns of their character positions.
            size_t i = 1;
            while (i < text_.size()) {
                while (i < text_.size() && text_[i] == ' ') ++i;
                if (i >= text_.size()) break;
                const size_t e = text_.find(' ', i);
                // Index 0 is the tab, so the character at i belongs to column i - 1, and the boxes
                // start one cell in. In a tab followed by "Name  Size" the words are at 1 and 7,
                // so they are drawn from 1 and 7 cells; the blank that draw puts in front moves
                // the letters a little further.
                draw(cw + int(i - 1) * cw, text_.substr(i, e == std::string::npos ? std::string::npos : e - i));
                i = e == std::string::npos ? text_.size() : e;
            }
            return;
        }
        draw(cw, text_);
    }

private:
    std::string text_;
    cell_size cell_;
};

// A bar display (KSXDIALOGBAR): a sunken edge unless its state is 3; the
// span from start/200 to end/200 filled, or with a text every non-blank
// character's share of the width.
class qt_bar : public QWidget {
public:
    explicit qt_bar(QWidget* parent) : QWidget(parent) {}
    void set(uint8_t state, int start, int end, const std::string& text) {
        state_ = state;
        start_ = start;
        end_ = end;
        text_ = text;
        update();
    }
    std::pair<int, int> span() const { return {start_, end_}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        if (state_ != 3) {
            p.setPen(palette().color(QPalette::Mid));
            p.drawRect(rect().adjusted(0, 0, -1, -1));
        }
        // Two pixels on each side keep the filling off the edge, also when state 3 draws none.
        const QRect inner = rect().adjusted(2, 2, -2, -2);
        const QColor hi = palette().color(QPalette::Highlight);
        if (text_.empty()) {
            const bar_span s = panel_bar_span(inner.width(), start_, end_);
            if (s.width > 0) p.fillRect(QRect(inner.x() + s.x, inner.y(), s.width, inner.height()), hi);
            return;
        }
        const int n = int(text_.size());
        // Multiplying before dividing spreads the rounding over the bar: "X X" in 100 pixels fills
        // 33 pixels at 0 and at 66. The minimum of 1 keeps a mark visible when there are more
        // characters than pixels. n is not 0 here, as an empty text has returned above.
        for (int i = 0; i < n; ++i)
            if (text_[size_t(i)] != ' ')
                p.fillRect(QRect(inner.x() + i * inner.width() / n, inner.y(),
                                 std::max(1, inner.width() / n), inner.height()), hi);
    }

private:
    uint8_t state_ = 0;
    int start_ = 0, end_ = 0;
    std::string text_;
};

// A combo box that tells when its list is about to open (list-on-request
// boxes ask the core for their list then).
class qt_panel_combo : public QComboBox {
public:
    qt_panel_combo(QWidget* parent, std::function<void()> opening) : QComboBox(parent), opening_(std::move(opening)) {}
    // The request goes out before the list opens. The box is also opened this way by the harness,
    // so both take the same path.
    void showPopup() override {
        if (opening_) opening_();
        QComboBox::showPopup();
    }

private:
    std::function<void()> opening_;
};

// A list whose items the user reorders by dragging: the drop is not made
// here; the new order goes to the core, which sends the list again.
class qt_drag_list : public QListWidget {
public:
    qt_drag_list(QWidget* parent, std::function<void(int from, int to)> dropped)
        : QListWidget(parent), dropped_(std::move(dropped)) {
        setDragDropMode(QAbstractItemView::InternalMove);
    }
    void drop(int from, int to) { dropped_(from, to); }

protected:
    void dropEvent(QDropEvent* e) override {
        // A drop below the last item gives the target row -1. The ignored drop action tells the
        // view that nothing was moved, so it does not remove the dragged row itself.
        QListWidgetItem* t = itemAt(e->position().toPoint());
        const int from = currentRow();
        e->setDropAction(Qt::IgnoreAction);
        e->accept();
        dropped_(from, t ? row(t) : -1);
    }

private:
    std::function<void(int, int)> dropped_;
};

// The two faces of a push button "caption,alternative".
// A button shows its face: the picture of its bracketed icon (drawn on the
// button colour) and the caption left behind it.
void show_face(QAbstractButton* b, const panel_face& f) {
    // The icon is set in either case, so a face without one clears the picture of the face before.
    // The icon_text property keeps the name for the harness's "look", as a QIcon does not tell
    // where it came from.
    b->setText(panel_text(f.caption));
    b->setIcon(f.icon.empty() ? QIcon() : qt_icon_of(f.icon, b->palette().color(QPalette::Button)));
    b->setProperty("icon_text", QString::fromLatin1(f.icon.c_str()));
}

// A static shows the picture of its bracketed icon instead of the text.
void show_static(QLabel* l, const std::string& text) {
    // Setting a text drops the label's pixmap and the other way round, so a static can change
    // between both forms from one state to the next.
    const panel_face f = panel_face_of(text);
    if (f.icon.empty()) {
        l->setText(panel_text(text));
        l->setProperty("icon_text", QString());
        return;
    }
    const QIcon icon = qt_icon_of(f.icon, l->palette().color(QPalette::Window));
    l->setPixmap(icon.pixmap(proto::picture_size, proto::picture_size));
    l->setProperty("icon_text", QString::fromLatin1(f.icon.c_str()));
}

}  // namespace

qt_panel_host::qt_panel_host(QWidget* parent, gui_side& s, int window, cell_size cell,
                             std::function<void()> focus_frame, std::function<void()> focus_command_line)
    : QWidget(parent), s_(s), window_(window), cell_(cell), focus_frame_(std::move(focus_frame)),
      focus_command_line_(std::move(focus_command_line)) {
    setObjectName("panel");
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Button);
}

// Null for a number past the end and for a slot whose record made no widget; callers test for it.
QWidget* qt_panel_host::control(uint16_t element) const {
    return element < controls_.size() ? controls_[element].widget.data() : nullptr;
}

panel_kind qt_panel_host::kind(uint16_t element) const {
    return element < controls_.size() && controls_[element].widget ? controls_[element].kind : panel_kind{};
}

// Called with the window's current model. Equal records keep the widgets, and with them focus,
// cursor and text being typed; the four-iterator std::equal also finds a changed count. filling_
// covers the whole pass, as the selection and plain-text signals fire for changes made by the
// program too.
void qt_panel_host::update_from(const proto::model_window& w) {
    const auto same = [](const proto::panel_control& a, const proto::panel_control& b) {
        return a.code == b.code && a.right == b.right && a.bottom == b.bottom && a.left == b.left && a.top == b.top &&
               a.text == b.text;
    };
    if (!std::equal(w.controls.begin(), w.controls.end(), made_from_.begin(), made_from_.end(), same)) rebuild(w);
    filling_ = true;
    for (size_t i = 0; i < controls_.size(); ++i) {
        made& m = controls_[i];
        if (!m.widget) continue;
        const auto st = w.states.find(uint16_t(i));
        const auto items = w.list_items.find(uint16_t(i));
        // A control with neither a state nor items stays as its record made it.
        if (st == w.states.end() && items == w.list_items.end()) continue;
        // Items may come without a state; apply then works with a default state that carries the
        // record's code.
        proto::panel_state none;
        none.code = m.record.code;
        apply(m, st != w.states.end() ? st->second : none, items != w.list_items.end() ? &items->second : nullptr);
    }
    filling_ = false;
    give_first_focus();
}

void qt_panel_host::rebuild(const proto::model_window& w) {
    for (made& m : controls_) delete m.widget.data();
    controls_.clear();
    made_from_ = w.controls;
    // These are indexes into the old controls and mean nothing for the new ones. The first focus
    // becomes due again with each rebuild.
    default_ = first_focus_ = -1;
    changed_ = -1;
    first_focus_pending_ = true;
    // One slot per record, so that the index stays the element number the core uses; a record of
    // family none leaves its slot empty.
    controls_.resize(w.controls.size());
    int right = 0, bottom = 0;
    // Controls first; frames and captions in a second pass, under them.
    for (int pass = 0; pass < 2; ++pass) {
        for (size_t i = 0; i < w.controls.size(); ++i) {
            const proto::panel_control& pc = w.controls[i];
            const panel_kind k = panel_kind_of(pc.code);
            const bool second = k.family == panel_family::frame || k.family == panel_family::caption;
            if (k.family == panel_family::none || second != (pass == 1)) continue;
            QWidget* made_one = build(i, pc, k);
            const area_rect r = panel_control_rect(pc.right, pc.bottom, pc.left, pc.top, cell_, k);
            made_one->setGeometry(r.x, r.y, r.width, r.height);
            // The id is written as four hexadecimal digits filled with zeros: 0x1a gives
            // "control001a".
            made_one->setObjectName(QString("control%1").arg(panel_control_id(k, i), 4, 16, QChar('0')));
            if (second) made_one->lower();
            made_one->show();
            controls_[i] = made{made_one, k, pc, {}, -1};
            right = std::max(right, r.x + r.width);
            bottom = std::max(bottom, r.y + r.height);
            // With several default buttons the last one counts, with several first-focus controls
            // the first.
            if (k.traits & pc_default) default_ = int(i);
            if ((k.traits & pc_first_focus) && first_focus_ < 0) first_focus_ = int(i);
        }
    }
    content_ = QSize(right + panel_margin, bottom + panel_margin);
}

// Makes the widget for one record and connects its signals. The handlers keep the element number
// and mostly look the widget up again when they run. The family must not be none, which rebuild
// filters out: the code after the switch uses the widget without a test.
QWidget* qt_panel_host::build(size_t index, const proto::panel_control& pc, const panel_kind& k) {
    const auto element = uint16_t(index);
    QWidget* w = nullptr;
    switch (k.family) {
        case panel_family::check:
        case panel_family::radio:
        case panel_family::button: {
            QAbstractButton* b = nullptr;
            if (k.family == panel_family::check) {
                b = new QCheckBox(this);
                show_face(b, panel_face_of(pc.text));
            } else if (k.family == panel_family::radio) {
                auto* r = new QRadioButton(this);
                // The core sets every radio's state: no group of its own.
                r->setAutoExclusive(false);
                b = r;
                show_face(b, panel_face_of(pc.text));
            } else {
                const panel_faces f = panel_faces_of(pc.text, true);
                auto* p = new QPushButton(this);
                p->setDefault(k.traits & pc_default);
                // Inside a QDialog a push button is auto-default and would take over the default
                // role as soon as it has the focus.
                p->setAutoDefault(false);
                show_face(p, f.main);
                if (f.has_alternative) {
                    // Both faces as texts; the state picks one (apply).
                    p->setProperty("face", panel_text(f.main_text));
                    p->setProperty("alternative", panel_text(f.alternative_text));
                }
                b = p;
            }
            QObject::connect(b, &QAbstractButton::clicked, this, [this, element, b] { pressed(element, b); });
            w = b;
            break;
        }
        case panel_family::frame:
        case panel_family::caption: w = new qt_box(this, pc.text, cell_); break;
        case panel_family::edit:
        case panel_family::hot_edit: {
            if (k.traits & pc_multi_line) {
                auto* e = new QPlainTextEdit(this);
                // textChanged also fires when apply sets the text, hence the test of filling_. The
                // single-line field below uses textEdited, which setText does not emit, and needs
                // no such test.
                QObject::connect(e, &QPlainTextEdit::textChanged, this, [this, element] {
                    if (!filling_) text_changed(element);
                });
                w = e;
            } else {
                auto* e = new QLineEdit(this);
                if (k.traits & pc_large) {
                    QFont f = e->font();
                    // A quarter larger: 8 points become 10.
                    f.setPointSizeF(f.pointSizeF() * 1.25);
                    e->setFont(f);
                }
                QObject::connect(e, &QLineEdit::textEdited, this, [this, element] { text_changed(element); });
                w = e;
            }
            break;
        }
        case panel_family::text:
        case panel_family::picture: {
            auto* l = new QLabel(this);
            show_static(l, pc.text);
            l->setAlignment(k.family == panel_family::picture ? Qt::AlignCenter : (Qt::AlignVCenter | Qt::AlignLeft));
            if (k.traits & pc_large) {
                QFont f = l->font();
                f.setPointSizeF(f.pointSizeF() * 1.25);
                l->setFont(f);
            }
            w = l;
            break;
        }
        case panel_family::bar: w = new qt_bar(this); break;
        case panel_family::pulldown: {
            auto* c = new QComboBox(this);
            for (const panel_item& it : panel_items(pc.text, ',')) c->addItem(panel_text(it.text));
            // The first entry added to a combo box becomes current by itself; -1 shows no choice
            // until the core names one.
            c->setCurrentIndex(-1);
            // activated comes from the user's choice and not from setCurrentIndex, so applying a
            // state reports nothing.
            QObject::connect(c, &QComboBox::activated, this, [this, element](int i) { chosen(element, i); });
            w = c;
            break;
        }
        case panel_family::list: {
            QListWidget* l = nullptr;
            if (k.traits & pc_drag) {
                // The widget's rows are still in the old order here. The new order is worked out
                // from their texts and sent, and the list changes when the core's answer arrives.
                // A drag without a current row is ignored.
                l = new qt_drag_list(this, [this, element](int from, int to) {
                    auto* dl = qobject_cast<QListWidget*>(control(element));
                    if (!dl || from < 0) return;
                    std::vector<std::string> items;
                    for (int i = 0; i < dl->count(); ++i) items.push_back(bytes(dl->item(i)->text()));
                    report_changed();
                    event_dialog_text(s_, window_, 0, element, panel_drag_order(items, from, to));
                });
            } else {
                l = new QListWidget(this);
            }
            l->setSelectionMode((k.traits & pc_multi_select) ? QAbstractItemView::MultiSelection
                                                             : QAbstractItemView::SingleSelection);
            for (const panel_item& it : panel_items(pc.text, ',')) l->addItem(panel_text(it.text));
            // Clearing and selecting in apply would look like the user's selection without this
            // test.
            QObject::connect(l, &QListWidget::itemSelectionChanged, this, [this, element] {
                if (!filling_) list_selected(element);
            });
            QObject::connect(l, &QListWidget::itemDoubleClicked, this, [this, element] {
                if (help_pick(element)) return;
                report_changed();
                // A double click is told apart from a selection by its text, a lone comma.
                event_dialog_text(s_, window_, 0, element, ",");
            });
            w = l;
            break;
        }
        case panel_family::combo: {
            const bool on_request = k.traits & pc_on_request;
            auto* c = new qt_panel_combo(this, [this, element, on_request] {
                if (on_request && !filling_) event_dialog_text(s_, window_, 0, element, "\x01");
            });
            c->setEditable(true);
            // By default Enter in an editable box would add the typed text to the list, which
            // belongs to the core.
            c->setInsertPolicy(QComboBox::NoInsert);
            QObject::connect(c, &QComboBox::activated, this, [this, element](int i) { chosen(element, i); });
            QObject::connect(c->lineEdit(), &QLineEdit::textEdited, this, [this, element] { text_changed(element); });
            // The edit part is a widget of its own and needs the filter as well; it has no element
            // property, so eventFilter finds the number through its parent, the box.
            c->lineEdit()->installEventFilter(this);
            w = c;
            break;
        }
        case panel_family::none: break;
    }
    w->installEventFilter(this);
    w->setProperty("element", int(element));
    return w;
}

// The raw field is remembered and an equal one leaves the list alone, since refilling loses the
// list's scroll position and selection. For a combo box the text shown is taken before clear() and
// put back after it.
void qt_panel_host::set_items(made& m, const std::string& field) {
    if (m.items == field) return;
    m.items = field;
    const std::vector<panel_item> items = panel_list_record_items(field);
    if (auto* c = qobject_cast<QComboBox*>(m.widget.data())) {
        const QString text = c->isEditable() ? c->currentText() : c->currentText();
        c->clear();
        m.clear_entry = -1;
        for (size_t i = 0; i < items.size(); ++i) {
            c->addItem(panel_text(items[i].text));
            // A pulldown has no clear entry; for a combo box the index is kept, as chosen must
            // tell that row from an ordinary text.
            if (items[i].clear && m.kind.family == panel_family::combo) m.clear_entry = int(i);
        }
        if (c->isEditable()) {
            // Filling an empty box makes its first entry current and shows its text, so the index
            // is taken back before the user's text returns.
            c->setCurrentIndex(-1);
            c->setEditText(text);
        } else {
            // A choice that is missing from the new list gives -1 and leaves the box without one.
            c->setCurrentIndex(c->findText(text));
        }
    } else if (auto* l = qobject_cast<QListWidget*>(m.widget.data())) {
        l->clear();
        for (const panel_item& it : items) l->addItem(panel_text(it.text));
    }
}

// Puts one state of the core into its widget. In the state value bit 0 means checked or
// alternative face and bit 1 disabled: 1 is checked, 3 checked and disabled. The blocker silences
// this widget alone, not a combo box's edit part, which gets a blocker of its own below.
void qt_panel_host::apply(made& m, const proto::panel_state& st, const std::string* items) {
    QWidget* w = m.widget.data();
    const QSignalBlocker block(w);
    // The text ends at its first NUL; without one find gives npos and the whole text is taken.
    const std::string text = st.text.substr(0, st.text.find('\0'));
    const bool disabled = st.state >= 2;
    switch (m.kind.family) {
        case panel_family::check:
        case panel_family::radio: {
            auto* b = qobject_cast<QAbstractButton*>(w);
            b->setEnabled(!(st.state & 2));
            b->setCheckable(true);
            b->setChecked(st.state & 1);
            b->setFocusPolicy(Qt::ClickFocus);  // out of the tab order
            break;
        }
        case panel_family::button: {
            auto* b = qobject_cast<QPushButton*>(w);
            b->setEnabled(!(st.state & 2));
            if (b->property("alternative").isValid()) {
                // The stored texts are split again each time, so caption and icon change together.
                show_face(b, panel_face_of(bytes(b->property((st.state & 1) ? "alternative" : "face").toString())));
            } else {
                // One face: the checked state is the pressed look (the
                // current tab of a strip).
                b->setCheckable(true);
                b->setChecked(st.state & 1);
            }
            break;
        }
        case panel_family::edit:
        case panel_family::hot_edit: {
            w->setEnabled(!disabled);
            const int element = w->property("element").toInt();
            if (element == changed_) break;  // the user's own text stays until reported
            if (auto* e = qobject_cast<QLineEdit*>(w)) {
                // Setting an equal text would still move the cursor to the end, so it is compared
                // first.
                if (bytes(e->text()) != text) e->setText(panel_text(text));
            } else if (auto* pe = qobject_cast<QPlainTextEdit*>(w)) {
                if (bytes(pe->toPlainText()) != text) {
                    filling_ = true;
                    pe->setPlainText(panel_text(text));
                }
            }
            break;
        }
        case panel_family::text:
        case panel_family::picture:
            if (st.code) {
                show_static(static_cast<QLabel*>(w), text);
                w->setEnabled(!disabled);
            }
            break;
        case panel_family::bar:
            // A plain bar state carries a span and gets an empty text, which makes qt_bar draw
            // from start to end; any other code draws its text as a pattern.
            static_cast<qt_bar*>(w)->set(st.state, st.start, st.end, st.code == proto::panel_state_bar ? "" : text);
            if (st.code != proto::panel_state_bar) w->setEnabled(!disabled);
            break;
        case panel_family::pulldown: {
            auto* c = qobject_cast<QComboBox*>(w);
            if (items) set_items(m, *items);
            c->setEnabled(!disabled);
            // A text that is not in the list gives index -1, so nothing is chosen. The items had
            // to be set first for the search to find a new entry.
            c->setCurrentIndex(c->findText(panel_text(text)));
            break;
        }
        case panel_family::list: {
            auto* l = qobject_cast<QListWidget*>(w);
            if (items) set_items(m, *items);
            l->setEnabled(!disabled);
            // update_from has already set the flag for its whole loop, so the old value is put
            // back instead of false; otherwise the controls after this one would report.
            const bool was = filling_;
            filling_ = true;
            l->clearSelection();
            for (const std::string& name : panel_selection(text)) {
                // Names are matched whole, and of equal entries the first is selected. A name no
                // longer in the list is passed over; a single-selection list stops after the first
                // name.
                const auto found = l->findItems(panel_text(name), Qt::MatchExactly);
                if (!found.isEmpty()) found.front()->setSelected(true);
                if (!(m.kind.traits & pc_multi_select)) break;
            }
            filling_ = was;
            break;
        }
        case panel_family::combo: {
            auto* c = qobject_cast<QComboBox*>(w);
            if (items) set_items(m, *items);
            c->setEnabled(!disabled);
            const int element = w->property("element").toInt();
            if (element != changed_ && bytes(c->currentText()) != text) {
                const QSignalBlocker block_edit(c->lineEdit());
                // The index is cleared first so that no list entry stays current beside a text
                // that may differ from it.
                c->setCurrentIndex(-1);
                c->setEditText(panel_text(text));
            }
            break;
        }
        case panel_family::frame:
        case panel_family::caption:
        case panel_family::none: break;
    }
}

// --- events -------------------------------------------------------------------

bool qt_panel_host::help_pick(uint16_t element) {
    if (!s_.help_pick_mode) return false;
    s_.help_pick_mode = false;
    event_help_item(s_, window_, element);
    return true;
}

void qt_panel_host::pressed(uint16_t element, QWidget* w) {
    // A check box or radio shows what the core says, not its own toggle.
    if (auto* b = qobject_cast<QAbstractButton*>(w); b && b->isCheckable()) {
        // Qt has toggled the button before clicked arrives. The toggle is undone with signals
        // blocked, and the mark changes when the core sends the new state.
        const QSignalBlocker block(b);
        b->setChecked(!b->isChecked());
    }
    if (help_pick(element)) return;
    // Typed text goes first, so the core knows it when it handles the button.
    report_changed();
    event_window_item(s_, window_, element);
    // A button that took the focus with the click hands it back to the frame; one that did not
    // leaves the focus where it is.
    if (w->hasFocus() && focus_frame_) focus_frame_();
}

// The text in the form the core gets it: a single line goes through panel_edit_report, a
// multi-line text loses its carriage returns, a combo box's text is cut at 255 characters. Other
// kinds give an empty text.
std::string qt_panel_host::text_of(uint16_t element) const {
    QWidget* w = control(element);
    if (auto* e = qobject_cast<QLineEdit*>(w)) return panel_edit_report(bytes(e->text()));
    if (auto* pe = qobject_cast<QPlainTextEdit*>(w)) {
        std::string t = bytes(pe->toPlainText());
        t.erase(std::remove(t.begin(), t.end(), '\r'), t.end());
        return t;
    }
    if (auto* c = qobject_cast<QComboBox*>(w)) return bytes(c->currentText()).substr(0, 255);
    return {};
}

void qt_panel_host::report_text(uint16_t element, const std::string& text) {
    // Cleared before the event, so that a later loss of focus does not report the same text again.
    if (changed_ == element) changed_ = -1;
    show_modified(element, false);
    // The event carries at most 4095 characters.
    event_dialog_text(s_, window_, 0, element, text.substr(0, 4095));
}

// An edit field or combo box whose text the user changed and has not
// reported yet shows it in the modified-text colour, on the window colour.
void qt_panel_host::show_modified(uint16_t element, bool modified) {
    QWidget* w = control(element);
    // The widget's "modified" property remembers the look, so repeated keystrokes do not set the
    // palette again.
    if (!w || !panel_shows_modified(kind(element)) || w->property("modified").toBool() == modified) return;
    w->setProperty("modified", modified);
    QWidget* target = w;
    // In a combo box the edit part paints the text, so it gets the colours; the property stays on
    // the box, where "look" reads it.
    if (auto* c = qobject_cast<QComboBox*>(w); c && c->lineEdit()) target = c->lineEdit();
    if (!modified) {
        target->setPalette(palette());
        return;
    }
    const screen_palette& colours = s_.settings.palette;
    QPalette p = target->palette();
    p.setColor(QPalette::Text, QColor::fromRgb(colours.entries[palette_modified_text].colour));
    p.setColor(QPalette::Base, QColor::fromRgb(colours.entries[palette_window_background].colour));
    target->setPalette(p);
}

void qt_panel_host::report_changed() {
    // -1 means that nothing waits. Callers may therefore call this before any event of their own.
    if (changed_ < 0) return;
    const auto element = uint16_t(changed_);
    report_text(element, text_of(element));
}

void qt_panel_host::text_changed(uint16_t element) {
    const panel_kind k = kind(element);
    if (k.family == panel_family::hot_edit) {
        // Reported at every change; a pasted line break is joined away.
        auto* e = qobject_cast<QLineEdit*>(control(element));
        const std::string t = text_of(element);
        // text_of may have changed the text, so the field is made to show what is reported.
        // setText does not emit textEdited, and this handler is not entered again.
        if (e && bytes(e->text()) != t) e->setText(panel_text(t));
        changed_ = -1;
        report_text(element, t);
        return;
    }
    if (k.family == panel_family::combo) {
        // changed_ has room for one control: the text of another one is reported before its number
        // is overwritten.
        if (changed_ >= 0 && changed_ != element) report_changed();
        changed_ = element;
        show_modified(element, true);
        // A hot combo box reports at each keystroke, which also takes the modified look away at
        // once.
        if (k.traits & pc_hot) report_changed();
        return;
    }
    if (changed_ >= 0 && changed_ != element) report_changed();
    changed_ = element;
    show_modified(element, true);
}

void qt_panel_host::list_selected(uint16_t element) {
    if (help_pick(element)) return;
    auto* l = qobject_cast<QListWidget*>(control(element));
    if (!l) return;
    // Text typed in a field goes out before the selection.
    report_changed();
    std::string t;
    // The chosen entries are joined in row order, not in the order of the clicks: rows 2 and 0 of
    // Red, Green, Blue give "Red,Blue". With nothing selected the text is empty, and that is
    // reported too.
    for (int i = 0; i < l->count(); ++i) {
        if (!l->item(i)->isSelected()) continue;
        if (!t.empty()) t += ',';
        t += bytes(l->item(i)->text());
    }
    event_dialog_text(s_, window_, 0, element, t);
}

void qt_panel_host::chosen(uint16_t element, int index) {
    if (help_pick(element)) return;
    auto* c = qobject_cast<QComboBox*>(control(element));
    if (!c || element >= controls_.size()) return;
    made& m = controls_[element];
    if (m.kind.family == panel_family::combo) {
        // The pick replaces what was typed in this box, so its own pending text is dropped; the
        // call after it then reports a pending text of another control.
        if (changed_ == element) changed_ = -1;
        report_changed();
        if (index >= 0 && index == m.clear_entry) {
            // The clear entry empties the box once its list has closed.
            const QSignalBlocker block(c);
            c->setCurrentIndex(-1);
            c->setEditText(QString());
        }
    } else {
        report_changed();
    }
    report_text(element, bytes(c->currentText()).substr(0, 255));
    if (c->hasFocus() && focus_frame_) focus_frame_();
}

// Escape first ends a waiting help pick and leaves the dialog open; a second one closes it, unless
// the settings turn Escape off.
void qt_panel_host::escape() {
    if (s_.help_pick_mode) {
        s_.help_pick_mode = false;
        return;
    }
    if (s_.settings.no_escape) return;
    event_close(s_, window_);
}

// False when the panel has no default button, so the caller can pass the key on. Typed text is
// reported before the press.
bool qt_panel_host::press_default() {
    if (default_ < 0) return false;
    report_changed();
    event_window_item(s_, window_, uint16_t(default_));
    return true;
}

// Enter in a field, for element 5 as an example: the text of 5 is reported, then the focus goes to
// the frame unless 5 is the first-focus control, then the default button's event follows if there
// is one. The text must come first, since the default button usually acts on it. Unlike
// report_changed, this reports a text that was not changed as well.
void qt_panel_host::enter_in_edit(uint16_t element, QWidget* w) {
    const panel_kind k = kind(element);
    if (k.family == panel_family::combo) {
        if (changed_ == element) changed_ = -1;
        report_text(element, text_of(element));
    } else {
        auto* e = qobject_cast<QLineEdit*>(w);
        if (e) {
            const std::string t = text_of(element);
            if (bytes(e->text()) != t) e->setText(panel_text(t));
            e->setModified(false);
        }
        report_text(element, text_of(element));
    }
    if (int(element) != first_focus_ && focus_frame_) focus_frame_();
    if (default_ >= 0) event_window_item(s_, window_, uint16_t(default_));
}

// Sees the events of the controls and of the combo boxes' edit parts before they do; true keeps an
// event from the widget.
bool qt_panel_host::eventFilter(QObject* o, QEvent* e) {
    auto* w = qobject_cast<QWidget*>(o);
    if (!w) return false;
    // The combo box's edit part speaks for its box.
    QWidget* owner = w->property("element").isValid() ? w : w->parentWidget();
    if (!owner || !owner->property("element").isValid()) return false;
    const auto element = uint16_t(owner->property("element").toInt());
    const panel_kind k = kind(element);
    switch (e->type()) {
        case QEvent::KeyPress: {
            auto* ke = static_cast<QKeyEvent*>(e);
            if (ke->key() == Qt::Key_Escape) {
                escape();
                return true;
            }
            if (ke->key() == Qt::Key_Pause) {
                if (focus_command_line_) focus_command_line_();
                return true;
            }
            const bool enter = ke->key() == Qt::Key_Return || ke->key() == Qt::Key_Enter;
            const bool edit = k.family == panel_family::edit || k.family == panel_family::hot_edit ||
                              k.family == panel_family::combo;
            // In a multi-line field Enter stays with the widget and makes a new line.
            if (enter && edit && !(k.traits & pc_multi_line)) {
                enter_in_edit(element, owner);
                return true;
            }
            return false;
        }
        case QEvent::FocusOut: {
            if (k.family == panel_family::edit || k.family == panel_family::hot_edit) {
                // Leaving a field reports its text, but only if it is the one still waiting; after
                // Enter or a hot report there is nothing left to send.
                if (changed_ == element) report_changed();
            } else if (k.family == panel_family::combo && w == owner) {
                if (changed_ == element) report_changed();
            } else if (k.family == panel_family::combo && changed_ == element) {
                auto* c = qobject_cast<QComboBox*>(owner);
                // While the box's own list is open, the edit part's loss of focus does not report
                // the typed text.
                if (c && !c->view()->isVisible()) report_changed();
            }
            return false;
        }
        case QEvent::MouseButtonPress:
            if (s_.help_pick_mode) {
                // The press is swallowed, so a button asked about is not also clicked.
                help_pick(element);
                return true;
            }
            return false;
        default: return false;
    }
}

// Gets the keys that a focused control did not take, and those typed while the panel itself has
// the focus. Without a default button Enter goes on to QWidget like any other key.
void qt_panel_host::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Escape) {
        escape();
        return;
    }
    if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && press_default()) return;
    QWidget::keyPressEvent(e);
}

// Gives the focus once per rebuild, so later updates do not pull it away from where the user is.
// While the panel is hidden the request stays pending for a later call.
void qt_panel_host::give_first_focus() {
    if (!first_focus_pending_ || first_focus_ < 0 || !isVisible()) return;
    QWidget* w = control(uint16_t(first_focus_));
    if (!w) return;
    first_focus_pending_ = false;
    w->setFocus();
    // The cursor goes to the end with nothing selected, so typing adds to the text instead of
    // replacing it.
    if (auto* e = qobject_cast<QLineEdit*>(w)) e->end(false);
    else if (auto* c = qobject_cast<QComboBox*>(w); c && c->lineEdit()) c->lineEdit()->end(false);
    else if (auto* pe = qobject_cast<QPlainTextEdit*>(w)) pe->moveCursor(QTextCursor::End);
}

// --- the harness ----------------------------------------------------------------

bool qt_panel_host::harness(uint16_t element, const std::string& action, std::string* error, std::string* shown) {
    QWidget* w = control(element);
    if (!w) {
        *error = "no control for element " + std::to_string(element);
        return false;
    }
    // kestrel-headless's forms: "press" (nothing after the element) and
    // "=TEXT", which work the widget the way its kind takes them.
    if (action == "press" || (!action.empty() && action[0] == '=')) {
        const std::string text = action == "press" ? std::string() : action.substr(1);
        auto* b = qobject_cast<QAbstractButton*>(w);
        auto* l = qobject_cast<QListWidget*>(w);
        auto* c = qobject_cast<QComboBox*>(w);
        if (action == "press") {
            // For a list, press stands for a double click on the current row.
            if (l && l->currentItem()) {
                emit l->itemDoubleClicked(l->currentItem());
                return true;
            }
            if (b) return harness(element, "click", error, shown);
            *error = "element " + std::to_string(element) + " is no button or list with a chosen entry";
            return false;
        }
        // "=Red" becomes "pick Red" for a list, for a pulldown, and for a combo box that has such
        // an entry; a combo box without it gets the text typed.
        if (l || (c && (c->findText(panel_text(text)) >= 0 || !c->isEditable())))
            return harness(element, "pick " + text, error, shown);
        // Typed and reported, as when the focus leaves the field (Enter
        // would also press the dialog's default button).
        if (!harness(element, "type " + text, error, shown)) return false;
        report_changed();
        return true;
    }
    const size_t sp = action.find(' ');
    // Without a blank find gives npos, so the whole action is the verb and the argument stays
    // empty.
    const std::string verb = action.substr(0, sp);
    const std::string arg = sp == std::string::npos ? std::string() : action.substr(sp + 1);
    if (verb == "look") {
        // What the control shows: its text, the icon it draws, whether its
        // text has the modified look.
        std::string text;
        if (auto* b = qobject_cast<QAbstractButton*>(w)) text = bytes(b->text());
        else if (auto* l = qobject_cast<QLabel*>(w)) text = l->pixmap().isNull() ? bytes(l->text()) : "";
        else if (auto* e = qobject_cast<QLineEdit*>(w)) text = bytes(e->text());
        else if (auto* c = qobject_cast<QComboBox*>(w)) text = bytes(c->currentText());
        std::string line = "control " + std::to_string(element) + " \"" + text + "\"";
        const std::string icon = bytes(w->property("icon_text").toString());
        // The icon's name is known even when no picture could be made from it; such a control is
        // shown as "(not drawn)".
        const bool drawn = qobject_cast<QAbstractButton*>(w) ? !static_cast<QAbstractButton*>(w)->icon().isNull()
                                                              : qobject_cast<QLabel*>(w) && !static_cast<QLabel*>(w)->pixmap().isNull();
        if (!icon.empty()) line += std::string(" icon ") + icon + (drawn ? "" : " (not drawn)");
        if (w->property("modified").toBool()) line += " modified";
        if (shown) *shown = line;
        return true;
    }
    const auto key = [](QWidget* to, int k) {
        // sendEvent delivers at once and passes the event filter, so Return ends in enter_in_edit
        // before the harness goes on.
        QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier);
        QCoreApplication::sendEvent(to, &press);
    };
    if (verb == "click") {
        auto* b = qobject_cast<QAbstractButton*>(w);
        if (!b) {
            *error = "element " + std::to_string(element) + " is no button";
            return false;
        }
        b->click();
        return true;
    }
    if (verb == "text" || verb == "type") {
        QLineEdit* e = qobject_cast<QLineEdit*>(w);
        if (auto* c = qobject_cast<QComboBox*>(w)) e = c->lineEdit();
        if (e) {
            e->setFocus();
            e->selectAll();
            // With everything selected, insert replaces the text as typing would; setText would
            // not emit textEdited and the change would go unnoticed.
            e->insert(panel_text(arg));
            // "text" finishes with Return and so reports and may press the default button; "type"
            // leaves the text waiting as modified.
            if (verb == "text") key(e, Qt::Key_Return);
            return true;
        }
        if (auto* pe = qobject_cast<QPlainTextEdit*>(w)) {
            pe->setFocus();
            pe->selectAll();
            pe->insertPlainText(panel_text(arg));
            // Return would only add a line here, so the focus is handed back and the text reported
            // directly. If losing the focus has reported it already, the second call finds nothing
            // to do.
            if (verb == "text" && focus_frame_) focus_frame_();
            if (verb == "text") report_changed();
            return true;
        }
        *error = "element " + std::to_string(element) + " takes no text";
        return false;
    }
    if (verb == "pick") {
        if (auto* c = qobject_cast<QComboBox*>(w)) {
            const int i = c->findText(panel_text(arg));
            if (i < 0) {
                *error = "no entry \"" + arg + "\" among " + std::to_string(c->count()) +
                         (c->count() ? " (the last \"" + bytes(c->itemText(c->count() - 1)) + "\")" : std::string());
                return false;
            }
            c->setCurrentIndex(i);
            // setCurrentIndex does not emit activated, so the handler is called by hand.
            chosen(element, i);
            return true;
        }
        if (auto* l = qobject_cast<QListWidget*>(w)) {
            const auto found = l->findItems(panel_text(arg), Qt::MatchExactly);
            if (found.isEmpty()) {
                *error = "no entry \"" + arg + "\"";
                return false;
            }
            // In a multi-selection list a pick toggles the entry, so picking it twice turns it off
            // again; elsewhere it becomes the current and selected row. The report follows from
            // the selection signal.
            if (l->selectionMode() == QAbstractItemView::MultiSelection) found.front()->setSelected(!found.front()->isSelected());
            else l->setCurrentItem(found.front());
            return true;
        }
        *error = "element " + std::to_string(element) + " has no entries";
        return false;
    }
    if (verb == "drop") {
        // qt_drag_list has no Q_OBJECT of its own, so qobject_cast could not tell it from a plain
        // QListWidget.
        auto* dl = dynamic_cast<qt_drag_list*>(w);
        int from = -1, to = -1;
        std::istringstream in(arg);
        if (!dl || !(in >> from >> to)) {
            *error = "drop needs a drag list and two rows";
            return false;
        }
        dl->drop(from, to);
        return true;
    }
    if (verb == "drop-down") {
        auto* c = qobject_cast<QComboBox*>(w);
        if (!c) {
            *error = "element " + std::to_string(element) + " has no list to open";
            return false;
        }
        // Opening runs the box's request to the core; the list is closed again at once, as the
        // request is what matters here.
        c->showPopup();
        c->hidePopup();
        return true;
    }
    *error = "unknown action " + verb;
    return false;
}

}  // namespace ksx
