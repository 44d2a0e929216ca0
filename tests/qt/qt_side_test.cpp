// The Qt screen side under QT_QPA_PLATFORM=offscreen: the command line's
// keys and pastes as the events the core reads, the softkey row, the status
// bar's fields and progress as geometry and pixels, the common dialogs'
// answers, closing and help-pick commands of the frame, the tool bar's
// pictures against a golden image.
#include <QApplication>
#include <QClipboard>
#include <QColorDialog>
#include <QContextMenuEvent>
#include <QCursor>
#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPrintDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest/QtTest>
#include <functional>
#include <sstream>

#include "app/system_modules.h"
#include "core/host.h"
#include "proto/input_items.h"
#include "proto/menu_wire.h"
#include "proto/picture.h"
#include "ui/common/input_events.h"
#include "ui/common/screen_driver.h"
#include "ui/common/window_paint.h"
#include "ui/qt/qt_frame.h"
#include "ui/qt/qt_menus.h"
#include "ui/qt/qt_modules.h"
#include "ui/qt/qt_paint.h"
#include "ui/qt/qt_side.h"

using namespace ksx;

namespace {

using words = std::vector<uint16_t>;

words command_event(const std::string& text, uint16_t caret, uint16_t sub) {
    words w;
    proto::item_command_text(w, text, caret, sub);
    return w;
}

// Runs `act` on the next modal dialog once it is shown.
void on_modal(std::function<void(QWidget*)> act) {
    QTimer::singleShot(0, [act] {
        QWidget* w = QApplication::activeModalWidget();
        if (!w) {
            on_modal(act);  // not shown yet
            return;
        }
        act(w);
    });
}

// Runs `act` on the next popup menu once it is shown.
void on_popup(std::function<void(QMenu*)> act) {
    QTimer::singleShot(0, [act] {
        auto* m = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!m) {
            on_popup(act);
            return;
        }
        act(m);
    });
}

}  // namespace

class qt_side_test : public QObject {
    Q_OBJECT

    qt_side_state& q() { return qt_side(); }
    gui_side& s() { return qt_side().side; }
    qt_command_window* cmd() { return q().frame->command_window(); }
    QPlainTextEdit* edit() { return cmd()->edit(); }
    // Events since the last take, oldest first.
    std::vector<words> take() {
        std::vector<words> out;
        out.swap(s().pending);
        s().gui.dispatch_state = dispatch_core_waits;
        return out;
    }
    std::string line() { return edit()->toPlainText().toStdString(); }

private slots:
    void init() {
        system_modules_reset();
        qt_modules_reset();
        q().font_dir = KESTREL_FONT_DIR;
        QVERIFY(qt_frame_make(q()));
        q().frame->show();
        q().frame->started = true;
        QVERIFY(QTest::qWaitForWindowExposed(q().frame));
        edit()->setFocus();
        take();
    }
    void cleanup() { qt_frame_destroy(q()); }

    void return_posts_the_line_and_empties_it() {
        QTest::keyClicks(edit(), "PRINT 1");
        take();
        QTest::keyClick(edit(), Qt::Key_Return);
        QCOMPARE(take(), (std::vector<words>{command_event("PRINT 1", 7, 1)}));
        QCOMPARE(line(), std::string());
        // An empty line: length 0.
        QTest::keyClick(edit(), Qt::Key_Return);
        QCOMPARE(take(), (std::vector<words>{words{proto::in_command_text, 0, 0, 1}}));
    }

    void typing_reports_each_change() {
        QTest::keyClicks(edit(), "ab");
        QCOMPARE(take(), (std::vector<words>{command_event("a", 1, 0), command_event("ab", 2, 0)}));
    }

    void pasted_lines_post_in_order_at_most_ten() {
        edit()->insertPlainText("PRINT 1\nPRINT 2\n");
        QCOMPARE(take(), (std::vector<words>{command_event("PRINT 1", 16, 1), command_event("PRINT 2", 16, 1)}));
        QCOMPARE(line(), std::string());
        std::string twelve;
        for (int i = 0; i < 12; ++i) twelve += "L" + std::to_string(i) + "\n";
        edit()->insertPlainText(QString::fromStdString(twelve));
        const std::vector<words> ev = take();
        QCOMPARE(int(ev.size()), 10);
        QCOMPARE(ev.front()[4], uint16_t('L' | '0' << 8));
        QCOMPARE(ev.back()[4], uint16_t('L' | '9' << 8));
    }

    void arrows_history_and_completion() {
        QTest::keyClicks(edit(), "ab");
        take();
        QTest::keyClick(edit(), Qt::Key_Right);  // at the end: the caret cannot move
        QVERIFY(take().empty());
        QTest::keyClick(edit(), Qt::Key_Left);
        QCOMPARE(take(), (std::vector<words>{command_event("ab", 1, 0)}));
        QTest::keyClick(edit(), Qt::Key_Up);
        QTest::keyClick(edit(), Qt::Key_Down);
        QTest::keyClick(edit(), Qt::Key_Tab);
        QTest::keyClick(edit(), Qt::Key_Backtab, Qt::ShiftModifier);
        const std::vector<words> ev = take();
        QCOMPARE(int(ev.size()), 4);
        QCOMPARE(ev[0][3], uint16_t(2));
        QCOMPARE(ev[1][3], uint16_t(3));
        QCOMPARE(ev[2][3], uint16_t(7));
        QCOMPARE(ev[3][3], uint16_t(8));
        QVERIFY(edit()->hasFocus());  // Tab never moves the focus
        QTest::keyClick(edit(), Qt::Key_Escape);
        QCOMPARE(take(), (std::vector<words>{words{proto::in_command_text, 0, 0, 4}}));
        QCOMPARE(line(), std::string());
    }

    void escape_in_help_pick_only_ends_it() {
        QTest::keyClicks(edit(), "abc");
        take();
        s().help_pick_mode = true;
        QTest::keyClick(edit(), Qt::Key_Escape);
        QVERIFY(take().empty());
        QVERIFY(!s().help_pick_mode);
        QCOMPARE(line(), std::string("abc"));
    }

    void help_pick_clicks() {
        s().help_pick_mode = true;
        QTest::mouseClick(edit()->viewport(), Qt::LeftButton);
        QCOMPARE(take().front(), (words{proto::in_help_command, 4}));
        s().help_pick_mode = true;
        QTest::mouseClick(cmd()->message_line(), Qt::LeftButton);
        QCOMPARE(take().front(), (words{proto::in_help_command, 3}));
        s().help_pick_mode = true;
        QTest::mouseClick(q().frame->status_bar(), Qt::LeftButton);
        QCOMPARE(take().front(), (words{proto::in_help_command, 5}));
        s().help_pick_mode = true;
        cmd()->softkey_pressed(2);
        QCOMPARE(take().front(), (words{proto::in_help_item, 0xFFFF, 258}));
        // A menu command in help-pick mode sends only its help code.
        s().help_pick_mode = true;
        q().frame->command(cmd_tile_vertical);
        QCOMPARE(take(), (std::vector<words>{words{proto::in_help_command, 102}}));
        QVERIFY(!s().help_pick_mode);
    }

    void softkeys_and_frame_commands() {
        cmd()->softkey_pressed(3);
        QCOMPARE(take().front()[3], uint16_t(256 + 3));
        q().frame->command(245);
        QCOMPARE(take(), (std::vector<words>{words{uint16_t(245 + 0x4010)}}));
        q().frame->command(400);
        QCOMPARE(take(), (std::vector<words>{words{uint16_t(400 + 0x4000)}}));
        q().frame->command(cmd_stop);
        QCOMPARE(take(), (std::vector<words>{words{0x5000}}));
    }

    // The core asks whether input waits for it (a running target's poll is
    // cut short then): what the widgets posted and the harness's next line
    // count; the question itself runs no event loop.
    void input_waiting_is_the_input_not_taken() {
        const host_interface saved = host();
        qt_install_hooks();
        QVERIFY(!host().input_waiting());
        // A key press still in Qt's queue stays there: nothing is delivered.
        QCoreApplication::postEvent(edit(), new QKeyEvent(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a"));
        QVERIFY(!host().input_waiting());
        QCOMPARE(line(), std::string());
        QCoreApplication::sendPostedEvents(edit());
        QCOMPARE(line(), std::string("a"));
        QVERIFY(host().input_waiting());
        take();
        QVERIFY(!host().input_waiting());
        QTest::keyClick(edit(), Qt::Key_Return);
        QVERIFY(host().input_waiting());
        take();
        // A menu or tool-bar command.
        q().frame->command(cmd_stop);
        QVERIFY(host().input_waiting());
        take();
        QVERIFY(!host().input_waiting());
        // The harness: a line there to read waits; read, or at the end, not.
        std::istringstream in("PRINT 1\n");
        q().input = &in;
        QVERIFY(host().input_waiting());
        q().input_ended = true;
        QVERIFY(!host().input_waiting());
        q().input_ended = false;
        std::string l;
        std::getline(in, l);
        QVERIFY(!host().input_waiting());
        q().input = nullptr;
        host() = saved;
    }

    void prompt_and_caret_keep_the_text() {
        QTest::keyClicks(edit(), "hello");
        take();
        s().model.command_line.prompt = "B::";
        s().model.command_line.text = "other";
        s().model.command_line.caret = 2;
        s().host.command_line_changed(s(), proto::command_prompt | proto::command_caret);
        QCOMPARE(line(), std::string("hello"));
        QCOMPARE(cmd()->prompt()->text(), QString("B::"));
        QCOMPARE(edit()->textCursor().position(), 2);
        QVERIFY(take().empty());
        s().host.command_line_changed(s(), proto::command_text);
        QCOMPARE(line(), std::string("other"));
        QVERIFY(take().empty());
        // Message 42: the next character goes to the core.
        s().host.command_line_changed(s(), command_capture);
        QTest::keyClick(edit(), 'x');
        QCOMPARE(take(), (std::vector<words>{words{proto::in_key_capture, 'x'}}));
        QCOMPARE(line(), std::string("other"));
    }

    void message_line_paints_its_cells() {
        // "0x3" in attribute 0 (colour 0 on colour 1): the cells' ground is
        // palette 1, the glyphs palette 0, the rest of the line blank.
        s().model.message.clear();
        for (char c : std::string("0x3")) s().model.message.push_back(proto::model_cell{uint8_t(c), 0, false});
        s().host.message_line_changed(s());
        QWidget* line = cmd()->message_line();
        const QImage img = line->grab().toImage();
        const QRgb ground = qt_colour(s().settings.palette.entries[1].colour).rgb();
        const QRgb ink = qt_colour(s().settings.palette.entries[0].colour).rgb();
        QVERIFY(ground != ink);
        int inked = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < 3 * 8; ++x) inked += img.pixel(x, y) == ink;
        QVERIFY(inked > 10);
        QCOMPARE(img.pixel(0, 0), ground);
        for (int y = 0; y < img.height(); ++y) QCOMPARE(img.pixel(img.width() - 1, y), ground);
    }

    void root_screen_logo_and_cells() {
        // The first message 5 draws the logo on the root screen, then its
        // cells; later ones repaint only the cells they write.
        const uint8_t first[] = {proto::op_root_paint, proto::cs_position, 0, 0, 'r', proto::cs_end};
        gui_screen_packet(s(), first, sizeof first, nullptr);
        const QImage& root = q().frame->root_renderer().image();
        QCOMPARE(root.size(), q().frame->area()->viewport()->size());
        const int right = root.width(), y = root.height() - 3 * 16;
        const std::vector<uint32_t>& pic = logo_picture();
        auto picture_shown = [&] {
            for (int py = 0; py < 64; ++py)
                for (int px = 0; px < 64; ++px)
                    if ((root.pixel(right - 96 + px, y - 55 + py) & 0xFFFFFF) != pic[size_t(py * 64 + px)]) return false;
            return true;
        };
        QVERIFY(picture_shown());
        // Ink of the text colour in a root cell.
        window_paint_tables t;
        const cell_size cell = window_paint_context(s(), s().model.root, t).cell;
        const QRgb ink = qt_colour(s().settings.palette.entries[0].colour).rgb();
        auto inked = [&](int column, int line) {
            int n = 0;
            for (int py = 0; py < cell.height; ++py)
                for (int px = 0; px < cell.width; ++px) n += root.pixel(column * cell.width + px, line * cell.height + py) == ink;
            return n;
        };
        QVERIFY(inked(0, 0) > 0);
        QCOMPARE(inked(3, 2), 0);
        const uint8_t second[] = {proto::op_root_paint, proto::cs_position, 3, 2, 'Q', proto::cs_end};
        gui_screen_packet(s(), second, sizeof second, nullptr);
        QVERIFY(picture_shown());
        QVERIFY(inked(3, 2) > 0);
        QVERIFY(inked(0, 0) > 0);
        QVERIFY(q().frame->area()->background().textureImage() == root);
    }

    void narrow_window_shows_no_softkey() {
        const int step = cmd()->button_width() + softkey_gap;
        cmd()->resize(step + 1, cmd()->height());
        QCOMPARE(cmd()->softkey_visible_count(), 0);
        QVERIFY(!cmd()->softkey(0)->isVisible());
        cmd()->resize(2 * step + 2, cmd()->height());
        QCOMPARE(cmd()->softkey_visible_count(), 2);
        QVERIFY(cmd()->softkey(1)->isVisible());
        QVERIFY(!cmd()->softkey(2)->isVisible());
    }

    void status_fields_and_progress() {
        qt_status_bar* bar = q().frame->status_bar();
        s().model.status_widths = {0, 10, 20};
        s().host.status_changed(s(), status_layout);
        const auto& f = bar->fields();
        QCOMPARE(int(f.size()), 3);
        const QFontMetrics m(bar->font());
        const QString sample = QString::fromLatin1(status_sample_text);
        QCOMPARE(f[2].right, bar->width() - status_grip_width);
        QCOMPARE(f[2].right - f[2].left, m.horizontalAdvance(sample.left(20)) + 8);
        QCOMPARE(f[1].right, f[2].left - 2);
        QCOMPARE(f[1].right - f[1].left, m.horizontalAdvance(sample.left(10)) + 8);
        QCOMPARE(f[0].left, 0);
        QCOMPARE(f[0].right, f[1].left - 2);
        // The size grip sits in the corner, right of the last field.
        QVERIFY(bar->grip()->isVisible());
        QVERIFY(bar->grip()->geometry().left() >= f[2].right);
        QCOMPARE(bar->grip()->geometry().right(), bar->width() - 1);
        // Progress 254, 100, 20: the bar from 10 % to 50 % of field 0.
        s().model.progress.none = false;
        s().model.progress.bar = true;
        s().model.progress.value = 100;
        s().model.progress.start = 20;
        s().model.progress.text.clear();
        s().host.status_changed(s(), status_progress);
        const QImage img = bar->grab().toImage();
        const QColor face = bar->palette().color(QPalette::Button), shadow = bar->palette().color(QPalette::Dark);
        const int inner_left = f[0].left + 1, inner_w = f[0].right - f[0].left - 2;
        const int y = bar->height() / 2;
        const int from = inner_left + inner_w / 10, to = inner_left + inner_w / 2;
        for (int x = inner_left; x < inner_left + inner_w; ++x) {
            const QColor want = x >= from && x < to ? shadow : face;
            QCOMPARE(img.pixelColor(x, y).rgb(), want.rgb());
        }
    }

    void requests_answered_and_cancelled() {
        struct row {
            uint8_t mode;
            bool accept;
            words answer;
        };
        const std::string chosen = QDir::currentPath().toStdString();
        auto text = [](uint8_t kind, const std::string& t) {
            words w;
            proto::item_request_answer(w, kind, t, true);
            return w;
        };
        bool left_pending = false;
        auto run = [&](uint8_t mode, std::vector<std::string> texts, std::function<void(QWidget*)> act) -> std::vector<words> {
            s().model.dialog.mode = mode;
            for (int i = 0; i < 4; ++i) s().model.dialog.texts[i] = i < int(texts.size()) ? texts[size_t(i)] : "";
            s().model.dialog_pending = true;
            on_modal(act);
            take();
            qt_run_pending_request(s());
            left_pending |= s().model.dialog_pending;
            return take();
        };
        // Folder: accepted in its start directory, then cancelled.
        auto folder = run(8, {"Pick", chosen + "/"}, [](QWidget* w) { static_cast<QDialog*>(w)->accept(); });
        QCOMPARE(folder, (std::vector<words>{text(8, chosen)}));
        folder = run(24, {"Pick", chosen + "/"}, [](QWidget* w) { static_cast<QDialog*>(w)->reject(); });
        QCOMPARE(folder, (std::vector<words>{text(8, "")}));
        // Open: cancelled.
        auto open = run(1, {"Browse Files", chosen + "/x", "", "*"}, [](QWidget* w) { static_cast<QDialog*>(w)->reject(); });
        QCOMPARE(open, (std::vector<words>{text(1, "")}));
        // Save: a name typed into the dialog.
        auto save = run(2, {"Save", chosen + "/new.cmm", ".cmm", "*.cmm"}, [](QWidget* w) {
            static_cast<QDialog*>(w)->accept();
        });
        QCOMPARE(save, (std::vector<words>{text(2, chosen + "/new.cmm")}));
        // Open (1 and its must-exist form 17): an existing file chosen;
        // save's other form (18) cancelled.
        QTemporaryDir dir;
        const std::string existing = dir.path().toStdString() + "/a.cmm";
        QFile(QString::fromStdString(existing)).open(QIODevice::WriteOnly);
        for (const uint8_t mode : {uint8_t(1), uint8_t(17)}) {
            open = run(mode, {"Browse Files", existing, ".cmm", "*.cmm"}, [](QWidget* w) { static_cast<QDialog*>(w)->accept(); });
            QCOMPARE(open, (std::vector<words>{text(1, existing)}));
        }
        save = run(18, {"Save", chosen + "/new.cmm", ".cmm", "*.cmm"}, [](QWidget* w) { static_cast<QDialog*>(w)->reject(); });
        QCOMPARE(save, (std::vector<words>{text(2, "")}));
        // Boxes: Yes, No, closed.
        auto box = [&](uint8_t mode, QMessageBox::StandardButton b) {
            return run(mode, {"Caption", "", "", "Go on?"}, [b](QWidget* w) {
                auto* m = static_cast<QMessageBox*>(w);
                if (b == QMessageBox::NoButton) m->reject();
                else m->button(b)->click();
            });
        };
        auto box_answer = [](uint8_t a) { return std::vector<words>{words{proto::in_request_answer, proto::request_answer_head(3, 1), 0, a}}; };
        QCOMPARE(box(3, QMessageBox::Yes), box_answer(3));
        QCOMPARE(box(3, QMessageBox::No), box_answer(2));
        QCOMPARE(box(3, QMessageBox::NoButton), box_answer(1));
        QCOMPARE(box(6, QMessageBox::Yes), box_answer(3));
        QCOMPARE(box(6, QMessageBox::No), box_answer(2));
        QCOMPARE(box(6, QMessageBox::NoButton), box_answer(1));
        QCOMPARE(box(7, QMessageBox::Ok), box_answer(1));
        QCOMPARE(box(7, QMessageBox::NoButton), box_answer(1));
        // Colour: chosen, then cancelled (no answer).
        auto colour = run(4, {"3"}, [](QWidget* w) {
            auto* d = static_cast<QColorDialog*>(w);
            d->setCurrentColor(QColor(0x11, 0x22, 0x33));
            d->accept();
        });
        QCOMPARE(colour, (std::vector<words>{words{proto::in_request_answer, proto::request_answer_head(4, 13), 0, 0x1103,
                                                    0, 0x2200, 0, 0x3300, 0, 0}}));
        colour = run(4, {"3"}, [](QWidget* w) { static_cast<QDialog*>(w)->reject(); });
        QVERIFY(colour.empty());
        // Print: accepted (1 and the page in characters), cancelled (0).
        auto print = run(5, {"", "", "", "\x02"}, [](QWidget* w) { static_cast<QDialog*>(w)->accept(); });
        QCOMPARE(int(print.size()), 1);
        QCOMPARE(print[0][1], proto::request_answer_head(5, 9));
        QCOMPARE(print[0][3] & 0xFF, 1);
        QVERIFY((print[0][3] >> 8) > 0);  // columns
        QCOMPARE(print[0][5], uint16_t(24 | 24 << 8));
        print = run(5, {"", "", "", "\x02"}, [](QWidget* w) { static_cast<QDialog*>(w)->reject(); });
        QCOMPARE(print, (std::vector<words>{words{proto::in_request_answer, proto::request_answer_head(5, 1), 0, 0}}));
        QVERIFY(!left_pending);
    }

    void closing() {
        // No link wait: the close request goes to the core.
        q().frame->close();
        QCOMPARE(take(), (std::vector<words>{words{proto::in_quit_request}}));
        QVERIFY(q().frame->isVisible());
        // During the link wait the box asks; No sends the close request.
        s().link_wait_service = true;
        s().host.box = [](gui_side&, const gui_box& b) {
            return b.text == link_abort_question ? int(box_no) : int(box_yes);
        };
        q().frame->close();
        QCOMPARE(take(), (std::vector<words>{words{proto::in_quit_request}}));
        // Yes abandons the driver: the quit message, no event.
        s().host.box = [](gui_side&, const gui_box&) { return int(box_yes); };
        q().frame->close();
        QVERIFY(take().empty());
        QVERIFY(s().gui.quit_posted);
        s().gui.quit_posted = false;
    }

    void keys_and_clicks_on_the_frame() {
        // Ctrl+Break: the user break.
        q().frame->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(q().frame));
        QTest::keyClick(q().frame, Qt::Key_Pause, Qt::ControlModifier);
        QCOMPARE(take(), (std::vector<words>{words{0x5000}}));
        // A character typed on the area goes into the command line, or to
        // the core while a key is captured.
        QWidget* area = q().frame->area()->viewport();
        QTest::keyClick(area, 'q');
        QCOMPARE(line(), std::string("q"));
        QCOMPARE(take(), (std::vector<words>{command_event("q", 1, 0)}));
        s().model.key_capture = true;
        QTest::keyClick(area, 'z');
        QCOMPARE(take(), (std::vector<words>{words{proto::in_key_capture, 'z'}}));
        QCOMPARE(line(), std::string("q"));
        // A click on the area: in help-pick mode the help request (code 1),
        // else the focus to the command line.
        s().help_pick_mode = true;
        QTest::mouseClick(area, Qt::LeftButton);
        QCOMPARE(take(), (std::vector<words>{words{proto::in_help_command, 1}}));
        q().frame->status_bar()->setFocus();
        QTest::mouseClick(area, Qt::LeftButton);
        QVERIFY(take().empty());
        QVERIFY(edit()->hasFocus());
    }

    void edit_commands_of_the_menus() {
        // The built-in Edit items (a menu file's Edit popup) act on the
        // command line.
        cmd()->set_line("PRINT 1");
        edit()->selectAll();
        q().frame->command(88);  // Copy
        QCOMPARE(QApplication::clipboard()->text(), QString("PRINT 1"));
        q().frame->command(87);  // Delete
        QCOMPARE(line(), std::string());
        q().frame->command(90);  // Paste
        QCOMPARE(line(), std::string("PRINT 1"));
        take();
        // In help-pick mode only the help code.
        s().help_pick_mode = true;
        q().frame->command(90);
        QCOMPARE(take(), (std::vector<words>{words{proto::in_help_command, 110}}));
        QCOMPARE(line(), std::string("PRINT 1"));
    }

    void translucency_and_system_colours() {
        q().frame->set_translucent(q().frame, true);
        QCOMPARE(q().frame->windowOpacity(), 178.0 / 255.0);
        q().frame->set_translucent(q().frame, false);
        QCOMPARE(q().frame->windowOpacity(), 1.0);
        // Palette entry 1 is the system's window colour: it follows a change
        // of the desktop's colours, an entry set by PALETTE does not.
        QVERIFY(screen_setting(s().settings, "PALETTE 2 = 9 8 7").ok);
        const QPalette old = QApplication::palette();
        QPalette p = old;
        p.setColor(QPalette::Base, QColor(1, 2, 3));
        p.setColor(QPalette::Button, QColor(4, 5, 6));
        QApplication::setPalette(p);
        QCoreApplication::processEvents();
        QCOMPARE(s().settings.palette.entries[1].colour, rgb(1, 2, 3));
        QCOMPARE(s().settings.palette.entries[2].colour, rgb(9, 8, 7));
        QApplication::setPalette(old);
        QCoreApplication::processEvents();
        QVERIFY(s().settings.palette.entries[1].colour != rgb(1, 2, 3));
    }

    // The pictures of a small tool bar (built-in icons, letters over a
    // backdrop, pixel rows, a separator) laid side by side as the tool bar
    // holds them, against tests/qt/golden/toolbar.png. KSX_WRITE_GOLDEN=1
    // writes the image instead (look at it before committing it).
    void toolbar_pictures_match_the_golden_image() {
        auto button = [](uint16_t command, const char* tip, const char* icon) {
            return proto::model_tool_item{proto::me_item, command, tip, icon};
        };
        s().model.menus.toolbar = {
            button(proto::cmd_stop, "Stop", ":STOP"), button(513, "Go", "GO"), button(514, "Step", "step"),
            proto::model_tool_item{proto::me_separator, 0, "", ""},
            button(515, "Dump", ":DUMP"), button(516, "Sum", "AB,R"), button(517, "Over", "A,G,BREAK"),
            button(518, "Rows", "[,,3 9S,3 S8Ys,3 S8Ys,4 9s]"), button(519, "Unknown", ":NOSUCHICON")};
        qt_toolbar_build(q().frame, q().frame->tool_bar(), s());
        QToolBar* bar = q().frame->tool_bar();
        const QList<QAction*> actions = bar->actions();
        QCOMPARE(int(actions.size()), 9);
        QCOMPARE(actions[3]->isSeparator(), true);
        // STOP (command 208) is enabled exactly while the core is busy.
        QCOMPARE(actions[0]->isEnabled(), false);
        s().busy = true;
        qt_toolbar_busy(bar, s());
        QCOMPARE(actions[0]->isEnabled(), true);
        QCOMPARE(actions[1]->isEnabled(), true);
        s().busy = false;
        qt_toolbar_busy(bar, s());
        QCOMPARE(actions[0]->isEnabled(), false);
        const QColor face = bar->palette().color(QPalette::Button);
        const int gap = 4;
        QImage strip(8 * proto::picture_size + gap, proto::picture_size, QImage::Format_RGB32);
        strip.fill(face);
        {
            QPainter paint(&strip);
            int x = 0;
            for (QAction* a : actions) {
                if (a->isSeparator()) {
                    x += gap;
                    continue;
                }
                if (!a->icon().isNull()) paint.drawPixmap(x, 0, a->icon().pixmap(proto::picture_size, proto::picture_size));
                x += proto::picture_size;
            }
        }
        const QString golden = QStringLiteral(KESTREL_TEST_DIR "/qt/golden/toolbar.png");
        if (qEnvironmentVariableIsSet("KSX_WRITE_GOLDEN")) QVERIFY(strip.save(golden));
        QImage want(golden);
        QVERIFY2(!want.isNull(), "tests/qt/golden/toolbar.png is missing");
        want = want.convertToFormat(QImage::Format_RGB32);
        QCOMPARE(want.size(), strip.size());
        // The golden's face colour is the one it was made with: compare the
        // pictures' own colours and the face as face.
        const QRgb golden_face = want.pixel(strip.width() - 1, 0);
        for (int y = 0; y < strip.height(); ++y)
            for (int x = 0; x < strip.width(); ++x) {
                const QRgb w = want.pixel(x, y), g = strip.pixel(x, y);
                const bool w_face = w == golden_face, g_face = g == face.rgb();
                if (w_face != g_face || (!w_face && w != g))
                    QFAIL(qPrintable(QStringLiteral("pixel %1,%2 differs").arg(x).arg(y)));
            }
    }

    // The Window Page popup as the context menu of the area and of the tool
    // bar: the pages with the current one checked, a separator and "&New
    // Page"; a choice is the page's event.
    void page_popup_on_area_and_tool_bar() {
        s().model.pages.pages = {{1, "Main"}, {2, "Second"}};
        s().model.menus.toolbar = {proto::model_tool_item{proto::me_item, 513, "Go", "GO"}};
        qt_toolbar_build(q().frame, q().frame->tool_bar(), s());
        QTest::qWait(10);
        take();
        struct row {
            QWidget* target;
            const char* choice;
            uint16_t event;
        };
        const row rows[] = {{q().frame->area()->viewport(), "&New Page", proto::in_page(2)},
                            {q().frame->tool_bar(), "Main", proto::in_page(0)}};
        for (const row& r : rows) {
            QStringList texts;
            QList<bool> checked;
            on_popup([&](QMenu* m) {
                for (QAction* a : m->actions()) {
                    texts << (a->isSeparator() ? QStringLiteral("-") : a->text());
                    checked << a->isChecked();
                }
                for (QAction* a : m->actions())
                    if (a->text() == QLatin1String(r.choice)) a->trigger();
                m->close();
            });
            const QPoint at(5, 5);
            QContextMenuEvent e(QContextMenuEvent::Mouse, at, r.target->mapToGlobal(at));
            QApplication::sendEvent(r.target, &e);
            QCOMPARE(texts, (QStringList{"Main", "Second", "-", "&New Page"}));
            QCOMPARE(checked, (QList<bool>{false, true, false, false}));
            const std::vector<words> ev = take();
            QCOMPARE(int(ev.size()), 1);
            QCOMPARE(ev[0][0], r.event);
        }
    }

    // A window's local menu opens at the mouse: the core's position is the
    // click's in that window's data area, which lies away from the area's
    // corner for any window but one placed there.
    void local_menu_opens_at_the_mouse() {
        proto::model_menu_entry item;
        item.kind = proto::me_item;
        item.command = 513;
        item.label = "Set ...";
        s().model.menus.popup = {item};
        s().model.menus.popup_x = 12;
        s().model.menus.popup_y = 20;
        s().model.menus.popup_pending = true;
        const QPoint mouse = q().frame->client()->mapToGlobal(QPoint(300, 140));
        QCursor::setPos(mouse);
        QPoint shown(-1, -1);
        on_popup([&](QMenu* m) {
            shown = m->pos();
            m->close();
        });
        QVERIFY(qt_popup_run(q().frame, s()));
        QCOMPARE(shown, mouse);
        QVERIFY(!s().model.menus.popup_pending);
    }

    void size_report_and_minimum() {
        q().frame->resize(700, 500);
        QTest::qWait(10);
        const std::vector<words> ev = take();
        QVERIFY(!ev.empty());
        const words& last = ev.back();
        QCOMPARE(last[0], proto::in_screen_size);
        QCOMPARE(int(last[1]), q().frame->area()->viewport()->width());
        QCOMPARE(int(last[3]), cmd()->softkey_visible_count());
        QCOMPARE(q().frame->minimumWidth(), frame_min_width);
        QVERIFY(q().frame->minimumHeight() >= cmd()->area_height());
        // Message 53 switches the status bar off: the frame may get lower
        // by its height, and the size goes to the core at the next wait.
        const int with_status = q().frame->minimumHeight();
        s().model.menus.statusbar_visible = 0;
        s().host.screen_changed(s(), screen_part::bars_shown);
        QVERIFY(!q().frame->status_bar()->isVisible());
        QCOMPARE(q().frame->minimumHeight(), with_status - q().frame->status_bar()->height());
        QCOMPARE(q().frame->area()->geometry().bottom() + 1, q().frame->command_window()->geometry().top());
        QCOMPARE(q().frame->command_window()->geometry().bottom() + 1, q().frame->client()->height());
        take();
        qt_run_pending_request(s());
        const std::vector<words> after = take();
        QCOMPARE(int(after.size()), 1);
        QCOMPARE(after[0][0], proto::in_screen_size);
    }
};

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    qt_side_test t;
    return QTest::qExec(&t, argc, argv);
}

#include "qt_side_test.moc"
