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

// The two halves of screen_decode, for a screen side that acts on each
// message too: the context to read a packet of `size` bytes in against the
// model, and the change one message read by read_packet makes.
void screen_read_context(const ScreenModel& m, size_t size, read_context& ctx);
void screen_apply(ScreenModel& m, const message& msg);
// The changes of the two records of a lone message-line packet
// (read_lone_message_line), each as screen_apply makes it.
void screen_apply(ScreenModel& m, const msg_message_line& line);
void screen_apply(ScreenModel& m, const msg_end_update& end);

}  // namespace ksx::proto
