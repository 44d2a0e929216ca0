#pragma once
// Type codes the DWARF readers give their types beside the symbol database's own.

#include <cstdint>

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

}  // namespace ksx
