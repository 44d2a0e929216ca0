// The POD group: the switching thresholds of the Sornix probe's four
// channel groups, the POD window with the live inputs, and the STOre item.
// Two copies: the SX device's and the debugger's (on the PROBE method's
// analyser copy, with that copy's thresholds).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/command_table.h"

namespace ksx {

struct sx_copy;
struct dravonel_probe;
struct dorvak_state;

// The code of a Sornix threshold for a voltage given as volts x 256
// (truncated); 0 and above 128 are out of range (the caller raises).
int pod_sornix_code(int64_t volts_x256);
// The code stored: 26 (about 1.0 V) below 31, else 36.
uint8_t pod_sornix_stored(int code);
void pod_reset();
// The debugger's copy's RESET (the debugger's reset list runs it).
void pod_probe_reset();
// The module's state back to its start (the windows' element lists).
void sx_pod_system_reset();
const command_record* sx_pod_rows();
// The Dravonel probe whose pods the debugger's copy also sets (null none).
void sx_pod_set_dravonel(dravonel_probe* (*probe)());
// The Dorvak unit whose pod IP the debugger's copy also sets (null none).
void sx_pod_set_dorvak(dorvak_state* (*unit)());
// The debugger's record POD.
const command_record* sx_pod_probe_rows();
std::vector<std::string> sx_pod_store_lines();
// The debugger's STOre item POD: the Sornix groups' lines (with the probe),
// then the Dravonel pods' (with that probe).
std::vector<std::string> sx_pod_probe_store_lines();
// A group's 16 input bits as the POD window shows them ("" blanked).
std::string pod_input_bits(sx_copy& c, int group, bool sample_valid, const uint8_t* sample);

}  // namespace ksx
