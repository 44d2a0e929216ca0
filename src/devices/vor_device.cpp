#include "devices/vor_device.h"

namespace ksx {
namespace {

void prefix(const command_record&);

// The device's top command table; its groups are added by the modules
// that implement them.
command_record g_table[] = {
    {},
};

int state_line(int, char*) { return 0; }
void pass_end(int) {}
void pass_begin() {}
void start() {}
void exit_hook() {}
int event(int32_t) { return 0; }

device_record g_dev = [] {
    device_record d;
    device_record_init(d, {"S::", "VOR::", "vor:", "S", "VOR", "   Vor   ", "_vor_stateline", "Apr 15 2006   Stimuli Generator", 0x1000, 0x7fff, 0, 4});
    d.on_state_line = state_line;
    d.on_pass_end = pass_end;
    d.on_pass_begin = pass_begin;
    d.on_start = start;
    d.on_exit = exit_hook;
    d.on_event = event;
    d.on_prefix = prefix;
    d.commands = g_table;
    return d;
}();

void prefix(const command_record&) { device_prefix_execute(&g_dev); }

}  // namespace

device_record* vor_device() { return &g_dev; }

}  // namespace ksx
