/*
 * Reads and carries out the HELP commands, which the tables at the end tie to their handlers. A
 * handler takes its arguments in the order they are typed, then its options, and closes the line
 * with args_end or args_on_off_end; while the line is only being previewed it must stop there
 * without effect. Commands that need the help data then load it and check its state, since the
 * lists and the older manual are served differently and some commands work with the lists alone.
 * Options act while they are read, so they take effect before the window is shown. The last
 * function writes the bookmarks back as commands that these same handlers can read.
 */
#include "help/help_commands.h"

#include <cstdio>

#include "cli/args.h"
#include "cli/args_words.h"
#include "cli/interp.h"
#include "core/devices.h"
#include "core/message.h"
#include "expr/arg_values.h"
#include "files/file_layer.h"
#include "hostcmd/store.h"
#include "screen/screen_requests.h"
#include "screen/window.h"
#include "help/help_db.h"
#include "help/help_lookup.h"
#include "help/help_manual.h"
#include "help/help_search.h"
#include "help/help_window.h"

namespace ksx {

namespace {

// An optional text argument: a quoted or plain word; "" when none follows
// (or options begin).
std::string text_argument(const char* prompt, int max = 255, bool options_may_follow = true) {
    // The prompt is pushed even when no argument follows, so that the input line can still tell
    // what may be typed here. A '/' ends the arguments only if the caller allows options at this
    // place.
    if ((options_may_follow && skip_blanks() == '/') || skip_blanks() == 0) {
        args_push_prompt(prompt, nullptr);
        return {};
    }
    if (!args_quoted_word(prompt, max, nullptr)) return {};
    std::string t = args_token();
    // Quotes go only as a pair; the size test keeps a lone quote character from being taken as
    // both ends.
    if (t.size() >= 2 && t.front() == '"' && t.back() == '"') t = t.substr(1, t.size() - 2);
    return t;
}

// A file name: a '/' starts an absolute path here, not the options.
std::string file_argument(const char* prompt, int max = 255) { return text_argument(prompt, max, false); }

// An optional number; false when none follows.
bool number_argument(const char* prompt, int64_t& out) {
    // On false, out keeps the caller's value, which therefore serves as the default.
    if (skip_blanks() == '/') return false;
    const uint32_t t = args_value(prompt);
    if (t == tm_empty) return false;
    out = args_value_number();
    return true;
}

// Reports the unavailable help itself, so callers simply return on false. manual_too is for
// commands that have a way to serve the manual; the others accept the lists alone.
bool state_in(bool manual_too) {
    const int s = help_db().state;
    if (s == help_state_lists || (manual_too && s == help_state_manual)) return true;
    help_report_unavailable();
    return false;
}

// Options are acted on as they are read.
int& option_page() { return help_window().option_page; }

// The option handlers also run while a line is previewed, hence the test for execution before they
// change the window's settings.
void opt_index_mode(const cmd_call& call) {
    if (cmd_executing()) help_index_set_mode(int(call.rec.value));
}
void opt_index_short(const cmd_call&) {
    if (cmd_executing()) help_index_toggle_short();
}
void opt_find_case(const cmd_call&) {
    if (cmd_executing()) help_find_toggle_case();
}
// Needs no such test: it only notes the number, which bookmark_add clears beforehand and uses
// after its own preview check. Without a number the noted page stays as it was.
void opt_page(const cmd_call&) {
    int64_t n = 0;
    if (number_argument(" <page> ", n)) option_page() = int(n);
}
void opt_topics_depth(const cmd_call& call) {
    if (cmd_executing()) help_content_set_depth(int(call.rec.value));
}
void opt_tree_depth(const cmd_call& call) {
    if (cmd_executing()) help_command_tree_set_depth(int(call.rec.value));
}
// Kept in the window state, so the choice outlasts the command that made it.
void opt_print_dialog(const cmd_call& call) {
    if (cmd_executing()) help_window().print_dialog = call.rec.value != 0;
}

// The param value reaches the handler as call.rec.value, so one handler serves the four modes;
// SHORT toggles and needs none.
constexpr command_record index_options[] = {
    cmd_header(),
    cmd_final({"A", "ALL"}, opt_index_mode, ".help.i_a").param(help_index_all).label("  All   "),
    cmd_final({"B", "BASIC"}, opt_index_mode, ".help.i_b").param(help_index_basic).label("Basic com"),
    cmd_final({"C", "COMMAND"}, opt_index_mode, ".help.i_c").param(help_index_commands).label("Command"),
    cmd_final({"F", "FUNCTION"}, opt_index_mode, ".help.i_f").param(help_index_functions).label("Functions"),
    cmd_final({"S", "SHORT"}, opt_index_short, ".help.i_s").label("Short"),
    cmd_end(),
};
constexpr command_record find_options[] = {
    cmd_header(),
    cmd_final({"CA", "CASE"}, opt_find_case, ".help.f_ca").label(" CAse "),
    cmd_end(),
};
constexpr command_record page_options[] = {
    cmd_header(),
    cmd_final({"P", "PAGE"}, opt_page, ".help.b.add_p").label(" Page "),
    cmd_end(),
};
// OPEN and CLOSE are one operation with different depths: 10 levels or 0.
constexpr command_record topics_options[] = {
    cmd_header(),
    cmd_final({"O", "OPEN"}, opt_topics_depth, ".help.t_o").param(10).label("  Open   "),
    cmd_final({"C", "CLOSE"}, opt_topics_depth, ".help.t_c").param(0).label(" Close "),
    cmd_end(),
};
constexpr command_record tree_options[] = {
    cmd_header(),
    cmd_final({"O", "OPEN"}, opt_tree_depth, ".help.tree_o").param(10).label("  Open   "),
    cmd_final({"C", "CLOSE"}, opt_tree_depth, ".help.tree_c").param(0).label(" Close "),
    cmd_end(),
};
constexpr command_record print_options[] = {
    cmd_header(),
    cmd_final({"NDLG", "NODIALOG"}, opt_print_dialog, ".help.prt_ndlg").param(0).label("No DiaLoG"),
    cmd_final({"DLG", "DIALOG"}, opt_print_dialog, "help.prt_dlg").param(1).label(" DiaLoG "),
    cmd_end(),
};

// Does nothing unless a '/' comes next, so handlers can call it whether or not options were typed.
void options(const command_record* table) {
    if (skip_blanks() == '/') cmd_parse_options(table);
}

// --- handlers -----------------------------------------------------------------------

const command_record* current_table() {
    // Null when no device is current; write_topics accepts that and writes nothing.
    device_record* d = devreg().current;
    return d ? d->commands : nullptr;
}

void help_cmd(const cmd_call&) {
    const std::string item = text_argument(" <item> ", 19);
    // args_end comes after all arguments are read and before anything is loaded, logged or shown,
    // because it also tells a preview from an execution.
    if (args_end() == exec_preview) return;
    help_diag("HELP.command " + item);
    // Must come before state_in, which judges the state that loading leaves behind.
    help_ensure_loaded();
    if (!state_in(true)) return;
    if (help_db().state == help_state_manual) {
        std::string topic = item.empty() ? "" : help_command_topic(current_table(), item);
        // An item that is missing or has no topic of its own opens the general page of the manual.
        winhelp_jump(topic.empty() ? "_generic" : topic);
        return;
    }
    if (item.empty()) {
        help_window_show_tab(help_tab_content, "");
        return;
    }
    const std::string topic = help_command_topic(current_table(), item);
    // An item unknown to the command table is looked up under its own text. The topic has to be
    // stored before the call, which does not receive it as an argument.
    help_lookup().topic = topic.empty() ? item : topic;
    help_context(1, false);
}

void topics_cmd(const cmd_call&) {
    // The depth is set while the options are read, before the tab is shown and even before the
    // help is loaded.
    options(topics_options);
    if (args_end() == exec_preview) return;
    help_diag("HELP.TOPICS");
    help_ensure_loaded();
    if (!state_in(true)) return;
    if (help_db().state == help_state_manual) return winhelp_jump("_generic");
    help_window_show_tab(help_tab_content, "");
}

// Also serves ABOUT and APROPOS, which are further names for the same search.
void index_cmd(const cmd_call&) {
    const std::string text = text_argument(" <text> ");
    options(index_options);
    if (args_end() == exec_preview) return;
    help_diag("HELP.Index " + text);
    help_ensure_loaded();
    if (!state_in(true)) return;
    if (help_db().state == help_state_manual) {
        // The manual's own index takes the text; without one a single blank is sent in place of an
        // empty string.
        scr_send_winhelp(261, help_manual().winhelp_path, text.empty() ? " " : text);
        return;
    }
    help_window_show_tab(help_tab_index, "");
    // The tab is opened first and then filled; without a text it is shown with whatever it held.
    if (!text.empty()) {
        help_window().index_text = text;
        help_index_open(text);
        help_index_search(text);
    }
}

void find_cmd(const cmd_call&) {
    // Search texts may be much longer than other arguments, which stop at 255 characters by
    // default.
    const std::string text = text_argument(" <text> ", 4095);
    options(find_options);
    if (args_end() == exec_preview) return;
    help_ensure_loaded();
    // The search works on the lists only, so in the manual state this command reports that help is
    // unavailable.
    if (!state_in(false)) return;
    // The search runs first, so that the window opens with its hits.
    if (!text.empty()) help_find_start(text);
    help_window_show_tab(help_tab_find, "");
    help_diag("HELP.Find " + text);
}

void bookmark_show_cmd(const cmd_call&) {
    if (args_end() == exec_preview) return;
    help_diag("HELP.Bookmark");
    help_ensure_loaded();
    if (!state_in(false)) return;
    help_window_show_tab(help_tab_bookmarks, "");
}

// file, then up to `texts` texts, then the page option.
void bookmark_add(int kind) {
    // Cleared first, since the option handler writes it only when a page is given; otherwise the
    // page of an earlier command would slip into this bookmark.
    option_page() = 0;
    std::string file = file_argument(" <file> ");
    // Missing arguments are errors only on execution: during a preview the line is still being
    // typed and may well be incomplete.
    if (file.empty() && cmd_executing()) raise_cmd_error("##cbf_morearg");
    std::string second;
    // kind is 0 for a file, 1 for an index entry and 2 for a search text; the last two need a
    // second text.
    if (kind != 0) {
        second = text_argument(kind == 1 ? " <index> " : " <find> ");
        if (second.empty() && cmd_executing()) raise_cmd_error("##cbf_morearg");
    }
    const std::string description = text_argument(" <descr> ");
    const std::string title = text_argument(" <title> ");
    // An index bookmark has no page, so /PAGE is not accepted for it and 0 is stored.
    if (kind != 1) options(page_options);
    if (args_end() == exec_preview) return;
    // The search text is the second parameter and the index text the third; the one that does not
    // apply stays empty, and help_store_item tells the kinds apart by that.
    if (kind == 0) help_bookmark_add(file, "", "", description, title, option_page());
    else if (kind == 1) help_bookmark_add(file, "", second, description, title, 0);
    else help_bookmark_add(file, second, "", description, title, option_page());
}
void bookmark_add_file_cmd(const cmd_call&) { bookmark_add(0); }
void bookmark_add_index_cmd(const cmd_call&) { bookmark_add(1); }
void bookmark_add_find_cmd(const cmd_call&) { bookmark_add(2); }

void bookmark_delete_cmd(const cmd_call&) {
    int64_t n = -1;
    const bool given = number_argument(" <n> ", n);
    if (args_end() == exec_preview) return;
    // Has to precede the look at the order, so that the number is checked against a list that has
    // been set up.
    help_bookmarks_create();
    // The number is a position in the displayed order, not in the stored list: with an order of 2,
    // 0, 1, deleting number 0 removes bookmark 2.
    const std::vector<int>& order = help_bookmark_order();
    // Without a number nothing is deleted.
    if (given && n >= 0 && uint64_t(n) < order.size()) help_bookmark_remove(order[size_t(n)]);
}

void tree_cmd(const cmd_call&) {
    const std::string text = text_argument(" <text> ");
    options(tree_options);
    if (args_end() == exec_preview) return;
    help_diag(text.empty() ? "HELP.TREE" : "HELP.TREE " + text);
    help_ensure_loaded();
    if (!state_in(false)) return;
    help_window_show_tab(help_tab_tree, "");
    // Runs after the tab is shown; an empty text just opens the tree as it is.
    if (!text.empty()) help_command_tree_find(text);
}

void print_show_cmd(const cmd_call&) {
    options(print_options);
    if (args_end() == exec_preview) return;
    help_ensure_loaded();
    if (!state_in(false)) return;
    help_window_show_tab(help_tab_print, "");
}

// Serves both SELECT (param 1) and UNSELECT (param 0).
void print_select_cmd(const cmd_call& call) {
    int64_t n = -1;
    const bool given = number_argument(" <n> ", n);
    if (args_end() == exec_preview) return;
    // -1 is passed on to mean that no number was given, so a typed negative number must be dropped
    // here or it would be taken for that.
    if (!given) n = -1;
    else if (n < 0) return;
    // Limits the number before it is narrowed to int: 5,000,000,000 becomes 2,147,483,647, where a
    // bare cast would give 705,032,704, a valid-looking entry.
    if (call.rec.value) help_print_select(int(n > 0x7FFFFFFF ? 0x7FFFFFFF : n));
    else help_print_unselect(int(n > 0x7FFFFFFF ? 0x7FFFFFFF : n));
}

void print_selected_cmd(const cmd_call&) {
    options(print_options);
    if (args_end() == exec_preview) return;
    help_print_selected();
}

void pick_cmd(const cmd_call&) {
    if (args_end() == exec_preview) return;
    help_ensure_loaded();
    help_diag("HELP.PICK");
    scr_send_cursor_reset();
}

void pdf_cmd(const cmd_call&) {
    // The required flag shares the argument with the maximum length. An empty text is still caught
    // below before anything is opened.
    const std::string text = file_argument(" <file> ", 255 | arg_required);
    if (args_end() == exec_preview) return;
    help_diag("HELP.PDF " + text);
    if (text.empty()) return;
    help_open_pdf(text);
}

void filter_on_off_cmd(const cmd_call&) {
    // Starts from the current setting. args_on_off_end both reads the word and closes the line, so
    // execution is tested separately instead of through the result of args_end.
    uint8_t on = help_db().use_filter ? 1 : 0;
    args_on_off_end(&on);
    if (cmd_executing()) help_db().use_filter = on != 0;
}

void filter_add_cmd(const cmd_call&) {
    const std::string pattern = text_argument(" <pattern> ", 255);
    if (args_end() == exec_preview) return;
    // Each condition has its own message: no pattern, several patterns joined with ';', or a full
    // list. They are tested before the list is touched, so a refused pattern leaves it unchanged.
    if (pattern.empty()) raise_cmd_error("##hlp_manparse");
    if (pattern.find(';') != std::string::npos) raise_cmd_error("#hlp_manmult");
    if (help_db().filters.size() >= size_t(help_filters_max)) raise_cmd_error("#hlp_manmax");
    help_filter_add(pattern);
}

void filter_delete_cmd(const cmd_call&) {
    int64_t n = -1;
    const bool given = number_argument(" <n> ", n);
    if (args_end() == exec_preview) return;
    // Unlike deleting a bookmark, a missing or unknown number is an error here. The bound also
    // ensures that n fits an int, as filter_add_cmd holds the list to help_filters_max entries.
    if (!given || n < 0 || uint64_t(n) >= help_db().filters.size()) raise_cmd_error("#hlp_mansize");
    help_filter_delete(int(n));
}

void check_update_cmd(const cmd_call&) {
    // This setting is among those help_store_item writes out.
    uint8_t on = help_db().check_update ? 1 : 0;
    args_on_off_end(&on);
    if (cmd_executing()) help_db().check_update = on != 0;
}

void diag_cmd(const cmd_call&) {
    uint8_t on = help_db().diag ? 1 : 0;
    args_on_off_end(&on);
    if (cmd_executing()) help_db().diag = on != 0;
}

void version_cmd(const cmd_call&) {
    if (args_end() == exec_preview) return;
    msg_show_info((std::string("Help Version: ") + help_version_text).c_str());
}

// Shows no help itself; it drops the pending window options, which would otherwise stay behind
// after a command that opens no window.
void context_cmd(const cmd_call&) {
    if (args_end() == exec_preview) return;
    help_diag("HELP.CONTEXT");
    win_clear_pending_options();
}

// The help topics of a table's records, walked as the command tree.
void write_topics(file_handle* h, const command_record* table, int depth) {
    // Tables can refer to each other in a circle, so the walk ends below level 12; the comparison
    // with table further down catches only a table that names itself.
    if (!table || depth > 12) return;
    for (const command_record* r = table; !r->at_end(); ++r) {
        const uint32_t kind = r->kind();
        if (kind == ck_include) {
            // An include without a softkey is walked as if its records stood in this table; one
            // with a softkey is passed over.
            if (!r->softkey[0]) write_topics(h, r->table(), depth + 1);
            continue;
        }
        // Commands without a softkey are left out of the list, together with everything below
        // them.
        if (!r->softkey[0]) continue;
        if (kind != ck_group && kind != ck_value && kind != ck_qualifier && kind != ck_subtable) continue;
        // A subtable record with no table behind it leaves a visible line in the output, and the
        // walk goes on.
        if (kind == ck_subtable && !r->table()) {
            file_write_line(h, "Error");
            continue;
        }
        // Written before descending, so a group's topic stands above those of its commands.
        if (r->help && *r->help) file_write_line(h, help_topic_expand(r->help).c_str());
        if ((kind == ck_subtable || kind == ck_group) && r->table() && r->table() != table)
            write_topics(h, r->table(), depth + 1);
    }
}

void reference_cmd(const cmd_call&) {
    const std::string name = file_argument(" <file> ");
    if (args_end() == exec_preview) return;
    help_diag("HELP.REFERENCE " + (name.empty() ? std::string(" ") : name));
    file_handle* h = file_open(name.c_str(), FILE_WRITE | FILE_CREATE | FILE_TRUNCATE | FILE_ABORT_MASK);
    if (h == file_none) return;
    // Starts with the current device's commands and then adds the reference tables. Nothing
    // filters repeats, so a topic reached by two ways is written twice.
    write_topics(h, current_table(), 0);
    for (const command_record* t : help_db().reference_tables) write_topics(h, t, 0);
    // Only a close that failed (the file could not be completed) is an
    // error; the code an earlier lookup left behind is not.
    if (file_close(h) < 0) file_error_report(FILE_ABORT_MASK, name.c_str());
}

void winhelp_cmd(const cmd_call&) {
    std::string file = file_argument(" <file> ");
    if (args_end() == exec_preview) return;
    help_diag("HELP.WINHELP " + file);
    // The path is placed inside a quoted macro text, where a backslash would be read as an escape
    // character; c:\a.hlp is sent as c:/a.hlp.
    for (char& c : file)
        if (c == '\\') c = '/';
    scr_send_winhelp(0x102, file, "JI(\"" + file + "\",\" \")");
}

// The three forms differ in the texts they expect. help_store_item depends on their names and
// argument order, so a change here must be matched there or stored bookmarks no longer load.
constexpr command_record bookmark_add_table[] = {
    cmd_header(),
    cmd_command("FILE", bookmark_add_file_cmd, ":help.b.add.").label("  file  "),
    cmd_command({"I", "INDEX"}, bookmark_add_index_cmd, ":help.b.add.i").label("  Index  "),
    cmd_command({"F", "FIND"}, bookmark_add_find_cmd, ":help.b.add.f").label(" Find "),
    cmd_end(),
};

constexpr command_record bookmark_table[] = {
    cmd_header(),
    cmd_command("SHOW", bookmark_show_cmd, ":help.b").label("  show  "),
    cmd_group("ADD", bookmark_add_table, ":help.b.add").label("  ADD  "),
    cmd_command({"DEL", "DELETE"}, bookmark_delete_cmd, ":help.b.del").label(" DELete "),
    cmd_end(),
};

// SELECT and UNSELECT share a handler and differ only in param.
constexpr command_record print_table[] = {
    cmd_header(),
    cmd_command("SHOW", print_show_cmd, ":help.prt.").label("show"),
    cmd_command({"SEL", "SELECT"}, print_select_cmd, ":help.prt.sel").param(1).label("SEL all"),
    cmd_command({"UNSEL", "UNSELECT"}, print_select_cmd, ":help.prt.unsel").param(0).label("UNSELect"),
    cmd_command({"PRTS", "PRINTSEL"}, print_selected_cmd, ":help.prt.ps").label("PRinT Sel"),
    cmd_end(),
};

constexpr command_record filter_table[] = {
    cmd_header(),
    cmd_command("SET", filter_on_off_cmd, ":help.filter").label("set"),
    cmd_command({"A", "ADD"}, filter_add_cmd, ":help.filter.a").label(" Add "),
    cmd_command({"D", "DELETE"}, filter_delete_cmd, ":help.filter.d").label(" Delete "),
    cmd_end(),
};

}  // namespace

// The rows marked no_softkey can be typed but are not offered as softkeys.
constexpr command_record help_command_table[] = {
    cmd_header(),
    cmd_command("COMMAND", help_cmd, ":help.").label(" command "),
    cmd_command({"T", "TOPICS"}, topics_cmd, ":help.topics").label("  Topics "),
    cmd_command({"I", "INDEX"}, index_cmd, ":help.i").label("  Index  "),
    cmd_command({"F", "FIND"}, find_cmd, ":help.f").label("  Find   "),
    cmd_group({"B", "BOOKMARK"}, bookmark_table, ":help.b").label("Bookmark"),
    cmd_command("TREE", tree_cmd, ":help.tree").label("  TREE   "),
    cmd_group({"PRT", "PRINT"}, print_table, ":help.prt").label(" PRinT "),
    cmd_command("PICK", pick_cmd, ":help.pick").label("  PICK   "),
    cmd_command("PDF", pdf_cmd, ":help.pdf").label("   PDF   "),
    cmd_group({"FILTER", "USEFILTER"}, filter_table, ":help.filter").label("FILTER"),
    cmd_command({"UPDATE", "CHECKUPDATE"}, check_update_cmd, ":help.update").label("UPDATE"),
    cmd_command({"V", "VERSION"}, version_cmd, ".help").no_softkey(),
    cmd_command("DIAG", diag_cmd, ".help").no_softkey(),
    cmd_command({"A", "ABOUT"}, index_cmd, ".help").no_softkey(),
    cmd_command({"AP", "APROPOS"}, index_cmd, ".help").no_softkey(),
    cmd_command({"C", "CONTEXT"}, context_cmd, ".help").no_softkey(),
    cmd_command("REFERENCE", reference_cmd, ".help").no_softkey(),
    cmd_command("WINHELP", winhelp_cmd, ":help.winhelp").no_softkey(),
    cmd_end(),
};

constexpr command_record help_group_rows[] = {
    cmd_group("HELP", help_command_table, ":help"),
    cmd_end(),
};

void help_store_item(const cmd_call&) {
    const help_window_state& s = help_window();
    // Goes by the displayed order, so that reading the commands back adds the bookmarks in the
    // sequence the user sees.
    for (int r : s.order) {
        // A copy, because the quotes put around the path below must not get into the bookmark
        // itself.
        help_bookmark b = s.bookmarks[size_t(r)];
        // A path with blanks is written as one quoted word.
        if (b.file.find(' ') != std::string::npos) b.file = "\"" + b.file + "\"";
        // Room for any 32-bit int: the longest, -2147483648, takes 11 characters and the
        // terminating zero.
        char page[16];
        std::snprintf(page, sizeof page, "%d", b.page);
        // The filled text decides the form. The index form gets no /p, as its command does not
        // read options; the other two end like /p 3. Description and title are quoted even when
        // empty, so that an empty description does not let the title move into its place.
        if (!b.index.empty()) {
            store_write_line("help.b.add.i " + b.file + " \"" + b.index + "\" \"" + b.description + "\" \"" + b.title +
                             "\" ");
        } else if (!b.find.empty()) {
            store_write_line("help.b.add.f " + b.file + " \"" + b.find + "\" \"" + b.description + "\" \"" + b.title +
                             "\" /p " + page);
        } else {
            store_write_line("help.b.add " + b.file + " \"" + b.description + "\" \"" + b.title + "\" /p " + page);
        }
    }
    store_write_on_off("HELP.CHECKUPDATE", help_db().check_update);
    store_write_empty();
}

}  // namespace ksx
