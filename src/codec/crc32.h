// CRC-32 of gzip streams and of the help-viewer link: the reflected
// polynomial 0xEDB88320, initial value all ones, final complement.
#pragma once
#include <cstddef>
#include <cstdint>

namespace ksx {

// The CRC of the bytes so far continued over buf: start with 0, pass the
// previous result back in. A null buffer gives 0 (a fresh start).
uint32_t crc32_update(uint32_t crc, const void* buf, size_t len);

}  // namespace ksx
