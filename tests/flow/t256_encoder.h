// Type-256 Nexus port records as the port's samples come in, for tests
// of the filter and of what is built on its decoded flow.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "trace/trace_source.h"

namespace ksx::test {

struct packet {
    uint64_t value;
    int bits;
};

inline int bits_of(uint64_t v) {
    int n = 1;
    while (v >> n) ++n;
    return n;
}

// Records as the port's samples come in: every message starts a record
// (flag 0x08); a packet ends with a marked sample, the message with a
// second marked sample. Packets are at least two samples long, so that a
// packet end is never taken for the message end.
struct t256_encoder {
    bool two_bit = false;
    std::vector<trace_record> records;
    std::vector<int32_t> starts;

    int32_t add(std::vector<packet> packets, uint8_t extra_flags = 0) {
        const int w = two_bit ? 2 : 8;
        std::vector<std::pair<uint32_t, bool>> s;
        for (const packet& p : packets) {
            const int n = std::max(2, (p.bits + w - 1) / w);
            for (int i = 0; i < n; ++i) s.push_back({uint32_t(p.value >> (w * i)) & ((1u << w) - 1), i == n - 1});
        }
        s.push_back({0, true});
        starts.push_back(int32_t(records.size()));
        trace_record r;
        uint8_t* b = r.samples;
        if (!two_bit) {
            EXPECT_LE(s.size(), 12u);
            uint32_t pairs = 0;
            for (int i = 0; i < 9; ++i) {
                const bool have = size_t(i) < s.size();
                b[i] = have ? uint8_t(s[size_t(i)].first) : 0;
                if (!have || s[size_t(i)].second) pairs |= 1u << (2 * i);
            }
            if (s.size() > 9) pairs &= ~(1u << 16);  // continues in the next record
            b[9] = uint8_t(pairs), b[10] = uint8_t(pairs >> 8), b[11] = uint8_t(pairs >> 16 & 3);
            b[11] |= uint8_t(0x08 | extra_flags);
            records.push_back(r);
            if (s.size() > 9) {
                trace_record c;
                for (size_t i = 9; i < 12; ++i) {
                    const bool have = i < s.size();
                    c.samples[i - 9] = have ? uint8_t(s[i].first) : 0;
                    if (!have || s[i].second) c.samples[9] |= uint8_t(1u << (2 * (i - 9)));
                }
                records.push_back(c);
            }
        } else {
            EXPECT_LE(s.size(), 29u);
            uint64_t stream = 0, mseo = 0;
            for (int i = 0; i < 29; ++i) {
                const bool have = size_t(i) < s.size();
                if (have) stream |= uint64_t(s[size_t(i)].first) << (2 * i);
                if (!have || s[size_t(i)].second) mseo |= uint64_t(1) << i;
            }
            for (int i = 0; i < 7; ++i) b[i] = uint8_t(stream >> (8 * i));
            b[7] = uint8_t((stream >> 56) & 0xF) | uint8_t((mseo & 0xF) << 4);
            b[8] = uint8_t(mseo >> 4), b[9] = uint8_t(mseo >> 12), b[10] = uint8_t(mseo >> 20);
            b[11] = uint8_t((mseo >> 28) & 1) | uint8_t(0x08 | extra_flags);
            records.push_back(r);
        }
        return starts.back();
    }
    static packet head(int tcode, uint64_t f1) { return {uint64_t(tcode) | f1 << 6, 6 + bits_of(f1)}; }
    int32_t direct(uint32_t icnt) { return add({head(3, icnt)}); }
    int32_t indirect(uint32_t icnt, uint32_t u) { return add({head(4, icnt), {u, bits_of(u)}}); }
    int32_t sync(int tcode, uint32_t icnt, uint32_t address) {
        return add({head(tcode, icnt), {(address / 4) & 0x7FFFFF, 23}});
    }
    int32_t data(int tcode, uint32_t address, uint32_t value) {
        return add({head(tcode, 0), {address & 0x1FFFFFF, 25}, {value, 32}});
    }
    int32_t error(uint32_t ecode) { return add({head(8, ecode)}); }
    int32_t correction(uint32_t icnt) { return add({head(10, icnt)}); }
};

// U-ADDR of an indirect message: new = (U x 4) XOR previous, 25 bits.
inline uint32_t uaddr(uint32_t previous, uint32_t to) { return ((previous ^ to) & 0x1FFFFFF) >> 2; }

}  // namespace ksx::test
