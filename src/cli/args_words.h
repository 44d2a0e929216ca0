// The argument scanner's word readers: plain, quoted and back-quoted words,
// and file and directory names resolved to full paths. Every reader pushes
// an argument element on the parse stack (a header "[ok]" and an argument
// prompt such as " <file>  "), so that the command line offers the prompt
// as a softkey and completion knows what the cursor stands on, and notes
// which of the two records matched: the prompt when a word was read, the
// header when the argument was left out.
//
// Word readers fill the shared token buffer (the interpreter's keyword
// buffer); callers copy what they keep.
//
// Quoted words: double quotes group blanks and are dropped; inside quotes a
// doubled quote stands for one quote character, so that any name can be
// written as one word (the command line writes dropped file names so).
#pragma once
#include <cstdint>
#include <string>

#include "core/command_table.h"

namespace ksx {

struct parse_element;

// A default buffer of an argument prompt: the text typed for it last, which
// the prompt offers again. The prompt record's buffer word points at `text`.
constexpr int arg_buffer_size = 512;
struct arg_buffer {
    char text[arg_buffer_size] = {};
};

// Completion of the word at the cursor (the text from the element's start
// to the cursor): the callback adds its choices (core/completion).
using completion_fn = void (*)(const parse_element* element, const char* word);

// Flags of the word readers.
enum : int {
    arg_required = 0x8000,   // only the prompt is pushed ("[ok]" not offered)
    arg_length_mask = 0x7FFF,
};

// The generic argument element of a prompt: {header, prompt record, end},
// one per prompt, default buffer and callback (so that elements already on
// the stack keep their prompt).
// `history` selects the argument history (1-3) the prompt feeds and
// offers; 0 none.
const command_record* arg_element(const char* prompt, arg_buffer* default_buffer, completion_fn callback = nullptr,
                                  int file_kind = -1, int history = 0);
// File and directory names feed no argument history (the histories hold
// expressions, addresses and ranges); the recent-files list keeps them.
constexpr int arg_history_files = 0;
// The element's completion callback and file kind (-1 none); null and -1
// for tables that are not argument elements.
completion_fn arg_element_completion(const command_record* table);
int arg_element_file_kind(const command_record* table);
// A typed line ran: the text of an argument prompt becomes its default.
void arg_prompt_note_text(const command_record* prompt, const char* text);

// The shared token buffer that word readers fill.
const char* args_token();

// --- words ----------------------------------------------------------------
// A blank-delimited word of at most (flags & 0x7FFF) characters (255 at
// most) into the token buffer. Unless flags has 0x8000, a ',' means the
// argument is left out (it is consumed with the blanks behind it). Returns
// the word's first character, 0 when empty.
char args_word(const char* prompt, int flags, arg_buffer* default_buffer);
char args_word_into(const char* prompt, std::string& dest, int flags, arg_buffer* default_buffer);
// The same with double quotes (prompt null: nothing is pushed).
char args_quoted_word(const char* prompt, int flags, arg_buffer* default_buffer);
char args_quoted_word_cb(const char* prompt, int flags, arg_buffer* default_buffer, completion_fn callback);
// The same with '`' as the grouping character.
char args_backquoted_word(const char* prompt, int flags, arg_buffer* default_buffer, completion_fn callback);
// A blank-delimited word of at most n characters, upper-cased, into the
// token buffer (nothing pushed).
char args_word_upper(int n);
// Pushes the generic element without scanning (for handlers that read the
// rest of the line themselves).
void args_push_prompt(const char* prompt, arg_buffer* default_buffer);

// --- file kinds -------------------------------------------------------------
constexpr int file_kind_count = 24;
// The kind's default extension (".cmm"), "" for none; "" for kinds outside
// the table.
const char* file_kind_extension(int kind);
// Sets the kind's extension (SETUP.EXTension); args_words_reset restores
// the defaults.
void file_kind_set_extension(int kind, const char* ext);
// Copies the kind's extension into buffer (at least 10 bytes); returns 0.
int file_kind_default_extension(char* buffer, int kind);
// The last name used per kind, and the one shared by all kinds.
arg_buffer& file_kind_last_name(int kind);
arg_buffer& file_last_name_shared();

// Flags of args_file_name: the file kind in the low byte, and the mode.
enum : int {
    // The kinds the commands name.
    file_kind_none = 0,        // no default extension
    file_kind_plain = 1,       // no default extension: files a script reads and writes
    file_kind_log = 2,         // ".log": LOG, HISTORY
    file_kind_screen_log = 3,  // ".log": SCREENLOG
    file_kind_script = 4,      // ".cmm"
    file_kind_script_later = 5,  // ".cmm": a script named now and run later (QUITDO, RESTARTDO)
    file_kind_trace = 6,       // ".ad": trace recordings
    file_kind_menu = 19,       // ".men"
    file_kind_config = 21,     // ".ksx"
    fname_kind_mask = 0xFF,
    fname_required = 0x000,
    fname_default_ksx = 0x100,
    fname_optional = 0x200,
    fname_default_last = 0x300,
    fname_mode_mask = 0x300,
    fname_save = 0x800,        // the selection dialog saves
    fname_must_exist = 0x1000,
};

// A file-name argument resolved to a full path in dest (with the kind's
// default extension when it has none). Returns 1, or 0 for an optional name
// left out (dest empty). A name with '*' or '?' opens the file-selection
// dialog when executing: the command is abandoned and runs again with the
// chosen name (core/file_select).
int args_file_name(std::string& dest, int flags);
// A directory argument resolved against `base` (the words "+", "++", "-"
// and "--" stand as they are). Returns 1, or 0 when left out.
int args_dir_name(std::string& dest, const std::string& base);
int args_dir_name_current(std::string& dest);

// Completion callbacks of file and directory elements.
void file_name_complete(const parse_element* element, const char* word);
void dir_name_complete(const parse_element* element, const char* word);

// Lists a directory (pattern: a path whose last component may hold '*' and
// '?'), sorted with directories first, then by name; calls back with each
// entry's name and whether it is a directory. Returns the number of
// entries, -1 when the directory cannot be read.
int dir_list_sorted(const char* pattern, void (*callback)(const char* name, bool is_dir, void* context),
                    void* context);

// The state of the word readers (tests).
void args_words_reset();

}  // namespace ksx
