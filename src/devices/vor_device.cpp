#include "devices/vor_device.h"

namespace ksx {
namespace {

// The device's top command table; its groups are added by the modules
// that implement them.
constexpr command_record g_table[] = {
    cmd_end(),
};

device_record g_dev = [] {
    device_record d;
    device_record_init(d, {"S::", "VOR::", "vor:", "S", "VOR", "   Vor   ", "_vor_stateline", "Apr 15 2006   Stimuli Generator", 0x1000, 0x7fff, 0, 4});
    device_record_default_hooks(d, true);
    d.commands = g_table;
    return d;
}();

bool g_present = false;

}  // namespace

device_record* vor_device() { return &g_dev; }
bool& vor_present_flag() { return g_present; }
bool vor_present() { return g_present; }

}  // namespace ksx
