// The analyser's side of the timing-analyser trigger program: the three
// loaders (block 40, trigger parameters 22, block 41), the operation table
// handed to the timing compiler (OFF, INIT, ARM, armed test, configuration,
// the multiplexed-channel placement, channel lookups, loaders) and the
// PROGRAM / REPROGRAM commands of an analyser copy.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sxprobe/sx_analyzer.h"
#include "trigger/sxta/sxta_module.h"

namespace ksx {

inline constexpr size_t sx_block40_bytes = 4096;
inline constexpr size_t sx_block41_bytes = 2064;

// The loaders; an image shorter than the block is sent padded with zeros,
// a longer one is refused (nothing sent, false).
bool sx_send_block40(sx_copy& c, const uint8_t* image, size_t size);
bool sx_send_block41(sx_copy& c, const uint8_t* image, size_t size);
bool sx_send_trigger_params(sx_copy& c, const sxta_counter_setup& setup);

// The compiler's table for the copy (context: the copy).
sornix_module_table sx_timing_table(sx_copy& c);

// A.PROGRAM (editor) and A.REPROGRAM (compile and load): on execution the
// trigger sources become PROGRAM only and the settings are applied.
void sx_timing_program(sx_copy& c, bool reprogram);
// After a reset: PROGRAM and REPROGRAM of the copy's table locked without
// the trigger-program logic; with it the current program compiled and loaded.
void sx_timing_after_reset(sx_copy& c, const command_record* table);

// The state window's lines of the compiled trigger program: its file, the
// names of its levels and of its counters and timers.
std::vector<std::string> sx_timing_state_lines();

}  // namespace ksx
