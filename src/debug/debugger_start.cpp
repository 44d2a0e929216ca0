#include "debug/debugger_start.h"

#include "core/message.h"
#include "core/probe_interface.h"
#include "core/timing.h"
#include "debug/controller_boot.h"
#include "debug/debugger_state.h"
#include "debug/emulator_system.h"
#include "debug/logic_images.h"
#include "debug/system_commands.h"
#include "debug/system_modes.h"

namespace ksx {
namespace {

// Back-ends whose links need blocks of at most 4 KB: the link monitor, the
// GDI library and the locally answered interface libraries, and the GDB,
// OSE and link-library handlers, which refuse longer requests.
constexpr uint32_t small_transfer_flags = bf_link_monitor | bf_gdi | bf_local_10000 | bf_local_40000 |
                                          bf_local_100000 | bf_gdb | bf_ose | bf_link_dll;
// Back-ends that are no debug cable: the others (the debug modules with or
// without controller and the monitor module, with or without map
// hardware) identify their cable.
constexpr uint32_t not_a_cable_flags = bf_link_monitor | bf_no_debug_device | bf_simulator | bf_ice |
                                       bf_adapter_80 | bf_gdi | bf_local_800 | bf_adapter_1000 | bf_gdb |
                                       bf_forward | bf_local_10000 | bf_ose | bf_local_40000 | bf_local_80000 |
                                       bf_local_100000 | bf_link_dll;

}  // namespace

void debugger_start(debugger_state& d, int boot_argument, bool force) {
    ++d.start_count;
    d.ring.asynchronous = false;
    if (d.first_start || force) {
        progress_show_and_poll(-1, "Starting up debugger...");
        d.services.link_poll();
        // The core of a multicore probe this instance serves: CORE= of
        // the probe interface's configuration (0 when none is named), and
        // the cores it uses: USE= (all ones when none is named).
        d.backend.core_number = int(probe_interface().core);
        d.backend.use_mask = probe_interface().use_mask;
        backend_flags_from_interface(d, d.map_hardware);
        // A probe reached over the network or USB whose controller is the
        // module at position 0 boots from flash.
        d.flash_boot = d.ring.packet_link && d.scan.controller != module_none && !(d.scan.controller & 0x8000);
    }
    if (!(d.backend.flags & not_a_cable_flags)) cable_config_identify(d);
    // A debug module driven without its controller (PAS).
    if ((d.backend.flags & bf_controller) && d.backend.passive_flag) {
        backend_select(d, uint32_t(bf_module) | (d.map_hardware ? uint32_t(bf_map_hardware) : 0u));
        if (d.scan.controller_generation == 2 && !d.flash_boot)
            msg_show_warning("!!Velmora cannot be used on ZEMBAL for this CPU");
        if (d.backend.core_number != 0) msg_show_warning("!!Multicore debug not possible for this CPU");
    }
    if (d.first_start) {
        probe_logic_reset();
        system_settings_reset(d, true);
    }
    cpu_setup(d);
    cpu_settings_refresh(d);
    // The menus load the CPU's menu file with their own start.
    d.services.cpu_menu_file(d, d.cpu.menu_file, false);
    system_records_by_hardware(d);
    d.startup_complete = true;
    // A debug cable gets its boot-time logic image once, when it is first
    // reached; later starts keep the image the CPU setup chose.
    if (d.first_start) probe_logic_image_load(d);
    if (d.backend.flags & bf_any_controller) {
        d.ring.asynchronous = true;
        controller_boot(d, boot_argument);
        apply_system_settings(d);
        // The emulator's pod decides its CPU list and default CPU.
        if ((d.backend.flags & bf_ice) && d.first_start) emulator_settings_reset(d, true);
    }
    if (d.backend.flags & small_transfer_flags) d.ring.max_transfer_length = link_transfer_small;
    d.first_start = false;
}

void debugger_startup(debugger_state& d) {
    d.registers.words[regw::program_class] = default_program_class_start;
    d.registers.words[regw::data_class] = default_data_class_start;
    address_space_mode_set(d.addresses, d.addresses.space_mode);
    emu_error_reset(d);
    debugger_start(d, 0);
}

}  // namespace ksx
