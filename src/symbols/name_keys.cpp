/*
 * Turns a C++ name typed in source form into the spellings under which the current compiler family
 * may have stored it. A key build cuts the typed text at each "::" outside template arguments,
 * picks a branch by the family option bits, assembles a spelling in a bounded local text and
 * copies it into the demangling buffer, once bare and once behind a prefix character. Parameter
 * types are not encoded, so a mangled key is only the beginning of a stored name and a match is a
 * candidate to confirm by demangling. A name that cannot be respelled usually falls back to the
 * typed text. Options, key slots, flags and buffer are shared demangling state, so a new build
 * replaces the previous list.
 */
#include "symbols/name_keys.h"

#include <cstdio>
#include <cstring>

#include "symbols/demangle.h"
#include "symbols/demangle_tables.h"
#include "symbols/symdb_state.h"

namespace ksx {

namespace {

// At most this many "::" boundaries are kept; a name with more gets only
// its typed text as key.
constexpr int max_components = 32;
// One key is built in a local text of this size before it is stored.
constexpr int key_text_size = 4096;

// Decides where the word "operator" ends. '$' counts as part of a name, so "operator$x" is an
// ordinary identifier.
bool is_ident(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
}

// The typed name cut into its components.
struct typed_name {
    // Borrowed from the caller, not copied; the positions below are offsets into it and ends are
    // exclusive.
    const char* text;
    int name_end;  // end of the name part
    int count;     // components
    int start[max_components];
    int end[max_components];
    int first_lt[max_components];  // position of the first '<', or -1
    // The first character after the name, blanks skipped, is '('.
    bool has_arguments;
    bool too_many;
    // Describes the last component alone: an operator earlier in the path does not count.
    bool last_is_operator;
};

// Cuts s in one pass, splitting only at template depth zero. "ns::box<a::b>::get(int)" gives the
// ranges 0-2, 4-13 and 15-18: the inner "::" lies at depth one and does not split, first_lt of the
// second component is 7, and name_end is 18. Even an empty text yields one component, of length
// zero.
void scan(const char* s, typed_name& t) {
    t = {};
    t.text = s;
    t.start[0] = 0;
    t.first_lt[0] = -1;
    int depth = 0;
    int i = 0;
    int comp = 0;
    bool in_operator = false;
    auto begin_component = [&](int at) {
        // The ninth character is read only after eight have matched, so the test cannot run past
        // the terminator. "operators" fails because a name character follows the word.
        in_operator = std::strncmp(s + at, "operator", 8) == 0 && !is_ident(s[at + 8]);
        if (in_operator) t.last_is_operator = true;
    };
    begin_component(0);
    for (;;) {
        const char c = s[i];
        if (c == '\0') break;
        // Inside an operator '<', '>', ':' and blanks are plain text. Without this branch
        // "operator<<" would open two template levels and "operator a::b" would be split.
        if (in_operator) {
            // The operator runs to its '(' ("()" itself belongs to it).
            const int op = t.start[comp] + 8;
            int j = op;
            while (s[j] == ' ') ++j;
            if (i < j) {
                i = j;
                continue;
            }
            // For "operator()(int)" the pair at 8 is stepped over and the '(' at 10 ends the name.
            // The test holds only directly after the word, so in "operator+()" the parentheses are
            // the argument list.
            if (i == j && s[i] == '(' && s[i + 1] == ')') {
                i += 2;
                continue;
            }
            if (c == '(') break;
            ++i;
            continue;
        }
        if (c == '<') {
            if (depth == 0 && t.first_lt[comp] < 0) t.first_lt[comp] = i;
            ++depth;
        } else if (c == '>') {
            // A '>' without an opening '<' is ignored; a negative depth would hide all later
            // separators.
            if (depth > 0) --depth;
        } else if (depth == 0 && (c == ' ' || c == '(')) {
            break;
        } else if (depth == 0 && c == ':' && s[i + 1] == ':') {
            t.end[comp] = i;
            // The arrays hold 32 components. A separator that would start a 33rd stops the scan,
            // and the caller then gives up cutting the name.
            if (comp + 1 >= max_components) {
                t.too_many = true;
                break;
            }
            ++comp;
            t.start[comp] = i + 2;
            t.first_lt[comp] = -1;
            // Must come before begin_component, which sets the flag but does not clear it.
            t.last_is_operator = false;
            i += 2;
            begin_component(i);
            continue;
        }
        ++i;
    }
    t.name_end = i;
    t.end[comp] = i;
    t.count = comp + 1;
    // Blanks may stand between name and list, so "get (int)" has arguments too.
    int k = i;
    while (s[k] == ' ') ++k;
    t.has_arguments = s[k] == '(';
}

// A bounded text being built.
struct key_text {
    // Left uninitialised; the first successful add, even of zero characters, writes the
    // terminator.
    char text[key_text_size];
    int length = 0;
    bool overflow = false;
    void add(const char* s, int n) {
        // Keeps one byte for the terminator, so the text holds at most 4095 characters. A refused
        // add leaves the text as it was, and the flag stays set even if a later, shorter add fits.
        if (n < 0 || length + n >= key_text_size) {
            overflow = true;
            return;
        }
        std::memcpy(text + length, s, size_t(n));
        length += n;
        text[length] = '\0';
    }
    void add(const char* s) { add(s, int(std::strlen(s))); }
    void add_char(char c) { add(&c, 1); }
    void add_number(int v) {
        char b[16];
        const int n = std::snprintf(b, sizeof b, "%d", v);
        add(b, n);
    }
    // Decimal length and text.
    void add_counted(const char* s, int n) {
        // "get" with length 3 becomes "3get", the form in which mangled names write a source name.
        add_number(n);
        add(s, n);
    }
};

// Stores keys into the first key area.
struct key_store {
    symdb_demangle_state& d;
    char* area;
    int used = 0;
    bool full = false;
    char prefix;

    // Slot and slot + 1 (with the prefix character, or with fixed when
    // given); a key that does not fit ends the list.
    void pair(int slot, const char* s, int n, char fixed = 0) {
        // Slots beyond the table are ignored rather than reported, and after the first key that
        // did not fit nothing more is stored.
        if (full || slot + 1 >= lookup_key_slot_count) return;
        const char* a = put(s, n, 0);
        const char* b = a ? put(s, n, fixed ? fixed : prefix) : nullptr;
        // Both copies must fit. If only the first does, its slot is cleared again, so a reader
        // that stops at a null text does not meet half a pair.
        if (!a || !b) {
            full = true;
            d.keys.text[slot] = nullptr;
            return;
        }
        d.keys.text[slot] = a;
        d.keys.length[slot] = n;
        d.keys.text[slot + 1] = b;
        // For "get" and prefix '_' the even slot holds "get" with length 3 and the odd one "_get"
        // with length 4. The slot after the pair is cleared to end the list until another pair is
        // stored there.
        d.keys.length[slot + 1] = n + 1;
        if (slot + 2 < lookup_key_slot_count) d.keys.text[slot + 2] = nullptr;
    }
    const char* put(const char* s, int n, char lead) {
        // Text, optional lead character and terminator. Space is handed out strictly forward, and
        // a refused request leaves used unchanged.
        const int need = n + (lead ? 1 : 0) + 1;
        if (used + need > demangle_key_area_size) return nullptr;
        char* at = area + used;
        int k = 0;
        if (lead) at[k++] = lead;
        std::memcpy(at + k, s, size_t(n));
        at[k + n] = '\0';
        used += need;
        return at;
    }
};

const demangle_operator_table& family_operator_table(uint32_t o) {
    // The order decides when several bits are set: Itanium wins over EDG, and EDG over the '@'
    // form. With none of these bits the cfront table is used.
    if (o & dmo_itanium) return itanium_operator_table();
    if (o & dmo_edg) return (o & dmo_edg_dollar) ? edg_dollar_operator_table() : edg_operator_table();
    if (o & dmo_at_name) return combined_operator_table();
    return cfront_operator_table();
}

// The operator code of a member "operator..." (text after the word).
const char* member_operator_code(const symdb_state& st, const char* s, int n) {
    while (n > 0 && s[n - 1] == ' ') --n;
    // The text is tried with its leading blank first, because word operators are listed as " new".
    // For "operator + (int)" the text " + " loses its last blank, " +" is not found, and the
    // second try without the first blank finds "+".
    const char* code = sym_operator_code(st, s, n);
    if (code) return code;
    int skip = 0;
    while (skip < n && s[skip] == ' ') ++skip;
    code = sym_operator_code(st, s + skip, n - skip);
    if (code || skip) return code;
    // "operatornew" is not written; " new" needs its blank.
    return nullptr;
}

}  // namespace

namespace {

// Whether the text of an operator code stands for another code of the
// table too (a unary and a binary form: "*" is both dereference and
// multiplication).
bool operator_code_ambiguous(const demangle_operator_table& t, const char* code) {
    // Takes the first entry with this code, then looks for a different entry with the same text. A
    // code absent from the table is reported as not ambiguous.
    const demangle_operator* op = nullptr;
    for (int i = 0; i < t.count && !op; ++i)
        if (std::strcmp(t.entries[i].code, code) == 0) op = &t.entries[i];
    if (!op) return false;
    for (int i = 0; i < t.count; ++i)
        if (&t.entries[i] != op && t.entries[i].length == op->length &&
            std::memcmp(t.entries[i].text, op->text, op->length) == 0)
            return true;
    return false;
}

}  // namespace

// The returned code is the table entry's own text, so the caller must not free or change it.
const char* sym_operator_code(const symdb_state& st, const char* text, int length) {
    const demangle_operator* o = demangle_operator_by_text(family_operator_table(st.demangle.options), text, length);
    return o ? o->code : nullptr;
}

int sym_mangle_component(const symdb_state& st, char* out, int out_size, const char* text, int length,
                         bool* prefix_only) {
    // Under cfront "box<int>" is cut at the '<' and becomes "box__tm__", or "box__pt__2_" with the
    // other option. The EDG dollar form writes nothing for a template. Remaining families copy the
    // component whole, arguments included.
    const uint32_t o = st.demangle.options;
    const char* lt = static_cast<const char*>(std::memchr(text, '<', size_t(length)));
    int n = length;
    const char* tail = "";
    if (o & dmo_cfront) {
        if (lt) {
            n = int(lt - text);
            tail = (o & dmo_z_params) ? "__pt__2_" : "__tm__";
            if (prefix_only) *prefix_only = true;
        }
    } else if (o & dmo_edg_dollar) {
        if (lt) {
            if (prefix_only) *prefix_only = true;
            return 0;
        }
    }
    const int tail_length = int(std::strlen(tail));
    // Needs room for the terminator as well. On a zero return out is untouched and may be
    // unterminated, so callers must go by the length.
    if (n + tail_length + 1 > out_size) return 0;
    std::memcpy(out, text, size_t(n));
    std::memcpy(out + n, tail, size_t(tail_length));
    out[n + tail_length] = '\0';
    return n + tail_length;
}

// For class "box" and member "n" the branches give "3box.n", "__3box$n", "box$n", "n__3box" and
// "box::n", in that order. The dot option is tested before the dollar option, so it wins when both
// are set.
int sym_member_name(const symdb_state& st, char* out, int out_size, const char* class_name, const char* member) {
    const uint32_t o = st.demangle.options;
    const int cl = int(std::strlen(class_name));
    int n;
    if ((o & dmo_edg) && (o & dmo_edg_dot)) {
        n = std::snprintf(out, size_t(out_size), "%d%s.%s", cl, class_name, member);
    } else if ((o & dmo_edg) && (o & dmo_edg_dollar)) {
        n = std::snprintf(out, size_t(out_size), "__%d%s$%s", cl, class_name, member);
    } else if (o & dmo_edg) {
        n = std::snprintf(out, size_t(out_size), "%s$%s", class_name, member);
    } else if (o & dmo_cfront) {
        // A class name that already starts with two underscores serves as its own separator and is
        // appended without "__" and a count.
        if (class_name[0] == '_' && class_name[1] == '_')
            n = std::snprintf(out, size_t(out_size), "%s%s", member, class_name);
        else
            n = std::snprintf(out, size_t(out_size), "%s__%d%s", member, cl, class_name);
    } else {
        n = std::snprintf(out, size_t(out_size), "%s::%s", class_name, member);
    }
    // snprintf returns the length the full text would have had, so a value of out_size or more
    // means it was cut. The partial text is then emptied so that it cannot pass for a name.
    if (n < 0 || n >= out_size) {
        if (out_size > 0) out[0] = '\0';
        return -1;
    }
    return n;
}

// With the marker '_' "a::b" becomes "__Q2_1a1b". The key replaces whatever stood in the result
// area, so a caller that demangles afterwards has to copy it first.
const char* sym_scope_key(symdb_state& st, const char* scope) {
    symdb_demangle_state& d = st.demangle;
    if (!scope || !demangler_prepare(d)) return nullptr;
    key_text k;
    // Whichever of ':' and '<' comes first chooses the shape: "a::b<int>" is taken as a path,
    // "a<b::c>" as a template. A plain name has neither and gives null.
    const char* first = std::strpbrk(scope, ":<");
    if (!first) return nullptr;
    if (*first == ':') {
        if (first[1] != ':') return nullptr;
        // "__Q", the component count, the marker, each component counted.
        int count = 0;
        const char* starts[10];
        int lengths[10];
        const char* s = scope;
        for (;;) {
            const char* e = std::strstr(s, "::");
            const int n = e ? int(e - s) : int(std::strlen(s));
            // An empty component, as in "::a" or "a::", is refused, and so is a tenth one; the
            // count therefore stays a single digit.
            if (n == 0 || count >= 9) return nullptr;
            starts[count] = s;
            lengths[count] = n;
            ++count;
            if (!e) break;
            s = e + 2;
        }
        k.add("__Q");
        k.add_number(count);
        if (d.q_marker) k.add_char(d.q_marker);
        for (int i = 0; i < count; ++i) k.add_counted(starts[i], lengths[i]);
    } else {
        // A template: its name and "__pt__", or "__Q" when a scope follows
        // the closed argument list.
        int depth = 0;
        const char* p = first;
        for (; *p; ++p) {
            if (*p == '<') ++depth;
            else if (*p == '>' && --depth == 0) break;
        }
        // The argument list was never closed.
        if (!*p) return nullptr;
        // "box<int>::it" gives just "__Q", as the encoded length of the template is not known
        // here, while "box<int>" gives "box__pt__". The caller compares demangled names to tell
        // the candidates apart.
        if (p[1] == ':' && p[2] == ':') {
            k.add("__Q");
        } else {
            k.add(scope, int(first - scope));
            k.add("__pt__");
        }
    }
    // The length must stay below the area size because the terminator is copied too.
    if (k.overflow || k.length >= demangle_result_size) return nullptr;
    std::memcpy(d.buffer, k.text, size_t(k.length) + 1);
    d.result_length = k.length;
    return d.buffer;
}

bool sym_lookup_keys_qualified(const symdb_state& st) { return st.demangle.key_flags.qualified; }

int sym_build_lookup_keys(symdb_state& st, const char* typed) {
    symdb_demangle_state& d = st.demangle;
    // Cleared before the early return, so a failed call leaves an empty list. It also keeps the
    // slots below the returned first slot null.
    d.keys = {};
    d.key_flags = {};
        if (!typed || !demangler_prepare(d)) return -1;
    const uint32_t o = d.options;
    typed_name t;
    scan(typed, t);
    d.key_flags.has_arguments = t.has_arguments;
    // The key area begins behind the result area, so sym_scope_key, which writes only in front of
    // it, does not disturb the keys.
    key_store ks{d, d.buffer + demangle_result_size, 0, false, st.settings.prefix ? st.settings.prefix : '_'};
    const int typed_length = int(std::strlen(typed));

    auto whole = [&]() {
        // The fallback keeps the arguments in the key, exactly as typed. It is used only before
        // any other pair has been stored, so the list holds this pair alone.
        ks.pair(0, typed, typed_length);
        return 0;
    };
    if (t.too_many) return whole();

    const int last = t.count - 1;
    const char* member = typed + t.start[last];
    int member_length = t.end[last] - t.start[last];
    const bool destructor = member_length > 0 && member[0] == '~';
    auto comp_equal = [&](int a, const char* s, int n) {
        return t.end[a] - t.start[a] == n && std::strncmp(typed + t.start[a], s, size_t(n)) == 0;
    };

    if (t.count > 1) {
        d.key_flags.qualified = true;
        // A constructor repeats the component before it, as in "box::box". The comparison includes
        // template arguments, so "box<int>::box" is not recognised as one.
        const bool constructor = !t.last_is_operator && !destructor && comp_equal(last - 1, member, member_length);
        key_text k;
        if (o & dmo_itanium) {
            // "box::get" becomes "_ZN3box3get". The closing 'E' and the parameter codes are left
            // off, so every overload begins with the key.
            k.add("_ZN");
            bool cut = false;
            for (int i = 0; i < last && !cut; ++i) {
                int n = t.end[i] - t.start[i];
                // The encoded arguments would follow the template's name, and they are not built.
                // "box<int>::get" therefore stops at "_ZN3box" and the member is left to the
                // demangled comparison.
                if (t.first_lt[i] >= 0) {
                    n = t.first_lt[i] - t.start[i];
                    cut = true;
                    d.key_flags.prefix_only = true;
                }
                k.add_counted(typed + t.start[i], n);
            }
            // Remembered so that the internal-linkage form can insert its 'L' between the
            // qualifiers and the member.
            const int qualifiers_length = k.length;
            if (!cut) {
                if (t.last_is_operator) {
                    const char* code = member_operator_code(st, member + 8, member_length - 8);
                    // Reached only when the table has no such operator, so " new" keeps its own
                    // code. "box::operator int" ends as "_ZN3boxcv".
                    if (!code && member_length > 9 && member[8] == ' ' && is_ident(member[9])) {
                        // "operator T": a conversion operator, "cv" and its
                        // type; the type's spelling is not built, so the key
                        // ends at "cv".
                        code = "cv";
                        d.key_flags.prefix_only = true;
                    }
                    if (!code) return whole();
                    if (operator_code_ambiguous(itanium_operator_table(), code)) {
                        // Either form may be the member: the key ends before
                        // the code and the demangled names decide.
                        d.key_flags.prefix_only = true;
                    } else {
                        k.add(code);
                    }
                } else if (destructor) {
                    // The digit that tells destructor variants apart is omitted, so "_ZN3boxD"
                    // finds D0, D1 and D2 alike. The 'C' of constructors works the same way.
                    k.add_char('D');
                } else if (constructor) {
                    k.add_char('C');
                } else if (t.first_lt[last] >= 0) {
                    k.add_counted(member, t.first_lt[last] - t.start[last]);
                    d.key_flags.prefix_only = true;
                } else {
                    k.add_counted(member, member_length);
                }
            }
            if (k.overflow) return whole();
            ks.pair(4, k.text, k.length);
            // The const and volatile member forms, '_' before them always.
            for (int v = 0; v < 2; ++v) {
                key_text q;
                q.add(v ? "_ZNV" : "_ZNK");
                // Skips the "_ZN" already in k: "_ZN3box3get" becomes "_ZNK3box3get" in slots 6
                // and 7 and "_ZNV3box3get" in 8 and 9. The qualifier stands before the names, so
                // the key in slot 4 cannot match these members.
                q.add(k.text + 3, k.length - 3);
                ks.pair(6 + 2 * v, q.text, q.length, '_');
            }
            // A static function or variable of a namespace: an L before the
            // member's name.
            if (!cut && !t.last_is_operator && !destructor && !constructor && t.first_lt[last] < 0) {
                key_text l;
                // "ns::get" gives "_ZN2nsL3get".
                l.add(k.text, qualifiers_length);
                l.add_char('L');
                l.add_counted(member, member_length);
                if (!l.overflow) ks.pair(10, l.text, l.length);
            }
            return 4;
        }
        if (o & dmo_at_name) {
            // Only the qualifiers enter the key: "box::get" gives "@box@", and the member is
            // decided by comparing demangled names.
            k.add_char('@');
            k.add(typed, t.end[last - 1]);
            k.add_char('@');
            if (k.overflow) return whole();
            ks.pair(4, k.text, k.length);
            return 4;
        }
        if ((o & dmo_tilde) && !(o & dmo_edg)) {
            // In this family the member alone is the key, "get" for "box::get". A destructor must
            // name the class before it, otherwise the text is looked up as typed.
            if (destructor && !comp_equal(last - 1, member + 1, member_length - 1)) return whole();
            ks.pair(4, member, member_length);
            return 4;
        }
        // The qualifier part: one qualifier counted, or "Q", the count
        // (the cfront marker) and each counted.
        key_text qual;
        bool cut = false;
        auto add_component = [&](key_text& into, int i) {
            char c[key_text_size];
            bool pre = false;
            const int n = sym_mangle_component(st, c, sizeof c, typed + t.start[i], t.end[i] - t.start[i], &pre);
            // A cut template contributes nothing, not even its count, since the length of its
            // encoded form is unknown. Setting cut also stops the loop over the remaining
            // qualifiers.
            if (pre) {
                d.key_flags.prefix_only = true;
                cut = true;
                return;
            }
            into.add_counted(c, n);
        };
        if (last == 1) {
            // A single qualifier is just counted: "3box".
            add_component(qual, 0);
        } else {
            qual.add_char('Q');
            // For "a::b::f" the part is "Q21a1b" under EDG and, with the marker '_', "Q2_1a1b"
            // under cfront.
            qual.add_number(last);
            if (!(o & dmo_edg) && d.q_marker) qual.add_char(d.q_marker);
            for (int i = 0; i < last && !cut; ++i) add_component(qual, i);
        }
        if (o & dmo_edg) {
            key_text m;
            const bool dollar = o & dmo_edg_dollar;
            if (t.last_is_operator) {
                const char* code = member_operator_code(st, member + 8, member_length - 8);
                if (!code) return whole();
                m.add(dollar ? "__" : "op$");
                m.add(code);
            } else if (destructor) {
                m.add((o & dmo_edg_dot) ? "_._" : "_$_");
            } else if (constructor) {
            } else {
                m.add(member, member_length);
            }
            // "box::get" gives "get__3box". For a constructor m is empty, so "box::box" gives
            // "__3box".
            k.add(m.text, m.length);
            k.add("__");
            k.add(qual.text, qual.length);
            if (k.overflow) return whole();
            ks.pair(4, k.text, k.length);
            // Further forms for members that are neither constructor nor destructor. They need the
            // complete qualifier part, so a cut one has the first pair only.
            if (!constructor && !destructor && !cut) {
                key_text second;
                if (o & dmo_edg_dot) {
                    // With the member "get" of "box" the second key is "box.get", "box$get" or
                    // "3box$get", depending on the option bits.
                    second.add(typed, t.end[last - 1]);
                    second.add_char('.');
                    second.add(m.text, m.length);
                } else if (dollar) {
                    second.add(typed, t.end[last - 1]);
                    second.add_char('$');
                    second.add(m.text, m.length);
                } else {
                    second.add(qual.text, qual.length);
                    second.add_char('$');
                    second.add(m.text, m.length);
                }
                if (!second.overflow) ks.pair(6, second.text, second.length);
                // The const-member form: the first key up to the member's
                // signature, then "C".
                key_text third;
                third.add(k.text, k.length);
                third.add_char('C');
                if (!third.overflow) ks.pair(8, third.text, third.length);
            }
            return 4;
        }
        // cfront.
        if (t.last_is_operator) {
            const char* code = member_operator_code(st, member + 8, member_length - 8);
            if (!code) {
                // An operator the table does not know leaves no code to write, so the key has
                // neither code nor class and the candidates must be told apart afterwards.
                ks.pair(4, "__op_", 5);
                d.key_flags.prefix_only = true;
                return 4;
            }
            k.add("__");
            k.add(code);
        } else if (destructor) {
            // "box::~box" gives "__dt__3box" and "box::box" gives "__ct__3box".
            k.add("__dt");
        } else if (constructor) {
            k.add("__ct");
        } else {
            char c[key_text_size];
            bool pre = false;
            const int n = sym_mangle_component(st, c, sizeof c, member, member_length, &pre);
            if (pre) d.key_flags.prefix_only = true;
            k.add(c, n);
        }
        // After a cut single qualifier nothing follows the underscores: "box<int>::get" is looked
        // up as "get__".
        k.add("__");
        k.add(qual.text, qual.length);
        if (k.overflow) return whole();
        ks.pair(4, k.text, k.length);
        return 4;
    }

    // Unqualified.
    const int name_length = t.name_end;
    if (o & dmo_itanium) {
        // Itanium leaves C functions and global variables unmangled, so the bare name without its
        // arguments is tried first.
        ks.pair(0, typed, name_length);
        // A template instance ("biggest<int>"): its mangled name holds the
        // source name before the "<", the arguments follow in their own code.
        int source_length = name_length;
        if (t.first_lt[0] >= 0 && t.first_lt[0] < name_length) {
            source_length = t.first_lt[0];
            d.key_flags.prefix_only = true;
        }
        key_text k;
        k.add("_ZN");
        k.add_counted(typed, source_length);
        if (!k.overflow) ks.pair(2, k.text, k.length);
        key_text z;
        z.add("_Z");
        // "biggest<int>" gives "_Z7biggest". The count in front makes the key exact on the name:
        // "_Z3get" does not match "_Z6getter".
        z.add_counted(typed, source_length);
        if (!z.overflow) ks.pair(4, z.text, z.length);
        // A function or variable of internal linkage (static): g++ marks
        // its name with an L.
        key_text l;
        l.add("_ZL");
        l.add_counted(typed, source_length);
        if (!l.overflow) ks.pair(6, l.text, l.length);
        return 0;
    }
    const bool more = typed[name_length] != '\0';
    // "get(int)" is respelled in slot 2 as "get__" under cfront, where the signature follows the
    // underscores, and as "get" under EDG. Slots 0 and 1 stay empty, hence the returned 2.
    if (more || t.first_lt[0] >= 0) {
        char c[key_text_size];
        bool pre = false;
        const int n = sym_mangle_component(st, c, sizeof c, typed, name_length, &pre);
        if (pre) d.key_flags.prefix_only = true;
        key_text k;
        k.add(c, n);
        if ((o & dmo_cfront) && more) k.add("__");
        if (k.overflow) return whole();
        ks.pair(2, k.text, k.length);
        return 2;
    }
    // Neither arguments nor a template: the typed text needs no respelling.
    return whole();
}

}  // namespace ksx
