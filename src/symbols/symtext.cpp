/*
 * Turns symbols, addresses, source lines, registers and value locations into text, either in a
 * caller's buffer or straight on the output line. An address is first looked up as a symbol or
 * function, the symbol is then written as a bare name or a backslash path, and the distance from
 * its start is appended. The format functions return the text length, with 0 for nothing found or
 * a text that does not fit, and the print functions build on them with a local buffer and then fit
 * the result to a width. The path builders leave the length of the last component in st.lookup,
 * and with_offset adds to it, so that value describes the latest text built. Demangling and the
 * prefix, postfix and path settings come from st and are read anew on each call.
 */
#include "symbols/symtext.h"

#include <cstdio>
#include <cstring>

#include "debug/address_classes.h"
#include "debug/register_file.h"
#include "screen/win_output.h"
#include "symbols/demangle.h"
#include "symbols/name_lookup.h"
#include "symbols/symdb_files.h"
#include "symbols/symdb_lookup.h"
#include "symbols/symref.h"

namespace ksx {

namespace {

// A bounded writer: once a text would pass the limit the whole text is
// void.
struct writer {
    // The buffer must hold limit + 1 bytes: a text of exactly limit characters is accepted, and
    // finish() then writes the NUL behind it.
    char* out;
    int limit;
    int n = 0;
    bool overflow = false;
    void put(const char* s, int len) {
        if (overflow || len <= 0 || !s) return;
        // The overflow flag sticks, so a later short piece cannot slip in behind a dropped long
        // one. With limit 10 and n 8, a piece of 3 voids the text, and a following piece of 1 is
        // ignored although it would fit.
        if (n + len > limit) {
            overflow = true;
            return;
        }
        std::memcpy(out + n, s, size_t(len));
        n += len;
    }
    void put(const char* s) { put(s, int(std::strlen(s))); }
    void put(char c) { put(&c, 1); }
    int finish() {
        // A void text becomes an empty one with length 0, which callers treat like "nothing to
        // show".
        if (overflow) n = 0;
        out[n] = 0;
        return n;
    }
};

// The test for a nonzero c comes first because an unset prefix is 0 and would otherwise match a
// NUL character.
bool is_prefix(const symdb_state& st, char c) {
    return c && (c == st.settings.prefix || (st.settings.prefix2 && c == st.settings.prefix2));
}

// The name shown for an entry of a path: demangled when demangling is on
// and the entry is no module or program, else as stored.
void put_path_name(symdb_state& st, writer& w, const symdb_header* h) {
    // The demangler receives no length, so the stored name has to be NUL-terminated. When it
    // returns null the stored name is written.
    if (st.demangle.enabled && h->kind != symk_module && h->kind != symk_program)
        if (const char* d = demangle_cfront_name(st, h->name, 0)) {
            w.put(d);
            return;
        }
    w.put(h->name, h->name_length);
}

// The ancestors of a symbol (BLOCK scopes left out), outermost first.
int ancestors(const symdb_header* s, const symdb_header** chain, int max) {
    // The symbol itself is the first entry collected. The walk goes from the inside out, so when
    // more than max scopes are nested it is the outermost ones that are dropped.
    int n = 0;
    for (const symdb_header* h = s; h && n < max; h = h->parent)
        if (h->kind != symk_block) chain[n++] = h;
    // Reverse: outermost first.
    for (int i = 0; i < n / 2; ++i) {
        const symdb_header* t = chain[i];
        chain[i] = chain[n - 1 - i];
        chain[n - 1 - i] = t;
    }
    return n;
}

// Bounds the stack arrays of the path builders; ancestors() stops there instead of writing past
// them.
constexpr int chain_max = 64;

// Offsets in word-addressed classes count words of 4 bytes.
uint32_t word_class_shift(uint32_t cls) { return class_word_addressed(cls) ? 2 : 0; }

}  // namespace

// --- names ------------------------------------------------------------------------

int copy_symbol_name(symdb_state& st, char* out, const char* name, int length) {
    // A null name or a length below 1 gives an empty text, so callers need not test for it, but
    // out must have room for at least the NUL.
    if (!name || length < 1) {
        out[0] = 0;
        return 0;
    }
    const char* text = name;
    int n = length;
    if (st.demangle.enabled)
        if (const char* d = demangle_cfront_name(st, name, 0)) {
            text = d;
            n = int(std::strlen(d));
        }
    // Prefix and postfix are stripped from the stored spelling, not from a demangled text; text
    // still equal to name means that no demangled text was taken.
    if (text == name) {
        if (st.settings.prefix) {
            // One prefix character is removed, and only if another one does not follow. With
            // prefix '_', "_main" becomes "main", "__main" stays whole, and a lone "_" stays
            // because n must exceed 1.
            if (n > 1 && is_prefix(st, text[0]) && !is_prefix(st, text[1])) {
                ++text;
                --n;
            }
        } else if (st.settings.postfix && n > 1 && text[n - 1] == st.settings.postfix) {
            // The postfix is looked at only when no prefix is set, so a name never loses a
            // character at both ends.
            --n;
        }
    }
    // Cutting to symtext_name_max happens after stripping, so the removed character does not use
    // up room. The caller's buffer needs symtext_name_max + 1 bytes.
    if (n > symtext_name_max) n = symtext_name_max;
    std::memcpy(out, text, size_t(n));
    out[n] = 0;
    return n;
}

// Copies the text as it stands, without demangling or stripping, and cuts it at the same limit as
// copy_symbol_name.
int copy_name_limited(char* out, const char* text) {
    int n = int(std::strlen(text));
    if (n > symtext_name_max) n = symtext_name_max;
    std::memcpy(out, text, size_t(n));
    out[n] = 0;
    return n;
}

// Unlike copy_symbol_name this keeps prefix and postfix characters and allows the longer path
// limit, so out must hold symtext_path_limit + 1 bytes.
int copy_name_demangled(symdb_state& st, char* out, const char* name, int length) {
    const char* text = name;
    int n = length;
    if (st.demangle.enabled)
        if (const char* d = demangle_cfront_name(st, name, 0)) {
            text = d;
            n = int(std::strlen(d));
        }
    // Stored names run up to 65,535 bytes; the text buffer holds 4,096.
    if (n > symtext_path_limit) n = symtext_path_limit;
    std::memcpy(out, text, size_t(n));
    out[n] = 0;
    return n;
}

// --- paths ------------------------------------------------------------------------

int format_symbol_full_path(symdb_state& st, char* out, const symdb_header* s) {
    // Components go through copy_symbol_name, so each is stripped and cut to symtext_name_max,
    // whereas path_of writes the names unstripped.
    const symdb_header* chain[chain_max];
    const int n = ancestors(s, chain, chain_max);
    writer w{out, symtext_path_limit};
    char name[symtext_name_max + 1];
    int first = 0;
    // With path_switch set the text starts with two backslashes, this one and the separator of the
    // first component: "\\prog\mod\sym". Without it the outermost entry is dropped, giving
    // "\mod\sym", unless it is the sole entry.
    if (st.settings.path_switch)
        w.put('\\');
    else if (n > 1)
        first = 1;  // the program is left out
    int last = 0;
    for (int i = first; i < n; ++i) {
        w.put('\\');
        last = copy_symbol_name(st, name, chain[i]->name, chain[i]->name_length);
        w.put(name, last);
    }
    st.lookup.last_component_length = last;
    return w.finish();
}

namespace {

// Shared by the two path forms; files chooses whether a module is shown by its source file name. A
// module without a source file falls back to its own name.
int path_of(symdb_state& st, char* out, const symdb_header* s, bool files, int limit) {
    const symdb_header* chain[chain_max];
    const int n = ancestors(s, chain, chain_max);
    writer w{out, limit};
    int first = 0;
    if (st.settings.path_switch)
        w.put('\\');
    else
        first = 1;  // the outermost entry (the program) is left out
    int last = 0;
    for (int i = first; i < n; ++i) {
        const symdb_header* h = chain[i];
        w.put('\\');
        // Remembered behind the separator, so the component length counts the name without its
        // backslash, whichever of the two branches writes it.
        const int before = w.n;
        if (files && h->kind == symk_module) {
            if (const symdb_source_file* f = module_source_file(st, h)) {
                w.put(f->name, f->name_length);
                last = w.n - before;
                continue;
            }
        }
        put_path_name(st, w, h);
        last = w.n - before;
    }
    st.lookup.last_component_length = last;
    return w.finish();
}

}  // namespace

int format_symbol_path(symdb_state& st, char* out, const symdb_header* s) {
    return path_of(st, out, s, false, symtext_path_limit);
}

int format_symbol_path_with_files(symdb_state& st, char* out, const symdb_header* s) {
    return path_of(st, out, s, true, 245);
}

int format_symbol_name_at(symdb_state& st, char* out, const symdb_header* s, uint32_t offset, uint32_t cls) {
    writer w{out, symtext_path_limit + 1};
    // The bare name is enough in two cases: a register or based symbol whose location range, both
    // ends included, covers offset, or a name for which the choice at this address yields 0. The
    // form test must precede the casts, because location1 and location2 are read only from symbols
    // of the full form.
    const bool bare =
        ((s->flags & (symf_register | symf_based)) && s->form == symform_full &&
         static_cast<const symdb_symbol*>(s)->location1 <= offset && offset <= static_cast<const symdb_symbol*>(s)->location2) ||
        (s->kind != symk_module && s->kind != symk_program &&
         choose_same_named_symbol(st, s->name, 1, offset, cls, nullptr) == 0);
    if (bare) {
        put_path_name(st, w, s);
        st.lookup.last_component_length = w.n;
        return w.finish();
    }
    const symdb_header* chain[chain_max];
    const int n = ancestors(s, chain, chain_max);
    int first = 0;
    // With fewer than two programs loaded the program name tells nothing and is left out, unless
    // it is the whole chain. With more, an extra leading backslash marks a path that begins with
    // the program.
    if (st.programs.count < 2)
        first = n > 1 ? 1 : 0;
    else
        w.put('\\');
    int last = 0;
    for (int i = first; i < n; ++i) {
        w.put('\\');
        const int before = w.n;
        put_path_name(st, w, chain[i]);
        last = w.n - before;
    }
    st.lookup.last_component_length = last;
    return w.finish();
}

namespace {

// Puts the text between backquotes in place; an empty text when the quoted
// form would not fit.
int wrap_in_backquotes(char* out, int length) {
    // The quotes add two characters and the NUL follows them, so the buffer needs length + 3
    // bytes. "a b" of length 3 becomes a text of length 5.
    if (length + 2 > symtext_path_limit) {
        out[0] = 0;
        return 0;
    }
    // Source and target overlap by all but one byte, so this must be memmove. The NUL is written
    // anew below because it is not moved along.
    std::memmove(out + 1, out, size_t(length));
    out[0] = '`';
    out[length + 1] = '`';
    out[length + 2] = 0;
    return length + 2;
}

}  // namespace

// A reference stays unquoted while it consists of letters, digits, '$', '_', backslashes and "::".
// A single colon, a space or an operator character forces the quotes.
int quote_reference(char* out, int length) {
    bool quote = false;
    bool backslash = false, scope = false;
    for (int i = 0; i < length && !quote; ++i) {
        const char c = out[i];
        if (c == '\\') {
            backslash = true;
            // A backslash followed by a digit is quoted, since the line forms of this code write
            // numbers in just that way: "\mod\12" could be read as a line number.
            if (i + 1 < length && out[i + 1] >= '0' && out[i + 1] <= '9') quote = true;
        } else if (c == ':' && i + 1 < length && out[i + 1] == ':') {
            scope = true;
            // Steps over the second colon, which would otherwise be examined alone and force the
            // quotes.
            ++i;
        } else if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '$' ||
                     c == '_')) {
            quote = true;
        }
    }
    // Either separator alone passes, but not both: "A::f" stays bare while "\mod\A::f" is quoted.
    if (backslash && scope) quote = true;
    return quote ? wrap_in_backquotes(out, length) : length;
}

// The weaker rule: a space or a backslash before a digit causes quoting, while other punctuation
// such as '(' or '<' does not.
int quote_if_spaced(char* out, int length) {
    bool quote = false;
    for (int i = 0; i < length; ++i)
        if (out[i] == ' ' || (out[i] == '\\' && i + 1 < length && out[i + 1] >= '0' && out[i + 1] <= '9'))
            quote = true;
    return quote ? wrap_in_backquotes(out, length) : length;
}

int format_symbol_reference(symdb_state& st, char* out, const symdb_header* s, uint32_t offset, uint32_t cls) {
    // The short form that may leave out the path is used only for the PC's offset; elsewhere the
    // path is written, since the bare name was chosen with regard to the address.
    const bool at_pc = offset == symref_pc(st);
    auto build = [&]() {
        return at_pc ? format_symbol_name_at(st, out, s, offset, cls) : format_symbol_path(st, out, s);
    };
    int n = build();
    // A demangled name is useful as a reference only if looking it up leads back. Up to three
    // spellings are tried: the current options, options cleared, and finally the stored name with
    // demangling off.
    if (st.demangle.enabled && n > 0) {
        auto reads_back = [&]() {
            // Only the last component names the symbol; the path is checked
            // by the choice of that name.
            const char* last = std::strrchr(out, '\\');
            return choose_same_named_symbol(st, last ? last + 1 : out, 1, offset, cls, nullptr) == 0;
        };
        if (!reads_back()) {
            const uint32_t options = st.demangle.options;
            // The second attempt is made only when the top bit of the options is set. The options
            // are put back right after the build, so the lookup below already runs under the
            // user's settings.
            if (int32_t(options) < 0) {
                st.demangle.options = 0;
                n = build();
                st.demangle.options = options;
            }
            if (!reads_back()) {
                // Restoring to true is correct because this branch is reached only with demangling
                // enabled.
                st.demangle.enabled = false;
                n = build();
                st.demangle.enabled = true;
            }
        }
    }
    // Quoting comes last: the check above searches for the final component in out, and backquotes
    // would become part of that name.
    return quote_reference(out, n);
}

int format_symbol_name_at_pc(symdb_state& st, char* out, const symdb_header* s) {
    return format_symbol_reference(st, out, s, symref_pc(st), symref_pc_class(st));
}

// --- address forms ------------------------------------------------------------------

int format_symbol_offset(symdb_state& st, char* out, uint32_t start, uint32_t address, uint32_t cls) {
    if (class_part_of(cls) == class_cp) return st.services.instruction_offset_text(out, start, address, cls);
    // Example: start 0x1000 and address 0x1010 give 0x10 bytes, written as "0x10", or as "0x4" in
    // a word-addressed class. The buffer must hold 16 bytes.
    const uint32_t distance = (address - start) >> word_class_shift(cls);
    return std::snprintf(out, 16, "0x%X", distance);
}

namespace {

// The text, then "+" and the offset when the address lies above start
// (none past the limit when limited).
int with_offset(symdb_state& st, char* out, int n, uint32_t start, uint32_t address, uint32_t cls, bool limited) {
    // Passes an empty result through unchanged, so callers can hand in the return value of a
    // format function without testing it first.
    if (n <= 0 || address == start) return n;
    // A return of 0 here or below leaves the name in out, so callers must go by the returned
    // length and not by the text.
    if (limited && ((address - start) >> word_class_shift(cls)) > uint32_t(symtext_offset_limit)) return 0;
    char off[32];
    const int k = format_symbol_offset(st, off, start, address, cls);
    if (n + 1 + k > symtext_path_limit) return 0;
    out[n] = '+';
    std::memcpy(out + n + 1, off, size_t(k) + 1);
    // The offset counts as part of the last component: for "\mod\sym+0x4" the length grows from 3
    // to 7.
    st.lookup.last_component_length += k + 1;
    return n + 1 + k;
}

}  // namespace

// Writes the path with a distance of any size. The symbol's own access class, not the requested
// cls, decides whether the distance counts bytes or words.
int format_address_symbolic(symdb_state& st, char* out, uint32_t offset, uint32_t cls) {
    out[0] = 0;
    const symdb_symbol* s = find_symbol_at_address(st, offset, cls);
    if (!s) return 0;
    return with_offset(st, out, format_symbol_path(st, out, s), s->start, offset, s->access_class, false);
}

int format_address_at_pc_form(symdb_state& st, char* out, uint32_t offset, uint32_t cls) {
    out[0] = 0;
    const symdb_symbol* s = find_symbol_at_address(st, offset, cls);
    // Symbols starting at 0 or at the top address are not used as a base in this form, even when
    // the address matches exactly.
    if (!s || s->start == 0 || s->start == 0xFFFFFFFFu) return 0;
    // The same limit is applied again in with_offset; testing it here avoids building a name, with
    // its lookups, that would be thrown away.
    if (((offset - s->start) >> word_class_shift(s->access_class)) > uint32_t(symtext_offset_limit)) return 0;
    return with_offset(st, out, format_symbol_name_at_pc(st, out, s), s->start, offset, s->access_class, true);
}

int format_address_in_function(symdb_state& st, char* out, uint32_t offset, uint32_t cls) {
    out[0] = 0;
    const symdb_symbol* s = find_function_at_address(st, offset, cls);
    // A function takes precedence over a symbol found at the same address, so a label inside a
    // function does not become the base. Symbols are the fallback for addresses outside functions.
    if (!s) s = find_symbol_at_address(st, offset, cls);
    if (!s) return 0;
    return with_offset(st, out, format_symbol_path(st, out, s), s->start, offset, s->access_class, true);
}

namespace {

const symdb_symbol* function_or_symbol(symdb_state& st, uint32_t offset, uint32_t cls) {
    const symdb_symbol* s = find_function_at_address(st, offset, cls);
    return s ? s : find_symbol_at_address(st, offset, cls);
}

// Writes the item with a signed distance. The item can begin above the address because the callers
// may look it up at the last byte of a range instead of the first.
int item_text(symdb_state& st, char* out, const symdb_symbol* s, uint32_t address, bool full_path) {
    int n;
    if (full_path) {
        n = format_symbol_path(st, out, s);
    } else {
        n = copy_symbol_name(st, out, s->name, s->name_length);
        st.lookup.last_component_length = n;
    }
    if (n <= 0) return 0;
    if (s->start < address) return with_offset(st, out, n, s->start, address, s->access_class, true);
    if (s->start > address) {
        char off[32];
        // Example: an item at 0x1008 seen from 0x1000 gives "name-0x8", or "name-0x2" in a
        // word-addressed class. This direction has no distance limit, only the length limit.
        const uint32_t distance = (s->start - address) >> word_class_shift(s->access_class);
        const int k = std::snprintf(off, sizeof off, "-0x%X", distance);
        if (n + k > symtext_path_limit) return 0;
        std::memcpy(out + n, off, size_t(k) + 1);
        return n + k;
    }
    return n;
}

}  // namespace

int format_address_in_item(symdb_state& st, char* out, uint32_t offset, uint32_t cls, uint32_t size,
                           bool full_path) {
    // A null out turns the call into a mere test whether an item exists, answered by 1 or 0
    // further down.
    if (out) out[0] = 0;
    uint32_t looked = offset;
    const int align = st.services.prefetch_alignment();
    // With an alignment above 1 the range may begin before the item of interest, so its last byte
    // is looked up. Offset 0x1000 and size 4 look at 0x1003, and size becomes 3 for the comparison
    // below.
    if (align > 1) {
        if (size < 1) size = 1;
        looked = offset + size - 1;
        size -= 1;
    }
    const symdb_symbol* s = function_or_symbol(st, looked, cls);
    if (size > 0) {
        const symdb_symbol* at_first = function_or_symbol(st, offset, cls);
        // The item at the first byte wins if it begins near enough. With size now 3, one starting
        // at 0x1000 is taken (0 < 3), while one starting at 0x0FFD has distance 3 and yields to
        // the item at the last byte.
        if (at_first && at_first != s && offset - at_first->start < size) s = at_first;
    }
    if (!s) return 0;
    if (!out) return 1;
    return item_text(st, out, s, offset, full_path);
}

int format_address_in_item_short(symdb_state& st, char* out, uint32_t offset, uint32_t cls, uint32_t size) {
    out[0] = 0;
    // Same choice as format_address_in_item, but always by the last byte and whatever the
    // alignment. A size of 0 counts as 1, so the subtraction cannot fall below offset.
    const uint32_t looked = offset + (size > 1 ? size : 1) - 1;
    const symdb_symbol* s = function_or_symbol(st, looked, cls);
    if (size > 1) {
        const symdb_symbol* at_first = function_or_symbol(st, offset, cls);
        if (at_first && at_first != s && offset - at_first->start < size - 1) s = at_first;
    }
    if (!s) return 0;
    return item_text(st, out, s, offset, false);
}

int format_address_with_line(symdb_state& st, char* out, uint32_t offset, uint32_t cls) {
    out[0] = 0;
    const symdb_line* at = find_line_at_address(st, offset, cls);
    const symdb_symbol* s = function_or_symbol(st, offset, cls);
    const symdb_line* first = s ? find_line_at_address(st, s->start, s->access_class) : nullptr;
    // The form needs the address and the function start to lie in the same file with the line not
    // before the first one; otherwise the difference below would wrap. Such addresses get the
    // plain offset form.
    if (!at || !s || !first || at->file != first->file || at->column < first->column)
        return format_address_at_pc_form(st, out, offset, cls);
    writer w{out, symtext_path_limit};
    char name[symtext_path_size];
    const int n = format_symbol_name_at_pc(st, name, s);
    w.put(name, n);
    char num[32];
    // At the function's first address the name alone is enough. Elsewhere the number is relative
    // to the function: column values 120 and 100 give "name\20".
    if (at->start != s->start) {
        // Both arguments are evaluated before put runs, so num is already filled when its
        // characters are copied.
        w.put(num, std::snprintf(num, sizeof num, "\\%u", uint32_t(at->column - first->column)));
        if (st.space.level >= 1 && at->column_start != -1)
            w.put(num, std::snprintf(num, sizeof num, "\\%u", uint32_t(uint16_t(at->column_start))));
    }
    // The distance is counted from the start of the line record, not of the function, because the
    // line number already covers the rest.
    if (at->start < offset) {
        const uint32_t distance = (offset - at->start) >> word_class_shift(s->access_class);
        if (distance > uint32_t(symtext_offset_limit)) {
            out[0] = 0;
            return 0;
        }
        char off[32];
        const int k = format_symbol_offset(st, off, at->start, offset, s->access_class);
        w.put('+');
        w.put(off, k);
    }
    return w.finish();
}

int format_line_reference(symdb_state& st, char* out, uint32_t offset, uint32_t cls) {
    out[0] = 0;
    const symdb_line* l = find_line_at_address(st, offset, cls);
    if (!l) return 0;
    writer w{out, symtext_path_limit};
    char num[32];
    w.put('\\');
    if (l->file) w.put(l->file->name, l->file->name_length);
    const bool columns = st.space.level >= 1;
    w.put(num, std::snprintf(num, sizeof num, "\\%u", uint32_t(l->line)));
    if (columns && l->column_start != -1)
        w.put(num, std::snprintf(num, sizeof num, "\\%u", uint32_t(uint16_t(l->column_start))));
    w.put(num, std::snprintf(num, sizeof num, "--%u", uint32_t(l->column)));
    if (columns && l->column_end != -1)
        w.put(num, std::snprintf(num, sizeof num, "\\%u", uint32_t(uint16_t(l->column_end))));
    if (l->start < offset) {
        // A line record carries no class of its own here; it comes from the file, or from the load
        // default when the record has no file.
        const uint32_t line_class = l->file ? l->file->access_class : st.load.default_class;
        char off[32];
        const int k = format_symbol_offset(st, off, l->start, offset, line_class);
        w.put('+');
        w.put(off, k);
    }
    return w.finish();
}

// --- storage ---------------------------------------------------------------------------

int format_storage_text(symdb_state& st, char* out, const symdb_symbol* s) {
    out[0] = 0;
    // The form is tested before the type is read, so a minimal symbol is turned away without
    // looking at its type.
    if (s->form == symform_minimal || !s->type) return 0;
    const char* prefix;
    // The flag word is compared as a whole, so one extra bit leads to the default "(const ". Where
    // a variant with 0x80 is to read the same, it has its own label, as 0x14 and 0x94 do.
    switch (s->flags) {
        case 0x11: prefix = "(global register "; break;
        case 0x12: prefix = "(static register "; break;
        case 0x14:
        case 0x94: prefix = "(register "; break;
        case 0x21: prefix = "(global based "; break;
        case 0x22: prefix = "(static based "; break;
        case 0x24:
        case 0xA4: prefix = "(auto "; break;
        case 0x41: prefix = "("; break;
        case 0x42:
        case 0x44:
        case 0xC4: prefix = "(static "; break;
        case 0x64:
        case 0xE4: prefix = "(overlay "; break;
        default: prefix = "(const "; break;
    }
    writer w{out, symtext_path_limit};
    w.put(prefix);
    char name[symtext_path_size];
    const int n = copy_name_demangled(st, name, s->type->name, s->type->name_length);
    w.put(name, n);
    w.put(')');
    return w.finish();
}

// --- printing ----------------------------------------------------------------------------

void print_fitted(const char* text, int n, int width, bool pad) {
    if (width < 1) return;
    // The end of the text is kept, since the symbol name and offset stand there. Ten characters in
    // width 4 print as the mark and the last three; width 1 leaves only the mark.
    if (n > width) {
        out_char(uint8_t(symtext_continuation));
        out_text(text + n - (width - 1), width - 1);
        return;
    }
    out_text(text, n);
    if (pad && n < width) win_fill_chars(' ', width - n);
}

int print_address_symbolic_padded(symdb_state& st, uint32_t offset, uint32_t cls, int width) {
    char text[symtext_path_size];
    const int n = format_address_symbolic(st, text, offset, cls);
    print_fitted(text, n, width, true);
    return width;
}

int print_address_symbolic(symdb_state& st, uint32_t offset, uint32_t cls, int width) {
    char text[symtext_path_size];
    const int n = format_address_symbolic(st, text, offset, cls);
    print_fitted(text, n, width, false);
    // Returns the columns actually used, at most width, so the caller can go on behind the text;
    // the padded variant returns the full width.
    return n > width ? width : n;
}

void print_address_in_function(symdb_state& st, uint32_t offset, uint32_t cls, int width) {
    if (width == 0) return;
    char text[symtext_path_size];
    const int n = format_address_in_function(st, text, offset, cls);
    print_fitted(text, n, width, true);
}

void print_symbol_path_fitted(symdb_state& st, const symdb_header* s, int width) {
    char text[symtext_path_size];
    const int n = format_symbol_path(st, text, s);
    print_fitted(text, n, width, true);
}

void print_symbol_label_at(symdb_state& st, uint32_t offset, uint32_t cls, int width) {
    const symdb_symbol* s = find_symbol_starting_at(st, offset, cls);
    if (!s) {
        // Without a symbol starting exactly here the column is still filled with blanks, which
        // keeps what follows aligned.
        win_fill_chars(' ', width > 0 ? width : 0);
        return;
    }
    char name[symtext_path_size];
    const int n = copy_name_demangled(st, name, s->name, s->name_length);
    // The colon needs a column too. In width 8 a name of 7 just fits, while a name of 8 is cut to
    // 6 characters plus mark and colon.
    if (width - n < 1) {
        if (width >= 2) out_text(name, width - 2);
        out_char(uint8_t(symtext_continuation));
        out_char(':');
        return;
    }
    out_text(name, n);
    out_char(':');
    if (width - n - 1 > 0) win_fill_chars(' ', width - n - 1);
}

int copy_symbol_name_fitted(symdb_state& st, char* out, uint32_t offset, uint32_t cls, uint32_t value, int base,
                            int width) {
    out[0] = 0;
    if (width < 1) return 0;
    const symdb_symbol* s = find_symbol_for_operand(st, offset, cls, value, base);
    if (!s) return 0;
    char name[symtext_path_size];
    const int n = copy_name_demangled(st, name, s->name, s->name_length);
    // The NUL is copied as well, hence n + 1. In both outcomes out needs width + 1 bytes.
    if (n <= width) {
        std::memcpy(out, name, size_t(n) + 1);
        return n;
    }
    // Here the beginning of the name is kept and the mark stands at the end, the opposite of
    // print_fitted. Width 5 turns "counter" into "coun" and the mark.
    std::memcpy(out, name, size_t(width - 1));
    out[width - 1] = symtext_continuation;
    out[width] = 0;
    return width;
}

void print_symbol_name_fitted(symdb_state& st, uint32_t offset, uint32_t cls, uint32_t value, int base, int width) {
    char text[symtext_path_size];
    // The callee writes its NUL at text[width], so the largest width the local buffer allows is
    // one less than its size.
    if (width >= symtext_path_size) width = symtext_path_size - 1;
    const int n = copy_symbol_name_fitted(st, text, offset, cls, value, base, width);
    if (n > 0) out_text(text, n);
}

int print_variable_at_address(symdb_state& st, uint32_t offset, uint32_t cls, uint32_t value, int base) {
    const symdb_symbol* s = find_symbol_for_operand(st, offset, cls, value, base);
    // Symbols of other kinds print nothing and return 0, which lets the caller choose another
    // presentation.
    if (!s || s->kind != symk_variable) return 0;
    char text[symtext_path_size];
    const int n = format_storage_text(st, text, s);
    if (n > 0) {
        out_text(text, n);
        out_char(' ');
    }
    // The name is printed as stored, without demangling or prefix removal, though the type name
    // before it may be demangled.
    out_text(s->name, s->name_length);
    return 1;
}

void print_storage_text(symdb_state& st, const symdb_symbol* s) {
    char text[symtext_path_size];
    const int n = format_storage_text(st, text, s);
    if (n > 0) out_text(text, n);
}

void print_storage_text_fitted(symdb_state& st, const symdb_symbol* s, int width) {
    if (width < 1) return;
    char text[symtext_path_size];
    const int n = format_storage_text(st, text, s);
    if (n <= width) {
        out_text(text, n);
        return;
    }
    // Cuts at the end so that the storage word at the front, such as "(static ", survives.
    out_text(text, width - 1);
    out_char(uint8_t(symtext_continuation));
}

// --- names and paths into the line -------------------------------------------------------

void print_symbol_name(symdb_state& st, const char* name, int length) {
    if (length < 1) return;
    char text[symtext_path_size];
    const int n = copy_symbol_name(st, text, name, length);
    out_text(text, n);
}

void print_name_demangled(symdb_state& st, const char* name, int length) {
    char text[symtext_path_size];
    const int n = copy_name_demangled(st, text, name, length);
    if (n > 0) out_text(text, n);
}

// A null type is allowed and prints nothing.
void print_type_name(symdb_state& st, const symdb_type* type) {
    if (type) print_name_demangled(st, type->name, type->name_length);
}

void print_member_name(symdb_state& st, const char* name, int length) { print_name_demangled(st, name, length); }

void print_symbol_full_path(symdb_state& st, const symdb_header* s) {
    char text[symtext_path_size];
    // Uses the format_symbol_path form, so names keep their prefix characters and are not cut at
    // symtext_name_max.
    const int n = format_symbol_path(st, text, s);
    if (n > 0) out_text(text, n);
}

void print_symbol_path_right(symdb_state& st, const symdb_header* s, int width) {
    if (width < 1) return;
    char text[symtext_path_size];
    const int n = format_symbol_path(st, text, s);
    // Blanks go in front, so the path ends at the right edge. A path that is too long gets no
    // blanks and is cut at its front by print_fitted.
    if (n < width) win_fill_chars(' ', width - n);
    print_fitted(text, n, width, false);
}

// --- address forms into the line --------------------------------------------------------

void print_address_in_item_padded(symdb_state& st, uint32_t offset, uint32_t cls, uint32_t size, int width,
                                  bool full_path) {
    char text[symtext_path_size];
    const int n = format_address_in_item(st, text, offset, cls, size, full_path);
    print_fitted(text, n, width, true);
}

void print_address_in_item(symdb_state& st, address_settings& as, const address_value& a, uint32_t size,
                           bool full_path) {
    char text[symtext_path_size];
    const int n = format_address_in_item(st, text, a.offset, a.mode, size, full_path);
    // When no item is found or its text does not fit, the numeric address is printed instead, so
    // something appears either way.
    if (n > 0)
        out_text(text, n);
    else
        print_address(as, a);
}

void print_physical_address_symbolic(symdb_state& st, address_settings& as, const address_value& a) {
    uint32_t physical = 0;
    // A nonzero result counts as a failed translation; nothing is printed, not even the separating
    // blank.
    if (st.services.mmu_translate(a.offset, a.mode, &physical) != 0) return;
    address_value p = a;
    p.offset = physical;
    p.mode = a.mode | acc_absolute;  // a physical address is not translated again
    print_address_column(as, p);
    out_char(' ');
    char text[symtext_path_size];
    // With an alignment above 1 this looks at physical + 4094 and prefers the item at the address
    // itself if that begins less than 4094 bytes below.
    const int n = format_address_in_item(st, text, physical, p.mode, 4095, true);
    if (n > 0) out_text(text, n);
}


// --- register locations ---------------------------------------------------------------

namespace {

// Names of the register numbers 40 to 63.
constexpr const char* special_register_names[] = {
    "SPRG0", "SPRG1", "SPRG2", "SPRG3", "SRR0", "SRR1", "SRR2", "SRR3", "EAR", "PVR",  "ECR",  "IABR",
    "DSISR", "DAR",   "DEC",   "DABR",  "ESR",  "DEAR", "EVPR", "TB",   "TBU", "DCCR", "ICCR", "IMMR",
};
// Ties the table to the range 40 to 63, which put_register_name indexes without a further check.
// It guards the count but not the order of the names.
static_assert(sizeof special_register_names / sizeof special_register_names[0] == 24);
// Registers 32 to 39, indexed by n - 32, so the eight entries must keep their places.
constexpr const char* control_register_names[] = {"SP", "IP", "CR", "MSR", "LR", "CTR", "XER", "XSP"};

// The name of register number n (0-255) into w.
void put_register_name(writer& w, uint32_t n) {
    char num[16];
    auto numbered = [&](const char* prefix, uint32_t k) {
        w.put(prefix);
        w.put(num, std::snprintf(num, sizeof num, "%u", k));
    };
    if (n < 32) numbered("R", n);
    else if (n < 40) w.put(control_register_names[n - 32]);
    else if (n < 64) w.put(special_register_names[n - 40]);
    else if (n < 96) numbered("F", n - 64);
    else if (n < 128) numbered("VR", n - 96);
    else if (n < 160) numbered("SPER", n - 128);
    else w.put('?');
}

constexpr int composite_entries_max = 16;

}  // namespace

int format_register_location(symdb_state& st, char* out, uint32_t word) {
    writer w{out, symtext_register_location_max - 1};
    // This value must be tested first, as it would otherwise fall into the last branch and be
    // decoded as a class list.
    if (word == 0xFFFFFFFFu) {
        w.put("none");
    } else if (word < 0x100) {
        put_register_name(w, word);
    } else if (word < 0x10000000u) {
        // The low byte is the register and the rest a position stored plus one. 0x305 gives
        // "R5.2"; the word is at least 0x100 here, so the subtraction cannot wrap.
        put_register_name(w, word & 0xFF);
        char num[16];
        w.put('.');
        w.put(num, std::snprintf(num, sizeof num, "%u", (word >> 8) - 1));
    } else {
        const symdb_type_ref_list& list = symdb_decode_class_list(st, word);
        constexpr int list_size = int(sizeof list.entries / sizeof list.entries[0]);
        int n = 0;
        while (n < list_size && list.entries[n].flag != class_ref_end) ++n;
        if (n > composite_entries_max) {
            w.put("???");
        } else {
            // Entries are written from last to first: a list of R3 then R4 reads "R4:R3". The
            // colon is left out after entry 0, and an entry not marked as used still holds its
            // place with '?'.
            for (int i = n - 1; i >= 0; --i) {
                const symdb_class_ref& e = list.entries[i];
                if (e.flag == class_ref_used) put_register_name(w, e.class_number & 0xFF);
                else w.put('?');
                if (i > 0) w.put(':');
            }
        }
    }
    return w.finish();
}

// --- locations of HLL values ------------------------------------------------------------

void print_location(symdb_state& st, address_settings& as, const value_location& v, int32_t offset, int32_t bit,
                    bool column_form) {
    // Taken before the bracket is written, because the padding at the end is measured from here.
    const int first_column = output().column;
    out_char('[');
    switch (v.kind) {
        case vloc_none: out_char('-'); break;
        case vloc_memory: {
            address_value a{};
            a.kind = adr_kind_std;
            // The additions are unsigned, so a negative offset or displacement wraps around to the
            // lower address as intended by the sum.
            a.offset = v.offset + uint32_t(offset) + uint32_t(v.displacement);
            a.mode = v.access_class;
            if (column_form) print_address_column(as, a);
            else print_address(as, a);
            break;
        }
        case vloc_register: {
            char text[symtext_register_location_max];
            out_text(text, format_register_location(st, text, uint32_t(v.register_word)));
            break;
        }
        // Other kinds leave the brackets empty, and a bit number may still follow.
        default: break;
    }
    if (v.bit_field) {
        int n = bit & 7;
        // Bit 0x100 makes the count run from the other end of the byte: bit 2 is shown as 5.
        if (v.bit_field & 0x100) n = 7 - n;
        out_char('.');
        out_char(uint8_t('0' + n));
    }
    out_text("] ", 2);
    if (column_form) {
        const int end = first_column + as.column_width + 5;
        // Moves forward only; a location already wider than the column is left as it is.
        if (output().column < end) win_goto_column(end);
    }
}

void print_location_parts(symdb_state& st, address_settings& as, const value_location& v, bool column_form) {
    // Splits the bit offset into bytes and a remainder: 19 moves the address by 2, and
    // print_location shows bit 3 from 19 & 7.
    if (v.bit_field) print_location(st, as, v, v.bit_offset / 8, v.bit_offset, column_form);
    else print_location(st, as, v, 0, 0, column_form);
}

// Gives fixed widths by kind without formatting the value. A memory location counts 13, or 18 with
// a bit field.
int location_width(const value_location& v) {
    int n = 0;
    switch (v.kind) {
        case vloc_none: n = 1; break;
        case vloc_memory: n = 12; break;
        case vloc_register: n = 5; break;
        default: break;
    }
    return n + (v.bit_field ? 6 : 1);
}

int format_location_storage(symdb_state& st, char* out, const value_location& v) {
    const char* prefix;
    switch (v.kind) {
        case vloc_none: prefix = "("; break;
        // In memory, a register word of -1 means that no register takes part, which is shown as
        // static; any other value is shown as auto.
        case vloc_memory: prefix = v.register_word == -1 ? "(static " : "(auto "; break;
        case vloc_register: prefix = "(register "; break;
        case vloc_host: prefix = "(internal "; break;
        default: out[0] = 0; return 0;
    }
    writer w{out, symtext_path_limit};
    w.put(prefix);
    // Without a type the parentheses close right after the storage word, as in "(static )".
    if (v.type) {
        char name[symtext_path_size];
        w.put(name, copy_name_demangled(st, name, v.type->name, v.type->name_length));
    }
    w.put(')');
    return w.finish();
}

void print_location_storage(symdb_state& st, const value_location& v) {
    char text[symtext_path_size];
    const int n = format_location_storage(st, text, v);
    if (n > 0) out_text(text, n);
}

int location_storage_length(symdb_state& st, const value_location& v) {
    char text[symtext_path_size];
    // Builds the whole text in a scratch buffer just for its length, so the result agrees with
    // what print_location_storage prints under the same settings.
    return format_location_storage(st, text, v);
}

}  // namespace ksx
