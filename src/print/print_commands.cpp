/*
 * Runs the printer commands: a handler reads its arguments, calls args_end, returns in preview,
 * and only then changes the shared print_jobs() state. printer_group_cmd runs ahead of them,
 * loading the lists and setting the OPEN and CLOSE locks before it dispatches. An export from
 * another command does not pass through the group: prt_export_for_command prepares the file output
 * and sets print_mode to 1, and prt_export_end later prints and closes the window that was built.
 */
#include "print/print_commands.h"

#include <string>

#include "cli/args.h"
#include "cli/args_words.h"
#include "cli/interp.h"
#include "core/message.h"
#include "print/print_dialog.h"
#include "print/print_jobs.h"
#include "core/services.h"
#include "screen/window.h"

namespace ksx {
namespace {

// The file names of FILE, EXPORT and OPEN, kind 7 (".lst" output).
constexpr int file_kind_print = 7;

bool executing() { return interp().execute_mode != exec_preview; }

// An optional number of a setting: left out, ',' or '/' keeps the value.
bool setting_number(const char* prompt, int& value, int low, int high) {
    const char c = skip_blanks();
    // The slash is consumed here, so the next call starts at the setting after it: "/60" keeps the
    // columns and sets 60 lines.
    if (c == '/') {
        ++interp().scan;
        skip_blanks();
        return false;
    }
    if (!args_word(prompt, 10, nullptr)) return false;
    const char* p = args_token();
    const uint64_t v = text_scan_number(&p, 10);
    if (*p) raise_syntax_error_at_element();
    // v is unsigned; read as signed, a value with the top bit set is negative and is reported as
    // too small before the unsigned test against high. The raise calls must not return, since the
    // assignment follows them.
    if (int64_t(v) < low) raise_value_too_small();
    if (v > uint64_t(high)) raise_value_too_large();
    value = int(v);
    return true;
}

std::string size_text(int columns, bool packed, int lines, bool paging) {
    return std::string("columns: ") + (packed ? "packed" : std::to_string(columns)) +
           ", lines: " + (paging ? std::to_string(lines) : "no paging");
}

void select_cmd(const cmd_call& call) {
    // The record's param is the list index: 0 for SELECT, 1 for FILETYPE, 2 for CLIPTYPE. Without
    // a name each of them opens the printer dialog.
    const int list = int(call.rec.value);
    std::string name;
    args_word_into(list == 0 ? " <printer>" : " <format>  ", name, 8, nullptr);
    if (args_end() == exec_preview) return;
    if (name.empty()) {
        prt_printer_dialog();
        return;
    }
    if (!prt_select_by_name(list, name)) raise_cmd_error("##prt_notexist");
    prt_show_selection(0);
}

void size_cmd(const cmd_call&) {
    print_jobs_state& s = print_jobs();
    // In these locals, as in the arguments, 0 stands for packed columns and for no paging, so a
    // number left out keeps those states too.
    int columns = s.packed ? 0 : s.width, lines = s.paging ? s.length : 0;
    const int c0 = columns, l0 = lines;
    const bool given_c = setting_number("<columns>", columns, 0, 250);
    // The range has to admit 0 for packed, so 1 to 9 are refused separately. A kept width is not
    // tested.
    if (given_c && columns != 0 && columns < 10) raise_value_too_small();
    setting_number(" <lines> ", lines, 0, 250);
    if (args_end() == exec_preview) return;
    msg_show_command_info(size_text(c0, c0 == 0, l0, l0 != 0).c_str());
    // Packed stores a width of 250 and no paging a length of 50, so "0,0" leaves both numbers
    // nonzero and the flags carry the choice.
    s.packed = columns == 0;
    s.width = s.packed ? 250 : columns;
    s.paging = lines != 0;
    s.length = s.paging ? lines : 50;
    msg_show_command_info(size_text(s.width, s.packed, s.length, s.paging).c_str());
}

void offset_cmd(const cmd_call&) {
    print_jobs_state& s = print_jobs();
    // Both numbers go into locals first, so an error in the second leaves the old margins
    // untouched.
    int left = s.left_margin, top = s.top_margin;
    setting_number("<columns>", left, 0, 250);
    setting_number(" <lines> ", top, 0, 250);
    if (args_end() == exec_preview) return;
    msg_show_command_info(("columns: " + std::to_string(s.left_margin) + ", lines: " + std::to_string(s.top_margin)).c_str());
    s.left_margin = left;
    s.top_margin = top;
    msg_show_command_info(("columns: " + std::to_string(left) + ", lines: " + std::to_string(top)).c_str());
}

void open_cmd(const cmd_call&) {
    std::string name;
    args_file_name(name, file_kind_print | fname_default_last | fname_save);
    if (args_end() == exec_preview) return;
    prt_open_file(name);
    prt_show_selection(0);
}

void close_cmd(const cmd_call&) {
    if (args_end() == exec_preview) return;
    prt_close_output();
    prt_show_selection(0);
}

void file_cmd(const cmd_call& call) {
    std::string name;
    args_file_name(name, file_kind_print | fname_default_last | fname_save);
    if (args_end() == exec_preview) return;
    print_jobs_state& s = print_jobs();
    prt_close_output();
    s.file_name = name;
    s.destination = dest_file;
    // EXPORT (param 1) switches to the fourth file type if the list has one, and otherwise leaves
    // the type alone. FILE selects the current type again.
    if (call.rec.value == 1) {
        const auto& l = s.lists[list_files];
        if (l.size() > 3) prt_select_entry(list_files, l[3]);
    } else {
        prt_select_entry(list_files, s.selected[list_files]);
    }
    prt_show_selection(0);
}

void clipboard_cmd(const cmd_call&) {
    if (args_end() == exec_preview) return;
    prt_close_output();
    print_jobs().destination = dest_clipboard;
    prt_select_entry(list_clipboard, print_jobs().selected[list_clipboard]);
    prt_show_selection(0);
}

void hardcopy_cmd(const cmd_call&) {
    if (args_end() == exec_preview) return;
    prt_hardcopy();
}

void printer_group_cmd(const cmd_call& call) {
    // The lists are loaded before the dispatch because the handlers select from them. The locks
    // are set afresh on each pass, in preview too: OPEN is locked while the destination is an open
    // file, CLOSE otherwise.
    if (executing()) prt_load_lists();
    const bool open = print_jobs().destination == dest_open_file;
    cmd_table_set_locked(print_command_table, "OPEN", open ? 1 : 0);
    cmd_table_set_locked(print_command_table, "CLOSE", open ? 0 : 1);
    cmd_record_dispatch(call.rec.table());
}

}  // namespace

int prt_export_for_command() {
    std::string name;
    args_file_name(name, file_kind_print | fname_default_last | fname_save);
    if (!executing()) return export_preview;
    prt_load_lists();
    print_jobs_state& s = print_jobs();
    prt_close_output();
    s.file_name = name;
    s.destination = dest_file;
    const auto& l = s.lists[list_files];
    if (l.size() > 3) prt_select_entry(list_files, l[3]);
    // When the dialog takes over, print_mode is not set, though the file name and destination have
    // already changed.
    if (prt_dialog_before_command()) return export_dialog;
    windows().print_mode = 1;
    return export_started;
}

void prt_export_end(bool completed) {
    window_state& ws = windows();
    const bool built = ws.print_mode == 2;
    // Cleared on every path, so a failed command cannot leave the mode on for a later window. Past
    // the next test, the window is closed whether or not it was printed; a window of another kind
    // stays open.
    ws.print_mode = 0;
    window_record* w = ws.current;
    if (!built || !w || w->print_kind != print_kind_print) return;
    if (completed) {
        ws.current = w;
        prt_window_all();
    }
    win_close(w);
}

// The params are read by the handlers: a list index for select_cmd, FILE or EXPORT for file_cmd.
// The printer dialog builds PRT commands as text, so a name changed here must be changed there as
// well.
constexpr command_record print_command_table[] = {
    cmd_header(),
    cmd_command({"", "SELECT"}, select_cmd, ":prt.").param(0),
    cmd_command("SIZE", size_cmd, ":prt.size"),
    cmd_command("OFFSET", offset_cmd, ":prt.offset"),
    cmd_command({"FT", "FILETYPE"}, select_cmd, ":prt.filetype").param(1),
    cmd_command("OPEN", open_cmd, ":prt.open"),
    cmd_command("CLOSE", close_cmd, ":prt.close"),
    cmd_command("FILE", file_cmd, ":prt.file").param(0),
    cmd_command("EXPORT", file_cmd, ":prt.export").param(1),
    cmd_command({"CT", "CLIPTYPE"}, select_cmd, ":prt.cliptype").param(2),
    cmd_command({"CB", "CLIPBOARD"}, clipboard_cmd, ":prt.clipboard"),
    cmd_command({"HC", "HARDCOPY"}, hardcopy_cmd, ":prt.hardcopy"),
    cmd_end(),
};

constexpr command_record print_os_commands[] = {
    cmd_group({"PRT", "PRINTER"}, print_command_table, ":prt").calls(printer_group_cmd),
    cmd_end(),
};

}  // namespace ksx
