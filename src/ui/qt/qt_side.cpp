/*
 * Connects the program's screen side to Qt: it fills the table of screen callbacks and the event
 * pump, supplies the real and the scripted dialogs, drives the main window and installs the core's
 * hooks. The core enters through the wait and pump hooks and the screen driver. User input, script
 * directives and signals gather as batches of 16-bit items in the side's pending queue, and the
 * screen driver's packet and poll replies carry them back. The state lives in two globals, one for
 * the side and one for the Qt objects. The application must exist before a frame or a timer is
 * made, and the reset must run before the application is deleted.
 */
#include "ui/qt/qt_side.h"

#include <QApplication>
#include <QClipboard>
#include <QColorDialog>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QMenuBar>
#include <QMessageBox>
#include <QPageLayout>
#include <QPrintDialog>
#include <QPrinter>
#include <QScreen>
#include <QSessionManager>
#include <QTimer>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>

#include "base/bytes.h"
#include "core/config.h"
#include "core/host.h"
#include "core/input_queue.h"
#include "core/recovery.h"
#include "platform/posix_signals.h"
#include "proto/input_items.h"
#include "ui/common/help_viewer.h"
#include "ui/common/host_drivers.h"
#include "ui/common/input_events.h"
#include "ui/common/screen_driver.h"
#include "ui/common/editor_window.h"
#include "ui/qt/qt_child_window.h"
#include "ui/qt/qt_clip_drop.h"
#include "ui/qt/qt_frame.h"
#include "ui/qt/qt_menus.h"
#include "ui/qt/qt_paint.h"

namespace ksx {
namespace {

// The toolkit's objects of the side.
struct qt_side_objects {
    // Made by qt_app_start and deleted by qt_app_end; qt_side_reset carries the pointer across, so
    // a reset does not end the application.
    QApplication* app = nullptr;
    // Indexed by timer id minus gui_timer_first; a slot stays null until timer_of first needs it.
    QTimer* timers[gui_timer_count] = {};
    qt_font_set fonts;
    std::unique_ptr<QPrinter> printer;  // kept from one print dialog to the next
};

}  // namespace

// Replaced as a whole by qt_side_reset, so values read out of it earlier, such as the frame
// pointer, must not be kept across a reset.
qt_side_state g_qt_side;
qt_side_objects g_qt_side_objects;

namespace {

gui_side& side() { return g_qt_side.side; }

// --- the pump ---------------------------------------------------------------

QTimer* timer_of(int id) {
    // Ids outside the slot range give null, and the start and stop functions then do nothing.
    const int slot = id - gui_timer_first;
    if (slot < 0 || slot >= gui_timer_count) return nullptr;
    // A reference to the slot, so that the timer made below is stored for the next call.
    QTimer*& t = g_qt_side_objects.timers[slot];
    // Timers are made on first use, and not before the application exists, as they fire from its
    // event loop. Until then the result is null.
    if (!t && QCoreApplication::instance()) {
        // The timer has no parent object, so nothing in Qt deletes it; qt_side_reset does.
        t = new QTimer();
        QObject::connect(t, &QTimer::timeout, [id] {
            // The id is noted before the handler runs, so that after_events can report the timer
            // once processEvents returns. If several timers fire in one pass, the note holds the
            // one whose handler started last.
            g_qt_side.fired_timer = id;
            gui_on_timer(side(), id);
        });
    }
    return t;
}

// Sums up one run of the event loop as a single message. A posted quit goes before a timer, and a
// pass that saw neither is reported as other. The widgets have handled their events by then, so
// the message only tells what kind of pass it was.
gui_message after_events() {
    if (side().gui.quit_posted) return pump_posted_quit(side());
    if (g_qt_side.fired_timer) return gui_message{gui_message_kind::timer, g_qt_side.fired_timer};
    return gui_message{gui_message_kind::other, 0};
}

// Blocks in Qt until at least one event has come. The quit test stands before the block because a
// quit already posted need not bring a Qt event that would end the wait.
gui_message qt_wait_one(gui_side& s) {
    if (s.gui.quit_posted) return pump_posted_quit(s);
    // Cleared before each pass, or a timer from an earlier pass would be reported again.
    g_qt_side.fired_timer = 0;
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return after_events();
}

// One call handles what is queued; the queue is then taken as empty.
gui_message qt_take_one(gui_side& s) {
    if (s.gui.quit_posted) return pump_posted_quit(s);
    g_qt_side.fired_timer = 0;
    // Does not wait when the queue is empty, unlike the call in qt_wait_one.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    const gui_message m = after_events();
    // A pass with no quit and no timer gives the default message, not other, which is how the
    // caller learns that nothing is left to take.
    return m.kind == gui_message_kind::other ? gui_message{} : m;
}

// One pass is enough: the kind of message that ended the wait is dropped.
void qt_sleep(gui_side& s) { qt_wait_one(s); }

// Starting a timer that already runs restarts it with the new interval.
void qt_timer_start(gui_side&, int id, int ms) {
    if (QTimer* t = timer_of(id)) t->start(ms);
}
void qt_timer_stop(gui_side&, int id) {
    if (QTimer* t = timer_of(id)) t->stop();
}

// The fonts go first because the call after it does not come back. qt_side_reset releases them
// too, so qt_fonts_release has to bear being called twice on the same set.
[[noreturn]] void qt_exit(gui_side& s, int code) {
    qt_fonts_release(g_qt_side_objects.fonts);
    pump_exit_to_entry(s, code);
}

// --- the host record ------------------------------------------------------------

qt_frame* frame() { return g_qt_side.frame; }

// frame() is null until the screen driver's start makes the window and again after
// qt_frame_destroy, so this callback and those after it test it and otherwise do nothing.
void host_window_created(gui_side&, int n) {
    if (frame()) frame()->window_created(n);
}
void host_window_changed(gui_side&, int n, cell_rect dirty) {
    if (frame()) frame()->window_changed(n, dirty);
}
void host_window_part(gui_side&, int n, window_part part) {
    if (frame()) frame()->window_part(n, part);
}
void host_window_destroyed(gui_side&, int n) {
    if (frame()) frame()->window_destroyed(n);
}
void host_frame_place(gui_side&, const frame_placement& p) {
    if (frame()) frame()->place(p);
}
// Turns a change of the model into work for the widgets. Some parts act at once, while a full or
// size-only redraw is noted in the deferred record, which qt_run_pending_request hands to the
// runner.
void host_screen_changed(gui_side& s, screen_part part) {
    switch (part) {
        // An empty main caption falls back to the header from the settings.
        case screen_part::caption:
            if (frame())
                frame()->setWindowTitle(QString::fromLatin1(
                    (s.model.main_caption.empty() ? s.settings.header : s.model.main_caption).c_str()));
            break;
        case screen_part::repaint_request:
            // Overwrites a waiting size-only redraw, since the full one is the stronger request.
            g_qt_side.deferred.redraw = redraw_full;
            qt_children_invalidate();
            break;
        case screen_part::char_display: qt_children_invalidate(); break;
        case screen_part::logo:
            if (frame()) frame()->root_changed(true);
            break;
        case screen_part::root_paint:
            if (frame()) frame()->root_changed(false);
            break;
        case screen_part::bars_shown:
            if (frame()) qt_bars_apply(frame(), frame()->tool_bar(), s);
            // Set only when nothing is waiting, so that a full redraw already asked for is not
            // weakened to a size-only one.
            if (g_qt_side.deferred.redraw == redraw_none) g_qt_side.deferred.redraw = redraw_size_only;
            break;
        case screen_part::attention:
            if (frame()) QApplication::alert(frame());
            break;
        case screen_part::palette:
            qt_children_invalidate();
            if (frame()) frame()->update();
            break;
        case screen_part::help_tip:
            if (frame()) qt_help_tip_show(s, frame());
            break;
        default: break;
    }
}
void host_busy(gui_side& s) {
    if (frame()) frame()->busy_changed();
    if (frame()) qt_toolbar_busy(frame()->tool_bar(), s);
}
void host_menu_changed(gui_side& s, menu_part part) {
    if (!frame()) return;
    // The menu bar is built only once the model holds one; until then a menu change leaves the
    // frame's bar as it is.
    if (part == menu_part::menu && s.model.menus.bar_set) qt_menu_bar_build(frame(), s);
    if (part == menu_part::toolbar) qt_toolbar_build(frame(), frame()->tool_bar(), s);
}
void host_status(gui_side&, int field) {
    if (frame()) frame()->status_bar()->field_changed(field);
}
void host_message_line(gui_side&) {
    if (frame()) frame()->command_window()->message_line_update();
}
// Writes the text into the model before telling the status bar, because field_changed gets only a
// field number and no text. The model is updated even without a frame.
void host_message_shown(gui_side& s, int colour, const std::string& text) {
    // 254 and 255: field 0 of the status bar, plain or marked.
    s.model.status_texts[0] = text.substr(0, status_field_text_max);
    // Only the low byte is stored, which is enough for the values 254 and 255.
    s.model.status_colours[0] = uint8_t(colour);
    if (frame()) frame()->status_bar()->field_changed(0);
}
void host_command_line(gui_side&, unsigned what) {
    if (frame()) frame()->command_window()->command_line_update(what);
}
// A negative window number means the softkeys of the command window, which takes the count; any
// other number means the editor in that child window, which is only told to refresh.
void host_softkeys(gui_side&, int window, int count) {
    if (frame() && window < 0) frame()->command_window()->softkeys_update(count);
    if (window >= 0)
        if (qt_child_window* c = qt_child(window)) c->editor_softkeys();
}
void host_beep(gui_side&) { QApplication::beep(); }
// Writes one trace line per packet, high digit of each byte first: the bytes 0x4f 0x0a become ">
// 4f0a". The leading mark sets packets apart from the "# @dump" lines in the same trace.
void host_packet(gui_side&, const uint8_t* messages, size_t size) {
    if (!g_qt_side.trace) return;
    static const char digits[] = "0123456789abcdef";
    std::string hex = "> ";
    for (size_t i = 0; i < size; ++i) {
        hex += digits[messages[i] >> 4];
        hex += digits[messages[i] & 15];
    }
    *g_qt_side.trace << hex << "\n";
}
void host_dropped(gui_side&, const proto::packet_result& r) {
    *g_qt_side.err << "kestrel: screen packet dropped: " << r.what << " (opcode " << r.opcode << " at offset " << r.offset
                   << ")\n";
}
void host_log(gui_side&, const std::string& line) { *g_qt_side.err << "kestrel: " << line << "\n"; }
// Reports the windows in stacking order, so the order of the output carries meaning and must not
// be changed by sorting.
void host_windows(gui_side&, std::vector<layout_window>& out) {
    if (!frame()) return;
    for (const auto& [w, number] : frame()->windows_in_z_order()) {
        // The normal geometry is the place a minimised or maximised window returns to. It can be
        // invalid, and then the current geometry is used.
        const QRect g = w->normalGeometry().isValid() ? w->normalGeometry() : w->geometry();
        // Child windows are numbered from 256, so window 3 is reported as 259; a negative number
        // is reported as 0.
        out.push_back({uint16_t(number >= 0 ? 256 + number : 0), int16_t(g.left()), int16_t(g.top())});
    }
}
// Measures the live frame, or gives the fixed values of host_fixed_frame while there is none.
frame_geometry host_frame(gui_side& s) {
    if (!frame()) return host_fixed_frame(s);
    frame_geometry g;
    // The position comes from the restored placement, so a minimised or maximised frame still
    // reports where it will return to.
    const QRect n = frame()->normalGeometry().isValid() ? frame()->normalGeometry() : frame()->geometry();
    g.x = n.x();
    g.y = n.y();
    // The outer size includes the window manager's border and title, while the client size below
    // is that of the MDI area's viewport, without menu, tool bar and status bar.
    g.width = frame()->frameGeometry().width();
    g.height = frame()->frameGeometry().height();
    g.client_width = frame()->area()->viewport()->width();
    g.client_height = frame()->area()->viewport()->height();
    g.menu_bar_height = frame()->menuBar() ? frame()->menuBar()->height() : 0;
    g.min_height = frame()->min_height();
    g.minimised = frame()->isMinimized();
    return g;
}
// Measured with the same label font set the frame is built with, so that widths computed from it
// agree with what is drawn.
int host_label_width(gui_side& s, label_font font, const std::string& text) {
    const QFontMetrics m(qt_label_font(g_qt_side_objects.fonts, s, font));
    return m.horizontalAdvance(QString::fromLatin1(text.c_str()));
}
// Maps a system colour number to a role of the desktop's palette. Numbers without a matching role,
// and calls before the application exists, get the classic colour instead.
uint32_t host_system_colour(gui_side& s, int index) {
    if (!QCoreApplication::instance()) return host_classic_colour(s, index);
    const QPalette p = QApplication::palette();
    QPalette::ColorRole role;
    switch (index) {
        case sc_window: role = QPalette::Base; break;
        case sc_window_text: role = QPalette::Text; break;
        case sc_highlight: role = QPalette::Highlight; break;
        case sc_highlight_text: role = QPalette::HighlightedText; break;
        case sc_button_face: role = QPalette::Button; break;
        case sc_button_shadow: role = QPalette::Dark; break;
        // The palette has no separate caption text colours, so active and inactive captions share
        // the window text.
        case sc_active_caption_text:
        case sc_inactive_caption_text: role = QPalette::WindowText; break;
        default: return host_classic_colour(s, index);
    }
    const QColor c = p.color(role);
    return rgb(c.red(), c.green(), c.blue());
}
// The whole primary screen, including the space that panels and docks take.
pixel_size host_full_screen(gui_side& s) {
    const QScreen* sc = QGuiApplication::primaryScreen();
    if (!sc) return host_fixed_screen(s);
    return pixel_size{sc->size().width(), sc->size().height()};
}
// Cell sizes come from the loaded fonts; before qt_frame_make has loaded them the fixed sizes
// stand in.
font_cells host_fonts(gui_side& s) {
    if (!g_qt_side_objects.fonts.loaded) return host_fixed_fonts(s);
    return qt_font_cells(g_qt_side_objects.fonts, s);
}
// Shows a box and reduces the answer to yes or no. Without an application no box can be shown, and
// the answer is no.
int host_box(gui_side&, const gui_box& b) {
    if (!QCoreApplication::instance()) return box_no;
    // A scripted run (--input) shows boxes on standard error, as the
    // headless program does, and goes on.
    if (g_qt_side.input) {
        *g_qt_side.err << b.full() << "\n";
        // A script answers yes to every kind of box here, confirmations included, and does not use
        // up an input line. The questions that do take a line go through harness_box.
        return box_yes;
    }
    const QString text = QString::fromLatin1(b.full().c_str());
    switch (b.kind) {
        // No is the default button, so pressing Enter without thought does not confirm.
        case box_kind::confirm:
            return QMessageBox::warning(g_qt_side.frame, "KESTREL", text, QMessageBox::Yes | QMessageBox::No,
                                        QMessageBox::No) == QMessageBox::Yes
                       ? box_yes
                       : box_no;
        // OK counts as yes and Cancel as no, so the caller can tell whether to go on after the
        // error.
        case box_kind::config_error:
            return QMessageBox::critical(g_qt_side.frame, "KESTREL", text, QMessageBox::Ok | QMessageBox::Cancel) ==
                           QMessageBox::Ok
                       ? box_yes
                       : box_no;
        // The remaining kinds only inform, so they answer yes however the box is closed.
        default: QMessageBox::warning(g_qt_side.frame, "KESTREL", text); return box_yes;
    }
}
// Nothing to do at this moment: the request stays in the model until qt_run_pending_request takes
// it up.
void host_dialog_requested(gui_side&) {}

// --- the dialogs of the pending-request runner ---------------------------------

bool dialog_file(gui_side&, const file_request& r, bool save, std::string& path) {
    // The directory and the resulting path pass as UTF-8, while title, filter and file names from
    // the request are read as Latin-1.
    QFileDialog d(g_qt_side.frame, QString::fromLatin1(r.title.c_str()), QString::fromStdString(r.directory));
    d.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // Saving accepts a name that does not exist yet; opening insists on an existing file.
    d.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    d.setOption(QFileDialog::ReadOnly, false);
    d.setNameFilter(QString::fromLatin1(file_filter_text(r).c_str()));
    if (!r.default_extension.empty()) d.setDefaultSuffix(QString::fromLatin1(r.default_extension.c_str()));
    // A name with a star is a pattern, not a file, so it is not preselected. Other names are cut
    // to 255 characters.
    if (!r.name.empty() && r.name.find('*') == std::string::npos) d.selectFile(QString::fromLatin1(r.name.substr(0, 255).c_str()));
    // On cancel the caller's path is left untouched, here and in dialog_folder.
    if (d.exec() != QDialog::Accepted || d.selectedFiles().isEmpty()) return false;
    path = d.selectedFiles().first().toStdString();
    return true;
}

bool dialog_folder(gui_side&, const file_request& r, std::string& path) {
    QFileDialog d(g_qt_side.frame, QString::fromLatin1(r.title.c_str()), QString::fromStdString(r.directory));
    d.setFileMode(QFileDialog::Directory);
    d.setOption(QFileDialog::ShowDirsOnly, true);
    if (d.exec() != QDialog::Accepted || d.selectedFiles().isEmpty()) return false;
    path = d.selectedFiles().first().toStdString();
    return true;
}

// Asks with the buttons that fit the request and maps the clicked one to an answer. A kind other
// than warning or yes-no gets Yes, No and Cancel.
uint8_t dialog_box(gui_side& s, uint8_t kind, const std::string& text, const std::string& caption) {
    const QString title = QString::fromLatin1((caption.empty() ? s.settings.header : caption).c_str());
    QMessageBox b(QMessageBox::Warning, title, QString::fromLatin1(text.c_str()), QMessageBox::NoButton,
                  g_qt_side.frame);
    if (kind == request_warning) {
        b.setStandardButtons(QMessageBox::Ok);
    } else if (kind == request_yes_no) {
        b.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    } else {
        b.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        // Named explicitly so that Esc and closing the window count as Cancel.
        b.setEscapeButton(QMessageBox::Cancel);
    }
    b.exec();
    const QAbstractButton* c = b.clickedButton();
    if (c == b.button(QMessageBox::Yes)) return answer_yes;
    if (c == b.button(QMessageBox::No)) return answer_no;
    // The OK of a plain warning matches neither Yes nor No and so also ends here as cancel.
    return answer_cancel;
}

// Offers the initial colour if there is one, else white, and writes the result only when the
// dialog is accepted.
bool dialog_colour(gui_side& s, int, bool has_initial, uint32_t initial, uint32_t& out) {
    if (!g_qt_side.custom_colours_set) {
        // The custom colours start as the button face and are kept.
        const uint32_t face = s.host.system_colour(s, sc_button_face);
        // Done once per side; the flag keeps later dialogs from wiping what the user has defined.
        for (uint32_t& c : g_qt_side.custom_colours) c = face;
        g_qt_side.custom_colours_set = true;
    }
    // Qt keeps the custom colours for the whole application, not per dialog, so they are loaded
    // before the dialog is built. The loop stops at 16 or at Qt's own count, whichever is smaller.
    for (int i = 0; i < 16 && i < QColorDialog::customCount(); ++i) QColorDialog::setCustomColor(i, qt_colour(g_qt_side.custom_colours[i]));
    QColorDialog d(has_initial ? qt_colour(initial) : QColor(Qt::white), g_qt_side.frame);
    const bool ok = d.exec() == QDialog::Accepted;
    // Read back before the test for cancel, so custom colours defined in a cancelled dialog are
    // kept as well.
    for (int i = 0; i < 16 && i < QColorDialog::customCount(); ++i) {
        const QColor c = QColorDialog::customColor(i);
        g_qt_side.custom_colours[i] = rgb(c.red(), c.green(), c.blue());
    }
    if (!ok) return false;
    const QColor c = d.selectedColor();
    out = rgb(c.red(), c.green(), c.blue());
    return true;
}

}  // namespace

// The page in characters of the kept printer: columns and lines of the
// default fixed font at the printer's resolution.
void qt_page_metrics(QPrinter& printer, uint8_t out[8]) {
    QFont f("Courier");
    // If the system has no Courier, the hint steers Qt to another typewriter font, since the
    // column count needs characters of equal width.
    f.setStyleHint(QFont::TypeWriter);
    f.setPointSize(10);
    // Measured for the printer and not the screen, so that the cell has the same pixels as the
    // print area below.
    const QFontMetrics m(f, &printer);
    // The width is averaged over ten characters and both sizes are at least 1, which rules out a
    // division by zero. If ten characters take 600 pixels, a cell is 60 wide, and a print area of
    // 4800 pixels holds 80 columns.
    const int cw = std::max(1, m.horizontalAdvance("XXXXXXXXXX") / 10), ch = std::max(1, m.height());
    const QRect page = printer.pageLayout().paintRectPixels(printer.resolution());
    page_metrics_bytes(page.width() / cw, page.height() / ch, out);
}

namespace {

// Uses one printer object again and again, so the user's choice of printer and paper survives to
// the next dialog.
bool dialog_print(gui_side&, uint8_t metrics[8]) {
    if (!g_qt_side_objects.printer) g_qt_side_objects.printer = std::make_unique<QPrinter>();
    QPrinter& printer = *g_qt_side_objects.printer;
    // The kept printer would otherwise bring the copies and page range of the last dialog along.
    printer.setCopyCount(1);
    printer.setFromTo(1, 1);
    QPrintDialog d(&printer, g_qt_side.frame);
    d.setOption(QAbstractPrintDialog::PrintToFile, false);
    d.setOption(QAbstractPrintDialog::PrintPageRange, false);
    if (d.exec() != QDialog::Accepted) return false;
    // Measured only after the dialog is accepted, as the user may have changed printer, paper or
    // orientation in it. On cancel the metrics are not written.
    qt_page_metrics(printer, metrics);
    return true;
}

void dialog_report_size(gui_side&) {
    if (frame()) frame()->report_size();
}
void dialog_redraw(gui_side&) {
    if (frame()) frame()->update();
}
void dialog_focus(gui_side&) {
    if (frame()) frame()->command_window()->edit()->setFocus();
}
// Sends an editor's text to the core from wherever it lives: the child window's control if there
// is one, else the copy in the model.
void dialog_editor(gui_side& s, int window) {
    // The editor's own control holds the text.
    if (qt_child_window* c = qt_child(window)) {
        proto::msg_editor m;
        m.window = uint8_t(window);
        // Handled as if the core had asked to close the editor, so the control delivers its own
        // text; the return then prevents a second copy from the model.
        m.kind = proto::editor_close;
        c->editor_message(m);
        return;
    }
    // The number indexes the model's window table, so one outside it is ignored.
    if (window >= 0 && window < proto::model_window_slots)
        editor_send_text(s, window, s.model.windows[window].editor_text, true);
}
// Ends the idle timer that qt_run_pending_request started for the dialog.
void dialog_idle_stop(gui_side& s) { gui_timer_stop(s, timer_idle); }

// --- the harness: lines of --input --------------------------------------------

std::string lower(std::string t) {
    // The cast to an unsigned byte is needed: tolower is undefined for negative values, which a
    // plain char above 127 may have.
    for (char& c : t) c = char(std::tolower(uint8_t(c)));
    return t;
}

// Reads the next plain line of the input; directives run on the way.
bool harness_line(std::string& line);

// Takes the next plain input line as the path, without asking whether the file exists. An empty
// line, or no line, counts as cancel.
bool harness_file(gui_side&, const file_request&, bool, std::string& path) {
    std::string line;
    if (!harness_line(line) || line.empty()) return false;
    path = line;
    return true;
}
bool harness_folder(gui_side& s, const file_request& r, std::string& path) { return harness_file(s, r, false, path); }
// Accepts yes, y, no and n in upper or lower case. Other words and the end of the input mean
// cancel, so a script that runs out cannot agree to anything.
uint8_t harness_box(gui_side&, uint8_t, const std::string&, const std::string&) {
    std::string line;
    if (!harness_line(line)) return answer_cancel;
    const std::string w = lower(line);
    if (w == "yes" || w == "y") return answer_yes;
    if (w == "no" || w == "n") return answer_no;
    return answer_cancel;
}
bool harness_colour(gui_side&, int, bool, uint32_t, uint32_t& out) {
    std::string line;
    unsigned r = 0, g = 0, b = 0;
    char rest = 0;
    // The extra character at the end catches trailing text, so exactly three fields must match:
    // "255 128 0" gives 3 and is taken, "1 2 3 x" gives 4 and is refused. The range tests then
    // refuse parts above 255.
    if (!harness_line(line) || std::sscanf(line.c_str(), "%u %u %u %c", &r, &g, &b, &rest) != 3 || r > 255 || g > 255 ||
        b > 255)
        return false;
    out = rgb(int(r), int(g), int(b));
    return true;
}
// Any non-empty line accepts the print dialog. The metrics are zeroed, so scripted runs do not
// depend on a printer.
bool harness_print(gui_side&, uint8_t metrics[8]) {
    std::string line;
    if (!harness_line(line) || line.empty()) return false;
    std::memset(metrics, 0, 8);
    return true;
}

}  // namespace

qt_side_state& qt_side() { return g_qt_side; }

// Brings the side back to its starting state but keeps the application. The timers and the frame
// go first, while the application and the fonts they use still exist.
void qt_side_reset() {
    for (QTimer*& t : g_qt_side_objects.timers) {
        delete t;
        t = nullptr;
    }
    // Must come before the state is overwritten below, which would lose the pointer to the frame,
    // and before the fonts are released, because the frame was built with them.
    if (g_qt_side.frame) qt_frame_destroy(g_qt_side);
    g_qt_side_objects.printer.reset();
    QApplication* app = g_qt_side_objects.app;
    g_qt_side_objects.app = nullptr;
    qt_fonts_release(g_qt_side_objects.fonts);
    g_qt_side_objects.fonts = qt_font_set{};
    g_qt_side_objects.app = app;
    // Input, trace, options and font folder are wiped here too, so a caller has to set them after
    // the reset.
    g_qt_side = qt_side_state{};
    g_qt_side.side.host = qt_host();
    // Panel buttons and statics show the icons their labels name.
    g_qt_side.side.icon_faces = true;
    g_qt_side.side.pump = qt_pump();
    // Settings, palette and attribute table to their defaults.
    gui_side_reset(g_qt_side.side);
    // The streams are needed from the start: several functions write to them without testing the
    // pointers.
    g_qt_side.out = &std::cout;
    g_qt_side.err = &std::cerr;
}

// Builds the table of callbacks through which the shared code reaches Qt. It starts from
// screen_host_none, so an entry not set here keeps that table's value.
screen_host qt_host() {
    screen_host h = screen_host_none;
    h.help_viewer = gui_help_viewer;
    h.window_created = host_window_created;
    h.window_changed = host_window_changed;
    h.window_part_changed = host_window_part;
    h.window_destroyed = host_window_destroyed;
    h.frame_place = host_frame_place;
    h.screen_changed = host_screen_changed;
    h.busy_changed = host_busy;
    h.status_changed = host_status;
    h.message_line_changed = host_message_line;
    h.message_shown = host_message_shown;
    h.command_line_changed = host_command_line;
    h.softkeys_changed = host_softkeys;
    h.dialog_requested = host_dialog_requested;
    h.run_pending_request = qt_run_pending_request;
    h.clipboard = qt_host_clipboard;
    h.drag_started = qt_host_drag;
    h.beep = host_beep;
    h.packet_received = host_packet;
    h.packet_dropped = host_dropped;
    h.log = host_log;
    h.window_layout = host_windows;
    h.frame = host_frame;
    h.label_width = host_label_width;
    h.system_colour = host_system_colour;
    h.full_screen = host_full_screen;
    h.fonts = host_fonts;
    h.box = host_box;
    // A message for an editor whose child window does not exist is dropped.
    h.editor_operation = [](gui_side&, const proto::msg_editor& m) {
        if (qt_child_window* c = qt_child(m.window)) c->editor_message(m);
    };
    h.menu_changed = host_menu_changed;
    return h;
}

// Starts from gui_pump_none in the same way; entries not set here, such as close_drivers, keep
// what that table gives.
gui_pump qt_pump() {
    gui_pump p = gui_pump_none;
    p.wait_one = qt_wait_one;
    p.take_one = qt_take_one;
    p.sleep_until_message = qt_sleep;
    p.timer_start = qt_timer_start;
    p.timer_stop = qt_timer_stop;
    p.exit = qt_exit;
    return p;
}

// Built afresh for each pending request, so it follows the current input setting. The scripted set
// stays in use after the input has ended, and its questions are then cancelled because
// harness_line gives no more lines.
request_dialogs qt_dialogs() {
    request_dialogs d{};
    const bool scripted = g_qt_side.input != nullptr;
    d.file = scripted ? harness_file : dialog_file;
    d.folder = scripted ? harness_folder : dialog_folder;
    d.box = scripted ? harness_box : dialog_box;
    d.colour = scripted ? harness_colour : dialog_colour;
    d.print = scripted ? harness_print : dialog_print;
    d.report_size = dialog_report_size;
    d.redraw_all = dialog_redraw;
    d.focus_command_line = dialog_focus;
    d.editor_text = dialog_editor;
    d.idle_timer_stop = dialog_idle_stop;
    return d;
}

void qt_run_pending_request(gui_side& s) {
    // While a dialog's own loop runs, the idle timer posts an empty event
    // each interval (the runner stops it afterwards).
    ++g_qt_side.modal_depth;
    // Needed only when a dialog is about to open and the core is not the one running; other
    // pending work does not start a loop of its own.
    if (s.model.dialog_pending && s.gui.dispatch_state != dispatch_core_runs)
        gui_timer_start(s, timer_idle, s.gui.timer_interval);
    gui_run_pending_request(s, g_qt_side.deferred, qt_dialogs());
    // A window's local menu waits for this wait (message 20, kind 3).
    if (frame()) {
        // A script cannot work a menu that runs its own loop, so the menu is only kept for a
        // following @menu line; otherwise it opens for the user.
        if (g_qt_side.input) qt_popup_keep(frame(), s);
        else qt_popup_run(frame(), s);
    }
    // Counted down after the local menu as well, since that may also run a nested event loop.
    --g_qt_side.modal_depth;
}

// Loads and checks the fonts, then builds the frame with them. On a failure it shows the reason
// and returns false with no frame made.
bool qt_frame_make(qt_side_state& q) {
    gui_side& s = q.side;
    std::string missing;
    if (!qt_fonts_load(g_qt_side_objects.fonts, q.font_dir, &missing)) {
        char text[600];
        std::snprintf(text, sizeof text, "Font file %s not found.", missing.c_str());
        gui_config_error_box(s, text);
        return false;
    }
    std::string error;
    if (!qt_fonts_check(g_qt_side_objects.fonts, s, &error)) {
        gui_config_error_box(s, error);
        return false;
    }
    q.frame = new qt_frame(s, g_qt_side_objects.fonts);
    // Set only after the constructor has returned, so shared code does not count on a half-built
    // frame.
    s.frame_exists = true;
    gui_palette_refresh(s);
    return true;
}

void qt_frame_destroy(qt_side_state& q) {
    if (!q.frame) return;
    // Raised before the delete, so that handlers running during the destruction can tell. frame()
    // still returns the object until the pointer is cleared below.
    q.frame->closing = true;
    delete q.frame;
    q.frame = nullptr;
}

// --- application --------------------------------------------------------------

bool qt_app_start(int& argc, char** argv) {
    // Picks the display before Qt starts and returns false if there is none, where QApplication
    // itself would end the program. A platform named by the user is left as it is, so offscreen
    // works without a display.
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    const char* x = std::getenv("DISPLAY");
    const char* w = std::getenv("WAYLAND_DISPLAY");
    // A variable that is set but empty counts as not set.
    const bool has_x = x && *x, has_w = w && *w;
    if (!platform || !*platform) {
        if (!has_x && !has_w) return false;
        // X11 first: the frame's placements need window positions.
        if (has_x) setenv("QT_QPA_PLATFORM", "xcb", 1);
    }
    // QApplication keeps references to both arguments, so they must outlive it; that is why argc
    // is taken by reference.
    g_qt_side_objects.app = new QApplication(argc, argv);
    QObject::connect(qApp, &QGuiApplication::commitDataRequest, [](QSessionManager& m) {
        // Log-out and shutdown are refused: the system ends with QUIT.
        if (m.allowsInteraction()) {
            // A box may be shown only if the session manager allows it, and the permission is
            // handed back right after. The cancel follows in either case.
            QMessageBox::warning(g_qt_side.frame, "KESTREL", quit_refused_text);
            m.release();
        }
        m.cancel();
    });
    return true;
}

void qt_app_end() {
    // The timers and the frame must be gone before the application is deleted.
    qt_side_reset();
    delete g_qt_side_objects.app;
    g_qt_side_objects.app = nullptr;
}

// --- the screen driver and the core's hooks -------------------------------------

namespace {

// The font folder: the system directory's, else beside the program (the
// build tree, whose share/ is the source tree's).
std::string qt_font_dir() {
    const config_state& c = config();
    for (const std::string& base : {c.system_dir, c.program_dir}) {
        if (base.empty()) continue;
        // A slash is added only if the folder lacks one: "/opt/ksx" gives "/opt/ksx/fonts/".
        const std::string dir = base + (base.back() == '/' ? "" : "/") + "fonts/";
        if (host().file_exists((dir + font_file_probe).c_str())) return dir;
    }
    // Reached when neither folder holds the probe file. The system folder is still returned, so
    // loading the fonts has a definite place to fail in; an empty system folder gives the relative
    // "fonts/".
    return c.system_dir + (c.system_dir.empty() || c.system_dir.back() == '/' ? "" : "/") + "fonts/";
}

// Hands the oldest pending batch to the core, one batch per reply; later batches wait for the next
// packet or poll. With nothing pending the reply is left as it is.
void reply_items(driver_reply& reply) {
    std::vector<std::vector<uint16_t>>& pending = side().pending;
    if (pending.empty()) return;
    const std::vector<uint16_t>& b = pending.front();
    // The capacity is in bytes and an item takes two, so 4 items make a reply of 8 bytes.
    const size_t n = std::min(b.size(), size_t(reply.capacity / 2));
    for (size_t i = 0; i < n; ++i) put_u16le(reply.data() + 2 * i, b[i]);
    reply.set_length(2 * n);
    // Only now, because b refers to this very batch.
    pending.erase(pending.begin());
}

void flush_output() {
    if (g_qt_side.out) g_qt_side.out->flush();
    if (g_qt_side.trace) g_qt_side.trace->flush();
}

// The quit is asked for once, although harness_step comes here on each wait after the input has
// ended.
void queue_quit_request() {
    if (g_qt_side.quit_sent) return;
    g_qt_side.quit_sent = true;
    side().pending.push_back({item_quit_request});
}

// Takes all signals that have arrived since the last call and turns them into input for the core.
void take_signals() {
    for (host_signal sig; (sig = posix_signal_take()) != host_signal::none;) {
        // Goes to the front, so that a break overtakes input already queued.
        side().pending.insert(side().pending.begin(), {item_user_break});
        if (sig != host_signal::end) continue;
        // The end signal also stops the script. Its quit request goes to the back, behind the
        // break and whatever else is waiting.
        g_qt_side.input_ended = true;
        queue_quit_request();
    }
}

// Works a key by name on the command window; false if the name is unknown or there is no frame.
bool press_key(const std::string& name) {
    qt_command_window* w = frame() ? frame()->command_window() : nullptr;
    if (!w) return false;
    static const struct {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers mods;
    } keys[] = {
        {"Enter", Qt::Key_Return, Qt::NoModifier},   {"Up", Qt::Key_Up, Qt::NoModifier},
        {"Down", Qt::Key_Down, Qt::NoModifier},      {"Esc", Qt::Key_Escape, Qt::NoModifier},
        {"Tab", Qt::Key_Tab, Qt::NoModifier},        {"ShiftTab", Qt::Key_Backtab, Qt::ShiftModifier},
        {"Left", Qt::Key_Left, Qt::NoModifier},      {"Right", Qt::Key_Right, Qt::NoModifier},
        {"Home", Qt::Key_Home, Qt::NoModifier},      {"End", Qt::Key_End, Qt::NoModifier},
        {"Backspace", Qt::Key_Backspace, Qt::NoModifier}, {"Delete", Qt::Key_Delete, Qt::NoModifier},
    };
    for (const auto& k : keys) {
        if (name != k.name) continue;
        QKeyEvent press(QEvent::KeyPress, k.key, k.mods);
        // Sent straight to the edit control and handled before the call returns, so it does not
        // depend on which window has the focus.
        QCoreApplication::sendEvent(w->edit(), &press);
        return true;
    }
    if (name.size() >= 2 && name[0] == 'F') {
        char* end = nullptr;
        const long n = std::strtol(name.c_str() + 1, &end, 10);
        // The whole rest of the name must be a number in range: F3 presses the button with index
        // 2, while F0 and F3x are refused.
        if (end && !*end && n >= 1 && n <= softkey_buttons) {
            w->softkey_pressed(int(n - 1));
            return true;
        }
    }
    return false;
}

// A directive line; false when unknown.
bool harness_directive(const std::string& line) {
    const size_t sp = line.find(' ');
    // Without a space the whole line is the name. "@key Enter" splits into "@key" and "Enter".
    const std::string name = line.substr(0, sp);
    const std::string args = sp == std::string::npos ? std::string() : line.substr(sp + 1);
    qt_command_window* w = frame() ? frame()->command_window() : nullptr;
    if (name == "@dump") {
        if (g_qt_side.trace) *g_qt_side.trace << "# @dump\n";
        // The editors' controls hold the current text, so it is copied into the model before the
        // dump reads it. This branch returns before the local menu is dropped, so a dump does not
        // disturb it.
        qt_editors_to_model();
        *g_qt_side.out << (args == "menus" ? proto::menus_dump(side().model) : proto::model_dump(side().model));
        g_qt_side.out->flush();
        return true;
    }
    if (name == "@menu") {
        // A local menu still pending is built now (the pending-request
        // runner may not have run since it came).
        if (frame() && !frame()->kept_popup) qt_popup_keep(frame(), side());
        if (!frame() || !qt_menu_trigger(frame(), args)) *g_qt_side.err << "kestrel: @menu: no menu entry " << args << "\n";
        // The kept menu serves one choice and goes away even if the entry was not found.
        if (frame()) qt_popup_drop(frame(), side());
        return true;
    }
    // A kept local menu is dropped by any other line, as the user's next
    // action closes it.
    if (frame()) qt_popup_drop(frame(), side());
    if (name == "@item") {
        std::string error;
        std::vector<std::vector<uint16_t>> batches = input_item_batches(args, &error);
        // An empty result means the arguments could not be read; good batches are queued in the
        // order given.
        if (batches.empty()) *g_qt_side.err << "kestrel: @item: " << error << "\n";
        for (auto& b : batches) side().pending.push_back(std::move(b));
        return true;
    }
    // Without a frame this falls through to the end and is reported as an unknown directive.
    if (name == "@type" && w) {
        w->type_text(args);
        return true;
    }
    if (name == "@key" || name == "@complete") {
        const std::string key = name == "@complete" ? (args == "back" ? "ShiftTab" : "Tab") : args;
        if (!press_key(key)) *g_qt_side.err << "kestrel: " << name << ": unknown key " << args << "\n";
        return true;
    }
    if (name == "@edit") {
        std::string error;
        // A scripted dialog can read this line too, not just harness_step, so the state is set
        // here instead of being taken for granted.
        side().gui.dispatch_state = dispatch_core_waits;
        if (!qt_editor_harness(args, &error)) *g_qt_side.err << "kestrel: @edit: " << error << "\n";
        return true;
    }
    if (name == "@softkey") {
        // The button of the top editor's softkey line, clicked.
        const int window = editor_top_window(side());
        // Each step passes a failure on: no editor or no such label gives -1, then a null window
        // and a null button, and all of them end in the one message below.
        const int n = window < 0 ? -1 : editor_model_softkey_named(side(), window, args);
        qt_child_window* c = n < 0 ? nullptr : qt_child(window);
        QPushButton* b = c ? c->editor_softkey(n) : nullptr;
        side().gui.dispatch_state = dispatch_core_waits;
        // A hidden button is refused, since a user could not click it either.
        if (b && b->isVisible())
            b->click();
        else
            *g_qt_side.err << "kestrel: @softkey: the top editor's softkey line shows no button \"" << args << "\"\n";
        return true;
    }
    if (name == "@wkey" || name == "@wsize" || name == "@drag" || name == "@click" || name == "@rclick" ||
        name == "@dclick" || name == "@control") {
        std::string error;
        side().gui.dispatch_state = dispatch_core_waits;
        std::string shown;
        if (!qt_child_harness(name, args, &error, &shown)) *g_qt_side.err << "kestrel: " << name << ": " << error << "\n";
        if (!shown.empty()) *g_qt_side.out << shown << "\n";
        return true;
    }
    return false;
}

// Returns the next plain line and runs the directives before it. False means the end of the input
// or a directive that has queued something; callers tell the two apart by input_ended. After false
// the text left in line must not be used.
bool harness_line(std::string& line) {
    while (g_qt_side.input && !g_qt_side.input_ended) {
        if (!std::getline(*g_qt_side.input, line)) {
            g_qt_side.input_ended = true;
            return false;
        }
        // Drops the carriage return of files with Windows line ends.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line[0] == '@') {
            if (!harness_directive(line)) *g_qt_side.err << "kestrel: unknown directive " << line << "\n";
            // Stops here so that the core receives the queued items before the script goes on.
            if (!side().pending.empty()) return false;
            continue;
        }
        if (frame()) qt_popup_drop(frame(), side());
        return true;
    }
    return false;
}

// The first open window that shows an edit field, or -1 if there is none.
int open_edit_field() {
    for (int i = 0; i < proto::model_window_slots; ++i)
        if (side().model.windows[i].open && side().model.windows[i].edit_field.show) return i;
    return -1;
}

// One step of the harness while the core waits: a plain line is typed into
// the command line (or answers the core's question); at the end of the
// input questions are cancelled and the system is asked to quit.
void harness_step() {
    gui_side& s = side();
    // Pending items must reach the core first, and a pending dialog reads its own answer through
    // the harness functions, so no line may be used up here.
    if (!g_qt_side.input || !s.pending.empty() || s.model.dialog_pending) return;
    std::string line;
    if (harness_line(line)) {
        // A question of the core goes before the command line: first an open edit field, then a
        // key capture. If there is neither, the line is typed as a command.
        if (const int w = open_edit_field(); w >= 0) {
            // Cleared before the answer goes out, so the next line is not taken for the same
            // field.
            s.model.windows[w].edit_field.show = 0;
            event_field_text(s, w, line.substr(0, 255));
        } else if (s.model.key_capture) {
            s.model.key_capture = false;
            if (frame()) frame()->command_window()->forward_next_char = false;
            // An empty line stands for Enter, code 13; otherwise the first character counts, so
            // "yes" gives the code of y. The inner cast keeps characters above 127 from turning
            // into large values.
            event_key_capture(s, line.empty() ? 13 : uint16_t(uint8_t(line[0])));
        } else if (frame()) {
            frame()->command_window()->set_line(line.substr(0, cmdline_max_chars));
            frame()->command_window()->cmdline_send(1);
        }
        return;
    }
    // No line, but the input has not ended: a directive has queued items, and the next wait
    // carries on.
    if (!s.pending.empty() || !g_qt_side.input_ended) return;
    // A key capture still open at the end of the input is broken off first; the quit request
    // follows on a later wait.
    if (s.model.key_capture) {
        s.model.key_capture = false;
        s.pending.push_back({item_user_break});
        return;
    }
    queue_quit_request();
}

// The core's wait. Output is flushed first so that it can be seen while the program sleeps, and
// signals come before the script so that a break keeps the next line from being read too early.
int qt_wait(int ms) {
    gui_side& s = side();
    flush_output();
    take_signals();
    if (g_qt_side.input && s.pending.empty()) {
        // The step acts as the user does while the core waits, so the state says so for its
        // duration and is set back before the wait proper.
        s.gui.dispatch_state = dispatch_core_waits;
        harness_step();
        s.gui.dispatch_state = dispatch_core_runs;
    }
    // Input waiting for the core: only pump.
    return gui_core_wait(s, s.pending.empty() ? ms : 0);
}

// Handles queued events without reading a line of the script, which advances in qt_wait.
int qt_pump_hook() {
    flush_output();
    take_signals();
    side().gui.dispatch_state = dispatch_core_waits;
    const int r = gui_pump_messages(side());
    side().gui.dispatch_state = dispatch_core_runs;
    return r;
}

// Input the core has not taken yet, looked at without running the event
// loop: the items the widgets posted (keys and edits of the command line,
// mouse actions, menu, tool-bar and dialog commands), which go to the core
// with its next screen packet or poll, and under the harness a line of the
// input that is there to read (the next wait types it). Every wait and pump
// of the core hands Qt's own queue to the widgets, so user input that came
// before the pass is among the posted items by then.
bool qt_input_waiting() {
    if (!side().pending.empty()) return true;
    std::istream* in = g_qt_side.input;
    if (!in || g_qt_side.input_ended) return false;
    // Asks only for characters that are ready and so does not block; a result of zero or below
    // counts as nothing to read.
    std::streambuf* b = in->rdbuf();
    return b && b->in_avail() > 0;
}

void qt_kill_timers() { gui_kill_timers(side()); }
// The core's wait runs the pending request itself (gui_core_wait).
void qt_no_pending() {}

// Prints a line of the message area. With --keys a message that has a key shows the key and, if
// there is one, the start of its mark: key "a.b" with mark 4 prints "a.b @4".
void qt_area_line(const char* text, const char* key, int mark_begin, int) {
    std::ostream& o = *g_qt_side.out;
    if (g_qt_side.options.keys && key) {
        o << key;
        if (mark_begin >= 0) o << " @" << mark_begin;
        o << "\n";
    } else {
        o << text << "\n";
    }
}

void qt_text_box(const char* text) { gui_warning_box(side(), text); }
// Written to the error stream first, because the box is not shown when no application exists yet.
void qt_config_box(const char* text) {
    *g_qt_side.err << text << "\n";
    gui_config_error_box(side(), text);
}

// The high byte of the code is the id, printed in decimal, and the low byte the status, in
// hexadecimal: 0x121f prints id 18 and status 1f. The stream is set back to decimal for the
// length.
void qt_remote_reply(int slot, uint16_t code, const uint8_t*, size_t length) {
    *g_qt_side.out << "remote reply" << (slot >= 0 ? " slot " + std::to_string(slot) : std::string()) << " id "
                   << (code >> 8) << " status " << std::hex << (code & 0xFF) << std::dec << " length " << length
                   << "\n";
}

}  // namespace

// Replaces the entries for waiting, messages and input in the core's host table and leaves the
// others, such as file_exists, as they were.
void qt_install_hooks() {
    host_interface& h = host();
    h.wait_message = qt_wait;
    h.pump_messages = qt_pump_hook;
    h.kill_timers = qt_kill_timers;
    h.run_pending_request = qt_no_pending;
    h.area_line = qt_area_line;
    h.warning_box = qt_text_box;
    h.config_error_box = qt_config_box;
    h.remote_reply = qt_remote_reply;
    h.input_waiting = qt_input_waiting;
}

void qt_sound_driver(const driver_request& req, driver_reply& reply, uint32_t&) {
    gui_sound_driver(qt_side().side, req, reply);
}

// Answers the core's requests to the screen. The reply starts empty, and only the packet and poll
// requests add pending input to it.
void qt_screen_driver(const driver_request& req, driver_reply& reply, uint32_t&) {
    gui_side& s = side();
    reply.set_length(0);
    switch (req.op()) {
        case drv_op_start: {
            gui_screen_driver(s, req, reply);
            // A folder set beforehand is kept; the search runs only when there is none.
            if (g_qt_side.font_dir.empty()) g_qt_side.font_dir = qt_font_dir();
            // A frame that already exists is used again on a second start. If none can be made,
            // the drivers are closed before the exit.
            if (!g_qt_side.frame && !qt_frame_make(g_qt_side)) {
                s.pump.close_drivers(s);
                gui_exit(s, 0);
            }
            const auto show = s.settings.window_state;
            // Bit 1 is tested first, so a value of 3 shows the frame minimised.
            if (show & 1) g_qt_side.frame->showMinimized();
            else if (show & 2) g_qt_side.frame->showMaximized();
            else g_qt_side.frame->show();
            g_qt_side.frame->started = true;
            g_qt_side.frame->layout_children(false);
            g_qt_side.frame->command_window()->edit()->setFocus();
            // The first size report goes out with the start.
            const qt_command_window* cw = g_qt_side.frame->command_window();
            QMdiArea* area = g_qt_side.frame->area();
            // Read after the frame is shown and laid out, when the viewport has its real size. The
            // report is queued and leaves with the next packet or poll.
            s.pending.push_back({proto::in_screen_size, uint16_t(area->viewport()->width()),
                                 uint16_t(area->viewport()->height()), uint16_t(cw->softkey_visible_count())});
            return;
        }
        case drv_op_close:
        case drv_op_config:
        case drv_op_info: gui_screen_driver(s, req, reply); return;
        case host_op_screen_packet:
            gui_screen_driver(s, req, reply);
            // Taken after the packet is handled and before the reply is filled, so a break that
            // arrived meanwhile goes out in this same reply.
            take_signals();
            reply_items(reply);
            return;
        case host_op_screen_poll:
        case host_op_screen_poll_last:
            flush_output();
            take_signals();
            reply_items(reply);
            return;
        case screen_op_startup_text:
        case screen_op_startup_box: {
            // The text need not end in a zero byte, so its length is bounded by the operand size.
            const char* t = reinterpret_cast<const char*>(req.operands());
            *g_qt_side.err << std::string(t, strnlen(t, req.operand_size())) << "\n";
            return;
        }
        default: return;
    }
}

// The directives and the trace format described here are carried out by harness_directive,
// press_key and host_packet, so a change there has to be matched in this text.
const char* const qt_usage =
    "usage: kestrel [--keys] [--trace FILE] [--input FILE] [-c config.ksx] [startup.cmm [args...]]\n"
    "\n"
    "Runs KESTREL in its main window. Every line of message area 0 also goes\n"
    "to standard output.\n"
    "\n"
    "  --keys     show message keys instead of their texts on standard output\n"
    "  --trace F  write every screen packet to F, one hex line per packet\n"
    "  --input F  type the lines of F into the command line, one per wait of\n"
    "             the core; the questions of the core (dialogs, ENTER, INKEY)\n"
    "             take the next line as their answer; @dump, @type TEXT,\n"
    "             @key NAME, @complete [back], @wkey N KEY, @wsize N COLUMNS\n"
    "             LINES, @click N COLUMN LINE, @rclick N COLUMN LINE (its\n"
    "             local menu follows), @dclick N COLUMN LINE (a double\n"
    "             click), @drag N COLUMN LINE COLUMN2 LINE2\n"
    "             (mouse events on the window's data area), @edit N\n"
    "             TEXT and @softkey LABEL work as in kestrel-headless.\n"
    "             At the end of the input the program quits.\n"
    "             @dump menus and @menu PATH (the menu bar's action is\n"
    "             triggered) work as in kestrel-headless too.\n"
    "             @control N ELEMENT ACTION works panel control ELEMENT of\n"
    "             window N: click, text VALUE (typed and entered), type\n"
    "             VALUE, pick ENTRY, drop ROW ROW2, drop-down, or look\n"
    "             (prints the control's text, the icon it draws and\n"
    "             \"modified\" while an edited text is not reported).\n"
    "             Without an action the control is pressed (a button, a\n"
    "             list's chosen entry), with =TEXT it takes TEXT (an\n"
    "             entry of its list, else a typed and entered text), as\n"
    "             in kestrel-headless.\n"
    "\n"
    "Without QT_QPA_PLATFORM the desktop's X11 (or Wayland) display is used;\n"
    "QT_QPA_PLATFORM=offscreen runs it without one.\n";

}  // namespace ksx
