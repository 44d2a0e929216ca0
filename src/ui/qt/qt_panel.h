// The controls of a panel as real widgets: the host that receives them (the
// dialog area of a dialog window, the sub-dialog strip of a text window),
// built from the window's control list (message 49) on the dialog grid,
// kept in step with the element states (message 50), and reporting what the
// user does as the core's events: a changed text before the activation that
// follows it, list selections, drag-list orders, pull-down and combo-box
// choices, hot fields at every change, Escape and Return. The same records
// describe the system's panel windows and the user's dialogs, so nothing
// here knows which window it serves.
#pragma once
#include <QPointer>
#include <QWidget>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "proto/screen_model.h"
#include "ui/common/gui_side.h"
#include "ui/common/panel_controls.h"

namespace ksx {

class qt_panel_host : public QWidget {
public:
    // `frame` takes the focus a control hands back; `command_line` gets it
    // for Pause.
    qt_panel_host(QWidget* parent, gui_side& s, int window, cell_size cell, std::function<void()> focus_frame,
                  std::function<void()> focus_command_line);

    // The window's control list and states from the model: the controls are
    // made again when their list changed, then every state applied.
    void update_from(const proto::model_window& w);
    // The widget of element n (null for none).
    QWidget* control(uint16_t element) const;
    // The kind of element n's control (family none for none).
    panel_kind kind(uint16_t element) const;
    int default_element() const { return default_; }
    int first_focus_element() const { return first_focus_; }
    size_t control_count() const { return controls_.size(); }
    // Where the controls end (with the margin).
    QSize content_size() const { return content_; }
    // A pending changed text is reported (event 0x6211) and forgotten.
    void report_changed();
    // The first focus of a new dialog (once).
    void give_first_focus();
    // Return in the panel outside a control: the default button is pressed.
    bool press_default();

    // The harness's @control: "click", "text VALUE" (typed and entered),
    // "type VALUE" (typed, not entered), "pick ITEM" (a list, pull-down or
    // combo-box entry chosen), "drop FROM TO" (a drag-list item moved),
    // "drop-down" (a combo box's list opened). False with the reason when
    // the element has no control that does it.
    // "look" describes what the control shows in `shown`: its text, the
    // icon it draws and whether its text has the modified look.
    bool harness(uint16_t element, const std::string& action, std::string* error, std::string* shown = nullptr);

protected:
    bool eventFilter(QObject* o, QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    struct made {
        QPointer<QWidget> widget;
        panel_kind kind;
        proto::panel_control record;
        std::string items;   // the item list shown (lists, pull-downs, combos)
        int clear_entry = -1;  // combo boxes: the index of the clear entry
    };
    void rebuild(const proto::model_window& w);
    QWidget* build(size_t element, const proto::panel_control& pc, const panel_kind& k);
    void apply(made& m, const proto::panel_state& st, const std::string* items);
    void set_items(made& m, const std::string& field);
    // Events.
    bool help_pick(uint16_t element);
    void pressed(uint16_t element, QWidget* w);
    void text_changed(uint16_t element);
    void show_modified(uint16_t element, bool modified);
    void report_text(uint16_t element, const std::string& text);
    std::string text_of(uint16_t element) const;
    void list_selected(uint16_t element);
    void chosen(uint16_t element, int index);
    void escape();
    void enter_in_edit(uint16_t element, QWidget* w);
    gui_side& s_;
    int window_;
    cell_size cell_;
    std::function<void()> focus_frame_, focus_command_line_;
    std::vector<made> controls_;  // by element index (null widget: no control)
    std::vector<proto::panel_control> made_from_;
    int default_ = -1;
    int first_focus_ = -1;
    bool first_focus_pending_ = true;
    int changed_ = -1;  // the edit or combo box whose text the user changed last
    bool filling_ = false;  // the core is setting the controls
    QSize content_;
};

}  // namespace ksx
