// The TrOnchip window (TrOnchip.view, and TrOnchip alone): a panel of the
// on-chip trigger settings. Its element list is a list of groups; an
// element is shown when its group's mask and its own share a bit with the
// window mask the CPU family gives (`onchip_trigger_adapt`). Check boxes
// show their setting and run their command with ON or OFF added; choices
// and fields run their command with the chosen or typed value added;
// buttons and radio items run their command as it stands.
#pragma once
#include <cstdint>

#include "screen/panel.h"

namespace ksx {

struct debugger_state;
struct window_record;

// Window mask bits of the families (what `onchip_trigger_adapt` chooses).
enum onchip_window_bit : uint16_t {
    owb_title = 0x1,
    owb_control = 0x2,
    owb_4xx_title = 0x4,
    owb_4xx = 0x8,
    owb_5xx_title = 0x10,
    owb_5xx = 0x20,
    owb_8xx_title = 0x40,
    owb_8xx = 0x80,
    owb_booke = 0x400,
    owb_55xx_nexus = 0x800,
    owb_56x_nexus = 0x2000,
    owb_trace_actions = 0x4000,
};

// The element list (groups, each ended by an element of mask 0).
extern const panel_element onchip_trigger_window_elements[];

// Opens (or renews) the window for the current settings.
window_record* onchip_trigger_view(debugger_state& d);
// TrOnchip.view.
struct cmd_call;
void onchip_trigger_view_command(const cmd_call& call);

}  // namespace ksx
