// The dialog definition language: the compiler of dialog files (".dlg",
// default "ksx.dlg") into a dialog program, a list of panel elements that a
// dialog window shows, with each element's own data beside it (its label
// name, value, selection, command or script block, and its disabled and
// checked flags).
//
//   HEADER "Connect"
//   POS 1. 0. 20.
//   NAME: EDIT "target" ""
//   FAST: CHECKBOX "fast link" ""
//   POSY 1
//   DEFBUTTON "OK" "CONTinue"
//
// One statement a line; a label ("NAME:") in front names the element the
// DIALOG commands and DIALOG.STRING()/BOOLEAN() act on. An element whose
// command is not on its line takes a script block on the following lines,
// "(" to ")". Places are kept in half columns (x, width) and quarter lines
// (y, height) of the dialog grid.
//
// Errors are raised by message key ("#openmissing" and "#closemissing" name
// their line in parameter 0) and unwind the compilation; no program is
// made then.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/command_table.h"
#include "screen/panel.h"

namespace ksx {

struct window_record;

// The panel kinds the language makes (the core's panel kind numbers).
enum : int32_t {
    dk_line = 0,
    dk_box = 4,
    dk_checkbox = 12,
    dk_choosebox = 13,
    dk_button = 14,
    dk_edit = 16,
    dk_text = 17,
    dk_pulldown = 19,
    dk_defbutton = 27,
    dk_defedit = 28,
    dk_medit = 29,
    dk_defmedit = 30,
    dk_listbox = 31,
    dk_dlistbox = 32,
    dk_mlistbox = 33,
    dk_combobox = 34,
    dk_defcombobox = 36,
    dk_static = 37,
    dk_dyncombobox = 38,
    dk_dyndefcombobox = 39,
    dk_hotedit = 40,
    dk_defhotedit = 41,
    dk_hotcombobox = 42,
    dk_defhotcombobox = 43,
    dk_dynhotcombobox = 44,
    dk_dyndefhotcombobox = 45,
    dk_dynamic = 46,
};

// The mode mask of every element of a dialog program.
constexpr uint16_t dialog_mode = 2;
// Items of combo boxes are separated by this byte (pull-downs and list
// boxes keep commas).
constexpr char dialog_combo_separator = '\x01';

// How the user interface reaches an element's callback (the callback
// families of the language).
enum class dialog_family : uint8_t { none, button, check, choose, edit, selection, list, drag_list, text };

// Properties of one panel kind of the language, in one table.
struct dialog_kind_info {
    int32_t kind;
    dialog_family family;
    uint8_t list;       // 0 no item list, ',' or dialog_combo_separator
    int32_t value;      // size of the value area; -1 the item list's length
    bool dynamic_list;  // DYN combo boxes: the list is asked for when it opens
};
const dialog_kind_info* dialog_kind(int32_t kind);

// One element's data beside its panel record.
struct dialog_item {
    std::string name;       // the label, upper case; empty when none
    std::string text;       // caption, value or item list
    std::string selection;  // list and combo boxes: the selected entry
    std::string command;    // command text, or a block's lines separated by NUL
    bool block = false;
    int32_t block_lines = 0;
    bool disabled = false;
    bool checked = false;
    std::string help;       // the help topic in force, empty when none
};

// A compiled program: its elements (ended by one whose mode mask is 0),
// the data of each, the window's title, icon and close command.
struct dialog_program {
    std::string title;  // empty: the window shows "Dialog"
    std::string icon;
    bool has_close = false;
    std::string close_command;
    bool close_block = false;
    int32_t close_lines = 0;
    int window_count = 0;
    window_record* window = nullptr;
    std::vector<panel_element> elements;
    std::vector<dialog_item> items;  // one per element before the end record

    // The element's index in this program, or -1.
    int index_of(const panel_element* e) const {
        if (elements.empty() || e < elements.data() || e >= elements.data() + items.size()) return -1;
        return int(e - elements.data());
    }
    // The panel records take their texts from the items again (after a
    // text or list changed).
    void sync_texts();
};

// Compiles a whole text (lines ended by line feeds). Raises the
// statement's error key; `error_line` (when given) gets the failing line,
// 0 when none failed. The callback goes into every element that has one.
std::unique_ptr<dialog_program> dialog_compile(const std::string& text, panel_callback callback,
                                               int* error_line = nullptr);
// The editor's check of one line (no block is read, nothing is stored).
void dialog_check_line(const std::string& line);
// The check of a whole text with a blank and a line feed put behind it; a
// text of blanks only is accepted at once.
void dialog_check_text(const std::string& text);

// The keyword table of the language (help topics "_CMD_" + keyword).
extern const command_record dialog_keyword_table[];

// The choose-box group of a label: the part up to and including its first
// '.', empty when there is none.
std::string dialog_choose_group(const std::string& name);
// Every '*' of a command replaced by the value.
std::string dialog_replace_star(const std::string& command, const std::string& value);

}  // namespace ksx
