#include "menus/dialog_commands.h"

#include <algorithm>
#include <cstring>

#include "cli/args.h"
#include "cli/args_words.h"
#include "cli/file_select.h"
#include "cli/interp.h"
#include "cli/panel_dialog.h"
#include "cli/window_command.h"
#include "core/message.h"
#include "core/recovery.h"
#include "expr/arg_values.h"
#include "expr/evaluator.h"
#include "hostcmd/edit.h"
#include "hostcmd/prog_loader.h"
#include "screen/area.h"
#include "screen/area_panel.h"
#include "screen/screen_requests.h"
#include "screen/window.h"
#include "screen/window_ops.h"
#include "script/script_commands.h"
#include "script/script_engine.h"

namespace ksx {

namespace dcmd {

dialog_state g_dialog_commands;

constexpr const char* default_file = "ksx.dlg";
constexpr int file_kind_dialog = 20;  // ".dlg"
// The joined texts of OK and YESNO stay below this many characters.
constexpr size_t box_text_max = 4200;
constexpr int box_texts_max = 10;
// The longest area name DIALOG.AREA reads.
constexpr int area_dialog_name_max = 18;
// A window whose class_text names its icon.
constexpr uint8_t window_class_text = 255;

bool executing() { return interp().execute_mode != exec_preview; }

// --- programs and their windows -------------------------------------------------

dialog_window_link* link_of(const window_record* w) {
    for (dialog_window_link& l : g_dialog_commands.windows)
        if (l.window == w) return &l;
    return nullptr;
}

dialog_program* program_of(const panel_element* e, int* index) {
    for (const auto& p : g_dialog_commands.programs) {
        const int i = p->index_of(e);
        if (i >= 0) {
            if (index) *index = i;
            return p.get();
        }
    }
    return nullptr;
}

void free_program(dialog_program* p) {
    if (!p) return;
    if (g_dialog_commands.compiled == p) g_dialog_commands.compiled = nullptr;
    if (g_dialog_commands.current == p) g_dialog_commands.current = nullptr;
    if (g_dialog_commands.selected == p) g_dialog_commands.selected = nullptr;
    auto& v = g_dialog_commands.programs;
    v.erase(std::remove_if(v.begin(), v.end(), [&](const auto& q) { return q.get() == p; }), v.end());
}

// The previous current program goes unless a window still shows it.
void install_compiled() {
    dialog_program* old = g_dialog_commands.current;
    if (old && old != g_dialog_commands.compiled && old->window_count == 0) free_program(old);
    g_dialog_commands.current = g_dialog_commands.selected = g_dialog_commands.compiled;
}

// A compiled program nobody took (a failed show, a program compiled again)
// is not kept.
void drop_unused_compiled() {
    dialog_program* p = g_dialog_commands.compiled;
    if (p && p != g_dialog_commands.current && p->window_count == 0 && p != g_dialog_commands.selected) free_program(p);
    g_dialog_commands.compiled = nullptr;
}

// Runs a command of the program: a block as a script from memory (its
// script line set to `line` when given), a text behind the current
// window's device.
void run_command(const std::string& command, bool block, int32_t lines, const std::string* line) {
    if (block) {
        script_start_buffer(command.data(), lines, command.size());
        if (line) script_set_line(line->c_str());
        return;
    }
    if (!command.empty()) cmd_execute_in_window_device(command.c_str());
}

// The user asks to close the window: a close command runs instead (it
// normally ends with DIALOG.END); without one the window closes.
int dialog_window_event(window_record* w, int code) {
    dialog_window_link* l = link_of(w);
    if (code != hook_close_request) return l && l->next_event ? l->next_event(w, code) : panel_on_event(w, code);
    if (!l || !l->program->has_close) return 0;
    dialog_program* p = l->program;
    g_dialog_commands.selected = p;
    run_command(p->close_command, p->close_block, p->close_lines, nullptr);
    return 1;
}

// The window is destroyed: a program that is not current goes with it.
void dialog_window_gone(window_record* w) {
    dialog_window_link* l = link_of(w);
    if (!l) return;
    dialog_program* p = l->program;
    const bool keep = l->keep;
    void (*next_close)(window_record*) = l->next_close;
    g_dialog_commands.windows.erase(g_dialog_commands.windows.begin() + (l - g_dialog_commands.windows.data()));
    --p->window_count;
    if (p->window == w) p->window = nullptr;
    // A program that is no longer current (a newer one was installed while
    // this window showed it) goes too, whatever the window's keep flag.
    if (p != g_dialog_commands.current && p->window_count == 0) free_program(p);
    else if (!keep && g_dialog_commands.selected == p) g_dialog_commands.selected = nullptr;
    if (next_close) next_close(w);
}

// What a dialog window and an area window showing a dialog share: the
// program's link, its elements, title, icon and the dialog's hooks in
// front of the window's own.
void attach(window_record* w, dialog_program* p) {
    dialog_window_link l{w, p, p == g_dialog_commands.current};
    l.next_event = w->on_window_event;
    l.next_close = w->on_close;
    g_dialog_commands.windows.push_back(l);
    ++p->window_count;
    p->window = w;
    w->view.panel_list = p->elements.data();
    w->view.panel_mode = dialog_mode;
    w->help_topic = ":dialog.-W";
    w->title_override = p->title.empty() ? "Dialog" : p->title;
    w->on_close = dialog_window_gone;
    w->on_window_event = dialog_window_event;
    // The window's icon: the picture the ICON statement names.
    if (!p->icon.empty()) {
        w->class_code = window_class_text;
        w->class_text = p->icon;
    }
}

void open_window(dialog_program* p) {
    window_record* w = win_open_keyed(wo_panel | wo_fine_units, 0, 0, 0, 0, 0, dialog_window_key);
    if (!w) return;
    attach(w, p);
    w->update_flags |= wu_live;
    panel_measure(w);
    win_output_done();
}

// The dialog above the rows of a message area's window (the area's window
// is opened anew with room for it).
void open_in_area(dialog_program* p, int area) {
    area_view_open_panel(area, [p](window_record* w) {
        attach(w, p);
        w->panel_header_height = int16_t(panel_measure_height(w));
    });
}

// After a change of an element: its window shows it with the next update;
// a changed item list sends the controls again.
void refresh(dialog_program* p, bool controls) {
    p->sync_texts();
    for (const dialog_window_link& l : g_dialog_commands.windows) {
        if (l.program != p || !win_is_open(l.window)) continue;
        if (controls) panel_dialog_show(l.window, p->elements.data(), dialog_mode, true);
        else l.window->update_flags |= wu_redraw;
    }
}

// --- compiling ---------------------------------------------------------------------

void compile_source(const char*) {
    int line = 0;
    try {
        std::unique_ptr<dialog_program> p = dialog_compile(prog_source_text(), dialog_element_callback, &line);
        g_dialog_commands.programs.push_back(std::move(p));
        g_dialog_commands.compiled = g_dialog_commands.programs.back().get();
    } catch (const command_abort&) {
        if (line > 0) prog_note_line(line);
        throw;
    }
}

// The editor's compile hook: the text installed as the current program.
void editor_compile(const char* name) {
    drop_unused_compiled();
    compile_source(name);
    install_compiled();
}

void editor_compile_show(window_record* w);

constexpr const char* editor_softkeys[] = {"Save",     "Save As...", "Save+Close", "Quit+Close",
                                           "Save+Comp", "Compile",   "Comp+Show",  nullptr};

constexpr editor_params dialog_editor = [] {
    editor_params ep{"DIALOG", file_kind_dialog, editor_compile, ":dialog.p"};
    ep.softkeys = editor_softkeys;
    ep.compile_show = editor_compile_show;
    return ep;
}();

// "Comp+Show": the current program's window closes, the editor's text is
// compiled (and installed), and the new program is shown.
void editor_compile_show(window_record* w) {
    dialog_program* shown = g_dialog_commands.current;
    if (shown && shown->window && win_is_open(shown->window)) win_close(shown->window);
    if (!edit_compile_window(w) || !g_dialog_commands.compiled) return;
    g_dialog_commands.selected = g_dialog_commands.compiled;
    open_window(g_dialog_commands.compiled);
}

bool buffer_source(std::string& text) {
    g_dialog_commands.buffer_name.clear();
    return edit_language_text(dialog_editor, text, g_dialog_commands.buffer_name);
}

// Compiles for VIEW: the default file only while there is no current
// program. False when nothing is to be shown.
bool compile_for_show() {
    drop_unused_compiled();
    const int kind = g_dialog_commands.current ? prog_kind_no_default_a : prog_kind_default_file;
    const int result = prog_compile_source(kind, default_file, dialog_editor, compile_source, buffer_source, 1, nullptr);
    switch (result) {
        case prog_nothing: g_dialog_commands.compiled = g_dialog_commands.current; break;
        case prog_from_file: break;
        case prog_from_default:
        case prog_from_block: install_compiled(); break;
        default: drop_unused_compiled(); return false;
    }
    g_dialog_commands.selected = g_dialog_commands.compiled;
    return g_dialog_commands.compiled != nullptr;
}

// --- finding programs and elements ---------------------------------------------------

// The selected program, else the first open dialog window's; else
// "#com_noadlg".
dialog_program* selected_program() {
    if (g_dialog_commands.selected) return g_dialog_commands.selected;
    for (window_record* w : windows().list) {
        if (w->key != dialog_window_key) continue;
        const dialog_window_link* l = link_of(w);
        if (!l) continue;
        windows().current = w;
        g_dialog_commands.selected = l->program;
        return l->program;
    }
    raise_message("#com_noadlg");
}

struct found_element {
    dialog_program* program;
    int index;
    dialog_item& item() const { return program->items[size_t(index)]; }
    panel_element& element() const { return program->elements[size_t(index)]; }
};

std::string upper_text(std::string s) {
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// "LABEL" in the selected program, or "WINDOW:LABEL" in the dialog window
// of that name (the last one found).
found_element find_element(const std::string& label) {
    dialog_program* p = nullptr;
    std::string name = label;
    const size_t colon = label.find(':');
    if (colon != std::string::npos) {
        const std::string window = label.substr(0, colon);
        name = label.substr(colon + 1);
        for (window_record* w : windows().list) {
            const dialog_window_link* l = w->key == dialog_window_key ? link_of(w) : nullptr;
            if (!l || w->name != window) continue;
            windows().current = w;
            p = l->program;
        }
        if (!p) raise_message("#com_dlglabnf");
    } else {
        p = selected_program();
    }
    name = upper_text(name);
    for (size_t i = 0; i < p->items.size(); ++i)
        if (!p->items[i].name.empty() && p->items[i].name == name) return {p, int(i)};
    raise_message("#com_dlglabnf");
}

[[noreturn]] void not_this_kind() { raise_message("#com_dlglabne"); }

bool kind_in(int32_t kind, std::initializer_list<int32_t> kinds) {
    return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

// The choose-box rule: every choose box of the group unchecked, this one
// checked; one without a group stays as it is.
void choose(dialog_program* p, int index) {
    const std::string group = dialog_choose_group(p->items[size_t(index)].name);
    if (group.empty()) return;
    for (size_t i = 0; i < p->items.size(); ++i)
        if (p->elements[i].kind == dk_choosebox && p->items[i].name.compare(0, group.size(), group) == 0)
            p->items[i].checked = false;
    p->items[size_t(index)].checked = true;
}

std::string label_arg(int max) {
    std::string label;
    args_word_into(" <label> ", label, max, nullptr);
    return label;
}

std::string string_value(const expr_result& r) { return std::string(r.value.s, strnlen(r.value.s, size_t(expr_string_max))); }

// The chosen name of a browse dialog asked for by File, FileW or DIR in a
// running script: the completed line runs (the name becomes the script's
// line) and the script, halted while the dialog was open, goes on.
void browse_answered(const char* line) {
    file_select().script_line = nullptr;
    const bool halted = g_dialog_commands.browse_halted;
    g_dialog_commands.browse_halted = false;
    cmd_execute(line);
    if (halted && script_loaded()) script_continue();
}

// Reads a file or directory name; a wildcard opens the browse dialog and
// abandons the command: a running script then waits for the answer
// (halted) instead of going on without the name.
template <typename Read>
void read_name_waiting(Read read) {
    const bool script = executing() && script_running();
    if (script) file_select().script_line = browse_answered;
    try {
        read();
    } catch (const command_abort&) {
        if (script && file_select().pending) {
            script_mark_flow();
            script_halt();
            g_dialog_commands.browse_halted = true;
        } else if (script) {
            file_select().script_line = nullptr;
        }
        throw;
    }
    if (script) file_select().script_line = nullptr;
}

}  // namespace dcmd

dialog_state& dialogs() { return dcmd::g_dialog_commands; }

void dialog_state_reset() {
    using namespace dcmd;
    while (!g_dialog_commands.windows.empty()) {
        window_record* w = g_dialog_commands.windows.back().window;
        if (win_is_open(w)) win_close(w);
        if (!g_dialog_commands.windows.empty() && g_dialog_commands.windows.back().window == w) g_dialog_commands.windows.pop_back();
    }
    g_dialog_commands = dialog_state{};
}

// --- element callbacks ------------------------------------------------------------------

int dialog_element_callback(const panel_element* e, char* text, int capacity, int mode) {
    using namespace dcmd;
    int index = -1;
    dialog_program* p = program_of(e, &index);
    if (!p) return 0;
    dialog_item& item = p->items[size_t(index)];
    const dialog_kind_info* info = dialog_kind(e->kind);
    if (!info) return 0;
    const int disabled = item.disabled ? 2 : 0;
    switch (mode) {
        case panel_cb_state:
            if (info->family == dialog_family::button || info->family == dialog_family::check ||
                info->family == dialog_family::choose)
                return (item.checked ? 1 : 0) + disabled;
            return disabled;
        case panel_cb_text:
            if (info->family == dialog_family::edit || info->family == dialog_family::text)
                return panel_copy_text(text, capacity, item.text);
            if (info->list) return panel_copy_text(text, capacity, item.selection);
            return 0;
        case panel_cb_proposals: return 0;
        default: break;
    }
    // An activation: the window's program becomes the selected one.
    g_dialog_commands.selected = p;
    if (item.disabled) return 0;
    const std::string received = text ? std::string(text) : std::string();
    // A command text goes back to the panel, which runs it behind the
    // window's device; a block starts as a script.
    auto hand_back = [&](const std::string& value, bool replace) {
        if (item.block) {
            run_command(item.command, true, item.block_lines, &value);
            return 0;
        }
        const std::string c = replace ? dialog_replace_star(item.command, value) : item.command;
        if (c.empty()) return 0;
        panel_copy_text(text, capacity, c);
        return 1;
    };
    switch (info->family) {
        case dialog_family::button:
            if (item.block) {
                run_command(item.command, true, item.block_lines, nullptr);
                return 0;
            }
            return hand_back("", false);
        case dialog_family::check:
            item.checked = !item.checked;
            return item.block ? hand_back(item.checked ? "1" : "0", false) : hand_back(item.checked ? "ON" : "OFF", true);
        case dialog_family::choose:
            choose(p, index);
            refresh(p, false);
            return item.block ? hand_back(item.checked ? "1" : "0", false) : hand_back("", false);
        case dialog_family::edit:
            item.text = received;
            p->sync_texts();
            return hand_back(item.text, true);
        case dialog_family::selection:
            // A leading byte 1 asks for the list of a DYN combo box.
            if (received.empty() || received[0] != dialog_combo_separator) item.selection = received;
            return hand_back(item.block ? received : item.selection, true);
        case dialog_family::drag_list:
            if (received != "," && received.find(',') != std::string::npos) {
                item.text = received;
                item.selection.clear();
                refresh(p, true);
                return 0;
            }
            [[fallthrough]];
        case dialog_family::list:
            if (received == ",") return hand_back(item.selection, true);
            item.selection = received;
            return 0;
        default: return 0;
    }
}

bool dialog_element_help(const window_record* w, int element, std::string& topic) {
    using namespace dcmd;
    const dialog_window_link* l = link_of(w);
    if (!l) return false;
    const int index = l->program->index_of(panel_element_at(w, element));
    if (index < 0 || l->program->items[size_t(index)].help.empty()) return false;
    topic = l->program->items[size_t(index)].help;
    return true;
}

// --- functions ------------------------------------------------------------------------------

std::string dialog_string_value(const char* label) {
    using namespace dcmd;
    const found_element f = find_element(label ? label : "");
    const int32_t k = f.element().kind;
    if (kind_in(k, {dk_edit, dk_defedit, dk_hotedit, dk_defhotedit})) return f.item().text;
    const dialog_kind_info* info = dialog_kind(k);
    if (info && info->list) {
        std::string s = f.item().selection;
        return s;
    }
    not_this_kind();
}

bool dialog_boolean_value(const char* label) {
    using namespace dcmd;
    const found_element f = find_element(label ? label : "");
    if (!kind_in(f.element().kind, {dk_checkbox, dk_choosebox})) not_this_kind();
    return f.item().checked;
}

// --- commands ---------------------------------------------------------------------------------

void dialog_view_cmd(const cmd_call&) {
    using namespace dcmd;
    if (!compile_for_show()) return;
    open_window(g_dialog_commands.compiled);
}

// DIALOG.AREA <area> [file]: the dialog inside the window of a message
// area.
void dialog_area_cmd(const cmd_call&) {
    using namespace dcmd;
    std::string name;
    args_word_into(" <area> ", name, area_dialog_name_max, nullptr);
    if (name.empty()) raise_message("##STDPAR_100");
    // The compile reads the rest of the line (and ends the arguments).
    const bool run = executing();
    const int area = run ? area_find(name) : 0;
    if (area < 0) raise_message("##com_invarea");
    if (!compile_for_show() || !run) return;
    open_in_area(g_dialog_commands.compiled, area);
}

void dialog_program_cmd(const cmd_call&) { edit_open_window(dcmd::dialog_editor); }

void dialog_reprogram_cmd(const cmd_call&) {
    using namespace dcmd;
    drop_unused_compiled();
    const int result = prog_compile_source(prog_kind_default_file, default_file, dialog_editor, compile_source,
                                           buffer_source, 1, nullptr);
    if (result == prog_compile_error || result == prog_not_opened || !g_dialog_commands.compiled) {
        drop_unused_compiled();
        return;
    }
    install_compiled();
}

void dialog_select_cmd(const cmd_call&) {
    using namespace dcmd;
    std::string name;
    args_word_into(" <window> ", name, 19, nullptr);
    if (args_end() == exec_preview) return;
    g_dialog_commands.selected = nullptr;
    if (name.empty()) return;
    windows().current = nullptr;
    for (window_record* w : windows().list) {
        const dialog_window_link* l = w->key == dialog_window_key ? link_of(w) : nullptr;
        if (!l || w->name != name) continue;
        windows().current = w;
        g_dialog_commands.selected = l->program;
        return;
    }
    raise_message("#com_notfnd");
}

void dialog_set_cmd(const cmd_call&) {
    using namespace dcmd;
    const std::string label = label_arg(64);
    if (!executing()) {
        // A line being typed: no element is looked up yet.
        args_value_checked(tm_string | tm_boolean);
        args_value_checked(tm_string);
        args_end();
        return;
    }
    // What is read depends on the element: found before the values.
    const found_element f = find_element(label);
    const int32_t k = f.element().kind;
    const dialog_kind_info* info = dialog_kind(k);
    const bool toggles = kind_in(k, {dk_checkbox, dk_choosebox, dk_button, dk_defbutton});
    std::string value;
    const uint32_t t = args_value_checked(toggles ? (tm_string | tm_boolean) : tm_string);
    if (t == tm_boolean) value = par_result().value.i ? "ON" : "OFF";
    else if (t == tm_string) value = string_value(par_result());
    std::string list;
    bool list_given = false;
    if (info && info->list) {
        if (args_value_checked(tm_string) == tm_string) {
            list = string_value(par_result());
            list_given = true;
        }
    }
    if (args_end() == exec_preview) return;
    dialog_item& item = f.item();
    bool controls = false;
    if (kind_in(k, {dk_checkbox, dk_button, dk_defbutton})) {
        const std::string v = upper_text(value);
        item.checked = v.empty() || v == "ON";
    } else if (k == dk_choosebox) {
        choose(f.program, f.index);
    } else if (kind_in(k, {dk_edit, dk_defedit, dk_hotedit, dk_defhotedit, dk_dynamic})) {
        item.text = value.substr(0, size_t(std::max(f.element().value, 1)));
    } else if (info && info->list) {
        if (list_given) {
            if (info->list == dialog_combo_separator) std::replace(list.begin(), list.end(), ',', dialog_combo_separator);
            item.text = list;
            if (f.element().value < int32_t(list.size()) + 1) f.element().value = int32_t(list.size()) + 1;
            controls = true;
        }
        item.selection = value;
    } else {
        not_this_kind();
    }
    refresh(f.program, controls);
}

namespace dcmd {
// SetFile, SetFileW and SetDIR: the edit field takes the name, and its
// command runs with the name for "*".
void set_name_of(const std::string& label, const std::string& name) {
    const found_element f = find_element(label);
    cmd_finish(1);
    if (!kind_in(f.element().kind, {dk_edit, dk_defedit})) not_this_kind();
    dialog_item& item = f.item();
    item.text = name;
    refresh(f.program, false);
    if (item.block) run_command(item.command, true, item.block_lines, &name);
    else if (!item.command.empty()) cmd_execute(dialog_replace_star(item.command, name).c_str());
}
}  // namespace dcmd

void dialog_setfile_cmd(const cmd_call& call) {
    using namespace dcmd;
    const std::string label = label_arg(64);
    std::string name;
    args_file_name(name, file_kind_none | (call.rec.value == 1 ? fname_save : 0));
    if (args_end() == exec_preview) return;
    set_name_of(label, name);
}

void dialog_setdir_cmd(const cmd_call&) {
    using namespace dcmd;
    const std::string label = label_arg(64);
    std::string name;
    args_dir_name_current(name);
    if (args_end() == exec_preview) return;
    set_name_of(label, name);
}

void dialog_execute_cmd(const cmd_call&) {
    using namespace dcmd;
    const std::string label = label_arg(64);
    if (args_end() == exec_preview) return;
    const found_element f = find_element(label);
    if (!kind_in(f.element().kind, {dk_button, dk_defbutton})) not_this_kind();
    const dialog_item& item = f.item();
    run_command(item.command, item.block, item.block_lines, nullptr);
}

void dialog_enable_cmd(const cmd_call& call) {
    using namespace dcmd;
    const std::string label = label_arg(32);
    if (args_end() == exec_preview) return;
    const found_element f = find_element(label);
    const int32_t k = f.element().kind;
    const dialog_kind_info* info = dialog_kind(k);
    const bool has_state = info && (info->family != dialog_family::none || k == dk_dynamic) && k != dk_static &&
                           k != dk_medit && k != dk_defmedit;
    if (!has_state) not_this_kind();
    f.item().disabled = call.rec.value == 1;
    refresh(f.program, false);
}

void dialog_end_cmd(const cmd_call&) {
    using namespace dcmd;
    dialog_program* p = selected_program();
    if (args_end() == exec_preview) return;
    g_dialog_commands.selected = nullptr;
    if (p->window && win_is_open(p->window)) {
        windows().current = p->window;
        win_close_current();
    }
}

void dialog_file_cmd(const cmd_call& call) {
    using namespace dcmd;
    if (executing()) script_set_line("");
    std::string name;
    read_name_waiting([&] { args_file_name(name, file_kind_none | (call.rec.value == 1 ? fname_save : 0)); });
    if (args_end() == exec_preview) return;
    script_set_line(name.c_str());
}

void dialog_dir_cmd(const cmd_call&) {
    using namespace dcmd;
    if (executing()) script_set_line("");
    std::string name;
    read_name_waiting([&] { args_dir_name_current(name); });
    if (args_end() == exec_preview) return;
    script_set_line(name.c_str());
}

namespace dcmd {

// The answer of the box of OK or YESNO: YESNO leaves "1==1" (Yes) or
// "1==0" as the script's line; a script halted for the box goes on.
void box_answered(int answer) {
    const bool halted = g_dialog_commands.box_halted_script;
    g_dialog_commands.box_halted_script = false;
    if (g_dialog_commands.box_single_step) script_state().step_state = 1;
    g_dialog_commands.box_single_step = false;
    if (g_dialog_commands.box_yesno) script_set_line(answer == answer_yes ? "1==1" : "1==0");
    if (halted && script_loaded()) script_continue();
}

}  // namespace dcmd

void dialog_box_cmd(const cmd_call& call) {
    using namespace dcmd;
    const bool yesno = call.rec.value == 1;
    std::string joined;
    for (int n = 0; n < box_texts_max; ++n) {
        const uint32_t t = args_value_checked(tm_string);
        if (t != tm_string) {
            if (n == 0) raise_message("##STDPAR_100");
            break;
        }
        const std::string text = string_value(par_result());
        if (joined.size() + text.size() + (n ? 1 : 0) >= box_text_max) raise_message("##cbf_valtoolarge");
        if (n) joined += '\n';
        joined += text;
    }
    if (args_end() == exec_preview) return;
    const std::string title = windows().pending.name;
    win_clear_pending_options();
    // The script waits for the answer: it is halted until the box is
    // answered (single-step mode is off meanwhile).
    script_engine_state& se = script_state();
    g_dialog_commands.box_single_step = se.step_state == 1;
    if (se.step_state == 1) se.step_state = 0;
    g_dialog_commands.box_yesno = yesno;
    g_dialog_commands.box_halted_script = false;
    script_set_line("");
    if (script_running()) {
        script_mark_flow();
        script_halt();
        g_dialog_commands.box_halted_script = true;
    }
    scr_message_box(yesno ? box_yes_no : box_warning, title, joined, box_answered);
}

}  // namespace ksx
