/*
 * Reads a SAUF object stream record by record, writing code bytes to the target and entering
 * modules, sections and linker symbols in the symbol database. sauf_prepare must run before
 * sauf_parse_options, since it resets the state that holds the parsed option. sauf_read then works
 * in time slices: it returns 1 to be called again and 0 once the end record is handled. Progress
 * lives in job.sauf, so a fresh sauf_reader can carry on where the last one stopped. Data bytes
 * are gathered into one contiguous block that flush() writes out, while debug records go to the
 * sauf_debug functions.
 */
#include "loaders/sauf_loader.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "base/bytes.h"
#include "files/file_layer.h"
#include "loaders/load_frame.h"
#include "loaders/load_options.h"
#include "symbols/symdb_build.h"
#include "symbols/symdb_lines.h"
#include "symbols/symdb_records.h"
#include "symbols/symdb_state.h"
#include "symbols/type_names.h"

namespace ksx {

namespace {

// Record types are the even codes. rec_first and rec_last bound the raw type byte instead, so
// rec_last is odd: 161 is type 160 with a two-byte length.
enum : uint32_t {
    rec_header = 4,
    rec_module = 6,
    rec_section = 8,
    rec_linker_symbol = 20,
    rec_load_position = 32,
    rec_data = 38,
    rec_skip = 40,
    rec_repeat = 42,
    rec_end = 126,
    rec_first = 4,
    rec_last = 161,
    length_max = 0xFFFC,
    processor_powerpc = 4,
    clock_every = 10,
};

// Lives for one sauf_read call. type and body describe the last complete record and are
// overwritten by next_record(); whatever must outlast a pause belongs in s.
struct sauf_reader {
    load_job& job;
    sauf_state& s;
    uint32_t deadline;
    uint32_t type = 0;
    std::vector<uint8_t> body;

    symdb_state& st() { return *job.symbols; }
    [[noreturn]] void wrong() { load_error_wrong_item(job); }
    // Callers index body directly after this check, so they rely on load_error_wrong_item not
    // returning.
    void need(uint32_t n) const {
        if (body.size() < n) load_error_wrong_item(job);
    }
    uint16_t u16(uint32_t at) {
        need(at + 2);
        return get_u16be(body.data() + at);
    }
    uint32_t u32(uint32_t at) {
        need(at + 4);
        return get_u32be(body.data() + at);
    }
    uint8_t u8(uint32_t at) {
        need(at + 1);
        return body[at];
    }

    int byte() {
        uint8_t b = 0;
        const int r = file_read(job.file, &b, 1);
        if (r < 0) load_abort(job);
        return r == 1 ? b : -1;
    }

    // One record: its even type and body; false at the end of the file.
    bool next_record() {
        const int t = byte();
        if (t < 0) return false;
        if (t < int(rec_first) || t > int(rec_last)) wrong();
        uint32_t length = 0;
        // Raw type 127 carries one byte here and no body, and it becomes 126, the end record, once
        // the low bit is cleared.
        if (t == 127) {
            // Otherwise the low bit selects the length form. The bytes 39, 0x01, 0x00 announce a
            // data record (38) with a 256-byte body; an even 38 has a single length byte.
            if (byte() < 0) load_error_eof(job);
        } else if (t & 1) {
            const int hi = byte(), lo = byte();
            if (hi < 0 || lo < 0) load_error_eof(job);
            length = uint32_t(hi) << 8 | uint32_t(lo);
            if (length > length_max) wrong();
        } else {
            const int l = byte();
            if (l < 0) load_error_eof(job);
            length = uint32_t(l);
        }
        body.resize(length);
        if (length) {
            const int r = file_read(job.file, body.data(), length);
            if (r < 0) load_abort(job);
            if (uint32_t(r) != length) load_error_eof(job);
        }
        if (byte() < 0) load_error_eof(job);   // the check byte
        type = uint32_t(t) & ~1u;
        return true;
    }

    // --- modules and sections -----------------------------------------------------------------

    void header() {
        need(9);
        if (body[6] != 2) wrong();
        s.module_count = u16(1);
        s.modules.clear();
        // The count comes from the file, so the reservation is capped; the vector still grows past
        // 1024 when more modules arrive.
        s.modules.reserve(std::min<uint32_t>(s.module_count, 1024));
        // The entry point is kept as module, section and offset because no section is known yet.
        // end_of_file() turns it into an address.
        if (body[8] == 4) {
            s.entry = true;
            s.entry_module = u16(9);
            s.entry_section = u16(11);
            s.entry_offset = u32(13);
        }
        s.header_seen = true;
        sauf_debug_start(job);
    }

    void module() {
        need(14);
        if (s.modules.size() >= s.module_count) wrong();
        if (body[9] != 8 || (body[10] & 0x7F) != processor_powerpc) wrong();
        const uint32_t n = body[13];
        // The first check reaches the name length at byte 13, and this one covers the name itself,
        // which is passed on with a length rather than a terminator.
        need(14 + n);
        sauf_module m;
        m.flags = body[0];
        m.section_count = u16(1);
        symdb_module h{};
        h.kind = symk_module;
        h.flags = symf_global | symf_memory;
        // A start above the end marks an empty range; section() tests for this to tell the first
        // code range from a later one.
        h.start = 0xFFFFFFFFu;
        h.end = 0;
        h.access_class = job.classes.program;
        h.parent = st().build.current;
        m.record = symdb_add_module(st(), h, reinterpret_cast<const char*>(body.data() + 14), int(n));
        s.modules.push_back(std::move(m));
        // Section and linker symbol records carry no module number, so they attach to this module
        // until another module or load position record changes it.
        s.current = int(s.modules.size()) - 1;
        s.wide_addresses = (body[10] & 0x80) != 0;
    }

    void section() {
        if (s.current < 0) wrong();
        sauf_module& m = s.modules[size_t(s.current)];
        if (m.sections.size() >= m.section_count) wrong();
        uint32_t at = 1;
        need(1);
        if (body[0] & 0x08) at += 8;
        uint32_t start = u32(at);
        at += 4;
        if (s.wide_addresses) {
            start += u32(at);
            at += 4;
        }
        const uint32_t size = u32(at);
        const uint32_t a = u32(at + 4);
        // Steps over size, attributes and four unread bytes to the name length. Without the
        // optional parts, start is at 1, size at 5, attributes at 9 and the name length at 17.
        at += 12;
        const uint32_t n = u8(at);
        need(at + 1 + n);
        sauf_section sec;
        sec.start = start;
        // The end is inclusive: start 0x1000 with size 0x200 gives 0x11FF. Size zero puts the end
        // just below the start.
        sec.end = start + size - 1;
        const uint32_t cls = (a >> 12) & 0xF;   // the high four bits of byte 2
        // Attributes 0x0000100C give class 1, thus the data class, and low byte 0x0C, which sets
        // flag 4 below.
        sec.access_class = cls == 0 ? job.classes.program : cls <= 2 ? job.classes.data : job.classes.neutral;
        const uint8_t kinds = uint8_t(a);
        if (kinds & 0xC0) sec.flags |= 1;
        if (kinds & 0x30) sec.flags |= 2;
        if (kinds & 0x0C) sec.flags |= 4;
        if (kinds & 0x03) sec.flags |= 0x20;
        m.sections.push_back(sec);
        symdb_section r{};
        r.start = sec.start;
        r.end = sec.end;
        r.access_class = sec.access_class;
        r.kind = sec.flags;
        symdb_add_section(st(), r, reinterpret_cast<const char*>(body.data() + at + 1), int(n));
        // Only non-empty sections with flag 4 widen the module and program ranges. An empty one
        // has no valid inclusive end and would distort the minimum and maximum.
        if ((sec.flags & 4) && size) {
            symdb_module* mod = m.record;
            if (mod->start > mod->end) {
                mod->start = sec.start;
                mod->end = sec.end;
            } else {
                mod->start = std::min(mod->start, sec.start);
                mod->end = std::max(mod->end, sec.end);
            }
            symdb_program* p = st().build.current;
            if (p->start > p->end) {
                p->start = sec.start;
                p->end = sec.end;
            } else {
                p->start = std::min(p->start, sec.start);
                p->end = std::max(p->end, sec.end);
            }
        }
    }

    // Both indexes count from zero in the order the records were read, so a section must be
    // defined before a record refers to it.
    const sauf_section& section_of(uint32_t module, uint32_t index) {
        if (module >= s.modules.size() || index >= s.modules[module].sections.size()) wrong();
        return s.modules[module].sections[index];
    }

    void load_position() {
        const uint32_t m = u16(0), sec = u16(2);
        const sauf_section& r = section_of(m, sec);
        // Must come before the state changes, because flush() writes the pending block with the
        // access class still held in s.
        flush();
        s.current = int(m);
        s.address = r.start;
        // An address mode with any of its upper 16 bits set overrides the program class.
        s.access_class = job.address.mode >> 16 ? job.address.mode : job.classes.program;
    }

    void linker_symbol() {
        if (s.current < 0) wrong();
        const sauf_section& sec = section_of(uint32_t(s.current), u16(0));
        const uint32_t offset = u32(3);
        const uint32_t n = u8(7);
        need(8 + n);
        symdb_symbol h{};
        h.kind = symk_label;
        h.flags = symf_global | symf_memory;
        h.start = sec.start + offset;
        // A label covers no bytes, so its end lies one below its start: section 0x1000 plus offset
        // 0x20 gives start 0x1020 and end 0x101F.
        h.end = h.start - 1;
        h.access_class = sec.access_class;
        h.parent = s.modules[size_t(s.current)].record;
        symdb_add_symbol(st(), h, reinterpret_cast<const char*>(body.data() + 8), int(n));
    }

    // --- data ------------------------------------------------------------------------------------

    uint32_t block_limit() const { return std::max<uint32_t>(job.block_size, 1); }

    // Writes the gathered block and empties it. Clipping may change the address, length and data
    // pointer, so these are local copies; bytes_done still grows by the whole block, even if
    // nothing was written.
    void flush() {
        if (s.block.empty()) return;
        uint32_t address = s.block_start, length = uint32_t(s.block.size());
        const uint8_t* data = s.block.data();
        if (job.settings.load_code && job.services.clip_to_range(job, &address, &length, &data) && length) {
            address_value at{};
            at.offset = address;
            at.mode = s.access_class ? s.access_class : job.classes.program;
            if (job.services.write_block(job, at, length, data) < 0) load_error_exit(job);
        }
        job.bytes_done += s.block.size();
        s.block.clear();
    }

    void data(const uint8_t* bytes, uint32_t n) {
        if (s.current < 0) wrong();
        if (n > block_limit()) wrong();
        // A block holds one contiguous run within the limit. With a limit of 4096 and 4000 bytes
        // gathered, 200 more force a flush, and the new block starts at the current address.
        if (s.block.size() + n > block_limit() || (!s.block.empty() && s.block_start + s.block.size() != s.address))
            flush();
        if (s.block.empty()) s.block_start = s.address;
        s.block.insert(s.block.end(), bytes, bytes + n);
        s.address += n;
    }

    void repeat() {
        const uint32_t count = u16(0);
        // Requires at least one pattern byte after the two-byte count. A count of 3 with a 5-byte
        // body repeats 3 bytes into 9.
        need(3);
        const uint32_t pattern = uint32_t(body.size()) - 2;
        const uint64_t total = uint64_t(count) * pattern;
        // Checked before the copies are built, so a small record cannot expand beyond one block.
        if (total > block_limit()) wrong();
        std::vector<uint8_t> bytes;
        bytes.reserve(size_t(total));
        for (uint32_t i = 0; i < count; ++i) bytes.insert(bytes.end(), body.begin() + 2, body.end());
        data(bytes.data(), uint32_t(bytes.size()));
    }

    // --- the end ---------------------------------------------------------------------------------

    int end_of_file() {
        // The last block has no following record to push it out, so it is written here.
        flush();
        // An entry that names an undefined module or section is passed over without an error,
        // unlike a bad index in section_of().
        if (s.entry && s.entry_module < s.modules.size() &&
            s.entry_section < s.modules[s.entry_module].sections.size() && job.settings.set_registers) {
            const uint32_t pc = s.modules[s.entry_module].sections[s.entry_section].start + s.entry_offset;
            if (job.services.set_register(job, 33, pc) < 0) load_error_exit(job);
        }
        sauf_debug_finish(job);
        symdb_complete_types(st(), 0);
        symdb_sort_lines(st(), job.settings.columns ? line_opt_columns : 0);
        return 0;
    }

    int record() {
        if (!s.header_seen && type != rec_header) wrong();
        // Inside a type block the debug reader takes the records whatever their type. The end
        // record is exempt, so an open block cannot keep the load from finishing.
        if (sauf_in_type_block(job) && type != rec_end) {
            sauf_debug_record(job, type, body.data(), uint32_t(body.size()));
            return 1;
        }
        switch (type) {
        case rec_header:
            if (s.header_seen) wrong();
            header();
            break;
        case rec_module: module(); break;
        case rec_section: section(); break;
        case rec_linker_symbol: linker_symbol(); break;
        case rec_load_position: load_position(); break;
        case rec_data:
            data(body.data(), uint32_t(body.size()));
            break;
        case rec_skip:
            flush();
            s.address += u16(0);
            break;
        case rec_repeat: repeat(); break;
        case rec_end: return end_of_file();
        // These types are accepted and ignored; a type not listed in the switch stops the load as
        // wrong.
        case 12: case 56: case 106: case 130: case 132: break;
        case 48: case 50: case 52: case 54: case 58: case 64: case 66: case 70: case 72: case 74: case 76:
        case 98: case 100: case 104: case 134: case 136: case 138: case 160:
            if (job.settings.load_symbols) sauf_debug_record(job, type, body.data(), uint32_t(body.size()));
            break;
        default: wrong();
        }
        return 1;
    }

    int run() {
        if (!s.started) {
            // section() dereferences the current program without a test, so it has to exist before
            // the first record is read.
            if (!job.symbols || !st().build.current) wrong();
            s.started = true;
            job.source_total = file_get_size64(job.file);
        }
        for (;;) {
            // The clock is tested before a record is read, so a pause never splits one. The
            // counter survives the pause: after stopping at 10, the next call goes on at 11 and
            // reads nine records before testing again.
            if (++s.records % clock_every == 0 && hex_past()) {
                job.source_position = file_tell64(job.file);
                return 1;
            }
            // The stream has to finish with an end record, so running out of file between records
            // is an error too.
            if (!next_record()) load_error_eof(job);
            if (record() == 0) return 0;
        }
    }
    // The signed difference survives a wrap of the millisecond clock: deadline 0xFFFFFFF0 and
    // clock 0x10 give 32, which counts as past.
    bool hex_past() const { return int32_t(job.frame.clock_ms() - deadline) > 0; }
};

void sauf_option(load_job& job, uint32_t code) {
    if (code == lo_sauf_cfront) job.sauf.cfront = true;
}

constexpr command_record sopt(cmd_names names, load_option_code code) {
    return cmd_command(names, nullptr).param(uint32_t(code));
}

}  // namespace

constexpr command_record sauf_option_table[] = {
    cmd_header(),
    sopt("CFRONT", lo_sauf_cfront).label(" CFRONT  "),
    cmd_include(load_option_table),
    cmd_end(),
};

// Replaces the whole state, including cfront, the module tables and the started and header_seen
// marks, so nothing carries over from an earlier load.
int sauf_prepare(load_job& job) {
    job.sauf = sauf_state{};
    return 0;
}

void sauf_parse_options(load_job& job) {
    load_parse_address_arg(job);
    load_parse_options(job, sauf_option_table, sauf_option);
}

int sauf_read(load_job& job) {
    sauf_reader r{job, job.sauf, job.frame.clock_ms() + job.time_slice_ms, 0, {}};
    return r.run();
}

void sauf_finish(load_job& job) {
    sauf_state& s = job.sauf;
    s.numbers.clear();
    // clear() alone keeps the capacity, so this asks for the number table's memory back.
    s.numbers.shrink_to_fit();
    std::fill(std::begin(s.slots), std::end(s.slots), nullptr);
    s.block.clear();
    s.bodies.clear();
}

}  // namespace ksx
