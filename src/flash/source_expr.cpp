/*
 * Evaluates the text of one expression to a 32-bit value and a type in a single pass, computing
 * while it parses and building no tree. The scanner keeps one token ahead and resolves symbol
 * names as it meets them; the grammar functions climb the operator levels and call the operations
 * on finished operands. Errors come in two kinds: a recorded one lets the parse go on with a
 * substitute value, while a syntax error raises a flag on which the grammar functions unwind.
 * Values remember the operation that made them, so that CEIL and FLOOR can still correct its
 * rounding.
 */
#include "flash/source_expr.h"

#include <cctype>
#include <cstring>

#include "flash/player_frame.h"

namespace ksx {

namespace {

// The evaluator's operation codes: CEIL and FLOOR look at the one that
// produced their argument.
enum expr_op : int {
    eo_none = -1,
    eo_add = 0, eo_sub = 1, eo_neg = 2, eo_mul = 3, eo_div = 4, eo_mod = 5, eo_not = 6, eo_and = 7, eo_or = 8,
    eo_inv = 9, eo_band = 10, eo_bor = 11, eo_bxor = 12, eo_shl = 13, eo_shr = 14, eo_eq = 16, eo_ne = 17,
    eo_gt = 18, eo_lt = 19, eo_ge = 20, eo_le = 21, eo_abs = 22, eo_int = 23, eo_log2 = 24, eo_sqrt = 25,
    eo_ceil = 26, eo_floor = 27, eo_index = 28,
};

struct expr_value {
    int op = eo_none;
    int type = svt_integer;
    int32_t value = 0;
    int32_t first = 0;   // dividend, or the argument of LOG2 and SQRT
    int32_t second = 0;  // divisor
    const stapl_array* array = nullptr;
    // The symbol kind for an array token; -1 marks the result of vector(), which INT insists on.
    int kind = 0;
};

enum tok_kind { tk_end, tk_number, tk_array, tk_func, tk_op, tk_error };

struct token {
    tok_kind kind = tk_end;
    std::string text;  // operator or function name
    expr_value v;
};

// The text pointer stands just behind tok, so next() must run once before the first grammar call.
// evaluate_expression fills the fields by position, so their order matters.
struct parser {
    const char* s;
    const stapl_symbol_access& symbols;
    int error = 0;       // recorded; a later failing operation replaces it
    bool syntax = false; // parse abandoned
    int depth = 0;
    token tok;
    char prev = 0;       // '#' or '$' just scanned: the next number has that radix

    void record(int code) { error = code; }
    void syntax_error() {
        // An error recorded earlier is kept, so an undefined name is still reported as such when
        // the syntax breaks later.
        if (!error) error = pe_syntax;
        syntax = true;
    }

    void next() {
        tok = token{};
        while (*s && uint8_t(*s) <= ' ') ++s;
        if (!*s) return;
        const char c = *s;
        // The radix mark was delivered as an operator token of its own, and this call reads the
        // digits after it, with blanks allowed between. The mark is cleared at once, so it affects
        // just the next token: after '#', 101 gives 5, and after '$', 1F gives 31.
        if (prev == '#' || prev == '$') {
            const bool hex = prev == '$';
            prev = 0;
            if (hex ? std::isxdigit(uint8_t(c)) : std::isdigit(uint8_t(c))) {
                uint32_t v = 0;
                while (hex ? std::isxdigit(uint8_t(*s)) : std::isdigit(uint8_t(*s))) {
                    const char d = *s++;
                    if (hex) {
                        v = v * 16 + uint32_t(std::isdigit(uint8_t(d)) ? d - '0' : std::toupper(uint8_t(d)) - 'A' + 10);
                    } else {
                        // A digit from 2 to 9 spoils the whole binary number, as in #102.
                        if (d != '0' && d != '1') {
                            tok.kind = tk_error;
                            return;
                        }
                        v = v * 2 + uint32_t(d - '0');
                    }
                }
                // A number must not run into a name, so $12G is an error, not $12 followed by G.
                if (std::isalpha(uint8_t(*s)) || *s == '_') {
                    tok.kind = tk_error;
                    return;
                }
                number(v);
                return;
            }
        }
        if (std::isalpha(uint8_t(c)) || std::isdigit(uint8_t(c))) {
            const char* start = s;
            while (std::isdigit(uint8_t(*s))) ++s;
            // Digits count as a number only when no letter or underscore follows. Otherwise the
            // scan goes on over the same characters and takes all of them as a name, so 12AB is
            // looked up as a symbol.
            if (s > start && !std::isalpha(uint8_t(*s)) && *s != '_') {
                uint32_t v = 0;
                bool over = false;
                for (const char* q = start; q < s; ++q) {
                    // Tests before the multiplication whether v * 10 plus the digit still fits 32
                    // bits. With v at 429496729 the digit 5 passes and 6 does not, so 4294967295
                    // is the largest number accepted.
                    if (v > (0xFFFFFFFFu - uint32_t(*q - '0')) / 10) over = true;
                    v = v * 10 + uint32_t(*q - '0');
                }
                // The number still becomes a token, so the parse continues and the error is
                // returned at the end.
                if (over) record(pe_integer_overflow);
                number(v);
                return;
            }
            while (std::isalnum(uint8_t(*s)) || *s == '_') ++s;
            name(std::string(start, size_t(s - start)));
            return;
        }
        // Pairs are tried before single characters, or ">=" would be split into ">" and "=". A
        // lone "=" or "." is in neither list and becomes an error token.
        static const char* const two[] = {"&&", "||", "==", "!=", ">=", "<=", "<<", ">>", ".."};
        for (const char* t : two)
            if (c == t[0] && s[1] == t[1]) {
                tok.kind = tk_op;
                tok.text = t;
                s += 2;
                return;
            }
        // strchr would also match the terminating zero, but the end of the text has already
        // returned above.
        if (std::strchr("+-*/%&|^!~><()[]#$", c)) {
            tok.kind = tk_op;
            tok.text = std::string(1, c);
            ++s;
            if (c == '#' || c == '$') prev = c;
            return;
        }
        tok.kind = tk_error;
    }

    // The unsigned value is reinterpreted as signed, so 4294967295 becomes -1. The numbers 0 and 1
    // get the type svt_literal, which reaches the caller when the expression is just that number.
    void number(uint32_t v) {
        tok.kind = tk_number;
        tok.v.value = int32_t(v);
        tok.v.type = v <= 1 ? svt_literal : svt_integer;
    }

    void name(const std::string& n) {
        // Words and function names are compared before the symbol lookup, so a symbol called AND
        // or ABS cannot be reached from an expression. The comparison is case-sensitive.
        if (n == "OR" || n == "AND") {
            tok.kind = tk_op;
            tok.text = n == "OR" ? "||" : "&&";
            return;
        }
        static const char* const funcs[] = {"ABS", "INT", "LOG2", "SQRT", "CEIL", "FLOOR"};
        for (const char* f : funcs)
            if (n == f) {
                tok.kind = tk_func;
                tok.text = n;
                return;
            }
        stapl_symbol_view view;
        // The lookup happens during scanning, so each name must be defined, even in an operand
        // that cannot change the result.
        const int e = symbols.lookup ? symbols.lookup(symbols.context, n.c_str(), &view) : pe_undefined_symbol;
        if (e) {
            record(e);
            // The name stands as a number so that the parse goes on.
            number(0);
            tok.v.type = svt_integer;
            return;
        }
        switch (view.kind) {
        case ssk_integer:
            tok.kind = tk_number;
            tok.v.value = view.value;
            tok.v.type = svt_integer;
            break;
        case ssk_boolean:
            tok.kind = tk_number;
            tok.v.value = view.value ? 1 : 0;
            tok.v.type = svt_boolean;
            break;
        case ssk_int_array:
        case ssk_bool_array:
        case ssk_bool_array_const:
            tok.kind = tk_array;
            tok.v.type = svt_array;
            // Only the pointer is kept, so the array must stay in place until the evaluation ends.
            tok.v.array = view.array;
            tok.v.kind = view.kind;
            break;
        default:
            // Symbols of other kinds have no value here; the error token makes the parse fail.
            tok.kind = tk_error;
            break;
        }
    }

    bool is_op(const char* t) const { return tok.kind == tk_op && tok.text == t; }
    // Consumes the token when it matches. On a mismatch the syntax flag is already set, and the
    // caller only has to return.
    bool expect(const char* t) {
        if (!is_op(t)) {
            syntax_error();
            return false;
        }
        next();
        return true;
    }

    // --- operations ---
    expr_value integer(int32_t v, int op = eo_none) {
        expr_value r;
        r.type = svt_integer;
        r.value = v;
        // The default eo_none tells CEIL and FLOOR that there is no rounding to correct.
        r.op = op;
        return r;
    }
    expr_value boolean(bool v) {
        expr_value r;
        r.type = svt_boolean;
        r.value = v;
        return r;
    }

    // Operands of the wrong type leave the switch by break and end in the type mismatch at the
    // bottom; the parse then goes on with 0.
    expr_value binary(int op, const expr_value& a, const expr_value& b) {
        const bool ints = svt_is_integer(a.type) && svt_is_integer(b.type);
        const bool bools = svt_is_boolean(a.type) && svt_is_boolean(b.type);
        // With 64-bit operands the sum, difference and product of two 32-bit values are exact, so
        // the range test sees the true result: 2147483647 + 1 is 2147483648 and is recorded as an
        // overflow.
        const int64_t x = a.value, y = b.value;
        switch (op) {
        case eo_add: case eo_sub: case eo_mul: {
            if (!ints) break;
            const int64_t v = op == eo_add ? x + y : op == eo_sub ? x - y : x * y;
            if (v < INT32_MIN || v > INT32_MAX) record(pe_integer_overflow);
            return integer(int32_t(uint32_t(uint64_t(v))), op);
        }
        case eo_div: case eo_mod: {
            if (!ints) break;
            if (y == 0) {
                record(pe_divide_by_zero);
                return integer(0, op);
            }
            // In 32 bits, dividing INT32_MIN by -1 would be undefined behaviour. Both operands are
            // kept with the result because CEIL needs them to find out whether the quotient was
            // exact.
            const int64_t v = op == eo_div ? x / y : x % y;
            expr_value r = integer(int32_t(uint32_t(uint64_t(v))), op);
            r.first = a.value;
            r.second = b.value;
            return r;
        }
        case eo_band: if (ints) return integer(a.value & b.value); break;
        case eo_bor: if (ints) return integer(a.value | b.value); break;
        case eo_bxor: if (ints) return integer(a.value ^ b.value); break;
        // The count is taken modulo 32, since shifting by 32 or more is undefined in C++; 1 << 33
        // gives 2. The unsigned cast allows negative left operands.
        case eo_shl: if (ints) return integer(int32_t(uint32_t(a.value) << (b.value & 31))); break;
        case eo_shr: if (ints) return integer(a.value >> (b.value & 31)); break;
        // Both sides have been evaluated by now, so there is no short circuit: a division by zero
        // on the right is recorded even when the left side is false.
        case eo_and: if (bools) return boolean(a.value && b.value); break;
        case eo_or: if (bools) return boolean(a.value || b.value); break;
        case eo_eq: case eo_ne:
            // One comparison serves both operators: for 3 != 4, x == y is false and op == eo_eq is
            // false, so the result is true.
            if (ints || bools) return boolean((x == y) == (op == eo_eq));
            break;
        case eo_gt: if (ints) return boolean(x > y); break;
        case eo_lt: if (ints) return boolean(x < y); break;
        case eo_ge: if (ints) return boolean(x >= y); break;
        case eo_le: if (ints) return boolean(x <= y); break;
        default: break;
        }
        record(pe_type_mismatch);
        return integer(0);
    }

    // --- grammar ---
    struct level {
        const char* ops[4];
        int codes[4];
    };
    // Rows run from the loosest to the tightest operators, and the row number is the lv of expr. A
    // new row also needs level_count raised. Unused slots are null and end the search in a row.
    static const level* levels() {
        static const level table[] = {
            {{"||"}, {eo_or}},
            {{"&&"}, {eo_and}},
            {{"|"}, {eo_bor}},
            {{"^"}, {eo_bxor}},
            {{"&"}, {eo_band}},
            {{"==", "!="}, {eo_eq, eo_ne}},
            {{">", "<", ">=", "<="}, {eo_gt, eo_lt, eo_ge, eo_le}},
            {{"<<", ">>"}, {eo_shl, eo_shr}},
            {{"+", "-"}, {eo_add, eo_sub}},
            {{"*", "/", "%"}, {eo_mul, eo_div, eo_mod}},
        };
        return table;
    }
    static constexpr int level_count = 10;

    // Parses the left operand one level tighter, then loops over the operators of its own level,
    // which makes them group from the left: 10 - 4 - 3 is computed as 6 - 3. A token that belongs
    // to no operator of this level is left for the caller.
    expr_value expr(int lv = 0) {
        if (lv == level_count) return unary();
        expr_value a = expr(lv + 1);
        for (;;) {
            if (syntax) return a;
            int code = -1;
            if (tok.kind == tk_op) {
                const level& l = levels()[lv];
                for (int i = 0; i < 4 && l.ops[i]; ++i)
                    if (tok.text == l.ops[i]) code = l.codes[i];
            }
            if (code < 0) return a;
            next();
            const expr_value b = expr(lv + 1);
            if (syntax) return a;
            a = binary(code, a, b);
        }
    }

    expr_value unary() {
        if (syntax) return {};
        // Parentheses, prefix operators, indexes and function arguments all come back through
        // here, so this one counter bounds the recursion of the parser. The text ((1)) reaches
        // depth 3.
        if (++depth > stapl_expr_stack_max) {
            syntax_error();
            --depth;
            return {};
        }
        expr_value r = primary_or_unary();
        --depth;
        return r;
    }

    expr_value primary_or_unary() {
        if (is_op("+")) {
            next();
            return unary();
        }
        if (is_op("-") || is_op("!") || is_op("~")) {
            const char c = tok.text[0];
            next();
            // The operand is a unary, not a whole expression, so a prefix binds tighter than the
            // binary operators: -2 + 3 is 1.
            const expr_value a = unary();
            if (syntax) return a;
            if (c == '!') {
                if (svt_is_boolean(a.type)) return boolean(!a.value);
            } else if (svt_is_integer(a.type)) {
                // Negating in unsigned arithmetic avoids the undefined overflow that INT32_MIN
                // would cause.
                return c == '-' ? integer(int32_t(0u - uint32_t(a.value)), eo_neg) : integer(~a.value, eo_inv);
            }
            record(pe_type_mismatch);
            return integer(0);
        }
        if (is_op("(")) {
            next();
            // The inner value is returned with its op and operands, so CEIL((7/2)) still sees the
            // division.
            expr_value a = expr();
            if (!syntax) expect(")");
            return a;
        }
        if (tok.kind == tk_number) {
            expr_value v = tok.v;
            next();
            return v;
        }
        if (tok.kind == tk_array) {
            const expr_value arr = tok.v;
            next();
            // An array name must be followed by one index here; ranges and empty brackets are
            // handled in vector().
            if (!expect("[")) return {};
            const expr_value index = expr();
            if (syntax) return {};
            if (!expect("]")) return {};
            return element(arr, index);
        }
        if (tok.kind == tk_func) {
            const std::string f = tok.text;
            next();
            if (!expect("(")) return {};
            // INT parses its argument separately because radix marks and bit ranges are accepted
            // nowhere else; in another place a '#' ends in a syntax error.
            expr_value a = f == "INT" ? vector() : expr();
            if (syntax) return a;
            if (!expect(")")) return {};
            return function(f, a);
        }
        syntax_error();
        return {};
    }

    expr_value element(const expr_value& arr, const expr_value& index) {
        if (!svt_is_integer(index.type)) {
            record(pe_type_mismatch);
            return integer(0);
        }
        if (!arr.array) {
            record(pe_internal);
            return integer(0);
        }
        // Valid indexes are 0 to count - 1, and the test must precede both reads below.
        if (index.value < 0 || index.value >= arr.array->count) {
            record(pe_bounds);
            return integer(0);
        }
        if (arr.array->integer) return integer(arr.array->ints[size_t(index.value)], eo_index);
        return boolean(arr.array->bit(index.value));
    }

    // The argument of INT: # expr, $ expr, array[a..b] or array[].
    expr_value vector() {
        if (is_op("#") || is_op("$")) {
            // The scanner remembers the mark, so this call already reads the digits in that radix:
            // INT(#101) gives 5.
            next();
            expr_value a = unary();
            if (syntax) return a;
            expr_value r = integer(a.value);
            r.kind = -1;  // a vector
            return r;
        }
        if (tok.kind == tk_array) {
            const expr_value arr = tok.v;
            next();
            if (!expect("[")) return {};
            expr_value r = integer(0);
            r.kind = -1;
            if (is_op("]")) {
                next();
                if (!arr.array) record(pe_internal);
                else if (arr.array->integer) record(pe_type_mismatch);
                else {
                    uint32_t v = 0;
                    // Element i becomes bit i, and elements from 32 on are ignored.
                    for (int32_t i = 0; i < arr.array->count && i < 32; ++i) v |= uint32_t(arr.array->bit(i)) << i;
                    r.value = int32_t(v);
                }
                return r;
            }
            const expr_value a = expr();
            if (syntax) return {};
            if (!expect("..")) return {};
            const expr_value b = expr();
            if (syntax) return {};
            if (!expect("]")) return {};
            if (!svt_is_integer(a.type) || !svt_is_integer(b.type)) record(pe_type_mismatch);
            else if (!arr.array) record(pe_internal);
            else if (arr.array->integer) record(pe_type_mismatch);
            else if (a.value < 0 || b.value < 0 || a.value >= arr.array->count || b.value >= arr.array->count)
                record(pe_bounds);
            else {
                // Bit b becomes bit 0, then the bits toward a.
                const int dir = a.value >= b.value ? 1 : -1;
                uint32_t v = 0;
                // For [7..4] the walk goes 4, 5, 6, 7 into bits 0 to 3; for [4..7] it goes 7, 6,
                // 5, 4, which reverses the order. At most 32 elements are taken.
                for (int32_t k = 0, i = b.value; k < 32; ++k, i += dir) {
                    v |= uint32_t(arr.array->bit(i)) << k;
                    // Tested after the bit is stored, so element a is included and [3..3] yields
                    // one bit.
                    if (i == a.value) break;
                }
                r.value = int32_t(v);
            }
            return r;
        }
        syntax_error();
        return {};
    }

    expr_value function(const std::string& f, const expr_value& a) {
        if (f == "INT") {
            // A vector is the only argument INT takes, recognized by the mark that vector() sets.
            if (a.kind != -1) {
                syntax_error();
                return {};
            }
            return integer(a.value, eo_int);
        }
        if (!svt_is_integer(a.type)) {
            record(pe_type_mismatch);
            return integer(0);
        }
        const int32_t x = a.value;
        if (f == "ABS") return integer(x < 0 ? int32_t(0u - uint32_t(x)) : x, eo_abs);
        if (f == "LOG2") {
            if (x < 1) {
                record(pe_integer_overflow);
                return integer(0);
            }
            // Finds the smallest n with 2 to the n at least x, so the result is rounded up: both 5
            // and 8 give 3. The argument is kept in first for FLOOR.
            int n = 0;
            while (n < 31 && (int64_t(1) << n) < x) ++n;
            expr_value r = integer(n, eo_log2);
            r.first = x;
            return r;
        }
        if (f == "SQRT") {
            if (x < 0) {
                record(pe_integer_overflow);
                return integer(0);
            }
            // Counts up to the largest n whose square does not exceed x, so 10 gives 3. The
            // largest argument takes 46340 rounds, and 64-bit squares keep the last test from
            // overflowing.
            int64_t n = 0;
            while ((n + 1) * (n + 1) <= x) ++n;
            expr_value r = integer(int32_t(n), eo_sqrt);
            r.first = x;
            return r;
        }
        if (f == "CEIL") {
            int32_t v = x;
            // Multiplying back shows whether something was cut off: 7/2 is 3, and 3 * 2 is not 7,
            // so the result is 4, while 6/2 stays 3. SQRT(10) likewise goes from 3 to 4. LOG2 is
            // already rounded up.
            if (a.op == eo_div && int64_t(a.value) * a.second != a.first) ++v;
            if (a.op == eo_sqrt && int64_t(a.value) * a.value < a.first) ++v;
            return integer(v, eo_ceil);
        }
        // FLOOR
        int32_t v = x;
        // Only LOG2 needs a step down, because it rounds up: LOG2(5) is 3, and 8 is not 5, so
        // FLOOR gives 2.
        if (a.op == eo_log2 && (int64_t(1) << a.value) != a.first) --v;
        return integer(v, eo_floor);
    }
};

}  // namespace

// Returns 0 or a player_error code. The value and type are written only on success, and a text
// over the length limit is refused before any scanning.
int evaluate_expression(const char* text, const stapl_symbol_access& symbols, int32_t* value, int* type) {
    if (std::strlen(text) > size_t(stapl_expr_text_max)) return pe_syntax;
    parser ps{text, symbols, 0, false, 0, token{}, 0};
    ps.next();
    expr_value r = ps.expr();
    // A complete expression followed by anything else, such as "1 2", is a syntax error.
    if (!ps.syntax && ps.tok.kind != tk_end) ps.syntax_error();
    if (ps.tok.kind == tk_error) ps.syntax_error();
    // Recorded errors surface here, after the whole text has been parsed.
    if (ps.error) return ps.error;
    *value = r.value;
    *type = r.type;
    return 0;
}

}  // namespace ksx
