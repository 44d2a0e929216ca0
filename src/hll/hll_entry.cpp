/*
 * Turns expression text into a prefix-order tree and finds how far an expression reaches in the
 * command line. hll_expression_end works on the line buffer and leaves the start offset in
 * h.parse.name_offset_base, the one field that hll_parse_expression carries over when it resets
 * the parse state. hll_parse_text replaces macros first, parses the result and then checks the
 * character behind it. hll_parse_expression can also be called by itself and replaces no macros.
 * Expanded text and the token buffer are taken from the context heap, so they last only as long as
 * that heap keeps them.
 */
#include "hll/hll_entry.h"

#include <cstring>
#include <string>
#include <vector>

#include "cli/args.h"
#include "cli/interp.h"
#include "hll/hll_context.h"
#include "hll/hll_tree.h"
#include "hll/hll_types.h"
#include "symbols/name_lookup.h"

namespace ksx {

namespace {

// The backslash counts as a name character, so \NAME goes to the macro lookup as one word with its
// backslash, not as NAME behind a separator.
bool name_start(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '$' || c == '@' || c == '\\' || c == '_';
}
bool name_char(char c) { return name_start(c) || (c >= '0' && c <= '9'); }

// Skips a quoted run starting at text[i] (its opening quote); returns the
// index after the closing quote, or npos when it is not closed.
size_t skip_quoted(const std::string& text, size_t i) {
    const char q = text[i];
    for (++i; i < text.size(); ++i) {
        // A backslash hides the next character inside double and single quotes but is ordinary
        // text between backquotes. For "a\"b" the quote at index 3 is passed over, the one at
        // index 5 closes, and 6 is returned.
        if (q != '`' && text[i] == '\\') {
            ++i;
            continue;
        }
        if (text[i] == q) return i + 1;
    }
    return std::string::npos;
}

// One object serves one whole expansion: `expansions` adds up over all recursive calls of expand,
// while the depth and the disabled list belong to the current chain of calls.
struct macro_expander {
    hll_state& h;
    symdb_state& st;
    int expansions = 0;

    [[noreturn]] void fail() { hll_raise_at(h, "#hll_macexperr", 0); }

    static std::string trimmed(std::string p) {
        while (!p.empty() && p.front() == ' ') p.erase(0, 1);
        while (!p.empty() && p.back() == ' ') p.pop_back();
        return p;
    }

    // The parameter names of a function-like head ("NAME(a,b)") without
    // their surrounding blanks, or false for an object-like macro.
    bool parameters(const symdb_macro* m, std::vector<std::string>& out) {
        const char* head = m->name;
        const size_t n = m->name_length;
        const char* open = static_cast<const char*>(std::memchr(head, '(', n));
        if (!open) return false;
        const char* close = static_cast<const char*>(std::memchr(open, ')', size_t(head + n - open)));
        if (!close) close = head + n;
        if (close - open - 1 > hll_macro_parameter_text_limit) fail();
        std::string cur;
        for (const char* p = open + 1; p < close; ++p) {
            if (*p == ',') {
                out.push_back(trimmed(cur));
                cur.clear();
            } else {
                cur += *p;
            }
        }
        // The last name has no comma behind it and is added here. "M()" leaves both the name and
        // the list empty and so has no parameters, while "M(a,)" has two, the second with an empty
        // name.
        if (!cur.empty() || !out.empty()) out.push_back(trimmed(cur));
        return true;
    }

    // Each parameter name in the body replaced by its argument's raw text;
    // the argument text is not searched again.
    std::string substitute(const symdb_macro* m, const std::vector<std::string>& params,
                           const std::vector<std::string>& args) {
        // The body is taken by its stored length, and a null body counts as empty text.
        const std::string body(m->body ? m->body : "", m->body ? size_t(m->body_length) : 0);
        std::string out;
        int replaced = 0;
        size_t i = 0;
        while (i < body.size()) {
            const char c = body[i];
            if (c == '"' || c == '\'' || c == '`') {
                const size_t e = skip_quoted(body, i);
                const size_t end = e == std::string::npos ? body.size() : e;
                out.append(body, i, end - i);
                i = end;
                continue;
            }
            // Only whole names are compared, so parameter x does not match inside max. The
            // argument goes in without parentheses: body "x*x" with the argument "a+1" becomes
            // "a+1*a+1".
            if (name_start(c)) {
                size_t e = i + 1;
                while (e < body.size() && name_char(body[e])) ++e;
                const std::string name = body.substr(i, e - i);
                size_t k = 0;
                while (k < params.size() && params[k] != name) ++k;
                if (k < params.size()) {
                    // This count starts again with each call of substitute: 99 replacements in one
                    // body pass and the hundredth raises.
                    if (++replaced > hll_macro_expansion_limit) fail();
                    out += args[k];
                    if (out.size() > hll_macro_text_limit) fail();
                } else {
                    out += name;
                }
                i = e;
                continue;
            }
            out += c;
            ++i;
        }
        return out;
    }

    // Expands the text; macros in `disabled` stay as they are (a macro is
    // not expanded inside its own expansion).
    std::string expand(const std::string& text, std::vector<const symdb_macro*>& disabled, int depth) {
        if (depth > hll_macro_expansion_limit) fail();
        std::string out;
        size_t i = 0;
        while (i < text.size()) {
            const char c = text[i];
            if (c == '"' || c == '\'' || c == '`') {
                const size_t e = skip_quoted(text, i);
                // An unterminated quote: the rest stays as it is.
                const size_t end = e == std::string::npos ? text.size() : e;
                out.append(text, i, end - i);
                i = end;
                continue;
            }
            if (c >= '0' && c <= '9') {
                // Numbers with letters (0x1F, 10ul) are not names.
                size_t e = i + 1;
                while (e < text.size() && name_char(text[e])) ++e;
                out.append(text, i, e - i);
                i = e;
                continue;
            }
            if (!name_start(c)) {
                out += c;
                ++i;
                continue;
            }
            size_t e = i + 1;
            while (e < text.size() && name_char(text[e])) ++e;
            symdb_macro* m = find_macro(st, text.data() + i, int(e - i));
            bool off = false;
            // With A defined as "A+1", the text A becomes "A+1" and stops there, because A is in
            // the list while its replacement is searched.
            for (const symdb_macro* d : disabled) off = off || d == m;
            if (!m || off) {
                out.append(text, i, e - i);
                i = e;
                continue;
            }
            if (++expansions > hll_macro_expansion_limit) fail();
            std::vector<std::string> params;
            std::string replacement;
            size_t next = e;
            if (!parameters(m, params)) {
                replacement.assign(m->body ? m->body : "", m->body ? size_t(m->body_length) : 0);
            } else {
                size_t p = e;
                // Blanks, tabs and line ends may stand between the name and its parenthesis. A
                // function-like macro named without an argument list raises; it is not left in the
                // text as a plain name.
                while (p < text.size() && (text[p] == ' ' || text[p] == '\t' || text[p] == '\n' || text[p] == '\r'))
                    ++p;
                if (p >= text.size() || text[p] != '(') fail();
                std::vector<std::string> args;
                int level = 0;
                size_t arg_start = p + 1;
                size_t q = p + 1;
                // Splits the arguments at commas outside nested parentheses: M(f(a,b),c) gives
                // "f(a,b)" and "c". Quoted runs are jumped over whole, so a comma or parenthesis
                // in them does not count. On leaving the loop q stands on the closing parenthesis,
                // which `next` relies on.
                for (;; ) {
                    if (q >= text.size()) fail();
                    const char a = text[q];
                    if (a == '"' || a == '\'' || a == '`') {
                        const size_t qe = skip_quoted(text, q);
                        if (qe == std::string::npos) fail();
                        q = qe;
                        continue;
                    }
                    if (a == '(') ++level;
                    else if (a == ')' && level > 0) --level;
                    else if ((a == ')' || a == ',') && level == 0) {
                        args.push_back(text.substr(arg_start, q - arg_start));
                        if (int(args.size()) > hll_macro_argument_limit) fail();
                        arg_start = q + 1;
                        if (a == ')') break;
                    }
                    ++q;
                }
                // "M()" of a macro without parameters has no argument.
                if (params.empty() && args.size() == 1 && args[0].find_first_not_of(" \t") == std::string::npos)
                    args.clear();
                if (args.size() != params.size()) fail();
                // Arguments are expanded before they are substituted, as
                // the C preprocessor does; the substituted text is not
                // searched again for parameters.
                for (std::string& a : args) a = expand(a, disabled, depth + 1);
                replacement = substitute(m, params, args);
                next = q + 1;
            }
            // The macro is disabled only while its replacement is searched. Its arguments were
            // expanded before this push, so in M(M(1)) the inner call is replaced too, and after
            // the pop the same macro can be used again further along the text.
            disabled.push_back(m);
            out += expand(replacement, disabled, depth + 1);
            disabled.pop_back();
            if (out.size() > hll_macro_text_limit) fail();
            i = next;
        }
        return out;
    }
};

}  // namespace

// The order of the tests decides when several flags are set: PL/M first, then Ada, then the Pascal
// group. Flags that match none of them give the C grammar.
hll_grammar hll_grammar_of(uint32_t flags) {
    if (flags & hll_lang_plm) return hll_grammar_plm;
    if (flags & hll_lang_ada) return hll_grammar_ada;
    if (flags & (hll_lang_modula2 | hll_lang_pascal | hll_lang_chill)) return hll_grammar_pascal;
    return hll_grammar_c;
}

// When nothing is replaced the caller's own pointer comes back, so its positions still fit the
// original text. Otherwise the result is a copy on the context heap, and positions in it no longer
// match what was typed.
const char* hll_expand_macros(hll_state& h, const char* text) {
    if (!h.symbols || h.symbols->tables.macros.count == 0) return text;
    macro_expander x{h, *h.symbols};
    std::vector<const symdb_macro*> disabled;
    const std::string in = text;
    const std::string out = x.expand(in, disabled, 0);
    if (x.expansions == 0) return text;
    return hll_heap_strdup(h, out.data(), out.size());
}

hll_tree* hll_parse_expression(hll_state& h, const char** text, bool stop_at_comma) {
    hll_parse_state& p = h.parse;
    // The expression's offset in the command line outlives the parse state.
    const int offset_base = p.name_offset_base;
    // Clears what an earlier parse left behind, so it has to come before the start, position and
    // comma settings below.
    p = hll_parse_state{};
    p.name_offset_base = offset_base;
    p.start = *text;
    p.pos = *text;
    p.stop_at_comma = stop_at_comma;
    const hll_language_record* lang = hll_current_language(h);
    if (!lang || !lang->basic_types[hbt_default]) hll_raise(h, "#hll_nolang");
    if (!*text || !**text) hll_raise(h, "#hll_noexpr");
    // One token cannot be longer than the text it is cut from, so the text's length plus a NUL is
    // enough for the buffer.
    const size_t len = std::strlen(*text);
    p.token_buffer = static_cast<char*>(hll_alloc(h, len + 1));
    hll_tree* tree = hll_tree_new(h);
    switch (hll_grammar_of(lang->flags)) {
    case hll_grammar_plm: hll_parse_plm(h); break;
    case hll_grammar_ada:
    case hll_grammar_pascal: hll_parse_pascal(h); break;
    case hll_grammar_c: hll_parse_c(h); break;
    }
    // The grammars append operands before their operators. The evaluator reads a node before its
    // children, so the tree is turned round here, before it is handed out.
    hll_tree_to_prefix(h, tree);
    *text = p.pos;
    return tree;
}

hll_tree* hll_parse_text(hll_state& h, const char** text) {
    const char* expanded = hll_expand_macros(h, *text);
    const char* t = expanded;
    hll_tree* tree = hll_parse_expression(h, &t, false);
    // The check looks at the expanded text, and *text is moved only when it succeeds. After a
    // macro was replaced, *text therefore points into the heap copy and no longer into the
    // caller's buffer.
    const char c = *t;
    if (c != 0 && c != '\t' && c != ' ' && c != ';') hll_raise(h, "#hll_eolexp");
    *text = t;
    return tree;
}

// Scans forward to the end of the expression, trims an unfinished assignment and only then moves
// the scanner, so a text that is too long raises with the scan position unchanged.
int hll_expression_end(hll_state& h, int* start) {
    interp_state& s = interp();
    const char* line = s.buffer;
    const int begin = s.scan;
    h.parse.name_offset_base = begin;
    const bool spaces = h.formats.current.spaces != 0;
    int i = begin;
    int depth = 0;
    for (;;) {
        const char c = line[i];
        // A ';' ends the expression even inside open parentheses; only a quoted run hides it.
        if (c == 0 || c == ';') break;
        if (c == '(') {
            ++depth;
        } else if (c == ')') {
            --depth;
        } else if (c == '"' || c == '\'') {
            int k = i + 1;
            while (line[k] && line[k] != c) k += line[k] == '\\' && line[k + 1] ? 2 : 1;
            // An unclosed quote takes the rest of the line into the expression.
            if (!line[k]) {
                i = k;
                break;
            }
            i = k + 1;
            continue;
        } else if (c == ' ') {
            // Outside parentheses, and with the spaces option off, a blank ends the expression
            // unless an assignment follows. In "x = 5" the blank at index 1 is followed by '=',
            // the scan goes on at index 4, and the whole length of 5 is kept.
            if (!spaces && depth <= 0) {
                if (line[i + 1] == '=' ) {
                    i += 2;
                    if (line[i] == ' ') ++i;
                    continue;
                }
                if (line[i + 1] == ':' && line[i + 2] == '=') {
                    i += 3;
                    if (line[i] == ' ') ++i;
                    continue;
                }
                if (line[i + 1] == ':' && line[i + 2] == 0) {
                    i += 2;
                    continue;
                }
                break;
            }
        }
        ++i;
    }
    // The trims below depend on their order: "x := " shrinks from 5 to 4, 3, 2 and 1 as the blank,
    // '=', ':' and the other blank are taken off in turn.
    int length = i - begin;
    // A dangling " = " or " := " is not part of the expression.
    if (length > 0 && line[begin + length - 1] == ' ') --length;
    if (length > 0 && line[begin + length - 1] == '=') --length;
    if (length > 0 && line[begin + length - 1] == ':') --length;
    if (length > 0 && line[begin + length - 1] == ' ') --length;
    if (length > hll_expression_max) raise_syntax_error();
    s.scan = begin + length;
    const char after = line[s.scan];
    // One separator is consumed, the ';' included, and then the blanks after it, so the scanner
    // stands on whatever comes next.
    if (after == ' ' || after == '\t' || after == ';') {
        ++s.scan;
        skip_blanks();
    }
    if (start) *start = begin;
    // When the line runs, a text ending in '*' may open the symbol chooser
    // on it (never while the line is being typed); when the chooser takes
    // over the command line the command ends quietly.
    if (h.symbols && cmd_executing()) {
        // The chooser gets a copy because the expression has no NUL of its own inside the line
        // buffer.
        const std::string text(line + begin, size_t(length));
        if (h.symbols->services.choose_symbol(text.c_str(), length, begin, hll_complete_expression) ==
            hll_completion_took_line) {
            cmd_finish(1);
            raise_quiet();
        }
    }
    return length;
}

}  // namespace ksx
