/*
 * Loads an executable image in time slices: exe_read makes a short-lived reader whose run method
 * dispatches on the step kept in job.exe until the load is done or the deadline has passed. The
 * header step tells the format from its first bytes, fills the section list and picks the next
 * step. Contents go to the target through job.services, and the debug phase then chooses CodeView,
 * COFF symbols (followed by stabs if present) or a plain finish. exe_prepare has to come before
 * the first exe_read, since it clears the state that the steps build on, and exe_finish releases
 * the buffers afterwards.
 */
#include "loaders/exe_reader.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "base/bytes.h"
#include "core/timing.h"
#include "loaders/cv_reader.h"
#include "loaders/exe_stabs.h"
#include "loaders/load_frame.h"
#include "symbols/symdb_build.h"
#include "symbols/symdb_lines.h"
#include "symbols/symdb_state.h"
#include "symbols/type_names.h"

namespace ksx {

namespace {

enum : uint32_t {
    // Upper limit of one transfer; copying in blocks lets the loops look at the clock between
    // writes.
    exe_block = 4096,
    pe_file_header = 20,
    // Also the size of the stack buffer in pe_image, so a longer optional header has to be refused
    // before it is read.
    pe_optional_max = 512,
    pe_section_header = 40,
    pe_symbol_entry = 18,
    pe_debug_entry = 28,
    pe_import_entry = 20,
    pe_debug_type_codeview = 2,
    scn_read = 0x40000000u,
    scn_write = 0x80000000u,
    scn_execute = 0x20000000u,
    scn_discardable = 0x02000000u,
    rom_header = 15,
    rom_record = 12,
    p3_header = 128,
};

// register_file indices the DOS and ROM images set.
enum : int {
    reg_sp = 7,
    reg_cs = 16,
    reg_ss = 17,
    reg_ip = 22,
    reg_pc = 33,
};

// Built anew by each exe_read call and holding only references and the deadline. Progress that
// must outlast a time slice therefore belongs in exe_state; a member added here would be lost when
// the call returns.
struct exe_reader {
    load_job& job;
    exe_state& s;
    uint32_t deadline;

    // The signed difference keeps the test right when the millisecond clock wraps: with deadline 5
    // and clock 0xFFFFFFFE the difference is -7, so time is left. A clock equal to the deadline
    // does not count as past.
    bool past_deadline() const { return int32_t(job.frame.clock_ms() - deadline) > 0; }
    uint64_t file_size() const { return file_get_size64(job.file); }
    symdb_state& st() { return *job.symbols; }

    // file_seek takes a signed 32-bit offset, so larger values are refused before the cast. The
    // end of the file itself is a valid position; a read there simply yields no bytes.
    void seek(uint64_t offset) {
        if (offset > 0x7FFFFFFF || uint32_t(file_seek(job.file, int32_t(offset))) != offset ||
            offset > file_size())
            load_error_wrong_item(job);
    }
    // Reads up to n bytes; the count read.
    uint32_t read_some(void* out, uint32_t n) {
        // A negative result is a read failure and aborts the load, while a short count goes back
        // to the caller, who decides whether the end of the file is acceptable there.
        const int r = file_read(job.file, out, n);
        if (r < 0) load_abort(job);
        return uint32_t(r);
    }
    void read_exact(void* out, uint32_t n) {
        if (read_some(out, n) != n) load_error_wrong_item(job);
    }
    // The length is compared with what is left after the offset rather than added to it, so the
    // sum cannot overflow; the first test keeps the subtraction from wrapping. With a file of 100
    // bytes, offset 96 and n 8, only 4 bytes are left and the read is refused.
    void read_at(uint64_t offset, void* out, uint32_t n) {
        if (offset > file_size() || n > file_size() - offset) load_error_wrong_item(job);
        seek(offset);
        read_exact(out, n);
    }
    // Writes with the current s.access_class, which the step has to set beforehand. The caller
    // advances s.address itself, and bytes_written grows only after the service has accepted the
    // block.
    void write(uint32_t address, uint32_t length, const uint8_t* data) {
        address_value at{};
        at.offset = address;
        at.mode = s.access_class;
        if (job.services.write_block(job, at, length, data) < 0) load_error_exit(job);
        job.bytes_written += length;
    }
    // Does nothing when the load is not to set registers, so the header steps can call it without
    // testing the setting themselves.
    void queue_register(int number, uint32_t value) {
        if (!job.settings.set_registers) return;
        if (job.services.set_register(job, number, value) < 0) load_error_exit(job);
    }

    int run();
    void headers();
    void p3_header_step();
    void rom_header_step();
    void dos_image(const uint8_t* h);
    void ne_image(uint32_t ne_position);
    void pe_image(uint32_t pe_position);
    void pe_section(uint32_t number, const uint8_t* h);
    void pe_debug_location();
    void pe_imports();
    void contents();
    void debug_phase();
    void finish_load();
    void p3_image();
    void rom_image();
    void string_table();
    void coff_symbols();
};

// --- headers ---------------------------------------------------------------------------

void exe_reader::headers() {
    job.format_name = "EXE";
    uint8_t h[64] = {};
    seek(0);
    // A short read is no error yet: the program database and the ROM format need fewer than 42
    // bytes to be recognised, and only the MZ path insists on the full count further down.
    const uint32_t got = read_some(h, 42);
    const char kind = exe_kind_of(h, got);
    // The MMU translations of the old program go with its symbols (no MMU
    // model of the target to reset is reached from here).
    switch (kind) {
    case 'P': p3_header_step(); return;
    case 'B': rom_header_step(); return;
    case 'M':
        // A program database has no image to copy. Setting cv_active makes run pass the file to
        // cv_open_program_database within the same call, although the step already says done.
        job.format_name = "PDB";
        seek(0);
        s.section_count = 0;
        s.image32 = s.image_sections = true;
        s.cv_position = 0;
        s.cv_active = true;
        s.step = exe_step::done;
        return;
    case 'Z': break;
    default: load_error_wrong_item(job);
    }
    // The DOS header fields used by dos_image reach up to offset 41, so all 42 bytes must be
    // present.
    if (got < 42) load_error_wrong_item(job);
    const uint16_t lfarlc = get_u16le(h + 24);
    // A relocation table that starts below 0x40 leaves no room for the extended header, so the
    // file is a plain DOS program. From 0x40 on, offset 60 holds the position of an NE or PE
    // header.
    if (lfarlc < 0x40) {
        dos_image(h);
        return;
    }
    // Continues at file position 42, where the first read stopped, and completes the 64-byte
    // header; no other file access may come in between.
    read_exact(h + 42, 22);
    const uint32_t lfanew = get_u32le(h + 60);
    uint8_t sig[4];
    read_at(lfanew, sig, 4);
    if (sig[0] == 'N' && sig[1] == 'E') ne_image(lfanew);
    else if (sig[0] == 'P' && sig[1] == 'E') pe_image(lfanew);
    else load_error_wrong_item(job);
}

// Takes the image's place, length and address from the 128-byte header, read as 30 and then 98
// bytes so that the signature is tested first. It leaves the file positioned at the image when
// code is loaded, because p3_image reads on from there without a seek.
void exe_reader::p3_header_step() {
    uint8_t h[p3_header];
    read_at(0, h, 30);
    if (h[0] != 'P' || h[1] != '3') load_error_wrong_item(job);
    read_exact(h + 30, 98);
    s.image_position = get_u32le(h + 38);
    s.image_length = get_u32le(h + 42);
    s.cv_position = get_u32le(h + 46);
    s.image_address = get_u32le(h + 94);
    s.packed = h[114] != 0;
    s.image32 = true;
    seek(s.image_position);
    s.address = s.image_address;
    // A class given with the load address wins over the default program class.
    s.access_class = job.address.mode ? job.address.mode : job.classes.program;
    // Counts bytes of the file, not of the target: for a packed image the record headers are part
    // of it and the expanded data may be longer.
    s.remaining = s.image_length;
    job.write_total = s.image_length;
    s.step = job.settings.load_code ? exe_step::p3_image : exe_step::debug;
    if (!job.settings.load_code) seek(s.cv_position ? s.cv_position : 0);
}

void exe_reader::rom_header_step() {
    job.format_name = "EXE/BIN";
    uint8_t h[rom_header];
    read_at(0, h, rom_header);
    job.write_total = get_u32le(h + 11);
    s.access_class = job.address.mode ? job.address.mode : job.classes.program;
    // With nothing left to copy, rom_image starts by reading a record header, and the file already
    // stands right behind these 15 bytes.
    s.remaining = 0;
    s.step = exe_step::rom_image;
}

// Handles both the plain DOS header and the segmented variant. Registers come from the header;
// sections are created for the segmented variant only. The debug step follows only for a plain
// image loaded without its code.
void exe_reader::dos_image(const uint8_t* h) {
    const uint32_t cblp = get_u16le(h + 2), cp = get_u16le(h + 4), crlc = get_u16le(h + 6);
    const uint32_t cparhdr = get_u16le(h + 8);
    uint32_t image_size = cp * 512;
    // cp counts 512-byte pages and cblp the bytes used in the last one, 0 meaning a full page.
    // With cp 3 and cblp 100 the size is 1536 - 412 = 1124. The min calls keep odd headers from
    // wrapping below zero.
    if (cblp) image_size -= std::min(image_size, 512 - std::min<uint32_t>(cblp, 512));
    const uint32_t header_size = cparhdr * 16;
    s.access_class = job.classes.program;
    if (get_u16le(h + 28) == 0x524E) {
        // The segmented variant.
        const uint16_t version = get_u16le(h + 30);
        if (version != 0x0100 && version != 0x0101) load_warning(job, "#load_imagic");
        s.segmented = true;
        queue_register(reg_cs, get_u16le(h + 36));
        queue_register(reg_ip, get_u16le(h + 34));
        const uint32_t count = get_u16le(h + 40);
        if (count > exe_section_max) load_error_wrong_item(job);
        // Entry 0 is a placeholder, so that section numbers start at 1 and a code_section of 0 can
        // mean none yet.
        s.sections.assign(1, exe_section_info{});
        uint64_t total = 0;
        for (uint32_t i = 0; i < count; ++i) {
            uint8_t e[12];
            read_at(42 + uint64_t(i) * 12, e, 12);
            const uint32_t position = get_u32le(e), address = get_u32le(e + 4), size = get_u16le(e + 8);
            // A data entry gets file position 0, which here marks a section without contents in
            // the file, so its size stays out of write_total.
            const bool data = e[10] & 0x04;
            exe_section_info info;
            info.load_address = address;
            info.size = size;
            info.file_position = data ? 0 : position;
            s.sections.push_back(info);
            if (size) {
                s.sections.back().record =
                    exe_add_section(job, data ? "data" : "code", size, data ? 0x23 : 0x24, address,
                                    info.file_position, !data);
                if (!s.code_section) s.code_section = uint32_t(s.sections.size() - 1);
            }
            if (info.file_position) total += size;
        }
        s.section_count = uint32_t(s.sections.size() - 1);
        job.write_total = total;
        job.source_total = file_size() > image_size ? file_size() - image_size : 0;
        job.source_position = 0;
        queue_register(reg_ss, get_u16le(h + 14));
        queue_register(reg_sp, get_u16le(h + 16));
        // Nothing of a segmented image's contents is written: its sections
        // and registers are all the load gives.
        s.step = exe_step::done;
        finish_load();
        return;
    }
    queue_register(reg_cs, get_u16le(h + 22));
    queue_register(reg_ip, get_u16le(h + 20));
    uint32_t base = job.address.offset;
    if (!(job.address.mode & 0x40000000u)) base = job.address.offset / 4096;   // a segment in the upper half
    // The base is kept as a 20-bit linear address on a paragraph boundary. An offset of 0x12340000
    // becomes 0x12340 by the division above, and the multiplication below turns it back into
    // segment 0x1234 in the upper half.
    base = (base & ~0xFu) & 0xFFFFF;
    s.dos_base = base;
    s.dos_base_segment = base * 4096;
    if (job.settings.load_code) {
        const uint32_t lfarlc = get_u16le(h + 24);
        // Tests the whole table against the file size before the loop, in 64 bits so that the sum
        // cannot wrap.
        if (uint64_t(lfarlc) + uint64_t(crlc) * 4 > file_size()) load_error_wrong_item(job);
        s.dos_relocations.clear();
        seek(lfarlc);
        for (uint32_t i = 0; i < crlc; ++i) {
            uint8_t r[4];
            read_exact(r, 4);
            // Each entry is an offset followed by a segment. With base 0x12340, offset 0x10 and
            // segment 2 the linear address is 0x12340 + 0x10 + 0x20 = 0x12370.
            s.dos_relocations.push_back(get_u16le(r) + base + get_u16le(r + 2) * 16u);
        }
        std::sort(s.dos_relocations.begin(), s.dos_relocations.end());
        job.write_total = image_size > header_size ? image_size - header_size : 0;
        queue_register(reg_ss, get_u16le(h + 14));
        queue_register(reg_sp, get_u16le(h + 16));
        // The image's bytes are not written (no 16-bit target takes them):
        // the load ends after the headers.
        s.step = exe_step::done;
        finish_load();
        return;
    }
    // Debug information is looked for right behind the image. If the file ends exactly there,
    // debug_phase reads fewer than four bytes and finishes the load without symbols.
    s.cv_position = image_size;
    s.step = exe_step::debug;
}

// Builds the section list of an NE image for the CodeView reader. The sections get no symbol
// database record and no contents are copied; the step goes straight to the debug phase.
void exe_reader::ne_image(uint32_t ne_position) {
    uint8_t h[64];
    read_at(ne_position, h, 64);
    const uint32_t count = get_u16le(h + 28);
    if (count > exe_section_max) load_error_wrong_item(job);
    // The segment table's offset counts from the NE header, not from the start of the file.
    const uint32_t table = ne_position + get_u16le(h + 34);
    s.sections.assign(1, exe_section_info{});
    uint32_t paragraphs = 0;
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t e[8];
        read_at(table + uint64_t(i) * 8, e, 8);
        const uint32_t sector = get_u16le(e), minimum = get_u16le(e + 6);
        // The minimum allocation is a 16-bit field in which 0 stands for 64 KB, so 65536 is taken
        // if the segment has data in the file. With both fields 0 the segment is empty.
        const uint32_t size = minimum ? minimum : sector ? 65536u : 0;
        exe_section_info info;
        // Segments are laid out one after another, with the paragraph number in the upper half of
        // the address. If the first has size 0x123 it takes 0x13 paragraphs, and the second gets
        // 0x130000.
        info.load_address = paragraphs * 65536u;
        info.size = size;
        s.sections.push_back(info);
        paragraphs += (size + 15) / 16;
    }
    s.section_count = count;
    // The trailer names where the CodeView information starts.
    uint8_t t[8];
    if (file_size() < 8) load_error_wrong_item(job);
    read_at(file_size() - 8, t, 8);
    if (t[0] != 'N' || t[1] != 'B') load_error_wrong_item(job);
    const uint32_t distance = get_u32le(t + 4);
    if (distance > file_size()) load_error_wrong_item(job);
    // The trailer gives the distance back from the end of the file: in a file of 10000 bytes a
    // distance of 3000 puts the start at 7000. Unlike in a PE image, a missing trailer is an error
    // here.
    s.cv_position = uint32_t(file_size() - distance);
    s.step = exe_step::debug;
}

// Fills one entry of s.sections and, for a section that belongs in memory, adds its record. The
// debug directory, stabs and import data are noted before the early returns, so they are found
// even in sections that get no record.
void exe_reader::pe_section(uint32_t number, const uint8_t* h) {
    char name[9] = {};
    // The name field has no terminator when all 8 characters are used; the ninth, zeroed byte
    // supplies it.
    std::memcpy(name, h, 8);
    const uint32_t virtual_size = get_u32le(h + 8), rva = get_u32le(h + 12), raw = get_u32le(h + 20);
    const uint32_t characteristics = get_u32le(h + 36);
    exe_section_info& info = s.sections[number];
    info.load_address = s.image_base + rva;
    info.size = virtual_size;
    info.file_position = raw;
    // Turns the address of the debug directory into a file position through the section that
    // contains it. With rva 0x2000, raw 0x800 and debug_rva 0x2010 the position is 0x810. The end
    // is summed in 64 bits so that a section near the top of the address space does not wrap.
    if (s.debug_rva >= rva && uint64_t(s.debug_rva) < uint64_t(rva) + virtual_size) {
        s.debug_position = raw + s.debug_rva - rva;
        s.debug_found = true;
    }
    // Only these exact values count as pure information sections. They never get a record, so they
    // are neither relocated nor written to the target.
    if (characteristics == 0x200 || characteristics == 0x202) {
        if (std::strcmp(name, ".stab") == 0) {
            s.stabs = true;
            s.stab_position = raw;
            s.stab_size = virtual_size;
        } else if (std::strcmp(name, ".stabstr") == 0) {
            s.stabstr_position = raw;
        }
        return;
    }
    if (std::strcmp(name, ".idata") == 0) {
        s.idata_found = true;
        s.idata_position = raw;
        s.idata_rva = rva;
        s.idata_size = virtual_size;
    }
    if (characteristics & scn_discardable) return;
    uint8_t attributes = 0x20;
    if (characteristics & scn_read) attributes |= 0x01;
    if (characteristics & scn_write) attributes |= 0x02;
    if (characteristics & scn_execute) attributes |= 0x04;
    info.executable = characteristics & scn_execute;
    // contents copies info.size bytes from this position, so the whole virtual size has to lie
    // within the file. A section without file data is exempt, as it is not copied.
    if (info.file_position && (uint64_t(raw) + virtual_size > file_size())) load_error_wrong_item(job);
    info.record = exe_add_section(job, name, virtual_size, attributes, info.load_address, raw, info.executable);
    if (info.record && raw) job.write_total += virtual_size;
    if (info.record && !s.code_section) s.code_section = number;
}

// Reads the headers and all sections, then settles relocation, the source of the symbols and the
// imports, in that order. The section records must exist before exe_apply_reloc can move them, and
// must have moved before contents writes to their start addresses.
void exe_reader::pe_image(uint32_t pe_position) {
    s.image32 = s.image_sections = true;
    uint8_t fh[pe_file_header];
    read_at(uint64_t(pe_position) + 4, fh, pe_file_header);
    const uint32_t count = get_u16le(fh + 2);
    s.symbol_position = get_u32le(fh + 8);
    s.symbol_count = get_u32le(fh + 12);
    const uint32_t optional = get_u16le(fh + 16);
    if (count > exe_section_max || optional > pe_optional_max) load_error_wrong_item(job);
    uint8_t oh[pe_optional_max] = {};
    if (optional) read_exact(oh, optional);
    // A shorter optional header is accepted, and a field is taken only if the header reaches past
    // its end: 32 bytes for the image base, 152 for the debug directory's address and size.
    if (optional >= 32) s.image_base = get_u32le(oh + 28);
    if (optional >= 152) {
        s.debug_rva = get_u32le(oh + 144);
        s.debug_size = get_u32le(oh + 148);
    }
    s.section_count = count;
    // Section numbers in the symbol table start at 1, hence the unused entry 0.
    s.sections.assign(size_t(count) + 1, exe_section_info{});
    job.write_total = 0;
    const uint64_t headers = uint64_t(pe_position) + 4 + pe_file_header + optional;
    for (uint32_t i = 1; i <= count; ++i) {
        uint8_t h[pe_section_header];
        read_at(headers + uint64_t(i - 1) * pe_section_header, h, pe_section_header);
        pe_section(i, h);
    }
    exe_apply_reloc(job);
    // Clearing both here, and leaving cv_position unset below, makes debug_phase finish without
    // reading symbols.
    if (!job.settings.load_symbols) {
        s.stabs = false;
        s.symbol_position = 0;
    }
    if (s.stabs) {
        job.format_name = "EXE/STABS";
        exe_stabs_open(job, s.stab_position, s.stab_size, s.stabstr_position);
        job.source_total = s.stab_size;
    } else if (job.settings.load_symbols) {
        pe_debug_location();
    }
    if (s.idata_found) pe_imports();
    s.section_index = 1;
    s.copying = false;
    s.step = job.settings.load_code ? exe_step::contents : exe_step::debug;
}

// Where the CodeView information of a PE image starts: the trailer when the
// debug directory is missing (or has the size 1), else its first CodeView
// entry.
void exe_reader::pe_debug_location() {
    // The trailer is optional here: if it is absent or its distance is unusable, cv_position stays
    // 0 and debug_phase goes on to the COFF symbols.
    if (!s.debug_found || s.debug_size == 1) {
        if (file_size() < 8) return;
        uint8_t t[8];
        read_at(file_size() - 8, t, 8);
        if ((t[0] == 'N' || t[0] == 'F') && t[1] == 'B') {
            const uint32_t distance = get_u32le(t + 4);
            if (distance <= file_size() && distance) {
                s.cv_position = uint32_t(file_size() - distance);
                job.source_total = distance;
            }
        }
        return;
    }
    for (uint32_t offset = 0; offset + pe_debug_entry <= s.debug_size; offset += pe_debug_entry) {
        uint8_t e[pe_debug_entry];
        read_at(uint64_t(s.debug_position) + offset, e, pe_debug_entry);
        // Offset 12 holds the entry's type and offset 24 its file position. The first CodeView
        // entry ends the search; if there is none, cv_position stays unset.
        if (get_u32le(e + 12) == pe_debug_type_codeview) {
            s.cv_position = get_u32le(e + 24);
            if (s.cv_position >= file_size()) load_error_wrong_item(job);
            job.source_total = file_size() - s.cv_position;
            return;
        }
    }
}

// Records the name of each imported module. The list ends at a descriptor without a name, at the
// end of the section or at the end of the file, whichever comes first.
void exe_reader::pe_imports() {
    for (uint32_t offset = 0; offset + pe_import_entry <= s.idata_size; offset += pe_import_entry) {
        uint8_t d[pe_import_entry];
        const uint64_t at = uint64_t(s.idata_position) + offset;
        if (at + pe_import_entry > file_size()) break;
        read_at(at, d, pe_import_entry);
        const uint32_t name_rva = get_u32le(d + 12);
        if (name_rva == 0) break;
        // The name is taken to lie at the same displacement as .idata itself. With position 0x600,
        // rva 0x3000 and name_rva 0x3050 it is at 0x650. Signed 64-bit arithmetic lets a result
        // before the start of the file be detected.
        const int64_t where = int64_t(s.idata_position) - int64_t(s.idata_rva) + int64_t(name_rva);
        if (where < 0) load_error_wrong_item(job);
        seek(uint64_t(where));
        char name[256];
        // One byte is kept free for the terminator. Fewer than 255 bytes are normal near the end
        // of the file, and strnlen cuts the text at the name's own terminator.
        const uint32_t n = read_some(name, 255);
        name[n] = 0;
        const size_t length = strnlen(name, n);
        symdb_import_record r{};
        symdb_add_import_record(st(), r, name, int(length));
    }
}

// --- contents ------------------------------------------------------------------------

void exe_reader::contents() {
    int steps = 0;
    for (;;) {
        // When copying is still set, the previous call ran out of time inside a section; address,
        // remaining and the file position then simply carry on, without another seek.
        if (!s.copying) {
            if (s.section_index > s.section_count || s.section_index >= s.sections.size()) break;
            const exe_section_info& info = s.sections[s.section_index++];
            if (++steps % 10 == 0 && past_deadline()) return;
            if (!info.record || !info.file_position || !info.size) continue;
            seek(info.file_position);
            // Uses the record's start because exe_apply_reloc may have moved it.
            s.address = info.record->start;
            s.access_class = info.record->access_class;
            s.remaining = info.size;
            s.copying = true;
        }
        while (s.remaining) {
            const uint32_t n = std::min<uint32_t>(s.remaining, exe_block);
            const uint8_t* data = nullptr;
            const int r = file_read_direct(job.file, &data, n);
            if (r < 0) load_abort(job);
            if (uint32_t(r) != n) load_error_wrong_item(job);
            write(s.address, n, data);
            s.address += n;
            s.remaining -= n;
            // The clock is tested after address and remaining have been advanced, so the next call
            // neither repeats nor skips a block.
            if (++steps % 10 == 0 && past_deadline()) return;
        }
        s.copying = false;
    }
    s.step = exe_step::debug;
}

// --- the debug phase ---------------------------------------------------------------------

void exe_reader::debug_phase() {
    // The contents are in place: the sections' file positions are done with.
    for (exe_section_info& info : s.sections)
        if (info.record) info.record->loader[4] = 0;
    // CodeView takes precedence: when a position is known, the COFF symbols are not looked at.
    if (s.cv_position && job.settings.load_symbols) {
        seek(s.cv_position);
        uint8_t b[4];
        if (read_some(b, 4) < 4) {
            finish_load();
            return;
        }
        // Up to three bytes of padding may stand before an "NB" signature.
        if (b[0] != 'N' && b[0] != 'F' && b[0] != 'R' && b[1] != 'N' && b[2] != 'N' && b[3] != 'N')
            load_error_wrong_item(job);
        // The four bytes were only a probe, so the reader has to start at them again. From here on
        // cv_active sends later calls to cv_read_step before the step is examined, which is why
        // the step may already be done.
        seek(s.cv_position);
        s.cv_active = true;
        job.format_name = "EXE/CV";
        s.step = exe_step::done;
        return;
    }
    if (s.symbol_position && job.settings.load_symbols) {
        if (!s.stabs) job.format_name = "EXE/COFF";
        s.coff_module = symdb_add_global_module(st());
        // The string table directly follows the symbol entries. Its first four bytes are its
        // length, which includes those four bytes, so anything below 4 is invalid.
        const uint64_t strings = uint64_t(s.symbol_position) + uint64_t(s.symbol_count) * pe_symbol_entry;
        uint8_t l[4];
        read_at(strings, l, 4);
        s.string_length = get_u32le(l);
        if (s.string_length < 4 || strings + s.string_length > file_size()) load_error_wrong_item(job);
        // The extra zero byte terminates a last name that runs up to the end of the table.
        s.strings.assign(size_t(s.string_length) + 1, 0);
        // The file now stands behind the length field. Name offsets count from the start of the
        // table, so the first four bytes of the buffer are reserved for it and reading continues
        // at index 4.
        s.string_read = 4;
        s.string_position = uint32_t(strings);
        job.source_total = uint64_t(s.symbol_count) * pe_symbol_entry + s.string_length;
        s.step = exe_step::string_table;
        return;
    }
    finish_load();
}

// Closes the load on the paths that do not end in the CodeView reader. Types are completed in
// either case; the lines are sorted only while the puzzled option is on, which NOPUZZLED turns
// off.
void exe_reader::finish_load() {
    symdb_complete_types(st(), 0);
    if (s.options.puzzled) symdb_sort_lines(st(), 0);
    s.step = exe_step::done;
}

// Reads the table in blocks and may stop after every tenth. string_read and the untouched file
// position let the next call continue. Symbols come afterwards because their names may point
// anywhere into the table.
void exe_reader::string_table() {
    int blocks = 0;
    while (s.string_read < s.string_length) {
        const uint32_t n = std::min<uint32_t>(exe_block, s.string_length - s.string_read);
        read_exact(s.strings.data() + s.string_read, n);
        s.string_read += n;
        if (++blocks % 10 == 0 && past_deadline()) return;
    }
    // coff_symbols reads its entries in sequence, so the file is positioned once, here.
    seek(s.symbol_position);
    s.symbols_done = 0;
    s.step = exe_step::coff_symbols;
}

// Turns external, static and label entries into labels of the global module. The clock is tested
// before an entry is read, so symbols_done and the file position agree when the next call
// continues.
void exe_reader::coff_symbols() {
    int since = 0;
    while (s.symbols_done < s.symbol_count) {
        if (++since % 10 == 0 && past_deadline()) {
            job.source_position = uint64_t(s.symbols_done) * pe_symbol_entry;
            return;
        }
        uint8_t e[pe_symbol_entry];
        read_exact(e, pe_symbol_entry);
        ++s.symbols_done;
        // Byte 17 is the number of auxiliary entries. At most one is accepted; it is read and
        // dropped, but it still counts, because symbol_count includes auxiliary entries.
        if (e[17] > 1) load_error_wrong_item(job);
        if (e[17] == 1) {
            uint8_t aux[pe_symbol_entry];
            read_exact(aux, pe_symbol_entry);
            ++s.symbols_done;
        }
        const uint8_t storage = e[16];
        std::string name;
        if (e[0] == 0) {
            // Four zero bytes mean that the next four hold an offset into the string table.
            if (get_u32le(e) == 0) {
                const uint32_t offset = get_u32le(e + 4);
                // A name outside the string table is left empty.
                if (offset < s.string_length) name = s.strings.data() + offset;
            }
        } else if ((storage & 0x7F) < 100) {
            // A name of exactly 8 characters has no terminator, so its length is limited
            // explicitly.
            name.assign(reinterpret_cast<const char*>(e), strnlen(reinterpret_cast<const char*>(e), 8));
        }
        uint8_t flags = 0;
        // Storage class 2 is external, 3 static and 6 a label. Classes 101 and 103 describe
        // functions and files and give no label. Any other class is rejected, which stops the
        // load.
        if (storage == 2) flags = 0x41;
        else if (storage == 3 || storage == 6) flags = 0x42;
        else if (storage == 101 || storage == 103) continue;
        else load_error_wrong_item(job);
        // Read as signed because 0 and negative numbers mark undefined, absolute and debugging
        // symbols, which lie in no section.
        const int16_t section = int16_t(get_u16le(e + 12));
        if (section <= 0 || uint32_t(section) > s.section_count) continue;
        symdb_symbol h{};
        h.kind = symk_label;
        h.flags = flags;
        // The value is relative to its section. As load_address was already updated by
        // exe_apply_reloc, the label follows a moved section.
        h.start = s.sections[uint32_t(section)].load_address + get_u32le(e + 8);
        // An end one below the start denotes a label without extent.
        h.end = h.start - 1;
        h.access_class = section == 1 ? job.classes.program : job.classes.data;
        h.parent = s.coff_module;
        symdb_add_symbol(st(), h, name.c_str(), int(name.size()));
    }
    job.source_position = uint64_t(s.symbols_done) * pe_symbol_entry;
    // The stabs reader was opened in pe_image but gets its turn only now, so the file has to be
    // moved back to its section.
    if (s.stabs) {
        seek(s.stab_position);
        s.step = exe_step::stabs;
        return;
    }
    finish_load();
}

// --- P3 and ROM images -----------------------------------------------------------------------

void exe_reader::p3_image() {
    // The clock is read only after about 10000 bytes of progress, since packed records can be
    // tiny. With full blocks the counter goes 4196, 8292, 12388, so the first test comes after the
    // third block.
    uint32_t counter = 100;
    auto tick = [&](uint32_t n) {
        counter += n;
        if (counter >= 10000) {
            counter = 0;
            return past_deadline();
        }
        return false;
    };
    if (!s.packed) {
        while (s.remaining) {
            const uint32_t n = std::min<uint32_t>(s.remaining, exe_block);
            const uint8_t* data = nullptr;
            const int r = file_read_direct(job.file, &data, n);
            if (r < 0) load_abort(job);
            if (uint32_t(r) != n) load_error_wrong_item(job);
            write(s.address, n, data);
            s.address += n;
            s.remaining -= n;
            if (tick(n)) return;
        }
    } else {
        // A packed image is a chain of records, each led by a 16-bit word. Below 0x8000 it is the
        // number of plain bytes that follow; otherwise its low 15 bits are a repeat count,
        // followed by a pattern length and the pattern. The word 0x8003, length 2 and bytes AA BB
        // give AA BB AA BB AA BB. Time is tested only between records, so no half-done record has
        // to be kept.
        while (s.remaining) {
            uint8_t w[2];
            if (s.remaining < 2) load_error_wrong_item(job);
            read_exact(w, 2);
            s.remaining -= 2;
            const uint32_t n = get_u16le(w);
            if (n < 0x8000) {
                if (n > s.remaining) load_error_wrong_item(job);
                uint32_t left = n;
                while (left) {
                    const uint32_t k = std::min<uint32_t>(left, exe_block);
                    const uint8_t* data = nullptr;
                    const int r = file_read_direct(job.file, &data, k);
                    if (r < 0) load_abort(job);
                    if (uint32_t(r) != k) load_error_wrong_item(job);
                    write(s.address, k, data);
                    s.address += k;
                    left -= k;
                }
                // Reduced only after the record was copied; the test against remaining above
                // ensures that this cannot wrap.
                s.remaining -= n;
                if (tick(n + 2)) return;
                continue;
            }
            if (s.remaining < 1) load_error_wrong_item(job);
            uint8_t length = 0;
            read_exact(&length, 1);
            s.remaining -= 1;
            uint8_t pattern[256] = {};
            uint32_t plen = length;
            if (plen) {
                if (plen > s.remaining) load_error_wrong_item(job);
                read_exact(pattern, plen);
                s.remaining -= plen;
            } else {
                // A length of 0 has no pattern bytes in the file, so remaining is not reduced; the
                // zeroed buffer supplies the byte.
                plen = 1;   // the single pattern byte 0
            }
            const uint32_t times = n & 0x7FFF;
            // A single repeated byte is left to the fill service, which spares building and
            // sending the data. A repeat count of 0 writes nothing.
            if (plen == 1) {
                address_value at{};
                at.offset = s.address;
                at.mode = s.access_class;
                if (times && job.services.fill_block(job, at, times, pattern[0]) < 0) load_error_exit(job);
                s.address += times;
            } else {
                // The run is expanded in memory first, at most 255 * 32767 bytes or about 8 MB,
                // and then written in blocks that may cut through a pattern.
                std::vector<uint8_t> run;
                run.reserve(size_t(plen) * times);
                for (uint32_t i = 0; i < times; ++i) run.insert(run.end(), pattern, pattern + plen);
                for (size_t done = 0; done < run.size(); done += exe_block) {
                    const uint32_t k = uint32_t(std::min<size_t>(exe_block, run.size() - done));
                    write(s.address, k, run.data() + done);
                    s.address += k;
                }
            }
            if (tick(plen * times + 3)) return;
        }
    }
    if (s.cv_position) seek(s.cv_position);
    s.step = exe_step::debug;
}

// Alternates between copying the current record and reading the next record header. After a
// time-out remaining is still above 0, so the next call goes on within the same record.
void exe_reader::rom_image() {
    for (;;) {
        while (s.remaining) {
            if (past_deadline()) return;
            const uint32_t n = std::min<uint32_t>(s.remaining, exe_block);
            const uint8_t* data = nullptr;
            const int r = file_read_direct(job.file, &data, n);
            if (r < 0) load_abort(job);
            if (r == 0 || uint32_t(r) != n) load_error_wrong_item(job);
            write(s.address, n, data);
            s.address += n;
            s.remaining -= n;
        }
        uint8_t h[rom_record];
        read_exact(h, rom_record);
        const uint32_t address = get_u32le(h), length = get_u32le(h + 4), checksum = get_u32le(h + 8);
        // Address 0 together with checksum 0 marks the end of the image. The length field of this
        // last record then holds the start address, which goes to the program counter.
        if (address == 0 && checksum == 0) {
            queue_register(reg_pc, length);
            finish_load();
            return;
        }
        if (length > file_size()) load_error_wrong_item(job);
        s.address = address;
        s.remaining = length;
    }
}

// Returns 0 when the load is complete and 1 when it has to be called again. Several steps may run
// in one call; each either moves s.step on or returns because time ran out. cv_active is tested
// first because it overrides the step.
int exe_reader::run() {
    for (;;) {
        if (s.cv_active) return cv_read_step(job);
        switch (s.step) {
        case exe_step::headers: headers(); break;
        case exe_step::contents: contents(); break;
        case exe_step::p3_image: p3_image(); break;
        case exe_step::rom_image: rom_image(); break;
        case exe_step::debug: debug_phase(); break;
        case exe_step::string_table: string_table(); break;
        case exe_step::coff_symbols: coff_symbols(); break;
        case exe_step::stabs: {
            const int r = exe_stabs_read(job);
            if (r == 0) finish_load();
            return r ? 1 : 0;
        }
        case exe_step::dos_segmented:
        case exe_step::dos_plain:
        case exe_step::done: return 0;
        }
        if (s.cv_active) {
            // A program database goes straight to the CodeView reader.
            if (job.format_name == "PDB") return cv_open_program_database(job);
            // The CodeView reader starts with the next call, when the test at the top of the loop
            // finds cv_active set.
            return 1;
        }
        if (s.step == exe_step::done) return 0;
        if (past_deadline()) return 1;
    }
}

}  // namespace

// Returns a letter for the format, or 0 if the bytes match none or are fewer than two. The letter
// is not always the first byte: MZ gives Z, because M stands for the program database.
char exe_kind_of(const uint8_t* b, uint32_t length) {
    if (length < 2) return 0;
    if (b[0] == 'P' && b[1] == '3') return 'P';
    if (b[0] == 'B' && b[1] == '0') return 'B';
    if (b[0] == 'M' && b[1] == 'i') return 'M';
    if (b[0] == 'M' && b[1] == 'Z') return 'Z';
    return 0;
}

symdb_section* exe_add_section(load_job& job, const char* name, uint32_t size, uint8_t attributes,
                               uint32_t address, uint32_t file_position, bool code) {
    exe_state& s = job.exe;
    symdb_section h{};
    h.start = address;
    // The end is inclusive: address 0x1000 and size 0x200 give 0x11FF. A size of 0 puts the end
    // one below the start.
    h.end = address + size - 1;
    h.access_class = code ? job.classes.program : job.classes.data;
    h.kind = 0x41;
    h.flags = attributes;
    h.loader[0] = attributes;   // as the other loaders keep it; the size is end - start + 1
    h.loader[4] = file_position;
    symdb_section* r = symdb_add_section(*job.symbols, h, name, int(std::strlen(name)));
    // With relocation requests pending these addresses are not final, so exe_apply_reloc computes
    // the code range after placing the sections.
    if (code && s.reloc_requests.empty() && size) {
        s.code_start = std::min(s.code_start, h.start);
        s.code_end = std::max(s.code_end, h.end);
    }
    return r;
}

// Moves the section records as the RELOC requests ask and keeps each old range with its
// displacement for exe_translate_address. The old ranges must be saved before load_address is
// overwritten. Without requests nothing changes.
void exe_apply_reloc(load_job& job) {
    exe_state& s = job.exe;
    if (s.reloc_requests.empty()) return;
    const uint32_t count = uint32_t(s.sections.size());
    for (exe_section_info& info : s.sections) {
        info.placed = false;
        info.unrelocated_start = info.load_address;
        info.unrelocated_end = info.load_address + info.size;
        info.displacement = 0;
    }
    load_place_sections(
        1, count, s.reloc_requests, [&](uint32_t i) { return s.sections[i].record; },
        [&](uint32_t i) { return s.sections[i].placed; },
        [&](uint32_t i, uint32_t start) {
            exe_section_info& info = s.sections[i];
            symdb_section* sec = info.record;
            // The end is computed first because it needs the old start. A section 0x1000 to 0x11FF
            // moved to 0x8000 ends at 0x81FF.
            sec->end = start + (sec->end - sec->start);
            sec->start = start;
            info.placed = true;
        });
    // An empty range, inverted so that the first min and max below take over the section's own
    // limits.
    s.code_start = 0xFFFFFFFFu;
    s.code_end = 0;
    s.text_known = false;
    for (uint32_t i = 1; i < count; ++i) {
        exe_section_info& info = s.sections[i];
        if (!info.record) continue;
        // May be negative: a move from 0x401000 to 0x10000 gives -0x3F1000. Adding it in unsigned
        // arithmetic wraps to the right address.
        info.displacement = int32_t(info.record->start - info.unrelocated_start);
        info.load_address = info.record->start;
        if (std::string(info.record->name, info.record->name_length) == ".text" && !s.text_known) {
            s.text_known = true;
            s.text_start = info.unrelocated_start;
            s.text_end = info.unrelocated_end;
            s.text_displacement = info.displacement;
        }
        if (info.executable) {
            s.code_start = std::min(s.code_start, info.record->start);
            s.code_end = std::max(s.code_end, info.record->end);
        }
    }
}

uint32_t exe_translate_address(const load_job& job, uint32_t a) {
    const exe_state& s = job.exe;
    if (s.reloc_requests.empty()) return a;
    // The old .text range is tried before the others and before the test for 0, so an address of 0
    // is translated only if .text started there. The saved end is start plus size, so an address
    // just behind a section still moves with it; where two ranges touch, .text and then the lower
    // section number win.
    if (s.text_known && a >= s.text_start && a <= s.text_end) return a + uint32_t(s.text_displacement);
    if (a == 0) return 0;
    for (size_t i = 1; i < s.sections.size(); ++i) {
        const exe_section_info& info = s.sections[i];
        if (info.record && a >= info.unrelocated_start && a <= info.unrelocated_end)
            return a + uint32_t(info.displacement);
    }
    // An address outside the old ranges is returned unchanged.
    return a;
}

void exe_state_reset(exe_state& s) { s = exe_state{}; }

// Clears the state of the previous load. The options and relocation requests live in job.exe too,
// so they have to be parsed after this call or they would be lost.
int exe_prepare(load_job& job) {
    exe_state_reset(job.exe);
    cv_reset(job);
    exe_stabs_prepare(job);
    return 0;
}

// Runs one time slice, with a deadline counted from the moment of the call. A result of 1 asks for
// another call; the symbol database must exist before the first.
int exe_read(load_job& job) {
    if (!job.symbols) load_error_wrong_item(job);
    exe_reader r{job, job.exe, job.frame.clock_ms() + job.time_slice_ms};
    return r.run();
}

void exe_finish(load_job& job) {
    exe_state& s = job.exe;
    // Either flag is enough, so a CodeView reader that was initialised but is no longer active is
    // closed as well.
    if (s.cv_active || s.cv.initialised) cv_finish(job);
    if (s.stabs) exe_stabs_finish(job);
    s.strings.clear();
    // clear alone would keep the memory of what may be a large string table.
    s.strings.shrink_to_fit();
    s.dos_relocations.clear();
}

}  // namespace ksx
