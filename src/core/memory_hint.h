// Large pages for large blocks: `mem_hint_dense` and the operating
// system's side of it, which the platform layer installs.
#pragma once
#include <cstddef>

namespace ksx {

// A hint that a large block will be filled densely: where the system
// offers large pages, the block's whole large pages get them, which saves
// most of the page faults of a first touch. Harmless to call on any block.
void mem_hint_dense(void* block, size_t size);
// The size from which pools and tables ask for the hint.
inline constexpr size_t mem_dense_block = size_t(2) << 20;

// A block for dense filling, aligned to the large-page size and hinted, so
// that all of it can take large pages (a plain block of a few large pages
// holds whole ones only in its middle). Freed with mem_free; null when no
// memory is left.
void* mem_dense_alloc(size_t size);

using mem_dense_hint_fn = void (*)(void* block, size_t size);
// Installs the hint (null: none, the default).
void mem_set_dense_hint(mem_dense_hint_fn hint);

}  // namespace ksx
