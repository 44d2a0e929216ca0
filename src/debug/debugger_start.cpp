#include "debug/debugger_start.h"

#include "core/timing.h"
#include "debug/debugger_state.h"

namespace ksx {
namespace {

// Back-ends whose links need blocks of at most 4 KB.
constexpr uint32_t small_transfer_flags = bf_link_monitor | bf_gdi | bf_gdb | bf_local_10000 | bf_local_40000 | bf_local_100000;

}  // namespace

void debugger_start(debugger_state& d, int, bool force) {
    d.ring.asynchronous = false;
    if (d.first_start || force) {
        progress_show_and_poll(-1, "Starting up debugger...");
        d.services.link_poll();
        backend_flags_from_interface(d, false);
    }
    d.startup_complete = true;
    if (d.backend.flags & bf_any_controller) d.ring.asynchronous = true;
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
