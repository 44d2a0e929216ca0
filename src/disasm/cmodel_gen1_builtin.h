// The first-generation table sets of this system (variant 1 and 2), in the
// layout of the processors' decompressor tables; see the .cpp for the codes.
#pragma once
#include <memory>

#include "disasm/cmodel_gen1.h"

namespace ksx {

// The set of a variant (1 or 2), null for another number.
std::shared_ptr<const gen1_tables> gen1_builtin_tables(int variant);

}  // namespace ksx
