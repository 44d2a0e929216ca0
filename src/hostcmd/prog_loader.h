// The loader of definition programs: the PROGRAM-style commands of the
// definition languages (menus, dialogs, trigger and pattern programs) find
// the program's text (a named file, the language's default file in the
// system directory, the "(" block behind the running script line, or a
// text a source function supplies such as an edit buffer) and run the
// language's compiler over it under the interpreter's rules, so that the
// compiler reads its lines with the argument scanner (prog_scan_line) and
// raises errors by message key.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace ksx {

struct window_record;

// What a definition language tells the loader and the editor.
struct editor_params {
    const char* kind_name = "TEXT";  // "VESK" for scripts
    // Low byte: the file kind of the name argument (cli/args_words.h);
    // editor_search_path: the file is looked for on the search path.
    uint32_t file_kind = 0;
    void (*compile)(const char* name) = nullptr;
    const char* help = nullptr;
    // The window set-up of a compiling language: it may give the editor a
    // panel above the text (the window's panel list, mode and header
    // height).
    void (*setup)(window_record* w) = nullptr;
    // Syntax guidance of a language: the softkey labels of what may be
    // typed at the end of the text (the program up to the caret).
    void (*guide)(const std::string& text, std::vector<std::string>& labels) = nullptr;
    // The file the editor opens when no name is given (looked up as the
    // system's own files are); null: a name is required.
    const char* default_file = nullptr;
    // The language's own softkey line, labels of the editor's buttons in
    // order, ended by null; null gives a compiling language "Compile" and
    // "Save+Comp".
    const char* const* softkeys = nullptr;
    // The "Comp+Show" softkey: the editor's text compiled and, when it
    // compiled, the program shown.
    void (*compile_show)(window_record* w) = nullptr;
    // The "Test" and "Save+Test" softkeys: after the editor's text
    // compiled, the compiled program is tried (the pattern generator's INIT
    // and ARM).
    void (*test)(window_record* w) = nullptr;
    // Return on a line: the line checked alone (nothing compiled); a fault
    // shows as the line's command error.
    void (*check_line)(const std::string& line) = nullptr;
    // The guidance's group entries: the entries of the table that the
    // guidance softkey `index` opens for the text (none: a plain entry).
    void (*guide_group)(const std::string& text, size_t index, std::vector<std::string>& entries) = nullptr;
    // The help topic of the construct at the caret that the last guidance
    // found (empty or null: the editor's own topic); the help key opens it.
    const char* (*guide_help)() = nullptr;
};
constexpr uint32_t editor_search_path = 0x400;

// The compiler: called with the source's name (empty for a block or a
// supplied text); it reads prog_source_text().
using prog_compile_fn = void (*)(const char* name);
// Supplies the text instead of a file (an open edit buffer); false when it
// has none.
using prog_source_fn = bool (*)(std::string& text);
// Reads the command's options behind the file name.
using prog_option_fn = void (*)();

// Bits and kinds of prog_compile_source's `kind`.
enum : int {
    prog_kind_default_file = 0,    // an omitted name reads the default file
    prog_no_file_argument = 0x02,  // no file-name argument is read
    prog_kind_no_default_a = 1,    // kinds 1 and 6: an omitted name does nothing
    prog_kind_no_default_b = 6,
    prog_kind_quiet_missing = 3,   // a file that does not open returns -1 quietly
};

// Results.
enum : int {
    prog_nothing = 0,
    prog_from_file = 1,
    prog_from_default = 2,
    prog_from_block = 3,  // a "(" block or a source function
    prog_compile_error = 4,
    prog_not_opened = -1,
};

// Where the last compile stopped: the line (from 1) and column (from 1) of
// its error, 0 when it had none or did not say; whether it warned.
struct prog_compile_outcome {
    int error_line = 0;
    int error_column = 0;
    bool warnings = false;
};
struct prog_loader_state {
    // The program text the compiler reads: lines ended by line feeds.
    std::string text;
    std::string name;
    // What the guarded call of a compile or of prog_run_guarded runs (the
    // call passes no context of its own).
    prog_compile_fn compile = nullptr;
    void (*guarded)() = nullptr;
    // The line the compiler reads now (from 1; 0: not told).
    int line = 0;
    bool scanned = false;  // the line was put into the interpreter's buffer
    bool warnings = false;
    // What the last compile left (kept across the loader's restore).
    prog_compile_outcome outcome;
};
prog_loader_state& prog_loader();
void prog_loader_reset();

int prog_compile_source(int kind, const char* default_file, const editor_params& ep, prog_compile_fn compile,
                        prog_source_fn source, int block_use, prog_option_fn options);
int prog_compile(int kind, const char* default_file, const editor_params& ep, prog_compile_fn compile,
                 prog_source_fn source, int block_use);
// Runs fn on the main parse stack with the command-error flag cleared,
// the command line completed before and after; returns the error flag.
int prog_run_guarded(void (*fn)());

// Compiles a text that is already at hand (an editor's text): no
// arguments are read. 3, or 4 when the compiler reported an error.
int prog_compile_text(prog_compile_fn compile, const std::string& text, const std::string& name);

const prog_compile_outcome& prog_last_compile();

// The program text of the running compile.
const std::string& prog_source_text();
// Puts one line of the program into the interpreter's buffer, the scan at
// its start, so that the compiler reads it with the argument scanner; its
// number (from 1) places an error the compiler raises on it.
void prog_scan_line(const std::string& line, int number = 0);
// For compilers that read their text themselves: the line of the error
// they are about to raise, and a warning shown.
void prog_note_line(int number);
void prog_note_warning();
// The text of a file's bytes as the loader keeps it: a CR before a line
// feed dropped, a NUL that ends a line a line feed, a line feed at the end.
std::string prog_text_of(const std::string& bytes);

}  // namespace ksx
