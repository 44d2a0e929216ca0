/*
 * Builds the text that describes a symbol, a source line or an address, and runs the command and
 * window that show it. The command turns its argument into a subject: a symbol, else a source
 * line, else the address an expression gives. One writer turns a subject into a list of lines,
 * rules and dividers, which is also available as plain strings. The window keeps the argument text
 * and address instead of the records found, and resolves them again at each draw. A tracking
 * window instead takes its address from the debugger's tracking addresses when it is refreshed.
 * Name formatting and lookups work on shared database state, so the demangle switch and the line
 * left by a failed symbol lookup depend on call order.
 */
#include "symbols/symbol_info.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>

#include "cli/args.h"
#include "cli/args_words.h"
#include "cli/interp.h"
#include "debug/debugger_device.h"
#include "debug/debugger_state.h"
#include "core/message.h"
#include "expr/arg_values.h"
#include "expr/evaluator.h"
#include "screen/win_output.h"
#include "screen/window.h"
#include "symbols/frame_rules.h"
#include "symbols/function_frame.h"
#include "symbols/symbol_lists.h"
#include "symbols/symbol_windows.h"
#include "symbols/symdb_files.h"
#include "symbols/symdb_lookup.h"
#include "symbols/symdb_records.h"
#include "symbols/symdb_state.h"
#include "symbols/symref.h"
#include "symbols/symtext.h"
#include "symbols/type_complete.h"

namespace ksx {
namespace {

constexpr uint32_t attr_plain = 0x0000;
constexpr uint32_t attr_line = 0x1C00;
constexpr uint32_t attr_label = 0x7E00;
// Merged into an address whose mode has an empty upper half, so that the lookups get a full class
// word.
constexpr uint32_t generic_class = 0x3F100000u;
// Limits the extra copies listed for a block-local variable; the symbol itself is not counted.
constexpr int same_named_max = 100;
constexpr size_t used_types_max = 500;
constexpr int info_measure_width = 255;
// Counts the distinct translations kept for display, not the stretches asked for: unmoved or
// repeated ones do not use up the limit.
constexpr size_t translations_max = 10;

// Collects the output in order without touching the screen, so the window, the command's size
// measurement and the plain text form can share one result. A divider is dropped while nothing has
// been written, so the text cannot begin with one.
struct writer {
    std::vector<info_line> lines;
    void put(const std::string& t, uint32_t attribute = attr_plain) { lines.push_back({info_line::text, t, attribute}); }
    void rule() { lines.push_back({info_line::rule, {}, attr_label}); }
    void divider() {
        if (!lines.empty()) lines.push_back({info_line::divider, {}, attr_label});
    }
};

// An empty range is passed as end = start - 1 and prints as a single address: start 0x1000 with
// end 0xFFF gives just 0x1000. Callers use this form for a bare address.
std::string range_text(symdb_state& st, uint32_t start, uint32_t end, uint32_t cls) {
    address_settings as = symbol_list_address_settings(st);
    address_value a{}, b{};
    a.kind = b.kind = adr_kind_std;
    a.offset = start;
    b.offset = end;
    a.mode = b.mode = cls;
    char t[2 * address_text_max + 4] = {};
    const int n = start == end + 1 ? format_address_column(as, t, a) : format_address_range_column(as, t, a, b);
    return std::string(t, size_t(std::max(n, 0)));
}

// The column format pads on the left; the blanks are cut because this text is placed in the middle
// of a line or starts a line of its own.
std::string start_text(symdb_state& st, const address_value& a) {
    address_settings as = symbol_list_address_settings(st);
    char t[address_text_max + 1] = {};
    const int n = format_address_column(as, t, a);
    std::string text(t, size_t(std::max(n, 0)));
    while (!text.empty() && text.front() == ' ') text.erase(0, 1);
    return text;
}

// Gives an empty string when the formatter returns no length, which callers take as "no path" and
// replace by something else.
std::string path_of(symdb_state& st, const symdb_header* h) {
    std::vector<char> out(symtext_path_size + 64, 0);
    const int n = format_symbol_path(st, out.data(), h);
    return n > 0 ? std::string(out.data(), size_t(n)) : std::string();
}

// From space level 1 on, each line record carries its own class. Below that the class comes from
// the source file, and a line without a file falls back to the default program class.
uint32_t line_class(symdb_state& st, const symdb_line& l) {
    if (st.space.level >= 1) return l.space_key;
    if (l.file) return l.file->access_class;
    return st.services.default_program_class();
}

std::string line_text(symdb_state& st, const symdb_line& l) {
    std::string t = l.file ? path_of(st, l.file) : std::string();
    const bool columns = st.space.level >= 1;
    t += "\\" + std::to_string(l.line);
    if (columns && l.column_start != -1) t += "\\" + std::to_string(uint16_t(l.column_start));
    t += "--" + std::to_string(l.column);
    if (columns && l.column_end != -1) t += "\\" + std::to_string(uint16_t(l.column_end));
    return t;
}

// The address line of a range and, while the MMU translates, the
// translations of the range: the first behind the range, every further
// one on a line of its own.
void put_address_line(symdb_state& st, writer& w, debugger_state* d, uint32_t start, uint32_t end, uint32_t cls,
                      const std::string& tail = std::string()) {
    const std::vector<std::string> lines = address_lines_with_translations(st, d, start, end, cls);
    // The tail belongs to the range itself, so it goes behind the first line, after any
    // translation already joined to it.
    for (size_t i = 0; i < lines.size(); ++i) w.put(i == 0 ? lines[i] + tail : lines[i]);
}

void put_line_record(symdb_state& st, writer& w, const symdb_line& l) {
    std::string t = line_text(st, l) + "     ";
    // A file without a path shows its name, which is built from pointer and length rather than
    // read up to a terminator.
    if (l.file) t += l.file->path[0] ? std::string(l.file->path) : std::string(l.file->name, l.file->name_length);
    w.put(t, attr_line);
}

std::string register_name(symdb_state& st, uint32_t word) {
    char t[symtext_register_location_max] = {};
    return std::string(t, size_t(std::max(format_register_location(st, t, word), 0)));
}

// Turns the storage flags into words, each followed by a blank so that they can simply be joined.
// Memory and based together mean an overlay; either one alone means static or frame-relative.
std::string storage_words(symdb_state& st, const symdb_header& h) {
    std::string t;
    if (h.flags & symf_global) t += "global ";
    if (h.flags & symf_static) t += "modul-local ";
    if (h.flags & symf_local) t += "block-local ";
    const bool memory = h.flags & symf_memory, based = h.flags & symf_based;
    if (memory && based) t += "overlay ";
    else if (memory) t += "static ";
    else if (based) t += "frame-relative " + register_name(st, h.access_class) + " ";
    if (h.flags & symf_register) t += "register ";
    if (h.flags & 0x80) t += "parameter ";
    // The live range is read from the full record form, so the form is checked before the cast.
    // For based symbols access_class holds the register word, as used above, so the class for the
    // range comes from the parent when there is one.
    if ((h.flags & (symf_register | symf_based)) && h.form >= symform_full) {
        const auto& s = static_cast<const symdb_symbol&>(h);
        const uint32_t cls = h.parent ? h.parent->access_class : h.access_class;
        address_settings as = symbol_list_address_settings(st);
        address_value a{}, b{};
        a.kind = b.kind = adr_kind_std;
        a.offset = s.location1;
        b.offset = s.location2;
        a.mode = b.mode = cls;
        char r[2 * address_text_max + 4] = {};
        const int n = format_address_range(as, r, a, b);
        t += "alive: " + std::string(r, size_t(std::max(n, 0)));
    }
    return t;
}

// Writes one symbol as its address and storage words. Memory symbols go through the translating
// address line; the pair start 0xFFFFFFFF, end 0 marks one without a usable range, which gets the
// record's own address column like registers and frame variables.
void put_symbol_copy(symdb_state& st, writer& w, debugger_state* d, const symdb_header& h) {
    const int width = symbol_list_address_settings(st).range_column_width;
    if ((h.flags & symf_memory) && !(h.start == 0xFFFFFFFFu && h.end == 0))
        put_address_line(st, w, d, h.start, h.end, h.access_class, "     " + storage_words(st, h));
    else
        w.put(record_address_column(st, h, width) + "     " + storage_words(st, h));
    // A register variable in pieces: one line per piece.
    if ((h.flags & symf_register) && (h.start >> 16) == 0x8000u) {
        // Here start is not an address: an upper half of 0x8000 marks it as a reference to a class
        // list, and the whole word is passed to the decoder.
        const symdb_type_ref_list& list = symdb_decode_class_list(st, h.start);
        for (const symdb_class_ref& e : list.entries) {
            // The list is closed by an end entry, not by its length. An entry that is neither used
            // nor end still gets a line, so the pieces keep their positions.
            if (e.flag == class_ref_end) break;
            if (e.flag == class_ref_used) w.put("  Register " + register_name(st, e.class_number & 0xFF));
            else w.put("  ?");
        }
    }
}

// Climbs the parent chain to the nearest function, starting above the symbol itself; null when no
// function encloses it.
const symdb_header* enclosing_function(const symdb_header* h) {
    for (const symdb_header* p = h->parent; p; p = p->parent)
        if (p->kind == symk_function) return p;
    return nullptr;
}

// Compares length first, then bytes, since names carry a length. Records without a name never
// match, not even each other.
bool same_name(const symdb_header& a, const symdb_header& b) {
    return a.name_length == b.name_length && a.name && b.name && std::memcmp(a.name, b.name, a.name_length) == 0;
}

// The types a type uses, transitively (the type itself not counted).
void collect_used_types(symdb_state& st, symdb_type* t, std::vector<symdb_type*>& out) {
    // Treats two records as one type if they agree in code, size and name, since the same type may
    // be recorded more than once. Nameless types match only by identity; otherwise different
    // anonymous types of equal size would merge.
    auto same = [](const symdb_type* a, const symdb_type* b) {
        return a == b || (a->code == b->code && a->size == b->size && a->name_length == b->name_length &&
                          a->name_length && std::memcmp(a->name, b->name, a->name_length) == 0);
    };
    // The work list replaces recursion and the seen list stops cycles. For a struct node holding a
    // pointer to node, the pointer is added, its base is found in the seen list, and the walk ends
    // with just the pointer in the output.
    std::vector<symdb_type*> work{t};
    std::vector<symdb_type*> seen{t};
    auto add = [&](symdb_type* u) {
        // The seen list also holds the starting type, hence the + 1: the output ends at 500 types.
        if (!u || seen.size() >= used_types_max + 1) return;
        for (symdb_type* s : seen)
            if (same(s, u)) return;
        seen.push_back(u);
        out.push_back(u);
        work.push_back(u);
    };
    while (!work.empty()) {
        symdb_type* c = work.back();
        work.pop_back();
        // A lazy record must be completed before its base, count and members are read below.
        if (c->flags & symtf_lazy) complete_type_record(st, c);
        switch (c->code) {
            case symt_pointer:
            case symt_reference:
            case symt_function: add(static_cast<symdb_type*>(c->base)); break;
            case symt_array:
                // For arrays and structures base leads to a further record, so it is tested before
                // the accessor runs. In the pointer case base is the type itself, and add ignores
                // a null.
                if (c->base) add(symdb_array_of(c)->element);
                break;
            case symt_struct:
            case symt_union:
                if (c->base)
                    for (int32_t i = 0; i < c->count; ++i) add(symdb_members_of(c)[i].type);
                break;
            default: break;
        }
    }
}

std::string type_name(symdb_state& st, const symdb_type* t) {
    if (!t || !t->name_length) return {};
    std::vector<char> out(symtext_path_size + 64, 0);
    // The raw name stands in when demangling yields nothing, so a named type does not look
    // nameless.
    const int n = copy_name_demangled(st, out.data(), t->name, t->name_length);
    return n > 0 ? std::string(out.data(), size_t(n)) : std::string(t->name, t->name_length);
}

std::string type_line(symdb_state& st, symdb_type* t) {
    const std::string name = type_name(st, t);
    const std::string description = type_definition_text(st, t);
    return name.empty() ? description : description.empty() ? name : name + " " + description;
}

}  // namespace

// Returns the range as the first line and, if the MMU is on, adds its translations. Example:
// 0x1000 to 0x2FFF with its halves mapped to 0x8000 and 0x5000 gives the range followed by 8000
// and "...", then a second line for 5000. Without a debugger state the plain range is the whole
// result.
std::vector<std::string> address_lines_with_translations(symdb_state& st, debugger_state* d, uint32_t start,
                                                         uint32_t end, uint32_t cls) {
    std::vector<std::string> lines{range_text(st, start, end, cls)};
    if (!d || !d->memory.services.mmu_on(*d)) return lines;
    // The translations of the range, stretch by stretch (an empty range:
    // its start).
    const bool empty = start == end + 1;
    // An empty range counts as one byte, so a bare address still gets its translation.
    const uint64_t size = empty ? 1 : uint64_t(end) - start + 1;
    struct piece {
        address_value to;
        uint64_t length;
    };
    std::vector<piece> pieces;
    uint64_t done = 0;
    while (done < size && pieces.size() < translations_max) {
        address_value a{};
        a.kind = adr_kind_std;
        a.offset = uint32_t(start + done);
        a.mode = cls;
        const uint64_t rest = size - done;
        uint32_t length = rest > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(rest);
        // The call replaces the address in place and reduces length to the stretch it covers. A
        // zero length must end the loop because done would no longer advance; pieces found before
        // a failure are kept.
        if (!d->memory.services.mmu_translate(*d, a, &length) || length == 0) break;
        // A stretch that maps to itself adds nothing to show and is left out.
        const bool moved = a.offset != uint32_t(start + done) || a.mode != cls;
        bool seen = false;
        // Stretches that lead to the same target are listed once, with the length of the first.
        for (const piece& p : pieces) seen = seen || (p.to.offset == a.offset && p.to.mode == a.mode);
        if (moved && !seen) pieces.push_back({a, std::min<uint64_t>(length, rest)});
        // Advances past skipped stretches too, otherwise the same address would be translated
        // again.
        done += length;
    }
    for (size_t i = 0; i < pieces.size(); ++i) {
        const piece& p = pieces[i];
        if (i == 0) {
            // The first behind the range: its range, or its start and "..."
            // when it covers less than the range.
            std::string to = p.length == size && !empty
                                 ? range_text(st, p.to.offset, uint32_t(p.to.offset + p.length - 1), p.to.mode)
                                 : start_text(st, p.to) + (empty ? "" : "...");
            while (!to.empty() && to.front() == ' ') to.erase(0, 1);
            lines[0] += "   " + to;
        } else {
            lines.push_back(start_text(st, p.to) + "   ");
        }
    }
    return lines;
}

// Makes a subject from an address. The stack record is optional because the tracking window leaves
// it out.
info_subject info_subject_at(symdb_state& st, uint32_t offset, uint32_t access_class, bool with_stack) {
    info_subject s;
    s.has_address = true;
    s.address.kind = adr_kind_std;
    s.address.offset = offset;
    s.address.mode = access_class;
    s.with_stack = with_stack;
    s.line = find_line_at_address(st, offset, access_class);
    // The lookup result is accepted only if the line really contains the offset; otherwise the
    // address would be shown under a source line it does not belong to.
    if (s.line && !(s.line->start <= offset && offset <= s.line->end)) s.line = nullptr;
    s.symbol = find_symbol_at_address(st, offset, access_class);
    return s;
}

// Writes the sections in a fixed order: line and address, records at the address, paths, symbol
// and copies, details by kind, types. A section without data is skipped. The subject's pointers
// must still be valid in the database, as they are followed directly.
std::vector<info_line> write_symbol_info(symdb_state& st, const info_subject& s) {
    writer w;
    // 1-2: the line records and the address.
    if (!s.line) {
        // End = offset - 1 makes the empty range that prints as one address. This holds for offset
        // 0 as well: the end wraps to 0xFFFFFFFF, and adding 1 gives 0 again.
        if (!s.symbol && !s.type && s.has_address)
            put_address_line(st, w, s.debugger, s.address.offset, s.address.offset - 1, s.address.mode);
    } else if (!s.line_from_text) {
        // Several line records can begin at one address; all of them are listed, while the address
        // line below is written once.
        for (uint32_t i = 0; i < st.tables.lines.count; ++i) {
            const auto* l = st.tables.lines.at<symdb_line>(i);
            if (l->start == s.line->start) put_line_record(st, w, *l);
        }
        w.rule();
        put_address_line(st, w, s.debugger, s.line->start, s.line->end, line_class(st, *s.line));
    } else {
        put_line_record(st, w, *s.line);
        w.rule();
        // A line named in the text can own several address ranges. Each record with the same file,
        // line and column adds one, and the subject's own range is used if the table has no match.
        bool any = false;
        for (uint32_t i = 0; i < st.tables.lines.count; ++i) {
            const auto* l = st.tables.lines.at<symdb_line>(i);
            if (l->file == s.line->file && l->line == s.line->line && l->column == s.line->column) {
                put_address_line(st, w, s.debugger, l->start, l->end, line_class(st, *l));
                any = true;
            }
        }
        if (!any) put_address_line(st, w, s.debugger, s.line->start, s.line->end, line_class(st, *s.line));
    }
    // 3: attribute, stack offset and unwind rules at the address.
    if (s.has_address) {
        const symdb_attribute_record* a = find_attribute_at_address(st, s.address.offset, s.address.mode);
        const symdb_stack_record* k =
            s.with_stack ? find_stack_record_at_address(st, s.address.offset, s.address.mode) : nullptr;
        // Returns an index, so 0 is a valid record and a negative value means none.
        const int32_t f = find_frame_record_at_address(st, s.address.offset, s.address.mode);
        if (a || k || f >= 0) {
            w.divider();
            if (a) w.put("attr: " + attribute_text(a->value));
            if (k) {
                char t[16];
                std::snprintf(t, sizeof t, "%08X", uint32_t(k->value));
                // A negative value leaves the field blank; others print as eight hex digits, such
                // as 16 as 00000010.
                w.put(std::string("xsp:  ") + (k->value < 0 ? "" : t));
            }
            if (f >= 0) w.put("frame:" + frame_record_text(st, f));
        }
    }
    symdb_type* type = s.type;
    if (const symdb_header* h = s.symbol) {
        // 4: the paths.
        w.divider();
        std::string path = h->name_length ? path_of(st, h) : std::string();
        // A symbol without a printable path is shown under the text the user gave.
        if (path.empty()) path = s.text;
        w.put(path);
        // The path is formatted a second time with demangling off to get the raw name. The switch
        // is shared by the whole database, so the old value must be put back before anything else
        // is formatted. The raw line appears only if it differs.
        const bool keep = st.demangle.enabled;
        st.demangle.enabled = false;
        const std::string raw = h->name_length ? path_of(st, h) : std::string();
        st.demangle.enabled = keep;
        if (!raw.empty() && raw != path) w.put(raw, attr_label);
        w.rule();
        // 5: the symbol and its same-named copies.
        put_symbol_copy(st, w, s.debugger, *h);
        // Copies are listed only when the user named the symbol; a symbol found by address is one
        // particular copy.
        if (s.symbol_from_text) {
            if (h->kind == symk_variable && (h->flags & symf_local)) {
                // Same-named locals count only inside the same function. With no enclosing
                // function the loop does not run.
                const symdb_header* fn = enclosing_function(h);
                int n = 0;
                for (uint32_t i = 0; fn && i < st.tables.locals.count && n < same_named_max; ++i) {
                    const auto* o = st.tables.locals.at<symdb_header>(i);
                    if (o == h || o->kind != symk_variable || !same_name(*o, *h)) continue;
                    if (!nested_in_function(o, fn)) continue;
                    put_symbol_copy(st, w, s.debugger, *o);
                    ++n;
                }
            } else if (h->kind == symk_module) {
                const auto* m = static_cast<const symdb_module*>(h);
                // Module copies point to a common owner. Starting from the owner, or from the
                // module itself if it has none, finds the whole group whichever member was named.
                const symdb_module* head = m->owner ? m->owner : m;
                for (uint32_t i = 0; i < st.tables.modules.count; ++i) {
                    const auto* o = st.tables.modules.at<symdb_module>(i);
                    if (o != h && (o == head || o->owner == head)) put_symbol_copy(st, w, s.debugger, *o);
                }
            }
        }
        w.put("");
        // 6: by kind.
        w.rule();
        switch (h->kind) {
            case symk_module: {
                const auto* m = static_cast<const symdb_module*>(h);
                w.put("MODULE");
                // The file index is checked against the table, so a module without a valid loaded
                // file just has no file line.
                if (st.files.entries && m->loaded_file < st.files.count) w.put(st.files.entries[m->loaded_file].name);
                if (const symdb_source_file* f = module_source_file(st, h))
                    w.put(f->path[0] ? std::string(f->path) : std::string(f->name, f->name_length), attr_line);
                break;
            }
            case symk_function:
            case symk_variable: {
                const auto* sym = static_cast<const symdb_symbol*>(h);
                function_frame frame{};
                // The form test comes first because the frame lookup needs a full symbol record;
                // frame is used only if the lookup succeeds.
                if (h->kind == symk_function && h->form >= symform_full && symdb_function_frame(st, sym, &frame)) {
                    w.put((sym->type ? type_line(st, sym->type) + " " : std::string()) + frame_info_text(st, frame));
                    w.put(" exit: ");
                    w.rule();
                }
                if (h->form >= symform_short && sym->type) {
                    std::vector<char> out(symtext_path_size + 64, 0);
                    const int n = format_storage_text(st, out.data(), sym);
                    w.put(std::string(out.data(), size_t(std::max(n, 0))), attr_label);
                    // The symbol's type replaces any type set in the subject and feeds the type
                    // section below.
                    type = sym->type;
                }
                break;
            }
            case symk_inc_module: w.put("INC-MODULE"); break;
            case symk_program: w.put("PROGRAM"); break;
            default: break;
        }
    }
    // 7: the type and every type it uses.
    if (type) {
        w.put(type_line(st, type));
        std::vector<symdb_type*> used;
        // The main type is not part of this list, so it is not printed twice.
        collect_used_types(st, type, used);
        for (symdb_type* u : used) {
            w.rule();
            w.put("(" + type_name(st, u) + ")", attr_label);
            w.put(type_line(st, u));
        }
    }
    w.put("");
    return w.lines;
}

// Gives the same content without attributes: a rule becomes "-" and a divider "=".
std::vector<std::string> symbol_info_text(symdb_state& st, const info_subject& subject) {
    std::vector<std::string> out;
    for (const info_line& l : write_symbol_info(st, subject))
        out.push_back(l.kind == info_line::rule ? "-" : l.kind == info_line::divider ? "=" : l.value);
    return out;
}

// --- the window --------------------------------------------------------------------------

namespace {

// What an open window remembers. It holds no symbol or line pointers, since a reload could replace
// those records; the database and debugger states are only pointed to and must outlive the window.
struct info_window {
    symdb_state* st = nullptr;
    debugger_state* d = nullptr;
    std::string text;
    bool track = false;
    bool use_address = false;
    address_value address{};
};

// The window's private block holds just a pointer to the info_window. Null is returned if there is
// no block or the pointer is cleared, and callers must test for it.
info_window* info_of(window_record* w) { return w && w->priv ? *static_cast<info_window**>(w->priv) : nullptr; }

// Resolves the argument text again (the window follows reloads).
info_subject resolve_text(symdb_state& st, const std::string& text, bool use_address, const address_value& a) {
    // Tries symbol, then source line, then address, in the same order as the command, so that a
    // redraw shows the same kind of subject.
    info_subject s;
    s.text = text;
    if (!use_address && !text.empty()) {
        if (symdb_header* h = resolve_symbol_reference(st, text.c_str())) {
            s.symbol = h;
            s.symbol_from_text = true;
            return s;
        }
        // The failed symbol lookup leaves a matching source line here, so it must be read before
        // another reference is resolved.
        if (st.symref.line) {
            s.line = st.symref.line;
            s.line_from_text = true;
            return s;
        }
    }
    // Reached for address windows, and for a text that no longer resolves, where the stored
    // address is used.
    info_subject at = info_subject_at(st, a.offset, a.mode, true);
    at.text = text;
    return at;
}

bool has_subject(const info_subject& s) { return s.symbol || s.line || s.type; }

// Rebuilds the whole text at each draw and paints it from row 0. Returns 0 without drawing if the
// window has no state.
int info_draw(window_record* w) {
    info_window* iw = info_of(w);
    if (!iw) return 0;
    symdb_state& st = *iw->st;
    info_subject s = iw->track ? info_subject_at(st, iw->address.offset, iw->address.mode, false)
                               : resolve_text(st, iw->text, iw->use_address, iw->address);
    // The address path of a tracking window does not set the text, and neither path sets the
    // debugger, which the translations need.
    s.text = iw->text;
    s.debugger = iw->d;
    if (iw->track) s.symbol = find_symbol_at_address(st, iw->address.offset, iw->address.mode);
    const std::vector<info_line> lines = write_symbol_info(st, s);
    win_select_region(region_header_all);
    out_position(0, 0);
    out_attribute(0xC800);
    out_cstring(iw->text.c_str());
    win_clear_to_eol(0xC800 | ' ');
    win_select_region(region_scroll_all);
    int widest = 0;
    int y = 0;
    for (const info_line& l : lines) {
        out_position(0, y++);
        if (l.kind == info_line::text) {
            out_attribute(l.attribute);
            out_text(l.value.data(), int(l.value.size()));
            win_clear_to_eol(attr_plain | ' ');
            widest = std::max(widest, int(l.value.size()));
        } else {
            // Rules and dividers have no text; the row is filled with one code that differs
            // between the two.
            win_clear_to_eol(l.attribute | (l.kind == info_line::rule ? 0x05 : 0x18));
        }
    }
    // Blanks a window's height of rows below the text, so that leftovers of a longer earlier text
    // disappear.
    for (int k = y; k < y + std::max(w->visible_rows(), 1); ++k) {
        out_position(0, k);
        win_clear_to_eol(attr_plain | ' ');
    }
    // Updated after each draw because the text can grow or shrink when symbols are reloaded or the
    // tracked address moves.
    w->content_height = int(lines.size());
    w->content_width = widest + 1;
    return 1;
}

// Runs before drawing. The redraw flag is set ahead of the tracking test, so windows that do not
// track are refreshed as well.
void info_refresh(window_record* w) {
    info_window* iw = info_of(w);
    if (!iw) return;
    w->update_flags |= wu_full_redraw;
    // A tracking window that is not the current one follows the data
    // views' tracking address (else their last address).
    if (!iw->track || !iw->d || windows().current == w) return;
    const address_settings& as = iw->d->addresses;
    // Offset and mode both zero mean "not set"; address 0 with a class still counts. The program
    // address wins over the data address, and with neither the window keeps its previous one.
    const auto given = [](const address_value& a) { return a.offset != 0 || a.mode != 0; };
    if (given(as.track_program)) iw->address = as.track_program;
    else if (given(as.track_data)) iw->address = as.track_data;
}

// The pointer is cleared after the delete, so a later info_of gives null instead of freed memory.
void info_close(window_record* w) {
    delete info_of(w);
    *static_cast<info_window**>(w->priv) = nullptr;
}

}  // namespace

// Parses the argument and options, and opens the window only after the whole line has been
// accepted.
void symbol_info_command(symdb_state& st, const cmd_call& call) {
    interp_state& is = interp();
    debugger_state& d = debugger_for_call(call);
    std::string word;
    // Kept so that the input can be rewound and read again, either as options or as an address
    // expression.
    const int before = is.scan;
    skip_blanks();
    const int word_start = is.scan;
    // A leading slash means there is no symbol argument, so the options are left for the loop
    // below.
    if (is.buffer[is.scan] != '/') args_word_into("<symbol> ", word, 0x8000 | 255, nullptr);
    if (!word.empty() && word[0] == '/') {
        is.scan = before;
        word.clear();
    }
    // A name with a trailing "*": the browser completes it.
    if (!word.empty() && word.back() == '*' && cmd_executing() &&
        symbol_complete_word(st, &d, word, word_start) == 2)
        raise_quiet();
    info_subject s;
    bool use_address = false;
    address_value a{};
    if (!word.empty() && word.back() != '*') {
        if (symdb_header* h = resolve_symbol_reference(st, word.c_str())) {
            s.symbol = h;
            s.symbol_from_text = true;
        } else if (st.symref.line) {
            s.line = st.symref.line;
            s.line_from_text = true;
        } else {
            // The word is neither symbol nor line: go back and evaluate the same input as an
            // expression, which may reach further than the word did.
            is.scan = before;
            if (args_value_checked(av_address) == tm_address) {
                a = par_result().value.adr;
                // An address without a class gets the generic one, with its low half kept: mode
                // 0x0002 becomes 0x3F100002.
                if ((a.mode & 0xFFFF0000u) == 0) a.mode = generic_class | (a.mode & 0xFFFF);
                use_address = true;
                s = info_subject_at(st, a.offset, a.mode, true);
            }
        }
    }
    // Set only now, because the address branch replaces the whole subject.
    s.text = word;
    s.debugger = &d;
    bool track = false;
    while (skip_blanks() == '/') {
        ++is.scan;
        std::string o;
        while (std::isalpha(static_cast<unsigned char>(is.buffer[is.scan])))
            o += char(std::toupper(static_cast<unsigned char>(is.buffer[is.scan++])));
        // Any non-empty beginning of the keyword is accepted in either case, so /t and /Track both
        // work. /TRACKS fails, as the comparison runs over the length typed, and so does a bare
        // slash.
        if (o.empty() || std::strncmp("TRACK", o.c_str(), o.size()) != 0) raise_cmd_error("##cbf_invkeyw");
        track = true;
    }
    // In a preview the line is only checked, so the command must leave before it opens a window.
    if (args_end() == exec_preview) return;
    // An address given as an expression opens a window even if no symbol or line lies there; an
    // unresolved name does not.
    if (!track && !has_subject(s) && !use_address) return;
    // A tracking window has no address yet, so twelve empty lines serve to give it a starting
    // height.
    const std::vector<info_line> lines = track ? std::vector<info_line>(12) : write_symbol_info(st, s);
    int widest = 0;
    for (const info_line& l : lines) widest = std::max(widest, int(l.value.size()));
    window_record* w = win_open(wo_text8, 0, 1, 0, 1, sizeof(info_window*));
    if (!w) return;
    // Allocated only once the window exists, so a failed open leaves nothing to free; info_close
    // deletes it.
    auto* iw = new info_window;
    iw->st = &st;
    iw->d = &d;
    iw->text = word;
    iw->track = track;
    iw->use_address = use_address;
    iw->address = a;
    *static_cast<info_window**>(w->priv) = iw;
    // Limits the initial width to 255 columns; the first draw then sets the true content width.
    w->content_width = std::min(widest + 1, info_measure_width);
    w->content_height = int(lines.size());
    w->on_draw = info_draw;
    w->on_prepare = info_refresh;
    w->on_close = info_close;
    // Needs the private pointer to be set already, as the drawing reads its state through the
    // window.
    info_draw(w);
    win_output_done();
}

}  // namespace ksx
