/*
 * Writes the present settings out as lines of a replayable script, to a file, to the clipboard or
 * into a block inside another file. A command line is first parsed into a list of item records;
 * store_write_file then opens the target, frames the script and calls the items' handlers in
 * order. The handlers know nothing of the target: their lines pass through put_line, which reads
 * it from the shared g_store, so a target has to be set before a writer is called. The embedded
 * block works the other way round, with the caller running handlers between store_block_begin and
 * store_block_end. Reading a block back checks its frame before its text runs as a script.
 */
#include "hostcmd/store.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/bytes.h"
#include "base/numfmt.h"
#include "base/scaled_fmt.h"
#include "cli/args.h"
#include "cli/args_words.h"
#include "cli/command_line.h"
#include "cli/interp.h"
#include "cli/window_pages.h"
#include "core/devices.h"
#include "core/host.h"
#include "core/message.h"
#include "core/screen_state.h"
#include "files/file_layer.h"
#include "files/host_files.h"
#include "hostcmd/file_writers.h"
#include "hostcmd/history.h"
#include "screen/screen_requests.h"
#include "screen/window.h"
#include "script/script_engine.h"

namespace ksx {
namespace {

// Holds two kinds of state: the target fields count only while an operation runs and are cleared
// by target_guard, while the AutoSTOre fields and the bar flags outlive it.
store_state g_store;

// Both marks must stay block_mark characters long, since store_block_frame is the fixed sum of 4
// for the opening, 4 for the length and 4 for the closing.
constexpr char block_open[] = "((((";
constexpr char block_close[] = "))))";
constexpr size_t block_mark = 4;

// In preview the command line is only parsed, so store_command checks this before it writes or
// opens something.
bool executing() { return interp().execute_mode != exec_preview; }

// The raw line out to the target, line end included.
void put_line(const std::string& line) {
    store_state& s = g_store;
    // The clipboard is tested first, then the block writer, then the plain file. The order of the
    // last two matters because a block sets file as well. With no target set the line is dropped
    // without an error.
    if (s.to_clipboard) {
        const std::string l = line + "\n";
        scr_clipboard_put(1, l.data(), l.size());
    } else if (s.block_write) {
        const std::string l = line + "\n";
        if (s.block_write(s.file, l.data(), l.size()) < 0) raise_abort();
    } else if (s.file) {
        if (file_write_line(s.file, line.c_str()) < 0) raise_abort();
    }
}

// --- the items of the OS device -------------------------------------------

void symbolic_item(const cmd_call&) { g_store.symbolic = true; }
// Handlers run in the order the items were named, so HEX or SYMBOLIC affects just the groups that
// come after it in the list.
void hex_item(const cmd_call&) { g_store.symbolic = false; }
// Does nothing because the date line is written before the items run; store_command has already
// cleared the flag while reading the keyword, by its store_item_no_date bit.
void no_date_item(const cmd_call&) {}
void bookmark_item(const cmd_call&) {}

void history_item(const cmd_call&) {
    for (const std::string& l : history_store_lines()) {
        if (l.empty())
            store_write_empty();
        else
            store_write_line(l);
    }
}

// Ordinary windows: shown in the window area, not dialogs or centred boxes.
bool ordinary(const window_record* w) { return w && !(w->open_flags & wo_centred) && w->fixed_lines > 0; }

// The screen side reports where the windows are before they are written.
void ask_positions() {
    // store_window computes WINPOS from the pixel positions held in the window records, so the
    // sync has to come before the first window is written.
    if (screen().version > 0) screen_sync();
}

// A window's own on_store takes over completely; none of the standard lines are added to it.
void write_window(window_record* w) {
    if (w->on_store)
        w->on_store(w);
    else
        store_window(w);
}

void top_item(const cmd_call&) {
    ask_positions();
    const window_state& ws = windows();
    if (ws.list.empty()) return;
    window_record* w = ws.list.front();
    // Only the front window is considered. If it is centred, has no fixed lines or is hidden in
    // another way than iconic, nothing is written and the next window is not tried.
    if ((w->hidden & ~hidden_iconic) || !ordinary(w)) return;
    write_window(w);
    store_write_empty();
}

// Every ordinary window of the page that is not shared by all pages, from
// the bottom of the list to the top.
void write_page(int page) {
    const window_state& ws = windows();
    // Going from back to front makes the front window the last one in the script. Windows with a
    // negative page never match here; win_item writes them separately.
    for (auto it = ws.list.rbegin(); it != ws.list.rend(); ++it) {
        window_record* w = *it;
        if (ordinary(w) && w->page == page) write_window(w);
    }
}

void page_item(const cmd_call&) {
    ask_positions();
    store_write_line("WINCLEAR");
    write_page(windows().current_page);
}

// Indexes the page array without a check, so n must be a valid page. Trailing blanks of the label
// are cut: "P1  " becomes "P1".
std::string page_name(int n) {
    std::string label = window_pages().pages[n].label;
    while (!label.empty() && label.back() == ' ') label.pop_back();
    return label;
}

void win_item(const cmd_call&) {
    ask_positions();
    store_write_on_off("TOOLBAR", g_store.toolbar_shown);
    store_write_on_off("STATUSBAR", g_store.statusbar_shown);
    // No command-line position follows: both screen sides keep the command
    // line inside the main window, so it has no place of its own to restore
    // (and no command here would read one back).
    const window_pages_state& ps = window_pages();
    // Kept between 1 and page_max so that the loops below stay inside the page array: a count of 0
    // is taken as 1.
    const int count = ps.count < 1 ? 1 : (ps.count > page_max ? page_max : ps.count);
    // With several pages all are written from the first; a single page is
    // the current one.
    const int lowest = count > 1 ? 0 : windows().current_page;
    store_write_line("WINPAGE.RESET");
    store_write_empty();
    // With two pages the script holds RESET, CREATE of the first page, the windows shown on all
    // pages, WINCLEAR and the first page's windows, then CREATE of the second page, WINCLEAR and
    // its windows, and last the SELECT.
    if (count > 1) {
        store_write_line("WINPAGE.CREATE " + page_name(lowest));
        store_write_empty();
        // Windows shown on every page carry a negative page number.
        const window_state& ws = windows();
        for (auto it = ws.list.rbegin(); it != ws.list.rend(); ++it)
            if (ordinary(*it) && (*it)->page < 0) write_window(*it);
    }
    for (int page = lowest; page < count; ++page) {
        store_write_line("WINCLEAR");
        write_page(page);
        if (page + 1 < count) {
            store_write_line("WINPAGE.CREATE " + page_name(page + 1));
            store_write_empty();
        }
    }
    // The selection follows the last page's windows, so that the script ends on the page that is
    // current now, not on the one it created last.
    if (count > 1) {
        store_write_line("WINPAGE.SELECT " + page_name(windows().current_page));
        store_write_empty();
    }
}

// The name, else the abbreviation, of a record.
const char* record_name(const command_record& r) { return r.full_name && *r.full_name ? r.full_name : r.abbrev; }

// Searches depth first in table order and stops at the first match, returning 1 after writing
// exactly one line. The depth limit ends the recursion should tables include each other in a
// circle.
int write_option(const char* prefix, const command_record* table, uint32_t value, uint32_t mask, int depth) {
    if (!table || depth > 16) return 0;
    const cmd_table_walk walk(table);
    for (const command_record* r = table; !r->at_end(); ++r) {
        if (r->kind() == ck_include) {
            if (!walk.inactive(*r) && write_option(prefix, r->table(), value, mask, depth + 1)) return 1;
            continue;
        }
        const uint32_t k = r->kind();
        // Other kinds, such as a header record, do not stand for a choice, and their parameter
        // must not be compared with the value.
        if (k != ck_group && k != ck_value && k != ck_symbol && k != ck_symbol2) continue;
        if (walk.inactive(*r) || (r->value & mask) != (value & mask)) continue;
        store_write_line(std::string(prefix ? prefix : "") + record_name(*r));
        return 1;
    }
    return 0;
}

// Locks a matched item in the table that holds it (an included table's
// record in that table).
void lock_match() {
    // Works on the interpreter's latest match, so it has to be called before another keyword is
    // looked up. The match names the table that really holds the record, which may be an included
    // one.
    const interp_state& s = interp();
    if (s.match_table && s.match_index >= 0) cmd_table_set_locked_at(s.match_table, s.match_index, 1);
}

// Unlocks the item table and the tables it includes.
void unlock_items(const command_record* table, int depth) {
    // Follows the same include structure as the keyword search, because lock_match may have set a
    // lock in an included table.
    if (!table || depth > 16) return;
    cmd_table_unlock_all(table);
    for (const command_record* r = table; !r->at_end(); ++r)
        if (r->kind() == ck_include) unlock_items(r->table(), depth + 1);
}

// The current device is asked for again for each item, and each handler receives its own record,
// so one handler can serve several records by their value.
void run_items(const command_record* const* items, int count) {
    for (int i = 0; i < count; ++i) {
        const command_record* r = items[i];
        if (r && r->handler) r->handler(cmd_call{*r, interp(), device_current()});
    }
}

// Yields an empty string for a null device, which lets callers pass the result to strcmp directly.
const char* prompt_of(const device_record* d) { return d ? d->prompt : ""; }

// One handler serves all three commands; the mode comes from the parameter set in
// store_os_commands.
void os_store_cmd(const cmd_call& call) { store_command(store_os_items, int(call.rec.value)); }

// Ends the target whatever happened.
struct target_guard {
    // Only forgets the target and closes nothing: store_write_file closes its file itself, and the
    // handle of an embedded block belongs to the caller.
    ~target_guard() {
        g_store.file = nullptr;
        g_store.to_clipboard = false;
        g_store.block_write = nullptr;
    }
};

}  // namespace

// Made for inclusion in a device's table. It has a single end record and nothing behind it, so it
// must not be passed to store_command directly, which reads the record after the end.
constexpr command_record store_common_items[] = {
    store_item({"S", "SYMBOLIC"}, symbolic_item, ":store"),
    store_item("HEX", hex_item, ":store"),
    store_item({"ND", "NODATE"}, no_date_item, ":store").param(store_item_no_date),
    store_item({"WTOP", "WINTOP"}, top_item, ":store"),
    store_item({"W", "WIN"}, win_item, ":store"),
    store_item({"WPAGE", "WINPAGE"}, page_item, ":store"),
    store_item({"HIST", "HISTORY"}, history_item, ":store"),
    cmd_end(),
};

// The record behind the end is out of reach of the keyword search, which stops there, and is used
// only when no item is named. STORE with just a file name therefore writes the top window.
constexpr command_record store_os_items[] = {
    cmd_header(),
    store_item({"WTOP", "WINTOP"}, top_item, ":store"),
    store_item({"W", "WIN"}, win_item, ":store"),
    store_item({"WPAGE", "WINPAGE"}, page_item, ":store"),
    store_item({"HIST", "HISTORY"}, history_item, ":store"),
    store_item({"BM", "BOOKMARK"}, bookmark_item, ":store"),
    store_item({"S", "SYMBOLIC"}, symbolic_item, ":store"),
    store_item("HEX", hex_item, ":store"),
    store_item({"ND", "NODATE"}, no_date_item, ":store").param(store_item_no_date),
    cmd_end(),
    // The default item.
    store_item({"WTOP", "WINTOP"}, top_item, ":store"),
};

constexpr command_record store_os_commands[] = {
    cmd_command({"STO", "STORE"}, os_store_cmd, ":store").param(store_mode_store),
    cmd_command({"ASTO", "AUTOSTORE"}, os_store_cmd, ":autostore").param(store_mode_auto),
    cmd_command({"CSTO", "CLIPSTORE"}, os_store_cmd, ":clipstore").param(store_mode_clip),
    cmd_end(),
};

store_state& store() { return g_store; }
// Also forgets the AutoSTOre file and its items, so a later store_auto_write does nothing until
// the command is given again.
void store_reset() { g_store = store_state{}; }
bool store_symbolic() { return g_store.symbolic; }
void store_note_bars(bool toolbar, bool statusbar) {
    g_store.toolbar_shown = toolbar;
    g_store.statusbar_shown = statusbar;
}

// --- the command ---------------------------------------------------------------

void store_command(const command_record* items, int mode) {
    // Both flags go back to their defaults before parsing, so a NODATE or HEX of an earlier
    // command has no effect on this one.
    g_store.date_line = true;
    g_store.symbolic = true;
    std::string path;
    bool named = false;
    // The clipboard mode takes no file name, so its first word is already an item.
    if (mode != store_mode_clip) named = args_file_name(path, file_kind_script | fname_optional) != 0;
    // Locks live in the tables and outlast a command; without this an item named in the previous
    // STORE would be refused now.
    unlock_items(items, 0);
    std::vector<const command_record*> list;
    while (skip_blanks() != 0) {
        args_need_keyword(items);
        const command_record* r = cmd_last_match();
        // Locked right after the match, so that the same word later on this line no longer
        // matches.
        lock_match();
        if (r->value & store_item_no_date) g_store.date_line = false;
        list.push_back(r);
    }
    // Walks to the end record and takes the one behind it if it has a handler. The read of r[1] is
    // why a table without a default needs a second end record.
    if (list.empty()) {
        const command_record* r = items;
        while (!r->at_end()) ++r;
        // The record behind the end is the default item (a table without one
        // ends with two end records).
        if (r[1].handler) list.push_back(r + 1);
    }
    // Left-over text is reported before the preview test, so a faulty line is refused in preview
    // too.
    args_end();
    if (!executing()) return;
    switch (mode) {
        case store_mode_store:
            if (!named) raise_cmd_error("##cbf_morearg");
            store_write_file(path.c_str(), list.data(), int(list.size()));
            break;
        case store_mode_clip: store_write_file(nullptr, list.data(), int(list.size())); break;
        default: {
            if (!named) {
                char full[4096];
                // The instance id leads the default name, so that instances with different ids
                // keep separate files: an id of "ab" gives "abstore.cmm".
                const std::string name = file_conventions().instance_id + "store.cmm";
                file_path_resolve_temp(full, name.c_str());
                path = full;
            }
            cmd_mark_flow();
            cmd_finish(1);
            // The file and items are kept before the check below, so the settings are saved later
            // even when there is no script to run now.
            g_store.auto_file = path;
            g_store.auto_file_private = !named;
            g_store.auto_items = list;
            // A positive answer runs the script saved earlier, a negative one only shows the
            // warning, and zero does neither.
            const int trust = host().file_private(path.c_str());
            if (trust > 0) {
                script_open_file(path.c_str(), "", 1, nullptr);
            } else if (trust < 0) {
                msg_show_warning("#store_notprivate");
            }
            break;
        }
    }
}

void store_auto_write() {
    if (g_store.auto_file.empty()) return;
    store_write_file(g_store.auto_file.c_str(), g_store.auto_items.data(), int(g_store.auto_items.size()),
                     g_store.auto_file_private ? FILE_HOSTTEMP : 0u);
}

void store_write_file(const char* name, const command_record* const* items, int count, uint32_t open_flags) {
    // Declared first so that the target is cleared on every way out, including an abort raised by
    // the open or by a handler.
    target_guard guard;
    g_store.file = nullptr;
    g_store.block_write = nullptr;
    g_store.to_clipboard = name == nullptr;
    if (name) {
        g_store.file = file_open(name, FILE_TEXT | FILE_WRITE | FILE_CREATE | FILE_TRUNCATE | FILE_BACKUP | FILE_ABORT_MASK |
                                           FILE_AUTOCLOSE | open_flags);
        // The failure value is replaced by null because put_line tests the handle only against
        // null.
        if (g_store.file == file_none) {
            g_store.file = nullptr;
            raise_abort();
        }
    } else {
        // The clipboard is filled in three steps: code 0 before the first line, code 1 with each
        // line, code 2 after the last.
        scr_clipboard_put(0, "", 0);
    }
    if (g_store.date_line) {
        // The date line is the one line without the leading blank.
        put_line(file_header_line());
        store_write_empty();
    }
    // The prompt of the current device comes before the item lines, so that the script runs them
    // under the device they were written for.
    const device_record* dev = device_current();
    store_write_line(prompt_of(dev));
    store_write_empty();
    run_items(items, count);
    // The command line may show another device than the current one. Its prompt then goes last,
    // leaving the script on that device; equal prompts need no second line.
    const device_record* shown = cmdline().device;
    if (shown && shown != dev && std::strcmp(prompt_of(shown), prompt_of(dev)) != 0) {
        store_write_line(prompt_of(shown));
        store_write_empty();
    }
    store_write_line("ENDDO");
    if (name) {
        file_handle* h = g_store.file;
        // Cleared before the close so that no line can reach a handle that is being closed.
        g_store.file = nullptr;
        file_close(h);
    } else {
        scr_clipboard_put(2, "", 0);
    }
}

// --- line writers ------------------------------------------------------------------

void store_write_line(const std::string& text) { put_line(" " + text); }
void store_write_empty() { put_line(" "); }

// Compares the low byte only: a value of 0x102 finds a record whose parameter is 2.
int store_write_option(const char* prefix, const command_record* table, uint32_t value) {
    return write_option(prefix, table, value, 0xFF, 0);
}
// Compares all 32 bits, so 0x102 does not find a record with parameter 2; needed where the choices
// differ above the low byte.
int store_write_option_exact(const char* prefix, const command_record* table, uint32_t value) {
    return write_option(prefix, table, value, 0xFFFFFFFFu, 0);
}

// A null table writes nothing. Any nonzero variable counts as on: prefix "X.", name "A" and a
// variable of 3 give " X.A ON".
void store_write_switches(const char* prefix, const store_switch* table) {
    for (const store_switch* e = table; e && e->name; ++e) {
        if (e->kind >= 64 || !e->label || !e->label[0] || !e->variable) continue;
        const char* name = e->full_name && *e->full_name ? e->full_name : e->name;
        store_write_on_off(std::string(prefix ? prefix : "") + name, *e->variable != 0);
    }
}

void store_write_decimal(const std::string& text, int32_t value) {
    char buf[32];
    format_signed_decimal_mark(buf, value);
    store_write_line(text + " " + buf);
}

void store_write_hex(const std::string& text, uint32_t value, const char* suffix) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%X", unsigned(value));
    store_write_line(text + " " + buf + (suffix ? suffix : ""));
}

void store_write_hex64(const std::string& text, uint64_t value, const char* suffix) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%llX", static_cast<unsigned long long>(value));
    store_write_line(text + " " + buf + (suffix ? suffix : ""));
}

void store_write_time(const std::string& text, int64_t ticks) {
    char buf[64] = {};
    format_time10(buf, ticks);
    store_write_line(text + " " + buf);
}

void store_write_time_compact(const std::string& text, int64_t ticks) {
    char buf[64] = {};
    format_time_seconds_compact(buf, ticks);
    store_write_line(text + " " + buf);
}

void store_write_on_off(const std::string& text, bool on) { store_write_line(text + (on ? " ON" : " OFF")); }

// --- windows ----------------------------------------------------------------------

std::string store_number5(double v) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.5g", v);
    std::string s = buf;
    // A whole number gets a trailing mark, 3 becoming "3.", while a result with an exponent is
    // left alone: 100000 prints as "1e+05", where an added mark would spoil the number.
    if (s.find_first_of(".e") == std::string::npos) s += '.';
    return s;
}

void store_window(window_record* w) {
    if (!w || (w->open_flags & wo_centred) || w->fixed_lines <= 0) return;
    const screen_state& sc = screen();
    // An unknown cell size of 0 is replaced by 1, which avoids a division by zero and writes the
    // position in pixels.
    const double cw = sc.cell_w > 0 ? sc.cell_w : 1, ch = sc.cell_h > 0 ? sc.cell_h : 1;
    char num[32];
    // A position the screen side has not reported yet (-1) is written as 0.
    const int px = w->pixel_x < 0 ? 0 : w->pixel_x, py = w->pixel_y < 0 ? 0 : w->pixel_y;
    // Positions are written in character cells: a pixel_x of 100 with cells 8 wide gives "12.5".
    std::string line = "WINPOS " + store_number5(px / cw) + " " + store_number5(py / ch);
    for (int v : {int(w->view.width), int(w->view.height), int(w->view.fixed_cols_shown),
                  int(w->view.fixed_lines_shown)}) {
        format_signed_decimal_mark(num, v);
        line += std::string(" ") + num;
    }
    line += " " + w->name;
    const std::string& title = w->title_override;
    // The state word stands between the name and the title, so a title needs NORMAL when the
    // window is not iconic. With neither, the line ends after the name.
    if (w->hidden & hidden_iconic)
        line += " ICONIC";
    else if (!title.empty())
        line += " NORMAL";
    if (!title.empty()) line += " \"" + title + "\"";
    store_write_line(line);

    if (!w->column_layout.empty()) {
        std::string tabs = "WINTABS";
        for (int32_t v : w->column_layout) {
            // Entries with the top bit set are left out. If that applies to all of them, WINTABS
            // is written without numbers.
            if (uint32_t(v) & 0x80000000u) continue;
            format_signed_decimal_mark(num, v);
            tabs += std::string(" ") + num;
        }
        store_write_line(tabs);
    }

    // The command: the title holds the device prompt, the option prefixes
    // of its opening and the command text.
    const char* prompt = w->device ? w->device->prompt : "";
    std::string command = w->title;
    // A title that does not start with the device's prompt cannot be split into prompt and
    // command, so no command line is written for it.
    if (*prompt && command.compare(0, std::strlen(prompt), prompt) == 0) {
        command.erase(0, std::strlen(prompt));
        // Prefixes can be stacked, so the search repeats until a pass removes none: "wf.wb.List"
        // becomes "List". They are then rebuilt from the window's present state, which may have
        // changed since it was opened.
        for (bool more = true; more;) {
            more = false;
            for (const char* p : {"wf.", "wb.", "wr.", "ws.", "wm.", "wl.", "WF.", "WB.", "WR.", "WS.", "WM.", "WL."})
                if (command.compare(0, 3, p) == 0) {
                    command.erase(0, 3);
                    more = true;
                }
        }
        std::string prefixes;
        if (w->extended) prefixes += "we.";
        if (w->transparent) prefixes += "wt.";
        if (w->freeze) prefixes += "wf.";
        if (w->background) prefixes += "wb.";
        if (w->resist) prefixes += "wr.";
        if (w->font_kind == win_font_small) prefixes += "ws.";
        if (w->font_kind == win_font_large) prefixes += "wl.";
        const device_record* cur = device_current();
        // The prompt is needed only for a window of another device, since the script has already
        // selected the current one.
        const bool own = cur && std::strcmp(cur->prompt, prompt) == 0;
        store_write_line((own ? std::string() : std::string(prompt)) + prefixes + command);
    }

    if ((w->open_flags & wo_store_variant) && (w->view.scroll_col || w->view.scroll_line)) {
        std::string pan = "WINPAN";
        for (int v : {int(w->view.scroll_col), int(w->view.scroll_line)}) {
            format_signed_decimal_mark(num, v);
            pan += std::string(" ") + num;
        }
        store_write_line(pan);
    }
    store_write_empty();
}

// --- the embedded block -------------------------------------------------------------

uint64_t store_block_begin(file_handle* h, store_block_writer write) {
    g_store.file = h;
    g_store.to_clipboard = false;
    // From here until store_block_end the line writers send their output through this function, so
    // the handlers in between need no knowledge of the embedding file.
    g_store.block_write = write ? write : file_write;
    if (g_store.block_write(h, block_open, block_mark) < 0) raise_abort();
    // Taken after the opening mark, so the length computed later covers the text alone.
    g_store.block_start = file_tell64(h);
    return g_store.block_start;
}

void store_block_end(file_handle* h) {
    target_guard guard;
    store_block_writer write = g_store.block_write ? g_store.block_write : file_write;
    // The length is the distance the file position has moved: a start of 104 and a position of 354
    // give 250. A custom writer must therefore advance this handle's position by what it writes.
    const uint64_t length = file_tell64(h) - g_store.block_start;
    uint8_t tail[8];
    put_u32le(tail, uint32_t(length));
    std::memcpy(tail + 4, block_close, block_mark);
    if (write(h, tail, sizeof tail) < 0) raise_abort();
}

const char* store_block_extract(const uint8_t* data, size_t size, std::string& text) {
    text.clear();
    // The size test comes first, because the mark is read relative to the end and would lie before
    // the data in a shorter buffer.
    if (size < store_block_frame || std::memcmp(data + size - block_mark, block_close, block_mark) != 0)
        return "#store_badblock";
    const uint64_t length = get_u32le(data + size - 8);
    // Keeps the subtraction below from running past the start of the data. With size 100 and
    // length 30 the block starts at 58, its text at 62, the length field at 92 and the closing
    // mark at 96.
    if (length > size - store_block_frame) return "#store_badblock";
    const uint8_t* start = data + size - store_block_frame - length;
    if (std::memcmp(start, block_open, block_mark) != 0) return "#store_badblock";
    text.assign(reinterpret_cast<const char*>(start + block_mark), size_t(length));
    return nullptr;
}

const char* store_block_run(file_handle* h) {
    const uint64_t size = file_get_size64(h);
    if (size < store_block_frame) return "#store_badblock";
    uint8_t tail[8];
    // The closing mark and the length sit in the last 8 bytes, so the block is found from the end
    // without knowing the format of the data before it.
    if (file_seek64(h, size - 8) != size - 8 || file_read(h, tail, 8) != 8) return "#store_badblock";
    if (std::memcmp(tail + 4, block_close, block_mark) != 0) return "#store_badblock";
    const uint64_t length = get_u32le(tail);
    // The length is checked against the file before anything is read.
    if (length > size - store_block_frame) return "#store_badblock";
    std::vector<uint8_t> bytes(size_t(length) + store_block_frame);
    // Only the block is read, not the whole file: a file of 1000 bytes with a length of 30 is read
    // from 958, 42 bytes in all.
    const uint64_t at = size - bytes.size();
    if (file_seek64(h, at) != at || file_read(h, bytes.data(), bytes.size()) != int(bytes.size()))
        return "#store_badblock";
    // The opening mark has not been looked at yet; the extraction in there checks it before the
    // script starts.
    return store_block_run_bytes(bytes.data(), bytes.size());
}

const char* store_block_run_bytes(const uint8_t* data, size_t size, const std::string& then) {
    std::string text;
    if (const char* bad = store_block_extract(data, size, text)) return bad;
    if (!then.empty()) {
        // Without this line end, the added line would be joined to a last line that has none.
        if (!text.empty() && text.back() != '\n') text += '\n';
        text += then;
    }
    // The lines as the memory script takes them: each ended by a NUL.
    std::string lines;
    int count = 0;
    size_t from = 0;
    // A final line without a line end still counts, and a final line end adds no empty line:
    // "a\r\nb" and "a\r\nb\n" both give two lines, "a" and "b".
    while (from < text.size()) {
        size_t end = text.find('\n', from);
        if (end == std::string::npos) end = text.size();
        std::string l = text.substr(from, end - from);
        if (!l.empty() && l.back() == '\r') l.pop_back();
        // A NUL inside a line would end it early; the rest is dropped.
        l.resize(std::strlen(l.c_str()));
        lines += l;
        lines.push_back(0);
        ++count;
        from = end + 1;
    }
    // The count must equal the number of NUL-ended lines in the buffer, which holds because both
    // grow together in the loop.
    script_start_buffer(lines.data(), count, lines.size());
    return nullptr;
}

}  // namespace ksx
