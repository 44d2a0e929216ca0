// The compiler of peripheral description files: one pass over the lines
// that checks every statement and builds the item, field, group and base
// records of a per_description.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "cpuviews/per_description.h"
#include "expr/access_classes.h"

namespace ksx {

namespace {

// Message keys carried by per_parse_error: a failing statement throws one of them together with
// the line and the character position, and nothing in the parser turns them into readable text.
constexpr const char* key_nomorearg = "##cbf_nomorearg";
constexpr const char* key_syntax = "##cbf_serror";
constexpr const char* key_too_small = "##cbf_valtoosmall";
constexpr const char* key_too_large = "##cbf_valtoolarge";
constexpr const char* key_nobase = "##per_nobase";
constexpr const char* key_nogroup = "##per_nogroup";
constexpr const char* key_noline = "##per_noline";
constexpr const char* key_inhidegroup = "##per_inhidegroup";
constexpr const char* key_overflow = "##per_overflow";
constexpr const char* key_overlap = "##per_overlap";
constexpr const char* key_notbyte = "##per_notbyte";
constexpr const char* key_toomany = "##per_toomany";
constexpr const char* key_toolong = "##per_toolong";
constexpr const char* key_notinseq = "##per_notinseq";
constexpr const char* key_alrused = "##per_alrused";
constexpr const char* key_notempty = "##per_notempty";
constexpr const char* key_treenest = "#per_treenest";
constexpr const char* key_nesterr = "#per_nesterr";

// Limit for open trees and open IF or SIF levels counted together, so four trees around six
// conditions already use up all ten.
constexpr int nest_max = 10;
// Both length limits are tested with >=, so the longest accepted name string has 4199 characters
// and the longest button label or command 259.
constexpr size_t name_string_max = 4200;
constexpr size_t button_text_max = 260;
// Spaces never munged: SPR, DCR, PMR, DBG and TLB.
constexpr uint32_t unmunged_spaces[] = {0x10000, 0x20000, 0x810000, 0x820000, 0x8c0000};
// Only these bits of an access class choose its space; munged() masks with them first, so that
// other bits set in the class cannot defeat the comparison with unmunged_spaces.
constexpr uint32_t space_bits = 0x3fff0000;

// The codes drive the switch in statement_line(). st_count has to stay last, because the
// static_assert below the statement table compares it with the number of rows; a new statement
// needs a code, a row and a case.
enum statement : int {
    st_group, st_wgroup, st_wsgroup, st_rgroup, st_hgroup, st_sgroup,
    st_out, st_saveout, st_set, st_getx, st_setx, st_constx, st_writeback, st_copy,
    st_line, st_hide, st_hexfld, st_hexmask, st_bitfld, st_eventfld, st_setclrfld, st_bit,
    st_textline, st_textfld, st_ascii, st_in, st_button,
    st_tree, st_help, st_if, st_elif, st_else, st_endif, st_sif,
    st_config, st_width, st_base, st_munging, st_endian,
    st_count,
};

// Suffix tables: the first entry is the default.
enum suffix_table : int { sx_none, sx_group, sx_line, sx_tree, sx_help, sx_munging, sx_endian };
// A null short_name means that the suffix has no abbreviation. suffix_value() converts the input
// to upper case before comparing, so the names in the tables must be upper case.
struct suffix {
    const char* name;
    const char* short_name;
    int value;
};
// Width codes of group statements: AUTO 0, BYTE 1, WORD 2, LONG 4, QUAD 8, TBYTE 3.
constexpr suffix group_suffixes[] = {{"AUTO", nullptr, 0}, {"BYTE", "B", 1}, {"WORD", "W", 2},
                                     {"LONG", "L", 4},     {"QUAD", "Q", 8}, {"TBYTE", "TB", 3}};
// Unlike the group suffixes, which hold byte counts, these hold pwc_ codes that have to go through
// per_width_bytes() or per_width_digits() before any arithmetic. Without a suffix the first row
// applies, so LINE means LINE.BYTE.
constexpr suffix line_suffixes[] = {{"BYTE", "B", pwc_byte},
                                    {"WORD", "W", pwc_word},
                                    {"LONG", "L", pwc_long},
                                    {"QUAD", "Q", pwc_quad},
                                    {"TBYTE", "TB", pwc_tbyte}};
// Second suffix of HEXMASK, which sets the number of digits shown. DEFAULT is -1, which
// hexmask_statement() takes as the width of the register itself; HEXMASK.LONG.BYTE covers a
// four-byte register and shows two digits.
constexpr suffix hexmask_second[] = {{"DEFAULT", nullptr, -1},    {"BYTE", "B", pwc_byte}, {"WORD", "W", pwc_word},
                                     {"LONG", "L", pwc_long},     {"QUAD", "Q", pwc_quad},
                                     {"TBYTE", "TB", pwc_tbyte}};
constexpr suffix tree_suffixes[] = {{"CLOSE", nullptr, 0}, {"OPEN", nullptr, 1}, {"END", nullptr, 2}};
constexpr suffix help_suffixes[] = {{"WINHELP", nullptr, 1}, {"ONLINE", nullptr, 0}};
constexpr suffix munging_suffixes[] = {{"OFF", nullptr, 0}, {"LE", nullptr, 1}, {"BE", nullptr, 2}};
constexpr suffix endian_suffixes[] = {{"DEF", nullptr, 0}, {"LE", nullptr, 1}, {"BE", nullptr, 2}};

struct suffix_list {
    const suffix* entries;
    int count;
};
// Indexed by suffix_table, so the rows must follow the order of that enum. The counts are written
// by hand and have to grow with their tables; an entry beyond the count is never found.
constexpr suffix_list suffix_lists[] = {
    {nullptr, 0},
    {group_suffixes, 6},
    {line_suffixes, 5},
    {tree_suffixes, 3},
    {help_suffixes, 2},
    {munging_suffixes, 3},
    {endian_suffixes, 3},
};

struct statement_record {
    const char* name;
    statement code;
    suffix_table suffixes;
};
// lookup() searches by name, so the order of the rows is free. The third member picks the suffix
// table, and sx_none makes statement_line() refuse a suffix.
constexpr statement_record statements[] = {
    {"GROUP", st_group, sx_group},       {"WGROUP", st_wgroup, sx_group},     {"WSGROUP", st_wsgroup, sx_group},
    {"RGROUP", st_rgroup, sx_group},     {"HGROUP", st_hgroup, sx_group},     {"SGROUP", st_sgroup, sx_group},
    {"OUT", st_out, sx_none},            {"SAVEOUT", st_saveout, sx_none},    {"SET", st_set, sx_none},
    {"GETX", st_getx, sx_none},          {"SETX", st_setx, sx_none},          {"CONSTX", st_constx, sx_none},
    {"WRITEBACK", st_writeback, sx_none}, {"COPY", st_copy, sx_none},         {"LINE", st_line, sx_line},
    {"HIDE", st_hide, sx_line},          {"HEXFLD", st_hexfld, sx_line},      {"HEXMASK", st_hexmask, sx_line},
    {"BITFLD", st_bitfld, sx_line},      {"EVENTFLD", st_eventfld, sx_line},  {"SETCLRFLD", st_setclrfld, sx_line},
    {"BIT", st_bit, sx_none},            {"TEXTLINE", st_textline, sx_none},  {"TEXTFLD", st_textfld, sx_none},
    {"ASCII", st_ascii, sx_none},        {"IN", st_in, sx_none},              {"BUTTON", st_button, sx_none},
    {"TREE", st_tree, sx_tree},          {"HELP", st_help, sx_help},          {"IF", st_if, sx_none},
    {"ELIF", st_elif, sx_none},          {"ELSE", st_else, sx_none},          {"ENDIF", st_endif, sx_none},
    {"SIF", st_sif, sx_none},            {"CONFIG", st_config, sx_none},      {"WIDTH", st_width, sx_none},
    {"BASE", st_base, sx_none},          {"MUNGING", st_munging, sx_munging}, {"ENDIAN", st_endian, sx_endian},
};
static_assert(sizeof statements / sizeof statements[0] == st_count);

std::string upper(std::string s) {
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

bool blank(char c) { return c == ' ' || c == '\t'; }

// --- the line scanner -------------------------------------------------------------------

struct line_scanner {
    // Held by reference: the line must stay in place and unchanged while a scanner works on it.
    const std::string& text;
    size_t pos = 0;
    int line = 0;
    size_t element = 0;  // start of the argument being read

    // Reports the start of the argument last read, for a value that was read but is not
    // acceptable. fail_here() reports the current position instead, for something missing or left
    // over.
    [[noreturn]] void fail(const char* key) const { throw per_parse_error{key, line, int(element)}; }
    [[noreturn]] void fail_here(const char* key) const { throw per_parse_error{key, line, int(pos)}; }

    void skip() {
        while (pos < text.size() && blank(text[pos])) ++pos;
    }
    bool at_end() {
        skip();
        return pos >= text.size();
    }
    char peek() {
        skip();
        return pos < text.size() ? text[pos] : 0;
    }
    // Statements call this after their last argument and before they add records, so surplus text
    // on a line never leaves a half-built group or field behind.
    void end() {
        if (!at_end()) fail_here(key_nomorearg);
    }
    // The next argument's raw text: a string in quotes, or a run up to a
    // blank outside parentheses and quotes.
    std::string token() {
        skip();
        element = pos;
        if (pos >= text.size()) fail_here(key_syntax);
        const size_t start = pos;
        // Blanks inside parentheses or quotes belong to the token, so (a + b) stays one argument.
        // A closing parenthesis without an opening one is kept as plain text instead of driving
        // depth below zero.
        int depth = 0;
        bool quoted = false;
        while (pos < text.size()) {
            const char c = text[pos];
            if (quoted) {
                if (c == '"') {
                    // A doubled quote stands for one quote inside the string, and stepping over
                    // the second one keeps the string open.
                    if (pos + 1 < text.size() && text[pos + 1] == '"') ++pos;
                    else quoted = false;
                }
            } else if (c == '"') {
                quoted = true;
            } else if (c == '(') {
                ++depth;
            } else if (c == ')') {
                if (depth > 0) --depth;
            } else if (blank(c) && depth == 0) {
                break;
            }
            ++pos;
        }
        // The line ended inside a string. A missing closing parenthesis is not refused here; the
        // token then runs to the end of the line and is left to the evaluation of the argument.
        if (quoted) fail(key_syntax);
        return text.substr(start, pos - start);
    }
    bool at_string() { return peek() == '"'; }
    // A string argument: the text between the quotes, "" for one quote.
    std::string string_arg() {
        if (!at_string()) {
            element = pos;
            fail_here(key_syntax);
        }
        const std::string t = token();
        std::string s;
        // The loop leaves out the outer quotes and copies one of each doubled pair: the token
        // "a""b" gives a"b.
        for (size_t i = 1; i + 1 < t.size(); ++i) {
            s.push_back(t[i]);
            if (t[i] == '"') ++i;
        }
        // token() reads on to the next blank, so text glued to the closing quote, as in "abc"x,
        // shows up here as a token that does not end in a quote.
        if (t.size() < 2 || t.back() != '"') fail(key_syntax);
        return s;
    }
    // The rest of the line (a condition or an expression), trailing
    // blanks cut.
    std::string rest() {
        // Taken whole, since a condition may contain blanks. The scanner is left at the end of the
        // line, so no end() call is needed afterwards.
        skip();
        element = pos;
        std::string r = text.substr(pos);
        pos = text.size();
        while (!r.empty() && blank(r.back())) r.pop_back();
        return r;
    }
};

// A literal number in the classic radix: 0x hexadecimal, 0y binary, a
// trailing '.' decimal, plain digits hexadecimal; '-' in front negates.
bool literal_number(const std::string& t, uint64_t* value) {
    // Returns false without touching *value when the text is not a pure number, and the callers
    // then try the evaluator. Plain digits are hexadecimal, so 10 is sixteen and 10. is ten; a
    // hexadecimal number that begins with a letter needs 0x, otherwise it is left to the
    // evaluator.
    size_t i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == '-' || t[i] == '+')) {
        negative = t[i] == '-';
        ++i;
    }
    if (i >= t.size()) return false;
    uint64_t v = 0;
    auto digits = [&](int radix, size_t from, size_t to) {
        if (from >= to) return false;
        for (size_t k = from; k < to; ++k) {
            const char c = char(std::tolower(static_cast<unsigned char>(t[k])));
            int d;
            if (c >= '0' && c <= '9') d = c - '0';
            else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
            else return false;
            if (d >= radix) return false;
            v = v * uint64_t(radix) + uint64_t(d);
        }
        return true;
    };
    bool ok;
    // The prefixes are tested before the plain digits, because 0x and 0y begin with a digit as
    // well.
    if (t.size() > i + 1 && t[i] == '0' && (t[i + 1] == 'x' || t[i + 1] == 'X')) ok = digits(16, i + 2, t.size());
    else if (t.size() > i + 1 && t[i] == '0' && (t[i + 1] == 'y' || t[i + 1] == 'Y')) ok = digits(2, i + 2, t.size());
    else if (t.back() == '.') ok = digits(10, i, t.size() - 1);
    else if (std::isdigit(static_cast<unsigned char>(t[i]))) ok = digits(16, i, t.size());
    else ok = false;
    if (!ok) return false;
    *value = negative ? uint64_t(0) - v : v;
    return true;
}

// The access class named by the prefix of `t` ("D:" ...): its word, and
// the length of the prefix with its colon; 0 when there is none.
size_t class_prefix(const std::string& t, uint32_t* word) {
    // *word is written only on a match, so the caller's initial value survives when there is no
    // class. A colon at or past the size of the name field, or a prefix with characters other than
    // letters and digits, cannot be a class and ends the search early.
    const size_t colon = t.find(':');
    if (colon == std::string::npos || colon == 0 || colon >= sizeof(access_class::name)) return 0;
    for (size_t i = 0; i < colon; ++i)
        if (!std::isalnum(static_cast<unsigned char>(t[i]))) return 0;
    const std::string name = upper(t.substr(0, colon));
    // The table may be longer than its used part; the first empty name ends it.
    for (int i = 0; i < access_classes_std_count && access_classes_std[i].name[0]; ++i)
        if (name == access_classes_std[i].name) {
            *word = access_classes_std[i].mode;
            return colon + 1;
        }
    return 0;
}

// Where a top-level "--" or "++" splits a range token; npos when none.
size_t range_split(const std::string& t, bool* plus) {
    int depth = 0;
    // Starting at 1 keeps a leading sign from being taken for a split, and the depth count leaves
    // operators inside parentheses alone. For 100--1FF the result is 3, so the second part starts
    // at 5.
    for (size_t i = 1; i + 1 < t.size(); ++i) {
        const char c = t[i];
        if (c == '(') ++depth;
        if (c == ')' && depth > 0) --depth;
        if (depth == 0 && (c == '-' || c == '+') && t[i + 1] == c) {
            *plus = c == '+';
            return i;
        }
    }
    return std::string::npos;
}

// While has_class is false, access_class does not hold a class word after apply_base() but the
// index of a record in desc.bases.
struct address_arg {
    uint64_t offset = 0;
    uint32_t access_class = 0;
    bool has_class = false;
};

// end is inclusive and is filled in only for a range; a single address leaves it at 0.
struct range_arg {
    address_arg start;
    uint64_t end = 0;
    bool is_range = false;
};

// One open level of IF or SIF.
struct condition_level {
    // True for IF, whose branches are all parsed and laid out over each other. False for a taken
    // SIF branch, which only needs to be closed again and has no lines or chain to restore.
    bool dynamic = false;
    int start_line = 0, largest_line = 0;
    int saved_condition = -1;
    int if_number = 0;
    int saved_chain = -1;
};

// The parser state shared by the statements.
struct per_parser {
    // The parser owns neither of the two. The description is filled in place, so after an
    // exception it holds a partial result.
    const per_parse_services& services;
    per_description& desc;
    bool check_only = false;  // the editor's pass: scratch group and line

    // Points at a scanner on the stack of statement_line() or skip_lines(), so it is valid only
    // while a statement is being parsed.
    line_scanner* sc = nullptr;
    int line = 0;    // the next layout line
    int column = 0;  // where the next in-line field starts
    // Indices into desc.items, -1 when there is none; they survive the growth of the vector where
    // pointers would not. previous_group_item is the source of a COPY without a count, and
    // title_item is where HELP attaches its topic.
    int group_item = -1, previous_group_item = -1, title_item = -1;
    // Index into desc.fields. LINE and HIDE set it, a new group or a TEXTLINE clears it, and BIT,
    // ASCII and IN need it.
    int line_field = -1;       // the current LINE value field
    bool line_is_text = false; // the current line was a TEXTLINE
    int line_bits = 8;         // bit width left for BIT statements
    int line_digits = 0;
    // Starts at 64, above every bit number, so that the first BIT of a line passes the overlap
    // test.
    int last_bit_low = 64;     // lowest bit of the last BIT on the line
    int base_index = -1;
    int byte_order = 0;
    int munging = 0;
    int data_width = 8, bits_per_line = 8;
    int name_width = 6, bit_name_width = 9;
    // 0 outside an SGROUP, 1 while steps go to the read list, 2 after WRITEBACK, when they go to
    // the write list.
    int sequence = 0;
    // condition is the index in desc.bases of the branch being parsed, or -1, and each new group
    // copies it. chain_head starts the list of groups from the alternative branches of one IF,
    // linked through next_alternative.
    int condition = -1, if_counter = 0, chain_head = -1;
    std::vector<condition_level> conditions;
    std::vector<int> trees;  // item index of every open tree level
    int largest_column = 0;
    // Lines taken out of the layout by closed trees; run() adds them back for full_line_count.
    int hidden_lines = 0;

    per_parser(const per_parse_services& s, per_description& d) : services(s), desc(d) { largest_column = name_width; }

    // Column behind the usual value area of a LINE: four digits and a blank, or six digits and a
    // blank once CONFIG has chosen 24 bits. With name_width 6 that gives 11 or 13.
    int value_column() const { return name_width + (data_width == 24 ? 7 : 5); }
    int depth() const { return int(trees.size()); }
    void widen(int end_column) { largest_column = std::max(largest_column, end_column); }

    // Null before the first group. Do not keep the pointer across a push_back on desc.groups,
    // which may move the records.
    per_group* current_group() { return group_item >= 0 ? &desc.groups[size_t(desc.items[size_t(group_item)].group)] : nullptr; }
    per_item* current_group_item() { return group_item >= 0 ? &desc.items[size_t(group_item)] : nullptr; }

    // --- arguments ---------------------------------------------------------------------
    uint64_t number(const std::string& t) {
        // Literals never reach the evaluator, so a plain number works even without an evaluate
        // service. Anything else goes to it as an expression, and a failure is reported at the
        // start of the argument.
        uint64_t v = 0;
        if (literal_number(t, &v)) return v;
        uint32_t cls = 0;
        bool variable = false;
        if (services.evaluate && services.evaluate(services.context, t, 1, &v, &cls, &variable)) return v;
        sc->fail(key_syntax);
    }
    uint64_t number_arg() { return number(sc->token()); }
    // Works on signed values: a literal such as -1 arrives as 2^64 - 1, and the conversion turns
    // it back into -1, which gives the too-small key rather than the too-large one.
    int64_t ranged(int64_t v, int64_t lo, int64_t hi) {
        if (v < lo) sc->fail(key_too_small);
        if (v > hi) sc->fail(key_too_large);
        return v;
    }
    address_arg address(const std::string& t) {
        address_arg a;
        const size_t prefix = class_prefix(t, &a.access_class);
        a.has_class = prefix > 0;
        const std::string rest = t.substr(prefix);
        uint64_t v = 0;
        // Only the part behind the class prefix is tried as a literal. The evaluator gets the
        // whole text, prefix included, and a class that it returns replaces the one found here.
        if (!rest.empty() && literal_number(rest, &v)) {
            a.offset = v;
            return a;
        }
        uint32_t cls = 0;
        bool variable = false;
        if (!services.evaluate || !services.evaluate(services.context, t, 0, &v, &cls, &variable)) sc->fail(key_syntax);
        a.offset = v;
        if (cls) {
            a.access_class = cls;
            a.has_class = true;
        }
        return a;
    }
    // An address without class takes the current base index as its class.
    void apply_base(address_arg& a) {
        if (a.has_class) {
            if (a.access_class & per_runtime_class_bit) desc.runtime = true;
            return;
        }
        // The single-line check sees no BASE statement before its line, so there a missing base is
        // accepted and index 0 stands in.
        if (base_index < 0 && !check_only) sc->fail(key_nobase);
        a.access_class = uint32_t(base_index < 0 ? 0 : base_index);
    }
    address_arg address_arg_based() {
        address_arg a = address(sc->token());
        apply_base(a);
        return a;
    }
    // 100--1FF gives both ends, 100++0FF gives the same range as a start and a distance, and a
    // token without a split is a single address.
    range_arg range_or_address() {
        const std::string t = sc->token();
        range_arg r;
        bool plus = false;
        const size_t split = range_split(t, &plus);
        if (split == std::string::npos) {
            r.start = address(t);
            return r;
        }
        r.is_range = true;
        r.start = address(t.substr(0, split));
        const std::string second = t.substr(split + 2);
        uint64_t v = 0;
        // An end address may carry a class prefix, which is parsed and then dropped; the range
        // keeps the class of its start.
        if (!literal_number(second, &v)) {
            const address_arg e = address(second);
            v = e.offset;
        }
        if (plus) {
            // Unsigned addition wraps, so a sum below the start is how an overflow past 64 bits
            // shows.
            if (r.start.offset + v < r.start.offset) sc->fail(key_too_large);
            r.end = r.start.offset + v;
        } else {
            r.end = v;
        }
        if (r.end < r.start.offset) sc->fail(key_syntax);
        return r;
    }
    // A bit or a bit range lowest--highest.
    void bits_arg(int* low, int* high) {
        const std::string t = sc->token();
        bool plus = false;
        const size_t split = range_split(t, &plus);
        int64_t lo, hi;
        if (split == std::string::npos) {
            lo = hi = int64_t(number(t));
        } else {
            // 4--7 and 4++3 both give low 4 and high 7. The + 2 steps over the doubled sign.
            lo = int64_t(number(t.substr(0, split)));
            hi = int64_t(number(t.substr(split + 2)));
            if (plus) hi = lo + hi;
        }
        // After these tests 0 <= low <= high <= 63 holds, which the mask and shift code relies on.
        if (lo < 0) sc->fail(key_too_small);
        if (hi < lo || hi > 63) sc->fail(hi > 63 ? key_too_large : key_syntax);
        *low = int(lo);
        *high = int(hi);
    }
    // A data list: numbers, each with an optional width prefix %B %W %TB
    // %L %Q; 0y digits may hold x for don't-care bits. Bytes in the
    // ENDIAN order (big endian by default); returns the access width.
    int data_list(uint8_t* data, uint8_t* mask, uint32_t* length, bool masks_allowed) {
        // width keeps the width of the first element only and becomes the access width, while
        // element_width follows each % prefix and stays in force until the next one. An empty list
        // leaves the length at 0 and returns 1.
        uint32_t n = 0;
        int width = 0;
        int element_width = 1;
        while (!sc->at_end()) {
            std::string t = sc->token();
            if (t[0] == '%') {
                // A prefix yields no data itself. LE and BE are accepted but have no effect here;
                // the byte order comes from ENDIAN.
                const std::string w = upper(t.substr(1));
                if (w == "B" || w == "BYTE") element_width = 1;
                else if (w == "W" || w == "WORD") element_width = 2;
                else if (w == "TB" || w == "TBYTE") element_width = 3;
                else if (w == "L" || w == "LONG") element_width = 4;
                else if (w == "Q" || w == "QUAD") element_width = 8;
                else if (w == "LE" || w == "BE") continue;
                else sc->fail(key_syntax);
                continue;
            }
            uint64_t v = 0, m = 0;
            // Value and mask are built side by side: 0y1x0 gives v = 4 and m = 2, so a don't-care
            // bit is 0 in the value and 1 in the mask.
            if (t.size() > 2 && t[0] == '0' && (t[1] == 'y' || t[1] == 'Y') && t.find_first_of("xX", 2) != std::string::npos) {
                if (!masks_allowed) sc->fail(key_syntax);
                for (size_t k = 2; k < t.size(); ++k) {
                    const char c = t[k];
                    if (c != '0' && c != '1' && c != 'x' && c != 'X') sc->fail(key_syntax);
                    v = v << 1 | uint64_t(c == '1');
                    m = m << 1 | uint64_t(c == 'x' || c == 'X');
                }
            } else {
                v = number(t);
            }
            if (width == 0) width = element_width;
            // Has to come before the bytes are written, since out_statement() passes buffers of
            // exactly per_data_max bytes.
            if (n + uint32_t(element_width) > uint32_t(per_data_max)) sc->fail(key_too_large);
            for (int k = 0; k < element_width; ++k) {
                // With ENDIAN LE, %W 1234 is stored as 34 12, with the other two settings as 12
                // 34.
                const int shift = 8 * (byte_order == 1 ? k : element_width - 1 - k);
                data[n + uint32_t(k)] = uint8_t(v >> shift);
                if (mask) mask[n + uint32_t(k)] = uint8_t(m >> shift);
            }
            n += uint32_t(element_width);
        }
        *length = n;
        return width ? width : 1;
    }

    // --- records ---------------------------------------------------------------------------
    int add_item(uint16_t kind) {
        // Returns an index because later items may move the vector. The indent comes from the
        // trees open at this moment, so a tree's own item is added before the tree is pushed and
        // lines up with its surroundings.
        per_item it;
        it.kind = kind;
        it.indent = int16_t(2 * depth());
        desc.items.push_back(it);
        return int(desc.items.size()) - 1;
    }
    // Munging depends on the access class: even with MUNGING switched on, groups in the listed
    // spaces keep their plain offsets.
    bool munged(uint32_t cls) const {
        if (!munging) return false;
        const uint32_t space = cls & space_bits;
        for (uint32_t s : unmunged_spaces)
            if (space == s) return false;
        return true;
    }

    // --- statements ------------------------------------------------------------------------
    void group_statement(statement st, int suffix_value) {
        // The arguments are an address or range, a length for a single address, the shadow address
        // for WSGROUP and an optional title. All of them are read before a record is stored, so an
        // error or a single-line check leaves groups, items and the layout position as they were.
        per_group g;
        g.write_only = st == st_wgroup;
        g.read_only = st == st_rgroup || st == st_sgroup;
        g.hidden = st == st_hgroup;
        g.shadow = st == st_wsgroup;
        g.sequence = st == st_sgroup;
        const bool is_auto = suffix_value == 0;
        g.element_width = is_auto ? data_width / 8 : suffix_value;
        // SGROUP has no address argument. Its 256 bytes are the buffer that the steps refer to,
        // which matches the one-byte offset that CONSTX keeps.
        if (st == st_sgroup) {
            g.offset = 0;
            g.access_class = per_sequence_class;
            g.size = 256;
        } else {
            range_arg r = range_or_address();
            if (!r.start.has_class) {
                if (base_index < 0 && !check_only) sc->fail(key_nobase);
                r.start.access_class = uint32_t(base_index);
            } else if (r.start.access_class & per_runtime_class_bit) {
                desc.runtime = true;
            }
            g.access_class = r.start.access_class;
            if (r.is_range) {
                uint64_t start = r.start.offset;
                uint64_t size = r.end - start + 1;
                // size is 0 when the range covers the whole 64-bit space and the + 1 wraps. The
                // test comes before the munging steps so that their padding cannot overflow.
                if (size > per_group_max || size == 0) sc->fail(key_too_large);
                // Widens the group to whole units of w bytes. For 102--10A with w = 4, m is 2, the
                // start drops to 100, the size grows from 9 to 11, head is 2, tail is 3 and the
                // size ends at 12. misalign keeps m, so that per_munge_offset() can translate
                // offsets counted from the start as written.
                if (munged(g.access_class)) {
                    const int w = munging;
                    const int m = int(start % uint64_t(w));
                    start -= uint64_t(m);
                    size += uint64_t(m);
                    g.head = (w - m) % w;
                    if (size % uint64_t(w)) {
                        g.tail = int(size % uint64_t(w));
                        size += uint64_t(w) - size % uint64_t(w);
                    }
                    g.misalign = m;
                    g.munging = w;
                }
                // Tested again because rounding up to whole units may have pushed a size just
                // inside the limit over it.
                if (size > per_group_max) sc->fail(key_too_large);
                g.offset = uint32_t(start);
                g.size = uint32_t(size);
                // AUTO starts from the data width. A 16-bit group whose start and size are
                // multiples of 4 becomes LONG, and an odd start or size forces BYTE. The values
                // tested include the munging padding, and an explicit suffix is left alone.
                if (is_auto) {
                    if (g.element_width == 2 && size % 4 == 0 && start % 4 == 0) g.element_width = 4;
                    if (size % 2 || start % 2) g.element_width = 1;
                }
            } else {
                g.offset = uint32_t(r.start.offset);
                g.single_address = true;
                // The length is a number like any other, so plain digits are hexadecimal and 10
                // means sixteen bytes.
                g.size = uint32_t(ranged(int64_t(number_arg()), 1, per_group_max));
            }
            if (st == st_wsgroup) {
                address_arg s = address_arg_based();
                g.shadow_offset = uint32_t(s.offset);
                g.shadow_class = s.access_class;
            }
        }
        std::string title;
        bool has_title = false;
        if (!sc->at_end()) {
            title = sc->string_arg();
            has_title = true;
        }
        sc->end();
        if (check_only) return;
        g.condition = condition;
        g.if_number = if_counter;
        g.byte_order = byte_order;
        const int gi = int(desc.groups.size());
        desc.groups.push_back(g);
        // A title adds two lines to the layout, a blank one and its own: with line at 4 it lands
        // on 5 and the group starts at 6. Only the text before the first comma is stored.
        if (has_title) {
            line += 1;
            const int t = add_item(uint16_t(pik_title | pif_visible));
            per_item& ti = desc.items[size_t(t)];
            ti.first_line = ti.last_line = line;
            ti.text = title.substr(0, title.find(','));
            ti.group = gi;
            title_item = t;
            line += 1;
            widen(int(ti.text.size()) + 2 * depth());
        }
        const int item = add_item(uint16_t(pik_group | pif_visible));
        per_item& it = desc.items[size_t(item)];
        it.first_line = line;
        // A last_line one below first_line marks a group without lines; join_title_line() and
        // ensure_current_line() test for exactly that.
        it.last_line = line - 1;
        it.address = g.offset;
        it.size = g.size;
        it.group = gi;
        previous_group_item = group_item;
        group_item = item;
        // Forgets the previous group's current line, so that a BIT or ASCII directly after a group
        // statement fails instead of attaching to an old register.
        line_field = -1;
        line_is_text = false;
        sequence = g.sequence ? 1 : 0;
        column = 0;
        // Ends the previous group's fields.
        desc.fields.push_back(per_field{});
    }

    void out_statement(bool save) {
        address_arg a = address_arg_based();
        uint8_t data[per_data_max] = {}, mask[per_data_max] = {};
        uint32_t length = 0;
        const int width = data_list(data, mask, &length, true);
        sc->end();
        if (check_only) return;
        per_group* g = current_group();
        if (!g) sc->fail(key_nogroup);
        // An OUT without data is accepted, does nothing and does not use up the group's single
        // OUT.
        if (length == 0) return;
        // A group has either one OUT or SAVEOUT or a list of sequence steps; sequence_statement()
        // tests the opposite direction.
        if (g->out_used || !g->read_sequence.empty() || !g->write_sequence.empty()) sc->fail(key_alrused);
        g->out_used = true;
        // More bytes than one access width mean that a second element follows: %W 1 2 gives length
        // 4 and width 2 and sets pom_two_elements, while a single %L 5 does not.
        g->out_mode = uint8_t((save ? pom_saveout : 0) | (length > uint32_t(width) ? pom_two_elements : 0));
        g->out_width = width;
        g->out_offset = uint32_t(a.offset);
        g->out_class = a.access_class;
        std::memcpy(g->out_data, data, sizeof data);
        std::memcpy(g->out_mask, mask, sizeof mask);
    }

    void sequence_statement(statement st) {
        per_sequence_step s;
        s.kind = st == st_set ? pst_set : st == st_getx ? pst_getx : st == st_setx ? pst_setx : pst_constx;
        // A CONSTX offset points into the buffer, so it needs no BASE; the other steps take an
        // address like OUT does.
        address_arg a = st == st_constx ? address(sc->token()) : address_arg_based();
        uint32_t length = 0;
        s.width = data_list(s.data, nullptr, &length, false);
        sc->end();
        if (check_only) return;
        if (!current_group()) sc->fail(key_nogroup);
        if (sequence == 0) sc->fail(key_notinseq);
        if (length == 0) return;
        per_group* g = current_group();
        if (g->out_used) sc->fail(key_alrused);
        s.offset = uint32_t(a.offset);
        s.access_class = a.access_class;
        s.length = length;
        // In big endian order %W 0010 is stored as 00 10, so its low byte is at width - 1; in
        // little endian order it comes first.
        if (st == st_getx || st == st_setx) {
            // The first element (its low byte) is the buffer offset; the
            // list's length is the transfer length.
            s.data[0] = s.data[byte_order == 1 ? 0 : s.width - 1];
        }
        if (st == st_constx) s.offset &= 0xFF;
        // An SGROUP starts read only, and a step behind WRITEBACK gives it a way to write and
        // lifts that.
        if (sequence == 2) g->read_only = false;
        (sequence == 1 ? g->read_sequence : g->write_sequence).push_back(s);
    }

    void copy_statement() {
        // Without a count, or with 0, the source is the group opened before the current one. With
        // a count n it is the n-th group item going back, the current one not counted.
        int count = 0;
        if (!sc->at_end()) count = int(ranged(int64_t(number_arg()), 0, 100));
        sc->end();
        if (check_only) return;
        if (group_item < 0) sc->fail(key_nogroup);
        int source = -1;
        if (count == 0) {
            source = previous_group_item;
        } else {
            int seen = 0;
            for (int i = group_item - 1; i >= 0; --i)
                if (per_kind_low(desc.items[size_t(i)].kind) == pik_group && !(desc.items[size_t(i)].kind & pif_tree) &&
                    ++seen == count) {
                    source = i;
                    break;
                }
        }
        if (source < 0) sc->fail(key_nogroup);
        per_item& cur = desc.items[size_t(group_item)];
        // COPY must come before the first field of the group, because first_field is redirected to
        // the source's list. The fields themselves are not duplicated: their lines are relative to
        // the start of a group, so one list serves both.
        if (cur.first_field >= 0) sc->fail(key_notempty);
        const per_item& src = desc.items[size_t(source)];
        cur.first_field = src.first_field;
        const int lines = src.last_line - src.first_line + 1;
        cur.last_line = cur.last_line + lines;
        line += lines;
        widen(largest_column);
    }

    // Checks shared by the value fields: a group, not hidden, offset inside.
    void field_checks(int offset, bool needs_line_key, bool check_overflow = true) {
        // Takes the offset as written, before munge(). A missing group is reported with key_noline
        // for fields that continue a line and with key_nogroup for statements that start one.
        per_group* g = current_group();
        if (!g) sc->fail(needs_line_key ? key_noline : key_nogroup);
        if (g->hidden) sc->fail(key_inhidegroup);
        if (check_overflow && (offset < 0 || uint32_t(offset) >= g->size)) sc->fail(key_overflow);
    }
    int offset_arg(bool allow_negative = false) {
        const int64_t v = int64_t(number_arg());
        if (!allow_negative && v < 0) sc->fail(key_too_small);
        // The bounds are tested on 64 bits, before the value is narrowed to int. HIDE is the one
        // statement that lets a negative offset through.
        if (v > int64_t(per_group_max) * 2 || v < -int64_t(per_group_max)) sc->fail(v < 0 ? key_too_small : key_too_large);
        return int(v);
    }
    int munge(int offset, int width_code) {
        const per_group* g = current_group();
        return g ? per_munge_offset(*g, offset, width_code) : offset;
    }
    // Splits at the first comma only, so the comment may contain commas itself: "Ctrl,Control,
    // main" gives "Ctrl" and "Control, main".
    static std::pair<std::string, std::string> split_comment(const std::string& s) {
        const size_t comma = s.find(',');
        if (comma == std::string::npos) return {s, ""};
        return {s.substr(0, comma), s.substr(comma + 1)};
    }
    // A text cell of `width` columns from `start` on `line`.
    static per_field text_cell(int32_t line, int start, int width, const std::string& text) {
        // Both end columns are inclusive: a width of 4 from column 11 covers 11 to 14. An empty
        // text would end before it starts, so the callers skip it.
        per_field n;
        n.kind = pfk_text;
        n.line = line;
        n.start_column = int16_t(start);
        n.end_column = int16_t(start + width - 1);
        n.text = text;
        return n;
    }

    int add_field(per_field f) {
        // The caller must have made sure that there is a current group. Adding may move
        // desc.fields, so references into it are dead afterwards; use the returned index.
        f.group_item = group_item;
        desc.fields.push_back(f);
        const int index = int(desc.fields.size()) - 1;
        per_item& it = desc.items[size_t(group_item)];
        // Only the first field is recorded. The list runs from there to the empty field that the
        // next group statement or run() appends.
        if (it.first_field < 0) it.first_field = index;
        return index;
    }
    // The group's line for a field on the current line.
    int32_t field_line() const {
        // line already points behind the current line, hence the - 1: with line at 7 and a group
        // starting at 4 the result is 2, its third line.
        const per_item& it = desc.items[size_t(group_item)];
        return line - 1 - it.first_line;
    }
    // A new line of the current group.
    int32_t new_line() {
        // Returns the number of the new line within the group, counted from 0, and lets last_line
        // grow with it, so that the group always covers first_line to last_line inclusive.
        per_item& it = desc.items[size_t(group_item)];
        const int32_t l = line - it.first_line;
        ++line;
        it.last_line = line - 1;
        return l;
    }
    // The first in-line field of a titled group without lines takes the
    // title's line.
    void join_title_line() {
        per_item& it = desc.items[size_t(group_item)];
        if (it.first_field >= 0 || it.last_line >= it.first_line) return;
        // The lookup below needs a predecessor. A title is added directly before its group item,
        // and the comparison of the group indices confirms that the two belong together.
        if (group_item == 0) return;
        per_item& t = desc.items[size_t(group_item - 1)];
        if (per_kind_low(t.kind) != pik_title || t.group != it.group) return;
        column = int(t.text.size()) + 1;
        t.end_column = int16_t(column - 1);
        it.first_line = t.first_line;
        it.last_line = t.first_line;
    }
    void ensure_current_line() {
        // Serves statements that continue a line: the first of them in an empty group opens a
        // line, later ones stay on it.
        per_item& it = desc.items[size_t(group_item)];
        if (it.last_line < it.first_line) new_line();
    }

    void line_statement(bool hide, int width_code) {
        // Only HIDE may take a negative offset. It also skips the group checks further down, so it
        // may lie outside the group's size or stand in an HGROUP.
        const int raw = offset_arg(hide);
        const std::string name_string = sc->string_arg();
        sc->end();
        const auto [name, comment] = split_comment(name_string);
        if (int(name.size()) > name_width) sc->fail(key_too_large);
        if (check_only) return;
        if (!current_group()) sc->fail(key_nogroup);
        if (!hide) field_checks(raw, false);
        // A negative HIDE offset lies in front of the group and bypasses munging, which works on
        // positions within the group's units.
        const int offset = hide && raw < 0 ? raw : munge(raw, width_code);
        const int32_t l = new_line();
        if (!name.empty()) {
            per_field n;
            n.kind = pfk_text;
            n.line = l;
            n.start_column = 0;
            n.end_column = int16_t(name_width - 1);
            n.text = name;
            n.comment = comment;
            add_field(n);
        }
        per_field v;
        v.kind = pfk_value;
        v.line = l;
        v.start_column = int16_t(name_width);
        v.end_column = int16_t(name_width + per_width_digits(width_code) - 1);
        v.op = hide ? pco_hidden : pco_value;
        v.click = pck_value;
        v.width_code = width_code;
        v.hide = hide;
        v.offset = offset;
        v.data = uint32_t(offset) & 0xFFFF;
        v.comment = comment;
        // Later statements on this line find their register through this index: BIT, ASCII and IN
        // take offset and width from it.
        line_field = add_field(v);
        line_is_text = false;
        line_bits = 8 * per_width_bytes(width_code);
        line_digits = per_width_digits(width_code);
        last_bit_low = 64;
        // Extra columns where the digits need more room than value_column() leaves. With
        // name_width 6, LONG digits fill columns 6 to 13 and the next field starts at 15; a WORD
        // ends at 9 and the next field starts at 11.
        const int extra = width_code == pwc_byte    ? 0
                          : width_code == pwc_tbyte ? 2
                          : width_code == pwc_long  ? 4
                          : width_code == pwc_quad  ? 12
                                                    : (value_column() <= 9 ? 2 : 0);
        column = value_column() + extra;
        widen(column);
    }

    void hexfld_statement(int width_code) {
        const int raw = offset_arg();
        const std::string name_string = sc->string_arg();
        sc->end();
        if (check_only) return;
        field_checks(raw, true);
        const auto [name, comment] = split_comment(name_string);
        // The order matters: taking over the title's line gives the group a line, and
        // ensure_current_line() then opens a new one only if that did not happen.
        join_title_line();
        ensure_current_line();
        if (!name.empty()) add_field(text_cell(field_line(), column, int(name.size()), name));
        per_field v;
        v.kind = pfk_value;
        v.line = field_line();
        // The value follows the name without a gap, so any separating blank has to be part of the
        // name string.
        v.start_column = int16_t(column + int(name.size()));
        v.end_column = int16_t(v.start_column + per_width_digits(width_code) - 1);
        v.op = pco_value;
        v.click = pck_value;
        v.width_code = width_code;
        v.offset = munge(raw, width_code);
        v.data = uint32_t(v.offset) & 0xFFFF;
        v.comment = comment;
        add_field(v);
        column = v.end_column + 1;
        widen(column + 2 * depth());
    }

    std::vector<std::string> value_texts(const std::string& s) {
        std::vector<std::string> out;
        // The position of a text is the value it stands for, so empty entries between commas are
        // kept: a,,c gives three texts. Only a wholly empty string gives none.
        if (s.empty()) return out;
        size_t start = 0;
        while (true) {
            const size_t comma = s.find(',', start);
            out.push_back(s.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
        return out;
    }

    void bit_statement() {
        int low = 0, high = 0;
        bits_arg(&low, &high);
        const std::string name_string = sc->string_arg();
        const std::string values_string = sc->string_arg();
        sc->end();
        if (name_string.size() >= name_string_max) sc->fail(key_too_large);
        const auto [name, comment] = split_comment(name_string);
        // Together with the smallest cell width of 6 this keeps room at 1 or more: a four-letter
        // name gives name_col 5, which leaves one column for the value of a single bit.
        if (int(name.size()) > bit_name_width - 2) sc->fail(key_too_large);
        const int bits = high - low + 1;
        const std::vector<std::string> texts = value_texts(values_string);
        // n bits have 2^n values, so further texts could never be shown. The test for 64 avoids a
        // shift by the full width of the type.
        if (bits < 64 && texts.size() > (uint64_t(1) << bits)) sc->fail(key_toomany);
        // With the default cell width of 9, a single bit named EN gets name_col 4 and room 5; a
        // two-bit field of that name gets 18 - 4 = 14.
        const int name_col = std::max(int(name.size()) + 1, 4);
        const int room = bits * bit_name_width - name_col;
        size_t longest = 0;
        for (const auto& t : texts) {
            if (int(t.size()) > room) sc->fail(key_toolong);
            longest = std::max(longest, t.size());
        }
        if (check_only) return;
        if (line_field < 0 || line_is_text) sc->fail(key_noline);
        if (high >= 8 * per_width_bytes(desc.fields[size_t(line_field)].width_code)) sc->fail(key_too_large);
        // The BIT statements of a line must run from high bits to low ones without overlap; gaps
        // are allowed.
        if (high >= last_bit_low) sc->fail(key_overlap);
        // Bit cells begin at the value column, so the digits must end before it. By default 6 + 4
        // for a WORD is below 11, while 6 + 8 for a LONG is not and is refused. A TBYTE passes
        // only after CONFIG has chosen 24 bits.
        if (name_width + line_digits >= value_column()) sc->fail(key_notbyte);
        last_bit_low = low;
        // Registers wider than bits_per_line wrap to further layout lines. In a 16-bit LINE with 8
        // bits per line, BIT 7 finds 7 < 16 - 8, opens a line and sets line_bits to 8, so that
        // row_high becomes 7.
        while (low < line_bits - bits_per_line) {
            new_line();
            line_bits -= bits_per_line;
        }
        const int row_high = line_bits - 1;
        // Higher bits stand further left. BIT does not advance column, which stays the left edge
        // for all bits of the LINE: with column 11 and row_high 7, bit 5 starts at 11 + 2 * 9 =
        // 29.
        auto col_of = [&](int b) { return column + (row_high - b) * bit_name_width; };
        // A copy: adding fields below may move the list.
        const per_field lf = desc.fields[size_t(line_field)];
        per_bit_descriptor d;
        d.name = name_string;
        d.data_offset = d.set_offset = d.clear_offset = uint32_t(lf.offset);
        d.low[0] = low;
        d.high[0] = high;
        d.width_code = lf.width_code;
        // When space is short the texts take all the room; otherwise the cell is as wide as the
        // longest text and the rest goes to spare. With a longest text of 3, room 5 gives width 5
        // and spare 0, and room 14 gives 3 and 11.
        if (room < int(longest) + 4) {
            d.value_width = room;
            d.spare = 0;
        } else {
            d.value_width = int(longest);
            d.spare = room - int(longest);
        }
        for (const auto& t : texts) d.values.push_back(t + std::string(size_t(d.value_width) - std::min(t.size(), size_t(d.value_width)), ' '));
        // A range that crosses the break between two lines starts at the highest bit of this row;
        // without the clamp its start would fall left of the row.
        const int start = std::max(col_of(std::min(high, row_high)), column);
        per_field n;
        n.kind = pfk_text;
        n.line = field_line();
        n.start_column = int16_t(start);
        n.end_column = int16_t(start + name_col - 1);
        n.text = name;
        add_field(n);
        per_field v;
        v.kind = pfk_value;
        v.line = field_line();
        v.start_column = int16_t(start + name_col);
        v.end_column = int16_t(col_of(low) + bit_name_width - 1);
        if (v.end_column < v.start_column) v.end_column = v.start_column;
        v.op = pco_bits;
        v.click = pck_bitfield;
        v.width_code = lf.width_code;
        v.offset = lf.offset;
        // The offset goes into the low 16 bits, the lowest bit number from bit 16 up and the
        // highest from bit 24 up. The descriptor keeps the full offset.
        v.data = (uint32_t(lf.offset) & 0xFFFF) | uint32_t(low) << 16 | per_bitfield_flag | uint32_t(high) << 24;
        v.comment = comment;
        v.extra = per_access_text(lf.width_code, byte_order);
        v.descriptor = int(desc.descriptors.size());
        desc.descriptors.push_back(d);
        add_field(v);
        widen(v.end_column + 1 + 2 * depth());
    }

    void bitfld_statement(statement st, int width_code) {
        // All arguments are parsed and checked before the group is looked at, so the single-line
        // check finds every argument error, and the rules that need a group follow behind the
        // check_only return.
        const int raw = offset_arg();
        per_bit_descriptor d;
        d.width_code = width_code;
        d.setclr = st == st_setclrfld;
        d.event = st == st_eventfld;
        const int width_bits = 8 * per_width_bytes(width_code);
        int total = 0, segments = 0;
        // One to four ranges for BITFLD, one for EVENTFLD and SETCLRFLD.
        while (segments < 4 && !sc->at_string() && !sc->at_end()) {
            if (segments == 1 && st != st_bitfld) break;
            int lo, hi;
            bits_arg(&lo, &hi);
            if (hi >= width_bits) sc->fail(key_too_large);
            d.low[segments] = lo;
            d.high[segments] = hi;
            ++segments;
            total += hi - lo + 1;
        }
        d.segments = segments;
        // Each range adds at least one bit, so a total of 0 means that none was given.
        if (total == 0) sc->fail(key_syntax);
        int set_raw = raw, clear_raw = raw;
        // SETCLRFLD names three places for the same bits: to read, to set and to clear. Each may
        // have its own offset and position, but the ranges must be equally wide, because only the
        // lowest bit of the other two is kept.
        if (d.setclr) {
            int lo, hi;
            set_raw = offset_arg();
            bits_arg(&lo, &hi);
            if (hi - lo != d.high[0] - d.low[0]) sc->fail(key_syntax);
            d.set_low = lo;
            clear_raw = offset_arg();
            bits_arg(&lo, &hi);
            if (hi - lo != d.high[0] - d.low[0]) sc->fail(key_syntax);
            d.clear_low = lo;
        }
        const std::string name_string = sc->string_arg();
        const std::string values_string = sc->string_arg();
        sc->end();
        if (name_string.size() >= name_string_max) sc->fail(key_too_large);
        const std::vector<std::string> texts = value_texts(values_string);
        if (total < 64 && texts.size() > (uint64_t(1) << total)) sc->fail(key_toomany);
        if (check_only) return;
        field_checks(raw, true);
        const auto [name, comment] = split_comment(name_string);
        d.name = name_string;
        d.data_offset = uint32_t(munge(raw, width_code));
        d.set_offset = uint32_t(munge(set_raw, width_code));
        d.clear_offset = uint32_t(munge(clear_raw, width_code));
        size_t longest = 0;
        for (const auto& t : texts) longest = std::max(longest, t.size());
        // Without value texts the cell is as wide as the value's digits.
        const int digits = (total + 3) / 4;
        // At least one column, even if the list holds only empty texts. Without texts, 5 bits give
        // (5 + 3) / 4 = 2 digits. As the width is no less than longest, the padding length below
        // cannot go negative.
        d.value_width = std::max(int(longest), texts.empty() ? digits : 1);
        for (const auto& t : texts) d.values.push_back(t + std::string(size_t(d.value_width) - t.size(), ' '));
        // Needs the munged data_offset, so it has to follow the munge() calls; field_checks() has
        // already made sure that there is a group.
        if (d.event) event_mask_add(d);
        join_title_line();
        add_masked_value(d, name, comment, d.value_width, pco_bits, pck_bitfield);
    }

    // The name cell and the value cell of a BITFLD or HEXMASK at the running
    // column, and the field's bit descriptor.
    void add_masked_value(const per_bit_descriptor& d, const std::string& name, const std::string& comment,
                          int value_width, per_cell_op op, int click) {
        // The caller has checked the group and munged the offsets already; this part only places
        // the cells and advances the running column.
        ensure_current_line();
        if (!name.empty()) add_field(text_cell(field_line(), column, int(name.size()), name));
        per_field v;
        v.kind = pfk_value;
        v.line = field_line();
        v.start_column = int16_t(column + int(name.size()));
        v.end_column = int16_t(v.start_column + value_width - 1);
        v.op = op;
        v.click = click;
        v.width_code = d.width_code;
        v.offset = int(d.data_offset);
        v.data = (d.data_offset & 0xFFFF) | uint32_t(d.low[0]) << 16 | per_bitfield_flag | uint32_t(d.high[0]) << 24;
        v.comment = comment;
        v.extra = per_access_text(d.width_code, byte_order);
        v.descriptor = int(desc.descriptors.size());
        desc.descriptors.push_back(d);
        add_field(v);
        column = v.end_column + 1;
        widen(column + 2 * depth());
    }

    void event_mask_add(const per_bit_descriptor& d) {
        per_group* g = current_group();
        // Sized on first use with one mask byte for each byte of the group, so a group without
        // EVENTFLD keeps an empty mask.
        if (g->event_mask.empty()) g->event_mask.assign(g->size, 0);
        const int bytes = per_width_bytes(d.width_code);
        const uint64_t bits = per_bits_mask(d);
        // Multi-byte registers in the target's byte order; QUAD as one byte.
        const int n = d.width_code == pwc_quad ? 1 : bytes;
        const bool little = services.little_end || services.ppc_little_end;
        for (int k = 0; k < n; ++k) {
            const size_t at = size_t(d.data_offset) + size_t(k);
            if (at >= g->event_mask.size()) break;
            // Bit 9 of a WORD at offset 4 has the mask 0x200: a big endian target sets 0x02 in
            // byte 4, a little endian one in byte 5.
            const int shift = 8 * (little ? k : n - 1 - k);
            g->event_mask[at] |= uint8_t(bits >> shift);
        }
    }

    void hexmask_statement(int width_code, int second) {
        const int raw = offset_arg();
        per_bit_descriptor d;
        d.width_code = width_code;
        bits_arg(&d.low[0], &d.high[0]);
        if (d.high[0] >= 8 * per_width_bytes(width_code)) sc->fail(key_too_large);
        // The multiplier is required, the addend optional: a string in its place means that there
        // is none, and the descriptor's default stays.
        d.multiplier = number_arg();
        if (!sc->at_string()) d.addend = number_arg();
        const std::string name_string = sc->string_arg();
        sc->end();
        if (check_only) return;
        field_checks(raw, true);
        const auto [name, comment] = split_comment(name_string);
        d.name = name_string;
        d.data_offset = d.set_offset = d.clear_offset = uint32_t(munge(raw, width_code));
        // The digits follow the second suffix if there is one, since a scaled value may need
        // another width than the register it comes from.
        d.digits = per_width_digits(second < 0 ? width_code : second);
        d.value_width = d.digits;
        join_title_line();
        add_masked_value(d, name, comment, d.digits, pco_hexmask, pck_hexmask);
    }

    void textline_statement() {
        const std::string s = sc->string_arg();
        sc->end();
        if (check_only) return;
        per_group* g = current_group();
        if (!g) sc->fail(key_nogroup);
        if (g->hidden) sc->fail(key_inhidegroup);
        const auto [shown, comment] = split_comment(s);
        const int32_t l = new_line();
        if (!shown.empty()) {
            per_field t;
            t.kind = pfk_text;
            t.line = l;
            t.start_column = 0;
            t.end_column = int16_t(shown.size() - 1);
            t.text = shown;
            t.comment = comment;
            add_field(t);
        }
        column = int(shown.size());
        // No register belongs to a text line, so BIT, ASCII and IN are refused until the next LINE
        // or HIDE, while fields with their own offset, such as BITFLD, may go on at column.
        line_field = -1;
        line_is_text = true;
        widen(column);
    }

    void textfld_statement() {
        const std::string s = sc->string_arg();
        sc->end();
        if (check_only) return;
        if (!current_group()) sc->fail(key_nogroup);
        const auto [shown, comment] = split_comment(s);
        // Continues the current line or opens the first one of an empty group. Unlike HEXFLD or
        // BITFLD this statement does not move up to the title's line.
        ensure_current_line();
        if (!shown.empty()) {
            per_field t;
            t.kind = pfk_text;
            t.line = field_line();
            t.start_column = int16_t(column);
            t.end_column = int16_t(column + int(shown.size()) - 1);
            t.text = shown;
            t.comment = comment;
            add_field(t);
            widen(t.end_column + 1);
        }
        column += int(s.size());
    }

    void ascii_or_in(statement st) {
        sc->end();
        if (check_only) return;
        if (line_field < 0 || line_is_text) sc->fail(key_noline);
        const per_field lf = desc.fields[size_t(line_field)];
        per_field f;
        f.kind = pfk_value;
        f.line = field_line();
        f.start_column = int16_t(column);
        f.offset = lf.offset;
        f.data = lf.data;
        f.width_code = lf.width_code;
        if (st == st_ascii) {
            f.end_column = int16_t(column + 2);
            f.op = pco_ascii;
            f.click = pck_value;
            f.comment = lf.comment;
        } else {
            f.end_column = int16_t(column + 10);
            f.op = pco_in;
            f.click = pck_in;
            f.text = " DATA.IN ";
            // Indexed by width code, so the order has to be the one of per_width_bytes(): BYTE,
            // WORD, LONG, TBYTE, QUAD.
            static constexpr const char* options[] = {"", " /W", " /L", " /TB", " /Q"};
            f.extra = options[lf.width_code];
        }
        add_field(f);
        widen(f.end_column + 1);
    }

    void button_statement() {
        const std::string label = sc->string_arg();
        const std::string command = sc->string_arg();
        sc->end();
        if (label.size() >= button_text_max || command.size() >= button_text_max) sc->fail(key_too_large);
        if (check_only) return;
        if (!current_group()) sc->fail(key_nogroup);
        ensure_current_line();
        per_field f;
        f.kind = pfk_value;
        f.line = field_line();
        f.start_column = int16_t(column);
        // The cell is two columns wider than the label, and one blank follows it: Reset at column
        // 11 covers 11 to 17 and the next field starts at 19.
        f.end_column = int16_t(column + int(label.size()) + 1);
        f.op = pco_button;
        f.click = pck_button;
        f.text = label;
        f.extra = command;
        add_field(f);
        column += int(label.size()) + 3;
        widen(f.end_column + 1 + 2 * depth());
    }

    void tree_statement(int suffix_value) {
        std::string title;
        if (suffix_value != 2 && !sc->at_end()) title = sc->string_arg();
        sc->end();
        if (check_only) return;
        if (suffix_value != 2) {
            if (int(trees.size() + conditions.size()) >= nest_max) sc->fail(key_treenest);
            line += 1;
            const int t = add_item(uint16_t(pik_tree | pif_tree | pif_visible));
            per_item& it = desc.items[size_t(t)];
            it.first_line = it.last_line = line;
            it.text = title;
            // In a tree item size is a flag, 1 for a closed tree, and address later receives the
            // number of items inside; neither describes memory here.
            it.size = suffix_value == 0 ? 1 : 0;
            line += 1;
            title_item = t;
            widen(int(title.size()) + 2 + 2 * depth());
            trees.push_back(t);
            return;
        }
        if (trees.empty()) sc->fail(key_treenest);
        const int t = trees.back();
        trees.pop_back();
        const int inside = int(desc.items.size()) - 1 - t;
        // An empty tree is removed again, together with the two lines that opening it had added.
        // Its item is the last one, so pop_back() takes exactly that, and title_item must not go
        // on pointing at it.
        if (inside == 0) {
            desc.items.pop_back();
            line -= 2;
            if (title_item == t) title_item = -1;
            return;
        }
        per_item& tree = desc.items[size_t(t)];
        tree.address = uint32_t(inside);
        // A closed tree gives its lines back. With the header on 5 and one group on 6 to 8, last
        // is 8, lost is 3 and line drops from 9 to 6, right below the header. The hidden items
        // keep their line numbers.
        if (tree.size) {
            int last = tree.last_line;
            for (int i = t + 1; i <= t + inside; ++i) {
                per_item& it = desc.items[size_t(i)];
                last = std::max(last, int(it.last_line));
                // An item already hidden by a condition keeps that flag and gets the tree flag as
                // well, so both reasons stay recorded.
                if (it.kind & (pif_visible | pif_hidden_condition)) {
                    it.kind = uint16_t((it.kind & ~pif_visible) | pif_hidden_tree);
                }
            }
            const int lost = last - tree.last_line;
            line -= lost;
            hidden_lines += lost;
        }
    }

    void help_statement(int suffix_value) {
        const std::string topic = sc->string_arg();
        sc->end();
        if (check_only) return;
        desc.helps.push_back(per_help{suffix_value, topic});
        // Attaches to the latest title or tree header. A second HELP for the same one takes its
        // place, while the earlier record stays in desc.helps.
        if (title_item >= 0) desc.items[size_t(title_item)].help = int(desc.helps.size()) - 1;
    }

    void if_statement() {
        // The condition is stored as text and not evaluated here, so every branch of an IF is
        // parsed and ends up in the description.
        const std::string text = sc->rest();
        if (text.empty()) sc->fail(key_syntax);
        if (check_only) return;
        if (int(trees.size() + conditions.size()) >= nest_max) sc->fail(key_treenest);
        // Conditions share desc.bases with the BASE records, so the indices of both run in one
        // sequence and kind tells them apart.
        per_base b;
        b.kind = pbk_condition;
        b.condition = true;
        b.text = text;
        desc.bases.push_back(b);
        ++if_counter;
        // Keeps what ENDIF has to restore. start_line is also where ELIF and ELSE put the layout
        // back to, so that the branches lie over each other.
        condition_level c;
        c.dynamic = true;
        c.start_line = c.largest_line = line;
        c.saved_condition = condition;
        c.if_number = if_counter;
        c.saved_chain = chain_head;
        conditions.push_back(c);
        condition = int(desc.bases.size()) - 1;
        // An inner IF builds a chain of its own while the outer one waits in saved_chain.
        chain_head = -1;
    }

    void chain_current_group() {
        if (group_item < 0) return;
        per_group* g = current_group();
        // Without this test a branch that opened no group of its own could link a group to itself
        // and make the list circular.
        if (chain_head == group_item) return;
        g->next_alternative = chain_head;
        chain_head = group_item;
    }

    // ELIF and ELSE in an IF; in a taken SIF branch they end it.
    void elif_else(statement st, std::vector<std::string>* lines, size_t* index) {
        std::string text;
        if (st == st_elif) {
            text = sc->rest();
            if (text.empty()) sc->fail(key_syntax);
        } else {
            sc->end();
        }
        if (check_only) return;
        if (conditions.empty()) sc->fail(key_treenest);
        condition_level& c = conditions.back();
        if (!c.dynamic) {
            // The taken branch ends: skip to the matching ENDIF.
            conditions.pop_back();
            // The level has to be popped before, because skip_lines() consumes the matching ENDIF
            // and endif_statement() does not run for it.
            skip_lines(lines, index, false);
            return;
        }
        per_base b;
        b.kind = st == st_elif ? pbk_condition : pbk_else;
        b.condition = true;
        b.text = text;
        desc.bases.push_back(b);
        chain_current_group();
        // The tallest branch so far decides the height; line then returns to the start for the
        // next branch.
        c.largest_line = std::max(c.largest_line, line);
        line = c.start_line;
        condition = int(desc.bases.size()) - 1;
    }

    void endif_statement() {
        sc->end();
        if (check_only) return;
        if (conditions.empty()) sc->fail(key_treenest);
        const condition_level c = conditions.back();
        conditions.pop_back();
        if (!c.dynamic) return;
        const int largest = std::max(c.largest_line, line);
        chain_current_group();
        int n = 0;
        for (int it = chain_head; it >= 0 && n < 1000; ++n) {
            per_item& item = desc.items[size_t(it)];
            item.last_line = largest - 1;
            it = desc.groups[size_t(item.group)].next_alternative;
        }
        line = largest;
        condition = c.saved_condition;
        chain_head = c.saved_chain;
        // Inner IFs have raised the counter, which goes back to the number of the IF being closed.
        if_counter = c.if_number;
    }

    bool evaluate_condition(const std::string& text) {
        // Decides SIF and its ELIF branches once, during parsing. An expression that cannot be
        // evaluated counts as false, not as an error.
        uint64_t v = 0;
        if (literal_number(text, &v)) return v != 0;
        uint32_t cls = 0;
        bool variable = false;
        if (!services.evaluate || !services.evaluate(services.context, text, 2, &v, &cls, &variable)) return false;
        return v != 0;
    }

    // The first word of a line, upper-cased.
    static std::string first_word(const std::string& l) {
        // The word ends at the first character that is not a letter, so a comment line gives an
        // empty word and cannot be taken for a statement.
        size_t i = 0;
        while (i < l.size() && blank(l[i])) ++i;
        size_t j = i;
        while (j < l.size() && std::isalpha(static_cast<unsigned char>(l[j]))) ++j;
        return upper(l.substr(i, j - i));
    }

    // Skips lines of a false SIF branch (or the rest of a taken one when
    // `may_take` is false) up to the ENDIF of the level.
    void skip_lines(std::vector<std::string>* lines, size_t* index, bool may_take) {
        // level counts the IF and SIF blocks opened inside the skipped part, so that only an ELIF,
        // ELSE or ENDIF of the SIF itself is met at level 1. Other skipped lines get no syntax
        // check.
        int level = 1;
        while (true) {
            // index is the loop variable of run(), so the main loop goes on behind the last line
            // consumed here.
            ++*index;
            if (*index >= lines->size()) throw per_parse_error{key_nesterr, int(lines->size()), 0};
            const std::string& l = (*lines)[*index];
            const std::string w = first_word(l);
            line_scanner s{l};
            s.line = int(*index) + 1;
            // Errors have to name the line reached here, not the statement that started the skip.
            // This scanner dies with the iteration, so callers must not use sc after the return;
            // statement_line() clears it.
            sc = &s;
            if (w == "IF" || w == "SIF") {
                ++level;
            } else if (w == "ENDIF") {
                if (--level == 0) {
                    size_t p = l.find_first_not_of(" \t");
                    s.pos = p + 5;
                    s.end();
                    return;
                }
            } else if (level == 1 && may_take && (w == "ELIF" || w == "ELSE")) {
                size_t p = l.find_first_not_of(" \t");
                s.pos = p + w.size();
                bool take;
                if (w == "ELIF") {
                    take = evaluate_condition(s.rest());
                } else {
                    s.end();
                    take = true;
                }
                // Recorded as a taken SIF level, so that the next ELIF or ELSE skips the rest and
                // an ENDIF closes it. If no branch is taken, no level is pushed and the ENDIF is
                // consumed above.
                if (take) {
                    if (int(trees.size() + conditions.size()) >= nest_max) s.fail(key_treenest);
                    condition_level c;
                    c.dynamic = false;
                    c.if_number = if_counter;
                    conditions.push_back(c);
                    return;
                }
            }
        }
    }

    void sif_statement(std::vector<std::string>* lines, size_t* index) {
        const std::string text = sc->rest();
        if (text.empty()) sc->fail(key_syntax);
        const bool value = evaluate_condition(text);
        // The single-line check has no further lines and must leave before skip_lines(), which
        // would report a missing ENDIF.
        if (check_only) return;
        if (int(trees.size() + conditions.size()) >= nest_max) sc->fail(key_treenest);
        if (value) {
            condition_level c;
            c.dynamic = false;
            c.if_number = if_counter;
            conditions.push_back(c);
            return;
        }
        skip_lines(lines, index, true);
    }

    void config_statement() {
        if (sc->at_end()) return;
        // Plain digits are hexadecimal here too: CONFIG 10 selects 16 bits, while CONFIG 16 reads
        // as 22 and selects 24.
        const int width = int(ranged(int64_t(number_arg()), 8, 24));
        int per_line = -1;
        if (!sc->at_end()) per_line = int(ranged(int64_t(number_arg()), 4, width));
        sc->end();
        // Widths 9 to 16 become 16 and widths 17 to 24 become 24; 8 changes nothing. Without a
        // second argument a layout line holds as many bits as the data width.
        if (width > 8) {
            data_width = bits_per_line = width <= 16 ? 16 : 24;
            if (per_line > 0) bits_per_line = per_line;
        }
    }

    void width_statement() {
        // Both arguments are optional, an omitted one keeps its value, and the new widths apply to
        // the lines that follow.
        if (!sc->at_end()) name_width = int(ranged(int64_t(number_arg()), 3, 40));
        if (!sc->at_end()) bit_name_width = int(ranged(int64_t(number_arg()), 6, 20));
        sc->end();
    }

    void base_statement() {
        const std::string text = sc->rest();
        if (text.empty()) sc->fail(key_syntax);
        per_base b;
        b.text = text;
        uint32_t cls = 0;
        const size_t prefix = class_prefix(text, &cls);
        uint64_t v = 0;
        bool variable = false;
        // A literal behind an optional class makes a fixed base. Otherwise the evaluator gets the
        // whole text, and if it reports a variable, the record is marked pbk_variable and keeps
        // the text beside the current value.
        if (!literal_number(text.substr(prefix), &v)) {
            uint32_t c2 = 0;
            if (!services.evaluate || !services.evaluate(services.context, text, 0, &v, &c2, &variable))
                sc->fail(key_syntax);
            if (c2) cls = c2;
        }
        if (check_only) return;
        b.kind = variable ? pbk_variable : pbk_fixed;
        b.offset = v;
        b.access_class = cls;
        if (cls & per_runtime_class_bit) desc.runtime = true;
        desc.bases.push_back(b);
        // Addresses without a class store this index, so a group keeps the base that was in force
        // when it was read, even if another BASE follows.
        base_index = int(desc.bases.size()) - 1;
    }

    void munging_statement(int suffix_value) {
        sc->end();
        // Munging is switched on when the setting agrees with the target's byte order, LE on a
        // little endian target or BE on a big endian one, and is 0 otherwise. The unit is 4 bytes,
        // or 8 with ppc_little_end.
        const bool target_little = services.little_end || services.ppc_little_end;
        if (suffix_value == 0) munging = 0;
        else if (suffix_value == 1) munging = target_little ? 4 : 0;
        else munging = target_little ? 0 : 4;
        if (munging && services.ppc_little_end) munging = 8;
    }

    // --- the loop ----------------------------------------------------------------------------
    void comment(const std::string& l, size_t at) {
        // Called for whole comment lines only. The first mark found supplies the version, and a
        // later one does not replace it.
        const size_t v = l.find("@(#) ", at);
        if (v == std::string::npos || desc.has_version) return;
        desc.has_version = true;
        desc.version = l.substr(v + 5);
    }

    const statement_record* lookup(const std::string& word) {
        const std::string w = upper(word);
        for (const statement_record& r : statements)
            if (w == r.name) return &r;
        return nullptr;
    }
    int suffix_value(const suffix* table, int count, const std::string& s) {
        const std::string u = upper(s);
        for (int i = 0; i < count; ++i)
            if (u == table[i].name || (table[i].short_name && u == table[i].short_name)) return table[i].value;
        sc->fail(key_syntax);
    }

    void statement_line(std::vector<std::string>& lines, size_t& index) {
        // The statement word is split at its points: HEXMASK.LONG.BYTE gives the name for
        // lookup(), value from the first suffix and second from the other one. index moves on when
        // a SIF, or the ELIF or ELSE after a taken branch, skips lines.
        const std::string& l = lines[index];
        line_scanner s{l};
        s.line = int(index) + 1;
        sc = &s;
        s.skip();
        if (s.pos >= l.size()) return;
        if (l[s.pos] == ';' || l.compare(s.pos, 2, "//") == 0) {
            comment(l, s.pos);
            return;
        }
        s.element = s.pos;
        size_t end = s.pos;
        while (end < l.size() && (std::isalnum(static_cast<unsigned char>(l[end])) || l[end] == '.' || l[end] == '_'))
            ++end;
        const std::string word = l.substr(s.pos, end - s.pos);
        const size_t dot = word.find('.');
        const statement_record* r = lookup(word.substr(0, dot));
        // The word must be followed by a blank or the end of the line, so glued text such as
        // LINE(0) is refused.
        if (!r || (end < l.size() && !blank(l[end]))) s.fail(key_syntax);
        std::vector<std::string> suffixes;
        for (size_t p = dot; p != std::string::npos;) {
            const size_t next = word.find('.', p + 1);
            suffixes.push_back(word.substr(p + 1, next == std::string::npos ? std::string::npos : next - p - 1));
            p = next;
        }
        const suffix_list& sl = suffix_lists[r->suffixes];
        // HEXMASK is the one statement with two suffixes. A statement without a table allows none,
        // which also keeps suffix_value() from running on a null table.
        const size_t allowed = r->code == st_hexmask ? 2 : sl.count ? 1 : 0;
        if (suffixes.size() > allowed) s.fail(key_syntax);
        int value = sl.count ? sl.entries[0].value : 0;
        int second = -1;
        if (!suffixes.empty()) value = suffix_value(sl.entries, sl.count, suffixes[0]);
        s.pos = end;
        // MUNGING and ENDIAN also take their setting as an argument.
        if ((r->code == st_munging || r->code == st_endian) && suffixes.empty() && !s.at_end())
            value = suffix_value(sl.entries, sl.count, s.token());
        if (suffixes.size() == 2) second = suffix_value(hexmask_second, 6, suffixes[1]);
        switch (r->code) {
        case st_group: case st_wgroup: case st_wsgroup: case st_rgroup: case st_hgroup: case st_sgroup:
            group_statement(r->code, value);
            break;
        case st_out: out_statement(false); break;
        case st_saveout: out_statement(true); break;
        case st_set: case st_getx: case st_setx: case st_constx: sequence_statement(r->code); break;
        case st_writeback:
            s.end();
            // WRITEBACK adds no record; it sends the steps that follow it in the SGROUP to the
            // write list.
            if (sequence == 0) s.fail(key_notinseq);
            sequence = 2;
            break;
        case st_copy: copy_statement(); break;
        case st_line: line_statement(false, value); break;
        case st_hide: line_statement(true, value); break;
        case st_hexfld: hexfld_statement(value); break;
        case st_hexmask: hexmask_statement(value, second); break;
        case st_bitfld: case st_eventfld: case st_setclrfld: bitfld_statement(r->code, value); break;
        case st_bit: bit_statement(); break;
        case st_textline: textline_statement(); break;
        case st_textfld: textfld_statement(); break;
        case st_ascii: case st_in: ascii_or_in(r->code); break;
        case st_button: button_statement(); break;
        case st_tree: tree_statement(value); break;
        case st_help: help_statement(value); break;
        case st_if: if_statement(); break;
        case st_elif: case st_else: elif_else(r->code, &lines, &index); break;
        case st_endif: endif_statement(); break;
        case st_sif: sif_statement(&lines, &index); break;
        case st_config: config_statement(); break;
        case st_width: width_statement(); break;
        case st_base: base_statement(); break;
        case st_munging: munging_statement(value); break;
        case st_endian: s.end(); byte_order = value; break;
        case st_count: break;
        }
        sc = nullptr;
    }

    void run(const std::string& text) {
        std::vector<std::string> lines;
        size_t start = 0;
        // Empty lines are kept, so that index + 1 is the line number reported in errors. A
        // carriage return before the newline is cut.
        while (start < text.size()) {
            size_t nl = text.find('\n', start);
            if (nl == std::string::npos) nl = text.size();
            std::string l = text.substr(start, nl - start);
            if (!l.empty() && l.back() == '\r') l.pop_back();
            lines.push_back(l);
            start = nl + 1;
        }
        // i is passed by reference, since a SIF may move it past several lines.
        for (size_t i = 0; i < lines.size(); ++i) statement_line(lines, i);
        if (!trees.empty() || !conditions.empty()) throw per_parse_error{key_treenest, int(lines.size()), 0};
        // Empty records end the last group's field list and the item list, just as
        // group_statement() ends the fields of the group before it.
        desc.fields.push_back(per_field{});
        desc.items.push_back(per_item{});
        desc.line_count = line;
        desc.full_line_count = line + hidden_lines;
        desc.width = largest_column + 1;
    }
};

}  // namespace

// Separate from the statement table, so a new statement needs an entry here too. The two comment
// openers are listed only here, because statement_line() handles comments before it looks up a
// word.
const per_keyword per_keyword_table[] = {
    {"GROUP", "emu:per_p_group"},       {"WGROUP", "emu:per_p_wgroup"},     {"WSGROUP", "emu:per_p_wsgroup"},
    {"RGROUP", "emu:per_p_rgroup"},     {"HGROUP", "emu:per_p_rgroup"},     {"SGROUP", "emu:per_p_sgroup"},
    {"OUT", "emu:per_p_out"},           {"SAVEOUT", "emu:per_p_saveout"},   {"SET", "emu:per_p_set"},
    {"GETX", "emu:per_p_getx"},         {"SETX", "emu:per_p_setx"},         {"CONSTX", "emu:per_p_constx"},
    {"WRITEBACK", "emu:per_p_writeback"}, {"COPY", "emu:per_p_copy"},       {"LINE", "emu:per_p_line"},
    {"HIDE", "emu:per_p_hide"},         {"HEXFLD", "emu:per_p_hexfld"},     {"HEXMASK", "emu:per_p_hexmask"},
    {"BITFLD", "emu:per_p_bitfld"},     {"EVENTFLD", "emu:per_p_eventfld"}, {"SETCLRFLD", "emu:per_p_setclrfld"},
    {"BIT", "emu:per_p_bit"},           {"TEXTLINE", "emu:per_p_textline"}, {"TEXTFLD", "emu:per_p_textfld"},
    {"ASCII", "emu:per_p_ascii"},       {"IN", "emu:per_p_in"},             {"BUTTON", "emu:per_p_button"},
    {"TREE", "emu:per_p_tree"},         {"HELP", "emu:per_p_help"},         {"IF", "emu:per_p_if"},
    {"ELIF", "emu:per_p_elif"},         {"ELSE", "emu:per_p_else"},         {"ENDIF", "emu:per_p_endif"},
    {"SIF", "emu:per_p_sif"},           {"CONFIG", "emu:per_p_config"},     {"WIDTH", "emu:per_p_width"},
    {"BASE", "emu:per_p_base"},         {"MUNGING", "emu:per_p_munging"},   {"ENDIAN", "emu:per_p_endian"},
    {"//", "emu:per_p_comment"},        {";", "emu:per_p_comment"},
};
const int per_keyword_count = int(sizeof per_keyword_table / sizeof per_keyword_table[0]);

// An evaluate service that refuses everything: with it only literal numbers are accepted, and a
// SIF condition that is not a literal counts as false.
bool per_literals_only(void*, const std::string&, int, uint64_t*, uint32_t*, bool*) { return false; }

// Code 3 is the three-byte width and code 4 the eight-byte one, so the sizes do not rise with the
// code. Codes outside the table count as one byte.
int per_width_bytes(int code) {
    static constexpr int bytes[] = {1, 2, 4, 3, 8};
    return code >= 0 && code < 5 ? bytes[code] : 1;
}
int per_width_digits(int code) { return 2 * per_width_bytes(code); }

// The second index is the ENDIAN value: 0 default, 1 little, 2 big. BYTE and TBYTE have the same
// text for all three, and an index outside the table falls back to d.b.
const char* per_access_text(int width_code, int byte_order) {
    static constexpr const char* texts[5][3] = {{"d.b", "d.b", "d.b"},
                                                {"d.w", "d.w.le", "d.w.be"},
                                                {"d.l", "d.l.le", "d.l.be"},
                                                {"d.tb", "d.tb", "d.tb"},
                                                {"d.q", "d.q.le", "d.q.be"}};
    if (width_code < 0 || width_code > 4 || byte_order < 0 || byte_order > 2) return "d.b";
    return texts[width_code][byte_order];
}

// The bytes 12 34 give 0x1234 in big endian and 0x3412 in little endian order. bytes may be at
// most 8, or the shift would leave the 64-bit result.
uint64_t per_value_at(const uint8_t* p, int bytes, bool little) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= uint64_t(p[i]) << (8 * (little ? i : bytes - 1 - i));
    return v;
}

namespace {
// Bits 4 to 7 give 0xF0. A full 64 bits is a case of its own, because shifting by 64 is undefined.
uint64_t segment_mask(int low, int high) {
    const int n = high - low + 1;
    return n >= 64 ? ~uint64_t(0) : ((uint64_t(1) << n) - 1) << low;
}
}  // namespace

uint64_t per_bits_mask(const per_bit_descriptor& b) {
    uint64_t m = 0;
    for (int s = 0; s < b.segments; ++s) m |= segment_mask(b.low[s], b.high[s]);
    return m;
}

// The first segment supplies the lowest value bits. With segments 0--3 and 8--11, the word 0xA05
// gives 5 from the first and 0xA shifted by 4 from the second, together 0xA5.
uint64_t per_bits_extract(const per_bit_descriptor& b, uint64_t word) {
    uint64_t v = 0;
    int shift = 0;
    for (int s = 0; s < b.segments; ++s) {
        const int n = b.high[s] - b.low[s] + 1;
        const uint64_t part = (word & segment_mask(b.low[s], b.high[s])) >> b.low[s];
        // Segments may overlap and add up to more than 64 bits; what lies beyond is dropped.
        if (shift < 64) v |= part << shift;
        shift += n;
    }
    return v;
}

// The inverse of per_bits_extract(): with segments 0--3 and 8--11 the value 0xA5 puts 5 into the
// first and 0xA into the second. Bits outside the segments keep their state, and value bits that
// do not fit are cut off.
uint64_t per_bits_insert(const per_bit_descriptor& b, uint64_t word, uint64_t value) {
    int shift = 0;
    for (int s = 0; s < b.segments; ++s) {
        const int n = b.high[s] - b.low[s] + 1;
        const uint64_t m = segment_mask(b.low[s], b.high[s]);
        const uint64_t part = shift < 64 ? value >> shift : 0;
        word = (word & ~m) | ((part << b.low[s]) & m);
        shift += n;
    }
    return word;
}

// Uses the first segment only. Bits 4--11 of 0x120 are 0x12; with multiplier 4 and addend 0x100
// the result is 0x48 + 0x100 = 0x148.
uint64_t per_hexmask_value(const per_bit_descriptor& b, uint64_t word) {
    const int n = b.high[0] - b.low[0] + 1;
    uint64_t v = word >> b.low[0];
    if (n < 63) v &= (uint64_t(1) << n) - 1;
    return v * b.multiplier + b.addend;
}

// Mirrors the position inside a unit of w bytes. With w = 4, BYTE offsets 0, 1, 2, 3 become 3, 2,
// 1, 0, WORD offsets 0 and 2 change places and a LONG stays. With w = 8, LONG offsets 0 and 4
// change places. QUAD and TBYTE are not moved.
int per_munge_offset(const per_group& g, int offset, int width_code) {
    if (!g.munging) return offset;
    const int w = g.munging;
    // Offsets count from the start as written, but the group was rounded down to a whole unit.
    // With misalign 2 and w = 4, BYTE offset 1 is position 3 of the first unit and becomes 0.
    const int o = offset + g.misalign;
    switch (width_code) {
    case pwc_byte: return o ^ (w - 1);
    case pwc_word: return o ^ (w - 2);
    case pwc_long: return w >= 4 ? o ^ (w - 4) : o;
    default: return o;
    }
}

// A failing statement throws per_parse_error, and the partly filled description is freed on the
// way out, so the caller gets either a complete result or none.
std::unique_ptr<per_description> per_parse(const std::string& text, const per_parse_services& services) {
    auto desc = std::make_unique<per_description>();
    per_parser p(services, *desc);
    p.run(text);
    return desc;
}

// Each call starts with a fresh parser and a scratch description, so settings from other lines,
// such as WIDTH or BASE, do not carry over. A problem is reported by throwing per_parse_error.
void per_check_line(const std::string& line, const per_parse_services& services) {
    per_description scratch;
    per_parser p(services, scratch);
    p.check_only = true;
    std::vector<std::string> lines{line};
    size_t index = 0;
    p.statement_line(lines, index);
}

}  // namespace ksx
