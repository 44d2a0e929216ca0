#include "debug/debugger_device.h"

#include "debug/debugger_functions.h"

namespace ksx {
namespace {

// The device's top command table; its groups are added by the modules
// that implement them.
constexpr command_record g_table[] = {
    cmd_end(),
};

device_record g_dev = [] {
    device_record d;
    device_record_init(d, {"B::", "B::", "emu:", "B", "B", "    B    ", "_emu_stateline", "Apr 15 2006   Debugger ", 0x1000, 0x7fff, 0, 0});
    device_record_default_hooks(d, true);
    d.commands = g_table;
    d.functions = debugger_function_table();
    return d;
}();

}  // namespace

device_record* debugger_device() { return &g_dev; }

}  // namespace ksx
