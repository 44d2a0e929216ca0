// The pulse generator of the Sornix probe: single pulses or a pulse train of
// set width and period, the pulse image sent on every change, the pulse
// window and the STOre item. Two copies with their own settings: the SX
// device's PULSE group and the debugger's PULSEPROBE (on the PROBE method's
// analyser copy).
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/command_table.h"

namespace ksx {

struct sx_copy;

enum pulse_polarity : uint8_t { ppol_plus = 0, ppol_minus = 1, ppol_sym = 2 };

struct sx_pulse_settings {
    int64_t width = 12'800;  // 1 us
    int64_t period = 0;
    uint8_t period_on = 0;
    uint8_t polarity = ppol_minus;
    uint8_t busa = 0;
};

// Bits of the image's byte 22 and 23.
enum : uint8_t {
    pib_period_on = 0x02,
    pib_busa = 0x04,
    pib_sym = 0x08,
    pib_width_scaled = 0x10,
    pib_trigger_e = 0x80,
};

sx_pulse_settings& sx_pulse();
sx_pulse_settings& sx_pulse_probe();
void sx_pulse_system_reset();
// The eight image bytes (request bytes 16-23) for the base period (128 at
// 100 MHz, 256 at 50 MHz); rounds the settings to what the image says.
std::array<uint8_t, 8> pulse_build_image(sx_pulse_settings& s, int64_t unit, bool trigger_e);
// RESET: the defaults, then the image.
void sx_pulse_reset();
// The debugger's copy's RESET (the debugger's reset list runs it).
void sx_pulse_probe_reset();
const command_record* sx_pulse_rows();
// The debugger's record PULSEPROBE (full name PULSE), for its top table
// after the emulator's own PULSE group.
const command_record* sx_pulse_probe_rows();
std::vector<std::string> sx_pulse_store_lines();
// The debugger's STOre item PULSEP: the same lines as the SX device's.
std::vector<std::string> sx_pulse_probe_store_lines();
// The root's message text ("width:   1.000us pol: -").
std::string pulse_info_text(const sx_pulse_settings& s);

}  // namespace ksx
