/*
 * Parses and runs the commands that place, scroll, raise, search, print and close windows and that
 * manage their pages. The handlers read their arguments first and leave the windows alone when the
 * line is merely previewed. Position, tab and prefix commands open nothing themselves: they leave
 * options in the shared pending record for a window opened later, and the prefixes then dispatch
 * the rest of the line. Commands that take a window name go through a lookup that makes the window
 * current, and the text search works on that window's drawn cells, paging and redrawing as it
 * goes.
 */
#include "hostcmd/window_commands.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cli/args.h"
#include "cli/args_words.h"
#include "cli/command_line.h"
#include "cli/interp.h"
#include "cli/window_pages.h"
#include "core/devices.h"
#include "core/message.h"
#include "core/screen_state.h"
#include "core/services.h"
#include "expr/host_queries.h"
#include "base/memstr.h"
#include "cli/window_command.h"
#include "core/input_queue.h"
#include "core/timing.h"
#include "screen/screen_requests.h"
#include "screen/win_output.h"
#include "screen/window.h"
#include "screen/window_marks.h"
#include "screen/window_ops.h"
#include "screen/window_refresh.h"

namespace ksx {
namespace {

// Window states of WinPOS.
enum : uint32_t { pos_normal = 0, pos_iconic = 1, pos_maximised = 2 };
constexpr command_record pos_states[] = {
    cmd_header(),
    cmd_value({"N", "NORMAL"}, pos_normal, ":winpos"),
    cmd_value({"I", "ICONIC"}, pos_iconic, ":winpos"),
    cmd_value({"M", "MAXIMIZED"}, pos_maximised, ":winpos"),
    cmd_end(),
};

constexpr int window_name_max = 9;
constexpr int tabs_max = 49;
// Ends a list of column widths. Widths are capped at 254 so that none can be mistaken for it.
constexpr uint8_t tabs_end = 255;
constexpr double number_max = 100000;

// Gives 0 at the end of the line, so a plain test of cur() asks whether anything is left to read.
char cur() { return interp().buffer[interp().scan]; }

// A number argument as the settings scripts write it: "12." decimal, "12.5"
// a fraction, "50%" a share of the free area, plain digits by the radix
// mode. Returns false when the next word is no number (nothing read).
struct number_arg {
    // Keeps its old content when read_number returns false. A fresh record then still says 0,
    // while a reused one may be looked at only after a true result.
    double value = 0;
    bool percent = false;
};
// A ',' stands for a value left out.
bool skip_comma() {
    interp_state& s = interp();
    if (s.buffer[s.scan] != ',') return false;
    ++s.scan;
    skip_blanks();
    return true;
}

bool read_number(number_arg& out) {
    // A comma is consumed although the result is false, and that keeps the arguments in step: for
    // ", 5" the first call skips the comma and the second reads 5.
    if (skip_comma()) return false;
    const char c = cur();
    if (!((c >= '0' && c <= '9') || c == '-')) return false;
    args_word(" <value>", 32, nullptr);
    std::string t = args_token();
    if (t.empty()) return false;
    out.percent = t.back() == '%';
    if (out.percent) t.pop_back();
    char* end = nullptr;
    // Percentages and numbers with a point are read as decimal whatever the radix mode. A plain
    // "20" is 20 in decimal mode but 32 in any other, so scripts write "20." to be sure.
    if (out.percent || t.find('.') != std::string::npos) {
        out.value = std::strtod(t.c_str(), &end);
    } else {
        const char* p = t.c_str();
        out.value = double(text_scan_number(&p, cmd_radix_mode() == 10 ? 10 : 16));
        end = const_cast<char*>(p);
    }
    // The whole word has to be used up: "12x" leaves the x and is a syntax error, not the number
    // 12.
    if (!end || *end) raise_syntax_error_at_element();
    // Positions, sizes and scroll amounts stay far inside an int.
    if (out.value > number_max || out.value < -number_max) raise_cmd_error("##cbf_valtoolarge");
    return true;
}

// Whether the next word is a state keyword of WinPOS (a window name
// otherwise).
bool next_is_state() {
    // Looks ahead without moving the scan position, so the caller can still read the word as a
    // name. A word such as "m" counts as a state even if a window has that name.
    const interp_state& s = interp();
    std::string w;
    for (int i = s.scan; s.buffer[i] && s.buffer[i] != ' ' && s.buffer[i] != '\t'; ++i)
        w += char(std::toupper(uint8_t(s.buffer[i])));
    // The search starts behind the header record, which carries no keyword.
    for (const command_record* r = pos_states + 1; !r->at_end(); ++r)
        if (w == r->abbrev || (r->full_name && w == r->full_name)) return true;
    return false;
}

// A share n of an extent of cells: (extent × n × 2 + 1) / 200.
int share_of(int extent, double n) { return int((extent * n * 2 + 1) / 200); }

void winpos_cmd(const cmd_call&) {
    // Everything is gathered in a local record, so a syntax error halfway through the line or a
    // preview leaves the pending options as they were.
    window_options o;
    const screen_state& sc = screen();
    const int cw = sc.cell_w > 0 ? sc.cell_w : 1, ch = sc.cell_h > 0 ? sc.cell_h : 1;
    number_arg n;
    // Positions: cells (half-cell precision for fractions) in pixels.
    if (read_number(n))
        o.x_px = n.percent ? share_of(sc.area_cols, n.value) * cw : int(n.value * 2 * cw) / 2;
    // With cells 16 pixels high, 2.5 gives int(2.5 × 2 × 16) / 2 = 40 pixels. 50% of 40 lines is
    // share 20, so 320 pixels: percentages land on whole cells.
    if (read_number(n))
        o.y_px = n.percent ? share_of(sc.area_lines, n.value) * ch : int(n.value * 2 * ch) / 2;
    // Of 80 columns, 50% is (80 × 50 × 2 + 1) / 200 = 40, less 4 is 36. A small share such as 4%
    // gives 3 - 4 = -1 and is raised to 1.
    if (read_number(n)) o.width = n.percent ? std::max(1, share_of(sc.area_cols, n.value) - 4) : int(n.value);
    if (read_number(n)) o.height = n.percent ? std::max(1, share_of(sc.area_lines, n.value) - 4) : int(n.value);
    if (read_number(n)) o.fixed_cols_shown = int(n.value);
    if (read_number(n)) o.fixed_lines_shown = int(n.value);
    // A quote begins the title and a state keyword the state, so neither is taken for a name. A
    // comma leaves the name out.
    if (!skip_comma() && cur() && cur() != '"' && !next_is_state()) {
        std::string name;
        args_word_into(" <name>", name, window_name_max, nullptr);
        o.name = name;
    }
    if (!skip_comma() && next_is_state() && cmd_parse_optional_keyword(pos_states))
        o.state = int(cmd_last_match()->value);
    if (cur() == '"') {
        args_quoted_word(" <header>", 255, nullptr);
        std::string t = args_token();
        if (t.size() >= 2 && t.front() == '"' && t.back() == '"') t = t.substr(1, t.size() - 2);
        o.title = t;
    }
    if (args_end() == exec_preview) return;
    window_options& p = windows().pending;
    // Prefix bits and column widths may have been set before this command, so they are carried
    // over. The rest of the pending record is replaced.
    const uint32_t bits = p.bits;
    std::vector<uint8_t> tabs = p.column_widths;
    p = o;
    p.bits = bits;
    p.column_widths = tabs;
    if (p.state == int(pos_normal)) p.state = -1;
}

void wintabs_cmd(const cmd_call&) {
    std::vector<uint8_t> tabs;
    number_arg n;
    while (read_number(n)) {
        if (int(tabs.size()) >= tabs_max) raise_cmd_error("##cbf_nomorearg");
        // Fits the width into a byte below the end mark: -3 becomes 0, 12.7 becomes 12 and 300
        // becomes 254.
        tabs.push_back(uint8_t(n.value < 0 ? 0 : n.value > 254 ? 254 : n.value));
    }
    if (args_end() == exec_preview) return;
    // Without numbers the list consists of the end mark alone and still replaces the widths set
    // before.
    tabs.push_back(tabs_end);
    windows().pending.column_widths = tabs;
}

// The window of a name just read (the top one without a name).
window_record* window_named(const std::string& name) {
    // The lookup is not quiet: a missing window ends the command with a message, which is why
    // callers can use the result directly.
    win_find_named(name, false);
    return windows().current;
}

void winpan_cmd(const cmd_call&) {
    number_arg x, y;
    // The results can be ignored because a left-out amount keeps its initial 0.
    read_number(x);
    read_number(y);
    std::string name;
    if (cur()) args_word_into(" <name>", name, window_name_max, nullptr);
    if (args_end() == exec_preview) return;
    window_record* w = window_named(name);
    // The amounts are added to any scrolling still pending, and this must come before on_scroll so
    // that the callback sees the new total.
    w->scroll_dx += int(x.value);
    w->scroll_dy += int(y.value);
    if (w->on_scroll) w->on_scroll(w);
    w->update_flags |= wu_redraw;
}

// WinTOP [name]: the window comes to the top, its page with it. FOUND()
// says whether it exists; a missing window is no error.
void wintop_cmd(const cmd_call&) {
    std::string name;
    if (cur()) args_word_into(" <name>", name, 19, nullptr);
    if (args_end() == exec_preview) return;
    // Cleared before the search, so the early return for a missing window leaves FOUND() false.
    host_queries().found = 0;
    window_state& ws = windows();
    window_record* w = nullptr;
    for (window_record* x : ws.list)
        if (name.empty() ? true : x->name == name) {
            w = x;
            break;
        }
    if (!w) return;
    host_queries().found = 1;
    // The page is switched first, so the window is raised on the page being shown. A negative page
    // number switches nothing.
    if (w->page >= 0 && w->page != ws.current_page) win_page_select(w->page, true);
    win_to_top(w);
    w->update_flags |= wu_redraw;
}

void winclear_cmd(const cmd_call&) {
    std::string name;
    if (cur()) args_word_into(" <name>", name, 19, nullptr);
    if (args_end() == exec_preview) return;
    window_state& ws = windows();
    // Recognised in plain upper or lower case; "Top" is looked up as a window name.
    const bool top = name == "TOP" || name == "top";
    // The windows are collected first and closed afterwards, since closing changes the list that
    // the loop walks.
    std::vector<window_record*> gone;
    if (top) {
        if (!ws.list.empty() && !ws.list.front()->resist) gone.push_back(ws.list.front());
    } else {
        for (window_record* w : ws.list) {
            if (w->resist) continue;
            // Without a name the current page is cleared; a name matches windows on every page.
            // Resisting windows are passed over in both cases, even when named.
            if (name.empty() ? w->page == ws.current_page : w->name == name) gone.push_back(w);
        }
    }
    for (window_record* w : gone) win_close(w);
}


// WinDuplicate: the next display command opens a window of its own even
// when an equal one is open.
void windup_cmd(const cmd_call&) {
    if (args_end() == exec_preview) return;
    windows().win_prefix = true;
}

// WinRESIZE [width] [height] [name]: the screen side sizes the window.
void winresize_cmd(const cmd_call&) {
    number_arg x, y;
    read_number(x);
    read_number(y);
    std::string name;
    if (cur()) args_word_into(" <name>", name, window_name_max, nullptr);
    if (args_end() == exec_preview) return;
    window_record* w = window_named(name);
    // A size left out or negative goes out as 0, and a fraction is cut off.
    scr_send_window_show(w, std::max(0, int(x.value)), std::max(0, int(y.value)));
}

// CmdPOS and FramePOS [left] [up] [hsize] [vsize] [state]: the command
// line's window and the main frame. The command line is inside the main
// frame here, so only FramePOS acts; a percentage is of the whole screen.
enum : uint32_t { pos_cmdline = 0, pos_frame = 1 };
void framepos_cmd(const cmd_call& call) {
    const screen_state& sc = screen();
    // Marks a value left out. A typed -1 cannot be told apart from it.
    int v[4] = {-1, -1, -1, -1};
    const int extent[4] = {sc.max_cols, sc.max_lines, sc.max_cols, sc.max_lines};
    number_arg n;
    for (int i = 0; i < 4; ++i)
        if (read_number(n)) v[i] = n.percent ? share_of(extent[i], n.value) : int(n.value);
    int state = -1;
    if (!skip_comma() && cur() && cmd_parse_optional_keyword(pos_states)) state = int(cmd_last_match()->value);
    // CMDPOS has its arguments parsed as well, so its syntax errors are reported, but it sends
    // nothing.
    if (args_end() == exec_preview || call.rec.value != pos_frame) return;
    scr_send_main_frame(v[0], v[1], v[2], v[3], state);
}

// WinPRT [name] [/ALL]: the window's visible area, or with /ALL its whole
// contents page by page, to the print destination.
// The options of the line being read: each option record adds its bit.
struct window_commands_state {
    // Passes the options from option_bit back to the command. The command must zero it just before
    // cmd_parse_options, or bits of an earlier line would still count.
    uint32_t option_bits = 0;
};
window_commands_state g_window_commands;
void option_bit(const cmd_call& call) { g_window_commands.option_bits |= call.rec.value; }

enum : uint32_t { prt_all = 1 };
constexpr command_record prt_options[] = {
    cmd_header(),
    cmd_command("ALL", option_bit, ":winprt").param(prt_all),
    cmd_end(),
};
void winprt_cmd(const cmd_call&) {
    std::string name;
    // A slash begins the options, so a line such as "WINPRT /ALL" has no name and takes the top
    // window.
    if (cur() && cur() != '/') args_word_into(" <name>", name, window_name_max, nullptr);
    g_window_commands.option_bits = 0;
    cmd_parse_options(prt_options);
    if (args_end() == exec_preview) return;
    window_record* w = window_named(name);
    if (!w) return;
    windows().current = w;
    if (g_window_commands.option_bits & prt_all)
        services().print.window_all(w);
    else
        services().print.window(w);
}

// --- WinFIND ------------------------------------------------------------------------------

enum : uint32_t { find_back = 1, find_case = 2 };
constexpr command_record find_options[] = {
    cmd_header(),
    cmd_command({"B", "BACK"}, option_bit, ":winfind").param(find_back),
    cmd_command({"C", "CASE"}, option_bit, ":winfind").param(find_case),
    cmd_end(),
};
constexpr size_t find_text_max = 100;

// A match of the text at a cell of the window's buffer (non-text cells
// never match).
bool match_at(const window_record* w, int row, int col, const std::string& text, bool exact) {
    // A match cannot wrap into the next row: in a buffer 80 wide, a text of 5 fits at column 75 at
    // the latest. The test also keeps the loop inside the row.
    if (col + int(text.size()) > w->buf_width) return false;
    const uint8_t* fold = fold_table_upper();
    for (size_t i = 0; i < text.size(); ++i) {
        const window_cell c = w->cells[size_t(row) * size_t(w->buf_width) + size_t(col) + i];
        // The low byte of a cell is its character; 0xF0 and above in the next byte marks a cell
        // that is not text.
        if (((c >> 8) & 0xFF) >= 0xF0) return false;
        const uint8_t a = uint8_t(c), b = uint8_t(text[i]);
        if (exact ? a != b : fold[a] != fold[b]) return false;
    }
    return true;
}

}  // namespace

void window_commands_reset() { g_window_commands = window_commands_state{}; }

// Makes the window current instead of returning it. When quiet is set and nothing fits, current
// stays as it was, so the caller has to check for itself.
void win_find_named(const std::string& name, bool quiet) {
    window_state& ws = windows();
    if (name.empty()) {
        if (ws.list.empty()) {
            if (quiet) return;
            raise_message("#com_nowindow");
        }
        ws.current = ws.list.front();
        return;
    }
    for (window_record* w : ws.list)
        if (w->name == name) {
            ws.current = w;
            return;
        }
    if (!quiet) raise_message("#com_notfnd");
}

// Scans the visible rows, scrolls one page, redraws and scans again until a match, the end of the
// contents, a user break or the budget stops it. A match moves the cursor there; otherwise the
// saved geometry comes back. A negative budget means no limit, and 0 still scans one row.
bool win_find_text(window_record* w, const std::string& text, bool backwards, bool exact, int64_t line_budget) {
    if (!w || !w->cells || text.empty()) return false;
    windows().current = w;
    // The cells show what the window holds now.
    if (!(w->freeze & freeze_frozen)) win_draw_current();
    windows().current = w;
    win_save_geometry();
    // At least one row, so that each page step asks for a real movement.
    const int first_row = w->fixed_lines, rows = std::max(1, w->visible_rows());
    const int first_col = w->fixed_cols;
    // The start: the cell after (before) the cursor when it lies in the
    // window, else the window's start (end).
    const int dl = w->view.scroll_line - w->fixed_lines, dc = w->view.scroll_col - w->fixed_cols;
    int row = backwards ? first_row + rows - 1 : first_row, col = backwards ? w->buf_width - 1 : first_col;
    if (windows().cursor_owner == w && w->cursor_line >= 0) {
        const int r = w->cursor_line - dl, c = w->cursor_start - dc;
        // A cursor scrolled out of view is ignored. Starting one cell beside it lets a repeated
        // search move on: "aa" in "aaa" is found at column 0, then at 1.
        if (r >= first_row && r < first_row + rows && c >= first_col && c < w->buf_width) {
            row = r;
            col = backwards ? c - 1 : c + 1;
        }
    }
    int64_t lines_done = 0;
    msg_show_info("Seaching...");
    // The progress of the paging: how far the view has come through the
    // contents (an activity bar when their length is unknown); taken away
    // however the search ends.
    struct progress_shown {
        ~progress_shown() { progress_show(0, nullptr); }
    } progress;
    for (;;) {
        // The visible rows from the start cell on.
        while (row >= first_row && row < first_row + rows) {
            if (backwards) {
                for (; col >= first_col; --col)
                    if (match_at(w, row, col, text, exact)) goto found;
                --row;
                col = w->buf_width - 1;
            } else {
                for (; col < w->buf_width; ++col)
                    if (match_at(w, row, col, text, exact)) goto found;
                ++row;
                col = first_col;
            }
            // Rows are counted across pages, after they have been scanned, so a match in the last
            // permitted row is still found.
            if (line_budget >= 0 && ++lines_done >= line_budget) goto not_found;
        }
        // The next page, as long as the view moves: windows that scroll by
        // their own start (code lists, dumps) keep the scroll line and say
        // so by the scroll callback's 2.
        {
            // An unchanged scroll line is the sign that the contents have ended. A step shorter
            // than a page counts as movement, so some rows may be scanned twice.
            const int32_t before = w->view.scroll_line;
            w->scroll_dy += backwards ? -rows : rows;
            const int moved = w->on_scroll ? w->on_scroll(w) : win_scroll_by(w);
            // Cleared so that the page step is not applied again by a later scroll.
            w->scroll_dy = 0;
            if (moved != 2 && w->view.scroll_line == before) goto not_found;
            w->update_flags |= wu_redraw;
            windows().current = w;
            // The next scan reads the cells, so they must show the new page before it starts.
            win_draw_current();
            progress_show_and_poll(w->content_height > 0 ? int(int64_t(w->view.scroll_line) * 100 / w->content_height)
                                                         : -1,
                                   "Seaching...");
            row = backwards ? first_row + rows - 1 : first_row;
            col = backwards ? w->buf_width - 1 : first_col;
        }
        if (check_user_break_noshow()) {
            print_interrupted();
            win_restore_geometry();
            return false;
        }
    }
found: {
    const int l = row + w->view.scroll_line - w->fixed_lines, c = col + w->view.scroll_col - w->fixed_cols;
    // The end column is inclusive: a text of 5 found at column 10 marks 10 to 14.
    win_set_cursor(w, c, c + int(text.size()) - 1, l);
    // The next search starts from the cursor only if the window owns it, so this is what makes a
    // repeated search continue.
    windows().cursor_owner = w;
    w->update_flags |= wu_redraw;
    return true;
}
not_found:
    windows().current = w;
    win_restore_geometry();
    w->update_flags |= wu_redraw;
    return false;
}

namespace {

void winfind_cmd(const cmd_call&) {
    int64_t budget = -1;
    // A leading digit means a line budget; otherwise the search is unlimited.
    if (cur() >= '0' && cur() <= '9') {
        number_arg n;
        read_number(n);
        budget = int64_t(n.value);
    }
    args_quoted_word(" <string>", 255, nullptr);
    std::string text = args_token();
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
    std::string name;
    if (cur() && cur() != '/') args_word_into(" <name>", name, window_name_max, nullptr);
    g_window_commands.option_bits = 0;
    cmd_parse_options(find_options);
    const uint32_t options = g_window_commands.option_bits;
    if (args_end() == exec_preview) return;
    host_queries().found = 0;
    // An empty text or one over 100 characters ends quietly, with FOUND() already set to 0.
    if (text.size() > find_text_max || text.empty()) return;
    window_record* w = window_named(name);
    const bool found = win_find_text(w, text, options & find_back, options & find_case, budget);
    host_queries().found = found ? 1 : 0;
    msg_show_info(("\"" + text + "\"" + (found ? " found." : " not found.")).c_str());
}

// --- the page list ---------------------------------------------------------------------

constexpr window_cell attr_page = 0x2000000;
constexpr window_cell attr_page_current = 0x2007C00;

int page_list_draw(window_record* w) {
    const window_pages_state& ps = window_pages();
    win_select_region(region_scroll_all);
    const int top = w->view.scroll_line, rows = w->buf_height - w->fixed_lines;
    for (int i = top; i < top + rows; ++i) {
        const window_cell a = i == windows().current_page ? attr_page_current : attr_page;
        out_attribute(a);
        out_position(0, i);
        if (i < ps.count) out_text(ps.pages[i].label, int(strnlen(ps.pages[i].label, window_name_max)));
        win_clear_to_eol(a | ' ');
    }
    out_position(0, top + rows);
    win_clear_to_region_bottom();
    w->content_width = window_name_max;
    // The list is one row longer than the pages; choosing that blank last row creates a page.
    w->content_height = ps.count + 1;
    return ps.count + 1 > top + rows ? 2 : 1;
}

int page_list_event(window_record* w, int code) {
    // Code 2 is reported as handled but does nothing, code 4 picks the row, and other codes are
    // refused.
    if (code != 4) return code == 2 ? 1 : 0;
    const int line = mouse().line - w->view.fixed_lines_shown + w->view.scroll_line;
    const window_pages_state& ps = window_pages();
    if (line < 0 || line > ps.count) return 1;
    // The row past the last page has no label, so page 0 is read in its place and the text goes
    // unused.
    std::string label(ps.pages[line < ps.count ? line : 0].label, window_name_max);
    label.resize(window_name_max, ' ');
    cmd_execute_in_window_device(line < ps.count ? ("WPAGE  " + label).c_str() : "WPAGE.C");
    return 1;
}

void page_list_cmd(const cmd_call&) {
    if (args_end() == exec_preview) return;
    window_record* w = win_open(wo_reuse | wo_text8, 0, 0, 0, 0, 0);
    if (!w) return;
    w->on_draw = page_list_draw;
    w->on_window_event = page_list_event;
    page_list_draw(w);
    win_output_done();
}

// Win: the next window takes the screen's standard place; WinPrint: the
// window the rest of the line opens goes to the printer, page by page, and
// is not shown.
void win_prefix_cmd(const cmd_call&) {
    if (interp().execute_mode != exec_preview) {
        window_options& p = windows().pending;
        // Just the place and size are reset; pending prefix bits stay, so this prefix can be
        // combined with others.
        p.x_px = p.y_px = p.width = p.height = -1;
    }
    device_record* d = device_current();
    cmd_dispatch_line(d ? d->commands : nullptr);
}

void win_print_prefix_cmd(const cmd_call&) {
    const bool run = interp().execute_mode != exec_preview;
    if (run && services().print.dialog_before_command()) {
        // The printer's dialog runs first; the line comes back after OK.
        interp().scan = int(std::strlen(interp().buffer));
        return;
    }
    device_record* d = device_current();
    window_state& ws = windows();
    if (!run) {
        cmd_dispatch_line(d ? d->commands : nullptr);
        return;
    }
    // Tells the nested command that its window is meant for printing. A 2 found afterwards is
    // taken as the sign that such a window was built.
    ws.print_mode = 1;
    try {
        cmd_dispatch_line(d ? d->commands : nullptr);
    } catch (...) {
        // The mode must be reset when the command fails too, or a later command would still run in
        // print mode.
        ws.print_mode = 0;
        throw;
    }
    const bool built = ws.print_mode == 2;
    ws.print_mode = 0;
    window_record* w = ws.current;
    // Without this test a command that opened no print window would get the user's current window
    // printed and closed.
    if (!built || !w || w->print_kind != print_kind_print) return;
    services().print.window_all(w);
    win_close(w);
}

// --- prefixes -------------------------------------------------------------

// A window prefix sets its option for the window the rest of the line
// opens, then runs the rest of the line.
void prefix_cmd(const cmd_call& call) {
    // The bit is added, so several prefixes on a line accumulate. A preview still dispatches the
    // rest of the line but must leave no option behind.
    if (interp().execute_mode != exec_preview) windows().pending.bits |= call.rec.value;
    device_record* d = device_current();
    cmd_dispatch_line(d ? d->commands : nullptr);
}

// WinSmall, WinMid and WinLarge: the character size of the window the
// rest of the line opens.
void font_prefix_cmd(const cmd_call& call) {
    if (interp().execute_mode != exec_preview) windows().pending.font_kind = int8_t(call.rec.value);
    device_record* d = device_current();
    cmd_dispatch_line(d ? d->commands : nullptr);
}

// --- pages ------------------------------------------------------------------------------

std::string page_label(const std::string& name) {
    // Labels are upper case and exactly nine characters: "ab" becomes "AB" and seven blanks, and
    // longer names are cut.
    std::string l = name.substr(0, window_name_max);
    for (char& c : l) c = char(std::toupper(uint8_t(c)));
    l.resize(window_name_max, ' ');
    return l;
}

int page_of(const std::string& name) {
    const std::string l = page_label(name);
    const window_pages_state& ps = window_pages();
    for (int i = 0; i < ps.count; ++i) {
        std::string have = ps.pages[i].label;
        for (char& c : have) c = char(std::toupper(uint8_t(c)));
        // The stored label is not padded here, so it matches only if it was stored with its
        // blanks, as the create and reset commands do.
        if (have == l) return i;
    }
    return -1;
}

std::string page_name_arg() {
    std::string name;
    if (cur()) args_word_into(" <page>", name, window_name_max, nullptr);
    return name;
}

void page_select_cmd(const cmd_call&) {
    const std::string name = page_name_arg();
    if (args_end() == exec_preview) return;
    if (name.empty()) {
        win_page_next(true);
        return;
    }
    const int n = page_of(name);
    if (n < 0) raise_message("#com_invpage");
    win_page_select(n, true);
}

void page_create_cmd(const cmd_call&) {
    const std::string name = page_name_arg();
    if (args_end() == exec_preview) return;
    if (!name.empty()) {
        // Creating a page whose name exists just selects that page, so a script can be run twice.
        if (const int n = page_of(name); n >= 0) {
            win_page_select(n, true);
            return;
        }
    }
    window_pages_state& ps = window_pages();
    int n = -1;
    // The first page, still unnamed and empty, is taken instead of a new one.
    if (ps.count == 1 && std::strncmp(ps.pages[0].label, "P000", 4) == 0 && windows().list.empty()) {
        // Without a name nothing is created in this case: page 0 keeps its label and is selected.
        n = 0;
    } else {
        if (ps.count >= page_max - 1) raise_message("#com_invpage");
        n = win_page_create();
        if (n < 0) raise_message("#com_invpage");
    }
    if (!name.empty()) std::snprintf(ps.pages[n].label, sizeof ps.pages[n].label, "%s", page_label(name).c_str());
    win_page_select(n, true);
}

void page_delete_cmd(const cmd_call&) {
    const std::string name = page_name_arg();
    if (args_end() == exec_preview) return;
    const int n = name.empty() ? windows().current_page : page_of(name);
    // The last remaining page cannot be deleted, so there is always one for windows to be on.
    if (n < 0 || window_pages().count <= 1) raise_message("#com_invpage");
    // Walks a copy, because win_close changes the real list. Resisting windows move to page 0
    // instead of being closed.
    for (window_record* w : std::vector<window_record*>(windows().list)) {
        if (w->page != n) continue;
        if (w->resist)
            w->page = 0;
        else
            win_close(w);
    }
    win_page_delete(n);
    win_page_select(windows().current_page, false);
    scr_send_page_list();
}

void page_reset_cmd(const cmd_call&) {
    if (args_end() == exec_preview) return;
    // Closes resisting windows too, unlike WinCLEAR and the deletion of a page.
    for (window_record* w : std::vector<window_record*>(windows().list)) win_close(w);
    // Pages are removed from the highest number down, so page 0 is the one that remains.
    window_pages_state& ps = window_pages();
    while (ps.count > 1) win_page_delete(ps.count - 1);
    windows().current_page = 0;
    // Restores the label by which page creation recognises an unused first page.
    std::snprintf(ps.pages[0].label, sizeof ps.pages[0].label, "P000     ");
    win_page_select(0, false);
    scr_send_page_list();
}

constexpr command_record page_table[] = {
    cmd_header(),
    cmd_command("SELECT", page_select_cmd, ":winpage"),
    cmd_command({"C", "CREATE"}, page_create_cmd, ":winpage.create"),
    cmd_command({"D", "DELETE"}, page_delete_cmd, ":winpage.delete"),
    cmd_command({"L", "LIST"}, page_list_cmd, ":winpage.list"),
    cmd_command({"RES", "RESET"}, page_reset_cmd, ":winpage.reset"),
    cmd_end(),
};

}  // namespace

// Qualifiers dispatch the rest of the line themselves, while commands consume their arguments to
// the end. Handlers shared by several records tell them apart by the value given with param.
constexpr command_record window_os_commands[] = {
    cmd_command({"WPOS", "WINPOS"}, winpos_cmd, ":winpos"),
    cmd_command({"WTABS", "WINTABS"}, wintabs_cmd, ":wintabs"),
    cmd_command({"WPAN", "WINPAN"}, winpan_cmd, ":winpan"),
    cmd_command({"WCLEAR", "WINCLEAR"}, winclear_cmd, ":winclear"),
    cmd_command({"WTOP", "WINTOP"}, wintop_cmd, ":wintop"),
    cmd_command({"WD", "WINDUPLICATE"}, windup_cmd, ":winduplicate").label(" WinDup  "),
    cmd_command({"WRESIZE", "WINRESIZE"}, winresize_cmd, ":winresize"),
    cmd_command({"WPRT", "WINPRT"}, winprt_cmd, ":winprt"),
    cmd_command({"WFIND", "WINFIND"}, winfind_cmd, ":winfind"),
    cmd_command({"CMDPOS"}, framepos_cmd, ":cmdpos").param(pos_cmdline),
    cmd_command({"FRAMEPOS"}, framepos_cmd, ":framepos").param(pos_frame),
    cmd_qualifier({"W", "WIN"}, win_prefix_cmd, ":w"),
    cmd_qualifier({"WP", "WINPRINT"}, win_print_prefix_cmd, ":wp"),
    cmd_group({"WPAGE", "WINPAGE"}, page_table, ":winpage"),
    cmd_qualifier({"WF", "WINFREEZE"}, prefix_cmd, ":wf").param(wopt_freeze),
    cmd_qualifier({"WR", "WINRESIST"}, prefix_cmd, ":wr").param(wopt_resist),
    cmd_qualifier({"WB", "WINBACK"}, prefix_cmd, ":wb").param(wopt_back),
    cmd_qualifier({"WT", "WINTRANS"}, prefix_cmd, ":wt").param(wopt_trans),
    cmd_qualifier({"WE", "WINEXT"}, prefix_cmd, ":we").param(wopt_ext),
    cmd_qualifier({"WS", "WINSMALL"}, font_prefix_cmd, ":ws").param(win_font_small),
    cmd_qualifier({"WM", "WINMID"}, font_prefix_cmd, ":wm").param(win_font_medium),
    cmd_qualifier({"WL", "WINLARGE"}, font_prefix_cmd, ":wl").param(win_font_large),
    cmd_end(),
};

}  // namespace ksx
