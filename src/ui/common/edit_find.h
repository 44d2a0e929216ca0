// The Edit menu's commands, toolkit-free: which widget an edit command acts
// on, which items are enabled, what goes to the core instead, and the find
// and replace of host editor windows (searching a text with its selection
// the way the find dialog does), so every rule is tested without a display.
#pragma once
#include <cstdint>
#include <string>

namespace ksx {

struct gui_side;

// Built-in command ids of the Edit menu.
enum : int {
    edit_goto_selection = 83,
    edit_goto_line = 84,
    edit_store_position = 85,
    edit_recall_position = 86,
    edit_delete = 87,
    edit_copy = 88,
    edit_cut = 89,
    edit_paste = 90,
    edit_undo = 91,
    edit_find_next = 92,
    edit_find_previous = 93,
    edit_find = 94,
    edit_replace = 95,
};

// What an edit command acts on.
enum class edit_target : uint8_t { command_line, editor, edit_line, core_window };
// `active_flags`: the window flags of the active window (none: has_active
// false); flag 0x10 makes it an editor. A window whose edit field (message
// 41) is shown is an edit line; other windows are the core's.
edit_target edit_target_of(bool command_focus, bool has_active, uint16_t active_flags, bool has_edit_line);

struct edit_context {
    bool command_focus = false;
    edit_target target = edit_target::core_window;
    bool clipboard_has_text = false;
    bool can_undo = false;       // the command line or the editor
    bool has_selection = false;  // ... a non-empty selection
    bool find_text_exists = false;
};
bool edit_item_enabled(int id, const edit_context& c);

// The control character an edit accelerator stands for when the core takes
// the edit keys itself (window flag 0x2000): Delete 127, Copy 3, Cut 24,
// Paste 22, Undo 26, Find 6; 0 for other ids.
uint16_t edit_key_char(int id);
// The window input code (0x620B) of an edit command given to a core window
// (12 copy, 16 cut, 17 paste, 18 clear, 19 undo); 0 for other ids.
uint16_t edit_window_code(int id);

// Find state kept between dialogs.
constexpr size_t find_text_max = 100;
struct find_state {
    std::string find, replace;
    bool down = true, match_case = false, whole_word = false;
    int open = 0;  // the open dialog's kind (94, 95), 0 none
};

// Actions and flags of event 0x6213.
enum : uint8_t {
    find_action_next = 0,
    find_action_replace = 1,
    find_action_replace_all = 2,
    find_action_store = 4,
    find_action_recall = 5,
    find_action_reset = 8,
    find_action_goto = 9,
};
enum : uint16_t {
    find_backward = 0x100,
    find_match_case = 0x200,
    find_whole_word = 0x400,
    find_in_editor = 0x800,
    find_found = 0x1000,
};
uint16_t find_flags(uint8_t action, bool down, bool match_case, bool whole_word);

// A host editor's text and selection (byte offsets, start <= end).
struct text_buffer {
    std::string text;
    size_t sel_start = 0, sel_end = 0;
};
// Searches from the selection and selects the match; true when found.
// The selection being the text already moves one character on (or back).
bool editor_search(text_buffer& b, const std::string& needle, bool down, bool match_case, bool whole_word);
void editor_replace_selection(text_buffer& b, const std::string& replacement);
// Replaces every match from the start; the selection is kept (clamped).
// Returns the number of replacements.
int editor_replace_all(text_buffer& b, const std::string& find, const std::string& replacement, bool match_case,
                       bool whole_word);

// A find, replace or replace-all for window `window`: an editor (buffer
// given) is searched here and reports with find_in_editor (and find_found);
// other windows get event 0x6213 with the texts. Returns whether an editor
// search found something.
bool find_request(gui_side& s, int window, text_buffer* editor, uint8_t action, bool down, bool match_case,
                  bool whole_word, const std::string& find, const std::string& replace);
// Goto Selection, Store and Recall Position (83, 85, 86): 0x6213 with
// action 9, 4 or 5 for windows that are not editors.
void position_command(gui_side& s, int window, bool is_editor, int id);

}  // namespace ksx
