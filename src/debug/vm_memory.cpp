/*
 * Keeps a sparse memory image for 32-bit addresses, whose zero-filled pages are allocated on first
 * use. Reads and writes walk a range page by page through vm_memory_page, which returns a pointer
 * and the byte count usable there. An untouched image has not even a page table.
 */
#include "debug/vm_memory.h"

#include <cstring>
#include <new>

namespace ksx {

uint8_t* vm_memory_page(vm_memory& vm, uint32_t address, uint32_t length, uint32_t* count, bool create) {
    const uint32_t in_page = address & (vm_page_size - 1);
    const uint32_t left = vm_page_size - in_page;
    *count = length < left ? length : left;
    // Index and offset split the address without gap or overlap only with 64 KB pages, so
    // vm_page_size must match this shift.
    const size_t index = address >> 16;
    if (vm.pages.empty()) {
        if (!create) return nullptr;
        vm.pages.resize(vm_page_count);
    }
    std::unique_ptr<uint8_t[]>& page = vm.pages[index];
    if (!page) {
        if (!create) return nullptr;
        page.reset(new (std::nothrow) uint8_t[vm_page_size]());
        if (!page) return nullptr;
    }
    return page.get() + in_page;
}

bool vm_memory_present(const vm_memory& vm, uint32_t address) {
    return !vm.pages.empty() && vm.pages[address >> 16] != nullptr;
}

void vm_page_free(vm_memory& vm, uint32_t address) {
    if (!vm.pages.empty()) vm.pages[address >> 16].reset();
}

void vm_memory_free(vm_memory& vm) {
    vm.pages.clear();
    vm.pages.shrink_to_fit();
}

// False can come after part of the range was copied: 0x20 bytes from 0x1FFF0 take 0x10 from page
// 1, then fail if page 2 is absent and create is false.
bool vm_memory_read(vm_memory& vm, uint32_t address, uint8_t* out, uint32_t length, bool create) {
    while (length) {
        uint32_t n = 0;
        const uint8_t* p = vm_memory_page(vm, address, length, &n, create);
        if (!p) return false;
        std::memcpy(out, p, n);
        out += n;
        address += n;
        length -= n;
    }
    return true;
}

bool vm_memory_write(vm_memory& vm, uint32_t address, const uint8_t* data, uint32_t length) {
    while (length) {
        uint32_t n = 0;
        uint8_t* p = vm_memory_page(vm, address, length, &n, true);
        if (!p) return false;
        std::memcpy(p, data, n);
        data += n;
        address += n;
        length -= n;
    }
    return true;
}

}  // namespace ksx
