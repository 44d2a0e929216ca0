/*
 * Keeps the prompt, the edit text and the cursor in one shared model and passes it to the screen
 * as differences. Edits set the model's `changed` flag; after a screen update cmdline_send
 * compares the model with the `shown_` fields and sends what differs. Parsing goes through the
 * installed operation set and then rebuilds the softkeys, so a text has to be stored before it is
 * parsed. Enter runs the line directly, whatever set is installed. Device prefixes switch the
 * prompt, and dropped files become text of the line.
 */
#include "cli/command_line.h"

#include <cstring>

#include "cli/args_words.h"
#include "cli/interp.h"
#include "cli/softkeys.h"
#include "core/devices.h"
#include "core/driver.h"
#include "core/message.h"
#include "files/host_files.h"
#include "proto/screen_proto.h"
#include "screen/screen_update.h"

namespace ksx {
namespace {

command_line_state g_command_line;

int parse_execute() { return cmd_execute_typed(); }
int parse_none() { return 0; }
void replace_none(int, int, const char*) {}

int prompt_len() { return int(g_command_line.prompt.size()); }
int line_end() { return int(g_command_line.prompt.size() + g_command_line.edit.size()); }

// With the prompt "B::" and the edit text "LOG" the cursor may stand at 3 to 7.
int clamp_cursor(int c) {
    if (c < prompt_len()) return prompt_len();
    // One behind the end is allowed: the word before it counts as complete.
    if (c > line_end() + 1) return line_end() + 1;
    return c;
}

// The command of a dropped file, by the file kind of its extension. Kinds
// without a command of their own use "D.LOAD "; the search covers the
// extensions of kinds 0-21.
constexpr const char* drop_commands[22] = {
    "D.LOAD ",     // 0 none
    nullptr,       // 1
    "TYPE ",       // 2 .log
    "TYPE ",       // 3 .log
    "CD.DO ",      // 4 .cmm
    "CD.DO ",      // 5 .cmm
    "A.LOAD ",     // 6 .ad
    "TYPE ",       // 7 .lst
    "A.P ",        // 8 .ts
    "DUMP ",       // 9 .bak
    "TYPE ",       // 10 .asm
    "PERF.P ",     // 11 .ps
    "SYS.BF ",     // 12 .bnk
    "PER ",        // 13 .per
    "A.LOAD ",     // 14 .tad
    "A.P ",        // 15 .tap
    "P.P ",        // 16 .pat
    "P.LOAD ",     // 17 .pac
    "A.COV.LOAD ", // 18 .acd
    "MENU.P ",     // 19 .men
    "DIALOG.P ",   // 20 .dlg
    nullptr,       // 21 .ksx
};

bool ext_equal(const char* a, const char* b) {
    // Folding covers the letters a to z alone; other bytes must match exactly.
    const bool fold = file_conventions().name_case != 0;
    for (; *a && *b; ++a, ++b) {
        char x = *a, y = *b;
        if (fold) {
            if (x >= 'a' && x <= 'z') x = char(x - 32);
            if (y >= 'a' && y <= 'z') y = char(y - 32);
        }
        if (x != y) return false;
    }
    // At least one text has ended here, so this holds only when both have: ".c" does not equal
    // ".cmm".
    return *a == *b;
}

}  // namespace

int cmdline_placeholder_none() { return 0; }
int cmdline_parse_preview() { return cmd_preview_typed(); }

const cmdline_ops cmdline_ops_normal = {cmdline_placeholder_none, cmdline_parse_preview, cmdline_replace_text,
                                        cmdline_set_cursor};
const cmdline_ops cmdline_ops_executing = {cmdline_placeholder_none, parse_execute, cmdline_replace_text,
                                           cmdline_set_cursor};
// Replacements are dropped in this set, but the cursor still moves and is still sent.
const cmdline_ops cmdline_ops_inert = {cmdline_placeholder_none, parse_none, replace_none, cmdline_set_cursor};

command_line_state& cmdline() { return g_command_line; }
// Also puts back the normal operation set and clears `shown_valid`, so the next send after a
// change carries prompt, text and caret again.
void cmdline_reset() { g_command_line = command_line_state{}; }

void cmdline_after_screen_update() { cmdline_send(); }

void device_activate_tables_full(device_record* dev) {
    devreg().current = dev;
    // The device's functions are looked up before the main table's; its
    // access-class names come with them (the table's second record).
    devreg().active_functions = dev ? dev->functions : nullptr;
}

// The edit text is left as it is, so the cursor ends up in front of any text still there. Without
// a current device the prompt is empty.
void cmdline_show_prompt() {
    device_record* d = device_current();
    g_command_line.device = d;
    devreg().last_shown = d;
    if (d) device_activate_tables(d);
    g_command_line.prompt = d ? d->prompt : "";
    g_command_line.cursor = prompt_len();
    softkeys_changed();
    cmdline_refresh();
}

// Writes the model directly instead of through the operation set, so the inert set does not stop
// it.
void cmdline_store_text(const char* text, int cursor) {
    std::string t = text ? text : "";
    // With the prompt "B::", "B::LOG" is stored as "LOG". One copy is dropped, not repeated ones.
    if (!g_command_line.prompt.empty() && t.compare(0, g_command_line.prompt.size(), g_command_line.prompt) == 0) t.erase(0, g_command_line.prompt.size());
    // The edit text and the prompt share the command line's 4,200 characters.
    const size_t room = size_t(cmd_buffer_size) > g_command_line.prompt.size() ? size_t(cmd_buffer_size) - g_command_line.prompt.size() : 0;
    if (t.size() > room) t.resize(room);
    g_command_line.edit = t;
    const int end = line_end();
    g_command_line.cursor = cursor < 0 || cursor > end ? end : (cursor < prompt_len() ? prompt_len() : cursor);
    g_command_line.changed = true;
}

void cmdline_set_text(const char* text) {
    cmdline_store_text(text, -1);
    cmdline_parse();
    cmdline_refresh();
}

int cmdline_parse() {
    const int r = g_command_line.ops->parse();
    const char* topic = interp().help_topic;
    // Copied, so that the topic no longer depends on the interpreter's pointer; null becomes an
    // empty text.
    g_command_line.help_topic = topic ? topic : "";
    softkeys_changed();
    return r;
}

const char* cmdline_help_topic() { return g_command_line.help_topic.c_str(); }

int cmdline_enter() {
    // The line on the screen is cleared by what is sent after the line ran:
    // the edit text is empty then (or kept with the error mark).
    msg_clear(msg_class_line);
    g_command_line.error_mark = -1;
    const int r = cmd_execute_typed();
    // A nonzero result puts the cursor behind the edit text that is left, which is right behind
    // the prompt when the run emptied it.
    if (r) g_command_line.cursor = line_end();
    softkeys_changed();
    cmdline_refresh();
    return r;
}

std::string cmdline_line() { return g_command_line.prompt + g_command_line.edit; }

// Example: prompt "B::", edit text "D.LO x", from 3, to 7, text "D.LOAD". The offsets are 0 and 4,
// " x" is kept, and the edit text becomes "D.LOAD x".
void cmdline_replace_text(int from, int to, const char* text) {
    const int p = prompt_len();
    if (from < p) from = p;
    if (to < from) to = from;
    std::string edit = g_command_line.edit;
    const size_t f = size_t(from - p);
    const size_t t = size_t(to - p);
    // Taken before the text is cut at `from`, which would lose it.
    const std::string kept = t < edit.size() ? edit.substr(t) : std::string();
    if (f > edit.size()) {
        // A position behind the end: one blank stands between.
        edit += ' ';
    } else {
        edit.resize(f);
    }
    if (text) {
        edit += text;
        // The kept part goes back whole or not at all; it is never cut in the middle.
        if (p + edit.size() + kept.size() < size_t(cmd_buffer_size)) edit += kept;
    }
    if (p + edit.size() >= size_t(cmd_buffer_size)) edit.resize(size_t(cmd_buffer_size) - size_t(p) - 1);
    g_command_line.edit = edit;
    // Otherwise the cursor keeps its column, so a caller that wants it behind the new text sets it
    // afterwards, as completion does.
    if (g_command_line.cursor > line_end() + 1) g_command_line.cursor = line_end();
    g_command_line.changed = true;
}

void cmdline_set_cursor(int position) {
    g_command_line.cursor = clamp_cursor(position);
    g_command_line.changed = true;
}

void cmdline_cursor_to_end() {
    int c = line_end();
    // The cast makes bytes from 0x80 up count as word characters where char is signed. "B::" with
    // "LOG" gives 7, and "LOG " also gives 7, its plain end.
    if (!g_command_line.edit.empty() && static_cast<unsigned char>(g_command_line.edit.back()) > ' ') ++c;
    g_command_line.cursor = c;
    g_command_line.changed = true;
}

int cmdline_get_cursor() { return g_command_line.cursor; }

void cmdline_refresh() { g_command_line.changed = true; }

// The caret counts from the start of the edit text, unlike the model's cursor. `shown_prompt` is
// untouched, so a changed prompt is still sent.
void cmdline_note_shown(const std::string& text, int caret) {
    g_command_line.shown_valid = true;
    g_command_line.shown_text = text;
    g_command_line.shown_caret = caret;
}

bool cmdline_send() {
    if (!g_command_line.changed) return false;
    g_command_line.changed = false;
    proto::msg_command_line m;
    // The extra position behind the end exists only in the model: with "B::" and "LOG" a cursor at
    // 7 is sent as caret 3.
    const int caret = (g_command_line.cursor > line_end() ? line_end() : g_command_line.cursor) - prompt_len();
    if (!g_command_line.shown_valid || g_command_line.shown_prompt != g_command_line.prompt) {
        m.flags |= 1;
        m.prompt = g_command_line.prompt;
    }
    if (!g_command_line.shown_valid || g_command_line.shown_text != g_command_line.edit) {
        m.flags |= 2;
        m.text = g_command_line.edit;
    }
    // A new text always takes its caret along, even when the caret's number is unchanged.
    if (!g_command_line.shown_valid || g_command_line.shown_caret != caret || (m.flags & 2)) {
        m.flags |= 4;
        m.caret = uint16_t(caret < 0 ? 0 : caret);
    }
    // Reached only when `changed` was set, so whoever requests the focus must mark the model as
    // changed too.
    if (g_command_line.focus_pending) {
        m.flags |= 8;
        g_command_line.focus_pending = false;
    }
    if (!m.flags) return false;
    g_command_line.shown_valid = true;
    g_command_line.shown_prompt = g_command_line.prompt;
    g_command_line.shown_text = g_command_line.edit;
    g_command_line.shown_caret = caret;
    scr_send_command_line(m);
    return true;
}

// An empty name becomes a pair of quotes, so that it still counts as a word. The name a "b" is
// written as "a ""b""".
std::string text_quote_word(const std::string& name) {
    if (name.find(' ') == std::string::npos && name.find('\t') == std::string::npos &&
        name.find('"') == std::string::npos && !name.empty())
        return name;
    std::string q = "\"";
    for (char c : name) {
        if (c == '"') q += '"';
        q += c;
    }
    q += '"';
    return q;
}

const char* file_drop_command(const char* name) {
    const char* ext = file_name_extension(name ? name : "");
    const char* e = ext && *ext == '.' ? ext : "";
    // The lowest kind with the extension decides. The extensions are read from the current table,
    // so changing a kind's extension also changes which files get its command.
    for (int kind = 0; kind < 22; ++kind) {
        if (!ext_equal(file_kind_extension(kind), e)) continue;
        if (drop_commands[kind]) return drop_commands[kind];
        // A known kind without a command ends the search and gets the default, as a name without
        // an extension does.
        break;
    }
    return drop_commands[0];
}

void cmdline_insert_file(const char* name, int as_command) {
    const std::string word = text_quote_word(name ? name : "");
    std::string edit;
    if (as_command) {
        edit = std::string(file_drop_command(name)) + word;
    } else {
        // The name goes behind the whole edit text, not at the cursor, with a blank between unless
        // one is there.
        edit = g_command_line.edit;
        if (!edit.empty() && edit.back() != ' ') edit += ' ';
        edit += word;
    }
    cmdline_store_text(edit.c_str(), -1);
    cmdline_parse();
    cmdline_refresh();
}

// `dev` must not be null, since its command table is read on every path.
void device_prefix_run(device_record* dev) {
    device_activate_tables(dev);
    interp_state& s = interp();
    // The scan position is checked against the buffer before it is used as an index; outside it,
    // nothing counts as following.
    const bool text_follows = s.scan >= 0 && s.scan < cmd_buffer_size && s.buffer[s.scan] != 0;
    // A preview must not switch the prompt while the user is typing, and a prefix with a command
    // behind it leaves the prompt alone too.
    if (s.execute_mode == exec_preview || text_follows) {
        cmd_dispatch_line(dev->commands);
        return;
    }
    // The prefix alone switches the command line to the device; the prompt
    // is then parsed again for the next command.
    cmdline_show_prompt();
    g_command_line.cursor = line_end();
    cmd_dispatch_line(dev->commands);
    cmd_finish(2);
}

}  // namespace ksx
