#include "hostcmd/edit.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "cli/args.h"
#include "cli/args_words.h"
#include "cli/command_line.h"
#include "cli/interp.h"
#include "core/devices.h"
#include "core/input_queue.h"
#include "core/message.h"
#include "core/recovery.h"
#include "expr/arg_values.h"
#include "files/file_layer.h"
#include "files/host_files.h"
#include "hostcmd/file_commands.h"
#include "proto/screen_proto.h"
#include "screen/panel.h"
#include "screen/screen_requests.h"
#include "screen/screen_update.h"
#include "screen/win_output.h"
#include "screen/window.h"
#include "screen/window_buttons.h"
#include "screen/window_ops.h"
#include "script/script_engine.h"

namespace ksx {
namespace {

edit_state g_edit;

// With wo_editor: the window has a button bar and the screen side reports
// the caret's line (0x6211).
constexpr uint32_t wo_editor_reports = 0x200;
// The error beep of a button that has nothing to act on.
constexpr int sound_error = 261;
// Questions.
enum : int { question_none, question_reload, question_save_close, question_save_quit };
// Columns of the list window.
constexpr int list_columns = 72;

// A window's own state (its private area).
struct edit_view {
    int32_t buffer;
    int32_t serial;
    int32_t generation;
    const editor_params* params;
    int32_t column;  // the caret column last reported (0-based), -1 none
    int32_t line;    // and its line (from 1), 0 none
    // The caret's line as the guidance last saw it (the private area is
    // plain memory: a fixed buffer; -1 when the line did not fit).
    int32_t guide_line_length;
    char guide_line[1024];
    // The guidance's group entry whose table the softkeys show, -1 none.
    int32_t open_group;
};

// The two kinds of editor windows.
const editor_params text_params{"TEXT", file_kind_plain, nullptr, ":edit"};
const editor_params script_params{"VESK", file_kind_script, nullptr, ":edit"};

int edit_window_event(window_record* w, int code);
void edit_window_close(window_record* w);
// The text lives in the screen side's edit control; a panel above it
// keeps its element states.
int edit_window_draw(window_record* w) {
    if (w->view.panel_list) panel_serialize_state(w);
    return 0;
}

edit_view* view_of(window_record* w) {
    if (!w || w->on_close != edit_window_close || !w->priv) return nullptr;
    return static_cast<edit_view*>(w->priv);
}

bool is_memory_name(const std::string& name) { return !name.empty() && name[0] == '('; }

bool is_script(const editor_params& ep) { return (ep.file_kind & 0xFF) == file_kind_script; }
bool compiles(const editor_params* ep) { return ep && ep->compile; }

// The file's time stamp and size as the host reports them (full
// resolution), or false when it does not open.
bool disk_state(const std::string& name, uint64_t& stamp, uint64_t& size) {
    file_handle* h = file_open(name.c_str(), FILE_READ);
    if (h == file_none) return false;
    stamp = file_get_timestamp(h);
    size = file_get_size64(h);
    file_close(h);
    return true;
}

// A file's bytes as the buffer keeps them: a CR before a line feed
// dropped, every line ended by a line feed. A long line stays one line.
std::string text_of(const std::string& bytes) {
    std::string t;
    t.reserve(bytes.size() + 1);
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
        t.push_back(bytes[i]);
    }
    if (!t.empty() && t.back() != '\n') t.push_back('\n');
    return t;
}

int line_count(const std::string& text) {
    int n = 0;
    for (char c : text) n += c == '\n';
    return n;
}

void show_file_message(const edit_buffer& b, const char* what) {
    std::string t = "file " + b.name + (b.readonly ? " (readonly)" : "") + what;
    msg_show_info(t.c_str());
}

void buffer_load(edit_buffer& b) {
    b.text.clear();
    b.stamp = 0;
    b.disk_size = 0;
    b.readonly = false;
    b.flags = edit_loaded;
    if (b.name.empty() || is_memory_name(b.name)) return;
    file_handle* h = file_open(b.name.c_str(), FILE_READ);
    if (h == file_none) {
        // A new file starts empty; other errors are shown (and stop a
        // running script).
        if (file_error_code() != FILE_ERR_NOT_FOUND) file_show_error();
        return;
    }
    const std::string bytes = file_read_rest(h);
    b.stamp = file_get_timestamp(h);
    b.disk_size = file_get_size64(h);
    file_close(h);
    b.text = text_of(bytes);
    // Write protection: an open for writing that neither creates nor
    // truncates the file.
    file_handle* wh = file_open(b.name.c_str(), FILE_WRITE);
    if (wh == file_none)
        b.readonly = true;
    else
        file_close(wh);
    show_file_message(b, " loaded.");
}

void buffer_save(edit_buffer& b) {
    if (b.name.empty() || is_memory_name(b.name)) return;
    if (b.readonly) raise_message("#edit_readonly");
    file_handle* h =
        file_open(b.name.c_str(), FILE_WRITE | FILE_CREATE | FILE_TRUNCATE | FILE_BACKUP | FILE_ABORT_MASK);
    if (h == file_none) raise_abort();
    if (!b.text.empty() && file_write(h, b.text.data(), b.text.size()) != int(b.text.size())) {
        file_close(h);
        file_error_report(FILE_ABORT_ALL, b.name.c_str());
        raise_abort();
    }
    if (file_close(h) < 0) {
        file_error_report(FILE_ABORT_ALL, b.name.c_str());
        raise_abort();
    }
    disk_state(b.name, b.stamp, b.disk_size);
    b.flags &= ~(edit_edited | edit_declined);
    show_file_message(b, " saved.");
}

void buffer_free(edit_buffer& b) { b = edit_buffer{}; }

int buffer_index(const edit_buffer& b) { return int(&b - g_edit.buffers); }

// The status line of an editor window.
std::string status_text(window_record* w) {
    edit_view* v = view_of(w);
    if (!v) return {};
    const edit_buffer& b = g_edit.buffers[v->buffer];
    std::string t;
    if (b.serial != v->serial) {
        t = "not loaded";
    } else {
        std::string name = b.name;
        if (name.size() > 60) name = "..." + name.substr(name.size() - 57);
        t = "file: " + name + "  mode: " + (v->params ? v->params->kind_name : "TEXT");
        if (b.flags & edit_edited) t += " (EDITED)";
        if ((b.flags & edit_draft) && compiles(v->params)) t += " (DRAFT)";
        if (b.readonly) t += " (readonly)";
        if (v->line > 0) t += "  line: " + std::to_string(v->line);
        if (v->column >= 0) t += (v->line > 0 ? " col: " : "  col: ") + std::to_string(v->column + 1);
        if (b.save_mode == edit_auto_save) t += " AS";
    }
    return t;
}

// The status bar shows it while the window is the status-text owner.
void status_bar_text(window_record* w) {
    const std::string t = status_text(w);
    out_text(t.data(), int(t.size()));
}

// The softkey line shows the status line too, unless it holds the
// language's softkeys.
void send_status(window_record* w) {
    if (!view_of(w)) return;
    if (w->local_softkeys.empty()) scr_send_input_text(w, status_text(w), 0);
}

// Puts the caret of the window's edit control at a line and column (from
// 1; column 0 counts as 1). The status line shows the place at once (the
// control's report of it comes behind the one of the text sent before).
void move_caret(window_record* w, int line, int column) {
    edit_view* v = view_of(w);
    if (!v || line <= 0) return;
    scr_send_edit_cursor(w, line, column, false);
    v->line = line;
    v->column = column > 1 ? column - 1 : 0;
    windows().status_owner = w;
    send_status(w);
}

void send_status_all(const edit_buffer& b) {
    for (window_record* w : windows().list)
        if (edit_view* v = view_of(w); v && v->buffer == buffer_index(b)) send_status(w);
}

// Sends the buffer's text to a window's edit control; the window becomes
// the owner.
void send_text(window_record* w, edit_buffer& b) {
    edit_view* v = view_of(w);
    if (!v) return;
    v->serial = b.serial;
    v->generation = b.generation;
    scr_send_edit_text(w, b.text.data(), b.text.size(), uint32_t(line_count(b.text)), false);
    b.owner = w;
    send_status(w);
}

// Takes the text of the owner's edit control back into the buffer: the
// screen side answers kind 16 with the text (or "unchanged") as 0x620D.
void take_back(edit_buffer& b) {
    window_record* w = b.owner;
    if (!w || !view_of(w)) return;
    g_edit.receiving = w;
    g_edit.received.clear();
    g_edit.received_done = false;
    g_edit.received_unchanged = false;
    scr_send_edit_close(w);
    // A long text comes in several replies.
    for (int i = 0; i < 64 && !g_edit.received_done; ++i) host_poll_until_idle();
    g_edit.receiving = nullptr;
    if (!g_edit.received_done || g_edit.received_unchanged) return;
    b.text = text_of(g_edit.received);
    g_edit.received.clear();
    b.flags |= edit_edited;
    if (compiles(view_of(w)->params)) b.flags |= edit_draft;
    ++b.generation;
    send_status_all(b);
}

void ask(int kind, const edit_buffer& b, window_record* w, int quit_code);
void run_button(window_record* w, int action);

// Before a buffer is used: a file changed on disk since it was read or
// written asks whether to reload it; true when it did (the caller stops).
bool changed_on_disk(edit_buffer& b) {
    if (b.name.empty() || is_memory_name(b.name)) return false;
    uint64_t stamp = 0, size = 0;
    if (!disk_state(b.name, stamp, size)) stamp = size = 0;
    if (stamp == b.stamp && size == b.disk_size) return false;
    b.stamp = stamp;
    b.disk_size = size;
    ask(question_reload, b, nullptr, 0);
    return true;
}

void answer(int a);

void ask(int kind, const edit_buffer& b, window_record* w, int quit_code) {
    g_edit.question = kind;
    g_edit.question_file = b.name;
    g_edit.question_window = w;
    g_edit.question_quit_code = quit_code;
    if (kind == question_reload)
        scr_message_box(box_yes_no_cancel, "inconsistency file",
                        "The text in the " + b.name +
                            " file was changed by another editor.\n\nDo you want to reload the file ?",
                        answer);
    else
        scr_message_box(box_yes_no_cancel, "editing file",
                        "The text in the " + b.name + " file has changed.\n\nDo you want to save the changes ?",
                        answer);
}

// The answer of a question: Yes is "Load" or "Save", No is "Quit".
void answer(int a) {
    const int kind = g_edit.question;
    const std::string name = text_quote_word(g_edit.question_file);
    window_record* w = g_edit.question_window;
    g_edit.question = question_none;
    g_edit.question_window = nullptr;
    if (a == answer_cancel || kind == question_none) return;
    if (kind == question_reload) {
        cmd_execute(((a == answer_yes ? "::EDIT.LOAD " : "::EDIT.QUIT ") + name).c_str());
        return;
    }
    if (a == answer_no) {
        if (kind == question_save_close) {
            cmd_execute(("::EDIT.QUIT " + name).c_str());
        } else {
            for (edit_buffer& b : g_edit.buffers)
                if (b.name == g_edit.question_file) b.flags |= edit_declined;
        }
    } else {
        const bool memory = is_memory_name(g_edit.question_file);
        if (!cmd_execute(("::EDIT.SAVE " + name + (memory ? " *" : "")).c_str()) || memory) return;
    }
    if (kind == question_save_close) {
        for (window_record* x : windows().list)
            if (x == w) {
                win_close(w);
                break;
            }
        return;
    }
    cmd_execute(g_edit.question_quit_code < 0 ? "::ABORT" : "::QUIT");
}

// The buttons of a window: the editor's four, and for scripts three more;
// a compiling language's two are the softkeys of its softkey line.
struct button_def {
    int action;
    const char* label;
};
constexpr button_def editor_buttons[] = {
    {edit_button_save, "Save"},
    {edit_button_save_as, "Save As..."},
    {edit_button_save_close, "Save+Close"},
    {edit_button_quit_close, "Quit+Close"},
    {edit_button_save_do, "Save+Do"},
    {edit_button_do, "Do"},
    {edit_button_debug, "Debug"},
    {edit_button_compile, "Compile"},
    {edit_button_save_compile, "Save+Comp"},
    {edit_button_compile_show, "Comp+Show"},
    {edit_button_save_test, "Save+Test"},
    {edit_button_test, "Test"},
};
constexpr int text_button_count = 4;
constexpr int script_buttons_from = 4, script_button_count = 3;
constexpr int compile_softkeys_from = 7, compile_softkey_count = 2;

// The softkeys a compiling language's editor shows before the syntax
// guidance: the language's own line, else Compile and Save+Comp.
std::vector<const char*> language_softkeys(const editor_params& ep) {
    std::vector<const char*> labels;
    if (ep.softkeys) {
        for (const char* const* k = ep.softkeys; *k; ++k) labels.push_back(*k);
    } else {
        for (int i = 0; i < compile_softkey_count; ++i) labels.push_back(editor_buttons[compile_softkeys_from + i].label);
    }
    return labels;
}

// The button a softkey label names, -1 when none.
int button_action(const std::string& label) {
    for (const button_def& b : editor_buttons)
        if (label == b.label) return b.action;
    return -1;
}

// The buttons of an editor window in bar order: the four of every editor,
// then the script's.
int buttons_of(const editor_params& ep, const button_def* (&out)[std::size(editor_buttons)]) {
    int n = 0;
    for (int i = 0; i < text_button_count; ++i) out[n++] = &editor_buttons[i];
    if (is_script(ep))
        for (int i = 0; i < script_button_count; ++i) out[n++] = &editor_buttons[script_buttons_from + i];
    return n;
}

// The softkey line of a compiling language's editor (message 45 of the
// next update); a press comes back as a line report 0x8100 + n.
void set_softkeys(window_record* w, const editor_params& ep) {
    w->local_softkeys.clear();
    if (!compiles(&ep)) return;
    for (const char* label : language_softkeys(ep)) w->local_softkeys.push_back(label);
    w->local_softkeys_changed = true;
}

void send_buttons(window_record* w, const editor_params& ep) {
    proto::msg_button_bar m;
    m.window = uint8_t(w->number);
    const button_def* list[std::size(editor_buttons)];
    const int n = buttons_of(ep, list);
    for (int i = 0; i < n; ++i) m.records.push_back({wb_button, 0, 0, list[i]->label});
    scr_send_single(m);
}

edit_buffer* buffer_named(const std::string& name) {
    for (edit_buffer& b : g_edit.buffers)
        if (!b.name.empty() && b.name == name) return &b;
    return nullptr;
}

void open_on_buffer(int index, const editor_params& ep, int line) {
    edit_buffer& b = g_edit.buffers[index];
    // A compiling language's editor can hold a panel above the text (its
    // set-up gives it the elements).
    const uint32_t panel = compiles(&ep) ? uint32_t(wo_panel) : 0u;
    window_record* w = win_open(wo_editor | wo_editor_reports | panel, 0, 0, 0, 0, sizeof(edit_view));
    if (!w) return;
    edit_view* v = static_cast<edit_view*>(w->priv);
    v->buffer = index;
    v->serial = b.serial;
    v->generation = b.generation;
    v->params = &ep;
    v->column = -1;
    v->line = 0;
    v->guide_line_length = -1;
    v->open_group = -1;
    w->on_draw = edit_window_draw;
    w->on_window_event = edit_window_event;
    w->on_close = edit_window_close;
    w->on_status_text = status_bar_text;
    w->content_width = 4096;
    set_softkeys(w, ep);
    if (ep.setup) ep.setup(w);
    if (w->view.panel_list)
        w->panel_header_height = int16_t(panel_measure_height(w));
    else
        w->on_prepare = nullptr;  // no panel to keep live
    win_output_done();
    ++b.windows;
    send_buttons(w, ep);
    send_text(w, b);
    move_caret(w, line, 1);
}

// Options of the editor commands.
constexpr command_record edit_options[] = {
    cmd_header(),
    cmd_value({"AS", "AUTOSAVE"}, edit_auto_save, ":edit"),
    cmd_value({"NS", "NOSAVE"}, edit_no_save, ":edit"),
    cmd_end(),
};

void read_options(int& save_mode) {
    interp_state& s = interp();
    while (s.buffer[s.scan] == '/' && s.buffer[s.scan + 1] != '/') {
        cmd_parse_option(edit_options);
        if (!cmd_last_match()) break;
        save_mode = int(cmd_last_match()->value);
    }
}

// The file name of a command: the given one, else (PEDIT in a script) the
// running script's.
void read_open_arguments(const editor_params& ep, std::string& name, int& line, int& save_mode) {
    save_mode = is_script(ep) ? edit_auto_save : edit_ask;
    // The help name of the arguments and of the window that opens (its
    // BUTTONS and local menu in the menu files are found under it).
    interp().help_topic = compiles(&ep) ? ":program" : ":edit";
    const bool script_default = is_script(ep) && script_loaded();
    const bool optional = script_default || ep.default_file;
    args_file_name(name, int(ep.file_kind & 0xFF) | (optional ? fname_optional : fname_required));
    if (name.empty() && script_default) {
        name = script_state().current->file;
    } else if (name.empty() && ep.default_file) {
        char full[4096];
        file_path_resolve_system(full, ep.default_file);
        name = full;
    }
    line = 0;
    interp_state& s = interp();
    if (s.buffer[s.scan] >= '0' && s.buffer[s.scan] <= '9') {
        args_value(" <line> ");
        line = int(args_value_number());
    }
    read_options(save_mode);
}

}  // namespace

edit_state& edit() { return g_edit; }
void edit_reset() {
    if (interp().help_topic == g_edit.guide_topic.c_str()) interp().help_topic = nullptr;
    g_edit = edit_state{};
}

int edit_find_buffer(const std::string& name, const editor_params&, int save_mode) {
    if (is_memory_name(name)) {
        // A memory text takes the name of the first memory buffer with the
        // same extension.
        const size_t dot = name.rfind('.');
        const std::string ext = dot == std::string::npos ? "" : name.substr(dot);
        for (edit_buffer& b : g_edit.buffers) {
            if (!is_memory_name(b.name)) continue;
            const size_t d = b.name.rfind('.');
            if ((d == std::string::npos ? "" : b.name.substr(d)) != ext) continue;
            b.name = name;
            return buffer_index(b);
        }
    }
    if (edit_buffer* b = buffer_named(name)) return buffer_index(*b);
    for (edit_buffer& b : g_edit.buffers) {
        if (!b.name.empty()) continue;
        b = edit_buffer{};
        b.name = name;
        b.serial = -1;
        b.save_mode = save_mode;
        b.generation = 1;
        buffer_load(b);
        b.serial = ++g_edit.serials;
        return buffer_index(b);
    }
    raise_message("#edit_nmf");
}

void edit_buffer_clear(int buffer) {
    edit_buffer& b = g_edit.buffers[buffer];
    b.text.clear();
    ++b.generation;
}

void edit_buffer_append_line(int buffer, const std::string& line) {
    edit_buffer& b = g_edit.buffers[buffer];
    b.text += line;
    b.text += '\n';
    ++b.generation;
}

void edit_buffer_set_text(int buffer, const std::string& text) {
    edit_buffer& b = g_edit.buffers[buffer];
    b.text = text_of(text);
    ++b.generation;
}

bool edit_buffer_text(window_record* w, std::string& text, std::string& name) {
    edit_view* v = view_of(w);
    if (!v) return false;
    edit_buffer& b = g_edit.buffers[v->buffer];
    if (b.serial != v->serial) return false;
    take_back(b);
    if (changed_on_disk(b)) return false;
    text = b.text;
    name = b.name;
    return true;
}

bool edit_language_text(const editor_params& ep, std::string& text, std::string& name) {
    for (window_record* w : windows().list) {
        edit_view* v = view_of(w);
        if (!v || v->params != &ep || g_edit.buffers[v->buffer].owner != w) continue;
        return edit_buffer_text(w, text, name);
    }
    return false;
}

bool edit_compile_window(window_record* w) {
    edit_view* v = view_of(w);
    if (!v || !compiles(v->params)) return false;
    edit_buffer& b = g_edit.buffers[v->buffer];
    std::string text, name;
    if (!edit_buffer_text(w, text, name)) return false;
    // The compile runs as a command typed on the window's device: the
    // message of an earlier line goes.
    if (w->device && w->device != device_current()) device_activate_tables(w->device);
    msg_clear(msg_class_line | msg_class_error);
    if (prog_compile_text(v->params->compile, text, name) == prog_compile_error) {
        const prog_compile_outcome& o = prog_last_compile();
        move_caret(w, o.error_line, o.error_column);
        return false;
    }
    msg_show_info(prog_last_compile().warnings ? "compiled with warnings." : "compiled successfully.");
    b.flags &= ~edit_draft;
    send_status_all(b);
    return true;
}

void edit_open_window(const editor_params& ep) {
    std::string name;
    int line = 0, save_mode = edit_ask;
    read_open_arguments(ep, name, line, save_mode);
    if (args_end() == exec_preview) return;
    const int index = edit_find_buffer(name, ep, save_mode);
    edit_buffer& b = g_edit.buffers[index];
    take_back(b);
    cmd_finish(1);
    open_on_buffer(index, ep, line);
    changed_on_disk(b);
}

void edit_check_quit(int code) {
    if (queue().user_gone) return;
    for (edit_buffer& b : g_edit.buffers)
        if (!b.name.empty() && b.owner) take_back(b);
    for (edit_buffer& b : g_edit.buffers) {
        if (b.name.empty() || !(b.flags & edit_edited) || (b.flags & edit_declined)) continue;
        ask(question_save_quit, b, nullptr, code);
        raise_abort();
    }
}

void edit_take_piece(const uint16_t* p, int words) {
    window_record* w = g_edit.receiving;
    if (!w || words < 4 || p[0] != w->number || g_edit.received_done) return;
    const uint32_t offset = uint32_t(p[1]) | uint32_t(p[2]) << 16;
    const size_t n = p[3];
    if (offset == 0xFFFFFFFFu) {
        g_edit.received_unchanged = true;
        g_edit.received_done = true;
        return;
    }
    if (offset != g_edit.received.size()) {
        // A piece out of order: the transfer is spoilt and the buffer kept.
        g_edit.received_unchanged = true;
        g_edit.received_done = true;
        return;
    }
    if (n == 0) {
        g_edit.received_done = true;
        return;
    }
    const size_t room = size_t(words - 4) * 2;
    const size_t take = n < room ? n : room;
    for (size_t i = 0; i < take; ++i) g_edit.received.push_back(char(i % 2 ? p[4 + i / 2] >> 8 : p[4 + i / 2] & 0xFF));
}

namespace {
// What a guidance softkey types at the caret: a keyword, option or
// operator (blank-padded in its label) as it stands, followed by a blank
// unless more of the word follows at once; prompts ("<address>"), groups
// and the comment entry type nothing.
std::string guide_typed_text(const std::string& label) {
    const size_t a = label.find_first_not_of(' ');
    if (a == std::string::npos) return {};
    const std::string t = label.substr(a, label.find_last_not_of(' ') - a + 1);
    if (t.find('<') != std::string::npos || t == "comment" || t.find(' ') != std::string::npos) return {};
    const char last = t.back();
    if (last == '.' || last == '(' || last == '!' || last == ':') return t;
    return t + " ";
}

// The language's guidance for the caret: the buffer's lines above the
// caret's line, then that line up to the caret, give the softkeys after
// the compile buttons.
std::string guidance_text(const edit_view& v, const std::string& text, int column, uint32_t line) {
    const edit_buffer& b = g_edit.buffers[v.buffer];
    size_t at = 0;
    for (uint32_t n = 1; n < line && at < b.text.size(); ++n) {
        const size_t lf = b.text.find('\n', at);
        at = lf == std::string::npos ? b.text.size() : lf + 1;
    }
    std::string upto = b.text.substr(0, at);
    if (!upto.empty() && upto.back() != '\n') upto += '\n';
    upto += text.substr(0, column < 0 ? 0 : size_t(column) < text.size() ? size_t(column) : text.size());
    return upto;
}

void show_guidance(window_record* w, edit_view& v, const std::string& text, int column, uint32_t line) {
    std::vector<std::string> labels;
    v.params->guide(guidance_text(v, text, column, line), labels);
    v.open_group = -1;
    v.guide_line_length = text.size() <= sizeof v.guide_line ? int32_t(text.size()) : -1;
    if (v.guide_line_length > 0) std::memcpy(v.guide_line, text.data(), text.size());
    set_softkeys(w, *v.params);
    for (const std::string& l : labels) w->local_softkeys.push_back(l);
    w->local_softkeys_changed = true;
    // The help key and a help pick on the window open the topic of the
    // construct at the caret (the window's own topic where none is known).
    const char* topic = v.params->guide_help ? v.params->guide_help() : nullptr;
    if (topic && *topic) {
        g_edit.guide_topic = std::string(topic).substr(0, window_help_topic_max);
        w->help_topic = g_edit.guide_topic;
        interp().help_topic = g_edit.guide_topic.c_str();
    } else {
        w->help_topic = compiles(v.params) ? ":program" : ":edit";
    }
}
}  // namespace

void edit_line_report(window_record* w, const std::string& text, int column, int code, uint32_t line) {
    edit_view* v = view_of(w);
    if (!v) return;
    if (code == editor_line_caret || code == editor_line_return) {
        v->column = column;
        if (line > 0) v->line = int32_t(line > 0x7FFFFFFF ? 0x7FFFFFFF : line);
        if (v->params->guide && code == editor_line_caret && line > 0) show_guidance(w, *v, text, column, line);
        if (v->params->check_line && code == editor_line_return) v->params->check_line(text);
        // The status bar shows the window's status line until another
        // window takes it (or this one closes).
        windows().status_owner = w;
        send_status(w);
        return;
    }
    const int n = code - editor_line_softkey;
    if (n < 0 || n >= int(w->local_softkeys.size())) return;
    const int own = int(language_softkeys(*v->params).size());
    if (n >= own) {
        if (!v->params->guide || v->line <= 0 || v->guide_line_length < 0) return;
        std::string line(v->guide_line, size_t(v->guide_line_length));
        // A group entry shows the entries of its table in the guidance's
        // place (until the caret moves or one of them is typed).
        if (v->open_group < 0 && v->params->guide_group) {
            std::vector<std::string> entries;
            v->params->guide_group(guidance_text(*v, line, v->column, uint32_t(v->line)), size_t(n - own), entries);
            if (!entries.empty()) {
                set_softkeys(w, *v->params);
                for (const std::string& e : entries) w->local_softkeys.push_back(e);
                w->local_softkeys_changed = true;
                v->open_group = n - own;
                return;
            }
        }
        // A guidance softkey types its word at the caret, and the guidance
        // follows the new caret.
        std::string typed = guide_typed_text(w->local_softkeys[size_t(n)]);
        if (typed.empty()) return;
        const size_t at = v->column < 0 ? 0 : std::min(size_t(v->column), line.size());
        // A word typed right behind a complete one is kept apart from it.
        auto word_char = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
        if (at > 0 && word_char(line[at - 1]) && word_char(typed[0])) typed.insert(0, " ");
        line.insert(at, typed);
        scr_send_edit_text(w, line.c_str(), line.size(), 0, true);
        const int column = int(at + typed.size());
        scr_send_edit_cursor(w, v->line, column + 1, false);
        v->column = column;
        show_guidance(w, *v, line, column, uint32_t(v->line));
        return;
    }
    const int action = button_action(w->local_softkeys[size_t(n)]);
    if (action >= 0) run_button(w, action);
}

namespace {

// --- the window -----------------------------------------------------------------

void run_button(window_record* w, int action) {
    edit_view* v = view_of(w);
    edit_buffer& b = g_edit.buffers[v->buffer];
    if (b.name.empty() || b.serial != v->serial) {
        host_sound(sound_error);
        return;
    }
    const std::string name = text_quote_word(b.name);
    switch (action) {
        case edit_button_save:
        case edit_button_save_do:
            if (cmd_execute(("::edit.save " + name).c_str()) && action == edit_button_save_do)
                cmd_execute(("do " + name).c_str());
            return;
        case edit_button_save_as: {
            char ext[16] = {};
            file_kind_default_extension(ext, int(v->params->file_kind & 0xFF));
            cmd_execute(("::edit.save " + name + " *" + ext).c_str());
            return;
        }
        case edit_button_save_close:
            if (cmd_execute(("::edit.close " + name).c_str())) win_close(w);
            return;
        case edit_button_quit_close:
            take_back(b);
            if ((b.flags & edit_edited) && b.windows <= 1) {
                ask(question_save_close, b, w, 0);
                return;
            }
            win_close(w);
            return;
        case edit_button_save_compile:
            if (cmd_execute(("::edit.save " + name).c_str())) edit_compile_window(w);
            return;
        case edit_button_compile: edit_compile_window(w); return;
        case edit_button_compile_show:
            if (v->params->compile_show) v->params->compile_show(w);
            return;
        case edit_button_save_test:
        case edit_button_test:
            if (!v->params->test) return;
            if (action == edit_button_save_test && !cmd_execute(("::edit.save " + name).c_str())) return;
            if (edit_compile_window(w)) v->params->test(w);
            return;
        case edit_button_do:
        case edit_button_debug: {
            std::string text, file;
            if (!edit_buffer_text(w, text, file)) return;
            if (action == edit_button_debug) script_state().step_state = 1;
            script_start_text(text.data(), text.size(), file.c_str());
            if (action == edit_button_debug) cmd_execute("WR.WE.PLIST");
            return;
        }
        default: return;
    }
}

int edit_window_event(window_record* w, int code) {
    edit_view* v = view_of(w);
    if (!v) return 0;
    if (code == hook_choice || code == hook_choice_keys) {
        // A button of the bar: 0x8000 + its position.
        const int item = queue().args[0];
        if (item < 0x8000) return w->view.panel_list ? panel_on_event(w, code) : 0;
        const int n = item - 0x8000;
        const button_def* list[std::size(editor_buttons)];
        if (n < buttons_of(*v->params, list)) run_button(w, list[n]->action);
        return 1;
    }
    return 0;
}

void edit_window_close(window_record* w) {
    edit_view* v = view_of(w);
    if (!v || v->buffer < 0 || v->buffer >= edit_buffer_count) return;
    edit_buffer& b = g_edit.buffers[v->buffer];
    if (b.owner == w) {
        // What was typed stays in the buffer.
        take_back(b);
        b.owner = nullptr;
    }
    if (b.windows > 0) --b.windows;
    v->buffer = -1;
}

// --- commands -----------------------------------------------------------------------

void open_cmd(const cmd_call&) { edit_open_window(text_params); }
void pedit_cmd(const cmd_call&) { edit_open_window(script_params); }

// An optional buffer name: the buffer, or null for all ("#edit_notfnd"
// when the name is given and no buffer holds it, unless quiet).
edit_buffer* named_buffer(bool& all, bool quiet) {
    std::string name;
    args_file_name(name, file_kind_none | fname_optional);
    all = name.empty();
    if (all) return nullptr;
    if (edit_buffer* b = buffer_named(name)) return b;
    if (!quiet && interp().execute_mode != exec_preview) raise_message("#edit_notfnd");
    return nullptr;
}

void close_windows_of(edit_buffer& b) {
    const int index = buffer_index(b);
    for (bool again = true; again;) {
        again = false;
        for (window_record* w : windows().list) {
            if (edit_view* v = view_of(w); v && v->buffer == index) {
                win_close(w);
                again = true;
                break;
            }
        }
    }
}

void close_or_quit(edit_buffer& b, bool save) {
    take_back(b);
    if (save) buffer_save(b);
    b.owner = nullptr;
    close_windows_of(b);
    buffer_free(b);
}

void close_cmd(const cmd_call& call) {
    const bool save = call.rec.value == 0;
    bool all = false;
    edit_buffer* b = named_buffer(all, true);
    if (args_end() == exec_preview) return;
    if (!all) {
        if (b) close_or_quit(*b, save);
        return;
    }
    for (edit_buffer& x : g_edit.buffers)
        if (!x.name.empty()) close_or_quit(x, save);
}

void save_cmd(const cmd_call&) {
    bool all = false;
    edit_buffer* b = named_buffer(all, false);
    std::string new_name;
    if (!all) args_file_name(new_name, file_kind_none | fname_optional | fname_save);
    if (args_end() == exec_preview) return;
    if (all) {
        for (edit_buffer& x : g_edit.buffers) {
            if (x.name.empty()) continue;
            take_back(x);
            if (changed_on_disk(x)) raise_abort();
            buffer_save(x);
            send_status_all(x);
        }
        return;
    }
    take_back(*b);
    if (new_name.empty()) {
        if (changed_on_disk(*b)) raise_abort();
        buffer_save(*b);
        send_status_all(*b);
        return;
    }
    // A new name: the buffer takes it, and its window opens again on it.
    if (edit_buffer* other = buffer_named(new_name); other && other != b) close_or_quit(*other, false);
    b->name = new_name;
    b->readonly = false;
    buffer_save(*b);
    if (window_record* w = b->owner) {
        const edit_view* v = view_of(w);
        const editor_params* ep = v ? v->params : &text_params;
        b->owner = nullptr;
        win_close(w);
        cmd_execute(((is_script(*ep) ? "::PEDIT " : "::EDIT ") + text_quote_word(new_name)).c_str());
    }
}

void load_cmd(const cmd_call&) {
    bool all = false;
    edit_buffer* b = named_buffer(all, false);
    if (args_end() == exec_preview) return;
    for (edit_buffer& x : g_edit.buffers) {
        if (x.name.empty() || (!all && &x != b)) continue;
        buffer_load(x);
        ++x.generation;
        if (x.owner && view_of(x.owner)) send_text(x.owner, x);
    }
}

// --- the list window ----------------------------------------------------------------

constexpr window_cell attr_plain = 0x0000;
constexpr window_cell attr_title = 0x200CC00;

void put_row(int y, const std::string& text, window_cell attr) {
    out_attribute(attr);
    out_position(0, y);
    out_text(text.data(), int(text.size()));
    win_clear_to_eol(attr | ' ');
}

// The name column: long names keep their end.
constexpr size_t list_name_width = 30;
std::string list_name(const std::string& name) {
    std::string n = name.size() > list_name_width ? "..." + name.substr(name.size() - (list_name_width - 3)) : name;
    n.resize(list_name_width, ' ');
    return n;
}

std::string list_row(const edit_buffer& b) {
    if (b.name.empty()) return "";
    char numbers[32];
    std::snprintf(numbers, sizeof numbers, "%10zu%10d", b.text.size(), b.windows);
    std::string t = list_name(b.name) + numbers;
    if (b.flags & edit_edited) t += " EDITED";
    if (b.save_mode == edit_auto_save) t += " AUTOSAVE";
    if (b.save_mode == edit_no_save) t += " NOSAVE";
    if (b.owner) t += " INUSE";
    return t;
}

int list_draw(window_record* w) {
    win_select_region(region_whole);
    const std::string head = list_name("file") + "   size      open    edit";
    put_row(0, head, attr_title);
    win_select_region(region_scroll_all);
    for (int i = 0; i < edit_buffer_count; ++i) put_row(i, list_row(g_edit.buffers[i]), attr_plain);
    w->content_height = edit_buffer_count;
    w->content_width = list_columns;
    return 1;
}

int list_event(window_record* w, int code) {
    if (code == 2) {
        w->marker_line = mouse().line + w->view.scroll_line;
        return 1;
    }
    if (code != 4 && code != hook_choice) return 0;
    const int row = mouse().line + w->view.scroll_line;
    if (row < 0 || row >= edit_buffer_count || g_edit.buffers[row].name.empty()) {
        host_sound(sound_error);
        return 1;
    }
    cmd_execute(("::edit " + text_quote_word(g_edit.buffers[row].name)).c_str());
    return 1;
}

void list_cmd(const cmd_call&) {
    if (args_end() == exec_preview) return;
    window_record* w = win_open(wo_text8, 0, 1, 0, 1, 0);
    if (!w) return;
    w->requested_width = list_columns;
    w->on_draw = list_draw;
    w->on_window_event = list_event;
    list_draw(w);
    win_output_done();
}

}  // namespace

constexpr command_record edit_command_table[] = {
    cmd_header(),
    cmd_command("OPEN", open_cmd, ":edit.open"),
    cmd_command("CLOSE", close_cmd, ":edit.close").param(0),
    cmd_command("QUIT", close_cmd, ":edit.quit").param(1),
    cmd_command("SAVE", save_cmd, ":edit.save"),
    cmd_command("LOAD", load_cmd, ":edit.load"),
    cmd_command({"L", "LIST"}, list_cmd, ":edit.list"),
    cmd_end(),
};

constexpr command_record edit_os_commands[] = {
    cmd_group("EDIT", edit_command_table, ":edit"),
    cmd_command("PEDIT", pedit_cmd, ":pedit"),
    cmd_end(),
};

}  // namespace ksx
