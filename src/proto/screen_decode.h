// The screen side's model reader: reads one screen packet (the chain of
// messages behind the driver's operation byte) into its records
// (read_packet) and applies them to a ScreenModel.
//
// Bad bytes never crash the reader: a packet holding an unknown opcode, a
// message whose operands run past the end, a window number of 128 or more,
// or bytes behind an ending message is reported and dropped whole (it is
// checked completely before anything is applied).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "proto/screen_model.h"

namespace ksx::proto {

using decode_result = packet_result;

decode_result screen_decode(ScreenModel& m, const uint8_t* messages, size_t size);

}  // namespace ksx::proto
