// The command line's model as the interpreter needs it: the prompt of the
// device shown on the command line, the edit text behind it and the cursor.
// Typed lines are executed from here. This is the least of the command line
// (no softkeys, completion or screen messages yet); the screen side only
// shows it.
#pragma once
#include <string>

namespace ksx {

struct device_record;

struct cmdline_state {
    std::string prompt;
    std::string edit;
    int cursor = 0;  // absolute: the prompt counts, never before its end
    device_record* device = nullptr;
    // Error mark of a failed typed line (column, -1 none).
    int error_mark = -1;
};

cmdline_state& cmdline();
void cmdline_reset();

// The current device becomes the command line's device; its prompt is
// shown and the cursor placed behind it.
void cmdline_show_prompt();
// Puts a text into the edit text (a leading copy of the prompt is dropped);
// the cursor goes to `cursor` (absolute; -1 the end).
void cmdline_set_text(const char* text, int cursor = -1);
// Enter: runs the typed line; returns its result.
int cmdline_enter();
// The prompt and the edit text as one line.
std::string cmdline_line();

// Handler of a device-prefix keyword ("B::"): the device becomes current
// and the rest of the line runs in its top table; alone it switches the
// command line to the device.
void device_prefix_run(device_record* dev);

}  // namespace ksx
