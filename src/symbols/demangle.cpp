// Demangling entry and the cfront-family demangler (see demangle.h).
//
// Output goes through a bounded writer: a text that would not fit its
// area gives no result instead of a write past it. The type decoder keeps
// a declarator and a base text per nesting level in the parts area; a
// level past cfront_nesting_limit gives no result.
#include "symbols/demangle.h"

#include <cstring>

#include "core/memory.h"
#include "core/message.h"
#include "symbols/demangle_tables.h"
#include "symbols/symdb_state.h"

namespace ksx {

namespace {

// A bounded text being written.
struct writer {
    char* buf;
    // Counts the terminating zero too, so a size of 8 holds at most 7 characters.
    int size;
    // Points at the caller's length, so several writers and type() itself can append to the same
    // text in turn. Lowering that length takes text back.
    int* pos;
    // Once false it stays false and later puts do nothing, so a caller may chain several and test
    // once at the end. class_name sets it back when it starts over.
    bool ok = true;
    bool put(const char* s, int n) {
        // The ">=" keeps one place for the zero. A negative length fails too.
        if (!ok || n < 0 || *pos + n >= size) return ok = false;
        std::memcpy(buf + *pos, s, size_t(n));
        *pos += n;
        buf[*pos] = '\0';
        return true;
    }
    bool put(const char* s) { return put(s, int(std::strlen(s))); }
    bool put(char c) { return put(&c, 1); }
    // Inserts at the front.
    bool front(const char* s, int n) {
        if (!ok || *pos + n >= size) return ok = false;
        // Declarators grow outwards, so an outer code goes before what is there: "*" before
        // "const" gives "*const". The ranges overlap, hence memmove.
        std::memmove(buf + n, buf, size_t(*pos));
        std::memcpy(buf, s, size_t(n));
        *pos += n;
        buf[*pos] = '\0';
        return true;
    }
    bool front(const char* s) { return front(s, int(std::strlen(s))); }
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }

// The first "__" in [s, end), or null.
const char* find_double_underscore(const char* s, const char* end) {
    // Of three underscores the first two are found; name() deals with the third itself.
    for (const char* p = s; p + 1 < end; ++p)
        if (p[0] == '_' && p[1] == '_') return p;
    return nullptr;
}

// A decimal number; false when there is none or it is absurdly long.
bool read_decimal(const char*& p, const char* end, int& v) {
    // v is written only on success, but p may have moved on a failure, so callers give up then.
    // Zero is accepted here and refused by the callers that need a length.
    if (p >= end || !is_digit(*p)) return false;
    long long n = 0;
    while (p < end && is_digit(*p)) {
        n = n * 10 + (*p - '0');
        // Tested after each digit, so a long run of digits cannot overflow n.
        if (n > 100000) return false;
        ++p;
    }
    v = int(n);
    return true;
}

// An index number: one digit is the value; several digits count together
// only when a '_' follows them (consumed).
bool read_index(const char*& p, const char* end, int& v) {
    if (p >= end || !is_digit(*p)) return false;
    const char* q = p;
    while (q < end && is_digit(*q)) ++q;
    // "12_" reads as 12 with the '_' consumed; "12" without it reads as 1 and leaves the 2. A
    // single digit leaves a following '_' alone.
    if (q - p > 1 && q < end && *q == '_') {
        int n = 0;
        for (const char* r = p; r < q; ++r) {
            n = n * 10 + (*r - '0');
            if (n > 100000) return false;
        }
        v = n;
        p = q + 1;
        return true;
    }
    v = *p - '0';
    ++p;
    return true;
}

// One object serves one call. Only the depth is its own; the type memory, the parts area and the
// options lie in the shared state, so two decodings on the same state must not be interleaved.
struct cfront {
    symdb_state& st;
    symdb_demangle_state& d;
    int depth = 0;

    uint32_t opt() const { return d.options; }

    // Keeps a pointer into the mangled text, not a copy, so that text must stay unchanged while
    // its numbers can still be used.
    void remember(const char* text, int length) {
        if (d.type_count < demangle_type_memory_size) d.type_memory[d.type_count] = {text, length};
        // The 31st and later are not kept, but they count.
        ++d.type_count;
    }
    // Indexes start at 1 and count from type_base: with a base of 2, index 1 is entry 2. An entry
    // that was counted but not kept gives null, which makes the name fail.
    const demangle_type_entry* remembered(int index) const {
        const int i = d.type_base + index - 1;
        if (index < 1 || i < 0 || i >= d.type_count || i >= demangle_type_memory_size) return nullptr;
        return &d.type_memory[i];
    }

    // The declarator and base texts of one nesting level.
    char* part(int level, int which) { return d.parts + (level * 2 + which) * cfront_part_size; }

    // --- class names ---------------------------------------------------------
    int class_name(char* out, int out_size, const char* text, int length) {
        // Answers the length written, or -1 when it does not fit. Text that does not decode as a
        // template is not an error; it is copied as it stands.
        int pos = 0;
        writer w{out, out_size, &pos};
        if (out_size > 0) out[0] = '\0';
        const char* end = text + length;
        if (!(opt() & dmo_cfront)) {
            w.put(text, length);
            return w.ok ? pos : -1;
        }
        if (opt() & dmo_t_single) {
            // name__t<type>
            for (const char* p = text; p + 2 < end; ++p) {
                if (p[0] == '_' && p[1] == '_' && p[2] == 't') {
                    // Remembers where the attempt began, so a failed one is overwritten by the
                    // plain copy. "vec__ti" gives "vec<int>", provided the type uses up the text
                    // exactly.
                    const int save = pos;
                    w.put(text, int(p - text));
                    w.put('<');
                    const char* c = p + 3;
                    if (w.ok && type(&c, end, out, out_size, &pos, 0) && c == end && w.put('>')) return pos;
                    pos = save;
                    w.ok = true;
                    break;
                }
            }
            w.put(text, length);
            return w.ok ? pos : -1;
        }
        const char* marker = nullptr;
        // With dmo_z_params the marker is "__pt", otherwise "__t" and one more character, so both
        // take four characters.
        for (const char* p = text; p + 3 < end; ++p) {
            if (p[0] == '_' && p[1] == '_' && ((opt() & dmo_z_params) ? (p[2] == 'p' && p[3] == 't') : p[2] == 't')) {
                marker = p;
                break;
            }
        }
        if (marker) {
            // marker (four characters), "__", digits, '_', then the types.
            const char* c = marker + 4;
            int n;
            if (c + 1 < end && c[0] == '_' && c[1] == '_') {
                c += 2;
                // The number is read to get past it. "vec__pt__2_i" has the marker "__pt", then
                // "__", 2 and '_', and its types follow: the result is "vec<int>".
                if (read_decimal(c, end, n) && c < end && *c == '_') {
                    ++c;
                    w.put(text, int(marker - text));
                    w.put('<');
                    bool first = true;
                    while (w.ok && c < end) {
                        if (!first) w.put(',');
                        if (!type(&c, end, out, out_size, &pos, 0)) {
                            w.ok = false;
                            break;
                        }
                        first = false;
                    }
                    if (w.ok && !first && w.put('>')) return pos;
                }
            }
            // The attempt may have left something like "vec<int" behind, so position and writer
            // are set back before the plain copy.
            pos = 0;
            w.ok = true;
            out[0] = '\0';
        }
        w.put(text, length);
        return w.ok ? pos : -1;
    }

    // --- qualified names ------------------------------------------------------
    // After "Q": count digit, optional marker, components. Writes
    // "A::B::" and reports the start of the last component.
    const char* qualified(const char* c, const char* end, char* out, int out_size, int* out_length, int mode,
                          int* last) {
        // The count is a single digit from 1 to 9; anything else gives null.
        if (c >= end || *c < '1' || *c > '9') return nullptr;
        const int count = *c++ - '0';
        if (c < end && (*c == 'B' || *c == '_')) d.q_marker = *c++;
        else d.q_marker = 0;
        writer w{out, out_size, out_length};
        for (int i = 0; i < count; ++i) {
            if (c < end && *c == '_') ++c;
            // Overwritten for each component, so it ends at the last one. "2_1A1B" writes "A::B::"
            // and reports 3. The trailing "::" stays, and a caller that wants the bare name takes
            // off two characters.
            if (last) *last = *out_length;
            if (!type(&c, end, out, out_size, out_length, mode)) return nullptr;
            if (!w.put("::")) return nullptr;
        }
        return c;
    }

    // --- templates ------------------------------------------------------------
    // EDG: [length name] '<' count, arguments '>'.
    bool edg_template(const char** cursor, const char* end, writer& w, int mode, bool named) {
        // With named set, the name comes first: "3vec1Zi" gives "vec<int>". Without it only the
        // argument list is read, as the function's name is already known. The cursor moves on
        // success only.
        const char* c = *cursor;
        if (named) {
            int n;
            if (!read_decimal(c, end, n) || n == 0 || end - c < n) return false;
            if (!w.put(c, n)) return false;
            c += n;
        }
        if (!w.put('<')) return false;
        if (c >= end || !is_digit(*c)) return false;
        const int count = *c++ - '0';
        for (int i = 0; i < count; ++i) {
            if (i && !w.put(',')) return false;
            if (c < end && *c == 'Z') {
                ++c;
                const char* s = c;
                if (!type(&c, end, w.buf, w.size, w.pos, mode)) return false;
                // Type arguments enter the type memory and can be referred to by number later;
                // value arguments do not.
                remember(s, int(c - s));
                continue;
            }
            // A value argument: its type, '=', the value.
            const char* tc = c;
            while (tc < end && std::strchr("CFMOSUV", *tc)) ++tc;
            // The letter behind the prefixes decides how the value is written, and must be fetched
            // before type() moves past it. "3buf1i5" gives "buf<int=5>".
            const char code = tc < end ? *tc : '\0';
            if (!type(&c, end, w.buf, w.size, w.pos, mode) || !w.put('=')) return false;
            if (std::strchr("bcilswx", code) || is_digit(code)) {
                const char* s = c;
                if (c < end && *c == 'n') ++c;
                while (c < end && is_digit(*c)) ++c;
                if (!w.put(s, int(c - s))) return false;
            } else if (code == 'd' || code == 'f' || code == 'r') {
                const char* s = c;
                while (c < end && is_digit(*c)) ++c;
                if (c < end && *c == '.') {
                    ++c;
                    while (c < end && is_digit(*c)) ++c;
                }
                if (c < end && *c == 'e') {
                    ++c;
                    while (c < end && (is_digit(*c) || *c == '-')) ++c;
                }
                if (!w.put(s, int(c - s))) return false;
            } else if (code == 'P' || code == 'R') {
                int n;
                // The value of a pointer or reference argument is a name with its length in front.
                if (!read_decimal(c, end, n) || end - c < n || !w.put(c, n)) return false;
                c += n;
            } else {
                return false;
            }
        }
        if (!w.put('>')) return false;
        *cursor = c;
        return true;
    }

    // cfront: '<' types ',' ... '_' '>' then length and name in front.
    bool cfront_template(const char** cursor, const char* end, char* out, int out_size, int* pos, int mode) {
        const char* c = *cursor;
        // The output may already hold text, so the start is kept: the name comes after the
        // arguments in the code and has to be inserted exactly there. "i_3vec" first writes
        // "<int>" and then becomes "vec<int>".
        const int start = *pos;
        writer w{out, out_size, pos};
        if (!w.put('<')) return false;
        bool first = true;
        while (c < end && *c != '_') {
            if (!first && !w.put(',')) return false;
            if (!type(&c, end, out, out_size, pos, mode)) return false;
            first = false;
        }
        // The '_' that ends the arguments must be present; running into the end of the text is a
        // failure.
        if (c >= end || !w.put('>')) return false;
        ++c;  // '_'
        int n;
        if (!read_decimal(c, end, n) || n == 0 || end - c < n) return false;
        // Put the name in front of the arguments.
        if (*pos + n >= out_size) return false;
        std::memmove(out + start + n, out + start, size_t(*pos - start));
        std::memcpy(out + start, c, size_t(n));
        *pos += n;
        out[*pos] = '\0';
        *cursor = c + n;
        return true;
    }

    // --- types ----------------------------------------------------------------
    bool type(const char** cursor, const char* end, char* out, int out_size, int* pos, int mode) {
        // Refused before the depth is raised. After that it is lowered again on success and on
        // failure alike, so the level stays right for the caller.
        if (depth >= cfront_nesting_limit) return false;
        const int level = depth++;
        // This level's areas start empty at each use. Nested types take a higher level, so they
        // can write into this level's text without touching their own source.
        char* decl = part(level, 0);
        char* base = part(level, 1);
        int dl = 0, bl = 0;
        decl[0] = base[0] = '\0';
        writer dw{decl, cfront_part_size, &dl};
        writer bw{base, cfront_part_size, &bl};
        const bool ok = decode(cursor, end, dw, bw, mode, false, 0);
        --depth;
        if (!ok) return false;
        writer w{out, out_size, pos};
        // The base goes first, then a blank and the declarator if there is one: "Pc" gives "char
        // *".
        w.put(base, bl);
        if (dl) {
            w.put(' ');
            w.put(decl, dl);
        }
        return w.ok;
    }

    bool decode(const char** cursor, const char* end, writer& dw, writer& bw, int mode, bool in_backref,
                int hops) {
        // Four steps in order: declarator codes, qualifier words, the base type, and an optional
        // template value. The caller's cursor is moved only when all of it succeeds.
        const char* c = *cursor;
        // 1. Declarator codes.
        for (;;) {
            if (c >= end) return false;
            const char ch = *c;
            if (ch == 'A') {
                ++c;
                const char* s = c;
                while (c < end && is_digit(*c)) ++c;
                // "A10_i" puts "[10]" into the declarator and ends as "int [10]". No digits give
                // "[]".
                const int n = int(c - s);
                if (c < end && *c == '_') ++c;
                char tmp[64];
                if (n + 3 > int(sizeof tmp)) return false;
                tmp[0] = '[';
                std::memcpy(tmp + 1, s, size_t(n));
                tmp[n + 1] = ']';
                if (!dw.front(tmp, n + 2)) return false;
                continue;
            }
            if (ch == 'C') {
                // A const before a pointer belongs to the pointer, so its word goes into the
                // declarator: "CPc" gives "char *const" when mode is above 0, else "char *".
                // Before 'Q' or 't' the code is passed over without a word; in other places step 2
                // handles it.
                const char nx = c + 1 < end ? c[1] : '\0';
                if (nx == 'P') {
                    ++c;
                    if (mode > 0 && !dw.front(*dw.pos ? "const " : "const")) return false;
                    continue;
                }
                if (nx == 'Q' || nx == 't') {
                    ++c;
                    continue;
                }
                break;
            }
            if (ch == 'F') {
                // A function type is not expanded from inside a remembered text.
                if (in_backref) return false;
                ++c;
                // A pointer needs brackets before an argument list is added: "PFi_v" goes from "*"
                // to "(*)" to "(*)(int)" and ends as "void (*)(int)".
                if (*dw.pos && dw.buf[0] == '*') {
                    if (!dw.front("(", 1) || !dw.put(")")) return false;
                }
                // Inside a nested argument list the type numbers count from its own first
                // argument. The old base is restored before the result is tested, so a failure
                // leaves it right as well.
                const int saved_base = d.type_base;
                d.type_base = d.type_count;
                const bool ok = arguments(&c, end, dw.buf, dw.size, dw.pos, mode);
                d.type_base = saved_base;
                if (!ok || c >= end || *c != '_') return false;
                ++c;
                continue;
            }
            if (ch == 'M' || ch == 'O') {
                ++c;
                int n;
                // "PM3FooFi_v" starts from "*", becomes "(Foo::*)" and then "(Foo::*)(int)", and
                // ends as "void (Foo::*)(int)". 'O' stops after the class, while 'M' demands a
                // function signature.
                if (!read_decimal(c, end, n) || n == 0 || end - c < n) return false;
                char klass[cfront_part_size];
                const int kl = class_name(klass, sizeof klass, c, n);
                if (kl < 0) return false;
                c += n;
                // "(" Class "::" declarator ")"
                if (!dw.front("::", 2) || !dw.front(klass, kl) || !dw.front("(", 1) || !dw.put(")")) return false;
                if (ch == 'M') {
                    // The const and volatile marks of the member function are passed over without
                    // being shown, in this order only.
                    if (c < end && *c == 'C') ++c;
                    if (c < end && *c == 'V') ++c;
                    if (c >= end || *c != 'F') return false;
                    ++c;
                    const int saved_base = d.type_base;
                    d.type_base = d.type_count;
                    const bool ok = arguments(&c, end, dw.buf, dw.size, dw.pos, mode);
                    d.type_base = saved_base;
                    if (!ok || c >= end || *c != '_') return false;
                    ++c;
                }
                continue;
            }
            if (ch == 'P' || ch == 'R') {
                ++c;
                if (!dw.front(ch == 'P' ? "*" : "&", 1)) return false;
                continue;
            }
            if (ch == 'T') {
                ++c;
                int index;
                if (!read_index(c, end, index)) return false;
                // The remembered text is decoded into the same declarator and base, so codes
                // already read still apply: "PT1" with "c" as entry 1 gives "char *".
                const demangle_type_entry* e = remembered(index);
                // A remembered text may itself be a reference by number. The hop count ends such a
                // chain after nine steps, also when it leads back to itself.
                if (!e || hops > 8) return false;
                const char* r = e->text;
                if (!decode(&r, e->text + e->length, dw, bw, mode, true, hops + 1)) return false;
                *cursor = c;
                return true;
            }
            if (ch == 'Z' && (opt() & dmo_z_params)) {
                ++c;
                int index;
                // The number stands between two 'Z' characters, as in "Z1Z"; otherwise this works
                // like 'T'.
                if (!read_index(c, end, index) || c >= end || *c != 'Z') return false;
                ++c;
                const demangle_type_entry* e = remembered(index);
                if (!e || hops > 8) return false;
                const char* r = e->text;
                if (!decode(&r, e->text + e->length, dw, bw, mode, true, hops + 1)) return false;
                *cursor = c;
                return true;
            }
            break;
        }
        // 2. Qualifier words.
        for (;;) {
            if (c >= end) return false;
            const char ch = *c;
            const char* word = nullptr;
            // const and volatile are consumed in every mode but written only when mode is above 0.
            // signed and unsigned are part of the type and stay: "Uc" gives "unsigned char".
            if (ch == 'C') word = mode > 0 ? "const" : "";
            else if (ch == 'S') word = "signed";
            else if (ch == 'U') word = "unsigned";
            else if (ch == 'V') word = mode > 0 ? "volatile" : "";
            else break;
            ++c;
            if (*word) {
                if (*bw.pos && !bw.put(' ')) return false;
                if (!bw.put(word)) return false;
            }
        }
        // 3. Base type.
        if (c >= end) return false;
        char ch = *c;
        // A 'G' before a class name, template or qualified name is dropped; ch is read again so
        // that the branches below see the real code.
        if (ch == 'G' && c + 1 < end && (is_digit(c[1]) || c[1] == 't' || c[1] == 'Q')) ch = *++c;
        const char* basic = nullptr;
        switch (ch) {
        case 'b': basic = "bool"; break;
        case 'c': basic = "char"; break;
        case 'd': basic = "double"; break;
        case 'f': basic = "float"; break;
        case 'i': basic = "int"; break;
        case 'l': basic = "long"; break;
        case 'r': basic = "long double"; break;
        case 's': basic = "short"; break;
        case 'v': basic = "void"; break;
        case 'w': basic = "wchar"; break;
        case 'x': basic = "long long"; break;
        default: break;
        }
        // Separates the qualifier words from the base type.
        if (*bw.pos && !bw.put(' ')) return false;
        if (basic) {
            ++c;
            if (!bw.put(basic)) return false;
        } else if (is_digit(ch)) {
            int n;
            if (!read_decimal(c, end, n) || n == 0 || end - c < n) return false;
            char klass[cfront_part_size];
            // The class text may itself be a template name, so it goes through class_name rather
            // than being copied.
            const int kl = class_name(klass, sizeof klass, c, n);
            if (kl < 0 || !bw.put(klass, kl)) return false;
            c += n;
        } else if (ch == 't') {
            ++c;
            // The two template forms order name and arguments differently, so the options must say
            // which applies. Without either option the type fails.
            if (opt() & dmo_edg) {
                if (!edg_template(&c, end, bw, mode, true)) return false;
            } else if (opt() & dmo_cfront_t_class) {
                if (!cfront_template(&c, end, bw.buf, bw.size, bw.pos, mode)) return false;
            } else {
                return false;
            }
        } else if (ch == 'Q') {
            ++c;
            // The length is a copy that starts behind any qualifier words. The shared position is
            // set only after the trailing "::" is cut, so "Q23Foo3Bar" adds "Foo::Bar".
            int len = *bw.pos;
            c = qualified(c, end, bw.buf, bw.size, &len, mode, nullptr);
            if (!c || len < 2) return false;
            *bw.pos = len - 2;  // the trailing "::" dropped
            bw.buf[*bw.pos] = '\0';
        } else {
            return false;
        }
        // 4. A template value.
        if (c < end && *c == 'X') {
            ++c;
            if (c >= end || *c != 'L') return false;
            ++c;
            if (c < end && *c == '_') ++c;
            if (c >= end || !is_digit(*c)) return false;
            // One digit gives the number of characters in the value: "iXL15" takes the one
            // character "5" and gives "int=5".
            const int n = *c++ - '0';
            if (c < end && *c == '_') ++c;
            if (end - c < n) return false;
            if (!bw.put('=') || !bw.put(c, n)) return false;
            c += n;
        }
        *cursor = c;
        return true;
    }

    // --- argument lists ---------------------------------------------------------
    bool arguments(const char** cursor, const char* end, char* out, int out_size, int* pos, int mode) {
        // Writes "(", the arguments and ")". A closing '_' is left for the caller, since a nested
        // function type must check for it while the outermost list may just end.
        const char* c = *cursor;
        writer w{out, out_size, pos};
        if (!w.put('(')) return false;
        int count = 0;
        for (;;) {
            if (c >= end) break;
            // "v" alone gives "()" and also ends the list.
            if (*c == 'v') {
                ++c;
                break;
            }
            if (*c == 'e') {
                ++c;
                // The comma depends on earlier arguments: "ie" gives "(int,...)" and "e" gives
                // "(...)".
                if (count && !w.put(',')) return false;
                if (!w.put("...")) return false;
                break;
            }
            if (*c == '_') break;
            if (*c == 'N' && c + 1 < end && is_digit(c[1])) {
                ++c;
                // One digit of repetitions and then a type number: "iN21" repeats type 1 twice and
                // gives "(int,int,int)".
                const int times = *c++ - '0';
                int index;
                if (!read_index(c, end, index)) return false;
                const demangle_type_entry* e = remembered(index);
                if (!e) return false;
                const demangle_type_entry copy = *e;
                for (int i = 0; i < times; ++i) {
                    if (count && !w.put(',')) return false;
                    const char* r = copy.text;
                    if (!type(&r, copy.text + copy.length, out, out_size, pos, mode)) return false;
                    // Each repetition takes a number of its own, so later references must count
                    // all of them.
                    remember(copy.text, copy.length);
                    ++count;
                }
                continue;
            }
            if (count && !w.put(',')) return false;
            const char* s = c;
            // An argument that consumes nothing is refused, as the loop would not end otherwise.
            if (!type(&c, end, out, out_size, pos, mode) || c == s) return false;
            // The code is remembered as written, which may itself be a 'T' reference.
            remember(s, int(c - s));
            ++count;
        }
        if (!w.put(')')) return false;
        *cursor = c;
        return true;
    }

    // --- special names ------------------------------------------------------------
    int special(char* out, int out_size, const char* name, int& length, int mode) {
        // Answers 0 when the name is not special, otherwise the number of characters consumed. On
        // success length becomes the length of the text in out, or 0 for a constructor and -1 for
        // a destructor, for which no text is written because the class is not known here.
        const char* end = name + length;
        int pos = 0;
        writer w{out, out_size, &pos};
        if (opt() & dmo_edg) {
            if (length > 3 && std::strncmp(name, "op$", 3) == 0) {
                const demangle_operator_table& t =
                    (opt() & dmo_edg_dollar) ? edg_dollar_operator_table() : edg_operator_table();
                const char* code = name + 3;
                int n = int(end - code);
                bool assign = false;
                // The "assign_" part is cut off before the table lookup and comes back as '='
                // after the operator's text. The length test makes sure that a code remains.
                if (n > 7 && std::strncmp(code, "assign_", 7) == 0) {
                    code += 7;
                    n -= 7;
                    assign = true;
                }
                const demangle_operator* op = demangle_operator_find(t, code, n);
                if (!op) return 0;
                w.put("operator");
                w.put(op->text, op->length);
                if (assign) w.put('=');
                if (!w.ok) return 0;
                length = pos;
                return int(end - name);
            }
            if (length > 5 && std::strncmp(name, "type$", 5) == 0) {
                w.put("operator ");
                // A conversion operator is named after its type: "type$i" gives "operator int".
                const char* c = name + 5;
                if (!w.ok || !type(&c, end, out, out_size, &pos, mode)) return 0;
                length = pos;
                return int(end - name);
            }
            // With dmo_edg the forms below are not tried.
            return 0;
        }
        const char* p = name;
        const char prefix = st.settings.prefix;
        // The configured prefix character may stand in place of the first underscore.
        if (p < end && (*p == '_' || (prefix && *p == prefix)) && p + 1 < end && p[1] == '_') p += 2;
        else return 0;
        // A third underscore is passed over, so "___ct" and "__ct" mean the same.
        if (p < end && *p == '_') ++p;
        if (end - p < 2 || !is_lower(p[0]) || !is_lower(p[1])) return 0;
        const int n = int(end - p);
        // Tested before the operator codes, since a type of any length may follow: "__opi" gives
        // "operator int".
        if (p[0] == 'o' && p[1] == 'p') {
            // Conversion operator: the type follows.
            const char* c = p + 2;
            w.put("operator ");
            if (!w.ok || !type(&c, end, out, out_size, &pos, mode)) return 0;
            length = pos;
            return int(end - name);
        }
        if (n == 2 && p[0] == 'c' && p[1] == 't') {
            length = 0;
            return int(end - name);
        }
        if (n == 2 && p[0] == 'd' && p[1] == 't') {
            length = -1;
            return int(end - name);
        }
        if (n == 4 && std::strncmp(p, "vtbl", 4) == 0) {
            // name() recognises this text and then leaves out the signature.
            w.put("__vtbl");
            length = pos;
            return w.ok ? int(end - name) : 0;
        }
        if (n == 2 || (n == 3 && p[0] == 'a')) {
            // An unknown code answers 0; the caller then decides whether the name can still be an
            // ordinary one.
            const demangle_operator* op = demangle_operator_find(cfront_operator_table(), p, n);
            if (!op) return 0;
            w.put("operator");
            w.put(op->text, op->length);
            if (!w.ok) return 0;
            length = pos;
            return int(end - name);
        }
        return 0;
    }

    // --- the whole name ----------------------------------------------------------------
    const char* name(const char* name, int mode) {
        // The result lies in the shared buffer and lasts until the next demangling with the same
        // state. The given name must not lie there itself, as the buffer is emptied before the
        // name is read.
        char* out = d.buffer;
        int pos = 0;
        writer w{out, demangle_result_size, &pos};
        out[0] = '\0';
        // Type numbers belong to one name, so each name starts with an empty memory.
        d.type_count = 0;
        d.type_base = 0;
        // Cleared first, so a name that gives no result does not leave the length of the one
        // before.
        d.result_length = 0;
        const char* s = name;
        const char* end = name + std::strlen(name);
        static constexpr char return_of[] = "return of ";
        if (std::strncmp(s, return_of, sizeof return_of - 1) == 0) {
            // These words are kept in front of the result, and only what follows them is
            // demangled.
            w.put(return_of);
            s += sizeof return_of - 1;
        }
        const int result_start = pos;
        char member[cfront_part_size];
        int member_length = 0;
        int special_mode = 1;  // 1 ordinary, 0 constructor, -1 destructor
        bool table_name = false;
        const char* rest = nullptr;  // the "__" before the class part
        const char* dunder = find_double_underscore(s, end);

        if (!dunder) {
            // 3. No "__": the EDG forms only.
            if (!(opt() & dmo_edg)) return nullptr;
            return edg_plain(s, end, w);
        }

        const char prefix = st.settings.prefix;
        // A name also counts as leading when the configured prefix character comes before its
        // "__".
        const bool leading = dunder == s || (prefix && dunder == s + 1 && *s == prefix);
        if (leading) {
            // 4. The name begins with "__".
            const char* after = dunder + 2;
            if (opt() & dmo_edg) {
                if (end - after >= 2 && after[0] == '$' && after[1] == '_') {
                    // "__$_3Foo" is a destructor and gives "Foo::~Foo".
                    special_mode = -1;
                    rest = after + 2 - 2;  // the class part follows "__$_"
                    return finish_class_part(s, end, after + 2, member, member_length, special_mode, table_name, w,
                                             mode, result_start, true);
                }
                if (end - after >= 3 && std::strncmp(after, "vt$", 3) == 0) {
                    // Table names of this form are passed through unchanged.
                    w.put(s, int(end - s));
                    return done(w, pos);
                }
                const char* q = after;
                if (q < end && *q == '$') ++q;
                if (q < end && (is_digit(*q) || *q == 't' || *q == 'Q')) {
                    // With no name before the class part it is a constructor: "__3Foo" gives
                    // "Foo::Foo". A '$' between them is optional.
                    special_mode = 0;
                    return finish_class_part(s, end, q, member, member_length, special_mode, table_name, w, mode,
                                             result_start, true);
                }
            }
            // A special name ends at the next "__": "__ct__3FooFv" splits into "__ct" and "3FooFv"
            // and gives "Foo::Foo()" when mode is not negative.
            const char* next = find_double_underscore(after, end);
            if (!next) return nullptr;
            int len = int(next - s);
            const int skip = special(member, sizeof member, s, len, mode);
            if (!skip) return nullptr;
            if (len <= 0) {
                special_mode = len;  // 0 constructor, -1 destructor
                member_length = 0;
            } else {
                member_length = len;
                // A table has no arguments, and this flag keeps class_part from looking for any.
                table_name = std::strncmp(member, "__vtbl", 6) == 0;
            }
            rest = next;
        } else {
            // 5. The text before the first "__".
            int len = int(dunder - s);
            const int skip = special(member, sizeof member, s, len, mode);
            if (skip) {
                if (len <= 0) {
                    special_mode = len;
                    member_length = 0;
                } else {
                    member_length = len;
                }
            } else {
                // A failed special() may have left part of a text in member, so the plain name is
                // copied over it. The limit leaves room for a '_' and the zero.
                len = int(dunder - s);
                if (len == 0 || len >= int(sizeof member) - 1) return nullptr;
                std::memcpy(member, s, size_t(len));
                member_length = len;
            }
            rest = dunder;
            if (rest + 2 < end && rest[2] == '_') {
                // "___": the name ends in '_'.
                if (member_length + 1 >= int(sizeof member)) return nullptr;
                member[member_length++] = '_';
                // Moves past the underscore given to the name, so the class part starts after all
                // three: "foo___3Bar" gives "Bar::foo_".
                ++rest;
            }
        }
        member[member_length] = '\0';
        return class_part(rest + 2, end, member, member_length, special_mode, table_name, w, mode, result_start);
    }

    // Common end of the successful paths: it publishes the length only when everything fitted, so
    // a cut text is not returned.
    const char* done(writer& w, int& pos) {
        if (!w.ok) return nullptr;
        d.buffer[pos] = '\0';
        d.result_length = pos;
        return d.buffer;
    }

    // 3. EDG names without "__".
    const char* edg_plain(const char* s, const char* end, writer& w) {
        int pos_unused = 0;
        (void)pos_unused;
        const int n = int(end - s);
        // The whole name "$t" stands for the this pointer.
        if (n == 2 && s[0] == '$' && s[1] == 't') {
            w.put("this");
            return done(w, *w.pos);
        }
        const bool dot = opt() & dmo_edg_dot;
        if ((n > 3 && std::strncmp(s, "_$_", 3) == 0) || (dot && n > 3 && std::strncmp(s, "_._", 3) == 0)) {
            // A template function's arguments ("H...") are appended to the member name.
            char member[cfront_part_size];
            int ml = 0;
            // The rest is a class part without a signature: "_$_3Foo" gives "Foo::~Foo".
            return finish_class_part(s, end, s + 3, member, ml, -1, false, w, -1, *w.pos, false);
        }
        if ((n > 4 && std::strncmp(s, "_vt$", 4) == 0) || (n > 3 && std::strncmp(s, "vt.", 3) == 0) ||
            (n > 4 && std::strncmp(s, "_vt.", 4) == 0)) {
            w.put(s, n);
            return done(w, *w.pos);
        }
        const char sep = dot ? '.' : '$';
        // A '$' is preferred wherever it stands; a '.' separates only with dmo_edg_dot and when
        // there is no '$'.
        const char* mark = static_cast<const char*>(std::memchr(s, '$', size_t(n)));
        if (!mark && dot) mark = static_cast<const char*>(std::memchr(s, '.', size_t(n)));
        if (!mark) return nullptr;
        (void)sep;
        const char* member = mark + 1;
        const int member_length = int(end - member);
        if (member_length <= 0) return nullptr;
        char klass[cfront_part_size];
        int kl = 0;
        // Both "_3Foo$count" and "Foo$count" give "Foo::count". In the coded form the class must
        // end exactly at the separator, otherwise the name fails.
        if (s[0] == '_' && s + 1 < mark && is_digit(s[1])) {
            // _<len>Class$member
            const char* c = s + 1;
            int cl = *w.pos;
            if (!type(&c, mark, klass, sizeof klass, &kl, -1) || c != mark) return nullptr;
            (void)cl;
        } else if (is_digit(s[0]) && *mark == '.') {
            const char* c = s;
            if (!type(&c, mark, klass, sizeof klass, &kl, -1) || c != mark) return nullptr;
        } else {
            kl = int(mark - s);
            if (kl <= 0 || kl >= int(sizeof klass)) return nullptr;
            std::memcpy(klass, s, size_t(kl));
        }
        w.put(klass, kl);
        w.put("::");
        w.put(member, member_length);
        return done(w, *w.pos);
    }

    // A constructor-style class part that starts directly (EDG).
    const char* finish_class_part(const char*, const char* end, const char* c, char* member, int& member_length,
                                  int special_mode, bool table_name, writer& w, int mode, int result_start,
                                  bool signature) {
        // A constructor or destructor takes its name from the class, so member starts empty.
        // Without signature the mode becomes -1, which keeps class_part from reading arguments.
        member[0] = '\0';
        member_length = 0;
        return class_part(c, end, member, member_length, special_mode, table_name, w, signature ? mode : -1,
                          result_start);
    }

    // 6, 7, 8: the class part after "__", then the signature.
    const char* class_part(const char* c, const char* end, const char* member, int member_length, int special_mode,
                           bool table_name, writer& w, int mode, int result_start) {
        // The scope is gathered apart from the output, because it is written once the whole class
        // part is known. last holds the innermost class name, which a constructor or destructor
        // repeats.
        char scope[demangle_result_size];
        int sl = 0;
        scope[0] = '\0';
        char last[cfront_part_size];
        int ll = 0;
        bool have_class = false;
        bool global = false;
        for (;;) {
            if (c >= end) break;
            char ch = *c;
            // The const mark of a member function comes before its class and is dropped.
            if (ch == 'C' && c + 1 < end && (is_digit(c[1]) || c[1] == 't' || c[1] == 'Q' || c[1] == 'F')) {
                ++c;
                ch = *c;
            }
            if (is_digit(ch)) {
                const char* s = c;
                int n;
                if (!read_decimal(c, end, n) || n == 0 || end - c < n) return nullptr;
                ll = class_name(last, sizeof last, c, n);
                if (ll < 0) return nullptr;
                c += n;
                // The class becomes type number 1, so arguments can refer to it: "same__3FooFT1"
                // gives "Foo::same(Foo)".
                remember(s, int(c - s));
                writer sw{scope, int(sizeof scope), &sl};
                if (!sw.put(last, ll) || !sw.put("::")) return nullptr;
                have_class = true;
            } else if (ch == 'Q') {
                const char* s = c;
                ++c;
                int lastpos = 0;
                c = qualified(c, end, scope, sizeof scope, &sl, 0, &lastpos);
                if (!c) return nullptr;
                // Takes off the trailing "::" and all before the last component: for "A::B::" with
                // the last one at 3, one character remains, "B".
                ll = sl - 2 - lastpos;
                if (ll <= 0 || ll >= int(sizeof last)) return nullptr;
                std::memcpy(last, scope + lastpos, size_t(ll));
                remember(s, int(c - s));
                have_class = true;
            } else if (ch == 't') {
                const char* s = c;
                ++c;
                const int before = sl;
                writer sw{scope, int(sizeof scope), &sl};
                if (opt() & dmo_edg) {
                    if (!edg_template(&c, end, sw, 0, true)) return nullptr;
                } else if (opt() & dmo_cfront_t_class) {
                    if (!cfront_template(&c, end, scope, sizeof scope, &sl, 0)) return nullptr;
                } else {
                    return nullptr;
                }
                // The constructor's name is the template's name.
                int k = before;
                while (k < sl && scope[k] != '<') ++k;
                // Stops before '<', so the constructor of "vec<int>" is called "vec".
                ll = k - before;
                if (ll >= int(sizeof last)) return nullptr;
                std::memcpy(last, scope + before, size_t(ll));
                if (!sw.put("::")) return nullptr;
                remember(s, int(c - s));
                have_class = true;
            } else if (ch == 'H' && (opt() & dmo_edg)) {
                // A template function: its arguments follow, ending at '_'.
                ++c;
                char args[cfront_part_size];
                int al = 0;
                writer aw{args, int(sizeof args), &al};
                if (!edg_template(&c, end, aw, 0, false)) return nullptr;
                if (c < end && *c == '_') ++c;
                // Appended to the member name below.
                if (member_length + al >= cfront_part_size) return nullptr;
                // The arguments are appended to the caller's own array, which must be writable and
                // cfront_part_size long; the test above relies on that size. The loop ends here,
                // and what is left is the signature.
                std::memcpy(const_cast<char*>(member) + member_length, args, size_t(al));
                member_length += al;
                const_cast<char*>(member)[member_length] = '\0';
                break;
            } else if (ch == 'F') {
                global = true;
                // A function without a class gets a filler as type number 1, so its first argument
                // is number 2, as in a member function: "add__FiT2" gives "add(int,int)". The 'F'
                // is left for the signature step.
                if (opt() & dmo_cfront) remember("v", 1);
                break;
            } else if (ch == 'x') {
                ++c;
                // Without a class name to repeat, the plain word is the whole result; an ordinary
                // name fails here.
                if (special_mode == 0) w.put("constructor");
                else if (special_mode == -1) w.put("destructor");
                else return nullptr;
                return done(w, *w.pos);
            } else {
                return nullptr;
            }
            // Another "__" means that a further component follows, which is added to the scope.
            if (c + 1 < end && c[0] == '_' && c[1] == '_') {
                c += 2;
                continue;
            }
            break;
        }
        (void)global;
        // The name.
        w.put(scope, sl);
        if (special_mode == 0) {
            // Without a class there is no name to repeat.
            if (!have_class) return nullptr;
            w.put(last, ll);
        } else if (special_mode == -1) {
            if (!have_class) return nullptr;
            w.put('~');
            w.put(last, ll);
        } else {
            if (member_length <= 0) return nullptr;
            w.put(member, member_length);
        }
        if (!w.ok) return nullptr;
        // 7. The signature.
        if (mode >= 0 && !table_name && c < end) {
            if (opt() & dmo_cfront) {
                while (c < end && (*c == 'S' || *c == 'C' || *c == 'V')) ++c;
                if (c < end) {
                    // In the cfront style the arguments must start with 'F', after any marks
                    // skipped above; in the other style they follow the class directly.
                    if (*c != 'F') return nullptr;
                    ++c;
                    if (!arguments(&c, end, w.buf, w.size, w.pos, mode)) return nullptr;
                }
            } else {
                if (!arguments(&c, end, w.buf, w.size, w.pos, mode)) return nullptr;
            }
        }
        (void)result_start;
        return done(w, *w.pos);
    }
};

}  // namespace

symdb_demangle_state::~symdb_demangle_state() { demangle_release(*this); }

void demangle_clear(symdb_demangle_state& d) {
    // The argument mode survives only while the user has demangling switched on.
    if (!d.user_on) d.arg_mode = -1;
    d.enabled = d.user_on;
    d.options = 1;
    d.q_marker = '_';
}

void demangle_release(symdb_demangle_state& d) {
    mem_free(d.buffer);
    mem_free(d.parts);
    d.buffer = nullptr;
    d.parts = nullptr;
    // The first key text points into the buffer just released, so the keys must go with it. With
    // null pointers, demangler_prepare allocates again.
    d.keys = {};
    dm_release(d.itanium);
}

void demangle_reset(symdb_demangle_state& d) {
    demangle_release(d);
    // Must come before demangle_clear, which copies user_on into enabled and resets the argument
    // mode only when it is off.
    d.user_on = false;
    demangle_clear(d);
    d.result_length = 0;
    d.type_count = 0;
    d.type_base = 0;
    d.key_flags = {};
}

// Called at the start of each cfront entry point. The areas are allocated on first use and then
// kept; if the second allocation fails, the first stays and is used by the next attempt.
bool demangler_prepare(symdb_demangle_state& d) {
    if ((d.options & dmo_itanium) && !dm_init(d.itanium)) return false;
    if (!d.buffer) {
        d.buffer = static_cast<char*>(mem_block_alloc(demangle_buffer_size));
        if (!d.buffer) return false;
        d.buffer[0] = '\0';
        d.keys = {};
        // The part of the buffer behind the result area holds the key text, so both live and go
        // together.
        d.keys.text[0] = d.buffer + demangle_result_size;
    }
    if (!d.parts) {
        // Two slots for each nesting level, the same layout that part() computes with.
        d.parts = static_cast<char*>(mem_block_alloc(size_t(cfront_nesting_limit) * 2 * cfront_part_size));
        if (!d.parts) return false;
    }
    return true;
}

void demangler_init(symdb_state& st) {
    // Raises an error rather than returning, so enabled is set only when the areas are there.
    if (!demangler_prepare(st.demangle)) raise_out_of_memory();
    st.demangle.enabled = true;
}

const char* demangle_cfront_name(symdb_state& st, const char* name, int arg_mode) {
    symdb_demangle_state& d = st.demangle;
    if (!name) return nullptr;
    if (d.options & dmo_itanium) {
        const char* r = dm_demangle(d.itanium, name, arg_mode);
        // The length is copied over, so demangle_result_length answers for both kinds of names.
        d.result_length = r ? d.itanium.result_length : 0;
        return r;
    }
    if (!demangler_prepare(d)) return nullptr;
    cfront c{st, d};
    return c.name(name, arg_mode);
}

// Expands just the first word of a text and copies the rest from the first blank on unchanged:
// with dmo_z_params "vec__pt__2_i *p" gives "vec<int> *p". Null means there was nothing to expand
// or it failed, and the caller keeps its text. The text must not lie in the result buffer.
const char* demangle_name(symdb_state& st, const char* name, int arg_mode) {
    symdb_demangle_state& d = st.demangle;
    if (!name || (d.options & dmo_itanium) || !(d.options & dmo_cfront)) return nullptr;
    if (!demangler_prepare(d)) return nullptr;
    cfront c{st, d};
    d.type_count = 0;
    d.type_base = 0;
    char* out = d.buffer;
    int pos = 0;
    writer w{out, demangle_result_size, &pos};
    out[0] = '\0';
    const char* end = name + std::strlen(name);
    const char* word_end = static_cast<const char*>(std::memchr(name, ' ', size_t(end - name)));
    if (!word_end) word_end = end;
    const char* s = name;
    if (end - s > 3 && s[0] == '_' && s[1] == '_' && s[2] == 'Q') {
        const char* q = c.qualified(s + 3, word_end, out, demangle_result_size, &pos, arg_mode, nullptr);
        if (!q || pos < 2) return nullptr;
        // The writer works through this same position, so lowering it lets the next put overwrite
        // the two colons: "__Q21A1B" gives "A::B".
        pos -= 2;  // the trailing "::"
        out[pos] = '\0';
        // The next word expanded as a class name.
        const int n = int(word_end - q);
        if (n > 0) {
            char tmp[cfront_part_size];
            const int tl = c.class_name(tmp, sizeof tmp, q, n);
            if (tl < 0) return nullptr;
            w.put(tmp, tl);
        }
        s = word_end;
    } else {
        if (!find_double_underscore(s, end)) return nullptr;
        const int tl = c.class_name(out, demangle_result_size, s, int(word_end - s));
        if (tl < 0) return nullptr;
        // class_name kept its own position, so the shared one is set here before the rest is
        // appended.
        pos = tl;
        s = word_end;
    }
    w.put(s, int(end - s));
    if (!w.ok) return nullptr;
    d.result_length = pos;
    return out;
}

int demangle_special_name(symdb_state& st, char* out, int out_size, const char* name, int& length, int arg_mode) {
    symdb_demangle_state& d = st.demangle;
    if (!demangler_prepare(d)) return 0;
    cfront c{st, d};
    return c.special(out, out_size, name, length, arg_mode);
}

int demangle_class_name(symdb_state& st, char* out, int out_size, const char* text, int length) {
    symdb_demangle_state& d = st.demangle;
    if (!demangler_prepare(d)) return -1;
    cfront c{st, d};
    return c.class_name(out, out_size, text, length);
}

// Works on the type memory as it stands: the count and the base are not reset, so type numbers
// refer to what earlier calls left there. demangle_arguments does the same and adds its arguments
// to the memory.
bool demangle_type(symdb_state& st, const char** cursor, const char* end, char* out, int out_size, int* pos,
                   int arg_mode) {
    symdb_demangle_state& d = st.demangle;
    if (!demangler_prepare(d)) return false;
    cfront c{st, d};
    return c.type(cursor, end, out, out_size, pos, arg_mode);
}

bool demangle_arguments(symdb_state& st, const char** cursor, const char* end, char* out, int out_size, int* pos,
                        int arg_mode) {
    symdb_demangle_state& d = st.demangle;
    if (!demangler_prepare(d)) return false;
    cfront c{st, d};
    return c.arguments(cursor, end, out, out_size, pos, arg_mode);
}

// The cursor must stand behind the 'Q', at the count digit. The text keeps its trailing "::", and
// the answer is the place after the last component.
const char* demangle_qualified(symdb_state& st, const char* cursor, const char* end, char* out, int out_size,
                               int* out_length, int arg_mode, int* last) {
    symdb_demangle_state& d = st.demangle;
    if (!demangler_prepare(d)) return nullptr;
    cfront c{st, d};
    return c.qualified(cursor, end, out, out_size, out_length, arg_mode, last);
}

int demangle_special_name_length(symdb_state& st, const char* name, int length) {
    // A special name keeps the length of its name part (up to the "__"
    // that ends it); any other name keeps its length.
    if (!name || length < 2 || name[0] != '_' || name[1] != '_') return length;
    const char* end = name + length;
    const char* next = find_double_underscore(name + 2, end);
    if (!next) return length;
    char tmp[cfront_part_size];
    // The call below overwrites len, with 0 for a constructor, so the result is computed from the
    // pointers again. The demangled text is not needed, only whether there is one: "__ct__3Foo"
    // gives 4 in the cfront style, while "__foo__bar" keeps its 10.
    int len = int(next - name);
    if (!demangle_special_name(st, tmp, sizeof tmp, name, len, -1)) return length;
    // A special name keeps its name part.
    return int(next - name);
}

int demangle_result_length(const symdb_state& st) { return st.demangle.result_length; }

}  // namespace ksx
