// The clipboard and drag and drop on the desktop: messages 46 and 59 put
// text on the clipboard, 54 sends its text to the core, 51 drags a text
// out; texts and file names dropped on the command line or on a window go
// to the core as events (rules in ui/common/clip_drop).
#pragma once
#include <QMimeData>
#include <QPoint>
#include <QString>
#include <QWidget>
#include <string>

#include "ui/common/clip_drop.h"
#include "ui/common/gui_side.h"

namespace ksx {

void qt_clipboard_set(const QString& text);

// The host record's clipboard and drag entries.
void qt_host_clipboard(gui_side& s, clip_part part);
void qt_host_drag(gui_side& s, uint8_t mode, const std::string& text);

// What a drop carries, in the core's bytes: local files first (a file
// manager also offers their URLs as text), else the text.
drop_data qt_drop_data(const gui_side& s, const QMimeData* m);
// Posts the drop's event (global: the drop point on the screen).
bool qt_drop_deliver(gui_side& s, drop_target t, int window, const QPoint& global, const QMimeData* m);
// Drops on the command line (its viewport takes them).
void qt_drop_install_command_line(gui_side& s, QWidget* edit);

// Runs the drag loop of message 51 (at the next wait: the screen packet
// has ended). The runner is QDrag::exec with copy and link; tests replace it.
using qt_drag_runner = void (*)(gui_side& s, QWidget* source, const QString& text);
void qt_drag_run_desktop(gui_side& s, QWidget* source, const QString& text);
extern qt_drag_runner qt_drag_run;

}  // namespace ksx
