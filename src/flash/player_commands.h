// The commands LOADJAM and LOADJBC of the OS device, the player's process
// state (port values, export list, exit code of the last run) and the entry
// through which the trace hardware plays its preprocessor images.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/command_table.h"
#include "flash/player_frame.h"

namespace ksx {

// The OS device's rows of the player's commands.
extern const command_record player_command_rows[];

// The player of the process (its hooks are installed by the composition root).
player_state& player_global();
void player_commands_reset();

// Plays a byte-code image for the trace module (output port -1, action
// "program", no workspace, no initial values, reset at the end).
void trace_preprocessor_program(const uint8_t* image, size_t size);

// The expression functions' view of the last run.
int32_t player_last_export_value(int32_t index);
void player_last_export_string(int32_t index, char* out, size_t size);
int32_t player_last_exit_code();

}  // namespace ksx
