#include "core/message.h"

#include <cstring>

#include "core/msgtext.h"
#include "core/recovery.h"
#include "core/services.h"
#include "core/timing.h"

namespace ksx {
namespace {

// The sound of an error message: level 1, sound 5.
constexpr int error_sound = 0x105;

message_state g_msg;

bool is_key(const char* t) { return t && t[0] == '#'; }

// Builds cells from a literal text with one attribute, at most 255.
int literal_cells(const char* text, uint32_t attribute, uint32_t* out) {
    int n = 0;
    for (const char* p = text; p && *p && n < msg_max_cells; ++p) out[n++] = attribute | static_cast<unsigned char>(*p);
    return n;
}

void note_marks(const char* key) {
    g_msg.mark_begin = g_msg.mark_end = -1;
    if (key && key[0] == '#' && key[1] == '#') services().command.error_position(&g_msg.mark_begin, &g_msg.mark_end);
}

void show_resolved(const char* key_or_text, int form) {
    services().screen.sound(error_sound);
    note_marks(key_or_text);
    msg_set_state(nullptr, msg_class_error, key_or_text);
    help_message_show(form);
    g_msg.last_key = is_key(key_or_text) ? key_or_text : "";
    services().screen.area_write(0, g_msg.cells, g_msg.cell_count, is_key(key_or_text) ? key_or_text : nullptr);
    for (std::string& p : g_msg.params) p.clear();
}

}  // namespace

message_state& msg_state() { return g_msg; }
void msg_reset() { g_msg = message_state{}; }

int msg_set_state(msg_display_fn routine, int klass, const char* text) {
    if ((g_msg.klass & msg_error_showing) != 0 && ((klass & msg_class_window) || klass == msg_class_info))
        return 0;
    if (klass & msg_class_error) g_msg.error_this_pass = true;
    g_msg.sticky = (klass & msg_sticky) != 0;
    g_msg.shown_at = ticks_ms();
    g_msg.routine = routine;
    g_msg.klass = klass;
    if (text) g_msg.text = text;
    return 1;
}

int msg_clear(int mask) {
    if (g_msg.klass & mask) {
        g_msg.klass = 0;
        g_msg.text.clear();
        g_msg.routine = nullptr;
        g_msg.sticky = false;
        g_msg.cell_count = 0;
        g_msg.mark_begin = g_msg.mark_end = -1;
        g_msg.mark_column = -1;
        return 0;
    }
    return g_msg.klass;
}

void msg_set_param(int slot, const std::string& text) {
    if (slot >= 0 && slot < msg_param_slots) g_msg.params[slot] = text.substr(0, 255);
}

void msg_show_error(const char* key_or_text) { show_resolved(key_or_text, msg_form_error); }
void msg_show_warning(const char* key_or_text) { show_resolved(key_or_text, msg_form_warning); }

void msg_show_fatal(const char* text) {
    uint32_t cells[msg_max_cells];
    const int n = literal_cells(text, attr_fatal, cells);
    services().screen.sound(error_sound);
    msg_set_state(nullptr, msg_class_error, "_win_fatalerror");
    std::memcpy(g_msg.cells, cells, sizeof(uint32_t) * size_t(n));
    g_msg.cell_count = n;
    g_msg.mark_column = -1;
    g_msg.last_key.clear();
    services().screen.area_write(0, cells, n, nullptr);
}

int msg_show_text(const char* text, const char* help_topic, int klass, bool show, uint32_t attribute) {
    uint32_t scratch[msg_max_cells];
    const int n = literal_cells(text, attribute, scratch);
    if (msg_set_state(nullptr, klass, help_topic ? help_topic : "")) {
        std::memcpy(g_msg.cells, scratch, sizeof(uint32_t) * size_t(n));
        g_msg.cell_count = n;
        g_msg.mark_column = -1;
        g_msg.last_key.clear();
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
    const bool show = command.command_line_scanned();
    msg_show_text(text, nullptr, msg_class_info, show, attr_text);
}

void msg_show_out_of_memory() { msg_show_fatal("FATAL ERROR: out of memory"); }

std::string msg_current_text() {
    std::string s;
    for (int i = 0; i < g_msg.cell_count; ++i) s += char(g_msg.cells[i] & 0xFF);
    return s;
}

void raise_message(const char* key_or_text) {
    if (key_or_text) msg_show_error(key_or_text);
    raise_abort();
}

void raise_abort() {
    services().command.restore_nested_parse();
    services().script.error();
    throw command_abort{};
}

void raise_out_of_memory() {
    msg_show_out_of_memory();
    raise_message(nullptr);
}

void raise_memory_overflow() {
    msg_show_fatal("memory overflow");
    raise_message(nullptr);
}

void raise_not_implemented_msg() { raise_message("#notimp"); }

void msg_show_error_stop_script(const char* key_or_text) {
    msg_show_error(key_or_text);
    services().script.stop();
}

void msg_pass_advance() {
    g_msg.error_prev_pass = g_msg.error_this_pass;
    g_msg.error_this_pass = false;
}

}  // namespace ksx
