#include "loaders/dwarf_reader.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "core/memory.h"
#include "core/memory_hint.h"
#include "core/message.h"
#include "core/timing.h"
#include "debug/cpu_profile.h"
#include "loaders/dwarf_cfa.h"
#include "loaders/dwarf_entries.h"
#include "loaders/dwarf_loc.h"
#include "loaders/dwarf_type_codes.h"
#include "loaders/load_frame.h"
#include "loaders/load_job.h"
#include "screen/area.h"
#include "symbols/function_frame.h"
#include "symbols/register_location.h"
#include "symbols/symdb_build.h"
#include "symbols/symdb_files.h"
#include "symbols/symdb_state.h"
#include "symbols/type_stage.h"

namespace ksx {

namespace {

// Tags the walk handles.
enum : uint32_t {
    tag_array = 0x01,
    tag_class = 0x02,
    tag_enumeration = 0x04,
    tag_formal_parameter = 0x05,
    tag_label = 0x0a,
    tag_lexical_block = 0x0b,
    tag_member = 0x0d,
    tag_pointer = 0x0f,
    tag_reference = 0x10,
    tag_compile_unit = 0x11,
    tag_structure = 0x13,
    tag_subroutine_type = 0x15,
    tag_typedef = 0x16,
    tag_union = 0x17,
    tag_unspecified_parameters = 0x18,
    tag_inheritance = 0x1c,
    tag_inlined_subroutine = 0x1d,
    tag_module = 0x1e,
    tag_ptr_to_member = 0x1f,
    tag_set = 0x20,
    tag_subrange = 0x21,
    tag_base = 0x24,
    tag_catch_block = 0x25,
    tag_const = 0x26,
    tag_enumerator = 0x28,
    tag_packed = 0x2d,
    tag_subprogram = 0x2e,
    tag_template_type_param = 0x2f,
    tag_template_value_param = 0x30,
    tag_try_block = 0x32,
    tag_variable = 0x34,
    tag_volatile = 0x35,
    tag_restrict = 0x37,
    tag_namespace = 0x39,
    tag_unspecified_type = 0x3b,
    tag_partial_unit = 0x3c,
    tag_rvalue_reference = 0x42,
    tag_atomic = 0x47,
    tag_thrown_type = 0x49,
    tag_vendor_block = 0x4081,
    tag_vendor_address = 0x6869,
    tag_vendor_namespace = 0x8004,
    tag_vendor_spe_vector = 0x8010,
};

// Tags whose entries never have children (an abbreviation that says they
// do is malformed).
constexpr bool childless_tag(uint32_t tag) {
    switch (tag) {
    case tag_variable: case tag_formal_parameter: case tag_label: case tag_module:
    case tag_unspecified_parameters: case tag_thrown_type: case tag_base: case tag_pointer:
    case tag_reference: case tag_rvalue_reference: case tag_typedef: case tag_const: case tag_volatile:
    case tag_packed: case tag_unspecified_type: case tag_restrict: case tag_atomic: case tag_ptr_to_member:
    case tag_set: case tag_subrange: case tag_enumerator: case tag_inheritance: case tag_template_type_param:
    case tag_template_value_param: case tag_vendor_address:
        return true;
    default: return false;
    }
}

// Attributes the walk reads.
enum : uint32_t {
    at_sibling = 0x01,
    at_location = 0x02,
    at_name = 0x03,
    at_byte_size = 0x0b,
    at_bit_offset = 0x0c,
    at_bit_size = 0x0d,
    at_stmt_list = 0x10,
    at_low_pc = 0x11,
    at_high_pc = 0x12,
    at_language = 0x13,
    at_comp_dir = 0x1b,
    at_const_value = 0x1c,
    at_containing_type = 0x1d,
    at_inline = 0x20,
    at_lower_bound = 0x22,
    at_producer = 0x25,
    at_start_scope = 0x2c,
    at_upper_bound = 0x2f,
    at_abstract_origin = 0x31,
    at_accessibility = 0x32,
    at_artificial = 0x34,
    at_base_types = 0x35,
    at_count = 0x37,
    at_data_member_location = 0x38,
    at_decl_file = 0x3a,
    at_decl_line = 0x3b,
    at_declaration = 0x3c,
    at_encoding = 0x3e,
    at_external = 0x3f,
    at_frame_base = 0x40,
    at_static_link = 0x48,
    at_macro_info = 0x43,
    at_completes = 0x47,  // the declaration this definition completes
    at_type = 0x49,
    at_virtuality = 0x4c,
    at_vtable_elem_location = 0x4d,
    at_ranges = 0x55,
    at_object_pointer = 0x64,
    at_data_bit_offset = 0x6b,
    at_linkage_name = 0x6e,
    at_str_offsets_base = 0x72,
    at_addr_base = 0x73,
    at_rnglists_base = 0x74,
    at_macros = 0x79,
    at_loclists_base = 0x8c,
    at_mips_linkage_name = 0x2007,
    at_gnu_macros = 0x2119,
    at_gnu_addr_base = 0x2133,
    at_gnu_ranges_base = 0x2132,
};

// DW_OP_constu, the operator of a method's virtual-table slot.
constexpr uint8_t dw_op_constu = 0x10;

// Base-type encodings.
enum : uint32_t {
    ate_address = 1,
    ate_boolean = 2,
    ate_float = 4,
    ate_signed = 5,
    ate_signed_char = 6,
    ate_unsigned = 7,
    ate_unsigned_char = 8,
    ate_utf = 0x10,
};

// Kinds of open scopes.
enum scope_kind : uint8_t {
    sk_skip = 0,        // children read, nothing recorded at this level
    sk_function = 1,
    sk_block = 2,
    sk_unit = 4,
    sk_bottom = 8,
    sk_declaration = 17,
    sk_namespace = 18,
    sk_abstract = 19,
    sk_aggregate = 32,  // a structure, union, enumeration, array or function type being built
};


// The loaded-file language codes of C and C++.
inline constexpr uint32_t language_c = 1;
inline constexpr uint32_t language_cplus = 2;

inline constexpr int scope_max = 512;
// Type codes of the predefined types (0-39).
inline constexpr int predefined_codes = 40;
inline constexpr size_t name_max = 4079;
inline constexpr uint32_t no_value = 0xFFFFFFFFu;
// A type reference a producer wrote 14 bytes before its unit: "UNKNOWN".
inline constexpr int32_t compiler_fault_offset = -14;
// The frame register of a function whose frame base is a list.
inline constexpr uint32_t dwarf_list_register = 0xFFFEu;

// The groups of die_attrs fields one attribute sets. An entry's record is
// reused: only the groups the previous entry set go back to their defaults
// (clearing the whole record for each of a million entries cost more than
// reading them).
enum die_attr_group : uint32_t {
    dag_name, dag_linkage, dag_producer, dag_comp_dir, dag_low, dag_high, dag_ranges, dag_location,
    dag_frame_base, dag_static_link, dag_member_location, dag_byte_size, dag_bit_size, dag_bit_offset,
    dag_data_bit_offset, dag_type, dag_containing_type, dag_completes, dag_abstract_origin, dag_external,
    dag_declaration, dag_artificial, dag_const_value, dag_encoding, dag_language, dag_accessibility,
    dag_virtuality, dag_vtable_index, dag_object_pointer, dag_decl_file, dag_decl_line, dag_inline,
    dag_lower, dag_upper, dag_count, dag_start_scope, dag_stmt_list, dag_macros, dag_str_offsets_base,
    dag_addr_base, dag_rnglists_base, dag_loclists_base,
    dag_groups
};
static_assert(dag_groups <= 64, "one bit per group");

// The attributes of one entry, as the handlers use them.
struct die_attrs {
    uint64_t touched = 0;   // die_attr_group bits set since the last reset
    void mark(die_attr_group g) { touched |= uint64_t(1) << g; }
    const char* name = nullptr;
    uint32_t name_length = 0;
    const char* linkage = nullptr;
    uint32_t linkage_length = 0;
    const char* producer = nullptr;
    uint32_t producer_length = 0;
    const char* comp_dir = nullptr;
    uint32_t comp_dir_length = 0;
    bool has_low = false, has_high = false, high_is_length = false, has_ranges = false;
    uint64_t low_pc = 0, high_pc = 0, ranges = 0;
    uint8_t ranges_class = dwv_sec_offset;
    bool has_location = false;
    dwarf_value location;
    bool has_frame_base = false;
    dwarf_value frame_base;
    bool has_static_link = false;
    dwarf_value static_link;
    bool has_member_location = false;
    dwarf_value member_location;
    bool has_byte_size = false;
    uint64_t byte_size = 0;
    bool has_bit_size = false, has_bit_offset = false, has_data_bit_offset = false;
    uint64_t bit_size = 0, bit_offset = 0, data_bit_offset = 0;
    bool has_type = false;
    uint64_t type = 0;
    uint64_t containing_type = 0;
    bool has_containing_type = false;
    uint64_t completes = 0, abstract_origin = 0;
    bool has_completes = false, has_abstract_origin = false;
    bool external = false, declaration = false, artificial = false;
    bool has_const_value = false, const_signed = false;
    int64_t const_value = 0;
    uint32_t encoding = 0, language = 0, accessibility = 0, virtuality = 0;
    bool has_vtable_index = false, has_object_pointer = false;  // a method's table slot; its "this"
    uint32_t decl_file = 0, decl_line = 0;
    uint32_t vtable_index = 0;
    int64_t inline_code = -1;
    bool has_lower = false, has_upper = false, has_count = false;
    int64_t lower = 0, upper = -1, count = 0;
    uint64_t start_scope = 0;
    uint64_t stmt_list = no_value, macros = no_value;
    uint8_t macro_form = 0;
    bool has_str_offsets_base = false, has_addr_base = false, has_rnglists_base = false,
         has_loclists_base = false;
    uint64_t str_offsets_base = 0, addr_base = 0, rnglists_base = 0, loclists_base = 0;
};

// Puts the groups an entry set back to their defaults: the record is then
// equal to a fresh one.
void reset_attrs(die_attrs& r) {
    static const die_attrs clean{};
    for (uint64_t m = r.touched; m; m &= m - 1) {
        switch (die_attr_group(__builtin_ctzll(m))) {
        case dag_name: r.name = clean.name; r.name_length = clean.name_length; break;
        case dag_linkage: r.linkage = clean.linkage; r.linkage_length = clean.linkage_length; break;
        case dag_producer: r.producer = clean.producer; r.producer_length = clean.producer_length; break;
        case dag_comp_dir: r.comp_dir = clean.comp_dir; r.comp_dir_length = clean.comp_dir_length; break;
        case dag_low: r.has_low = clean.has_low; r.low_pc = clean.low_pc; break;
        case dag_high:
            r.has_high = clean.has_high;
            r.high_is_length = clean.high_is_length;
            r.high_pc = clean.high_pc;
            break;
        case dag_ranges:
            r.has_ranges = clean.has_ranges;
            r.ranges = clean.ranges;
            r.ranges_class = clean.ranges_class;
            break;
        case dag_location: r.has_location = clean.has_location; r.location = clean.location; break;
        case dag_frame_base: r.has_frame_base = clean.has_frame_base; r.frame_base = clean.frame_base; break;
        case dag_static_link: r.has_static_link = clean.has_static_link; r.static_link = clean.static_link; break;
        case dag_member_location:
            r.has_member_location = clean.has_member_location;
            r.member_location = clean.member_location;
            break;
        case dag_byte_size: r.has_byte_size = clean.has_byte_size; r.byte_size = clean.byte_size; break;
        case dag_bit_size: r.has_bit_size = clean.has_bit_size; r.bit_size = clean.bit_size; break;
        case dag_bit_offset: r.has_bit_offset = clean.has_bit_offset; r.bit_offset = clean.bit_offset; break;
        case dag_data_bit_offset:
            r.has_data_bit_offset = clean.has_data_bit_offset;
            r.data_bit_offset = clean.data_bit_offset;
            break;
        case dag_type: r.has_type = clean.has_type; r.type = clean.type; break;
        case dag_containing_type:
            r.has_containing_type = clean.has_containing_type;
            r.containing_type = clean.containing_type;
            break;
        case dag_completes: r.has_completes = clean.has_completes; r.completes = clean.completes; break;
        case dag_abstract_origin:
            r.has_abstract_origin = clean.has_abstract_origin;
            r.abstract_origin = clean.abstract_origin;
            break;
        case dag_external: r.external = clean.external; break;
        case dag_declaration: r.declaration = clean.declaration; break;
        case dag_artificial: r.artificial = clean.artificial; break;
        case dag_const_value:
            r.has_const_value = clean.has_const_value;
            r.const_signed = clean.const_signed;
            r.const_value = clean.const_value;
            break;
        case dag_encoding: r.encoding = clean.encoding; break;
        case dag_language: r.language = clean.language; break;
        case dag_accessibility: r.accessibility = clean.accessibility; break;
        case dag_virtuality: r.virtuality = clean.virtuality; break;
        case dag_vtable_index: r.has_vtable_index = clean.has_vtable_index; r.vtable_index = clean.vtable_index; break;
        case dag_object_pointer: r.has_object_pointer = clean.has_object_pointer; break;
        case dag_decl_file: r.decl_file = clean.decl_file; break;
        case dag_decl_line: r.decl_line = clean.decl_line; break;
        case dag_inline: r.inline_code = clean.inline_code; break;
        case dag_lower: r.has_lower = clean.has_lower; r.lower = clean.lower; break;
        case dag_upper: r.has_upper = clean.has_upper; r.upper = clean.upper; break;
        case dag_count: r.has_count = clean.has_count; r.count = clean.count; break;
        case dag_start_scope: r.start_scope = clean.start_scope; break;
        case dag_stmt_list: r.stmt_list = clean.stmt_list; break;
        case dag_macros: r.macros = clean.macros; r.macro_form = clean.macro_form; break;
        case dag_str_offsets_base:
            r.has_str_offsets_base = clean.has_str_offsets_base;
            r.str_offsets_base = clean.str_offsets_base;
            break;
        case dag_addr_base: r.has_addr_base = clean.has_addr_base; r.addr_base = clean.addr_base; break;
        case dag_rnglists_base:
            r.has_rnglists_base = clean.has_rnglists_base;
            r.rnglists_base = clean.rnglists_base;
            break;
        case dag_loclists_base:
            r.has_loclists_base = clean.has_loclists_base;
            r.loclists_base = clean.loclists_base;
            break;
        case dag_groups: break;
        }
    }
    r.touched = 0;
}

// Indexed values of a unit entry, resolved once its bases are read (kept
// apart from die_attrs, whose groups are reset entry by entry).
struct deferred_values {
    dwarf_value values[4];
    uint32_t attrs[4] = {};
    int count = 0;
};

struct scope_entry {
    uint8_t kind = sk_skip;
    symdb_header* symbol = nullptr;   // parent of new symbols (null: none made)
    symdb_symbol* saved_function = nullptr;
    int aggregate = -1;
    uint32_t saved_frame_register = 1;
    uint64_t saved_function_start = 0, saved_function_end = 0;
    std::string name;                 // a namespace's name (empty: anonymous)
};

// A type with children being built.
struct aggregate {
    uint32_t tag = 0;
    uint64_t die = 0;
    symdb_type header{};
    std::string name;
    std::vector<symdb_member> bases, members;
    std::vector<symdb_enumerator> enumerators;
    bool enum_unsigned = true;
    std::vector<symdb_array_body> dims;
    symdb_type* element = nullptr;
    int vptr = -1;
    bool c_unit = false;
    bool version2_access = false;   // absent accessibility: DWARF 2's defaults
    bool completes_declaration = false;
    uint64_t declaration_die = 0;
    bool template_open = false;
    bool lazy = false;   // static members to resolve by name on first use
    std::vector<symdb_class_extra> methods;
    bool virtual_method = false;
};

// Finished aggregates kept for their lists' room.
inline constexpr size_t spare_aggregates_kept = 16;

// The DWARF operations of DW_AT_vtable_elem_location.
inline constexpr uint8_t op_deref = 0x06, op_constu = 0x10, op_plus_uconst = 0x23;
// SPE opaque vector type: flag of its predefined record.
inline constexpr uint8_t spe_opaque_flag = 0x80;

}  // namespace

// How the walk reads one attribute of an abbreviation, decided once per
// abbreviation table (units with 4-byte offsets and addresses): the common
// attributes in fixed-size forms go straight to their field, the rest
// through the general reader and the attribute switch.
enum dwarf_plan_op : uint8_t {
    dpo_general,        // read the value, then attribute()
    dpo_ignore,         // DW_AT_sibling: the value is skipped
    dpo_unknown,        // an attribute the walk does not read: counted
    dpo_name_strp,
    dpo_name_string,
    dpo_decl_file,
    dpo_decl_line,
    dpo_type,
    dpo_byte_size,
    dpo_bit_size,
    dpo_bit_offset,
    dpo_data_bit_offset,
    dpo_member_location,
    dpo_external,
    dpo_declaration,
    dpo_artificial,
    dpo_encoding,
    dpo_accessibility,
    dpo_lower,
    dpo_upper,
    dpo_count,
    dpo_low_pc,
    dpo_high_pc,
};

struct dwarf_plan_step {
    uint8_t op = dpo_general;
    uint8_t size = 0;          // bytes of the value in the entry (0: none, or read by the op)
    uint8_t cls = dwv_constant;
    bool is_signed = false;
    uint32_t form = 0;
    uint64_t value = 0;        // the value of flag_present and implicit_const
    // A 4-byte word read at the value, as a number in the file's order,
    // gives the value as word >> big_shift (big-endian files) or
    // word & little_mask (little-endian ones): 0 for size 0.
    uint8_t big_shift = 32;
    uint32_t little_mask = 0;
    uint64_t base_mask = 0;    // all ones for references (the unit's offset is added)
};

// The load's tables.
struct dwarf_reader_tables {
    // Type index: DIE offset -> slot. The slots live in chunks that never
    // move (callers keep a slot's reference while more slots are made); an
    // open-addressing hash with linear probing finds a slot by offset. Its
    // home bucket is the offset / 4, so that neighbouring entries (one unit's
    // types) share cache lines and a range of offsets is a run of buckets.
    // Most 16-byte windows of .debug_info hold one type or none: this is a
    // fraction of the size of a table with a block of slots per window.
    struct free_block {
        void operator()(void* p) const { mem_free(p); }
    };
    // A zeroed block; from a large page on, one that takes large pages.
    static void* zeroed_block(size_t bytes) {
        void* p = bytes >= mem_dense_block ? mem_dense_alloc(bytes) : std::malloc(bytes);
        if (!p) throw std::bad_alloc();
        std::memset(p, 0, bytes);
        return p;
    }
    std::vector<std::unique_ptr<symdb_type*[], free_block>> slot_chunks;
    uint32_t slot_count = 0;
    static constexpr uint32_t slot_chunk_bits = 18;   // a large page of slots
    static constexpr uint32_t slot_chunk_size = 1u << slot_chunk_bits;
    // Hash entries: offset in the high word, slot number + 1 in the low
    // word (0: empty). Offsets that do not fit 32 bits go to `wide_slots`.
    std::unique_ptr<uint64_t[], free_block> slot_hash;
    uint32_t slot_hash_bits = 0;
    std::unordered_map<uint64_t, uint32_t> wide_slots;
    symdb_type*& slot_by_number(uint32_t n) {
        return slot_chunks[n >> slot_chunk_bits][n & (slot_chunk_size - 1)];
    }
    size_t hash_home(uint32_t offset) const {
        return size_t(offset >> 2) & ((size_t(1) << slot_hash_bits) - 1);
    }
    // The slot number + 1 of an offset, 0 when it has none.
    uint32_t find_slot(uint64_t offset) const {
        if (offset > UINT32_MAX) {
            auto it = wide_slots.find(offset);
            return it == wide_slots.end() ? 0 : it->second + 1;
        }
        if (!slot_hash) return 0;
        const size_t mask = (size_t(1) << slot_hash_bits) - 1;
        for (size_t i = hash_home(uint32_t(offset));; i = (i + 1) & mask) {
            const uint64_t e = slot_hash[i];
            if (!e) return 0;
            if ((e >> 32) == offset) return uint32_t(e);
        }
    }
    void hash_insert(uint32_t offset, uint32_t number) {
        const size_t mask = (size_t(1) << slot_hash_bits) - 1;
        size_t i = hash_home(offset);
        while (slot_hash[i]) i = (i + 1) & mask;
        slot_hash[i] = (uint64_t(offset) << 32) | (uint64_t(number) + 1);
    }
    void grow_hash() {
        const size_t old_size = slot_hash ? size_t(1) << slot_hash_bits : 0;
        std::unique_ptr<uint64_t[], free_block> old(slot_hash.release());
        slot_hash_bits = slot_hash_bits ? slot_hash_bits + 1 : 16;
        slot_hash.reset(static_cast<uint64_t*>(zeroed_block(sizeof(uint64_t) << slot_hash_bits)));
        for (size_t i = 0; i < old_size; ++i)
            if (old[i]) hash_insert(uint32_t(old[i] >> 32), uint32_t(old[i]) - 1);
    }
    symdb_type*& new_slot(uint64_t offset) {
        if (slot_count == UINT32_MAX - 1) throw std::bad_alloc();
        const uint32_t n = slot_count;
        if ((n & (slot_chunk_size - 1)) == 0)
            slot_chunks.emplace_back(static_cast<symdb_type**>(zeroed_block(sizeof(symdb_type*) * slot_chunk_size)));
        ++slot_count;
        if (offset > UINT32_MAX) {
            wide_slots.emplace(offset, n);
        } else {
            if (!slot_hash || (size_t(slot_count) * 2 >> slot_hash_bits) != 0) grow_hash();
            hash_insert(uint32_t(offset), n);
        }
        return slot_by_number(n);
    }
    // Calls `visit` once with each slot whose offset lies in [from, to].
    template <class Visit>
    void for_slots_in(uint64_t from, uint64_t to, Visit&& visit) {
        for (auto& [offset, n] : wide_slots)
            if (offset >= from && offset <= to) visit(slot_by_number(n));
        if (!slot_hash || from > to || from > UINT32_MAX) return;
        to = std::min<uint64_t>(to, UINT32_MAX);
        const size_t size = size_t(1) << slot_hash_bits, mask = size - 1;
        auto take = [&](uint64_t e) {
            const uint64_t offset = e >> 32;
            if (e && offset >= from && offset <= to) visit(slot_by_number(uint32_t(e) - 1));
        };
        if ((to >> 2) - (from >> 2) + 1 >= size) {
            for (size_t i = 0; i < size; ++i) take(slot_hash[i]);
            return;
        }
        // The home buckets of the range, then the probe run behind them:
        // an entry lies at or after its home, with no empty bucket between.
        size_t i = hash_home(uint32_t(from));
        for (size_t k = (to >> 2) - (from >> 2) + 1; k; --k, i = (i + 1) & mask) take(slot_hash[i]);
        for (; slot_hash[i] && i != hash_home(uint32_t(from)); i = (i + 1) & mask) take(slot_hash[i]);
    }

    std::unordered_map<uint64_t, dwarf_abbrev_table> abbrevs;
    std::unordered_map<uint64_t, std::vector<dwarf_plan_step>> abbrev_plans;   // by table offset
    std::unordered_map<std::string, symdb_module*> modules;    // by full name: the first wins
    // Names of subprograms and variables by DIE offset, in the order of
    // the offsets (entries are read in that order).
    struct declared_name {
        uint64_t die;
        const char* name;
        uint32_t length;
    };
    std::vector<declared_name> declared_names;
    void declare_name(uint64_t die, const char* name, uint32_t length) {
        if (declared_names.empty() || declared_names.back().die < die) {
            declared_names.push_back({die, name, length});
            return;
        }
        auto it = std::lower_bound(declared_names.begin(), declared_names.end(), die,
                                   [](const declared_name& n, uint64_t d) { return n.die < d; });
        if (it != declared_names.end() && it->die == die)
            *it = {die, name, length};
        else
            declared_names.insert(it, {die, name, length});
    }
    const declared_name* declared_name_of(uint64_t die) const {
        auto it = std::lower_bound(declared_names.begin(), declared_names.end(), die,
                                   [](const declared_name& n, uint64_t d) { return n.die < d; });
        return it != declared_names.end() && it->die == die ? &*it : nullptr;
    }
    std::vector<scope_entry> scopes;
    std::vector<aggregate> aggregates;
    // Finished aggregates whose lists keep their room for the next ones.
    std::vector<aggregate> spare_aggregates;
    dwarf_cfa_index cfa;
    bool cfa_built = false;
    bool warned_other_unit = false, warned_no_fde = false;
    // Chained abbreviation tables: a unit giving offset 0 takes the table
    // behind the previous one (0: none known yet).
    bool chained_abbrevs = false;
    uint64_t chained_offset = 0;

    // Predefined types: by type code, pointers to each, and by use.
    symdb_type* by_code[predefined_codes] = {};
    symdb_type* pointer_to[predefined_codes] = {};
    symdb_type* unknown = nullptr;
    symdb_type* void_type = nullptr;
    symdb_type* char_type = nullptr;
    symdb_type* function_void = nullptr;
    symdb_type* pointer_void = nullptr;
    symdb_type* pointer_method = nullptr;   // pointer to "void (void::*)()": GHS's added "__vptr"
    symdb_type* spe_s16 = nullptr, *spe_u16 = nullptr, *spe_s32 = nullptr, *spe_u32 = nullptr;
    bool gcc3 = false;                      // a producer chose the Itanium ABI for the load
    uint32_t generated_names = 0;

    // PACK / FASTPACK: the open batch of staged types (type_stage.h). Its
    // slots run from the first DIE offset of its first unit to the highest
    // offset a forward record was made for; the symbols added since it
    // opened follow the list ends noted then.
    bool packing = false;
    bool batch_open = false;
    // Bodies of types not staged (members above all) come from a pool
    // chunk of their own, so that the type records lie close together for
    // the walks of the type list; larger ones from the pool itself.
    pool_chunk* body_chunk = nullptr;
    static constexpr size_t body_chunk_block_max = 65536;
    // Member names stored lately, by a hash of their text: the members of
    // one name share one copy (most structures use a few names). Staged
    // members keep copies of their own.
    struct kept_text {
        const char* text = nullptr;
        size_t length = 0;
    };
    static constexpr size_t member_name_slots = 1024;
    kept_text member_names[member_name_slots];
    bool batch_announce = false;   // DIAG: the unit that opened it names it
    uint64_t batch_first = 0, batch_highest = 0;
    symdb_header* batch_globals = nullptr;
    symdb_header* batch_locals = nullptr;
    symdb_header* batch_functions = nullptr;

    symdb_type*& slot(uint64_t offset) {
        if (offset <= UINT32_MAX && slot_hash) {
            // One probe run finds the slot or the bucket a new one takes.
            const size_t mask = (size_t(1) << slot_hash_bits) - 1;
            size_t i = hash_home(uint32_t(offset));
            for (; slot_hash[i]; i = (i + 1) & mask)
                if ((slot_hash[i] >> 32) == offset) return slot_by_number(uint32_t(slot_hash[i]) - 1);
            if ((size_t(slot_count + 1) * 2 >> slot_hash_bits) == 0 && slot_count < UINT32_MAX - 1) {
                const uint32_t n = slot_count;
                if ((n & (slot_chunk_size - 1)) == 0)
                    slot_chunks.emplace_back(
                        static_cast<symdb_type**>(zeroed_block(sizeof(symdb_type*) * slot_chunk_size)));
                ++slot_count;
                slot_hash[i] = (offset << 32) | (uint64_t(n) + 1);
                return slot_by_number(n);
            }
        }
        const uint32_t found = find_slot(offset);
        return found ? slot_by_number(found - 1) : new_slot(offset);
    }
    symdb_type* peek(uint64_t offset) const {
        const uint32_t found = find_slot(offset);
        return found ? slot_chunks[(found - 1) >> slot_chunk_bits][(found - 1) & (slot_chunk_size - 1)]
                     : nullptr;
    }
};

dwarf_state::dwarf_state() = default;
dwarf_state::~dwarf_state() = default;
dwarf_state::dwarf_state(dwarf_state&&) noexcept = default;
dwarf_state& dwarf_state::operator=(dwarf_state&&) noexcept = default;

namespace {

struct walker {
    walker(load_job& j, dwarf_state& ds)
        : job(j), d(ds), t(*ds.tables), st(*j.symbols), opt(j.elf.options), sec(ds.sections) {}

    load_job& job;
    dwarf_state& d;
    dwarf_reader_tables& t;
    symdb_state& st;
    const elf_options& opt;
    const dwarf_sections& sec;
    dwarf_unit_header unit{};
    dwarf_unit_record* record = nullptr;
    const dwarf_abbrev_table* abbrevs = nullptr;
    // One step per abbrevs->attr_forms; null for units whose offsets or
    // addresses are not 4 bytes (read by the general path).
    const dwarf_plan_step* plan = nullptr;
    symdb_module* module = nullptr;
    symdb_symbol* function = nullptr;
    uint64_t function_start = 0, function_end = 0;
    uint32_t frame_register = 1;
    std::vector<dwarf_cfa_span> frame_spans;   // a frame-base list of the current function
    std::vector<std::pair<symdb_symbol*, symdb_type*>> sized;   // static variables: end set at the unit end
    std::vector<dwarf_piece> pieces;   // a variable's location in mixed pieces
    bool c_names = false;
    bool itanium_names = false;   // the unit's mangled names are the Itanium ABI's
    // An absent accessibility follows DWARF 2's defaults (members public,
    // bases private) in units of version 2 and in those of g++ before 4.6,
    // which kept them in later versions too; else DWARF 3's (entries of a
    // class private, of a structure or union public). clang leaves out
    // what DWARF 3's defaults give in every version.
    bool version2_access = false;
    // The record of the entry being read (reset group by group, reset_attrs)
    // and a unit entry's indexed values.
    die_attrs attrs;
    deferred_values unit_deferred;

    const dwarf_section_view& view(int id) const { return sec.sec[id]; }
    [[noreturn]] void bad() { load_error_wrong_item(job); }
    void warn() { load_warn_wrong_item(job); }

    uint64_t fixed_at(const dwarf_section_view& v, uint64_t offset, int n, bool* ok) const {
        if (offset > v.size || uint64_t(n) > v.size - offset) {
            *ok = false;
            return 0;
        }
        return dwarf_fixed(v.data + offset, n, sec.big_endian);
    }

    // --- strings and indexed values -----------------------------------------------------

    // A text of a string section at an offset; null when outside it.
    const char* section_text(int id, uint64_t offset, uint32_t* length) {
        const dwarf_section_view& v = view(id);
        if (!v.present) bad();
        if (offset >= v.size) {
            warn();
            offset = 0;
            if (!v.size) return nullptr;
        }
        const char* s = reinterpret_cast<const char*>(v.data + offset);
        const void* nul = std::memchr(s, 0, v.size - offset);
        *length = uint32_t(nul ? static_cast<const char*>(nul) - s : v.size - offset);
        return s;
    }

    const char* text_of(const dwarf_value& v, uint32_t* length) {
        switch (v.cls) {
        case dwv_string: *length = uint32_t(v.length); return v.text;
        case dwv_strp: return section_text(dws_str, v.u, length);
        case dwv_line_strp: return section_text(dws_line_str, v.u, length);
        case dwv_strx: {
            bool ok = true;
            const uint64_t at = record->str_offsets_base + v.u * unit.offset_size;
            const uint64_t off = fixed_at(view(dws_str_offsets), at, unit.offset_size, &ok);
            if (!ok) {
                warn();
                return nullptr;
            }
            return section_text(dws_str, off, length);
        }
        default: return nullptr;
        }
    }

    bool address_at(uint64_t index, uint32_t* out) const {
        bool ok = true;
        *out = uint32_t(fixed_at(view(dws_addr), record->addr_base + index * unit.address_size, unit.address_size,
                                 &ok));
        return ok;
    }
    static bool address_thunk(const void* ctx, uint64_t index, uint32_t* out) {
        return static_cast<const walker*>(ctx)->address_at(index, out);
    }

    uint64_t address_of(const dwarf_value& v) {
        if (v.cls == dwv_addrx) {
            uint32_t a = 0;
            if (!address_at(v.u, &a)) warn();
            return a;
        }
        return v.u;
    }

    // --- type index ---------------------------------------------------------------------

    bool is_constant(const dwarf_value& v) const { return v.cls == dwv_constant; }

    // The type for a DIE offset: an empty slot gets a forward record.
    symdb_type* type_at(uint64_t offset) {
        if (offset == 0) return t.unknown;
        // The reference as the unit's 32-bit relative offset: a wrapped
        // one lies before the section. -14 is a known producer fault.
        const int32_t relative = int32_t(uint32_t(offset - unit.offset));
        const int64_t absolute = int64_t(unit.offset) + relative;
        if (relative == compiler_fault_offset || (absolute < 0 && opt.global_types)) {
            load_warning(job, "#load_compbug");
            return t.unknown;
        }
        if (!opt.global_types && absolute < int64_t(unit.offset)) load_error_need_global_types(job);
        offset = uint64_t(absolute);
        if (offset >= view(dws_info).size) {
            warn();
            return t.unknown;
        }
        symdb_type*& s = t.slot(offset);
        if (!s) {
            symdb_type h{};
            h.code = tc_forward;
            h.size = int32_t(offset);
            if (t.packing) {
                s = type_stage_add(st, h, nullptr, 0);
                t.batch_highest = std::max(t.batch_highest, offset);
            } else {
                s = symdb_add_type_empty(st, h);
            }
        }
        return s;
    }

    symdb_type* new_type(const symdb_type& h, const char* name, size_t n) {
        ++d.counts.types;
        if (t.packing) return type_stage_add(st, h, name, int(n));
        return n ? symdb_add_type(st, h, name, int(n)) : symdb_add_type_empty(st, h);
    }

    // A block for a type's body: the staging pool while types are staged,
    // else the bodies' chunk (aligned as the pool's blocks).
    void* body_alloc(size_t size) {
        if (t.packing) return type_stage_alloc(st, size);
        size = size ? (size + alignof(void*) - 1) & ~(alignof(void*) - 1) : alignof(void*);
        pool_chunk* c = t.body_chunk;
        if (!c || size_t(c->end - c->pos) < size) {
            if (size > dwarf_reader_tables::body_chunk_block_max) return symdb_alloc(st, size);
            c = t.body_chunk = symdb_side_chunk(st, 0);
        }
        void* block = c->pos;
        c->pos += size;
        return block;
    }

    // A copy of a member's or enumerator's name beside the bodies.
    const char* body_text(const std::string& text) {
        char* copy = static_cast<char*>(body_alloc(text.size() + 1));
        std::memcpy(copy, text.data(), text.size());
        copy[text.size()] = 0;
        return copy;
    }

    // A member's name: a copy shared with the members of the same name
    // met lately (staged members get their own).
    const char* member_name(const std::string& text) {
        if (t.packing) return body_text(text);
        size_t h = text.size();
        for (const char c : text) h = h * 31 + uint8_t(c);
        dwarf_reader_tables::kept_text& k = t.member_names[h & (dwarf_reader_tables::member_name_slots - 1)];
        if (!k.text || k.length != text.size() || std::memcmp(k.text, text.data(), text.size()) != 0)
            k = {body_text(text), text.size()};
        return k.text;
    }

    // A committed record about to change while types are staged: the
    // commit maps its references into the stage (once).
    void mark_changed(symdb_type* rec) {
        if (!t.packing || type_stage_contains(st, rec) || (rec->flags & symtf_staged)) return;
        rec->flags = uint8_t(rec->flags | symtf_staged);
        type_stage_add_extra(st, rec);
    }

    void set_name(symdb_type* rec, const char* name, size_t n) {
        if (type_stage_contains(st, rec)) type_stage_store(st, rec, name, int(n));
        else symdb_set_record_text(st, rec, name, int(n));
    }

    // Stores a type record under the DIE offset (a forward record there is
    // completed in place, so earlier users see the final type).
    symdb_type* store_type(uint64_t die, const symdb_type& h, const char* name, size_t n) {
        symdb_type*& s = t.slot(die);
        if (!s) return s = new_type(h, name, n);
        symdb_type* old = s;
        const bool same_alias = old->code == symt_indirect && old->name_length == n &&
                                (n == 0 || std::memcmp(old->name, name, n) == 0);
        mark_changed(old);
        if (old->code == tc_forward || same_alias) {
            if (n) set_name(old, name, n);
            old->size = h.size;
            type_copy_count_or_second(*old, h);
            old->base = h.base;
            old->loader_word = h.loader_word;
            old->flags |= h.flags;
            old->code = h.code;
            ++d.counts.types;
            return old;
        }
        if (old->code == symt_indirect) {
            symdb_type* fresh = new_type(h, name, n);
            old->base = fresh;
            return s = fresh;
        }
        bad();
    }

    // --- predefined types -----------------------------------------------------------------

    symdb_type* predefined(uint8_t code, int32_t size, int32_t count, const char* name, void* base = nullptr) {
        return dwarf_predefined_type(st, code, size, count, name, base);
    }

    // The predefined types in their order, kept by type code (the
    // fundamental-type codes 1-21 and 24/25 for the long long types; the
    // codes without a type of their own give "UNKNOWN"), then a nameless
    // pointer to each code's type.
    void make_predefined(bool spe) {
        symdb_type** c = t.by_code;
        t.unknown = predefined(tc_void, 0, 0, "UNKNOWN");
        for (int i = 0; i < predefined_codes; ++i) c[i] = t.unknown;
        t.void_type = c[20] = predefined(tc_void, 0, 0, "void");
        c[21] = predefined(tc_boolean, 1, 0, "boolean");
        t.char_type = c[1] = c[2] = predefined(tc_signed, 1, 0, "char");
        c[4] = c[5] = predefined(tc_signed, 2, 0, "short");
        c[10] = c[11] = predefined(tc_signed, 4, 0, "long");
        // METAWARE: code 25 holds the signed long long, the unsigned one
        // goes to 26 (where SPE's opaque vector type takes its place).
        c[24] = predefined(tc_signed, 8, 0, "long long");
        if (opt.metaware) c[25] = c[24];
        c[7] = c[8] = predefined(tc_signed, 4, 0, "int");
        c[3] = predefined(tc_unsigned, 1, 0, "unsigned char");
        c[6] = predefined(tc_unsigned, 2, 0, "unsigned short");
        c[12] = predefined(tc_unsigned, 4, 0, "unsigned long");
        if (!(opt.metaware && spe)) c[opt.metaware ? 26 : 25] = predefined(tc_unsigned, 8, 0, "unsigned long long");
        c[9] = predefined(tc_unsigned, 4, 0, "unsigned int");
        c[14] = predefined(tc_float, 4, 1, "float");
        c[15] = c[16] = predefined(tc_float, 8, 2, "double");
        t.function_void = predefined(symt_function, 0, 0, nullptr, t.void_type);
        if (spe) {
            c[26] = predefined(tc_signed, 8, 0, "__ev64_opaque__");
            c[26]->flags |= spe_opaque_flag;
            c[27] = predefined(tc_float, 4, 1, "__ev64_fs__");
            c[32] = predefined(tc_signed, 8, 0, "__ev64_s64__");
            c[33] = predefined(tc_unsigned, 8, 0, "__ev64_u64__");
            static const char* const halves[] = {"h0", "h1", "h2", "h3"};
            static const char* const words[] = {"w0", "w1"};
            t.spe_s16 = c[28] = spe_vector("__ev64_s16__", c[4], halves, 4);
            t.spe_u16 = c[29] = spe_vector("__ev64_u16__", c[6], halves, 4);
            t.spe_s32 = c[30] = spe_vector("__ev64_s32__", c[7], words, 2);
            t.spe_u32 = c[31] = spe_vector("__ev64_u32__", c[9], words, 2);
        }
        t.pointer_void = c[13] = predefined(symt_pointer, 4, 0, nullptr, t.void_type);
        for (int i = 0; i < predefined_codes; ++i) t.pointer_to[i] = predefined(symt_pointer, 4, 0, nullptr, c[i]);
        // Pointers to member functions are two words (function and adjustment).
        symdb_type* method_pointer =
            predefined(symt_member_function_pointer, 8, 0, "void (void::*)()", t.function_void);
        method_pointer->flags |= 0x10;
        t.pointer_method = predefined(symt_pointer, 4, 0, nullptr, method_pointer);
        fill_base_types();
    }

    // The program's base-type table from the predefined types.
    void fill_base_types() {
        static constexpr uint8_t codes[symbt_count] = {20, 21, 1, 2, 4, 7, 10, 24, 3, 6, 9, 12, 25, 14, 15, 13, 13};
        symdb_program& p = *st.build.current;
        for (int i = 0; i < symbt_count; ++i) p.base_types[i] = t.by_code[codes[i]];
    }

    // An SPE vector of 64 bits as a structure of n equal fields.
    symdb_type* spe_vector(const char* name, symdb_type* field, const char* const* names, int n) {
        auto* m = static_cast<symdb_member*>(symdb_alloc(st, sizeof(symdb_member) * size_t(n)));
        const uint32_t bits = 64u / uint32_t(n);
        for (int i = 0; i < n; ++i) {
            m[i] = symdb_member{};
            m[i].bit_offset = uint32_t(i) * bits;
            m[i].name = names[i];
            m[i].name_length = uint16_t(std::strlen(names[i]));
            m[i].type = field;
        }
        return predefined(symt_struct, 8, n, name, m);
    }

    // --- attributes -------------------------------------------------------------------------

    void keep_text(const dwarf_value& v, const char** out, uint32_t* length) {
        uint32_t n = 0;
        const char* s = text_of(v, &n);
        if (!s) return;
        *out = s;
        *length = n;
    }

    // The forms most attributes come in, read here without the general
    // reader; false for every other form (and at the end of the unit, where
    // the general reader reports it). The value is the one
    // dwarf_entry_cursor::value gives.
    static bool quick_value(dwarf_entry_cursor& c, uint32_t form, dwarf_value& v) {
        int n;
        uint8_t cls = dwv_constant;
        switch (form) {
        case dwf_data1: case dwf_flag: n = 1; break;
        case dwf_data2: n = 2; break;
        case dwf_data4: n = 4; break;
        case dwf_ref1: n = 1; cls = dwv_reference; break;
        case dwf_ref2: n = 2; cls = dwv_reference; break;
        case dwf_ref4: n = 4; cls = dwv_reference; break;
        case dwf_strp:
            if (c.unit->offset_size != 4) return false;
            n = 4;
            cls = dwv_strp;
            break;
        case dwf_flag_present:
            v.form = form;
            v.u = 1;
            return true;
        default: return false;
        }
        if (c.end - c.p < n) return false;
        v.form = form;
        v.cls = cls;
        v.u = dwarf_fixed(c.p, n, c.big_endian);
        if (cls == dwv_reference) v.u += c.unit->offset;
        c.p += n;
        return true;
    }

    // The plan of an abbreviation table: one step per attribute (see
    // dwarf_plan_op). Valid for units with 4-byte offsets and addresses.
    std::vector<dwarf_plan_step> make_plan(const dwarf_abbrev_table& table) {
        std::vector<dwarf_plan_step> plan(table.attr_forms.size());
        for (size_t i = 0; i < plan.size(); ++i) {
            const dwarf_attr_form& af = table.attr_forms[i];
            dwarf_plan_step& s = plan[i];
            s.form = af.form;
            // The forms of a fixed size (or none): their size and class.
            switch (af.form) {
            case dwf_data1: case dwf_flag: s.size = 1; break;
            case dwf_data2: s.size = 2; break;
            case dwf_data4: s.size = 4; break;
            case dwf_ref1: s.size = 1; s.cls = dwv_reference; break;
            case dwf_ref2: s.size = 2; s.cls = dwv_reference; break;
            case dwf_ref4: s.size = 4; s.cls = dwv_reference; break;
            case dwf_strp: s.size = 4; s.cls = dwv_strp; break;
            case dwf_sec_offset: s.size = 4; s.cls = dwv_sec_offset; break;
            case dwf_addr: s.size = 4; s.cls = dwv_address; break;
            case dwf_flag_present: s.value = 1; break;
            case dwf_implicit_const: s.value = uint64_t(af.implicit_const); s.is_signed = true; break;
            case dwf_string:
                if (af.name == at_name) s.op = dpo_name_string;
                continue;
            default: continue;   // general
            }
            const bool constant = s.cls == dwv_constant;
            switch (af.name) {
            case at_sibling: s.op = dpo_ignore; break;
            case at_name: if (s.cls == dwv_strp) s.op = dpo_name_strp; break;
            case at_decl_file: s.op = dpo_decl_file; break;
            case at_decl_line: s.op = dpo_decl_line; break;
            case at_type: if (s.cls == dwv_reference) s.op = dpo_type; break;
            case at_byte_size: s.op = dpo_byte_size; break;
            case at_bit_size: s.op = dpo_bit_size; break;
            case at_bit_offset: s.op = dpo_bit_offset; break;
            case at_data_bit_offset: s.op = dpo_data_bit_offset; break;
            case at_data_member_location: if (constant) s.op = dpo_member_location; break;
            case at_external: s.op = dpo_external; break;
            case at_declaration: s.op = dpo_declaration; break;
            case at_artificial: s.op = dpo_artificial; break;
            case at_encoding: s.op = dpo_encoding; break;
            case at_accessibility: s.op = dpo_accessibility; break;
            case at_lower_bound: if (constant) s.op = dpo_lower; break;
            case at_upper_bound: if (constant) s.op = dpo_upper; break;
            case at_count: if (constant) s.op = dpo_count; break;
            case at_low_pc: s.op = dpo_low_pc; break;
            case at_high_pc: s.op = dpo_high_pc; break;
            case at_base_types: break;   // general: refused there
            default: {
                // Whatever the attribute switch does not read is counted
                // there: ask it, on a scratch record.
                die_attrs scratch;
                dwarf_value probe;
                probe.form = af.form;
                const auto before = d.counts.unknown_attributes;
                attribute(af.name, probe, scratch);
                if (d.counts.unknown_attributes != before) {
                    d.counts.unknown_attributes = before;
                    s.op = dpo_unknown;
                }
                break;
            }
            }
            if (s.op == dpo_general) s.size = 0;   // the general reader takes it
            s.big_shift = uint8_t(32 - 8 * s.size);
            s.little_mask = s.size == 4 ? 0xFFFFFFFFu : (uint32_t(1) << 8 * s.size) - 1;
            s.base_mask = s.size && s.cls == dwv_reference ? ~uint64_t(0) : 0;
        }
        return plan;
    }

    // One attribute through the general reader and the attribute switch.
    void general_attribute(dwarf_entry_cursor& c, const dwarf_attr_form& af, die_attrs& r) {
        dwarf_value v;
        if (!quick_value(c, af.form, v) && !c.value(af.form, af.implicit_const, v)) bad();
        attribute(af.name, v, r);
    }

    // An entry's attributes by its abbreviation's plan: each step stores
    // its value as attribute() would; every attribute within 4 bytes of the
    // unit's end, and every step the plan leaves to it, goes the general way.
    // A step reads 4 bytes and cuts its value out (none for size 0), with
    // no branch on the form or the size.
    void read_planned(dwarf_entry_cursor& c, const dwarf_abbrev& a, die_attrs& r) {
        const dwarf_plan_step* steps = plan + a.first;
        const dwarf_attr_form* forms = abbrevs->attr_forms.data() + a.first;
        const bool big = sec.big_endian;
        for (uint32_t i = 0; i < a.count; ++i) {
            const dwarf_plan_step& s = steps[i];
            if (c.end - c.p < 4) {
                general_attribute(c, forms[i], r);
                continue;
            }
            uint32_t w;
            std::memcpy(&w, c.p, 4);
            if (big != (std::endian::native == std::endian::big)) w = __builtin_bswap32(w);
            uint64_t u = big ? uint64_t(w) >> s.big_shift : uint64_t(w & s.little_mask);
            u = (u | s.value) + (unit.offset & s.base_mask);
            c.p += s.size;
            switch (s.op) {
            case dpo_general: general_attribute(c, forms[i], r); break;
            case dpo_ignore: break;
            case dpo_unknown: ++d.counts.unknown_attributes; break;
            case dpo_name_strp: {
                r.mark(dag_name);
                uint32_t n = 0;
                if (const char* text = section_text(dws_str, u, &n)) {
                    r.name = text;
                    r.name_length = n;
                }
                break;
            }
            case dpo_name_string: {
                const void* nul = std::memchr(c.p, 0, size_t(c.end - c.p));
                if (!nul) {
                    general_attribute(c, forms[i], r);   // refuses it
                    break;
                }
                r.mark(dag_name);
                r.name = reinterpret_cast<const char*>(c.p);
                r.name_length = uint32_t(static_cast<const uint8_t*>(nul) - c.p);
                c.p = static_cast<const uint8_t*>(nul) + 1;
                break;
            }
            case dpo_decl_file: r.mark(dag_decl_file); r.decl_file = uint32_t(u); break;
            case dpo_decl_line: r.mark(dag_decl_line); r.decl_line = uint32_t(u); break;
            case dpo_type: r.mark(dag_type); r.has_type = true; r.type = u; break;
            case dpo_byte_size: r.mark(dag_byte_size); r.has_byte_size = true; r.byte_size = u; break;
            case dpo_bit_size: r.mark(dag_bit_size); r.has_bit_size = true; r.bit_size = u; break;
            case dpo_bit_offset: r.mark(dag_bit_offset); r.has_bit_offset = true; r.bit_offset = u; break;
            case dpo_data_bit_offset:
                r.mark(dag_data_bit_offset);
                r.has_data_bit_offset = true;
                r.data_bit_offset = u;
                break;
            case dpo_member_location: {
                r.mark(dag_member_location);
                r.has_member_location = true;
                dwarf_value v;
                v.form = s.form;
                v.cls = dwv_constant;
                v.is_signed = s.is_signed;
                v.u = u;
                r.member_location = v;
                break;
            }
            case dpo_external: r.mark(dag_external); r.external = u != 0; break;
            case dpo_declaration: r.mark(dag_declaration); r.declaration = u != 0; break;
            case dpo_artificial: r.mark(dag_artificial); r.artificial = u != 0; break;
            case dpo_encoding: r.mark(dag_encoding); r.encoding = uint32_t(u); break;
            case dpo_accessibility: r.mark(dag_accessibility); r.accessibility = uint32_t(u); break;
            case dpo_lower: r.mark(dag_lower); r.has_lower = true; r.lower = int64_t(u); break;
            case dpo_upper: r.mark(dag_upper); r.has_upper = true; r.upper = int64_t(u); break;
            case dpo_count: r.mark(dag_count); r.has_count = true; r.count = int64_t(u); break;
            case dpo_low_pc: r.mark(dag_low); r.has_low = true; r.low_pc = u; break;
            case dpo_high_pc:
                r.mark(dag_high);
                r.has_high = true;
                r.high_is_length = s.cls == dwv_constant;
                r.high_pc = u;
                break;
            }
        }
    }

    void read_attributes(dwarf_entry_cursor& c, const dwarf_abbrev& a, die_attrs& r, deferred_values* deferred) {
        if (plan && !deferred) {
            read_planned(c, a, r);
            return;
        }
        for (uint32_t i = 0; i < a.count; ++i) {
            const dwarf_attr_form& af = abbrevs->attr_forms[a.first + i];
            dwarf_value v;
            if (!quick_value(c, af.form, v) && !c.value(af.form, af.implicit_const, v)) bad();
            const bool indexed = v.cls == dwv_strx || v.cls == dwv_addrx || v.cls == dwv_loclistx ||
                                 v.cls == dwv_rnglistx;
            if (deferred && indexed) {
                // The unit's *_base attributes may follow their users.
                if (deferred->count < 4) {
                    deferred->values[deferred->count] = v;
                    deferred->attrs[deferred->count++] = af.name;
                }
                continue;
            }
            attribute(af.name, v, r);
        }
    }

    void attribute(uint32_t name, const dwarf_value& v, die_attrs& r) {
        switch (name) {
        case at_name: r.mark(dag_name); keep_text(v, &r.name, &r.name_length); break;
        case at_linkage_name:
        case at_mips_linkage_name: r.mark(dag_linkage); keep_text(v, &r.linkage, &r.linkage_length); break;
        case at_producer: r.mark(dag_producer); keep_text(v, &r.producer, &r.producer_length); break;
        case at_comp_dir: r.mark(dag_comp_dir); keep_text(v, &r.comp_dir, &r.comp_dir_length); break;
        case at_low_pc: r.mark(dag_low); r.has_low = true; r.low_pc = address_of(v); break;
        case at_high_pc:
            r.mark(dag_high);
            r.has_high = true;
            r.high_is_length = v.cls == dwv_constant;
            r.high_pc = r.high_is_length ? v.u : address_of(v);
            break;
        case at_ranges: r.mark(dag_ranges); r.has_ranges = true; r.ranges = v.u; r.ranges_class = v.cls; break;
        case at_location: r.mark(dag_location); r.has_location = true; r.location = v; break;
        case at_frame_base: r.mark(dag_frame_base); r.has_frame_base = true; r.frame_base = v; break;
        case at_static_link: r.mark(dag_static_link); r.has_static_link = true; r.static_link = v; break;
        case at_data_member_location:
            r.mark(dag_member_location);
            r.has_member_location = true;
            r.member_location = v;
            break;
        case at_byte_size: r.mark(dag_byte_size); r.has_byte_size = true; r.byte_size = v.u; break;
        case at_bit_size: r.mark(dag_bit_size); r.has_bit_size = true; r.bit_size = v.u; break;
        case at_bit_offset: r.mark(dag_bit_offset); r.has_bit_offset = true; r.bit_offset = v.u; break;
        case at_data_bit_offset:
            r.mark(dag_data_bit_offset);
            r.has_data_bit_offset = true;
            r.data_bit_offset = v.u;
            break;
        case at_type:
            r.mark(dag_type);
            if (v.cls == dwv_reference) {
                r.has_type = true;
                r.type = v.u;
            } else {
                r.has_type = true;   // ref_sig8 and foreign references: "UNKNOWN"
                r.type = 0;
            }
            break;
        case at_containing_type:
            if (v.cls == dwv_reference) {
                r.mark(dag_containing_type);
                r.has_containing_type = true;
                r.containing_type = v.u;
            }
            break;
        case at_completes:
            if (v.cls == dwv_reference) {
                r.mark(dag_completes);
                r.has_completes = true;
                r.completes = v.u;
            }
            break;
        case at_abstract_origin:
            if (v.cls == dwv_reference) {
                r.mark(dag_abstract_origin);
                r.has_abstract_origin = true;
                r.abstract_origin = v.u;
            }
            break;
        case at_external: r.mark(dag_external); r.external = v.u != 0; break;
        case at_decl_file: r.mark(dag_decl_file); r.decl_file = uint32_t(v.u); break;
        case at_decl_line: r.mark(dag_decl_line); r.decl_line = uint32_t(v.u); break;
        case at_declaration: r.mark(dag_declaration); r.declaration = v.u != 0; break;
        case at_artificial: r.mark(dag_artificial); r.artificial = v.u != 0; break;
        case at_const_value:
            if (v.cls == dwv_constant) {
                r.mark(dag_const_value);
                r.has_const_value = true;
                r.const_value = int64_t(v.u);
                r.const_signed = v.form == dwf_sdata || v.form == dwf_implicit_const;
            }
            break;
        case at_encoding: r.mark(dag_encoding); r.encoding = uint32_t(v.u); break;
        case at_language: r.mark(dag_language); r.language = uint32_t(v.u); break;
        case at_accessibility: r.mark(dag_accessibility); r.accessibility = uint32_t(v.u); break;
        case at_virtuality: r.mark(dag_virtuality); r.virtuality = uint32_t(v.u); break;
        case at_vtable_elem_location: r.mark(dag_vtable_index); vtable_index(v, r); break;
        case at_object_pointer: r.mark(dag_object_pointer); r.has_object_pointer = true; break;
        case at_inline: r.mark(dag_inline); r.inline_code = int64_t(v.u); break;
        case at_lower_bound:
            if (v.cls == dwv_constant) {
                r.mark(dag_lower);
                r.has_lower = true;
                r.lower = int64_t(v.u);
            }
            break;
        case at_upper_bound:
            if (v.cls == dwv_constant) {
                r.mark(dag_upper);
                r.has_upper = true;
                r.upper = int64_t(v.u);
            }
            break;
        case at_count:
            if (v.cls == dwv_constant) {
                r.mark(dag_count);
                r.has_count = true;
                r.count = int64_t(v.u);
            }
            break;
        case at_start_scope: r.mark(dag_start_scope); r.start_scope = v.u; break;
        case at_stmt_list: r.mark(dag_stmt_list); r.stmt_list = v.u; break;
        case at_macro_info: r.mark(dag_macros); r.macros = v.u; r.macro_form = 0; break;
        case at_macros: r.mark(dag_macros); r.macros = v.u; r.macro_form = 5; break;
        case at_gnu_macros: r.mark(dag_macros); r.macros = v.u; r.macro_form = 4; break;
        case at_str_offsets_base:
            r.mark(dag_str_offsets_base);
            r.has_str_offsets_base = true;
            r.str_offsets_base = v.u;
            break;
        case at_addr_base:
        case at_gnu_addr_base: r.mark(dag_addr_base); r.has_addr_base = true; r.addr_base = v.u; break;
        case at_rnglists_base:
        case at_gnu_ranges_base:
            r.mark(dag_rnglists_base);
            r.has_rnglists_base = true;
            r.rnglists_base = v.u;
            break;
        case at_loclists_base:
            r.mark(dag_loclists_base);
            r.has_loclists_base = true;
            r.loclists_base = v.u;
            break;
        case at_sibling: break;
        case at_base_types: bad();   // a unit's base types in another unit: not read
        default: ++d.counts.unknown_attributes; break;
        }
    }

    // DW_AT_vtable_elem_location: DW_OP_constu n (index n), DW_OP_deref
    // DW_OP_plus_uconst n (a byte offset: index n / 8, the size of a
    // pointer to member function) or a constant; other shapes give none.
    static void vtable_index(const dwarf_value& v, die_attrs& r) {
        if (v.cls == dwv_constant) {
            r.has_vtable_index = true;
            r.vtable_index = uint32_t(v.u);
            return;
        }
        if (v.cls != dwv_block || v.length == 0) return;
        const uint8_t* p = v.block;
        const uint8_t* end = p + v.length;
        uint64_t n = 0;
        uint64_t scale = 1;
        if (*p == op_constu) {
            ++p;
        } else if (v.length >= 2 && p[0] == op_deref && p[1] == op_plus_uconst) {
            p += 2;
            scale = 8;
        } else {
            return;
        }
        if (!dwarf_uleb(p, end, &n) || p != end) return;
        r.has_vtable_index = true;
        r.vtable_index = uint32_t(n / scale);
    }

    // --- ranges and lists -----------------------------------------------------------------------

    // The offset of a list in its section: .debug_ranges / .debug_loc
    // offsets as they are, DWARF 5 offsets and indexes through the unit's
    // base.
    bool list_offset(uint64_t value, uint8_t cls, int id, uint64_t base, uint64_t* out) {
        if (cls == dwv_rnglistx || cls == dwv_loclistx) {
            bool ok = true;
            const uint64_t rel = fixed_at(view(id), base + value * unit.offset_size, unit.offset_size, &ok);
            if (!ok) return false;
            *out = base + rel;
            return true;
        }
        *out = value;
        return true;
    }

    // Calls f(begin, end, expression, length) for each entry of a range
    // (expr null) or location list; base-address entries reset the base.
    template <class F>
    bool walk_list(bool locations, uint64_t value, uint8_t cls, F&& f) {
        const bool v5 = unit.version >= 5;
        const int id = locations ? (v5 ? dws_loclists : dws_loc) : (v5 ? dws_rnglists : dws_ranges);
        const dwarf_section_view& v = view(id);
        if (!v.present) return false;
        uint64_t offset;
        if (!list_offset(value, cls, id, locations ? record->loclists_base : record->rnglists_base, &offset))
            return false;
        if (offset >= v.size) return false;
        const bool absolute = opt.mri || opt.abs_lifetimes;
        uint64_t base = absolute ? 0 : record->low_pc;
        dwarf_entry_cursor c{v.data, v.data + offset, v.data + v.size, &unit, sec.big_endian};
        const int as = unit.address_size;
        for (int guard = 0; c.ok && c.p < c.end && guard < 1000000; ++guard) {
            uint64_t b = 0, e = 0;
            if (!v5) {
                b = c.fixed(as);
                e = c.fixed(as);
                if (!c.ok) return false;
                if (b == 0 && e == 0) return true;
                if (b == 0xFFFFFFFFu) {
                    base = e;
                    continue;
                }
                const uint8_t* expr = nullptr;
                uint64_t n = 0;
                if (locations) {
                    n = c.fixed(2);
                    if (!c.ok || n > uint64_t(c.end - c.p)) return false;
                    expr = c.p;
                    c.p += n;
                }
                f(b + base, e + base, expr, n);
                continue;
            }
            const uint8_t kind = uint8_t(c.fixed(1));
            uint32_t a = 0;
            bool has_range = true;
            switch (kind) {
            case 0: return true;   // end of list
            case 1:                // base_addressx
                if (!address_at(c.uleb(), &a)) return false;
                base = a;
                has_range = false;
                break;
            case 2:                // startx_endx
                if (!address_at(c.uleb(), &a)) return false;
                b = a;
                if (!address_at(c.uleb(), &a)) return false;
                e = a;
                break;
            case 3:                // startx_length
                if (!address_at(c.uleb(), &a)) return false;
                b = a;
                e = b + c.uleb();
                break;
            case 4:                // offset_pair
                b = base + c.uleb();
                e = base + c.uleb();
                break;
            case 5:                // loclists: default_location; rnglists: base_address
                if (locations) {
                    b = 0;
                    e = 0xFFFFFFFFu;
                } else {
                    base = c.fixed(as);
                    has_range = false;
                }
                break;
            case 6:                // loclists: base_address; rnglists: start_end
                if (locations) {
                    base = c.fixed(as);
                    has_range = false;
                } else {
                    b = c.fixed(as);
                    e = c.fixed(as);
                }
                break;
            case 7:                // loclists: start_end; rnglists: start_length
                b = c.fixed(as);
                e = locations ? c.fixed(as) : b + c.uleb();
                break;
            case 8:                // loclists: start_length
                if (!locations) return false;
                b = c.fixed(as);
                e = b + c.uleb();
                break;
            case 9:                // GNU view pair: skipped
                if (!locations) return false;
                c.uleb();
                c.uleb();
                has_range = false;
                break;
            default: return false;
            }
            if (!c.ok) return false;
            if (!has_range) continue;
            const uint8_t* expr = nullptr;
            uint64_t n = 0;
            if (locations) {
                n = c.uleb();
                if (!c.ok || n > uint64_t(c.end - c.p)) return false;
                expr = c.p;
                c.p += n;
            }
            f(b, e, expr, n);
        }
        return c.ok;
    }

    // The hull of the entry's ranges (DW_AT_low_pc/high_pc or DW_AT_ranges);
    // false when it has none.
    bool code_range(const die_attrs& r, uint64_t* lo, uint64_t* hi) {
        if (r.has_low && r.has_high) {
            *lo = r.low_pc;
            *hi = r.high_is_length ? r.low_pc + r.high_pc : r.high_pc;
            return *hi > *lo;
        }
        if (!r.has_ranges) return false;
        uint64_t a = ~uint64_t(0), b = 0;
        const bool ok = walk_list(false, r.ranges, r.ranges_class, [&](uint64_t s, uint64_t e, const uint8_t*, uint64_t) {
            if (e <= s || (s == 0 && !opt.zero_symbols)) return;
            a = std::min(a, s);
            b = std::max(b, e);
        });
        if (!ok) warn();
        if (b <= a) return false;
        *lo = a;
        *hi = b;
        return true;
    }

    // --- names ------------------------------------------------------------------------------

    // A name over 4,079 characters becomes a generated "@n".
    std::string keep_name(const char* s, uint32_t n) {
        if (!s) return std::string();
        if (n > name_max) return "@" + std::to_string(++t.generated_names);
        return std::string(s, n);
    }

    // --- scopes -----------------------------------------------------------------------------

    scope_entry& top() { return t.scopes.back(); }
    symdb_header* scope_symbol() { return t.scopes.empty() ? nullptr : top().symbol; }
    // The symbol of the innermost unit or namespace scope that has one.
    symdb_header* enclosing_unit_symbol() {
        for (auto e = t.scopes.rbegin(); e != t.scopes.rend(); ++e)
            if ((e->kind == sk_unit || e->kind == sk_namespace || e->kind == sk_bottom) && e->symbol) return e->symbol;
        return nullptr;
    }

    void open_scope(uint8_t kind, symdb_header* symbol, int aggregate_index = -1) {
        if (int(t.scopes.size()) >= scope_max) bad();
        scope_entry e;
        e.kind = kind;
        e.symbol = symbol;
        e.saved_function = function;
        e.aggregate = aggregate_index;
        e.saved_frame_register = frame_register;
        e.saved_function_start = function_start;
        e.saved_function_end = function_end;
        t.scopes.push_back(e);
    }

    void close_scope() {
        scope_entry e = t.scopes.back();
        t.scopes.pop_back();
        function = e.saved_function;
        frame_register = e.saved_frame_register;
        function_start = e.saved_function_start;
        function_end = e.saved_function_end;
        if (e.kind == sk_aggregate && aggregate_open(e.aggregate)) finish_aggregate(e.aggregate);
    }

    // An aggregate index that names a type still being built.
    bool aggregate_open(int index) const { return index >= 0 && size_t(index) < t.aggregates.size(); }

    aggregate* current_aggregate(uint32_t tag_a, uint32_t tag_b = 0, uint32_t tag_c = 0) {
        if (t.scopes.empty() || top().kind != sk_aggregate || !aggregate_open(top().aggregate)) return nullptr;
        aggregate& a = t.aggregates[size_t(top().aggregate)];
        return a.tag == tag_a || (tag_b && a.tag == tag_b) || (tag_c && a.tag == tag_c) ? &a : nullptr;
    }

    // --- units ------------------------------------------------------------------------------

    void compile_unit(const die_attrs& r, bool children) {
        dwarf_unit_record& u = *record;
        u.stmt_list = uint32_t(r.stmt_list);
        u.macros = uint32_t(r.macros);
        u.macro_form = r.macro_form;
        u.language = r.language;
        u.has_low_pc = r.has_low;
        if (r.comp_dir) u.comp_dir.assign(r.comp_dir, r.comp_dir_length);
        if (r.producer) u.producer.assign(r.producer, r.producer_length);
        u.name = r.name ? std::string(r.name, r.name_length) : "unnamed";
        if (t.batch_announce) {
            t.batch_announce = false;
            if (job.settings.diag) diag_printf("Start Module Types %d %s", int(t.batch_first), u.name.c_str());
        }
        uint64_t lo = 0, hi = 0;
        const bool ranged = code_range(r, &lo, &hi);
        u.low_pc = r.has_low ? uint32_t(r.low_pc) : 0;
        // C units name their tagged types "struct x", "union x", "enum x".
        const uint32_t language = set_language(r.language);
        set_demangle_style(u.producer);
        c_names = language == language_c;
        itanium_names = language == language_cplus || (st.demangle.options & dmo_itanium);
        version2_access = (unit.version < 3 && u.producer.find("clang version") == std::string::npos) ||
                          gxx_before_4_6(u.producer);
        // A unit at 0 without DW_AT_ranges is discarded code.
        u.suppressed = r.language && r.has_low && r.low_pc == 0 && !r.has_ranges && !opt.zero_symbols;
        symdb_module h{};
        h.kind = symk_module;
        h.flags = symf_global | symf_memory;
        h.access_class = job.classes.program;
        h.start = ranged ? uint32_t(lo) : (r.has_low ? uint32_t(r.low_pc) : no_value);
        h.end = ranged ? uint32_t(hi - 1) : (r.has_low ? uint32_t(r.low_pc) : 0);
        h.parent = st.build.current;
        h.loader_word = uint32_t(d.units.size());
        // Module name: the base name of DW_AT_name (the whole under MODULEPATH).
        std::string base = u.name;
        if (!opt.module_path && !(base.size() > 1 && base.front() == '<' && base.back() == '>')) {
            const size_t cut = base.find_last_of("/\\:]>");
            if (cut != std::string::npos) base = base.substr(cut + 1);
            const size_t semi = base.find(';');
            if (semi != std::string::npos) base.resize(semi);
        }
        module = symdb_add_module(st, h, base.c_str(), int(base.size()));
        u.module = module;
        ++d.counts.modules;
        t.modules.emplace(u.name, module);
        if (children) open_scope(sk_unit, u.suppressed ? nullptr : module);
    }

    // Whether a producer text names a compiler of the Itanium C++ ABI:
    // "GNU C" or "GNU C++" (any dialect) of major version 3 or more, or
    // clang.
    static bool itanium_producer(const std::string& p) {
        if (p.find("clang version") != std::string::npos) return true;
        if (p.rfind("GNU C", 0) != 0) return false;
        const size_t space = p.find(' ', 4);   // after "GNU C..." comes the version
        if (space == std::string::npos) return false;
        size_t i = space + 1;
        unsigned major = 0;
        bool digits = false;
        while (i < p.size() && p[i] >= '0' && p[i] <= '9' && major < 1000) {
            major = major * 10 + unsigned(p[i++] - '0');
            digits = true;
        }
        return digits && major >= 3;
    }

    // Whether a producer text names g++ before 4.6 ("GNU C++ 4.5.2").
    static bool gxx_before_4_6(const std::string& p) {
        if (p.rfind("GNU C++", 0) != 0) return false;
        const size_t space = p.find(' ', 4);
        if (space == std::string::npos) return false;
        unsigned major = 0, minor = 0;
        if (std::sscanf(p.c_str() + space + 1, "%u.%u", &major, &minor) < 1) return false;
        return major < 4 || (major == 4 && minor < 6);
    }

    // The demangling style of the program's names from the producer and
    // the dialect options; an Itanium producer chooses that ABI for the
    // rest of the load.
    void set_demangle_style(const std::string& producer) {
        if (itanium_producer(producer)) t.gcc3 = true;
        uint32_t style;
        if (t.gcc3 || opt.gcc3) style = dmo_itanium;
        else if (opt.gnu) style = opt.wrs ? 0x30 : 0x70;
        else if (opt.dialect) style = 3;
        else style = 1;
        symdb_demangle_state& dm = st.demangle;
        dm.q_marker = '_';
        if (!opt.gnu && !opt.dialect) {
            style += 4;
            dm.q_marker = 'B';
        }
        if (producer == "MetaWare") style = 0x2001;
        dm.options = style;
        // The Itanium demangler's pools are set up before the first name.
        if ((style & dmo_itanium) && !demangler_prepare(dm)) raise_out_of_memory();
    }

    // Records the unit's language as a loaded file; its language code.
    uint32_t set_language(uint32_t language) {
        uint32_t code = 512;
        const char* name = "ELF-ASM";
        switch (language) {
        case 0x01: case 0x02: case 0x0c: case 0x1d: case 0x2c: code = language_c; name = "ELF-C"; break;
        case 0x04: case 0x19: case 0x1a: case 0x21: code = language_cplus; name = "ELF-C++"; break;
        case 0x03: case 0x0d: code = 32; name = "ELF-ADA"; break;
        case 0x09: code = 8; name = "ELF"; break;
        case 0x0a: code = 4; name = "ELF-M2"; break;
        case 0x0b: code = 64; name = "ELF-JAVA"; break;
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

    // --- functions ----------------------------------------------------------------------------

    symdb_type* function_type_of(const die_attrs& r) {
        if (!r.has_type) return t.function_void;
        symdb_type* ret = type_at(r.type);
        if (ret->code == symt_function) return ret;
        symdb_type h{};
        h.code = symt_function;
        h.base = ret;
        return new_type(h, nullptr, 0);
    }

    // The attributes of an entry further on in the unit, read ahead (clang
    // writes the abstract instance of an inlined function behind its
    // concrete copies); false when the offset is outside the unit.
    bool read_ahead(uint64_t offset, die_attrs& out) {
        if (offset < unit.first_entry || offset >= unit.end) return false;
        const dwarf_section_view& info = view(dws_info);
        dwarf_entry_cursor c{info.data, info.data + offset, info.data + unit.end, &unit, sec.big_endian};
        const uint64_t code = c.uleb();
        const dwarf_abbrev* a = c.ok && code ? abbrevs->find(code) : nullptr;
        if (!a) return false;
        read_attributes(c, *a, out, nullptr);
        return true;
    }

    // The name an entry's abstract origin (or the declaration it
    // completes) gives it: one read before, else read ahead.
    // A read-ahead entry's type reference goes to *type_ref when given.
    bool origin_name(uint64_t ref, const char** own, uint32_t* own_length, die_attrs* ahead = nullptr) {
        if (const auto* known = t.declared_name_of(ref)) {
            *own = known->name;
            *own_length = known->length;
            return true;
        }
        die_attrs local;
        die_attrs& a = ahead ? *ahead : local;
        if (!read_ahead(ref, a)) return false;
        const char* n = a.linkage ? a.linkage : a.name;
        if (!n) return false;
        *own = n;
        *own_length = a.linkage ? a.linkage_length : a.name_length;
        return true;
    }

    void subprogram(uint64_t die, const die_attrs& r, bool children) {
        symdb_header* parent = scope_symbol();
        // A method defined in a class that a function holds (a lambda's
        // operator(), a local class's method) has its code in the class's
        // entry: it is a function of the unit or namespace around them.
        if (!parent && !t.scopes.empty() && top().kind == sk_aggregate) {
            uint64_t lo = 0, hi = 0;
            if (code_range(r, &lo, &hi) && (lo != 0 || opt.zero_symbols)) parent = enclosing_unit_symbol();
        }
        // Names of declarations for the definitions that refer to them.
        const char* own = r.linkage ? r.linkage : r.name;
        uint32_t own_length = r.linkage ? r.linkage_length : r.name_length;
        if (own) t.declare_name(die, own, own_length);
        const uint64_t ref = r.has_completes ? r.completes : r.has_abstract_origin ? r.abstract_origin : 0;
        die_attrs ahead;
        if (!own && ref && origin_name(ref, &own, &own_length, &ahead)) t.declare_name(die, own, own_length);
        if (!parent) {
            // A method declared in a class: its slot names the function
            // type for the definition that completes it.
            uint64_t lo = 0, hi = 0;
            if (r.has_type && !code_range(r, &lo, &hi)) {
                symdb_type*& s = t.slot(die);
                if (!s || s->code == tc_forward) {
                    symdb_type h{};
                    h.code = tc_declaration;
                    h.base = function_type_of(r);
                    store_type(die, h, own ? own : "", own ? own_length : 0);
                }
            }
            function = nullptr;
            if (children) open_scope(r.inline_code >= 0 ? sk_abstract : sk_declaration, nullptr);
            return;
        }
        symdb_type* ftype = function_type_of(r);
        if (ref && !r.has_type) {
            symdb_type* origin = t.peek(ref);
            if (origin && origin->code == tc_declaration && origin->base) ftype = static_cast<symdb_type*>(origin->base);
            else if (!origin && ahead.has_type) ftype = function_type_of(ahead);
        }
        uint64_t lo = 0, hi = 0;
        const bool code = code_range(r, &lo, &hi) && (lo != 0 || opt.zero_symbols);
        if (!code) {
            // A declaration: its slot names the function type.
            symdb_type*& s = t.slot(die);
            if (!s || s->code == tc_forward) {
                symdb_type h{};
                h.code = tc_declaration;
                h.base = ftype;
                store_type(die, h, own ? own : "", own ? own_length : 0);
            }
            function = nullptr;
            if (children) open_scope(r.inline_code >= 0 ? sk_abstract : sk_declaration, nullptr);
            return;
        }
        if (!own) {
            function = nullptr;
            if (children) open_scope(sk_declaration, nullptr);
            return;
        }
        const std::string name = keep_name(own, own_length);
        symdb_symbol h{};
        h.kind = symk_function;
        h.flags = r.external ? (symf_global | symf_memory) : (symf_static | symf_memory);
        h.start = uint32_t(lo);
        h.end = uint32_t(hi - 1);
        h.access_class = job.classes.program;
        h.parent = parent;
        h.type = ftype;
        // DWARF 2 entries carry no frame values of their own (those of a
        // DWARF 1 entry belong to that entry alone).
        h.location1 = dwarf_function_frame(st, opt.dialect, 0, 0, nested_static_link(r));
        symdb_symbol* f = symdb_add_symbol(st, h, name.c_str(), int(name.size()));
        symdb_add_function_range(st, *f);
        ++d.counts.functions;
        // The body block holds the locals.
        symdb_symbol b{};
        b.kind = symk_block;
        b.flags = symf_global | symf_memory | (r.inline_code == 1 || r.inline_code == 3 ? symf_static : 0);
        b.start = h.start;
        b.end = h.end;
        b.access_class = job.classes.program;
        b.parent = f;
        symdb_symbol* body = symdb_add_local_symbol(st, b, "", 0);
        // GNU, GHS and GHILLS: the function's declaration line.
        if ((opt.gnu || opt.dialect) && r.decl_line)
            record->declarations.push_back({h.start, r.decl_file, r.decl_line});
        // A unit without low_pc takes its functions' range.
        if (module && !record->has_low_pc && lo) {
            if (module->start == no_value) {
                module->start = uint32_t(lo);
                module->end = uint32_t(hi - 1);
            } else if (uint32_t(hi) == module->start) {
                module->start = uint32_t(lo);
            } else if (uint32_t(lo) == module->end + 1) {
                module->end = uint32_t(hi - 1);
            }
        }
        if (children) {
            open_scope(sk_function, body);
            function = f;
            function_start = lo;
            function_end = hi;
            frame_register = 1;
            if (r.has_frame_base) frame_base(r.frame_base);
        }
    }

    // A nested function's static link (DW_AT_static_link) as a rule over
    // its own frame: the frame base is the one DW_AT_frame_base names
    // (a single expression; the call-frame address when it is that).
    // Shapes other than dwarf_static_link_rule's leave the function without
    // one (the debugger then finds the enclosing frame by the call chain).
    dwarf_static_link nested_static_link(const die_attrs& r) {
        dwarf_static_link none{};
        if (!r.has_static_link || r.static_link.cls != dwv_block) return none;
        uint32_t base = 1;
        if (r.has_frame_base) {
            if (r.frame_base.cls != dwv_block) return none;
            int32_t off = 0;
            if (!dwarf_eval_frame_base(r.frame_base.block, r.frame_base.block + r.frame_base.length, 1, &base, &off) ||
                off != 0)
                return none;
        }
        dwarf_static_link rule{};
        if (!dwarf_static_link_rule(r.static_link.block, r.static_link.block + r.static_link.length, base, &rule))
            return none;
        return rule;
    }

    void frame_base(const dwarf_value& v) {
        uint32_t reg = 1;
        int32_t off = 0;
        if (v.cls == dwv_block) {
            if (!dwarf_eval_frame_base(v.block, v.block + v.length, 1, &reg, &off)) bad();
            frame_register = reg;
            return;
        }
        // A frame-base list: each entry's register + offset over its range;
        // frame-base-relative locals take one symbol per entry.
        frame_spans.clear();
        const bool ok = walk_list(true, v.u, v.cls, [&](uint64_t b, uint64_t e, const uint8_t* expr, uint64_t n) {
            uint32_t r = 0;
            int32_t o = 0;
            if (e <= b || !dwarf_eval_frame_base(expr, expr + n, 1, &r, &o) || r == dwarf_cfa_register) return;
            if (!frame_spans.empty() && frame_spans.back().end == b && frame_spans.back().reg == r &&
                frame_spans.back().offset == o)
                frame_spans.back().end = uint32_t(e);
            else
                frame_spans.push_back({uint32_t(b), uint32_t(e), r, o});
        });
        if (!ok) warn();
        frame_register = frame_spans.empty() ? (opt.dialect == 2 ? 39u : 1u) : dwarf_list_register;
    }

    // --- variables ----------------------------------------------------------------------------

    dwarf_loc_context loc_context() const {
        dwarf_loc_context c;
        c.big_endian = sec.big_endian;
        c.frame_register = frame_register;
        c.default_frame_register = opt.dialect == 2 ? 39 : 1;
        c.frame_is_default = opt.dialect != 0;
        c.address_at = &walker::address_thunk;
        c.address_ctx = this;
        return c;
    }

    // One symbol of a variable at one location, live over [live_lo, live_hi].
    void place_variable(const std::string& name, uint8_t flags, symdb_type* type, const dwarf_location& loc,
                        uint32_t live_lo, uint32_t live_hi, symdb_header* parent) {
        symdb_symbol h{};
        h.kind = symk_variable;
        h.flags = uint8_t(flags | loc.cls);
        h.parent = parent;
        h.type = loc.deref == dwl_deref_address ? reference_to(type) : type;
        h.start = loc.value;
        h.end = loc.value - 1;
        h.access_class = loc.cls == dwl_static ? job.classes.data : loc.reg;
        h.location1 = live_lo;
        h.location2 = live_hi;
        const bool local = flags & symf_local;
        if (loc.cls == dwl_static && !local) {
            sized.emplace_back(symdb_add_symbol(st, h, name.c_str(), int(name.size())), h.type);
            ++d.counts.variables;
            return;
        }
        symdb_symbol* l = symdb_add_local_symbol(st, h, name.c_str(), int(name.size()));
        ++d.counts.locals;
        if (local && loc.cls == dwl_static) {
            sized.emplace_back(l, h.type);
            sized.emplace_back(symdb_add_symbol(st, h, name.c_str(), int(name.size())), h.type);
            ++d.counts.variables;
        }
    }

    // The size of a completed type in bytes (0 when not known): aliases
    // followed, arrays counted.
    static uint64_t type_size(const symdb_type* ty, int depth = 0) {
        if (!ty || depth > 32) return 0;
        switch (ty->code) {
        case symt_indirect: case tc_declaration: return type_size(static_cast<const symdb_type*>(ty->base), depth + 1);
        case tc_forward: case tc_void: case symt_function: return 0;
        case symt_array: {
            const symdb_array_body* a = symdb_array_of(ty);
            if (!a || a->upper < a->lower) return 0;
            return uint64_t(int64_t(a->upper) - a->lower + 1) * type_size(a->element, depth + 1);
        }
        default: return ty->size > 0 ? uint64_t(ty->size) : 0;
        }
    }

    // A static variable spans its type's size (a point when unknown).
    void set_variable_ends() {
        for (auto& [sym, ty] : sized) {
            const uint64_t n = type_size(ty);
            if (n && n <= 0xFFFFFFFFu) sym->end = sym->start + uint32_t(n - 1);
        }
        sized.clear();
    }

    symdb_type* reference_to(symdb_type* type) {
        symdb_type h{};
        h.code = symt_reference;
        h.base = type;
        h.size = 4;
        return new_type(h, nullptr, 0);
    }

    // A frame-base-relative local: one symbol per span of one CFA rule.
    void place_cfa_variable(const std::string& name, uint8_t flags, symdb_type* type, dwarf_location loc,
                            uint32_t live_lo, uint32_t live_hi, symdb_header* parent) {
        std::vector<dwarf_cfa_span> spans;
        if (loc.reg == dwarf_list_register) {
            spans = frame_spans;
        } else {
            if (!t.cfa_built) {
                dwarf_cfa_build_index(sec, t.cfa);
                t.cfa_built = true;
            }
            if (!dwarf_cfa_spans(sec, t.cfa, uint32_t(function_start), uint32_t(function_end), spans)) spans.clear();
        }
        if (spans.empty()) {
            if (!t.warned_no_fde) {
                t.warned_no_fde = true;
                warn();
            }
            // No call-frame rows: the local stays relative to the frame's
            // call-frame address, which the debugger finds by unwinding.
            loc.reg = symdb_base_cfa;
            place_variable(name, flags, type, loc, live_lo, live_hi, parent);
            return;
        }
        const int32_t n = int32_t(loc.value);
        for (const dwarf_cfa_span& s : spans) {
            const uint32_t lo = std::max(live_lo, s.begin), hi = std::min(live_hi, s.end - 1);
            if (lo > hi || s.end <= s.begin) continue;
            dwarf_location one = loc;
            one.reg = s.reg;
            one.value = uint32_t(s.offset + n);
            place_variable(name, flags, type, one, lo, hi, parent);
        }
    }

    // A location in mixed pieces: its list stored in the program, the
    // location word naming it (false when it could not be stored).
    bool store_pieces(dwarf_location& loc) {
        std::vector<register_location_piece> list;
        for (const dwarf_piece& e : pieces) {
            register_location_piece p{rlk_unknown, 0, e.offset, e.size};
            if (e.kind == dwl_register) {
                p.kind = rlk_register;
                p.reg = e.reg;
            } else if (e.kind == dwl_based && e.reg != dwarf_list_register) {
                // A frame base that is the CFA stays the CFA (the debugger
                // unwinds once for it).
                p.kind = rlk_based;
                p.reg = e.reg == dwarf_cfa_register ? symdb_base_cfa : e.reg;
            }
            list.push_back(p);
        }
        loc.value = symdb_add_register_location(st, list.data(), list.size());
        return loc.value != 0;
    }

    void variable(uint64_t die, uint32_t tag, const die_attrs& r) {
        symdb_header* parent = scope_symbol();
        const bool abstract = !t.scopes.empty() && top().kind == sk_abstract;
        const char* own = r.linkage ? r.linkage : r.name;
        uint32_t own_length = r.linkage ? r.linkage_length : r.name_length;
        symdb_type* type = r.has_type ? type_at(r.type) : nullptr;
        if (r.has_abstract_origin || r.has_completes) {
            const uint64_t ref = r.has_abstract_origin ? r.abstract_origin : r.completes;
            die_attrs ahead;
            if (!own) origin_name(ref, &own, &own_length, &ahead);
            if (!type && ahead.has_type && !t.peek(ref)) type = type_at(ahead.type);
            symdb_type* origin = t.peek(ref);
            if (!type && origin && origin->code == tc_declaration) type = static_cast<symdb_type*>(origin->base);
        }
        if (own) t.declare_name(die, own, own_length);
        if (!r.has_location) {
            if (abstract || r.declaration || r.external) {
                symdb_type*& s = t.slot(die);
                if (!s || s->code == tc_forward) {
                    symdb_type h{};
                    h.code = tc_declaration;
                    h.base = type ? type : t.unknown;
                    const char* n = own ? own : "unnamed";
                    store_type(die, h, n, own ? own_length : 7);
                }
            }
            return;
        }
        if (!parent || !own) return;
        if (!type) type = t.unknown;
        const std::string name = keep_name(own, own_length);
        uint8_t flags = r.external ? symf_global : function ? symf_local : symf_static;
        if (tag == tag_formal_parameter) flags |= 0x80;
        // The lifetime: the scope's range.
        uint32_t live_lo = parent->start + uint32_t(r.start_scope), live_hi = parent->end;
        if (!function && !(flags & symf_local)) {
            live_lo = 0;
            live_hi = no_value;
        }
        dwarf_loc_context ctx = loc_context();
        ctx.pieces = &pieces;
        const dwarf_value& v = r.location;
        if (v.cls == dwv_block) {
            dwarf_location loc;
            const uint8_t* end = v.block + v.length;
            const uint8_t* at = dwarf_eval_location(v.block, end, ctx, loc);
            if (at != end && dwarf_expression_is_value(v.block, end)) return;   // a value, no place
            if (at != end || (loc.piece_list && !store_pieces(loc))) {
                warn();
                loc = dwarf_location{};
                loc.cls = dwl_static;
                loc.value = no_value;
            }
            if (loc.value_only) return;
            if (loc.cls == dwl_static && loc.value == 0 && !opt.zero_symbols) return;
            if (loc.cls == dwl_based && (loc.reg == dwarf_cfa_register || loc.reg == dwarf_list_register))
                place_cfa_variable(name, flags, type, loc, live_lo, live_hi, parent);
            else
                place_variable(name, flags, type, loc, live_lo, live_hi, parent);
            return;
        }
        // A location list: one symbol per entry that is a place.
        int made = 0;
        const bool ok = walk_list(true, v.u, v.cls, [&](uint64_t b, uint64_t e, const uint8_t* expr, uint64_t n) {
            if (e <= b) return;
            dwarf_location loc;
            const uint8_t* end = expr + n;
            const uint8_t* at = dwarf_eval_location(expr, end, ctx, loc);
            while (at && at < end && *at == dwarf_op_nop) ++at;
            if (at != end) {
                if (!dwarf_expression_is_value(expr, end)) warn();   // a value is no place: no symbol
                return;
            }
            if (loc.value_only) return;
            if (loc.piece_list && !store_pieces(loc)) {
                warn();
                return;
            }
            ++made;
            if (loc.cls == dwl_based && (loc.reg == dwarf_cfa_register || loc.reg == dwarf_list_register))
                place_cfa_variable(name, flags, type, loc, uint32_t(b), uint32_t(e - 1), parent);
            else
                place_variable(name, flags, type, loc, uint32_t(b), uint32_t(e - 1), parent);
        });
        if (!ok) warn();
    }

    // --- blocks and labels -----------------------------------------------------------------

    void block(const die_attrs& r, bool children, uint8_t flags, bool inlined = false) {
        symdb_header* parent = scope_symbol();
        uint64_t lo = 0, hi = 0;
        symdb_symbol* b = nullptr;
        const bool ranged = parent && code_range(r, &lo, &hi);
        // An inlined call whose code the compiler merged away still gets
        // its (empty) block: its parameters are not the caller's.
        const bool empty_inline = parent && !ranged && inlined && r.has_low && r.has_high;
        if (empty_inline) lo = hi = r.low_pc;
        if (ranged || empty_inline) {
            symdb_symbol h{};
            h.kind = symk_block;
            h.flags = flags;
            h.start = uint32_t(lo);
            h.end = uint32_t(hi - 1);
            h.access_class = job.classes.program;
            h.parent = parent;
            b = symdb_add_local_symbol(st, h, "", 0);
        }
        if (children) open_scope(b ? uint8_t(sk_block) : top().kind == sk_function ? uint8_t(sk_block) : top().kind, b ? b : parent);
    }

    void label(const die_attrs& r) {
        symdb_header* parent = scope_symbol();
        if (!parent || !r.name) return;
        uint64_t at = r.low_pc;
        if (r.has_location && r.location.cls == dwv_block) {
            dwarf_location loc;
            if (dwarf_eval_location(r.location.block, r.location.block + r.location.length, loc_context(), loc))
                at = loc.value;
        } else if (!r.has_low) {
            return;
        }
        symdb_symbol h{};
        h.kind = symk_label;
        h.flags = function ? (symf_local | symf_memory) : (symf_static | symf_memory);
        h.start = uint32_t(at);
        h.end = uint32_t(at - 1);
        h.access_class = job.classes.program;
        h.parent = parent;
        const std::string name = keep_name(r.name, r.name_length);
        symdb_add_symbol(st, h, name.c_str(), int(name.size()));
    }

    // --- types ----------------------------------------------------------------------------------

    std::string type_name(const die_attrs& r, const char* c_prefix, const char* nameless, uint8_t* flags) {
        if (!r.name) {
            *flags = 0;
            return nameless;
        }
        *flags = symtf_named;
        std::string n = keep_name(r.name, r.name_length);
        if (c_names && c_prefix) return std::string(c_prefix) + n;
        // A type in a namespace is known by its qualified name ("geo::Box").
        return namespace_prefix() + n;
    }

    // "a::b::" for the named namespaces the current entry lies in.
    std::string namespace_prefix() const {
        std::string p;
        for (const scope_entry& e : t.scopes)
            if (e.kind == sk_namespace && !e.name.empty()) p += e.name + "::";
        return p;
    }

    void base_type(uint64_t die, const die_attrs& r) {
        symdb_type h{};
        h.size = int32_t(r.byte_size);
        const char* generated = "undef";
        switch (r.encoding) {
        case 0: h.code = tc_void; generated = "void"; break;
        case ate_address: h.code = symt_pointer; h.base = t.void_type; generated = "address"; break;
        case ate_boolean: h.code = tc_boolean; generated = "bool"; break;
        case ate_float:
            h.code = tc_float;
            h.count = r.byte_size == 8 ? 2 : 1;
            generated = r.byte_size == 4 ? "float" : "double";
            break;
        case ate_signed: case ate_signed_char:
            h.code = r.byte_size ? tc_signed : tc_void;
            generated = !r.byte_size ? "void" : r.byte_size == 1 ? "char" : r.byte_size == 2 ? "short" : "int";
            break;
        case ate_unsigned: case ate_unsigned_char: case ate_utf:
            h.code = tc_unsigned;
            generated = r.byte_size == 1 ? "unsigned char" : r.byte_size == 2 ? "unsigned short" : "unsigned int";
            break;
        default: h.code = tc_undef; break;
        }
        std::string name = r.name ? keep_name(r.name, r.name_length) : generated;
        if (r.name) h.flags = symtf_named;
        store_type(die, h, name.c_str(), name.size());
    }

    void alias_type(uint64_t die, uint32_t tag, const die_attrs& r) {
        symdb_type* target = r.has_type ? type_at(r.type) : t.void_type;
        const std::string name = r.name ? keep_name(r.name, r.name_length) : std::string();
        if (!opt.pack && target->name_length == name.size() &&
            (name.empty() || std::memcmp(target->name, name.data(), name.size()) == 0) && target != t.unknown) {
            symdb_type*& s = t.slot(die);
            if (!s) {
                s = target;
                return;
            }
        }
        symdb_type h{};
        h.code = symt_indirect;
        h.base = target;
        h.flags = tag == tag_typedef || !name.empty() ? symtf_named | 0x02 : 0x02;
        store_type(die, h, name.c_str(), name.size());
    }

    void pointer_type(uint64_t die, uint32_t tag, const die_attrs& r) {
        symdb_type h{};
        h.code = tag == tag_pointer ? symt_pointer : symt_reference;
        h.base = r.has_type ? type_at(r.type) : t.void_type;
        h.size = r.has_byte_size ? int32_t(r.byte_size) : 4;
        const std::string name = r.name ? keep_name(r.name, r.name_length) : std::string();
        if (!name.empty()) h.flags = symtf_named;
        store_type(die, h, name.c_str(), name.size());
    }

    void member_pointer_type(uint64_t die, const die_attrs& r) {
        symdb_type* member = r.has_type ? type_at(r.type) : t.unknown;
        symdb_type h{};
        const bool method = member->code == symt_function;
        h.code = method ? symt_member_function_pointer : symt_member_pointer;
        h.base = member;
        h.second = r.has_containing_type ? type_at(r.containing_type) : nullptr;
        // Pointers to member functions are two words (function and adjustment).
        h.size = method ? 8 : 4;
        if (method) h.flags = 0x10;
        store_type(die, h, "", 0);
    }

    void subrange_type(uint64_t die, const die_attrs& r) {
        auto* body = static_cast<symdb_range_body*>(body_alloc(sizeof(symdb_range_body)));
        body->lower = r.has_count ? 0 : int32_t(r.lower);
        body->upper = r.has_count ? int32_t(r.count - 1) : r.has_upper ? int32_t(r.upper) : -1;
        body->base = r.has_type ? type_at(r.type) : t.void_type;
        symdb_type h{};
        h.code = symt_range;
        h.count = 1;
        h.base = body;
        store_type(die, h, "", 0);
    }

    // A new aggregate, with the lists of a finished one when there is one
    // (their room saves growing them again).
    aggregate fresh_aggregate() {
        aggregate a;
        if (t.spare_aggregates.empty()) return a;
        aggregate& old = t.spare_aggregates.back();
        a.bases.swap(old.bases);
        a.members.swap(old.members);
        a.enumerators.swap(old.enumerators);
        a.dims.swap(old.dims);
        a.methods.swap(old.methods);
        t.spare_aggregates.pop_back();
        a.bases.clear();
        a.members.clear();
        a.enumerators.clear();
        a.dims.clear();
        a.methods.clear();
        return a;
    }

    // Keeps a finished aggregate's lists for the next ones (a few).
    void recycle_aggregate(aggregate& a) {
        if (t.spare_aggregates.size() < spare_aggregates_kept) t.spare_aggregates.push_back(std::move(a));
    }

    int open_aggregate(uint32_t tag, uint64_t die, const die_attrs& r) {
        aggregate a = fresh_aggregate();
        a.tag = tag;
        a.die = die;
        a.c_unit = c_names;
        a.version2_access = version2_access;
        a.header.size = int32_t(r.byte_size);
        uint8_t flags = 0;
        switch (tag) {
        case tag_structure: a.name = type_name(r, "struct ", "struct", &flags); a.header.code = symt_struct; break;
        case tag_class: a.name = type_name(r, "class ", "class", &flags); a.header.code = symt_struct; break;
        case tag_union: a.name = type_name(r, "union ", "union", &flags); a.header.code = symt_union; break;
        case tag_enumeration:
            a.name = type_name(r, "enum ", "enum", &flags);
            a.header.code = symt_enum;
            if (!r.has_byte_size) a.header.size = 1;
            break;
        case tag_array:
            a.element = r.has_type ? type_at(r.type) : t.char_type;
            a.header.size = int32_t(r.byte_size);
            if (r.name) {
                a.name = keep_name(r.name, r.name_length);
                flags = symtf_named;
            }
            break;
        case tag_subroutine_type:
            a.header.code = symt_function;
            a.header.base = r.has_type ? type_at(r.type) : t.void_type;
            break;
        default: break;
        }
        a.header.flags = flags;
        a.completes_declaration = r.has_completes;
        a.declaration_die = r.completes;
        t.aggregates.push_back(std::move(a));
        return int(t.aggregates.size()) - 1;
    }

    void finish_aggregate(int index) {
        aggregate a = std::move(t.aggregates[size_t(index)]);
        t.aggregates.resize(size_t(index));
        struct recycle_at_end {
            walker& w;
            aggregate& a;
            ~recycle_at_end() { w.recycle_aggregate(a); }
        } recycle{*this, a};
        switch (a.tag) {
        case tag_array: finish_array(a); return;
        case tag_subroutine_type: store_type(a.die, a.header, "", 0); return;
        case tag_enumeration: {
            const size_t n = a.enumerators.size();
            auto* e = static_cast<symdb_enumerator*>(body_alloc(sizeof(symdb_enumerator) * (n ? n : 1)));
            if (n) std::memcpy(e, a.enumerators.data(), sizeof(symdb_enumerator) * n);
            a.header.base = e;
            a.header.count = int32_t(n) | (a.enum_unsigned && n ? 0x2000000 : 0);
            store_type(a.die, a.header, a.name.c_str(), a.name.size());
            return;
        }
        default: break;
        }
        // GHS: a class with virtual methods and no virtual-table pointer
        // member gets "__vptr" at offset 0 unless a member lies there.
        if (opt.dialect && a.virtual_method && a.vptr < 0) {
            const bool at_zero = std::any_of(a.members.begin(), a.members.end(), [](const symdb_member& m) {
                return m.bit_offset == 0 && !(m.flags & symmf_static);
            });
            if (!at_zero) {
                symdb_member v{};
                v.name = "__vptr";
                v.name_length = 6;
                v.flags = symmf_hidden;
                v.type = t.pointer_method;
                a.vptr = int(a.members.size());
                a.members.push_back(v);
            }
        }
        // Structures, classes and unions: base entries first.
        const size_t base_count = a.bases.size();
        const size_t count = base_count + a.members.size();
        const size_t virtual_bases = size_t(std::count_if(
            a.bases.begin(), a.bases.end(), [](const symdb_member& m) { return (m.flags & symmf_virtual_base) != 0; }));
        const bool header = base_count > 0 || a.vptr >= 0 || !a.methods.empty();
        // Room for two further entries per virtual base after the members.
        const size_t room = count + 2 * virtual_bases;
        const size_t bytes = sizeof(symdb_member) * (room ? room : 1);
        char* block = static_cast<char*>(body_alloc(bytes + (header ? sizeof(symdb_class_header) : 0)));
        auto* members = reinterpret_cast<symdb_member*>(block + (header ? sizeof(symdb_class_header) : 0));
        // Base entries first, then the members.
        if (base_count) std::memcpy(static_cast<void*>(members), a.bases.data(), sizeof(symdb_member) * base_count);
        if (!a.members.empty())
            std::memcpy(static_cast<void*>(members + base_count), a.members.data(),
                        sizeof(symdb_member) * a.members.size());
        std::memset(static_cast<void*>(members + count), 0, bytes - sizeof(symdb_member) * count);
        if (header) {
            auto* ch = reinterpret_cast<symdb_class_header*>(block);
            *ch = symdb_class_header{};
            ch->base_count = int16_t(base_count);
            ch->vptr_index = int16_t(a.vptr >= 0 ? a.vptr + int(base_count) : -1);
            ch->byte = uint8_t(2 * virtual_bases);
            if (!a.methods.empty()) {
                auto* extras = static_cast<symdb_class_extra*>(body_alloc(sizeof(symdb_class_extra) * a.methods.size()));
                std::memcpy(static_cast<void*>(extras), a.methods.data(), sizeof(symdb_class_extra) * a.methods.size());
                ch->extras = extras;
                ch->extra_count = int16_t(std::min<size_t>(a.methods.size(), 0x7FFF));
            }
            a.header.flags |= symtf_class_header;
        }
        a.header.base = members;
        a.header.count = int32_t(count);
        if (a.lazy) a.header.flags |= symtf_lazy;
        if (count == 0 && a.methods.empty()) a.header.size = 0;
        symdb_type* rec = store_type(a.die, a.header, a.name.c_str(), a.name.size());
        if (a.completes_declaration) {
            symdb_type* declared = t.peek(a.declaration_die);
            if (declared && declared != rec && (declared->code == tc_forward || declared->code == symt_struct || declared->code == symt_union)) {
                mark_changed(declared);
                declared->code = symt_indirect;
                declared->base = rec;
            }
        }
    }

    void finish_array(aggregate& a) {
        if (a.dims.empty()) a.dims.push_back({0, -1, nullptr, nullptr, 0, 0, 0});
        symdb_type* inner = a.element;
        for (size_t i = a.dims.size(); i-- > 0;) {
            auto* body = static_cast<symdb_array_body*>(body_alloc(symdb_array_body_size));
            body->lower = a.dims[i].lower;
            body->upper = a.dims[i].upper;
            body->element = inner;
            body->index = nullptr;
            symdb_type h{};
            h.code = symt_array;
            h.count = 1;
            h.base = body;
            if (i == 0) {
                h.flags = a.header.flags;
                store_type(a.die, h, a.name.c_str(), a.name.size());
            } else {
                inner = new_type(h, nullptr, 0);
            }
        }
    }

    void member(aggregate& a, const die_attrs& r, bool inheritance) {
        symdb_member m{};
        const std::string name = r.name ? keep_name(r.name, r.name_length) : std::string();
        if (!name.empty()) {
            m.name = member_name(name);
            m.name_length = uint16_t(name.size());
        } else {
            m.name = "";
        }
        m.type = r.has_type ? type_at(r.type) : t.unknown;
        m.flags |= access_bits(a, r, inheritance);
        if (r.artificial) m.flags |= symmf_hidden;
        int64_t byte_offset = 0;
        bool located = a.tag == tag_union;
        if (r.has_member_location) {
            located = true;
            const dwarf_value& v = r.member_location;
            if (v.cls == dwv_constant) {
                byte_offset = int64_t(v.u);
            } else if (v.cls == dwv_block) {
                dwarf_location loc;
                const uint8_t* end = v.block + v.length;
                if (dwarf_eval_location(v.block, end, loc_context(), loc) != end) warn();
                if (loc.deref == dwl_deref_vbase) {
                    m.flags |= symmf_virtual_base;
                    m.byte = uint8_t(loc.vbase_offset);
                } else {
                    byte_offset = loc.value;
                }
            }
        }
        if (r.has_data_bit_offset) {
            located = true;
            m.bit_offset = uint32_t(r.data_bit_offset);
        } else {
            m.bit_offset = uint32_t(byte_offset * 8);
            if (r.has_bit_size && r.has_bit_offset) m.bit_offset += uint32_t(r.bit_offset);
        }
        if (r.has_bit_size) {
            const int b = int(r.bit_size);
            m.byte = uint8_t(sec.big_endian ? b : -b);
        }
        if (!located && !inheritance) {
            // A static member: its definition's symbol is found by name
            // when the type is first completed.
            if (name.empty() || a.tag == tag_union || !(r.declaration || r.external)) return;
            m.flags |= symmf_static | symmf_symbol_name;
            m.bit_offset = 0;
            m.byte = 0;
            m.text = body_text(static_member_key(a, r, name));
            a.lazy = true;
        }
        // The virtual-table pointer ("_vptr$" is clang's).
        if (name.size() >= 5 && (name == "__VPTR" || name == "__vptr" || name.rfind("_vptr.", 0) == 0 ||
                                 name.rfind("_vptr$", 0) == 0)) {
            m.flags |= symmf_hidden;
            a.vptr = int(a.members.size());
        }
        if (inheritance) a.bases.push_back(m);
        else a.members.push_back(m);
    }

    // A variable among a class's children that has its own location: a
    // global symbol there (the Global scope's when external or outside a
    // module, else the module's). Under its linkage name, when it has one
    // and a type, it is also the class's static member.
    void class_variable(aggregate& a, const die_attrs& r) {
        const dwarf_value& v = r.location;
        if (v.cls != dwv_block) return;   // a location list: no fixed place
        dwarf_location loc;
        const uint8_t* end = v.block + v.length;
        if (dwarf_eval_location(v.block, end, loc_context(), loc) != end) {
            if (dwarf_expression_is_value(v.block, end)) return;
            warn();
            loc = dwarf_location{};
            loc.cls = dwl_static;
            loc.value = no_value;
        }
        if (loc.value_only) return;
        const bool member_entry = r.linkage && r.has_type;
        const char* own = member_entry ? r.linkage : r.name;
        const uint32_t own_length = member_entry ? r.linkage_length : r.name_length;
        if (!own) return;
        symdb_type* type = r.has_type ? type_at(r.type) : t.unknown;
        const bool global = r.external || !module;
        symdb_symbol h{};
        h.kind = symk_variable;
        h.flags = uint8_t(loc.cls | (global ? symf_global : symf_static));
        h.parent = global ? static_cast<symdb_header*>(job.elf.global_module) : module;
        h.type = type;
        h.start = loc.value;
        h.end = loc.value - 1;
        h.access_class = loc.cls == dwl_static ? job.classes.data : loc.reg;
        const std::string name = keep_name(own, own_length);
        symdb_symbol* sym = symdb_add_symbol(st, h, name.c_str(), int(name.size()));
        ++d.counts.variables;
        if (loc.cls == dwl_static) sized.emplace_back(sym, type);
        if (!member_entry) return;
        symdb_member m{};
        const std::string shown = r.name ? keep_name(r.name, r.name_length) : name;
        m.name = body_text(shown);
        m.name_length = uint16_t(shown.size());
        m.type = type;
        m.flags = uint8_t(access_bits(a, r) | symmf_static);
        m.symbol = sym;
        a.members.push_back(m);
    }

    // The symbol name of a static member: its linkage name, else made
    // from the class and member names ("_ZN4Base4madeE" in units of the
    // Itanium ABI, "made__4Base" otherwise).
    std::string static_member_key(const aggregate& a, const die_attrs& r, const std::string& member) const {
        if (r.linkage) return std::string(r.linkage, r.linkage_length);
        std::string cls = a.name;
        if (cls.rfind("struct ", 0) == 0 || cls.rfind("class ", 0) == 0) cls = cls.substr(cls.find(' ') + 1);
        if (itanium_names) {
            // Each part of a qualified class name ("geo::Box") is a source name.
            std::string nested;
            for (size_t from = 0;;) {
                const size_t colons = cls.find("::", from);
                const std::string part = cls.substr(from, colons == std::string::npos ? std::string::npos : colons - from);
                nested += std::to_string(part.size()) + part;
                if (colons == std::string::npos) break;
                from = colons + 2;
            }
            return "_ZN" + nested + std::to_string(member.size()) + member + "E";
        }
        return member + "__" + std::to_string(cls.size()) + cls;
    }

    void enumerator(aggregate& a, const die_attrs& r) {
        symdb_enumerator e{};
        const std::string name = keep_name(r.name, r.name_length);
        e.name = body_text(name);
        e.name_length = uint16_t(name.size());
        e.value = int32_t(r.const_value);
        if (r.const_signed && r.const_value < 0) a.enum_unsigned = false;
        if (!r.const_signed) {
            const int64_t v = int64_t(uint32_t(r.const_value));
            if (a.header.size == 1 && v > 255) a.enum_unsigned = false;
            if (a.header.size == 2 && v > 0xFFFF) a.enum_unsigned = false;
            if (a.header.size == 4 && v >= 0x80000000LL) a.enum_unsigned = false;
        }
        a.enumerators.push_back(e);
    }

    void template_param(aggregate& a, const die_attrs& r) {
        if (a.name.empty() || a.name.back() == '>') return;
        std::string p;
        if (r.name) p.assign(r.name, r.name_length);
        else if (r.has_const_value && r.const_value) p = std::to_string(r.const_value);
        else if (r.has_type) {
            symdb_type* ty = type_at(r.type);
            p = ty->name_length ? std::string(ty->name, ty->name_length) : "X";
        } else p = "X";
        if (!a.template_open) {
            a.name += "<";
            a.template_open = true;
        } else {
            a.name += ",";
        }
        a.name += p;
    }

    // The access bits of a member's, base's or method's flags:
    // DW_AT_accessibility, else the unit's default (public in C units).
    static uint8_t access_bits(const aggregate& a, const die_attrs& r, bool base_entry = false) {
        uint32_t access = r.accessibility;
        if (!access) {
            if (a.c_unit) access = 1;
            else if (a.version2_access) access = base_entry ? 3 : 1;
            else access = a.tag == tag_class ? 3 : 1;
        }
        return access == 2 ? symmf_protected : access == 3 ? symmf_private : 0;
    }

    // A subprogram among a class's children: a method entry with its
    // display and linkage names, flags, virtual-table index and type.
    void method(aggregate& a, uint64_t die, const die_attrs& r) {
        if (!r.name) return;
        symdb_class_extra e{};
        const std::string name = keep_name(r.name, r.name_length);
        e.name = body_text(name);
        e.name_length = uint16_t(name.size());
        if (r.linkage) {
            const std::string linkage = keep_name(r.linkage, r.linkage_length);
            e.text = body_text(linkage);
            e.text_length = uint16_t(linkage.size());
        } else {
            e.text = "";
        }
        uint32_t word = access_bits(a, r);
        if (r.virtuality) {
            word |= symxf_virtual;
            a.virtual_method = true;
        }
        // A virtual method always has a "this"; others without an object
        // pointer are static.
        if (!r.virtuality && !r.has_object_pointer) word |= symxf_static;
        if (r.artificial) word |= symxf_hidden;
        word |= (r.has_vtable_index && r.vtable_index < symdb_method_no_index ? r.vtable_index : symdb_method_no_index)
                << symdb_method_index_shift;
        e.word = word;
        // The declaration's slot already names its function type.
        const symdb_type* declared = t.peek(die);
        e.type = declared && declared->code == tc_declaration ? static_cast<symdb_type*>(declared->base)
                                                              : function_type_of(r);
        e.resolved = e.type;
        a.methods.push_back(e);
    }

    // The vendor SPE vector type: an alias of the predefined vector of its
    // element kind and count ("UNKNOWN" without SPE or for other shapes).
    void spe_vector_type(uint64_t die, const die_attrs& r, dwarf_entry_cursor& c, bool children) {
        int64_t count = r.has_count ? r.count : 0;
        if (children) {
            const uint64_t code = c.uleb();
            const dwarf_abbrev* child = c.ok && code ? abbrevs->find(code) : nullptr;
            if (!child || child->children) bad();
            die_attrs cr;
            read_attributes(c, *child, cr, nullptr);
            if (cr.has_count) count = cr.count;
            else if (cr.has_upper) count = cr.upper - (cr.has_lower ? cr.lower : 0) + 1;
            if (c.uleb() != 0 || !c.ok) bad();
        }
        symdb_type* element = r.has_type ? type_at(r.type) : t.unknown;
        while (element && element->code == symt_indirect && element->base)
            element = static_cast<symdb_type*>(element->base);
        const bool is_unsigned = element && element->code == tc_unsigned;
        symdb_type* vec = t.unknown;
        if (r.byte_size == 8 && count == 2) vec = is_unsigned ? t.spe_u32 : t.spe_s32;
        else if (r.byte_size == 8 && count == 4) vec = is_unsigned ? t.spe_u16 : t.spe_s16;
        if (!vec) vec = t.unknown;
        const std::string name = r.name ? keep_name(r.name, r.name_length) : std::string();
        symdb_type h{};
        h.code = symt_indirect;
        h.base = vec;
        h.loader_word = 0;
        h.flags = name.empty() ? 0x02 : symtf_named | 0x02;
        store_type(die, h, name.c_str(), name.size());
    }

    // DW_TAG_module naming the entry it completes (0x47) renames the current module
    // ("X" for its first character).
    void module_entry(const die_attrs& r, bool children) {
        if (children) bad();
        if (!r.has_completes) return;
        if (!module) bad();
        if (module->name_length) const_cast<char*>(module->name)[0] = 'X';
    }

    // --- dispatch -----------------------------------------------------------------------------

    void entry(uint64_t die, const dwarf_abbrev& a, dwarf_entry_cursor& c) {
        ++d.counts.entries;
        die_attrs& r = attrs;
        reset_attrs(r);
        const bool unit_entry = a.tag == tag_compile_unit || a.tag == tag_partial_unit;
        deferred_values* deferred = nullptr;
        if (unit_entry) {
            unit_deferred.count = 0;
            deferred = &unit_deferred;
        }
        read_attributes(c, a, r, deferred);
        if (unit_entry) {
            // The bases first, then the indexed values that needed them.
            if (r.has_str_offsets_base) record->str_offsets_base = r.str_offsets_base;
            else if (unit.version >= 5) record->str_offsets_base = 8;
            if (r.has_addr_base) record->addr_base = r.addr_base;
            if (r.has_rnglists_base) record->rnglists_base = r.rnglists_base;
            if (r.has_loclists_base) record->loclists_base = r.loclists_base;
            for (int i = 0; i < deferred->count; ++i) attribute(deferred->attrs[i], deferred->values[i], r);
        }
        const bool kids = a.children;
        if (kids && childless_tag(a.tag)) bad();
        // Members, enumerators and the like inside the type being built.
        if (!t.scopes.empty() && top().kind == sk_aggregate && aggregate_open(top().aggregate)) {
            aggregate& g = t.aggregates[size_t(top().aggregate)];
            if (a.tag == tag_member && g.tag != tag_enumeration && g.tag != tag_array) {
                // A static member's declaration names its definition and
                // gives it its type.
                if ((r.declaration || r.external) && !r.has_member_location) variable(die, tag_variable, r);
                member(g, r, false);
                if (kids) open_scope(sk_skip, nullptr);
                return;
            }
            if (a.tag == tag_variable && (g.tag == tag_structure || g.tag == tag_class) && !r.has_location) {
                // DWARF 5's static member declaration: its slot gives the
                // definition name and type, as for a member below.
                variable(die, a.tag, r);
                member(g, r, false);
                if (kids) open_scope(sk_skip, nullptr);
                return;
            }
            if (a.tag == tag_variable && (g.tag == tag_structure || g.tag == tag_class || g.tag == tag_union) &&
                r.has_location) {
                class_variable(g, r);
                return;
            }
            if (a.tag == tag_inheritance && g.tag != tag_enumeration && g.tag != tag_array) {
                if (kids) bad();
                member(g, r, true);
                return;
            }
            if (a.tag == tag_enumerator && g.tag == tag_enumeration) {
                if (kids) bad();
                enumerator(g, r);
                return;
            }
            if (a.tag == tag_subrange && g.tag == tag_array) {
                if (kids) bad();
                subrange_type(die, r);
                symdb_array_body dim{};
                dim.lower = r.has_count ? 0 : int32_t(r.lower);
                dim.upper = r.has_count ? int32_t(r.count - 1) : r.has_upper ? int32_t(r.upper) : -1;
                g.dims.push_back(dim);
                return;
            }
            if (a.tag == tag_subprogram && (g.tag == tag_structure || g.tag == tag_class || g.tag == tag_union)) {
                const int index = top().aggregate;
                subprogram(die, r, kids);
                method(t.aggregates[size_t(index)], die, r);
                return;
            }
            if ((a.tag == tag_template_type_param || a.tag == tag_template_value_param) &&
                (g.tag == tag_structure || g.tag == tag_class || g.tag == tag_union)) {
                if (kids) bad();
                template_param(g, r);
                return;
            }
        }
        switch (a.tag) {
        case tag_compile_unit: case tag_partial_unit: compile_unit(r, kids); return;
        case tag_subprogram: subprogram(die, r, kids); return;
        case tag_variable: case tag_formal_parameter:
            variable(die, a.tag, r);
            break;
        case tag_label: label(r); break;
        case tag_lexical_block: case tag_catch_block: case tag_try_block: case tag_vendor_block:
            block(r, kids, symf_global | symf_memory);
            return;
        case tag_inlined_subroutine: block(r, kids, symf_static | symf_memory, true); return;
        case tag_namespace: case tag_vendor_namespace:
            if (kids) {
                open_scope(sk_namespace, scope_symbol());
                if (r.name) top().name = keep_name(r.name, r.name_length);
            }
            return;
        case tag_enumerator: bad();   // only inside an enumeration
        case tag_member:
            warn();
            break;
        case tag_base: base_type(die, r); break;
        case tag_pointer: case tag_reference: case tag_rvalue_reference: pointer_type(die, a.tag, r); break;
        case tag_typedef: case tag_const: case tag_volatile: case tag_packed: case tag_unspecified_type:
        case tag_restrict: case tag_atomic:
            alias_type(die, a.tag, r);
            break;
        case tag_ptr_to_member: member_pointer_type(die, r); break;
        case tag_subrange: subrange_type(die, r); break;
        case tag_set: {
            symdb_type h{};
            h.code = symt_set;
            h.base = r.has_type ? type_at(r.type) : t.void_type;
            h.size = int32_t(r.byte_size);
            store_type(die, h, "", 0);
            break;
        }
        case tag_structure: case tag_class: case tag_union: case tag_enumeration: case tag_array:
        case tag_subroutine_type: {
            const int g = open_aggregate(a.tag, die, r);
            if (kids) open_scope(sk_aggregate, nullptr, g);
            else finish_aggregate(g);
            return;
        }
        case tag_vendor_spe_vector: spe_vector_type(die, r, c, kids); return;
        case tag_module: module_entry(r, kids); return;
        case tag_vendor_address:
            if (r.low_pc && r.high_pc != r.low_pc + 1) {
                symdb_attribute_record rec{};
                rec.access_class = job.classes.program;
                rec.address = uint32_t(r.low_pc);
                rec.value = 4;
                symdb_add_address_record(st, rec);
                rec.address = uint32_t(r.high_pc);
                rec.value = 0;
                symdb_add_address_record(st, rec);
            }
            break;
        default: break;
        }
        // Children of any other entry are read; nothing at their level is
        // recorded (call sites, imported entities and the like).
        if (kids) open_scope(sk_skip, nullptr);
    }

    // --- PACK / FASTPACK batches -----------------------------------------------------------

    // Opens a batch at a unit's first entry unless one is open.
    void begin_module_types() {
        if (!t.packing || t.batch_open) return;
        type_stage_reset(st);
        const symdb_program& p = *st.build.current;
        t.batch_globals = p.globals.tail;
        t.batch_locals = p.locals.tail;
        t.batch_functions = p.functions.tail;
        t.batch_first = unit.first_entry;
        t.batch_highest = unit.first_entry - 1;
        t.batch_open = true;
        t.batch_announce = true;
    }

    // At the unit end: the batch closes unless it holds forward records
    // of entries beyond the unit. Those need the global type index; a
    // header's unit then keeps the batch open for the next unit while the
    // stage is less than half full.
    void end_module_types() {
        if (!t.batch_open) return;
        if (job.settings.diag) diag_printf("End Module Types %d,%d", int(t.batch_highest), int(unit.end));
        if (t.batch_highest < unit.end) {
            t.batch_highest = unit.end - 1;
        } else {
            if (!opt.global_types) bad();
            if (header_name(record->name) && type_stage_fill_percent(st) < 50) return;
        }
        close_module_types();
    }

    static bool header_name(const std::string& name) {
        if (!name.empty() && name.front() == '<') return true;
        for (const char* ext : {".h", ".H", ".inl", ".hpp", ".hxx"}) {
            const size_t n = std::strlen(ext);
            if (name.size() > n && name.compare(name.size() - n, n, ext) == 0) return true;
        }
        return false;
    }

    // Merges the staged records with the program's and maps what pointed
    // at them: the type-index slots of the batch and the types of the
    // symbols made since it opened.
    void close_module_types() {
        type_stage_commit(st, &walker::remap_pack_types, this);
        type_stage_reset(st);
        t.batch_open = false;
    }

    static void remap_pack_types(symdb_state& s, symdb_type*, symdb_type**, uint32_t, void* context) {
        walker& w = *static_cast<walker*>(context);
        dwarf_reader_tables& tb = w.t;
        // The slots of the batch's 16-byte windows, first to highest.
        const uint64_t from = tb.batch_first & ~uint64_t(15), to = tb.batch_highest | 15;
        tb.for_slots_in(from, to, [&s](symdb_type*& slot) { slot = type_stage_mapped(s, slot); });
        symdb_program& p = *s.build.current;
        type_stage_map_symbol_types(s, tb.batch_globals, p.globals.head);
        type_stage_map_symbol_types(s, tb.batch_locals, p.locals.head);
        type_stage_map_symbol_types(s, tb.batch_functions, p.functions.head);
    }

    // The end of the entries: an open batch closes, the load's merge
    // tables go ("#load_hashovr" when the hash overflowed).
    void end_packing() {
        if (!t.packing) return;
        if (t.batch_open) close_module_types();
        t.packing = false;
        type_stage_release(st);
        type_hash_release(st);
    }

    static bool header_version(uint64_t v) { return v >= 2 && v <= 5; }

    // An outermost null entry that leaves four bytes of the unit: a unit
    // length that counted four bytes too many. The unit ends here when
    // those are the section's last bytes, or when a header starts here
    // (not when they are zero padding before a header).
    void repair_unit_end(dwarf_entry_cursor& c) {
        const dwarf_section_view& info = view(dws_info);
        const uint64_t at = c.offset();
        auto version_at = [&](uint64_t o) -> uint64_t {
            return o + 2 <= info.size ? dwarf_fixed(info.data + o, 2, sec.big_endian) : 0;
        };
        bool cut = at + 4 >= info.size;
        if (!cut) {
            const bool padding = dwarf_fixed(info.data + at, 4, sec.big_endian) == 0;
            if (padding && header_version(version_at(at + 8))) return;
            cut = header_version(version_at(at + 4));
        }
        if (!cut) return;
        unit.end = at;
        c.end = c.p;
    }

    // One unit; false when the section is exhausted.
    bool one_unit() {
        const dwarf_section_view& info = view(dws_info);
        uint64_t pos = d.position;
        if (sec.info_alignment > 1) {
            const uint64_t a = sec.info_alignment;
            pos += (a - pos % a) % a;
        }
        if (pos >= info.size || info.size - pos < 11) return false;
        const dwarf_header_result hr = dwarf_parse_unit_header(info.data, info.size, pos, sec.big_endian, unit);
        if (hr == dwh_short) return false;
        if (hr == dwh_other_unit) {
            if (!t.warned_other_unit) {
                t.warned_other_unit = true;
                warn();
            }
            ++d.counts.skipped_units;
            d.position = uint32_t(unit.end);
            return true;
        }
        if (hr != dwh_ok) {
            // A header behind alignment padding the producer did not write.
            if (pos != d.position) {
                const dwarf_header_result again =
                    dwarf_parse_unit_header(info.data, info.size, d.position, sec.big_endian, unit);
                if (again == dwh_ok) {
                    d.sections.info_alignment = 0;
                    pos = d.position;
                } else {
                    bad();
                }
            } else if (hr == dwh_bad_version) {
                // A misplaced header: the first of the next four offsets
                // where a version-2 header of a plausible length starts.
                for (uint64_t k = 1; k <= 4 && pos + k + 11 <= info.size; ++k) {
                    const uint64_t length = dwarf_fixed(info.data + pos + k, 4, sec.big_endian);
                    const uint64_t version = dwarf_fixed(info.data + pos + k + 4, 2, sec.big_endian);
                    if (version == 2 && length > 0 && length < info.size) {
                        d.position = uint32_t(pos + k);
                        return true;
                    }
                }
                bad();
            } else {
                bad();
            }
        }
        if (unit.address_size == 8 || unit.address_size == 2) bad();
        if (unit.address_size != 4) {
            warn();
            unit.address_size = 4;
        }
        ++d.counts.units;
        d.units.push_back(dwarf_unit_record{});
        record = &d.units.back();
        record->offset = uint32_t(unit.offset);
        record->version = unit.version;
        record->address_size = unit.address_size;
        // Abbreviations.
        const dwarf_section_view& ab = view(dws_abbrev);
        uint64_t abbrev_offset = unit.abbrev_offset - (unit.abbrev_offset >= ab.bias ? ab.bias : 0);
        if (abbrev_offset == 0 && t.chained_offset) abbrev_offset = t.chained_offset;
        if (!ab.present || abbrev_offset >= ab.size) {
            warn();
            d.position = uint32_t(unit.end);
            return true;
        }
        auto found = t.abbrevs.find(abbrev_offset);
        if (found == t.abbrevs.end()) {
            dwarf_abbrev_table table;
            if (dwarf_parse_abbrevs(ab.data, ab.size, abbrev_offset, table) != dwa_ok) bad();
            if (table.chained) {
                // The producer put the next unit's table right behind
                // this one: CHAINEDABBREV for the rest of the load.
                t.chained_abbrevs = true;
                if (table.repeated_code != 1) load_warning(job, "#load_compbug");
            }
            found = t.abbrevs.emplace(abbrev_offset, std::move(table)).first;
            t.abbrev_plans[abbrev_offset] = make_plan(found->second);
        }
        if (t.chained_abbrevs || opt.chained_abbrev) t.chained_offset = found->second.end;
        abbrevs = &found->second;
        plan = unit.offset_size == 4 && unit.address_size == 4 ? t.abbrev_plans[abbrev_offset].data() : nullptr;
        // Entries.
        module = nullptr;
        function = nullptr;
        frame_register = 1;
        t.scopes.clear();
        t.aggregates.clear();
        open_scope(sk_bottom, job.elf.global_module);
        begin_module_types();
        dwarf_entry_cursor c{info.data, info.data + unit.first_entry, info.data + unit.end, &unit, sec.big_endian};
        while (c.p < c.end) {
            const uint64_t die = c.offset();
            const uint64_t code = c.uleb();
            if (!c.ok) bad();
            if (code == 0) {
                if (t.scopes.size() <= 2 && c.end - c.p == 4) repair_unit_end(c);
                if (t.scopes.size() > 1) close_scope();
                continue;
            }
            const dwarf_abbrev* a = abbrevs->find(code);
            if (!a) bad();
            entry(die, *a, c);
        }
        while (t.scopes.size() > 1) close_scope();
        t.scopes.clear();
        set_variable_ends();
        end_module_types();
        d.position = uint32_t(unit.end);
        return true;
    }
};

}  // namespace

void dwarf_reset(dwarf_state& d) { d = dwarf_state{}; }

void dwarf_set_frame_dialect(symdb_state& st, int dialect) {
    st.program_settings.frame = dialect == 2 ? 39 : 1;
    st.program_settings.xstack = dialect == 2 ? 1 : -1;
}

uint32_t dwarf_function_frame(symdb_state& st, int dialect, uint32_t saved_registers, uint32_t frame_size,
                              const dwarf_static_link& link) {
    function_frame f{};
    f.words[ffw_static_link] = link.word;
    f.words[ffw_static_link_offset] = uint32_t(link.offset);
    f.words[ffw_static_link_add] = uint32_t(link.add);
    f.words[ffw_clear_mask] = 8191;
    f.words[ffw_flags] = dialect == 2 ? 2560 : 512;
    if (dialect) {
        f.words[ffw_saved_mask] = saved_registers & ~1u;
        f.words[ffw_frame_size] = frame_size;
    }
    return symdb_add_function_frame(st, f);
}

void dwarf_begin_info(load_job& job, dwarf_state& d) {
    d.tables = std::make_unique<dwarf_reader_tables>();
    d.units.clear();
    d.counts = dwarf_counts{};
    d.position = 0;
    d.started = true;
    // COLUMNS: the line records keep their column ranges (the extended
    // records); refused once lines are loaded.
    if (job.settings.columns) symdb_require_space_ids(*job.symbols, 1);
    walker w(job, d);
    // The type index's first level: one entry per 16 bytes of .debug_info.
    const size_t level1_size = (size_t(d.sections.sec[dws_info].size) + 15) / 16;
    if (job.settings.diag) diag_printf("Level1: %d", int(level1_size));
    w.make_predefined(job.debugger && cpu_has_spe(*job.debugger));
    // PACK / FASTPACK: types are staged per unit and merged.
    if (job.elf.options.pack) {
        symdb_state& st = *job.symbols;
        st.load.type_max = job.settings.type_max;
        type_stage_create(st);
        type_hash_create(st, d.sections.sec[dws_info].size,
                         job.elf.options.pack == 2 ? type_hash_details : type_hash_structure);
        d.tables->packing = true;
    }
}

int dwarf_read_units(load_job& job, dwarf_state& d) {
    if (!d.started) dwarf_begin_info(job, d);
    walker w(job, d);
    const uint32_t deadline = ticks_ms() + job.time_slice_ms;
    for (;;) {
        const uint32_t before = d.position;
        if (!w.one_unit()) {
            w.end_packing();
            return 0;
        }
        if (d.position > before) job.source_position += d.position - before;
        if (int32_t(ticks_ms() - deadline) > 0) return 1;
    }
}

void dwarf_end(dwarf_state& d) {
    d.tables.reset();
    d.started = false;
}

symdb_type* dwarf_type_of_die(const dwarf_state& d, uint32_t offset) {
    return d.tables ? d.tables->peek(offset) : nullptr;
}

}  // namespace ksx
