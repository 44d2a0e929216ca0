// The "Change Variable Format" dialog: a panel of check boxes bound to the
// fields of a working copy of one display-format record, the Open and
// Recursive list boxes, and Ok, Apply and Cancel. Apply writes the working
// copy into the edited record (its line state kept, unless the Open depth
// changed); without an owner window the record is the SETUP.VAR default,
// which is applied as the new default. One such dialog exists at a time.
#pragma once
#include "hll/hll_state.h"

namespace ksx {

struct panel_element;

inline constexpr int32_t var_format_dialog_key = 0x57415455;

// Opens the dialog on the record (closing one that is open), as a child of
// the owner window when one is given, with the title "Change Variable
// Format"; returns the dialog's window (null when it cannot be opened).
window_record* var_format_dialog(hll_state& h, var_display_format* record, window_record* owner);
// Apply: the working copy normalised into the edited record, as above.
void var_format_dialog_apply(hll_state& h);
// The dialog's elements (the list ends with an element of mode 0).
const panel_element* var_format_dialog_elements();

}  // namespace ksx
