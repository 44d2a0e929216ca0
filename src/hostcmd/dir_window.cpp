/*
 * Reads a directory through the host's find calls and shows it as a grid of fields in a window.
 * dir_cmd parses the line, collects the entries and opens the window, whose private area holds a
 * pointer to a heap-allocated dir_view. dir_draw lays the entries out and records the line of each
 * one. Mouse events, the cursor and the edit field look entries up through that layout, so a draw
 * has to come before them. A double click and the local menu both end in run_on_selected, which
 * shows information or builds a command line for the selected entry.
 */
#include "hostcmd/dir_window.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "base/numfmt.h"
#include "cli/args.h"
#include "cli/args_words.h"
#include "cli/interp.h"
#include "cli/window_command.h"
#include "core/message.h"
#include "files/file_layer.h"
#include "files/host_files.h"
#include "hostcmd/file_commands.h"
#include "screen/local_menu.h"
#include "screen/screen_requests.h"
#include "screen/win_output.h"
#include "screen/window.h"
#include "screen/window_marks.h"
#include "screen/window_ops.h"
#include "screen/window_refresh.h"

namespace ksx {
namespace {

// The first read takes 10 entries; only when 10 came do up to 10,000 more
// follow.
constexpr int first_read = 10;
constexpr int more_reads = 10000;
constexpr size_t read_buffer = 64 * 1024;

constexpr window_cell attr_file = 0x5000;
constexpr window_cell attr_directory = 0x5200;
// dir_draw adds these to the base attribute by field number: field 0 gets 0x2000000 and field 2
// gets 0x4000000, so neighbouring fields on a line carry different attributes.
constexpr window_cell first_field = 0x2000000;
constexpr window_cell next_field = 0x1000000;

// The menu parameters: the command each runs on the selected entry.
enum : uint32_t {
    // Values 1 to 6 index the commands array in run_on_selected, so the two must keep the same
    // order. dm_info lies outside that array and is handled before the lookup.
    dm_show = 1,  // a directory: its listing; a file: its information
    dm_dump = 2,
    dm_type = 3,
    dm_do = 4,
    dm_edit = 5,
    dm_chdir = 6,
    dm_info = 7,  // a file's information (the File menu's Info)
};

// Created by dir_cmd and deleted by dir_close. Its strings and vectors need construction and
// destruction, which is why the private area holds a pointer and not the view itself.
struct dir_view {
    std::vector<dir_window_entry> entries;
    std::string dir;
    int width = 28;   // the host's file-name column
    // An index into entries, -1 for none. Its users check it against the size of entries first.
    int selected = -1;
    // The layout of the last draw: entries per line and the line each
    // entry starts.
    int per_line = 1;
    // Runs parallel to entries and is empty until layout has run.
    std::vector<int> line_of;
};

// Gives null for a null window, and also after dir_close has cleared the slot, so the callbacks
// can return early.
dir_view* view_of(window_record* w) { return w ? *static_cast<dir_view**>(w->priv) : nullptr; }

// Reads the host's listing (already started) into entries; false when the
// first read found nothing.
bool read_listing(std::vector<dir_window_entry>& out) {
    std::vector<uint8_t> buf(read_buffer);
    // A read returns fewer entries than asked when the buffer is full; the
    // end of the listing is a read that finds none.
    auto take = [&](int max) {
        int got = 0;
        while (got < max) {
            size_t used = 0;
            // Asks for no more than what is still missing from max; used receives the number of
            // bytes to parse in the buffer.
            const int n = dir_read_entries(&used, buf.data(), max - got, buf.size());
            if (n <= 0) break;
            for (size_t at = 0; at + 3 <= used;) {
                const size_t len = buf[at];
                // A record is a length byte that counts the whole record, a flag byte, then the
                // name. A length of 0 would keep the loop in place, and one past used would read
                // beyond the data, so either ends the parsing of this buffer.
                if (len < 3 || at + len > used) break;
                const char* nm = reinterpret_cast<const char*>(&buf[at + 2]);
                // The two low flag bits move up to bits 6 and 7: 1 becomes dir_entry_directory
                // (0x40), 2 becomes dir_entry_protected (0x80). Higher bits fall off in the cast,
                // so a host record can't come out as dir_entry_path. The name may fill its record
                // without a NUL, hence strnlen.
                out.push_back({std::string(nm, strnlen(nm, len - 2)), uint8_t(buf[at + 1] << 6)});
                at += len;
            }
            got += n;
        }
        return got;
    };
    const int first = take(first_read);
    if (first == first_read) take(more_reads);
    return first > 0;
}

std::string entry_path(const dir_view& v, const dir_window_entry& e) {
    // A search directory's name is already its path and isn't joined to the listed directory.
    if (e.flags & dir_entry_path) return e.name;
    std::string full;
    if (file_path_build(full, e.name.c_str(), v.dir)) return v.dir + "/" + e.name;
    return full;
}

// Lays the entries out: a search directory takes a line of its own, the
// others fill per_line fields a line.
int layout(dir_view& v, int per_line) {
    v.per_line = per_line;
    v.line_of.assign(v.entries.size(), 0);
    int line = 0, field = 0;
    for (size_t i = 0; i < v.entries.size(); ++i) {
        if (v.entries[i].flags & dir_entry_path) {
            if (field) ++line;
            v.line_of[i] = line++;
            field = 0;
            continue;
        }
        v.line_of[i] = line;
        if (++field == per_line) {
            ++line;
            field = 0;
        }
    }
    return line + (field ? 1 : 0);
}

// Counts the entries before i on the same line. This works because layout gives the entries of one
// line consecutive indexes.
int field_of(const dir_view& v, size_t i) {
    int f = 0;
    for (size_t j = i; j > 0 && v.line_of[j - 1] == v.line_of[i]; --j) ++f;
    return f;
}

int dir_draw(window_record* w) {
    dir_view* v = view_of(w);
    if (!v) return 0;
    const int visible = w->view.width > 0 ? w->view.width : w->buf_width;
    // The added 1 stands for the separator the last field doesn't need: with a width of 28, 86
    // columns hold 87 / 29 = 3 fields, while 85 hold 2. A window narrower than one field still
    // gets one.
    const int per_line = std::max(1, (visible + 1) / (v->width + 1));
    const int lines = layout(*v, per_line);
    // The last field needs no separator behind it.
    w->content_width = per_line * (v->width + 1) - 1;
    w->content_height = std::max(lines, 1);
    win_select_region(region_scroll_all);
    const int top = w->view.scroll_line;
    const int rows = w->buf_height - w->fixed_lines;
    for (int line = top; line < top + rows; ++line) {
        out_position(0, line);
        out_attribute(attr_file);
        win_clear_to_eol(attr_file | ' ');
    }
    for (size_t i = 0; i < v->entries.size(); ++i) {
        const int line = v->line_of[i];
        // Lines are counted from the top of the content, so entries scrolled out of the visible
        // rows are skipped.
        if (line < top || line >= top + rows) continue;
        const dir_window_entry& e = v->entries[i];
        const int field = field_of(*v, i);
        const window_cell attr =
            ((e.flags & (dir_entry_directory | dir_entry_path)) ? attr_directory : attr_file) +
            first_field + next_field * window_cell(field);
        const int column = field * (v->width + 1);
        out_position(column, line);
        out_attribute(attr);
        // A field ends at its separator; a search directory runs to the
        // line's end.
        const int span = std::max(0, ((e.flags & dir_entry_path) ? w->content_width : std::min(column + v->width + 1,
                                                                                            w->content_width)) - column);
        const std::string text = (e.flags & dir_entry_path) ? " " + e.name : e.name;
        const int n = std::min(int(text.size()), std::max(0, span - ((e.flags & dir_entry_path) ? 0 : 1)));
        out_text(text.data(), n);
        if (span > n) win_fill_chars(' ', span - n);
    }
    // Below the last line nothing remains of an earlier drawing.
    out_attribute(attr_file);
    // The start of the cleared area is kept between the first visible row and the row just past
    // the last, however far the listing is scrolled.
    out_position(0, std::max(top, std::min(lines, top + rows)));
    win_clear_to_region_bottom();
    // The cursor covers the selected field without its separator, and is set just while the window
    // is active.
    if (v->selected >= 0 && size_t(v->selected) < v->entries.size() && w->active) {
        const int f = field_of(*v, size_t(v->selected));
        win_set_cursor(w, f * (v->width + 1), f * (v->width + 1) + v->width - 1, v->line_of[size_t(v->selected)]);
    }
    return lines > top + rows ? 2 : 1;
}

// Clearing the slot after the delete keeps a later view_of from returning a freed view.
void dir_close(window_record* w) {
    delete view_of(w);
    *static_cast<dir_view**>(w->priv) = nullptr;
}

// The entry under the mouse: its line from the scroll position, its field
// from the column.
int entry_at(const dir_view& v, int column, int line) {
    // A separator counts with the field to its left: at width 28, column 28 gives field 0 and
    // column 29 gives field 1.
    const int field = column / (v.width + 1);
    for (size_t i = 0; i < v.entries.size(); ++i) {
        if (v.line_of[i] != line) continue;
        // A search directory owns its whole line, so the column doesn't matter there.
        if ((v.entries[i].flags & dir_entry_path) || field_of(v, i) == field) return int(i);
    }
    return -1;
}

// The information line of an entry: its path, a shortcut's target, then
// " directory" or its size and date.
void show_info(const dir_view& v, const dir_window_entry& e) {
    char path[file_path_max];
    std::snprintf(path, sizeof path, "%s", entry_path(v, e).c_str());
    std::string text = path;
    // The link is resolved in place in path, so the information fetched below is that of the
    // target, while text already holds the entry's own path.
    if (file_resolve_link(path)) text += std::string("\nlink to ") + path;
    const int kind = file_get_info(path, 0);
    // Without information the notice still shows the path, and the link target if there was one.
    if (kind < 0) {
        msg_show_notice(text.c_str());
        return;
    }
    const file_info& fi = file_info_last();
    if (kind & 1)
        text += " directory";
    else
        text += " " + std::to_string(fi.size) + " bytes, " + fi.date_text;
    msg_show_notice(text.c_str());
}

void run_on_selected(window_record* w, uint32_t what) {
    dir_view* v = view_of(w);
    // With nothing selected, the menu's commands and the double click do nothing.
    if (!v || v->selected < 0 || size_t(v->selected) >= v->entries.size()) return;
    const dir_window_entry& e = v->entries[size_t(v->selected)];
    const bool is_dir = (e.flags & (dir_entry_directory | dir_entry_path)) != 0;
    // The empty first string fills index 0, since the dm_ values start at 1.
    static const char* const commands[] = {"", "dir ", "dump ", "type ", "cd.do ", "edit ", "cd "};
    if (what == dm_info || (what == dm_show && !is_dir)) {
        show_info(*v, e);
        return;
    }
    // Keeps the index into commands within the array.
    if (what < dm_show || what > dm_chdir) return;
    // The copy carries no NUL of its own: its length ends it.
    char quoted[file_path_max + 3];
    const int n = text_copy_quote_if_blank(quoted, sizeof quoted, entry_path(*v, e).c_str());
    // The command text is complete before it runs, and nothing of the view is read afterwards.
    cmd_execute_in_window_device((std::string(commands[what]) + std::string(quoted, size_t(n > 0 ? n : 0))).c_str());
}

void menu_entry(const cmd_call& call) { run_on_selected(windows().current, call.rec.value); }

// Keeps Show Dir and Chdir Here for a directory or search directory, and the other entries for a
// file. No selection counts as a file here. The state declared for the record is merged in.
uint32_t menu_state(window_record* w, const command_record& r) {
    const dir_view* v = view_of(w);
    const bool is_dir = v && v->selected >= 0 && size_t(v->selected) < v->entries.size() &&
                        (v->entries[size_t(v->selected)].flags & (dir_entry_directory | dir_entry_path));
    const bool dir_entry = r.value == dm_chdir || r.value == dm_show;
    return (is_dir == dir_entry ? 0 : lm_left_out) | local_menu_declared_state(w, r);
}

constexpr command_record dir_menu_table[] = {
    cmd_header(),
    cmd_menu("Show Dir", "", menu_entry).param(dm_show),
    cmd_menu("Chdir Here", "", menu_entry).param(dm_chdir),
    cmd_menu("Info", "", menu_entry).param(dm_info),
    cmd_menu("Dump", "", menu_entry).param(dm_dump),
    cmd_menu("Type", "", menu_entry).param(dm_type),
    cmd_menu("Do", "", menu_entry).param(dm_do),
    cmd_menu("Edit", "", menu_entry).param(dm_edit),
    cmd_end(),
};

constinit const local_menu_tables dir_local_menu{{dir_menu_table, menu_state}};

int dir_event(window_record* w, int code) {
    dir_view* v = view_of(w);
    if (!v) return 0;
    switch (code) {
        case 2: {
            const int line = mouse().line - w->view.fixed_lines_shown + w->view.scroll_line;
            const int column = mouse().column - w->view.fixed_cols_shown + w->view.scroll_col;
            // A click on an empty place gives -1 and so clears the selection; the redraw below is
            // requested in both cases.
            v->selected = entry_at(*v, column, line);
            if (v->selected >= 0) {
                show_info(*v, v->entries[size_t(v->selected)]);
                // The edit field follows as the window's update starts.
                win_begin_update(w);
            }
            w->update_flags |= wu_redraw;
            return 1;
        }
        case 3: {
            // The edit field on the selected entry: its field, or the whole
            // line of a search directory.
            if (v->selected < 0 || size_t(v->selected) >= v->entries.size()) return 1;
            const size_t i = size_t(v->selected);
            const dir_window_entry& e = v->entries[i];
            const bool whole = (e.flags & dir_entry_path) != 0;
            const int first = whole ? 0 : field_of(*v, i) * (v->width + 1);
            // Matches the cursor range in dir_draw: at width 28, field 1 runs from column 29 to
            // 56.
            const int last = whole ? std::max(w->content_width, 1) - 1 : first + std::max(v->width, 1) - 1;
            win_edit_begin(w, e.name, 0, first, v->line_of[i], last, v->line_of[i]);
            return 1;
        }
        case 4:
            // Acts on the stored selection, not on the mouse position: a directory is listed, a
            // file's information is shown.
            run_on_selected(w, dm_show);
            return 1;
        default: return 0;
    }
}

// The options of the line being read.
struct dir_window_state {
    bool with_path = false;
};
// Carries the result from path_option to dir_cmd, which clears it before parsing and copies it
// right after.
dir_window_state g_dir_window;

void path_option(const cmd_call&) { g_dir_window.with_path = true; }
constexpr command_record dir_options[] = {
    cmd_header(),
    cmd_command("PATH", path_option, ":dir"),
    cmd_end(),
};

}  // namespace

std::vector<dir_window_entry> dir_window_entries(const std::string& dir, const std::string& pattern,
                                                 bool with_path) {
    std::vector<dir_window_entry> entries;
    if (with_path)
        for (const std::string& d : file_commands().search_path) entries.push_back({d, dir_entry_path});
    // Search directories alone are enough to show a window, so a failed or empty listing raises an
    // error just when there are none.
    const size_t path_entries = entries.size();
    // The listing's failure is raised when nothing came before it.
    if (dir_find_first(dir.c_str(), pattern.c_str(), 0) < 0) {
        if (!path_entries) file_error_report(FILE_ABORT_MASK, dir.c_str());
        return entries;
    }
    std::vector<dir_window_entry> listed;
    const bool any = read_listing(listed);
    // The error code is saved before dir_find_close, which could replace it, and put back before
    // the report.
    const uint32_t error = file_error_code();
    dir_find_close();
    if (!any && !path_entries) {
        file_set_error(error);
        file_error_report(FILE_ABORT_MASK, dir.c_str());
    }
    // The limit cuts the listing in the host's order, before sorting, and doesn't count the search
    // directories.
    if (listed.size() > size_t(dir_window_entries_max)) listed.resize(size_t(dir_window_entries_max));
    // Names compare by byte value, so capitals come before small letters: directory "b", then
    // files "A" and "a". Search directories aren't part of this sort and stay in front.
    std::stable_sort(listed.begin(), listed.end(), [](const dir_window_entry& a, const dir_window_entry& b) {
        const bool da = (a.flags & dir_entry_directory) != 0, db = (b.flags & dir_entry_directory) != 0;
        if (da != db) return da;
        return a.name < b.name;
    });
    entries.insert(entries.end(), listed.begin(), listed.end());
    return entries;
}

// Whether the line goes on with the option /PATH (a directory may begin
// with '/' too).
bool at_path_option() {
    const interp_state& s = interp();
    const char* p = s.buffer + s.scan;
    if (p[0] != '/') return false;
    int n = 1;
    while (p[n] && p[n] != ' ' && p[n] != '\t' && p[n] != '/') ++n;
    std::string w(p + 1, size_t(n - 1));
    for (char& c : w) c = char(std::toupper(uint8_t(c)));
    // A further '/' right after the word marks a directory: "/path/x" is read as a name, while
    // "/path" followed by a blank or the line's end is the option.
    return w == "PATH" && p[n] != '/';
}

void dir_window_reset() { g_dir_window = dir_window_state{}; }

void dir_cmd(const cmd_call&) {
    std::string word;
    // When the option comes first, word stays empty and the current directory is listed.
    if (!at_path_option()) {
        args_quoted_word("  <dir>  ", 255, nullptr);
        word = args_token();
    }
    if (word.size() >= 2 && word.front() == '"' && word.back() == '"') word = word.substr(1, word.size() - 2);
    g_dir_window.with_path = false;
    cmd_parse_options(dir_options);
    const bool with_path = g_dir_window.with_path;
    // A preview ends once the line is parsed, before the directory is read or a window opened.
    if (args_end() == exec_preview) return;
    std::string full;
    if (file_path_build(full, word.c_str(), file_conventions().current_dir)) raise_cmd_error("##file_errsyntax");
    std::string dir, pattern;
    if (word.empty() || (full.find_first_of("*?") == std::string::npos && host_is_directory(full.c_str()))) {
        dir = full;
    } else {
        file_path_split(full.c_str(), &dir, &pattern);
        dir = dir_strip_separator(dir);
    }
    // The entries are collected before win_open, so an error raised while listing leaves no empty
    // window behind.
    std::vector<dir_window_entry> entries = dir_window_entries(dir, pattern, with_path);
    window_record* w = win_open(wo_store_variant | wo_text8, 0, 0, 0, 0, sizeof(dir_view*));
    if (!w) return;
    // Allocated after the check for a failed open. Once stored in the private area, the view
    // belongs to the window and is freed by dir_close.
    dir_view* v = new dir_view;
    v->entries = std::move(entries);
    v->dir = dir;
    v->width = file_conventions().dir_name_width > 0 ? file_conventions().dir_name_width : 28;
    *static_cast<dir_view**>(w->priv) = v;
    w->on_draw = dir_draw;
    w->on_close = dir_close;
    w->on_window_event = dir_event;
    w->local_menu = &dir_local_menu;
    // The first draw also fills line_of, which the event handler needs to find entries.
    dir_draw(w);
    win_output_done();
}

}  // namespace ksx
