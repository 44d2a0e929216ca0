/*
 * Reads a 32-bit ELF file in time slices: code goes out through the job's write service, while
 * sections, symbols and debug information go into the symbol database. elf_prepare resets the
 * state, elf_read is called again as long as it returns 1, and elf_finish releases the buffers.
 * Progress lives in the job's ELF state, and its step field selects the next stage. Normally
 * header, segments, section headers, symbols, DWARF 2, DWARF 1, finish and stabs follow each
 * other; CODESEC copies sections instead of segments. Sections must be placed before symbols are
 * read, and symbol values known before debug sections are relocated.
 */
#include "loaders/elf_reader.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "core/memory_hint.h"
#include "core/timing.h"
#include "debug/debugger_state.h"
#include "debug/register_file.h"
#include "loaders/dwarf_reader.h"
#include "loaders/elf_finish_steps.h"
#include "loaders/load_frame.h"
#include "loaders/stabs_reader.h"
#include "debug/address_classes.h"
#include "symbols/demangle.h"
#include "symbols/symbol_commands.h"
#include "symbols/symdb_build.h"
#include "symbols/symdb_lines.h"
#include "symbols/symdb_state.h"
#include "symbols/type_names.h"

namespace ksx {

namespace {

// ELF constants this reader uses.
enum : uint32_t {
    pt_load = 1,
    sht_progbits = 1,
    sht_symtab = 2,
    sht_strtab = 3,
    sht_rela = 4,
    sht_nobits = 8,
    sht_rel = 9,
    shf_write = 0x1,
    shf_alloc = 0x2,
    shf_execinstr = 0x4,
    shf_ppc_vle = 0x10000000,
    shn_undef = 0,
    // A symbol with this section index has no address yet: its value field holds the alignment it
    // asks for.
    shn_common = 0xFFF2,
    stb_local = 0,
    stt_notype = 0,
    stt_object = 1,
    stt_func = 2,
    elf_header_size = 52,
    // This and the next minimum cover the fields read from an entry. Larger entries are accepted,
    // since the tables are walked with the entry size that the header states.
    elf_phent_min = 32,
    elf_shent_min = 40,
    elf_sym_size = 16,
    elf_work_buffer = 0x24100,
    // Longer names are not entered; the symbol gets a generated name instead.
    elf_name_max = 4095,
};

// Storage flags of ELF symbols: memory and static, or memory and global.
constexpr uint8_t elf_flags_local = 0x42;
constexpr uint8_t elf_flags_global = 0x41;

// Lives for one elf_read call and owns nothing: whatever must survive until the next slice belongs
// in s, not here.
struct elf_reader {
    load_job& job;
    elf_state& s;
    uint32_t deadline;

    // Both readers follow s.big_endian, so header() has to set it before it reads a multi-byte
    // field.
    uint16_t u16(const uint8_t* p) const { return s.big_endian ? get_u16be(p) : get_u16le(p); }
    uint32_t u32(const uint8_t* p) const { return s.big_endian ? get_u32be(p) : get_u32le(p); }

    // The signed difference keeps working when the tick counter wraps: with a deadline of
    // 0xFFFFFFF0 and a clock at 0x10 the difference is 32, which counts as past.
    bool past_deadline() const { return int32_t(ticks_ms() - deadline) > 0; }

    uint64_t file_size() const { return file_get_size64(job.file); }

    // [offset, offset + size) must lie in the file.
    void check_range(uint64_t offset, uint64_t size) {
        // Comparing the size with what is left avoids a sum that could overflow. In a file of 100
        // bytes, offset 90 with size 20 fails because 20 exceeds the remaining 10; offset 100 with
        // size 0 passes.
        if (offset > file_size() || size > file_size() - offset) load_error_wrong_item(job);
    }

    void seek(uint32_t offset) {
        // The position reached must equal the one asked for, so a seek that stops elsewhere is an
        // error and not a read from the wrong place.
        if (uint32_t(file_seek(job.file, int32_t(offset))) != offset) load_error_wrong_item(job);
    }

    void read_exact(void* out, uint32_t n) {
        // A negative result is a file error and gets its own warning first. A short read has no
        // such cause to report and goes straight to the wrong-item error.
        const int r = file_read(job.file, out, n);
        if (r < 0) {
            load_warn_file_error(job);
            load_error_wrong_item(job);
        }
        if (uint32_t(r) != n) load_error_wrong_item(job);
    }

    // The 64-bit offset is checked before it is narrowed for the seek; narrowed first, 0x100000018
    // would turn into 0x18 and pass.
    void read_at(uint64_t offset, void* out, uint32_t n) {
        check_range(offset, n);
        seek(uint32_t(offset));
        read_exact(out, n);
    }

    // A debug section read whole into its buffer, which is filled densely
    // (large pages where the system has them).
    void read_section(elf_debug_section& e) {
        // The check comes before the allocation, so a size field larger than the file cannot ask
        // for that much memory.
        check_range(e.offset, e.size);
        e.data.reserve(e.size);
        // The hint is given for reserved storage that has not been written yet. The resize that
        // follows touches it for the first time and cannot move it, as the capacity is already
        // there.
        mem_hint_dense(e.data.data(), e.size);
        e.data.resize(e.size);
        read_at(e.offset, e.data.data(), e.size);
    }

    // A table read whole, with a NUL appended.
    void read_table(uint32_t offset, uint32_t size, std::vector<char>& out) {
        check_range(offset, size);
        // The extra NUL lets strlen end inside the buffer for a name at any offset of the table.
        // An empty table becomes a single NUL, which is why users compare against size() - 1.
        out.assign(size_t(size) + 1, 0);
        if (size) {
            seek(offset);
            read_exact(out.data(), size);
        }
    }

    // Dereferences without a test: elf_read refuses a job without a symbol database before a
    // reader exists.
    symdb_state& st() { return *job.symbols; }

    // In the steps that return int, 1 means that work remains and 0 that the load has ended. run()
    // looks at the result of segments, finish and stabs; the others tell it where to go on through
    // s.step.
    int run();
    void header();
    int segments();
    int copy();
    void section_headers();
    void one_section_header(uint32_t index, const uint8_t* h);
    void after_section_headers();
    int section_data();
    int symbols();
    void one_symbol(uint32_t index, const uint8_t* e);
    void allocate_commons();
    int debug();
    int lines();
    int frames();
    int macros();
    elf_step after_dwarf2() const;
    int dwarf1();
    int dwarf1_lines();
    int finish();
    void begin_stabs();
    int stabs();
    void place_sections();
    void relocate_debug_sections();
    bool debug_relocated() const;
    void shift_program(uint32_t offset);
};

// Every address of the program being built moves by the offset: its
// symbols, modules, functions, sections, locals, lines and the stack,
// frame and attribute records, of code and data, in the load's space.
void elf_reader::shift_program(uint32_t offset) {
    symdb_relocate_current_program(st(), class_generic | (job.classes.program & 0xFFFFu), 0, offset);
}

// --- header --------------------------------------------------------------------------------------

constexpr uint32_t elf_type_relocatable = 1;

// Checks the fixed header and both table extents against the file before anything is sized from
// them, then loads the program headers and section names and picks the first working step.
void elf_reader::header() {
    uint8_t h[elf_header_size];
    if (file_size() < elf_header_size) load_error_wrong_item(job);
    read_at(0, h, elf_header_size);
    if (h[1] != 'E' || h[2] != 'L' || h[3] != 'F' || h[6] > 1) load_error_wrong_item(job);
    // 64-bit files would be read at the 32-bit offsets: refused.
    if (h[4] != 1) load_error_wrong_item(job);
    // Has to precede the first u16 or u32 below. 2 means big-endian; other values are read as
    // little-endian.
    s.big_endian = h[5] == 2;
    // The version is 1 in the file's own byte order, so a header whose order byte contradicts its
    // data reads 0x01000000 here and is refused.
    if (u32(h + 20) != 1) load_error_wrong_item(job);
    // An object file gets its debug sections relocated in symbols() even when no RELOC was given.
    s.relocatable = u16(h + 16) == elf_type_relocatable;
    s.e_entry = u32(h + 24);
    s.e_phoff = u32(h + 28);
    s.e_shoff = u32(h + 32);
    s.e_phentsize = u16(h + 42);
    s.e_phnum = u16(h + 44);
    s.e_shentsize = u16(h + 46);
    s.e_shnum = u16(h + 48);
    s.e_shstrndx = u16(h + 50);
    job.format_name = "ELF";
    // Header counts against the file.
    if (s.e_phnum) {
        // An entry shorter than the fields read from it would let the last one be read past the
        // end of the table buffer.
        if (s.e_phentsize < elf_phent_min) load_error_wrong_item(job);
        check_range(s.e_phoff, uint64_t(s.e_phnum) * s.e_phentsize);
    }
    if (s.e_shoff) {
        if (s.e_shentsize < elf_shent_min) load_error_wrong_item(job);
        check_range(s.e_shoff, uint64_t(s.e_shnum) * s.e_shentsize);
    } else {
        // Without a section table the count must not be used, whatever the header says, so later
        // loops see no sections.
        s.e_shnum = 0;
    }
    // The program-header table, read once for the progress total and the
    // segment walk.
    s.program_headers.assign(size_t(s.e_phnum) * s.e_phentsize, 0);
    // An empty table is not read at all, so its offset field need not make sense.
    if (s.e_phnum) read_at(s.e_phoff, s.program_headers.data(), uint32_t(s.program_headers.size()));
    // Progress: the code bytes of the PT_LOAD segments.
    uint64_t total = 0;
    for (uint32_t i = 0; i < s.e_phnum; ++i) {
        const uint8_t* p = s.program_headers.data() + size_t(i) * s.e_phentsize;
        // Counts the bytes stored in the file, as segments() copies just those.
        if (u32(p) == pt_load) total += u32(p + 16);
    }
    job.write_total = total;
    // A provisional total; after_section_headers replaces it once the sizes of the symbol and
    // debug sections are known.
    job.source_total = 1000;
    // Section names.
    s.section_names.assign(1, 0);
    // Without a name table section_names stays at one NUL, which one_section_header takes as the
    // sign to call sections "unnamed".
    if (s.e_shstrndx && s.e_shoff) {
        if (s.e_shstrndx >= s.e_shnum) load_error_wrong_item(job);
        std::vector<uint8_t> sh(s.e_shentsize);
        read_at(uint64_t(s.e_shoff) + uint64_t(s.e_shstrndx) * s.e_shentsize, sh.data(), s.e_shentsize);
        // The index may point at a section of another kind, whose bytes would then be taken for
        // names.
        if (u32(sh.data() + 4) != sht_strtab) load_error_wrong_item(job);
        read_table(u32(sh.data() + 16), u32(sh.data() + 20), s.section_names);
    }
    // Needed before the symbols are read: one_symbol makes this module the parent of each label,
    // and begin_stabs hands it to the stabs reader.
    s.global_module = symdb_add_global_module(st());
    // CODESEC takes the code from the sections, so their headers are read first; otherwise they
    // follow the segments.
    if (s.options.code_sections && s.e_shoff) {
        s.step = elf_step::section_headers;
    } else {
        s.ph_index = 0;
        s.step = elf_step::segments;
    }
}

// --- segments and copying ----------------------------------------------------------------------------

int elf_reader::segments() {
    while (s.ph_index < s.e_phnum) {
        // The index moves on before the work is done, so that a return from copy() goes on with
        // the next segment instead of repeating this one.
        const uint32_t i = s.ph_index++;
        const uint8_t* p = s.program_headers.data() + size_t(i) * s.e_phentsize;
        const uint32_t filesz = u32(p + 16);
        // A segment without file bytes has nothing to load. The part of a segment that exists in
        // memory alone is not written.
        if (u32(p) != pt_load || filesz == 0) continue;
        const uint32_t paddr = u32(p + 12), vaddr = u32(p + 8), offset = u32(p + 4);
        // A physical address of 0 counts as not given. With paddr 0x1000 and vaddr 0x80001000 the
        // code goes to 0x1000, or to 0x80001000 under LOGLOAD.
        const uint32_t address = paddr && !s.options.logical_load ? paddr : vaddr;
        check_range(offset, filesz);
        if (job.settings.load_code) {
            // copy() reads on from the current file position, so the seek belongs to setting up
            // the copy.
            seek(offset);
            s.copy_address = address;
            s.copy_class = job.classes.program;
            s.copy_left = filesz;
            s.step = elf_step::copy;
            return 1;
        }
        uint32_t a = address, n = filesz;
        const uint8_t* none = nullptr;
        // Without code loading the range, clipped to the address window, is still noted as loaded.
        // The data pointer is null because no bytes were read.
        if (job.services.clip_to_range(job, &a, &n, &none)) symdb_add_load_range(st(), a, job.classes.program, n);
    }
    // Without section headers there are neither symbols nor debug information to come, so the load
    // ends here.
    if (!s.e_shoff) {
        s.step = elf_step::done;
        return 0;
    }
    s.step = elf_step::section_headers;
    return 1;
}

// Copies the block set up by segments() or section_data(). Address, class and remaining length are
// kept in s and the file position is relied on between slices, so nothing may move that position
// until copy_left is 0.
int elf_reader::copy() {
    if (s.buffer.size() < job.block_size) s.buffer.resize(std::max<size_t>(job.block_size, 4096));
    int blocks = 0;
    while (s.copy_left) {
        const uint32_t n = std::min<uint32_t>(s.copy_left, uint32_t(s.buffer.size()));
        const int r = file_read(job.file, s.buffer.data(), n);
        // Unlike a bad header, a read that fails here does not end the load: a warning is given,
        // the rest of this block is dropped and the walk goes on.
        if (r <= 0) {
            load_warn_wrong_item(job);
            s.copy_left = 0;
            break;
        }
        uint32_t a = s.copy_address, len = uint32_t(r);
        const uint8_t* data = s.buffer.data();
        // The clip works on copies of address, length and pointer. Progress below counts the r
        // bytes read, so a partly or wholly clipped block still advances both counters in full.
        if (job.services.clip_to_range(job, &a, &len, &data) && len) {
            address_value at{};
            at.offset = a;
            at.mode = s.copy_class;
            if (job.services.write_block(job, at, len, data) < 0) load_error_exit(job);
        }
        s.copy_address += uint32_t(r);
        s.copy_left -= uint32_t(r);
        // The clock is looked at after every tenth block. The step stays at copy, so the next call
        // resumes with the remaining bytes.
        if (++blocks % 10 == 0 && past_deadline()) return 1;
    }
    s.step = s.options.code_sections ? elf_step::section_data : elf_step::segments;
    return 1;
}

// --- section headers --------------------------------------------------------------------------------

// Which debug section a name and type denote (-1: none).
int debug_id(uint32_t type, const char* name) {
    // Type and name must both match. A section that keeps its debug name but has type nobits, and
    // so no bytes in the file, is therefore not taken as a debug section.
    struct row {
        uint32_t type;  // 0: any
        const char* name;
        int id;
    };
    static constexpr row rows[] = {
        {sht_progbits, ".debug", eds_debug},
        {sht_progbits, ".debug_info", eds_debug_info},
        {sht_progbits, ".debug_abbrev", eds_debug_abbrev},
        {sht_progbits, ".debuginfo", eds_debuginfo},
        {sht_progbits, ".debug_loc", eds_debug_loc},
        {sht_progbits, ".debug_str", eds_debug_str},
        {sht_progbits, ".debug_line", eds_debug_line},
        {sht_progbits, ".debug_frame", eds_debug_frame},
        {sht_progbits, ".line", eds_line},
        {sht_progbits, ".debug_sfnames", eds_debug_sfnames},
        {sht_progbits, ".debug_srcinfo", eds_debug_srcinfo},
        {sht_progbits, ".debug_macinfo", eds_debug_macinfo},
        {sht_progbits, ".debug_ranges", eds_debug_ranges},
        {sht_progbits, ".debug_rnglists", eds_debug_rnglists},
        {sht_progbits, ".debug_loclists", eds_debug_loclists},
        {sht_progbits, ".debug_str_offsets", eds_debug_str_offsets},
        {sht_progbits, ".debug_addr", eds_debug_addr},
        {sht_progbits, ".debug_line_str", eds_debug_line_str},
        {sht_progbits, ".eh_frame", eds_eh_frame},
        {sht_progbits, ".debug_macro", eds_debug_macro},
        {sht_progbits, ".stab", eds_stab},
        {sht_progbits, ".vdebug", eds_vdebug},
        {sht_progbits, ".vline", eds_vline},
        {sht_progbits, ".mdebug", eds_mdebug},
        {sht_symtab, ".symtab", eds_symtab},
        {sht_strtab, ".strtab", eds_strtab},
        {sht_strtab, ".shstrtab", eds_shstrtab},
        {sht_strtab, ".stabstr", eds_stabstr},
        {sht_strtab, ".vdbstrtab", eds_vdbstrtab},
    };
    for (const row& r : rows)
        if (r.type == type && std::strcmp(r.name, name) == 0) return r.id;
    return -1;
}

// The debug section a relocation section names (".rel.debug_info" ...).
int reloc_target(const char* name, bool* rela) {
    // The table holds names without the leading dot, because the prefix compared below includes
    // it: ".rela.debug_info" leaves "debug_info". Relocations of sections not listed, such as
    // ".rela.text", give -1 and are ignored.
    static constexpr struct {
        const char* suffix;
        int id;
    } targets[] = {{"debug", eds_debug},           {"debug_info", eds_debug_info},
                   {"line", eds_line},             {"debug_line", eds_debug_line},
                   {"debug_frame", eds_debug_frame}, {"stab", eds_stab},
                   {"debug_loc", eds_debug_loc}, {"debug_ranges", eds_debug_ranges},
                   {"debug_rnglists", eds_debug_rnglists}, {"debug_loclists", eds_debug_loclists},
                   {"debug_addr", eds_debug_addr}};
    const char* rest = nullptr;
    if (std::strncmp(name, ".rela.", 6) == 0) {
        *rela = true;
        rest = name + 6;
    } else if (std::strncmp(name, ".rel.", 5) == 0) {
        *rela = false;
        rest = name + 5;
    } else {
        return -1;
    }
    for (const auto& t : targets)
        if (std::strcmp(t.suffix, rest) == 0) return t.id;
    return -1;
}

bool warns_nonzero_address(int id) {
    return id == eds_stab || id == eds_vdebug || id == eds_vline || id == eds_mdebug || id == eds_vdbstrtab;
}

// Sorts one header into its roles: an allocated section enters the symbol database, a relocation
// section is noted at its target, and a debug section is recorded for the readers. The slot equals
// the section number, so a symbol's section index can be used directly; sections without the alloc
// flag leave a null pointer.
void elf_reader::one_section_header(uint32_t index, const uint8_t* h) {
    const uint32_t sh_name = u32(h), type = u32(h + 4), flags = u32(h + 8), addr = u32(h + 12);
    const uint32_t offset = u32(h + 16), size = u32(h + 20), align = u32(h + 32);
    const char* name = "unnamed";
    if (s.section_names.size() > 1) {
        // The limit excludes the NUL that read_table appended. Offset 0 is let through since it
        // always exists.
        if (sh_name >= s.section_names.size() - 1 && sh_name != 0) load_error_wrong_item(job);
        name = s.section_names.data() + sh_name;
    }
    // Offset 0 stands for "no bytes in the file", and section_data skips such sections.
    s.section_offsets[index] = type == sht_nobits ? 0 : offset;
    s.section_sizes[index] = size;
    if (flags & shf_alloc) {
        const bool exec = flags & shf_execinstr;
        symdb_section sec{};
        sec.start = addr;
        // The end is inclusive: a start of 0x1000 with size 0x200 ends at 0x11FF.
        sec.end = addr + size - 1;
        sec.access_class = exec ? job.classes.program : job.classes.data;
        sec.kind = 'A';
        uint32_t f = exec ? elf_secflag_exec | elf_secflag_alloc : elf_secflag_alloc;
        if (flags & shf_write) f |= elf_secflag_write;
        if (type != sht_nobits) f |= elf_secflag_data;
        sec.loader[elf_secword_flags] = f;
        sec.loader[elf_secword_offset] = type == sht_nobits ? 0 : offset;
        sec.parent = nullptr;
        s.sections[index] = symdb_add_section(st(), sec, name, int(std::strlen(name)));
        // Under RELOC these addresses are not final yet, so the code range is left to
        // place_sections.
        if (exec && !s.relocating && size) {
            s.code_start = std::min(s.code_start, addr);
            s.code_end = std::max(s.code_end, addr + size - 1);
            s.code_range_known = true;
            if (job.services.vle_supported(job)) {
                symdb_attribute_record r{};
                r.address = addr;
                // Code sections marked as VLE get 2 and the others 1; after_section_headers adds
                // records of value 1 around the code range.
                r.value = (flags & shf_ppc_vle) ? 2 : 1;
                r.access_class = job.classes.program;
                symdb_add_address_record(st(), r);
            }
        }
    }
    // The vocabulary of second-generation compressed code goes to the
    // disassembler, NUL-terminated.
    if (type != sht_nobits && size && std::strcmp(name, ".sqz_dib_data") == 0 && job.debugger) {
        check_range(offset, size);
        std::vector<uint8_t> image(size_t(size) + 1, 0);
        read_at(offset, image.data(), size);
        job.debugger->services.load_vocabulary(*job.debugger, image.data(), size);
    }
    if ((type == sht_rela || type == sht_rel) && size) {
        bool rela = false;
        const int id = reloc_target(name, &rela);
        if (id >= 0) {
            check_range(offset, size);
            // Stored in the entry of the section it applies to, which may come earlier or later in
            // the header table.
            s.debug[id].rel_offset = offset;
            s.debug[id].rel_size = size;
            s.debug[id].rela = rela;
        }
        return;
    }
    const int id = debug_id(type, name);
    // Of several ".line" sections the first one stays. For other names a later section replaces
    // the earlier one.
    if (id < 0 || (id == eds_line && s.debug[eds_line].present)) return;
    elf_debug_section& d = s.debug[id];
    if (type != sht_nobits) check_range(offset, size);
    // Fields are set one by one instead of replacing the entry, because the relocation fields may
    // already have been filled by an earlier header.
    d.present = true;
    d.offset = offset;
    d.size = size;
    d.address = addr;
    // An alignment of 1 asks for nothing and is stored as 0, so users have one value for "none".
    d.alignment = align == 1 ? 0 : align;
    // The size alone is cleared; the macro section is then passed over by debug(), which skips
    // empty sections, and adds nothing to the progress total.
    if (id == eds_debug_macinfo && !job.settings.macro) d.size = 0;
    if (warns_nonzero_address(id) && addr != 0) load_warning(job, "#load_debnotzero");
}

void elf_reader::section_headers() {
    if (job.services.set_register(job, regw::pc, s.e_entry) < 0) load_error_exit(job);
    // There are more slots than headers: slot e_shnum is used for the "COMMON" section made below.
    const uint32_t slots = s.e_shnum + 2;
    s.sections.assign(slots, nullptr);
    s.section_offsets.assign(slots, 0);
    s.section_sizes.assign(slots, 0);
    for (elf_debug_section& d : s.debug) d = elf_debug_section{};
    s.relocating = !s.reloc_requests.empty();
    if (s.relocating) {
        // Common symbols belong to no section of the file. This stand-alone one lets a RELOC
        // request place them, and allocate_commons lays them out from its start.
        s.common_slot = s.e_shnum;
        symdb_section common{};
        common.start = 0;
        common.end = 0;
        common.access_class = job.classes.data;
        common.kind = 'A';
        s.sections[s.common_slot] = symdb_add_section(st(), common, "COMMON", 6);
        s.displacement.assign(slots, 0);
        s.placed.assign(slots, 0);
    }
    // One buffer serves all headers. The entry size was checked in header() to cover the fields
    // that are read.
    std::vector<uint8_t> h(s.e_shentsize);
    for (uint32_t i = 0; i < s.e_shnum; ++i) {
        read_at(uint64_t(s.e_shoff) + uint64_t(i) * s.e_shentsize, h.data(), s.e_shentsize);
        one_section_header(i, h.data());
    }
    // The address is the bias handed to the DWARF readers and also takes part in the relocation
    // warning, so it must be cleared before after_section_headers runs.
    if (s.options.metrowerks && s.options.bugfix)
        for (elf_debug_section& d : s.debug) d.address = 0;
    after_section_headers();
}

// Placement of the relocation requests: AT addresses and AFTER chains, at
// most 100 passes (a cycle leaves its sections where they were linked).
void elf_reader::place_sections() {
    load_place_sections(
        0, uint32_t(s.sections.size()), s.reloc_requests, [&](uint32_t i) { return s.sections[i]; },
        [&](uint32_t i) { return s.placed[i] != 0; },
        [&](uint32_t i, uint32_t start) {
            symdb_section* sec = s.sections[i];
            // Taken before start is overwritten. The subtraction wraps on purpose: moving from
            // 0x2000 to 0x1000 gives -0x1000, and adding that as an unsigned number yields the
            // right address again.
            const int32_t disp = int32_t(start - sec->start);
            s.displacement[i] = disp;
            sec->start = start;
            // Moving the end by the same displacement keeps the size.
            sec->end = sec->end + uint32_t(disp);
            sec->loader[elf_secword_flags] |= elf_secflag_placed;
            // A separate flag is needed because a section may be placed exactly where it was
            // linked, with displacement 0.
            s.placed[i] = 1;
        });
    // Looks up the first section of a name, comparing by the stored length. A missing section
    // gives 0, so values tied to it stay as they are.
    auto disp_of = [&](const char* n) -> int32_t {
        for (uint32_t i = 0; i < s.sections.size(); ++i)
            if (s.sections[i] && std::string(s.sections[i]->name, s.sections[i]->name_length) == n)
                return s.displacement[i];
        return 0;
    };
    s.text_displacement = disp_of(".text");
    s.data_displacement = disp_of(".data");
    s.bss_displacement = disp_of(".bss");
    // Builds the code range from final addresses, which one_section_header leaves out under RELOC.
    // A section whose inclusive end lies below its start is empty and does not count.
    for (const symdb_section* sec : s.sections) {
        if (!sec || !(sec->loader[elf_secword_flags] & elf_secflag_exec) || sec->end < sec->start) continue;
        s.code_start = std::min(s.code_start, sec->start);
        s.code_end = std::max(s.code_end, sec->end);
        s.code_range_known = true;
    }
}

// Turns the collected headers into a plan: places the sections, drops debug formats the options
// exclude, reads the tables needed as a whole and sets up the symbol walk. Placement comes first
// because the code range used further down depends on it.
void elf_reader::after_section_headers() {
    if (s.relocating) place_sections();
    elf_debug_section* d = s.debug;
    // DWARF drops the three other formats and DWARF2 also the DWARF 1 section, while STABS drops
    // all but ".stab". Given together, DWARF and STABS leave none of these five.
    if (s.options.dwarf_choice >= 1 || s.options.stabs_only) {
        if (s.options.dwarf_choice >= 1) d[eds_stab].present = d[eds_vdebug].present = d[eds_mdebug].present = false;
        if (s.options.dwarf_choice == 2) d[eds_debug].present = false;
    }
    if (s.options.stabs_only)
        d[eds_debug].present = d[eds_debug_info].present = d[eds_vdebug].present = d[eds_mdebug].present = false;
    // This includes the symbol table: the symbol count becomes 0 and the later steps fall through
    // to the finish.
    if (!job.settings.load_symbols)
        for (elf_debug_section& e : s.debug) e.present = false;
    // Relocation entries left unapplied: the debug references would point
    // at the wrong places.
    if (!s.relocating) {
        // Object files normally have their debug sections at address 0 and get them relocated in
        // symbols(), so a non-zero address is required before the warning is given.
        if ((d[eds_debug_info].present && d[eds_debug_info].rel_size && d[eds_debug_info].address) ||
            (d[eds_debug].present && d[eds_debug].rel_size && d[eds_debug].address && !s.options.metrowerks))
            load_warn_has_relocations(job);
    }
    uint64_t total = 0;
    for (int id : {eds_strtab, eds_vdebug, eds_mdebug, eds_stab, eds_debug_info, eds_debug, eds_debug_frame,
                   eds_debug_line, eds_line, eds_symtab, eds_debug_macinfo})
        if (d[id].present) total += d[id].size;
    // Kept at 1 or more so that a position can be measured against it even when there is nothing
    // to read.
    job.source_total = total ? total : 1;
    job.source_position = 0;
    // Relocation entries name symbols by index, so there is a value slot for each entry of the
    // symbol table, entered in the database or not. Symbols that are skipped keep 0.
    if (s.relocating || s.relocatable)
        s.symbol_values.assign(d[eds_symtab].present ? d[eds_symtab].size / elf_sym_size + 1 : 1, 0);
    if (job.services.vle_supported(job) && s.code_range_known) {
        symdb_attribute_record r{};
        r.access_class = job.classes.program;
        // Records on both sides close off the code range: code from 0x1000 to 0x1FFF gives one at
        // 0 and one at 0x2000. Code that starts at 0 needs none in front.
        if (s.code_start > 0) {
            r.address = 0;
            r.value = 1;
            symdb_add_address_record(st(), r);
        }
        r.address = s.code_end + 1;
        r.value = 1;
        symdb_add_address_record(st(), r);
    }
    // The sections the debug readers take whole from memory.
    for (int id : {eds_debug_abbrev, eds_debug_loc, eds_debug_str, eds_debug_sfnames, eds_debug_srcinfo}) {
        elf_debug_section& e = d[id];
        if (!e.present || !e.size) continue;
        // These stay in memory until the load ends. debug() uses a filled buffer as it is, and
        // relocate_debug_sections changes it in place.
        read_section(e);
    }
    // The symbol names: .strtab, or .shstrtab when there is none.
    const elf_debug_section& names = d[eds_strtab].present ? d[eds_strtab] : d[eds_shstrtab];
    if (d[eds_symtab].present && names.present) read_table(names.offset, names.size, s.strings);
    else s.strings.assign(1, 0);
    job.source_position += names.present ? names.size : 0;
    s.symbol_index = 0;
    // The division drops an incomplete entry at the end: 40 bytes hold two symbols of 16.
    s.symbol_count = d[eds_symtab].present ? d[eds_symtab].size / elf_sym_size : 0;
    // With CODESEC no code has been copied yet, as the headers had to be known first; otherwise
    // the segments are already done.
    if (s.options.code_sections) {
        s.sh_index = 0;
        s.step = elf_step::section_data;
    } else {
        s.step = elf_step::symbols;
    }
}

// --- section data (CODESEC) -------------------------------------------------------------------------

int elf_reader::section_data() {
    while (s.sh_index < s.e_shnum) {
        // As in segments(), the index moves on first, so the walk resumes behind the section that
        // copy() has just finished.
        const uint32_t i = s.sh_index++;
        const symdb_section* sec = s.sections[i];
        const uint32_t offset = s.section_offsets[i], size = s.section_sizes[i];
        // A null pointer means not allocated, and offset 0 that the file holds no bytes for it.
        if (!sec || offset == 0 || offset == 0xFFFFFFFFu || size == 0) continue;
        check_range(offset, size);
        if (job.settings.load_code) {
            seek(offset);
            // The start after placement, so a section that RELOC moved is loaded at its new
            // address.
            s.copy_address = sec->start;
            s.copy_class = sec->access_class;
            s.copy_left = size;
            s.step = elf_step::copy;
            return 1;
        }
        uint32_t a = sec->start, n = size;
        const uint8_t* none = nullptr;
        if (job.services.clip_to_range(job, &a, &n, &none)) symdb_add_load_range(st(), a, sec->access_class, n);
    }
    s.step = elf_step::symbols;
    return 1;
}

// --- symbols ------------------------------------------------------------------------------------------

void elf_reader::one_symbol(uint32_t index, const uint8_t* e) {
    // Two jobs in a fixed order: first the value is recorded by index for the relocations, then
    // the filters decide whether a label is made. Relocations often refer to section symbols,
    // which have no name, so recording must not depend on the filters.
    const uint32_t st_name = u32(e);
    uint32_t value = u32(e + 4);
    const uint32_t size = u32(e + 8);
    const uint8_t info = e[12], other = e[13];
    const uint32_t shndx = u16(e + 14);
    if (s.relocating) {
        if (shndx == shn_undef) return;
        // Reserved indexes such as shn_common normally lie beyond the table, and sections that are
        // not allocated have a null slot; neither gets a displacement.
        if (shndx < s.sections.size() && s.sections[shndx]) {
            value += uint32_t(s.displacement[shndx]);
        }
        if (index < s.symbol_values.size()) s.symbol_values[index] = value;
    } else if (s.relocatable && index < s.symbol_values.size()) {
        s.symbol_values[index] = value;
    }
    if (st_name == 0) return;
    // The limit leaves out the NUL that was appended, so name points at a byte of the file's own
    // table.
    if (st_name >= s.strings.size() - 1) load_error_wrong_item(job);
    const uint32_t type = info & 0xF;
    uint32_t cls = 0;
    // Symbols of other types, section and file symbols among them, make no label.
    if (type == stt_notype || type == 13) cls = job.classes.neutral;
    else if (type == stt_object) cls = job.classes.data;
    else if (type == stt_func) cls = job.classes.program;
    else return;
    (void)other;
    char* name = s.strings.data() + st_name;
    size_t length = std::strlen(name);
    // Applies to GHS and GHILLS. A dot in second place drops names such as "_.x" unless ANYSYM is
    // given. Otherwise a dot at the end or third from the end marks a suffix: names starting with
    // a dot are dropped, the rest are cut at their first dot, so "count.12" becomes "count" and
    // "a.b.12", having its dot in second place, stays whole.
    if (s.options.dialect) {
        if (length > 1 && name[1] == '.') {
            if (!s.options.any_symbols && (name[0] == '_' || name[0] == '.')) return;
        } else if ((length && name[length - 1] == '.') || (length > 2 && name[length - 3] == '.')) {
            if (name[0] == '.') return;
            const char* dot = std::strchr(name, '.');
            if (dot) length = size_t(dot - name);
        }
    }
    const bool common = s.relocating && shndx == shn_common;
    // This also removes undefined symbols, which usually have value 0, when there is no RELOC. A
    // common symbol is let through because its value is an alignment, not an address.
    if (value == 0 && !s.options.zero_symbols && !s.options.any_symbols && !common) return;
    // Declared outside the branch because name may point into it until symdb_add_symbol has been
    // called.
    std::string generated;
    if (length > elf_name_max) {
        // The counter is kept in the state, so the names "@1", "@2" and so on stay distinct across
        // time slices.
        generated = "@" + std::to_string(++s.generated_names);
        name = generated.data();
        length = generated.size();
    }
    symdb_symbol h{};
    h.start = value;
    // The end is inclusive, so a label of size 0 ends one below its start: 0x2000 gives 0x1FFF.
    h.end = value + size - 1;
    h.access_class = cls;
    h.kind = symk_label;
    // The binding is in the upper four bits. Anything that is not local counts as global, weak
    // symbols included.
    h.flags = (info >> 4) == stb_local ? elf_flags_local : elf_flags_global;
    h.parent = s.global_module;
    symdb_symbol* sym = symdb_add_symbol(st(), h, name, int(length));
    if (common) {
        elf_common_symbol c;
        c.alignment = value;
        c.size = size;
        c.index = index;
        c.symbol = sym;
        // Inserting before the first entry of equal or larger alignment keeps the list ascending;
        // symbols of equal alignment end up in reverse order of reading.
        auto at = std::find_if(s.commons.begin(), s.commons.end(),
                               [&](const elf_common_symbol& o) { return o.alignment >= c.alignment; });
        s.commons.insert(at, c);
    }
}

// Common symbols from the start of "COMMON", smallest alignment first.
void elf_reader::allocate_commons() {
    const symdb_section* common = s.sections.size() > s.common_slot ? s.sections[s.common_slot] : nullptr;
    uint32_t base = common ? common->start : 0;
    for (elf_common_symbol& c : s.commons) {
        // Rounds up to the next multiple: base 0x1002 with alignment 4 gives 0x1004. Alignments 0
        // and 1 need no rounding, and skipping them also avoids a division by zero.
        if (c.alignment > 1) base = (base + c.alignment - 1) / c.alignment * c.alignment;
        if (c.symbol) {
            auto* sym = static_cast<symdb_symbol*>(c.symbol);
            sym->start = base;
            sym->end = base + c.size - 1;
        }
        // Until now the slot held the alignment. Relocations against the symbol need its address,
        // so this has to run before relocate_debug_sections.
        if (c.index < s.symbol_values.size()) s.symbol_values[c.index] = base;
        base += c.size;
    }
}

// Walks the symbol table sequentially over as many slices as needed, then prepares the debug
// sections and chooses the first debug reader.
int elf_reader::symbols() {
    const elf_debug_section& tab = s.debug[eds_symtab];
    // The seek is done for the first symbol alone; later slices continue from the file position,
    // which must not be moved in between.
    if (s.symbol_index == 0 && s.symbol_count) seek(tab.offset);
    uint8_t e[elf_sym_size];
    while (s.symbol_index < s.symbol_count) {
        read_exact(e, elf_sym_size);
        one_symbol(s.symbol_index, e);
        ++s.symbol_index;
        job.source_position += elf_sym_size;
        // The index has already moved on, so the next slice starts with the following symbol and
        // never seeks again.
        if (s.symbol_index % 10 == 0 && past_deadline()) return 1;
    }
    if (s.relocating) {
        allocate_commons();
        relocate_debug_sections();
    } else if (s.relocatable) {
        // An object file's debug information is only whole with its
        // relocations applied (sections at their link addresses, 0).
        relocate_debug_sections();
    }
    // The marks separate the labels made here from what the debug readers add. They have to be set
    // after the last symbol and before the first debug reader, since elf_relocate_symbols relies
    // on that border.
    elf_mark_debug_records(job, s.debug_marks);
    const elf_debug_section* d = s.debug;
    if (d[eds_debug_info].present || d[eds_debuginfo].present) {
        job.format_name = "ELF/DWARF2";
        // Remembered for begin_stabs, which names the format mixed when stabs are found as well.
        s.had_dwarf = true;
    } else if (d[eds_debug].present) {
        job.format_name = "ELF/DWARF";
        s.had_dwarf = true;
    }
    // An empty ".debug_info" is treated like a missing one, though it still decides the format
    // name above.
    s.step = d[eds_debug_info].present && d[eds_debug_info].size ? elf_step::debug : after_dwarf2();
    return 1;
}

// What follows the DWARF 2 stages: the DWARF 1 reader when there is a
// ".debug", else the finish.
elf_step elf_reader::after_dwarf2() const {
    const elf_debug_section& d = s.debug[eds_debug];
    return d.present && d.size ? elf_step::dwarf1 : elf_step::finish;
}

// --- the DWARF stage ------------------------------------------------------------------------------

// The entry reader over the debug sections (each read whole, or its
// relocated copy); it works in time slices like the other steps.
int elf_reader::debug() {
    // The section views are built once, before the reader has started; later slices go straight on
    // to dwarf_read_units.
    dwarf_state& dw = s.dwarf;
    if (!dw.started) {
        static constexpr struct {
            int eds;
            int dws;
        } map[] = {{eds_debug_info, dws_info},         {eds_debug_abbrev, dws_abbrev},
                   {eds_debug_str, dws_str},           {eds_debug_loc, dws_loc},
                   {eds_debug_ranges, dws_ranges},     {eds_debug_rnglists, dws_rnglists},
                   {eds_debug_loclists, dws_loclists}, {eds_debug_str_offsets, dws_str_offsets},
                   {eds_debug_addr, dws_addr},         {eds_debug_line_str, dws_line_str},
                   {eds_debug_frame, dws_frame},       {eds_eh_frame, dws_eh_frame},
                   {eds_debug_line, dws_line},         {eds_debug_macinfo, dws_macinfo},
                   {eds_debug_macro, dws_macro}};
        dw.sections = dwarf_sections{};
        dw.sections.big_endian = s.big_endian;
        dw.sections.info_alignment = s.debug[eds_debug_info].alignment;
        for (const auto& m : map) {
            elf_debug_section& e = s.debug[m.eds];
            if (!e.present || !e.size) continue;
            // A filled buffer was read earlier or holds the relocated copy. Reading it again would
            // lose the relocations.
            if (e.data.empty()) {
                read_section(e);
            }
            dwarf_section_view& v = dw.sections.sec[m.dws];
            // The view points into the buffer without owning it, so e.data must not be resized or
            // cleared while the DWARF stages run.
            v.data = e.data.data();
            v.size = uint32_t(e.data.size());
            v.bias = e.address;
            v.present = true;
        }
        // .debug_frame is kept without FRAME too: locals need its rules.
        dwarf_begin_info(job, dw);
    }
    if (dwarf_read_units(job, dw)) return 1;
    // Ends the entry stage alone: the same state is handed on to the line, frame and macro stages.
    dwarf_end(dw);
    s.step = elf_step::lines;
    return 1;
}

// The line programs of the units (unless NOLINES).
int elf_reader::lines() {
    if (dwarf_read_lines(job, s.dwarf, s.lines)) return 1;
    // The frame step is left out without FRAME; macros() makes its own test and passes straight
    // through without MACRO.
    s.step = job.settings.frame ? elf_step::frames : elf_step::macros;
    return 1;
}

// The call-frame rows (FRAME), after the lines.
int elf_reader::frames() {
    if (dwarf_read_frames(job, s.dwarf, s.frames)) return 1;
    s.step = elf_step::macros;
    return 1;
}

// The macro lists (MACRO).
int elf_reader::macros() {
    if (job.settings.macro && dwarf_read_macros(job, s.dwarf, s.macros)) return 1;
    s.step = after_dwarf2();
    return 1;
}

// --- the DWARF 1 reader ---------------------------------------------------------------------------

int elf_reader::dwarf1() {
    // Built like debug(): the views are set up once over buffers that s.debug owns, and a
    // relocated copy is used in place of the file's bytes.
    dwarf1_state& d1 = s.dwarf1;
    if (!d1.started) {
        static constexpr struct {
            int eds;
            int d1s;
        } map[] = {{eds_debug, d1s_debug}, {eds_line, d1s_line}, {eds_debug_srcinfo, d1s_srcinfo},
                   {eds_debug_sfnames, d1s_sfnames}};
        d1.big_endian = s.big_endian;
        for (const auto& m : map) {
            elf_debug_section& e = s.debug[m.eds];
            if (!e.present || !e.size) continue;
            if (e.data.empty()) {
                read_section(e);
            }
            dwarf_section_view& v = d1.sec[m.d1s];
            v.data = e.data.data();
            v.size = uint32_t(e.data.size());
            v.bias = e.address;
            v.present = true;
        }
        dwarf1_start(job, d1);
    }
    if (dwarf1_read_entries(job, d1)) return 1;
    dwarf1_end(d1);
    // NOLINES skips the line step here, so dwarf1_lines need not test for it.
    s.step = s.options.no_lines ? elf_step::finish : elf_step::dwarf1_lines;
    return 1;
}

// Its line tables: with INCLUDE and ".debug_srcinfo" split into the files
// the source information names.
int elf_reader::dwarf1_lines() {
    dwarf1_state& d1 = s.dwarf1;
    // Both conditions stay the same during a load, so every slice continues with the same one of
    // the two readers.
    const bool switching = job.settings.include && d1.sec[d1s_srcinfo].present;
    if (switching ? dwarf1_read_lines_srcinfo(job, d1) : dwarf1_read_lines(job, d1)) return 1;
    s.step = elf_step::finish;
    return 1;
}

// --- relocation of the debug sections ---------------------------------------------------------

// The debug sections that relocation sections may move.
constexpr int debug_relocation_ids[] = {eds_debug_info, eds_debug_line,     eds_debug_frame,    eds_debug_loc,
                                        eds_debug,      eds_line,           eds_stab,           eds_debug_ranges,
                                        eds_debug_rnglists, eds_debug_loclists, eds_debug_addr};

// The debug sections that carry addresses are relocated in memory, each
// by its ".rela"/".rel" section: the debug readers read the copies.
bool elf_reader::debug_relocated() const {
    // Under RELOC, relocated debug sections already carry the displacements through the symbol
    // values. finish() asks here so that the addresses are not moved a second time.
    for (int id : debug_relocation_ids) {
        const elf_debug_section& d = s.debug[id];
        if (d.present && d.rel_size && d.size) return true;
    }
    return false;
}

// Needs final values in symbol_values, so it runs after the whole symbol table and the common
// symbols are done.
void elf_reader::relocate_debug_sections() {
    for (int id : debug_relocation_ids) {
        elf_debug_section& d = s.debug[id];
        if (!d.present || !d.rel_size || !d.size) continue;
        // Sections read whole already (.debug_loc) are relocated in place.
        std::vector<uint8_t> bytes = std::move(d.data);
        // A buffer of full size is used as it is; any other, normally an empty one, is filled from
        // the file.
        if (bytes.size() != d.size) {
            bytes.resize(d.size);
            read_at(d.offset, bytes.data(), d.size);
        }
        std::vector<uint8_t> rel(d.rel_size);
        read_at(d.rel_offset, rel.data(), d.rel_size);
        if (!elf_apply_relocations(job, bytes, rel.data(), d.rel_size, d.rela)) load_error_wrong_item(job);
        // Put back into the section entry, where the readers find a filled buffer and do not go to
        // the file.
        d.data = std::move(bytes);
    }
}

// --- finishing ------------------------------------------------------------------------------------------

int elf_reader::finish() {
    // The order below matters: debug addresses are moved before the merges compare them with
    // labels, types are merged before symbols, and lines are sorted last, when their addresses are
    // final apart from a load offset.
    const elf_debug_section* d = s.debug;
    // Debug information of sections RELOC moved, unless relocation
    // sections already moved it.
    if (s.relocating && !debug_relocated()) elf_relocate_symbols(job, s.debug_marks);
    elf_free_dwarf_tables(job);
    // C++ units: their names are demangled from now on.
    if (elf_cplus_seen(job)) {
        // Prepared before it is switched on, so a failure leaves demangling off.
        if (!demangler_prepare(st().demangle)) load_abort_out_of_memory(job);
        st().demangle.enabled = true;
    }
    elf_merge_types(job);
    // The symbol merge (it completes the types: generated names of the
    // nameless types and the sizes of arrays).
    elf_merge_symbols(job);
    // The DWARF reader's line-sort flags: own column ranges, and every
    // record of a line kept when the rows of all files were read.
    int flags = 0;
    if (!job.elf.dwarf.units.empty()) flags = line_opt_own_column | (job.settings.include ? line_opt_multi : 0);
    if (job.settings.columns) flags |= line_opt_columns;
    symdb_sort_lines(st(), flags);
    if (d[eds_stab].present && d[eds_stabstr].present && d[eds_stab].size) {
        // The load offset is not applied on this path: stabs() does it at its end, so that the
        // records of the stabs reader move along and everything moves once.
        begin_stabs();
        return 1;
    }
    // A load offset (not an address window) moves the whole program.
    if (job.address_given && !job.range_given && job.address.offset) shift_program(job.address.offset);
    s.step = elf_step::done;
    return 0;
}

// The stabs reader over ".stab" and ".stabstr", with the shared settings
// of the ELF options; a relocated ".stab" is read from its copy.
void elf_reader::begin_stabs() {
    // Runs after the merges, so the lists' tails must be found again before the stabs reader adds
    // its records.
    const elf_debug_section& stab = s.debug[eds_stab];
    const elf_debug_section& strs = s.debug[eds_stabstr];
    job.format_name = s.had_dwarf ? "ELF/MIXED" : "ELF/STABS";
    elf_find_list_tails(job);
    stabs_options& o = job.stabs.options;
    const elf_options& e = s.options;
    o.cpp = e.cpp || e.cfront;
    o.cfront = e.cfront;
    // The stabs reader is told of GHILLS alone; GHS has the same field at 1 and does not set this.
    o.ghills = e.dialect == 2;
    o.any_symbols = e.any_symbols;
    o.pack = e.pack;
    o.chill = e.chill;
    o.gcc3 = e.gcc3;
    o.fpu = e.fpu;
    o.chained = e.chained_stab;
    job.stabs.global_module = s.global_module;
    job.stabs.big_endian = s.big_endian;
    // Installed just when RELOC moved sections and ".stab" brings no relocations of its own; with
    // them the copy already holds moved values, and the callback would add the displacement twice.
    if (s.relocating && !stab.rel_size) job.stabs.relocate = elf_stabs_relocate;
    check_range(strs.offset, strs.size);
    if (!stab.data.empty()) {
        // The reader gets a pointer into stab.data, which therefore has to stay until
        // stabs_finish. The strings are taken from the file in both cases.
        stabs_open_memory(job, stab.data.data(), uint32_t(stab.data.size()), strs.offset);
    } else {
        check_range(stab.offset, stab.size);
        seek(stab.offset);
        stabs_open(job, stab.size, strs.offset);
    }
    s.step = elf_step::stabs;
}

// While this returns 1 the step stays at stabs, and the next elf_read call comes straight back
// here.
int elf_reader::stabs() {
    if (stabs_read_elf(job, s.big_endian)) return 1;
    if (job.address_given && !job.range_given && job.address.offset) shift_program(job.address.offset);
    s.step = elf_step::done;
    return 0;
}

int elf_reader::run() {
    for (;;) {
        switch (s.step) {
        case elf_step::header: header(); break;
        case elf_step::segments:
            if (!segments()) return 0;
            break;
        // The result is not needed: a copy cut short by the clock leaves the step as it is, and
        // the test after the switch ends the slice.
        case elf_step::copy: copy(); break;
        case elf_step::section_headers: section_headers(); break;
        case elf_step::section_data: section_data(); break;
        case elf_step::symbols: symbols(); break;
        case elf_step::debug: debug(); break;
        case elf_step::lines: lines(); break;
        case elf_step::frames: frames(); break;
        case elf_step::macros: macros(); break;
        case elf_step::dwarf1: dwarf1(); break;
        case elf_step::dwarf1_lines: dwarf1_lines(); break;
        case elf_step::finish:
            if (!finish()) return 0;
            break;
        case elf_step::stabs: return stabs();
        case elf_step::done: return 0;
        default: s.step = elf_step::finish; break;
        }
        // A load that is complete reports 0 even if the time ran out in its last step.
        if (past_deadline()) return s.step == elf_step::done ? 0 : 1;
    }
}

}  // namespace

// Applies the entries to the section image in memory. False means an entry outside the section or
// the symbol table, or a type not handled; earlier entries have been applied by then, so the image
// must not be used.
bool elf_apply_relocations(load_job& job, std::vector<uint8_t>& section, const uint8_t* entries, uint32_t size,
                           bool rela) {
    const elf_state& s = job.elf;
    auto u32 = [&](const uint8_t* p) { return s.big_endian ? get_u32be(p) : get_u32le(p); };
    auto put = [&](uint8_t* p, uint32_t v) {
        if (s.big_endian) put_u32be(p, v);
        else put_u32le(p, v);
    };
    // Rela entries have a third word, the addend; rel entries keep it in the section itself.
    const uint32_t entry = rela ? 12 : 8;
    // An incomplete entry at the end is left out.
    for (uint32_t at = 0; at + entry <= size; at += entry) {
        const uint32_t offset = u32(entries + at), info = u32(entries + at + 4);
        // An info word of 0x501 means type 1 against symbol 5.
        const uint32_t type = info & 0xFF, sym = info >> 8;
        // Type 0 asks for nothing, so its other fields are not checked.
        if (type == 0) continue;
        // Four bytes are patched, and the 64-bit sum keeps an offset near 0xFFFFFFFF from wrapping
        // to a small number.
        if (uint64_t(offset) + 4 > section.size() || sym >= s.symbol_values.size()) return false;
        uint8_t* word = section.data() + offset;
        const uint32_t value = s.symbol_values[sym];
        if (rela) {
            const uint32_t addend = u32(entries + at + 8);
            // Type 1 replaces the word, whatever it held, by symbol value plus addend. Type 8 uses
            // neither and moves the word by the displacement of ".text".
            if (type == 1) put(word, value + addend);
            else if (type == 8) put(word, u32(word) + uint32_t(s.text_displacement));
            else return false;
        } else {
            // The old word is the addend here: a word of 0x10 against a symbol at 0x4000 becomes
            // 0x4010. The three types are all handled as a full 32-bit addition.
            if (type == 1 || type == 2 || type == 18) put(word, u32(word) + value);
            else return false;
        }
    }
    return true;
}

// Called by the stabs reader through job.stabs.relocate. The type decides which section's
// displacement applies; types not listed carry no address to move and return the value unchanged.
uint32_t elf_stabs_relocate(const load_job& job, uint32_t value, int stab_type) {
    const elf_state& s = job.elf;
    switch (stab_type) {
    case 6: case 7: case 38: case 39: return value + uint32_t(s.data_displacement);
    case 8: case 9: case 40: case 41: return value + uint32_t(s.bss_displacement);
    case 36: case 37: case 68: case 69: case 100: case 101: case 192: case 193: case 224: case 225:
        return value + uint32_t(s.text_displacement);
    default: return value;
    }
}

void elf_state_reset(elf_state& s) { s = elf_state{}; }

int elf_prepare(load_job& job) {
    // The options and RELOC requests are part of this state, so the reset must come before
    // elf_parse_options fills them.
    elf_state_reset(job.elf);
    stabs_prepare(job);
    return 0;
}

int elf_read(load_job& job) {
    if (!job.symbols) load_error_wrong_item(job);
    // The deadline is new for each call, while the position in the file and the current step come
    // from job.elf.
    elf_reader r{job, job.elf, ticks_ms() + job.time_slice_ms};
    return r.run();
}

void elf_finish(load_job& job) {
    elf_state& s = job.elf;
    s.buffer.clear();
    // Clearing a vector keeps its memory, and the copy buffer may be large, so its storage is
    // given back explicitly.
    s.buffer.shrink_to_fit();
    s.program_headers.clear();
    s.strings.clear();
    s.section_names.clear();
    s.symbol_values.clear();
    s.commons.clear();
    stabs_finish(job);
    // Comes after stabs_finish because the stabs reader may have been opened on one of these
    // buffers.
    for (elf_debug_section& d : s.debug) d.data.clear();
}

}  // namespace ksx
