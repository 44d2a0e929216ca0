/*
 * Runs the DWARF line-number programs of the units and adds a line record to the symbol database
 * for each row that is kept. dwarf_read_lines takes the units in time slices and makes a
 * line_program for each, on which header(), run() and declaration_lines() must be called in that
 * order: the opcodes need the parsed tables, and the declaration lines need the sources that run()
 * resolved. The stage object outlives the units and carries the source records by path, the main
 * source of each module and the first module of each name, so units share them. The bugfix2
 * option, held as `compat`, changes how several opcodes behave.
 */
#include "loaders/dwarf_lines.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/timing.h"
#include "files/host_files.h"
#include "loaders/dwarf_entries.h"
#include "loaders/dwarf_loc.h"
#include "loaders/load_frame.h"
#include "loaders/load_job.h"
#include "symbols/symdb_alloc.h"
#include "symbols/symdb_build.h"
#include "symbols/symdb_lookup.h"
#include "symbols/symdb_state.h"

namespace ksx {

namespace {

// Standard opcodes.
enum : uint8_t {
    lns_copy = 1,
    lns_advance_pc = 2,
    lns_advance_line = 3,
    lns_set_file = 4,
    lns_set_column = 5,
    lns_negate_stmt = 6,
    lns_set_basic_block = 7,
    lns_const_add_pc = 8,
    lns_fixed_advance_pc = 9,
};

// Extended opcodes.
enum : uint8_t {
    lne_end_sequence = 1,
    lne_set_address = 2,
    lne_define_file = 3,
    lne_set_discriminator = 4,
    lne_lo_user = 0x80,
};

// Content types of version 5 entry formats.
enum : uint32_t {
    lnct_path = 1,
    lnct_directory_index = 2,
    lnct_timestamp = 3,
    lnct_size = 4,
    lnct_md5 = 5,
};

// An extended opcode longer than this is malformed.
constexpr uint64_t extended_length_max = 512;
// A directory or file name of this length or more is malformed.
constexpr size_t name_length_max = 4096;
// A program start further than this behind the parsed header is not
// believed (the header length is taken as wrong).
constexpr uint64_t program_start_reach = 256;

// A row of the file table. The source record is looked up when the file is first used, not when
// the header is parsed, so files that are listed but not used make no source records.
struct file_entry {
    std::string name;
    uint64_t directory = 0;
    uint64_t mtime = 0, length = 0;
    symdb_source_file* source = nullptr;
    // Kept apart from `source` so that a lookup that gave null is not repeated.
    bool resolved = false;
};

// is_stmt: 1, 0, or rows suppressed until the end of the sequence.
constexpr int stmt_suppressed = -1;

// Holds the header tables and the state registers of one unit's program. `current` and the
// parameter of resolve() are zero-based positions in `files` for all versions; file numbers from
// the program go through index_of() first.
struct line_program {
    load_job& job;
    dwarf_line_stage& s;
    symdb_state& st;
    const elf_options& opt;
    const dwarf_sections& sec;
    const dwarf_section_view& v;
    const dwarf_unit_record& u;
    // The module that new source records are attached to. It can be an earlier module of the same
    // name, and add_file() may replace it while the header is read.
    symdb_module* target;
    // Set by the caller between construction and header(). While true, the module's name is that
    // of a header file, and add_file() looks for a better one.
    bool header_named = false;
    bool compat;            // BUGFIX2

    // Header.
    uint16_t version = 0;
    uint8_t offset_size = 4, address_size = 4;
    uint8_t min_length = 1, default_stmt = 1, line_range = 1, opcode_base = 1;
    int8_t line_base = 0;
    std::vector<uint8_t> standard_lengths;
    std::vector<std::string> directories;   // version 5: from 0; before: include directories from 1
    std::vector<file_entry> files;          // version 5: from 0; before: file n at n - 1

    // State registers.
    uint64_t address = 0;
    // Signed and wider than the stored line, because lns_advance_line and line_base can both count
    // downwards.
    int64_t line = 1;
    uint32_t column = 0;
    int is_stmt = 1;
    int current = -1;          // file-table index of the current source, -1 none
    // The latest record of the running sequence, kept so that its end can be moved when the
    // sequence closes. It is null until the sequence has a row.
    symdb_line* last = nullptr;

    line_program(load_job& j, dwarf_line_stage& stage, const dwarf_sections& sections, const dwarf_unit_record& unit,
                 symdb_module* t)
        : job(j), s(stage), st(*j.symbols), opt(j.elf.options), sec(sections), v(sections.sec[dws_line]), u(unit),
          target(t), compat(j.elf.options.bugfix2) {}

    [[noreturn]] void bad() { load_error_wrong_item(job); }

    uint64_t fixed(const uint8_t*& p, const uint8_t* end, int n) {
        if (end - p < n) bad();
        const uint64_t r = dwarf_fixed(p, n, sec.big_endian);
        p += n;
        return r;
    }
    uint64_t uleb(const uint8_t*& p, const uint8_t* end) {
        uint64_t r = 0;
        if (!dwarf_uleb(p, end, &r)) bad();
        return r;
    }
    int64_t sleb(const uint8_t*& p, const uint8_t* end) {
        int64_t r = 0;
        if (!dwarf_sleb(p, end, &r)) bad();
        return r;
    }
    // Returns the bytes before the NUL and moves p past it. A text without a NUL before `end` ends
    // the load, and so does one of 4096 bytes, while 4095 still pass. An empty result is valid and
    // closes the lists of versions before 5.
    std::string text(const uint8_t*& p, const uint8_t* end) {
        const void* nul = std::memchr(p, 0, size_t(end - p));
        if (!nul) bad();
        const size_t n = size_t(static_cast<const uint8_t*>(nul) - p);
        if (n >= name_length_max) bad();
        std::string r(reinterpret_cast<const char*>(p), n);
        p += n + 1;
        return r;
    }
    // A text of a string section (.debug_line_str, .debug_str).
    std::string section_text(int id, uint64_t offset) {
        const dwarf_section_view& w = sec.sec[id];
        // The offset comes from the file, so it is checked before a pointer is formed from it. The
        // p below is local, and the caller's position in the line section stays where it was.
        if (!w.present || offset >= w.size) bad();
        const uint8_t* p = w.data + offset;
        return text(p, w.data + w.size);
    }

    // --- files ------------------------------------------------------------------------------

    std::string comp_dir() const {
        // With rel_path set, names stay relative as the file gives them.
        if (opt.rel_path) return {};
        return u.comp_dir;
    }

    static std::string join(const std::string& dir, const std::string& name) {
        if (dir.empty() || (!name.empty() && name[0] == '/')) return name;
        std::string out;
        if (!file_path_build(out, name.c_str(), dir)) return out;
        // Puts one slash between the parts: "/src" and "/src/" both give "/src/a.c" for "a.c".
        // dir.back() is valid because an empty dir has returned above.
        return dir.back() == '/' ? dir + name : dir + "/" + name;
    }

    // The directory of a file entry, combined with the compilation
    // directory when it is relative.
    std::string directory_of(uint64_t index) const {
        // In version 5 an index is a position in the table, and entry 0 is the compilation
        // directory itself. In earlier versions 0 means the compilation directory without an
        // entry, and index 1 is directories[0]. An index past the table gives an empty directory,
        // so the file name is used alone.
        if (version >= 5) {
            if (index >= directories.size()) return {};
            if (opt.rel_path && index == 0) return {};
            return join(comp_dir(), directories[size_t(index)]);
        }
        if (index == 0) return comp_dir();
        if (index > directories.size()) return {};
        return join(comp_dir(), directories[size_t(index - 1)]);
    }

    // Returns the source record of a path, from the stage's cache when some unit has met the path
    // before. The target module is offered as parent only when the path is new to the cache.
    symdb_source_file* source_for_path(const std::string& full) {
        auto it = s.sources.find(full);
        symdb_source_file* f = nullptr;
        if (it != s.sources.end()) {
            f = it->second;
        } else {
            std::string dir, name;
            file_path_split(full.c_str(), &dir, &name);
            if (name.empty()) name = full;
            symdb_header h{};
            h.kind = symk_source_file;
            h.access_class = job.classes.program;
            h.parent = target;
            f = symdb_find_or_add_source_file(st, h, name.c_str(), full.c_str());
            s.sources.emplace(full, f);
        }
        // Runs on cache hits too, so a file first met by another unit can still become the main
        // source of this module. The first path that is not a header name wins and is not replaced
        // later. set_file() compares against it.
        symdb_source_file*& main = s.main_source[target];
        if (!main && !dwarf_is_header_name(full.c_str(), full.size())) main = f;
        return f;
    }

    // When the file table is not empty the index must lie inside it, which index_of() and
    // first_file() ensure; -1 gives null.
    symdb_source_file* resolve(int index) {
        if (index < 0) return nullptr;
        if (files.empty()) {
            // No file table: the first include directory stands for the file.
            if (directories.empty()) return nullptr;
            return source_for_path(join(comp_dir(), directories[version >= 5 && directories.size() > 1 ? 1 : 0]));
        }
        file_entry& e = files[size_t(index)];
        if (!e.resolved) {
            e.resolved = true;
            e.source = source_for_path(join(directory_of(e.directory), e.name));
        }
        return e.source;
    }

    // The file-table index of a file number; -1 beyond the table.
    int index_of(uint64_t n) const {
        // File number 1 is position 1 in version 5 but position 0 before, where number 0 names no
        // file.
        if (version >= 5) return n < files.size() ? int(n) : -1;
        return n >= 1 && n <= files.size() ? int(n - 1) : -1;
    }
    // The file the state starts with: file 1.
    int first_file() const {
        // With directories but no files it returns 0, which resolve() turns into a directory's
        // path. A version 5 table with a single file has no number 1, so its entry 0 is taken.
        if (files.empty()) return directories.empty() ? -1 : 0;
        const int i = index_of(1);
        return i >= 0 ? i : 0;
    }

    // While the module carries a header's name, the first file that is not a header gives it a new
    // one, and `target` may change to an earlier module of that name. In header() this happens
    // before the first resolve(), so no source record is attached to the old target by then. The
    // directories must be read already, as the full path is needed.
    void add_file(file_entry e) {
        if (header_named && !e.name.empty()) {
            const std::string full = join(directory_of(e.directory), e.name);
            if (!dwarf_is_header_name(full.c_str(), full.size())) {
                target = dwarf_source_module(job, s, u.module, full);
                header_named = false;
            }
        }
        files.push_back(std::move(e));
    }

    // --- header -----------------------------------------------------------------------------

    // Version 5 directory or file entries: a format list, then the entries.
    void entry_list(const uint8_t*& p, const uint8_t* end, bool file_list) {
        const uint64_t format_count = fixed(p, end, 1);
        std::vector<std::pair<uint64_t, uint64_t>> formats;
        for (uint64_t i = 0; i < format_count; ++i) {
            const uint64_t type = uleb(p, end);
            const uint64_t form = uleb(p, end);
            formats.emplace_back(type, form);
        }
        const uint64_t count = uleb(p, end);
        if (count > uint64_t(end - p)) bad();   // each entry takes a byte at least
        // A stand-alone unit header that carries just the sizes and the version for the entry
        // cursor, which reads the values here by form as it does for .debug_info.
        dwarf_unit_header h{};
        h.version = version;
        h.offset_size = offset_size;
        h.address_size = address_size;
        for (uint64_t i = 0; i < count; ++i) {
            file_entry e;
            bool has_path = false;
            for (const auto& [type, form] : formats) {
                dwarf_entry_cursor c{v.data, p, end, &h, sec.big_endian};
                dwarf_value val;
                // The range test comes before the cast, which would otherwise cut a form such as
                // 0x100000008 down to 8 and read it as a string.
                if (form > 0xFFFF || !c.value(uint32_t(form), 0, val)) bad();
                // Moves on for all content types, including those not used below, such as an MD5
                // sum; the next value starts right behind.
                p = c.p;
                std::string name;
                if (type == lnct_path) {
                    switch (val.cls) {
                    case dwv_string:
                        if (val.length >= name_length_max) bad();
                        name.assign(val.text, size_t(val.length));
                        break;
                    case dwv_line_strp: name = section_text(dws_line_str, val.u); break;
                    case dwv_strp: name = section_text(dws_str, val.u); break;
                    default: break;   // indexed strings: no name
                    }
                    e.name = std::move(name);
                    // Set even when the name stayed empty, so the entry keeps its place in the
                    // table and later file numbers still match.
                    has_path = true;
                } else if (type == lnct_directory_index && val.cls == dwv_constant) {
                    e.directory = val.u;
                } else if (type == lnct_timestamp && val.cls == dwv_constant) {
                    e.mtime = val.u;
                } else if (type == lnct_size && val.cls == dwv_constant) {
                    e.length = val.u;
                }
            }
            if (!has_path) bad();
            if (file_list) add_file(std::move(e));
            else directories.push_back(std::move(e.name));
        }
    }

    // Reads the header at the unit; false when the unit is skipped.
    bool header(const uint8_t*& p, const uint8_t*& program_end) {
        const uint8_t* const end = v.data + v.size;
        uint64_t length = fixed(p, end, 4);
        // This value announces 64-bit DWARF: the real length follows in 8 bytes, and offsets such
        // as the header length become 8 bytes wide. The values from 0xFFFFFFF0 up to it are
        // reserved, and the unit is skipped with a warning.
        if (length == 0xFFFFFFFFu) {
            length = fixed(p, end, 8);
            offset_size = 8;
        } else if (length >= 0xFFFFFFF0u) {
            load_warn_wrong_item(job);
            return false;
        }
        if (length > uint64_t(end - p)) bad();
        // From here on reads are bounded by the unit, not by the section, so a damaged table
        // cannot run into the next unit.
        program_end = p + length;
        version = uint16_t(fixed(p, program_end, 2));
        if (version < 1 || version > 5) {
            load_warn_wrong_item(job);
            return false;
        }
        if (version >= 5) {
            address_size = uint8_t(fixed(p, program_end, 1));
            fixed(p, program_end, 1);   // segment selector size
        }
        const uint64_t header_length = fixed(p, program_end, offset_size);
        // The header length counts from this position, just behind its own field, not from where
        // the tables end.
        const uint8_t* const header_end = p;
        min_length = uint8_t(fixed(p, program_end, 1));
        if (version >= 4) fixed(p, program_end, 1);   // maximum operations per instruction
        default_stmt = uint8_t(fixed(p, program_end, 1));
        line_base = int8_t(fixed(p, program_end, 1));
        line_range = uint8_t(fixed(p, program_end, 1));
        opcode_base = uint8_t(fixed(p, program_end, 1));
        // line_range is a divisor in run(), so 0 must not get through. An opcode_base of 0 would
        // make each byte a special opcode, the extended-opcode marker included.
        if (line_range == 0 || opcode_base == 0) {
            load_warn_wrong_item(job);
            return false;
        }
        if (opt.force_lines) default_stmt = 1;
        // The index is the opcode and entry 0 is unused, so an opcode_base of 13 reads 12 lengths.
        standard_lengths.assign(opcode_base, 0);
        for (int i = 1; i < opcode_base; ++i) standard_lengths[size_t(i)] = uint8_t(fixed(p, program_end, 1));
        if (version >= 5) {
            entry_list(p, program_end, false);
            entry_list(p, program_end, true);
        } else {
            for (;;) {
                std::string d = text(p, program_end);
                if (d.empty()) break;
                directories.push_back(std::move(d));
            }
            for (;;) {
                file_entry e;
                e.name = text(p, program_end);
                if (e.name.empty()) break;
                e.directory = uleb(p, program_end);
                e.mtime = uleb(p, program_end);
                e.length = uleb(p, program_end);
                add_file(std::move(e));
            }
        }
        // The program starts where the header length says, unless that lies
        // before the parsed header or far behind it.
        if (header_length >= uint64_t(program_end - header_end)) {
            if (header_length > uint64_t(program_end - header_end)) load_warn_wrong_item(job);
            return false;   // no program
        }
        const uint8_t* start = header_end + header_length;
        // If the tables end at 0x60 and the header length leads to 0x70, the program starts at
        // 0x70. A start 300 bytes on exceeds the reach of 256, and one before p would run table
        // bytes as opcodes; in both cases p stays behind the tables. The bugfix option keeps it
        // there as well.
        if (start >= p && uint64_t(start - p) <= program_start_reach && !opt.bugfix) p = start;
        return true;
    }

    // --- rows --------------------------------------------------------------------------------

    void reset_state() {
        address = 0;
        line = 1;
        column = 0;
        is_stmt = default_stmt ? 1 : 0;
        // The starting file is taken without the include test of set_file(). With -1 no row is
        // added until lns_set_file names a usable file.
        current = first_file();
        last = nullptr;
    }

    void append_row() {
        // The one test covers both 0 and the suppressed state -1.
        if (is_stmt <= 0 || current < 0) return;
        symdb_source_file* f = resolve(current);
        if (!f) return;
        symdb_line r{};
        r.start = uint32_t(address);
        // The record starts out with an empty range: start 0x1000 has end 0xFFF. For the last row
        // of a sequence, lne_end_sequence moves the end up.
        r.end = uint32_t(address) - 1;
        r.line = int32_t(line);
        r.column = int32_t(column);
        r.cache_offset = -1;
        r.file = f;
        r.space_key = map_space_key(job.classes.program);
        last = symdb_add_line_record(st, r);
        ++s.rows;
    }

    void set_address(uint64_t a) {
        address = a;
        if (!compat && u.suppressed) is_stmt = stmt_suppressed;
        // A sequence at address 0 is suppressed unless zero_symbols is set. Without compat, a
        // module that itself starts at 0 is an exception. The suppression lasts until
        // reset_state().
        if (uint32_t(a) == 0 && !opt.zero_symbols && (compat || !(u.module && u.module->start == 0)))
            is_stmt = stmt_suppressed;
    }

    void set_file(uint64_t n) {
        const int i = index_of(n);
        // In compat mode a number outside the table gives a warning at once, and any file inside
        // it is accepted, whatever the include setting.
        if (compat) {
            if (i < 0) {
                load_warn_wrong_item(job);
                current = -1;
            } else {
                current = i;
            }
            return;
        }
        if (n == 0 && version < 5) {
            current = -1;
            return;
        }
        if (i < 0) {
            // Only counted here; dwarf_read_lines gives one warning after the last unit.
            ++s.beyond_table;
            current = -1;
            return;
        }
        symdb_source_file* f = resolve(i);
        // Without the include setting, rows are kept for the module's main source alone. resolve()
        // has to come first, because it may be the call that sets the main source.
        current = f && (job.settings.include || s.main_source[target] == f) ? i : -1;
    }

    // Runs the program from p to end.
    // The declaration lines of the unit's functions (GNU, GHS, GHILLS): a
    // record at each function's start, while the declaring file is in the
    // table and has a source record.
    void declaration_lines() {
        for (const dwarf_declaration_line& dl : u.declarations) {
            const int i = index_of(dl.file);
            // The source is null for a file that run() did not resolve. The loop stops at the
            // first such function, so the declarations after it get no record either.
            if (i < 0 || !files[size_t(i)].source) break;
            symdb_line r{};
            r.start = dl.start;
            r.end = dl.start - 1;
            r.line = int32_t(dl.line);
            r.column = 0;
            r.cache_offset = -1;
            r.file = files[size_t(i)].source;
            r.space_key = map_space_key(job.classes.program);
            symdb_add_line_record(st, r);
            ++s.rows;
        }
    }

    void run(const uint8_t* p, const uint8_t* end) {
        reset_state();
        // Makes the source record of the starting file even if the program adds no row.
        if (compat && current >= 0) resolve(current);
        while (p < end) {
            const uint8_t op = *p++;
            bool row = false;
            // Tested first, because opcode_base decides what a byte means: with a base of 10, byte
            // 10 is a special opcode and not a later standard one.
            if (op >= opcode_base) {
                const int adjusted = op - opcode_base;
                // One byte moves both line and address. With opcode_base 13, line_base -5,
                // line_range 14 and min_length 4, opcode 75 gives adjusted 62: the line moves by
                // -5 + 6 = 1 and the address by 4 * 4 = 16.
                line += line_base + adjusted % line_range;
                address += uint64_t(adjusted / line_range) * min_length;
                row = true;
            } else if (op == 0) {
                const uint64_t length = uleb(p, end);
                // An extended opcode without even a sub-opcode is passed over in compat mode;
                // otherwise it ends the program.
                if (length == 0) {
                    if (compat) continue;
                    break;
                }
                if (length > extended_length_max || length > uint64_t(end - p)) bad();
                const uint8_t* const next = p + length;
                const uint8_t sub = *p++;
                switch (sub) {
                case lne_end_sequence:
                    // The address is the first one after the sequence, so a last row at 0x1010
                    // with the sequence ending at 0x1020 gets the end 0x101F. The end is only ever
                    // raised.
                    if (last && uint32_t(address) - 1 > last->end) last->end = uint32_t(address) - 1;
                    p = compat ? p : next;
                    if (p >= end) return;
                    reset_state();
                    continue;   // no row for the reset state
                case lne_set_address: {
                    // The operand size follows from the length, which counts the sub-opcode too: 5
                    // means a 4-byte address and 9 an 8-byte one. Compat mode reads 4 bytes
                    // whatever the length says.
                    const int n = compat ? 4 : int(length - 1);
                    if (n < 1 || n > 8) bad();
                    set_address(fixed(p, end, n));
                    break;
                }
                case lne_define_file:
                    if (compat) bad();
                    {
                        // The new file takes the next free number, so set_file() can select it
                        // from here on. Its fields are bounded by the opcode's own length.
                        file_entry e;
                        e.name = text(p, next);
                        e.directory = uleb(p, next);
                        e.mtime = uleb(p, next);
                        e.length = uleb(p, next);
                        add_file(std::move(e));
                    }
                    break;
                default:
                    // The discriminator and vendor opcodes are skipped by
                    // their length.
                    if (compat || (sub != lne_set_discriminator && sub < lne_lo_user)) bad();
                    break;
                }
                // Goes by the stated length, so operand bytes that were not read are not run as
                // opcodes. Compat mode goes on from wherever the operands ended.
                if (!compat) p = next;
                row = compat;
            } else {
                switch (op) {
                case lns_copy: row = true; break;
                case lns_advance_pc: address += uleb(p, end) * min_length; break;
                case lns_advance_line: line += sleb(p, end); break;
                case lns_set_file: set_file(uleb(p, end)); break;
                case lns_set_column: column = uint32_t(uleb(p, end)); break;
                case lns_negate_stmt:
                    // The toggle leaves -1 alone: !(-1) is 0, and a second toggle would bring the
                    // suppressed rows back. With metrowerks and bugfix both set, and compat off,
                    // the opcode switches rows on instead of toggling.
                    if (!compat && opt.metrowerks && opt.bugfix) is_stmt = 1;
                    else if (is_stmt != stmt_suppressed) is_stmt = !is_stmt;
                    break;
                case lns_set_basic_block: break;
                // Advances the address as special opcode 255 would, without a row or a line
                // change: with base 13, range 14 and min_length 4, 242 / 14 = 17 steps, or 68
                // bytes.
                case lns_const_add_pc: address += uint64_t((255 - opcode_base) / line_range) * min_length; break;
                // The one address advance that is not multiplied by min_length; its operand is 2
                // fixed bytes, not a LEB128 number.
                case lns_fixed_advance_pc: address += fixed(p, end, 2); break;
                default:
                    // Later standard opcodes: their operands skipped.
                    for (int k = 0; k < standard_lengths[op]; ++k) uleb(p, end);
                    break;
                }
                // In compat mode each standard opcode adds a row, not just lns_copy, so a file,
                // line or address change shows up at once.
                row = row || compat;
            }
            if (row) append_row();
        }
    }
};

// The length is compared first, so the pointer never lands before the start of a name shorter than
// the tail.
bool ends_with(const char* name, size_t n, const char* tail) {
    const size_t t = std::strlen(tail);
    return n >= t && std::memcmp(name + n - t, tail, t) == 0;
}

}  // namespace

// A leading '<' covers names such as "<built-in>". The tails are case-sensitive, and an empty name
// does not count as a header.
bool dwarf_is_header_name(const char* name, size_t n) {
    if (n && name[0] == '<') return true;
    for (const char* tail : {".h", ".H", ".inl", ".hpp", ".hxx"})
        if (ends_with(name, n, tail)) return true;
    return false;
}

// Renames the module after a source path and returns the module its sources belong to: itself, or
// the one that took the name first. Without module_path only the base name counts, so "/a/x.c" and
// "/b/x.c" both become "x.c" and share the first module. `renamed` keeps the full path and that
// earlier module, or null if there was none. The module must not be null.
symdb_module* dwarf_source_module(load_job& job, dwarf_line_stage& s, symdb_module* module, const std::string& path) {
    symdb_state& st = *job.symbols;
    std::string name = path;
    if (!job.elf.options.module_path) name = path_base_name(path.c_str());
    const char* stored = nullptr;
    // The name is copied into the database because the module keeps a pointer and the local string
    // ends with this call.
    symdb_store_block(st, &stored, name.data(), name.size());
    module->name = stored;
    module->name_length = uint16_t(std::min<size_t>(name.size(), 0xFFFF));
    auto [it, added] = s.first_by_name.emplace(name, module);
    s.renamed[module] = {path, added ? nullptr : it->second};
    return added ? module : it->second;
}

int dwarf_read_lines(load_job& job, const dwarf_state& d, dwarf_line_stage& s) {
    const dwarf_section_view& v = d.sections.sec[dws_line];
    if (!v.present || job.elf.options.no_lines) return 0;
    const uint32_t deadline = ticks_ms() + job.time_slice_ms;
    while (s.unit < d.units.size()) {
        // The clock is not asked before the very first unit, so the stage begins with some
        // progress however short the slice is.
        if (s.started && int32_t(ticks_ms() - deadline) > 0) return 1;
        s.started = true;
        // The position moves on before the work, so the `continue` statements below skip a unit
        // for good, and a later call resumes behind it.
        const dwarf_unit_record& u = d.units[s.unit++];
        symdb_module* m = u.module;
        if (!m || !m->access_class || u.stmt_list == 0xFFFFFFFFu) continue;
        // stmt_list is a section offset (relocated files: an address).
        if (u.stmt_list < v.bias || u.stmt_list - v.bias >= v.size) continue;
        const uint32_t at = u.stmt_list - v.bias;
        const std::string key = u.name;
        // Units with the same name share the module of the first one as target. The name test
        // below still looks at the unit's own module.
        const auto it = s.first_by_name.emplace(key, m).first;
        line_program lp(job, s, d.sections, u, it->second);
        lp.header_named = dwarf_is_header_name(m->name, m->name_length);
        const uint8_t* p = v.data + at;
        const uint8_t* end = nullptr;
        if (!lp.header(p, end)) continue;
        if (p >= end) continue;   // no program
        lp.run(p, end);
        lp.declaration_lines();
    }
    // The count is kept in the stage across slices, so the warning appears once, after the last
    // unit, and the reset keeps another call from repeating it.
    if (s.beyond_table) {
        load_warn_compiler_bug_source(job);
        s.beyond_table = 0;
    }
    return 0;
}

}  // namespace ksx
