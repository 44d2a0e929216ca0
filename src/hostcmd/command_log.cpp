/*
 * Copies finished command lines into a text file and into a list that a window shows, with one
 * state record shared by the handlers and the view. A line enters through log_write_line, which
 * drops it or hands it to put_line; that keeps a copy, then writes and flushes the file. The
 * change counter links this path to the window: log_prepare compares it with the count of the last
 * draw and requests a redraw, and log_draw reads the kept lines. The LOG handlers parse their
 * arguments first and act only outside preview.
 */
#include "hostcmd/command_log.h"

#include <string>

#include "cli/args.h"
#include "cli/args_words.h"
#include "cli/interp.h"
#include "core/message.h"
#include "files/file_layer.h"
#include "hostcmd/file_writers.h"
#include "screen/win_output.h"
#include "screen/window.h"

namespace ksx {
namespace {

command_log_state g_command_log;

constexpr int depth_shown_max = 10;

void type_cmd(const cmd_call&);
void open_cmd(const cmd_call&);
void close_cmd(const cmd_call&);
void on_cmd(const cmd_call&);
void off_cmd(const cmd_call&);

}  // namespace

constexpr command_record log_command_table[] = {
    cmd_header(),
    cmd_command("TYPE", type_cmd, ":log."),
    cmd_command("OPEN", open_cmd, ":log.open"),
    cmd_command("CLOSE", close_cmd, ":log.close"),
    cmd_command("ON", on_cmd, ":log.on"),
    cmd_command("OFF", off_cmd, ":log.off"),
    cmd_end(),
};

namespace {

bool executing() { return interp().execute_mode != exec_preview; }

bool log_open() { return g_command_log.file != nullptr; }

// At log_view_lines_max the oldest line goes as the new one comes, so the size stands still at
// 10000; the view therefore watches the change count, not the size.
void keep_line(const std::string& text) {
    ++g_command_log.changes;
    if (g_command_log.lines.size() >= log_view_lines_max) g_command_log.lines.erase(g_command_log.lines.begin());
    g_command_log.lines.push_back(text);
}

// Writes one line through to the file, so that a crash or a kill loses
// nothing logged before it; a failing write closes the log and raises the
// file layer's key.
void put_line(const std::string& text) {
    keep_line(text);
    if (file_write_line(g_command_log.file, text.c_str()) >= 0 && file_flush(g_command_log.file) >= 0) return;
    const std::string name = g_command_log.name;
    // Closing comes before the report, so the state already reads as closed if the report does not
    // return here.
    log_close();
    file_error_report(FILE_ABORT_ALL, name.c_str());
}

// --- the LOG.TYPE window ------------------------------------------------------------

struct log_view {
    uint64_t seen;  // the change count at the last draw
    bool at_end;
};

int log_draw(window_record* w) {
    log_view* v = static_cast<log_view*>(w->priv);
    const std::vector<std::string>& lines = g_command_log.lines;
    const int count = log_open() ? int(lines.size()) : 0;
    win_select_region(region_scroll_all);
    // The view follows new lines only if the previous draw reached the end: 100 lines with 20
    // visible rows give top 80. After scrolling up, at_end is false and the position stays.
    if (v->at_end && v->seen != g_command_log.changes) {
        const int top = count - w->visible_rows();
        w->view.scroll_line = top > 0 ? top : 0;
    }
    v->seen = g_command_log.changes;
    int width = 1;
    const int top = w->view.scroll_line;
    const int rows = w->buf_height - w->fixed_lines;
    out_attribute(0);
    for (int i = top; i < count && i < top + rows; ++i) {
        const std::string& t = lines[size_t(i)];
        out_position(0, i);
        out_text(t.data(), int(t.size()));
        win_clear_to_eol(' ');
        if (int(t.size()) > width) width = int(t.size());
    }
    out_position(0, count > top + rows ? top + rows : (count > top ? count : top));
    win_clear_to_region_bottom();
    w->content_width = width;
    w->content_height = count > 0 ? count : 1;
    v->at_end = top >= count - w->visible_rows();
    return 1;
}

void log_prepare(window_record* w) {
    const log_view* v = static_cast<const log_view*>(w->priv);
    if (v->seen != g_command_log.changes) w->update_flags |= wu_redraw;
}

// --- commands ---------------------------------------------------------------------------

void type_cmd(const cmd_call&) {
    args_end();
    if (!executing()) return;
    window_record* w = win_open(wo_text8, 0, 0, 0, 0, sizeof(log_view));
    if (!w) return;
    log_view* v = static_cast<log_view*>(w->priv);
    // No real count gets this high, so the next draw takes the lines as changed and scrolls to the
    // end.
    v->seen = ~uint64_t(0);
    v->at_end = true;
    w->on_draw = log_draw;
    w->on_prepare = log_prepare;
    log_draw(w);
    win_output_done();
    // The view starts at the end once the window has its size.
    v->seen = ~uint64_t(0);
    v->at_end = true;
}

void open_cmd(const cmd_call&) {
    std::string path;
    args_file_name(path, file_kind_log | fname_required);
    args_end();
    if (!executing()) return;
    // Tested before file_open, which truncates, and because the state has room for one handle.
    if (log_open()) raise_message("#com_logdef");
    file_handle* h = file_open(path.c_str(), FILE_TEXT | FILE_READ | FILE_WRITE | FILE_CREATE | FILE_TRUNCATE |
                                                 FILE_BACKUP | FILE_ABORT_MASK);
    if (h == file_none) raise_abort();
    // Later errors are handled by the log's own writes.
    h->flags &= ~FILE_ABORT_MASK;
    g_command_log.file = h;
    g_command_log.name = path;
    g_command_log.lines.clear();
    ++g_command_log.changes;
    // The LOG group shows the new state behind the command.
    g_command_log.depth = 0;
    // Set before the header is written: put_line does not look at it, and if a write fails
    // log_close clears it again.
    g_command_log.skip_line = true;
    put_line(file_header_line());
    put_line("");
}

void close_cmd(const cmd_call&) {
    args_end();
    if (executing()) log_close();
}

void on_cmd(const cmd_call&) {
    args_end();
    if (!executing()) return;
    // Suspensions nest: after two LOG.OFF, one LOG.ON leaves depth 1 and logging stays suspended.
    if (log_open() && g_command_log.depth > 0) --g_command_log.depth;
    cmd_mark_flow();
}

void off_cmd(const cmd_call&) {
    args_end();
    if (executing() && log_open()) ++g_command_log.depth;
}

}  // namespace

command_log_state& command_log() { return g_command_log; }

void command_log_reset() {
    if (g_command_log.file && file_is_open(g_command_log.file)) {
        g_command_log.file->flags &= ~FILE_ABORT_MASK;
        file_close(g_command_log.file);
    }
    g_command_log = command_log_state{};
}

// Stays true while LOG.OFF suspends the log; log_write_line tests the depth itself.
bool log_takes_lines() { return log_open(); }

void log_write_line(const char* buffer) {
    if (!log_open() || g_command_log.depth != 0) return;
    // Handled before the encryption test, so a LOG.OPEN line from an encrypted script still uses
    // up the flag and the next line is not lost.
    if (g_command_log.skip_line) {
        g_command_log.skip_line = false;
        return;
    }
    // Lines of an encrypted script are never written.
    if (interp().encrypted) return;
    const bool flow = (interp().kind_flags & cmd_kind_flow) != 0;
    put_line((flow ? "// " : " ") + std::string(buffer ? buffer : ""));
}

void log_close() {
    g_command_log.skip_line = false;
    g_command_log.depth = 1;
    // The window shows no lines while no log is open.
    g_command_log.lines.clear();
    ++g_command_log.changes;
    file_handle* h = g_command_log.file;
    // Cleared before file_close, so log_open() is already false during error reports and a
    // repeated call finds no handle. The name stays, as the report needs it.
    g_command_log.file = nullptr;
    if (!h || !file_is_open(h)) return;
    h->flags &= ~FILE_ABORT_MASK;
    if (file_close(h) < 0) {
        file_error_report(0, g_command_log.name.c_str());
        msg_show_error(file_last_error().key);
    }
}

void log_encrypted_script(const char* name) {
    // Goes straight to put_line, past the encryption test in log_write_line; a suspended log
    // closes without this line.
    if (log_open() && g_command_log.depth == 0) put_line("// encrypted script " + std::string(name ? name : ""));
    log_close();
}

void log_show_state() {
    std::string s;
    if (log_open()) {
        s = "log to " + g_command_log.name;
        // Depth 2 gives two OFF words; beyond depth_shown_max no more are added.
        for (int i = 0; i < g_command_log.depth && i < depth_shown_max; ++i) s += " OFF";
    } else {
        s = "log closed.";
    }
    msg_show_command_info(s.c_str());
}

void log_cmd(const cmd_call& call) {
    if (executing()) log_show_state();
    cmd_record_dispatch(call.rec.table());
    if (executing()) log_show_state();
}

}  // namespace ksx
