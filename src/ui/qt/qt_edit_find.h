// The Edit menu's commands on the desktop: cut, copy, paste, delete and
// undo for the widget they act on (the command line, an editor window, a
// window's edit field) or as window events for the core's windows; the
// modeless find and replace dialog; find next and previous; the position
// commands. The rules are ui/common/edit_find's; the menu bar calls
// qt_edit_command with the built-in ids 83-95 and qt_edit_item_enabled when
// its Edit menu opens.
#pragma once
#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "ui/common/edit_find.h"
#include "ui/common/gui_side.h"

namespace ksx {

class qt_frame;

// Runs Edit command `id`; from_accel: it came from a key (Ctrl+C ...).
void qt_edit_command(gui_side& s, qt_frame& f, int id, bool from_accel);
bool qt_edit_item_enabled(gui_side& s, qt_frame& f, int id);

class qt_find_dialog : public QDialog {
public:
    qt_find_dialog(gui_side& s, qt_frame& f, int kind);
    int kind() const { return kind_; }
    QLineEdit* find_edit() const { return find_; }
    QLineEdit* replace_edit() const { return replace_; }
    QCheckBox* whole_word() const { return whole_; }
    QCheckBox* match_case() const { return case_; }
    QRadioButton* up() const { return up_; }
    QPushButton* find_next() const { return next_; }
    QPushButton* replace_one() const { return replace_one_; }
    QPushButton* replace_all() const { return replace_all_; }
    // Runs an action (0 find next, 1 replace, 2 replace all) with the
    // dialog's texts and flags.
    void act(uint8_t action);
protected:
    void closeEvent(QCloseEvent* e) override;
    void reject() override;
private:
    void keep();
    gui_side& s_;
    qt_frame& f_;
    int kind_;
    QLineEdit* find_;
    QLineEdit* replace_ = nullptr;
    QCheckBox* whole_;
    QCheckBox* case_;
    QRadioButton* up_;
    QRadioButton* down_;
    QPushButton* next_;
    QPushButton* replace_one_ = nullptr;
    QPushButton* replace_all_ = nullptr;
};

// Opens the find (94) or replace (95) dialog; the open one of the same
// kind comes to the top, the other kind closes.
qt_find_dialog* qt_find_dialog_open(gui_side& s, qt_frame& f, int kind);
qt_find_dialog* qt_find_dialog_shown();
// Find next (92) or previous (93) with the dialog's last texts and flags.
void qt_find_again(gui_side& s, qt_frame& f, bool down);
// One find request for the active window: editors are searched here.
void qt_find_request(gui_side& s, uint8_t action, bool down);
void qt_edit_reset();

}  // namespace ksx
