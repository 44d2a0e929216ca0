/*
 * Turns trigger program text into 64-bit table entries, one per combination of level and input
 * state, together with a summary and a counter set-up block. anaicd_compile runs one
 * recursive-descent parser twice over the same text: the first pass collects symbols, declarations
 * and counter units, the second fills action words and postfix formulas. Between them
 * end_of_declarations hands out flag slots and multiplexer places, and the comparators are
 * programmed because the second pass asks for their lines. anaicd_ram_prog then evaluates the
 * formulas for each entry index, so it needs a program whose compile did not throw.
 * anaicd_syntax_guide reuses the first pass on unfinished text and reports what was expected where
 * the text stopped.
 */
#include "trigger/anaicd/anaicd_compiler.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iterator>

namespace ksx {

namespace {

// --- vocabulary -------------------------------------------------------------------------

struct keyword_row {
    const char* spelling;
    // Spellings may share a code, as AB and ALPHABREAK do with 263, while ADDR (261) and ADDRESS
    // (262) do not, so the tests further down list both. The codes start at 260, which lets the
    // declaration parsers reject a reserved word with tok >= 260.
    int code;
};
constexpr keyword_row keywords[] = {
    {"A", 260},       {"ADDR", 261},     {"ADDRESS", 262},      {"AB", 263},          {"ALPHABREAK", 263},
    {"B", 270},       {"BB", 271},       {"BETABREAK", 271},    {"BREAK", 272},       {"BUS", 273},
    {"C", 280},       {"CB", 281},       {"CHARLYBREAK", 281},  {"CONT", 282},        {"CONTINUE", 282},
    {"COUNT", 283},   {"COUNTER", 284},  {"DB", 290},           {"DELTABREAK", 290},  {"E", 300},
    {"EB", 301},      {"ECHOBREAK", 301}, {"ENABLE", 302},      {"EVENT", 303},       {"EVCNT", 304},
    {"EVENTCOUNTER", 304}, {"F", 310},   {"FALSE", 311},        {"FLAG", 312},        {"FLAGS", 313},
    {"GOTO", 320},    {"I", 340},        {"IF", 341},           {"INCREMENT", 342},   {"M", 350},
    {"MARK", 351},    {"O", 360},        {"OFF", 361},          {"ON", 362},          {"OTME", 363},
    {"OUT", 364},     {"P", 370},        {"ZEMBAL", 371},       {"PROGRAM", 372},     {"PULS", 373},
    {"PULSE", 374},   {"R", 380},        {"RESTART", 381},      {"S", 390},           {"SAMPLE", 391},
    {"START", 392},   {"T", 400},        {"TIME", 401},         {"TICNT", 402},       {"TIMECOUNTER", 402},
    {"TOGGLE", 403},  {"TRACE", 404},    {"TRIGGER", 405},      {"TRUE", 406},
};
// These repeat codes of the table above and must change with it.
constexpr int kw_if = 341, kw_start = 392, kw_true = 406, kw_false = 311;

// The comparison is exact in case; the scanner has already raised the letters to upper case. The
// result -1 lies outside the codes of the table, so callers test for k >= 0.
int keyword_code(const std::string& name) {
    for (const keyword_row& k : keywords)
        if (name == k.spelling) return k.code;
    return -1;
}
bool in_list(int c, std::initializer_list<int> l) {
    for (int x : l)
        if (x == c) return true;
    return false;
}
bool is_comparator(int c) { return in_list(c, {263, 271, 281, 290, 301}); }
// Any other code also falls to row 4, so callers test is_comparator first. The row picks the
// label, the declaration slot and the breakpoint mask: 281 gives row 2, and 0x20 << 2 is mask
// 0x80.
int comparator_row(int c) { return c == 263 ? 0 : c == 271 ? 1 : c == 281 ? 2 : c == 290 ? 3 : 4; }
const char* const comparator_labels[5] = {"AlphaBreak", "BetaBreak", "CharlyBreak", "DeltaBreak", "EchoBreak"};
// CONT (282) and GOTO (320) are not in this list. instruction_line uses it to accept a further
// command after a mere blank, and as further commands those two need a comma.
bool is_command(int c) {
    return in_list(c, {270, 272, 273, 280, 283, 284, 310, 312, 350, 351, 360, 364, 390, 391, 400, 405});
}
bool starts_instruction(int c) { return is_command(c) || c == 282 || c == 320; }
bool is_declaration(int c) { return in_list(c, {261, 262, 303, 304, 313, 363, 401, 402}); }

struct predefined_row {
    const char* name;
    const char* expansion;
};
// A row's place is added to aic_predefined to form its token. The expansion is formula text that
// expand compiles in place of the name; FALSE becomes x && !x and TRUE x || !x on one and the same
// line, which are constant whatever the state of the line.
constexpr predefined_row predefined[] = {
    {"BUSA", "_BUSA"},           {"FALSE", "_ZEROCNT0&&!_ZEROCNT0"}, {"TRUE", "_ZEROCNT0||!_ZEROCNT0"},
    {"__ZEROCNT0", "_ZEROCNT0"}, {"__ZEROCNT1", "_ZEROCNT1"},         {"__ZEROCNT2", "_ZEROCNT2"},
    {"__MUX0", "_MUX0"},         {"__MUX1", "_MUX1"},                 {"__MUX2", "_MUX2"},
    {"__MUX3", "_MUX3"},         {"__DUMMY_0", "_DUMMY_0"},           {"__SEL0", "_SEL0"},
    {"__SEL1", "_SEL1"},         {"__SEL2", "_SEL2"},                 {"__SEL3", "_SEL3"},
    {"__SEL4", "_SEL4"},         {"__SEL5", "_SEL5"},                 {"__SEL6", "_SEL6"},
    {"__SEL7", "_SEL7"},         {"__FLAG0", "_FLAG0"},               {"__FLAG1", "_FLAG1"},
    {"__BUSA", "_BUSA"},         {"__DUMMY_C", "_DUMMY_C"},           {"__DUMMY_D", "_DUMMY_D"},
    {"__DUMMY_E", "_DUMMY_E"},   {"__DUMMY_F", "_DUMMY_F"},
};
constexpr int predefined_count = int(std::size(predefined));

// The order is binding: a line's code is aic_input_first plus its place here, and the place itself
// becomes the multiplexer select. _SEL2 stands at place 3 and gives select 3. The sixteen names
// before _ZEROCNT0 have places 0 to 15 and so fit the four select bits of an action word.
constexpr const char* input_names[] = {"_DUMMY_0", "_SEL0",     "_SEL1",     "_SEL2",     "_SEL3",  "_SEL4",
                                       "_SEL5",    "_SEL6",     "_SEL7",     "_FLAG0",    "_FLAG1", "_BUSA",
                                       "_DUMMY_C", "_DUMMY_D",  "_DUMMY_E",  "_DUMMY_F",  "_ZEROCNT0",
                                       "_ZEROCNT1", "_ZEROCNT2", "_MUX0",    "_MUX1",     "_MUX2",  "_MUX3",
                                       "_LEVEL0",  "_LEVEL1",   "_LEVEL2"};

int find_predefined(const std::string& n) {
    for (int i = 0; i < predefined_count; ++i)
        if (n == predefined[i].name) return i;
    return -1;
}
// end_name calls this while an expansion text is read. A user who types one of these
// single-underscore names in a condition gets an ordinary symbol instead.
int find_input(const std::string& n) {
    for (int i = 0; i < int(std::size(input_names)); ++i)
        if (n == input_names[i]) return aic_input_first + i;
    return -1;
}

std::vector<anaicd_message_row> make_message_types() {
    // Row 0 is special: primary tests for it, does not record it as the message type and gives it
    // another line than the rest. If rows are added or moved, the index ranges in the last loop
    // below have to follow.
    std::vector<anaicd_message_row> v = {
        {"IN", 0, false, 0},     {"CM", 0x21, false, 0},  {"DBM", 3, false, 0},    {"DBSM", 0x0B, false, 0},
        {"DRM", 6, false, 0},    {"DRSM", 0x0E, false, 0}, {"DSM", 0, false, 0},   {"DWM", 5, false, 0},
        {"DWSM", 0x0D, false, 0}, {"EM", 8, false, 0},
    };
    static constexpr int em_sub[] = {0, 1, 2, 3, 5, 6, 7, 8, 0x24, 0x31};
    static constexpr const char* em_names[] = {"EM_0", "EM_1", "EM_2", "EM_3", "EM_5",
                                               "EM_6", "EM_7", "EM_8", "EM_24", "EM_31"};
    // These ten rows take the places 10 to 19, which the last loop skips.
    for (int i = 0; i < 10; ++i) v.push_back({em_names[i], 8, true, uint8_t(em_sub[i])});
    const std::vector<anaicd_message_row> tail = {{"HBM", 0x1C, false, 0}, {"HWM", 0x38, false, 0},
                                                  {"HWSM", 0x1D, false, 0}, {"IBM", 4, false, 0},
                                                  {"IBSM", 0x0C, false, 0}, {"OTM", 2, false, 0},
                                                  {"RBM", 0x1E, false, 0}, {"RFM", 0x1B, false, 0},
                                                  {"WHM", 0x0F, false, 0}};
    v.insert(v.end(), tail.begin(), tail.end());
    static constexpr const char* hex_rows[] = {"0", "2", "3", "4", "5", "6", "8", "8_0", "8_1", "8_2",
                                               "8_3", "8_5", "8_6", "8_7", "8_8", "8_24", "8_31", "B", "C", "D",
                                               "E", "F", "1B", "1C", "1D", "1E", "21", "38"};
    // The text before the underscore is the hexadecimal code, the text behind it the subcode: 8_24
    // becomes TCODE_8_24 with code 8 and subcode 0x24. Without an underscore find returns npos,
    // substr takes the whole text, and 1B becomes code 0x1B with no subcode.
    for (const char* h : hex_rows) {
        const std::string s = h;
        const size_t u = s.find('_');
        const uint8_t tcode = uint8_t(std::stoul(s.substr(0, u), nullptr, 16));
        const bool sub = u != std::string::npos;
        v.push_back({"TCODE_" + s, tcode, sub, sub ? uint8_t(std::stoul(s.substr(u + 1), nullptr, 16)) : uint8_t(0)});
    }
    // Adds a second spelling for rows 1 to 9 and 20 to 28, such as TCODE_DBM with code 3. The new
    // row is built as a temporary before push_back may move the vector, so reading v while it
    // grows uses valid elements.
    for (int i = 1; i < 29; ++i)
        if (i < 10 || i >= 20) v.push_back({"TCODE_" + v[size_t(i)].name, v[size_t(i)].tcode, false, 0});
    return v;
}

struct unit_row {
    const char* name;
    int number;
};
// PPCCORE has number 0, so a miss has to be told by -1 and not by zero.
constexpr unit_row unit_rows[] = {{"DMA", 1}, {"ETPU1", 2}, {"ETPU2", 3}, {"ETPUCDC", 4}, {"PPCCORE", 0}};

int find_message(const std::string& n) {
    const std::vector<anaicd_message_row>& m = anaicd_message_types();
    for (size_t i = 0; i < m.size(); ++i)
        if (m[i].name == n) return int(i);
    return -1;
}

}  // namespace

const std::vector<anaicd_message_row>& anaicd_message_types() {
    // Built on the first call and kept until the program ends. Message tokens and p.message_type
    // are row indexes into this vector, so the row order has to stay the same between scanning and
    // use.
    static const std::vector<anaicd_message_row> rows = make_message_types();
    return rows;
}

int anaicd_unit_number(const std::string& name) {
    for (const unit_row& u : unit_rows)
        if (name == u.name) return u.number;
    // Accepts UNIT0 to UNIT15 without leading zeros: UNIT7 gives 7 and UNIT15 gives 15, while
    // UNIT07 and UNIT16 give -1. The length test keeps d from being empty when d[0] is read.
    if (name.size() > 4 && name.compare(0, 4, "UNIT") == 0) {
        const std::string d = name.substr(4);
        if (d.size() <= 2 && std::isdigit(static_cast<unsigned char>(d[0])) &&
            (d.size() == 1 || (d[0] == '1' && d[1] >= '0' && d[1] <= '5')))
            return std::stoi(d);
    }
    return -1;
}

namespace {

// Bounds the recursion of primary, counted by depth, so that deeply nested brackets or a long run
// of ! end in an error instead of exhausting the call stack.
constexpr int condition_depth_max = 200;
// Counts must lie below this value, 2^45 - 1. The largest accepted end of a range is therefore one
// less, and the end plus one that counter_declaration stores still fits in 45 bits.
constexpr uint64_t count_limit = 0x1FFFFFFFFFFFull;
constexpr uint64_t count_default = 0x1FFFFFFFFFFEull;
// Times are shifted right by 8 bits in the set-up block, and time_max >> 8 is exactly
// count_default, so the largest time and the largest count give the same stored value.
constexpr uint64_t time_max = 9007199254740480ull;
// User names are tokens from -1 downwards. This value has to stay below the lowest of them, since
// is_user takes a negative token above it as a symbol.
constexpr int tok_unknown_input = -1000000;

// Both passes run the same parsing methods, and decl_pass decides at the places where they differ.
// The first records and checks names, the second emits actions and formulas.
enum class pass_kind { declarations, code };

// What the editor guidance offers next.
enum guide_table : int {
    // The state before a construct has announced what follows; guide_table_keys returns no labels
    // for it.
    gt_none,
    gt_line_decl,
    gt_line,
    gt_commands,
    gt_comparators,
    gt_address_values,
    gt_address_more,
    gt_name,
    gt_flag_more,
    gt_event_value,
    gt_time_value,
    gt_otme_value,
    gt_otme_unit,
    gt_units,
    gt_opt_break,
    gt_opt_bus,
    gt_opt_mark,
    gt_opt_out,
    gt_opt_trigger,
    gt_opt_sample,
    gt_opt_counter,
    gt_opt_flag,
    gt_counter_more,
    gt_after_command,
    gt_goto_target,
    gt_label_colon,
    gt_operand,
    gt_after_operand,
};
// The guidance run ends at the end of its text.
struct guide_end {};

const char* const decl_labels[] = {" ADDRESS ", "EVentCouNTer", "  FLAGS  ", "TImeCouNTer", "  OTME   "};
const char* const command_labels[] = {"  BREAK. ", "  Bus.   ", "CONTinue ", " Counter.", "  Flag.  ",
                                      "  GOTO   ", "  MARK.  ", "  OUT.   ", " Sample. ", "TRIGGER."};
const char* const after_command_labels[] = {" <komma> ", "    IF   ", "<return> ", " comment "};

// The softkeys of a table; a group entry opens the entries of its own
// table (its group list is not empty).
anaicd_guide guide_table_keys(int table, bool classic) {
    // groups runs parallel to labels: entry i of one belongs to entry i of the other. Plain labels
    // have an empty group, and the resize at the end fills up for labels that follow the last
    // group.
    anaicd_guide g;
    std::vector<std::string>& out = g.labels;
    auto add = [&](std::initializer_list<const char*> l) {
        for (const char* x : l) out.emplace_back(x);
    };
    auto group = [&](const char* label, std::vector<std::string> entries) {
        // Brings groups up to the labels added so far, so that the new group lands at the index of
        // its own label. In the operand table one plain label comes first, and the first group is
        // therefore stored at index 1.
        g.groups.resize(out.size());
        out.emplace_back(label);
        g.groups.push_back(std::move(entries));
    };
    const std::vector<std::string> command_list(std::begin(command_labels), std::end(command_labels));
    std::vector<std::string> level_list = {" <label> ", "  START  "};
    level_list.insert(level_list.end(), command_list.begin(), command_list.end());
    auto commands = [&] {
        for (const char* c : command_labels) out.emplace_back(c);
    };
    auto after_command = [&] {
        for (const char* c : after_command_labels) out.emplace_back(c);
    };
    switch (table) {
    case gt_line_decl:
        group("  decl   ", std::vector<std::string>(std::begin(decl_labels), std::end(decl_labels)));
        group("glob inst", command_list);
        group("loc instr", level_list);
        break;
    case gt_line:
        group("glob inst", command_list);
        group("loc instr", level_list);
        break;
    case gt_commands: commands(); break;
    case gt_comparators:
        for (const char* c : comparator_labels) out.emplace_back(c);
        break;
    case gt_address_values: add({"<address>", "<adrange>"}); break;
    case gt_address_more: add({"<address>", "<adrange>", "<return> ", "<options>"}); break;
    case gt_name: add({" <name>  "}); break;
    case gt_flag_more: add({" <name>  ", " <komma> ", "<return> "}); break;
    case gt_event_value: add({" <event> ", " <range> ", "<return> "}); break;
    case gt_time_value: add({" <time>  ", "<tmrange>", "<return> "}); break;
    case gt_otme_value: add({"<integer>"}); break;
    case gt_otme_unit: add({" </unitname> ", "<return> "}); break;
    case gt_units:
        for (const unit_row& u : unit_rows) out.emplace_back(u.name);
        for (int i = 0; i < 16; ++i) out.push_back("UNIT" + std::to_string(i));
        break;
    case gt_opt_break:
        add({" PROGRAM ", "  TRACE  "});
        after_command();
        break;
    case gt_opt_bus:
        add({"    A    "});
        after_command();
        break;
    case gt_opt_mark: add({"    A    ", "    B    "}); break;
    case gt_opt_out: add({"    A    ", "    B    ", "    C    "}); break;
    case gt_opt_trigger: add({"  PULSE  ", " ZEMBAL  "}); break;
    case gt_opt_sample:
        add({" Enable  ", "   ON    ", "   OFF   "});
        after_command();
        break;
    case gt_opt_counter:
        add({"Increment", " Restart ", " Enable  ", "   ON    ", "   OFF   ", " <name>  "});
        break;
    case gt_opt_flag: add({"  TRUE   ", "  FALSE  ", " Toggle  ", "   ON    ", "   OFF   "}); break;
    case gt_counter_more:
        add({" <name>  "});
        after_command();
        commands();
        break;
    case gt_after_command:
        after_command();
        commands();
        break;
    case gt_goto_target: add({" <name>  ", "  START  "}); break;
    case gt_label_colon: add({"    :    "}); break;
    case gt_operand: {
        add({"<usrdefined>"});
        // The predefined names with a label of their own (the others
        // begin with '_'), the message types of the first rows, the
        // comparators.
        std::vector<std::string> general, messages;
        for (const predefined_row& r : predefined)
            if (r.name[0] != '_') general.emplace_back(r.name);
        for (const anaicd_message_row& m : anaicd_message_types())
            if (m.name.compare(0, 6, "TCODE_") != 0) messages.push_back(m.name);
        group(" general ", general);
        group(" cpuspec ", messages);
        group("intertrigger", std::vector<std::string>(std::begin(comparator_labels), std::end(comparator_labels)));
        std::vector<std::string> operators = {"    !    ", "    (    "};
        // The letter forms of the operators are offered when the scanner accepts them, which is
        // when radix_mode is 0.
        if (classic) operators.emplace_back("    N:   ");
        group(" operator", operators);
        break;
    }
    case gt_after_operand:
        add({"    &&   ", "    ^^   ", "    ||   ", "    )    "});
        if (classic) add({"   :A:   ", "   :X:   ", "   :O:   "});
        add({"<return> ", " comment "});
        break;
    default: break;
    }
    g.groups.resize(out.size());
    return g;
}

// The help topic of a command keyword.
const char* command_topic(int code) {
    switch (code) {
    case 272: return "__A_PROG_CMD_BREAK";
    case 270:
    case 273: return "__A_PROG_CMD_BUS";
    case 350:
    case 351: return "__A_PROG_CMD_MARK";
    case 360:
    case 364: return "__A_PROG_CMD_OUT";
    case 400:
    case 405: return "__A_PROG_CMD_TRIGGER";
    case 390:
    case 391: return "__A_PROG_CMD_SAMPLE";
    case 280:
    case 283:
    case 284: return "__A_PROG_CMD_COUNTER";
    case 310:
    case 312: return "__A_PROG_CMD_FLAG";
    case 282: return "__A_PROG_CMD_CONT";
    case 320: return "__A_PROG_CMD_GOTO";
    default: return "";
    }
}

// State of one run over one text. src points into the caller's string, and env, opt and p are
// references, so these must outlive the object. The parser keeps one token of look-ahead in tok: a
// parsing method is entered with its first token loaded and returns with the token behind its
// construct loaded.
struct compiler {
    const vexa_environment& env;
    const anaicd_options& opt;
    anaicd_program& p;
    const char* src;
    size_t src_len;
    // Stands on the first character behind tok. The declarations hand it to the expression
    // callbacks and advance it by the characters used, which works because no further token has
    // been read ahead.
    size_t pos = 0;
    // A user name is its symbol number negated, so symbol 5 is read as -5; the other kinds are
    // told apart by code ranges.
    int tok = 0;
    size_t tok_start = 0;
    // Changes how names and ':' are read. It is set when the word IF is scanned and cleared at the
    // line end, so the token right behind IF is already read in condition mode.
    bool in_condition = false;
    bool flag_option = false;  // TRUE and FALSE are keywords
    // Nesting depth of expansion texts; non-zero means that src is one of those and not the user's
    // text.
    int expansion = 0;
    size_t anchor = 0;
    std::string name;
    // Tells whether the name just scanned created its symbol. The next user name overwrites it, so
    // a caller that needs it later must save it, as label does.
    bool last_new = false;
    pass_kind pass = pass_kind::declarations;
    // Number of the level being read, counted up at each label in both passes; -1 until the first
    // label.
    int level = -1;
    bool in_global = true;
    int instruction = -1;
    // 0 is the global list and 1 + n that of level n. It matters in the code pass, where
    // instructions are stored.
    int list = 0;
    int depth = 0;
    int bracket_depth = 0;
    // Symbol i has its position at index i - 1, because symbol 0 is a placeholder without a
    // position.
    std::vector<size_t> symbol_positions;
    // Editor guidance: what is expected next and the topic of the construct.
    bool guide = false;
    // The parser sets this before it calls next, so when next throws guide_end at the end of the
    // text, it names what may follow there.
    int expect = gt_none;
    const char* help = "";

    void want(int table) { expect = table; }
    void topic(const char* t) { help = t; }

    compiler(const std::string& text, const vexa_environment& e, const anaicd_options& o, anaicd_program& out)
        : env(e), opt(o), p(out), src(text.c_str()), src_len(text.size()) {}

    // --- errors --------------------------------------------------------------------------

    size_t where(size_t at) const { return expansion ? anchor : at; }
    [[noreturn]] void fail_at(const char* key, size_t at) const { throw trigger_error{key, where(at), {}}; }
    [[noreturn]] void fail(const char* key) const { fail_at(key, tok_start); }
    [[noreturn]] void fail_param(const char* key, const std::string& param, size_t at) const {
        throw trigger_error{key, where(at), param};
    }
    [[noreturn]] void internal(const char* check) const {
        throw trigger_error{anaicd_internal_error, where(tok_start), check};
    }
    void warn(const char* key, const std::string& param, size_t at) const {
        if (env.warning) env.warning(env.context, key, param, where(at));
    }

    // --- scanner -------------------------------------------------------------------------

    unsigned char at(size_t i) const { return i < src_len ? static_cast<unsigned char>(src[i]) : 0; }
    static bool name_char(unsigned char c) { return std::isalnum(c) || c == '_'; }
    bool decl_pass() const { return pass == pass_kind::declarations; }

    int name_number() {
        // The search starts at 1 because symbol 0 is the placeholder. A number is therefore at
        // least 1 and its negated token is below zero.
        for (size_t i = 1; i < p.symbols.size(); ++i)
            if (p.symbols[i].name == name) {
                last_new = false;
                return int(i);
            }
        if (name.size() >= 256) internal("##ANAICD_NameNr.i0");
        // The placeholder is not counted against the limit.
        if (p.symbols.size() - 1 >= size_t(anaicd_max_names)) fail("##ANAICD_NameNr.2");
        anaicd_symbol s;
        s.name = name;
        p.symbols.push_back(s);
        symbol_positions.push_back(tok_start);
        last_new = true;
        return int(p.symbols.size() - 1);
    }

    void end_name() {
        // The order of the lookups decides what a word means. In a condition comparators,
        // predefined names and message types come before the other keywords, so TRUE is a formula
        // there. Outside, keywords come first, and TRUE is a keyword only while flag_option is
        // set.
        const int k = keyword_code(name);
        if (in_condition) {
            if (is_comparator(k)) {
                tok = k;
                return;
            }
            const int e = find_predefined(name);
            if (e >= 0) {
                tok = aic_predefined + e;
                return;
            }
            const int m = find_message(name);
            if (m >= 0) {
                tok = aic_message_type + m;
                return;
            }
            // From here on an expansion text can name input lines but no further keywords or user
            // names, so it cannot add a symbol. An unmatched word becomes a token that primary
            // reports as an internal error.
            if (expansion) {
                const int l = find_input(name);
                tok = l >= 0 ? l : tok_unknown_input;
                return;
            }
            if (k >= 0) {
                tok = k;
                return;
            }
            tok = -name_number();
            return;
        }
        if (k >= 0 && ((k != kw_true && k != kw_false) || flag_option)) {
            tok = k;
            if (k == kw_if) in_condition = true;
            return;
        }
        const int e = find_predefined(name);
        if (e >= 0) {
            tok = aic_predefined + e;
            return;
        }
        const int m = find_message(name);
        if (m >= 0) {
            tok = aic_message_type + m;
            return;
        }
        // Unit names are looked up outside conditions, after the other vocabulary; the OTME
        // declaration expects one behind its slash.
        if (anaicd_unit_number(name) >= 0) {
            tok = aic_unit_name + anaicd_unit_number(name);
            return;
        }
        tok = -name_number();
    }

    void end_inside() {
        // Reached when the text ends within or right behind an unfinished token. An expansion text
        // may end so, since its last name has no character behind it. The user's text may not: a
        // last line that ends in a name, blank or comment without a newline is rejected.
        if (expansion) {
            if (!name.empty()) {
                end_name();
                return;
            }
            tok = tok_eot;
            return;
        }
        if (guide) {
            // A complete keyword or name of the vocabulary is taken; a user
            // name or a part of a word ends the guidance here.
            if (!name.empty()) {
                // A finished vocabulary word lets the parser go on and announce what follows it.
                // For a name that may still be typed further the run stops here, and expect still
                // holds the table for that place.
                const bool known = in_condition ? is_comparator(keyword_code(name)) || find_predefined(name) >= 0 ||
                                                      find_message(name) >= 0 || keyword_code(name) == kw_if
                                                : keyword_code(name) >= 0 || anaicd_unit_number(name) >= 0;
                if (known) {
                    end_name();
                    return;
                }
            }
            throw guide_end{};
        }
        fail_at("##ANAICD_GetSymbol.4", pos);
    }

    // A state machine that reads one token. State 1 is the start, 2 a comment, 3 a name beginning
    // with N, 5 other names, 6 and 7 the :A: forms, 10 a newline taken, 11 blanks, 12 a comma, 13
    // to 15 the doubled operators and 16 a slash. A token ends before the first character that
    // does not belong to it, and the next call starts there.
    void next() {
        name.clear();
        int state = 1;
        char letter = 0;
        tok_start = pos;
        for (;;) {
            const unsigned char c = at(pos);
            const unsigned char u = static_cast<unsigned char>(std::toupper(c));
            // A zero byte or the control character 0x1A ends the text as well, even before
            // src_len.
            const bool eot = pos >= src_len || c == 0 || c == 0x1A;
            switch (state) {
            case 1:
                tok_start = pos;
                if (eot) {
                    if (guide && !expansion) throw guide_end{};
                    tok = tok_eot;
                    return;
                }
                // Numbers are not tokens: values are read by the evaluate and options callbacks at
                // known places, so a digit at the start of a token is an error.
                if (std::isdigit(u)) fail_at("##ANAICD_GetSymbol.1", pos);
                if (std::isalpha(u) || u == '_') {
                    name += char(u);
                    // N needs a state of its own because N: is a negation, while N alone or NAME
                    // is an ordinary name.
                    state = u == 'N' ? 3 : 5;
                    ++pos;
                    continue;
                }
                switch (u) {
                case '(': ++pos; tok = tok_lparen; return;
                case ')': ++pos; tok = tok_rparen; return;
                case '.': ++pos; tok = tok_point; return;
                case '!': ++pos; tok = tok_not; return;
                case ':':
                    ++pos;
                    // Outside a condition the colon ends a label; inside one it may open :A:, :X:
                    // or :O:.
                    if (!in_condition) {
                        tok = tok_colon;
                        return;
                    }
                    state = 6;
                    continue;
                case ';': state = 2; ++pos; continue;
                case ',': state = 12; ++pos; continue;
                case ' ':
                case '\t': state = 11; ++pos; continue;
                // A carriage return is skipped here and among blanks, so a line end of CR and LF
                // gives the same tokens as LF alone.
                case '\r': ++pos; continue;
                case '\n': state = 10; ++pos; continue;
                case '/': state = 16; ++pos; continue;
                case '&': state = 15; ++pos; continue;
                case '^': state = 14; ++pos; continue;
                case '|': state = 13; ++pos; continue;
                default: fail_at("##ANAICD_GetSymbol.3", pos);
                }
            case 2:  // comment
                if (eot) {
                    end_inside();
                    return;
                }
                ++pos;
                // The newline behind a comment still yields tok_eol, so a comment cannot join two
                // lines.
                if (c == '\n') state = 10;
                continue;
            case 3:
                if (name_char(u)) {
                    name += char(u);
                    state = 5;
                    ++pos;
                    continue;
                }
                if (u == ':') {
                    // The letter forms N:, :A:, :X: and :O: belong to radix_mode 0; in other modes
                    // they are an error and do not get a different reading.
                    if (env.radix_mode != 0) fail_at("##ANAICD_GetSymbol.9", pos);
                    ++pos;
                    name.clear();
                    tok = tok_not;
                    return;
                }
                if (eot) {
                    end_inside();
                    return;
                }
                end_name();
                return;
            case 5:
                if (name_char(u)) {
                    if (name.size() >= 256) internal("##ANAICD_NameNr.i0");
                    name += char(u);
                    ++pos;
                    continue;
                }
                if (eot) {
                    end_inside();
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
                    end_inside();
                    return;
                }
                tok = tok_colon;
                return;
            case 7:
                if (u == ':') {
                    if (env.radix_mode != 0) fail_at("##ANAICD_GetSymbol.9", pos);
                    ++pos;
                    tok = letter == 'A' ? tok_and : letter == 'X' ? tok_xor : tok_or;
                    return;
                }
                if (eot) {
                    end_inside();
                    return;
                }
                fail_at("##ANAICD_GetSymbol.2", pos);
            case 10:
                // The newline is already consumed. A condition ends with its line, which is why
                // both modes are reset here; a newline inside an expansion text would leave them
                // alone, as the condition around it goes on.
                tok = tok_eol;
                if (!expansion) {
                    in_condition = false;
                    flag_option = false;
                }
                return;
            case 11:
                // Blanks are absorbed into a comment, comma or newline that follows them, so
                // tok_blank tells the parser that something else follows on the same line. The
                // character behind the blanks is not consumed, and pos then stands exactly where a
                // declaration value begins.
                if (u == ' ' || u == '\t' || u == '\r') {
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
                } else if (u == '/' && at(pos + 1) == '/') {
                    state = 2;
                    pos += 2;
                } else if (eot) {
                    end_inside();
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
                    end_inside();
                    return;
                }
                tok = tok_comma;
                return;
            case 13:
            case 14:
            case 15: {
                // A single |, ^ or & is no operator; its twin must follow at once, and each sign
                // has an error key of its own.
                const unsigned char twin = state == 13 ? '|' : state == 14 ? '^' : '&';
                if (u == twin) {
                    ++pos;
                    tok = state == 13 ? tok_or : state == 14 ? tok_xor : tok_and;
                    return;
                }
                if (eot) {
                    end_inside();
                    return;
                }
                fail_at(state == 13 ? "##ANAICD_GetSymbol.5" : state == 14 ? "##ANAICD_GetSymbol.6"
                                                                           : "##ANAICD_GetSymbol.7",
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
            default: internal("#ANAICD_GetSymbol.i1");
            }
        }
    }

    static bool is_user(int t) { return t < 0 && t > tok_unknown_input; }
    static bool is_predefined(int t) { return t >= aic_predefined && t < aic_predefined + predefined_count; }
    static bool is_message(int t) {
        return t >= aic_message_type && t < aic_message_type + int(anaicd_message_types().size());
    }
    static bool is_input(int t) { return t >= aic_input_first && t <= aic_input_last; }
    static bool is_unit(int t) { return t >= aic_unit_name && t < aic_unit_name + 16; }
    void skip_blank() {
        if (tok == tok_blank) next();
    }
    // The bit under which a use is recorded. Level n has bit n, which anaicd_ram_prog later
    // compares with the number of the level an entry leads to; global code has a separate bit.
    uint32_t level_bit() const { return in_global ? anaicd_use_global : (1u << level); }
    // The global multiplexer list is stored behind those of the levels, at index anaicd_levels.
    int level_index() const { return in_global ? anaicd_levels : level; }

    // --- multiplexer lists ------------------------------------------------------------------

    // The place of an entry in the lists the current section sees, -1 none.
    int find_mux(int what, int lv) const {
        // Global entries are visible in each level and are searched first, so a line or symbol
        // already selected globally takes no second place in a level. A caller in the global
        // section sees the global list alone.
        for (int j = 0; j < anaicd_muxes; ++j)
            if (p.mux[anaicd_levels][j].what == what) return j;
        if (lv < anaicd_levels)
            for (int j = 0; j < anaicd_muxes; ++j)
                if (p.mux[lv][j].what == what) return j;
        return -1;
    }
    // Appends an entry in the current section; -1 when full.
    int append_mux(int what, int lv) {
        // Places are shared: global entries fill them from 0 and a level's own entries follow.
        // With one global entry and own entries at 1 and 2, a new global entry takes place 1 and
        // the own ones move to 2 and 3. Room is tested in all levels before anything moves, so a
        // refusal leaves the lists unchanged.
        if (lv == anaicd_levels) {
            if (p.global_count >= anaicd_muxes) return -1;
            for (int l = 0; l < anaicd_levels; ++l)
                if (p.own_count[l] + p.global_count >= anaicd_muxes) return -1;
            // Every level's own entries move up by one place.
            for (int l = 0; l < anaicd_levels; ++l) {
                // Runs downwards so that an entry is copied before it is overwritten. Formulas
                // hold places as fixed bits, but global code is compiled before the levels, so no
                // level formula has been emitted when its entries move.
                for (int j = anaicd_muxes - 1; j > p.global_count; --j) p.mux[l][j] = p.mux[l][j - 1];
                // The level's own table is left empty at a global place. selection_bits and
                // anaicd_ram_prog combine the two selects with OR and depend on one of them being
                // zero.
                p.mux[l][p.global_count] = {};
            }
            p.mux[anaicd_levels][p.global_count] = {what, 0, false};
            return p.global_count++;
        }
        const int j = p.own_count[lv] + p.global_count;
        if (j >= anaicd_muxes) return -1;
        p.mux[lv][j] = {what, 0, false};
        ++p.own_count[lv];
        return j;
    }

    // --- formulas ----------------------------------------------------------------------------

    anaicd_instruction& current() {
        // The callers reach this in the code pass, after instruction_line has added the
        // instruction.
        if (instruction < 0) internal("#ANAICD_14P2.i0");
        return p.lists[list][size_t(instruction)];
    }
    void push(int32_t code) {
        // Formulas are in postfix order: operands are masks of index bits, operators the rpn_
        // codes. Nothing is stored in the declaration pass, so the grammar methods can call this
        // without asking which pass runs.
        if (!decl_pass()) current().formula.push_back(code);
    }
    void push_false() {
        // Bit 0 and not bit 0: a constant false made from ordinary operands, since formula_holds
        // knows no constants.
        push(1);
        push(1);
        push(rpn_not);
        push(rpn_and);
    }
    // Multiplexer outputs are the index bits from 3 upwards: place 0 gives mask 8 and place 2
    // gives mask 32, while counter unit n is tested at bit n.
    void push_mux(int j) { push(int32_t(1) << (3 + j)); }

    void operand_line(int line) {
        // Lines from aic_zerocnt0 on are index bits themselves: the third line behind it gives
        // mask 1 << 3 = 8, the bit push_mux uses for place 0. Lower lines come through an entry
        // that primary made in the declaration pass, so a missing one is an internal error.
        if (line >= aic_zerocnt0) {
            push(int32_t(1) << ((line - aic_zerocnt0) % 32));
            return;
        }
        const int j = find_mux(line, level_index());
        if (j < 0) internal(in_global ? "##ANAICD_12P2.i0" : "##ANAICD_12P2.i1");
        push_mux(j);
    }

    void operand_comparator(int code) {
        // Runs in the code pass, after the comparators were programmed, because the line of a
        // comparator is asked from the environment here. The first use in a section adds the entry
        // and later uses find it again.
        const int row = comparator_row(code);
        const int lv = level_index();
        int j = find_mux(code, lv);
        if (j < 0) {
            j = append_mux(code, lv);
            if (j < 0) fail(in_global ? "##ANAICD_12P2.1" : "##ANAICD_12P2.2");
            anaicd_mux_entry& e = p.mux[lv][j];
            // The argument is the mask that address_declaration stores in the name field of the
            // declaration.
            const int line = env.breakpoint_line ? env.breakpoint_line(env.context, 0x20u << row) : -1;
            // A comparator without a line keeps its place but tests as false, so the formula stays
            // well formed and the rest of the condition still counts. The missing line gives a
            // warning when the program did not declare the comparator.
            if (line < 0) {
                if (!p.comparator_declared[row]) warn("##ANAICD_12P2.3", comparator_labels[row], tok_start);
                e.always_false = true;
            } else {
                if (line < aic_input_first || line > aic_input_last) internal("#ANAICD_12P2.i2");
                e.select = line - aic_input_first;
            }
        }
        if (find_entry(code, lv).always_false) push_false();
        else push_mux(j);
    }
    // The same search as in find_mux, but it returns the entry from whichever list holds it and
    // treats a miss as an internal error.
    const anaicd_mux_entry& find_entry(int what, int lv) const {
        for (int j = 0; j < anaicd_muxes; ++j)
            if (p.mux[anaicd_levels][j].what == what) return p.mux[anaicd_levels][j];
        for (int j = 0; j < anaicd_muxes; ++j)
            if (p.mux[lv][j].what == what) return p.mux[lv][j];
        internal("#ANAICD_12P2.i3");
    }

    void operand_symbol(int sym) {
        const anaicd_symbol& s = p.symbols[size_t(sym)];
        // A range from 5 to 9 uses two units loaded with 5 and 10 and is true while the first line
        // is on and the second is off. A range from 0 to 9 needs one unit, loaded with 10, and its
        // negation. A plain value tests its single line.
        if (s.kind & (ask_event | ask_time)) {
            if (s.declaration < 0) internal("#ANAICD_SyToInLine.i0");
            const anaicd_declaration& d = p.declarations[size_t(s.declaration)];
            if (d.unit < 0) internal("#ANAICD_SyToInLine.i0");
            const int32_t first = int32_t(1) << d.unit;
            if (d.range_from_zero) {
                push(first);
                push(rpn_not);
            } else if (d.second_unit >= 0) {
                push(first);
                push(int32_t(1) << d.second_unit);
                push(rpn_not);
                push(rpn_and);
            } else {
                push(first);
            }
            return;
        }
        if (s.kind & ask_flag) {
            // end_of_declarations has already placed the flags, so a missing entry is an internal
            // error and is not added here.
            const int j = find_mux(-sym, level_index());
            if (j < 0) internal(in_global ? "##ANAICD_12P2.i7" : "##ANAICD_12P2.i8");
            push_mux(j);
            return;
        }
        if (s.kind & ask_otme) {
            const int which = p.otme_symbol[0] == sym ? 0 : p.otme_symbol[1] == sym ? 1 : -1;
            if (which < 0) internal("#ANAICD_SyToInLine.i1");
            const int lv = level_index();
            int j = find_mux(-sym, lv);
            if (j < 0) {
                j = append_mux(-sym, lv);
                if (j < 0) fail(in_global ? "##ANAICD_12P2.1" : "##ANAICD_12P2.2");
                p.mux[lv][j].select = (which == 0 ? 517 : 518) - aic_input_first;
            }
            push_mux(j);
            return;
        }
        internal("#ANAICD_SyToInLine.i0");
    }

    // A counter takes its unit when a condition first tests it.
    bool assign_unit(int sym) {
        // Returns true at once for a counter that already has a unit, so it can be called at each
        // use and again for the leftovers in end_of_declarations. Tested counters thus get their
        // units in the order of their first test.
        anaicd_symbol& s = p.symbols[size_t(sym)];
        anaicd_declaration& d = p.declarations[size_t(s.declaration)];
        if (d.unit >= 0) return true;
        int j = -1;
        for (int u = 0; u < anaicd_units; ++u)
            if (p.units[u].kind == 0) {
                j = u;
                break;
            }
        if (j < 0) return false;
        const int kind = (s.kind & ask_time) ? akd_time : akd_event;
        // A range needs two neighbouring units and can begin at unit 0 or 1. After two single
        // counters j is 2 and the range fails, even if that one unit is free.
        if (d.has_second) {
            if (j > 1 || p.units[j + 1].kind != 0) return false;
            // Both units carry the same symbol and name each other as partner; the first holds the
            // lower bound, the second the upper value.
            p.units[j] = {sym, kind, 2, true, j + 1, d.first};
            p.units[j + 1] = {sym, kind, 2, true, j, d.second};
            d.unit = j;
            d.second_unit = j + 1;
            return true;
        }
        p.units[j] = {sym, kind, d.range_from_zero ? 1 : 2, false, -1, d.first};
        d.unit = j;
        return true;
    }

    void uses_in_condition(int sym) {
        // A name created by this very token cannot have been declared before it, so last_new means
        // an undeclared name.
        if (last_new) fail("##ANAICD_3P1.1");
        anaicd_symbol& s = p.symbols[size_t(sym)];
        if (s.kind & (ask_event | ask_time)) {
            s.condition_use |= level_bit();
            if (!assign_unit(sym)) fail("##ANAICD_3P1.2");
            return;
        }
        if (s.kind & ask_flag) {
            s.condition_use |= level_bit();
            return;
        }
        if (s.kind & ask_otme) {
            s.condition_use |= level_bit();
            if (p.otme_symbol[0] == sym || p.otme_symbol[1] == sym) return;
            // Symbol number 0 marks a free slot. The two slots are filled in the order of first
            // use in a condition, so a declared but untested OTME takes none, and a third tested
            // one fails.
            const int which = p.otme_symbol[0] == 0 ? 0 : p.otme_symbol[1] == 0 ? 1 : -1;
            if (which < 0) fail("##ANAICD_3P1.4");
            const anaicd_declaration& d = p.declarations[size_t(s.declaration)];
            p.otme_symbol[which] = sym;
            p.otme_value[which] = d.otme_value;
            p.otme_unit[which] = d.unit;
            return;
        }
        // A label or an undeclared name.
        fail("##ANAICD_3P1.1");
    }

    void expand(const char* text) {
        // Compiles a fixed text in the middle of the user's condition by pointing the scanner at
        // it and restoring the scanner state afterwards. The current token comes back as the
        // expanded name, so the caller must call next to get behind it.
        if (expansion >= 4) internal("#ANAICD_20P1.i2");
        const char* saved_src = src;
        const size_t saved_len = src_len, saved_pos = pos, saved_start = tok_start;
        const int saved_tok = tok;
        const std::string saved_name = name;
        const int saved_brackets = bracket_depth;
        // The outermost name is the place to report, also for texts nested within it.
        if (expansion == 0) anchor = tok_start;
        ++expansion;
        src = text;
        src_len = std::strlen(text);
        pos = 0;
        bracket_depth = 0;
        next();
        condition();
        // The text has to be one complete condition; a remainder points to the built-in tables and
        // not to the user's program, hence the internal error.
        if (tok != tok_eot) internal(decl_pass() ? "#ANAICD_20P1.i2" : "#ANAICD_20P2.i0");
        --expansion;
        src = saved_src;
        src_len = saved_len;
        pos = saved_pos;
        tok_start = saved_start;
        tok = saved_tok;
        name = saved_name;
        bracket_depth = saved_brackets;
    }

    // --- conditions --------------------------------------------------------------------------

    void condition() {
        // A grammar level emits its operator after the second operand, which gives postfix order
        // and makes && bind tighter than ^^ and ^^ tighter than ||. AB||BB&&CB is stored as AB,
        // BB, CB, and, or.
        if (!expansion) topic("__A_PROG_CONDITIONS");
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
    void primary() {
        // depth is raised on entry and lowered at the end, so it measures nesting and not length;
        // instruction_line resets it for each IF.
        if (++depth > condition_depth_max) fail("##ANAICD_Mod_T3.8");
        if (tok == tok_blank) {
            want(gt_operand);
            next();
        }
        if (tok == tok_not) {
            want(gt_operand);
            next();
            // The recursion takes a single operand or bracket, so !AB&&BB negates AB alone.
            primary();
            push(rpn_not);
        } else if (tok == tok_lparen) {
            want(gt_operand);
            next();
            ++bracket_depth;
            condition();
            --bracket_depth;
            if (tok == tok_eol || tok == tok_eot) fail("##ANAICD_Mod_T3.1");
            if (tok != tok_rparen) fail("##ANAICD_Mod_T3.2");
            want(gt_after_operand);
            next();
        } else if (is_comparator(tok)) {
            if (expansion) internal("##ANAICD_Mod_T3.i0");
            // Skipped in the declaration pass, because the lines are asked for after the
            // comparators have been programmed between the passes.
            if (!decl_pass()) operand_comparator(tok);
            if (!expansion) topic("__A_PROG_DECL_ADDR");
            want(gt_after_operand);
            next();
        } else if (is_user(tok)) {
            // The first pass checks the name and claims counter units and OTME slots; the second
            // emits operands that depend on them.
            if (decl_pass()) uses_in_condition(-tok);
            else operand_symbol(-tok);
            if (!expansion) want(gt_after_operand);
            next();
        } else if (is_predefined(tok)) {
            const int row = tok - aic_predefined;
            // Runs in both passes: the first claims multiplexer places for the lines of the text,
            // the second emits the formula that refers to them.
            expand(predefined[row].expansion);
            if (!expansion) {
                topic(std::strcmp(predefined[row].name, "BUSA") == 0 ? "__A_PROG_OTHEREVENT" : "+ANAICD");
                want(gt_after_operand);
            }
            next();
        } else if (is_message(tok)) {
            const int row = tok - aic_message_type;
            // A program can select one message type. Names with the same code and subcode may be
            // mixed, as DBM and TCODE_3 are both code 3 without subcode, but EM (8) and EM_2 (8
            // with subcode 2) clash. Row 0 takes no part in this.
            if (decl_pass() && row != 0) {
                const std::vector<anaicd_message_row>& m = anaicd_message_types();
                if (p.message_type < 0) {
                    p.message_type = row;
                } else {
                    const anaicd_message_row& a = m[size_t(p.message_type)];
                    const anaicd_message_row& b = m[size_t(row)];
                    if (a.tcode != b.tcode || a.has_subcode != b.has_subcode || a.subcode != b.subcode)
                        fail("##ANAICD_20P1.2");
                }
            }
            expand(row == 0 ? "_DUMMY_E" : "_DUMMY_F");
            if (!expansion) {
                topic("+ANAICD");
                want(gt_after_operand);
            }
            next();
        } else if (is_input(tok)) {
            if (!expansion) internal("##ANAICD_Mod_T3.i1");
            if (decl_pass()) {
                // Lines below aic_zerocnt0 need a multiplexer place in the current section, shared
                // by repeated uses; the other lines are index bits and need none.
                if (tok < aic_zerocnt0 && find_mux(tok, level_index()) < 0 && append_mux(tok, level_index()) < 0)
                    fail(in_global ? "##ANAICD_21P1.1" : "##ANAICD_21P1.2");
                if (tok < aic_zerocnt0) p.mux[level_index()][find_mux(tok, level_index())].select = tok - aic_input_first;
            } else {
                operand_line(tok);
            }
            next();
        } else if (tok == tok_unknown_input) {
            internal("##ANAICD_Mod_T3.i1");
        } else {
            if (tok == tok_eol || tok == tok_eot) fail("##ANAICD_Mod_T3.7");
            fail("##ANAICD_Mod_T3.8");
        }
        --depth;
    }

    // --- declarations ------------------------------------------------------------------------

    vexa_value evaluate(int wanted, size_t& used) {
        vexa_value v;
        used = 0;
        // A missing callback and a failing one both turn into vvk_none, so callers need a single
        // test of v.kind for the two cases.
        if (!env.evaluate || !env.evaluate(env.context, std::string_view(src, src_len), pos, wanted, v, used))
            v.kind = vvk_none;
        return v;
    }
    int new_declaration(int kind) {
        // The result is an index and not a reference, because later additions can move the
        // elements of the vector.
        anaicd_declaration d;
        d.kind = kind;
        d.position = tok_start;
        p.declarations.push_back(d);
        return int(p.declarations.size() - 1);
    }
    void declare(int decl, uint32_t kind, const char* existed) {
        const int sym = -tok;
        // The name must have been created by this token; a known one appeared earlier and is
        // reported with the caller's key.
        if (!last_new) fail(existed);
        anaicd_symbol& s = p.symbols[size_t(sym)];
        s.kind |= kind;
        s.declaration = decl;
        p.declarations[size_t(decl)].name = sym;
    }

    void address_declaration() {
        topic("__A_PROG_DECL_ADDR");
        want(gt_comparators);
        next();
        if (tok == tok_eol || tok == tok_eot) fail("##ANAICD_Mod_AdrDec.8");
        if (tok != tok_blank) fail("##ANAICD_Mod_AdrDec.7");
        in_condition = true;  // the comparator names are read as in conditions
        next();
        in_condition = false;
        if (!is_comparator(tok)) fail("##ANAICD_Mod_AdrDec.1");
        const int row = comparator_row(tok);
        want(gt_address_values);
        int decl;
        // A repeated declaration warns and then adds its addresses to the first one, so a
        // comparator has one declaration however often it is listed.
        if (p.comparator_declared[row]) {
            warn("##ANAICD_9P1.4", comparator_labels[row], tok_start);
            decl = p.comparator_declaration[row];
        } else {
            decl = new_declaration(akd_address);
            // For addresses this field holds the breakpoint mask and not a symbol number, from
            // 0x20 for AlphaBreak to 0x200 for EchoBreak.
            p.declarations[size_t(decl)].name = int(0x20u << row);
            p.comparator_declared[row] = true;
            p.comparator_declaration[row] = decl;
        }
        next();
        if (tok == tok_eol || tok == tok_eot) fail("##ANAICD_Mod_AdrDec.9");
        if (tok != tok_blank) fail("##ANAICD_Mod_AdrDec.6");
        // Marks where this line's addresses begin, so that its options do not reach those of an
        // earlier declaration of the same comparator.
        const size_t first_item = p.declarations[size_t(decl)].items.size();
        bool first = true;
        for (;;) {
            // The scanner has stopped at the first character of the value, and the callback parses
            // from there; one value may yield several addresses.
            const size_t value_at = pos;
            size_t used = 0;
            const vexa_value v = evaluate(vvk_address, used);
            if (v.kind == vvk_soft_error) fail_at("##ANAICD_IsDeclType.1", value_at);
            if (v.kind != vvk_address || used == 0 || v.addresses.empty())
                fail_at(first ? "##ANAICD_Mod_AdrDec.2" : "##ANAICD_Mod_AdrDec.0", value_at);
            for (const vexa_address& a : v.addresses) p.declarations[size_t(decl)].items.push_back({a, {}});
            pos = value_at + used;
            first = false;
            want(gt_address_more);
            // Looks ahead by characters, since an address that begins with a digit could not be
            // scanned as a token. q moves over blanks and one comma while pos stays behind the
            // last value.
            size_t q = pos;
            while (at(q) == ' ' || at(q) == '\t') ++q;
            bool separated = q > pos;
            if (at(q) == ',') {
                ++q;
                separated = true;
                while (at(q) == ' ' || at(q) == '\t') ++q;
            }
            const unsigned char c = at(q);
            // A single slash starts options, which apply to the addresses of this line and end the
            // list; a double slash is a comment.
            if (c == '/' && at(q + 1) != '/') {
                vexa_bp_options o;
                size_t n = 0;
                if (env.options) env.options(env.context, std::string_view(src, src_len), q + 1, o, n);
                std::vector<anaicd_address_item>& items = p.declarations[size_t(decl)].items;
                for (size_t i = first_item; i < items.size(); ++i) items[i].options = o;
                pos = q + 1 + n;
                break;
            }
            // Another value must be set off by a blank or comma. At the end pos still stands
            // behind the last value, so next reads the separator or comment as usual and
            // declaration_line judges what follows.
            if (c == '\n' || c == ';' || c == 0 || c == 0x1A || q >= src_len || (c == '/' && at(q + 1) == '/') ||
                !separated)
                break;
            pos = q;
        }
        next();
    }

    void counter_declaration(bool time) {
        // Time and event declarations share the error numbers and differ in the prefix: key(4)
        // ends in TimDec.4 or EveDec.4.
        const char* k = time ? "##ANAICD_Mod_TimDec." : "##ANAICD_Mod_EveDec.";
        auto key = [&](int n) { return std::string(k) + std::to_string(n); };
        const int decl = new_declaration(time ? akd_time : akd_event);
        topic(time ? "__A_PROG_DECL_TIME" : "__A_PROG_DECL_EVENT");
        want(gt_name);
        next();
        if (tok == tok_eol || tok == tok_eot) fail_param(key(1).c_str(), {}, tok_start);
        if (tok != tok_blank) fail_param(key(2).c_str(), {}, tok_start);
        next();
        if (tok >= 260 || is_comparator(tok)) fail_param(key(3).c_str(), {}, tok_start);
        if (!is_user(tok)) fail_param(key(4).c_str(), {}, tok_start);
        declare(decl, time ? ask_time : ask_event, "##ANAICD_9P1.1");
        want(time ? gt_time_value : gt_event_value);
        next();
        // Taken after the last new_declaration call of this line, because growth of the vector
        // would leave an earlier reference dangling.
        anaicd_declaration& d = p.declarations[size_t(decl)];
        // Without a value the counter gets the largest one its kind accepts.
        if (tok == tok_eol || tok == tok_eot) {
            d.first = time ? time_max : count_default;
            return;
        }
        if (tok != tok_blank) fail_param(key(5).c_str(), {}, tok_start);
        const size_t value_at = pos;
        size_t used = 0;
        const vexa_value v = evaluate(time ? vvk_time : vvk_count, used);
        if (v.kind == vvk_soft_error) fail_at("##ANAICD_IsDeclType.1", value_at);
        if (v.kind != (time ? vvk_time : vvk_count) || used == 0) fail_param(key(5).c_str(), {}, value_at);
        if (time) {
            if (v.value > time_max || (v.range && v.second > time_max)) fail_at("##ANAICD_IsDeclType.2", value_at);
            // A time of 0 is refused and the end of a time range is stored as given, whereas a
            // count may be 0 and a count range stores its end plus one.
            if (v.value == 0) fail_at("##ANAICD_IsDeclType.3", value_at);
            d.first = v.value;
            if (v.range) {
                d.second = v.second;
                d.has_second = true;
            }
        } else {
            if (v.range && v.bounds != 2) fail_at("##ANAICD_IsDeclType.4", value_at);
            if (v.value >= count_limit || (v.range && v.second >= count_limit)) fail_at("##ANAICD_IsDeclType.2", value_at);
            // A range from 0 to 9 is stored as the single value 10 with range_from_zero and costs
            // one unit. A range from 5 to 9 is stored as 5 and 10 and costs two. operand_symbol
            // relies on the upper value being one past the end.
            if (v.range && v.value == 0) {
                d.first = v.second + 1;
                d.range_from_zero = true;
            } else if (v.range) {
                d.first = v.value;
                d.second = v.second + 1;
                d.has_second = true;
            } else {
                d.first = v.value;
            }
        }
        pos = value_at + used;
        next();
    }

    void flags_declaration() {
        topic("__A_PROG_DECL_FLAGS");
        want(gt_name);
        next();
        if (tok == tok_eol || tok == tok_eot) fail("##ANAICD_Mod_FlgDec.1");
        if (tok != tok_blank) fail("##ANAICD_Mod_FlgDec.2");
        next();
        bool first = true;
        for (;;) {
            if (tok >= 260 || is_comparator(tok)) fail("##ANAICD_Mod_FlgDec.3");
            if (!is_user(tok)) fail(first ? "##ANAICD_Mod_FlgDec.4" : "##ANAICD_Mod_FlgDec.5");
            anaicd_symbol& s = p.symbols[size_t(-tok)];
            // A name declared as another kind stops here, while a flag listed twice passes and
            // keeps its first declaration.
            if (s.kind & ~uint32_t(ask_flag)) internal("#ANAICD_SetNTbit.i1");
            if (!(s.kind & ask_flag)) {
                const int decl = new_declaration(akd_flag);
                s.kind |= ask_flag;
                s.declaration = decl;
                p.declarations[size_t(decl)].name = -tok;
            }
            first = false;
            want(gt_flag_more);
            next();
            if (tok == tok_comma || tok == tok_blank) {
                want(gt_name);
                next();
                // A list may end in a comma; the line end behind it is not an error.
                if (tok == tok_eol || tok == tok_eot) return;
                continue;
            }
            return;
        }
    }

    void otme_declaration() {
        const int decl = new_declaration(akd_otme);
        topic("__A_PROG_DECL_OTME");
        want(gt_name);
        next();
        if (tok == tok_eol || tok == tok_eot) fail("##ANAICD_Mod_OtmeDec.1");
        if (tok != tok_blank) fail("##ANAICD_Mod_OtmeDec.2");
        next();
        if (tok >= 260 || is_comparator(tok)) fail("##ANAICD_Mod_OtmeDec.3");
        if (!is_user(tok)) fail("##ANAICD_Mod_OtmeDec.4");
        declare(decl, ask_otme, "##ANAICD_9P1.1");
        want(gt_otme_value);
        next();
        if (tok == tok_eol || tok == tok_eot) fail("##ANAICD_Mod_OtmeDec.5");
        if (tok != tok_blank) fail("##ANAICD_Mod_OtmeDec.5");
        const size_t value_at = pos;
        size_t used = 0;
        const vexa_value v = evaluate(vvk_count, used);
        if (v.kind == vvk_soft_error) fail_at("##ANAICD_IsDeclType.1", value_at);
        if (v.kind != vvk_count || used == 0 || v.range) fail_at("##ANAICD_Mod_OtmeDec.6", value_at);
        // The value is stored in 32 bits, so larger ones are refused before the cast.
        if (v.value > 0xFFFFFFFFull) fail_at("##ANAICD_IsDeclType.7", value_at);
        anaicd_declaration& d = p.declarations[size_t(decl)];
        d.otme_value = uint32_t(v.value);
        // The unit field has a different use per kind: here it is the number behind the slash, 0
        // when none is given; for counters it is the counter unit and for flags the flag slot.
        d.unit = 0;
        pos = value_at + used;
        want(gt_otme_unit);
        next();
        skip_blank();
        if (tok == tok_slash) {
            want(gt_units);
            next();
            if (!is_unit(tok)) fail("##ANAICD_Mod_OtmeDec.8");
            p.declarations[size_t(decl)].unit = tok - aic_unit_name;
            want(gt_otme_unit);
            next();
        } else if (tok != tok_eol && tok != tok_eot) {
            fail("##ANAICD_Mod_OtmeDec.7");
        }
    }

    // Where each declaration line ended in the declaration pass: the code
    // pass resumes there, so that both passes read the same text.
    std::vector<size_t> declaration_ends;
    // Counts the declaration lines met in the code pass, as the index into declaration_ends.
    size_t declarations_seen = 0;

    void declaration_line() {
        if (!decl_pass()) {
            if (declarations_seen >= declaration_ends.size()) internal("#ANAICD_Mod_Decls.i0");
            // A declaration is not parsed again: its result is already in p, and a second parse
            // would reject the counter and OTME names as already known.
            pos = declaration_ends[declarations_seen++];
            next();
        } else {
            switch (tok) {
            case 261:
            case 262: address_declaration(); break;
            case 303:
            case 304: counter_declaration(false); break;
            case 401:
            case 402: counter_declaration(true); break;
            case 313: flags_declaration(); break;
            default: otme_declaration(); break;
            }
            skip_blank();
            if (tok != tok_eol && tok != tok_eot) fail("##ANAICD_Mod_Decls.2");
            // tok_start is where the blanks, comment or newline behind the declaration begin, so
            // the code pass reads the line end as its next token.
            declaration_ends.push_back(tok_start);
        }
        want(gt_line_decl);
        while (tok == tok_eol || tok == tok_blank) next();
    }

    // --- commands -------------------------------------------------------------------------------

    void set_bit(int bit) {
        // Does nothing in the declaration pass, which has no current instruction.
        if (!decl_pass()) current().action |= uint64_t(1) << bit;
    }
    void clear_bit(int bit) {
        if (!decl_pass()) current().action &= ~(uint64_t(1) << bit);
    }

    // COMMAND.option; keys of the member for the missing or wrong option.
    int option(const char* head, bool required, std::initializer_list<int> allowed, int fallback, bool flag = false,
               int table = gt_none) {
        // The key numbers follow from the form of the command. With a required option 1 to 4 stand
        // for line end, no point, nothing behind the point and a wrong word; with an optional one
        // the last two are 1 and 2. The counter and flag name lists continue the numbering from
        // there.
        const std::string k = std::string("##ANAICD_") + head + ".";
        int n = 1;
        auto key = [&](int i) { return k + std::to_string(i); };
        want(table);
        next();
        if (required) {
            if (tok == tok_eol || tok == tok_eot) fail_param(key(n).c_str(), {}, tok_start);
            ++n;
            if (tok != tok_point) fail_param(key(n).c_str(), {}, tok_start);
            ++n;
        } else if (tok != tok_point) {
            // Without a point the token belongs to what follows the command, so it is left loaded
            // for the caller.
            want(gt_after_command);
            return fallback;
        }
        // Set for the one word behind the point, where the FLAG command needs TRUE and FALSE as
        // keywords instead of formulas.
        flag_option = flag;
        next();
        flag_option = false;
        if (tok == tok_eol || tok == tok_eot) fail_param(key(n).c_str(), {}, tok_start);
        if (!in_list(tok, allowed)) fail_param(key(n + 1).c_str(), {}, tok_start);
        const int o = tok;
        want(gt_after_command);
        next();
        return o;
    }

    // Hold n into the action word (the larger of two holds stays).
    static void hold(uint64_t& action, int n) {
        // The count is written as a run of n ones, so 3 gives binary 111. Combining a hold of 2
        // with one of 3 by OR gives 111 again, which is what keeps the larger.
        if (n <= 0) return;
        action |= uint64_t(1) << aab_hold;
        action |= ((uint64_t(1) << n) - 1) << aab_hold_count;
    }

    uint64_t selection_bits(int target) const {
        // A jump also carries the line selection of the level it leads to. The level takes two
        // bits and a place four, so select 9 at place 1 adds 9 << (aab_select + 4).
        uint64_t out = uint64_t(target & 3) << aab_level;
        for (int j = 0; j < anaicd_muxes; ++j) {
            const int code = (p.mux[target][j].select | p.mux[anaicd_levels][j].select) & 0xF;
            out |= uint64_t(code) << (aab_select + 4 * j);
        }
        return out;
    }
    bool same_selection(int a, int b) const {
        for (int j = 0; j < anaicd_muxes; ++j) {
            // A negative a stands for global code, which has no level list of its own and is
            // compared as if it selected 0 at each place. The global entries are common to all
            // levels and need no comparison.
            const int sa = a < 0 ? 0 : p.mux[a][j].select;
            if (sa != p.mux[b][j].select) return false;
        }
        return true;
    }
    void set_target(int target, bool is_goto) {
        anaicd_instruction& in = current();
        // A GOTO to a different level than an earlier jump of the same instruction warns, and the
        // later jump wins.
        if (is_goto && in.target >= 0 && in.target != target) warn("##ANAICD_7P2.1", {}, tok_start);
        in.target = target;
        const uint64_t field = (uint64_t(3) << aab_level) | (uint64_t(0xFFFF) << aab_select);
        // CONT in the last level gives a target behind it. in.target keeps that number for
        // anaicd_ram_prog, while t is limited to stay within the multiplexer table.
        const int t = target < anaicd_levels ? target : anaicd_levels - 1;
        // The field is cleared first, since OR alone would mix the bits of two targets.
        in.action = (in.action & ~field) | selection_bits(t);
        const anaicd_dead_times& dt = p.dead_times;
        // A GOTO to the level it stands in adds no hold. From global code one is added, because
        // the level in force is not known there. Whether the line selection changes decides which
        // dead time applies.
        if (is_goto) {
            if (in_global || target != level)
                hold(in.action, same_selection(in_global ? -1 : level, t) ? dt.level_change : dt.mux_level_change);
        } else {
            hold(in.action, same_selection(level, t) ? dt.level_change
                                                      : std::max(dt.level_change, dt.mux_level_change));
        }
    }

    void counter_names(int o) {
        if (tok == tok_eol || tok == tok_eot) fail("##ANAICD_CommandCounter.3");
        if (tok != tok_blank) fail("##ANAICD_CommandCounter.4");
        want(gt_name);
        next();
        bool any = false;
        for (;;) {
            // After at least one name another word ends the list and stays loaded, so that an IF
            // behind the names is seen by instruction_line.
            if (!is_user(tok)) {
                if (any) return;
                fail("##ANAICD_CommandCounter.5");
            }
            const int sym = -tok;
            anaicd_symbol& s = p.symbols[size_t(sym)];
            if (decl_pass()) {
                if (last_new || s.kind == 0) fail("##ANAICD_5P1.1");
                if (!(s.kind & (ask_event | ask_time))) fail("##ANAICD_5P1.2");
                s.action_use |= level_bit();
            } else {
                if (s.declaration < 0) internal("##ANAICD_11P2.i0");
                const anaicd_declaration& d = p.declarations[size_t(s.declaration)];
                if (d.unit < 0) internal("##ANAICD_11P2.i0");
                // A range occupies two units, and the command has to act on both; a negative
                // second_unit means that there is none.
                for (int u : {d.unit, d.second_unit}) {
                    if (u < 0) continue;
                    switch (o) {
                    case 361:
                        // There are four action bits per unit: 4u counts, 4u + 1 switches on, 4u +
                        // 2 switches off and 4u + 3 restarts, so ON for unit 1 is bit 5. On and
                        // off clear each other, and the later command of an instruction wins.
                        set_bit(4 * u + 2);
                        clear_bit(4 * u + 1);
                        break;
                    case 362:
                        set_bit(4 * u + 1);
                        clear_bit(4 * u + 2);
                        // Remembered for the start state, which anaicd_ram_prog derives from the
                        // units with an ON command.
                        p.on_action[u] = true;
                        break;
                    case 380:
                    case 381:
                        set_bit(4 * u + 3);
                        // Records which sections restart the unit, for the dead time that is added
                        // entry by entry.
                        p.restart_mask[u] |= level_bit();
                        break;
                    default:
                        set_bit(4 * u);
                        // One counting command anywhere in the program turns off the default by
                        // which the unit counts in each entry.
                        p.count_action[u] = true;
                        break;
                    }
                }
            }
            any = true;
            want(gt_counter_more);
            next();
            if (tok != tok_blank) return;
            next();
        }
    }

    void flag_names(int o) {
        if (tok == tok_eol || tok == tok_eot) fail("##ANAICD_CommandFlag.5");
        if (tok != tok_blank) fail("##ANAICD_CommandFlag.6");
        want(gt_name);
        next();
        bool any = false;
        for (;;) {
            if (!is_user(tok)) {
                if (any) return;
                fail("##ANAICD_CommandFlag.7");
            }
            const int sym = -tok;
            anaicd_symbol& s = p.symbols[size_t(sym)];
            if (decl_pass()) {
                if (last_new || s.kind == 0) fail("##ANAICD_18P1.1");
                if (!(s.kind & ask_flag)) fail("##ANAICD_18P1.2");
                s.action_use |= level_bit();
            } else {
                if (s.declaration < 0) internal("#ANAICD_4P2.i0");
                const int f = p.declarations[size_t(s.declaration)].unit;
                if (f >= 0) {
                    // A flag has two bits, c for true and c + 1 for false, and both together
                    // toggle. Flag 1 thus uses aab_flag + 2 and aab_flag + 3. A later TRUE or
                    // FALSE clears the opposite bit, so it also replaces a toggle.
                    const int c = aab_flag + 2 * f;
                    if (o == 311 || o == 361) {
                        clear_bit(c);
                        set_bit(c + 1);
                        p.flag_false[f] |= level_bit();
                    } else if (o == 406 || o == 362) {
                        set_bit(c);
                        clear_bit(c + 1);
                        p.flag_true[f] |= level_bit();
                    } else {
                        set_bit(c);
                        set_bit(c + 1);
                        p.flag_toggle[f] |= level_bit();
                    }
                }
            }
            any = true;
            want(gt_counter_more);
            next();
            if (tok != tok_blank) return;
            next();
        }
    }

    void command() {
        // Handles one command: the token picks the list of allowed options, and the result is
        // added to the action of the current instruction, so the commands of a line add up.
        topic(command_topic(tok));
        switch (tok) {
        case 272: {
            // BREAK without an option means BREAK.TRACE (404).
            const int o = option("CommandBreak", false, {372, 404}, 404, false, gt_opt_break);
            set_bit(o == 372 ? aab_break_program : aab_break_trace);
            return;
        }
        case 270:
        case 273:
            option("CommandBus", false, {260}, 260, false, gt_opt_bus);
            set_bit(aab_bus_a);
            return;
        case 350:
        case 351: {
            const int o = option("CommandMark", true, {260, 270}, 0, false, gt_opt_mark);
            set_bit(o == 260 ? aab_mark_a : aab_mark_b);
            return;
        }
        case 360:
        case 364: {
            const int o = option("CommandOut", true, {260, 270, 280}, 0, false, gt_opt_out);
            // The three outputs have neighbouring bits in the order A, B, C.
            set_bit(aab_out_a + (o == 260 ? 0 : o == 270 ? 1 : 2));
            return;
        }
        case 400:
        case 405: {
            const int o = option("CommandTrigger", true, {370, 371, 373, 374}, 0, false, gt_opt_trigger);
            // ZEMBAL sets the same bit as BUS.A; the other accepted words set the pulse.
            set_bit(o == 371 ? aab_bus_a : aab_pulse);
            return;
        }
        case 390:
        case 391: {
            const int o = option("CommandSample", false, {300, 302, 361, 362}, 302, false, gt_opt_sample);
            if (o == 361) {
                set_bit(aab_sample_off);
                clear_bit(aab_sample_on);
            } else if (o == 362) {
                set_bit(aab_sample_on);
                clear_bit(aab_sample_off);
                if (!decl_pass()) p.sample_on_used = true;
            } else {
                set_bit(aab_sample);
                // With this set, anaicd_ram_prog no longer adds the sample bit to each entry by
                // default. The ON form affects the start state instead.
                if (!decl_pass()) p.sample_enable_used = true;
            }
            return;
        }
        case 280:
        case 283:
        case 284: {
            const int o = option("CommandCounter", false, {300, 302, 340, 342, 361, 362, 380, 381}, 342, false,
                                 gt_opt_counter);
            counter_names(o);
            return;
        }
        case 310:
        case 312: {
            const int o = option("CommandFlag", true, {311, 361, 362, 400, 403, 406}, 0, true, gt_opt_flag);
            flag_names(o);
            return;
        }
        case 282:
            if (!decl_pass()) {
                // Global code belongs to no level and so has no following one.
                if (in_global) fail("##ANAICD_CommandContinue.1");
                set_target(level + 1, false);
            }
            want(gt_after_command);
            next();
            return;
        case 320: {
            want(gt_goto_target);
            next();
            if (tok == tok_eol || tok == tok_eot) fail("##ANAICD_CommandGoto.1");
            if (tok != tok_blank) fail("##ANAICD_CommandGoto.2");
            next();
            const bool start = tok == kw_start;
            if (!start && !is_user(tok)) fail("##ANAICD_CommandGoto.3");
            if (decl_pass()) {
                if (start) {
                    // START has to be the first label, so within a level it must be defined
                    // already. Global code comes earlier, so there the reference is merely noted
                    // and end_of_declarations checks it.
                    if (!in_global && !p.start_defined) fail("##ANAICD_13P1.2");
                    p.start_referenced = true;
                } else {
                    anaicd_symbol& s = p.symbols[size_t(-tok)];
                    if (s.kind & ~uint32_t(ask_goto | ask_label)) fail("##ANAICD_13P1.1");
                    // The label may still follow in the text. A symbol that has nothing but
                    // ask_goto at the end of the pass was never defined.
                    s.kind |= ask_goto;
                    s.condition_use |= level_bit();
                }
            } else {
                // Labels have their level numbers since the first pass, so a jump forward finds
                // its target here; the line selection of the target is brought up to date in
                // end_of_code.
                set_target(start ? p.start_level : p.symbols[size_t(-tok)].level, true);
            }
            want(gt_after_command);
            next();
            return;
        }
        default: fail("##ANAICD_Mod_Command.1");
        }
    }

    void instruction_line() {
        // The instruction is added before its commands are read, because set_bit, set_target and
        // push write to it through current.
        if (!decl_pass()) {
            anaicd_instruction in;
            in.position = tok_start;
            p.lists[list].push_back(in);
            instruction = int(p.lists[list].size() - 1);
        }
        command();
        for (;;) {
            if (tok == tok_comma) {
                want(gt_commands);
                next();
                if (tok == tok_eol || tok == tok_eot) fail("##ANAICD_Mod_Comlist.1");
                skip_blank();
                if (!starts_instruction(tok)) fail("##ANAICD_Mod_Command.1");
                command();
                continue;
            }
            if (tok == tok_blank) {
                next();
                if (is_command(tok)) {
                    command();
                    continue;
                }
            }
            // The condition closes the line. Without IF the formula stays empty, which
            // anaicd_ram_prog takes as true for each entry.
            if (tok == kw_if) {
                topic("ANAICD_SEARCHITEM_IF");
                want(gt_operand);
                next();
                if (tok == tok_eol || tok == tok_eot) fail("##ANAICD_Mod_Comlist.2");
                if (tok != tok_blank) fail("##ANAICD_Mod_Comlist.3");
                next();
                depth = 0;
                bracket_depth = 0;
                condition();
            }
            break;
        }
        if (tok != tok_eol && tok != tok_eot) fail("##ANAICD_Mod_Instr.1");
    }

    void instructions() {
        for (;;) {
            // Reads lines until one begins with something other than an instruction and leaves
            // that token loaded, so that program can go on with a label or report the word. Empty
            // lines in between are passed over.
            skip_blank();
            if (starts_instruction(tok)) instruction_line();
            if (tok == tok_eot) return;
            if (tok != tok_eol) fail("##ANAICD_Mod_Instr.1");
            want(gt_line);
            while (tok == tok_eol) next();
            skip_blank();
            if (!starts_instruction(tok)) return;
        }
    }

    void label() {
        const bool start = tok == kw_start;
        const int sym = start ? 0 : -tok;
        // The position and last_new are saved before next can replace them; the checks below need
        // their state at the label name.
        const size_t label_at = tok_start;
        const bool was_new = last_new;
        topic(start ? "__A_PROG_STARTLEV" : "__A_PROG_LABEL");
        want(gt_label_colon);
        next();
        if (tok == tok_blank) next();
        if (tok != tok_colon) fail("##ANAICD_Mod_Label.2");
        want(gt_line);
        if (decl_pass()) {
            if (start) {
                if (p.start_defined) fail_at("##ANAICD_4P1.1", label_at);
                // START is accepted as the first level and nowhere else, which gives it level
                // number 0.
                if (p.level_count > 0) fail_at("##ANAICD_Mod_Label.1", label_at);
            } else {
                const uint32_t k = p.symbols[size_t(sym)].kind;
                // A known name passes if being the target of a GOTO is its sole use so far; a
                // second label or another kind of symbol fails.
                if (!was_new && (k & ~uint32_t(ask_goto))) fail_at("##ANAICD_4P1.1", label_at);
            }
            if (p.level_count >= anaicd_levels) fail_at("##ANAICD_4P1.2", label_at);
            const int n = p.level_count++;
            in_global = false;
            level = n;
            if (start) {
                p.start_defined = true;
                p.start_level = n;
                // Symbol 0 stands for START, which is a keyword and has no symbol of its own.
                p.level_label[n] = 0;
            } else {
                anaicd_symbol& s = p.symbols[size_t(sym)];
                s.kind |= ask_label;
                s.level = n;
                p.level_label[n] = sym;
            }
        } else {
            // The levels come in the same order in both passes, so counting up gives the number
            // assigned in the first.
            ++level;
            in_global = false;
            list = 1 + level;
        }
        next();
    }

    void program() {
        // The order is fixed: declarations, global instructions, then labelled levels. Text left
        // over behind them is an error whose key depends on the kind of word found.
        want(gt_line_decl);
        next();
        while (tok == tok_eol || tok == tok_blank) next();
        while (is_declaration(tok)) declaration_line();
        skip_blank();
        want(gt_line);
        list = 0;
        in_global = true;
        if (starts_instruction(tok)) instructions();
        skip_blank();
        while (is_user(tok) || tok == kw_start) {
            label();
            skip_blank();
            // The first instruction of a level may stand on the line of its label.
            if (tok != tok_eol && tok != tok_eot && !starts_instruction(tok)) {
                if (is_user(tok)) fail("##ANAICD_Mod_LocalsZ.1");
                fail("##ANAICD_Mod_Command.1");
            }
            instructions();
            skip_blank();
        }
        while (tok == tok_eol || tok == tok_blank) next();
        if (tok == tok_eot) return;
        if (is_declaration(tok)) fail("##ANAICD_Mod_TrProg.1");
        if (is_predefined(tok) || is_message(tok)) fail("##ANAICD_Mod_TrProg.2");
        fail("##ANAICD_Mod_TrProg.3");
    }

    // --- between the passes --------------------------------------------------------------------

    void end_of_declarations() {
        for (size_t i = 1; i < p.symbols.size(); ++i) {
            anaicd_symbol& s = p.symbols[i];
            const size_t sat = symbol_positions[i - 1];
            // For counters and flags, being tested but not driven, driven but not tested, and
            // neither have separate warnings; none of them stops the compile.
            const bool tested = s.condition_use != 0, driven = s.action_use != 0;
            if (s.kind & ask_event) {
                if (!tested && !driven) warn("#ANAICD_2P1.6", s.name, sat);
                else if (!driven) warn("#ANAICD_2P1.7", s.name, sat);
                else if (!tested) warn("#ANAICD_2P1.8", s.name, sat);
            } else if (s.kind & ask_time) {
                if (!tested && !driven) warn("#ANAICD_2P1.3", s.name, sat);
                else if (!driven) warn("#ANAICD_2P1.4", s.name, sat);
                else if (!tested) warn("#ANAICD_2P1.5", s.name, sat);
            } else if (s.kind & ask_flag) {
                if (!tested && !driven) {
                    warn("#ANAICD_2P1.9", s.name, sat);
                    // A dropped flag takes none of the flag slots below. Counters are not dropped:
                    // even an unused one is given a unit.
                    p.declarations[size_t(s.declaration)].dropped = true;
                } else if (!driven) {
                    warn("#ANAICD_2P1.10", s.name, sat);
                } else if (!tested) {
                    warn("#ANAICD_2P1.11", s.name, sat);
                }
            } else if (s.kind & ask_otme) {
                if (!tested && !driven) {
                    warn("#ANAICD_2P1.18", s.name, sat);
                    p.declarations[size_t(s.declaration)].dropped = true;
                }
            } else if (s.kind == ask_goto) {
                // Named by a GOTO but never defined as a label.
                fail_param("#ANAICD_2P1.1", s.name, sat);
            } else if (!(s.kind & ask_label)) {
                throw trigger_error{anaicd_internal_error, sat, "#ANAICD_2P1.i0"};
            }
        }
        // There is no name to point at, so the message refers to the last character of the text.
        if (p.start_referenced && !p.start_defined) fail_param("#ANAICD_2P1.12", {}, src_len ? src_len - 1 : 0);
        if (!p.start_defined) p.start_level = 0;
        // Flags and the counters not yet assigned, in symbol order.
        for (size_t i = 1; i < p.symbols.size(); ++i) {
            anaicd_symbol& s = p.symbols[i];
            const size_t sat = symbol_positions[i - 1];
            if (s.kind & ask_flag) {
                anaicd_declaration& d = p.declarations[size_t(s.declaration)];
                if (d.dropped) continue;
                // Slots go in symbol order, which is the order of first appearance, and a third
                // flag in use fails.
                const int f = p.flag_slot[0] == 0 ? 0 : p.flag_slot[1] == 0 ? 1 : -1;
                if (f < 0) fail_param("#ANAICD_2P1.14", s.name, sat);
                p.flag_slot[f] = int(i);
                d.unit = f;
            } else if (s.kind & (ask_event | ask_time)) {
                // Counters tested in a condition already have their units; this serves those that
                // are merely driven or unused.
                if (!assign_unit(int(i))) fail_param("#ANAICD_2P1.13", s.name, sat);
            }
        }
        // Multiplexer entries of the flags.
        for (int f = 0; f < anaicd_flags; ++f) {
            const int sym = p.flag_slot[f];
            if (!sym) continue;
            const anaicd_symbol& s = p.symbols[size_t(sym)];
            const int select = (f == 0 ? aic_flag0 : aic_flag1) - aic_input_first;
            // A flag tested in global code alone takes one global place and therefore needs a free
            // place in each level in use. The levels are tested before the entry is added so that
            // the message can name the one that is full.
            if (s.condition_use == anaicd_use_global) {
                if (p.global_count >= anaicd_muxes) fail_param("#ANAICD_2P1.15", s.name, symbol_positions[size_t(sym) - 1]);
                const int levels = p.level_count < 1 ? 1 : p.level_count;
                for (int l = 0; l < levels; ++l)
                    if (p.own_count[l] + p.global_count + 1 > anaicd_muxes) {
                        msg_level_fail(s.name, l, sym);
                    }
                const int j = append_mux(-sym, anaicd_levels);
                if (j < 0) fail_param("#ANAICD_2P1.15", s.name, symbol_positions[size_t(sym) - 1]);
                p.mux[anaicd_levels][j].select = select;
                continue;
            }
            for (int l = 0; l < anaicd_levels; ++l) {
                if (!(s.condition_use & (1u << l))) continue;
                // Here each level that tests the flag gets an entry of its own, and the other
                // levels keep their places.
                const int j = append_mux(-sym, l);
                if (j < 0) msg_level_fail(s.name, l, sym);
                p.mux[l][j].select = select;
            }
        }
    }
    [[noreturn]] void msg_level_fail(const std::string& flag, int l, int sym) {
        std::string level_name = "global";
        if (p.level_count > 0) level_name = p.level_label[l] ? p.symbols[size_t(p.level_label[l])].name : "START";
        throw trigger_error{"#ANAICD_2P1.16", symbol_positions[size_t(sym) - 1], flag + " " + level_name};
    }

    void end_of_code() {
        const int count = p.level_count;
        for (int li = 0; li <= anaicd_levels; ++li) {
            for (anaicd_instruction& in : p.lists[li]) {
                if (in.target < 0) continue;
                const int t = in.target < anaicd_levels ? in.target : anaicd_levels - 1;
                const uint64_t field = (uint64_t(3) << aab_level) | (uint64_t(0xFFFF) << aab_select);
                // The jump bits are computed again, because set_target ran before the code pass
                // had added the comparator and OTME entries of later levels. By now the lists of
                // the target level are final.
                in.action = (in.action & ~field) | selection_bits(t);
                // List li belongs to level li - 1, so a jump to the own level gets no hold here;
                // list 0 is global.
                if (li == 0 || in.target != li - 1) hold(in.action, p.dead_times.level_change);
                (void)count;
            }
        }
    }

    void programme_comparators() {
        // Called between the passes: the declarations are complete by then, and the second pass
        // asks for the lines that result. Without a declared comparator the callback is not used.
        if (opt.keep_comparators || !opt.program_breakpoints) return;
        bool any = false;
        for (bool b : p.comparator_declared) any |= b;
        if (any) opt.program_breakpoints(env.context, p);
    }

    void run() {
        // Symbol 0 has to exist before the first name is scanned, since number 0 marks a free slot
        // or START in several tables.
        p.symbols.assign(1, anaicd_symbol{});
        p.dead_times = opt.dead_times;
        if (env.poll) env.poll(env.context);
        pass = pass_kind::declarations;
        program();
        end_of_declarations();
        if (env.poll) env.poll(env.context);
        programme_comparators();
        // The scanner and the section state go back to the start. Symbols, declarations, units and
        // multiplexer lists stay, because the second pass builds on them.
        pos = 0;
        in_condition = false;
        level = -1;
        in_global = true;
        list = 0;
        instruction = -1;
        pass = pass_kind::code;
        program();
        end_of_code();
        if (env.poll) env.poll(env.context);
    }
};

}  // namespace

anaicd_guide anaicd_syntax_guide(const std::string& text, const vexa_environment& env,
                                 const anaicd_options& options) {
    anaicd_program p;
    // Works on copies without the warning, poll and programming callbacks, so a guidance request
    // neither reports messages nor programs breakpoints through them.
    vexa_environment quiet = env;
    quiet.warning = nullptr;
    quiet.poll = nullptr;
    anaicd_options opt = options;
    opt.program_breakpoints = nullptr;
    compiler c(text, quiet, opt, p);
    c.guide = true;
    p.symbols.assign(1, anaicd_symbol{});
    p.dead_times = opt.dead_times;
    try {
        // Runs the declaration pass alone. It ends by guide_end at the end of the text or by an
        // error before that; in both cases expect and help keep what was set last, and that is the
        // answer.
        c.program();
    } catch (const guide_end&) {
    } catch (const trigger_error&) {
    }
    anaicd_guide g = guide_table_keys(c.expect, env.radix_mode == 0);
    g.help = c.help;
    return g;
}

void anaicd_compile(const std::string& text, const vexa_environment& env, const anaicd_options& options,
                    anaicd_program& out) {
    // The result is cleared first. If the compile throws, out holds what was filled in up to then
    // and is incomplete.
    out = anaicd_program{};
    compiler c(text, env, options, out);
    c.run();
}

// --- level images ------------------------------------------------------------------------------

namespace {

void put_entry(anaicd_images& img, int level, int index, uint64_t v) {
    // A level takes 1024 bytes, room for 128 entries of 8 bytes, low byte first. Entry 3 of level
    // 1 starts at byte 1024 + 24 = 1048.
    uint8_t* b = img.levels.data() + 1024 * level + 8 * index;
    for (int i = 0; i < 8; ++i) b[i] = uint8_t(v >> (8 * i));
}

bool formula_holds(const std::vector<int32_t>& f, uint32_t index) {
    // Evaluates a postfix formula for one index, whose bits are the states tested by the operands.
    // Take the formula 8, 1, not, and: index 8 gives true and not false, so true; index 9 has bit
    // 0 set as well and gives false.
    bool stack[64];
    int sp = 0;
    auto internal = [](const char* check) { throw trigger_error{anaicd_internal_error, 0, check}; };
    for (int32_t c : f) {
        switch (c) {
        case rpn_not:
            if (sp < 1) internal("#ANAICD_CodeInterpreter.i12");
            stack[sp - 1] = !stack[sp - 1];
            break;
        case rpn_and:
        case rpn_or:
        case rpn_xor: {
            if (sp < 2)
                internal(c == rpn_and ? "#ANAICD_CodeInterpreter.i2" : c == rpn_or ? "#ANAICD_CodeInterpreter.i6"
                                                                                  : "#ANAICD_CodeInterpreter.i4");
            const bool b = stack[--sp];
            bool& a = stack[sp - 1];
            a = c == rpn_and ? (a && b) : c == rpn_or ? (a || b) : (a != b);
            break;
        }
        default:
            // The limit stays below the array size, so a long chain of pending operands ends in an
            // error before it could write behind the stack.
            if (sp >= 49) internal("#ANAICD_CodeInterpreter.i8");
            stack[sp++] = (index & uint32_t(c)) != 0;
        }
    }
    // An empty formula would end here, so the caller treats that case itself.
    if (sp < 1) internal("#ANAICD_CodeInterpreter.i13");
    return stack[sp - 1];
}

void hold(uint64_t& action, int n) {
    // The same run of ones as in the compiler's member of this name, used here for dead times that
    // depend on a single entry.
    if (n <= 0) return;
    action |= uint64_t(1) << aab_hold;
    action |= ((uint64_t(1) << n) - 1) << aab_hold_count;
}

}  // namespace

uint64_t anaicd_entry(const anaicd_images& img, int level, int index) {
    // The inverse of put_entry: it starts with the highest byte and shifts the earlier ones up.
    const uint8_t* b = img.levels.data() + 1024 * level + 8 * index;
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | b[i];
    return v;
}

void anaicd_ram_prog(const anaicd_program& p, const vexa_environment& env, uint32_t core_number, anaicd_images& out,
                     anaicd_summary& summary) {
    out = anaicd_images{};
    // A program without labels still needs one table for its global instructions, so it counts as
    // one level.
    const int levels = p.level_count < 1 ? 1 : p.level_count;
    if (levels > anaicd_levels) throw trigger_error{anaicd_internal_error, 0, "#ANAICD_ProgRAM.i0"};
    // The warning of a CONTINUE in the last level, once per instruction.
    for (const anaicd_instruction& in : p.lists[levels])
        if (in.target == p.level_count && p.level_count > 0 && env.warning)
            env.warning(env.context, "#ANAICD_MakeFormularMain.1", {}, in.position);
    // Eighteen bits from aab_level on, the width of the two level bits and four selections of four
    // bits together.
    const uint64_t level_field = uint64_t(0x3FFFF) << aab_level;
    for (int k = 0; k < levels; ++k) {
        // The entry before any instruction acts: stay in level k and keep its line selection.
        uint64_t first = uint64_t(k) << aab_level;
        for (int j = 0; j < anaicd_muxes; ++j)
            first |= uint64_t((p.mux[k][j].select | p.mux[anaicd_levels][j].select) & 0xF) << (aab_select + 4 * j);
        // A unit that no command counts is made to count in each entry; otherwise nothing would
        // set its count bit.
        for (int n = 0; n < anaicd_units; ++n)
            if (p.units[n].kind && !p.count_action[n]) first |= uint64_t(1) << (4 * n);
        // Sampling is likewise on by default unless the program contains an explicit enable.
        if (!p.sample_enable_used) first |= uint64_t(1) << aab_sample;
        for (int i = 0; i < anaicd_entries; ++i) {
            uint64_t e = first;
            // The low part of the index is the input state i, the part above it the level.
            const uint32_t index = uint32_t(k * anaicd_entries + i);
            // The global list comes first and the list of the level second. Action bits add up,
            // but a jump in the level replaces a global one, because the field is cleared before
            // its action is added.
            for (int which = 0; which < 2; ++which) {
                for (const anaicd_instruction& in : p.lists[which == 0 ? 0 : 1 + k]) {
                    if (!in.formula.empty() && !formula_holds(in.formula, index)) continue;
                    uint64_t action = in.action;
                    // A CONT in the last level has no level to lead to. Its level bits are removed
                    // and the field of the entry is not cleared, so it leaves the level as it was.
                    const bool last_continue = which == 1 && in.target == p.level_count && p.level_count > 0;
                    if (last_continue) action &= ~(uint64_t(3) << aab_level);
                    else if (in.target >= 0) e &= ~level_field;
                    e |= action;
                }
            }
            // Dead times of counter restarts and flag changes.
            for (int n = 0; n < anaicd_units; ++n) {
                // The mask says that level k restarts the unit in some instruction, the entry bit
                // that a restart happens for this index.
                if (!p.units[n].kind || !(p.restart_mask[n] & (1u << k)) || !(e & (uint64_t(1) << (4 * n + 3))))
                    continue;
                // Read from the entry after the jumps have been applied; the hold is added when
                // the level that follows tests this counter.
                const int next_level = int((e >> aab_level) & 3);
                if (p.symbols[size_t(p.units[n].symbol)].condition_use & (1u << next_level))
                    hold(e, p.dead_times.counter_restart);
            }
            for (int f = 0; f < anaicd_flags; ++f) {
                if (!p.flag_slot[f]) continue;
                // The three ways of changing a flag count alike, and either of its two bits in the
                // entry shows that one of them takes place.
                const uint32_t masks = p.flag_false[f] | p.flag_true[f] | p.flag_toggle[f];
                if (!(masks & (1u << k)) || !(e & (uint64_t(3) << (aab_flag + 2 * f)))) continue;
                const int next_level = int((e >> aab_level) & 3);
                if (p.symbols[size_t(p.flag_slot[f])].condition_use & (1u << next_level))
                    hold(e, p.dead_times.flag_change);
            }
            put_entry(out, k, i, e);
        }
    }
    // The summary.
    summary = anaicd_summary{};
    summary.level_count = p.level_count;
    for (int k = 0; k < p.level_count; ++k)
        summary.level_names[k] = p.level_label[k] ? p.symbols[size_t(p.level_label[k])].name : "START";
    for (int f = 0; f < anaicd_flags; ++f)
        if (p.flag_slot[f]) summary.flag_names[f] = p.symbols[size_t(p.flag_slot[f])].name;
    uint8_t start = 0;
    for (int n = 0; n < anaicd_units; ++n) {
        const anaicd_counter_unit& u = p.units[n];
        anaicd_summary::counter& c = summary.counters[n];
        if (u.kind) {
            c.name = p.symbols[size_t(u.symbol)].name;
            c.kind = u.kind;
            c.mode = u.mode;
            c.chained = u.chained;
            c.partner = u.partner;
            c.value = u.value;
        }
        // Bit n is set for a unit that has an ON command somewhere in the program; SAMPLE.ON adds
        // bit 4.
        if (p.on_action[n]) start |= uint8_t(1u << n);
    }
    if (p.sample_on_used) start |= 0x10;
    summary.start_state = start;
    if (p.message_type >= 0) {
        const anaicd_message_row& m = anaicd_message_types()[size_t(p.message_type)];
        summary.message_selected = 1;
        // Core 1 is written as unit 0; other numbers keep their low four bits, so 18 gives 2.
        summary.message_unit = core_number == 1 ? 0 : uint8_t(core_number & 0xF);
        summary.message_has_subcode = m.has_subcode ? 1 : 0;
        summary.tcode = m.tcode;
        summary.subcode = m.subcode;
    }
    for (int c = 0; c < 2; ++c) {
        if (!p.otme_symbol[c]) continue;
        summary.otme_present |= uint8_t(1u << c);
        summary.otme_unit[c] = uint8_t(p.otme_unit[c]);
        summary.otme_value[c] = p.otme_value[c];
    }
    // The counter set-up.
    uint8_t* s = out.setup.data();
    for (int n = 0; n < anaicd_units; ++n) {
        const anaicd_counter_unit& u = p.units[n];
        s[n] = u.kind == akd_event ? 1 : 0;
        // Times lose their low 8 bits, so 512 is stored as 2, while event counts are stored
        // unchanged and unused units give 0.
        const uint64_t v = u.kind == akd_time ? u.value >> 8 : u.kind ? u.value : 0;
        // Eight bytes per unit from offset 4, low byte first: unit 2 fills bytes 20 to 27, right
        // before the start state.
        for (int i = 0; i < 8; ++i) s[4 + 8 * n + i] = uint8_t(v >> (8 * i));
    }
    s[28] = start;
}

}  // namespace ksx
