/*
 * Keeps the one current message and shows it in message area 0. A key or literal text becomes the
 * state's text, compose resolves it to cells that carry an attribute above the character byte, and
 * place_cells lays them out, with a marker for syntax errors. Fatal and plain texts skip the
 * resolving, which lets them report failures of the resolving itself. The raise functions show a
 * message where one is given and then throw command_abort, so they do not return to their caller.
 */
#include "core/message.h"

#include <cctype>
#include <cstring>

#include "core/host.h"
#include "core/msgtext.h"
#include "core/recovery.h"
#include "core/services.h"

namespace ksx {
namespace {

// The sound of an error message: level 1, sound 5.
constexpr int error_sound = 0x105;

// The forms of a resolved message.
enum : int {
    msg_form_error = 0,
    msg_form_warning = 1,
};

message_state g_message;

bool is_key(const char* t) { return t && t[0] == '#'; }

// Builds cells from a literal text with one attribute, at most 255.
int literal_cells(const char* text, uint32_t attribute, uint32_t* out) {
    int n = 0;
    for (const char* p = text; p && *p && n < msg_max_cells; ++p) out[n++] = attribute | static_cast<unsigned char>(*p);
    return n;
}

// Only "##" keys ask for the failing range; for other texts both marks become -1, so no earlier
// range stays behind.
void note_marks(const char* key) {
    g_message.mark_begin = g_message.mark_end = -1;
    if (key && key[0] == '#' && key[1] == '#') services().command.error_position(&g_message.mark_begin, &g_message.mark_end);
}

void append_text(uint32_t* cells, int& n, int max, const std::string& s, uint32_t attr) {
    for (unsigned char c : s) {
        if (n >= max) return;
        cells[n++] = attr | c;
    }
}

// Places composed cells into the message line; "##" keys get the marker
// under the failing column.
void place_cells(message_state& m, const uint32_t* cells, int n, uint32_t attr, bool syntax) {
    // An unset or oversized line width falls back to the size of the cell buffer.
    int W = m.line_width;
    if (W <= 0 || W > msg_max_cells) W = msg_max_cells;
    if (n > W) n = W;
    const int c = syntax ? services().command.error_column() : -1;
    m.mark_column = -1;
    if (c < 0) {
        for (int i = 0; i < n; ++i) m.cells[i] = cells[i];
        m.cell_count = n;
        return;
    }
    for (int i = 0; i < W; ++i) m.cells[i] = attr | ' ';
    const uint32_t marker = attr | 0x1E;
    int used = n;
    if (c > 0 && c + n + 2 < W) {
        // Text to the right of the marker: on an 80-column line with 20 cells and column 10, the
        // marker is at 10, the text fills 12 to 31 and 32 cells are used.
        m.cells[c] = marker;
        for (int i = 0; i < n; ++i) m.cells[c + 2 + i] = cells[i];
        used = c + 2 + n;
        m.mark_column = c;
    } else if (c >= n + 2) {
        // Text to the left, ending two columns before the marker: column 70 with 20 cells puts the
        // text at 48 to 67. A column past the line, such as 90, counts as 80 for the placing and
        // gets no marker.
        const int e = c < W ? c : W;
        if (n > e - 2) n = e - 2;  // a line-wide text ends before the line's end
        for (int i = 0; i < n; ++i) m.cells[e - n - 2 + i] = cells[i];
        if (c < W) {
            m.cells[c] = marker;
            m.mark_column = c;
            used = c + 1;
        } else {
            used = e - 2;
        }
    } else if (c >= 2 && c < W - 2) {
        // Text on both sides of the marker: 60 cells with column 40 put 39 cells at 0 to 38, the
        // marker at 40 and the other 21 at 42 to 62.
        int k = 0;
        for (; k < c - 1 && k < n; ++k) m.cells[k] = cells[k];
        m.cells[c] = marker;
        m.mark_column = c;
        int col = c + 2;
        for (int i = k; i < n && col < W; ++i) m.cells[col++] = cells[i];
        used = col;
    } else {
        // No layout fits a marker here, as with column 0, so the text stands alone.
        for (int i = 0; i < n; ++i) m.cells[i] = cells[i];
    }
    m.cell_count = used;
}


// Turns the current message (its text) into message cells of the form
// (msg_form_*). Implements the recursion guard, literal texts starting with
// '!', placeholders and the marker placement.
void compose(int form) {
    message_state& m = msg_state();
    // A second entry while a text is being looked up means that the lookup itself reported an
    // error. The fatal message does not come back through here, which ends the recursion, and the
    // cleared flag lets the next message start afresh.
    if (m.composing) {
        m.composing = false;
        msg_show_fatal("fatal error: recursive error looping");
        return;
    }
    const uint32_t attr = form == msg_form_warning ? attr_warning : attr_fatal;
    const uint32_t pattr = form == msg_form_warning ? attr_warning_param : attr_error_param;
    uint32_t cells[254];
    int n = 0;
    if (form == msg_form_warning) append_text(cells, n, 254, "Warning: ", attr);
    // A copy, because a message shown during the lookup replaces m.text.
    const std::string topic = m.text;
    if (!topic.empty() && topic[0] == '!') {
        // A literal text: shown from its third character on.
        std::string lit = topic.size() > 2 ? topic.substr(2) : std::string();
        for (size_t i = 0; i < lit.size() && n < 254; ++i) {
            unsigned char c = lit[i];
            if (c == 12 && i + 1 < lit.size() && std::isdigit(static_cast<unsigned char>(lit[i + 1]))) {
                // Byte 12 and a digit insert that parameter. The text after the digit, up to and
                // including byte 3, is skipped; without a byte 3 everything to the end is skipped.
                append_text(cells, n, 254, m.params[lit[i + 1] - '0'], pattr);
                i += 1;
                while (i + 1 < lit.size() && lit[i + 1] != 3) ++i;
                if (i + 1 < lit.size()) ++i;
                continue;
            }
            if (c == 1 || c == 3) continue;
            cells[n++] = attr | c;
        }
        place_cells(m, cells, n, attr, false);
        return;
    }
    m.composing = true;
    if (topic.size() < 2) {
        std::string t = "Invalid Warning/Error: " + topic;
        m.composing = false;
        msg_show_fatal(t.c_str());
        return;
    }
    // The online help's text first, then the program's message table.
    msgtext_entry from_help;
    const bool in_help = services().help.message_text(topic.c_str(), from_help.text, from_help.slots);
    if (!in_help && !msgtext_loaded()) {
        m.composing = false;
        msg_show_fatal("warning file 'help.ksx' not available!");
        return;
    }
    const msgtext_entry* e = in_help ? &from_help : msgtext_find(topic.c_str());
    if (!e) {
        // A key without a text is still shown by its name, so the message is not lost.
        std::string t = (form == msg_form_warning ? "warning occured, id='" : "error occured, id='") + topic + "' ";
        append_text(cells, n, 254, t, attr);
    } else {
        const std::string& s = e->text;
        int slot = 0;
        for (size_t i = 0; i < s.size() && n < 254; ++i) {
            char c = s[i];
            if (c == '<' && i + 1 < s.size() && s[i + 1] != '>') {
                size_t close = s.find('>', i + 1);
                if (close != std::string::npos) {
                    int idx = slot < 10 ? e->slots[slot] : 0;
                    ++slot;
                    if (idx < 0 || idx >= msg_param_slots) idx = 0;
                    append_text(cells, n, 254, m.params[idx], pattr);
                    // The loop's own step then moves past the bracket.
                    i = close;
                    continue;
                }
                // No closing bracket: the rest is text as it stands.
            }
            cells[n++] = attr | static_cast<unsigned char>(c);
        }
    }
    m.composing = false;
    const bool syntax = topic.size() >= 2 && topic[0] == '#' && topic[1] == '#';
    place_cells(m, cells, n, attr, syntax);
}

void show_resolved(const char* key_or_text, int form) {
    services().screen.sound(error_sound);
    note_marks(key_or_text);
    msg_set_state(nullptr, msg_class_error, key_or_text);
    compose(form);
    // Set after compose, because a fatal message from there clears last_key.
    g_message.last_key = is_key(key_or_text) ? key_or_text : "";
    services().screen.area_write(0, g_message.cells, g_message.cell_count, is_key(key_or_text) ? key_or_text : nullptr);
    // Parameters serve one message only and must be set again before the next, which would
    // otherwise show old values.
    for (std::string& p : g_message.params) p.clear();
}

}  // namespace

message_state& msg_state() { return g_message; }
void msg_reset() { g_message = message_state{}; }

// Makes a message the current one, or returns 0 and changes nothing when an error is showing and
// the new message is a window's or plain information. A null text keeps the earlier one.
int msg_set_state(msg_display_fn routine, int klass, const char* text) {
    if ((g_message.klass & msg_error_showing) != 0 && ((klass & msg_class_window) || klass == msg_class_info))
        return 0;
    if (klass & msg_class_error) g_message.error_this_pass = true;
    g_message.sticky = (klass & msg_sticky) != 0;
    g_message.shown_at = ticks_now();
    g_message.routine = routine;
    g_message.klass = klass;
    if (text) g_message.text = text;
    return 1;
}

// Clears the message when its class shares a bit with the mask. Returns 0 after clearing,
// otherwise the class that stays, which is also 0 when nothing was showing.
int msg_clear(int mask) {
    if (g_message.klass & mask) {
        g_message.klass = 0;
        g_message.text.clear();
        g_message.routine = nullptr;
        g_message.sticky = false;
        g_message.cell_count = 0;
        g_message.mark_begin = g_message.mark_end = -1;
        g_message.mark_column = -1;
        return 0;
    }
    return g_message.klass;
}

void msg_set_param(int slot, const std::string& text) {
    // A slot out of range is ignored, and a text longer than 255 characters is cut.
    if (slot >= 0 && slot < msg_param_slots) g_message.params[slot] = text.substr(0, 255);
}

void msg_show_error(const char* key_or_text) { show_resolved(key_or_text, msg_form_error); }
void msg_show_warning(const char* key_or_text) { show_resolved(key_or_text, msg_form_warning); }

// Shows the text as it stands, without lookup or parameters, so it works while compose is busy and
// when the message table is missing.
void msg_show_fatal(const char* text) {
    uint32_t cells[msg_max_cells];
    const int n = literal_cells(text, attr_fatal, cells);
    services().screen.sound(error_sound);
    msg_set_state(nullptr, msg_class_error, "_win_fatalerror");
    std::memcpy(g_message.cells, cells, sizeof(uint32_t) * size_t(n));
    g_message.cell_count = n;
    g_message.mark_column = -1;
    g_message.last_key.clear();
    services().screen.area_write(0, cells, n, nullptr);
}

int msg_show_text(const char* text, const char* help_topic, int klass, bool show, uint32_t attribute) {
    uint32_t scratch[msg_max_cells];
    const int n = literal_cells(text, attribute, scratch);
    // A refused message leaves the stored error alone; the write below depends on show only, not
    // on this result.
    if (msg_set_state(nullptr, klass, help_topic ? help_topic : "")) {
        std::memcpy(g_message.cells, scratch, sizeof(uint32_t) * size_t(n));
        g_message.cell_count = n;
        g_message.mark_column = -1;
        g_message.last_key.clear();
    }
    if (show) return services().screen.area_write(0, scratch, n, nullptr);
    return n;
}

void msg_show_info(const char* text) { msg_show_text(text, nullptr, msg_class_info, true, attr_text); }
void msg_show_notice(const char* text) { msg_show_text(text, nullptr, msg_class_notice, true, attr_text); }
void msg_show_highlight(const char* text) { msg_show_text(text, nullptr, msg_class_notice, true, attr_highlight); }

void msg_show_command_info(const char* text) {
    const command_services& command = services().command;
    if (command.executed_by_program()) return;
    // The message becomes the current one in either case; this decides only whether it is also
    // written to the area.
    const bool show = command.command_line_scanned();
    msg_show_text(text, nullptr, msg_class_info, show, attr_text);
}

int msg_show_drawn(const uint32_t* cells, int count, int klass) {
    // A negative count becomes 0 and one above the buffer is cut, which bounds the copy below.
    count = count < 0 ? 0 : count > msg_max_cells ? msg_max_cells : count;
    if (msg_set_state(nullptr, klass, "")) {
        std::memcpy(g_message.cells, cells, sizeof(uint32_t) * size_t(count));
        g_message.cell_count = count;
        g_message.mark_column = -1;
        g_message.last_key.clear();
    }
    return services().screen.area_write(0, cells, count, nullptr);
}

void msg_show_out_of_memory() { msg_show_fatal("FATAL ERROR: out of memory"); }

std::string msg_current_text() {
    std::string s;
    // The low byte is the character; the attribute above it is dropped.
    for (int i = 0; i < g_message.cell_count; ++i) s += char(g_message.cells[i] & 0xFF);
    return s;
}

void raise_message(const char* key_or_text) {
    // Null means that the message is already on show, and only the abort remains.
    if (key_or_text) msg_show_error(key_or_text);
    raise_abort();
}

void raise_abort() {
    // The parse state is restored and the script told before the throw, since nothing after it
    // would run here.
    services().command.restore_nested_parse();
    services().script.error();
    throw command_abort{};
}

void raise_out_of_memory() {
    msg_show_out_of_memory();
    // Null, because the fatal text is already shown and a key would send it through compose.
    raise_message(nullptr);
}

void raise_memory_overflow() {
    msg_show_fatal("memory overflow");
    raise_message(nullptr);
}

void raise_not_implemented_msg() { raise_message("#notimp"); }

// Unlike raise_message, this returns to its caller; only the script is stopped.
void msg_show_error_stop_script(const char* key_or_text) {
    msg_show_error(key_or_text);
    services().script.stop();
}

// Called once in main_pass_step: an error counts as this pass's until then and as the previous
// pass's until the next call.
void msg_pass_advance() {
    g_message.error_prev_pass = g_message.error_this_pass;
    g_message.error_this_pass = false;
}

}  // namespace ksx
