// The help window: the navigator of the online help (window key "HELP")
// with six tabs, Content, Index, Find, Command Tree, Bookmarks and Print,
// each a list built from the help database. A double click on a line opens
// the manual at the line's place in the PDF viewer; a click on a branch
// symbol opens or closes a branch. The window also keeps the bookmarks, the
// command tree of the registered command tables and the print list, which
// outlive it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/command_table.h"

namespace ksx {

struct window_record;
struct panel_element;

enum : int {
    help_tab_content = 1,
    help_tab_index = 2,
    help_tab_find = 3,
    help_tab_tree = 4,
    help_tab_bookmarks = 5,
    help_tab_print = 6,
};

inline constexpr int32_t help_window_key = 0x48454C50;  // "HELP"
inline constexpr size_t help_bookmark_text_max = 254;
inline constexpr size_t help_find_history_max = 4046;

struct help_command_node {
    int level = 0;
    int parent = -1;
    bool visible = false;
    std::string name;   // full dotted name
    std::string topic;  // link key form
    std::string short_path;
    int bookmark = -1;
    int file = -1;
    std::string destination, description;
};

struct help_bookmark {
    std::string file, index, find, description, title;
    int page = 0;
    bool used = false;
};

struct help_print_entry {
    int file = 0;
    bool selected = false;
};

struct help_window_state {
    int tab = help_tab_content;
    int selected = -1;        // selected display line (-1 none)
    int clicked_column = -1;
    bool pending_toggle = false;
    bool case_sensitive = false;
    bool print_dialog = true;
    std::string index_text, find_text, find_history, command_text, bookmark_file;
    std::string edit_line;  // "%s (%s)" of the clicked line's manual
    // Bookmarks: records (slot-stable), newest first in `order`, and the
    // hash table of their keys.
    std::vector<help_bookmark> bookmarks;
    std::vector<int> order;
    std::vector<int32_t> bookmark_slots;
    // The command tree in display order, and whether it was built.
    std::vector<help_command_node> commands;
    bool commands_built = false;
    std::string command_cursor;  // set by the command search for the next draw
    std::vector<help_print_entry> print;
    bool print_built = false;
    // What each display line of the current tab stands for (list index).
    std::vector<int> line_items;
    window_record* window = nullptr;
    // The page of the bookmark command being read (its /Page option).
    int option_page = 0;
    // The last print request (count, dialog flag, paths) for tests.
    std::vector<std::string> last_print;
};

help_window_state& help_window();
void help_window_reset();

// Opens (or reopens) the window; false when the help is not available.
bool help_window_open();
// Shows a tab (opening the window when needed); kind 2 takes a search text.
void help_window_show_tab(int tab, const std::string& text);
void help_window_set_tab(int tab);
// The current tab's lines as drawn (header first).
std::vector<std::string> help_window_lines();
// The display attribute of every character of a line built last (0 the
// header): index colours, the marks of searched words, dimmed nodes.
std::vector<uint32_t> help_window_line_attributes(size_t line);
int help_window_draw(window_record* w);
int help_window_event(window_record* w, int code);

void help_show_selected();
void help_print_selected_file();
void help_bookmark_toggle();
void help_bookmark_delete_selected();

// Bookmarks: the key and the table.
std::string help_bookmark_key(const std::string& file, const std::string& index, const std::string& find);
void help_bookmarks_create();
int help_bookmark_find(const std::string& key);  // record index, -1 none
int help_bookmark_add(const std::string& file, const std::string& find, const std::string& index,
                      const std::string& description, const std::string& title, int page);
void help_bookmark_remove(int record);
// Record indexes newest first.
const std::vector<int>& help_bookmark_order();
void help_bookmarks_mark_lists();

// Command tree.
bool help_command_tree_build();
void help_command_tree_find(const std::string& text);
void help_command_tree_set_depth(int n);
void help_command_toggle(int node);
// Content tree.
void help_content_set_depth(int n);
void help_content_toggle(int node);
// Index search of the Index tab's edit field.
void help_index_search(const std::string& text);
// Print list.
void help_print_list_build();
void help_print_select(int n);    // -1 all
void help_print_unselect(int n);  // -1 all
void help_print_selected();
// The find history after a search of `text`.
void help_find_history_add(const std::string& text);

// What the HELP commands and the controls of the window's panel share.
// The index mode (0 all, 1 all commands, 2 functions, 3 basic commands): a
// loaded index is read again when the mode changes.
void help_index_set_mode(int mode);
// Switches the short index file; switching it on selects the mode "all".
// The index is read again.
void help_index_toggle_short();
void help_find_toggle_case();
// The Find button: the text becomes the find text, goes to the head of
// the history and is searched.
void help_find_start(const std::string& text);
// The "use filter" check box: switches the filters and rebuilds the lists.
void help_filter_toggle();

// The panel above the lists: one element list for all tabs, each tab
// showing the elements whose set bit is in its mask.
const panel_element* help_panel_elements();
int32_t help_panel_mode(int tab);

// Cells of the lists: the branch symbols carry field code 3 (reported as
// 768 by a click), the first cell of a document's lines is a marker.
inline constexpr uint32_t help_branch_field = 0x03000000;
inline constexpr uint32_t help_document_marker = 0x7E10;

// Opens the window and the manual of an index topic, or a PDF reference
// (file[,search text]): the help references of peripheral views.
void help_open_topic(const std::string& text);

}  // namespace ksx
