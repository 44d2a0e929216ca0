// BITMAPEDIT: the editor window of the 16 × 16 bitmaps of a menu, tool-bar
// or dialog file (hostcmd/bitmap_text holds their forms and encodings).
#pragma once
#include "core/command_table.h"

namespace ksx {

void bitmapedit_cmd(const cmd_call& call);
void bitmap_edit_reset();

}  // namespace ksx
