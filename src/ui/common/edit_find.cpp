/*
 * Decides what an Edit menu command acts on and whether it is enabled, maps it to the code sent to
 * the core, and runs find and replace on a host editor's text. Searching works on a text_buffer
 * whose selection is both the starting point and the result, so repeated calls walk through the
 * matches. find_request chooses between this local search and an event that leaves the work to the
 * core.
 */
#include "ui/common/edit_find.h"

#include <algorithm>
#include <cctype>

#include "ui/common/input_events.h"

namespace ksx {

// The order decides: command line focus beats an active window, and the editor flag beats a shown
// edit line.
edit_target edit_target_of(bool command_focus, bool has_active, uint16_t active_flags, bool has_edit_line) {
    if (command_focus) return edit_target::command_line;
    if (!has_active) return edit_target::core_window;
    if (active_flags & 0x10) return edit_target::editor;
    if (has_edit_line) return edit_target::edit_line;
    return edit_target::core_window;
}

bool edit_item_enabled(int id, const edit_context& c) {
    // For these two targets undo, cut, paste and delete stay enabled whatever the context's flags
    // say, as those flags describe the command line or an editor.
    const bool core_or_line = c.target == edit_target::core_window || c.target == edit_target::edit_line;
    switch (id) {
        case edit_paste: return core_or_line || c.clipboard_has_text;
        case edit_undo: return core_or_line || c.can_undo;
        case edit_cut:
        case edit_delete: return core_or_line || c.has_selection;
        case edit_copy: return true;
        case edit_find: return !c.command_focus;
        case edit_replace: return c.target == edit_target::editor;
        case edit_goto_line: return false;
        case edit_find_next:
        case edit_find_previous: return !c.command_focus && c.find_text_exists;
        case edit_goto_selection:
        case edit_store_position:
        case edit_recall_position: return c.target == edit_target::editor || c.target == edit_target::edit_line;
        default: return true;
    }
}

// Apart from Delete, the values are the letter's place in the alphabet, as Ctrl gives it: C is 3,
// V 22, X 24, Z 26 and F 6.
uint16_t edit_key_char(int id) {
    switch (id) {
        case edit_delete: return 127;
        case edit_copy: return 3;
        case edit_cut: return 24;
        case edit_paste: return 22;
        case edit_undo: return 26;
        case edit_find: return 6;
        default: return 0;
    }
}

uint16_t edit_window_code(int id) {
    switch (id) {
        case edit_delete: return 18;
        case edit_copy: return 12;
        case edit_cut: return 16;
        case edit_paste: return 17;
        case edit_undo: return 19;
        default: return 0;
    }
}

// The action fills the low byte and the flags start at 0x100, so they never overlap: replace all
// (2) with whole word, downwards, gives 0x402.
uint16_t find_flags(uint8_t action, bool down, bool match_case, bool whole_word) {
    uint16_t f = action;
    if (!down) f |= find_backward;
    if (match_case) f |= find_match_case;
    if (whole_word) f |= find_whole_word;
    return f;
}

namespace {

// The cast matters: std::tolower is undefined for negative values other than EOF, which a signed
// char above 0x7F would yield.
char fold(char c) { return char(std::tolower(uint8_t(c))); }

bool same_folded(const std::string& a, size_t at, const std::string& b) {
    if (at + b.size() > a.size()) return false;
    for (size_t i = 0; i < b.size(); ++i)
        if (fold(a[at + i]) != fold(b[i])) return false;
    return true;
}

// Characters that end a word. The host's edit controls end lines with LF.
bool word_gap(char c) { return c == '\t' || c == '\r' || c == '\n' || c == ' ' || c == ',' || c == '.'; }

// Needs a non-empty n, since n[0] is read; editor_search ensures it.
bool match_at(const std::string& t, size_t at, const std::string& n, bool match_case, bool whole_word) {
    if (at + n.size() > t.size()) return false;
    if (fold(t[at]) != fold(n[0])) return false;
    if (match_case ? t.compare(at, n.size(), n) != 0 : !same_folded(t, at, n)) return false;
    if (!whole_word) return true;
    // Both neighbours must be a gap or the text's edge: "cat" matches as a whole word in "a cat,"
    // but not in "(cat)", because brackets are no gaps.
    if (at > 0 && !word_gap(t[at - 1])) return false;
    const size_t end = at + n.size();
    return end == t.size() || word_gap(t[end]);
}

}  // namespace

bool editor_search(text_buffer& b, const std::string& n, bool down, bool match_case, bool whole_word) {
    if (n.empty() || n.size() > b.text.size()) return false;
    // Signed, so that an upward search can step below 0 and end the loop.
    long pos = long(b.sel_start);
    // Without this step the selected match would be found again. The comparison ignores case even
    // when match_case is set.
    if (b.sel_end - b.sel_start == n.size() && same_folded(b.text, b.sel_start, n)) pos += down ? 1 : -1;
    const long last = long(b.text.size() - n.size());
    // A start behind the last possible match ends a downward search at once and pulls an upward
    // one back. In "abcabc" with the second "abc" selected, last is 3 and pos 4, so searching down
    // fails; there is no wrap to the start.
    if (pos > last) pos = down ? last + 1 : last;
    for (; down ? pos <= last : pos >= 0; pos += down ? 1 : -1) {
        if (!match_at(b.text, size_t(pos), n, match_case, whole_word)) continue;
        b.sel_start = size_t(pos);
        b.sel_end = size_t(pos) + n.size();
        return true;
    }
    return false;
}

void editor_replace_selection(text_buffer& b, const std::string& r) {
    // The end is clamped to the text first and the start to the end after it, so that replace gets
    // a valid range.
    if (b.sel_end > b.text.size()) b.sel_end = b.text.size();
    if (b.sel_start > b.sel_end) b.sel_start = b.sel_end;
    b.text.replace(b.sel_start, b.sel_end - b.sel_start, r);
    // The caret lands behind the new text with nothing selected, which editor_replace_all relies
    // on.
    b.sel_start = b.sel_end = b.sel_start + r.size();
}

int editor_replace_all(text_buffer& b, const std::string& find, const std::string& r, bool match_case,
                       bool whole_word) {
    const size_t keep_start = b.sel_start, keep_end = b.sel_end;
    // The search starts from the selection, so the caret must go to 0 to cover the whole text. An
    // empty find text never matches, so the loop then ends with 0 replacements.
    b.sel_start = b.sel_end = 0;
    int n = 0;
    // Each search starts at the caret behind the previous replacement, so a
    // replacement that holds the find text is not found again.
    while (editor_search(b, find, true, match_case, whole_word)) {
        editor_replace_selection(b, r);
        ++n;
    }
    // The old offsets are not shifted by the replacements, only limited to the new length: a
    // selection of 3 to 4 in a text that shrinks to 2 bytes becomes 2 to 2.
    b.sel_start = std::min(keep_start, b.text.size());
    b.sel_end = std::min(keep_end, b.text.size());
    return n;
}

bool find_request(gui_side& s, int window, text_buffer* editor, uint8_t action, bool down, bool match_case,
                  bool whole_word, const std::string& find, const std::string& replace) {
    const uint16_t flags = find_flags(action, down, match_case, whole_word);
    if (!editor) {
        const bool with_replace = action == find_action_replace || action == find_action_replace_all;
        event_find(s, window, flags, find, with_replace ? replace : std::string());
        // The core does the searching here, so no result is known yet.
        return false;
    }
    switch (action) {
        case find_action_next: {
            const bool found = editor_search(*editor, find, down, match_case, whole_word);
            // The event goes out whether or not the search succeeded; a downward hit without other
            // options carries 0x1800.
            event_find(s, window, uint16_t(flags | find_in_editor | (found ? find_found : 0)), find, "");
            return found;
        }
        // Both replace actions change the buffer without sending an event, and return false even
        // when text was replaced.
        case find_action_replace: editor_replace_selection(*editor, replace); return false;
        case find_action_replace_all: editor_replace_all(*editor, find, replace, match_case, whole_word); return false;
        default: return false;
    }
}

void position_command(gui_side& s, int window, bool is_editor, int id) {
    if (is_editor) return;
    const uint8_t action = id == edit_goto_selection    ? find_action_goto
                           : id == edit_store_position  ? find_action_store
                           : id == edit_recall_position ? find_action_recall
                                                        : 0;
    // 0 marks an id that is no position command; the same value is find_action_next, so it must
    // not be sent.
    if (!action) return;
    event_find(s, window, action, "", "");
}

}  // namespace ksx
