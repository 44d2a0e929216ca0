// Building and reading byte packets with explicit little-endian fields.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/bytes.h"

namespace ksx {

// Appends fields to a fixed buffer; writes past the capacity are dropped and
// remembered in `overflow`.
struct packet_writer {
    uint8_t* base;
    size_t capacity;
    size_t pos = 0;
    bool overflow = false;

    packet_writer(uint8_t* b, size_t cap, size_t start = 0) : base(b), capacity(cap), pos(start) {}
    bool room(size_t n) {
        if (pos + n > capacity) {
            overflow = true;
            return false;
        }
        return true;
    }
    void u8(uint8_t v) {
        if (room(1)) base[pos++] = v;
    }
    void u16(uint16_t v) {
        if (room(2)) { put_u16le(base + pos, v); pos += 2; }
    }
    void u32(uint32_t v) {
        if (room(4)) { put_u32le(base + pos, v); pos += 4; }
    }
    void bytes(const void* p, size_t n) {
        if (room(n)) { if (n) std::memcpy(base + pos, p, n); pos += n; }
    }
    // A text with its terminating 0.
    void text(const char* s) {
        size_t n = s ? std::strlen(s) : 0;
        bytes(s, n);
        u8(0);
    }
};

// The caller form of a driver packet: {u16 length of what follows the
// length word, u8 driver index, u8 operation, operands}. Every request the
// core sends a driver is built behind this header: begin writes it with a
// length placeholder, finish stores the length once the operands are in.
constexpr size_t driver_header_size = 4;
inline void driver_packet_begin(packet_writer& w, uint8_t driver, uint8_t op) {
    w.u16(0);
    w.u8(driver);
    w.u8(op);
}
inline void driver_packet_finish(packet_writer& w) {
    if (w.pos >= 2) put_u16le(w.base, uint16_t(w.pos - 2));
}

// Reads fields from a byte range; reads past the end give 0 and set `bad`.
struct packet_reader {
    const uint8_t* base;
    size_t size;
    size_t pos = 0;
    bool bad = false;

    packet_reader(const uint8_t* b, size_t n, size_t start = 0) : base(b), size(n), pos(start) {}
    bool have(size_t n) {
        if (pos + n > size) {
            bad = true;
            return false;
        }
        return true;
    }
    size_t left() const { return pos < size ? size - pos : 0; }
    uint8_t u8() { return have(1) ? base[pos++] : 0; }
    uint16_t u16() {
        if (!have(2)) return 0;
        uint16_t v = get_u16le(base + pos);
        pos += 2;
        return v;
    }
    uint32_t u32() {
        if (!have(4)) return 0;
        uint32_t v = get_u32le(base + pos);
        pos += 4;
        return v;
    }
    // A text up to its 0 (or the end of the range).
    const char* text(size_t* len = nullptr) {
        const char* s = reinterpret_cast<const char*>(base + pos);
        size_t n = 0;
        while (pos + n < size && base[pos + n]) ++n;
        if (pos + n >= size) bad = true;
        if (len) *len = n;
        pos += n + (pos + n < size ? 1 : 0);
        return s;
    }
};

}  // namespace ksx
