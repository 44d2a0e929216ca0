/*
 * Turns the table of the element on top of the main parse stack into a row of softkeys and carries
 * out their presses. softkey_records flattens the table into a list, softkeys_build cuts one page
 * from it and adds the paging and previous-level keys, and softkey_press acts on a slot of the row
 * it is given. Building stores the start of the next page in the shared state and the paging key
 * reads it from there, so a press has to follow a build for the same element.
 */
#include "cli/softkeys.h"

#include <cstring>
#include <string>

#include "cli/command_line.h"
#include "cli/prompt_history.h"
#include "cli/interp.h"
#include "core/devices.h"
#include "core/message.h"
#include "core/services.h"
#include "screen/screen_update.h"

namespace ksx {
namespace {

softkeys_state g_softkeys;

// The two keys of the softkey line itself.
constexpr command_record softkey_key(uint32_t kind, const char* label, const char* help) {
    command_record r;
    r.declared = kind;
    r.abbrev = "";
    r.help = help;
    r.set_label(label);
    return r;
}
// The address of this record matters too: softkeys_build knows a page level by its matched pointer
// being &paging_record.
constexpr command_record paging_record = softkey_key(ck_other, "  other  ", "_cbf_other");
constexpr command_record previous_record = softkey_key(ck_previous, " previous", "_cbf_previous");


bool is_other_label(const command_record& r) { return std::strcmp(r.softkey, "  other  ") == 0; }

void collect(const command_record* table, std::vector<const command_record*>& out,
             std::vector<const command_record*>& others, int depth) {
    // The depth limit ends a chain of includes that leads back into itself.
    if (!table || depth > cmd_include_depth_max) return;
    for (const command_record* r = table;; ++r) {
        if (r->at_end()) {
            // An end record with a parameter continues in that table.
            if (!r->table()) return;
            // One before the first record, because the loop's ++r still runs after continue.
            r = r->table() - 1;
            continue;
        }
        // This test comes before includes are followed, so an include that is inactive or barred
        // from the softkeys hides everything in its table as well.
        if ((r->declared & cf_no_softkey) || cmd_inactive(*r)) continue;
        if (r->kind() == ck_include && !cmd_record_labelled(*r)) {
            // An unlabelled include takes no slot itself: a plain one is expanded in place,
            // another kind is left out.
            if (cmd_is_plain_include(*r)) collect(r->table(), out, others, depth + 1);
            continue;
        }
        if (!cmd_record_labelled(*r)) continue;
        if (r->kind() == ck_include && is_other_label(*r))
            others.push_back(r);
        else
            out.push_back(r);
    }
}

const parse_element* main_top() { return parse_main_saved_top(); }
// The element below the top, when it belongs to the command text: the
// elements of the prompt itself are no level to go back to.
const parse_element* main_previous() {
    const parse_element* t = main_top();
    // The base element is no level either, so the top must stand at least two above it.
    if (t - 1 <= parse_main_base()) return nullptr;
    return (t - 1)->start >= int(cmdline().prompt.size()) ? t - 1 : nullptr;
}

// The element that holds the cursor: its start and the end of its text.
bool element_at_cursor(int cursor, int* from, int* to) {
    // The search runs from the top down, so the innermost element wins. A negative end marks an
    // element without an end yet, which then reaches to the cursor: with elements 2 to 5 and 6 to
    // -1, cursor 8 gives 6 to 8 and cursor 4 gives 2 to 5.
    for (const parse_element* e = main_top(); e > parse_main_base(); --e) {
        if (e->start > cursor) continue;
        if (e->end >= 0 && cursor > e->end) continue;
        *from = e->start;
        *to = e->end >= 0 ? e->end : cursor;
        return true;
    }
    return false;
}

// The text a record's key inserts.
std::string keyword_text(const command_record* r) {
    std::string t = (r->full_name && *r->full_name) ? r->full_name : (r->abbrev ? r->abbrev : "");
    return t + keyword_suffix(r->kind());
}

// The text an argument prompt inserts: the next entry of its argument
// history (repeated presses on one prompt step back through it), else the
// text typed for it last.
std::string argument_text(const command_record* r) {
    // Presses on one prompt count 0, 1, 2 and so on. Another prompt starts at 0 again, and so does
    // the same one after an ordinary keyword, because cmdline_insert_keyword then clears
    // history_prompt.
    if (g_softkeys.history_prompt == r)
        ++g_softkeys.history_index;
    else
        g_softkeys.history_index = 0;
    g_softkeys.history_prompt = r;
    const session_services& session = services().session;
    const char* t = nullptr;
    const int list = arg_prompt_history(*r);
    if (list >= 0 && session.arg_history_entry(list, g_softkeys.history_index, &t)) {
        // A null entry behind the first means the history is used up, so stepping wraps to entry
        // 0. If that is null as well, the prompt inserts an empty text and not the one typed last.
        if (!t && g_softkeys.history_index > 0) {
            g_softkeys.history_index = 0;
            session.arg_history_entry(list, 0, &t);
        }
        return t ? t : "";
    }
    return r->full_name ? r->full_name : "";
}

}  // namespace

const char* keyword_suffix(uint32_t kind) {
    switch (kind) {
        case ck_group:
        case ck_value:
        case ck_final:
        case ck_symbol: return " ";
        case ck_device: return "::";
        case ck_qualifier:
        case ck_subtable: return ".";
        default: return "";
    }
}

softkeys_state& softkeys() { return g_softkeys; }
void softkeys_reset() { g_softkeys = softkeys_state{}; }

int softkey_count() {
    // The lower bound is applied last and wins over both settings: setting 50 with screen_limit 12
    // gives 12, but with screen_limit 2 it gives 3.
    int n = g_softkeys.setting;
    if (g_softkeys.screen_limit > 0 && g_softkeys.screen_limit < n) n = g_softkeys.screen_limit;
    if (n > softkey_count_max) n = softkey_count_max;
    // The paging and previous-level keys need two slots beside one record.
    return n < 3 ? 3 : n;
}

const command_record* softkey_paging_record() { return &paging_record; }
const command_record* softkey_previous_record() { return &previous_record; }

void softkey_records(const command_record* table, std::vector<const command_record*>& out, bool os_fallback) {
    // An element may be a lone argument-prompt record rather than a table:
    // nothing follows it.
    if (table && table->kind() == ck_argument) {
        if (!(table->declared & cf_no_softkey) && !cmd_inactive(*table) && cmd_record_labelled(*table))
            out.push_back(table);
        return;
    }
    // Both walks share this list, so records labelled "  other  " end up behind the OS device's
    // commands too.
    std::vector<const command_record*> others;
    collect(table, out, others, 0);
    if (os_fallback && device_is_top_table(table) && device_os()) collect(device_os()->commands, out, others, 0);
    out.insert(out.end(), others.begin(), others.end());
}

int softkeys_build(const parse_element* element, const parse_element* previous, const command_record** values,
                   int count) {
    // Blanking comes first so that the early return below leaves no stale pointers in the caller's
    // row.
    for (int i = 0; i < count; ++i) values[i] = nullptr;
    g_softkeys.next_page = 0;
    if (count < 1 || !element) return count;
    std::vector<const command_record*> list;
    softkey_records(element->element, list, true);
    // A page element shows the records from its start on.
    size_t skip = element->matched == &paging_record ? size_t(element->callback) : 0;
    // The table may offer fewer records now than when the page was opened; without the clamp the
    // unsigned subtraction below would wrap.
    if (skip > list.size()) skip = list.size();
    const int slots = count - 1;
    const size_t remaining = list.size() - skip;
    size_t shown = remaining;
    if (remaining > size_t(slots)) {
        // One more slot goes to the paging key. With count 12 and 30 records, slots is 11, so 10
        // records show, values[10] pages and next_page is 10. The second page shows 10 more and
        // sets 20; the third has 10 left, which fit without a paging key.
        shown = size_t(slots > 1 ? slots - 1 : 0);
        values[slots - 1] = &paging_record;
        g_softkeys.next_page = int(skip + shown);
    }
    for (size_t i = 0; i < shown; ++i) values[i] = list[skip + i];
    values[count - 1] = previous ? &previous_record : nullptr;
    return count;
}

int softkey_press(int index, const command_record* const* values, int count) {
    if (index < 0 || index >= count) return 0;
    const command_record* r = values[index];
    // A blank, inactive or locked key counts as handled and does nothing; 0 is kept for an index
    // outside the row.
    if (!r) return 1;
    if (cmd_inactive(*r) || cmd_locked(*r)) return 1;
    switch (r->kind()) {
        case ck_previous: cmdline_back(); return 1;
        case ck_other: {
            const parse_element* top = main_top();
            // A page is a further level over the same table, so the previous-level key leads back
            // to the page before it.
            if (top && parse_main_push(top->element, g_softkeys.next_page, &paging_record)) {
                // The page starts where the one below started.
                softkeys_changed();
            }
            return 1;
        }
        case ck_include:
            if (parse_main_push(r->table(), 0, nullptr)) softkeys_changed();
            return 1;
        case ck_header: return cmdline_enter() ? 2 : 1;
        case ck_menu:
            // Cleared before the command runs, so that a message the command puts out is not
            // wiped.
            msg_clear(msg_class_line);
            if (r->handler) {
                cmd_call_handler(*r);
            } else {
                const std::string text = r->text() ? r->text() : keyword_text(r);
                cmd_execute(text.c_str());
            }
            return 1;
        default: cmdline_insert_keyword(r); return 1;
    }
}

int softkey_press_current(int index) {
    const int n = softkey_count();
    // The row is built afresh and not taken from g_softkeys.values, so the press fits the stack as
    // it is now and next_page belongs to this row.
    std::vector<const command_record*> v(size_t(n), nullptr);
    softkeys_build(main_top(), main_previous(), v.data(), n);
    return softkey_press(index, v.data(), n);
}

void cmdline_insert_keyword(const command_record* record) {
    if (!record) return;
    command_line_state& cl = cmdline();
    const std::string text = record->kind() == ck_argument ? argument_text(record) : keyword_text(record);
    if (record->kind() != ck_argument) g_softkeys.history_prompt = nullptr;
    // The range starts as the whole edit text and stays so when element_at_cursor finds nothing: a
    // prompt of 3 characters with 2 typed gives 3 to 5.
    int from = int(cl.prompt.size()), to = int(cl.prompt.size() + cl.edit.size());
    element_at_cursor(cl.cursor, &from, &to);
    // An element can begin inside the prompt, which must not be overwritten.
    if (from < int(cl.prompt.size())) from = int(cl.prompt.size());
    cl.ops->replace(from, to, text.c_str());
    cl.ops->set_cursor(from + int(text.size()));
    cmdline_parse();
    cmdline_refresh();
}

void cmdline_back() {
    command_line_state& cl = cmdline();
    const parse_element* top = main_top();
    // Going back takes two presses when the cursor is behind the element's start: the first only
    // moves the cursor there, the next drops the element.
    if (top && top->start > 0 && cl.cursor > top->start) {
        cl.ops->set_cursor(top->start);
    } else if (top && top > parse_main_base()) {
        // True only for an element starting at 0 or below, since the branch above took the other
        // cases with the cursor past the start. Its text is still in the line, so the line is
        // parsed again.
        const bool had_text = cl.cursor > top->start;
        parse_main_drop_top();
        const parse_element* below = main_top();
        if (below->start > 0) cl.ops->set_cursor(below->start);
        if (had_text) cmdline_parse();
    }
    softkeys_changed();
    cmdline_refresh();
}

void softkeys_changed() { screen_updates().softkeys_rebuild = true; }

bool softkey_labels(std::vector<softkey_entry>& out) {
    const int n = softkey_count();
    g_softkeys.values.assign(size_t(n), nullptr);
    softkeys_build(main_top(), main_previous(), g_softkeys.values.data(), n);
    out.clear();
    for (const command_record* r : g_softkeys.values) {
        // A blank key still adds an entry, which keeps entry i in step with slot i. labels_off
        // blanks the labels alone: values is filled as usual and softkey_press does not look at
        // the flag.
        softkey_entry e;
        if (r && !g_softkeys.labels_off) {
            // The label's style is the record's kind; 0x80 shows it disabled.
            e.flags = uint8_t(r->kind() | (cmd_locked(*r) ? 0x80 : 0));
            e.text = r->softkey;
        }
        out.push_back(e);
    }
    return true;
}

}  // namespace ksx
