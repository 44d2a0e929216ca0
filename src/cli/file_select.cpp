/*
 * Turns a file argument that needs choosing into a dialog request to the screen side, and turns
 * the answer back into a running command or a callback. One shared state holds the open question,
 * so a new request overwrites the one before it. The argument functions store the line and the
 * word's place, send the request and unwind the command; the two callback functions return
 * normally. The answer function later uses that state once and picks the route by which the
 * completed line runs.
 */
#include "cli/file_select.h"

#include "cli/args.h"
#include "cli/args_words.h"
#include "cli/command_line.h"
#include "files/host_files.h"
#include "cli/interp.h"
#include "screen/screen_update.h"
#include "proto/screen_proto.h"

namespace ksx {
namespace {

file_select_state g_file_select;

[[noreturn]] void ask(uint8_t mode, const char* path, const char* ext, const std::string& pattern, int word_start,
                      int word_end) {
    interp_state& s = interp();
    // A new question: only the script's taker of answers stays.
    const auto script_line = g_file_select.script_line;
    // Clears a callback left from an earlier dialog, which would otherwise take the answer in
    // place of the command line.
    g_file_select = file_select_state{};
    g_file_select.script_line = script_line;
    g_file_select.pending = true;
    g_file_select.mode = mode;
    // The text must be copied before the raise: unwinding a nested line puts the outer line's text
    // back into the buffer.
    g_file_select.line = s.buffer;
    g_file_select.word_start = word_start;
    g_file_select.word_end = word_end;
    g_file_select.typed = s.by_program == run_typed;
    proto::msg_dialog_request m;
    m.mode = mode;
    m.texts[0] = "Browse Files";
    m.texts[1] = path;
    m.texts[2] = ext;
    m.texts[3] = pattern;
    scr_send_dialog_request(m);
    // The command is abandoned without a message; it runs again with the
    // chosen name.
    raise_quiet();
}

}  // namespace

file_select_state& file_select() { return g_file_select; }
void file_select_reset() { g_file_select = file_select_state{}; }

void args_browse_file(const char* path, int word_start, int word_end, int file_kind, int flags) {
    std::string dir, pattern;
    file_path_split(path, &dir, &pattern);
    const char* ext = file_kind_extension(file_kind);
    if (pattern.empty()) pattern = std::string("*") + ext;
    // The save flag picks the base mode and must-exist is added as a bit, so opening an existing
    // file gives 1 | 16 = 17.
    uint8_t mode = (flags & fname_save) ? dialog_save : dialog_open;
    if (flags & fname_must_exist) mode |= dialog_must_exist;
    ask(mode, path, ext, pattern, word_start, word_end);
}

void args_browse_dir(const char* path, int word_start, int word_end) {
    std::string dir, pattern;
    file_path_split(path, &dir, &pattern);
    ask(dialog_folder, path, "", pattern, word_start, word_end);
}

void win_file_dialog(const char* title, void (*callback)(const char* name)) {
    g_file_select.pending = true;
    g_file_select.mode = dialog_open;
    g_file_select.callback = callback;
    g_file_select.line.clear();
    proto::msg_dialog_request m;
    m.mode = dialog_open;
    m.texts[0] = title ? title : "";
    scr_send_dialog_request(m);
}

void scr_file_dialog(uint8_t mode, const std::string& title, const std::string& path, const std::string& ext,
                     const std::string& pattern, void (*callback)(const char* name)) {
    g_file_select.pending = true;
    g_file_select.mode = mode;
    g_file_select.callback = callback;
    g_file_select.line.clear();
    proto::msg_dialog_request m;
    m.mode = mode;
    m.texts[0] = title;
    m.texts[1] = path;
    m.texts[2] = ext;
    m.texts[3] = pattern;
    scr_send_dialog_request(m);
}

void file_select_answer(const std::string& name) {
    if (!g_file_select.pending) return;
    g_file_select.pending = false;
    void (*cb)(const char*) = g_file_select.callback;
    // Cleared before the call, so a callback that opens another dialog keeps the one it registers.
    g_file_select.callback = nullptr;
    if (name.empty()) return;
    if (cb) {
        cb(name.c_str());
        return;
    }
    const std::string& l = g_file_select.line;
    if (g_file_select.word_start < 0 || g_file_select.word_end < g_file_select.word_start || size_t(g_file_select.word_end) > l.size()) return;
    // The end position is exclusive: with "B::LOAD *.x", start 8 and end 11, characters 8 to 10
    // are replaced. The result is a separate string because running it may ask again and overwrite
    // the stored line.
    const std::string line =
        l.substr(0, size_t(g_file_select.word_start)) + text_quote_word(name) + l.substr(size_t(g_file_select.word_end));
    if (g_file_select.typed) {
        // As typed: the line goes to the HISTORY and runs.
        cmd_execute_recalled(line.c_str());
    } else if (g_file_select.script_line) {
        g_file_select.script_line(line.c_str());
    } else {
        cmd_execute(line.c_str());
    }
}

}  // namespace ksx
