// The SYStem window (SYStem alone and SYStem.VIEW): a panel of buttons,
// choices, check boxes and fields, each running a SYStem command in the
// window's device. Which groups it shows follows the CPU profile's window
// group mask; the Option check boxes and fields are those the CPU offers.
// Every refresh follows the system state (the records with the lock mark)
// and builds the controls again when the CPU changed the mask.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "screen/panel.h"

namespace ksx {

struct debugger_state;
struct window_record;

// Group bits of the window group mask (3 before any CPU; each family adds
// its bit: 6xx-class 0x8, GDB 0x10, 40x 0x20, 5xx/8xx 0x80, 505/509 0x200,
// 55xx 0x400, OSE 0x1000).
enum system_window_group : uint16_t {
    swg_mode = 0x1,       // the mode buttons
    swg_settings = 0x2,   // CPU, back-end texts, MemAccess, CpuAccess, options
    swg_clock = 0x8 | 0x20 | 0x80 | 0x200 | 0x400,  // BdmClock on the probe families
    swg_ose = 0x1000,     // TARGET, PROCESS, PID
};

// What the window was built with; the elements live as long as it.
struct system_window_state {
    std::vector<panel_element> elements;
    std::string cpu_list;
    uint32_t built_mask = 0;
    uint32_t built_cpu = 0;
    int shown_state = -1;
    // Texts the fields show (refreshed on each request of a text).
    std::string text;
};

// SYStem.VIEW: opens (or reuses) the window.
window_record* system_window_open(debugger_state& d);
// The refresh: follows the state and rebuilds on a changed mask or CPU.
void system_window_update(debugger_state& d, window_record* w);
// The text of the BdmClock field: a divider keyword ("EXT", "EXT/2" ...)
// where the family shows one, else the frequency rounded.
std::string system_window_clock_text(const debugger_state& d);
// The Mode group's commands in button order (Down, NoDebug, Go, Attach,
// StandBy, then Up; "Up (StandBy)" only shows the state).
extern const char* const system_window_mode_commands[6];

}  // namespace ksx
