/*
 * Turns the text of a dialog definition into a dialog_program, or checks the text without building
 * one. The compiler struct walks the text line by line: run() finds each line, takes off a label,
 * looks the keyword up in dialog_keyword_table and hands its packed value to statement(), which
 * reads operands through the expression evaluator. Placement statements move a pen (x, y, width,
 * height), and element statements put a panel_element and its dialog_item at that pen. Label, help
 * topic and pen carry over from line to line, so the order of statements matters. Element labels
 * point into the items' strings, so sync_texts() has to run once the lists are complete.
 */
#include "menus/dialog_lang.h"

#include <cctype>
#include <cstring>

#include "base/softfloat.h"
#include "cli/interp.h"
#include "core/host.h"
#include "core/message.h"
#include "core/timing.h"
#include "expr/evaluator.h"

namespace ksx {

namespace dlang {

// Statements of the language: the high byte of a keyword record's value;
// the low byte is the keyword's own parameter (the element keywords'
// numbers, POSX 0 and POSY 1, STATIC 0 and DYNAMIC 1, BOX 0, LINE 1 and
// VLINE 2).
enum dlg_statement : uint32_t {
    // Numbering starts at 1 and goes up by one, and the values end up in the high byte of each
    // keyword record; statement() switches on them.
    st_pos = 1,
    st_posxy,
    st_space,
    st_text,
    st_static,
    st_element,
    st_frame,
    st_header,
    st_icon,
    st_close,
    st_help,
    st_paren,
};
// Packs statement and parameter into one value, which statement() splits again with >> 8 and &
// 0xFF. MEDIT, for example, is st_element (6) with parameter 7, so 0x607. A parameter above 255
// would spill into the statement number.
constexpr uint32_t kw(dlg_statement s, uint32_t param) { return uint32_t(s) << 8 | param; }

//  kind                  family                      list                    value  dynamic
constexpr dialog_kind_info kinds[] = {
    {dk_line,             dialog_family::none,        0,                      0,     false},
    {dk_box,              dialog_family::none,        0,                      0,     false},
    {dk_checkbox,         dialog_family::check,       0,                      1,     false},
    {dk_choosebox,        dialog_family::choose,      0,                      1,     false},
    {dk_button,           dialog_family::button,      0,                      0,     false},
    {dk_edit,             dialog_family::edit,        0,                      255,   false},
    {dk_text,             dialog_family::none,        0,                      -2,    false},
    {dk_pulldown,         dialog_family::selection,   ',',                    -1,    false},
    {dk_defbutton,        dialog_family::button,      0,                      0,     false},
    {dk_defedit,          dialog_family::edit,        0,                      255,   false},
    {dk_medit,            dialog_family::edit,        0,                      255,   false},
    {dk_defmedit,         dialog_family::edit,        0,                      255,   false},
    {dk_listbox,          dialog_family::list,        ',',                    255,   false},
    {dk_dlistbox,         dialog_family::drag_list,   ',',                    255,   false},
    {dk_mlistbox,         dialog_family::list,        ',',                    255,   false},
    {dk_combobox,         dialog_family::selection,   dialog_combo_separator, -1,    false},
    {dk_defcombobox,      dialog_family::selection,   dialog_combo_separator, -1,    false},
    {dk_static,           dialog_family::text,        0,                      256,   false},
    {dk_dyncombobox,      dialog_family::selection,   dialog_combo_separator, 1024,  true},
    {dk_dyndefcombobox,   dialog_family::selection,   dialog_combo_separator, 1024,  true},
    {dk_hotedit,          dialog_family::edit,        0,                      255,   false},
    {dk_defhotedit,       dialog_family::edit,        0,                      255,   false},
    {dk_hotcombobox,      dialog_family::selection,   dialog_combo_separator, -1,    false},
    {dk_defhotcombobox,   dialog_family::selection,   dialog_combo_separator, -1,    false},
    {dk_dynhotcombobox,   dialog_family::selection,   dialog_combo_separator, 1024,  true},
    {dk_dyndefhotcombobox, dialog_family::selection,  dialog_combo_separator, 1024,  true},
    {dk_dynamic,          dialog_family::text,        0,                      256,   false},
};

// The panel kind of each element keyword, by its parameter (BUTTON 0 to
// DYNDEFHOTCOMBOBOX 21).
constexpr int32_t element_kinds[] = {
    dk_button,       dk_defbutton,      dk_edit,           dk_defedit,        dk_checkbox,     dk_choosebox,
    dk_pulldown,     dk_medit,          dk_defmedit,       dk_listbox,        dk_dlistbox,     dk_mlistbox,
    dk_combobox,     dk_defcombobox,    dk_dyncombobox,    dk_dyndefcombobox, dk_hotedit,      dk_defhotedit,
    dk_hotcombobox,  dk_defhotcombobox, dk_dynhotcombobox, dk_dyndefhotcombobox,
};
// Bound for the parameter of st_element, tested in statement() before element_kinds is indexed. A
// new element keyword needs its entry at the position its parameter names.
constexpr uint32_t element_keyword_count = sizeof element_kinds / sizeof element_kinds[0];

}  // namespace dlang

// Every keyword is written whole (no shorter form).
constexpr command_record dialog_keyword_table[] = {
    cmd_value("POS", dlang::kw(dlang::st_pos, 0), "_CMD_POS"),
    cmd_value("POSX", dlang::kw(dlang::st_posxy, 0), "_CMD_POSX"),
    cmd_value("POSY", dlang::kw(dlang::st_posxy, 1), "_CMD_POSY"),
    cmd_value("BUTTON", dlang::kw(dlang::st_element, 0), "_CMD_BUTTON"),
    cmd_value("DEFBUTTON", dlang::kw(dlang::st_element, 1), "_CMD_DEFBUTTON"),
    cmd_value("SPACE", dlang::kw(dlang::st_space, 0), "_CMD_SPACE"),
    cmd_value("TEXT", dlang::kw(dlang::st_text, 0), "_CMD_TEXT"),
    cmd_value("STATIC", dlang::kw(dlang::st_static, 0), "_CMD_STATIC"),
    cmd_value("DYNAMIC", dlang::kw(dlang::st_static, 1), "_CMD_DYNAMIC"),
    cmd_value("EDIT", dlang::kw(dlang::st_element, 2), "_CMD_EDIT"),
    cmd_value("DEFEDIT", dlang::kw(dlang::st_element, 3), "_CMD_DEFEDIT"),
    cmd_value("MEDIT", dlang::kw(dlang::st_element, 7), "_CMD_MEDIT"),
    cmd_value("DEFMEDIT", dlang::kw(dlang::st_element, 8), "_CMD_DEFMEDIT"),
    cmd_value("HOTEDIT", dlang::kw(dlang::st_element, 16), "_CMD_HOTEDIT"),
    cmd_value("DEFHOTEDIT", dlang::kw(dlang::st_element, 17), "_CMD_DEFHOTEDIT"),
    cmd_value("CHECKBOX", dlang::kw(dlang::st_element, 4), "_CMD_CHECKBOX"),
    cmd_value("CHOOSEBOX", dlang::kw(dlang::st_element, 5), "_CMD_CHOOSEBOX"),
    cmd_value("PULLDOWN", dlang::kw(dlang::st_element, 6), "_CMD_PULLDOWN"),
    cmd_value("LISTBOX", dlang::kw(dlang::st_element, 9), "_CMD_LISTBOX"),
    cmd_value("DLISTBOX", dlang::kw(dlang::st_element, 10), "_CMD_DLISTBOX"),
    cmd_value("MLISTBOX", dlang::kw(dlang::st_element, 11), "_CMD_MLISTBOX"),
    cmd_value("COMBOBOX", dlang::kw(dlang::st_element, 12), "_CMD_COMBOBOX"),
    cmd_value("DEFCOMBOBOX", dlang::kw(dlang::st_element, 13), "_CMD_DEFCOMBOBOX"),
    cmd_value("DYNCOMBOBOX", dlang::kw(dlang::st_element, 14), "_CMD_DYNCOMBOBOX"),
    cmd_value("DYNDEFCOMBOBOX", dlang::kw(dlang::st_element, 15), "_CMD_DYNDEFCOMBOBOX"),
    cmd_value("HOTCOMBOBOX", dlang::kw(dlang::st_element, 18), "_CMD_HOTCOMBOBOX"),
    cmd_value("DEFHOTCOMBOBOX", dlang::kw(dlang::st_element, 19), "_CMD_DEFHOTCOMBOBOX"),
    cmd_value("DYNHOTCOMBOBOX", dlang::kw(dlang::st_element, 20), "_CMD_DYNHOTCOMBOBOX"),
    cmd_value("DYNDEFHOTCOMBOBOX", dlang::kw(dlang::st_element, 21), "_CMD_DYNDEFHOTCOMBOBOX"),
    cmd_value("BOX", dlang::kw(dlang::st_frame, 0), "_CMD_BOX"),
    cmd_value("LINE", dlang::kw(dlang::st_frame, 1), "_CMD_LINE"),
    cmd_value("VLINE", dlang::kw(dlang::st_frame, 2), "_CMD_VLINE"),
    cmd_value("HEADER", dlang::kw(dlang::st_header, 0), "_CMD_HEADER"),
    cmd_value("ICON", dlang::kw(dlang::st_icon, 0), "_CMD_ICON"),
    cmd_value("CLOSE", dlang::kw(dlang::st_close, 0), "_CMD_CLOSE"),
    cmd_value("HELP", dlang::kw(dlang::st_help, 0), "_CMD_HELP"),
    cmd_value("(", dlang::kw(dlang::st_paren, 0)),
    cmd_value(")", dlang::kw(dlang::st_paren, 1)),
    cmd_end(),
};

// Linear search over the kinds table. statement() dereferences the result without a test, so every
// kind it can produce needs a row there.
const dialog_kind_info* dialog_kind(int32_t kind) {
    using namespace dlang;
    for (const dialog_kind_info& k : dlang::kinds)
        if (k.kind == kind) return &k;
    return nullptr;
}

// The dot stays in the result, so "MODE.FAST" gives "MODE." and "A.B.C" gives "A."; with the dot,
// a group MODE cannot be taken for the start of a label such as "MODEX.1".
std::string dialog_choose_group(const std::string& name) {
    using namespace dlang;
    const size_t dot = name.find('.');
    return dot == std::string::npos ? std::string() : name.substr(0, dot + 1);
}

// Builds the result in one pass over the command, so a '*' inside the value is not replaced again:
// "LOAD *" with the value "a*b" gives "LOAD a*b". The NULs between the lines of a block are copied
// like other characters.
std::string dialog_replace_star(const std::string& command, const std::string& value) {
    using namespace dlang;
    std::string out;
    for (char c : command) {
        if (c == '*') out += value;
        else out += c;
    }
    return out;
}

// The labels are bare pointers into the item strings. Changing a text or growing the items vector
// can move the characters, and the labels dangle until this has run. The loop counts items, not
// elements, because elements has the end record as one extra entry.
void dialog_program::sync_texts() {
    using namespace dlang;
    for (size_t i = 0; i < items.size(); ++i) elements[i].label = items[i].text.c_str();
}

namespace dlang {

// The carriage return counts as a blank, so lines ended by CR LF compile like those ended by a
// line feed alone.
bool blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }
// The cast is needed because toupper is undefined for negative values, which a plain char above
// 127 may have.
char upper(char c) { return char(std::toupper(static_cast<unsigned char>(c))); }

// The grid units of a position argument: an integer n is 2n half columns
// (x-like) or 4n quarter lines (y-like); a float v the integer part of
// 4v + 1 (8v + 1) halved.
int32_t grid_units(const expr_result& r, bool y_like) {
    // Adding one before the halving rounds to the nearest unit. For y, 1.5 gives 8 * 1.5 + 1 = 13,
    // halved to 6 quarter lines; for x, 0.5 gives 4 * 0.5 + 1 = 3, halved to 1 half column.
    if (r.type == tm_float) {
        const fp_value scaled = fp_add(fp_mul(fp_from_i32(y_like ? 8 : 4), r.value.f), fp_one);
        return fp_to_i32(scaled) >> 1;
    }
    return int32_t(r.value.i) * (y_like ? 4 : 2);
}

// State of one pass over one text. Set prog before run(), in a check too, since run() appends the
// end record to it in both modes; use a fresh object for each text, as nothing is reset.
struct compiler {
    // A reference, not a copy: the text has to outlive the compiler, which is why the check
    // functions keep their changed text in a named local.
    const std::string& t;
    // When set, statements and their operands are still parsed and evaluated, but no element is
    // made, no block is read and the link is not polled.
    bool check_only;
    panel_callback callback = nullptr;
    // p is the read position and line_end the index of the line feed or of the end of the text;
    // operand code keeps p at or below line_end.
    size_t p = 0, line_end = 0, statement_start = 0;
    int line = 0;       // the line being compiled, from 1
    size_t next_line = 0;  // where the next statement starts

    // Placement and the statements' state.
    int32_t x = 0, y = 0, width = 22, height = 4;
    // Topic of the last HELP statement, copied into each following element except boxes and lines
    // until another HELP changes or clears it.
    std::string help;
    // A label waits here until an element that takes one uses it. It may therefore stand on a line
    // of its own, and one in front of TEXT, BOX or LINE goes on to the next element that takes
    // labels; CLOSE drops it.
    std::string pending_label;
    bool has_label = false;
    dialog_program* prog = nullptr;
    uint32_t last_poll = 0;
    int* error_line = nullptr;

    compiler(const std::string& text, bool check) : t(text), check_only(check) {}

    // Stores the line number both as message parameter 0 and in the caller's error_line before
    // raising, since control does not come back. Functions such as keyword() rely on that and have
    // no return after it.
    [[noreturn]] void fail(const char* key) {
        msg_set_param(0, std::to_string(line));
        if (error_line) *error_line = line;
        raise_message(key);
    }

    // --- lines -------------------------------------------------------------
    void start_line(size_t at) {
        line_end = t.find('\n', at);
        if (line_end == std::string::npos) line_end = t.size();
        p = at;
        while (p < line_end && blank(t[p])) ++p;
        statement_start = p;
    }
    // Steps over the line feed; for a last line without one it gives t.size(), the value on which
    // the loops over lines stop.
    size_t after_line() const { return line_end < t.size() ? line_end + 1 : t.size(); }
    void skip_blanks() {
        while (p < line_end && blank(t[p])) ++p;
    }
    // Also moves p past blanks. Callers use this and read t[p] straight afterwards, which is valid
    // only when the result was false.
    bool at_end() {
        skip_blanks();
        return p >= line_end;
    }
    // Placement statements call this before they change the pen, so a line with surplus text
    // raises its error and leaves the pen as it was.
    void end_statement() {
        if (!at_end()) fail("##cbf_nomorearg");
    }

    // --- operands ----------------------------------------------------------
    // One expression of the expression language at p (it ends where the
    // expression does); false when the line ends here. Types other than
    // `types` are refused.
    bool expression(uint32_t types, expr_result& out) {
        skip_blanks();
        if (p >= line_end) return false;
        // A copy of just the rest of the line, so that the evaluator meets a terminating NUL there
        // and cannot read on into the next line.
        const std::string rest(t, p, line_end - p);
        // Operands are to be evaluated for real whatever mode the interpreter is in. The
        // destructor puts the old mode back on every way out, including an error that unwinds from
        // the evaluator or from fail().
        struct run_mode {
            int saved = interp().execute_mode;
            run_mode() { interp().execute_mode = exec_run; }
            ~run_mode() { interp().execute_mode = saved; }
        } mode;
        expr_result& r = par_result();
        par_interpret(rest.c_str(), 0);
        if (!(r.type & types)) fail("##STDPAR_101");
        // p_ib tells where the evaluator stopped. If it does not point into this copy, the whole
        // rest of the line counts as read. Nothing read at all is an error, so an operand that was
        // accepted has moved p forward.
        size_t used = rest.size();
        if (r.p_ib && r.p_ib >= rest.c_str() && r.p_ib <= rest.c_str() + rest.size()) used = size_t(r.p_ib - rest.c_str());
        if (used == 0) fail("##cbf_serror");
        p += used;
        out = r;
        return true;
    }
    bool string_operand(std::string& out) {
        expr_result r;
        if (!expression(tm_string, r)) return false;
        // The length is bounded by expr_string_max, so a value that fills its buffer without a NUL
        // is not read beyond it.
        out.assign(r.value.s, strnlen(r.value.s, size_t(expr_string_max)));
        return true;
    }
    // For operands that must be there: a line that ends here raises ##STDPAR_100, while a value of
    // another type has already raised ##STDPAR_101 in expression().
    std::string need_string() {
        std::string s;
        if (!string_operand(s)) fail("##STDPAR_100");
        return s;
    }
    // A place argument: empty (a comma or nothing more on the line), an
    // integer or a float; `given` says whether one was there.
    int32_t place_operand(bool y_like, bool& given) {
        // A comma met first means an omitted operand, while one after a value is only its
        // separator. "1,,3" thus gives 1, an omitted operand and 3, and "1 3" with a blank works
        // as well.
        given = false;
        skip_blanks();
        if (p >= line_end) return 0;
        if (t[p] == ',') {
            ++p;
            return 0;
        }
        expr_result r;
        expression(tm_int | tm_float, r);
        skip_blanks();
        if (p < line_end && t[p] == ',') ++p;
        given = true;
        return grid_units(r, y_like);
    }

    // --- blocks --------------------------------------------------------------
    // The block behind an element or CLOSE: "(" as the next non-blank
    // character, its lines up to the ")" that closes it.
    void read_block(std::string& text, int32_t& lines) {
        // On success, next_line is moved behind the block, so run() does not take the script lines
        // for dialog statements.
        skip_blanks();
        if (p >= line_end) {
            // The "(" on a line of its own (blank lines before it skipped);
            // a text that ends first names the statement's line.
            const int statement_line = line;
            // The line number is saved because the search counts lines on the way; if the text
            // ends first, the error should name the element's line and not the last one.
            size_t at = after_line();
            for (;;) {
                if (at >= t.size()) {
                    line = statement_line;
                    fail("#openmissing");
                }
                start_line(at);
                ++line;
                if (p < line_end) break;
                at = after_line();
            }
        }
        // The rest of the "(" line is ignored.
        if (t[p] != '(') fail("#openmissing");
        size_t body = after_line();
        size_t at = body;
        // A "(" on the last line has no body, and this is reported as a missing opening rather
        // than a missing closing.
        if (body >= t.size()) fail("#openmissing");
        // Only a parenthesis that is the first non-blank character of a line changes the depth;
        // those within script commands are ignored. A nested pair goes 1, 2, 1, and the next ")"
        // ends the block.
        int depth = 1;
        lines = 0;
        for (;;) {
            if (at >= t.size()) fail("#closemissing");
            start_line(at);
            ++line;
            if (p < line_end && t[p] == '(') ++depth;
            if (p < line_end && t[p] == ')' && --depth == 0) break;
            ++lines;
            at = after_line();
        }
        // line_end now belongs to the line of the closing ")", so that line is part of the text
        // although `lines` does not count it. A body of A and B gives lines = 2 and the text A,
        // NUL, B, NUL, ")".
        text.assign(t, body, line_end - body);
        for (char& c : text)
            if (c == '\n') c = '\0';
        next_line = after_line();
    }
    // The command of an element: a second string on the line, or a block.
    void command(std::string& text, bool& is_block, int32_t& lines) {
        // A string on the line wins over a block. is_block and lines are left alone in that case,
        // so the caller has to initialize them.
        if (!at_end() && t[p] != '(') {
            text = need_string();
            end_statement();
            return;
        }
        // A single line under check has no following lines to search, so a missing command or an
        // opening "(" is accepted here.
        if (check_only) return;
        is_block = true;
        read_block(text, lines);
    }

    // --- elements -------------------------------------------------------------
    dialog_item& element(int32_t kind, bool takes_label) {
        // Places the element at the pen and appends its panel record and item together, which
        // keeps both lists at the same index. The reference returned holds only until the next
        // call, as items may then be reallocated.
        panel_element e;
        e.mode_mask = dialog_mode;
        e.left = int16_t(x);
        e.top = int16_t(y);
        // Right and bottom are inclusive: x = 2 with a width of 22 ends at 23.
        e.right = int16_t(x + width - 1);
        e.bottom = int16_t(y + height - 1);
        e.kind = kind;
        const dialog_kind_info* info = dialog_kind(kind);
        e.callback = info && info->family != dialog_family::none ? callback : nullptr;
        // The pen moves below the element, so statements without a POS between them stack
        // downwards. POSX, and POS without a y, take this step back.
        y += height;
        prog->elements.push_back(e);
        prog->items.emplace_back();
        dialog_item& item = prog->items.back();
        if (kind != dk_box && kind != dk_line) item.help = help;
        if (takes_label && has_label) {
            item.name = pending_label;
            has_label = false;
        }
        return item;
    }
    // The value word and the selection of an element with a text.
    void finish_element(dialog_item& item, const dialog_kind_info& info) {
        // Works on the last panel record, so it has to follow element() directly, with item.text
        // already set.
        panel_element& e = prog->elements.back();
        // Commas become the combo separator before the selection is taken below, because that
        // search looks for the separator of the kind.
        if (info.list == dialog_combo_separator)
            for (char& c : item.text)
                if (c == ',') c = dialog_combo_separator;
        // Sized by content: the text's length plus one for the terminating NUL. Other kinds take
        // the fixed size from the table, and only sizes above 1 cut the text, so the caption of a
        // check box (size 1) stays whole.
        if (info.value == -1) e.value = int32_t(item.text.size()) + 1;
        else if (info.value == -2) e.value = int32_t(item.text.size()) + 1;
        else e.value = info.value;
        // The value areas have their sizes: a longer text is cut.
        if (info.value > 1 && item.text.size() > size_t(info.value)) item.text.resize(size_t(info.value));
        // The first entry starts out selected: "a,b,c" in a pull-down gives "a", and a list
        // without a separator is taken whole. List boxes are of another family and start with no
        // selection.
        if (info.list && info.family == dialog_family::selection) {
            const size_t end = item.text.find(info.list);
            item.selection = item.text.substr(0, end);
        }
    }

    // --- statements -------------------------------------------------------------
    uint32_t keyword() {
        // The word also ends at a quote, so BUTTON"OK" needs no blank. A parenthesis is a word by
        // itself, whatever follows it. The caller makes sure that p is before line_end.
        const size_t start = p;
        if (t[p] == '(' || t[p] == ')') {
            ++p;
        } else {
            while (p < line_end && !blank(t[p]) && t[p] != '"') ++p;
        }
        std::string word;
        for (size_t i = start; i < p; ++i) word += upper(t[i]);
        for (const command_record* r = dialog_keyword_table; !r->at_end(); ++r)
            if (word == r->abbrev) return r->value;
        fail("##cbf_invkeyw");
    }

    void statement(uint32_t value) {
        const uint32_t param = value & 0xFF;
        switch (dlg_statement(value >> 8)) {
            case st_pos: {
                bool gx, gy, gw, gh;
                // Each initializer is complete before the next one starts, so the operands are
                // read from left to right; as arguments of a single call their order would not be
                // fixed.
                const int32_t nx = place_operand(false, gx), ny = place_operand(true, gy);
                const int32_t nw = place_operand(false, gw), nh = place_operand(true, gh);
                end_statement();
                if (gx) x = nx;
                // With x alone the element goes beside the previous one: after an element at y = 0
                // with height 4 the pen is at 4 and returns to 0. This needs the old height, so
                // the new one is set only afterwards.
                if (gy) y = ny;
                else if (gx) y -= height;
                // Zero and negative sizes are ignored, and the size in force stays.
                if (gw && nw > 0) width = nw;
                if (gh && nh > 0) height = nh;
                return;
            }
            case st_posxy: {
                bool gi, gw, gh;
                const int32_t inc = place_operand(param == 1, gi);
                const int32_t nw = place_operand(false, gw), nh = place_operand(true, gh);
                end_statement();
                if (param == 0) {
                    // Goes back up to the previous element's row and then right past its width.
                    // From x = 0 with a width of 22 the default gap of 1 gives 23; a given operand
                    // replaces that gap. Old width and height are meant, so new sizes follow
                    // below.
                    y -= height;
                    x += width + (gi ? inc : 1);
                } else {
                    // The pen is already below the previous element, so only the gap is added, one
                    // quarter line by default.
                    y += gi ? inc : 1;
                }
                if (gw && nw > 0) width = nw;
                if (gh && nh > 0) height = nh;
                return;
            }
            case st_space:
                end_statement();
                ++y;
                return;
            case st_header:
            case st_icon: {
                const std::string s = need_string();
                end_statement();
                if (check_only) return;
                (value >> 8 == st_header ? prog->title : prog->icon) = s;
                return;
            }
            case st_help: {
                std::string s;
                const bool given = string_operand(s);
                end_statement();
                // HELP without an operand ends the topic for the elements that follow.
                help = given ? s : std::string();
                return;
            }
            case st_close: {
                has_label = false;
                std::string text;
                bool is_block = false;
                int32_t lines = 0;
                if (!at_end() && t[p] != '(') {
                    text = need_string();
                    end_statement();
                } else if (!check_only) {
                    is_block = true;
                    read_block(text, lines);
                }
                if (check_only) return;
                // There is one close command for each program, so a later CLOSE replaces an
                // earlier one.
                prog->has_close = true;
                prog->close_command = text;
                prog->close_block = is_block;
                prog->close_lines = lines;
                return;
            }
            case st_paren:
                // "(" and ")" alone outside a block are accepted.
                end_statement();
                return;
            case st_text:
            case st_frame:
            case st_static: {
                std::string s = need_string();
                end_statement();
                if (check_only) return;
                int32_t kind = dk_text;
                if (value >> 8 == st_static) kind = param ? dk_dynamic : dk_static;
                // LINE and VLINE share a panel kind; the text put in below is what tells them
                // apart. VLINE still needs its string operand, though the value is dropped.
                if (value >> 8 == st_frame) kind = param == 0 ? dk_box : dk_line;
                // A vertical line has no caption of its own.
                if (value >> 8 == st_frame && param == 2) s = "\x0B";
                dialog_item& item = element(kind, value >> 8 == st_static);
                item.text = s;
                finish_element(item, *dialog_kind(kind));
                return;
            }
            case st_element: {
                if (param >= element_keyword_count) fail("##cbf_invkeyw");
                const int32_t kind = element_kinds[param];
                std::string s = need_string();
                std::string text;
                bool is_block = false;
                int32_t lines = 0;
                // The command or block is read before the element is made, so an error in it
                // leaves no half-filled entry in the lists.
                command(text, is_block, lines);
                if (check_only) return;
                dialog_item& item = element(kind, true);
                item.text = s;
                item.command = text;
                item.block = is_block;
                item.block_lines = lines;
                finish_element(item, *dialog_kind(kind));
                return;
            }
        }
        fail("##cbf_invkeyw");
    }

    // A label "WORD:" in front of the statement: the word before a ':' that
    // comes before any blank.
    void label() {
        // Stopping at blanks and quotes keeps a colon inside a string from being taken for a
        // label. A line that starts with ':' has no label either.
        size_t i = p;
        while (i < line_end && !blank(t[i]) && t[i] != ':' && t[i] != '"') ++i;
        if (i == p || i >= line_end || t[i] != ':') return;
        pending_label.clear();
        for (size_t k = p; k < i; ++k) pending_label += upper(t[k]);
        has_label = true;
        p = i + 1;
        skip_blanks();
    }

    void run() {
        for (size_t at = 0; at < t.size();) {
            start_line(at);
            ++line;
            // The default is the following line; read_block() overrides it when the statement
            // takes a block.
            next_line = after_line();
            if (!check_only) poll();
            // Comments are recognized only at the start of a line, before the label is looked for.
            const bool comment = p < line_end && (t[p] == ';' || (t[p] == '/' && p + 1 < line_end && t[p + 1] == '/'));
            if (p < line_end && !comment) {
                label();
                if (p < line_end) statement(keyword());
            }
            at = next_line;
        }
        // Appended even for an empty text, so the element list always has its end. The labels are
        // set only now because the vectors no longer grow.
        prog->elements.push_back(panel_element{});  // mode mask 0 ends the list
        prog->sync_texts();
    }

    // Long files keep the link served.
    void poll() {
        // The unsigned difference stays right when the tick counter wraps: from 0xFFFFFFF0 to 0xC0
        // it is 208, so the link is polled.
        const uint32_t now = ticks_now();
        if (now - last_poll >= 200) {
            last_poll = now;
            link_poll_throttled();
        }
    }
};

}  // namespace dlang

std::unique_ptr<dialog_program> dialog_compile(const std::string& text, panel_callback callback, int* error_line) {
    using namespace dlang;
    // Cleared first, so that after an error a nonzero value is the failing line set by fail().
    if (error_line) *error_line = 0;
    auto prog = std::make_unique<dialog_program>();
    dlang::compiler c(text, false);
    c.callback = callback;
    c.prog = prog.get();
    c.error_line = error_line;
    c.run();
    // Only the pointer moves to the caller; the items stay where they are and the labels set by
    // run() remain valid. If run() raises instead, the unwinding frees the partial program.
    return prog;
}

void dialog_check_line(const std::string& line) {
    using namespace dlang;
    dialog_program scratch;
    const std::string one = line.substr(0, line.find('\n'));
    dlang::compiler c(one, true);
    c.prog = &scratch;
    c.run();
}

void dialog_check_text(const std::string& text) {
    using namespace dlang;
    // Without this early return such a text would pass through run() line by line.
    if (text.find_first_not_of(" \t\r\n") == std::string::npos) return;
    dialog_program scratch;
    const std::string whole = text + " \n";
    dlang::compiler c(whole, true);
    c.prog = &scratch;
    c.run();
}

}  // namespace ksx
