// A simulated stimulus-generator module for when no probe is attached: the
// adapter's identification list with the module at its position, and the
// module's answers to the settings, status, analog, pulse and logic-image
// requests as the hardware gives them.
#pragma once
#include <array>
#include <cstdint>
#include <vector>

namespace ksx {

struct vor_sim_module {
    uint8_t type = 0;       // 0x10, 0x11, 0x1C; 0 no module
    int position = 0;       // bus position
    // What the lines see from outside; output ports read back their data.
    std::array<uint8_t, 8> outside{};
    std::array<uint8_t, 8> analog_in{};
    uint8_t level = 0, con = 0, status_byte = 0;
    bool reject_logic = false;
    // The state the module was given.
    std::array<uint8_t, 34> settings{};
    std::array<uint8_t, 4> analog_out{};
    std::vector<uint8_t> logic;  // image loaded by request 12
    std::vector<std::vector<uint8_t>> requests;  // every request as sent
};

// The adapter's identification: one byte per position, 0xFF after the last.
bool vor_sim_query(void* self, uint8_t id[17]);
void vor_sim_request(void* self, uint32_t module_address, uint8_t* request, uint32_t length);
// The module set by the environment text ("0x1C", "0x11@2", "" none).
void vor_sim_from_text(vor_sim_module& m, const char* text);

}  // namespace ksx
