// The host-side VM memory: target-sized memory kept on the host (access
// class VM), in 64 KB pages allocated on first use and zero-filled. The
// local answerer serves memory requests from it when no back-end is
// installed; the VM commands and views use the same pages.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace ksx {

inline constexpr uint32_t vm_page_size = 0x10000;
inline constexpr size_t vm_page_count = 0x10000;  // pages = address >> 16

struct vm_memory {
    // The page table, created with the first page.
    std::vector<std::unique_ptr<uint8_t[]>> pages;
};

// The page holding the address and, in *count, the bytes from the address to
// the end of the page (at most length). Without create a missing page gives
// null; with create the table and the page are made (null only when the host
// has no memory left).
uint8_t* vm_memory_page(vm_memory& vm, uint32_t address, uint32_t length, uint32_t* count, bool create);
bool vm_memory_present(const vm_memory& vm, uint32_t address);
void vm_page_free(vm_memory& vm, uint32_t address);
void vm_memory_free(vm_memory& vm);

// Copies between the pages and a buffer, page by page. Reads without create
// stop at a missing page; both answer whether every byte was copied.
bool vm_memory_read(vm_memory& vm, uint32_t address, uint8_t* out, uint32_t length, bool create);
bool vm_memory_write(vm_memory& vm, uint32_t address, const uint8_t* data, uint32_t length);

}  // namespace ksx
