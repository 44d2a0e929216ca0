/*
 * Fills the SYStem settings record with its start values and picks the CPU code to start with.
 * With the controller flag set, a table keyed by cable type supplies CPU, clock and memory access;
 * without it, the hardware flags and the bare cable type decide. The defaults read the cable type,
 * cable version and probe kind but do not set them, so these must be in the record first. The code
 * changes the debugger state and applies nothing to the probe.
 */
#include "debug/system_settings.h"

#include <cstring>

#include "core/message.h"
#include "debug/debugger_state.h"

namespace ksx {

namespace {

// CPU codes the cable types start with.
constexpr uint32_t cpu_403ga = 2, cpu_860 = 17, cpu_8260 = 96, cpu_5200 = 114, cpu_440gp = 51, cpu_74xx = 143,
                   cpu_85xx = 159, cpu_55xx = 175, cpu_565 = 28, cpu_7x0 = 95, cpu_5554 = 160;

struct cable_defaults {
    int cable_type;
    uint32_t cpu;
    uint32_t clock;
    uint8_t mem_access;
};
constexpr cable_defaults cable_table[] = {
    {0, cpu_403ga, 10000000, mem_access_denied},  {1, cpu_860, 1000000, mem_access_denied},
    {3, cpu_8260, 10000000, mem_access_denied},   {4, cpu_5200, 10000000, mem_access_denied},
    {5, cpu_440gp, 10000000, mem_access_denied},  {6, cpu_74xx, 10000000, mem_access_denied},
    {7, cpu_85xx, 10000000, mem_access_cpu},      {8, cpu_55xx, 4000000, mem_access_nexus},
    {-9, cpu_55xx, 4000000, mem_access_nexus},    {-2, cpu_565, 1000000, mem_access_nexus},
};
constexpr cable_defaults cable_other{99, cpu_7x0, 10000000, mem_access_denied};

// A linear search with a fallback, so the returned reference is always valid: type 4 gives the
// 5200 row, while type 2 has no row and gets cable_other, the 7x0 at 10 MHz.
const cable_defaults& cable_row(int type) {
    for (const cable_defaults& c : cable_table)
        if (c.cable_type == type) return c;
    return cable_other;
}

// Hardware flags of the probes that start with the 860 without a debug cable.
constexpr uint32_t flags_start_860 = bf_simulator | bf_adapter_80 | bf_gdi | bf_adapter_1000 | bf_gdb | bf_forward |
                                     bf_ose | bf_local_group | bf_link_dll;

}  // namespace

// Without the controller flag a nonzero cable type gives the 860 even where the table names
// another CPU: type 3 yields the 8260 with the flag and the 860 without it.
uint32_t system_startup_cpu(const debugger_state& d) {
    const uint32_t hw = d.backend.flags;
    const system_settings& s = d.system;
    if (hw & bf_controller) return cable_row(s.cable_type).cpu;
    if ((hw & flags_start_860) || s.cable_type != 0) return cpu_860;
    if (hw & bf_link_dll) return cpu_5554;
    return cpu_403ga;
}

void system_settings_defaults(debugger_state& d, bool take_cable_cpu) {
    system_settings& s = d.system;
    const uint32_t hw = d.backend.flags;
    for (int o = 0; o < so_on_off_count; ++o) s.on_off[o] = sys_option_table[o].default_on;
    for (int c = 0; c < cs_count; ++c) s.chip_select[c] = sys_chip_select_table[c].default_value;
    s.reset_mode = 0;
    s.base = sys_auto;
    s.scratch = sys_auto;
    s.hook = 0;
    s.ibus = 0;
    s.siumcr = 0x400000;
    s.rasaddr = 12;
    s.config = 0;
    s.nexus = 0;
    s.mcko = 2;
    s.dtm = s.dmadtm = 0;
    s.ip = 2;
    s.rcs_width[0] = s.rcs_width[1] = 8;
    s.rcs_base[0] = s.rcs_base[1] = 0;
    s.dsi_setup = s.dso_setup = s.mem_speed = 0;
    s.sdmux_geometry = s.sdmux_bank = s.sdmux_column = 0;
    s.smart_trace = 1;
    s.dismode = 0;
    s.gsi = 0;
    s.keycode = 0x4B535452u;
    s.vector_count = s.ext_vector_count = 0;
    s.cpu_access = cpu_access_denied;
    s.clock_mode = 0;
    s.flow_message_parameter = 32;
    // The fresh record wipes the core-use mask too, so the mask is copied back from the back-end
    // afterwards.
    s.multicore = multicore_settings{};
    s.multicore.use_mask = d.backend.use_mask;
    // The chip is the core this instance serves on the probe.
    if (d.backend.core_number > 1) s.multicore.chip = uint32_t(d.backend.core_number);
    // Comes after the core number so that the simulator wins: core number 3 sets chip 3, and this
    // clears it to 0.
    if (hw & bf_simulator) s.multicore.core = s.multicore.chip = 0;
    if (hw & bf_controller) {
        const cable_defaults& c = cable_row(s.cable_type);
        if (take_cable_cpu) s.cpu_code = c.cpu;
        s.clock = c.clock;
        s.mem_access = c.mem_access;
        // Overrides such as this one need the table defaults already copied; placed before that
        // loop they would be lost.
        if (s.cable_type == 7) s.on_off[so_freeze] = 0;
        if (s.cable_type == -9) {
            d.cpu.flags |= cff_55xx_nexus;
            s.on_off[so_btm] = 1;
        }
        if (s.cable_type == -2) {
            d.cpu.flags |= cff_56x_nexus;
            s.on_off[so_btm] = 1;
            s.on_off[so_otm] = 1;
        }
        if (s.cable_type == 0 && s.cable_version < 1 && s.probe_kind == 2)
            msg_show_warning("!!too old debug cable, please contact technical support");
    } else {
        if (take_cable_cpu) s.cpu_code = system_startup_cpu(d);
        s.clock = 1000000;
        s.mem_access = (s.cable_type < 0 || (hw & (bf_simulator | bf_forward))) ? mem_access_cpu : mem_access_denied;
        if (s.cable_type != 0) s.on_off[so_freeze] = 0;
        s.on_off[so_notrap] = (hw & bf_forward) ? 1 : 0;
    }
}

}  // namespace ksx
