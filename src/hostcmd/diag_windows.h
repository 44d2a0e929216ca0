// The diagnostic windows of the hidden table: PDIAG (the parse stack of
// the command line), XDIAG (the input queue and the state of the command
// line, the windows and the screen), WDIAG (the window records), COLOR
// (every attribute as a sample cell) and CHSET (the character set). Each
// draws the live state again at every refresh.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/command_table.h"

namespace ksx {

void pdiag_command(const cmd_call& call);
void xdiag_command(const cmd_call& call);
void wdiag_command(const cmd_call& call);
void color_command(const cmd_call& call);
void chset_command(const cmd_call& call);
// IFCONFIG: the probe's Ethernet configuration and the link counters;
// IFTEST [/option]: the link's throughput and latency.
void ifconfig_command(const cmd_call& call);
void iftest_command(const cmd_call& call);
// Forgets the configuration IFCONFIG keeps.
void diag_windows_reset();
// IFCONFIG's IP text: four decimal numbers of at most 255 separated by
// points (blanks around them allowed; empty is 0.0.0.0); false when it is
// not one.
bool ifconfig_address_text(const std::string& text, uint8_t out[4]);
// PROfile counter: the counter's change per second over time.
void profile_command(const cmd_call& call);

// The text lines of the windows (drawn as they are).
std::vector<std::string> pdiag_lines();
std::vector<std::string> xdiag_lines();
std::vector<std::string> wdiag_lines();
std::vector<std::string> chset_lines();

}  // namespace ksx
