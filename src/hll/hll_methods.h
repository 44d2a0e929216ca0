// Methods of C++ classes as the program's symbols give them: the member
// functions of a class are found by demangling the function symbols' Itanium
// names ("Class::name(parameters)"), an overload is chosen by the argument
// types, and a virtual method is called through the object's virtual table
// (its index found in the class's own table, "_ZTV" and the class name).
#pragma once
#include <cstddef>
#include <cstdint>

#include "hll/hll_state.h"
#include "hll/hll_value.h"

namespace ksx {

struct hll_method_call {
    hll_value* callee = nullptr;  // the function to call
    hll_value* self = nullptr;    // the object pointer passed first (null: a static method)
};

// obj.name(args): the method of the object's class or of a base, with
// the object narrowed to the class that defines it; "#hll_nomember" when
// there is none.
hll_method_call hll_find_method_call(hll_state& h, hll_value* object, const char* name, size_t length,
                                     hll_value** args, int count);

// obj.name without a call: the method's function (for a virtual method
// the override the object's table names); null when the class and its
// bases have no method of the name.
hll_value* hll_method_value(hll_state& h, hll_value* object, const char* name, size_t length);

// (obj.*pmf) in every layout of hll_decode_method_pointer: the this
// adjustment is added to the object; g++'s odd function word is a table
// offset + 1 in the adjusted object's table; a GNU/MRI virtual index names
// the entry of the table of the class's table-pointer holder ("#hll_virtnfd"
// when the holder has no virtual method of that index; of 8-byte entries
// the second word is the function).
hll_method_call hll_method_pointer_call(hll_state& h, hll_value* object, hll_value* pointer);

// A pointer to method's parts by the type's form (type flags 0x78): 0
// GNU/MRI (8 bytes: delta and index as 16-bit words, then the function;
// other sizes: the function alone), 0x08 SIMPLE (the function), 0x10
// VIRTUAL (function and delta, both words) and 0x18 VIRTUAL2 (a second
// adjustment word after them). In the two-word forms an odd function word
// is g++'s virtual method: its table offset plus one. In the GNU/MRI form
// of other sizes an address with bit 31 set is a virtual method (index in
// its low 8 bits) when the program's loaded file says so
// (`mri_virtual_addresses`, its flag 0x2000000). Returns -1 for a plain
// function, else the virtual index, -2 for a form no program uses; parts a
// form lacks are 0.
int hll_decode_method_pointer(symdb_type* type, const uint8_t* bytes, uint32_t* function, int32_t* delta,
                              int32_t* second, bool little_endian, bool mri_virtual_addresses = false);
// The forms of a pointer-to-method type (its flags under hmpf_mask).
enum hll_method_pointer_form : uint8_t {
    hmpf_gnu_mri = 0x00,
    hmpf_simple = 0x08,
    hmpf_virtual = 0x10,   // g++'s {function, this adjustment}
    hmpf_virtual2 = 0x18,
    hmpf_mask = 0x78,
};
// The loaded file's flag that marks GNU/MRI addresses with bit 31 set as
// virtual methods.
inline constexpr uint32_t hll_file_mri_virtual_addresses = 0x2000000u;

// The function in the class's own virtual table at the index, 0 when the
// class has no table of its own or the entry holds no function.
uint32_t hll_class_table_function(hll_state& h, symdb_type* klass, int index);

// &Class::name of a method (of the class or, when it has none of the
// name, of a base): g++'s {function, this adjustment 0} pair; a virtual
// method gives its table offset + 1 as the function word. Null when there
// is no method of the name. Of overloads the last declared is taken; with
// a context that expects a function type (a pointer to method, a pointer
// to function or a function type) only the overloads of that type count,
// searched in the class and then along its first bases. The records keep
// a function type's result, not its parameters, so overloads that differ
// only in their parameters all pass the filter.
hll_value* hll_class_method_pointer(hll_state& h, symdb_type* klass, symdb_type* context, const char* name,
                                    size_t length);

// The name of a class's operator function for an operator node ("operator+",
// "operator+=" for a compound assignment with `compound` = hop_add,
// "operator[]"); null for an operator no class can define.
const char* hll_operator_function_name(int op, int compound);

// An operator applied to a class object calls the class's operator
// function on the target: the (left) operand's method "operator<op>" with
// the right operand as its argument ("#hll_invop" for an operator no class
// defines, "#hll_faterr" when the left operand is no class object).
// Postfix increments and decrements pass the int 0 that tells C++'s
// postfix forms from the prefix ones.
hll_value* hll_call_binary_operator(hll_state& h, hll_value* left, hll_value* right, int op, int compound);
hll_value* hll_call_unary_operator(hll_state& h, hll_value* operand, int op);
// The type the operator function returns, without calling it (type mode).
symdb_type* hll_operator_result_type(hll_state& h, hll_value* left, hll_value* right, int op, int compound);

}  // namespace ksx
