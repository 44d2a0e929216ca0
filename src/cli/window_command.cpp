/*
 * Lends the command line to a window and gives it back afterwards. enter saves the line's prompt,
 * text, cursor, device, operations and type in g_window_command and installs the window's own;
 * win_command_end restores them and then runs the callback. win_command_begin also puts the window
 * list into replacement mode, whose outcome is settled at the end of the mode.
 * cmd_execute_in_window_device works apart from this state and just switches the device tables
 * around one command.
 */
#include "cli/window_command.h"

#include <cstring>

#include "cli/args.h"
#include "core/devices.h"
#include "cli/interp.h"
#include "core/message.h"
#include "cli/softkeys.h"
#include "screen/window.h"

namespace ksx {
namespace {

window_command_state g_window_command;

void enter(device_record* dev, const std::string& command, const std::string& args, int cursor) {
    command_line_state& cl = cmdline();
    // The line is saved on the first entry alone. Entering again while the mode is active would
    // otherwise save the window's line over the user's, and win_command_end could not bring that
    // back.
    if (!g_window_command.active) {
        g_window_command.prompt = cl.prompt;
        g_window_command.edit = cl.edit;
        g_window_command.cursor = cl.cursor;
        g_window_command.device = cl.device;
        g_window_command.ops = cl.ops;
        g_window_command.type = cl.type;
    }
    g_window_command.active = true;
    std::string prompt = dev ? dev->prompt : "";
    prompt += command;
    if (!command.empty() && command.back() != ' ') prompt += ' ';
    std::string edit = args;
    if (!edit.empty() && edit.back() != ' ') edit += ' ';
    cl.prompt = prompt;
    cl.device = dev;
    if (dev) device_activate_tables(dev);
    // The caller's cursor counts within the edit text while the stored one counts from the start
    // of the prompt: with a prompt of 8 characters, cursor 3 becomes 11. A negative cursor is
    // passed on as -1.
    cmdline_store_text(edit.c_str(), cursor < 0 ? -1 : int(prompt.size()) + cursor);
    cl.type = cmdline_type_window;
    cl.ops = &cmdline_ops_window;
    cl.focus_pending = true;
    cmdline_parse();
    cmdline_refresh();
}

// The window command of a window: its title without the device prompt and
// the window-option prefixes.
std::string window_command_text(const window_record* w) {
    std::string t = w->title;
    const char* prompt = w->device ? w->device->prompt : "";
    // The device prompt goes first, since the option prefixes are looked for at the very start of
    // what remains. A title "wf.wr.list" becomes "list".
    if (*prompt && t.compare(0, std::strlen(prompt), prompt) == 0) t.erase(0, std::strlen(prompt));
    for (const char* p : {"wf.", "wb.", "wr."})
        if (t.compare(0, 3, p) == 0) t.erase(0, 3);
    return t;
}

}  // namespace

const cmdline_ops cmdline_ops_window = {cmdline_placeholder_none, cmdline_parse_preview, cmdline_replace_text,
                                        cmdline_set_cursor};

window_command_state& window_command() { return g_window_command; }
void window_command_reset() { g_window_command = window_command_state{}; }

int win_execute_command(const char* command, const char* args, int cursor) {
    const std::string c = command ? command : "", a = args ? args : "";
    if (c.size() + a.size() + 10 >= size_t(cmd_buffer_size)) {
        cmd_show_error("#cbf_linetoolong");
        return 0;
    }
    window_record* w = windows().current;
    enter(w && w->device ? w->device : device_current(), c, a, cursor);
    return 1;
}

void win_execute_command_cb(const char* text) {
    // The first word is the command, the rest its arguments.
    const std::string t = text ? text : "";
    // Without a blank, find gives npos and substr(0, npos) is the whole text, so "list" runs with
    // empty arguments; "list 10" splits into "list" and "10".
    const size_t sp = t.find(' ');
    win_execute_command(t.substr(0, sp).c_str(), sp == std::string::npos ? "" : t.substr(sp + 1).c_str(), -1);
}

int win_command_begin(int cursor, void (*on_end)()) {
    window_record* w = windows().current;
    if (!w) return 0;
    const std::string text = window_command_text(w);
    if (text.size() + 10 >= size_t(cmd_buffer_size)) {
        cmd_show_error("#cbf_linetoolong");
        return 0;
    }
    // The window the command opens takes the place of this one.
    windows().replace_mode = true;
    windows().replacing = w;
    enter(w->device ? w->device : device_current(), "", text, cursor);
    g_window_command.window = w;
    g_window_command.on_end = on_end;
    return 1;
}

int win_command_end() {
    if (!g_window_command.active) return 1;
    command_line_state& cl = cmdline();
    cl.prompt = g_window_command.prompt;
    cl.device = g_window_command.device;
    // The saved operations can be null, in which case the normal set is used so that the line is
    // not left without one.
    cl.ops = g_window_command.ops ? g_window_command.ops : &cmdline_ops_normal;
    cl.type = g_window_command.type;
    if (cl.device) device_activate_tables(cl.device);
    cmdline_store_text(g_window_command.edit.c_str(), g_window_command.cursor);
    g_window_command.active = false;
    window_state& ws = windows();
    // replacing still naming the edited window is the sign that no new window took its place.
    // Replacement mode must then be switched off here, or the next window opened would still find
    // it on.
    if (window_record* edited = g_window_command.window) {
        if (ws.replace_mode && ws.replacing == edited) {
            // Nothing replaced the window: it stays and is drawn again.
            ws.replace_mode = false;
            ws.replacing = nullptr;
            edited->update_flags |= wu_redraw;
        } else if (!ws.list.empty()) {
            // The window that took its place becomes current.
            ws.current = ws.list.front();
        }
    }
    g_window_command.window = nullptr;
    msg_clear(msg_class_window);
    cmdline_parse();
    cmdline_refresh();
    // The callback is taken out and cleared before it runs, so a callback that starts another
    // window command does not have its own on_end wiped afterwards.
    void (*cb)() = g_window_command.on_end;
    g_window_command.on_end = nullptr;
    if (cb) cb();
    return 1;
}

void win_close_current() {
    // The mode ends first because that can change the current window; the window to close is read
    // afterwards.
    if (g_window_command.active) win_command_end();
    if (window_record* w = windows().current) win_close(w);
}

int cmd_execute_in_window_device(const char* text) {
    window_record* w = windows().current;
    device_record* dev = w && w->device ? w->device : device_current();
    const size_t plen = dev ? std::strlen(dev->prompt) : 0;
    const size_t tlen = text ? std::strlen(text) : 0;
    if (plen + tlen > size_t(cmd_typed_max)) {
        cmd_show_error("#cbf_linetoolong");
        return 0;
    }
    // Marked before the command runs, so w is not touched after cmd_execute, which may have closed
    // it.
    if (w) w->update_flags |= wu_redraw;
    device_record* before = device_current();
    if (dev) device_activate_tables(dev);
    const int r = cmd_execute(text ? text : "");
    // Puts back the tables of the device that was current on entry, also when the command itself
    // changed the device.
    if (before && device_current() != before) device_activate_tables(before);
    return r;
}

}  // namespace ksx
