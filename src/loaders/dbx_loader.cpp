/*
 * Reads an a.out executable in steps: the header fixes byte order and file layout, text and data
 * are copied to the target in blocks, then the symbol table goes to the stabs or the XCOFF reader.
 * The progress is kept in job.stabs (phase, section_index, section_done), so dbx_read can stop
 * when its time slice is spent and a later call resumes there. In the header and loading phases a
 * result of 1 asks for another call and 0 means finished. dbx_options has to run first, because
 * the header phase turns its address arguments into section addresses.
 */
#include "loaders/dbx_loader.h"

#include <algorithm>
#include <cstring>

#include "base/bytes.h"
#include "debug/argument_reader.h"
#include "debug/register_file.h"
#include "expr/evaluator.h"
#include "loaders/load_frame.h"
#include "loaders/load_options.h"
#include "loaders/stabs_reader.h"
#include "loaders/xcoff_reader.h"
#include "symbols/symdb_build.h"
#include "symbols/symdb_state.h"

namespace ksx {

namespace {

enum : uint32_t {
    // The magics are the traditional octal 0407, 0410 and 0413. A first symbol word above
    // xcoff_name_threshold has a top byte of at least 0x20, the first printable ASCII character.
    aout_header_size = 32,
    omagic = 0x107,
    nmagic = 0x108,
    zmagic = 0x10B,
    xcoff_name_threshold = 0x20000000,
};

constexpr command_record dopt(cmd_names names, load_option_code code) {
    return cmd_command(names, nullptr).param(uint32_t(code));
}

// A new option needs a case here as well as an entry in dbx_option_table; without the case it
// falls to the default and changes nothing.
void dbx_option(load_job& job, uint32_t code) {
    stabs_options& o = job.stabs.options;
    switch (code) {
    case lo_dbx_anysym: o.any_symbols = true; break;
    case lo_dbx_cpp: o.cpp = true; break;
    case lo_dbx_cfront:
        o.cfront = true;
        o.cpp = true;
        job.settings.include = true;
        break;
    case lo_dbx_packedenum: o.packed_enum = true; break;
    case lo_dbx_ghills: o.ghills = true; break;
    // PACK and FASTPACK share one field, so the later of the two on the command line wins.
    case lo_dbx_pack: o.pack = 1; break;
    case lo_dbx_fastpack: o.pack = 2; break;
    case lo_dbx_limited: o.limited = true; break;
    // Kept as a flag and applied in after_sections, so NOINCLUDE beats the include that CFRONT
    // switches on, whichever comes first.
    case lo_dbx_noinclude: job.stabs.dbx.no_include = true; break;
    default: break;   // PUZZLED, INCLUDE: accepted
    }
}

// One optional address argument; false when left out.
bool address_argument(load_job& job, uint32_t* offset, uint32_t* cls, uint32_t default_class) {
    if (!job.debugger) return false;
    const uint32_t type = parse_argument(*job.debugger, tm_address | tm_empty | arg_slash_ends);
    // On false the outputs keep their old values; callers must look at the result before using
    // them.
    if (type != tm_address) return false;
    const address_value& a = par_result().value.adr;
    *offset = a.offset;
    *cls = (a.mode >> 16) != 0 ? a.mode : default_class;
    return true;
}

struct dbx {
    load_job& job;
    stabs_state& s;
    uint32_t deadline;

    uint32_t u32(const uint8_t* p) const { return s.big_endian ? get_u32be(p) : get_u32le(p); }
    // The signed difference survives a wrap of the 32-bit clock: with a deadline of 5, clock
    // 0xFFFFFFF0 gives -21 (not past) and clock 6 gives 1 (past).
    bool past() const { return int32_t(job.frame.clock_ms() - deadline) > 0; }
    symdb_state& st() { return *job.symbols; }

    void seek(uint32_t at) {
        if (uint32_t(file_seek(job.file, int32_t(at))) != at) load_error_wrong_item(job);
    }

    void header() {
        uint8_t h[aout_header_size];
        const int r = file_read(job.file, h, aout_header_size);
        if (r < 0) load_abort(job);
        if (r != int(aout_header_size)) load_error_eof(job);
        // Only the low 15 bits count, so other information in the upper half of the word does not
        // disturb the match. Bytes 00 02 01 0B give 0x200 in little-endian order, which is no
        // magic, and 0x10B in big-endian order, which is ZMAGIC.
        const uint32_t le = get_u32le(h) & 0x7FFF, be = get_u32be(h) & 0x7FFF;
        // The host is little-endian: its order first.
        if (le == omagic || le == nmagic || le == zmagic) {
            s.big_endian = false;
            s.magic = le;
        } else if (be == omagic || be == nmagic || be == zmagic) {
            s.big_endian = true;
            s.magic = be;
        } else {
            // An unknown magic is no error: the file is taken as big-endian ZMAGIC, and the size
            // checks below still apply.
            load_warning(job, "#load_imagic");
            s.big_endian = true;
            s.magic = zmagic;
        }
        s.zmagic = s.magic == zmagic;
        const uint32_t a_text = u32(h + 4), a_data = u32(h + 8), a_bss = u32(h + 12);
        const uint32_t a_syms = u32(h + 16), a_entry = u32(h + 20);
        const uint32_t a_trsize = u32(h + 24), a_drsize = u32(h + 28);
        // ZMAGIC counts the header as part of the text; without this check the subtraction below
        // would wrap for a small a_text.
        if (s.zmagic && a_text < aout_header_size) load_error_wrong_item(job);
        const uint32_t text_bytes = s.zmagic ? a_text - aout_header_size : a_text;
        // With a_text 0x2000, ZMAGIC has 0x1FE0 text bytes and its data at file offset 0x2000,
        // while the other two have 0x2000 text bytes and data at 0x2020.
        const uint64_t data_offset = s.zmagic ? uint64_t(a_text) : uint64_t(aout_header_size) + a_text;
        // The relocation tables lie between data and symbols and are stepped over. The sums are 64
        // bits wide so that large header fields cannot wrap past the size check.
        const uint64_t symbols = data_offset + a_data + a_trsize + a_drsize;
        const uint64_t size = file_get_size64(job.file);
        if (data_offset + a_data > size || symbols > size || symbols + a_syms > size) load_error_wrong_item(job);
        if (job.services.set_register(job, regw::pc, a_entry) < 0) load_error_exit(job);
        dbx_arguments& a = s.dbx;
        uint32_t text_address = a.load_address_given ? a.load_address : 0;
        // When code is not loaded and no address was given, the entry point serves as the start of
        // text; when it is loaded, the default is 0.
        if (!a.load_address_given && !job.settings.load_code) text_address = a_entry;
        dbx_section* sec = s.sections;
        sec[0] = {text_address, text_bytes, aout_header_size, 0};
        // Data follows the text directly unless it has its own address, and bss follows the data.
        // The bss has file offset 0 because it has no bytes in the file.
        const uint32_t data_address = a.data_address_given ? a.data_address : text_address + text_bytes;
        sec[1] = {data_address, a_data, uint32_t(data_offset), 1};
        sec[2] = {data_address + a_data, a_bss, 0, 2};
        s.symbol_offset = uint32_t(symbols);
        s.string_offset = uint32_t(symbols + a_syms);
        s.symbol_bytes = a_syms;
        // The sections in the symbol database.
        static constexpr struct {
            const char* name;
            uint8_t kind;
        } names[3] = {{"text", 36}, {"data", 35}, {"bss", 19}};
        for (int i = 0; i < 3; ++i) {
            symdb_section r{};
            r.start = sec[i].address;
            // The end is inclusive: 0x200 bytes at 0x1000 end at 0x11FF.
            r.end = sec[i].address + sec[i].size - 1;
            r.access_class = i == 0 ? (a.load_address_given ? a.load_class : job.classes.program)
                                    : (a.data_address_given ? a.data_class : job.classes.data);
            r.kind = names[i].kind;
            symdb_add_section(st(), r, names[i].name, int(std::strlen(names[i].name)));
        }
        job.write_total = uint64_t(text_bytes) + a_data;
        job.source_total = a_syms;
        s.section_index = 0;
        s.section_done = 0;
        s.phase = stabs_phase::loading;
    }

    // The segments into target memory, blocks of at most 4,096 bytes.
    bool loading() {
        if (!job.settings.load_code) {
            // The same index the loop below ends with, as if text and data were done.
            s.section_index = 2;
            return true;
        }
        if (s.buffer.size() < 4096) s.buffer.resize(4096);
        int blocks = 0;
        // Stops before index 2: bss is not written to the target.
        while (s.section_index < 2) {
            const dbx_section& sec = s.sections[s.section_index];
            // The seek happens at the start of a section. A call that resumes in the middle relies
            // on the file position being where the last read left it.
            if (s.section_done == 0) seek(sec.file_offset);
            while (s.section_done < sec.size) {
                const uint32_t n = std::min<uint32_t>(sec.size - s.section_done, std::min<uint32_t>(4096, job.block_size));
                const int r = file_read(job.file, s.buffer.data(), n);
                if (r < 0) load_abort(job);
                if (uint32_t(r) != n) load_error_eof(job);
                uint32_t addr = sec.address + s.section_done, len = n;
                const uint8_t* data = s.buffer.data();
                // Clipping may change address, length and data pointer together. Progress below
                // still counts the full n, so section_done stays in step with the file position.
                if (job.services.clip_to_range(job, &addr, &len, &data) && len) {
                    address_value at{};
                    at.offset = addr;
                    const dbx_arguments& a = s.dbx;
                    // The same choice of class as in header(), so the bytes land in the class
                    // recorded for the section.
                    at.mode = s.section_index == 0 ? (a.load_address_given ? a.load_class : job.classes.program)
                                                   : (a.data_address_given ? a.data_class : job.classes.data);
                    if (job.services.write_block(job, at, len, data) < 0) load_error_exit(job);
                }
                s.section_done += n;
                job.bytes_done += n;
                // The clock is looked at after every tenth block, once the counters are updated,
                // so the next call goes on with the following block.
                if (++blocks % 10 == 0 && past()) return false;
            }
            ++s.section_index;
            s.section_done = 0;
        }
        return true;
    }

    int after_sections() {
        if (!job.settings.load_symbols || s.symbol_bytes == 0) {
            s.phase = stabs_phase::done;
            return 0;
        }
        // Done after option parsing has ended, so it has the last word on include.
        if (s.dbx.no_include) job.settings.include = false;
        s.data_offset = 0;
        seek(s.symbol_offset);
        uint8_t first[12];
        const int r = file_read(job.file, first, sizeof first);
        if (r < 0) load_abort(job);
        // An a.out entry starts with an offset into the string table, normally a small number,
        // whereas a name such as ".mai" reads as 0x2E6D6169. A short read goes to the stabs
        // reader.
        if (r == int(sizeof first) && u32(first) > xcoff_name_threshold) {
            // An XCOFF symbol table (its entries begin with name characters).
            job.format_name = "DBX/XCOFF";
            seek(s.symbol_offset);
            xcoff_symbols_open(job, s.symbol_bytes, s.string_offset);
            s.phase = stabs_phase::xcoff;
            return 1;
        }
        // The probe above moved the file position by up to 12 bytes; the reader has to start at
        // the first entry.
        seek(s.symbol_offset);
        stabs_open(job, s.symbol_bytes, s.string_offset);
        return 1;
    }

    int run() {
        switch (s.phase) {
        case stabs_phase::header:
            header();
            return 1;
        case stabs_phase::loading:
            if (!loading()) return 1;
            // The call that finishes the segments also chooses the symbol reader, or ends the load
            // when symbols are not wanted.
            return after_sections();
        case stabs_phase::symbols: return stabs_read(job, false);
        case stabs_phase::xcoff: return xcoff_read_symbols(job, !s.big_endian);
        default: return 0;
        }
    }
};

}  // namespace

constexpr command_record dbx_option_table[] = {
    cmd_header(),
    dopt({"AS", "ANYSYM"}, lo_dbx_anysym).label(" AnySym  "),
    dopt("CPP", lo_dbx_cpp).label("   CPP   "),
    dopt("CFRONT", lo_dbx_cfront).label(" CFRONT  "),
    dopt({"PE", "PACKEDENUM"}, lo_dbx_packedenum).label("PackEnum "),
    dopt("GHILLS", lo_dbx_ghills).label(" GHILLS  "),
    dopt("PACK", lo_dbx_pack).label("  PACK   "),
    dopt("FASTPACK", lo_dbx_fastpack).label("FASTPACK "),
    dopt("LIMITED", lo_dbx_limited).label(" LIMITED "),
    dopt({"NI", "NOINCLUDE"}, lo_dbx_noinclude).no_softkey(),
    dopt({"P", "PUZZLED"}, lo_dbx_puzzled).no_softkey(),
    dopt({"I", "INCLUDE"}, lo_dbx_include).no_softkey(),
    cmd_include(load_option_table),
    cmd_end(),
};

// The arguments are positional: text address, data address, code offset, data offset, then the
// options. The order of these calls is the order on the command line.
void dbx_options(load_job& job) {
    dbx_arguments& a = job.stabs.dbx;
    a.load_address_given = address_argument(job, &a.load_address, &a.load_class, job.classes.program);
    a.data_address_given = address_argument(job, &a.data_address, &a.data_class, job.classes.data);
    // Receives the access class of the two offsets, which is not used afterwards.
    uint32_t cls = 0;
    a.code_offset_given = address_argument(job, &a.code_offset, &cls, job.classes.program);
    if (a.code_offset_given) a.data_offset_given = address_argument(job, &a.data_offset, &cls, job.classes.data);
    load_parse_options(job, dbx_option_table, dbx_option);
}

int dbx_read(load_job& job) {
    // Needed even for a load without symbols, since header() enters the sections in the database.
    if (!job.symbols) load_error_wrong_item(job);
    // The object lives for one call, so each call gets a fresh deadline.
    dbx d{job, job.stabs, job.frame.clock_ms() + job.time_slice_ms};
    return d.run();
}

}  // namespace ksx
