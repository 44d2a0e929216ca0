// The file-selection dialog of file-name arguments. A file or directory
// argument with a wildcard ('*', '?') is not executed: the screen side is
// asked for a selection dialog (screen message 22, "Browse Files"), the
// command line and the word's place in it are kept, and the command is
// abandoned quietly. When the screen side answers (item 0x620C with a file
// or folder kind), the chosen name replaces the wildcard word and the line
// runs again; an empty answer (the dialog was cancelled) forgets it.
#pragma once
#include <cstdint>
#include <string>

namespace ksx {

struct file_select_state {
    bool pending = false;
    uint8_t mode = 0;        // the dialog kind asked for
    std::string line;        // the whole line, prompt included
    int word_start = 0, word_end = 0;  // the wildcard word in `line`
    bool typed = false;      // the line was typed (else run by program)
    // A caller's callback gets the chosen name instead (win_file_dialog).
    void (*callback)(const char* name) = nullptr;
    // A script whose line asked waits for the answer: the script engine
    // takes the completed line (null: it runs by program).
    void (*script_line)(const char* line) = nullptr;
};

file_select_state& file_select();
void file_select_reset();

// Dialog modes of message 22.
enum : uint8_t {
    dialog_open = 1,
    dialog_save = 2,
    dialog_folder = 8,
    dialog_must_exist = 16,
};

// Opens the dialog for the word between the two positions of the command
// buffer (a full path with a wildcard) and abandons the command quietly.
[[noreturn]] void args_browse_file(const char* path, int word_start, int word_end, int file_kind, int flags);
[[noreturn]] void args_browse_dir(const char* path, int word_start, int word_end);
// A dialog whose chosen name goes to the callback.
void win_file_dialog(const char* title, void (*callback)(const char* name));
// 22: a file dialog (texts by position: title, path, default extension,
// pattern); the chosen name goes to the callback (empty answers are not
// passed on).
void scr_file_dialog(uint8_t mode, const std::string& title, const std::string& path, const std::string& ext,
                     const std::string& pattern, void (*callback)(const char* name));
// The screen side's answer: the chosen name, empty when cancelled.
void file_select_answer(const std::string& name);

}  // namespace ksx
