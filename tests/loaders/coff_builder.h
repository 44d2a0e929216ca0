// Writes small COFF files of the PowerPC dialect the COFF reader takes
// (20-byte file header, 44-byte section headers, 20-byte symbol and
// auxiliary entries, 8-byte line entries), in either byte order, for the
// tests: sections with contents and line entries, symbol entries with
// their auxiliary entries, and the string table behind the symbols.
#pragma once
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace ksx::test {

struct coff_builder {
    using entry = std::array<uint8_t, 20>;

    struct section {
        std::string name;
        uint32_t paddr = 0, vaddr = 0;
        uint32_t size = 0;               // taken from data when it has any
        std::vector<uint8_t> data;
        bool raw = true;                 // false: no raw data (BSS)
        uint32_t flags = 0x20;
        std::vector<std::pair<uint32_t, uint16_t>> lines;   // {address or symbol index, line}
    };

    bool big = true;
    uint16_t optional_header = 0;
    std::vector<section> sections;
    std::vector<entry> entries;
    std::string strings = std::string(4, '\0');   // the length word, filled by build()
    // Corruptions the tests ask for.
    std::optional<uint16_t> magic;       // written as the first two bytes' value in the file's order
    std::optional<uint32_t> symbol_count;

    void put16(uint8_t* p, uint32_t v) const {
        if (big) {
            p[0] = uint8_t(v >> 8);
            p[1] = uint8_t(v);
        } else {
            p[0] = uint8_t(v);
            p[1] = uint8_t(v >> 8);
        }
    }
    void put32(uint8_t* p, uint32_t v) const {
        if (big) {
            for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (24 - 8 * i));
        } else {
            for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
        }
    }

    uint32_t add_string(const std::string& s) {
        const uint32_t at = uint32_t(strings.size());
        strings += s;
        strings.push_back('\0');
        return at;
    }

    int add_section(const section& s) {
        sections.push_back(s);
        return int(sections.size());   // section numbers count from 1
    }

    // A symbol entry (its name inline up to 8 characters, else in the
    // string table) and its auxiliary entry when given; its index.
    uint32_t symbol(const std::string& name, uint32_t value, int16_t section_number, uint16_t type, uint8_t sclass,
                    std::optional<entry> aux = std::nullopt) {
        entry e{};
        if (name.size() <= 8) {
            std::memcpy(e.data(), name.data(), name.size());
        } else {
            put32(e.data() + 4, add_string(name));
        }
        put32(e.data() + 8, value);
        put16(e.data() + 12, uint16_t(section_number));
        put16(e.data() + 14, type);
        e[16] = sclass;
        e[17] = aux ? 1 : 0;
        const uint32_t index = uint32_t(entries.size());
        entries.push_back(e);
        if (aux) entries.push_back(*aux);
        return index;
    }

    // Auxiliary entries.
    entry aux_function(uint32_t tag_index, uint32_t size) const {
        entry a{};
        put32(a.data(), tag_index);
        put32(a.data() + 4, size);
        return a;
    }
    entry aux_line(uint16_t line) const {
        entry a{};
        put16(a.data() + 6, line);
        return a;
    }
    entry aux_tag(uint32_t tag_index, uint32_t size) const {
        entry a{};
        put32(a.data(), tag_index);
        put32(a.data() + 8, size);
        return a;
    }
    entry aux_dimensions(std::initializer_list<uint32_t> dims) const {
        entry a{};
        int i = 0;
        for (uint32_t d : dims) put32(a.data() + 8 + 4 * i++, d);
        return a;
    }
    entry aux_file(const std::string& name) {
        entry a{};
        if (name.size() <= 20) std::memcpy(a.data(), name.data(), name.size());
        else put32(a.data() + 4, add_string(name));
        return a;
    }

    std::vector<uint8_t> build() const {
        std::vector<uint8_t> out(20 + optional_header + 44 * sections.size(), 0);
        std::vector<uint32_t> raw_at(sections.size()), lines_at(sections.size());
        for (size_t i = 0; i < sections.size(); ++i) {
            const section& s = sections[i];
            raw_at[i] = 0;
            if (s.raw && !s.data.empty()) {
                raw_at[i] = uint32_t(out.size());
                out.insert(out.end(), s.data.begin(), s.data.end());
            }
        }
        for (size_t i = 0; i < sections.size(); ++i) {
            const section& s = sections[i];
            lines_at[i] = uint32_t(out.size());
            for (const auto& [addr, line] : s.lines) {
                uint8_t l[8] = {};
                put32(l, addr);
                put16(l + 6, line);
                out.insert(out.end(), l, l + 8);
            }
        }
        const uint32_t symptr = uint32_t(out.size());
        for (const entry& e : entries) out.insert(out.end(), e.begin(), e.end());
        std::string table = strings;
        put32(reinterpret_cast<uint8_t*>(table.data()), uint32_t(table.size()));
        out.insert(out.end(), table.begin(), table.end());
        // File header.
        uint8_t* h = out.data();
        if (magic) {
            put16(h, *magic);
        } else {
            put16(h, 0x0170);
        }
        put16(h + 2, uint32_t(sections.size()));
        put32(h + 8, entries.empty() ? 0 : symptr);
        put32(h + 12, symbol_count ? *symbol_count : uint32_t(entries.size()));
        put16(h + 16, optional_header);
        for (size_t i = 0; i < sections.size(); ++i) {
            const section& s = sections[i];
            uint8_t* sh = out.data() + 20 + optional_header + 44 * i;
            if (s.name.size() <= 8) {
                std::memcpy(sh, s.name.data(), s.name.size());
            } else {
                // Long names sit in the string table, which is already
                // written: look the name up there.
                const size_t at = strings.find(s.name + std::string(1, '\0'));
                put32(sh + 4, uint32_t(at));
            }
            put32(sh + 8, s.paddr);
            put32(sh + 12, s.vaddr);
            put32(sh + 16, s.data.empty() ? s.size : uint32_t(s.data.size()));
            put32(sh + 20, raw_at[i]);
            put32(sh + 28, s.lines.empty() ? 0 : lines_at[i]);
            put32(sh + 36, uint32_t(s.lines.size()));
            put32(sh + 40, s.flags);
        }
        return out;
    }
};

// Storage classes and type words the tests and seeds use.
namespace coff_codes {
enum : uint8_t {
    c_auto = 1,
    c_ext = 2,
    c_stat = 3,
    c_reg = 4,
    c_label = 6,
    c_mos = 8,
    c_arg = 9,
    c_strtag = 10,
    c_tpdef = 13,
    c_field = 18,
    c_block = 100,
    c_fcn = 101,
    c_eos = 102,
    c_file = 103,
};
enum : uint16_t { t_char = 2, t_int = 4, t_struct = 8, t_int_function = 0x24, t_int_array = 0x34, t_int_ptr_array = 0x74 };
}  // namespace coff_codes


// A small C program: main with a parameter, two autos, a register
// variable and a block; a struct, an array and a BSS variable; a function
// without scope entries; line entries for main.
inline coff_builder coff_sample_program(bool big) {
    using namespace coff_codes;
    coff_builder b;
    b.big = big;
    coff_builder::section text;
    text.name = ".text";
    text.paddr = text.vaddr = 0x1000;
    for (int i = 0; i < 0x80; ++i) text.data.push_back(uint8_t(i + 1));
    text.flags = 0x20;
    text.lines = {{8, 0}, {0x1010, 2}, {0x1018, 3}, {0x1020, 5}};
    b.add_section(text);
    coff_builder::section data;
    data.name = ".data";
    data.paddr = data.vaddr = 0x2000;
    data.data = std::vector<uint8_t>(16, 0xAB);
    data.flags = 0x40;
    b.add_section(data);
    coff_builder::section bss;
    bss.name = ".bss";
    bss.paddr = bss.vaddr = 0x3000;
    bss.size = 0x100;
    bss.raw = false;
    bss.flags = 0x80;
    b.add_section(bss);
    b.symbol(".file", 0, -2, 0, c_file, b.aux_file("src/main.c"));                 // 0
    b.symbol("point.3", 0, -2, t_struct, c_strtag, b.aux_tag(0, 8));              // 2
    b.symbol("_x", 0, -2, t_int, c_mos);                                         // 4
    b.symbol("_y", 4, -2, t_int, c_mos);                                         // 5
    b.symbol(".eos", 8, -2, 0, c_eos, b.aux_tag(2, 8));                          // 6
    b.symbol("_main", 0x1000, 1, t_int_function, c_ext, b.aux_function(0, 0x40)); // 8
    b.symbol(".bf", 0x1008, 1, 0, c_fcn, b.aux_line(10));                        // 10
    b.symbol("_i", 16, -1, t_int, c_auto);                                       // 12
    b.symbol("_a", 8, -1, t_int, c_arg);                                         // 13
    b.symbol("_r", 40, -1, t_int, c_reg);                                        // 14
    b.symbol(".bb", 0x1010, 1, 0, c_block);                                      // 15
    b.symbol("_tmp", 24, -1, t_int_ptr_array, c_auto, b.aux_dimensions({5}));    // 16
    b.symbol(".eb", 0x1020, 1, 0, c_block);                                      // 18
    b.symbol(".ef", 0x1038, 1, 0, c_fcn);                                        // 19
    b.symbol("_pt", 0x2000, 2, t_struct, c_ext, b.aux_tag(2, 8));                 // 20
    b.symbol("_arr", 0x2008, 2, t_int_array, c_ext, b.aux_dimensions({2}));       // 22
    b.symbol("_buf", 0x3000, 3, t_char, c_stat);                                 // 24
    b.symbol("_lonely_function", 0x1040, 1, t_int_function, c_ext, b.aux_function(0, 0x10));   // 25
    b.symbol("_zero_size", 0x1060, 1, t_int_function, c_ext, b.aux_function(0, 0));            // 27
    b.symbol(".bf", 0x1060, 1, 0, c_fcn, b.aux_line(30));                        // 29
    b.symbol(".ef", 0x1070, 1, 0, c_fcn);                                        // 31
    return b;
}

}  // namespace ksx::test
