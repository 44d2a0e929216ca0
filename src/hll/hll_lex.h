// Shared pieces of the HLL lexers and parsers: token values, the parsers'
// common state with its lexer snapshot for a tried parse, and the C number
// converter.
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/softfloat.h"
#include "hll/hll_state.h"

namespace ksx {

struct hll_host_item;

// Tokens of the C grammar (single characters are their own codes).
enum hll_c_token : int {
    ct_end = 0,
    ct_int = 258,
    ct_char = 259,
    ct_longint = 260,
    ct_int64 = 261,
    ct_uint64 = 262,
    ct_uint = 264,
    ct_float = 265,
    ct_string = 266,
    ct_name = 267,
    ct_typename = 268,
    ct_struct = 269,
    ct_union = 270,
    ct_enum = 271,
    ct_sizeof = 272,
    ct_unsigned = 273,
    ct_coloncolon = 274,
    ct_badnum = 275,
    ct_signed = 276,
    ct_long = 277,
    ct_short = 278,
    ct_int_kw = 279,
    ct_assign_modify = 280,
    ct_this = 281,
    ct_oror = 283,
    ct_andand = 284,
    ct_dotdot = 285,
    ct_equal = 286,
    ct_notequal = 287,
    ct_leq = 288,
    ct_geq = 289,
    ct_lsh = 290,
    ct_rsh = 291,
    ct_increment = 293,
    ct_decrement = 294,
    ct_arrow = 295,
    ct_name2 = 296,
    ct_range_item = 297,
};

// What the lexer read with a token.
struct hll_token_value {
    uint64_t number = 0;
    fp_value real{};
    const char* text = nullptr;  // names and strings: the text in the expression
    size_t length = 0;
    symdb_header* symbol = nullptr;
    const hll_host_item* host = nullptr;
    const hll_range_item* range = nullptr;  // RANGE_ITEM: the range being browsed
    symdb_type* type = nullptr;
    bool implicit_member = false;
    const char* key = nullptr;   // the failed lookup's message key
    int offset = 0;              // the name's offset in the expression
    uint32_t op = 0;             // ASSIGN_MODIFY: the operation's node kind
};

// Nesting of the recursive parses: deeper input is a syntax error.
inline constexpr int hll_parse_nesting_limit = 10000;

// What the recursive-descent parsers share: the state they parse in, the
// current token and its value, the nesting count, and the lexer snapshot
// that undoes a tried parse.
struct hll_parser_base {
    hll_state& h;
    hll_parse_state& p;
    int tok = 0;
    hll_token_value val;
    int nesting = 0;

    explicit hll_parser_base(hll_state& hs) : h(hs), p(hs.parse) {}

    [[noreturn]] void syntax();

    struct snapshot {
        const char* pos;
        int depth;
        int tok;
        hll_token_value val;
    };
    snapshot save() const { return {p.pos, p.depth, tok, val}; }
    void restore(const snapshot& s) {
        p.pos = s.pos;
        p.depth = s.depth;
        tok = s.tok;
        val = s.val;
    }

    void enter() {
        if (++nesting > hll_parse_nesting_limit) syntax();
    }
    void leave() { --nesting; }
};

// Resolves a name read by a lexer into its token value: text, offset, and
// the \NAME built-in or the symbol it names, else the failed lookup's key.
// With `members` (C++) a member of the current method's class not hidden
// by a local sets implicit_member. True when the name is one of these;
// false leaves the type lookups to the grammar.
bool hll_lex_name(hll_state& h, hll_token_value& val, const char* name, size_t length, bool members);
// The range item a name that is no symbol denotes (C grammar): the range
// being browsed, or null.
const hll_range_item* hll_lex_range_item(hll_state& h);
// The node of a name token as every grammar appends it: the symbol, the
// built-in, the range item, this->member for an implicit member, or an
// unresolved name with its key and offset.
void hll_tree_name(hll_state& h, const hll_token_value& val);

// Converts a C number text: ct_int, ct_longint, ct_int64, ct_uint64,
// ct_uint, ct_float or ct_badnum.
int hll_lex_c_number(const char* text, size_t length, bool real, hll_token_value* out);

}  // namespace ksx
