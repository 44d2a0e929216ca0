// Messages and context help through the help database: the text of a
// message key from the message list (or from the older manual), and the
// help topic of what the user asks about (the last message, the command
// being typed, a menu entry, a softkey, a dialog element, a window or a part
// of the main window) looked up in the topic links and opened in the
// manual, or shown as a tool tip whose click opens it.
#pragma once
#include <string>

#include "core/command_table.h"

namespace ksx {

struct window_record;

// The hooks into what the help module does not own: the current device's
// two help names (help family and processor), and the help topic and
// command text of a menu item id. Installed by the program; the defaults
// answer nothing.
struct help_lookup_hooks {
    void (*device_names)(std::string& first, std::string& second);
    bool (*menu_item)(int item, std::string& topic, std::string& command);
    // The help topic of an element (by its panel number) of a window that
    // shows a dialog program; false when it has none.
    bool (*dialog_element)(const window_record* w, int element, std::string& topic);
};

struct help_lookup_state {
    help_lookup_hooks hooks;
    // The current help topic (what the context-help key acts on).
    std::string topic;
    // The tool tip shown last: its manual, whether it exists, destination.
    std::string tip_file;
    bool tip_exists = false;
    std::string tip_destination;
    // The last tool tip's two texts (tests read them).
    std::string tip_text, tip_see_also;
};

help_lookup_state& help_lookup();
void help_lookup_reset();

void help_device_names(std::string& first, std::string& second);
// "+" and "++" topics take the current device's help names.
std::string help_topic_expand(const std::string& topic);
// Upper case, ':' and '-' turned into '.'.
std::string help_topic_key(const std::string& topic);

// The command record a dotted command text names, searched from the table
// (then the OS device's top table for the first part); null when none.
const command_record* cmd_path_find(const command_record* table, const std::string& text);
// Its help topic, else "".
std::string help_command_topic(const command_record* table, const std::string& text);

// The text of a message key as the message line shows it: from the help
// database's message list (states 2 and 3) or the older manual (state 1).
// False when the help has no text for it (the program's own message table
// is then used). A message line's five fields in `text`/`slots`.
bool help_message_text(const char* key, std::string& text, int slots[10]);
// Parses a message line: key, manual index, destination, text, slots.
bool help_parse_message_line(const std::string& line, std::string& key, int& file, std::string& destination,
                             std::string& text, int slots[10]);
// Opens the manual of a message key at its destination (context help of a
// message); 1 opened, 0 not found.
int help_message_open(const std::string& topic);

// Context help on the current topic: kind 1 shows the content tab after,
// kind 2 the index tab; with `tooltip` the link is shown as a tool tip.
void help_context(int kind, bool tooltip);
std::string help_context_topic();
void help_context_current();
void help_tooltip_open();
int help_for_menu_item(const std::string& topic, const std::string& command);
int help_for_element(const command_record* record);
int help_for_local_menu_item(const std::string& topic, const std::string& command);
int help_for_window(window_record* w);
// A help pick on an element of a window: the element's own help topic,
// else the window's.
int help_for_dialog_element(window_record* w, int element);
int help_for_window_element(int code);
// The topic of a main-window part code; "" for codes without one.
std::string help_window_element_topic(int code);

// The core's help requests: 0 the help key, 1 a help pick of a main-window
// part or a menu item, 2 of a softkey (window -1) or a window element, 3 the
// click on a tool tip, 4 a data area of a window.
void help_show_request(int code, int a, int b);

}  // namespace ksx
