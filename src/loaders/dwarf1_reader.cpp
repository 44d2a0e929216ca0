/*
 * Turns DWARF version 1 entries and line tables into symbol-database modules, functions,
 * variables, types and line records. Entries are walked in section order: one_entry cuts out a
 * record, read_attributes collects its values, and entry hands them to the builder for the tag,
 * while a stack of scopes closed at sibling offsets supplies the parent of new symbols. Types are
 * keyed by entry offset, so a reference ahead gets a forward record that is later filled in place.
 * Work is sliced by time: a reader returns 1 to be called again and 0 when finished. The line
 * readers go through the units the entry pass collected, so entries come first.
 */
#include "loaders/dwarf1_reader.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>

#include "core/timing.h"
#include "files/host_files.h"
#include "loaders/dwarf_loc.h"
#include "loaders/dwarf_type_codes.h"
#include "loaders/load_frame.h"
#include "loaders/load_job.h"
#include "symbols/symdb_alloc.h"
#include "symbols/symdb_build.h"
#include "symbols/type_stage.h"
#include "symbols/symdb_files.h"
#include "symbols/symdb_lookup.h"
#include "symbols/symdb_state.h"

namespace ksx {

namespace {

// Tags.
enum : uint16_t {
    tag1_padding = 0x0000,
    tag1_array = 0x0001,
    tag1_class = 0x0002,
    tag1_enumeration = 0x0004,
    tag1_formal_parameter = 0x0005,
    tag1_global_subroutine = 0x0006,
    tag1_global_variable = 0x0007,
    tag1_label = 0x000a,
    tag1_lexical_block = 0x000b,
    tag1_local_variable = 0x000c,
    tag1_member = 0x000d,
    tag1_pointer = 0x000f,
    tag1_reference = 0x0010,
    tag1_compile_unit = 0x0011,
    tag1_structure = 0x0013,
    tag1_subroutine = 0x0014,
    tag1_subroutine_type = 0x0015,
    tag1_typedef = 0x0016,
    tag1_union = 0x0017,
    tag1_unspecified_parameters = 0x0018,
    tag1_inheritance = 0x001c,
    tag1_inlined_subroutine = 0x001d,
    tag1_ptr_to_member = 0x001f,
    tag1_set = 0x0020,
};

// Forms (the low four bits of an attribute name); 9 and 10 are the
// vendor address forms.
enum : uint8_t {
    form1_addr = 0x1,
    form1_ref = 0x2,
    form1_block2 = 0x3,
    form1_block4 = 0x4,
    form1_data2 = 0x5,
    form1_data4 = 0x6,
    form1_data8 = 0x7,
    form1_string = 0x8,
    form1_class_addr = 0x9,   // a class byte, then the address
    form1_vle_addr = 0xa,     // an address in compressed code
};

// Attribute names without their form.
enum : uint16_t {
    // The low four bits are zero because read_attributes masks the form away before comparing. A
    // name stored as a string, for example, is 0x0038 in the data: attribute 0x0030 with form 8.
    at1_sibling = 0x0010,
    at1_location = 0x0020,
    at1_name = 0x0030,
    at1_fund_type = 0x0050,
    at1_mod_fund_type = 0x0060,
    at1_user_def_type = 0x0070,
    at1_mod_u_d_type = 0x0080,
    at1_ordering = 0x0090,
    at1_subscr_data = 0x00a0,
    at1_byte_size = 0x00b0,
    at1_bit_offset = 0x00c0,
    at1_bit_size = 0x00d0,
    at1_element_list = 0x00f0,
    at1_stmt_list = 0x0100,
    at1_low_pc = 0x0110,
    at1_high_pc = 0x0120,
    at1_language = 0x0130,
    at1_comp_dir = 0x01b0,
    at1_containing_type = 0x01d0,
    at1_inline = 0x0200,
    at1_is_optional = 0x0210,
    at1_private = 0x0240,
    at1_producer = 0x0250,
    at1_protected = 0x0260,
    at1_prototyped = 0x0270,
    at1_public = 0x0280,
    at1_pure_virtual = 0x0290,
    at1_completes = 0x02b0,  // the declaration a definition completes
    at1_start_scope = 0x02c0,
    at1_stride_size = 0x02e0,
    at1_virtual = 0x0300,
};

// Location atoms.
enum : uint8_t {
    op1_reg = 0x01,
    op1_basereg = 0x02,
    op1_addr = 0x03,
    op1_const = 0x04,
    op1_deref4 = 0x06,
    op1_add = 0x07,
};

// Type modifiers.
enum : uint8_t {
    mod1_pointer_to = 0x01,
    mod1_reference_to = 0x02,
    mod1_const = 0x03,
    mod1_volatile = 0x04,
};

// Subscript formats.
enum : uint8_t {
    fmt1_ft_c_c = 0x0,
    fmt1_ft_c_x = 0x1,
    fmt1_ft_x_x = 0x3,
    fmt1_et = 0x8,
};

// Languages.
enum : uint32_t {
    lang1_c89 = 0x1,
    lang1_c = 0x2,
    lang1_ada83 = 0x3,
    lang1_c_plus_plus = 0x4,
    lang1_pascal83 = 0x9,
    lang1_modula2 = 0xa,
    lang1_vendor_c = 0xc,
    lang1_vendor_java = 0x8752,
};

// Kinds of open scopes.
enum scope_kind : uint8_t {
    sk_skip = 0,         // children read, nothing made at their level
    sk_function = 1,
    sk_block = 2,
    sk_unit = 4,
    // Marks the first scope, which dwarf1_start pushes over the whole section. close_scope refuses
    // to pop it, so the stack is not empty while entries are being read.
    sk_bottom = 8,
    sk_no_code = 17,     // a function without code
    sk_aggregate = 32,   // a structure, class or union being built
};


// The predefined fundamental types (codes 0-39).
inline constexpr int ft_codes = 40;
inline constexpr int ft_unknown_index = 20;   // an unknown fundamental type: the void slot
inline constexpr uint32_t language_c = 1;
inline constexpr int scope_max = 512;
// A limit on length without the terminating NUL: keep_name accepts 4078 characters and replaces a
// name of 4079.
inline constexpr size_t name_max = 4079;
inline constexpr size_t dir_max = 254;
// Upper limit for location, subscript and modified-type blocks. A longer one is treated as a
// malformed entry even when its bytes would fit into the record.
inline constexpr size_t block_max = 320;
inline constexpr int dims_max = 10;
// Stands for "not given" where zero is a valid value, such as an offset of a line table or the
// start of a module. It also ends the pair list of the source information.
inline constexpr uint32_t no_value = 0xFFFFFFFFu;
inline constexpr uint32_t stray_word = 0x4E800020u;   // a blr word inside a line table
inline constexpr uint32_t line_max = 0xFFFFFFu;
inline constexpr uint32_t compressed_class = 0x11070000u;
inline constexpr uint8_t storage_parameter = 0x80;

// One level of the nesting given by sibling offsets. A null symbol means that variables, functions
// and labels found at this level are dropped, though types below it are still recorded. The saved
// function is the one that was current when the scope opened, and close_scope puts it back. The
// aggregate index refers to the parallel stack in dwarf1_tables and is -1 for other scopes.
struct scope_entry {
    uint8_t kind = sk_skip;
    uint32_t end = 0;                  // the entry's sibling
    symdb_header* symbol = nullptr;    // parent of new symbols (null: none made)
    symdb_symbol* saved_function = nullptr;
    int aggregate = -1;
};

// A struct, class or union being built.
struct aggregate {
    uint16_t tag = 0;
    uint32_t entry = 0;
    symdb_type header{};
    std::string name;
    // Bases and members are gathered apart because the finished body needs the bases in front,
    // whatever order the entries came in.
    std::vector<symdb_member> bases, members;
    std::vector<symdb_class_extra> methods;
    // Index into members alone, without the bases; finish_aggregate adds the number of bases when
    // it writes the class header. It is -1 while no table pointer has been met.
    int vptr = -1;
    // Where a virtual method's block placed the table pointer (-1: none).
    int64_t vtable_offset = -1;
    // Static members: their symbols are found by linkage name when the
    // type is first completed.
    bool lazy = false;
};

// One dimension of AT_subscr_data.
struct dimension {
    // Inclusive bounds, so the default 0 to -1 describes a dimension with no elements or an
    // unknown size. Ten elements from zero are 0 to 9.
    int32_t lower = 0, upper = -1;
};

// The attributes of one entry.
struct entry_attrs {
    std::string name, linkage, comp_dir, producer;
    bool has_name = false, has_linkage = false;
    uint32_t sibling = 0;
    bool has_sibling = false;
    // Points into the section data rather than at a copy, as the element list below does. It is
    // valid while the section stays loaded.
    const uint8_t* location = nullptr;
    uint32_t location_length = 0;
    bool has_location = false;
    symdb_type* type = nullptr;
    uint32_t byte_size = 0, bit_offset = 0, bit_size = 0;
    // The flags tell an absent attribute from one whose value is zero; an enumeration without a
    // size, for example, falls back to 4 bytes.
    bool has_byte_size = false, has_bit_offset = false, has_bit_size = false;
    const uint8_t* elements = nullptr;
    uint32_t elements_length = 0;
    std::vector<dimension> dims;
    symdb_type* element_type = nullptr;
    uint32_t stmt_list = no_value, srcinfo = no_value;
    uint32_t low_pc = 0, high_pc = 0;
    bool has_low = false, has_high = false;
    uint32_t low_class = 0;            // from the vendor address forms
    uint8_t variant = 0;
    uint32_t language = 0;
    bool has_language = false;
    uint32_t containing_type = 0;
    bool has_containing_type = false;
    uint32_t start_scope = 0;
    bool has_start_scope = false;
    uint8_t access = 0;
    bool is_virtual = false;
    // A virtual method's block {OP_CONST a, OP_ADD, OP_DEREF4, OP_CONST b,
    // OP_ADD [, OP_DEREF4]}: the table pointer's offset a, the slot's b.
    bool has_slot = false;
    uint32_t vtable_offset = 0, slot = 0;
    uint32_t frame_values[2] = {0, 0};
};

// A location block decoded.
struct location1 {
    // The static default matters: location leaves the class alone for plain address blocks and
    // sets it just for register and based forms.
    uint8_t cls = dwl_static;   // dwl_register, dwl_based, dwl_static
    bool indirect = false;
    uint32_t value = 0;         // address, register or offset
    uint32_t reg = 0;           // the base register
};

}  // namespace

// Working state of the entry pass. The walker is built anew on each call of dwarf1_read_entries,
// so whatever must survive from one time slice to the next, such as open scopes, half-built
// aggregates and the type map, is kept here and not in the walker.
struct dwarf1_tables {
    std::vector<scope_entry> scopes;
    std::vector<aggregate> aggregates;
    // The key is the offset after the section bias has been taken off. The map is emptied at a new
    // unit unless types are global or the unit repeats the name of the one before it.
    std::unordered_map<uint32_t, symdb_type*> types;   // by entry offset in .debug
    symdb_type* fundamental[ft_codes] = {};
    // Pointers to fundamental types, made on first use and shared afterwards. They outlive a unit,
    // so a merge of staged types has to remap them too.
    symdb_type* pointer_to[ft_codes] = {};
    symdb_type* unknown = nullptr;
    symdb_type* function_void = nullptr;
    std::vector<std::pair<symdb_symbol*, symdb_type*>> sized;   // static variables: end set at the unit end
    // Pointers to members whose member type was not read yet: one to a
    // function becomes a pointer to a method when that type is stored.
    std::vector<symdb_type*> member_pointers_ahead;
    uint32_t generated_names = 0;
    int unit = -1;                     // index of the current unit record
    bool c_names = false;
    bool cfront_mode2 = false;         // a C++ unit under GHS: "__p" auxiliary members
    symdb_symbol* function = nullptr;
    // PACK / FASTPACK: the types of one unit are staged (type_stage.h) and
    // merged at its end; the symbols added since the batch opened follow
    // the list ends noted then.
    bool packing = false;
    bool batch_open = false;
    // Tails of the three symbol lists when the batch opened. After the merge, the symbols added
    // behind them have their type pointers mapped from staged to final records.
    symdb_header* batch_globals = nullptr;
    symdb_header* batch_locals = nullptr;
    symdb_header* batch_functions = nullptr;
};

// The special members are defaulted here, after dwarf1_tables has been defined, because destroying
// or replacing the owned tables needs the complete type.
dwarf1_state::dwarf1_state() = default;
dwarf1_state::~dwarf1_state() = default;
dwarf1_state::dwarf1_state(dwarf1_state&&) noexcept = default;
dwarf1_state& dwarf1_state::operator=(dwarf1_state&&) noexcept = default;

// Maps a DWARF register number to the debugger's numbering by ranges. Numbers below 32 stay as
// they are, 32 to 63 move up by 32 (33 becomes 65), and from 1124 on 1028 is subtracted (1124
// becomes 96). In between, 108 gives 0x24 and the others share 0x25, so the mapping cannot be
// reversed there.
uint32_t ppc_register_from_dwarf1(uint32_t n) {
    if (n < 32) return n;
    if (n < 64) return n + 32;
    if (n < 1124) return n == 108 ? 0x24 : 0x25;
    return n - 1028;
}

namespace {

// Reads fields of one entry; every read is checked against the entry's end.
struct cursor {
    const uint8_t* p;
    const uint8_t* end;
    bool big_endian;

    size_t left() const { return size_t(end - p); }
    // Reads an n-byte number in the file's byte order and steps over it. The length check comes
    // before the read, so a truncated entry ends in the load error instead of running into the
    // next record.
    uint32_t fixed(int n, load_job& job) {
        if (left() < size_t(n)) load_error_wrong_item(job);
        const uint32_t v = uint32_t(dwarf_fixed(p, n, big_endian));
        p += n;
        return v;
    }
    // A NUL-terminated string (its length without the NUL).
    const char* string(size_t* length, load_job& job) {
        // The search for the NUL stops at the end of the entry, so an unterminated string is an
        // error. The returned pointer leads into the section data and is not a copy; a caller that
        // keeps the text has to store it.
        const void* nul = std::memchr(p, 0, left());
        if (!nul) load_error_wrong_item(job);
        const char* s = reinterpret_cast<const char*>(p);
        *length = size_t(static_cast<const uint8_t*>(nul) - p);
        p += *length + 1;
        return s;
    }
};

struct walker {
    // Dereferences the tables and the symbol state at once, so dwarf1_start allocates the tables
    // before it builds a walker.
    walker(load_job& j, dwarf1_state& ds) : job(j), d(ds), t(*ds.tables), st(*j.symbols), opt(j.elf.options) {}

    load_job& job;
    dwarf1_state& d;
    dwarf1_tables& t;
    symdb_state& st;
    const elf_options& opt;

    [[noreturn]] void bad() { load_error_wrong_item(job); }
    void warn() { load_warn_wrong_item(job); }
    const dwarf_section_view& debug() const { return d.sec[d1s_debug]; }
    // The pointer leads into the vector of units and becomes stale when compile_unit appends the
    // next one; use it within one entry and do not store it.
    dwarf1_unit* unit() { return t.unit >= 0 ? &d.units[size_t(t.unit)] : nullptr; }

    // --- types ------------------------------------------------------------------------------

    symdb_type* new_type(const symdb_type& h, const std::string& name) {
        // Counts the record and makes it in the staging pool while packing, or directly in the
        // database otherwise. Type bodies have to follow the same choice, which is what body_alloc
        // is for.
        ++d.counts.types;
        if (t.packing) return type_stage_add(st, h, name.empty() ? nullptr : name.c_str(), int(name.size()));
        return name.empty() ? symdb_add_type_empty(st, h) : symdb_add_type(st, h, name.c_str(), int(name.size()));
    }

    // A block for a type's body: the staging pool while types are staged.
    void* body_alloc(size_t size) { return t.packing ? type_stage_alloc(st, size) : symdb_alloc(st, size); }

    // --- PACK / FASTPACK batches ----------------------------------------------------------

    void begin_unit_types() {
        // Does nothing when packing is off or a batch is already open. The list tails are noted
        // before the unit adds its first symbol, since that is how the merge later tells this
        // batch's symbols from older ones.
        if (!t.packing || t.batch_open) return;
        type_stage_reset(st);
        const symdb_program& p = *st.build.current;
        t.batch_globals = p.globals.tail;
        t.batch_locals = p.locals.tail;
        t.batch_functions = p.functions.tail;
        t.batch_open = true;
    }

    // Merges the staged records with the program's and maps what pointed
    // at them.
    void end_unit_types() {
        // The commit calls remap_pack_types while the staged records can still be mapped, and the
        // pool is reset after that. Resetting first would leave the type map and the new symbols
        // pointing at discarded records.
        if (!t.batch_open) return;
        type_stage_commit(st, &walker::remap_pack_types, this);
        type_stage_reset(st);
        t.batch_open = false;
    }

    // Replaces each type pointer the walker holds with the record it was merged into, then does
    // the same for the symbols added since the batch opened. A new table that keeps type pointers
    // from one unit to the next has to be added here. The fundamental types are left out because
    // dwarf1_start makes them before packing is switched on.
    static void remap_pack_types(symdb_state& s, symdb_type*, symdb_type**, uint32_t, void* context) {
        walker& w = *static_cast<walker*>(context);
        dwarf1_tables& tb = w.t;
        for (auto& [offset, type] : tb.types) type = type_stage_mapped(s, type);
        for (symdb_type*& p : tb.pointer_to) p = type_stage_mapped(s, p);
        for (auto& sized : tb.sized) sized.second = type_stage_mapped(s, sized.second);
        for (symdb_type*& m : tb.member_pointers_ahead) m = type_stage_mapped(s, m);
        symdb_program& p = *s.build.current;
        type_stage_map_symbol_types(s, tb.batch_globals, p.globals.head);
        type_stage_map_symbol_types(s, tb.batch_locals, p.locals.head);
        type_stage_map_symbol_types(s, tb.batch_functions, p.functions.head);
    }

    // The end of the entries: an open batch closes, the merge tables go
    // ("#load_hashovr" when the hash overflowed).
    void end_packing() {
        // Safe to reach without packing, where it does nothing. The last unit's batch has to be
        // committed before the stage and the type hash are released, because no further compile
        // unit comes to close it.
        if (!t.packing) return;
        end_unit_types();
        t.packing = false;
        type_stage_release(st);
        type_hash_release(st);
    }

    symdb_type* predefined(uint8_t code, int32_t size, int32_t count, const char* name, void* base = nullptr) {
        return dwarf_predefined_type(st, code, size, count, name, base);
    }

    // The fundamental types by code; the codes without a type of their own
    // give "UNKNOWN".
    void make_predefined() {
        t.unknown = predefined(tc_void, 0, 0, "UNKNOWN");
        // Fills the whole table first, so a code without an assignment below yields the "UNKNOWN"
        // type and not a null pointer. Callers use the result without a null check.
        for (symdb_type*& f : t.fundamental) f = t.unknown;
        symdb_type** f = t.fundamental;
        f[20] = predefined(tc_void, 0, 0, "void");
        f[21] = predefined(tc_boolean, 1, 0, "boolean");
        f[1] = f[2] = predefined(tc_signed, 1, 0, "char");
        f[4] = f[5] = predefined(tc_signed, 2, 0, "short");
        f[10] = f[11] = predefined(tc_signed, 4, 0, "long");
        f[24] = predefined(tc_signed, 8, 0, "long long");
        f[7] = f[8] = predefined(tc_signed, 4, 0, "int");
        f[3] = predefined(tc_unsigned, 1, 0, "unsigned char");
        f[6] = predefined(tc_unsigned, 2, 0, "unsigned short");
        f[12] = predefined(tc_unsigned, 4, 0, "unsigned long");
        // Under the metaware option slot 26 holds the unsigned 64-bit type and slot 25 the signed
        // one. Without it slot 25 is unsigned and slot 26 stays "UNKNOWN".
        f[opt.metaware ? 26 : 25] = predefined(tc_unsigned, 8, 0, "unsigned long long");
        if (opt.metaware) f[25] = f[24];
        f[9] = predefined(tc_unsigned, 4, 0, "unsigned int");
        f[14] = predefined(tc_float, 4, 1, "float");
        f[15] = f[16] = predefined(tc_float, 8, 2, "double");
        // One shared function type for functions that return nothing or state no type. subroutine
        // and method use it instead of making a new record per function.
        t.function_void = predefined(symt_function, 0, 0, nullptr, f[20]);
        f[13] = predefined(symt_pointer, 4, 0, nullptr, f[20]);
    }

    // A fundamental-type code as an index of the predefined types.
    int fundamental_index(uint32_t code, bool subscript) {
        // Codes below 32 are their own index; larger vendor codes are folded into the rest of the
        // 40 slots. The result is always within the table, since an unlisted code warns and gives
        // the void slot.
        if (code < 32) return int(code);
        switch (code) {
        case 0x8000: case 0x8008: return 24;
        case 0x8001: case 0x8208: return 25;
        case 0x8E01: case 0xB020: return 26;
        case 0x8E02: case 0xB00E: return 27;
        case 0x8E03: case 0xB005: return 28;
        case 0xB006: return 29;
        case 0xB008: return 30;
        case 0xB009: return 31;
        case 0xB204: return 10;
        case 0xB208: return 32;
        case 0xB209: return 33;
        // Accepted as int just for the index type of an array dimension. In an ordinary type
        // attribute the same code takes the warning below.
        case 0x0700: if (subscript) return 7; break;
        default: break;
        }
        warn();
        return ft_unknown_index;
    }
    symdb_type* fundamental(uint32_t code, bool subscript = false) {
        return t.fundamental[fundamental_index(code, subscript)];
    }
    symdb_type* pointer_to_fundamental(uint32_t code) {
        const int i = fundamental_index(code, false);
        // Made once per fundamental type, so a thousand "char *" variables share one pointer
        // record. Two codes with different slots still get separate pointers, even if the slots
        // hold the same type.
        if (!t.pointer_to[i]) {
            symdb_type h{};
            h.code = symt_pointer;
            h.size = 4;
            h.base = t.fundamental[i];
            t.pointer_to[i] = new_type(h, "");
        }
        return t.pointer_to[i];
    }

    // The type of the entry a reference names: an entry not read yet gets
    // a forward record that its entry fills in place.
    symdb_type* type_at(uint32_t reference) {
        // References include the section bias, while the map is keyed without it. With a bias of
        // 0x1000, reference 0x1040 names the entry at 0x40. Zero gives "UNKNOWN" silently; a
        // reference outside the section gives it with a warning.
        const dwarf_section_view& v = debug();
        if (reference == 0) return t.unknown;
        const uint32_t offset = reference - v.bias;
        if (reference < v.bias || offset >= v.size) {
            warn();
            return t.unknown;
        }
        symdb_type*& s = t.types[offset];
        if (!s) {
            symdb_type h{};
            h.code = tc_forward;
            // Until the entry is read, the size field of the forward record carries the entry's
            // offset. type_size therefore has to treat forward records as having no size.
            h.size = int32_t(offset);
            s = t.packing ? type_stage_add(st, h, nullptr, 0) : symdb_add_type_empty(st, h);
        }
        return s;
    }

    // Records the finished type of an entry. With no earlier reference it simply makes a new
    // record. Otherwise the forward record is completed in place, because members, pointers and
    // symbols already hold its address.
    symdb_type* store_type(uint32_t entry, const symdb_type& h, const std::string& name) {
        symdb_type*& s = t.types[entry];
        if (!s) return s = new_type(h, name);
        symdb_type* old = s;
        // A record that is already complete means the same entry is being defined a second time,
        // which is an error; overwriting it would change a type others rely on.
        if (old->code != tc_forward) bad();
        // A committed record (a forward reference of an earlier unit under
        // GLOBTYPES) changed while types are staged: the commit maps its
        // references into the stage.
        const bool staged = t.packing && type_stage_contains(st, old);
        // The flag keeps a record from being put on the stage's list of extras twice.
        if (t.packing && !staged && !(old->flags & symtf_staged)) {
            old->flags = uint8_t(old->flags | symtf_staged);
            type_stage_add_extra(st, old);
        }
        if (!name.empty()) {
            if (staged) type_stage_store(st, old, name.c_str(), int(name.size()));
            else symdb_set_record_text(st, old, name.c_str(), int(name.size()));
        }
        old->size = h.size;
        // Goes through a helper because a type keeps either a count or a second type here,
        // depending on its kind; a pointer to member uses the second type for its class.
        type_copy_count_or_second(*old, h);
        old->base = h.base;
        old->loader_word = h.loader_word;
        old->flags |= h.flags;
        old->code = h.code;
        ++d.counts.types;
        // Pointers to members read before their target were stored as data-member pointers. Once
        // the target turns out to be a function they are changed to member-function pointers and
        // taken off the waiting list.
        if (h.code == symt_function && !t.member_pointers_ahead.empty()) {
            auto& ahead = t.member_pointers_ahead;
            for (symdb_type* p : ahead)
                if (p->base == old) p->code = symt_member_function_pointer;
            ahead.erase(std::remove_if(ahead.begin(), ahead.end(), [&](symdb_type* p) { return p->base == old; }),
                        ahead.end());
        }
        return old;
    }

    // Wraps a type in a 4-byte pointer or reference record. Nothing is shared here, so two equal
    // calls give two records.
    symdb_type* modified(symdb_type* type, uint8_t code) {
        symdb_type h{};
        h.code = code;
        h.size = 4;
        h.base = type;
        return new_type(h, "");
    }

    // Modifiers [p, end) applied to a type, from the last to the first.
    symdb_type* apply_modifiers(const uint8_t* p, const uint8_t* end, symdb_type* type) {
        // The modifier nearest the type applies first. For the bytes pointer, const and then char,
        // const is passed over and the result is a pointer to char; for pointer, reference, int it
        // is a pointer to a reference to int. Const and volatile leave no trace in the type.
        for (const uint8_t* m = end; m-- > p;) {
            switch (*m) {
            case mod1_pointer_to: type = modified(type, symt_pointer); break;
            case mod1_reference_to: type = modified(type, symt_reference); break;
            case mod1_const: case mod1_volatile: break;
            default: bad();
            }
        }
        return type;
    }

    // AT_mod_fund_type / AT_mod_u_d_type: modifiers, then a fundamental
    // type (2 bytes) or a reference (4 bytes).
    symdb_type* modified_type(const uint8_t* b, uint32_t n, bool reference) {
        // The type sits at the end of the block and the modifiers fill what is left in front. A
        // 3-byte fundamental block thus has one modifier and a 2-byte code. A block too short for
        // its type is an error, which also keeps the subtraction below from wrapping.
        const uint32_t tail = reference ? 4 : 2;
        if (n < tail) bad();
        const uint32_t value = uint32_t(dwarf_fixed(b + n - tail, int(tail), d.big_endian));
        // The common case of a single pointer to a fundamental type is served from the cache.
        if (!reference && n == 3 && b[0] == mod1_pointer_to) return pointer_to_fundamental(value);
        return apply_modifiers(b, b + n - tail, reference ? type_at(value) : fundamental(value));
    }

    // --- attributes -------------------------------------------------------------------------

    // A name kept up to 4,078 characters, a longer one replaced by "@n".
    std::string keep_name(const char* s, size_t n) {
        // The replacement counter is part of the job, so generated names such as "@1" and "@2" do
        // not repeat from one unit to the next.
        if (n >= name_max) return "@" + std::to_string(++job.elf.generated_names);
        return std::string(s, n);
    }

    // A type attribute (fundamental, modified, user-defined) at the cursor,
    // given its attribute name; false when the name is none of them.
    bool type_attribute(uint16_t name, cursor& c, symdb_type** out) {
        // Consumes bytes just when it recognises the name. On false the cursor has not moved, so
        // read_attributes can go on to try the same attribute as something else.
        switch (name & 0xFFF0) {
        case at1_fund_type:
            *out = fundamental(c.fixed(2, job));
            return true;
        case at1_user_def_type:
            *out = type_at(c.fixed(4, job));
            return true;
        case at1_mod_fund_type: case at1_mod_u_d_type: {
            const uint32_t n = c.fixed(2, job);
            if (n > c.left() || n > block_max) bad();
            *out = modified_type(c.p, n, (name & 0xFFF0) == at1_mod_u_d_type);
            c.p += n;
            return true;
        }
        default: return false;
        }
    }

    // Reads dimension descriptors until the element type, which has to come last and ends the
    // block successfully. Running out of bytes before it is an error. An array of 3 by 4 ints
    // yields the dimensions 0 to 2 and 0 to 3 and then int.
    void subscripts(const uint8_t* p, uint32_t n, entry_attrs& r) {
        cursor c{p, p + n, d.big_endian};
        while (c.left()) {
            const uint8_t format = *c.p++;
            if (format == fmt1_et) {
                const uint16_t name = uint16_t(c.fixed(2, job));
                if (!type_attribute(name, c, &r.element_type)) bad();
                return;
            }
            if (int(r.dims.size()) >= dims_max) bad();
            dimension dim;
            switch (format) {
            case fmt1_ft_c_c:
                // The index type is not kept. The call still matters, because it moves the cursor
                // over the code and warns about an unknown one.
                fundamental(c.fixed(2, job), true);
                dim.lower = int32_t(c.fixed(4, job));
                dim.upper = int32_t(c.fixed(4, job));
                break;
            case fmt1_ft_c_x: {
                fundamental(c.fixed(2, job), true);
                dim.lower = int32_t(c.fixed(4, job));
                const uint32_t skip = c.fixed(2, job);
                if (skip > c.left()) bad();
                c.p += skip;
                // The upper bound is a location expression, not a constant, so its block is
                // skipped and the dimension gets an empty range just below its lower bound.
                dim.upper = dim.lower - 1;
                break;
            }
            case fmt1_ft_x_x:
                fundamental(c.fixed(2, job), true);
                for (int i = 0; i < 2; ++i) {
                    const uint32_t skip = c.fixed(2, job);
                    if (skip > c.left()) bad();
                    c.p += skip;
                }
                dim.lower = 0;
                dim.upper = -1;
                break;
            default: bad();
            }
            // An upper bound of -2 with a lower bound of zero is brought to the same 0 to -1 form
            // that the other unsized dimensions use.
            if (dim.lower == 0 && dim.upper == -2) dim.upper = -1;
            r.dims.push_back(dim);
        }
        bad();   // no element type
    }

    // An address of the forms addr, 9 (class byte first) and 10.
    uint32_t address(uint8_t form, cursor& c, entry_attrs& r) {
        // Besides returning the address, this notes how the unit encodes addresses: variant 2 when
        // a class byte precedes them, variant 1 for the compressed form, and 0 for plain ones. The
        // line reader later uses the variant to find the size of the table header.
        if (form == form1_class_addr) {
            const uint8_t byte = uint8_t(c.fixed(1, job));
            if (byte & 0x80) r.low_class = compressed_class | ((job.classes.program + byte) & 0x7F);
            r.variant = 2;
        } else if (form == form1_vle_addr) {
            r.low_class = compressed_class;
            r.variant = 1;
        }
        return c.fixed(4, job);
    }

    // A string that must be empty.
    void empty_string(cursor& c) {
        size_t n = 0;
        c.string(&n, job);
        if (n) bad();
    }

    // Walks the attributes to the end of the entry, so each branch has to consume exactly the
    // bytes of its value; one byte too few or too many would turn the rest of the entry into
    // nonsense. Order matters: type attributes are tried first, then the vendor ranges, and then
    // names from 0x0400 up are skipped before the switch on standard names.
    void read_attributes(cursor& c, entry_attrs& r) {
        while (c.left()) {
            const uint16_t name = uint16_t(c.fixed(2, job));
            const uint8_t form = name & 0xF;
            if (type_attribute(name, c, &r.type)) continue;
            // Vendor attributes, by their name ranges.
            if ((name >= 0x2000 && name <= 0x200F) || (name >= 0x0500 && name <= 0x050F)) {
                // The linkage name is taken just from a string; with another form the value is
                // passed over and the function or member keeps its plain name.
                if (form == form1_string) {
                    size_t n = 0;
                    const char* s = c.string(&n, job);
                    r.linkage = keep_name(s, n);
                    r.has_linkage = true;
                } else {
                    skip_value(form, c);
                }
                continue;
            }
            if ((name >= 0x8010 && name <= 0x801F) || (name >= 0x8100 && name <= 0x810F)) {
                r.srcinfo = c.fixed(4, job);
                if (form != form1_data4 && form != form1_addr && form != form1_ref) bad();
                continue;
            }
            if ((name >= 0x2830 && name <= 0x283F) || (name >= 0x2860 && name <= 0x286F)) {
                // Two vendor values describing the frame: the first range fills element 0, the
                // second element 1. subroutine passes both to the function-frame builder, with
                // zeros when they are missing.
                r.frame_values[name >= 0x2860 ? 1 : 0] = c.fixed(4, job);
                continue;
            }
            if (name >= 0x0400) {
                skip_value(form, c);
                continue;
            }
            switch (name & 0xFFF0) {
            case at1_sibling: r.sibling = c.fixed(4, job); r.has_sibling = true; break;
            case at1_location: {
                const uint32_t n = c.fixed(2, job);
                // The length is checked against both the entry and the general block limit before
                // the pointer is kept, so location can index the block by its length without
                // further checks.
                if (n > c.left() || n > block_max) bad();
                r.location = c.p;
                r.location_length = n;
                r.has_location = true;
                c.p += n;
                break;
            }
            case at1_name: {
                if (form != form1_string) bad();
                size_t n = 0;
                const char* s = c.string(&n, job);
                r.name = keep_name(s, n);
                r.has_name = true;
                break;
            }
            case at1_subscr_data: {
                const uint32_t n = c.fixed(2, job);
                if (n > c.left() || n > block_max) bad();
                subscripts(c.p, n, r);
                c.p += n;
                break;
            }
            case at1_byte_size: r.byte_size = value(form, c); r.has_byte_size = true; break;
            case at1_bit_offset: r.bit_offset = value(form, c); r.has_bit_offset = true; break;
            case at1_bit_size: r.bit_size = value(form, c); r.has_bit_size = true; break;
            case at1_element_list: {
                const uint32_t n = c.fixed(4, job);
                // Not held to the general block limit, as a large enumeration easily exceeds it;
                // the end of the entry is the bound.
                if (n > c.left()) bad();
                r.elements = c.p;
                r.elements_length = n;
                c.p += n;
                break;
            }
            case at1_stmt_list: r.stmt_list = value(form, c); break;
            case at1_low_pc: r.low_pc = address(form, c, r); r.has_low = true; break;
            case at1_high_pc: {
                // The address call may overwrite the class and variant that the low address set.
                // They are saved here and win afterwards if a low address was seen, so a plain
                // high address keeps the compressed class of the low one.
                const uint32_t low_class = r.low_class;
                const uint8_t variant = r.variant;
                r.high_pc = address(form, c, r);
                r.has_high = true;
                if (r.has_low) {
                    r.low_class = low_class ? low_class : r.low_class;
                    r.variant = std::max(variant, r.variant);
                }
                break;
            }
            case at1_language: r.language = value(form, c); r.has_language = true; break;
            case at1_comp_dir: text(form, c, r.comp_dir, dir_max); break;
            case at1_producer: text(form, c, r.producer, dir_max); break;
            case at1_containing_type: r.containing_type = c.fixed(4, job); r.has_containing_type = true; break;
            case at1_start_scope: r.start_scope = value(form, c); r.has_start_scope = true; break;
            // Access is held as 0 for public, 1 for protected and 2 for private. An entry without
            // such an attribute counts as public.
            case at1_private: empty_string(c); r.access = 2; break;
            case at1_protected: empty_string(c); r.access = 1; break;
            case at1_public: empty_string(c); r.access = 0; break;
            case at1_inline: case at1_is_optional: case at1_prototyped: empty_string(c); break;
            case at1_virtual: case at1_pure_virtual:
                r.is_virtual = true;
                if (form == form1_block2) {
                    const uint32_t n = c.fixed(2, job);
                    if (n > c.left()) bad();
                    virtual_slot(c.p, n, r);
                    c.p += n;
                } else {
                    skip_value(form, c);
                }
                break;
            default: skip_value(form, c); break;
            }
        }
    }

    // The table pointer's offset and the slot of a virtual method's block;
    // blocks of other shapes say nothing.
    void virtual_slot(const uint8_t* b, uint32_t n, entry_attrs& r) {
        // Only two block lengths fit the pattern: 13 bytes, or 14 with a final dereference. The
        // atoms stand at offsets 0, 5, 6, 7, 12 and 13, with the two operands at 1 and 8. Other
        // shapes leave has_slot false, so method falls back to the location.
        if (n != 13 && n != 14) return;
        if (b[0] != op1_const || b[5] != op1_add || b[6] != op1_deref4 || b[7] != op1_const || b[12] != op1_add) return;
        if (n == 14 && b[13] != op1_deref4) return;
        r.vtable_offset = uint32_t(dwarf_fixed(b + 1, 4, d.big_endian));
        r.slot = uint32_t(dwarf_fixed(b + 8, 4, d.big_endian));
        r.has_slot = true;
    }

    // A data or address value as a number (blocks and strings are skipped).
    uint32_t value(uint8_t form, cursor& c) {
        switch (form) {
        case form1_data2: return c.fixed(2, job);
        case form1_data8: c.fixed(4, job); return c.fixed(4, job);
        case form1_addr: case form1_ref: case form1_data4: return c.fixed(4, job);
        // Keeps the cursor in step when the form is not numeric, and yields zero for the value.
        default: skip_value(form, c); return 0;
        }
    }

    void text(uint8_t form, cursor& c, std::string& out, size_t max) {
        if (form != form1_string) {
            skip_value(form, c);
            return;
        }
        size_t n = 0;
        const char* s = c.string(&n, job);
        // Text longer than the limit is cut and not replaced, unlike a symbol name in keep_name.
        // It is used for the compilation directory and the producer.
        out.assign(s, std::min(n, max));
    }

    // Steps over a value by its form alone, which is what lets unknown attributes pass. Forms not
    // listed are taken as 4 bytes wide, among them addresses, references and 4-byte data.
    void skip_value(uint8_t form, cursor& c) {
        switch (form) {
        case form1_block2: {
            const uint32_t n = c.fixed(2, job);
            if (n > c.left()) bad();
            c.p += n;
            break;
        }
        case form1_block4: {
            const uint32_t n = c.fixed(4, job);
            if (n > c.left()) bad();
            c.p += n;
            break;
        }
        case form1_data2: c.fixed(2, job); break;
        case form1_data8: c.fixed(4, job); c.fixed(4, job); break;
        case form1_string: {
            size_t n = 0;
            c.string(&n, job);
            break;
        }
        case form1_class_addr: c.fixed(1, job); c.fixed(4, job); break;
        default: c.fixed(4, job); break;
        }
    }

    // --- locations ----------------------------------------------------------------------------

    location1 location(const uint8_t* b, uint32_t n) {
        // Fetches the 4-byte operand that follows the atom at the given offset. The length of the
        // block selects the case below, so the operands used there lie within it.
        auto operand = [&](int at) { return uint32_t(dwarf_fixed(b + at + 1, 4, d.big_endian)); };
        location1 l;
        switch (n) {
        case 5:
            if (b[0] == op1_reg) {
                l.cls = dwl_register;
                l.value = ppc_register_from_dwarf1(operand(0));
            } else if (b[0] == op1_basereg) {
                l.cls = dwl_register;
                l.value = ppc_register_from_dwarf1(operand(0));
                // The register holds the variable's address, not its value. The indirect mark
                // makes variable wrap the type in a pointer.
                l.indirect = true;
            } else if (b[0] == op1_addr) {
                l.value = operand(0);
            } else {
                bad();
            }
            return l;
        case 6:
            if (b[0] == op1_reg) {
                l.cls = dwl_register;
                l.value = ppc_register_from_dwarf1(operand(0));
            } else if (b[0] == op1_basereg && b[5] == op1_deref4) {
                l.cls = dwl_based;
                // GHS and GHILLS code addresses these through the frame
                // register (r1, or the computed frame register under GHILLS).
                l.reg = opt.dialect == 2 ? 39u : opt.dialect ? 1u : ppc_register_from_dwarf1(operand(0));
                l.value = 0;
            } else if (b[0] == op1_addr && b[5] == op1_deref4) {
                l.value = operand(0);
                l.indirect = true;
            } else if (b[0] == op1_addr && b[5] == op1_add) {
                l.value = operand(0);
            } else {
                bad();
            }
            return l;
        case 10:
            if (b[0] != op1_reg || b[5] != op1_reg) bad();
            l.cls = dwl_register;
            // A value spread over two registers is packed into one number: the second register in
            // the low byte, the first one shifted up by 8 together with a marker bit. Registers 3
            // and 4 give 0x20000304.
            l.value = ppc_register_from_dwarf1(operand(5)) |
                      (ppc_register_from_dwarf1(operand(0)) | 0x200000u) << 8;
            return l;
        case 11:
        case 12:
            if (b[0] != op1_basereg || b[5] != op1_const || b[10] != op1_add || (n == 12 && b[11] != op1_deref4))
                bad();
            // Base register plus offset, the usual form for stack variables: base 1 with constant
            // 8 means the value at 8 beyond register 1. With the closing dereference of the
            // 12-byte form, that place holds a pointer to the variable.
            l.cls = dwl_based;
            l.reg = ppc_register_from_dwarf1(operand(0));
            l.value = operand(5);
            l.indirect = n == 12;
            return l;
        default: bad();
        }
    }

    // The byte offset a member's location gives: the operand of its first
    // atom (OP_CONST n, OP_ADD as compilers write it).
    uint32_t member_offset(const entry_attrs& r) {
        // A member without a location lies at offset 0, as in a union. A block shorter than one
        // atom with its operand is an error. For the constant 8 followed by an add, the result is
        // 8 bytes.
        if (!r.has_location || r.location_length == 0) return 0;
        if (r.location_length < 5) bad();
        return uint32_t(dwarf_fixed(r.location + 1, 4, d.big_endian));
    }

    // --- scopes -------------------------------------------------------------------------------

    scope_entry& top() { return t.scopes.back(); }
    symdb_header* scope_symbol() { return top().symbol; }

    // Pushes a scope for an entry with children (its sibling beyond the
    // entry); a scope never reaches past the one that holds it.
    void open_scope(uint8_t kind, uint32_t end, symdb_header* symbol, int aggregate_index = -1) {
        // The nesting depth comes straight from the file, so it is bounded and deeper input ends
        // in a load error.
        if (int(t.scopes.size()) >= scope_max) bad();
        scope_entry e;
        e.kind = kind;
        e.end = std::min(end, top().end);
        e.symbol = symbol;
        // Saved as it stands at this moment. subroutine therefore opens the scope before it makes
        // its own function current; the other way round, the function would remain current after
        // its scope had closed.
        e.saved_function = t.function;
        e.aggregate = aggregate_index;
        t.scopes.push_back(e);
    }

    // Pops one level and restores the function that was current outside. An aggregate is finished
    // after the pop, when its members and methods have been read and its nested aggregates are
    // already complete.
    void close_scope() {
        if (t.scopes.size() <= 1) bad();
        scope_entry e = t.scopes.back();
        t.scopes.pop_back();
        t.function = e.saved_function;
        if (e.kind == sk_aggregate && e.aggregate >= 0 && size_t(e.aggregate) < t.aggregates.size())
            finish_aggregate(e.aggregate);
    }

    // The end of an entry's children: its sibling (relative to .debug);
    // 0 when it has none. A sibling behind the entry ends no scope.
    uint32_t children_end(const entry_attrs& r, uint32_t entry_end) {
        // The sibling offset is the sole sign that an entry has children: if it lies beyond the
        // entry's own end, the entries between belong to it. An entry from 0x40 to 0x60 with a
        // sibling at 0xA0 has children from 0x60 to 0xA0. With a sibling at 0x60 the result is 0,
        // and no scope is opened.
        if (!r.has_sibling) return 0;
        const dwarf_section_view& v = debug();
        if (r.sibling < v.bias) return 0;
        const uint32_t s = r.sibling - v.bias;
        return s > entry_end ? std::min(s, v.size) : 0;
    }

    // --- units --------------------------------------------------------------------------------

    uint32_t set_language(uint32_t language) {
        // Registers the unit's language with the database and returns its code. Languages not
        // listed keep the assembler defaults set here. compile_unit compares the result to decide
        // whether tag names get their "struct " style prefix.
        uint32_t code = 512;
        const char* name = "ELF-ASM";
        switch (language) {
        case lang1_c89: case lang1_c: case lang1_vendor_c: code = language_c; name = "ELF-C"; break;
        case lang1_c_plus_plus: code = 2; name = "ELF-C++"; break;
        case lang1_ada83: code = 32; name = "ELF-ADA"; break;
        case lang1_pascal83: code = 8; name = "ELF"; break;
        case lang1_modula2: code = 4; name = "ELF-M2"; break;
        case lang1_vendor_java: code = 64; name = "ELF-JAVA"; break;
        default: break;
        }
        symdb_loaded_file f{};
        f.language = code;
        f.word = opt.fpu ? 0x21 : 0x01;
        std::strncpy(f.name, name, sizeof f.name - 1);
        symdb_add_loaded_file(st, &f);
        dwarf_set_frame_dialect(st, opt.dialect);
        return code;
    }

    static std::string base_name(const std::string& full) {
        // Names in angle brackets are kept whole, since the cut below would otherwise leave them
        // empty at the closing bracket.
        if (full.size() > 1 && full.front() == '<' && full.back() == '>') return full;
        std::string base = full;
        // Handles Unix, DOS and VMS style paths: "DKA0:[SRC]MAIN.C;3" is cut after the bracket and
        // then at the semicolon, which leaves "MAIN.C".
        const size_t cut = base.find_last_of("/\\:]>");
        if (cut != std::string::npos) base = base.substr(cut + 1);
        const size_t semi = base.find(';');
        if (semi != std::string::npos) base.resize(semi);
        return base;
    }

    symdb_source_file* source_file(const std::string& name, const std::string& dir, symdb_header* parent) {
        std::string full = name;
        // The compilation directory is put in front just of relative names, and not at all when
        // relative paths were asked for. If the join fails, the name is used as it was given.
        if (!opt.rel_path && !dir.empty() && (name.empty() || name[0] != '/')) {
            std::string out;
            full = file_path_build(out, name.c_str(), dir) ? out : name;
        }
        std::string file_dir, file;
        file_path_split(full.c_str(), &file_dir, &file);
        if (file.empty()) file = full;
        symdb_header h{};
        h.kind = symk_source_file;
        h.access_class = job.classes.program;
        h.parent = parent;
        return symdb_find_or_add_source_file(st, h, file.c_str(), full.c_str());
    }

    void compile_unit(const entry_attrs& r, uint32_t end) {
        // A unit never nests in another.
        while (t.scopes.size() > 1) close_scope();
        // Sizes are worked out at the end of the unit because a variable's type may have been a
        // forward record when the variable was read. It happens before the types are merged, and
        // the list is empty afterwards.
        set_variable_ends();
        end_unit_types();
        dwarf1_unit u;
        u.name = r.has_name ? r.name : "unnamed";
        u.comp_dir = opt.rel_path ? std::string() : r.comp_dir;
        u.producer = r.producer;
        u.language = r.language;
        u.line_offset = r.stmt_list;
        u.srcinfo_offset = r.srcinfo;
        u.variant = r.variant;
        u.has_high = r.has_high;
        // A unit that has a language and starts at address 0 is taken as removed by the linker,
        // unless symbols at zero were asked for. Its module record is still added, but the scope
        // gets no symbol, so its functions and variables are dropped, and the line readers pass it
        // over.
        u.removed = r.has_language && r.language && r.has_low && r.low_pc == 0 && !opt.zero_symbols;
        const std::string base = opt.module_path ? u.name : base_name(u.name);
        // A unit that repeats the previous one's name is joined to it by
        // the module step of the finish.
        if (!d.units.empty() && base_name(d.units.back().name) == base_name(u.name)) {
            const dwarf1_unit& previous = d.units.back();
            // Points at the first unit of a run, not at the direct predecessor. If units 3, 4 and
            // 5 share a name, both 4 and 5 get 3.
            u.repeats = previous.repeats >= 0 ? previous.repeats : int(d.units.size()) - 1;
        }
        if (u.repeats < 0 && !opt.global_types) {
            // Comes after the batch was committed, since the commit remaps these entries. Units
            // that repeat the previous name keep the map, so references among them still resolve.
            t.types.clear();
            t.member_pointers_ahead.clear();
        }
        begin_unit_types();
        t.c_names = set_language(r.language) == language_c;
        t.cfront_mode2 = r.language == lang1_c_plus_plus && opt.dialect == 1;
        symdb_module h{};
        h.kind = symk_module;
        h.flags = symf_global | symf_memory;
        h.access_class = r.low_class ? r.low_class : job.classes.program;
        const bool ranged = r.has_low && r.has_high && r.high_pc > r.low_pc;
        // Without a low address the start is set to the "not given" mark, which subroutine looks
        // for when it derives the module's range from its functions. The end is inclusive: a high
        // address of 0x2000 becomes 0x1FFF.
        h.start = r.has_low ? r.low_pc : no_value;
        h.end = ranged ? r.high_pc - 1 : (r.has_low ? r.low_pc : 0);
        h.parent = st.build.current;
        // The index this unit is about to get in the vector, so it has to be taken before the push
        // below.
        h.loader_word = uint32_t(d.units.size());
        u.module = symdb_add_module(st, h, base.c_str(), int(base.size()));
        u.source = u.repeats >= 0 ? d.units[size_t(u.repeats)].source : source_file(u.name, u.comp_dir, u.module);
        d.units.push_back(std::move(u));
        t.unit = int(d.units.size()) - 1;
        ++d.counts.units;
        // A new unit starts outside functions, whatever the previous one left behind.
        t.function = nullptr;
        symdb_module* m = d.units.back().removed ? nullptr : d.units.back().module;
        if (end) open_scope(sk_unit, end, m);
        else warn();
    }

    // --- functions ----------------------------------------------------------------------------

    void subroutine(uint16_t tag, const entry_attrs& r, uint32_t end) {
        symdb_header* parent = scope_symbol();
        const bool named = r.has_name || r.has_linkage;
        // A function is made only if it has a parent, a name and a range that does not start at 0
        // or run backwards. Otherwise its children are read under a scope without a symbol, which
        // keeps its parameters and locals from being attached to something else.
        if (!parent || !r.has_low || !r.has_high || r.high_pc < r.low_pc || r.low_pc == 0 || !named) {
            t.function = nullptr;
            if (end) open_scope(sk_no_code, end, nullptr);
            return;
        }
        symdb_type* ftype = t.function_void;
        // Functions returning void share one type; a separate function type is made just when
        // there is a real return type to record.
        if (r.type && r.type != t.fundamental[20]) {
            symdb_type h{};
            h.code = symt_function;
            h.base = r.type;
            ftype = new_type(h, "");
        }
        // The linkage name wins when both are given, so overloaded C++ functions stay distinct.
        const std::string& name = r.has_linkage ? r.linkage : r.name;
        const uint32_t cls = r.low_class ? r.low_class : job.classes.program;
        symdb_symbol h{};
        h.kind = symk_function;
        h.flags = tag == tag1_global_subroutine ? (symf_global | symf_memory) : (symf_static | symf_memory);
        h.start = r.low_pc;
        // The file's high address is the first one past the function, the database's end is the
        // last one inside. A range from 0x100 to 0x140 is stored as 0x100 to 0x13F.
        h.end = r.high_pc - 1;
        h.access_class = cls;
        h.parent = parent;
        h.type = ftype;
        h.location1 = dwarf_function_frame(st, opt.dialect, r.frame_values[0], r.frame_values[1]);
        symdb_symbol* f = symdb_add_symbol(st, h, name.c_str(), int(name.size()));
        symdb_add_function_range(st, *f);
        ++d.counts.functions;
        // The body block holds the locals.
        symdb_symbol b{};
        b.kind = symk_block;
        b.flags = symf_global | symf_memory;
        b.start = h.start;
        b.end = h.end;
        b.access_class = cls;
        b.parent = f;
        symdb_symbol* body = symdb_add_local_symbol(st, b, "", 0);
        // A unit without an address range takes its functions'.
        dwarf1_unit* u = unit();
        symdb_module* m = u ? u->module : nullptr;
        // The first function sets the range, and later ones extend it only when they touch it on
        // either side. A module at 0x100 to 0x1FF grows to 0x27F with a function at 0x200 to
        // 0x27F, but a function at 0x400 leaves it unchanged. An empty function, whose end lies
        // below its start, is passed over.
        if (m && !u->has_high && h.end >= h.start) {
            if (m->start == no_value) {
                m->start = h.start;
                m->end = h.end;
            } else if (h.end + 1 == m->start) {
                m->start = h.start;
            } else if (h.start == m->end + 1) {
                m->end = h.end;
            }
        }
        if (end) {
            // The children's parent is the body block, not the function symbol, so parameters and
            // locals hang below the block.
            open_scope(sk_function, end, body);
            t.function = f;
        }
    }

    // --- variables ----------------------------------------------------------------------------

    // The size of a type in bytes (0 when not known).
    static uint64_t type_size(const symdb_type* ty, int depth = 0) {
        // The depth limit ends the recursion for types that refer to themselves through typedefs
        // or array elements; such a type counts as unknown, like a null one.
        if (!ty || depth > 32) return 0;
        switch (ty->code) {
        case symt_indirect: return type_size(static_cast<const symdb_type*>(ty->base), depth + 1);
        case tc_forward: case tc_void: case symt_function: return 0;
        case symt_array: {
            const symdb_array_body* a = symdb_array_of(ty);
            if (!a || a->upper < a->lower) return 0;
            // Computed in 64 bits, so the difference of the bounds cannot overflow. An array of 2
            // by 3 four-byte ints gives 2 times 12, or 24. An element of unknown size makes the
            // product 0.
            return uint64_t(int64_t(a->upper) - a->lower + 1) * type_size(a->element, depth + 1);
        }
        default: return ty->size > 0 ? uint64_t(ty->size) : 0;
        }
    }

    void set_variable_ends() {
        for (auto& [sym, ty] : t.sized) {
            // The end was stored as start minus 1 and stays that way when the size is unknown or
            // does not fit in 32 bits. A 4-byte variable at 0x2000 ends at 0x2003.
            const uint64_t n = type_size(ty);
            if (n && n <= 0xFFFFFFFFu) sym->end = sym->start + uint32_t(n - 1);
        }
        t.sized.clear();
    }

    void variable(uint16_t tag, const entry_attrs& r) {
        if (!r.has_location || !r.has_name) return;
        // Inside a function a variable is local and outside it is static, until the tag says
        // otherwise: a global tag makes it global even within a function, and a parameter is local
        // with an extra mark.
        uint8_t storage = t.function ? uint8_t(symf_local) : uint8_t(symf_static);
        if (tag == tag1_global_variable) storage = symf_global;
        if (tag == tag1_formal_parameter) storage = storage_parameter | symf_local;
        const location1 loc = location(r.location, r.location_length);
        // A register has no meaning outside a function, so a variable placed in one there is
        // dropped unless it is a parameter.
        if (loc.cls == dwl_register && !t.function && !(storage & symf_local)) return;
        // Address 0 is treated like that of a variable the linker left out, and is kept just when
        // symbols at zero were asked for.
        if (loc.cls == dwl_static && loc.value == 0 && !opt.zero_symbols) return;
        std::string name = r.name;
        if (opt.dialect && name.rfind("__T", 0) == 0 && !opt.any_symbols) return;
        if (opt.metrowerks && storage == symf_static) {
            // Strips the numeric suffix from statics: "count$12" becomes "count", while "count$"
            // and "count$a" stay as they are.
            const size_t dollar = name.rfind('$');
            if (dollar != std::string::npos && dollar + 1 < name.size() &&
                name.find_first_not_of("0123456789", dollar + 1) == std::string::npos)
                name.resize(dollar);
        }
        symdb_header* parent = scope_symbol();
        if (!parent) return;
        symdb_type* type = r.type;
        // The location yields the address of a pointer to the variable, so the symbol gets a
        // pointer type and describes what is really stored there.
        if (type && loc.indirect) type = modified(type, symt_pointer);
        symdb_symbol h{};
        // A variable without a type is entered as a label, so its address stays known although
        // nothing can be said about its contents.
        h.kind = type ? symk_variable : symk_label;
        h.flags = uint8_t(storage | loc.cls);
        h.parent = parent;
        h.type = type;
        h.start = loc.value;
        h.end = loc.value - 1;
        h.access_class = loc.cls == dwl_static ? job.classes.data : loc.reg;
        // The lifetime: the scope's range.
        if (t.function || (storage & symf_local)) {
            // A variable held in a register or on the stack counts as live from 4 bytes into its
            // scope, unless a start scope is given. A parameter in registers 3 to 9 is already set
            // on entry and is live from the start. In a scope at 0x1000, a stack variable begins
            // at 0x1004 and a parameter in register 3 at 0x1000.
            uint32_t live_lo = parent->start + r.start_scope;
            const bool in_register = loc.cls != dwl_static;
            const bool argument_register = (storage & storage_parameter) && loc.cls == dwl_register &&
                                           loc.value >= 3 && loc.value <= 9;
            if (!r.has_start_scope && in_register && !argument_register) live_lo = parent->start + 4;
            h.location1 = live_lo;
            h.location2 = parent->end;
        } else {
            // Outside functions the lifetime spans the whole address range.
            h.location1 = 0;
            h.location2 = no_value;
        }
        if (storage & symf_local) {
            symdb_symbol* l = symdb_add_local_symbol(st, h, name.c_str(), int(name.size()));
            ++d.counts.locals;
            // A static variable inside a function is entered twice: as a local of the block and
            // once more among the ordinary symbols, where its fixed address can be found. Both
            // records wait for their size.
            if (loc.cls == dwl_static) {
                t.sized.emplace_back(l, type);
                t.sized.emplace_back(symdb_add_symbol(st, h, name.c_str(), int(name.size())), type);
                ++d.counts.variables;
            }
            return;
        }
        // PACK / FASTPACK: a global variable another unit already made is shared.
        symdb_symbol* s = opt.pack && (h.flags & symf_global)
                              ? symbol_hash_find_or_add(st, h, name.c_str(), int(name.size()))
                              : symdb_add_symbol(st, h, name.c_str(), int(name.size()));
        ++d.counts.variables;
        if (loc.cls == dwl_static) t.sized.emplace_back(s, type);
    }

    // --- blocks and labels --------------------------------------------------------------------

    void block(const entry_attrs& r, uint32_t end) {
        symdb_header* parent = scope_symbol();
        symdb_symbol* b = nullptr;
        if (parent && r.has_low && r.has_high && r.high_pc > r.low_pc) {
            symdb_symbol h{};
            h.kind = symk_block;
            h.flags = symf_global | symf_memory;
            h.start = r.low_pc;
            h.end = r.high_pc - 1;
            h.access_class = r.low_class ? r.low_class : job.classes.program;
            h.parent = parent;
            b = symdb_add_local_symbol(st, h, "", 0);
        }
        // A block without a usable range makes no symbol, but its children are still wanted, so
        // they are attached to the surrounding scope's symbol.
        if (end) open_scope(sk_block, end, b ? b : parent);
    }

    void label(const entry_attrs& r) {
        symdb_header* parent = scope_symbol();
        if (!parent || !r.has_name || !r.has_low) return;
        symdb_symbol h{};
        h.kind = symk_label;
        h.flags = t.function ? (symf_local | symf_memory) : (symf_static | symf_memory);
        h.start = r.low_pc;
        // An end just below the start marks an empty range: a label names an address and covers no
        // bytes.
        h.end = r.low_pc - 1;
        h.access_class = job.classes.program;
        h.parent = parent;
        symdb_add_symbol(st, h, r.name.c_str(), int(r.name.size()));
    }

    // --- types --------------------------------------------------------------------------------

    std::string tagged_name(const entry_attrs& r, const char* c_prefix, const char* nameless, uint8_t* flags) {
        if (!r.has_name) {
            *flags = 0;
            return nameless;
        }
        *flags = symtf_named;
        return t.c_names && c_prefix ? std::string(c_prefix) + r.name : r.name;
    }

    void open_aggregate(uint16_t tag, uint32_t entry, const entry_attrs& r, uint32_t end) {
        // Collects a structure, class or union while its children are read. It is pushed on its
        // own stack, whose index goes into the scope; closing the scope then calls
        // finish_aggregate. Without children the type is finished at once, with no members.
        aggregate a;
        a.tag = tag;
        a.entry = entry;
        a.header.size = int32_t(r.byte_size);
        uint8_t flags = 0;
        switch (tag) {
        case tag1_structure: a.name = tagged_name(r, "struct ", "struct", &flags); a.header.code = symt_struct; break;
        case tag1_class: a.name = tagged_name(r, nullptr, "class", &flags); a.header.code = symt_struct; break;
        default: a.name = tagged_name(r, "union ", "union", &flags); a.header.code = symt_union; break;
        }
        a.header.flags = flags;
        t.aggregates.push_back(std::move(a));
        const int index = int(t.aggregates.size()) - 1;
        if (end) open_scope(sk_aggregate, end, nullptr, index);
        else finish_aggregate(index);
    }

    // A method record of the class: name, linkage name, flags and the
    // virtual-table index (the slot's, else the location's value, divided by
    // the pointer size).
    void method(aggregate& a, const entry_attrs& r) {
        symdb_class_extra e{};
        uint32_t index = symdb_method_no_index;
        if (r.has_slot) {
            // The byte offset within the table is turned into an index by the 4-byte pointer size,
            // so slot 12 becomes index 3. The first method that gives a table-pointer offset
            // decides it for the class.
            index = r.slot / 4;
            if (a.vtable_offset < 0) a.vtable_offset = r.vtable_offset;
        } else if (r.has_location && r.location_length == 5) {
            index = uint32_t(dwarf_fixed(r.location + 1, 4, d.big_endian)) / 4;
        }
        uint32_t flags = r.access == 2 ? uint32_t(symxf_private) : r.access == 1 ? uint32_t(symxf_protected) : 0u;
        if (r.is_virtual) flags |= symxf_virtual;
        // Access and virtual flags share a word with the table index, which is shifted above them.
        // The index is limited to the "no index" value, so a huge offset reads as none.
        e.word = flags | (std::min<uint32_t>(index, symdb_method_no_index) << symdb_method_index_shift);
        const char* copy = nullptr;
        symdb_store_block(st, &copy, r.name.data(), r.name.size());
        e.name = copy;
        e.name_length = uint16_t(std::min<size_t>(r.name.size(), 0xFFFF));
        copy = nullptr;
        symdb_store_block(st, &copy, r.linkage.data(), r.linkage.size());
        e.text = r.has_linkage ? copy : "";
        e.text_length = r.has_linkage ? uint16_t(std::min<size_t>(r.linkage.size(), 0xFFFF)) : 0;
        symdb_type* ftype = t.function_void;
        if (r.type && r.type != t.fundamental[20]) {
            symdb_type h{};
            h.code = symt_function;
            h.base = r.type;
            ftype = new_type(h, "");
        }
        e.type = ftype;
        e.resolved = ftype;
        a.methods.push_back(e);
    }

    // Builds the stored body from the collected parts: optional class header, bases, then members.
    // The aggregate is moved out and the stack cut back to its index, which relies on inner
    // aggregates having been finished earlier, as the scope order ensures.
    void finish_aggregate(int index) {
        aggregate a = std::move(t.aggregates[size_t(index)]);
        t.aggregates.resize(size_t(index));
        // A class whose virtual methods place the table pointer where no
        // "__vptr" member is gets a hidden one there.
        if (a.vptr < 0 && a.vtable_offset >= 0 && a.header.code == symt_struct) {
            symdb_member v{};
            v.name = "__vptr";
            v.name_length = 6;
            v.flags = symmf_hidden;
            // Members are placed in bits, so a table pointer at byte 8 is entered at bit 64.
            v.bit_offset = uint32_t(a.vtable_offset) * 8;
            v.type = t.pointer_to[20] ? t.pointer_to[20] : t.unknown;
            a.vptr = int(a.members.size());
            a.members.push_back(v);
        }
        std::vector<symdb_member> all = std::move(a.bases);
        const size_t base_count = all.size();
        const size_t virtual_bases = size_t(std::count_if(
            all.begin(), all.end(), [](const symdb_member& m) { return (m.flags & symmf_virtual_base) != 0; }));
        all.insert(all.end(), a.members.begin(), a.members.end());
        // CFRONT: the compiler's auxiliary members ("__p" names in cfront
        // mode 2, the GHS C++ units, else 'P' names) are counted, and the
        // names are decoded when the type is first completed.
        const bool cfront = opt.cfront;
        const bool mode2 = cfront && t.cfront_mode2;
        int auxiliary = 0;
        if (cfront)
            for (const symdb_member& m : a.members)
                if (mode2 ? (m.name_length >= 3 && std::memcmp(m.name, "__p", 3) == 0) : (m.name_length >= 1 && m.name[0] == 'P'))
                    ++auxiliary;
        const bool header = base_count > 0 || a.vptr >= 0 || !a.methods.empty() || (cfront && a.header.code == symt_struct);
        const size_t bytes = sizeof(symdb_member) * (all.size() ? all.size() : 1);
        // Header and members share one block, the header directly in front. The type's base points
        // at the members, and the class-header flag set below is what tells that a header lies
        // before that address. Change one of these and the others have to follow.
        char* block = static_cast<char*>(body_alloc(bytes + (header ? sizeof(symdb_class_header) : 0)));
        auto* members = reinterpret_cast<symdb_member*>(block + (header ? sizeof(symdb_class_header) : 0));
        if (!all.empty()) std::memcpy(members, all.data(), sizeof(symdb_member) * all.size());
        if (header) {
            auto* ch = reinterpret_cast<symdb_class_header*>(block);
            *ch = symdb_class_header{};
            ch->base_count = int16_t(base_count);
            // The index now counts the bases that were put in front: with two bases and the table
            // pointer as first member it is 2.
            ch->vptr_index = int16_t(a.vptr >= 0 ? a.vptr + int(base_count) : -1);
            // Unprocessed virtual bases (the finish adds their members), or
            // the auxiliary count with the cfront mode mark.
            ch->byte = uint8_t(std::min<size_t>(cfront ? size_t(auxiliary) : 2 * virtual_bases, 0xFF));
            if (cfront) ch->flags = mode2 ? symcf_pointer_forms : symcf_qualified_forms;
            if (!a.methods.empty()) {
                auto* extras = static_cast<symdb_class_extra*>(body_alloc(sizeof(symdb_class_extra) * a.methods.size()));
                std::memcpy(static_cast<void*>(extras), a.methods.data(), sizeof(symdb_class_extra) * a.methods.size());
                ch->extras = extras;
                ch->extra_count = int16_t(std::min<size_t>(a.methods.size(), 0x7FFF));
            }
            a.header.flags |= symtf_class_header;
        }
        if (cfront && (a.header.code == symt_struct || a.header.code == symt_union))
            a.header.flags |= symtf_lazy | symtf_member_names;
        if (a.lazy) a.header.flags |= symtf_lazy;
        a.header.base = members;
        a.header.count = int32_t(all.size());
        // A type without members is stored with size 0 even if the file gave a size, so variables
        // of that type get no end address from set_variable_ends.
        if (all.empty()) a.header.size = 0;
        store_type(a.entry, a.header, a.name);
    }

    void member(aggregate& a, const entry_attrs& r, bool inheritance) {
        // Turns a member or base-class entry into a record and adds it to the list it belongs to.
        // Names are copied into the database because the attribute strings go away with the entry.
        symdb_member m{};
        if (r.has_name && !r.name.empty()) {
            const char* copy = nullptr;
            symdb_store_block(st, &copy, r.name.data(), r.name.size());
            m.name = copy;
            m.name_length = uint16_t(r.name.size());
        } else {
            m.name = "";
        }
        m.type = r.type ? r.type : t.unknown;
        if (r.access == 2) m.flags |= 0x02;
        else if (r.access == 1) m.flags |= 0x01;
        if (inheritance && r.is_virtual) m.flags |= symmf_virtual_base;
        if (r.has_linkage && !inheritance) {
            // A static member: resolved later by its linkage name.
            const char* copy = nullptr;
            // Stored with its NUL, unlike the plain name above, which carries a length instead.
            symdb_store_block(st, &copy, r.linkage.c_str(), r.linkage.size() + 1);
            m.text = copy;
            m.flags |= symmf_static | symmf_symbol_name;
            a.lazy = true;
        }
        // Positions are kept in bits: a bit field at byte 4 with bit offset 3 ends up at 35.
        m.bit_offset = member_offset(r) * 8;
        if (r.has_bit_size) {
            if (r.has_bit_offset) m.bit_offset += r.bit_offset;
            const int b = int(r.bit_size);
            // The sign of the width tells the direction of bit numbering: a 5-bit field is 5 in
            // big-endian files and -5 in little-endian ones.
            m.byte = uint8_t(d.big_endian ? b : -b);
        }
        const std::string& name = r.name;
        if (name.rfind("__b_", 0) == 0) m.flags |= symmf_hidden;
        if (name == "__VPTR" || name == "__vptr") {
            m.flags |= symmf_hidden;
            // Taken before the member is appended, so it is the index this very member will have.
            a.vptr = int(a.members.size());
        }
        if (inheritance) a.bases.push_back(m);
        else a.members.push_back(m);
    }

    void enumeration(uint32_t entry, const entry_attrs& r) {
        symdb_type h{};
        uint8_t flags = 0;
        const std::string name = tagged_name(r, "enum ", "enum", &flags);
        h.code = symt_enum;
        h.flags = flags;
        h.size = r.has_byte_size ? int32_t(r.byte_size) : 4;
        std::vector<symdb_enumerator> values;
        bool negative = false;
        // The element list holds a 4-byte value and a NUL-terminated name for each enumerator, in
        // the file's own order. A list that breaks off in the middle is an error; a missing list
        // gives an enumeration without values.
        cursor c{r.elements, r.elements + r.elements_length, d.big_endian};
        while (r.elements && c.left()) {
            symdb_enumerator e{};
            e.value = int32_t(c.fixed(4, job));
            size_t n = 0;
            const char* s = c.string(&n, job);
            const std::string kept = keep_name(s, n);
            const char* copy = nullptr;
            symdb_store_block(st, &copy, kept.data(), kept.size());
            e.name = copy;
            e.name_length = uint16_t(kept.size());
            // Values are 4 bytes in the file whatever the size of the type, so the sign is judged
            // in the width of the type: 0xFF in a 1-byte enumeration counts as negative.
            if ((h.size == 1 && int8_t(e.value) < 0) || (h.size == 2 && int16_t(e.value) < 0)) negative = true;
            values.push_back(e);
        }
        const size_t n = values.size();
        auto* body = static_cast<symdb_enumerator*>(body_alloc(sizeof(symdb_enumerator) * (n ? n : 1)));
        if (n) std::memcpy(body, values.data(), sizeof(symdb_enumerator) * n);
        h.base = body;
        // A bit above the count is set unless a negative value was found. Three enumerators
        // without one give 0x2000003, so code that reads the count has to mask it.
        h.count = int32_t(n) | (negative ? 0 : 0x2000000);
        store_type(entry, h, name);
    }

    void array(uint32_t entry, const entry_attrs& r) {
        std::vector<dimension> dims = r.dims;
        // An array that states no dimension is treated as having one of unknown size.
        if (dims.empty()) dims.push_back({});
        symdb_type* inner = r.element_type ? r.element_type : t.unknown;
        // One array type per dimension, from the last to the first. For "int a[2][3]" the row of
        // three ints is made first, and the array of two rows is built on it. The outermost is the
        // one stored for the entry, with its name, so references to the entry see the whole array.
        for (size_t i = dims.size(); i-- > 0;) {
            auto* body = static_cast<symdb_array_body*>(body_alloc(symdb_array_body_size));
            body->lower = dims[i].lower;
            body->upper = dims[i].upper;
            body->element = inner;
            body->index = nullptr;
            symdb_type h{};
            h.code = symt_array;
            h.count = 1;
            h.base = body;
            if (i == 0) {
                uint8_t flags = 0;
                std::string name;
                if (r.has_name) {
                    name = r.name;
                    flags = symtf_named;
                }
                h.flags = flags;
                store_type(entry, h, name);
            } else {
                inner = new_type(h, "");
            }
        }
    }

    // --- dispatch -----------------------------------------------------------------------------

    // One entry: `at` its offset, `c` its attributes, `end` its end.
    void entry(uint32_t at, uint16_t tag, cursor& c, uint32_t entry_end) {
        ++d.counts.entries;
        entry_attrs r;
        // The attributes are read before the tag is looked at, so a malformed value is an error
        // even in an entry that is ignored afterwards.
        read_attributes(c, r);
        const uint32_t end = children_end(r, entry_end);
        // Members and bases of the type being built.
        if (top().kind == sk_aggregate && top().aggregate >= 0 && size_t(top().aggregate) < t.aggregates.size()) {
            // The reference is good just for the two cases below, which return. A nested structure
            // falls through to the switch and may grow the vector, which would leave the reference
            // dangling.
            aggregate& g = t.aggregates[size_t(top().aggregate)];
            if (tag == tag1_member || tag == tag1_inheritance) {
                member(g, r, tag == tag1_inheritance);
                if (end) open_scope(sk_skip, end, nullptr);
                return;
            }
            if (tag == tag1_global_subroutine) {
                // A method declaration: no code of its own here.
                method(g, r);
                if (end) open_scope(sk_no_code, end, nullptr);
                return;
            }
        }
        // Entries of a type under construction have returned above, so a missing sibling is
        // reported just for the others, apart from the unit itself.
        if (!r.has_sibling && tag != tag1_compile_unit) warn();
        switch (tag) {
        case tag1_compile_unit: compile_unit(r, end); return;
        case tag1_global_subroutine: case tag1_subroutine: subroutine(tag, r, end); return;
        case tag1_lexical_block: case tag1_inlined_subroutine: block(r, end); return;
        case tag1_global_variable: case tag1_local_variable: case tag1_formal_parameter: variable(tag, r); break;
        case tag1_label: label(r); break;
        case tag1_unspecified_parameters: break;
        case tag1_member: case tag1_inheritance: bad();
        case tag1_structure: case tag1_class: case tag1_union: open_aggregate(tag, at, r, end); return;
        case tag1_enumeration: enumeration(at, r); break;
        case tag1_array: array(at, r); break;
        case tag1_pointer: case tag1_reference:
            store_type(at, [&] {
                symdb_type h{};
                h.code = tag == tag1_pointer ? symt_pointer : symt_reference;
                h.size = 4;
                h.base = r.type ? r.type : t.fundamental[20];
                return h;
            }(), "");
            break;
        case tag1_typedef: {
            symdb_type h{};
            h.code = symt_indirect;
            h.base = r.type ? r.type : t.fundamental[20];
            h.flags = symtf_named | 0x02;
            store_type(at, h, r.name);
            break;
        }
        case tag1_subroutine_type: {
            symdb_type h{};
            h.code = symt_function;
            h.base = r.type ? r.type : t.fundamental[20];
            store_type(at, h, "");
            // Its parameters are not read.
            if (end) d.position = end;
            return;
        }
        case tag1_ptr_to_member: {
            symdb_type* member_type = r.type ? r.type : t.unknown;
            symdb_type h{};
            // The target's kind may not be known yet. It is then entered as a pointer to data and
            // put on the waiting list below, from which store_type corrects it if a function
            // appears.
            h.code = member_type->code == symt_function ? symt_member_function_pointer : symt_member_pointer;
            h.base = member_type;
            h.second = r.has_containing_type ? type_at(r.containing_type) : nullptr;
            h.size = 4;
            symdb_type* stored = store_type(at, h, "");
            if (member_type->code == tc_forward) t.member_pointers_ahead.push_back(stored);
            break;
        }
        case tag1_set: {
            symdb_type h{};
            h.code = symt_set;
            h.base = r.type ? r.type : t.fundamental[20];
            h.size = int32_t(r.byte_size);
            store_type(at, h, "");
            break;
        }
        default: break;
        }
        // Any other entry opens no scope: it ends with its own bytes, and
        // entries behind it (a with statement's variables, say) belong to
        // the scope around it.
    }

    // One entry at d.position (padding included).
    void one_entry() {
        const dwarf_section_view& v = debug();
        // Deals with one record and always moves the position on, which is what lets the loop in
        // dwarf1_read_entries end.
        const uint32_t at = d.position;
        if (v.size - at < 4) {
            // Trailing bytes too short for a length.
            d.position = v.size;
            return;
        }
        const uint32_t length = uint32_t(dwarf_fixed(v.data + at, 4, d.big_endian));
        if (length == 0) {
            // A zero length is filler one word wide.
            d.position = at + 4;
            return;
        }
        if (length < 4) bad();
        if (length > v.size - at) bad();
        // Lengths 4 to 7 leave no room for a tag with an attribute; such a record is a null entry
        // and is stepped over.
        if (length < 8) {
            d.position = at + length;
            return;
        }
        const uint32_t end = at + length;
        cursor c{v.data + at + 4, v.data + end, d.big_endian};
        uint16_t tag = uint16_t(c.fixed(2, job));
        // A misplaced byte: shift the next ones in.
        while (tag == tag1_padding && c.left()) tag = uint16_t(tag << 8 | *c.p++);
        // The position is set before the entry is handled, because the handler may move it
        // further: a subroutine type jumps to its sibling to leave out its parameters.
        d.position = end;
        if (tag == tag1_padding) return;
        entry(at, tag, c, end);
    }
};

}  // namespace

// Drops the units, the tables and the section views as well. dwarf1_start, in contrast, leaves the
// sections alone, so they have to be filled in before it runs.
void dwarf1_reset(dwarf1_state& d) { d = dwarf1_state{}; }

void dwarf1_start(load_job& job, dwarf1_state& d) {
    d.tables = std::make_unique<dwarf1_tables>();
    d.units.clear();
    d.counts = dwarf1_counts{};
    d.position = 0;
    d.line_unit = 0;
    d.started = true;
    walker w(job, d);
    w.make_predefined();
    // PACK / FASTPACK: types are staged per unit and merged; the
    // global-symbol merge table is freed by the finish.
    if (job.elf.options.pack) {
        symdb_state& st = *job.symbols;
        symbol_hash_create(st, d.sec[d1s_debug].size);
        st.load.type_max = job.settings.type_max;
        type_stage_create(st);
        // The size of the debug section is passed for sizing the hash. Pack level 2 compares types
        // in detail, the other levels by structure.
        type_hash_create(st, d.sec[d1s_debug].size, job.elf.options.pack == 2 ? type_hash_details : type_hash_structure);
        // Set last, after the stage and the hashes exist, because from here on new_type and
        // body_alloc send their records to the stage.
        d.tables->packing = true;
    }
    scope_entry bottom;
    bottom.kind = sk_bottom;
    bottom.end = d.sec[d1s_debug].size;
    // Symbols outside a unit, or in a unit without children to open a scope, are attached to the
    // global module.
    bottom.symbol = job.elf.global_module;
    d.tables->scopes.push_back(bottom);
}

int dwarf1_read_entries(load_job& job, dwarf1_state& d) {
    // The first call sets up the tables, later ones resume at the stored position. Returns 1 when
    // the time slice ran out and 0 at the end of the section.
    if (!d.started) dwarf1_start(job, d);
    walker w(job, d);
    dwarf1_tables& t = *d.tables;
    const uint32_t size = d.sec[d1s_debug].size;
    const uint32_t deadline = ticks_ms() + job.time_slice_ms;
    for (;;) {
        // Scopes end where their siblings point.
        while (t.scopes.size() > 1 && d.position >= t.scopes.back().end) {
            w.close_scope();
            // The clock is looked at just after a scope closes, when the stacks are consistent and
            // the position is at an entry boundary. The signed difference stays correct when the
            // tick counter wraps.
            if (int32_t(ticks_ms() - deadline) > 0) return 1;
        }
        if (d.position >= size) {
            while (t.scopes.size() > 1) w.close_scope();
            // The steps of compile_unit for the unit before it, done here for the last one: close
            // scopes, set sizes, then merge the types.
            w.set_variable_ends();
            w.end_packing();
            return 0;
        }
        const uint32_t before = d.position;
        w.one_entry();
        // Progress counts the bytes stepped over, including children that were left out by a jump.
        job.source_position += d.position - before;
    }
}

// Frees the working tables. The units remain, and the line readers need nothing else from the
// entry pass.
void dwarf1_end(dwarf1_state& d) { d.tables.reset(); }

namespace {

// The line readers.
struct line_reader {
    // Reads the line tables of units collected earlier. plain assigns a whole table to the unit's
    // own file, while switched divides it among several; both use table for the header and entries
    // for the rows.
    load_job& job;
    dwarf1_state& d;
    symdb_state& st;

    // The class of a table and the offset of its first entry.
    uint32_t table_class(const dwarf1_unit& u, const uint8_t* p, uint32_t* header) {
        // Variant 2 tables have a class byte between length and base address, which makes the
        // header 9 bytes instead of 8. The high bit of that byte marks compressed code.
        if (u.variant == 2) {
            *header = 9;
            const uint8_t byte = p[4];
            return byte & 0x80 ? compressed_class | ((job.classes.program + byte) & 0x7F) : job.classes.program;
        }
        *header = 8;
        return u.variant == 1 ? compressed_class : job.classes.program;
    }

    // The entries [at, end) of a table with base address `base` for file f.
    // `close_always`: a line 0 closes the previous record at any address.
    void entries(const uint8_t* data, uint32_t at, uint32_t end, uint32_t base, uint32_t cls,
                 symdb_source_file* f, bool close_always) {
        symdb_line* last = nullptr;
        // A row takes 10 bytes: line, column and address difference in 4, 2 and 4 bytes. Fewer
        // bytes at the end are ignored.
        while (at < end && end - at > 9) {
            uint32_t line = uint32_t(dwarf_fixed(data + at, 4, d.big_endian));
            if (line == stray_word) {
                // Skips one word, not a whole row, so that the rows behind it are read at the
                // right place again.
                at += 4;
                continue;
            }
            const uint32_t column = uint32_t(dwarf_fixed(data + at + 4, 2, d.big_endian));
            const uint32_t delta = uint32_t(dwarf_fixed(data + at + 6, 4, d.big_endian));
            at += 10;
            const uint32_t address = base + delta;
            // Checked just for tables split by source information, where an impossible line number
            // is an error.
            if (close_always && line > line_max) load_error_wrong_item(job);
            if (line == 0) {
                if (last && (close_always || address != 0)) last->end = address - 1;
                continue;
            }
            symdb_line r{};
            r.start = address;
            // The range begins empty, one below its start, with the real end still to come. With
            // base 0x1000 and a difference of 0x20, the record starts at 0x1020 and ends at 0x101F
            // for now.
            r.end = address - 1;
            r.line = int32_t(line);
            // 0xFFFF means that no column is known.
            r.column = column == 0xFFFF ? 0 : int32_t(column);
            r.cache_offset = -1;
            r.file = f;
            r.space_key = map_space_key(cls);
            last = symdb_add_line_record(st, r);
            ++d.counts.lines;
        }
    }

    // The table of a unit: its offset in .line, its length and header.
    bool table(const dwarf1_unit& u, uint32_t* at, uint32_t* end, uint32_t* base, uint32_t* cls) {
        const dwarf_section_view& v = d.sec[d1s_line];
        // An offset outside the section is just a warning and the unit goes without lines; damage
        // inside a table, checked below, stops the load.
        if (u.line_offset < v.bias || u.line_offset - v.bias >= v.size) {
            load_warn_wrong_item(job);
            return false;
        }
        const uint32_t start = u.line_offset - v.bias;
        if (v.size - start < 8 + (u.variant == 2 ? 1u : 0u)) load_error_wrong_item(job);
        const uint32_t length = uint32_t(dwarf_fixed(v.data + start, 4, d.big_endian));
        if (length > v.size - start) load_error_wrong_item(job);
        uint32_t header = 8;
        *cls = table_class(u, v.data + start, &header);
        // The length counts the header as well, so a smaller one would put the end before the
        // first row.
        if (length < header) load_error_wrong_item(job);
        *base = uint32_t(dwarf_fixed(v.data + start + header - 4, 4, d.big_endian));
        *at = start + header;
        *end = start + length;
        return true;
    }

    bool skipped(const dwarf1_unit& u) const {
        return !u.source || u.line_offset == no_value || u.removed || !d.sec[d1s_line].present;
    }

    void plain(const dwarf1_unit& u) {
        uint32_t at = 0, end = 0, base = 0, cls = 0;
        if (!table(u, &at, &end, &base, &cls)) return;
        entries(d.sec[d1s_line].data, at, end, base, cls, u.source, false);
    }

    // A unit's table split by its source-info pairs into the files they name.
    void switched(const dwarf1_unit& u, size_t index) {
        const dwarf_section_view& si = d.sec[d1s_srcinfo];
        const dwarf_section_view& sf = d.sec[d1s_sfnames];
        // Units without usable source information are read as if they had one file.
        if (u.srcinfo_offset == no_value || u.srcinfo_offset < si.bias || u.srcinfo_offset - si.bias >= si.size) {
            plain(u);
            return;
        }
        uint32_t at = 0, end = 0, base = 0, cls = 0;
        if (!table(u, &at, &end, &base, &cls)) return;
        const uint32_t record = u.srcinfo_offset - si.bias;
        cursor c{si.data + record, si.data + si.size, d.big_endian};
        c.fixed(4, job);                          // the table's .line offset
        c.fixed(4, job);                          // the .debug_sfnames base
        // The remaining bytes of the record's head: 12, or 14 for variant 2, after the two words
        // already read.
        const uint32_t skip = (u.variant == 2 ? 22u : 20u) - 8u;
        if (c.left() < skip) load_error_wrong_item(job);
        c.p += skip;
        std::vector<std::pair<uint32_t, uint32_t>> pairs;
        // The count is limited so that a list without its end mark cannot grow without bound.
        while (pairs.size() < 100000) {
            const uint32_t line_at = c.fixed(4, job);
            if (line_at == no_value) break;
            pairs.emplace_back(line_at, c.fixed(4, job));
        }
        for (size_t i = 0; i < pairs.size(); ++i) {
            // The pairs hold .line and .debug_sfnames offsets as the
            // unit's AT_stmt_list does (with the sections' addresses).
            const uint32_t line_bias = d.sec[d1s_line].bias;
            const uint32_t from = pairs[i].first - line_bias;
            // A piece runs to the start of the next one, and the last to the end of the table. The
            // check below demands pieces in rising order within the table, which also catches
            // differences that wrapped below zero.
            const uint32_t to = i + 1 < pairs.size() ? pairs[i + 1].first - line_bias : end;
            if (pairs[i].first < line_bias || from < at || to > end || from > to) load_error_wrong_item(job);
            // The unit's own file stands in when the names section is missing or the name's offset
            // falls outside it.
            symdb_source_file* f = u.source;
            const uint32_t name_at = pairs[i].second;
            if (sf.present && name_at >= sf.bias && name_at - sf.bias < sf.size) {
                const char* s = reinterpret_cast<const char*>(sf.data + (name_at - sf.bias));
                const void* nul = std::memchr(s, 0, sf.size - (name_at - sf.bias));
                if (!nul) load_error_wrong_item(job);
                f = file_named(std::string(s, static_cast<const char*>(nul) - s), u, index);
            }
            entries(d.sec[d1s_line].data, from, to, base, cls, f, true);
        }
    }

    // A source file by name, joined with the unit's directory: the program's
    // file of that path from the unit's own on, else a new one.
    symdb_source_file* file_named(const std::string& name, const dwarf1_unit& u, size_t) {
        std::string full = name;
        if (!u.comp_dir.empty() && (name.empty() || name[0] != '/')) {
            std::string out;
            if (file_path_build(out, name.c_str(), u.comp_dir)) full = out;
        }
        std::string dir, file;
        file_path_split(full.c_str(), &dir, &file);
        if (file.empty()) file = full;
        symdb_header h{};
        h.kind = symk_source_file;
        h.access_class = job.classes.program;
        // The unit's module is the parent, so the file found or made belongs to this unit's part
        // of the program.
        h.parent = u.module;
        return symdb_find_or_add_source_file(st, h, file.c_str(), full.c_str());
    }
};

int read_lines(load_job& job, dwarf1_state& d, bool switching) {
    line_reader r{job, d, *job.symbols};
    const uint32_t deadline = ticks_ms() + job.time_slice_ms;
    while (d.line_unit < d.units.size()) {
        // The counter moves on before the unit is read, so a call that stops for time resumes with
        // the next unit and each call makes some progress.
        const size_t i = d.line_unit++;
        dwarf1_unit& u = d.units[i];
        if (u.repeats >= 0) u.source = d.units[size_t(u.repeats)].source;
        if (r.skipped(u)) continue;
        if (switching) r.switched(u, i);
        else r.plain(u);
        // Tested after a unit is finished, so a table is not split between two calls. A large one
        // may overrun the time slice.
        if (int32_t(ticks_ms() - deadline) > 0) return 1;
    }
    return 0;
}

}  // namespace

int dwarf1_read_lines(load_job& job, dwarf1_state& d) { return read_lines(job, d, false); }

int dwarf1_read_lines_srcinfo(load_job& job, dwarf1_state& d) { return read_lines(job, d, true); }

}  // namespace ksx
