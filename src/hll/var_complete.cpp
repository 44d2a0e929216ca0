#include "hll/var_complete.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/completion.h"
#include "cli/interp.h"
#include "hll/hll_context.h"
#include "hll/hll_state.h"
#include "hll/hll_types.h"
#include "hll/hll_value.h"
#include "hostcmd/history.h"
#include "symbols/symbol_browser.h"
#include "symbols/symdb_records.h"
#include "symbols/symdb_state.h"
#include "symbols/symref.h"
#include "symbols/name_lookup.h"
#include "symbols/type_complete.h"

namespace ksx {

namespace {

// The state the completion callback works on (the callback gets no
// context of its own).
struct var_complete_state {
    hll_state* bound = nullptr;
};
var_complete_state g_var_complete;

// Base classes of base classes are walked at most this deep (a cycle in
// the loaded types shows as nothing more).
constexpr int base_depth_limit = 16;
constexpr int history_offered = 10;

bool name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
}

bool begins_with(hll_state& h, const char* name, size_t length, const std::string& prefix) {
    if (length < prefix.size()) return false;
    return hll_names_equal(h, name, prefix.size(), prefix.data(), prefix.size());
}

void add_unique(std::vector<std::string>& out, const std::string& text) {
    if (text.empty()) return;
    for (const std::string& s : out)
        if (s == text) return;
    out.push_back(text);
}

void member_names(hll_state& h, symdb_type* type, const std::string& prefix, std::vector<std::string>& out,
                  int depth) {
    type = hll_resolve_type(type);
    if (!type || depth > base_depth_limit) return;
    if (type->code != symt_struct && type->code != symt_union) return;
    if ((type->flags & symtf_lazy) && h.symbols) complete_type_record(*h.symbols, type);
    const symdb_member* m = symdb_members_of(type);
    if (!m) return;
    const int bases = (type->flags & symtf_class_header) ? symdb_class_header_of(type)->base_count : 0;
    for (int i = bases; i < type->count; ++i) {
        if (m[i].flags & symmf_hidden) continue;
        if (!m[i].name || !m[i].name_length) continue;
        if (begins_with(h, m[i].name, m[i].name_length, prefix))
            out.emplace_back(m[i].name, m[i].name_length);
    }
    for (int i = 0; i < bases && i < type->count; ++i) member_names(h, m[i].type, prefix, out, depth + 1);
}

// The type of an expression evaluated for its type only; null when it
// does not evaluate (nothing is reported).
symdb_type* type_of_text(hll_state& h, const std::string& text) {
    if (text.empty() || text.size() >= size_t(hll_text_size)) return nullptr;
    hll_owned_context context = hll_make_owned_context();
    std::memcpy(context->text, text.c_str(), text.size() + 1);
    var_format_guard keep_format(h);
    context->format = h.formats.current;
    context->format.line_marks = nullptr;
    context->format.spotlight_table = nullptr;
    context->format.line_types = nullptr;
    context->format.line_capacity = 0;
    context->format.open = -1;
    context->format.spotlight = 0;
    hll_context_guard current(h, *context);
    h.formats.current = context->format;
    if (!hll_init_context(h)) return nullptr;
    try {
        const hll_value* v = hll_evaluate_text_typed(h);
        return v ? v->type : nullptr;
    } catch (const hll_error&) {
        return nullptr;
    }
}

// The structure a base expression stands for: through one pointer or
// reference.
symdb_type* aggregate_of(symdb_type* t) {
    t = hll_resolve_type(t);
    if (t && (t->code == symt_reference || t->code == symt_pointer)) t = hll_resolve_type(static_cast<symdb_type*>(t->base));
    return t;
}

void members_of(hll_state& h, const std::string& base, const std::string& prefix, std::vector<std::string>& out) {
    if (symdb_type* t = aggregate_of(type_of_text(h, base))) member_names(h, t, prefix, out, 0);
}

bool cplusplus(hll_state& h) {
    const hll_language_record* lang = hll_current_language(h);
    return lang && (lang->flags & hll_lang_cplusplus);
}

void history_choices(std::vector<std::string>& out) {
    for (int n = 0; n < history_offered; ++n)
        if (const char* t = input_history_get(ih_hll, n)) add_unique(out, t);
}

// A variable as it is typed at the program counter, cut after the first
// "::" that follows the typed part of its last path element (a qualified
// name completes one scope at a time).
std::string offered_name(symdb_state& st, const symdb_header& s, size_t typed_element) {
    std::string name = browse_symbol_name(st, s);
    const size_t slash = name.rfind('\\');
    const size_t from = (slash == std::string::npos ? 0 : slash + 1) + typed_element;
    for (size_t i = from; i < name.size(); ++i) {
        if (name[i] == '(') break;
        if (name[i] == ':' && i + 1 < name.size() && name[i + 1] == ':') {
            name.resize(i + 2);
            break;
        }
    }
    if (!name.empty() && name[0] == '`') {
        name.erase(0, 1);
        if (!name.empty() && name.back() == '`') name.pop_back();
    }
    return name;
}

// A variable of limited scope (in a register or the frame) counts only
// while the program counter lies in its scope.
bool visible(symdb_state& st, const symdb_header& s) {
    if (!(s.flags & (symf_register | symf_based | symf_local))) return true;
    const uint32_t pc = symref_pc(st);
    const symdb_header* scope = s.parent;
    return scope && scope->start <= pc && pc <= scope->end;
}

void symbol_choices(hll_state& h, const std::string& name, bool star_before, size_t typed_element,
                    std::vector<std::string>& out) {
    if (!h.symbols) return;
    symdb_state& st = *h.symbols;
    const std::string pattern = star_before ? name : name + "*";
    std::vector<std::string> levels;
    path_split split{};
    if (browse_levels(st, browse_variables, pattern, levels, split) < 1) return;
    for (symdb_header* s : browse_collect(st, browse_variables, levels, "")) {
        if (s->kind != symk_variable || !visible(st, *s)) continue;
        add_unique(out, offered_name(st, *s, typed_element));
    }
}

void name_choices(hll_state& h, const std::string& name, bool star_before, size_t typed_element,
                  std::vector<std::string>& out) {
    if (name.empty()) {
        history_choices(out);
        return;
    }
    if (cplusplus(h)) members_of(h, "this", name, out);
    symbol_choices(h, name, star_before, typed_element, out);
}

}  // namespace

void var_member_names(hll_state& h, symdb_type* type, const std::string& prefix, std::vector<std::string>& out) {
    member_names(h, type, prefix, out, 0);
}

void var_complete_bind(hll_state& h) { g_var_complete.bound = &h; }
void var_complete_reset() { g_var_complete = var_complete_state{}; }

var_completion var_complete_text(hll_state& h, const std::string& typed) {
    var_completion r;
    const int n = int(typed.size());
    int i = n;              // the scan stands before typed[i]
    int after_scope = -1;   // after the rightmost "::"
    int after_path = -1;    // after the rightmost backslash
    int assignment = -1, member = -1;  // where the choices start
    int cut = n;            // the end of the text the scan goes on over
    // The name at the end: letters, digits, "$", "_", "::" and "\".
    while (i > 0) {
        const char c = typed[size_t(i - 1)];
        if (name_char(c)) {
            --i;
        } else if (c == ':' && i >= 2 && typed[size_t(i - 2)] == ':') {
            if (after_scope < 0) after_scope = i;
            i -= 2;
        } else if (c == '\\') {
            if (after_path < 0) after_path = i;
            --i;
        } else {
            break;
        }
    }
    const int name_start = i;
    // An operator before the name: "=", "." or "->".
    int op_end = i;
    if (op_end > 0 && typed[size_t(op_end - 1)] == ' ' && op_end >= 2 && typed[size_t(op_end - 2)] == '=') --op_end;
    if (op_end > 0 && typed[size_t(op_end - 1)] == '=') {
        const char before = op_end >= 2 ? typed[size_t(op_end - 2)] : 0;
        // "==", "!=", "<=" and ">=" compare.
        if (before != '=' && before != '!' && before != '<' && before != '>') {
            assignment = name_start;
            cut = op_end - 1;
            if (cut > 0 && typed[size_t(cut - 1)] == ' ') --cut;
        }
    } else if (i > 0 && typed[size_t(i - 1)] == '.') {
        member = name_start;
        cut = i - 1;
    } else if (i > 1 && typed[size_t(i - 1)] == '>' && typed[size_t(i - 2)] == '-') {
        member = name_start;
        cut = i - 2;
    }
    if (assignment >= 0 || member >= 0) {
        // The left-hand side or base expression: names, member accesses,
        // scopes and bracketed parts, back to a blank or another operator.
        int j = cut, depth = 0;
        while (j > 0) {
            const char c = typed[size_t(j - 1)];
            if (c == ')' || c == ']') ++depth;
            else if (c == '(' || c == '[') {
                if (depth == 0) break;
                --depth;
            } else if (depth == 0 && !(name_char(c) || c == '.' || c == ':' || c == '\\' || c == '*' ||
                                        (c == '>' && j >= 2 && typed[size_t(j - 2)] == '-') ||
                                        (c == '-' && j < n && typed[size_t(j)] == '>'))) {
                break;
            }
            --j;
        }
        const std::string base = typed.substr(size_t(j), size_t(cut - j));
        const std::string prefix = typed.substr(size_t(name_start));
        r.replace = name_start;
        if (member >= 0) {
            members_of(h, base, prefix, r.choices);
            return r;
        }
        symdb_type* t = hll_resolve_type(type_of_text(h, base));
        if (t && t->code == symt_enum) {
            // The enumeration's flags share the count's upper bits.
            const symdb_enumerator* e = symdb_enumerators_of(t);
            const int count = t->count & 0xFFFF;
            for (int k = 0; e && k < count; ++k)
                if (e[k].name && begins_with(h, e[k].name, e[k].name_length, prefix))
                    add_unique(r.choices, std::string(e[k].name, e[k].name_length));
            return r;
        }
        name_choices(h, prefix, name_start > 0 && typed[size_t(name_start - 1)] == '*', 0, r.choices);
        return r;
    }
    (void)after_scope;
    r.replace = name_start;
    const std::string name = typed.substr(size_t(name_start));
    const size_t element = size_t(n - (after_path >= 0 ? after_path : name_start));
    name_choices(h, name, name_start > 0 && typed[size_t(name_start - 1)] == '*', element, r.choices);
    return r;
}

void var_expression_complete(const parse_element*, const char*) {
    if (!g_var_complete.bound) return;
    // The element stands after the expression read so far: the analysis
    // reads the command line up to the cursor backwards (a blank ends it
    // before the command's name).
    const command_line_state& cl = cmdline();
    const std::string line = cl.prompt + cl.edit;
    const int from = int(cl.prompt.size());
    const int cursor = std::min(int(line.size()), std::max(cl.cursor, from));
    const var_completion c = var_complete_text(*g_var_complete.bound, line.substr(size_t(from), size_t(cursor - from)));
    completion().start = from + c.replace;
    // What the choices replace comes back after the last choice.
    completion().typed = line.substr(size_t(from + c.replace), size_t(cursor - from - c.replace));
    for (const std::string& s : c.choices) choice_list_add(s.c_str());
}

}  // namespace ksx
