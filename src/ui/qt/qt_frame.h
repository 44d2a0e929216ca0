// The main window: caption, tool bar, the multiple-document area in which
// the core's windows live (or, in the independent-windows layout, a bar
// from which they float), the command window and the status bar. Frame-level
// user actions (menu commands, closing, activation, typing on the area)
// become input events for the core.
#pragma once
#include <QMainWindow>
#include <QMenu>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QToolBar>
#include <QWidget>
#include <utility>
#include <vector>

#include "ui/common/gui_side.h"
#include "ui/qt/qt_cell_renderer.h"
#include "ui/qt/qt_command_window.h"
#include "ui/qt/qt_fonts.h"
#include "ui/qt/qt_status_bar.h"

namespace ksx {

// The frame's command ids.
enum : int {
    cmd_goto_selection = 83,
    cmd_find_previous = 93,
    cmd_find = 94,
    cmd_replace = 95,
    cmd_cascade = 97,
    cmd_tile_horizontal = 98,
    cmd_tile_vertical = 99,
    cmd_arrange_icons = 100,
    cmd_stop = 208,
    cmd_focus_items_first = 240,
    cmd_focus_items_last = 255,
    cmd_window_list_first = 256,
    cmd_window_list_last = 383,
    cmd_menu_items_first = 384,
    cmd_menu_items_last = 4095,
};
// The help code of a built-in command id (0: none, the id is no built-in).
int frame_help_code(int id);
// The frame's opacity while translucent (caption flags of message 44).
constexpr double translucent_opacity = 178.0 / 255.0;
constexpr int frame_min_width = 30;
inline constexpr const char* link_abort_question = "Communication with KESTREL failed.\n\nAbort Driver anyway ? ";
inline constexpr const char* quit_refused_text = "QUIT KESTREL";

class qt_frame : public QMainWindow {
public:
    qt_frame(gui_side& s, const qt_font_set& fonts);

    // Places the children; with notify the area's size goes to the core
    // (event 0x6206).
    void layout_children(bool notify);
    int min_height() const;
    // Size report: the area's client size (the full screen in the
    // independent-windows layout) and the softkeys shown.
    void report_size();
    // A command of the frame's menus and the tool bar (ids above).
    void command(int id);
    // The Window Page popup as the area's and the tool bar's context menu:
    // a chosen page (or a new one) is selected by its page event, with the
    // focus on the command line.
    void page_menu_popup(const QPoint& global);
    // In help-pick mode: ends it and sends the help request for the code.
    bool check_help_pick(int code);
    // The close box: asks while the link is waited for (No, or no wait: the
    // core's quit request 0x6215).
    void close_requested();
    void place(const frame_placement& p);
    void set_translucent(QWidget* w, bool on);
    void busy_changed();

    // The core's windows (ui/qt/qt_child_window).
    void window_created(int n);
    void window_changed(int n, cell_rect cells);
    void window_part(int n, ksx::window_part part);
    void window_destroyed(int n);
    // The root screen behind the windows (message 5): its cells, over the
    // start-up logo when `logo` (the first message 5), as the area's
    // background.
    void root_changed(bool logo);
    const cell_renderer& root_renderer() const { return root_; }
    // The core's windows from the top: their frames and numbers.
    std::vector<std::pair<QWidget*, int>> windows_in_z_order() const;

    qt_command_window* command_window() const { return command_; }
    qt_status_bar* status_bar() const { return status_; }
    QMdiArea* area() const { return area_; }
    QWidget* client() const { return client_; }
    QToolBar* tool_bar() const { return toolbar_; }
    bool started = false;  // the size is reported from the first layout after start-up
    // The harness (--input): a local menu kept instead of shown, for @menu.
    QMenu* kept_popup = nullptr;
    bool closing = false;  // a close accepted by the frame itself

    // The frame's question box (Yes → box_yes); tests replace the host's box.
    int ask(const std::string& text);

protected:
    void closeEvent(QCloseEvent* e) override;
    void changeEvent(QEvent* e) override;
    bool eventFilter(QObject* o, QEvent* e) override;

private:
    void tile(bool horizontal);
    void arrange_icons();
    gui_side& s_;
    const qt_font_set& fonts_;
    QToolBar* toolbar_;
    QWidget* client_;
    QMdiArea* area_;
    qt_command_window* command_;
    qt_status_bar* status_;
    // A core window: its sub-window in the area (MDI), or its own top-level
    // window (MWI).
    QWidget* windows_[proto::model_window_slots] = {};
    cell_renderer root_;
    bool logo_pending_ = false;  // the first message 5 came before the area had a size
};

}  // namespace ksx
