// The operating system's side of `mem_hint_dense` (core/memory.h): the
// platform layer installs what asks the system for large pages.
#pragma once
#include <cstddef>

namespace ksx {

using mem_dense_hint_fn = void (*)(void* block, size_t size);
// Installs the hint (null: none, the default).
void mem_set_dense_hint(mem_dense_hint_fn hint);

}  // namespace ksx
