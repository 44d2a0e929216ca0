// The menus and the tool bar on the desktop: the model's menu bar
// (ui/common/ui_menus) as the frame's QMenuBar with its shortcuts, a
// pending local menu shown at the click, the tool bar's buttons, and the
// visibility of the tool bar and the status bar. Every action carries its
// command id as data and goes through the frame's command().
#pragma once
#include <QIcon>
#include <QMenu>
#include <QToolBar>
#include <functional>
#include <string>

#include "ui/common/gui_side.h"

namespace ksx {

class qt_frame;

// The menu bar from the model: the old menus are deleted later (an action
// of theirs may be what rebuilt them).
void qt_menu_bar_build(qt_frame* f, gui_side& s);
// A menu of model entries; actions call the frame's command().
void qt_menu_fill(QMenu* menu, qt_frame* f, gui_side& s, const std::vector<proto::model_menu_entry>& entries);
// The tool bar's buttons from the model.
void qt_toolbar_build(qt_frame* f, QToolBar* bar, gui_side& s);
// The STOP buttons (command 208) are enabled exactly while the core is busy.
void qt_toolbar_busy(QToolBar* bar, const gui_side& s);
// Shows a pending local menu at its click position (in the frame's client);
// the chosen command goes to the frame. False when none was pending.
bool qt_popup_run(qt_frame* f, gui_side& s);
// The harness: a pending local menu is built but not shown; it stays
// pending in the model until @menu chooses from it (or another directive
// drops it). False when none was pending.
bool qt_popup_keep(qt_frame* f, gui_side& s);
void qt_popup_drop(qt_frame* f, gui_side& s);
// The bars shown or hidden as message 53 said.
void qt_bars_apply(qt_frame* f, QToolBar* bar, gui_side& s);
// The Window Page popup (message 48) into a menu emptied first: the pages
// (the current one checked), a separator and "&New Page"; a choice calls
// chosen with its command id.
void qt_page_menu_fill(QMenu* menu, const gui_side& s, const std::function<void(int)>& chosen);
// Triggers the action a path of labels names ("User/Sum", '&' optional):
// in the kept local menu first, else on the menu bar; false when there is
// none.
bool qt_menu_trigger(qt_frame* f, const std::string& path);
// The picture of an icon text (every form of proto/picture's
// icon_draw_text), colour 7 in the face colour; null for an empty text.
QIcon qt_icon_of(const std::string& icon_text, const QColor& face);
// A window icon (proto/picture's icon_make_window_icon): the colour
// picture, transparent where the mask is clear; null for no icon, an
// unknown name or when bitmaps are off.
QIcon qt_window_icon_of(const std::string& icon_text, bool no_bitmaps);
// The key sequence of an accelerator (empty when it has no usable key).
QKeySequence qt_key_of(const proto::model_accelerator& a);

}  // namespace ksx
