// The Find and Goto dialogs of the Sornix recordings' list and view
// windows: panel windows whose controls execute the group's Find, FindAll
// and GOTO commands. At most one of the two is open; while one is, the
// window it was opened for follows the recording's current record.
#pragma once
#include <string>

namespace ksx {

struct window_record;

// What a control of the Find dialog executes.
enum sx_find_control : int {
    sfc_criteria = 0,   // the criteria field: stores them without searching
    sfc_direction = 1,  // Up or Down
    sfc_next = 2,
    sfc_first = 3,
    sfc_all = 4,
};
// " /FILE" for the loaded recording, six blanks otherwise.
std::string sx_find_suffix(bool file);
// The command of a Find dialog control for the pattern (P) or analyser (A)
// recording; `up` adds " /b".
std::string sx_find_command(int control, bool pattern, bool file, bool up, const std::string& criteria);
// The Goto dialog: "X.GOTO " + the argument + the suffix.
std::string sx_goto_command(bool pattern, bool file, const std::string& argument);
// The argument of a Goto dialog button (First, Last, Trigger, Ref, Zero,
// Track: 0 to 5); empty for others.
std::string sx_goto_argument(int button, bool pattern);

// Opens the dialogs for a record list, a record view or a timing window of
// the device (false: not such a window, nothing opened).
bool sx_find_dialog_open(window_record* view);
bool sx_goto_dialog_open(window_record* view);
// A list or view window closes: its dialog closes too.
void sx_find_dialogs_view_closed(window_record* view);
// The criteria text the Find dialog shows.
std::string& sx_find_dialog_text();
void sx_find_dialogs_reset();

}  // namespace ksx
