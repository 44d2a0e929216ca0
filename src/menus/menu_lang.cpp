/*
 * Compiles menu source text into a linked tree of nodes, and splices one compiled tree into
 * another or takes it out again. run() walks the text line by line: statements append build nodes
 * and texts, brackets open and close levels, and conditions are evaluated on the way, so an IF
 * block not taken leaves no nodes. finish() then turns indices and offsets into pointers. With
 * check_only set, the same code checks the syntax of one line. A merge relinks the add-on's nodes
 * without copying them, so the add-on must outlive its stay in the base, which menu_unlink_program
 * ends.
 */
#include "menus/menu_lang.h"

#include <cctype>
#include <cstring>

#include "cli/interp.h"
#include "core/devices.h"
#include "core/host.h"
#include "core/message.h"
#include "core/timing.h"
#include "expr/evaluator.h"

namespace ksx {

namespace {

// Statements of the language (the value of their keyword records).
enum statement : uint32_t {
    st_menu,
    st_menuitem,
    st_popup,
    st_separator,
    st_toolbar,
    st_toolitem,
    st_buttons,
    st_replace,
    st_addhere,
    st_delete,
    st_before,
    st_after,
    st_add,
    st_default,
    st_tearoff,
    st_help,
    st_translate,
    st_enable,
    st_if,
    st_else,
};

}  // namespace

// keyword() scans from the top and compares whole upper-case words, so the order of the records
// does not matter. The closing cmd_end() does, because it is what stops the scan for an unknown
// word. A new keyword also needs a case in statement(), or it ends in the default branch as an
// invalid keyword.
constexpr command_record menu_keyword_table[] = {
    cmd_value("MENU", st_menu, "_MENU_MENU"),
    cmd_value("MENUITEM", st_menuitem, "_MENU_MENUITEM"),
    cmd_value("POPUP", st_popup, "_MENU_POPUP"),
    cmd_value("SEPARATOR", st_separator, "_MENU_SEPARATOR"),
    cmd_value("TOOLBAR", st_toolbar, "_MENU_TOOLBAR"),
    cmd_value("TOOLITEM", st_toolitem, "_MENU_TOOLITEM"),
    cmd_value("BUTTONS", st_buttons, "_MENU_BUTTONS"),
    cmd_value("REPLACE", st_replace, "_MENU_REPLACE"),
    cmd_value("ADDHERE", st_addhere, "_MENU_ADDHERE"),
    cmd_value("DELETE", st_delete, "_MENU_DELETE"),
    cmd_value("BEFORE", st_before, "_MENU_BEFORE"),
    cmd_value("AFTER", st_after, "_MENU_AFTER"),
    cmd_value("ADD", st_add, "_MENU_ADD"),
    cmd_value("DEFAULT", st_default, "_MENU_DEFAULT"),
    cmd_value("TEAROFF", st_tearoff, "_MENU_TEAROFF"),
    cmd_value("HELP", st_help, "_MENU_HELP"),
    cmd_value("TRANSLATE", st_translate, "_MENU_TRANSLATE"),
    cmd_value("ENABLE", st_enable, "_MENU_ENABLE"),
    cmd_value("IF", st_if, "_MENU_IF"),
    cmd_value("ELSE", st_else, "_MENU_ELSE"),
    cmd_end(),
};

namespace {

// Zero cannot mark a missing link or text, since 0 is the index of the first node and the offset
// of the first text.
constexpr int none = -1;

// A node while the program is built: links are indices, texts offsets
// into the pool (none: no text). The finished program turns them into
// pointers into its one block.
struct build_node {
    uint32_t kind = mk_end;
    int text = none, second = none, command = none, icon = none, help = none;
    // Stays -1 for a command given as a string; store_block() sets it to the number of lines
    // inside the brackets, which may be 0.
    int32_t block_lines = -1;
    uint32_t block_length = 0;
    // Holds the menu_directive code in a directive node, and menu_stop_id in an item whose command
    // is STOP.
    uint32_t item_id = 0;
    int child = none, next = none;
};

// One open level: the container that opened it (none for an IF or ELSE
// block) and the help topic saved with it.
struct level {
    int container = none;
    int saved_help = none;
};

// The carriage return counts as blank, so lines ending in CR LF compile like lines ending in LF
// alone.
bool blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }
// The cast keeps characters above 127 from reaching toupper() as negative values, for which its
// behaviour is undefined.
char upper(char c) { return char(std::toupper(static_cast<unsigned char>(c))); }

// One pass over the text. Operands are read first, then placement is checked, then the node is
// made; check_only leaves a statement after the first of these steps.
struct compiler {
    // A reference, so the text must live as long as the compiler; callers pass a named string and
    // not a temporary.
    const std::string& t;
    menu_text_source source_kind;
    bool check_only;  // the editor's line check: nothing is stored
    size_t pos = 0;        // start of the line being compiled
    size_t p = 0;          // scan position in it
    size_t line_end = 0;
    size_t statement_start = 0;

    // Nodes refer to each other by index because push_back() may move the vector and would leave
    // pointers dangling.
    std::vector<build_node> nodes;
    std::string pool;
    // Where make() hangs the next node: as first child of waiting if a container has just been
    // opened, else behind tail, else as top of the whole program.
    int top = none, tail = none, waiting = none;
    std::vector<level> stack;
    // Pool offset of the current help topic; make() stamps it on each new node, so it must be set
    // before the nodes it is for.
    int help = none;
    // header_made is true from a container statement until its "(", and any other statement or ")"
    // clears it. The next_ flags are set by a statement of their own and wait for the entry that
    // consumes them.
    bool header_made = false, next_default = false, next_tearoff = false, next_disabled = false;
    bool add = false;
    uint32_t last_poll = 0;

    int* error_line = nullptr;  // where fail() tells the failing line

    compiler(const std::string& text, menu_text_source kind, bool check) : t(text), source_kind(kind), check_only(check) {}

    // Counts the line ends before statement_start, so the number is 1-based: with two line ends
    // before the statement it reports 3. Control never comes back, and callers rely on that
    // instead of returning themselves.
    [[noreturn]] void fail(const char* key) {
        int line = 1;
        for (size_t i = 0; i < statement_start && i < t.size(); ++i)
            if (t[i] == '\n') ++line;
        msg_set_param(0, std::to_string(line));
        if (error_line) *error_line = line;
        raise_message(key);
    }

    // --- lines and operands ----------------------------------------------
    void start_line(size_t at) {
        pos = at;
        // A last line without a line end runs to the end of the text. Starting at t.size() is
        // allowed and gives an empty line with p equal to line_end.
        line_end = t.find('\n', at);
        if (line_end == std::string::npos) line_end = t.size();
        p = at;
        while (p < line_end && blank(t[p])) ++p;
        statement_start = p;
    }
    // The start of the following line, or t.size() when this is the last one, which is what ends
    // the loops over lines.
    size_t after_line() const { return line_end < t.size() ? line_end + 1 : t.size(); }
    void skip_blanks() {
        while (p < line_end && blank(t[p])) ++p;
    }
    // A single slash is no comment, and a slash as the last character of the line is not looked at
    // beyond line_end.
    bool comment_at(size_t i) const {
        return i < line_end && (t[i] == ';' || (t[i] == '/' && i + 1 < line_end && t[i + 1] == '/'));
    }
    bool at_end() {
        skip_blanks();
        return p >= line_end || comment_at(p);
    }
    void end_statement() {
        if (!at_end()) fail("##cbf_nomorearg");
    }
    // A quoted string operand; false when none stands here. Two quotes
    // inside stand for one.
    bool string_operand(std::string& out) {
        skip_blanks();
        if (p >= line_end || t[p] != '"') return false;
        ++p;
        out.clear();
        for (;;) {
            if (p >= line_end) {
                // An unclosed quote is an error in a file only. Built text, which includes the
                // editor's line check, accepts what was read up to the end of the line.
                if (source_kind == menu_text_source::file) fail("##cbf_serror");
                return true;  // built text: the statement ends quietly
            }
            if (t[p] == '"') {
                // For example "a""b" gives a"b: the pair adds one quote and the scan goes on,
                // while a lone quote closes the string.
                if (p + 1 < line_end && t[p + 1] == '"') {
                    out += '"';
                    p += 2;
                    continue;
                }
                ++p;
                return true;
            }
            out += t[p++];
        }
    }
    std::string need_string() {
        std::string s;
        // Only a missing quote fails here; an empty string in quotes is accepted and returned.
        if (!string_operand(s)) fail("##cbf_serror");
        return s;
    }

    // --- nodes -----------------------------------------------------------
    int text_of(const std::string& s) {
        // Texts lie one after another, each with its NUL: after "File" at offset 0 the next text
        // starts at 5. Adding the size, not the C length, keeps NULs inside a command block.
        const int at = int(pool.size());
        pool.append(s);
        pool += '\0';
        return at;
    }
    int text_of(const char* s, size_t n) { return text_of(std::string(s, n)); }

    // Levels opened by IF or ELSE are passed over, so a statement in such a block is judged by the
    // container around it.
    int innermost() const {
        for (size_t i = stack.size(); i-- > 0;)
            if (stack[i].container != none) return stack[i].container;
        return none;
    }
    int containers_open() const {
        int n = 0;
        for (const level& l : stack) n += l.container != none;
        return n;
    }
    int make(uint32_t kind) {
        build_node n;
        n.kind = kind;
        // The topic is taken now, at creation; a later HELP does not change nodes already made.
        n.help = help;
        const int at = int(nodes.size());
        nodes.push_back(n);
        // The first node after an opened container becomes its child, and waiting is cleared so
        // that the next one is linked as a sibling through tail.
        if (waiting != none) {
            nodes[size_t(waiting)].child = at;
            waiting = none;
        } else if (tail != none) {
            nodes[size_t(tail)].next = at;
        } else if (top == none) {
            top = at;
        }
        tail = at;
        return at;
    }

    // Placement: which container the statement needs (pass 2's kind check
    // and pass 1's "some level is open" are one check here).
    void need_outside() {
        if (innermost() != none) fail("##menu_nesterr");
    }
    void need_inside(bool (*allowed)(uint32_t kind)) {
        const int c = innermost();
        if (c == none || !allowed(nodes[size_t(c)].kind)) fail("##menu_nesterr");
    }
    static bool is_menu(uint32_t k) { return k == mk_menu; }
    // DEFAULT adds 1 and TEAROFF adds 2 to mk_popup, so a popup is a range of kinds. The mask
    // takes off flags such as mk_disabled before comparing.
    static bool is_popup(uint32_t k) { return (k & mk_kind_mask) >= mk_popup && (k & mk_kind_mask) <= mk_popup_last; }
    static bool item_place(uint32_t k) { return is_menu(k) || is_popup(k) || (k & mk_kind_mask) == mk_buttons; }
    static bool popup_place(uint32_t k) { return is_menu(k) || is_popup(k); }
    static bool separator_place(uint32_t k) { return is_menu(k) || is_popup(k) || (k & mk_kind_mask) == mk_toolbar; }
    static bool toolitem_place(uint32_t k) { return (k & mk_kind_mask) == mk_toolbar; }
    static bool any_place(uint32_t) { return true; }

    // --- blocks ----------------------------------------------------------
    // Moves to the next line that is not empty; false at the end.
    bool next_nonblank_line(size_t from) {
        // A line holding just a comment counts as not empty. One placed between a statement and
        // its bracket therefore makes the caller fail with the missing bracket message.
        for (size_t at = from; at < t.size();) {
            start_line(at);
            if (p < line_end) return true;
            at = after_line();
        }
        // Puts the scan on an empty line at the end of the text, so p, line_end and after_line()
        // stay valid for the caller.
        start_line(t.size());
        return false;
    }
    // Reads the block that starts on the next line ("(" or, when allowed,
    // "["): its text runs from the line after the bracket up to and
    // including the closing bracket's line. Returns the bracket.
    char read_block(bool icon_allowed, std::string& text, int& inner_lines) {
        // The order of the tests matters: t[p] may be read only after a line with text has been
        // found.
        if (!next_nonblank_line(after_line()) || !(t[p] == '(' || (icon_allowed && t[p] == '['))) fail("#openmissing");
        const char open = t[p], close = open == '(' ? ')' : ']';
        statement_start = p;
        size_t at = after_line();
        const size_t body = at;
        int depth = 1;
        inner_lines = 0;
        for (;;) {
            if (at >= t.size()) fail("#closemissing");
            start_line(at);
            // Only the first character of a line that is not blank is looked at, so brackets
            // further along in a command do not change the depth. Only brackets of the opening
            // kind are counted.
            if (p < line_end && t[p] == open) ++depth;
            if (p < line_end && t[p] == close && --depth == 0) break;
            ++inner_lines;
            at = after_line();
        }
        // For a block of "(", "WAIT 1" and ")" the text is "WAIT 1", a line end and ")", while
        // inner_lines is 1. The current line is now the closing one, so run() goes on behind the
        // block.
        text.assign(t, body, line_end - body);
        return open;
    }
    void skip_block() {
        std::string ignored;
        int lines = 0;
        read_block(false, ignored, lines);
    }
    // A command block as stored: lines separated by NUL.
    void store_block(int node, const std::string& text, int inner_lines) {
        // Works on a copy in which line ends become NUL: "A", line end, ")" is stored as A, NUL, )
        // with block_length 3 and block_lines 1. A reader needs the length, since the first NUL
        // ends only the first line.
        std::string b = text;
        for (char& c : b)
            if (c == '\n') c = '\0';
        build_node& n = nodes[size_t(node)];
        n.command = text_of(b);
        n.block_lines = inner_lines;
        n.block_length = uint32_t(b.size());
    }
    // The line end in front marks an icon that came from a block. An icon given as a string
    // operand cannot contain one, because operands are read within a single line.
    int icon_block_text(const std::string& text) { return text_of("\n" + text); }

    // --- conditions ------------------------------------------------------
    // The condition behind the keyword, to the end of the line. In the line
    // check only its syntax is checked.
    bool condition() {
        skip_blanks();
        size_t end = line_end;
        while (end > p && blank(t[end - 1])) --end;
        const std::string text(t, p, end - p);
        p = line_end;
        // Evaluated as in a running command, whoever compiles (a preview
        // would end some errors quietly).
        struct run_mode {
            // The destructor puts the mode back on each way out of condition(), including an
            // exception raised by a failing expression.
            int saved = interp().execute_mode;
            run_mode() { interp().execute_mode = exec_run; }
            ~run_mode() { interp().execute_mode = saved; }
        } mode;
        expr_result& r = par_result();
        // Comes before the line check returns, so the editor gets syntax errors without the
        // expression being evaluated. The callers drop the false returned in that case.
        par_syntax_check(text.c_str(), 0);
        if (check_only) return false;
        par_interpret(text.c_str(), 0);
        if (r.type != tm_boolean) fail("##STDPAR_101");
        const char* rest = r.p_ib;
        const char* last = text.c_str() + text.size();
        // The range test makes sure the pointer lies in this text before the loop walks it. Blanks
        // behind the expression are passed over; anything else there is an error.
        if (rest && rest >= text.c_str() && rest <= last)
            while (rest < last && blank(*rest)) ++rest;
        if (rest && rest != last) fail("##cbf_nomorearg");
        return r.value.i != 0;
    }
    bool line_is_else() {
        size_t i = p;
        const char* kw = "ELSE";
        for (int k = 0; k < 4; ++k, ++i)
            if (i >= line_end || upper(t[i]) != kw[k]) return false;
        // The character behind must not be a letter or digit: "ELSE" and "else(" count,
        // "ELSEWHERE" does not.
        return i >= line_end || !std::isalnum(static_cast<unsigned char>(t[i]));
    }
    // "ELSE" has been seen at p: true when "IF" follows (p behind it).
    bool else_has_if() {
        p += 4;
        skip_blanks();
        if (p + 1 < line_end && upper(t[p]) == 'I' && upper(t[p + 1]) == 'F' &&
            (p + 2 >= line_end || !std::isalnum(static_cast<unsigned char>(t[p + 2])))) {
            p += 2;
            return true;
        }
        return false;
    }
    void enter_transparent() {
        if (!next_nonblank_line(after_line()) || t[p] != '(') fail("#openmissing");
        statement_start = p;
        // IF and ELSE blocks use up the same nesting limit as containers, because they share the
        // stack.
        if (stack.size() >= size_t(menu_nesting_max)) fail("##menu_nestov");
        stack.push_back({none, none});
    }
    // IF with its condition's value: the chain of ELSE IF / ELSE behind a
    // block that is not taken.
    void if_chain(bool taken) {
        // Each round deals with one block. A taken block is entered and left to run(), which meets
        // any further ELSE later as a statement; a block not taken is skipped and the next line is
        // looked at. With IF false and ELSE IF true, the second round enters the second block.
        for (;;) {
            if (taken) {
                enter_transparent();
                return;
            }
            skip_block();
            // Remembered before looking ahead, because next_nonblank_line() moves the current
            // line. If no ELSE follows, compilation must resume here and not behind the line
            // looked at.
            const size_t after = after_line();
            if (!next_nonblank_line(after) || !line_is_else()) {
                pos_override = after;  // compilation goes on with that line
                return;
            }
            if (else_has_if()) {
                taken = condition();
            } else {
                end_statement();
                // A plain ELSE has no condition, so the next round enters its block and ends the
                // chain.
                taken = true;
            }
        }
    }
    // An ELSE reached by compiling the block before it: its block and every
    // further ELSE of the chain are skipped, their conditions unread.
    void skip_else_chain() {
        for (;;) {
            skip_block();
            const size_t after = after_line();
            if (!next_nonblank_line(after) || !line_is_else()) {
                pos_override = after;
                return;
            }
        }
    }
    // Where run() continues if a chain has looked ahead; npos means the line after the current
    // one. run() resets it for each line.
    size_t pos_override = std::string::npos;

    // --- statements ------------------------------------------------------
    void open_level() {
        if (check_only) return;
        // The header must be the statement just before "(", with nothing but empty or comment
        // lines between, so tail is known to be the container being opened.
        if (!header_made) fail("##menu_nobegr");
        header_made = false;
        if (stack.size() >= size_t(menu_nesting_max)) fail("##menu_nestov");
        // Saves the header node and its help topic. Inside, the list starts empty, the header
        // waits for its first child, and no topic is inherited.
        stack.push_back({tail, help});
        waiting = tail;
        tail = none;
        help = none;
    }
    void close_level() {
        if (check_only) return;
        if (stack.empty()) fail("##menu_noendr");
        const level l = stack.back();
        stack.pop_back();
        if (l.container != none) {
            // The closed container becomes the tail again, so the next node is its sibling. For an
            // IF block tail stays as it is, and nodes from inside and behind the block form one
            // list.
            tail = l.container;
            // Needed for an empty container: if it kept waiting, the next node would become its
            // child instead of its sibling.
            if (waiting == l.container) waiting = none;
        }
        help = l.saved_help;
    }

    // Reading the flag clears it, so one ENABLE with a false condition disables one entry.
    uint32_t disabled_flag() {
        const uint32_t f = next_disabled ? uint32_t(mk_disabled) : 0u;
        next_disabled = false;
        return f;
    }

    void statement(uint32_t st) {
        // Cleared first for each statement; the container cases set it again at their end, once
        // their node exists.
        header_made = false;
        switch (st) {
            case st_menu:
            case st_buttons: {
                std::string name;
                const bool named = string_operand(name);
                // MENU may stand without a name, BUTTONS may not.
                if (st == st_buttons && !named) fail("##cbf_serror");
                end_statement();
                if (check_only) return;
                need_outside();
                const uint32_t kind = st == st_menu ? mk_menu | disabled_flag() : mk_buttons;
                const int n = make(kind);
                nodes[size_t(n)].text = text_of(menu_qualified_name(name, device_current()));
                header_made = true;
                return;
            }
            case st_toolbar: {
                end_statement();
                if (check_only) return;
                need_outside();
                const int n = make(mk_toolbar);
                nodes[size_t(n)].text = text_of("");
                header_made = true;
                return;
            }
            case st_popup: {
                const std::string title = need_string();
                end_statement();
                if (check_only) return;
                need_inside(popup_place);
                // With both DEFAULT and TEAROFF before it the kind is mk_popup + 3; the disabled
                // flag is then set on top.
                uint32_t kind = mk_popup + (next_default ? 1 : 0) + (next_tearoff ? 2 : 0);
                next_default = next_tearoff = false;
                kind |= disabled_flag();
                const int n = make(kind);
                nodes[size_t(n)].text = text_of(title);
                header_made = true;
                return;
            }
            case st_menuitem: {
                const std::string label = need_string();
                std::string command;
                // An empty command string counts as none, so the item then needs a block on the
                // following lines.
                const bool has_command = string_operand(command) && !command.empty();
                end_statement();
                if (check_only) return;
                // Checked before the block is read, because read_block() moves statement_start and
                // a nesting error would otherwise name a line of the block.
                need_inside(item_place);
                const uint32_t kind = (next_default ? mk_item_default : mk_item) | disabled_flag();
                next_default = false;
                std::string block;
                int lines = 0;
                if (!has_command) read_block(false, block, lines);
                const int n = make(kind);
                nodes[size_t(n)].text = text_of(label);
                if (has_command) {
                    set_command(n, command);
                } else {
                    store_block(n, block, lines);
                }
                return;
            }
            case st_toolitem: {
                const std::string tip = need_string();
                std::string a, b;
                const bool has_a = string_operand(a);
                const bool has_b = has_a && string_operand(b);
                end_statement();
                if (check_only) return;
                need_inside(toolitem_place);
                next_disabled = false;  // consumed, not applied
                std::string block1, block2;
                int lines1 = 0, lines2 = 0;
                char open1 = 0, open2 = 0;
                // Without strings two blocks must follow, "(" for the command and "[" for the
                // icon, in either order; two of the same kind are refused.
                if (!has_a) {
                    open1 = read_block(true, block1, lines1);
                    open2 = read_block(true, block2, lines2);
                    if (open1 == open2) fail("#openmissing");
                } else if (!has_b) {
                    open1 = read_block(true, block1, lines1);
                }
                const int n = make(mk_item);
                build_node& node = nodes[size_t(n)];
                node.text = text_of(tip);
                if (has_b) {
                    nodes[size_t(n)].icon = text_of(a);
                    set_command(n, b);
                } else if (has_a) {
                    // With one string the bracket tells what that string is: beside a "(" block it
                    // is the icon, beside a "[" block it is the command.
                    if (open1 == '(') {
                        nodes[size_t(n)].icon = text_of(a);
                        store_block(n, block1, lines1);
                    } else {
                        set_command(n, a);
                        nodes[size_t(n)].icon = icon_block_text(block1);
                    }
                } else {
                    const bool command_first = open1 == '(';
                    store_block(n, command_first ? block1 : block2, command_first ? lines1 : lines2);
                    nodes[size_t(n)].icon = icon_block_text(command_first ? block2 : block1);
                }
                return;
            }
            case st_separator: {
                end_statement();
                if (check_only) return;
                need_inside(separator_place);
                make(mk_separator);
                return;
            }
            case st_replace:
            case st_delete:
            case st_before:
            case st_after:
            case st_addhere: {
                std::string name;
                const bool named = st != st_addhere && string_operand(name);
                end_statement();
                if (check_only) return;
                need_inside(any_place);
                const int n = make(mk_directive);
                const menu_directive code = st == st_replace  ? menu_directive::replace
                                            : st == st_delete ? menu_directive::remove
                                            : st == st_before ? menu_directive::before
                                            : st == st_after  ? menu_directive::after
                                                              : menu_directive::addhere;
                nodes[size_t(n)].item_id = uint32_t(code);
                // Without a name the text stays null, and merge_level() gives that a meaning of
                // its own: DELETE empties the list, REPLACE looks for the next item's label,
                // BEFORE means the head and AFTER the end.
                if (named) nodes[size_t(n)].text = text_of(name);
                return;
            }
            case st_translate: {
                const std::string from = need_string();
                const std::string to = need_string();
                end_statement();
                if (check_only) return;
                // Exactly one container may be open, so TRANSLATE belongs to a top-level container
                // and not to a popup in it. IF blocks around it do not count.
                if (containers_open() != 1) fail("##menu_nesterr");
                const int n = make(mk_directive);
                nodes[size_t(n)].item_id = uint32_t(menu_directive::translate);
                nodes[size_t(n)].text = text_of(from);
                nodes[size_t(n)].second = text_of(to);
                return;
            }
            case st_add:
                end_statement();
                // Applies to the whole program wherever it stands; finish() copies it to add_on.
                add = true;
                return;
            case st_default:
                end_statement();
                next_default = true;
                return;
            case st_tearoff:
                end_statement();
                next_tearoff = true;
                return;
            case st_help: {
                std::string topic;
                const bool has = string_operand(topic);
                end_statement();
                if (check_only) return;
                // HELP without a topic clears the current one for the nodes that follow.
                help = has ? text_of(topic) : none;
                return;
            }
            case st_enable: {
                const bool on = condition();
                if (check_only) return;
                // A true condition does not undo an earlier false one, so several ENABLE lines
                // before one entry must all be true to leave it enabled.
                if (!on) next_disabled = true;
                return;
            }
            case st_if: {
                const bool taken = condition();
                if (check_only) return;
                if_chain(taken);
                return;
            }
            case st_else: {
                if (check_only) {
                    if (else_has_if())
                        condition();
                    else
                        end_statement();
                    return;
                }
                p = line_end;  // an ELSE IF's condition is not read
                skip_else_chain();
                return;
            }
            default:
                fail("##cbf_invkeyw");
        }
    }

    void set_command(int n, const std::string& command) {
        nodes[size_t(n)].command = text_of(command);
        // The whole command must be these four letters, in any case; "STOP" with a blank or an
        // argument behind it is an ordinary command.
        if (command.size() == 4 && upper(command[0]) == 'S' && upper(command[1]) == 'T' && upper(command[2]) == 'O' &&
            upper(command[3]) == 'P')
            nodes[size_t(n)].item_id = menu_stop_id;
    }

    // The keyword at p, looked up in the table.
    uint32_t keyword() {
        const size_t start = p;
        std::string kw;
        while (p < line_end && std::isalpha(static_cast<unsigned char>(t[p]))) kw += upper(t[p++]);
        // A quote or a comment may follow without a blank, so MENU"File" is accepted, while MENU1
        // is refused as a keyword.
        if (kw.empty() || (p < line_end && !blank(t[p]) && t[p] != '"' && !comment_at(p))) {
            p = start;
            fail("##cbf_invkeyw");
        }
        for (const command_record* r = menu_keyword_table; !r->at_end(); ++r)
            if (kw == r->abbrev) return r->value;
        fail("##cbf_invkeyw");
    }

    void run() {
        for (size_t at = 0; at < t.size();) {
            start_line(at);
            pos_override = std::string::npos;
            if (!check_only) poll();
            if (p < line_end && !comment_at(p)) {
                if (t[p] == '(') {
                    open_level();
                } else if (t[p] == ')') {
                    header_made = false;
                    close_level();
                } else {
                    statement(keyword());
                }
            }
            at = pos_override != std::string::npos ? pos_override : after_line();
        }
    }

    // Long files keep the link served.
    void poll() {
        // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to
        // 0x000000D0 the difference is 224, so the link is polled.
        const uint32_t now = ticks_now();
        if (now - last_poll >= 200) {
            last_poll = now;
            link_poll_throttled();
        }
    }
};

// The finished program: the build nodes in one block with pointers.
menu_program finish(compiler& c, const std::string& source) {
    menu_program prog;
    prog.source = source;
    prog.add_on = c.add;
    prog.pool.assign(c.pool.begin(), c.pool.end());
    prog.pool.push_back('\0');
    // Pool and nodes get their full size before the first address is taken; growing either one
    // later would leave the stored pointers dangling.
    prog.nodes.resize(c.nodes.size());
    auto text = [&](int at) -> const char* { return at == none ? nullptr : prog.pool.data() + at; };
    auto node = [&](int at) -> menu_node* { return at == none ? nullptr : &prog.nodes[size_t(at)]; };
    for (size_t i = 0; i < c.nodes.size(); ++i) {
        const build_node& b = c.nodes[i];
        menu_node& n = prog.nodes[i];
        n.kind = b.kind;
        n.text = text(b.text);
        n.second = text(b.second);
        n.command = text(b.command);
        n.block_lines = b.block_lines;
        n.block_length = b.block_length;
        n.item_id = b.item_id;
        n.child = node(b.child);
        n.icon = text(b.icon);
        n.help = text(b.help);
        n.next = node(b.next);
    }
    prog.top = node(c.top);
    return prog;
}

}  // namespace

menu_program menu_compile(const std::string& text, const std::string& source, menu_text_source kind,
                          int* error_line) {
    // Zero means no failing line. A failing statement sets it in fail() and leaves run(), so
    // finish() sees only a text compiled to its end.
    if (error_line) *error_line = 0;
    compiler c(text, kind, false);
    c.error_line = error_line;
    c.run();
    return finish(c, source);
}

void menu_check_line(const std::string& line) {
    const std::string one = line.substr(0, line.find('\n'));
    // Treated as built text so that a string still being typed, with its closing quote missing, is
    // not reported.
    compiler c(one, menu_text_source::built, true);
    c.run();
}

// The line is cut at its first line end again, so what this adds for a line without one is a
// single blank behind it.
void menu_check_line_eol(const std::string& line) { menu_check_line(line + " \n"); }

std::string menu_qualified_name(const std::string& name, const device_record* device) {
    std::string out;
    // The device's prefix goes before a plain name only. A name with a colon, such as "A:file", is
    // kept and becomes "A:FILE", and an empty name stays empty.
    if (!name.empty() && name.find(':') == std::string::npos && device && device->help_prefix) out = device->help_prefix;
    out += name;
    for (char& c : out) c = upper(c);
    return out;
}

// --- merge ------------------------------------------------------------------

bool menu_names_match(const char* a, const char* b) {
    // An icon prefix is skipped only if its bracket is closed; otherwise the "[" is compared as
    // part of the name.
    auto skip_icon = [](const char* s) {
        if (s && *s == '[') {
            const char* close = std::strchr(s, ']');
            if (close) return close + 1;
        }
        return s;
    };
    a = skip_icon(a ? a : "");
    b = skip_icon(b ? b : "");
    for (;;) {
        while (*a == '&') ++a;
        while (*b == '&') ++b;
        // A name ends at its NUL or first comma, and both must end together. "[x]&Open,Ctrl+O"
        // matches "OPEN", but "Open" does not match "Open...".
        const bool end_a = *a == 0 || *a == ',', end_b = *b == 0 || *b == ',';
        if (end_a || end_b) return end_a && end_b;
        if (upper(*a) != upper(*b)) return false;
        ++a;
        ++b;
    }
}

bool menu_node_matches(const menu_node* base, const menu_node* key) {
    if (base->is_directive()) return false;
    // Popups match each other whatever their default or tear-off variant. Otherwise both kinds
    // must have the bit 2 set or be equal.
    const bool kinds = (base->is_popup() && key->is_popup()) || ((base->kind & 2) && (key->kind & 2)) ||
                       base->kind == key->kind;
    return kinds && menu_names_match(base->text, key->text);
}

namespace {

// The base node of a directive's name (looked up as a MENUITEM), with the
// node before it (null when it is the head).
menu_node* find_named(menu_node* list, const menu_node& key, menu_node** before) {
    menu_node* prev = nullptr;
    // The first match wins. before is written on a hit only, so a caller sets its variable to null
    // beforehand.
    for (menu_node* n = list; n; prev = n, n = n->next) {
        if (menu_node_matches(n, &key)) {
            if (before) *before = prev;
            return n;
        }
    }
    return nullptr;
}

menu_node* item_key(const char* name) {
    // One key per thread, overwritten by the next call, and its text is borrowed from the caller.
    // It has to be used up before item_key() is called again.
    static thread_local menu_node key;
    key = menu_node{};
    key.kind = mk_item;
    key.text = name;
    return &key;
}

// Puts n before the first ADDHERE of the list, or at its end.
menu_node* insert_default(menu_node* list, menu_node* n) {
    menu_node* prev = nullptr;
    for (menu_node* m = list; m; prev = m, m = m->next) {
        if (m->is_directive() && m->directive() == menu_directive::addhere) break;
    }
    // With A, ADDHERE, B in the list, n lands between A and ADDHERE. The marker stays behind it,
    // so nodes added one after another keep their order.
    n->next = prev ? prev->next : list;
    if (prev) {
        prev->next = n;
        return list;
    }
    return n;
}

// A new top-level container collects its own TRANSLATE children.
void collect_translations(menu_node* container) {
    for (menu_node* c = container->child; c; c = c->next) {
        if (c->is_directive() && c->directive() == menu_directive::translate) {
            // Each directive goes to the front of the chain, so the last one comes first. It stays
            // in the child list too, as the chain uses its own link.
            c->translations = container->translations;
            container->translations = c;
        }
    }
}

menu_node* merge_level(menu_node* base_container, menu_node* base, menu_node* add, menu_node* top_container) {
    menu_node* pending = nullptr;  // REPLACE, BEFORE or AFTER waiting for its node
    for (menu_node* n = add; n;) {
        // Saved first, because placing n overwrites its next link.
        menu_node* const following = n->next;
        if (n->is_directive()) {
            switch (n->directive()) {
                case menu_directive::remove:
                    // Nodes are just unlinked here; their memory belongs to the program that holds
                    // them. A name that is not found changes nothing.
                    if (n->text) {
                        menu_node* prev = nullptr;
                        if (menu_node* m = find_named(base, *item_key(n->text), &prev)) {
                            if (prev)
                                prev->next = m->next;
                            else
                                base = m->next;
                        }
                    } else {
                        base = nullptr;
                    }
                    n = following;
                    continue;
                case menu_directive::replace:
                case menu_directive::before:
                case menu_directive::after:
                    // A second placement directive before any node replaces the first. A DELETE or
                    // TRANSLATE in between leaves it pending.
                    pending = n;
                    n = following;
                    continue;
                case menu_directive::translate:
                    // Kept on the outermost container, even when met deeper down, and not placed
                    // in the list. With no container at hand it is dropped.
                    if (top_container) {
                        n->translations = top_container->translations;
                        top_container->translations = n;
                    }
                    n = following;
                    continue;
                case menu_directive::addhere:
                    break;  // placed like any other node
            }
        }
        bool placed = false;
        if (pending) {
            const menu_node* d = pending;
            // Cleared before use, so the directive steers one node, even if its name is not found
            // and the node goes to the default place.
            pending = nullptr;
            menu_node* prev = nullptr;
            // n goes behind `at` (at the head when at is null), followed by
            // `then`.
            const auto link = [&](menu_node* at, menu_node* then) {
                n->next = then;
                if (at)
                    at->next = n;
                else
                    base = n;
                placed = true;
            };
            switch (d->directive()) {
                case menu_directive::replace:
                    // Without a name the item's own label is the key, so a new "Save" takes the
                    // place of the old one. Containers are not replaced; they go on to the merge
                    // below.
                    if (n->is_item() && !n->is_container()) {
                        if (menu_node* m = find_named(base, d->text ? *item_key(d->text) : *n, &prev))
                            link(prev, m->next);
                    }
                    break;
                case menu_directive::before:
                    if (!d->text)
                        link(nullptr, base);
                    else if (menu_node* m = find_named(base, *item_key(d->text), &prev))
                        link(prev, m);
                    break;
                case menu_directive::after:
                    if (!d->text) {
                        // On an empty list last stays null, and link() then makes n the head.
                        menu_node* last = base;
                        while (last && last->next) last = last->next;
                        link(last, nullptr);
                    } else if (menu_node* m = find_named(base, *item_key(d->text), &prev)) {
                        link(m, m->next);
                    }
                    break;
                default:
                    break;
            }
        }
        if (!placed && n->is_container()) {
            for (menu_node* m = base; m; m = m->next) {
                if (menu_node_matches(m, n)) {
                    // The base container stays and takes in the children of n, while n itself is
                    // not linked. The first container met on the way down is passed along as the
                    // place for translations.
                    m->child = merge_level(m, m->child, n->child, top_container ? top_container : m);
                    placed = true;
                    break;
                }
            }
        }
        if (!placed) {
            base = insert_default(base, n);
            // A container new at the outermost level was not merged child by child, so the
            // TRANSLATE case above never saw its directives; they are gathered here.
            if (!base_container && n->is_container()) collect_translations(n);
        }
        n = following;
    }
    return base;
}

void unlink_list(menu_node*& head, const menu_program& add_on) {
    // Pointing at the link instead of the node lets the head be removed like any other node.
    menu_node** link = &head;
    while (*link) {
        menu_node* n = *link;
        // An add-on node leaves with its whole subtree. Base nodes that DELETE or REPLACE took out
        // are not linked back in.
        if (add_on.owns(n)) {
            *link = n->next;
            continue;
        }
        if (n->is_container()) unlink_list(n->child, add_on);
        link = &n->next;
    }
}

}  // namespace

// The returned head must be stored by the caller, since an insertion at the front, a DELETE or a
// REPLACE may change it.
menu_node* menu_merge(menu_node* base_container, menu_node* base_list, menu_node* add_list) {
    return merge_level(base_container, base_list, add_list, base_container);
}

void menu_unlink_program(menu_program& base, const menu_program& add_on) {
    unlink_list(base.top, add_on);
    for (menu_node* c = base.top; c; c = c->next) {
        // The chains are separate from the child lists, so they are cleaned on their own, for the
        // top-level containers left after the first step. Otherwise they would still point into
        // the add-on.
        menu_node** link = &c->translations;
        while (*link) {
            if (add_on.owns(*link))
                *link = (*link)->translations;
            else
                link = &(*link)->translations;
        }
    }
}

}  // namespace ksx
