// The ORTI reader: lines cleaned of comments, tokens, the declaration and
// instance grammar, and the services over the items it keeps.
#include "osaware/orti.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "core/message.h"
#include "files/file_layer.h"
#include "osaware/task_model.h"

namespace ksx {

namespace {

// One lexical unit of the cleaned text. A quoted token keeps its opening quote in text, so an item
// filled from it can later be told from a plain number by its first character. The line is the one
// the token starts on, also when a quoted text runs over several.
struct token {
    std::string text;
    int line = 0;
    bool quoted = false;
};

// Maps a type keyword to its code and to the column width in characters that its values need in a
// window.
struct base_type_row {
    const char* name;
    int code;
    int width;
};
// The unsigned widths match what orti_format_value prints: UINT16 gives "0x" and four digits, so
// 6. The signed rows have one column more, though they are printed in the same unsigned form.
constexpr base_type_row base_types[] = {
    {"UINT8", obt_uint8, 4},   {"UINT16", obt_uint16, 6}, {"UINT32", obt_uint32, 10}, {"UINT64", obt_uint64, 18},
    {"INT8", obt_int8, 5},     {"INT16", obt_int16, 7},   {"INT32", obt_int32, 11},   {"INT64", obt_int64, 19},
    {"FLOAT", obt_float, 20},  {"STRING", obt_string, 10}, {"ADDRESS", obt_address, 10},
};

// The match is case-sensitive. A null result is no error by itself: the ENUM branch uses it to see
// that no base type precedes the '['.
const base_type_row* base_type_named(const std::string& name) {
    for (const base_type_row& r : base_types)
        if (name == r.name) return &r;
    return nullptr;
}

// The cast keeps isalnum defined for bytes above 0x7f where char is signed. Digits count as word
// starts, so names and numbers come out of the tokenizer as the same kind of token.
bool word_start(char c) { return std::isalnum(uint8_t(c)) || c == '_' || c == '$'; }
bool word_char(char c) { return word_start(c) || c == '@'; }

// Lines cleaned of comments and escapes; a quoted text may go on over the
// next line. The cleaned lines are joined by '\n'.
std::string clean_text(const std::string& text) {
    std::string out;
    // Both states live outside the line loop, so that a comment or a quoted text stays open over
    // the line end.
    bool in_comment = false, in_quote = false;
    int number = 0;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        ++number;
        // The tokenizer does not skip '\r' as white space, so one left at the line end would
        // become a token of its own.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // The text of the line is dropped but its '\n' is still written, so the line numbers
        // counted by tokenize stay those of the source.
        if (line.size() > size_t(orti_line_max)) {
            char b[80];
            std::snprintf(b, sizeof b, "!!Line %d too long - ignored.", number);
            msg_show_warning(b);
            out += '\n';
            continue;
        }
        for (size_t i = 0; i < line.size(); ++i) {
            const char c = line[i];
            if (in_comment) {
                if (c == '*' && i + 1 < line.size() && line[i + 1] == '/') {
                    in_comment = false;
                    ++i;
                }
                continue;
            }
            if (in_quote) {
                out += c;
                if (c == '"') in_quote = false;
                continue;
            }
            if (c == '"') {
                in_quote = true;
                out += c;
            } else if (c == '/' && i + 1 < line.size() && line[i + 1] == '*') {
                in_comment = true;
                ++i;
            } else if (c == '/' && i + 1 < line.size() && line[i + 1] == '/') {
                break;
            } else if (c == '\\') {
                if (i + 1 < line.size()) out += line[++i];
            } else {
                out += c;
            }
        }
        out += '\n';
    }
    return out;
}

// Splits the cleaned text into quoted texts, words and single punctuation characters. Lines are
// counted by '\n', which works because clean_text writes one for each source line.
std::vector<token> tokenize(const std::string& cleaned) {
    std::vector<token> out;
    int line = 1;
    size_t i = 0;
    const size_t n = cleaned.size();
    while (i < n) {
        const char c = cleaned[i];
        if (c == '\n') {
            ++line;
            ++i;
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\f' || c == '\v') {
            ++i;
            continue;
        }
        token t;
        t.line = line;
        if (c == '"') {
            t.quoted = true;
            t.text += c;
            ++i;
            bool warned = false;
            while (i < n) {
                const char q = cleaned[i++];
                // A line break inside quotes is counted but not stored: "ab, break, cd" on two
                // lines joins without a gap, apart from blanks the lines themselves hold.
                if (q == '\n') {
                    ++line;
                    continue;
                }
                // The limit includes the opening quote. Past it the scan still runs on to the
                // closing quote, so that the tokens behind it stay in step; the stored text then
                // has no closing quote.
                if (t.text.size() >= size_t(orti_quoted_max)) {
                    if (!warned) {
                        char b[80];
                        std::snprintf(b, sizeof b, "!!Expression in line %d too long - truncated.", t.line);
                        msg_show_warning(b);
                        warned = true;
                    }
                    if (q == '"') break;
                    continue;
                }
                t.text += q;
                if (q == '"') break;
            }
        } else if (word_start(c)) {
            while (i < n && word_char(cleaned[i])) t.text += cleaned[i++];
        } else {
            // Any other character is a token by itself, which is how the parser gets its braces,
            // '=', ',' and ';'. A '@' that starts no word lands here too.
            t.text = c;
            ++i;
        }
        out.push_back(std::move(t));
    }
    return out;
}

// A quoted text without its quotes.
std::string unquote(const std::string& s) {
    if (s.empty() || s[0] != '"') return s;
    std::string r = s.substr(1);
    // The closing quote can be missing when the tokenizer truncated the text, so it is removed
    // only if present.
    if (!r.empty() && r.back() == '"') r.pop_back();
    return r;
}

// Reads a plain number, hexadecimal with 0x, else decimal: "0x1F" gives 1 * 16 + 15 = 31, and
// "010" gives 10, not octal. Returns false on an empty text or a foreign character and leaves *v
// as it was. Values beyond 64 bits wrap.
bool parse_number(const std::string& s, uint64_t* v) {
    if (s.empty()) return false;
    uint64_t r = 0;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        for (size_t i = 2; i < s.size(); ++i) {
            if (!std::isxdigit(uint8_t(s[i]))) return false;
            r = r * 16 + uint64_t(std::isdigit(uint8_t(s[i])) ? s[i] - '0' : (std::toupper(uint8_t(s[i])) - 'A' + 10));
        }
    } else {
        for (char c : s) {
            if (!std::isdigit(uint8_t(c))) return false;
            r = r * 10 + uint64_t(c - '0');
        }
    }
    *v = r;
    return true;
}

// Recursive descent over the token list, writing its results into t.orti.items. The token list
// does not change while parsing, so references to tokens stay valid; the item list grows, so items
// are linked by index and references to them end at the next add().
struct parser {
    task_state& t;
    std::vector<token> tokens;
    size_t at = 0;

    std::vector<orti_item>& items() { return t.orti.items; }
    // Line of the token consumed last, or of the first token when none has been: with at == 3 it
    // is tokens[2]. As expect() and next() consume before they check, this is the offending
    // token's line.
    int current_line() const {
        if (tokens.empty()) return 1;
        return tokens[std::min(at, tokens.size()) - (at > 0 ? 1 : 0)].line;
    }
    // The parameter has to be set before the raise, since the message takes its line number from
    // it.
    [[noreturn]] void syntax() {
        msg_set_param(0, std::to_string(current_line()));
        raise_message("#emu_ortisynt");
    }
    bool at_end() const { return at >= tokens.size(); }
    const token& next() {
        if (at_end()) raise_message("#emu_ortiend");
        return tokens[at++];
    }
    const token* peek() const { return at_end() ? nullptr : &tokens[at]; }
    // Consumes the token only on a match. Quoted tokens do not match, so a quoted "}" cannot close
    // a block.
    bool accept(const char* text) {
        if (!at_end() && !tokens[at].quoted && tokens[at].text == text) {
            ++at;
            return true;
        }
        return false;
    }
    void expect(const char* text) {
        const token& k = next();
        if (k.quoted || k.text != text) syntax();
    }
    // Needs an unquoted name or number, while value() below also takes a quoted text. Both fail on
    // punctuation.
    const token& word() {
        const token& k = next();
        if (k.quoted || !word_start(k.text[0])) syntax();
        return k;
    }
    const token& value() {
        const token& k = next();
        if (!k.quoted && !word_start(k.text[0])) syntax();
        return k;
    }
    // Returns the new item's index, the form in which items refer to each other. The push may move
    // the list, which invalidates references held by the caller.
    int add(orti_item i) {
        items().push_back(std::move(i));
        return int(items().size()) - 1;
    }

    // Checks the optional VERSION block and discards its content; no item results from it. The
    // value behind OSSEMANTICS may be followed by a comma and a second one.
    void version() {
        expect("{");
        for (;;) {
            const token& k = next();
            if (k.quoted) syntax();
            if (k.text == "}") break;
            if (k.text == ";") continue;
            if (k.text == "KOIL") {
                expect("=");
                value();
            } else if (k.text == "OSSEMANTICS") {
                expect("=");
                value();
                if (accept(",")) value();
            } else {
                syntax();
            }
        }
        accept(";");
    }

    // One attribute: optional TOTRACE, a type, a name, an optional comma with a quoted
    // description, and ';'. The type ends up as one number, either a base type code or, for ENUM,
    // the index of its first element item.
    void attribute_declaration(int type) {
        accept("TOTRACE");
        const token& k = next();
        if (k.quoted) syntax();
        int code = 0, width = 0, elements = 0, first_element = 0;
        if (k.text == "ENUM") {
            int base = 0;
            // Between ENUM and '[' there may be a quoted text, which is skipped, or a base type,
            // which decides how values matching no element are printed.
            if (const token* b = peek(); b && b->quoted) {
                ++at;
            } else if (b && base_type_named(b->text)) {
                base = base_type_named(b->text)->code;
                ++at;
            }
            expect("[");
            for (;;) {
                const token& name = next();
                if (!name.quoted) syntax();
                orti_item e;
                e.kind = ok_element;
                e.name = unquote(name.text);
                e.kind_number = base;
                e.line = name.line;
                if (accept(":")) e.alias = unquote(value().text);
                expect("=");
                e.text = value().text;
                // The name's length is taken before add() moves the element away.
                width = std::max(width, int(e.name.size()));
                const int index = add(std::move(e));
                // Nothing else is added while the list is read, so the elements lie side by side
                // and the first index with the count describes them. The list needs at least one
                // element, as a quoted name must follow the '['.
                if (!elements) first_element = index;
                ++elements;
                if (accept("]")) break;
                expect(",");
            }
            code = first_element;
            // The count is stored at the first element, where enum_range looks it up from the type
            // code alone.
            items()[size_t(first_element)].count = elements;
            // The column must also hold a raw value that matches no element: 10 is "0x" with eight
            // digits, used when no base type was given.
            width = std::max(width, base ? orti_base_width(base) : 10);
        } else if (k.text == "CTYPE") {
            // The C type's name is checked and dropped. With the string code, windows show the
            // value's text as written and do not evaluate it.
            const token& c = next();
            if (!c.quoted && !word_start(c.text[0])) syntax();
            code = obt_string;
            width = 10;
        } else if (const base_type_row* b = base_type_named(k.text)) {
            code = b->code;
            width = b->width;
        } else {
            syntax();
        }
        orti_item a;
        a.kind = ok_attribute;
        a.kind_number = code;
        a.name = word().text;
        a.line = current_line();
        a.count = elements;
        // The name serves as column heading unless a description follows.
        a.text = a.name;
        if (accept(",")) {
            const token& d = next();
            if (!d.quoted) syntax();
            a.text = unquote(d.text);
        }
        expect(";");
        // Wide enough for values, name and heading. Instances may widen string columns later.
        a.width = std::max({width, int(a.name.size()), int(a.text.size())});
        // The service column also shows " (entered)" or " (exited) ".
        if (a.name == "SERVICETRACE") a.width += 10;
        const int index = add(std::move(a));
        items()[size_t(type)].children.push_back(index);
    }

    // Reads type declarations up to and including the '}' that closes the IMPLEMENTATION block, so
    // the caller must not expect that brace again.
    void declarations() {
        for (;;) {
            const token& k = next();
            if (k.quoted) syntax();
            if (k.text == "}") return;
            if (k.text == ";") continue;
            if (!word_start(k.text[0])) syntax();
            orti_item type;
            type.kind = ok_type;
            type.name = k.text;
            // Starting width of the name column; longer instance names raise it in instances().
            type.width = 10;
            type.line = k.line;
            const int index = add(std::move(type));
            // The type is already in the list here, so attributes can be attached to it by index
            // while the list grows.
            expect("{");
            while (!accept("}")) attribute_declaration(index);
            if (accept(",")) {
                const token& d = next();
                if (!d.quoted) syntax();
                items()[size_t(index)].text = unquote(d.text);
            }
            accept(";");
        }
    }

    // The first type of that name wins. Index 0 can mean "none" because orti_read_text reserves
    // the items below orti_first_item.
    int find_type(const std::string& name) {
        for (size_t i = orti_first_item; i < items().size(); ++i)
            if (items()[i].kind == ok_type && items()[i].name == name) return int(i);
        return 0;
    }

    // Reads the objects after the IMPLEMENTATION block up to the end of the tokens. Types and
    // attributes must have been declared before, else the name is a syntax error. Attributes may
    // be left out; value_named then finds nothing for them.
    void instances() {
        while (!at_end()) {
            const token& k = next();
            if (k.quoted) syntax();
            if (k.text == ";") continue;
            const int type = find_type(k.text);
            if (!type) syntax();
            orti_item inst;
            inst.kind = ok_instance;
            inst.kind_number = type;
            inst.name = word().text;
            inst.line = current_line();
            // This reference is good only until the add() below, so the width is updated first.
            orti_item& ty = items()[size_t(type)];
            ty.width = std::max(ty.width, int(inst.name.size()));
            const int index = add(std::move(inst));
            expect("{");
            for (;;) {
                const token& a = next();
                if (a.quoted) syntax();
                if (a.text == "}") break;
                if (a.text == ";") continue;
                int attribute = 0;
                // Without a break the last declaration of a repeated name is taken.
                for (int c : items()[size_t(type)].children)
                    if (items()[size_t(c)].name == a.text) attribute = c;
                if (!attribute) syntax();
                expect("=");
                const token& v = value();
                orti_item val;
                val.kind = ok_value;
                val.kind_number = attribute;
                val.name = a.text;
                // The text keeps its quotes: orti_value_of evaluates quoted texts and parses
                // others as numbers.
                val.text = v.text;
                val.line = v.line;
                // Used before the next add(), which may move the item. Only quoted texts of string
                // attributes widen the column; other widths come from the type.
                orti_item& decl = items()[size_t(attribute)];
                if (decl.kind_number == obt_string && v.quoted)
                    decl.width = std::max(decl.width, int(unquote(v.text).size()));
                const int vi = add(std::move(val));
                items()[size_t(index)].children.push_back(vi);
            }
            while (accept(";")) {
            }
        }
    }

    // Order of the whole text: an optional VERSION, IMPLEMENTATION with a name and the
    // declarations, then the instances. Declarations come first because instances() resolves its
    // names against them.
    void file() {
        if (tokens.empty()) raise_message("!!ORTI file contains no statements");
        if (accept("VERSION")) version();
        const token& k = next();
        if (k.quoted || k.text != "IMPLEMENTATION") raise_message("!!First ORTI statement is not IMPLEMENTATION");
        word();
        expect("{");
        declarations();
        while (accept(";")) {
        }
        instances();
    }
};

// The value item of an instance's attribute by name (0 none).
int value_named(const task_state& t, int instance, const char* name) {
    for (int c : t.orti.items[size_t(instance)].children)
        if (t.orti.items[size_t(c)].name == name) return c;
    return 0;
}

// First instance of that name, or 0. A null type accepts instances of any type.
int instance_named(const task_state& t, const std::string& name, const char* type) {
    for (size_t i = orti_first_item; i < t.orti.items.size(); ++i) {
        const orti_item& it = t.orti.items[i];
        if (it.kind != ok_instance || it.name != name) continue;
        if (type && t.orti.items[size_t(it.kind_number)].name != type) continue;
        return int(i);
    }
    return 0;
}

// Location of an OS attribute's lvalue.
void locate(task_state& t, int value_item, orti_location& l) {
    orti_item& v = t.orti.items[size_t(value_item)];
    orti_value r;
    const std::string text = unquote(v.text);
    // The true asks for the place rather than the value; orti_value_of passes false in the same
    // position.
    const int status = t.platform.evaluate(t.platform.context, text.c_str(), task_default_class(t), true, &r);
    // Negative status, or success without an lvalue, is reported with the attribute's name. A
    // positive status carries the evaluator's own message if it gave one.
    if (status < 0 || (status == 0 && !r.lvalue)) {
        msg_set_param(0, v.name);
        raise_message("#emu_ortiesynt");
    }
    if (status > 0) raise_message(r.error.empty() ? "#emu_ortiesynt" : r.error.c_str());
    l.present = true;
    l.address = r.address;
    l.access_class = r.access_class;
    l.size = r.size > 0 ? r.size : 1;
    l.attribute = v.kind_number;
    // The declared type of the attribute: for an enumeration the index of its first element, from
    // which the task and service names are looked up later.
    l.type = t.orti.items[size_t(v.kind_number)].kind_number;
}

// Picks out what the other services need after parsing: the places of the running task and the
// service, and whether a TASK has a CONTEXT. If several OS instances name the same attribute, the
// last one counts. An expression that cannot be located raises and ends the load.
void derive(task_state& t) {
    orti_state& o = t.orti;
    for (size_t i = orti_first_item; i < o.items.size(); ++i) {
        const orti_item& it = o.items[i];
        if (it.kind != ok_instance) continue;
        const std::string& type = o.items[size_t(it.kind_number)].name;
        if (type == "OS") {
            if (int v = value_named(t, int(i), "RUNNINGTASK")) locate(t, v, o.running);
            if (int v = value_named(t, int(i), "CURRENTSERVICE")) locate(t, v, o.current_service);
            if (int v = value_named(t, int(i), "SERVICETRACE")) locate(t, v, o.service_trace);
        } else if (type == "TASK" && value_named(t, int(i), "CONTEXT")) {
            o.context_available = true;
        }
    }
    // A file without those still gives its display windows.
    o.loaded = true;
}

// Elements of an enumeration type code: first item and count.
std::pair<int, int> enum_range(const task_state& t, int type) {
    // Codes below orti_first_item are base types, not item indexes, so they yield an empty range
    // and the callers' loops do nothing.
    if (type < orti_first_item || size_t(type) >= t.orti.items.size()) return {0, 0};
    return {type, t.orti.items[size_t(type)].count};
}

}  // namespace

void orti_clear(task_state& t) { t.orti = orti_state{}; }

// An unknown code gets the width of a 32-bit hexadecimal value.
int orti_base_width(int type) {
    for (const base_type_row& r : base_types)
        if (r.code == type) return r.width;
    return 10;
}

// Replaces the present state with the parsed text. The result is either complete or empty, as an
// exception on the way clears the items before it is passed on.
void orti_read_text(task_state& t, const std::string& text) {
    orti_clear(t);
    // Reserves the low indexes, so that 0 stays free for "none" and type codes below
    // orti_first_item cannot be mistaken for items.
    t.orti.items.resize(orti_first_item);
    try {
        parser p{t, tokenize(clean_text(text))};
        p.file();
        derive(t);
    } catch (...) {
        orti_clear(t);
        throw;
    }
}

void orti_read_file(task_state& t, const char* path) {
    orti_clear(t);
    file_handle* h = file_open(path, FILE_READ | FILE_ABORT_MASK);
    std::string text;
    char buf[16384];
    for (;;) {
        const int n = file_read(h, buf, sizeof buf);
        if (n <= 0) break;
        text.append(buf, size_t(n));
        // A read shorter than the buffer is taken as the end of the file, which saves another
        // call.
        if (n < int(sizeof buf)) break;
    }
    file_close(h);
    orti_read_text(t, text);
    // Set after the parse, because orti_read_text resets the whole state, the name included.
    t.orti.file_name = path;
}

// Base types print as hexadecimal cut to their width: 0x1FF as UINT8 gives "0xFF". An enumeration
// prints the name of the first element with that value, else the number in its base type.
std::string orti_format_value(task_state& t, uint64_t value, int type, int size) {
    char b[40];
    switch (type) {
    case obt_uint8:
    case obt_int8: std::snprintf(b, sizeof b, "0x%02llX", (unsigned long long)(value & 0xff)); return b;
    case obt_uint16:
    case obt_int16: std::snprintf(b, sizeof b, "0x%04llX", (unsigned long long)(value & 0xffff)); return b;
    case obt_uint32:
    case obt_int32:
    case obt_address: std::snprintf(b, sizeof b, "0x%08llX", (unsigned long long)(value & 0xffffffffu)); return b;
    case obt_uint64:
    case obt_int64: std::snprintf(b, sizeof b, "0x%016llX", (unsigned long long)value); return b;
    case obt_string: return "cannot display";
    case obt_none:
        // Two digits per byte: size 2 masks with 0xffff and prints four. Sizes outside 1 to 4
        // print the low 32 bits.
        if (size >= 1 && size <= 4) {
            std::snprintf(b, sizeof b, "0x%0*llX", 2 * size, (unsigned long long)(value & ((1ull << (8 * size)) - 1)));
            return b;
        }
        std::snprintf(b, sizeof b, "0x%08llX", (unsigned long long)(value & 0xffffffffu));
        return b;
    default: break;
    }
    const auto [first, count] = enum_range(t, type);
    for (int i = 0; i < count; ++i) {
        uint64_t v = 0;
        int s = 0;
        // Elements that cannot be evaluated are passed over. The comparison covers the full 64
        // bits, before any cutting to width.
        if (orti_value_of(t, first + i, &v, &s) == 0 && v == value) return t.orti.items[size_t(first + i)].name;
    }
    const int base = first ? t.orti.items[size_t(first)].kind_number : obt_none;
    // An item index as base is replaced by obt_none, so the call cannot go into another
    // enumeration and the recursion ends.
    return orti_format_value(t, value, base >= orti_first_item ? obt_none : base, size);
}

// Value of an element or attribute: 0 on success, -1 for a bad index or an unquoted text that is
// no number, else the evaluator's status. *value is written only on success, and *error only when
// the evaluator fails. A size of 0 means that none is known, as for plain numbers and cached
// values.
int orti_value_of(task_state& t, int item, uint64_t* value, int* size, std::string* error) {
    if (item <= 0 || size_t(item) >= t.orti.items.size()) return -1;
    orti_item& it = t.orti.items[size_t(item)];
    *size = 0;
    if (it.state & ovs_constant) {
        *value = it.cached;
        return 0;
    }
    if (it.text.empty() || it.text[0] != '"') {
        uint64_t v;
        if (!parse_number(it.text, &v)) return -1;
        it.cached = v;
        it.state |= ovs_constant;
        *value = v;
        return 0;
    }
    const std::string text = unquote(it.text);
    orti_value r;
    const int status = t.platform.evaluate(t.platform.context, text.c_str(), task_default_class(t), false, &r);
    if (status != 0) {
        if (error) *error = r.error;
        return status;
    }
    *value = r.value;
    *size = r.size;
    // An expression that read the target may change, so it is evaluated again at the next call.
    // One that did not is cached and costs no further evaluation.
    if (r.read_target) {
        it.state |= ovs_expression;
    } else {
        it.cached = r.value;
        it.state |= ovs_constant;
    }
    return 0;
}

// Fills out with the values of the RUNNINGTASK enumeration, cut to 32 bits, and returns how many
// were written, at most max. Elements that cannot be evaluated are skipped; an empty name ends the
// list.
int orti_task_list(task_state& t, uint32_t* out, int max) {
    const auto [first, count] = enum_range(t, t.orti.running.type);
    int n = 0;
    for (int i = 0; i < count && n < max; ++i) {
        const orti_item& e = t.orti.items[size_t(first + i)];
        if (e.name.empty()) break;
        uint64_t v = 0;
        int s = 0;
        if (orti_value_of(t, first + i, &v, &s) != 0) continue;
        out[n++] = uint32_t(v);
    }
    return n;
}

// Looks the name up among the RUNNINGTASK elements. A matching element that fails to evaluate does
// not end the search; without a result the answer is t.other_magic.
uint32_t orti_task_by_name(task_state& t, const char* name) {
    const auto [first, count] = enum_range(t, t.orti.running.type);
    for (int i = 0; i < count; ++i) {
        if (t.orti.items[size_t(first + i)].name != name) continue;
        uint64_t v = 0;
        int s = 0;
        if (orti_value_of(t, first + i, &v, &s) == 0) return uint32_t(v);
    }
    return t.other_magic;
}

// Without an enumeration for RUNNINGTASK there are no names to look up, so the number itself is
// shown.
std::string orti_task_name(task_state& t, uint32_t magic) {
    if (t.orti.running.type < orti_first_item) return task_hex8(magic);
    return orti_format_value(t, magic, t.orti.running.type, t.orti.running.size);
}

std::string orti_service_name(task_state& t, uint32_t value) {
    // SERVICETRACE goes before CURRENTSERVICE, the same order as in orti_config_function. The
    // value is looked up as given, whereas orti_window_lines clears bit 0 first.
    const orti_location& l = t.orti.service_trace.present ? t.orti.service_trace : t.orti.current_service;
    if (!l.present || l.type < orti_first_item) return task_hex8(value);
    return orti_format_value(t, value, l.type, l.size);
}

std::vector<int> orti_stack_objects(const task_state& t) {
    std::vector<int> out;
    for (size_t i = orti_first_item; i < t.orti.items.size(); ++i) {
        const orti_item& it = t.orti.items[i];
        if (it.kind == ok_instance && t.orti.items[size_t(it.kind_number)].name == "STACK") out.push_back(int(i));
    }
    return out;
}

// Range of a STACK instance, with end just behind the last byte: start 0x1000 and size 0x200 give
// 0x1200. Returns false if the start or the size is missing or fails. A FILLPATTERN also changes
// the pattern and coverage settings in t; without one they stay as they were.
bool orti_stack_of(task_state& t, int instance, uint32_t* start, uint32_t* end) {
    int s = value_named(t, instance, "STARTADDRESS");
    if (!s) s = value_named(t, instance, "BASEADDRESS");
    const int z = value_named(t, instance, "SIZE");
    uint64_t a = 0, n = 0;
    int size = 0;
    if (!s || !z || orti_value_of(t, s, &a, &size) != 0 || orti_value_of(t, z, &n, &size) != 0) return false;
    *start = uint32_t(a);
    *end = uint32_t(a + n);
    if (const int f = value_named(t, instance, "FILLPATTERN")) {
        uint64_t p = 0;
        if (orti_value_of(t, f, &p, &size) == 0) {
            // The length follows from the value, not from how it was written: 0x00CC is one byte,
            // 0x1234 two, 0x12345 four.
            const int bytes = p <= 0xff ? 1 : p <= 0xffff ? 2 : 4;
            const bool big = t.platform.big_endian(t.platform.context);
            // Stores the bytes in target memory order: 0x1234 becomes 12 34 on a big-endian target
            // and 34 12 on a little-endian one.
            for (int i = 0; i < bytes; ++i) t.pattern[i] = uint8_t(p >> (8 * (big ? bytes - 1 - i : i)));
            t.pattern_length = bytes;
            t.coverage = tsc_pattern;
        }
    }
    return true;
}

// Follows a chain from the magic to the registers: the RUNNINGTASK element with that value, its
// TASK instance, that task's CONTEXT value, the CONTEXT element with the same value, and the
// instance its alias names. That instance's attributes are the registers. Returns 1 with the list;
// a broken chain gives 0 and an empty list.
int orti_task_context(task_state& t, uint32_t magic, std::vector<task_register>* out) {
    out->clear();
    if (!t.orti.context_available) return 0;
    const auto [first, count] = enum_range(t, t.orti.running.type);
    if (!count) return 0;
    int element = 0;
    for (int i = 0; i < count; ++i) {
        uint64_t v = 0;
        int s = 0;
        if (orti_value_of(t, first + i, &v, &s) == 0 && uint32_t(v) == magic) {
            element = first + i;
            break;
        }
    }
    if (!element) return 0;
    orti_item& e = t.orti.items[size_t(element)];
    // The lookup is done once per element: 0 means not yet tried, -1 tried and not found. The
    // alias is tried first, then a TASK with the element's own name.
    if (e.alias_instance == 0) {
        int found = e.alias.empty() ? 0 : instance_named(t, e.alias, nullptr);
        if (!found) found = instance_named(t, e.name, "TASK");
        e.alias_instance = found ? found : -1;
    }
    if (e.alias_instance < 0) return 0;
    const int context = value_named(t, e.alias_instance, "CONTEXT");
    if (!context) return 0;
    uint64_t cv = 0;
    int size = 0;
    if (orti_value_of(t, context, &cv, &size) != 0) return 0;
    const int ctype = t.orti.items[size_t(t.orti.items[size_t(context)].kind_number)].kind_number;
    const auto [cfirst, ccount] = enum_range(t, ctype);
    int target = 0;
    for (int i = 0; i < ccount; ++i) {
        uint64_t v = 0;
        if (orti_value_of(t, cfirst + i, &v, &size) == 0 && v == cv) {
            const std::string& alias = t.orti.items[size_t(cfirst + i)].alias;
            // Unlike for tasks, there is no second try by name. The first element with the value
            // decides, even if it has no alias.
            target = alias.empty() ? 0 : instance_named(t, alias, nullptr);
            break;
        }
    }
    if (!target) return 0;
    for (int c : t.orti.items[size_t(target)].children) {
        uint64_t v = 0;
        if (orti_value_of(t, c, &v, &size) != 0) continue;
        const std::string& name = t.orti.items[size_t(c)].name;
        // VALID is a flag, not a register. When it is 0, registers gathered so far are dropped as
        // well, since it may stand behind them.
        if (name == "VALID") {
            if (v == 0) {
                out->clear();
                return 0;
            }
            continue;
        }
        out->push_back({name, v, 0});
    }
    return 1;
}

// Collects where each TASK instance keeps its STATE, with the task's magic. Tasks whose STATE is
// missing or has no place in memory are left out.
void orti_build_state_table(task_state& t) {
    orti_state& o = t.orti;
    o.state_table.clear();
    // Set even if the table stays empty, so that "built" and "has entries" are separate questions.
    o.state_table_built = true;
    for (size_t i = orti_first_item; i < o.items.size(); ++i) {
        const orti_item& it = o.items[i];
        if (it.kind != ok_instance || o.items[size_t(it.kind_number)].name != "TASK") continue;
        const int state = value_named(t, int(i), "STATE");
        if (!state) continue;
        orti_value r;
        const std::string text = unquote(o.items[size_t(state)].text);
        if (t.platform.evaluate(t.platform.context, text.c_str(), task_default_class(t), true, &r) != 0 || !r.lvalue)
            continue;
        orti_stack_state_entry e;
        e.address = r.address;
        e.access_class = r.access_class;
        e.size = r.size;
        e.instance = int(i);
        e.magic = 0;
        const auto [first, count] = enum_range(t, o.running.type);
        // The magic comes from the RUNNINGTASK element named like the instance; aliases are not
        // consulted here. Without a match it stays 0.
        for (int k = 0; k < count; ++k)
            if (o.items[size_t(first + k)].name == it.name) {
                uint64_t v = 0;
                int s = 0;
                if (orti_value_of(t, first + k, &v, &s) == 0) e.magic = uint32_t(v);
            }
        o.state_type = o.items[size_t(o.items[size_t(state)].kind_number)].kind_number;
        o.state_table.push_back(e);
    }
}

// Answers a query by keyword with an address or a size. An unknown keyword, a missing location and
// an unloaded state all give 0. The text must not be null.
uint32_t orti_config_function(const task_state& t, const char* text) {
    const orti_state& o = t.orti;
    if (!o.loaded) return 0;
    const std::string s = text;
    if (s == "magic") return o.running.present ? o.running.address : 0;
    if (s == "magicsize") return o.running.present ? uint32_t(o.running.size) : 0;
    if (s == "magic_service")
        return o.service_trace.present ? o.service_trace.address : o.current_service.present ? o.current_service.address : 0;
    return 0;
}

std::vector<int> orti_types(const task_state& t) {
    std::vector<int> out;
    for (size_t i = orti_first_item; i < t.orti.items.size(); ++i)
        if (t.orti.items[i].kind == ok_type) out.push_back(int(i));
    return out;
}

// Builds the table for one type: a heading line, then a line for each of its instances. An index
// out of range gives no lines. When an expression fails with a positive status, *error is set and
// the lines so far are returned, the last one unfinished.
std::vector<std::string> orti_window_lines(task_state& t, int type_item, std::string* error) {
    std::vector<std::string> lines;
    error->clear();
    if (type_item < orti_first_item || size_t(type_item) >= t.orti.items.size()) return lines;
    const orti_item type = t.orti.items[size_t(type_item)];
    // Brings a cell to exactly w characters by cutting or filling. The cut comes first, so the
    // fill count cannot be negative.
    const auto pad = [](std::string s, int w) {
        if (int(s.size()) > w) s.resize(size_t(w));
        s.append(size_t(w - int(s.size())), ' ');
        return s;
    };
    const std::string separator(1, '\x10');
    std::string header = pad(type.name, type.width + 1) + separator;
    int valid_attribute = 0;
    for (int a : type.children) {
        std::string d = t.orti.items[size_t(a)].text;
        for (char& c : d) c = char(std::tolower(uint8_t(c)));
        header += pad(d, t.orti.items[size_t(a)].width + 1) + separator;
        // Remembered so that a type without VALID skips the test for each row.
        if (t.orti.items[size_t(a)].name == "VALID") valid_attribute = a;
    }
    lines.push_back(header);
    for (size_t i = orti_first_item; i < t.orti.items.size(); ++i) {
        const orti_item& inst = t.orti.items[i];
        if (inst.kind != ok_instance || inst.kind_number != type_item) continue;
        std::string line = pad(inst.name, type.width + 1) + separator;
        bool invalid = false;
        if (valid_attribute) {
            if (const int v = value_named(t, int(i), "VALID")) {
                uint64_t x = 0;
                int s = 0;
                // Only a VALID that evaluates to 0 marks the row; if it cannot be evaluated, the
                // row is shown normally.
                invalid = orti_value_of(t, v, &x, &s) == 0 && x == 0;
            }
        }
        bool first = true;
        for (int a : type.children) {
            const orti_item& decl = t.orti.items[size_t(a)];
            const int w = decl.width + 1;
            std::string cell;
            if (invalid) {
                // The mark stands in the first attribute column, and the others stay blank to keep
                // the columns aligned.
                cell = first ? "(invalid)" : "";
            } else if (const int v = value_named(t, int(i), decl.name.c_str())) {
                const orti_item& val = t.orti.items[size_t(v)];
                const bool quoted = !val.text.empty() && val.text[0] == '"';
                if (decl.kind_number == obt_string) {
                    cell = unquote(val.text);
                } else if (!quoted) {
                    cell.clear();
                } else if (decl.kind_number == obt_float) {
                    cell = "float";
                } else {
                    uint64_t x = 0;
                    int s = 0;
                    std::string key;
                    const int status = orti_value_of(t, v, &x, &s, &key);
                    if (status < 0) {
                        // A negative status spoils just this cell, which is filled over its full
                        // width; the table goes on.
                        cell = std::string(size_t(w), '\x1a');
                    } else if (status > 0) {
                        *error = key.empty() ? "#emu_ortiesynt" : key;
                        lines.push_back(line);
                        return lines;
                    } else if (decl.name == "SERVICETRACE") {
                        // Bit 0 tells entry from exit and is cleared for the name lookup: 0x15
                        // shows the service 0x14 with " (entered)". Both suffixes are ten
                        // characters long, the amount added to this column's width at the
                        // declaration.
                        cell = orti_format_value(t, x & ~1ull, decl.kind_number, s) + ((x & 1) ? " (entered)" : " (exited) ");
                    } else {
                        cell = orti_format_value(t, x, decl.kind_number, s);
                    }
                }
            }
            first = false;
            line += pad(cell, w) + separator;
        }
        lines.push_back(line);
    }
    return lines;
}

}  // namespace ksx
