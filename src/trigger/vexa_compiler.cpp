/*
 * Compiles a trigger program by running one recursive-descent parser twice and then works out the
 * memory image word by word. The first run collects names, declarations and uses; end_checks then
 * assigns counter units and data multiplexers, and the second run fills the instruction lists with
 * postfix formulas, by then knowing the numbers of levels defined further down.
 * vexa_make_level_program turns the lists for one level into a small stack program, which
 * vexa_run_level_program executes once per image word. The syntax guide uses the first run alone
 * and reports what was expected where the text ended.
 */
#include "trigger/vexa_compiler.h"

#include <cctype>
#include <cstring>
#include <initializer_list>

namespace ksx {

// --- multiplexer tables ----------------------------------------------------------------

namespace {

const std::vector<int> mux_inputs[vexa_mux_count] = {
    {12, 13, 14, 15, 16}, {14, 15, 16, 17, 18}, {17, 18, 19, 20},     {19, 20, 21, 22},     {21, 22, 23, 24, 25},
    {23, 24, 25, 26, 27}, {26, 27, 28, 29},     {28, 29, 30, 31},     {30, 31, 32, 33},     {32, 33, 12, 13},
};
const std::vector<int> premux_inputs[vexa_premux_count] = {
    {0, 1, 2, 3}, {2, 3, 4, 5}, {4, 5, 6, 7}, {6, 7, 8, 9}, {8, 9, 10, 11}, {10, 11, 0, 1},
};
constexpr int premux_outputs[vexa_premux_count] = {il_fmux0, il_fmux1, il_fmux2, il_fmux3, il_fmux4, il_fmux5};
// Indexed by counter unit; operand_symbol tests these lines when a counter name stands in a
// condition.
constexpr int zero_lines[vexa_counter_units] = {il_zero0, il_zero1, il_zero2, il_zero3};

// The result doubles as the select value; -1 means that this multiplexer cannot carry the line.
int position_in(const std::vector<int>& v, int line) {
    for (size_t i = 0; i < v.size(); ++i)
        if (v[i] == line) return int(i);
    return -1;
}

}  // namespace

// These three accessors do not check their index: m must be 0 to 9 and k 0 to 5.
const std::vector<int>& vexa_mux_inputs(int m) { return mux_inputs[m]; }
const std::vector<int>& vexa_premux_inputs(int k) { return premux_inputs[k]; }
int vexa_premux_output(int k) { return premux_outputs[k]; }

namespace {

// Deepest nesting of NOT and brackets a condition may have: the parser
// recurses once per level.
constexpr int condition_depth_max = 200;
// Inline events nest: RUNFOREGROUND goes through RUNF to _RUNFOR in two levels. The limit turns a
// table that refers to itself into an internal error instead of endless recursion.
constexpr int expansion_depth_max = 8;
// The highest count a declaration may give. The upper end of a range is stored plus one, so it can
// reach 0x0FFFFFF8, which equals default_count.
constexpr uint64_t count_limit = 0x0FFFFFF7;
constexpr uint64_t count_limit_diag = 0x0FFFFFFF;
constexpr uint64_t time_unit_100ns = 1280;
// This is 268435448, the value of a counter declared without one. For a time it is multiplied by
// time_unit_100ns to 343597373440, which needs 64 bits.
constexpr uint64_t default_count = (1ull << 28) - 8;
constexpr uint32_t diag_counter_limits = 0x42;
constexpr uint32_t diag_no_qualification = 0x22;

// Tells the shared parser methods what to do: declarations records names, values and uses, code
// appends instructions and formulas. Both passes have to meet the same labels in the same order,
// or the level numbers would no longer match.
enum class pass_kind { declarations, code };

// What the editor guidance offers next.
enum guide_table : int {
    gt_none,
    gt_line_decl,
    gt_line,
    gt_breakpoints,
    gt_address_values,
    gt_address_more,
    gt_widths,
    gt_decl_name,
    gt_data_value,
    gt_event_value,
    gt_time_value,
    gt_opt_break,
    gt_opt_bus,
    gt_opt_mark,
    gt_opt_out,
    gt_opt_sample,
    gt_opt_counter,
    gt_opt_trigger,
    gt_after_command,
    gt_counter_name,
    gt_goto_target,
    gt_operand,
    gt_after_operand,
};
// The guidance run ends at the end of its text.
struct guide_end {};

const char* const command_labels[] = {"  BREAK. ", "  Bus.   ", "CONTinue ", " Counter.", "  GOTO   ",
                                      "  Mark.  ", "  Out.   ", " Sample. ", " Trigger."};
const char* const after_command_labels[] = {"    IF   ", "<return> ", " comment "};

// The softkeys of a table; a group entry opens the entries of its own
// table (its group list is not empty).
vexa_guide guide_table_keys(int table, bool classic) {
    // labels and groups run in parallel: groups[i] belongs to labels[i] and is empty for a plain
    // key.
    vexa_guide g;
    std::vector<std::string>& out = g.labels;
    auto add = [&](std::initializer_list<const char*> l) {
        for (const char* x : l) out.emplace_back(x);
    };
    auto commands = [&] {
        for (const char* c : command_labels) out.emplace_back(c);
    };
    auto group = [&](const char* label, std::vector<std::string> entries) {
        // Adds empty lists for the plain labels so far, so that the entries land at the index of
        // the label appended next: behind the single label <usrdefined>, the cpuspec group becomes
        // label 1 and groups[1].
        g.groups.resize(out.size());
        out.emplace_back(label);
        g.groups.push_back(std::move(entries));
    };
    const std::vector<std::string> command_list(std::begin(command_labels), std::end(command_labels));
    std::vector<std::string> level_list = {" <name:> ", " START:  "};
    level_list.insert(level_list.end(), command_list.begin(), command_list.end());
    switch (table) {
    case gt_line_decl:
        group("  decl   ", {" ADDRESS ", "  DATA   ", "EVentCouNTer", "TImeCouNTer"});
        group("glob inst", command_list);
        group("loc instr", level_list);
        break;
    case gt_line:
        group("glob inst", command_list);
        group("loc instr", level_list);
        break;
    case gt_breakpoints:
        add({"AlphaBreak", "BetaBreak", "CharlyBreak", "DeltaBreak", "EchoBreak", "ReadBreak", "SpotBreak", "WriteBreak"});
        break;
    case gt_address_values: add({"<address>", "<adrange>"}); break;
    case gt_address_more: add({"<address>", "<adrange>", "<return>", "<options>"}); break;
    case gt_widths:
        add({"   B     ", "   W     ", "   B0    ", "   B1    ", "   B2    ", "   B3    ", "   W0    ", "   W1    ",
             "   W2    ", "   T0    ", "   T1    ", "   L0    "});
        break;
    case gt_decl_name:
    case gt_counter_name: add({" <name>  "}); break;
    case gt_data_value: add({" <data>  "}); break;
    case gt_event_value: add({"<integer>", " <range> ", "<return>"}); break;
    case gt_time_value: add({" <time>  ", "<tmrange>", "<return>"}); break;
    case gt_opt_break: add({" PROGRAM ", "  TRACE  "}); break;
    case gt_opt_bus: add({"    A    ", "    B    ", "    C    ", "    D    "}); break;
    case gt_opt_mark: add({"    A    ", "    B    ", "    C    "}); break;
    case gt_opt_out: add({"    A    "}); break;
    case gt_opt_sample:
        add({" Enable  "});
        for (const char* c : after_command_labels) out.emplace_back(c);
        break;
    case gt_opt_counter: add({"Increment", " Restart ", " <name>  "}); break;
    case gt_opt_trigger: add({"    A    ", "  FSTOP  ", "  Pulse  ", "PULSEHIGH", "  TETRIG ", "  TRCNT  "}); break;
    case gt_after_command:
        for (const char* c : after_command_labels) out.emplace_back(c);
        commands();
        break;
    case gt_goto_target: add({" <name>  ", "  START  "}); break;
    case gt_operand: {
        add({"<usrdefined>"});
        // The predefined events with a label: the bus-status ones, then the
        // general ones.
        std::vector<std::string> events[2];
        for (int i = 0; i < inline_event_count; ++i)
            if (inline_events[i].label) events[inline_event_is_bus_status(i) ? 0 : 1].emplace_back(inline_events[i].label);
        group(" cpuspec ", events[0]);
        group(" general ", events[1]);
        std::vector<std::string> operators = {"    !    ", "    (    "};
        // The letter operators are offered only with radix_mode 0, the same condition that
        // radix_check enforces when they are scanned.
        if (classic) operators.emplace_back("    N:   ");
        group(" operator", operators);
        break;
    }
    case gt_after_operand:
        add({"    &&   ", "    ^^   ", "    ||   ", "    )    "});
        if (classic) add({"   :A:   ", "   :X:   ", "   :O:   "});
        for (const char* c : after_command_labels) out.emplace_back(c);
        break;
    default: break;
    }
    // Fills up for plain labels behind the last group, so both vectors end with the same length.
    g.groups.resize(out.size());
    return g;
}

// Scanner, parser and code generator over one text. Apart from mod_trprog, which reads the first
// token itself, parsing methods are entered with tok on a token already read and leave it on the
// first token they did not take; pos then stands behind tok. The methods that read values move pos
// themselves, since values are not tokens.
struct compiler {
    const vexa_environment& env;
    vexa_program& p;
    // The scanner works on the source or, while an inline event expands,
    // on its formula.
    const char* src;
    size_t src_len;
    size_t pos = 0;
    // Below 0 it is a user name, as minus its symbol index; otherwise a plain token code or a base
    // plus a table row.
    int tok = 0;
    size_t tok_start = 0;
    // Set by IF and cleared at the end of the line; it changes how names and colons are read.
    bool in_condition = false;
    // Nesting depth of inline events. Above 0 the scanner reads a formula, and error positions
    // come from anchor.
    int expansion = 0;
    size_t anchor = 0;  // the inline event's place in the source while it expands
    std::string name;
    // True when the latest user name occurred for the first time. The next user name overwrites
    // it, so it has to be tested or saved before scanning on.
    bool last_new = false;
    int last_lookup = 0;
    pass_kind pass = pass_kind::declarations;
    // Editor guidance: what is expected next and the topic of the construct.
    bool guide = false;
    int expect = gt_none;
    const char* help = "";
    // Levels and instructions.
    int level = -1;
    // True until the first label; uses are then marked with vexa_use_global, as level holds no
    // valid number yet.
    bool in_global = true;
    // A CONT was read since the latest label, so mod_label counts the next level as referenced.
    bool cont_pending = false;
    // Index into p.lists: 0 for the global instructions, 1 + n for level n.
    int list = 0;
    int instruction = -1;
    int command = -1;  // meaning of the current command keyword
    bool counter_restart = false;
    int depth = 0;
    int bracket_depth = 0;
    // First occurrence of each name, for the messages of end_checks. Entry i - 1 belongs to symbol
    // i, because symbol 0 is not a name.
    std::vector<size_t> symbol_positions;

    compiler(const std::string& text, const vexa_environment& e, vexa_program& out)
        : env(e), p(out), src(text.c_str()), src_len(text.size()) {}

    // --- errors and warnings ---------------------------------------------------------

    size_t where(size_t at) const { return expansion ? anchor : at; }
    [[noreturn]] void fail_at(const char* key, size_t at) const { throw trigger_error{key, where(at), {}}; }
    [[noreturn]] void fail(const char* key) const { fail_at(key, tok_start); }
    [[noreturn]] void fail_param(const char* key, const std::string& param, size_t at) const {
        throw trigger_error{key, where(at), param};
    }
    [[noreturn]] void internal(const char* check) const { throw trigger_error{vexa_internal_error, where(tok_start), check}; }
    void warn(const char* key, const std::string& param, size_t at) const {
        if (env.warning) env.warning(env.context, key, param, where(at));
    }

    // --- scanner ----------------------------------------------------------------------

    unsigned char at(size_t i) const { return i < src_len ? static_cast<unsigned char>(src[i]) : 0; }
    static bool name_char(unsigned char c) { return std::isalnum(c) || c == '_'; }

    // With any other radix_mode the letter operators N:, :A:, :X: and :O: are errors, while !, &&,
    // ^^ and || still work.
    void radix_check() const {
        if (env.radix_mode != 0) fail("##VEXA_GetSymbol.9");
    }

    // Symbol 0 is a placeholder made by the callers of the parser, so a real name has index 1 or
    // more and its token stays negative. An unknown name is entered at once; last_new tells the
    // caller, who decides whether a first occurrence is allowed at this place. In the code pass
    // the lookup finds the entry that the declaration pass made.
    int name_number() {
        for (size_t i = 1; i < p.symbols.size(); ++i) {
            if (p.symbols[i].name == name) {
                last_new = false;
                return int(i);
            }
        }
        if (name.size() > size_t(vexa_name_max)) internal("##VEXA_NameNr.i0");
        if (p.symbols.size() - 1 >= size_t(vexa_max_names)) fail("##VEXA_NameNr.2");
        vexa_symbol s;
        s.name = name;
        p.symbols.push_back(s);
        symbol_positions.push_back(tok_start);
        last_new = true;
        return int(p.symbols.size() - 1);
    }

    // Decides what a finished name is. In a condition only breakpoint spellings count as keywords,
    // so DATA at the start of a line opens a declaration, while DATA after IF is the bus-status
    // event. What is neither keyword nor inline event becomes a user name.
    void end_name() {
        const int k = trigger_keyword_find(name);
        const bool breakpoint_kw = k >= 0 && trigger_keywords[k].meaning == kwm_breakpoint;
        if (expansion) {
            // A formula may hold breakpoint keywords, inline events and input lines but no user
            // names; any other name is an internal error.
            if (breakpoint_kw) {
                tok = keyword_base + k;
                return;
            }
            const int e = inline_event_find(name);
            // A row whose formula is its own name would expand into itself without end. It is
            // taken as an input line instead, which is how the chain READ, R, _ST1 stops.
            if (e >= 0 && name != inline_events[e].formula) {
                tok = inline_event_base + e;
                return;
            }
            const int l = input_line_find(name);
            if (l < 0) internal("#VEXA_GetSymbol.i0");
            tok = input_line_base + l;
            return;
        }
        if (in_condition ? breakpoint_kw : k >= 0) {
            tok = keyword_base + k;
            // Has to happen before the next token is read, as the names behind IF already follow
            // the condition rules.
            if (trigger_keywords[k].meaning == kwm_if) in_condition = true;
            return;
        }
        const int e = inline_event_find(name);
        if (e >= 0) {
            tok = inline_event_base + e;
            return;
        }
        tok = -name_number();
    }

    // Call it before next(): when the text ends during guidance, next() throws guide_end, and the
    // table named last is what the editor offers.
    void want(int table) { expect = table; }
    void topic(const char* t) { help = t; }

    // The text ended inside a token.
    void end_inside(int state) {
        if (guide) {
            // A complete keyword (in a condition a breakpoint or predefined
            // name) is taken; anything else ends the guidance here.
            const int k = trigger_keyword_find(name);
            const bool kw = k >= 0 && (!in_condition || trigger_keywords[k].meaning == kwm_breakpoint);
            if ((state == 3 || state == 5) && (kw || inline_event_find(name) >= 0)) {
                end_name();
                return;
            }
            throw guide_end{};
        }
        // A formula has no line end, so its last name may end with the text. In the program itself
        // a name, a comment or trailing blanks must be followed by a line end, or the error below
        // is raised.
        if (expansion && (state == 3 || state == 5)) {
            end_name();
            return;
        }
        if (expansion) internal("#VEXA_GetSymbol.i0");
        fail_at("##VEXA_GetSymbol.4", pos);
    }

    // Reads one token with a state machine. State 1 starts a token, 2 skips a comment, 3 and 5
    // collect a name, 6 and 7 read a letter operator, 10 to 12 handle line end, blanks and comma,
    // 13 to 15 the doubled signs and 16 the slash. Blanks and a comment before a line end merge
    // into tok_eol, and blanks around a comma into tok_comma, so tok_blank appears only where
    // something else follows on the line.
    void next() {
        name.clear();
        int state = 1;
        char letter = 0;
        bool started = false;
        tok_start = pos;
        // Fixes tok_start once, at the first character that counts: for a line holding only a ;
        // comment that is the newline behind it, not the semicolon.
        auto leave = [&] {
            if (!started) {
                tok_start = pos;
                started = true;
            }
        };
        for (;;) {
            const unsigned char c = at(pos);
            const unsigned char u = static_cast<unsigned char>(std::toupper(c));
            const bool eot = c == 0 || c == 0x1A;
            switch (state) {
            case 1:
                // Values are not tokens. The declaration methods let env.evaluate read them from
                // the raw text and move pos behind them, so a digit met here is out of place.
                if (std::isdigit(u)) fail_at("##VEXA_GetSymbol.1", pos);
                if (std::isalpha(u) || u == '_') {
                    leave();
                    name += char(u);
                    // N directly before a colon is the NOT operator N:, so a leading N gets a
                    // state of its own until the next character decides.
                    state = u == 'N' ? 3 : 5;
                    ++pos;
                    continue;
                }
                switch (u) {
                case '(': leave(); ++pos; tok = tok_lparen; return;
                case ')': leave(); ++pos; tok = tok_rparen; return;
                case '.': leave(); ++pos; tok = tok_point; return;
                case '!': leave(); ++pos; tok = tok_not; return;
                case ':':
                    leave();
                    ++pos;
                    // Outside a condition a colon is complete at once, as behind a label; inside
                    // one it may open :A:, :X: or :O:.
                    if (!in_condition) {
                        tok = tok_colon;
                        return;
                    }
                    state = 6;
                    continue;
                case ';': state = 2; ++pos; continue;
                case ',': leave(); state = 12; ++pos; continue;
                case ' ':
                case '\t': leave(); state = 11; ++pos; continue;
                case '\n': leave(); state = 10; ++pos; continue;
                case '/': leave(); state = 16; ++pos; continue;
                case '&': leave(); state = 15; ++pos; continue;
                case '^': leave(); state = 14; ++pos; continue;
                case '|': leave(); state = 13; ++pos; continue;
                default:
                    if (eot) {
                        if (guide) throw guide_end{};
                        leave();
                        tok = tok_eot;
                        return;
                    }
                    fail_at("##VEXA_GetSymbol.3", pos);
                }
            case 2:
                if (c == '\n') {
                    leave();
                    state = 10;
                    ++pos;
                } else if (eot) {
                    end_inside(state);
                    return;
                } else {
                    ++pos;
                }
                continue;
            case 3:
                if (name_char(u)) {
                    name += char(u);
                    state = 5;
                    ++pos;
                    continue;
                }
                if (u == ':') {
                    radix_check();
                    ++pos;
                    name.clear();
                    tok = tok_not;
                    return;
                }
                if (eot) {
                    end_inside(state);
                    return;
                }
                end_name();
                return;
            case 5:
                if (name_char(u)) {
                    if (name.size() <= size_t(vexa_name_max)) name += char(u);
                    else internal("##VEXA_NameNr.i0");
                    ++pos;
                    continue;
                }
                if (eot) {
                    end_inside(state);
                    return;
                }
                end_name();
                return;
            case 6:
                if (u == 'A' || u == 'X' || u == 'O') {
                    letter = char(u);
                    state = 7;
                    ++pos;
                    continue;
                }
                if (eot) {
                    end_inside(state);
                    return;
                }
                tok = tok_colon;
                return;
            case 7:
                if (u == ':') {
                    radix_check();
                    ++pos;
                    tok = letter == 'A' ? tok_and : letter == 'X' ? tok_xor : tok_or;
                    return;
                }
                if (eot) {
                    end_inside(state);
                    return;
                }
                fail_at("##VEXA_GetSymbol.2", pos);
            case 10:
                tok = tok_eol;
                if (!expansion) in_condition = false;
                return;
            case 11:
                if (u == ' ' || u == '\t') {
                    ++pos;
                } else if (u == ';') {
                    state = 2;
                    ++pos;
                } else if (u == ',') {
                    state = 12;
                    ++pos;
                } else if (u == '\n') {
                    state = 10;
                    ++pos;
                } else if (u == '/') {
                    // Blanks before a slash are dropped: a second slash makes it a comment,
                    // otherwise it becomes tok_slash.
                    state = 16;
                    ++pos;
                } else if (eot) {
                    end_inside(state);
                    return;
                } else {
                    tok = tok_blank;
                    return;
                }
                continue;
            case 12:
                if (u == ' ' || u == '\t') {
                    ++pos;
                    continue;
                }
                if (eot) {
                    end_inside(state);
                    return;
                }
                tok = tok_comma;
                return;
            case 13:
            case 14:
            case 15: {
                // These signs exist only doubled; a single one is an error with its own key.
                const unsigned char twin = state == 13 ? '|' : state == 14 ? '^' : '&';
                if (u == twin) {
                    ++pos;
                    tok = state == 13 ? tok_or : state == 14 ? tok_xor : tok_and;
                    return;
                }
                if (eot) {
                    end_inside(state);
                    return;
                }
                fail_at(state == 13 ? "##VEXA_GetSymbol.5" : state == 14 ? "##VEXA_GetSymbol.6" : "##VEXA_GetSymbol.7",
                        pos);
            }
            case 16:
                if (u == '/') {
                    state = 2;
                    ++pos;
                    continue;
                }
                tok = tok_slash;
                return;
            default:
                internal("#VEXA_GetSymbol.i1");
            }
        }
    }

    // --- token classes ------------------------------------------------------------------

    int meaning(int t) const { return trigger_is_keyword(t) ? trigger_keyword_at(t).meaning : -1; }
    bool is_kw(int t, trigger_keyword_meaning m) const { return meaning(t) == m; }
    // Needed where several spellings share a meaning, as A and D do, or P, PULS and PULSE. Tokens
    // that are not keywords match nothing.
    bool spelled(int t, std::initializer_list<const char*> names) const {
        if (!trigger_is_keyword(t)) return false;
        const char* s = trigger_keyword_at(t).spelling;
        for (const char* n : names)
            if (std::strcmp(s, n) == 0) return true;
        return false;
    }
    bool is_command(int t) const {
        switch (meaning(t)) {
        case kwm_break:
        case kwm_bus:
        case kwm_cont:
        case kwm_counter:
        case kwm_goto:
        case kwm_mark:
        case kwm_out:
        case kwm_sample:
        case kwm_trigger: return true;
        default: return false;
        }
    }
    bool is_declaration(int t) const {
        const int m = meaning(t);
        return m == kwm_address || m == kwm_data || m == kwm_event || m == kwm_time || m == kwm_vdata;
    }
    static bool is_inline(int t) { return t >= inline_event_base && t < inline_event_base + inline_event_count; }
    static bool is_input_line(int t) { return t >= input_line_base && t < input_line_base + input_line_count; }
    static bool is_user(int t) { return t < 0; }
    bool decl_pass() const { return pass == pass_kind::declarations; }
    // Uses are collected as one bit per level, level 2 giving 0x4, with a separate mark for the
    // global instructions.
    uint16_t level_bit() const { return in_global ? vexa_use_global : uint16_t(1u << level); }
    void skip_blank() {
        if (tok == tok_blank) next();
    }

    // --- formulas --------------------------------------------------------------------------

    vexa_instruction& current() {
        // It is -1 until the code pass has appended an instruction, so nothing can be coded before
        // that.
        if (instruction < 0) internal("#VEXA_14P2.i0");
        return p.lists[list][size_t(instruction)];
    }
    void push(int16_t code) {
        // In the declaration pass the condition parser only checks syntax and uses, so nothing is
        // emitted.
        if (!decl_pass()) current().formula.push_back(code);
    }

    // Multiplexers that can carry the line, from 9 down; -1 when none is free.
    int find_free_mux(int line) const {
        // Separates two failures: no multiplexer knows the line at all, which is an internal
        // error, or those that do are taken, which gives -1.
        bool any = false;
        for (int m = vexa_mux_count - 1; m >= 0; --m) {
            const int sel = position_in(mux_inputs[m], line);
            if (sel < 0) continue;
            any = true;
            if (p.mux[m].line < 0) return m;
        }
        if (!any) internal("##VEXA_Find_FreeMux.i0");
        return -1;
    }
    // below lets route_line ask for the next lower candidate when the one found has no free
    // multiplexer behind it; passing vexa_premux_count starts at the top.
    int find_free_premux(int line, int below) const {
        bool any = false;
        for (int k = vexa_premux_count - 1; k >= 0; --k) {
            if (position_in(premux_inputs[k], line) < 0) continue;
            any = true;
            if (k < below && p.premux[k].line < 0) return k;
        }
        if (!any) internal("##VEXA_Find_FreePreMux.i0");
        return -1;
    }
    // The line must be an input of m, or the stored select value would be -1.
    void take_mux(int m, int line) { p.mux[m] = {line, position_in(mux_inputs[m], line)}; }

    // The multiplexer that carries the line (routed now when it is new).
    int route_line(int line) {
        // A line that is already routed serves further uses as well, and lines placed earlier are
        // not moved.
        for (int m = 0; m < vexa_mux_count; ++m)
            if (p.mux[m].line == line) return m;
        if (line <= input_line_premux_last) {
            for (int k = 0; k < vexa_premux_count; ++k) {
                if (p.premux[k].line != line) continue;
                for (int m = 0; m < vexa_mux_count; ++m)
                    if (p.mux[m].line == premux_outputs[k]) return m;
            }
            bool found_premux = false;
            int below = vexa_premux_count;
            for (;;) {
                const int k = find_free_premux(line, below);
                if (k < 0) break;
                found_premux = true;
                const int m = find_free_mux(premux_outputs[k]);
                // Both parts are taken together once the whole path is free, so a failed attempt
                // leaves no half-made route.
                if (m >= 0) {
                    p.premux[k] = {line, position_in(premux_inputs[k], line)};
                    take_mux(m, premux_outputs[k]);
                    return m;
                }
                below = k;
            }
            // Tells two shortages apart: a pre-multiplexer was free but no multiplexer behind it,
            // or no pre-multiplexer was free.
            fail(found_premux ? "##VEXA_12P2.2" : "##VEXA_12P2.3");
        }
        const int m = find_free_mux(line);
        if (m < 0) fail("##VEXA_12P2.2");
        take_mux(m, line);
        return m;
    }

    // An operand is the mask of one address bit. _ST0 to _ST3 use bits 0 to 3, masks 1, 2, 4 and
    // 8; multiplexer m uses bit 4 + m, so multiplexer 9 gives 16 << 9 = 8192. Masks are positive
    // and operators negative, which lets one int16_t list hold both. Because it routes the line as
    // a side effect, it belongs to the code pass.
    void operand_line(int line) {
        if (line >= il_st0 && line <= il_st3) {
            push(int16_t(1 << (line - il_st0)));
        } else {
            push(int16_t(16 << route_line(line)));
        }
        if (input_lines[line].polarity == ilp_low_active) push(rpn_not);
    }

    // There is no constant operand, so false is written as _ST0 && !_ST0: bit 0 is tested twice,
    // the second result negated, and both joined by AND.
    void operand_false() {
        push(1);
        push(1);
        push(rpn_not);
        push(rpn_and);
    }

    // The environment answers with the token code of an input line, not its row, or with a
    // negative number when the breakpoint has none. Without a line the operand becomes constant
    // false, with a warning unless the program declares that breakpoint.
    void operand_breakpoint(uint32_t type) {
        const int row = trigger_breakpoint_row(type);
        const int line = env.breakpoint_line ? env.breakpoint_line(env.context, type) : -1;
        if (line < 0) {
            if (!p.bp_declared[row]) warn("##VEXA_12P2.4", trigger_breakpoint_display_name(type), tok_start);
            operand_false();
            return;
        }
        if (!is_input_line(line)) internal("#VEXA_12P2.i01");
        operand_line(line - input_line_base);
    }

    void operand_symbol(int sym) {
        const vexa_symbol& s = p.symbols[size_t(sym)];
        if (s.declaration < 0) internal("#VEXA_12P2.i1");
        const vexa_declaration& d = p.declarations[size_t(s.declaration)];
        // end_checks has bound the data names to multiplexers 0 and 4; here the binding is only
        // verified and used, so the mask is 16 or 256.
        if (s.kind & vsk_data) {
            const int line = d.unit == 0 ? il_dsel : d.unit == 1 ? il_dsel2 : -1;
            if (line < 0) internal("#VEXA_12P2.i2");
            const int m = line == il_dsel ? 0 : 4;
            if (p.mux[m].line != line) internal("#VEXA_12P2.i17");
            push(int16_t(16 << m));
            return;
        }
        if (s.kind & (vsk_event | vsk_time)) {
            if (d.unit < 0) internal("#VEXA_SyToInLine.i0");
            operand_line(zero_lines[d.unit]);
            // A range is true while the first counter's line is set and the partner's is not:
            // first, partner, NOT, AND.
            if (d.partner >= 0) {
                operand_line(zero_lines[d.partner]);
                push(rpn_not);
                push(rpn_and);
            }
            return;
        }
        internal("#VEXA_SyToInLine.i0");
    }

    // An inline event in a condition: its formula read as a condition.
    void expand(int row) {
        if (expansion >= expansion_depth_max) internal("#VEXA_4P2.i0");
        // The scanner is pointed at the formula and its state is put back afterwards, so the
        // caller goes on behind the event's name. An error skips the restoring, but it also ends
        // the compile.
        const char* saved_src = src;
        const size_t saved_len = src_len, saved_pos = pos, saved_start = tok_start;
        const int saved_tok = tok;
        const bool saved_condition = in_condition;
        const std::string saved_name = name;
        // Only the outermost event sets the anchor; for an inner one tok_start is an offset into a
        // formula.
        if (expansion == 0) anchor = tok_start;
        ++expansion;
        src = inline_events[row].formula;
        src_len = std::strlen(src);
        pos = 0;
        in_condition = true;
        const int saved_depth = bracket_depth;
        bracket_depth = 0;
        next();
        condition();
        // The condition parser stops at the first token it cannot use, so anything but the end
        // means a malformed formula.
        if (tok != tok_eot) internal("#VEXA_4P2.i0");
        --expansion;
        src = saved_src;
        src_len = saved_len;
        pos = saved_pos;
        tok_start = saved_start;
        tok = saved_tok;
        in_condition = saved_condition;
        name = saved_name;
        bracket_depth = saved_depth;
    }

    // --- conditions -----------------------------------------------------------------------

    void condition() {
        // One method per precedence: NOT and brackets bind tightest, then AND, XOR and OR.
        // Operators are pushed behind their operands, so _ST0||_ST1&&!_ST2 becomes 1, 2, 4, NOT,
        // AND, OR. An operator must touch both operands; a blank is accepted only behind a whole
        // condition, for instance before a closing bracket.
        xor_term();
        while (tok == tok_or) {
            want(gt_operand);
            next();
            xor_term();
            push(rpn_or);
        }
        if (tok == tok_blank) next();
    }
    void xor_term() {
        and_term();
        while (tok == tok_xor) {
            want(gt_operand);
            next();
            and_term();
            push(rpn_xor);
        }
    }
    void and_term() {
        primary();
        while (tok == tok_and) {
            want(gt_operand);
            next();
            primary();
            push(rpn_and);
        }
    }

    void uses_in_condition(int sym) {
        vexa_symbol& s = p.symbols[size_t(sym)];
        // Declarations stand before the instructions, so a name first met in a condition has none.
        if (last_new) fail("##VEXA_3P1.1");
        if (s.kind & vsk_data) {
            // Two different data names can be used, one for _DSEL and one for _DSEL2. 0 marks a
            // free entry, since no name has index 0.
            if (p.data_used[0] != sym && p.data_used[1] != sym) {
                if (p.data_used[0] == 0) p.data_used[0] = sym;
                else if (p.data_used[1] == 0) p.data_used[1] = sym;
                else fail("##VEXA_3P1.7");
            }
            s.condition_use |= level_bit();
            return;
        }
        if (s.kind & (vsk_event | vsk_time)) {
            s.condition_use |= level_bit();
            return;
        }
        internal("#VEXA_3P1.i1");
    }

    void primary() {
        // Counts the open brackets and NOTs, those of an expanding formula included; the matching
        // decrement is at the end.
        if (++depth > condition_depth_max) fail("##VEXA_Mod_T3.5");
        topic("__A_PROG_CONDITIONS");
        if (tok == tok_not) {
            want(gt_operand);
            next();
            primary();
            push(rpn_not);
        } else if (tok == tok_lparen) {
            want(gt_operand);
            next();
            ++bracket_depth;
            condition();
            --bracket_depth;
            if (tok == tok_eol) fail("##VEXA_Mod_T3.4");
            if (tok != tok_rparen) fail("##VEXA_Mod_T3.1");
            want(gt_after_operand);
            next();
        } else if (is_kw(tok, kwm_breakpoint)) {
            const uint32_t type = trigger_keyword_at(tok).breakpoint;
            // Noted per level so that end_checks can warn about a breakpoint that is declared but
            // not used.
            if (decl_pass()) p.bp_used[trigger_breakpoint_row(type)] |= level_bit();
            else operand_breakpoint(type);
            want(gt_after_operand);
            next();
        } else if (is_user(tok)) {
            // Guidance accepts any name here without asking for its declaration.
            if (guide) {
            } else if (decl_pass()) {
                uses_in_condition(-tok);
            } else {
                operand_symbol(-tok);
            }
            want(gt_after_operand);
            next();
        } else if (is_inline(tok)) {
            // Formulas contain no user names, so the declaration pass has no use to record in them
            // and leaves them unread.
            if (!decl_pass()) expand(tok - inline_event_base);
            want(gt_after_operand);
            next();
        } else if (is_input_line(tok) && expansion) {
            // Only a formula delivers these tokens. _ST1 typed in a program arrives as the inline
            // event of that name and gets here through expand.
            operand_line(tok - input_line_base);
            next();
        } else {
            if (tok == tok_eol && bracket_depth > 0) fail("##VEXA_Mod_T3.4");
            fail("##VEXA_Mod_T3.2");
        }
        --depth;
    }

    // --- declarations ------------------------------------------------------------------------

    vexa_value evaluate(int wanted, size_t& used) {
        vexa_value v;
        used = 0;
        // A missing evaluator and one that declines look the same to the callers: kind vvk_none.
        if (!env.evaluate || !env.evaluate(env.context, std::string_view(src, src_len), pos, wanted, v, used)) v.kind = vvk_none;
        return v;
    }

    // Returns an index rather than a reference, because a later declaration may move the vector's
    // storage.
    int new_declaration(int kind) {
        vexa_declaration d;
        d.kind = kind;
        d.position = tok_start;
        p.declarations.push_back(d);
        return int(p.declarations.size() - 1);
    }

    // A user name declared by the declaration: it must be new.
    void declare_name(int decl, uint16_t kind) {
        const int sym = -tok;
        // This also rejects a second declaration of the same name, and a name already used
        // otherwise.
        if (!last_new) fail("##VEXA_9P1.1");
        vexa_symbol& s = p.symbols[size_t(sym)];
        s.kind |= kind;
        s.declaration = decl;
        p.declarations[size_t(decl)].name = sym;
    }

    void address_values(int decl) {
        vexa_declaration& d = p.declarations[size_t(decl)];
        // Options at the end of the line apply from this index on; addresses taken over from an
        // earlier declaration keep their own.
        const size_t first_of_line = d.addresses.size();
        bool first = true;
        for (;;) {
            // Works on the raw text, since the scanner has no token for a value. used is the
            // length the evaluator consumed; 0 counts as no value, so each round moves forward.
            const size_t value_at = pos;
            size_t used = 0;
            const vexa_value v = evaluate(vvk_address, used);
            if (v.kind == vvk_soft_error) fail_at("##VEXA_IsDeclType.1", value_at);
            if (v.kind != vvk_address || used == 0 || v.addresses.empty())
                fail_at(first ? "##VEXA_Mod_AdrDec.2" : "##VEXA_Mod_AdrDec.0", value_at);
            for (const vexa_address& a : v.addresses) d.addresses.push_back({a, {}});
            pos = value_at + used;
            first = false;
            // Separators: blanks, a comma; then another value, the options or
            // the end of the line.
            size_t q = pos;
            while (at(q) == ' ' || at(q) == '\t') ++q;
            bool separated = q > pos;
            if (at(q) == ',') {
                ++q;
                separated = true;
                while (at(q) == ' ' || at(q) == '\t') ++q;
            }
            const unsigned char c = at(q);
            // A single slash opens the options, which close the address list; two slashes are a
            // comment.
            if (c == '/' && at(q + 1) != '/') {
                vexa_bp_options o;
                size_t n = 0;
                if (env.options) env.options(env.context, std::string_view(src, src_len), q + 1, o, n);
                for (size_t i = first_of_line; i < d.addresses.size(); ++i) d.addresses[i].options = o;
                pos = q + 1 + n;
                break;
            }
            // Text directly behind a value without a separator also ends the list. next() then
            // reads it, and mod_decls reports it if the line does not end there.
            if (c == '\n' || c == ';' || c == 0 || c == 0x1A || (c == '/' && at(q + 1) == '/') || !separated) break;
            pos = q;
        }
        want(gt_address_more);
        next();
    }

    void mod_adrdec() {
        int decl = new_declaration(vdk_address);
        topic("__A_PROG_DECL_ADDR");
        want(gt_breakpoints);
        next();
        if (tok == tok_eol) fail("##VEXA_Mod_AdrDec.8");
        if (tok != tok_blank) fail("##VEXA_Mod_AdrDec.7");
        next();
        if (!is_kw(tok, kwm_breakpoint)) fail("##VEXA_Mod_AdrDec.1");
        const uint32_t type = trigger_keyword_at(tok).breakpoint;
        const int row = trigger_breakpoint_row(type);
        // For an address declaration this field holds the breakpoint's type bit, not a symbol
        // index.
        p.declarations[size_t(decl)].name = int(type);
        if (p.bp_declared[row]) {
            warn("##VEXA_9P1.4", trigger_breakpoint_display_name(type), tok_start);
            // The earlier record's addresses move into this one.
            vexa_declaration& earlier = p.declarations[size_t(p.bp_declaration[row])];
            p.declarations[size_t(decl)].addresses = std::move(earlier.addresses);
            // The old record stays in the vector, because removing it would shift the indexes that
            // symbols and bp_declaration hold; kind 0 marks it as empty.
            earlier.addresses.clear();
            earlier.kind = 0;
        }
        p.bp_declared[row] = true;
        p.bp_declaration[row] = decl;
        want(gt_address_values);
        next();
        if (tok == tok_eol) fail("##VEXA_Mod_AdrDec.9");
        if (tok != tok_blank) fail("##VEXA_Mod_AdrDec.6");
        address_values(decl);
    }

    // Value and mask together must fit the width, and the mask must cover whole bytes. For W,
    // value 0x1200 with mask 0x00FF passes; mask 0x000F fails because its low byte is neither 0
    // nor 0xFF, and value 0x12345 exceeds 0xFFFF. Widths not named here are checked as four bytes.
    void check_data(const vexa_value& v, int width, size_t value_at) {
        const std::string_view w = trigger_keyword_spelling(width);
        const uint64_t bits = v.value | v.mask;
        uint64_t limit = 0xFFFFFFFFull;
        const char* key = "##VEXA_IsDeclType.7";
        int bytes = 4;
        if (w == "B" || w == "B0" || w == "B1" || w == "B2" || w == "B3") {
            limit = 0xFF;
            key = "##VEXA_IsDeclType.2";
            bytes = 1;
        } else if (w == "W" || w == "W0" || w == "W1" || w == "W2") {
            limit = 0xFFFF;
            key = "##VEXA_IsDeclType.4";
            bytes = 2;
        } else if (w == "T0" || w == "T1") {
            limit = 0xFFFFFF;
            key = "##VEXA_IsDeclType.5";
            bytes = 3;
        }
        if (bits > limit) fail_at(key, value_at);
        for (int b = 0; b < bytes; ++b) {
            const uint64_t m = (v.mask >> (8 * b)) & 0xFF;
            if (m != 0 && m != 0xFF) fail_at("##VEXA_IsDeclType.3", value_at);
        }
    }

    void mod_datdec() {
        if (!p.data_allowed) fail("##VEXA_Mod_Decls.1");
        const int decl = new_declaration(vdk_data);
        topic("__A_PROG_DECL_DATA");
        want(gt_widths);
        next();
        if (tok == tok_eol) fail("##VEXA_Mod_DatDec.1");
        if (tok != tok_point) fail("##VEXA_Mod_DatDec.2");
        next();
        if (tok == tok_eol) fail("##VEXA_Mod_DatDec.3");
        // B stands in the keyword table as the bus command and needs its own test; the reserved
        // width L is refused.
        if (!(spelled(tok, {"B"}) || is_kw(tok, kwm_width))) fail("##VEXA_Mod_DatDec.4");
        p.declarations[size_t(decl)].width = tok;
        want(gt_decl_name);
        next();
        if (tok == tok_eol) fail("##VEXA_Mod_DatDec.5");
        if (tok != tok_blank) fail("##VEXA_Mod_DatDec.6");
        next();
        if (trigger_is_keyword(tok) || is_inline(tok)) fail("##VEXA_Mod_DatDec.7");
        if (!is_user(tok)) fail("##VEXA_Mod_DatDec.8");
        declare_name(decl, vsk_data);
        want(gt_data_value);
        next();
        if (tok == tok_eol) fail("##VEXA_Mod_DatDec.9");
        if (tok != tok_blank) fail("##VEXA_Mod_DatDe.10");
        const size_t value_at = pos;
        size_t used = 0;
        const vexa_value v = evaluate(vvk_data, used);
        if (v.kind == vvk_soft_error) fail_at("##VEXA_IsDeclType.1", value_at);
        if (v.kind != vvk_data || used == 0) fail_at("##VEXA_Mod_DatDe.11", value_at);
        vexa_declaration& d = p.declarations[size_t(decl)];
        check_data(v, d.width, value_at);
        d.value = v.value;
        d.mask = v.mask;
        pos = value_at + used;
        next();
    }

    void mod_counter_declaration(bool time) {
        // Event and time counters share one syntax and differ in error keys, the kind of value
        // asked for, and the limits.
        const int decl = new_declaration(time ? vdk_time : vdk_event);
        const char* after_kw_eol = time ? "##VEXA_Mod_TimDec.3" : "##VEXA_Mod_EveDec.3";
        const char* no_blank = time ? "##VEXA_Mod_TimDec.6" : "##VEXA_Mod_EveDec.6";
        topic(time ? "__A_PROG_DECL_TIME" : "__A_PROG_DECL_EVENT");
        want(gt_decl_name);
        next();
        if (tok == tok_eol) fail(after_kw_eol);
        if (tok != tok_blank) fail(no_blank);
        next();
        if (trigger_is_keyword(tok) || is_inline(tok)) fail(time ? "##VEXA_Mod_TimDec.5" : "##VEXA_Mod_EveDec.5");
        if (!is_user(tok)) fail(time ? "##VEXA_Mod_TimDec.1" : "##VEXA_Mod_EveDec.1");
        declare_name(decl, time ? vsk_time : vsk_event);
        want(time ? gt_time_value : gt_event_value);
        next();
        vexa_declaration& d = p.declarations[size_t(decl)];
        // Without a value the counter gets the default. tok stays on the line end, where mod_decls
        // expects it.
        if (tok == tok_eol) {
            d.value = time ? default_count * time_unit_100ns : default_count;
            return;
        }
        if (tok != tok_blank) fail(no_blank);
        const size_t value_at = pos;
        size_t used = 0;
        const vexa_value v = evaluate(time ? vvk_time : vvk_count, used);
        if (v.kind == vvk_soft_error) fail_at("##VEXA_IsDeclType.1", value_at);
        if (v.kind != (time ? vvk_time : vvk_count) || used == 0)
            fail_at(time ? "##VEXA_Mod_TimDec.2" : "##VEXA_Mod_EveDec.2", value_at);
        const bool diag = env.diag_option == diag_counter_limits;
        if (time) {
            // The limit is 343597373440, the same as the default time; the diagnostic option
            // raises the count in it from 2^28 - 8 to 2^28.
            const uint64_t limit = (diag ? (1ull << 28) : default_count) * time_unit_100ns;
            if (v.value > limit || (v.range && v.second > limit)) fail_at("##VEXA_IsDeclTyp.9", value_at);
            if (v.value == 0) fail_at("##VEXA_IsDeclTyp.10", value_at);
            d.value = v.value;
            if (v.range) {
                d.second = v.second;
                d.has_second = true;
            }
        } else {
            if (v.range && v.bounds != 2) fail_at("##VEXA_IsDeclTyp.7", value_at);
            const uint64_t limit = diag ? count_limit_diag : count_limit;
            if (v.value > limit || (v.range && v.second > limit)) fail_at("##VEXA_IsDeclTyp.8", value_at);
            if (v.value < 1) fail_at("##VEXA_IsDeclTyp.10", value_at);
            d.value = v.value;
            if (v.range) {
                // A range of 5 to 8 is stored as 5 and 9. The condition holds while the first
                // counter's line is set and the second's is not, so the second value has to lie
                // one past the upper end. Times keep their upper value as given.
                d.second = v.second + 1;
                d.has_second = true;
            }
        }
        pos = value_at + used;
        next();
    }

    // One declaration line.
    void mod_decls() {
        // Scanning the line again would stop at the first digit of a value, so the raw text is
        // skipped up to the line end.
        if (!decl_pass()) {
            // Read whole in the declaration pass: the code pass steps over it.
            while (at(pos) != '\n' && at(pos) != 0 && at(pos) != 0x1A) ++pos;
            next();
        } else {
            switch (meaning(tok)) {
            case kwm_address: mod_adrdec(); break;
            case kwm_data: mod_datdec(); break;
            case kwm_event: mod_counter_declaration(false); break;
            case kwm_time: mod_counter_declaration(true); break;
            default: fail("##VEXA_Mod_Decls.4");
            }
            skip_blank();
            if (tok != tok_eol) fail("##VEXA_Mod_Decls.3");
        }
        want(gt_line_decl);
        while (tok == tok_eol || tok == tok_blank) next();
    }

    // --- commands ---------------------------------------------------------------------------

    int output_line(int option) const {
        // Maps an option to the bit number of its output. command selects the list, since A means
        // something else after OUT, MARK, BUS and TRIGGER; BREAK.PROGRAM and TRIGGER.A name the
        // same bit. Falling out of the switch means that mod_cmd allowed a spelling which is not
        // listed here, so both lists must be changed together.
        const std::string_view o = trigger_keyword_spelling(option);
        switch (command) {
        case kwm_sample: return vol_sample;
        case kwm_break:
            if (o == "PROGRAM") return vol_trigger_a;
            if (o == "TRACE") return vol_break_trace;
            break;
        case kwm_out:
            if (o == "A") return vol_out_a;
            break;
        case kwm_mark:
            if (o == "A") return vol_mark_a;
            if (o == "B") return vol_mark_b;
            if (o == "C") return vol_mark_c;
            break;
        case kwm_bus:
            if (o == "A") return vol_bus_a;
            if (o == "B") return vol_bus_a + 1;
            if (o == "C") return vol_bus_a + 2;
            if (o == "D") return vol_bus_a + 3;
            break;
        case kwm_trigger:
            if (o == "A") return vol_trigger_a;
            if (o == "FSTOP") return vol_fstop;
            if (o == "TRCNT") return vol_trcnt;
            if (o == "PULSEHIGH" || o == "PULSHIGH") return vol_pulsehigh;
            if (o == "TETRIG") return vol_tetrig;
            if (o == "P" || o == "PULS" || o == "PULSE") return vol_pulse;
            break;
        default: internal("#VEXA_SymbolToOLNr.i0");
        }
        internal("#VEXA_SymbolToOLNr.int");
    }

    void set_output(int option) {
        if (decl_pass()) return;
        // The commands of one instruction add up in a single action word.
        current().action |= 1u << output_line(option);
        if (command == kwm_break && spelled(option, {"TRACE"})) p.break_trace_used = true;
        if (command == kwm_mark) p.mark_used = true;
    }

    void option_command(const char* prefix, std::initializer_list<const char*> options, int option_table) {
        // Each of these commands has four keys, ending in 1 to 4: the line ends behind the
        // command, the point is missing, the line ends behind the point, the option is unknown.
        const std::string k = std::string("##VEXA_") + prefix + ".";
        want(option_table);
        next();
        if (tok == tok_eol) fail_param((k + "1").c_str(), {}, tok_start);
        if (tok != tok_point) fail_param((k + "2").c_str(), {}, tok_start);
        next();
        if (tok == tok_eol) fail_param((k + "3").c_str(), {}, tok_start);
        if (!spelled(tok, options)) fail_param((k + "4").c_str(), {}, tok_start);
        set_output(tok);
        want(gt_after_command);
        next();
    }

    void set_target(int target, bool is_goto) {
        // The full target is kept beside the three bits in the action. CONT in level 7 gives
        // target 8, whose low three bits are 0; only the full number lets vexa_make_level_program
        // see that there is no such level. Two GOTOs to different levels in one instruction draw a
        // warning, and the later one wins.
        vexa_instruction& in = current();
        if (is_goto && in.target >= 0 && in.target != target) warn("##VEXA_7P2.1", {}, tok_start);
        in.target = target;
        in.action = (in.action & ~vexa_level_bits) | ((uint32_t(target) & 7u) << vol_level);
    }

    void counter_name() {
        const int sym = -tok;
        vexa_symbol& s = p.symbols[size_t(sym)];
        if (decl_pass()) {
            // A counter must be declared before an instruction names it, so a first occurrence is
            // an error here.
            if (last_new) fail("##VEXA_5P1.1");
            if (!(s.kind & (vsk_event | vsk_time))) fail("##VEXA_5P1.2");
            s.action_use |= level_bit();
            return;
        }
        const vexa_declaration& d = p.declarations[size_t(s.declaration)];
        vexa_instruction& in = current();
        // A range occupies two units, and they must count and restart together or the window
        // between their values would shift.
        for (int u : {d.unit, d.partner}) {
            if (u < 0) continue;
            if (counter_restart) {
                in.action |= 1u << vexa_counter_restart_line[u];
            } else {
                in.action |= 1u << vexa_counter_count_line[u];
                p.units[u].enabled_by_instruction = true;
            }
        }
    }

    void mod_cmd() {
        command = meaning(tok);
        // Indexed by the meaning minus kwm_break, so the order must follow the enumeration from
        // kwm_break to kwm_trigger.
        static constexpr const char* topics[] = {
            "__A_PROG_CMD_BREAK", "__A_PROG_CMD_BUS", "__A_PROG_CMD_CONT", "__A_PROG_CMD_COUNTER", "__A_PROG_CMD_GOTO",
            "__A_PROG_CMD_MARK",  "__A_PROG_CMD_OUT", "__A_PROG_CMD_SAMPLE", "__A_PROG_CMD_TRIG"};
        if (command >= kwm_break && command <= kwm_trigger) topic(topics[command - kwm_break]);
        switch (command) {
        case kwm_break: option_command("CmdBreak", {"PROGRAM", "TRACE"}, gt_opt_break); return;
        case kwm_bus: option_command("CommandBus", {"A", "B", "C", "D"}, gt_opt_bus); return;
        case kwm_mark: option_command("CmdMark", {"A", "B", "C"}, gt_opt_mark); return;
        case kwm_out: option_command("CommandOut", {"A"}, gt_opt_out); return;
        case kwm_trigger:
            option_command("CmdTrigger", {"A", "FSTOP", "P", "PULS", "PULSE", "PULSEHIGH", "PULSHIGH", "TETRIG", "TRCNT"},
                           gt_opt_trigger);
            return;
        case kwm_sample:
            want(gt_opt_sample);
            next();
            // The option may be left out: Sample alone and Sample.ENABLE set the same output.
            if (tok == tok_point) {
                want(gt_opt_sample);
                next();
                if (tok == tok_eol) fail("##VEXA_CmdSample.1");
                if (!spelled(tok, {"E", "ENABLE"})) fail("##VEXA_CmdSample.2");
                want(gt_after_command);
                next();
            }
            if (!decl_pass()) {
                current().action |= 1u << vol_sample;
                p.sample_used = true;
            }
            return;
        case kwm_cont:
            // CONT goes to the level behind the current one, so it needs a current level. The
            // declaration pass has not read the next label yet and only leaves a note for
            // mod_label; the code pass can set the number.
            if (in_global) fail("##VEXA_CmdCont.1");
            if (decl_pass()) cont_pending = true;
            else set_target(level + 1, false);
            want(gt_after_command);
            next();
            return;
        case kwm_counter:
            counter_restart = false;
            want(gt_opt_counter);
            next();
            if (tok == tok_point) {
                next();
                if (tok == tok_eol) fail("##VEXA_CommandCnt.1");
                if (!spelled(tok, {"E", "ENABLE", "I", "INCREMENT", "R", "RESTART"})) fail("##VEXA_CommandCnt.2");
                counter_restart = spelled(tok, {"R", "RESTART"});
                want(gt_counter_name);
                next();
            }
            if (tok == tok_eol) fail("##VEXA_CommandCnt.3");
            if (tok != tok_blank) fail("##VEXA_CommandCnt.4");
            next();
            if (!is_user(tok)) fail("##VEXA_CommandCnt.5");
            if (!guide) counter_name();
            want(gt_after_command);
            next();
            // More counters may follow, separated by blanks. The loop ends with the blank already
            // read, which is why mod_comlst tests for IF outside its own blank branch.
            while (tok == tok_blank) {
                next();
                if (!is_user(tok)) break;
                if (!guide) counter_name();
                next();
            }
            return;
        case kwm_goto: {
            want(gt_goto_target);
            next();
            if (tok == tok_eol) fail("##VEXA_CmdGoto.1");
            if (tok != tok_blank) fail("##VEXA_CmdGoto.2");
            next();
            const bool start = is_kw(tok, kwm_start);
            if (!start && !is_user(tok)) fail("##VEXA_CmdGoto.3");
            if (decl_pass()) {
                if (start) {
                    p.start_referenced = true;
                } else {
                    vexa_symbol& s = p.symbols[size_t(-tok)];
                    // A label further down is still unknown, so the name is marked as merely
                    // referenced; end_checks fails if no label has joined that mark by then. The
                    // name of a counter or of data is no valid target.
                    if (last_new || s.kind == 0) s.kind |= vsk_goto_before_label;
                    else if (!(s.kind & (vsk_label | vsk_goto_before_label))) fail("##VEXA_13P1.1");
                    // For a label this field collects the levels that go to it, and end_checks
                    // warns when it is still empty.
                    s.condition_use |= level_bit();
                }
            } else {
                set_target(start ? p.start_level : int(p.symbols[size_t(-tok)].level), true);
            }
            want(gt_after_command);
            next();
            return;
        }
        default: fail("##VEXA_Mod_Cmd.2");
        }
    }

    void mod_comlst() {
        if (!decl_pass()) {
            vexa_instruction in;
            in.position = tok_start;
            p.lists[list].push_back(in);
            instruction = int(p.lists[list].size() - 1);
        }
        bool has_condition = false;
        mod_cmd();
        for (;;) {
            if (tok == tok_comma) {
                next();
                if (tok == tok_eol) fail("##VEXA_Mod_Comlst.3");
                skip_blank();
                if (!is_command(tok)) fail("##VEXA_Mod_Cmd.2");
                mod_cmd();
                continue;
            }
            if (tok == tok_blank) {
                next();
                if (is_command(tok)) {
                    mod_cmd();
                    continue;
                }
            }
            if (is_kw(tok, kwm_if)) {
                topic("+VEXA");
                want(gt_operand);
                next();
                if (tok == tok_eol) fail("##VEXA_Mod_Comlst.2");
                if (tok != tok_blank) fail("##VEXA_Mod_Comlst.1");
                next();
                depth = 0;
                bracket_depth = 0;
                condition();
                has_condition = true;
            }
            break;
        }
        // With qualification on, an instruction acts only while _RUNFOR is set: A||B becomes A, B,
        // OR, _RUNFOR, AND. An instruction without IF gets _RUNFOR alone as its formula.
        if (!decl_pass() && p.qualify) {
            operand_line(il_runfor);
            if (has_condition) push(rpn_and);
        }
    }

    void mod_instr() {
        for (;;) {
            // Takes line after line until one starts with something other than a command, such as
            // a label or the end of the text, and leaves that token to the caller.
            skip_blank();
            if (is_command(tok)) mod_comlst();
            if (tok != tok_eol) fail("##VEXA_Mod_Instr.1");
            want(gt_line);
            while (tok == tok_eol) next();
            skip_blank();
            if (!is_command(tok)) return;
        }
    }

    void mod_label() {
        // Levels are numbered in the order of their labels. The declaration pass stores the number
        // with the name, and the code pass counts along again. START is entered as 0, an index
        // that no user name has.
        const bool start = is_kw(tok, kwm_start);
        const int sym = start ? 0 : -tok;
        const size_t label_at = tok_start;
        const bool was_new = last_new;
        topic("__A_PROG_LABEL");
        next();
        if (tok != tok_colon) fail("##VEXA_Mod_Label.1");
        if (decl_pass()) {
            if (start) {
                if (p.start_defined) fail_at("##VEXA_4P1.1", label_at);
            } else {
                const uint16_t k = p.symbols[size_t(sym)].kind;
                // A name met before only behind GOTO may still become a label; one that is already
                // a label, data or counter may not.
                if (!was_new && (k & (vsk_label | vsk_data | vsk_event | vsk_time))) fail_at("##VEXA_4P1.1", label_at);
            }
            if (p.level_count >= p.levels_available) fail_at("##VEXA_4P1.2", label_at);
            const int n = p.level_count++;
            in_global = false;
            level = n;
            if (start) {
                p.start_defined = true;
                p.start_level = n;
                p.level_label[n] = 0;
            } else {
                vexa_symbol& s = p.symbols[size_t(sym)];
                s.kind |= vsk_label;
                s.level = uint32_t(n);
                p.level_label[n] = sym;
                // A CONT in the level before counts as a reference from that level: level 2 gets
                // bit 1.
                if (cont_pending && n > 0) s.condition_use |= uint16_t(1u << (n - 1));
            }
            cont_pending = false;
        } else {
            ++level;
            in_global = false;
            list = 1 + level;
        }
        want(gt_line);
        next();
    }

    void level_block() {
        skip_blank();
        if (tok != tok_eol && !is_command(tok)) fail("##VEXA_Mod_Cmd.2");
        mod_instr();
    }

    // The Read and Write breakpoints routed to the analyser stop the program
    // only on a read (write) cycle.
    void implicit_breakpoints() {
        // These instructions come first in the global list. For Read the formula is the
        // breakpoint's line, then 2, because READ expands through R to _ST1, then AND; for Write a
        // NOT follows the 2. Qualification adds _RUNFOR and another AND. A breakpoint without a
        // line gets no instruction.
        for (uint32_t type : {uint32_t(tbp_read), uint32_t(tbp_write)}) {
            if (!env.breakpoint_line) break;
            const int line = env.breakpoint_line(env.context, type);
            if (line < 0) continue;
            if (!is_input_line(line)) internal("#VEXA_12P2.i01");
            vexa_instruction in;
            in.action = 1u << vol_trigger_a;
            p.lists[0].push_back(in);
            list = 0;
            instruction = int(p.lists[0].size() - 1);
            operand_line(line - input_line_base);
            expand(inline_event_find(type == tbp_read ? "READ" : "WRITE"));
            push(rpn_and);
            if (p.qualify) {
                operand_line(il_runfor);
                push(rpn_and);
            }
        }
    }

    void mod_trprog() {
        // The order is fixed: declarations, global instructions, then the levels, and the text
        // must end there. A declaration behind the first instruction or label is refused with its
        // own key.
        want(gt_line_decl);
        next();
        while (tok == tok_eol) next();
        skip_blank();
        while (is_declaration(tok)) mod_decls();
        skip_blank();
        if (!decl_pass()) implicit_breakpoints();
        list = 0;
        if (is_command(tok)) mod_instr();
        skip_blank();
        while (is_user(tok) || is_kw(tok, kwm_start)) {
            mod_label();
            level_block();
            skip_blank();
        }
        while (tok == tok_eol) next();
        if (tok == tok_eot) return;
        if (is_declaration(tok)) fail("##VEXA_Mod_TrProg.2");
        // Catches a reserved word used as a label, such as FETCH: at the start of a line. pos
        // already stands on the colon, as tok is the word before it.
        if ((trigger_is_keyword(tok) || is_inline(tok)) && at(pos) == ':') fail("##VEXA_Mod_TrProg.3");
        fail("##VEXA_Mod_TrProg.1");
    }

    // --- end of the declaration pass ---------------------------------------------------------

    void end_checks() {
        // Runs between the passes, when the uses of all names are known. It warns about unused
        // names, fails on missing labels and then hands out multiplexers and counter units. A kind
        // without a case here is an internal error.
        for (size_t i = 1; i < p.symbols.size(); ++i) {
            vexa_symbol& s = p.symbols[i];
            const size_t at_symbol = symbol_positions[i - 1];
            switch (s.kind) {
            case vsk_data:
                if (!s.condition_use) {
                    warn("#VEXA_2P1.2", s.name, at_symbol);
                    // An unused data name loses its declaration, so the assignment further down
                    // passes it by and its multiplexer stays free. An unused counter only draws a
                    // warning and still gets a unit.
                    if (s.declaration >= 0) p.declarations[size_t(s.declaration)].dropped = true;
                    s.declaration = -1;
                }
                break;
            case vsk_event:
                if (!s.condition_use && !s.action_use) warn("#VEXA_2P1.6", s.name, at_symbol);
                else if (!s.action_use) warn("#VEXA_2P1.14", s.name, at_symbol);
                else if (!s.condition_use) warn("#VEXA_2P1.23", s.name, at_symbol);
                break;
            case vsk_time:
                if (!s.condition_use && !s.action_use) warn("#VEXA_2P1.4", s.name, at_symbol);
                else if (!s.action_use) warn("#VEXA_2P1.5", s.name, at_symbol);
                else if (!s.condition_use) warn("#VEXA_2P1.13", s.name, at_symbol);
                break;
            case vsk_goto_before_label: fail_param("#VEXA_2P1.1", s.name, at_symbol);
            case vsk_label:
            case vsk_label | vsk_goto_before_label:
                // Without START the first level is the start level, so it needs no GOTO that leads
                // to it.
                if (!s.condition_use && !(s.level == 0 && !p.start_defined)) warn("#VEXA_2P1.24", s.name, at_symbol);
                break;
            default: throw trigger_error{vexa_internal_error, at_symbol, "#VEXA_2P1.i1"};
            }
        }
        for (int row = 0; row < trigger_breakpoint_count; ++row) {
            if (p.bp_declared[row] && !p.bp_used[row]) {
                const int decl = p.bp_declaration[row];
                warn("#VEXA_2P1.10", trigger_breakpoint_display_name(trigger_breakpoint_type_of_row(row)),
                     decl >= 0 ? p.declarations[size_t(decl)].position : 0);
            }
        }
        // The breakpoints are handed over before the code pass, which asks env.breakpoint_line for
        // their input lines.
        if (env.program_breakpoints) env.program_breakpoints(env.context, p);
        if (p.start_referenced && !p.start_defined) fail_param("#VEXA_2P1.8", {}, src_len ? src_len - 1 : 0);
        if (!p.start_defined) p.start_level = 0;
        for (size_t i = 1; i < p.symbols.size(); ++i) {
            const vexa_symbol& s = p.symbols[i];
            if (s.declaration < 0) continue;
            vexa_declaration& d = p.declarations[size_t(s.declaration)];
            const size_t at_symbol = symbol_positions[i - 1];
            if (s.kind & vsk_data) {
                // Taken before any condition is coded: route_line could otherwise give
                // multiplexers 0 and 4 to other lines, while operand_symbol relies on finding the
                // data lines there.
                if (p.mux[0].line < 0) {
                    take_mux(0, il_dsel);
                    d.unit = 0;
                } else if (p.mux[4].line < 0) {
                    take_mux(4, il_dsel2);
                    d.unit = 1;
                } else {
                    fail_param("#VEXA_2P1.33", s.name, at_symbol);
                }
                continue;
            }
            const bool time = (s.kind & vsk_time) != 0;
            const char* key = time ? "#VEXA_2P1.31" : "#VEXA_2P1.32";
            // Times use units 1 and 0, events 3 and 2, the higher one first. A range needs both
            // units of its pair: with a plain event already on unit 3, an event range finds unit 2
            // free but no partner below it and fails.
            const int high = time ? 1 : 3, low = time ? 0 : 2;
            int unit = p.units[high].type == 0 ? high : p.units[low].type == 0 ? low : -1;
            if (unit < 0) fail_param(key, s.name, at_symbol);
            int partner = -1;
            if (d.has_second) {
                partner = unit - 1;
                if (unit != high || p.units[partner].type != 0) fail_param(key, s.name, at_symbol);
            }
            d.unit = unit;
            d.partner = partner;
            const int type = time ? vdk_time : vdk_event;
            p.units[unit] = {int(i), type, 2, d.has_second, partner, d.value, false};
            // The partner's entry carries the second value and names no partner of its own.
            if (partner >= 0) p.units[partner] = {int(i), type, 2, true, -1, d.second, false};
        }
    }

    void run() {
        // Up to revision 3 there are four levels and no data declarations; from revision 4 on both
        // restrictions are lifted.
        p.levels_available = env.hw_revision <= 3 ? 4 : vexa_max_levels;
        p.data_allowed = env.hw_revision >= 4;
        p.qualify = env.diag_option != diag_no_qualification;
        p.symbols.assign(1, vexa_symbol{});
        if (env.poll) env.poll(env.context);
        pass = pass_kind::declarations;
        mod_trprog();
        end_checks();
        if (env.poll) env.poll(env.context);
        // The code pass reads the text again from its start.
        pos = 0;
        // Only the scanner and the level counting go back to the start. Symbols, declarations and
        // assigned units stay, because the code pass looks them up.
        in_condition = false;
        level = -1;
        in_global = true;
        list = 0;
        instruction = -1;
        pass = pass_kind::code;
        mod_trprog();
        if (env.poll) env.poll(env.context);
    }
};

}  // namespace

vexa_guide vexa_syntax_guide(const std::string& text, const vexa_environment& env) {
    vexa_program p;
    // The callbacks for warnings, breakpoints and polling are removed from a copy, so asking for
    // softkeys causes none of these effects while the caller's environment stays as it is.
    vexa_environment quiet = env;
    quiet.warning = nullptr;
    quiet.program_breakpoints = nullptr;
    quiet.poll = nullptr;
    p.levels_available = vexa_max_levels;
    p.data_allowed = true;
    p.symbols.assign(1, vexa_symbol{});
    compiler c(text, quiet, p);
    c.guide = true;
    // Ending by an exception is normal here: the end of the text throws guide_end, and an error
    // stops the parser at its place. In both cases expect and help hold what was wanted last.
    try {
        c.mod_trprog();
    } catch (const guide_end&) {
    } catch (const trigger_error&) {
    }
    vexa_guide g = guide_table_keys(c.expect, env.radix_mode == 0);
    g.help = c.help;
    return g;
}

void vexa_compile(const std::string& text, const vexa_environment& env, vexa_program& out) {
    // Nothing of an earlier compile remains in out. When an error is thrown, out is left partly
    // filled.
    out = vexa_program{};
    compiler c(text, env, out);
    c.run();
}

// --- level programs ----------------------------------------------------------------------------

std::vector<uint32_t> vexa_make_level_program(const vexa_program& p, int level, const vexa_environment& env) {
    // The code visits the 16384 words of the level, one for each pattern of the 14 operand bits:
    // four direct lines and ten multiplexers. The level number sits above those bits, so level 2
    // covers words 32768 to 49151.
    std::vector<uint32_t> code;
    code.reserve(2048);
    const uint32_t first = uint32_t(level) * 16384u;
    code.insert(code.end(), {vop_pointer, first, vop_index, first, vop_end, first + 16384u});
    // Word 6, behind the three loads with their operands. The jump at the end comes back here, so
    // the end is tested before each round.
    const uint32_t loop = uint32_t(code.size());
    code.push_back(vop_stop_at_end);
    const int used_levels = p.level_count < 1 ? 1 : p.level_count;
    // The global instructions run first and those of the level after them. When both change the
    // level for the same word, the level's own instruction wins.
    for (int which = 0; which < 2; ++which) {
        const std::vector<vexa_instruction>& list = p.lists[which == 0 ? 0 : 1 + level];
        for (const vexa_instruction& in : list) {
            uint32_t action = in.action;
            bool changes_level = in.target >= 0;
            // Only a CONT in the last level can point past the end, since a GOTO names an existing
            // label. The level change is dropped, and the other outputs of the instruction remain.
            if (which == 1 && in.target >= used_levels) {
                changes_level = false;
                action &= ~vexa_level_bits;
                if (env.warning) env.warning(env.context, "#VEXA_MakeForMain.1", {}, in.position);
            }
            // Outputs in this mask are active as 0 and must be cleared; the remaining bits of the
            // action are set.
            const uint32_t low = action & vexa_low_active_outputs;
            if (!in.formula.empty()) {
                for (int16_t f : in.formula) {
                    switch (f) {
                    case rpn_not: code.push_back(vop_not); break;
                    case rpn_and: code.push_back(vop_and); break;
                    case rpn_xor: code.push_back(vop_xor); break;
                    case rpn_or: code.push_back(vop_or); break;
                    default: code.insert(code.end(), {vop_test, uint32_t(uint16_t(f))});
                    }
                }
                // The skip must equal the number of code words emitted below: 1 for the level
                // clearing, 2 for clearing bits and 2 for setting them. A level change without
                // low-active outputs makes 1 + 2 = 3. An instruction without a formula acts on
                // each word and needs no skip.
                code.push_back(low ? (changes_level ? vop_skip5 : vop_skip4) : (changes_level ? vop_skip3 : vop_skip2));
            }
            // Setting bits only adds them, so level 1 from an earlier instruction and level 2 from
            // this one would otherwise merge into 3.
            if (changes_level) code.push_back(vop_clear_level);
            if (low) code.insert(code.end(), {vop_clear_bits, ~low, vop_set_bits, action & ~low});
            else code.insert(code.end(), {vop_set_bits, action});
        }
    }
    code.insert(code.end(), {vop_next, loop});
    return code;
}

void vexa_run_level_program(const std::vector<uint32_t>& code, std::vector<uint32_t>& image) {
    // Reports position 0, since these checks concern the generated code and not a place in the
    // program text.
    auto internal = [](const char* check) { throw trigger_error{vexa_internal_error, 0, check}; };
    constexpr int stack_max = 48;
    bool stack[stack_max];
    // A formula leaves one truth value on the stack and the skip behind it removes that value, so
    // the stack is empty again at the end of each round.
    int sp = 0;
    size_t pc = 0;
    // pointer selects the image word, and index supplies the address bits that are tested. They
    // advance together but are loaded separately.
    uint32_t pointer = 0, index = 0, end = 0;
    bool have_pointer = false;
    auto operand = [&]() -> uint32_t {
        if (pc >= code.size()) internal("#VEXA_CodeInterpreter.i9");
        return code[pc++];
    };
    // The image is not enlarged here: the caller must provide at least (level + 1) * 16384 words,
    // or the first access beyond its end is an internal error.
    auto word = [&]() -> uint32_t& {
        if (!have_pointer || pointer >= image.size()) internal("#VEXA_CodeInterpreter.i0");
        return image[pointer];
    };
    for (;;) {
        if (pc >= code.size()) internal("#VEXA_CodeInterpreter.i9");
        const uint32_t op = code[pc++];
        switch (op) {
        case vop_clear_level: word() &= ~vexa_level_bits; break;
        case vop_and:
        case vop_or:
        case vop_xor: {
            if (sp < 2)
                internal(op == vop_and ? "#VEXA_CodeInterpreter.i1"
                                       : op == vop_or ? "#VEXA_CodeInterpreter.i3" : "#VEXA_CodeInterpreter.i2");
            const bool b = stack[--sp];
            bool& a = stack[sp - 1];
            a = op == vop_and ? (a && b) : op == vop_or ? (a || b) : (a != b);
            break;
        }
        case vop_skip2:
        case vop_skip3:
        case vop_skip4:
        case vop_skip5: {
            if (sp < 1) internal(op == vop_skip2 || op == vop_skip3 ? "#VEXA_CodeInterpreter.i6" : "#VEXA_CodeInterpreter.i7");
            const size_t n = op == vop_skip2 ? 2 : op == vop_skip3 ? 3 : op == vop_skip4 ? 4 : 5;
            // A false condition jumps over the action words, a true one falls into them. The new
            // pc is checked at the top of the loop.
            if (!stack[--sp]) pc += n;
            break;
        }
        case vop_not:
            if (sp < 1) internal("#VEXA_CodeInterpreter.i1");
            stack[sp - 1] = !stack[sp - 1];
            break;
        case vop_end: end = operand(); break;
        case vop_index: index = operand(); break;
        case vop_pointer:
            pointer = operand();
            have_pointer = true;
            break;
        case vop_set_bits: word() |= operand(); break;
        case vop_clear_bits: word() &= operand(); break;
        case vop_stop_at_end:
            // This is the only regular way out; everything else that ends the loop is an
            // exception.
            if (index >= end) return;
            break;
        case vop_next: {
            const uint32_t target = operand();
            if (target >= code.size()) internal("#VEXA_CodeInterpreter.i9");
            ++pointer;
            ++index;
            pc = target;
            break;
        }
        case vop_test: {
            const uint32_t mask = operand();
            if (sp >= stack_max) internal("#VEXA_CodeInterpreter.i10");
            // The number of the word is itself the input pattern. At index 17, binary 10001, mask
            // 1 (_ST0) and mask 16 (multiplexer 0) give true and mask 2 (_ST1) gives false.
            stack[sp++] = (index & mask) != 0;
            break;
        }
        default: internal("#VEXA_CodeInterpreter.i8");
        }
    }
}

}  // namespace ksx
