/*
 * Keeps up to ten compiled menu programs in one menu_state and turns a chosen item back into a
 * command. Text passes through menu_install into the slots, where slot 0 holds the list that
 * add-ons are merged into; menu_send_all and menu_send_context then encode nodes and hand the
 * messages to st.send. An incoming event code is mapped back to an item id, the node is looked up,
 * and menu_run_item executes it. Nodes refer to each other and to texts by raw pointer across
 * slots and the local menu, so the local menu is cleared whenever a slot is freed.
 */
#include "menus/menu_commands.h"

#include <algorithm>
#include <cctype>

#include "cli/args.h"
#include "cli/args_words.h"
#include "cli/command_line.h"
#include "cli/interp.h"
#include "cli/softkeys.h"
#include "core/devices.h"
#include "core/message.h"
#include "core/nesting.h"
#include "core/recovery.h"
#include "core/services.h"
#include "expr/arg_values.h"
#include "expr/evaluator.h"
#include "files/file_layer.h"
#include "hostcmd/edit.h"
#include "hostcmd/file_commands.h"
#include "proto/menu_wire.h"
#include "screen/window.h"
#include "screen/window_refresh.h"
#include "script/script_engine.h"

namespace ksx {

// The send hook is carried over the reset, because a fresh menu_state would put the default sender
// back in place of one a caller had installed. Everything else returns to its initial value,
// including the device menu file and the added text.
void menu_state_reset(menu_state& st) {
    void (*send)(const screen_messages&) = st.send;
    st = menu_state{};
    st.send = send;
}

// --- installing ---------------------------------------------------------------

namespace {

constexpr const char* added_head = "ADD\n";

// The first slot of an add-on of that source name, or -1.
int slot_of(const menu_state& st, const std::string& source) {
    // The search starts at 1 because slot 0 is the base program, so a base compiled from a file of
    // the same name is not taken for an add-on.
    for (int i = 1; i < menu_slots; ++i)
        if (st.slots[i] && st.slots[i]->source == source) return i;
    return -1;
}

}  // namespace

// Compiles into a local program before touching any slot, so a failed compile leaves the installed
// menus as they were. Nothing is sent from here; callers do that after a true result, which lets
// several files be installed before one send.
bool menu_install(menu_state& st, const std::string& text, const std::string& source, menu_text_source kind) {
    std::unique_ptr<menu_program> prog;
    st.last_compiled = false;
    try {
        nest_scope scope;
        prog = std::make_unique<menu_program>(menu_compile(text, source, kind, &st.last_error_line));
    } catch (const command_abort&) {
        return false;  // the compiler showed its error; the menus stay
    }
    st.last_compiled = true;
    // An add-on while no base is installed goes over an empty base, so that
    // its own containers merge as they would over a loaded menu.
    if (prog->add_on && !st.slots[0]) {
        st.slots[0] = std::make_unique<menu_program>();
        st.menu_device = device_current();
    }
    if (prog->add_on) {
        // The earlier program of the same source goes first, so loading an add-on twice does not
        // double its items. It also frees that slot: with all nine add-on slots taken, reloading
        // one of them still finds room, and only a tenth source runs into the error below.
        menu_remove_addon(st, source);
        int free_slot = -1;
        for (int i = 1; i < menu_slots && free_slot < 0; ++i)
            if (!st.slots[i]) free_slot = i;
        if (free_slot < 0) {
            st.last_compiled = false;
            msg_show_error_stop_script("#menu_tmmenus");
            return false;
        }
        // Slot 0's list takes in the add-on's nodes while the add-on's program stays in its own
        // slot. Moving the unique_ptr on the next line does not move the program itself, so
        // addresses inside it stay good.
        if (prog->top) st.slots[0]->top = menu_merge(nullptr, st.slots[0]->top, prog->top);
        st.slots[free_slot] = std::move(prog);
        return true;
    }
    // A base program replaces the add-ons too, since they were merged into the list that goes away
    // here. The local menu has to be emptied along with them because its copied nodes can still
    // point into the old programs.
    for (auto& s : st.slots) s.reset();
    st.menu_device = device_current();
    st.slots[0] = std::move(prog);
    st.context.clear();
    st.context_window = nullptr;
    return true;
}

bool menu_compile_and_send(menu_state& st, const std::string& text, const std::string& source, menu_text_source kind) {
    if (!menu_install(st, text, source, kind)) return false;
    menu_send_all(st);
    return true;
}

bool menu_compile_file(menu_state& st, const std::string& path, bool quiet, bool send) {
    file_handle* h = file_open(path.c_str(), FILE_READ);
    if (h == file_none) {
        if (quiet) return false;
        file_error_report(FILE_ABORT_ALL, path.c_str());
        return false;
    }
    // The name reported by the file layer becomes the program's source, with the given path as a
    // fallback. menu_delete_cmd forms its name in the same way, which is what lets it match an
    // add-on. Name and text are both copied out before the handle is closed.
    const std::string full = file_get_name(h) ? file_get_name(h) : path;
    const std::string text = file_read_rest(h);
    file_close(h);
    return send ? menu_compile_and_send(st, text, full) : menu_install(st, text, full);
}

void menu_load_default(menu_state& st) {
    st.added_text.clear();
    std::string path;
    if (!services().file.resolve_system(path, "ksx.men")) return;
    // Both files are installed without sending, so the screen side gets one set of menus at the
    // end. The order matters: a device file that is an add-on needs "ksx.men" already in slot 0 to
    // merge into, while one that is a base program replaces it.
    menu_compile_file(st, path, false, false);
    if (!st.device_menu_file.empty()) menu_compile_file(st, st.device_menu_file, true, false);
    // A device file that cannot be opened returns before menu_install, so last_compiled still
    // tells how "ksx.men" fared and the default menus are sent without it.
    if (st.last_compiled) menu_send_all(st);
}

void menu_load_device(menu_state& st) {
    if (st.device_menu_file.empty()) return;
    if (menu_compile_file(st, st.device_menu_file, true, false)) menu_send_all(st);
}

// An unknown source is a quiet no-op, which menu_install relies on when it loads an add-on for the
// first time. The screen side is not told; the caller sends the menus afterwards.
void menu_remove_addon(menu_state& st, const std::string& source) {
    const int slot = slot_of(st, source);
    if (slot < 0) return;
    // Unlinking has to come before the slot is reset, while both programs still exist; otherwise
    // slot 0's list would keep pointers into freed nodes.
    if (st.slots[0]) menu_unlink_program(*st.slots[0], *st.slots[slot]);
    // The local menu may hold copies pointing into the add-on's texts.
    st.context.clear();
    st.context_window = nullptr;
    st.slots[slot].reset();
}

// --- sending ------------------------------------------------------------------

namespace {

// The last container of that kind with an empty name in slot 0's list.
// The BUTTONS items of open windows may have changed: their bars go out
// again with the next update.
void window_bars_again() {
    for (window_record* w : windows().list) w->update_flags |= wu_toolbar_text;
}

menu_node* last_main(menu_state& st, uint32_t kind) {
    menu_node* found = nullptr;
    if (!st.slots[0]) return nullptr;
    // The walk does not stop at a match, so of two unnamed containers of one kind the later one
    // wins. A null name does not count as an empty one.
    for (menu_node* n = st.slots[0]->top; n; n = n->next)
        if (n->kind == kind && n->text && !*n->text) found = n;
    return found;
}

}  // namespace

void menu_send_all(menu_state& st) {
    // One counter runs through both messages, first the menu bar and then the tool bar, so the
    // tool bar's ids continue where the menu bar's ended. Local menus start again from 0 instead.
    st.encoding.next_id = 256;
    if (!st.slots[0]) return;
    menu_node* bar = last_main(st, mk_menu);
    menu_node* tools = last_main(st, mk_toolbar);
    // A missing bar is still sent, with a null list, so the screen side hears that there is none.
    // Nothing is sent at all when slot 0 is empty.
    st.send(menu_encode(st.encoding, proto::menu_bar, bar ? bar->child : nullptr, bar ? bar->translations : nullptr));
    st.send(toolbar_encode(st.encoding, tools ? tools->child : nullptr, tools ? tools->translations : nullptr));
    window_bars_again();
}

void toolbar_send_visibility(menu_state& st) {
    st.send({bars_encode(st.toolbar_visible, st.statusbar_visible)});
}

// --- named menus ----------------------------------------------------------------

menu_node* menu_find_named(menu_state& st, const std::string& name, uint32_t kind, menu_node** chain) {
    if (chain) *chain = nullptr;
    if (!st.slots[0]) return nullptr;
    for (menu_node* n = st.slots[0]->top; n; n = n->next) {
        // The comparison is exact, including case, and the first match ends the search. A
        // container without items gives null just as an unknown name does, so callers cannot tell
        // the two apart by the result.
        if (n->kind == kind && n->text && name == n->text) {
            if (chain) *chain = n->translations;
            return n->child;
        }
    }
    return nullptr;
}

std::string menu_window_name(const std::string& help_topic) {
    std::string name = help_topic.substr(0, window_help_topic_max);
    // The suffix test runs after the cut to the maximum length and before upper-casing, so only a
    // capital W counts. "sys-W" has five characters and a '-' at index 3, is cut to three and
    // gives "SYS"; a bare "-W" is too short for the test and stays.
    if (name.size() > 2 && name[name.size() - 2] == '-' && name.back() == 'W') name.resize(name.size() - 2);
    for (char& c : name) c = char(std::toupper(static_cast<unsigned char>(c)));
    return name;
}

menu_node* menu_find_for_window(menu_state& st, const window_record& w, uint32_t kind, menu_node** chain) {
    if (chain) *chain = nullptr;
    // The fallback to the window's given name is reached both when no container has the help
    // topic's name and when that container has no items.
    if (!w.help_topic.empty())
        if (menu_node* n = menu_find_named(st, menu_window_name(w.help_topic), kind, chain)) return n;
    if (w.named && !w.name.empty()) return menu_find_named(st, menu_qualified_name(w.name, w.device), kind, chain);
    return nullptr;
}

menu_node* menu_find_buttons(menu_state& st, const window_record& w, menu_node** chain) {
    return menu_find_for_window(st, w, mk_buttons, chain);
}

std::vector<menu_button> menu_window_buttons(menu_state& st, const window_record& w) {
    std::vector<menu_button> out;
    menu_node* chain = nullptr;
    for (const menu_node* n = menu_find_buttons(st, w, &chain); n; n = n->next)
        if (!n->is_directive())
            out.push_back({menu_translated_label(n->text ? n->text : "", chain), (n->kind & mk_disabled) != 0});
    return out;
}

bool menu_run_window_button(menu_state& st, const window_record& w, int index) {
    menu_node* chain = nullptr;
    int i = 0;
    for (const menu_node* n = menu_find_buttons(st, w, &chain); n; n = n->next) {
        // The short-circuit keeps directives from being counted, as i advances only for real
        // items. With an item, a directive and an item, index 1 skips the first (i becomes 1),
        // passes over the directive and stops at the third node.
        if (n->is_directive() || i++ != index) continue;
        // The loop is left right after the run. The item's command may itself replace or reset the
        // menus and free this list, so n must not be followed any further. A disabled item still
        // counts as found.
        if (!(n->kind & mk_disabled)) menu_run_item(st, *n);
        return true;
    }
    return false;
}

namespace {

// Copies a list (children behind their popup) into the context area;
// returns the copy's head. At most 500 nodes are kept.
menu_node* copy_list(std::vector<menu_node>& area, const menu_node* list) {
    menu_node* head = nullptr;
    menu_node* prev = nullptr;
    for (const menu_node* n = list; n && area.size() < context_nodes_max; n = n->next) {
        area.push_back(*n);
        menu_node* c = &area.back();
        c->next = nullptr;
        c->child = n->is_popup() ? copy_list(area, n->child) : nullptr;
        if (prev)
            prev->next = c;
        else
            head = c;
        prev = c;
    }
    return head;
}

}  // namespace

namespace {

// A record's entry runs its handler as a typed command would: with the
// record and the current device.
void run_record(const void* arg) {
    const command_record& r = *static_cast<const command_record*>(arg);
    if (r.handler) r.handler(cmd_call{r, interp(), device_current()});
}

// A keyword record's entry enters its keyword as its softkey does.
void type_record(const void* arg) { cmdline_insert_keyword(static_cast<const command_record*>(arg)); }

// The label of a record: the menu name of menu records, else the softkey
// label without its padding.
const char* record_label(const command_record& r, std::vector<std::string>& texts) {
    if (r.kind() == ck_menu || r.kind() == ck_include || r.kind() == ck_menu_title) return r.abbrev ? r.abbrev : "";
    std::string t = r.softkey;
    const size_t b = t.find_first_not_of(' ');
    // Cuts from the first to the last non-blank: for "  Go  " b is 2 and the last non-blank is at
    // 3, which gives length 2 and "Go". A label of blanks only becomes an empty text.
    t = b == std::string::npos ? std::string() : t.substr(b, t.find_last_not_of(' ') - b + 1);
    texts.push_back(t);
    return nullptr;  // the caller points at the kept text
}

}  // namespace

// Appends to the area without clearing it, so one local menu can be built from several tables. The
// caller reserves the space beforehand, because both node addresses and label addresses are kept
// while the vectors grow.
menu_node* menu_nodes_from_commands(menu_context_area& area, const command_record* table, window_record* w,
                                    local_menu_state_fn state) {
    menu_node* head = nullptr;
    menu_node* prev = nullptr;
    if (!table) return nullptr;
    for (const command_record* r = table; !r->at_end() && area.nodes.size() < context_nodes_max; ++r) {
        const uint32_t now = state(w, *r);
        if (now & lm_left_out) continue;
        menu_node n;
        switch (r->kind()) {
            case ck_group:
            case ck_value:
            case ck_subtable:
                n.kind = mk_item;
                n.action = type_record;
                // The node stores the record's address and not a copy, so the command table has to
                // stay in place for as long as the local menu can be chosen from.
                n.action_arg = r;
                break;
            case ck_include: n.kind = mk_popup; break;
            case ck_menu:
                n.kind = mk_item;
                if (r->handler) {
                    n.action = run_record;
                    n.action_arg = r;
                } else {
                    n.command = r->text();
                }
                break;
            case ck_menu_separator: n.kind = mk_separator; break;
            case ck_menu_title:
                n.kind = mk_title;
                n.action = run_record;
                n.action_arg = r;
                break;
            // This continue belongs to the for loop, so a record of any other kind adds no node
            // and the links of its neighbours close over it.
            default: continue;
        }
        if (n.kind != mk_separator) {
            const char* label = record_label(*r, area.texts);
            // At most one text is added per node, and just before it, so the texts never outnumber
            // the nodes and stay within the same reserve. Without that, a growing vector would
            // move short strings and their characters with them.
            n.text = label ? label : area.texts.back().c_str();
        }
        n.help = r->help;
        if (now & lm_greyed) n.kind |= mk_disabled;
        if (now & lm_checked) n.kind |= mk_checked;
        area.nodes.push_back(n);
        menu_node* c = &area.nodes.back();
        // The submenu is built after its popup node is stored and uses up the same node limit.
        // Pointer c survives the recursion only because the vector does not reallocate.
        if (r->kind() == ck_include) c->child = menu_nodes_from_commands(area, r->table(), w, state);
        if (prev)
            prev->next = c;
        else
            head = c;
        prev = c;
    }
    return head;
}

// Builds the menu in parts: first built-in table, appended named menu, separator, second table,
// then the window's own named menu. The parts are gathered as list heads, some of them null, and
// joined at the end. Without a window there are no parts and an empty menu is sent.
void menu_send_context(menu_state& st, window_record* w, uint16_t x, uint16_t y) {
    menu_node* chain = nullptr;
    menu_node* named = w ? menu_find_for_window(st, *w, mk_menu, &chain) : nullptr;
    menu_context_area& area = st.context;
    area.nodes.clear();
    area.texts.clear();
    // Texts of converted records are kept beside the nodes; their
    // addresses must not move while the list is built.
    area.nodes.reserve(context_nodes_max);
    area.texts.reserve(context_nodes_max);
    std::vector<menu_node*> parts;
    const local_menu_tables* built_in = w ? w->local_menu : nullptr;
    if (built_in) {
        parts.push_back(menu_nodes_from_commands(area, built_in->first.records, w, built_in->first.state));
        if (built_in->appendix) {
            menu_node* appendix_chain = nullptr;
            parts.push_back(copy_list(area.nodes, menu_find_named(st, built_in->appendix, mk_menu, &appendix_chain)));
            // The message carries a single translation chain. The one of the window's own named
            // menu goes first, and the appended menu's is used only when that is null.
            if (!chain) chain = appendix_chain;
        }
        if (built_in->second.records) {
            menu_node* second = menu_nodes_from_commands(area, built_in->second.records, w, built_in->second.state);
            // The separator is wanted only between two groups that both have entries. A first
            // table whose records were all left out gives null, and then the second table starts
            // the menu without a line above it.
            const bool before = std::any_of(parts.begin(), parts.end(), [](menu_node* p) { return p != nullptr; });
            if (second && before && area.nodes.size() < context_nodes_max) {
                menu_node sep;
                sep.kind = mk_separator;
                area.nodes.push_back(sep);
                parts.push_back(&area.nodes.back());
            }
            parts.push_back(second);
        }
    }
    parts.push_back(copy_list(area.nodes, named));
    // The parts one after the other.
    menu_node* list = nullptr;
    menu_node* tail = nullptr;
    for (menu_node* p : parts) {
        if (!p) continue;
        if (tail)
            tail->next = p;
        else
            list = p;
        // The walk to the last node is needed because each part can be a whole list; the next part
        // is hooked on behind it. Null parts were skipped, so p is valid here.
        for (tail = p; tail->next; tail = tail->next) {
        }
    }
    area.head = list;
    st.context_window = w;
    // Local ids count from 0, while menu_send_all starts the main bars at 256. The head and window
    // are stored before the message goes out, so a later event finds the menu that was sent.
    st.encoding.next_id = 0;
    st.send(menu_encode(st.encoding, proto::menu_local, list, chain, x, y));
}

// --- choosing items -------------------------------------------------------------

namespace {

// Searches depth first. A popup is only a way down to its children and is not itself returned, and
// the kind test is the same one menu_run_item makes before it runs anything.
menu_node* find_in(menu_node* list, uint32_t id) {
    for (menu_node* n = list; n; n = n->next) {
        if (n->is_directive()) continue;
        if (n->is_popup()) {
            if (menu_node* f = find_in(n->child, id)) return f;
        } else if (n->item_id == id && (n->kind & 2)) {
            return n;
        }
    }
    return nullptr;
}

}  // namespace

menu_node* menu_find_item(menu_state& st, uint32_t id) {
    if (st.slots[0]) {
        for (menu_node* n = st.slots[0]->top; n; n = n->next) {
            // Passes over named menus and BUTTONS sets, which are reached by name or by index and
            // not through the main bars.
            if ((n->kind != mk_menu && n->kind != mk_toolbar) || !n->text || *n->text) continue;
            if (menu_node* f = find_in(n->child, id)) return f;
        }
    }
    if (!st.context.nodes.empty()) {
        if (menu_node* f = find_in(st.context.list(), id)) {
            // Finding a local item also has a side effect: the window the menu was opened for
            // becomes the current one. The item's command then works on that window, and with
            // AUTODEV its device is taken from there as well.
            if (st.context_window) windows().current = st.context_window;
            return f;
        }
    }
    return nullptr;
}

bool menu_event_item(menu_state& st, int code) {
    constexpr int first = proto::menu_event_base + proto::cmd_item_first;
    // Codes outside the item range return false before any lookup, which also keeps the
    // subtraction below from going negative. A code of first + 260 asks for id 260.
    if (code < first || code > proto::menu_event_base + proto::cmd_item_last) return false;
    menu_node* n = menu_find_item(st, uint32_t(code - first));
    if (!n) return false;
    menu_run_item(st, *n);
    return true;
}

namespace {

// The device whose prompt goes in front of a menu command: with AUTODEV
// the current window's (none without a window), else the menu device.
device_record* command_device(const menu_state& st) {
    if (st.autodev) {
        window_record* w = windows().current;
        return w ? w->device : nullptr;
    }
    return st.menu_device;
}

}  // namespace

// Three cases: no command text means an action made from a command record, a line count of zero or
// more means a script block, and anything else is a single command line.
void menu_run_item(menu_state& st, const menu_node& n) {
    if (n.is_popup() || n.is_directive() || !(n.kind & 2)) return;
    if (!n.command) {
        if (n.action) n.action(n.action_arg);
        return;
    }
    if (n.block_lines >= 0) {
        device_record* dev = st.autodev ? (windows().current ? windows().current->device : nullptr) : st.menu_device;
        if (dev && dev != device_current()) {
            // A block gets no prompt in front of it as a single command does, so the device is
            // switched before the script starts and the command line shows its prompt.
            device_activate_tables(dev);
            cmdline_show_prompt();
        }
        script_start_buffer(n.command, n.block_lines, n.block_length);
        return;
    }
    menu_run_command(st, n.command);
}

void menu_run_command(menu_state& st, const char* text) {
    win_mark_all_changed();
    device_record* dev = command_device(st);
    std::string line;
    // The prompt is added only when the target differs from the current device; otherwise the text
    // runs as it is written.
    if (dev && dev != device_current()) line = dev->prompt;
    line += text ? text : "";
    // The added 1 is for the closing zero, so prompt and text together may have 4199 characters. A
    // longer line is refused as a whole and not cut, since a shortened command could mean
    // something else.
    if (line.size() + 1 > menu_line_size) {
        msg_show_error("#cbf_linetoolong");
        return;
    }
    // The line is a separate copy, so a command that resets the menus can free the item's text
    // while it is being executed.
    cmd_execute(line.c_str());
}

// --- commands -------------------------------------------------------------------

namespace {

// A string argument (an expression of type String).
std::string string_arg() {
    const uint32_t t = args_value_checked(tm_string);
    if (t != tm_string) return "";
    const expr_result& r = par_result();
    return std::string(r.value.s, strnlen(r.value.s, size_t(expr_string_max)));
}

// Quotes inside the text are doubled: a"b becomes "a""b".
std::string quoted(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

}  // namespace

namespace {

menu_commands_state g_menu_commands;

// The compile function of menu programs: the loader's text installed and
// sent; a compile error tells the loader its line and fails the compile.
void menu_program_compile(const char* name) {
    menu_state* st = g_menu_commands.program_menus;
    if (!st) return;
    // The loader may pass no name when the text comes from the edit buffer; the name that
    // menu_buffer_source noted then serves as the source.
    const std::string source = name && *name ? std::string(name) : g_menu_commands.program_buffer;
    if (menu_compile_and_send(*st, prog_source_text(), source)) return;
    if (st->last_error_line) prog_note_line(st->last_error_line);
    raise_abort();
}

constexpr editor_params menu_editor{"MENU", file_kind_menu, menu_program_compile, ":menu.p"};

// The open menu edit buffer as the program's text.
bool menu_buffer_source(std::string& text) {
    // Cleared first, so a name from an earlier compile is not left behind if no buffer supplies
    // the text.
    g_menu_commands.program_buffer.clear();
    return edit_language_text(menu_editor, text, g_menu_commands.program_buffer);
}

}  // namespace

menu_commands_state& menu_commands() { return g_menu_commands; }
void menu_commands_reset() { g_menu_commands = menu_commands_state{}; }

// The pointer is kept after the command has returned, because the editor's compile function reads
// it; st therefore has to outlive the editor's use of it.
void menu_program_cmd(menu_state& st, const cmd_call&) {
    g_menu_commands.program_menus = &st;
    edit_open_window(menu_editor);
}

void menu_reprogram_cmd(menu_state& st, const cmd_call&) {
    g_menu_commands.program_menus = &st;
    prog_compile(prog_kind_default_file, "ksx.men", menu_editor, menu_program_compile, menu_buffer_source, 0);
}

void menu_add_cmd(menu_state& st, const cmd_call& call) {
    const bool tool = call.rec.value == 1;
    // Separate statements fix the order in which the arguments are read; inside one expression C++
    // would leave that order open.
    const std::string a = string_arg();
    const std::string b = string_arg();
    const std::string c = tool ? string_arg() : std::string();
    if (args_end() == exec_preview) return;
    cmd_finish(1);
    std::string group;
    if (tool)
        group = "TOOLBAR\n(\nTOOLITEM " + quoted(a) + " " + quoted(b) + " " + quoted(c) + "\n)\n";
    else
        group = "MENU\n(\nPOPUP \"User\"\n(\nMENUITEM " + quoted(a) + " " + quoted(b) + "\n)\n)\n";
    if (st.added_text.empty()) st.added_text = added_head;
    st.added_text += group;
    // The whole collected text is compiled again under one source name. menu_install removes the
    // previous program of that source first, so earlier groups appear once and all added items
    // share a single slot.
    menu_compile_and_send(st, st.added_text, menu_added_source, menu_text_source::built);
}

void menu_delete_cmd(menu_state& st, const cmd_call&) {
    std::string name;
    const int given = args_file_name(name, file_kind_menu | fname_optional);
    if (args_end() == exec_preview) return;
    cmd_finish(1);
    if (!given || name.empty()) return;
    // The file is opened only to learn its full name, the form under which menu_compile_file
    // recorded the source. Its contents are not read.
    file_handle* h = file_open_on_path(name, FILE_READ);
    if (h == file_none) {
        file_error_report(FILE_ABORT_ALL, name.c_str());
        return;
    }
    const std::string full = file_get_name(h) ? file_get_name(h) : name;
    file_close(h);
    menu_remove_addon(st, full);
    menu_send_all(st);
}

void menu_autodev_cmd(menu_state& st, const cmd_call&) {
    // Starts from the current setting, and the result is stored only when the command is really
    // executing, so a preview leaves AUTODEV unchanged.
    uint8_t on = st.autodev ? 1 : 0;
    args_on_off_end(&on);
    if (!cmd_executing()) return;
    st.autodev = on != 0;
}

void menu_device_cmd(menu_state& st, const cmd_call&) {
    if (args_end() == exec_preview) return;
    st.menu_device = device_current();
}

void menu_reset_cmd(menu_state& st, const cmd_call&) {
    if (args_end() == exec_preview) return;
    cmd_finish(1);
    // The slots are emptied before the default is loaded because menu_install keeps the old menus
    // on a compile error, and a reset must not leave them standing. AUTODEV and the visibility of
    // the bars are not touched.
    for (auto& s : st.slots) s.reset();
    st.context.clear();
    st.context_window = nullptr;
    // The windows' BUTTONS items are gone even when the default menus fail.
    window_bars_again();
    menu_load_default(st);
}

namespace {

// TOOLBAR and STATUSBAR: ON, OFF or (typed) a toggle of the bar, then the
// bars' state sent.
void bar_cmd(menu_state& st, bool menu_state::*shown) {
    uint8_t on = st.*shown ? 1 : 0;
    args_on_off_end(&on);
    if (!cmd_executing()) return;
    st.*shown = on != 0;
    toolbar_send_visibility(st);
}

}  // namespace

void toolbar_cmd(menu_state& st, const cmd_call&) { bar_cmd(st, &menu_state::toolbar_visible); }
void statusbar_cmd(menu_state& st, const cmd_call&) { bar_cmd(st, &menu_state::statusbar_visible); }

}  // namespace ksx
