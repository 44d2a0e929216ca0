// The names the TrOnchip settings show with (the window's choices and the
// STOre lines): marker kinds, the data comparator choice, the cycle, the
// size and the match of G and H.
#pragma once
#include <cstdint>

namespace ksx {

const char* onchip_marker_name(uint8_t marker);   // "Alpha" .. "Echo", else "OFF"
const char* onchip_data_name(uint8_t choice);     // "OFF", "G", "H", "GORH", "GANDH"
const char* onchip_cycle_name(uint8_t cycle);     // "Read", "Write", "Access"
const char* onchip_size_name(uint8_t size);       // "Byte", "Word", "Long"
const char* onchip_match_name(uint8_t match);     // "EQ" .. "UGT", else "OFF"

}  // namespace ksx
