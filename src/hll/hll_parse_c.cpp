// The C/C++ expression grammar: a hand-written lexer and a recursive
// descent parser with precedence climbing that appends the tree's nodes in
// postfix order, each production's node at the moment its reduction would
// happen. Names are resolved by the lexer when they are read, so the tree
// holds symbol and type records.
#include <cstring>
#include <string>

#include "base/float_text.h"
#include "hll/hll_context.h"
#include "hll/hll_entry.h"
#include "hll/hll_lex.h"
#include "hll/hll_tree.h"
#include "hll/hll_types.h"
#include "hll/hll_value.h"
#include "symbols/symref.h"

namespace ksx {

namespace {

// These are plain ASCII range tests, so the result does not depend on a locale and bytes from 128
// up never count as letters.
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
// The "$", "@", "\" and "_" characters may stand inside a name as well as begin one. A ":" is no
// name character, so qualified names are put together separately in qualified_end() and
// resolve_name().
bool is_name_char(char c) { return is_letter(c) || is_digit(c) || c == '$' || c == '@' || c == '\\' || c == '_'; }

// Parser with one token of lookahead: tok is the current token and val its value, both replaced by
// next(). Each grammar method starts with tok on its first token and leaves tok on the first token
// it did not use. Operands append their nodes before the operator's node, so "a + b * c" gives a,
// b, c, mul, add. Where one token cannot decide, save() and restore() bracket a trial read, which
// must append no nodes because the text is then read again.
struct c_parser : hll_parser_base {
    explicit c_parser(hll_state& hs) : hll_parser_base(hs) {}

    // --- lexer ------------------------------------------------------------------

    void next() { tok = lex(); }

    int lex() {
        // The value is cleared for each token, so a caller that needs text, a number or an
        // operator from val has to take it before calling next().
        val = hll_token_value{};
        for (;;) {
            const char c = *p.pos;
            if (c == ' ' || c == '\t' || c == '\n') {
                ++p.pos;
                continue;
            }
            break;
        }
        const char* s = p.pos;
        const char c = *s;
        if (c == 0) return ct_end;
        // No operator in the table begins with a letter or "@", so names skip the search.
        if (!is_letter(c) && c != '@') {
            static const struct {
                const char* text;
                int token;
                uint32_t op;
            } ops[] = {
                {">>=", ct_assign_modify, hn_shr}, {"<<=", ct_assign_modify, hn_shl},
                {"+=", ct_assign_modify, hn_add},  {"-=", ct_assign_modify, hn_sub},
                {"*=", ct_assign_modify, hn_mul},  {"/=", ct_assign_modify, hn_div},
                {"%=", ct_assign_modify, hn_mod},  {"|=", ct_assign_modify, hn_or},
                {"&=", ct_assign_modify, hn_and},  {"^=", ct_assign_modify, hn_xor},
                {"++", ct_increment, 0},           {"--", ct_decrement, 0},
                {"->", ct_arrow, 0},               {"&&", ct_andand, 0},
                {"||", ct_oror, 0},                {"::", ct_coloncolon, 0},
                {"<<", ct_lsh, 0},                 {">>", ct_rsh, 0},
                {"==", ct_equal, 0},               {"!=", ct_notequal, 0},
                {"<=", ct_leq, 0},                 {">=", ct_geq, 0},
            };
            // The first match wins, so a longer operator has to stand before its own prefix: ">>="
            // comes before ">>", otherwise "a >>= 1" would be read as ">>" followed by "=".
            for (const auto& o : ops) {
                const size_t n = std::strlen(o.text);
                if (std::strncmp(s, o.text, n) == 0) {
                    p.pos += n;
                    // For the modifying assignments this is the node kind of the arithmetic, for
                    // example hn_add for "+="; binary_rest() stores it in the assignment's node.
                    // The other entries leave it 0.
                    val.op = o.op;
                    return o.token;
                }
            }
        }
        // The test covers just the first character of a token, so such bytes inside a quoted
        // string or a character constant are not rejected here. Tab and newline (9 and 10) were
        // skipped above, but a carriage return (13) raises the error.
        const uint8_t u = uint8_t(c);
        if ((u >= 1 && u <= 8) || (u >= 11 && u <= 31) || c == '#' || c == ';' || u >= 127)
            hll_raise(h, "##hll_invchar");
        if (c == '(') {
            // The depth tells a parenthesis or comma of this expression from one of the
            // surrounding text. In "f(a, b), c" with stop_at_comma set, the first comma is read at
            // depth 1 and is a token, while the second is met at depth 0 and ends the expression.
            ++p.depth;
            ++p.pos;
            return '(';
        }
        if (c == ')') {
            if (p.depth == 0) return ct_end;  // the ")" stays unread
            --p.depth;
            ++p.pos;
            return ')';
        }
        if (c == ',') {
            // The comma stays unread, like the closing parenthesis above, so p.pos is left on it.
            if (p.depth == 0 && p.stop_at_comma) return ct_end;
            ++p.pos;
            return ',';
        }
        if (c == '"') {
            const char* q = s + 1;
            while (*q && *q != '"') {
                // A backslash takes the next character with it, so an escaped quote does not end
                // the string. The escapes are stepped over here and not decoded.
                if (*q == '\\') {
                    ++q;
                    if (!*q) break;
                }
                ++q;
            }
            if (!*q) {
                p.pos = q;
                hll_raise(h, "##hll_invccons");
            }
            // The value points into the input text, between the quotes; nothing is copied, so the
            // input has to outlive its use.
            val.text = s + 1;
            val.length = size_t(q - s - 1);
            p.pos = q + 1;
            return ct_string;
        }
        if (c == '\'') {
            const char* q = s + 1;
            int v;
            if (*q == '\\') {
                ++q;
                v = hll_char_escape(&q);
            } else {
                // The byte is taken as unsigned, so 0xE9 gives 233 and not a negative number. At
                // the end of the input q does not move, and the test for the closing quote then
                // raises the error. An empty constant '' fails too, because its second quote is
                // taken as the character.
                v = uint8_t(*q);
                if (*q) ++q;
            }
            if (*q != '\'') {
                p.pos = q;
                hll_raise(h, "##hll_invccons");
            }
            p.pos = q + 1;
            val.number = uint32_t(v);
            return ct_char;
        }
        // This has to come before the test for ".": ".5" is a number, while "." with no digit
        // after it is member access or the start of "..".
        if (is_digit(c) || (c == '.' && is_digit(s[1]))) return lex_number();
        if (c == '.') {
            if (s[1] == '.') {
                p.pos += 2;
                return ct_dotdot;
            }
            ++p.pos;
            return '.';
        }
        if (c == '`') {
            const char* q = s + 1;
            while (*q && *q != '`') ++q;
            if (*q) ++q;
            p.pos = q;
            // The name is passed on with its backquotes and skips the keyword test, so a quoted
            // "int" is looked up as a name. A missing closing backquote lets the name run to the
            // end of the input.
            return resolve_name(s, size_t(q - s));
        }
        if (is_letter(c) || c == '$' || c == '@' || c == '\\' || c == '_') {
            const char* q = s + 1;
            while (is_name_char(*q)) ++q;
            p.pos = q;
            return name_or_keyword(s, size_t(q - s));
        }
        ++p.pos;
        // Other single characters are their own token codes, which is why the grammar compares tok
        // with '+' or '['. The ct_ codes must therefore not overlap character codes.
        return uint8_t(c);
    }

    // Finds the extent of the number and whether it is real, and leaves the conversion to
    // hll_lex_c_number(). Letters and digits are all taken in, so "12ab" becomes one bad number
    // and not a number followed by a name.
    int lex_number() {
        const char* s = p.pos;
        const char* q = s;
        bool hex = false, binary = false, real = false;
        if (q[0] == '0' && (q[1] == 'x' || q[1] == 'X')) hex = true;
        if (q[0] == '0' && (q[1] == 'y' || q[1] == 'Y')) binary = true;
        if (hex || binary) q += 2;
        for (;;) {
            const char c = *q;
            if (is_letter(c) || is_digit(c)) {
                // A sign belongs to the number only directly after an exponent letter: "1e+5" is
                // one token, "1+5" is three. In hex the "e" is a digit, so "0x1e+5" stays an
                // addition.
                if (!hex && !binary && (c == 'e' || c == 'E') && (q[1] == '+' || q[1] == '-')) {
                    real = true;
                    q += 2;
                    continue;
                }
                if (!hex && !binary && (c == 'e' || c == 'E')) real = true;
                ++q;
                continue;
            }
            if (c == '.') {
                // Stopping here lets "a[1..3]" be read as 1, "..", 3; otherwise the first dot
                // would make "1." a real number.
                if (q[1] == '.') break;  // the range operator
                if (hex) break;
                // In a binary number dots merely separate groups of digits, as in "0y1010.0101";
                // hll_lex_c_number() skips them.
                if (binary) {
                    ++q;
                    continue;
                }
                real = true;
                ++q;
                continue;
            }
            break;
        }
        p.pos = q;
        const int t = hll_lex_c_number(s, size_t(q - s), real, &val);
        if (t == ct_badnum) hll_raise(h, "##hll_invdigit");
        return t;
    }

    int name_or_keyword(const char* s, size_t n) {
        // Words match by exact length and case. Type names such as "char" are not in the table and
        // are found as types by resolve_name().
        static const struct {
            const char* word;
            int token;
        } keywords[] = {{"int", ct_int_kw},       {"long", ct_long},     {"enum", ct_enum},
                        {"union", ct_union},      {"short", ct_short},   {"struct", ct_struct},
                        {"signed", ct_signed},    {"sizeof", ct_sizeof}, {"unsigned", ct_unsigned}};
        for (const auto& k : keywords)
            if (std::strlen(k.word) == n && std::strncmp(s, k.word, n) == 0) return k.token;
        // "this" is a token of its own only if the symbols have such an object at the current pc.
        // Elsewhere it is looked up like an ordinary name.
        if (n == 4 && std::strncmp(s, "this", 4) == 0 && h.symbols && find_this_at_pc(*h.symbols)) return ct_this;
        return resolve_name(s, n);
    }

    // The end of a qualified name "a::b::c" that starts with the name s of
    // length n (s + n when no "::" follows).
    const char* qualified_end(const char* s, size_t n) {
        const char* end = s + n;
        // The character after "::" has to start a name, so "T::*" and "T::~T" end before the "::"
        // and leave it to the parser.
        while (end[0] == ':' && end[1] == ':' && (is_letter(end[2]) || end[2] == '_' || end[2] == '$')) {
            const char* q = end + 2;
            while (is_name_char(*q)) ++q;
            end = q;
        }
        return end;
    }

    // Decides what a name is by trying in turn a qualified symbol, a plain symbol or other name
    // known to hll_lex_name(), a range item and a type. Symbols go before types, so in
    // "count<limit" a variable count is returned before the "<" could be taken for a template
    // list. When the name takes in more text than s and n, p.pos is moved past it.
    int resolve_name(const char* s, size_t n) {
        const hll_language_record* lang = hll_current_language(h);
        const bool cplusplus = lang && (lang->flags & hll_lang_cplusplus);
        // A name in a namespace ("geo::scale_calls"): the whole qualified
        // name is a symbol when its first part is no type.
        const char* qualified = qualified_end(s, n);
        if (qualified != s + n && !hll_find_type(h, s, n, true)) {
            // The trial works on a copy, so a qualified name that is no symbol leaves val as it
            // was for the lookups below.
            hll_token_value whole = val;
            if (hll_lex_name(h, whole, s, size_t(qualified - s), false) && whole.symbol) {
                val = whole;
                p.pos = qualified;
                return val.symbol->kind == symk_function ? ct_name2 : ct_name;
            }
        }
        if (hll_lex_name(h, val, s, n, cplusplus))
            return val.symbol && val.symbol->kind == symk_function ? ct_name2 : ct_name;
        if ((val.range = hll_lex_range_item(h))) return ct_range_item;
        symdb_type* t = hll_find_type(h, s, n, true);
        const char* end = s + n;
        // A template name: the text up to the matching ">".
        if (*end == '<') {
            // The level pairs the brackets: in "Vec<Pair<int,int>>" it goes 1, 2, 1, 0 and the
            // scan stops at the last ">". If the longer text is no type, the result for the plain
            // name stands.
            int level = 0;
            const char* q = end;
            for (; *q; ++q) {
                if (*q == '<') ++level;
                else if (*q == '>' && --level == 0) break;
            }
            if (*q == '>') {
                if (symdb_type* tt = hll_find_type(h, s, size_t(q + 1 - s), true)) {
                    t = tt;
                    end = q + 1;
                }
            }
        }
        // A type in a namespace: the longest qualified name that is a type.
        if (!t) {
            // A prefix that is no type does not end this loop, since it may be a namespace. For
            // "a::b::T" the lookup of "a::b" can fail and that of "a::b::T" still succeed; the
            // last hit is the longest.
            for (const char* e = end; e[0] == ':' && e[1] == ':' && (is_letter(e[2]) || e[2] == '_' || e[2] == '$');) {
                const char* q = e + 2;
                while (is_name_char(*q)) ++q;
                if (symdb_type* tt = hll_find_type(h, s, size_t(q - s), true)) {
                    t = tt;
                    end = q;
                }
                e = q;
            }
        }
        // Qualified type names, as long as each longer name is a type.
        while (t && end[0] == ':' && end[1] == ':' && (is_letter(end[2]) || end[2] == '_' || end[2] == '$')) {
            const char* q = end + 2;
            while (is_name_char(*q)) ++q;
            symdb_type* tt = hll_find_type(h, s, size_t(q - s), true);
            // The first longer name that is no type ends the extension. "Shape::area" thus gives
            // the type Shape and leaves "::area" for the parser to read as a member.
            if (!tt) break;
            t = tt;
            end = q;
        }
        if (t) {
            p.pos = end;
            val.type = t;
            // The length covers the whole text used, including template arguments and qualifiers,
            // and not just the first name.
            val.length = size_t(end - s);
            return ct_typename;
        }
        // A name that nothing resolves is not an error at this point. The member name after "." or
        // "->" is read through here as well, and the lexer does not know the object's class.
        return ct_name;
    }

    // --- helpers ----------------------------------------------------------------

    void expect(int t) {
        // The token is checked before next() reads another one, so a mismatch is reported while
        // tok is still the unexpected token.
        if (tok != t) syntax();
        next();
    }

    // A function declarator's parameter list from its "(" to past its ")":
    // the parameter types are read and not kept.
    void parameter_types() {
        next();
        if (tok != ')') {
            type();
            while (tok == ',') {
                next();
                type();
            }
        }
        expect(')');
    }

    static bool type_start(int t) {
        return t == ct_typename || t == ct_struct || t == ct_union || t == ct_enum || t == ct_unsigned ||
               t == ct_signed || t == ct_long || t == ct_short || t == ct_int_kw;
    }

    symdb_type* basic(int slot) {
        symdb_type* t = hll_basic_type(h, slot);
        // A missing basic type is raised here, so callers can use the result, for instance its
        // size, without a null test.
        if (!t) hll_raise(h, "#hll_nolang");
        return t;
    }

    bool is_class(const symdb_type* t) { return t && (t->code == hll_kind_struct || t->code == hll_kind_union); }

    std::string type_name(const symdb_type* t) { return t && t->name ? std::string(t->name, t->name_length) : ""; }

    // any_name: NAME, NAME2, RANGE_ITEM or TYPENAME; its text.
    std::string any_name() {
        // Type names are accepted because a tag or a member may be spelled like a type. The text
        // is copied first, since next() clears val.
        if (tok != ct_name && tok != ct_name2 && tok != ct_range_item && tok != ct_typename) syntax();
        std::string n(val.text, val.length);
        next();
        return n;
    }

    // --- types ------------------------------------------------------------------

    symdb_type* sign_operand_type(bool* is_operand, std::string* name) {
        *is_operand = true;
        switch (tok) {
        case ct_typename: *name = std::string(val.text, val.length); return val.type;
        case ct_int_kw: *name = "int"; return basic(hbt_int);
        case ct_long: *name = "long"; return basic(hbt_long);
        case ct_short: *name = "short"; return basic(hbt_short);
        default: *is_operand = false; return nullptr;
        }
    }

    symdb_type* type_base() {
        switch (tok) {
        case ct_typename: {
            symdb_type* t = val.type;
            next();
            return t;
        }
        case ct_int_kw: next(); return basic(hbt_int);
        // "signed" gives a following type name, "int", "long" or "short" unchanged, and means int
        // when it stands alone.
        case ct_signed: {
            next();
            bool operand;
            std::string name;
            symdb_type* t = sign_operand_type(&operand, &name);
            if (operand) {
                next();
                return t;
            }
            return basic(hbt_int);
        }
        case ct_long:
            next();
            // The current token shows whether a second "long" follows, and a closing "int" is
            // optional, so "long", "long int", "long long" and "long long int" all end here.
            if (tok == ct_long) {
                next();
                if (tok == ct_int_kw) next();
                return basic(hbt_long_long);
            }
            if (tok == ct_int_kw) next();
            return basic(hbt_long);
        case ct_short:
            next();
            if (tok == ct_int_kw) next();
            return basic(hbt_short);
        case ct_unsigned:
            next();
            if (tok == ct_long) {
                next();
                if (tok == ct_long) {
                    next();
                    if (tok == ct_int_kw) next();
                    return basic(hbt_ulong_long);
                }
                if (tok == ct_int_kw) {
                    next();
                    return basic(hbt_ulong);
                }
                // Without "int" the unsigned type is looked up from the name "long"; "unsigned
                // long int" takes the language's basic type instead. The two spellings go by
                // different routes, and "short" below works the same way.
                return hll_find_unsigned_type(h, "long", 4);
            }
            if (tok == ct_short) {
                next();
                if (tok == ct_int_kw) {
                    next();
                    return basic(hbt_ushort);
                }
                return hll_find_unsigned_type(h, "short", 5);
            }
            if (tok == ct_int_kw) {
                next();
                return hll_find_unsigned_type(h, "int", 3);
            }
            if (tok == ct_typename) {
                const std::string n(val.text, val.length);
                next();
                return hll_find_unsigned_type(h, n.data(), n.size());
            }
            return basic(hbt_uint);
        case ct_struct:
        case ct_union:
        case ct_enum: {
            // The keyword is kept because any_name() moves tok on, and it chooses which kind of
            // tag is looked up.
            const int which = tok;
            next();
            const std::string n = any_name();
            if (which == ct_struct) return hll_find_struct_tag(h, n.data(), n.size());
            if (which == ct_union) return hll_find_union_tag(h, n.data(), n.size());
            return hll_find_enum_tag(h, n.data(), n.size());
        }
        default: syntax();
        }
    }

    // "( type_base :: * )" ahead at a "(": a pointer to a member.
    bool member_pointer_ahead() {
        if (tok != '(') return false;
        // This is a pure look ahead: type_base() appends no nodes and pushes no modifiers, so
        // restoring the snapshot undoes the trial and the caller still stands at the "(".
        const snapshot s = save();
        next();
        bool yes = false;
        if (type_start(tok)) {
            type_base();
            if (tok == ct_coloncolon) {
                next();
                yes = tok == '*';
            }
        }
        restore(s);
        return yes;
    }

    static bool declarator_start(int t) { return t == '*' || t == '&' || t == '(' || t == '['; }

    // Pushes one word for each part of the declarator: 0 pointer, 1 reference, 2 array, 3
    // function. The inner part goes first, so popping starts with what is nearest the base type.
    // For "int *[3]" the stack is 3, 2, 0: the pointer is applied first, then the array, giving an
    // array of 3 pointers.
    void abstract_declarator() {
        enter();
        if (tok == '*' || tok == '&') {
            const int word = tok == '*' ? 0 : 1;
            next();
            if (declarator_start(tok) && !member_pointer_ahead()) abstract_declarator();
            hll_modifier_push(h, word);
        } else {
            direct_declarator();
        }
        leave();
    }

    bool suffix() {
        if (tok == '[') {
            next();
            // Empty brackets keep -1, which declared_type() turns into a pointer instead of an
            // array.
            int32_t count = -1;
            if (tok == ct_int) {
                count = int32_t(val.number);
                next();
            }
            expect(']');
            // The count goes below its code, so that declared_type() pops the 2 first and then
            // knows that a count follows.
            hll_modifier_push(h, count);
            hll_modifier_push(h, 2);
            return true;
        }
        // A "(T::*)" is left alone here, because type() handles pointers to members after the
        // declarator.
        if (tok == '(' && !member_pointer_ahead()) {
            parameter_types();
            // The word is pushed after the parameter list is read. Parameter types push and pop
            // their own words above this declarator's, and have finished by now.
            hll_modifier_push(h, 3);
            return true;
        }
        return false;
    }

    void direct_declarator() {
        if (tok == '(') {
            const snapshot s = save();
            next();
            // A "(" either groups or opens a parameter list, and the token after it decides. "int
            // (*)(long)" groups, pushing 0 and then 3: popped in reverse this gives a function
            // returning int, then a pointer to it. In "int (long)" the "(" is read again as a
            // parameter list.
            if (tok == '*' || tok == '&' || tok == '(' || tok == '[') {
                abstract_declarator();
                expect(')');
            } else {
                restore(s);
                if (!suffix()) syntax();
            }
        } else if (!suffix()) {
            syntax();
        }
        while (suffix()) {
        }
    }

    // declared_type: the declarator's words applied to the base type, the
    // last pushed first. Only this declarator's words: a parameter type
    // inside it has its own.
    symdb_type* declared_type() {
        symdb_type* t = type_base();
        if (!declarator_start(tok) || member_pointer_ahead()) return t;
        // Words below this mark belong to an enclosing declarator whose parameter list is being
        // read. Popping past it would apply them to the wrong type.
        const int floor = p.modifier_count;
        abstract_declarator();
        while (p.modifier_count > floor) {
            const int32_t word = hll_modifier_pop(h);
            switch (word) {
            case 0: t = hll_type_pointer(h, t); break;
            case 1: t = hll_type_reference(h, t); break;
            case 2: {
                const int32_t count = p.modifier_count > floor ? hll_modifier_pop_value(h) : 0;
                t = count == -1 ? hll_type_pointer(h, t) : hll_type_array(h, t, count);
                break;
            }
            case 3: t = hll_type_function(h, t); break;
            default: hll_raise_fatal(h);
            }
        }
        return t;
    }

    // type: a declared type, "base::*", and pointers to members and methods.
    symdb_type* type() {
        enter();
        symdb_type* t;
        if (tok == ct_typename || type_start(tok)) {
            const snapshot s = save();
            symdb_type* base = type_base();
            if (tok == ct_coloncolon) {
                next();
                if (tok != '*') syntax();
                next();
                // "T::*" names no member type, so int is put in as the type pointed to.
                t = hll_type_member_pointer(h, basic(hbt_int), base);
            } else {
                restore(s);
                t = declared_type();
            }
        } else {
            syntax();
        }
        // Handles what declared_type() left unread. For "int (T::*)(long)" the type so far is int;
        // the parameter list makes it a function returning int, and the result is a method pointer
        // of T. Without a parameter list it is a pointer to a data member of type int.
        while (member_pointer_ahead()) {
            next();
            symdb_type* klass = type_base();
            expect(ct_coloncolon);
            expect('*');
            expect(')');
            if (tok == '(') {
                parameter_types();
                t = hll_type_method_pointer(h, hll_type_function(h, t), klass);
            } else {
                t = hll_type_member_pointer(h, t, klass);
            }
        }
        leave();
        return t;
    }

    // --- expressions -------------------------------------------------------------

    struct binary_op {
        // Binding strength, from 1 for the comma to 13 for multiplication; a higher number binds
        // tighter.
        int prec;
        uint32_t kind;
        // Set where equal operators group to the right, so that the right operand may contain an
        // operator of the same strength.
        bool right;
    };

    bool binary(int t, binary_op* op) {
        switch (t) {
        case ',': *op = {1, hn_comma, false}; return true;
        case '=': *op = {2, hn_assign, true}; return true;
        case ct_assign_modify: *op = {2, hn_assign_op, true}; return true;
        case '?': *op = {3, hn_conditional, true}; return true;
        case ct_oror: *op = {4, hn_oror, false}; return true;
        case ct_andand: *op = {5, hn_andand, false}; return true;
        case '|': *op = {6, hn_or, false}; return true;
        case '^': *op = {7, hn_xor, false}; return true;
        case '&': *op = {8, hn_and, false}; return true;
        case ct_equal: *op = {9, hn_eq, false}; return true;
        case ct_notequal: *op = {9, hn_ne, false}; return true;
        case '<': *op = {10, hn_lt, false}; return true;
        case '>': *op = {10, hn_gt, false}; return true;
        case ct_leq: *op = {10, hn_le, false}; return true;
        case ct_geq: *op = {10, hn_ge, false}; return true;
        case ct_lsh: *op = {11, hn_shl, false}; return true;
        case ct_rsh: *op = {11, hn_shr, false}; return true;
        case '+': *op = {12, hn_add, false}; return true;
        case '-': *op = {12, hn_sub, false}; return true;
        case '*': *op = {13, hn_mul, false}; return true;
        case '/': *op = {13, hn_div, false}; return true;
        case '%': *op = {13, hn_mod, false}; return true;
        default: return false;
        }
    }

    // Binary operators of at least `min` precedence after an operand that
    // is already in the tree.
    void binary_rest(int min) {
        binary_op op;
        while (binary(tok, &op) && op.prec >= min) {
            // The operator kind is saved now, because next() clears val and the right operand has
            // to be read before the assignment's node is appended.
            const uint32_t assign_kind = val.op;
            next();
            if (op.kind == hn_conditional) {
                expression(2);  // the middle operand: no top-level comma
                expect(':');
                // Strength 3 lets another conditional follow, so "a ? b : c ? d : e" groups to the
                // right. An assignment (2) is not taken into this operand.
                expression(3);
                hll_tree_node(h, hn_conditional);
                continue;
            }
            // For a left-grouping operator the right operand must bind tighter. In "a - b - c" the
            // operand after the first "-" is read at 13 and stops after b, so the loop appends
            // that subtraction before it goes on to c. In "a = b = c" the operand is read at 2
            // again and takes in "b = c".
            expression(op.right ? op.prec : op.prec + 1);
            if (op.kind == hn_assign_op)
                hll_tree_node_word(h, hn_assign_op, assign_kind);
            else
                hll_tree_node(h, op.kind);
        }
    }

    void expression(int min) {
        enter();
        unary();
        binary_rest(min);
        leave();
    }

    void unary() {
        // The cases below leave by break and not by return, so that leave() at the end matches
        // this call.
        enter();
        switch (tok) {
        case '*':
        case '&': {
            const bool star = tok == '*';
            next();
            if (tok == '[') {
                next();
                expression(2);
                expect(']');
                hll_tree_node(h, star ? hn_deref_dynamic : hn_address_dynamic);
                // Postfix operators apply to the result of the bracket form. In the plain form
                // below they belong to the operand, so "*p[1]" indexes first and then
                // dereferences.
                postfix();
            } else {
                unary();
                hll_tree_node(h, star ? hn_deref : hn_address);
            }
            break;
        }
        // The minus is a node of its own and not part of the number. With a 2-byte int, "-32768"
        // is therefore the long constant 32768, which does not fit an int, followed by a negation.
        case '-': next(); unary(); hll_tree_node(h, hn_negate); break;
        case '!': next(); unary(); hll_tree_node(h, hn_not); break;
        case '~': next(); unary(); hll_tree_node(h, hn_complement); break;
        case ct_increment: next(); unary(); hll_tree_node(h, hn_pre_inc); break;
        case ct_decrement: next(); unary(); hll_tree_node(h, hn_pre_dec); break;
        case ct_sizeof:
            next();
            // The order of the tests matters: a type in parentheses is folded from its size, a
            // "(T::name ...)" is read as an expression, and the rest goes through unary().
            if (tok == '(' && paren_type()) {
                // sizeof ( type ): folded to an int constant.
                symdb_type* t = type();
                expect(')');
                hll_tree_int(h, basic(hbt_int), uint32_t(t ? hll_type_size(t) : 0));
                postfix();
            } else if (paren_scoped_name()) {
                postfix();
                hll_tree_node(h, hn_sizeof);
            } else {
                unary();
                hll_tree_node(h, hn_sizeof);
            }
            break;
        case '(':
            if (paren_type()) {
                symdb_type* t = type();
                expect(')');
                // The operand is a unary expression, so "(long)a + b" converts a alone.
                unary();
                // The test above has already read and appended the whole parenthesised expression
                // when it succeeds, so the branch for that case has only the postfix operators
                // left.
                hll_tree_node_pointer(h, hn_cast, t);
            } else if (!paren_scoped_name()) {
                next();
                expression(1);
                expect(')');
                postfix();
            } else {
                postfix();
            }
            break;
        default:
            primary();
            postfix();
            break;
        }
        leave();
    }

    // At "(": a type follows (not "Type::name", which is an expression).
    // On true the "(" has been read.
    bool paren_type() {
        if (tok != '(') return false;
        const snapshot s = save();
        next();
        if (!type_start(tok)) {
            restore(s);
            return false;
        }
        type_base();
        bool scoped = false;
        if (tok == ct_coloncolon) {
            next();
            // "T::*" still counts as a type, the pointer to a member; another token after "::"
            // makes it an expression.
            scoped = tok != '*';
        }
        restore(s);
        // The snapshot is restored before this return, so on false tok is the "(" again and
        // paren_scoped_name() can make its own test.
        if (scoped) return false;
        next();
        return true;
    }

    // At "(" followed by "Type::name": the parenthesised expression list
    // that starts with it, read whole.
    bool paren_scoped_name() {
        if (tok != '(') return false;
        const snapshot s = save();
        next();
        if (!type_start(tok)) {
            restore(s);
            return false;
        }
        type_base();
        const bool scoped = tok == ct_coloncolon;
        // The trial read is undone before the expression is parsed, so that expression() sees the
        // type name and builds the qualified node from the start.
        restore(s);
        if (!scoped) return false;
        next();
        expression(1);
        expect(')');
        return true;
    }

    void int_constant(int slot_int, int slot_long, uint32_t value, bool is_unsigned) {
        const symdb_type* it = basic(slot_int);
        bool fits;
        // Chooses between the int and the long type by the target's int size. With a 2-byte int,
        // 40000 is past 32767 and becomes long, while 40000u is below 65536 and stays unsigned
        // int. Sizes other than 3 and 4 are treated as 2.
        if (it->size == 4) {
            fits = true;
        } else if (it->size == 3) {
            fits = is_unsigned ? value < 0x1000000u : (int32_t(value) >= -0x800000 && int32_t(value) < 0x800000);
        } else {
            fits = is_unsigned ? value < 0x10000u : (int32_t(value) >= -0x8000 && int32_t(value) < 0x8000);
        }
        hll_tree_int(h, fits ? it : basic(slot_long), value);
    }

    void primary() {
        switch (tok) {
        // The constant is appended before next(), since its value lives in val. The other
        // constants below keep the same order.
        case ct_int: int_constant(hbt_int, hbt_long, uint32_t(val.number), false); next(); return;
        case ct_longint: hll_tree_int(h, basic(hbt_long), uint32_t(val.number)); next(); return;
        case ct_int64: hll_tree_int64(h, basic(hbt_long_long), val.number); next(); return;
        case ct_uint64: hll_tree_int64(h, basic(hbt_ulong_long), val.number); next(); return;
        case ct_uint: int_constant(hbt_uint, hbt_ulong, uint32_t(val.number), true); next(); return;
        case ct_char: hll_tree_int(h, basic(hbt_char), uint32_t(val.number)); next(); return;
        case ct_float: hll_tree_real(h, basic(hbt_double), &val.real); next(); return;
        case ct_string: hll_tree_node_text(h, hn_string, val.text, val.length); next(); return;
        case ct_this: hll_tree_this(h); next(); return;
        case ct_coloncolon: {
            next();
            const std::string n = any_name();
            hll_tree_node_text(h, hn_global, n.data(), n.size());
            return;
        }
        case ct_name:
        case ct_name2:
        case ct_range_item: variable_name(); return;
        default: break;
        }
        // What is left has to be "T::name" or "T::~T"; a type without "::" is no operand and ends
        // in the syntax error of expect().
        if (!type_start(tok)) syntax();
        symdb_type* t = type_base();
        expect(ct_coloncolon);
        if (tok == '~') {
            next();
            const std::string n = any_name();
            if (!is_class(t)) hll_raise_detail(h, "#hll_notclass", type_name(t).c_str());
            size_t tag_length = 0;
            const char* tag = hll_type_tag_name(t, &tag_length);
            // The name after "~" has to equal the class's tag under the language's rules for
            // comparing names; a class without a tag fails too.
            if (!tag || !hll_names_equal(h, tag, tag_length, n.data(), n.size()))
                hll_raise_detail(h, "#hll_invdstr", n.c_str());
            hll_tree_qualified(h, t, n.data(), n.size());
            hll_tree_node(h, hn_complement);
            return;
        }
        const std::string n = any_name();
        // An enumerator named through its enumeration (a scoped enum's
        // "Mode::Run"): a constant of the enumeration's type.
        if (const symdb_type* e = hll_resolve_type(t); e && e->code == hll_kind_enum) {
            hll_tree_int(h, e, uint32_t(hll_enum_value_by_name(h, e, n.data(), n.size())));
            return;
        }
        if (!is_class(t)) hll_raise_detail(h, "#hll_notclass", type_name(t).c_str());
        hll_tree_qualified(h, t, n.data(), n.size());
    }

    void variable_name() {
        hll_tree_name(h, val);
        next();
    }

    // member_name: a name, or "Base::member" (a base-class qualifier node
    // for the member access that follows).
    std::string member_name() {
        enter();
        std::string n;
        if (tok == ct_typename) {
            symdb_type* t = val.type;
            // The text is kept in case the type name turns out to be the member's own name, which
            // is so when no "::" follows.
            n.assign(val.text, val.length);
            next();
            if (tok == ct_coloncolon) {
                next();
                n = member_name();
                if (!is_class(t)) hll_raise_detail(h, "#hll_notclass", type_name(t).c_str());
                // The inner qualifiers were appended by the recursive call, so for "A::B::m" read
                // as separate names the order is B, A, and then the member node that postfix()
                // appends.
                hll_tree_node_pointer(h, hn_base_qualifier, t);
            }
        } else if (type_start(tok)) {
            symdb_type* t = type_base();
            expect(ct_coloncolon);
            n = member_name();
            if (!is_class(t)) hll_raise_detail(h, "#hll_notclass", type_name(t).c_str());
            hll_tree_node_pointer(h, hn_base_qualifier, t);
        } else if (tok == '~') {
            // A destructor: checked against the object's class when the
            // member is looked up.
            next();
            n = "~" + any_name();
        } else {
            n = any_name();
        }
        leave();
        return n;
    }

    void postfix() {
        for (;;) {
            switch (tok) {
            case ct_increment: next(); hll_tree_node(h, hn_post_inc); break;
            case ct_decrement: next(); hll_tree_node(h, hn_post_dec); break;
            case ct_arrow:
            case '.': {
                const bool arrow = tok == ct_arrow;
                next();
                // After "." or "->" a "*" means access through a pointer to member. Its right side
                // is a unary expression and not a name.
                if (tok == '*') {
                    next();
                    unary();
                    hll_tree_node(h, arrow ? hn_member_ptr_arrow : hn_member_ptr);
                } else {
                    const std::string n = member_name();
                    hll_tree_node_text(h, arrow ? hn_member_arrow : hn_member, n.data(), n.size());
                }
                break;
            }
            case '[':
                next();
                // Strength 1 admits the comma operator inside the brackets, unlike in call
                // arguments.
                expression(1);
                if (tok == ct_dotdot) {
                    next();
                    expression(1);
                    // The range node joins the two bounds into one operand, so the index node that
                    // follows has the same two operands in both forms.
                    hll_tree_node(h, hn_range);
                }
                expect(']');
                hll_tree_node(h, hn_index);
                break;
            case '(': {
                next();
                // Each call counts its own arguments. In "f(g(1, 2), 3)" the inner count reaches 2
                // and is popped with g's node before f's count is touched.
                hll_arg_count_push(h);
                if (tok != ')') {
                    if (tok != ',') {
                        // Strength 2 keeps the comma out of the argument, so it separates
                        // arguments here. The count is set after the argument is read, since that
                        // may itself contain calls.
                        expression(2);
                        p.arg_count = 1;
                    }
                    while (tok == ',') {
                        next();
                        expression(2);
                        ++p.arg_count;
                    }
                }
                expect(')');
                hll_tree_node_word(h, hn_call, uint32_t(hll_arg_count_pop(h)));
                break;
            }
            default: return;
            }
        }
    }

    // input: an expression list, or a type as the whole expression.
    void input() {
        next();
        if (type_start(tok)) {
            const snapshot s = save();
            type_base();
            // "T::name" begins an expression, while a type on its own or "T::*" is a type. Either
            // way the text is read again from the snapshot, by type() or by expression().
            const bool scoped = tok == ct_coloncolon;
            bool member_type = false;
            if (scoped) {
                next();
                member_type = tok == '*';
            }
            restore(s);
            if (!scoped || member_type) {
                symdb_type* t = type();
                if (tok != ct_end) syntax();
                hll_tree_node_pointer(h, hn_type, t);
                return;
            }
        }
        expression(1);
        // The lexer also reports the end at an unmatched ")" or, with stop_at_comma, at a comma
        // outside parentheses. Success therefore does not mean that the whole input text was used.
        if (tok != ct_end) syntax();
    }
};

}  // namespace

// Converts a number whose extent is already known and returns its token code, or ct_badnum with
// out left untouched. The text must hold at least one character, because the last one is read to
// look for a suffix.
int hll_lex_c_number(const char* text, size_t length, bool real, hll_token_value* out) {
    if (real) {
        const std::string t(text, length);
        const char* end = nullptr;
        fp_value v;
        // The parse has to use up the whole text; anything left after the number makes it bad.
        if (float_parse_decimal(t.c_str(), &v, &end) != nullptr || !end || *end) return ct_badnum;
        out->real = v;
        return ct_float;
    }
    size_t i = 0;
    int base = 10;
    // The length test wants something after the prefix. A bare "0x" falls to the octal case, where
    // "x" is no valid digit, and is refused there.
    if (length > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        i = 2;
    } else if (length > 2 && text[0] == '0' && (text[1] == 'y' || text[1] == 'Y')) {
        base = 2;
        i = 2;
    } else if (length > 1 && text[0] == '0') {
        // A leading 0 means octal: "017" gives 15 and "08" is bad. A lone "0" stays decimal.
        base = 8;
    }
    size_t end = length;
    int suffix = 0;
    const char last = text[length - 1];
    // One suffix letter is taken off. In hex this is unambiguous, since neither "l" nor "u" is a
    // hex digit.
    if (last == 'l' || last == 'L' || last == 'u' || last == 'U') {
        suffix = last == 'l' || last == 'L' ? 'l' : 'u';
        --end;
    }
    // Refuses a prefix with nothing but a suffix after it, such as "0xL".
    if (i >= end) return ct_badnum;
    uint64_t v = 0;
    bool wide = false;
    for (; i < end; ++i) {
        const char c = text[i];
        if (c == '.' && base == 2) continue;
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'z') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'Z') d = c - 'A' + 10;
        else return ct_badnum;
        // Letters map to 10 and up whatever the base, so this one test refuses a "9" in octal as
        // well as a "g" in hex.
        if (d >= base) return ct_badnum;
        const uint64_t nv = v * uint64_t(base) + uint64_t(d);
        // If the multiplication wrapped, dividing by the base no longer gives back the old value.
        // The largest 64-bit value passes, and one more digit after it fails.
        if (nv / uint64_t(base) != v && v != 0) return ct_badnum;  // past 64 bits
        v = nv;
        if (v > 0xFFFFFFFFull) wide = true;
    }
    out->number = v;
    // A value past 32 bits gets a 64-bit token whatever its suffix, and "u" just picks the
    // unsigned one. 4294967295 is still ct_int, while 4294967296 is ct_int64. int_constant() later
    // fits the 32-bit ones to the target's int.
    if (wide) return suffix == 'u' ? ct_uint64 : ct_int64;
    if (suffix == 'l') return ct_longint;
    if (suffix == 'u') return ct_uint;
    return ct_int;
}

// The parser object lives for this one call; what it builds, the tree's nodes, is kept through h.
void hll_parse_c(hll_state& h) {
    c_parser parser(h);
    parser.input();
}

}  // namespace ksx
