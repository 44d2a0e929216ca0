// The controls of a panel window under QT_QPA_PLATFORM=offscreen: every
// control class built from message 49 as a widget on the dialog grid (the
// widget tree compared, not pixels), the states of message 50 shown, and
// what the user does to each one as the events the core reads, in the order
// it must read them.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QtTest/QtTest>
#include <sstream>

#include "app/system_modules.h"
#include "base/packet.h"
#include "proto/input_items.h"
#include "ui/common/input_events.h"
#include "ui/common/screen_driver.h"
#include "ui/qt/qt_child_window.h"
#include "ui/qt/qt_frame.h"
#include "ui/qt/qt_modules.h"
#include "ui/qt/qt_panel.h"
#include "ui/qt/qt_side.h"

using namespace ksx;

namespace {

using words = std::vector<uint16_t>;

proto::panel_control control(uint8_t code, uint8_t left, uint8_t top, uint8_t right, uint8_t bottom,
                             const std::string& text = "") {
    proto::panel_control p;
    p.code = code;
    p.left = left;
    p.top = top;
    p.right = right;
    p.bottom = bottom;
    p.text = text;
    return p;
}

proto::panel_state state(uint8_t code, uint16_t element, uint8_t st, const std::string& text = "") {
    proto::panel_state p;
    p.code = code;
    p.element = element;
    p.state = st;
    p.capacity = uint16_t(text.size() + 1);
    p.text = text;
    return p;
}

// One element of every code, a row of the grid each (four quarter lines).
enum element : uint16_t {
    e_check, e_radio, e_button, e_frame, e_caption, e_edit, e_text, e_bar, e_pulldown, e_large_edit,
    e_large_text, e_bar2, e_default, e_first_edit, e_medit, e_def_medit, e_list, e_drag_list, e_multi_list,
    e_combo, e_def_combo, e_static, e_dyn_combo, e_dyn_def_combo, e_hot_edit, e_def_hot_edit, e_hot_combo,
    e_def_hot_combo, e_dyn_hot_combo, e_dyn_def_hot_combo, e_count
};

}  // namespace

class qt_panel_test : public QObject {
    Q_OBJECT

    qt_side_state& q() { return qt_side(); }
    gui_side& s() { return qt_side().side; }
    std::istringstream no_input;
    std::ostringstream errors;
    qt_child_window* c = nullptr;

    std::vector<words> take() {
        std::vector<words> out;
        for (words& w : s().pending)
            if (!(w.size() >= 3 && w[0] == proto::in_window_input)) out.push_back(std::move(w));
        s().pending.clear();
        s().gui.dispatch_state = dispatch_core_waits;
        return out;
    }
    template <class M>
    void send(const M& m) {
        static uint8_t buf[8192];
        packet_writer w(buf, sizeof buf);
        proto::write(w, m);
        gui_screen_packet(s(), buf, w.pos, nullptr);
        s().gui.dispatch_state = dispatch_core_waits;
    }
    // The events a call of the input layer would post.
    words text_event(uint16_t element, const std::string& text) {
        take();
        event_dialog_text(s(), 1, 0, element, text);
        return take().at(0);
    }
    words item_event(uint16_t element) {
        take();
        event_window_item(s(), 1, element);
        return take().at(0);
    }
    words close_event() {
        take();
        event_close(s(), 1);
        return take().at(0);
    }
    static bool has_size_report(const std::vector<words>& ev) {
        for (const words& w : ev)
            if (!w.empty() && w[0] == proto::in_window_size) return true;
        return false;
    }
    template <class W>
    W* widget(uint16_t element) {
        return qobject_cast<W*>(c->panel()->control(element));
    }
    void focus(QWidget* w) {
        w->setFocus();
        QCoreApplication::processEvents();
        w->setFocus();
        take();
    }

private slots:
    void init() {
        system_modules_reset();
        qt_modules_reset();
        q().font_dir = KESTREL_FONT_DIR;
        q().input = &no_input;
        q().err = &errors;
        QVERIFY(qt_frame_make(q()));
        q().frame->show();
        q().frame->started = true;
        QVERIFY(QTest::qWaitForWindowExposed(q().frame));
        // A dialog window (no text flags) of 60 columns and 40 lines.
        proto::msg_window_create m;
        m.window = 1;
        m.columns = 60;
        m.lines = 40;
        m.title = "Panel";
        send(m);
        c = qt_child(1);
        QVERIFY(c);
        (void)QTest::qWaitForWindowExposed(c->outer());
        proto::msg_panel_controls pc;
        pc.window = 1;
        for (uint8_t code = 1; code <= 30; ++code) {
            const uint8_t top = uint8_t((code - 1) * 4);
            std::string text;
            switch (code) {
                case 1: text = "check"; break;
                case 2: text = "radio"; break;
                case 3: text = "Off,On"; break;
                case 4: text = "Frame"; break;
                case 5: text = "Caption"; break;
                case 9: text = std::string("one,\x02hidden,\x08two"); break;
                case 13: text = "OK"; break;
                case 17:
                case 18:
                case 19: text = "a,b,c"; break;
                case 22: text = "static"; break;
                default: break;
            }
            // Frames span two lines; multi-line fields and lists three.
            const uint8_t bottom = uint8_t(top + (code == 4 ? 7 : (code == 15 || code == 16 || (code >= 17 && code <= 19)) ? 11 : 3));
            pc.controls.push_back(control(code, 0, top, 39, bottom, text));
        }
        send(pc);
        take();
    }
    void cleanup() {
        s().settings.no_escape = false;
        s().help_pick_mode = false;
        qt_frame_destroy(q());
    }

    // Every code of message 49 makes its widget in the dialog area, with
    // the control id of its class, on the grid of 8 x 20 pixel cells with a
    // 2-pixel margin.
    void every_control_class_is_built() {
        QVERIFY(c->panel());
        QVERIFY(c->findChild<QScrollArea*>("dialog_area"));
        QStringList tree;
        for (uint16_t e = 0; e < e_count; ++e) {
            QWidget* w = c->panel()->control(e);
            QVERIFY2(w, qPrintable(QString::number(e)));
            QVERIFY(w->isVisible());
            tree << QString("%1 %2 %3").arg(e).arg(w->metaObject()->className()).arg(w->objectName());
        }
        const QStringList expected = {
            "0 QCheckBox control6000",          "1 QRadioButton control6001",
            "2 QPushButton control6002",        "3 QWidget control1003",
            "4 QWidget control1004", "5 QLineEdit control2005",
            "6 QLabel control1006",             "7 QWidget control1007",
            "8 QComboBox control4008",          "9 QLineEdit control2009",
            "10 QLabel control100a",            "11 QWidget control100b",
            "12 QPushButton control600c",       "13 QLineEdit control200d",
            "14 QPlainTextEdit control200e",    "15 QPlainTextEdit control200f",
            "16 QListWidget control3010",       "17 QListWidget control3011",
            "18 QListWidget control3012",       "19 QComboBox control5013",
            "20 QComboBox control5014", "21 QLabel control1015",
            "22 QComboBox control5016",
            "23 QComboBox control5017", "24 QLineEdit control7018",
            "25 QLineEdit control7019",
            "26 QComboBox control501a",
            "27 QComboBox control501b",
            "28 QComboBox control501c",
            "29 QComboBox control501d",
        };
        QCOMPARE(tree, expected);
        // Places: row n starts at 2 + n x 20; check boxes half a cell wider.
        QCOMPARE(c->panel()->control(e_edit)->geometry(), QRect(2, 2 + 5 * 20, 160, 20));
        QCOMPARE(c->panel()->control(e_check)->geometry(), QRect(2, 2, 164, 20));
        QCOMPARE(c->panel()->control(e_large_edit)->geometry(), QRect(2, 2 + 9 * 20 - 2, 160, 27));
        QCOMPARE(c->panel()->control(e_list)->geometry(), QRect(2, 2 + 16 * 20, 160, 60));
        // The pull-down leaves out 0x02
        // items and shows 0x08 ones without their marker.
        auto* pulldown = widget<QComboBox>(e_pulldown);
        QCOMPARE(pulldown->count(), 2);
        QCOMPARE(pulldown->itemText(1), QString("two"));
        QVERIFY(!pulldown->isEditable());
        QVERIFY(widget<QComboBox>(e_combo)->isEditable());
        QCOMPARE(c->panel()->default_element(), int(e_default));
        QCOMPARE(c->panel()->first_focus_element(), int(e_first_edit));
    }

    // Message 50 sets every family's state.
    // A dialog sized by the core to just hold its elements (21 columns, 4
    // lines: a field on the first lines, buttons on the last one up to the
    // right edge) shows them all without scrolling, and reports that size.
    void dialog_holds_its_elements() {
        proto::msg_window_create m;
        m.window = 2;
        m.columns = 21;
        m.lines = 4;
        m.title = "Pick";
        send(m);
        qt_child_window* d = qt_child(2);
        QVERIFY(d);
        (void)QTest::qWaitForWindowExposed(d->outer());
        proto::msg_panel_controls pc;
        pc.window = 2;
        pc.controls = {control(6, 2, 4, 41, 7), control(3, 2, 12, 17, 15, "OK"), control(3, 22, 12, 41, 15, "Cancel")};
        send(pc);
        QCoreApplication::processEvents();
        auto* area = d->findChild<QScrollArea*>("dialog_area");
        QVERIFY(area);
        QVERIFY(!area->verticalScrollBar()->isVisible());
        QVERIFY(!area->horizontalScrollBar()->isVisible());
        const QRect shown = area->viewport()->rect();
        for (uint16_t e = 0; e < 3; ++e) {
            QWidget* w = d->panel()->control(e);
            QVERIFY(w);
            QVERIFY2(shown.contains(w->geometry()), qPrintable(QString::number(e)));
        }
        QVERIFY(!has_size_report(take()));
    }

    void states_show() {
        proto::msg_panel_states ps;
        ps.window = 1;
        proto::panel_state bar = state(8, e_bar, 0);
        bar.start = 50;
        bar.end = 150;
        proto::panel_state list_items = state(17, e_multi_list, 255, std::string("a\x01" "b\x01" "c\x01"));
        proto::panel_state combo_items = state(20, e_combo, 255, std::string("x\x01" "\x08(clear)\x01" "y\x01"));
        ps.states = {state(1, e_check, 1), state(2, e_radio, 2), state(3, e_button, 1), state(6, e_edit, 0, "text"),
                     state(7, e_text, 2, "greyed"), bar, state(9, e_pulldown, 0, "two"), list_items,
                     state(19, e_multi_list, 0, "a,c"), combo_items, state(20, e_combo, 0, "typed"),
                     state(22, e_static, 0, "new static"), state(6, e_medit, 0, "l1\nl2"), state(3, e_default, 1)};
        send(ps);
        QVERIFY(widget<QCheckBox>(e_check)->isChecked());
        QVERIFY(!widget<QRadioButton>(e_radio)->isEnabled());
        // The button's second face while it is checked.
        QCOMPARE(widget<QPushButton>(e_button)->text(), QString("On"));
        // A button of one face checked: pressed (the current tab).
        QVERIFY(widget<QPushButton>(e_default)->isChecked());
        QCOMPARE(widget<QLineEdit>(e_edit)->text(), QString("text"));
        QCOMPARE(widget<QLabel>(e_text)->text(), QString("greyed"));
        QVERIFY(!widget<QLabel>(e_text)->isEnabled());
        QCOMPARE(widget<QComboBox>(e_pulldown)->currentText(), QString("two"));
        auto* multi = widget<QListWidget>(e_multi_list);
        QCOMPARE(multi->count(), 3);
        QVERIFY(multi->item(0)->isSelected() && !multi->item(1)->isSelected() && multi->item(2)->isSelected());
        auto* combo = widget<QComboBox>(e_combo);
        QCOMPARE(combo->count(), 3);
        QCOMPARE(combo->itemText(1), QString("(clear)"));
        QCOMPARE(combo->currentText(), QString("typed"));
        QCOMPARE(widget<QLabel>(e_static)->text(), QString("new static"));
        QCOMPARE(widget<QPlainTextEdit>(e_medit)->toPlainText(), QString("l1\nl2"));
        // Back: the first face; an empty selection text clears the list.
        ps.states = {state(3, e_button, 0), state(19, e_multi_list, 0, ""), state(3, e_default, 0)};
        send(ps);
        QCOMPARE(widget<QPushButton>(e_button)->text(), QString("Off"));
        QVERIFY(!widget<QPushButton>(e_default)->isChecked());
        // A press reports the element and keeps the core's look.
        take();
        QTest::mouseClick(widget<QPushButton>(e_default), Qt::LeftButton);
        QCOMPARE(take(), (std::vector<words>{item_event(e_default)}));
        QVERIFY(!widget<QPushButton>(e_default)->isChecked());
        QVERIFY(multi->selectedItems().isEmpty());
    }

    // A typed text is reported before the activation that follows it; hot
    // fields report every keystroke; Return in a field enters it and
    // presses the default button.
    void texts_and_activations() {
        auto* edit = widget<QLineEdit>(e_edit);
        focus(edit);
        QTest::keyClicks(edit, "ab");
        QVERIFY(take().empty());  // not yet: the field reports when left
        QTest::mouseClick(widget<QPushButton>(e_button), Qt::LeftButton);
        std::vector<words> ev = take();
        QCOMPARE(ev, (std::vector<words>{text_event(e_edit, "ab"), item_event(e_button)}));
        auto* hot = widget<QLineEdit>(e_hot_edit);
        focus(hot);
        QTest::keyClicks(hot, "xy");
        ev = take();
        QCOMPARE(ev, (std::vector<words>{text_event(e_hot_edit, "x"), text_event(e_hot_edit, "xy")}));
        auto* first = widget<QLineEdit>(e_first_edit);
        focus(first);
        QTest::keyClicks(first, "5");
        QTest::keyClick(first, Qt::Key_Return);
        ev = take();
        QCOMPARE(ev, (std::vector<words>{text_event(e_first_edit, "5"), item_event(e_default)}));
        // A check box reports its press and keeps the core's state.
        auto* check = widget<QCheckBox>(e_check);
        QTest::mouseClick(check, Qt::LeftButton, {}, QPoint(6, 10));
        QCOMPARE(take(), (std::vector<words>{item_event(e_check)}));
        QVERIFY(!check->isChecked());
    }

    // Lists: a selection reports the selected items, a double-click ",";
    // a drag list's drop the new order; a pull-down its item; a combo
    // box's clear entry empties it; a list-on-request box asks for its list
    // each time it opens.
    void lists_and_choices() {
        std::string error;
        QVERIFY(c->panel()->harness(e_list, "pick b", &error));
        QCOMPARE(take(), (std::vector<words>{text_event(e_list, "b")}));
        auto* list = widget<QListWidget>(e_list);
        const QRect r = list->visualItemRect(list->item(2));
        QTest::mousePress(list->viewport(), Qt::LeftButton, {}, r.center());
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, r.center());
        const std::vector<words> ev = take();
        QVERIFY(!ev.empty());
        QCOMPARE(ev.back(), text_event(e_list, ","));
        QVERIFY(c->panel()->harness(e_drag_list, "drop 0 2", &error));
        QCOMPARE(take(), (std::vector<words>{text_event(e_drag_list, "b,a,c")}));
        QVERIFY(c->panel()->harness(e_pulldown, "pick two", &error));
        QCOMPARE(take(), (std::vector<words>{text_event(e_pulldown, "two")}));
        proto::msg_panel_states ps;
        ps.window = 1;
        ps.states = {state(20, e_combo, 255, std::string("x\x01" "\x08(clear)\x01")), state(20, e_combo, 0, "x")};
        send(ps);
        QVERIFY(c->panel()->harness(e_combo, "pick (clear)", &error));
        QCOMPARE(widget<QComboBox>(e_combo)->currentText(), QString());
        QCOMPARE(take(), (std::vector<words>{text_event(e_combo, "")}));
        QVERIFY(c->panel()->harness(e_dyn_combo, "drop-down", &error));
        QVERIFY(c->panel()->harness(e_dyn_combo, "drop-down", &error));
        QCOMPARE(take(), (std::vector<words>{text_event(e_dyn_combo, "\x01"), text_event(e_dyn_combo, "\x01")}));
        QVERIFY(!c->panel()->harness(e_frame, "click", &error));
        QVERIFY(!c->panel()->harness(200, "click", &error));
    }

    // Escape in a control asks to close the window, unless NOESCAPE is set;
    // in help-pick mode a click only names the element.
    void escape_and_help_pick() {
        auto* edit = widget<QLineEdit>(e_edit);
        focus(edit);
        QTest::keyClick(edit, Qt::Key_Escape);
        QCOMPARE(take(), (std::vector<words>{close_event()}));
        s().settings.no_escape = true;
        QTest::keyClick(edit, Qt::Key_Escape);
        QVERIFY(take().empty());
        s().help_pick_mode = true;
        QTest::mouseClick(widget<QPushButton>(e_button), Qt::LeftButton);
        take();
        event_help_item(s(), 1, e_button);
        const words help = take().at(0);
        s().help_pick_mode = true;
        QTest::mouseClick(widget<QPushButton>(e_button), Qt::LeftButton);
        QCOMPARE(take(), (std::vector<words>{help}));
        QVERIFY(!s().help_pick_mode);
    }

    // A list split over two messages numbers its elements on; a new list
    // replaces the controls.
    void continued_and_replaced_lists() {
        proto::msg_panel_controls a;
        a.window = 1;
        a.controls = {control(3, 0, 0, 9, 3, "first")};
        a.continued = true;
        send(a);
        proto::msg_panel_controls b;
        b.window = 1;
        b.controls = {control(6, 0, 4, 9, 7)};
        send(b);
        QCOMPARE(c->panel()->control_count(), size_t(2));
        QCOMPARE(c->panel()->control(1)->objectName(), QString("control2001"));
        QVERIFY(!c->panel()->control(2));
    }
};

QTEST_MAIN(qt_panel_test)
#include "qt_panel_test.moc"
