/*
 * Holds the one command line shared by the whole program and ties it to the current device:
 * showing the prompt, replacing the edit text, running the typed line and switching devices by
 * prefix.
 */
#include "core/command_line.h"

#include "core/devices.h"
#include "core/interp.h"

namespace ksx {
namespace {
cmdline_state g_cl;
}

cmdline_state& cmdline() { return g_cl; }
void cmdline_reset() { g_cl = cmdline_state{}; }

void cmdline_show_prompt() {
    device_record* d = device_current();
    g_cl.device = d;
    devreg().last_shown = d;
    if (d) device_activate_tables(d);
    g_cl.prompt = d ? d->prompt : "";
    g_cl.cursor = int(g_cl.prompt.size());
}

void cmdline_set_text(const char* text, int cursor) {
    std::string t = text ? text : "";
    if (!g_cl.prompt.empty() && t.compare(0, g_cl.prompt.size(), g_cl.prompt) == 0) t.erase(0, g_cl.prompt.size());
    // The edit text and the prompt share the command line's 4,200 characters.
    const size_t room = size_t(cmd_buffer_size) > g_cl.prompt.size() ? size_t(cmd_buffer_size) - g_cl.prompt.size() : 0;
    if (t.size() > room) t.resize(room);
    g_cl.edit = t;
    const int end = int(g_cl.prompt.size() + g_cl.edit.size());
    // With the prompt "B::" and the edit text "abc" the end is 6: a cursor of 1 becomes 3, and 9
    // or -1 becomes 6.
    g_cl.cursor = cursor < 0 || cursor > end ? end : (cursor < int(g_cl.prompt.size()) ? int(g_cl.prompt.size()) : cursor);
}

int cmdline_enter() {
    g_cl.error_mark = -1;
    return cmd_execute_typed();
}

std::string cmdline_line() { return g_cl.prompt + g_cl.edit; }

void device_prefix_run(device_record* dev) {
    device_activate_tables(dev);
    interp_state& s = interp();
    const bool text_follows = s.scan >= 0 && s.scan < cmd_buffer_size && s.buffer[s.scan] != 0;
    // A preview must leave the shown prompt alone, and a prefix with text behind it runs that text
    // without switching the command line.
    if (s.execute_mode == exec_preview || text_follows) {
        cmd_dispatch_line(dev->commands);
        return;
    }
    // The prefix alone switches the command line to the device; the prompt
    // is then parsed again for the next command.
    cmdline_show_prompt();
    // The edit text survived the prompt change, so the cursor moves from the prompt's end to
    // behind that text.
    g_cl.cursor = int(g_cl.prompt.size() + g_cl.edit.size());
    cmd_dispatch_line(dev->commands);
    cmd_finish(2);
}

}  // namespace ksx
