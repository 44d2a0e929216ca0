// The installed menu programs and the MENU command group: the table of ten
// programs (slot 0 the base program, slots 1-9 add-ons merged into it), the
// default menu "ksx.men" and the device's menu file, MENU.Program,
// ReProgram, AddMenu, AddTool, Delete, AUTODEV, DEVice and RESet, the
// sending of the main menu bar and tool bar, the lookup of windows' named
// menus and button sets, and the running of a chosen item. TOOLBAR and
// STATUSBAR ON|OFF show and hide the two bars.
//
// The state is one `menu_state` the system record owns; the command tables
// are bound to an accessor of it (menu_tables<accessor>).
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/command_table.h"
#include "menus/menu_lang.h"
#include "menus/menu_send.h"
#include "screen/local_menu.h"

namespace ksx {

struct device_record;
struct window_record;

constexpr int menu_slots = 10;
// The source name of the text MENU.AddMenu and MENU.AddTool build.
constexpr const char* menu_added_source = "().men";
// A menu command and the prompt in front of it fit this line buffer.
constexpr size_t menu_line_size = 4200;
// A window's local menu holds at most this many nodes.
constexpr size_t context_nodes_max = 500;

// The nodes of the local menu last sent, and the labels made for the
// command records among them.
struct menu_context_area {
    std::vector<menu_node> nodes;
    std::vector<std::string> texts;
    menu_node* head = nullptr;
    menu_node* list() const { return head; }
    void clear() {
        nodes.clear();
        texts.clear();
        head = nullptr;
    }
};

struct menu_state {
    std::unique_ptr<menu_program> slots[menu_slots];
    device_record* menu_device = nullptr;
    bool autodev = false;
    std::string device_menu_file;  // set by the CPU selection, or empty
    std::string added_text;        // "ADD\n" and the groups AddMenu/AddTool built
    bool last_compiled = false;    // the last compilation produced a program
    int last_error_line = 0;       // its failing line (from 1), 0 when none
    // Ids from the counter (256 before the main menu bar is sent) and the
    // SETUP.ICONS setting.
    menu_encoding encoding;
    // The local menu last sent and its window.
    menu_context_area context;
    window_record* context_window = nullptr;
    // The two bars (message 53).
    bool toolbar_visible = true;
    bool statusbar_visible = true;
    // Messages go to the screen side through this (tests look at them).
    void (*send)(const screen_messages& m) = screen_messages_send;
};

void menu_state_reset(menu_state& st);

// Compiles a text and installs it: a base program replaces every slot, an
// add-on (ADD) is merged into slot 0. False when nothing was installed (a
// compile error was shown, or the ten slots were full).
bool menu_install(menu_state& st, const std::string& text, const std::string& source,
                  menu_text_source kind = menu_text_source::file);
// menu_install, then menu_send_all when a program was installed.
bool menu_compile_and_send(menu_state& st, const std::string& text, const std::string& source,
                           menu_text_source kind = menu_text_source::file);
// A menu file: its text through the file layer, then menu_install (and the
// menus sent when `send`). A file that cannot be opened raises the file
// layer's error unless `quiet`.
bool menu_compile_file(menu_state& st, const std::string& path, bool quiet, bool send);
// Start-up and MENU.RESet: the added text dropped, "ksx.men" of the system
// directory and the device's menu file compiled, the menus sent.
void menu_load_default(menu_state& st);
// After a CPU change: the device's menu file compiled and sent.
void menu_load_device(menu_state& st);
void menu_remove_addon(menu_state& st, const std::string& source);
// The main menu bar and the main tool bar to the screen side.
void menu_send_all(menu_state& st);
// Message 53 with the two bars' visibility.
void toolbar_send_visibility(menu_state& st);

// A named local menu (kind mk_menu) or button set (mk_buttons): its
// children and translation chain, or null.
menu_node* menu_find_named(menu_state& st, const std::string& name, uint32_t kind, menu_node** chain);
// The named menu (mk_menu) or BUTTONS (mk_buttons) of a window: found
// under the help topic of the command that opened it (menu_window_name),
// failing that under the name WinPOS gave it, taken as a menu file takes a
// name (menu_qualified_name with the window's device).
menu_node* menu_find_for_window(menu_state& st, const window_record& w, uint32_t kind, menu_node** chain);
menu_node* menu_find_buttons(menu_state& st, const window_record& w, menu_node** chain);
// The BUTTONS items of a window (directives left out), shown on its bar
// behind its own buttons: labels translated through the BUTTONS' chain.
struct menu_button {
    std::string label;
    bool disabled = false;
};
std::vector<menu_button> menu_window_buttons(menu_state& st, const window_record& w);
// Runs the BUTTONS item at an index (counted behind the window's own
// buttons); false when the window has none there. A disabled item does
// nothing.
bool menu_run_window_button(menu_state& st, const window_record& w, int index);
// The first name a window's menus are found under: the help topic of the
// command that opened it, a trailing "-W" dropped, upper case.
std::string menu_window_name(const std::string& help_topic);
// Sends a window's local menu at the click position and keeps it as the
// current context menu: the window's built-in tables (the first, the
// named menu it appends, a separator and the second) and its named menu.
void menu_send_context(menu_state& st, window_record* w, uint16_t x, uint16_t y);
// Menu nodes made of command records, kept in the context area: menu
// entries run their handler (or their command text), keyword records enter
// their keyword, included tables become submenus, separators and titles
// stay what they are; `state` says per record what is checked, greyed or
// left out. The head of the list, or null.
menu_node* menu_nodes_from_commands(menu_context_area& area, const command_record* table, window_record* w,
                                    local_menu_state_fn state);

// Input event menu_event_base + cmd_item_first + id runs the item of that
// id (true when one was found).
bool menu_event_item(menu_state& st, int code);
menu_node* menu_find_item(menu_state& st, uint32_t id);
void menu_run_item(menu_state& st, const menu_node& n);
void menu_run_command(menu_state& st, const char* text);

// The menu editor and MENU.ReProgram compile into the menu state of the
// last MENU.Program or MENU.ReProgram (the program loader's compile
// function gets no context of its own).
struct menu_commands_state {
    menu_state* program_menus = nullptr;
    std::string program_buffer;  // the edit buffer the loader's text came from
};
menu_commands_state& menu_commands();
void menu_commands_reset();

// The command handlers.
void menu_program_cmd(menu_state& st, const cmd_call& call);
void menu_reprogram_cmd(menu_state& st, const cmd_call& call);
void menu_add_cmd(menu_state& st, const cmd_call& call);
void menu_delete_cmd(menu_state& st, const cmd_call& call);
void menu_autodev_cmd(menu_state& st, const cmd_call& call);
void menu_device_cmd(menu_state& st, const cmd_call& call);
void menu_reset_cmd(menu_state& st, const cmd_call& call);
void toolbar_cmd(menu_state& st, const cmd_call& call);
void statusbar_cmd(menu_state& st, const cmd_call& call);

using menu_state_source = menu_state& (*)();
using menu_state_command = void (*)(menu_state&, const cmd_call&);

template <menu_state_source src, menu_state_command command>
void menu_bound(const cmd_call& call) {
    command(src(), call);
}

template <menu_state_source src>
struct menu_tables {
    template <menu_state_command command>
    static constexpr cmd_handler bind = &menu_bound<src, command>;

    static constexpr command_record menu[] = {
        cmd_header(),
        cmd_command({"P", "PROGRAM"}, bind<menu_program_cmd>, ":menu.p"),
        cmd_command({"RP", "REPROGRAM"}, bind<menu_reprogram_cmd>, ":menu.rp"),
        cmd_command({"AM", "ADDMENU"}, bind<menu_add_cmd>, ":menu.am").param(0),
        cmd_command({"AT", "ADDTOOL"}, bind<menu_add_cmd>, ":menu.at").param(1),
        cmd_command({"D", "DELETE"}, bind<menu_delete_cmd>, ":menu.d"),
        cmd_command("AUTODEV", bind<menu_autodev_cmd>, ":menu.autodev"),
        cmd_command({"DEV", "DEVICE"}, bind<menu_device_cmd>, ":menu.dev"),
        cmd_command({"RES", "RESET"}, bind<menu_reset_cmd>, ":menu.res"),
        cmd_end(),
    };
    // The group and the bar commands for the OS device's table, each in
    // its place there (typed only: the softkey lines stay as they are).
    static constexpr command_record group[] = {
        cmd_subtable("MENU", menu, ":menu").no_softkey(),
        cmd_end(),
    };
    static constexpr command_record bars[] = {
        cmd_command("TOOLBAR", bind<toolbar_cmd>, ":toolbar").no_softkey(),
        cmd_command("STATUSBAR", bind<statusbar_cmd>, ":statusbar").no_softkey(),
        cmd_end(),
    };
};

}  // namespace ksx
