/*
 * Translates the text of a trigger program into action words and postfix conditions, and these
 * into 128 memory words per level. One recursive-descent parser reads the text twice: first to
 * enter names, declarations, counter units and multiplexer entries, then to write the instructions
 * against them, with a callback in between. The editor's guidance runs the first-pass routines on
 * unfinished text and is stopped by an exception where it ends. For a level, a generator then
 * writes a small stack program, which the interpreter at the end runs for each address of that
 * level to fill its part of the image.
 */
#include "trigger/sxta/sxta_compiler.h"

#include "trigger/sxta/sxta_guide_tables.h"

#include <algorithm>
#include <cctype>

namespace ksx {

// --- vocabulary -------------------------------------------------------------------------

const sxta_keyword_row sxta_keywords[] = {
    {"0", skw_0}, {"1", skw_1}, {"A", skw_a}, {"ADDR", skw_addr}, {"ADDRESS", skw_address},
    {"AB", skw_alphabreak}, {"ALPHABREAK", skw_alphabreak}, {"B", skw_b}, {"BB", skw_betabreak},
    {"BETABREAK", skw_betabreak}, {"BREAK", skw_break}, {"BUS", skw_bus}, {"C", skw_c},
    {"CB", skw_charlybreak}, {"CHARLYBREAK", skw_charlybreak}, {"CONTINUE", skw_continue},
    {"CONT", skw_continue}, {"COUNT", skw_count}, {"COUNTER", skw_counter}, {"D", skw_d},
    {"DB", skw_deltabreak}, {"DELTABREAK", skw_deltabreak}, {"DF", skw_df}, {"DOUBLE", skw_double},
    {"DS", skw_ds}, {"DT", skw_dt}, {"E", skw_e}, {"EB", skw_echobreak}, {"ECHOBREAK", skw_echobreak},
    {"EDGE", skw_edge}, {"ENABLE", skw_enable}, {"EVENT", skw_event}, {"EVCNT", skw_eventcounter},
    {"EVENTCOUNTER", skw_eventcounter}, {"EXT", skw_ext}, {"EXTERN", skw_extern},
    {"EXSYCNT", skw_externcounter}, {"EXTERNCOUNTER", skw_externcounter}, {"EXTERNSYNC", skw_externcounter},
    {"EXTERNSYNCCOUNTER", skw_externcounter}, {"F", skw_f}, {"FALLING", skw_falling}, {"FALSE", skw_false},
    {"FG", skw_fg}, {"FLAG", skw_flag}, {"FLAGS", skw_flags}, {"G", skw_g}, {"GF", skw_gf},
    {"GOTO", skw_goto}, {"GROUP", skw_group}, {"GT", skw_gt}, {"HH", skw_hh}, {"HIGH", skw_high},
    {"HL", skw_hl}, {"HX", skw_hx}, {"I", skw_i}, {"IF", skw_if}, {"INCREMENT", skw_increment},
    {"KORDIAN", skw_kordian}, {"LH", skw_lh}, {"LL", skw_ll}, {"LOW", skw_low}, {"LX", skw_lx},
    {"O", skw_o}, {"OFF", skw_off}, {"ON", skw_on}, {"OUT", skw_out}, {"P", skw_p},
    {"PATTERN", skw_pattern}, {"ZEMBAL", skw_zembal}, {"PULS", skw_puls}, {"PULSE", skw_pulse},
    {"R", skw_r}, {"RAISING", skw_raising}, {"RESTART", skw_restart}, {"S", skw_s},
    {"SAMPLE", skw_sample}, {"SELECTOR", skw_selector}, {"SOC", skw_soc}, {"START", skw_start},
    {"T", skw_t}, {"TF", skw_tf}, {"TG", skw_tg}, {"TIME", skw_time}, {"TICNT", skw_timecounter},
    {"TIMECOUNTER", skw_timecounter}, {"TOGGLE", skw_toggle}, {"TRCNT", skw_trcnt}, {"TRACE", skw_trace},
    {"TRIGGER", skw_trigger}, {"TRUE", skw_true}, {"W", skw_w}, {"WORD", skw_word}, {"X", skw_x},
    {"XH", skw_xh}, {"XL", skw_xl}, {"XX", skw_xx},
};
const int sxta_keyword_count = int(sizeof(sxta_keywords) / sizeof(sxta_keywords[0]));

// Expects the upper-case spelling that the scanner builds. TRUE and FALSE count as keywords just
// while flag_option is set, behind the point of a Flag command; elsewhere the search passes over
// them and lookup finds the inline events of the same names. 0 means no keyword.
int sxta_keyword_find(std::string_view name, bool flag_option) {
    for (const sxta_keyword_row& k : sxta_keywords) {
        if (name != k.spelling) continue;
        if ((k.code == skw_true || k.code == skw_false) && !flag_option) continue;
        return k.code;
    }
    return 0;
}

// The first row with the code wins, so the order of aliases in the table decides the answer:
// skw_alphabreak gives "AB", skw_continue gives "CONTINUE". An unknown code gives an empty view.
std::string_view sxta_keyword_spelling(int code) {
    for (const sxta_keyword_row& k : sxta_keywords)
        if (k.code == code) return k.spelling;
    return {};
}

// The expansions are conditions over input line names, which the scanner accepts while it reads an
// expansion. A constant is written as a test of some line joined with its own negation, so TRUE
// holds and FALSE fails whatever that line carries. A row's position plus stk_inline_event is its
// token.
const sxta_inline_event_row sxta_inline_events[sxta_inline_event_count] = {
    {"BUSA", "_BUSA"}, {"FALSE", "_ZEROCNT0&&!_ZEROCNT0"}, {"SYNC", "_SYNC"},
    {"TRUE", "_ZEROCNT0||!_ZEROCNT0"}, {"__ZEROCNT0", "_ZEROCNT0"}, {"__ZEROCNT1", "_ZEROCNT1"},
    {"__ZEROCNT2", "_ZEROCNT2"}, {"__MUX0", "_MUX0"}, {"__MUX1", "_MUX1"}, {"__MUX2", "_MUX2"},
    {"__MUX3", "_MUX3"}, {"__DUMMY_0", "_DUMMY_0"}, {"__DSEL0", "_DSEL0"}, {"__DSEL1", "_DSEL1"},
    {"__DSEL2", "_DSEL2"}, {"__DSEL3", "_DSEL3"}, {"__DSEL4", "_DSEL4"}, {"__DSEL5", "_DSEL5"},
    {"__DSEL6", "_DSEL6"}, {"__DSEL7", "_DSEL7"}, {"__FLAG0", "_FLAG0"}, {"__FLAG1", "_FLAG1"},
    {"__BUSA", "_BUSA"}, {"__SYNC", "_SYNC"}, {"__DUMMY_D", "_DUMMY_D"}, {"__DUMMY_E", "_DUMMY_E"},
    {"__DUMMY_F", "_DUMMY_F"},
};

const char* const sxta_input_lines[sxta_input_line_count] = {
    "_DUMMY_0", "_DSEL0", "_DSEL1", "_DSEL2", "_DSEL3", "_DSEL4", "_DSEL5", "_DSEL6", "_DSEL7",
    "_FLAG0", "_FLAG1", "_BUSA", "_SYNC", "_DUMMY_D", "_DUMMY_E", "_DUMMY_F", "_ZEROCNT0", "_ZEROCNT1",
    "_ZEROCNT2", "_MUX0", "_MUX1", "_MUX2", "_MUX3", "_LEVEL0", "_LEVEL1", "_LEVEL2",
};

// --- Dravonel channel numbers ---------------------------------------------------------------

namespace {
// A run of channel codes that maps one to one onto a run of physical bits.
struct dv_span {
    int code;
    int count;
    int bit;
};
constexpr dv_span dv_spans[] = {
    {0x10000, 48, 0},   {0x10030, 48, 52},  {0x10080, 48, 104}, {0x100B0, 48, 156},
    {0x10100, 3, 48},   {0x10103, 3, 100},  {0x10108, 3, 152},  {0x1010B, 3, 204},
};
}  // namespace

// Code 0x10032 lies in the second run, two behind its start, and gives bit 52 + 2 = 54. Codes
// between the runs give -1.
int dv_channel_to_physical(int code) {
    for (const dv_span& s : dv_spans)
        if (code >= s.code && code < s.code + s.count) return s.bit + (code - s.code);
    return -1;
}

// The inverse of the function above. Bits 51, 103 and 155 lie between the runs and belong to no
// channel, so they give -1.
int dv_physical_to_channel(int bit) {
    for (const dv_span& s : dv_spans)
        if (bit >= s.bit && bit < s.bit + s.count) return s.code + (bit - s.bit);
    return -1;
}

// --- trigger-word helpers ------------------------------------------------------------------

void sxta_word_set_next_level(const sxta_program&, int level, uint64_t& word) {
    // The field is replaced rather than ORed, so a second call can change the level. It has two
    // bits, so just levels 0 to 3 can be told apart.
    word = (word & ~(3ull << sol_next_level)) | (uint64_t(level & 3) << sol_next_level);
}

// Combines the global row of the selection table with the row of the level. The OR works because
// global entries fill the first columns, level entries the ones behind them, and unused columns
// hold 0. A global _FLAG0 (code 9) and a level's _DSEL0 (code 1) give the fields 9, 1, 0, 0. A
// level out of range takes the global row alone.
void sxta_word_set_mux_fields(const sxta_program& p, int level, uint64_t& word) {
    for (int m = 0; m < 4; ++m) {
        int code = p.selection[sxta_max_levels][m] & 0xF;
        if (level >= 0 && level < sxta_max_levels) code |= p.selection[level][m] & 0xF;
        const int shift = sol_mux_fields + 4 * m;
        word = (word & ~(0xFull << shift)) | (uint64_t(code) << shift);
    }
}

// Codes the hold as a row of ones: n = 3 sets the enable bit and the three lowest hold bits. Since
// the bits are ORed in, a longer hold already in the word stays. 0 leaves the word as it is.
void sxta_word_hold(int n, uint64_t& word) {
    if (n == 0) return;
    if (n < 0 || n > 16) throw trigger_error{sxta_internal_key, 0, "#SXTA_WtTM_Hold.i0"};
    word |= 1ull << sol_hold_enable;
    word |= ((1ull << n) - 1) << sol_hold;
}

// Gives the multiplexer output on which a level sees an entry: global entries first, then the
// level's own. With two global entries, the first level entry is output 2. A negative level
// searches the global entries alone; -1 means not found. Conditions test the result as address bit
// 3 + index.
int sxta_mux_index(const sxta_program& p, int level, const sxta_mux_entry& e) {
    for (size_t i = 0; i < p.global_mux.size(); ++i)
        if (p.global_mux[i] == e) return int(i);
    if (level >= 0 && level < sxta_max_levels)
        for (size_t j = 0; j < p.level_mux[level].size(); ++j)
            if (p.level_mux[level][j] == e) return int(p.global_mux.size() + j);
    return -1;
}

namespace {

constexpr int break_codes[5] = {skw_alphabreak, skw_betabreak, skw_charlybreak, skw_deltabreak, skw_echobreak};
const char* const break_names[5] = {"AlphaBreak", "BetaBreak", "CharlyBreak", "DeltaBreak", "EchoBreak"};
// The row also indexes the declared flags and the usage masks, and it gives the breakpoint type as
// 32 << row, from 32 for AlphaBreak to 512 for EchoBreak.
int break_row(int tok) {
    for (int b = 0; b < 5; ++b)
        if (break_codes[b] == tok) return b;
    return -1;
}

constexpr uint64_t bit45 = 1ull << 45;
constexpr int dv_tick = 51;

bool is_decl_keyword(int t) {
    switch (t) {
    case skw_address: case skw_event: case skw_eventcounter: case skw_extern: case skw_externcounter:
    case skw_flags: case skw_selector: case skw_time: case skw_timecounter: return true;
    default: return false;
    }
}
// These are the words that command() has a case for. A new command must be added in both places,
// or the parser will not start a line with it.
bool is_command_keyword(int t) {
    switch (t) {
    case skw_break: case skw_b: case skw_bus: case skw_continue: case skw_c: case skw_count:
    case skw_counter: case skw_f: case skw_flag: case skw_goto: case skw_o: case skw_out:
    case skw_s: case skw_sample: case skw_t: case skw_trigger: return true;
    default: return false;
    }
}
bool is_keyword(int t) { return t >= 255 && t <= 423; }
bool is_inline(int t) { return t >= stk_inline_event && t < stk_inline_event + sxta_inline_event_count; }
bool is_line(int t) { return t >= stk_input_line && t < stk_input_line + sxta_input_line_count; }

bool sornix_mode(int t) {
    switch (t) {
    case skw_df: case skw_ds: case skw_dt: case skw_fg: case skw_gf: case skw_gt: case skw_s: case skw_tf:
    case skw_tg: return true;
    default: return false;
    }
}
// The Dravonel mode of a keyword in its two-letter form, or 0.
int dravonel_mode(int t) {
    // Single words become their two-letter form, in which the first letter is the state before and
    // the second the state after: FALLING is HL, RAISING is LH, and LOW is XL because the state
    // before does not matter.
    switch (t) {
    case skw_hh: case skw_hl: case skw_hx: case skw_lh: case skw_ll: case skw_lx: case skw_xh: case skw_xl:
    case skw_xx: case skw_double: case skw_edge: return t;
    case skw_0: case skw_low: return skw_xl;
    case skw_1: case skw_high: return skw_xh;
    case skw_falling: return skw_hl;
    case skw_raising: return skw_lh;
    case skw_x: return skw_xx;
    default: return 0;
    }
}

// The guide kind runs what the declarations kind runs, but treats the end of the text as the place
// where help is wanted, not as an error.
enum class pass_kind { declarations, code, guide };

// Thrown where the unfinished text ends and caught in sxta_syntax_guide, which then reads from
// `expect` what could follow.
struct guide_stop {};

// Which prompt the guidance offers at the end of the text.
enum guide_table : int {
    // The topics array in sxta_syntax_guide is indexed by these values, so a new position needs an
    // entry at the same place there.
    gt_line_start,
    gt_decl_name,
    gt_value,
    gt_after_command,
    gt_command,
    gt_operand,
    gt_operator,
    gt_option,
    gt_names,
    gt_label,
    gt_mode,
    gt_prefix,
    gt_breaks,
    gt_comment,
};

// Holds the scanner and the parser for one text. A grammar routine is entered with its first token
// in s.tok and leaves there the first token it did not use. User names are negative tokens, minus
// their index in p.symbols; keywords, events and lines are positive.
struct compiler {
    const sxta_environment& env;
    sxta_program& p;
    // A view, so the string handed to the constructor must outlive the compiler. s.src views the
    // same text, except during an inline expansion, when it views a string of the event table.
    std::string_view text;
    pass_kind pass = pass_kind::declarations;
    // Scanner state (copied whole for a look-ahead).
    struct scan {
        std::string_view src;
        size_t pos = 0;
        int tok = 0;
        size_t tok_start = 0;
        int line = 1;
        // Set by IF and cleared at the line end. It makes :A:, :X: and :O: operators and lets
        // inline events go before keywords in lookup.
        bool in_condition = false;
        // The last name had a '.' directly behind it, which tells a selector with a mode from one
        // without.
        bool dot_after = false;
        // The last name was entered by this very lookup, so it had not appeared before. In the
        // first pass this separates new names from known ones.
        bool last_new = false;
        std::string name;
    } s;
    bool flag_option = false;
    // The next word is a mode: lookup then tries keywords and plain names, but no inline events.
    bool mode_read = false;
    bool address_list = false;
    // The nesting depth of inline expansions; 0 while the program text itself is read.
    int expansion = 0;
    // Where the outermost event stands in the program text. Errors raised inside its expansion are
    // reported there.
    size_t anchor = 0;
    // Parser state.
    int level = -1;
    bool global = true;
    // A CONTINUE was read since the last label. The next label takes it as a use of its own level
    // and clears it.
    bool cont_seen = false;
    // The instruction list being filled: the level's number, or sxta_max_levels for lines before
    // the first label, which apply in all levels.
    int list = sxta_max_levels;
    // Points into the current list during the code pass. It is set anew for each instruction line,
    // since appending to the list can move the older records.
    sxta_instruction* instr = nullptr;
    // The target of an earlier GOTO in the same instruction line, or -1; needed to notice two
    // different targets.
    int goto_seen = -1;
    size_t symbol_count_at_start = 0;
    // Guidance.
    int expect = gt_line_start;
    std::string help;
    int guide_value = sgt_event_counter;  // the value table of the declaration being read
    int option_command = 0;               // the command whose option is read

    compiler(const std::string& t, const sxta_environment& e, sxta_program& out) : env(e), p(out), text(t) {}

    bool dv() const { return env.probe == sxta_probe::dravonel; }
    // The guidance runs the declaration pass's routines so that names are known.
    bool pass1() const { return pass == pass_kind::declarations || pass == pass_kind::guide; }
    bool pass2() const { return pass == pass_kind::code; }

    // --- errors -------------------------------------------------------------------------

    size_t where(size_t at) const { return expansion ? anchor : at; }
    // For the guidance, an error at the end of the text means that the text is unfinished, so the
    // parse just stops. An error further in front is raised as in a compilation.
    [[noreturn]] void fail_at(const char* key, size_t at) const {
        if (pass == pass_kind::guide && at >= text.size()) throw guide_stop{};
        throw trigger_error{key, where(at), {}};
    }
    [[noreturn]] void fail(const char* key) const { fail_at(key, s.tok_start); }
    // A line that ended where an element was expected.
    [[noreturn]] void fail_eol(const char* key) const {
        // Unlike fail_at this does not look at the position: the guidance stops at a line that
        // ends too early even when more text follows.
        if (pass == pass_kind::guide) throw guide_stop{};
        fail_at(key, s.tok_start);
    }
    // For messages that name something, such as a channel or a level. It makes no exception for
    // the guidance, where it is raised as well.
    [[noreturn]] void fail2(const char* key, const std::string& p0, const std::string& p1 = {}) const {
        sxta_failure f;
        f.key = key;
        f.position = where(s.tok_start);
        f.param = p0;
        f.param1 = p1;
        throw f;
    }
    [[noreturn]] void internal(const char* key) const { throw trigger_error{sxta_internal_key, where(s.tok_start), key}; }
    void warn(const char* key, const std::string& param = {}) const {
        // The guidance gives no warnings, and neither does an environment without a callback.
        if (pass != pass_kind::guide && env.warning) env.warning(env.context, key, param, where(s.tok_start));
    }

    // --- scanner ------------------------------------------------------------------------

    unsigned char at(size_t i) const { return i < s.src.size() ? static_cast<unsigned char>(s.src[i]) : 0; }
    static bool name_char(unsigned char c) { return std::isalnum(c) || c == '_'; }
    // A zero or a Ctrl-Z character ends the text. Because at() answers 0 behind the last
    // character, loops that test for it need no length check of their own.
    static bool eot_char(unsigned char c) { return c == 0 || c == 26; }
    bool at_end(size_t i) const { return eot_char(at(i)); }

    // Finds or enters the name in s.name. The search starts at 1 because entry 0 is a placeholder:
    // index 0 can then mean "none", and a name's negative token cannot be 0. Entering a name can
    // move the whole vector, so a reference to a symbol must not be used after next().
    int name_number() {
        for (size_t i = 1; i < p.symbols.size(); ++i) {
            if (p.symbols[i].name == s.name) {
                s.last_new = false;
                return int(i);
            }
        }
        if (s.name.size() > size_t(sxta_name_max)) internal("##SXTA_NameNr.i0");
        if (p.symbols.size() - 1 >= size_t(sxta_max_names)) fail("##SXTA_NameNr.2");
        sxta_symbol sym;
        sym.name = s.name;
        p.symbols.push_back(sym);
        s.last_new = true;
        return int(p.symbols.size() - 1);
    }

    int inline_find(std::string_view n) const {
        for (int i = 0; i < sxta_inline_event_count; ++i)
            if (n == sxta_inline_events[i].name) return stk_inline_event + i;
        return 0;
    }
    int line_find(std::string_view n) const {
        for (int i = 0; i < sxta_input_line_count; ++i)
            if (n == sxta_input_lines[i]) return stk_input_line + i;
        return 0;
    }

    // Turns the word in s.name into a token; the same word can mean different things by place.
    // Mode position: keyword or name. Expansion: event or input line. Condition: event, keyword,
    // name. Elsewhere: keyword, event, name. A word that is none of the special ones is entered as
    // a new name, and it is left to the parser to refuse it.
    void lookup() {
        s.last_new = false;
        if (mode_read) {
            if (const int k = sxta_keyword_find(s.name, false)) {
                s.tok = k;
                return;
            }
            s.tok = -name_number();
            return;
        }
        if (expansion) {
            if (const int e = inline_find(s.name)) {
                s.tok = e;
                return;
            }
            if (const int l = line_find(s.name)) {
                s.tok = l;
                return;
            }
            // The expansions come from the fixed table, so an unknown word there is a fault of the
            // table, not of the user's text.
            internal("##SXTA_GetSymbol.i0");
        }
        if (s.in_condition) {
            if (const int e = inline_find(s.name)) {
                s.tok = e;
                return;
            }
            if (const int k = sxta_keyword_find(s.name, false)) {
                s.tok = k;
                return;
            }
            s.tok = -name_number();
            return;
        }
        if (const int k = sxta_keyword_find(s.name, flag_option)) {
            s.tok = k;
            // Switched on here, before the next token is scanned, so that the operators behind IF
            // are already read as such.
            if (k == skw_if) s.in_condition = true;
            return;
        }
        if (const int e = inline_find(s.name)) {
            s.tok = e;
            return;
        }
        s.tok = -name_number();
    }

    // The letter forms N:, :A:, :X: and :O: are accepted in radix mode 0 alone; !, &&, ^^ and ||
    // work in any mode.
    void radix_check(size_t where_at) const {
        if (env.radix_mode != 0) fail_at("##SXTA_GetSymbol.9", where_at);
    }

    // The text ended in the middle of an element. In an expansion that is an internal error, in
    // the guidance the place to offer help, and in a compilation an error at the end position.
    [[noreturn]] void end_inside(size_t at_pos) const {
        if (expansion) internal("##SXTA_GetSymbol.i1");
        if (pass == pass_kind::guide) throw guide_stop{};
        fail_at("##SXTA_GetSymbol.4", at_pos);
    }

    void next_line() {
        ++s.line;
        // An expansion is read as a condition from start to end, so its mode must not be switched
        // off.
        if (!expansion) s.in_condition = false;
    }

    // Reads one token. Blanks are significant, since the grammar separates names and values by
    // them, so a run of blanks becomes one token; comments vanish. Names are turned into upper
    // case, which makes the language ignore case.
    void next() {
        s.name.clear();
        s.dot_after = false;
        for (;;) {
            s.tok_start = s.pos;
            const unsigned char c = at(s.pos);
            if (eot_char(c)) {
                // The end of an expansion is an ordinary end token, on which its condition stops.
                // The end of the real text stops the guidance.
                if (pass == pass_kind::guide && !expansion) throw guide_stop{};
                s.tok = stk_eot;
                return;
            }
            if (name_char(c)) {
                size_t e = s.pos;
                while (name_char(at(e))) {
                    if (s.name.size() > size_t(sxta_name_max)) internal("##SXTA_NameNr.i0");
                    s.name += char(std::toupper(at(e)));
                    ++e;
                }
                if (at_end(e)) {
                    if (expansion) {
                        s.pos = e;
                        lookup();
                        return;
                    }
                    if (pass == pass_kind::guide) {
                        // A complete keyword or known name at the cursor is
                        // taken; a name still being typed ends the guidance.
                        const size_t count = p.symbols.size();
                        s.pos = e;
                        lookup();
                        if (!s.last_new) return;
                        p.symbols.resize(count);
                        throw guide_stop{};
                    }
                    // In a compilation a word may not be the last thing in the text: something, at
                    // least a line end, has to follow it.
                    end_inside(e);
                }
                // Tested before lookup, so N directly before a colon is the NOT operator and
                // cannot serve as a label.
                if (s.name == "N" && at(e) == ':') {
                    radix_check(s.pos);
                    s.pos = e + 1;
                    s.name.clear();
                    s.tok = stk_not;
                    return;
                }
                s.pos = e;
                // Recorded before the '.' is scanned, so the parser can decide on it without
                // reading ahead.
                s.dot_after = at(e) == '.';
                lookup();
                return;
            }
            switch (c) {
            case '(': ++s.pos; s.tok = stk_lparen; return;
            case ')': ++s.pos; s.tok = stk_rparen; return;
            case '.': ++s.pos; s.tok = stk_point; return;
            case '!': ++s.pos; s.tok = stk_not; return;
            case '\n':
                ++s.pos;
                next_line();
                s.tok = stk_eol;
                return;
            case ',':
                // Blanks behind a comma are swallowed here and those before it in the blank case,
                // so lists may be spaced freely.
                ++s.pos;
                while (at(s.pos) == ' ' || at(s.pos) == '\t') ++s.pos;
                s.tok = stk_comma;
                return;
            case ' ':
            case '\t': {
                size_t e = s.pos;
                while (at(e) == ' ' || at(e) == '\t') ++e;
                const unsigned char d = at(e);
                // Blanks before a comma, a comment or the line end carry no meaning. Dropping them
                // lets the parser meet the comma or the line end directly, without a test for a
                // trailing blank in each routine.
                if (d == ';' || d == ',' || d == '\n' || (d == '/' && at(e + 1) == '/')) {
                    s.pos = e;
                    continue;
                }
                s.pos = e;
                s.tok = stk_blank;
                return;
            }
            case ';':
                skip_comment();
                continue;
            case '/':
                if (at(s.pos + 1) == '/') {
                    skip_comment();
                    continue;
                }
                if (address_list) {
                    ++s.pos;
                    s.tok = stk_option;
                    return;
                }
                fail_at("##SXTA_GetSymbol.8", s.pos);
            case '-':
                if (address_list) {
                    ++s.pos;
                    s.tok = stk_option;
                    return;
                }
                fail_at("##SXTA_GetSymbol.3", s.pos);
            case ':': {
                const unsigned char l = static_cast<unsigned char>(std::toupper(at(s.pos + 1)));
                // Limited to conditions because a label's colon may be followed by such a letter
                // as well: in "L1:Out.A" the colon must stay a colon. Within a condition one of
                // these letters has to be followed by a second colon.
                if (s.in_condition && (l == 'A' || l == 'X' || l == 'O')) {
                    if (at_end(s.pos + 2)) end_inside(s.pos + 2);
                    if (at(s.pos + 2) != ':') fail_at("##SXTA_GetSymbol.2", s.pos);
                    radix_check(s.pos);
                    s.pos += 3;
                    s.tok = l == 'A' ? stk_and : l == 'X' ? stk_xor : stk_or;
                    return;
                }
                ++s.pos;
                s.tok = stk_colon;
                return;
            }
            case '&':
            case '^':
            case '|': {
                if (at_end(s.pos + 1)) end_inside(s.pos + 1);
                // The symbols count when doubled; a single &, ^ or | is an error, each with its
                // own message.
                if (at(s.pos + 1) != c)
                    fail_at(c == '|' ? "##SXTA_GetSymbol.5" : c == '^' ? "##SXTA_GetSymbol.6" : "##SXTA_GetSymbol.7",
                            s.pos);
                s.pos += 2;
                s.tok = c == '|' ? stk_or : c == '^' ? stk_xor : stk_and;
                return;
            }
            default: fail_at("##SXTA_GetSymbol.3", s.pos);
            }
        }
    }

    // Stops before the line end, which the scanner still has to deliver as a token, or two lines
    // would run together. A comment that runs to the end of the text is an unfinished element.
    void skip_comment() {
        while (!at_end(s.pos) && at(s.pos) != '\n') ++s.pos;
        if (at_end(s.pos)) end_inside(s.pos);
    }

    bool user(int t) const { return t < 0; }
    int sym_of(int t) const { return -t; }
    sxta_symbol& symbol(int t) { return p.symbols[size_t(-t)]; }
    bool eol() const { return s.tok == stk_eol || s.tok == stk_eot; }

    // --- values ---------------------------------------------------------------------------

    // The extent of a value at the scan position: up to a blank, a comma, a
    // comment or the line end (and '/' in an address list); quotes kept whole.
    size_t value_end(size_t from, bool address) const {
        size_t e = from;
        for (;;) {
            const unsigned char c = at(e);
            if (eot_char(c) || c == ' ' || c == '\t' || c == ',' || c == ';' || c == '\n') return e;
            // In an address list one '/' already begins the options. In other values just '//'
            // ends the value, so a division is passed on to the evaluator.
            if (c == '/' && (address || at(e + 1) == '/')) return e;
            if (c == '\'' || c == '"') {
                ++e;
                while (!eot_char(at(e)) && at(e) != '\n' && at(e) != c) ++e;
                // Without a closing quote the inner loop stopped at the line end or the end of the
                // text, and the next turn returns there.
                if (at(e) == c) ++e;
                continue;
            }
            ++e;
        }
    }

    // Works on the raw text behind the last token, not on tokens, because the evaluator has its
    // own syntax. On success the position moves behind the value and the caller has to call
    // next(); on failure the position stays. For the guidance, a value that reaches the end of the
    // text is still being typed.
    bool read_value(sxta_value& out, bool address) {
        const size_t from = s.pos;
        const size_t e = value_end(from, address);
        if (pass == pass_kind::guide && at_end(e)) throw guide_stop{};
        s.tok_start = from;
        if (e == from || !env.evaluate) return false;
        out = sxta_value{};
        if (!env.evaluate(env.context, s.src.substr(from, e - from), out)) return false;
        s.pos = e;
        return true;
    }

    // The width test comes first, since shifting a 64-bit number by 64 is undefined.
    static bool below(uint64_t v, int width) { return width >= 64 || v < (1ull << width); }

    // Whether the value is of the kind (1 address, 2/3 counters, 4 selector
    // value, 5 time); raises for values of the kind that do not fit.
    bool decl_type(int kind, int width, const sxta_value& v) {
        // Has three outcomes: true when the value fits, false when it is of another kind, so that
        // the caller picks the message, and a raised error when the kind is right but the size is
        // not.
        if (v.kind == sxta_value::soft_error) fail("##SXTA_IsDeclType.1");
        switch (kind) {
        case 1:
            return v.kind == sxta_value::number || v.kind == sxta_value::range || v.kind == sxta_value::address ||
                   v.kind == sxta_value::address_range;
        case 2:
        case 3:
            if (v.kind == sxta_value::number) {
                // A width of 45 admits 0 to 2^45 - 1. The message carries the width.
                if (v.value < 0 || !below(uint64_t(v.value), width)) fail2("##SXTA_IsDeclType.2", std::to_string(width));
                return true;
            }
            if (v.kind == sxta_value::range) {
                // One pair of bounds is allowed. More than one raises an error; fewer than two
                // values make the caller report a wrong value.
                if (v.bounds.size() > 2) fail("##SXTA_IsDeclType.4");
                for (int64_t b : v.bounds)
                    if (b < 0 || !below(uint64_t(b), width)) fail2("##SXTA_IsDeclType.2", std::to_string(width));
                return v.bounds.size() == 2;
            }
            return false;
        case 4: {
            // With 64 channels each 64-bit value fits, and the limit could not be represented, so
            // the size checks are left out.
            const bool wide = width >= 64;
            const int64_t lim = wide ? 0 : int64_t(1ull << width);
            if (v.kind == sxta_value::number || v.kind == sxta_value::ascii) {
                if (!wide && (v.value < 0 || v.value >= lim)) fail2("##SXTA_IsDeclType.7", std::to_string(width));
                return true;
            }
            if (v.kind == sxta_value::bitmask) {
                if (!wide && (v.value < 0 || v.value >= lim || v.mask >= uint64_t(lim)))
                    fail2("##SXTA_IsDeclType.7", std::to_string(width));
                return true;
            }
            if (v.kind == sxta_value::range) {
                // Bounds of a selector range may be negative: a width of 8 admits -255 to 255.
                // Several pairs may be given, so the number of bounds must be even.
                if (!wide)
                    for (int64_t b : v.bounds)
                        if (b <= -lim || b >= lim) fail2("##SXTA_IsDeclType.7", std::to_string(width));
                return !v.bounds.empty() && v.bounds.size() % 2 == 0;
            }
            return false;
        }
        case 5: {
            if (v.kind != sxta_value::time && v.kind != sxta_value::time_range) return false;
            // The Dravonel limit is 51 times the highest count of that width. With 45 bits this is
            // the value counter_decl gives a time counter that has no limit of its own.
            const uint64_t max = dv() ? uint64_t(dv_tick) * ((1ull << width) - 1) : 256ull * ((1ull << width) - 2);
            auto check = [&](int64_t t) {
                if (t < 0 || uint64_t(t) > max) fail2("##SXTA_IsDeclType.2", std::to_string(width));
            };
            if (v.kind == sxta_value::time) {
                check(v.value);
                if (v.value == 0) fail("##SXTA_IsDeclType.3");
                return true;
            }
            if (v.bounds.size() > 2) fail("##SXTA_IsDeclType.4");
            for (int64_t b : v.bounds) check(b);
            // A time range may begin at zero, but its second bound may not be zero.
            if (v.bounds.size() == 2 && v.bounds[1] == 0) fail("##SXTA_IsDeclType.3");
            return v.bounds.size() == 2;
        }
        default: internal("##SXTA_IsDeclType.i0");
        }
    }

    // --- declarations -------------------------------------------------------------------------

    sxta_declaration& decl_of(int sym) { return p.declarations[size_t(p.symbols[size_t(sym)].declaration)]; }

    // 9P1: binds a new declaration record to a new name.
    int bind_name(int kind, uint32_t sym_kind) {
        // The name must be new, so declaring it twice, or declaring it with another kind, fails
        // here. The symbol and the record then point at each other by index. The current token
        // must still be the name when this is called.
        if (!s.last_new) fail("##SXTA_9P1.1");
        sxta_symbol& sym = symbol(s.tok);
        sxta_declaration d;
        d.kind = kind;
        d.name = sym_of(s.tok);
        p.declarations.push_back(std::move(d));
        sym.declaration = int(p.declarations.size() - 1);
        sym.kind |= sym_kind;
        return sym_of(s.tok);
    }

    // The name of a declaration: keys ending in 3 (an inline event or a
    // keyword) and 4 (not a name).
    void expect_decl_name(const std::string& module, bool first = true) {
        if (eol()) fail_eol((module + (first ? ".1" : ".1")).c_str());
        if (is_inline(s.tok) || is_keyword(s.tok)) fail((module + ".3").c_str());
        if (!user(s.tok)) fail((module + ".4").c_str());
    }

    // Handles the three kinds of counters, whose syntax is a name and an optional limit. They
    // differ in the error keys, in the kind of value and in the width.
    void counter_decl(int kw) {
        const int kind = (kw == skw_event || kw == skw_eventcounter)   ? skw_eventcounter
                         : (kw == skw_extern || kw == skw_externcounter) ? skw_externcounter
                                                                         : skw_timecounter;
        const std::string mod = kind == skw_eventcounter   ? "##SXTA_Mod_EveDec"
                                : kind == skw_externcounter ? "##SXTA_Mod_ExtDec"
                                                            : "##SXTA_Mod_TimDec";
        expect = gt_decl_name;
        guide_value = kind == skw_timecounter ? sgt_time_counter : sgt_event_counter;
        next();
        if (eol()) fail_eol((mod + ".1").c_str());
        if (s.tok != stk_blank) fail((mod + ".2").c_str());
        next();
        expect_decl_name(mod);
        int sym = 0;
        // In the code pass the record exists already, and binding the name again would fail as a
        // second declaration. The line is then read just to get past it, and sym stays 0.
        if (pass1()) {
            sym = bind_name(kind, kind == skw_eventcounter ? ssk_event : kind == skw_externcounter ? ssk_extern : ssk_time);
        }
        expect = gt_value;
        next();
        const bool time = kind == skw_timecounter;
        const int width = time ? (dv() || p.config.fast_timer ? 45 : 44) : 45;
        // Without a limit the counter gets a large default. For event and extern counters it is
        // 2^45 - 1, the highest number that decl_type would accept.
        if (eol()) {
            if (pass1()) {
                sxta_declaration& d = decl_of(sym);
                if (!time) d.value = bit45 - 1;
                else if (dv()) d.value = uint64_t(dv_tick) * (bit45 - 1);
                else d.value = p.config.fast_timer ? 8190ull * 128 : 4094ull * 256;
            }
            return;
        }
        if (s.tok != stk_blank) fail((mod + ".2").c_str());
        sxta_value v;
        // The value is read from the text directly behind the blank, so no token may be read in
        // between.
        if (!read_value(v, false) || !decl_type(time ? 5 : 2, width, v)) fail((mod + ".5").c_str());
        if (pass1()) store_limit(decl_of(sym), v, time);
        next();
    }

    // A single value goes to `value`. A range of 0 to 99 events stores value 100 and from_zero, so
    // one unit is enough. A range of 10 to 20 stores value 10 and upper 21, which makes
    // place_counter take two units. One is added to the upper end of an event range, so that the
    // last count still lies inside; times are stored without it.
    void store_limit(sxta_declaration& d, const sxta_value& v, bool time) {
        // A Dravonel time of exactly 51 is stored as 52; other times and event counts pass
        // unchanged.
        auto tick = [&](uint64_t x) { return time && dv() && x == uint64_t(dv_tick) ? x + 1 : x; };
        if (v.kind == sxta_value::number || v.kind == sxta_value::time) {
            d.value = tick(uint64_t(v.value));
            return;
        }
        uint64_t a = uint64_t(v.bounds[0]), b = uint64_t(v.bounds[1]);
        // The bounds may be written in either order; from here on a is the lower one.
        if (a > b) std::swap(a, b);
        const uint64_t plus = time ? 0 : 1;
        if (a == 0) {
            d.value = tick(b) + plus;
            d.from_zero = true;
        } else {
            d.value = tick(a);
            d.upper = tick(b) + plus;
        }
    }

    void flags_decl() {
        expect = gt_decl_name;
        next();
        if (eol()) fail_eol("##SXTA_Mod_FlgDec.1");
        if (s.tok != stk_blank) fail("##SXTA_Mod_FlgDec.2");
        next();
        bool first = true;
        // Names may be separated by blanks or commas. They get no flag number yet:
        // end_of_declarations numbers the flags that are used and refuses a third one, so unused
        // flags do not count.
        for (;;) {
            if (eol()) fail_eol("##SXTA_Mod_FlgDec.1");
            if (is_inline(s.tok) || is_keyword(s.tok)) fail("##SXTA_Mod_FlgDec.3");
            if (!user(s.tok)) fail(first ? "##SXTA_Mod_FlgDec.4" : "##SXTA_Mod_FlgDec.5");
            if (pass1()) bind_name(skw_flags, ssk_flag);
            first = false;
            next();
            if (s.tok != stk_blank && s.tok != stk_comma) return;
            next();
        }
    }

    std::string collision_name(const sxta_channel_spec& c, int member, bool soc) const {
        if (dv()) {
            if (c.kind == skw_kordian) return "KORDIAN." + c.written;
            return "KORDIAN." + std::to_string(member);
        }
        // SoC codes start at 32 while the user counts from 0: code 40 is shown as SOC.8.
        if (soc) return "SOC." + std::to_string(member - 32);
        return "EXT." + std::to_string(member);
    }

    // 25P1: enters a channel bit in the selector's set; false when present.
    static bool enter_bit(sxta_declaration& d, int bit) {
        // The set is an array of 64-bit words: bit 156 is bit 28 of word 2. Returning false for a
        // bit already set is how a channel named twice is noticed.
        uint64_t& w = d.channel_set[size_t(bit / 64)];
        const uint64_t m = 1ull << (bit % 64);
        if (w & m) return false;
        w |= m;
        return true;
    }

    void selector_decl() {
        guide_value = sgt_selector;
        expect = gt_decl_name;
        next();
        if (eol()) fail_eol("##SXTA_Mod_SelDec.1");
        if (s.tok != stk_blank) fail("##SXTA_Mod_SelDec.2");
        next();
        if (eol()) fail_eol("##SXTA_Mod_SelDec.1");
        if (is_inline(s.tok) || is_keyword(s.tok)) fail("##SXTA_Mod_SelDec.3");
        if (!user(s.tok)) fail("##SXTA_Mod_SelDec.4");
        int sym = 0;
        if (pass1()) sym = bind_name(skw_selector, ssk_selector);
        next();
        if (eol()) fail_eol("##SXTA_Mod_SelDec.5");
        if (s.tok != stk_blank) fail("##SXTA_Mod_SelDec.2");
        // channel_spec leaves a blank as the current token when another channel entry follows, and
        // any other token when the selector is complete.
        do {
            expect = gt_prefix;
            next();
            channel_spec(sym);
        } while (s.tok == stk_blank);
    }

    // Reads one entry: prefix, '.', channel, and then either a mode (Kordian) or one or more
    // values. Both passes check the syntax and ask for the channel; just the first one stores the
    // result.
    void channel_spec(int sym) {
        int prefix = 0;
        switch (s.tok) {
        case skw_ext: case skw_x: prefix = skw_ext; break;
        case skw_soc: case skw_s: prefix = skw_soc; break;
        case skw_group: case skw_g: prefix = skw_group; break;
        case skw_word: case skw_w: prefix = skw_word; break;
        case skw_kordian: case skw_i: prefix = skw_kordian; break;
        default: break;
        }
        const char* wrong = dv() ? "##SXTA_Mod_SelDec.14" : "##SXTA_Mod_SelDec.7";
        if (eol() && pass == pass_kind::guide) throw guide_stop{};
        if (!prefix) fail(wrong);
        // The Dravonel probe refuses Ext and Soc, and Kordian is refused elsewhere; Word and Group
        // pass for both.
        if (dv() ? (prefix == skw_ext || prefix == skw_soc) : prefix == skw_kordian) fail(wrong);
        next();
        if (eol()) fail_eol("##SXTA_Mod_SelDec.8");
        if (s.tok != stk_point) fail("##SXTA_Mod_SelDec.9");
        // The channel is taken from the raw text, so the line end has to be tested on characters
        // and not by a token.
        if (at(s.pos) == '\n' || at_end(s.pos)) {
            s.tok_start = s.pos;
            fail_eol("##SXTA_Mod_SelDec.10");
        }
        s.tok_start = s.pos;
        sxta_channel_answer answer;
        size_t used = 0;
        if (pass == pass_kind::guide && at_end(value_end(s.pos, false))) throw guide_stop{};
        // The callback reports the channel and how many characters its name took. Zero characters
        // count as a failure, since the scan would not move on.
        if (!env.channel || !env.channel(env.context, prefix, s.src, s.pos, used, answer) || used == 0)
            fail("##SXTA_Mod_SelDec.11");
        sxta_channel_spec c;
        c.kind = prefix;
        c.written = std::string(s.src.substr(s.pos, used));
        s.pos += used;
        switch (prefix) {
        case skw_ext:
            if (answer.code < 0 || answer.code > 63) internal("##SXTA_Mod_SelDec.i3");
            c.channel = c.bit = answer.code;
            break;
        case skw_soc: {
            if (answer.code < 32 || answer.code > 1055) internal("##SXTA_Mod_SelDec.i4");
            const int line = soc_line(answer.code);
            if (line < 0) fail("##SXTA_Mod_SelDec.12");
            c.channel = answer.code;
            c.bit = 32 + line;
            break;
        }
        case skw_kordian:
            c.channel = answer.code;
            c.bit = dv_channel_to_physical(answer.code);
            if (c.bit < 0) internal("##SXTA_Mod_SelDec.i7");
            break;
        case skw_word:
            if (answer.members.empty() || answer.members.size() > 64) fail("##SXTA_Mod_SelDec.13");
            c.members = answer.members;
            // A value for the word may use as many bits as the word has members; decl_type checks
            // it against this width.
            c.width = int(answer.members.size());
            break;
        case skw_group:
            c.width = 8;
            warn(dv() ? "#SXTA_Mod_SelDec.group_dv" : "#SXTA_Mod_SelDec.group_sx");
            break;
        default: internal("##SXTA_Mod_SelDec.i0");
        }
        // 25P1: every channel once per selector.
        if (pass1()) {
            // Must stay in the first pass: in the second the bits are set already, and each
            // channel would be reported as a repetition.
            sxta_declaration& d = decl_of(sym);
            if (prefix == skw_word) {
                for (int m : c.members) {
                    int bit = m;
                    bool soc = false;
                    if (dv()) {
                        bit = dv_channel_to_physical(m);
                        if (bit < 0) internal("##SXTA_SemRout25P1.i3");
                    } else if (m > 31 && env.soc_table && p.config.soc) {
                        // With a SoC table, members above 31 are SoC codes, which become a line
                        // from 0 to 31 and then bit 32 + line. Without one, members up to 63 are
                        // bits as they stand.
                        const int line = soc_line(m);
                        if (line < 0) fail("##SXTA_25P1.1");
                        bit = 32 + line;
                        soc = true;
                    } else if (m < 0 || m > 63) {
                        internal("##SXTA_SemRout25P1.i4");
                    }
                    if (!enter_bit(d, bit)) fail2("##SXTA_Mod_SelDec.0", collision_name(c, dv() ? bit : m, soc));
                    // Keeps the order of the members, which the bit set loses.
                    c.member_bits.push_back(bit);
                    c.uses_soc |= soc;
                }
            } else if (c.bit >= 0) {
                if (!enter_bit(d, c.bit))
                    fail2("##SXTA_Mod_SelDec.0", collision_name(c, c.channel, prefix == skw_soc));
            }
        }
        if (prefix == skw_kordian) {
            next();
            if (eol()) fail_eol("##SXTA_Mod_SelDec.15");
            if (s.tok != stk_point) fail("##SXTA_Mod_SelDec.16");
            // With mode_read set, lookup cannot take the mode word for an inline event. It is
            // cleared right after the one token.
            mode_read = true;
            expect = gt_mode;
            next();
            mode_read = false;
            if (eol()) fail_eol("##SXTA_Mod_SelDec.17");
            c.mode = dravonel_mode(s.tok);
            if (!c.mode) fail("##SXTA_Mod_SelDec.18");
            next();
        } else {
            expect = gt_value;
            next();
            if (s.tok != stk_blank) fail("##SXTA_Mod_SelDec.6");
            sxta_value v;
            if (!read_value(v, false) || !decl_type(4, c.width, v)) fail("##SXTA_Mod_SelDec.6");
            c.values.push_back(v);
            for (;;) {
                // The state is saved before the blank because it is not known yet whether another
                // value or the next channel follows. In "Ext.1 5 7 Ext.2 3" the values 5 and 7 are
                // collected; at Ext.2 the evaluator fails and the scan goes back behind the 7.
                const auto saved = s;
                size_t e = s.pos;
                if (at(e) != ' ' && at(e) != '\t') break;
                while (at(e) == ' ' || at(e) == '\t') ++e;
                s.pos = e;
                // A value the evaluator cannot read begins the next channel
                // entry; one it reads must fit.
                sxta_value w;
                if (!read_value(w, false) || !decl_type(4, c.width, w)) {
                    s = saved;
                    break;
                }
                c.values.push_back(w);
            }
            // After going back this delivers the blank again, which makes selector_decl read the
            // next entry.
            next();
        }
        if (pass1()) decl_of(sym).channels.push_back(std::move(c));
    }

    // Answers -1 when there is no table, when the SoC part is not configured, or when the code is
    // outside the table or not assigned.
    int soc_line(int soc) const {
        if (!env.soc_table || !p.config.soc) return -1;
        const size_t i = size_t(soc - 32);
        if (soc < 32 || i >= env.soc_table->size()) return -1;
        const int32_t entry = (*env.soc_table)[i];
        if (entry == -1) return -1;
        const int line = (entry >> 16) & 0xFF;
        if (line > 31) internal("##SXTA_Mod_SelDec.i6");
        return line;
    }

    void address_decl() {
        if (!dv()) fail("##SXTA_Mod_Decls.3");
        guide_value = sgt_address;
        expect = gt_breaks;
        next();
        if (eol()) fail_eol("##SXTA_Mod_AdrDec.1");
        if (s.tok != stk_blank) fail("##SXTA_Mod_AdrDec.2");
        next();
        const int b = break_row(s.tok);
        if (b < 0) fail("##SXTA_Mod_AdrDec.3");
        // Collected first and attached at the end, because options behind the list apply to the
        // records read before them.
        std::vector<sxta_address_record> records;
        next();
        if (eol()) fail_eol("##SXTA_Mod_AdrDec.4");
        if (s.tok != stk_blank) fail("##SXTA_Mod_AdrDec.5");
        expect = gt_value;
        bool first = true;
        for (;;) {
            sxta_value v;
            if (!read_value(v, true) || !decl_type(1, 0, v)) fail(first ? "##SXTA_Mod_AdrDec.6" : "##SXTA_Mod_AdrDec.0");
            add_addresses(records, v);
            first = false;
            size_t e = s.pos;
            bool sep = false;
            // Separators are skipped by hand, since an address is evaluator text that the scanner
            // could not split into tokens.
            while (at(e) == ' ' || at(e) == '\t' || at(e) == ',') {
                sep = true;
                ++e;
            }
            const unsigned char c = at(e);
            if (c == '/' && at(e + 1) != '/') {
                s.pos = e + 1;
                sxta_bp_options o;
                size_t used = 0;
                if (env.options) env.options(env.context, s.src, s.pos, o, used);
                s.pos += used;
                // The options close the list and go to each address of this declaration, not just
                // to the last one.
                for (auto& r : records) r.options = o;
                break;
            }
            if (!sep || c == '\n' || c == ';' || eot_char(c) || (c == '/' && at(e + 1) == '/')) break;
            s.pos = e;
        }
        next();
        if (pass1()) {
            // A second declaration of the same breakpoint adds its addresses to the first, with a
            // warning, so there is one record per breakpoint.
            if (p.break_declared[b]) {
                warn("##SXTA_9P1.2", break_names[b]);
                auto& d = p.declarations[size_t(p.break_declaration[b])];
                d.addresses.insert(d.addresses.end(), records.begin(), records.end());
            } else {
                sxta_declaration d;
                d.kind = skw_address;
                // Holds the breakpoint's row here, not the index of a symbol as in the other
                // declarations.
                d.name = b;
                d.addresses = std::move(records);
                p.declarations.push_back(std::move(d));
                p.break_declared[b] = true;
                p.break_declaration[b] = int(p.declarations.size() - 1);
            }
        }
    }

    void add_addresses(std::vector<sxta_address_record>& out, const sxta_value& v) const {
        sxta_address_record r;
        if (v.kind == sxta_value::number) {
            // One address is a range whose first and last address are equal. Plain numbers carry
            // no address class, so the environment's is used.
            r.address = {uint32_t(v.value), uint32_t(v.value), env.address_class, 0x3F100000u, false};
            out.push_back(r);
        } else if (v.kind == sxta_value::range) {
            // Bounds are taken in pairs; each pair becomes a record of its own.
            for (size_t i = 0; i + 1 < v.bounds.size(); i += 2) {
                r.address = {uint32_t(v.bounds[i]), uint32_t(v.bounds[i + 1]), env.address_class, 0x3F100000u, true};
                out.push_back(r);
            }
        } else {
            for (const auto& a : v.addresses) {
                r.address = a;
                out.push_back(r);
            }
        }
    }

    void declaration() {
        const int kw = s.tok;
        switch (kw) {
        case skw_address: address_decl(); break;
        case skw_event: case skw_eventcounter: case skw_extern: case skw_externcounter: case skw_time:
        case skw_timecounter: counter_decl(kw); break;
        case skw_flags: flags_decl(); break;
        case skw_selector: selector_decl(); break;
        default: fail("##SXTA_Mod_Decls.1");
        }
        // The routines above leave the token behind the declaration. Anything but the line end is
        // surplus text.
        if (!eol()) fail("##SXTA_Mod_Decls.2");
    }

    // --- levels -------------------------------------------------------------------------------

    std::string level_text(int l) const {
        // Names a level for messages: "global" for lines before the first label, and START for a
        // level without a name.
        if (l < 0) return "global";
        const int n = p.level_name[l];
        if (n == skw_start || n == 0) return "START";
        return p.symbols[size_t(n)].name;
    }

    // Opens the next level. The token, its position and whether it was new are copied first,
    // because reading the colon overwrites them. START is accepted for the first level alone.
    void label() {
        const int t = s.tok;
        const size_t start = s.tok_start;
        const bool new_name = s.last_new;
        next();
        if (s.tok != stk_colon) {
            if (pass == pass_kind::guide && eol()) throw guide_stop{};
            fail("##SXTA_Mod_Label.1");
        }
        if (t == skw_start && level >= 0) {
            s.tok_start = start;
            fail("##SXTA_Mod_Label.2");
        }
        ++level;
        global = false;
        list = level;
        if (pass1()) {
            // Errors from here on should point at the name, not at the colon.
            s.tok_start = start;
            if (t == skw_start) {
                if (p.start_defined) fail("##SXTA_4P1.1");
            } else {
                sxta_symbol& sym = symbol(t);
                // A known name may become a label if GOTO is the one thing it was used for so far.
                // A declared name or an earlier label has other bits set and fails.
                if (!new_name && (sym.kind & ~uint32_t(ssk_goto)) != 0) fail("##SXTA_4P1.1");
            }
            if (level >= sxta_max_levels) fail("##SXTA_4P1.2");
            p.level_count = level + 1;
            if (t == skw_start) {
                p.start_defined = true;
                p.start_level = level;
                p.level_name[level] = skw_start;
                if (cont_seen) p.start_condition_mask |= 1u << (level - 1);
            } else {
                sxta_symbol& sym = symbol(t);
                sym.kind |= ssk_label;
                sym.level = level;
                p.level_name[level] = sym_of(t);
                // CONTINUE in the level before counts as a use of this label: for level 1 it sets
                // bit 0.
                if (cont_seen) sym.condition_mask |= level > 0 ? 1u << (level - 1) : 0xFFFFFFFFu;
            }
            cont_seen = false;
        } else if (level >= sxta_max_levels) {
            internal("##SXTA_4P1.i0");
        }
        expect = gt_command;
        next();
        // Skips the blank between colon and command. If the line ends instead, the caller sees the
        // line end and adds no instruction.
        if (s.tok == stk_blank) next();
    }

    // --- instructions -----------------------------------------------------------------------------

    void instruction_line() {
        // In the first pass there is no record to fill, so `instr` may be used just under pass2().
        // The record starts with an empty formula, which means that the instruction always
        // applies.
        if (pass2()) {
            p.lists[list].push_back({});
            instr = &p.lists[list].back();
            goto_seen = -1;
        }
        expect = gt_command;
        command();
        for (;;) {
            if (s.tok == stk_comma) {
                expect = gt_command;
                next();
                if (eol()) fail_eol("##SXTA_Mod_Comlist.1");
                if (!is_command_keyword(s.tok)) fail("##SXTA_Mod_Command.1");
                command();
                continue;
            }
            if (s.tok == stk_blank) {
                expect = gt_after_command;
                next();
                if (s.tok == skw_if) {
                    condition_part();
                    break;
                }
                // CONTINUE and GOTO must be set off by a comma: behind a blank they are not taken,
                // and the test for the line end below reports them. Other commands may follow a
                // blank.
                if (is_command_keyword(s.tok) && s.tok != skw_continue && s.tok != skw_goto) {
                    command();
                    continue;
                }
                break;
            }
            break;
        }
        if (!eol()) fail("##SXTA_Mod_Instr.1");
    }

    void condition_part() {
        expect = gt_operand;
        next();
        if (eol()) fail_eol("##SXTA_Mod_Comlist.2");
        if (s.tok != stk_blank) fail("##SXTA_Mod_Comlist.3");
        s.in_condition = true;
        next();
        if (eol()) fail_eol("##SXTA_Mod_Comlist.2");
        if (pass2()) instr->formula.clear();
        condition_or();
        // The zero ends the formula, and the generator stops at it. It cannot be mistaken for an
        // operand, since an operand is a mask with one bit set.
        if (pass2()) instr->formula.push_back(0);
        expect = gt_operator;
    }

    void push(int32_t v) {
        if (pass2()) instr->formula.push_back(v);
    }

    // Precedence comes from the nesting: OR calls XOR, XOR calls AND, AND calls operand, so NOT
    // binds tightest. The formula is postfix, with masks for operands and -20 NOT, -21 AND, -22
    // XOR, -23 OR. "m1 && !m2 || m3" becomes m1 m2 -20 -21 m3 -23.
    void condition_or() {
        condition_xor();
        while (s.tok == stk_or) {
            expect = gt_operand;
            next();
            condition_xor();
            push(-23);
        }
    }
    void condition_xor() {
        condition_and();
        while (s.tok == stk_xor) {
            expect = gt_operand;
            next();
            condition_and();
            push(-22);
        }
    }
    void condition_and() {
        operand();
        while (s.tok == stk_and) {
            expect = gt_operand;
            next();
            operand();
            push(-21);
        }
    }

    int depth = 0;
    // A guard object, so the depth is counted down on each of the many returns of operand() and
    // when an error is thrown.
    struct depth_guard {
        int& d;
        explicit depth_guard(int& x) : d(x) { ++d; }
        ~depth_guard() { --d; }
    };

    // Mod_T3.
    void operand() {
        depth_guard g(depth);
        // NOT signs and parentheses both come through here, so this bounds the recursion before a
        // long chain can exhaust the call stack.
        if (depth > 200) fail("##SXTA_Mod_T3.8");
        expect = gt_operand;
        if (eol()) fail_eol("##SXTA_Mod_T3.7");
        if (s.tok == stk_not) {
            next();
            // The inner call has already read the token behind its operand, so no next() follows,
            // unlike in the cases below.
            operand();
            push(-20);
            return;
        }
        if (s.tok == stk_lparen) {
            next();
            condition_or();
            if (eol()) fail_eol("##SXTA_Mod_T3.1");
            if (s.tok != stk_rparen) fail("##SXTA_Mod_T3.2");
            expect = gt_operator;
            next();
            return;
        }
        if (is_inline(s.tok)) {
            inline_event(s.tok);
            expect = gt_operator;
            next();
            return;
        }
        if (is_line(s.tok) && expansion) {
            input_line(s.tok);
            expect = gt_operator;
            next();
            return;
        }
        if (const int b = break_row(s.tok); b >= 0) {
            break_operand(b);
            expect = gt_operator;
            next();
            return;
        }
        switch (s.tok) {
        case skw_ext: case skw_x: case skw_soc: case skw_s: case skw_kordian: case skw_i: case skw_group:
        case skw_g: case skw_word: case skw_w:
            // A prefix word names a channel just with a '.' behind it. Otherwise it goes on to the
            // name test below and fails there, being a keyword.
            if (s.dot_after) {
                direct_operand();
                return;
            }
            break;
        default: break;
        }
        if (!user(s.tok)) fail("##SXTA_Mod_T3.8");
        const int t = s.tok;
        sxta_symbol& sym = symbol(t);
        // A name that is new in the first pass was not declared before this line. In the code pass
        // the known names are in the table, so the test is made once.
        if (pass1() && s.last_new) fail("##SXTA_3P1.1");
        if (sym.kind & ssk_selector) {
            // A selector without a mode is used with mode S. On the Sornix probe "sel" and "sel.S"
            // are therefore the same use and share one data selector.
            int mode = skw_s;
            if (s.dot_after) {
                next();
                mode_read = true;
                expect = gt_mode;
                next();
                mode_read = false;
                if (eol()) fail_eol("##SXTA_Mod_T3.4");
                mode = dv() ? dravonel_mode(s.tok) : (sornix_mode(s.tok) ? s.tok : 0);
                if (!mode) fail("##SXTA_Mod_T3.5");
            }
            selector_operand(sym_of(t), mode);
            expect = gt_operator;
            next();
            return;
        }
        if (s.dot_after) {
            next();
            fail("##SXTA_Mod_T3.3");
        }
        counter_or_flag_operand(sym_of(t));
        expect = gt_operator;
        next();
    }

    // Each way through this routine ends in an error; the tests before the last line choose the
    // message that fits best.
    void direct_operand() {
        const int prefix = s.tok;
        const bool ext = prefix == skw_ext || prefix == skw_x || prefix == skw_soc || prefix == skw_s;
        const bool kord = prefix == skw_kordian || prefix == skw_i;
        if (dv() && ext) fail("##SXTA_Mod_T3.6");
        if (!dv() && kord) fail("##SXTA_Mod_T3.12");
        next();
        if (eol()) fail_eol("##SXTA_Mod_T3.9");
        if (s.tok != stk_point) fail("##SXTA_Mod_T3.10");
        if (!name_char(at(s.pos))) {
            s.tok_start = s.pos;
            fail("##SXTA_Mod_T3.11");
        }
        // A channel named directly would test an input line that no data
        // selector carries; it is refused rather than compiled into nothing.
        fail("##SXTA_Mod_T3.direct");
    }

    // The bit of the current level in a usage mask. A line before the first label counts for each
    // level.
    uint32_t level_bit() const { return level < 0 ? 0xFFFFFFFFu : 1u << level; }

    // 3P1 / 12P2 for counters and flags.
    void counter_or_flag_operand(int sym) {
        sxta_symbol& y = p.symbols[size_t(sym)];
        const uint32_t counters = ssk_event | ssk_extern | ssk_time;
        if (!(y.kind & (counters | ssk_flag))) internal("##SXTA_3P1.i0");
        // The first pass notes the use and gives a counter its units, so units are handed out in
        // the order in which conditions mention the counters.
        if (pass1()) {
            y.condition_mask |= level_bit();
            if (level < 0) y.global_condition = true;
            if (y.kind & counters) place_counter(sym, "##SXTA_3P1.13");
            return;
        }
        if (!pass2()) return;
        const sxta_declaration& d = decl_of(sym);
        if (y.kind & counters) {
            if (d.first < 0) internal("##SXTA_12P2.i0");
            // The units' lines are address bits 0 to 2. A single limit tests its line, a range
            // from zero the negated line. A range on units 0 and 1 writes 1, 2, -20, -21: the
            // first line is set and the second is not yet.
            push(int32_t(1u << d.first));
            if (d.second >= 0) {
                push(int32_t(1u << d.second));
                push(-20);
                push(-21);
            } else if (d.from_zero) {
                push(-20);
            }
            return;
        }
        const int m = sxta_mux_index(p, level, {sxta_mux_entry::symbol, sym, 0});
        if (m < 0) internal("##SXTA_12P2.i1");
        // Multiplexer outputs are address bits 3 and up, so a flag on output 0 is tested with mask
        // 8.
        push(int32_t(1u << (3 + m)));
    }

    // 3P1 step list: the counter's unit(s).
    void place_counter(int sym, const char* full) {
        sxta_declaration& d = decl_of(sym);
        // Called on each use, so a counter that has its units already is left alone.
        if (d.first >= 0) return;
        int u = -1;
        for (int i = 0; i < sxta_counter_units; ++i)
            if (p.units[i].symbol == 0) {
                u = i;
                break;
            }
        const bool range = d.upper != 0;
        // A range needs a unit and the next one, so it can start on unit 0 or 1. If two single
        // counters are placed already, unit 2 is free but has no neighbour, and a range fails.
        // Testing u > 1 first keeps the second test inside the array.
        if (u < 0 || (range && (u > 1 || p.units[u + 1].symbol != 0))) fail2(full, p.symbols[size_t(sym)].name);
        sxta_counter_unit& a = p.units[u];
        a.symbol = sym;
        a.kind = d.kind;
        a.mode = d.from_zero ? 1 : 2;
        a.value = d.value;
        a.partner = -1;
        d.first = u;
        if (range) {
            sxta_counter_unit& b = p.units[u + 1];
            b.symbol = sym;
            b.kind = d.kind;
            b.mode = 2;
            b.value = d.upper;
            a.paired = b.paired = true;
            a.partner = u + 1;
            b.partner = u;
            d.second = u + 1;
        }
    }

    // 17P1 / 23P2.
    void selector_operand(int sym, int mode) {
        sxta_symbol& y = p.symbols[size_t(sym)];
        // A use is the selector together with its mode. The same selector tested in two modes
        // takes two multiplexer outputs and two data selectors.
        const sxta_pair pair{sym, mode};
        if (pass1()) {
            y.condition_mask |= level_bit();
            if (level < 0) y.global_condition = true;
            auto& g = p.selector_uses[sxta_max_levels];
            const bool in_global = std::find(g.begin(), g.end(), pair) != g.end();
            if (level < 0) {
                if (!in_global) {
                    if (g.size() >= 4) fail("##SXTA_17P1.3");
                    g.push_back(pair);
                }
            } else if (!in_global) {
                // Global lines come before the first label, so the global uses are complete by
                // now. They occupy outputs in this level too and are counted with its own.
                auto& own = p.selector_uses[level];
                if (std::find(own.begin(), own.end(), pair) == own.end()) {
                    if (own.size() >= 4 || own.size() + g.size() >= 4) fail("##SXTA_17P1.3");
                    own.push_back(pair);
                }
            }
            for (const sxta_pair& d : p.dsel)
                if (d == pair) return;
            // Symbol 0 marks a free slot. The slot's position later decides the input line, 513
            // for the first.
            for (sxta_pair& d : p.dsel)
                if (d.symbol == 0) {
                    d = pair;
                    return;
                }
            fail("##SXTA_17P1.2");
        }
        if (!pass2()) return;
        const sxta_mux_entry e{sxta_mux_entry::symbol, sym, mode};
        int m = sxta_mux_index(p, level, e);
        if (m < 0) m = take_mux(e, level < 0 ? "##SXTA_23P2.1" : "##SXTA_23P2.2");
        push(int32_t(1u << (3 + m)));
    }

    // Adds an entry and returns its output. Four outputs are available to a level, shared by the
    // global entries and its own.
    int take_mux(const sxta_mux_entry& e, const char* full) {
        const size_t g = p.global_mux.size();
        if (level < 0) {
            // A global entry takes an output in each level, so there must be room in all of them.
            for (int l = 0; l < sxta_max_levels; ++l)
                if (g + p.level_mux[l].size() >= 4) fail(full);
            // This moves the entries of the levels up by one output. That does no harm, because
            // lines before the first label are read before any formula of a level is written.
            p.global_mux.push_back(e);
            return int(g);
        }
        auto& own = p.level_mux[level];
        if (g + own.size() >= 4) fail(full);
        own.push_back(e);
        return int(g + own.size() - 1);
    }

    void break_operand(int b) {
        if (pass1()) {
            p.break_usage[b] |= level < 0 ? 0xFFFF : uint16_t(1u << level);
            return;
        }
        if (!pass2()) return;
        if (!dv() || !env.break_line) internal("##SXTA_12P2.i8");
        const sxta_mux_entry e{sxta_mux_entry::brk, break_codes[b], 0};
        int m = sxta_mux_index(p, level, e);
        if (m < 0) {
            // Asks which input line carries this breakpoint type. The answer becomes part of the
            // entry, so two breakpoints on one line still have separate entries.
            const int line = env.break_line(env.context, 32u << b);
            if (line < 0) {
                if (!p.break_declared[b]) warn("##SXTA_12P2.3", break_names[b]);
                push(1);
                push(1);
                push(-20);
                push(-21);
                return;
            }
            if (line < 512 || line > 527) internal("##SXTA_12P2.i9");
            sxta_mux_entry routed = e;
            routed.key = line;
            m = sxta_mux_index(p, level, routed);
            if (m < 0) m = take_mux(routed, level < 0 ? "##SXTA_12P2.1" : "##SXTA_12P2.2");
            // The new entry changes the selection codes, which the jumps read to set up the
            // multiplexers of their target level.
            fill_selection();
        }
        push(int32_t(1u << (3 + m)));
    }

    // 20P1 / 20P2: the expansion read as a condition.
    void inline_event(int ev) {
        // The scanner state is swapped for the expansion string and put back at the end, with the
        // event's own token current again; the caller then reads on. The anchor is set for the
        // outermost event alone, so errors point into the program text.
        const auto saved = s;
        const size_t saved_anchor = anchor;
        if (!expansion) anchor = s.tok_start;
        ++expansion;
        if (expansion > 8) internal("#SXTA_20P1.i0");
        s.src = sxta_inline_events[ev - stk_inline_event].expansion;
        s.pos = 0;
        s.in_condition = true;
        next();
        // The expansion is parsed as a complete condition before anything else is pushed, so it
        // acts as if in parentheses. A NOT before TRUE negates the whole expansion 1, 1, -20, -23
        // and not just its first part.
        condition_or();
        if (s.tok != stk_eot) internal(pass2() ? "#SXTA_20P2.i0" : "#SXTA_20P1.i0");
        --expansion;
        anchor = saved_anchor;
        s = saved;
    }

    // 21P1 / 12P2 for input lines.
    void input_line(int line) {
        // These lines are address bits themselves and need no multiplexer: 528 tests bit 0, and
        // 531 (_MUX0) tests bit 3.
        if (line >= 528) {
            push(int32_t(1u << (line - 528)));
            return;
        }
        const sxta_mux_entry e{sxta_mux_entry::line, line, 0};
        // The first pass reserves the output and the code pass looks it up, so both must reach
        // this point at the same level.
        if (pass1()) {
            if (sxta_mux_index(p, level, e) >= 0) return;
            take_mux(e, level < 0 ? "##SXTA_21P1.1" : "##SXTA_21P1.2");
            return;
        }
        if (!pass2()) return;
        const int m = sxta_mux_index(p, level, e);
        if (m < 0) internal("#SXTA_21P1.i1");
        push(int32_t(1u << (3 + m)));
    }

    // --- commands -----------------------------------------------------------------------------------

    void set_line(int ol) {
        if (!pass2()) return;
        instr->action |= 1ull << ol;
        // Remembers for the whole program that some instruction drives this line.
        p.used[ol] = true;
    }

    // Reads ".OPTION" when present (0 when there is none and none is
    // required): keys for a line end before the '.', a missing '.' and a
    // line end behind it.
    int option(const char* after_point_eol, const char* before_eol = nullptr, const char* no_point = nullptr) {
        // With a nonzero answer the option itself is the current token, and the caller must read
        // on. With 0 the current token is already the one behind the command, so the caller must
        // not.
        next();
        if (s.tok != stk_point) {
            if (no_point) {
                if (eol()) fail_eol(before_eol);
                fail(no_point);
            }
            return 0;
        }
        expect = gt_option;
        next();
        if (eol()) fail_eol(after_point_eol);
        return s.tok;
    }

    void command() {
        const int cmd = s.tok;
        // Tells the guidance which option list to offer if the text ends behind the '.'.
        option_command = cmd;
        switch (cmd) {
        case skw_break: {
            const int o = option("##SXTA_CommandBreak.1");
            if (o) {
                if (o != skw_trace) fail("##SXTA_CommandBreak.2");
                next();
            }
            set_line(sol_break_trace);
            break;
        }
        case skw_b:
        case skw_bus: {
            const int o = option("##SXTA_CommandBus.3");
            if (o) {
                if (o != skw_a) fail("##SXTA_CommandBus.4");
                next();
            }
            set_line(sol_bus_a);
            break;
        }
        case skw_continue:
            if (global) fail("##SXTA_CommandContinue.1");
            if (pass1()) cont_seen = true;
            // In the last level this target does not exist; sxta_make_level_program drops the jump
            // with a warning.
            if (pass2()) set_goto(level + 1, true);
            next();
            break;
        case skw_c:
        case skw_count:
        case skw_counter: {
            // The spellings are reduced to four codes, which counter_action expects. Without an
            // option the counter is incremented.
            int o = option("##SXTA_CommandCounter.1");
            if (o) {
                switch (o) {
                case skw_i: case skw_increment: case skw_e: case skw_enable: o = skw_increment; break;
                case skw_on: case skw_off: break;
                case skw_r: case skw_restart: o = skw_restart; break;
                default: fail("##SXTA_CommandCounter.2");
                }
                next();
            } else {
                o = skw_increment;
            }
            names("##SXTA_CommandCounter.3", "##SXTA_CommandCounter.4", "##SXTA_CommandCounter.5",
                  [&](int sym) { counter_action(sym, o); });
            break;
        }
        case skw_f:
        case skw_flag: {
            next();
            if (eol()) fail_eol("##SXTA_CommandFlag.1");
            if (s.tok != stk_point) fail("##SXTA_CommandFlag.2");
            // For this one token TRUE and FALSE are keywords. Left on, the flag would hide the
            // inline events of these names.
            flag_option = true;
            expect = gt_option;
            next();
            flag_option = false;
            if (eol()) fail_eol("##SXTA_CommandFlag.3");
            // 0 sets, 1 clears and 2 toggles; flag_action also uses the number as an index into
            // flag_levels.
            int o = 0;
            switch (s.tok) {
            case skw_true: case skw_on: o = 0; break;
            case skw_false: case skw_off: o = 1; break;
            case skw_t: case skw_toggle: o = 2; break;
            default: fail("##SXTA_CommandFlag.4");
            }
            next();
            names("##SXTA_CommandFlag.5", "##SXTA_CommandFlag.6", "##SXTA_CommandFlag.7",
                  [&](int sym) { flag_action(sym, o); });
            break;
        }
        case skw_goto: {
            expect = gt_label;
            next();
            if (eol()) fail_eol("##SXTA_CommandGoto.1");
            if (s.tok != stk_blank) fail("##SXTA_CommandGoto.2");
            next();
            if (s.tok != skw_start && !user(s.tok)) fail("##SXTA_CommandGoto.3");
            goto_target(s.tok);
            next();
            break;
        }
        case skw_o:
        case skw_out: {
            const int o = option("##SXTA_CommandOut.3", "##SXTA_CommandOut.1", "##SXTA_CommandOut.2");
            int n = -1;
            switch (o) {
            case skw_a: n = 0; break;
            case skw_b: n = 1; break;
            case skw_c: n = 2; break;
            case skw_d: n = 3; break;
            default: fail("##SXTA_CommandOut.4");
            }
            set_line(sol_out_a + n);
            next();
            break;
        }
        case skw_s:
        case skw_sample: {
            const int o = option("##SXTA_CommandSample.1");
            // Sample without an option means Sample.Enable.
            int ol = sol_sample_enable;
            if (o) {
                switch (o) {
                case skw_e: case skw_enable: ol = sol_sample_enable; break;
                case skw_on: ol = sol_sample_on; break;
                case skw_off: ol = sol_sample_off; break;
                default: fail("##SXTA_CommandSample.2");
                }
                next();
            }
            set_line(ol);
            break;
        }
        case skw_t:
        case skw_trigger: {
            const int o = option("##SXTA_CommandTrigger.3", "##SXTA_CommandTrigger.1", "##SXTA_CommandTrigger.2");
            int ol = 0;
            switch (o) {
            case skw_a: case skw_trace: ol = sol_trigger_a; break;
            case skw_p: case skw_pattern: ol = sol_trigger_pattern; break;
            // The same action line as Bus.A, so the two commands have the same effect.
            case skw_zembal: ol = sol_bus_a; break;
            case skw_puls: case skw_pulse: ol = sol_trigger_pulse; break;
            case skw_trcnt: ol = sol_trigger_trcnt; break;
            default: fail("##SXTA_CommandTrigger.4");
            }
            set_line(ol);
            next();
            break;
        }
        default: fail("##SXTA_Mod_Command.1");
        }
        expect = gt_after_command;
    }

    template <class F>
    void names(const char* eol_key, const char* blank_key, const char* name_key, F&& each) {
        expect = gt_names;
        if (eol()) fail_eol(eol_key);
        if (s.tok != stk_blank) fail(blank_key);
        next();
        if (eol()) fail_eol(eol_key);
        if (!user(s.tok)) fail(name_key);
        each(sym_of(s.tok));
        next();
        while (s.tok == stk_blank) {
            // The blank behind a name may lead to another name, to IF or to the next command. For
            // the latter two the state goes back to the blank, so that instruction_line finds it:
            // in "Counter c1 IF" the IF is read twice. Going back also undoes the condition mode
            // that IF switched on.
            const auto saved = s;
            const size_t count = p.symbols.size();
            try {
                next();
            } catch (const guide_stop&) {
                throw;
            }
            if (!user(s.tok)) {
                s = saved;
                p.symbols.resize(count);
                break;
            }
            each(sym_of(s.tok));
            next();
        }
    }

    void counter_action(int sym, int o) {
        sxta_symbol& y = p.symbols[size_t(sym)];
        const uint32_t counters = ssk_event | ssk_extern | ssk_time;
        if (pass1()) {
            // A name first met here was not declared. The masks set below feed the warnings about
            // counters that are tested but not driven, or the reverse.
            if (s.last_new) fail(o == skw_restart ? "##SXTA_22P1.1" : "##SXTA_5P1.1");
            if (!(y.kind & counters)) fail("##SXTA_5P1.2");
            if (o == skw_restart) y.restart_mask |= level_bit();
            else y.action_mask |= level_bit();
            return;
        }
        if (!pass2()) return;
        if (!(y.kind & counters) || y.declaration < 0) internal("##SXTA_11P2.i0");
        const sxta_declaration& d = decl_of(sym);
        if (d.first < 0) internal("##SXTA_11P2.i1");
        // A range counter has two units, which must be driven together to count alike. A second
        // unit of -1 is skipped.
        for (int u : {d.first, d.second}) {
            if (u < 0) continue;
            if (u >= sxta_counter_units) internal("##SXTA_11P2.i2");
            sxta_counter_unit& unit = p.units[u];
            switch (o) {
            // Each unit has four action bits: increment, on, off, restart. Restart of unit 1 is
            // bit 4 + 3 = 7.
            case skw_increment: instr->action |= 1ull << (4 * u); unit.increment_used = true; break;
            case skw_on: instr->action |= 1ull << (4 * u + 1); unit.on_used = true; break;
            case skw_off: instr->action |= 1ull << (4 * u + 2); unit.off_used = true; break;
            case skw_restart: instr->action |= 1ull << (4 * u + 3); unit.restart_levels |= level_bit(); break;
            default: internal("##SXTA_11P2.i3");
            }
        }
    }

    void flag_action(int sym, int o) {
        sxta_symbol& y = p.symbols[size_t(sym)];
        if (pass1()) {
            if (s.last_new) fail("##SXTA_18P1.1");
            if (!(y.kind & ssk_flag)) fail("##SXTA_18P1.2");
            y.action_mask |= level_bit();
            return;
        }
        if (!pass2()) return;
        const sxta_declaration& d = decl_of(sym);
        if (d.first < 0 || d.first > 1) internal("#SXTA_24P2.i0");
        // Each flag has two neighbouring bits, one to set it and one to clear it; both together
        // toggle it.
        const int set = sol_flag0_set + 2 * d.first;
        switch (o) {
        // Removes the opposite bit, so that of two commands for one flag in a line the later
        // counts. Left in, the pair would mean toggle.
        case 0: instr->action = (instr->action | 1ull << set) & ~(1ull << (set + 1)); break;
        case 1: instr->action = (instr->action | 1ull << (set + 1)) & ~(1ull << set); break;
        case 2: instr->action |= 3ull << set; break;
        default: internal("#SXTA_24P2.i1");
        }
        p.flag_levels[d.first][o] |= level_bit();
    }

    // 13P1 / 7P2.
    void goto_target(int t) {
        if (pass1()) {
            if (t == skw_start) {
                p.goto_start_used = true;
                // START can only be the first level, so a level that jumps to it must find it
                // defined. A global line stands before the labels and is checked in
                // end_of_declarations.
                if (level >= 0 && !p.start_defined) fail("##SXTA_13P1.2");
                if (level < 0) p.start_condition_mask = 0xFFFFFFFFu;
                else p.start_condition_mask |= 1u << level;
                record_jump(p.start_level);
                return;
            }
            sxta_symbol& y = symbol(t);
            // A jump may go to a label that comes later. The name is then marked as a target
            // alone, and end_of_declarations refuses it if no label of that name followed.
            const bool fresh = s.last_new || y.kind == ssk_goto;
            if (fresh) {
                y.kind |= ssk_goto;
                y.condition_mask |= level_bit();
                return;
            }
            if (y.kind & ssk_label) {
                y.kind |= ssk_goto;
                y.condition_mask |= level_bit();
                record_jump(y.level);
                return;
            }
            fail("##SXTA_13P1.1");
        }
        if (!pass2()) return;
        const int target = t == skw_start ? p.start_level : symbol(t).level;
        if (target < 0 || target >= sxta_max_levels) internal("##SXTA_7P2.i0");
        // The later GOTO wins, since set_goto replaces the jump fields.
        if (goto_seen >= 0 && goto_seen != target) warn("##SXTA_7P2.1");
        goto_seen = target;
        set_goto(target, false);
    }

    void record_jump(int target) {
        // A global jump belongs to no level and is not recorded. Otherwise the jumping level notes
        // its target: a jump to level 2 adds 4 to its mask.
        if (level < 0) return;
        const int n = p.level_name[level];
        if (n == skw_start) p.start_action_mask |= 1u << target;
        else if (n > 0) p.symbols[size_t(n)].action_mask |= 1u << target;
    }

    bool same_selection(int a, int b) const {
        for (int m = 0; m < 4; ++m)
            if (p.selection[a][m] != p.selection[b][m]) return false;
        return true;
    }

    // The jump fields of the current instruction.
    void set_goto(int target, bool cont) {
        // Stored even for a target behind the last level, so the generator can recognise such a
        // jump.
        instr->goto_level = target;
        if (target >= p.level_count) return;  // CONTINUE in the last level
        // An earlier GOTO of the same line may have filled these fields, and the parts below add
        // bits to them.
        instr->action &= ~sxta_route_bits;
        sxta_word_set_next_level(p, target, instr->action);
        // The jump also switches the multiplexers to what the target level wants to see, so its
        // conditions test the right lines.
        sxta_word_set_mux_fields(p, target, instr->action);
        const auto& dt = env.dead_times;
        if (level < 0) {
            // A global jump can start in any level. If one of them has other selections than the
            // target, the hold for a changed multiplexer is used.
            bool differs = false;
            for (int l = 0; l < p.level_count; ++l) differs |= !same_selection(l, target);
            sxta_word_hold(differs ? dt.mux_level : dt.level, instr->action);
            return;
        }
        // Staying in the level changes neither level nor multiplexers, so no hold is needed.
        if (target == level) return;
        const bool same = same_selection(level, target);
        if (cont) sxta_word_hold(same ? dt.level : std::max(dt.level, dt.mux_level), instr->action);
        else sxta_word_hold(same ? dt.level : dt.mux_level, instr->action);
    }

    // --- the program ---------------------------------------------------------------------------------

    void program() {
        bool instructions = false;
        expect = gt_line_start;
        next();
        for (;;) {
            expect = gt_line_start;
            if (s.tok == stk_blank) next();
            if (s.tok == stk_eol) {
                next();
                continue;
            }
            if (s.tok == stk_eot) break;
            if (is_decl_keyword(s.tok)) {
                // Declarations must stand before the first instruction or label, because the
                // instructions rely on them.
                if (instructions || level >= 0) fail("##SXTA_Mod_TrProg.1");
                declaration();
            } else if (s.tok == skw_start || user(s.tok)) {
                // A known name at the very end may be a label or the start of a longer word, so
                // the guidance stops here.
                if (pass == pass_kind::guide && user(s.tok) && at_end(s.pos)) throw guide_stop{};
                label();
                instructions = true;
                // A label may stand alone on its line; its instructions then follow on the next
                // ones.
                if (!eol()) instruction_line();
            } else if (is_command_keyword(s.tok)) {
                instructions = true;
                instruction_line();
            } else if (is_inline(s.tok)) {
                fail("##SXTA_Mod_TrProg.2");
            } else {
                fail("##SXTA_Mod_TrProg.4");
            }
            if (s.tok == stk_eot) break;
            // The line routines stop on the line end, so this reads the first token of the next
            // line.
            next();
        }
    }

    // 2P1: the end of the declaration pass.
    void end_of_declarations() {
        const uint32_t counters = ssk_event | ssk_extern | ssk_time;
        for (size_t i = 1; i < p.symbols.size(); ++i) {
            sxta_symbol& y = p.symbols[i];
            const bool cond = y.condition_mask != 0;
            const bool act = y.action_mask != 0 || y.restart_mask != 0;
            // Warns of names that do nothing useful: declared but not used, tested but not driven,
            // or driven but not tested.
            auto usage = [&](const char* none, const char* only_cond, const char* only_act) {
                if (!cond && !act) warn(none, y.name);
                else if (cond && !act) warn(only_cond, y.name);
                else if (!cond && act) warn(only_act, y.name);
            };
            if (y.kind & ssk_event) usage("#SXTA_2P1.6", "#SXTA_2P1.7", "#SXTA_2P1.8");
            else if (y.kind & ssk_extern) usage("#SXTA_2P1.17", "#SXTA_2P1.18", "#SXTA_2P1.19");
            else if (y.kind & ssk_time) usage("#SXTA_2P1.3", "#SXTA_2P1.4", "#SXTA_2P1.5");
            else if (y.kind & ssk_flag) {
                usage("#SXTA_2P1.9", "#SXTA_2P1.10", "#SXTA_2P1.11");
                // An unused flag loses its record, so it takes neither a flag number nor an output
                // below. Unused counters keep theirs.
                if (!cond && !act) {
                    p.declarations[size_t(y.declaration)].dropped = true;
                    y.declaration = -1;
                }
            } else if (y.kind & ssk_selector) {
                if (!cond) {
                    warn("#SXTA_2P1.2", y.name);
                    p.declarations[size_t(y.declaration)].dropped = true;
                    y.declaration = -1;
                }
            } else if (y.kind & ssk_label) {
            } else if (y.kind & ssk_goto) {
                // The name was a jump target, but no label followed.
                fail2("#SXTA_2P1.1", y.name);
            } else {
                internal("#SXTA_2P1.i0");
            }
        }
        if (p.goto_start_used && !p.start_defined) fail("#SXTA_2P1.12");
        // Without a START label the program begins in its first level.
        if (!p.start_defined) p.start_level = 0;
        for (size_t i = 1; i < p.symbols.size(); ++i) {
            // Counters used in conditions have their units already. The others, driven by commands
            // alone or unused, take what is left, so an unused counter can make the program fail
            // for lack of units.
            if ((p.symbols[i].kind & counters) && p.symbols[i].declaration >= 0) place_counter(int(i), "#SXTA_2P1.13");
        }
        int flags = 0;
        for (size_t i = 1; i < p.symbols.size(); ++i) {
            sxta_symbol& y = p.symbols[i];
            if (!(y.kind & ssk_flag) || y.declaration < 0) continue;
            // Flags are numbered in the order of their first mention; there are two.
            if (flags >= 2) fail2("#SXTA_2P1.14", y.name);
            p.flag_symbol[flags] = int(i);
            decl_of(int(i)).first = flags++;
        }
        // Multiplexers: flags, then selector uses.
        auto add_global = [&](const sxta_mux_entry& e, const std::string& name) {
            if (sxta_mux_index(p, -1, e) >= 0) return;
            if (p.global_mux.size() >= 4) fail2("#SXTA_2P1.15", name, "global");
            // The entry takes an output in each level, so one full level is enough to refuse it.
            // That level is named in the message.
            for (int l = 0; l < sxta_max_levels; ++l)
                if (p.global_mux.size() + p.level_mux[l].size() >= 4) fail2("#SXTA_2P1.16", name, level_text(l));
            p.global_mux.push_back(e);
        };
        auto add_level = [&](int l, const sxta_mux_entry& e, const std::string& name) {
            if (sxta_mux_index(p, l, e) >= 0) return;
            if (p.global_mux.size() + p.level_mux[l].size() >= 4) fail2("#SXTA_2P1.16", name, level_text(l));
            p.level_mux[l].push_back(e);
        };
        // Outputs are shared out here: global flags, then flags of single levels, then selector
        // uses. A global entry added late still moves the level entries up, which is harmless
        // because no formula exists yet and the code pass looks the outputs up afresh.
        for (int f = 0; f < 2; ++f) {
            const int sym = p.flag_symbol[f];
            if (!sym) continue;
            const sxta_symbol& y = p.symbols[size_t(sym)];
            const sxta_mux_entry e{sxta_mux_entry::symbol, sym, 0};
            if (y.global_condition) add_global(e, y.name);
        }
        for (int f = 0; f < 2; ++f) {
            const int sym = p.flag_symbol[f];
            if (!sym) continue;
            const sxta_symbol& y = p.symbols[size_t(sym)];
            if (y.global_condition) continue;
            const sxta_mux_entry e{sxta_mux_entry::symbol, sym, 0};
            for (int l = 0; l < sxta_max_levels; ++l)
                if (y.condition_mask & (1u << l)) add_level(l, e, y.name);
        }
        for (const sxta_pair& u : p.selector_uses[sxta_max_levels])
            add_global({sxta_mux_entry::symbol, u.symbol, u.mode}, p.symbols[size_t(u.symbol)].name);
        for (int l = 0; l < sxta_max_levels; ++l)
            for (const sxta_pair& u : p.selector_uses[l])
                add_level(l, {sxta_mux_entry::symbol, u.symbol, u.mode}, p.symbols[size_t(u.symbol)].name);
        fill_selection();
    }

    // SymbolToInLine.
    int entry_line(const sxta_mux_entry& e) const {
        switch (e.what) {
        case sxta_mux_entry::line: return e.id;
        case sxta_mux_entry::brk: return e.key;
        case sxta_mux_entry::symbol: {
            const sxta_symbol& y = p.symbols[size_t(e.id)];
            if (y.kind & ssk_flag) {
                const int f = y.declaration >= 0 ? p.declarations[size_t(y.declaration)].first : -1;
                if (f < 0 || f > 1) internal("#SXTA_SymbolToInLine.i1");
                return 521 + f;
            }
            if (y.kind & ssk_selector) {
                for (int n = 0; n < sxta_data_selectors; ++n)
                    if (p.dsel[n] == sxta_pair{e.id, e.key}) return 513 + n;
                internal("#SXTA_SymbolToInLine.i2");
            }
            internal("#SXTA_SymbolToInLine.i0");
        }
        }
        internal("#SXTA_SymbolToInLine.i4");
    }

    void fill_selection() {
        // Rebuilt from zero, since an added global entry shifts the columns of the levels. The
        // extra row behind the levels holds the global entries.
        for (auto& row : p.selection)
            for (int& c : row) c = 0;
        for (size_t i = 0; i < p.global_mux.size(); ++i) p.selection[sxta_max_levels][i] = entry_line(p.global_mux[i]) - 512;
        for (int l = 0; l < sxta_max_levels; ++l)
            for (size_t j = 0; j < p.level_mux[l].size(); ++j)
                p.selection[l][p.global_mux.size() + j] = entry_line(p.level_mux[l][j]) - 512;
    }

    void end_of_code() {
        for (int li = 0; li <= sxta_max_levels; ++li) {
            for (sxta_instruction& in : p.lists[li]) {
                if (in.goto_level < 0 || in.goto_level >= p.level_count) continue;
                // The jump fields are written again because a breakpoint operand further down may
                // have added an output after a jump copied the selections of its target.
                in.action &= ~sxta_route_bits;
                sxta_word_set_next_level(p, in.goto_level, in.action);
                sxta_word_set_mux_fields(p, in.goto_level, in.action);
                // A jump within the level needs no hold. For a global instruction the starting
                // level is unknown, so it gets one in any case.
                if (in.goto_level != li || li == sxta_max_levels) sxta_word_hold(env.dead_times.level, in.action);
            }
        }
    }

    // Sets the scanner and the parser back to the start of the text. Names and declarations in p
    // stay, since the second pass works with them.
    void reset_pass() {
        s = scan{};
        s.src = text;
        level = -1;
        global = true;
        list = sxta_max_levels;
        cont_seen = false;
        expansion = 0;
        instr = nullptr;
    }

    void run() {
        p = sxta_program{};
        p.probe = env.probe;
        // Comes before parsing, because the width of time counters and the SoC lookup depend on
        // the configuration.
        if (env.configure) env.configure(env.context, p.config);
        // Creates the placeholder at index 0, on which name_number and the tests for "no symbol"
        // rely.
        p.symbols.resize(1);
        reset_pass();
        pass = pass_kind::declarations;
        program();
        end_of_declarations();
        if (env.poll) env.poll(env.context);
    }

    void run_code() {
        reset_pass();
        pass = pass_kind::code;
        program();
        end_of_code();
        if (env.poll) env.poll(env.context);
    }
};

}  // namespace

// Errors leave as exceptions, and `out` then holds a partly built program. The callback between
// the passes sees units, flags and outputs assigned but no instructions yet, so what it changes
// there is taken up by the code pass.
void sxta_compile_text(const std::string& text, const sxta_environment& env, sxta_program& out) {
    compiler c(text, env, out);
    c.run();
    if (env.between_passes) env.between_passes(env.context, out);
    c.run_code();
}

namespace {

// The table offered at a guidance position.
int offered_table(int expect, int option_command, int guide_value, sxta_probe probe) {
    // Translates the place where the parse stopped into a table of prompts. The name in a
    // declaration has no table here, since it is free text that the caller handles itself.
    switch (expect) {
        case gt_line_start: return sgt_program_start;
        case gt_value: return guide_value;
        case gt_after_command: return sgt_command_position;
        case gt_names: return sgt_command_position;
        case gt_command: return sgt_instructions;
        case gt_operand: return sgt_condition;
        case gt_operator: return sgt_operator_operators;
        case gt_label: return sgt_goto;
        case gt_mode: return probe == sxta_probe::dravonel ? sgt_modes_dravonel : sgt_modes_sornix;
        case gt_prefix: return sgt_prefixes;
        case gt_breaks: return sgt_address;
        case gt_comment: return sgt_comment;
        case gt_option:
            switch (option_command) {
                case skw_break: return sgt_break_options;
                case skw_b: case skw_bus: return sgt_bus_options;
                case skw_o: case skw_out: return sgt_out_options;
                case skw_s: case skw_sample: return sgt_sample_options;
                case skw_c: case skw_count: case skw_counter: return sgt_counter_options;
                case skw_f: case skw_flag: return sgt_flag_options;
                case skw_t: case skw_trigger: return sgt_trigger_options;
                default: return sgt_none;
            }
        default: return sgt_none;
    }
}

}  // namespace

// Parses the text up to the cursor and derives the offered keys from the place where the parser
// stopped. The prompt tables are generated first, because the locks set below work on them.
sxta_guide sxta_syntax_guide(const std::string& text, const sxta_environment& env) {
    sxta_guide_state state;
    sxta_generate_softkeys(state, env, true, env.channel_softkeys);
    sxta_program p;
    compiler c(text, env, p);
    c.pass = pass_kind::guide;
    c.p.probe = env.probe;
    c.p.symbols.resize(1);
    c.reset_pass();
    try {
        // The scanner throws at the end of the text, so in the guide pass this is left by
        // guide_stop. A real error further in front goes on to the caller.
        c.program();
    } catch (const guide_stop&) {
    }
    sxta_guide g;
    const int table = offered_table(c.expect, c.option_command, c.guide_value, env.probe);
    // After a command (and while the names of a Counter or Flag command are
    // read) a further command, IF or the line end may follow.
    const bool open = c.expect == gt_after_command || c.expect == gt_names;
    for (const char* name : {"IF", "<return> ", " <name>  "})
        sxta_guide_set_locked(state, sgt_command_position, name, !open);
    if (c.expect == gt_decl_name) {
        g.labels.emplace_back(" <name>  ");
    } else {
        std::vector<std::string> labels;
        std::vector<std::vector<std::string>> groups;
        sxta_offered_keys(state, table, labels, groups);
        // The same label can be offered more than once; the first is kept. Labels and groups are
        // appended together, so their indexes match.
        for (size_t i = 0; i < labels.size(); ++i)
            if (std::find(g.labels.begin(), g.labels.end(), labels[i]) == g.labels.end()) {
                g.labels.push_back(std::move(labels[i]));
                g.groups.push_back(std::move(groups[i]));
            }
    }
    // The free-name case adds a label without a group; this gives it an empty one.
    g.groups.resize(g.labels.size());
    // The help topic: that of the record the last accepted token marked,
    // else that of the position.
    const bool command_position = c.expect == gt_option || c.expect == gt_after_command || c.expect == gt_command;
    const bool channel_position = c.expect == gt_prefix || c.expect == gt_mode;
    const sxta_guide_record* marked = sxta_entry_post(state, c.s.tok, command_position, channel_position);
    static const char* const topics[] = {"__SX_PRG_LABEL", "__SX_PRG_DECL_DATA", "__SX_PRG_DECL_DATA", "__SX_PRG_IF",
                                         "__SX_PRG_CMD_BREAK", "__SX_PRG_CONDITIONS", "__SX_PRG_CONDITIONS",
                                         "__SX_PRG_CMD_COUNTER", "__SX_PRG_CMD_COUNTER", "__SX_PRG_CMD_GOTO",
                                         "__SX_PRG_MODE", "__SX_PRG_DECL_SELECTOR", "__DV_PRG_DECL_ADDRESS", ""};
    g.help = sxta_convert_search_string(marked && marked->help ? marked->help : topics[c.expect], env.probe);
    return g;
}

// --- level programs ---------------------------------------------------------------------------

namespace {
enum sxta_opcode : uint32_t {
    // Codes of a small stack machine. A program is a row of 64-bit cells, and an operand takes the
    // cell behind its opcode. The skip codes count cells, not instructions.
    sop_next_index = 1,
    sop_next_word = 2,
    sop_clear_route = 3,
    sop_and = 4,
    sop_mask_index = 5,
    sop_skip2_if_zero = 6,
    sop_pop_skip2 = 7,
    sop_pop_skip3 = 8,
    sop_skip_below = 9,
    sop_jump = 10,
    sop_skip1 = 11,
    sop_nop12 = 12,
    sop_nop13 = 13,
    sop_nop14 = 14,
    sop_not = 15,
    sop_nop16 = 16,
    sop_limit = 17,
    sop_index = 18,
    sop_pointer = 19,
    sop_push0 = 20,
    sop_push1 = 21,
    sop_mask = 22,
    sop_or = 23,
    sop_set_bits = 24,
    sop_end = 25,
    sop_xor = 26,
};

struct code_writer {
    std::vector<uint64_t> cells;
    void op(uint32_t o) { cells.push_back(o); }
    void op(uint32_t o, uint64_t operand) {
        cells.push_back(o);
        cells.push_back(operand);
    }
};

// The interpreter steps by this. An opcode with an operand that is not listed here would have its
// operand run as the next opcode.
bool has_operand(uint64_t op) {
    return op == sop_jump || op == sop_limit || op == sop_index || op == sop_pointer || op == sop_mask ||
           op == sop_set_bits;
}
}  // namespace

// Writes a loop over the 128 addresses of the level. For level 1 the pointer is 1025 (byte offset
// 1024), and the index runs from 128 to 255. The low seven index bits are the lines that
// conditions test, the bits above are the level. Each round runs the instructions for one address
// and changes one word of eight bytes.
std::vector<uint64_t> sxta_make_level_program(const sxta_program& p, int level, const sxta_environment& env) {
    const int count = p.level_count == 0 ? 1 : p.level_count;
    code_writer w;
    w.cells.reserve(1024);
    w.op(sop_pointer, uint64_t(level) * 1024 + 1);  // image offset + 1 (0 is "no image")
    w.op(sop_index, uint64_t(level) * 128);
    w.op(sop_limit, uint64_t(level + 1) * 128);
    // The loop starts here, at cell 6. While the index is below the limit, the skip passes over
    // the one cell of sop_end.
    const size_t head = w.cells.size();
    w.op(sop_nop13);
    w.op(sop_skip_below);
    w.op(sop_end);
    auto emit = [&](const sxta_instruction& in, bool own) {
        uint64_t action = in.action;
        int target = in.goto_level;
        // This is CONTINUE in the last level. The jump is taken out and the other actions of the
        // line remain.
        if (own && target >= 0 && target >= count) {
            if (env.warning) env.warning(env.context, "#SXTA_MakeFormularMain.1", {}, 0);
            action &= ~sxta_route_bits;
            target = -1;
        }
        if (!in.formula.empty()) {
            for (int32_t item : in.formula) {
                if (item == 0) break;
                switch (item) {
                case -23: w.op(sop_or); break;
                case -22: w.op(sop_xor); break;
                case -21: w.op(sop_and); break;
                case -20: w.op(sop_not); break;
                default:
                    // Pushes 1 when the address has the tested bit, else 0. Mask 8 at address 136
                    // leaves 8, so the machine pushes 1 and skips the push of 0. For a zero result
                    // it skips the two cells of push 1 and skip, and pushes 0.
                    w.op(sop_mask, uint64_t(uint32_t(item)));
                    w.op(sop_mask_index);
                    w.op(sop_nop14);
                    w.op(sop_skip2_if_zero);
                    w.op(sop_push1);
                    w.op(sop_skip1);
                    w.op(sop_push0);
                }
            }
            w.op(sop_nop16);
            w.op(sop_nop12);
            // A false condition passes over the action. That is two cells for sop_set_bits and its
            // operand, and a third when sop_clear_route comes first. Another cell emitted in
            // between would need a longer skip.
            w.op(target >= 0 ? sop_pop_skip3 : sop_pop_skip2);
        }
        // Without this, the target of an earlier instruction for the same address would mix with
        // the new one, since setting bits is an OR.
        if (target >= 0) w.op(sop_clear_route);
        w.op(sop_set_bits, action);
    };
    // Global instructions come first, so that a jump of the level itself replaces a global one for
    // the same address. Actions other than jumps add up.
    for (const sxta_instruction& in : p.lists[sxta_max_levels]) emit(in, false);
    if (level >= 0 && level < sxta_max_levels)
        for (const sxta_instruction& in : p.lists[level]) emit(in, true);
    w.op(sop_next_index);
    w.op(sop_next_word);
    w.op(sop_jump, head);
    return std::move(w.cells);
}

// Changes the words that the image already holds: bits are added by instructions, and taken away
// by sop_clear_route alone. The caller therefore has to fill in the default words first. Faults in
// the program raise internal errors with the key of the place.
void sxta_run_level_program(const std::vector<uint64_t>& code, std::array<uint8_t, 4096>& image) {
    auto internal = [](const char* key) { throw trigger_error{sxta_internal_key, 0, key}; };
    if (code.empty()) internal("#SXTA_CodeInterpreter.i9");
    uint64_t i = 0, limit = 0, mask = 0;
    // -1 until sop_pointer has run, so an access before that is caught in current().
    int64_t word = -1;  // byte offset of the current word
    uint8_t stack[48];
    int sp = 0;
    size_t pc = 0;
    auto pop = [&](const char* key) -> uint8_t {
        if (sp == 0) internal(key);
        return stack[--sp];
    };
    auto push = [&](uint8_t v, const char* key) {
        // A condition that needs more than 48 intermediate results at once is refused here.
        if (sp >= 48) internal(key);
        stack[sp++] = v;
    };
    auto current = [&]() -> uint8_t* {
        if (word < 0 || size_t(word) + 8 > image.size()) internal("#SXTA_CodeInterpreter.i0");
        return image.data() + word;
    };
    // A guard against a program that never reaches its end.
    size_t steps = 0;
    // A round runs a cell at most once and a level has 128 rounds, so this allows about twice the
    // steps that a proper program needs.
    const size_t step_limit = code.size() * 256 + 1000;
    for (;;) {
        if (pc >= code.size()) internal("#SXTA_CodeInterpreter.i9");
        if (++steps > step_limit) internal("#SXTA_CodeInterpreter.i8");
        const uint64_t op = code[pc];
        const bool operand = has_operand(op);
        if (operand && pc + 1 >= code.size()) internal("#SXTA_CodeInterpreter.i9");
        const uint64_t arg = operand ? code[pc + 1] : 0;
        // The next position is worked out before the opcode runs. Skips add to it and a jump
        // replaces it.
        size_t after = pc + (operand ? 2 : 1);
        // "over n" skips the n cells (with their operands) after this one.
        auto over = [&](int n) { after += size_t(n); };
        switch (op) {
        case sop_next_index: ++i; break;
        case sop_next_word: word += 8; break;
        case sop_clear_route: {
            uint8_t* b = current();
            uint64_t v = 0;
            // The word is put together byte by byte, low byte first, so the image is the same on
            // any host.
            for (int k = 0; k < 8; ++k) v |= uint64_t(b[k]) << (8 * k);
            v &= ~sxta_route_bits;
            for (int k = 0; k < 8; ++k) b[k] = uint8_t(v >> (8 * k));
            break;
        }
        case sop_and: {
            // The order of the two pops does not matter, since AND, OR and XOR are symmetric.
            const uint8_t a = pop("#SXTA_CodeInterpreter.i1"), b = pop("#SXTA_CodeInterpreter.i1");
            push(a & b, "#SXTA_CodeInterpreter.i1");
            break;
        }
        // This destroys the mask, so the generator loads it again for each operand.
        case sop_mask_index: mask &= i; break;
        case sop_skip2_if_zero:
            if (mask == 0) over(2);
            break;
        case sop_pop_skip2:
            if (pop("#SXTA_CodeInterpreter.i6") == 0) over(2);
            break;
        case sop_pop_skip3:
            if (pop("#SXTA_CodeInterpreter.i7") == 0) over(3);
            break;
        case sop_skip_below:
            if (i < limit) over(1);
            break;
        case sop_jump:
            if (arg >= code.size()) internal("#SXTA_CodeInterpreter.i9");
            after = size_t(arg);
            break;
        case sop_skip1: over(1); break;
        case sop_nop12: case sop_nop13: case sop_nop14: case sop_nop16: break;
        case sop_not: {
            const uint8_t a = pop("#SXTA_CodeInterpreter.i1");
            push(a ? 0 : 1, "#SXTA_CodeInterpreter.i1");
            break;
        }
        case sop_limit: limit = arg; break;
        case sop_index: i = arg; break;
        case sop_pointer:
            if (arg == 0) internal("#SXTA_CodeInterpreter.i0");
            // Takes off the 1 that the generator added so that 0 could mean "no image".
            word = int64_t(arg - 1);
            break;
        case sop_push0: push(0, "#SXTA_CodeInterpreter.i5"); break;
        case sop_push1: push(1, "#SXTA_CodeInterpreter.i4"); break;
        case sop_mask: mask = arg; break;
        case sop_or: {
            const uint8_t a = pop("#SXTA_CodeInterpreter.i3"), b = pop("#SXTA_CodeInterpreter.i3");
            push(a | b, "#SXTA_CodeInterpreter.i3");
            break;
        }
        case sop_set_bits: {
            uint8_t* b = current();
            for (int k = 0; k < 8; ++k) b[k] |= uint8_t(arg >> (8 * k));
            break;
        }
        case sop_end: return;
        case sop_xor: {
            const uint8_t a = pop("#SXTA_CodeInterpreter.i2"), b = pop("#SXTA_CodeInterpreter.i2");
            push(a ^ b, "#SXTA_CodeInterpreter.i2");
            break;
        }
        default: internal("#SXTA_CodeInterpreter.i8");
        }
        pc = after;
    }
}

}  // namespace ksx
