// An address of the standard kind from an offset and an access-class word.
#pragma once
#include <cstdint>

#include "expr/access_classes.h"
#include "expr/expr_result.h"

namespace ksx {

inline address_value std_address(uint32_t offset, uint32_t access_class) {
    address_value a{};
    a.kind = adr_kind_std;
    a.offset = offset;
    a.mode = access_class;
    return a;
}

}  // namespace ksx
