#include "sxprobe/sx_device.h"

namespace ksx {
namespace {

// The device's top command table; its groups are added by the modules
// that implement them.
constexpr command_record g_table[] = {
    cmd_end(),
};

device_record g_dev = [] {
    device_record d;
    device_record_init(d, {"SX::", "SX::", "sx:", "SX", "SX", "   SX    ", "_sx_stateline", "Apr 15 2006   Sornix", 0x1000, 0, 0, 4});
    device_record_default_hooks(d, true);
    d.commands = g_table;
    return d;
}();

sornix_service_hooks g_services;

}  // namespace

device_record* sx_device() { return &g_dev; }
sornix_service_hooks& sornix_services() { return g_services; }
bool sornix_present() { return g_services.first != nullptr; }

}  // namespace ksx
