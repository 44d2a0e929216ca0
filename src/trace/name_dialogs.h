// The dialogs of the debugger's NAME group: Change Name (one channel's new
// name, polarity, transient type and colour, stepping through the
// channels) and Define Word/Group (a word's or group's members chosen from
// every channel name). Each button runs the NAME command that makes the
// change, so that the dialogs do nothing that cannot be typed.
#pragma once
#include <string>

#include "trace/name_commands.h"

namespace ksx {

// Opens (or brings up to date) the Change Name dialog on the current NAME
// record.
void name_set_dialog(channel_state& s, name_state& n);
// Opens the Define Word/Group dialog on a name with its prefix ("w." or
// "g." alone for a new one), or brings the open one up to date.
void name_define_dialog(channel_state& s, name_state& n, const std::string& name);
// Whether the Define Word/Group dialog is open.
bool name_define_dialog_open();
// Forgets both dialogs.
void name_dialogs_reset();

}  // namespace ksx
