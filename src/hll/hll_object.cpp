/*
 * Builds hll_value records for symbols, host items, pointers and class members, converts them, and
 * carries assignments back to where the objects live. A value names its place (target memory,
 * register, constant or host storage) and may be left stale with an empty window, so that its
 * bytes are fetched later through hll_value_bytes. Typically an operation first follows a
 * reference with hll_value_designated, then promotes or casts, then branches on the location.
 * Member lookups use type records whose leading entries are the bases, and a record flagged lazy
 * has to be completed before they are read. Errors leave through the hll_raise functions, and the
 * code relies on these not returning.
 */
#include "hll/hll_object.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/bytes.h"
#include "debug/register_file.h"
#include "hll/frame_unwind.h"
#include "hll/hll_context.h"
#include "hll/hll_methods.h"
#include "hll/hll_target.h"
#include "hll/hll_types.h"
#include "hll/var_item.h"
#include "hll/var_render.h"
#include "symbols/type_complete.h"

namespace ksx {

namespace {

// The access class hll_value_cast gives to a pointer it makes from an integer.
constexpr uint32_t plain_data_class = 0x21000000u;
// Set in a reference type's count word when the other 31 bits hold a signed offset that
// hll_value_designated has to add to the address.
constexpr uint32_t based_offset_bit = 0x80000000u;
// Bytes of a string literal's decoded text at the most.
constexpr size_t string_literal_limit = 4199;

enum storage_kind { sk_constant, sk_register, sk_based, sk_memory, sk_invalid };

// The flag byte is matched as a whole, so a combination not listed is sk_invalid and makes
// hll_locate_symbol raise. Testing single bits would not do: 100 and 228 share bit 0x20 with the
// based group (33, 34, 36, 164) and yet count as memory.
storage_kind storage_of(uint8_t byte) {
    switch (byte) {
    case 0: return sk_constant;
    case 17: case 18: case 20: case 148: return sk_register;
    case 33: case 34: case 36: case 164: return sk_based;
    case 65: case 66: case 68: case 100: case 196: case 228: return sk_memory;
    default: return sk_invalid;
    }
}

bool is_variable_or_function(const symdb_header* s) { return s->kind == symk_variable || s->kind == symk_function; }

// The sum is made in uint32_t, so a negative total moves the address down by wrapping: address
// 0x1000 with offset 8 and extra -12 gives 0xFFC. The access class is kept.
hll_address at_offset(const hll_value* v, int32_t extra = 0) {
    return {v->address.offset + uint32_t(v->offset + extra), v->address.access_class};
}

// The low byte of the word's magnitude is the width, so -5 and 0x105 both give 5; the sign and bit
// 0x100 carry the bit numbering and byte order that the bitfield functions test themselves. A
// width of 0 or above 64 becomes 64, which keeps the result in 1 to 64. Callers still have to
// treat 64 apart, because shifting a 64-bit word by 64 is undefined.
int width_of(int32_t width_word) {
    const int w = std::abs(width_word) & 0xFF;
    return w == 0 || w > 64 ? 64 : w;
}

// Decides whether the top bit of a bitfield is extended. A range counts as signed only with a
// negative lower bound and a signed base type: a 3-bit field of range 0 to 7 that holds 7 reads as
// 7, not as -1. An unresolved type and the kinds not tested here count as unsigned.
bool field_signed(const symdb_type* t) {
    t = hll_resolve_type(const_cast<symdb_type*>(t));
    if (!t) return false;
    if (t->code == hll_kind_signed) return true;
    if (t->code == hll_kind_enum) return !(uint32_t(t->count) & hll_enum_unsigned_bit);
    if (t->code == hll_kind_range && t->base) {
        const symdb_range_body* r = static_cast<const symdb_range_body*>(t->base);
        return r->lower < 0 && hll_kind_of(r->base) == hll_kind_signed;
    }
    return false;
}

// A register or stack variable outside its live range: found in the
// nearest frame of its function. The frame's registers (and which of them
// the unwind kept) become the ones the value reads.
void locate_in_outer_frame(hll_state& h, const symdb_symbol* s, hll_value* v, const register_file& rf) {
    // The search works on a copy, so the caller's registers stay as they are. The copy comes from
    // the state's heap and not from the stack because h.eval.frame_registers goes on pointing at
    // it after this function has returned.
    register_file* frame = static_cast<register_file*>(hll_heap_copy(h, &rf, sizeof rf, sizeof rf));
    hll_address at{};
    int32_t reg = -1;
    // The search can put another symbol record here; the base register test below goes by that
    // record and not by s.
    const symdb_symbol* live = s;
    const int found = frame_variable_location(h, s, *frame, &at, &reg, &live);
    if (found < 0) hll_raise_detail_length(h, "#hll_badframe", s->name, s->name_length);
    if (found == 0) hll_raise_detail_length(h, "#hll_noframe", s->name, s->name_length);
    // reg keeps its -1 unless the search reports a register, so a negative number means that the
    // variable was found in memory at `at`.
    if (reg < 0) {
        v->location = hll_loc_memory;
        v->register_number = int32_t(s->access_class);
        v->address = at;
        // The base register of a stack variable may be one the unwind lost.
        if ((live->flags & symf_based) && !frame_register_known(h, *frame, int32_t(live->access_class))) {
            // The value is returned and not raised: the address stays set, while the status and
            // the empty window say that there are no usable bytes.
            v->status = hvs_not_valid;
            v->window_length = 0;
        }
        return;
    }
    register_file* validity = static_cast<register_file*>(hll_alloc(h, sizeof(register_file)));
    // Makes one mask word per register word: 0 for one of the first 32 that the unwind lost, all
    // ones otherwise. Words from 32 up are not asked about and count as known.
    for (int i = 0; i < register_file_words; ++i)
        validity->words[i] = i < 32 && !frame_register_known(h, *frame, i) ? 0u : 0xFFFFFFFFu;
    v->location = hll_loc_register;
    v->register_number = reg;
    v->address = {0, frame->words[regw::data_class]};
    // The value itself stores just a register number. These two pointers decide which frame's
    // registers that number is looked up in, so both are set together.
    h.eval.frame_registers = frame;
    h.eval.frame_validity = validity;
}

// Used where a lazy type has to be completed, which cannot be done without symbol tables.
symdb_state& symbols_of(hll_state& h) {
    if (!h.symbols) hll_raise(h, "#hll_nolang");
    return *h.symbols;
}

}  // namespace

// --- symbols ---------------------------------------------------------------------------

hll_value* hll_symbol_value(hll_state& h, symdb_header* symbol) {
    // The cast to symdb_symbol is made only for a variable or function whose form is not minimal;
    // other symbols get the default type. The type has to be chosen before hll_locate_symbol runs,
    // which fills in the place and leaves the type alone.
    symdb_type* type = is_variable_or_function(symbol) && symbol->form != symform_minimal
                           ? hll_symbol_type(h, static_cast<symdb_symbol*>(symbol))
                           : hll_basic_type(h, hbt_default);
    hll_value* v = hll_value_new(h, type);
    hll_locate_symbol(h, symbol, v, nullptr, nullptr);
    return v;
}

// A null rf stands for the current registers, and a null validity means that no register is known
// to be lost. Apart from a constant's four bytes nothing is put in the cache here: the value gets
// its place and stays stale.
void hll_locate_symbol(hll_state& h, symdb_header* symbol, hll_value* v, register_file* rf,
                       const register_file* validity) {
    v->stale = 1;
    v->location = hll_loc_memory;
    v->register_number = -1;
    // The display rule of the variable (sYmbol.AddInfo.Var).
    if (h.symbols && h.symbols->addinfo.index_count && symbol->kind == symk_variable)
        v->display_flags = uint8_t(
            var_symbol_display_rule(h, find_named_entry_of_symbol(*h.symbols, static_cast<symdb_symbol*>(symbol))));
    if (!is_variable_or_function(symbol)) {
        v->address = {symbol->start, symbol->access_class};
        return;
    }
    const uint8_t storage = symbol->flags;
    const storage_kind kind = storage_of(storage);
    if (kind == sk_invalid) hll_raise(h, "#hll_faterr");
    // rf is filled in only for register and based storage; the two cases below that read it depend
    // on this, while constants and memory do without registers.
    if (storage & (symf_register | symf_based)) {
        if (!rf) rf = &hll_current_registers(h);
        if (!(storage & symf_memory) && symbol->form == symform_full) {
            const symdb_symbol* s = static_cast<const symdb_symbol*>(symbol);
            // Both ends belong to the live range: with location1 0x100 and location2 0x10F, a pc
            // of 0x10F still uses the registers at hand, and 0x110 starts the search of the outer
            // frames. The limits are read only from a full record, and storage with the memory
            // flag skips the test.
            const uint32_t pc = rf->words[regw::pc];
            // A register allocation or frame slot is valid only over its
            // live range; elsewhere the variable lives in the frame of its
            // function further out.
            if (pc < s->location1 || pc > s->location2) {
                locate_in_outer_frame(h, s, v, *rf);
                return;
            }
        }
    }
    switch (kind) {
    case sk_constant:
        v->location = hll_loc_constant;
        v->stale = 0;
        std::memset(v->cache, 0, sizeof v->cache);
        // For a constant, start is the value itself and not an address. Clearing stale above
        // matters: the address set below is a mere 0, and the bytes have to come from the cache.
        put_uint(v->cache, 4, symbol->start, v->little_endian);
        v->address = {0, hll_data_class(h)};
        return;
    case sk_register:
        v->location = hll_loc_register;
        v->register_number = int32_t(symbol->start);
        v->address = {0, rf->words[regw::data_class]};
        // rf and validity are borrowed, not copied, so they have to outlive the reads of this
        // value. The state has room for one such pair, and the register symbol located last sets
        // it.
        h.eval.frame_registers = rf;
        h.eval.frame_validity = validity;
        return;
    case sk_based: {
        const uint32_t base = symbol->access_class;
        v->register_number = int32_t(base);
        // A base register counts as known only when its validity word is all ones. With even a
        // part of it lost the computed address would point at unrelated memory, so the value is
        // marked not valid before the base is read.
        if (validity && base < uint32_t(register_file_words) && validity->words[base] != 0xFFFFFFFFu) {
            v->status = hvs_not_valid;
            v->address = {0, 0};
            v->window_length = 0;
            return;
        }
        uint32_t reg = 0;
        if (!frame_base_value(h, *rf, base, &reg))
            hll_raise_detail_length(h, "#hll_badframe", symbol->name, symbol->name_length);
        // start is the displacement from the base and is added modulo 2^32, so 0xFFFFFFF8 acts as
        // -8: a base of 0x2000 gives 0x1FF8.
        v->address = {reg + symbol->start, rf->words[regw::data_class]};
        return;
    }
    default:
        v->address = {symbol->start, symbol->access_class};
        if (symbol->kind == symk_function) {
            // The end address is the function's last byte, hence the + 1: 0x100 to 0x13F is 64
            // bytes. The window is limited to what the cache can hold.
            v->size = int32_t(symbol->end - symbol->start + 1);
            v->window_length = std::min(v->size, int32_t(hll_cache_size));
        }
        return;
    }
}

// Looks up the global named by the type's name, "::" and the given name. Having no symbols, no
// type name or no such global gives null and does not raise, and a label of that name does not
// count.
hll_value* hll_scoped_symbol_value(hll_state& h, symdb_type* type, const char* name) {
    if (!h.symbols || !type || !type->name) return nullptr;
    if (type->flags & symtf_lazy) complete_type_record(*h.symbols, type);
    const std::string scoped = std::string(type->name, type->name_length) + "::" + name;
    symdb_header* s = hll_lookup_global(h, scoped.c_str());
    if (!s || s->kind == symk_label) return nullptr;
    return hll_symbol_value(h, s);
}

hll_value* hll_range_value(hll_state& h, const hll_range_item* range) {
    // A range that ends before it starts has no bytes to show.
    const int64_t size = int64_t(range->end) - int64_t(range->start) + 1;
    // The size was computed in 64 bits so that bad bounds show: start 0x100 with end 0xFF gives 0
    // and is refused here, as is a size that would not fit the 32-bit size field.
    if (size <= 0 || size > INT32_MAX) hll_raise(h, "#hll_negsized");
    hll_value* v = hll_value_at(h, hll_basic_type(h, hbt_default), {range->start, range->access_class});
    v->size = int32_t(size);
    v->window_length = std::min(v->size, int32_t(hll_cache_size));
    return v;
}

hll_value* hll_code_symbol_pointer(hll_state& h, const hll_range_item* range) {
    return hll_value_new_pointer(h, hll_basic_type(h, hbt_data_pointer), {range->start, range->access_class}, -1);
}

hll_value* hll_symbol_address_of(hll_state& h, symdb_header* symbol) {
    // Following a reference first means that a reference symbol gives the address of the object it
    // refers to, not of the reference. A register or constant symbol has no address and raises.
    hll_value* v = hll_value_designated(h, hll_symbol_value(h, symbol));
    if (v->location != hll_loc_memory) hll_raise(h, "#hll_nolvalue");
    return hll_value_new_pointer(h, v->type, at_offset(v), 0);
}

// --- host items ---------------------------------------------------------------------------

hll_value* hll_host_item_value(hll_state& h, const hll_host_item* item) {
    // No bytes are copied from the item. The address record identifies it, offset counts from its
    // start, and the empty stale window leaves the reading for later.
    hll_value* v = hll_value_new(h, item->type);
    v->location = hll_loc_host;
    v->address = hll_host_address(item);
    v->offset = 0;
    v->window_length = 0;
    v->stale = 1;
    return v;
}

void hll_host_item_write(hll_state& h, hll_value* destination, int32_t offset, hll_value* source, int32_t position,
                         int32_t count) {
    // An extract reaches past the storage only by its bounds.
    uint8_t* d = hll_host_item_bytes(hll_value_host_item(destination), offset, count);
    if (!d) hll_raise(h, "#hll_aidxovf");
    // The source is fetched in pieces because one request covers at most hll_cache_size bytes. The
    // bounds were checked above for the whole count, so a destination that is too small is refused
    // before its first byte changes.
    for (int32_t at = 0; at < count;) {
        const int32_t n = std::min(count - at, int32_t(hll_cache_size));
        const uint8_t* b = hll_value_bytes(h, source, position + at, n);
        if (!b) hll_raise_value_status(h, source);
        // memmove and not memcpy, so that a source overlapping the destination storage is still
        // copied correctly.
        std::memmove(d + at, b, size_t(n));
        at += n;
    }
    destination->stale = 1;
}

// --- pointers and arrays -----------------------------------------------------------------

hll_value* hll_value_designated(hll_state& h, hll_value* v) {
    // Follows one level of reference. Another value comes back as the same record and not as a
    // copy, so a caller that sets a field of the result (as hll_assign does with stale) changes
    // the argument.
    if (v->type->code != hll_kind_reference) return v;
    symdb_type* t = v->type;
    const uint8_t* b = hll_value_bytes(h, v, 0, std::min(v->size, int32_t(8)));
    if (!b) hll_raise_value_status(h, v);
    hll_address a = hll_value_to_integer(h, t, b, v->little_endian, v->address.access_class);
    const uint32_t attr = uint32_t(t->count);
    if (attr & based_offset_bit) {
        // Shifting left and back arithmetically copies bit 30 into bit 31: 0x80000004 gives 4 and
        // 0xFFFFFFFC gives -4. The flag bit itself drops out.
        int32_t off = int32_t(attr << 1) >> 1;  // bits 0-30, sign from bit 30
        a.offset += uint32_t(off);
    }
    hll_value* r = hll_value_at(h, static_cast<symdb_type*>(t->base), a);
    r->display_flags = v->display_flags;
    return r;
}

// The pointer is to the element type, and a value that is no array gives a pointer to its own
// type. Arrays outside target memory cannot decay, because the result is a target address.
hll_value* hll_value_array_decay(hll_state& h, hll_value* v) {
    if (v->location != hll_loc_memory) hll_raise(h, "#hll_nolvalue");
    symdb_type* element = v->type->code == hll_kind_array || v->type->code == hll_kind_packed_array ||
                                  v->type->code == hll_kind_extract
                              ? hll_target_type(v->type)
                              : v->type;
    int32_t extra = 0;
    if (v->type->code == hll_kind_extract && v->type->base) {
        const hll_extract_body* e = static_cast<const hll_extract_body*>(v->type->base);
        // The address of an extract is that of the index `lower`, not of the first index selected.
        // With lower 0, first 3 and 4-byte elements the pointer moves on by 12 bytes.
        extra = (e->first - e->lower) * hll_type_size(e->element);
    }
    hll_value* p = hll_value_new_pointer(h, element, at_offset(v, extra), 0);
    p->display_flags = v->display_flags;
    return p;
}

hll_value* hll_value_function_pointer(hll_state& h, hll_value* v) {
    if (v->location != hll_loc_memory) hll_raise(h, "#hll_nolvalue");
    return hll_value_new_pointer(h, v->type, at_offset(v), 0);
}

hll_value* hll_value_address_of(hll_state& h, hll_value* v) {
    v = hll_value_designated(h, v);
    switch (v->type->code) {
    // The address of an array is taken as a pointer to its first element, the same result as its
    // decay, and not as a pointer to the whole array.
    case hll_kind_array: return hll_value_array_decay(h, v);
    case hll_kind_function: return hll_value_function_pointer(h, v);
    default: break;
    }
    if (v->location != hll_loc_memory) hll_raise(h, "#hll_nolvalue");
    return hll_value_new_pointer(h, v->type, at_offset(v), 0);
}

hll_value* hll_value_promote(hll_state& h, hll_value* v) {
    v = hll_value_designated(h, v);
    if (v->type->code == hll_kind_array) v = hll_value_array_decay(h, v);
    else if (v->type->code == hll_kind_function) v = hll_value_function_pointer(h, v);
    // The second call matters when the reference followed above led to another reference; for
    // other values it returns its argument.
    v = hll_value_designated(h, v);
    switch (v->type->code) {
    case hll_kind_range:
    case hll_kind_bit:
    // These kinds are among the four that hll_value_cast leaves unpromoted. Without that exception
    // the two functions would call each other without end.
    case hll_kind_enum: return hll_value_cast(h, hll_basic_type(h, hbt_uint), v);
    case hll_kind_char: return hll_value_cast(h, hll_basic_type(h, hbt_char_result), v);
    default: return v;
    }
}

hll_value* hll_value_dereference(hll_state& h, hll_value* v) {
    v = hll_value_promote(h, v);
    switch (v->type->code) {
    // An integer is taken as the address of a character, in the access class the value carries.
    case hll_kind_signed:
    case hll_kind_unsigned:
    case hll_kind_void: {
        const int32_t a = hll_value_as_int32(h, v);
        return hll_value_at(h, hll_basic_type(h, hbt_char), {uint32_t(a), v->address.access_class});
    }
    case hll_kind_pointer: {
        const hll_address a = hll_value_as_address(h, v);
        symdb_type* target = static_cast<symdb_type*>(v->type->base);
        // A pointer without a target type reads as the default type. A lazy target is completed
        // here, so that members can be looked up in the result.
        if (!target) target = hll_basic_type(h, hbt_default);
        symdb_type* resolved = hll_resolve_type(target);
        if (resolved && (resolved->flags & symtf_lazy) && h.symbols) complete_type_record(*h.symbols, resolved);
        return hll_value_at(h, target, a);
    }
    default: hll_raise(h, "#hll_noptr");
    }
}

// An array or extract already designates its storage and comes back unchanged, whatever type is
// asked for. With a null type a pointer gives an array over its target type in place of a single
// element.
hll_value* hll_value_deref_pointer(hll_state& h, symdb_type* type, hll_value* v) {
    v = hll_value_designated(h, v);
    const uint8_t k = v->type->code;
    if (k == hll_kind_array || k == hll_kind_extract) return v;
    if (k != hll_kind_pointer) hll_raise(h, "#hll_noptr");
    const hll_address a = hll_value_as_address(h, v);
    if (!type) type = hll_type_array(h, static_cast<symdb_type*>(v->type->base), 0);
    return hll_value_at(h, type, a);
}

hll_value* hll_value_widen_array(hll_state& h, hll_value* v, symdb_type* array_type) {
    // The bounds are changed inside array_type itself, so they show in whatever else uses that
    // type record.
    hll_extract_body* e = static_cast<hll_extract_body*>(array_type->base);
    const int32_t element = hll_type_size(e->element);
    hll_value* r = hll_value_new(h, array_type);
    int32_t back = 0;
    if (e->last > e->upper) e->upper = e->last;
    if (e->first < e->lower) {
        // Bounds and start have to move together, or existing indices would name other elements.
        // With bounds 0 to 9, 4-byte elements and an extract from -2 to 12, the bounds become -2
        // to 12, the start moves back 8 bytes and the size is 60; index 0 then lies at -8 + 2 * 4,
        // where it was before.
        back = (e->lower - e->first) * element;
        e->lower = e->first;
    }
    array_type->size = (e->upper - e->lower + 1) * element;
    r->size = array_type->size;
    r->window_length = 0;
    r->location = v->location;
    if (v->location == hll_loc_host) {
        // The address record holds the item: the start moves by the offset.
        r->address = v->address;
        r->offset = v->offset - back;
    } else {
        r->address = {v->address.offset - uint32_t(back), v->address.access_class};
        r->offset = v->offset;
    }
    r->register_number = v->register_number;
    r->stale = 1;
    return r;
}

hll_value* hll_value_snapshot(hll_state& h, hll_value* v) {
    hll_value* c = hll_value_copy(h, v);
    // A bitfield is left as copied: its cache holds the field's extracted value, not the container
    // bytes found at its location.
    if (v->bit_width == 0) {
        const int32_t n = std::min(v->size, int32_t(hll_cache_size));
        const uint8_t* b = hll_value_bytes(h, v, 0, n);
        if (!b) hll_raise_value_status(h, v);
        std::memmove(c->cache, b, size_t(n));
        c->window_start = 0;
        c->window_length = n;
    }
    // As a constant the copy no longer depends on the target or on host storage. Of a larger value
    // only the first hll_cache_size bytes are kept.
    c->location = hll_loc_constant;
    c->stale = 0;
    return c;
}

// --- casts ------------------------------------------------------------------------------

hll_value* hll_value_cast(hll_state& h, symdb_type* type, hll_value* v) {
    symdb_type* t = hll_resolve_type(type);
    if (!t) hll_raise(h, "#hll_invcast");
    uint8_t s = v->type->code;
    // The four small kinds keep their own type here, because hll_value_promote converts them by
    // calling this function. The rest is promoted first, so that references are followed and
    // arrays and functions become pointers.
    if (s != hll_kind_enum && s != hll_kind_range && s != hll_kind_char && s != hll_kind_bit) {
        v = hll_value_promote(h, v);
        s = v->type->code;
    }
    const uint8_t k = t->code;
    // The branches run from conversion to reinterpretation: numbers are converted by value first,
    // and only pairs left over reach the tests below that keep the bytes and change the type.
    if (hll_kind_integer_like(k) && (hll_kind_integer_like(s) || s == hll_kind_real || s == hll_kind_pointer)) {
        const uint64_t n = uint64_t(hll_value_as_int64(h, v));
        return hll_value_new_integer(h, t, uint32_t(n), uint32_t(n >> 32));
    }
    if (k == hll_kind_real && (hll_kind_integer_like(s) || s == hll_kind_real)) {
        fp_value f;
        hll_value_as_fp(h, f, v);
        return hll_value_new_float(h, t, f);
    }
    if (k == hll_kind_pointer) {
        if (s == hll_kind_signed || s == hll_kind_unsigned) {
            const uint64_t n = uint64_t(hll_value_as_int64(h, v));
            hll_value* r = hll_value_new_integer(h, t, uint32_t(n), uint32_t(n >> 32));
            r->address.access_class = plain_data_class;
            return r;
        }
        if (s == hll_kind_pointer) {
            // Pointers of the same size with the same count word share a representation, so a
            // relabelled copy is enough. Otherwise the address is extracted and encoded again for
            // the new type.
            if (v->size == hll_type_size(t) && v->type->count == t->count) {
                hll_value* r = hll_value_copy(h, v);
                r->type = t;
                return r;
            }
            return hll_value_new_pointer(h, t, hll_value_as_address(h, v), -1);
        }
    }
    // Equal sizes: the bytes and the place are kept and read as the new type, so the result of
    // casting an object in memory still designates that object.
    if (v->size == hll_type_size(t)) {
        hll_value* r = hll_value_copy(h, v);
        r->type = t;
        return r;
    }
    // With different sizes an object in memory is viewed at the same address through the new type.
    // This comes before the void test, so a void cast gives the zero constant only for a value
    // that is not in memory.
    if (v->location == hll_loc_memory) return hll_value_at(h, t, at_offset(v));
    if (k == hll_kind_void) return hll_value_new_zero(h, hll_basic_type(h, hbt_default), hll_loc_constant);
    hll_raise_detail_length(h, "#hll_invcast", t->name, t->name_length);
}

// --- assignment ----------------------------------------------------------------------------

int hll_bitfield_bytes(int position, int32_t width_word) { return (position + width_of(width_word) + 7) / 8; }

// Replaces one field in the container and keeps its other bits. A negative width word counts the
// position from the lowest bit, a positive one from the highest: in 2 bytes at position 6 with
// width 5, -5 shifts by 6 (mask 0x7C0) and 5 shifts by 16 - 6 - 5 = 5 (mask 0x3E0).
void hll_bitfield_insert(uint8_t* container, int length, uint64_t value, int position, int32_t width_word,
                         bool little) {
    // Bit 0x100 of the word's magnitude means that the container has the opposite byte order to
    // the one passed in.
    if (std::abs(width_word) & 0x100) little = !little;
    const int width = width_of(width_word);
    length = std::min(length, 16);
    // 128 bits are needed because a 64-bit field that does not start on a byte boundary spans nine
    // bytes.
    unsigned __int128 c = 0;
    for (int i = 0; i < length; ++i) c |= static_cast<unsigned __int128>(container[little ? i : length - 1 - i]) << (8 * i);
    const int shift = width_word < 0 ? position : 8 * length - position - width;
    // The field does not fit in the container bytes given; they are left unchanged.
    if (shift < 0) return;
    const unsigned __int128 mask = (width >= 64 ? static_cast<unsigned __int128>(~uint64_t(0))
                                                : static_cast<unsigned __int128>((uint64_t(1) << width) - 1))
                                   << shift;
    c = (c & ~mask) | ((static_cast<unsigned __int128>(value) << shift) & mask);
    for (int i = 0; i < length; ++i) container[little ? i : length - 1 - i] = uint8_t(c >> (8 * i));
}

namespace {

// Whether assignments may store anything. When this is false they still convert the source and
// return a result, so an expression can be evaluated without side effects.
bool writes_target(const hll_state& h) {
    const int8_t open = h.formats.current.open;
    return open < 0 && open != var_open_no_effects;
}

// The source of an assignment: promoted and cast to the destination's type.
hll_value* assigned_source(hll_state& h, symdb_type* type, hll_value* source) {
    return hll_value_cast(h, type, hll_value_promote(h, source));
}


}  // namespace

// Converts the source to the destination's type before anything is stored, so a failing cast
// leaves the destination as it was. The result is a separate value holding what was assigned,
// built from the source and not read back from the destination.
hll_value* hll_assign(hll_state& h, hll_value* destination, hll_value* source) {
    destination = hll_value_designated(h, destination);
    hll_value* src = assigned_source(h, destination->type, source);
    const bool bitfield = destination->bit_width != 0;
    const int32_t size = destination->size;
    uint64_t bits = 0;
    if (bitfield) bits = uint64_t(hll_value_as_int64(h, src));
    if (writes_target(h)) {
        switch (destination->location) {
        case hll_loc_memory: {
            const hll_address a = at_offset(destination);
            if (bitfield) {
                // Only the container bytes the field occupies are rewritten.
                const int n = hll_bitfield_bytes(destination->bit_position, destination->bit_width);
                // Enough for the widest field: with a position from 0 to 7 and width 64,
                // hll_bitfield_bytes gives at most (7 + 64 + 7) / 8 = 9. Position 6 with width 5
                // gives 2.
                uint8_t c[16];
                hll_target_read_checked(h, a.offset, a.access_class, c, uint32_t(n));
                // The read above is what preserves the neighbouring fields: their bits go back in
                // the same write as the new ones.
                hll_bitfield_insert(c, n, bits, destination->bit_position, destination->bit_width,
                                    destination->little_endian);
                hll_target_write(h, a.offset, a.access_class, c, uint32_t(n));
            } else {
                hll_value_write_to_target(h, src, a.offset, a.access_class, size);
            }
            break;
        }
        case hll_loc_register:
            if (bitfield) {
                register_file& rf = hll_current_registers(h);
                uint8_t c[8] = {};
                const int32_t reg = destination->register_number;
                // A field in a register is handled as a change to the whole 4-byte register. When
                // its four bytes cannot be read, nothing is written.
                if (hll_register_read(h, rf, nullptr, reg, c, 4) != 1) hll_raise(h, "#hll_nolvalue");
                hll_bitfield_insert(c, 4, bits, destination->bit_position, destination->bit_width,
                                    destination->little_endian);
                hll_register_write(h, reg, c, 4);
            } else {
                hll_value_write_registers(h, src, destination, size);
            }
            break;
        case hll_loc_host: {
            if (bitfield) {
                const int n = hll_bitfield_bytes(destination->bit_position, destination->bit_width);
                uint8_t* c = hll_host_item_bytes(hll_value_host_item(destination), destination->offset, n);
                if (!c) hll_raise(h, "#hll_nolvalue");
                // Host storage is changed in place; the call above has checked that all n bytes
                // lie inside the item.
                hll_bitfield_insert(c, n, bits, destination->bit_position, destination->bit_width,
                                    destination->little_endian);
            } else {
                hll_host_item_write(h, destination, destination->offset, src, 0, size);
            }
            break;
        }
        default: hll_raise(h, "#hll_nolvalue");
        }
    }
    hll_value* r = hll_value_copy(h, destination);
    r->stale = 0;
    r->status = hvs_good;
    if (bitfield) {
        const int width = width_of(destination->bit_width);
        // The result is what the field can hold, not what the source held: 5 assigned to a signed
        // 3-bit field is binary 101, its top bit is set, and the sign extension below makes it -3.
        uint64_t cut = width >= 64 ? bits : bits & ((uint64_t(1) << width) - 1);
        if (width < 64 && field_signed(destination->type) && (cut >> (width - 1)) & 1) cut |= ~uint64_t(0) << width;
        std::memset(r->cache, 0, sizeof r->cache);
        if (r->size > 4) hll_value_store_int64(h, r, r->type, uint32_t(cut), uint32_t(cut >> 32));
        else if (hll_kind_integer_like(r->type->code)) hll_value_store_integer(h, r, r->type, uint32_t(cut));
        r->window_start = 0;
        r->window_length = std::min(r->size, int32_t(hll_cache_size));
    } else {
        const int32_t n = std::min(size, int32_t(hll_cache_size));
        const uint8_t* b = hll_value_bytes(h, src, 0, n);
        if (!b) hll_raise_value_status(h, src);
        std::memmove(r->cache, b, size_t(n));
        r->window_start = 0;
        r->window_length = n;
    }
    // A later read of the destination itself fetches what was written.
    destination->stale = 1;
    return r;
}

// Assigns to a part of an array. Another extract in target memory is copied byte for byte, and a
// single value is converted to the element type and repeated. An extract whose last index lies
// before its first, or a state that does not write, changes nothing and raises nothing.
hll_value* hll_assign_array_extract(hll_state& h, hll_value* destination, hll_value* source) {
    const hll_extract_body* e = static_cast<const hll_extract_body*>(destination->type->base);
    const int32_t element = hll_type_size(e->element);
    // Both ends are included: first 2, last 5 and 4-byte elements give 16 bytes. The 64-bit type
    // keeps extreme bounds from overflowing the count.
    const int64_t bytes = (int64_t(e->last) - e->first + 1) * element;
    if (bytes <= 0 || !writes_target(h)) {
        destination->stale = 1;
        return destination;
    }
    if (destination->location == hll_loc_host) {
        // One element into every position (a range source is copied only
        // between target memory).
        hll_value* one = assigned_source(h, e->element, hll_value_designated(h, source));
        const int32_t first = destination->offset + (e->first - e->lower) * element;
        // Nothing is written unless all of the extract lies in the storage.
        if (bytes > INT32_MAX || !hll_host_item_bytes(hll_value_host_item(destination), first, int32_t(bytes)))
            hll_raise(h, "#hll_aidxovf");
        for (int64_t at = 0; at < bytes; at += element)
            hll_host_item_write(h, destination, first + int32_t(at), one, 0, element);
        return destination;
    }
    if (destination->location != hll_loc_memory) hll_raise(h, "#hll_nolvalue");
    const hll_address a = at_offset(destination, (e->first - e->lower) * element);
    source = hll_value_designated(h, source);
    if (source->type->code == hll_kind_extract) {
        if (source->location != hll_loc_memory) hll_raise(h, "#hll_nolvalue");
        const hll_extract_body* s = static_cast<const hll_extract_body*>(source->type->base);
        const int64_t source_bytes = (int64_t(s->last) - s->first + 1) * hll_type_size(s->element);
        const hll_address from = at_offset(source, (s->first - s->lower) * hll_type_size(s->element));
        // The shorter side sets the length: a 16-byte destination takes 16 bytes of a 40-byte
        // source, and from an 8-byte source it takes 8 and keeps its remaining bytes. No
        // conversion between the element types takes place.
        hll_copy_target(h, a.offset, a.access_class, from.offset, from.access_class,
                        uint32_t(std::min(bytes, source_bytes)));
    } else {
        hll_value* one = assigned_source(h, e->element, source);
        hll_fill_target(h, one, a.offset, a.access_class, element, int32_t(bytes));
    }
    destination->stale = 1;
    return destination;
}

// index counts from the extract's first element, not from the array's: with lower 0, first 3,
// index 2 and 4-byte elements the write goes to byte 20. The source is converted even when nothing
// will be stored, so a type error shows either way.
hll_value* hll_assign_extract_element(hll_state& h, hll_value* destination, hll_value* source, int32_t index) {
    const hll_extract_body* e = static_cast<const hll_extract_body*>(destination->type->base);
    hll_value* one = assigned_source(h, e->element, source);
    if (writes_target(h)) {
        const int32_t element = hll_type_size(e->element);
        if (destination->location == hll_loc_host) {
            hll_host_item_write(h, destination, destination->offset + (e->first + index - e->lower) * element, one, 0,
                                element);
        } else {
            if (destination->location != hll_loc_memory) hll_raise(h, "#hll_nolvalue");
            const hll_address a = at_offset(destination, (e->first + index - e->lower) * element);
            hll_value_write_to_target(h, one, a.offset, a.access_class, element);
        }
    }
    destination->stale = 1;
    return destination;
}

// --- string literals ---------------------------------------------------------------------------

hll_value* hll_string_literal_op(hll_state& h, const char* text, size_t length, hll_address address, hll_value* host,
                                 int operation) {
    // The escapes are decoded once, ahead of the switch, so that storing and comparing work on the
    // same bytes. Each pass adds at most one character, which keeps the text within the limit.
    std::string decoded;
    const char* p = text;
    const char* end = text + length;
    while (p < end && decoded.size() < string_literal_limit) {
        if (*p == '\\') {
            ++p;
            const int c = hll_char_escape(&p);
            // A negative code adds no character; the scan goes on from where the escape left p.
            if (c >= 0) decoded += char(c);
            // A zero escape followed directly by a zero byte in the text ends the literal. The
            // decoded zero has been added by then and counts in n.
            if (c == 0 && p < end && *p == 0) break;
            continue;
        }
        decoded += *p++;
    }
    const size_t n = decoded.size();
    switch (operation) {
    case hso_make: {
        // Address 0 in class 0 stands for no target address: the literal then lives in the value
        // itself, and one longer than the cache keeps its first bytes there. With an address the
        // text is written to the target including its terminating zero.
        if (address.offset == 0 && address.access_class == 0) {
            symdb_type* t = hll_type_string(h, decoded.data(), n);
            hll_value* v = hll_value_new(h, t);
            std::memcpy(v->cache, decoded.data(), std::min(n, size_t(hll_cache_size)));
            return v;
        }
        hll_target_write(h, address.offset, address.access_class, reinterpret_cast<const uint8_t*>(decoded.c_str()),
                         uint32_t(n + 1));
        return hll_value_new_pointer(h, hll_basic_type(h, hbt_char), address, 0);
    }
    case hso_equal_target:
    case hso_unequal_target: {
        // One more byte than the text is compared, so that the terminator takes part: "ab" does
        // not equal a target string "abc", whose third byte is not zero.
        std::string there(n + 1, '\0');
        hll_target_read_checked(h, address.offset, address.access_class, reinterpret_cast<uint8_t*>(there.data()),
                                uint32_t(n + 1));
        const bool equal = std::memcmp(there.data(), decoded.c_str(), n + 1) == 0;
        // Comparing the two truth values serves both operations: for the unequal form with
        // differing strings both sides are false, and the result is 1.
        return hll_value_new_int(h, hll_basic_type(h, hbt_int), (operation == hso_equal_target) == equal ? 1 : 0);
    }
    case hso_copy_host: {
        if (!host || host->location != hll_loc_host) hll_raise(h, "#hll_nolvalue");
        if (host->size <= 0) return host;
        // One byte is reserved for the terminator: an 8-byte item takes 7 characters of a longer
        // literal, and the zero goes into the last byte. An item without room for even that was
        // returned unchanged above.
        const size_t m = std::min(n, size_t(host->size - 1));
        uint8_t* d = hll_host_item_bytes(hll_value_host_item(host), host->offset, int32_t(m + 1));
        if (!d) hll_raise(h, "#hll_nolvalue");
        std::memcpy(d, decoded.data(), m);
        d[m] = 0;
        host->stale = 1;
        return host;
    }
    case hso_equal_host:
    case hso_unequal_host: {
        if (!host || host->location != hll_loc_host) hll_raise(h, "#hll_nolvalue");
        bool equal = false;
        // A literal that does not fit in the item with its terminator cannot be equal to it. The
        // test also keeps the n + 1 bytes compared within the item's size.
        if (host->size > 0 && n <= size_t(host->size - 1)) {
            const uint8_t* d = hll_host_item_bytes(hll_value_host_item(host), host->offset, int32_t(n + 1));
            if (!d) hll_raise(h, "#hll_nolvalue");
            equal = std::memcmp(d, decoded.c_str(), n + 1) == 0;
        }
        return hll_value_new_int(h, hll_basic_type(h, hbt_int), (operation == hso_equal_host) == equal ? 1 : 0);
    }
    default: hll_raise(h, "#hll_faterr");
    }
    hll_raise(h, "#hll_faterr");
}

// --- members -----------------------------------------------------------------------------

void hll_bitfield_member_value(hll_state& h, hll_value* result, hll_value* object, int32_t bit_offset,
                               int32_t width_word, symdb_type* type, bool* partly) {
    // Rounds down for negative offsets too, so that position stays in 0 to 7: bit offset -3 gives
    // byte -1 and position 5, where plain division would give byte 0 and position -3.
    const int32_t first = bit_offset >= 0 ? bit_offset / 8 : -((-bit_offset + 7) / 8);
    const int position = bit_offset - first * 8;
    const int width = width_of(width_word);
    const int n = std::min((position + width + 7) / 8, 16);
    // Near the end of the object fewer bytes than the field spans may be left. At least one is
    // asked for, so that an unreadable object is noticed.
    const int32_t have = std::max(std::min(int32_t(n), object->size - first), int32_t(1));
    uint8_t c[16] = {};
    bool missing = false;
    const uint8_t* b = hll_value_bytes(h, object, first, have);
    if (b) {
        std::memcpy(c, b, size_t(have));
        if (have < n) missing = true;
    } else {
        // What part of the field is readable.
        hll_value_fetch_window(h, object, first);
        // Counts the window's bytes from `first` on, limited to those asked for. Bits that could
        // not be read stay 0 in c, and the field is reported as partly missing.
        const int32_t got = std::max(int32_t(0), std::min(object->window_start + object->window_length - first, have));
        if (object->window_start <= first && got > 0) std::memcpy(c, object->cache + (first - object->window_start), size_t(got));
        missing = true;
    }
    bool little = object->little_endian;
    if (std::abs(width_word) & 0x100) little = !little;
    unsigned __int128 word = 0;
    // Assembles the bytes as hll_bitfield_insert does, and the two have to agree. Little-endian
    // bytes 0x40 0x01 make 0x0140; at position 6 with width word -5 the shift by 6 leaves 5.
    for (int i = 0; i < n; ++i) word |= static_cast<unsigned __int128>(c[little ? i : n - 1 - i]) << (8 * i);
    const int shift = width_word < 0 ? position : 8 * n - position - width;
    uint64_t field = uint64_t(word >> (shift < 0 ? 0 : shift));
    if (width < 64) {
        field &= (uint64_t(1) << width) - 1;
        // A signed field is widened from its own top bit, so that a 3-bit 101 becomes -3 in the
        // full-size result.
        if (field_signed(type) && ((field >> (width - 1)) & 1)) field |= ~uint64_t(0) << width;
    }
    if (partly) *partly = missing;
    symdb_type* t = hll_resolve_type(type);
    std::memset(result->cache, 0, sizeof result->cache);
    if (t && (t->code == hll_kind_struct || t->code == hll_kind_union)) {
        // An aggregate has no integer form to store, so its raw bits go in unconverted, in 1 to 4
        // bytes according to its size.
        put_uint(result->cache, std::min(std::max(result->size, int32_t(1)), int32_t(4)), field, result->little_endian);
    } else if (result->size > 4) {
        hll_value_store_int64(h, result, t, uint32_t(field), uint32_t(field >> 32));
    } else {
        hll_value_store_integer(h, result, t, uint32_t(field));
    }
    result->window_start = 0;
    result->window_length = std::min(result->size, int32_t(hll_cache_size));
    result->stale = 0;
}

hll_value* hll_read_bitfield(hll_state& h, hll_value* object, int32_t bit_offset, int32_t width_word,
                             symdb_type* type, bool* partly) {
    hll_value* r = hll_value_new(h, type);
    hll_bitfield_member_value(h, r, object, bit_offset, width_word, type, partly);
    return r;
}

// `type` describes a part lying byte_offset bytes into the object and may differ from
// object->type, as it does for a base or an unnamed struct. Its member entries are indexed
// directly, so a lazy record has to be completed before the call.
hll_value* hll_member_at(hll_state& h, hll_value* object, int32_t byte_offset, int index, symdb_type* type) {
    if (index < 0 || index >= type->count) hll_raise(h, "#hll_faterr");
    const symdb_member& m = symdb_members_of(type)[index];
    hll_value* r = hll_value_new(h, m.type);
    r->location = object->location;
    r->address = object->address;
    r->register_number = object->register_number;
    r->display_flags = object->display_flags;
    // When the object is itself a bitfield, the member's bits count from where that field starts
    // in its byte.
    const int32_t bit = int32_t(m.bit_offset) + (object->bit_width ? object->bit_position : 0);
    // For byte_offset 4 and bit offset 37 the member starts in byte 8, and a bitfield there has
    // bit position 5.
    const int32_t position = byte_offset + bit / 8;
    r->offset = object->offset + position;
    // Read as a signed byte, because the sign selects the bit numbering; 0 means an ordinary
    // member and not a bitfield.
    const int32_t width_word = int32_t(int8_t(m.byte));
    if (width_word != 0) {
        bool partly = false;
        hll_bitfield_member_value(h, r, object, byte_offset * 8 + bit, width_word, m.type, &partly);
        r->bit_position = bit % 8;
        r->bit_width = width_word;
        // The bits that were read are kept in the value; the status tells that some are missing,
        // with the object's own status first when it has one.
        if (partly) r->status = object->status ? object->status : uint8_t(hvs_not_available);
        return r;
    }
    // The member's bytes come from the object's window when it holds them.
    const int32_t n = std::min(r->size, int32_t(hll_cache_size));
    // Using the bytes at hand saves a read and shows the member as it was when the object was
    // fetched. An object in registers is excluded and goes through hll_value_bytes below.
    if (!object->stale && position >= object->window_start &&
        position + n <= object->window_start + object->window_length && object->location != hll_loc_register) {
        std::memcpy(r->cache, object->cache + (position - object->window_start), size_t(n));
        r->window_start = 0;
        r->window_length = n;
        r->status = object->status == hvs_list_read ? uint8_t(hvs_good) : object->status;
        r->stale = 0;
    } else if (object->location == hll_loc_constant || object->location == hll_loc_register) {
        const uint8_t* b = hll_value_bytes(h, object, position, n);
        if (!b) hll_raise_value_status(h, object);
        std::memcpy(r->cache, b, size_t(n));
        r->window_start = 0;
        r->window_length = n;
        r->stale = 0;
        // The member's bytes have been copied out of the registers, and the value becomes a
        // constant that no longer refers to them.
        if (object->location == hll_loc_register) r->location = hll_loc_constant;
    } else {
        r->stale = 1;
        r->window_length = 0;
    }
    return r;
}

hll_value* hll_value_member(hll_state& h, hll_value* object, int index) {
    return hll_member_at(h, object, 0, index, object->type);
}

// Mode 0 considers all members; modes 1 and 2 pass over entries with flag 0x02, and mode 2 also
// stops before the bases. A base is searched with mode 2 when its own entry has that flag, else
// with mode 1.
hll_value* hll_find_data_member(hll_state& h, const char* name, size_t length, hll_value* object,
                                int32_t byte_offset, symdb_type* type, int mode) {
    type = hll_resolve_type(type);
    if (!type || (type->code != hll_kind_struct && type->code != hll_kind_union)) return nullptr;
    if (type->flags & symtf_lazy) complete_type_record(symbols_of(h), type);
    const symdb_member* m = symdb_members_of(type);
    if (!m) return nullptr;
    // The first base_count entries of the member array are the bases, and the data members follow.
    // The lookups in this file split the array at this point.
    const int bases = (type->flags & symtf_class_header) ? symdb_class_header_of(type)->base_count : 0;
    // Runs from the last member to the first, so the later of two equal names wins. All members
    // come before the bases, which lets a class hide the names of its bases.
    for (int i = type->count; i-- > bases;) {
        if (mode != 0 && (m[i].flags & 0x02)) continue;
        if (m[i].name_length == 0) {
            const uint8_t k = hll_kind_of(m[i].type);
            if (k == hll_kind_union || k == hll_kind_struct) {
                // Members of an unnamed struct or union are found as if they belonged to the
                // enclosing class. The byte offsets add up on the way down, while object stays the
                // outermost one.
                if (hll_value* r = hll_find_data_member(h, name, length, object,
                                                        byte_offset + int32_t(m[i].bit_offset / 8), m[i].type, 0))
                    return r;
            }
            continue;
        }
        if (!hll_names_equal(h, m[i].name, m[i].name_length, name, length)) continue;
        // A static member is stored apart from the object, so its symbol gives the value and the
        // byte offset plays no part.
        if ((m[i].flags & symmf_static) && m[i].symbol) return hll_symbol_value(h, m[i].symbol);
        hll_value* r = hll_member_at(h, object, byte_offset, i, type);
        // The member's display rule (sYmbol.AddInfo.Member) decides how it shows.
        if (h.symbols && h.symbols->addinfo.index_count)
            r->display_flags =
                uint8_t(var_member_display_rule(h, find_named_entry_flagged(*h.symbols, type), m[i]));
        return r;
    }
    if (mode == 2) return nullptr;
    for (int i = bases; i-- > 0;) {
        const int sub_mode = (m[i].flags & 0x02) ? 2 : 1;
        if (m[i].flags & symmf_virtual_base) {
            // A virtual base has no fixed place in the object, so it is located at run time and
            // becomes an object of its own; that is why the offset starts again at 0.
            hll_value* base = hll_virtual_base(h, type, i, object, byte_offset);
            if (!base) hll_raise(h, "#hll_faterr");
            if (hll_value* r = hll_find_data_member(h, name, length, base, 0, m[i].type, sub_mode)) return r;
            continue;
        }
        if (hll_value* r = hll_find_data_member(h, name, length, object, byte_offset + int32_t(m[i].bit_offset / 8),
                                                m[i].type, sub_mode))
            return r;
    }
    return nullptr;
}

hll_value* hll_virtual_base(hll_state& h, symdb_type* type, int index, hll_value* object, int32_t byte_offset) {
    const symdb_member* members = symdb_members_of(type);
    const symdb_member& m = members[index];
    if (!(m.flags & symmf_virtual_base)) return nullptr;
    if (object->location != hll_loc_memory) hll_raise(h, "#hll_nolvalue");
    const bool little = hll_target_little_endian(h);
    const int bases = (type->flags & symtf_class_header) ? symdb_class_header_of(type)->base_count : 0;
    // In a virtual base's entry the low 16 bits of bit_offset are the index of the member holding
    // the base pointer, not a position.
    const int pointer_member = int(m.bit_offset & 0xFFFF);
    uint8_t b[4];
    // The index counts only when it names a data member; an index that falls among the bases or
    // past the end leads to the layout without a pointer member below.
    if (pointer_member >= bases && pointer_member < type->count) {
        // A member of the object holds the virtual-base pointer.
        const symdb_member& p = members[pointer_member];
        const int32_t position = byte_offset + int32_t(p.bit_offset / 8);
        const hll_address at = at_offset(object, position);
        hll_target_read_checked(h, at.offset, at.access_class, b, 4);
        const uint32_t pointer = uint32_t(get_uint(b, 4, little));
        hll_address base{pointer, at.access_class};
        // A table pointer (g++: the displacement in the entry's byte) is
        // followed whatever the pointer ranges say, as the layout without
        // a pointer member below is.
        const bool table = !(m.flags & symmf_vptr_index) && m.byte != 0;
        // When neither condition holds, the pointer just read is itself the address of the base
        // and is used unchanged.
        if (table || ((m.flags & symmf_vptr_index) && pointer != 0 && var_pointer_valid(h, pointer))) {
            // The pointer leads to the base's offset from the pointer
            // member, stored at the entry's displacement and read as the
            // pointer's target type.
            symdb_type* target = hll_resolve_type(hll_target_type(hll_resolve_type(p.type)));
            if (target && target->code == hll_kind_array) target = hll_resolve_type(hll_target_type(target));
            // The width of the table entry comes from the pointer's target type; an unknown or
            // unusable size falls back to 4 bytes, which is also as much as b can hold.
            int32_t n = target ? hll_type_size(target) : 4;
            if (n < 1 || n > 4) n = 4;
            hll_target_read_checked(h, pointer + uint32_t(int32_t(int8_t(m.byte))), at.access_class, b, uint32_t(n));
            uint32_t raw = uint32_t(get_uint(b, size_t(n), little));
            // Signed unless the target type is unsigned.
            if (n < 4 && !(target && target->code == hll_kind_unsigned) && (raw >> (8 * n - 1)) & 1)
                raw |= ~0u << (8 * n);
            // The offset counts from the pointer member, not from the start of the object. A
            // 2-byte entry 0xFFF8 is widened to 0xFFFFFFF8, so a pointer member at 0x2010 puts the
            // base at 0x2008.
            base.offset = at.offset + raw;
        }
        hll_value* r = hll_value_at(h, m.type, base);
        r->stale = 1;
        return r;
    }
    // No pointer member and no displacement: the entry cannot be located.
    if (m.byte == 0) return nullptr;
    // g++'s layout: the object's virtual table pointer is its first word;
    // the table holds the base's offset at the entry's displacement.
    const hll_address a = at_offset(object, byte_offset);
    hll_target_read_checked(h, a.offset, a.access_class, b, 4);
    const uint32_t table = uint32_t(get_uint(b, 4, little));
    // The displacement is a signed byte, so entries before the table's address can be reached:
    // 0xF4 is -12, and a table at 0x8000 is read at 0x7FF4.
    hll_target_read_checked(h, table + uint32_t(int32_t(int8_t(m.byte))), a.access_class, b, 4);
    const int32_t displacement = int32_t(uint32_t(get_uint(b, 4, little)));
    // In this layout the displacement counts from the start of the object part: 0x2000 with a
    // displacement of 16 gives 0x2010.
    hll_value* r = hll_value_at(h, m.type, {a.offset + uint32_t(displacement), a.access_class});
    r->stale = 1;
    return r;
}

namespace {

// Two type records can describe the same class, so equal names count as well as the same record. A
// class without a name matches only its own record.
bool same_class(hll_state& h, symdb_type* a, symdb_type* b) {
    a = hll_resolve_type(a);
    b = hll_resolve_type(b);
    if (!a || !b) return false;
    return a == b || (a->name_length && hll_names_equal(h, a->name, a->name_length, b->name, b->name_length));
}

}  // namespace

hll_value* hll_find_base_class(hll_state& h, symdb_type* wanted, hll_value* object, int32_t byte_offset,
                               symdb_type* type) {
    type = hll_resolve_type(type);
    if (!type || type->code != hll_kind_struct || !(type->flags & symtf_class_header)) return nullptr;
    if (type->flags & symtf_lazy) complete_type_record(symbols_of(h), type);
    const symdb_member* m = symdb_members_of(type);
    // Depth first, from the last base to the first: a match deep under a later base is taken
    // before an earlier direct base. The offsets add up, except below a virtual base, which starts
    // as a new object at 0.
    for (int i = symdb_class_header_of(type)->base_count; i-- > 0;) {
        if (m[i].flags & symmf_virtual_base) {
            hll_value* base = hll_virtual_base(h, type, i, object, byte_offset);
            if (!base) hll_raise(h, "#hll_faterr");
            if (same_class(h, m[i].type, wanted)) return base;
            if (hll_value* r = hll_find_base_class(h, wanted, base, 0, m[i].type)) return r;
            continue;
        }
        if (same_class(h, m[i].type, wanted)) return hll_member_at(h, object, byte_offset, i, type);
        if (hll_value* r = hll_find_base_class(h, wanted, object, byte_offset + int32_t(m[i].bit_offset / 8), m[i].type))
            return r;
    }
    return nullptr;
}

hll_value* hll_select_base(hll_state& h, hll_value* object, symdb_type* base) {
    object = hll_value_designated(h, object);
    if (same_class(h, object->type, base)) return object;
    hll_value* r = hll_find_base_class(h, base, object, 0, object->type);
    if (!r) {
        // The wanted type may not resolve at all; the message then carries an empty name.
        symdb_type* b = hll_resolve_type(base);
        hll_raise_detail_length(h, "#hll_nosuchbase", b ? b->name : "", b ? b->name_length : 0);
    }
    return r;
}

namespace {

// A static member of the class or, not hidden by it, of a base (nearest
// base last declared first); a static member needs no object, so virtual
// bases are searched like the others.
hll_value* static_member_in(hll_state& h, symdb_type* klass, const char* name, size_t length, int depth) {
    symdb_type* k = hll_resolve_type(klass);
    // The depth limit ends the search in type records whose bases lead back to themselves.
    if (!k || depth > 32 || (k->code != hll_kind_struct && k->code != hll_kind_union)) return nullptr;
    if (k->flags & symtf_lazy) complete_type_record(symbols_of(h), k);
    const symdb_member* m = symdb_members_of(k);
    if (!m) return nullptr;
    const int bases = (k->flags & symtf_class_header) ? symdb_class_header_of(k)->base_count : 0;
    for (int i = k->count; i-- > bases;) {
        if (!(m[i].flags & symmf_static) || !hll_names_equal(h, m[i].name, m[i].name_length, name, length)) continue;
        // A static member declared without a symbol stops the search with an error. Going on would
        // find a base's member of that name, which this one hides.
        if (!m[i].symbol) hll_raise_detail_length(h, "#hll_smemnfd", name, length);
        return hll_symbol_value(h, m[i].symbol);
    }
    for (int i = bases; i-- > 0;) {
        if (hll_value* v = static_member_in(h, m[i].type, name, length, depth + 1)) return v;
    }
    return nullptr;
}

}  // namespace

hll_value* hll_static_member_value(hll_state& h, symdb_type* klass, const char* name, size_t length) {
    return static_member_in(h, klass, name, length, 0);
}

namespace {

// A pointer to data member of the context's type holding the offset (and,
// in a two-word pointer, the second word).
hll_value* new_member_pointer(hll_state& h, symdb_type* type, int32_t offset, int32_t second) {
    hll_value* v = hll_value_new(h, type);
    std::memset(v->cache, 0, sizeof v->cache);
    const int32_t size = std::min<int32_t>(v->size, hll_cache_size);
    // A 4-byte pointer holds the offset alone, and from 8 bytes on the second word is stored too.
    // The rest of the cache stays zero.
    if (size >= 4) put_uint(v->cache, 4, uint32_t(offset), v->little_endian);
    if (size >= 8) put_uint(v->cache + 4, 4, uint32_t(second), v->little_endian);
    v->window_start = 0;
    v->window_length = size;
    v->stale = 0;
    return v;
}

// &C::x where a pointer to member of another class is expected: the
// member's class found among that class's bases moves the offset by the
// base's place, or, for a virtual base, names its pointer member in the
// second word.
hll_value* member_pointer_in_context(hll_state& h, symdb_type* k, symdb_type* context, int32_t offset) {
    // Some member pointer types store their offsets shifted by a fixed bias; the type's own flag
    // tells whether to add it.
    const int32_t bias = (context->flags & hll_member_pointer_biased) ? hll_member_pointer_bias : 0;
    offset += bias;
    int32_t second = 0;
    // context->second is the class the expected pointer belongs to. When it is k itself the offset
    // already fits and the search of the bases is skipped.
    symdb_type* owner = hll_resolve_type(static_cast<symdb_type*>(context->second));
    if (owner && (owner->flags & symtf_lazy)) complete_type_record(symbols_of(h), owner);
    if (owner && !same_class(h, owner, k) && (owner->code == hll_kind_struct || owner->code == hll_kind_union) &&
        (owner->flags & symtf_class_header)) {
        const symdb_member* m = symdb_members_of(owner);
        for (int i = symdb_class_header_of(owner)->base_count; i-- > 0;) {
            if (!same_class(h, m[i].type, k)) continue;
            if (m[i].flags & symmf_virtual_base) {
                const int p = int(m[i].bit_offset & 0xFFFF);
                if (p < owner->count) second = int32_t(m[p].bit_offset) + bias;
            } else {
                // A member at offset 4 of a base that starts at bit 64 is at offset 12 in the
                // expected class, before any bias.
                offset += int32_t(m[i].bit_offset / 8);
            }
            break;
        }
    }
    return new_member_pointer(h, context, offset, second);
}

}  // namespace

// Covers the class's own data members and returns null when none has the name; bases are not
// searched. A static member gives an ordinary address, because it does not depend on an object.
hll_value* hll_class_member_pointer(hll_state& h, symdb_type* klass, symdb_type* context, const char* name,
                                    size_t length) {
    symdb_type* k = hll_resolve_type(klass);
    if (!k || (k->code != hll_kind_struct && k->code != hll_kind_union))
        hll_raise_detail_length(h, "#hll_notclass", klass ? klass->name : "", klass ? klass->name_length : 0);
    if (k->flags & symtf_lazy) complete_type_record(symbols_of(h), k);
    const symdb_member* m = symdb_members_of(k);
    if (!m) return nullptr;
    const int bases = (k->flags & symtf_class_header) ? symdb_class_header_of(k)->base_count : 0;
    for (int i = k->count; i-- > bases;) {
        if (!m[i].name_length || !hll_names_equal(h, m[i].name, m[i].name_length, name, length)) continue;
        const bool bitfield = int8_t(m[i].byte) != 0 && !(m[i].flags & symmf_static);
        if (m[i].flags & symmf_static) {
            if (!m[i].symbol) hll_raise_detail_length(h, "#hll_smemnfd", name, length);
            return hll_symbol_address_of(h, m[i].symbol);
        }
        // A bitfield has no byte address of its own, so no member pointer can be made for it.
        if (bitfield) hll_raise(h, "#hll_nolvalue");
        const int32_t offset = int32_t(m[i].bit_offset / 8);
        symdb_type* c = hll_resolve_type(context);
        // When the surroundings expect a member pointer type, its layout and class decide the
        // stored words. Otherwise a type is made from the member's type and this class, and the
        // plain byte offset is stored.
        if (c && c->code == hll_kind_member_pointer) return member_pointer_in_context(h, k, c, offset);
        return hll_value_new_int(h, hll_type_member_pointer(h, m[i].type, k), offset);
    }
    return nullptr;
}

hll_value* hll_member_pointer_target(hll_state& h, hll_value* object, hll_value* pointer) {
    pointer = hll_value_designated(h, pointer);
    symdb_type* t = hll_resolve_type(pointer->type);
    if (!t || t->code != hll_kind_member_pointer) hll_raise(h, "#hll_notptm");
    object = hll_value_designated(h, object);
    // g++ stores the member's byte offset; -1 is the null pointer.
    const int32_t offset = hll_value_as_int32(h, pointer);
    if (offset == -1) hll_raise(h, "#hll_notptm");
    if (object->location != hll_loc_memory) hll_raise(h, "#hll_nolvalue");
    // t->base is the type of the member pointed to. An object at 0x3000 and a stored offset of 8
    // give that type at 0x3008.
    hll_value* r = hll_value_at(h, static_cast<symdb_type*>(t->base), at_offset(object, offset));
    r->stale = 1;
    return r;
}

hll_value* hll_member_access(hll_state& h, hll_value* object, const char* name, size_t length, const char* key) {
    // Follows references and pointers until something else is reached, so a member name works on
    // an object and on a pointer to one alike. The limit ends a chain of pointers that leads back
    // to itself; a value that is still a pointer then fails the type test below.
    for (int guard = 0; guard < 64; ++guard) {
        object = hll_value_designated(h, object);
        const uint8_t k = object->type->code;
        if (k != hll_kind_pointer && k != hll_kind_function) break;
        if (k == hll_kind_function) break;
        object = hll_value_dereference(h, object);
    }
    if (object->type->code == hll_kind_char) object = hll_value_cast(h, hll_basic_type(h, hbt_char_result), object);
    const uint8_t k = object->type->code;
    // The caller chooses the error key for a value that cannot have members; the two keys further
    // down are for a name not found in one that can.
    if (k != hll_kind_struct && k != hll_kind_union) hll_raise_detail_length(h, key, name, length);
    hll_check_destructor_name(h, name, length, object->type);
    hll_value* r = hll_find_data_member(h, name, length, object, 0, object->type, 0);
    // No data member: a method of a class names its function.
    const bool klass = (object->type->flags & symtf_class_header) != 0;
    // Methods are tried after data members, so a data member of the same name wins, and only for a
    // type with a class header.
    if (!r && klass) r = hll_method_value(h, object, name, length);
    if (!r) {
        hll_raise_detail_length(h, klass ? "#hll_nomember" : "#hll_nofield", name, length);
    }
    return r;
}

}  // namespace ksx
