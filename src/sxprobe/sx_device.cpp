#include "sxprobe/sx_device.h"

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
    device_record_init(d, {"SX::", "SX::", "sx:", "SX", "SX", "   SX    ", "_sx_stateline", "Apr 15 2006   Sornix", 0x1000, 0, 0, 4});
    device_record_default_hooks(d, true);
    d.commands = top_table;
    return d;
}

device_record g_sx_device = start_record();

sx_device_services g_sx_device_services;

}  // namespace

device_record* sx_device() { return &g_sx_device; }
void sx_device_reset() {
    g_sx_device = start_record();
    g_sx_device_services = {};
}
sx_device_services& sornix_services() { return g_sx_device_services; }
bool sornix_present() { return g_sx_device_services.first != nullptr; }

}  // namespace ksx
