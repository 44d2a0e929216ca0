// The Pascal-family (Modula-2, Pascal, CHILL, and Ada by the same grammar)
// and PL/M expression grammars: lexers with their keyword tables and number
// suffixes, and recursive descent parsers with precedence climbing that
// append the same postfix nodes as the C grammar.
//
// Each parse keeps a sign flag shared with its number converter: an
// integer literal read between a unary minus and the end of its operand is
// signed (INTEGER), every other one unsigned (UINTEGER).
#include <cstring>
#include <iterator>
#include <string>

#include "base/float_text.h"
#include "hll/hll_context.h"
#include "hll/hll_entry.h"
#include "hll/hll_lex.h"
#include "hll/hll_tree.h"
#include "hll/hll_types.h"
#include "hll/hll_value.h"

namespace ksx {

namespace {

// Tokens of both grammars, named once (the codes are the Pascal family's;
// PL/M's own codes are not needed outside its parser).
enum p_token : int {
    // Single-character tokens are returned as their own byte value, so the named codes start at
    // 258, above every byte value, and zero is left for the end of the input.
    pt_end = 0,
    pt_integer = 258,
    pt_badnum = 260,
    pt_uinteger = 261,
    pt_char = 262,
    pt_real = 263,
    pt_string = 264,
    pt_name = 265,
    pt_typename = 266,
    pt_size = 267,
    // These names take the values 268 to 278 in a row, directly below pt_inc. One more name in
    // this run would give its last member the same code as pt_inc.
    pt_cap, pt_ord, pt_high, pt_abs, pt_min, pt_max, pt_float, pt_val, pt_chr, pt_odd, pt_trunc,
    pt_inc = 279,
    pt_dec = 280,
    pt_incl = 281,
    pt_excl = 282,
    pt_assign = 284,
    pt_dotdot = 285,
    pt_leq = 286,
    pt_geq = 287,
    pt_notequal = 288,
    pt_in = 289,
    pt_or = 290,
    pt_and = 291,
    pt_div = 292,
    pt_mod = 293,
    pt_dot = 295,
    pt_not = 296,
    // PL/M keywords beyond the shared ones.
    pt_xor = 400,
    pt_plus = 401,
    pt_minus = 402,
};

struct keyword {
    const char* name;
    int token;
};

// Searched in this order.
constexpr keyword pascal_keywords[] = {
    {"OR", pt_or},     {"IN", pt_in},     {"AND", pt_and},     {"ABS", pt_abs},    {"CHR", pt_chr},
    {"DEC", pt_dec},   {"NOT", pt_not},   {"DIV", pt_div},     {"INC", pt_inc},    {"MAX", pt_max},
    {"MIN", pt_min},   {"MOD", pt_mod},   {"ODD", pt_odd},     {"CAP", pt_cap},    {"ORD", pt_ord},
    {"VAL", pt_val},   {"EXCL", pt_excl}, {"HIGH", pt_high},   {"INCL", pt_incl},  {"SIZE", pt_size},
    {"FLOAT", pt_float}, {"TRUNC", pt_trunc},
};
constexpr keyword plm_keywords[] = {
    {"OR", pt_or}, {"MOD", pt_mod}, {"AND", pt_and}, {"NOT", pt_not}, {"XOR", pt_xor}, {"PLUS", pt_plus},
    {"MINUS", pt_minus},
};

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex_letter(char c) { return (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Recursive descent with one token of lookahead: a grammar method starts with its first token
// already in tok and returns with tok at the first token it did not use. Operands append their
// nodes before their operator does, so a + b * 2 gives a, b, 2, *, +. val describes only the token
// in tok, so it has to be used or copied before next() runs.
struct p_parser : hll_parser_base {
    const bool plm;
    // -1 from a unary minus to the end of its operand's first token.
    int sign = 1;

    p_parser(hll_state& hs, bool is_plm) : hll_parser_base(hs), plm(is_plm) {}

    void next() { tok = lex(); }

    void expect(int t) {
        if (tok != t) syntax();
        next();
    }


    // --- lexer ------------------------------------------------------------------

    int lex() {
        val = hll_token_value{};
        while (*p.pos == ' ' || *p.pos == '\t' || *p.pos == '\n') ++p.pos;
        const char* s = p.pos;
        const char c = *s;
        if (c == 0) return pt_end;
        // The cast makes this test work the same whether char is signed or not; every byte from
        // 127 up is refused.
        if (uint8_t(c) > 126) hll_raise(h, "##hll_invchar");
        if (c == '"' || c == '\'') return lex_quoted();
        // strchr would also match the terminating zero, so the end test has to come first. '@' is
        // an operator only in PL/M; in the Pascal family it is a name character, handled further
        // down.
        if (std::strchr("#&*+-/=[]^{}~", c) || (plm && c == '@')) {
            ++p.pos;
            return uint8_t(c);
        }
        if (c == '(') {
            ++p.depth;
            ++p.pos;
            return '(';
        }
        if (c == ')') {
            // A closing parenthesis with no opening one in this text ends the expression and stays
            // unread: for "x + 1) y" the parser sees pt_end after the 1 and p.pos still points at
            // the ")".
            if (p.depth == 0) return pt_end;
            --p.depth;
            ++p.pos;
            return ')';
        }
        if (c == ',') {
            // As with the unmatched parenthesis, the comma is not consumed, so the caller can go
            // on from it. Inside parentheses it is an ordinary separator.
            if (p.depth == 0 && p.stop_at_comma) return pt_end;
            ++p.pos;
            return ',';
        }
        if (c == '.') {
            // The digit test comes first so that ".5" is a real; after it ".." is a range, and any
            // other dot stands alone.
            if (is_digit(s[1])) return lex_number();
            if (s[1] == '.') {
                p.pos += 2;
                return pt_dotdot;
            }
            ++p.pos;
            return pt_dot;
        }
        if (c == ':') {
            if (s[1] == '=') {
                p.pos += 2;
                return pt_assign;
            }
            hll_raise(h, "##hll_invchar");
        }
        if (c == '<') {
            if (s[1] == '>') {
                p.pos += 2;
                return pt_notequal;
            }
            if (s[1] == '=') {
                p.pos += 2;
                return pt_leq;
            }
            ++p.pos;
            return '<';
        }
        if (c == '>') {
            if (s[1] == '=') {
                p.pos += 2;
                return pt_geq;
            }
            ++p.pos;
            return '>';
        }
        // A backquoted name is passed on with its quotes and skips the keyword table, so `IN` can
        // name a symbol. Without a closing quote the name runs to the end of the text.
        if (c == '`') {
            const char* q = s + 1;
            while (*q && *q != '`') ++q;
            if (*q) ++q;
            p.pos = q;
            return resolve_name(s, size_t(q - s));
        }
        if (is_digit(c)) return lex_number();
        if (is_letter(c) || c == '$' || c == '\\' || c == '_' || (!plm && c == '@')) {
            const char* q = s + 1;
            while (is_letter(*q) || is_digit(*q) || *q == '$' || *q == '\\' || *q == '_' || (!plm && *q == '@')) ++q;
            p.pos = q;
            const size_t n = size_t(q - s);
            // The longest keywords have five characters; a longer table entry would not be found
            // unless this limit grows with it. The comparison is case-sensitive, so "or" is looked
            // up as a name.
            if (n <= 5) {
                const keyword* table = plm ? plm_keywords : pascal_keywords;
                const size_t count = plm ? std::size(plm_keywords) : std::size(pascal_keywords);
                for (size_t k = 0; k < count; ++k)
                    if (std::strlen(table[k].name) == n && std::strncmp(table[k].name, s, n) == 0) return table[k].token;
            }
            return resolve_name(s, n);
        }
        hll_raise(h, "##hll_invchar");
    }

    int lex_quoted() {
        const char* s = p.pos;
        const char q = *s;
        const char* r = s + 1;
        bool escaped = false;
        while (*r && *r != q) {
            if (*r == '\\') {
                escaped = true;
                // A backslash followed by a digit takes at most two digits, so in "\123" the 3 is
                // an ordinary character.
                if (is_digit(r[1])) {
                    r += 2;
                    if (is_digit(*r)) ++r;
                    continue;
                }
                // The character after the backslash is skipped unseen, so an escaped quote does
                // not close the constant. A backslash at the very end of the text must not step
                // over the terminating zero.
                if (r[1]) ++r;
            }
            ++r;
        }
        if (!*r) {
            p.pos = r;
            hll_raise(h, "##hll_invccons");
        }
        p.pos = r + 1;
        // Exactly one plain character between the quotes makes a character constant: 'A' has its
        // closing quote at offset 2 and gives 65. An empty pair of quotes is a string of length 0.
        if (r - s == 2 && !escaped) {
            val.number = uint8_t(s[1]);
            return pt_char;
        }
        // The text is not copied or decoded: it points into the parsed input, and the backslash
        // sequences are still in it.
        val.text = s + 1;
        val.length = size_t(r - s - 1);
        return pt_string;
    }

    // Only finds where the literal ends, by taking every character that could be a digit, suffix,
    // dot or exponent; number() then decides the base and rejects what does not fit.
    int lex_number() {
        const char* s = p.pos;
        const char* q = s;
        bool hex = false, dot = false;
        if (q[0] == '0' && (q[1] == 'x' || q[1] == 'X')) {
            hex = true;
            q += 2;
        }
        for (;;) {
            const char c = *q;
            if (is_digit(c) || is_hex_letter(c) || c == 'H' || c == 'h' ||
                (plm && (c == 'O' || c == 'o' || c == 'Q' || c == 'q'))) {
                // A sign belongs to the literal only after an exponent letter, as in 1.5E+3. After
                // a 0x prefix E is a digit, so 0x1E+5 is read as 0x1E, then +, then 5.
                if (!hex && (c == 'e' || c == 'E') && (q[1] == '+' || q[1] == '-')) {
                    q += 2;
                    continue;
                }
                ++q;
                continue;
            }
            // A dot followed by another dot is left for the range token: 1..5 becomes 1, "..", 5.
            // A second single dot also ends the literal.
            if (c == '.' && q[1] != '.' && !dot) {
                dot = true;
                ++q;
                continue;
            }
            break;
        }
        p.pos = q;
        return number(s, size_t(q - s));
    }

    // The number converter: suffix, base, digits, then the token.
    int number(const char* s, size_t n) {
        int base = 10;
        size_t first = 0, end = n;
        bool as_char = false;
        if (n > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
            base = 16;
            first = 2;
        } else {
            // Clearing bit 0x20 folds lower case to upper; digits and the dot do not turn into
            // letters by it. After a 0x prefix no suffix is looked for, so 0x1B is 27 and its B is
            // a digit.
            const char last = char(s[n - 1] & ~0x20);
            if (!plm) {
                // Here B and C both mean octal, C giving a character: 17B is 15 and 101C is the
                // character 65. A hexadecimal number that ends in B or C therefore needs its H, as
                // in 1BH.
                if (last == 'B') base = 8, end = n - 1;
                else if (last == 'C') base = 8, end = n - 1, as_char = true;
                else if (last == 'H') base = 16, end = n - 1;
            } else {
                // In PL/M B means binary, so 101B is 5, and octal is written with O or Q, so 17Q
                // is 15.
                if (last == 'B') base = 2, end = n - 1;
                else if (last == 'D') base = 10, end = n - 1;
                else if (last == 'H') base = 16, end = n - 1;
                else if (last == 'O' || last == 'Q') base = 8, end = n - 1;
            }
        }
        // Unsigned arithmetic wraps, so a literal too long for 32 bits keeps its low 32 bits.
        uint32_t v = 0;
        for (size_t i = first; i < end; ++i) {
            const char c = s[i];
            if (c == '.') {
                if (base != 10) hll_raise(h, "##hll_invdigit");
                // The dot makes the literal a real: the digits gathered so far are dropped and the
                // whole text, exponent included, is converted again. The conversion must use up
                // every character.
                const std::string t(s, n);
                const char* stop = nullptr;
                fp_value f;
                if (float_parse_decimal(t.c_str(), &f, &stop) != nullptr || !stop || *stop)
                    hll_raise(h, "##hll_invdigit");
                val.real = f;
                return pt_real;
            }
            int d;
            if (is_digit(c)) d = c - '0';
            else if (is_hex_letter(c)) d = (c | 0x20) - 'a' + 10;
            else hll_raise(h, "##hll_invdigit");
            if (base == 10 && d > 9) hll_raise(h, "##hll_invdigit");
            if (d >= base) hll_raise(h, "##hll_invdigit");
            v = v * uint32_t(base) + uint32_t(d);
        }
        if (first == end) hll_raise(h, "##hll_invdigit");
        val.number = v;
        if (as_char) return pt_char;
        return sign == 1 ? pt_uinteger : pt_integer;
    }

    // A symbol wins over a type of the same name. A name that is neither still becomes pt_name, so
    // the lexer itself does not reject unknown names here.
    int resolve_name(const char* s, size_t n) {
        if (hll_lex_name(h, val, s, n, false)) return pt_name;
        if (symdb_type* t = hll_find_type(h, s, n, true)) {
            val.type = t;
            return pt_typename;
        }
        return pt_name;
    }

    // --- grammar ----------------------------------------------------------------

    symdb_type* basic(int slot) {
        symdb_type* t = hll_basic_type(h, slot);
        if (!t) hll_raise(h, "#hll_nolang");
        return t;
    }

    bool type_start() const { return tok == pt_typename || (!plm && tok == '^'); }

    // The caret comes before the type it points to, so ^^T recurses twice and builds a pointer to
    // a pointer to T. PL/M has no such prefix.
    symdb_type* type() {
        enter();
        symdb_type* t;
        if (tok == pt_typename) {
            t = val.type;
            next();
        } else if (!plm && tok == '^') {
            next();
            t = hll_type_pointer(h, type());
        } else {
            syntax();
        }
        leave();
        return t;
    }

    struct binary_op {
        int prec;
        uint32_t kind;
    };

    // A higher number binds tighter. Comparisons bind more loosely than AND and OR, so a = 1 AND b
    // = 2 groups as (a = (1 AND b)) = 2, and each comparison needs its own parentheses.
    bool binary(binary_op* op) const {
        switch (tok) {
        case pt_assign: *op = {1, hn_assign}; return true;
        case '=': *op = {2, hn_eq}; return true;
        case pt_notequal: *op = {2, hn_ne}; return true;
        case '#': if (plm) return false; *op = {2, hn_ne}; return true;
        case pt_leq: *op = {2, hn_le}; return true;
        case pt_geq: *op = {2, hn_ge}; return true;
        case '<': *op = {2, hn_lt}; return true;
        case '>': *op = {2, hn_gt}; return true;
        case pt_in: if (plm) return false; *op = {2, hn_in}; return true;
        case pt_or: *op = {3, hn_oror}; return true;
        case pt_xor: *op = {3, hn_xor_logical}; return true;
        case pt_and: *op = {4, hn_andand}; return true;
        case '&': if (plm) return false; *op = {4, hn_andand}; return true;
        case '+': *op = {5, hn_add}; return true;
        case pt_plus: *op = {5, hn_add}; return true;
        case '-': *op = {5, hn_sub}; return true;
        case pt_minus: *op = {5, hn_sub}; return true;
        case '*': *op = {6, hn_mul}; return true;
        case '/': *op = {6, hn_div}; return true;
        case pt_div: if (plm) return false; *op = {6, hn_int_div}; return true;
        case pt_mod: *op = {6, hn_mod}; return true;
        default: return false;
        }
    }

    // Takes only operators of at least precedence min; a looser one is left in tok for the caller.
    void expression(int min) {
        enter();
        unary();
        binary_op op;
        while (binary(&op) && op.prec >= min) {
            next();
            // The right operand must bind tighter than this operator, which makes equal ones group
            // to the left: in 8 - 3 - 2 the inner call with 6 returns at the second minus, giving
            // (8 - 3) - 2.
            expression(op.prec + 1);
            hll_tree_node(h, op.kind);
            // The assignment does not associate: a := b := c is an error.
            if (op.kind == hn_assign && tok == pt_assign) syntax();
        }
        leave();
    }

    // Prefix operators bind tighter than all binary ones but looser than the postfix ones: -a * b
    // is (-a) * b, while -p^ negates what p points to.
    void unary() {
        enter();
        switch (tok) {
        case '-':
            // The operand's first token is read with the flag at -1.
            sign = -1;
            next();
            unary();
            // Reset before the caller reads on: in -5 + 3 the 5 is signed and the 3 unsigned.
            sign = 1;
            hll_tree_node(h, hn_negate);
            break;
        case '+': next(); unary(); hll_tree_node(h, hn_plus); break;
        case pt_not: next(); unary(); hll_tree_node(h, hn_not); break;
        case '~':
            if (plm) syntax();
            next();
            unary();
            hll_tree_node(h, hn_not);
            break;
        case '@':
        case pt_dot:
            if (!plm) syntax();
            next();
            unary();
            hll_tree_node(h, hn_address);
            break;
        case pt_size:
            next();
            // When the parenthesis does not hold just a type, size_of_type puts the parser back at
            // "(" and the operand is parsed as an expression.
            if (tok == '(' && size_of_type()) break;
            unary();
            hll_tree_node(h, hn_sizeof);
            break;
        default:
            primary();
            postfix();
            break;
        }
        leave();
    }

    // SIZE ( type ): the size as an int constant. At "(".
    bool size_of_type() {
        // No node is appended until the closing parenthesis has confirmed the type, so going back
        // leaves nothing of the attempt in the tree. SIZE(T(x)) takes this way back, because "("
        // follows the type.
        const snapshot s = save();
        next();
        if (type_start()) {
            symdb_type* t = type();
            if (tok == ')') {
                next();
                hll_tree_int(h, basic(hbt_int), uint32_t(t ? hll_type_size(t) : 0));
                postfix();
                return true;
            }
        }
        restore(s);
        return false;
    }

    void element() {
        expression(1);
        // The range is not in the operator table, so it is accepted only where an element is: in
        // sets, indexes and argument lists.
        if (tok == pt_dotdot) {
            next();
            expression(1);
            hll_tree_node(h, hn_range);
        }
    }

    // elements: (empty) | element | elements , element; the counter as the
    // grammar's actions keep it.
    void elements(int close) {
        if (tok == close) return;
        if (tok != ',') {
            element();
            // Set after the element, not before, because the element may contain lists of its own
            // that use the same counter between a push and a pop.
            p.arg_count = 1;
        }
        while (tok == ',') {
            next();
            element();
            ++p.arg_count;
        }
    }

    void primary() {
        switch (tok) {
        case pt_integer: hll_tree_int(h, basic(hbt_int), uint32_t(val.number)); next(); return;
        case pt_uinteger: hll_tree_int(h, basic(hbt_uint), uint32_t(val.number)); next(); return;
        case pt_char: hll_tree_int(h, basic(hbt_char_pascal), uint32_t(val.number)); next(); return;
        case pt_real: hll_tree_real(h, basic(hbt_double), &val.real); next(); return;
        case pt_string: hll_tree_node_text(h, hn_string, val.text, val.length); next(); return;
        case pt_name: variable(); return;
        case '(':
            next();
            expression(1);
            expect(')');
            return;
        case '[': {
            if (plm) syntax();
            next();
            hll_arg_count_push(h);
            elements(']');
            expect(']');
            // The set node carries the number of elements less one, unlike the call and index
            // nodes, which carry the count itself.
            hll_tree_node_word(h, hn_set, uint32_t(hll_arg_count_pop(h) - 1));
            return;
        }
        case pt_inc:
        case pt_dec: {
            if (plm) syntax();
            // Remembered now because next() replaces tok. INC(x) becomes a pre-increment, INC(x,
            // 4) a compound assignment with the add operator.
            const bool inc = tok == pt_inc;
            next();
            expect('(');
            expression(1);
            if (tok == ',') {
                next();
                expression(1);
                expect(')');
                hll_tree_node_word(h, hn_assign_op, inc ? hn_add : hn_sub);
            } else {
                expect(')');
                hll_tree_node(h, inc ? hn_pre_inc : hn_pre_dec);
            }
            return;
        }
        default: break;
        }
        // What is left can only be a cast, written as a type followed by a parenthesised
        // expression.
        if (!type_start()) syntax();
        symdb_type* t = type();
        expect('(');
        expression(1);
        expect(')');
        hll_tree_node_pointer(h, hn_cast, t);
    }

    void variable() {
        hll_tree_name(h, val);
        next();
    }

    void postfix() {
        // Each round wraps the operand built so far, so p^.f[1] appends dereference, member and
        // index in the order written.
        for (;;) {
            switch (tok) {
            case '^': next(); hll_tree_node(h, hn_deref); break;
            case pt_dot: {
                next();
                if (tok != pt_name) syntax();
                // Copied because the next token clears val before the member node is appended.
                const std::string n(val.text, val.length);
                next();
                hll_tree_node_text(h, hn_member, n.data(), n.size());
                break;
            }
            case '[': {
                next();
                hll_arg_count_push(h);
                // At least one index is required. a[1, 2] gives one node with count 2, a[1][2] two
                // nodes with count 1 each.
                element();
                p.arg_count = 1;
                while (tok == ',') {
                    next();
                    element();
                    ++p.arg_count;
                }
                expect(']');
                hll_tree_node_word(h, hn_index_list, uint32_t(hll_arg_count_pop(h)));
                break;
            }
            case '(': {
                next();
                hll_arg_count_push(h);
                elements(')');
                expect(')');
                // PL/M writes calls and array elements alike, as a(1), so its node leaves the
                // choice open.
                hll_tree_node_word(h, plm ? hn_call_or_index : hn_call, uint32_t(hll_arg_count_pop(h)));
                break;
            }
            default: return;
            }
        }
    }

    void input() {
        next();
        if (type_start()) {
            // A type alone is a complete input and gives a type node. If more follows, as in the
            // cast T(x), the parser returns to the first token and reads an expression.
            const snapshot s = save();
            symdb_type* t = type();
            if (tok == pt_end) {
                hll_tree_node_pointer(h, hn_type, t);
                return;
            }
            restore(s);
        }
        expression(1);
        if (tok != pt_end) syntax();
    }
};

}  // namespace

void hll_parse_pascal(hll_state& h) {
    p_parser parser(h, false);
    parser.input();
}

void hll_parse_plm(hll_state& h) {
    p_parser parser(h, true);
    parser.input();
}

}  // namespace ksx
