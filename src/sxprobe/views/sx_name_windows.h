// The NAME group's windows on the Sornix probe: the name list (every
// channel, word and group with its name and attributes), the Change Name
// dialog of one channel and the Define Word/Group dialog. Every choice in
// them runs a NAME command, so that what they do can be typed as well.
#pragma once
#include <string>

namespace ksx {

struct cmd_call;
struct sx_list_item;

// NAME.LIST: opens the name list window.
void sx_name_list_command(const cmd_call& call);
// Opens the Change Name dialog on the channel (one at a time).
void sx_name_change_dialog(const sx_list_item& channel);
// Opens the Define Word/Group dialog on the name ("w." or "g." and the
// name; "w." or "g." alone for a new one), or refreshes the open one.
void sx_name_define_dialog(const std::string& name);
void sx_name_define_dialog_refresh();

// Forgets both dialogs.
void sx_name_windows_reset();

// The name the Change Name dialog proposes for the next channel: the last
// run of decimal digits of the name increased by one (D9 gives D10), or ""
// when the name does not end in a digit.
std::string sx_name_next_proposal(const std::string& name);

}  // namespace ksx
