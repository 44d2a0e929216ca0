#pragma once
// Type codes the DWARF readers give their types beside the symbol database's own,
// and the maker of their predefined types.

#include <cstdint>
#include <cstring>

#include "symbols/symdb_build.h"

namespace ksx {

enum dwarf_type_code : uint8_t {
    tc_undef = 0,
    tc_signed = 2,
    tc_unsigned = 3,
    tc_float = 8,
    tc_void = 13,
    tc_forward = 15,
    tc_boolean = 19,
    tc_declaration = 28,
    tc_completes = 31,
};

// A type the reader makes before the first entry (the fundamental types);
// a null or empty name makes an unnamed type.
inline symdb_type* dwarf_predefined_type(symdb_state& st, uint8_t code, int32_t size, int32_t count, const char* name,
                                         void* base = nullptr) {
    symdb_type h{};
    h.code = code;
    h.size = size;
    h.count = count;
    h.base = base;
    if (name && *name) h.flags = symtf_named;
    return symdb_add_type(st, h, name ? name : "", name ? int(std::strlen(name)) : 0);
}

}  // namespace ksx
