// Itanium C++ ABI demangler (see demangle_itanium.h).
//
// Every grammar rule returns true on success; a failure records its reason
// in the context and every caller returns false at once, so a failure ends
// the whole name. Output goes into the string on top of the result stack:
// appended at its caret, or inserted at an explicit position where a
// declarator must wrap text already written (pointers to functions,
// arrays and members). A substitution candidate is the text a component
// wrote, from its start to the end of the string, copied into a string of
// its own when the component is complete.
#include "symbols/demangle_itanium.h"

#include <cstdio>
#include <cstring>

#include "core/memory.h"
#include "symbols/demangle_tables.h"

namespace ksx {

namespace {

// Makes the enclosing rule return false when x fails, so it fits only in functions that return
// bool. The do/while wrapper keeps it one statement, which lets it stand in an unbraced if or
// else. Nothing is rolled back on the way out: output already written stays, and a pushed string
// stays on the stack.
#define DM_TRY(x)          \
    do {                   \
        if (!(x)) return false; \
    } while (0)

// Holds only references: the position, the depth and the result stack live in the context, the
// pools in dm_state. A rule starts with c.pos on its own first character and, on success, leaves
// it behind the last one it consumed.
struct dm_parser {
    dm_state& dm;
    dm_context& c;

    // --- failure ------------------------------------------------------------
    bool fail(const char* why) {
        // The first reason wins. Callers that fail in turn, or a later check, do not replace the
        // message and position nearest to the cause.
        if (!c.error) {
            c.error = why;
            c.error_pos = c.pos;
        }
        return false;
    }

    // --- input ----------------------------------------------------------------
    char peek(int ahead = 0) const { return c.end - c.pos > ahead ? c.pos[ahead] : '\0'; }
    bool at_end() const { return c.pos >= c.end; }
    // Does not test the end, so c.pos can go past it: a name that stops after "_ZG" makes
    // special_name step two characters over one. peek then sees a negative distance and gives 0,
    // and at_end compares with >=, so both still report the end.
    void advance(int n = 1) { c.pos += n; }
    bool expect(char ch, const char* why) {
        if (peek() != ch) return fail(why);
        advance();
        return true;
    }

    // --- nesting --------------------------------------------------------------
    struct nest {
        // Counts the rules that are open, not the levels a reader would see: a pointer type takes
        // one for type() and one for each type_ptr(). The destructor restores the count on the
        // failing returns too. encoding() relies on the value 1 to know it is the outermost.
        dm_context& c;
        explicit nest(dm_context& ctx) : c(ctx) { ++c.depth; }
        ~nest() { --c.depth; }
    };
    // Call it after the nest guard is built, so that the current rule is counted. A depth equal to
    // the limit is still accepted.
    bool too_deep() {
        if (c.depth <= dm_nesting_limit) return false;
        fail("nesting limit");
        return true;
    }

    // --- strings -----------------------------------------------------------------
    dm_string* new_string() {
        // Strings are handed out in order and not given back while a name is decoded. That is why
        // a popped string, an argument or a substitution can be kept by pointer until the next
        // dm_demangle. The text is not cleared; length alone says what is valid.
        if (dm.strings_used >= dm_string_count) {
            fail("out of strings");
            return nullptr;
        }
        dm_string* s = &dm.strings[dm.strings_used++];
        s->length = 0;
        s->caret = 0;
        s->link = nullptr;
        return s;
    }
    // Redirects the output: everything added from here goes into a fresh string until pop().
    // Positions are offsets into the top string, so one taken before a push means nothing until
    // the matching pop.
    bool push() {
        dm_string* s = new_string();
        if (!s) return false;
        s->link = c.result;
        c.result = s;
        return true;
    }
    // Needs a string on the stack. The popped string keeps its text and its link is cleared, which
    // leaves the link free for chaining template arguments.
    dm_string* pop() {
        dm_string* s = c.result;
        c.result = s->link;
        s->link = nullptr;
        return s;
    }
    dm_string& out() { return *c.result; }
    // The caret counts from the end of the text, so 0 stays at the end whatever is inserted before
    // it.
    int caret_pos() const { return c.result->length + c.result->caret; }
    int length() const { return c.result->length; }

    bool insert(int at, const char* text, int n) {
        dm_string& s = out();
        // An empty text counts as success; an array without a dimension depends on this when it
        // adds its empty span.
        if (n <= 0) return true;
        if (at < 0 || at > s.length) return fail("bad insertion point");
        // Using >= keeps one byte free in each string, which dm_demangle needs for the terminator
        // it writes at text[length].
        if (s.length + n >= dm_string_size) return fail("string too long");
        // The tail overlaps its new place, hence memmove. The inserted text itself must come from
        // outside this string, because the tail has moved by the time it is copied.
        std::memmove(s.text + at + n, s.text + at, size_t(s.length - at));
        std::memcpy(s.text + at, text, size_t(n));
        s.length += n;
        return true;
    }
    bool insert(int at, const char* text) { return insert(at, text, int(std::strlen(text))); }
    bool insert(int at, const dm_string& t) { return insert(at, t.text, t.length); }
    bool add(const char* text, int n) { return insert(caret_pos(), text, n); }
    bool add(const char* text) { return add(text, int(std::strlen(text))); }
    bool add(const dm_string& t) { return add(t.text, t.length); }
    bool add_char(char ch) { return add(&ch, 1); }
    char last_char() const {
        const dm_string& s = *c.result;
        const int p = s.length + s.caret;
        return p > 0 ? s.text[p - 1] : '\0';
    }

    // --- substitutions -------------------------------------------------------
    bool add_substitution(int start, bool is_template) {
        // The order of calls is the numbering: the first candidate is what S_ refers to, the
        // second S0_. A call that is missing, added or moved shifts all later references. Equal
        // texts are not merged here, so callers must not record a component that was itself just a
        // substitution.
        if (c.substitution_count >= dm_substitution_count) return fail("too many substitutions");
        dm_string* s = new_string();
        if (!s) return false;
        // start is an offset in the current top string. The text is copied, so pointer signs
        // inserted into the output later do not change what the reference yields.
        const int n = caret_pos() - start;
        if (n < 0) return fail("bad substitution");
        std::memcpy(s->text, out().text + start, size_t(n));
        s->length = n;
        c.substitutions[c.substitution_count++] = {s, is_template};
        return true;
    }

    // --- numbers ------------------------------------------------------------------
    // A decimal number with an optional leading n (minus).
    bool number(long long& v) {
        bool neg = false;
        if (peek() == 'n') {
            neg = true;
            advance();
        }
        if (!(peek() >= '0' && peek() <= '9')) return fail("Expected number.");
        v = 0;
        while (peek() >= '0' && peek() <= '9') {
            // Stops growing once v reaches 10^14, so v stays below 10^15 and cannot overflow,
            // while the remaining digits are still consumed. Such a value then fails the callers'
            // range checks, for example against the length of the name.
            if (v < 100000000000000LL) v = v * 10 + (peek() - '0');
            advance();
        }
        if (neg) v = -v;
        return true;
    }
    // The number copied as text (leading n written as '-').
    bool number_text() {
        // Works on the characters and not on a value, so a literal keeps all its digits however
        // long it is: "n12" becomes "-12".
        if (peek() == 'n') {
            DM_TRY(add_char('-'));
            advance();
        }
        if (!(peek() >= '0' && peek() <= '9')) return fail("Expected number.");
        const char* s = c.pos;
        while (peek() >= '0' && peek() <= '9') advance();
        return add(s, int(c.pos - s));
    }
    // A sequence id: base 36 digits ending in '_' (the '_' not consumed);
    // no digits gives -1.
    bool seq_id(int& v) {
        v = -1;
        int n = 0;
        bool any = false;
        for (;;) {
            const char ch = peek();
            int d;
            if (ch >= '0' && ch <= '9') d = ch - '0';
            else if (ch >= 'A' && ch <= 'Z') d = ch - 'A' + 10;
            else break;
            any = true;
            // The cap keeps n below 36,000,000, which fits an int and is then refused as out of
            // range by substitution(). "A" gives 10, "10" gives 36.
            if (n < 1000000) n = n * 36 + d;
            advance();
        }
        if (any) v = n;
        return true;
    }

    // --- encoding -------------------------------------------------------------------
    // In a local name (local) the enclosing function's return type is read
    // and not shown: it is not the type of the local entity that follows.
    bool encoding(bool local = false) {
        // Counting this rule first makes c.depth 1 for the outermost encoding; the target of a
        // thunk or the function around a local name gets a higher value.
        nest guard(c);
        if (too_deep()) return false;
        const char ch = peek();
        if (ch == 'G' || ch == 'T') return special_name();
        // Remembers where the name begins, because a template function's return type comes after
        // the name in the input but is written before it. "_Z1fIiEvT_" first writes "f<int>", then
        // inserts "void " at offset 0 and adds "(int)", giving "void f<int>(int)".
        const int start = caret_pos();
        bool is_template = false, is_special = false;
        DM_TRY(name(is_template, is_special));
        // A name with no type behind it is a variable or other data and is shown as it stands.
        if (type_follows()) {
            // Only the outermost encoding may stop here. A nested one has to read its parameters
            // even when they are not wanted, because the caller continues behind them, for
            // instance at the E of a local name.
            if (c.option < 0 && c.depth == 1) return true;  // top level: trailing text ignored
            const int before = length();
            // Only template functions carry a return type in their encoding, and constructors,
            // destructors and conversion operators do not even then. Passing -1 for those makes
            // the first type count as a parameter.
            DM_TRY(bare_function_type(is_template && !is_special ? (local ? dm_drop_return : start) : -1));
            if (c.option < 0) out().length = before;
        }
        return true;
    }

    // Both letters are consumed before the second is examined. Tables and typeinfo are followed by
    // a type, guard variables and temporaries by a name, and thunks by a whole encoding:
    // "_ZTV3Foo" gives "vtable for Foo".
    bool special_name() {
        const char a = peek(), b = peek(1);
        advance(2);
        if (a == 'G') {
            if (b == 'V') {
                DM_TRY(add("guard variable for "));
                bool t, s;
                return name(t, s);
            }
            if (b == 'R') {
                DM_TRY(add("reference temporary for "));
                bool t, s;
                return name(t, s);
            }
            return fail("Unrecognized <special-name>.");
        }
        switch (b) {
        case 'V': DM_TRY(add("vtable for ")); return type();
        case 'T': DM_TRY(add("VTT for ")); return type();
        case 'I': DM_TRY(add("typeinfo for ")); return type();
        case 'S': DM_TRY(add("typeinfo name for ")); return type();
        case 'F': DM_TRY(add("typeinfo fn for ")); return type();
        case 'J': DM_TRY(add("java Class for ")); return type();
        case 'C': {
            // TC type1 number _ type2: "construction vtable for type2-in-type1".
            DM_TRY(add("construction vtable for "));
            // The first type is read first but written last, so it waits in a string of its own.
            // "_ZTC1D0_1B" reads D, drops the number 0, writes B and then appends, giving
            // "construction vtable for B-in-D".
            DM_TRY(push());
            DM_TRY(type());
            dm_string* first = pop();
            long long v;
            DM_TRY(number(v));
            DM_TRY(expect('_', "Expected '_'."));
            DM_TRY(type());
            DM_TRY(add("-in-"));
            return add(*first);
        }
        case 'h':
            DM_TRY(nv_offset());
            DM_TRY(add("non-virtual thunk to "));
            return encoding();
        case 'v':
            DM_TRY(v_offset());
            DM_TRY(add("virtual thunk to "));
            return encoding();
        case 'c':
            DM_TRY(call_offset());
            DM_TRY(call_offset());
            DM_TRY(add("covariant return thunk to "));
            return encoding();
        default: return fail("Unrecognized <special-name>.");
        }
    }
    // The offsets of a thunk are checked for form and dropped; "_ZThn8_N1B1fEv" gives "non-virtual
    // thunk to B::f()".
    bool nv_offset() {
        long long v;
        DM_TRY(number(v));
        return expect('_', "Expected '_'.");
    }
    bool v_offset() {
        DM_TRY(nv_offset());
        return nv_offset();
    }
    // Used for covariant thunks, whose two offsets each bring their own h or v. In the Th and Tv
    // forms special_name has already consumed that letter, so it calls the offset rules directly.
    bool call_offset() {
        const char ch = peek();
        advance();
        if (ch == 'h') return nv_offset();
        if (ch == 'v') return v_offset();
        return fail("Unrecognized <call-offset>.");
    }

    // --- names -------------------------------------------------------------------
    // is_template: the name ends in template arguments; is_special: it is a
    // constructor, destructor or conversion operator (no return type).
    bool name(bool& is_template, bool& is_special) {
        nest guard(c);
        if (too_deep()) return false;
        is_template = false;
        is_special = false;
        // Start of the text for the candidate below. The complete name with its arguments is not
        // recorded here; type() does that when the name is used as a type, while a function name
        // gets no such entry.
        const int start = caret_pos();
        const char ch = peek();
        if (ch == 'N') return nested_name(is_template, is_special);
        if (ch == 'Z') return local_name(is_template, is_special);
        if (ch == 'S' && peek(1) == 't') {
            advance(2);
            DM_TRY(add("std::"));
            DM_TRY(unqualified_name(is_special));
            // std::name<args>: the template name is a candidate.
            if (peek() == 'I') {
                // Must come before template_args, which records candidates of its own. For the
                // type "St6vectorIiE" S_ is "std::vector", and type() then adds "std::vector<int>"
                // as S0_.
                DM_TRY(add_substitution(start, false));
                DM_TRY(template_args());
                is_template = true;
            }
            return true;
        }
        if (ch == 'S') {
            bool tmpl = false;
            DM_TRY(substitution(tmpl));
            // A substitution alone is no name at this place: it can only be the template that the
            // arguments belong to.
            if (peek() != 'I') return fail("Expected template arguments after substitution.");
            DM_TRY(template_args());
            is_template = true;
            return true;
        }
        DM_TRY(unqualified_name(is_special));
        if (peek() == 'I') {
            DM_TRY(add_substitution(start, false));
            DM_TRY(template_args());
            is_template = true;
        }
        return true;
    }

    // Sets is_special but does not clear it, so callers pass it in as false. It records no
    // candidate either, since only the caller knows the whole prefix.
    bool unqualified_name(bool& is_special) {
        const char ch = peek();
        if (ch >= '0' && ch <= '9') return source_name();
        // L before a source name: g++'s mark of internal linkage (a static
        // function or variable), not shown.
        if (ch == 'L' && peek(1) >= '0' && peek(1) <= '9') {
            advance();
            return source_name();
        }
        if (ch >= 'a' && ch <= 'z') return operator_name(is_special);
        if (ch == 'C' || ch == 'D') {
            is_special = true;
            return ctor_dtor_name();
        }
        if (ch == 'U' && (peek(1) == 'l' || peek(1) == 't')) return unnamed_type_name();
        return fail("Unexpected character in <unqualified-name>.");
    }

    // Ul parameter-types E [number] _: a lambda's closure type,
    // "{lambda(parameters)#n}"; Ut [number] _: an unnamed class or enum,
    // "{unnamed type#n}". n counts from 1: no number is the first, number k
    // the (k + 2)nd.
    bool unnamed_type_name() {
        // "UlvE_" gives "{lambda()#1}": k stays -1 and k + 2 is 1. "UlvE0_" gives "{lambda()#2}".
        const bool lambda = peek(1) == 'l';
        advance(2);
        if (lambda) {
            DM_TRY(add("{lambda"));
            DM_TRY(bare_function_type(-1));
            DM_TRY(expect('E', "Expected 'E' in <closure-type-name>."));
        } else {
            DM_TRY(add("{unnamed type"));
        }
        long long k = -1;
        if (peek() >= '0' && peek() <= '9') DM_TRY(number(k));
        DM_TRY(expect('_', "Expected '_' in <unnamed-type-name>."));
        // 24 bytes are enough: number() keeps k below 10^15, so the count has at most 16 digits
        // besides '#', '}' and the terminator.
        char count[24];
        std::snprintf(count, sizeof count, "#%lld}", k + 2);
        return add(count);
    }

    bool source_name() {
        long long n;
        DM_TRY(number(n));
        if (n <= 0) return fail("Zero length in <source-name>.");
        // Tested before anything is read, because the length comes from the name itself. It also
        // makes the conversions to int below fit.
        if (n > c.end - c.pos) return fail("Source name past the end.");
        // Kept for a constructor or destructor that follows, which is encoded without its name.
        // This is a pointer into the mangled name, not a copy.
        c.last_source_name = c.pos;
        c.last_source_length = int(n);
        DM_TRY(add(c.pos, int(n)));
        advance(int(n));
        return true;
    }

    bool operator_name(bool& is_special) {
        const char a = peek(), b = peek(1);
        // Handled before the table because a type follows: "cvi" gives "operator int". The target
        // type already is the return type, so is_special keeps encoding() from expecting another.
        if (a == 'c' && b == 'v') {
            advance(2);
            is_special = true;
            DM_TRY(add("operator "));
            return type();
        }
        // The digit behind v is the operand count of a vendor operator; it is skipped, and the
        // operator's name follows as a source name.
        if (a == 'v' && b >= '0' && b <= '9') {
            advance(2);
            DM_TRY(add("operator "));
            return source_name();
        }
        const demangle_operator* op = itanium_operator_find(a, b);
        if (!op) return fail("Unknown code in <operator-name>.");
        advance(2);
        DM_TRY(add("operator"));
        return add(op->text, op->length);
    }

    bool ctor_dtor_name() {
        const char a = peek(), b = peek(1);
        // The code C1 or D1 carries no name, so an earlier source name or standard abbreviation
        // must have supplied one. "N3FooC1Ev" gives "Foo::Foo()".
        if (!c.last_source_name) return fail("Constructor without a class name.");
        if (a == 'C' && b >= '1' && b <= '9') {
            advance(2);
            // The kind goes only into the context; the text is the same for C1 and C2, so
            // different symbols can have equal results.
            c.ctor_kind = b - '0';
            return add(c.last_source_name, c.last_source_length);
        }
        if (a == 'D' && b >= '0' && b <= '9') {
            advance(2);
            c.dtor_kind = b - '0';
            DM_TRY(add_char('~'));
            return add(c.last_source_name, c.last_source_length);
        }
        return fail("Unrecognized constructor or destructor.");
    }

    // Writes the components joined by "::" up to the E. The qualifiers after N, which belong to a
    // member function, are skipped and not shown: "_ZNK1A1fEv" gives "A::f()".
    bool nested_name(bool& is_template, bool& is_special) {
        advance();  // N
        while (peek() == 'r' || peek() == 'V' || peek() == 'K') advance();
        const int start = caret_pos();
        // candidate delays the recording by one round, so the complete name is not entered here.
        // For "N1A1B1CE" the loop records "A" and "A::B"; type() adds "A::B::C" as the third when
        // the name is a type.
        bool first = true, candidate = false;
        for (;;) {
            const char ch = peek();
            if (ch == 'E') {
                advance();
                if (first) return fail("Empty <nested-name>.");
                return true;
            }
            if (at_end()) return fail("Unterminated <nested-name>.");
            // The prefix written so far is a candidate when more follows.
            if (candidate) DM_TRY(add_substitution(start, false));
            // Stays false after "std" and after a substitution, so neither is entered as a new
            // candidate and the numbering holds.
            candidate = false;
            if (ch == 'I') {
                if (first) return fail("Template arguments without a name.");
                // Arguments attach to the component before them, so no "::" is written. In
                // "N1AIiE1fE" the line above has just recorded "A"; the next round records
                // "A<int>" before adding "::f".
                DM_TRY(template_args());
                is_template = true;
                candidate = true;
                continue;
            }
            if (!first) DM_TRY(add("::"));
            // Both flags describe the last component only. In "A<int>::f" the final name is no
            // template, so encoding() must not look for a return type.
            is_template = false;
            is_special = false;
            if (ch == 'S') {
                if (peek(1) == 't') {
                    advance(2);
                    DM_TRY(add("std"));
                    first = false;
                    continue;  // std alone is no candidate
                }
                bool tmpl = false;
                DM_TRY(substitution(tmpl));
                first = false;
                continue;  // a substitution is no new candidate
            }
            if (ch == 'T') {
                DM_TRY(template_param());
            } else if (ch == 'Z') {
                bool t, s;
                DM_TRY(local_name(t, s));
            } else {
                DM_TRY(unqualified_name(is_special));
            }
            first = false;
            candidate = true;
        }
    }

    // Writes the enclosing function, then "::" and the entity: "_ZZ1fvE1x" gives "f()::x", or
    // "f::x" when option is negative. The flags come from the inner name, since it decides how the
    // types that follow are read.
    bool local_name(bool& is_template, bool& is_special) {
        nest guard(c);
        if (too_deep()) return false;
        advance();  // Z
        DM_TRY(encoding(true));
        DM_TRY(expect('E', "Expected 'E' in <local-name>."));
        DM_TRY(add("::"));
        if (peek() == 's') {
            advance();
            DM_TRY(add("string literal"));
        } else {
            DM_TRY(name(is_template, is_special));
        }
        return discriminator();
    }

    // The discriminator is read and dropped, so two variables of one name in different blocks of a
    // function show the same text.
    bool discriminator() {
        if (peek() != '_') return true;
        advance();
        if (peek() == '_') {
            // __ number _ (discriminators above 9)
            advance();
            long long v;
            DM_TRY(number(v));
            return expect('_', "Expected '_' in <discriminator>.");
        }
        if (!(peek() >= '0' && peek() <= '9')) return fail("Expected number in <discriminator>.");
        long long v;
        return number(v);
    }

    bool substitution(bool& is_template) {
        advance();  // S
        const char ch = peek();
        const char* text = nullptr;
        const char* last = nullptr;
        switch (ch) {
        case 'a': text = "std::allocator"; last = "allocator"; is_template = true; break;
        case 'b': text = "std::basic_string"; last = "basic_string"; is_template = true; break;
        case 's': text = "std::string"; last = "string"; break;
        case 'i': text = "std::istream"; last = "istream"; break;
        case 'o': text = "std::ostream"; last = "ostream"; break;
        case 'd': text = "std::iostream"; last = "iostream"; break;
        default: break;
        }
        if (text) {
            advance();
            // Lets a constructor follow an abbreviation: "_ZNSsC1Ev" gives
            // "std::string::string()". The numbered form below leaves the remembered name as it
            // is.
            c.last_source_name = last;
            c.last_source_length = int(std::strlen(last));
            return add(text);
        }
        int id;
        DM_TRY(seq_id(id));
        DM_TRY(expect('_', "Expected '_' in <substitution>."));
        // seq_id gives -1 for "S_", so adding 1 yields index 0; "S0_" is index 1 and "SA_" is
        // index 11. The sum is not negative, so the upper bound is the only check needed.
        const int index = id + 1;
        if (index >= c.substitution_count) return fail("Substitution number out of range.");
        is_template = c.substitutions[index].is_template;
        return add(*c.substitutions[index].text);
    }

    // --- templates -----------------------------------------------------------------
    bool template_args() {
        nest guard(c);
        if (too_deep()) return false;
        advance();  // I
        // Source names inside the arguments are not the class name that a
        // constructor or destructor after them repeats.
        struct keep_source_name {
            // The destructor puts the name back on every way out. In "_ZN1AI1BEC1Ev" reading the
            // argument sets B, and restoring A gives "A<B>::A()".
            dm_context& c;
            const char* name;
            int length;
            ~keep_source_name() {
                c.last_source_name = name;
                c.last_source_length = length;
            }
        } keep{c, c.last_source_name, c.last_source_length};
        if (dm.lists_used >= dm_list_count) return fail("out of argument lists");
        // Lists, like strings, are taken in order and not returned during a name. An entry may
        // still hold an earlier name's arguments, so it is cleared before use.
        dm_arg_list* list = &dm.lists[dm.lists_used++];
        *list = {};
        // Keeps "operator<" apart from its arguments: "operator< <int>" would otherwise read as a
        // shift operator.
        if (last_char() == '<') DM_TRY(add_char(' '));
        DM_TRY(add_char('<'));
        bool first = true;
        while (peek() != 'E') {
            if (at_end()) return fail("Unterminated <template-args>.");
            if (!first) DM_TRY(add(", "));
            // Each argument gets a string of its own because it is needed twice: as output here
            // and as the text of a later T_ reference. Offsets and candidates inside it therefore
            // start at 0.
            DM_TRY(push());
            DM_TRY(template_arg());
            dm_string* arg = pop();
            DM_TRY(add(*arg));
            // The link used by the result stack now chains the arguments, which is possible only
            // because pop() has cleared it.
            if (list->last) list->last->link = arg;
            else list->first = arg;
            list->last = arg;
            ++list->count;
            first = false;
        }
        advance();  // E
        if (first) return fail("Empty <template-args>.");
        // Separates two closing brackets, as in "A<B<int> >".
        if (last_char() == '>') DM_TRY(add_char(' '));
        DM_TRY(add_char('>'));
        list->link = c.templates;
        // Becomes current only when complete, so a parameter reference inside these arguments
        // still resolves against the list that was current before them.
        c.templates = list;
        return true;
    }

    // An argument is a literal, an expression between X and E, or otherwise a type. Literals and
    // expressions are not entered as candidates themselves, though types inside them can be.
    bool template_arg() {
        const char ch = peek();
        if (ch == 'L') return literal();
        if (ch == 'X') {
            advance();
            DM_TRY(expression());
            return expect('E', "Expected 'E' after expression.");
        }
        return type();
    }

    bool template_param() {
        advance();  // T
        // "T_" leaves -1 and means the first argument, "T0_" the second. The check against count
        // below also keeps the walk along the links from running off the chain.
        long long id = -1;
        if (peek() >= '0' && peek() <= '9') DM_TRY(number(id));
        DM_TRY(expect('_', "Expected '_' in <template-param>."));
        if (!c.templates) return fail("Template parameter outside of template.");
        const long long n = id + 1;
        if (n >= c.templates->count) return fail("Template parameter number out of bounds.");
        const dm_string* arg = c.templates->first;
        for (long long i = 0; i < n; ++i) arg = arg->link;
        return add(*arg);
    }

    // --- types -----------------------------------------------------------------------
    bool type() {
        nest guard(c);
        if (too_deep()) return false;
        // Template arguments inside a type resolve nothing outside it:
        // parameters of a function refer to the function's own arguments.
        struct keep_templates {
            dm_context& c;
            dm_arg_list* saved;
            ~keep_templates() { c.templates = saved; }
        } keep{c, c.templates};
        const int start = caret_pos();
        const char ch = peek();
        bool candidate = true;
        // Builtin types return at once and are not entered as candidates. The letter u is left out
        // because a source name follows it.
        if (ch >= 'a' && ch <= 'z' && ch != 'u') {
            const char* text = itanium_builtin_type(ch);
            if (!text) return fail("Unrecognized <builtin-type> code.");
            advance();
            return add(text);
        }
        switch (ch) {
        case 'u':
            advance();
            DM_TRY(source_name());
            break;
        case 'K':
        case 'V':
        case 'r':
            while (peek() == 'r' || peek() == 'V' || peek() == 'K') advance();
            // The qualifiers are dropped but leave a blank behind the type, and a run of them
            // makes one candidate. "PKc" records "char " as S_ and then "char *" as S0_, whereas
            // "Pc" gives "char*".
            DM_TRY(type());
            DM_TRY(add_char(' '));
            break;
        // A function type is accepted only below a pointer, reference or member pointer, where
        // type_ptr provides the parentheses for the declarator.
        case 'F': return fail("Non-pointer or -reference function type.");
        case 'A': {
            DM_TRY(array_type(nullptr));
            candidate = false;  // array_type added its candidates
            break;
        }
        case 'T':
            DM_TRY(template_param());
            if (peek() == 'I') {
                // The template parameter and the parameter with its arguments are separate
                // candidates; the second is recorded at the end of type().
                DM_TRY(add_substitution(start, false));
                DM_TRY(template_args());
            }
            break;
        case 'S': {
            if (peek(1) == 't') {
                bool t, s;
                DM_TRY(name(t, s));
                break;
            }
            bool tmpl = false;
            DM_TRY(substitution(tmpl));
            if (peek() == 'I') {
                // With arguments a substitution becomes a new type, so candidate stays true here.
                DM_TRY(template_args());
            } else {
                candidate = false;  // a plain substitution is no new candidate
            }
            break;
        }
        case 'P':
        case 'R':
        case 'M': {
            // Starts the chain of nested declarators; once the outermost sign is in place the
            // position is no longer needed.
            int insert_at = 0;
            DM_TRY(type_ptr(insert_at, start));
            candidate = false;
            break;
        }
        case 'C':
            advance();
            DM_TRY(add("complex "));
            DM_TRY(type());
            break;
        case 'G':
            advance();
            DM_TRY(add("imaginary "));
            DM_TRY(type());
            break;
        default:
            if ((ch >= '0' && ch <= '9') || ch == 'N' || ch == 'Z') {
                bool t, s;
                DM_TRY(name(t, s));
                break;
            }
            return fail("Unexpected character in <type>.");
        }
        // Comes after the inner types have recorded theirs, so candidates are numbered from the
        // inside outwards.
        if (candidate) DM_TRY(add_substitution(start, false));
        return true;
    }

    // Pointers, references and member pointers. insert_at receives where
    // the next outer pointer sign goes.
    bool type_ptr(int& insert_at, int start) {
        nest guard(c);
        if (too_deep()) return false;
        const char ch = peek();
        bool candidate = true;
        if (ch == 'P' || ch == 'R') {
            advance();
            // Decodes the pointee first and adds the signs on the way back. For "PFivE" the
            // pointee gives "int ()()" with insert_at 5, between the first parentheses; '*' goes
            // in there for "int (*)()", and insert_at 6 is where a further sign belongs. start is
            // passed down so that every level records from the beginning of the whole type.
            DM_TRY(type_ptr(insert_at, start));
            DM_TRY(insert(insert_at, ch == 'P' ? "*" : "&", 1));
            ++insert_at;
        } else if (ch == 'M') {
            advance();
            // The class comes before the member type in the name but is written behind it, so it
            // is held in a separate string.
            DM_TRY(push());
            DM_TRY(type());
            dm_string* klass = pop();
            if (peek() == 'F') {
                DM_TRY(type_ptr(insert_at, start));
            } else if (peek() == 'A') {
                DM_TRY(array_type(&insert_at));
            } else {
                DM_TRY(type());
                // A qualified type already ends in a blank, and a second one is avoided.
                if (last_char() != ' ') DM_TRY(add_char(' '));
                insert_at = caret_pos();
            }
            // Both inserts use the same position, so the class ends up before "::*". For "M1Ai"
            // the text goes from "int " to "int ::*" to "int A::*", and insert_at moves from 4 to
            // 8.
            DM_TRY(insert(insert_at, "::*", 3));
            DM_TRY(insert(insert_at, *klass));
            insert_at += klass->length + 3;
        } else if (ch == 'F') {
            // Writes "()" for the declarator and lets function_type insert the return type before
            // it. That moves insert_at onto the opening parenthesis, and the increment then puts
            // it between the two.
            insert_at = caret_pos();
            DM_TRY(add("()"));
            DM_TRY(function_type(insert_at));
            ++insert_at;
        } else if (ch == 'A') {
            DM_TRY(array_type(&insert_at));
            // array_type and type() below have recorded their own text; entering it again would
            // shift the numbering.
            candidate = false;
        } else {
            DM_TRY(type());
            insert_at = caret_pos();
            candidate = false;
        }
        if (candidate) DM_TRY(add_substitution(start, false));
        return true;
    }

    // F [Y] return-type parameters E; the return type goes in at
    // return_at (which then points past it and its blank).
    bool function_type(int& return_at) {
        advance();  // F
        // Y marks C linkage; it is accepted and not shown.
        if (peek() == 'Y') advance();
        DM_TRY(bare_function_type_at(return_at, true));
        return expect('E', "Expected 'E' after function type.");
    }

    // Whether the next character can begin a type (a parameter list ends
    // at 'E', at the end, or at trailing text such as a clone suffix).
    bool type_follows() const {
        const char ch = peek();
        // Wider than what type() accepts: a letter such as B passes here and then fails there, so
        // a bad character ends the name instead of being taken for trailing text.
        return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z' && ch != 'E') || (ch >= '0' && ch <= '9');
    }

    // The parameter types; with return_at >= 0 the first type is the
    // return type, inserted there followed by a blank (return_at then
    // points past both); with dm_drop_return it is read and dropped.
    static constexpr int dm_drop_return = -2;
    // For callers that do not need the moved position: they pass it by value, with a negative
    // number when no return type is to be inserted.
    bool bare_function_type(int return_at, bool in_function_type = false) {
        int at = return_at;
        return bare_function_type_at(at, in_function_type);
    }
    bool bare_function_type_at(int& return_at, bool in_function_type) {
        nest guard(c);
        if (too_deep()) return false;
        (void)in_function_type;
        if (return_at >= 0 || return_at == dm_drop_return) {
            if (!type_follows()) return fail("Missing function return type.");
            // The return type is read before the parameters but belongs in front of text already
            // written, so it is decoded into its own string first.
            DM_TRY(push());
            DM_TRY(type());
            dm_string* ret = pop();
            if (return_at == dm_drop_return) return_at = -1;
            else {
            // The blank goes in first and the type then at the same position, which leaves the
            // type before the blank.
            DM_TRY(insert(return_at, " ", 1));
            DM_TRY(insert(return_at, *ret));
            return_at += ret->length + 1;
            }
        }
        // A function without parameters is still spelled with a v, so a list with nothing in it is
        // an error.
        if (!type_follows()) return fail("Missing function parameter.");
        DM_TRY(add_char('('));
        if (peek() == 'v') {
            advance();
            // A v stands for an empty list only when no further type follows. Otherwise the
            // position goes back by one and the loop reads the v as an ordinary type.
            if (!type_follows()) return add_char(')');  // a single void: no parameters
            c.pos -= 1;
        }
        bool first = true;
        while (type_follows()) {
            if (!first) DM_TRY(add(", "));
            DM_TRY(type());
            first = false;
        }
        return add_char(')');
    }

    // A _ type / A dimension _ type. Nested arrays keep their dimensions in
    // order: A10_A20_i is int[10][20]. Under a pointer (at non-null) the
    // declarator goes into " () " and *at points inside the parentheses.
    bool array_type(int* at) {
        // Collect the dimensions as spans of the name (or expressions).
        struct dim {
            // Points into the mangled name or, for an expression, into a pool string that stays
            // valid after its pop. The dimensions must be collected first because the element type
            // comes after them but is written before them.
            const char* text;
            int length;
            bool expression;
            const char* expr_pos;
        };
        dim dims[16];
        int ndims = 0;
        while (peek() == 'A') {
            // The fixed array bounds the dimensions, since this loop does not pass through the
            // nesting check.
            if (ndims == 16) return fail("Too many array dimensions.");
            advance();
            dim d{c.pos, 0, false, nullptr};
            if (peek() == '_') {
                // no dimension
            } else if (peek() >= '0' && peek() <= '9') {
                while (peek() >= '0' && peek() <= '9') advance();
                d.length = int(c.pos - d.text);
            } else {
                // An expression: parsed now into a scratch string, text kept.
                d.expression = true;
                d.expr_pos = c.pos;
                DM_TRY(push());
                DM_TRY(expression());
                dm_string* e = pop();
                if (e->length > dm_dimension_size) return fail("Array dimension too long.");
                d.text = e->text;
                d.length = e->length;
            }
            DM_TRY(expect('_', "Expected '_' in <array-type>."));
            dims[ndims++] = d;
        }
        const int elem_start = caret_pos();
        DM_TRY(type());
        // Candidates from the innermost array type outwards.
        for (int i = ndims - 1; i >= 0; --i) {
            // Each array type is written behind the element, recorded, and cut off again.
            // "A10_A20_i" records "int[20]" and then "int[10][20]"; the final text is written
            // once, below.
            const int before = length();
            for (int j = i; j < ndims; ++j) {
                DM_TRY(add_char('['));
                DM_TRY(add(dims[j].text, dims[j].length));
                DM_TRY(add_char(']'));
            }
            DM_TRY(add_substitution(elem_start, false));
            out().length = before;
        }
        if (at) {
            // The position two before the end lies between the parentheses. "PA10_i" has "int () "
            // with length 7, so the sign goes in at 5 and the result is "int (*) [10]".
            DM_TRY(add(" () "));
            *at = caret_pos() - 2;
        }
        for (int j = 0; j < ndims; ++j) {
            DM_TRY(add_char('['));
            DM_TRY(add(dims[j].text, dims[j].length));
            DM_TRY(add_char(']'));
        }
        return true;
    }

    // --- expressions and literals --------------------------------------------------
    bool literal() {
        advance();  // L
        if (peek() == 'Z') {
            // The address of a function or object as an argument: a whole encoding with its own E
            // follows.
            advance();
            DM_TRY(encoding());
            return expect('E', "Expected 'E' after external name.");
        }
        const char t = peek();
        if (t == 'b') {
            advance();
            long long v;
            DM_TRY(number(v));
            if (v == 0) DM_TRY(add("false"));
            else if (v == 1) DM_TRY(add("true"));
            else return fail("Unrecognized bool constant.");
            return expect('E', "Expected 'E' after literal.");
        }
        switch (t) {
        case 'a': case 'c': case 'h': case 'i': case 'j': case 's': case 't': case 'w':
            advance();
            // For these types the value is shown without its type: "Lin5E" gives "-5".
            DM_TRY(number_text());
            return expect('E', "Expected 'E' after literal.");
        case 'l': case 'm':
            advance();
            DM_TRY(number_text());
            // Both long types get the suffix: "Lm8E" gives "8l".
            DM_TRY(add_char('l'));
            return expect('E', "Expected 'E' after literal.");
        default: break;
        }
        // Other types, such as enumerations, are written as a cast: "L1E5E" gives "(E)5".
        DM_TRY(add_char('('));
        DM_TRY(type());
        DM_TRY(add_char(')'));
        DM_TRY(number_text());
        return expect('E', "Expected 'E' after literal.");
    }

    // Expressions are in prefix form, the operator before its operands. Each operand is written in
    // parentheses, so the text needs no knowledge of precedence: "plLi1ELi2E" gives "(1)+(2)".
    bool expression() {
        nest guard(c);
        if (too_deep()) return false;
        const char ch = peek();
        if (ch == 'L') return literal();
        if (ch == 'T') return template_param();
        // Tested before the table because its operands are a type and a member name, not
        // expressions.
        if (ch == 's' && peek(1) == 'r') {
            advance(2);
            DM_TRY(type());
            DM_TRY(add("::"));
            bool special = false;
            DM_TRY(unqualified_name(special));
            if (peek() == 'I') DM_TRY(template_args());
            return true;
        }
        const demangle_operator* op = itanium_operator_find(ch, peek(1));
        if (!op) return fail("Unknown code in <operator-name>.");
        advance(2);
        if (op->arity == 1) {
            DM_TRY(add(op->text, op->length));
            DM_TRY(add_char('('));
            DM_TRY(expression());
            return add_char(')');
        }
        if (op->arity == 2) {
            DM_TRY(add_char('('));
            DM_TRY(expression());
            DM_TRY(add_char(')'));
            DM_TRY(add(op->text, op->length));
            DM_TRY(add_char('('));
            DM_TRY(expression());
            return add_char(')');
        }
        // The signs of the conditional are written out here; only the operand count is taken from
        // the table entry.
        if (op->arity == 3) {
            DM_TRY(add_char('('));
            DM_TRY(expression());
            DM_TRY(add(")?("));
            DM_TRY(expression());
            DM_TRY(add("):("));
            DM_TRY(expression());
            return add_char(')');
        }
        // Reached for operators whose operand count in the table is not 1, 2 or 3; such an
        // expression fails the whole name.
        return fail("Unexpected operator in expression.");
    }
};

#undef DM_TRY

}  // namespace

dm_state::~dm_state() { dm_release(*this); }

// Can be called repeatedly: only a pool that is still null is allocated. If one of the two fails,
// the other is kept and a later call tries again for the missing one.
bool dm_init(dm_state& dm) {
    if (!dm.strings) dm.strings = static_cast<dm_string*>(mem_block_alloc(sizeof(dm_string) * dm_string_count));
    if (!dm.lists) dm.lists = static_cast<dm_arg_list*>(mem_block_alloc(sizeof(dm_arg_list) * dm_list_count));
    return dm.strings && dm.lists;
}

// Ends the life of texts returned earlier, which lie in the pool. Clearing the pointers lets
// dm_init allocate afresh afterwards.
void dm_release(dm_state& dm) {
    mem_free(dm.strings);
    mem_free(dm.lists);
    dm.strings = nullptr;
    dm.lists = nullptr;
}

const char* dm_demangle(dm_state& dm, const char* name, int option) {
    // Cleared first, so every failing return leaves a length of 0.
    dm.result_length = 0;
    if (!name) return nullptr;
    if (!dm_init(dm)) return nullptr;
    static constexpr char return_of[] = "return of ";
    constexpr size_t return_of_length = sizeof return_of - 1;
    // Accepts "return of " before a mangled name and repeats it in the result. The two characters
    // behind the prefix are read only when the comparison has matched, so a shorter name is not
    // read past its terminator.
    const bool returned = std::strncmp(name, return_of, return_of_length) == 0 && name[return_of_length] == '_' &&
                          name[return_of_length + 1] == 'Z';
    const char* p = returned ? name + return_of_length : name;
    // Skips one extra leading underscore, as in "__Z1fv".
    if (p[0] == '_' && p[1] == '_' && p[2] == 'Z') ++p;
    if (p[0] != '_' || p[1] != 'Z') return nullptr;

    // Takes both pools back as a whole. The first push then reuses string 0, which also held the
    // previous result, so name must not point at an earlier result.
    dm.strings_used = 0;
    dm.lists_used = 0;
    dm_context& c = dm.ctx;
    // Resets the error, the depth, the candidates and the template lists together; anything left
    // over would point into strings that are about to be reused.
    c = {};
    c.name = p;
    c.pos = p + 2;
    c.end = p + std::strlen(p);
    c.option = option;
    dm_parser parser{dm, c};
    if (!parser.push()) return nullptr;
    if (returned && !parser.add(return_of, int(return_of_length))) return nullptr;
    if (parser.at_end()) {
        parser.fail("Empty encoding.");
        return nullptr;
    }
    // What is left behind the encoding is not an error: "_Z1fv.part.0" stops at the dot and gives
    // "f()".
    if (!parser.encoding()) return nullptr;
    dm_string* s = parser.pop();
    s->text[s->length] = '\0';
    dm.result_length = s->length;
    return s->text;
}

}  // namespace ksx
