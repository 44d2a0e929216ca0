#include "devices/vor_device.h"

namespace ksx {
namespace {

// The device's top command table; its groups are added by the modules
// that implement them.
constexpr command_record top_table[] = {
    cmd_end(),
};

// The record as the program starts with it.
device_record start_record() {
    device_record d;
    device_record_init(d, {"S::", "VOR::", "vor:", "S", "VOR", "   Vor   ", "_vor_stateline", "Apr 15 2006   Stimuli Generator", 0x1000, 0x7fff, 0, 4});
    device_record_default_hooks(d, true);
    d.commands = top_table;
    return d;
}

device_record g_vor_device = start_record();

bool g_vor_device_present = false;

}  // namespace

device_record* vor_device() { return &g_vor_device; }
void vor_device_reset() {
    g_vor_device = start_record();
    g_vor_device_present = false;
}
bool& vor_present_flag() { return g_vor_device_present; }
bool vor_present() { return g_vor_device_present; }

}  // namespace ksx
