#include "sxprobe/sx_device.h"

namespace ksx {
namespace {

// The groups that the modules implementing them hand in (Analyzer with its
// DisConfig); installed once, kept over resets as the wiring of the build.
constexpr command_record no_groups[] = {cmd_end()};
const command_record* g_sx_groups = no_groups;
const command_record* sx_groups() { return g_sx_groups; }

// The device's top command table.
constexpr command_record top_table[] = {
    cmd_include(sx_groups),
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
void sx_device_set_groups(const command_record* groups) {
    g_sx_groups = groups ? groups : no_groups;
    cmd_tables_changed();
}
sx_device_services& sornix_services() { return g_sx_device_services; }
bool sornix_present() { return g_sx_device_services.first != nullptr; }

}  // namespace ksx
