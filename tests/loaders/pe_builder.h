// Writers of EXE images for the EXE and CodeView tests: PE images (a DOS
// stub, the COFF file header, a PE32 optional header, section headers and
// contents, a COFF symbol table with its strings, an import directory and
// a debug directory or trailer naming CodeView information), P3 images,
// ROM images, DOS and NE headers, and the CodeView blocks themselves (the
// subsection directory and type and symbol records) from a description.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace ksx::test {

// Little-endian byte writer.
struct bytes_out {
    // The buffer, whose size is also the current write position. The appending calls return the
    // object so that they can be chained; put_u16 and put_u32 instead overwrite earlier bytes,
    // which is how offsets known only later get filled in.
    std::vector<uint8_t> b;
    bytes_out& u8(uint32_t v) {
        // Keeps the low 8 bits only. u16 and u32 rely on this: they pass the shifted value on
        // unmasked, and 0x1234 comes out as 34 12.
        b.push_back(uint8_t(v));
        return *this;
    }
    bytes_out& u16(uint32_t v) { return u8(v).u8(v >> 8); }
    bytes_out& u32(uint32_t v) { return u16(v).u16(v >> 16); }
    bytes_out& raw(const std::vector<uint8_t>& v) {
        b.insert(b.end(), v.begin(), v.end());
        return *this;
    }
    bytes_out& text(const std::string& s) {
        b.insert(b.end(), s.begin(), s.end());
        return *this;
    }
    // u8 length and characters.
    bytes_out& name(const std::string& s) { return u8(uint32_t(s.size())).text(s); }
    bytes_out& namez(const std::string& s) { return text(s).u8(0); }
    // Fills with zeros up to an absolute size; a buffer already that long is left unchanged.
    bytes_out& pad_to(size_t n) {
        while (b.size() < n) b.push_back(0);
        return *this;
    }
    // Rounds the size up to a multiple of a, counted from the start of this buffer: with a = 4,
    // size 5 becomes 8 and size 8 stays.
    bytes_out& align(size_t a) { return pad_to((b.size() + a - 1) / a * a); }
    // Does not grow the buffer: all four bytes must have been written before as a placeholder.
    void put_u32(size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
    }
    void put_u16(size_t at, uint32_t v) {
        b[at] = uint8_t(v);
        b[at + 1] = uint8_t(v >> 8);
    }
};

// One CodeView record: u16 length, u16 leaf or kind, the body.
inline std::vector<uint8_t> cv_record(uint16_t kind, const bytes_out& body) {
    bytes_out r;
    // The length counts the kind and the body but not itself: a 6-byte body gives length 8 and a
    // record of 10 bytes.
    r.u16(uint32_t(body.b.size() + 2)).u16(kind).raw(body.b);
    return r.b;
}

// A CodeView block: signature, directory offset, the subsections, then the
// directory (CodeView 4 and later form, or CodeView 3 for versions below 5).
struct cv_block {
    std::string signature = "NB11";
    size_t padding = 0;   // zero bytes before the signature
    struct subsection {
        uint16_t code;
        uint16_t module;
        std::vector<uint8_t> data;
    };
    std::vector<subsection> subsections;

    void add(uint16_t code, uint16_t module, const std::vector<uint8_t>& data) {
        subsections.push_back({code, module, data});
    }
    std::vector<uint8_t> build() const {
        bytes_out o;
        o.pad_to(padding);
        // All offsets in the block count from the signature, not from the buffer's start, so
        // padding does not change their base. Alignment does count from the buffer's start: with
        // padding 2 the first subsection lies at byte 12 and is recorded as offset 10.
        const size_t start = o.b.size();
        o.text(signature).u32(0);
        std::vector<uint32_t> offsets;
        for (const subsection& s : subsections) {
            o.align(4);
            offsets.push_back(uint32_t(o.b.size() - start));
            o.raw(s.data);
        }
        o.align(4);
        const uint32_t dir = uint32_t(o.b.size() - start);
        // Fills in the placeholder behind the signature, now that the directory's place is known.
        // Without padding, one subsection of 5 bytes starts at 8 and ends at 13, so the directory
        // is at 16.
        o.put_u32(start + 4, dir);
        // True for NB00 to NB04. NB09 fails on its last digit and NB11 on its third character.
        const bool cv3 = signature.size() == 4 && signature[2] == '0' && signature[3] < '5';
        if (cv3) {
            // The older directory is a bare count with 10-byte entries whose size field has 16
            // bits, so a subsection must stay below 64 KiB.
            o.u16(uint32_t(subsections.size()));
            for (size_t i = 0; i < subsections.size(); ++i)
                o.u16(subsections[i].code).u16(subsections[i].module).u32(offsets[i]).u16(uint32_t(subsections[i].data.size()));
        } else {
            // The header states its own length, 16, and the entry length, 12, before the count;
            // both must match the fields written here and in the loop.
            o.u16(16).u16(12).u32(uint32_t(subsections.size())).u32(0).u32(0);
            for (size_t i = 0; i < subsections.size(); ++i)
                o.u16(subsections[i].code).u16(subsections[i].module).u32(offsets[i]).u32(uint32_t(subsections[i].data.size()));
        }
        return o.b;
    }
};

// sstModule: overlay, library, segment descriptors, style "CV", name.
struct cv_segment_range {
    uint16_t segment;
    uint32_t offset, size;
};
// The fixed part takes 8 bytes and each descriptor 12, so a module with one segment and the name
// "a" is 22 bytes long.
inline std::vector<uint8_t> cv_module(const std::vector<cv_segment_range>& segments, const std::string& name) {
    bytes_out o;
    o.u16(0).u16(0).u16(uint32_t(segments.size())).text("CV");
    for (const cv_segment_range& s : segments) o.u16(s.segment).u16(0).u32(s.offset).u32(s.size);
    o.name(name);
    return o.b;
}

// A subsection of records behind the signature 1 (sstTypes, sstSymbols, sstAlignSym, sstPublicSym).
inline std::vector<uint8_t> cv_signed(const std::vector<std::vector<uint8_t>>& records, uint32_t signature = 1) {
    bytes_out o;
    o.u32(signature);
    for (const auto& r : records) o.raw(r);
    return o.b;
}

// sstGlobalPub / sstGlobalSym: the 16-byte header and the records.
inline std::vector<uint8_t> cv_global_symbols(const std::vector<std::vector<uint8_t>>& records) {
    bytes_out body;
    for (const auto& r : records) body.raw(r);
    bytes_out o;
    // The size field covers the records only, not this header, so the body is built first.
    o.u16(12).u16(10).u32(uint32_t(body.b.size())).u32(0).u32(0).raw(body.b);
    return o.b;
}

// sstGlobalTypes: flags, count, offsets (relative to the end of the table), records.
inline std::vector<uint8_t> cv_global_types(const std::vector<std::vector<uint8_t>>& records) {
    bytes_out body;
    std::vector<uint32_t> offsets;
    for (const auto& r : records) {
        // Taken before the record is appended, so it marks its start: records of 10 and 14 bytes
        // get offsets 0 and 10.
        offsets.push_back(uint32_t(body.b.size()));
        body.raw(r);
    }
    bytes_out o;
    o.u32(0x01000000).u32(uint32_t(records.size()));
    for (uint32_t off : offsets) o.u32(off);
    o.raw(body.b);
    return o.b;
}

// sstSegMap with descriptors {flags, frame, offset, size}, and sstSegName.
struct cv_segment_descriptor {
    uint16_t flags, frame;
    uint32_t offset, size;
    uint16_t name = 0xFFFF;
};
inline std::vector<uint8_t> cv_segment_map(const std::vector<cv_segment_descriptor>& d) {
    bytes_out o;
    // The header holds two counts and both get the number of descriptors; each descriptor then
    // takes 20 bytes.
    o.u16(uint32_t(d.size())).u16(uint32_t(d.size()));
    for (const auto& s : d) o.u16(s.flags).u16(0).u16(0).u16(s.frame).u16(s.name).u16(0xFFFF).u32(s.offset).u32(s.size);
    return o.b;
}

// sstSrcModule: files, each with line tables per segment.
struct cv_line_table {
    uint16_t segment;
    std::vector<std::pair<uint32_t, uint16_t>> pairs;   // offset, line
};
struct cv_source {
    std::string name;
    std::vector<cv_line_table> tables;
};
// Builds the nested tables front to back, leaving zeros for offsets and filling them in once each
// target's place is known. File and line table offsets both count from the start of the
// subsection. The start and end ranges stay zero, and `segments` is taken from the caller, not
// worked out from the line tables.
inline std::vector<uint8_t> cv_src_module(const std::vector<cv_source>& files, uint16_t segments = 1) {
    bytes_out o;
    o.u16(uint32_t(files.size())).u16(segments);
    const size_t table = o.b.size();
    for (size_t i = 0; i < files.size(); ++i) o.u32(0);
    for (uint16_t i = 0; i < segments; ++i) o.u32(0).u32(0);
    // Segment numbers start at 1. With one file and one segment the header is 4 + 4 + 8 + 2 = 18
    // bytes, so the first file entry starts at 20 after alignment.
    for (uint16_t i = 0; i < segments; ++i) o.u16(i + 1);
    o.align(4);
    for (size_t f = 0; f < files.size(); ++f) {
        o.put_u32(table + f * 4, uint32_t(o.b.size()));
        const cv_source& src = files[f];
        const size_t file_at = o.b.size();
        o.u16(uint32_t(src.tables.size())).u16(0);
        const size_t bases = o.b.size();
        for (size_t t = 0; t < src.tables.size(); ++t) o.u32(0);
        for (size_t t = 0; t < src.tables.size(); ++t) o.u32(0).u32(0);
        o.name(src.name).align(4);
        (void)file_at;
        for (size_t t = 0; t < src.tables.size(); ++t) {
            o.put_u32(bases + t * 4, uint32_t(o.b.size()));
            const cv_line_table& lt = src.tables[t];
            // All offsets come first, then all line numbers, not pair by pair. Three pairs take 4
            // + 12 + 6 = 22 bytes, and the alignment makes it 24.
            o.u16(lt.segment).u16(uint32_t(lt.pairs.size()));
            for (const auto& p : lt.pairs) o.u32(p.first);
            for (const auto& p : lt.pairs) o.u16(p.second);
            o.align(4);
        }
    }
    return o.b;
}

// A PE image.
struct pe_section_desc {
    std::string name;
    uint32_t rva = 0, virtual_size = 0;
    std::vector<uint8_t> data;   // empty: PointerToRawData 0
    uint32_t characteristics = 0x60000020;   // code, execute, read
};
struct pe_symbol_desc {
    std::string name;
    uint32_t value = 0;
    // Counts sections from 1. The type is signed because COFF uses negative numbers for symbols
    // outside any section, such as -1 for absolute ones.
    int16_t section = 1;
    uint8_t storage = 2;
    // Number of auxiliary records behind the symbol; they are written as zeros and count as table
    // entries.
    uint8_t aux = 0;
};
// Says how a reader finds the CodeView bytes. With `none` a nonempty block is still written into
// the image, but nothing points to it.
enum class cv_place { none, debug_directory, trailer };

struct pe_image {
    uint32_t image_base = 0x00400000;
    std::vector<pe_section_desc> sections;
    std::vector<pe_symbol_desc> symbols;
    bool symbol_table = false;   // write a table even without symbols
    std::vector<std::string> imports;
    std::vector<uint8_t> codeview;
    cv_place place = cv_place::debug_directory;
    uint16_t section_count_override = 0;   // nonzero: the header says this many

    // Lays the file out in one pass: headers, section contents, CodeView, symbol table, trailer.
    // Fields that depend on later positions are written as zeros and filled in afterwards. The
    // added sections go into a copy of the list, so the description stays unchanged and can be
    // built again.
    std::vector<uint8_t> build() const {
        std::vector<pe_section_desc> all = sections;
        uint32_t next_rva = 0x1000;
        // Finds the first free 4 KiB page behind all sections, in whatever order they are listed:
        // rva 0x1000 with size 0x1234 ends at 0x2234 and gives 0x3000.
        for (const auto& s : all) next_rva = std::max(next_rva, (s.rva + s.virtual_size + 0xFFF) & ~0xFFFu);
        // The import section: descriptors, then the names.
        if (!imports.empty()) {
            pe_section_desc id;
            id.name = ".idata";
            id.rva = next_rva;
            id.characteristics = 0xC0000040;
            bytes_out d;
            // Descriptors, one empty thunk list they all share, the names.
            const uint32_t thunks_at = uint32_t((imports.size() + 1) * 20);
            const uint32_t names_at = thunks_at + 4;
            uint32_t name_off = names_at;
            for (const auto& n : imports) {
                d.u32(id.rva + thunks_at).u32(0).u32(0).u32(id.rva + name_off).u32(id.rva + thunks_at);
                name_off += uint32_t(n.size() + 1);
            }
            // Writes the ending descriptor and the empty thunk list in one go, as both are zeros.
            d.pad_to(names_at);
            for (const auto& n : imports) d.namez(n);
            id.data = d.b;
            id.virtual_size = uint32_t(d.b.size());
            all.push_back(id);
            next_rva = (id.rva + id.virtual_size + 0xFFF) & ~0xFFFu;
        }
        size_t debug_section = SIZE_MAX;
        if (!codeview.empty() && place == cv_place::debug_directory) {
            pe_section_desc dd;
            dd.name = ".rdata";
            dd.rva = next_rva;
            dd.virtual_size = 28;
            // One directory entry of 28 bytes, left blank for now because the file position of the
            // CodeView block is not known yet.
            dd.data.assign(28, 0);
            dd.characteristics = 0x40000040;
            debug_section = all.size();
            all.push_back(dd);
        }
        bytes_out o;
        o.text("MZ").u16(0x90).u16(3).u16(0).u16(4).u16(0).u16(0xFFFF).u16(0).u16(0xB8).u16(0).u16(0).u16(0)
            .u16(0x40);
        o.pad_to(60);
        // The DOS header's field at 60 gives the file position of the PE signature, so it must
        // agree with the padding that follows.
        o.u32(0x80);
        o.pad_to(0x80);
        // The explicit length is needed: built from the bare literal, the string would end at the
        // first zero byte.
        o.text(std::string("PE\0\0", 4));
        const size_t file_header = o.b.size();
        o.u16(0x14C).u16(section_count_override ? section_count_override : uint32_t(all.size())).u32(0).u32(0)
            .u32(0).u16(224).u16(0x0102);
        const size_t optional = o.b.size();
        // Reserves the whole optional header as zeros; its size must equal the 224 stated in the
        // file header. The data directories start at 96 with 8 bytes each, so import (index 1) is
        // at 104 and debug (index 6) at 144.
        o.u16(0x10B).pad_to(optional + 224);
        o.put_u32(optional + 28, image_base);
        o.put_u32(optional + 92, 16);   // data directories
        // Goes by the name, so a section called .idata in `sections` is entered as the import
        // directory too.
        for (const auto& s : all)
            if (s.name == ".idata") {
                o.put_u32(optional + 104, s.rva);
                o.put_u32(optional + 108, s.virtual_size);
            }
        if (debug_section != SIZE_MAX) {
            o.put_u32(optional + 144, all[debug_section].rva);
            o.put_u32(optional + 148, 28);
        } else if (!codeview.empty() && place == cv_place::trailer) {
            o.put_u32(optional + 148, 0);
        }
        const size_t headers = o.b.size();
        // The overriding count also sets the room kept for section headers. If it is larger than
        // the real number, the surplus headers stay zero; if smaller, the last sections have
        // contents but no header.
        const size_t count = section_count_override ? section_count_override : all.size();
        o.pad_to(headers + count * 40);
        o.align(0x200);
        std::vector<uint32_t> raw(all.size(), 0);
        for (size_t i = 0; i < all.size(); ++i) {
            // Leaves the file position at 0, which marks a section without contents in the file.
            if (all[i].data.empty()) continue;
            raw[i] = uint32_t(o.b.size());
            o.raw(all[i].data).align(0x200);
        }
        uint32_t cv_at = 0;
        if (!codeview.empty()) {
            cv_at = uint32_t(o.b.size());
            // The block follows the section contents and belongs to no section, so it is reached
            // by file position, not by RVA.
            o.raw(codeview).align(4);
        }
        uint32_t symbols_at = 0;
        if (!symbols.empty() || symbol_table) {
            symbols_at = uint32_t(o.b.size());
            bytes_out strings;
            // Room for the table's own size. As these 4 bytes count, the first long name has
            // offset 4.
            strings.u32(0);
            uint32_t total = 0;
            for (const auto& s : symbols) {
                // Up to 8 characters fit into the record itself, and a name of exactly 8 has no
                // ending zero. A longer one is stored as a zero word and its offset in the string
                // table.
                if (s.name.size() <= 8) {
                    std::string n = s.name;
                    n.resize(8, '\0');
                    o.text(n);
                } else {
                    o.u32(0).u32(uint32_t(strings.b.size()));
                    strings.namez(s.name);
                }
                o.u32(s.value).u16(uint16_t(s.section)).u16(0x20).u8(s.storage).u8(s.aux);
                for (int a = 0; a < s.aux; ++a) o.pad_to(o.b.size() + 18);
                // The header's symbol count includes auxiliary records: one symbol with aux = 2
                // adds 3.
                total += 1 + s.aux;
            }
            strings.put_u32(0, uint32_t(strings.b.size()));
            o.raw(strings.b);
            o.put_u32(file_header + 8, symbols_at);
            o.put_u32(file_header + 12, total);
        }
        // Bounded by both numbers, since headers exist for `count` sections only and descriptions
        // for all.size() only. The room was reserved above, so memcpy and put_u32 stay inside the
        // buffer.
        for (size_t i = 0; i < all.size() && i < count; ++i) {
            const size_t h = headers + i * 40;
            std::string n = all[i].name;
            // Pads a short name with zeros and cuts a longer one to 8 characters.
            n.resize(8, '\0');
            std::memcpy(o.b.data() + h, n.data(), 8);
            o.put_u32(h + 8, all[i].virtual_size);
            o.put_u32(h + 12, all[i].rva);
            o.put_u32(h + 16, uint32_t(all[i].data.size()));
            o.put_u32(h + 20, raw[i]);
            o.put_u32(h + 36, all[i].characteristics);
        }
        if (debug_section != SIZE_MAX) {
            // Fills in the debug entry through its file position: type 2 (CodeView) at 12, the
            // size at 16 and the file position of the block at 24.
            const size_t e = raw[debug_section];
            o.put_u32(e + 12, 2);
            o.put_u32(e + 16, uint32_t(codeview.size()));
            o.put_u32(e + 24, cv_at);
        }
        if (!codeview.empty() && place == cv_place::trailer) {
            // The distance runs from the end of the file, trailer included, back to the block.
            // With the block at 0x400 and 0x464 bytes written so far, it is 0x46C - 0x400 = 0x6C.
            // The trailer must therefore be the last thing written.
            const uint32_t distance = uint32_t(o.b.size() + 8 - cv_at);
            o.text("NB11").u32(distance);
        }
        return o.b;
    }
};

// A P3 image: the 128-byte header, the image (packed or not), CodeView.
inline std::vector<uint8_t> p3_image(uint32_t address, const std::vector<uint8_t>& image, bool packed,
                                     const std::vector<uint8_t>& codeview = {}) {
    bytes_out o;
    o.text("P3").pad_to(128);
    o.put_u32(38, 128);
    o.put_u32(42, uint32_t(image.size()));
    o.put_u32(94, address);
    // Only sets the flag. The image bytes are stored as given, so a caller passing true must
    // supply packed data.
    o.b[114] = packed ? 1 : 0;
    o.raw(image);
    if (!codeview.empty()) {
        // Taken just before the block is appended, so it is the block's file position; it stays 0
        // when there is no CodeView.
        o.put_u32(46, uint32_t(o.b.size()));
        o.raw(codeview);
    }
    return o.b;
}

// A binary ROM image: records {address, data}, then the end record with
// the start address.
inline std::vector<uint8_t> rom_image(const std::vector<std::pair<uint32_t, std::vector<uint8_t>>>& records,
                                      uint32_t start) {
    bytes_out o;
    o.text("B000FF\n").pad_to(15);
    uint32_t total = 0;
    for (const auto& r : records) total += uint32_t(r.second.size());
    // The total counts data bytes only, without the 12-byte record headers.
    o.put_u32(11, total);
    // The third word of each record is a constant, not computed from the data.
    for (const auto& r : records) o.u32(r.first).u32(uint32_t(r.second.size())).u32(0x1234).raw(r.second);
    // The end record has address 0 and carries the start address where other records have their
    // length.
    o.u32(0).u32(start).u32(0);
    return o.b;
}

}  // namespace ksx::test
