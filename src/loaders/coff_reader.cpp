/*
 * Reads a COFF file as a chain of steps, each of which sets the next one in `job.coff`: header,
 * string table, section headers, section contents, the DWARF passes if there is debug information,
 * symbols and line numbers. The order matters, since long section names need the string table, and
 * relocation needs all sections before a byte is copied. A call works until its time slice is used
 * up, and the next call resumes from the saved step and counters. Several steps also rely on the
 * file position left by the step or call before, so other code must not move it in between.
 * Malformed offsets or sizes end the load with an error.
 */
#include "loaders/coff_reader.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "base/bytes.h"
#include "core/timing.h"
#include "loaders/dwarf_frames.h"
#include "loaders/dwarf_lines.h"
#include "loaders/dwarf_reader.h"
#include "loaders/elf_finish_steps.h"
#include "loaders/elf_reader.h"
#include "loaders/load_frame.h"
#include "symbols/symdb_build.h"
#include "symbols/symdb_files.h"
#include "symbols/symdb_lines.h"
#include "symbols/symdb_state.h"

namespace ksx {

namespace {

enum : uint32_t {
    coff_magic = 0x0170,
    coff_file_header = 20,
    coff_section_header = 44,
    coff_symbol_entry = 20,
    coff_line_entry = 8,
    coff_optional_max = 4096,
    coff_block = 4096,
    coff_section_name_max = 4086,
    sec_text = 0x0020,
    sec_data = 0x0040,
    sec_bss = 0x0080,
    sec_not_loaded = 0xC003,
};

// Lives for one call only: it holds references and the deadline, while everything needed by the
// next call is in `s`.
struct coff_reader {
    load_job& job;
    coff_state& s;
    uint32_t deadline;

    // The signed difference stays right when the millisecond counter wraps: with a deadline of 5
    // and a clock of 0xFFFFFFF0 it is -21, so time is left.
    bool past_deadline() const { return int32_t(job.frame.clock_ms() - deadline) > 0; }
    uint64_t file_size() const { return file_get_size64(job.file); }
    uint16_t u16(const uint8_t* p) const { return s.big_endian ? get_u16be(p) : get_u16le(p); }
    uint32_t u32(const uint8_t* p) const { return s.big_endian ? get_u32be(p) : get_u32le(p); }
    symdb_state& st() { return *job.symbols; }

    // Compares without adding, so huge values cannot overflow past the test. In a file of 100
    // bytes, offset 90 with size 20 fails because only 10 remain; an empty range at the very end
    // passes.
    void check_range(uint64_t offset, uint64_t size) {
        if (offset > file_size() || size > file_size() - offset) load_error_wrong_item(job);
    }
    void seek(uint32_t offset) {
        if (uint32_t(file_seek(job.file, int32_t(offset))) != offset) load_error_wrong_item(job);
    }
    // A failed read aborts the load, while a short one means that the file is cut off and counts
    // as a format error.
    void read_exact(void* out, uint32_t n) {
        const int r = file_read(job.file, out, n);
        if (r < 0) load_abort(job);
        if (uint32_t(r) != n) load_error_wrong_item(job);
    }
    void read_at(uint64_t offset, void* out, uint32_t n) {
        check_range(offset, n);
        seek(uint32_t(offset));
        read_exact(out, n);
    }
    // The range is checked before the buffer is sized, so a bad size in the file cannot ask for
    // more memory than the file is long.
    void read_whole(coff_dwarf_section& d) {
        check_range(d.position, d.size);
        d.data.assign(d.size, 0);
        if (d.size) read_at(d.position, d.data.data(), d.size);
    }

    int run();
    void header();
    void strings();
    void section_headers();
    void one_section(uint32_t number, const uint8_t* h);
    void place_sections();
    void contents();
    void debug();
    void dwarf_units();
    void dwarf_frames();
    void dwarf_lines();
    void symbols();
    void line_numbers();
};

// --- header --------------------------------------------------------------------------------------

void coff_reader::header() {
    uint8_t h[coff_file_header];
    if (file_size() < coff_file_header) load_error_wrong_item(job);
    read_at(0, h, coff_file_header);
    // The two magic bytes decide the byte order for every later u16 and u32, so this comes before
    // any other field is read.
    if (h[0] == 0x70 && h[1] == 0x01) s.big_endian = false;
    else if (h[0] == 0x01 && h[1] == 0x70) s.big_endian = true;
    else load_error_wrong_item(job);
    s.section_count = u16(h + 2);
    s.symbol_position = u32(h + 8);
    s.symbol_count = u32(h + 12);
    s.optional_header = u16(h + 16);
    job.format_name = "COFF";
    if (s.optional_header > coff_optional_max) load_error_wrong_item(job);
    // The optional header and the section headers lie in the file.
    check_range(coff_file_header, uint64_t(s.optional_header) + uint64_t(s.section_count) * coff_section_header);
    // The symbol table, then the string table up to the end of the file.
    if (s.symbol_count || s.symbol_position) {
        // The sum is formed in 64 bits, because a position plus 20 bytes per symbol can exceed 32
        // bits. What follows the symbols, up to the end of the file, is taken as the string table.
        const uint64_t table_end = uint64_t(s.symbol_position) + uint64_t(s.symbol_count) * coff_symbol_entry;
        if (table_end > file_size()) load_error_wrong_item(job);
        s.string_position = uint32_t(table_end);
        s.string_length = uint32_t(file_size() - table_end);
    } else {
        s.string_position = 0;
        s.string_length = 0;
    }
    // Sections are numbered from 1, so entry 0 stays empty and the vector has one element more
    // than the file has sections.
    s.sections.assign(size_t(s.section_count) + 1, coff_section_info{});
    s.relocating = !s.reloc_requests.empty();
    if (!job.settings.load_symbols) {
        s.symbol_count = 0;
        s.string_length = 0;
        s.options.stabs = false;
    }
    // The additional zero byte ends a last string that has no terminator of its own, which keeps
    // strlen inside the buffer.
    s.strings.assign(size_t(s.string_length) + 1, 0);
    s.string_read = 0;
    if (s.string_length) seek(s.string_position);
    s.step = coff_step::strings;
}

// --- string table --------------------------------------------------------------------------------

void coff_reader::strings() {
    // The deadline is checked before each block but the first of a call,
    // so that every call moves on.
    bool first = true;
    while (s.string_read < s.string_length) {
        if (!first && past_deadline()) return;
        first = false;
        const uint32_t n = std::min<uint32_t>(coff_block, s.string_length - s.string_read);
        // Continues at the current file position: header() placed it at the table, and each block
        // leaves it at the next one.
        read_exact(s.strings.data() + s.string_read, n);
        s.string_read += n;
    }
    seek(coff_file_header + s.optional_header);
    // Progress is measured in bytes of symbol data. The total starts with the strings and 20 bytes
    // per symbol, and one_section adds the debug sections and line entries.
    s.symbol_work = uint64_t(s.string_length) + uint64_t(coff_symbol_entry) * s.symbol_count;
    s.symbol_done = s.string_read;
    s.section_index = 1;
    s.step = coff_step::section_headers;
}

// --- section headers -------------------------------------------------------------------------------

void coff_reader::one_section(uint32_t number, const uint8_t* h) {
    // A name of exactly eight characters has no terminator in the header; the ninth byte supplies
    // it.
    char inline_name[9] = {};
    const char* name = inline_name;
    // A zero first byte marks a long name: bytes 4 to 7 then hold its offset in the string table.
    if (h[0] == 0) {
        const uint32_t offset = u32(h + 4);
        if (offset >= s.string_length) load_error_wrong_item(job);
        name = s.strings.data() + offset;
        if (std::strlen(name) > coff_section_name_max) load_error_wrong_item(job);
    } else {
        std::memcpy(inline_name, h, 8);
    }
    const uint32_t address = u32(h + (s.options.logical_load ? 12 : 8));
    const uint32_t size = u32(h + 16);
    // Taken as signed, so zero and negative positions both mean that the section has no bytes in
    // the file.
    const int32_t raw = int32_t(u32(h + 20));
    const uint32_t line_position = u32(h + 28);
    uint32_t line_count = u32(h + 36);
    const uint32_t flags = u32(h + 40) & 0xFFFF;
    // A debug section without file data is noted as present with size 0, which is why debug()
    // tests both fields.
    auto note = [&](coff_dwarf_section& d) {
        d.present = true;
        d.position = raw > 0 ? uint32_t(raw) : 0;
        d.size = raw > 0 ? size : 0;
        check_range(d.position, d.size);
    };
    if (std::strcmp(name, ".stab") == 0) {
        if (s.options.stabs) {
            note(s.stab);
            s.symbol_work += size;
        }
        return;
    }
    if (std::strcmp(name, ".stabstr") == 0) {
        note(s.stabstr);
        return;
    }
    if (std::strcmp(name, ".comment") == 0) return;
    coff_section_info& info = s.sections[number];
    const bool code = flags & sec_text;
    info.code = code;
    if (!code && !s.options.all_lines) line_count = 0;
    // These sections get no symbol record, so contents() never copies them to the target; only the
    // DWARF ones are noted for later.
    if (flags & sec_not_loaded) {
        if (!job.settings.load_symbols) return;
        if (std::strcmp(name, ".debug_info") == 0) {
            if (s.options.coff_only) return;
            note(s.info);
            s.symbol_work += s.info.size;
        } else if (std::strcmp(name, ".debug_abbrev") == 0) {
            // This section and .debug_loc are read at once and the file position is put back; the
            // other DWARF sections are read in debug().
            note(s.abbrev);
            const uint32_t back = file_tell(job.file);
            read_whole(s.abbrev);
            seek(back);
        } else if (std::strcmp(name, ".debug_loc") == 0) {
            note(s.loc);
            const uint32_t back = file_tell(job.file);
            read_whole(s.loc);
            seek(back);
        } else if (std::strcmp(name, ".debug_line") == 0) {
            note(s.line);
            s.symbol_work += s.line.size;
        } else if (std::strcmp(name, ".debug_frame") == 0) {
            note(s.frame);
            s.symbol_work += s.frame.size;
        }
        return;
    }
    if (size == 0) return;
    uint8_t attributes = 0;
    // Collects one flag set per section: code with file data gives 0x04 | 0x20 = 0x24, and a bss
    // section gives 0x03. A section matching none of these flags gets 0x3F.
    if (flags & (sec_data | sec_bss)) attributes |= 0x01 | 0x02;
    if (flags & sec_text) attributes |= 0x04;
    if (flags & (sec_text | sec_data)) attributes |= raw > 0 ? 0x20 : 0x10;
    if (attributes == 0) attributes = 0x3F;
    symdb_section sec{};
    sec.start = address;
    // The end address is inclusive; empty sections have already returned, so the subtraction
    // cannot put it before the start.
    sec.end = address + size - 1;
    sec.access_class = code ? job.classes.program : job.classes.data;
    sec.kind = 'A';
    sec.flags = attributes;
    sec.loader[elf_secword_flags] = attributes;
    sec.loader[elf_secword_offset] = raw > 0 ? uint32_t(raw) : 0;
    sec.parent = nullptr;
    info.record = symdb_add_section(st(), sec, name, int(std::strlen(name)));
    if (code) {
        s.code_start = std::min(s.code_start, sec.start);
        s.code_end = std::max(s.code_end, sec.end);
    }
    // Only sections with file data count toward the bytes to write; `raw_position` stays 0 for the
    // others, which makes contents() pass over them.
    if (raw > 0) {
        check_range(uint32_t(raw), size);
        info.raw_position = uint32_t(raw);
        job.write_total += size;
    }
    if (line_count) {
        check_range(line_position, uint64_t(line_count) * coff_line_entry);
        info.line_position = line_position;
        info.line_count = line_count;
        s.symbol_work += uint64_t(coff_line_entry) * line_count;
    }
}

// Places the sections that RELOC names: AT an address, or AFTER a section
// already placed; at most 100 passes (a cycle leaves its sections where
// they were linked).
void coff_reader::place_sections() {
    load_place_sections(
        1, uint32_t(s.sections.size()), s.reloc_requests, [&](uint32_t i) { return s.sections[i].record; },
        [&](uint32_t i) { return s.sections[i].placed; },
        [&](uint32_t i, uint32_t start) {
            // The displacement must be taken before `start` is overwritten. Moving 0x1000-0x10FF
            // to 0x8000 gives a displacement of 0x7000 and an end of 0x80FF, so the length is
            // unchanged.
            coff_section_info& info = s.sections[i];
            symdb_section* sec = info.record;
            info.displacement = int32_t(start - sec->start);
            sec->end += start - sec->start;
            sec->start = start;
            info.placed = true;
        });
    // one_section gathered these bounds from the linked addresses, so they are built again from
    // the final ones.
    s.code_start = 0xFFFFFFFFu;
    s.code_end = 0;
    for (const coff_section_info& info : s.sections) {
        if (!info.record || !info.code) continue;
        s.code_start = std::min(s.code_start, info.record->start);
        s.code_end = std::max(s.code_end, info.record->end);
    }
}

void coff_reader::section_headers() {
    uint8_t h[coff_section_header];
    for (uint32_t i = 1; i <= s.section_count; ++i) {
        read_at(coff_file_header + s.optional_header + uint64_t(i - 1) * coff_section_header, h,
                coff_section_header);
        one_section(i, h);
    }
    if (s.info.present) job.format_name = "COFF/DWARF2";
    // A total of at least 1 keeps the progress total from being zero when there is no symbol data.
    job.source_total = s.symbol_work ? s.symbol_work : 1;
    job.source_position = s.symbol_done;
    // Waits for all headers, since a section may be placed after one that comes later in the file,
    // and precedes contents(), which copies to the final addresses.
    if (s.relocating) place_sections();
    s.section_index = 1;
    s.copying = false;
    s.step = coff_step::contents;
}

// --- section contents ----------------------------------------------------------------------------------

void coff_reader::contents() {
    std::vector<uint8_t> buffer(coff_block);
    int blocks = 0;
    for (;;) {
        // `copying` is set while a section is partly copied. A resumed call then skips the
        // selection and goes on with the saved address, count and class.
        if (!s.copying) {
            if (s.section_index >= s.sections.size()) break;
            const coff_section_info& info = s.sections[s.section_index++];
            if (!info.record) continue;
            const uint32_t length = info.raw_position ? info.record->end - info.record->start + 1 : 0;
            if (!length) continue;
            // Without code loading nothing is written, but the part of the section inside the
            // range is still recorded as loaded.
            if (!job.settings.load_code) {
                uint32_t a = info.record->start, n = length;
                const uint8_t* none = nullptr;
                if (job.services.clip_to_range(job, &a, &n, &none))
                    symdb_add_load_range(st(), a, info.record->access_class, n);
                continue;
            }
            seek(info.raw_position);
            s.copy_address = info.record->start;
            s.copy_left = length;
            s.copy_class = info.record->access_class;
            s.copying = true;
        }
        while (s.copy_left) {
            const uint32_t n = std::min<uint32_t>(s.copy_left, coff_block);
            read_exact(buffer.data(), n);
            // Clipping may shift and shorten this copy of the address and length. The saved
            // counters below still advance by the full `n`, because that much was read from the
            // file.
            uint32_t a = s.copy_address, len = n;
            const uint8_t* data = buffer.data();
            if (job.services.clip_to_range(job, &a, &len, &data) && len) {
                address_value at{};
                at.offset = a;
                at.mode = s.copy_class;
                if (job.services.write_block(job, at, len, data) < 0) load_error_exit(job);
            }
            s.copy_address += n;
            s.copy_left -= n;
            // The clock is checked once per ten blocks, or 40 KB, and after the counters have
            // moved, so a resumed call starts with the next block.
            if (++blocks % 10 == 0 && past_deadline()) return;
        }
        s.copying = false;
    }
    s.step = coff_step::debug;
}

// --- the DWARF passes --------------------------------------------------------------------------------

void coff_reader::debug() {
    // Without DWARF the file is placed at the symbol table and the symbol pass follows directly;
    // with it, dwarf_lines() does that positioning.
    if (!s.info.present || !s.info.size) {
        seek(s.symbol_position);
        coff_begin_program(job, s.symbol_count);
        s.step = coff_step::symbols;
        return;
    }
    // A compilation-unit header whose version reads 0x0200 in the file's
    // order is in the other order (and so are versions 3 to 5 read as
    // 0x0300 to 0x0500).
    uint8_t unit[11];
    // Eleven bytes are a 32-bit DWARF unit header: length 4, version 2, abbreviation offset 4 and
    // address size 1.
    if (s.info.size < sizeof unit) load_error_wrong_item(job);
    read_at(s.info.position, unit, sizeof unit);
    const uint16_t version = u16(unit + 4);
    const bool swapped = (version & 0xFF) == 0 && version >= 0x0200 && version <= 0x0500;
    s.dwarf_big_endian = swapped ? !s.big_endian : s.big_endian;
    coff_begin_program(job, s.symbol_count);
    const uint32_t language = st().files.current;
    read_whole(s.info);
    if (s.line.present) read_whole(s.line);
    if (s.frame.present) read_whole(s.frame);
    dwarf_state& dw = job.elf.dwarf;
    // The views set up below point into the section vectors without owning them, so those vectors
    // must keep their contents until coff_finish clears them.
    dw.sections = dwarf_sections{};
    dw.sections.big_endian = s.dwarf_big_endian;
    const struct {
        coff_dwarf_section* section;
        int id;
    } map[] = {{&s.info, dws_info}, {&s.abbrev, dws_abbrev}, {&s.loc, dws_loc}, {&s.line, dws_line},
               {&s.frame, dws_frame}};
    for (const auto& m : map) {
        if (!m.section->present || m.section->data.empty()) continue;
        dwarf_section_view& v = dw.sections.sec[m.id];
        v.data = m.section->data.data();
        v.size = uint32_t(m.section->data.size());
        v.present = true;
    }
    job.elf.global_module = s.global_module;
    job.elf.options.no_lines = false;
    elf_mark_debug_records(job, job.elf.debug_marks);
    dwarf_begin_info(job, dw);
    // Selects again the file that was current after coff_begin_program.
    symdb_select_loaded_file(st(), language);
    s.step = coff_step::dwarf_units;
}

// A nonzero result means that the pass has more to do: the step stays the same and is entered
// again. The frame pass runs only if the section exists and frame loading is on.
void coff_reader::dwarf_units() {
    if (dwarf_read_units(job, job.elf.dwarf)) return;
    s.step = s.frame.present && job.settings.frame ? coff_step::dwarf_frames : coff_step::dwarf_lines;
}

void coff_reader::dwarf_frames() {
    if (dwarf_read_frames_coff(job, s.dwarf_big_endian)) return;
    s.step = coff_step::dwarf_lines;
}

void coff_reader::dwarf_lines() {
    const uint32_t language = st().files.current;
    if (dwarf_read_lines_coff(job, s.dwarf_big_endian)) return;
    symdb_select_loaded_file(st(), language);
    seek(s.symbol_position);
    s.step = coff_step::symbols;
}

void coff_reader::symbols() {
    if (coff_symbol_pass(job, deadline)) return;
    // Without symbols there are no anchors for the line entries.
    if (!job.settings.load_symbols) {
        s.step = coff_step::done;
        return;
    }
    // Line entries are read section by section from number 1, and only after the symbols, which
    // provide their anchors.
    s.line_section = 1;
    s.line_entry = 0;
    s.step = coff_step::line_numbers;
}

void coff_reader::line_numbers() {
    if (coff_line_pass(job, deadline)) return;
    // Sorting waits until the last entry has been added.
    symdb_sort_lines(st(), 0);
    s.step = coff_step::done;
}

// Each step chooses its successor itself, and one that leaves `s.step` unchanged is simply run
// again. The deadline is tested after a step, so even a call with no time left makes progress.
// Returns 1 to be called again and 0 when done.
int coff_reader::run() {
    for (;;) {
        switch (s.step) {
        case coff_step::header: header(); break;
        case coff_step::strings: strings(); break;
        case coff_step::section_headers: section_headers(); break;
        case coff_step::contents: contents(); break;
        case coff_step::debug: debug(); break;
        case coff_step::dwarf_units: dwarf_units(); break;
        case coff_step::dwarf_frames: dwarf_frames(); break;
        case coff_step::dwarf_lines: dwarf_lines(); break;
        case coff_step::symbols: symbols(); break;
        case coff_step::line_numbers: line_numbers(); break;
        case coff_step::done: return 0;
        }
        job.source_position = s.symbol_done;
        if (s.step == coff_step::done) return 0;
        if (past_deadline()) return 1;
    }
}

}  // namespace

// Usable only after header() has found the byte order of the file.
uint16_t coff_u16(const load_job& job, const uint8_t* p) {
    return job.coff.big_endian ? get_u16be(p) : get_u16le(p);
}
uint32_t coff_u32(const load_job& job, const uint8_t* p) {
    return job.coff.big_endian ? get_u32be(p) : get_u32le(p);
}

void coff_state_reset(coff_state& s) { s = coff_state{}; }

// The ELF state is reset too, because the DWARF passes and some COFF options work on it. This has
// to happen before the options are parsed.
int coff_prepare(load_job& job) {
    elf_state_reset(job.elf);
    coff_state_reset(job.coff);
    return 0;
}

int coff_read(load_job& job) {
    if (!job.symbols) load_error_wrong_item(job);
    coff_reader r{job, job.coff, job.frame.clock_ms() + job.time_slice_ms};
    return r.run();
}

// Releases the file data and work tables of the load. The DWARF views point into the vectors
// emptied first, so no DWARF pass may run after this.
void coff_finish(load_job& job) {
    coff_state& s = job.coff;
    for (coff_dwarf_section* d : {&s.info, &s.abbrev, &s.loc, &s.line, &s.frame, &s.stab, &s.stabstr}) {
        d->data.clear();
        d->data.shrink_to_fit();
    }
    if (job.symbols && s.options.pack) type_hash_release_quietly(*job.symbols);
    s.slots.clear();
    s.slots.shrink_to_fit();
    s.strings.clear();
    s.strings.shrink_to_fit();
    s.members.clear();
    s.enumerators.clear();
    s.anchors.clear();
    s.functions.clear();
    s.scopes.clear();
    s.pending = nullptr;
    s.definition = nullptr;
    elf_free_dwarf_tables(job);
    elf_finish(job);
}

}  // namespace ksx
