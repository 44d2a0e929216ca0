// CodeView symbol records into symbols, functions, scopes, locals and type
// names: module and global symbols with a scope stack, publics, and the
// CodeView 3 publics. Malformed records of module symbols end their
// subsection with a warning; malformed publics end the load.
#include <cstring>
#include <string>

#include "base/bytes.h"
#include "loaders/cv_reader.h"
#include "loaders/load_frame.h"
#include "symbols/function_frame.h"
#include "symbols/symdb_build.h"
#include "symbols/symdb_state.h"

namespace ksx {

namespace {

// Depth limit checked by push() before an entry is added: the stack can hold 40 entries, and a
// record that would open one more ends its subsection with a warning.
constexpr size_t scopes_max = 40;

// Thrown by the record handlers for an unknown kind, a bad type index, a bad name number or too
// deep nesting. read_symbol_records catches it, warns and drops the rest of the subsection;
// symbols added by earlier records stay.
struct stop_subsection {};

// Decodes a single record. A new reader is built for each one, so whatever must outlast a record
// (open scopes, the current function, the current module) lives in the shared cv_state.
struct symbol_reader {
    load_job& job;
    cv_state& s;
    cv_cursor& c;
    uint16_t kind;

    symdb_state& st() { return *job.symbols; }
    // The numeric range of the kind decides the encoding. Kinds from 0x1000 carry 32-bit type
    // indices, and kinds from 0x1100 also end their names with NUL: 0x1001 has a wide index but a
    // counted name, 0x1106 a wide index and a NUL-terminated name.
    bool wide_index() const { return kind >= 0x1000; }
    bool nul_names() const { return kind >= 0x1100; }
    std::string name() { return c.name(nul_names()); }
    uint32_t index() { return wide_index() ? c.u32() : c.u16(); }
    // The type of a file index; an index beyond the map or at an empty
    // entry ends the subsection.
    symdb_type* type(uint32_t file_index) {
        // Index 0 is valid and means "no type"; typed() then makes the symbol a label.
        if (file_index == 0) return nullptr;
        const uint32_t mi = cv_map_index(job, file_index);
        // Unlike cv_type_at, which hands out a placeholder for an empty entry, this lookup refuses
        // one.
        if (mi >= s.type_map.size() || !s.type_map[mi]) throw stop_subsection{};
        return s.type_map[mi];
    }
    symdb_header* scope() { return s.scopes.empty() ? nullptr : s.scopes.back().record; }
    bool in_function() const { return s.current_function != nullptr; }
    // Keeps the upper word of the class and puts the segment number in the lower word: base
    // 0x00030000 with segment 2 gives 0x00030002.
    uint32_t segment_class(uint32_t base_class, uint32_t segment) {
        return (base_class & 0xFFFF0000u) | (segment & 0xFFFF);
    }

    // The caller must set h.start first, because the end is computed from it. Ends are inclusive:
    // start 0x100 with a 4-byte type ends at 0x103. Without a type the end is one below the start
    // (0xFF here), which marks an empty range; for start 0 it wraps to 0xFFFFFFFF.
    void typed(symdb_symbol& h, symdb_type* t) {
        h.type = t;
        if (t) {
            h.kind = symk_variable;
            h.end = h.start + uint32_t(cv_type_size(t)) - 1;
        } else {
            h.kind = symk_label;
            h.end = h.start - 1;
        }
    }
    void name_type(symdb_type* t, const std::string& n) {
        if (!t || n.empty()) return;
        // A type that already has a name, or has flag 0x40 set, is not renamed in place. A copy
        // with 0x40 cleared is added under the new name, so the existing record and whatever
        // points to it keep their state.
        if (t->flags & (0x40 | symtf_named)) {
            symdb_type copy = *t;
            copy.flags = uint8_t((t->flags & ~0x40) | symtf_named);
            symdb_add_type(st(), copy, n.c_str(), int(n.size()));
        } else {
            symdb_set_record_text(st(), t, n.c_str(), int(n.size()));
            t->flags |= symtf_named;
        }
    }
    // Reads a data symbol in one of three layouts. The cursor is sequential, so the reads must
    // follow the stored order: from 0x1000 on, the type index comes before the address, in the
    // older forms after it, and below 0x0200 the offset has just 16 bits.
    void data(bool global, bool local_form) {
        uint32_t offset, segment, ti;
        if (kind >= 0x1000) {
            ti = c.u32();
            offset = c.u32();
            segment = c.u16();
        } else if (kind >= 0x0200) {
            offset = c.u32();
            segment = c.u16();
            ti = c.u16();
        } else {
            offset = c.u16();
            segment = c.u16();
            ti = c.u16();
        }
        const std::string n = name();
        symdb_symbol h{};
        // The 16-bit form packs segment and offset into one number and uses the plain data class:
        // segment 2, offset 0x10 becomes 0x20010. The wider forms keep the offset alone and carry
        // the segment in the class.
        if (kind < 0x0200) {
            h.start = segment * 65536u + offset;
            h.access_class = job.classes.data;
        } else {
            h.start = offset;
            h.access_class = segment_class(job.classes.data, segment);
        }
        // A bad type index throws here, before anything is added to the database.
        typed(h, type(ti));
        if (global) {
            h.flags = 0x41;
            h.parent = s.current_module;
            symdb_add_symbol(st(), h, n.c_str(), int(n.size()));
            return;
        }
        (void)local_form;
        // Non-global data belongs to the innermost open scope. Inside a function it is entered
        // twice, as an ordinary symbol and again as a local, with flags 0x44 instead of 0x42.
        h.parent = scope();
        h.flags = in_function() ? 0x44 : 0x42;
        symdb_add_symbol(st(), h, n.c_str(), int(n.size()));
        if (in_function()) symdb_add_local_symbol(st(), h, n.c_str(), int(n.size()));
    }
    // Adds a function, its body block and a symbol for its return value, then opens the body as a
    // scope. The twelve bytes skipped in each layout are not used: nesting comes from the scope
    // stack, which end records (kind 0x0006) pop.
    void procedure(bool global) {
        uint32_t length, dbg_start, dbg_end, offset, segment, ti, flags;
        if (kind >= 0x1000) {
            c.skip(12);
            length = c.u32();
            dbg_start = c.u32();
            dbg_end = c.u32();
            ti = c.u32();
            offset = c.u32();
            segment = c.u16();
            flags = c.u8();
        } else if (kind >= 0x0200) {
            c.skip(12);
            length = c.u32();
            dbg_start = c.u32();
            dbg_end = c.u32();
            offset = c.u32();
            segment = c.u16();
            ti = c.u16();
            flags = c.u8();
        } else {
            c.skip(12);
            length = c.u16();
            dbg_start = c.u16();
            dbg_end = c.u16();
            offset = c.u16();
            segment = c.u16();
            ti = c.u16();
            flags = c.u8();
        }
        const std::string n = name();
        const bool wide = kind >= 0x0200;
        // Type index 0 falls back to the shared void function type, so the function symbol always
        // has a type and ft can be dereferenced below. A bad index throws before the frame or any
        // symbol exists.
        symdb_type* ft = type(ti);
        if (!ft) ft = s.void_function;
        function_frame frame{};
        if (wide) {
            frame.words[2] = 0xFFFFFFFFu;
            frame.words[3] = 0x100;
        } else {
            frame.words[2] = 0x0F00;
            // For 16-bit code two bits of the flags byte move into the frame word: bit 2 becomes
            // 0x40 and bit 0 becomes 0x100. Flags of 5 therefore give 0x4140.
            frame.words[3] = 0x4000 | ((flags & 4) ? 0x40 : 0) | ((flags & 1) ? 0x100 : 0);
            frame.words[4] = 2;
        }
        symdb_symbol f{};
        f.kind = symk_function;
        f.flags = global ? 0x41 : 0x42;
        f.start = wide ? offset : segment * 65536u + offset;
        // The end is inclusive: start 0x1000 with length 0x20 ends at 0x101F.
        f.end = f.start + length - 1;
        f.access_class = wide ? segment_class(job.classes.program, segment) : job.classes.program;
        f.type = ft;
        f.parent = s.current_module;
        f.location1 = symdb_add_function_frame(st(), frame);
        symdb_symbol body{};
        body.kind = symk_block;
        body.flags = 0x41;
        // The debug start and end are relative to the function. With the function at 0x1000,
        // values 3 and 0x1D make a body from 0x1003 to 0x101D.
        body.start = f.start + dbg_start;
        body.end = f.start + dbg_end;
        body.access_class = f.access_class;
        // The order of the additions matters: the body needs the function's database record as its
        // parent, and the return value below needs the body's.
        symdb_symbol* fs = symdb_add_symbol(st(), f, n.c_str(), int(n.size()));
        body.parent = fs;
        symdb_symbol* b = symdb_add_local_symbol(st(), body, "", 0);
        symdb_add_function_range(st(), *fs);
        s.current_function = fs;
        // The return value.
        symdb_type* ret = ft->code == symt_function ? static_cast<symdb_type*>(ft->base) : nullptr;
        if (ret && ret->code != 13) {
            symdb_type* rt = ret;
            // Decides whether the result is described as a reference to the value. Wide forms do
            // so for structures and unions, 16-bit forms for types over 4 bytes or of code 8. The
            // symbol then gets a new reference type of pointer size, and its register range is
            // computed from that type.
            const bool by_reference = wide ? (ret->code == symt_struct || ret->code == symt_union)
                                           : (ret->size > 4 || ret->code == 8);
            if (by_reference) {
                symdb_type h{};
                h.code = symt_reference;
                h.size = s.pointer_size;
                h.base = ret;
                rt = symdb_add_type_empty(st(), h);
            }
            symdb_symbol r{};
            r.kind = symk_variable;
            r.flags = 0x14;
            r.type = rt;
            r.parent = b;
            // Flags 0x14 are those of the register variables in handle(), so start and end are
            // register indices. One index covers up to four bytes: in the wide form a 4-byte
            // result is 3..3 and an 8-byte one 3..4. The 16-bit form starts at 8 for sizes below
            // 3, else at 58.
            r.start = wide ? 3 : (cv_type_size(rt) < 3 ? 8 : 58);
            r.end = r.start + uint32_t((cv_type_size(rt) - 1) / 4);
            symdb_add_local_symbol(st(), r, "return", 6);
        }
        push(b, 2);
    }
    // The second argument is the scope kind: 1 for a nested block, 2 for a function body. Popping
    // a scope of kind 2 is what ends the current function.
    void push(symdb_header* record, int k) {
        if (s.scopes.size() >= scopes_max) throw stop_subsection{};
        s.scopes.push_back({record, k});
    }
    void handle();
    // The Borland form.
    uint32_t u32_at(size_t at) {
        // Positions count from the kind word at 0, so the first field of a Borland record is at 2.
        // Because the position is set each time, these fields may be read in any order.
        c.pos = at;
        return c.u32();
    }
    uint16_t u16_at(size_t at) {
        c.pos = at;
        return c.u16();
    }
    const std::string& borland_name(uint32_t number) {
        // Name numbers are one-based: 1 is names[0], and the table's size is the last valid
        // number. Zero is refused here, so a caller that allows unnamed records must test for it
        // first.
        if (number == 0 || number > s.names.size()) throw stop_subsection{};
        return s.names[number - 1];
    }
    void borland_procedure(bool global);
    void handle_borland();
};

// The Borland counterpart of procedure(): same symbols and same order of additions, but fields at
// fixed positions and the name by number. All lookups that can throw come before the first
// addition, so a bad type or name leaves no partial function behind.
void symbol_reader::borland_procedure(bool global) {
    const uint32_t p_end = u32_at(6), length = u32_at(14), dbg_start = u32_at(18), dbg_end = u32_at(22);
    const uint32_t offset = u32_at(26), segment = u16_at(30), ti = u32_at(34);
    const std::string n = borland_name(u32_at(38));
    symdb_type* ft = type(ti);
    if (!ft) ft = s.void_function;
    function_frame frame{};
    frame.words[2] = 0x7F;
    frame.words[3] = 0x5000;
    // The record's end field is stored in the frame here, while the other procedure forms skip it.
    frame.words[4] = p_end;
    symdb_symbol f{};
    f.kind = symk_function;
    f.flags = global ? 0x41 : 0x42;
    f.start = offset;
    f.end = offset + length - 1;
    f.access_class = segment_class(job.classes.program, segment);
    f.type = ft;
    f.parent = s.current_module;
    f.location1 = symdb_add_function_frame(st(), frame);
    symdb_symbol body{};
    body.kind = symk_block;
    body.flags = 0x41;
    body.start = f.start + dbg_start;
    body.end = f.start + dbg_end;
    body.access_class = f.access_class;
    symdb_symbol* fs = symdb_add_symbol(st(), f, n.c_str(), int(n.size()));
    body.parent = fs;
    symdb_symbol* b = symdb_add_local_symbol(st(), body, "", 0);
    symdb_add_function_range(st(), *fs);
    s.current_function = fs;
    symdb_type* ret = ft->code == symt_function ? static_cast<symdb_type*>(ft->base) : nullptr;
    if (ret && ret->code != 13) {
        symdb_symbol r{};
        r.kind = symk_variable;
        r.flags = 0x14;
        r.type = ret;
        r.parent = b;
        r.start = 0;
        // Returned values start at index 0, one index per four bytes: 4 bytes give 0..0 and 8
        // bytes 0..1. Structures get no reference type here.
        r.end = uint32_t((cv_type_size(ret) - 1) / 4);
        symdb_add_local_symbol(st(), r, "return", 6);
    }
    push(b, 2);
}

void symbol_reader::handle_borland() {
    switch (kind) {
    case 0x0002: {
        symdb_type* t = type(u32_at(2));
        const uint32_t reg = u16_at(6);
        const std::string n = borland_name(u32_at(8));
        symdb_symbol h{};
        h.kind = t ? symk_variable : symk_label;
        h.flags = 0x14;
        h.start = uint32_t(cv_register_index(reg));
        h.parent = scope();
        h.type = t;
        h.end = h.start + uint32_t(cv_type_size(t) - 1);
        symdb_add_local_symbol(st(), h, n.c_str(), int(n.size()));
        break;
    }
    case 0x0004: {
        symdb_type* t = type(u32_at(2));
        name_type(t, borland_name(u32_at(8)));
        break;
    }
    case 0x0006:
        // The bottom entry is never popped, and neither is a second entry of kind 0, so a surplus
        // end record is ignored. With a function body as the second entry, the condition holds and
        // the body is closed.
        if (s.scopes.size() > 2 || (s.scopes.size() > 1 && s.scopes.back().kind != 0)) {
            if (s.scopes.back().kind == 2) s.current_function = nullptr;
            s.scopes.pop_back();
        }
        break;
    case 0x0200: {
        const uint32_t offset = u32_at(2);
        symdb_type* t = type(u32_at(6));
        const std::string n = borland_name(u32_at(10));
        symdb_symbol h{};
        h.start = offset;
        // For frame-relative symbols the class holds the program's frame setting and the start
        // holds the offset from it.
        h.access_class = uint32_t(st().program_settings.frame);
        h.flags = 0x24;
        h.parent = scope();
        typed(h, t);
        symdb_add_local_symbol(st(), h, n.c_str(), int(n.size()));
        break;
    }
    case 0x0201:
    case 0x0202: {
        const uint32_t offset = u32_at(2), segment = u16_at(6);
        symdb_type* t = type(u32_at(10));
        const uint32_t number = u32_at(14);
        // A record without a name is passed over. This test has to precede borland_name, which
        // would end the whole subsection for number 0.
        if (number == 0) break;
        const std::string n = borland_name(number);
        symdb_symbol h{};
        h.start = offset;
        h.access_class = segment_class(job.classes.data, segment);
        typed(h, t);
        if (kind == 0x0202) {
            h.flags = 0x41;
            h.parent = s.current_module;
            symdb_add_symbol(st(), h, n.c_str(), int(n.size()));
            break;
        }
        h.parent = scope();
        h.flags = in_function() ? 0x44 : 0x42;
        symdb_add_symbol(st(), h, n.c_str(), int(n.size()));
        if (in_function()) symdb_add_local_symbol(st(), h, n.c_str(), int(n.size()));
        break;
    }
    case 0x0204:
    case 0x0205: borland_procedure(kind == 0x0205); break;
    case 0x0207: {
        const uint32_t length = u32_at(10), offset = u32_at(14), segment = u16_at(18);
        symdb_symbol h{};
        h.kind = symk_block;
        h.flags = 0x41;
        h.start = offset;
        h.end = offset + length - 1;
        h.access_class = segment_class(job.classes.program, segment);
        h.parent = scope();
        // Kind 1 leaves the current function set when the block closes, so symbols after an inner
        // block still count as locals.
        push(symdb_add_local_symbol(st(), h, "", 0), 1);
        break;
    }
    // These kinds are accepted and skipped without reading their fields; the loop finds the next
    // record by the length word. A kind not listed in the switch ends the subsection.
    case 0x0001:
    case 0x0003:
    case 0x0005:
    case 0x0009:
    case 0x0020:
    case 0x0021:
    case 0x010A:
    case 0x0206:
    case 0x0209:
    case 0x0210:
    case 0x0211:
    case 0x0212:
    case 0x0213: break;
    default: throw stop_subsection{};
    }
}

// Handles the non-Borland records. Kinds that differ just in field widths or name encoding share a
// case, and the helpers index() and name() pick the encoding from the kind.
void symbol_reader::handle() {
    switch (kind) {
    case 0x0002:
    case 0x1001:
    case 0x1106: {
        const uint32_t ti = index();
        const uint32_t reg = c.u16();
        const std::string n = name();
        symdb_symbol h{};
        h.kind = symk_variable;
        h.flags = 0x14;
        h.start = uint32_t(cv_register_index(reg));
        h.access_class = 0;
        h.parent = scope();
        h.type = type(ti);
        const int32_t size = cv_type_size(h.type);
        if (!h.type) h.kind = symk_label;
        h.end = h.start + uint32_t(kind == 0x0002 ? size - 1 : size / 4 - 1);
        symdb_add_local_symbol(st(), h, n.c_str(), int(n.size()));
        break;
    }
    case 0x0004:
    case 0x1003:
    case 0x1108: {
        // The index is read in a statement of its own. C++ leaves the evaluation order of call
        // arguments open, and the cursor has to take the index before the name.
        symdb_type* t = type(index());
        name_type(t, name());
        break;
    }
    case 0x0006:
        // Same rule as in the Borland form: the base entries of kind 0 stay, and closing a
        // function body also clears the current function.
        if (s.scopes.size() > 2 || (s.scopes.size() > 1 && s.scopes.back().kind != 0)) {
            if (s.scopes.back().kind == 2) s.current_function = nullptr;
            s.scopes.pop_back();
        }
        break;
    case 0x0100:
    case 0x0200:
    case 0x1006: {
        // The 16-bit offset is sign-extended, since locals can lie below the frame: 0xFFFC becomes
        // 0xFFFFFFFC, that is -4, and not 65532.
        const uint32_t offset = kind == 0x0100 ? uint32_t(int16_t(c.u16())) : c.u32();
        const uint32_t ti = index();
        const std::string n = name();
        symdb_symbol h{};
        h.start = offset;
        h.access_class = uint32_t(st().program_settings.frame);
        h.flags = 0x24;
        h.parent = scope();
        typed(h, type(ti));
        symdb_add_local_symbol(st(), h, n.c_str(), int(n.size()));
        break;
    }
    case 0x100D:
    case 0x1111: {
        const uint32_t offset = c.u32();
        const uint32_t ti = c.u32();
        const uint32_t reg = c.u16();
        const std::string n = name();
        symdb_symbol h{};
        h.start = offset;
        // Here the record names its own base register, so the class holds that register's index in
        // place of the program's frame setting.
        h.access_class = uint32_t(cv_register_index(reg));
        h.flags = 0x24;
        h.parent = scope();
        typed(h, type(ti));
        symdb_add_local_symbol(st(), h, n.c_str(), int(n.size()));
        break;
    }
    case 0x0101:
    case 0x0201:
    case 0x1007: data(false, true); break;
    case 0x0102:
    case 0x0202:
    case 0x1008: data(true, false); break;
    case 0x110C: {
        c.u32();
        const uint32_t offset = c.u32(), segment = c.u16();
        const std::string n = name();
        symdb_symbol h{};
        h.kind = symk_label;
        h.start = offset;
        h.end = offset - 1;
        h.flags = 0x42;
        h.parent = s.current_module;
        // A segment equal to the image's code section takes the program class, any other the data
        // class. The symbol is a label with an empty range, owned by the module even when a
        // function is open.
        h.access_class = segment_class(segment == job.exe.code_section ? job.classes.program : job.classes.data,
                                       segment);
        symdb_add_symbol(st(), h, n.c_str(), int(n.size()));
        break;
    }
    case 0x0104:
    case 0x0204:
    case 0x100A:
    case 0x110F:
    case 0x1114: procedure(false); break;
    case 0x0105:
    case 0x0205:
    case 0x100B:
    case 0x1110:
    case 0x1115: procedure(true); break;
    case 0x0107:
    case 0x0207: {
        c.skip(8);
        uint32_t length, offset, segment;
        // Length and offset are 32-bit in 0x0207 and 16-bit in 0x0107, but the segment after them
        // is 16-bit in both.
        if (kind == 0x0207) {
            length = c.u32();
            offset = c.u32();
        } else {
            length = c.u16();
            offset = c.u16();
        }
        segment = c.u16();
        symdb_symbol h{};
        h.kind = symk_block;
        h.flags = 0x41;
        h.start = kind == 0x0207 ? offset : segment * 65536u + offset;
        h.end = h.start + length - 1;
        h.access_class = kind == 0x0207 ? segment_class(job.classes.program, segment) : job.classes.program;
        h.parent = scope();
        symdb_symbol* b = symdb_add_local_symbol(st(), h, "", 0);
        push(b, 1);
        break;
    }
    case 0x0109:
    case 0x0209:
    case 0x1105: {
        uint32_t offset, segment;
        if (kind == 0x0109) {
            offset = c.u16();
            segment = c.u16();
        } else {
            offset = c.u32();
            segment = c.u16();
        }
        c.u8();
        const std::string n = name();
        // Labels starting with '$' are dropped unless the any_symbols option is set. The 16-bit
        // form 0x0109 is exempt and keeps them.
        if (kind != 0x0109 && !n.empty() && n[0] == '$' && !job.exe.options.any_symbols) break;
        symdb_symbol h{};
        h.kind = symk_label;
        h.start = kind == 0x0109 ? segment * 65536u + offset : offset;
        h.end = h.start - 1;
        h.access_class = kind == 0x0109 ? job.classes.program : segment_class(job.classes.program, segment);
        h.parent = scope();
        h.flags = in_function() ? 0x44 : 0x42;
        symdb_add_symbol(st(), h, n.c_str(), int(n.size()));
        break;
    }
    case 0x0206:
    case 0x1102: {
        c.skip(12);
        const uint32_t offset = c.u32(), segment = c.u16(), length = c.u16();
        c.u8();
        const std::string n = name();
        symdb_symbol h{};
        h.kind = symk_label;
        h.start = offset;
        // Unlike the plain labels above, this one has a length and so a real range: offset 0x40
        // with length 6 ends at 0x45.
        h.end = offset + length - 1;
        h.access_class = segment_class(job.classes.program, segment);
        h.parent = scope();
        h.flags = in_function() ? 0x44 : 0x42;
        symdb_add_symbol(st(), h, n.c_str(), int(n.size()));
        break;
    }
    case 0x0001:
    case 0x0003:
    case 0x0005:
    case 0x0009:
    case 0x000A:
    case 0x010A:
    case 0x0211:
    case 0x0213:
    case 0x0400:
    case 0x0401:
    case 0x0402:
    case 0x1002:
    case 0x1012:
    case 0x1013:
    case 0x1101:
    case 0x1103:
    case 0x1107:
    case 0x1116: break;
    default: throw stop_subsection{};
    }
}

}  // namespace

// Numbers 1 to 32 map to indices 0 to 31, so 17 gives 16; 33 to 41 all share index 34. A number
// without an entry gives 0, the same index as register 1.
int cv_register_index(uint32_t r) {
    if (r >= 1 && r <= 32) return int(r - 1);
    if (r >= 33 && r <= 41) return 34;
    switch (r) {
    case 75: return 35;
    case 99: return 33;
    case 100: return 39;
    case 101: return 38;
    case 102: return 60;
    case 103: return 59;
    case 104: return 36;
    case 105:
    case 106:
    case 107: return 37;
    default: return 0;
    }
}

namespace {

// The symbol records of the subsection one after another, each through the
// reader's handler of the form; a damaged record ends the subsection with
// a warning. Returns 1 when the deadline passed between two functions.
int read_symbol_records(load_job& job, uint32_t deadline, uint32_t max_length, void (symbol_reader::*handle)()) {
    cv_state& s = job.exe.cv;
    int since = 0;
    while (s.pos + 2 <= s.data.size()) {
        // The clock is read at every hundredth record outside a function; inside one the count
        // stands still, so a function is not split between two calls. The signed difference
        // survives a wrap of the clock: time 5 against deadline 0xFFFFFFF0 gives 21, which counts
        // as passed.
        if (!s.current_function && ++since % 100 == 0 && int32_t(job.frame.clock_ms() - deadline) > 0) return 1;
        const uint32_t length = get_u16le(s.data.data() + s.pos);
        const size_t at = s.pos + 2;
        // A record must hold at least its 2-byte kind and fit in the remaining data. The loop
        // condition guarantees that at is within the data, so the subtraction cannot wrap.
        if (length < 2 || length > max_length || length > s.data.size() - at) {
            load_warn_wrong_item(job);
            break;
        }
        // The position moves on before the record is decoded. The next record therefore depends on
        // the length word alone, and handlers may leave trailing bytes unread.
        s.pos = at + length;
        // The cursor spans one record from its kind word onward and is soft, so a short record
        // sets bad instead of raising the load error. The flag is tested after the handler
        // returns.
        cv_cursor c{job, s.data.data() + at, length, 0, true};
        const uint16_t kind = c.u16();
        symbol_reader r{job, s, c, kind};
        try {
            (r.*handle)();
        } catch (const stop_subsection&) {
            load_warn_wrong_item(job);
            break;
        }
        if (c.bad) {
            load_warn_wrong_item(job);
            break;
        }
    }
    // Reached at the regular end and after a damaged record alike: the remaining bytes are
    // discarded and no function stays current for the next subsection.
    s.data.clear();
    s.pos = 0;
    s.current_function = nullptr;
    return 0;
}

}  // namespace

// A record in an executable's own CodeView data is at most 255 bytes long;
// a program database's records are limited by their length word only.
int cv_read_symbols(load_job& job, uint32_t deadline) {
    const uint32_t max_length = job.exe.cv.pdb_mode ? 0xFFFFu : 255u;
    return read_symbol_records(job, deadline, max_length, &symbol_reader::handle);
}

int cv_read_borland_symbols(load_job& job, uint32_t deadline) {
    return read_symbol_records(job, deadline, 4095u, &symbol_reader::handle_borland);
}

int cv_read_publics(load_job& job, uint32_t deadline) {
    cv_state& s = job.exe.cv;
    int since = 0;
    while (s.pos + 2 <= s.data.size()) {
        // No function can be open among publics, so the deadline may interrupt between any two
        // records. s.pos already points at the next one when the function returns 1.
        if (++since % 100 == 0 && int32_t(job.frame.clock_ms() - deadline) > 0) return 1;
        const uint32_t length = get_u16le(s.data.data() + s.pos);
        const size_t at = s.pos + 2;
        if (length < 2 || length > 4096 || length > s.data.size() - at) load_error_wrong_item(job);
        s.pos = at + length;
        // This cursor is not soft: a field running past the record raises the load error, where
        // module symbols would get a warning.
        cv_cursor c{job, s.data.data() + at, length};
        const uint16_t kind = c.u16();
        symdb_state& st = *job.symbols;
        auto choose_class = [&](uint32_t segment) {
            const uint32_t base = segment == job.exe.code_section ? job.classes.program : job.classes.data;
            return (base & 0xFFFF0000u) | (segment & 0xFFFF);
        };
        switch (kind) {
        case 0x0103: {
            const uint32_t offset = c.u16(), segment = c.u16();
            c.u16();
            const std::string n = c.name(false);
            symdb_symbol h{};
            h.kind = symk_label;
            h.flags = 0x41;
            h.start = segment * 65536u + offset;
            h.end = h.start - 1;
            h.access_class = job.classes.neutral;
            h.parent = s.current_module;
            symdb_add_symbol(st, h, n.c_str(), int(n.size()));
            break;
        }
        case 0x0203:
        case 0x1009:
        case 0x110E: {
            uint32_t offset, segment;
            // The older form has a 16-bit field after the address, the newer ones a 32-bit field
            // before it; both are read just to move the cursor past them.
            if (kind == 0x0203) {
                offset = c.u32();
                segment = c.u16();
                c.u16();
            } else {
                c.u32();
                offset = c.u32();
                segment = c.u16();
            }
            const std::string n = c.name(kind >= 0x1100);
            symdb_symbol h{};
            h.kind = symk_label;
            h.flags = 0x41;
            h.start = offset;
            h.end = offset - 1;
            h.access_class = choose_class(segment);
            h.parent = s.current_module;
            symdb_add_symbol(st, h, n.c_str(), int(n.size()));
            break;
        }
        case 0x1007:
        case 0x1008:
        case 0x110C:
        case 0x110D: {
            const uint32_t ti = c.u32(), offset = c.u32(), segment = c.u16();
            const std::string n = c.name(kind >= 0x1100);
            // Such a record with offset 0 is skipped before its type index is checked, so a bad
            // index in it does not end the load.
            if (kind == 0x110D && offset == 0) break;
            symdb_symbol h{};
            h.flags = (kind == 0x1007 || kind == 0x110C) ? 0x42 : 0x41;
            h.start = offset;
            h.access_class = choose_class(segment);
            h.parent = s.current_module;
            const uint32_t mi = cv_map_index(job, ti);
            // An index beyond the map ends the load, while an empty entry inside it gets the
            // placeholder from cv_type_at. Index 0 makes an untyped label whose end is one below
            // its start.
            if (ti && mi >= s.type_map.size()) load_error_wrong_item(job);
            symdb_type* t = ti ? cv_type_at(job, ti) : nullptr;
            h.type = t;
            h.kind = t ? symk_variable : symk_label;
            h.end = t ? h.start + uint32_t(cv_type_size(t)) - 1 : h.start - 1;
            symdb_add_symbol(st, h, n.c_str(), int(n.size()));
            break;
        }
        case 0x1003:
        case 0x1108: {
            const uint32_t ti = c.u32();
            const std::string n = c.name(kind >= 0x1100);
            symdb_type* t = cv_type_at(job, ti);
            if (t && !n.empty()) {
                // The name goes onto the type record itself even if it is already named, whereas
                // name_type() would add a copy. An index beyond the map gives null and the record
                // is ignored.
                symdb_set_record_text(st, t, n.c_str(), int(n.size()));
                t->flags |= symtf_named;
            }
            break;
        }
        case 0x0400:
        case 0x0403:
            // These two kinds are tolerated in a program database and end the load elsewhere.
            if (!s.pdb_mode) load_error_wrong_item(job);
            break;
        case 0x0402:
        case 0x1002:
        case 0x1107:
        case 0x1125:
        case 0x1127: break;
        default: load_error_wrong_item(job);
        }
    }
    s.data.clear();
    s.pos = 0;
    return 0;
}

int cv_read_publics_cv3(load_job& job, uint32_t deadline) {
    cv_state& s = job.exe.cv;
    int since = 0;
    // CodeView 3 publics have no length word, so one cursor runs through all of them, and a record
    // starts where the previous name ended.
    cv_cursor c{job, s.data.data(), s.data.size(), s.pos};
    while (c.left()) {
        if (++since % 100 == 0 && int32_t(job.frame.clock_ms() - deadline) > 0) {
            // The local cursor has moved past the records already added. Without storing its
            // position, the next call would add them again.
            s.pos = c.pos;
            return 1;
        }
        const uint32_t address = c.u32();
        c.u16();
        const std::string n = c.name(false);
        symdb_symbol h{};
        h.kind = symk_label;
        h.flags = 0x41;
        // The upper word of the address is the segment and the lower word the offset, packed like
        // the other 16-bit symbols: 0x00020010 is segment 2, offset 0x10, and gives 0x20010.
        h.start = (address >> 16) * 65536u + (address & 0xFFFF);
        h.end = h.start - 1;
        h.access_class = job.classes.neutral;
        h.parent = s.current_module;
        symdb_add_symbol(*job.symbols, h, n.c_str(), int(n.size()));
    }
    s.data.clear();
    s.pos = 0;
    return 0;
}

}  // namespace ksx
