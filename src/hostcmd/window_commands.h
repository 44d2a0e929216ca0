// Window-management commands of the OS device: WinPOS and WinTABS (the
// placement of the window the next command opens), WinPAN, WinCLEAR, WinTOP, the
// WinPAGE group, and the window prefixes (WinFreeze., WinResist. ...) that
// set an option for the window the rest of the line opens. Settings
// scripts written by STOre restore windows through them.
#pragma once
#include "core/command_table.h"

namespace ksx {

extern const command_record window_os_commands[];

}  // namespace ksx
