// ksx-symdump FILE [options]: loads a program file through the real
// Data.LOAD (format detected, the ELF reader with --elf, the EXE reader
// with --exe) into a fresh
// system on the simulator and prints its symbol store as sorted text, one
// record a line:
//   section NAME START END      (hexadecimal, END inclusive)
//   label NAME START SIZE       (SIZE 0 for a point)
// With --dwarf the debug information's records instead:
//   module NAME START END       (compilation units with code)
//   function NAME START END
//   variable NAME ADDRESS       (variables at a static address)
//   local FUNCTION NAME PLACE FIRST LAST
//                               (PLACE rN for a register, rN+OFFSET for a
//                               register-relative place, OFFSET signed
//                               decimal; FIRST..LAST the live range)
//   type NAME SIZE              named structures, classes and unions
//   member TYPE INDEX NAME BITS BITSIZE
//                               their members in order, base classes first
//                               (NAME "<base>"; BITS "virtual" for a
//                               virtual base, "static@ADDRESS" for a static
//                               member, "static" when its definition is not
//                               found), BITSIZE 0 for a plain member
//   enumerator TYPE NAME VALUE  (VALUE signed decimal)
// With --lines the line records instead:
//   line FILE LINE ADDRESS      (FILE the base name of the source file)
// With --frames the call-frame rows (load with /FRAME):
//   frame ADDRESS cfa=rN+OFF REG=c+OFF ... REG=rN ...
//                               per frame record that holds rules: the
//                               rules valid there (registers as DWARF
//                               numbers, "ra" the link register)
// With --frame-at LIST (addresses separated by commas) the rule set valid
// at each address, wherever it lies in a frame record's range:
//   frame-at ADDRESS cfa=rN+OFF REG=c+OFF ...
// With --macros the macros (load with /MACRO):
//   macro NAME BODY             one line per define, duplicates kept
// With --ptype LIST (names separated by commas: "struct point", a
// typedef's name, a global variable's name) each name's type as a C
// declaration in the layout of gdb's ptype, for comparing with
// tools/elffacts.py --ptype:
//   ptype NAME
//   type = struct point {
//       int x;
//       ...
//   }
// (typedefs at the top are looked through, as ptype does; a type or
// variable that is not found gives "No symbol NAME."). --ptype-offsets
// LIST writes the layout of ptype/o instead (offsets and sizes, holes,
// padding and total sizes, nested structures shown whole). Pointers to
// members show as "int K::*" and "int (K::*)(void)", sets as "set of
// ELEMENT (SIZE bytes)".
// With --access LIST (class names separated by commas) the accessibility
// of each class's bases, members and methods in their order, for comparing
// with tools/elffacts.py --access (gdb's ptype):
//   access NAME                 the class, then per entry
//   base NAME ACCESS            (the base's name)
//   member NAME ACCESS          (static members too)
//   method NAME ACCESS          (ACCESS public, protected or private;
//                               compiler-made members and methods left out)
// With --function-frames the frame description of each function (words 1
// to 4: saved registers, registers unknown after unwinding, flags, frame
// size, hexadecimal) and the program's frame settings:
//   function-frame NAME W1 W2 W3 W4
//   frame-settings REGISTER MODE        (decimal)
// tools/elffacts.py writes the same lines from readelf and nm, so that the
// two can be compared line by line. With --load-time the time from start-up
// to the end of the load (before any dump) goes to standard error as
// "load time SECONDS s". Options after the file name are passed
// to Data.LOAD as they are ("/ZEROSYM", "/NOCODE" ...).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "app/program_entry.h"
#include "app/system_modules.h"
#include "app/system_record.h"
#include "symbols/frame_rules.h"
#include "symbols/function_frame.h"
#include "symbols/symdb_records.h"
#include "symbols/type_complete.h"
#include "ui/headless/headless_side.h"

namespace {

std::string hex8(uint32_t v) {
    char b[12];
    std::snprintf(b, sizeof b, "%08x", v);
    return b;
}

const char usage[] =
    "usage: ksx-symdump [--elf] [--exe] [--dwarf] [--lines] [--frames] [--frame-at LIST] [--macros] [--ptype[-offsets] LIST] [--access LIST] [--function-frames] [--load-time] FILE [Data.LOAD options...]\n";

// The FUNCTION symbol a local belongs to (through its blocks).
const ksx::symdb_header* function_of(const ksx::symdb_header* h) {
    for (int depth = 0; h && depth < 600; ++depth, h = h->parent)
        if (h->kind == ksx::symk_function) return h;
    return nullptr;
}

void dwarf_lines(ksx::symdb_state& st, std::vector<std::string>& lines) {
    using namespace ksx;
    for (uint32_t i = 0; i < st.tables.modules.count; ++i) {
        const auto* m = st.tables.modules.at<symdb_module>(i);
        if (m->kind != symk_module || m->start == 0xFFFFFFFFu || m->end < m->start) continue;
        const std::string name(m->name, m->name_length);
        if (name == "Global") continue;
        lines.push_back("module " + name + " " + hex8(m->start) + " " + hex8(m->end));
    }
    for (uint32_t i = 0; i < st.tables.statics.count; ++i) {
        const auto* s = st.tables.statics.at<symdb_symbol>(i);
        const std::string name(s->name, s->name_length);
        if (s->kind == symk_function)
            lines.push_back("function " + name + " " + hex8(s->start) + " " + hex8(s->end));
        else if (s->kind == symk_variable && (s->flags & symf_memory) && !name.empty())
            lines.push_back("variable " + name + " " + hex8(s->start));
    }
    for (uint32_t i = 0; i < st.tables.types.count; ++i) {
        auto* t = st.tables.types.at<symdb_type>(i);
        if (!(t->flags & symtf_named) || !t->name_length) continue;
        const std::string name(t->name, t->name_length);
        // Static members are found when the type is first completed.
        complete_type_record(st, t);
        if (t->code == symt_struct || t->code == symt_union) {
            lines.push_back("type " + name + " " + std::to_string(t->size));
            const symdb_member* m = symdb_members_of(t);
            for (int32_t k = 0; m && k < t->count; ++k) {
                const bool base = (t->flags & symtf_class_header) && k < symdb_class_header_of(t)->base_count;
                char index[16];
                std::snprintf(index, sizeof index, "%03d", k);
                std::string bits = std::to_string(m[k].bit_offset);
                if (m[k].flags & symmf_virtual_base) {
                    // A virtual base names the member that holds its pointer
                    // (or the table pointer) when the finish linked one.
                    const int32_t holder = int32_t(m[k].bit_offset & 0xFFFF);
                    const int32_t bases = symdb_class_header_of(t)->base_count;
                    bits = "virtual";
                    if (holder >= bases && holder < t->count)
                        bits += "@" + std::string(m[holder].name, m[holder].name_length);
                }
                if (m[k].flags & symmf_static) bits = m[k].symbol ? "static@" + hex8(m[k].symbol->start) : "static";
                lines.push_back("member " + name + " " + index + " " +
                                (base ? std::string("<base>") : std::string(m[k].name, m[k].name_length)) + " " +
                                bits + " " +
                                std::to_string((m[k].flags & symmf_virtual_base) ? 0 : int(int8_t(m[k].byte))));
            }
            // Methods: access, "virtual" and the virtual-table index.
            const symdb_class_header* ch = (t->flags & symtf_class_header) ? symdb_class_header_of(t) : nullptr;
            for (int k = 0; ch && ch->extras && k < ch->extra_count; ++k) {
                const symdb_class_extra& x = ch->extras[k];
                const uint32_t vtable = x.word >> 16;
                char index[16];
                std::snprintf(index, sizeof index, "%03d", k);
                lines.push_back("method " + name + " " + index + " " + std::string(x.name, x.name_length) + " " +
                                ((x.word & 0x01) ? "protected" : (x.word & 0x02) ? "private" : "public") + " " +
                                ((x.word & 0x04) ? "virtual" : "-") + " " +
                                (vtable == 0xFFFF ? std::string("-") : std::to_string(vtable)));
            }
        } else if (t->code == symt_enum) {
            const symdb_enumerator* e = symdb_enumerators_of(t);
            for (int32_t k = 0; e && k < (t->count & 0xFFFFFF); ++k)
                lines.push_back("enumerator " + name + " " + std::string(e[k].name, e[k].name_length) + " " +
                                std::to_string(e[k].value));
        }
    }
    for (uint32_t i = 0; i < st.tables.locals.count; ++i) {
        const auto* s = st.tables.locals.at<symdb_symbol>(i);
        if (s->kind != symk_variable || !(s->flags & (symf_register | symf_based))) continue;
        const symdb_header* f = function_of(s->parent);
        if (!f) continue;
        std::string place = "r" + std::to_string(s->flags & symf_register ? s->start : s->access_class);
        if (s->flags & symf_based) place += (int32_t(s->start) < 0 ? "" : "+") + std::to_string(int32_t(s->start));
        lines.push_back("local " + std::string(f->name, f->name_length) + " " + std::string(s->name, s->name_length) +
                        " " + place + " " + hex8(s->location1) + " " + hex8(s->location2));
    }
}

void line_records(const ksx::symdb_state& st, std::vector<std::string>& lines) {
    using namespace ksx;
    for (uint32_t i = 0; i < st.tables.lines.count; ++i) {
        const auto* l = st.tables.lines.at<symdb_line>(i);
        if (!l->file) continue;
        const char* path = l->file->path[0] ? l->file->path : l->file->name;
        const char* slash = std::strrchr(path, '/');
        lines.push_back("line " + std::string(slash ? slash + 1 : path) + " " + std::to_string(l->line) + " " +
                        hex8(l->start));
    }
    std::sort(lines.begin(), lines.end());
    lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
}

// The DWARF name of a register-file index in frame rules.
std::string frame_register_name(uint32_t index) {
    if (index < 32) return "r" + std::to_string(index);
    if (index == 36) return "ra";
    if (index >= 64 && index < 96) return "r" + std::to_string(index - 32);
    return "x" + std::to_string(index);
}

// A rule set as "cfa=rN+OFF REG=c+OFF REG=rM ...".
std::string rule_text(const ksx::frame_rule_set& set) {
    using namespace ksx;
    std::string line = "cfa=r" + std::to_string(set.cfa_register) + (set.cfa_offset < 0 ? "" : "+") +
                       std::to_string(set.cfa_offset);
        std::vector<uint32_t> order;
        for (uint32_t r = 0; r < 32; ++r) order.push_back(r);
        for (uint32_t r = 64; r < 96; ++r) order.push_back(r);
        order.push_back(36);
        for (uint32_t r = 32; r < 256; ++r)
            if (r != 36 && (r < 64 || r >= 96)) order.push_back(r);
        for (uint32_t r : order) {
            const int32_t v = set.rules[r];
            if (v == frame_rule_none || v == frame_rule_used || v == frame_rule_unchanged) continue;
            if (v >= frame_rule_register && v < frame_rule_register + 256)
                line += " " + frame_register_name(r) + "=" + frame_register_name(uint32_t(v - frame_rule_register));
            else
                line += " " + frame_register_name(r) + "=c" + (v < 0 ? "" : "+") + std::to_string(v);
        }
    return line;
}

void frame_lines(ksx::symdb_state& st, std::vector<std::string>& lines) {
    using namespace ksx;
    for (uint32_t i = 0; i < st.tables.frames.count; ++i) {
        const auto* f = st.tables.frames.at<symdb_frame_record>(i);
        if (!f->data || f->data[0] == frop_end) continue;
        frame_rule_set set;
        if (!frame_rules_at_address(st, f->address, f->access_class, set)) continue;
        lines.push_back("frame " + hex8(f->address) + " " + rule_text(set));
    }
    std::sort(lines.begin(), lines.end());
    lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
}

// The rule set at each address (any address, not only where a record
// starts): "frame-at ADDR cfa=... REG=..."; none for an address no record
// covers.
void frame_at_lines(ksx::symdb_state& st, const std::vector<uint32_t>& addresses, std::vector<std::string>& lines) {
    using namespace ksx;
    if (st.tables.frames.count == 0) return;
    const uint32_t cls = st.tables.frames.at<symdb_frame_record>(0)->access_class;
    for (uint32_t a : addresses) {
        frame_rule_set set;
        if (frame_rules_at_address(st, a, cls, set)) lines.push_back("frame-at " + hex8(a) + " " + rule_text(set));
    }
}

// --- ptype ------------------------------------------------------------------------------

// C declarations of the store's types as gdb's ptype writes them.
struct type_printer {
    const ksx::symdb_state& st;
    bool offsets = false;   // ptype/o: offsets, sizes, holes and total sizes

    // The width of ptype/o's offset column.
    static constexpr int offset_column = 27;

    static std::string printed(const char* format, unsigned a, unsigned b = 0) {
        char text[64];
        std::snprintf(text, sizeof text, format, a, b);
        return text;
    }

    // A hole between the end of the last member and `bitpos` (ptype/o).
    static void hole(std::string& out, uint32_t end_bitpos, uint32_t bitpos, const char* what) {
        if (end_bitpos == 0 || end_bitpos >= bitpos) return;
        const uint32_t n = bitpos - end_bitpos;
        char line[80];
        if (n % 8) {
            std::snprintf(line, sizeof line, "/* XXX %2u-bit %-7s    */\n", n % 8, what);
            out += line;
        }
        if (n / 8) {
            std::snprintf(line, sizeof line, "/* XXX %2u-byte %-7s   */\n", n / 8, what);
            out += line;
        }
    }

    // The size in bytes of a type, typedefs looked through.
    static uint32_t size_of(const ksx::symdb_type* t) {
        for (int depth = 0; t && depth < 64; ++depth) {
            if (t->code == ksx::symt_indirect) {
                t = base_of(t);
                continue;
            }
            if (t->code == ksx::symt_array && t->size == 0) {
                const ksx::symdb_array_body* a = ksx::symdb_array_of(t);
                return a && a->upper >= a->lower ? uint32_t(a->upper - a->lower + 1) * size_of(a->element) : 0;
            }
            return uint32_t(t->size);
        }
        return 0;
    }

    // A struct or union body with ptype/o's columns; `offset` the bits of
    // the enclosing members, `end_bitpos` where the last member ended.
    std::string offset_body(const ksx::symdb_type* t, int indent, uint32_t offset, uint32_t end_bitpos) const {
        using namespace ksx;
        std::string out = tag_name(t) + " {\n";
        const bool is_union = t->code == symt_union;
        const symdb_member* m = symdb_members_of(t);
        const int bases = (t->flags & symtf_class_header) ? symdb_class_header_of(t)->base_count : 0;
        for (int32_t k = bases; m && k < t->count; ++k) {
            if (m[k].flags & (symmf_hidden | symmf_static)) continue;
            const uint32_t bytes = size_of(m[k].type);
            const int bit_size = std::abs(int(int8_t(m[k].byte)));
            const uint32_t bitpos = m[k].bit_offset;
            if (is_union) {
                out += printed("/*                %6u */", bytes);
            } else {
                hole(out, end_bitpos, bitpos, "hole");
                if (bit_size)
                    out += printed("/* %6u:%2u  ", (bitpos + offset) / 8, (bitpos + offset) % 8);
                else
                    out += printed("/* %6u     ", (bitpos + offset) / 8);
                out += printed(" |  %6u */", bytes);
                end_bitpos = bitpos + (bit_size ? uint32_t(bit_size) : bytes * 8);
            }
            const std::string name(m[k].name, m[k].name_length);
            std::string line;
            const symdb_type* mt = m[k].type;
            if (mt && (mt->code == symt_struct || mt->code == symt_union)) {
                // Nested structures and unions are shown whole.
                const uint32_t inner_end = is_union ? 0 : end_bitpos - bytes * 8;
                line = offset_body(mt, indent + 4, offset + (is_union ? 0 : bitpos), inner_end) +
                       (name.empty() ? "" : " " + name);
            } else {
                line = declaration(mt, name, indent + 4);
            }
            if (bit_size) line += " : " + std::to_string(bit_size);
            out += std::string(size_t(indent + 4), ' ') + line + ";\n";
        }
        if (!is_union) hole(out, end_bitpos, uint32_t(t->size) * 8, "padding");
        out += "\n" + std::string(size_t(offset_column + indent + 4), ' ');
        out += printed("/* total size (bytes): %4u */\n", uint32_t(t->size));
        return out + std::string(size_t(offset_column + indent + (indent == 0 ? 2 : 0)), ' ') + "}";
    }

    static std::string name_of(const ksx::symdb_type* t) { return std::string(t->name, t->name_length); }
    static bool named(const ksx::symdb_type* t) { return (t->flags & ksx::symtf_named) && t->name_length; }
    static const ksx::symdb_type* base_of(const ksx::symdb_type* t) {
        return static_cast<const ksx::symdb_type*>(t->base);
    }

    // The keyword of a struct, union or enum (a C unit's name carries it).
    static std::string tag_name(const ksx::symdb_type* t) {
        const char* word = t->code == ksx::symt_struct ? "struct" : t->code == ksx::symt_union ? "union" : "enum";
        if (!named(t)) return word;
        const std::string n = name_of(t);
        return n.rfind(std::string(word) + " ", 0) == 0 ? n : std::string(word) + " " + n;
    }

    std::string body(const ksx::symdb_type* t, int indent) const {
        using namespace ksx;
        if (offsets && t->code != symt_enum) return offset_body(t, indent, 0, 0);
        std::string out = tag_name(t) + " {";
        if (t->code == symt_enum) {
            const symdb_enumerator* e = symdb_enumerators_of(t);
            const bool unsigned_values = (t->count & 0x2000000) != 0;
            int64_t next = 0;
            for (int32_t k = 0; e && k < (t->count & 0xFFFFFF); ++k) {
                const int64_t v = unsigned_values ? int64_t(uint32_t(e[k].value)) : int64_t(e[k].value);
                out += (k ? ", " : "") + std::string(e[k].name, e[k].name_length);
                if (v != next) out += " = " + std::to_string(v);
                next = v + 1;
            }
            return out + "}";
        }
        out += "\n";
        const symdb_member* m = symdb_members_of(t);
        const int bases = (t->flags & symtf_class_header) ? symdb_class_header_of(t)->base_count : 0;
        for (int32_t k = bases; m && k < t->count; ++k) {
            if (m[k].flags & symmf_hidden) continue;
            std::string line = declaration(m[k].type, std::string(m[k].name, m[k].name_length), indent + 4);
            if (m[k].byte) line += " : " + std::to_string(std::abs(int(int8_t(m[k].byte))));
            out += std::string(size_t(indent + 4), ' ') + line + ";\n";
        }
        return out + std::string(size_t(indent), ' ') + "}";
    }

    // The declaration of `inner` (a name with the declarators so far) of
    // type t; expand: a named struct, union or enum shows its body, and
    // typedefs are looked through.
    std::string declaration(const ksx::symdb_type* t, const std::string& inner, int indent, bool expand = false,
                            int depth = 0) const {
        using namespace ksx;
        auto joined = [&](const std::string& head) { return inner.empty() ? head : head + " " + inner; };
        if (!t || depth > 64) return joined("?");
        const bool wrap = !inner.empty() && inner[0] == '*';
        switch (t->code) {
        case symt_pointer:
            // ptype shows the body of the struct pointed at, as of an array's
            // element.
            if (named(t) && !expand) return joined(name_of(t));
            return declaration(base_of(t), "*" + inner, indent, expand, depth + 1);
        case symt_reference:
            return declaration(base_of(t), "&" + inner, indent, false, depth + 1);
        case symt_array: {
            const symdb_array_body* a = symdb_array_of(t);
            if (!a) return joined("?");
            const std::string bound =
                a->upper >= a->lower ? "[" + std::to_string(int64_t(a->upper) - a->lower + 1) + "]" : "[]";
            return declaration(a->element, (wrap ? "(" + inner + ")" : inner) + bound, indent, expand, depth + 1);
        }
        case symt_function:
            return declaration(base_of(t), (wrap ? "(" + inner + ")" : inner) + "(void)", indent, false, depth + 1);
        case symt_indirect:
            if (named(t) && !expand) return joined(name_of(t));
            return declaration(base_of(t), inner, indent, expand, depth + 1);
        case symt_struct: case symt_union: case symt_enum:
            if (named(t) && !expand) return joined(tag_name(t));
            return joined(body(t, indent));
        case symt_member_pointer: case symt_member_function_pointer: {
            // "int K::*", "int (K::*)(void)"; a class not given shows "?".
            const symdb_type* c = t->second;
            const std::string pointer = (c && named(c) ? name_of(c) : std::string("?")) + "::*" + inner;
            const symdb_type* b = base_of(t);
            if (t->code == symt_member_function_pointer && b && b->code == symt_function)
                return declaration(base_of(b), "(" + pointer + ")(void)", indent, false, depth + 1);
            return declaration(b, pointer, indent, false, depth + 1);
        }
        case symt_set:
            // No C form: "set of ELEMENT" and the set's size.
            return joined("set of " + declaration(base_of(t), "", indent, false, depth + 1) + " (" +
                          std::to_string(t->size) + " bytes)");
        default:
            // A typedef made a copy of a basic type keeps that type behind it
            // (named by the typedef unless expanded).
            if (expand && t->base && base_of(t)->code == t->code) return declaration(base_of(t), inner, indent, expand, depth + 1);
            return joined(named(t) || t->name_length ? name_of(t) : "?");
        }
    }

    // "type = ..." of a name: a type of that name, else a global variable.
    std::string ptype(const std::string& name) const {
        using namespace ksx;
        for (uint32_t i = 0; i < st.tables.types.count; ++i) {
            const auto* t = st.tables.types.at<symdb_type>(i);
            if (!named(t) || name_of(t) != name) continue;
            const symdb_type* shown = t;
            for (int depth = 0; shown->code == symt_indirect && shown->base && depth < 64; ++depth)
                shown = base_of(shown);
            const bool columns = offsets && (shown->code == symt_struct || shown->code == symt_union);
            return (columns ? "/* offset      |    size */  type = " : "type = ") + declaration(t, "", 0, true);
        }
        for (uint32_t i = 0; i < st.tables.statics.count; ++i) {
            const auto* s = st.tables.statics.at<symdb_symbol>(i);
            if (s->kind != symk_variable || std::string(s->name, s->name_length) != name || !s->type) continue;
            const symdb_type* shown = s->type;
            for (int depth = 0; shown->code == symt_indirect && shown->base && depth < 64; ++depth)
                shown = base_of(shown);
            const bool columns = offsets && (shown->code == symt_struct || shown->code == symt_union);
            return (columns ? "/* offset      |    size */  type = " : "type = ") + declaration(s->type, "", 0, true);
        }
        return "No symbol \"" + name + "\" in current context.";
    }
};

// The accessibility lines of a named class (--access).
std::vector<std::string> access_lines(const ksx::symdb_state& st, const std::string& name) {
    using namespace ksx;
    auto word = [](uint8_t flags) {
        return (flags & symmf_protected) ? "protected" : (flags & symmf_private) ? "private" : "public";
    };
    std::vector<std::string> out{"access " + name};
    for (uint32_t i = 0; i < st.tables.types.count; ++i) {
        const auto* t = st.tables.types.at<symdb_type>(i);
        if (t->code != symt_struct || std::string(t->name, t->name_length) != name) continue;
        const symdb_member* m = symdb_members_of(t);
        const symdb_class_header* h = (t->flags & symtf_class_header) ? symdb_class_header_of(t) : nullptr;
        const int bases = h ? h->base_count : 0;
        for (int32_t k = 0; m && k < t->count; ++k) {
            if (m[k].flags & symmf_hidden) continue;
            if (k < bases) {
                const symdb_type* b = m[k].type;
                out.push_back("base " + (b ? std::string(b->name, b->name_length) : "?") + " " + word(m[k].flags));
            } else {
                out.push_back("member " + std::string(m[k].name, m[k].name_length) + " " + word(m[k].flags));
            }
        }
        for (int k = 0; h && k < h->extra_count; ++k) {
            const symdb_class_extra& x = h->extras[k];
            if (x.word & symxf_hidden) continue;
            out.push_back("method " + std::string(x.name, x.name_length) + " " + word(uint8_t(x.word)));
        }
        break;
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    bool elf = false, exe = false, dwarf = false, with_lines = false, frames = false, macros = false, function_frames = false,
         load_time = false;
    std::vector<std::string> ptype_names, access_names;
    std::vector<uint32_t> frame_at;
    bool ptype_offsets = false;
    for (;;) {
        bool* flag = nullptr;
        if (args.size() > 1 && args[0] == "--access") {
            std::stringstream list(args[1]);
            for (std::string n; std::getline(list, n, ',');)
                if (!n.empty()) access_names.push_back(n);
            args.erase(args.begin(), args.begin() + 2);
            continue;
        }
        if (args.size() > 1 && args[0] == "--frame-at") {
            std::stringstream list(args[1]);
            for (std::string n; std::getline(list, n, ',');)
                if (!n.empty()) frame_at.push_back(uint32_t(std::stoul(n, nullptr, 0)));
            args.erase(args.begin(), args.begin() + 2);
            continue;
        }
        if (args.size() > 1 && (args[0] == "--ptype" || args[0] == "--ptype-offsets")) {
            ptype_offsets = args[0] == "--ptype-offsets";
            std::stringstream list(args[1]);
            for (std::string n; std::getline(list, n, ',');)
                if (!n.empty()) ptype_names.push_back(n);
            args.erase(args.begin(), args.begin() + 2);
            continue;
        }
        if (!args.empty()) {
            const std::string& a = args[0];
            flag = a == "--elf" ? &elf : a == "--exe" ? &exe : a == "--dwarf" ? &dwarf : a == "--lines" ? &with_lines
                 : a == "--frames" ? &frames : a == "--macros" ? &macros
                 : a == "--function-frames" ? &function_frames : a == "--load-time" ? &load_time : nullptr;
        }
        if (!flag) break;
        *flag = true;
        args.erase(args.begin());
    }
    if (args.empty() || args[0] == "--help") {
        std::cerr << usage;
        return args.empty() ? 2 : 0;
    }
    std::string load = std::string(elf ? "Data.LOAD.Elf " : exe ? "Data.LOAD.EXE " : "Data.LOAD ") + "\"" + args[0] + "\"";
    for (size_t i = 1; i < args.size(); ++i) load += " " + args[i];
    std::istringstream input("SYStem.Up\n" + load + "\n");
    ksx::system_modules_reset();
    ksx::headless_side_state& h = ksx::headless();
    h.options.keys = true;
    h.input = &input;
    // The system's own lines go to standard error; the dump alone to
    // standard output.
    h.out = &std::cerr;
    const ksx::screen_side side{ksx::headless_screen_driver, ksx::headless_sound_driver, ksx::headless_install_hooks};
    const auto started = std::chrono::steady_clock::now();
    const int rc = ksx::program_main({"ksx-symdump"}, side);
    if (rc != 0) return rc;
    if (load_time) {
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
        std::fprintf(stderr, "load time %.3f s\n", took.count());
    }
    ksx::symdb_state& st = ksx::system_symbols();
    std::vector<std::string> lines;
    if (!ptype_names.empty()) {
        const type_printer printer{st, ptype_offsets};
        for (const std::string& n : ptype_names) std::cout << "ptype " << n << "\n" << printer.ptype(n) << "\n";
        return 0;
    }
    if (!access_names.empty()) {
        for (const std::string& n : access_names)
            for (const std::string& l : access_lines(st, n)) std::cout << l << "\n";
        return 0;
    }
    if (function_frames) {
        for (uint32_t i = 0; i < st.tables.functions.count; ++i) {
            const auto* f = st.tables.functions.at<ksx::symdb_symbol>(i);
            ksx::function_frame fd;
            if (!ksx::symdb_function_frame(st, f, &fd)) continue;
            std::string l = "function-frame " + std::string(f->name, f->name_length);
            for (int w = ksx::ffw_saved_mask; w <= ksx::ffw_frame_size; ++w) l += " " + hex8(fd.words[w]);
            lines.push_back(l);
        }
        std::sort(lines.begin(), lines.end());
        lines.push_back("frame-settings " + std::to_string(st.program_settings.frame) + " " +
                        std::to_string(st.program_settings.xstack));
        for (const std::string& l : lines) std::cout << l << "\n";
        return 0;
    }
    if (macros) {
        for (uint32_t i = 0; i < st.tables.macros.count; ++i) {
            const auto* m = st.tables.macros.at<ksx::symdb_macro>(i);
            lines.push_back("macro " + std::string(m->name, m->name_length) + " " +
                            std::string(m->body, size_t(m->body_length)));
        }
        std::sort(lines.begin(), lines.end());
        for (const std::string& l : lines) std::cout << l << "\n";
        return 0;
    }
    if (!frame_at.empty()) {
        frame_at_lines(st, frame_at, lines);
        for (const std::string& l : lines) std::cout << l << "\n";
        return 0;
    }
    if (frames) {
        frame_lines(st, lines);
        for (const std::string& l : lines) std::cout << l << "\n";
        return 0;
    }
    if (with_lines) {
        line_records(st, lines);
        for (const std::string& l : lines) std::cout << l << "\n";
        return 0;
    }
    if (dwarf) {
        dwarf_lines(st, lines);
        std::sort(lines.begin(), lines.end());
        for (const std::string& l : lines) std::cout << l << "\n";
        return 0;
    }
    for (uint32_t i = 0; i < st.tables.sections.count; ++i) {
        const auto* s = st.tables.sections.at<ksx::symdb_section>(i);
        lines.push_back("section " + std::string(s->name, s->name_length) + " " + hex8(s->start) + " " +
                        hex8(s->end));
    }
    for (uint32_t i = 0; i < st.tables.statics.count; ++i) {
        const auto* s = st.tables.statics.at<ksx::symdb_symbol>(i);
        if (s->kind != ksx::symk_label) continue;
        lines.push_back("label " + std::string(s->name, s->name_length) + " " + hex8(s->start) + " " +
                        hex8(s->end - s->start + 1));
    }
    std::sort(lines.begin(), lines.end());
    for (const std::string& l : lines) std::cout << l << "\n";
    return 0;
}
