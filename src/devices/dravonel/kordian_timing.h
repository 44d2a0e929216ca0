// The Dravonel probe's side of its trigger program: the entry table the
// timing-analyser compiler receives with every PROGRAM, REPROGRAM and reset
// (the probe's OFF, INIT, ARM, armed test and clock configuration, the
// KORDIAN channel lookup, the downloads of the trigger images, the channel
// kinds and the simple-trigger list from TSYNC), and the PROGRAM /
// REPROGRAM commands of the KORDIAN group.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "devices/dravonel/kordian_method.h"
#include "trigger/sxta/sxta_module.h"

namespace ksx {

// The compiler's table for the probe (context: the method).
dravonel_module_table kordian_timing_table(kordian_method& k);
// The KORDIAN channel code of a name at text[at..] ("A5", "CLKJ"; a
// leading "k." is taken): 0x10000 + 16 × pod + bit, clocks 0x10100 + pod;
// -1 for anything else (groups, BUSA). `used` the characters read.
int kordian_channel_code(std::string_view text, size_t at, size_t& used);
// The TSYNC list as the simple trigger: channel codes (ended by -1) and
// their levels (0 LOW, 1 HIGH, 2 FALLING, 3 RISING); empty unless the
// TSYNC source is on.
void kordian_simple_trigger(const dravonel_settings& s, std::vector<int>& codes, std::vector<int>& kinds);
// The mode codes of the compiler's configuration entry.
void kordian_timing_configuration(const dravonel_settings& s, int* mhz500, int* recording_mode,
                                  int* second_clock, int* first_input, int* second_input);

// PROGRAM (the editor) and REPROGRAM (compile the file and load it): on
// execution the trigger sources become PROGRAM only and the settings are
// applied; then the compiler gets the table.
void kordian_timing_program(kordian_method& k, bool reprogram);
// The arm's loader (start-up; nothing is compiled).
void kordian_timing_install(kordian_method& k);
// After the probe was set up: the default program compiled and loaded, and
// the arm's loader installed.
void kordian_timing_after_setup(kordian_method& k);

}  // namespace ksx
