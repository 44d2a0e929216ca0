// Operator tables and built-in type codes of the demanglers. Each table is
// written in the order that is easy to read and sorted by code at compile
// time; the text lengths are computed there too.
#include "symbols/demangle_tables.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace ksx {

namespace {

struct op_row {
    const char* code;
    const char* text;
    uint8_t arity;
};

constexpr size_t text_length(const char* s) { return std::string_view(s).size(); }

// Copies the rows, fills in the text lengths and sorts by code, all during compilation. An array
// with fewer rows than its declared size would end in rows with null pointers, and measuring those
// stops the build.
template <size_t N>
constexpr std::array<demangle_operator, N> sorted_table(const std::array<op_row, N>& rows) {
    std::array<demangle_operator, N> t{};
    for (size_t i = 0; i < N; ++i)
        t[i] = {rows[i].code, rows[i].text, rows[i].arity, uint8_t(text_length(rows[i].text))};
    // Comparison is by byte value, so capitals come before small letters (aN, aS, aa) and a code
    // comes before its own extensions (aa, aad). demangle_operator_find compares the same way;
    // with another order here its search would miss entries.
    std::sort(t.begin(), t.end(),
              [](const demangle_operator& a, const demangle_operator& b) {
                  return std::string_view(a.code) < std::string_view(b.code);
              });
    return t;
}

// The order of the pieces does not matter, because sorted_table puts the joined rows in order
// afterwards.
template <size_t N, size_t M>
constexpr std::array<op_row, N + M> join(const std::array<op_row, N>& a, const std::array<op_row, M>& b) {
    std::array<op_row, N + M> r{};
    for (size_t i = 0; i < N; ++i) r[i] = a[i];
    for (size_t i = 0; i < M; ++i) r[N + i] = b[i];
    return r;
}

// The cfront codes without the four that the EDG "op$" table leaves out
// (aa, aad, ad, amu) and without aml, as and amu for the others.
constexpr std::array<op_row, 39> cfront_common = {{
    {"adv", "/=", 1}, {"aer", "^=", 1}, {"als", "<<=", 1}, {"amd", "%=", 1}, {"ami", "-=", 1},
    {"aor", "|=", 1}, {"apl", "+=", 1}, {"ars", ">>=", 1}, {"cl", "()", 1},  {"cm", ",", 1},
    {"cn", "?:", 1},  {"co", "~", 1},   {"dl", " delete", 1}, {"dv", "/", 1}, {"eq", "==", 1},
    {"er", "^", 1},   {"ge", ">=", 1},  {"gt", ">", 1},   {"le", "<=", 1},  {"ls", "<<", 1},
    {"lt", "<", 1},   {"md", "%", 1},   {"mi", "-", 1},   {"ml", "*", 1},   {"mm", "--", 1},
    {"mn", "<?", 1},  {"mx", ">?", 1},  {"ne", "!=", 1},  {"nt", "!", 1},   {"nw", " new", 1},
    {"oo", "||", 1},  {"or", "|", 1},   {"pl", "+", 1},   {"pp", "++", 1},  {"rf", "->", 1},
    {"rm", "->*", 1}, {"rs", ">>", 1},  {"vc", "[]", 1},  {"as", "=", 1},
}};
// aml and amu share one text and are kept apart so that a family can take either or both. This
// decides what a search for "*=" finds: aml in the cfront table, where it sorts first, and amu in
// the combined one.
constexpr std::array<op_row, 1> row_aml = {{{"aml", "*=", 1}}};
constexpr std::array<op_row, 1> row_amu = {{{"amu", "*=", 1}}};
constexpr std::array<op_row, 3> rows_aa_aad_ad = {{{"aa", "&&", 1}, {"aad", "&=", 1}, {"ad", "&", 1}}};

// Codes must be unique within a table, texts need not be: "minus" and "negate" have the same text
// as the short code mi. The empty text of nop means that a text of length 0 matches it.
constexpr std::array<op_row, 32> edg_long_names = {{
    {"addr", "&", 0},         {"alshift", "<<", 0},      {"array", "[]", 0},         {"arshift", ">>", 0},
    {"bit_and", "&", 0},      {"bit_ior", "|", 0},       {"bit_not", "~", 0},        {"bit_xor", "^", 0},
    {"call", "()", 0},        {"component", "->", 0},    {"compound", ",", 0},       {"cond", "?:", 0},
    {"convert", "+", 0},      {"delete", " delete", 0},  {"indirect", "*", 0},       {"max", ">?", 0},
    {"method_call", "->()", 0}, {"min", "<?", 0},        {"minus", "-", 0},          {"mult", "*", 0},
    {"negate", "-", 0},       {"new", " new", 0},        {"nop", "", 0},             {"plus", "+", 0},
    {"postdecrement", "--", 0}, {"postincrement", "++", 0}, {"predecrement", "--", 0}, {"trunc_div", "/", 0},
    {"trunc_mod", "%", 0},    {"truth_andif", "&&", 0},  {"truth_not", "!", 0},      {"truth_orif", "||", 0},
}};

// cfront: the common codes, aml, amu, aa, aad, ad (44).
constexpr auto cfront_rows = join(join(join(cfront_common, row_aml), row_amu), rows_aa_aad_ad);
// EDG "op$": the cfront codes except aa, aad, ad and amu, plus the long names (72).
constexpr auto edg_rows = join(join(cfront_common, row_aml), edg_long_names);
// EDG '$' family: the cfront codes without as and amu (42).
constexpr std::array<op_row, 42> dollar_rows = [] {
    // Dropping two of the 44 cfront rows fills the 42 places exactly. If a change to cfront_rows
    // let more through, the write past the array would stop the build; if fewer, the empty rows at
    // the end would do so in sorted_table.
    std::array<op_row, 42> r{};
    size_t k = 0;
    for (const op_row& o : cfront_rows)
        if (std::string_view(o.code) != "as" && std::string_view(o.code) != "amu") r[k++] = o;
    return r;
}();
// '@name@' family: the EDG table without aml, plus aa, aad, ad and amu (75).
constexpr auto combined_rows = join(join(join(cfront_common, edg_long_names), rows_aa_aad_ad), row_amu);

// Case matters in these codes: "an" is "&" while "aN" is "&=". Some texts occur twice with
// different arity, such as "-" for mi (2) and ng (1), so only the code tells the two apart.
constexpr std::array<op_row, 48> itanium_rows = {{
    {"aN", "&=", 2},        {"aS", "=", 2},         {"aa", "&&", 2},       {"ad", "&", 1},
    {"an", "&", 2},         {"cl", "()", 0},        {"cm", ",", 2},        {"co", "~", 1},
    {"dV", "/=", 2},        {"da", " delete[]", 1}, {"de", "*", 1},        {"dl", " delete", 1},
    {"dv", "/", 2},         {"eO", "^=", 2},        {"eo", "^", 2},        {"eq", "==", 2},
    {"ge", ">=", 2},        {"gt", ">", 2},         {"ix", "[]", 2},       {"lS", "<<=", 2},
    {"le", "<=", 2},        {"ls", "<<", 2},        {"lt", "<", 2},        {"mI", "-=", 2},
    {"mL", "*=", 2},        {"mi", "-", 2},         {"ml", "*", 2},        {"mm", "--", 1},
    {"na", " new[]", 1},    {"ne", "!=", 2},        {"ng", "-", 1},        {"nt", "!", 1},
    {"nw", " new", 1},      {"oR", "|=", 2},        {"oo", "||", 2},       {"or", "|", 2},
    {"pL", "+=", 2},        {"pl", "+", 2},         {"pm", "->*", 2},      {"pp", "++", 1},
    {"ps", "+", 1},         {"pt", "->", 2},        {"qu", "?", 3},        {"rM", "%=", 2},
    {"rS", ">>=", 2},       {"rm", "%", 2},         {"rs", ">>", 2},       {"sz", " sizeof", 1},
}};

// The table structs below point into these arrays, and the accessors hand out references to those
// structs, so the arrays need to last as long as the program.
constexpr auto cfront_sorted = sorted_table(cfront_rows);
constexpr auto edg_sorted = sorted_table(edg_rows);
constexpr auto dollar_sorted = sorted_table(dollar_rows);
constexpr auto combined_sorted = sorted_table(combined_rows);
constexpr auto itanium_sorted = sorted_table(itanium_rows);

static_assert(cfront_sorted.size() == 44 && edg_sorted.size() == 72 && dollar_sorted.size() == 42 &&
              combined_sorted.size() == 75 && itanium_sorted.size() == 48);

// Comparing neighbours is enough because the input is sorted, which puts equal codes side by side.
template <size_t N>
constexpr bool codes_unique(const std::array<demangle_operator, N>& t) {
    for (size_t i = 1; i < N; ++i)
        if (std::string_view(t[i - 1].code) == std::string_view(t[i].code)) return false;
    return true;
}
// A code joined in twice would otherwise build, and the halving search would return whichever of
// the two entries it hit first.
static_assert(codes_unique(cfront_sorted) && codes_unique(edg_sorted) && codes_unique(dollar_sorted) &&
              codes_unique(combined_sorted) && codes_unique(itanium_sorted));

constexpr demangle_operator_table cfront_table{cfront_sorted.data(), int(cfront_sorted.size())};
constexpr demangle_operator_table edg_table{edg_sorted.data(), int(edg_sorted.size())};
constexpr demangle_operator_table dollar_table{dollar_sorted.data(), int(dollar_sorted.size())};
constexpr demangle_operator_table combined_table{combined_sorted.data(), int(combined_sorted.size())};
constexpr demangle_operator_table itanium_table{itanium_sorted.data(), int(itanium_sorted.size())};

// The place in the array is the only link between letter and text: 'i' is place 8, "int". Letters
// without a type therefore need their nullptr, or the letters after them would get the wrong text.
constexpr std::array<const char*, 26> builtin_types = {
    "signed char",  // a
    "bool",         // b
    "char",         // c
    "double",       // d
    "long double",  // e
    "float",        // f
    "__float128",   // g
    "unsigned char",  // h
    "int",          // i
    "unsigned",     // j
    nullptr,        // k
    "long",         // l
    "unsigned long",  // m
    "__int128",     // n
    "unsigned __int128",  // o
    nullptr,        // p
    nullptr,        // q
    nullptr,        // r
    "short",        // s
    "unsigned short",  // t
    nullptr,        // u (vendor type)
    "void",         // v
    "wchar_t",      // w
    "long long",    // x
    "unsigned long long",  // y
    "...",          // z
};

}  // namespace

const demangle_operator_table& cfront_operator_table() { return cfront_table; }
const demangle_operator_table& edg_operator_table() { return edg_table; }
const demangle_operator_table& edg_dollar_operator_table() { return dollar_table; }
const demangle_operator_table& itanium_operator_table() { return itanium_table; }
const demangle_operator_table& combined_operator_table() { return combined_table; }

// Both lo and hi are inclusive, so an empty table starts with hi at -1 and gives null. Looking up
// "aa" among the 48 Itanium codes compares mI (place 23), dl (11), cl (5) and then aa (2).
const demangle_operator* demangle_operator_find(const demangle_operator_table& t, const char* code, int length) {
    // The key is bounded by length, so code may point into the middle of a longer name. length
    // must not be negative, since it becomes a size_t.
    const std::string_view key(code, size_t(length));
    int lo = 0, hi = t.count - 1;
    while (lo <= hi) {
        const int mid = (lo + hi) / 2;
        const std::string_view c(t.entries[mid].code);
        if (c == key) return &t.entries[mid];
        if (c < key) lo = mid + 1;
        else hi = mid - 1;
    }
    return nullptr;
}

const demangle_operator* itanium_operator_find(char a, char b) {
    if (a == '\0' || b == '\0') return nullptr;
    // No NUL follows the two characters; the search gets the length instead.
    const char code[2] = {a, b};
    return demangle_operator_find(itanium_table, code, 2);
}

// Where several entries share a text, the first in code order wins: in the Itanium table "&" gives
// ad (arity 1), not an (arity 2).
const demangle_operator* demangle_operator_by_text(const demangle_operator_table& t, const char* text, int length) {
    for (int i = 0; i < t.count; ++i) {
        const demangle_operator& o = t.entries[i];
        // The text as typed has no leading blank: "new" finds " new".
        const char* ot = o.text;
        int ol = o.length;
        // A text that itself begins with a blank is compared with the entry's blank left in place,
        // so " new" matches in full with length 4 and "new" matches with length 3.
        if (ol > 0 && ot[0] == ' ' && !(length > 0 && text[0] == ' ')) {
            ++ot;
            --ol;
        }
        // Comparing the lengths first keeps memcmp inside the entry's text and lets a negative
        // length match nothing.
        if (ol == length && std::memcmp(ot, text, size_t(length)) == 0) return &o;
    }
    return nullptr;
}

const char* itanium_builtin_type(char code) {
    // The letter becomes an array index below, so anything outside 'a' to 'z' has to leave here.
    if (code < 'a' || code > 'z') return nullptr;
    return builtin_types[size_t(code - 'a')];
}

}  // namespace ksx
