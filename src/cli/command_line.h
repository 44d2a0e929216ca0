// The command line: the prompt of the device shown on it ("B::"), the edit
// text behind the prompt and the cursor. The core keeps this model; the
// screen side only shows it (screen message 36) and sends every edit back as
// a command-line event (0x6202). While the user types, the line up to the
// cursor is parsed in preview: the element on top of the main parse stack
// decides the softkeys (core/softkeys), what completion completes
// (core/completion) and the help topic at the cursor.
//
// Positions (cursor, element starts) are absolute: they count from the
// first character of the prompt, as in the command buffer, and the cursor
// never stands before the end of the prompt.
//
// The command line's operations go through an operation set, so that a
// window that takes over the command line (window command mode,
// core/window_command) can install its own.
#pragma once
#include <string>

namespace ksx {

struct device_record;

// The four operations of the command line.
struct cmdline_ops {
    int (*placeholder)();
    // Parses the line: preview in the normal set, execute in the executing
    // set, nothing in the inert set.
    int (*parse)();
    void (*replace)(int from, int to, const char* text);
    void (*set_cursor)(int position);
};
extern const cmdline_ops cmdline_ops_normal;
extern const cmdline_ops cmdline_ops_executing;
extern const cmdline_ops cmdline_ops_inert;
// The placeholder operation of every set (nothing to do) and the parse of the
// normal set (a preview of the typed line); window command mode uses both.
int cmdline_placeholder_none();
int cmdline_parse_preview();

// Command-line types.
enum : int {
    cmdline_type_normal = 0,
    cmdline_type_window = 16,  // window command mode
};

struct command_line_state {
    std::string prompt;
    std::string edit;
    int cursor = 0;  // absolute: the prompt counts, never before its end
    device_record* device = nullptr;
    // Error mark of a failed typed line (column, -1 none).
    int error_mark = -1;
    const cmdline_ops* ops = &cmdline_ops_normal;
    int type = cmdline_type_normal;
    // What the screen side shows: sent by the core or reported by the
    // screen side's own events. Only differences are sent.
    std::string shown_prompt, shown_text;
    int shown_caret = -1;
    bool shown_valid = false;
    bool focus_pending = false;
    // Set by every change of the model; cleared when it has been sent.
    bool changed = false;
    // The help topic of what the cursor stands on (the last keyword the
    // preview matched), "" when none.
    std::string help_topic;
};

command_line_state& cmdline();
void cmdline_reset();

// After each screen update: the command line sends its changes in a
// packet of its own.
void cmdline_after_screen_update();

// The current device becomes the command line's device; its tables are
// activated, its prompt shown and the cursor placed behind it.
void cmdline_show_prompt();
// Puts a text into the edit text without parsing it (a leading copy of the
// prompt is dropped); the cursor goes to `cursor` (absolute; -1 the end).
void cmdline_store_text(const char* text, int cursor = -1);
// Puts a text into the edit text (a leading copy of the prompt is dropped),
// the cursor to the end, parses it in preview and refreshes.
void cmdline_set_text(const char* text);
// Enter: clears the line on the screen, clears a message of class 1 and
// runs the typed line; on success the cursor goes back behind the prompt.
// Returns the line's result.
int cmdline_enter();
// The operation set's parse (preview in the normal set); afterwards the
// softkeys are rebuilt.
int cmdline_parse();
// The help topic at the cursor, as the last parse left it.
const char* cmdline_help_topic();
// The prompt and the edit text as one line.
std::string cmdline_line();

// Replaces the edit text between two absolute positions by the text (null
// cuts the edit text at `from`): the part behind `to` is kept when the
// result stays under 4,200 characters; a position behind the end pads with
// one blank.
void cmdline_replace_text(int from, int to, const char* text);
void cmdline_set_cursor(int position);
// Behind the last character, one more when the text ends with a character
// above a blank (so that a preview sees the word as complete).
void cmdline_cursor_to_end();
int cmdline_get_cursor();
// Marks the model as changed; it is sent after the next screen update.
void cmdline_refresh();
// Sends the differences between the model and what the screen side shows
// (screen message 36 in a packet of its own); false when there were none.
bool cmdline_send();
// The screen side reported its line (a command-line event): that is what
// it shows now.
void cmdline_note_shown(const std::string& text, int caret);

// A file dropped on the command line. With `as_command` the edit text
// becomes the file's command by its extension followed by the name; else
// the name is appended. A name with a blank or a double quote is written in
// double quotes with each quote doubled, so that it stays one word.
void cmdline_insert_file(const char* name, int as_command);
// The command of a dropped file ("D.LOAD " when its extension is none of
// the file kinds').
const char* file_drop_command(const char* name);
// The name as one word of a command line (quoted when needed).
std::string text_quote_word(const std::string& name);

// Handler of a device-prefix keyword ("B::"): the device becomes current
// and the rest of the line runs in its top table; alone it switches the
// command line to the device.
void device_prefix_run(device_record* dev);
// The full form of device_activate_tables: the device becomes current and
// its function table the expression parser's.
void device_activate_tables_full(device_record* dev);

}  // namespace ksx
