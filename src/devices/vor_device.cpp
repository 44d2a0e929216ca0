/*
 * Builds the stimulus generator's device record from its tables and hooks and keeps the one
 * instance, beside a flag that tells whether the hardware was found. The state line hook reads the
 * device status when it is not valid, then fills the shared status line fields.
 */
#include "devices/vor_device.h"

#include "devices/vor/vor_commands.h"
#include "devices/vor/vor_frame.h"
#include "screen/screen_update.h"

namespace ksx {
namespace {

// Mode 0 still refreshes the status but fills no fields. Field 8 alone takes the attribute set by
// vor_state_text.
int state_line_hook(int mode, char*) {
    if (!vor().settings.status_valid) vor_read_status();
    if (mode == 0) return 0;
    int con_attribute = 0;
    const std::string text = vor_state_text(&con_attribute);
    status_line_fields& out = status_fields();
    out.widths = {8, 8, 8, 8, 8, 8, 8, 8, 4, 4};
    out.texts = text;
    out.attributes.assign(10, 0);
    out.attributes[8] = uint8_t(con_attribute);
    return 0;
}

// The record as the program starts with it.
device_record start_record() {
    device_record d;
    device_record_init(d, {"S::", "VOR::", "vor:", "S", "VOR", "   Vor   ", "_vor_stateline", "Apr 15 2006   Stimuli Generator", 0x1000, 0x7fff, 0, 4});
    d.commands = vor_top_table();
    d.functions = vor_functions();
    d.on_state_line = state_line_hook;
    d.on_pass_end = vor_step;
    d.on_pass_begin = vor_idle;
    d.on_start = vor_startup;
    device_record_default_hooks(d, true);
    return d;
}

device_record g_vor_device = start_record();

bool g_vor_device_present = false;

}  // namespace

device_record* vor_device() { return &g_vor_device; }
// Assigns in place, so pointers from vor_device() stay valid.
void vor_device_reset() {
    g_vor_device = start_record();
    g_vor_device_present = false;
}
bool& vor_present_flag() { return g_vor_device_present; }
bool vor_present() { return g_vor_device_present; }

}  // namespace ksx
