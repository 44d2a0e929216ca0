// The menu and tool-bar definition language: the compiler of menu files
// (".men") into one block of menu nodes per program, and the merge that
// lays an add-on program (one that says ADD) over the installed base
// program.
//
// A menu file describes the main menu bar (MENU without a name), the main
// tool bar (TOOLBAR), the local menus of windows (MENU "name") and their
// button bars (BUTTONS "name"):
//
//   MENU
//   (
//     POPUP "&File"
//     (
//       MENUITEM "&Run script...,CTRL+R" "DO *"
//       SEPARATOR
//       MENUITEM "E&xit" "QUIT"
//     )
//   )
//   TOOLBAR
//   (
//     TOOLITEM "Stop" ":stop" "STOP"
//   )
//
// One statement a line; a statement that opens a level is followed by a
// "(" line and closed by a ")" line; IF/ELSE IF/ELSE choose blocks while the
// file compiles (a skipped condition is never evaluated); ENABLE disables
// the next entry; REPLACE, ADDHERE, DELETE, BEFORE, AFTER and TRANSLATE
// are directives that act when the program is merged as an add-on.
//
// Errors are raised by message key and unwind the compilation; nothing is
// installed then.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/command_table.h"

namespace ksx {

// Node kinds: the low five bits of menu_node::kind, with the flags.
enum : uint32_t {
    mk_end = 0,
    mk_menu = 1,
    mk_item = 2,            // MENUITEM or TOOLITEM
    mk_item_default = 3,    // MENUITEM after DEFAULT
    mk_popup = 4,           // + 1 after DEFAULT, + 2 after TEAROFF
    mk_popup_default = 5,
    mk_popup_tearoff = 6,
    mk_popup_last = 7,
    mk_title = 9,           // TOOLBAR; a title entry in menus made from command tables
    mk_toolbar = 9,
    mk_separator = 16,
    mk_buttons = 17,
    mk_directive = 96,      // the whole kind word of a directive
    mk_kind_mask = 0x1F,
    mk_checked = 0x20,
    mk_disabled = 0x80,
};

// Directive codes (menu_node::item_id of a directive).
enum class menu_directive : uint32_t { addhere = 0, replace = 1, remove = 2, before = 3, after = 4, translate = 5 };

// A routine run for a node made from a command table (no command text).
using menu_action_fn = void (*)(const void* arg);

struct menu_node {
    uint32_t kind = mk_end;
    // The label of MENUITEM/POPUP, the tool-tip of TOOLITEM, the qualified
    // upper-case name of MENU/BUTTONS, "" for TOOLBAR, a directive's name
    // (null when it has none); for TRANSLATE the text to replace. Null for
    // SEPARATOR.
    const char* text = nullptr;
    // TRANSLATE: the replacement.
    const char* second = nullptr;
    // Items: the command text, or the text of a script block (its lines
    // separated by NUL, block_lines >= 0).
    const char* command = nullptr;
    int32_t block_lines = -1;
    uint32_t block_length = 0;
    // Containers: the head of the translation chain; TRANSLATE: the next
    // TRANSLATE of that chain.
    menu_node* translations = nullptr;
    // 0 after compilation; menu_stop_id for an item whose command is STOP;
    // given when sent. Directives: their code.
    uint32_t item_id = 0;
    menu_action_fn action = nullptr;
    const void* action_arg = nullptr;
    menu_node* child = nullptr;     // containers: the first child
    const char* icon = nullptr;     // TOOLITEM: the icon text or block
    const char* help = nullptr;     // the help topic in force, or null
    menu_node* next = nullptr;

    uint32_t base_kind() const { return kind & mk_kind_mask; }
    bool is_directive() const { return kind == mk_directive; }
    bool is_popup() const { return !is_directive() && base_kind() >= mk_popup && base_kind() <= mk_popup_last; }
    bool is_item() const { return !is_directive() && (kind & 2) != 0 && base_kind() < mk_popup; }
    // Containers in the merge's wide sense: bit 0 or bit 2 of the kind.
    bool is_container() const { return !is_directive() && (kind & 5) != 0; }
    menu_directive directive() const { return menu_directive(item_id); }
};

// The item id of STOP items (never renumbered; command id 208 on the host).
constexpr uint32_t menu_stop_id = 0xFFFF;
constexpr int menu_nesting_max = 29;

// One compiled program: its nodes in one block (kept in place for the
// program's life, so that the nodes an add-on lent to the base program are
// known by address), its texts in one pool, and its top-level list.
struct menu_program {
    std::string source;          // the source name (a file's full path, "().men")
    bool add_on = false;         // ADD was seen
    std::vector<menu_node> nodes;
    std::vector<char> pool;
    menu_node* top = nullptr;
    bool owns(const menu_node* n) const {
        return !nodes.empty() && n >= nodes.data() && n < nodes.data() + nodes.size();
    }
    size_t item_count() const { return nodes.size(); }
};

// How strings that are not closed before the end of the text end: with
// "##cbf_serror" (files and edit buffers) or quietly (built text, the
// editor's line check).
enum class menu_text_source { file, built };

// Compiles a whole text. Raises the statement's error key (message
// parameter 0 holds the line number) and leaves no program then.
// `error_line`, when given, gets the failing line (0 when none failed).
menu_program menu_compile(const std::string& text, const std::string& source,
                          menu_text_source kind = menu_text_source::file, int* error_line = nullptr);

// The editor's syntax check of one line (no nodes, conditions only parsed,
// no placement checks); raises the line's error key.
void menu_check_line(const std::string& line);
// The same with a blank and a line feed appended first.
void menu_check_line_eol(const std::string& line);

// The merge of an add-on list into a base list (base container: the node
// that holds the base list, null for the top level); returns the base
// list's new head.
menu_node* menu_merge(menu_node* base_container, menu_node* base_list, menu_node* add_list);
// The name comparison of the merge.
bool menu_node_matches(const menu_node* base, const menu_node* key);
// Names compared as the merge compares them: a leading "[...]" skipped,
// case and '&' ignored, ',' or the end ending each.
bool menu_names_match(const char* a, const char* b);
// A MENU or BUTTONS name as the menu files keep it: a name without ':'
// takes the help prefix of `device` (the device current while the file
// compiles) in front, then all is upper case ("Data.dump" with the
// debugger becomes "EMU:DATA.DUMP").
std::string menu_qualified_name(const std::string& name, const device_record* device);
// Unlinks every node of `add_on` from the lists of `base` (recursively and
// from the translation chains of its top-level containers).
void menu_unlink_program(menu_program& base, const menu_program& add_on);

// The language's keyword table (help topics "_MENU_" + keyword) for the
// editor's completion.
extern const command_record menu_keyword_table[];

}  // namespace ksx
