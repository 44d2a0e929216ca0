// The STAPL source interpreter: executes the text of a programming file
// statement by statement, in the STAPL dialect (NOTE, ACTION, PROCEDURE and
// DATA blocks) or the older Jam 1 dialect (a flat program with labels, GOTO,
// CALL and RETURN); the first statement that belongs to one dialect only
// decides. JTAG statements go through the TAP layer's source flavour.
#pragma once
#include <cstdint>

#include "flash/player_frame.h"

namespace ksx {

// The fixed layout of a workspace given to the source interpreter: the
// bucket heads, the control stack and the TAP layer's vectors come first.
constexpr size_t source_workspace_fixed = 8308;
constexpr size_t source_symbol_record = 56;
constexpr int source_control_stack = 128;

// 0, 4 (no CRC statement) or 9 (mismatch); 3 for a CRC statement of another
// form. The image is the player's (player_state image and size).
int source_check_crc(const player_state& p, uint16_t* stored, uint16_t* computed);
player_run_result source_run(player_state& p, const player_run_params& params);

}  // namespace ksx
