// A small generator of byte-code programming images for the tests: string
// and symbol tables, a data section, code with labels, actions and
// procedures (format 2), and the trailing CRC.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "flash/player_frame.h"

namespace ksx::test {

// Assembles a complete big-endian image in memory from parts that a test adds piece by piece. The
// adding calls fill separate vectors, with all names in one string pool, and most return an offset
// or index for later calls to use. build() lays the sections out behind the header, fills in their
// offsets and counts, and appends the checksum last. It is const and works on a fresh buffer, so a
// test can build, change a part and build again.
struct jbc_builder {
    int version = 1;
    std::string strings;
    struct symbol {
        uint8_t attr;
        uint32_t name;
        uint32_t value;
        uint32_t count;
    };
    struct action {
        uint32_t name, description, first;
    };
    struct procedure {
        uint32_t name, next;
        uint8_t attr;
        uint32_t code;
    };
    std::vector<symbol> symbols;
    std::vector<action> actions;
    std::vector<procedure> procedures;
    std::vector<uint8_t> data;
    std::vector<uint8_t> code;

    explicit jbc_builder(int v = 1) : version(v) {}

    // Returns the offset inside the string section, not in the image. Equal strings are not
    // merged: the same text added twice is stored twice.
    uint32_t str(const std::string& s) {
        const uint32_t at = uint32_t(strings.size());
        strings += s;
        strings += '\0';
        return at;
    }
    int var(const std::string& name, uint8_t attr, uint32_t value = 0, uint32_t count = 0) {
        symbols.push_back({attr, str(name), value, count});
        return int(symbols.size() - 1);
    }
    // Data bytes; the offset within the data section.
    uint32_t put_data(const std::vector<uint8_t>& bytes) {
        const uint32_t at = uint32_t(data.size());
        data.insert(data.end(), bytes.begin(), bytes.end());
        return at;
    }
    uint32_t here() const { return uint32_t(code.size()); }
    void op(uint8_t opcode, std::initializer_list<uint32_t> args = {}) {
        code.push_back(opcode);
        for (uint32_t a : args) put32(code, a);
    }
    // Patches the first argument of the instruction at offset.
    void patch(uint32_t at, uint32_t value) {
        // The offset is what here() returned before op() was called, so the argument starts one
        // byte later, past the opcode. For a forward jump, emit the op with a 0 argument and patch
        // it once the target offset is known.
        for (int i = 0; i < 4; ++i) code[at + 1 + uint32_t(i)] = uint8_t(value >> (24 - 8 * i));
    }
    int proc(const std::string& name, uint8_t attr, uint32_t code_offset, uint32_t next = 0) {
        procedures.push_back({str(name), next, attr, code_offset});
        return int(procedures.size() - 1);
    }
    void act(const std::string& name, uint32_t first) { actions.push_back({str(name), 0xFFFFFFFFu, first}); }

    static void put32(std::vector<uint8_t>& v, uint32_t x) {
        for (int i = 3; i >= 0; --i) v.push_back(uint8_t(x >> (8 * i)));
    }
    static void set32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
        for (int i = 0; i < 4; ++i) v[at + size_t(i)] = uint8_t(x >> (24 - 8 * i));
    }

    std::vector<uint8_t> build() const {
        const uint32_t d = version == 2 ? 8 : 0;
        // Format 2 has two more words before the section offsets and two more before the symbol
        // count, so 52 bytes become 68. The fields between move by d and the last by 2 * d: the
        // symbol count sits at 48 or at 64.
        const uint32_t header = 52 + 2 * d;
        std::vector<uint8_t> img(header, 0);
        img[0] = 'J';
        img[1] = 'A';
        img[2] = 'M';
        img[3] = uint8_t(version == 2 ? 1 : 0);
        auto append = [&](const std::vector<uint8_t>& v) {
            const uint32_t at = uint32_t(img.size());
            img.insert(img.end(), v.begin(), v.end());
            return at;
        };
        const uint32_t str_at = append(std::vector<uint8_t>(strings.begin(), strings.end()));
        std::vector<uint8_t> syms;
        for (const symbol& s : symbols) {
            syms.push_back(s.attr);
            if (version == 2) put32(syms, s.name);
            else {
                // Format 1 keeps only 16 bits of the name offset, so its names must start below
                // 0x10000 in the string section.
                syms.push_back(uint8_t(s.name >> 8));
                syms.push_back(uint8_t(s.name));
            }
            put32(syms, s.value);
            put32(syms, s.count);
        }
        const uint32_t sym_at = append(syms);
        // Format 1 gets neither table: added actions and procedures are left out, though their
        // names stay in the string section.
        uint32_t act_at = 0, proc_at = 0;
        if (version == 2) {
            std::vector<uint8_t> a, p;
            for (const action& x : actions) {
                put32(a, x.name);
                put32(a, x.description);
                put32(a, x.first);
            }
            for (const procedure& x : procedures) {
                put32(p, x.name);
                put32(p, x.next);
                p.push_back(x.attr);
                put32(p, x.code);
            }
            act_at = append(a);
            proc_at = append(p);
        }
        const uint32_t data_at = append(data);
        const uint32_t code_at = append(code);
        const uint32_t debug_at = uint32_t(img.size());
        // No debug section is written, so its offset is also where the CRC goes.
        const uint32_t crc_at = debug_at;
        if (version == 2) {
            set32(img, 4, act_at);
            set32(img, 8, proc_at);
            set32(img, 40 + d, uint32_t(actions.size()));
            set32(img, 44 + d, uint32_t(procedures.size()));
        }
        set32(img, 4 + d, str_at);
        set32(img, 8 + d, str_at);
        set32(img, 12 + d, str_at);
        set32(img, 16 + d, sym_at);
        set32(img, 20 + d, data_at);
        set32(img, 24 + d, code_at);
        set32(img, 28 + d, debug_at);
        set32(img, 32 + d, crc_at);
        set32(img, 48 + 2 * d, uint32_t(symbols.size()));
        // Must follow the last set32, since the CRC covers the header with its offsets and counts.
        const uint16_t crc = crc16_x25(img.data(), crc_at);
        img.push_back(uint8_t(crc >> 8));
        img.push_back(uint8_t(crc));
        return img;
    }
};

}  // namespace ksx::test
