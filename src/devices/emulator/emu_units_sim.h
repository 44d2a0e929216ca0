// Simulated trigger pod, target adapter and exception/pulse unit: they
// record every request, answer the trigger pod's status, take the target
// adapter's logic blocks (or refuse a chosen one) and report the set-up's
// times back rounded to whole 10 ns steps, as the unit realises them.
#pragma once
#include <cstdint>
#include <vector>

namespace ksx {

struct emu_units_sim {
    bool trpod = false, target = false;
    bool unit = false;                    // the exception and pulse unit ("xunit")
    uint8_t status = 0, hit = 0;
    int refuse_block = -1;               // index of a logic block answered with status 2
    std::vector<uint8_t> logic;           // the target adapter's logic area
    int result = 1;                       // the unit's result for emulator requests
    std::vector<std::vector<uint8_t>> requests;
};

void emu_units_sim_from_text(emu_units_sim& s, const char* text);
void emu_units_sim_scan(void* self, int32_t* trpod, int32_t* target);
void emu_units_sim_module_request(void* self, int32_t address, uint8_t* record, uint32_t length);
int emu_units_sim_emu_request(void* self, uint8_t* record, uint32_t length);

}  // namespace ksx
