/*
 * Keeps three sorts of history in one shared state, g_history: command lines, recent files and the
 * texts of four kinds of input. The command lines form a queue that accounts for its space like a
 * circular byte buffer; the other two are rings of fixed depth with an index for the next slot to
 * write. Recall and the HISTORY window refer to command lines by index, so adding, masking or
 * clearing them resets the recall. The HISTORY commands parse their arguments, stop there in
 * preview mode, and otherwise change the state through the functions further down.
 * history_store_lines turns the state back into such commands, in an order that rebuilds it.
 */
#include "hostcmd/history.h"

#include <cctype>
#include <cstring>

#include "cli/args.h"
#include "cli/args_words.h"
#include "cli/command_line.h"
#include "cli/completion.h"
#include "cli/interp.h"
#include "cli/softkeys.h"
#include "cli/window_command.h"
#include "cli/window_events.h"
#include "core/message.h"
#include "expr/evaluator.h"
#include "expr/par_expect.h"
#include "files/file_layer.h"
#include "files/host_files.h"
#include "hostcmd/file_writers.h"
#include "screen/screen_update.h"
#include "screen/win_output.h"
#include "screen/window.h"
#include "screen/window_ops.h"
#include "script/script_values.h"

namespace ksx {
namespace {

history_state g_history;

// The texts live in strings of their own; these sizes only drive the accounting that decides how
// many command lines are kept. A size of 1 gives 102 + 4200 = 4302 bytes, so the longest text
// HISTORY.SET CMD takes, 4199 characters with a record of 4212 bytes, still fits.
constexpr size_t record_header = 12;
constexpr size_t history_extra_bytes = 4200;
constexpr size_t bytes_per_entry = 102;
constexpr int window_width = 257;
constexpr size_t set_text_max = 4199;   // the command of HISTORY.Set FILE
constexpr size_t set_name_max = 259;    // its help name and directory

constexpr window_cell attr_plain = 0x0000;
constexpr window_cell attr_match = 0x0400;  // the matched part of the recalled entry

void type_cmd(const cmd_call&);
void size_cmd(const cmd_call&);
void save_cmd(const cmd_call&);
void execute_cmd(const cmd_call&);
void set_cmd_cmd(const cmd_call&);
void set_file_cmd(const cmd_call&);
void set_input_cmd(const cmd_call&);
void set_cmd(const cmd_call&);

// The param of an input entry is the number of its list; set_input_cmd reads it back, so one
// handler serves all four.
constexpr command_record g_set[] = {
    cmd_header(),
    cmd_command("CMD", set_cmd_cmd, ":hist.set"),
    cmd_command("FILE", set_file_cmd, ":hist.set"),
    cmd_command("HLL", set_input_cmd, ":hist.set").param(ih_hll),
    cmd_command("ADDRESS", set_input_cmd, ":hist.set").param(ih_address),
    cmd_command("RANGE", set_input_cmd, ":hist.set").param(ih_range),
    cmd_command({"TFIND", "TRACEFIND"}, set_input_cmd, ":hist.set").param(ih_tracefind),
    cmd_end(),
};

}  // namespace

constexpr command_record history_command_table[] = {
    cmd_header(),
    cmd_command("TYPE", type_cmd, ":hist."),
    cmd_command("SIZE", size_cmd, ":hist.size"),
    cmd_command("SAVE", save_cmd, ":hist.save"),
    cmd_command({"X", "EXECUTE"}, execute_cmd, ":hist.x"),
    cmd_group({"S", "SET"}, g_set, ":hist.set").calls(set_cmd),
    cmd_end(),
};

namespace {

constexpr command_record size_element[] = {
    cmd_header(),
    cmd_prompt(" <size>  ", ":hist.size"),
    cmd_end(),
};
constexpr command_record text_element[] = {
    cmd_prompt(" <text>  ", ":hist.set"),
    cmd_end(),
};

// In preview mode a command still parses its arguments, so that errors in them show, but must
// change nothing. Each handler that acts therefore tests this after args_end.
bool executing() { return interp().execute_mode != exec_preview; }

// Header, text and a terminating zero, rounded up to a multiple of 4: 3 characters take 16 bytes,
// 4 characters take 20.
size_t record_size(const std::string& text) { return (record_header + text.size() + 1 + 3) & ~size_t(3); }

// Both ranges exclude their end, so records that merely touch do not overlap: one at 0 with 16
// bytes leaves 16 to 32 free.
bool overlaps(const history_record& r, size_t from, size_t to) { return r.offset < to && from < r.offset + r.size; }

// Letters compare without their case.
bool contains_folded(const std::string& text, const std::string& search, int* at) {
    // An empty search accepts every entry, which makes recall a plain walk through the history.
    // The position -1 tells history_draw that there is no part to highlight.
    if (search.empty()) {
        *at = -1;
        return true;
    }
    if (search.size() > text.size()) return false;
    for (size_t i = 0; i + search.size() <= text.size(); ++i) {
        size_t k = 0;
        // The casts matter: std::tolower is undefined for negative values, which a plain char
        // above 127 can yield.
        while (k < search.size() &&
               std::tolower(static_cast<unsigned char>(text[i + k])) ==
                   std::tolower(static_cast<unsigned char>(search[k])))
            ++k;
        if (k == search.size()) {
            *at = int(i);
            return true;
        }
    }
    return false;
}

// The recalled text itself is left alone, so a pointer handed out by an earlier recall is not
// invalidated here.
void recall_reset() {
    g_history.recall = -1;
    g_history.search.clear();
    g_history.match_pos = -1;
}

// The place of the k-th newest entry (1 the newest) of a ring of depth
// slots whose next entry goes to next.
int ring_slot(int next, int k, int depth) { return (next - k + depth) % depth; }

// When one of the `look` newest entries of the ring is `same` as e, it
// moves to the newest place (the newer ones shift down by one) as e, and
// true is returned.
template <typename T, typename Same>
bool ring_move_to_newest(T* ring, int depth, int next, int look, const T& e, Same same) {
    // look must not exceed depth, because ring_slot adds depth only once before taking the
    // remainder. With next 0 and depth 10 the newest entry is in slot 9.
    for (int k = 1; k <= look; ++k) {
        if (!same(ring[ring_slot(next, k, depth)])) continue;
        // Runs from the match towards the newest, so each entry is copied before its slot is
        // overwritten. With the match at 3, entry 2 goes to place 3 and entry 1 to place 2. The
        // next index stays as it is, as no slot is added.
        for (int j = k; j > 1; --j) ring[ring_slot(next, j, depth)] = ring[ring_slot(next, j - 1, depth)];
        ring[ring_slot(next, 1, depth)] = e;
        return true;
    }
    return false;
}

// Makes the first entry from index i on, in steps of step (-1 older, 1
// newer), that holds the search text the recalled one; null when none does.
const char* recall_from(int i, int step) {
    // A start of -1 or one past the newest ends the loop at once. Without a match the recall state
    // stays unchanged, so the entry recalled before remains the current one.
    for (; i >= 0 && i < int(g_history.ring.size()); i += step) {
        int at = -1;
        if (!contains_folded(g_history.ring[size_t(i)].text, g_history.search, &at)) continue;
        g_history.recall = i;
        g_history.match_pos = at;
        // The caller gets a pointer into this copy, not into the ring, whose entries can be
        // dropped while the pointer is in use.
        g_history.recalled = g_history.ring[size_t(i)].text;
        return g_history.recalled.c_str();
    }
    return nullptr;
}

// Empties the command lines, the recent files and the input lists alike. The size is kept and the
// buffer length derived from it, so a new size must be set before the call.
void clear_all() {
    g_history.ring.clear();
    g_history.buffer_bytes = size_t(g_history.size) * bytes_per_entry + history_extra_bytes;
    recall_reset();
    g_history.selected = -1;
    for (recent_entry& r : g_history.recent) r = recent_entry{};
    g_history.recent_next = 0;
    for (auto& list : g_history.inputs)
        for (std::string& t : list) t.clear();
    for (int& n : g_history.input_next) n = 0;
    screen_updates().history_changed = true;
}

// Inner quotes are doubled: a"b becomes "a""b".
std::string quoted(const std::string& text) {
    std::string q = "\"";
    for (char c : text) {
        if (c == '"') q += '"';
        q += c;
    }
    return q + "\"";
}

std::string current_dir() { return file_conventions().current_dir; }

// --- the HISTORY window ----------------------------------------------------------------

struct history_view {
    size_t seen;  // entries at the last draw
    // Whether the last draw showed the newest entry; only then does the window follow new ones.
    bool at_end;
};

int history_draw(window_record* w) {
    history_view* v = static_cast<history_view*>(w->priv);
    const int count = int(g_history.ring.size());
    win_select_region(region_scroll_all);
    // Scrolls only when the number of entries has changed and the end was in view, so a user who
    // has scrolled up keeps the place. With 30 entries and 10 visible rows the top becomes 20.
    if (v->at_end && v->seen != g_history.ring.size()) {
        const int top = count - w->visible_rows();
        w->view.scroll_line = top > 0 ? top : 0;
    }
    v->seen = g_history.ring.size();
    const int top = w->view.scroll_line;
    const int rows = w->buf_height - w->fixed_lines;
    for (int i = top; i < count && i < top + rows; ++i) {
        const std::string& t = g_history.ring[size_t(i)].text;
        out_attribute(attr_plain);
        out_position(0, i);
        // The recalled entry is written in three pieces, before, within and after the match. The
        // checks keep the position and length inside the text, since both come from the shared
        // recall state.
        if (i == g_history.recall && g_history.match_pos >= 0 && size_t(g_history.match_pos) <= t.size()) {
            const size_t at = size_t(g_history.match_pos);
            const size_t n = std::min(g_history.search.size(), t.size() - at);
            out_text(t.data(), int(at));
            out_attribute(attr_match);
            out_text(t.data() + at, int(n));
            out_attribute(attr_plain);
            out_text(t.data() + at + n, int(t.size() - at - n));
        } else {
            out_text(t.data(), int(t.size()));
        }
        win_clear_to_eol(attr_plain | ' ');
    }
    out_attribute(attr_plain);
    out_position(0, count < top + rows ? (count > top ? count : top) : top + rows);
    win_clear_to_region_bottom();
    w->content_width = window_width;
    w->content_height = count > 0 ? count : 1;
    // Judged after the draw, for use by the next one: with 30 entries and 10 visible rows it is
    // true from top 20 on.
    v->at_end = top >= count - w->visible_rows();
    return 1;
}

void history_prepare(window_record* w) {
    const history_view* v = static_cast<const history_view*>(w->priv);
    if (v->seen != g_history.ring.size()) w->update_flags |= wu_redraw;
}

// A click only marks an entry in the shared selected index; the double click then takes that entry
// into the command line without running it.
int history_window_event(window_record* w, int code) {
    switch (code) {
        case 2: {
            // The entry under the mouse.
            const int line = mouse().line - w->view.fixed_lines_shown + w->view.scroll_line;
            // A click below the last entry clears the selection, so a double click there does
            // nothing.
            g_history.selected = line >= 0 && line < int(g_history.ring.size()) ? line : -1;
            return 1;
        }
        case 4: cmdline_refresh(); return 1;
        case hook_double_done:
            // Checked again because the ring may have become shorter since the index was set.
            if (g_history.selected < 0 || g_history.selected >= int(g_history.ring.size())) return 1;
            if (window_command().active) win_command_end();
            cmdline_set_text(g_history.ring[size_t(g_history.selected)].text.c_str());
            return 1;
        default: return 0;
    }
}

// --- commands ---------------------------------------------------------------------------

void type_cmd(const cmd_call&) {
    args_end();
    if (!executing()) return;
    window_record* w = win_open(wo_text8, 0, 0, 0, 0, sizeof(history_view));
    if (!w) return;
    history_view* v = static_cast<history_view*>(w->priv);
    // No entry count equals this value, so the first draw counts as a change and, with at_end set,
    // scrolls to the newest entry.
    v->seen = size_t(-1);
    v->at_end = true;
    w->on_draw = history_draw;
    w->on_prepare = history_prepare;
    w->on_window_event = history_window_event;
    history_draw(w);
    win_output_done();
    // The draw above has overwritten both fields. Setting them again makes history_prepare ask for
    // another draw, which again goes to the end.
    v->seen = size_t(-1);
    v->at_end = true;
}

void size_cmd(const cmd_call&) {
    int64_t size = g_history.size;
    if (parse_push(size_element)) {
        const uint32_t t = par_expect(tm_binary | tm_hex | tm_integer | tm_empty, sw_consume_end);
        // An empty argument keeps the current size, yet history_set_size still runs below and
        // empties the histories.
        if (t != tm_empty) {
            size = par_result().value.i;
            // The range is checked on the 64-bit value, before it is narrowed to int for
            // history_set_size.
            if (size < 1) raise_value_too_small();
            if (size > history_size_max) raise_value_too_large();
        }
        skip_blanks();
    }
    args_end();
    if (executing()) history_set_size(int(size));
}

void save_cmd(const cmd_call&) {
    std::string path;
    args_file_name(path, file_kind_log | fname_required);
    args_end();
    if (!executing()) return;
    // Auto-close: a write error raised by the layer (the abort mask) must not
    // leave the file open.
    file_handle* h = file_open(path.c_str(), FILE_TEXT | FILE_READ | FILE_WRITE | FILE_CREATE | FILE_TRUNCATE |
                                                 FILE_BACKUP | FILE_ABORT_MASK | FILE_AUTOCLOSE);
    if (h == file_none) raise_abort();
    int r = file_write_line(h, file_header_line().c_str());
    for (const history_record& e : g_history.ring) {
        // The first failed write ends the loop; the file is still closed below.
        if (r < 0) break;
        // Entries are written oldest first, each indented by a blank, and empty ones are left out.
        if (!e.text.empty()) r = file_write_line(h, (" " + e.text).c_str());
    }
    // The close reports a deferred write error.
    file_close(h);
}

void execute_cmd(const cmd_call&) {
    args_end();
    // Nothing happens when by_program is run_typed or when there is no entry to run.
    if (!executing() || interp().by_program == run_typed || g_history.ring.empty()) return;
    // A copy, because the executed command may itself add to or clear the ring and so destroy the
    // entry.
    const std::string line = g_history.ring.back().text;
    cmd_execute(line.c_str());
}

std::string string_arg(size_t max) {
    std::string s;
    script_arg_string(text_element, s);
    // Text that is too long is cut without an error.
    if (s.size() > max) s.resize(max);
    return s;
}

// HISTORY.Set ITEM ...: the item is a keyword argument.
void set_cmd(const cmd_call& call) { cmd_dispatch_keyword(call.rec.table()); }

void set_cmd_cmd(const cmd_call&) {
    const std::string text = string_arg(set_text_max);
    args_end();
    if (!executing()) return;
    cmd_mark_flow();
    cmd_history_add(text.c_str());
}

void set_file_cmd(const cmd_call&) {
    // The order help, command, directory is the one history_store_lines writes.
    const std::string help = string_arg(set_name_max);
    const std::string command = string_arg(set_text_max);
    const std::string dir = string_arg(set_name_max);
    args_end();
    if (!executing()) return;
    cmd_mark_flow();
    recent_add(help.c_str(), command.c_str(), dir.c_str());
}

void set_input_cmd(const cmd_call& call) {
    const std::string text = string_arg(set_text_max);
    args_end();
    if (!executing()) return;
    cmd_mark_flow();
    // Goes straight to the list, so the test for a leading quote in hist_add_address and
    // hist_add_range does not apply to texts set by command.
    input_history_add(int(call.rec.value), text.c_str());
}

}  // namespace

history_state& history() { return g_history; }

void history_reset() {
    // Brings back the default size too; clear_all then works out the buffer length from it.
    g_history = history_state{};
    clear_all();
}

const char* history_recall(int direction) {
    // A direction of 0 counts as newer.
    return direction < 0 ? history_recall_older() : history_recall_newer();
}

void recent_add_here(const char* help, const char* line) { recent_add(help, line, current_dir().c_str()); }

bool recent_list(std::vector<std::string>& out) {
    out = recent_format_list();
    return true;
}

// The result is true even when there is no entry, so callers must test *out for null. List 0 is
// not served here. The text belongs to the list and may change with the next addition to it.
bool arg_history_entry(int which, int index, const char** out) {
    *out = which >= 1 && which < input_history_lists ? input_history_get(which, index) : nullptr;
    return true;
}

// Uses the hist_add functions so that their filters apply; other list numbers, ih_hll among them,
// are ignored.
void arg_history_add(int which, const char* text) {
    switch (which) {
        case ih_address: hist_add_address(text); break;
        case ih_range: hist_add_range(text); break;
        case ih_tracefind: hist_add_tracefind(text); break;
        default: break;
    }
}

// --- command HISTORY ---------------------------------------------------------------

void cmd_history_add(const char* line) {
    // Copied before anything else, since line may point to text that the steps below remove.
    const std::string text = line ? line : "";
    recall_reset();
    // Only a repeat of the newest entry is dropped: A, B, A stays as three entries. The recall has
    // ended by then in either case.
    if (!g_history.ring.empty() && g_history.ring.back().text == text) return;
    history_record r;
    r.text = text;
    r.size = record_size(text);
    if (r.size > g_history.buffer_bytes) return;
    // The new record starts right behind the newest. In a buffer of 4302 bytes, with the newest
    // ending at 4288, a record of 16 bytes would reach 4304 and so moves to offset 0.
    r.offset = g_history.ring.empty() ? 0 : g_history.ring.back().offset + g_history.ring.back().size;
    if (r.offset + r.size > g_history.buffer_bytes) {
        // The record goes to the start; what lay behind the newest one up to
        // the end of the buffer is given up with it.
        const size_t tail_end = r.offset;
        while (!g_history.ring.empty() && g_history.ring.front().offset >= tail_end) g_history.ring.pop_front();
        // Going round the buffer, the oldest records follow the newest, so the loop below need
        // only look at the front until one no longer overlaps the new range.
        r.offset = 0;
    }
    while (!g_history.ring.empty() && overlaps(g_history.ring.front(), r.offset, r.offset + r.size)) g_history.ring.pop_front();
    g_history.ring.push_back(std::move(r));
    // Dropping old entries shifts the indices, so a selection would point to another line.
    g_history.selected = -1;
}

void cmd_history_mask(const char* line, const char* masked) {
    const std::string text = line ? line : "", now = masked ? masked : "";
    // Searches from the newest back and changes only the first match; older entries with the same
    // text stay.
    for (size_t i = g_history.ring.size(); i-- > 0;) {
        history_record& r = g_history.ring[i];
        if (r.text != text) continue;
        if (i + 1 == g_history.ring.size()) {
            // The newest: taken out and added again in its masked form, so
            // its place fits the new size.
            g_history.ring.pop_back();
            cmd_history_add(now.c_str());
        } else if (record_size(now) <= r.size) {
            // The record keeps its old size, so its neighbours' offsets stay valid. A text of 10
            // characters has a record of 24 bytes, which a masked one of up to 11 characters fits.
            r.text = now;
        } else {
            // The masked text does not fit in this place, so the entry is given up. The space it
            // leaves is harmless, as the other records keep their order and offsets.
            g_history.ring.erase(g_history.ring.begin() + std::ptrdiff_t(i));
        }
        recall_reset();
        return;
    }
}

std::vector<std::string> history_entries() {
    std::vector<std::string> out;
    for (const history_record& r : g_history.ring) out.push_back(r.text);
    return out;
}

const char* history_recall_older() {
    int i;
    // The first step takes the search text from the command line, without leading blanks and tabs.
    // Later steps keep it, because by then the line may show a recalled entry instead of what was
    // typed.
    if (g_history.recall < 0) {
        const std::string& edit = cmdline().edit;
        size_t k = 0;
        while (k < edit.size() && (edit[k] == ' ' || edit[k] == '\t')) ++k;
        g_history.search = edit.substr(k);
        // This is -1 for an empty ring, and recall_from then returns null.
        i = int(g_history.ring.size()) - 1;
    } else {
        i = g_history.recall - 1;
    }
    return recall_from(i, -1);
}

// With the entries a1, b, a2 and the search text a, older gives a2 and then a1; newer then gives
// a2, next an empty line, and after that null, since no recall is active any more.
const char* history_recall_newer() {
    if (g_history.recall < 0) return nullptr;
    if (const char* t = recall_from(g_history.recall + 1, 1)) return t;
    // Past the newest: an empty line, and the next recall starts over.
    recall_reset();
    g_history.recalled.clear();
    return g_history.recalled.c_str();
}

void history_set_size(int size) {
    // Values out of range are brought to the nearest limit, so 0 becomes 1; size_cmd has already
    // raised an error for them.
    g_history.size = size < 1 ? 1 : (size > history_size_max ? history_size_max : size);
    clear_all();
}

// --- recent files ------------------------------------------------------------------

void recent_add(const char* help, const char* command, const char* dir) {
    recent_entry e{command ? command : "", dir ? dir : "", help ? help : ""};
    // A command that is too long is refused whole, while the directory and help name are merely
    // cut. The cutting comes before the comparison, so a repeated entry with a long directory is
    // still found.
    if (e.command.size() > recent_command_max) return;
    if (e.dir.size() > recent_dir_max) e.dir.resize(recent_dir_max);
    if (e.help.size() > recent_help_max) e.help.resize(recent_help_max);
    // The same entry among the last nine moves up to the newest place.
    const bool moved =
        ring_move_to_newest(g_history.recent, recent_count, g_history.recent_next, recent_count - 1, e, [&](const recent_entry& r) {
            return r.command == e.command && r.dir == e.dir && r.help == e.help && !r.command.empty();
        });
    // The oldest slot was not searched, but it is the very one written here, so an equal entry in
    // it is replaced and no duplicate remains.
    if (!moved) {
        g_history.recent[g_history.recent_next] = e;
        g_history.recent_next = (g_history.recent_next + 1) % recent_count;
    }
    screen_updates().history_changed = true;
}

std::vector<std::string> recent_format_list() {
    std::vector<std::string> out;
    const std::string here = current_dir();
    // Newest first. An entry reads [help]command, followed by its directory in parentheses only if
    // that differs from the current one.
    for (int k = 1; k <= recent_count; ++k) {
        const recent_entry& r = g_history.recent[ring_slot(g_history.recent_next, k, recent_count)];
        if (r.command.empty()) continue;
        std::string t = "[" + r.help + "]" + r.command;
        if (r.dir != here) t += " (" + r.dir + ")";
        out.push_back(t);
    }
    return out;
}

void recent_execute(int n) {
    if (n < 0 || n >= recent_count) return;
    // n counts from 0 and ring_slot from 1, hence the addition. The entry is copied because the
    // command run below may change the ring.
    const recent_entry r = g_history.recent[ring_slot(g_history.recent_next, n + 1, recent_count)];
    if (r.command.empty()) return;
    if (!r.dir.empty() && r.dir != current_dir()) {
        dir_change(r.dir.c_str(), FILE_ABORT_ALL);
        // The recent list names only directories other than the current one, so its texts change
        // with the directory.
        screen_updates().history_changed = true;
    }
    cmd_execute_recalled(r.command.c_str());
}

// --- input histories -------------------------------------------------------------------

void input_history_add(int list, const char* text, int length) {
    if (list < 0 || list >= input_history_lists || !text) return;
    // A negative length means that the text ends at its zero; otherwise exactly length characters
    // are taken.
    std::string t = length < 0 ? std::string(text) : std::string(text, size_t(length));
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.pop_back();
    // Measured after the trailing blanks are gone, so they count neither here nor in the
    // comparison. Longer texts are dropped, not cut.
    if (t.size() > input_history_text_max) return;
    std::string* l = g_history.inputs[list];
    int& next = g_history.input_next[list];
    // An equal text moves to the newest place.
    if (ring_move_to_newest(l, input_history_depth, next, input_history_depth, t,
                            [&](const std::string& x) { return x == t && !x.empty(); }))
        return;
    // Reached only when no equal text was moved; the new one replaces the oldest slot.
    l[next] = t;
    next = (next + 1) % input_history_depth;
}

void hist_add_entry(const char* text) { input_history_add(ih_hll, text); }
void hist_add_address(const char* text) {
    // Null and texts that begin with a quote are not kept as addresses; the range list does the
    // same.
    if (text && text[0] != '"') input_history_add(ih_address, text);
}
void hist_add_range(const char* text) {
    if (text && text[0] != '"') input_history_add(ih_range, text);
}
void hist_add_tracefind(const char* text) { input_history_add(ih_tracefind, text); }

// n counts from 0, the newest. An unused slot gives null, like an index out of range, and the
// pointer stays good only until the list changes.
const char* input_history_get(int list, int n) {
    if (list < 0 || list >= input_history_lists || n < 0 || n >= input_history_depth) return nullptr;
    const std::string& t = g_history.inputs[list][ring_slot(g_history.input_next[list], n + 1, input_history_depth)];
    return t.empty() ? nullptr : t.c_str();
}

std::string input_history_join(int list) {
    std::string out;
    for (int n = 0; n < input_history_depth; ++n) {
        const char* t = input_history_get(list, n);
        if (!t) continue;
        // The character 1 separates the texts, which run from newest to oldest.
        if (!out.empty()) out += '\x01';
        out += t;
    }
    return out;
}

void input_history_offer(int list) {
    for (int n = 0; n < input_history_depth; ++n)
        if (const char* t = input_history_get(list, n)) choice_list_add(t);
}

std::vector<std::string> history_store_lines() {
    std::vector<std::string> out;
    // The size must come first: HISTORY.SIZE clears everything, so later in the list it would wipe
    // out what had just been restored.
    out.push_back("HISTORY.SIZE " + std::to_string(g_history.size) + ".");
    for (const history_record& r : g_history.ring) out.push_back("HISTORY.SET CMD " + quoted(r.text));
    // Counts down from the oldest entry, because each command adds at the newest place; the other
    // order would turn the list round. The input lists below do the same.
    for (int k = recent_count; k >= 1; --k) {
        const recent_entry& r = g_history.recent[ring_slot(g_history.recent_next, k, recent_count)];
        if (r.command.empty()) continue;
        out.push_back("HISTORY.SET FILE " + quoted(r.help) + " " + quoted(r.command) + " " + quoted(r.dir));
    }
    // Indexed by list number, so the order must agree with the ih_ values that g_set attaches to
    // the same words.
    static const char* const names[input_history_lists] = {"HLL ", "ADDRESS ", "RANGE ", "TRACEFIND "};
    for (int list = 0; list < input_history_lists; ++list) {
        for (int n = input_history_depth - 1; n >= 0; --n)
            if (const char* t = input_history_get(list, n))
                out.push_back(std::string("HISTORY.SET ") + names[list] + quoted(t));
    }
    out.push_back("");
    return out;
}

}  // namespace ksx
