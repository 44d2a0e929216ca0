/*
 * Runs host command lines through the host-services driver and delivers their output to the
 * console, to message area 0, to a window or nowhere. The command handlers take the rest of the
 * typed line and pass it to host_run_command_line, which records the exit code and hands hidden
 * output to a sink piece by piece. The window variant collects the output in a temporary file and
 * shows it with the file view callbacks, which keep the file position and the line number of the
 * first visible line in step.
 */
#include "hostcmd/host_programs.h"

#include <algorithm>
#include <cstring>

#include "base/bytes.h"
#include "cli/args.h"
#include "cli/args_words.h"
#include "cli/interp.h"
#include "core/driver.h"
#include "core/message.h"
#include "core/timing.h"
#include "files/file_layer.h"
#include "files/host_files.h"
#include "screen/win_output.h"
#include "screen/window.h"
#include "screen/area.h"
#include "screen/screen_update.h"
#include "script/script_commands.h"

namespace ksx {
namespace {

host_programs_state g_host_programs;

enum : uint32_t { os_window = 0, os_hidden = 1, os_area = 2 };

constexpr command_record cmdline_prompt[] = {cmd_prompt("<cmdline>", ":os"), cmd_end()};

// The text of a host command line: the rest of the line, whole.
std::string read_command_line() {
    std::string line = script_arg_rest_of_line(cmdline_prompt);
    // A preview yields an empty string, which looks the same as an empty command line, so the
    // handlers test execute_mode themselves before running anything.
    if (args_end() == exec_preview) return std::string();
    return line;
}

// OS.Area: the output split at line ends into message area 0; a line cut
// by the end of a piece is joined with the next piece.
struct area_lines {
    std::string pending;
    // Carriage returns are dropped wherever they stand. For example the piece "ab\r\ncd" prints
    // "ab" and keeps "cd"; a next piece "e\n" then prints "cde".
    void put(const char* data, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            if (data[i] == '\n') {
                flush();
                continue;
            }
            if (data[i] != '\r') pending += data[i];
        }
    }
    void flush() {
        area_print(0, pending.c_str());
        pending.clear();
    }
};

void to_area(const char* data, size_t n, void* context) { static_cast<area_lines*>(context)->put(data, n); }

// OS.Window: the output into a temporary file.
struct file_sink {
    // The failure flag is sticky: after one short write the later pieces are ignored, while the
    // caller goes on fetching them, and the error is reported once after the run.
    file_handle* h = file_none;
    bool failed = false;
};
void to_file(const char* data, size_t n, void* context) {
    auto* f = static_cast<file_sink*>(context);
    if (!f->failed && file_write(f->h, data, n) != int(n)) f->failed = true;
}

// --- the file view window ------------------------------------------------------------

struct file_view {
    file_handle* h = file_none;
    uint64_t first_line = 0;  // file position of the first line shown
    int64_t line = 0;         // lines scrolled
};

// The window's private area holds only a pointer to the view. It is null once the view has been
// closed, so callers test the result.
file_view* file_view_of(window_record* w) { return w ? *static_cast<file_view**>(w->priv) : nullptr; }

int file_view_window_draw(window_record* w) {
    file_view* v = file_view_of(w);
    if (!v || v->h == file_none) return 0;
    return file_view_draw(w, v->h, v->first_line, v->line, 0x7FFFFFFF);
}

int file_view_window_scroll(window_record* w) {
    file_view* v = file_view_of(w);
    if (!v || v->h == file_none) return 1;
    return file_view_scroll(w, v->h, v->first_line, v->line);
}

// The window owns the view and its file handle; both are released here, and the slot is cleared so
// that a later callback finds no view.
void file_view_window_close(window_record* w) {
    file_view* v = file_view_of(w);
    if (!v) return;
    if (v->h != file_none) file_close(v->h);
    delete v;
    *static_cast<file_view**>(w->priv) = nullptr;
}

void console_cmd(const cmd_call&) {
    const std::string line = read_command_line();
    if (interp().execute_mode == exec_preview) return;
    host_run_command_line(line, host_run_console);
    // What the screen side showed may be gone: everything is sent again.
    screen_reset_sent_state();
}

void hidden_cmd(const cmd_call& call) {
    const std::string line = read_command_line();
    if (interp().execute_mode == exec_preview) return;
    switch (call.rec.value) {
        case os_hidden: host_run_command_line(line, host_run_hidden); return;
        case os_area: {
            area_lines lines;
            host_run_command_line(line, host_run_hidden, to_area, &lines);
            // Output that ends without a line end leaves a last partial line. The test avoids an
            // extra blank line when the output did end with one.
            if (!lines.pending.empty()) lines.flush();
            return;
        }
        // os_window lands here. The file is opened for reading as well as writing because the same
        // handle later serves the drawing.
        default: {
            file_sink out;
            out.h = file_open_temp(nullptr, FILE_TEXT | FILE_READ | FILE_WRITE | FILE_CREATE | FILE_TRUNCATE |
                                                FILE_EXCL | FILE_ABORT_MASK);
            if (out.h == file_none) raise_abort();
            host_run_command_line(line, host_run_hidden, to_file, &out);
            if (out.failed) {
                file_close(out.h);
                file_error_report(FILE_ABORT_MASK, "");
            }
            window_record* w = win_open(wo_store_variant | wo_text8, 0, 0, 0, 0, sizeof(file_view*));
            // Until the view is stored in the window nothing else owns the handle, so it has to be
            // closed here.
            if (!w) {
                file_close(out.h);
                return;
            }
            *static_cast<file_view**>(w->priv) = new file_view{out.h, 0, 0};
            w->on_draw = file_view_window_draw;
            w->on_scroll = file_view_window_scroll;
            w->on_close = file_view_window_close;
            file_view_window_draw(w);
            win_output_done();
            return;
        }
    }
}

}  // namespace

// The param of each record arrives in hidden_cmd as call.rec.value and selects where the output
// goes.
constexpr command_record os_program_table[] = {
    cmd_header(),
    cmd_command({"SCREEN"}, console_cmd, ":os").label(" screen  "),
    cmd_command({"W", "WINDOW"}, hidden_cmd, ":os.window").param(os_window),
    cmd_command({"H", "HIDDEN"}, hidden_cmd, ":os.hidden").param(os_hidden),
    cmd_command({"A", "AREA"}, hidden_cmd, ":os.area").param(os_area),
    cmd_end(),
};

host_programs_state& host_programs() { return g_host_programs; }
void host_programs_reset() { g_host_programs = host_programs_state{}; }

void os_group_cmd(const cmd_call& call) {
    // OS alone before its command line runs it on the console.
    if (call.interp.token != tok_group) {
        console_cmd(call);
        return;
    }
    parse_push(call.rec.table());
    cmd_dispatch_keyword_in(call.rec.table());
}

// Each draw seeks to first_line again, so it does not depend on where the last read left the file.
// first_line must be the byte position of the line that view.scroll_line counts, or text and row
// numbers drift apart.
int file_view_draw(window_record* w, file_handle* h, uint64_t first_line, int64_t, int max) {
    const int end = file_line_end_char(h);
    const host_file_conventions& conv = file_conventions();
    const int tab = windows().tab_size > 0 ? windows().tab_size : 8;
    win_select_region(region_scroll_all);
    out_attribute(0);
    file_seek64(h, first_line);
    const int top = w->view.scroll_line;
    const int rows = w->buf_height - w->fixed_lines;
    // Starting from the known width means that content_width never shrinks when shorter lines are
    // drawn.
    int row = 0, column = 0, widest = w->content_width;
    int taken = 0;
    out_position(0, top);
    int c = 0;
    while (row < rows && taken < max && (c = file_get_char(h)) >= 0) {
        ++taken;
        if (c == end) {
            win_clear_to_eol(' ');
            widest = std::max(widest, column);
            ++row;
            column = 0;
            out_position(0, top + row);
            continue;
        }
        if (c < 32) {
            // The end character was handled above, so of a two-character line end only the other
            // one is skipped here. It takes no column.
            if (conv.line_end_len == 2 && (c == uint8_t(conv.line_end[0]) || c == uint8_t(conv.line_end[1]))) continue;
            if (c == '\t') {
                // The next multiple of the tab size after the column: with size 8, column 10 goes
                // to 16 (6 blanks), and column 8 also goes to 16.
                const int to = (column / tab + 1) * tab;
                win_fill_chars(' ', to - column);
                column = to;
                continue;
            }
        }
        out_char(uint8_t(c));
        ++column;
    }
    if (row < rows) {
        win_clear_to_eol(' ');
        widest = std::max(widest, column);
    }
    // When reading stopped early, the current row is already cleared, so clearing starts one
    // below: stopping in row 3 of 10 clears from row 4. A full window gives top + rows.
    out_position(0, top + std::min(rows, row + 1));
    win_clear_to_region_bottom();
    w->content_width = std::max(widest, 1);
    // The lines known: those scrolled past and those shown.
    w->content_height = std::max<int>(w->content_height, top + row + (row < rows ? 1 : 0));
    return row < rows ? 1 : 2;
}

// Pending scroll amounts are zeroed as they are taken, even if no line can be moved, so they are
// not applied twice.
int file_view_scroll(window_record* w, file_handle* h, uint64_t& first_line, int64_t& line) {
    w->view.scroll_col = std::max(0, w->view.scroll_col + w->scroll_dx);
    w->scroll_dx = 0;
    const int32_t dy = w->scroll_dy;
    w->scroll_dy = 0;
    if (dy == 0) return 1;
    file_seek64(h, first_line);
    int64_t moved = 0;
    const int64_t at = file_skip_lines(h, dy, &moved);
    if (at < 0 || moved == 0) return 1;
    first_line = uint64_t(at);
    // moved counts lines without a sign and can be less than asked for near either end of the
    // file. Adding it rather than dy keeps line matched to first_line.
    line += dy > 0 ? moved : -moved;
    w->view.scroll_line = int32_t(line);
    return 2;
}

bool host_run_command_line(const std::string& line, int mode, void (*sink)(const char*, size_t, void*),
                           void* context) {
    // With SETUP.HOLDDIR the directory the system had before the program
    // is the host's again after it (a program that removed and made it
    // anew leaves the host in a directory that is gone).
    const std::string held = file_conventions().current_dir;
    // The request is the mode byte, the text and a closing NUL, so "ls" makes 4 bytes.
    std::string request;
    request += char(mode);
    request += line;
    request += '\0';
    const uint16_t n = driver_call(drv_host, host_op_run, request.data(), request.size());
    const uint8_t* reply = driver_reply_area() + 2;
    // A reply that is too short counts as not interrupted and sets the exit code to -1. Both
    // values are taken before the loop below makes further driver calls.
    const bool complete = n >= host_run_reply_size;
    const bool interrupted = complete && reply[host_run_interrupted] != 0;
    g_host_programs.last_exit_code = complete ? int32_t(get_u32le(reply + host_run_exit_code)) : -1;
    if (mode == host_run_hidden) {
        // The output piece by piece.
        const uint8_t more = host_run_next_piece;
        // Each reply holds a tag byte and then the data, so a length of 1 or less, or another tag,
        // ends the output. The pieces are fetched even without a sink, which is how hidden output
        // is discarded.
        for (;;) {
            const uint16_t got = driver_call(drv_host, host_op_run, &more, 1);
            if (got <= 1) break;
            const uint8_t* piece = driver_reply_area() + 2;
            if (piece[0] != host_run_piece) break;
            if (sink) sink(reinterpret_cast<const char*>(piece + 1), size_t(got - 1), context);
        }
    }
    // The directory is changed back before the current one is read again, so that the file layer's
    // record matches the final state.
    if (g_host_programs.hold_dir) dir_change(held.c_str(), 0);
    // The host's current directory is the system's again.
    file_read_current_dir();
    if (interrupted) print_interrupted();
    return !interrupted;
}

}  // namespace ksx
