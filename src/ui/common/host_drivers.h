// The small host drivers of the screen side: the null driver (entry 5), the
// information driver (entry 6, keyboard) and the sound driver (entry 7).
// Each answers the description query (operation 3) with its record and
// every other operation with an empty reply; the sound driver beeps on
// operation 16.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/driver.h"

namespace ksx {

struct gui_side;

constexpr size_t info_record_size = 120;
constexpr size_t sound_record_size = 112;  // then one byte 0
constexpr uint8_t info_record_type = 0x21, sound_record_type = 0x20;

void gui_null_driver(const driver_request& req, driver_reply& reply, uint32_t& state);
void gui_info_driver(const driver_request& req, driver_reply& reply, uint32_t& state);
// The sound driver of a screen side: operation 16 beeps through its host.
void gui_sound_driver(gui_side& s, const driver_request& req, driver_reply& reply);

}  // namespace ksx
