// Window command mode: a window takes over the command line to edit a
// command of its own. The prompt becomes the window's device prompt
// followed by the command text, the edit text the argument text; the line
// is edited and executed like a typed line, and a successful execution (or
// an emptied line) ends the mode and puts the previous command line back.
//
// Re-editing a window's own command (win_command_begin) runs in replacement
// mode: the window the edited command opens takes the place of the window
// being edited.
#pragma once
#include <string>

#include "cli/command_line.h"

namespace ksx {

struct window_record;

struct window_command_state {
    bool active = false;
    // The command line as it was before the mode.
    std::string prompt, edit;
    int cursor = 0;
    device_record* device = nullptr;
    const cmdline_ops* ops = nullptr;
    int type = 0;
    // The window whose command is re-edited (replacement mode), and the
    // callback to run when the mode ends.
    window_record* window = nullptr;
    void (*on_end)() = nullptr;
};

window_command_state& window_command();
void window_command_reset();

// The command line's operation set in window command mode.
extern const cmdline_ops cmdline_ops_window;

// Enters window command mode with the current window's device prompt
// followed by `command` as prompt and `args` as edit text (a blank is
// appended when it does not end with one); the cursor at `cursor` within
// the edit text (-1 the end). "#cbf_linetoolong" when both texts and 10
// more reach 4,200 characters. Returns 1 when the mode began.
int win_execute_command(const char* command, const char* args, int cursor);
// The callback form: the command and its arguments as one text.
void win_execute_command_cb(const char* text);
// Re-edits the current window's command in replacement mode; the callback
// runs when the mode ends.
int win_command_begin(int cursor, void (*on_end)());
// Ends the mode: the command line as it was, the callback run. Returns 1.
int win_command_end();
// Ends the mode when active, then closes the current window.
void win_close_current();

// Runs a text behind the current window's device prompt; marks the window
// for redraw. "#cbf_linetoolong" (reported, nothing run) beyond 4,199
// characters together. Returns the command's result.
int cmd_execute_in_window_device(const char* text);

}  // namespace ksx
