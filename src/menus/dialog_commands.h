// The DIALOG command group: compiling dialog programs and showing them in
// dialog windows, the element commands that drive an open dialog (Set,
// SetFile, EXecute, Enable, Disable, END, SELect), the questions whose
// answers go to the running script (File, FileW, DIR, OK, YESNO), and the
// functions DIALOG.STRING() and DIALOG.BOOLEAN().
//
// Three program references: the last compiled program, the current one (from
// the default file "ksx.dlg", the editor or ReProgram) and the selected one
// that the element commands act on. A program lives while it is current or
// while a window shows it; one compiled from a named file is freed when its
// window goes.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "core/command_table.h"
#include "menus/dialog_lang.h"

namespace ksx {

struct window_record;

// The key of dialog windows.
constexpr int32_t dialog_window_key = 0x4549414C;

// A dialog window and the program it shows; `keep`: the program was the
// current one when the window opened (it outlives the window).
struct dialog_window_link {
    window_record* window = nullptr;
    dialog_program* program = nullptr;
    bool keep = false;
    // The window's own hooks, which the dialog's pass on to: the panel's
    // events (a dialog window) or the message area's (a dialog in an area
    // window), and the area's close hook.
    int (*next_event)(window_record* w, int code) = nullptr;
    void (*next_close)(window_record* w) = nullptr;
};

struct dialog_state {
    std::vector<std::unique_ptr<dialog_program>> programs;  // every live program
    dialog_program* compiled = nullptr;
    dialog_program* current = nullptr;
    dialog_program* selected = nullptr;
    std::vector<dialog_window_link> windows;
    // A question box of OK or YESNO waiting for its answer: whether it is
    // YESNO, and whether the running script was halted for it.
    bool box_yesno = false;
    bool box_halted_script = false;
    bool box_single_step = false;
    // A running script halted while the browse dialog of File, FileW or
    // DIR is open.
    bool browse_halted = false;
    // The name of the edit buffer a compile took its text from.
    std::string buffer_name;
};
dialog_state& dialogs();
// Closes every dialog window and frees every program.
void dialog_state_reset();

// The panel callback of every dialog element.
int dialog_element_callback(const panel_element* e, char* text, int capacity, int mode);

// The help topic the HELP statement in force gave an element of a dialog
// window (the element by its panel number); false when the window shows
// no dialog or the element has no topic.
bool dialog_element_help(const window_record* w, int element, std::string& topic);

// DIALOG.STRING(label) and DIALOG.BOOLEAN(label).
std::string dialog_string_value(const char* label);
bool dialog_boolean_value(const char* label);

// The command handlers.
void dialog_view_cmd(const cmd_call& call);
void dialog_area_cmd(const cmd_call& call);
void dialog_program_cmd(const cmd_call& call);
void dialog_reprogram_cmd(const cmd_call& call);
void dialog_select_cmd(const cmd_call& call);
void dialog_set_cmd(const cmd_call& call);
void dialog_setfile_cmd(const cmd_call& call);
void dialog_setdir_cmd(const cmd_call& call);
void dialog_execute_cmd(const cmd_call& call);
void dialog_enable_cmd(const cmd_call& call);
void dialog_end_cmd(const cmd_call& call);
void dialog_file_cmd(const cmd_call& call);
void dialog_dir_cmd(const cmd_call& call);
void dialog_box_cmd(const cmd_call& call);

constexpr command_record dialog_command_table[] = {
    cmd_header(),
    cmd_command("VIEW", dialog_view_cmd, ":dialog.").param(1),
    cmd_command("AREA", dialog_area_cmd, ":dialog.area").param(2),
    cmd_command({"P", "PROGRAM"}, dialog_program_cmd, ":dialog.p"),
    cmd_command({"RP", "REPROGRAM"}, dialog_reprogram_cmd, ":dialog.rp"),
    cmd_command({"SEL", "SELECT"}, dialog_select_cmd, ":dialog.sel"),
    cmd_command({"S", "SET"}, dialog_set_cmd, ":dialog.s"),
    cmd_command({"SF", "SETFILE"}, dialog_setfile_cmd, ":dialog.sf").param(0),
    cmd_command({"SFW", "SETFILEW"}, dialog_setfile_cmd, ":dialog.sfw").param(1),
    cmd_command({"SDIR", "SETDIR"}, dialog_setdir_cmd, ":dialog.sdir"),
    cmd_command({"EX", "EXECUTE"}, dialog_execute_cmd, ":dialog.ex"),
    cmd_command({"E", "ENABLE"}, dialog_enable_cmd, ":dialog.e").param(0),
    cmd_command({"D", "DISABLE"}, dialog_enable_cmd, ":dialog.d").param(1),
    cmd_command("END", dialog_end_cmd, ":dialog.end"),
    cmd_command({"F", "FILE"}, dialog_file_cmd, ":dialog.f").param(0),
    cmd_command({"FW", "FILEW"}, dialog_file_cmd, ":dialog.fw").param(1),
    cmd_command("DIR", dialog_dir_cmd, ":dialog.dir"),
    cmd_command("OK", dialog_box_cmd, ":dialog.ok").param(0),
    cmd_command("YESNO", dialog_box_cmd, ":dialog.yesno").param(1),
    cmd_end(),
};

// The group for the OS device's table; DIALOG alone shows the dialog.
constexpr command_record dialog_group_table[] = {
    cmd_group("DIALOG", dialog_command_table, ":dialog"),
    cmd_end(),
};

}  // namespace ksx
