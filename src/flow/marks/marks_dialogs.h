// The group dialog and the bookmark dialog: panel windows (one instance
// each) whose buttons turn the form into a GROUP.Create / GROUP.Delete or
// BOOKMARK.CREATE / BOOKMARK.DELETE line run in the dialog window's device.
// GROUP.Create without a name (or with /DIALOG), BookMark.Create without an
// address, time or file, the list windows' Change entry and their event 20
// open them.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "expr/expr_result.h"
#include "screen/panel.h"

namespace ksx {

struct marks_state;
struct group_entry;
struct bookmark;
struct window_record;

// The buttons that build a command.
enum marks_dialog_button : int { mdb_ok = 0, mdb_set = 1, mdb_delete = 2, mdb_cancel = -1 };

struct group_dialog_form {
    std::string name;
    std::string ranges;  // the range text, as typed
    uint8_t enabled = 1;
    uint8_t hidden = 0;
    int colour = 0;
    // The record being edited: a whole group (every entry of the name) or
    // one range entry of it. A rebuild of the store forgets it: it counts
    // only while the store's change counter is the one seen at opening.
    bool editing = false;
    bool edit_whole_group = false;
    std::string edit_name;
    address_value edit_start{}, edit_end{};
    uint32_t edit_changes = 0;
    std::vector<panel_element> elements;
};

struct bookmark_dialog_form {
    std::string name;
    std::string address;  // the address text; read-only while a bookmark is edited
    // The bookmark being edited, by its name; forgotten by any rebuild the
    // dialog did not make itself.
    bool editing = false;
    std::string edit_name;
    uint32_t edit_changes = 0;
    std::vector<panel_element> elements;
};

// The input history a range text goes into: the range history when it
// holds "--", "++" or "..", else the address history.
int group_dialog_history(const std::string& text);
// The line a button runs for the form; empty when none runs (an empty
// name, or an empty range text for a name other than "other").
std::string group_dialog_command(const group_dialog_form& f, int button);
// The form for a record of the group list (a summary: the whole group,
// its ranges blank-separated in command form), or for GROUP.Create's name,
// range text and options.
void group_dialog_preset(marks_state& m, group_dialog_form& f, const group_entry* record, const std::string& name,
                         const std::string& ranges, int enabled, int hidden, int colour);
window_record* group_dialog_open(marks_state& m, const group_entry* record, const std::string& name,
                                 const std::string& ranges, int enabled = 1, int hidden = 0, int colour = 0);
// Ok, Set, Delete: returns the line's result (1 success, 0 failure or
// nothing run); Ok closes the dialog unless its line failed.
int group_dialog_button_press(marks_state& m, window_record* w, int button);

// The line a button runs: "BOOKMARK.DELETE " for Delete, "BOOKMARK.CREATE "
// for a new bookmark with an address text, with the quoted name, a blank
// and the address text; empty when none runs.
std::string bookmark_dialog_command(const bookmark_dialog_form& f, int button);
window_record* bookmark_dialog_open(marks_state& m, const bookmark* b, const std::string& name);
int bookmark_dialog_button_press(marks_state& m, window_record* w, int button);

}  // namespace ksx
