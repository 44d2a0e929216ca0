// The core's windows as desktop windows: a child frame per window of the
// core, shown as a multiple-document child of the main window (or as a
// top-level window in the independent-windows layout, or when the window
// asks for one), with its sub-dialog strip, button bar, scales and split
// handles, page buttons and drag handles, scroll bars, size grip and the
// data area that shows the window's cells. Keys, mouse actions, scrolling,
// sizing and system-menu commands become the core's window events; the
// window updates of the core (33, 34, 39, 41, 44, 47, 62, 67, 68) change the
// parts. The numbers come from ui/common/child_window.
#pragma once
#include <QLabel>
#include <QLineEdit>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QWidget>
#include <map>
#include <vector>

#include "ui/common/child_window.h"
#include "ui/common/gui_side.h"
#include "ui/qt/qt_cell_renderer.h"
#include "ui/qt/qt_fonts.h"
#include "ui/qt/qt_proposals.h"

namespace ksx {

class qt_frame;
class qt_child_window;
class qt_panel_host;

// The cells of the window (class KSXDATA).
class qt_data_area : public QWidget {
public:
    explicit qt_data_area(qt_child_window* c);
    void set_tip(const QRect& r, const QString& text, uint8_t flags);
    void remove_tip();
    bool tip_set() const { return !tip_text_.isEmpty(); }
    QString tip_text() const { return tip_text_; }
    // New cells in `cells`: painted into the window's image at once, and
    // their pixels blitted at the next paint.
    void cells_changed(cell_rect cells);
    // The image no longer matches the cells: painted whole at the next paint.
    void invalidate_cells();
    const cell_renderer& renderer() const { return renderer_; }
protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void leaveEvent(QEvent* e) override;
    bool focusNextPrevChild(bool) override { return false; }
private:
    void mouse(QMouseEvent* e, mouse_kind k);
    // The image the grid of cells makes (empty before the first cells).
    QSize image_size() const;
    qt_child_window* c_;
    cell_renderer renderer_;
    QRect tip_rect_;
    QString tip_text_;
    uint8_t tip_flags_ = 0;
    QTimer tip_timer_;
    QPoint tip_pos_;
    bool tip_shown_ = false;
};

// The small controls of a child frame: split handles, drag handles, page
// scroll buttons, column tab marks and scales.
class qt_small_control : public QWidget {
public:
    enum class kind : uint8_t { split, drag, page, tab, scale };
    qt_small_control(QWidget* parent, qt_child_window* c, kind k, int id);
    kind what() const { return kind_; }
    int id() const { return id_; }
    bool pressed() const { return pressed_; }
protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
private:
    qt_child_window* c_;
    kind kind_;
    int id_;
    bool pressed_ = false;
    QPoint press_, last_;
};

// The window's own button bar (class KSXSOFTKEYS): buttons, label and edit
// pairs and text fields from message 39.
class qt_button_bar : public QWidget {
public:
    qt_button_bar(QWidget* parent, qt_child_window* c);
    void rebuild(const std::vector<proto::button_record>& records);
    QPushButton* button(int n) const { return n >= 0 && n < int(buttons_.size()) ? buttons_[size_t(n)] : nullptr; }
    QLineEdit* edit() const { return edit_; }
    int used() const { return used_; }
protected:
    void paintEvent(QPaintEvent* e) override;
    bool eventFilter(QObject* o, QEvent* e) override;
private:
    void clicked(int control_id);
    qt_child_window* c_;
    std::vector<QPushButton*> buttons_;
    int used_ = 0;
    QLabel* label_ = nullptr;
    QLineEdit* edit_ = nullptr;
    QPushButton* text_field_ = nullptr;
};

// A multiple-document child: the caption's hatch marks, its own closing,
// sizing and state reports, and the system menu's entries.
class qt_mdi_child : public QMdiSubWindow {
public:
    explicit qt_mdi_child(qt_child_window* c);
protected:
    void paintEvent(QPaintEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void changeEvent(QEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
private:
    qt_child_window* c_;
};

class qt_child_window : public QWidget {
public:
    qt_child_window(gui_side& s, qt_frame& f, const qt_font_set& fonts, const child_desc& d);
    ~qt_child_window() override;

    gui_side& side() const { return s_; }
    qt_frame& frame() const { return f_; }
    const qt_font_set& fonts() const { return fonts_; }
    const child_desc& desc() const { return d_; }
    int index() const { return d_.index; }
    // The sub-window in the area, or this window when it is top-level.
    QWidget* outer() const;
    qt_mdi_child* sub() const { return sub_; }
    qt_data_area* data() const { return data_; }
    QPlainTextEdit* editor() const { return editor_; }
    qt_button_bar* bar() const { return bar_; }
    QLineEdit* edit_field() const { return edit_field_; }
    // The drop-down field of panel element n (null for none).
    qt_dropdown_field* dropdown(uint16_t element) const;
    // The widget of panel element n (null for none): the controls of the
    // sub-dialog strip or of the dialog area.
    QWidget* strip_control(uint16_t element) const;
    qt_panel_host* panel() const { return panel_; }
    QScrollBar* hbar() const { return hbar_; }
    QScrollBar* vbar() const { return vbar_; }
    qt_small_control* control(int id) const;
    const std::vector<qt_small_control*>& tabs() const { return tabs_; }
    QMenu* system_menu() const { return menu_; }
    cell_size cell() const { return d_.cell; }
    int header_w() const { return header_w_; }
    int header_h() const { return header_h_; }
    int bars_above() const;  // sub-dialog strip and button bar
    // A dialog's panel keeps a margin around the grid of its elements: the
    // data area is that much larger than its cells.
    QSize grid_pad() const;
    QString caption() const { return caption_; }
    uint8_t marks() const { return marks_; }
    bool translucent() const { return translucent_; }
    pixel_size last_cells() const { return last_cells_; }

    // Attaches the window to its sub-window (MDI) before it is shown.
    void attach(qt_mdi_child* sub) { sub_ = sub; }
    // Size, place and show as message 30 asked.
    void place_and_show();
    // Places the parts for the current size.
    void relayout();
    // The window's cells changed (31) or one of its parts (33-68).
    void cells_changed(cell_rect cells);
    void invalidate_cells();
    void part_changed(window_part p);
    void system_command(int id);
    void font_changed(cell_size cell);
    // Window state changes of the frame or sub-window (9, 10, 11).
    void state_changed(Qt::WindowStates st);
    // The frame was minimised or restored: top-level windows follow.
    void follow_frame(bool minimised);
    // The close box (0x6203).
    void close_requested();
    // A right button let go on the caption: the position and command 0.
    void caption_right_click();
    // The data area's keys and the edit commands' accelerators.
    void key(QKeyEvent* e);
    // Marks the window active for the Edit menu's commands.
    void activated();
    // In help-pick mode: ends it and sends the help code.
    bool help_pick(int code);
    void end_help_pick();

    // Editor windows: message 40 on the edit control, the line report of
    // the caret's line (0x6211), and the status text of message 40 kinds
    // 8-10 (null label when none was sent).
    void editor_message(const proto::msg_editor& m);
    void editor_report(uint16_t code);
    QLabel* editor_status() const { return status_; }
    // Message 45: the softkey line's buttons labelled as the model holds
    // them (mode 1); a click reports the line with 0x8100 + n (in help-pick
    // mode event 0x621D). The buttons take no focus, so a click does not
    // report the editor's focus as lost.
    void editor_softkeys();
    int editor_softkeys_shown() const { return softkeys_shown_; }
    QPushButton* editor_softkey(int n) const { return n >= 0 && n < int(softkeys_.size()) ? softkeys_[size_t(n)] : nullptr; }
    // The harness: line `line` (1-based) becomes `text` as if typed there;
    // and the control's text and caret copied into the model for @dump.
    void editor_type_line(int line, const std::string& text);
    void editor_to_model();

    // The size the frame's parts and the cells give (message 30 and 47).
    QSize sizeHint() const override { return hint_; }

protected:
    void resizeEvent(QResizeEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void changeEvent(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dragMoveEvent(QDragMoveEvent* e) override;
    void dropEvent(QDropEvent* e) override;
    // The editor's Return (a line report first) and Pause (to the command
    // line).
    bool eventFilter(QObject* o, QEvent* e) override;

private:
    void build_menu();
    void fill_page_menu();
    void scroll_changed(bool horizontal);
    void bar_action(bool horizontal, int action);
    void header_changed();
    void buttons_changed();
    void edit_field_changed();
    // The dialog's edit fields with drop-down proposals, over their cells
    // (in the sub-dialog strip, when the window has one).
    void dropdowns_changed();
    // The panel's controls in the sub-dialog strip or the dialog area: made
    // again when the control list changes, their states set from the model
    // otherwise.
    void strip_changed();
    void caption_changed();
    void show_changed();
    void tabs_changed();
    void tip_changed();
    void report_size();
    QRect body() const;  // the area below the top-level strip
    gui_side& s_;
    qt_frame& f_;
    const qt_font_set& fonts_;
    child_desc d_;
    child_metrics m_;
    qt_mdi_child* sub_ = nullptr;
    qt_data_area* data_ = nullptr;
    QPlainTextEdit* editor_ = nullptr;
    QLabel* status_ = nullptr;
    // The softkey line (made at the first message 45): a strip that passes
    // the focus a click would give it on to the editor, and its buttons.
    QWidget* softkey_line_ = nullptr;
    std::vector<QPushButton*> softkeys_;
    int softkeys_shown_ = 0;              // buttons shown in mode 1 (0: a text or nothing)
    void editor_softkey_pressed(int n);
    void editor_softkeys_hide();
    bool filling_ = false;      // the core is setting the editor's text
    int last_selection_ = -1;   // the caret last reported (-1 after Return)
    qt_button_bar* bar_ = nullptr;
    QWidget* sub_dialog_ = nullptr;
    QScrollBar* hbar_ = nullptr;
    QScrollBar* vbar_ = nullptr;
    QWidget* size_box_ = nullptr;
    qt_small_control* controls_[12] = {};
    std::vector<qt_small_control*> tabs_;
    QLineEdit* edit_field_ = nullptr;
    std::map<uint16_t, QPointer<qt_dropdown_field>> dropdowns_;
    // The strip's widgets by element number, and the control list they
    // were made from.
    qt_panel_host* panel_ = nullptr;
    QScrollArea* panel_area_ = nullptr;  // dialog windows: the scrolled dialog area
    QToolButton* menu_button_ = nullptr;  // top-level windows: the system menu
    QMenu* menu_ = nullptr;
    QMenu* page_menu_ = nullptr;
    QSize hint_;
    int header_w_ = 0, header_h_ = 0;
    QString caption_;
    uint8_t marks_ = 0;
    bool translucent_ = false;
    int size_state_ = 0;  // 0 normal, 1 minimised, 2 maximised
    bool frame_hid_ = false;
    pixel_size last_cells_;
    pixel_size model_size_;  // columns and lines the core last asked for (30, 47)
    int raised_seen_ = 0;
    QMetaObject::Connection focus_link_;
    int snapping_ = 0;
};

// The frame's side of the child windows (the frame keeps the outer widgets).
QWidget* qt_child_open(qt_frame& f, gui_side& s, const qt_font_set& fonts, int index);
void qt_child_close(qt_frame& f, int index);
qt_child_window* qt_child(int index);
// @edit N TEXT of the harness: typing into the top editor window.
bool qt_editor_harness(const std::string& args, std::string* error);
// Before @dump: the editors' texts into the model.
void qt_editors_to_model();
void qt_child_part(int index, window_part p);
void qt_child_cells(int index, cell_rect cells);
// Every window is painted whole at its next paint (palette, encoding).
void qt_children_invalidate();
void qt_children_follow_frame(bool minimised);
// The window the Edit menu acts on (the active MDI child, or the last
// activated top-level window); -1 none.
int qt_active_child();
void qt_children_reset();
// Message 72: the help tip at the last help pick's cursor position.
void qt_help_tip_show(gui_side& s, QWidget* parent);
QWidget* qt_help_tip();
// The harness's @wkey N KEY, @wsize N COLUMNS LINES (as kestrel-headless
// has them): a key pressed in window N's data area, the window sized by the
// user to about that many cells (3 and 5 pixels over: the snap ends on the
// cells), @drag N COLUMN LINE COLUMN2 LINE2: the left button pressed on
// one cell of the data area, moved a cell at a time with it held and
// released on the other, and @click N COLUMN LINE: pressed and released on
// one cell. False with the reason when the window or the key
// is unknown.
// What a harness action shows (a control's "look") goes to `shown`.
bool qt_child_harness(const std::string& name, const std::string& args, std::string* error,
                      std::string* shown = nullptr);
// Remembers where a help pick was made (the help tip opens there).
void qt_help_pick_at(const QPoint& global);

}  // namespace ksx
