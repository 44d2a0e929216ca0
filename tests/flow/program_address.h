// An address of the program class at an offset, for the tests of the mark
// tables.
#pragma once
#include <cstdint>

#include "expr/expr_result.h"

namespace ksx::test {

inline address_value program_address(uint32_t offset) {
    address_value a{};
    a.offset = offset;
    a.mode = 0x11100000u;  // the program class
    return a;
}

}  // namespace ksx::test
