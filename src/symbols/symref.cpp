/*
 * Turns the text of a reference into a symbol, module, program, line or section record, judged
 * from the current program counter. resolve_symbol_reference clears st.symref, reads the program
 * counter once and hands a reader over the text to resolve, which picks plain-name or path
 * handling by the leading backslashes. Plain names go through choose_same_named_symbol, paths
 * through find_module and symbol_in_module, and after_symbol consumes what follows a symbol.
 * Failures and line answers both return null and report through st.symref, so callers must read it
 * before the next resolution. The "this" and class lookups keep their last result in st.lookup.
 */
#include "symbols/symref.h"

#include <cstring>
#include <string_view>

#include "debug/address_classes.h"
#include "debug/register_file.h"
#include "symbols/demangle.h"
#include "symbols/name_lookup.h"
#include "symbols/symdb_lines.h"
#include "symbols/symdb_lookup.h"
#include "symbols/type_complete.h"

namespace ksx {

uint32_t symref_pc(const symdb_state& st) { return st.services.register_word(regw::pc); }
uint32_t symref_pc_class(const symdb_state& st) { return st.services.register_word(regw::program_class); }

namespace {

// Size of a component buffer with its terminating zero, so at most 4095 characters of a component
// are kept.
constexpr int component_max = 4096;

bool flag(const symdb_header* h, uint8_t f) { return (h->flags & f) != 0; }
bool reg_or_based(const symdb_header* h) { return flag(h, symf_register | symf_based); }
bool full(const symdb_header* h) { return h->form == symform_full; }
const symdb_symbol* as_symbol(const symdb_header* h) { return static_cast<const symdb_symbol*>(h); }
// The location range is read only from a full-form record; other forms count as not live. Both
// ends are inclusive.
bool live_at(const symdb_header* h, uint32_t a) {
    return full(h) && as_symbol(h)->location1 <= a && a <= as_symbol(h)->location2;
}
// A null record gives space 0, so a symbol without a parent compares as if it belonged to space 0.
uint32_t space_of(const symdb_header* h) { return h ? (h->access_class & acc_space_mask) : 0; }
bool holds(const symdb_header* scope, uint32_t a) { return scope && scope->start <= a && a <= scope->end; }
// Scope x lies within scope y.
bool within(const symdb_header* x, const symdb_header* y) {
    return x && y && y->start <= x->start && x->end <= y->end;
}

// A register or frame local of a function that the function at the
// address is nested in (the nested function's scope lies inside the
// local's function): visible there; the debugger reaches its frame
// through the nested function's static link. `g` is the function at the
// address.
bool nested_visible(const symdb_header* c, const symdb_header* g) {
    // Locals can sit in nested blocks, so the climb goes through the blocks to the function that
    // owns them.
    const symdb_header* f = c->parent;
    while (f && f->kind == symk_block) f = f->parent;
    // An equal start address means the address is in the local's own function. Then the local is
    // simply not live there, which is not the nested case.
    if (!f || f->kind != symk_function || !g || g->start == f->start) return false;
    return nested_in_function(g, f);
}

// The module or any module of its group holds the address.
bool module_group_holds(const symdb_header* m, uint32_t a) {
    if (holds(m, a)) return true;
    if (m->kind != symk_module && m->kind != symk_inc_module) return false;
    const auto* mod = static_cast<const symdb_module*>(m);
    // Starting at the owner makes the walk cover the whole group whichever member was passed; a
    // module without an owner is its own head.
    const symdb_module* head = mod->owner ? mod->owner : mod;
    for (const symdb_module* g = head; g; g = g->next_same_owner)
        if (holds(g, a)) return true;
    return false;
}

// Reads one component: up to a backslash, a backquote (consumed) or the
// end; '$' left out under LANGUAGE flag 0x10 (not kept here: never set),
// cut to the STRIP length.
struct reader {
    symdb_state& st;
    const char* text;
    const char* p;
    int position() const { return int(p - text); }
    bool at_end() const { return *p == 0; }
    bool at_backslash() const { return *p == '\\'; }
    // Returns the component's start position.
    int read(char* out) {
        const int start = position();
        int n = 0;
        while (*p && *p != '\\' && *p != '`') {
            // Characters past the buffer are dropped but still consumed, so p ends at the same
            // delimiter however long the component is.
            if (n < component_max - 1) out[n++] = *p;
            ++p;
        }
        if (*p == '`') ++p;
        // Stripping shortens the stored text only. With a strip length of 8, "long_function\3"
        // yields "long_fun" and p still stands at the backslash before 3.
        if (st.settings.strip > 0 && n > st.settings.strip) n = st.settings.strip;
        out[n] = 0;
        return start;
    }
};

// An empty component is no number, so it falls through to the syntax checks of the callers.
bool is_number(const char* s) {
    if (!*s) return false;
    for (; *s; ++s)
        if (*s < '0' || *s > '9') return false;
    return true;
}

// Expects digits only: the callers test is_number first, because no character is checked here.
int to_number(const char* s) {
    long v = 0;
    for (; *s && v < 0x7FFFFFFF; ++s) v = v * 10 + (*s - '0');
    return int(v > 0x7FFFFFFF ? 0x7FFFFFFF : v);
}

// State of one resolution. pc and pc_class are taken once, so the visibility tests of one
// reference use the same address. ambiguous means that an answer was found although others
// competed; resolve_symbol_reference decides at the end whether that is an error.
struct resolution {
    symdb_state& st;
    reader r;
    bool ambiguous = false;
    uint32_t pc;
    uint32_t pc_class;

    // Returns null so that a caller can record the error and leave in one statement.
    symdb_header* fail(const char* key, int position) {
        st.symref.error_key = key;
        st.symref.error_position = position;
        return nullptr;
    }
    // "##sym_notcfnd" when records of the name exist, else "##sym_notfnd".
    symdb_header* not_found(const char* name, int position) {
        // This starts a new name walk with tolerant matching, even when the failed search was
        // exact. Call it after a walk has ended or when leaving it, not in the middle of one that
        // goes on.
        return fail(name_cursor_first(st, name, name_match_tolerant) ? "##sym_notcfnd" : "##sym_notfnd", position);
    }
    symdb_header* ambiguity(int position) {
        // Match setting 2 asks for a choice by the caller, yet the error is still recorded and
        // null returned, since no single record stands out here.
        if (st.settings.match == 2) st.symref.choose = true;
        return fail("##sym_notidy", position);
    }
};

}  // namespace

// --- the choice among same-named symbols -------------------------------------------

int choose_same_named_symbol(symdb_state& st, const char* name, int mode, uint32_t a, uint32_t cls,
                             symdb_symbol** out) {
    // One pass over the records of the name keeps a best candidate b and a fallback g. Live
    // register and based symbols beat locals, locals beat statics, and statics beat globals;
    // within a class the inner scope or narrower range wins. The pass must give the same ranking
    // whatever order the records come in, so most branches compare c with the b found so far.
    const uint32_t space = symdb_address_space(st, a, cls);
    const bool kept = symdb_spaces_kept(st);
    const bool with_out = out != nullptr;
    symdb_header* b = nullptr;
    symdb_header* g = nullptr;
    // A local of an enclosing function, seen from a nested one: taken when
    // nothing nearer has the name.
    symdb_header* enclosing = nullptr;
    const symdb_header* at_function = nullptr;
    bool at_looked_up = false;
    bool g_several = false;
    bool ambiguous = false;
    bool any = false;
    // Records at the same start address are treated as one symbol seen twice and not as a
    // conflict. When spaces are kept, the space must match too, since equal addresses in two
    // spaces are different places.
    auto same_place = [&](const symdb_header* x, const symdb_header* y) {
        return x->start == y->start && (!kept || space_of(x) == space_of(y));
    };
    // name_cursor_next gets no handle, only st, the name and the mode, so do not start another
    // name walk inside this loop.
    for (symdb_header* c = name_cursor_first(st, name, mode); c; c = name_cursor_next(st, name, mode)) {
        any = true;
        // Modules and programs share the name table but are not candidates. They still set any, so
        // a name that only a module has answers -2 and not -1.
        if (c->kind == symk_module || c->kind == symk_program || c->kind == symk_inc_module) continue;
        // g remembers the one place of the memory symbols with this name, visible or not. A
        // second, different place clears it for good through g_several.
        if (flag(c, symf_memory)) {
            if (!g && !g_several) g = c;
            else if (g && !same_place(g, c)) {
                g = nullptr;
                g_several = true;
            }
        }
        if (!flag(c, symf_global)) {
            if (with_out && kept && space_of(c->parent) != space) continue;
            if (reg_or_based(c)) {
                // A register or frame location means something only inside its address range, so a
                // record that is not live is dropped, or kept aside when an enclosing function
                // owns it.
                if (!live_at(c, a)) {
                    if (!enclosing) {
                        // The function at the address, looked up once.
                        if (!at_looked_up) {
                            at_function = find_function_at_address(st, a, cls);
                            at_looked_up = true;
                        }
                        if (nested_visible(c, at_function)) enclosing = c;
                    }
                    continue;
                }
                // The tighter range wins. With b live over 0x100 to 0x1FF and c over 0x140 to
                // 0x180, c starts later and replaces b. No ambiguity is noted, as this is ordinary
                // shadowing.
                if (!b || !reg_or_based(b) || as_symbol(c)->location1 > as_symbol(b)->location1 ||
                    as_symbol(c)->location2 < as_symbol(b)->location2)
                    b = c;
            } else if (flag(c, symf_local)) {
                // Only a caller that wants a record gets the scope test; without out, locals of
                // other functions count too, which is what makes the bare-name check see them.
                if (with_out && !holds(c->parent, a)) continue;
                if (b) {
                    ambiguous = true;
                    // b stays when it is a live register symbol or a local whose scope lies inside
                    // that of c. Otherwise c is the inner one, or b is a static or global, and c
                    // takes over.
                    if (reg_or_based(b) || (flag(b, symf_local) && within(b->parent, c->parent))) continue;
                }
                b = c;
            } else if (flag(c, symf_static)) {
                if (kept && space_of(c->parent) != space) continue;
                // The module test applies to statics that hang directly on a module. The whole
                // group is tested, so a static of one module is visible from the others with the
                // same owner.
                if (with_out && c->parent && c->parent->kind == symk_module && !module_group_holds(c->parent, a))
                    continue;
                if (b && same_place(b, c)) {
                    // A label and a variable or function can share an address; the more telling
                    // record replaces the label.
                    if (b->kind == symk_label && c->kind != symk_label) b = c;
                    continue;
                }
                if (b) {
                    ambiguous = true;
                    // A register symbol or a local hides a static, and so does a static of an
                    // inner scope. A plain global does not, so c replaces it.
                    if (reg_or_based(b) || flag(b, symf_local) ||
                        (flag(b, symf_static) && within(b->parent, c->parent)))
                        continue;
                }
                b = c;
            }
            continue;
        }
        // Global.
        if (reg_or_based(c) && live_at(c, a)) {
            // A live global register symbol is skipped only when b is live as well and its range
            // lies within that of c; otherwise c wins over whatever was found, locals included.
            if (b && reg_or_based(b) && live_at(b, a) && as_symbol(b)->location1 >= as_symbol(c)->location1 &&
                as_symbol(b)->location2 <= as_symbol(c)->location2)
                continue;
            b = c;
            continue;
        }
        if (!b) {
            b = c;
            continue;
        }
        if (same_place(b, c)) {
            if (b->kind == symk_label && c->kind != symk_label) b = c;
            continue;
        }
        // From here on two different places have the name, so the answer will be 1 even if b is
        // kept.
        ambiguous = true;
        // A global may displace only another global; a static, local or register symbol in b
        // stays.
        const bool b_plain = !flag(b, symf_static | symf_local | symf_register | symf_based);
        const bool c_visible = !with_out || (holds(c->parent, a) && (!kept || space_of(c->parent) == space));
        // Between two globals the lower kind value wins, and on equal kinds the later record,
        // provided that c passes the scope test.
        if (b_plain && c_visible && c->kind <= b->kind) b = c;
    }
    if (!any) return -1;
    // The enclosing function's local hides globals and module statics as
    // it does in the source; the nested function's own names hide it.
    if (enclosing && (!b || !(reg_or_based(b) || flag(b, symf_local) ||
                              (flag(b, symf_static) && b->parent && b->parent->kind != symk_module &&
                               b->parent->kind != symk_inc_module))))
        b = enclosing;
    // Nothing is visible: a memory symbol at a single place still serves as the answer, several
    // places give -3, and none gives -2. out is left untouched on the negative answers.
    if (!b) {
        if (!g && !g_several) return -2;
        if (g_several) return -3;
        b = g;
    }
    // The visible choice may be a label while the memory record at the same place says more;
    // prefer that one.
    if (b->kind == symk_label && g && g->kind != symk_label && same_place(b, g)) b = g;
    if (out) *out = static_cast<symdb_symbol*>(b);
    return ambiguous ? 1 : 0;
}

// --- lines by number ---------------------------------------------------------------------

namespace {

// A file name that names a header (code of it is included in other units).
bool header_name(const char* name, size_t n) {
    if (n && name[0] == '<') return true;
    const char* dot = nullptr;
    for (size_t i = 0; i < n; ++i)
        if (name[i] == '.') dot = name + i;
    // The last dot starts the extension: "a.b.hpp" is compared as ".hpp". A name without a dot is
    // not taken for a header.
    if (!dot) return false;
    const std::string_view ext(dot, size_t(name + n - dot));
    for (std::string_view h : {".h", ".H", ".hh", ".hpp", ".hxx", ".inl", ".inc"})
        if (ext == h) return true;
    return false;
}

// How well a source file stands for its module: the unit's own file (its
// name, or its name without the extension, is the module's name), then any
// file that is no header, then a header.
int main_file_rank(const symdb_header* m, const symdb_source_file* f) {
    // The name lengths are taken from the records, and a null name becomes an empty view.
    const std::string_view module(m->name ? m->name : "", m->name_length);
    std::string_view name(f->name ? f->name : "", f->name_length);
    const bool header = header_name(name.data(), name.size());
    if (!header) {
        if (name == module) return 3;
        const size_t dot = name.rfind('.');
        if (dot != std::string_view::npos && dot > 0 && name.substr(0, dot) == module) return 3;
        // A module named by its path (MODULEPATH): the path ends in the name.
        if (module.size() > name.size() && module.substr(module.size() - name.size()) == name &&
            module[module.size() - name.size() - 1] == '/')
            return 3;
        return 2;
    }
    // Headers rank lowest but above the starting value 0, so a module that has nothing else still
    // gets one.
    return 1;
}

}  // namespace

// A unit's line table holds the lines of every file whose code it has
// (headers with inline or static functions, macros): the module's own
// file is the one named as the module, not the first one of the table.
symdb_source_file* module_source_file(const symdb_state& st, const symdb_header* m) {
    if (!m) return nullptr;
    const symtab_table& t = st.tables.sources;
    symdb_source_file* best = nullptr;
    int best_rank = 0;
    for (uint32_t i = 0; i < t.count; ++i) {
        symdb_source_file* f = t.at<symdb_source_file>(i);
        if (f->parent != m) continue;
        const int rank = main_file_rank(m, f);
        // The strict comparison keeps the first file of a rank in table order. Rank 3 cannot be
        // beaten, so the scan stops there.
        if (rank > best_rank) {
            best = f;
            best_rank = rank;
            if (rank == 3) break;
        }
    }
    return best;
}

namespace {

// A negative c accepts the line whatever its columns, and a negative bound leaves that side open:
// with column_start 5 and column_end -1, column 9 is held and column 3 is not.
bool column_holds(const symdb_line* l, int c) {
    if (c < 0) return true;
    const int lo = l->column_start, hi = l->column_end;
    return (lo < 0 || c >= lo) && (hi < 0 || c <= hi);
}

const symdb_header* enclosing_module(const symdb_source_file* f) {
    for (const symdb_header* h = f->parent; h; h = h->parent)
        if (h->kind == symk_module) return h;
    return nullptr;
}

}  // namespace

symdb_line* find_line_by_number(symdb_state& st, int n, int c, symdb_source_file* f) {
    if (!f) return nullptr;
    // The lines of a deferred file are loaded on first use. This must come before the look at
    // f->lines, and a negative result counts as no line found.
    if (f->deferred && lines_load_deferred(st, f) < 0) return nullptr;
    // Without kept spaces the column is ignored, and the first record of the line answers.
    if (!symdb_spaces_kept(st)) c = -1;
    if (f->lines) {
        // A record of the file's own table covers the lines from its line to
        // its column (the per-file step puts the range's last line there):
        // the first record whose last line reaches n.
        uint32_t lo = 0, hi = f->line_count;
        while (lo < hi) {
            const uint32_t mid = lo + (hi - lo) / 2;
            if (f->lines[mid]->column < n)
                lo = mid + 1;
            else
                hi = mid;
        }
        // Several records can cover the same line with different columns, so the scan goes on
        // until one holds c or the records start after n.
        for (uint32_t i = lo; i < f->line_count && f->lines[i]->line <= n; ++i)
            if (column_holds(f->lines[i], c)) return f->lines[i];
        return nullptr;
    }
    const symdb_header* m = enclosing_module(f);
    if (!m) return nullptr;
    const symtab_table& t = st.tables.lines;
    // Start 0xFFFFFFFF with end 0 is an empty range that would reject every line, so the address
    // filter is left out for such a module.
    const bool scan_all = m->start == 0xFFFFFFFFu && m->end == 0;
    for (uint32_t i = 0; i < t.count; ++i) {
        symdb_line* l = t.at<symdb_line>(i);
        if (l->file != f) continue;
        if (!scan_all && (l->start < m->start || l->start > m->end)) continue;
        // In the shared line table the number must match exactly; unlike the table of the file
        // above, no range is read from the column value.
        if (l->line == n && column_holds(l, c)) return l;
    }
    return nullptr;
}

symdb_line* find_line_in_module(symdb_state& st, int n, int c, symdb_module* m) {
    return m ? find_line_by_number(st, n, c, module_source_file(st, m)) : nullptr;
}

// --- references ----------------------------------------------------------------------------

namespace {

// Step 7: a line (and column) of a file ends the resolution with no answer.
symdb_header* line_result(resolution& rs, symdb_source_file* f, int line, int column, int position) {
    // A null file is allowed: find_line_by_number then finds nothing and the reference ends as
    // line not found. On success null is returned too, and callers tell it by the key and
    // st.symref.line.
    symdb_line* l = find_line_by_number(rs.st, line, column, f);
    if (!l) return rs.fail("##sym_lnotfnd", position);
    rs.st.symref.line = l;
    return rs.fail("##sym_isline", position);
}

// A number component, then an optional column number.
bool read_line_and_column(resolution& rs, char* comp, int* line, int* column, int* syntax_at) {
    *line = to_number(comp);
    *column = -1;
    // The buffer is used again for the column text, so the line number has to be converted before
    // this. syntax_at is set only when false is returned.
    if (rs.r.at_backslash()) {
        ++rs.r.p;
        const int pos = rs.r.read(comp);
        if (!is_number(comp)) {
            *syntax_at = pos;
            return false;
        }
        *column = to_number(comp);
    }
    return true;
}

// Step 6: components after a symbol.
symdb_header* after_symbol(resolution& rs, symdb_header* sym, char* comp) {
    symdb_state& st = rs.st;
    while (rs.r.at_backslash()) {
        ++rs.r.p;
        const int pos = rs.r.read(comp);
        if (!comp[0]) return rs.fail("##sym_syntax", pos);
        if (is_number(comp)) {
            const symdb_line* anchor = find_line_at_address(st, sym->start, sym->access_class);
            if (!anchor || !anchor->file) return rs.fail("##sym_lnotfnd", pos);
            int line, column, syntax_at;
            const int base = anchor->column;
            if (!read_line_and_column(rs, comp, &line, &column, &syntax_at)) return rs.fail("##sym_syntax", syntax_at);
            return line_result(rs, anchor->file, line + base, column, pos);
        }
        // Names can be nested only in a function; the test comes after the number case, so a line
        // offset also works on other symbols.
        if (sym->kind != symk_function) return rs.fail("##sym_notfunc", pos);
        symdb_header* chosen = nullptr;
        symdb_header* first_of_name = nullptr;
        bool any = false;
        for (symdb_header* c = name_cursor_first(st, comp, name_match_tolerant); c;
             c = name_cursor_next(st, comp, name_match_tolerant)) {
            any = true;
            if (!first_of_name) first_of_name = c;
            const symdb_header* up = c->parent;
            // Registers and locals are matched by the function around their blocks. Other records
            // must have the function as their direct parent.
            if (reg_or_based(c) || flag(c, symf_local))
                while (up && up->kind == symk_block) up = up->parent;
            // The names are compared as pointers, so this holds for records that share one stored
            // name, not for equal texts stored twice.
            const bool belongs = up && (up == sym || up->name == sym->name);
            if (!belongs) continue;
            if (!chosen) {
                chosen = c;
                continue;
            }
            // A register symbol that is live at the program counter replaces a chosen one that is
            // not, without a conflict. Otherwise the earlier choice stays and the reference is
            // marked ambiguous.
            if (reg_or_based(c) && reg_or_based(first_of_name) && live_at(c, rs.pc) && !live_at(chosen, rs.pc))
                chosen = c;
            else
                rs.ambiguous = true;
        }
        if (!any) return rs.fail("##sym_notfnd", pos);
        if (!chosen) return rs.fail("##sym_notcfnd", pos);
        // The inner symbol becomes the base for the next component, so "outer\inner\x" goes down
        // one level per turn.
        sym = chosen;
    }
    return sym;
}

symdb_header* first_of_kind(symdb_state& st, const char* name, int mode, uint8_t kind) {
    for (symdb_header* h = name_cursor_first(st, name, mode); h; h = name_cursor_next(st, name, mode))
        if (h->kind == kind) return h;
    return nullptr;
}

// Step 5.2: a module of the name (in the program when one is given).
symdb_header* find_module(resolution& rs, const char* name, int mode, const symdb_header* program, int pos) {
    symdb_state& st = rs.st;
    symdb_header* of_pc = nullptr;
    int of_pc_count = 0;
    symdb_header* single = nullptr;
    int count = 0;
    for (symdb_header* h = name_cursor_first(st, name, mode); h; h = name_cursor_next(st, name, mode)) {
        if (h->kind != symk_module) continue;
        // With a program given, its first module of the name answers at once and the program
        // counter plays no part.
        if (program) {
            if (h->parent == program) return h;
            continue;
        }
        ++count;
        if (!single) single = h;
        // With fewer than two programs every module counts as local. With more, the program that
        // holds the program counter wins: if two programs both have a module "main", the current
        // one decides.
        if (st.programs.count < 2 || holds(h->parent, rs.pc)) {
            ++of_pc_count;
            if (!of_pc) of_pc = h;
        }
    }
    if (program) return rs.not_found(name, pos);
    if (of_pc_count >= 2) return rs.ambiguity(pos);
    if (of_pc) return of_pc;
    // No match in the current program: a module elsewhere is accepted if it is the only one of
    // that name.
    if (count == 1) return single;
    if (count > 1) return rs.ambiguity(pos);
    return rs.not_found(name, pos);
}

// The zero test keeps the end of a name from matching an unset prefix character.
bool prefix_char(const symdb_state& st, char c) {
    return c && (c == st.settings.prefix || (st.settings.prefix2 && c == st.settings.prefix2));
}

// Step 5.3: a global or static symbol of the module.
symdb_header* symbol_in_module(resolution& rs, const char* name, const symdb_header* module, bool exact, int pos) {
    symdb_state& st = rs.st;
    // A quoted path gets an exact pass first and a tolerant one if that finds nothing; without
    // exact there is a single tolerant pass.
    for (int pass = 0; pass < 2; ++pass) {
        const int mode = pass == 0 && exact ? name_match_exact : name_match_tolerant;
        symdb_header* chosen = nullptr;
        bool conflict = false;
        bool preferred = false;
        for (symdb_header* h = name_cursor_first(st, name, mode); h; h = name_cursor_next(st, name, mode)) {
            if (h->kind == symk_module || h->kind == symk_program || h->parent != module) continue;
            if (!flag(h, symf_global | symf_static)) continue;
            if (!chosen) {
                chosen = h;
                continue;
            }
            // Records at the same address are the same symbol and cause no conflict.
            if (h->start == chosen->start) continue;
            // A prefix character prefers the name without it.
            const bool prefer_earlier =
                st.settings.prefix &&
                ((!prefix_char(st, chosen->name[0]) && prefix_char(st, h->name[0])) ||
                 (prefix_char(st, name[0]) && chosen->name_length > 1 && !prefix_char(st, chosen->name[1]) &&
                  h->name_length > 1 && prefix_char(st, h->name[1])));
            // With prefix '_', "foo" chosen before "_foo" stays, and so does "_foo" before "__foo"
            // when the reference itself begins with the prefix. The result is then marked
            // ambiguous; other pairs at different addresses are a conflict.
            if (prefer_earlier)
                preferred = true;
            else
                conflict = true;
        }
        if (chosen) {
            if (conflict) return rs.ambiguity(pos);
            if (preferred) rs.ambiguous = true;
            return chosen;
        }
        if (!(pass == 0 && exact)) break;
    }
    return rs.not_found(name, pos);
}

symdb_header* resolve(resolution& rs) {
    symdb_state& st = rs.st;
    reader& r = rs.r;
    char comp[component_max];
    bool exact_paths = false;
    // The opening backquote is skipped here; the reader consumes the closing one. Exact path
    // matching applies only when the quote is followed by two backslashes, that is, by a program.
    if (*r.p == '`') {
        ++r.p;
        exact_paths = r.p[0] == '\\' && r.p[1] == '\\';
    }
    const int path_mode = exact_paths ? name_match_exact : name_match_tolerant;
    if (!r.at_backslash()) {
        // A plain name visible from the program counter.
        const int pos = r.read(comp);
        if (!comp[0]) return rs.fail("##sym_syntax", pos);
        symdb_symbol* chosen = nullptr;
        const int answer = choose_same_named_symbol(st, comp, name_match_tolerant, rs.pc, rs.pc_class, &chosen);
        // The answers of the choice are turned into keys here; chosen is set only for 0 and 1, so
        // the negative ones must leave before after_symbol.
        if (answer == -1) return rs.fail("##sym_notfnd", pos);
        if (answer == -2) return rs.fail("##sym_notcfnd", pos);
        if (answer == -3) return rs.ambiguity(pos);
        if (answer == 1) rs.ambiguous = true;
        return after_symbol(rs, chosen, comp);
    }
    symdb_header* program = nullptr;
    symdb_header* module = nullptr;
    ++r.p;
    if (r.at_backslash()) {
        ++r.p;
        const int pos = r.read(comp);
        if (!comp[0]) return rs.fail("##sym_syntax", pos);
        program = first_of_kind(st, comp, path_mode, symk_program);
        if (!program) return rs.not_found(comp, pos);
        // A path may stop after any component: a program alone is a valid answer, and so is a
        // module below.
        if (r.at_end()) return program;
        // The reader stops at the end, at a backslash or just behind a backquote. In the last case
        // other text may follow, which is an error at that position.
        if (!r.at_backslash()) return rs.fail("##sym_syntax", r.position());
        ++r.p;
        const int mpos = r.read(comp);
        if (!comp[0]) return rs.fail("##sym_syntax", mpos);
        module = find_module(rs, comp, path_mode, program, mpos);
        if (!module) return nullptr;
    } else {
        const int pos = r.read(comp);
        if (!comp[0]) return rs.fail("##sym_syntax", pos);
        if (is_number(comp)) {
            // A line of the module of the program counter.
            const symdb_header* m = find_module_at_address(st, rs.pc, rs.pc_class);
            // With the program counter outside all modules, the first module of the table stands
            // in, so "\12" still works.
            if (!m && st.tables.modules.count) m = st.tables.modules.at<symdb_header>(0);
            if (!m) return rs.fail("##sym_notfnd", pos);
            const auto* mod = static_cast<const symdb_module*>(m);
            // The owner replaces a member of a group before its source file is looked up.
            if (mod->owner) m = mod->owner;
            int line, column, syntax_at;
            if (!read_line_and_column(rs, comp, &line, &column, &syntax_at)) return rs.fail("##sym_syntax", syntax_at);
            return line_result(rs, module_source_file(st, m), line, column, pos);
        }
        module = find_module(rs, comp, path_mode, nullptr, pos);
        if (!module) return nullptr;
    }
    if (r.at_end()) return module;
    if (!r.at_backslash()) return rs.fail("##sym_syntax", r.position());
    ++r.p;
    const int pos = r.read(comp);
    if (!comp[0]) return rs.fail("##sym_syntax", pos);
    if (is_number(comp)) {
        int line, column, syntax_at;
        if (!read_line_and_column(rs, comp, &line, &column, &syntax_at)) return rs.fail("##sym_syntax", syntax_at);
        return line_result(rs, module_source_file(st, module), line, column, pos);
    }
    symdb_header* sym = symbol_in_module(rs, comp, module, exact_paths, pos);
    if (!sym) return nullptr;
    return after_symbol(rs, sym, comp);
}

}  // namespace

symdb_header* resolve_symbol_reference(symdb_state& st, const char* text) {
    // Old results are cleared first, so a key or line left from an earlier reference cannot be
    // taken for this one.
    st.symref = {};
    resolution rs{st, reader{st, text, text}, false, symref_pc(st), symref_pc_class(st)};
    symdb_header* answer = resolve(rs);
    if (!answer) return nullptr;
    if (rs.ambiguous) {
        // Match setting 0 refuses an ambiguous answer, 2 returns it with a request to choose, and
        // other values return it silently.
        if (st.settings.match == 0) return rs.fail("##sym_notidy", 0);
        if (st.settings.match == 2) st.symref.choose = true;
    }
    return answer;
}

// --- small lookups on the resolution ---------------------------------------------------

symdb_symbol* find_this_at_pc(symdb_state& st) {
    symdb_lookup_state& lk = st.lookup;
    const uint32_t pc = symref_pc(st);
    const uint32_t cls = symref_pc_class(st);
    const uint32_t space = symdb_address_space(st, pc, cls);
    // A found symbol is reused as long as it is live at the program counter in the same space. A
    // miss is remembered only for the exact address, since it says nothing about the next
    // instruction.
    if (const symdb_symbol* s = lk.this_symbol) {
        if ((!symdb_spaces_kept(st) || space_of(s->parent) == space) && live_at(s, pc)) {
            lk.this_pc = pc;
            lk.this_space = space;
            return const_cast<symdb_symbol*>(s);
        }
    } else if (lk.this_known && lk.this_pc == pc && lk.this_space == space) {
        return nullptr;
    }
    // The resolution overwrites st.symref, so the caller's status is saved and put back; the error
    // of a missing "this" does not show.
    const symref_status saved = st.symref;
    symdb_header* h = resolve_symbol_reference(st, "this");
    st.symref = saved;
    symdb_symbol* s = h && flag(h, symf_local) && h->kind == symk_variable ? static_cast<symdb_symbol*>(h) : nullptr;
    lk.this_symbol = s;
    lk.this_known = true;
    lk.this_pc = pc;
    lk.this_space = space;
    return s;
}

symdb_type* find_class_at_pc(symdb_state& st) {
    symdb_lookup_state& lk = st.lookup;
    const uint32_t pc = symref_pc(st);
    const uint32_t cls = symref_pc_class(st);
    const uint32_t space = symdb_address_space(st, pc, cls);
    if (const symdb_symbol* f = lk.class_function) {
        // The class holds for the whole function, so a hit needs only the function's range and
        // space. The type may be null here, which saves repeating a search that found none.
        if (holds(f, pc) && (!symdb_spaces_kept(st) || space_of(f) == space)) return lk.class_type;
    } else if (lk.class_known && lk.class_pc == pc && lk.class_space == space) {
        return nullptr;
    }
    // The miss is recorded before the search, so the early returns below leave a valid negative
    // entry for this address.
    lk.class_known = true;
    lk.class_pc = pc;
    lk.class_space = space;
    lk.class_function = nullptr;
    lk.class_type = nullptr;
    const symdb_function_range* f = find_function_at_address(st, pc, cls);
    if (!f) return nullptr;
    char name[demangle_result_size];
    const char* text = f->name;
    if (st.demangle.enabled)
        if (const char* d = demangle_cfront_name(st, f->name, 0)) text = d;
    std::strncpy(name, text, sizeof name - 1);
    // strncpy does not terminate a text that fills the buffer, and the scans below need the zero.
    name[sizeof name - 1] = 0;
    if (!std::strchr(name, ':')) return nullptr;
    // The last "::" before the parameter list ends the class name. For "ns::Box::put(ns::Item)"
    // the scan stops at the parenthesis, and the cut leaves "ns::Box".
    const char* last = nullptr;
    for (const char* p = name; *p && *p != '('; ++p)
        if (p[0] == ':' && p[1] == ':') last = p;
    if (!last || last - name > 256) return nullptr;
    name[last - name] = 0;
    symdb_type* found = nullptr;
    for (symdb_type* t = find_type_by_name(st, name); t; t = next_type_same_name(st)) {
        // The code is tested after completion, so the record must be completed first even if it is
        // then passed over.
        complete_type_record(st, t);
        if (t->code == symt_struct) {
            found = t;
            break;
        }
    }
    lk.class_function = f;
    lk.class_type = found;
    return found;
}

std::vector<std::string> scopes_at_pc(symdb_state& st) {
    std::vector<std::string> out;
    const symdb_function_range* f = find_function_at_address(st, symref_pc(st), symref_pc_class(st));
    if (!f) return out;
    // The name without its parameters (and without a template function's
    // result type, which only the parameter list brings).
    const char* text = demangle_cfront_name(st, f->name, -1);
    if (!text) return out;
    const std::string name(text);
    // A "::" inside template arguments or parentheses is no scope boundary. "ns::Box<a::b>::get"
    // gives "ns" at index 2, skips index 9 at depth 1 and gives "ns::Box<a::b>" at index 13;
    // inserting at the front puts the inner one first.
    int depth = 0;
    // Written as i + 1 < size so that an empty name does not wrap below zero.
    for (size_t i = 0; i + 1 < name.size(); ++i) {
        const char c = name[i];
        if (c == '<' || c == '(') ++depth;
        else if ((c == '>' || c == ')') && depth > 0) --depth;
        else if (c == ':' && name[i + 1] == ':' && depth == 0) {
            out.insert(out.begin(), name.substr(0, i));
            ++i;
        }
    }
    return out;
}

symdb_symbol* find_variable_by_name(symdb_state& st, const char* name) {
    // The first record decides: a variable that comes after a function of the same name is not
    // found.
    symdb_header* h = name_cursor_first(st, name, name_match_tolerant);
    return h && h->kind == symk_variable ? static_cast<symdb_symbol*>(h) : nullptr;
}

symdb_symbol* find_variable_at(symdb_state& st, const char* name, uint32_t offset, uint32_t cls) {
    symdb_symbol* s = nullptr;
    // An answer of 1 is refused like the negative ones, whereas a reference may still accept it
    // under the match setting.
    if (choose_same_named_symbol(st, name, name_match_tolerant, offset, cls, &s) != 0 || !s) return nullptr;
    return s->kind == symk_variable ? s : nullptr;
}

// --- sections ----------------------------------------------------------------------------------

symdb_section* resolve_section_reference(symdb_state& st, const char* text) {
    st.symref = {};
    reader r{st, text, text};
    char comp[component_max];
    auto fail = [&](const char* key, int pos) -> symdb_section* {
        st.symref.error_key = key;
        st.symref.error_position = pos;
        return nullptr;
    };
    const symdb_header* program = nullptr;
    const symdb_header* module = nullptr;
    bool path = false;
    if (r.at_backslash()) {
        path = true;
        ++r.p;
        if (r.at_backslash()) {
            ++r.p;
            const int pos = r.read(comp);
            if (!comp[0]) return fail("##sym_syntax", pos);
            program = first_of_kind(st, comp, name_match_tolerant, symk_program);
            if (!program) return fail("##sym_notfnd", pos);
            // Null is returned without an error key, so callers must not take an empty key for
            // success.
            if (r.at_end()) return nullptr;  // the program alone names no section
            ++r.p;
        } else {
            // One backslash means the program that holds the program counter, or the first program
            // when none does.
            const uint32_t pc = symref_pc(st);
            program = find_program_at_address(st, pc, symref_pc_class(st));
            if (!program && st.programs.count) program = st.programs.items[0];
        }
    }
    int pos = r.read(comp);
    if (!comp[0]) return fail("##sym_syntax", pos);
    if (path && r.at_backslash()) {
        // A further backslash makes this component a module, looked up only in the chosen program.
        for (symdb_header* h = name_cursor_first(st, comp, name_match_tolerant); h;
             h = name_cursor_next(st, comp, name_match_tolerant))
            if (h->kind == symk_module && h->parent == program) {
                module = h;
                break;
            }
        if (!module) return fail("##sym_notfnd", pos);
        ++r.p;
        pos = r.read(comp);
        if (!comp[0]) return fail("##sym_syntax", pos);
    } else if (path && program) {
        // A module of the program that ends the path names no section, so this is a syntax error
        // even if a section has the same name.
        for (symdb_header* h = name_cursor_first(st, comp, name_match_tolerant); h;
             h = name_cursor_next(st, comp, name_match_tolerant))
            if (h->kind == symk_module && h->parent == program && r.at_end())
                return fail("##sym_syntax", r.position());
    }
    const symdb_header* owner = module ? module : program;
    symdb_section* found = nullptr;
    for (symdb_section* s = find_section_by_name(st, comp); s; s = next_section_by_name(st, comp)) {
        // A path restricts the search to direct children of its last scope: "\sec" finds sections
        // of the program, not those of its modules. A bare name looks at all sections.
        if (path && owner && s->parent != owner) continue;
        // A second match is an error whatever the match setting, so the loop must go on after the
        // first.
        if (found) return fail("##sym_notidy", pos);
        found = s;
    }
    if (!found) return fail("##sym_notfnd", pos);
    return found;
}

}  // namespace ksx
