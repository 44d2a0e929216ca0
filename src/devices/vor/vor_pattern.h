// The VOR module's pattern generator (the PATTERN group of the "VOR::"
// device): the wide pattern language's programs, the module's keyword
// values and settings image, its run states, the STOre item.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/command_table.h"
#include "devices/pattern_lang.h"

namespace ksx {

// Keyword values of the VOR copy.
enum : uint8_t { vtm_high = 0, vtm_low = 1, vtm_rising = 2, vtm_falling = 3 };
enum : uint8_t { vts_off = 0, vts_h4 = 0x10, vts_h5 = 0x11, vts_h6 = 0x12, vts_h7 = 0x13, vts_busa = 0x16,
                 vts_restart = 0x17 };
enum : uint8_t { vcm_intern = 0, vcm_rising = 2, vcm_falling = 3, vcm_single = 4 };
enum : uint8_t { vce_high = 0, vce_low = 1, vce_always = 2 };
// Status bits of the module's reply.
enum : uint8_t { vps_wait = 0x01, vps_stopped = 0x02, vps_running = 0x04, vps_clock_seen = 0x10 };
// Run states: OFF, Arm, wait, triggered, stopped.
enum : uint8_t { vpg_off = 0, vpg_armed = 1, vpg_wait = 2, vpg_triggered = 3, vpg_stopped = 4 };
inline constexpr int64_t vor_pattern_clock_period = 256;  // 20 ns

struct vor_pattern_settings {
    uint8_t state = vpg_off;
    uint8_t trigger_mode = 0, trigger_select = 0, trigger_latch = 0, clock_mode = 0, clock_enable = vce_always;
    int64_t clock_period = vor_pattern_clock_period;
    bool init_pending = false;
    std::string program_file;
    pattern_program program;
    int32_t last_step = -1;
};

vor_pattern_settings& vor_pattern();
void vor_pattern_system_reset();
// The settings image of the control request (bytes 16-19).
void vor_pattern_image(const vor_pattern_settings& s, uint8_t out[4]);
void vor_pattern_reset();
int vor_pattern_poll_state();
void vor_pattern_compile_source(const std::string& text, const std::string& name);
// The PATTERN group's table of the VOR device.
extern const command_record vor_pattern_table[];
std::vector<std::string> vor_pattern_store_lines();

}  // namespace ksx
