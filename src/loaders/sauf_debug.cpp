// The debug records of the SAUF format: debug modules, scopes and
// functions, debug symbols with their storage, base types, type blocks
// (pointer, function, array, enumeration and struct/union bodies), source
// files, line numbers, return values, lifetimes and instruction-set marks,
// and the post-processing at the end of the file.
#include <algorithm>
#include <cstring>
#include <string>

#include "base/bytes.h"
#include "loaders/dwarf_type_codes.h"
#include "loaders/load_frame.h"
#include "loaders/sauf_loader.h"
#include "symbols/function_frame.h"
#include "symbols/symdb_alloc.h"
#include "symbols/symdb_build.h"
#include "symbols/symdb_files.h"
#include "symbols/symdb_records.h"
#include "symbols/symdb_state.h"

namespace ksx {

namespace {

// Type codes used here beside the symt_ codes. tk_placeholder marks a type that was referred to by
// number before its definition came; tag or open_body later writes the real code into the same
// object.
enum : uint8_t {
    tk_unknown = 0,
    tk_signed = 2,
    tk_unsigned = 3,
    tk_float = 8,
    tk_void = 13,
    tk_placeholder = 15,
    tk_character = 18,
    tk_boolean = 19,
};

// Indices of the built-in types.
enum : int {
    // These index s.builtin. base_type picks from them for the slots, and sauf_debug_start fills
    // them in and copies most of them into the program's base types.
    bi_unknown,
    bi_void,
    bi_void_function,
    bi_pointer,
    bi_char,
    bi_boolean,
    bi_schar,
    bi_uchar,
    bi_short,
    bi_ushort,
    bi_int,
    bi_uint,
    bi_long,
    bi_ulong,
    bi_llong,
    bi_ullong,
    bi_float,
    bi_double,
    bi_enum,
    bi_struct,
    bi_union,
    bi_count,
};
// The list has 21 entries now, so three more fit. Beyond that the build stops here, because
// sauf_debug_start stores through these indices into s.builtin.
static_assert(bi_count <= 24);

// Storage flags of a symbol. Of these values only st_frame has bit 0x20, which sauf_debug_finish
// tests to find the locals whose end follows from their type's size. st_parameter is no storage of
// its own but is or-ed onto one of the others, so a parameter on the frame has 0xA4.
enum : uint8_t {
    st_global = 0x41,
    st_static = 0x42,
    st_static_local = 0x44,
    st_register = 0x14,
    st_frame = 0x24,
    st_parameter = 0x80,
};

// Frame locals carry this register number in access_class, and sauf_debug_start names the same
// register as the frame pointer; the two must agree.
constexpr uint32_t frame_base_register = 2;
// Put into both location fields of a "return" variable to say that its lifetime is still open;
// sauf_debug_finish replaces it. The value 0 means instead that no lifetime record came.
constexpr uint32_t lifetime_mark = 1;
// The flags byte holds a kind in its upper six bits and two presence bits below: 23 is kind 5 and
// 31 is kind 7, both with the two bits set. Outside an open body debug_symbol has no case for
// these kinds and only warns.
constexpr uint8_t enum_member_flags = 23;
constexpr uint8_t struct_member_flags = 31;

// Handles one debug record. An object lives for a single call of sauf_debug_record, so whatever
// must outlast the record is kept in s: the scope stack, the number table, the open bodies, and
// above all s.symbol and s.type. A symbol or tag record leaves its type in s.type, the type
// records that follow wrap or complete it, and the end of the type block stores the result in
// s.symbol. Records therefore have to be handled in file order.
struct debug {
    load_job& job;
    sauf_state& s;
    uint32_t type;
    const uint8_t* b;
    uint32_t n;

    symdb_state& st() { return *job.symbols; }
    symdb_program* program() { return st().build.current; }
    // Does not return, so code behind a call to it can rely on the condition just tested. warn
    // reports the item and lets the load go on.
    [[noreturn]] void wrong() { load_error_wrong_item(job); }
    void warn() { load_warn_wrong_item(job); }
    // Must come before each direct access to b. The u8, u16 and u32 readers call it themselves;
    // loops that use b or get_u16be directly need a check of their whole extent first.
    void need(uint32_t k) const {
        if (n < k) load_error_wrong_item(job);
    }
    uint8_t u8(uint32_t at) {
        need(at + 1);
        return b[at];
    }
    uint16_t u16(uint32_t at) {
        need(at + 2);
        return get_u16be(b + at);
    }
    uint32_t u32(uint32_t at) {
        need(at + 4);
        return get_u32be(b + at);
    }

    // Adds an unshared type on each call. The named flag is set only for a non-empty name, so
    // pointers, arrays and placeholders stay unnamed until tag gives a placeholder its name.
    symdb_type* make_type(uint8_t code, int32_t size, const std::string& name, void* base = nullptr, int32_t count = 0) {
        symdb_type h{};
        h.code = code;
        h.size = size;
        h.base = base;
        h.count = count;
        if (!name.empty()) h.flags = symtf_named;
        return symdb_add_type(st(), h, name.c_str(), int(name.size()));
    }

    // A negative index means that no debug module is selected yet, so a record that needs a
    // section or the module's symbol fails if it comes before the first record of type 48.
    sauf_module& module() {
        if (s.debug_module < 0 || size_t(s.debug_module) >= s.modules.size()) wrong();
        return s.modules[size_t(s.debug_module)];
    }
    const sauf_section& section(uint32_t index) {
        sauf_module& m = module();
        if (index >= m.sections.size()) wrong();
        return m.sections[index];
    }

    // --- the type-number table ----------------------------------------------------------------

    sauf_number& number(uint32_t k) {
        if (k >= s.numbers.size()) {
            // Grows to twice the wanted number, capped by sauf_number_limit: with 1000 entries,
            // number 1500 gives 3000. New entries are empty. Growing moves the table, so a
            // reference returned by an earlier call must not be held across another call with a
            // different number.
            const size_t grown = std::min<size_t>(std::max<size_t>(size_t(k) * 2, s.numbers.size()), sauf_number_limit);
            if (k >= grown) wrong();
            s.numbers.resize(grown);
        }
        return s.numbers[k];
    }

    // A forward reference gets a placeholder that stays in the table. Pointers and members built
    // on it keep this address, which is why tag fills the object in and does not replace it.
    symdb_type* numbered_type(uint32_t k) {
        sauf_number& e = number(k);
        if (!e.type) e.type = make_type(tk_placeholder, 0, "");
        return e.type;
    }

    // A type reference at p: one byte, or 0x80+ and a 2-byte type number.
    symdb_type* type_reference(uint32_t& p) {
        const uint8_t v = u8(p++);
        if (v & 0x80) {
            const uint32_t k = u16(p);
            p += 2;
            return numbered_type(k);
        }
        // Slots are set by the base type records; one that has not been set yields the unknown
        // type, so callers get no null here.
        symdb_type* t = s.slots[v];
        return t ? t : s.builtin[bi_unknown];
    }

    // A counted register name "Rn"; register 0 with a warning otherwise.
    uint32_t register_name(uint32_t& p) {
        const uint8_t len = u8(p);
        // The whole name is checked at once, and p moves past it before the text is judged, so
        // that after a malformed name the next one is still read from the right place.
        need(p + 1 + len);
        const uint8_t* t = b + p + 1;
        p += 1 + len;
        if ((len == 2 || len == 3) && t[0] == 'R' && t[1] >= '0' && t[1] <= '9' &&
            (len == 2 || (t[2] >= '0' && t[2] <= '9')))
            return len == 2 ? uint32_t(t[1] - '0') : uint32_t((t[1] - '0') * 10 + (t[2] - '0'));
        warn();
        return 0;
    }

    // Packs up to four registers into one word, the first in the low byte, with a mark for the
    // count in the top bits. R3 alone gives 3, R3 and R4 give 0x20000403, R3 to R5 give
    // 0x40050403, and R3 to R6 give 0x86050403. Any other count warns and gives 0 without reading
    // names.
    uint32_t register_word(uint32_t& p, uint32_t count) {
        uint32_t r[4] = {};
        if (count < 1 || count > 4) {
            warn();
            return 0;
        }
        for (uint32_t i = 0; i < count; ++i) r[i] = register_name(p);
        switch (count) {
        case 1: return r[0];
        case 2: return r[0] | (r[1] | 0x200000u) << 8;
        case 3: return r[0] | r[1] << 8 | r[2] << 16 | 0x40u << 24;
        default: return r[0] | r[1] << 8 | r[2] << 16 | (r[3] | 0x80u) << 24;
        }
    }

    // --- scopes ----------------------------------------------------------------------------------

    symdb_header* scope_top() {
        // With no scope open, locals hang on the module's own record.
        if (s.scopes.empty()) return module().record;
        return s.scopes.back();
    }

    // The entry last added, or null if it is an empty one. It stays current after the function's
    // end record, until another function or debug module begins.
    sauf_function* function() { return s.functions.empty() || !s.functions.back().symbol ? nullptr : &s.functions.back(); }

    void debug_module() {
        const uint32_t m = u16(1);
        if (m >= s.modules.size()) wrong();
        s.debug_module = int(m);
        // Type numbers, scopes and source indices start afresh with each debug module, so none may
        // carry over. The base type slots are left as they are.
        std::fill(s.numbers.begin(), s.numbers.end(), sauf_number{});
        s.scopes.assign(1, s.modules[m].record);
        s.symbol = nullptr;
        s.type = nullptr;
        s.sources.clear();
        s.source = nullptr;
        // The list of functions is kept for sauf_debug_finish, so it can't be cleared. An empty
        // entry at its end makes function() return null instead, which keeps addresses and names
        // of this module away from the previous module's last function.
        if (!s.functions.empty() && s.functions.back().symbol) s.functions.push_back({});
    }

    void scope() {
        const uint8_t sub = u8(0);
        // Section, offset and size are read ahead of the switch, so the closing kinds need the
        // full 11 bytes too.
        const sauf_section& sec = section(u16(1));
        // Remembered beyond this record: the lifetime records and the address records of type 58
        // give offsets from it.
        s.scope_base = sec.start;
        const uint32_t start = sec.start + u32(3);
        const uint32_t size = u32(7);
        symdb_module* mod = module().record;
        switch (sub) {
        case 131:
        case 132: {
            // A function becomes two nested symbols over the same range, the function itself and a
            // body block. The function starts without a name or type; function_name and the type
            // records supply them through s.functions and s.symbol.
            function_frame frame{};
            frame.words[ffw_clear_mask] = 8191;
            frame.words[ffw_flags] = 4096;
            symdb_symbol h{};
            h.kind = symk_function;
            h.flags = st_static;
            h.start = start;
            // Ends are inclusive: start 0x1000 with size 0x20 ends at 0x101F.
            h.end = start + size - 1;
            h.access_class = job.classes.program;
            h.parent = mod;
            h.location1 = symdb_add_function_frame(st(), frame);
            symdb_symbol* f = symdb_add_symbol(st(), h, "", 0);
            symdb_symbol bh{};
            bh.kind = symk_block;
            bh.flags = st_global;
            bh.start = start;
            bh.end = start + size - 1;
            bh.access_class = job.classes.program;
            bh.parent = f;
            symdb_symbol* body = symdb_add_local_symbol(st(), bh, "", 0);
            // Module, function and body are the three fixed levels of the stack. The closing kinds
            // below keep them by their tests against 3.
            s.scopes.assign({mod, f, body});
            s.functions.push_back({f, {}});
            s.symbol = f;
            break;
        }
        case 3:
        case 4: {
            symdb_header* top = scope_top();
            // Changes the range of the innermost open scope and opens none.
            top->start = start;
            top->end = start + size - 1;
            break;
        }
        case 10: {
            symdb_symbol h{};
            h.kind = symk_block;
            h.flags = st_global;
            h.start = start;
            h.end = start + size - 1;
            h.access_class = job.classes.program;
            h.parent = scope_top();
            if (s.scopes.size() >= 4096) wrong();
            s.scopes.push_back(symdb_add_local_symbol(st(), h, "", 0));
            break;
        }
        case 74:
            // Closes one inner block. The function's body stays open even if there are more
            // closing records than blocks.
            if (s.scopes.size() > 3) s.scopes.pop_back();
            break;
        case 67:
        case 68:
            // Closes all inner blocks at once, back to the function's body.
            if (s.scopes.size() > 3) s.scopes.resize(3);
            break;
        case 195:
        case 196: {
            sauf_function* f = function();
            if (f) {
                symdb_symbol* fs = f->symbol;
                // Until now the type may be just the return type. It is wrapped into a function
                // type here, with void if none was given, unless a type block has already built
                // one; without the test such a function would be wrapped twice.
                symdb_type* ret = fs->type ? fs->type : s.builtin[bi_void];
                if (!(ret && ret->code == symt_function)) fs->type = make_type(symt_function, 0, "", ret, 1);
                fs->location2 = 0;
                symdb_add_function_range(st(), *fs);
            }
            // Only the module remains open, so symbols that follow are not added to the finished
            // function.
            s.scopes.resize(std::min<size_t>(s.scopes.size(), 1));
            if (s.scopes.empty()) s.scopes.push_back(mod);
            break;
        }
        default: wrong();
        }
    }

    void push_pop() {
        if (u8(0) & 0x80) {
            // Undoes one push but leaves the bottom entry, the module, in place.
            if (s.scopes.size() > 1) s.scopes.pop_back();
        } else {
            if (s.scopes.size() >= 4096) wrong();
            // Enters the same scope a second time, so that the matching pop brings back the former
            // depth without making a symbol.
            s.scopes.push_back(scope_top());
        }
    }

    // --- debug symbols ---------------------------------------------------------------------------

    struct symbol_head {
        uint8_t flags = 0;
        uint32_t number = 0;
        bool declares_type = false;
        std::string name;
        uint32_t p = 0;      // the byte behind the name
    };

    // Reads the part common to all symbol records: flags, a two-byte number, two further bytes if
    // the module's flags have 0x10, then the counted name. The name length is thus at offset 3 or
    // 5, and p is left behind the name, where the contents depend on the kind.
    symbol_head head() {
        symbol_head h;
        h.flags = u8(0);
        h.number = u16(1);
        uint32_t at = 3;
        if (module().flags & 0x10) {
            h.declares_type = (u8(3) & 0x80) != 0;
            at = 5;
        }
        const uint32_t len = u8(at);
        need(at + 1 + len);
        h.name.assign(reinterpret_cast<const char*>(b + at + 1), len);
        h.p = at + 1 + len;
        return h;
    }

    symdb_symbol* add_local(symdb_symbol& h, const std::string& name) {
        // Overwrites the caller's parent with the innermost scope; variable relies on this and
        // sets the parent again for its second symbol.
        h.parent = scope_top();
        return symdb_add_local_symbol(st(), h, name.c_str(), int(name.size()));
    }

    void claim(uint32_t k, symdb_symbol* sym) {
        sauf_number& e = number(k);
        // A number can stand for one symbol in a debug module, since the lifetime records find
        // their variable by it. A second claim ends the load.
        if (e.symbol) wrong();
        e.symbol = sym;
    }

    // Reads a storage kind, a four-byte size and a location that depends on the kind. Kinds 1 and
    // 7 are registers, 6 is the frame, and 2 to 5 are addresses in a section. The type may still
    // be changed by a type block that follows.
    void variable(const symbol_head& h, symdb_type* t, bool parameter) {
        if (!(h.flags & 2)) wrong();
        // A type declaration has no storage: its type becomes the current one, and no symbol or
        // number is taken.
        if (h.declares_type) {
            s.type = t;
            return;
        }
        uint32_t p = h.p;
        const uint8_t k = u8(p);
        const uint32_t size = u32(p + 1);
        p += 5;
        symdb_symbol v{};
        v.kind = symk_variable;
        v.type = t;
        symdb_symbol* made = nullptr;
        const uint8_t par = parameter ? st_parameter : 0;
        switch (k) {
        case 1: {
            p += 4;
            const uint32_t r = register_name(p);
            v.flags = st_register | par;
            v.start = r;
            // A register variable has no extent in memory, so its end is put one below its start,
            // as for an empty range.
            v.end = r - 1;
            made = add_local(v, h.name);
            break;
        }
        case 7: {
            p += 4;
            const uint32_t count = u8(p++);
            const uint32_t r = register_word(p, count);
            v.flags = st_register | par;
            v.start = r;
            v.end = r - 1;
            made = add_local(v, h.name);
            break;
        }
        case 2:
        case 3:
        case 4:
        case 5: {
            const sauf_section& sec = section(u16(p));
            v.start = sec.start + u32(p + 2);
            v.end = v.start + size - 1;
            v.access_class = job.classes.data;
            v.parent = module().record;
            if (k == 4) {
                v.flags = st_static_local | par;
                made = add_local(v, h.name);
                // A static local is entered twice: in its scope, and as a static symbol of the
                // module without the parameter flag. The number is claimed for the local one, so
                // the copy gets no later lifetime or type changes.
                symdb_symbol g = v;
                g.flags = st_static;
                g.parent = module().record;
                symdb_add_symbol(st(), g, h.name.c_str(), int(h.name.size()));
            } else {
                v.flags = uint8_t((k == 5 ? st_static : st_global) | par);
                made = symdb_add_symbol(st(), v, h.name.c_str(), int(h.name.size()));
            }
            break;
        }
        case 6:
            v.flags = st_frame | par;
            // The start is an offset from the frame register, not an address. The end computed
            // here is replaced in sauf_debug_finish if the final type has a size.
            v.start = u32(p);
            v.end = v.start + size - 1;
            v.access_class = frame_base_register;
            made = add_local(v, h.name);
            break;
        default: wrong();
        }
        claim(h.number, made);
        // Only register and frame variables are listed, because sauf_debug_finish gives default
        // lifetimes to what is in the list. Static data is left out.
        if (k == 1 || k == 6 || k == 7) s.locals.push_back(made);
        // From here a type block changes this symbol's type.
        s.symbol = made;
        s.type = t;
    }

    void label(const symbol_head& h) {
        if (!(h.flags & 2)) wrong();
        const uint32_t p = h.p;
        // Kind 4 puts the label in the current scope; any other kind puts it in the module.
        const bool inner = u8(p) == 4;
        const sauf_section& sec = section(u16(p + 1));
        symdb_symbol l{};
        l.kind = symk_label;
        l.flags = inner ? st_static_local : st_static;
        l.start = sec.start + u32(p + 3);
        // A label marks a point, so its range is empty.
        l.end = l.start - 1;
        l.access_class = job.classes.program;
        if (inner) add_local(l, h.name);
        else {
            l.parent = module().record;
            symdb_add_symbol(st(), l, h.name.c_str(), int(h.name.size()));
        }
    }

    void function_name(const symbol_head& h, symdb_type* t) {
        sauf_function* f = function();
        // The function must have been opened by a scope record first, since this record only
        // completes that symbol.
        if (!f || !(h.flags & 2)) wrong();
        symdb_symbol* fs = f->symbol;
        const char* copy = nullptr;
        // The symbol keeps a pointer to its name, and h.name ends with this record, so the text
        // has to be stored in the symbol database first.
        symdb_store_block(st(), &copy, h.name.data(), h.name.size());
        fs->name = copy;
        fs->name_length = uint16_t(std::min<size_t>(h.name.size(), 0xFFFF));
        fs->type = t;
        fs->flags = u16(h.p + 5) == 5 ? st_static : st_global;
        s.symbol = fs;
        s.type = t;
    }

    // A tag: a new named type of the kind in the number's slot (a
    // placeholder there is filled in).
    symdb_type* tag(const std::string& tag_name, uint32_t k, uint8_t code, int32_t size) {
        const std::string word = code == symt_enum ? "enum" : code == symt_union ? "union" : "struct";
        const std::string full = word + " " + tag_name;
        sauf_number& e = number(k);
        symdb_type* t = e.type;
        // A number that already stands for another kind of type is an error. The same kind is
        // accepted and renamed, and a placeholder is completed.
        if (t && t->code != tk_placeholder && t->code != code) wrong();
        if (!t) {
            t = make_type(code, size, full);
            e.type = t;
        } else {
            // Filled in place, so that pointers and members made earlier with this number see the
            // name, code and size. Making a new type would leave them on the placeholder.
            const char* copy = nullptr;
            symdb_store_block(st(), &copy, full.data(), full.size());
            t->name = copy;
            t->name_length = uint16_t(full.size());
            t->flags |= symtf_named;
            t->code = code;
            t->size = size;
        }
        // The body record that follows takes its type from here.
        s.type = t;
        return t;
    }

    void debug_symbol() {
        const symbol_head h = head();
        uint32_t p = h.p;
        symdb_type* t = nullptr;
        // Bit 0 says that a type reference stands between the name and the rest, so p has to move
        // past it before the kind is handled.
        if (h.flags & 1) t = type_reference(p);
        symbol_head hh = h;
        hh.p = p;
        // The kind is in the upper six bits. Flags 3 are a variable with type and storage, flags
        // 59 a parameter (kind 14), and flags 39 a struct tag (kind 9).
        switch (h.flags >> 2) {
        case 0: variable(hh, t, false); break;
        case 14: variable(hh, t, true); break;
        case 1: label(hh); break;
        case 3: function_name(hh, t); break;
        case 8: tag(h.name, h.number, symt_enum, 4); break;
        case 9: tag(h.name, h.number, symt_struct, int32_t(u32(p))); break;
        case 10: tag(h.name, h.number, symt_union, int32_t(u32(p))); break;
        case 15: break;
        default: warn();
        }
    }

    // --- types -----------------------------------------------------------------------------------

    void base_type() {
        const uint32_t len = u8(0);
        // The record is the counted name and seven more bytes, hence len + 8 in all; this one
        // check covers the direct reads below.
        need(len + 8);
        const uint8_t slot = b[len + 1], kind = b[len + 2];
        const uint32_t size = get_u32be(b + len + 3);
        const uint8_t flags = b[len + 7];
        const bool unsigned_ = (flags & 0x40) != 0;
        int which = bi_unknown;
        switch (kind) {
        case 0:
        case 1: which = bi_void; break;
        case 2: which = unsigned_ ? bi_uchar : bi_char; break;
        case 3:
            // Integers are told apart by size and by flag 0x40. Four bytes become long, not int:
            // size 4 with flags 0x40 gives unsigned long. Other sizes give the unknown type
            // without an error.
            which = size == 1 ? (unsigned_ ? bi_uchar : bi_char)
                  : size == 2 ? (unsigned_ ? bi_ushort : bi_short)
                  : size == 4 ? (unsigned_ ? bi_ulong : bi_long)
                  : size == 8 ? (unsigned_ ? bi_ullong : bi_llong)
                              : bi_unknown;
            break;
        // The low four bits of the flags choose between float and double; the size field is not
        // looked at.
        case 4: which = (flags & 0x0F) == 1 ? bi_double : bi_float; break;
        case 8: which = bi_enum; break;
        case 9: which = bi_struct; break;
        case 10: which = bi_union; break;
        case 11: which = bi_pointer; break;
        default: wrong();
        }
        // The slot points at a shared built-in type. Enum, struct and union slots must therefore
        // go through own before they are given a body.
        s.slots[slot] = s.builtin[which];
    }

    bool is_signed_small(const symdb_type* t) const { return t && t->code == tk_signed && (t->size == 1 || t->size == 2); }

    // A fresh copy of a shared placeholder before a body is given to it.
    symdb_type* own(symdb_type* t, uint8_t code, const char* word) {
        // Compares the objects, not their codes: a numbered struct is completed in place for the
        // sake of earlier references, while the built-in one is shared by all slots that point to
        // it and must stay without a body.
        if (t == s.builtin[bi_enum] || t == s.builtin[bi_struct] || t == s.builtin[bi_union] || !t) {
            symdb_type* c = make_type(code, t ? t->size : 4, word);
            return c;
        }
        return t;
    }

    void array() {
        const uint32_t dims = u8(0);
        uint32_t p = 1;
        std::vector<std::pair<int32_t, int32_t>> bounds;
        for (uint32_t i = 0; i < dims; ++i) {
            const uint8_t x = u8(p++);
            int32_t lower = 0, upper = 0;
            if (x >= 128) wrong();
            // The descriptor byte says which bounds follow: 0x40 an upper bound, then bits 4 and 5
            // with value 1 a lower bound. A bound that is absent is 0. With 0x50, upper 9 and
            // lower 1, the dimension has 9 elements.
            if (x >= 64) {
                upper = int32_t(u32(p));
                p += 4;
            }
            const uint8_t lb = (x >> 4) & 3;
            if (lb == 1) {
                lower = int32_t(u32(p));
                p += 4;
            } else if (lb != 0) {
                wrong();
            }
            bounds.emplace_back(lower, upper);
        }
        symdb_type* t = s.type;
        // Built from the last dimension outwards, since each array needs its finished element
        // type. For bounds 0..1 and 0..2 over a 4-byte type, first an array of 3 with size 12 is
        // made, then one of 2 of those with size 24.
        for (size_t i = bounds.size(); i-- > 0;) {
            auto* body = static_cast<symdb_array_body*>(symdb_alloc(st(), sizeof(symdb_array_body)));
            *body = symdb_array_body{};
            body->lower = bounds[i].first;
            body->upper = bounds[i].second;
            body->element = t;
            // Computed in 64 bits, as the bounds may span more than an int32_t holds. A range
            // whose upper bound lies below the lower gives size 0, and the result is limited to
            // INT32_MAX.
            const int64_t count = int64_t(bounds[i].second) - bounds[i].first + 1;
            const int64_t size = t && count > 0 ? int64_t(t->size) * count : 0;
            t = make_type(symt_array, int32_t(std::clamp<int64_t>(size, 0, INT32_MAX)), "", body);
        }
        s.type = t;
    }

    // Starts collecting enumerators (J) or members (L) for the current type. The members stay in
    // s.bodies until close_body, as their count is not known before. Bodies nest up to 64 deep.
    void open_body(char kind) {
        if (s.bodies.size() >= 64) wrong();
        sauf_body body;
        body.kind = kind;
        symdb_type* t = s.type;
        if (kind == 'J') {
            if (!t || (t->code != symt_enum && t->code != tk_placeholder)) {
                // An enum body without a fitting type is tolerated and gets a new enum; a struct
                // or union body in the same position ends the load.
                warn();
                t = make_type(symt_enum, 4, "enum");
            }
            t = own(t, symt_enum, "enum");
            if (t->code == tk_placeholder) t->code = symt_enum;
        } else {
            if (!t || (t->code != symt_struct && t->code != symt_union && t->code != tk_placeholder)) wrong();
            t = own(t, t->code == symt_union ? symt_union : symt_struct, t->code == symt_union ? "union" : "struct");
            // A placeholder is completed here as well, and with no tag to tell otherwise it
            // becomes a struct.
            if (t->code == tk_placeholder) t->code = symt_struct;
        }
        body.type = t;
        s.bodies.push_back(std::move(body));
    }

    void close_body(char kind) {
        // Bodies must close in the reverse order of opening and with their own kind.
        if (s.bodies.empty() || s.bodies.back().kind != kind) wrong();
        sauf_body body = std::move(s.bodies.back());
        s.bodies.pop_back();
        symdb_type* t = body.type;
        if (kind == 'J') {
            // At least one entry is allocated, so an empty enum still has a base that is not null.
            const size_t bytes = std::max<size_t>(1, body.values.size()) * sizeof(symdb_enumerator);
            void* mem = symdb_alloc(st(), bytes);
            std::memset(mem, 0, bytes);
            if (!body.values.empty()) std::memcpy(mem, body.values.data(), body.values.size() * sizeof(symdb_enumerator));
            t->base = mem;
            bool negative = false;
            for (const symdb_enumerator& e : body.values) negative |= e.value < 0;
            // The count shares its field with a mark for enums without negative values: three
            // values 0, 1 and 2 give 0x2000003, while -1, 0 and 1 give just 3.
            t->count = int32_t(body.values.size()) | (negative ? 0 : 0x2000000);
            if (!t->size) t->size = 4;
        } else {
            int cfront_count = 0;
            if (s.cfront)
                for (const symdb_member& m : body.members)
                    if (m.name_length >= 4 && std::memcmp(m.name, "__p_", 4) == 0) ++cfront_count;
            const bool header = s.cfront;
            const size_t bytes = std::max<size_t>(1, body.members.size()) * sizeof(symdb_member);
            // With cfront a class header lies in the same block directly in front of the member
            // list. The type's base points at the list, so the header is found by stepping back
            // from it.
            char* block = static_cast<char*>(symdb_alloc(st(), bytes + (header ? sizeof(symdb_class_header) : 0)));
            auto* list = reinterpret_cast<symdb_member*>(block + (header ? sizeof(symdb_class_header) : 0));
            std::memset(list, 0, bytes);
            if (!body.members.empty()) std::memcpy(list, body.members.data(), body.members.size() * sizeof(symdb_member));
            if (header) {
                auto* ch = reinterpret_cast<symdb_class_header*>(block);
                *ch = symdb_class_header{};
                ch->vptr_index = -1;
                ch->flags = symcf_pointer_forms;
                ch->byte = uint8_t(cfront_count);
                t->flags |= 0x38;
            }
            t->base = list;
            t->count = int32_t(body.members.size());
        }
        // Nested bodies have changed the current type meanwhile. It is set back to the type just
        // finished, so that a pointer or array record that follows applies to it.
        s.type = t;
    }

    // A member record (type 64) inside an open body.
    void member() {
        // Requires an open body; the callers test s.bodies before a record of type 64 gets here.
        sauf_body& body = s.bodies.back();
        const symbol_head h = head();
        uint32_t p = h.p;
        if (body.kind == 'J') {
            if (h.flags != enum_member_flags) wrong();
            const uint32_t len = u8(p);
            need(p + 1 + len);
            std::string text(reinterpret_cast<const char*>(b + p + 1), len);
            p += 1 + len;
            bool minus = !text.empty() && text[0] == '-';
            int64_t v = 0;
            for (size_t i = minus ? 1 : 0; i < text.size(); ++i) {
                if (text[i] < '0' || text[i] > '9') wrong();
                // Limited after each digit, so that v * 10 can't overflow 64 bits however long the
                // text is. The text 4294967295 passes unchanged and becomes -1 as an int32_t.
                v = std::min<int64_t>(v * 10 + (text[i] - '0'), int64_t(UINT32_MAX));
            }
            int32_t value = int32_t(minus ? -v : v);
            if (p < n && (b[p] == 1 || b[p] == 2) && !minus) {
                // A signed 1- or 2-byte base: the value's own size sign-extends it.
                value = b[p] == 1 ? int32_t(int8_t(value)) : int32_t(int16_t(value));
            }
            symdb_enumerator e{};
            symdb_store_block(st(), &e.name, h.name.data(), h.name.size());
            e.name_length = uint16_t(h.name.size());
            e.value = value;
            if (body.values.size() >= 65535) wrong();
            body.values.push_back(e);
            return;
        }
        if (h.flags == struct_member_flags) {
            symdb_type* t = type_reference(p);
            const uint8_t q0 = u8(p);
            const uint8_t bits = u8(p + 4);
            const uint32_t offset = u32(p + 5);
            const uint8_t position = u8(p + 9);
            symdb_member m{};
            symdb_store_block(st(), &m.name, h.name.data(), h.name.size());
            m.name_length = uint16_t(h.name.size());
            m.type = t;
            // The offset is in bytes; a bit field, marked by 0x80, adds its position within it.
            // Offset 4 with position 3 gives 35, and an ordinary member at offset 4 gives 32.
            m.bit_offset = offset * 8 + ((q0 & 0x80) ? position : 0);
            if (q0 & 0x80) m.byte = bits;
            if (body.members.size() >= 65535) wrong();
            body.members.push_back(m);
            return;
        }
        if (h.flags >= 32 && h.flags <= 35) {
            // A tag among the members declares a nested type. It adds no member but becomes the
            // current type, for which a nested body can then open.
            tag(h.name, h.number, symt_enum, 4);
            return;
        }
        if (h.flags >= 36 && h.flags <= 43) {
            tag(h.name, h.number, h.flags >= 40 ? symt_union : symt_struct, int32_t(u32(p)));
            return;
        }
        wrong();
    }

    // The type reader: one record inside a type block.
    void type_record() {
        switch (type) {
        case 66:
            // Type blocks nest, and only the end of the outermost one assigns the type. The
            // counter can't fall below zero, since run sends this record here only while it is
            // above zero.
            if (u8(0) & 0x80) {
                if (--s.type_block == 0 && s.symbol && s.type) s.symbol->type = s.type;
            } else {
                if (s.type_block >= 64) wrong();
                ++s.type_block;
            }
            return;
        // Each record wraps the current type, so types are built from the inside out: starting
        // from int, records 80 and 82 give a function that returns a pointer to int.
        case 80: s.type = make_type(symt_pointer, 4, "", s.type); return;
        case 82: s.type = make_type(symt_function, 0, "", s.type, 1); return;
        case 78: array(); return;
        case 74:
        case 76: {
            const char kind = type == 74 ? 'J' : 'L';
            if (u8(0) & 0x80) close_body(kind);
            else open_body(kind);
            return;
        }
        case 64:
            // A symbol record in a type block is taken as a member; with no body open it is
            // skipped.
            if (!s.bodies.empty()) member();
            return;
        // Other records inside a type block are ignored, even those that would be errors outside.
        default: return;
        }
    }

    // --- sources, lines and lifetimes ---------------------------------------------------------

    void source_files() {
        const uint32_t count = u16(0);
        if (count == 0) wrong();
        uint32_t p = 2;
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t dl = u8(p);
            // The extra byte covers the length of the name that follows the directory.
            need(p + 1 + dl + 1);
            std::string dir(reinterpret_cast<const char*>(b + p + 1), dl);
            p += 1 + dl;
            const uint32_t nl = u8(p);
            // Eight bytes behind the name are checked and passed over unread.
            need(p + 1 + nl + 8);
            std::string name(reinterpret_cast<const char*>(b + p + 1), nl);
            p += 1 + nl + 8;
            std::string path = name;
            // The directory src and the name a.c give src/a.c. A name that begins with a slash is
            // taken as it is.
            if (!dir.empty() && !name.empty() && name[0] != '/') path = dir + (dir.back() == '/' ? "" : "/") + name;
            std::replace(path.begin(), path.end(), '\\', '/');
            if (path.size() >= symdb_path_max) path.resize(symdb_path_max - 1);
            const size_t slash = path.find_last_of('/');
            const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
            symdb_header fh{};
            fh.kind = symk_source_file;
            fh.access_class = job.classes.program;
            fh.parent = module().record;
            // One entry is added for each name in the record, even for a file already known,
            // because the records of type 98 select a source by its position in this list.
            s.sources.push_back(symdb_find_or_add_source_file(st(), fh, base.c_str(), path.c_str()));
            // The first source is the default until a record selects another; line_numbers fails
            // without one.
            if (!s.source) s.source = s.sources.front();
        }
    }

    void current_source() {
        const uint32_t k = u16(0);
        if (k >= s.sources.size()) wrong();
        s.source = s.sources[k];
    }

    void line_numbers() {
        const uint32_t count = u16(0);
        // The count has 16 bits, so the product can't overflow, and this one check covers the
        // direct reads in the loop.
        need(2 + count * 6);
        if (!s.source) wrong();
        for (uint32_t i = 0; i < count; ++i) {
            const uint8_t* e = b + 2 + i * 6;
            symdb_line l{};
            l.line = get_u16be(e);
            l.column = 1;
            // Entries of six bytes: a two-byte line number and a four-byte offset from the section
            // chosen by the last record of type 100. No length is given, so the range is left
            // empty.
            l.start = s.line_base + get_u32be(e + 2);
            l.end = l.start - 1;
            l.own_end = l.end;
            l.cache_offset = -1;
            l.file = s.source;
            l.space_key = job.classes.program;
            symdb_add_line_record(st(), l);
        }
    }

    void return_value() {
        if (u8(0) & 0x07) warn();
        const uint32_t count = u8(2);
        uint32_t p = 3;
        const uint32_t r = register_word(p, count);
        symdb_symbol v{};
        v.kind = symk_variable;
        v.flags = st_register;
        v.start = r;
        v.end = r - 1;
        v.type = s.type;
        // The lifetime isn't known yet. The mark lets sauf_debug_finish take it from the addresses
        // collected by the records of type 58.
        v.location1 = v.location2 = lifetime_mark;
        // The name matters: sauf_debug_finish finds the variable by it to move it behind the
        // parameters.
        s.locals.push_back(add_local(v, "return"));
    }

    void lifetime() {
        const uint8_t mode = u8(0) & 3;
        const uint32_t address = s.scope_base + u32(1);
        const uint32_t count = u8(5);
        need(6 + count * 2);
        if (mode == 3) {
            warn();
            return;
        }
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t k = get_u16be(b + 6 + i * 2);
            // Numbers that have no symbol, such as those of tags and labels, are skipped. A
            // variable's own record has to come before its lifetime records.
            if (k >= s.numbers.size() || !s.numbers[k].symbol) continue;
            symdb_symbol* v = s.numbers[k].symbol;
            // Mode 0 sets the end of the lifetime and mode 1 its start. Mode 2 sets the start only
            // if there is none yet, so an earlier address is kept.
            if (mode == 0) v->location2 = address;
            else if (mode == 1 || v->location1 == 0) v->location1 = address;
        }
    }

    void instruction_set() {
        if (!job.services.vle_supported(job)) return;
        const sauf_section& sec = section(u16(0));
        symdb_attribute_record a{};
        a.address = sec.start + u32(2);
        a.value = u8(6) ? 2 : 1;
        a.access_class = job.classes.program;
        symdb_add_address_record(st(), a);
    }

    void run() {
        // Must be tested before the switch: record type 64 means a member while a body is open and
        // a symbol otherwise. Bodies can also be open without a type block, hence the second
        // condition.
        if (s.type_block > 0 || (!s.bodies.empty() && (type == 64 || type == 74 || type == 76))) {
            type_record();
            return;
        }
        switch (type) {
        case 48: debug_module(); break;
        case 50: scope(); break;
        case 52: source_files(); break;
        case 54: base_type(); break;
        case 58: {
            sauf_function* f = function();
            // Collected for the lifetime of the "return" variable; without a current function the
            // address is dropped.
            if (f) f->addresses.push_back(s.scope_base + u32(0));
            break;
        }
        case 64: debug_symbol(); break;
        case 66:
            // An end without an open type block is an error, and so is a start without a current
            // type to work on.
            if (u8(0) & 0x80) wrong();
            if (!s.type) wrong();
            s.type_block = 1;
            break;
        case 70:
        case 72: push_pop(); break;
        case 74:
        case 76: type_record(); break;
        case 98: current_source(); break;
        case 100: s.line_base = section(u16(0)).start; break;
        case 104: line_numbers(); break;
        case 134:
            if (u16(0) != 0 && st().files.count) st().files.entries[st().files.count - 1].word |= 1;
            break;
        case 136: return_value(); break;
        case 138: lifetime(); break;
        case 160: instruction_set(); break;
        default: wrong();
        }
    }
};

}  // namespace

// True from the record that opens a type block until the end of the outermost one.
bool sauf_in_type_block(const load_job& job) { return job.sauf.type_block > 0; }

// Has to run before the first debug record: it sizes the number table and creates the built-in
// types that slots and references fall back on.
void sauf_debug_start(load_job& job) {
    sauf_state& s = job.sauf;
    symdb_state& st = *job.symbols;
    s.numbers.assign(sauf_number_initial, sauf_number{});
    auto make = [&](uint8_t code, int32_t size, const char* name, void* base = nullptr, int32_t count = 0) {
        return dwarf_predefined_type(st, code, size, count, name, base);
    };
    symdb_type** t = s.builtin;
    t[bi_unknown] = make(tk_unknown, 0, "UNKNOWN TYPE");
    // Made before the void function and the pointer, which use it as their base.
    t[bi_void] = make(tk_void, 0, "void");
    t[bi_void_function] = make(symt_function, 0, "void ()", t[bi_void], 1);
    t[bi_pointer] = make(symt_pointer, 4, "", t[bi_void]);
    t[bi_char] = make(tk_character, 1, "char");
    t[bi_boolean] = make(tk_boolean, 1, "boolean");
    t[bi_schar] = make(tk_signed, 1, "signed char");
    t[bi_uchar] = make(tk_unsigned, 1, "unsigned char");
    t[bi_short] = make(tk_signed, 2, "short");
    t[bi_ushort] = make(tk_unsigned, 2, "unsigned short");
    t[bi_int] = make(tk_signed, 4, "int");
    t[bi_uint] = make(tk_unsigned, 4, "unsigned int");
    t[bi_long] = make(tk_signed, 4, "long");
    t[bi_ulong] = make(tk_unsigned, 4, "unsigned long");
    t[bi_llong] = make(tk_signed, 8, "long long");
    t[bi_ullong] = make(tk_unsigned, 8, "unsigned long long");
    t[bi_float] = make(tk_float, 4, "float", nullptr, 1);
    t[bi_double] = make(tk_float, 8, "double", nullptr, 2);
    t[bi_enum] = make(tk_placeholder, 4, "enum");
    t[bi_struct] = make(tk_placeholder, 0, "struct");
    t[bi_union] = make(tk_placeholder, 0, "union");
    // open_body decides by these codes whether a type can take a body, and whether it is a struct
    // or a union.
    t[bi_struct]->code = symt_struct;
    t[bi_union]->code = symt_union;
    t[bi_enum]->code = symt_enum;
    // A slot that is null reads as the unknown type until a base type record sets it.
    std::fill(std::begin(s.slots), std::end(s.slots), nullptr);
    symdb_loaded_file f{};
    f.language = 1;
    f.word = 1;
    // One byte less than the field is copied, so the zero from the initialization still ends the
    // name.
    std::strncpy(f.name, "SAUF-C", sizeof f.name - 1);
    symdb_add_loaded_file(st, &f);
    if (s.cfront) {
        symdb_loaded_file g{};
        g.language = 2;
        g.word = 2;
        std::strncpy(g.name, "SAUF-C++", sizeof g.name - 1);
        symdb_add_loaded_file(st, &g);
        st.demangle.options = 1;
    }
    // Names may carry the compiler's leading '_'; frame-relative locals
    // count from r2.
    st.settings.prefix = '_';
    st.pointers.frame = int(frame_base_register);
    if (symdb_program* p = st.build.current) {
        p->base_types[symbt_void] = t[bi_void];
        p->base_types[symbt_char] = p->base_types[symbt_character] = t[bi_char];
        p->base_types[symbt_bool] = t[bi_boolean];
        p->base_types[symbt_short] = t[bi_short];
        p->base_types[symbt_int] = t[bi_int];
        p->base_types[symbt_long] = t[bi_long];
        p->base_types[symbt_long_long] = t[bi_llong];
        p->base_types[symbt_unsigned_char] = t[bi_uchar];
        p->base_types[symbt_unsigned_short] = t[bi_ushort];
        p->base_types[symbt_unsigned_int] = t[bi_uint];
        p->base_types[symbt_unsigned_long] = t[bi_ulong];
        p->base_types[symbt_unsigned_long_long] = t[bi_ullong];
        p->base_types[symbt_float] = t[bi_float];
        p->base_types[symbt_double] = t[bi_double];
        p->base_types[symbt_pointer] = p->base_types[symbt_pointer2] = t[bi_pointer];
    }
}

void sauf_debug_record(load_job& job, uint32_t type, const uint8_t* body, uint32_t length) {
    debug d{job, job.sauf, type, body, length};
    d.run();
}

void sauf_debug_finish(load_job& job) {
    sauf_state& s = job.sauf;
    symdb_state& st = *job.symbols;
    symdb_program* p = st.build.current;
    // Without a current program there is no list of locals to put in order.
    if (!p) return;
    // "return" behind the function's parameters: the parameters it was
    // made in front of move up to the head of their block's run.
    for (symdb_header* h = p->locals.head; h; h = h->next) {
        // The list is linked one way, so the variable is looked at from its predecessor, whose
        // link has to change too.
        symdb_header* r = h->next;
        if (!r || r->kind != symk_variable || r->name_length != 6 || std::memcmp(r->name, "return", 6) != 0) continue;
        // r directly follows h; parameters with the same parent that follow r move in front of it.
        symdb_header* last = r;
        // Finds the end of the run of parameters. For h, return, a, b the last is b, and relinking
        // gives h, a, b, return.
        while (last->next && last->next->parent == r->parent && last->next->kind == symk_variable &&
               (last->next->flags & st_parameter))
            last = last->next;
        if (last == r) continue;
        symdb_header* first_param = r->next;
        r->next = last->next;
        last->next = r;
        h->next = first_param;
        // If the run reached the end of the list, "return" is now the last entry, and later
        // additions depend on the tail being right.
        if (p->locals.tail == last) p->locals.tail = static_cast<symdb_symbol*>(r);
    }
    // Sizes and lifetimes of the locals.
    auto function_of = [&](const symdb_header* scope) -> const sauf_function* {
        const symdb_header* f = scope;
        while (f && f->kind != symk_function) f = f->parent;
        // A scope outside any function gives a null f, which can match the empty entry left by
        // debug_module. That entry collects no addresses, so the caller treats it like no
        // function.
        for (const sauf_function& fn : s.functions)
            if (fn.symbol == f) return &fn;
        return nullptr;
    };
    for (symdb_symbol* v : s.locals) {
        const symdb_header* scope = v->parent;
        if (!scope) continue;
        // Frame variables only. Their type may have been completed after the variable's record, so
        // the end is computed again: start 8 with a 12-byte type ends at 19. Without a known size
        // the first value stays.
        if (v->flags & 0x20) {
            const int32_t size = v->type ? v->type->size : 0;
            if (size > 0) v->end = v->start + uint32_t(size) - 1;
        }
        if (v->location1 == 0) {
            // No start was recorded, so the variable lives from the beginning of its scope.
            v->location1 = scope->start;
        } else if (v->location1 == lifetime_mark) {
            const sauf_function* f = function_of(scope);
            if (f && !f->addresses.empty()) {
                // A "return" variable with known addresses gets the first of them as both start
                // and end; otherwise it runs from the end of its scope to the end of the scope
                // around it.
                v->location1 = f->addresses.front();
                v->location2 = f->addresses.front();
                continue;
            }
            v->location1 = scope->end;
        }
        // Scope ends are inclusive, so the default end of a lifetime is the address just behind: a
        // scope that ends at 0x101F gives 0x1020.
        if (v->location2 == 0) v->location2 = scope->end + 1;
        else if (v->location2 == lifetime_mark) v->location2 = scope->parent ? scope->parent->end : scope->end;
    }
}

}  // namespace ksx
