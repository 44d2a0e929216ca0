// A writer of HP 64000 file sets for the tests: the absolute file, the
// link-symbol file (".L") and local-symbol files (".A"), plain or in the
// line-feed variant (CR LF behind every record). Headers, the first
// absolute record and the record trailers carry no information the reader
// uses; they are written as zeros.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace ksx::test {

struct hp_file {
    bool line_feeds = false;
    std::vector<uint8_t> bytes;

    explicit hp_file(bool lf = false) : line_feeds(lf), bytes(18, 0) {
        if (lf) bytes[17] = 0x0A;
    }

    static void put16(std::vector<uint8_t>& b, uint32_t v) {
        b.push_back(uint8_t(v >> 8));
        b.push_back(uint8_t(v));
    }
    // A 32-bit value: two big-endian words, the less significant first.
    static void put32(std::vector<uint8_t>& b, uint32_t v) {
        put16(b, v & 0xFFFF);
        put16(b, v >> 16);
    }
    void end_record() {
        if (line_feeds) {
            bytes.push_back('\r');
            bytes.push_back('\n');
        }
    }

    // An absolute record: the load address and the data.
    void code(uint32_t address, const std::vector<uint8_t>& data) {
        put16(bytes, uint32_t(1 + 4 + data.size()));
        put16(bytes, uint32_t(data.size()));
        put32(bytes, address);
        bytes.insert(bytes.end(), data.begin(), data.end());
        end_record();
    }
    // A symbol-file record of a type with its entries and a 2-byte trailer.
    void record(uint8_t type, const std::vector<uint8_t>& entries) {
        put16(bytes, uint32_t(entries.size() + 3));
        bytes.push_back(0);
        bytes.push_back(type);
        bytes.insert(bytes.end(), entries.begin(), entries.end());
        put16(bytes, 0);
        end_record();
    }

    // Entries.
    static void symbol(std::vector<uint8_t>& e, const std::string& name, int cls, uint32_t address, int size = 2) {
        e.push_back(uint8_t(((name.size() - 1) << 4) | uint32_t(cls)));
        e.insert(e.end(), name.begin(), name.end());
        if (size == 4) put32(e, address);
        else put16(e, address);
    }
    // A type 1 record: 50 bytes with the address size code in byte 47.
    void info(uint8_t address_code) {
        std::vector<uint8_t> e(50, 0);
        e[47] = address_code;
        record(1, e);
    }
    // A module entry: path (padded to an odd length), the second name.
    static void module(std::vector<uint8_t>& e, std::string path, std::string second, uint32_t program_start,
                       uint32_t data_base, uint32_t common_base, bool lf, uint8_t flags = 0) {
        if (path.size() % 2 == 0) path += ' ';
        if (second.size() % 2 == 0) second += ' ';
        const size_t n = (path.size() - 1) / 2;
        e.push_back(uint8_t(n));
        e.insert(e.end(), path.begin(), path.end());
        const size_t code = (second.size() - 1) / 2;
        e.push_back(uint8_t(lf ? (code | flags) : (flags ? (((second.size() + 1) / 2) | flags) : code)));
        e.insert(e.end(), second.begin(), second.end());
        put32(e, program_start);
        put32(e, data_base);
        put32(e, common_base);
    }
    static void section(std::vector<uint8_t>& e, uint32_t start, uint32_t end, uint32_t module, int kind,
                        std::string name) {
        if (name.size() % 2 == 0) name += ' ';
        put32(e, start);
        put32(e, end);
        put16(e, (module << 2) | uint32_t(kind));
        put16(e, 0);
        e.push_back(uint8_t((name.size() - 1) / 2));
        e.insert(e.end(), name.begin(), name.end());
    }
};

}  // namespace ksx::test
