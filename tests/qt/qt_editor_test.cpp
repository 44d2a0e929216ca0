// Editor windows of the desktop side under QT_QPA_PLATFORM=offscreen:
// message 40 sets the edit control's text (no line report while it is
// set, one after), moves the caret (reported once) and replaces its line,
// shows the status text; what the user does reports the caret's line and its number
// (0x6211: caret moves, Return) and the text goes back as events 0x620D on the core's request;
// message 45 labels the softkey line, whose buttons report 0x8100 + n
// (0x621D in help-pick mode) without taking the editor's focus.
#include <QApplication>
#include <QTextBlock>
#include <QtTest/QtTest>
#include <sstream>

#include "app/system_modules.h"
#include "base/packet.h"
#include "proto/input_items.h"
#include "ui/common/editor_window.h"
#include "ui/common/gui_pump.h"
#include "ui/common/screen_driver.h"
#include "ui/qt/qt_child_window.h"
#include "ui/qt/qt_frame.h"
#include "ui/qt/qt_modules.h"
#include "ui/qt/qt_side.h"

using namespace ksx;

namespace {

using words = std::vector<uint16_t>;

proto::msg_window_create editor_window(uint8_t n, uint16_t flags) {
    proto::msg_window_create m;
    m.window = n;
    m.flags = flags;
    m.scroll = 3;
    m.cell_w = 8;
    m.cell_h = 16;
    m.columns = 40;
    m.lines = 10;
    m.title = "B::EDIT f";
    return m;
}

proto::msg_editor editor_msg(uint8_t kind, const std::string& text = "") {
    proto::msg_editor e;
    e.window = 2;
    e.kind = kind;
    e.text = text;
    return e;
}

// The text of an event: its byte count is word `length_at`, the bytes
// start at word 5 (0x6211: window, length with the closing NUL and the
// line number, column, code; 0x620D: window, offset low and high, length).
// A NUL ends it.
std::string text_of(const words& ev, size_t length_at) {
    std::string s;
    for (size_t i = 0; i < ev[length_at]; ++i) {
        const char c = char(i % 2 ? ev[5 + i / 2] >> 8 : ev[5 + i / 2] & 0xFF);
        if (!c) break;
        s += c;
    }
    return s;
}
// The caret's line number an editor's line report carries.
int line_of(const words& ev) { return int(proto::item_editor_line_number(ev.data() + 1, ev.size() - 1)); }
constexpr size_t report_length = 2, piece_length = 4;

}  // namespace

class qt_editor_test : public QObject {
    Q_OBJECT

    qt_side_state& q() { return qt_side(); }
    gui_side& s() { return qt_side().side; }
    std::istringstream no_input;
    std::ostringstream errors;

    std::vector<words> take(uint16_t code) {
        std::vector<words> out;
        for (words& w : s().pending)
            if (!w.empty() && w[0] == code) out.push_back(std::move(w));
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
    qt_child_window* open(uint16_t flags) {
        send(editor_window(2, flags));
        qt_child_window* c = qt_child(2);
        if (c) (void)QTest::qWaitForWindowExposed(c->outer());
        QCoreApplication::processEvents();
        s().pending.clear();
        proto::msg_editor t = editor_msg(proto::editor_first | proto::editor_last, "one\ntwo\nthree\n");
        t.total = uint32_t(t.text.size());
        send(t);
        return c;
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
        s().pending.clear();
        s().gui.dispatch_state = dispatch_core_waits;
    }
    void cleanup() { qt_frame_destroy(q()); }

    void text_set_reported_once_then_caret_and_line() {
        qt_child_window* c = open(0x10 | 0x200);
        QVERIFY(c && c->editor());
        QCOMPARE(c->editor()->toPlainText(), QString("one\ntwo\nthree\n"));
        // Setting the text reports nothing on the way, one line after.
        std::vector<words> reports = take(proto::in_dialog_text);
        QCOMPARE(int(reports.size()), 1);
        QCOMPARE(QString::fromStdString(text_of(reports[0], report_length)), QString("one"));
        QCOMPARE(int(reports[0][4]), int(editor_report_caret));
        QCOMPARE(line_of(reports[0]), 1);
        // Kind 4: line 2 column 3; line 0 the caret's line.
        proto::msg_editor m = editor_msg(proto::editor_caret);
        m.a = 2;
        m.b = 3;
        send(m);
        QCOMPARE(c->editor()->textCursor().position(), 6);
        m.a = 0;
        m.b = 0;
        send(m);
        QCOMPARE(c->editor()->textCursor().position(), 4);
        // Each place the core set is reported once, with its line.
        reports = take(proto::in_dialog_text);
        QCOMPARE(int(reports.size()), 2);
        QCOMPARE(line_of(reports[0]), 2);
        QCOMPARE(int(reports[0][3]), 2);
        QCOMPARE(line_of(reports[1]), 2);
        QCOMPARE(int(reports[1][3]), 0);
        send(editor_msg(proto::editor_replace_line, "TWO!"));
        QCOMPARE(c->editor()->toPlainText(), QString("one\nTWO!\nthree\n"));
        QVERIFY(take(proto::in_dialog_text).empty());
        send(editor_msg(proto::editor_input_text, "file: f  mode: TEXT"));
        QVERIFY(c->editor_status());
        QCOMPARE(c->editor_status()->text(), QString("file: f  mode: TEXT"));
        // A caret move by the user reports its line and column.
        c->editor()->setFocus();
        QTextCursor cur = c->editor()->textCursor();
        cur.setPosition(10);
        c->editor()->setTextCursor(cur);
        reports = take(proto::in_dialog_text);
        QVERIFY(!reports.empty());
        QCOMPARE(QString::fromStdString(text_of(reports.back(), report_length)), QString("three"));
        QCOMPARE(int(reports.back()[3]), 1);
        QCOMPARE(line_of(reports.back()), 3);
        // Return reports 0x8001 before the control breaks the line.
        QTest::keyClick(c->editor(), Qt::Key_Return);
        reports = take(proto::in_dialog_text);
        QVERIFY(!reports.empty());
        QCOMPARE(int(reports.front()[4]), int(editor_report_return));
        QCOMPARE(line_of(reports.front()), 3);
        QCOMPARE(c->editor()->toPlainText(), QString("one\nTWO!\nt\nhree\n"));
    }

    void text_back_on_request_and_no_reports_without_the_flag() {
        qt_child_window* c = open(0x10);
        QVERIFY(c && c->editor());
        c->editor()->setFocus();
        QTest::keyClicks(c->editor(), "X");
        QVERIFY(take(proto::in_dialog_text).empty());
        send(editor_msg(proto::editor_close));
        std::vector<words> pieces = take(proto::in_editor_text);
        QCOMPARE(int(pieces.size()), 2);
        QCOMPARE(QString::fromStdString(text_of(pieces[0], piece_length)), QString("Xone\ntwo\nthree\n"));
        QCOMPARE(int(pieces[1][2] | pieces[1][3] << 16), 15);
        // Asked again without a change: one empty piece at offset -1.
        send(editor_msg(proto::editor_close));
        pieces = take(proto::in_editor_text);
        QCOMPARE(int(pieces.size()), 1);
        QCOMPARE(uint32_t(pieces[0][2] | pieces[0][3] << 16), 0xFFFFFFFFu);
    }

    void softkey_line_buttons_report_their_number() {
        qt_child_window* c = open(0x10 | 0x200);
        QVERIFY(c && c->editor());
        c->editor()->setFocus();
        QCoreApplication::processEvents();
        take(proto::in_dialog_text);
        proto::msg_local_softkeys k;
        k.window = 2;
        k.labels = {{0, " Save "}, {0, "Compile"}, {0, " A&B "}};
        send(k);
        QCOMPARE(c->editor_softkeys_shown(), 3);
        QVERIFY(c->editor_softkey(1) && c->editor_softkey(1)->isVisible());
        QCOMPARE(c->editor_softkey(2)->text(), QString(" A&&B "));
        QVERIFY(!c->editor_softkey(3)->isVisible());
        // A click: the caret's line with code 0x8100 + 1; the focus stays.
        QCoreApplication::processEvents();
        QVERIFY(c->editor()->hasFocus());
        s().pending.clear();
        std::vector<words> reports, focus;
        QTest::mouseClick(c->editor_softkey(1), Qt::LeftButton);
        QCoreApplication::processEvents();
        for (words& w : s().pending) {
            if (w.empty()) continue;
            if (w[0] == proto::in_dialog_text) reports.push_back(w);
            if (w[0] == proto::in_window_input && w.size() > 2 && w[2] == 7) focus.push_back(w);
        }
        s().pending.clear();
        QCOMPARE(int(reports.size()), 1);
        QCOMPARE(int(reports[0][4]), int(editor_report_softkey + 1));
        QCOMPARE(QString::fromStdString(text_of(reports[0], report_length)), QString("one"));
        QCOMPARE(line_of(reports[0]), 1);
        QVERIFY(focus.empty());
        // In help-pick mode the click asks for the button's help instead.
        s().help_pick_mode = true;
        QTest::mouseClick(c->editor_softkey(0), Qt::LeftButton);
        QCoreApplication::processEvents();
        std::vector<words> help = take(proto::in_help_item);
        s().help_pick_mode = false;
        QCOMPARE(int(help.size()), 1);
        QCOMPARE(int(help[0][1]), 2);
        QCOMPARE(int(help[0][2]), int(editor_report_softkey));
        // A status text (kind 8) hides the buttons.
        send(editor_msg(proto::editor_input_text, "file: f"));
        QCOMPARE(c->editor_softkeys_shown(), 0);
        QVERIFY(!c->editor_softkey(0)->isVisible());
        QVERIFY(c->editor_status() && c->editor_status()->isVisible());
    }
};

QTEST_MAIN(qt_editor_test)
#include "qt_editor_test.moc"
