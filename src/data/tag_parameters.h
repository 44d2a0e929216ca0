// Parameters and return values of tagged functions: which of them a tag
// stub stores, from which registers, and where in the parameter area.
//
// The symbols say where each parameter of a function is at its entry
// (register or frame) and whether the function has a register "return"
// variable; the layout gives each stored value a slot (its size rounded up
// to 4) and one "stw rN, slot(0)" per word. Floating values are never
// stored; under the register convention the first eight other parameters
// are, when they arrive in registers r3-r10; a parameter that arrives on
// the stack is not.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace ksx {

struct symdb_state;
struct symdb_symbol;
struct symdb_type;

inline constexpr int tag_parameters_max = 8;
inline constexpr uint32_t tag_first_argument_register = 3, tag_last_argument_register = 10;

// One parameter or the return value.
struct tag_value {
    std::string name;
    symdb_type* type = nullptr;
    uint32_t size = 0;                // bytes
    bool floating = false;
    std::vector<uint32_t> registers;  // the words' registers, first word first; empty: not in registers
};

// What the symbols tell of one function.
struct tag_function_values {
    bool register_convention = false;  // the program's language passes arguments in registers
    std::vector<tag_value> parameters;  // in declaration order
    bool has_result = false;
    tag_value result;
};

// A slot of the parameter area and the stores that fill it.
struct tag_slot {
    uint32_t address = 0;
    uint32_t size = 0;
    std::vector<uint32_t> registers;  // one store per word
    const tag_value* value = nullptr;
};

struct tag_slot_plan {
    std::vector<tag_slot> parameters;
    bool has_result = false;
    tag_slot result;
    uint32_t used = 0;  // bytes of the area the slots take
};

// The bytes the function asks of the parameter area when the area is
// sized: its return slot and a slot for every parameter (4 bytes for the
// floating kinds, else the size rounded up to 4). The layout stores fewer
// values, so the area never runs short.
uint32_t tag_parameter_need(const tag_function_values& f);
// The area for all functions: their needs, plus 7, rounded down to 4.
inline uint32_t tag_parameter_area_size(uint32_t needs) { return (needs + 7) & ~3u; }

// The slots of one function, from `area` on.
tag_slot_plan tag_plan_slots(const tag_function_values& f, uint32_t area);

// The store words of a plan's entry or exit part.
std::vector<uint32_t> tag_store_words(const std::vector<tag_slot>& slots);

// The variable record of a filled slot: where in the slot the value lies
// (a value below 4 bytes is in the low bytes of its register's word) and
// a type of its own in the program being built (a copy of a scalar type;
// an unsigned number of the value's size for the others), so the record
// outlives the program the function came from.
struct tag_slot_variable {
    uint32_t start = 0, end = 0;
    symdb_type* type = nullptr;
};
tag_slot_variable tag_slot_variable_of(symdb_state& st, const tag_slot& slot, bool little_endian);

// The function's parameters and return value from the symbol database.
tag_function_values tag_function_values_of(symdb_state& st, const symdb_symbol& function);

}  // namespace ksx
