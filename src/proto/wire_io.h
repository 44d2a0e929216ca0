// The operand kinds of screen messages and the three walks over them.
//
// Each screen message lists its operands once, in order, in a function
// template `fields(IO&, record&)` (proto/screen_proto.h). That one list
// serves the core's writer (wire_writer appends each operand), the screen
// side's reader (wire_reader fills the record) and the size count
// (wire_counter). A list may branch on operands it has already passed: by
// then the reader has filled them, so both sides take the same branch.
//
// Operands whose wire form differs from their value (a lead byte that may not
// be 0, a text whose 0 bytes travel as blanks) name that difference here, at
// the operand kind, so that the writer's and the reader's form are one
// decision.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/packet.h"

namespace ksx::proto {

// Byte codecs: the wire form of a byte written (`out`) and the value of a
// byte read (`in`).
struct byte_as_is {
    static uint8_t out(uint8_t v) { return v; }
    static uint8_t in(uint8_t v) { return v; }
};
// The lead byte of a list record, where 0 ends the list: 0 travels as 1.
struct byte_never_zero {
    static uint8_t out(uint8_t v) { return v ? v : 1; }
    static uint8_t in(uint8_t v) { return v; }
};
// A byte of a list ended by 255: 255 travels as 254.
struct byte_below_255 {
    static uint8_t out(uint8_t v) { return v == 255 ? 254 : v; }
    static uint8_t in(uint8_t v) { return v; }
};

// Appends operands to a packet.
struct wire_writer {
    static constexpr bool reading = false;
    packet_writer& w;

    void u8(const uint8_t& v) { w.u8(v); }
    template <class Codec>
    void u8(const uint8_t& v, Codec) { w.u8(Codec::out(v)); }
    void u16(const uint16_t& v) { w.u16(v); }
    void i16(const int16_t& v) { w.u16(uint16_t(v)); }
    void u32(const uint32_t& v) { w.u32(v); }
    // A byte of no meaning: written as 0, skipped by the reader.
    void reserved() { w.u8(0); }
    // A text ended by 0.
    void text(const std::string& s) {
        w.bytes(s.data(), s.size());
        w.u8(0);
    }
    // A text ended by 0 whose own 0 bytes travel as blanks (a 0 would end it
    // early for the reader).
    void text_no_zeros(const std::string& s) {
        for (char c : s) w.u8(c ? uint8_t(c) : uint8_t(' '));
        w.u8(0);
    }
    // `n` bytes as they are.
    void bytes(const uint8_t* p, size_t n) { w.bytes(p, n); }
    // A field of exactly `capacity` bytes (the text, 0-padded or cut), then 0.
    void field(const std::string& s, uint16_t capacity) {
        for (size_t i = 0; i < capacity; ++i) w.u8(i < s.size() ? uint8_t(s[i]) : 0);
        w.u8(0);
    }
    // A length byte counting the bytes that follow it (255 at most: the
    // bytes beyond are not sent), then those bytes.
    void counted(const std::vector<uint8_t>& b) {
        const size_t n = b.size() > 255 ? 255 : b.size();
        w.u8(uint8_t(n));
        w.bytes(b.data(), n);
    }
    // The rest of the packet.
    void rest(const std::vector<uint8_t>& b) { w.bytes(b.data(), b.size()); }
    // Records ended by the byte `end`; `each` lists a record's operands, the
    // first of which is its lead byte and never `end`.
    template <class T, class Each>
    void list(const std::vector<T>& v, uint8_t end, Each each) {
        for (const T& x : v) each(*this, const_cast<T&>(x));
        w.u8(end);
    }
    // Records ended by either of two bytes, which the next operand carries
    // (see flag).
    template <class T, class Each>
    void list_until(const std::vector<T>& v, uint8_t, uint8_t, Each each) {
        for (const T& x : v) each(*this, const_cast<T&>(x));
    }
    // Texts ended by an empty text. An empty entry would end the list, so
    // it is left out.
    void text_list(const std::vector<std::string>& v) {
        for (const std::string& s : v)
            if (!s.empty()) text(s);
        w.u8(0);
    }
    // A truth value as one of two bytes.
    void flag(const bool& v, uint8_t yes, uint8_t no) { w.u8(v ? yes : no); }
    // A record whose layout is unknown: nothing more is written.
    void unknown_layout() {}
};

// Reads operands into a record. A read past the end, a text without its 0
// or a record of unknown layout marks the reader bad; later reads give 0.
struct wire_reader {
    static constexpr bool reading = true;
    packet_reader& r;

    bool ok() const { return !r.bad; }
    void u8(uint8_t& v) { v = r.u8(); }
    template <class Codec>
    void u8(uint8_t& v, Codec) { v = Codec::in(r.u8()); }
    void u16(uint16_t& v) { v = r.u16(); }
    void i16(int16_t& v) { v = int16_t(r.u16()); }
    void u32(uint32_t& v) { v = r.u32(); }
    void reserved() { r.u8(); }
    void text(std::string& s) {
        if (r.pos >= r.size) {
            r.bad = true;
            return;
        }
        size_t n = 0;
        const char* t = r.text(&n);
        if (!r.bad) s.assign(t, n);
    }
    void text_no_zeros(std::string& s) { text(s); }
    void bytes(uint8_t* p, size_t n) {
        if (!r.have(n)) return;
        if (n) std::memcpy(p, r.base + r.pos, n);
        r.pos += n;
    }
    // The text is the field up to its first 0.
    void field(std::string& s, uint16_t capacity) {
        if (!r.have(size_t(capacity) + 1)) return;
        const char* f = reinterpret_cast<const char*>(r.base + r.pos);
        size_t n = 0;
        while (n < capacity && f[n]) ++n;
        s.assign(f, n);
        r.pos += capacity;
        if (r.u8() != 0) r.bad = true;
    }
    void counted(std::vector<uint8_t>& b) {
        const size_t n = r.u8();
        if (r.bad || !r.have(n)) return;
        b.assign(r.base + r.pos, r.base + r.pos + n);
        r.pos += n;
    }
    void rest(std::vector<uint8_t>& b) {
        b.assign(r.base + (r.pos < r.size ? r.pos : r.size), r.base + r.size);
        r.pos = r.size;
    }
    template <class T, class Each>
    void list(std::vector<T>& v, uint8_t end, Each each) {
        v.clear();
        while (r.have(1)) {
            if (r.base[r.pos] == end) {
                ++r.pos;
                return;
            }
            T x{};
            each(*this, x);
            if (r.bad) return;
            v.push_back(std::move(x));
        }
    }
    template <class T, class Each>
    void list_until(std::vector<T>& v, uint8_t end_a, uint8_t end_b, Each each) {
        v.clear();
        while (r.have(1)) {
            const uint8_t lead = r.base[r.pos];
            if (lead == end_a || lead == end_b) return;
            T x{};
            each(*this, x);
            if (r.bad) return;
            v.push_back(std::move(x));
        }
    }
    void text_list(std::vector<std::string>& v) {
        v.clear();
        for (;;) {
            std::string s;
            text(s);
            if (r.bad || s.empty()) return;
            v.push_back(std::move(s));
        }
    }
    void flag(bool& v, uint8_t yes, uint8_t) { v = r.u8() == yes; }
    void unknown_layout() { r.bad = true; }
};

// Counts the bytes the writer would append.
struct wire_counter {
    static constexpr bool reading = false;
    size_t n = 0;

    void u8(const uint8_t&) { n += 1; }
    template <class Codec>
    void u8(const uint8_t&, Codec) { n += 1; }
    void u16(const uint16_t&) { n += 2; }
    void i16(const int16_t&) { n += 2; }
    void u32(const uint32_t&) { n += 4; }
    void reserved() { n += 1; }
    void text(const std::string& s) { n += s.size() + 1; }
    void text_no_zeros(const std::string& s) { n += s.size() + 1; }
    void bytes(const uint8_t*, size_t k) { n += k; }
    void field(const std::string&, uint16_t capacity) { n += size_t(capacity) + 1; }
    void counted(const std::vector<uint8_t>& b) { n += 1 + (b.size() > 255 ? 255 : b.size()); }
    void rest(const std::vector<uint8_t>& b) { n += b.size(); }
    template <class T, class Each>
    void list(const std::vector<T>& v, uint8_t, Each each) {
        for (const T& x : v) each(*this, const_cast<T&>(x));
        n += 1;
    }
    template <class T, class Each>
    void list_until(const std::vector<T>& v, uint8_t, uint8_t, Each each) {
        for (const T& x : v) each(*this, const_cast<T&>(x));
    }
    void text_list(const std::vector<std::string>& v) {
        for (const std::string& s : v)
            if (!s.empty()) n += s.size() + 1;
        n += 1;
    }
    void flag(const bool&, uint8_t, uint8_t) { n += 1; }
    void unknown_layout() {}
};

}  // namespace ksx::proto
