// Explicit little- and big-endian field access for every byte layout that
// crosses a boundary (driver packets, screen messages, input items, probe
// requests, file formats). Never cast a struct onto wire bytes.
#pragma once
#include <cstddef>
#include <cstdint>

namespace ksx {

inline uint16_t get_u16le(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t get_u32le(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint64_t get_u64le(const uint8_t* p) { return uint64_t(get_u32le(p)) | (uint64_t(get_u32le(p + 4)) << 32); }
inline uint16_t get_u16be(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }
inline uint32_t get_u32be(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
inline uint64_t get_u64be(const uint8_t* p) { return (uint64_t(get_u32be(p)) << 32) | uint64_t(get_u32be(p + 4)); }

inline void put_u16le(uint8_t* p, uint16_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
inline void put_u32le(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); p[2] = uint8_t(v >> 16); p[3] = uint8_t(v >> 24);
}
inline void put_u64le(uint8_t* p, uint64_t v) { put_u32le(p, uint32_t(v)); put_u32le(p + 4, uint32_t(v >> 32)); }
inline void put_u16be(uint8_t* p, uint16_t v) { p[0] = uint8_t(v >> 8); p[1] = uint8_t(v); }
inline void put_u32be(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24); p[1] = uint8_t(v >> 16); p[2] = uint8_t(v >> 8); p[3] = uint8_t(v);
}
inline void put_u64be(uint8_t* p, uint64_t v) { put_u32be(p, uint32_t(v >> 32)); put_u32be(p + 4, uint32_t(v)); }

// n bytes (at most 8) in the byte order a target chose at run time.
inline uint64_t get_uint(const uint8_t* p, int n, bool little) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v |= uint64_t(p[little ? i : n - 1 - i]) << (8 * i);
    return v;
}
inline void put_uint(uint8_t* p, int n, uint64_t v, bool little) {
    for (int i = 0; i < n; ++i) p[little ? i : n - 1 - i] = uint8_t(v >> (8 * i));
}

inline int16_t get_i16le(const uint8_t* p) { return int16_t(get_u16le(p)); }
inline int32_t get_i32le(const uint8_t* p) { return int32_t(get_u32le(p)); }

}  // namespace ksx
