// The text editor: edit buffers and the EDIT group (OPEN, CLOSE, QUIT,
// SAVE, LOAD, List), PEDIT for scripts, and the editor windows.
//
// A buffer holds the text of one file (lines ended by LF) or of a memory
// text whose name begins with "(". The editing itself happens in the screen
// side's edit control of an editor window: the core sends the buffer's
// text there (message 40) and takes it back (message 40 kind 16, answered
// by events 0x620D) before it saves, closes or compiles, and at QUIT. A
// file changed on disk since it was loaded (time stamp or size) is not
// used before the user has answered the question "inconsistency file";
// an edited buffer is not lost at QUIT or "Quit+Close" before the user has
// answered "editing file".
#pragma once
#include <cstdint>
#include <string>

#include "core/command_table.h"
#include "hostcmd/prog_loader.h"

namespace ksx {

struct window_record;

constexpr int edit_buffer_count = 32;

// State bits of a buffer.
enum : uint32_t {
    edit_loaded = 0x5,    // set at loading
    edit_edited = 0x2,    // the text differs from the file
    edit_declined = 0x8,  // the user declined saving it at QUIT
    edit_draft = 0x10,    // a compiling language's text changed since its last good compile
};

// Save modes (shown in the list window; no save is triggered by them).
enum : int { edit_no_save = 0, edit_ask = 1, edit_auto_save = 2 };

struct edit_buffer {
    std::string name;          // full path; "(..." a memory text; empty: free
    int serial = 0;            // creation count; -1 while loading
    uint32_t flags = 0;        // edit_* bits
    uint64_t stamp = 0;        // the file's time stamp when read or written (0: no file)
    uint64_t disk_size = 0;    // and its size
    int windows = 0;           // editor windows open on it
    int save_mode = edit_ask;
    window_record* owner = nullptr;  // the window whose control holds the newest text
    int generation = 1;        // advanced at every change and reload
    bool readonly = false;
    std::string text;
};

struct edit_state {
    edit_buffer buffers[edit_buffer_count];
    int serials = 0;
    // The text coming back from an edit control (0x620D).
    window_record* receiving = nullptr;
    std::string received;
    bool received_done = false;
    bool received_unchanged = false;
    // The question that is open: its kind, the file and what follows it.
    int question = 0;
    std::string question_file;
    window_record* question_window = nullptr;
    int question_quit_code = 0;
    // The help topic of the construct at an editor's caret, as its
    // language's guidance last found it (the help key's topic).
    std::string guide_topic;
};
edit_state& edit();
void edit_reset();

// The EDIT group and PEDIT for the OS device's tables.
extern const command_record edit_os_commands[];

// The common handler of EDIT, PEDIT and the PROGRAM commands of the
// definition languages: reads [file] [line] [options] and opens an editor.
// The windows keep `ep`: it has static storage.
void edit_open_window(const editor_params& ep);

// The buffer of a file (created and loaded when none holds it); "#edit_nmf"
// when all are in use. Returns its index.
int edit_find_buffer(const std::string& name, const editor_params& ep, int save_mode);
void edit_buffer_clear(int buffer);
void edit_buffer_append_line(int buffer, const std::string& line);
void edit_buffer_set_text(int buffer, const std::string& text);
// The current text of the editor window `w` (taken back from its control),
// with its buffer's name; false when the window is no editor or its file
// changed on disk (the question is asked).
bool edit_buffer_text(window_record* w, std::string& text, std::string& name);
// The text of the first buffer shown in an editor window of the language
// `ep` (taken back from its control), with its name; false when none is
// open or its file changed on disk. A PROGRAM-style command's source.
bool edit_language_text(const editor_params& ep, std::string& text, std::string& name);
// Compiles the text of an editor window of a compiling language: the
// caret goes to the error's line and column, else "compiled
// successfully." or "compiled with warnings." and the draft state ends.
// True when it compiled.
bool edit_compile_window(window_record* w);
// Before QUIT (code 0) or ABORT (-1): asks about every edited buffer; the
// command is aborted while a question is open.
void edit_check_quit(int code);

// Codes of an editor window's line report (0x6211).
enum : int {
    editor_line_caret = 0x8000,    // the caret moved or the text changed
    editor_line_return = 0x8001,   // Return on the line
    editor_line_softkey = 0x8100,  // + n: softkey n of the window's softkey line
};

// Services of the screen side: a piece of an editor's text (0x620D) and
// a line report (0x6211) of an editor window: the caret's column (from 0),
// the code and the caret's line (from 1; 0 when the report has none). A
// softkey runs the softkey of a compiling language's editor.
void edit_take_piece(const uint16_t* payload, int words);
void edit_line_report(window_record* w, const std::string& text, int column, int code, uint32_t line);

// The editor windows' buttons by position.
enum : int {
    edit_button_save,
    edit_button_save_as,
    edit_button_save_close,
    edit_button_quit_close,
    edit_button_save_do,  // scripts
    edit_button_do,
    edit_button_debug,
    edit_button_save_compile,  // compiling languages
    edit_button_compile,
    edit_button_compile_show,  // a language with its own Comp+Show
    edit_button_save_test,     // a language with a test of its program
    edit_button_test,
};

}  // namespace ksx
