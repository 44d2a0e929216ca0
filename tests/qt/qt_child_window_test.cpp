// The core's windows as desktop windows under QT_QPA_PLATFORM=offscreen:
// windows made by message 30 as the core writes it, their keys, mouse,
// sizing, updates and controls as the events the core reads, the clipboard
// and drops, and find and replace in an editor window.
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QClipboard>
#include <QMdiArea>
#include <QMimeData>
#include <QUrl>
#include <QtTest/QtTest>
#include <sstream>

#include "app/system_modules.h"
#include "base/packet.h"
#include "proto/input_items.h"
#include "proto/picture.h"
#include "ui/common/gui_pump.h"
#include "ui/common/input_events.h"
#include "ui/common/screen_driver.h"
#include "ui/qt/qt_child_window.h"
#include "ui/qt/qt_clip_drop.h"
#include "ui/qt/qt_edit_find.h"
#include "ui/qt/qt_frame.h"
#include "ui/qt/qt_panel.h"
#include "ui/qt/qt_modules.h"
#include "ui/qt/qt_side.h"

using namespace ksx;

namespace {

using words = std::vector<uint16_t>;

// The fixture's base window: 40 columns of 8 pixels and 10 lines of 16 make a data area of 320 by
// 160 pixels, the numbers later checks rest on. Tests change single fields of the returned message
// before they send it; what is not set here keeps the message's own defaults.
proto::msg_window_create text_window(uint8_t n, uint16_t flags = 0x08, uint8_t scroll = 3) {
    proto::msg_window_create m;
    m.window = n;
    m.flags = flags;
    m.scroll = scroll;
    m.cell_w = 8;
    m.cell_h = 16;
    m.columns = 40;
    m.lines = 10;
    m.title = "B::Data";
    return m;
}

// Drags recorded instead of run.
std::vector<QString> g_drags;
// Has the signature that qt_drag_run takes. It only stores the text and returns, so a test can
// look at the drag without a drag loop waiting for a mouse.
void record_drag(gui_side&, QWidget*, const QString& text) { g_drags.push_back(text); }

// A core that destroys the window at once when its close event arrives
// (message 35 inside the close box's handler).
void deliver_and_destroy(gui_side& s, const uint16_t* w, size_t n) {
    // Passed on first, so that the close event is still in the pending list for the test to read
    // after the window has gone.
    input_deliver_as_reply(s, w, n);
    // The length test comes first because w[1], the window number, is read below; events of other
    // kinds only take the normal path.
    if (n >= 2 && w[0] == proto::in_close) {
        uint8_t buf[16];
        packet_writer pw(buf, sizeof buf);
        proto::write(pw, proto::msg_window_destroy{uint8_t(w[1])});
        gui_screen_packet(s, buf, pw.pos, nullptr);
    }
}

}  // namespace

// Each test plays the core's part: send() hands the side a message as a packet, and take()
// collects the events the widgets produced in answer. Both work on the one side state behind
// qt_side(), which outlives a single test, so init() resets the modules and builds a new frame
// before each test and cleanup() destroys it.
class qt_child_window_test : public QObject {
    Q_OBJECT

    qt_side_state& q() { return qt_side(); }
    // A reference into the shared state, so settings such as help_pick_mode that a test writes
    // through it are seen by the widgets at once.
    gui_side& s() { return qt_side().side; }
    // Left empty. The side keeps only the addresses of this stream and of errors, so both are
    // members and outlive each test. Text in errors adds up over the tests, which is why it is
    // searched for a message and not compared whole.
    std::istringstream no_input;
    std::ostringstream errors;

    // Swapping with an empty list both returns the events and clears them, so each call reports
    // only what came since the last one. The dispatch state is put back to the core waiting, so
    // the next step starts as if the core were asking for input again.
    std::vector<words> take() {
        std::vector<words> out;
        out.swap(s().pending);
        s().gui.dispatch_state = dispatch_core_waits;
        return out;
    }
    // Events without the focus reports (6, 7) that activation brings.
    std::vector<words> take_input() {
        // Made for exact comparisons, where a focus report would be one event too many. The size
        // test guards w[2], as some events have fewer than three words. A test of the focus
        // reports themselves has to use take().
        std::vector<words> out;
        for (words& w : take())
            if (!(w.size() >= 3 && w[0] == proto::in_window_input && (w[2] == 6 || w[2] == 7))) out.push_back(std::move(w));
        return out;
    }
    // The focus is set twice because the events handled in between, such as a window's activation,
    // can move it elsewhere. The events this causes are thrown away, so a test that wants to see
    // them must call setFocus() itself.
    void focus(QWidget* w) {
        w->setFocus();
        QCoreApplication::processEvents();
        w->setFocus();
        take();
    }
    // Looks for an event equal in every word and ignores its position and its neighbours. It suits
    // steps that may bring other events too; where nothing else may arrive, the tests compare the
    // whole list.
    bool has(const std::vector<words>& ev, const words& w) { return std::find(ev.begin(), ev.end(), w) != ev.end(); }
    template <class M>
    void send(const M& m) {
        // Static, so each message type gets one 8192-byte buffer that the next send of that type
        // overwrites. Only the w.pos bytes written are handed on.
        static uint8_t buf[8192];
        packet_writer w(buf, sizeof buf);
        proto::write(w, m);
        gui_screen_packet(s(), buf, w.pos, nullptr);
        s().gui.dispatch_state = dispatch_core_waits;
    }
    // Returns null when the message made no window, so callers check the result before using it.
    // The wait is skipped for a window that is not visible, since it would never be exposed and
    // the wait would run to its timeout. Events from the opening are dropped.
    qt_child_window* open(const proto::msg_window_create& m) {
        send(m);
        qt_child_window* c = qt_child(m.window);
        if (c && c->outer()->isVisible()) (void)QTest::qWaitForWindowExposed(c->outer());
        take();
        return c;
    }

private slots:
    // The font directory and the two streams are set before the frame is made, and the frame is
    // shown before the wait for its exposure. The final take() drops what showing the frame
    // reported, so a test begins with an empty event list.
    void init() {
        system_modules_reset();
        qt_modules_reset();
        q().font_dir = KESTREL_FONT_DIR;
        // Boxes go to the error stream (as under --input).
        q().input = &no_input;
        q().err = &errors;
        QVERIFY(qt_frame_make(q()));
        q().frame->show();
        q().frame->started = true;
        QVERIFY(QTest::qWaitForWindowExposed(q().frame));
        g_drags.clear();
        qt_drag_run = record_drag;
        take();
    }
    // Qt Test runs this after each test function, also after a failed one, so the recording drag
    // function does not stay installed.
    void cleanup() {
        qt_drag_run = qt_drag_run_desktop;
        qt_frame_destroy(q());
    }

    // An edit field with drop-down proposals (the memory dialogs' address
    // fields): a combo box over its cells lists the proposals sent with its
    // states; choosing one, or typing a text and Return, sends it as the
    // field's text; the disabled state and the control's removal follow.
    void dropdown_field_offers_the_proposals() {
        qt_child_window* c = open(text_window(1));
        QVERIFY(c);
        proto::msg_panel_controls pc;
        pc.window = 1;
        // Code 23 makes the drop-down field. Its edges are in whole cells with the right one
        // exclusive: 2 to 30 is 28 columns, or 224 pixels. With a bottom of 255 the field is one
        // line high, as the geometry check below shows.
        proto::panel_control field;
        field.code = 23;
        field.left = 2;
        field.top = 1;
        field.right = 30;
        field.bottom = 255;
        proto::panel_control ok;
        ok.code = 3;
        ok.left = 31;
        ok.top = 1;
        ok.right = 36;
        ok.bottom = 255;
        ok.text = "Ok";
        pc.controls = {field, ok};
        send(pc);
        proto::panel_state items;
        items.code = 20;
        items.element = 0;
        items.state = 255;
        items.capacity = 40;
        // Each proposal ends with the byte 1. The literal is split because D is a hex digit:
        // written in one piece, \x01D would be read as the single character 0x1D and the two
        // proposals would run together.
        items.text = std::string("0x100\x01") + "D:0x200--0x2FF\x01";
        // Copied so that code and element name the same field. State 255 above carried the list;
        // state 0 carries the field's current text, here one that is not among the proposals, so
        // the box must show free text as well.
        proto::panel_state selection = items;
        selection.state = 0;
        selection.capacity = 256;
        selection.text = "0x40";
        proto::msg_panel_states ps;
        ps.window = 1;
        ps.states = {items, selection};
        send(ps);
        qt_dropdown_field* f = c->dropdown(0);
        QVERIFY(f);
        // Element 1 is the Ok button. The lookup goes by position in the control list and gives
        // null when that control is not a drop-down.
        QVERIFY(!c->dropdown(1));
        QCOMPARE(f->count(), 2);
        QCOMPARE(f->itemText(0), QString("0x100"));
        QCOMPARE(f->itemText(1), QString("D:0x200--0x2FF"));
        QCOMPARE(f->currentText(), QString("0x40"));
        QCOMPARE(f->geometry(), QRect(2 * 8, 1 * 16, 28 * 8, 16));
        QVERIFY(f->isEnabled());
        // Builds the expected event with the side's own encoder instead of spelling out its words.
        // It empties the pending list before and after, so the events under test must be taken
        // before this is called.
        const auto sent = [this](const std::string& text) {
            take();
            event_dialog_text(s(), 1, 0, 0, text);
            return take();
        };
        take();
        // Emits the signal directly, as if the second proposal had been picked, without opening
        // the popup.
        f->activated(1);
        std::vector<words> ev = take();
        QVERIFY(has(ev, sent("D:0x200--0x2FF").at(0)));
        focus(f->lineEdit());
        f->setEditText("");
        QTest::keyClicks(f->lineEdit(), "here+4");
        QTest::keyClick(f->lineEdit(), Qt::Key_Return);
        ev = take();
        QVERIFY(has(ev, sent("here+4").at(0)));
        selection.state = 2;
        ps.states = {items, selection};
        send(ps);
        QVERIFY(!f->isEnabled());
        // The list without the field replaces the old one, so Ok moves up to element 0, which is
        // then no drop-down and gives null.
        pc.controls = {ok};
        send(pc);
        QVERIFY(!c->dropdown(0));
    }

    // The panel strip above a text window's list (the help window's tabs
    // and fields): its controls are placed in half columns and quarter
    // lines, show the states the core sends, and report presses as the
    // element's item and a field's text with Return; a new control list
    // replaces them.
    void strip_controls_follow_the_panel() {
        // The flag asks for the panel strip; header_height reserves its space above the data area,
        // which bars_above() then reports as more than zero.
        proto::msg_window_create m = text_window(1, 0x08 | proto::create_panel_flag);
        m.header_height = 7;
        qt_child_window* c = open(m);
        QVERIFY(c);
        QVERIFY(c->bars_above() > 0);
        const auto control = [](uint8_t code, uint8_t left, uint8_t top, uint8_t right, uint8_t bottom,
                                const std::string& text) {
            proto::panel_control p;
            p.code = code;
            p.left = left;
            p.top = top;
            p.right = right;
            p.bottom = bottom;
            p.text = text;
            return p;
        };
        proto::msg_panel_controls pc;
        pc.window = 1;
        // Left, top, right and bottom. A half column and a quarter line are both 4 pixels with
        // these 8 by 16 cells. The place in this list is the element number that states and events
        // use.
        pc.controls = {control(3, 2, 0, 58, 3, "Content"), control(1, 182, 36, 218, 51, "use filter:"),
                       control(7, 6, 36, 38, 51, ""), control(26, 42, 36, 148, 51, ""), control(2, 6, 60, 22, 75, "all")};
        send(pc);
        const auto state = [](uint8_t code, uint16_t element, uint8_t st, const std::string& text) {
            proto::panel_state p;
            p.code = code;
            p.element = element;
            p.state = st;
            p.text = text;
            return p;
        };
        proto::msg_panel_states ps;
        ps.window = 1;
        // Element 3 was listed with code 26 while its state comes with code 6, and the text must
        // still reach that field.
        ps.states = {state(3, 0, 0, ""), state(1, 1, 1, ""), state(7, 2, 0, "Find Index: "), state(6, 3, 0, "data"),
                     state(2, 4, 0, "")};
        send(ps);
        // The casts give null for a widget of another class, so the joint check below also proves
        // which kind of widget each control code made.
        auto* button = qobject_cast<QPushButton*>(c->strip_control(0));
        auto* check = qobject_cast<QCheckBox*>(c->strip_control(1));
        auto* text = qobject_cast<QLabel*>(c->strip_control(2));
        auto* field = qobject_cast<QLineEdit*>(c->strip_control(3));
        auto* radio = qobject_cast<QRadioButton*>(c->strip_control(4));
        QVERIFY(button && check && text && field && radio);
        QCOMPARE(button->text(), QString("Content"));
        // On the grid: 2 pixels of margin, right and bottom edges inclusive.
        QCOMPARE(button->geometry(), QRect(2 + 8, 2, 57 * 4, 16));
        // Traced: left 42 half columns is 168 pixels, plus the margin 170; top 36 quarter lines is
        // 144, plus the margin 146; 42 to 148 inclusive is 107 half columns or 428 pixels; 36 to
        // 51 inclusive is 16 quarter lines or 64.
        QCOMPARE(field->geometry(), QRect(2 + 21 * 8, 2 + 9 * 16, 107 * 4, 4 * 16));
        QVERIFY(check->isChecked());
        QVERIFY(!radio->isChecked());
        QCOMPARE(text->text(), QString("Find Index: "));
        QCOMPARE(field->text(), QString("data"));
        // Clears the pending list, lets the side encode a press of this element and returns that
        // event. As it empties the list, the real events are taken into ev first.
        const auto item = [this](uint16_t element) {
            take();
            event_window_item(s(), 1, element);
            return take().at(0);
        };
        take();
        QTest::mouseClick(button, Qt::LeftButton);
        std::vector<words> ev = take();
        QVERIFY(has(ev, item(0)));
        QTest::mouseClick(radio, Qt::LeftButton);
        ev = take();
        QVERIFY(has(ev, item(4)));
        focus(field);
        field->setText("");
        QTest::keyClicks(field, "string");
        QTest::keyClick(field, Qt::Key_Return);
        ev = take();
        take();
        event_dialog_text(s(), 1, 0, 3, "string");
        QVERIFY(has(ev, take().at(0)));
        // The core's states win over the widgets' own.
        ps.states = {state(2, 4, 1, ""), state(1, 1, 2, "")};
        send(ps);
        QVERIFY(radio->isChecked());
        QVERIFY(!check->isEnabled());
        // Another tab: another list of controls; the find field with its
        // history lies in the strip too.
        pc.controls = {control(3, 2, 0, 58, 3, "Content"), control(5, 2, 20, 300, 108, " Find"),
                       control(24, 48, 36, 156, 51, "")};
        send(pc);
        QVERIFY(qobject_cast<QPushButton*>(c->strip_control(0)));
        // The caption is checked by its kind in the panel, not through strip_control(). The old
        // list had five controls and this one has three, so element 3 must be gone.
        QCOMPARE(c->panel()->kind(1).family, panel_family::caption);
        QVERIFY(!c->strip_control(3));
        auto* history = qobject_cast<QComboBox*>(c->strip_control(2));
        QVERIFY(history && history->isEditable());
        // dropdown() finds only fields lying over the data cells. The same kind of box in the
        // strip is reached through strip_control(), and its parent is not the data widget.
        QVERIFY(!c->dropdown(2));
        QVERIFY(history->parentWidget() != c->data());
        QCOMPARE(history->geometry(), QRect(2 + 24 * 8, 2 + 9 * 16, 109 * 4, 4 * 16));
    }

    void creation_cascade_hidden_and_refused() {
        qt_child_window* a = open(text_window(1));
        QVERIFY(a && a->sub());
        QVERIFY(q().frame->area()->subWindowList().contains(a->sub()));
        QCOMPARE(a->outer()->windowTitle(), QString("B::Data"));
        QCOMPARE(a->sub()->pos(), QPoint(0, 10));
        qt_child_window* b = open(text_window(2));
        // The cascade moves each new window by 20 pixels both ways: from (0, 10) to (20, 30).
        QCOMPARE(b->sub()->pos(), QPoint(20, 30));
        // The data area holds the cells asked for.
        QCOMPARE(a->data()->size(), QSize(320, 160));
        // Hidden (show flag 1): made, not shown.
        proto::msg_window_create hidden = text_window(3);
        hidden.show = 1;
        qt_child_window* h = open(hidden);
        QVERIFY(h && !h->outer()->isVisible());
        // Centred (0x80) in the area.
        qt_child_window* c = open(text_window(4, 0x88));
        const QRect vp = q().frame->area()->viewport()->rect();
        // One pixel of tolerance, because halving an odd remainder rounds to one side.
        QVERIFY(std::abs(c->sub()->geometry().center().x() - vp.center().x()) <= 1);
        // A top-level window (0x1000) with its system-menu button.
        qt_child_window* t = open(text_window(5, 0x1008));
        QVERIFY(!t->sub() && t->isWindow());
        QVERIFY(t->findChild<QToolButton*>("system_menu"));
        // Index 128: the box and no window.
        proto::msg_window_create big = text_window(0);
        uint8_t buf[256];
        packet_writer w(buf, sizeof buf);
        proto::write(w, big);
        // Byte 1 of the packet is the window number. It is patched after writing, so the packet
        // goes straight to gui_screen_packet() and not through send().
        buf[1] = 128;
        gui_screen_packet(s(), buf, w.pos, nullptr);
        QVERIFY(errors.str().find(text_window_create_error) != std::string::npos);
    }

    // The window icon from the picture module: a built-in icon by number or
    // the text message 30 carried, transparent where its mask is clear, on
    // MDI children and top-level windows; none for an unknown name or under
    // NOBITMAP. A button-bar text "[pic]caption" shows the picture too.
    void window_icons() {
        auto image_of = [](QWidget* w) {
            return w->windowIcon().pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32);
        };
        // Compares size and transparency only: a pixel must be opaque exactly where the module's
        // mask is set. Colours are not looked at here, so the red pixel of the text icon is
        // checked on its own further down.
        auto same_as_module = [](const QImage& img, const std::string& text) {
            const proto::window_icon want = proto::icon_make_window_icon(text, false);
            if (!want.made || img.size() != QSize(16, 16)) return false;
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < 16; ++x) {
                    // The mask runs row by row with 16 entries each, so pixel (1, 1) is entry 17.
                    const size_t i = size_t(y * 16 + x);
                    if ((qAlpha(img.pixel(x, y)) != 0) != want.mask[i]) return false;
                }
            return true;
        };
        proto::msg_window_create numbered = text_window(1);
        numbered.icon = 26;  // HELPW
        qt_child_window* a = open(numbered);
        QVERIFY(a && a->sub());
        QVERIFY(!a->outer()->windowIcon().isNull());
        QVERIFY(same_as_module(image_of(a->outer()), ":HELPW"));

        // Rows: two red pixels on the first row, one on the second; the
        // rest transparent.
        proto::msg_window_create rows = text_window(2, 0x1008);
        rows.icon = proto::create_icon_text;
        rows.icon_text = "RR,R";
        qt_child_window* t = open(rows);
        QVERIFY(t && !t->sub());
        const QImage img = image_of(t->outer());
        QVERIFY(same_as_module(img, "RR,R"));
        QCOMPARE(img.pixel(0, 0), qRgb(255, 0, 0));
        // The top byte of an ARGB32 pixel is its alpha. The comma ended the first row, and the
        // second has just one R, so (1, 1) lies past its end and is clear.
        QCOMPARE(img.pixel(1, 1) >> 24, 0u);
        QCOMPARE(img.pixel(15, 15) >> 24, 0u);

        proto::msg_window_create unknown = text_window(3);
        unknown.icon = proto::create_icon_text;
        unknown.icon_text = ":NOSUCHICON";
        // No icon: a blank one, not the toolkit's logo a sub-window shows
        // for a null icon.
        const auto blank = [&image_of](QWidget* w) {
            // A null icon fails the check: the window must have an icon set, with each pixel
            // transparent.
            if (w->windowIcon().isNull()) return false;
            const QImage img = image_of(w);
            for (int y = 0; y < img.height(); ++y)
                for (int x = 0; x < img.width(); ++x)
                    if (qAlpha(img.pixel(x, y))) return false;
            return true;
        };
        QVERIFY(blank(open(unknown)->outer()));
        proto::msg_window_create none = text_window(4);
        QVERIFY(blank(open(none)->outer()));
        s().settings.no_bitmap = true;
        proto::msg_window_create off = text_window(5);
        off.icon = 26;
        QVERIFY(blank(open(off)->outer()));
        // Switched back before the button bar, whose first button is expected to show its picture.
        s().settings.no_bitmap = false;

        send(proto::msg_button_bar{1, {{1, 0, 0, "[:stop]Stop"}, {1, 0, 0, "Go"}, {1, 0, 0, "[:nosuch]X"}}});
        QVERIFY(a->bar());
        // The bracketed name is cut from the caption and a space is left in front of the text. An
        // unknown picture name is cut in the same way, which gives " X" without an icon.
        QCOMPARE(a->bar()->button(0)->text(), QString(" Stop"));
        QVERIFY(!a->bar()->button(0)->icon().isNull());
        QVERIFY(a->bar()->button(1)->icon().isNull());
        QVERIFY(a->bar()->button(2)->icon().isNull());
        QCOMPARE(a->bar()->button(2)->text(), QString(" X"));
        // A button reused for a plain text loses its picture.
        send(proto::msg_button_bar{1, {{1, 0, 0, "Again"}}});
        QVERIFY(a->bar()->button(0)->icon().isNull());
    }

    void border_drag_ends_on_cells() {
        qt_child_window* c = open(text_window(1));
        // Neither 13 nor 21 pixels is a whole number of cells: 320 + 13 = 333 would be 41 columns
        // and 5 pixels. The data area has to settle on a multiple of the cell; the test leaves
        // open which way it rounds.
        c->sub()->resize(c->sub()->width() + 13, c->sub()->height() + 21);
        QCoreApplication::processEvents();
        QCOMPARE(c->data()->width() % 8, 0);
        QCOMPARE(c->data()->height() % 16, 0);
        const std::vector<words> ev = take_input();
        QVERIFY(!ev.empty());
        // Several size events may come while the window settles. Only the last one has to match
        // the final size, in columns and then lines.
        const words& last = ev.back();
        QCOMPARE(last[0], uint16_t(proto::in_window_size));
        QCOMPARE(int(last[2]), c->data()->width() / 8);
        QCOMPARE(int(last[3]), c->data()->height() / 16);
    }

    void keys_and_mouse() {
        qt_child_window* c = open(text_window(1));
        focus(c->data());
        QTest::keyClick(c->data(), Qt::Key_Home, Qt::ControlModifier);
        QTest::keyClick(c->data(), Qt::Key_Home);
        QCOMPARE(take_input(), (std::vector<words>{{proto::in_scroll, 1, 120, 0}, {proto::in_scroll, 1, 116, 0}}));
        // A vertical angle of 120 is one notch of an ordinary wheel. It arrives negated as an
        // unsigned word: -120 becomes 65416.
        QWheelEvent wheel(QPointF(5, 5), c->data()->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, 120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(c->data(), &wheel);
        QCOMPARE(take_input(), (std::vector<words>{{proto::in_scroll, 1, 52, uint16_t(-120)}}));
        QTest::mousePress(c->data(), Qt::RightButton, Qt::NoModifier, QPoint(17, 33));
        // The words are window, event, x and y, the last two in pixels inside the data area and
        // not in cells. A press can bring a focus report as well, so the event is searched for.
        QVERIFY(has(take(), {proto::in_window_input, 1, 5, 17, 33}));
        QTest::mouseRelease(c->data(), Qt::RightButton, Qt::NoModifier, QPoint(17, 33));
        QVERIFY(has(take(), {proto::in_window_input, 1, 1, 17, 33}));
        // A letter without flag 0x100 lands in the command line.
        focus(c->data());
        QTest::keyClick(c->data(), Qt::Key_A, Qt::NoModifier);
        QCOMPARE(q().frame->command_window()->edit()->toPlainText(), QString("a"));
        QVERIFY(q().frame->command_window()->edit()->hasFocus());
        // With 0x100 the window takes it.
        qt_child_window* t = open(text_window(2, 0x108));
        focus(t->data());
        QTest::keyClick(t->data(), Qt::Key_B, Qt::NoModifier);
        // 0x162 is 0x100 plus 0x62, the code of a small b, as Shift was not held.
        QCOMPARE(take_input(), (std::vector<words>{{proto::in_window_input, 2, 0x162, 0, 0}}));
        // Escape in help-pick keeps the window; else it closes it.
        s().help_pick_mode = true;
        QTest::keyClick(t->data(), Qt::Key_Escape);
        // The first Escape only ends help-pick and sends nothing. The second sends the close
        // event, but the window stays until the core destroys it, which is why t can still be used
        // below.
        QVERIFY(!s().help_pick_mode);
        QVERIFY(take_input().empty());
        QTest::keyClick(t->data(), Qt::Key_Escape);
        QCOMPARE(take_input(), (std::vector<words>{{proto::in_close, 2}}));
        // Help-pick: a left press is event 21.
        s().help_pick_mode = true;
        QTest::mousePress(t->data(), Qt::LeftButton, Qt::NoModifier, QPoint(3, 4));
        QVERIFY(has(take(), {proto::in_window_input, 2, 21, 3, 4}));
        QTest::mouseRelease(t->data(), Qt::LeftButton, Qt::NoModifier, QPoint(3, 4));
    }

    void focus_and_states() {
        qt_child_window* c = open(text_window(1));
        // The focus is parked in the command line first, so that the next setFocus() is a real
        // change. From there on it is set directly and read with take(), because focus() and
        // take_input() would both discard events 6 and 7.
        focus(q().frame->command_window()->edit());
        c->data()->setFocus();
        QVERIFY(has(take(), {proto::in_window_input, 1, 6, 0, 0}));
        q().frame->command_window()->edit()->setFocus();
        QVERIFY(has(take(), {proto::in_window_input, 1, 7, 0, 0}));
        c->sub()->showMinimized();
        QVERIFY(has(take(), {proto::in_window_input, 1, 9, 0, 0}));
        c->sub()->showNormal();
        QVERIFY(has(take(), {proto::in_window_input, 1, 11, 0, 0}));
    }

    void system_menu_entries() {
        qt_child_window* c = open(text_window(1));
        QStringList texts;
        for (QAction* a : c->system_menu()->actions()) texts << a->text();
        QVERIFY(texts.contains("Command &Line"));
        QVERIFY(texts.contains("Store Command"));
        QVERIFY(texts.contains("Window Page"));
        // Entries are found by the command number in their data, which does not depend on caption
        // or position.
        for (QAction* a : c->system_menu()->actions())
            if (a->data().toInt() == sys_freeze) a->trigger();
        QCOMPARE(take_input(), (std::vector<words>{{proto::in_window_command, 1, uint16_t(-1)}}));
        // A right click on the caption: position and command 0.
        c->caption_right_click();
        const std::vector<words> ev = take_input();
        // The order matters: the window's position is sent before the command, so the core knows
        // it when the command arrives.
        QCOMPARE(ev.size(), size_t(2));
        QCOMPARE(ev[0][0], uint16_t(proto::in_window_moved));
        QCOMPARE(ev[1], (words{proto::in_window_command, 1, 0}));
    }

    // The font entries of the system menu: the window takes the cells of
    // the side's small, medium or large font (those it describes to the
    // core), keeps its size in cells and tells the core (253, 252, 251); a
    // window the core opens with the small cells is drawn with them.
    void font_entries_take_the_fonts_cells() {
        // Fills the model's font cells before they are read: entry 0 is the medium font and entry
        // 1 the small one. The side reports the same numbers as a window's font.
        model_note_fonts(s(), s().host.fonts(s()));
        const cell_size medium{int(s().model.font_cells[0][0]), int(s().model.font_cells[0][1])};
        const cell_size small{int(s().model.font_cells[1][0]), int(s().model.font_cells[1][1])};
        // With equal cells the changes checked below would prove nothing.
        QVERIFY(small.height < medium.height);
        qt_child_window* c = open(text_window(1));
        auto choose = [&](int id) {
            for (QAction* a : c->system_menu()->actions())
                if (a->data().toInt() == id) a->trigger();
            // Lets the resize that follows the font change finish before the size is measured and
            // the events are read.
            QCoreApplication::processEvents();
            return take_input();
        };
        auto size_in_cells = [&] {
            return pixel_size{c->data()->width() / c->cell().width, c->data()->height() / c->cell().height};
        };
        const pixel_size before = size_in_cells();
        QVERIFY(has(choose(sys_font_small), {proto::in_window_command, 1, 253}));
        QCOMPARE(c->cell(), small);
        QCOMPARE(int(s().model.windows[1].font), 1);
        QCOMPARE(int(s().model.windows[1].desc.cell_h), small.height);
        QCOMPARE(size_in_cells(), before);
        QVERIFY(has(choose(sys_font_medium), {proto::in_window_command, 1, 252}));
        QCOMPARE(c->cell(), medium);
        QCOMPARE(int(s().model.windows[1].font), 0);
        QCOMPARE(size_in_cells(), before);
        proto::msg_window_create m = text_window(2);
        // The message names no font. The side has to recognise the small one by its cell size,
        // which the model's font number 1 confirms.
        m.cell_w = uint8_t(small.width);
        m.cell_h = uint8_t(small.height);
        qt_child_window* d = open(m);
        QCOMPARE(d->cell(), small);
        QCOMPARE(int(s().model.windows[2].font), 1);
    }

    void updates() {
        qt_child_window* c = open(text_window(1));
        // 33: 0x41 a thumb of a third at a third; 0x81 nothing to scroll.
        proto::msg_scroll sc;
        sc.window = 1;
        sc.code = 0x41;
        send(sc);
        QCOMPARE(c->hbar()->pageStep(), 333);
        // The scroll bar works in thousandths: page and maximum add up to 1000, so a thumb of 333
        // leaves positions from 0 to 667.
        QCOMPARE(c->hbar()->maximum(), 1000 - 333);
        QCOMPARE(c->hbar()->value(), 333);
        QVERIFY(c->hbar()->isEnabled());
        sc.code = 0x81;
        send(sc);
        QVERIFY(!c->hbar()->isEnabled());
        // With nothing to scroll the bar is disabled but keeps its place, so the data area does
        // not change size.
        QVERIFY(c->hbar()->isVisible());
        // 44: brackets both ways.
        send(proto::msg_caption{1, 0x04, ""});
        // An empty text keeps the title and only the flag is applied. Sending the same message
        // again must not add a second pair of brackets.
        QCOMPARE(c->outer()->windowTitle(), QString("[B::Data]"));
        send(proto::msg_caption{1, 0x04, ""});
        QCOMPARE(c->outer()->windowTitle(), QString("[B::Data]"));
        send(proto::msg_caption{1, 0x00, ""});
        QCOMPARE(c->outer()->windowTitle(), QString("B::Data"));
        // 62: marks made, an empty list removes them all.
        send(proto::msg_tab_marks{1, {3, 7}});
        QCOMPARE(int(c->tabs().size()), 2);
        // The mark for column 7 starts at 6 * 8 = 48, so columns count from 1. The negative top
        // puts it in the line above the data area.
        QCOMPARE(c->tabs()[1]->geometry(), QRect(48, -16, 8, 15));
        send(proto::msg_tab_marks{1, {}});
        QCOMPARE(int(c->tabs().size()), 0);
        // 41: width 0 at column 10 ends at the edge.
        proto::msg_edit_field ef;
        ef.window = 1;
        ef.show = 1;
        ef.column = 10;
        ef.line = 2;
        ef.width = 0;
        ef.text = "abc";
        send(ef);
        QVERIFY(c->edit_field() && c->edit_field()->isVisible());
        QCOMPARE(c->edit_field()->geometry().right() + 1, c->data()->width());
        QCOMPARE(c->edit_field()->text(), QString("abc"));
        QTest::keyClick(c->edit_field(), Qt::Key_Return);
        std::vector<words> ev = take_input();
        // Text is packed two bytes to a word, low byte first: a and b give 0x6261, and the odd c
        // stands alone in the last word as 0x63.
        QCOMPARE(ev, (std::vector<words>{{proto::in_field_text, 1, 4, 'a' | 'b' << 8, 'c'}}));
        ef.show = 0;
        send(ef);
        QVERIFY(!c->edit_field()->isVisible());
        // 39: "[[abc" shows "[abc"; a click posts 0x620A 0x8000 + n.
        send(proto::msg_button_bar{1, {{1, 0, 0, "Go"}, {1, 0, 0, "[[abc"}}});
        QVERIFY(c->bar());
        QCOMPARE(c->bar()->button(1)->text(), QString("[abc"));
        take();
        QTest::mouseClick(c->bar()->button(1), Qt::LeftButton);
        QVERIFY(has(take(), {proto::in_window_item, 1, 0x8001}));
        s().help_pick_mode = true;
        QTest::mouseClick(c->bar()->button(0), Qt::LeftButton);
        // In help-pick the same click gives a help request instead of the item event. The exact
        // comparison shows that the button's own action was not sent too.
        QCOMPARE(take_input(), (std::vector<words>{{proto::in_help_item, 1, 0x8000}}));
        // 68: a tip, and an empty tip removed.
        proto::msg_edit_state tip;
        tip.window = 1;
        tip.start_col = 1;
        tip.end_col = 3;
        tip.text = "hint";
        send(tip);
        QVERIFY(c->data()->tip_set());
        tip.text = "";
        send(tip);
        QVERIFY(!c->data()->tip_set());
        // 47: hide and show.
        send(proto::msg_show{1, proto::show_hide, 0, 0});
        QVERIFY(!c->outer()->isVisible());
        send(proto::msg_show{1, proto::show_raise, 0, 0});
        QVERIFY(c->outer()->isVisible());
    }

    void controls() {
        proto::msg_window_create m = text_window(1, 0x08, 3 | 4 | 8);
        m.fixed_cols = 2;  // a horizontal scale
        m.fixed_cols_shown = 2;
        qt_child_window* c = open(m);
        qt_small_control* page = c->control(ctl_vpage_more);
        QVERIFY(page && c->control(ctl_hsplit) && c->control(ctl_hdrag));
        // A page button: once, then every tick after the first.
        QTest::mousePress(page, Qt::LeftButton);
        QCOMPARE(take_input(), (std::vector<words>{{proto::in_scroll, 1, 18, 0}}));
        // The timer handler is called directly, so no real time passes. The press sent one event
        // already, the first tick is only the delay before repeating, and so ten ticks give nine
        // more.
        for (int i = 0; i < 10; ++i) gui_on_timer(s(), timer_repeat);
        QCOMPARE(int(take_input().size()), 9);
        QTest::mouseRelease(page, Qt::LeftButton);
        gui_on_timer(s(), timer_repeat);
        QVERIFY(take_input().empty());
        // Help-pick on a split handle: the help request only.
        s().help_pick_mode = true;
        QTest::mousePress(c->control(ctl_hsplit), Qt::LeftButton);
        QCOMPARE(take_input(), (std::vector<words>{{proto::in_help_command, 21}}));
        // A drag handle released: 144.
        QTest::mousePress(c->control(ctl_hdrag), Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));
        QTest::mouseRelease(c->control(ctl_hdrag), Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));
        QCOMPARE(take_input(), (std::vector<words>{{proto::in_scroll, 1, 144, 0}}));
    }

    void closed_by_its_own_close_box() {
        qt_child_window* c = open(text_window(1));
        // A QPointer turns null when its object is deleted, which lets the test ask about the
        // sub-window after it has gone.
        QPointer<QMdiSubWindow> sub = c->sub();
        // Replaced for this one close only. The destroy message then runs inside close(), while
        // the sub-window's own handler is still on the stack, so the widget must not be deleted
        // there and then.
        s().pump.deliver = deliver_and_destroy;
        sub->close();
        s().pump.deliver = input_deliver_as_reply;
        // The window number is free at once, though the widget itself may still be waiting for its
        // deletion.
        QVERIFY(!qt_child(1));
        QTest::qWait(1);
        // Runs the deletions put off with deleteLater() now, as the test function does not return
        // to an event loop before the check.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(sub.isNull());
        // One close event in all: destroying the window from inside its own close must not report
        // a second one.
        QCOMPARE(take_input(), (std::vector<words>{{proto::in_close, 1}}));
    }

    void clipboard_and_drag() {
        send(proto::msg_clipboard{"copied"});
        QCOMPARE(QGuiApplication::clipboard()->text(), QString("copied"));
        // Code 0 starts a collection, 1 adds to it and 2 adds the last piece and puts the whole on
        // the clipboard. The collection must be empty afterwards, or the next one would start with
        // old text.
        send(proto::msg_clipboard_put{0, "ab"});
        send(proto::msg_clipboard_put{1, "cd"});
        send(proto::msg_clipboard_put{1, "ef"});
        send(proto::msg_clipboard_put{2, "gh"});
        QCOMPARE(QGuiApplication::clipboard()->text(), QString("abcdefgh"));
        QVERIFY(s().clip.collection.empty());
        send(proto::msg_clipboard_read{0});
        words expect;
        // The last number of the header, 8, is the length of the text that follows packed.
        proto::item_words(expect, proto::in_find, {0, 7, 8});
        const std::string t = "abcdefgh";
        proto::pack_bytes(expect, reinterpret_cast<const uint8_t*>(t.data()), t.size());
        QCOMPARE(take_input(), (std::vector<words>{expect}));
        QGuiApplication::clipboard()->setText(QString(300, 'x'));
        send(proto::msg_clipboard_read{0});
        // A clipboard text of 300 characters is too long for the reply, and no event at all is
        // sent, not a shortened one.
        QVERIFY(take_input().empty());
        send(proto::msg_drag_text{0, "dragged"});
        // The message only marks the drag as active. It runs later from the event loop, so nothing
        // is recorded before processEvents(), and the mark is cleared once the drag function has
        // returned.
        QVERIFY(s().clip.drag_active);
        QCoreApplication::processEvents();
        QCOMPARE(g_drags, (std::vector<QString>{"dragged"}));
        QVERIFY(!s().clip.drag_active);
    }

    void drops() {
        // The events go to the viewport because a scroll area such as this edit receives its drops
        // there.
        QWidget* vp = q().frame->command_window()->edit()->viewport();
        // As a drag brings it: entering (the target is chosen), then the drop.
        auto drop = [](QWidget* w, QMimeData* m) {
            QDragEnterEvent enter(QPoint(2, 2), Qt::CopyAction, m, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(w, &enter);
            QDropEvent e(QPointF(2, 2), Qt::CopyAction, m, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(w, &e);
        };
        QMimeData text;
        text.setText("PRINT 1\nPRINT 2");
        drop(vp, &text);
        words cmd;
        // Only the first line of the dropped text is sent as a command; the part after the line
        // break is left out.
        proto::item_command_text(cmd, "PRINT 1", 0, 6);
        QCOMPARE(take_input(), (std::vector<words>{cmd}));
        QMimeData file;
        file.setUrls({QUrl::fromLocalFile("/tmp/x.cmm")});
        drop(vp, &file);
        words cmd_file;
        proto::item_command_text(cmd_file, "/tmp/x.cmm", 0, 5);
        QCOMPARE(take_input(), (std::vector<words>{cmd_file}));
        proto::msg_window_create m = text_window(1);
        m.kind[0] = 1;  // drop mode
        qt_child_window* c = open(m);
        drop(c, &file);
        // The same file that the command line takes gives no event here, whereas plain text does.
        QVERIFY(take_input().empty());
        QMimeData one;
        one.setText("x");
        drop(c, &one);
        const std::vector<words> ev = take_input();
        QCOMPARE(ev.size(), size_t(1));
        // The core gets the drop point in screen coordinates, so the window's (2, 2) is mapped
        // before the comparison.
        const QPoint g = c->mapToGlobal(QPoint(2, 2));
        QCOMPARE(ev[0], (words{proto::in_drop_text, 1, 2, uint16_t(g.x()), uint16_t(g.y()), 'x'}));
    }

    void find_in_an_editor_and_keys_to_the_core() {
        qt_child_window* e = open(text_window(1, 0x10));
        QVERIFY(e->editor());
        e->editor()->setPlainText("one two one");
        // Selects the first "one", positions 0 to 3, as a hit just found would be. The search for
        // the next has to start behind it and reach the second "one" at position 8.
        QTextCursor cur = e->editor()->textCursor();
        cur.setPosition(0);
        cur.setPosition(3, QTextCursor::KeepAnchor);
        e->editor()->setTextCursor(cur);
        focus(e->editor());
        s().find.find = "one";
        qt_find_request(s(), find_action_next, true);
        QCOMPARE(e->editor()->textCursor().selectionStart(), 8);
        // A lambda called on the spot, so the expected words can be built inside the check. The 3
        // in the header is the length of the search text packed behind it.
        QVERIFY(has(take(), [] {
            words w;
            proto::item_words(w, proto::in_find, {1, 0x1800, 3});
            proto::pack_bytes(w, reinterpret_cast<const uint8_t*>("one"), 3);
            return w;
        }()));
        // Replace all in the editor.
        s().find.replace = "1";
        qt_find_request(s(), find_action_replace_all, true);
        // The search above left the cursor on the second hit, so replacing all must also cover the
        // text in front of the cursor.
        QCOMPARE(e->editor()->toPlainText(), QString("1 two 1"));
        // The dialog: closing sends 0x5000.
        qt_find_dialog* d = qt_find_dialog_open(s(), *q().frame, edit_replace);
        // isVisibleTo() asks whether the box would show once the dialog does, so the check does
        // not depend on the dialog being on the screen.
        QVERIFY(d && d->whole_word()->isVisibleTo(d));
        take();
        d->close();
        QVERIFY(has(take(), {0x5000}));
        // Ctrl+C in a window that takes the edit keys: 0x620B 0x103.
        qt_child_window* k = open(text_window(2, 0x2008));
        focus(k->data());
        QTest::keyClick(k->data(), Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(take_input(), (std::vector<words>{{proto::in_window_input, 2, 0x103, 0, 0}}));
        // Without 0x2000 the copy goes to the window as event 12.
        qt_child_window* w = open(text_window(3));
        focus(w->data());
        QTest::keyClick(w->data(), Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(take_input(), (std::vector<words>{{proto::in_window_input, 3, 12, 0, 0}}));
    }

    void help_tip() {
        // The position is noted first because the help message carries none. The tip opens 10
        // pixels to the right of that point and 10 below it.
        qt_help_pick_at(QPoint(100, 100));
        send(proto::msg_help_pair{"Title", "more"});
        QWidget* tip = qt_help_tip();
        QVERIFY(tip && tip->isVisible());
        QCOMPARE(tip->pos(), QPoint(110, 110));
        take();
        // Aimed 3 pixels above the bottom edge, measured from the tip's real height, as that
        // depends on the text and font.
        QTest::mouseClick(tip, Qt::LeftButton, Qt::NoModifier, QPoint(3, tip->height() - 3));
        QCOMPARE(take_input(), (std::vector<words>{{proto::in_tip_clicked}}));
    }
};

// Makes the application object and runs the private slots as tests, with init() and cleanup()
// around each. The include after it is needed because the class with Q_OBJECT is defined in a
// source file, not in a header.
QTEST_MAIN(qt_child_window_test)
#include "qt_child_window_test.moc"
