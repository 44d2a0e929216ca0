// A small writer of XCOFF files for the tests: file header, the 72-byte
// auxiliary header, section headers, raw data, line-number tables, the
// symbol table with auxiliary entries, the string table and a ".debug"
// section for the names of debug symbols. Everything is big-endian.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace ksx::test {

namespace xcoff_codes {
// The 0x80 bit of these values matters to build(): a class that has it, such as C_FUN (142 =
// 0x8E), gets its name stored in ".debug", while one without it, such as C_HIDEXT (107 = 0x6B),
// uses the symbol entry or the string table.
enum : uint8_t {
    C_EXT = 2,
    C_STAT = 3,
    C_BLOCK = 100,
    C_FCN = 101,
    C_FILE = 103,
    C_HIDEXT = 107,
    C_GSYM = 128,
    C_LSYM = 129,
    C_PSYM = 130,
    C_RSYM = 131,
    C_STSYM = 133,
    C_DECL = 140,
    C_FUN = 142,
    C_BSTAT = 143,
    C_ESTAT = 144,
};
enum : uint8_t { XTY_ER = 0, XTY_SD = 1, XTY_LD = 2, XTY_CM = 3 };
enum : uint8_t { XMC_PR = 0, XMC_RO = 1, XMC_TC = 3, XMC_RW = 5, XMC_BS = 9, XMC_DS = 10 };
enum : uint32_t { STYP_TEXT = 0x20, STYP_DATA = 0x40, STYP_BSS = 0x80, STYP_DEBUG = 0x2000 };
// Read as a signed 16-bit section number this is -2, which marks a symbol that belongs to no real
// section.
constexpr uint16_t N_DEBUG = 0xFFFE;
}  // namespace xcoff_codes

using xcoff_aux = std::array<uint8_t, 18>;

// Fill the sections and symbols first, then call build(), which is const and lays out a fresh
// image on each call. Nothing is checked for consistency, so a test can describe files that
// contradict themselves.
struct xcoff_builder {
    struct section {
        std::string name;
        uint32_t address = 0;
        uint32_t size = 0;         // the raw data's size, or the bss size
        uint32_t flags = 0;
        std::vector<uint8_t> data;
        std::vector<std::pair<uint32_t, uint16_t>> lines;
    };
    struct symbol {
        std::string name;
        uint32_t value = 0;
        // Counts from 1 in the order of the sections vector; 0 means undefined. The ".debug"
        // section is appended last, so it never shifts these numbers.
        uint16_t section = 0;
        uint16_t type = 0;
        uint8_t sclass = 0;
        std::vector<xcoff_aux> aux;
    };

    uint16_t magic = 0x01DF;
    uint16_t aux_header_size = 72;
    std::vector<section> sections;
    std::vector<symbol> symbols;
    // All ones means that the real count is written. Another value changes just the count in the
    // file header, not the entries themselves, so a test can make the header disagree with the
    // table.
    uint32_t symbol_count_override = 0xFFFFFFFFu;

    // Index of the next symbol (auxiliary entries count).
    uint32_t next_index() const {
        uint32_t n = 0;
        for (const symbol& s : symbols) n += 1 + uint32_t(s.aux.size());
        return n;
    }
    // Returns the index of the symbol's own entry, taken before the push. Line tables and C_BSTAT
    // symbols refer to symbols by this number, not by their position in the vector.
    uint32_t add(const symbol& s) {
        const uint32_t at = next_index();
        symbols.push_back(s);
        return at;
    }
    uint32_t add(const std::string& name, uint32_t value, uint16_t section, uint8_t sclass,
                 std::vector<xcoff_aux> aux = {}, uint16_t type = 0) {
        return add(symbol{name, value, section, type, sclass, std::move(aux)});
    }

    // Overwrites bytes in place and keeps the low 16 bits of the value; the buffer must already
    // reach past at + 1.
    static void be16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
        b[at] = uint8_t(v >> 8);
        b[at + 1] = uint8_t(v);
    }
    static void be32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
        be16(b, at, v >> 16);
        be16(b, at + 2, v);
    }
    // Puts two big-endian words into bytes 0 to 7 and leaves the other ten bytes zero for the
    // caller to fill.
    static xcoff_aux aux_words(uint32_t w0, uint32_t w1) {
        xcoff_aux a{};
        for (int i = 0; i < 4; ++i) {
            a[size_t(i)] = uint8_t(w0 >> (24 - 8 * i));
            a[size_t(4 + i)] = uint8_t(w1 >> (24 - 8 * i));
        }
        return a;
    }
    // A csect auxiliary entry: length, symbol type and storage-mapping class.
    static xcoff_aux csect(uint32_t length, uint8_t smtyp, uint8_t smclas) {
        xcoff_aux a = aux_words(length, 0);
        a[10] = smtyp;
        a[11] = smclas;
        return a;
    }
    // A function auxiliary entry with the function's size.
    static xcoff_aux function(uint32_t size) { return aux_words(0, size); }
    // The ".bf" auxiliary entry with its line number.
    static xcoff_aux begin_line(uint16_t line) {
        xcoff_aux a{};
        a[4] = uint8_t(line >> 8);
        a[5] = uint8_t(line);
        return a;
    }
    static xcoff_aux file_name(const std::string& n) {
        xcoff_aux a{};
        // The name field is 14 bytes: a longer name is cut, and one of exactly 14 has no
        // terminating zero.
        for (size_t i = 0; i < n.size() && i < 14; ++i) a[i] = uint8_t(n[i]);
        return a;
    }

    std::vector<uint8_t> build() const {
        // The ".debug" section holds the names of debug symbols.
        std::vector<uint8_t> debug;
        // The table's length word comes first and is counted in the offsets, so the first long
        // name gets offset 4.
        std::vector<uint8_t> strings(4, 0);
        std::vector<uint32_t> name_offsets;
        for (const symbol& s : symbols) {
            // A name of exactly 8 characters still fits the entry, without a terminator. The
            // placeholder offset keeps name_offsets parallel to symbols.
            if (s.name.size() <= 8 && !(s.sclass & 0x80)) {
                name_offsets.push_back(0);
                continue;
            }
            std::vector<uint8_t>& t = (s.sclass & 0x80) ? debug : strings;
            // A debug name has a two-byte length, without its final zero, in front of it. The
            // offset is taken after that prefix and points at the text: "main:F-1" as first name
            // gets offset 2 and takes 11 bytes, so the next name's offset is 13.
            if (&t == &debug) {
                debug.push_back(uint8_t(s.name.size() >> 8));
                debug.push_back(uint8_t(s.name.size()));
            }
            name_offsets.push_back(uint32_t(t.size()));
            t.insert(t.end(), s.name.begin(), s.name.end());
            t.push_back(0);
        }
        // The length includes the word itself, so a table without long names holds the value 4.
        be32(strings, 0, uint32_t(strings.size()));
        std::vector<section> all = sections;
        if (!debug.empty()) all.push_back(section{".debug", 0, uint32_t(debug.size()), xcoff_codes::STYP_DEBUG, debug, {}});

        const size_t headers = 20 + aux_header_size + 40 * all.size();
        // The headers are reserved as zeros and filled in at the end, once the file offsets of the
        // data, lines and symbols are known. The auxiliary header stays zero.
        std::vector<uint8_t> out(headers, 0);
        std::vector<uint32_t> raw(all.size(), 0), line_at(all.size(), 0);
        for (size_t i = 0; i < all.size(); ++i) {
            // A section without bytes, such as bss, keeps a raw data pointer of 0.
            if (all[i].data.empty()) continue;
            raw[i] = uint32_t(out.size());
            out.insert(out.end(), all[i].data.begin(), all[i].data.end());
        }
        for (size_t i = 0; i < all.size(); ++i) {
            if (all[i].lines.empty()) continue;
            line_at[i] = uint32_t(out.size());
            for (const auto& [first, line] : all[i].lines) {
                const size_t at = out.size();
                out.resize(at + 6);
                be32(out, at, first);
                be16(out, at + 4, line);
            }
        }
        const uint32_t symptr = uint32_t(out.size());
        for (size_t k = 0; k < symbols.size(); ++k) {
            const symbol& s = symbols[k];
            const size_t at = out.size();
            // The new bytes are zero, and the long-name form relies on that: a zero first word
            // tells a reader that the second word is an offset.
            out.resize(at + 18);
            if (s.name.size() <= 8 && !(s.sclass & 0x80)) {
                for (size_t i = 0; i < s.name.size(); ++i) out[at + i] = uint8_t(s.name[i]);
            } else {
                be32(out, at + 4, name_offsets[k]);
            }
            be32(out, at + 8, s.value);
            be16(out, at + 12, s.section);
            be16(out, at + 14, s.type);
            out[at + 16] = s.sclass;
            out[at + 17] = uint8_t(s.aux.size());
            for (const xcoff_aux& a : s.aux) out.insert(out.end(), a.begin(), a.end());
        }
        const uint32_t nsyms = symbol_count_override != 0xFFFFFFFFu ? symbol_count_override : next_index();
        out.insert(out.end(), strings.begin(), strings.end());
        be16(out, 0, magic);
        be16(out, 2, uint32_t(all.size()));
        be32(out, 8, symbols.empty() ? 0 : symptr);
        be32(out, 12, nsyms);
        be16(out, 16, aux_header_size);
        // Both address fields get the same value. The size comes from the data when there is any,
        // so the size member counts only for sections without bytes. Relocation pointer and count
        // stay zero.
        for (size_t i = 0; i < all.size(); ++i) {
            const size_t h = 20 + aux_header_size + 40 * i;
            for (size_t c = 0; c < all[i].name.size() && c < 8; ++c) out[h + c] = uint8_t(all[i].name[c]);
            be32(out, h + 8, all[i].address);
            be32(out, h + 12, all[i].address);
            be32(out, h + 16, all[i].data.empty() ? all[i].size : uint32_t(all[i].data.size()));
            be32(out, h + 20, raw[i]);
            be32(out, h + 28, line_at[i]);
            be16(out, h + 34, uint32_t(all[i].lines.size()));
            be32(out, h + 36, all[i].flags);
        }
        return out;
    }
};

// The sample program of the tests: one module with a function (parameters,
// a block, a register local, lines), a data csect with a TOC entry, debug
// globals resolved against their linker labels, a struct with a typedef,
// and a static block relative to its csect.
inline xcoff_builder xcoff_sample_program() {
    using namespace xcoff_codes;
    xcoff_builder b;
    std::vector<uint8_t> text(0x40);
    for (size_t i = 0; i < text.size(); ++i) text[i] = uint8_t(i);
    b.sections.push_back({".text", 0x10000000, 0x40, STYP_TEXT, text, {}});
    b.sections.push_back({".data", 0x20000000, 16, STYP_DATA, std::vector<uint8_t>(16, 0xAB), {}});
    b.sections.push_back({".bss", 0x20000010, 8, STYP_BSS, {}, {}});
    b.add(".file", 0, N_DEBUG, C_FILE, {xcoff_builder::file_name("src/main.c")});
    // The csect entry has to be the last auxiliary entry, after the function entry. The returned
    // index is 2, because ".file" and its auxiliary entry take 0 and 1.
    const uint32_t add = b.add(".add", 0x10000000, 1, C_EXT,
                               {xcoff_builder::function(0x20), xcoff_builder::csect(0, XTY_LD, XMC_PR)}, 0x20);
    b.add("add:F-1", 0, N_DEBUG, C_FUN);
    b.add(".bf", 0x10000000, 1, C_FCN, {xcoff_builder::begin_line(10)});
    b.add("a:p-1", 24, N_DEBUG, C_PSYM);
    b.add("b:p-1", 28, N_DEBUG, C_PSYM);
    b.add("s:-1", 8, N_DEBUG, C_LSYM);
    b.add(".bb", 0x10000008, 1, C_BLOCK, {xcoff_builder::begin_line(0)});
    b.add("i:r-1", 31, N_DEBUG, C_RSYM);
    b.add(".eb", 0x10000010, 1, C_BLOCK, {xcoff_builder::begin_line(0)});
    b.add(".ef", 0x10000020, 1, C_FCN, {xcoff_builder::begin_line(0)});
    const uint32_t counter = b.add("counter", 0x20000000, 2, C_EXT, {xcoff_builder::csect(8, XTY_SD, XMC_RW)});
    // This TOC entry has the same name as the variable before it, so a reader must tell the two
    // apart by mapping class, XMC_TC against XMC_RW.
    b.add("counter", 0x20000008, 2, C_HIDEXT, {xcoff_builder::csect(4, XTY_SD, XMC_TC)});
    b.add("origin", 0x20000010, 3, C_EXT, {xcoff_builder::csect(8, XTY_CM, XMC_BS)});
    b.add("ignored", 0, 0, C_EXT, {xcoff_builder::csect(0, XTY_ER, XMC_PR)});
    b.add("counter:G-1", 0, N_DEBUG, C_GSYM);
    // Type 5 is a structure of 8 bytes with x at bit 0 and y at bit 32, each 32 bits wide, which
    // matches the 8-byte "origin" csect.
    b.add("point:T5=s8x:-1,0,32;y:-1,32,32;;", 0, N_DEBUG, C_DECL);
    b.add("pt:t5", 0, N_DEBUG, C_DECL);
    b.add("origin:G5", 0, N_DEBUG, C_GSYM);
    // The value is the symbol index of the csect, here 18, not an address. The offset 4 of "sval"
    // then gives 0x20000004.
    b.add("", counter, N_DEBUG, C_BSTAT);
    b.add("sval:S-3", 4, N_DEBUG, C_STSYM);
    b.add("", 0, N_DEBUG, C_ESTAT);
    // Line number 0 opens a function's entries, and its first field is a symbol index; the later
    // entries hold addresses. The table is set last because it needs that index.
    b.sections[0].lines = {{add, 0}, {0x10000004, 1}, {0x10000008, 2}, {0x10000010, 3}};
    return b;
}

// An a.out (OMAGIC, big-endian) file whose symbol table is in XCOFF form:
// the builder's symbol entries, then a string table whose debug names
// follow its 4-byte length word (offsets as in the ".debug" section).
inline std::vector<uint8_t> xcoff_aout_file(const xcoff_builder& x, const std::vector<uint8_t>& text,
                                            uint32_t entry) {
    // The builder must have at least one debug symbol and a 72-byte auxiliary header, since the
    // section header is found at a fixed place below. Other names must fit in 8 characters,
    // because the builder's own string table is not copied.
    const std::vector<uint8_t> xf = x.build();
    const uint32_t symptr = uint32_t(xf[8]) << 24 | uint32_t(xf[9]) << 16 | uint32_t(xf[10]) << 8 | xf[11];
    // Counted from the builder, so symbol_count_override does not affect the slice.
    const uint32_t nsyms = x.next_index();
    std::vector<uint8_t> symbols(xf.begin() + symptr, xf.begin() + symptr + nsyms * 18);
    std::vector<uint8_t> strings(4, 0);
    // The debug section is the builder's last section.
    const size_t nscns = size_t(xf[2]) << 8 | xf[3];
    const size_t h = 20 + 72 + 40 * (nscns - 1);
    const uint32_t dsize = uint32_t(xf[h + 16]) << 24 | uint32_t(xf[h + 17]) << 16 | uint32_t(xf[h + 18]) << 8 | xf[h + 19];
    const uint32_t draw = uint32_t(xf[h + 20]) << 24 | uint32_t(xf[h + 21]) << 16 | uint32_t(xf[h + 22]) << 8 | xf[h + 23];
    strings.insert(strings.end(), xf.begin() + draw, xf.begin() + draw + dsize);
    // The 32-byte a.out header: magic, text size, symbol table size in bytes and entry point are
    // set, and the data, bss and relocation sizes stay zero.
    std::vector<uint8_t> file(32, 0);
    xcoff_builder::be32(file, 0, 0x107);
    xcoff_builder::be32(file, 4, uint32_t(text.size()));
    xcoff_builder::be32(file, 16, uint32_t(symbols.size()));
    xcoff_builder::be32(file, 20, entry);
    file.insert(file.end(), text.begin(), text.end());
    file.insert(file.end(), symbols.begin(), symbols.end());
    file.insert(file.end(), strings.begin(), strings.end());
    return file;
}

// The DBX test's program: a function and a global with debug symbols.
inline xcoff_builder xcoff_aout_symbols() {
    using namespace xcoff_codes;
    // No sections are added, so ".debug" is the only one in the built image. The 7 symbols and 4
    // auxiliary entries make 11 table entries, or 198 bytes.
    xcoff_builder x;
    x.add(".file", 0, N_DEBUG, C_FILE, {xcoff_builder::file_name("prog.c")});
    x.add("main", 0x100, 1, C_EXT, {xcoff_builder::function(0x10)}, 0x20);
    x.add("main:F-1", 0, N_DEBUG, C_FUN);
    x.add(".bf", 0x100, 1, C_FCN, {xcoff_builder::begin_line(3)});
    x.add(".ef", 0x110, 1, C_FCN, {xcoff_builder::begin_line(0)});
    x.add("total", 0x200, 2, C_EXT);
    x.add("total:G-4", 0, N_DEBUG, C_GSYM);
    return x;
}

}  // namespace ksx::test
