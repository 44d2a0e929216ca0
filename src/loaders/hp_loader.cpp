/*
 * Loads a program from up to three kinds of files: an absolute file whose records go to target
 * memory, a ".L" file with global labels, modules and sections, and one ".A" file per module with
 * its local labels and line numbers. The phase in job.hp leads from one to the next, and each side
 * file replaces job.file. The reader object is rebuilt on each hp_read call, so what must outlast
 * a time slice lives in hp_state. The ".L" records supply the address size, the access classes and
 * the module bases that the ".A" records are decoded with.
 */
#include "loaders/hp_loader.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "base/bytes.h"
#include "debug/argument_reader.h"
#include "expr/evaluator.h"
#include "files/host_files.h"
#include "loaders/load_frame.h"
#include "loaders/load_options.h"
#include "symbols/symbol_commands.h"
#include "symbols/symdb_build.h"
#include "symbols/symdb_lines.h"
#include "symbols/symdb_state.h"
#include "symbols/type_stage.h"

namespace ksx {

namespace {

enum : uint32_t {
    header_size = 18,
    // Limits the record bodies of all the files and is also the size of the buffer in absolute(),
    // so the length check there depends on both being the same.
    record_max = 4098,
    type1_size = 50,
    section_entry_size = 13,
    pack_expected = 100000,
};

// The type is the fourth byte of a symbol record's prefix. Types 1 to 4 are taken from the
// link-symbol file, type 6 from the local files; other values end the load.
enum : uint8_t {
    rec_info = 1,
    rec_globals = 2,
    rec_modules = 3,
    rec_sections = 4,
    rec_locals = 6,
};

constexpr uint8_t sc_global = 0x41;
constexpr uint8_t sc_static = 0x42;

// Lives for one hp_read call and holds references and the deadline; a member added here would lose
// its value when the slice ends.
struct hp_reader {
    load_job& job;
    hp_state& s;
    symdb_state& st;
    uint32_t deadline;

    // The signed difference keeps the comparison valid when the clock wraps around.
    bool past() const { return int32_t(job.frame.clock_ms() - deadline) > 0; }
    symdb_program* program() const { return st.build.current; }

    // Callers rely on this not returning: they go on as if the check had passed. Byte 0 is given
    // where no particular byte is to blame.
    [[noreturn]] void wrong(uint8_t byte) { load_error_wrong_char(job, byte); }

    // Reads n bytes; false at a clean end of file when `eof_ok` and nothing
    // was read.
    bool read(void* out, uint32_t n, bool eof_ok = false) {
        // An empty record body asks for 0 bytes, which must not be mistaken for the end of the
        // file below.
        if (!n) return true;
        const int r = file_read(job.file, out, n);
        if (r < 0) {
            load_warn_file_error(job);
            wrong(0);
        }
        if (r == 0 && eof_ok) return false;
        // A short read is an error even with eof_ok, since a file cut inside a field is malformed;
        // eof_ok covers the case of nothing read.
        if (uint32_t(r) != n) wrong(0);
        return true;
    }
    int byte() {
        uint8_t b = 0;
        read(&b, 1);
        return b;
    }

    void header() {
        uint8_t h[header_size];
        read(h, header_size);
        // The last header byte tells the variant: a line feed there means that each record is
        // followed by a line end.
        s.line_feeds = h[17] == 0x0A;
        s.header_read = true;
    }

    // The LF or CR LF behind a record of the line-feed variant.
    void record_end() {
        if (!s.line_feeds) return;
        uint8_t c = 0;
        // The end of the file is accepted here, so the last record may lack its line end.
        if (!read(&c, 1, true)) return;
        if (c == '\r' && !read(&c, 1, true)) return;
        if (c != '\n') wrong(c);
    }

    // A record prefix; false at the end of the file. `zero_byte`: byte 2
    // must be 0 (the symbol files).
    bool prefix(uint8_t p[4], bool zero_byte) {
        if (!read(p, 4, true)) return false;
        if (!s.line_feeds && p[0] == 0x0A && p[2] != 0) {
            // A line feed in front of the record: the file is in the
            // line-feed variant.
            s.line_feeds = true;
            // Drops the line feed and completes the prefix with one more byte: 0A 00 15 00
            // followed by 10 becomes 00 15 00 10, which is length 21 and count 16.
            std::memmove(p, p + 1, 3);
            read(p + 3, 1);
        }
        // Tested after the shift, because the non-zero byte that gave the line feed away has moved
        // by then.
        if (zero_byte && p[2] != 0) wrong(p[2]);
        return true;
    }

    // The low half comes first, and each half is big-endian: 12 34 00 05 is 0x00051234.
    uint32_t value32(const uint8_t* p) const { return uint32_t(get_u16be(p)) | uint32_t(get_u16be(p + 2)) << 16; }

    // --- the absolute file -----------------------------------------------------------------

    // Returns false when the time slice is used up.
    bool absolute() {
        // header_read survives the slice, so a resumed call goes straight on to the next record.
        if (!s.header_read) header();
        std::vector<uint8_t> body(record_max);
        uint8_t p[4];
        for (;;) {
            if (!prefix(p, false)) break;
            const uint32_t length = get_u16be(p);
            const uint32_t count = get_u16be(p + 2);
            // The length counts one byte more than the body, so a length of 21 means 20 bytes to
            // read.
            if (length == 0 || length - 1 > record_max) wrong(p[0]);
            const uint32_t n = length - 1;
            read(body.data(), n);
            record_end();
            // The first record behind the header is read over and does not reach the target.
            if (!s.first_record_read) {
                s.first_record_read = true;
                continue;
            }
            // The body is a 4-byte address and then the data, and may be longer than needed: 20
            // bytes hold a count of up to 16.
            if (count > record_max || n < 4 + count) wrong(p[2]);
            uint32_t address = value32(body.data()) + s.offset, len = count;
            const uint8_t* data = body.data() + 4;
            // With code loading switched off the records are still read and checked, which brings
            // the file to its end and the load to the symbol files.
            if (len && job.settings.load_code && job.services.clip_to_range(job, &address, &len, &data) && len) {
                address_value at{};
                at.offset = address;
                at.mode = s.load_class;
                if (job.services.write_block(job, at, len, data) < 0) load_error_exit(job);
            }
            job.bytes_done += count;
            // Tested between records, so the file position is at a record start when the next call
            // resumes.
            if (past()) return false;
        }
        if (s.options.nol || !job.settings.load_symbols) {
            s.phase = hp_phase::done;
            return true;
        }
        // A missing ".L" file is no error: the load ends with the code alone.
        if (!hp_open_side_file(job, with_extension(s.base_name, ".L"))) {
            s.phase = hp_phase::done;
            return true;
        }
        start_file(hp_phase::link);
        return true;
    }

    static std::string with_extension(const std::string& path, const char* ext) {
        const size_t slash = path.find_last_of('/');
        const size_t dot = path.rfind('.');
        // A dot counts as an extension when it lies behind the last slash: "/a.b/prog" becomes
        // "/a.b/prog.L", and "prog.X" becomes "prog.L".
        if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) return path.substr(0, dot) + ext;
        return path + ext;
    }
    static std::string base_name(const std::string& path) {
        // Both kinds of slash separate directories here, so "C:\src\main.c" gives "main.c".
        const size_t slash = path.find_last_of("/\\");
        return slash == std::string::npos ? path : path.substr(slash + 1);
    }
    static std::string without_extension(const std::string& path) {
        const size_t slash = path.find_last_of("/\\");
        const size_t dot = path.rfind('.');
        if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) return path.substr(0, dot);
        return path;
    }
    static std::string trimmed(const uint8_t* p, size_t n) {
        std::string t(reinterpret_cast<const char*>(p), n);
        // The cut at the NUL comes first, because the padding spaces in front of it are at the end
        // of the text only afterwards.
        const size_t nul = t.find('\0');
        if (nul != std::string::npos) t.resize(nul);
        while (!t.empty() && t.back() == ' ') t.pop_back();
        return t;
    }

    // Expects job.file to be the new file already. The line-feed variant is found out anew for
    // each file.
    void start_file(hp_phase next) {
        s.header_read = false;
        s.first_record_read = false;
        s.line_feeds = false;
        s.phase = next;
    }

    // --- the link-symbol file --------------------------------------------------------------

    // A cursor over the entries of one record.
    struct cursor {
        hp_reader& r;
        const uint8_t* p;
        const uint8_t* end;
        const uint8_t* take(size_t n) {
            // Keeps an entry from running past its record: a field longer than the bytes left ends
            // the load.
            if (size_t(end - p) < n) r.wrong(0);
            const uint8_t* at = p;
            p += n;
            return at;
        }
        uint32_t address() {
            // The size was set by the type 1 record of the link-symbol file and holds for the
            // local files too.
            if (r.s.address_size == 4) return r.value32(take(4));
            return get_u16be(take(2));
        }
    };

    symdb_symbol* add_label(const symdb_symbol& h, const std::string& name) {
        // With PACK the label goes through the symbol hash that begin_link provides.
        if (s.options.pack) return symbol_hash_find_or_add(st, h, name.c_str(), int(name.size()));
        return symdb_add_symbol(st, h, name.c_str(), int(name.size()));
    }

    // A symbol entry: flag byte, name, address.
    void symbol_entry(cursor& c, std::string* name, int* cls, uint32_t* address) {
        const uint8_t flag = *c.take(1);
        // The high four bits are the name length less one and the low two the class: 0x52 means a
        // 6-byte name of class 2. One padding space at the name's end is dropped.
        const size_t n = size_t(flag >> 4) + 1;
        std::string text(reinterpret_cast<const char*>(c.take(n)), n);
        if (!text.empty() && text.back() == ' ') text.pop_back();
        *name = text;
        *cls = flag & 3;
        *address = c.address();
    }

    // A name length code of a module entry: the length, and false when the
    // entry carries flag bits (it is read over).
    std::pair<size_t, bool> name_code(uint8_t c) const {
        // The length is returned for flagged entries too, since the caller must step over the
        // name. With line feeds 0x45 gives 11 bytes and flagged; without them 0x05 gives 11 and
        // plain, 0x23 gives 5 and flagged, and 0x20 gives 0 and flagged.
        if (s.line_feeds) return {size_t(c & 0x3F) * 2 + 1, (c & 0xC0) == 0};
        if (c < 32) return {size_t(c & 0x1F) * 2 + 1, true};
        const int n = int(c & 0x0F) * 2 - 1;
        return {size_t(std::max(n, 0)), (c & 0xE0) == 0};
    }

    void link_record(uint8_t type, cursor& c) {
        switch (type) {
        case rec_info: {
            const uint8_t* b = c.take(std::min<size_t>(type1_size, size_t(c.end - c.p)));
            // Byte 47 is read next, so at least 48 bytes must have been there.
            if (c.p - b < 48) wrong(type);
            if (b[47] == 1) s.address_size = 2;
            else if (b[47] == 2) s.address_size = 4;
            else wrong(b[47]);
            c.p = c.end;
            break;
        }
        case rec_globals:
            while (c.p < c.end) {
                std::string name;
                int cls = 0;
                uint32_t address = 0;
                symbol_entry(c, &name, &cls, &address);
                symdb_symbol h{};
                h.kind = symk_label;
                h.flags = sc_global;
                h.start = address;
                // One below the start: a label of size 0.
                h.end = address - 1;
                h.access_class = s.classes[cls];
                h.parent = global_module();
                add_label(h, name);
            }
            break;
        case rec_modules:
            while (c.p < c.end) {
                const uint8_t n = *c.take(1);
                // With n = 3 the path takes 7 bytes and the eighth is the length code of the
                // second name.
                const uint8_t* b = c.take(size_t(n) * 2 + 2);
                const std::string path = trimmed(b, size_t(n) * 2 + 1);
                const auto [second_length, plain] = name_code(b[size_t(n) * 2 + 1]);
                const std::string second = trimmed(c.take(second_length), second_length);
                const uint8_t* v = c.take(12);
                // Skipped after all its fields are taken, so that the cursor stands at the next
                // entry. A flagged entry gets no place in s.modules and so does not count in the
                // module numbering.
                if (!plain) continue;
                hp_module m;
                m.path = path;
                m.second = second;
                m.program_start = value32(v);
                m.data_base = value32(v + 4);
                m.common_base = value32(v + 8);
                const std::string mname = s.options.modules && !second.empty() ? second : without_extension(path);
                symdb_module h{};
                h.kind = symk_module;
                h.flags = sc_global;
                h.start = m.program_start;
                // The module starts out empty; a program section that names it sets its real
                // range.
                h.end = m.program_start - 1;
                h.access_class = s.classes[1];
                h.parent = program();
                m.record = symdb_add_module(st, h, mname.c_str(), int(mname.size()));
                // The position in this list is the number by which section entries refer to the
                // module, so the order must stay that of the file.
                s.modules.push_back(m);
            }
            break;
        case rec_sections:
            while (c.p < c.end) {
                const uint8_t* b = c.take(section_entry_size);
                const uint32_t start = value32(b), end = value32(b + 4);
                // The low two bits are the kind, the rest is the module number from 0: field 9 is
                // kind 1 (program) of module 2.
                const uint16_t field = get_u16be(b + 8);
                const size_t f = size_t(b[12]) * 2 + 1;
                const std::string name = trimmed(c.take(f), f);
                const int kind = field & 3;
                static constexpr const char* suffix[4] = {"_abs", "_prog", "_data", "_common"};
                if (kind == 1) {
                    const size_t module = size_t(field >> 2);
                    // A number without a module is passed over; the section itself is still
                    // entered.
                    if (module < s.modules.size() && s.modules[module].record) {
                        s.modules[module].record->start = start;
                        s.modules[module].record->end = end;
                    }
                }
                // An empty section makes no record, but it has already set its module's range
                // above.
                if (start == end + 1) continue;
                // For example "C:\src\main.R" of kind 1 becomes "main_prog".
                const std::string sname = without_extension(base_name(name)) + suffix[kind];
                symdb_section sec{};
                sec.start = start;
                sec.end = end;
                sec.kind = kind == 1 ? 36 : 35;
                sec.access_class = s.classes[kind];
                symdb_add_section(st, sec, sname.c_str(), int(sname.size()));
            }
            break;
        default: wrong(type);
        }
    }

    symdb_module* global_module() {
        // The head of the module list is taken to be the global module, which holds because
        // begin_link adds it before the file's modules.
        symdb_program* p = program();
        return p && p->modules.head ? static_cast<symdb_module*>(p->modules.head) : symdb_add_global_module(st);
    }

    void begin_link() {
        header();
        // Indexed by the kind in symbol and section entries: absolute and common are neutral, 1 is
        // program, 2 is data.
        s.classes[0] = s.classes[3] = job.classes.neutral;
        s.classes[1] = job.classes.program;
        s.classes[2] = job.classes.data;
        if (s.options.pack && !st.load_tables.symbol_hash.slots) symbol_hash_create(st, pack_expected);
        // Must come before the first module record: global_module() and finish() both take the
        // list's head for it.
        symdb_add_global_module(st);
    }

    // Reads the records of a symbol file; `local`: type 6 only.
    bool symbol_records(bool local) {
        std::vector<uint8_t> body;
        uint8_t p[4];
        for (;;) {
            // True means that the file is finished; false, further down, that the slice is used up
            // and the same file goes on in the next call.
            if (!prefix(p, true)) return true;
            const uint32_t length = get_u16be(p);
            const uint8_t type = p[3];
            // The length counts three bytes more than the body, so 23 means 20 bytes of entries.
            if (length < 3 || length - 3 > record_max) wrong(p[0]);
            body.assign(length - 3, 0);
            read(body.data(), length - 3);
            uint8_t trailer[2];
            // These two bytes stand between the body and the line end, so they must be consumed
            // before record_end looks for it.
            read(trailer, 2);
            record_end();
            cursor c{*this, body.data(), body.data() + body.size()};
            if (local) {
                if (type != rec_locals) wrong(type);
                local_record(c);
            } else {
                link_record(type, c);
            }
            if (past()) return false;
        }
    }

    bool link() {
        // header_read is false on the first slice alone, so the classes, the hash and the global
        // module are set up once.
        if (!s.header_read) begin_link();
        if (!symbol_records(false)) return false;
        if (s.options.noa) {
            s.phase = hp_phase::done;
            return true;
        }
        s.module_index = 0;
        s.phase = hp_phase::local;
        return next_local();
    }

    // --- the local-symbol files ------------------------------------------------------------

    // Opens the next module's ".A" file; false when none is left.
    bool next_local() {
        // A module whose file is not found is passed over, with a warning under WARN. The result
        // is true in both cases; the end of the list shows in the phase becoming done.
        while (s.module_index < s.modules.size()) {
            const hp_module& m = s.modules[s.module_index];
            const std::string name = with_extension(m.path, ".A");
            if (hp_open_side_file(job, name)) {
                s.header_read = false;
                s.first_record_read = false;
                s.line_feeds = false;
                // Cleared so that the new module's lines get their own source file and are not
                // chained to the last line of the module before.
                s.source = nullptr;
                s.previous = nullptr;
                s.last_line = 0;
                return true;
            }
            if (s.options.warn) load_warn_with_text(job, "#load_lfnfd", name.c_str());
            ++s.module_index;
        }
        s.phase = hp_phase::done;
        return true;
    }

    static bool line_name(const std::string& n, int32_t* line) {
        if (n.empty() || n[0] != '#') return false;
        size_t i = 1;
        while (i < n.size() && n[i] == ' ') ++i;
        if (i == n.size()) return false;
        int64_t v = 0;
        for (; i < n.size(); ++i) {
            if (n[i] < '0' || n[i] > '9') return false;
            // Capped at each digit, so that a long run of digits cannot overflow the product.
            v = std::min<int64_t>(v * 10 + (n[i] - '0'), 0x7FFFFFFF);
        }
        *line = int32_t(v);
        return true;
    }

    void add_line(const hp_module& m, uint32_t address, int32_t line) {
        // Made at the first line, so a module without line numbers gets no source file record.
        if (!s.source) {
            symdb_header fh{};
            fh.kind = symk_source_file;
            fh.access_class = job.classes.program;
            fh.parent = m.record;
            std::string path = m.second.empty() ? m.path : m.second;
            std::replace(path.begin(), path.end(), '\\', '/');
            const std::string base = base_name(path);
            s.source = symdb_find_or_add_source_file(st, fh, base.c_str(), path.c_str());
        }
        symdb_line* prev = s.previous;
        // Lines must rise within a module; a repeated or lower number is dropped.
        if (prev && line <= s.last_line) return;
        // Two lines at one address share a record, which takes the later number.
        if (prev && address == prev->start) {
            prev->line = line;
            s.last_line = line;
            return;
        }
        if (prev) prev->end = prev->own_end = address - 1;
        symdb_line l{};
        l.start = address;
        l.end = address - 1;
        l.own_end = l.end;
        l.line = line;
        l.file = s.source;
        l.space_key = job.classes.program;
        s.previous = symdb_add_line_record(st, l);
        s.last_line = line;
    }

    void local_record(cursor& c) {
        const hp_module& m = s.modules[s.module_index];
        while (c.p < c.end) {
            std::string name;
            int kind = 0;
            uint32_t address = 0;
            symbol_entry(c, &name, &kind, &address);
            static constexpr int class_of[4] = {0, 1, 2, 0};
            const uint32_t base[4] = {0, m.program_start, m.data_base, m.common_base};
            // Addresses are relative to the module's base for their kind: 0x10 of kind 2 with
            // data_base 0x2000 is 0x2010. Kind 0 is absolute and stays as it is.
            address += base[kind];
            int32_t line = 0;
            if (line_name(name, &line)) {
                add_line(m, address, line);
                continue;
            }
            symdb_symbol h{};
            h.kind = symk_label;
            h.flags = sc_static;
            h.start = address;
            h.end = address - 1;
            h.access_class = s.classes[class_of[kind]];
            h.parent = m.record;
            add_label(h, name);
        }
    }

    bool local() {
        if (s.module_index >= s.modules.size()) {
            s.phase = hp_phase::done;
            return true;
        }
        if (!s.header_read) header();
        if (!symbol_records(true)) return false;
        // Advanced once the file is read to its end; a used-up slice returns above and keeps the
        // index on the module in hand.
        ++s.module_index;
        return next_local();
    }

    // --- the end ---------------------------------------------------------------------------

    void finish() {
        if (s.options.pack) symbol_hash_release(st);
        symdb_program* p = program();
        if (!p) return;
        for (symdb_header* h = p->modules.head; h; h = h->next) {
            if (h == p->modules.head) continue;   // the global module
            // Shortens the module's name to its last path part by moving the pointer inside the
            // stored text, without a copy: "src/main" advances by 4 and keeps 4 characters.
            const std::string n = base_name(std::string(h->name, h->name_length));
            if (n.size() != h->name_length) {
                h->name = h->name + (h->name_length - n.size());
                h->name_length = uint16_t(n.size());
            }
            // A module that got no section range is still start = end + 1, also by wrap-around for
            // start 0. It changes to the 0xFFFFFFFF..0 form of an empty range.
            if (h->start == h->end + 1) {
                h->start = 0xFFFFFFFFu;
                h->end = 0;
            }
        }
        // A load offset moves the records of the program class (with the
        // lines when that is the default program class).
        if (s.offset_given && s.offset) symdb_relocate_current_program(st, 0, job.classes.program, s.offset);
        // Sorted at the end, when the lines of all the modules are in.
        symdb_sort_lines(st, 0);
    }

    // Runs phases until the slice ends (1) or finish() has run (0). The phase stays at done, so a
    // further call after 0 would run finish() again.
    int run() {
        for (;;) {
            bool more = true;
            switch (s.phase) {
            case hp_phase::absolute: more = absolute(); break;
            case hp_phase::link: more = link(); break;
            case hp_phase::local: more = local(); break;
            case hp_phase::done:
                finish();
                return 0;
            }
            if (!more || past()) return 1;
        }
    }
};

// The record has no handler of its own; its code is the parameter that hp_option switches on. A
// new option needs an entry in the table and a case there.
constexpr command_record hopt(cmd_names names, load_option_code code) {
    return cmd_command(names, nullptr).param(uint32_t(code));
}

void hp_option(load_job& job, uint32_t code) {
    hp_settings& o = job.hp.options;
    switch (code) {
    case lo_hp_nox: o.nox = true; break;
    case lo_hp_nol: o.nol = true; break;
    case lo_hp_noa: o.noa = true; break;
    case lo_hp_pack: o.pack = true; break;
    case lo_hp_warn: o.warn = true; break;
    case lo_hp_modules: o.modules = true; break;
    default: break;   // NMMU: accepted
    }
}

}  // namespace

constexpr command_record hp_option_table[] = {
    cmd_header(),
    hopt("NOX", lo_hp_nox),
    hopt("NOL", lo_hp_nol),
    hopt("NOA", lo_hp_noa),
    hopt("NMMU", lo_hp_nmmu).label("  NoMMU  "),
    hopt("PACK", lo_hp_pack),
    hopt("WARN", lo_hp_warn),
    hopt("MODULES", lo_hp_modules),
    cmd_include(load_option_table),
    cmd_end(),
};

int hp_prepare(load_job& job) {
    // Also empties base_name, by which hp_read recognises the first call of a load.
    job.hp = hp_state{};
    return 0;
}

void hp_options(load_job& job) {
    hp_state& s = job.hp;
    if (job.debugger) {
        // The address is optional and stands before the options. It gives the offset added to the
        // code records and, when its mode has bits above the low 16, the class to load into;
        // otherwise 0 lets hp_read choose the program class.
        const uint32_t type = parse_argument(*job.debugger, tm_address | tm_empty | arg_slash_ends);
        if (type == tm_address) {
            const address_value& a = par_result().value.adr;
            s.offset_given = true;
            s.offset = a.offset;
            s.load_class = (a.mode >> 16) != 0 ? a.mode : 0;
        }
    }
    load_parse_options(job, hp_option_table, hp_option);
}

int hp_open_side_file(load_job& job, const std::string& name) {
    // End of file and file-not-found are taken out of the abort mask because they are handled
    // here: read() detects the end itself, and a missing file gives the result 0.
    constexpr uint32_t mask = FILE_ABORT_MASK & ~uint32_t(FILE_ERR_EOF | FILE_ERR_NOT_FOUND);
    file_handle* h = file_open(name.c_str(), FILE_READ | mask);
    if (h == file_none && !name.empty() && name[0] != '/') {
        // The directory of the current file: the name as given, then its
        // base name (the paths of the link-symbol file are those of the
        // machine that linked the program).
        const std::string& current = job.hp.file_name.empty() ? job.file_name : job.hp.file_name;
        const size_t slash = current.find_last_of('/');
        const std::string dir = slash == std::string::npos ? std::string() : current.substr(0, slash + 1);
        // With "/work/prog.L" as the current file, "obj/main.A" is tried as given, then as
        // "/work/obj/main.A", then as "/work/main.A".
        h = file_open((dir + name).c_str(), FILE_READ | mask);
        const size_t base = name.find_last_of('/');
        if (h == file_none && base != std::string::npos)
            h = file_open((dir + name.substr(base + 1)).c_str(), FILE_READ | mask);
    }
    if (h == file_none) {
        if (file_error_code() & FILE_ERR_NOT_FOUND) return 0;
        load_abort(job);
    }
    // The old file is closed after the new one is open, so a side file that is not found leaves
    // job.file usable.
    if (job.file) file_close(job.file);
    job.file = h;
    job.hp.file_name = name;
    return 1;
}

int hp_read(load_job& job) {
    if (!job.symbols) load_error_wrong_item(job);
    hp_state& s = job.hp;
    // First call only: setting the phase again on later slices would throw the load back to the
    // start of the link phase. With NOX the job's own file is read as the link-symbol file.
    if (s.base_name.empty()) {
        s.base_name = job.file_name;
        if (!s.load_class) s.load_class = job.classes.program;
        if (s.options.nox) s.phase = hp_phase::link;
    }
    hp_reader r{job, s, *job.symbols, job.frame.clock_ms() + job.time_slice_ms};
    return r.run();
}

void hp_finish(load_job& job) {
    // Covers a load that ended before finish() could release the hash; the slots test skips it
    // when there is none.
    if (job.symbols && job.hp.options.pack && job.symbols->load_tables.symbol_hash.slots)
        symbol_hash_release(*job.symbols);
    // The entries point to module records of the symbol database and are of no use after the load.
    job.hp.modules.clear();
}

}  // namespace ksx
