// Objects of the HLL evaluator: symbols turned into values (constant,
// register, register-relative or memory), address-of and indirection,
// array decay, casts, assignment (scalars, bit-fields, array extracts),
// string literals, and the data members of structs and unions with their
// bit-fields.
#pragma once
#include <cstddef>
#include <cstdint>

#include "hll/hll_value.h"

namespace ksx {

struct hll_host_item;

// --- symbols ------------------------------------------------------------------------
hll_value* hll_symbol_value(hll_state& h, symdb_header* symbol);
void hll_locate_symbol(hll_state& h, symdb_header* symbol, hll_value* v, register_file* rf,
                       const register_file* validity);
hll_value* hll_symbol_address_of(hll_state& h, symdb_header* symbol);
// The symbol "Class::name" of a class type as a value; null when there is
// none or it is a label.
hll_value* hll_scoped_symbol_value(hll_state& h, symdb_type* type, const char* name);
// The address range being browsed: its bytes as one memory value of the
// default type at its start, as long as the range; and a data pointer
// (void *) to its start. Both in the range's access class.
hll_value* hll_range_value(hll_state& h, const hll_range_item* range);
hll_value* hll_code_symbol_pointer(hll_state& h, const hll_range_item* range);

// --- host items ---------------------------------------------------------------------
// The value of a host item (location kind 3): its type, the item in the
// address record, read from the item's storage.
hll_value* hll_host_item_value(hll_state& h, const hll_host_item* item);
// Copies `count` bytes of the source from `position` on into the storage
// of the destination's host item at `offset` ("#hll_aidxovf" when that
// leaves the storage); the destination is marked stale.
void hll_host_item_write(hll_state& h, hll_value* destination, int32_t offset, hll_value* source, int32_t position,
                         int32_t count);

// --- pointers and arrays ------------------------------------------------------------
hll_value* hll_value_address_of(hll_state& h, hll_value* v);
hll_value* hll_value_array_decay(hll_state& h, hll_value* v);
hll_value* hll_value_function_pointer(hll_state& h, hll_value* v);
hll_value* hll_value_dereference(hll_state& h, hll_value* v);
// A based pointer (kind 20) replaced by the object it designates.
hll_value* hll_value_designated(hll_state& h, hll_value* v);
// Arrays and extracts unchanged; a pointer gives the memory it points to,
// of the type given or an open array of its target.
hll_value* hll_value_deref_pointer(hll_state& h, symdb_type* type, hll_value* v);
hll_value* hll_value_widen_array(hll_state& h, hll_value* v, symdb_type* array_type);
// The value's bytes as a constant (a snapshot that later writes leave).
hll_value* hll_value_snapshot(hll_state& h, hll_value* v);

// --- casts and assignment --------------------------------------------------------------
hll_value* hll_value_cast(hll_state& h, symdb_type* type, hll_value* v);
hll_value* hll_assign(hll_state& h, hll_value* destination, hll_value* source);
hll_value* hll_assign_array_extract(hll_state& h, hll_value* destination, hll_value* source);
hll_value* hll_assign_extract_element(hll_state& h, hll_value* destination, hll_value* source, int32_t index);
// Puts a value into the bit-field of a container of `length` bytes: the
// field counted from the most significant bit (width word > 0) or from the
// least significant bit (width word < 0), in the container's byte order
// (the opposite one when bit 0x100 of the width word is set).
void hll_bitfield_insert(uint8_t* container, int length, uint64_t value, int position, int32_t width_word,
                         bool little_endian);
// Bytes a bit-field at this bit position and width word occupies.
int hll_bitfield_bytes(int position, int32_t width_word);

// --- string literals ------------------------------------------------------------------
enum hll_string_op : int {
    hso_make = 0,
    hso_equal_target = 1,
    hso_copy_host = 2,
    hso_equal_host = 3,
    hso_unequal_host = 4,
    hso_unequal_target = 5,
};
hll_value* hll_string_literal_op(hll_state& h, const char* text, size_t length, hll_address address, hll_value* host,
                                 int operation);

// --- members ---------------------------------------------------------------------------
// The sub-object of a virtual base (member index of the base entry) of
// the object at the byte offset; null when the entry is no virtual base.
hll_value* hll_virtual_base(hll_state& h, symdb_type* type, int index, hll_value* object, int32_t byte_offset);
// The sub-object of the base class `wanted` (direct or further up), null
// when the class has no such base.
hll_value* hll_find_base_class(hll_state& h, symdb_type* wanted, hll_value* object, int32_t byte_offset,
                               symdb_type* type);
// obj.Base::...: the object narrowed to its base ("#hll_nosuchbase").
hll_value* hll_select_base(hll_state& h, hll_value* object, symdb_type* base);
// Class::member for a static member (null: the class has none of that
// name; "#hll_smemnfd" when its definition is missing).
hll_value* hll_static_member_value(hll_state& h, symdb_type* klass, const char* name, size_t length);
// &Class::member for a data member: a pointer to a static member, or a
// constant pointer to data member holding the byte offset; null when the
// class has no data member of that name.
hll_value* hll_class_member_pointer(hll_state& h, symdb_type* klass, symdb_type* context, const char* name,
                                    size_t length);
// obj.*pm for a pointer to data member: the member it designates.
hll_value* hll_member_pointer_target(hll_state& h, hll_value* object, hll_value* pointer);
hll_value* hll_member_access(hll_state& h, hll_value* object, const char* name, size_t length, const char* key);
hll_value* hll_find_data_member(hll_state& h, const char* name, size_t length, hll_value* object,
                                int32_t byte_offset, symdb_type* type, int mode);
hll_value* hll_member_at(hll_state& h, hll_value* object, int32_t byte_offset, int index, symdb_type* type);
hll_value* hll_value_member(hll_state& h, hll_value* object, int index);
// A bit-field of the object as a value of its type; *partly set when
// unreadable bytes make up part of it.
hll_value* hll_read_bitfield(hll_state& h, hll_value* object, int32_t bit_offset, int32_t width_word,
                             symdb_type* type, bool* partly);
void hll_bitfield_member_value(hll_state& h, hll_value* result, hll_value* object, int32_t bit_offset,
                               int32_t width_word, symdb_type* type, bool* partly);

}  // namespace ksx
